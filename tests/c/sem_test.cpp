// Semaphores and mutexes: waits with and without limits, signals across threads,
// re-entrant mutexes, and the trace lines of failures.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "sem.h"
#include "tracecapture.h"

namespace {

using namespace std::chrono_literals;

// The adjacent literals form a single line. One test compares it for equality, so it must match
// the trace text to the character.
const char kTimeoutLine[] = "Error calling 'MPWaitOnSemaphore': 'The designated timeout interval "
                            "passed before the function could take action' (Rc = '-29296')";

TEST(Semaphore, SecondWaitWithoutWaitingFailsAtOnce)
{
    TraceCapture trace;
    SEMAPHORE *semaphore = nullptr;
    ASSERT_EQ(SemaphoreCreate(&semaphore, 1, 1), 0);
    // Takes the only unit, bringing the count from 1 to 0, so the next wait has nothing to take.
    EXPECT_EQ(SemaphoreWait(semaphore, SEMAPHORE_WAIT_FOREVER, 0), 0);
    EXPECT_EQ(SemaphoreWait(semaphore, SEMAPHORE_WAIT_NONE, 0), RC_WAIT_SEMAPHORE);
    // Exactly two lines: the failed call first, then the error returned for it. The successful
    // wait before it must therefore have traced nothing.
    ASSERT_EQ(trace.messages().size(), 2u);
    EXPECT_EQ(trace.messages()[0], kTimeoutLine);
    EXPECT_EQ(trace.messages()[1], "Encountered error 'Wait for Semaphore' ('30')");
    EXPECT_EQ(SemaphoreSignal(semaphore), 0);
    // The signal put the count back to 1, so even a wait that may not block succeeds.
    EXPECT_EQ(SemaphoreWait(semaphore, SEMAPHORE_WAIT_NONE, 0), 0);
    EXPECT_EQ(SemaphoreDestroy(semaphore), 0);
}

TEST(Semaphore, TimedWaitRunsOutAfterItsDuration)
{
    TraceCapture trace;
    SEMAPHORE *semaphore = nullptr;
    ASSERT_EQ(SemaphoreCreate(&semaphore, 0, 1), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SemaphoreWait(semaphore, SEMAPHORE_WAIT_TIMED, 50), RC_WAIT_SEMAPHORE);
    // Only the lower bound is checked, because a loaded machine may wake the thread much later.
    // The steady clock keeps changes of the system time out of the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_TRUE(trace.contains(kTimeoutLine));
    SemaphoreDestroy(semaphore);
}

TEST(Semaphore, SignalFromAnotherThreadReleasesWaiters)
{
    SEMAPHORE *semaphore = nullptr;
    // The maximum is 2 because both signals may come before either thread waits; with a maximum of
    // 1 the second signal could then fail.
    ASSERT_EQ(SemaphoreCreate(&semaphore, 0, 2), 0);
    std::atomic<int> passed{0};
    std::thread first([&] {
        if (SemaphoreWait(semaphore, SEMAPHORE_WAIT_FOREVER, 0) == 0)
            passed++;
    });
    std::thread second([&] {
        // The limit is only there to end the wait if a signal gets lost; normally the thread
        // passes at once.
        if (SemaphoreWait(semaphore, SEMAPHORE_WAIT_TIMED, 60000) == 0)
            passed++;
    });
    EXPECT_EQ(SemaphoreSignal(semaphore), 0);
    EXPECT_EQ(SemaphoreSignal(semaphore), 0);
    // Both threads must be finished before the counter is read and the semaphore destroyed.
    first.join();
    second.join();
    EXPECT_EQ(passed, 2);
    SemaphoreDestroy(semaphore);
}

TEST(Semaphore, CountStaysWithinItsMaximum)
{
    TraceCapture trace;
    SEMAPHORE *semaphore = nullptr;
    // An initial count of 2 above a maximum of 1 is refused, and the pointer stays null.
    EXPECT_EQ(SemaphoreCreate(&semaphore, 2, 1), RC_CREATE_SEMAPHORE);
    EXPECT_EQ(semaphore, nullptr);
    ASSERT_EQ(SemaphoreCreate(&semaphore, 1, 1), 0);
    EXPECT_EQ(SemaphoreSignal(semaphore), RC_SIGNAL_SEMAPHORE);
    EXPECT_TRUE(trace.contains("Encountered error 'Signal Semaphore' ('31')"));
    // The refused signal must not have raised the count: one wait succeeds and the next fails, so
    // it was still 1.
    EXPECT_EQ(SemaphoreWait(semaphore, SEMAPHORE_WAIT_NONE, 0), 0);
    EXPECT_EQ(SemaphoreWait(semaphore, SEMAPHORE_WAIT_NONE, 0), RC_WAIT_SEMAPHORE);
    SemaphoreDestroy(semaphore);
}

TEST(Mutex, HolderReentersAndOthersWaitForTheLastExit)
{
    MUTEX *mutex = nullptr;
    ASSERT_EQ(MutexCreate(&mutex), 0);
    ASSERT_EQ(MutexEnter(mutex), 0);
    // The second entry by the same thread must not block, and each entry needs its own exit before
    // another thread can get in.
    ASSERT_EQ(MutexEnter(mutex), 0);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        MutexEnter(mutex);
        entered = true;
        MutexExit(mutex);
    });
    // Gives the other thread time to reach the mutex. If it starts late the check still passes, so
    // slow scheduling can't cause a false failure.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(entered);
    EXPECT_EQ(MutexExit(mutex), 0);
    std::this_thread::sleep_for(20ms);
    // One exit is still owed after two entries, so the other thread has to keep waiting.
    EXPECT_FALSE(entered);
    EXPECT_EQ(MutexExit(mutex), 0);
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(MutexDestroy(mutex), 0);
}

