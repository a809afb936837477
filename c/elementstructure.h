/*
** elementstructure: structure elements, which place a structure inside another structure.
**
** The element holds one reference on its structure; its name and length are the structure's.
** Failures are traced from "c/elementstructure".
*/
#pragma once
#include "element.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the element's structure by a reference on structure (or none); the same structure
** changes nothing. No notices. RC_INVALID_PARAMETER for a null element, RC_INVALID_CONTEXT for
** an element of another kind; a failing release of the old structure is only traced. */
RC StructureElementStructureSetStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE structure);
/* The structure of the nearest element along the chain that has one (borrowed), else null.
** Always 0 but for a null out-parameter. */
RC StructureElementStructureQueryStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE *structure);

#ifdef __cplusplus
}
#endif
