/*
 * Converts between raw bytes and what a data inspector row shows: text or a colour one way, typed
 * digits the other. Each conversion takes its type and size from the row and its bytes and byte
 * order from the caller, and keeps no state. Unusable input gives an empty optional or an invalid
 * colour; integerLiteralBytes() also has an empty array for numbers that are out of range, which
 * callers must tell apart from no result.
 */
#include "file/DataDisplayValue.h"

#include <QCoreApplication>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "file/StringFactory.h"
#include "trace.h"

namespace {

const char kSource[] = "ui/file/DataDisplayValue";

// The bytes of count in the given order: in their order for big-endian, reversed else.
QByteArray ordered(const uint8_t *bytes, uint64_t count, ENDIAN_TYPE order)
{
    // This is a copy, so reversing it leaves the caller's bytes untouched.
    QByteArray out(reinterpret_cast<const char *>(bytes), qsizetype(count));
    if (order != ENDIAN_TYPE_BIG)
        std::reverse(out.begin(), out.end());
    return out;
}

} // namespace

const QList<DataDisplayValue> &DataDisplayValue::rows()
{
    // Model rows index this list directly, so its order is the order on screen.
    static const QList<DataDisplayValue> rows = {
        {VALUE_NUMBER_UNSIGNED, 1}, {VALUE_NUMBER_SIGNED, 1}, {VALUE_NUMBER_UNSIGNED, 2},
        {VALUE_NUMBER_SIGNED, 2},   {VALUE_NUMBER_UNSIGNED, 4}, {VALUE_NUMBER_SIGNED, 4},
        {VALUE_NUMBER_UNSIGNED, 8}, {VALUE_NUMBER_SIGNED, 8},   {VALUE_NUMBER_FLOAT, 2},
        {VALUE_NUMBER_FLOAT, 4},    {VALUE_NUMBER_FLOAT, 8},    {VALUE_RGB, 3},
        {VALUE_CMYK, 4},            {VALUE_BINARY, 100},
    };
    return rows;
}

QString DataDisplayValue::typeName(VALUE_TYPE type)
{
    static const char *const names[] = {"None",           "Binary", "Boolean",
                                        "Unsigned Integer", "Signed Integer", "Float",
                                        "String",         "RGB",    "CMYK"};
    // The type's value is the index, so the names must stay in the order of the enumeration.
    return QCoreApplication::translate("Localizable", type <= VALUE_CMYK ? names[type] : "Unknown");
}

QString DataDisplayValue::name() const
{
    // The binary row's size is only an upper limit, so no bit width is shown for it.
    if (valueType == VALUE_BINARY)
        return typeName(valueType);
    return QCoreApplication::translate("Localizable", "%1 bit %2 ")
        .arg(size * 8)
        .arg(typeName(valueType));
}

std::optional<QString> DataDisplayValue::decode(const uint8_t *bytes, uint64_t count,
                                                ENDIAN_TYPE order) const
{
    // Three bytes are enough for the binary row but give nothing for a 4-byte number.
    if (count == 0 || (valueType != VALUE_BINARY && count < size))
        return std::nullopt;
    // From here on count equals size for all rows but the binary one, which may have fewer bytes.
    count = std::min(count, size);
    switch (valueType) {
    case VALUE_BINARY:
        return StringFactory::binaryFromBytes(bytes, size_t(count));
    case VALUE_NUMBER_UNSIGNED: {
        UINT64 value = 0;
        if (const RC rc = QueryUnsignedIntFromData(&value, bytes, count, order); rc != 0) {
            TRACE_RC(rc);
            return std::nullopt;
        }
        return QString::number(value);
    }
    case VALUE_NUMBER_SIGNED: {
        INT64 value = 0;
        if (const RC rc = QuerySignedIntFromData(&value, bytes, count, order); rc != 0) {
            TRACE_RC(rc);
            return std::nullopt;
        }
        return QString::number(value);
    }
    case VALUE_NUMBER_FLOAT: {
        double value = 0;
        if (const RC rc = QueryDoubleFromData(&value, bytes, count, order); rc != 0) {
            TRACE_RC(rc);
            return std::nullopt;
        }
        // Six decimals: 1.5 shows as "1.500000", and 0.0000001 as "0.000000".
        return QString::asprintf("%f", value);
    }
    case VALUE_RGB:
    case VALUE_CMYK:
        // The bytes 11 22 33 read "112233" in big-endian order and "332211" in little-endian
        // order.
        return QString::fromLatin1(ordered(bytes, count, order).toHex().toUpper());
    }
    return std::nullopt;
}

