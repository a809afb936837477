/*
** dvdiff: the diff model, the compare run and what the algorithms share.
**
** Entries live in one vector (geometric growth); the statistics are kept as the entries are
** added. The time of a run is the CPU time of the calling thread: the process clock would
** count every thread of the application.
*/
#include "dvdiff.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "dvdiffadvanced.h"
#include "dvdiffbs.h"
#include "dvdiffcipr.h"
#include "dvdiffhuntszymanski.h"
#include "dvdiffint.h"
#include "dvdifflcs.h"
#include "dvdiffsimple.h"
#include "observerlist.h"
#include "trace.h"

// Keeps the result of a comparison as an ordered list of equal and changed runs, and drives the
// algorithms that fill it. DiffRun picks a function from a table by id; the append and insert
// calls all end in insertEntry, which also updates the totals. The view and window helpers hand
// the algorithms ranges of the two byte arrays, and DiffProgress thins out their progress calls. A
// run adds to whatever entries are present, so the diff has to be reset first. The reference count
// is a plain integer, so sharing a diff between threads needs care from the callers.
static const char kSource[] = "c/dvdiff";

const DIFF_ALGORITHM_CHOICE DIFF_ALGORITHM_CHOICES[2] = {{1, "Advanced"}, {3, "Byte by Byte"}};

namespace {

// Totals that count builds up entry by entry. timeMs is the exception: no entry carries a time,
// and DiffRun sets it once the algorithm has returned.
struct Statistics {
    uint64_t matchedBytes = 0;
    uint64_t unmatchedBytes = 0;
    uint64_t deletions = 0;
    uint64_t insertions = 0;
    uint64_t changes = 0;
    int32_t timeMs = 0;
    uint64_t referenceBits = 0;
    uint64_t candidateBits = 0;
};

// Indexed by algorithm id minus 1, so the order has to follow the DIFF_ALGORITHM ids. Ids 3 and 7
// both lead to DiffCompareSimple.
const FNDIFFALGORITHM kAlgorithms[] = {
    DiffCompareAdvanced,      DiffCompareSuffixSort, DiffCompareSimple, DiffCompareBitVector,
    DiffCompareHuntSzymanski, DiffCompareLcs,        DiffCompareSimple,
};

} // namespace

struct _DIFF {
    int32_t references = 1;
    LOG *log = nullptr;
    std::vector<_DIFF_ENTRY> entries;
    ObserverList<FNDIFFOBSERVER> observers;
    FNDIFFPROGRESS progress = nullptr;
    void *progressContext = nullptr;
    FNDIFFCANCELCHECK cancelCheck = nullptr;
    void *cancelContext = nullptr;
    Statistics statistics;
};

