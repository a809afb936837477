// The checksum panel: each of the fifteen entries alone over one 64 MiB buffer, all fifteen in
// the panel's one streamed pass over a cached 1 GiB file against the sum of their times alone
// (with the resident-memory growth), and Tiger beside `openssl speed` of Whirlpool.
#include <benchmark/benchmark.h>

#include <QProcess>
#include <QRegularExpression>

#include <sys/resource.h>
#include <time.h>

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

// Seconds of processor time this thread used: rates stay comparable on a loaded machine, and
// `openssl speed` counts processor time too.
double threadSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Bytes per processor second of one entry's own calls over the buffer.
double rateAlone(ChecksumEntry &entry)
{
    const double start = threadSeconds();
    entry.reset();
    entry.updateWithBytes(reinterpret_cast<const uint8_t *>(buffer().constData()),
                          uint64_t(buffer().size()));
    entry.final();
    return double(buffer().size()) / (threadSeconds() - start);
}

// The rate of all entries one after the other: 1 / sum(1 / rate alone).
double sequentialRate()
{
    double secondsPerByte = 0;
    for (const auto &entry : ChecksumEntry::panelEntries())
        secondsPerByte += 1 / rateAlone(*entry);
    return 1 / secondsPerByte;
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
    const double start = threadSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChecksumPanelController::computeValues(view.get(), {{0, uint64_t(size)}}));
        growth = std::max(growth, residentKiB() - before);
    }
    const double rate = double(state.iterations()) * double(size) / (threadSeconds() - start);
    const double bound = sequentialRate();
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.counters["rss_growth_MiB"] = double(growth) / 1024;
    state.counters["entries_alone_MBps"] = bound / 1e6;
    state.counters["pass_vs_entries_alone"] = rate / bound;
}
BENCHMARK(BM_AllFifteenOverCachedFile)->Unit(benchmark::kMillisecond)->Iterations(2);

// Bytes per second that `openssl speed` gives for Whirlpool over 64 KiB blocks; 0 without it.
double opensslWhirlpoolRate()
{
    QProcess speed;
    speed.start(QStringLiteral("openssl"),
                {QStringLiteral("speed"), QStringLiteral("-provider"), QStringLiteral("legacy"),
                 QStringLiteral("-provider"), QStringLiteral("default"), QStringLiteral("-evp"),
                 QStringLiteral("whirlpool"), QStringLiteral("-seconds"), QStringLiteral("2"),
                 QStringLiteral("-bytes"), QStringLiteral("65536"), QStringLiteral("-mr")});
    if (!speed.waitForFinished(60000))
        return 0;
    // The machine-readable result line: "+F:<n>:whirlpool:<bytes per second>".
    const QRegularExpressionMatch line = QRegularExpression(QStringLiteral("^\\+F:\\d+:whirlpool:([0-9.]+)"),
        QRegularExpression::MultilineOption).match(QString::fromLatin1(speed.readAllStandardOutput()));
    return line.hasMatch() ? line.captured(1).toDouble() : 0;
}

void BM_TigerBesideOpensslWhirlpool(benchmark::State &state)
{
    auto entries = ChecksumEntry::panelEntries();
    ChecksumEntry *tiger = nullptr, *whirlpool = nullptr;
    for (const auto &entry : entries) {
        if (entry->name() == QLatin1String("Tiger"))
            tiger = entry.get();
        if (entry->name() == QLatin1String("Whirlpool"))
            whirlpool = entry.get();
    }
    double tigerRate = 0, whirlpoolRate = 0;
    for (auto _ : state) {
        tigerRate = std::max(tigerRate, rateAlone(*tiger));
        whirlpoolRate = std::max(whirlpoolRate, rateAlone(*whirlpool));
    }
    state.counters["tiger_MBps"] = tigerRate / 1e6;
    state.counters["whirlpool_MBps"] = whirlpoolRate / 1e6;
    state.counters["openssl_speed_whirlpool_MBps"] = opensslWhirlpoolRate() / 1e6;
}
BENCHMARK(BM_TigerBesideOpensslWhirlpool)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
