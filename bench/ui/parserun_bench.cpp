// A parse through the document's parse controller against the bare structure mapper on the
// same file of 2,000,000 records, the hand-over and reset of a million results, the first
// paint of an outline over a million children, 100,000 selected results turned into hex
// selections, and a cancel until the mapping queue is idle.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <sys/resource.h>

#include "dvgrammar.h"
#include "file/HexView.h"
#include "file/ParseController.h"
#include "file/ParseDocument.h"
#include "file/ProgressScroller.h"
#include "file/ResultsOutlineView.h"
#include "file/SelectionController.h"
#include "gio.h"
#include "shell/EngineString.h"
#include "shell/Settings.h"
#include "structurereader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall and process CPU milliseconds since it was made (the machine may be shared: CPU time
// also counts the parse thread, whose nice level is one step lower).
class Stopwatch {
public:
    // Both clocks are read once, at construction. wall() and cpu() do not stop the watch, so one
    // watch can give both figures, the second read slightly later.
    Stopwatch() : m_wall(Clock::now()), m_cpu(cpuNow()) {}
    double wall() const { return std::chrono::duration<double, std::milli>(Clock::now() - m_wall).count(); }
    double cpu() const { return cpuNow() - m_cpu; }

private:
    // RUSAGE_SELF adds up all threads of the process, and user and system time are summed. For
    // example, 1 s and 250,000 µs become 1,250 ms.
    static double cpuNow()
    {
        rusage usage = {};
        getrusage(RUSAGE_SELF, &usage);
        auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        return ms(usage.ru_utime) + ms(usage.ru_stime);
    }
    Clock::time_point m_wall;
    double m_cpu;
};

// A Rec takes 1 + 1 + 2 + 4 = 8 bytes and repeats without limit, so the 16,000,000-byte records
// file yields 2,000,000 of them.
const char kRecordsGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24"><grammar name="Records" start="id:1">
  <structure name="Top" id="1" endian="little" signed="no">
    <structref name="records" id="2" structure="id:10" repeatmax="unlimited"/>
  </structure>
  <structure name="Rec" id="10" endian="little" signed="no">
    <number name="a" id="11" length="1"/><number name="b" id="12" length="1"/>
    <number name="c" id="13" length="2"/><number name="d" id="14" length="4"/>
  </structure>
</grammar></gfmt>
)";

// Each byte becomes one number directly under File, so a file of a million bytes gives one parent
// with a million children.
const char kBytesGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24"><grammar name="Bytes" start="id:1">
  <structure name="File" id="1"><number name="B" id="2" length="1" repeatmax="unlimited"/></structure>
</grammar></gfmt>
)";

struct Environment {
    // The order matters: the platform is chosen before QApplication is constructed, and the
    // settings exist before they are made the shared ones. The folder is a member and thus ready
    // before this body uses it.
    Environment()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "parserun_bench";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        settings = std::make_unique<Settings>(folder.filePath(QStringLiteral("bench.ini")),
                                              QStringLiteral(QUILVAR_SHARE_FOLDER "/UserDefaults"));
        Settings::setShared(settings.get());
    }
    // Returns the full path inside the temporary folder. An existing file of that name is
    // replaced, as happens when several benchmarks write records.grammar.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(folder.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }
    std::unique_ptr<QApplication> app;
    QTemporaryDir folder;
    std::unique_ptr<Settings> settings;
};

Environment &environment()
{
    // Created at the first call and never deleted, so the application, folder and shared settings
    // stay valid for all benchmarks. The benchmarks here call readGrammar() first, which comes
    // through this function and so creates QApplication before any widget.
    static Environment *env = new Environment;
    return *env;
}

// Goes through a file because the grammar is read by path. The caller owns the result and releases
// it with GrammarDestroy().
GRAMMAR *readGrammar(const char *text, const QString &name)
{
    const QString path = environment().write(name, QByteArray(text));
    GRAMMAR *grammar = nullptr;
    GrammarCreate(&grammar, nullptr, 0);
    // A named local, so that the handle passed to the reader stays valid for the whole call.
    EngineString enginePath = EngineString::fromQString(path);
    GrammarReadFromFile(grammar, nullptr, enginePath.handle(), nullptr, false);
    return grammar;
}

// The caller owns the array and releases it with ByteArrayDestroy(); the stream and the storage
// are intermediate handles that are given up here.
BYTEARRAY *fileArray(const QString &path)
{
    BYTEARRAY *array = nullptr;
    GIO *stream = nullptr;
    BYTESTORAGE *storage = nullptr;
    ByteArrayCreate(&array);
    GioCreateFile(&stream);
    GioOpenFile(stream, GIO_OPEN_READ, QFile::encodeName(path).constData());
    ByteStorageCreateFromFile(&storage, stream);
    GioDestroy(stream);
    ByteArrayAppend(array, storage);
    ByteStorageDestroy(storage);
    return array;
}

