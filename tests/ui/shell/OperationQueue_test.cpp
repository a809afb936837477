/*
 * Runs small operations on real queues and checks what callers rely on: one operation at a time,
 * in the order added, on a thread with the queue's name and a deep stack. Cancelling has to reach
 * running and waiting operations alike, and results handed over from a cancelled run must not
 * arrive. The operations write to locals of the test, so each test waits for the queue to finish
 * before it reads them or returns.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <latch>
#include <mutex>
#include <vector>

#include "shell/OperationQueue.h"
#include "waituntil.h"

TEST(OperationQueue, RunsOneAtATimeInOrderOnItsNamedThread)
{
    OperationQueue queue(QStringLiteral("Find Queue"));
    std::mutex lock;
    std::vector<int> order;
    std::atomic<int> running{0}, most{0};
    QString threadName;
    for (int i = 0; i < 20; ++i)
        queue.addOperation([&, i](const OperationQueue::Operation &) {
            // The operation counts itself in before the maximum is taken, so two running at once
            // would leave 2 here.
            most = std::max(most.load(), ++running);
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(i);
            threadName = QThread::currentThread()->objectName();
            --running;
        });
    queue.waitUntilAllOperationsAreFinished();
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(threadName, QStringLiteral("Find Queue"));
}

// Cancelling reaches the running operation's flag and every queued one.
TEST(OperationQueue, CancelReachesRunningAndQueuedOperations)
{
    OperationQueue queue(QStringLiteral("Diff Queue"));
    std::latch started(1);
    std::atomic<bool> sawCancel{false};
    auto running = queue.addOperation([&](const OperationQueue::Operation &op) {
        started.count_down();
        while (!op.isCancelled())
            QThread::usleep(100);
        sawCancel = true;
    });
    std::atomic<int> queuedRan{0};
    auto queued = queue.addOperation([&](const OperationQueue::Operation &op) {
        // Whether a cancelled operation is skipped or still called with its flag set is left open;
        // only a run without the flag counts.
        if (!op.isCancelled())
            ++queuedRan;
    });
    // Without this wait the cancel could come before the first operation runs, and its loop would
    // not be what sees the flag.
    started.wait();
    queue.cancelAllOperations();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(running->isCancelled());
    EXPECT_TRUE(queued->isCancelled());
    EXPECT_EQ(queuedRan.load(), 0);
}

// A hand-over of a cancelled run is dropped; one of the current run arrives on the main
// thread, once.
TEST(OperationQueue, StaleHandOverIsDropped)
{
    OperationQueue queue(QStringLiteral("Mapping Queue"));
    std::vector<int> delivered;
    QThread *mainThread = QThread::currentThread();
    bool onMain = true;
    auto handOver = [&](int value) {
        return [&, value](const OperationQueue::Operation &op) {
            queue.handOver(op.generation(), [&, value] {
                onMain = onMain && QThread::currentThread() == mainThread;
                delivered.push_back(value);
            });
        };
    };
    queue.addOperation(handOver(1));
    queue.waitUntilAllOperationsAreFinished();
    queue.cancelAllOperations();  // before the first hand-over arrived
    queue.addOperation(handOver(2));
    queue.waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(waitUntil([&] { return !delivered.empty(); })) << "a hand-over arrives";
    // One more round of events, so that a stale or repeated delivery would show up in the list.
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, std::vector<int>({2}));
    EXPECT_TRUE(onMain);
}

namespace {

// About 200 bytes of stack per level, not optimised away.
int descend(int depth)
{
    volatile char frame[160];
    frame[0] = char(depth);
    // The addition after the call keeps every frame alive and counts the odd depths: descend(3) is
    // 1 + 0 + 1 + 0 = 2, and 100000 levels give 50000. At some 200 bytes each they take about 20
    // MB.
    return depth == 0 ? frame[0] : descend(depth - 1) + (frame[0] & 1);
}

} // namespace

// Grammars recurse deeply: the mapping thread holds far more than a default 8 MiB stack.
TEST(OperationQueue, WorkerStackHoldsDeepRecursion)
{
    OperationQueue queue(QStringLiteral("Mapping Queue"));
    std::atomic<int> result{-1};
    queue.addOperation([&](const OperationQueue::Operation &) { result = descend(100000); });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(result.load(), 50000);
}
