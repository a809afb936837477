/*
** bytearray: byte storages, byte arrays, byte views, and bit and integer writes.
**
** A BYTESTORAGE is an immutable run of bytes: memory, a mapped file, or a file read through a
** stream on demand. Storages are reference-counted; each owns a binary semaphore held around
** every length query, range read and range copy, so that views on several threads can read one
** file. A file storage keeps a small cache of aligned blocks; a file is never read whole.
**
** A BYTEARRAY is an ordered list of pieces, each a range of a storage holding one reference to
** it. Edits never touch a storage: they add memory storages and split, shorten, merge or drop
** pieces, so an edit costs a search for its position, never a copy of file data. Every edit is
** announced to the change callbacks before and after, optionally inside an edit bracket of a
** named kind. Invariant after every completed operation: the pieces lie end to end from 0 and
** their lengths sum to the array's length. The modification counter changes with every change
** of a piece, so views can tell whether their cached bytes are still valid.
**
** A BYTEVIEW reads an array: contiguous bytes of any range (pointing into a memory or mapped
** storage when the range lies inside one piece, else assembled into the view's buffer and kept
** there until the array changes), bit ranges in three alignments, searches, and copies to a
** stream. Pointers a view hands out are borrowed: valid until the next access on that view or
** the next change of the array.
**
** Arrays and views take no lock and are used by one thread at a time; reference counts are
** plain integers. Bit B of an array lies in byte B / 8 at mask 0x80 >> (B mod 8).
*/
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "byteorder.h"
#include "dynarray.h"
#include "error.h"
#include "gio.h"
#include "log.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t BYTEARRAYPOS;
typedef uint64_t BYTEARRAYLENGTH;
typedef struct {
    BYTEARRAYPOS Pos;
    BYTEARRAYLENGTH Length;
} BYTEARRAYRANGE;

typedef struct _BYTESTORAGE BYTESTORAGE; /* opaque; defined in bytestorage.cpp */
typedef struct _BYTEARRAY BYTEARRAY;     /* opaque; defined in bytearray.cpp */
typedef struct _BYTEVIEW BYTEVIEW;       /* opaque; defined in byteview.cpp */

typedef int32_t BYTE_STORAGE_TYPE;
enum { BYTE_STORAGE_MEMORY = 0, BYTE_STORAGE_MAPPED_FILE = 1, BYTE_STORAGE_FILE = 2 };

/* ---- Byte storage ---- */

/* *storage = a new memory storage of size bytes. Adopt: takes data as it is (freed with Free
** when the storage goes, if size is above 0). Otherwise copies it; size 0 then gives 1.
** 11 for null data; 1 when memory is short; 28 when the lock cannot be made. *storage is
** written only on success; on failure adopted data stays the caller's. */
RC ByteStorageCreateFromMemory(BYTESTORAGE **storage, BYTE *data, size_t size, bool adopt);

/* *storage = a new file storage over stream (open for reading), holding its own reference to
** it: the caller may drop its reference at once. Reads move the stream's position; nothing is
** read here. 1 when memory is short; 28 when the lock cannot be made; 4020 (EISDIR, traced)
** when the stream reads a folder. */
RC ByteStorageCreateFromFile(BYTESTORAGE **storage, GIO *stream);

/* *storage = a new storage mapping the file at path from offset 0 over its size at creation.
** protection: 1 read (private mapping), 2 write or 3 read and write (shared mapping, flushed to
** the file when the storage goes). 7 when the file cannot be queried, 11 for protection outside
** 1-3, 17 when it cannot be opened, 6 when it cannot be mapped (after the system error's trace),
** 1 when memory is short. */
RC ByteStorageCreateFromMappedFile(BYTESTORAGE **storage, const char *path, int protection);

/* Adds a reference; *reference = storage. Always 0. */
RC ByteStorageCreateReference(BYTESTORAGE **reference, BYTESTORAGE *storage);

