// Byte storages and byte arrays: storage kinds and references, the piece table's splits and
// merges, notices and brackets, fills, start positions, and a randomized comparison with a
// std::vector.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "bytearrayfixture.h"
#include "sem.h"
#include "tracecapture.h"

namespace
{

using V = std::vector<uint8_t>;
using L = std::vector<uint64_t>;

// The same zero length is refused for a copy but accepted for adoption, which yields a valid
// storage of length 0. A null pointer with a nonzero length is refused as a parameter error. Both
// refusals must leave the output pointer untouched.
TEST(ByteStorage, MemoryCreationRules)
{
    BYTESTORAGE *storage = nullptr;
    BYTE byte = 7;
    EXPECT_EQ(ByteStorageCreateFromMemory(&storage, &byte, 0, false), RC_OUT_OF_MEMORY);
    EXPECT_EQ(ByteStorageCreateFromMemory(&storage, nullptr, 4, false), RC_INVALID_PARAMETER);
    EXPECT_EQ(storage, nullptr);
    ASSERT_EQ(ByteStorageCreateFromMemory(&storage, &byte, 0, true), 0);
    // The length and the type below start with values the queries should not return, so a query
    // that wrote nothing would be noticed.
    BYTEARRAYLENGTH length = 9;
    EXPECT_EQ(ByteStorageQueryLength(storage, &length), 0);
    EXPECT_EQ(length, 0u);
    BYTE_STORAGE_TYPE type = -1;
    ByteStorageQueryType(storage, &type);
    EXPECT_EQ(type, BYTE_STORAGE_MEMORY);
    EXPECT_EQ(ByteStorageDestroy(storage), 0);
}

// Semaphores fail on request: the engine's calls reach this definition before its own.
bool failSemaphores = false;

} // namespace

// This must stay outside the unnamed namespace and keep C linkage, because the dynamic linker
// matches it by its plain symbol name. With the switch off it passes the call on unchanged, so
// every other test keeps working semaphores.
extern "C" RC SemaphoreCreate(SEMAPHORE **semaphore, uint64_t initial, uint64_t maximum)
{
    using Create = RC (*)(SEMAPHORE **, uint64_t, uint64_t);
    // RTLD_NEXT continues the symbol search after the object holding this definition. A plain
    // lookup by name could find this function again and make it call itself without end. The
    // static keeps the result, so the lookup happens once.
    static const auto engine = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "SemaphoreCreate"));
    if (failSemaphores)
        return RC_OUT_OF_MEMORY;
    return engine(semaphore, initial, maximum);
}

