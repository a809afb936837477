/*
** dvdiffadvanced: the byte walk with a chaining heuristic per block.
**
** Output is that of the plain algorithm; three things make it fast. The equal walk compares
** with memcmp over chunks. A block reuses the current windows while it fits in them. Nodes of
** a block come from an arena emptied by the next block (a chain lives as long as its block),
** and each node keeps a skip pointer (skew-binary jumps over its level) so that the search
** for the nearest predecessor below a column costs a logarithm of the chain, not its length:
** j falls strictly along every chain.
*/
#include "dvdiffadvanced.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "dvdiffint.h"
#include "trace.h"

static const char kSource[] = "c/dvdiffadvanced";

namespace {

const int32_t kBlockR = 1024, kBlockC = 2048, kLookBack = 8, kMaxCandidates = 30;

struct Node {
    int32_t i, j, score, level;
    Node *predecessor;
    Node *jump; /* an ancestor further back, for the search by column */
};

/* Nodes of one block; stable addresses, reused by the next block. */
class Arena {
public:
    Node *make(int32_t i, int32_t j)
    {
        if (m_used == m_chunks.size() * kChunk)
            m_chunks.push_back(std::make_unique<Node[]>(kChunk));
        Node *n = &m_chunks[m_used / kChunk][m_used % kChunk];
        ++m_used;
        *n = {i, j, 1, 1, nullptr, nullptr};
        return n;
    }
    void dropLast() { --m_used; }
    void clear() { m_used = 0; }

private:
    static constexpr size_t kChunk = 4096;
    std::vector<std::unique_ptr<Node[]>> m_chunks;
    size_t m_used = 0;
};

void link(Node *n, Node *p)
{
    n->predecessor = p;
    n->level = p->level + 1;
    n->score = p->score + (n->i == p->i + 1) + (n->j == p->j + 1);
}

bool isBetter(const Node *n, const Node *p, bool tiesWin)
{
    if (!p)
        return n->level < 2;
    if (n->i == p->i || n->j == p->j)
        return false;
    if (p->level >= n->level)
        return true;
    if (p->level + 1 < n->level)
        return false;
    const int32_t s = p->score + (n->i == p->i + 1) + (n->j == p->j + 1);
    return n->score < s || (n->score == s && tiesWin);
}

void setJump(Node *n)
{
    Node *p = n->predecessor;
    if (!p)
        return;
    Node *q = p->jump;
    n->jump = q && q->jump && p->level - q->level == q->level - q->jump->level ? q->jump : p;
}

/* The nearest node from x back whose j is below j, or none. */
Node *nearestBelow(Node *x, int32_t j)
{
    while (x && x->j >= j)
        x = x->jump && x->jump->j >= j ? x->jump : x->predecessor;
    return x;
}

struct Placement {
    int32_t minJ;
    bool conflict;
};

/* The chains of one block. */
class Chainer {
public:
    /* Builds the chains of the block and hands out the best end, or none. */
    Node *chain(const uint8_t *r, int32_t nR, const uint8_t *c, int32_t nC);

private:
    Placement place(Node *n);
    void dropVictim(Node *victim);

