/*
 * Searches a byte array window by window and collects the hits in a sorted list. The constructor
 * makes the view and the list; run keeps the caller's callbacks and picks findStrings for
 * printable runs or findBytesOrMask for the rest. Both leave the matching to ByteViewFind through
 * findInWindow, which sets the range in the shared m_params anew for each call. A search ends
 * early when it is cancelled or has kHitLimit hits, and the hits found until then stay in the
 * list.
 */
#include "FindOperation.h"

#include <algorithm>

#include "memory.h"
#include "trace.h"

static const char kSource[] = "ui/file/FindOperation";

namespace {

// Bytes read at a time while following a printable run across windows.
const uint64_t kScanChunk = uint64_t(1) << 20;

} // namespace

FindOperation::FindOperation(BYTEARRAY *array, FindRequest request, uint64_t window)
    : m_request(std::move(request)), m_window(std::max<uint64_t>(window, 1))
{
    // A failed step skips the later ones, so m_hits stays null unless the view and its length are
    // ready; run tests for that.
    RC rc = ByteViewCreate(&m_view, array);
    if (!rc)
        rc = ByteViewQueryLength(m_view, &m_length);
    if (!rc)
        rc = SortColCreate(&m_hits, CompareByteArrayRanges, FreeCallback, nullptr);
    if (rc)
        TRACE_RC(rc);
}

FindOperation::~FindOperation()
{
    if (m_hits && SortColDestroy(m_hits))
        TRACE_DESTROY_FAILED(m_hits, "SortColDestroy");
    if (m_view && ByteViewDestroy(m_view))
        TRACE_DESTROY_FAILED(m_view, "ByteViewDestroy");
}

bool FindOperation::stopped() const
{
    return (*m_cancelled)() || m_count >= kHitLimit;
}

// Lets the engine report and be cancelled inside a single ByteViewFind, which may go through a
// whole window without a hit.
RC FindOperation::progress(void *context, double percent, bool *cancel)
{
    auto *operation = static_cast<FindOperation *>(context);
    (*operation->m_report)(operation->m_count, percent);
    *cancel = (*operation->m_cancelled)();
    return 0;
}

RC FindOperation::run(const std::function<bool()> &cancelled, const Report &report)
{
    if (!m_view || !m_hits)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // These point to the caller's arguments and are valid only until run returns, so stopped and
    // progress must not be used outside it.
    m_cancelled = &cancelled;
    m_report = &report;
    m_params.type = m_request.type;
    m_params.progress = progress;
    m_params.progressContext = this;
    report(0, 0);
    const RC rc = m_request.type == FIND_TYPE_PRINTABLE ? findStrings() : findBytesOrMask();
    report(m_count, 100);
    return rc;
}

RC FindOperation::addHit(uint64_t position, uint64_t length)
{
    auto *hit = static_cast<BYTEARRAYRANGE *>(Alloc(sizeof(BYTEARRAYRANGE)));
    if (!hit)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *hit = {position, length};
    // Once appended, the hit belongs to the list, which frees it through FreeCallback; until then
    // it must be freed here.
    if (RC rc = SortColAppendElement(m_hits, hit, hit)) {
        Free(hit);
        return TRACE_RC(rc);
    }
    ++m_count;
    return 0;
}

RC FindOperation::findInWindow(uint64_t start, uint64_t end, bool overlapping)
{
    while (start < end && !stopped()) {
        m_params.start = start;
        m_params.length = end - start;
        BYTEARRAYRANGE hit = {};
        bool found = false;
        if (RC rc = ByteViewFind(m_view, &m_params, &hit, &found))
            return TRACE_RC(rc);
        if (!found)
            break;
        if (RC rc = addHit(hit.Pos, hit.Length))
            return TRACE_RC(rc);
        // Overlapping search moves on by one byte, so "aa" in "aaaa" is found at 0, 1 and 2; a
        // printable run is skipped as a whole.
        start = overlapping ? hit.Pos + 1 : hit.Pos + hit.Length;
    }
    return 0;
}