QString recordsFile()
{
    // Written once per process and shared by the benchmarks that parse records, so the 16,000,000
    // bytes are not generated again for each of them.
    static const QString path = [] {
        QByteArray bytes(2000000 * 8, Qt::Uninitialized);
        // Keeps the low eight bits of i * 7: i = 36 gives 252 and i = 37 wraps from 259 to 3. The
        // pattern repeats after 256 bytes, which is 32 records.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        return environment().write(QStringLiteral("records.bin"), bytes);
    }();
    return path;
}

// The document stand-in: bytes, a log, an unshown hex view and outline.
class Document : public ParseDocument {
public:
    explicit Document(const QString &path) : array(fileArray(path))
    {
        LogCreate(&log);
        LogSrcCreate(&source);
        LogAttachSrc(log, source);
        hex.setByteArray(array);
        hex.setSelectionController(&selection);
        BYTEARRAYLENGTH length = 0;
        ByteArrayQueryLength(array, &length);
        selection.setFileLength(int64_t(length));
        outline.resize(600, 800);
        // Made last, because it receives this document and can ask it for the array, log source
        // and hex view, which are in place by now.
        controller = std::make_unique<ParseController>(this, environment().settings.get());
        controller->setResultsOutline(&outline);
    }
    ~Document() override
    {
        // The controller goes first, as it refers to this document. The hex view is then detached,
        // so that it holds no pointer to the array when the array is destroyed; the source goes
        // before its log.
        controller.reset();
        hex.setByteArray(nullptr);
        ByteArrayDestroy(array);
        LogSrcDestroy(source);
        LogDestroy(log);
    }
    BYTEARRAY *byteArray() const override { return array; }
    LOGSRC *logSource() const override { return source; }
    QWidget *documentWindow() const override { return nullptr; }
    HexView *hexView() const override { return const_cast<HexView *>(&hex); }
    void setResultsVisible(bool) override {}
    void messagesEmptyList() override {}
    void messagesDisableUpdate() override {}
    void messagesEnableUpdate() override {}
    void messagesNotice(const QString &) override {}

    // Turns the asynchronous run into a blocking call: it starts the parse and keeps the event
    // loop going until runEnded has set the flag.
    void parse(GRAMMAR *grammar)
    {
        bool ended = false;
        // Connected before the run starts, so an end signalled during switchToGrammar() is seen
        // too. The lambda refers to a local variable, which is why the connection is cut before
        // returning.
        auto connection = QObject::connect(controller.get(), &ParseController::runEnded,
                                           [&ended] { ended = true; });
        controller->switchToGrammar(grammar, true);
        // WaitForMoreEvents sleeps until something arrives instead of spinning, which would add to
        // the CPU time that the callers measure.
        while (!ended)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QObject::disconnect(connection);
    }

    BYTEARRAY *array;
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
    HexView hex;
    SelectionController selection;
    ResultsOutlineView outline{environment().settings.get()};
    std::unique_ptr<ParseController> controller;
};