/* Drops a reference; the last releases the kind's data and the lock and frees the record. A
** failing release is returned and the record kept. */
RC ByteStorageDestroy(BYTESTORAGE *storage);

/* *type = the storage's kind. Always 0. */
RC ByteStorageQueryType(BYTESTORAGE *storage, BYTE_STORAGE_TYPE *type);

/* *length = the storage's length (for a file storage, the stream's size now), under the lock.
** The query's failure is traced and returned. */
RC ByteStorageQueryLength(BYTESTORAGE *storage, BYTEARRAYLENGTH *length);

/* Take and release the storage's lock (not re-entrant: a second access on one thread blocks).
** The semaphore's codes 30 and 31, traced. */
RC ByteStorageAccess(BYTESTORAGE *storage);
RC ByteStorageRelease(BYTESTORAGE *storage);

/* Writes the storage's range at the destination's position, under the lock. 2 for a range
** outside a memory or mapped storage; the stream's codes. */
RC ByteStorageWriteRangeToFile(BYTESTORAGE *storage, const BYTEARRAYRANGE *range, GIO *destination);

/* ---- Byte array ---- */

typedef int32_t BYTEARRAY_OPERATION;
enum {
    BYTEARRAY_OPERATION_EDIT = 1, /* opening or closing an edit bracket */
    BYTEARRAY_OPERATION_INSERT = 2,
    BYTEARRAY_OPERATION_DELETE = 3
};

typedef int32_t BYTEARRAY_CHANGE;
enum {
    BYTEARRAY_CHANGE_WRITE = 1,
    BYTEARRAY_CHANGE_UPDATE_RESULT = 2,
    BYTEARRAY_CHANGE_INSERT = 3,
    BYTEARRAY_CHANGE_REPLACE = 4,
    BYTEARRAY_CHANGE_INSERT_BYTE = 5,
    BYTEARRAY_CHANGE_REPLACE_BYTE = 6,
    BYTEARRAY_CHANGE_FILL = 7,
    BYTEARRAY_CHANGE_DELETE = 8,
    BYTEARRAY_CHANGE_CUT = 9,
    BYTEARRAY_CHANGE_PASTE = 10,
    BYTEARRAY_CHANGE_SCRIPT = 11,
    BYTEARRAY_CHANGE_LOAD = 12
};

/* A change notice: willChange before the change, false after it; change is the open bracket's
** kind (0 outside brackets); range is the operation's range (may be null for a bracket opened
** without one). A non-zero result stops the notice and the operation that sent it. */
typedef RC (*FNBYTEARRAYCHANGE)(BYTEARRAY *array, void *context, bool willChange,
                                BYTEARRAY_CHANGE change, BYTEARRAY_OPERATION operation,
                                const BYTEARRAYRANGE *range);

/* *array = a new empty array (callbacks enabled, no log). 1 when memory is short. */
RC ByteArrayCreate(BYTEARRAY **array);

/* Adds a reference; *reference = array. 11 for null. */
RC ByteArrayCreateReference(BYTEARRAY **reference, BYTEARRAY *array);

/* Drops a reference; the last empties the array (a failure there is returned and the record
** kept), drops the log and frees it. */
RC ByteArrayDestroy(BYTEARRAY *array);

/* Drops every piece and start position; length 0; no notices. A failing piece release is
** traced and returned (the other pieces are still dropped). */
RC ByteArrayEmpty(BYTEARRAY *array);

/* *length = the array's length. 11 for null, not traced. */
RC ByteArrayQueryLength(BYTEARRAY *array, BYTEARRAYLENGTH *length);

/* Drops the reference to the previous log and takes one to log (may be null). No array
** operation writes to it. 11 for a null array. */
RC ByteArraySetLog(BYTEARRAY *array, LOG *log);

/* *log = the array's log or null, borrowed. 11 for null, not traced. */
RC ByteArrayQueryLog(BYTEARRAY *array, LOG **log);

/* *consistent = the pieces lie end to end from 0 and sum to the length. Always 0. */
RC ByteArrayCheckConsistency(BYTEARRAY *array, bool *consistent);

