// File storages: opening a 16 GiB sparse file and reading its last 4 KiB, sequential 4-byte
// reads through a view over a 1 GiB file beside the same reads from a memory storage, and find
// through a file storage beside memmem over the same bytes in memory.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bytearray.h"

namespace
{

// Measures file storages by opening a huge sparse file for its tail, reading 1 GiB in small steps,
// and searching that gigabyte. The benchmarks create a temporary file, wrap it in an array, read
// through a view, then destroy the view before the array and remove the file. The sequential and
// search benchmarks share one lazily built random buffer, which feeds both the files and the
// in-memory baselines. Process ids in the file names keep concurrent runs apart.
std::string temporaryPath(const char *name)
{
    const char *base = getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

long residentKiB()
{
    // The second field of statm counts resident pages; the first is read just to get past it. With
    // 4096-byte pages, 500 pages give 500 * 4 = 2000 KiB.
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

BYTEARRAY *arrayOverFile(const std::string &path)
{
    GIO *stream = nullptr;
    GioCreateFile(&stream);
    GioOpenFile(stream, GIO_OPEN_READ, path.c_str());
    BYTESTORAGE *storage = nullptr;
    ByteStorageCreateFromFile(&storage, stream);
    // The stream and storage handles are released here once the next object has been made from
    // them, which leaves the caller a single array to destroy.
    GioDestroy(stream);
    BYTEARRAY *array = nullptr;
    ByteArrayCreate(&array);
    ByteArrayAppend(array, storage);
    ByteStorageDestroy(storage);
    return array;
}

void BM_OpenSparse16GiBAndReadTail(benchmark::State &state)
{
    const std::string path = temporaryPath("sparse16");
    const uint64_t size = 16ull << 30;
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    // Extending an empty file with ftruncate sets its size without writing data, so 16 GiB needs
    // hardly any disk space.
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0) {
        state.SkipWithError("cannot make the sparse file");
        return;
    }
    close(fd);
    const long before = residentKiB();
    long grown = 0;
    for (auto _ : state) {
        BYTEARRAY *array = arrayOverFile(path);
        BYTEVIEW *view = nullptr;
        ByteViewCreate(&view, array);
        // The range starts at 17179865088, well past what 32 bits can hold, so 64-bit offsets are
        // exercised as well.
        BYTEARRAYRANGE tail = {size - 4096, 4096};
        const BYTE *data = nullptr;
        ByteViewAccess(view, &tail, &data);
        benchmark::DoNotOptimize(data);
        // Sampled while the view and array are still alive, so memory they hold for the access is
        // counted. The counter keeps the largest growth over the baseline taken before the loop.
        grown = std::max(grown, residentKiB() - before);
        ByteViewDestroy(view);
        ByteArrayDestroy(array);
    }
    state.counters["rss_growth_KiB"] = double(grown);
    unlink(path.c_str());
}
BENCHMARK(BM_OpenSparse16GiBAndReadTail)->Unit(benchmark::kMillisecond);

const uint64_t kSequentialSize = 1ull << 30;

std::vector<uint8_t> &sequentialBytes()
{
    // Filled on the first call and kept until exit, so the costly generation happens once. The
    // size is a multiple of 8, which keeps the last 8-byte copy inside the buffer.
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kSequentialSize);
        std::mt19937_64 rng(11);
        for (uint64_t i = 0; i < b.size(); i += 8) {
            const uint64_t word = rng();
            memcpy(&b[i], &word, 8);
        }
        return b;
    }();
    return bytes;
}

