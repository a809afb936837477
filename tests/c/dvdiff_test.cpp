// The diff model: statistics, entries, observers and the compare run's frame.
#include "dvdiff.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "difftest.h"

namespace {

// The five counters in the order of the out parameters of DiffQueryStatistics, so a case can list
// them as a plain initializer. The first three count entries, the last two count bytes over both
// sides.
struct Stats {
    uint64_t insertions, deletions, changes, matched, unmatched;
    bool operator==(const Stats &o) const
    {
        return insertions == o.insertions && deletions == o.deletions && changes == o.changes &&
               matched == o.matched && unmatched == o.unmatched;
    }
};
std::ostream &operator<<(std::ostream &out, const Stats &s)
{
    return out << "ins " << s.insertions << " del " << s.deletions << " chg " << s.changes
               << " matched " << s.matched << " unmatched " << s.unmatched;
}

// Checks with EXPECT because an ASSERT needs a function that returns void.
Stats statsOf(DIFF *diff, int32_t *time = nullptr)
{
    Stats s = {};
    int32_t t = -1;
    EXPECT_EQ(DiffQueryStatistics(diff, &s.insertions, &s.deletions, &s.changes, &s.matched,
                                  &s.unmatched, &t),
              0);
    if (time)
        *time = t;
    return s;
}

struct StatisticsCase {
    const char *name;
    Stretch run;
    Stats stats;
};
// Matched bytes count on both sides, so three equal bytes give 6. A changed run counts as an
// insertion when just its reference length is 0, as a deletion when just its candidate length is
// 0, and otherwise as a change, even with both lengths 0.
const StatisticsCase kStatisticsCases[] = {
    {"equal_3", E(3), {0, 0, 0, 6, 0}},
    {"insertion_0_5", C(0, 5), {1, 0, 0, 0, 5}},
    {"deletion_4_0", C(4, 0), {0, 1, 0, 0, 4}},
    {"change_2_3", C(2, 3), {0, 0, 1, 0, 5}},
    {"change_0_0", C(0, 0), {0, 0, 1, 0, 0}},
};

class DiffStatistics : public testing::TestWithParam<StatisticsCase> {};

TEST_P(DiffStatistics, CountsOneRunAndResetClearsThem)
{
    const StatisticsCase &c = GetParam();
    TestDiff diff;
    // Runs are measured in bytes here and in bits by the API, hence the factor 8: C(2, 3) is
    // appended as 16 and 24.
    if (c.run.type == 'E')
        ASSERT_EQ(DiffAppendEqual(diff.get(), c.run.ref * 8), 0);
    else
        ASSERT_EQ(DiffAppendChanged(diff.get(), c.run.ref * 8, c.run.cand * 8), 0);
    EXPECT_EQ(statsOf(diff.get()), c.stats);
    EXPECT_EQ(runsOf(diff.get()), std::vector<Stretch>{c.run});
    DIFF_ENTRY *entry = nullptr;
    ASSERT_EQ(DiffQueryEntryByIndex(diff.get(), 0, &entry), 0);
    uint64_t display = 0;
    ASSERT_EQ(DiffEntryQueryDisplayLength(entry, &display), 0);
    // An entry is displayed as long as its longer side: C(2, 3) takes 24 bits.
    EXPECT_EQ(display, std::max(c.run.ref, c.run.cand) * 8);

    ASSERT_EQ(DiffReset(diff.get()), 0);
    // Starting at -1 makes the 0 below proof that the query wrote the time.
    int32_t time = -1;
    EXPECT_EQ(statsOf(diff.get(), &time), (Stats{0, 0, 0, 0, 0}));
    EXPECT_EQ(time, 0);
    EXPECT_TRUE(runsOf(diff.get()).empty());
}

INSTANTIATE_TEST_SUITE_P(Diff, DiffStatistics, testing::ValuesIn(kStatisticsCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Diff, EqualEntryAnswersItsLengthForBothSides)
{
    TestDiff diff;
    ASSERT_EQ(DiffAppendEqual(diff.get(), 24), 0);
    DIFF_ENTRY *entry = nullptr;
    ASSERT_EQ(DiffQueryEntryByIndex(diff.get(), 0, &entry), 0);
    // The candidate length starts at 99 so that the 0 read back must come from the call.
    uint64_t r = 0, c = 99;
    ASSERT_EQ(DiffEntryQueryLengths(entry, &r, &c), 0);
    EXPECT_EQ(r, 24u);
    EXPECT_EQ(c, 0u); // stored as it is
    // Asking by side gives the shared length, while the raw pair above is 24 and 0.
    ASSERT_EQ(DiffEntryQueryLength(entry, 1, &c), 0);
    EXPECT_EQ(c, 24u);
    EXPECT_EQ(DiffQueryEntryByIndex(diff.get(), 1, &entry), RC_OUT_OF_RANGE);
    EXPECT_EQ(DiffQueryEntryByIndex(diff.get(), -1, &entry), RC_OUT_OF_RANGE);
}

TEST(Diff, InsertAtZeroKeepsTheOrderOfTheOthers)
{
    TestDiff diff;
    ASSERT_EQ(DiffAppendEqual(diff.get(), 8), 0);
    ASSERT_EQ(DiffAppendChanged(diff.get(), 16, 0), 0);
    // The index is the last argument, and inserting at 0 shifts the others up: E(1), C(2, 0)
    // becomes C(0, 3), E(1), C(2, 0). Index 3 then equals the count, which is allowed and appends
    // E(4).
    ASSERT_EQ(DiffInsertChanged(diff.get(), 0, 24, 0), 0);
    ASSERT_EQ(DiffInsertEqual(diff.get(), 32, 3), 0);
    EXPECT_EQ(runsOf(diff.get()), (std::vector<Stretch>{C(0, 3), E(1), C(2, 0), E(4)}));
    // Index 5 lies beyond the append position of four entries, and the refusal must leave the list
    // as it was.
    EXPECT_EQ(DiffInsertEqual(diff.get(), 8, 5), RC_OUT_OF_RANGE);
    EXPECT_EQ(runsOf(diff.get()).size(), 4u);
}

// A log shared by several observers. Each One is the context of one registration and points back
// to the log, so both must live as long as notices can arrive.
struct Observed {
    std::vector<std::string> calls;
    struct One {
        Observed *owner;
        std::string name;
        RC fail;
    };
    // Logs the call before answering, so a refusing observer shows up in the list too.
    static RC observe(DIFF *, void *context, int notification)
    {
        auto *one = static_cast<One *>(context);
        one->owner->calls.push_back(one->name + ":" + std::to_string(notification));
        return one->fail;
    }
};

TEST(Diff, FailingObserverStopsTheLaterOnesAndKeepsTheEntries)
{
    TestDiff diff;
    Observed seen;
    Observed::One first{&seen, "first", 0}, second{&seen, "second", RC_INVALID_CONTEXT},
        third{&seen, "third", 0};
    for (auto *one : {&first, &second, &third})
        ASSERT_EQ(DiffAddObserver(diff.get(), Observed::observe, one), 0);
    ASSERT_EQ(DiffAppendEqual(diff.get(), 8), 0);
    // Observers run in the order they were added. The reset hands back the code of the second,
    // does not reach the third and leaves the entry in place. The append before it sent no notice,
    // so the log holds two calls.
    EXPECT_EQ(DiffReset(diff.get()), RC_INVALID_CONTEXT);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"first:0", "second:0"}));
    EXPECT_EQ(runsOf(diff.get()).size(), 1u) << "a refused reset discards nothing";

    ASSERT_EQ(DiffRemoveObserver(diff.get(), Observed::observe, &second), 0);
    // Removing a registration that is already gone succeeds as well.
    ASSERT_EQ(DiffRemoveObserver(diff.get(), Observed::observe, &second), 0);
    seen.calls.clear();
    ASSERT_EQ(DiffReset(diff.get()), 0);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"first:0", "third:0"}));
}

