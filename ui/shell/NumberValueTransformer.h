// Numbers and the texts of integer literals, both ways the same operation: a number gives its
// decimal text, a text the number it denotes (decimal; hexadecimal after "0x"; octal after a
// leading 0), signed when it starts with "-".
#pragma once
#include <QMetaType>
#include <QVariant>

class NumberValueTransformer {
public:
    static QMetaType transformedValueClass() { return QMetaType::fromType<qlonglong>(); }
    static bool allowsReverseTransformation() { return true; }
    // Null gives null; a value that is neither number nor text gives nothing.
    static QVariant transformedValue(const QVariant &value);
    static QVariant reverseTransformedValue(const QVariant &value) { return transformedValue(value); }

    // Does the value hold a number (integer or floating point)?
    static bool isNumber(const QVariant &value);
};