/* Edits. Each sends an insert or delete notice pair (see the functions); a failing notice
** before the change leaves the array unchanged, one after it is returned after the change. */

/* Insert the whole storage at the end / at position. 2 for a position past the end. */
RC ByteArrayAppend(BYTEARRAY *array, BYTESTORAGE *storage);
RC ByteArrayInsert(BYTEARRAY *array, BYTEARRAYPOS position, BYTESTORAGE *storage);

/* Inserts the storage's range at position, extending or merging with neighbouring pieces of
** the same storage where the ranges join. 2 for a position past the end. */
RC ByteArrayInsertRange(BYTEARRAY *array, BYTEARRAYPOS position, const BYTEARRAYRANGE *range,
                        BYTESTORAGE *storage);

/* Copies size bytes into a new memory storage and inserts it. 11 for null data; size 0 does
** nothing and sends nothing. */
RC ByteArrayInsertBytes(BYTEARRAY *array, BYTEARRAYPOS position, const BYTE *data, size_t size);

/* Inserts all pieces of source (the same storage ranges) at position as one insert notice
** pair; source may be array itself. 11 for a null source; an empty source does nothing. When a
** piece cannot be inserted the closing notice is still sent and the failure returned. */
RC ByteArrayInsertByteArray(BYTEARRAY *array, BYTEARRAYPOS position, BYTEARRAY *source);

/* Appends the source's bytes in range, one piece and one insert notice pair per source piece
** touched. Length 0 does nothing; 2 for a range starting at or past the source's end (before
** any change) or reaching past it (after appending what exists). */
RC ByteArrayAppendArrayRange(BYTEARRAY *array, const BYTEARRAYRANGE *range, BYTEARRAY *source);

/* *array = a new array holding source's range. Nothing is handed out on failure. */
RC ByteArrayCreateFromByteArrayRange(BYTEARRAY **array, const BYTEARRAYRANGE *range,
                                     BYTEARRAY *source);

/* Removes the range. 11 when it reaches past the end (nothing sent). */
RC ByteArrayDeleteRange(BYTEARRAY *array, const BYTEARRAYRANGE *range);

/* Replaces the range (inside the array, or starting at its end to append) with the pattern
** repeated, the last repetition cut short: a delete notice pair when the range starts inside
** the array, then one insert pair. Memory grows with the pattern, not the range. 11 for a null
** array, an empty range or pattern, or a range reaching past the end; 2 for a range starting
** past the end. All before any notice. */
RC ByteArrayFillRange(BYTEARRAY *array, const BYTEARRAYRANGE *range, const BYTE *pattern,
                      size_t patternLength);

/* Overwrites the range with the buffer's first range-length bytes inside a bracket of kind
** BYTEARRAY_CHANGE_WRITE (delete, insert). 11, before any notice, for a range past the end or
** a buffer holding fewer bytes. Once the bracket is open, it is closed also after a failure;
** the first failure is returned. */
RC ByteArrayWriteBuffer(BYTEARRAY *array, const BYTEARRAYRANGE *range, const BYTEBUFFER *buffer);

/* Writes every piece's bytes in order at the stream's position; an empty array writes
** nothing. The stream is not opened, positioned, truncated or closed. */
RC ByteArrayWriteToFile(BYTEARRAY *array, GIO *destination);

/* Writes the array to the file at path without truncating it first, so that storages reading
** that file go on reading the old bytes: a temporary file in the same folder is written,
** flushed and renamed over path (FileSaveThroughTemporary: a link is followed, the owner, mode
** and attributes of the file it replaces are kept). The temporary file is removed after a
** failure, leaving path as it was. 17 when it cannot be made or path is no regular file, the
** write's codes (64 in place of 21 when a file the array is read from was cut short since),
** 23 when it cannot be flushed, 62 when it cannot be renamed. */
RC ByteArraySaveToPath(BYTEARRAY *array, const char *path);

/* Notices and brackets. */

