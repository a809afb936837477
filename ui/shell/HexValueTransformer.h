// Numbers shown as "0x%02llX" and read back as the 64-bit pattern they show (0xFFFFFFFFFFFFFFFF
// is -1); a text is passed on, spaced after every second character.
#pragma once
#include <QList>
#include <QMetaType>
#include <QVariant>

class HexValueTransformer {
public:
    static QMetaType transformedValueClass() { return QMetaType::fromType<QString>(); }
    static bool allowsReverseTransformation() { return true; }
    // Null gives null; a value that is neither number nor text gives nothing (traced).
    static QVariant transformedValue(const QVariant &value);
    // A text's value (an optional "0x", reading stops at the first other character) as a signed
    // 64-bit number; null gives null; a value that is not text gives nothing (traced).
    static QVariant reverseTransformedValue(const QVariant &value);
    // The gaps of a text passed on: after positions 1, 3, 5 ...
    static QList<int> groupingPositions(int length);
};
