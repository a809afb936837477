/*
** dvdiff: the result of comparing a reference byte array with a candidate byte array.
**
** A DIFF is an ordered list of runs, each equal in both files or changed, with running
** statistics, its observers, a progress hook, a cancel check and the dispatch to the seven
** algorithm ids. Entries are compact records in one growing array; the DIFF_ENTRY handles
** handed out are borrowed and stay valid until the entries next change (append, insert,
** reset). Lengths are in bits (every algorithm produces whole bytes). Invariant: the
** statistics are the sums over the entries. No lock: during a run only the compare thread
** writes the entries and calls the observers.
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "bytearray.h"
#include "error.h"
#include "log.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _DIFF DIFF;             /* opaque; defined in dvdiff.cpp */
typedef struct _DIFF_ENTRY DIFF_ENTRY; /* opaque; one run inside a diff */

enum { DIFF_ENTRY_EQUAL = 1, DIFF_ENTRY_CHANGED = 2 };
enum { DIFF_NOTIFY_RESET = 0, DIFF_NOTIFY_FINISHED = 1 };
enum {
    DIFF_ALGORITHM_ADVANCED = 1,
    DIFF_ALGORITHM_SUFFIX_SORT = 2,
    DIFF_ALGORITHM_SIMPLE = 3,
    DIFF_ALGORITHM_BIT_VECTOR = 4,
    DIFF_ALGORITHM_HUNT_SZYMANSKI = 5,
    DIFF_ALGORITHM_LCS = 6,
    DIFF_ALGORITHM_SIMPLE_AGAIN = 7
};

typedef RC (*FNDIFFOBSERVER)(DIFF *diff, void *context, int notification);
/* reserved is always 0; setting *cancel ends the algorithm at its next check. */
typedef RC (*FNDIFFPROGRESS)(void *context, int reserved, bool *cancel, double referencePercent,
                             double candidatePercent);
/* Asked once per block and per window; true ends the algorithm as a cancel does. */
typedef bool (*FNDIFFCANCELCHECK)(void *context);
typedef RC (*FNDIFFALGORITHM)(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate,
                              FNDIFFPROGRESS progress, void *context);

/* The algorithms the user chooses from, in menu order. */
typedef struct {
    int32_t id;
    const char *name;
} DIFF_ALGORITHM_CHOICE;
extern const DIFF_ALGORITHM_CHOICE DIFF_ALGORITHM_CHOICES[2]; /* {1 "Advanced"}, {3 "Byte by Byte"} */

/* *diff = a new empty diff with one reference, holding a reference to log when given.
** RC_OUT_OF_MEMORY (traced); *diff is null then. */
RC DiffCreate(DIFF **diff, LOG *log);

/* Adds one reference; *reference = diff. 11 for null. */
RC DiffCreateReference(DIFF **reference, DIFF *diff);

/* Drops one reference; the last discards the observers untold, the entries and the log
** reference and frees the diff. 11 for null. */
RC DiffDestroy(DIFF *diff);

/* Appends the observer pair; observers are called in registration order. 1 when short. */
RC DiffAddObserver(DIFF *diff, FNDIFFOBSERVER observer, void *context);

/* Removes the first pair equal to both; an absent pair is no error. */
RC DiffRemoveObserver(DIFF *diff, FNDIFFOBSERVER observer, void *context);

/* Calls every observer in order; the first failure ends the walk and is returned. */
RC DiffNotifyObservers(DIFF *diff, int notification);

/* Stores the progress function (may be null) and its context. */
RC DiffSetProgressCallback(DIFF *diff, FNDIFFPROGRESS progress, void *context);

/* Stores the cancel check (may be null) and its context. */
RC DiffSetCancelCheck(DIFF *diff, FNDIFFCANCELCHECK check, void *context);

/* Tells the observers DIFF_NOTIFY_RESET (a failure is returned and nothing discarded), then
** discards every entry and zeroes the statistics, the time included. */
RC DiffReset(DIFF *diff);

/* Append or insert (index 0 to count) an equal run of bits in both files, or a changed run.
** Later entries move up by one. 2 for an index outside; 1 when short (nothing changes). */
RC DiffAppendEqual(DIFF *diff, uint64_t bits);
RC DiffInsertEqual(DIFF *diff, uint64_t bits, int64_t index);
RC DiffAppendChanged(DIFF *diff, uint64_t referenceBits, uint64_t candidateBits);
RC DiffInsertChanged(DIFF *diff, uint64_t referenceBits, uint64_t candidateBits, int64_t index);

RC DiffQueryEntryCount(DIFF *diff, int64_t *count);

/* *entry = the entry at index, borrowed. 2 for an index outside 0 to count - 1. */
RC DiffQueryEntryByIndex(DIFF *diff, int64_t index, DIFF_ENTRY **entry);

/* DIFF_ENTRY_EQUAL or DIFF_ENTRY_CHANGED. */
RC DiffEntryQueryType(DIFF_ENTRY *entry, int32_t *type);

/* Both stored lengths; an equal entry stores 0 as its candidate length. */
RC DiffEntryQueryLengths(DIFF_ENTRY *entry, uint64_t *referenceBits, uint64_t *candidateBits);

/* The length on side 0 (reference) or any other side (candidate); an equal entry answers its
** one length for both. 12 (traced "Invalid diff entry type") for another type. */
RC DiffEntryQueryLength(DIFF_ENTRY *entry, int32_t side, uint64_t *bits);

/* The one length of an equal entry, the larger length of a changed one. */
RC DiffEntryQueryDisplayLength(DIFF_ENTRY *entry, uint64_t *bits);

/* Any out-parameter may be null. The time is the compare thread's CPU time of the last run. */
RC DiffQueryStatistics(DIFF *diff, uint64_t *insertions, uint64_t *deletions, uint64_t *changes,
                       uint64_t *matchedBytes, uint64_t *unmatchedBytes, int32_t *timeMs);

/* One compare with algorithm id (1 to 7) into a diff the caller has reset: progress 0/0, the
** algorithm, the time, progress 100/100, DIFF_NOTIFY_FINISHED. 11 for an id outside 1 to 7 or
** a missing array (before any algorithm runs); a failing step's code is returned. A cancel is
** no failure: the algorithm closes the result with the rest of both files. */
RC DiffRun(DIFF *diff, int32_t algorithmId, BYTEARRAY *reference, BYTEARRAY *candidate);

#ifdef __cplusplus
}
#endif
