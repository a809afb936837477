// OperationQueue: a named serial queue ("Mapping Queue", "Find Queue", "Diff Queue", ...)
// with one worker thread of its own, which runs one operation at a time in the order added.
//
// Each operation carries an atomic cancel flag that its work polls. Cancelling starts a new
// generation: results a worker hands over with handOver() under an older generation are
// dropped on arrival, so a cancelled or replaced run can never reach a window. The worker
// thread's stack is 64 MiB by default, as grammars recurse.
#pragma once
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

class OperationQueue : public QObject {
    Q_OBJECT
public:
    class Operation {
    public:
        explicit Operation(quint64 generation) : m_generation(generation) {}
        bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
        void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
        quint64 generation() const { return m_generation; }

    private:
        std::atomic<bool> m_cancelled{false};
        const quint64 m_generation;
    };
    using Work = std::function<void(const Operation &)>;

    static constexpr size_t kDefaultStackSize = size_t(64) << 20;

    explicit OperationQueue(const QString &name, size_t stackSize = kDefaultStackSize,
                            QObject *parent = nullptr);
    // Cancels every operation, waits for the running one and ends the thread.
    ~OperationQueue() override;

    QString name() const { return objectName(); }

    // Queues work behind the others; the handle lets the caller cancel that one operation.
    std::shared_ptr<Operation> addOperation(Work work);

    // Cancels the queued and the running operations and starts a new generation.
    void cancelAllOperations();
    // Blocks until nothing is queued or running.
    void waitUntilAllOperationsAreFinished();
    // The same for at most bound; whether nothing is queued or running.
    bool waitUntilAllOperationsAreFinished(std::chrono::milliseconds bound);

    // Cancels every operation and leaves the running one to end on its own: the queue, and
    // keep with it, is deleted on its thread of creation once its thread ends.
    static void leave(std::unique_ptr<OperationQueue> queue, std::shared_ptr<void> keep);

    quint64 generation() const { return m_generation.load(); }

    // From a worker: runs deliver later on this queue's thread of creation, unless the queue
    // has been cancelled since the operation of that generation was added.
    void handOver(quint64 generation, std::function<void()> deliver);

private:
    struct Entry {
        std::shared_ptr<Operation> operation;
        Work work;
    };
    void runWorker();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Entry> m_entries;
    std::shared_ptr<Operation> m_running;
    bool m_stopping = false;
    std::atomic<quint64> m_generation{1};
    QThread *m_thread = nullptr;
    std::shared_ptr<void> m_kept; // what a left operation needs until it ends
};
