// Runs of bytes typed as hexadecimal digits; shown in pairs aligned to the end.
#pragma once
#include <QValidator>
#include <QVariant>

#include "shell/DigitGroupingDelegate.h"

class HexStringFormatter : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;

    // Hex digits only; the empty text is Intermediate.
    State validate(QString &input, int &position) const override;

    // Null: an empty text; any other value: its text.
    static QString stringForObjectValue(const QVariant &value);
    // A number shows its decimal text; gaps after every second character from the end.
    static GroupedText attributedStringForObjectValue(const QVariant &value);
    // The positions of the gaps: 1, 3, 5 ... for an even length, 0, 2, 4 ... for an odd one.
    static QList<int> groupingPositions(int length);
    // Two upper-case digits a byte, with one space between bytes when asked.
    static QString stringForBytes(const uint8_t *bytes, size_t length, bool insertSpaces);
    // The same text as ASCII bytes.
    static QByteArray asciiForBytes(const uint8_t *bytes, size_t length, bool insertSpaces);
};
