/*
** bytestorage: the storages under byte arrays: memory, mapped files and files read through a
** stream. Each kind is a StorageKind object; the record adds the reference count and the lock.
** A file storage also maps ranges of its file for searches, read under a guard that turns a
** bus error on them (the file cut short meanwhile) into a failed read.
*/
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "bytearraypriv.h"
#include "trace.h"

static const char kSource[] = "c/bytearray";

namespace
{

/* A read of mapped bytes in progress on this thread: a fault on its pages jumps back. Reads
** nest; each guard knows the one it runs inside. */
struct FaultGuard {
    sigjmp_buf jump;
    const BYTE *begin, *end;
    FaultGuard *outer;
};
thread_local FaultGuard *activeGuard __attribute__((tls_model("initial-exec"))) = nullptr;
struct sigaction previousBusAction;

/* A bus error on the pages of one of this thread's guards returns to the innermost such guard;
** any other goes on to the handler that was there before. */
void onBusError(int signal, siginfo_t *info, void *context)
{
    const auto *at = static_cast<const BYTE *>(info->si_addr);
    for (FaultGuard *guard = activeGuard; guard && info->si_code > 0; guard = guard->outer)
        if (at >= guard->begin && at < guard->end)
            siglongjmp(guard->jump, 1);
    if (previousBusAction.sa_flags & SA_SIGINFO) {
        previousBusAction.sa_sigaction(signal, info, context);
    } else if (previousBusAction.sa_handler == SIG_DFL) {
        sigaction(SIGBUS, &previousBusAction, nullptr); /* delivered on return */
        raise(SIGBUS);
    } else if (previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
    }
}

/* Installs the bus error handler once; false when it cannot be. */
bool busGuardReady()
{
    static const bool ready = [] {
        struct sigaction action = {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, nullptr, &previousBusAction) == 0 &&
               sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    return ready;
}

/* Fails with 2 (traced) unless {position, length} lies inside size bytes. */
RC checkRange(uint64_t position, uint64_t length, uint64_t size)
{
    if (position > size || length > size - position)
        return TRACE_RC(RC_OUT_OF_RANGE);
    return 0;
}

/* A storage whose bytes lie in this process's memory: direct access, reads by copying. */
class BytesInMemory : public StorageKind
{
  public:
    BytesInMemory(BYTE *data, uint64_t size) : m_data(data), m_size(size) {}
    RC queryLength(uint64_t *length) override
    {
        *length = m_size;
        return 0;
    }
    const BYTE *pointer(uint64_t position, uint64_t length) override
    {
        return position <= m_size && length <= m_size - position ? m_data + position : nullptr;
    }
    RC readRange(uint64_t position, uint64_t length, BYTEBUFFER *destination) override
    {
        if (RC rc = checkRange(position, length, m_size))
            return rc;
        uint8_t *at = nullptr;
        if (RC rc = ReserveBytes(destination, length, &at))
            return TRACE_RC(rc);
        if (length > 0)
            memcpy(at, m_data + position, length);
        destination->cUsedEntries += length;
        return 0;
    }
    RC writeRange(uint64_t position, uint64_t length, GIO *destination) override
    {
        if (RC rc = checkRange(position, length, m_size))
            return rc;
        if (RC rc = GioWrite(destination, m_data + position, length))
            return TRACE_RC(rc);
        return 0;
    }

  protected:
    BYTE *m_data;
    uint64_t m_size;
};

class MemoryKind : public BytesInMemory
{
  public:
    using BytesInMemory::BytesInMemory;
    ~MemoryKind() override
    {
        if (owned && m_size > 0)
            Free(m_data);
    }
    bool owned = true; /* the bytes go with the kind */
};

class MappedKind : public BytesInMemory
{
  public:
    MappedKind(BYTE *address, uint64_t size, bool writable)
        : BytesInMemory(address, size), m_writable(writable)
    {
    }
    RC release() override
    {
        if (m_writable && msync(m_data, m_size, MS_SYNC) != 0) {
            RC rc = RC_FILE_FLUSH;
            TraceErrno(nullptr, kSource, __LINE__, "msync", &rc);
            return TRACE_RC(rc);
        }
        munmap(m_data, m_size);
        return 0;
    }

  private:
    bool m_writable;
};

/* A storage over a stream. Small reads are served from a few cached aligned blocks, each
** loaded with one seek and read; large reads go to the stream directly. Saving copies ranges
** from stream to stream. Searches map the file in windows two GiB long at a whole GiB, the
** last one kept, so that the next search and one moving on find its pages mapped already. */
class FileKind : public StorageKind
{
  public:
    explicit FileKind(GIO *stream) : m_stream(stream) {}
    RC release() override
    {
        if (RC rc = GioDestroy(m_stream))
            return TRACE_RC(rc);
        return 0;
    }
    RC queryLength(uint64_t *length) override
    {
        int64_t size = 0;
        if (RC rc = GioQuerySize(m_stream, &size))
            return TRACE_RC(rc);
        *length = uint64_t(size);
        return 0;
    }
    RC readRange(uint64_t position, uint64_t length, BYTEBUFFER *destination) override;
    RC writeRange(uint64_t position, uint64_t length, GIO *destination) override
    {
        if (RC rc = GioCopyRange(destination, int64_t(position), int64_t(length), m_stream))
            return TRACE_RC(rc);
        return 0;
    }
    bool map(uint64_t position, uint64_t length, FileMapping *mapping) override;

  private:
    static constexpr uint64_t kBlockSize = 128 * 1024;
    struct Block {
        uint64_t index = UINT64_MAX;
        uint64_t length = 0; /* bytes the file had there; short at its end */
        uint64_t lastUse = 0;
        std::vector<uint8_t> bytes;
    };
    RC readAt(uint64_t position, uint64_t length, uint8_t *out, uint64_t *got);
    RC cachedBlock(uint64_t index, const Block **block);
    RC readThroughBlocks(uint64_t position, uint64_t length, uint8_t *out, uint64_t *got);

    GIO *m_stream;
    std::array<Block, 4> m_blocks;
    uint64_t m_clock = 0;
    /* The pages mapped for searches, kept for the next one, and the file they are of. */
    static constexpr uint64_t kKeptWindow = 1ull << 30;
    std::shared_ptr<const MappedPages> m_pages;
    std::pair<dev_t, ino_t> m_pagesFile;
};

RC FileKind::readAt(uint64_t position, uint64_t length, uint8_t *out, uint64_t *got)
{
    *got = 0;
    size_t count = 0;
    if (RC rc = GioSeek(m_stream, int64_t(position), GIO_SEEK_SET))
        return TRACE_RC(rc);
    if (RC rc = GioRead(m_stream, out, length, &count))
        return TRACE_RC(rc);
    *got = count;
    return 0;
}

RC FileKind::cachedBlock(uint64_t index, const Block **found)
{
    Block *victim = &m_blocks[0];
    for (Block &b : m_blocks) {
        if (b.index == index) {
            b.lastUse = ++m_clock;
            *found = &b;
            return 0;
        }
        if (b.lastUse < victim->lastUse)
            victim = &b;
    }
    try {
        victim->bytes.resize(kBlockSize);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    victim->index = UINT64_MAX;
    if (RC rc = readAt(index * kBlockSize, kBlockSize, victim->bytes.data(), &victim->length))
        return TRACE_RC(rc);
    victim->index = index;
    victim->lastUse = ++m_clock;
    *found = victim;
    return 0;
}

RC FileKind::readThroughBlocks(uint64_t position, uint64_t length, uint8_t *out, uint64_t *got)
{
    *got = 0;
    while (*got < length) {
        const uint64_t at = position + *got, index = at / kBlockSize;
        const Block *block = nullptr;
        if (RC rc = cachedBlock(index, &block)) {
            if (rc == RC_FILE_READ && *got > 0)
                break; /* the file ends where the last block did */
            return TRACE_RC(rc);
        }
        const uint64_t offset = at - index * kBlockSize;
        if (block->length <= offset)
            break;
        const uint64_t part = std::min(length - *got, block->length - offset);
        memcpy(out + *got, block->bytes.data() + offset, part);
        *got += part;
        if (block->length < kBlockSize)
            break;
    }
    return 0;
}

RC FileKind::readRange(uint64_t position, uint64_t length, BYTEBUFFER *destination)
{
    uint8_t *at = nullptr;
    if (RC rc = ReserveBytes(destination, length, &at))
        return TRACE_RC(rc);
    uint64_t got = 0;
    RC rc = length >= kBlockSize ? readAt(position, length, at, &got)
                                 : readThroughBlocks(position, length, at, &got);
    if (rc)
        return TRACE_RC(rc);
    if (got < length) { /* the file ended early (cut short since): the bytes are not there */
        TraceFatal(nullptr, kSource, __LINE__, "Error reading '%ld' bytes from file", long(length));
        return TRACE_RC(RC_FILE_READ);
    }
    destination->cUsedEntries += length;
    return 0;
}

bool FileKind::map(uint64_t position, uint64_t length, FileMapping *mapping)
{
    int descriptor = -1;
    struct stat status;
    if (GioQueryFileDescriptor(m_stream, &descriptor) != 0 || fstat(descriptor, &status) != 0 ||
        !S_ISREG(status.st_mode))
        return false;
    const uint64_t size = uint64_t(status.st_size);
    if (position > size || length > size - position)
        return false; /* the read road tells what is missing */
    if (!busGuardReady())
        return false;
    const bool kept = m_pages && m_pagesFile == std::pair(status.st_dev, status.st_ino) &&
                      position >= m_pages->start &&
                      position + length <= m_pages->start + m_pages->size;
    if (!kept) {
        const uint64_t start = position - position % kKeptWindow;
        const uint64_t end = std::min(size, std::max(position + length, start + 2 * kKeptWindow));
        try {
            auto pages = std::make_shared<const MappedPages>(descriptor, start, end - start);
            if (!pages->base)
                return false;
            m_pages = std::move(pages);
        } catch (const std::bad_alloc &) {
            return false;
        }
        m_pagesFile = {status.st_dev, status.st_ino};
    }
    mapping->hold(m_pages, position);
    return true;
}

/* What a storage record holds besides its bytes: itself, its kind, its lock. */
constexpr uint64_t kRecordBytes = sizeof(BYTESTORAGE) + 256;

/* Hands out a storage owning kind, which holds bytes in memory; on failure kind is deleted. */
RC createStorage(BYTESTORAGE **storage, StorageKind *kind, BYTE_STORAGE_TYPE type,
                 uint64_t bytes = 0)
{
    auto *record = new (std::nothrow) BYTESTORAGE{1, kind, nullptr, type, {}};
    if (!record) {
        delete kind;
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    if (!record->charge.add(kRecordBytes + bytes)) {
        delete kind;
        delete record;
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    if (RC rc = SemaphoreCreate(&record->lock, 1, 1)) {
        delete kind;
        delete record;
        return TRACE_RC(rc);
    }
    *storage = record;
    return 0;
}

/* Releases the lock after an operation; a failure is traced and does not change its result. */
void releaseAfter(BYTESTORAGE *storage)
{
    if (ByteStorageRelease(storage) != 0)
        TRACE_DESTROY_FAILED(storage, "ByteStorageRelease");
}

} // namespace

RC ReserveBytes(BYTEBUFFER *buffer, uint64_t count, uint8_t **at)
{
    const uint64_t used = buffer->cUsedEntries;
    if (count > UINT64_MAX - used - buffer->ctIncrement)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    if (!buffer->pEntries || used + count > buffer->cAllocatedEntries) {
        const uint64_t grown = used + count + (buffer->pEntries ? buffer->ctIncrement : 0);
        if (grown > 0) {
            auto *moved = static_cast<uint8_t *>(Realloc(buffer->pEntries, grown));
            if (!moved)
                return TRACE_RC(RC_OUT_OF_MEMORY);
            memset(moved + buffer->cAllocatedEntries, 0, grown - buffer->cAllocatedEntries);
            buffer->pEntries = moved;
            buffer->cAllocatedEntries = grown;
        }
    }
    *at = buffer->pEntries ? buffer->pEntries + used : nullptr;
    return 0;
}

RC StorageReadLocked(BYTESTORAGE *storage, uint64_t position, uint64_t length,
                     BYTEBUFFER *destination)
{
    if (RC rc = ByteStorageAccess(storage))
        return TRACE_RC(rc);
    RC rc = storage->kind->readRange(position, length, destination);
    if (ByteStorageRelease(storage) != 0)
        TraceFatal(nullptr, kSource, __LINE__, "Error releasing byte storage");
    return rc ? TRACE_RC(rc) : 0;
}

MappedPages::MappedPages(int descriptor, uint64_t start, size_t size) : size(size), start(start)
{
    void *pages = mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, off_t(start));
    if (pages == MAP_FAILED)
        return;
    madvise(pages, size, MADV_SEQUENTIAL);
    base = static_cast<const BYTE *>(pages);
}

MappedPages::~MappedPages()
{
    if (base)
        munmap(const_cast<BYTE *>(base), size);
}

void FileMapping::releasePages(const BYTE *from, uint64_t length) const
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(from) + page - 1) / page * page;
    const uintptr_t end = (uintptr_t(from) + length) / page * page;
    if (end > first)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
}

bool StorageMapLocked(BYTESTORAGE *storage, uint64_t position, uint64_t length,
                      FileMapping *mapping)
{
    if (ByteStorageAccess(storage) != 0)
        return false;
    const bool mapped = storage->kind->map(position, length, mapping);
    releaseAfter(storage);
    return mapped;
}

RC ReadMappedBytes(const FileMapping &mapping, void (*read)(void *context), void *context)
{
    FaultGuard guard;
    guard.begin = mapping.pagesBegin();
    guard.end = mapping.pagesEnd();
    guard.outer = activeGuard;
    if (sigsetjmp(guard.jump, 1) != 0) {
        activeGuard = guard.outer;
        return TRACE_RC(RC_FILE_READ);
    }
    activeGuard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    read(context);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    activeGuard = guard.outer;
    return 0;
}

RC ByteStorageCreateFromMemory(BYTESTORAGE **storage, BYTE *data, size_t size, bool adopt)
{
    if (!data)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BYTE *bytes = data;
    if (!adopt) {
        bytes = static_cast<BYTE *>(Alloc(size));
        if (!bytes)
            return TRACE_RC(RC_OUT_OF_MEMORY);
        memcpy(bytes, data, size);
    }
    auto *kind = new (std::nothrow) MemoryKind(bytes, size);
    if (!kind) {
        if (!adopt)
            Free(bytes);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    kind->owned = !adopt; /* adopted bytes stay the caller's until the storage exists */
    if (RC rc = createStorage(storage, kind, BYTE_STORAGE_MEMORY, size))
        return TRACE_RC(rc);
    kind->owned = true;
    return 0;
}

RC ByteStorageCreateFromFile(BYTESTORAGE **storage, GIO *stream)
{
    if (!stream)
        return TRACE_RC(RC_INVALID_PARAMETER);
    GIO *reference = nullptr;
    GioCreateReference(&reference, stream);
    auto *kind = new (std::nothrow) FileKind(reference);
    if (!kind) {
        GioDestroy(reference);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    if (RC rc = createStorage(storage, kind, BYTE_STORAGE_FILE)) {
        GioDestroy(reference);
        return TRACE_RC(rc);
    }
    return 0;
}

RC ByteStorageCreateFromMappedFile(BYTESTORAGE **storage, const char *path, int protection)
{
    struct stat status;
    if (!path || stat(path, &status) != 0)
        return TRACE_RC(RC_STAT);
    if (protection < 1 || protection > 3)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const int descriptor = open(path, (protection - 1) | O_CLOEXEC);
    if (descriptor < 0)
        return TRACE_RC(RC_FILE_OPEN);
    const uint64_t size = uint64_t(status.st_size);
    const int flags = protection == 1 ? MAP_PRIVATE : MAP_SHARED;
    void *address = mmap(nullptr, size, protection, flags, descriptor, 0);
    close(descriptor);
    if (address == MAP_FAILED) {
        TraceErrno(nullptr, kSource, __LINE__, "mmap", nullptr);
        return TRACE_RC(RC_MMAP);
    }
    auto *kind =
        new (std::nothrow) MappedKind(static_cast<BYTE *>(address), size, (protection >> 1) != 0);
    if (!kind) {
        munmap(address, size);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    if (RC rc = createStorage(storage, kind, BYTE_STORAGE_MAPPED_FILE)) {
        munmap(address, size);
        return TRACE_RC(rc);
    }
    return 0;
}

RC ByteStorageCreateReference(BYTESTORAGE **reference, BYTESTORAGE *storage)
{
    storage->references++;
    *reference = storage;
    return 0;
}

RC ByteStorageDestroy(BYTESTORAGE *storage)
{
    if (!storage)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (storage->references > 0 && --storage->references > 0)
        return 0;
    if (RC rc = storage->kind->release())
        return TRACE_RC(rc);
    if (RC rc = SemaphoreDestroy(storage->lock))
        return TRACE_RC(rc);
    delete storage->kind;
    delete storage;
    return 0;
}

RC ByteStorageQueryType(BYTESTORAGE *storage, BYTE_STORAGE_TYPE *type)
{
    *type = storage->type;
    return 0;
}

RC ByteStorageQueryLength(BYTESTORAGE *storage, BYTEARRAYLENGTH *length)
{
    if (RC rc = ByteStorageAccess(storage))
        return TRACE_RC(rc);
    RC rc = storage->kind->queryLength(length);
    releaseAfter(storage);
    return rc ? TRACE_RC(rc) : 0;
}

RC ByteStorageWriteRangeToFile(BYTESTORAGE *storage, const BYTEARRAYRANGE *range, GIO *destination)
{
    if (RC rc = ByteStorageAccess(storage))
        return TRACE_RC(rc);
    RC rc = storage->kind->writeRange(range->Pos, range->Length, destination);
    releaseAfter(storage);
    return rc ? TRACE_RC(rc) : 0;
}

RC ByteStorageAccess(BYTESTORAGE *storage)
{
    if (!storage->lock)
        return 0;
    if (RC rc = SemaphoreWait(storage->lock, SEMAPHORE_WAIT_FOREVER, 0))
        return TRACE_RC(rc);
    return 0;
}

RC ByteStorageRelease(BYTESTORAGE *storage)
{
    if (RC rc = SemaphoreSignal(storage->lock))
        return TRACE_RC(rc);
    return 0;
}
