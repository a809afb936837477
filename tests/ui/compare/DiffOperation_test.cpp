// The compare operation without a window: the messages it sends for a cancel before the
// start, a cancel during the compare, a finished compare's progress, and a failing run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compare/DiffOperation.h"
#include "compare/DiffOperationObserver.h"
#include "difftest.h"
#include "shell/OperationQueue.h"

namespace {

// Records every message; cancels op at the first progress past 0 when asked to.
class RecordingObserver : public QObject, public DiffOperationObserver {
public:
    QObject *observerObject() override { return this; }
    void diffOperationFinished(quint64) override { events.push_back("finished"); }
    void diffOperationCanceled(quint64) override { events.push_back("canceled"); }
    void diffOperationFailed(quint64, RC rc) override
    {
        // The code is appended in decimal, so code 1 is recorded as "failed 1" and one string
        // comparison checks both the message and its code.
        events.push_back("failed " + std::to_string(rc));
    }
    void setDiffProgressPercent(double reference, double candidate, quint64) override
    {
        // The lock covers the append to progress and the cancel below. The tests read progress
        // without it, after the run has ended.
        std::lock_guard<std::mutex> lock(m_lock);
        progress.emplace_back(reference, candidate);
        // A report of 0 does not cancel, so the compare is already under way when the cancel
        // arrives.
        if (cancelDuring && reference > 0)
            cancelDuring->cancel();
    }
    std::vector<std::string> events;
    std::vector<std::pair<double, double>> progress;
    OperationQueue::Operation *cancelDuring = nullptr;

private:
    std::mutex m_lock;
};

// The C++ standard fixes this generator's output, so a seed gives the same bytes on each run. Each
// byte is the low eight bits of one draw.
Bytes randomBytes(size_t size, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    Bytes bytes(size);
    for (uint8_t &b : bytes)
        b = uint8_t(rng());
    return bytes;
}

// Handles the events pending for the calling thread. The tests call it between the run and their
// checks, so that messages waiting in the event loop have reached the observer.
void deliver()
{
    QCoreApplication::processEvents();
}

TEST(DiffOperation, CancelledBeforeItStartsSendsOnlyTheCancel)
{
    TestArray ref(bytesOf("abcdef")), cand(bytesOf("abXdef"));
    TestDiff diff;
    RecordingObserver observer;
    DiffOperation operation(diff.get(), &observer, DIFF_ALGORITHM_ADVANCED, ref.get(), cand.get());
    OperationQueue::Operation queued(1);
    // The cancel is set before run is called, and not even a report of 0 percent may follow.
    queued.cancel();
    operation.run(queued);
    deliver();
    EXPECT_EQ(observer.events, std::vector<std::string>{"canceled"});
    EXPECT_TRUE(observer.progress.empty());
}

TEST(DiffOperation, CancelDuringACompareKeepsACompletePartialResult)
{
    Bytes refBytes = randomBytes(4 << 20, 7);
    Bytes candBytes = refBytes;
    // Each insert shifts the rest by one, so the inserted bytes stand at 0, 4099, 8198 and so on,
    // with 4098 reference bytes between them. From 4194304 bytes this makes 1024 inserts, and the
    // candidate ends 1024 bytes longer.
    for (size_t k = 0; k < candBytes.size(); k += 4099)
        candBytes.insert(candBytes.begin() + long(k), 0x5a);
    TestArray ref(refBytes), cand(candBytes);
    TestDiff diff;
    RecordingObserver observer;
    OperationQueue queue(QStringLiteral("Diff Queue"));
    DiffOperation operation(diff.get(), &observer, DIFF_ALGORITHM_ADVANCED, ref.get(), cand.get());
    // The lambda holds operation by reference, so the queue must be drained before operation goes
    // out of scope.
    std::shared_ptr<OperationQueue::Operation> running = queue.addOperation(
        [&operation](const OperationQueue::Operation &o) { operation.run(o); });
    observer.cancelDuring = running.get();
    queue.waitUntilAllOperationsAreFinished();
    deliver();
    // The whole list is compared, so a "finished" after the cancel would fail too.
    EXPECT_EQ(observer.events, std::vector<std::string>{"canceled"});
    const std::vector<Stretch> runs = runsOf(diff.get());
    // The runs are checked against both complete inputs, although the compare stopped early.
    EXPECT_EQ(brokenInvariant(runs, refBytes, candBytes), "");
}

TEST(DiffOperation, FinishedCompareReportsProgressFromZeroToHundred)
{
    TestArray ref(randomBytes(300000, 1)), cand(randomBytes(300000, 2));
    TestDiff diff;
    RecordingObserver observer;
    DiffOperation operation(diff.get(), &observer, DIFF_ALGORITHM_SIMPLE, ref.get(), cand.get());
    OperationQueue::Operation queued(3);
    operation.run(queued);
    deliver();
    EXPECT_EQ(observer.events, std::vector<std::string>{"finished"});
    // Two entries make the first and last reports distinct, and front and back need a list that is
    // not empty.
    ASSERT_GE(observer.progress.size(), 2u);
    EXPECT_EQ(observer.progress.front(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(observer.progress.back(), std::make_pair(100.0, 100.0));
}

TEST(DiffOperation, FailingRunSaysWhy)
{
    // The table of the longest-common-subsequence algorithm is capped below 20 KB x 20 KB.
    TestArray ref(randomBytes(20000, 3)), cand(randomBytes(20000, 4));
    TestDiff diff;
    RecordingObserver observer;
    DiffOperation operation(diff.get(), &observer, DIFF_ALGORITHM_LCS, ref.get(), cand.get());
    operation.run(OperationQueue::Operation(4));
    deliver();
    const char *text = nullptr;
    // Stops here unless there is exactly one message, since front on an empty list is undefined.
    ASSERT_EQ(observer.events.size(), 1u);
    EXPECT_EQ(observer.events.front(), "failed 1");
    EXPECT_EQ(ErrorQueryText(1, &text), 0);
    EXPECT_STREQ(text, "Out of Memory");
}

TEST(DiffOperation, MessagesForAClosedObserverAreDropped)
{
    TestArray ref(bytesOf("abc")), cand(bytesOf("abd"));
    TestDiff diff, otherDiff;
    auto observer = std::make_unique<RecordingObserver>();
    RecordingObserver other;
    DiffOperation operation(diff.get(), observer.get(), DIFF_ALGORITHM_SIMPLE, ref.get(),
                            cand.get());
    DiffOperation otherOperation(otherDiff.get(), &other, DIFF_ALGORITHM_SIMPLE, ref.get(),
                                 cand.get());
    operation.run(OperationQueue::Operation(5));
    otherOperation.run(OperationQueue::Operation(6));
    // Freed after both runs but before deliver, while messages may still be waiting for it. Freed
    // any later, it would no longer show what happens to them.
    observer.reset();
    deliver(); // no call into the freed observer (ASan)
    // The compare whose window stays open hears its own end once, and nothing of the other's.
    EXPECT_EQ(other.events, std::vector<std::string>{"finished"});
}

TEST(DiffOperation, NullDiffLeavesItUnconfigured)
{
    TestArray ref(bytesOf("a")), cand(bytesOf("b"));
    RecordingObserver observer;
    DiffOperation operation(nullptr, &observer, DIFF_ALGORITHM_SIMPLE, ref.get(), cand.get());
    EXPECT_FALSE(operation.isConfigured());
    // Running it anyway must stay silent: not even a failure is sent, so only isConfigured tells
    // the caller.
    operation.run(OperationQueue::Operation(6));
    deliver();
    EXPECT_TRUE(observer.events.empty());
}

} // namespace
