/*
** array: bit strings copied with a shift of a few bits, and bits overlaid into bytes.
**
** Bit strings run from the most significant bit of their first byte. These helpers write only
** into buffers their callers own; the overlay allocates a scratch buffer for the call.
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "dynarray.h"
#include "error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the destination's first cUsedEntries bytes (n, preset by the caller) with the length
** source bytes shifted by shift bits (0 to 7). Right: every bit moves shift places towards the
** end; byte n = length, when it fits, takes the bits shifted out of the last source byte.
** Left: every bit moves shift places towards the start; the result is n bytes, bits beyond the
** source being 0. Shift 0 copies the bytes unchanged. Only the first n bytes are written.
** Always 0. */
RC CopyShiftedData(BYTEBUFFER *destination, const uint8_t *source, uint64_t length, int shift,
                   bool right);

/* CopyShiftedData with the source buffer's bytes and used count. */
RC CopyShiftedByteBuffer(BYTEBUFFER *destination, const BYTEBUFFER *source, int shift, bool right);

/* Replaces bits offset to offset + count - 1 of the target's bytes (bit 0 the most significant
** of its first byte, offset 0 to 7) with the last count bits of source, leaving the other bits
** of the target as they were. A source shorter than ceil(count / 8) bytes counts as padded with
** zeros in front. 1 "Out of Memory" (traced) for an empty target or when the scratch buffer
** cannot be allocated. */
RC OverlayShiftedByteBuffer(BYTEBUFFER *target, const BYTEBUFFER *source, int offset, int count);

#ifdef __cplusplus
}
#endif
