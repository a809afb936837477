/*
 * Converts between text in a code page, raw bytes, hex digits and binary digits. Conversions that
 * depend on a code page go through the engine handle made in the constructor, after asciiName has
 * checked the page's name; their failures are traced and returned as an empty optional, a fallback
 * value or the code. The digit conversions are static and use tables built at compile time. Where
 * digits do not fill whole bytes, the incomplete byte is the first one, as in a written number.
 * Binary numbers are parsed by way of hex: hexFromBinary feeds the hex parsers, which do the
 * arithmetic.
 */
#include "file/StringFactory.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "trace.h"

static const char kSource[] = "ui/file/StringFactory";

namespace {

// The code-page name as ASCII for the engine; nothing (11, traced) when it is not ASCII.
std::optional<QByteArray> asciiName(const QString &encoding)
{
    for (QChar c : encoding) {
        if (c.unicode() > 0x7F) {
            TRACE_RC(RC_INVALID_PARAMETER);
            return std::nullopt;
        }
    }
    // With all units at most 0x7F, Latin-1 gives the same bytes as ASCII and loses nothing.
    return encoding.toLatin1();
}

// A read-only engine view of the text's UTF-16 units (the engine never writes a source).
DYNAMIC_ARRAY unitsOf(const QString &text)
{
    // The array borrows the text's memory: the text must outlive it unchanged, and the array must
    // not be freed. constData avoids the detaching copy that data could make.
    DYNAMIC_ARRAY units = {};
    units.cUsedEntries = int32_t(text.size());
    units.cAllocatedEntries = int32_t(text.size());
    units.ctEntrySize = sizeof(UCCHAR);
    units.pEntries = const_cast<QChar *>(text.constData());
    return units;
}

// Wraps the bytes without copying them, so they must stay alive as long as the buffer is in use.
BYTEBUFFER bufferOver(const uint8_t *bytes, size_t length)
{
    return {length, length, 1, 0, const_cast<uint8_t *>(bytes)};
}

// The bytes of a hex text with n digits: an odd first digit alone, then pairs.
QByteArray bytesOfHexPairs(const QString &hex)
{
    const qsizetype n = hex.size();
    QByteArray bytes((n + 1) / 2, Qt::Uninitialized);
    qsizetype i = 0, o = 0;
    // Three digits "ABC" make (3 + 1) / 2 = 2 bytes: A alone gives 0A, then the pair gives BC. A
    // unit that is no hex digit has the value -1, which the mask turns into F, so "G1" gives F1.
    if (n % 2)
        bytes[o++] = char(StringFactory::hexDigitValue(hex[i++].unicode()) & 0x0F);
    for (; i < n; i += 2)
        bytes[o++] = char((StringFactory::hexDigitValue(hex[i].unicode()) & 0x0F) << 4 |
                          (StringFactory::hexDigitValue(hex[i + 1].unicode()) & 0x0F));
    return bytes;
}

const char16_t kHexDigits[] = u"0123456789ABCDEF";

// The two digits of each byte value, as the UTF-16 units they are written in.
struct DigitPairs {
    char16_t pair[256][2];
    char latin1[256][2];
    int8_t value[256]; /* the hex digit value of each Latin-1 unit, -1 for others */
    constexpr DigitPairs() : pair(), latin1(), value()
    {
        for (int b = 0; b < 256; ++b) {
            // For 0x3A the high half 3 picks '3' and the low half 10 picks 'A'.
            pair[b][0] = kHexDigits[b >> 4];
            pair[b][1] = kHexDigits[b & 15];
            latin1[b][0] = char(pair[b][0]);
            latin1[b][1] = char(pair[b][1]);
            // Reading accepts both cases, 'a' and 'A' both being 10, while writing uses capitals.
            value[b] = int8_t(b >= '0' && b <= '9'   ? b - '0'
                              : b >= 'A' && b <= 'F' ? b - 'A' + 10
                              : b >= 'a' && b <= 'f' ? b - 'a' + 10
                                                     : -1);
        }
    }
};
// Being constexpr, the tables exist before any code runs, so static initialisers elsewhere may use
// them too.
constexpr DigitPairs kDigitPairs;

// The caller provides the room: 2 * length units, or 3 * length - 1 when spaced. No terminator is
// written.
template <typename Unit>
void writeDigitPairs(const Unit (&pairs)[256][2], const uint8_t *bytes, size_t length, Unit *out,
                     bool spaced)
{
    if (!spaced) {
        for (size_t i = 0; i < length; ++i, out += 2)
            memcpy(out, pairs[bytes[i]], sizeof pairs[0]);
        return;
    }
    for (size_t i = 0; i < length; ++i, out += 3) {
        // The space goes in front of every byte but the first, into the unit the last step left
        // free, so none trails: 0A FF becomes the five units "0A FF".
        if (i > 0)
            out[-1] = Unit(' ');
        memcpy(out, pairs[bytes[i]], sizeof pairs[0]);
    }
}

} // namespace

