/*
** resultspriv: what the results module's own files share beyond results.h.
*/
#pragma once
#include <string>
#include <vector>

#include "results.h"

/* The value an element or mask result holds (borrowed); null for other types. For an inline
** value of a result in a collection, a value made when asked for and kept among the
** collection's last 64 asked for: a reference taken to it keeps it longer. */
RC ResultQueryHeldValue(RESULT *result, VALUE **value);

/* The newest element or mask result named name, the one whose value ResultsFindValueByName
** gives; null for none. */
const RESULT *ResultsFindResultByName(RESULTS *results, const std::string &name);

/* The plain number an element or mask result keeps inline (valuepriv.h), read without making
** a value: true with its type, number slot and valid bits; false for a result without one. */
bool ResultQueryInlineNumber(const RESULT *result, VALUE_TYPE *type, uint64_t *bits,
                             uint32_t *validBits);

/* What a writer of many results reads of each, in one call: the fields ResultQueryType,
** ResultQueryLevel, ResultQueryIteration and ResultQueryStartBits give, the element, mask or
** structure it stands for, the name given to the result itself (null for none: the
** definition's name is its name) and whether it has children. */
struct ResultFacts {
    RESULT_TYPE type;
    int32_t level;
    int32_t iteration;
    uint64_t start;
    void *definition;
    HSTRING ownName;
    bool hasChildren;
};
void ResultQueryFacts(const RESULT *result, ResultFacts *facts);

/* A reference of the caller's own to the value of an element or mask result (null for none);
** an inline number is made a value for the caller alone, so the result stays as small. */
RC ResultQueryValueReference(RESULT *result, VALUE **value);

/* ResultsAddStructureElement that keeps a plain number value (valuepriv.h) as a copy of its
** own instead of a reference: for a value nobody changes after the call. */
RC ResultsAddStructureElementCopy(RESULTS *results, BYTEVIEW *view, STRUCTURE_ELEMENT *element,
                                  int64_t length, int32_t iteration, VALUE *value,
                                  RESULT **result);

/* ResultQueryStringRepresentation into UTF-8 text: appends the result's text to *text; with
** fixedName, a matching fixed-value name is handed out there (borrowed) instead. */
RC ResultAppendText(RESULT *result, bool quote, std::string *text, HSTRING *fixedName);

/* ResultAppendText of a mask result (its value in hexadecimal), with its value (borrowed; null
** for none). */
RC ResultAppendMaskText(RESULT *result, std::string *text, VALUE **value);

/* What the text of an element's results takes from the element, read once for many results
** while the element does not change. */
struct ResultTextElement {
    STRUCTURE_ELEMENT *element = nullptr;
    STRUCTURE_ELEMENT_TYPE kind = ELEMENT_NONE;
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NOT_SET; /* numbers and offsets: as set */
    std::vector<VALUE *> fixedValues;                     /* the named ones in force; borrowed */
};

RC ResultTextElementRead(STRUCTURE_ELEMENT *element, ResultTextElement *facts);

/* ResultAppendText of an element result whose element facts describe. */
RC ResultAppendElementText(RESULT *result, const ResultTextElement &facts, bool quote,
                           std::string *text, HSTRING *fixedName);

/* Appends the UTF-8 text of string (nothing for none or an empty one). */
RC ResultsAppendUtf8(std::string *out, HSTRING string);

/* ---- Element results without a value (the mapper's read path) ---------------------------- */

/* What an element result keeps in place of a value: a plain number (valuepriv.h), the
** result's own bytes as binary data, or a fixed-length text of its own whole bytes decoded in
** encoding (borrowed) of factory. */
struct RESULT_INLINE_VALUE {
    enum Kind { NUMBER, BYTES, TEXT } kind = NUMBER;
    VALUE_TYPE type = VALUE_NONE;
    uint64_t number = 0;
    uint32_t validBits = 0;
    STRINGFACTORY *factory = nullptr;
    const char *encoding = nullptr;
};

/* ResultsAddStructureElementCopy of the value described, made without a VALUE; bytes and
** texts need length above 0. */
RC ResultsAddStructureElementInline(RESULTS *results, BYTEVIEW *view, STRUCTURE_ELEMENT *element,
                                    int64_t length, int32_t iteration,
                                    const RESULT_INLINE_VALUE &value);
