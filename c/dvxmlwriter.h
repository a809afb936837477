/*
** dvxmlwriter: the engine's one way of writing XML, laid out as libxml2's text writer does.
**
** Output goes to a generic stream (gio.h), so XML is written to files and memory alike, always
** UTF-8, indented by four spaces per level, with "yes"/"no" for booleans. The writer owns an
** output buffer of 64 KiB over the stream, so a failing stream shows at the call that fills
** the buffer, at the end of the document or at close; the stream stays the caller's: it is
** closed with the writer only when XmlWriterOpen was asked to, and never destroyed here.
** Text that XML 1.0 cannot hold is never written: a comment's "--" and a trailing "-" are
** split by a blank, and text or attribute values with characters XML 1.0 forbids (controls
** other than tab, newline and carriage return; U+FFFE, U+FFFF) are refused with
** RC_XML_WRITE. So the output is well-formed whatever the engine strings hold.
**
** Life: create, open once, start document, elements, end document, close or destroy. No lock:
** one thread writes a document. Every operation but XmlWriterOpen needs a valid writer; every
** failure (no open writer, no open element, a stream that refused a write: from then on every
** call fails) is traced at FATAL and returned as RC_XML_WRITE.
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "error.h"
#include "gio.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _XMLWRITER XMLWRITER; /* opaque; defined in dvxmlwriter.cpp */

/* Checks the libxml2 in use against version 2.9.10 and hands out a new zeroed writer (not
** open) in *writer. RC_OUT_OF_MEMORY (traced); nothing is handed out then. */
RC XmlWriterCreate(XMLWRITER **writer);

/* Binds the writer to a stream opened for writing: bytes go to the stream unchanged, and
** with closeStream the stream is closed (GioClose) when the writer is closed.
** RC_INVALID_PARAMETER for a null writer; RC_XML_WRITE without memory for the buffer. */
RC XmlWriterOpen(XMLWRITER *writer, GIO *stream, bool closeStream);

/* Writes the declaration <?xml version="1.0" encoding="UTF-8"?> and marks the document
** started. RC_XML_WRITE. */
RC XmlWriterStartDocument(XMLWRITER *writer);

/* Ends a started document, closing every element still open, and clears the mark; without a
** started document nothing happens and 0 is returned. RC_XML_WRITE. */
RC XmlWriterEndDocument(XMLWRITER *writer);

/* Opens an element with the UTF-8 name. RC_XML_WRITE. */
RC XmlWriterStartElement(XMLWRITER *writer, const char *name);

/* Closes the innermost open element. RC_XML_WRITE. */
RC XmlWriterEndElement(XMLWRITER *writer);

/* Writes a comment with the string's text (a "--" is written "- -", a trailing "-" gets a
** blank after it). RC_INVALID_PARAMETER for a null string; RC_XML_WRITE. */
RC XmlWriterWriteComment(XMLWRITER *writer, HSTRING text);

/* Writes text content; markup characters become entity references. A string without UTF-8
** text writes nothing. RC_INVALID_PARAMETER for a null string; RC_XML_WRITE. */
RC XmlWriterWriteString(XMLWRITER *writer, HSTRING text);

/* Writes an attribute with a UTF-8 value on the open element. RC_XML_WRITE. */
RC XmlWriterWriteAttribute(XMLWRITER *writer, const char *name, const char *value);

/* Writes "yes" for true, "no" for false through XmlWriterWriteAttribute. */
RC XmlWriterWriteBoolAttribute(XMLWRITER *writer, const char *name, bool value);

/* Writes the number in decimal ("%d"). RC_XML_WRITE. */
RC XmlWriterWriteIntAttribute(XMLWRITER *writer, const char *name, int32_t value);

/* Writes the number in decimal ("%lld"). RC_XML_WRITE. */
RC XmlWriterWriteLongIntAttribute(XMLWRITER *writer, const char *name, int64_t value);

/* Formats the value printf-style into 1,024 bytes (a longer result is cut to its first 1,023
** bytes) and writes it. RC_XML_WRITE. */
RC XmlWriterWriteFormatAttribute(XMLWRITER *writer, const char *name, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Writes the string's UTF-8 text as the value. RC_INVALID_PARAMETER for a null string;
** RC_XML_WRITE. */
RC XmlWriterWriteStringAttribute(XMLWRITER *writer, const char *name, HSTRING value);

/* Ends a started document, flushes the output and ends the output (closing the stream when
** the writer was opened so); 0 at once when not open. A failing end of the document gives
** RC_XML_WRITE and leaves the writer as it was; a failing flush or close of the stream gives
** RC_XML_WRITE after the output is ended. Nothing may be written afterwards. */
RC XmlWriterClose(XMLWRITER *writer);

/* Closes an open writer and frees it. A failing close (a stream that cannot be written) is
** returned after the writer is freed: the document is lost, and the caller told so. */
RC XmlWriterDestroy(XMLWRITER *writer);

#ifdef __cplusplus
}
#endif
