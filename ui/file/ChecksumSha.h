// ChecksumSha: the SHA-1 (as SHA1, under the older name) digest entry "SHA".
#pragma once
#include "file/ChecksumEvpEntry.h"

class ChecksumSha : public ChecksumEvpEntry {
public:
    ChecksumSha() : ChecksumEvpEntry(QStringLiteral("SHA"), "SHA1", "SHA") {}
};
