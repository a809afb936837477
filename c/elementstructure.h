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

/* The structure of the nearest element along the chain that has one (borrowed), else null.
** Always 0 but for a null out-parameter. */
RC StructureElementStructureQueryStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE *structure);

#ifdef __cplusplus
}
#endif
