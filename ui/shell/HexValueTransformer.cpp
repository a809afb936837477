/*
 * Binds the shared radix conversion to base 16, the prefix "0x" and two digits, in both
 * directions.
 */
#include "shell/HexValueTransformer.h"

#include "shell/ValueTransformerRadix.h"

static const char kSource[] = "ui/shell/HexValueTransformer";

QVariant HexValueTransformer::transformedValue(const QVariant &value)
{
    return ValueTransformerRadix::forward(value, 16, QStringLiteral("0x"), 2, kSource);
}

QVariant HexValueTransformer::reverseTransformedValue(const QVariant &value)
{
    return ValueTransformerRadix::reverse(value, 16, QStringLiteral("0x"), kSource);
}

QList<int> HexValueTransformer::groupingPositions(int length)
{
    QList<int> positions;
    // Counted from the front, unlike HexStringFormatter: length 5 gives 1, 3, so 12345 is split as
    // 12 34 5.
    for (int i = 1; i < length; i += 2)
        positions.append(i);
    return positions;
}
