/*
** elementstring: string elements, text of a fixed length, ended by a zero character, counted
** by a length prefix (Pascal) or ended by a delimiter, decoded in a code page.
**
** A string element keeps a string type, a length in bytes (-1 the remaining size, -2 the
** length found in the data, or an expression), a code page (the string factory's canonical
** name), a delimiter and the string factory that its creator gives it. The properties are
** local once set and otherwise come from the base element; the code page falls back to the
** native one. The element owns its length expression, its factory reference and the delimiter
** bytes; queries hand out borrowed values. Failures are traced from "c/elementstring"; a null
** element gives RC_INVALID_PARAMETER unless said otherwise.
*/
#pragma once
#include "element.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t STRING_LENGTH_TYPE;
enum {
    STRING_LENGTH_NOT_SET = 0,
    STRING_LENGTH_FIXED = 1,
    STRING_LENGTH_ZERO_TERMINATED = 2,
    STRING_LENGTH_PASCAL = 3,
    STRING_LENGTH_DELIMITER_TERMINATED = 4
};

/* Stores the type with notices 38, also for the same type; a fixed string whose length is
** "actual" (-2) gets the remaining size (-1). */
RC StructureElementStringSetType(STRUCTURE_ELEMENT *element, STRING_LENGTH_TYPE type);
/* The nearest set, non-zero type along the chain, else 0. Always 0. */
RC StructureElementStringQueryType(STRUCTURE_ELEMENT *element, STRING_LENGTH_TYPE *type);
/* Only the set flag changes; no notices. */
RC StructureElementStringSetTypeInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementStringQueryTypeInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* The length in bytes; 0 is stored as -1 (remaining). */
RC StructureElementStringSetLength(STRUCTURE_ELEMENT *element, int64_t length, HSTRING expression);
RC StructureElementStringSetLengthInherited(STRUCTURE_ELEMENT *element, bool inherited);
/* The length in force and the parsed expression of the nearest set length; each may be null. */
RC StructureElementStringQueryLength(STRUCTURE_ELEMENT *element, int64_t *length, HSTRING *text,
                                     EXPEVAL **evaluator);
RC StructureElementStringQueryLengthInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* Stores the factory's canonical name of encoding (notices 11); a failing look-up, also for an
** element without a factory, is returned and leaves the set flag as it was. */
RC StructureElementStringSetEncoding(STRUCTURE_ELEMENT *element, const char *encoding);
/* Local, else the base element's, else the factory's native code page (borrowed constant).
** A null element answers ENCODING_INVALID. */
RC StructureElementStringQueryEncoding(STRUCTURE_ELEMENT *element, const char **encoding);
/* Only the set flag changes, with notices 12. */
RC StructureElementStringSetEncodingInherited(STRUCTURE_ELEMENT *element, bool inherited);
/* False when set locally; otherwise whether the base element has a code page in force. */
RC StructureElementStringQueryEncodingInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* Copies the delimiter bytes (notices 9); RC_INVALID_PARAMETER for a null buffer,
** RC_OUT_OF_MEMORY keeps the old delimiter. */
RC StructureElementStringSetDelimiter(STRUCTURE_ELEMENT *element, const BYTEBUFFER *delimiter);
/* The nearest non-empty delimiter along the chain (borrowed), else null. Always 0. */
RC StructureElementStringQueryDelimiter(STRUCTURE_ELEMENT *element, const BYTEBUFFER **delimiter);
/* Only the set flag changes, with notices 10. */
RC StructureElementStringSetDelimiterInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementStringQueryDelimiterInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* Takes a reference on factory (may be null) and drops the old one; no notices. */
RC StructureElementStringSetStringFactory(STRUCTURE_ELEMENT *element, STRINGFACTORY *factory);
/* The nearest set bytes per character along the chain, else 1. Always 0. */
RC StructureElementStringQueryBytesPerChar(STRUCTURE_ELEMENT *element, uint64_t *bytes);

#ifdef __cplusplus
}
#endif
