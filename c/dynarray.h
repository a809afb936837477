/*
** dynarray: the growable arrays embedded in engine records and handed across the interface.
**
** A DYNAMIC_ARRAY counts entries of any size in signed 32 bits and names the callbacks that
** release an entry (pfDestroy with the entry, or pfDestroyRef with the entry and
** pvReferencing, the record that holds the reference); a BYTEBUFFER counts bytes in unsigned
** 64 bits. A zeroed record is an empty array. The first addition of n entries allocates
** exactly n; later growth is geometric. Added entries are zero-filled.
*/
#pragma once
#include <stdint.h>

#include "error.h"
#include "memory.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Releases the reference that the record referencing holds on entry. */
typedef RC (*FNDESTROYREF)(void *entry, void *referencing);

typedef struct {
    int32_t cUsedEntries;
    int32_t cAllocatedEntries;
    uint32_t ctEntrySize;
    uint32_t ctIncrement;
    void *pEntries;
    FNDESTROY pfDestroy;
    FNDESTROYREF pfDestroyRef;
    void *pvReferencing;
} DYNAMIC_ARRAY;

typedef struct {
    uint64_t cUsedEntries;
    uint64_t cAllocatedEntries;
    uint64_t ctEntrySize; /* always 1 */
    uint64_t ctIncrement;
    uint8_t *pEntries;
} BYTEBUFFER;

enum { DYNAMIC_ARRAY_INCREMENT = 256 };

/* Makes *array an empty array of entries of entrySize bytes, without callbacks. */
void DynamicArrayInit(DYNAMIC_ARRAY *array, uint32_t entrySize);

/* Appends count zero-filled entries and hands the first of them out in *added (may be null).
** Adding nothing allocates nothing. RC_OUT_OF_MEMORY (traced) leaves the array unchanged. */
RC DynamicArrayAdd(DYNAMIC_ARRAY *array, int32_t count, void **added);

/* Frees the entry memory (calling no callback) and leaves the array empty. */
void DynamicArrayFree(DYNAMIC_ARRAY *array);

/* Makes *buffer an empty byte buffer. */
void ByteBufferInit(BYTEBUFFER *buffer);

/* Appends count zero bytes and hands the first of them out in *added (may be null).
** RC_OUT_OF_MEMORY (traced) leaves the buffer unchanged. */
RC ByteBufferAdd(BYTEBUFFER *buffer, uint64_t count, uint8_t **added);

/* Frees the buffer's memory and leaves it empty. */
void ByteBufferFree(BYTEBUFFER *buffer);

#ifdef __cplusplus
}
#endif
