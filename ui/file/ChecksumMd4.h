// ChecksumMd4: the MD4 digest entry "MD4".
#pragma once
#include "file/ChecksumEvpEntry.h"

class ChecksumMd4 : public ChecksumEvpEntry {
public:
    ChecksumMd4() : ChecksumEvpEntry(QStringLiteral("MD4"), "MD4", "MD4") {}
};
