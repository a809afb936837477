/*
** memory: allocation helpers over the C allocator.
*/
#include "memory.h"

#include <cstdlib>

// Thin wrappers over the C allocator that take 64-bit sizes and return null for one that size_t
// cannot hold, rather than let the cast shorten it.
void *Alloc(uint64_t size)
{
    return size == 0 || size > SIZE_MAX ? nullptr : malloc(size_t(size));
}

void *CAlloc(uint64_t size)
{
    return size == 0 || size > SIZE_MAX ? nullptr : calloc(1, size_t(size));
}

void *Realloc(void *block, uint64_t size)
{
    if (size > SIZE_MAX)
        return nullptr;
    return realloc(block, size_t(size));
}

void Free(void *block)
{
    free(block);
}

RC FreeCallback(void *block)
{
    free(block);
    return 0;
}
