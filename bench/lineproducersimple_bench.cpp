// Lines of a cached 256 MiB file through the simple line producer at 16 and 32 bytes per line,
// single-byte and UTF-8. Baseline: xxd -u -g1 over the same file in the same run (its input
// rate in bytes/s next to the producer's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bytearray.h"
#include "gio.h"
#include "lineproducersimple.h"

namespace {

// 268,435,456 bytes. The cast comes before the shift so that the arithmetic is done in size_t.
const size_t kFileSize = size_t(256) << 20;

// Random bytes, mostly printable ASCII with some high bytes, written once.
const std::string &benchFile()
{
    // The lambda runs once per process, on the first call; later calls only return the path. The
    // fixed seed gives the same bytes in every run, so results can be compared between runs.
    static const std::string path = [] {
        const std::string p = "/tmp/quilvar-lineproducer-bench.bin";
        std::mt19937_64 rng(7);
        std::vector<unsigned char> bytes(kFileSize);
        for (auto &b : bytes) {
            const uint64_t r = rng();
            // The low three bits choose the class: one value in eight gives 0x80 to 0xFF, the rest
            // 0x20 to 0x7E. The bits from 8 up choose the byte, independently of the class: 0x4108
            // gives 0x80 + 65 = 0xC1, and 0x4101 gives 0x20 + 65 = 0x61.
            b = (r & 7) == 0 ? uint8_t(0x80 + (r >> 8) % 128) : uint8_t(0x20 + (r >> 8) % 95);
        }
        FILE *f = fopen(p.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return p;
    }();
    return path;
}

void BM_XxdBaseline(benchmark::State &state)
{
    // Calling benchFile here creates the file before timing starts.
    const std::string command = "xxd -u -g1 " + benchFile() + " >/dev/null";
    for (auto _ : state)
        if (system(command.c_str()) != 0)
            state.SkipWithError("xxd failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
// The work happens in a child process, so real time is used; this process's CPU time would miss
// it.
BENCHMARK(BM_XxdBaseline)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Asks for one line per iteration, in order from the top. The encoding comes from the capture and
// the width from Arg; all setup is done before the loop.
void BM_LineProduction(benchmark::State &state, const char *encoding)
{
    const int32_t width = int32_t(state.range(0));
    BYTEARRAY *array = nullptr;
    GIO *stream = nullptr;
    BYTESTORAGE *storage = nullptr;
    STRINGFACTORY *factory = nullptr;
    LINE_PRODUCER *producer = nullptr;
    ByteArrayCreate(&array);
    GioCreateFile(&stream);
    GioOpenFile(stream, GIO_OPEN_READ, benchFile().c_str());
    ByteStorageCreateFromFile(&storage, stream);
    GioDestroy(stream);
    ByteArrayAppend(array, storage);
    ByteStorageDestroy(storage);
    StringFactoryCreate(&factory, nullptr, 0);
    // A nonzero return means failure, and || stops at the first one, so the setters never run on a
    // producer that was not created.
    if (LineProducerSimpleCreate(&producer, array, factory) ||
        LineProducerSetEncoding(producer, encoding) ||
        LineProducerSetBytesPerLine(producer, width)) {
        state.SkipWithError("no producer");
        return;
    }
    uint64_t count = 0, index = 0;
    LineProducerQueryLineCount(producer, &count);
    for (auto _ : state) {
        LINE *line = nullptr;
        if (LineProducerQueryLine(producer, index, &line, nullptr)) {
            state.SkipWithError("line failed");
            break;
        }
        benchmark::DoNotOptimize(line->Characters.pEntries);
        // Wraps to the first line after the last: with 3 lines the indexes run 0, 1, 2, 0. A count
        // of 0 would keep the index at 0.
        index = index + 1 < count ? index + 1 : 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    // Counts the input bytes a line stands for, not the characters produced, to match the
    // baseline's input rate.
    state.SetBytesProcessed(int64_t(state.iterations()) * width);
    // The producer goes first, since it was created over the factory and the array.
    LineProducerDestroy(producer);
    StringFactoryDestroy(factory);
    ByteArrayDestroy(array);
}
BENCHMARK_CAPTURE(BM_LineProduction, latin1, "ISO_8859-1:1987")->Arg(16)->Arg(32)->UseRealTime();
BENCHMARK_CAPTURE(BM_LineProduction, utf8, "UTF-8")->Arg(16)->Arg(32)->UseRealTime();

} // namespace
