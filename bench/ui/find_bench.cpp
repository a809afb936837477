// The find operation: a 16-byte needle 64 KiB before the end of 1 GiB, on a memory storage
// and on a cached file, against glibc memmem over the same bytes (baseline, same run); cancel
// latency of byte, mask and printable-run searches on 1 and 4 GiB sparse files; dense hits
// (00 in zeros) up to the hit limit with the memory each kept hit costs; the memory a find over
// a 1 GiB file leaves resident; and the throughput of mask and printable-run searches.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "bytearray.h"
#include "file/FindOperation.h"
#include "file/StringFactory.h"
#include "gio.h"
#include "memory.h"
#include "patternfile.h"

namespace {

const uint64_t kGiB = uint64_t(1) << 30;
const char kNeedle[] = "needle-of-16-byt";

// 1 GiB of pseudo-random bytes in 0x00..0x7F (no needle) with the needle 64 KiB before the end.
BYTE *makeHaystack()
{
    auto *data = static_cast<BYTE *>(Alloc(kGiB));
    uint64_t x = 88172645463325252ull;
    for (uint64_t k = 0; k < kGiB; k += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const uint64_t word = x & 0x7F7F7F7F7F7F7F7Full;
        std::memcpy(data + k, &word, 8);
    }
    std::memcpy(data + kGiB - (64 << 10), kNeedle, 16);
    return data;
}

BYTEARRAY *memoryArray(BYTE *data, uint64_t size)
{
    BYTEARRAY *array = nullptr;
    BYTESTORAGE *storage = nullptr;
    ByteArrayCreate(&array);
    ByteStorageCreateFromMemory(&storage, data, size, false);
    ByteArrayAppend(array, storage);
    ByteStorageDestroy(storage);
    return array;
}

BYTEARRAY *fileArray(const QString &path)
{
    BYTEARRAY *array = nullptr;
    GIO *stream = nullptr;
    BYTESTORAGE *storage = nullptr;
    ByteArrayCreate(&array);
    GioCreateFile(&stream);
    GioOpenFile(stream, GIO_OPEN_READ, path.toUtf8().constData());
    ByteStorageCreateFromFile(&storage, stream);
    GioDestroy(stream);
    ByteArrayAppend(array, storage);
    ByteStorageDestroy(storage);
    return array;
}

struct Haystack {
    BYTE *data = makeHaystack();
    QString path = QStringLiteral("/tmp/quilvar-find-bench.bin");
    Haystack()
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char *>(data), qint64(kGiB));
    }
    ~Haystack()
    {
        QFile::remove(path);
        Free(data);
    }
};

Haystack &haystack()
{
    static Haystack shared;
    return shared;
}

QString sparseFile(uint64_t size)
{
    const QString path = QStringLiteral("/tmp/quilvar-find-sparse-%1.bin").arg(size >> 30);
    QFile file(path);
    if (file.size() != qint64(size)) {
        file.open(QIODevice::WriteOnly);
        file.resize(qint64(size));
    }
    return path;
}

FindRequest patternRequest(FIND_TYPE type, const QByteArray &pattern)
{
    FindRequest request;
    request.type = type;
    request.pattern = pattern;
    return request;
}

FindRequest runRequest()
{
    FindRequest request;
    request.type = FIND_TYPE_PRINTABLE;
    bool printable[256] = {};
    StringFactory::shared().setPrintableChars(printable, QStringLiteral("ISO_8859-1:1987"));
    for (int k = 0; k < 256; ++k)
        request.printable[k] = printable[k];
    request.minimumLength = 5;
    return request;
}

int64_t runSearch(BYTEARRAY *array, const FindRequest &request)
{
    FindOperation operation(array, request);
    operation.run([] { return false; }, [](int64_t, double) {});
    return operation.resultCount();
}