namespace
{

// A storage that cannot be made leaves adopted bytes with the caller, who frees them once;
// copied bytes are freed by the storage code itself.
TEST(ByteStorage, FailedCreationLeavesAdoptedBytesWithTheCaller)
{
    // The test frees its block in both rounds, for different reasons. In the adopted round the
    // failed creation never took ownership, and in the copied round the caller's block was never
    // handed over. A storage that freed the block on failure would cause a double free here.
    for (const bool adopt : {true, false}) {
        SCOPED_TRACE(adopt ? "adopted" : "copied");
        auto *bytes = static_cast<BYTE *>(Alloc(3));
        memcpy(bytes, "abc", 3);
        BYTESTORAGE *storage = nullptr;
        // The switch is on for this one call and is reset before the checks, so a failed
        // expectation cannot leave semaphores broken for later tests.
        failSemaphores = true;
        const RC rc = ByteStorageCreateFromMemory(&storage, bytes, 3, adopt);
        failSemaphores = false;
        EXPECT_EQ(rc, RC_OUT_OF_MEMORY);
        EXPECT_EQ(storage, nullptr);
        Free(bytes);
    }
}

// The holders go from one to two with the extra reference, back to one with the first destroy, to
// two with the append and to one with the second destroy. The last one is the array's piece, which
// goes when the holder is destroyed. The test never frees the bytes itself, because adoption gave
// them to the storage.
TEST(ByteStorage, AdoptedBufferLivesAsLongAsTheLastReference)
{
    auto *bytes = static_cast<BYTE *>(Alloc(3));
    memcpy(bytes, "abc", 3);
    BYTESTORAGE *storage = nullptr, *second = nullptr;
    ASSERT_EQ(ByteStorageCreateFromMemory(&storage, bytes, 3, true), 0);
    ByteStorageCreateReference(&second, storage);
    EXPECT_EQ(second, storage);
    EXPECT_EQ(ByteStorageDestroy(storage), 0);
    MemoryArray holder({});
    ASSERT_EQ(ByteArrayAppend(holder.array, second), 0); // still usable after one drop
    EXPECT_EQ(holder.bytes(), V({'a', 'b', 'c'}));
    EXPECT_EQ(ByteStorageDestroy(second), 0); // the array's piece keeps it alive
    EXPECT_EQ(holder.bytes(), V({'a', 'b', 'c'}));
}

struct MappedCase {
    const char *name;
    int protection;
    bool missing;
    RC rc;
};
// Protections 1 and 3 map the file, while 0 and 4 are refused although the file exists. The
// missing file is tried with a valid protection, so its error can come only from the path.
const MappedCase kMappedCases[] = {
    {"read", 1, false, 0},
    {"read_write", 3, false, 0},
    {"protection_zero", 0, false, RC_INVALID_PARAMETER},
    {"protection_four", 4, false, RC_INVALID_PARAMETER},
    {"missing_file", 1, true, RC_STAT},
};
class MappedStorage : public testing::TestWithParam<MappedCase>
{
};
TEST_P(MappedStorage, MapsOrRefuses)
{
    const MappedCase &c = GetParam();
    TempFolder dir;
    const std::string file = dir.write("mapped", "maps");
    const std::string path = c.missing ? file + ".none" : file;
    BYTESTORAGE *storage = nullptr;
    ASSERT_EQ(ByteStorageCreateFromMappedFile(&storage, path.c_str(), c.protection), c.rc);
    // Refused cases end here, because they have no storage to append or destroy.
    if (c.rc)
        return;
    MemoryArray holder({});
    ASSERT_EQ(ByteArrayAppend(holder.array, storage), 0);
    EXPECT_EQ(holder.bytes(), V({'m', 'a', 'p', 's'}));
    BYTE_STORAGE_TYPE type = -1;
    ByteStorageQueryType(storage, &type);
    EXPECT_EQ(type, BYTE_STORAGE_MAPPED_FILE);
    EXPECT_EQ(ByteStorageDestroy(storage), 0);
}
INSTANTIATE_TEST_SUITE_P(ByteStorage, MappedStorage, testing::ValuesIn(kMappedCases),
                         caseName<MappedCase>);

TEST(ByteArray, OpeningAppendsOnePieceWithOneNoticePair)
{
    MemoryArray f({});
    BYTESTORAGE *storage = memoryStorage(counting(1000));
    ASSERT_EQ(ByteArrayAppend(f.array, storage), 0);
    // The array's piece holds its own reference, so the test can drop its one straight after the
    // append.
    ByteStorageDestroy(storage);
    EXPECT_EQ(pieceLengths(f.array), L({1000}));
    // The helpers take the operation, the position and the length, with an optional change kind
    // last. Operation 2 is an insertion, 3 a deletion and 1 the replacement that encloses both.
    // Without a bracket the change kind is 0.
    EXPECT_EQ(f.log.notices, std::vector<Notice>({will(2, 0, 1000), did(2, 0, 1000)}));
}

// The insertion cuts the single piece of 1000 into two halves around a piece of one byte. Deleting
// that byte makes the halves neighbours again. They also follow each other in the same storage, so
// they must become one piece, or typing and deleting would leave more pieces behind each time.
TEST(ByteArray, TypedByteSplitsAndItsDeletionMergesBack)
{
    MemoryArray f(counting(1000));
    const BYTE typed = 0xAA;
    ASSERT_EQ(ByteArrayInsertBytes(f.array, 500, &typed, 1), 0);
    EXPECT_EQ(pieceLengths(f.array), L({500, 1, 500}));
    EXPECT_EQ(f.length(), 1001u);
    EXPECT_EQ(f.bytes()[500], 0xAA);
    EXPECT_EQ(f.bytes()[501], counting(1000)[500]);
    BYTEARRAYRANGE typedRange = {500, 1};
    ASSERT_EQ(ByteArrayDeleteRange(f.array, &typedRange), 0);
    EXPECT_EQ(pieceLengths(f.array), L({1000}));
    EXPECT_EQ(f.bytes(), counting(1000));
}

// After the cut, the two pieces cover storage bytes 0 to 399 and 600 to 999. They touch in the
// array but not in the storage, so they stay separate. The reinserted range covers 400 to 599 and
// continues both neighbours, so all three collapse into one piece.
TEST(ByteArray, ReinsertingDeletedStorageRangeRejoins)
{
    MemoryArray f(counting(1000));
    BYTEARRAYRANGE cut = {400, 200};
    ASSERT_EQ(ByteArrayDeleteRange(f.array, &cut), 0);
    EXPECT_EQ(pieceLengths(f.array), L({400, 400}));
    ASSERT_EQ(ByteArrayInsertRange(f.array, 400, &cut, f.storage), 0);
    EXPECT_EQ(pieceLengths(f.array), L({1000}));
    EXPECT_EQ(f.bytes(), counting(1000));
    EXPECT_TRUE(consistent(f.array));
}

struct InsertCase {
    const char *name;
    uint64_t position;
    RC rc;
    V bytes;
};
// A position equal to the length is valid and appends. One past it is refused, with the bytes
// unchanged.
const InsertCase kInserts[] = {
    {"at_start", 0, 0, {9, 0, 1, 2}},
    {"inside", 2, 0, {0, 1, 9, 2}},
    {"at_end", 3, 0, {0, 1, 2, 9}},
    {"past_end", 4, RC_OUT_OF_RANGE, {0, 1, 2}},
};
class Insert : public testing::TestWithParam<InsertCase>
{
};
TEST_P(Insert, PlacesBytesOrRefusesBeforeNotices)
{
    const InsertCase &c = GetParam();
    MemoryArray f(counting(3));
    const BYTE nine = 9;
    EXPECT_EQ(ByteArrayInsertBytes(f.array, c.position, &nine, 1), c.rc);
    EXPECT_EQ(f.bytes(), c.bytes);
    // A successful insertion sends one will and one did notice. A refused one must send neither,
    // because a listener that heard the first would wait for a second that never comes.
    EXPECT_EQ(f.log.notices.size(), c.rc ? 0u : 2u);
    EXPECT_TRUE(consistent(f.array));
}
INSTANTIATE_TEST_SUITE_P(ByteArray, Insert, testing::ValuesIn(kInserts), caseName<InsertCase>);

struct DeleteCase {
    const char *name;
    BYTEARRAYRANGE range;
    RC rc;
    V bytes;
    size_t notices;
};
// The array holds 0 to 5 in three pieces of two bytes. The range {1, 4} trims the first piece,
// removes the middle one and trims the last, leaving 0 and 5. An empty range at position 6 is
// legal and still sends both notices. The range {4, 3} would end at 7, past the length of 6, so
// nothing is deleted, not even the part that exists.
const DeleteCase kDeletes[] = {
    {"whole_array", {0, 6}, 0, {}, 2},
    {"empty_at_end", {6, 0}, 0, {0, 1, 2, 3, 4, 5}, 2},
    {"across_pieces", {1, 4}, 0, {0, 5}, 2},
    {"reaches_past_end", {4, 3}, RC_INVALID_PARAMETER, {0, 1, 2, 3, 4, 5}, 0},
    {"starts_past_end", {7, 0}, RC_INVALID_PARAMETER, {0, 1, 2, 3, 4, 5}, 0},
};
class Delete : public testing::TestWithParam<DeleteCase>
{
};
TEST_P(Delete, RemovesRangeFromThreePieces)
{
    const DeleteCase &c = GetParam();
    MemoryArray f(counting(2));
    BYTESTORAGE *middle = memoryStorage({2, 3}), *last = memoryStorage({4, 5});
    ByteArrayAppend(f.array, middle);
    ByteArrayAppend(f.array, last);
    ByteStorageDestroy(middle);
    ByteStorageDestroy(last);
    // The two appends above sent notices of their own, which must not count towards the deletion.
    f.log.notices.clear();
    BYTEARRAYRANGE range = c.range;
    EXPECT_EQ(ByteArrayDeleteRange(f.array, &range), c.rc);
    EXPECT_EQ(f.bytes(), c.bytes);
    EXPECT_EQ(f.log.notices.size(), c.notices);
    EXPECT_TRUE(consistent(f.array));
}
INSTANTIATE_TEST_SUITE_P(ByteArray, Delete, testing::ValuesIn(kDeletes), caseName<DeleteCase>);

// An empty deletion is not skipped as a no-op, even when there are no pieces at all. Listeners
// must cope with a range of length 0.
TEST(ByteArray, EmptyDeleteOnEmptyArraySendsBothNotices)
{
    MemoryArray f({});
    BYTEARRAYRANGE none = {0, 0};
    EXPECT_EQ(ByteArrayDeleteRange(f.array, &none), 0);
    EXPECT_EQ(f.log.notices, std::vector<Notice>({will(3, 0, 0), did(3, 0, 0)}));
    EXPECT_TRUE(pieceLengths(f.array).empty());
}

// Callbacks run in the order they were added, and the first nonzero result ends the round. The
// fixture's log returns 5 for the will notice, so the second listener is never called, the bytes
// stay and no did notice follows. The caller receives the callback's own code.
TEST(ByteArray, FailingWillCallbackStopsTheEditAndLaterCallbacks)
{
    MemoryArray f(counting(4));
    NoticeLog later;
    ByteArrayAddChangeCallback(f.array, NoticeLog::record, &later);
    f.log.fail = 5;
    const BYTE byte = 1;
    EXPECT_EQ(ByteArrayInsertBytes(f.array, 1, &byte, 1), 5);
    EXPECT_EQ(f.bytes(), counting(4));
    EXPECT_EQ(f.log.notices.size(), 1u);
    EXPECT_TRUE(later.notices.empty());
}

// A did notice comes too late to veto anything. An error from an edit therefore doesn't prove that
// the bytes are unchanged: here 6 is returned although the first two bytes are already gone.
TEST(ByteArray, FailingDidCallbackIsReturnedAfterTheChange)
{
    MemoryArray f(counting(4));
    f.log.fail = 6;
    f.log.failDidOnly = true;
    BYTEARRAYRANGE range = {0, 2};
    EXPECT_EQ(ByteArrayDeleteRange(f.array, &range), 6);
    EXPECT_EQ(f.bytes(), V({2, 3}));
    EXPECT_EQ(f.log.notices, std::vector<Notice>({will(3, 0, 2), did(3, 0, 2)}));
}

TEST(ByteArray, DisabledCallbacksHearNothingAndRemovedOnesStop)
{
    MemoryArray f(counting(4));
    ByteArrayEnableChangeCallbacks(f.array, false);
    BYTEARRAYRANGE range = {0, 1};
    ASSERT_EQ(ByteArrayDeleteRange(f.array, &range), 0);
    EXPECT_TRUE(f.log.notices.empty());
    ByteArrayEnableChangeCallbacks(f.array, true);
    EXPECT_EQ(ByteArrayRemoveChangeCallback(f.array, NoticeLog::record, &f.log), 0);
    // Removing a callback that is no longer registered still succeeds, so callers may remove
    // twice. Only the null array below is refused.
    EXPECT_EQ(ByteArrayRemoveChangeCallback(f.array, NoticeLog::record, &f.log), 0);
    ASSERT_EQ(ByteArrayDeleteRange(f.array, &range), 0);
    EXPECT_TRUE(f.log.notices.empty());
    EXPECT_EQ(ByteArrayRemoveChangeCallback(nullptr, NoticeLog::record, nullptr),
              RC_INVALID_PARAMETER);
}

// The closing notice reports the range {0, 10}, using the length from when the bracket was opened,
// although the array holds 11 bytes by then. A listener can't read the new length from it.
TEST(ByteArray, BracketWithoutRangeClosesWithLengthAtOpening)
{
    MemoryArray f(counting(10));
    ASSERT_EQ(ByteArrayStartEditing(f.array, BYTEARRAY_CHANGE_PASTE, nullptr), 0);
    const BYTE byte = 1;
    ASSERT_EQ(ByteArrayInsertBytes(f.array, 0, &byte, 1), 0);
    ASSERT_EQ(ByteArrayEndEditing(f.array), 0);
    // The opening notice is written out in full because it carries no range: the false and the
    // empty braces stand where the other notices have one. The insertion inside the bracket
    // carries the bracket's change kind, 10, instead of 0.
    const std::vector<Notice> expected = {
        {true, 10, 1, false, {}}, will(2, 0, 1, 10), did(2, 0, 1, 10), did(1, 0, 10, 10)};
    EXPECT_EQ(f.log.notices, expected);
    ASSERT_EQ(ByteArrayInsertBytes(f.array, 0, &byte, 1), 0);
    EXPECT_EQ(f.log.notices.back(), did(2, 0, 1, 0)); // bracket closed: change 0 again
}

TEST(ByteArray, WriteBufferIsOneBracketOfDeleteAndInsert)
{
    // The buffer points straight at a string literal, which is read-only. That works only because
    // a write into the array treats its source buffer as input.
    MemoryArray f(counting(6));
    BYTEBUFFER buffer = {2, 2, 1, 256,
                         const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>("XY"))};
    BYTEARRAYRANGE range = {2, 2};
    ASSERT_EQ(ByteArrayWriteBuffer(f.array, &range, &buffer), 0);
    EXPECT_EQ(f.bytes(), V({0, 1, 'X', 'Y', 4, 5}));
    // The replacement opens first and closes last, and the deletion and the insertion nest inside
    // it at the same position. All six notices carry change kind 1, which lets a listener treat
    // them as a single edit.
    const std::vector<Notice> expected = {will(1, 2, 2, 1), will(3, 2, 2, 1), did(3, 2, 2, 1),
                                          will(2, 2, 2, 1), did(2, 2, 2, 1),  did(1, 2, 2, 1)};
    EXPECT_EQ(f.log.notices, expected);
}

