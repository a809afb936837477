/*
** dvdiffline: rows computed from per-entry prefix sums.
**
** A rebuild is one pass over the entries; a row is a binary search over the display end of
** every 64th entry (small enough to stay in cache), then over the 64 spans of one block.
** Rows are in index order: rows inside an insertion share one reference offset, so no order
** by offset can tell them apart.
*/
#include "dvdiffline.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "dvdiffint.h"
#include "observerlist.h"
#include "trace.h"

// Turns a diff's entries into running byte totals and works out display rows from them on demand.
// A finish notice, a new width or an explicit rebuild refills the totals, after which the queries
// read the map's copy without going back to the diff. A reset notice empties the totals and sets a
// flag that makes a width change leave the rebuild to the finish notice. One mutex guards width,
// flag and totals together, and it is released before observers run, so an observer may query the
// map from inside its notice.
static const char kSource[] = "c/dvdiffline";

namespace {

// For 1,000,000 entries this gives 15,625 block ends, about 122 KiB for the first search.
const size_t kBlock = 64;

/* Entry k in bytes: where it starts on each side and where it ends in display cells. Kept
** together so that a look-up touches few cache lines. */
struct Span {
    // Includes this entry, so its display start is the displayEnd of the span before it, or 0 for
    // the first.
    uint64_t displayEnd;
    // Starts exclude this entry; a side's length is the next span's start minus this one.
    uint64_t startR;
    uint64_t startC;
    int32_t type;
};

/* The map's copy of the entries, with one more span holding both sides' totals. */
struct Layout {
    // Holds count() + 1 spans once built; the closing span lets the last entry's lengths be read
    // like the others.
    std::vector<Span> spans;
    std::vector<uint64_t> blockEnd; /* displayEnd of the last entry of each kBlock entries */
    // Assigning a fresh Layout gives the memory back, where clearing the vectors would keep their
    // capacity.
    void clear() { *this = Layout(); }
    size_t count() const { return spans.empty() ? 0 : spans.size() - 1; }
    uint64_t total() const { return count() ? spans[count() - 1].displayEnd : 0; }
};

} // namespace

struct _DIFF_LINE_MAP {
    int32_t references = 1;
    DIFF *diff = nullptr;
    ObserverList<FNDIFFLINEMAPOBSERVER> observers;
    std::mutex lock;
    int32_t bytesPerLine = 0;
    bool comparing = false; /* between the diff's reset and finish */
    Layout layout;
};

namespace {

// The caller holds the lock, since width and layout have to belong together.
int64_t rowCount(const DIFF_LINE_MAP *map)
{
    const Layout &l = map->layout;
    if (map->bytesPerLine < 1 || l.count() == 0)
        return 0;
    const uint64_t total = l.total(), width = uint64_t(map->bytesPerLine);
    // Rounds up: 33 cells at width 16 give (33 + 15) / 16 = 3 rows. Entries that are all empty
    // still give one row.
    return total == 0 ? 1 : int64_t((total + width - 1) / width);
}

// Leaves the layout either complete or empty. No entries give a single closing span of zeros,
// which count() reports as 0.
RC build(Layout &layout, std::span<const _DIFF_ENTRY> entries)
{
    try {
        layout.spans.resize(entries.size() + 1);
        layout.blockEnd.resize((entries.size() + kBlock - 1) / kBlock);
    } catch (const std::bad_alloc &) {
        // The first resize may have succeeded before the second threw; without this, count() would
        // report entries that were never filled in.
        layout.clear();
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    uint64_t display = 0, r = 0, c = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        const _DIFF_ENTRY &e = entries[k];
        // Starts are stored before this entry is added, the display end after. An equal run of 10
        // bytes, then a change of 3 against 5, gives ends 10 and 15, starts 0/0 and 10/10, and a
        // closing span of 13/15.
        layout.spans[k].startR = r;
        layout.spans[k].startC = c;
        layout.spans[k].type = e.type;
        display += DiffEntryDisplayBits(e) / 8;
        r += DiffEntrySideBits(e, 0) / 8;
        c += DiffEntrySideBits(e, 1) / 8;
        layout.spans[k].displayEnd = display;
        // The second condition closes a last block of fewer than 64 entries.
        if (k % kBlock == kBlock - 1 || k + 1 == entries.size())
            layout.blockEnd[k / kBlock] = display;
    }
    layout.spans.back() = {display, r, c, 0};
    return 0;
}

/* The first entry whose display end lies beyond offset (below the total). */
size_t entryAt(const Layout &l, uint64_t offset)
{
    // upper_bound passes over ends equal to offset: with ends 10 and 15, offset 10 belongs to
    // entry 1. Entries without display length are passed over in the same way.
    const size_t block =
        size_t(std::upper_bound(l.blockEnd.begin(), l.blockEnd.end(), offset) - l.blockEnd.begin());
    const auto first = l.spans.begin() + ptrdiff_t(block * kBlock);
    // The cap keeps a short last block from reaching the closing span.
    const auto last = l.spans.begin() + ptrdiff_t(std::min(l.count(), (block + 1) * kBlock));
    const auto found = std::upper_bound(first, last, offset, [](uint64_t at, const Span &span) {
        return at < span.displayEnd;
    });
    return size_t(found - l.spans.begin());
}

// Takes the lock itself, so the caller must not hold it.
RC rebuildUnlocked(DIFF_LINE_MAP *map)
{
    RC failure = 0;
    {
        std::lock_guard<std::mutex> guard(map->lock);
        map->layout.clear();
        if (map->bytesPerLine >= 1)
            failure = build(map->layout, DiffEntries(map->diff));
    }
    // Sent after a failed build too, because the old rows are gone either way. The lock is already
    // free here; std::mutex is not recursive, and a querying observer would otherwise block.
    RC rc = DiffLineMapNotifyObservers(map, DIFF_LINE_MAP_NOTIFY_ROW_COUNT);
    if (rc == 0)
        rc = DiffLineMapNotifyObservers(map, DIFF_LINE_MAP_NOTIFY_CONTENT);
    // A failed build outranks an observer's failure.
    if (failure)
        return TRACE_RC(failure);
    return rc ? TRACE_RC(rc) : 0;
}

} // namespace

