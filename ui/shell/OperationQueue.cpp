#include "shell/OperationQueue.h"

#include <QThread>

OperationQueue::OperationQueue(const QString &name, size_t stackSize, QObject *parent)
    : QObject(parent)
{
    setObjectName(name);
    m_thread = QThread::create([this] { runWorker(); });
    m_thread->setObjectName(name);
    m_thread->setStackSize(uint(stackSize));
    m_thread->start();
}

OperationQueue::~OperationQueue()
{
    cancelAllOperations();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread->wait();
    delete m_thread;
}

std::shared_ptr<OperationQueue::Operation> OperationQueue::addOperation(Work work)
{
    auto operation = std::make_shared<Operation>(m_generation.load());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.push_back({operation, std::move(work)});
    }
    m_wake.notify_one();
    return operation;
}

void OperationQueue::cancelAllOperations()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_generation.fetch_add(1);
    for (Entry &entry : m_entries)
        entry.operation->cancel();
    if (m_running)
        m_running->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] { return m_entries.empty() && !m_running; });
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_idle.wait_for(lock, bound, [this] { return m_entries.empty() && !m_running; });
}

void OperationQueue::leave(std::unique_ptr<OperationQueue> queue, std::shared_ptr<void> keep)
{
    queue->m_kept = std::move(keep);
    queue->cancelAllOperations();
    {
        std::lock_guard<std::mutex> lock(queue->m_lock);
        queue->m_stopping = true;
        queue->m_entries.clear();
    }
    queue->m_wake.notify_all();
    OperationQueue *left = queue.release();
    connect(left->m_thread, &QThread::finished, left, &QObject::deleteLater);
    if (left->m_thread->isFinished())
        left->deleteLater();
}

void OperationQueue::handOver(quint64 generation, std::function<void()> deliver)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation, deliver = std::move(deliver)] {
            if (generation == m_generation.load())
                deliver();
        },
        Qt::QueuedConnection);
}

void OperationQueue::runWorker()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_entries.empty(); });
        if (m_entries.empty())
            return;
        Entry entry = std::move(m_entries.front());
        m_entries.pop_front();
        m_running = entry.operation;
        lock.unlock();
        entry.work(*entry.operation);
        entry = {};
        lock.lock();
        m_running.reset();
        if (m_entries.empty())
            m_idle.notify_all();
    }
}
