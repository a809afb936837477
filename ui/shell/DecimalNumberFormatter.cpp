/*
 * Checks digits as they are typed against a maximum, and converts between decimal text and
 * numbers.
 */
#include "shell/DecimalNumberFormatter.h"

#include "shell/NumberValueTransformer.h"

QValidator::State DecimalNumberFormatter::validate(QString &input, int &) const
{
    int64_t value = 0;
    for (QChar c : input) {
        if (c < u'0' || c > u'9')
            return Invalid;
        const int digit = c.unicode() - u'0';
        // Both checks run before the arithmetic, so value never overflows. With maxValue 255, "25"
        // passes; a following 6 makes value 250 and exceeds the remaining 5, so "256" is Invalid.
        // A negative maximum rejects any digit.
        if (maxValue < 0 || value > maxValue / 10)
            return Invalid;
        value *= 10;
        if (digit > maxValue - value)
            return Invalid;
        value += digit;
    }
    return input.isEmpty() ? Intermediate : Acceptable;
}

std::optional<int64_t> DecimalNumberFormatter::getObjectValue(const QString &text, QString *error)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok) {
        if (error)
            *error = QStringLiteral("Error converting string to number");
        return std::nullopt;
    }
    return value;
}

QString DecimalNumberFormatter::stringForObjectValue(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("");
    // Unsigned 64-bit values have their own branch, since toLongLong() would turn the upper half
    // of their range negative.
    if (NumberValueTransformer::isNumber(value))
        return value.typeId() == QMetaType::ULongLong ? QString::number(value.toULongLong())
                                                      : QString::number(value.toLongLong());
    return value.toString();
}
