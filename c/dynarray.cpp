/*
** dynarray: growth of the engine's growable arrays.
*/
#include "dynarray.h"

#include <cstring>

#include "trace.h"

// Grows and frees two kinds of array that share one growth path: both add functions go through
// grow, which bounds the count, reallocates when the entries no longer fit and zero-fills the new
// ones. An array of sized entries is limited to INT32_MAX entries, a byte buffer to the 64-bit
// range. An addition may move the memory, so pointers handed out earlier must not be used after
// it.
static const char kSource[] = "c/dynarray";

namespace {

/* The new allocated count for used + count entries: exactly that for a first allocation,
** else at least used + count + increment and at least double the old size. */
uint64_t grownCapacity(uint64_t used, uint64_t allocated, uint64_t count, uint64_t increment)
{
    if (allocated == 0)
        return count;
    // With 1,000 of 1,000 entries used, an increment of 256 and one more wanted, 1,257 loses to
    // the doubled 2,000; with 10 of 10 used, 267 beats 20.
    uint64_t wanted = used + count + increment;
    return wanted > 2 * allocated ? wanted : 2 * allocated;
}

/* Makes room for count more entries and zero-fills them; false when memory is short. */
bool grow(void **entries, uint64_t used, uint64_t *allocated, uint64_t count, uint64_t entrySize,
          uint64_t increment, uint64_t limit)
{
    // Written as a subtraction so that a huge count can't wrap the sum; used must not exceed
    // limit.
    if (count > limit - used)
        return false;
    if (used + count > *allocated) {
        uint64_t capacity = grownCapacity(used, *allocated, count, increment);
        if (capacity > limit)
            capacity = limit;
        if (capacity > UINT64_MAX / entrySize)
            return false;
        // Kept apart from *entries until it is known to be good, so that a failure leaves the
        // caller's pointer and count unchanged.
        void *moved = Realloc(*entries, capacity * entrySize);
        if (!moved)
            return false;
        *entries = moved;
        *allocated = capacity;
    }
    memset(static_cast<uint8_t *>(*entries) + used * entrySize, 0, count * entrySize);
    return true;
}

} // namespace

void DynamicArrayInit(DYNAMIC_ARRAY *array, uint32_t entrySize)
{
    *array = DYNAMIC_ARRAY{};
    array->ctEntrySize = entrySize;
    array->ctIncrement = DYNAMIC_ARRAY_INCREMENT;
}

RC DynamicArrayAdd(DYNAMIC_ARRAY *array, int32_t count, void **added)
{
    if (count < 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    uint64_t allocated = uint64_t(array->cAllocatedEntries);
    if (count > 0 && !grow(&array->pEntries, uint64_t(array->cUsedEntries), &allocated,
                           uint64_t(count), array->ctEntrySize, array->ctIncrement, INT32_MAX))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    array->cAllocatedEntries = int32_t(allocated);
    // Computed after growing, as the memory may have moved. With a count of 0 this is the place
    // behind the last entry.
    if (added)
        *added = array->pEntries ? static_cast<uint8_t *>(array->pEntries) +
                                       uint64_t(array->cUsedEntries) * array->ctEntrySize
                                 : nullptr;
    array->cUsedEntries += count;
    return 0;
}

void DynamicArrayFree(DYNAMIC_ARRAY *array)
{
    Free(array->pEntries);
    array->pEntries = nullptr;
    array->cUsedEntries = 0;
    array->cAllocatedEntries = 0;
}

void ByteBufferInit(BYTEBUFFER *buffer)
{
    *buffer = BYTEBUFFER{0, 0, 1, DYNAMIC_ARRAY_INCREMENT, nullptr};
}

RC ByteBufferAdd(BYTEBUFFER *buffer, uint64_t count, uint8_t **added)
{
    void *entries = buffer->pEntries;
    if (count > 0 && !grow(&entries, buffer->cUsedEntries, &buffer->cAllocatedEntries, count, 1,
                           buffer->ctIncrement, UINT64_MAX))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    buffer->pEntries = static_cast<uint8_t *>(entries);
    if (added)
        *added = buffer->pEntries ? buffer->pEntries + buffer->cUsedEntries : nullptr;
    buffer->cUsedEntries += count;
    return 0;
}

void ByteBufferFree(BYTEBUFFER *buffer)
{
    Free(buffer->pEntries);
    buffer->pEntries = nullptr;
    buffer->cUsedEntries = 0;
    buffer->cAllocatedEntries = 0;
}
