// Diff: Byte by Byte and Advanced's equal walk against memcmp and cmp -l, Advanced on an
// insertion and on scattered changes (both also in files, against xdelta3 -e on the same
// pair) and on unrelated files, a cancel's latency, the peak memory of two
// 1 GiB files, and the line map's look-up, rebuild and row filling.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "dvdiff.h"
#include "dvdiffline.h"
#include "lineproducerdiff.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Measures how fast two inputs are compared, how much memory that takes, and how quickly a line
// map over the result answers. Seeded generators make the inputs, which are wrapped as memory or
// file arrays and passed to one compare helper that runs an algorithm and condenses its entries
// into a small result. Large buffers and file pairs are built on first use and shared, so our
// algorithms and the outside tools work on the same bytes. File pairs are deleted when the program
// exits. Peak-memory figures need the kernel's high-water mark reset before the baseline is read.
const size_t kMiB = 1u << 20, kSize = 256 * kMiB;

// An unset or empty TMPDIR falls back to /tmp. The process id keeps the files of concurrent runs
// apart, as in /tmp/diffbench-a.4321.
std::string temporaryPath(const char *name)
{
    const char *base = getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

// The same seed and size give the same bytes again. Only whole 8-byte words are filled: for n = 20
// the first 16 bytes are random and the last 4 stay zero. The sizes used here are multiples of 8.
Bytes randomBytes(size_t n, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    Bytes bytes(n);
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t v = rng();
        memcpy(&bytes[i], &v, 8);
    }
    return bytes;
}

// Works on its own copy, so the shared source stays intact. Flipping the lowest bit guarantees a
// changed byte, but a position drawn twice flips back, so the number of differing bytes can be
// below the number of draws.
Bytes withScatteredChanges(Bytes bytes, int changes, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    for (int k = 0; k < changes; ++k)
        bytes[rng() % bytes.size()] ^= 0x01;
    return bytes;
}

// The callers keep the vector alive and unmodified until the array has been destroyed. The cast is
// there because the storage call takes a non-const pointer.
BYTEARRAY *memoryArray(const Bytes &bytes)
{
    BYTEARRAY *array = nullptr;
    BYTESTORAGE *storage = nullptr;
    ByteArrayCreate(&array);
    ByteStorageCreateFromMemory(&storage, const_cast<uint8_t *>(bytes.data()), bytes.size(), false);
    ByteArrayAppend(array, storage);
    ByteStorageDestroy(storage);
    return array;
}

BYTEARRAY *fileArray(const std::string &path)
{
    BYTEARRAY *array = nullptr;
    GIO *stream = nullptr;
    BYTESTORAGE *storage = nullptr;
    ByteArrayCreate(&array);
    GioCreateFile(&stream);
    GioOpenFile(stream, GIO_OPEN_READ, path.c_str());
    ByteStorageCreateFromFile(&storage, stream);
    ByteArrayAppend(array, storage);
    ByteStorageDestroy(storage);
    GioDestroy(stream);
    return array;
}