TEST(Mutex, ExitWithoutHoldingFails)
{
    TraceCapture trace;
    MUTEX *mutex = nullptr;
    ASSERT_EQ(MutexCreate(&mutex), 0);
    EXPECT_EQ(MutexExit(mutex), RC_SIGNAL_SEMAPHORE);
    ASSERT_EQ(MutexEnter(mutex), 0);
    RC fromOther = 0;
    // Joining at once makes the plain variable safe to read afterwards, since the thread's write
    // happens before join returns.
    std::thread([&] { fromOther = MutexExit(mutex); }).join();
    EXPECT_EQ(fromOther, RC_SIGNAL_SEMAPHORE);
    // The holder's own exit still succeeds, so the refused attempt from the other thread did not
    // release the mutex.
    EXPECT_EQ(MutexExit(mutex), 0);
    EXPECT_TRUE(trace.contains("Encountered error 'Signal Semaphore' ('31')"));
    MutexDestroy(mutex);
}

TEST(SemaphoreAndMutex, NullObjectsAreInvalidParameters)
{
    TraceCapture trace;
    EXPECT_EQ(SemaphoreCreate(nullptr, 1, 1), RC_INVALID_PARAMETER);
    EXPECT_EQ(SemaphoreDestroy(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(SemaphoreWait(nullptr, SEMAPHORE_WAIT_FOREVER, 0), RC_INVALID_PARAMETER);
    EXPECT_EQ(SemaphoreSignal(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(MutexCreate(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(MutexDestroy(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(MutexEnter(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(MutexExit(nullptr), RC_INVALID_PARAMETER);
    auto lines = trace.messages();
    // One line for each of the eight calls above, so a null object is reported once and not again
    // by a deeper call.
    EXPECT_EQ(lines.size(), 8u);
    for (const std::string &line : lines)
        EXPECT_EQ(line, "Encountered error 'Invalid Parameter' ('11')");
}

TEST(TraceMPError, NamesKnownAndUnknownCodes)
{
    TraceCapture trace;
    // An error code without a known description still gets a full line, with "Unknown error" in
    // place of the text and the number kept.
    TraceMPError("MPEnterCriticalRegion", -1);
    TraceMPError("MPCreateSemaphore", -108);
    EXPECT_EQ(trace.messages(),
              (std::vector<std::string>{
                  "Error calling 'MPEnterCriticalRegion': 'Unknown error' (Rc = '-1')",
                  "Error calling 'MPCreateSemaphore': 'memFullErr - Not enough room in heap "
                  "zone' (Rc = '-108')"}));
}

} // namespace
