/*
** results: the text of a result and the write-back of an edited value into the bytes.
**
** Works on results only through their interface (and the held value of resultspriv.h); reads
** the element's kind, display, byte order, code page and length kind from the grammar model.
*/
#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "elementcustom.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementstring.h"
#include "log.h"
#include "results.h"
#include "resultspriv.h"
#include "scriptrunner.h"
#include "scripts.h"
#include "structure.h"
#include "trace.h"
#include "valuepriv.h"

// Turns the value behind a result into UTF-8 text and writes an edited value back over the bytes
// it came from. For text, a structure is first resolved to the child that carries its value; a
// matching fixed-value name is then looked up, and the value's type and the element's kind choose
// the format. For write-back, the new value is converted and range-checked against the value held
// now, written into the byte array, and only then stored in the result. Nothing here keeps state
// between calls; results, elements and the array carry it.
static const char kSource[] = "c/results";

// Leaves the enclosing function at once on failure, so whatever that function has acquired by then
// must have a destructor. Functions that hold an engine object by plain pointer carry an rc
// through to their cleanup instead.
#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)

// For arguments at the public entry points: the test runs before any out parameter is written, so
// a refused call leaves the caller's variables alone.
#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                 \
    } while (0)

namespace {

const size_t kNumberTextSize = 256;
// Binary values can be as large as the file, so the text holds a short preview of the leading
// bytes.
const uint64_t kBinaryBytesShown = 12;

RESULT_TYPE typeOf(RESULT *result)
{
    RESULT_TYPE type = 0;
    ResultQueryType(result, &type);
    return type;
}

/* ---- Value results ---------------------------------------------------------------------- */

RC valueResultOfStructure(RESULT *start, RESULT **found)
{
    *found = nullptr;
    // Both names start as null, so a start without a structure, or a structure that names no
    // value, ends as "nothing found" with success rather than as an error.
    HSTRUCTURE structure = nullptr;
    ResultQueryStructure(start, &structure, nullptr);
    HSTRING valueName = nullptr;
    if (structure)
        CHECK(StructureQueryValue(structure, &valueName));
    if (!valueName)
        return RC_SUCCESS;
    int32_t count = 0;
    CHECK(ResultQueryChildCount(start, &count));
    // The first child with the wanted name decides. If it is itself a structure, the search goes
    // down into it using that structure's own value name, and later siblings are not tried even
    // when the nested search finds nothing.
    for (int32_t c = 0; c < count; ++c) {
        RESULT *child = nullptr;
        HSTRING name = nullptr;
        CHECK(ResultQueryChildByIndex(start, c, &child));
        CHECK(ResultQueryName(child, &name));
        if (!name || StringCompare(name, valueName) != 0)
            continue;
        if (typeOf(child) == RESULT_STRUCTURE_START_TYPE)
            CHECK(valueResultOfStructure(child, found));
        else
            *found = child;
        return RC_SUCCESS;
    }
    return RC_SUCCESS;
}

/* ---- Texts ------------------------------------------------------------------------------ */

bool isInteger(VALUE_TYPE type) { return type == VALUE_NUMBER_UNSIGNED || type == VALUE_NUMBER_SIGNED; }

} // namespace

RC ResultsAppendUtf8(std::string *out, HSTRING string)
{
    if (!string)
        return RC_SUCCESS;
    const char *text = nullptr;
    CHECK(StringQueryUTF8String(string, &text));
    if (text)
        out->append(text);
    return RC_SUCCESS;
}

