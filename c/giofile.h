/*
** giofile: the file back end of the byte stream, over the C library's buffered streams.
**
** The record holds the open stream (null while closed) and a copy of the path of the last
** open, which reopen uses. It closes only what it opened: GioFileDestroy leaves a stream
** open, and an attached stream belongs to whoever attached it. Offsets are 64-bit. Every
** operation but create, destroy, close and attach answers RC_INVALID_CONTEXT while there is
** no stream.
*/
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "gio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _GIOFILE GIOFILE; /* opaque; defined in giofile.cpp */

/* The file back end: create, destroy, open, reopen, close, read, write, flush, seek, tell. */
extern const GIO_FUNCTIONS *const pGioFileFunctions;

/* Hands out an empty record in *record. RC_OUT_OF_MEMORY. */
RC GioFileCreate(void **record);

/* Destroys the path copy and frees the record; does not close the stream. 0. */
RC GioFileDestroy(void *record);

/* Opens path with the mode of flags ("a", "w" or "r", "+" as gio.h says, then "b") and keeps
** a copy of the path, never blocking on a named pipe. A stream to read ("r") is opened only on
** a regular file (FileOpenRegular); one to write on whatever the path names.
** RC_FILE_OPEN; the code of a failing string operation. */
RC GioFileOpen(void *record, unsigned flags, HSTRING path);

/* Closes the stream and opens the kept path again as GioFileOpen does. RC_FILE_OPEN,
** after which there is no stream. */
RC GioFileReopen(void *record, unsigned flags);

/* Closes the stream; there is none afterwards, also when closing fails with RC_FILE_CLOSE,
** not traced (the C library releases the stream either way). 0 when there is none. */
RC GioFileClose(void *record);

/* Reads up to size bytes and stores the count. RC_FILE_READ when no byte was read (end of
** file or error). */
RC GioFileRead(void *record, void *buffer, size_t size, size_t *count);

/* Writes the bytes as one block. RC_FILE_WRITE unless all were written. */
RC GioFileWrite(void *record, const void *data, size_t size);

/* Flushes the stream. RC_FILE_FLUSH. */
RC GioFileFlush(void *record);

/* Positions the stream: origin 1 from the current position, 2 from the end, any other from
** the start. RC_FILE_SEEK. */
RC GioFileSeek(void *record, int64_t offset, int origin);

/* Stores the position. RC_FILE_TELL when the system cannot tell it. */
RC GioFileTell(void *record, int64_t *position);

/* Makes the record use file, an open stream that stays its owner's, writing to descriptor
** (-1: the stream's own). 0. */
RC GioFileAttach(void *record, FILE *file, int descriptor);

/* Stores the descriptor of the stream's file: the one given to attach, else the stream's own
** (-1 for a stream without one). */
RC GioFileQueryDescriptor(void *record, int *descriptor);

#ifdef __cplusplus
}
#endif
