/*
** dvdiffadvanced: the byte walk with a chaining heuristic per block.
**
** Output is that of the plain algorithm; these things make it fast. The equal walk compares
** with memcmp over chunks. A block reuses the current windows while it fits in them. Nodes of
** a block come from an arena emptied by the next block (a chain lives as long as its block).
** Chains are kept as paths of nodes, so the nearest predecessor below a column is a search in
** an array plus skew-binary jumps between paths, not a walk (j rises strictly along every
** chain), and the search stops at the lowest level that could still win. A placement takes
** its best link in one pass over the candidates, and the victim is sought only when the list
** overflows. Once both blocks agree to the end and a chain on the diagonal leads, the rest of
** the block is known: that chain runs on to the block's end.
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
    Node *jump;          /* an ancestor further back: skew-binary jumps over the levels */
    Node *first;         /* the first node of its path */
    int32_t path, index; /* its path and its place there */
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
        *n = {i, j, 1, 1, nullptr, nullptr, n, 0, 0};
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

/* The chains of a block cut into paths: a node linked to the last node of a path continues
** it, any other starts a new one. j rises along a path, so the nearest ancestor before a
** column is a search in the path that holds it; the paths in between are passed by the
** skew-binary jumps of their first nodes, a logarithm of the chain. */
class Paths {
public:
    void clear() { m_used = 0; }
    /* Files n once its link is final. */
    void add(Node *n);
    /* The nearest node from x back whose j is below j, or none; none too when that node's
    ** level is below level (levels fall by one along a chain, so the search stops there). */
    Node *nearestBelow(Node *x, int32_t j, int32_t level) const;

private:
    Node *lastBelow(const Node *x, int32_t j) const;

    std::vector<std::vector<Node *>> m_paths;
    size_t m_used = 0;
};

void Paths::add(Node *n)
{
    Node *p = n->predecessor;
    if (p) {
        Node *q = p->jump;
        n->jump = q && q->jump && p->level - q->level == q->level - q->jump->level ? q->jump : p;
    }
    if (p && m_paths[size_t(p->path)].size() == size_t(p->index) + 1) {
        n->first = p->first;
        n->path = p->path;
        n->index = p->index + 1;
        m_paths[size_t(p->path)].push_back(n);
        return;
    }
    if (m_used == m_paths.size())
        m_paths.emplace_back();
    std::vector<Node *> &path = m_paths[m_used];
    path.clear();
    path.push_back(n);
    n->first = n;
    n->path = int32_t(m_used++);
    n->index = 0;
}

/* In x's path, whose first node lies below j: the last node below j. j rises by at least one
** a step, so it lies in [low, high). */
Node *Paths::lastBelow(const Node *x, int32_t j) const
{
    const std::vector<Node *> &path = m_paths[size_t(x->path)];
    int32_t low = std::max(0, x->index - (x->j - j + 1));
    int32_t high = std::min(x->index, j - x->first->j);
    while (high - low > 1) {
        const int32_t middle = low + (high - low) / 2;
        (path[size_t(middle)]->j < j ? low : high) = middle;
    }
    return path[size_t(low)];
}

Node *Paths::nearestBelow(Node *x, int32_t j, int32_t level) const
{
    while (x && x->j >= j) {
        if (x->index > 0) {
            if (x->first->j < j) {
                x = lastBelow(x, j);
                break;
            }
            x = x->first;
        }
        if (x->level <= level)
            return nullptr;
        x = x->jump && x->jump->j >= j ? x->jump : x->predecessor;
    }
    return x && x->level >= level ? x : nullptr;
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
    void dropVictim();
    Node *leadOnDiagonal(int32_t i) const;
    Node *followDiagonal(Node *lead, int32_t nR);

    Arena m_arena;
    Paths m_paths;
    std::array<std::vector<int32_t>, 256> m_positions;
    std::vector<Node *> m_candidates;
};

Placement Chainer::place(Node *n)
{
    const int32_t i = n->i, j = n->j;
    Placement result = {INT32_MAX, false};
    /* n links to the best offer by (level, score): a candidate before n's column, or for a
    ** candidate at or after it that candidate's nearest ancestor before it. In the scan from the
    ** last candidate a direct offer wins only when strictly better and an ancestor wins ties,
    ** so among equals the ancestor nearest the list's front wins, else the direct offer
    ** nearest its back. */
    Node *best = nullptr;
    int32_t bestLevel = 1, bestScore = 1;
    size_t extended = 0;
    bool direct = false;
    for (size_t k = m_candidates.size(); k-- > 0;) {
        Node *c = m_candidates[k];
        if (c->i == i)
            continue;
        result.minJ = std::min(result.minJ, c->j + 1);
        if (c->j >= j) {
            result.conflict = true;
            continue;
        }
        const int32_t level = c->level + 1, score = c->score + (i == c->i + 1) + (j == c->j + 1);
        if (level > bestLevel || (level == bestLevel && score > bestScore)) {
            best = c;
            bestLevel = level;
            bestScore = score;
            extended = k;
            direct = true;
        }
    }
    for (size_t k = 0; result.conflict && k < m_candidates.size(); ++k) {
        Node *c = m_candidates[k];
        if (c->i == i || c->j < j || c->level < bestLevel)
            continue;
        /* Ancestors below level bestLevel - 1 cannot win. */
        Node *a = c->j == j ? c->predecessor
                            : m_paths.nearestBelow(c->predecessor, j, bestLevel - 1);
        if (!a)
            continue;
        const int32_t level = a->level + 1, score = a->score + (i == a->i + 1) + (j == a->j + 1);
        if (level > bestLevel ||
            (level == bestLevel && (score > bestScore || (score == bestScore && direct)))) {
            best = a;
            bestLevel = level;
            bestScore = score;
            direct = false;
        }
    }
    if (!best && !result.conflict) {
        m_arena.dropLast();
        return result;
    }
    if (best)
        link(n, best);
    m_paths.add(n);
    if (direct) {
        m_candidates[extended] = n;
        return result;
    }
    m_candidates.push_back(n);
    if (m_candidates.size() > size_t(kMaxCandidates))
        dropVictim();
    return result;
}