namespace {

// Adds one entry to the totals. An equal run of 80 bits adds 20 matched bytes, 10 for each file; a
// changed run of 16 reference and 24 candidate bits adds 5 unmatched bytes and one change.
void count(Statistics &s, const _DIFF_ENTRY &e)
{
    if (e.type == DIFF_ENTRY_EQUAL) {
        s.matchedBytes += 2 * (e.referenceBits / 8);
        s.referenceBits += e.referenceBits;
        // The candidate length of an equal entry is stored as 0, so the reference length has to
        // stand for both sides.
        s.candidateBits += e.referenceBits;
        return;
    }
    s.unmatchedBytes += e.referenceBits / 8 + e.candidateBits / 8;
    if (e.referenceBits != 0 && e.candidateBits == 0)
        ++s.deletions;
    else if (e.referenceBits == 0 && e.candidateBits != 0)
        ++s.insertions;
    else
        ++s.changes;
    s.referenceBits += e.referenceBits;
    s.candidateBits += e.candidateBits;
}

// The one place where entries are added, so bounds, memory failure and totals are handled
// together. An index equal to the size appends.
RC insertEntry(DIFF *diff, const _DIFF_ENTRY &entry, int64_t index)
{
    if (!diff)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (index < 0 || uint64_t(index) > diff->entries.size())
        return TRACE_RC(RC_OUT_OF_RANGE);
    try {
        diff->entries.insert(diff->entries.begin() + index, entry);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    // Counted only after the insertion has succeeded; a failed allocation thus leaves entries and
    // totals in step.
    count(diff->statistics, entry);
    return 0;
}

/* The statistics are the sums over the entries. */
[[maybe_unused]] bool statisticsHold(const DIFF *diff)
{
    // Recounts the entries from zero and compares the sums, leaving out timeMs.
    Statistics s;
    for (const _DIFF_ENTRY &e : diff->entries)
        count(s, e);
    const Statistics &t = diff->statistics;
    return s.matchedBytes == t.matchedBytes && s.unmatchedBytes == t.unmatchedBytes &&
           s.deletions == t.deletions && s.insertions == t.insertions && s.changes == t.changes &&
           s.referenceBits == t.referenceBits && s.candidateBits == t.candidateBits;
}

// 2 s and 5,000,000 ns give 2,005,000. The value is useful only as a difference between two calls
// on the same thread.
int64_t threadCpuMicroseconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Sends one percentage for both files, which suits the start and end of a run. The callback needs
// somewhere to write its cancel flag, but that flag is dropped here; only a nonzero return code
// has an effect.
RC reportProgress(DIFF *diff, double percent)
{
    if (!diff->progress)
        return 0;
    bool ignored = false;
    if (RC rc = diff->progress(diff->progressContext, 0, &ignored, percent, percent))
        return TRACE_RC(rc);
    return 0;
}

} // namespace

/* ---- What the algorithms share ---- */

std::span<const _DIFF_ENTRY> DiffEntries(const DIFF *diff)
{
    return {diff->entries.data(), diff->entries.size()};
}

bool DiffCancelRequested(DIFF *diff)
{
    return diff->cancelCheck && diff->cancelCheck(diff->cancelContext);
}

// A view can be null when open stopped early. A destructor has no code to return, so a failing
// destroy goes to the trace alone.
DiffViews::~DiffViews()
{
    if (reference && ByteViewDestroy(reference))
        TRACE_DESTROY_FAILED(reference, "ByteViewDestroy");
    if (candidate && ByteViewDestroy(candidate))
        TRACE_DESTROY_FAILED(candidate, "ByteViewDestroy");
}

// After a failure, views already created stay in the members and are released by the destructor.
RC DiffViews::open(BYTEARRAY *referenceArray, BYTEARRAY *candidateArray)
{
    if (RC rc = ByteViewCreate(&reference, referenceArray))
        return TRACE_RC(rc);
    if (RC rc = ByteViewCreate(&candidate, candidateArray))
        return TRACE_RC(rc);
    if (RC rc = ByteViewQueryLength(reference, &lenR))
        return TRACE_RC(rc);
    if (RC rc = ByteViewQueryLength(candidate, &lenC))
        return TRACE_RC(rc);
    return 0;
}

// position must not exceed fileLength, because the unsigned subtraction would wrap. Exactly at the
// end the window is empty: length 0 and bytes null.
RC DiffWindow::open(BYTEVIEW *view, uint64_t position, uint64_t fileLength)
{
    bytes = nullptr;
    start = position;
    length = std::min(fileLength - position, kMaxLength);
    if (length == 0)
        return 0;
    const BYTEARRAYRANGE range = {start, length};
    const BYTE *data = nullptr;
    if (RC rc = ByteViewAccess(view, &range, &data)) {
        // Set back to 0 to agree with the null bytes pointer.
        length = 0;
        return TRACE_RC(rc);
    }
    bytes = data;
    return 0;
}

// Keeps one mapping across calls and slides the window inside it while the wanted range fits. With
// 500 bytes mapped from 1000, a window of 200 at 1100 is served from offset 100; one at 1400 would
// end at 1600, past 1500, and needs a new mapping.
RC DiffMappedWindow::open(BYTEVIEW *view, uint64_t position, uint64_t fileLength)
{
    const uint64_t wanted = std::min(fileLength - position, kMaxLength);
    const bool inMapping = mapping.active() && position >= mappedStart &&
                           position + wanted <= mappedStart + mappedLength;
    if (!inMapping && wanted > 0) {
        mapping.reset();
        BYTEARRAY *array = nullptr;
        ByteViewQueryByteArray(view, &array);
        if (ByteArrayMapRange(array, position, wanted, fileLength - position, &mapping,
                              &mappedLength))
            mappedStart = position;
    }
    // A failed mapping is not an error: the ordinary view access takes over, as it does at the end
    // of the file.
    if (!mapping.active() || wanted == 0)
        return DiffWindow::open(view, position, fileLength);
    start = position;
    length = wanted;
    bytes = mapping.bytes() + (position - mappedStart);
    return 0;
}

// Opens both views and settles the case where a file is empty, since there is nothing to align.
// With 0 reference and 5 candidate bytes it appends a changed run of 0 and 40 bits, and *closed
// tells the caller to stop there.
RC DiffViews::openOrClose(DIFF *diff, BYTEARRAY *referenceArray, BYTEARRAY *candidateArray,
                          bool *closed)
{
    *closed = false;
    if (RC rc = open(referenceArray, candidateArray))
        return TRACE_RC(rc);
    if (lenR > 0 && lenC > 0)
        return 0;
    *closed = true;
    if (RC rc = DiffAppendChanged(diff, lenR * 8, lenC * 8))
        return TRACE_RC(rc);
    return 0;
}

// Asks for each file as a single range, so the pointers span the whole contents. The lengths come
// from open, which has to run first.
RC DiffViews::readBoth(const uint8_t **r, const uint8_t **c)
{
    const BYTEARRAYRANGE wholeR = {0, lenR}, wholeC = {0, lenC};
    if (RC rc = ByteViewAccess(reference, &wholeR, r))
        return TRACE_RC(rc);
    if (RC rc = ByteViewAccess(candidate, &wholeC, c))
        return TRACE_RC(rc);
    return 0;
}

// Returns count when the ranges agree. With 1000 bytes that first differ at 300, the chunk loop
// stops at 256 and the byte loop walks the remaining 44.
uint64_t DiffFirstDifference(const uint8_t *a, const uint8_t *b, uint64_t count)
{
    const uint64_t kChunk = 256;
    uint64_t at = 0;
    while (at + kChunk <= count && memcmp(a + at, b + at, kChunk) == 0)
        at += kChunk;
    while (at < count && a[at] == b[at])
        ++at;
    return at;
}

// Calls the callback only when a percentage has grown on either side, cut to whole percents, or to
// tenths with byTenths. From 12.34 to 12.87 nothing is sent in whole percents, but by tenths 123
// has become 128. When no call is made, *cancel is left untouched.
RC DiffProgress::report(uint64_t posR, uint64_t lenR, uint64_t posC, uint64_t lenC, bool *cancel)
{
    if (!progress)
        return 0;
    const double r = lenR ? double(posR) * 100.0 / double(lenR) : 0;
    const double c = lenC ? double(posC) * 100.0 / double(lenC) : 0;
    const double scale = byTenths ? 10.0 : 1.0;
    auto grew = [scale](double now, double last) {
        return uint64_t(now * scale) > uint64_t(last * scale);
    };
    if (!grew(r, lastR) && !grew(c, lastC))
        return 0;
    if (RC rc = progress(context, 0, cancel, r, c))
        return TRACE_RC(rc);
    // Both sides are stored even if only one grew, so the next comparison is with the pair the
    // callback last accepted.
    lastR = r;
    lastC = c;
    return 0;
}

/* ---- The model ---- */

RC DiffCreate(DIFF **diff, LOG *log)
{
    if (!diff)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *diff = nullptr;
    DIFF *made = new (std::nothrow) DIFF;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    if (log) {
        if (RC rc = LogCreateReference(&made->log, log)) {
            // Nobody else holds this object yet, so it is deleted directly and not through the
            // reference count.
            delete made;
            return TRACE_RC(rc);
        }
    }
    *diff = made;
    return 0;
}

RC DiffCreateReference(DIFF **reference, DIFF *diff)
{
    if (!reference || !diff)
        return TRACE_RC(RC_INVALID_PARAMETER);
    ++diff->references;
    *reference = diff;
    return 0;
}

RC DiffDestroy(DIFF *diff)
{
    if (!diff)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (--diff->references > 0)
        return 0;
    // A failing log release is traced but does not keep the diff from being freed, and the result
    // is still 0.
    if (diff->log && LogDestroy(diff->log))
        TRACE_DESTROY_FAILED(diff->log, "LogDestroy");
    delete diff;
    return 0;
}

RC DiffAddObserver(DIFF *diff, FNDIFFOBSERVER observer, void *context)
{
    if (!diff || !observer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = diff->observers.add(observer, context))
        return TRACE_RC(rc);
    return 0;
}

RC DiffRemoveObserver(DIFF *diff, FNDIFFOBSERVER observer, void *context)
{
    if (!diff)
        return TRACE_RC(RC_INVALID_PARAMETER);
    diff->observers.remove(observer, context);
    return 0;
}

RC DiffNotifyObservers(DIFF *diff, int notification)
{
    if (!diff)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = diff->observers.notify(diff, notification))
        return TRACE_RC(rc);
    return 0;
}

