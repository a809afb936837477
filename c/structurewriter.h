/*
** structurewriter: writes grammars as grammar files through the XML writer (dvxmlwriter.h).
**
** The writer writes what the reader needs to rebuild the grammar and leaves out what the
** reader derives anyway: properties a structure or element inherits from its base, values
** equal to the defaults (but a value set over a base's other value, such as a repeat count of
** 1), and derived elements equal to their base elements in everything the writer would write.
** Every setting the reader takes is written, so that read, write and read give the grammar
** that was read first: a number's byte alignment, the minimum, maximum and fixed values of
** every kind whose values are tested, and a script element's processing script after its own
** script (the script in force, when a processing script follows). References between structures and elements are written by name (name
** mode) or by unique ID (ID mode); in name mode a reference whose target the reader could not
** find by name (a nested or unnamed structure) and every target of a repeat, referenced-size or
** relative-to reference is written in the "id:" form, with the target's `id`.
**
** Numbers are written so that they read back as the same numbers whatever the display:
** integers in decimal, or in the hexadecimal, octal and binary displays as hexadecimal with a
** sign ("-0x2"); floats in their shortest round-trip form (hexadecimal floating point in the
** hexadecimal display).
**
** The writer keeps no state beyond one call; the grammar is only read and must not change
** while it is written; no lock. Every failure is traced from "c/structurewriter" and ends the
** write with its code; the output then holds what was written up to the failure.
*/
#pragma once
#include <stdbool.h>

#include "dvgrammar.h"
#include "dvxmlwriter.h"
#include "element.h"
#include "error.h"
#include "gio.h"
#include "strutil.h"
#include "structure.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the document (declaration, `gfmt` with `version` when version is given, and the
** grammar when one is given) to a stream opened for writing; with closeStream the stream is
** closed (not destroyed) at the end. */
RC GrammarWrite(GRAMMAR *grammar, const char *version, GIO *stream, bool idMode, bool closeStream);

/* Writes the grammar to the file at path without ever cutting the file that is there: through a
** temporary file renamed over it (FileSaveThroughTemporary: a symbolic link at path is
** followed, only a regular file is replaced), then records path as the grammar's location. On failure the old
** file, the location and path's folder stay as they were. */
RC GrammarWriteToFile(GRAMMAR *grammar, const char *version, HSTRING path, bool idMode);

/* Writes one structure, with its elements, as a `structure` element. */
RC GrammarWriteStructure(HSTRUCTURE structure, XMLWRITER *writer, bool idMode);

/* Writes one element of structure (nothing for a derived element equal to its base element). */
RC GrammarWriteElement(STRUCTURE_ELEMENT *element, HSTRUCTURE structure, XMLWRITER *writer, bool idMode);

#ifdef __cplusplus
}
#endif
