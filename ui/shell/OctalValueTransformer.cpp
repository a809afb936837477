#include "shell/OctalValueTransformer.h"

#include "shell/ValueTransformerRadix.h"

static const char kSource[] = "ui/shell/OctalValueTransformer";

QVariant OctalValueTransformer::transformedValue(const QVariant &value)
{
    return ValueTransformerRadix::forward(value, 8, QStringLiteral("\\"), 3, kSource);
}

QVariant OctalValueTransformer::reverseTransformedValue(const QVariant &value)
{
    return ValueTransformerRadix::reverse(value, 8, QStringLiteral("\\"), kSource);
}
