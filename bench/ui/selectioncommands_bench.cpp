// Save selection of 1 GiB held in 2 selections against cp of the same bytes in the same run
// (and cp followed by sync of the copy), with the peak memory growth; fill of a 1 GiB range of a 4 GiB file with a 3-byte pattern
// (one fill bracket), with the memory it adds.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>

#include "file/FillSelectionPanelController.h"
#include "file/SelectionSaver.h"
#include "patternfile.h"
#include "shell/EngineHandle.h"

namespace {

// Measures two commands on large selections by calling the classes behind them directly, without a
// document window. Both benchmarks open their file through fileArray, which puts an engine array
// over it. The save runs asynchronously, so its benchmark waits in an event loop and reports the
// time itself; the fill is one direct call timed by the library. Each calls this function first,
// as the Qt classes used need an application.
void ensureApplication()
{
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "selectioncommands_bench";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

// The peak of the whole process in KiB, which never falls, so later readings show only growth
// beyond it.
long peakResidentKiB()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

using ArrayHandle = EngineHandle<BYTEARRAY *, ByteArrayDestroy>;

// An array over the file at path.
ArrayHandle fileArray(const QString &path)
{
    // The stream is opened before the storage is made from it, and the storage before it is
    // appended. Both handles are released on return, so the array itself has to keep what it needs
    // of them.
    ArrayHandle array;
    EngineHandle<GIO *, GioDestroy> stream;
    EngineHandle<BYTESTORAGE *, ByteStorageDestroy> storage;
    GioCreateFile(stream.out());
    GioOpenFile(stream.get(), GIO_OPEN_READ, QFile::encodeName(path).constData());
    ByteStorageCreateFromFile(storage.out(), stream.get());
    ByteArrayCreate(array.out());
    ByteArrayAppend(array.get(), storage.get());
    return array;
}

const qint64 kGiB = qint64(1) << 30;

void BM_SaveSelectionOfGiBAgainstCp(benchmark::State &state)
{
    ensureApplication();
    // The extra 4,096 bytes are the gap between the selections: one covers the first 512 MiB, the
    // other starts 4,096 bytes later and ends exactly at the end of the file. The later one is
    // listed first.
    const QString source = patternFile(QStringLiteral("quilvar-selection-bench.bin"), kGiB + 4096);
    const QString copy = QStringLiteral("/tmp/quilvar-selection-bench-cp.bin");
    const QString target = QStringLiteral("/tmp/quilvar-selection-bench-saved.bin");
    ArrayHandle array = fileArray(source);
    // Two selections that together hold 1 GiB.
    const QList<BYTEARRAYRANGE> ranges = {{uint64_t(kGiB / 2) + 4096, uint64_t(kGiB / 2)},
                                          {0, uint64_t(kGiB / 2)}};
    for (auto _ : state) {
        QFile::remove(copy);
        QFile::remove(target);
        const double cp = secondsOf([&] { QProcess::execute(QStringLiteral("cp"), {source, copy}); });
        // Removed so that the second cp creates a new file as the first did, instead of
        // overwriting one.
        QFile::remove(copy);
        // The save flushes its file to disk before the rename; cp followed by sync does too.
        const double cpSync = secondsOf([&] {
            QProcess::execute(QStringLiteral("cp"), {source, copy});
            QProcess::execute(QStringLiteral("sync"), {copy});
        });
        SelectionSaver saver;
        QEventLoop loop;
        // Connected before the start, so the end of the save cannot be missed.
        QObject::connect(&saver, &SelectionSaver::finished, &loop, &QEventLoop::quit);
        // In the second pass this already includes the peak of the first, so growth appears only
        // if that peak is passed.
        const long before = peakResidentKiB();
        const double save = secondsOf([&] {
            saver.start(array.get(), ranges, target);
            loop.exec();
        });
        state.SetIterationTime(save);
        // Counters are assigned, not summed, so the report shows the last pass.
        state.counters["cp_s"] = cp;
        state.counters["save_s"] = save;
        state.counters["save_rate_vs_cp"] = cp / save;
        state.counters["cp_sync_s"] = cpSync;
        state.counters["save_rate_vs_cp_sync"] = cpSync / save;
        state.counters["peak_growth_MiB"] = double(peakResidentKiB() - before) / 1024;
        // Shows that both selections arrived: twice 536,870,912 is 1,073,741,824 bytes.
        state.counters["saved_bytes"] = double(QFile(target).size());
    }
    QFile::remove(copy);
    QFile::remove(target);
}
BENCHMARK(BM_SaveSelectionOfGiBAgainstCp)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_FillGiBWithThreeBytePattern(benchmark::State &state)
{
    ensureApplication();
    const QString path = QStringLiteral("/tmp/quilvar-selection-bench-sparse.bin");
    {
        // The inner block closes the file before it is opened for reading.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.resize(4 * kGiB);
    }
    // 1 GiB is no multiple of 3: 357,913,941 whole patterns leave one byte over.
    const QByteArray pattern("\xAA\xBB\xCC", 3);
    const long before = peakResidentKiB();
    for (auto _ : state) {
        state.PauseTiming();
        // A new array for each pass, so the fill meets the file's own bytes and not the previous
        // fill; opening it is not timed.
        ArrayHandle array = fileArray(path);
        state.ResumeTiming();
        FillSelectionPanelController::fillRange(array.get(), {uint64_t(kGiB), uint64_t(kGiB)},
                                                pattern);
        state.PauseTiming();
        // Released while the clock is paused; left to the end of the scope, its destruction would
        // be timed.
        array.reset();
        state.ResumeTiming();
    }
    state.counters["peak_growth_MiB"] = double(peakResidentKiB() - before) / 1024;
    QFile::remove(path);
}
BENCHMARK(BM_FillGiBWithThreeBytePattern)->Unit(benchmark::kMillisecond);

} // namespace
