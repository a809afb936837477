/*
 * Folds the input into a 64-bit word, eight bytes at a time, and then into one byte; xor ignores
 * order, so the host's byte order does not matter.
 */
#include "file/ChecksumXOR.h"

void ChecksumXOR::updateWithBytes(const uint8_t *bytes, uint64_t length)
{
    uint64_t wide = 0;
    uint64_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        __builtin_memcpy(&word, bytes + i, 8);
        wide ^= word;
    }
    for (; i < length; ++i)
        wide ^= bytes[i];
    // Shifts of 32, 16 and 8 gather all eight bytes into the lowest.
    for (int shift = 32; shift >= 8; shift /= 2)
        wide ^= wide >> shift;
    m_value ^= uint8_t(wide);
}
