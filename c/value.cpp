/*
** value: typed values.
**
** The record keeps the number in one 64-bit slot read by the type. Conversions from floats
** to integers are defined for every double (see the header). Number texts are written with
** std::to_chars and read with the strto*_l functions in the "C" locale, so that no process
** locale changes them.
*/
#include "value.h"
#include "valuepriv.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "array.h"
#include "memoryaccount.h"
#include "trace.h"

// Holds one datum at a time (a number, a boolean, binary bytes or a string) in a reference-counted
// record and converts it between types, texts and byte ranges. A record starts with ValueCreate,
// is shared by ValueCreateReference, and goes when ValueDestroy drops the last reference. Setters
// drop the old data through releaseData before they store the new type, while name, description,
// wrapper and valid bits outlive such a change. The plain functions move a number as type, bits
// and valid bits without a full record. The reference count is atomic but the other fields are
// not, so threads sharing a value must not change it at the same time.
static const char kSource[] = "c/value";

// The type field decides which of number, binary and string is meaningful. The others may hold
// leftovers: a number slot survives a change to binary or string, and the plain queries check for
// that. The binary buffer and the three strings belong to the record, and the wrapper is given
// back through its release callback.
struct _VALUE {
    std::atomic<int32_t> references{1}; /* values of a grammar are shared by its parses */
    VALUE_TYPE type = VALUE_NONE;
    void *wrapper = nullptr;
    FNWRAPPERRELEASE release = nullptr;
    // All members share the same 64 bits, so u doubles as the raw view of the slot for copying,
    // comparing and formatting.
    union {
        bool flag;
        uint64_t u;
        int64_t s;
        double f;
    } number = {};
    // Zero until set. A new number does not reset it, so a caller that reuses a value for another
    // width must set it again.
    uint32_t validBits = 0;
    BYTEBUFFER binary = {};   /* binary data */
    HSTRING string = nullptr; /* string data */
    HSTRING name = nullptr;
    HSTRING description = nullptr;
    MemoryCharge charge; /* the record and its binary data */
};

