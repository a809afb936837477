/*
 * Checks, reads and writes 64-bit numbers in hexadecimal. Reading and checking share the same
 * digit loop, four bits a digit, but only validate() applies maxValue, so getObjectValue() relies
 * on text that was validated before.
 */
#include "shell/HexNumberFormatter.h"

#include "file/StringFactory.h"
#include "shell/NumberValueTransformer.h"

namespace {

// Only a lower-case "0x" is taken off. The result is a view into text, which must outlive it.
QStringView withoutPrefix(QStringView text)
{
    return text.startsWith(u"0x") ? text.sliced(2) : text;
}

} // namespace

QValidator::State HexNumberFormatter::validate(QString &input, int &) const
{
    const QStringView digits = withoutPrefix(input);
    uint64_t value = 0;
    for (QChar c : digits) {
        const int digit = StringFactory::hexDigitValue(c.unicode());
        // A value above UINT64_MAX >> 4 already uses the top four bits, and the shift would lose
        // them; so a 17th significant digit is refused.
        if (digit < 0 || value > (UINT64_MAX >> 4))
            return Invalid;
        value = value << 4 | uint64_t(digit);
        if (value > maxValue)
            return Invalid;
    }
    return digits.isEmpty() ? Intermediate : Acceptable;
}

std::optional<uint64_t> HexNumberFormatter::getObjectValue(const QString &text, QString *error)
{
    // A text without digits, empty or a bare "0x", gives 0 and no error.
    uint64_t value = 0;
    for (QChar c : withoutPrefix(text)) {
        const int digit = StringFactory::hexDigitValue(c.unicode());
        if (digit < 0) {
            if (error)
                *error = QStringLiteral("Error converting '%1'").arg(text);
            return std::nullopt;
        }
        value = value << 4 | uint64_t(digit);
    }
    return value;
}

QString HexNumberFormatter::stringForObjectValue(const QVariant &value) const
{
    if (value.isNull())
        return QStringLiteral("");
    uint64_t number = 0;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text.startsWith(u"0x"))
            return text;
        // A text that is not a decimal number gives 0.
        number = text.toULongLong();
    } else if (NumberValueTransformer::isNumber(value)) {
        number = value.toULongLong();
    } else {
        return value.toString();
    }
    QString digits = QString::number(number, 16).toUpper();
    // With leadingZeros 2, 10 becomes "A", then "0A", and is shown as "0x0A"; 256 stays "100".
    if (leadingZeros > 0 && digits.size() < leadingZeros)
        digits.prepend(QString(leadingZeros - digits.size(), u'0'));
    return display0x ? QStringLiteral("0x") + digits : digits;
}
