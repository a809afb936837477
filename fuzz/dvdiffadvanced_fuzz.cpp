// Advanced over two inputs cut from one: the runs cover both files, equal runs are equal where
// they stand, and the statistics agree with the runs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dvdiff.h"

namespace {

// Cuts the input into two byte arrays, diffs them and walks the entries in index order. Offsets
// atR and atC are sums of the entry lengths so far, so each run is checked where the earlier ones
// end. A failed check aborts, which the fuzzer records as a crash.
BYTEARRAY *arrayOf(const uint8_t *data, size_t size)
{
    BYTEARRAY *array = nullptr;
    ByteArrayCreate(&array);
    if (size > 0)
        ByteArrayInsertBytes(array, 0, data, size);
    return array;
}

void check(bool holds)
{
    if (!holds)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The remainder lies between 0 and size - 2, so either side may be empty. With size 10 and
    // leading bytes 01 02, 258 % 9 gives 6: six bytes for ref, two for cand.
    const size_t split = (size_t(data[0]) << 8 | data[1]) % (size - 1);
    const uint8_t *ref = data + 2, *cand = data + 2 + split;
    const size_t lenR = split, lenC = size - 2 - split;
    BYTEARRAY *r = arrayOf(ref, lenR), *c = arrayOf(cand, lenC);
    DIFF *diff = nullptr;
    DiffCreate(&diff, nullptr);
    check(DiffRun(diff, DIFF_ALGORITHM_ADVANCED, r, c) == 0);
    int64_t count = 0;
    DiffQueryEntryCount(diff, &count);
    uint64_t atR = 0, atC = 0, matched = 0, unmatched = 0;
    for (int64_t i = 0; i < count; ++i) {
        DIFF_ENTRY *entry = nullptr;
        int32_t type = 0;
        uint64_t bitsR = 0, bitsC = 0;
        DiffQueryEntryByIndex(diff, i, &entry);
        DiffEntryQueryType(entry, &type);
        DiffEntryQueryLength(entry, 0, &bitsR);
        DiffEntryQueryLength(entry, 1, &bitsC);
        const uint64_t nR = bitsR / 8, nC = bitsC / 8;
        if (type == DIFF_ENTRY_EQUAL) {
            // Must precede memcmp, which would otherwise read past the input.
            check(atR + nR <= lenR && atC + nR <= lenC);
            check(memcmp(ref + atR, cand + atC, nR) == 0);
            // Both sides count: an equal run of 3 bytes adds 6.
            matched += 2 * nR;
        } else {
            unmatched += nR + nC;
        }
        atR += nR;
        atC += nC;
    }
    check(atR == lenR && atC == lenC);
    uint64_t statMatched = 0, statUnmatched = 0;
    DiffQueryStatistics(diff, nullptr, nullptr, nullptr, &statMatched, &statUnmatched, nullptr);
    check(statMatched == matched && statUnmatched == unmatched);
    DiffDestroy(diff);
    ByteArrayDestroy(r);
    ByteArrayDestroy(c);
    return 0;
}
