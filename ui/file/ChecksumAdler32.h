// ChecksumAdler32: the Adler-32 entry "Adler32", by zlib.
#pragma once
#include <zlib.h>

#include "file/ChecksumZlibEntry.h"

class ChecksumAdler32 : public ChecksumZlibEntry {
public:
    ChecksumAdler32() : ChecksumZlibEntry(QStringLiteral("Adler32"), adler32_z) {}
};
