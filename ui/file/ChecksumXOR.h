// ChecksumXOR: the exclusive or of all bytes, shown as "%02X".
#pragma once
#include "file/ChecksumEntry.h"

class ChecksumXOR : public ChecksumEntry {
public:
    QString name() const override { return QStringLiteral("XOR"); }
    QString value() const override { return QString::asprintf("%02X", unsigned(m_value)); }
    void reset() override { m_value = 0; }
    void updateWithBytes(const uint8_t *bytes, uint64_t length) override;

private:
    uint8_t m_value = 0;
};