struct WriteFailureCase {
    const char *name;
    BYTEARRAYRANGE range;
    size_t failAtNotice; /* 0: none */
    RC rc;
    std::vector<bool> willChanges; /* of the notices sent */
};
// Notices are numbered from 1 in the order they are sent. Number 2 announces the deletion, so
// failing it leaves only the closing notice to come. Number 4 announces the insertion, after the
// deletion has finished as number 3, and the closing notice is then number 5. Whatever fails
// inside, the last entry is false, because an opened bracket must be closed.
const WriteFailureCase kWriteFailures[] = {
    {"past_end_sends_nothing", {5, 2}, 0, RC_INVALID_PARAMETER, {}},
    {"failed_delete_still_closes", {1, 2}, 2, 7, {true, true, false}},
    {"failed_insert_still_closes", {1, 2}, 4, 7, {true, true, false, true, false}},
};
class WriteBufferFailure : public testing::TestWithParam<WriteFailureCase>
{
};
TEST_P(WriteBufferFailure, ClosesTheBracketItOpened)
{
    const WriteFailureCase &c = GetParam();
    MemoryArray f(counting(6));
    // The callback is a plain function pointer, so it has to be static and finds its counter
    // through the context pointer.
    struct Failer {
        size_t count = 0, failAt = 0;
        std::vector<bool> seen;
        static RC callback(BYTEARRAY *, void *context, bool willChange, BYTEARRAY_CHANGE,
                           BYTEARRAY_OPERATION, const BYTEARRAYRANGE *)
        {
            auto *self = static_cast<Failer *>(context);
            self->seen.push_back(willChange);
            // The count goes up before it is compared, so the first notice is number 1 and a
            // failAt of 0 never matches.
            return ++self->count == self->failAt ? 7 : 0;
        }
    } failer;
    failer.failAt = c.failAtNotice;
    ByteArrayRemoveChangeCallback(f.array, NoticeLog::record, &f.log);
    ByteArrayAddChangeCallback(f.array, Failer::callback, &failer);
    BYTEBUFFER buffer = {2, 2, 1, 256,
                         const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>("XY"))};
    BYTEARRAYRANGE range = c.range;
    EXPECT_EQ(ByteArrayWriteBuffer(f.array, &range, &buffer), c.rc);
    EXPECT_EQ(failer.seen, c.willChanges);
}
INSTANTIATE_TEST_SUITE_P(ByteArray, WriteBufferFailure, testing::ValuesIn(kWriteFailures),
                         caseName<WriteFailureCase>);

