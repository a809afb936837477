/*
** scripts: scripts, their XML element and script files, and script collections.
**
** A SCRIPT is Lua or Python code or a binary template with a name, a description, a type that
** says where it runs and a unique identifier. Every effective change marks it changed: the
** changed flag is raised, the change callback runs and the last change time is stamped (whole
** seconds). A script holds its own strings; a compiled form that an engine attaches is
** released through the callback stored with it. A SCRIPT_COLLECTION is a list of scripts that
** holds one reference per entry. Both are reference-counted and take no lock. Query
** operations hand out the script's own strings without a reference. A null script or
** collection gives RC_INVALID_PARAMETER, traced from "c/scripts", like every failure here.
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include "error.h"
#include "gio.h"
#include "log.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _SCRIPT SCRIPT;                       /* opaque; defined in scripts.cpp */
typedef struct _SCRIPT_COLLECTION SCRIPT_COLLECTION; /* opaque; defined in scripts.cpp */
typedef struct _XMLWRITER XMLWRITER;                 /* the engine's XML writer */

typedef int32_t SCRIPT_LANGUAGE;
enum {
    SCRIPT_LANGUAGE_NONE = 0,
    SCRIPT_LANGUAGE_LUA = 1,
    SCRIPT_LANGUAGE_UNKNOWN = 2,
    SCRIPT_LANGUAGE_PYTHON = 3,
    SCRIPT_LANGUAGE_BINARY_TEMPLATE = 4
};

typedef int32_t SCRIPT_TYPE;
enum {
    SCRIPT_TYPE_NONE = 0,
    SCRIPT_TYPE_GENERIC = 1,
    SCRIPT_TYPE_GRAMMAR = 2,
    SCRIPT_TYPE_FILE = 3,
    SCRIPT_TYPE_PROCESS_RESULTS = 4,
    SCRIPT_TYPE_ELEMENT = 5,
    SCRIPT_TYPE_DATA_TYPE = 6,
    SCRIPT_TYPE_SELECTION = 7
};

/* Called with (context, script) whenever the script is marked changed. */
typedef RC (*FNSCRIPTCHANGED)(void *context, SCRIPT *script);
/* Releases a compiled form that an engine attached to the script. */
typedef RC (*FNSCRIPTCOMPILEDRELEASE)(void *compiled, SCRIPT *script);
/* Releases the interface object tied to a script or collection. */
typedef RC (*FNSCRIPTWRAPPERRELEASE)(void *wrapper);

/* ---- Scripts --------------------------------------------------------------------------- */

/* A new script: Lua, an empty source, no name or description, type 0, identifier 0, not
** changed, stamped now. RC_OUT_OF_MEMORY. */
RC ScriptCreate(SCRIPT **script);
RC ScriptCreateReference(SCRIPT **reference, SCRIPT *script);
/* Drops a reference; the last releases the strings and the compiled form. */
RC ScriptDestroy(SCRIPT *script);
/* ScriptDestroy as an FNDESTROY callback; a failure is traced. */
RC ScriptDestroyCallback(void *script);
/* A new script with the description, language, name, source and type of script (marked
** changed; identifier 0, no callbacks). Nothing is handed out on failure. */
RC ScriptCreateCopy(SCRIPT **copy, SCRIPT *script);

/* Store a copy of text (none clears) when it differs from the current one, and mark the script
** changed; a new source also drops the compiled form. */
RC ScriptSetName(SCRIPT *script, HSTRING name);
RC ScriptSetDescription(SCRIPT *script, HSTRING description);
RC ScriptSetSource(SCRIPT *script, HSTRING source);
/* Store the field and mark the script changed; a new type drops the compiled form. */
RC ScriptSetLanguage(SCRIPT *script, SCRIPT_LANGUAGE language);
RC ScriptSetType(SCRIPT *script, SCRIPT_TYPE type);
RC ScriptSetUniqueID(SCRIPT *script, int32_t id);
/* Sets the changed flag; true runs the change callback (its failure is returned and the time
** is not stamped), else the last change time is stamped. */
RC ScriptSetChanged(SCRIPT *script, bool changed);
RC ScriptSetChangedCallback(SCRIPT *script, FNSCRIPTCHANGED callback, void *context);
RC ScriptSetWrapper(SCRIPT *script, void *wrapper, FNSCRIPTWRAPPERRELEASE release);
/* Drops the current compiled form, then stores the new one with its release callback. */
RC ScriptSetCompiledScript(SCRIPT *script, void *compiled, FNSCRIPTCOMPILEDRELEASE release);

