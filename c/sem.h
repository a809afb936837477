/*
** sem: the engine's counting semaphores and re-entrant mutexes.
**
** Both are single-owner objects: created and destroyed by their owner when no thread waits
** on them or holds them. Every failure is traced from "c/sem"; a failing platform step is
** first traced as "Error calling '<call>': '<text>' (Rc = '<code>')".
*/
#pragma once
#include <stdint.h>

#include "error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _SEMAPHORE SEMAPHORE; /* opaque; defined in sem.cpp */
typedef struct _MUTEX MUTEX;         /* opaque; defined in sem.cpp */

enum {
    SEMAPHORE_WAIT_NONE = 0,    /* do not wait: fail at once when the count is 0 */
    SEMAPHORE_WAIT_FOREVER = 1, /* wait without limit */
    SEMAPHORE_WAIT_TIMED = 2    /* any other mode: wait at most the duration in ms */
};

/* Hands out in *semaphore a new semaphore bounded by maximum, with count initial.
** RC_INVALID_PARAMETER for a null out-argument, RC_OUT_OF_MEMORY, RC_CREATE_SEMAPHORE when
** initial exceeds maximum; *semaphore is written only on success. */
RC SemaphoreCreate(SEMAPHORE **semaphore, uint64_t initial, uint64_t maximum);

/* Frees the semaphore. RC_INVALID_PARAMETER for null. */
RC SemaphoreDestroy(SEMAPHORE *semaphore);

/* Waits until the count is above 0 and lowers it by one; mode as SEMAPHORE_WAIT_*.
** RC_INVALID_PARAMETER for null; RC_WAIT_SEMAPHORE when the wait runs out of time. */
RC SemaphoreWait(SEMAPHORE *semaphore, uint32_t mode, uint32_t durationMs);

/* Raises the count by one. RC_INVALID_PARAMETER for null; RC_SIGNAL_SEMAPHORE when the count
** is at its maximum already. */
RC SemaphoreSignal(SEMAPHORE *semaphore);

/* Hands out in *mutex a new re-entrant mutex. RC_INVALID_PARAMETER for a null out-argument,
** RC_OUT_OF_MEMORY; *mutex is written only on success. */
RC MutexCreate(MUTEX **mutex);

/* Frees the mutex. RC_INVALID_PARAMETER for null. */
RC MutexDestroy(MUTEX *mutex);

/* Enters the mutex, waiting without limit; its holder may enter again, and each entry is
** undone by one MutexExit. RC_INVALID_PARAMETER for null. */
RC MutexEnter(MUTEX *mutex);

/* Undoes one MutexEnter. RC_INVALID_PARAMETER for null; RC_SIGNAL_SEMAPHORE when the calling
** thread does not hold the mutex. */
RC MutexExit(MUTEX *mutex);

/* Traces "Error calling '<call>': '<text>' (Rc = '<code>')" at FATAL from "c/sem", the text
** being that of the platform error code (-29296 for a time-out; others "Unknown error"). */
RC TraceMPError(const char *call, int32_t code);

#ifdef __cplusplus
}
#endif