StringFactory::StringFactory()
{
    if (RC rc = StringFactoryCreate(&m_factory, nullptr, 0)) {
        TRACE_RC(rc);
        // Null tells the destructor that there is nothing to destroy.
        m_factory = nullptr;
    }
}

StringFactory::~StringFactory()
{
    if (m_factory)
        StringFactoryDestroy(m_factory);
}

StringFactory &StringFactory::shared()
{
    // Built on the first call and destroyed at program exit; C++ makes the construction of a local
    // static thread-safe.
    static StringFactory factory;
    return factory;
}

int StringFactory::countOfCodepages() const
{
    int32_t count = 0;
    if (RC rc = StringFactoryQueryAvailableCodepageCount(m_factory, &count))
        TRACE_RC(rc);
    return count;
}

QString StringFactory::objectInCodepagesAtIndex(int index) const
{
    const char *name = nullptr;
    if (RC rc = StringFactoryQueryAvailableCodepageByIndex(m_factory, &name, index)) {
        TRACE_RC(rc);
        return {};
    }
    return QString::fromLatin1(name);
}

RC StringFactory::setPrintableChars(bool printable[256], const QString &encoding) const
{
    const auto name = asciiName(encoding);
    if (!name)
        return RC_INVALID_PARAMETER;
    // The engine fills a local table first, so the caller's table stays as it was when the query
    // fails.
    bool flags[256];
    if (RC rc = StringFactoryQueryPrintableChars(m_factory, name->constData(), flags))
        return TRACE_RC(rc);
    std::copy(flags, flags + 256, printable);
    return 0;
}

std::optional<QString> StringFactory::hexFromString(const QString &text,
                                                    const QString &encoding) const
{
    const auto bytes = dataFromString(text, encoding);
    // Empty text gives no value here, although dataFromString accepts it.
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return hexFromData(*bytes);
}

std::optional<QString> StringFactory::stringFromHex(const QString &hex,
                                                    const QString &encoding) const
{
    for (QChar c : hex) {
        // Text outside ASCII is answered with a visible marker instead of an empty optional, so
        // callers cannot detect this case by testing for a value.
        if (c.unicode() > 0x7F)
            return QStringLiteral("<conversion error>");
    }
    const QByteArray bytes = bytesOfHexPairs(hex);
    return stringFromBytes(reinterpret_cast<const uint8_t *>(bytes.constData()),
                           size_t(bytes.size()), encoding, true);
}

