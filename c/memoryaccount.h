/*
** memoryaccount: the bounded memory of a script engine.
**
** An account counts bytes against a limit: a Lua engine's state and the engine objects its
** scripts make. While a script runs on a thread its
** account is that thread's current one; byte arrays, their storage and values made there
** charge it for as long as they live (MemoryCharge), wherever they are released. A charge
** that would pass the limit is refused and the refusal is kept for the thread, so that the
** scripting module ends the script's call with an out-of-memory error. Any thread.
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _MEMORY_ACCOUNT MEMORY_ACCOUNT; /* opaque; defined in memoryaccount.cpp */

/* A new account holding nothing, with one reference; null when memory is exhausted. */
MEMORY_ACCOUNT *MemoryAccountCreate(uint64_t limit);
void MemoryAccountCreateReference(MEMORY_ACCOUNT *account);
/* Drops one reference; the last frees the account. Null does nothing. */
void MemoryAccountDestroy(MEMORY_ACCOUNT *account);

/* The bytes the account may hold; takes effect at once. */
void MemoryAccountSetLimit(MEMORY_ACCOUNT *account, uint64_t limit);
uint64_t MemoryAccountQueryLimit(const MEMORY_ACCOUNT *account);

/* Adds bytes unless that passes the limit (then false, nothing added, no refusal kept). */
bool MemoryAccountReserve(MEMORY_ACCOUNT *account, uint64_t bytes);
void MemoryAccountRelease(MEMORY_ACCOUNT *account, uint64_t bytes);

/* Makes account (may be null) the calling thread's current one; returns the one before,
** which MemoryAccountLeave puts back. */
MEMORY_ACCOUNT *MemoryAccountEnter(MEMORY_ACCOUNT *account);
void MemoryAccountLeave(MEMORY_ACCOUNT *previous);
MEMORY_ACCOUNT *MemoryAccountQueryCurrent(void);

/* Whether a charge on this thread was refused since the last call; forgets it. */
bool MemoryAccountTakeRefusal(void);

#ifdef __cplusplus
}

/* What one engine object holds charged to the account that was current when it was made
** (none: nothing is counted). Releases everything when it goes. */
class MemoryCharge
{
  public:
    MemoryCharge();
    ~MemoryCharge();
    MemoryCharge(const MemoryCharge &) = delete;
    MemoryCharge &operator=(const MemoryCharge &) = delete;

    /* Adds bytes; past the limit nothing is added, the refusal is kept and false returned. */
    bool add(uint64_t bytes);
    /* Makes the charge bytes as they stand (a change already made): a growth past the limit
    ** is kept all the same and counted as a refusal. */
    void settle(uint64_t bytes);

  private:
    MEMORY_ACCOUNT *m_account;
    uint64_t m_bytes = 0;
};
#endif
