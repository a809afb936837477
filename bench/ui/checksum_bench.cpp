// The checksum panel: each of the fifteen entries alone over one 64 MiB buffer, and all fifteen
// in the panel's one streamed pass over a cached 1 GiB file (with the resident-memory growth).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include "file/ChecksumEntry.h"
#include "file/ChecksumPanelController.h"
#include "patternfile.h"
#include "shell/EngineHandle.h"

namespace {

const QByteArray &buffer()
{
    static const QByteArray bytes = patternBytes(64 << 20);
    return bytes;
}

void BM_EntryAlone(benchmark::State &state)
{
    auto entries = ChecksumEntry::panelEntries();
    ChecksumEntry &entry = *entries[size_t(state.range(0))];
    state.SetLabel(entry.name().toStdString());
    for (auto _ : state) {
        entry.reset();
        entry.updateWithBytes(reinterpret_cast<const uint8_t *>(buffer().constData()),
                              uint64_t(buffer().size()));
        entry.final();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * buffer().size());
}
BENCHMARK(BM_EntryAlone)->DenseRange(0, 14)->Unit(benchmark::kMillisecond);

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromLatin1(status.readAll()).section(QLatin1Char(' '), 1, 1).toLong() * 4;
}

void BM_AllFifteenOverCachedFile(benchmark::State &state)
{
    const qint64 size = qint64(1) << 30;
    const QString path = patternFile(QStringLiteral("checksum_bench.bin"), size);
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> array;
    ByteArrayCreate(array.out());
    BYTESTORAGE *storage = nullptr;
    EngineHandle<BYTEVIEW *, ByteViewDestroy> view;
    if (ByteStorageCreateFromMappedFile(&storage, path.toLocal8Bit().constData(), 1) != 0 ||
        ByteArrayAppend(array.get(), storage) != 0 || ByteViewCreate(view.out(), array.get()) != 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    ByteStorageDestroy(storage);
    ChecksumPanelController::computeValues(view.get(), {{0, uint64_t(size)}}); // into the cache
    const long before = residentKiB();
    long growth = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChecksumPanelController::computeValues(view.get(), {{0, uint64_t(size)}}));
        growth = std::max(growth, residentKiB() - before);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.counters["rss_growth_MiB"] = double(growth) / 1024;
}
BENCHMARK(BM_AllFifteenOverCachedFile)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
