/*
 * Accepts typed bit strings and turns values into bit text, with the digit positions after which a
 * gap is drawn.
 */
#include "shell/BinaryFormatter.h"

#include "file/StringFactory.h"

QValidator::State BinaryFormatter::validate(QString &input, int &) const
{
    for (QChar c : input) {
        if (c != u'0' && c != u'1')
            return Invalid;
    }
    return input.isEmpty() ? Intermediate : Acceptable;
}

QString BinaryFormatter::stringForObjectValue(const QVariant &value)
{
    return value.isNull() ? QStringLiteral("") : value.toString();
}

GroupedText BinaryFormatter::attributedStringForObjectValue(const QVariant &value)
{
    const QString text = value.typeId() == QMetaType::QByteArray
                             ? StringFactory::binaryFromData(value.toByteArray())
                             : stringForObjectValue(value);
    return {text, groupingPositions(int(text.size()))};
}

QList<int> BinaryFormatter::groupingPositions(int length)
{
    QList<int> positions;
    if (length < 8)
        return positions;
    // The leading group takes the digits left over: 13 digits give first = 5 and positions 4 and
    // 12. A full multiple such as 16 gives 7 and 15, so the last digit is listed too.
    const int first = length % 8 ? length % 8 : 8;
    for (int i = first - 1; i < length; i += 8)
        positions.append(i);
    return positions;
}
