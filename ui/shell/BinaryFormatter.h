// Bits typed as 0 and 1; shown in groups of eight aligned to the end.
#pragma once
#include <QValidator>
#include <QVariant>

#include "shell/DigitGroupingDelegate.h"

class BinaryFormatter : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;

    // 0 and 1 only; the empty text is Intermediate.
    State validate(QString &input, int &position) const override;

    static QString stringForObjectValue(const QVariant &value);
    // Bytes show their binary digits; gaps between groups of eight from the end.
    static GroupedText attributedStringForObjectValue(const QVariant &value);
    // With n >= 8 digits: r - 1, r + 7, r + 15 ... where r = n mod 8, or 8; none below eight.
    static QList<int> groupingPositions(int length);
};
