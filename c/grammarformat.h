/*
** grammarformat: the vocabulary of grammar files.
**
** The built-in grammar schema (the XML Schema text of resources/grammar.xsd, compiled into the
** engine when it is built, so grammar files are validated without the application's
** resources) and the words that stand for the numbers of the model's enumerations in grammar
** files. Everything here is static and read-only; no lock is needed.
*/
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The schema as zero-terminated UTF-8 text, and its length in bytes without the terminator. */
extern const char GRAMMAR_SCHEMA[];
extern const size_t GRAMMAR_SCHEMA_SIZE;

/* The word lists. Words are compared exactly (case matters). */
typedef int32_t GRAMMAR_WORDS;
enum {
    GRAMMAR_WORDS_ELEMENT_KIND = 0,   /* STRUCTURE_ELEMENT_TYPE: "binary" 1 ... "structref" 9 */
    GRAMMAR_WORDS_NUMBER_TYPE = 1,    /* NUMBER_TYPE: "integer" 1, "float" 2 */
    GRAMMAR_WORDS_DISPLAY = 2,        /* NUMBER_DISPLAY_TYPE: "decimal" 1 ... "binary" 5 */
    GRAMMAR_WORDS_SIGNED = 3,         /* SIGNED_TYPE: "yes", "YES", "true", "TRUE" 2; "no" 1 */
    GRAMMAR_WORDS_BYTE_ALIGNMENT = 4, /* BYTE_ALIGNMENT: "no" 1, "left" 2, "right" 3 */
    GRAMMAR_WORDS_STRING_TYPE = 5,    /* STRING_LENGTH_TYPE: "fixed-length" 1 ... 4 */
    GRAMMAR_WORDS_ENDIAN = 6,         /* ENDIAN_TYPE: "big" 2, "little" 3, "dynamic" 4 */
    GRAMMAR_WORDS_ORDER = 7           /* ORDER_TYPE: "fixed" 1, "variable" 2 */
};

/* Stores in *number the number that word stands for in the list. RC_NOT_FOUND (not traced)
** for text that is no word of the list: what such text means is the reader's decision;
** RC_INVALID_PARAMETER (traced) for an unknown list or a null word. */
RC GrammarWordQueryNumber(GRAMMAR_WORDS words, const char *word, int32_t *number);

/* Stores in *word the word written for number (static text; the first of several words for
** one number). RC_NOT_FOUND (not traced) for a number without a word; RC_INVALID_PARAMETER
** (traced) for an unknown list. */
RC GrammarWordQueryText(GRAMMAR_WORDS words, int32_t number, const char **word);

#ifdef __cplusplus
}
#endif