RC DiffSetProgressCallback(DIFF *diff, FNDIFFPROGRESS progress, void *context)
{
    if (!diff)
        return TRACE_RC(RC_INVALID_PARAMETER);
    diff->progress = progress;
    diff->progressContext = context;
    return 0;
}

RC DiffSetCancelCheck(DIFF *diff, FNDIFFCANCELCHECK check, void *context)
{
    if (!diff)
        return TRACE_RC(RC_INVALID_PARAMETER);
    diff->cancelCheck = check;
    diff->cancelContext = context;
    return 0;
}

RC DiffReset(DIFF *diff)
{
    if (!diff)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Observers run while the entries still exist, which lets them give up borrowed entry handles
    // before the storage goes.
    if (RC rc = DiffNotifyObservers(diff, DIFF_NOTIFY_RESET))
        return TRACE_RC(rc);
    // Swapping with an empty temporary gives the memory back as well; clear would keep the
    // capacity of a large result.
    std::vector<_DIFF_ENTRY>().swap(diff->entries);
    diff->statistics = Statistics();
    return 0;
}

RC DiffAppendEqual(DIFF *diff, uint64_t bits)
{
    // insertEntry also checks for null, but the size is read from the diff before that call.
    if (!diff)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return DiffInsertEqual(diff, bits, int64_t(diff->entries.size()));
}

