/*
** grammarformat: the words of the enumerations in grammar files.
*/
#include "grammarformat.h"

#include <cstring>
#include <span>

#include "bytearray.h"
#include "byteorder.h"
#include "element.h"
#include "elementnumber.h"
#include "elementstring.h"
#include "trace.h"
#include "value.h"

// Translates between enumeration numbers and the words grammar files use for them, in both
// directions. Each enumeration has a constant table of pairs, and one selector picks the table for
// either lookup. A lookup scans from the front and stops at the first match, so the order of
// entries matters where a number has several words. An unknown selector is a traced error, a value
// absent from its table an untraced RC_NOT_FOUND.
static const char kSource[] = "c/grammarformat";

namespace {

struct Word {
    int32_t number;
    const char *text;
};

/* Structure order; the structure module keeps the number, the file the word. */
enum { ORDER_FIXED = 1, ORDER_VARIABLE = 2 };

const Word kElementKinds[] = {
    {ELEMENT_BINARY, "binary"},       {ELEMENT_CUSTOM, "custom"},
    {ELEMENT_GRAMMAR_REF, "grammarref"}, {ELEMENT_NUMBER, "number"},
    {ELEMENT_OFFSET, "offset"},       {ELEMENT_SCRIPT, "scriptelement"},
    {ELEMENT_STRING, "string"},       {ELEMENT_STRUCTURE, "structure"},
    {ELEMENT_STRUCTURE_REF, "structref"},
};
const Word kNumberTypes[] = {{NUMBER_INTEGER, "integer"}, {NUMBER_FLOAT, "float"}};
const Word kDisplays[] = {
    {NUMBER_DISPLAY_DECIMAL, "decimal"}, {NUMBER_DISPLAY_EXPONENT, "exponent"},
    {NUMBER_DISPLAY_HEX, "hex"},         {NUMBER_DISPLAY_OCTAL, "octal"},
    {NUMBER_DISPLAY_BINARY, "binary"},
};
// Four spellings read as SIGNED_YES, but the number turns back into "yes" because that entry comes
// first. "NO" and "false" are not found.
const Word kSigned[] = {
    {SIGNED_YES, "yes"}, {SIGNED_YES, "YES"}, {SIGNED_YES, "true"},
    {SIGNED_YES, "TRUE"}, {SIGNED_NO, "no"},
};
const Word kByteAlignments[] = {
    {BYTE_ALIGNMENT_NO, "no"}, {BYTE_ALIGNMENT_LEFT, "left"}, {BYTE_ALIGNMENT_RIGHT, "right"}};
const Word kStringTypes[] = {
    {STRING_LENGTH_FIXED, "fixed-length"},
    {STRING_LENGTH_ZERO_TERMINATED, "zero-terminated"},
    {STRING_LENGTH_PASCAL, "pascal"},
    {STRING_LENGTH_DELIMITER_TERMINATED, "delimiter-terminated"},
};
const Word kEndians[] = {
    {ENDIAN_TYPE_BIG, "big"}, {ENDIAN_TYPE_LITTLE, "little"}, {ENDIAN_TYPE_DYNAMIC, "dynamic"}};
const Word kOrders[] = {{ORDER_FIXED, "fixed"}, {ORDER_VARIABLE, "variable"}};

/* The list in order of GRAMMAR_WORDS; empty for an unknown one. */
std::span<const Word> wordList(GRAMMAR_WORDS words)
{
    // Indexed by the GRAMMAR_WORDS value, so a new list must take the same place here as its
    // enumerator has there.
    static const std::span<const Word> kLists[] = {kElementKinds, kNumberTypes, kDisplays,
                                                   kSigned,       kByteAlignments, kStringTypes,
                                                   kEndians,      kOrders};
    if (words < 0 || size_t(words) >= std::size(kLists))
        return {};
    return kLists[words];
}

} // namespace

RC GrammarWordQueryNumber(GRAMMAR_WORDS words, const char *word, int32_t *number)
{
    const std::span<const Word> list = wordList(words);
    if (list.empty() || !word)
        return TRACE_RC(RC_INVALID_PARAMETER);
    for (const Word &entry : list) {
        // Case counts: "hex" is found among the displays, "Hex" is not. Without a match the
        // caller's number stays unwritten.
        if (strcmp(entry.text, word) == 0) {
            *number = entry.number;
            return 0;
        }
    }
    return RC_NOT_FOUND;
}

RC GrammarWordQueryText(GRAMMAR_WORDS words, int32_t number, const char **word)
{
    const std::span<const Word> list = wordList(words);
    if (list.empty())
        return TRACE_RC(RC_INVALID_PARAMETER);
    for (const Word &entry : list) {
        // The word handed out is a string literal of the table, valid for the whole run and not
        // the caller's to free.
        if (entry.number == number) {
            *word = entry.text;
            return 0;
        }
    }
    return RC_NOT_FOUND;
}