struct FillCase {
    const char *name;
    BYTEARRAYRANGE range;
    std::string pattern;
    RC rc;
    V bytes;
    std::vector<BYTEARRAY_OPERATION> operations; /* of the will notices */
};
// A range that starts inside the array must also end inside it: {8, 5} would reach 13 of 10 and is
// refused. One that starts exactly at the end appends instead, with no deletion to announce, hence
// the single operation 2. A start beyond the end gets a different error code. The pattern restarts
// at the range's first byte and is cut at its end, so AB over five bytes gives ABABA and XYZ over
// two gives XY.
const FillCase kFills[] = {
    {"inside", {2, 5}, "AB", 0, {0, 1, 'A', 'B', 'A', 'B', 'A', 7, 8, 9}, {3, 2}},
    {"appends_at_end", {10, 3}, "AB", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 'A', 'B', 'A'}, {2}},
    {"past_end", {8, 5}, "AB", RC_INVALID_PARAMETER, counting(10), {}},
    {"starts_beyond_end", {11, 1}, "AB", RC_OUT_OF_RANGE, counting(10), {}},
    {"empty_range", {2, 0}, "AB", RC_INVALID_PARAMETER, counting(10), {}},
    {"empty_pattern", {2, 3}, "", RC_INVALID_PARAMETER, counting(10), {}},
    {"pattern_longer_than_range", {0, 2}, "XYZ", 0, {'X', 'Y', 2, 3, 4, 5, 6, 7, 8, 9}, {3, 2}},
};
class Fill : public testing::TestWithParam<FillCase>
{
};
TEST_P(Fill, RepeatsPatternOrRefuses)
{
    const FillCase &c = GetParam();
    MemoryArray f(counting(10));
    BYTEARRAYRANGE range = c.range;
    EXPECT_EQ(ByteArrayFillRange(f.array, &range, reinterpret_cast<const BYTE *>(c.pattern.data()),
                                 c.pattern.size()),
              c.rc);
    EXPECT_EQ(f.bytes(), c.bytes);
    std::vector<BYTEARRAY_OPERATION> operations;
    // Each operation sends a will and a did notice, so counting just the will notices lists it
    // once.
    for (const Notice &n : f.log.notices)
        if (n.willChange)
            operations.push_back(n.operation);
    EXPECT_EQ(operations, c.operations);
    EXPECT_TRUE(consistent(f.array));
}
INSTANTIATE_TEST_SUITE_P(ByteArray, Fill, testing::ValuesIn(kFills), caseName<FillCase>);

