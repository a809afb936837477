/*
** sortcol: the engine's sorted collection of key/value pairs.
**
** Keeps pairs in the order of the creator's compare callback, with binary search by key.
** Keys and values are untyped pointers, owned only through the two optional destroy
** callbacks: whenever a pair leaves the collection (replaced, deleted, emptied, destroyed)
** its key and then its value go to them. SortColAppendElement, SortColInsertElementAtIndex
** and SortColMoveElements place pairs without comparing; their callers keep the order.
** Reference-counted; no lock. Counts and indexes are signed 32-bit.
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "error.h"
#include "memory.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _SORTCOL SORTCOL; /* opaque; defined in sortcol.cpp */

/* Negative when the sought key orders before the element's key, 0 when equal, else
** positive. Always called as compare(sought key, element key). */
typedef int (*FNCOMPARE)(const void *soughtKey, const void *elementKey);

/* Dump callback: (value, context); a non-zero result stops the walk. */
typedef RC (*FNDUMP)(void *value, void *context);

/* Hands out a new empty collection with one reference. RC_OUT_OF_MEMORY (traced; *sortcol
** untouched). The destroy callbacks may be null. */
RC SortColCreate(SORTCOL **sortcol, FNCOMPARE compare, FNDESTROY destroyKey,
                 FNDESTROY destroyValue);

/* Adds a reference and hands the same handle out. RC_INVALID_PARAMETER for null. */
RC SortColCreateReference(SORTCOL **reference, SORTCOL *sortcol);

/* Drops a reference; the last empties the collection and frees it. When emptying fails, its
** code is returned and the collection is not freed. */
RC SortColDestroy(SORTCOL *sortcol);

/* Passes every pair in index order to the destroy callbacks and leaves no pairs. The first
** failing callback ends the loop and its code is returned; the pairs after it are dropped
** without their callbacks. RC_INVALID_PARAMETER for null. */
RC SortColEmpty(SORTCOL *sortcol);

/* Calls dump(value, context) in index order; the first non-zero result is returned. */
RC SortColDump(SORTCOL *sortcol, FNDUMP dump, void *context);

/* Stores the number of pairs. Always 0. */
RC SortColQueryElementCount(SORTCOL *sortcol, int *count);

/* Stores the value at index. RC_OUT_OF_RANGE, not traced, outside 0 to count - 1. */
RC SortColQueryElementByIndex(SORTCOL *sortcol, int index, void **value);

/* Looks key up. *found is always written; *index (may be null) gets the pair's index, or the
** index where key would be inserted; *value (may be null) is written only when found.
** RC_INVALID_PARAMETER for a null collection. */
RC SortColQueryElementByKey(SORTCOL *sortcol, const void *key, void **value, int *index,
                            bool *found);

/* Inserts the pair in key order; an equal key replaces the pair, whose old key and value go
** to the destroy callbacks (a failing callback's code is returned and the pair stays). *index
** (may be null) gets the pair's index. RC_OUT_OF_MEMORY when the entries cannot grow. */
RC SortColInsertElement(SORTCOL *sortcol, void *key, void *value, int *index);

/* Inserts the pair at index count without comparing. RC_OUT_OF_MEMORY. */
RC SortColAppendElement(SORTCOL *sortcol, void *key, void *value);

/* Inserts the pair at index (0 to count) without comparing. RC_OUT_OF_MEMORY leaves the
** collection unchanged. */
RC SortColInsertElementAtIndex(SORTCOL *sortcol, int index, void *key, void *value);

/* Deletes the pair of key, if any, storing its index. *found (may be null) tells whether it
** was there; 0 also when it was not. */
RC SortColDeleteElementByKey(SORTCOL *sortcol, const void *key, int *index, bool *found);

/* Deletes the pair at index after passing it to the destroy callbacks (a failing callback's
** code is returned and the pair stays). RC_OUT_OF_RANGE (traced) outside 0 to count - 1. */
RC SortColDeleteElementByIndex(SORTCOL *sortcol, int index);

/* Deletes the first pair, from index 0, whose value pointer is value. *index and *found (may
** be null) are set for the match even when its deletion fails. 0 when nothing matches. */
RC SortColDeleteElementByValue(SORTCOL *sortcol, const void *value, int *index, bool *found);

/* Appends all pairs of source to destination as they are (no compare, no destroy) and
** leaves source empty. RC_OUT_OF_MEMORY leaves both unchanged. */
RC SortColMoveElements(SORTCOL *destination, SORTCOL *source);

/* FNCOMPARE over pointers to single UTF-16 code units: -1, 0 or 1 by unsigned value. */
int CompareUnicodeCharacters(const void *sought, const void *element);

#ifdef __cplusplus
}
#endif
