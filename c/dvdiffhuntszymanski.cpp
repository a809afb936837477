/*
** dvdiffhuntszymanski: the longest common subsequence through threshold lists.
**
** thresholds[k] is the least candidate prefix length y for which the reference prefix has a
** common subsequence of length k with it (thresholds[0] = 0), so T[x][y] counts the
** thresholds k >= 1 at most y. Each reference byte updates the list at its matches in the
** candidate, walked from the last; every change is logged, and the walk back undoes one row's
** changes per step upwards, keeping the lists of the current row and the row above.
*/
#include "dvdiffhuntszymanski.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "dvdiffint.h"
#include "trace.h"

static const char kSource[] = "c/dvdiffhuntszymanski";

namespace {

const uint64_t kAbsent = UINT64_MAX;

struct Change {
    uint64_t k;
    uint64_t previous; /* kAbsent: the change appended thresholds[k] */
};

class Thresholds {
public:
    /* Builds every row's changes; throws std::bad_alloc. */
    Thresholds(const uint8_t *r, uint64_t lenR, const uint8_t *c, uint64_t lenC) : m_row(lenR)
    {
        std::array<std::vector<uint64_t>, 256> matches;
        for (uint64_t y = 0; y < lenC; ++y)
            matches[c[y]].push_back(y + 1);
        std::vector<uint64_t> list = {0};
        m_rowStart.push_back(0);
        m_rowStart.push_back(0); /* row 0 changes nothing */
        for (uint64_t x = 0; x < lenR; ++x) {
            const std::vector<uint64_t> &ys = matches[r[x]];
            for (auto y = ys.rbegin(); y != ys.rend(); ++y)
                update(list, *y);
            m_rowStart.push_back(m_log.size());
        }
        m_current = list;
        m_above = list;
        undo(m_above, lenR);
    }
    uint64_t value(uint64_t x, uint64_t y) const
    {
        const std::vector<uint64_t> &list = x == m_row ? m_current : m_above;
        return uint64_t(std::upper_bound(list.begin() + 1, list.end(), y) - (list.begin() + 1));
    }
    void moveUp()
    {
        undo(m_current, m_row);
        --m_row;
        if (m_row >= 1)
            undo(m_above, m_row);
    }

private:
    void update(std::vector<uint64_t> &list, uint64_t y)
    {
        const uint64_t k = uint64_t(std::lower_bound(list.begin() + 1, list.end(), y) - list.begin());
        if (k == list.size()) {
            m_log.push_back({k, kAbsent});
            list.push_back(y);
        } else if (list[k] > y) {
            m_log.push_back({k, list[k]});
            list[k] = y;
        }
    }
    /* Turns row x's list into row x - 1's. */
    void undo(std::vector<uint64_t> &list, uint64_t x) const
    {
        for (uint64_t at = m_rowStart[x + 1]; at-- > m_rowStart[x];) {
            const Change &change = m_log[at];
            if (change.previous == kAbsent)
                list.pop_back();
            else
                list[change.k] = change.previous;
        }
    }
    std::vector<Change> m_log;
    std::vector<uint64_t> m_rowStart; /* row x's changes: [m_rowStart[x], m_rowStart[x + 1]) */
    std::vector<uint64_t> m_current, m_above;
    uint64_t m_row;
};

} // namespace

RC DiffCompareHuntSzymanski(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate,
                            FNDIFFPROGRESS, void *)
{
    auto compare = [diff](const uint8_t *r, uint64_t lenR, const uint8_t *c, uint64_t lenC) {
        Thresholds table(r, lenR, c, lenC);
        return DiffWalkBackLcs(diff, lenR, lenC, table);
    };
    if (RC rc = DiffCompareWhole(diff, reference, candidate, compare))
        return TRACE_RC(rc);
    return 0;
}