// A fill of 64 MiB with a two-byte pattern refers to one small storage many times.
TEST(ByteArray, LargeFillSharesOneSmallBlock)
{
    MemoryArray f({});
    BYTEARRAYRANGE range = {0, 64ull << 20};
    const BYTE pattern[] = {'a', 'b'};
    ASSERT_EQ(ByteArrayFillRange(f.array, &range, pattern, 2), 0);
    // Each piece covers 1 MiB, so 64 MiB needs 64 of them.
    const L pieces = pieceLengths(f.array);
    EXPECT_EQ(pieces.size(), 64u);
    EXPECT_EQ(pieces.front(), 1u << 20);
    EXPECT_EQ(f.length(), 64ull << 20);
    BYTEVIEW *view = nullptr;
    ByteViewCreate(&view, f.array);
    const BYTE *data = nullptr;
    // The start is 67108861, an odd offset, where the two-byte pattern has its b. The last three
    // bytes are therefore b, a, b, which also shows that the pattern keeps its phase across piece
    // borders.
    BYTEARRAYRANGE tail = {(64ull << 20) - 3, 3};
    ASSERT_EQ(ByteViewAccess(view, &tail, &data), 0);
    EXPECT_EQ(V(data, data + 3), V({'b', 'a', 'b'}));
    ByteViewDestroy(view);
}

