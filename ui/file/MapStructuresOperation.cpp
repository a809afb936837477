/*
 * Runs one structure mapping of a byte array as a queued operation, followed by an optional script
 * over the results. The constructor gathers the engine handles, main() does the work on the
 * queue's thread, and the mapper calls back into progress(), which forwards news and returns the
 * cancel flag. All observer calls go through report(), whose lock lets leave() cut the observers
 * off while the run is still going. Cancelling and leaving are separate: the first stops the work,
 * the second silences it.
 */
#include "file/MapStructuresOperation.h"


#include <QCoreApplication>

#include <sys/resource.h>
#include <unistd.h>

#include "dvscript.h"
#include "scriptrunner.h"
#include "trace.h"

static const char kSource[] = "ui/file/MapStructuresOperation";

namespace {

bool succeeded(RC rc, int line)
{
    return TraceSucceeded(kSource, line, rc);
}

// One nice step lower for this thread only (thread priorities do nothing under SCHED_OTHER).
void lowerThreadPriority()
{
    const id_t thread = id_t(gettid());
    // A nice value of -1 is legal and looks like the error return, so errno, cleared first, is
    // what tells them apart.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        setpriority(PRIO_PROCESS, thread, current + 1);
}

} // namespace

MapStructuresOperation::MapStructuresOperation(GRAMMAR *grammar, BYTEARRAY *array,
                                               RESULTS *results,
                                               ProgressObserver *progressObserver,
                                               MappingOperationObserver *mappingObserver,
                                               LOGSRC *logSource)
    : m_progressObserver(progressObserver), m_mappingObserver(mappingObserver)
{
    // A source of the run's own on the document's log, so that a left run can be cut off it.
    LOG *log = nullptr;
    // Each step needs the one before it. If attaching fails, the new source is destroyed and the
    // pointer cleared, and the mapping runs without a log source.
    if (logSource && succeeded(LogSrcQueryLog(logSource, &log), __LINE__) && log
        && succeeded(LogSrcCreate(&m_logSource), __LINE__)
        && !succeeded(LogAttachSrc(log, m_logSource), __LINE__)) {
        LogSrcDestroy(m_logSource);
        m_logSource = nullptr;
    }
    // The chain stops at the first failure, so no call gets a handle that was not made. A mapper
    // that is still null then makes mapAndProcess() give up.
    succeeded(ResultsCreateReference(&m_results, results), __LINE__)
        && succeeded(ByteArrayCreateReference(&m_array, array), __LINE__)
        && succeeded(ResultsSetByteArray(m_results, m_array), __LINE__)
        && succeeded(StructureMapperCreate(&m_mapper, 0, grammar, m_array, m_logSource), __LINE__)
        && succeeded(StructureMapperSetProgressCallback(m_mapper, progress, this), __LINE__);
}

MapStructuresOperation::~MapStructuresOperation()
{
    // The mapper goes first because it was created over the array and the log source. The null
    // checks cover a constructor chain that stopped early.
    if (m_mapper)
        StructureMapperDestroy(m_mapper);
    if (m_results && ResultsDestroy(m_results) != 0)
        TraceDestroyFailure(kSource, __LINE__, m_results, "ResultsDestroy");
    if (m_array && ByteArrayDestroy(m_array) != 0)
        TraceDestroyFailure(kSource, __LINE__, m_array, "ByteArrayDestroy");
    if (m_logSource && LogSrcDestroy(m_logSource) != 0)
        TraceDestroyFailure(kSource, __LINE__, m_logSource, "LogSrcDestroy");
}

void MapStructuresOperation::cancel()
{
    // The flag is set even without a mapper, so a run that has not started yet is skipped by
    // main().
    m_cancelled.store(true);
    if (m_mapper)
        succeeded(StructureMapperSetCanceled(m_mapper), __LINE__);
}

void MapStructuresOperation::leave()
{
    // Shares its lock with report(): a callback in progress finishes first, and later ones find
    // m_left set. After this returns, the observers are no longer called and may be destroyed.
    const std::lock_guard guard(m_reporting);
    m_left = true;
    if (m_logSource)
        succeeded(LogDetachSrc(nullptr, m_logSource), __LINE__);
}

template <typename Report> void MapStructuresOperation::report(Report report)
{
    const std::lock_guard guard(m_reporting);
    // The progress observer may be null and is checked by those who use it; the mapping observer
    // is called unchecked and must exist.
    if (!m_left)
        report(m_progressObserver, m_mappingObserver);
}

void MapStructuresOperation::waitsForPython(void *context, bool waits)
{
    auto *self = static_cast<MapStructuresOperation *>(context);
    self->report([self, waits](ProgressObserver *, MappingOperationObserver *mapping) {
        mapping->mappingOperationWaits(self, waits);
    });
}