RC DiffLineMapCreate(DIFF_LINE_MAP **map, DIFF *diff)
{
    if (!map || !diff)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *map = nullptr;
    DIFF_LINE_MAP *made = new (std::nothrow) DIFF_LINE_MAP;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // Registered before the reference is taken, so a failure has just the new map to undo.
    if (RC rc = DiffAddObserver(diff, DiffLineMapDiffChanged, made)) {
        delete made;
        return TRACE_RC(rc);
    }
    DiffCreateReference(&made->diff, diff);
    *map = made;
    return 0;
}

RC DiffLineMapCreateReference(DIFF_LINE_MAP **reference, DIFF_LINE_MAP *map)
{
    if (!reference || !map)
        return TRACE_RC(RC_INVALID_PARAMETER);
    ++map->references;
    *reference = map;
    return 0;
}

RC DiffLineMapDestroy(DIFF_LINE_MAP *map)
{
    if (!map)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (--map->references > 0)
        return 0;
    // The diff holds this map as the observer's context, so the pair must go before the map is
    // deleted, and while the map's reference still keeps the diff alive. Failures are traced and
    // the teardown goes on.
    if (DiffRemoveObserver(map->diff, DiffLineMapDiffChanged, map))
        TRACE_DESTROY_FAILED(map->diff, "DiffRemoveObserver");
    if (DiffDestroy(map->diff))
        TRACE_DESTROY_FAILED(map->diff, "DiffDestroy");
    delete map;
    return 0;
}

RC DiffLineMapAddObserver(DIFF_LINE_MAP *map, FNDIFFLINEMAPOBSERVER observer, void *context)
{
    if (!map || !observer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = map->observers.add(observer, context))
        return TRACE_RC(rc);
    return 0;
}

RC DiffLineMapRemoveObserver(DIFF_LINE_MAP *map, FNDIFFLINEMAPOBSERVER observer, void *context)
{
    if (!map)
        return TRACE_RC(RC_INVALID_PARAMETER);
    map->observers.remove(observer, context);
    return 0;
}

RC DiffLineMapNotifyObservers(DIFF_LINE_MAP *map, int notification)
{
    if (!map)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = map->observers.notify(map, notification))
        return TRACE_RC(rc);
    return 0;
}

