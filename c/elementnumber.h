/*
** elementnumber: number elements, integers and floating-point numbers of 1 to 64 bits.
**
** A number element carries a number type, a display base, a byte order, a signedness, a byte
** alignment, a length (a constant or an expression, in bytes or bits), an optional value
** expression and a list of named bit masks. Every property but the masks is local once set and
** otherwise comes from the base element (byte order and signedness then from the built-in
** defaults, big-endian and unsigned). The mask list in force is the nearest non-empty one along
** the base chain. The element owns its expressions and one reference per mask; queries hand
** out borrowed handles. A new value given to a property that never held one is stored without
** notices; other changes send the property's will/did-change notices. Failures are traced from
** "c/elementnumber"; a null element gives RC_INVALID_PARAMETER unless said otherwise.
*/
#pragma once
#include "element.h"
#include "mask.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t NUMBER_TYPE;
enum { NUMBER_TYPE_NOT_SET = 0, NUMBER_INTEGER = 1, NUMBER_FLOAT = 2 };

/* The number type; NUMBER_FLOAT on a length under 32 bits first sets 32 bits. Code 19. */
RC StructureElementNumberSetType(STRUCTURE_ELEMENT *element, NUMBER_TYPE type);
/* Local, else the base element's, else 0; a null element gives 0. */
RC StructureElementNumberQueryType(STRUCTURE_ELEMENT *element, NUMBER_TYPE *type);
/* Makes the type inherited or local (local takes the inherited value). Code 20. */
RC StructureElementNumberSetTypeInherited(STRUCTURE_ELEMENT *element, bool inherited);
/* True when not set locally and the element has a base element. */
RC StructureElementNumberQueryTypeInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* The display base; RC_INVALID_CONTEXT for an element of another kind. Code 3. */
RC StructureElementNumberSetDisplay(STRUCTURE_ELEMENT *element, NUMBER_DISPLAY_TYPE display);
RC StructureElementNumberQueryDisplay(STRUCTURE_ELEMENT *element, NUMBER_DISPLAY_TYPE *display);
/* Code 4. */
RC StructureElementNumberSetDisplayInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementNumberQueryDisplayInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* The byte order. Code 13. */
RC StructureElementNumberSetEndianess(STRUCTURE_ELEMENT *element, ENDIAN_TYPE order);
/* Local when set and not 0, else the base element's, else ENDIAN_TYPE_BIG; null gives 0. */
RC StructureElementNumberQueryEndianess(STRUCTURE_ELEMENT *element, ENDIAN_TYPE *order);
/* Code 14 around code 13 when the order in force changes. */
RC StructureElementNumberSetEndianessInherited(STRUCTURE_ELEMENT *element, bool inherited);
/* True when not set locally. */
RC StructureElementNumberQueryEndianessInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* The signedness. Code 32. */
RC StructureElementNumberSetSigned(STRUCTURE_ELEMENT *element, SIGNED_TYPE signedType);
/* Local, else the base element's, else SIGNED_NO; null gives 0. */
RC StructureElementNumberQuerySigned(STRUCTURE_ELEMENT *element, SIGNED_TYPE *signedType);
/* Code 33. */
RC StructureElementNumberSetSignedInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementNumberQuerySignedInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* The byte alignment (kept, inherited and written; the read does not use it). Code 7. */
RC StructureElementNumberSetByteAlignment(STRUCTURE_ELEMENT *element, BYTE_ALIGNMENT alignment);
RC StructureElementNumberQueryByteAlignment(STRUCTURE_ELEMENT *element, BYTE_ALIGNMENT *alignment);
/* Code 8. */
RC StructureElementNumberSetByteAlignmentInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementNumberQueryByteAlignmentInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* The length, a constant limited to 1..64 bits or 1..8 bytes (floats to 16, 32 or 64 bits), or
** an expression stored as it evaluates; LENGTH_UNSPECIFIED keeps the unit. A constant length
** gives the element's own masks their significant bits. Code 16. */
RC StructureElementNumberSetLength(STRUCTURE_ELEMENT *element, int64_t length, HSTRING expression,
                                   LENGTH_UNIT unit);
RC StructureElementNumberSetLengthUnit(STRUCTURE_ELEMENT *element, LENGTH_UNIT unit);
RC StructureElementNumberSetLengthInherited(STRUCTURE_ELEMENT *element, bool inherited);
/* The length in force; *evaluator is the parsed expression of the nearest set length. Each
** out-parameter may be null. Always 0. */
RC StructureElementNumberQueryLength(STRUCTURE_ELEMENT *element, int64_t *length, HSTRING *text,
                                     EXPEVAL **evaluator, LENGTH_UNIT *unit);
RC StructureElementNumberQueryLengthUnit(STRUCTURE_ELEMENT *element, LENGTH_UNIT *unit);
RC StructureElementNumberQueryLengthInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* The value expression; null or empty text removes it. A text that does not parse is traced
** ("Error parsing expression '%s'") and keeps the old expression; still 0. Code 49. */
RC StructureElementNumberSetValue(STRUCTURE_ELEMENT *element, HSTRING expression);
/* The nearest value expression along the chain, borrowed, or null. Always 0. */
RC StructureElementNumberQueryValue(STRUCTURE_ELEMENT *element, EXPEVAL **evaluator);
/* Inherited true drops the own expression. Code 50. */
RC StructureElementNumberSetValueInherited(STRUCTURE_ELEMENT *element, bool inherited);
RC StructureElementNumberQueryValueInherited(STRUCTURE_ELEMENT *element, bool *inherited);

/* Appends mask with a reference of the element's own and sets its significant bits (8 for an
** expression length). RC_INVALID_PARAMETER for a null mask. Code 22. */
RC StructureElementNumberAddMask(STRUCTURE_ELEMENT *element, MASK *mask);
/* Old null adds newMask; found with new null removes it; found replaces it; old not found:
** 0 for a null new mask, else RC_NOT_FOUND. Code 22. */
RC StructureElementNumberReplaceMask(STRUCTURE_ELEMENT *element, MASK *oldMask, MASK *newMask);
/* Removes the mask at index of the element's own list; RC_OUT_OF_RANGE outside it. Code 22. */
RC StructureElementNumberRemoveMask(STRUCTURE_ELEMENT *element, int32_t index);
/* The count of the list in force. Always 0. */
RC StructureElementNumberQueryMaskCount(STRUCTURE_ELEMENT *element, int32_t *count);
/* The mask at index of the list in force, borrowed. A null element or no list: RC_NOT_FOUND
** (not traced); RC_OUT_OF_RANGE outside the list. */
RC StructureElementNumberQueryMaskByIndex(STRUCTURE_ELEMENT *element, int32_t index, MASK **mask);

/* What a length becomes for a number of the given type and unit. */
int64_t NumberClampLength(int64_t length, NUMBER_TYPE type, LENGTH_UNIT unit);

#ifdef __cplusplus
}
#endif
