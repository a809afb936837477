/*
 * Adds the bytes into a 64-bit sum and cuts it to the entry's width only in value. Wrapping at 64
 * bits leaves the lower bits right, so a sum of 0x1FF prints as FF, 01FF or 000001FF.
 */
#include "file/ChecksumSum.h"

QString ChecksumSum::name() const
{
    return QString::asprintf("Sum[%ld Bit]", long(m_length) * 8);
}

QString ChecksumSum::value() const
{
    switch (m_length) {
    case 1: return QString::asprintf("%02X", unsigned(uint8_t(m_sum)));
    case 2: return QString::asprintf("%04X", unsigned(uint16_t(m_sum)));
    case 4: return QString::asprintf("%08X", unsigned(uint32_t(m_sum)));
    case 8: return QString::asprintf("%016llX", (unsigned long long)m_sum);
    default: return QStringLiteral("invalid lenth");
    }
}

void ChecksumSum::updateWithBytes(const uint8_t *bytes, uint64_t length)
{
    uint64_t sum = m_sum;
    for (uint64_t i = 0; i < length; ++i)
        sum += bytes[i];
    m_sum = sum;
}
