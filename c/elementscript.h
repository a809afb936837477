/*
** elementscript: script elements, which run a script while the data is parsed; the script
** adds results itself and returns how many bytes it consumed (or true to fail the element).
**
** The element holds one reference on its own script; without one it answers with its base
** element's. Failures are traced from "c/elementscript"; a null element gives
** RC_INVALID_PARAMETER unless said otherwise.
*/
#pragma once
#include "element.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the element's own script when it has none and sets its language (notices 37). */
RC StructureElementScriptSetLanguage(STRUCTURE_ELEMENT *element, SCRIPT_LANGUAGE language);
/* The own script's language, else the base element's answer; a null element gives 0. */
RC StructureElementScriptQueryLanguage(STRUCTURE_ELEMENT *element, SCRIPT_LANGUAGE *language);
/* Creates the element's own script when it has none and sets its source (notices 35). */
RC StructureElementScriptSetSource(STRUCTURE_ELEMENT *element, HSTRING source);
/* The own script's source (borrowed), else the base element's answer; null gives null. */
RC StructureElementScriptQuerySource(STRUCTURE_ELEMENT *element, HSTRING *source);
/* Replaces the own script, taking a reference on script (may be null) (notices 36). */
RC StructureElementScriptSetScript(STRUCTURE_ELEMENT *element, SCRIPT *script);
/* The script of the nearest element along the chain that has one (borrowed), else null. */
RC StructureElementScriptQueryScript(STRUCTURE_ELEMENT *element, SCRIPT **script);
/* True when the element has no script of its own and has a base element. */
RC StructureElementScriptQueryScriptInherited(STRUCTURE_ELEMENT *element, bool *inherited);

#ifdef __cplusplus
}
#endif