struct ProgressLog {
    std::vector<std::pair<double, double>> calls;
    // Leaves the cancel flag alone and returns 0, so the run goes on to its end.
    static RC record(void *context, int reserved, bool *, double r, double c)
    {
        EXPECT_EQ(reserved, 0);
        static_cast<ProgressLog *>(context)->calls.push_back({r, c});
        return 0;
    }
};

TEST(DiffRun, FramesTheAlgorithmWithProgressAndTheFinishNotice)
{
    TestDiff diff;
    ProgressLog progress;
    Observed seen;
    Observed::One one{&seen, "map", 0};
    ASSERT_EQ(DiffSetProgressCallback(diff.get(), ProgressLog::record, &progress), 0);
    ASSERT_EQ(DiffAddObserver(diff.get(), Observed::observe, &one), 0);
    TestArray ref(bytesOf("abc")), cand(bytesOf("abd"));
    ASSERT_EQ(DiffRun(diff.get(), DIFF_ALGORITHM_SIMPLE, ref.get(), cand.get()), 0);
    EXPECT_EQ(runsOf(diff.get()), (std::vector<Stretch>{E(2), C(1, 1)}));
    ASSERT_GE(progress.calls.size(), 2u);
    EXPECT_EQ(progress.calls.front(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(progress.calls.back(), std::make_pair(100.0, 100.0));
    // The run itself sends the finish notice 1 and no reset notice 0.
    EXPECT_EQ(seen.calls, std::vector<std::string>{"map:1"});
}

TEST(DiffRun, RefusesBadIdsAndMissingArraysBeforeAnyAlgorithmRuns)
{
    TestDiff diff;
    ProgressLog progress;
    ASSERT_EQ(DiffSetProgressCallback(diff.get(), ProgressLog::record, &progress), 0);
    TestArray ref(bytesOf("abc"));
    // Valid ids run from 1 to 7, so 0 and 8 are the nearest values outside.
    for (int32_t id : {0, 8, -1})
        EXPECT_EQ(DiffRun(diff.get(), id, ref.get(), ref.get()), RC_INVALID_PARAMETER) << id;
    for (int32_t id = 1; id <= 7; ++id) {
        EXPECT_EQ(DiffRun(diff.get(), id, ref.get(), nullptr), RC_INVALID_PARAMETER) << id;
        EXPECT_EQ(DiffRun(diff.get(), id, nullptr, ref.get()), RC_INVALID_PARAMETER) << id;
    }
    // A run that starts reports progress 0 first, so an empty log shows that the refusals came
    // earlier.
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_TRUE(runsOf(diff.get()).empty());
}

TEST(Diff, NullHandlesGiveInvalidParameter)
{
    int64_t count = 0;
    DIFF_ENTRY *entry = nullptr;
    uint64_t bits = 0;
    int32_t type = 0;
    DIFF *reference = nullptr;
    EXPECT_EQ(DiffDestroy(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffCreateReference(&reference, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffReset(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffAppendEqual(nullptr, 8), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffAppendChanged(nullptr, 8, 8), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffQueryEntryCount(nullptr, &count), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffQueryEntryByIndex(nullptr, 0, &entry), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffEntryQueryType(nullptr, &type), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffEntryQueryLength(nullptr, 0, &bits), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffEntryQueryDisplayLength(nullptr, &bits), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffQueryStatistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffSetProgressCallback(nullptr, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffSetCancelCheck(nullptr, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffAddObserver(nullptr, Observed::observe, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffNotifyObservers(nullptr, 0), RC_INVALID_PARAMETER);
    EXPECT_EQ(DiffRun(nullptr, 1, nullptr, nullptr), RC_INVALID_PARAMETER);
}

TEST(Diff, ReferencesKeepTheDiffAlive)
{
    DIFF *diff = nullptr, *second = nullptr;
    ASSERT_EQ(DiffCreate(&diff, nullptr), 0);
    // DiffCreate gives the first reference and this call the second, under the same pointer. The
    // diff ends with the second DiffDestroy, so the append in between must still work.
    ASSERT_EQ(DiffCreateReference(&second, diff), 0);
    EXPECT_EQ(second, diff);
    ASSERT_EQ(DiffDestroy(diff), 0);
    EXPECT_EQ(DiffAppendEqual(second, 8), 0); // still alive (the sanitizer checks the rest)
    ASSERT_EQ(DiffDestroy(second), 0);
}

} // namespace
