// ChecksumSha256: the SHA-256 digest entry "SHA256".
#pragma once
#include "file/ChecksumEvpEntry.h"

class ChecksumSha256 : public ChecksumEvpEntry {
public:
    ChecksumSha256() : ChecksumEvpEntry(QStringLiteral("SHA256"), "SHA2-256", "SHA256") {}
};
