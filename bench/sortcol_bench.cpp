// Sorted collection: ascending insertions (the results index) and random look-ups.
#include <cstdint>
#include <random>

#include <benchmark/benchmark.h>

#include "sortcol.h"

namespace {

// Times a sorted collection whose elements are integers carried in the pointers themselves, so the
// comparison casts the pointers back and never dereferences them. One benchmark builds and
// destroys a collection in each iteration, the other fills one before timing and only searches it.
int compareNumbers(const void *sought, const void *element)
{
    auto a = reinterpret_cast<intptr_t>(sought), b = reinterpret_cast<intptr_t>(element);
    // Compares instead of subtracting, as an intptr_t difference may not fit the int returned.
    return a < b ? -1 : a > b ? 1 : 0;
}

void BM_AscendingInsert(benchmark::State &state)
{
    for (auto _ : state) {
        SORTCOL *col = nullptr;
        SortColCreate(&col, compareNumbers, nullptr, nullptr);
        for (intptr_t key = 0; key < state.range(0); ++key)
            SortColInsertElement(col, reinterpret_cast<void *>(key), nullptr, nullptr);
        SortColDestroy(col);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AscendingInsert)->Arg(1 << 10)->Arg(1 << 20);

void BM_RandomLookup(benchmark::State &state)
{
    SORTCOL *col = nullptr;
    SortColCreate(&col, compareNumbers, nullptr, nullptr);
    // Doubled keys go in already ascending and leave gaps: with 3 elements 0, 2, 4, look-ups draw
    // from 0..5, and odd keys miss.
    for (intptr_t key = 0; key < state.range(0); ++key)
        SortColAppendElement(col, reinterpret_cast<void *>(key * 2), nullptr);
    // The fixed seed repeats the same key sequence in every run.
    std::mt19937_64 rng(1);
    for (auto _ : state) {
        bool found = false;
        int index = 0;
        auto key = reinterpret_cast<void *>(intptr_t(rng() % uint64_t(state.range(0) * 2)));
        SortColQueryElementByKey(col, key, nullptr, &index, &found);
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(state.iterations());
    SortColDestroy(col);
}
BENCHMARK(BM_RandomLookup)->Arg(1 << 20);

} // namespace
