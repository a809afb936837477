// Numbers shown as "\%03llo" and read back as the 64-bit pattern they show.
#pragma once
#include <QMetaType>
#include <QVariant>

class OctalValueTransformer {
public:
    static QMetaType transformedValueClass() { return QMetaType::fromType<QString>(); }
    static bool allowsReverseTransformation() { return true; }
    // Null gives null; a text is passed on; a value that is neither number nor text gives
    // nothing (traced).
    static QVariant transformedValue(const QVariant &value);
    // A text's octal value (one leading backslash skipped); null gives null; a value that is not
    // text gives nothing (traced).
    static QVariant reverseTransformedValue(const QVariant &value);
};
