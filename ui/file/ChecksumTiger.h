// ChecksumTiger: the 192-bit Tiger hash (first version: padding starts with 0x01), over 64-byte
// blocks; the result is the three state words, each in little-endian byte order.
#pragma once
#include "file/ChecksumEntry.h"

class ChecksumTiger : public ChecksumEntry {
public:
    ChecksumTiger() { reset(); }
    QString name() const override { return QStringLiteral("Tiger"); }
    QString value() const override;
    void reset() override;
    void updateWithBytes(const uint8_t *bytes, uint64_t length) override;
    void final() override;

private:
    uint64_t m_state[3];
    uint8_t m_block[64];
    unsigned m_fill = 0;
    uint64_t m_blocks = 0;
    uint8_t m_result[24];
    bool m_finished = false;
};
