/*
** memory: the engine's exported allocation helpers.
**
** Plain blocks for callers that hand memory across the engine's interface (the bindings,
** the application). Nothing here traces or returns codes; a null result is the failure.
*/
#pragma once
#include <stdint.h>

#include "error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Destroy callback of collections and arrays: releases one entry. */
typedef RC (*FNDESTROY)(void *entry);

/* A new uninitialised block of size bytes; null for size 0 (nothing allocated) or when
** memory is exhausted. */
void *Alloc(uint64_t size);

/* As Alloc, but the block is zero-filled. */
void *CAlloc(uint64_t size);

/* Resizes block as realloc does: the moved or resized block, or null on failure with the old
** block still valid. A null block is allocated anew. */
void *Realloc(void *block, uint64_t size);

/* Frees a block of these functions; null does nothing. */
void Free(void *block);

/* FNDESTROY for entries that are plain blocks: frees the block, returns 0. */
RC FreeCallback(void *block);

#ifdef __cplusplus
}
#endif