// The source is the array being changed, and inserting at 2 splits a piece that still has to be
// copied. The result must hold the four bytes as they were before the call, 1 2 3 9, between the
// old halves 1 2 and 3 9. The content lies in two pieces, yet one notice pair covers all four
// bytes.
TEST(ByteArray, InsertIntoItselfDoublesTheContent)
{
    MemoryArray f({1, 2, 3});
    const BYTE x = 9;
    ByteArrayInsertBytes(f.array, 3, &x, 1);
    f.log.notices.clear();
    ASSERT_EQ(ByteArrayInsertByteArray(f.array, 2, f.array), 0);
    EXPECT_EQ(f.bytes(), V({1, 2, 1, 2, 3, 9, 3, 9}));
    EXPECT_EQ(f.log.notices, std::vector<Notice>({will(2, 2, 4), did(2, 2, 4)}));
    EXPECT_TRUE(consistent(f.array));
}

// The range {2, 4} takes 2 and 3 from the first source piece and 10 and 11 from the second. The
// target already holds one byte, so the two insertions are announced at positions 1 and 3.
TEST(ByteArray, AppendArrayRangeSendsOneNoticePairPerSourcePiece)
{
    MemoryArray source(counting(4));
    BYTESTORAGE *more = memoryStorage({10, 11, 12});
    ByteArrayAppend(source.array, more);
    ByteStorageDestroy(more);
    MemoryArray f({7});
    BYTEARRAYRANGE range = {2, 4};
    ASSERT_EQ(ByteArrayAppendArrayRange(f.array, &range, source.array), 0);
    EXPECT_EQ(f.bytes(), V({7, 2, 3, 10, 11}));
    EXPECT_EQ(f.log.notices,
              std::vector<Notice>({will(2, 1, 2), did(2, 1, 2), will(2, 3, 2), did(2, 3, 2)}));
    // Only source bytes 5 and 6 exist in this range. They are appended before the error is
    // returned, so callers can't treat this code as meaning that nothing was changed.
    BYTEARRAYRANGE beyond = {5, 9};
    EXPECT_EQ(ByteArrayAppendArrayRange(f.array, &beyond, source.array), RC_OUT_OF_RANGE);
    EXPECT_EQ(f.bytes(), V({7, 2, 3, 10, 11, 11, 12})); // what exists stays appended
    BYTEARRAYRANGE atEnd = {7, 1};
    EXPECT_EQ(ByteArrayAppendArrayRange(f.array, &atEnd, source.array), RC_OUT_OF_RANGE);
    // Creating a new array from such a range gives the caller no array at all, so there is nothing
    // to destroy after the error.
    BYTEARRAY *copy = nullptr;
    EXPECT_EQ(ByteArrayCreateFromByteArrayRange(&copy, &atEnd, source.array), RC_OUT_OF_RANGE);
    EXPECT_EQ(copy, nullptr);
}

// Emptying also clears the start position stack: 3 was pushed, but the query then gives 0. The
// missing notices mean that listeners can't learn of the emptying through their callbacks.
TEST(ByteArray, EmptyKeepsCallbacksAndSendsNothing)
{
    MemoryArray f(counting(5));
    ByteArrayPushStartPos(f.array, 3);
    ASSERT_EQ(ByteArrayEmpty(f.array), 0);
    EXPECT_EQ(f.length(), 0u);
    EXPECT_TRUE(f.log.notices.empty());
    BYTEARRAYPOS top = 9;
    ByteArrayQueryStartPos(f.array, &top);
    EXPECT_EQ(top, 0u);
    EXPECT_TRUE(consistent(f.array));
}

