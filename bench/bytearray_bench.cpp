// Byte arrays: single-byte inserts into an array of many pieces, and find against memmem over
// the same bytes in memory.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bytearray.h"

namespace
{

// Measures single-byte inserts into a heavily edited array, and a text search that runs through
// the array's view or as plain memmem. The benchmarks wrap a byte vector in an array through one
// helper, which releases its own storage handle and leaves the array for the caller to destroy.
// Both searches use one lazily built 256 MiB haystack and the same needle, so their rates can be
// compared directly.
BYTEARRAY *arrayOver(std::vector<uint8_t> &bytes)
{
    BYTEARRAY *array = nullptr;
    ByteArrayCreate(&array);
    BYTESTORAGE *storage = nullptr;
    ByteStorageCreateFromMemory(&storage, bytes.data(), bytes.size(), false);
    ByteArrayAppend(array, storage);
    ByteStorageDestroy(storage);
    return array;
}

// 100,000 random single-byte inserts first; then each iteration is one more, timed alone.
void BM_InsertAfter100kInserts(benchmark::State &state)
{
    std::vector<uint8_t> bytes(1 << 20, 0x5A);
    BYTEARRAY *array = arrayOver(bytes);
    std::mt19937_64 rng(7);
    BYTEARRAYLENGTH length = bytes.size();
    const BYTE byte = 1;
    // The modulus is one more than the current length, so appending at the very end is also
    // possible. With 1048576 bytes the position lies in 0..1048576, and the length then becomes
    // 1048577.
    for (int i = 0; i < 100000; ++i)
        ByteArrayInsertBytes(array, rng() % (length++ + 1), &byte, 1);
    std::vector<double> times;
    for (auto _ : state) {
        const uint64_t position = rng() % (length++ + 1);
        auto begin = std::chrono::steady_clock::now();
        ByteArrayInsertBytes(array, position, &byte, 1);
        auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    // A partial sort is enough for the median: of 20000 samples, the element at index 10000 ends
    // up in its sorted place.
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    state.counters["median_us"] = times[times.size() / 2];
    ByteArrayDestroy(array);
}
// The fixed count bounds the growth during timing: the array goes from 1148576 to 1168576 bytes.
BENCHMARK(BM_InsertAfter100kInserts)->Iterations(20000);

std::vector<uint8_t> &haystack()
{
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(256u << 20);
        std::mt19937_64 rng(3);
        for (auto &x : b)
            x = uint8_t('a' + rng() % 26);
        return b;
    }();
    return bytes;
}

const uint8_t kNeedle[] = "qzxjqzxjk"; // 9 letters, absent from the haystack with this seed

void BM_FindMemmem(benchmark::State &state)
{
    std::vector<uint8_t> &bytes = haystack();
    for (auto _ : state)
        benchmark::DoNotOptimize(memmem(bytes.data(), bytes.size(), kNeedle, 9));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_FindMemmem)->Unit(benchmark::kMillisecond);

void BM_FindView(benchmark::State &state)
{
    std::vector<uint8_t> &bytes = haystack();
    BYTEARRAY *array = arrayOver(bytes);
    BYTEVIEW *view = nullptr;
    ByteViewCreate(&view, array);
    FIND_PARAMS params = {};
    params.type = FIND_TYPE_TEXT;
    // The whole haystack is in range and the needle is absent, so an iteration covers all 256 MiB,
    // as the byte rate assumes.
    params.length = bytes.size();
    params.pattern = {9, 9, 1, 256, const_cast<uint8_t *>(kNeedle)};
    for (auto _ : state) {
        BYTEARRAYRANGE hit;
        bool found = false;
        ByteViewFind(view, &params, &hit, &found);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
    ByteViewDestroy(view);
    ByteArrayDestroy(array);
}
BENCHMARK(BM_FindView)->Unit(benchmark::kMillisecond);

} // namespace