std::optional<QString> StringFactory::stringFromBytes(const uint8_t *bytes, size_t length,
                                                      const QString &encoding,
                                                      bool replaceNonPrintableChars) const
{
    // Empty input counts as a failure here, unlike in dataFromString, where empty text gives empty
    // bytes.
    if (length == 0) {
        TRACE_RC(RC_OUT_OF_MEMORY);
        return std::nullopt;
    }
    const auto name = asciiName(encoding);
    if (!name)
        return std::nullopt;
    const BYTEBUFFER source = bufferOver(bytes, length);
    // The direct way is taken only with replacement on, as its engine call has no switch for it.
    // The length limit keeps the unit count within int32_t.
    if (replaceNonPrintableChars && length < size_t(INT32_MAX)) {
        /* Straight into the text's memory; a decoding into more units than bytes (rare) goes
        ** the buffered way below. */
        QString text(qsizetype(length) + 1, Qt::Uninitialized);
        int32_t count = 0;
        const RC rc = StringFactoryConvertCharBufferToUnicode(
            m_factory, name->constData(), &source, u'.', reinterpret_cast<UCCHAR *>(text.data()),
            &count);
        if (rc == 0) {
            // Encodings with several bytes per character give fewer units than bytes, so the
            // unused tail is cut off.
            text.truncate(count);
            return text;
        }
        // Only this code leads on to the growing buffer; any other failure is final. If the
        // conversion fails there as well, it is traced then.
        if (rc != RC_CONVERT_STRING) {
            TRACE_RC(rc);
            return std::nullopt;
        }
    }
    DYNAMIC_ARRAY units = {};
    DynamicArrayInit(&units, sizeof(UCCHAR));
    RC rc = StringFactoryConvertCharBufferToUnicodeBuffer(m_factory, name->constData(), &source,
                                                          u'.', replaceNonPrintableChars, &units);
    // The QString constructor copies the units, so the array can be freed below on success and
    // failure alike.
    std::optional<QString> text;
    if (rc)
        TRACE_RC(rc);
    else
        text = QString(reinterpret_cast<const QChar *>(units.pEntries), units.cUsedEntries);
    DynamicArrayFree(&units);
    return text;
}

std::optional<QByteArray> StringFactory::dataFromString(const QString &text,
                                                        const QString &encoding) const
{
    const auto name = asciiName(encoding);
    if (!name)
        return std::nullopt;
    // Tested after the name, so a name outside ASCII fails even for empty text.
    if (text.isEmpty())
        return QByteArray();
    const DYNAMIC_ARRAY units = unitsOf(text);
    BYTEBUFFER target = {};
    ByteBufferInit(&target);
    RC rc = StringFactoryConvertUnicodeToChars(m_factory, name->constData(), &units, 0, &target);
    // As in stringFromBytes, the result is a copy and the engine's buffer is freed on both paths.
    std::optional<QByteArray> bytes;
    if (rc)
        TRACE_RC(rc);
    else
        bytes = QByteArray(reinterpret_cast<const char *>(target.pEntries),
                           qsizetype(target.cUsedEntries));
    ByteBufferFree(&target);
    return bytes;
}

bool StringFactory::canBeRepresented(const QString &text, const QString &encoding) const
{
    const auto name = asciiName(encoding);
    if (!name)
        return false;
    bool can = false;
    // A failed query is answered like text that cannot be represented; the trace is the only
    // difference.
    if (RC rc = StringFactoryQueryEncodingCanRepresentUnicodeString(
            m_factory, name->constData(), reinterpret_cast<const UCCHAR *>(text.utf16()),
            int32_t(text.size()), &can)) {
        TRACE_RC(rc);
        return false;
    }
    return can;
}

int StringFactory::bytesPerCharForEncoding(const QString &encoding) const
{
    const auto name = asciiName(encoding);
    // One byte per character is the fallback for a bad name and for a failed query.
    int32_t bytes = 1;
    if (!name)
        return 1;
    if (RC rc = StringFactoryQueryMinBytesPerChar(m_factory, name->constData(), &bytes)) {
        TRACE_RC(rc);
        return 1;
    }
    return bytes;
}

int StringFactory::hexDigitValue(char16_t unit)
{
    // The table covers Latin-1 only; the range test keeps larger units from indexing past it and
    // makes them non-digits.
    return unit < 256 ? kDigitPairs.value[unit] : -1;
}