RC MapStructuresOperation::progress(void *context, STRUCTURE_MAPPER *, const char *text,
                                    double percent, bool *cancel)
{
    auto *self = static_cast<MapStructuresOperation *>(context);
    // Observers hear of whole-percent steps: 41.2 and then 41.9 give one report, 42.0 the next.
    // The value passed on keeps its fraction.
    if (int(percent) != self->m_lastPercent) {
        self->m_lastPercent = int(percent);
        self->report([self, percent](ProgressObserver *progress, MappingOperationObserver *mapping) {
            if (progress)
                progress->setProgressPercent(percent);
            mapping->setMappingProgressPercent(self, percent);
        });
    }
    // The mapper passes one literal again and again: its address tells it is the same text.
    if (self->m_progressObserver && text && text != self->m_lastTextSource) {
        self->m_lastTextSource = text;
        // A different address can still hold the same words, so the content is compared before the
        // observer is bothered.
        if (self->m_lastText != QLatin1String(text)) {
            self->m_lastText = QString::fromLatin1(text);
            self->report([self](ProgressObserver *progress, MappingOperationObserver *) {
                progress->setProgressText(self->m_lastText);
            });
        }
    }
    // Folds the queue's cancellation into the operation's own flag, so both ways of cancelling end
    // alike. main() has set m_queued before the mapper can call this.
    if (self->m_queued->isCancelled())
        self->m_cancelled.store(true, std::memory_order_relaxed);
    *cancel = self->m_cancelled.load(std::memory_order_relaxed);
    return 0;
}

bool MapStructuresOperation::mapAndProcess(bool *failed)
{
    if (!m_mapper) {
        TraceFailure(kSource, __LINE__, RC_INVALID_PARAMETER);
        return false;
    }
    // Two kinds of failure are kept apart: false means a step could not be carried out, while
    // *failed is the mapper's own verdict on a run that returned normally.
    if (!succeeded(ResultsCut(m_results, nullptr), __LINE__)
        || !succeeded(StructureMapperProcessFile(m_mapper, m_results, failed, nullptr), __LINE__))
        return false;
    // The script sees results just from a mapping that succeeded and was not cancelled; skipping
    // it counts as success.
    if (*failed || isCancelled() || !processResultsScript)
        return true;
    SCRIPT_RUNNER *runner = nullptr;
    if (!succeeded(ScriptRunnerCreate(&runner, processResultsScript, m_logSource, nullptr),
                   __LINE__))
        return false;
    // The outcome is kept in a variable so that the runner is destroyed whether or not the script
    // worked.
    const bool processed =
        succeeded(ScriptRunnerProcessResults(runner, m_results, true), __LINE__);
    succeeded(ScriptRunnerDestroy(runner), __LINE__);
    return processed;
}

void MapStructuresOperation::main(const OperationQueue::Operation &queued)
{
    m_queued = &queued;
    succeeded(ScriptEngineSetThreadLabel(label.constData(), waitsForPython, this), __LINE__);
    bool reportedFailure = false;
    if (queued.isCancelled())
        m_cancelled.store(true);
    if (!isCancelled()) {
        report([this](ProgressObserver *progress, MappingOperationObserver *) {
            if (!progress)
                return;
            progress->setProgressText(
                QCoreApplication::translate("Localizable", "Map structures..."));
            if (showProgressPanel)
                progress->show();
        });
        lowerThreadPriority();
        bool failed = false;
        // After a false return no finished report is sent; the observer then learns of the end
        // from the final report alone.
        if (mapAndProcess(&failed) && !isCancelled()) {
            report([&](ProgressObserver *progress, MappingOperationObserver *mapping) {
                mapping->mappingOperationFinished(this, !failed);
                if (failed && progress) {
                    progress->setFailedText(QCoreApplication::translate(
                        "Localizable", "Mapping failed. Please check the log window."));
                    // Remembered so that the last report leaves the panel open and the failure
                    // text readable. The capture by reference works because report() runs its
                    // function before returning.
                    reportedFailure = true;
                }
            });
        }
    }
    // Reached on every path, with the ended call last. A plain success gives finished, ended; a
    // cancelled mapping gives canceled, ended. A cancel arriving after the finished report gives
    // all three, so an observer must cope with canceled following finished.
    report([&](ProgressObserver *progress, MappingOperationObserver *mapping) {
        if (isCancelled())
            mapping->mappingOperationCanceled(this);
        if (progress) {
            if (!reportedFailure)
                progress->hide();
            progress->setOperation(nullptr);
        }
        mapping->mappingOperationEnded(this);
    });
    // The label was registered with this operation as its context, so it is taken off before the
    // thread goes on to other work.
    succeeded(ScriptEngineSetThreadLabel(nullptr, nullptr, nullptr), __LINE__);
}
