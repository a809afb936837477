/*
** sem: semaphores and mutexes over the C++ standard library.
**
** The failures keep the platform error codes of the original services (-29296 for a wait
** that runs out of time, -29298 for a signal beyond the maximum, -29299 for an exit by a
** thread that does not hold the mutex) so that their trace lines read the same.
*/
#include "sem.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "trace.h"

// Builds a counting semaphore and a re-entrant mutex out of a std::mutex, a condition variable and
// a counter. The std::mutex guards only the bookkeeping and is held for the length of a call, not
// for as long as a caller owns a count or an entry. Waiting calls sleep on the condition variable
// until a signal or a last exit changes the counter and wakes one of them. Refused platform steps
// leave through platformFailure, which traces the platform code and then returns the engine's own
// code.
static const char kSource[] = "c/sem";

// count stays between 0 and maximum: creation refuses a larger start, takeCount lowers it only
// when it is above 0, and SemaphoreSignal raises it only below maximum. Once the semaphore is
// handed out, count is read and changed only with lock held.
struct _SEMAPHORE {
    std::mutex lock;
    std::condition_variable signalled;
    uint64_t count = 0;
    uint64_t maximum = 0;
};

// entries is the nesting depth of the thread in holder; 0 means free, whatever holder says. Both
// change only under lock.
struct _MUTEX {
    std::mutex lock;
    std::condition_variable released;
    std::thread::id holder;
    uint64_t entries = 0;
};

namespace {

enum : int32_t {
    kInvalidId = -29299,
    kInsufficientResources = -29298,
    kTimeout = -29296,
};

struct PlatformText {
    int32_t code;
    const char *text;
};

// Codes must stay distinct, since TraceMPError walks the whole table and a later duplicate would
// win.
const PlatformText kPlatformTexts[] = {
    {-29299, "Invalid ID value. For example, an invalid message queue ID was passed to "
             "MPNotifyQueue"},
    {-29298, "Could not complete task due to unavailable Multiprocessing Services resources"},
    {-29296, "The designated timeout interval passed before the function could take action"},
    {-29295, "The desired notification the function was waiting upon was deleted"},
    {-29292, "The desired task is stopped"},
    {-29291, "The desired task is blocked"},
    {-29290, "kMPTaskCreatedErr"},
    {-29289, "kMPProcessTerminatedErr"},
    {-29288, "kMPProcessCreatedErr"},
    {-29276, "kMPPrivilegedErr"},
    {-29275, "kMPIterationEndErr"},
    {-108, "memFullErr - Not enough room in heap zone"},
    {-50, "Invalid value passed in a parameter"},
};

/* A failing platform step: its own line, then the engine code's line. */
RC platformFailure(const char *call, int32_t platformCode, RC code)
{
    TraceMPError(call, platformCode);
    return TRACE_RC(code);
}

/* Lowers the count of a locked semaphore, waiting as the mode says; false on time-out. */
bool takeCount(SEMAPHORE *semaphore, std::unique_lock<std::mutex> &lock, uint32_t mode,
               uint32_t durationMs)
{
    // Evaluated with the lock held, also after each wake-up, so a spurious wake-up or a count
    // already taken by another thread sends the caller back to waiting.
    auto available = [semaphore] { return semaphore->count > 0; };
    if (mode == SEMAPHORE_WAIT_FOREVER)
        semaphore->signalled.wait(lock, available);
    else if (mode == SEMAPHORE_WAIT_NONE)
        ; /* the count decides at once */
    else if (!semaphore->signalled.wait_for(lock, std::chrono::milliseconds(durationMs),
                                            available))
        return false;
    // Decides the no-wait mode; after either wait the condition already holds, because the lock
    // has been kept since it was tested.
    if (!available())
        return false;
    semaphore->count--;
    return true;
}

} // namespace

RC SemaphoreCreate(SEMAPHORE **semaphore, uint64_t initial, uint64_t maximum)
{
    if (!semaphore)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // An initial count equal to maximum is accepted; 3 with a maximum of 2 is refused before
    // anything is allocated.
    if (initial > maximum)
        return platformFailure("MPCreateSemaphore", -50, RC_CREATE_SEMAPHORE);
    SEMAPHORE *made = new (std::nothrow) SEMAPHORE;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    made->count = initial;
    made->maximum = maximum;
    *semaphore = made;
    return 0;
}

RC SemaphoreDestroy(SEMAPHORE *semaphore)
{
    if (!semaphore)
        return TRACE_RC(RC_INVALID_PARAMETER);
    delete semaphore;
    return 0;
}

RC SemaphoreWait(SEMAPHORE *semaphore, uint32_t mode, uint32_t durationMs)
{
    if (!semaphore)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::unique_lock<std::mutex> lock(semaphore->lock);
    if (!takeCount(semaphore, lock, mode, durationMs)) {
        // Unlocking first keeps other threads from being held up while the failure is traced.
        lock.unlock();
        return platformFailure("MPWaitOnSemaphore", kTimeout, RC_WAIT_SEMAPHORE);
    }
    return 0;
}

RC SemaphoreSignal(SEMAPHORE *semaphore)
{
    if (!semaphore)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::unique_lock<std::mutex> lock(semaphore->lock);
    if (semaphore->count >= semaphore->maximum) {
        lock.unlock();
        return platformFailure("MPSignalSemaphore", kInsufficientResources, RC_SIGNAL_SEMAPHORE);
    }
    semaphore->count++;
    lock.unlock();
    // One signal adds one count, so one waiter is enough to wake. Notifying after the unlock lets
    // it take the lock without running into this thread.
    semaphore->signalled.notify_one();
    return 0;
}

RC MutexCreate(MUTEX **mutex)
{
    if (!mutex)
        return TRACE_RC(RC_INVALID_PARAMETER);
    MUTEX *made = new (std::nothrow) MUTEX;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *mutex = made;
    return 0;
}

RC MutexDestroy(MUTEX *mutex)
{
    if (!mutex)
        return TRACE_RC(RC_INVALID_PARAMETER);
    delete mutex;
    return 0;
}

RC MutexEnter(MUTEX *mutex)
{
    if (!mutex)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex->lock);
    // The holder passes at once and only deepens the nesting; other threads sleep until entries is
    // back to 0.
    mutex->released.wait(lock, [&] { return mutex->entries == 0 || mutex->holder == self; });
    mutex->holder = self;
    mutex->entries++;
    return 0;
}

RC MutexExit(MUTEX *mutex)
{
    if (!mutex)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::unique_lock<std::mutex> lock(mutex->lock);
    if (mutex->entries == 0 || mutex->holder != std::this_thread::get_id()) {
        lock.unlock();
        return platformFailure("MPExitCriticalRegion", kInvalidId, RC_SIGNAL_SEMAPHORE);
    }
    // After two entries by one thread, the first exit lowers entries from 2 to 1 and returns here
    // with holder kept; the second reaches 0, clears holder and wakes a waiter.
    if (--mutex->entries > 0)
        return 0;
    mutex->holder = std::thread::id();
    lock.unlock();
    mutex->released.notify_one();
    return 0;
}

RC TraceMPError(const char *call, int32_t code)
{
    const char *text = "Unknown error";
    for (const PlatformText &entry : kPlatformTexts) {
        if (entry.code == code)
            text = entry.text;
    }
    // The traced line number is that of this call, so the call name is what tells the failing
    // steps apart.
    TraceFatal(nullptr, kSource, __LINE__, "Error calling '%s': '%s' (Rc = '%d')", call, text,
               code);
    return 0;
}
