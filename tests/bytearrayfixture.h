// Helpers for the byte array suites: arrays over memory storages, their bytes through a view,
// their piece layout (seen through ByteArrayAppendArrayRange, which sends one insert notice
// per source piece) and a recorder of change notices.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytearray.h"
#include "tempfolder.h"

struct Notice {
    bool willChange;
    BYTEARRAY_CHANGE change;
    BYTEARRAY_OPERATION operation;
    bool hasRange;
    BYTEARRAYRANGE range;
    // The ranges count only when both notices have one; without a range its fields carry no
    // meaning.
    bool operator==(const Notice &o) const
    {
        return willChange == o.willChange && change == o.change && operation == o.operation &&
               hasRange == o.hasRange &&
               (!hasRange || (range.Pos == o.range.Pos && range.Length == o.range.Length));
    }
};

// Lets gtest print readable notices when a comparison fails, for example "will change 0 op 1 {3,
// 5}" for five bytes at position 3.
inline std::ostream &operator<<(std::ostream &out, const Notice &n)
{
    out << (n.willChange ? "will" : "did") << " change " << n.change << " op " << n.operation;
    if (n.hasRange)
        out << " {" << n.range.Pos << ", " << n.range.Length << "}";
    return out;
}

// Builds an expected notice to compare with a recorded one. It always has a range, so a notice
// without one must be written out by hand.
inline Notice will(BYTEARRAY_OPERATION op, uint64_t pos, uint64_t len, BYTEARRAY_CHANGE ch = 0)
{
    return {true, ch, op, true, {pos, len}};
}
inline Notice did(BYTEARRAY_OPERATION op, uint64_t pos, uint64_t len, BYTEARRAY_CHANGE ch = 0)
{
    return {false, ch, op, true, {pos, len}};
}

// Records every notice of one array; fail makes the callback return that code, for did
// notices only when failDidOnly is set.
struct NoticeLog {
    // The context given to the callback must be a NoticeLog that lives as long as notices can
    // arrive.
    std::vector<Notice> notices;
    RC fail = 0;
    bool failDidOnly = false;
    static RC record(BYTEARRAY *, void *context, bool willChange, BYTEARRAY_CHANGE change,
                     BYTEARRAY_OPERATION operation, const BYTEARRAYRANGE *range)
    {
        auto *log = static_cast<NoticeLog *>(context);
        // The notice is stored before the return code is chosen, so one that the callback refuses
        // is recorded too. The range is copied, and a missing one is stored as zeros with hasRange
        // false.
        log->notices.push_back(
            {willChange, change, operation, range != nullptr, range ? *range : BYTEARRAYRANGE{}});
        if (log->failDidOnly && willChange)
            return 0;
        return log->fail;
    }
};

inline BYTESTORAGE *memoryStorage(const std::vector<uint8_t> &bytes)
{
    BYTESTORAGE *storage = nullptr;
    EXPECT_EQ(ByteStorageCreateFromMemory(&storage, const_cast<uint8_t *>(bytes.data()),
                                          bytes.size(), false),
              0);
    return storage;
}

// The values wrap after 255: counting(3, 254) gives 254, 255, 0.
inline std::vector<uint8_t> counting(size_t n, uint8_t first = 0)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(first + i);
    return bytes;
}

// An empty array returns early and never creates a view. Otherwise the bytes are copied out before
// the view that data belongs to is destroyed.
inline std::vector<uint8_t> bytesOf(BYTEARRAY *array)
{
    BYTEARRAYLENGTH length = 0;
    ByteArrayQueryLength(array, &length);
    if (length == 0)
        return {};
    BYTEVIEW *view = nullptr;
    EXPECT_EQ(ByteViewCreate(&view, array), 0);
    const BYTE *data = nullptr;
    BYTEARRAYRANGE all = {0, length};
    EXPECT_EQ(ByteViewAccess(view, &all, &data), 0);
    std::vector<uint8_t> out(data, data + length);
    ByteViewDestroy(view);
    return out;
}

// The lengths of the array's pieces in order.
inline std::vector<uint64_t> pieceLengths(BYTEARRAY *array)
{
    BYTEARRAYLENGTH length = 0;
    ByteArrayQueryLength(array, &length);
    BYTEARRAY *copy = nullptr;
    EXPECT_EQ(ByteArrayCreate(&copy), 0);
    // The recorder sits on an empty copy, not on the array under test, so the array's own log is
    // left alone. Pieces of 3 and 5 bytes give two will notices and the result {3, 5}; the did
    // notices are skipped, as they would count each piece twice.
    NoticeLog log;
    ByteArrayAddChangeCallback(copy, NoticeLog::record, &log);
    BYTEARRAYRANGE all = {0, length};
    EXPECT_EQ(ByteArrayAppendArrayRange(copy, &all, array), 0);
    ByteArrayDestroy(copy);
    std::vector<uint64_t> lengths;
    for (const Notice &n : log.notices)
        if (n.willChange)
            lengths.push_back(n.range.Length);
    return lengths;
}

inline bool consistent(BYTEARRAY *array)
{
    // Starts as false, so a check that fails without setting it counts as inconsistent.
    bool ok = false;
    ByteArrayCheckConsistency(array, &ok);
    return ok;
}

// An array holding one memory storage of the given bytes (none when empty); the array keeps
// the only reference.
struct MemoryArray {
    BYTEARRAY *array = nullptr;
    BYTESTORAGE *storage = nullptr;
    NoticeLog log;
    explicit MemoryArray(const std::vector<uint8_t> &bytes)
    {
        EXPECT_EQ(ByteArrayCreate(&array), 0);
        if (!bytes.empty()) {
            storage = memoryStorage(bytes);
            EXPECT_EQ(ByteArrayAppend(array, storage), 0);
            // Gives up the creator's reference. From here on storage is valid only while the array
            // still holds it, and it stays null for an empty array.
            EXPECT_EQ(ByteStorageDestroy(storage), 0);
        }
        // Registered after the append, so log starts empty and shows only what the test itself
        // does.
        ByteArrayAddChangeCallback(array, NoticeLog::record, &log);
    }
    ~MemoryArray() { EXPECT_EQ(ByteArrayDestroy(array), 0); }
    // A copy would destroy the same array twice, and the callback points at the log inside this
    // very object.
    MemoryArray(const MemoryArray &) = delete;
    MemoryArray &operator=(const MemoryArray &) = delete;
    std::vector<uint8_t> bytes() { return bytesOf(array); }
    uint64_t length()
    {
        BYTEARRAYLENGTH n = 0;
        ByteArrayQueryLength(array, &n);
        return n;
    }
};

// Names the cases of a parameterized suite; it works for any parameter type with a name field.
template <class T> std::string caseName(const testing::TestParamInfo<T> &info)
{
    return std::string(info.param.name);
}

inline std::string asText(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> fileBytes(const std::string &path)
{
    const std::string text = readFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The names of the entries of a folder.
inline std::vector<std::string> namesIn(const std::string &folder)
{
    // The entries come in no particular order, so sort them before comparing with a fixed list.
    // Subfolders are listed by name but not entered.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}
