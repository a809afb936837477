// A decimal number typed as digits only, up to a maximum that its owner sets.
#pragma once
#include <QValidator>
#include <QVariant>

#include <optional>

class DecimalNumberFormatter : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;

    int64_t maxValue = 0;

    // Digits whose value stays within maxValue; the empty text is Intermediate.
    State validate(QString &input, int &position) const override;

    // The text's decimal value; nothing, with "Error converting string to number" in *error.
    static std::optional<int64_t> getObjectValue(const QString &text, QString *error = nullptr);
    // Null: empty; a number: its decimal text; anything else: its text.
    static QString stringForObjectValue(const QVariant &value);
};
