// DiffOperation: one compare of two byte arrays into a diff, run on a "Diff Queue" worker.
//
// Holds one reference on the diff and on each array, taken and given back on the thread
// that makes and destroys the operation (the main thread); its owner keeps it until the
// queue has finished running it. run() resets the diff and runs the algorithm; the queue
// operation's cancel flag answers both the progress callback and the diff's cancel check.
// The worker thread runs one nice step below the application, set once per thread.
#pragma once
#include <functional>

#include "bytearray.h"
#include "dvdiff.h"
#include "shell/EngineHandle.h"
#include "shell/OperationQueue.h"

class DiffOperationObserver;

class DiffOperation {
public:
    // A null diff is traced (11) and leaves the operation unconfigured: run() does nothing.
    DiffOperation(DIFF *diff, DiffOperationObserver *observer, int32_t algorithm,
                  BYTEARRAY *reference, BYTEARRAY *candidate);

    bool isConfigured() const { return bool(m_diff); }
    int32_t algorithm() const { return m_algorithm; }

    // The operation's work on the queue's thread.
    void run(const OperationQueue::Operation &operation);

private:
    static RC progress(void *context, int reserved, bool *cancel, double referencePercent,
                       double candidatePercent);
    static bool cancelCheck(void *context);
    // Queues message to the observer's thread; dropped when the observer object is gone.
    void post(std::function<void(DiffOperationObserver &)> message);

    EngineHandle<DIFF *, DiffDestroy> m_diff;
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> m_reference, m_candidate;
    DiffOperationObserver *m_observer;
    int32_t m_algorithm;
    const OperationQueue::Operation *m_running = nullptr;
};
