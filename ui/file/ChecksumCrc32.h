// ChecksumCrc32: the CRC-32 entry "CRC32", by zlib.
#pragma once
#include <zlib.h>

#include "file/ChecksumZlibEntry.h"

class ChecksumCrc32 : public ChecksumZlibEntry {
public:
    ChecksumCrc32() : ChecksumZlibEntry(QStringLiteral("CRC32"), crc32_z) {}
};
