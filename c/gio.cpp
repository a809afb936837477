/*
** gio: the generic byte stream over a back-end table.
**
** Each operation checks what the stream itself knows (open flag, sizes of 0) and hands the
** rest to the back end, tracing its failures once more from here.
*/
#include "gio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "giofile.h"
#include "giomem.h"
#include "trace.h"

// Passes stream operations to a back end through a table of function pointers, along with the
// record that the back end made in GioCreate. Finding the size, reading into a byte buffer and
// copying are built from the basic operations; functions that need a particular back end compare
// the table first. GioCopyRange lets the kernel copy between two file streams as far as it can and
// finishes through copyBlocks. Reading, writing and seeking share one position, kept by the back
// end.
static const char kSource[] = "c/gio";

// One stream, shared by as many holders as references counts. Only GioOpen and GioClose change
// open, each after the back end has succeeded.
struct _GIO {
    int32_t references = 1;
    const GIO_FUNCTIONS *functions = nullptr;
    void *record = nullptr;
    bool open = false;
};

namespace {

// 8 MiB per call: a range of 20 MiB takes steps of 8, 8 and 4 when the kernel copies each in full.
const int64_t kKernelCopyBlock = 8 << 20;

/* RC_INVALID_PARAMETER (traced) unless gio runs on the back end functions. */
RC checkBackEnd(const GIO *gio, const GIO_FUNCTIONS *functions)
{
    // record is an untyped pointer, so the table is the only sign of what it points to. Check it
    // before handing the record to a GioMem or GioFile function.
    return gio->functions == functions ? 0 : TRACE_RC(RC_INVALID_PARAMETER);
}

/* Copies length bytes from the source's position to the destination's, through one buffer
** of at most GIO_COPY_BLOCK bytes. RC_FILE_READ when the source ends first. */
RC copyBlocks(GIO *destination, int64_t length, GIO *source)
{
    // length must be positive, as both callers ensure.
    const size_t block = size_t(std::min<int64_t>(length, GIO_COPY_BLOCK));
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[block]);
    if (!buffer)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    while (length > 0) {
        const size_t chunk = size_t(std::min<int64_t>(length, int64_t(block)));
        size_t count = 0;
        RC rc = GioRead(source, buffer.get(), chunk, &count);
        if (rc != 0)
            return TRACE_RC(rc);
        rc = GioWrite(destination, buffer.get(), count);
        if (rc != 0)
            return TRACE_RC(rc);
        // A short count is taken as the end of the source, so a back end must fill the chunk while
        // it has data. The bytes that did arrive have been written by now.
        if (count < chunk)
            return TRACE_RC(RC_FILE_READ);
        length -= int64_t(count);
    }
    return 0;
}

/* The descriptor of a file stream's file, or -1. */
int descriptorOf(const GIO *gio)
{
    int descriptor = -1;
    if (gio->functions != pGioFileFunctions || GioFileQueryDescriptor(gio->record, &descriptor))
        return -1;
    return descriptor;
}