namespace {

const uint64_t kValueBytes = sizeof(VALUE) + 16; /* with its block's overhead */
// The 317 bytes are a sign, 309 digits, the point and 6 decimals. The buffer is not
// zero-terminated by std::to_chars, so its users carry the end pointer along.
const size_t kNumberTextSize = 400; /* "%f" of the largest double takes 317 bytes */
const double kTwoTo63 = 9223372036854775808.0;
const double kTwoTo64 = 18446744073709551616.0;

bool isNumber(VALUE_TYPE type)
{
    return type == VALUE_NUMBER_UNSIGNED || type == VALUE_NUMBER_SIGNED ||
           type == VALUE_NUMBER_FLOAT;
}

/* Truncated toward zero; NaN and doubles beyond the signed range give INT64_MIN. */
int64_t signedFromDouble(double d)
{
    // Converting an out-of-range double to an integer is undefined in C++, so the range is tested
    // first. The upper bound is exclusive because 2^63 is INT64_MAX + 1, and NaN fails both
    // comparisons and so takes the INT64_MIN branch.
    return d >= -kTwoTo63 && d < kTwoTo63 ? int64_t(d) : INT64_MIN;
}

/* Truncated toward zero; negative doubles within the signed range as their two's complement,
** 2^63 up to below 2^64 exactly, NaN and the rest 0x8000000000000000. */
uint64_t unsignedFromDouble(double d)
{
    // Just the upper half of the unsigned range is cast directly; the rest goes through the signed
    // conversion. So -1.0 becomes 0xFFFFFFFFFFFFFFFF, and 1e20, being above 2^64, becomes
    // 0x8000000000000000.
    if (d >= kTwoTo63 && d < kTwoTo64)
        return uint64_t(d);
    return uint64_t(signedFromDouble(d));
}

/* Drops a held string reference, tracing a failure. */
void dropString(HSTRING &string)
{
    if (string && StringDestroy(string) != 0)
        TRACE_DESTROY_FAILED(string, "StringDestroy");
    // Cleared even after a failed destroy, so that the same reference is not dropped twice.
    string = nullptr;
}

/* Drops binary bytes or a string. */
void releaseData(VALUE *value)
{
    ByteBufferFree(&value->binary);
    // With the bytes gone, the charge is settled back to the record's own share, the amount
    // ValueCreate added.
    value->charge.settle(kValueBytes);
    dropString(value->string);
}

/* Replaces held by a new reference to string (null: none). */
RC replaceString(HSTRING &held, HSTRING string)
{
    // The new reference is taken before the old one is dropped. A failure thus leaves held
    // unchanged, and passing the string already held works even when held is its last reference.
    HSTRING reference = nullptr;
    if (string) {
        RC rc = StringCreateReference(&reference, string);
        if (rc != 0)
            return TRACE_RC(rc);
    }
    dropString(held);
    held = reference;
    return 0;
}

/* The "C" locale, so that no process locale changes how numbers read. */
locale_t cLocale()
{
    // Made once, on first use; C++ makes the initialisation of a local static thread-safe. It is
    // kept for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

/* How a number text reads, as strtod, strtoll and strtoull read it in the "C" locale; *end
** gets the number of bytes that belonged to the number. */
double floatFromText(const char *text, size_t *end)
{
    // When the text holds no number, strtod_l leaves stop at the start, so the result is 0 with
    // *end 0.
    char *stop = nullptr;
    double number = strtod_l(text, &stop, cLocale());
    *end = size_t(stop - text);
    return number;
}

int64_t signedFromText(const char *text, int base, size_t *end)
{
    // A number too large or too small is clamped to INT64_MAX or INT64_MIN. Base 0 lets the prefix
    // choose: "0x1F" is 31 and "010" is 8.
    char *stop = nullptr;
    int64_t number = strtoll_l(text, &stop, base, cLocale());
    *end = size_t(stop - text);
    return number;
}

uint64_t unsignedFromText(const char *text, int base, size_t *end)
{
    // A minus sign is accepted and the result negated as unsigned, so "-1" gives UINT64_MAX, as
    // does a number that is too large.
    char *stop = nullptr;
    uint64_t number = strtoull_l(text, &stop, base, cLocale());
    *end = size_t(stop - text);
    return number;
}

/* The zero-terminated native text of a string (an empty text for none) and its length. */
RC nativeText(HSTRING string, const char **text, size_t *length)
{
    const char *bytes = nullptr;
    uint64_t count = 0;
    // The bytes are borrowed from the string: callers neither free them nor use them after the
    // string has been dropped.
    RC rc = string ? StringQueryCodepageString(string, ENCODING_NATIVE, &bytes, &count) : 0;
    if (rc != 0)
        return TRACE_RC(rc);
    *text = bytes ? bytes : "";
    *length = bytes ? size_t(count) : 0;
    return 0;
}

/* A string value's text read by read(text, &end); characters after the number are traced. */
template <class T, class Read> RC readStringValue(VALUE *value, T *number, Read read)
{
    const char *text = nullptr;
    size_t length = 0, end = 0;
    RC rc = nativeText(value->string, &text, &length);
    if (rc != 0)
        return TRACE_RC(rc);
    *number = read(text, &end);
    if (length > 0 && end < length)
        TraceFatal(nullptr, kSource, __LINE__, "Not whole string '%s' converted to number",
                   text);
    return 0;
}

/* Sets type and number; the number slot is the whole union. */
RC setNumber(VALUE *value, VALUE_TYPE type, uint64_t bits)
{
    if (!value)
        return TRACE_RC(RC_INVALID_PARAMETER);
    releaseData(value);
    value->type = type;
    value->number.u = bits;
    return 0;
}

// The default branch of the numeric queries, which answers RC_INVALID_CONTEXT for types such as
// binary that have no numeric reading.
RC noNumber(VALUE *value)
{
    if (!value)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return TRACE_RC(RC_INVALID_CONTEXT);
}

/* Copies text into the caller's buffer, cut to its size. */
void copyCut(char *buffer, size_t size, const char *text, size_t length)
{
    // Without this test size - 1 would wrap around and the copy would run past the buffer.
    if (size == 0)
        return;
    // One byte is kept for the terminating zero: "12345" into a buffer of 5 becomes "1234". The
    // cut is not reported to the caller.
    length = length < size - 1 ? length : size - 1;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
}

/* A float as "%f" (1, 4, 5), "%e" (2) or "%a" (3) would write it in the C locale. */
RC formatFloat(double number, NUMBER_DISPLAY_TYPE display, char *buffer, size_t size)
{
    // Six fixed decimals would leave such small numbers with hardly a digit: 0.000004 is written
    // as "4.000000e-06" instead. This comes before the switch and so overrides the hexadecimal
    // display too. Zero is excluded and keeps the display asked for.
    if (number != 0 && number > -0.00001 && number < 0.00001)
        display = NUMBER_DISPLAY_EXPONENT;
    char text[kNumberTextSize];
    char *end;
    switch (display) {
    case NUMBER_DISPLAY_DECIMAL:
    case NUMBER_DISPLAY_OCTAL:
    case NUMBER_DISPLAY_BINARY:
        end = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, 6).ptr;
        break;
    case NUMBER_DISPLAY_EXPONENT:
        end = std::to_chars(text, text + sizeof text, number, std::chars_format::scientific, 6)
                  .ptr;
        break;
    case NUMBER_DISPLAY_HEX: {
        /* to_chars writes no "0x": it goes after the sign of finite numbers */
        char digits[32];
        *std::to_chars(digits, digits + sizeof digits - 1, number, std::chars_format::hex).ptr =
            '\0';
        // The sign is taken off the digits and written before the prefix: -1.0 arrives as "-1p+0"
        // and leaves as "-0x1p+0". Adding negative to digits skips that one character. Infinity
        // and NaN get no prefix.
        bool negative = digits[0] == '-';
        end = text + snprintf(text, sizeof text, "%s%s%s", negative ? "-" : "",
                              std::isfinite(number) ? "0x" : "", digits + negative);
        break;
    }
    default:
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    copyCut(buffer, size, text, size_t(end - text));
    return 0;
}

/* An integer's 64 bits in decimal (signed or not), hexadecimal, octal or binary digits. */
RC formatInteger(uint64_t bits, bool isSigned, uint32_t validBits, NUMBER_DISPLAY_TYPE display,
                 char *buffer, size_t size)
{
    // The prefix is preset for the hexadecimal case, which writes after it; the decimal and octal
    // cases write over it from the start.
    char text[32] = "0x";
    char *end = text;
    switch (display) {
    case NUMBER_DISPLAY_NOT_SET:
    case NUMBER_DISPLAY_DECIMAL:
        end = isSigned ? std::to_chars(text, text + sizeof text, int64_t(bits)).ptr
                       : std::to_chars(text, text + sizeof text, bits).ptr;
        break;
    case NUMBER_DISPLAY_HEX:
        // 255 becomes "0xFF": std::to_chars writes lowercase digits, and the transform raises
        // those after the prefix, leaving the x as it is.
        end = std::to_chars(text + 2, text + sizeof text, bits, 16).ptr;
        std::transform(text + 2, end, text + 2, [](char c) { return c >= 'a' ? char(c - 'a' + 'A') : c; });
        break;
    case NUMBER_DISPLAY_OCTAL:
        // The octal mark is a suffix, so 8 becomes "10o". One byte of the buffer is held back for
        // it.
        end = std::to_chars(text, text + sizeof text - 1, bits, 8).ptr;
        *end++ = 'o';
        break;
    case NUMBER_DISPLAY_BINARY:
        // Writes straight into the caller's buffer, bypassing copyCut. This is the one display
        // that uses validBits.
        return FormatBinaryInt64(buffer, size, validBits, int64_t(bits));
    default:
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    copyCut(buffer, size, text, size_t(end - text));
    return 0;
}

// Orders by length first and by content after that, so the single byte FF comes before the two
// bytes 00 00. Among equal lengths the first differing byte decides, compared as unsigned.
int compareBinary(const VALUE *a, const VALUE *b)
{
    const uint64_t count = a->binary.cUsedEntries;
    if (count != b->binary.cUsedEntries)
        return int(int64_t(count - b->binary.cUsedEntries));
    for (uint64_t i = 0; i < count; i++)
        if (a->binary.pEntries[i] != b->binary.pEntries[i])
            return int(a->binary.pEntries[i]) - int(b->binary.pEntries[i]);
    return 0;
}

/* Sign of a against b for two numbers of any numeric types. */
int compareNumbers(const VALUE *a, const VALUE *b)
{
    return ValueCompareNumberSlots(a->type, a->number.u, b->type, b->number.u);
}

/* The value staged in a zeroed buffer of count bytes: binary data as its first bytes, numbers
** as their bytes in the order. */
RC stageBytes(VALUE *value, uint64_t count, ENDIAN_TYPE order, BYTEBUFFER *buffer)
{
    // The buffer is filled here but freed by the caller, also on failure. Binary data is cut or
    // padded at its end: AA BB staged for 4 bytes gives AA BB 00 00. Types other than binary and
    // numbers fail in ValueQueryNumberData.
    if (ByteBufferAdd(buffer, count, nullptr) != 0)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = 0;
    if (value->type == VALUE_BINARY) {
        uint64_t copied = std::min(count, value->binary.cUsedEntries);
        if (copied > 0)
            memcpy(buffer->pEntries, value->binary.pEntries, copied);
    } else {
        rc = ValueQueryNumberData(value, buffer->pEntries, count, order);
    }
    return rc != 0 ? TRACE_RC(rc) : 0;
}

/* Binary data or a float over an unaligned bit range: its first bits, right-aligned in the
** bytes they need, laid over the range. */
RC writeStagedBits(VALUE *value, BYTEARRAY *array, const BYTEARRAYRANGE *bits,
                   ENDIAN_TYPE order)
{
    // A range of 12 bits needs 2 bytes and leaves 2 * 8 - 12 = 4 bits over. Shifting right by 4
    // turns AB CD into 0A BC, the first 12 bits right-aligned for ByteArrayWriteBufferBits.
    const uint64_t count = (bits->Length + 7) / 8;
    BYTEBUFFER staged = {}, aligned = {};
    RC rc = stageBytes(value, count, order, &staged);
    if (rc == 0 && ByteBufferAdd(&aligned, count, nullptr) != 0)
        rc = RC_OUT_OF_MEMORY;
    if (rc == 0) {
        CopyShiftedData(&aligned, staged.pEntries, count, int(count * 8 - bits->Length), true);
        rc = ByteArrayWriteBufferBits(array, bits, &aligned);
    }
    // Both buffers start out empty, so they can be freed here whichever step failed.
    ByteBufferFree(&staged);
    ByteBufferFree(&aligned);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

} // namespace

// The caller owns the one reference a new record starts with. *value is written on success alone.
RC ValueCreate(VALUE **value)
{
    if (!value)
        return TRACE_RC(RC_INVALID_PARAMETER);
    VALUE *made = new (std::nothrow) VALUE;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // The record is charged to the memory account before it is handed out; when the charge is
    // refused, the record is deleted again.
    if (!made->charge.add(kValueBytes)) {
        delete made;
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    *value = made;
    return 0;
}

// Hands out the same record, not a copy: a change made through one reference shows through the
// others. Relaxed order is enough because the caller already holds a reference that keeps the
// record alive.
RC ValueCreateReference(VALUE **reference, VALUE *value)
{
    if (!reference || !value)
        return TRACE_RC(RC_INVALID_PARAMETER);
    value->references.fetch_add(1, std::memory_order_relaxed);
    *reference = value;
    return 0;
}

RC ValueDestroy(VALUE *value)
{
    if (!value)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // fetch_sub returns the count before the decrement, so 2 means that another holder remains and
    // 1 that this was the last. The acquire-release order makes changes by earlier holders visible
    // before the record is torn down.
    if (value->references.fetch_sub(1, std::memory_order_acq_rel) > 1)
        return 0;
    // Setting a null wrapper runs the release callback of the one held, while the rest of the
    // record is still whole.
    RC rc = ValueSetWrapper(value, nullptr, nullptr);
    if (rc != 0)
        return TRACE_RC(rc);
    releaseData(value);
    dropString(value->name);
    dropString(value->description);
    delete value;
    return 0;
}

// Tells whether type, bits and valid bits describe the value completely, so that
// ValueCreatePlainNumber can rebuild it from them. A wrapper, name, description, string or binary
// buffer would be lost, so each makes the answer false and leaves the outputs unset.
bool ValueQueryPlainNumber(const VALUE *value, VALUE_TYPE *type, uint64_t *bits,
                           uint32_t *validBits)
{
    const bool plain = (isNumber(value->type) || value->type == VALUE_BOOLEAN) && !value->wrapper &&
                       !value->name && !value->description && !value->string &&
                       !value->binary.pEntries;
    if (plain) {
        *type = value->type;
        *bits = value->number.u;
        *validBits = value->validBits;
    }
    return plain;
}

// Looser than ValueQueryPlainNumber: a name or wrapper does not matter, but booleans are refused.
bool ValueQueryNumberSlot(const VALUE *value, VALUE_TYPE *type, uint64_t *bits)
{
    if (!isNumber(value->type))
        return false;
    *type = value->type;
    *bits = value->number.u;
    return true;
}

RC ValueCreatePlainNumber(VALUE **value, VALUE_TYPE type, uint64_t bits, uint32_t validBits)
{
    RC rc = ValueCreate(value);
    if (rc != 0)
        return TRACE_RC(rc);
    (*value)->type = type;
    (*value)->number.u = bits;
    (*value)->validBits = validBits;
    return 0;
}

// Overwrites in place without releaseData, so the value must hold no binary data or string; a
// value from ValueCreatePlainNumber fits.
void ValueSetPlainNumber(VALUE *value, VALUE_TYPE type, uint64_t bits, uint32_t validBits)
{
    value->type = type;
    value->number.u = bits;
    value->validBits = validBits;
}

bool ValueQueryPlainData(const VALUE *value, const uint8_t **bytes, uint64_t *count)
{
    // The number slot and valid bits must be zero as well, because ValueSetData keeps them: a
    // value that held 5 before its bytes is not plain.
    const bool plain = value->type == VALUE_BINARY && !value->wrapper && !value->name &&
                       !value->description && !value->string && value->number.u == 0 &&
                       value->validBits == 0;
    if (plain) {
        *bytes = value->binary.pEntries;
        *count = value->binary.cUsedEntries;
    }
    return plain;
}

// The string is lent without a new reference, so it must not be destroyed by the caller.
bool ValueQueryPlainString(const VALUE *value, HSTRING *string)
{
    const bool plain = value->type == VALUE_STRING && value->string && !value->wrapper &&
                       !value->name && !value->description && !value->binary.pEntries &&
                       value->number.u == 0 && value->validBits == 0;
    if (plain)
        *string = value->string;
    return plain;
}

bool ValueQueryShared(const VALUE *value) { return value->references > 1; }

int ValueComparePlainNumber(VALUE *value, VALUE_TYPE type, uint64_t bits)
{
    // A temporary record on the stack that bypasses ValueCreate and is not charged to the memory
    // account. ValueCompare keeps no reference to it, so it may end with this call.
    _VALUE plain;
    plain.type = type;
    plain.number.u = bits;
    return ValueCompare(value, &plain);
}

RC ValueDestroyCallback(void *value)
{
    RC rc = ValueDestroy(static_cast<VALUE *>(value));
    if (rc != 0)
        TRACE_DESTROY_FAILED(value, "ValueDestroy");
    return rc;
}

RC ValueSetWrapper(VALUE *value, void *wrapper, FNWRAPPERRELEASE release)
{
    if (!value)
        return RC_INVALID_PARAMETER;
    // The old wrapper is released before the new one is stored. If its release fails, the old one
    // stays attached and the new one is not taken over. A wrapper without a release callback is
    // simply replaced.
    if (value->release && value->wrapper) {
        RC rc = value->release(value->wrapper);
        if (rc != 0)
            return TRACE_RC(rc);
        value->wrapper = nullptr;
    }
    value->wrapper = wrapper;
    value->release = release;
    return 0;
}

RC ValueQueryWrapper(VALUE *value, void **wrapper)
{
    if (!value || !wrapper)
        return RC_INVALID_PARAMETER;
    *wrapper = value->wrapper;
    return 0;
}

// Copies name, description and data, but not the wrapper. Strings are duplicated, not shared by
// reference as ValueSetString does. A failure midway can leave dest partly changed, for example
// with the new name and the old data.
RC ValueCopy(VALUE *dest, VALUE *source)
{
    if (!dest || !source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (dest == source)
        return 0;
    for (auto [from, to] : {std::pair(source->name, &dest->name),
                            std::pair(source->description, &dest->description)}) {
        // A name or description missing in source does not erase the one in dest.
        if (!from)
            continue;
        HSTRING copy = nullptr;
        RC rc = StringCreateCopy(&copy, from);
        if (rc != 0)
            return TRACE_RC(rc);
        dropString(*to);
        *to = copy;
    }
    RC rc = 0;
    switch (source->type) {
    case VALUE_NONE:
        break;
    case VALUE_BINARY:
        // ValueSetData counts in bits, hence the factor 8. Empty source data passes as zero bits,
        // for which a null pointer is allowed.
        rc = ValueSetData(dest, source->binary.pEntries, source->binary.cUsedEntries * 8, 0);
        break;
    case VALUE_STRING: {
        HSTRING copy = nullptr;
        // A string value may hold no string; copy then stays null and dest becomes a string value
        // without one too.
        if (source->string && (rc = StringCreateCopy(&copy, source->string)) != 0)
            break;
        rc = ValueSetStringRef(dest, copy);
        break;
    }
    case VALUE_BOOLEAN:
    case VALUE_NUMBER_UNSIGNED:
    case VALUE_NUMBER_SIGNED:
    case VALUE_NUMBER_FLOAT:
        rc = setNumber(dest, source->type, source->number.u);
        // The setter leaves the valid bits alone, so integers carry theirs over separately; for
        // floats and booleans dest keeps its own.
        if (source->type != VALUE_NUMBER_FLOAT && source->type != VALUE_BOOLEAN)
            dest->validBits = source->validBits;
        break;
    default:
        TraceFatal(nullptr, kSource, __LINE__, "Value type '%d' not implemented",
                   int(source->type));
        break;
    }
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC ValueCreateCopy(VALUE **value, VALUE *source)
{
    VALUE *made = nullptr;
    RC rc = ValueCreate(&made);
    if (rc != 0)
        return TRACE_RC(rc);
    if ((rc = ValueCopy(made, source)) != 0) {
        // The half-made copy is dropped and *value stays as the caller had it.
        ValueDestroy(made);
        return TRACE_RC(rc);
    }
    *value = made;
    return 0;
}

RC ValueSetBoolean(VALUE *value, bool flag)
{
    // The whole slot is cleared first because flag fills just one byte of it. Leftover bytes would
    // otherwise show up in number.u, which ValueQueryPlainNumber hands out as the bits.
    RC rc = setNumber(value, VALUE_BOOLEAN, 0);
    if (rc != 0)
        return TRACE_RC(rc);
    value->number.flag = flag;
    return 0;
}

RC ValueSetNumberUnsigned(VALUE *value, uint64_t number)
{
    RC rc = setNumber(value, VALUE_NUMBER_UNSIGNED, number);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC ValueSetNumberSigned(VALUE *value, int64_t number)
{
    RC rc = setNumber(value, VALUE_NUMBER_SIGNED, uint64_t(number));
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC ValueSetNumberFloat(VALUE *value, double number)
{
    RC rc = setNumber(value, VALUE_NUMBER_FLOAT, 0);
    if (rc != 0)
        return TRACE_RC(rc);
    value->number.f = number;
    return 0;
}

RC ValueSetString(VALUE *value, HSTRING string)
{
    // The reference is taken before the value lets go of its old data, so setting the string it
    // already holds works. If the value refuses it, the reference is dropped again.
    HSTRING reference = nullptr;
    RC rc = string ? StringCreateReference(&reference, string) : 0;
    if (rc == 0 && (rc = ValueSetStringRef(value, reference)) != 0)
        dropString(reference);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

// Takes over the caller's reference on success, without adding one. On failure the caller still
// owns it. A null string is accepted.
RC ValueSetStringRef(VALUE *value, HSTRING string)
{
    if (!value)
        return TRACE_RC(RC_INVALID_PARAMETER);
    releaseData(value);
    value->type = VALUE_STRING;
    value->string = string;
    return 0;
}

RC ValueSetName(VALUE *value, HSTRING name)
{
    if (!value)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = replaceString(value->name, name);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC ValueSetDescription(VALUE *value, HSTRING description)
{
    if (!value)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = replaceString(value->description, description);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC ValueSetNumberFromString(VALUE *value, HSTRING text, bool isFloat, SIGNED_TYPE signedness,
                            NUMBER_DISPLAY_TYPE display)
{
    if (!value || !text)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const char *native = nullptr;
    size_t length = 0, end = 0;
    RC rc = nativeText(text, &native, &length);
    if (rc != 0)
        return TRACE_RC(rc);
    // The number is read before the setter drops the old data, so text may be the value's own
    // string. Unlike in readStringValue, characters after the number are not traced.
    if (isFloat)
        return ValueSetNumberFloat(value, floatFromText(native, &end));
    // Indexed by display: "101" gives 5 when shown as binary and 257 when shown as hexadecimal. A
    // display past the table falls back to base 0, where the prefix decides.
    static const int kBases[] = {0, 10, 10, 16, 8, 2};
    int base = display <= NUMBER_DISPLAY_BINARY ? kBases[display] : 0;
    // Base 10 would stop at the x of "0x1F" and give 0. Base 0 honours the prefix whatever the
    // display, and gives 31.
    if (strncmp(native, "0x", 2) == 0)
        base = 0;
    if (signedness == SIGNED_YES)
        return ValueSetNumberSigned(value, signedFromText(native, base, &end));
    return ValueSetNumberUnsigned(value, unsignedFromText(native, base, &end));
}

RC ValueSetData(VALUE *value, const uint8_t *bytes, uint64_t bitCount, uint64_t bitOffset)
{
    if (!value || (!bytes && bitCount > 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The old data goes first, so bytes must not point into this value's own buffer. After a later
    // RC_OUT_OF_MEMORY the value is already binary and its former content is gone.
    releaseData(value);
    value->type = VALUE_BINARY;
    const uint64_t count = (bitCount + 7) / 8;
    if (count == 0)
        return 0;
    if (!value->charge.add(count) || ByteBufferAdd(&value->binary, count, nullptr) != 0)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // The first wanted bit may lie inside a byte, and the source can then span one byte more than
    // the result. For offset 6 and 12 bits, shift is 6 and (6 + 12 + 7) / 8 = 3 source bytes make
    // 2 stored ones.
    const int shift = int(bitOffset % 8);
    const uint64_t sourceBytes = (shift + bitCount + 7) / 8;
    CopyShiftedData(&value->binary, bytes + bitOffset / 8, sourceBytes, shift, false);
    // Clears the unused low bits of the last byte. For 12 bits, 0xFF00 >> 4 is 0xFF0, which as a
    // byte is the mask F0.
    if (bitCount % 8 != 0)
        value->binary.pEntries[count - 1] &= uint8_t(0xFF00 >> (bitCount % 8));
    return 0;
}

// The number is read into a local first, so bytes that cannot be read as the type asked for leave
// the value unchanged.
RC ValueSetNumberFromData(VALUE *value, const uint8_t *bytes, size_t count, bool isFloat,
                          ENDIAN_TYPE order, SIGNED_TYPE signedness)
{
    if (!value || count == 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc;
    if (isFloat) {
        double number;
        if ((rc = QueryDoubleFromData(&number, bytes, count, order)) == 0)
            rc = ValueSetNumberFloat(value, number);
    } else if (signedness == SIGNED_YES) {
        int64_t number;
        if ((rc = QuerySignedIntFromData(&number, bytes, count, order)) == 0)
            rc = ValueSetNumberSigned(value, number);
    } else {
        uint64_t number;
        if ((rc = QueryUnsignedIntFromData(&number, bytes, count, order)) == 0)
            rc = ValueSetNumberUnsigned(value, number);
    }
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC ValueSetNumberFromDataBits(VALUE *value, const uint8_t *bytes, size_t bitCount,
                              bool isFloat, ENDIAN_TYPE order, SIGNED_TYPE signedness)
{
    if (!value || bitCount == 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc;
    // Integers of a broken width take the bit path. Floats and whole-byte widths go to
    // ValueSetNumberFromData, with the width rounded up to bytes.
    if (!isFloat && bitCount % 8 != 0) {
        /* the bit-field layout of the byte order; unsigned fields keep their own bits */
        int64_t number;
        if ((rc = QuerySignedIntFromDataBits(&number, bytes, bitCount, order)) != 0)
            return TRACE_RC(rc);
        // Removes the sign bits above the field: 12 bits that read as -1 become 4095 under the
        // mask 0xFFF. Widths from 64 up are handled apart because shifting a 64-bit number by 64
        // is undefined.
        const uint64_t mask = bitCount >= 64 ? UINT64_MAX : (uint64_t(1) << bitCount) - 1;
        rc = signedness == SIGNED_YES ? ValueSetNumberSigned(value, number)
                                      : ValueSetNumberUnsigned(value, uint64_t(number) & mask);
    } else {
        rc = ValueSetNumberFromData(value, bytes, (bitCount + 7) / 8, isFloat, order,
                                    signedness);
    }
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC ValueSetNumberValidBits(VALUE *value, uint32_t bits)
{
    if (!value || bits > 64)
        return TRACE_RC(RC_INVALID_PARAMETER);
    value->validBits = bits;
    return 0;
}

// Converts in two steps, a query into a local and then the matching setter, so a failed query
// leaves the value as it was. A float 3.7 set to unsigned becomes 3. Types above VALUE_CMYK are
// ignored with 0, while known types without a conversion give RC_NOT_IMPLEMENTED.
RC ValueSetType(VALUE *value, VALUE_TYPE type)
{
    if (!value)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (type == value->type || type > VALUE_CMYK)
        return 0;
    RC rc;
    switch (type) {
    case VALUE_BOOLEAN: {
        bool flag;
        if ((rc = ValueQueryBoolean(value, &flag)) == 0)
            rc = ValueSetBoolean(value, flag);
        break;
    }
    case VALUE_NUMBER_UNSIGNED: {
        uint64_t number;
        if ((rc = ValueQueryNumberUnsigned(value, &number)) == 0)
            rc = ValueSetNumberUnsigned(value, number);
        break;
    }
    case VALUE_NUMBER_SIGNED: {
        int64_t number;
        if ((rc = ValueQueryNumberSigned(value, &number)) == 0)
            rc = ValueSetNumberSigned(value, number);
        break;
    }
    case VALUE_NUMBER_FLOAT: {
        double number;
        if ((rc = ValueQueryNumberFloat(value, &number)) == 0)
            rc = ValueSetNumberFloat(value, number);
        break;
    }
    default:
        return RC_NOT_IMPLEMENTED;
    }
    return rc != 0 ? TRACE_RC(rc) : 0;
}

// Lends the held string without a new reference; it is null when no name was set.
RC ValueQueryName(VALUE *value, HSTRING *name)
{
    if (!value || !name)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *name = value->name;
    return 0;
}

RC ValueQueryDescription(VALUE *value, HSTRING *description)
{
    if (!value || !description)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *description = value->description;
    return 0;
}

RC ValueQueryString(VALUE *value, HSTRING *string)
{
    if (!value || !string || value->type != VALUE_STRING)
        return RC_INVALID_PARAMETER;
    *string = value->string;
    return 0;
}

RC ValueQueryType(VALUE *value, VALUE_TYPE *type)
{
    if (!value || !type)
        return RC_INVALID_PARAMETER;
    *type = value->type;
    return 0;
}

// Lends the value's own buffer, which is gone once the data is replaced or the value destroyed.
// The count is in bytes.
RC ValueQueryData(VALUE *value, const uint8_t **bytes, uint64_t *count)
{
    if (!value || !bytes || !count || value->type != VALUE_BINARY)
        return RC_INVALID_PARAMETER;
    *bytes = value->binary.pEntries;
    *count = value->binary.cUsedEntries;
    return 0;
}

// The caller chooses the width through count. Booleans, strings and binary data are refused here.
RC ValueQueryNumberData(VALUE *value, uint8_t *buffer, size_t count, ENDIAN_TYPE order)
{
    if (!value)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc;
    switch (value->type) {
    case VALUE_NUMBER_UNSIGNED:
        rc = QueryDataFromUnsignedInt(buffer, count, value->number.u, order);
        break;
    case VALUE_NUMBER_SIGNED:
        rc = QueryDataFromSignedInt(buffer, count, value->number.s, order);
        break;
    case VALUE_NUMBER_FLOAT:
        rc = QueryDataFromDouble(buffer, count, value->number.f, order);
        break;
    default:
        rc = RC_INVALID_PARAMETER;
        break;
    }
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC ValueQueryNumberValidBits(VALUE *value, uint32_t *bits)
{
    if (!value || !bits)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *bits = value->validBits;
    return 0;
}

RC ValueQueryBoolean(VALUE *value, bool *flag)
{
    if (!value || !flag)
        return TRACE_RC(RC_INVALID_PARAMETER);
    switch (value->type) {
    case VALUE_BOOLEAN: *flag = value->number.flag; return 0;
    case VALUE_NUMBER_UNSIGNED:
    case VALUE_NUMBER_SIGNED: *flag = value->number.u != 0; return 0;
    // NaN differs from 0 and so counts as true.
    case VALUE_NUMBER_FLOAT: *flag = value->number.f != 0; return 0;
    case VALUE_STRING: {
        // Strings are read as floats, so "0.5" is true where an integer reading would give 0. If
        // the text cannot be fetched, number is still 0 and the flag becomes false.
        double number = 0;
        RC rc = readStringValue(value, &number, floatFromText);
        *flag = number != 0;
        return rc != 0 ? TRACE_RC(rc) : 0;
    }
    default: return noNumber(value);
    }
}

RC ValueQueryNumberUnsigned(VALUE *value, uint64_t *number)
{
    if (!value || !number)
        return TRACE_RC(RC_INVALID_PARAMETER);
    switch (value->type) {
    case VALUE_BOOLEAN: *number = value->number.flag ? 1 : 0; return 0;
    case VALUE_NUMBER_UNSIGNED:
    // A signed number is handed over with its bits unchanged, so -1 reads as 2^64 - 1.
    case VALUE_NUMBER_SIGNED: *number = value->number.u; return 0;
    case VALUE_NUMBER_FLOAT: *number = unsignedFromDouble(value->number.f); return 0;
    case VALUE_STRING:
        return readStringValue(value, number, [](const char *text, size_t *end) {
            // The base is fixed at 10, so "010" is 10, and "3.7" gives 3 with the rest traced.
            return unsignedFromText(text, 10, end);
        });
    default: return noNumber(value);
    }
}

RC ValueQueryNumberSigned(VALUE *value, int64_t *number)
{
    if (!value || !number)
        return TRACE_RC(RC_INVALID_PARAMETER);
    switch (value->type) {
    case VALUE_BOOLEAN: *number = value->number.flag ? 1 : 0; return 0;
    case VALUE_NUMBER_UNSIGNED:
    // The reverse reading of the same bits: an unsigned number from 2^63 up comes out negative.
    case VALUE_NUMBER_SIGNED: *number = value->number.s; return 0;
    case VALUE_NUMBER_FLOAT: *number = signedFromDouble(value->number.f); return 0;
    case VALUE_STRING:
        return readStringValue(value, number, [](const char *text, size_t *end) {
            return signedFromText(text, 10, end);
        });
    default: return noNumber(value);
    }
}

RC ValueQueryNumberFloat(VALUE *value, double *number)
{
    if (!value || !number)
        return TRACE_RC(RC_INVALID_PARAMETER);
    switch (value->type) {
    case VALUE_BOOLEAN: *number = value->number.flag ? 1 : 0; return 0;
    // A double holds 53 significant bits, so larger integers may be rounded: 2^53 + 1 becomes
    // 2^53.
    case VALUE_NUMBER_UNSIGNED: *number = double(value->number.u); return 0;
    case VALUE_NUMBER_SIGNED: *number = double(value->number.s); return 0;
    case VALUE_NUMBER_FLOAT: *number = value->number.f; return 0;
    case VALUE_STRING: return readStringValue(value, number, floatFromText);
    default: return noNumber(value);
    }
}

RC ValueQueryNumberString(VALUE *value, char *buffer, size_t size, NUMBER_DISPLAY_TYPE display)
{
    if (!value || !buffer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = ValueFormatPlainNumber(value->type, value->number.u, value->validBits, display, buffer,
                                   size);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

// Works from the raw slot, so a number can be formatted without a record. A type that is no number
// returns 0 and leaves the buffer untouched; check the type before reading the buffer.
RC ValueFormatPlainNumber(VALUE_TYPE type, uint64_t bits, uint32_t validBits,
                          NUMBER_DISPLAY_TYPE display, char *buffer, size_t size)
{
    RC rc = 0;
    if (type == VALUE_NUMBER_FLOAT) {
        double number = 0;
        // The bits are copied, not converted: they are already the pattern of a double.
        memcpy(&number, &bits, sizeof number);
        rc = formatFloat(number, display, buffer, size);
    } else if (isNumber(type)) {
        rc = formatInteger(bits, type == VALUE_NUMBER_SIGNED, validBits, display, buffer, size);
    }
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC ValueQueryStringRepresentation(VALUE *value, HSTRING out, NUMBER_DISPLAY_TYPE display)
{
    if (!value || !out)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::string text;
    RC rc = 0;
    switch (value->type) {
    case VALUE_BINARY:
        for (uint64_t i = 0; i < value->binary.cUsedEntries; i++) {
            static const char kDigits[] = "0123456789ABCDEF";
            // Two digits for each byte, high half first: 3A is written as "3A", without prefix or
            // separator.
            text += kDigits[value->binary.pEntries[i] >> 4];
            text += kDigits[value->binary.pEntries[i] & 15];
        }
        break;
    case VALUE_BOOLEAN:
        text = value->number.flag ? "true" : "false";
        break;
    case VALUE_NUMBER_UNSIGNED:
    case VALUE_NUMBER_SIGNED:
    case VALUE_NUMBER_FLOAT: {
        char number[kNumberTextSize];
        if ((rc = ValueQueryNumberString(value, number, sizeof number, display)) != 0)
            return TRACE_RC(rc);
        text = number;
        break;
    }
    case VALUE_STRING:
        // A string is copied directly and skips the native text below. Without a held string, out
        // stays as it was.
        rc = value->string ? StringCopy(out, value->string) : 0;
        return rc != 0 ? TRACE_RC(rc) : 0;
    default:
        TraceFatal(nullptr, kSource, __LINE__, "Value type '%d' not implemented",
                   int(value->type));
        return 0;
    }
    rc = StringSetCodepageStringWithLength(out, ENCODING_NATIVE, text.data(), text.size());
    return rc != 0 ? TRACE_RC(rc) : 0;
}

// The range counts bytes here. The array is written after staging has succeeded, so a value that
// cannot be staged does not touch it.
RC ValueUpdateByteArray(VALUE *value, BYTEARRAY *array, const BYTEARRAYRANGE *range,
                        ENDIAN_TYPE order)
{
    if (!value || !range)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BYTEBUFFER buffer = {};
    RC rc = stageBytes(value, range->Length, order, &buffer);
    if (rc == 0)
        rc = ByteArrayWriteBuffer(array, range, &buffer);
    ByteBufferFree(&buffer);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC ValueUpdateByteArrayBits(VALUE *value, BYTEARRAY *array, const BYTEARRAYRANGE *bits,
                            ENDIAN_TYPE order)
{
    if (!value || !bits)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (bits->Length == 0)
        return 0;
    RC rc;
    // Whole bytes take the byte path for each type: bit position 16 with length 8 becomes byte
    // position 2 with length 1. What is left is unaligned, where integers have writers of their
    // own and the rest is staged.
    if (bits->Pos % 8 == 0 && bits->Length % 8 == 0) {
        const BYTEARRAYRANGE bytes = {bits->Pos / 8, bits->Length / 8};
        rc = ValueUpdateByteArray(value, array, &bytes, order);
    } else if (value->type == VALUE_NUMBER_UNSIGNED) {
        rc = ByteArrayWriteUnsignedInt(array, bits, value->number.u, order);
    } else if (value->type == VALUE_NUMBER_SIGNED) {
        rc = ByteArrayWriteSignedInt(array, bits, value->number.s, order);
    } else {
        rc = writeStagedBits(value, array, bits, order);
    }
    return rc != 0 ? TRACE_RC(rc) : 0;
}

const char *ValueTypeString(VALUE_TYPE type)
{
    // Indexed by type, so the names must stay in the order of VALUE_TYPE, with VALUE_CMYK last.
    // The texts are static and not to be freed.
    static const char *const kNames[] = {"None",   "Binary", "Boolean", "Unsigned Integer",
                                         "Signed Integer", "Float", "String", "RGB", "CMYK"};
    return type <= VALUE_CMYK ? kNames[type] : "Unknown";
}

int ValueCompare(VALUE *a, VALUE *b)
{
    // Numbers compare by value even when their types differ. Other mixed pairs are ordered by
    // type, which gives values of different kinds a fixed order. Neither argument may be null.
    if (isNumber(a->type) && isNumber(b->type))
        return compareNumbers(a, b);
    if (a->type != b->type)
        return int(a->type) - int(b->type);
    switch (a->type) {
    case VALUE_BINARY:
        return compareBinary(a, b);
    case VALUE_STRING: {
        /* StringCompare answers as b against a */
        int32_t order = StringCompare(a->string, b->string);
        // The sign is turned round to match the other cases: a positive answer from StringCompare
        // becomes -1, meaning a comes first.
        return order > 0 ? -1 : order < 0 ? 1 : 0;
    }
    case VALUE_BOOLEAN:
        return int(a->number.flag) - int(b->number.flag);
    default:
        // Two values of the same type without a comparison, such as VALUE_NONE, are traced and
        // count as equal.
        TraceFatal(nullptr, kSource, __LINE__, "Unexpected type in compare: '%d'", int(a->type));
        return 0;
    }
}
