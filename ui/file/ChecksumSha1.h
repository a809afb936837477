// ChecksumSha1: the SHA-1 digest entry "SHA1".
#pragma once
#include "file/ChecksumEvpEntry.h"

class ChecksumSha1 : public ChecksumEvpEntry {
public:
    ChecksumSha1() : ChecksumEvpEntry(QStringLiteral("SHA1"), "SHA1", "SHA1") {}
};
