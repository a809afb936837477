// The file window's tools: histogram counting over a cached 1 GiB file on one core, a data
// inspector refresh (every cell of both byte orders), and a code-page compare refresh (128
// bytes, the texts of the visible rows of the code-page table).
#include <benchmark/benchmark.h>

#include "file/CodepageCompareController.h"
#include "file/DataPanelController.h"
#include "file/HistogramController.h"
#include "patternfile.h"

namespace {

// An array over a file mapped from disk, or over bytes in memory.
class BenchSource : public SelectionSource {
public:
    // Maps the file at path into an array of one storage. A result other than 0 from the mapping
    // leaves the array without any storage, and the constructor reports nothing.
    explicit BenchSource(const QString &path)
    {
        ByteArrayCreate(m_array.out());
        BYTESTORAGE *storage = nullptr;
        if (ByteStorageCreateFromMappedFile(&storage, path.toLocal8Bit().constData(), 1) == 0) {
            ByteArrayAppend(m_array.get(), storage);
            // The local handle is given up right after the append; from here on the array alone
            // has to keep the storage alive.
            ByteStorageDestroy(storage);
        }
    }
    explicit BenchSource(const QByteArray &bytes)
    {
        ByteArrayCreate(m_array.out());
        BYTESTORAGE *storage = nullptr;
        ByteStorageCreateFromMemory(&storage, reinterpret_cast<BYTE *>(const_cast<char *>(bytes.constData())),
                                    size_t(bytes.size()), false);
        ByteArrayAppend(m_array.get(), storage);
        ByteStorageDestroy(storage);
    }
    BYTEARRAY *byteArray() const override { return m_array.get(); }
    QList<BYTEARRAYRANGE> selectionRanges() const override { return {m_range}; }
    void beginUndoStep(const QString &) override {}
    void endUndoStep() override {}
    // Nothing in this file sets it, so selectionRanges() keeps answering one empty range at 0; the
    // benchmarks pass their positions straight to the view or the panel.
    BYTEARRAYRANGE m_range = {0, 0};

private:
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> m_array;
};

void BM_HistogramCountCachedFile(benchmark::State &state)
{
    // The cast comes before the shift so that it is done in 64 bits: 1 << 30 is 1,073,741,824
    // bytes.
    const qint64 size = qint64(1) << 30;
    const QString path = patternFile(QStringLiteral("histogram_bench.bin"), size);
    BenchSource source(path);
    EngineHandle<BYTEVIEW *, ByteViewDestroy> view;
    if (ByteViewCreate(view.out(), source.byteArray()) != 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    HistogramController::Counts counts{};
    // This untimed pass reads every page once, so the timed passes measure counting and not the
    // disk. Its counts are wiped by the fill at the top of the first timed pass.
    HistogramController::countRange(view.get(), {0, uint64_t(size)}, counts); // into the cache
    for (auto _ : state) {
        counts.fill(0);
        benchmark::DoNotOptimize(HistogramController::countRange(view.get(), {0, uint64_t(size)}, counts));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
// Three fixed passes keep the run short: 3 GiB are counted in the timed part, after 1 GiB to warm
// the cache.
BENCHMARK(BM_HistogramCountCachedFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DataInspectorRefresh(benchmark::State &state)
{
    const QByteArray bytes = patternBytes(1 << 20);
    // The source is declared before the panel that points to it, so it is destroyed after the
    // panel.
    BenchSource source(bytes);
    DataPanelController panel(&source);
    uint64_t position = 0;
    for (auto _ : state) {
        // The uneven step gives each refresh other bytes and another alignment. The modulus is
        // 1,048,576 - 200 = 1,048,376, so at least 201 bytes follow any position. The 256th step
        // reaches 1,049,344 and wraps to 968.
        position = (position + 4099) % uint64_t(bytes.size() - 200);
        panel.setSelectedRange({position, 0});
        for (int row = 0; row < panel.rowCount(); ++row)
            for (int column = 0; column < DataPanelController::ColumnCount; ++column) {
                benchmark::DoNotOptimize(panel.data(panel.index(row, column), Qt::DisplayRole));
                benchmark::DoNotOptimize(panel.data(panel.index(row, column), Qt::BackgroundRole));
            }
    }
}
BENCHMARK(BM_DataInspectorRefresh)->Unit(benchmark::kMicrosecond);

void BM_CodepageCompareRefresh(benchmark::State &state)
{
    CodepageCompareController controller;
    controller.setCurrentEncoding(QStringLiteral("ISO_8859-1:1987"));
    // The hex texts are made before the loop so that their conversion is not timed. Rounds take
    // them in turn (turn & 1 gives 0, 1, 0, 1), so every call sets a value that differs from the
    // one before.
    const QString hexes[] = {StringFactory::hexFromData(patternBytes(128)),
                             StringFactory::hexFromData(QByteArray(128, 'a'))};
    const int visibleRows = 30;
    int turn = 0;
    for (auto _ : state) {
        controller.setHexValue(hexes[turn++ & 1]);
        for (int row = 0; row < visibleRows; ++row)
            for (int column = 0; column < CodepageCompareController::ColumnCount; ++column)
                benchmark::DoNotOptimize(controller.index(row, column).data());
    }
    // This counts all rows of the table, while each round reads only the first 30.
    state.counters["codepages"] = controller.rowCount();
}
BENCHMARK(BM_CodepageCompareRefresh)->Unit(benchmark::kMillisecond);

} // namespace