    Arena m_arena;
    std::array<std::vector<int32_t>, 256> m_positions;
    std::vector<Node *> m_candidates;
};

Placement Chainer::place(Node *n)
{
    enum { Discard, Extend, New } outcome = Discard;
    size_t extended = 0;
    Placement result = {INT32_MAX, false};
    Node *victim = nullptr;
    int32_t victimLevel = INT32_MAX, victimScore = INT32_MAX, victimDistance = 0;
    for (size_t k = m_candidates.size(); k-- > 0;) {
        Node *c = m_candidates[k];
        const int32_t distance = std::abs(c->i - c->j);
        if (c->level <= victimLevel && c->score <= victimScore && distance > victimDistance) {
            victim = c;
            victimLevel = c->level;
            victimScore = c->score;
            victimDistance = distance;
        }
        if (c->i == n->i)
            continue;
        result.minJ = std::min(result.minJ, c->j + 1);
        if (c->j < n->j) {
            if (isBetter(n, c, false)) {
                link(n, c);
                outcome = Extend;
                extended = k;
            }
            continue;
        }
        result.conflict = true;
        Node *a = c->j == n->j ? c->predecessor : nearestBelow(c->predecessor, n->j);
        if (!a) {
            if (n->level < 2) {
                n->predecessor = nullptr;
                outcome = New;
            }
        } else if (isBetter(n, a, true)) {
            link(n, a);
            outcome = New;
        }
    }
    if (outcome == Discard) {
        m_arena.dropLast();
        return result;
    }
    setJump(n);
    if (outcome == Extend) {
        m_candidates[extended] = n;
        return result;
    }
    m_candidates.push_back(n);
    if (m_candidates.size() > size_t(kMaxCandidates))
        dropVictim(victim);
    return result;
}

/* Without a victim (every candidate on the diagonal) the oldest of the lowest level goes. */
void Chainer::dropVictim(Node *victim)
{
    auto at = std::find(m_candidates.begin(), m_candidates.end(), victim);
    if (!victim || at == m_candidates.end())
        at = std::min_element(m_candidates.begin(), m_candidates.end(),
                              [](const Node *a, const Node *b) { return a->level < b->level; });
    m_candidates.erase(at);
}

Node *Chainer::chain(const uint8_t *r, int32_t nR, const uint8_t *c, int32_t nC)
{
    m_arena.clear();
    m_candidates.clear();
    for (auto &list : m_positions)
        list.clear();
    for (int32_t j = 0; j < nC; ++j)
        m_positions[c[j]].push_back(j);
    std::array<int32_t, 256> seen = {};
    for (int32_t i = 0; i < nR; ++i) {
        const uint8_t v = r[i];
        const std::vector<int32_t> &list = m_positions[v];
        const int32_t k = seen[v]++;
        int32_t minJ = 0;
        for (size_t at = size_t(std::max(0, k - kLookBack)); at < list.size(); ++at) {
            const int32_t j = list[at];
            if (j < minJ)
                continue;
            Node *n = m_arena.make(i, j);
            if (m_candidates.empty()) {
                m_candidates.push_back(n);
                break;
            }
            const Placement p = place(n);
            minJ = p.minJ;
            if (!p.conflict)
                break;
        }
    }
    Node *best = nullptr;
    for (Node *n : m_candidates)
        if (!best || n->level > best->level || (n->level == best->level && n->score > best->score))
            best = n;
    return best;
}

/* Inserts the chain ending at best at index, forward order; best itself is left to the walk. */
RC emitChain(DIFF *diff, const Node *best, int64_t index)
{
    RC failure = 0;
    uint64_t count = 0;
    for (const Node *current = best; current;) {
        const Node *p = current->predecessor;
        const int64_t gapR = p ? current->i - p->i - 1 : current->i;
        const int64_t gapC = p ? current->j - p->j - 1 : current->j;
        if (p && gapR == 0 && gapC == 0) {
            ++count;
        } else {
            if (count > 0 && DiffInsertEqual(diff, count * 8, index))
                failure = TRACE_RC(RC_OUT_OF_MEMORY);
            count = 1;
            if ((gapR > 0 || gapC > 0) &&
                DiffInsertChanged(diff, uint64_t(gapR) * 8, uint64_t(gapC) * 8, index))
                failure = TRACE_RC(RC_OUT_OF_MEMORY);
        }
        current = p;
    }
    return failure;
}

struct Walk {
    DIFF *diff;
    DiffViews views;
    DiffProgress reporter;
    DiffWindow windowR, windowC;
    Chainer chainer;
    uint64_t pR = 0, pC = 0, run = 0;
    RC deferred = 0; /* an allocation that failed in a block; the walk went on */