QColor DataDisplayValue::color(const uint8_t *bytes, uint64_t count, ENDIAN_TYPE order) const
{
    if (!isColor() || count < size)
        return QColor();
    const QByteArray b = ordered(bytes, size, order);
    // char may be signed, so without the cast a byte of FF could become -1 instead of 255.
    auto f = [&b](int i) { return float(uint8_t(b[i])) / 255.0f; };
    return valueType == VALUE_RGB ? QColor::fromRgbF(f(0), f(1), f(2))
                                  : QColor::fromCmykF(f(0), f(1), f(2), f(3));
}

std::optional<QByteArray> DataDisplayValue::colorBytes(const QString &text, ENDIAN_TYPE order) const
{
    const QByteArray bytes = StringFactory::dataFromHex(text);
    if (uint64_t(bytes.size()) < size)
        return std::nullopt;
    // Digits past the row's size are dropped. Reversing twice restores the order, so the same
    // helper serves for reading and for writing.
    return ordered(reinterpret_cast<const uint8_t *>(bytes.constData()), size, order);
}

bool DataDisplayValue::fits(double number) const
{
    const double bits = double(size * 8);
    // The range joins the signed and the unsigned one: for one byte, from -128 up to but not
    // including 256. NaN fails both comparisons and does not fit.
    return number >= -std::ldexp(1.0, int(bits) - 1) && number < std::ldexp(1.0, int(bits));
}

std::optional<QByteArray> DataDisplayValue::integerLiteralBytes(const QString &text,
                                                                ENDIAN_TYPE order) const
{
    // The sign and the "0x" are taken off by hand, because from_chars accepts neither a plus sign
    // nor a hex prefix.
    std::string literal = text.trimmed().toStdString();
    bool negative = false;
    if (!literal.empty() && (literal[0] == '-' || literal[0] == '+')) {
        negative = literal[0] == '-';
        literal.erase(0, 1);
    }
    int base = 10;
    // A bare "0x" keeps its prefix, stops the decimal parse at the "x" and so is no literal.
    if (literal.size() > 2 && literal[0] == '0' && (literal[1] == 'x' || literal[1] == 'X')) {
        base = 16;
        literal.erase(0, 2);
    }
    uint64_t magnitude = 0;
    const char *end = literal.data() + literal.size();
    const auto [stop, error] = std::from_chars(literal.data(), end, magnitude, base);
    // Text left over, as in "12+3", means no literal, and the caller may try it as an expression.
    // This comes before the overflow test because an overflowing number also stops at its last
    // digit.
    if (literal.empty() || stop != end)
        return std::nullopt;
    if (error == std::errc::result_out_of_range)
        return QByteArray();
    const unsigned bits = unsigned(size * 8);
    // Shifting a 64-bit value by 64 is undefined, so the full width is a case of its own. One byte
    // gives 255 here and 128 for the negative limit.
    const uint64_t unsignedMax = bits == 64 ? UINT64_MAX : (uint64_t(1) << bits) - 1;
    const uint64_t negativeMax = uint64_t(1) << (bits - 1); // magnitude of the lowest signed
    if (negative ? magnitude > negativeMax : magnitude > unsignedMax)
        return QByteArray();
    // Two's complement by unsigned wraparound: -2 becomes FF...FE, whose lowest byte, FE, is -2 in
    // an 8-bit row.
    const uint64_t pattern = negative ? uint64_t(0) - magnitude : magnitude;
    QByteArray bytes(qsizetype(size), '\0');
    if (const RC rc = QueryDataFromUnsignedInt(reinterpret_cast<BYTE *>(bytes.data()), size,
                                               pattern, order);
        rc != 0) {
        TRACE_RC(rc);
        return QByteArray();
    }
    return bytes;
}

QColor textColorForBackground(const QColor &background)
{
    // qGray weighs green most and blue least: yellow comes to 215 of 255 and gets black text, pure
    // blue to 39 and gets white.
    return qGray(background.rgb()) / 255.0 >= 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}