// Reads the whole array 4 bytes at a time.
void readSequentially(benchmark::State &state, BYTEARRAY *array)
{
    BYTEVIEW *view = nullptr;
    ByteViewCreate(&view, array);
    for (auto _ : state) {
        uint64_t sum = 0;
        // One pass makes 268435456 accesses of 4 bytes. The view is created outside the loop, so
        // the time is that of the accesses.
        for (uint64_t pos = 0; pos < kSequentialSize; pos += 4) {
            BYTEARRAYRANGE range = {pos, 4};
            const BYTE *data = nullptr;
            ByteViewAccess(view, &range, &data);
            // Adding up one byte per access makes the loop depend on the data, and the sum is then
            // kept from being optimized away.
            sum += data[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kSequentialSize));
    ByteViewDestroy(view);
}

void BM_SequentialReadsMemory(benchmark::State &state)
{
    std::vector<uint8_t> &bytes = sequentialBytes();
    BYTESTORAGE *storage = nullptr;
    ByteStorageCreateFromMemory(&storage, bytes.data(), bytes.size(), false);
    BYTEARRAY *array = nullptr;
    ByteArrayCreate(&array);
    ByteArrayAppend(array, storage);
    ByteStorageDestroy(storage);
    readSequentially(state, array);
    ByteArrayDestroy(array);
}
BENCHMARK(BM_SequentialReadsMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SequentialReadsFile(benchmark::State &state)
{
    const std::string path = temporaryPath("sequential1g");
    std::vector<uint8_t> &bytes = sequentialBytes();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    BYTEARRAY *array = arrayOverFile(path);
    readSequentially(state, array);
    ByteArrayDestroy(array);
    unlink(path.c_str());
}
BENCHMARK(BM_SequentialReadsFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// The 16 bytes before the last 16: with random words, the first hit lies near the end.
const uint8_t *needleNearTheEnd() { return sequentialBytes().data() + kSequentialSize - 32; }

void BM_FindMemmem(benchmark::State &state)
{
    std::vector<uint8_t> &bytes = sequentialBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(memmem(bytes.data(), bytes.size(), needleNearTheEnd(), 16));
    // The hit starts 32 bytes before the end, so counting the full gigabyte overstates the scanned
    // bytes by a negligible amount.
    state.SetBytesProcessed(int64_t(state.iterations() * kSequentialSize));
}
BENCHMARK(BM_FindMemmem)->Unit(benchmark::kMillisecond)->Iterations(5);

// Find through a file storage over the bytes written in writes of the argument's size: the
// page cache holds a file written 4 KiB at a time in single pages, as it does any file when
// memory is fragmented, and mapping those costs the kernel the most.
void BM_FindFile(benchmark::State &state)
{
    const std::string path = temporaryPath("find1g");
    std::vector<uint8_t> &bytes = sequentialBytes();
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    const auto piece = uint64_t(state.range(0));
    bool written = fd >= 0;
    // The piece size must divide 1 GiB, or the last write would read past the buffer. Both
    // registered sizes do: one write of 1 GiB, or 262144 writes of 4096 bytes. A short write
    // counts as a failure.
    for (uint64_t at = 0; written && at < bytes.size(); at += piece)
        written = write(fd, bytes.data() + at, piece) == ssize_t(piece);
    // The order matters: close is skipped for an invalid descriptor but still runs after a failed
    // write.
    if (fd < 0 || close(fd) != 0 || !written) {
        state.SkipWithError("cannot write the file");
        return;
    }
    BYTEARRAY *array = arrayOverFile(path);
    BYTEVIEW *view = nullptr;
    ByteViewCreate(&view, array);
    FIND_PARAMS params = {};
    params.type = FIND_TYPE_HEX;
    params.length = kSequentialSize;
    params.pattern = {16, 16, 1, 256, const_cast<uint8_t *>(needleNearTheEnd())};
    for (auto _ : state) {
        BYTEARRAYRANGE hit = {0, 0};
        bool found = false;
        ByteViewFind(view, &params, &hit, &found);
        // The position is checked as well as the flag, because a hit elsewhere would mean less
        // data was scanned than the byte rate claims. The expected position is 1073741792.
        if (!found || hit.Pos != kSequentialSize - 32)
            state.SkipWithError("the needle was not found where it lies");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kSequentialSize));
    ByteViewDestroy(view);
    ByteArrayDestroy(array);
    unlink(path.c_str());
}
BENCHMARK(BM_FindFile)->Arg(1 << 30)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