namespace {

/* A plain number a result keeps inline. */
struct PlainNumber {
    VALUE_TYPE type = VALUE_NONE;
    // The raw 64-bit slot: a signed integer is read from it by a cast to int64_t, and a boolean is
    // true when it is not zero.
    uint64_t bits = 0;
    // Only the general formatter takes this; the direct integer path ignores it, which is why
    // appendNumber can leave it at 0.
    uint32_t validBits = 0;
};

/* An integer has no exponent form: it shows in decimal. */
NUMBER_DISPLAY_TYPE shownDisplay(VALUE_TYPE type, NUMBER_DISPLAY_TYPE display)
{
    if (display == NUMBER_DISPLAY_EXPONENT && isInteger(type))
        return NUMBER_DISPLAY_DECIMAL;
    return display;
}

/* An integer in decimal or hexadecimal display, the displays of most numbers, written straight
** into out; false for other numbers and displays. */
bool appendInteger(std::string *out, const PlainNumber &number, NUMBER_DISPLAY_TYPE display)
{
    // False means nothing was appended, so the caller can fall through to the general formatter
    // without undoing anything.
    if (!isInteger(number.type) || (display != NUMBER_DISPLAY_DECIMAL && display != NUMBER_DISPLAY_HEX))
        return false;
    // Room for the longest forms: 20 characters for 18446744073709551615 or -9223372036854775808,
    // and 18 for "0x" with 16 hexadecimal digits. The results of to_chars therefore need no error
    // check; a longer format would.
    char text[24];
    char *end = nullptr;
    if (display == NUMBER_DISPLAY_HEX) {
        text[0] = '0';
        text[1] = 'x';
        // Hexadecimal prints the slot as unsigned even for a signed type, so no minus sign
        // appears: with all 64 bits set it gives 0xFFFFFFFFFFFFFFFF.
        end = std::to_chars(text + 2, text + sizeof text, number.bits, 16).ptr;
        // to_chars writes lower-case digits; only the part after the prefix is raised, so 255
        // becomes "0xFF" with a small x.
        std::transform(text + 2, end, text + 2, [](char c) { return c >= 'a' ? char(c - 'a' + 'A') : c; });
    } else if (number.type == VALUE_NUMBER_SIGNED) {
        end = std::to_chars(text, text + sizeof text, int64_t(number.bits)).ptr;
    } else {
        end = std::to_chars(text, text + sizeof text, number.bits).ptr;
    }
    out->append(text, end);
    return true;
}

/* Appends the number in display. */
RC appendNumber(std::string *out, VALUE *value, NUMBER_DISPLAY_TYPE display)
{
    VALUE_TYPE type = VALUE_NONE;
    ValueQueryType(value, &type);
    PlainNumber integer;
    integer.type = type;
    // The short path for integers. If the unsigned query fails or the display is another one,
    // nothing has been appended yet and the general formatter below does the work.
    if (isInteger(type) && ValueQueryNumberUnsigned(value, &integer.bits) == RC_SUCCESS &&
        appendInteger(out, integer, shownDisplay(type, display)))
        return RC_SUCCESS;
    char text[kNumberTextSize];
    // Keeps the append below defined should the formatter succeed without writing to the buffer.
    text[0] = '\0';
    CHECK(ValueQueryNumberString(value, text, sizeof text, shownDisplay(type, display)));
    out->append(text);
    return RC_SUCCESS;
}

RC appendPlainNumber(std::string *out, const PlainNumber &number, NUMBER_DISPLAY_TYPE display)
{
    // Same two steps as appendNumber, but from the inline slot, so no VALUE has to be made for it.
    if (appendInteger(out, number, shownDisplay(number.type, display)))
        return RC_SUCCESS;
    char text[kNumberTextSize];
    text[0] = '\0';
    CHECK(ValueFormatPlainNumber(number.type, number.bits, number.validBits,
                                 shownDisplay(number.type, display), text, sizeof text));
    out->append(text);
    return RC_SUCCESS;
}

RC appendString(std::string *out, VALUE *value, bool quote)
{
    HSTRING text = nullptr;
    ValueQueryString(value, &text);
    // A value with a null string still gets its pair of quotes, which tells an empty text from no
    // value at all. If the conversion fails, the opening quote stays in out without its partner.
    if (quote)
        out->push_back('"');
    CHECK(ResultsAppendUtf8(out, text));
    if (quote)
        out->push_back('"');
    return RC_SUCCESS;
}

void appendBinary(std::string *out, VALUE *value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const uint8_t *bytes = nullptr;
    uint64_t count = 0;
    ValueQueryData(value, &bytes, &count);
    for (uint64_t i = 0; i < count && i < kBinaryBytesShown; ++i) {
        // High half first, then the low half and a blank: the byte 0x4F gives "4F ". The blank
        // follows the last byte as well. The array has no terminator, hence the explicit length in
        // the append.
        const char pair[] = {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15], ' '};
        out->append(pair, sizeof pair);
    }
    if (count >= kBinaryBytesShown)
        out->append("...");
}