/* The victim of the scan before the last candidate came: from the last to the first, one of a
** level and score no higher than the victim's so far and farther from the diagonal. Without one
** (every candidate on the diagonal) the oldest of the lowest level goes. */
void Chainer::dropVictim()
{
    auto at = m_candidates.end();
    int32_t victimLevel = INT32_MAX, victimScore = INT32_MAX, victimDistance = 0;
    for (size_t k = m_candidates.size() - 1; k-- > 0;) {
        const Node *c = m_candidates[k];
        const int32_t distance = std::abs(c->i - c->j);
        if (c->level <= victimLevel && c->score <= victimScore && distance > victimDistance) {
            at = m_candidates.begin() + long(k);
            victimLevel = c->level;
            victimScore = c->score;
            victimDistance = distance;
        }
    }
    if (at == m_candidates.end())
        at = std::min_element(m_candidates.begin(), m_candidates.end(),
                              [](const Node *a, const Node *b) { return a->level < b->level; });
    m_candidates.erase(at);
}

/* The candidate ending at (i - 1, i - 1) when its level is above every other one's, or none. */
Node *Chainer::leadOnDiagonal(int32_t i) const
{
    Node *lead = nullptr;
    int32_t others = 0;
    for (Node *c : m_candidates) {
        if (c->i == i - 1 && c->j == i - 1)
            lead = c;
        else
            others = std::max(others, c->level);
    }
    return lead && lead->level > others ? lead : nullptr;
}

/* The lead extended along the diagonal to the block's end. */
Node *Chainer::followDiagonal(Node *lead, int32_t nR)
{
    for (int32_t i = lead->i + 1; i < nR; ++i) {
        Node *n = m_arena.make(i, i);
        link(n, lead);
        lead = n;
    }
    return lead;
}

/* Where both blocks agree to the reference block's end: the common tail's start, or nR. */
int32_t commonTail(const uint8_t *r, int32_t nR, const uint8_t *c, int32_t nC)
{
    if (nR > nC)
        return nR;
    int32_t start = nR;
    while (start > 0 && r[start - 1] == c[start - 1])
        --start;
    return start;
}

/* Whether, from i on in a common tail, every look-back reaches the diagonal's own offset: the
** value's position list holds no more than kLookBack fewer entries before i than the reference
** has seen. Both counts rise together in the tail. */
bool lookBackReachesDiagonal(const uint8_t *c, int32_t i, const std::array<int32_t, 256> &seen)
{
    std::array<int32_t, 256> before = {};
    for (int32_t j = 0; j < i; ++j)
        ++before[c[j]];
    for (size_t v = 0; v < before.size(); ++v)
        if (before[v] < seen[v] - kLookBack)
            return false;
    return true;
}

Node *Chainer::chain(const uint8_t *r, int32_t nR, const uint8_t *c, int32_t nC)
{
    m_arena.clear();
    m_paths.clear();
    m_candidates.clear();
    for (auto &list : m_positions)
        list.clear();
    for (int32_t j = 0; j < nC; ++j)
        m_positions[c[j]].push_back(j);
    std::array<int32_t, 256> seen = {};
    /* In a common tail a lead on the diagonal settles the block: it conflicts with every
    ** look-back offset, so the scan reaches the diagonal, where it is the strictly best link; no
    ** other chain can catch up, and on the diagonal it is never the victim. */
    const int32_t tail = std::max(1, commonTail(r, nR, c, nC));
    bool tailReachable = tail < nR;
    bool tailChecked = false;
    for (int32_t i = 0; i < nR; ++i) {
        if (tailReachable && i >= tail) {
            if (Node *lead = leadOnDiagonal(i)) {
                if (!tailChecked)
                    tailReachable = lookBackReachesDiagonal(c, i, seen);
                tailChecked = true;
                if (tailReachable)
                    return followDiagonal(lead, nR);
            }
        }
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
                m_paths.add(n);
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