void BM_BareProcessFile(benchmark::State &state)
{
    GRAMMAR *grammar = readGrammar(kRecordsGrammar, QStringLiteral("records.grammar"));
    BYTEARRAY *array = fileArray(recordsFile());
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
    LogCreate(&log);
    LogSrcCreate(&source);
    LogAttachSrc(log, source);
    double cpu = 0;
    for (auto _ : state) {
        RESULTS *results = nullptr;
        STRUCTURE_MAPPER *mapper = nullptr;
        bool failed = false;
        // The watch covers creating the results, mapping, and destroying the mapper. Destroying
        // the results falls in the paused part and enters neither the CPU figure nor the benchmark
        // time.
        const Stopwatch watch;
        ResultsCreate(&results);
        StructureMapperCreate(&mapper, 0, grammar, array, source);
        StructureMapperProcessFile(mapper, results, &failed, nullptr);
        StructureMapperDestroy(mapper);
        cpu += watch.cpu();
        state.PauseTiming();
        ResultsDestroy(results);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000000);
    state.counters["cpu_ms"] = cpu / double(state.iterations());
    LogSrcDestroy(source);
    LogDestroy(log);
    ByteArrayDestroy(array);
    GrammarDestroy(grammar);
}
BENCHMARK(BM_BareProcessFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same parse through the controller: snapshot, worker, progress, hand-over.
void BM_DocumentParse(benchmark::State &state)
{
    GRAMMAR *grammar = readGrammar(kRecordsGrammar, QStringLiteral("records.grammar"));
    Document document(recordsFile());
    double cpu = 0;
    for (auto _ : state) {
        const Stopwatch watch;
        document.parse(grammar);
        cpu += watch.cpu();
        state.PauseTiming();
        // Leaves the grammar while the timer is paused, so the next parse() switches to it afresh
        // and the switch back is not counted.
        document.controller->switchToGrammar(nullptr, false);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000000);
    state.counters["cpu_ms"] = cpu / double(state.iterations());
    GrammarDestroy(grammar);
}
BENCHMARK(BM_DocumentParse)->Unit(benchmark::kMillisecond)->Iterations(3);

// A million children under one structure: the hand-over's model and view part, the reset,
// the outline's first paint, and 100,000 selected rows turned into hex selections.
void BM_MillionResults(benchmark::State &state)
{
    GRAMMAR *grammar = readGrammar(kBytesGrammar, QStringLiteral("bytes.grammar"));
    const QString path = environment().write(QStringLiteral("million.bin"), QByteArray(1000000, '\x05'));
    Document document(path);
    // Sums over the iterations, one per phase, divided at the end. The phases need watches of
    // their own because the benchmark's time covers the whole iteration, including the parse.
    double handOver = 0, reset = 0, paint = 0, select = 0, resetCpu = 0, selectCpu = 0, viewReset = 0;
    for (auto _ : state) {
        document.parse(grammar);
        RESULTS *results = document.controller->results();
        ResultsModel *model = document.controller->resultsModel();
        // The hand-over's own work: rebinding, model and hex view.
        const Stopwatch handing;
        // parse() has returned by now, so the worker's time is not in this phase. The array is
        // bound to the results before the model and the hex view receive them.
        ResultsSetByteArray(results, document.array);
        model->setResults(results);
        document.hex.setResults(results);
        handOver += handing.wall();

        const Stopwatch painting;
        document.outline.expand(model->index(0, 0));
        // grab() renders the widget into a pixmap although it is not shown, so layout and painting
        // happen inside the timed stretch.
        document.outline.grab();
        paint += painting.wall();

        const QModelIndex file = model->index(0, 0);
        // The model hands out children in batches, so rows are fetched until 100,000 exist,
        // outside the selection's time. The limit of 200 rounds ends the loop if the count stops
        // growing; starting from none, it suffices for batches of 500 rows or more.
        for (int fetched = 0; model->rowCount(file) < 100000 && fetched < 200; ++fetched)
            model->fetchMore(file);
        // Rows 0 to 99,999 inclusive make 100,000. Both corners lie in column 0, and the Rows flag
        // below extends the selection to whole rows.
        const QItemSelection rows(model->index(0, 0, file), model->index(99999, 0, file));
        const Stopwatch selecting;
        document.outline.selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
        select += selecting.wall();
        selectCpu += selecting.cpu();
        state.counters["selections"] = document.selection.count();

        const Stopwatch unbinding;
        // Unbinding the model first gives the view's part of the reset a figure of its own;
        // otherwise it would be counted with the controller's reset below.
        model->setResults(nullptr);
        viewReset += unbinding.cpu();
        const Stopwatch resetting;
        document.controller->setGrammarState(ParseController::NoResults);
        reset += resetting.wall();
        resetCpu += resetting.cpu();
        document.controller->switchToGrammar(nullptr, false);
    }
    const double n = double(state.iterations());
    state.counters["handover_ms"] = handOver / n;
    state.counters["reset_ms"] = reset / n;
    state.counters["first_paint_ms"] = paint / n;
    state.counters["select_100k_ms"] = select / n;
    state.counters["reset_cpu_ms"] = resetCpu / n;
    state.counters["view_reset_cpu_ms"] = viewReset / n;
    state.counters["select_100k_cpu_ms"] = selectCpu / n;
    GrammarDestroy(grammar);
}
BENCHMARK(BM_MillionResults)->Unit(benchmark::kMillisecond)->Iterations(3);

// From a cancel in the middle of the 2,000,000-record parse until the queue is idle.
void BM_CancelToIdle(benchmark::State &state)
{
    GRAMMAR *grammar = readGrammar(kRecordsGrammar, QStringLiteral("records.grammar"));
    Document document(recordsFile());
    ProgressScroller *scroller = document.hex.progressScroller();
    double cancel = 0;
    for (auto _ : state) {
        document.controller->switchToGrammar(grammar, true);
        // Waits until the parse is under way, at 20 percent. The state check also ends the wait
        // when the run finishes before that progress has been seen, so the loop cannot hang on a
        // fast parse.
        while (scroller->progressPercent() < 20 && document.controller->grammarState() == ParseController::NoResults)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const Stopwatch cancelling;
        // Timed as one blocking call, so the figure includes the wait for the worker as well as
        // the cancel request.
        document.controller->cancelAndAwait();
        cancel += cancelling.wall();
        document.controller->switchToGrammar(nullptr, false);
        // Handles events still queued from the cancelled run, so they are not left for the next
        // iteration's wait loop.
        QApplication::processEvents();
    }
    state.counters["cancel_ms"] = cancel / double(state.iterations());
    GrammarDestroy(grammar);
}
BENCHMARK(BM_CancelToIdle)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