RC FindOperation::findBytesOrMask()
{
    const uint64_t patternLength = uint64_t(m_request.pattern.size());
    if (patternLength == 0)
        return 0;
    m_params.pattern.pEntries = reinterpret_cast<BYTE *>(m_request.pattern.data());
    m_params.pattern.cUsedEntries = patternLength;
    m_params.pattern.cAllocatedEntries = patternLength;
    m_params.pattern.ctEntrySize = 1;
    // At least twice the pattern, so that the next start, which steps back by the pattern length
    // less one, still moves forward. With a window of 100 and a 4-byte pattern the second window
    // starts at 97: a hit at 96 fits the first, one at 97 just the second, and none is found
    // twice.
    const uint64_t window = std::max(m_window, 2 * patternLength);
    for (uint64_t start = 0; start + patternLength <= m_length && !stopped();) {
        const uint64_t end = std::min(m_length, start + window);
        (*m_report)(m_count, 100.0 * double(start) / double(m_length));
        if (RC rc = findInWindow(start, end, true))
            return TRACE_RC(rc);
        // The next window starts where a hit cut by this window's end would start.
        start = end - patternLength + 1;
        if (end == m_length)
            break;
    }
    return 0;
}

// Walks back from end to the first byte of the run that touches it. runStart equals end when the
// last byte is not printable, and start when the whole window is one run.
RC FindOperation::trailingRunStart(uint64_t start, uint64_t end, uint64_t &runStart)
{
    runStart = end;
    while (runStart > start) {
        const uint64_t from = runStart - std::min(runStart - start, kScanChunk);
        const BYTEARRAYRANGE range = {from, runStart - from};
        const BYTE *bytes = nullptr;
        if (RC rc = ByteViewAccess(m_view, &range, &bytes))
            return TRACE_RC(rc);
        for (uint64_t k = range.Length; k-- > 0; --runStart)
            if (!m_request.printable[bytes[k]])
                return 0;
    }
    return 0;
}

RC FindOperation::runEnd(uint64_t start, uint64_t &end)
{
    end = start;
    while (end < m_length && !(*m_cancelled)()) {
        const BYTEARRAYRANGE range = {end, std::min(m_length - end, kScanChunk)};
        const BYTE *bytes = nullptr;
        if (RC rc = ByteViewAccess(m_view, &range, &bytes))
            return TRACE_RC(rc);
        for (uint64_t k = 0; k < range.Length; ++k, ++end)
            if (!m_request.printable[bytes[k]])
                return 0;
    }
    return 0;
}

// Every window ends where no printable run is cut: a run reaching the tentative end starts
// the next window. A window that is one run throughout is followed to the run's end.
RC FindOperation::findStrings()
{
    const uint64_t minimum = m_request.minimumLength;
    if (minimum == 0)
        return 0;
    std::copy(std::begin(m_request.printable), std::end(m_request.printable),
              m_params.printable);
    m_params.minimumLength = minimum;
    m_params.findLonger = m_request.findLonger;
    // start does not pass m_length, so the subtraction cannot wrap.
    for (uint64_t start = 0; m_length - start >= minimum && !stopped();) {
        (*m_report)(m_count, 100.0 * double(start) / double(m_length));
        const uint64_t end = std::min(m_length, start + m_window);
        uint64_t runStart = end;
        if (end < m_length)
            if (RC rc = trailingRunStart(start, end, runStart))
                return TRACE_RC(rc);
        // With a window of 100 and a run from 90 to 130, this pass searches up to 90 and the next
        // starts there, so the run is measured whole.
        if (runStart > start) {
            if (RC rc = findInWindow(start, runStart, false))
                return TRACE_RC(rc);
            start = runStart;
            continue;
        }
        uint64_t stop = start;
        if (RC rc = runEnd(start, stop))
            return TRACE_RC(rc);
        const uint64_t length = stop - start;
        // With a minimum of 5, a run of 5 is a hit either way and a run of 8 only with findLonger.
        if (length == minimum || (m_request.findLonger && length >= minimum))
            if (RC rc = addHit(start, length))
                return TRACE_RC(rc);
        start = stop;
    }
    return 0;
}
