/*
** elementcustom: custom elements, whose data type a script decodes.
**
** A custom element holds a counted reference to its data-type script (or inherits the script
** of its base) and a length record. Whether the script can write a value back is asked once
** per change of the script and cached. Failures are traced from "c/elementcustom".
*/
#pragma once
#include "element.h"

#ifdef __cplusplus
extern "C" {
#endif

/* StructureElementCreate of a custom element with the initialise flag, then its script. */
RC StructureElementCreateCustom(STRUCTURE_ELEMENT **element, HSTRING name, SCRIPT *script);
/* Replaces the script reference (notice 36); the same script changes nothing. */
RC StructureElementCustomSetScript(STRUCTURE_ELEMENT *element, SCRIPT *script);
/* The script of the first custom element along the chain that has one (borrowed), or null. */
RC StructureElementCustomQueryScript(STRUCTURE_ELEMENT *element, SCRIPT **script);

#ifdef __cplusplus
}
#endif
