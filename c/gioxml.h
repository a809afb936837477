/*
** gioxml: the input callbacks that let the XML library read a document from a generic stream.
**
** The stream (GIO *) is the callbacks' context; it is borrowed: the read callback reads from
** it, the close callback closes it (without destroying it). Every failure is traced from
** "c/gioxml".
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

#ifdef __cplusplus
}
#endif
