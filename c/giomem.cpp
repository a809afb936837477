/*
** giomem: the memory back end of the byte stream, over one growable byte buffer.
*/
#include "giomem.h"

#include <cstring>
#include <new>

#include "trace.h"

// Keeps a stream's bytes in one growable buffer beside a separate read position. Writes and
// directly set data share one append helper and leave the position alone, so new bytes can be read
// from where reading stood. The flags of the latest open decide whether reads and writes are
// allowed, except that setting data switches reading on by itself.
static const char kSource[] = "c/giomem";

struct _GIOMEM {
    BYTEBUFFER data; /* first field: GioMemQueryBufferRef hands out the record as the buffer */
    int64_t position = 0;
    bool writable = false;
    bool readable = false;
};

namespace {

GIOMEM *asMem(void *record)
{
    return static_cast<GIOMEM *>(record);
}

int64_t dataLength(const GIOMEM *mem)
{
    return int64_t(mem->data.cUsedEntries);
}

RC append(GIOMEM *mem, const void *data, size_t size)
{
    uint8_t *added = nullptr;
    RC rc = ByteBufferAdd(&mem->data, size, &added);
    if (rc != 0)
        return TRACE_RC(rc);
    // With size 0 the pointers may be null, which memcpy does not allow even for no bytes.
    if (size > 0)
        memcpy(added, data, size);
    return 0;
}

const GIO_FUNCTIONS kMemFunctions = {
    GioMemCreate, GioMemDestroy, GioMemOpen, GioMemReopen, GioMemClose,
    GioMemRead,   GioMemWrite,   nullptr,    GioMemSeek,   GioMemTell,
};

} // namespace

const GIO_FUNCTIONS *const pGioMemFunctions = &kMemFunctions;

RC GioMemCreate(void **record)
{
    GIOMEM *mem = new (std::nothrow) GIOMEM;
    if (!mem)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    ByteBufferInit(&mem->data);
    *record = mem;
    return 0;
}

RC GioMemDestroy(void *record)
{
    GIOMEM *mem = asMem(record);
    ByteBufferFree(&mem->data);
    delete mem;
    return 0;
}

RC GioMemOpen(void *record, unsigned flags, HSTRING)
{
    return GioMemReopen(record, flags);
}

RC GioMemReopen(void *record, unsigned flags)
{
    GIOMEM *mem = asMem(record);
    mem->readable = (flags & GIO_OPEN_READ) != 0;
    mem->writable = (flags & GIO_OPEN_WRITE) != 0;
    // Tested before CREATE, so the two flags together keep the data.
    if (flags & GIO_OPEN_APPEND) {
        mem->position = dataLength(mem);
        return 0;
    }
    if (flags & GIO_OPEN_CREATE)
        mem->data.cUsedEntries = 0;
    mem->position = 0;
    return 0;
}

RC GioMemClose(void *)
{
    return 0;
}

RC GioMemRead(void *record, void *buffer, size_t size, size_t *count)
{
    GIOMEM *mem = asMem(record);
    if (!mem->readable)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // The comparison guards the subtraction: past the end the difference would be negative and
    // wrap to a huge count. With 10 bytes of data, position 8 and size 5, two bytes are copied and
    // the position becomes 10; the next read gives 0.
    uint64_t available =
        mem->position < dataLength(mem) ? uint64_t(dataLength(mem) - mem->position) : 0;
    size_t n = available < size ? size_t(available) : size;
    if (n > 0)
        memcpy(buffer, mem->data.pEntries + mem->position, n);
    mem->position += int64_t(n);
    *count = n;
    return 0;
}

RC GioMemWrite(void *record, const void *data, size_t size)
{
    GIOMEM *mem = asMem(record);
    if (!mem->writable)
        return TRACE_RC(RC_INVALID_CONTEXT);
    RC rc = append(mem, data, size);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC GioMemSeek(void *record, int64_t offset, int origin)
{
    GIOMEM *mem = asMem(record);
    int64_t base = 0;
    if (origin == GIO_SEEK_CUR)
        base = mem->position;
    else if (origin == GIO_SEEK_END)
        base = dataLength(mem);
    else if (origin != GIO_SEEK_SET)
        return 0;
    int64_t target = 0;
    // With 10 bytes of data, offset -3 from the end gives 7, while -11 gives -1 and fails. The
    // position is assigned only after both tests.
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return TRACE_RC(RC_FILE_SEEK);
    mem->position = target;
    return 0;
}

RC GioMemTell(void *record, int64_t *position)
{
    *position = asMem(record)->position;
    return 0;
}

RC GioMemSetData(void *record, const void *data, size_t size)
{
    GIOMEM *mem = asMem(record);
    RC rc = append(mem, data, size);
    if (rc != 0)
        return TRACE_RC(rc);
    mem->readable = true;
    return 0;
}

// The buffer is live: changing its used count changes the length that reads and seeks from the end
// go by, while the position stays.
RC GioMemQueryBufferRef(void *record, BYTEBUFFER **buffer)
{
    *buffer = &asMem(record)->data;
    return 0;
}