void BM_MemmemBaseline(benchmark::State &state)
{
    const BYTE *data = haystack().data;
    for (auto _ : state)
        benchmark::DoNotOptimize(memmem(data, kGiB, kNeedle, 16));
    state.SetBytesProcessed(int64_t(state.iterations() * kGiB));
}
BENCHMARK(BM_MemmemBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindNeedle(benchmark::State &state, bool onFile)
{
    BYTEARRAY *array = onFile ? fileArray(haystack().path) : memoryArray(haystack().data, kGiB);
    for (auto _ : state)
        if (runSearch(array, patternRequest(FIND_TYPE_HEX, QByteArray(kNeedle, 16))) != 1)
            state.SkipWithError("needle not found once");
    state.SetBytesProcessed(int64_t(state.iterations() * kGiB));
    ByteArrayDestroy(array);
}
BENCHMARK_CAPTURE(BM_FindNeedle, memory, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FindNeedle, cachedFile, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// A field of /proc/self/status in MiB ("VmRSS", "RssFile").
double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(int(strlen(field)) + 1).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

// The memory a find over a 1 GiB file leaves the process holding: its resident size after the
// search, and the file's pages still resident in it. The aim: no more than one chunk of the
// file stays (no growth with the file's size).
void BM_FindFileResidentMemory(benchmark::State &state)
{
    BYTEARRAY *array = fileArray(patternFile(QStringLiteral("quilvar-find-rss.bin"), qint64(kGiB)));
    const double before = statusMiB("RssFile");
    double rss = 0, filePages = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            runSearch(array, patternRequest(FIND_TYPE_HEX, QByteArray(kNeedle, 16))));
        rss = statusMiB("VmRSS");
        filePages = statusMiB("RssFile") - before;
    }
    state.counters["rss_after_MiB"] = rss;
    state.counters["file_pages_kept_MiB"] = filePages;
    state.SetBytesProcessed(int64_t(state.iterations() * kGiB));
    ByteArrayDestroy(array);
}
BENCHMARK(BM_FindFileResidentMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Throughput of the searches without an aim: a mask that never matches, printable runs.
void BM_FindMask(benchmark::State &state)
{
    BYTEARRAY *array = memoryArray(haystack().data, kGiB);
    for (auto _ : state)
        benchmark::DoNotOptimize(runSearch(array, patternRequest(FIND_TYPE_MASK, "\x80\x80")));
    state.SetBytesProcessed(int64_t(state.iterations() * kGiB));
    ByteArrayDestroy(array);
}
BENCHMARK(BM_FindMask)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Zeros with a printable string of 16 bytes every 4 KiB, as a binary with strings has them.
void BM_FindPrintableRuns(benchmark::State &state)
{
    auto *data = static_cast<BYTE *>(CAlloc(kGiB / 4));
    for (uint64_t k = 0; k < kGiB / 4; k += 4096)
        std::memcpy(data + k, kNeedle, 16);
    BYTEARRAY *array = memoryArray(data, kGiB / 4);
    Free(data);
    int64_t hits = 0;
    for (auto _ : state)
        hits = runSearch(array, runRequest());
    state.counters["hits"] = double(hits);
    state.SetBytesProcessed(int64_t(state.iterations() * kGiB / 4));
    ByteArrayDestroy(array);
}
BENCHMARK(BM_FindPrintableRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// From cancel to the end of the operation, 50 ms into the search.
void BM_CancelLatency(benchmark::State &state)
{
    const uint64_t size = uint64_t(state.range(1)) * kGiB;
    BYTEARRAY *array = fileArray(sparseFile(size));
    const FIND_TYPE type = FIND_TYPE(state.range(0));
    const FindRequest request =
        type == FIND_TYPE_PRINTABLE ? runRequest() : patternRequest(type, "\x01\x02\x03\x04");
    double worst = 0;
    for (auto _ : state) {
        std::atomic<bool> cancel{false};
        FindOperation operation(array, request);
        std::thread worker([&] {
            operation.run([&cancel] { return cancel.load(); }, [](int64_t, double) {});
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = std::chrono::steady_clock::now();
        cancel = true;
        worker.join();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["worst_ms"] = worst;
    ByteArrayDestroy(array);
}
BENCHMARK(BM_CancelLatency)
    ->ArgsProduct({{FIND_TYPE_HEX, FIND_TYPE_MASK, FIND_TYPE_PRINTABLE}, {1, 4}})
    ->ArgNames({"type", "GiB"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// 00 in zeros: hits per second up to the limit, and the heap each kept hit costs.
void BM_DenseHits(benchmark::State &state)
{
    BYTE *zeros = static_cast<BYTE *>(CAlloc(2000000));
    BYTEARRAY *array = memoryArray(zeros, 2000000);
    double bytesPerHit = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        FindOperation operation(array, patternRequest(FIND_TYPE_HEX, QByteArray(1, '\0')));
        operation.run([] { return false; }, [](int64_t, double) {});
        bytesPerHit = double(mallinfo2().uordblks - before) / double(operation.resultCount());
    }
    state.counters["hits_per_s"] =
        benchmark::Counter(double(FindOperation::kHitLimit), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes_per_hit"] = bytesPerHit;
    state.counters["heap_MB_at_cap"] = bytesPerHit * double(FindOperation::kHitLimit) / 1e6;
    ByteArrayDestroy(array);
    Free(zeros);
}
BENCHMARK(BM_DenseHits)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
