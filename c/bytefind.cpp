/*
** bytefind: searches through a byte view for byte patterns, bit masks and printable runs.
**
** The window is scanned chunk by chunk: what the view holds already, else up to 64 MiB of a
** file piece searched where it lies through a read-only mapping (a fault on it, the file cut
** short meanwhile, fails the find as a failed read does), else at most 4 MiB assembled by the
** view. Pattern chunks overlap by the pattern length - 1, so every start position is tried
** once; a printable run is carried from one chunk into the next, so chunk borders never change
** the answer. Each chunk is scanned in segments that end where the whole percent grows, so the
** progress callback is asked exactly when the percent changes and byte patterns can use
** memmem inside a segment. The mapped pages walked are given back after each chunk, so a
** search of a large file holds no more of it in memory than a chunk.
*/
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "bytearraypriv.h"
#include "trace.h"

static const char kSource[] = "c/bytearray";

namespace
{

const uint64_t kFindChunk = 4 << 20;
const uint64_t kMapChunk = 64 << 20;

/* Percent of the array reached, reported once per whole percent. */
class Progress
{
  public:
    Progress(const FIND_PARAMS *params, uint64_t total) : m_params(params), m_total(total) {}

    /* Reports the percent of position when it grew; *cancel tells whether to stop. */
    RC at(uint64_t position, bool *cancel)
    {
        const uint64_t percent = uint64_t((unsigned __int128)position * 100 / m_total);
        if (percent <= m_reported)
            return 0;
        m_reported = percent;
        if (RC rc = m_params->progress(m_params->progressContext, double(percent), cancel))
            return TRACE_RC(rc);
        return 0;
    }
    /* The first position whose percent is above the last one reported. */
    uint64_t nextStep() const
    {
        const unsigned __int128 wanted = (unsigned __int128)(m_reported + 1) * m_total;
        return uint64_t((wanted + 99) / 100);
    }
    bool wanted() const { return m_params->progress != nullptr; }

  private:
    const FIND_PARAMS *m_params;
    uint64_t m_total;
    uint64_t m_reported = 0;
};

/* One chunk of the window: bytes at array position base, in the mapping when it is active. */
struct Chunk {
    const BYTE *data = nullptr;
    uint64_t base = 0;
    FileMapping mapping;
};

/* The first start position in [from, to) where the pattern matches, or to. */
uint64_t scanPattern(const FIND_PARAMS *p, const Chunk &chunk, uint64_t from, uint64_t to)
{
    const uint64_t k = p->pattern.cUsedEntries;
    const BYTE *pattern = p->pattern.pEntries, *data = chunk.data + (from - chunk.base);
    if (p->type == FIND_TYPE_MASK) {
        for (uint64_t i = 0; i < to - from; ++i) {
            uint64_t j = 0;
            while (j < k && (pattern[j] & ~data[i + j]) == 0)
                ++j;
            if (j == k)
                return from + i;
        }
        return to;
    }
    const void *hit = memmem(data, to - from + k - 1, pattern, k);
    return hit ? from + uint64_t(static_cast<const BYTE *>(hit) - data) : to;
}

/* An open run of printable bytes, carried across segments and chunks. */
struct Run {
    bool open = false;
    uint64_t start = 0, length = 0;
    bool matches(const FIND_PARAMS *p) const
    {
        return open && (p->findLonger ? length >= p->minimumLength : length == p->minimumLength);
    }
};

/* Walks [from, to); true with *run the match when a run closes as a match. */
bool scanRuns(const FIND_PARAMS *p, const Chunk &chunk, uint64_t from, uint64_t to, Run *run)
{
    for (uint64_t i = from; i < to; ++i) {
        if (p->printable[chunk.data[i - chunk.base]]) {
            if (run->open)
                run->length++;
            else
                *run = {true, i, 1};
        } else if (run->open) {
            if (run->matches(p))
                return true;
            run->open = false;
        }
    }
    return false;
}

/* Maps up to kMapChunk bytes of the piece holding x, at least keep of them, when it is a file's. */
bool mapChunk(BYTEVIEW *view, uint64_t x, uint64_t end, uint64_t keep, Chunk *chunk,
              uint64_t *length)
{
    BYTEARRAY *array = nullptr;
    ByteViewQueryByteArray(view, &array);
    if (!ByteArrayMapRange(array, x, keep, std::min(end - x, kMapChunk), &chunk->mapping, length))
        return false;
    chunk->data = chunk->mapping.bytes();
    return true;
}

/* The next chunk from position x of the window ending at end: what the view holds, a mapped
** file piece, or at most kFindChunk bytes; at least keep bytes, else data stays null. */
RC nextChunk(BYTEVIEW *view, uint64_t x, uint64_t end, uint64_t keep, Chunk *chunk,
             uint64_t *length)
{
    BYTEARRAYRANGE held = {0, 0};
    ByteViewQueryAvailableRange(view, &held);
    chunk->base = x;
    const bool inHeld = x >= held.Pos && held.Length >= keep && x - held.Pos <= held.Length - keep;
    if (!inHeld && mapChunk(view, x, end, keep, chunk, length))
        return 0;
    const uint64_t g = std::min(end - x, inHeld ? held.Pos + held.Length - x : kFindChunk);
    *length = g;
    if (g < keep)
        return 0;
    BYTEARRAYRANGE range = {x, g};
    RC rc = ByteViewAccess(view, &range, &chunk->data);
    /* a file cut short: the bytes before its new end are still searched */
    while (rc == RC_FILE_READ && range.Length / 2 >= keep && range.Length > 1) {
        range.Length /= 2;
        rc = ByteViewAccess(view, &range, &chunk->data);
    }
    if (rc)
        return TRACE_RC(rc);
    *length = range.Length;
    return 0;
}

/* Gives back the mapped pages walked from x to end: the page holding x was scanned too, the
** one holding end is kept for the next find, which goes on there. */
void releaseWalked(const Chunk &chunk, uint64_t x, uint64_t end)
{
    if (!chunk.mapping.active() || end <= x)
        return;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const BYTE *from = chunk.data + (x - chunk.base);
    const BYTE *first = reinterpret_cast<const BYTE *>(uintptr_t(from) / page * page);
    chunk.mapping.releasePages(first, uint64_t(from - first) + (end - x));
}

enum class Outcome { Going, Match, Canceled };

/* Scans [from, to) of a chunk in segments that end where the percent grows; scan(a, b, &hit)
** tells whether a match lies in [a, b). Returns the code of a failing callback or scan. */
template <class Scan>
RC scanWithProgress(Progress &progress, uint64_t from, uint64_t to, Scan scan, Outcome *outcome)
{
    while (from < to) {
        uint64_t end = to;
        if (progress.wanted()) {
            bool cancel = false;
            if (RC rc = progress.at(from, &cancel))
                return TRACE_RC(rc);
            if (cancel) {
                *outcome = Outcome::Canceled;
                return 0;
            }
            end = std::min(to, progress.nextStep());
        }
        bool hit = false;
        if (RC rc = scan(from, end, &hit))
            return TRACE_RC(rc);
        if (hit) {
            *outcome = Outcome::Match;
            return 0;
        }
        from = end;
    }
    return 0;
}

} // namespace