void StringFactory::writeHexDigits(const uint8_t *bytes, size_t length, char16_t *out,
                                   bool spaced)
{
    writeDigitPairs(kDigitPairs.pair, bytes, length, out, spaced);
}

void StringFactory::writeHexDigits(const uint8_t *bytes, size_t length, char *out, bool spaced)
{
    writeDigitPairs(kDigitPairs.latin1, bytes, length, out, spaced);
}

QString StringFactory::hexFromData(QByteArrayView data)
{
    // Two units per byte, exactly what the unspaced writer fills, so the uninitialised memory is
    // fully overwritten.
    QString hex(data.size() * 2, Qt::Uninitialized);
    writeHexDigits(reinterpret_cast<const uint8_t *>(data.data()), size_t(data.size()),
                   reinterpret_cast<char16_t *>(hex.data()));
    return hex;
}

QString StringFactory::binaryFromBytes(const uint8_t *bytes, size_t length)
{
    QString binary(qsizetype(length) * 8, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(binary.data());
    // The highest bit comes first, so the byte 05 is written as 00000101.
    for (size_t i = 0; i < length; ++i)
        for (int bit = 7; bit >= 0; --bit)
            *out++ = (bytes[i] >> bit) & 1 ? u'1' : u'0';
    return binary;
}

QString StringFactory::binaryFromData(QByteArrayView data)
{
    return binaryFromBytes(reinterpret_cast<const uint8_t *>(data.data()), size_t(data.size()));
}

QString StringFactory::hexFromBinary(const QString &binary)
{
    // Rounded up, so an incomplete group still gets two hex digits: "101" gives "05", and the nine
    // digits "100000001" give "0101".
    const qsizetype groups = (binary.size() + 7) / 8;
    QString hex(groups * 2, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(hex.data()) + hex.size();
    // Groups are cut from the right end and written backwards, low digit before high, so that a
    // short group ends up in front with zeros on its left. A character other than '1' counts as 0
    // and keeps its place.
    for (qsizetype end = binary.size(); end > 0; end -= 8) {
        int byte = 0;
        for (qsizetype i = std::max<qsizetype>(0, end - 8); i < end; ++i)
            byte = byte << 1 | (binary[i] == u'1');
        *--out = kHexDigits[byte & 15];
        *--out = kHexDigits[byte >> 4];
    }
    return hex;
}

QString StringFactory::binaryFromHex(const QString &hex)
{
    // Each unit gives exactly four binary digits and none is skipped: "A5" becomes "10100101".
    QString binary(hex.size() * 4, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(binary.data());
    for (const QChar c : hex) {
        const int nibble = hexDigitValue(c.unicode() & 0xFF) & 0x0F; /* -1 gives 1111 */
        for (int bit = 3; bit >= 0; --bit)
            *out++ = (nibble >> bit) & 1 ? u'1' : u'0';
    }
    return binary;
}

std::optional<QByteArray> StringFactory::dataFromBinary(const QString &binary)
{
    // Bits are collected from the last digit to the first, so the bytes arrive in reverse and are
    // turned round at the end. Other characters are skipped: "1 00000011" collects 03, then 01,
    // and returns 01 03.
    std::vector<char> reversed;
    int byte = 0, bits = 0;
    for (qsizetype i = binary.size(); i-- > 0;) {
        if (binary[i] != u'0' && binary[i] != u'1')
            continue;
        byte |= (binary[i] == u'1') << bits;
        if (++bits == 8) {
            reversed.push_back(char(byte));
            byte = bits = 0;
        }
    }
    // The leftover digits at the front form a byte of their own, its upper bits 0.
    if (bits)
        reversed.push_back(char(byte));
    if (reversed.empty())
        return std::nullopt;
    QByteArray bytes(qsizetype(reversed.size()), Qt::Uninitialized);
    std::reverse_copy(reversed.begin(), reversed.end(), bytes.data());
    return bytes;
}

QByteArray StringFactory::dataFromHex(const QString &hex)
{
    // Enough for any input: n characters make at most n / 2 bytes rounded up. The array is filled
    // from the back, and the unused front is cut off at the end.
    QByteArray bytes(hex.size() / 2 + 1, Qt::Uninitialized);
    char *out = bytes.data() + bytes.size();
    const char16_t *units = reinterpret_cast<const char16_t *>(hex.constData());
    // The low digit waiting for its high partner; -1 means none, since 0 is a valid digit.
    int low = -1;
    for (qsizetype i = hex.size(); i-- > 0;) {
        const int value = hexDigitValue(units[i]);
        // Units that are no hex digit are skipped here, not read as F as in bytesOfHexPairs: "1
        // 2G3" gives 01 23.
        if (value < 0)
            continue;
        if (low < 0) {
            low = value;
        } else {
            *--out = char(value << 4 | low);
            low = -1;
        }
    }
    if (low >= 0)
        *--out = char(low);
    return bytes.sliced(out - bytes.data());
}

std::optional<uint64_t> StringFactory::unsignedLongLongFromHex(const QString &hex)
{
    QStringView digits(hex);
    // Only a lower-case prefix is removed; with "0X" the X fails as a digit. Empty text or the
    // prefix alone gives 0.
    if (digits.startsWith(u"0x"))
        digits = digits.sliced(2);
    uint64_t value = 0;
    for (QChar c : digits) {
        const int digit = hexDigitValue(c.unicode());
        if (digit < 0)
            return std::nullopt;
        // Unsigned arithmetic wraps at 64 bits, so of more than 16 digits the last 16 decide the
        // value.
        value = value * 16 + uint64_t(digit);
    }
    return value;
}

std::optional<int64_t> StringFactory::longLongFromHex(const QString &hex)
{
    // The sign stands before the prefix: "-0x10" gives -16.
    const bool negative = hex.startsWith(u'-');
    const auto magnitude = unsignedLongLongFromHex(negative ? hex.sliced(1) : hex);
    if (!magnitude)
        return std::nullopt;
    // Negating as unsigned avoids signed overflow: "-8000000000000000" gives the smallest int64_t.
    // Without a sign the digits are taken as two's complement, so sixteen F give -1.
    const uint64_t value = negative ? 0 - *magnitude : *magnitude;
    return int64_t(value);
}

std::optional<int64_t> StringFactory::longLongFromBinary(const QString &binary)
{
    // Negative numbers need all 64 digits: 64 ones give -1, while eight ones give 255.
    return longLongFromHex(hexFromBinary(binary));
}

std::optional<uint64_t> StringFactory::unsignedLongLongFromBinary(const QString &binary)
{
    // hexFromBinary writes nothing but hex digits, so the parser finds no bad digit and the result
    // holds a value; empty text gives 0.
    return unsignedLongLongFromHex(hexFromBinary(binary));
}

bool StringFactory::isHexString(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        // White space may separate the digits, as in "0A FF"; a 0x prefix is refused because x is
        // no digit.
        if (!c.isSpace() && hexDigitValue(c.unicode()) < 0)
            return false;
    }
    return true;
}

ENCODING_TYPE StringFactory::encodingTypeFromEncoding(const QString &encoding)
{
    const auto name = asciiName(encoding);
    if (!name)
        return ENCODING_TYPE_UNKNOWN;
    ENCODING_TYPE type = ENCODING_TYPE_UNKNOWN;
    // A static method has no handle of its own, so it asks the shared factory, creating it if this
    // is the first use.
    if (RC rc = StringFactoryQueryEncodingType(shared().handle(), name->constData(), &type)) {
        TRACE_RC(rc);
        return ENCODING_TYPE_UNKNOWN;
    }
    return type;
}
