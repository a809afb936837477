// Results tree: 1,000,000 element results under 10,000 structures (100 fields each, as a
// parse of a file of records makes them), the latest result of each field by element and by
// name, a walk asking every result for its value, and a cut of half the tree. Reports the heap
// bytes per result (record, value, index entries) and the time per added result, also for a
// tenth of the records (linear time), and how much the walk grows the heap of the tree.
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "element.h"
#include "results.h"
#include "resultspriv.h"

namespace {

const int kStructures = 10000;
const int kFields = 100;
const int64_t kFieldBits = 32;

// Heap in use, with the blocks malloc maps on their own.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The elements of one record structure, made once.
class Fields {
public:
    Fields()
    {
        for (int f = 0; f < kFields; ++f) {
            names.push_back("field" + std::to_string(f));
            HSTRING name = nullptr;
            StringCreateFromUtf8String(&name, nullptr, names.back().c_str());
            STRUCTURE_ELEMENT *e = nullptr;
            StructureElementCreate(&e, ELEMENT_BINARY, name, true);
            StringDestroy(name);
            elements.push_back(e);
        }
    }
    ~Fields()
    {
        for (STRUCTURE_ELEMENT *e : elements)
            StructureElementDestroy(e);
    }
    std::vector<STRUCTURE_ELEMENT *> elements;
    std::vector<std::string> names;
};

// Fills results with the records; with values, each element result gets a number of its own,
// copied into the result as a parse keeps the numbers it reads when copied is set.
// Hands out the start of the structure in the middle.
RESULT *buildRecords(RESULTS *results, const Fields &fields, bool values,
                     int structures = kStructures, bool copied = false)
{
    RESULT *middle = nullptr;
    for (int s = 0; s < structures; ++s) {
        RESULT *start = nullptr;
        ResultsAddStructureStart(results, nullptr, nullptr, 0, s, nullptr, true, &start);
        if (s == structures / 2)
            middle = start;
        for (STRUCTURE_ELEMENT *e : fields.elements) {
            VALUE *value = nullptr;
            if (values) {
                ValueCreate(&value);
                ValueSetNumberUnsigned(value, uint64_t(s));
            }
            if (copied)
                ResultsAddStructureElementCopy(results, nullptr, e, kFieldBits, 0, value, nullptr);
            else
                ResultsAddStructureElement(results, nullptr, e, kFieldBits, 0, value, nullptr);
            if (value)
                ValueDestroy(value);
        }
        ResultsAddStructureEnd(results, nullptr, 0, nullptr);
    }
    return middle;
}

const double kResults = double(kStructures) * (kFields + 1);

void BM_AddResults(benchmark::State &state)
{
    const bool values = state.range(0) != 0;
    const int structures = int(state.range(1));
    const double added = double(structures) * (kFields + 1);
    Fields fields;
    double bytes = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        RESULTS *results = nullptr;
        ResultsCreate(&results);
        buildRecords(results, fields, values, structures);
        state.PauseTiming();
        bytes = double(heapInUse() - before);
        ResultsDestroy(results);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(double(state.iterations()) * added));
    state.counters["bytes_per_result"] = bytes / added;
    state.counters["ns_per_add"] = benchmark::Counter(
        double(state.iterations()) * added,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddResults)
    ->ArgNames({"values", "structures"})
    ->ArgsProduct({{1, 0}, {kStructures, kStructures / 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_LatestByElement(benchmark::State &state)
{
    Fields fields;
    RESULTS *results = nullptr;
    ResultsCreate(&results);
    buildRecords(results, fields, false);
    for (auto _ : state) {
        for (STRUCTURE_ELEMENT *e : fields.elements) {
            RESULT *latest = nullptr;
            ResultsQueryResultByElement(results, e, &latest);
            benchmark::DoNotOptimize(latest);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFields);
    ResultsDestroy(results);
}
BENCHMARK(BM_LatestByElement);

void BM_LatestByName(benchmark::State &state)
{
    Fields fields;
    RESULTS *results = nullptr;
    ResultsCreate(&results);
    buildRecords(results, fields, true);
    for (auto _ : state) {
        for (const std::string &name : fields.names) {
            VALUE *value = nullptr;
            ResultsFindValueByName(results, name.c_str(), &value, nullptr);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFields);
    ResultsDestroy(results);
}
BENCHMARK(BM_LatestByName);

void BM_PositionLookup(benchmark::State &state)
{
    Fields fields;
    RESULTS *results = nullptr;
    ResultsCreate(&results);
    buildRecords(results, fields, false);
    const uint64_t bits = uint64_t(kStructures) * kFields * kFieldBits;
    uint64_t position = 0;
    for (auto _ : state) {
        RESULT *found = nullptr;
        int32_t index = 0;
        ResultsQueryResultByPosition(results, position, &found, &index, nullptr);
        benchmark::DoNotOptimize(found);
        position = (position + 7919 * 8) % bits;
    }
    state.SetItemsProcessed(state.iterations());
    ResultsDestroy(results);
}
BENCHMARK(BM_PositionLookup);

// Every element result asked for its value once, as a walk of the tree or a script asks:
// the heap the walk adds to that of the tree, in percent (aim: under 10).
void BM_WalkAskingEveryValue(benchmark::State &state)
{
    Fields fields;
    double tree = 0, grown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const size_t before = heapInUse();
        RESULTS *results = nullptr;
        ResultsCreate(&results);
        buildRecords(results, fields, true, kStructures, true);
        tree = double(heapInUse() - before);
        RESULT *root = nullptr;
        ResultsQueryRootResult(results, &root);
        int32_t structures = 0;
        ResultQueryChildCount(root, &structures);
        state.ResumeTiming();
        for (int32_t s = 0; s < structures; ++s) {
            RESULT *structure = nullptr;
            ResultQueryChildByIndex(root, s, &structure);
            int32_t count = 0;
            ResultQueryChildCount(structure, &count);
            for (int32_t c = 0; c < count; ++c) {
                RESULT *child = nullptr;
                VALUE *value = nullptr;
                ResultQueryChildByIndex(structure, c, &child);
                ResultQueryValue(child, &value);
                benchmark::DoNotOptimize(value);
            }
        }
        state.PauseTiming();
        grown = double(heapInUse() - before) - tree;
        ResultsDestroy(results);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(double(state.iterations()) * kStructures * kFields));
    state.counters["tree_bytes_per_result"] = tree / kResults;
    state.counters["walk_growth_percent"] = 100 * grown / tree;
}
BENCHMARK(BM_WalkAskingEveryValue)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CutHalf(benchmark::State &state)
{
    Fields fields;
    for (auto _ : state) {
        state.PauseTiming();
        RESULTS *results = nullptr;
        ResultsCreate(&results);
        RESULT *middle = buildRecords(results, fields, true);
        state.ResumeTiming();
        ResultsCut(results, middle);
        state.PauseTiming();
        ResultsDestroy(results);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kResults / 2));
}
BENCHMARK(BM_CutHalf)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
