// MapStructuresOperation: one parse run. Made on the main thread over a snapshot of the
// document's bytes (its mapper too), run on the document's "Mapping Queue", and destroyed on
// the main thread after its end notice. Every report from the run goes through the observers,
// which carry it to the main thread without waiting.
#pragma once
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "dvgrammar.h"
#include "file/ProgressObserver.h"
#include "log.h"
#include "results.h"
#include "scripts.h"
#include "shell/OperationQueue.h"
#include "structuremapper.h"

class MapStructuresOperation;

class MappingOperationObserver {
public:
    virtual ~MappingOperationObserver() = default;
    // All called on the run's thread.
    virtual void mappingOperationFinished(MapStructuresOperation *operation, bool success) = 0;
    virtual void mappingOperationCanceled(MapStructuresOperation *operation) = 0;
    virtual void setMappingProgressPercent(MapStructuresOperation *operation, double percent) = 0;
    // The last notice of every run, whatever its end.
    virtual void mappingOperationEnded(MapStructuresOperation *operation) = 0;
};

class MapStructuresOperation : public CancellableOperation {
public:
    // Takes its own references of results and array; a failing engine call is traced and
    // makes the run fail at its first step.
    MapStructuresOperation(GRAMMAR *grammar, BYTEARRAY *array, RESULTS *results,
                           ProgressObserver *progressObserver,
                           MappingOperationObserver *mappingObserver, LOGSRC *logSource);
    ~MapStructuresOperation() override;
    MapStructuresOperation(const MapStructuresOperation &) = delete;
    MapStructuresOperation &operator=(const MapStructuresOperation &) = delete;

    bool showProgressPanel = false;
    // The queue generation it was added under.
    quint64 generation = 0;
    // What the waits of script runs call the run while it holds Python.
    QString label;
    // A results script (borrowed) handed every result after a successful run.
    SCRIPT *processResultsScript = nullptr;

    // From any thread; stops a running script as well.
    void cancel() override;
    // From the main thread: no report reaches the observers or the document's log any more
    // (the run is left to end on its own); a report or a log write under way ends first.
    void leave();
    bool isCancelled() const { return m_cancelled.load(); }
    RESULTS *results() const { return m_results; }

    // The run, on the queue's thread.
    void main(const OperationQueue::Operation &queued);

private:
    static RC progress(void *context, STRUCTURE_MAPPER *mapper, const char *text, double percent,
                       bool *cancel);
    // The run's engine steps; false after an engine error (traced).
    bool mapAndProcess(bool *failed);

    // Hands the observers to report, unless the run was left.
    template <typename Report> void report(Report report);

    std::atomic<bool> m_cancelled{false};
    std::mutex m_reporting;
    bool m_left = false;
    const OperationQueue::Operation *m_queued = nullptr;
    RESULTS *m_results = nullptr;
    BYTEARRAY *m_array = nullptr;
    STRUCTURE_MAPPER *m_mapper = nullptr;
    LOGSRC *m_logSource = nullptr;
    ProgressObserver *m_progressObserver;
    MappingOperationObserver *m_mappingObserver;
    int m_lastPercent = -1;
    QString m_lastText;
    const char *m_lastTextSource = nullptr;
};
