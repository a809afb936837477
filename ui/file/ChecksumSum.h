// ChecksumSum: the sum of the unsigned byte values modulo 2^(8 x length), for a length of 1, 2,
// 4 or 8 bytes; "Sum[16 Bit]" for 2.
#pragma once
#include "file/ChecksumEntry.h"

class ChecksumSum : public ChecksumEntry {
public:
    explicit ChecksumSum(int length) : m_length(length) {}
    QString name() const override;
    QString value() const override;
    void reset() override { m_sum = 0; }
    void updateWithBytes(const uint8_t *bytes, uint64_t length) override;

private:
    const int m_length;
    uint64_t m_sum = 0;
};
