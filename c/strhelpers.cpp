/*
** strutil: string utilities over engine strings and plain text: substituted copies, splitting,
** character replacement, XML names, hexadecimal, prefix and suffix tests, booleans, versions,
** UTF-8 byte tests and binary digits.
*/
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "memory.h"
#include "strutilint.h"

// Collects string helpers of two kinds: operations on engine strings, which check for null
// handles, and plain functions over C text, bytes and integers that keep no state. The engine
// string operations that read or change internal forms hold the string's lock while they do so and
// trace their failures. The yes-or-no tests borrow the text through nativeText and answer false
// when it cannot be read. Version comparison and UTF-8 checks are built from the small component
// and byte helpers here.
static const char kSource[] = "c/strutil";

namespace {

/* The string's text in ENCODING_NATIVE (borrowed); false after a traced failure. */
bool nativeText(HSTRING string, std::string_view *text)
{
    const char *bytes = nullptr;
    uint64_t count = 0;
    RC rc = StringQueryCodepageString(string, ENCODING_NATIVE, &bytes, &count);
    if (rc) {
        TRACE_RC(rc);
        return false;
    }
    *text = std::string_view(bytes, size_t(count));
    return true;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/* Reads one version component as atoi does (blanks, a sign, digits), clamped to 32 bits. */
int64_t versionComponent(const char *text)
{
    // Reading stops at the first character that is not a digit, so "12b" gives 12 and a component
    // without digits gives 0.
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        text++;
    int64_t number = 0;
    // Digits past the limit are skipped, not added. The test comes before the multiplication, so
    // number ends at 21474836479 at most and the 64-bit arithmetic cannot overflow.
    for (; *text >= '0' && *text <= '9'; text++)
        if (number <= INT32_MAX)
            number = number * 10 + (*text - '0');
    return negative ? -number : number;
}

/* Moves past the next "." of a version text, or marks it exhausted. */
void nextComponent(const char **text, bool *exhausted)
{
    // An exhausted text keeps its old pointer; the flag is what makes VersionStringCompare read 0
    // from then on.
    if (*exhausted)
        return;
    const char *dot = strchr(*text, '.');
    if (dot)
        *text = dot + 1;
    else
        *exhausted = true;
}

/* A new string of count bytes in the code page of source, on its factory. */
RC makePart(HSTRING *part, HSTRING source, const char *bytes, size_t count)
{
    RC rc = StringCreateFromCodepageStringWithLength(part, source->factory, source->codepage, bytes,
                                                     count);
    return rc ? TRACE_RC(rc) : 0;
}

} // namespace

// Scans the UTF-8 text once from left to right. At each position the first matching pair in array
// order wins, and replacements are not scanned again: a to b and b to c turn "ab" into "bc".
RC StringCreateSubstitutedCopy(HSTRING *result, HSTRING source, const STRING_SUBSTITUTION *pairs,
                               int32_t pairCount)
{
    if (!source || (!pairs && pairCount > 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    return GUARD_MEMORY({
        std::string substituted;
        {
            OptionalLock lock(lockOf(source));
            RC rc = StringPrepareUtf8(source);
            if (rc)
                return TRACE_RC(rc);
            std::string_view text = source->utf8;
            for (size_t at = 0; at < text.size();) {
                const STRING_SUBSTITUTION *match = nullptr;
                // An empty pattern would match everywhere without moving the position on, so the
                // loop would not end; such pairs are skipped.
                for (int32_t i = 0; i < pairCount && !match; i++)
                    if (*pairs[i].pszPattern && text.substr(at).starts_with(pairs[i].pszPattern))
                        match = &pairs[i];
                if (match) {
                    substituted += match->pszReplacement;
                    at += strlen(match->pszPattern);
                } else {
                    substituted += text[at++];
                }
            }
        }
        HSTRING made;
        RC rc = StringCreate(&made, source->factory);
        if (rc)
            return TRACE_RC(rc);
        rc = StringSetUtf8StringWithLength(made, substituted.data(), substituted.size());
        if (rc) {
            // The new string is still private here, so it is dropped and *result stays unwritten.
            StringDestroy(made);
            return TRACE_RC(rc);
        }
        *result = made;
        return RC(0);
    });
}

// Cuts before the last separator, which stays at the head of the second part: "a.b.c" at "." gives
// "a.b" and ".c". Without a separator *before stays null and *after gets a copy of source. Either
// output may be null when it is not wanted.
RC StringSplitAtLastFoundChar(HSTRING *before, HSTRING *after, HSTRING source, HSTRING separator)
{
    if (before)
        *before = nullptr;
    if (after)
        *after = nullptr;
    if (!source || !separator)
        return TRACE_RC(RC_INVALID_PARAMETER);
    PairLock lock(lockOf(source), lockOf(separator));
    uint32_t form;
    RC rc = StringChooseCommonForm(source, separator, &form);
    if (rc)
        return TRACE_RC(rc);
    // When the common form is not the code page form, the call succeeds with both outputs null.
    if (form != STRING_FORM_CODEPAGE)
        return 0;
    const std::string &bytes = source->bytes;
    // The separator's first byte alone counts, and the search ends at the first zero byte of the
    // text.
    size_t found = separator->bytes.empty()
                       ? std::string::npos
                       : bytes.substr(0, strlen(bytes.c_str())).rfind(separator->bytes[0]);
    HSTRING head = nullptr, tail = nullptr;
    if (found == std::string::npos)
        rc = after ? StringCreateCopy(&tail, source) : 0;
    else {
        if (before)
            rc = makePart(&head, source, bytes.data(), found);
        if (!rc && after)
            rc = makePart(&tail, source, bytes.data() + found, bytes.size() - found);
    }
    // The outputs are written after both parts exist, so a failure on the second must give back
    // the first.
    if (rc) {
        if (head)
            StringDestroy(head);
        return TRACE_RC(rc);
    }
    if (before)
        *before = head;
    if (after)
        *after = tail;
    return 0;
}

// Edits the primary form in place, one unit for one unit, so the length does not change.
RC StringReplaceChar(HSTRING string, UCCHAR character, UCCHAR replacement)
{
    if (!string)
        return TRACE_RC(RC_INVALID_PARAMETER);
    OptionalLock lock(lockOf(string));
    if (string->primary == STRING_FORM_NONE)
        return 0;
    if (string->primary == STRING_FORM_UTF16) {
        for (char16_t &unit : string->utf16)
            if (unit == character)
                unit = replacement;
    } else {
        if (character >= 0x7F && replacement > 0x7F)
            return TRACE_RC(RC_NOT_IMPLEMENTED);
        /* A byte form holds a replacement above 0x7F only as several bytes, or not at all. */
        if (replacement > 0x7F)
            return TRACE_RC(RC_INVALID_PARAMETER);
        std::string &bytes = string->primary == STRING_FORM_UTF8 ? string->utf8 : string->bytes;
        // Bytes from 0x80 up turn negative here and cannot equal an ASCII character, so multi-byte
        // UTF-8 sequences stay whole.
        for (char &byte : bytes)
            if (int(int8_t(byte)) == int(character))
                byte = char(replacement);
    }
    StringKeepForm(string, string->primary);
    return 0;
}

// Replaces spaces by underscores and passes other characters through unchanged. The buffer comes
// from Alloc and goes to the caller.
RC StringQueryValidXmlElementName(HSTRING string, char **text)
{
    if (!string)
        return TRACE_RC(RC_INVALID_PARAMETER);
    OptionalLock lock(lockOf(string));
    RC rc = StringPrepareUtf8(string);
    if (rc)
        return TRACE_RC(rc);
    const std::string &utf8 = string->utf8;
    char *name = static_cast<char *>(Alloc(utf8.size() + 1));
    if (!name)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // The bound includes the terminating zero, which is copied like the rest.
    for (size_t i = 0; i <= utf8.size(); i++)
        name[i] = utf8.c_str()[i] == ' ' ? '_' : utf8.c_str()[i];
    *text = name;
    return 0;
}

bool StringContainsOnlyHexChars(HSTRING string)
{
    std::string_view text;
    if (!string || !nativeText(string, &text)) {
        TraceHigh(nullptr, kSource, __LINE__, "String is empty - can't check for hex chars");
        return false;
    }
    for (char c : text)
        if (!isHexDigit(c))
            return false;
    // An empty text passes, as it has no character to reject.
    return true;
}

bool StringHasPrefix(HSTRING string, const char *prefix)
{
    std::string_view text;
    return prefix && nativeText(string, &text) && text.starts_with(prefix);
}

bool StringHasSuffix(HSTRING string, const char *suffix)
{
    std::string_view text;
    return suffix && nativeText(string, &text) && text.ends_with(suffix);
}

// Exact spellings count: "True" and "1" are false.
bool BoolFromStr(const char *text)
{
    if (!text)
        return false;
    for (const char *word : {"TRUE", "true", "YES", "yes"})
        if (strcmp(text, word) == 0)
            return true;
    return false;
}

const char *StrFromBool(int32_t value)
{
    return value ? "yes" : "no";
}

// Compares component by component as numbers, so "1.10" against "1.9" gives 1. A null text counts
// as "0", and the result is the difference, not just its sign.
int32_t VersionStringCompare(const char *a, const char *b)
{
    const char *first = a ? a : "0", *second = b ? b : "0";
    bool firstDone = false, secondDone = false;
    for (;;) {
        int64_t difference =
            (firstDone ? 0 : versionComponent(first)) - (secondDone ? 0 : versionComponent(second));
        if (difference != 0)
            return int32_t(std::clamp<int64_t>(difference, INT32_MIN, INT32_MAX));
        nextComponent(&first, &firstDone);
        nextComponent(&second, &secondDone);
        // The shorter version is padded with zeros until both end, so "1.2" equals "1.2.0".
        if (firstDone && secondDone)
            return 0;
    }
}

bool ByteIsUTF8Single(uint32_t byteValue)
{
    return (byteValue & 0x80) == 0;
}

bool ByteIsUTF8Lead(uint32_t byteValue)
{
    // 0xC0 and 0xC1 could begin only over-long forms, and bytes above 0xF4 only code points past
    // U+10FFFF.
    uint8_t byte = uint8_t(byteValue);
    return byte >= 0xC2 && byte <= 0xF4;
}

bool ByteIsUTF8Trail(uint32_t byteValue)
{
    uint8_t byte = uint8_t(byteValue);
    return byte >= 0x80 && byte <= 0xBF;
}

// Gives the byte length of the character at bytes, or 0 when it is malformed or cut off by
// available.
int32_t UTF8CharLength(const uint8_t *bytes, uint64_t available)
{
    if (!bytes || available == 0)
        return 0;
    const uint8_t lead = bytes[0];
    if (ByteIsUTF8Single(lead))
        return 1;
    if (!ByteIsUTF8Lead(lead))
        return 0;
    int32_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    /* The second byte's range excludes over-long forms, surrogates and code points above
    ** U+10FFFF. */
    uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    // The length is tested first so that bytes[1] is not read past the end. E0 80 80 fails here,
    // as 0x80 is below 0xA0.
    if (available < uint64_t(length) || bytes[1] < low || bytes[1] > high)
        return 0;
    for (int32_t i = 2; i < length; i++)
        if (!ByteIsUTF8Trail(bytes[i]))
            return 0;
    return length;
}

// With bits 0, the value 5 gives "00000101" and 256 gives sixteen digits.
RC FormatBinaryInt64(char *buffer, uint64_t size, uint32_t bits, int64_t value)
{
    if (bits > 64) {
        TraceFatal(nullptr, kSource, __LINE__, "Format binary requested with more than 64 bit");
        bits = 64;
    }
    const uint64_t pattern = uint64_t(value);
    if (bits == 0) { /* whole bytes from the highest non-zero one, the lowest always */
        bits = 8;
        // The test for 64 comes first because shifting a 64-bit value by 64 is undefined.
        while (bits < 64 && (pattern >> bits) != 0)
            bits += 8;
    }
    char digits[65];
    for (uint32_t i = 0; i < bits; i++)
        digits[i] = (pattern >> (bits - 1 - i)) & 1 ? '1' : '0';
    if (buffer && size > 0) {
        // A short buffer keeps the leading digits: five bytes for 00000101 receive "0000" and the
        // terminator.
        size_t count = std::min<uint64_t>(bits, size - 1);
        memcpy(buffer, digits, count);
        buffer[count] = 0;
    }
    return 0;
}
