/*
** dvdiffcipr: the longest common subsequence with one bit per table cell.
**
** Row x is a vector V of lenC bits: bit y is clear when T[x][y + 1] = T[x][y] + 1, so T[x][y]
** is the number of clear bits below y. Each reference byte gives the next row from the match
** mask M of its value: V' = (V + (V & M)) | (V & ~M), the addition carrying across words. The
** walk back counts clear bits from a cached count per row, so it costs what the rows cost.
*/
#include "dvdiffcipr.h"

#include <array>
#include <bit>
#include <new>
#include <vector>

#include "dvdiffint.h"
#include "trace.h"

static const char kSource[] = "c/dvdiffcipr";

namespace {

const uint64_t kMaxRowBytes = 256ull << 20;

class BitRows {
public:
    BitRows(const std::vector<uint64_t> &bits, uint64_t words) : m_bits(bits), m_words(words) {}
    uint64_t value(uint64_t x, uint64_t y)
    {
        Count &cache = m_counts[x & 1];
        if (cache.row != x || cache.y < y || cache.y - y > 64)
            cache = {x, y, clearBelow(x, y)};
        else
            cache = {x, y, cache.clear - clearBetween(x, y, cache.y)};
        return cache.clear;
    }
    void moveUp() {}

private:
    struct Count {
        uint64_t row = UINT64_MAX, y = 0, clear = 0;
    };
    const uint64_t *row(uint64_t x) const { return &m_bits[x * m_words]; }
    uint64_t clearBelow(uint64_t x, uint64_t y) const
    {
        uint64_t set = 0;
        const uint64_t *v = row(x);
        for (uint64_t w = 0; w < y / 64; ++w)
            set += uint64_t(std::popcount(v[w]));
        if (y % 64)
            set += uint64_t(std::popcount(v[y / 64] & ((1ull << (y % 64)) - 1)));
        return y - set;
    }
    uint64_t clearBetween(uint64_t x, uint64_t from, uint64_t to) const
    {
        uint64_t clear = 0;
        const uint64_t *v = row(x);
        for (uint64_t b = from; b < to; ++b)
            clear += ((v[b / 64] >> (b % 64)) & 1) == 0;
        return clear;
    }
    const std::vector<uint64_t> &m_bits;
    uint64_t m_words;
    std::array<Count, 2> m_counts;
};

/* Row x + 1 from row x and the match mask. */
void nextRow(const uint64_t *v, const uint64_t *match, uint64_t *next, uint64_t words)
{
    uint64_t carry = 0;
    for (uint64_t w = 0; w < words; ++w) {
        const uint64_t u = v[w] & match[w];
        const uint64_t sum = v[w] + u + carry;
        carry = (sum < v[w] || (carry && sum == v[w])) ? 1 : 0;
        next[w] = sum | (v[w] & ~match[w]);
    }
}

} // namespace

RC DiffCompareBitVector(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate, FNDIFFPROGRESS,
                        void *)
{
    auto compare = [diff](const uint8_t *r, uint64_t lenR, const uint8_t *c, uint64_t lenC) {
        const uint64_t words = (lenC + 63) / 64;
        if (words > kMaxRowBytes / 8 / (lenR + 1) || words * 256 > kMaxRowBytes / 8)
            return TRACE_RC(RC_OUT_OF_MEMORY);
        std::vector<uint64_t> masks(256 * words, 0), bits((lenR + 1) * words, ~0ull);
        for (uint64_t y = 0; y < lenC; ++y)
            masks[c[y] * words + y / 64] |= 1ull << (y % 64);
        for (uint64_t x = 0; x < lenR; ++x)
            nextRow(&bits[x * words], &masks[r[x] * words], &bits[(x + 1) * words], words);
        BitRows table(bits, words);
        return DiffWalkBackLcs(diff, lenR, lenC, table);
    };
    if (RC rc = DiffCompareWhole(diff, reference, candidate, compare))
        return TRACE_RC(rc);
    return 0;
}
