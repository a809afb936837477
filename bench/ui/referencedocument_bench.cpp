// The file document on the offscreen platform: a typed byte in the middle of a 4 GiB sparse
// file after 100,000 recorded edits, with undo and redo of it (the engine insert alone as the
// baseline); saving 1 GiB carrying 1,000 edits against cp of the same file (and cp followed by
// sync of the copy, as the save flushes its file), with the peak memory growth; the backup copy
// of 1 GiB with the longest stall of the main thread meanwhile.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <vector>

#include "file/BackupPanelController.h"
#include "file/HexView.h"
#include "file/ReferenceDocument.h"
#include "shell/Settings.h"

namespace {

// Measures the document's editing, saving and backup paths, each benchmark making its own
// ReferenceDocument over a file in /tmp. The two typing benchmarks open the same sparse file and
// replay the same seeded edits, so their numbers can be compared. The save and backup benchmarks
// share one filled file and time cp beside the document's own work. Three of the four measure with
// their own timers and hand the result to the library. Each benchmark calls this function first,
// since the window, the prompts and the shared settings need the one application it creates.
void ensureApplication()
{
    static QApplication *app = [] {
        // Must be in the environment before the QApplication constructor, which picks the platform
        // plugin.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc and uses argv later, so both are static and
        // outlive this lambda.
        static int argc = 1;
        static char name[] = "referencedocument_bench";
        static char *argv[] = {name, nullptr};
        auto *application = new QApplication(argc, argv);
        // Errors go to stderr, as nobody is there to answer a dialog.
        DorvaneDocument::prompts().showError = [](DorvaneDocument &, const QString &text) {
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        };
        // No backup offer while the benchmarks edit.
        static Settings settings(QStringLiteral("/tmp/quilvar-document-bench.ini"),
                                 QStringLiteral(QUILVAR_SHARE_FOLDER "/UserDefaults"));
        // The shared settings are held by address, hence the static object above.
        Settings::setShared(&settings);
        settings.setValue(QStringLiteral("createBackupFiles"), -1);
        // Written now: a flush of the settings file waits for the disk on the main thread.
        settings.sync();
        return application;
    }();
    (void)app;
}

QString sparseFile(const QString &name, qint64 size)
{
    const QString path = QStringLiteral("/tmp/") + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // Opening for writing has emptied the file, so the resize makes one hole that reads as zeros
    // and takes almost no disk space where the file system supports sparse files.
    file.resize(size);
    return path;
}

// A file of size bytes that are not all zero (written once, then in the page cache).
QString filledFile(qint64 size)
{
    const QString path = QStringLiteral("/tmp/quilvar-document-bench-filled.bin");
    // Only the size is compared: a file cut short by an interrupted run differs and is written
    // again from the start.
    if (QFile(path).size() == size)
        return path;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The fixed seed gives the same bytes whenever the file has to be rebuilt.
    std::mt19937_64 random(3);
    // Whole blocks of 1 MiB are written, so size has to be a multiple of that; 1 GiB takes 1,024
    // blocks.
    for (qint64 done = 0; done < size; done += block.size()) {
        for (char &c : block)
            c = char(random());
        file.write(block);
    }
    return path;
}

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: for 4 samples index 2, the third smallest. No samples give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Linux reports ru_maxrss in KiB as the highest value of the whole process so far. It never falls,
// so a difference of two readings shows only growth beyond every earlier peak.
long peakResidentKiB()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One edit bracket inserting a byte at position.
void bracketedInsert(BYTEARRAY *array, uint64_t position)
{
    // The length 0 marks a pure insertion: no existing byte is replaced.
    const BYTEARRAYRANGE range = {position, 0};
    const BYTE byte = 0x5A;
    ByteArrayStartEditing(array, BYTEARRAY_CHANGE_INSERT, &range);
    ByteArrayInsertBytes(array, position, &byte, 1);
    ByteArrayEndEditing(array);
}

// Positions are drawn from the length before the edits. The array only grows, so they stay within
// it; length must not be 0 because of the modulo. The fixed seed repeats the same positions for
// every caller.
void makeEdits(BYTEARRAY *array, uint64_t length, int count)
{
    std::mt19937_64 random(11);
    for (int k = 0; k < count; ++k)
        bracketedInsert(array, random() % length);
}

// Widened before the shift, as 4 << 30 is 4,294,967,296 and does not fit a 32-bit int.
const qint64 kLarge = qint64(4) << 30;

void BM_EngineInsertBaseline(benchmark::State &state)
{
    ensureApplication();
    ReferenceDocument document;
    document.readFromPath(sparseFile(QStringLiteral("quilvar-document-bench.bin"), kLarge));
    BYTEARRAY *array = nullptr;
    const BYTEARRAYRANGE all = {0, uint64_t(kLarge)};
    // A separate array over the document's bytes takes the edits, so the document's own array
    // stays as it was read.
    ByteArrayCreateFromByteArrayRange(&array, &all, document.byteArray());
    ByteArrayEnableChangeCallbacks(array, false);
    makeEdits(array, uint64_t(kLarge), 100000);
    const BYTE byte = 0x41;
    // The timed insert has no edit bracket around it, unlike the 100,000 before it. The array
    // grows by one byte per iteration.
    for (auto _ : state)
        ByteArrayInsertBytes(array, uint64_t(kLarge / 2), &byte, 1);
    ByteArrayDestroy(array);
}
BENCHMARK(BM_EngineInsertBaseline)->Unit(benchmark::kMicrosecond);

// Typing in the real window: each key is one bracket with its undo step and state records.
void BM_TypedByteAfter100000Edits(benchmark::State &state)
{
    ensureApplication();
    ReferenceDocument document;
    document.readFromPath(sparseFile(QStringLiteral("quilvar-document-bench.bin"), kLarge));
    document.window()->resize(900, 600);
    document.window()->show();
    // Handles the pending show and resize events now, so they do not fall into the first timed
    // key.
    QApplication::processEvents();
    makeEdits(document.byteArray(), uint64_t(kLarge), 100000);
    HexView *view = document.hexView();
    view->toggleInsertMode();
    std::vector<double> typed, undone, redone;
    for (auto _ : state) {
        document.selectionController()->gotoPosition(kLarge / 2);
        for (int k = 0; k < 1000; ++k) {
            QElapsedTimer timer;
            timer.start();
            view->insertText(QStringLiteral("a"));
            typed.push_back(double(timer.nsecsElapsed()) / 1000);
        }
        // Undo and redo alternate, so each pair takes back and restores the same last step and
        // every sample starts from the same state.
        for (int k = 0; k < 200; ++k) {
            QElapsedTimer timer;
            timer.start();
            document.undoStack()->undo();
            undone.push_back(double(timer.nsecsElapsed()) / 1000);
            timer.restart();
            document.undoStack()->redo();
            redone.push_back(double(timer.nsecsElapsed()) / 1000);
        }
        // The samples are in microseconds and the library wants seconds: medians of 20, 30 and 25
        // give 0.000075 s.
        state.SetIterationTime(1e-6 * (median(typed) + median(undone) + median(redone)));
    }
    state.counters["typed_median_us"] = median(typed);
    state.counters["undo_median_us"] = median(undone);
    state.counters["redo_median_us"] = median(redone);
    state.counters["undo_steps"] = double(document.undoStack()->count());
}
// One iteration is fixed because the reported time is tiny: left to itself the library would
// repeat the body, adding 1,000 more keys each time, until its minimum time was reached.
BENCHMARK(BM_TypedByteAfter100000Edits)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

const qint64 kGiB = qint64(1) << 30;

// Measures until work returns, so asynchronous work has to be waited for inside it.
double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_SaveGiBWith1000EditsAgainstCp(benchmark::State &state)
{
    ensureApplication();
    const QString source = filledFile(kGiB);
    const QString target = QStringLiteral("/tmp/quilvar-document-bench-save.bin");
    for (auto _ : state) {
        QFile::remove(target);
        const double cp = secondsOf([&] {
            // This copy is the baseline and also the file edited and saved below, which leaves the
            // shared source unchanged.
            QProcess::execute(QStringLiteral("cp"), {source, target});
        });
        // The save flushes its file to disk before the rename; cp leaves it in the page cache.
        const double cpFlush = secondsOf([&] {
            QProcess::execute(QStringLiteral("sync"), {target});
        });
        ReferenceDocument document;
        document.readFromPath(target);
        makeEdits(document.byteArray(), uint64_t(kGiB), 1000);
        // Read after the edits, so the growth reported is that of the save and not of the edit
        // records.
        const long before = peakResidentKiB();
        const double save = secondsOf([&] { document.save(); });
        state.SetIterationTime(save);
        state.counters["cp_s"] = cp;
        state.counters["save_s"] = save;
        state.counters["save_rate_vs_cp"] = cp / save;
        // Above 1 the save is faster. With cp 0.5 s, sync 1.5 s and save 1 s, this rate is 2 and
        // the one against cp alone 0.5.
        state.counters["save_rate_vs_cp_and_sync"] = (cp + cpFlush) / save;
        state.counters["peak_growth_MiB"] = double(peakResidentKiB() - before) / 1024;
    }
    QFile::remove(target);
}
BENCHMARK(BM_SaveGiBWith1000EditsAgainstCp)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BackupCopyOfGiB(benchmark::State &state)
{
    ensureApplication();
    const QString source = filledFile(kGiB);
    const QString folder = QStringLiteral("/tmp/quilvar-document-bench-backups");
    BackupPanelController::setBackupFolder(folder);
    // Alerts do nothing here, so none can hold up the run.
    BackupPanelController::prompts().alert = [](QWidget *, const QString &, bool) {};
    for (auto _ : state) {
        QDir(folder).removeRecursively();
        const double cp = secondsOf([&] {
            // The copy lies beside the backup folder, not in it, so it works while that folder
            // does not exist.
            QProcess::execute(QStringLiteral("cp"), {source, folder + QStringLiteral(".cp")});
        });
        QFile::remove(folder + QStringLiteral(".cp"));
        BackupPanelController backup(nullptr);
        BYTEARRAY *array = nullptr;
        ReferenceDocument document;
        document.readFromPath(source);
        const BYTEARRAYRANGE all = {0, uint64_t(kGiB)};
        ByteArrayCreateFromByteArrayRange(&array, &all, document.byteArray());
        backup.setSource(source, array);
        double longestStall = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(1);
        // Each tick measures the gap since the one before. A free main thread gives about 1 ms; if
        // it is blocked for 40 ms, the next tick comes late and raises the maximum to about 40.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        QEventLoop loop;
        QObject::connect(&backup, &BackupPanelController::copyFinished, &loop, &QEventLoop::quit);
        const double copy = secondsOf([&] {
            backup.createBackup();
            // The stall clock starts once createBackup has returned; the time of that call itself
            // counts in copy_s.
            sinceTick.start();
            ticker.start();
            // The copy's end has to arrive while this loop runs, since a quit before exec has no
            // effect.
            loop.exec();
            ticker.stop();
        });
        state.SetIterationTime(copy);
        state.counters["cp_s"] = cp;
        state.counters["copy_s"] = copy;
        state.counters["copy_rate_vs_cp"] = cp / copy;
        state.counters["longest_stall_ms"] = longestStall;
    }
    QDir(folder).removeRecursively();
}
BENCHMARK(BM_BackupCopyOfGiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
