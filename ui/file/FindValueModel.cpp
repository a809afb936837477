/*
 * Keeps five forms of one search value in step, with the hex form in the middle: a setter turns
 * its form into hex, and setHexValue derives the rest from that. m_changing names the form being
 * edited; it keeps the derivation from overwriting what the user typed and tells an inner
 * setHexValue call from a direct edit. At the end finish() moves it to m_lastChange, which later
 * decides whether a new size, byte order or code page rewrites the bytes or reads them again.
 */
#include "FindValueModel.h"

#include <charconv>
#include <cmath>

#include "file/StringFactory.h"
#include "trace.h"

static const char kSource[] = "ui/file/FindValueModel";

namespace {

QString hexOfBytes(const BYTE *bytes, size_t count)
{
    return StringFactory::hexFromData(QByteArrayView(bytes, qsizetype(count)));
}

// The whole text must be a number that fits T: "12a", a leading plus sign and an out-of-range
// value all fail. For an unsigned T a minus sign fails too, which the callers use to tell negative
// numbers apart.
template <typename T> bool parseNumber(const QString &text, T &value)
{
    const QByteArray digits = text.trimmed().toLatin1();
    if (digits.isEmpty())
        return false;
    const char *end = digits.constData() + digits.size();
    const auto [stop, error] = std::from_chars(digits.constData(), end, value);
    return error == std::errc() && stop == end;
}

// For a double, to_chars writes the shortest digits that read back as the same value.
template <typename T> QString numberText(T value)
{
    char buffer[64];
    const auto [stop, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? QString::fromLatin1(buffer, stop - buffer) : QString();
}

// The integer length (0 to 3) a value needs.
int lengthForSigned(int64_t value)
{
    // 200 is above INT8_MAX, so it needs length 1 here but 0 in lengthForUnsigned.
    if (value < INT32_MIN || value > INT32_MAX)
        return 3;
    if (value < INT16_MIN || value > INT16_MAX)
        return 2;
    return value < INT8_MIN || value > INT8_MAX ? 1 : 0;
}

int lengthForUnsigned(uint64_t value)
{
    if (value >= (uint64_t(1) << 32))
        return 3;
    if (value >= 0x10000)
        return 2;
    return value >= 0x100 ? 1 : 0;
}

// Two digits make a byte: 3 digits need two bytes, 5 need four, and 9 or more take the largest
// size.
int lengthForDigits(qsizetype digits)
{
    if (digits >= 9)
        return 3;
    if (digits >= 5)
        return 2;
    return digits >= 3 ? 1 : 0;
}

} // namespace

FindValueModel::FindValueModel(QObject *parent) : QObject(parent) {}

int FindValueModel::integerBytes(int integerLength)
{
    return 1 << std::clamp(integerLength, 0, 3);
}

int FindValueModel::floatBytes(int floatLength)
{
    return floatLength <= 1 ? 2 : floatLength == 2 ? 4 : 8;
}

ENDIAN_TYPE FindValueModel::endianType() const
{
    return m_endian == 0 ? ENDIAN_TYPE_BIG : m_endian == 1 ? ENDIAN_TYPE_LITTLE : 0;
}

int FindValueModel::hexValueAtIndexFromEnd(int index, const QString &hex)
{
    if (index < 0 || index >= hex.size())
        return 0;
    const int value = StringFactory::hexDigitValue(hex.at(hex.size() - 1 - index).unicode());
    return value < 0 ? 0xFF : value;
}

// Digits are counted from the end, so missing ones become leading zeros and surplus ones at the
// front are dropped. For two bytes, "ABC" gives 0A BC and "123456" gives 34 56.
QByteArray FindValueModel::lowOrderBytes(const QString &hex, int bytes)
{
    QByteArray data(bytes, '\0');
    for (int k = 0; k < bytes; ++k) {
        const int fromEnd = bytes - 1 - k;
        data[k] = char(((hexValueAtIndexFromEnd(2 * fromEnd + 1, hex) << 4) +
                        hexValueAtIndexFromEnd(2 * fromEnd, hex)) & 0xFF);
    }
    return data;
}

QByteArray FindValueModel::convertHexString(const QString &hex)
{
    QByteArray data;
    data.reserve(hex.size() / 2 + 1);
    qsizetype k = 0;
    if (hex.size() % 2 == 1) {
        // The lone first digit becomes a byte, and the loop then starts at 1 with an even number
        // of digits left: "ABC" gives 0A BC.
        data.append(char(hexValueAtIndexFromEnd(int(hex.size() - 1), hex) & 0xF));
        k = 1;
    }
    for (; k + 1 < hex.size(); k += 2) {
        const int high = StringFactory::hexDigitValue(hex.at(k).unicode());
        const int low = StringFactory::hexDigitValue(hex.at(k + 1).unicode());
        data.append(char(((high < 0 ? 0xF : high) << 4) | (low < 0 ? 0xF : low)));
    }
    return data;
}

QString FindValueModel::integerFromHex(const QString &hex) const
{
    if (hex.isEmpty())
        return QString();
    const int bytes = integerBytes(m_integerLength);
    // The padding comes before the byte order is applied: "01" as two bytes is 00 01, which reads
    // as 1 in big endian and 256 in little endian.
    const QByteArray data = lowOrderBytes(hex, bytes);
    const auto *raw = reinterpret_cast<const BYTE *>(data.constData());
    RC rc = 0;
    QString text;
    if (m_signed) {
        INT64 value = 0;
        rc = QuerySignedIntFromData(&value, raw, size_t(bytes), endianType());
        text = numberText(int64_t(value));
    } else {
        UINT64 value = 0;
        rc = QueryUnsignedIntFromData(&value, raw, size_t(bytes), endianType());
        text = numberText(uint64_t(value));
    }
    if (rc) {
        TRACE_RC(rc);
        return QString();
    }
    return text;
}

QString FindValueModel::floatFromHex(const QString &hex) const
{
    if (hex.isEmpty())
        return QString();
    const int bytes = floatBytes(m_floatLength);
    const QByteArray data = lowOrderBytes(hex, bytes);
    double value = 0;
    if (RC rc = QueryDoubleFromData(&value, reinterpret_cast<const BYTE *>(data.constData()),
                                    size_t(bytes), endianType())) {
        TRACE_RC(rc);
        return QString();
    }
    // to_chars may add a sign or more detail to a NaN; here they all get one spelling.
    if (std::isnan(value))
        return QStringLiteral("nan");
    return numberText(value);
}

QString FindValueModel::hexFromInteger(const QString &decimal) const
{
    BYTE data[8] = {};
    const size_t bytes = size_t(integerBytes(m_integerLength));
    RC rc = 0;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    // Unsigned goes first, so that values above INT64_MAX are accepted; the signed attempt then
    // takes the negative ones.
    if (parseNumber(decimal, unsignedValue))
        rc = QueryDataFromUnsignedInt(data, bytes, unsignedValue, endianType());
    else if (parseNumber(decimal, signedValue))
        rc = QueryDataFromSignedInt(data, bytes, signedValue, endianType());
    else
        return QString();
    if (rc) {
        TRACE_RC(rc);
        return QString();
    }
    return hexOfBytes(data, bytes);
}

QString FindValueModel::hexFromDouble(const QString &decimal) const
{
    double value = 0;
    if (!parseNumber(decimal, value))
        return QString();
    BYTE data[8] = {};
    const size_t bytes = size_t(floatBytes(m_floatLength));
    if (RC rc = QueryDataFromDouble(data, bytes, value, endianType())) {
        TRACE_RC(rc);
        return QString();
    }
    return hexOfBytes(data, bytes);
}

// m_changing is cleared before the signal, so a slot that calls a setter starts a propagation of
// its own.
void FindValueModel::finish()
{
    m_lastChange = m_changing;
    m_changing = None;
    emit valuesChanged();
}

QString FindValueModel::decodedHex() const
{
    if (m_hex.isEmpty())
        return QString();
    return StringFactory::shared().stringFromHex(m_hex, m_encoding).value_or(QString());
}

// The edited form is left out, otherwise an integer typed as "007" would turn into "7" under the
// cursor.
void FindValueModel::deriveFromHex()
{
    if (m_changing != Binary)
        m_binary = StringFactory::binaryFromHex(m_hex);
    if (m_changing != Text)
        m_string = decodedHex();
    if (m_changing != Integer)
        m_integer = integerFromHex(m_hex);
    if (m_changing != Float)
        m_float = floatFromHex(m_hex);
}

// Serves both as the setter for typed hex and as the inner step of the other setters. In the
// second case m_changing is already set, and the caller does the finishing.
void FindValueModel::setHexValue(const QString &hex)
{
    m_hex = hex;
    const bool started = m_changing == None;
    if (started) {
        m_changing = Hex;
        // Must come before deriveFromHex, which reads the integer at the current length. The
        // length grows but does not shrink.
        growIntegerLength(lengthForDigits(hex.size()));
    }
    deriveFromHex();
    if (started)
        finish();
    emit searchChanged();
}

// Grows without regenerating the hex form: the hex form is the one being propagated.
void FindValueModel::growIntegerLength(int length)
{
    m_integerLength = std::max(m_integerLength, length);
}

void FindValueModel::setBinaryValue(const QString &binary)
{
    m_binary = binary;
    // During a propagation a setter stores its text and stops, which prevents a loop. The same
    // test stands in the setters for text, float and integer.
    if (m_changing != None)
        return;
    m_changing = Binary;
    setHexValue(StringFactory::hexFromBinary(binary));
    finish();
}

void FindValueModel::setStringValue(const QString &text)
{
    m_string = text;
    if (m_changing != None)
        return;
    m_changing = Text;
    // Without a result the hex form becomes empty, while the typed text stays.
    setHexValue(StringFactory::shared().hexFromString(text, m_encoding).value_or(QString()));
    finish();
}

void FindValueModel::setFloatValue(const QString &decimal)
{
    m_float = decimal;
    if (m_changing != None)
        return;
    m_changing = Float;
    setHexValue(hexFromDouble(decimal));
    finish();
}

// Finds the smallest length the number needs and grows to it if necessary. Typing 300 as one
// unsigned byte needs length 1, so the hex form becomes 012C in big endian; a 5 typed afterwards
// stays at two bytes.
void FindValueModel::setIntegerValue(const QString &decimal)
{
    m_integer = decimal;
    if (m_changing != None)
        return;
    m_changing = Integer;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    int needed = -1;
    if (!m_signed && parseNumber(decimal, unsignedValue)) {
        needed = lengthForUnsigned(unsignedValue);
    } else if (parseNumber(decimal, signedValue)) {
        m_signed = true; // a negative value while unsigned
        needed = lengthForSigned(signedValue);
    }
    // A text that is no number, or is out of range, leaves an empty hex form.
    if (needed < 0)
        setHexValue(QString());
    else if (needed > m_integerLength)
        setIntegerLength(needed);
    else
        setHexValue(hexFromInteger(decimal));
    finish();
}

// A number typed last keeps its value and the bytes follow; otherwise the bytes stay and both
// numbers are read again. With two bytes, switching to little endian turns a typed integer 1 from
// 0001 into 0100, whereas typed hex 0001 stays and its integer becomes 256.
void FindValueModel::sizeOrOrderChanged()
{
    const Form saved = m_changing;
    if (m_changing == Integer || (m_changing == None && m_lastChange == Integer)) {
        // Marks the number as the source, otherwise setHexValue would take this for a hex edit and
        // record it as the last change.
        m_changing = Integer;
        setHexValue(hexFromInteger(m_integer));
    } else if (m_changing == Float || (m_changing == None && m_lastChange == Float)) {
        m_changing = Float;
        setHexValue(hexFromDouble(m_float));
    } else {
        m_integer = integerFromHex(m_hex);
        m_float = floatFromHex(m_hex);
    }
    // Called from setIntegerValue, this leaves the outer propagation open, and that setter sends
    // valuesChanged itself.
    m_changing = saved;
    if (saved == None)
        emit valuesChanged();
}

void FindValueModel::setIntegerLength(int length)
{
    m_integerLength = std::clamp(length, 0, 3);
    sizeOrOrderChanged();
}

void FindValueModel::setFloatLength(int length)
{
    m_floatLength = std::clamp(length, 0, 3);
    sizeOrOrderChanged();
}

void FindValueModel::setNumberSigned(bool isSigned)
{
    m_signed = isSigned;
    sizeOrOrderChanged();
}

void FindValueModel::setNumberEndian(int endian)
{
    m_endian = endian;
    sizeOrOrderChanged();
}

void FindValueModel::setCurrentEncoding(const QString &encoding, bool relink)
{
    m_encoding = encoding;
    if (!relink || m_changing != None)
        return;
    // Text typed last is kept and its bytes change with the code page. Otherwise the bytes are
    // kept, so searchChanged is not sent.
    if (m_lastChange == Text) {
        m_changing = Text;
        setHexValue(StringFactory::shared().hexFromString(m_string, m_encoding).value_or(QString()));
    } else {
        // finish() then records Hex as the last change, so a later change of size or byte order
        // reads the bytes again, even if a number was typed before.
        m_changing = Hex;
        m_string = decodedHex();
    }
    finish();
}
