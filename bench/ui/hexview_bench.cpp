// The hex view over a 16 GiB sparse file on the offscreen platform: opening it, a full
// 1920×1080 repaint at its start and its end, and the merge of 10^5 selections.
// Baseline: filling the same image with its background colour.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>

#include "bytearray.h"
#include "element.h"
#include "memory.h"
#include "results.h"
#include "sortcol.h"
#include "gio.h"
#include "file/HexView.h"
#include "file/SelectionController.h"

namespace {

// Measures the hex view by rendering its viewport straight into an image, so no window has to be
// shown. The arrays come from one sparse file that is written at first use and shared by the
// benchmarks, which allows scrolling over 17,179,869,184 bytes without that much data on disk.
// Screen ties an array, a selection controller, a view and an image together for the repaint
// benchmarks. ensureApplication() has to run before a view is built, because Qt widgets need a
// QApplication. The selection benchmark works on the controller alone.
const qint64 kSparseSize = qint64(16) << 30;

void ensureApplication()
{
    // The lambda runs at the first call and later calls do nothing. argc and argv are static
    // because QApplication keeps referring to them for as long as it lives, and the platform has
    // to be set before it is constructed.
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "hexview_bench";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

QString sparseFile()
{
    static const QString path = [] {
        const QString p = QStringLiteral("/tmp/quilvar-hexview-bench.bin");
        QFile file(p);
        file.open(QIODevice::WriteOnly);
        // Extends the file without writing data, so the gap reads as zeros. The four bytes written
        // next fill positions 17,179,869,180 to 17,179,869,183 and leave the size unchanged.
        file.resize(kSparseSize);
        file.seek(kSparseSize - 4);
        file.write("END!", 4);
        return p;
    }();
    return path;
}

// The caller owns the returned array and releases it with ByteArrayDestroy(). The stream and
// storage handles are given up here, each as soon as the next object has been built from it.
BYTEARRAY *openArray()
{
    BYTEARRAY *array = nullptr;
    GIO *stream = nullptr;
    BYTESTORAGE *storage = nullptr;
    ByteArrayCreate(&array);
    GioCreateFile(&stream);
    GioOpenFile(stream, GIO_OPEN_READ, sparseFile().toUtf8().constData());
    ByteStorageCreateFromFile(&storage, stream);
    GioDestroy(stream);
    ByteArrayAppend(array, storage);
    ByteStorageDestroy(storage);
    return array;
}

// Members are destroyed in reverse order, so the view goes before the selection controller whose
// address it was given.
struct Screen {
    Screen() : array(openArray()), image(1920, 1080, QImage::Format_RGB32)
    {
        view.resize(1920, 1080);
        view.setBytesPerLinePreference(QStringLiteral("32"));
        view.setByteArray(array);
        view.setSelectionController(&selection);
    }
    ~Screen() { ByteArrayDestroy(array); }
    void paint() { view.viewport()->render(&image); }
    BYTEARRAY *array;
    SelectionController selection;
    HexView view;
    QImage image;
};

void BM_FillBaseline(benchmark::State &state)
{
    ensureApplication();
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (auto _ : state)
        image.fill(Qt::white);
}
BENCHMARK(BM_FillBaseline)->Unit(benchmark::kMillisecond);

void BM_OpenSparseFile(benchmark::State &state)
{
    ensureApplication();
    // Allocated outside the loop, so the 1920 × 1080 × 4 = 8,294,400 bytes of the image are not
    // part of the opening time.
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (auto _ : state) {
        BYTEARRAY *array = openArray();
        HexView view;
        view.resize(1920, 1080);
        view.setByteArray(array);
        view.viewport()->render(&image);
        ByteArrayDestroy(array);
    }
}
BENCHMARK(BM_OpenSparseFile)->Unit(benchmark::kMillisecond);

void BM_RepaintAtStart(benchmark::State &state)
{
    ensureApplication();
    Screen screen;
    for (auto _ : state)
        screen.paint();
}
BENCHMARK(BM_RepaintAtStart)->Unit(benchmark::kMillisecond);

void BM_ScrollToEndAndRepaint(benchmark::State &state)
{
    ensureApplication();
    Screen screen;
    for (auto _ : state) {
        // Returns to the top so that each iteration makes the whole jump; otherwise the second one
        // would already start at the end.
        screen.view.setTopLine(0);
        screen.view.scrollToBytePos(uint64_t(kSparseSize) - 1);
        screen.paint();
    }
}
BENCHMARK(BM_ScrollToEndAndRepaint)->Unit(benchmark::kMillisecond);

// 10^6 element results tiling the file and 10^5 find hits spread over it.
struct Attached {
    RESULTS *results = nullptr;
    STRUCTURE_ELEMENT *element = nullptr;
    SORTCOL *hits = nullptr;
    Attached()
    {
        const int64_t count = 1000000;
        // The division comes first and rounds down: 17,179 bytes, or 137,432 bits, per element. A
        // million of them cover 17,179,000,000 bytes and leave the last 869,184 outside any
        // element.
        const int64_t bits = kSparseSize / count * 8;
        ResultsCreate(&results);
        StructureElementCreate(&element, ELEMENT_NUMBER, nullptr, true);
        // Opens the parent that the elements are added to, so it must precede the loop; the
        // matching end call follows the last element and takes its position in bits.
        ResultsAddStructureStart(results, nullptr, nullptr, 0, 0, nullptr, false, nullptr);
        for (int64_t k = 0; k < count; ++k)
            ResultsAddStructureElement(results, nullptr, element, bits, 0, nullptr, nullptr);
        ResultsAddStructureEnd(results, nullptr, uint64_t(kSparseSize) * 8, nullptr);
        SortColCreate(&hits, CompareByteArrayRanges, FreeCallback, nullptr);
        for (int64_t k = 0; k < 100000; ++k) {
            auto *hit = static_cast<BYTEARRAYRANGE *>(Alloc(sizeof(BYTEARRAYRANGE)));
            *hit = {uint64_t(k) * uint64_t(kSparseSize / 100000) + 3, 8};
            SortColAppendElement(hits, hit, hit);
        }
    }
    ~Attached()
    {
        ResultsDestroy(results);
        StructureElementDestroy(element);
        SortColDestroy(hits);
    }
};

void BM_RepaintWithResultsAndHits(benchmark::State &state)
{
    ensureApplication();
    Screen screen;
    // Static, so the costly tables are built once and serve both arguments as well as the
    // library's repeated calls with other iteration counts.
    static Attached attached;
    screen.view.setResults(attached.results);
    screen.view.setFindResults(attached.hits);
    if (state.range(0))
        screen.view.scrollToBytePos(uint64_t(kSparseSize) - 1);
    for (auto _ : state)
        screen.paint();
    // Takes the shared tables away from the view before Screen is torn down; the tables themselves
    // live on for the next call.
    screen.view.setResults(nullptr);
    screen.view.setFindResults(nullptr);
}
BENCHMARK(BM_RepaintWithResultsAndHits)->ArgName("atEnd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VisibleSelections(benchmark::State &state)
{
    ensureApplication();
    SelectionController controller;
    controller.setFileLength(int64_t(1) << 40);
    // Added from the highest start down, so the input is in reverse order. Where k is divisible by
    // 3 the range reaches into its successor: k = 3 gives 30 to 42 and k = 4 starts at 40, while k
    // = 1 ends at 14, short of 20.
    for (int64_t k = 100000; k > 0; --k)
        controller.addSelection(k * 10, k * 10 + (k % 3 == 0 ? 12 : 4));
    for (auto _ : state) {
        controller.updateSelections();
        benchmark::DoNotOptimize(controller.visibleSelections().size());
    }
}
BENCHMARK(BM_VisibleSelections)->Unit(benchmark::kMillisecond);

} // namespace
