// The message log: 100,000 messages logged from a worker thread through the engine's log,
// into a message log controller (until its table holds them all) and, as the baseline, into
// a destination that drops them. Counter: heap bytes the log holds per message.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <malloc.h>

#include <thread>

#include "log.h"
#include "shell/MessageDialogController.h"

namespace {

// Sends the same formatted warnings from a worker thread to two kinds of destination, to separate
// the cost of logging from that of storing. logFromWorker() builds a log and a source for one run
// and tears them down again, while the destination stays the caller's. With the controller as
// destination, the benchmark thread then runs the event loop until the rows have arrived, and
// reads the heap growth before freeing the controller.
constexpr int kMessages = 100000;

void ensureApplication()
{
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "messagelog_bench";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

// Nulls the out parameter, so the log gets a defined value although this destination keeps no data
// per record.
RC dropRecord(void **record, void *)
{
    *record = nullptr;
    return 0;
}

RC dropMessage(void *, const LOG_POS *, const char *, const char *, LOG_SEVERITY, int, bool)
{
    return 0;
}

// Logs kMessages parse-style messages from a worker into destination.
void logFromWorker(LOGDEST *destination)
{
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
    LogCreate(&log);
    LogSetSeverityMask(log, LOG_MASK_ALL | LOG_MASK_SEVERITIES);
    LogSrcCreate(&source);
    LogAttachSrc(log, source);
    LogAttachDest(log, destination);
    std::thread worker([source] {
        const LOG_POS position = {4096, 0, 0, 0};
        for (int k = 0; k < kMessages; ++k)
            LogSrcMessage(source, 0, &position, "PRS", 12, SEVERITY_WARNING,
                          "Element 'length' of structure 'header' lies past the end (%d)", k);
    });
    // The worker uses source through a plain pointer, so it must have ended before the source is
    // destroyed. After the join, all kMessages calls have returned.
    worker.join();
    LogSrcDestroy(source);
    LogDestroy(log);
}

void BM_LogToDroppingDestinationBaseline(benchmark::State &state)
{
    // The slots are positional: the first makes a record, the third takes a message, the other six
    // stay null. Static storage keeps the table valid for the destination's whole life.
    static const LOGDEST_FUNCTIONS functions = {dropRecord, nullptr, dropMessage, nullptr,
                                                nullptr,    nullptr, nullptr,     nullptr};
    LOGDEST *destination = nullptr;
    LogDestCreate(&destination, 0, &functions, nullptr);
    for (auto _ : state)
        logFromWorker(destination);
    LogDestDestroy(destination);
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
}
BENCHMARK(BM_LogToDroppingDestinationBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LogToMessageLog(benchmark::State &state)
{
    ensureApplication();
    double bytesEach = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto controller = std::make_unique<MessageDialogController>();
        // Read after the controller is built, so its fixed size is left out of the bytes per
        // message.
        const size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        logFromWorker(controller->logDest());
        // The worker has finished by now, but rows can still be waiting for the event loop, so
        // events are processed until the table is complete.
        while (controller->model()->rowCount() < kMessages)
            QCoreApplication::processEvents();
        state.PauseTiming();
        // Must be read while the controller still holds the rows. A growth of 20,000,000 bytes
        // would give 200 per message; the counter shows the last iteration's value, not a mean.
        bytesEach = double(mallinfo2().uordblks - before) / kMessages;
        controller.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_per_message"] = bytesEach;
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
}
BENCHMARK(BM_LogToMessageLog)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
