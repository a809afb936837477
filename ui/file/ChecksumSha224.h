// ChecksumSha224: the SHA-224 digest entry "SHA224".
#pragma once
#include "file/ChecksumEvpEntry.h"

class ChecksumSha224 : public ChecksumEvpEntry {
public:
    ChecksumSha224() : ChecksumEvpEntry(QStringLiteral("SHA224"), "SHA2-224", "SHA224") {}
};
