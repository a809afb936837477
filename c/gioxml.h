/*
** gioxml: the input callbacks that let the XML library read a document from a generic stream.
**
** The stream (GIO *) is the callbacks' context; it is borrowed: the read callback reads from
** it, the close callback closes it (without destroying it).
**
** A guarded input reads the same way but never hands a document type declaration over: the
** bytes pass through a second, silent parser first, which stops at the declaration (the input
** then ends before the chunk that holds it, and records its name) or at the first element
** (then the bytes pass unchecked). So no entity declaration, attribute default or outside
** subset of a document reaches the reader. Every failure is traced from "c/gioxml".
*/
#pragma once
#include "gio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads up to length bytes of the stream into buffer and returns the count read. A failing
** read is traced and returns what was read (0 at the end of the input), which ends the
** document for the parser. */
int XmlInputReadFromGioCallback(void *gio, char *buffer, int length);

/* Closes the stream; 0 on success, 1 after a traced failure. */
int XmlInputCloseGioCallback(void *gio);

typedef struct _XMLGUARDEDINPUT XMLGUARDEDINPUT; /* opaque; defined in gioxml.cpp */

/* A new guarded input over gio (borrowed) in *input, the caller's. RC_OUT_OF_MEMORY (traced);
** *input is null then. */
RC XmlGuardedInputCreate(XMLGUARDEDINPUT **input, GIO *gio);

/* Frees the input (not the stream); null is ignored. */
void XmlGuardedInputDestroy(XMLGUARDEDINPUT *input);

/* The callbacks of a guarded input (the context): as the stream's, but the read returns 0
** from the chunk that holds a document type declaration on. */
int XmlGuardedInputReadCallback(void *input, char *buffer, int length);
int XmlGuardedInputCloseCallback(void *input);

/* The name of the document type declaration the input held back (borrowed, "" for a
** declaration without a name), or null when it met none. */
const char *XmlGuardedInputQueryDoctype(const XMLGUARDEDINPUT *input);

/* Whether any byte of the stream has reached the reader (false for an empty file). */
bool XmlGuardedInputQueryPassedAny(const XMLGUARDEDINPUT *input);

#ifdef __cplusplus
}
#endif