/* Copies up to length bytes from position of the source's file to the destination's position
** with the kernel's copy, starting write-back of each block, until done or the kernel cannot
** copy (other file systems, an end of the source, a failure: the caller copies the rest);
** *copied tells how many. The destination's position ends behind them. */
RC copyInKernel(GIO *destination, int64_t position, int64_t length, GIO *source, int64_t *copied)
{
    *copied = 0;
    const int in = descriptorOf(source), out = descriptorOf(destination);
    if (in < 0 || out < 0)
        return 0;
    // The kernel writes to the descriptor directly, past any buffer of the stream. Buffered bytes
    // must go out first, or lseek would report a position that does not include them.
    if (RC rc = GioFlush(destination))
        return TRACE_RC(rc);
    loff_t from = position, to = lseek(out, 0, SEEK_CUR);
    if (to < 0)
        return 0; /* not a file that seeks */
    while (*copied < length) {
        const size_t block = size_t(std::min<int64_t>(length - *copied, kKernelCopyBlock));
        // Given offsets, the call advances from and to but leaves the descriptors' own positions
        // alone. That is why the destination is sought below and the source in GioCopyRange.
        const ssize_t n = copy_file_range(in, &from, out, &to, block, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // to already lies behind the block, so the block starts at to - n.
        sync_file_range(out, to - n, n, SYNC_FILE_RANGE_WRITE); /* a hint */
        *copied += n;
    }
    if (*copied == 0)
        return 0;
    if (RC rc = GioSeek(destination, to, GIO_SEEK_SET))
        return TRACE_RC(rc);
    return 0;
}

/* Writes the source from its position to its end into the open destination. */
RC copyRest(GIO *destination, GIO *source)
{
    int64_t size = 0, position = 0;
    RC rc = GioQuerySize(source, &size);
    if (rc == 0)
        rc = GioTell(source, &position);
    if (rc != 0)
        return TRACE_RC(rc);
    // Nothing is left to write, and copyBlocks needs a positive length. Size 100 at position 40
    // leaves 60 bytes.
    if (size <= position)
        return 0;
    rc = copyBlocks(destination, size - position, source);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

} // namespace

RC GioCreate(GIO **gio, const GIO_FUNCTIONS *functions)
{
    GIO *made = new (std::nothrow) GIO;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    made->functions = functions;
    // The caller's pointer is set only after the back end has made its record; on failure it stays
    // untouched.
    RC rc = functions->pfCreate(&made->record);
    if (rc != 0) {
        delete made;
        return TRACE_RC(rc);
    }
    *gio = made;
    return 0;
}

RC GioCreateFile(GIO **gio)
{
    RC rc = GioCreate(gio, pGioFileFunctions);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC GioCreateMem(GIO **gio)
{
    RC rc = GioCreate(gio, pGioMemFunctions);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC GioCreateReference(GIO **reference, GIO *gio)
{
    // No second stream is made: the holders share position and open state, and each must call
    // GioDestroy once.
    gio->references++;
    *reference = gio;
    return 0;
}

RC GioDestroy(GIO *gio)
{
    if (--gio->references > 0)
        return 0;
    RC rc = GioClose(gio);
    if (rc == 0)
        rc = gio->functions->pfDestroy(gio->record);
    // The stream survives a failure with one reference restored, so the caller still holds it and
    // may try again. If the close had succeeded, the next attempt skips it.
    if (rc != 0) {
        gio->references = 1;
        return TRACE_RC(rc);
    }
    delete gio;
    return 0;
}

RC GioOpen(GIO *gio, unsigned flags, HSTRING path)
{
    if (gio->open)
        return TRACE_RC(RC_INVALID_CONTEXT);
    RC rc = gio->functions->pfOpen(gio->record, flags, path);
    if (rc != 0)
        return TRACE_RC(rc);
    gio->open = true;
    return 0;
}

RC GioOpenFile(GIO *gio, unsigned flags, const char *path)
{
    HSTRING string = nullptr;
    RC rc = StringCreateFromUtf8String(&string, nullptr, path);
    if (rc != 0)
        return TRACE_RC(rc);
    rc = GioOpen(gio, flags, string);
    if (StringDestroy(string) != 0)
        TRACE_DESTROY_FAILED(string, "StringDestroy");
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC GioReopen(GIO *gio, unsigned flags)
{
    // Reopening is optional for a back end, and a missing entry is reported even when the stream
    // is closed.
    if (!gio->functions->pfReopen)
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    if (!gio->open)
        return TRACE_RC(RC_INVALID_CONTEXT);
    RC rc = gio->functions->pfReopen(gio->record, flags);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC GioClose(GIO *gio)
{
    if (!gio->open)
        return 0;
    RC rc = gio->functions->pfClose(gio->record);
    // open stays true on failure, so a later GioClose or GioDestroy tries again.
    if (rc != 0)
        return TRACE_RC(rc);
    gio->open = false;
    return 0;
}

RC GioRead(GIO *gio, void *buffer, size_t size, size_t *count)
{
    size_t n = 0;
    RC rc = size == 0 ? 0 : gio->functions->pfRead(gio->record, buffer, size, &n);
    if (rc != 0)
        return TRACE_RC(rc);
    if (count)
        *count = n;
    return 0;
}

RC GioReadToByteArray(GIO *gio, BYTEBUFFER *buffer, size_t size, size_t *count)
{
    const uint64_t used = buffer->cUsedEntries;
    uint8_t *room = nullptr;
    RC rc = ByteBufferAdd(buffer, size, &room);
    if (rc != 0)
        return TRACE_RC(rc);
    size_t n = 0;
    rc = GioRead(gio, room, size, &n);
    // Cuts the buffer back to what arrived: with 100 bytes used before and 10 read of 4096
    // requested, the count becomes 110, or 100 again if the read failed.
    buffer->cUsedEntries = used + (rc == 0 ? n : 0);
    if (rc != 0)
        return TRACE_RC(rc);
    if (count)
        *count = n;
    return 0;
}

RC GioWrite(GIO *gio, const void *data, size_t size)
{
    if (size == 0)
        return 0;
    RC rc = gio->functions->pfWrite(gio->record, data, size);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC GioWriteString(GIO *gio, const char *text)
{
    RC rc = GioWrite(gio, text, strlen(text));
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC GioFlush(GIO *gio)
{
    if (!gio->functions->pfFlush)
        return 0;
    RC rc = gio->functions->pfFlush(gio->record);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC GioSeek(GIO *gio, int64_t offset, int origin)
{
    RC rc = gio->functions->pfSeek(gio->record, offset, origin);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC GioTell(GIO *gio, int64_t *position)
{
    RC rc = gio->functions->pfTell(gio->record, position);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC GioQuerySize(GIO *gio, int64_t *size)
{
    // The size is the position after seeking to the end, so the back end must be able to seek. The
    // old position is noted first and restored last.
    int64_t position = 0;
    RC rc = GioTell(gio, &position);
    if (rc == 0)
        rc = GioSeek(gio, 0, GIO_SEEK_END);
    if (rc == 0)
        rc = GioTell(gio, size);
    if (rc == 0)
        rc = GioSeek(gio, position, GIO_SEEK_SET);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC GioCopyRange(GIO *destination, int64_t position, int64_t length, GIO *source)
{
    // Returns before any seek, so both positions stay as they were.
    if (length < 1)
        return 0;
    int64_t copied = 0;
    RC rc = GioSeek(source, position, GIO_SEEK_SET);
    if (rc == 0)
        rc = copyInKernel(destination, position, length, source, &copied);
    // The kernel copy did not move the source stream. With position 100, length 50 and 30 bytes
    // copied, the source goes to 130 and copyBlocks does the other 20. After a full kernel copy it
    // ends at 150, just as it would by blocks.
    if (rc == 0 && copied > 0)
        rc = GioSeek(source, position + copied, GIO_SEEK_SET);
    if (rc == 0 && copied < length)
        rc = copyBlocks(destination, length - copied, source);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC GioCopyToFile(GIO *source, const char *path)
{
    GIO *file = nullptr;
    RC rc = GioCreateFile(&file);
    if (rc != 0)
        return TRACE_RC(rc);
    rc = GioOpenFile(file, GIO_OPEN_WRITE | GIO_OPEN_CREATE, path);
    if (rc == 0)
        rc = copyRest(file, source);
    // The result of closing counts, because buffered data may reach the file only then. An earlier
    // failure takes precedence, and after a failed open this call does nothing.
    RC closed = GioClose(file);
    if (rc == 0)
        rc = closed;
    if (GioDestroy(file) != 0)
        TRACE_DESTROY_FAILED(file, "GioDestroy");
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC GioSetMemData(GIO *gio, const void *data, size_t size)
{
    RC rc = checkBackEnd(gio, pGioMemFunctions);
    if (rc != 0)
        return TRACE_RC(rc);
    if (GioMemSetData(gio->record, data, size) != 0)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    return 0;
}

RC GioQueryMemBufferRef(GIO *gio, BYTEBUFFER **buffer)
{
    RC rc = checkBackEnd(gio, pGioMemFunctions);
    if (rc != 0)
        return TRACE_RC(rc);
    return GioMemQueryBufferRef(gio->record, buffer);
}

RC GioQueryImplementationHandle(GIO *gio, void **record)
{
    *record = gio->record;
    // The record still belongs to the stream, and GioDestroy passes it to pfDestroy; it must not
    // be used after that.
    return 0;
}

RC GioAttachToFile(GIO *gio, FILE *file)
{
    RC rc = checkBackEnd(gio, pGioFileFunctions);
    if (rc != 0)
        return TRACE_RC(rc);
    // The open flag is not touched, so on a stream that was never opened GioClose returns without
    // calling the back end.
    return GioFileAttach(gio->record, file, -1);
}

RC GioAttachToFileDescriptor(GIO *gio, FILE *file, int descriptor)
{
    RC rc = checkBackEnd(gio, pGioFileFunctions);
    if (rc != 0)
        return TRACE_RC(rc);
    return GioFileAttach(gio->record, file, descriptor);
}

RC GioQueryFileDescriptor(GIO *gio, int *descriptor)
{
    RC rc = checkBackEnd(gio, pGioFileFunctions);
    if (rc != 0)
        return TRACE_RC(rc);
    return GioFileQueryDescriptor(gio->record, descriptor);
}