RC DiffInsertEqual(DIFF *diff, uint64_t bits, int64_t index)
{
    if (RC rc = insertEntry(diff, {DIFF_ENTRY_EQUAL, bits, 0}, index))
        return TRACE_RC(rc);
    return 0;
}

RC DiffAppendChanged(DIFF *diff, uint64_t referenceBits, uint64_t candidateBits)
{
    if (!diff)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return DiffInsertChanged(diff, referenceBits, candidateBits, int64_t(diff->entries.size()));
}

RC DiffInsertChanged(DIFF *diff, uint64_t referenceBits, uint64_t candidateBits, int64_t index)
{
    if (RC rc = insertEntry(diff, {DIFF_ENTRY_CHANGED, referenceBits, candidateBits}, index))
        return TRACE_RC(rc);
    return 0;
}

RC DiffQueryEntryCount(DIFF *diff, int64_t *count)
{
    if (!diff || !count)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *count = int64_t(diff->entries.size());
    return 0;
}

RC DiffQueryEntryByIndex(DIFF *diff, int64_t index, DIFF_ENTRY **entry)
{
    if (!diff || !entry)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *entry = nullptr;
    if (index < 0 || uint64_t(index) >= diff->entries.size())
        return TRACE_RC(RC_OUT_OF_RANGE);
    *entry = &diff->entries[size_t(index)];
    return 0;
}

