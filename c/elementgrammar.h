/*
** elementgrammar: grammar-reference elements, which apply another grammar to a stretch of the
** bytes. The referenced grammar is named by a file name, a type identifier (UTI) or a file
** extension, each an own copy that the element sets or inherits from its base. Failures are
** traced from "c/elementgrammar".
*/
#pragma once
#include "element.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Replace the text with a copy (none clears it); notices 42, 40 and 41. */
RC StructureElementGrammarRefSetFileName(STRUCTURE_ELEMENT *element, HSTRING fileName);
RC StructureElementGrammarRefSetUTI(STRUCTURE_ELEMENT *element, HSTRING uti);
RC StructureElementGrammarRefSetFileExtension(STRUCTURE_ELEMENT *element, HSTRING extension);
/* The text of the first grammar-reference element along the chain that has one (borrowed), or
** null. */
RC StructureElementGrammarRefQueryFileName(STRUCTURE_ELEMENT *element, HSTRING *fileName);
RC StructureElementGrammarRefQueryUTI(STRUCTURE_ELEMENT *element, HSTRING *uti);
RC StructureElementGrammarRefQueryFileExtension(STRUCTURE_ELEMENT *element, HSTRING *extension);

#ifdef __cplusplus
}
#endif
