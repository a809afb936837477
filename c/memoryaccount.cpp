/*
** memoryaccount: the bounded memory of a script engine (see memoryaccount.h).
*/
#include "memoryaccount.h"

#include <atomic>
#include <new>

// Counts bytes against a limit with atomics and no mutex. Enter and Leave switch the thread's
// current account, and a MemoryCharge made meanwhile takes a reference to it, then reserves and
// releases through that account even after the thread has left it. A refused charge sets a flag on
// the thread that asked, which MemoryAccountTakeRefusal reads and clears.
struct _MEMORY_ACCOUNT {
    std::atomic<int32_t> references{1};
    std::atomic<uint64_t> held{0};
    std::atomic<uint64_t> limit;
};

static thread_local MEMORY_ACCOUNT *t_current = nullptr;
static thread_local bool t_refused = false;

MEMORY_ACCOUNT *MemoryAccountCreate(uint64_t limit)
{
    auto *account = new (std::nothrow) MEMORY_ACCOUNT;
    if (account != nullptr)
        account->limit.store(limit, std::memory_order_relaxed);
    return account;
}

void MemoryAccountCreateReference(MEMORY_ACCOUNT *account)
{
    account->references.fetch_add(1, std::memory_order_relaxed);
}

void MemoryAccountDestroy(MEMORY_ACCOUNT *account)
{
    // Acquire-release ordering makes the other holders' earlier writes visible to the thread that
    // deletes.
    if (account != nullptr && account->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete account;
}

void MemoryAccountSetLimit(MEMORY_ACCOUNT *account, uint64_t limit)
{
    account->limit.store(limit, std::memory_order_relaxed);
}

uint64_t MemoryAccountQueryLimit(const MEMORY_ACCOUNT *account)
{
    return account->limit.load(std::memory_order_relaxed);
}

bool MemoryAccountReserve(MEMORY_ACCOUNT *account, uint64_t bytes)
{
    uint64_t held = account->held.load(std::memory_order_relaxed);
    do {
        const uint64_t limit = account->limit.load(std::memory_order_relaxed);
        // Held can exceed a limit lowered later, so that is tested first and the subtraction
        // cannot wrap. With limit 100 and held 90, 10 bytes pass and 11 are refused. A failed
        // exchange reloads held and repeats the test.
        if (held > limit || bytes > limit - held)
            return false;
    } while (!account->held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void MemoryAccountRelease(MEMORY_ACCOUNT *account, uint64_t bytes)
{
    account->held.fetch_sub(bytes, std::memory_order_relaxed);
}

MEMORY_ACCOUNT *MemoryAccountEnter(MEMORY_ACCOUNT *account)
{
    MEMORY_ACCOUNT *previous = t_current;
    t_current = account;
    return previous;
}

void MemoryAccountLeave(MEMORY_ACCOUNT *previous)
{
    t_current = previous;
}

MEMORY_ACCOUNT *MemoryAccountQueryCurrent(void)
{
    return t_current;
}

bool MemoryAccountTakeRefusal(void)
{
    const bool refused = t_refused;
    t_refused = false;
    return refused;
}

MemoryCharge::MemoryCharge() : m_account(t_current)
{
    if (m_account != nullptr)
        MemoryAccountCreateReference(m_account);
}

MemoryCharge::~MemoryCharge()
{
    if (m_account == nullptr)
        return;
    // The bytes go back first, because dropping the reference may free the account.
    MemoryAccountRelease(m_account, m_bytes);
    MemoryAccountDestroy(m_account);
}

bool MemoryCharge::add(uint64_t bytes)
{
    if (m_account == nullptr)
        return true;
    if (!MemoryAccountReserve(m_account, bytes)) {
        t_refused = true;
        return false;
    }
    m_bytes += bytes;
    return true;
}

void MemoryCharge::settle(uint64_t bytes)
{
    if (m_account == nullptr || bytes == m_bytes)
        return;
    if (bytes < m_bytes) {
        MemoryAccountRelease(m_account, m_bytes - bytes);
    } else if (!MemoryAccountReserve(m_account, bytes - m_bytes)) {
        // The memory is already in use, so it is counted past the limit; otherwise the later
        // release would subtract more than was added.
        m_account->held.fetch_add(bytes - m_bytes, std::memory_order_relaxed);
        t_refused = true;
    }
    m_bytes = bytes;
}