    /* Opens the windows that do not cover the next count bytes; false to stop. */
    RC ensureWindows(uint64_t countR, uint64_t countC, uint64_t reportR, uint64_t reportC,
                     bool *stop);
    RC blockStep(bool *stop);
    RC compare();
};

RC Walk::ensureWindows(uint64_t countR, uint64_t countC, uint64_t reportR, uint64_t reportC,
                       bool *stop)
{
    const bool newR = !windowR.covers(pR, countR), newC = !windowC.covers(pC, countC);
    if (newR)
        if (RC rc = windowR.open(views.reference, pR, views.lenR))
            return TRACE_RC(rc);
    if (newC)
        if (RC rc = windowC.open(views.candidate, pC, views.lenC))
            return TRACE_RC(rc);
    bool cancel = false;
    if (RC rc = reporter.report(reportR, views.lenR, reportC, views.lenC, &cancel))
        return TRACE_RC(rc);
    *stop = cancel || DiffCancelRequested(diff);
    return 0;
}

RC Walk::blockStep(bool *stop)
{
    if (run > 0) {
        if (RC rc = DiffAppendEqual(diff, run * 8))
            return TRACE_RC(rc);
        run = 0;
    }
    int64_t index = 0;
    DiffQueryEntryCount(diff, &index);
    const int32_t nR = int32_t(std::min<uint64_t>(views.lenR - pR, kBlockR));
    const int32_t nC = int32_t(std::min<uint64_t>(views.lenC - pC, kBlockC));
    if (RC rc = ensureWindows(uint64_t(nR), uint64_t(nC), pR, pC, stop))
        return TRACE_RC(rc);
    if (*stop)
        return 0;
    const Node *best = nullptr;
    try {
        best = chainer.chain(windowR.bytes + (pR - windowR.start), nR,
                             windowC.bytes + (pC - windowC.start), nC);
    } catch (const std::bad_alloc &) {
        deferred = TRACE_RC(RC_OUT_OF_MEMORY);
    }
    if (!best) {
        if (RC rc = DiffAppendChanged(diff, uint64_t(nR) * 8, uint64_t(nC) * 8))
            deferred = TRACE_RC(rc);
        pR += uint64_t(nR);
        pC += uint64_t(nC);
        return 0;
    }
    if (RC rc = emitChain(diff, best, index))
        deferred = TRACE_RC(rc);
    pR += uint64_t(best->i);
    pC += uint64_t(best->j);
    return 0;
}

RC Walk::compare()
{
    const uint64_t lenR = views.lenR, lenC = views.lenC;
    bool stop = false;
    while (!stop && pR < lenR && pC < lenC) {
        if (!windowR.covers(pR, 1) || !windowC.covers(pC, 1)) {
            if (RC rc = ensureWindows(1, 1, windowR.covers(pR, 1) ? windowR.start : pR,
                                      windowC.covers(pC, 1) ? windowC.start : pC, &stop))
                return TRACE_RC(rc);
            if (stop)
                break;
        }
        const uint64_t offR = pR - windowR.start, offC = pC - windowC.start;
        const uint64_t n = std::min(windowR.length - offR, windowC.length - offC);
        const uint64_t same = DiffFirstDifference(windowR.bytes + offR, windowC.bytes + offC, n);
        run += same;
        pR += same;
        pC += same;
        if (same < n)
            if (RC rc = blockStep(&stop))
                return TRACE_RC(rc);
    }
    if (run > 0)
        if (RC rc = DiffAppendEqual(diff, run * 8))
            return TRACE_RC(rc);
    if (lenR > pR || lenC > pC)
        if (RC rc = DiffAppendChanged(diff, (lenR - pR) * 8, (lenC - pC) * 8))
            return TRACE_RC(rc);
    return deferred;
}

} // namespace

RC DiffCompareAdvanced(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate,
                       FNDIFFPROGRESS progress, void *context)
{
    std::unique_ptr<Walk> walk(new (std::nothrow) Walk{diff, {}, {progress, context}, {}, {}, {}});
    if (!walk)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    bool closed = false;
    if (RC rc = walk->views.openOrClose(diff, reference, candidate, &closed))
        return TRACE_RC(rc);
    if (closed)
        return 0;
    if (RC rc = walk->compare())
        return TRACE_RC(rc);
    return 0;
}
