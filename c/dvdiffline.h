/*
** dvdiffline: the display rows of a diff, shared by the two compare panes.
**
** Every run occupies its display length (the longer side of a changed run) in cells of both
** panes; rows cut that sequence every bytes-per-line cells. The map stores no rows: per entry
** it keeps the type, the display end and where each side starts (prefix sums in bytes), and
** computes a row when asked. Row 0 is {0, 0, entry 0, offset 0}; a row r > 0 starts at display
** offset r * bytesPerLine in the entry that contains it; there are ceil(total / bytesPerLine)
** rows, or 1 when every entry is empty, and none without entries or width.
**
** Owns a reference to its diff and is one of the diff's observers. A mutex guards its state:
** between the diff's reset and finish notices (the compare thread writing entries) a width
** change only stores the width, and the finish rebuilds with it. Observers are called
** without the lock held, on the thread of the change.
*/
#pragma once
#include <stdint.h>

#include "dvdiff.h"
#include "error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _DIFF_LINE_MAP DIFF_LINE_MAP; /* opaque; defined in dvdiffline.cpp */

enum {
    DIFF_LINE_MAP_NOTIFY_ROW_COUNT = 0,     /* the number of rows may have changed */
    DIFF_LINE_MAP_NOTIFY_CONTENT = 1,       /* the rows' content changed */
    DIFF_LINE_MAP_NOTIFY_BYTES_PER_LINE = 2 /* the width changed, before the rebuild */
};

typedef RC (*FNDIFFLINEMAPOBSERVER)(DIFF_LINE_MAP *map, void *context, int notification);

/* *map = a new map of diff with one reference, observing the diff; width 0, no rows.
** RC_OUT_OF_MEMORY; 11 for null. */
RC DiffLineMapCreate(DIFF_LINE_MAP **map, DIFF *diff);

/* Adds one reference; *reference = map. */
RC DiffLineMapCreateReference(DIFF_LINE_MAP **reference, DIFF_LINE_MAP *map);

/* Drops one reference; the last stops observing the diff, releases it and frees the map. */
RC DiffLineMapDestroy(DIFF_LINE_MAP *map);

/* Appends an observer pair; removes the first equal pair (an absent one is no error). */
RC DiffLineMapAddObserver(DIFF_LINE_MAP *map, FNDIFFLINEMAPOBSERVER observer, void *context);
RC DiffLineMapRemoveObserver(DIFF_LINE_MAP *map, FNDIFFLINEMAPOBSERVER observer, void *context);

/* Calls the observers in order; the first failure stops the walk and is returned. */
RC DiffLineMapNotifyObservers(DIFF_LINE_MAP *map, int notification);

/* The map's diff observer (context: the map): a reset empties the rows silently, a finish
** rebuilds them; other notices do nothing. */
RC DiffLineMapDiffChanged(DIFF *diff, void *map, int notification);

/* Nothing when unchanged; else stores the width, notifies 2 and, unless a compare is between
** reset and finish, rebuilds. */
RC DiffLineMapSetBytesPerLine(DIFF_LINE_MAP *map, int32_t bytesPerLine);
RC DiffLineMapQueryBytesPerLine(DIFF_LINE_MAP *map, int32_t *bytesPerLine);

/* Reads the diff's entries into the map (nothing for a width below 1 or no entries), then
** notifies 0 and 1, also after a failure (RC_OUT_OF_MEMORY leaves no rows). */
RC DiffLineMapRebuild(DIFF_LINE_MAP *map);

RC DiffLineMapQueryRowCount(DIFF_LINE_MAP *map, int64_t *count);

/* The row's offset on side (1 candidate, else reference), its entry and its display offset in
** that entry, in bytes; each out-parameter may be null. 2 for a row outside 0 to count - 1. */
RC DiffLineMapQueryRow(DIFF_LINE_MAP *map, int64_t row, int32_t side, uint64_t *offset,
                       int64_t *entryIndex, uint64_t *offsetInEntry);

/* The map's copy of entry index: type and both lengths in bytes (an equal entry answers its
** length for both). 2 for an index outside the entries the map holds. */
RC DiffLineMapQueryEntry(DIFF_LINE_MAP *map, int64_t index, int32_t *type,
                         uint64_t *referenceBytes, uint64_t *candidateBytes);

/* The number of entries the map holds (0 until a rebuild). */
RC DiffLineMapQueryEntryCount(DIFF_LINE_MAP *map, int64_t *count);

#ifdef __cplusplus
}
#endif