RC DiffLineMapDiffChanged(DIFF *, void *context, int notification)
{
    auto *map = static_cast<DIFF_LINE_MAP *>(context);
    if (!map)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (notification == DIFF_NOTIFY_RESET) {
        std::lock_guard<std::mutex> guard(map->lock);
        map->comparing = true;
        map->layout.clear();
    } else if (notification == DIFF_NOTIFY_FINISHED) {
        {
            // This scope ends before the rebuild, which takes the same lock.
            std::lock_guard<std::mutex> guard(map->lock);
            map->comparing = false;
        }
        if (RC rc = rebuildUnlocked(map))
            return TRACE_RC(rc);
    }
    return 0;
}

RC DiffLineMapSetBytesPerLine(DIFF_LINE_MAP *map, int32_t bytesPerLine)
{
    if (!map)
        return TRACE_RC(RC_INVALID_PARAMETER);
    bool comparing = false;
    {
        std::lock_guard<std::mutex> guard(map->lock);
        if (map->bytesPerLine == bytesPerLine)
            return 0;
        map->bytesPerLine = bytesPerLine;
        // Read under the lock that stores the width: either the finish notice is still to come and
        // its rebuild sees the new width, or this call rebuilds.
        comparing = map->comparing;
    }
    if (RC rc = DiffLineMapNotifyObservers(map, DIFF_LINE_MAP_NOTIFY_BYTES_PER_LINE))
        return TRACE_RC(rc);
    if (!comparing)
        if (RC rc = rebuildUnlocked(map))
            return TRACE_RC(rc);
    return 0;
}

RC DiffLineMapQueryBytesPerLine(DIFF_LINE_MAP *map, int32_t *bytesPerLine)
{
    if (!map || !bytesPerLine)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(map->lock);
    *bytesPerLine = map->bytesPerLine;
    return 0;
}

RC DiffLineMapRebuild(DIFF_LINE_MAP *map)
{
    if (!map)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = rebuildUnlocked(map))
        return TRACE_RC(rc);
    return 0;
}

RC DiffLineMapQueryRowCount(DIFF_LINE_MAP *map, int64_t *count)
{
    if (!map || !count)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(map->lock);
    *count = rowCount(map);
    return 0;
}

RC DiffLineMapQueryRow(DIFF_LINE_MAP *map, int64_t row, int32_t side, uint64_t *offset,
                       int64_t *entryIndex, uint64_t *offsetInEntry)
{
    if (!map)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(map->lock);
    // Passing this check proves a width of at least 1 and, for rows above 0, a start below the
    // total, as entryAt requires.
    if (row < 0 || row >= rowCount(map))
        return TRACE_RC(RC_OUT_OF_RANGE);
    const Layout &l = map->layout;
    uint64_t at = 0, inEntry = 0;
    size_t k = 0;
    // Row 0 needs no search, and with a total of 0 there would be no entry to find.
    if (row > 0) {
        const uint64_t start = uint64_t(row) * uint64_t(map->bytesPerLine);
        k = entryAt(l, start);
        inEntry = start - (k ? l.spans[k - 1].displayEnd : 0);
        const uint64_t Span::*sideStart = side == 1 ? &Span::startC : &Span::startR;
        const uint64_t from = l.spans[k].*sideStart, to = l.spans[k + 1].*sideStart;
        // The shorter side stops at its end. With the change of 3 against 5 after 10 equal bytes
        // and width 14, row 1 lies 4 cells into entry 1: reference 10 + 3 = 13, candidate 10 + 4 =
        // 14.
        at = from + std::min(to - from, inEntry);
    }
    if (offset)
        *offset = at;
    if (entryIndex)
        *entryIndex = int64_t(k);
    if (offsetInEntry)
        *offsetInEntry = inEntry;
    return 0;
}

RC DiffLineMapQueryEntry(DIFF_LINE_MAP *map, int64_t index, int32_t *type,
                         uint64_t *referenceBytes, uint64_t *candidateBytes)
{
    if (!map || !type || !referenceBytes || !candidateBytes)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(map->lock);
    const Layout &l = map->layout;
    if (index < 0 || size_t(index) >= l.count())
        return TRACE_RC(RC_OUT_OF_RANGE);
    // k + 1 is valid for the last entry as well, thanks to the closing span.
    const size_t k = size_t(index);
    *type = l.spans[k].type;
    *referenceBytes = l.spans[k + 1].startR - l.spans[k].startR;
    *candidateBytes = l.spans[k + 1].startC - l.spans[k].startC;
    return 0;
}

RC DiffLineMapQueryEntryCount(DIFF_LINE_MAP *map, int64_t *count)
{
    if (!map || !count)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(map->lock);
    *count = int64_t(map->layout.count());
    return 0;
}
