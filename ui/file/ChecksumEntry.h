// ChecksumEntry: one checksum or digest of the checksum panel, fed the selected bytes in
// pieces between reset and final. The base computes nothing.
#pragma once
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class ChecksumEntry {
public:
    virtual ~ChecksumEntry() = default;

    // The fifteen entries of the checksum panel, in display order, each reset.
    static std::vector<std::unique_ptr<ChecksumEntry>> panelEntries();

    virtual QString name() const { return QStringLiteral("NOP"); }
    // The value after final; digests as upper-case hexadecimal bytes.
    virtual QString value() const { return QStringLiteral("0x1234"); }
    void setValue(const QString &) {}

    virtual void reset() {}
    virtual void updateWithBytes(const uint8_t *bytes, uint64_t length)
    {
        (void)bytes;
        (void)length;
    }
    virtual void final() {}
};
