/*
** dvdiffsimple: byte n against byte n.
**
** Both windows start at the same positions (0, 10 MiB, 20 MiB ...), so one limit serves both.
** Equal stretches are found with memcmp over chunks, differing ones byte by byte. A file's
** bytes are compared where they lie in its mapping; a file cut short meanwhile ends the walk
** where it got to, as a failed window read does.
*/
#include "dvdiffsimple.h"

#include <algorithm>
#include <atomic>

#include "dvdiffint.h"
#include "trace.h"

static const char kSource[] = "c/dvdiffsimple";

namespace {

enum class Run { None, Equal, Differing };

struct Walk {
    Run kind = Run::None;
    uint64_t length = 0;
};

RC appendRun(DIFF *diff, const Walk &walk)
{
    RC rc = walk.kind == Run::Equal ? DiffAppendEqual(diff, walk.length * 8)
                                    : DiffAppendChanged(diff, walk.length * 8, walk.length * 8);
    return rc ? TRACE_RC(rc) : 0;
}

/* Extends the walk over positions p to limit of both windows' bytes; stops at limit. Each
** change of kind appends the finished run. *walked is how many positions the walk and the
** entries cover, kept in memory after each step for a fault that ends the walk in the next. */
RC walkStretch(DIFF *diff, Walk &walk, const uint8_t *r, const uint8_t *c, uint64_t count,
               uint64_t *walked)
{
    uint64_t at = 0;
    while (at < count) {
        const bool equal = r[at] == c[at];
        uint64_t end = at + 1;
        if (equal)
            end = at + DiffFirstDifference(r + at, c + at, count - at);
        else
            while (end < count && r[end] != c[end])
                ++end;
        const Run kind = equal ? Run::Equal : Run::Differing;
        if (walk.kind == kind) {
            walk.length += end - at;
        } else {
            if (walk.kind != Run::None)
                if (RC rc = appendRun(diff, walk))
                    return TRACE_RC(rc);
            walk = {kind, end - at};
        }
        at = end;
        *walked = at;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    return 0;
}

RC closeRuns(DIFF *diff, const Walk &walk, uint64_t p, uint64_t lenR, uint64_t lenC)
{
    uint64_t open = 0;
    if (walk.kind == Run::Equal) {
        if (RC rc = appendRun(diff, walk))
            return TRACE_RC(rc);
    } else if (walk.kind == Run::Differing) {
        open = walk.length;
    }
    const uint64_t restR = lenR - p + open, restC = lenC - p + open;
    if (restR > 0 || restC > 0)
        if (RC rc = DiffAppendChanged(diff, restR * 8, restC * 8))
            return TRACE_RC(rc);
    return 0;
}

} // namespace

RC DiffCompareSimple(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate,
                     FNDIFFPROGRESS progress, void *context)
{
    DiffViews views;
    bool closed = false;
    if (RC rc = views.openOrClose(diff, reference, candidate, &closed))
        return TRACE_RC(rc);
    if (closed)
        return 0;
    const uint64_t lenR = views.lenR, lenC = views.lenC, common = std::min(lenR, lenC);
    DiffProgress reporter{progress, context, true};
    DiffMappedWindow windowR, windowC;
    Walk walk;
    uint64_t p = 0;
    RC failure = 0;
    while (p < common) {
        bool cancel = false;
        if ((failure = windowR.open(views.reference, p, lenR)) != 0 ||
            (failure = windowC.open(views.candidate, p, lenC)) != 0 ||
            (failure = reporter.report(p, lenR, p, lenC, &cancel)) != 0) {
            TRACE_RC(failure);
            break;
        }
        if (cancel || DiffCancelRequested(diff))
            break;
        const uint64_t limit = std::min({windowR.end(), windowC.end(), common});
        RC walkFailure = 0;
        uint64_t walked = 0;
        auto walkWindows = [&] {
            walkFailure = walkStretch(diff, walk, windowR.bytes, windowC.bytes, limit - p, &walked);
        };
        if ((failure = DiffReadWindows(windowR, windowC, walkWindows)) != 0) {
            p += walked; /* a file cut short: the walk ends where it got to */
            TRACE_RC(failure);
            break;
        }
        if (walkFailure)
            return TRACE_RC(walkFailure);
        windowR.release();
        windowC.release();
        p = limit;
    }
    if (RC rc = closeRuns(diff, walk, p, lenR, lenC))
        return TRACE_RC(rc);
    return failure ? TRACE_RC(failure) : 0;
}
