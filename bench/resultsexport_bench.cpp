// Results export: a tree of 1,000,000 results (200,000 structures of a hex number, a decimal
// number with a mask, a string and binary data, as a parse of a file of records makes them)
// written as text and as XML into a file. Reports bytes and results per second and how much
// the heap grows while exporting (it must not grow with the output: the export streams).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "elementnumber.h"
#include "gio.h"
#include "mask.h"
#include "results.h"
#include "resultsexport.h"
#include "resultspriv.h"

namespace {

const int kStructures = 200000; /* 5 results each: start, 3 elements, 1 mask */
const int kResultsPerStructure = 5;

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2(); /* with the blocks malloc maps on their own */
    return info.uordblks + info.hblkhd;
}

STRUCTURE_ELEMENT *makeElement(STRUCTURE_ELEMENT_TYPE type, const char *text)
{
    HSTRING name = nullptr;
    StringCreateFromUtf8String(&name, nullptr, text);
    STRUCTURE_ELEMENT *e = nullptr;
    StructureElementCreate(&e, type, name, true);
    StringDestroy(name);
    return e;
}

VALUE *numberValue(uint64_t number)
{
    VALUE *value = nullptr;
    ValueCreate(&value);
    ValueSetNumberUnsigned(value, number);
    return value;
}

// The definitions and the filled tree; everything is released at the end.
class Records {
public:
    Records()
    {
        ResultsCreate(&results);
        magic = makeElement(ELEMENT_NUMBER, "magic");
        StructureElementNumberSetDisplay(magic, NUMBER_DISPLAY_HEX);
        flags = makeElement(ELEMENT_NUMBER, "flags");
        label = makeElement(ELEMENT_STRING, "label");
        MaskCreate(&mask);
        HSTRING name = nullptr;
        StringCreateFromUtf8String(&name, nullptr, "low bits");
        MaskSetName(mask, name);
        StringDestroy(name);
        StringCreateFromUtf8String(&name, nullptr, "record");
        HSTRING text = nullptr;
        StringCreateFromUtf8String(&text, nullptr, "record label");
        ValueCreate(&labelValue);
        ValueSetString(labelValue, text);
        StringDestroy(text);
        for (int s = 0; s < kStructures; ++s)
            addRecord(s, name);
        StringDestroy(name);
    }
    ~Records()
    {
        ResultsDestroy(results);
        ValueDestroy(labelValue);
        MaskDestroy(mask);
        for (STRUCTURE_ELEMENT *e : {magic, flags, label})
            StructureElementDestroy(e);
    }

    RESULTS *results = nullptr;

private:
    void addRecord(int s, HSTRING name)
    {
        ResultsAddStructureStart(results, nullptr, nullptr, 0, s, name, true, nullptr);
        VALUE *values[] = {numberValue(0x4D5A0000u + uint64_t(s)), numberValue(uint64_t(s) & 0xFF),
                           numberValue(uint64_t(s) & 0x0F)};
        // Numbers as the mapper keeps them: copies of the tree's own.
        ResultsAddStructureElementCopy(results, nullptr, magic, 32, 0, values[0], nullptr);
        ResultsAddStructureElementCopy(results, nullptr, flags, 8, 0, values[1], nullptr);
        ResultsAddStructureElementMask(results, nullptr, mask, values[2]);
        ResultsAddStructureElement(results, nullptr, label, 96, 0, labelValue, nullptr);
        ResultsAddStructureEnd(results, nullptr, 0, nullptr);
        for (VALUE *v : values)
            ValueDestroy(v);
    }

    STRUCTURE_ELEMENT *magic = nullptr, *flags = nullptr, *label = nullptr;
    MASK *mask = nullptr;
    VALUE *labelValue = nullptr;
};

Records &records()
{
    static Records built;
    return built;
}

// A sample of the heap walks it: too slow for every write.
const int64_t kWritesPerSample = 1000;

// A file stream that counts what it writes and samples the heap every kWritesPerSample writes.
struct SamplingFile {
    FILE *file = nullptr;
    int64_t written = 0;
    int64_t writes = 0;
    size_t peakHeap = 0;
};

RC samplingCreate(void **record)
{
    *record = new SamplingFile;
    return 0;
}
RC samplingDestroy(void *record)
{
    delete static_cast<SamplingFile *>(record);
    return 0;
}
RC samplingOpen(void *record, unsigned, HSTRING path)
{
    auto *f = static_cast<SamplingFile *>(record);
    f->file = fopen(StringGetUtf8String(path), "w");
    return f->file ? 0 : RC_FILE_OPEN;
}
RC samplingClose(void *record)
{
    auto *f = static_cast<SamplingFile *>(record);
    fclose(f->file);
    f->file = nullptr;
    return 0;
}
RC samplingRead(void *, void *, size_t, size_t *) { return RC_FILE_READ; }
RC samplingWrite(void *record, const void *data, size_t size)
{
    auto *f = static_cast<SamplingFile *>(record);
    if (++f->writes % kWritesPerSample == 0)
        f->peakHeap = std::max(f->peakHeap, heapInUse());
    f->written += int64_t(size);
    return fwrite(data, 1, size, f->file) == size ? 0 : RC_FILE_WRITE;
}
RC samplingSeek(void *, int64_t, int) { return RC_FILE_SEEK; }
RC samplingTell(void *record, int64_t *position)
{
    *position = static_cast<SamplingFile *>(record)->written;
    return 0;
}

const GIO_FUNCTIONS kSamplingFile = {samplingCreate, samplingDestroy, samplingOpen, nullptr,
                                     samplingClose,  samplingRead,    samplingWrite, nullptr,
                                     samplingSeek,   samplingTell};

void exportRecords(benchmark::State &state, RESULTS_EXPORT_FORMAT format)
{
    Records &r = records();
    const std::string path = "/tmp/resultsexport_bench_" + std::to_string(getpid());
    int64_t bytes = 0;
    size_t growth = 0;
    for (auto _ : state) {
        GIO *gio = nullptr;
        GioCreate(&gio, &kSamplingFile);
        GioOpenFile(gio, GIO_OPEN_CREATE | GIO_OPEN_WRITE, path.c_str());
        void *record = nullptr;
        GioQueryImplementationHandle(gio, &record);
        auto *file = static_cast<SamplingFile *>(record);
        const size_t before = heapInUse();
        file->peakHeap = before;
        if (ResultsExportToFile(r.results, gio, format) != 0)
            state.SkipWithError("export failed");
        growth = std::max(growth, file->peakHeap - before);
        bytes = file->written;
        GioDestroy(gio);
    }
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * kStructures * kResultsPerStructure);
    state.counters["output_MB"] = double(bytes) / 1e6;
    state.counters["heap_growth_KB"] = double(growth) / 1e3;
}

void BM_ExportText(benchmark::State &state) { exportRecords(state, EXPORT_RESULTS_FORMAT_TEXT); }
void BM_ExportXml(benchmark::State &state) { exportRecords(state, EXPORT_RESULTS_FORMAT_XML); }

BENCHMARK(BM_ExportText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportXml)->Unit(benchmark::kMillisecond);

} // namespace
