/*
** formatsreader: catalogues of the file formats for which grammars exist.
**
** A catalogue lists formats in the order they were read or added; each format holds five
** lists of records (names, types, grammars, specifications, descriptions), in the order of the
** document. Lists are growable arrays of pointers to their records; the catalogue owns the
** formats, the records and one reference on each of their strings. Readers of the lists (the
** grammar manager) borrow them. A missing attribute leaves its string null. No locks.
** Failures are traced from "c/formatsreader".
*/
#pragma once
#include <stddef.h>

#include "dynarray.h"
#include "log.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    HSTRING hLong; /* the display name */
    HSTRING hShort;
} FORMAT_NAME;

typedef struct {
    HSTRING hUti;
    HSTRING hMimeType;
    DYNAMIC_ARRAY Extensions; /* HSTRING entries, one extension each */
} FORMAT_TYPE;

typedef struct {
    HSTRING hUrl; /* where the grammar file lies */
    HSTRING hAppLink;
} FORMAT_GRAMMAR;

typedef struct {
    HSTRING hTitle; /* both left null: the element's content is not kept */
    HSTRING hUrl;
} FORMAT_SPECIFICATION;

typedef struct {
    HSTRING hText;
} FORMAT_DESCRIPTION;

typedef struct {
    DYNAMIC_ARRAY Names;          /* FORMAT_NAME * */
    DYNAMIC_ARRAY Types;          /* FORMAT_TYPE * */
    DYNAMIC_ARRAY Grammars;       /* FORMAT_GRAMMAR * */
    DYNAMIC_ARRAY Specifications; /* FORMAT_SPECIFICATION * */
    DYNAMIC_ARRAY Descriptions;   /* FORMAT_DESCRIPTION * */
} FORMAT;

typedef struct {
    DYNAMIC_ARRAY Formats; /* FORMAT * */
} FORMATS;

/* Hands out a new empty catalogue. RC_OUT_OF_MEMORY; *formats is null then. */
RC FormatsCreate(FORMATS **formats);

/* Frees the catalogue with its formats, records and string references. Null is ignored.
** Always 0. */
RC FormatsDestroy(FORMATS *formats);

/* Reads a formats.xml document of length bytes: root "formats" holding "format" elements, each
** holding "name", "type", "specification", "grammar" and "description" elements. Reader
** messages go to log (may be null) as module "FRM", number 2000. Hands out a new catalogue
** only when the whole document was read: RC_XML_READ for malformed XML, RC_INVALID_FORMAT for
** text outside the known elements, a document type declaration or a known element in the
** wrong place, RC_INVALID_PARAMETER for null bytes or a length past INT_MAX, RC_OUT_OF_MEMORY;
** *formats is null after any failure. Entities are never expanded or loaded. */
RC FormatsReadFromMemory(const void *bytes, size_t length, LOG *log, FORMATS **formats);

/* The format at index (borrowed). RC_INVALID_PARAMETER without a catalogue, RC_OUT_OF_RANGE
** for an index outside the list; *format is null then. */
RC FormatsQueryFormatByIndex(FORMATS *formats, int32_t index, FORMAT **format);

/* The first name record (borrowed). RC_INVALID_PARAMETER without a format, RC_OUT_OF_RANGE
** (not traced) when the format has no name. */
RC FormatQueryName(FORMAT *format, FORMAT_NAME **name);

/* The first grammar record (borrowed). RC_INVALID_PARAMETER without a format, RC_OUT_OF_RANGE
** (not traced) when the format has no grammar. */
RC FormatQueryGrammarUrl(FORMAT *format, FORMAT_GRAMMAR **grammar);

/* Appends a format of an installed grammar: one name (long: name), one type (uti, extensions
** split at blanks and commas) and one grammar (url: the grammar file's URL). Each string may
** be null and then stays empty; the format keeps references on them. RC_INVALID_PARAMETER
** without a catalogue, RC_OUT_OF_MEMORY (nothing appended). */
RC FormatsAddInstalledGrammar(FORMATS *formats, HSTRING url, HSTRING name, HSTRING uti,
                              HSTRING extensions);

#ifdef __cplusplus
}
#endif
