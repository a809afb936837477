// ChecksumRipeMD: the RIPEMD-160 digest entry "RIPEMD-160".
#pragma once
#include "file/ChecksumEvpEntry.h"

class ChecksumRipeMD : public ChecksumEvpEntry {
public:
    ChecksumRipeMD() : ChecksumEvpEntry(QStringLiteral("RIPEMD-160"), "RIPEMD160", "RipeMD") {}
};
