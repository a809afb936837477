// Helpers for the diff suites: arrays over bytes or files, a compare run, the runs it gave in
// bytes, and the invariants every result keeps.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytearray.h"
#include "dvdiff.h"
#include "gio.h"

using Bytes = std::vector<uint8_t>;

// One run in bytes: 'E' equal (length in ref), 'C' changed.
struct Stretch {
    char type;
    uint64_t ref;
    uint64_t cand;
    // An equal run also compares cand, so a run reported as equal with two different lengths never
    // matches an expected E(n).
    bool operator==(const Stretch &o) const
    {
        return type == o.type && ref == o.ref && cand == o.cand;
    }
};
inline std::ostream &operator<<(std::ostream &out, const Stretch &r)
{
    return out << r.type << "(" << r.ref << "," << r.cand << ")";
}
// Sets both sides to the same length: E(5) is {'E', 5, 5}, while C(2, 0) stands for two bytes of
// ref with no counterpart in cand.
inline Stretch E(uint64_t n) { return {'E', n, n}; }
inline Stretch C(uint64_t r, uint64_t c) { return {'C', r, c}; }

// A table row: two inputs as text and the runs expected.
struct RunsCase {
    const char *name;
    const char *ref;
    const char *cand;
    std::vector<Stretch> runs;
};

// An array over a copy of bytes, or over a file read on demand.
class TestArray {
public:
    explicit TestArray(const Bytes &bytes)
    {
        EXPECT_EQ(ByteArrayCreate(&m_array), 0);
        // Empty input leaves a created array with nothing appended, so no storage is made over
        // zero bytes.
        if (bytes.empty())
            return;
        BYTESTORAGE *storage = nullptr;
        EXPECT_EQ(ByteStorageCreateFromMemory(&storage, const_cast<uint8_t *>(bytes.data()),
                                              bytes.size(), false),
                  0);
        EXPECT_EQ(ByteArrayAppend(m_array, storage), 0);
        // The local handle on the storage is given up once it is appended, which leaves the
        // destructor only the array to destroy.
        ByteStorageDestroy(storage);
    }
    explicit TestArray(const std::string &path)
    {
        EXPECT_EQ(ByteArrayCreate(&m_array), 0);
        GIO *stream = nullptr;
        EXPECT_EQ(GioCreateFile(&stream), 0);
        EXPECT_EQ(GioOpenFile(stream, GIO_OPEN_READ, path.c_str()), 0);
        BYTESTORAGE *storage = nullptr;
        EXPECT_EQ(ByteStorageCreateFromFile(&storage, stream), 0);
        GioDestroy(stream);
        EXPECT_EQ(ByteArrayAppend(m_array, storage), 0);
        ByteStorageDestroy(storage);
    }
    ~TestArray() { ByteArrayDestroy(m_array); }
    // A copy would hold the same handle, and both destructors would destroy it.
    TestArray(const TestArray &) = delete;
    TestArray &operator=(const TestArray &) = delete;
    BYTEARRAY *get() const { return m_array; }

private:
    BYTEARRAY *m_array = nullptr;
};

class TestDiff {
public:
    TestDiff() { EXPECT_EQ(DiffCreate(&m_diff, nullptr), 0); }
    ~TestDiff() { DiffDestroy(m_diff); }
    TestDiff(const TestDiff &) = delete;
    TestDiff &operator=(const TestDiff &) = delete;
    DIFF *get() const { return m_diff; }

private:
    DIFF *m_diff = nullptr;
};

inline std::vector<Stretch> runsOf(DIFF *diff)
{
    std::vector<Stretch> runs;
    int64_t count = 0;
    EXPECT_EQ(DiffQueryEntryCount(diff, &count), 0);
    for (int64_t i = 0; i < count; ++i) {
        DIFF_ENTRY *entry = nullptr;
        EXPECT_EQ(DiffQueryEntryByIndex(diff, i, &entry), 0);
        int32_t type = 0;
        uint64_t r = 0, c = 0;
        DiffEntryQueryType(entry, &type);
        DiffEntryQueryLength(entry, 0, &r);
        DiffEntryQueryLength(entry, 1, &c);
        // The library gives lengths in bits, the suites expect bytes: 24 and 40 become 3 and 5.
        // Any type other than equal is recorded as 'C'.
        runs.push_back({type == DIFF_ENTRY_EQUAL ? 'E' : 'C', r / 8, c / 8});
    }
    return runs;
}

// Runs algorithm id over two arrays in a fresh diff; rc receives DiffRun's code.
inline std::vector<Stretch> compareArrays(int32_t id, BYTEARRAY *ref, BYTEARRAY *cand, RC *rc = nullptr)
{
    TestDiff diff;
    RC got = DiffRun(diff.get(), id, ref, cand);
    // A caller that passes rc must check the code itself, as a cancelled or refused run then fails
    // no expectation here. The runs are read back in either case.
    if (rc)
        *rc = got;
    else
        EXPECT_EQ(got, 0);
    return runsOf(diff.get());
}

