/*
** dvdiffline: rows computed from per-entry prefix sums.
**
** A rebuild is one pass over the entries; a row is a binary search over the display ends.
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

static const char kSource[] = "c/dvdiffline";

namespace {

/* The map's copy of the entries: display ends and side starts in bytes. */
struct Layout {
    std::vector<uint8_t> types;
    std::vector<uint64_t> displayEnd; /* cells through entry k */
    std::vector<uint64_t> startR;     /* reference bytes before entry k; one more at the end */
    std::vector<uint64_t> startC;
    void clear() { *this = Layout(); }
    size_t count() const { return types.size(); }
    uint64_t total() const { return displayEnd.empty() ? 0 : displayEnd.back(); }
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

int64_t rowCount(const DIFF_LINE_MAP *map)
{
    const Layout &l = map->layout;
    if (map->bytesPerLine < 1 || l.count() == 0)
        return 0;
    const uint64_t total = l.total(), width = uint64_t(map->bytesPerLine);
    return total == 0 ? 1 : int64_t((total + width - 1) / width);
}

RC build(Layout &layout, std::span<const _DIFF_ENTRY> entries)
{
    try {
        layout.types.resize(entries.size());
        layout.displayEnd.resize(entries.size());
        layout.startR.resize(entries.size() + 1);
        layout.startC.resize(entries.size() + 1);
    } catch (const std::bad_alloc &) {
        layout.clear();
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    uint64_t display = 0, r = 0, c = 0;
    layout.startR[0] = layout.startC[0] = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        const _DIFF_ENTRY &e = entries[k];
        layout.types[k] = uint8_t(e.type);
        display += DiffEntryDisplayBits(e) / 8;
        r += DiffEntrySideBits(e, 0) / 8;
        c += DiffEntrySideBits(e, 1) / 8;
        layout.displayEnd[k] = display;
        layout.startR[k + 1] = r;
        layout.startC[k + 1] = c;
    }
    return 0;
}

RC rebuildUnlocked(DIFF_LINE_MAP *map)
{
    RC failure = 0;
    {
        std::lock_guard<std::mutex> guard(map->lock);
        map->layout.clear();
        if (map->bytesPerLine >= 1)
            failure = build(map->layout, DiffEntries(map->diff));
    }
    RC rc = DiffLineMapNotifyObservers(map, DIFF_LINE_MAP_NOTIFY_ROW_COUNT);
    if (rc == 0)
        rc = DiffLineMapNotifyObservers(map, DIFF_LINE_MAP_NOTIFY_CONTENT);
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
    if (row < 0 || row >= rowCount(map))
        return TRACE_RC(RC_OUT_OF_RANGE);
    const Layout &l = map->layout;
    uint64_t at = 0, inEntry = 0;
    size_t k = 0;
    if (row > 0) {
        const uint64_t start = uint64_t(row) * uint64_t(map->bytesPerLine);
        k = size_t(std::upper_bound(l.displayEnd.begin(), l.displayEnd.end(), start) -
                   l.displayEnd.begin());
        inEntry = start - (k ? l.displayEnd[k - 1] : 0);
        const std::vector<uint64_t> &starts = side == 1 ? l.startC : l.startR;
        at = starts[k] + std::min(starts[k + 1] - starts[k], inEntry);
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
    const size_t k = size_t(index);
    *type = l.types[k];
    *referenceBytes = l.startR[k + 1] - l.startR[k];
    *candidateBytes = l.startC[k + 1] - l.startC[k];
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
