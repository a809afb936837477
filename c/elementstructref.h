/*
** elementstructref: structure-reference elements, which place a structure defined elsewhere in
** the grammar by reference, so that one structure can stand in several places.
**
** A structure reference keeps the offset kind's record and uses its referenced structure and
** name copy (c/elementoffset.h). Failures are traced from "c/elementstructref".
*/
#pragma once
#include "element.h"

#ifdef __cplusplus
extern "C" {
#endif

/* StructureElementOffsetSetReferencedName. */
RC StructureElementStructureRefSetName(STRUCTURE_ELEMENT *element, HSTRING name);
/* StructureElementOffsetQueryReferencedName. */
RC StructureElementStructureRefQueryName(STRUCTURE_ELEMENT *element, HSTRING *name);
/* StructureElementOffsetSetReferencedStructure. */
RC StructureElementStructureRefSetStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE structure);
/* The referenced structure of the nearest element along the chain, else null. Always 0. */
RC StructureElementStructureRefQueryStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE *structure);

#ifdef __cplusplus
}
#endif