TEST(ByteArray, KeepsOneReferenceToItsLog)
{
    LOG *log = nullptr, *other = nullptr, *held = nullptr;
    ASSERT_EQ(LogCreate(&log), 0);
    ASSERT_EQ(LogCreate(&other), 0);
    {
        // The array lives in an inner block so that it is destroyed, and lets go of the second
        // log, before the test drops that log's last reference.
        MemoryArray f({});
        ASSERT_EQ(ByteArraySetLog(f.array, log), 0);
        ASSERT_EQ(LogDestroy(log), 0); // the array's reference keeps it
        ByteArrayQueryLog(f.array, &held);
        EXPECT_EQ(held, log);
        ASSERT_EQ(ByteArraySetLog(f.array, other), 0); // drops the first log's last reference
        ByteArrayQueryLog(f.array, &held);
        EXPECT_EQ(held, other);
    }
    EXPECT_EQ(LogDestroy(other), 0); // the array dropped its own reference when destroyed
    EXPECT_EQ(ByteArrayQueryLog(nullptr, &held), RC_INVALID_PARAMETER);
}

TEST(ByteArray, StartPositionStack)
{
    TraceCapture trace;
    MemoryArray f({});
    BYTEARRAYPOS top = 9;
    ByteArrayPushStartPos(f.array, 10);
    ByteArrayPushStartPos(f.array, 20);
    ByteArrayQueryStartPos(f.array, &top);
    EXPECT_EQ(top, 20u);
    ByteArrayPopStartPos(f.array);
    ByteArrayQueryStartPos(f.array, &top);
    EXPECT_EQ(top, 10u);
    ByteArrayPopStartPos(f.array);
    // This is the third pop after two pushes. An empty stack is not an error for the caller: the
    // call returns 0, leaves a trace message, and the position then reads as 0.
    EXPECT_EQ(ByteArrayPopStartPos(f.array), 0);
    EXPECT_TRUE(trace.contains("Stack of start positions if empty - can't pop entry"));
    ByteArrayQueryStartPos(f.array, &top);
    EXPECT_EQ(top, 0u);
}

// Setting the variable repeats a particular run. Only an unset variable selects the fallback; text
// that doesn't start with a number gives seed 0, because strtoull returns 0 for it.
uint64_t seedFromEnv(const char *name, uint64_t fallback)
{
    const char *text = getenv(name);
    return text ? strtoull(text, nullptr, 10) : fallback;
}