RC ScriptQueryName(SCRIPT *script, HSTRING *name);
RC ScriptQueryDescription(SCRIPT *script, HSTRING *description);
RC ScriptQuerySource(SCRIPT *script, HSTRING *source);
RC ScriptQueryLanguage(SCRIPT *script, SCRIPT_LANGUAGE *language);
RC ScriptQueryType(SCRIPT *script, SCRIPT_TYPE *type);
RC ScriptQueryUniqueID(SCRIPT *script, int32_t *id);
RC ScriptQueryCompiledScript(SCRIPT *script, void **compiled);
RC ScriptQueryLastChangeTime(SCRIPT *script, time_t *time);
RC ScriptQueryChanged(SCRIPT *script, bool *changed);
RC ScriptQueryWrapper(SCRIPT *script, void **wrapper, FNSCRIPTWRAPPERRELEASE *release);
/* 0 for the same handle or equal description, language, name, source and type; otherwise the
** first difference (a null script has no texts). */
int ScriptCompare(SCRIPT *a, SCRIPT *b);

/* Reads the "script" element the reader (an xmlTextReaderPtr) stands on into the script, up to
** its end tag, where the reader is left. encoding (none: "UTF-8") names the document's
** encoding. RC_XML_READ for a reader error or an input that ends inside the element; a
** failing setter's code. */
RC ScriptReadFromXml(SCRIPT *script, void *reader, const char *encoding, LOGSRC *logSource);
/* Reads a script file at path; parser messages go to log (may be null) as "SCR" 2000 messages.
** The script is left unchanged-flagged. RC_XML_READ when the file cannot be read. */
RC ScriptRead(SCRIPT *script, HSTRING path, void *unused, LOG *log);
/* Writes the "script" element with the open writer; the writer's failure is returned. */
RC ScriptWriteToXml(SCRIPT *script, XMLWRITER *writer);
/* Writes a script file (declaration and, with a script, its element) to the stream, closing
** it; clears the changed flag and stamps the time on success. */
RC ScriptWrite(SCRIPT *script, GIO *stream);
/* Replaces the file at the UTF-8 path with the script file through a temporary file in its
** folder (FileSaveThroughTemporary: the old file stays whole on failure, its owner, mode and
** attributes are kept, a link is followed);
** clears the changed flag and stamps the time on success. */
RC ScriptWriteToFile(SCRIPT *script, const char *path);

/* The language's name ("Lua", "unknown", "Python", "BinaryTemplate"; "unknown" otherwise). */
const char *GetScriptEngineTypeName(SCRIPT_LANGUAGE language);
/* "Generic" ... "Selection" for 1 to 7, null otherwise. */
const char *GetScriptTypeName(SCRIPT_TYPE type);

/* ---- Collections ----------------------------------------------------------------------- */

/* A new empty collection of type 0. RC_OUT_OF_MEMORY. */
RC ScriptCollectionCreate(SCRIPT_COLLECTION **collection);
RC ScriptCollectionCreateReference(SCRIPT_COLLECTION **reference, SCRIPT_COLLECTION *collection);
/* Drops a reference; the last releases every script's reference. */
RC ScriptCollectionDestroy(SCRIPT_COLLECTION *collection);
RC ScriptCollectionSetType(SCRIPT_COLLECTION *collection, SCRIPT_TYPE type);
RC ScriptCollectionQueryType(SCRIPT_COLLECTION *collection, SCRIPT_TYPE *type);
RC ScriptCollectionSetWrapper(SCRIPT_COLLECTION *collection, void *wrapper,
                              FNSCRIPTWRAPPERRELEASE release);
RC ScriptCollectionQueryWrapper(SCRIPT_COLLECTION *collection, void **wrapper,
                                FNSCRIPTWRAPPERRELEASE *release);
/* Appends the script with a reference of its own (duplicates allowed). RC_OUT_OF_MEMORY. */
RC ScriptCollectionAddScript(SCRIPT_COLLECTION *collection, SCRIPT *script);
/* Marks the first entry of script changed (its callback's failure is returned and the script
** stays), then removes it; a script not held is no failure. */
RC ScriptCollectionDeleteScript(SCRIPT_COLLECTION *collection, SCRIPT *script);
RC ScriptCollectionQueryScriptCount(SCRIPT_COLLECTION *collection, int32_t *count);
/* The script at index (borrowed); RC_OUT_OF_RANGE outside 0 to count - 1. */
RC ScriptCollectionQueryScriptByIndex(SCRIPT_COLLECTION *collection, int32_t index,
                                      SCRIPT **script);

#ifdef __cplusplus
}
#endif
