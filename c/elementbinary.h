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

#ifdef __cplusplus
}
#endif
