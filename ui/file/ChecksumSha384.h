// ChecksumSha384: the SHA-384 digest entry "SHA384".
#pragma once
#include "file/ChecksumEvpEntry.h"

class ChecksumSha384 : public ChecksumEvpEntry {
public:
    ChecksumSha384() : ChecksumEvpEntry(QStringLiteral("SHA384"), "SHA2-384", "SHA384") {}
};
