/*
** elementbinary: binary elements, a run of bytes or bits taken as it is.
**
** A binary element keeps one length record; its length functions are the element's length
** functions (c/element.h) under the kind's names. A new initialised binary element has the
** length -1, the remaining size. Failures are traced from "c/elementbinary".
*/
#pragma once
#include "element.h"

#ifdef __cplusplus
extern "C" {
#endif

/* StructureElementSetLength. */
RC StructureElementBinarySetLength(STRUCTURE_ELEMENT *element, int64_t length, HSTRING expression,
                                   LENGTH_UNIT unit);
/* StructureElementSetLengthInherited. */
RC StructureElementBinarySetLengthInherited(STRUCTURE_ELEMENT *element, bool inherited);
/* StructureElementQueryLength; without an element -1, null and bytes. */
RC StructureElementBinaryQueryLength(STRUCTURE_ELEMENT *element, int64_t *length, HSTRING *expression,
                                     LENGTH_UNIT *unit);
/* StructureElementQueryLengthExpression. */
RC StructureElementBinaryQueryLengthExpression(STRUCTURE_ELEMENT *element, EXPEVAL **evaluator);
/* StructureElementQueryLengthInherited. */
RC StructureElementBinaryQueryLengthInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* The bytes (borrowed from view) of a binary value of a run of bits bits (above 0) at bit start
** of view, as reading it gives: its first bits at most, right-aligned. */
RC BinaryValueBytes(BYTEVIEW *view, uint64_t start, int64_t bits, const BYTE **bytes,
                    size_t *count);
/* Makes value the binary data BinaryValueBytes gives. */
RC BinaryValueSetFromView(VALUE *value, BYTEVIEW *view, uint64_t start, int64_t bits);

#ifdef __cplusplus
}
#endif
