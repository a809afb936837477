/*
** array: shifted copies of bit strings and bit overlays.
*/
#include "array.h"

#include <algorithm>
#include <new>
#include <vector>

#include "trace.h"

// Moves bit strings by less than a byte, building each output byte from two neighbouring source
// bytes. CopyShiftedData does the work and the byte buffer variant passes its fields on. The
// overlay uses it to line the source up in a scratch buffer, then merges that into the target
// under masks.
static const char kSource[] = "c/array";

namespace
{

/* Source byte i, or 0 outside the source. */
uint8_t sourceByte(const uint8_t *source, uint64_t length, uint64_t i)
{
    return i < length ? source[i] : 0;
}

} // namespace

RC CopyShiftedData(BYTEBUFFER *destination, const uint8_t *source, uint64_t length, int shift,
                   bool right)
{
    uint8_t *out = destination->pEntries;
    const uint64_t n = destination->cUsedEntries;
    if (shift == 0) {
        std::copy_n(source, std::min(n, length), out);
        return 0;
    }
    if (right) {
        // Two bytes shifted right by 3 reach into a third, hence length + 1. Destination bytes
        // past that keep their values.
        const uint64_t written = std::min(n, length + 1);
        for (uint64_t i = 0; i < written; ++i) {
            uint8_t before = i > 0 ? uint8_t(source[i - 1] << (8 - shift)) : 0;
            out[i] = uint8_t(before | (sourceByte(source, length, i) >> shift));
        }
        return 0;
    }
    for (uint64_t i = 0; i < n; ++i)
        out[i] = uint8_t((sourceByte(source, length, i) << shift) |
                         (sourceByte(source, length, i + 1) >> (8 - shift)));
    return 0;
}

RC CopyShiftedByteBuffer(BYTEBUFFER *destination, const BYTEBUFFER *source, int shift, bool right)
{
    return CopyShiftedData(destination, source->pEntries, source->cUsedEntries, shift, right);
}

RC OverlayShiftedByteBuffer(BYTEBUFFER *target, const BYTEBUFFER *source, int offset, int count)
{
    // The masks below go on the first and last byte, so the target must span exactly ceil((offset
    // + count) / 8) bytes.
    const uint64_t n = target->cUsedEntries;
    if (n == 0)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    try {
        /* the source's last ceil(count / 8) bytes, zero-padded in front when it is shorter */
        const uint64_t bytes = (uint64_t(count) + 7) / 8;
        std::vector<uint8_t> bits(bytes, 0);
        const uint64_t have = std::min(bytes, source->cUsedEntries);
        std::copy_n(source->pEntries + source->cUsedEntries - have, have,
                    bits.end() - int64_t(have));
        std::vector<uint8_t> scratch(n, 0);
        BYTEBUFFER shifted = {n, n, 1, DYNAMIC_ARRAY_INCREMENT, scratch.data()};
        // Bits used in the last target byte, 0 meaning all eight. Offset 6 with count 4 gives end
        // 2, and one source byte spreads right by 2 over two target bytes. Offset 2 with count 4
        // gives end 6 and one byte on both sides, which moves left by 2.
        const int end = (offset + count) % 8;
        if (bytes < n)
            CopyShiftedData(&shifted, bits.data(), bytes, end, true);
        else
            CopyShiftedData(&shifted, bits.data(), bytes, (8 - end) % 8, false);
        // Ones mark target bits to keep: offset 2 gives a head of 0xC0, end 6 a tail of 0x03.
        const uint8_t head = uint8_t(0xFF00 >> (offset % 8));
        const uint8_t tail = uint8_t(end == 0 ? 0 : 0xFF >> end);
        uint8_t *t = target->pEntries;
        // A single byte needs both masks at once; merging in two steps would overwrite the tail
        // bits before they are kept.
        if (n == 1) {
            const uint8_t keep = head | tail;
            t[0] = uint8_t((t[0] & keep) | (scratch[0] & ~keep));
            return 0;
        }
        t[0] = uint8_t((t[0] & head) | (scratch[0] & ~head));
        std::copy(scratch.begin() + 1, scratch.end() - 1, t + 1);
        t[n - 1] = uint8_t((t[n - 1] & tail) | (scratch[n - 1] & ~tail));
        return 0;
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
}
