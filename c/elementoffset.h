/*
** elementoffset: offset elements, unsigned numbers in the data that point to other data.
**
** An offset element keeps the width (1 to 8 in its unit), byte order and display base of the
** stored number, an additional offset (a number or an expression), the element whose position
** the offset counts from, the element whose value gives the referenced size, whether an offset
** of 0 is followed, a value expression and the referenced structure (or, while the element is
** in no structure, the name of one). Properties are local once set and otherwise come from the
** base element. The element owns its expressions and texts, one internal reference on the
** referenced structure and one strong reference on each related element; queries hand out
** borrowed handles. Failures are traced from "c/elementoffset"; a null element gives
** RC_INVALID_PARAMETER unless said otherwise.
*/
#pragma once
#include "element.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The width, limited to 1..8 whatever the unit; an expression is stored as it evaluates. */
RC StructureElementOffsetSetLength(STRUCTURE_ELEMENT *element, int64_t length, HSTRING expression,
                                   LENGTH_UNIT unit);
RC StructureElementOffsetSetLengthInherited(STRUCTURE_ELEMENT *element, bool inherited);
/* The length in force and the parsed expression of the nearest set length; each may be null. */
RC StructureElementOffsetQueryLength(STRUCTURE_ELEMENT *element, int64_t *length, HSTRING *text,
                                     EXPEVAL **evaluator, LENGTH_UNIT *unit);
RC StructureElementOffsetQueryLengthInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* The display base (notices 3; a first value over a stored 0 is silent). */
RC StructureElementOffsetSetDisplay(STRUCTURE_ELEMENT *element, NUMBER_DISPLAY_TYPE display);
RC StructureElementOffsetQueryDisplay(STRUCTURE_ELEMENT *element, NUMBER_DISPLAY_TYPE *display);
/* Notices 4 when the display in force changes. */
RC StructureElementOffsetSetDisplayInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementOffsetQueryDisplayInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* The byte order (notices 13 for every change). */
RC StructureElementOffsetSetEndianess(STRUCTURE_ELEMENT *element, ENDIAN_TYPE order);
/* Local, else the base element's; no built-in default (0 stays 0); null gives 0. */
RC StructureElementOffsetQueryEndianess(STRUCTURE_ELEMENT *element, ENDIAN_TYPE *order);
/* Notices 14 around 13; making local without an order in force stores ENDIAN_TYPE_BIG. */
RC StructureElementOffsetSetEndianessInherited(STRUCTURE_ELEMENT *element, bool inherited);
/* True when not set locally. */
RC StructureElementOffsetQueryEndianessInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* Whether an offset of 0 is followed (notices 15). */
RC StructureElementOffsetSetFollowNullReference(STRUCTURE_ELEMENT *element, bool follow);
/* The nearest set value along the chain, else true; null gives true. */
RC StructureElementOffsetQueryFollowNullReference(STRUCTURE_ELEMENT *element, bool *follow);
/* Notices 15 when the value in force changes. */
RC StructureElementOffsetSetFollowNullReferenceInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementOffsetQueryFollowNullReferenceInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* A signed number, or an expression (kept with variables, else evaluated now); notices 5. A
** failing parse or evaluation is returned after the will-change notice. */
RC StructureElementOffsetSetAdditionalOffset(STRUCTURE_ELEMENT *element, int64_t value,
                                             HSTRING expression, LENGTH_UNIT unit);
/* The nearest set additional offset; without one only *value is written, as 0. */
RC StructureElementOffsetQueryAdditionalOffset(STRUCTURE_ELEMENT *element, int64_t *value,
                                               HSTRING *text, LENGTH_UNIT *unit);
/* followChain false: the own record; true: the nearest set one, else NonSetLengthData. */
RC StructureElementOffsetQueryAdditionalOffsetData(STRUCTURE_ELEMENT *element,
                                                   const LENGTH_DATA **data, bool followChain);
/* Notices 6 when the additional offset in force changes. */
RC StructureElementOffsetSetAdditionalOffsetInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementOffsetQueryAdditionalOffsetInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* The referenced structure, held by an internal reference (notices 44); the same structure
** changes nothing. */
RC StructureElementOffsetSetReferencedStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE structure);
/* The nearest referenced structure along the chain, else null. Always 0. */
RC StructureElementOffsetQueryReferencedStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE *structure);
/* Notices 44. Outside a structure keeps a copy of name; inside one points the element at the
** top-level structure of that name (the element's own name for null), or at none when no
** structure bears it (traced as a possible forward reference). */
RC StructureElementOffsetSetReferencedName(STRUCTURE_ELEMENT *element, HSTRING name);
/* The referenced structure's name, else the name copy, else the base element's; null: null. */
RC StructureElementOffsetQueryReferencedName(STRUCTURE_ELEMENT *element, HSTRING *name);

/* The element whose value gives the referenced size, held strongly (notices 43). A failing
** release of the previous one is returned. */
RC StructureElementOffsetSetReferencedSizeElement(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *size);
RC StructureElementOffsetQueryReferencedSizeElement(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT **size);
/* The element the offset counts from, held strongly (notices 45). */
RC StructureElementOffsetSetRelativeToElement(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *relativeTo);
RC StructureElementOffsetQueryRelativeToElement(STRUCTURE_ELEMENT *element,
                                                STRUCTURE_ELEMENT **relativeTo);

/* The value expression; null or empty text unsets it. A text that does not parse is returned
** and leaves the element as it was (notices 49 in both cases). */
RC StructureElementOffsetSetValue(STRUCTURE_ELEMENT *element, HSTRING expression);
/* The expression of the nearest element that sets one, borrowed, or null. Always 0. */
RC StructureElementOffsetQueryValue(STRUCTURE_ELEMENT *element, EXPEVAL **evaluator);
/* Only the set flag changes (notices 50); the stored expression stays. */
RC StructureElementOffsetSetValueInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementOffsetQueryValueInherited(STRUCTURE_ELEMENT *element, bool *inherited);

#ifdef __cplusplus
}
#endif
