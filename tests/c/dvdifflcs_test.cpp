// Ids 2, 4, 5 and 6: the table, its two lean twins and the suffix-sort matcher.
#include "dvdifflcs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "difftest.h"

namespace {

// Neighbouring equal bytes form a single run here, as in E(3) after the inserted byte.
const RunsCase kRunsCases[] = {
    {"one_byte_each", "x", "y", {C(1, 1)}},
    {"byte_inserted_first", "abc", "xabc", {C(0, 1), E(3)}},
    {"byte_deleted_inside", "axb", "ab", {E(1), C(1, 0), E(1)}},
    {"identical", "abcd", "abcd", {E(4)}},
    {"empty_reference", "", "ab", {C(0, 2)}},
    {"empty_candidate", "ab", "", {C(2, 0)}},
};

class LcsRuns : public testing::TestWithParam<RunsCase> {};

TEST_P(LcsRuns, MatchTheTableForTheThreeSubsequenceIds)
{
    const RunsCase &c = GetParam();
    for (int32_t id : {DIFF_ALGORITHM_LCS, DIFF_ALGORITHM_BIT_VECTOR,
                       DIFF_ALGORITHM_HUNT_SZYMANSKI})
        EXPECT_EQ(compare(id, bytesOf(c.ref), bytesOf(c.cand)), c.runs) << "id " << id;
}

INSTANTIATE_TEST_SUITE_P(DiffLcs, LcsRuns, testing::ValuesIn(kRunsCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The table is the measure for the other two. They must give the same runs, not just the same
// common length, so they must also settle ties between equally long solutions alike.
TEST(DiffLcs, BitVectorAndHuntSzymanskiGiveTheTablesRuns)
{
    const uint64_t seed = seedFromEnvironment(424242);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 150; ++round) {
        // Two to seven values make many ties; each third round uses the full byte range instead.
        const int values = round % 3 == 0 ? 256 : 2 + int(rng() % 6);
        const size_t maxLength = round % 15 == 0 ? 2000 : 300;
        // The remainder can be 0, so empty files occur too.
        Bytes ref = randomBytes(rng, rng() % maxLength, values);
        Bytes cand = round % 2 ? edited(rng, ref, 1 + int(rng() % 8))
                               : randomBytes(rng, rng() % maxLength, values);
        const std::vector<Stretch> table = compare(DIFF_ALGORITHM_LCS, ref, cand);
        // Checked on the table alone; the equalities below carry the result over to the other two.
        ASSERT_EQ(brokenInvariant(table, ref, cand), "") << "round " << round;
        ASSERT_EQ(compare(DIFF_ALGORITHM_BIT_VECTOR, ref, cand), table) << "round " << round;
        ASSERT_EQ(compare(DIFF_ALGORITHM_HUNT_SZYMANSKI, ref, cand), table) << "round " << round;
    }
}

TEST(DiffLcs, TableOverTheCapIsRefusedWithoutEntries)
{
    std::mt19937_64 rng(8);
    // The candidate is the reference without its first 1000 bytes, so the longest common part is
    // known to be 8000 bytes.
    Bytes ref = randomBytes(rng, 9000), cand(ref.begin() + 1000, ref.end());
    // One more row and column than bytes: 9001 x 8001 x 4 is 288,068,004 bytes, above 268,435,456.
    RC rc = 0; // 9001 x 8001 cells of 4 bytes pass 256 MiB
    EXPECT_TRUE(compare(DIFF_ALGORITHM_LCS, ref, cand, &rc).empty());
    EXPECT_EQ(rc, RC_OUT_OF_MEMORY);
    // The lean ones serve the same pair alike: the whole candidate is common.
    const std::vector<Stretch> runs = compare(DIFF_ALGORITHM_BIT_VECTOR, ref, cand);
    EXPECT_EQ(compare(DIFF_ALGORITHM_HUNT_SZYMANSKI, ref, cand), runs);
    EXPECT_EQ(brokenInvariant(runs, ref, cand), "");
    uint64_t common = 0;
    for (const Stretch &run : runs)
        common += run.type == 'E' ? run.ref : 0;
    EXPECT_EQ(common, cand.size());
}

TEST(DiffSuffixSort, FindsAMovedBlockAndKeepsTheInvariants)
{
    std::mt19937_64 rng(17);
    const Bytes head = randomBytes(rng, 3000), moved = randomBytes(rng, 500),
                tail = randomBytes(rng, 2000);
    Bytes ref = head, cand = randomBytes(rng, 40);
    ref.insert(ref.end(), moved.begin(), moved.end());
    ref.insert(ref.end(), tail.begin(), tail.end());
    cand.insert(cand.end(), moved.begin(), moved.end()); // moved to the front
    cand.insert(cand.end(), tail.begin(), tail.end());
    const std::vector<Stretch> runs = compare(DIFF_ALGORITHM_SUFFIX_SORT, ref, cand);
    EXPECT_EQ(brokenInvariant(runs, ref, cand), "");
    // The moved block and the tail follow each other in both files, so they join into one run of
    // 500 + 2000 bytes behind the unequal fronts of 3000 and 40.
    EXPECT_EQ(runs, (std::vector<Stretch>{C(3000, 40), E(2500)}));
}

// There is no second implementation to compare with, so random pairs are held to the invariants;
// the exact runs are checked just for the two small pairs at the end.
TEST(DiffSuffixSort, RandomPairsKeepTheInvariants)
{
    const uint64_t seed = seedFromEnvironment(31337);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 200; ++round) {
        // Even rounds use two to five values, which gives many repeated substrings to sort.
        const int values = round % 2 ? 256 : 2 + int(rng() % 4);
        Bytes ref = randomBytes(rng, rng() % 4000, values);
        Bytes cand = round % 3 ? edited(rng, ref, 1 + int(rng() % 10))
                               : randomBytes(rng, rng() % 4000, values);
        ASSERT_EQ(brokenInvariant(compare(DIFF_ALGORITHM_SUFFIX_SORT, ref, cand), ref, cand), "")
            << "round " << round;
    }
    EXPECT_EQ(compare(DIFF_ALGORITHM_SUFFIX_SORT, bytesOf("abcdefghij"), bytesOf("abcdefghij")),
              std::vector<Stretch>{E(10)});
    EXPECT_EQ(compare(DIFF_ALGORITHM_SUFFIX_SORT, bytesOf(""), bytesOf("ab")),
              std::vector<Stretch>{C(0, 2)});
}

} // namespace
