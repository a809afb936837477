// Byte by Byte: position against position, never shifted.
#include "dvdiffsimple.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "difftest.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

const size_t kWindow = 0xA00000; // the windows of the walk

const RunsCase kRunsCases[] = {
    {"identical", "abcdef", "abcdef", {E(6)}},
    {"last_byte_differs", "abc", "abd", {E(2), C(1, 1)}},
    {"one_byte_appended", "abc", "abcd", {E(3), C(0, 1)}},
    {"changed_equal_appended", "xbc", "ybcd", {C(1, 1), E(2), C(0, 1)}},
    {"inserted_at_start_merges_into_closing_run", "abc", "zabc", {C(3, 4)}},
    {"empty_reference", "", "abcd", {C(0, 4)}},
    {"empty_candidate", "ab", "", {C(2, 0)}},
    {"both_empty", "", "", {C(0, 0)}},
    {"alternating", "aXbYc", "a1b2c", {E(1), C(1, 1), E(1), C(1, 1), E(1)}},
};

class SimpleRuns : public testing::TestWithParam<RunsCase> {};

TEST_P(SimpleRuns, MatchTheTableForBothIds)
{
    const RunsCase &c = GetParam();
    for (int32_t id : {DIFF_ALGORITHM_SIMPLE, DIFF_ALGORITHM_SIMPLE_AGAIN})
        EXPECT_EQ(compare(id, bytesOf(c.ref), bytesOf(c.cand)), c.runs) << "id " << id;
}

