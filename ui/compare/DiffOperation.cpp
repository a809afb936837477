/*
 * Runs one compare on a worker thread and reports how it ended. The constructor takes the
 * references; run() then resets and fills the diff, while progress() and cancelCheck() are
 * registered as the engine's callbacks. Both reach the queue operation through m_running, which is
 * set only for that span. Once past its first check, run() posts exactly one message: finished,
 * failed or cancelled.
 */
#include "compare/DiffOperation.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <sys/resource.h>
#include <unistd.h>

#include "compare/DiffOperationObserver.h"
#include "trace.h"

static const char kSource[] = "ui/compare/DiffOperation";

namespace {

// One nice step below the thread's present priority, once per worker thread.
void lowerThreadPriorityOnce()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    const id_t thread = id_t(gettid());
    // getpriority() can return -1 as a valid nice value, so only errno tells an error, and it must
    // be cleared first. A thread at nice 0 goes to 1.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        setpriority(PRIO_PROCESS, thread, nice + 1);
}

} // namespace

DiffOperation::DiffOperation(DIFF *diff, DiffOperationObserver *observer, int32_t algorithm,
                             BYTEARRAY *reference, BYTEARRAY *candidate)
    : m_observer(observer), m_algorithm(algorithm)
{
    if (!diff) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return;
    }
    RC rc = DiffCreateReference(m_diff.out(), diff);
    if (rc == 0)
        rc = ByteArrayCreateReference(m_reference.out(), reference);
    if (rc == 0)
        rc = ByteArrayCreateReference(m_candidate.out(), candidate);
    if (rc != 0) {
        TRACE_RC(rc);
        // Of the three handles run() tests only m_diff, so dropping it keeps a compare from
        // starting with an array reference missing.
        m_diff.reset();
    }
}

void DiffOperation::post(std::function<void(DiffOperationObserver &)> message)
{
    DiffOperationObserver *observer = m_observer;
    QPointer<QObject> object = observer->observerObject();
    // The lambda holds no pointer to this operation, so the message can still be delivered after
    // the operation is destroyed.
    QMetaObject::invokeMethod(
        object.data(),
        [object, observer, message = std::move(message)] {
            if (object)
                message(*observer);
        },
        Qt::QueuedConnection);
}

void DiffOperation::run(const OperationQueue::Operation &operation)
{
    if (!m_diff || !m_observer)
        return;
    const quint64 generation = operation.generation();
    if (!operation.isCancelled()) {
        lowerThreadPriorityOnce();
        m_running = &operation;
        DiffSetProgressCallback(m_diff.get(), progress, this);
        DiffSetCancelCheck(m_diff.get(), cancelCheck, this);
        RC rc = DiffReset(m_diff.get());
        if (rc == 0)
            rc = DiffRun(m_diff.get(), m_algorithm, m_reference.get(), m_candidate.get());
        // The callbacks are removed before m_running is cleared, because both dereference it.
        DiffSetProgressCallback(m_diff.get(), nullptr, nullptr);
        DiffSetCancelCheck(m_diff.get(), nullptr, nullptr);
        m_running = nullptr;
        // Cancel wins over the return code: an error in a cancelled run is not a failure, and a
        // success with the flag set is not a finish.
        if (rc != 0 && !operation.isCancelled()) {
            TRACE_RC(rc);
            post([generation, rc](DiffOperationObserver &o) {
                o.diffOperationFailed(generation, rc);
            });
            return;
        }
        if (!operation.isCancelled()) {
            post([generation](DiffOperationObserver &o) { o.diffOperationFinished(generation); });
            return;
        }
    }
    post([generation](DiffOperationObserver &o) { o.diffOperationCanceled(generation); });
}

RC DiffOperation::progress(void *context, int, bool *cancel, double referencePercent,
                           double candidatePercent)
{
    auto *self = static_cast<DiffOperation *>(context);
    self->m_observer->setDiffProgressPercent(referencePercent, candidatePercent,
                                             self->m_running->generation());
    *cancel = self->m_running->isCancelled();
    return 0;
}

bool DiffOperation::cancelCheck(void *context)
{
    return static_cast<DiffOperation *>(context)->m_running->isCancelled();
}
