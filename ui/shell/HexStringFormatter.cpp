/*
 * Checks typed runs of hexadecimal digits, works out where their pairs are set apart, and writes
 * bytes as such digits. Both byte functions go through digitsOf(), which sizes the text exactly
 * and fills it in place.
 */
#include "shell/HexStringFormatter.h"

#include "file/StringFactory.h"

QValidator::State HexStringFormatter::validate(QString &input, int &) const
{
    for (QChar c : input) {
        if (StringFactory::hexDigitValue(c.unicode()) < 0)
            return Invalid;
    }
    // An odd number of digits is accepted as well.
    return input.isEmpty() ? Intermediate : Acceptable;
}

QString HexStringFormatter::stringForObjectValue(const QVariant &value)
{
    return value.isNull() ? QStringLiteral("") : value.toString();
}

GroupedText HexStringFormatter::attributedStringForObjectValue(const QVariant &value)
{
    const QString text = stringForObjectValue(value);
    return {text, groupingPositions(int(text.size()))};
}

QList<int> HexStringFormatter::groupingPositions(int length)
{
    QList<int> positions;
    // Each position is the character a gap follows. Length 5 gives 0, 2, 4, so 12345 shows as 1 23
    // 45; length 4 gives 1, 3.
    for (int i = length % 2 ? 0 : 1; i < length; i += 2)
        positions.append(i);
    return positions;
}

namespace {

// Text of the digits of length bytes in units: two a byte, and a space between bytes when asked.
template <typename Text, typename Unit> Text digitsOf(const uint8_t *bytes, size_t length, bool spaces)
{
    // Without this return, no bytes with spaces would ask for a length of -1.
    if (length == 0)
        return Text();
    // Three bytes take 6 characters, or 3 * 3 - 1 = 8 with spaces, as none follows the last byte.
    Text text(qsizetype(length) * (spaces ? 3 : 2) - (spaces ? 1 : 0), Qt::Uninitialized);
    StringFactory::writeHexDigits(bytes, length, reinterpret_cast<Unit *>(text.data()), spaces);
    return text;
}

} // namespace

QString HexStringFormatter::stringForBytes(const uint8_t *bytes, size_t length, bool insertSpaces)
{
    // digitsOf() would return a null QString for no bytes; this one is empty but not null.
    return length ? digitsOf<QString, char16_t>(bytes, length, insertSpaces) : QStringLiteral("");
}

QByteArray HexStringFormatter::asciiForBytes(const uint8_t *bytes, size_t length, bool insertSpaces)
{
    return digitsOf<QByteArray, char>(bytes, length, insertSpaces);
}