/* Appends the callback (no duplicate check). 1 when memory is short. */
RC ByteArrayAddChangeCallback(BYTEARRAY *array, FNBYTEARRAYCHANGE callback, void *context);

/* Removes the first entry with this callback and context; 0 also when none matches. 11 for a
** null array. */
RC ByteArrayRemoveChangeCallback(BYTEARRAY *array, FNBYTEARRAYCHANGE callback, void *context);

/* While disabled, no callback is called at all. */
RC ByteArrayEnableChangeCallbacks(BYTEARRAY *array, bool enable);

/* Opens an edit bracket: stores change and range ({0, length} for null) and sends (will,
** change, EDIT, range as given). Brackets do not nest: a second one replaces the first. 11 for
** a null array. */
RC ByteArrayStartEditing(BYTEARRAY *array, BYTEARRAY_CHANGE change, const BYTEARRAYRANGE *range);

/* Closes the bracket: sends (did, stored change, EDIT, stored range); on success the stored
** change and range become 0. */
RC ByteArrayEndEditing(BYTEARRAY *array);

/* Stack of start positions. Push: 1 when memory is short. Pop on an empty stack traces "Stack
** of start positions if empty - can't pop entry" and returns 0. Query: the top, or 0 when
** empty; always 0. */
RC ByteArrayPushStartPos(BYTEARRAY *array, BYTEARRAYPOS position);
RC ByteArrayPopStartPos(BYTEARRAY *array);
RC ByteArrayQueryStartPos(BYTEARRAY *array, BYTEARRAYPOS *position);

/* Bit and integer writes. The range is a bit range {first bit, bit count}. */

/* Overwrites the bit range with the last count bits of source (its bits right-aligned), as one
** bracket of kind BYTEARRAY_CHANGE_WRITE around a delete and an insert of the covered bytes.
** Count 0 does nothing. 11, before any notice, for a range past the end. */
RC ByteArrayWriteBufferBits(BYTEARRAY *array, const BYTEARRAYRANGE *bits, const BYTEBUFFER *source);

/* Write value into the bit range in the given byte order. Whole bytes take the value's bytes in
** that order. Other big-endian fields take the value's low bits, most significant first;
** little-endian fields take its bytes from the least significant, the top bits last, so that a
** left-aligned bit access and QuerySignedIntFromDataBits read the value back. 3 for 0 bits, 2
** above 64 bits, 11 for another order or a range past the end; all before any notice. */
RC ByteArrayWriteSignedInt(BYTEARRAY *array, const BYTEARRAYRANGE *bits, INT64 value,
                           ENDIAN_TYPE order);
RC ByteArrayWriteUnsignedInt(BYTEARRAY *array, const BYTEARRAYRANGE *bits, UINT64 value,
                             ENDIAN_TYPE order);

/* ---- Byte view ---- */

typedef int32_t BYTE_ALIGNMENT;
enum {
    BYTE_ALIGNMENT_NO = 1,   /* bits in place, the bits outside the range cleared */
    BYTE_ALIGNMENT_LEFT = 2, /* first bit moved to the top of the first byte */
    BYTE_ALIGNMENT_RIGHT = 3 /* last bit moved to the bottom of the last byte */
};

typedef int32_t FIND_TYPE;
enum {
    FIND_TYPE_TEXT = 1, /* 1-3: the pattern's exact bytes */
    FIND_TYPE_HEX = 2,
    FIND_TYPE_NUMBER = 3,
    FIND_TYPE_MASK = 4,     /* every bit set in the pattern is set in the data */
    FIND_TYPE_PRINTABLE = 5 /* a run of bytes marked in the printable table */
};

/* Progress of a find or copy: percent done; setting *cancel stops the operation. A non-zero
** result ends a find with that code. */
typedef RC (*FNFINDPROGRESS)(void *context, double percent, bool *cancel);