RC DiffEntryQueryType(DIFF_ENTRY *entry, int32_t *type)
{
    if (!entry || !type)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *type = entry->type;
    return 0;
}

RC DiffEntryQueryLengths(DIFF_ENTRY *entry, uint64_t *referenceBits, uint64_t *candidateBits)
{
    if (!entry || !referenceBits || !candidateBits)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *referenceBits = entry->referenceBits;
    *candidateBits = entry->candidateBits;
    return 0;
}

RC DiffEntryQueryLength(DIFF_ENTRY *entry, int32_t side, uint64_t *bits)
{
    if (!entry || !bits)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *bits = 0;
    // Checked before any length is derived, because the two known types store their lengths
    // differently.
    if (entry->type != DIFF_ENTRY_EQUAL && entry->type != DIFF_ENTRY_CHANGED) {
        TraceFatal(nullptr, kSource, __LINE__, "Invalid diff entry type");
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
    *bits = DiffEntrySideBits(*entry, side == 0 ? 0 : 1);
    return 0;
}

RC DiffEntryQueryDisplayLength(DIFF_ENTRY *entry, uint64_t *bits)
{
    if (!entry || !bits)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *bits = 0;
    if (entry->type != DIFF_ENTRY_EQUAL && entry->type != DIFF_ENTRY_CHANGED) {
        TraceFatal(nullptr, kSource, __LINE__, "Unexpected diff entry");
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
    *bits = DiffEntryDisplayBits(*entry);
    return 0;
}

RC DiffQueryStatistics(DIFF *diff, uint64_t *insertions, uint64_t *deletions, uint64_t *changes,
                       uint64_t *matchedBytes, uint64_t *unmatchedBytes, int32_t *timeMs)
{
    if (!diff)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const Statistics &s = diff->statistics;
    if (insertions)
        *insertions = s.insertions;
    if (deletions)
        *deletions = s.deletions;
    if (changes)
        *changes = s.changes;
    if (matchedBytes)
        *matchedBytes = s.matchedBytes;
    if (unmatchedBytes)
        *unmatchedBytes = s.unmatchedBytes;
    // Stays 0 after a reset until an algorithm has returned without an error.
    if (timeMs)
        *timeMs = s.timeMs;
    return 0;
}

RC DiffRun(DIFF *diff, int32_t algorithmId, BYTEARRAY *reference, BYTEARRAY *candidate)
{
    if (!diff || !reference || !candidate || algorithmId < 1 ||
        algorithmId > int32_t(std::size(kAlgorithms)))
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = reportProgress(diff, 0))
        return TRACE_RC(rc);
    // Taken after the first progress call, so that call is not timed; callbacks the algorithm
    // makes on this thread are.
    const int64_t started = threadCpuMicroseconds();
    // Ids start at 1 and the table at 0. The progress hook is passed as arguments, whereas the
    // cancel check is reached through the diff.
    RC rc = kAlgorithms[algorithmId - 1](diff, reference, candidate, diff->progress,
                                         diff->progressContext);
    // Entries added before the failure stay in the diff, and observers get no
    // DIFF_NOTIFY_FINISHED.
    if (rc)
        return TRACE_RC(rc);
    // Set before the last progress call and the notification, so both can already read it.
    // Fractions are cut: 5700 microseconds become 5 ms.
    diff->statistics.timeMs = int32_t((threadCpuMicroseconds() - started) / 1000);
    if ((rc = reportProgress(diff, 100)) != 0)
        return TRACE_RC(rc);
    // With NDEBUG the assert and its argument vanish, which leaves statisticsHold without a caller
    // and explains its maybe_unused mark.
    assert(statisticsHold(diff));
    if ((rc = DiffNotifyObservers(diff, DIFF_NOTIFY_FINISHED)) != 0)
        return TRACE_RC(rc);
    return 0;
}
