/*
** gio: the engine's byte stream.
**
** One interface of open, read, write, seek, tell, flush and close over interchangeable back
** ends, chosen at creation by a table of functions (files: giofile.h; memory: giomem.h). A
** stream owns its back-end record and is reference-counted (1 after creation); it owns no
** stream attached with GioAttachToFile. Not open after creation; GioOpen sets the open flag,
** GioClose clears it. No lock: one thread uses a stream at a time.
**
** Positions and sizes are signed 64-bit, so files of any size work. Every failure is traced
** from "c/gio" in addition to the back end's own line.
*/
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "dynarray.h"
#include "error.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _GIO GIO; /* opaque; defined in gio.cpp */

/* A back end: create and destroy its record, and the stream operations on it. reopen and
** flush may be null. */
typedef struct {
    RC (*pfCreate)(void **record);
    RC (*pfDestroy)(void *record);
    RC (*pfOpen)(void *record, unsigned flags, HSTRING path);
    RC (*pfReopen)(void *record, unsigned flags);
    RC (*pfClose)(void *record);
    RC (*pfRead)(void *record, void *buffer, size_t size, size_t *count);
    RC (*pfWrite)(void *record, const void *data, size_t size);
    RC (*pfFlush)(void *record);
    RC (*pfSeek)(void *record, int64_t offset, int origin);
    RC (*pfTell)(void *record, int64_t *position);
} GIO_FUNCTIONS;

/* Open flags, a bit set. Files: APPEND opens "a", else CREATE "w", else "r"; READ adds "+"
** to "a" and "w", WRITE adds "+" to "r". Memory: READ and WRITE allow reading and writing;
** APPEND starts at the end of the data, else CREATE empties it. */
enum {
    GIO_OPEN_READ = 1,
    GIO_OPEN_WRITE = 2,
    GIO_OPEN_CREATE = 4,
    GIO_OPEN_APPEND = 8
};

/* Seek origins; the file back end takes any other value as GIO_SEEK_SET. */
enum {
    GIO_SEEK_SET = 0,
    GIO_SEEK_CUR = 1,
    GIO_SEEK_END = 2
};

/* Largest block that range copies move per read and write: small enough to stay in the
** processor's caches between the read and the write. */
enum { GIO_COPY_BLOCK = 262144 };

/* Hands out in *gio a new stream (count 1, not open) over the back end functions.
** RC_OUT_OF_MEMORY; a failing create's code. *gio is written only on success. */
RC GioCreate(GIO **gio, const GIO_FUNCTIONS *functions);

/* GioCreate with the file back end. */
RC GioCreateFile(GIO **gio);

/* GioCreate with the memory back end. */
RC GioCreateMem(GIO **gio);

/* Adds a reference and stores the same stream in *reference. 0. */
RC GioCreateReference(GIO **reference, GIO *gio);

/* Drops one reference. The last closes the stream if it is open, destroys the back-end
** record and frees the stream. A failing close or destroy is returned and the stream kept
** with one reference, so the call can be repeated. */
RC GioDestroy(GIO *gio);

/* Opens the back end with flags on path (ignored by the memory back end, may be null there)
** and sets the open flag. RC_INVALID_CONTEXT when the stream is open already; the back end's
** code (files: RC_FILE_OPEN). */
RC GioOpen(GIO *gio, unsigned flags, HSTRING path);

/* GioOpen with a path given as zero-terminated UTF-8 text; the string made for it is
** destroyed again. */
RC GioOpenFile(GIO *gio, unsigned flags, const char *path);

/* Reopens the open stream with new flags. RC_NOT_IMPLEMENTED when the back end cannot;
** RC_INVALID_CONTEXT when the stream is not open; the back end's code. */
RC GioReopen(GIO *gio, unsigned flags);

/* Closes an open stream and clears the open flag; 0 at once when not open. A failing close
** (files: RC_FILE_CLOSE) leaves the flag set. */
RC GioClose(GIO *gio);

/* Reads up to size bytes into buffer and stores the count read in *count (may be null).
** Size 0 gives 0 with a count of 0. A file stream at its end fails with RC_FILE_READ; a
** memory stream reads 0 bytes with 0. */
RC GioRead(GIO *gio, void *buffer, size_t size, size_t *count);

/* Reads up to size bytes behind the used bytes of buffer, growing it first, and adds the
** count read to its used count; *count as GioRead. RC_OUT_OF_MEMORY; a failing read leaves
** the used count unchanged. */
RC GioReadToByteArray(GIO *gio, BYTEBUFFER *buffer, size_t size, size_t *count);

/* Writes size bytes (files: at the position; memory: behind the data). Size 0 writes
** nothing and returns 0. */
RC GioWrite(GIO *gio, const void *data, size_t size);

/* GioWrite of the zero-terminated text without its terminator. */
RC GioWriteString(GIO *gio, const char *text);

/* Flushes buffered writes; 0 for back ends without a flush. */
RC GioFlush(GIO *gio);

/* Moves the position by offset from origin (GIO_SEEK_*). The back end's code (RC_FILE_SEEK
** for a position before the start). */
RC GioSeek(GIO *gio, int64_t offset, int origin);

/* Stores the position in *position. */
RC GioTell(GIO *gio, int64_t *position);

/* Stores the size in *size (the end position), leaving the position where it was. */
RC GioQuerySize(GIO *gio, int64_t *size);

/* Copies length bytes of source from position (from its start) to the destination's
** position: between two file streams by the kernel's copy, asking for each block copied to
** be written back to disk; else (or where the kernel cannot copy) in blocks of at most
** GIO_COPY_BLOCK bytes. Both positions end behind the bytes copied. A length below 1 copies
** nothing and returns 0. RC_FILE_READ when the source ends first (what it had is written). */
RC GioCopyRange(GIO *destination, int64_t position, int64_t length, GIO *source);

/* Writes the source's bytes from its position to its end into a new or emptied file at the
** UTF-8 path, in blocks; the source's position ends at its end. */
RC GioCopyToFile(GIO *source, const char *path);

/* Appends size bytes to a memory stream's data and makes it readable; the position does not
** move. RC_INVALID_PARAMETER for a stream of another back end; RC_OUT_OF_MEMORY. */
RC GioSetMemData(GIO *gio, const void *data, size_t size);

/* Stores a memory stream's data buffer (borrowed; valid until the stream is freed): its used
** count is the length of the data. RC_INVALID_PARAMETER for a stream of another back end. */
RC GioQueryMemBufferRef(GIO *gio, BYTEBUFFER **buffer);

/* Stores the back-end record (borrowed). For a memory stream its first field is the data
** buffer, as GioQueryMemBufferRef hands out. 0. */
RC GioQueryImplementationHandle(GIO *gio, void **record);

/* Makes a file stream read and write the given open stream, which stays its owner's: the
** stream is not marked open, so GioClose and GioDestroy leave it open.
** RC_INVALID_PARAMETER for a stream of another back end. */
RC GioAttachToFile(GIO *gio, FILE *file);

/* GioAttachToFile for a stream without a descriptor of its own (such as one made with
** fopencookie) whose bytes go to descriptor: range copies into it may write there directly. */
RC GioAttachToFileDescriptor(GIO *gio, FILE *file, int descriptor);

/* Stores the descriptor of a file stream's open file in *descriptor (borrowed: valid until the
** stream is closed or reopened; -1 for a stream without one). RC_INVALID_PARAMETER for a
** stream of another back end; RC_INVALID_CONTEXT when it has no open file. */
RC GioQueryFileDescriptor(GIO *gio, int *descriptor);

#ifdef __cplusplus
}
#endif
