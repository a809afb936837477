/*
** dvdiffbs: matches of candidate stretches in the sorted suffixes of the reference.
**
** The suffix array is built by prefix doubling (three arrays of lenR + 1 eight-byte cells).
** At each candidate position the suffix interval is narrowed byte by byte; a match counts
** only where it starts at or after the reference position already reached (looked for among
** the first kScan suffixes of each interval, so a very repetitive reference may miss one).
** Matches of at least kMinMatch bytes become equal runs; what lies between them changed runs.
*/
#include "dvdiffbs.h"

#include <algorithm>
#include <new>
#include <vector>

#include "dvdiffint.h"
#include "trace.h"

static const char kSource[] = "c/dvdiffbs";

namespace {

const uint64_t kMinMatch = 8, kScan = 64;

std::vector<int64_t> suffixArray(const uint8_t *r, int64_t n)
{
    std::vector<int64_t> sa(size_t(n + 1)), rank(size_t(n + 1)), next(size_t(n + 1));
    for (int64_t i = 0; i < n; ++i) {
        sa[size_t(i)] = i;
        rank[size_t(i)] = r[i];
    }
    for (int64_t k = 1;; k <<= 1) {
        auto key = [&](int64_t a) {
            return std::pair<int64_t, int64_t>(rank[size_t(a)], a + k < n ? rank[size_t(a + k)] : -1);
        };
        std::sort(sa.begin(), sa.begin() + n, [&](int64_t a, int64_t b) { return key(a) < key(b); });
        next[size_t(sa[0])] = 0;
        for (int64_t i = 1; i < n; ++i)
            next[size_t(sa[size_t(i)])] =
                next[size_t(sa[size_t(i - 1)])] + (key(sa[size_t(i - 1)]) < key(sa[size_t(i)]));
        rank.swap(next);
        if (rank[size_t(sa[size_t(n - 1)])] == n - 1 || k >= n)
            break;
    }
    sa.resize(size_t(n));
    return sa;
}

struct Match {
    uint64_t length = 0;
    uint64_t position = 0;
};

class Matcher {
public:
    Matcher(const uint8_t *r, uint64_t lenR) : m_r(r), m_lenR(lenR), m_sa(suffixArray(r, int64_t(lenR))) {}

    /* The longest match of c[0..count) starting at or after from. */
    Match longest(const uint8_t *c, uint64_t count, uint64_t from) const
    {
        Match best;
        size_t lo = 0, hi = m_sa.size();
        for (uint64_t d = 0; d < count && lo < hi; ++d) {
            if (hi - lo == 1) {
                const uint64_t q = uint64_t(m_sa[lo]);
                if (q < from)
                    break;
                uint64_t length = d;
                while (length < count && q + length < m_lenR && m_r[q + length] == c[length])
                    ++length;
                if (length > best.length)
                    best = {length, q};
                break;
            }
            narrow(lo, hi, d, c[d]);
            for (size_t at = lo; at < hi && at < lo + kScan; ++at)
                if (uint64_t(m_sa[at]) >= from) {
                    best = {d + 1, uint64_t(m_sa[at])};
                    break;
                }
        }
        return best;
    }

private:
    /* The suffixes of [lo, hi) (sharing d bytes) whose byte d is value. */
    void narrow(size_t &lo, size_t &hi, uint64_t d, uint8_t value) const
    {
        auto byteAt = [&](int64_t s) { return uint64_t(s) + d < m_lenR ? int(m_r[uint64_t(s) + d]) : -1; };
        auto first = m_sa.begin() + ptrdiff_t(lo), last = m_sa.begin() + ptrdiff_t(hi);
        auto from = std::partition_point(first, last, [&](int64_t s) { return byteAt(s) < value; });
        auto to = std::partition_point(from, last, [&](int64_t s) { return byteAt(s) == value; });
        lo = size_t(from - m_sa.begin());
        hi = size_t(to - m_sa.begin());
    }
    const uint8_t *m_r;
    uint64_t m_lenR;
    std::vector<int64_t> m_sa;
};

RC appendRuns(DIFF *diff, const Matcher &matcher, const uint8_t *c, uint64_t lenR, uint64_t lenC)
{
    uint64_t pR = 0, gapC = 0, pC = 0;
    while (pC < lenC) {
        const Match m = matcher.longest(c + pC, lenC - pC, pR);
        if (m.length < kMinMatch) {
            ++pC;
            continue;
        }
        if (m.position > pR || pC > gapC)
            if (RC rc = DiffAppendChanged(diff, (m.position - pR) * 8, (pC - gapC) * 8))
                return TRACE_RC(rc);
        if (RC rc = DiffAppendEqual(diff, m.length * 8))
            return TRACE_RC(rc);
        pR = m.position + m.length;
        pC += m.length;
        gapC = pC;
    }
    if (lenR > pR || lenC > gapC)
        if (RC rc = DiffAppendChanged(diff, (lenR - pR) * 8, (lenC - gapC) * 8))
            return TRACE_RC(rc);
    return 0;
}

} // namespace

RC DiffCompareSuffixSort(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate, FNDIFFPROGRESS,
                         void *)
{
    auto compare = [diff](const uint8_t *r, uint64_t lenR, const uint8_t *c, uint64_t lenC) {
        const Matcher matcher(r, lenR);
        return appendRuns(diff, matcher, c, lenR, lenC);
    };
    if (RC rc = DiffCompareWhole(diff, reference, candidate, compare))
        return TRACE_RC(rc);
    return 0;
}