INSTANTIATE_TEST_SUITE_P(DiffSimple, SimpleRuns, testing::ValuesIn(kRunsCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(DiffSimple, ChangedRunsCoverExactlyWhatCmpSees)
{
    TempFolder folder;
    Bytes original = readBytes("/bin/ls");
    ASSERT_GT(original.size(), 4096u);
    Bytes patched = original;
    for (size_t at : {size_t(0), size_t(1), size_t(777), size_t(778), size_t(780),
                      original.size() / 2, original.size() - 1})
        patched[at] ^= 0x5A;
    patched.push_back(0x42);
    const std::string a = folder.file("ls"), b = folder.file("ls.patched");
    writeBytes(a, original);
    writeBytes(b, patched);
    TestArray ref(a), cand(b);
    const std::vector<Stretch> runs = compareArrays(DIFF_ALGORITHM_SIMPLE, ref.get(), cand.get());
    EXPECT_EQ(brokenInvariant(runs, original, patched), "");
    EXPECT_EQ(changedPositions(runs, original.size()), cmpPositions(a, b));
    EXPECT_EQ(runs.back(), C(1, 2)) << "the differing last byte merges into the closing run";
}

TEST(DiffSimple, CancelAfterTheFirstWindowStillCoversBothFiles)
{
    std::mt19937_64 rng(7);
    Bytes ref = randomBytes(rng, kWindow * 2 + 100), cand = ref;
    cand[5] ^= 1;
    cand[kWindow + 5] ^= 1;
    cand.resize(cand.size() - 30);
    TestArray r(ref), c(cand);
    TestDiff diff;
    CancelAt cancel{2};
    ASSERT_EQ(DiffSetCancelCheck(diff.get(), CancelAt::check, &cancel), 0);
    ASSERT_EQ(DiffRun(diff.get(), DIFF_ALGORITHM_SIMPLE, r.get(), c.get()), 0);
    const std::vector<Stretch> runs = runsOf(diff.get());
    EXPECT_EQ(brokenInvariant(runs, ref, cand), "");
    EXPECT_EQ(runs, (std::vector<Stretch>{E(5), C(1, 1), E(kWindow - 6),
                                      C(ref.size() - kWindow, cand.size() - kWindow)}));
}

struct CancelFromProgress {
    int calls = 0;
    static RC progress(void *context, int, bool *cancel, double, double)
    {
        *cancel = ++static_cast<CancelFromProgress *>(context)->calls == 2;
        return 0;
    }
};

TEST(DiffSimple, CancelFromProgressEndsTheWalkAtThatWindow)
{
    Bytes ref(kWindow * 3, 7), cand = ref;
    TestArray r(ref), c(cand);
    TestDiff diff;
    CancelFromProgress progress;
    ASSERT_EQ(DiffSetProgressCallback(diff.get(), CancelFromProgress::progress, &progress), 0);
    ASSERT_EQ(DiffRun(diff.get(), DIFF_ALGORITHM_SIMPLE, r.get(), c.get()), 0);
    // Call 1 is the run's 0 %, call 2 the second window's 33 %.
    EXPECT_EQ(runsOf(diff.get()), (std::vector<Stretch>{E(kWindow), C(2 * kWindow, 2 * kWindow)}));
}

// Arrays over files, read where they lie in the file's mapping or, where a window crosses a
// piece border, copied: each shape gives the runs of the same bytes in memory, and the changed
// runs hold exactly the positions where the bytes differ.
struct ArrayShape {
    const char *name;
    // Makes the array over path, whose bytes are *bytes, and changes *bytes to match.
    void (*make)(TestArray &array, const std::string &path, Bytes *bytes);
};

const ArrayShape kShapes[] = {
    {"one_file_piece", [](TestArray &, const std::string &, Bytes *) {}},
    {"memory_piece_inside_the_second_window",
     [](TestArray &array, const std::string &, Bytes *bytes) {
         const Bytes inserted = bytesOf("inserted");
         EXPECT_EQ(
             ByteArrayInsertBytes(array.get(), kWindow + 100, inserted.data(), inserted.size()), 0);
         bytes->insert(bytes->begin() + long(kWindow + 100), inserted.begin(), inserted.end());
     }},
    {"the_file_twice", [](TestArray &array, const std::string &path, Bytes *bytes) {
         TestArray again(path);
         const BYTEARRAYRANGE whole = {0, bytes->size()};
         EXPECT_EQ(ByteArrayAppendArrayRange(array.get(), &whole, again.get()), 0);
         const Bytes once = *bytes;
         bytes->insert(bytes->end(), once.begin(), once.end());
     }},
};

class SimpleOverFiles : public testing::TestWithParam<ArrayShape> {};

TEST_P(SimpleOverFiles, GiveTheRunsOfTheirBytes)
{
    std::mt19937_64 rng(11);
    Bytes ref = randomBytes(rng, kWindow + kWindow / 4, 4), cand = ref;
    for (size_t at : {size_t(0), kWindow - 1, kWindow, kWindow + 1, kWindow + 200, ref.size() - 1})
        cand[at] ^= 0x80;
    TempFolder folder;
    const std::string a = folder.file("ref"), b = folder.file("cand");
    writeBytes(a, ref);
    writeBytes(b, cand);
    TestArray r(a), c(b);
    GetParam().make(r, a, &ref);
    GetParam().make(c, b, &cand);
    const std::vector<Stretch> runs = compareArrays(DIFF_ALGORITHM_SIMPLE, r.get(), c.get());
    EXPECT_EQ(runs, compare(DIFF_ALGORITHM_SIMPLE, ref, cand));
    EXPECT_EQ(brokenInvariant(runs, ref, cand), "");
    std::vector<uint64_t> differing;
    for (size_t at = 0; at < cand.size(); ++at)
        if (ref[at] != cand[at])
            differing.push_back(at);
    EXPECT_EQ(changedPositions(runs, cand.size()), differing);
}

INSTANTIATE_TEST_SUITE_P(DiffSimple, SimpleOverFiles, testing::ValuesIn(kShapes),
                         [](const auto &i) { return std::string(i.param.name); });

// A file cut short while it is compared, at the second window's progress call: before that
// window, inside it, or inside a later one. The candidate differs from the reference at every
// whole MiB. The compare fails as a failed read, never with a crash nor with the missing bytes
// read as zeros; the runs cover both files as they were, the closing run starting where the
// walk got to: the window it could not start, or the last difference before the cut.
struct CutCase {
    const char *name;
    int side; // 0 the reference, 1 the candidate
    size_t length;
    size_t closingStart;
};

const size_t kMiB = 1 << 20;
const CutCase kCutCases[] = {
    {"reference_before_the_window", 0, kWindow / 2, kWindow},
    {"reference_inside_the_window", 0, 15 * kMiB + kMiB / 2, 15 * kMiB},
    {"reference_inside_a_later_window", 0, 25 * kMiB + kMiB / 2, 25 * kMiB},
    {"candidate_before_the_window", 1, kWindow / 2, kWindow},
    {"candidate_inside_the_window", 1, 15 * kMiB + kMiB / 2, 15 * kMiB},
    {"candidate_inside_a_later_window", 1, 25 * kMiB + kMiB / 2, 25 * kMiB},
};

struct CutAtSecondCall {
    std::string path;
    size_t length;
    int calls = 0;
    bool cut = false;
    static RC progress(void *context, int, bool *, double, double)
    {
        auto *self = static_cast<CutAtSecondCall *>(context);
        if (++self->calls == 2)
            self->cut = truncate(self->path.c_str(), off_t(self->length)) == 0;
        return 0;
    }
};

class SimpleCutShort : public testing::TestWithParam<CutCase> {};

TEST_P(SimpleCutShort, FailsAsAFailedRead)
{
    const Bytes ref(3 * kWindow, 7);
    Bytes cand = ref;
    for (size_t at = 0; at < cand.size(); at += kMiB)
        cand[at] = 8;
    TempFolder folder;
    const std::string paths[2] = {folder.file("ref"), folder.file("cand")};
    writeBytes(paths[0], ref);
    writeBytes(paths[1], cand);
    TestArray r(paths[0]), c(paths[1]);
    TestDiff diff;
    CutAtSecondCall cutter{paths[GetParam().side], GetParam().length};
    ASSERT_EQ(DiffSetProgressCallback(diff.get(), CutAtSecondCall::progress, &cutter), 0);
    TraceCapture trace;
    EXPECT_EQ(DiffRun(diff.get(), DIFF_ALGORITHM_SIMPLE, r.get(), c.get()), RC_FILE_READ);
    EXPECT_TRUE(cutter.cut);
    const std::vector<Stretch> runs = runsOf(diff.get());
    EXPECT_EQ(brokenInvariant(runs, ref, cand), "");
    const size_t rest = ref.size() - GetParam().closingStart;
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back(), C(rest, rest));
}

INSTANTIATE_TEST_SUITE_P(DiffSimple, SimpleCutShort, testing::ValuesIn(kCutCases),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace
