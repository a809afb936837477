/*
** dvdiffint: what the diff algorithms and the line map share inside the application library.
**
** The compact entry record, read access to a diff's entries for the line map, the cancel
** check, a pair of byte views over the two arrays, read windows of one file (copied or mapped)
** and the guarded read of two mapped windows, the progress
** reporter of the windowed algorithms, and the walk back through a longest-common-subsequence
** table that ids 4, 5 and 6 share. C++ only; not part of any interface.
*/
#pragma once
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "bytearraypriv.h"
#include "dvdiff.h"

struct _DIFF_ENTRY {
    int32_t type;
    uint64_t referenceBits;
    uint64_t candidateBits;
};

/* Display length in bits: the one length of an equal run, the larger of a changed run. */
inline uint64_t DiffEntryDisplayBits(const _DIFF_ENTRY &e)
{
    return e.type == DIFF_ENTRY_EQUAL ? e.referenceBits
                                      : (e.referenceBits > e.candidateBits ? e.referenceBits
                                                                           : e.candidateBits);
}

/* Length in bits on side 0 (reference) or 1 (candidate). */
inline uint64_t DiffEntrySideBits(const _DIFF_ENTRY &e, int32_t side)
{
    return e.type == DIFF_ENTRY_EQUAL || side == 0 ? e.referenceBits : e.candidateBits;
}

/* The entries as they are now, borrowed; valid until the entries change. */
std::span<const _DIFF_ENTRY> DiffEntries(const DIFF *diff);

/* True when the diff's cancel check asks to stop. */
bool DiffCancelRequested(DIFF *diff);

/* Both arrays' views and lengths; the views go with the record. */
struct DiffViews {
    BYTEVIEW *reference = nullptr;
    BYTEVIEW *candidate = nullptr;
    uint64_t lenR = 0;
    uint64_t lenC = 0;
    DiffViews() = default;
    DiffViews(const DiffViews &) = delete;
    DiffViews &operator=(const DiffViews &) = delete;
    ~DiffViews();
    RC open(BYTEARRAY *referenceArray, BYTEARRAY *candidateArray);
    /* open, and when either file is empty append the one changed run of both lengths and set
    ** *closed: nothing is left to compare. */
    RC openOrClose(DIFF *diff, BYTEARRAY *referenceArray, BYTEARRAY *candidateArray,
                   bool *closed);
    /* Both files whole, through one access each. */
    RC readBoth(const uint8_t **r, const uint8_t **c);
};

/* A read window of one file: {start, length} and the bytes ByteViewAccess handed out. */
struct DiffWindow {
    static constexpr uint64_t kMaxLength = 0xA00000;
    uint64_t start = 0;
    uint64_t length = 0;
    const uint8_t *bytes = nullptr;
    uint64_t end() const { return start + length; }
    bool covers(uint64_t from, uint64_t count) const
    {
        return bytes && from >= start && from + count <= end();
    }
    /* A new window at position: the rest of the file, capped at kMaxLength. */
    RC open(BYTEVIEW *view, uint64_t position, uint64_t fileLength);
};

/* A read window that points into a mapping of the file where it can: the rest of the file
** piece at the first window is mapped once, the windows inside it take their bytes from there.
** Elsewhere the bytes come from ByteViewAccess as in DiffWindow. Read them under
** DiffReadWindows. */
struct DiffMappedWindow : DiffWindow {
    FileMapping mapping;
    uint64_t mappedStart = 0;
    uint64_t mappedLength = 0;
    RC open(BYTEVIEW *view, uint64_t position, uint64_t fileLength);
    /* Gives back the resident pages of a walked window, so that the memory a compare holds
    ** stays bounded by its windows. */
    void release() const
    {
        if (bytes && mapping.active())
            mapping.releasePages(bytes, length);
    }
};

/* Runs read(), which reads both windows' bytes; a fault on mapped pages of either (the file was
** cut short meanwhile) ends it with RC_FILE_READ, so read must hold nothing that needs
** releasing. */
template <typename Read>
RC DiffReadWindows(const DiffMappedWindow &first, const DiffMappedWindow &second, Read &read)
{
    auto guarded = [](const DiffMappedWindow &window, auto &inside) -> RC {
        if (!window.mapping.active()) {
            inside();
            return 0;
        }
        return ReadMapped(window.mapping, inside);
    };
    RC inner = 0;
    auto readSecond = [&] { inner = guarded(second, read); };
    if (RC rc = guarded(first, readSecond))
        return rc;
    return inner;
}

/* The first position at or after from (below to) where a and b differ; to when none. */
uint64_t DiffFirstDifference(const uint8_t *a, const uint8_t *b, uint64_t count);

/* Calls progress when the whole percent (tenths when byTenths) of either file grew; the last
** values change only after a successful call. */
struct DiffProgress {
    FNDIFFPROGRESS progress = nullptr;
    void *context = nullptr;
    bool byTenths = false;
    double lastR = 0;
    double lastC = 0;
    RC report(uint64_t posR, uint64_t lenR, uint64_t posC, uint64_t lenC, bool *cancel);
};

/* The frame of the algorithms that read both files whole: one changed run when either is
** empty, else compare(r, lenR, c, lenC) -> RC, with std::bad_alloc as RC_OUT_OF_MEMORY. */
template <typename Compare>
RC DiffCompareWhole(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate, Compare compare)
{
    DiffViews views;
    bool closed = false;
    if (RC rc = views.openOrClose(diff, reference, candidate, &closed))
        return rc;
    if (closed)
        return 0;
    const uint8_t *r = nullptr, *c = nullptr;
    if (RC rc = views.readBoth(&r, &c))
        return rc;
    try {
        return compare(r, views.lenR, c, views.lenC);
    } catch (const std::bad_alloc &) {
        return RC_OUT_OF_MEMORY;
    }
}

/* Walks a longest-common-subsequence table back from (lenR, lenC) and appends the runs in
** forward order (as inserting each at index 0 would). table.value(x, y) gives T[x][y] for x
** the current row or the row above it; table.moveUp() is called each time x decreases. Ties
** prefer a reference-only step, then a candidate-only step, then a match. */
template <typename Table>
RC DiffWalkBackLcs(DIFF *diff, uint64_t lenR, uint64_t lenC, Table &table)
{
    std::vector<_DIFF_ENTRY> runs; /* last run first */
    uint64_t x = lenR, y = lenC, e = 0, r = 0, c = 0;
    try {
        auto flushEqual = [&] {
            if (e > 0)
                runs.push_back({DIFF_ENTRY_EQUAL, e * 8, 0});
            e = 0;
        };
        while (x > 0 && y > 0) {
            const uint64_t here = table.value(x, y);
            if (here == table.value(x - 1, y)) {
                flushEqual();
                ++r;
                --x;
                table.moveUp();
            } else if (here == table.value(x, y - 1)) {
                flushEqual();
                ++c;
                --y;
            } else {
                if (r > 0 || c > 0)
                    runs.push_back({DIFF_ENTRY_CHANGED, r * 8, c * 8});
                r = c = 0;
                ++e;
                --x;
                --y;
                table.moveUp();
            }
        }
        flushEqual();
        if (x + r > 0 || y + c > 0)
            runs.push_back({DIFF_ENTRY_CHANGED, (x + r) * 8, (y + c) * 8});
    } catch (const std::bad_alloc &) {
        return RC_OUT_OF_MEMORY;
    }
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        RC rc = run->type == DIFF_ENTRY_EQUAL
                    ? DiffAppendEqual(diff, run->referenceBits)
                    : DiffAppendChanged(diff, run->referenceBits, run->candidateBits);
        if (rc)
            return rc;
    }
    return 0;
}