/* The decimal representation (booleans as "true" or "false"). */
RC appendRepresentation(std::string *out, VALUE *value)
{
    HSTRING text = nullptr;
    CHECK(StringCreate(&text, nullptr));
    // From here on the temporary string has to be destroyed on both outcomes, so failures are kept
    // in rc and reported after the destroy.
    RC rc = ValueQueryStringRepresentation(value, text, NUMBER_DISPLAY_DECIMAL);
    if (rc == RC_SUCCESS)
        rc = ResultsAppendUtf8(out, text);
    if (StringDestroy(text) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(text, "StringDestroy");
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* The display of a number by the element's kind; not set for kinds that show the decimal
** representation (booleans as "true" or "false"). */
RC kindDisplay(const ResultTextElement &facts, NUMBER_DISPLAY_TYPE *display)
{
    *display = NUMBER_DISPLAY_NOT_SET;
    // An element's own display setting wins; without one, numbers show in decimal and offsets in
    // hexadecimal.
    switch (facts.kind) {
    case ELEMENT_NUMBER:
        *display = facts.display ? facts.display : NUMBER_DISPLAY_TYPE(NUMBER_DISPLAY_DECIMAL);
        return RC_SUCCESS;
    case ELEMENT_OFFSET:
        *display = facts.display ? facts.display : NUMBER_DISPLAY_TYPE(NUMBER_DISPLAY_HEX);
        return RC_SUCCESS;
    case ELEMENT_CUSTOM:
    case ELEMENT_SCRIPT:
    case ELEMENT_BINARY: /* binary and string kinds hold a number when a value expression computes it */
    case ELEMENT_STRING:
        return RC_SUCCESS;
    default:
        // Facts read for a null element keep the kind ELEMENT_NONE and end here. String and binary
        // values of such a result still get their text, since they are formatted without asking
        // for the kind.
        if (!facts.element)
            return TRACE_RC(RC_INVALID_PARAMETER);
        TraceFatal(nullptr, kSource, __LINE__, "Invalid element type '%d'", facts.kind);
        return RC_INVALID_PARAMETER;
    }
}

/* Numbers and other values by the element's kind. */
RC appendByKind(std::string *out, const ResultTextElement &facts, VALUE *value)
{
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NOT_SET;
    CHECK(kindDisplay(facts, &display));
    CHECK(display ? appendNumber(out, value, display) : appendRepresentation(out, value));
    return RC_SUCCESS;
}

RC appendPlainByKind(std::string *out, const ResultTextElement &facts, const PlainNumber &number)
{
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NOT_SET;
    CHECK(kindDisplay(facts, &display));
    // Without a display, the slot has to give the same text that appendByKind takes from the
    // value's decimal representation: "true" or "false" for a boolean, decimal for the rest. With
    // a display set, a boolean goes through the number formatter.
    if (!display && number.type == VALUE_BOOLEAN)
        out->append(number.bits ? "true" : "false");
    else
        CHECK(appendPlainNumber(out, number,
                                display ? display : NUMBER_DISPLAY_TYPE(NUMBER_DISPLAY_DECIMAL)));
    return RC_SUCCESS;
}

/* A value reference released with its scope. */
struct ValueReference {
    VALUE *value = nullptr;
    ~ValueReference()
    {
        // A destructor has no return code to give, so a failed release can only be traced.
        if (value && ValueDestroy(value) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(value, "ValueDestroy");
    }
};

/* The name of the first fixed value that matches: handed out in fixedName, else appended
** with ": ". */
template <typename Matches>
RC appendFixedName(std::string *out, const ResultTextElement &facts, Matches matches,
                   HSTRING *fixedName)
{
    HSTRING name = nullptr;
    // Several fixed values may match; the first in the element's order gives the name and ends the
    // search.
    for (VALUE *fixed : facts.fixedValues)
        if (matches(fixed)) {
            ValueQueryName(fixed, &name);
            break;
        }
    // With fixedName given, it is set on every call, to null when nothing matches, and out gets no
    // name. For a value 3 whose fixed value is named "RED", out becomes "3" with RED handed out,
    // or "RED: 3" when fixedName is null.
    if (fixedName)
        *fixedName = name;
    else if (name) {
        CHECK(ResultsAppendUtf8(out, name));
        out->append(": ");
    }
    return RC_SUCCESS;
}

/* Appends UTF-8 text to an engine string. */
RC appendToString(HSTRING out, const std::string &text)
{
    if (text.empty())
        return RC_SUCCESS;
    // An empty target can take the text directly, which saves the temporary string that an append
    // needs.
    if (StringIsEmpty(out)) {
        CHECK(StringSetUtf8StringWithLength(out, text.data(), text.size()));
        return RC_SUCCESS;
    }
    HSTRING tail = nullptr;
    CHECK(StringCreateFromUtf8String(&tail, nullptr, text.c_str()));
    RC rc = StringAppendString(out, tail);
    if (StringDestroy(tail) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(tail, "StringDestroy");
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* ---- Write-back ------------------------------------------------------------------------- */

RC arrayOf(RESULT *result, BYTEARRAY **array)
{
    *array = nullptr;
    RESULTS *owner = nullptr;
    ResultQueryResults(result, &owner);
    // A result without an owner and an owner without a byte array both leave *array null and get
    // the same message.
    if (owner)
        CHECK(ResultsQueryByteArray(owner, array));
    if (!*array) {
        TraceFatal(nullptr, kSource, __LINE__, "Can't update byte array - not set in results");
        return RC_INVALID_CONTEXT;
    }
    return RC_SUCCESS;
}

/* The result's bits: {start, total length}. */
BYTEARRAYRANGE bitsOf(RESULT *result)
{
    uint64_t start = 0;
    int64_t length = 0;
    ResultQueryStartBits(result, &start);
    ResultQueryLengthBits(result, &length);
    // A negative length counts as no bits; cast as it stands, -1 would turn into a range of 2^64 -
    // 1 bits.
    return {start, uint64_t(length > 0 ? length : 0)};
}

RC writeCustom(RESULT *result, STRUCTURE_ELEMENT *element, VALUE *value, BYTEARRAY *array)
{
    SCRIPT *script = nullptr;
    CHECK(StructureElementCustomQueryScript(element, &script));
    // A custom element's bytes can be produced only by its script, so there is nothing to fall
    // back on without one.
    if (!script)
        return TRACE_RC(RC_INVALID_CONTEXT);
    LOGSRC *source = nullptr;
    // The runner is created with this log source, so the source is made first, attached to the
    // array's log when there is one, and destroyed after the runner. Errors in between are carried
    // in rc so that the source is released on each path.
    CHECK(LogSrcCreate(&source));
    LOG *log = nullptr;
    RC rc = ByteArrayQueryLog(array, &log);
    if (rc == RC_SUCCESS && log)
        rc = LogAttachSrc(log, source);
    SCRIPT_RUNNER *runner = nullptr;
    if (rc == RC_SUCCESS)
        rc = ScriptRunnerCreate(&runner, script, source, nullptr);
    if (rc == RC_SUCCESS) {
        // The script does the writing: it gets the result, the new value and the array, and no
        // range check from this code comes before it.
        rc = ScriptRunnerProcessDataTypeBack(runner, result, value, array);
        if (ScriptRunnerDestroy(runner) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(runner, "ScriptRunnerDestroy");
    }
    LogSrcDestroy(source);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* An integer written into an integer field must read back as itself: within the field's bits
** and its signedness (that of the value it holds). */
RC checkFits(VALUE *current, VALUE *value, uint64_t bits)
{
    VALUE_TYPE field = VALUE_NONE, given = VALUE_NONE;
    ValueQueryType(current, &field);
    ValueQueryType(value, &given);
    // Pairs that are not both integers have no integer range to test here and pass. A field of 0
    // bits passes too, which keeps the shift by width - 1 below from going negative.
    if (!isInteger(field) || !isInteger(given) || bits == 0)
        return RC_SUCCESS;
    const unsigned width = unsigned(bits < 64 ? bits : 64);
    const bool signedField = field == VALUE_NUMBER_SIGNED;
    // 128 bits are needed because the upper limit of a 64-bit unsigned field is computed from
    // 2^64. For 8 bits the limits are -128 to 127 when signed and 0 to 255 when unsigned.
    const __int128 one = 1;
    const __int128 low = signedField ? -(one << (width - 1)) : 0;
    const __int128 high = (signedField ? one << (width - 1) : one << width) - 1;
    __int128 number = 0;
    // The value is read by its own signedness, not the field's, so -1 stays -1 and is refused by
    // an unsigned field instead of appearing as a huge positive number.
    if (given == VALUE_NUMBER_SIGNED) {
        int64_t s = 0;
        CHECK(ValueQueryNumberSigned(value, &s));
        number = s;
    } else {
        uint64_t u = 0;
        CHECK(ValueQueryNumberUnsigned(value, &u));
        number = u;
    }
    if (number < low || number > high)
        return TRACE_RC(RC_OUT_OF_RANGE);
    return RC_SUCCESS;
}

/* A float as an integer when it is integral (checkFits judges the range), else 2. */
RC floatAsInteger(VALUE *value, VALUE *integer)
{
    double number = 0;
    CHECK(ValueQueryNumberFloat(value, &number));
    // Refuses infinities, NaN and fractions: 3.0 passes, 3.5 does not. The limits also keep the
    // casts below defined; 2^64 itself is excluded because it is one more than a uint64_t can
    // hold.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -0x1p63 || number >= 0x1p64)
        return TRACE_RC(RC_OUT_OF_RANGE);
    // Negative numbers need the signed form and all others the unsigned one, so that values from
    // 2^63 up to the limit are not lost.
    if (number < 0)
        CHECK(ValueSetNumberSigned(integer, int64_t(number)));
    else
        CHECK(ValueSetNumberUnsigned(integer, uint64_t(number)));
    return RC_SUCCESS;
}

/* An integer as a float when a float of the field's bits holds it exactly, else 2. */
RC integerAsFloat(VALUE *value, uint64_t bits, VALUE *real)
{
    VALUE_TYPE type = VALUE_NONE;
    ValueQueryType(value, &type);
    double number = 0;
    bool exact = false;
    if (type == VALUE_NUMBER_SIGNED) {
        int64_t s = 0;
        CHECK(ValueQueryNumberSigned(value, &s));
        number = double(s);
        // The comparison with 2^63 has to come first: the largest int64_t rounds up to exactly
        // 2^63 as a double, and casting that back would be undefined. The round trip then finds
        // lost digits, as with 9007199254740993, which becomes 9007199254740992.
        exact = number < 0x1p63 && int64_t(number) == s;
    } else {
        uint64_t u = 0;
        CHECK(ValueQueryNumberUnsigned(value, &u));
        number = double(u);
        exact = number < 0x1p64 && uint64_t(number) == u;
    }
    // A 32-bit field needs a second test, since a float has fewer digits than a double: 16777217
    // is exact as a double but becomes 16777216 as a float, so it is refused.
    if (!exact || (bits == 32 && double(float(number)) != number))
        return TRACE_RC(RC_OUT_OF_RANGE);
    CHECK(ValueSetNumberFloat(real, number));
    return RC_SUCCESS;
}

/* The value to write over a field holding current: a number in the field's kind of number
** (integer or float), anything else as it is. Hands out a new reference in *written. */
RC valueForField(RESULT *result, VALUE *current, VALUE *value, VALUE **written)
{
    VALUE_TYPE field = VALUE_NONE, given = VALUE_NONE;
    ValueQueryType(current, &field);
    ValueQueryType(value, &given);
    const bool convert = (isInteger(field) && given == VALUE_NUMBER_FLOAT) ||
                         (field == VALUE_NUMBER_FLOAT && isInteger(given));
    // The caller gets something to destroy in both cases, either another reference to value or a
    // new converted one. On failure *written is not set and there is nothing to release.
    if (!convert) {
        CHECK(ValueCreateReference(written, value));
        return RC_SUCCESS;
    }
    VALUE *converted = nullptr;
    CHECK(ValueCreate(&converted));
    RC rc = isInteger(field) ? floatAsInteger(value, converted)
                             : integerAsFloat(value, bitsOf(result).Length, converted);
    if (rc != RC_SUCCESS) {
        ValueDestroy(converted);
        return TRACE_RC(rc);
    }
    *written = converted;
    return RC_SUCCESS;
}

RC writeNumber(RESULT *result, STRUCTURE_ELEMENT *element, VALUE *current, VALUE *value,
               BYTEARRAY *array)
{
    const BYTEARRAYRANGE bits = bitsOf(result);
    // Tested before the array is touched, so a number that is too large leaves the bytes as they
    // were instead of being cut to the field's width.
    CHECK(checkFits(current, value, bits.Length));
    STRUCTURE_ELEMENT_TYPE kind = ELEMENT_NONE;
    ENDIAN_TYPE order = ENDIAN_TYPE_UNDEFINED;
    CHECK(StructureElementQueryType(element, &kind));
    if (kind == ELEMENT_OFFSET)
        CHECK(StructureElementOffsetQueryEndianess(element, &order));
    else
        CHECK(StructureElementNumberQueryEndianess(element, &order));
    CHECK(ValueUpdateByteArrayBits(value, array, &bits, order));
    return RC_SUCCESS;
}

/* Binary data goes over the field, a value shorter than the field over its own bits only; a
** longer one is refused. */
RC writeBinary(RESULT *result, VALUE *value, BYTEARRAY *array)
{
    BYTEARRAYRANGE bits = bitsOf(result);
    const uint8_t *bytes = nullptr;
    uint64_t count = 0;
    if (ValueQueryData(value, &bytes, &count) == RC_SUCCESS) {
        // Rounds up to whole bytes, so a field of 12 bits takes up to 2 bytes.
        if (count > (bits.Length + 7) / 8)
            return TRACE_RC(RC_OUT_OF_RANGE);
        // The shorter of field and value is written: 2 bytes over 12 bits write 12 bits, 1 byte
        // writes 8 bits and leaves the other 4 unchanged.
        bits.Length = std::min(bits.Length, count * 8);
    }
    CHECK(ValueUpdateByteArrayBits(value, array, &bits, ENDIAN_TYPE_BIG));
    return RC_SUCCESS;
}

/* Lays the encoded text into the zeroed field by the length kind; a text that does not fit
** (fixed: the field; Pascal: the field after its prefix, and the prefix's count; the others:
** the field before a terminating zero unit) is refused. */
RC fillField(std::vector<uint8_t> &field, STRING_LENGTH_TYPE kind, uint64_t width,
             std::string_view text)
{
    const uint64_t size = field.size();
    uint64_t at = 0;
    if (kind == STRING_LENGTH_FIXED) {
        if (text.size() > size)
            return TRACE_RC(RC_OUT_OF_RANGE);
    } else if (kind == STRING_LENGTH_PASCAL) {
        // The prefix counts code units, not bytes: with a width of 2, a text of 6 bytes is stored
        // with the count 3.
        const uint64_t units = text.size() / width;
        // A prefix of one byte counts to 255 at most. Widths from 8 up are let through first
        // because shifting a 64-bit number by 64 or more is undefined.
        const bool countFits = width >= 8 || units < (uint64_t(1) << (8 * width));
        // The size is compared with the width before the subtraction, which would otherwise wrap
        // around for a field smaller than its prefix and let any text through.
        if (size < width || text.size() > size - width || !countFits)
            return TRACE_RC(RC_OUT_OF_RANGE);
        // The count goes in with its lowest byte first. "abc" with width 1 in a field of 5 bytes
        // gives 03 61 62 63 00.
        for (uint64_t b = 0; b < width && b < 8; ++b)
            field[b] = uint8_t(units >> (8 * b));
        at = width;
    } else if (size < width || text.size() > size - width) {
        return TRACE_RC(RC_OUT_OF_RANGE);
    }
    // Bytes behind the text keep the zeros the field came with; these are both the padding and the
    // terminating unit, so a field that is not zeroed beforehand would end in leftovers.
    std::copy(text.begin(), text.end(), field.begin() + long(at));
    return RC_SUCCESS;
}

/* Replaces the field's bytes by the buffer within one edit bracket. */
RC replaceField(BYTEARRAY *array, const BYTEARRAYRANGE &range, const std::vector<uint8_t> &field)
{
    // If the bracket cannot be opened, nothing has changed and it must not be closed. Once open,
    // it is closed whatever the delete and insert return, and the earliest failure is the one
    // reported.
    CHECK(ByteArrayStartEditing(array, BYTEARRAY_CHANGE_UPDATE_RESULT, &range));
    RC rc = ByteArrayDeleteRange(array, &range);
    // The insert puts as many bytes back as the delete took only if field is as long as range;
    // writeString sizes it so, and what follows the field keeps its position.
    if (rc == RC_SUCCESS)
        rc = ByteArrayInsertBytes(array, range.Pos, field.data(), field.size());
    RC ended = ByteArrayEndEditing(array);
    if (rc == RC_SUCCESS)
        rc = ended;
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC writeString(RESULT *result, STRUCTURE_ELEMENT *element, VALUE *value, BYTEARRAY *array)
{
    HSTRING text = nullptr;
    if (ValueQueryString(value, &text) != RC_SUCCESS)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const char *encoding = nullptr;
    STRING_LENGTH_TYPE kind = STRING_LENGTH_NOT_SET;
    int32_t width = 1; /* of a length prefix and a terminator, as the reader takes it */
    CHECK(StructureElementStringQueryEncoding(element, &encoding));
    CHECK(StructureElementStringQueryType(element, &kind));
    // Prefix and terminator are as wide as the smallest character of the encoding; a fixed-length
    // text has neither, so its width stays unused.
    if (kind != STRING_LENGTH_FIXED)
        CHECK(StringFactoryQueryMinBytesPerChar(nullptr, encoding, &width));
    // An empty or null text is not converted: it clears the field to zeros, which also sets a
    // Pascal prefix to 0.
    const char *bytes = "";
    uint64_t count = 0;
    if (text && !StringIsEmpty(text))
        CHECK(StringQueryCodepageString(text, encoding, &bytes, &count));
    uint64_t start = 0;
    int64_t size = 0;
    // Unlike the number and binary writers, this one works in whole bytes, with the start and
    // length the result has now. The text is fitted to that length and the field never grows or
    // shrinks.
    ResultQueryStart(result, &start);
    ResultQueryLength(result, &size);
    if (size <= 0)
        return TRACE_RC(RC_OUT_OF_RANGE);
    std::vector<uint8_t> field(size_t(size), 0);
    CHECK(fillField(field, kind, uint64_t(width > 0 ? width : 1), std::string_view(bytes, count)));
    CHECK(replaceField(array, {start, uint64_t(size)}, field));
    return RC_SUCCESS;
}

/* Writes value by the type of the value the element holds now. */
RC writeElement(RESULT *result, STRUCTURE_ELEMENT *element, VALUE *current, VALUE *value,
                BYTEARRAY *array)
{
    VALUE_TYPE type = VALUE_NONE;
    ValueQueryType(current, &type);
    // The value held now decides, not the new one, because it tells how the bytes are laid out. A
    // text given for a number field therefore reaches the number writer.
    switch (type) {
    case VALUE_BINARY:
        CHECK(writeBinary(result, value, array));
        return RC_SUCCESS;
    case VALUE_NUMBER_UNSIGNED:
    case VALUE_NUMBER_SIGNED:
    case VALUE_NUMBER_FLOAT:
        CHECK(writeNumber(result, element, current, value, array));
        return RC_SUCCESS;
    case VALUE_STRING:
        CHECK(writeString(result, element, value, array));
        return RC_SUCCESS;
    case VALUE_BOOLEAN:
    case VALUE_RGB:
    case VALUE_CMYK:
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    default:
        return RC_SUCCESS;
    }
}

/* Writes value, in the field's kind of number, over the field and keeps what was written. */
RC writeOverField(RESULT *result, STRUCTURE_ELEMENT *element, VALUE *current, VALUE *value,
                  BYTEARRAY *array)
{
    VALUE *written = nullptr;
    CHECK(valueForField(result, current, value, &written));
    RC rc = writeElement(result, element, current, written, array);
    // The array comes first, so a refused or failed write leaves the result with its old value.
    // What is kept is the converted value: 3.0 written to an integer field is stored as the
    // integer 3.
    if (rc == RC_SUCCESS)
        rc = ResultSetValue(result, written);
    // Releases only the reference taken in valueForField, after both outcomes; the rc is examined
    // afterwards for that reason.
    ValueDestroy(written);
    CHECK(rc);
    return RC_SUCCESS;
}

} // namespace

RC ResultTextElementRead(STRUCTURE_ELEMENT *element, ResultTextElement *facts)
{
    REQUIRE(facts);
    *facts = ResultTextElement{};
    // A null element is accepted and leaves the defaults in place, so results without an element
    // can share the same text path.
    facts->element = element;
    if (!element)
        return RC_SUCCESS;
    CHECK(StructureElementQueryType(element, &facts->kind));
    if (facts->kind == ELEMENT_NUMBER)
        CHECK(StructureElementNumberQueryDisplay(element, &facts->display));
    else if (facts->kind == ELEMENT_OFFSET)
        CHECK(StructureElementOffsetQueryDisplay(element, &facts->display));
    int32_t count = 0;
    CHECK(StructureElementQueryFixedValueCount(element, &count));
    for (int32_t i = 0; i < count; ++i) {
        VALUE *fixed = nullptr;
        HSTRING name = nullptr;
        CHECK(StructureElementQueryFixedValue(element, i, &fixed));
        // Fixed values without a name are dropped here, since a match with one would add nothing
        // to the text. The kept pointers are borrowed, so facts must not outlive the element or a
        // change to its fixed values.
        ValueQueryName(fixed, &name);
        try {
            if (name)
                facts->fixedValues.push_back(fixed);
        } catch (const std::bad_alloc &) {
            // Callers work with return codes, so the exception from the vector is turned into one
            // here.
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
    }
    return RC_SUCCESS;
}

RC ResultAppendElementText(RESULT *result, const ResultTextElement &facts, bool quote,
                           std::string *out, HSTRING *fixedName)
{
    PlainNumber number;
    // Numbers kept inline are matched and formatted from their slot, which spares a VALUE for each
    // result when many are written.
    if (ResultQueryInlineNumber(result, &number.type, &number.bits, &number.validBits)) {
        auto matches = [&number](VALUE *fixed) {
            return ValueComparePlainNumber(fixed, number.type, number.bits) == 0;
        };
        CHECK(appendFixedName(out, facts, matches, fixedName));
        CHECK(appendPlainByKind(out, facts, number));
        return RC_SUCCESS;
    }
    ValueReference held;
    CHECK(ResultQueryValueReference(result, &held.value));
    VALUE *value = held.value;
    // A result without a value has no text, which is no failure. *fixedName is not touched on this
    // path, so a direct caller has to set it to null beforehand.
    if (!value)
        return RC_SUCCESS;
    auto matches = [value](VALUE *fixed) { return ValueCompare(fixed, value) == 0; };
    CHECK(appendFixedName(out, facts, matches, fixedName));
    VALUE_TYPE type = VALUE_NONE;
    ValueQueryType(value, &type);
    // Strings and binary data are formatted by the value's type alone; the element's kind matters
    // only for the remaining types.
    if (type == VALUE_STRING)
        CHECK(appendString(out, value, quote));
    else if (type == VALUE_BINARY)
        appendBinary(out, value);
    else
        CHECK(appendByKind(out, facts, value));
    return RC_SUCCESS;
}

RC ResultQueryValueResult(RESULT *result, RESULT **valueResult)
{
    REQUIRE(result && valueResult);
    if (typeOf(result) != RESULT_STRUCTURE_START_TYPE) {
        *valueResult = result;
        return RC_SUCCESS;
    }
    // A structure without a value child hands out null with success, so callers have to test
    // *valueResult before using it.
    CHECK(valueResultOfStructure(result, valueResult));
    return RC_SUCCESS;
}

RC ResultQueryValue(RESULT *result, VALUE **value)
{
    REQUIRE(result && value);
    RESULT *holder = nullptr;
    CHECK(ResultQueryValueResult(result, &holder));
    *value = nullptr;
    if (holder)
        CHECK(ResultQueryHeldValue(holder, value));
    return RC_SUCCESS;
}

RC ResultQueryEditable(RESULT *result, bool *editable)
{
    REQUIRE(result && editable);
    *editable = false;
    // Structures and masks are reported as not editable without an error; for an element the
    // grammar's setting is handed out.
    if (typeOf(result) != RESULT_STRUCTURE_ELEMENT_TYPE)
        return RC_SUCCESS;
    STRUCTURE_ELEMENT *element = nullptr;
    CHECK(ResultQueryStructureElement(result, &element, nullptr, nullptr));
    CHECK(StructureElementQueryEditable(element, editable));
    return RC_SUCCESS;
}

RC ResultAppendMaskText(RESULT *result, std::string *text, VALUE **value)
{
    // value is required here, since it is read right after the call; a null value leaves the text
    // unchanged.
    CHECK(ResultQueryHeldValue(result, value));
    if (*value)
        CHECK(appendNumber(text, *value, NUMBER_DISPLAY_HEX));
    return RC_SUCCESS;
}

RC ResultAppendText(RESULT *result, bool quote, std::string *text, HSTRING *fixedName)
{
    REQUIRE(result && text);
    // Cleared before the early returns below, so a mask, a structure without a value or an element
    // without one reports no name rather than the caller's old pointer.
    if (fixedName)
        *fixedName = nullptr;
    RESULT *shown = nullptr;
    CHECK(ResultQueryValueResult(result, &shown));
    if (!shown)
        return RC_SUCCESS;
    const RESULT_TYPE type = typeOf(shown);
    if (type == RESULT_MASK_TYPE) {
        VALUE *value = nullptr;
        CHECK(ResultAppendMaskText(shown, text, &value));
        return RC_SUCCESS;
    }
    if (type != RESULT_STRUCTURE_ELEMENT_TYPE)
        return RC_SUCCESS;
    STRUCTURE_ELEMENT *element = nullptr;
    ResultTextElement facts;
    CHECK(ResultQueryStructureElement(shown, &element, nullptr, nullptr));
    // Read anew on every call, which suits single results; for many results of one element, read
    // the facts once and call ResultAppendElementText.
    CHECK(ResultTextElementRead(element, &facts));
    CHECK(ResultAppendElementText(shown, facts, quote, text, fixedName));
    return RC_SUCCESS;
}

RC ResultQueryStringRepresentation(RESULT *result, HSTRING out, bool quote, HSTRING *fixedName)
{
    REQUIRE(result && out);
    std::string text;
    RC rc = ResultAppendText(result, quote, &text, fixedName);
    // The text is added to whatever out already holds, so a caller that wants only this result's
    // text must pass an empty string.
    RC appended = appendToString(out, text); /* what was found before a failure stays */
    if (rc == RC_SUCCESS)
        rc = appended;
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultUpdateFile(RESULT *result, VALUE *value)
{
    REQUIRE(result && value);
    BYTEARRAY *array = nullptr;
    // Comes before the comparison of values, so a result without a byte array fails even when the
    // new value equals the old.
    CHECK(arrayOf(result, &array));
    STRUCTURE_ELEMENT *element = nullptr;
    VALUE *current = nullptr;
    CHECK(ResultQueryStructureElement(result, &element, &current, nullptr));
    // An equal value ends here, so the array sees no edit and the custom script does not run.
    if (current && ValueCompare(value, current) == 0)
        return RC_SUCCESS;
    STRUCTURE_ELEMENT_TYPE kind = ELEMENT_NONE;
    CHECK(StructureElementQueryType(element, &kind));
    if (kind != ELEMENT_CUSTOM) {
        // The writers take type and signedness from the value held now, so a field without one
        // cannot be written. A custom element may lack it, because its script gets only the new
        // value.
        if (!current)
            return TRACE_RC(RC_INVALID_PARAMETER);
        CHECK(writeOverField(result, element, current, value, array));
        return RC_SUCCESS;
    }
    CHECK(writeCustom(result, element, value, array));
    // Reached only after the script succeeded, so a failed script leaves the old value in the
    // result. The value is stored as given, without the number conversion other kinds go through.
    CHECK(ResultSetValue(result, value));
    return RC_SUCCESS;
}
