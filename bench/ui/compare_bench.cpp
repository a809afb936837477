// The compare window on the offscreen platform, over sparse files made here:
// - the panes painted after a compare of two 1 GiB files with 10 patched bytes ends
//   (Byte by Byte), against filling both panes' images with their background;
// - the longest wait of a 1 ms main-thread timer while that compare runs;
// - scrolling both panes of two compared 16 GiB files to their end and repainting;
// - switching the algorithm during a long compare until the new one runs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>

#include "compare/DiffDocument.h"
#include "file/HexView.h"
#include "shell/AppFolders.h"
#include "shell/OperationQueue.h"
#include "shell/Settings.h"

namespace {

// Runs the event loop until done() holds or timeoutMs passed.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void ensureApplication()
{
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "compare_bench";
        static char *argv[] = {name, nullptr};
        auto *made = new QApplication(argc, argv);
        AppFolders::setShareFolder(QStringLiteral(QUILVAR_SHARE_FOLDER));
        static Settings settings(QStringLiteral("/tmp/quilvar-compare-bench.ini"),
                                 AppFolders::shareFolder() + QStringLiteral("/UserDefaults"));
        settings.setValue(QStringLiteral("hexViewBytesPerLine"), QStringLiteral("16"));
        Settings::setShared(&settings);
        return made;
    }();
    (void)app;
}

// A sparse file of size with patches bytes set to 1, spread over it.
QString sparseFile(const QString &name, qint64 size, int patches)
{
    const QString path = QStringLiteral("/tmp/quilvar-compare-bench-") + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.resize(size);
    for (int k = 0; k < patches; ++k) {
        file.seek(size / (patches + 1) * (k + 1));
        file.write("\x01", 1);
    }
    return path;
}

struct Compare {
    Compare(qint64 size, const QString &algorithm)
    {
        ensureApplication();
        Settings::shared()->setValue(QStringLiteral("selectedDiffAlgorithm"), algorithm);
        document = std::make_unique<DiffDocument>(QStringLiteral("compare"));
        document->window()->resize(1600, 900);
        document->window()->show();
        const QString tag = QString::number(size >> 20);
        reference = sparseFile(tag + QStringLiteral("-a"), size, 0);
        candidate = sparseFile(tag + QStringLiteral("-b"), size, 10);
    }
    void load()
    {
        document->updateFileUrl(DiffDocument::Reference, reference);
        document->updateFileUrl(DiffDocument::Candidate, candidate);
    }
    bool waitForEnd()
    {
        return waitFor([this] { return document->progressIndicatorHidden(); }, 600000);
    }
    void paintPanes()
    {
        for (auto side : {DiffDocument::Reference, DiffDocument::Candidate}) {
            HexView *view = document->hexView(side);
            QImage image(view->viewport()->size(), QImage::Format_RGB32);
            view->viewport()->render(&image);
        }
    }
    std::unique_ptr<DiffDocument> document;
    QString reference, candidate;
};

void BM_FillBothPanesBaseline(benchmark::State &state)
{
    ensureApplication();
    QImage image(790, 820, QImage::Format_RGB32);
    for (auto _ : state)
        for (int k = 0; k < 2; ++k)
            image.fill(Qt::white);
}
BENCHMARK(BM_FillBothPanesBaseline)->Unit(benchmark::kMillisecond);

// From the finish message to both panes painted with the compare-pane producers.
void BM_PanesPaintedAfterCompare1GiB(benchmark::State &state)
{
    Compare compare(qint64(1) << 30, QStringLiteral("Byte by Byte"));
    compare.load();
    compare.waitForEnd();
    for (auto _ : state) {
        compare.document->diffOperationFinished(compare.document->diffQueue().generation());
        compare.paintPanes();
    }
}
BENCHMARK(BM_PanesPaintedAfterCompare1GiB)->Unit(benchmark::kMillisecond)->Iterations(20);

// The processor time the calling thread has used.
double threadCpuMs()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest gap between two runs of a 1 ms timer during one compare of 1 GiB.
void BM_TimerDuringCompare1GiB(benchmark::State &state)
{
    Compare compare(qint64(1) << 30, QStringLiteral("Byte by Byte"));
    double longest = 0, seconds = 0, longestEnd = 0, longestWork = 0, work = 0;
    for (auto _ : state) {
        QElapsedTimer clock, gap;
        QTimer timer;
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const double ms = double(gap.nsecsElapsed()) / 1e6, cpu = threadCpuMs();
            if (ms > longest) {
                longest = ms;
                longestEnd = double(clock.nsecsElapsed()) / 1e9;
                longestWork = cpu - work;
            }
            work = cpu;
            gap.restart();
        });
        waitFor([] { return false; }, 200); // the window's first paint comes before
        QElapsedTimer loading;
        loading.start();
        compare.load(); // both loads and the start of the compare, on the main thread
        state.counters["load_ms"] = double(loading.nsecsElapsed()) / 1e6;
        clock.start();
        gap.start();
        work = threadCpuMs();
        timer.start();
        compare.waitForEnd();
        seconds = double(clock.nsecsElapsed()) / 1e9;
    }
    state.counters["longest_gap_ms"] = longest;
    state.counters["longest_gap_end_s"] = longestEnd; // beside compare_s: the finish's work
    state.counters["longest_gap_main_cpu_ms"] = longestWork; // what the main thread ran in it
    state.counters["compare_s"] = seconds;
}
BENCHMARK(BM_TimerDuringCompare1GiB)->Unit(benchmark::kMillisecond)->Iterations(1);

// Both panes of two compared 16 GiB files scrolled to their end and repainted.
void BM_ScrollToEnd16GiB(benchmark::State &state)
{
    static Compare compare(qint64(16) << 30, QStringLiteral("Byte by Byte"));
    static const bool compared = (compare.load(), compare.waitForEnd());
    (void)compared;
    HexView *reference = compare.document->hexView(DiffDocument::Reference);
    bool top = false;
    for (auto _ : state) {
        reference->setTopLine(top ? 0 : reference->lineCount());
        top = !top;
        compare.paintPanes();
    }
    state.counters["lines"] = double(reference->lineCount());
}
BENCHMARK(BM_ScrollToEnd16GiB)->Unit(benchmark::kMillisecond)->Iterations(20);

// Switching the algorithm while a compare of 1 GiB runs: the old one stops, the new starts.
void BM_SwitchAlgorithmDuringCompare(benchmark::State &state)
{
    Compare compare(qint64(1) << 30, QStringLiteral("Byte by Byte"));
    compare.load();
    int index = 0;
    for (auto _ : state) {
        state.PauseTiming();
        waitFor([&] { return compare.document->currentProgressValue() > 0; }, 10000);
        state.ResumeTiming();
        compare.document->selectDiffAlgorithm(index);
        index = 1 - index;
    }
    compare.document.reset();
}
BENCHMARK(BM_SwitchAlgorithmDuringCompare)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace
