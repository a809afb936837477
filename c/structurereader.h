/*
** structurereader: reads a grammar file into an empty grammar.
**
** The document streams through the XML library's text reader, validated against the grammar
** manager's schema (the built-in schema for a grammar without a manager, parsed once per
** process), with no network access; a document type declaration ends the read before the
** parser sees it, so no entity or attribute default ever applies. Each XML
** element goes to its start and end handler, which build structures, elements, masks, fixed
** values and scripts through the model's operations; references between structures and
** elements resolve by unique ID from the file or by top-level structure name, forward too;
** what the file names but never defines is supplied at the end and reported.
**
** Parser messages, schema violations and inconsistencies go to the log (tag "SRD", number
** 2000, with the line and column; the XML library's other messages go to the trace, never to
** the standard error stream) and do not end the read; failing model operations, a document
** that is not well-formed, an inheritance loop and a few structural faults do. Nothing is
** rolled back: a failed read leaves the grammar partly filled, the structures it had opened
** closed and added as their end tags would have added them. A read keeps no state after it returns and
** takes no lock; the grammar must not be used elsewhere meanwhile. Every failure is traced
** from "c/structurereader".
*/
#pragma once
#include <stdbool.h>

#include "dvgrammar.h"
#include "gio.h"
#include "log.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the file at path (UTF-8) into grammar and, on success, records path as its location.
** version (may be null) receives the root's version text, at most 19 characters and a
** terminator, after a full read. A header-only read stops after the grammar's own attributes
** (name, start structure, author, e-mail, complete flag, extension, type identifier), succeeds
** even when the file breaks later, and hands back no version. log (may be null) becomes the
** grammar's log and receives the read's messages. RC_XML_READ when the file cannot be opened
** or is not well-formed; RC_WRONG_XML_DOCTYPE for any document type declaration (also in a
** header-only read); RC_XML_SET_SCHEMA when the schema is refused; a failing model operation's
** code. */
RC GrammarReadFromFile(GRAMMAR *grammar, char *version, HSTRING path, LOG *log, bool headerOnly);

/* As GrammarReadFromFile (a full read) from a stream opened for reading; the read closes the
** stream (does not destroy it) and records no location. */
RC GrammarRead(GRAMMAR *grammar, char *version, GIO *gio, LOG *log);

/* The body of both: reads from reader (an xmlTextReaderPtr, freed by the read whatever the
** outcome). */
RC GrammarReadFromReader(GRAMMAR *grammar, char *version, void *reader, LOG *log, bool headerOnly);

#ifdef __cplusplus
}
#endif