RC ByteViewFind(BYTEVIEW *view, const FIND_PARAMS *params, BYTEARRAYRANGE *range, bool *found)
{
    *found = false;
    if (!view || !params)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const bool runs = params->type == FIND_TYPE_PRINTABLE;
    const bool patterns = params->type >= FIND_TYPE_TEXT && params->type <= FIND_TYPE_MASK;
    const uint64_t k = runs ? params->minimumLength : params->pattern.cUsedEntries;
    if (k == 0 || (!runs && !patterns))
        return 0;
    BYTEARRAYLENGTH total = 0;
    if (RC rc = ByteViewQueryLength(view, &total))
        return TRACE_RC(rc);
    const uint64_t start = params->start;
    if (params->length == 0 || params->length > UINT64_MAX - start)
        return 0;
    const uint64_t end = start + params->length;
    Progress progress(params, total);
    Outcome outcome = Outcome::Going;
    Run run;
    uint64_t match = 0;
    auto scanRunsIn = [&](const Chunk &chunk, uint64_t a, uint64_t b) {
        return scanRuns(params, chunk, a, b, &run);
    };
    auto scanPatternIn = [&](const Chunk &chunk, uint64_t a, uint64_t b) {
        match = scanPattern(params, chunk, a, b);
        return match < b;
    };
    for (uint64_t x = start; x < end && outcome == Outcome::Going;) {
        Chunk chunk;
        uint64_t g = 0;
        if (RC rc = nextChunk(view, x, end, runs ? 1 : k, &chunk, &g))
            return TRACE_RC(rc);
        if (!chunk.data)
            break;
        const uint64_t next = runs ? x + g : x + g - k + 1; /* start positions tried: [x, next) */
        auto scan = [&](uint64_t a, uint64_t b, bool *hit) -> RC {
            auto look = [&] { *hit = runs ? scanRunsIn(chunk, a, b) : scanPatternIn(chunk, a, b); };
            if (!chunk.mapping.active()) {
                look();
                return 0;
            }
            return ReadMapped(chunk.mapping, look);
        };
        if (RC rc = scanWithProgress(progress, x, next, scan, &outcome))
            return TRACE_RC(rc);
        const uint64_t walked = outcome == Outcome::Going ? next
                                : outcome == Outcome::Canceled ? x
                                : runs ? run.start + run.length
                                       : match;
        releaseWalked(chunk, x, walked);
        x = next;
    }
    if (outcome == Outcome::Canceled)
        return 0;
    if (runs && run.matches(params)) { /* closed as a match, or open at the window's end */
        *range = {run.start, run.length};
        *found = true;
    } else if (!runs && outcome == Outcome::Match) {
        *range = {match, k};
        *found = true;
    }
    return 0;
}
