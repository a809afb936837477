// Byte by Byte: position against position, never shifted.
#include "dvdiffsimple.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "difftest.h"
#include "tempfolder.h"

namespace {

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
    const size_t kWindow = 0xA00000;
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
    const size_t kWindow = 0xA00000;
    Bytes ref(kWindow * 3, 7), cand = ref;
    TestArray r(ref), c(cand);
    TestDiff diff;
    CancelFromProgress progress;
    ASSERT_EQ(DiffSetProgressCallback(diff.get(), CancelFromProgress::progress, &progress), 0);
    ASSERT_EQ(DiffRun(diff.get(), DIFF_ALGORITHM_SIMPLE, r.get(), c.get()), 0);
    // Call 1 is the run's 0 %, call 2 the second window's 33 %.
    EXPECT_EQ(runsOf(diff.get()), (std::vector<Stretch>{E(kWindow), C(2 * kWindow, 2 * kWindow)}));
}

} // namespace
