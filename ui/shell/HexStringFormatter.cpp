#include "shell/HexStringFormatter.h"

#include "file/StringFactory.h"

QValidator::State HexStringFormatter::validate(QString &input, int &) const
{
    for (QChar c : input) {
        if (StringFactory::hexDigitValue(c.unicode()) < 0)
            return Invalid;
    }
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
    for (int i = length % 2 ? 0 : 1; i < length; i += 2)
        positions.append(i);
    return positions;
}

QString HexStringFormatter::stringForBytes(const uint8_t *bytes, size_t length, bool insertSpaces)
{
    if (length == 0)
        return QStringLiteral("");
    QString text(qsizetype(length) * (insertSpaces ? 3 : 2) - (insertSpaces ? 1 : 0),
                 Qt::Uninitialized);
    StringFactory::writeHexDigits(bytes, length, reinterpret_cast<char16_t *>(text.data()),
                                  insertSpaces);
    return text;
}
