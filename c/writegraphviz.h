/*
** writegraphviz: a grammar's structure graph written as a GraphViz DOT file.
**
** One record-shaped node per structure reachable from the start structure, listing the
** structure's name and its elements, and edges from an element to the structure that it
** contains ("contains"), points to by offset ("offset") or references ("ref"). The graph is
** built with cgraph and saved as byte arrays are: a temporary file beside the target, renamed
** into place when complete, keeping the old file's mode. Owns nothing beyond one call. Failures are traced from "c/writegraphviz".
*/
#pragma once
#include "dvgrammar.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the graph of grammar to the file at path, replacing it only when the whole graph was
** written. RC_INVALID_PARAMETER for a null grammar or path; the codes of ByteArraySaveToPath
** (RC_FILE_OPEN when the temporary file cannot be made, RC_MOVE_FILE when the rename fails);
** RC_OUT_OF_MEMORY. A failure leaves the target as it was. */
RC GrammarWriteGraphViz(GRAMMAR *grammar, HSTRING path);

#ifdef __cplusplus
}
#endif
