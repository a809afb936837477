// Byte views: direct and assembled access, the cache, bit access in three alignments, the
// three kinds of search with progress and cancel, and the compare callbacks.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytearrayfixture.h"

namespace
{

using V = std::vector<uint8_t>;

// An array of the given pieces (each its own memory storage) and a view over it.
struct ViewOver {
    // Owned by this object together with the view: both are made in the constructor and destroyed
    // in the destructor.
    BYTEARRAY *array = nullptr;
    BYTEVIEW *view = nullptr;
    explicit ViewOver(const std::vector<V> &pieces)
    {
        ByteArrayCreate(&array);
        for (const V &bytes : pieces) {
            BYTESTORAGE *storage = memoryStorage(bytes);
            ByteArrayAppend(array, storage);
            // The local handle goes right after the append, while the tests still read the bytes
            // through the array, so the array has to keep the storage by itself.
            ByteStorageDestroy(storage);
        }
        EXPECT_EQ(ByteViewCreate(&view, array), 0);
    }
    ~ViewOver()
    {
        // The view goes first, because it was created over the array. Both calls must report
        // success, which checks the clean-up in each test that uses this helper.
        EXPECT_EQ(ByteViewDestroy(view), 0);
        EXPECT_EQ(ByteArrayDestroy(array), 0);
    }
    // A copy would hold the same two handles and destroy them a second time.
    ViewOver(const ViewOver &) = delete;
    ViewOver &operator=(const ViewOver &) = delete;
    RC access(uint64_t pos, uint64_t len, const BYTE **data)
    {
        BYTEARRAYRANGE range = {pos, len};
        return ByteViewAccess(view, &range, data);
    }
};

struct AccessCase {
    const char *name;
    BYTEARRAYRANGE range;
    RC rc;
    V bytes;
};
// The array holds six bytes, 0 to 5. A range that starts at 6, or starts at 4 and would end at 7,
// is refused whole and not shortened. An empty range gets a different code even though its
// position is valid.
const AccessCase kAccesses[] = {
    {"last_byte", {5, 1}, 0, {5}},
    {"across_pieces", {2, 3}, 0, {2, 3, 4}},
    {"at_length", {6, 1}, RC_OUT_OF_RANGE, {}},
    {"empty", {0, 0}, RC_INVALID_PARAMETER, {}},
    {"reaching_past_end", {4, 3}, RC_OUT_OF_RANGE, {}},
};
class Access : public testing::TestWithParam<AccessCase>
{
};
TEST_P(Access, GivesBytesOrCode)
{
    const AccessCase &c = GetParam();
    // Each byte's value equals its position, and the pieces meet between 2 and 3, so the range {2,
    // 3} has to be put together from both.
    ViewOver v({{0, 1, 2}, {3, 4, 5}});
    const BYTE *data = nullptr;
    ASSERT_EQ(v.access(c.range.Pos, c.range.Length, &data), c.rc);
    // The pointer is read only after success; for the refused rows the code is all that is
    // checked.
    if (c.rc == 0) {
        EXPECT_EQ(V(data, data + c.range.Length), c.bytes);
    }
}
INSTANTIATE_TEST_SUITE_P(ByteView, Access, testing::ValuesIn(kAccesses), caseName<AccessCase>);

TEST(ByteView, AssembledRangeIsCachedUntilTheArrayChanges)
{
    ViewOver v({{0, 1, 2}, {3, 4, 5}});
    const BYTE *inside = nullptr, *across = nullptr, *again = nullptr;
    ASSERT_EQ(v.access(0, 2, &inside), 0);
    // Preset to a non-zero length, so the 0 expected below must have been written by the query.
    BYTEARRAYRANGE held = {9, 9};
    ByteViewQueryAvailableRange(v.view, &held);
    EXPECT_EQ(held.Length, 0u); // a range inside one memory piece is not copied
    // Positions 1 to 4 lie in both pieces, so no single piece can supply them and the view keeps
    // an assembled copy.
    ASSERT_EQ(v.access(1, 4, &across), 0);
    ByteViewQueryAvailableRange(v.view, &held);
    EXPECT_EQ(held.Pos, 1u);
    EXPECT_EQ(held.Length, 4u);
    ASSERT_EQ(v.access(2, 2, &again), 0);
    // The range {2, 2} lies inside the held {1, 4}, so the answer must point one byte into the
    // same copy and not into a new one.
    EXPECT_EQ(again, across + 1);
    const BYTE byte = 9;
    ASSERT_EQ(ByteArrayInsertBytes(v.array, 3, &byte, 1), 0);
    ASSERT_EQ(v.access(2, 2, &again), 0);
    // After the insertion the array reads 0, 1, 2, 9, 3, 4, 5. A stale copy would still give 2, 3.
    EXPECT_EQ(V(again, again + 2), V({2, 9}));
}

// Reads going back and forth between two assembled ranges find both kept, with the bytes read
// first, until the array changes.
TEST(ByteView, TwoAssembledRangesAreKeptUntilTheArrayChanges)
{
    // Four pieces of four bytes, with each value equal to its position. The ranges {2, 4} and {10,
    // 4} cross different borders, so each needs its own copy.
    ViewOver v({{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}});
    const BYTE *first = nullptr, *second = nullptr, *again = nullptr;
    ASSERT_EQ(v.access(2, 4, &first), 0);
    ASSERT_EQ(v.access(10, 4, &second), 0);
    ASSERT_EQ(v.access(3, 2, &again), 0);
    // Same pointer as before plus one: reading the second range must not have pushed the first out
    // or moved it.
    EXPECT_EQ(again, first + 1) << "the first range is kept";
    EXPECT_EQ(V(again, again + 2), V({3, 4}));
    ASSERT_EQ(v.access(11, 2, &again), 0);
    EXPECT_EQ(again, second + 1) << "the second range is kept";
    EXPECT_EQ(V(again, again + 2), V({11, 12}));
    const BYTE byte = 99;
    ASSERT_EQ(ByteArrayInsertBytes(v.array, 3, &byte, 1), 0);
    ASSERT_EQ(v.access(2, 4, &again), 0);
    EXPECT_EQ(V(again, again + 4), V({2, 99, 3, 4}));
    ASSERT_EQ(v.access(11, 4, &again), 0);
    // The insertion at 3 shifts later bytes up by one, so position 11 now holds the old byte 10.
    // Both kept ranges have to be dropped, not just the one containing the change.
    EXPECT_EQ(V(again, again + 4), V({10, 11, 12, 13}));
}

TEST(ByteView, ReadCopiesToTheStartOfTheDestination)
{
    ViewOver v({{0, 1, 2}, {3, 4, 5}});
    BYTEBUFFER out;
    ByteBufferInit(&out);
    // Asks for ten entries before the read. The count of 4 checked below then shows that the read
    // replaces the contents and does not append to them.
    ByteBufferAdd(&out, 10, nullptr);
    BYTEARRAYRANGE range = {1, 4};
    ASSERT_EQ(ByteViewRead(v.view, &range, &out), 0);
    EXPECT_EQ(out.cUsedEntries, 4u);
    EXPECT_EQ(V(out.pEntries, out.pEntries + 4), V({1, 2, 3, 4}));
    ByteBufferFree(&out);
}

TEST(ByteView, QueriesOfNullViewGiveInvalidParameter)
{
    BYTEARRAY *array = nullptr;
    BYTEARRAYLENGTH length = 0;
    BYTEARRAYRANGE range;
    EXPECT_EQ(ByteViewQueryByteArray(nullptr, &array), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteViewQueryLength(nullptr, &length), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteViewQueryAvailableRange(nullptr, &range), RC_INVALID_PARAMETER);
    BYTEVIEW *view = nullptr;
    EXPECT_EQ(ByteViewCreate(&view, nullptr), RC_INVALID_PARAMETER);
}

struct BitsCase {
    const char *name;
    V bytes;
    // Position and length in bits; bit 0 is the highest bit of the first byte.
    BYTEARRAYRANGE bits;
    BYTE_ALIGNMENT alignment;
    V result;
    bool direct; /* the accessed bytes themselves */
};
// Example: 0xB4 is 1011 0100 and its bits 2 to 4 are 110. Right alignment moves them to the low
// end (0x06), left to the high end (0xC0), and no alignment leaves them in place with the rest
// cleared (0x30). Shifting can also save a byte: bits 6 to 9 of 0xAB 0xCD touch two bytes but fit
// in one, 0x0F or 0xF0.
const BitsCase kBits[] = {
    {"right_inside_byte", {0xB4}, {2, 3}, BYTE_ALIGNMENT_RIGHT, {0x06}, false},
    {"left_inside_byte", {0xB4}, {2, 3}, BYTE_ALIGNMENT_LEFT, {0xC0}, false},
    {"none_inside_byte", {0xB4}, {2, 3}, BYTE_ALIGNMENT_NO, {0x30}, false},
    {"right_ending_on_byte", {0x12, 0x34}, {4, 12}, BYTE_ALIGNMENT_RIGHT, {0x02, 0x34}, false},
    {"left_ending_on_byte", {0x12, 0x34}, {4, 12}, BYTE_ALIGNMENT_LEFT, {0x23, 0x40}, false},
    {"right_fewer_bytes_than_covered", {0xAB, 0xCD}, {6, 4}, BYTE_ALIGNMENT_RIGHT, {0x0F}, false},
    {"left_fewer_bytes_than_covered", {0xAB, 0xCD}, {6, 4}, BYTE_ALIGNMENT_LEFT, {0xF0}, false},
    {"none_clears_both_ends", {0xFF, 0xFF}, {3, 10}, BYTE_ALIGNMENT_NO, {0x1F, 0xF8}, false},
    {"whole_bytes_right", {0x12, 0x34}, {0, 16}, BYTE_ALIGNMENT_RIGHT, {0x12, 0x34}, true},
    {"whole_bytes_left", {0x12, 0x34}, {0, 16}, BYTE_ALIGNMENT_LEFT, {0x12, 0x34}, true},
    {"whole_bytes_none", {0x12, 0x34}, {0, 16}, BYTE_ALIGNMENT_NO, {0x12, 0x34}, true},
    {"other_alignment_covered_bytes", {0x12, 0x34}, {4, 4}, 0, {0x12}, true},
};
class AccessBits : public testing::TestWithParam<BitsCase>
{
};
TEST_P(AccessBits, AlignsBits)
{
    const BitsCase &c = GetParam();
    ViewOver v({c.bytes});
    const BYTE *data = nullptr, *plain = nullptr;
    size_t count = 0;
    BYTEARRAYRANGE bits = c.bits;
    ASSERT_EQ(ByteViewAccessBits(v.view, &bits, c.alignment, &data, &count), 0);
    EXPECT_EQ(V(data, data + count), c.result);
    v.access(0, 1, &plain);
    // The rows all start in byte 0, so a direct result has the same address as a plain access to
    // position 0. A shifted or masked result has to live elsewhere, as the array's bytes must not
    // change.
    EXPECT_EQ(data == plain, c.direct);
}
INSTANTIATE_TEST_SUITE_P(ByteView, AccessBits, testing::ValuesIn(kBits), caseName<BitsCase>);

TEST(ByteView, AccessBitsRefusals)
{
    ViewOver v({{1, 2}});
    const BYTE *data = nullptr;
    BYTEARRAYRANGE none = {0, 0}, past = {9, 8};
    EXPECT_EQ(ByteViewAccessBits(v.view, &none, BYTE_ALIGNMENT_NO, &data, nullptr),
              RC_INVALID_PARAMETER);
    // Two bytes have bits 0 to 15; the range covers bits 9 to 16 and so ends one bit too far.
    EXPECT_EQ(ByteViewAccessBits(v.view, &past, BYTE_ALIGNMENT_NO, &data, nullptr),
              RC_OUT_OF_RANGE);
}

// Progress calls recorded; cancelAt sets the cancel flag at that percent.
struct ProgressLog {
    std::vector<double> percents;
    // A negative value means no cancel.
    double cancelAt = -1;
    RC fail = 0;
    // Static, so that it can be passed as a plain function pointer; the log itself travels in the
    // context argument.
    static RC callback(void *context, double percent, bool *cancel)
    {
        auto *self = static_cast<ProgressLog *>(context);
        // Recorded before the cancel test, so the percent that triggers the cancel is the last one
        // in the log.
        self->percents.push_back(percent);
        if (percent >= self->cancelAt && self->cancelAt >= 0)
            *cancel = true;
        return self->fail;
    }
};

// The position is compared only for a hit, since a search without one has no range to check. The
// ASSERT leaves just this helper, not the calling test.
void expectHit(bool found, const BYTEARRAYRANGE &hit, bool expected, const BYTEARRAYRANGE &want)
{
    ASSERT_EQ(found, expected);
    if (found) {
        EXPECT_EQ(hit.Pos, want.Pos);
        EXPECT_EQ(hit.Length, want.Length);
    }
}

// The pattern is taken by reference because the result points into its memory: the vector must
// outlive the parameters and must not be resized meanwhile. Everything not set here starts as
// zero, including the progress callback and the printable table.
FIND_PARAMS findParams(FIND_TYPE type, uint64_t start, uint64_t length, V &pattern)
{
    FIND_PARAMS p = {};
    p.type = type;
    p.start = start;
    p.length = length;
    p.pattern = {pattern.size(), pattern.size(), 1, 256, pattern.data()};
    return p;
}

struct FindCase {
    const char *name;
    FIND_TYPE type;
    V pattern;
    uint64_t start;
    bool found;
    BYTEARRAYRANGE hit;
};
const V kHaystack = {0x78, 0x78, 0x41, 0x42, 0x78, 0x78, 0x41, 0x42};
// The mask {0x41, 0x02} hits at 2 because 0x41 & 0x41 and 0x42 & 0x02 both give the mask back;
// extra set bits do not matter. The mask 0x43 finds nothing, as no byte has all three of its bits.
// An empty pattern and an unknown type succeed without a hit.
const FindCase kFinds[] = {
    {"first_pattern", 1, {0x41, 0x42}, 0, true, {2, 2}},
    {"restart_after_first", 1, {0x41, 0x42}, 3, true, {6, 2}},
    {"missing_pattern", 2, {0x42, 0x41}, 0, false, {}},
    {"empty_pattern", 3, {}, 0, false, {}},
    {"mask_matches_superset_bits", 4, {0x41, 0x02}, 0, true, {2, 2}},
    {"mask_needs_every_bit", 4, {0x43}, 0, false, {}},
    {"unknown_type", 9, {0x41}, 0, false, {}},
};
class Find : public testing::TestWithParam<FindCase>
{
};
TEST_P(Find, FindsFirstMatchInWindow)
{
    const FindCase &c = GetParam();
    // The cut after three bytes falls between 0x41 and 0x42, so the first match lies across two
    // pieces.
    ViewOver v(
        {V(kHaystack.begin(), kHaystack.begin() + 3), V(kHaystack.begin() + 3, kHaystack.end())});
    V pattern = c.pattern;
    FIND_PARAMS p = findParams(c.type, c.start, kHaystack.size() - c.start, pattern);
    BYTEARRAYRANGE hit = {99, 99};
    // Starts as the opposite of the expected answer, so the search must set it itself.
    bool found = !c.found;
    ASSERT_EQ(ByteViewFind(v.view, &p, &hit, &found), 0);
    expectHit(found, hit, c.found, c.hit);
}
INSTANTIATE_TEST_SUITE_P(ByteView, Find, testing::ValuesIn(kFinds), caseName<FindCase>);

TEST(ByteView, MaskAcceptsSetBitsOnly)
{
    // 0xC3 & 0x81 is 0x81, a match; 0x41 & 0x81 is 0x01, so one of the two required bits is
    // missing.
    for (auto [byte, expected] : {std::pair<BYTE, bool>{0xC3, true}, {0x41, false}}) {
        ViewOver v(std::vector<V>{V{byte}});
        V pattern = {0x81};
        FIND_PARAMS p = findParams(FIND_TYPE_MASK, 0, 1, pattern);
        BYTEARRAYRANGE hit;
        bool found = !expected;
        ASSERT_EQ(ByteViewFind(v.view, &p, &hit, &found), 0);
        EXPECT_EQ(found, expected) << int(byte);
    }
}

struct RunCase {
    const char *name;
    bool longer;
    uint64_t start;
    bool found;
    BYTEARRAYRANGE hit;
};
// The text has runs of two, four and six letters, at 0, 3 and 8. With an exact length of 4 the run
// of six does not count, not even in part, so a search from 7 finds nothing; with longer runs
// allowed it is returned whole as {8, 6}.
const RunCase kRuns[] = {
    {"exact_length", false, 0, true, {3, 4}},
    {"exact_length_restarted", false, 7, false, {}},
    {"longer_allowed", true, 0, true, {3, 4}},
    {"longer_restarted_runs_to_end", true, 7, true, {8, 6}},
};
class PrintableRun : public testing::TestWithParam<RunCase>
{
};
TEST_P(PrintableRun, FindsRunsByTable)
{
    const RunCase &c = GetParam();
    V text = {'a', 'b', 0, 'c', 'd', 'e', 'f', 0, 'g', 'h', 'i', 'j', 'k', 'l'};
    // The cut falls inside the run at 3, between its second and third letter, so the run has to be
    // followed from one piece into the next.
    ViewOver v({V(text.begin(), text.begin() + 5), V(text.begin() + 5, text.end())});
    V none;
    FIND_PARAMS p = findParams(FIND_TYPE_PRINTABLE, c.start, text.size() - c.start, none);
    // Marks the lower-case letters alone as printable, so the zero bytes end the runs.
    for (int ch = 'a'; ch <= 'z'; ++ch)
        p.printable[ch] = 1;
    p.minimumLength = 4;
    p.findLonger = c.longer;
    BYTEARRAYRANGE hit = {};
    bool found = !c.found;
    ASSERT_EQ(ByteViewFind(v.view, &p, &hit, &found), 0);
    expectHit(found, hit, c.found, c.hit);
}
INSTANTIATE_TEST_SUITE_P(ByteView, PrintableRun, testing::ValuesIn(kRuns), caseName<RunCase>);

// Over 1,000 bytes of 'x' nothing matches; each whole percent of the examined positions is
// reported once, and a cancel at 30 % ends the search without a hit.
class FindProgress : public testing::TestWithParam<FIND_TYPE>
{
};
TEST_P(FindProgress, ReportsEachWholePercentOnceAndCancels)
{
    ViewOver v({V(1000, 'x')});
    // 'x' is 0x78, whose top bit is clear, so the mask 0x80 cannot match it. The text pattern 'y'
    // and the table holding just 'y' miss it as well, so all three types run through the whole
    // window.
    V pattern = {GetParam() == FIND_TYPE_MASK ? BYTE(0x80) : BYTE('y')};
    ProgressLog log;
    FIND_PARAMS p = findParams(GetParam(), 0, 1000, pattern);
    p.printable['y'] = 1;
    p.minimumLength = 1;
    p.progress = ProgressLog::callback;
    p.progressContext = &log;
    BYTEARRAYRANGE hit;
    bool found = true;
    ASSERT_EQ(ByteViewFind(v.view, &p, &hit, &found), 0);
    EXPECT_FALSE(found);
    ASSERT_EQ(log.percents.size(), 99u); // 1 to 99: position 0 is 0 %, 999 is 99 %
    EXPECT_EQ(log.percents.front(), 1.0);
    EXPECT_EQ(log.percents.back(), 99.0);
    // Assigning a fresh value keeps the object at its address, so the context pointer already
    // stored in the parameters stays valid.
    log = {};
    log.cancelAt = 30;
    found = true;
    ASSERT_EQ(ByteViewFind(v.view, &p, &hit, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(log.percents.back(), 30.0);
    // The reports 1 to 30, with none after the cancel.
    EXPECT_EQ(log.percents.size(), 30u);
}
INSTANTIATE_TEST_SUITE_P(ByteView, FindProgress,
                         testing::Values(FIND_TYPE_TEXT, FIND_TYPE_MASK, FIND_TYPE_PRINTABLE));

TEST(ByteView, FailingProgressEndsFindWithItsCode)
{
    ViewOver v({V(100, 'x')});
    V pattern = {'y'};
    ProgressLog log;
    log.fail = 12;
    FIND_PARAMS p = findParams(FIND_TYPE_TEXT, 0, 100, pattern);
    p.progress = ProgressLog::callback;
    p.progressContext = &log;
    BYTEARRAYRANGE hit;
    bool found = true;
    // The callback's own code comes back unchanged. This differs from a cancel, which ends the
    // search with success.
    EXPECT_EQ(ByteViewFind(v.view, &p, &hit, &found), 12);
    EXPECT_FALSE(found);
}

TEST(ByteView, FindWindowPastTheEndFailsWhenRead)
{
    ViewOver v({V(10, 'x')});
    V pattern = {'y'};
    // The window covers positions 5 to 14 of an array of ten bytes.
    FIND_PARAMS p = findParams(FIND_TYPE_TEXT, 5, 10, pattern);
    BYTEARRAYRANGE hit;
    bool found = true;
    EXPECT_EQ(ByteViewFind(v.view, &p, &hit, &found), RC_OUT_OF_RANGE);
    EXPECT_FALSE(found);
}

// 4 MiB chunks: a pattern and a run that both straddle the first chunk border are found the
// same as anywhere else.
TEST(ByteView, MatchesAcrossTheChunkBorder)
{
    const uint64_t border = 4 << 20;
    BYTEARRAY *array = nullptr;
    ByteArrayCreate(&array);
    const BYTE zero = 0, letter = 'q';
    // The run has three bytes on each side of the border and the pattern one on each side. The
    // zeros must be filled in first, since the other two are written over them.
    BYTEARRAYRANGE zeros = {0, border + 8}, run = {border - 3, 6}, pattern = {border - 1, 2};
    ASSERT_EQ(ByteArrayFillRange(array, &zeros, &zero, 1), 0);
    ASSERT_EQ(ByteArrayFillRange(array, &run, &letter, 1), 0);
    BYTEVIEW *view = nullptr;
    ByteViewCreate(&view, array);
    FIND_PARAMS p = {};
    p.type = FIND_TYPE_PRINTABLE;
    p.start = 0; /* the first chunk ends at the border */
    p.length = border + 8;
    p.printable['q'] = 1;
    // The full length of the run: a search that treated the chunks separately would see two runs
    // of three and miss it.
    p.minimumLength = 6;
    BYTEARRAYRANGE hit = {};
    bool found = false;
    ASSERT_EQ(ByteViewFind(view, &p, &hit, &found), 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(hit.Pos, border - 3);
    EXPECT_EQ(hit.Length, 6u);
    const BYTE ab[] = {'A', 'B'};
    BYTEBUFFER two = {2, 2, 1, 256, const_cast<BYTE *>(ab)};
    // Overwrites the two middle letters of the run through the array, after the view has already
    // searched it, so the second search must see the changed bytes.
    ASSERT_EQ(ByteArrayWriteBuffer(array, &pattern, &two), 0);
    V needle = {'A', 'B'};
    FIND_PARAMS q = findParams(FIND_TYPE_TEXT, 0, border + 8, needle);
    found = false;
    ASSERT_EQ(ByteViewFind(view, &q, &hit, &found), 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(hit.Pos, border - 1);
    ByteViewDestroy(view);
    ByteArrayDestroy(array);
}

TEST(ByteView, CompareCallbacks)
{
    BYTEARRAYRANGE a = {5, 1}, b = {5, 100}, c = {6, 0};
    // Equal despite lengths of 1 and 100, because only the position counts.
    EXPECT_EQ(CompareByteArrayRanges(&a, &b), 0);
    EXPECT_EQ(CompareByteArrayRanges(&a, &c), -1);
    EXPECT_EQ(CompareByteArrayRanges(&c, &a), 1);
    // A difference cut down to an int would be -2 here and give the wrong sign.
    BYTEARRAYPOS big = UINT64_MAX, small = 1;
    EXPECT_EQ(CompareByteArrayPos(&big, &small), 1);
    RGBCOLOR red = {1, 0, 0}, other = {0.5f, 1, 1}, nan = {NAN, 0, 0};
    // The first component decides, 1 against 0.5, although the other two are larger in the second
    // colour.
    EXPECT_EQ(RgbColorCompare(&red, &other), 1);
    EXPECT_EQ(RgbColorCompare(&other, &red), -1);
    EXPECT_EQ(RgbColorCompare(&red, &red), 0);
    // A NaN gives -1 on either side, so swapping the arguments does not swap the sign.
    EXPECT_EQ(RgbColorCompare(&nan, &red), -1);
    EXPECT_EQ(RgbColorCompare(&red, &nan), -1);
}

} // namespace
