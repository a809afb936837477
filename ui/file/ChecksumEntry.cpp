/*
 * Builds the list of checksum entries, one object for each algorithm, and resets them all before
 * handing them out.
 */
#include "file/ChecksumEntry.h"

#include "file/ChecksumAdler32.h"
#include "file/ChecksumCrc32.h"
#include "file/ChecksumMd4.h"
#include "file/ChecksumMd5.h"
#include "file/ChecksumRipeMD.h"
#include "file/ChecksumSha.h"
#include "file/ChecksumSha1.h"
#include "file/ChecksumSha224.h"
#include "file/ChecksumSha256.h"
#include "file/ChecksumSha384.h"
#include "file/ChecksumSha512.h"
#include "file/ChecksumSum.h"
#include "file/ChecksumTiger.h"
#include "file/ChecksumWhirlpool.h"
#include "file/ChecksumXOR.h"

// Every call makes new objects and the returned vector owns them, so two callers never feed the
// same entry and the entries go when the vector does.
std::vector<std::unique_ptr<ChecksumEntry>> ChecksumEntry::panelEntries()
{
    std::vector<std::unique_ptr<ChecksumEntry>> entries;
    // The order of these calls is the order of the result. A new algorithm needs its include above
    // and a line here.
    entries.push_back(std::make_unique<ChecksumAdler32>());
    entries.push_back(std::make_unique<ChecksumCrc32>());
    entries.push_back(std::make_unique<ChecksumMd4>());
    entries.push_back(std::make_unique<ChecksumMd5>());
    entries.push_back(std::make_unique<ChecksumRipeMD>());
    entries.push_back(std::make_unique<ChecksumSha>());
    entries.push_back(std::make_unique<ChecksumSha1>());
    entries.push_back(std::make_unique<ChecksumSha224>());
    entries.push_back(std::make_unique<ChecksumSha256>());
    entries.push_back(std::make_unique<ChecksumSha384>());
    entries.push_back(std::make_unique<ChecksumSha512>());
    entries.push_back(std::make_unique<ChecksumSum>(2));
    entries.push_back(std::make_unique<ChecksumTiger>());
    entries.push_back(std::make_unique<ChecksumWhirlpool>());
    entries.push_back(std::make_unique<ChecksumXOR>());
    // Runs after the last entry is added, so an entry put in above this loop is reset too.
    for (auto &entry : entries)
        entry->reset();
    return entries;
}