// The file is closed before returning, so buffered data has been handed to the system by the time
// another reader opens the path.
void writeFile(const std::string &path, const Bytes &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

struct Result {
    int64_t entries = 0;
    uint64_t lastEqual = 0;   // bytes of the last run when it is equal
    int64_t insertedBytes = 0; // candidate minus reference bytes of the changed runs
};

// Runs one algorithm and walks its entries to summarise them. Without a caller's diff it creates
// one and destroys it afterwards, so that cost and the entry walk are part of the callers'
// timings. A supplied diff stays with the caller.
Result compare(int32_t id, BYTEARRAY *ref, BYTEARRAY *cand, DIFF *diff = nullptr)
{
    DIFF *own = nullptr;
    if (!diff)
        DiffCreate(&own, nullptr);
    DIFF *d = diff ? diff : own;
    // A supplied diff may hold entries from earlier use; they must go before this run's entries
    // are counted.
    DiffReset(d);
    if (DiffRun(d, id, ref, cand) != 0)
        fprintf(stderr, "compare failed\n");
    Result result;
    DiffQueryEntryCount(d, &result.entries);
    for (int64_t i = 0; i < result.entries; ++i) {
        DIFF_ENTRY *e = nullptr;
        int32_t type = 0;
        uint64_t r = 0, c = 0;
        DiffQueryEntryByIndex(d, i, &e);
        DiffEntryQueryType(e, &type);
        DiffEntryQueryLengths(e, &r, &c);
        // Assigned for each entry, so the last one decides: a trailing changed run leaves 0. Entry
        // lengths are in bits, hence the division by 8.
        result.lastEqual = type == DIFF_ENTRY_EQUAL ? r / 8 : 0;
        // A net figure: an insertion of 4096 bytes reports 0 and 32768 bits and adds 4096, while a
        // deletion subtracts.
        if (type == DIFF_ENTRY_CHANGED)
            result.insertedBytes += int64_t(c / 8) - int64_t(r / 8);
    }
    if (own)
        DiffDestroy(own);
    return result;
}

// ---- Equal walk in memory, against memcmp of the same bytes ----

const Bytes &sharedRandom()
{
    static const Bytes bytes = randomBytes(kSize, 1);
    return bytes;
}
const Bytes &sharedCopy()
{
    // A real second buffer with equal content. Comparing a buffer with itself would touch half the
    // memory and allow a shortcut on equal addresses.
    static const Bytes bytes = sharedRandom();
    return bytes;
}

void BM_Memcmp256MiB(benchmark::State &state)
{
    const Bytes &a = sharedRandom(), &b = sharedCopy();
    for (auto _ : state)
        benchmark::DoNotOptimize(memcmp(a.data(), b.data(), a.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_Memcmp256MiB)->Unit(benchmark::kMillisecond);

void BM_EqualWalkInMemory(benchmark::State &state)
{
    // Fetching the shared buffers here keeps their first-use generation out of the timed loop.
    BYTEARRAY *a = memoryArray(sharedRandom()), *b = memoryArray(sharedCopy());
    for (auto _ : state)
        benchmark::DoNotOptimize(compare(int32_t(state.range(0)), a, b));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    state.SetLabel(state.range(0) == DIFF_ALGORITHM_SIMPLE ? "Byte by Byte" : "Advanced");
    ByteArrayDestroy(a);
    ByteArrayDestroy(b);
}
BENCHMARK(BM_EqualWalkInMemory)
    ->Arg(DIFF_ALGORITHM_SIMPLE)
    ->Arg(DIFF_ALGORITHM_ADVANCED)
    ->Unit(benchmark::kMillisecond);

// ---- Cached files with 1,000 scattered changes, against cmp -l on the same pair ----

struct ScatteredFiles {
    // The names are set before the constructor body runs, so the constructor and the destructor
    // work on the same two paths.
    std::string a = temporaryPath("diffbench-a"), b = temporaryPath("diffbench-b");
    ScatteredFiles()
    {
        writeFile(a, sharedRandom());
        writeFile(b, withScatteredChanges(sharedRandom(), 1000, 2));
    }
    ~ScatteredFiles()
    {
        unlink(a.c_str());
        unlink(b.c_str());
    }
};
ScatteredFiles &scatteredFiles()
{
    // Created by whichever benchmark asks first and kept until exit. The cmp, diffrun, xdelta3 and
    // in-process runs therefore read the same pair.
    static ScatteredFiles files;
    return files;
}

void BM_CmpListCachedFiles(benchmark::State &state)
{
    ScatteredFiles &f = scatteredFiles();
    // Into a file: GNU cmp stops at the first difference when its output is /dev/null.
    const std::string listing = temporaryPath("diffbench-cmp");
    const std::string command = "cmp -l " + f.a + " " + f.b + " > " + listing;
    // The exit status is not checked, because cmp returns 1 when the files differ, and these do.
    for (auto _ : state)
        benchmark::DoNotOptimize(system(command.c_str()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    unlink(listing.c_str());
}
// The work happens in a child process, which this thread's CPU time would miss, so the rate is
// based on elapsed time.
BENCHMARK(BM_CmpListCachedFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// One algorithm over the cached pair with 1,000 scattered changes, from file storages.
void compareScatteredFiles(benchmark::State &state, int32_t algorithm)
{
    ScatteredFiles &f = scatteredFiles();
    // The files are opened once, outside the loop, so the timing covers comparing and not opening.
    BYTEARRAY *a = fileArray(f.a), *b = fileArray(f.b);
    Result r;
    for (auto _ : state)
        r = compare(algorithm, a, b);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    state.counters["entries"] = double(r.entries);
    ByteArrayDestroy(a);
    ByteArrayDestroy(b);
}

void BM_SimpleCachedFiles(benchmark::State &state) { compareScatteredFiles(state, DIFF_ALGORITHM_SIMPLE); }
BENCHMARK(BM_SimpleCachedFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the compare window runs: bin/diffrun Byte by Byte on the same pair, its output to a
// file; of_memcmp is its speed over memcmp's on the pair's bytes in memory, timed here.
double memcmpSeconds()
{
    const Bytes &a = sharedRandom(), &b = sharedCopy();
    double best = 1e9;
    // The fastest of five rounds is kept, as the one least disturbed by page faults and other
    // load.
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(memcmp(a.data(), b.data(), a.size()));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void BM_DiffrunByteByByteCachedFiles(benchmark::State &state)
{
    ScatteredFiles &f = scatteredFiles();
    // Taken before the loop so that it does not add to the measured runs.
    const double memcmpTime = memcmpSeconds();
    const std::string listing = temporaryPath("diffbench-diffrun");
    const std::string command = std::string(QUILVAR_DIFFRUN) + " --algorithm bytebybyte " + f.a +
                                " " + f.b + " > " + listing;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Unlike cmp, this tool must exit with 0 even though the files differ; any other status is
        // reported as an error.
        if (system(command.c_str()) != 0)
            state.SkipWithError("diffrun failed");
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds += took.count();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    // The best memcmp time divided by the mean run time, process start and output included. With
    // 0.02 s for memcmp and 3 runs taking 0.3 s together, it is 0.02 * 3 / 0.3 = 0.2, a fifth of
    // memcmp's speed.
    state.counters["of_memcmp"] = memcmpTime * double(state.iterations()) / seconds;
    unlink(listing.c_str());
}
BENCHMARK(BM_DiffrunByteByByteCachedFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Advanced ----

void BM_AdvancedScatteredChanges(benchmark::State &state)
{
    // This copy must outlive the array over it, so it is a named local and not a temporary passed
    // to the helper.
    const Bytes changed = withScatteredChanges(sharedRandom(), 1000, 3);
    BYTEARRAY *a = memoryArray(sharedRandom()), *b = memoryArray(changed);
    Result r;
    for (auto _ : state)
        r = compare(DIFF_ALGORITHM_ADVANCED, a, b);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    state.counters["entries"] = double(r.entries);
    ByteArrayDestroy(a);
    ByteArrayDestroy(b);
}
BENCHMARK(BM_AdvancedScatteredChanges)->Unit(benchmark::kMillisecond);

void BM_AdvancedInsertion4KiB(benchmark::State &state)
{
    Bytes inserted = sharedRandom();
    const Bytes extra = randomBytes(4096, 4);
    // The insertion goes exactly in the middle, leaving 134217728 equal bytes on either side.
    // Everything behind it is shifted by 4096 in the candidate, so comparing at equal offsets
    // would no longer match there.
    inserted.insert(inserted.begin() + long(kSize / 2), extra.begin(), extra.end());
    BYTEARRAY *a = memoryArray(sharedRandom()), *b = memoryArray(inserted);
    Result r;
    for (auto _ : state)
        r = compare(DIFF_ALGORITHM_ADVANCED, a, b);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    state.counters["entries"] = double(r.entries);
    state.counters["inserted"] = double(r.insertedBytes);
    state.counters["last_equal_MiB"] = double(r.lastEqual) / double(kMiB);
    // Shows 1 when the net insertion is exactly 4096 bytes and the last equal run covers at least
    // 134201344 of the 134217728 bytes behind it. That lets the algorithm find its way back up to
    // 16 KiB late.
    state.counters["found"] = r.insertedBytes == 4096 && r.lastEqual >= kSize / 2 - 16384;
    ByteArrayDestroy(a);
    ByteArrayDestroy(b);
}
BENCHMARK(BM_AdvancedInsertion4KiB)->Unit(benchmark::kMillisecond);

// Declared ahead because the file benchmarks below use it before its definition.
long peakResidentKiB();

// ---- The same insertion in cached files: Advanced against xdelta3 -e on the pair ----

struct InsertionFiles {
    std::string a = temporaryPath("diffbench-ins-a"), b = temporaryPath("diffbench-ins-b");
    InsertionFiles()
    {
        Bytes inserted = sharedRandom();
        // The same seed, size and position as in the in-memory insertion benchmark, so the two
        // results describe the same edit.
        const Bytes extra = randomBytes(4096, 4);
        inserted.insert(inserted.begin() + long(kSize / 2), extra.begin(), extra.end());
        writeFile(a, sharedRandom());
        writeFile(b, inserted);
    }
    ~InsertionFiles()
    {
        unlink(a.c_str());
        unlink(b.c_str());
    }
};
InsertionFiles &insertionFiles()
{
    static InsertionFiles files;
    return files;
}

void BM_AdvancedInsertion4KiBFiles(benchmark::State &state)
{
    InsertionFiles &f = insertionFiles();
    BYTEARRAY *a = fileArray(f.a), *b = fileArray(f.b);
    Result r;
    long growthKiB = 0;
    for (auto _ : state) {
        // Writing 5 resets the process's peak resident size to its current size. The temporary
        // stream closes at the end of the statement, so the reset has happened before the baseline
        // is read on the next line.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = peakResidentKiB();
        r = compare(DIFF_ALGORITHM_ADVANCED, a, b);
        // Growth is the new peak minus the size just after the reset, so the shared buffers
        // already in memory are not counted. The worst iteration is kept.
        growthKiB = std::max(growthKiB, peakResidentKiB() - before);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    state.counters["inserted"] = double(r.insertedBytes);
    state.counters["peak_growth_MiB"] = double(growthKiB) / 1024.0;
    ByteArrayDestroy(a);
    ByteArrayDestroy(b);
}
BENCHMARK(BM_AdvancedInsertion4KiBFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The delta encoder on a pair, its output discarded; its peak memory from time -f.
void xdelta3Encode(benchmark::State &state, const std::string &a, const std::string &b)
{
    // Looking for the tool first turns a missing installation into a clear message instead of a
    // failed encode.
    if (system("command -v xdelta3 > /dev/null") != 0) {
        state.SkipWithError("xdelta3 is not installed");
        return;
    }
    const std::string memory = temporaryPath("diffbench-xdelta-rss");
    const std::string command =
        "/usr/bin/time -f %M -o " + memory + " xdelta3 -e -f -s " + a + " " + b + " /dev/null";
    for (auto _ : state)
        if (system(command.c_str()) != 0)
            state.SkipWithError("xdelta3 failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    // Each run overwrites this file, so the counter shows the last iteration's peak. The %M format
    // gives KiB, and dividing by 1024 gives MiB.
    std::ifstream rss(memory);
    long kib = 0;
    rss >> kib;
    state.counters["peak_MiB"] = double(kib) / 1024.0;
    unlink(memory.c_str());
}

void BM_Xdelta3EncodeInsertion4KiBFiles(benchmark::State &state)
{
    // Both calls return the same static pair, so the files are written once, before the timed loop
    // starts.
    xdelta3Encode(state, insertionFiles().a, insertionFiles().b);
}
BENCHMARK(BM_Xdelta3EncodeInsertion4KiBFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Advanced on the cached pair with 1,000 scattered changes, against xdelta3 -e ----

void BM_AdvancedScatteredChangesFiles(benchmark::State &state)
{
    compareScatteredFiles(state, DIFF_ALGORITHM_ADVANCED);
}
BENCHMARK(BM_AdvancedScatteredChangesFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Xdelta3EncodeScatteredChangesFiles(benchmark::State &state)
{
    xdelta3Encode(state, scatteredFiles().a, scatteredFiles().b);
}
BENCHMARK(BM_Xdelta3EncodeScatteredChangesFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AdvancedUnrelated16MiB(benchmark::State &state)
{
    // Different seeds give two inputs with no planned common content, the opposite extreme to the
    // nearly equal pairs above.
    const Bytes x = randomBytes(16 * kMiB, 5), y = randomBytes(16 * kMiB, 6);
    BYTEARRAY *a = memoryArray(x), *b = memoryArray(y);
    for (auto _ : state)
        benchmark::DoNotOptimize(compare(DIFF_ALGORITHM_ADVANCED, a, b));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(16 * kMiB));
    ByteArrayDestroy(a);
    ByteArrayDestroy(b);
}
BENCHMARK(BM_AdvancedUnrelated16MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

// The time from a cancel request to the run's return, on unrelated files.
void BM_AdvancedCancelLatency(benchmark::State &state)
{
    const Bytes x = randomBytes(16 * kMiB, 7), y = randomBytes(16 * kMiB, 8);
    BYTEARRAY *a = memoryArray(x), *b = memoryArray(y);
    double worstMs = 0;
    for (auto _ : state) {
        // The flag is shared by the cancelling thread and the comparison that polls it, so it has
        // to be atomic. A fresh one per iteration starts uncancelled.
        std::atomic<bool> cancel{false};
        DIFF *diff = nullptr;
        DiffCreate(&diff, nullptr);
        // The lambda captures nothing, so it converts to a plain function pointer; the flag
        // reaches it through the context argument.
        DiffSetCancelCheck(diff, [](void *c) { return static_cast<std::atomic<bool> *>(c)->load(); },
                           &cancel);
        std::chrono::steady_clock::time_point asked;
        std::thread canceller([&] {
            // The delay lets the comparison get well under way. The inputs must be large enough
            // for it to still be running then, or the latency means nothing.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The time is noted before the flag is set, so the latency includes any wait until the
            // next poll.
            asked = std::chrono::steady_clock::now();
            cancel = true;
        });
        // The diff is passed in because one created inside the helper would have no cancel check.
        // The measured latency also includes the helper's walk over the entries found so far.
        compare(DIFF_ALGORITHM_ADVANCED, a, b, diff);
        const auto returned = std::chrono::steady_clock::now();
        // The end time is taken before joining, so the join is not measured. Joining must come
        // before the request time is read, since the other thread writes it, and before the flag
        // goes out of scope.
        canceller.join();
        worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(returned - asked).count());
        DiffDestroy(diff);
    }
    state.counters["cancel_ms"] = worstMs;
    ByteArrayDestroy(a);
    ByteArrayDestroy(b);
}
BENCHMARK(BM_AdvancedCancelLatency)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Two 1 GiB files with sparse differences: peak resident memory growth ----

long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // Looks for the line that starts with the label, such as "VmHWM:   123456 kB". Skipping its 6
    // characters lets atol pass the blanks and stop at the unit, giving 123456. Without such a
    // line the result is 0.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return atol(line.c_str() + 6);
    return 0;
}

// Sparse files with five patched bytes, made once and read once so both runs find them cached.
struct GibibyteFiles {
    std::string a = temporaryPath("diffbench-gib-a"), b = temporaryPath("diffbench-gib-b");
    bool made = false;
    GibibyteFiles()
    {
        // The steps are chained, so a failed truncate or copy stops the rest. conv=notrunc
        // matters: without it dd would cut the file off behind the patched byte. The last patch,
        // at 1073741000, lies 824 bytes before the end, so a comparison has to go nearly the whole
        // way to find it.
        const std::string make =
            "truncate -s 1G " + a + " && cp --sparse=always " + a + " " + b +
            " && for p in 1 77777777 333333333 700000000 1073741000; do printf Z | dd of=" + b +
            " bs=1 seek=$p conv=notrunc status=none; done && cat " + a + " " + b + " > /dev/null";
        made = system(make.c_str()) == 0;
    }
    ~GibibyteFiles()
    {
        unlink(a.c_str());
        unlink(b.c_str());
    }
};

void BM_Gibibyte(benchmark::State &state)
{
    // Static, so both algorithm arguments use one pair and the second run does not make the files
    // again.
    static GibibyteFiles files;
    if (!files.made)
        state.SkipWithError("cannot make the files");
    BYTEARRAY *x = fileArray(files.a), *y = fileArray(files.b);
    Result r;
    long growthKiB = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak
        const long before = peakResidentKiB();
        r = compare(int32_t(state.range(0)), x, y);
        growthKiB = std::max(growthKiB, peakResidentKiB() - before);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(1) << 30));
    state.counters["entries"] = double(r.entries);
    state.counters["peak_growth_MiB"] = double(growthKiB) / 1024.0;
    state.SetLabel(state.range(0) == DIFF_ALGORITHM_SIMPLE ? "Byte by Byte" : "Advanced");
    ByteArrayDestroy(x);
    ByteArrayDestroy(y);
}
BENCHMARK(BM_Gibibyte)
    ->Arg(DIFF_ALGORITHM_SIMPLE)
    ->Arg(DIFF_ALGORITHM_ADVANCED)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// ---- Line map over 1 M entries ----

struct MapOfEntries {
    DIFF *diff = nullptr;
    DIFF_LINE_MAP *map = nullptr;
    int64_t rows = 0;
    MapOfEntries()
    {
        DiffCreate(&diff, nullptr);
        DiffLineMapCreate(&map, diff);
        std::mt19937_64 rng(9);
        // Each round appends an equal run of 1 to 200 bytes and a changed run of 0 to 19 bytes per
        // side, which makes 1,000,000 appends. Lengths are passed in bits, hence the factor 8. The
        // fixed seed gives the map benchmarks the same lengths.
        for (int k = 0; k < 500000; ++k) {
            DiffAppendEqual(diff, (1 + rng() % 200) * 8);
            DiffAppendChanged(diff, (rng() % 20) * 8, (rng() % 20) * 8);
        }
        // The width is set before the row count is asked for, because the number of rows depends
        // on it. The count later bounds the random row numbers.
        DiffLineMapSetBytesPerLine(map, 16);
        DiffLineMapQueryRowCount(map, &rows);
    }
    ~MapOfEntries()
    {
        // The map was created over the diff, so it is destroyed first.
        DiffLineMapDestroy(map);
        DiffDestroy(diff);
    }
};

void BM_LineMapRowLookup(benchmark::State &state)
{
    MapOfEntries m;
    std::mt19937_64 rng(10);
    uint64_t offset = 0;
    for (auto _ : state) {
        // Random rows spread the look-ups over the whole map, so neighbouring queries seldom gain
        // from each other. The outputs not needed here are passed as null.
        DiffLineMapQueryRow(m.map, int64_t(rng() % uint64_t(m.rows)), 1, &offset, nullptr, nullptr);
        benchmark::DoNotOptimize(offset);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LineMapRowLookup);

void BM_LineMapRebuild(benchmark::State &state)
{
    MapOfEntries m;
    for (auto _ : state)
        DiffLineMapRebuild(m.map);
    // Items are entries, so the constant must follow the 500000 rounds of two appends that build
    // the map.
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000000);
}
BENCHMARK(BM_LineMapRebuild)->Unit(benchmark::kMillisecond);

void BM_PaneRowFill16(benchmark::State &state)
{
    MapOfEntries m;
    // Large enough for any row: a side holds at most 500000 * (200 + 19) = 109500000 bytes, below
    // the 134217728 provided.
    const Bytes bytes = randomBytes(128 * kMiB, 11);
    BYTEARRAY *array = memoryArray(bytes);
    STRINGFACTORY *factory = nullptr;
    StringFactoryCreate(&factory, nullptr, 0);
    LINE_PRODUCER *pane = nullptr;
    LineProducerDiffCreate(&pane, array, factory, m.map, 1);
    // The same width as the map was given; the two must agree for the map's row numbers to fit the
    // lines the pane fills.
    LineProducerSetBytesPerLine(pane, 16);
    std::mt19937_64 rng(12);
    LINE *line = nullptr;
    for (auto _ : state) {
        LineProducerQueryLine(pane, rng() % uint64_t(m.rows), &line, nullptr);
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    // The pane goes first, as it was built over the factory, the array and the map. The map itself
    // is released last, when the local holder leaves scope.
    LineProducerDestroy(pane);
    StringFactoryDestroy(factory);
    ByteArrayDestroy(array);
}
BENCHMARK(BM_PaneRowFill16);

} // namespace
