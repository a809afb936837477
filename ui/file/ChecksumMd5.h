// ChecksumMd5: the MD5 digest entry "MD5".
#pragma once
#include "file/ChecksumEvpEntry.h"

class ChecksumMd5 : public ChecksumEvpEntry {
public:
    ChecksumMd5() : ChecksumEvpEntry(QStringLiteral("MD5"), "MD5", "MD5") {}
};