typedef struct _FIND_PARAMS {
    FIND_TYPE type;
    BYTEARRAYPOS start; /* the search window [start, start + length) */
    BYTEARRAYLENGTH length;
    FNFINDPROGRESS progress; /* may be null */
    void *progressContext;
    BYTEBUFFER pattern;     /* used count = pattern length; owned by the caller */
    BYTE printable[256];    /* type 5: non-zero for the bytes that count as characters */
    uint64_t minimumLength; /* type 5: the run length sought */
    bool findLonger;        /* type 5: longer runs match too */
} FIND_PARAMS;

/* *view = a new view holding a reference to array. 11 for a null array, 1 when memory is
** short. */
RC ByteViewCreate(BYTEVIEW **view, BYTEARRAY *array);

/* Adds a reference; *reference = view. Always 0. */
RC ByteViewCreateReference(BYTEVIEW **reference, BYTEVIEW *view);

/* Drops a reference; the last drops the array reference (a failure is returned and the view
** kept) and frees the view. */
RC ByteViewDestroy(BYTEVIEW *view);

/* *array = the view's array, borrowed. 11 for null, not traced. */
RC ByteViewQueryByteArray(BYTEVIEW *view, BYTEARRAY **array);

/* *length = the array's length now. 11 for a null view (not traced). */
RC ByteViewQueryLength(BYTEVIEW *view, BYTEARRAYLENGTH *length);

/* *range = the array range the view's buffer holds ({0, 0} when none). 11 for null. */
RC ByteViewQueryAvailableRange(BYTEVIEW *view, BYTEARRAYRANGE *range);

/* *data = the range's bytes, contiguous, borrowed. 2 for a range past the end, 11 for an
** empty one; a storage's read failure is returned. */
RC ByteViewAccess(BYTEVIEW *view, const BYTEARRAYRANGE *range, const BYTE **data);

/* Copies the range's bytes to the start of destination, whose used count becomes the range's
** length. Codes of ByteViewAccess; 1 when the destination cannot grow. */
RC ByteViewRead(BYTEVIEW *view, const BYTEARRAYRANGE *range, BYTEBUFFER *destination);

/* *data = the bytes covering the bit range, aligned as asked (borrowed); *count (may be null)
** = their number: the covered bytes for BYTE_ALIGNMENT_NO, ceil(bits / 8) for left and right.
** 11 for 0 bits, 2 for a range past the end. */
RC ByteViewAccessBits(BYTEVIEW *view, const BYTEARRAYRANGE *bits, BYTE_ALIGNMENT alignment,
                      const BYTE **data, size_t *count);

/* Searches the window for the first match; *found tells whether *range holds one. Pattern
** or minimum length 0, an empty window or another type finds nothing. Progress is called
** whenever the whole percent of the position within the array grows; cancelling gives 0 and
** not found. A failing access or progress callback is returned with *found false. */
RC ByteViewFind(BYTEVIEW *view, const FIND_PARAMS *params, BYTEARRAYRANGE *range, bool *found);

/* Writes the range's bytes (the whole array for null) at the stream's position in chunks of
** 100 MiB. progress (may be null) hears the percent done before each chunk and once at the end
** (100 after a complete copy or an empty range); its result is ignored. Setting *cancel: one
** more call with the same percent, then 26, not traced. A failing access or write is returned
** after the final call. */
RC ByteViewCopyToFile(BYTEVIEW *view, const BYTEARRAYRANGE *range, GIO *destination,
                      FNFINDPROGRESS progress, void *context);

/* FNCOMPARE of two BYTEARRAYPOS: -1, 0 or 1. */
int CompareByteArrayPos(const void *first, const void *second);

/* FNCOMPARE of two BYTEARRAYRANGE by position only. */
int CompareByteArrayRanges(const void *first, const void *second);

typedef struct {
    float red, green, blue; /* 0 to 1 */
} RGBCOLOR;

/* FNCOMPARE of two RGBCOLOR: red, then green, then blue decides; 1 when the first's component
** is greater, -1 otherwise (also for NaN); 0 when all are equal. */
int RgbColorCompare(const void *first, const void *second);

#ifdef __cplusplus
}
#endif
