// DataDisplayValue: one row of the data inspector (its type, size and name) and the decoding
// and encoding of its values, independent of the process locale.
#pragma once
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>

#include <optional>

#include "byteorder.h"
#include "value.h"

struct DataDisplayValue {
    VALUE_TYPE valueType;
    uint64_t size; // bytes; the binary row decodes at most this many

    QString name() const;
    bool isColor() const { return valueType == VALUE_RGB || valueType == VALUE_CMYK; }
    bool isNumber() const
    {
        return valueType == VALUE_NUMBER_UNSIGNED || valueType == VALUE_NUMBER_SIGNED || valueType == VALUE_NUMBER_FLOAT;
    }

    // The fourteen rows in the order the inspector shows them.
    static const QList<DataDisplayValue> &rows();
    static QString typeName(VALUE_TYPE type);

    // The text of the available bytes (count of them) in order; nothing when there are none or,
    // but for the binary row, fewer than size.
    std::optional<QString> decode(const uint8_t *bytes, uint64_t count, ENDIAN_TYPE order) const;
    // The colour of an RGB or CMYK row; invalid without enough bytes.
    QColor color(const uint8_t *bytes, uint64_t count, ENDIAN_TYPE order) const;
    // The bytes of a colour text (hex digits) in the order given; nothing for too few bytes.
    std::optional<QByteArray> colorBytes(const QString &text, ENDIAN_TYPE order) const;

    // A plain integer literal (decimal or "0x" hex, with an optional sign) as the row's size
    // bytes in the order given. Nothing when text is no such literal; refused (an empty
    // array) when the number fits the size neither signed nor unsigned.
    std::optional<QByteArray> integerLiteralBytes(const QString &text, ENDIAN_TYPE order) const;
    // Whether a number fits the row's size signed or unsigned.
    bool fits(double number) const;
};

// Black on light colours (grey level at least 0.5), white on dark ones.
QColor textColorForBackground(const QColor &background);
