// ChecksumWhirlpool: the Whirlpool (silent on failure) digest entry "Whirlpool".
#pragma once
#include "file/ChecksumEvpEntry.h"

class ChecksumWhirlpool : public ChecksumEvpEntry {
public:
    ChecksumWhirlpool() : ChecksumEvpEntry(QStringLiteral("Whirlpool"), "WHIRLPOOL", nullptr) {}
};
