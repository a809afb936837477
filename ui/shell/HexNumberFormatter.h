// A number typed in hexadecimal, with an optional "0x", up to a maximum.
#pragma once
#include <QValidator>
#include <QVariant>

#include <optional>

class HexNumberFormatter : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;

    uint64_t maxValue = UINT64_MAX;
    bool display0x = true;
    int leadingZeros = 2;

    // Hex digits after an optional "0x" whose value stays within maxValue and 64 bits; the
    // empty text and the bare prefix are Intermediate.
    State validate(QString &input, int &position) const override;

    // The text's value (an optional "0x"); nothing, with "Error converting '<text>'" in *error,
    // when characters are left over.
    static std::optional<uint64_t> getObjectValue(const QString &text, QString *error = nullptr);
    // Null: empty; a text with "0x": itself; another text: its decimal value, and a number,
    // formatted as "0x%02llX" by default; anything else: its text.
    QString stringForObjectValue(const QVariant &value) const;
};
