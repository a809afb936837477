// The clipboard on the offscreen platform: copying a 1 GiB selection of 10,000 pieces of a
// sparse file (with the bytes read from files meanwhile) and pasting it into another view as
// the private form, against the engine's own copy of the pieces; the hex text of 50 MB,
// against reading those bytes alone and making the digits of bytes in memory.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "file/HexView.h"
#include "file/PasteboardController.h"
#include "file/SelectionController.h"
#include "gio.h"
#include "shell/EngineHandle.h"
#include "shell/Settings.h"
#include "shell/HexStringFormatter.h"

namespace {

using ArrayHandle = EngineHandle<BYTEARRAY *, ByteArrayDestroy>;

constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr int kPieces = 10000;
constexpr uint64_t kTextBytes = 50 * 1000 * 1000;

void ensureApplication()
{
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "clipboard_bench";
        static char *argv[] = {name, nullptr};
        auto *application = new QApplication(argc, argv);
        static Settings settings(QStringLiteral("/tmp/quilvar-clipboard-bench.ini"),
                                 QStringLiteral(QUILVAR_SHARE_FOLDER "/UserDefaults"));
        Settings::setShared(&settings);
        return application;
    }();
    (void)app;
}

// Bytes this process has read through system calls so far (/proc/self/io "rchar").
uint64_t bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// The bytes read through system calls since it was made, less its own reads of the count.
struct ReadCounter {
    uint64_t start = bytesRead();
    uint64_t own = bytesRead() - start;
    double since() const { return double(bytesRead() - start - 2 * own); }
};

// An array over a file of size bytes (sparse, or filled with random bytes once).
ArrayHandle arrayOverFile(const QString &path, uint64_t size, bool filled)
{
    if (QFile(path).size() != qint64(size)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        if (filled) {
            std::mt19937_64 random(5);
            QByteArray block(1 << 20, Qt::Uninitialized);
            for (uint64_t done = 0; done < size; done += uint64_t(block.size())) {
                for (char &c : block)
                    c = char(random());
                file.write(block.constData(), qint64(std::min<uint64_t>(block.size(), size - done)));
            }
        } else {
            file.resize(qint64(size));
        }
    }
    EngineHandle<GIO *, GioDestroy> stream;
    EngineHandle<BYTESTORAGE *, ByteStorageDestroy> storage;
    ArrayHandle array;
    GioCreateFile(stream.out());
    GioOpenFile(stream.get(), GIO_OPEN_READ, QFile::encodeName(path).constData());
    ByteStorageCreateFromFile(storage.out(), stream.get());
    ByteArrayCreate(array.out());
    ByteArrayAppend(array.get(), storage.get());
    return array;
}

// 1 GiB of a sparse file cut into 10,000 pieces by deleting one byte between them.
ArrayHandle piecedGiB()
{
    ArrayHandle array = arrayOverFile(QStringLiteral("/tmp/quilvar-clipboard-bench.bin"),
                                      kGiB + kPieces, false);
    for (int k = 1; k < kPieces; ++k) {
        const BYTEARRAYRANGE gap = {uint64_t(k) * (kGiB / kPieces), 1};
        ByteArrayDeleteRange(array.get(), &gap);
    }
    return array;
}

// A hex view showing array with all of it selected.
struct ViewOver {
    explicit ViewOver(BYTEARRAY *array)
    {
        view.setSelectionController(&selection);
        view.setByteArray(array);
        selection.selectAll();
    }
    SelectionController selection;
    HexView view;
};

void closeAlerts()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *alert = qobject_cast<QMessageBox *>(widget))
            delete alert;
}

void BM_EngineCopyOfPiecesBaseline(benchmark::State &state)
{
    ensureApplication();
    ArrayHandle source = piecedGiB();
    const BYTEARRAYRANGE all = {0, kGiB};
    for (auto _ : state) {
        ArrayHandle copy;
        ByteArrayCreateFromByteArrayRange(copy.out(), &all, source.get());
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_EngineCopyOfPiecesBaseline)->Unit(benchmark::kMillisecond);

// arg 1: with the size-limit alert the copy shows; 0: below a raised limit.
void BM_CopyGiBOf10000Pieces(benchmark::State &state)
{
    ensureApplication();
    ArrayHandle source = piecedGiB();
    ViewOver from(source.get());
    if (state.range(0) == 0)
        from.view.pasteboardController()->setPasteboardSizeLimit(int64_t(2 * kGiB));
    const ReadCounter reads;
    for (auto _ : state) {
        from.view.copy();
        state.PauseTiming();
        closeAlerts();
        state.ResumeTiming();
    }
    state.counters["file_bytes_read"] = reads.since();
}
BENCHMARK(BM_CopyGiBOf10000Pieces)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_PastePrivateFormOfGiB(benchmark::State &state)
{
    ensureApplication();
    ArrayHandle source = piecedGiB();
    ViewOver from(source.get());
    from.view.copy();
    closeAlerts();
    ArrayHandle target;
    ByteArrayCreate(target.out());
    ViewOver to(target.get());
    to.selection.setInsertMode(true);
    const ReadCounter reads;
    for (auto _ : state) {
        to.view.paste();
        state.PauseTiming();
        ByteArrayEmpty(target.get());
        to.view.refreshAfterEdit();
        state.ResumeTiming();
    }
    state.counters["file_bytes_read"] = reads.since();
}
BENCHMARK(BM_PastePrivateFormOfGiB)->Unit(benchmark::kMillisecond);

void BM_ReadTextBytesBaseline(benchmark::State &state)
{
    ensureApplication();
    ArrayHandle array = arrayOverFile(QStringLiteral("/tmp/quilvar-clipboard-text.bin"),
                                      kTextBytes, true);
    const BYTEARRAYRANGE all = {0, kTextBytes};
    for (auto _ : state) {
        EngineHandle<BYTEVIEW *, ByteViewDestroy> view;
        const BYTE *bytes = nullptr;
        ByteViewCreate(view.out(), array.get());
        ByteViewAccess(view.get(), &all, &bytes);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kTextBytes));
}
BENCHMARK(BM_ReadTextBytesBaseline)->Unit(benchmark::kMillisecond);

// The digits alone, of bytes in memory.
void BM_HexFormatterBaseline(benchmark::State &state)
{
    const std::vector<uint8_t> bytes(kTextBytes, 0x5A);
    for (auto _ : state) {
        const QByteArray text = HexStringFormatter::asciiForBytes(bytes.data(), bytes.size(), false);
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kTextBytes));
}
BENCHMARK(BM_HexFormatterBaseline)->Unit(benchmark::kMillisecond);

// The text another program receives for a 50 MB hex copy; arg 1: with spaces.
void BM_HexTextOf50MB(benchmark::State &state)
{
    ensureApplication();
    Settings::shared()->setValue(QStringLiteral("ClipboardInsertSpaces"), state.range(0) == 1);
    ArrayHandle array = arrayOverFile(QStringLiteral("/tmp/quilvar-clipboard-text.bin"),
                                      kTextBytes, true);
    PasteboardController controller;
    controller.setByteArrayForPasteboard(array.get(), QStringLiteral("ISO_8859-1:1987"),
                                         PasteboardController::HexDigits);
    for (auto _ : state) {
        const QVariant text = controller.provideDataForType(QStringLiteral("text/plain"));
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kTextBytes));
}
BENCHMARK(BM_HexTextOf50MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
