// ChecksumSha512: the SHA-512 digest entry "SHA512".
#pragma once
#include "file/ChecksumEvpEntry.h"

class ChecksumSha512 : public ChecksumEvpEntry {
public:
    ChecksumSha512() : ChecksumEvpEntry(QStringLiteral("SHA512"), "SHA2-512", "SHA512") {}
};