// Random edits on the array and on a vector; the bytes and the consistency are compared after
// every step. Positions cluster so that pieces split, join and cross block borders.
TEST(ByteArrayModel, RandomEditsMatchVector)
{
    const uint64_t seed = seedFromEnv("TEST_SEED", 20261219);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    V base = counting(4096, 3);
    MemoryArray f(base);
    V model = base;
    BYTEVIEW *view = nullptr;
    // One view serves all the steps, so an access after an edit also shows whether the view still
    // hands out bytes from before it.
    ByteViewCreate(&view, f.array);
    // The result lies between 0 and below - 1. A bound of 0 gives 0, which avoids a division by
    // zero.
    auto pick = [&](uint64_t below) { return below ? rng() % below : 0; };
    for (int step = 0; step < 4000; ++step) {
        const uint64_t n = model.size();
        // The position may equal the length, so edits at the very end occur too. The length stays
        // within the array and below 65: with 100 bytes and position 90 it is 0 to 10.
        const uint64_t pos = pick(n + 1), len = pick(std::min<uint64_t>(n - pos, 64) + 1);
        BYTEARRAYRANGE range = {pos, len};
        switch (rng() % 7) {
        case 0: { // insert bytes
            V bytes = counting(1 + pick(8), uint8_t(step));
            ASSERT_EQ(ByteArrayInsertBytes(f.array, pos, bytes.data(), bytes.size()), 0);
            model.insert(model.begin() + int64_t(pos), bytes.begin(), bytes.end());
            break;
        }
        case 1: // delete
            ASSERT_EQ(ByteArrayDeleteRange(f.array, &range), 0);
            model.erase(model.begin() + int64_t(pos), model.begin() + int64_t(pos + len));
            break;
        case 2: { // fill
            const BYTE pattern[] = {uint8_t(step), 0xEE, 0x11};
            // An empty fill is refused, so the length is at least 1. At the end of the array that
            // one byte would lie past the last, so the range is placed at n, where a fill appends.
            range.Length = len ? len : 1;
            if (pos == n || pos + range.Length > n)
                range = {n, range.Length};
            ASSERT_EQ(ByteArrayFillRange(f.array, &range, pattern, 1 + step % 3), 0);
            // The end is clamped to the old length, so an appending fill erases nothing from the
            // model.
            model.erase(model.begin() + int64_t(range.Pos),
                        model.begin() + int64_t(std::min<uint64_t>(n, range.Pos + range.Length)));
            for (uint64_t i = 0; i < range.Length; ++i)
                model.insert(model.begin() + int64_t(range.Pos + i), pattern[i % (1 + step % 3)]);
            break;
        }
        case 3: { // insert a range of the original storage
            // The storage keeps its original bytes whatever happens to the array, so the model
            // copies from base and not from itself. The part has at least one byte and ends within
            // the 4096.
            const uint64_t start = pick(base.size()), part = 1 + pick(base.size() - start);
            BYTEARRAYRANGE storageRange = {start, part};
            ASSERT_EQ(ByteArrayInsertRange(f.array, pos, &storageRange, f.storage), 0);
            model.insert(model.begin() + int64_t(pos), base.begin() + int64_t(start),
                         base.begin() + int64_t(start + part));
            break;
        }
        case 4: { // append a range of the array itself
            if (len == 0)
                break;
            ASSERT_EQ(ByteArrayAppendArrayRange(f.array, &range, f.array), 0);
            // The copy is needed because a vector must not insert from iterators into itself:
            // growing it could invalidate them halfway.
            V copy(model.begin() + int64_t(pos), model.begin() + int64_t(pos + len));
            model.insert(model.end(), copy.begin(), copy.end());
            break;
        }
        case 5: { // overwrite with a buffer
            // The length may be 0 here, so an empty overwrite has to succeed. An overwrite keeps
            // the array's length, which is why the model just copies over its bytes.
            V bytes = counting(len, uint8_t(step * 7));
            BYTEBUFFER buffer = {len, len, 1, 256, bytes.data()};
            ASSERT_EQ(ByteArrayWriteBuffer(f.array, &range, &buffer), 0);
            std::copy(bytes.begin(), bytes.end(), model.begin() + int64_t(pos));
            break;
        }
        case 6: { // write an integer into a bit range
            if (n == 0)
                break;
            // The field has 1 to 64 bits and ends within the array, the sizes an integer write
            // accepts.
            const uint64_t bit = pick(n * 8), bits = 1 + pick(std::min<uint64_t>(n * 8 - bit, 64));
            BYTEARRAYRANGE field = {bit, bits};
            const uint64_t value = rng();
            ASSERT_EQ(ByteArrayWriteUnsignedInt(f.array, &field, value, ENDIAN_TYPE_BIG), 0);
            // Bit 0 is the top bit of byte 0. The loop goes from the field's highest bit down and
            // ignores higher bits of the value. For a 3-bit field and the value 5, the bits
            // written are 1, 0, 1.
            for (uint64_t i = 0; i < bits; ++i) {
                const uint64_t b = bit + i;
                const bool set = (value >> (bits - 1 - i)) & 1;
                model[b / 8] =
                    uint8_t((model[b / 8] & ~(0x80 >> (b % 8))) | (set ? 0x80 >> (b % 8) : 0));
            }
            break;
        }
        }
        ASSERT_TRUE(consistent(f.array)) << "step " << step;
        ASSERT_EQ(f.length(), model.size()) << "step " << step;
        if (!model.empty()) {
            // This compares one random span of at least one byte, so a wrong byte outside it can
            // go unnoticed for some steps. The full comparison at every 500th step and after the
            // loop covers the rest.
            const uint64_t at = pick(model.size()), span = 1 + pick(model.size() - at);
            BYTEARRAYRANGE probe = {at, span};
            const BYTE *data = nullptr;
            ASSERT_EQ(ByteViewAccess(view, &probe, &data), 0) << "step " << step;
            ASSERT_EQ(V(data, data + span),
                      V(model.begin() + int64_t(at), model.begin() + int64_t(at + span)))
                << "step " << step;
        }
        if (step % 500 == 0) {
            ASSERT_EQ(f.bytes(), model) << "step " << step;
        }
    }
    EXPECT_EQ(f.bytes(), model);
    ByteViewDestroy(view);
    TempFolder dir;
    const std::string saved = dir.path() + "/model.bin";
    // By now the content is spread over many pieces, so the saved file also shows that they are
    // written completely and in order.
    ASSERT_EQ(ByteArraySaveToPath(f.array, saved.c_str()), 0);
    EXPECT_EQ(fileBytes(saved), model);
}

} // namespace
