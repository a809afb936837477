/*
** giomem: the memory back end of the byte stream.
**
** The record's first field is the data, a byte buffer whose used count is the data length;
** the record owns it, and keeps it across close and reopen. Reads start at the position and
** advance it; writes always append behind the data and leave the position where it is. The
** position never lies before the start; it may lie past the end, where reads give 0 bytes.
*/
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "gio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _GIOMEM GIOMEM; /* opaque; defined in giomem.cpp, its first field a BYTEBUFFER */

/* The memory back end: create, destroy, open, reopen, close, read, write, no flush, seek,
** tell. */
extern const GIO_FUNCTIONS *const pGioMemFunctions;

/* Hands out an empty record in *record. RC_OUT_OF_MEMORY. */
RC GioMemCreate(void **record);

/* Frees the data and the record. 0. */
RC GioMemDestroy(void *record);

/* Readable and writable from GIO_OPEN_READ and GIO_OPEN_WRITE; GIO_OPEN_APPEND moves to the
** end of the data, else GIO_OPEN_CREATE empties it (keeping its memory) and moves to 0, else
** the position becomes 0. The path is ignored. 0. */
RC GioMemOpen(void *record, unsigned flags, HSTRING path);

/* As GioMemOpen. 0. */
RC GioMemReopen(void *record, unsigned flags);

/* Does nothing. 0. */
RC GioMemClose(void *record);

/* Copies up to size bytes from the position, advances it and stores the count (0 at or past
** the end). RC_INVALID_CONTEXT when not readable. */
RC GioMemRead(void *record, void *buffer, size_t size, size_t *count);

/* Appends size bytes behind the data. RC_INVALID_CONTEXT when not writable;
** RC_OUT_OF_MEMORY. */
RC GioMemWrite(void *record, const void *data, size_t size);

/* Origin 0 sets the position to offset, 1 adds it, 2 sets data length + offset; other
** origins change nothing. RC_FILE_SEEK, position unchanged, for a result before the start. */
RC GioMemSeek(void *record, int64_t offset, int origin);

/* Stores the position. 0. */
RC GioMemTell(void *record, int64_t *position);

/* Appends size bytes behind the data and makes the record readable; the position does not
** move. RC_OUT_OF_MEMORY. */
RC GioMemSetData(void *record, const void *data, size_t size);

/* Stores the data buffer of the record (the record's own address). 0. */
RC GioMemQueryBufferRef(void *record, BYTEBUFFER **buffer);

#ifdef __cplusplus
}
#endif
