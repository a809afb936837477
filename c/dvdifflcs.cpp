/*
** dvdifflcs: the longest common subsequence by full table, walked back from the end.
**
** The table size is checked for overflow and capped: an unchecked product wraps into a small
** buffer, and a huge zeroed allocation may pass only for the process to be killed later.
*/
#include "dvdifflcs.h"

#include <algorithm>
#include <new>
#include <vector>

#include "dvdiffint.h"
#include "trace.h"

static const char kSource[] = "c/dvdifflcs";

namespace {

const uint64_t kMaxTableBytes = 256ull << 20;

struct FullTable {
    const std::vector<int32_t> &cells;
    uint64_t columns;
    uint64_t value(uint64_t x, uint64_t y) const { return uint64_t(cells[x * columns + y]); }
    void moveUp() {}
};

} // namespace

RC DiffCompareLcs(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate, FNDIFFPROGRESS,
                  void *)
{
    auto compare = [diff](const uint8_t *r, uint64_t lenR, const uint8_t *c, uint64_t lenC) {
        const uint64_t rows = lenR + 1, columns = lenC + 1;
        if (columns > kMaxTableBytes / 4 / rows)
            return TRACE_RC(RC_OUT_OF_MEMORY);
        std::vector<int32_t> cells(rows * columns, 0);
        for (uint64_t x = 0; x < lenR; ++x) {
            const int32_t *above = &cells[x * columns];
            int32_t *row = &cells[(x + 1) * columns];
            for (uint64_t y = 0; y < lenC; ++y)
                row[y + 1] = r[x] == c[y] ? above[y] + 1 : std::max(row[y], above[y + 1]);
        }
        FullTable table{cells, columns};
        return DiffWalkBackLcs(diff, lenR, lenC, table);
    };
    if (RC rc = DiffCompareWhole(diff, reference, candidate, compare))
        return TRACE_RC(rc);
    return 0;
}