inline std::vector<Stretch> compare(int32_t id, const Bytes &ref, const Bytes &cand, RC *rc = nullptr)
{
    TestArray r(ref), c(cand);
    return compareArrays(id, r.get(), c.get(), rc);
}

inline Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Lengths sum to both files, equal runs are equal where they stand; empty when all hold.
inline std::string brokenInvariant(const std::vector<Stretch> &runs, const Bytes &ref, const Bytes &cand)
{
    // Running offsets of the current run in each input. After E(2) and C(1,3) the next run starts
    // at 3 in ref and at 5 in cand.
    uint64_t r = 0, c = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        const Stretch &run = runs[k];
        if (run.type == 'E') {
            // Must come before the comparison, which would otherwise read past the end of a
            // vector.
            if (r + run.ref > ref.size() || c + run.ref > cand.size())
                return "equal run " + std::to_string(k) + " past the end";
            if (!std::equal(ref.begin() + long(r), ref.begin() + long(r + run.ref),
                            cand.begin() + long(c)))
                return "equal run " + std::to_string(k) + " differs";
        }
        r += run.ref;
        c += run.cand;
    }
    // Changed runs are not checked against the ends in the loop; one that is too long shows up
    // here at the latest.
    if (r != ref.size() || c != cand.size())
        return "lengths sum to " + std::to_string(r) + "/" + std::to_string(c);
    return "";
}

inline uint64_t seedFromEnvironment(uint64_t fallback)
{
    const char *text = std::getenv("TEST_SEED");
    // The text is read as decimal; text without leading digits gives seed 0, not the fallback.
    return text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Draws from 0 to values - 1, so values = 2 gives only zeros and ones and many chance matches.
// values must not be 0, as it is the divisor.
inline Bytes randomBytes(std::mt19937_64 &rng, size_t n, int values = 256)
{
    Bytes bytes(n);
    for (auto &b : bytes)
        b = uint8_t(rng() % uint64_t(values));
    return bytes;
}

// A copy with a few random replacements, insertions and deletions.
inline Bytes edited(std::mt19937_64 &rng, Bytes bytes, int edits)
{
    for (int e = 0; e < edits; ++e) {
        // The test for empty avoids a modulo by zero, since earlier deletions may have removed
        // everything. Otherwise at is an existing index, so an insertion lands before a byte, not
        // after the last.
        const size_t at = bytes.empty() ? 0 : rng() % bytes.size();
        const size_t n = 1 + rng() % 16;
        switch (rng() % 3) {
        case 0:
            for (size_t k = at; k < std::min(bytes.size(), at + n); ++k)
                bytes[k] = uint8_t(rng());
            break;
        case 1: {
            Bytes extra = randomBytes(rng, n);
            bytes.insert(bytes.begin() + long(at), extra.begin(), extra.end());
            break;
        }
        default:
            // Clipped to the end: with 10 bytes, at = 8 and n = 5, two bytes go. On empty data the
            // range is empty and nothing happens.
            bytes.erase(bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + n)));
        }
    }
    return bytes;
}

// The 0-based positions where cmp -l sees the files differ (over their common length).
inline std::vector<uint64_t> cmpPositions(const std::string &a, const std::string &b)
{
    std::vector<uint64_t> positions;
    const std::string command = "cmp -l '" + a + "' '" + b + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe)
        return positions;
    unsigned long long position = 0;
    unsigned first = 0, second = 0;
    // cmp -l prints a decimal position counted from 1 and both bytes in octal, hence %o and the
    // subtraction: "5 101 102" gives position 4.
    while (fscanf(pipe, "%llu %o %o", &position, &first, &second) == 3)
        positions.push_back(position - 1);
    pclose(pipe);
    return positions;
}

// The positions inside changed runs of equal-length sides, over the common length.
inline std::vector<uint64_t> changedPositions(const std::vector<Stretch> &runs, uint64_t common)
{
    std::vector<uint64_t> positions;
    // Advances by ref lengths only, so positions are offsets in ref. E(3) then C(2,2) gives 3 and
    // 4, or just 3 when common is 4.
    uint64_t at = 0;
    for (const Stretch &run : runs) {
        if (run.type == 'C')
            for (uint64_t p = at; p < at + std::min(run.ref, run.cand) && p < common; ++p)
                positions.push_back(p);
        at += run.ref;
    }
    return positions;
}

inline Bytes readBytes(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    Bytes bytes;
    // A file that cannot be opened reads as empty, without a test failure.
    if (!f)
        return bytes;
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

inline void writeBytes(const std::string &path, const Bytes &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    // ASSERT_NE leaves only this function, which must return void for it; the calling test goes
    // on.
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Stops at the given call of the cancel check.
struct CancelAt {
    int call;
    int calls = 0;
    static bool check(void *context)
    {
        auto *c = static_cast<CancelAt *>(context);
        // Counts first, then compares: with call = 3 the first two checks return false, the third
        // and later ones true. The context must point to a live CancelAt.
        return ++c->calls >= c->call;
    }
};
