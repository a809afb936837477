// Advanced: the examples, a plain twin of the algorithm kept here, invariants and cancels.
#include "dvdiffadvanced.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "difftest.h"

namespace {

// ---- The twin: the algorithm step by step, whole files, reference-counted nodes ----

struct TwinNode {
    // A node pairs equal bytes at offset i of the reference block and j of the candidate block.
    // The level is the number of nodes in the chain that ends here; the score starts at 1 and
    // grows with links to direct neighbours.
    int i, j, score = 1, level = 1;
    // Shared, because a node replaced or dropped from the candidate list can still be part of
    // other chains.
    std::shared_ptr<TwinNode> predecessor;
};
using NodeRef = std::shared_ptr<TwinNode>;

// Tells whether chaining n behind p beats the chain n has now. A longer chain wins, then the lower
// score; tiesWin decides when both are equal. Without p the question is whether n is still
// unlinked.
bool twinIsBetter(const TwinNode &n, const TwinNode *p, bool tiesWin)
{
    if (!p)
        return n.level < 2;
    if (n.i == p->i || n.j == p->j)
        return false;
    // Linking would give n the level p->level + 1, which is above its present one.
    if (p->level >= n.level)
        return true;
    if (p->level + 1 < n.level)
        return false;
    // Here the levels would be equal, so the scores decide. With p at (4, 7) and score 3, n at (5,
    // 8) would score 5 and n at (5, 9) would score 4.
    const int s = p->score + (n.i == p->i + 1 ? 1 : 0) + (n.j == p->j + 1 ? 1 : 0);
    return n.score < s || (n.score == s && tiesWin);
}

// Must use the same score formula as twinIsBetter, or a link would not bring the value it was
// chosen for.
void twinLink(TwinNode &n, const NodeRef &p)
{
    n.predecessor = p;
    n.level = p->level + 1;
    n.score = p->score + (n.i == p->i + 1 ? 1 : 0) + (n.j == p->j + 1 ? 1 : 0);
}

// Places n among the candidates; returns minJ and the conflict flag.
std::pair<int, bool> twinPlace(std::vector<NodeRef> &candidates, const NodeRef &n)
{
    // The last link that wins in the loop sets the outcome, so a later branch can turn Extend into
    // New and the end that was to be replaced stays.
    enum { Discard, Extend, New } outcome = Discard;
    size_t extended = 0;
    bool conflict = false;
    int minJ = INT_MAX;
    NodeRef victim;
    // The distance starts at 0 and must be exceeded, so a candidate on the diagonal i == j cannot
    // become the victim.
    int victimLevel = INT_MAX, victimScore = INT_MAX, victimDistance = 0;
    // Runs from the newest candidate to the oldest. The list itself stays unchanged until the loop
    // is over, which keeps the reference c and the index k valid.
    for (size_t k = candidates.size(); k-- > 0;) {
        const NodeRef &c = candidates[k];
        // A new victim must be no better in level and score and lie strictly farther off the
        // diagonal than the one before. The test comes before the skip below, so nodes of the same
        // i take part in it.
        if (c->level <= victimLevel && c->score <= victimScore &&
            std::abs(c->i - c->j) > victimDistance) {
            victim = c;
            victimLevel = c->level;
            victimScore = c->score;
            victimDistance = std::abs(c->i - c->j);
        }
        if (c->i == n->i)
            continue;
        // Gives the caller the lowest j worth trying next: ends at j 4 and 9 give 5.
        minJ = std::min(minJ, c->j + 1);
        if (c->j < n->j) {
            if (twinIsBetter(*n, c.get(), false)) {
                twinLink(*n, c);
                outcome = Extend;
                extended = k;
            }
        } else {
            // The end c is not left of n, so n cannot follow it. The walk goes back along its
            // chain to the last node left of n and branches off there, keeping c as a candidate.
            // With equal j the predecessor is already left of n, since j grows strictly along a
            // chain.
            conflict = true;
            NodeRef a = c->predecessor;
            if (c->j != n->j)
                while (a && a->j >= n->j)
                    a = a->predecessor;
            if (!a) {
                // No ancestor lies left of n, so n starts a chain of its own, unless an earlier
                // candidate has already given it a link.
                if (n->level < 2) {
                    n->predecessor.reset();
                    outcome = New;
                }
            } else if (twinIsBetter(*n, a.get(), true)) {
                twinLink(*n, a);
                outcome = New;
            }
        }
    }
    if (outcome == Extend) {
        // The old end stays alive as the predecessor of n.
        candidates[extended] = n;
    } else if (outcome == New) {
        candidates.push_back(n);
        // The list holds at most 30 candidates between calls; the 31st pushes one out.
        if (candidates.size() == 31) {
            auto at = std::find(candidates.begin(), candidates.end(), victim);
            // Without a victim the search above ends at end(), which must not be erased. The
            // fallback takes the lowest level, and the strict comparison keeps the oldest of
            // equals.
            if (!victim) {
                at = candidates.begin();
                for (auto it = candidates.begin(); it != candidates.end(); ++it)
                    if ((*it)->level < (*at)->level)
                        at = it;
            }
            candidates.erase(at);
        }
    }
    return {minJ, conflict};
}

// The best end of the block's chains, or none.
NodeRef twinBlock(const uint8_t *r, int nR, const uint8_t *c, int nC)
{
    // The positions of each byte value in the candidate block, in ascending order because j is.
    std::vector<std::vector<int>> positions(256);
    for (int j = 0; j < nC; ++j)
        positions[c[j]].push_back(j);
    std::vector<int> seen(256, 0);
    std::vector<NodeRef> candidates;
    for (int i = 0; i < nR; ++i) {
        // How often this value has occurred before in the reference block.
        const int k = seen[r[i]]++;
        const std::vector<int> &list = positions[r[i]];
        int minJ = 0;
        // Starts up to eight places before the matching occurrence: the twelfth one has k = 11 and
        // starts at index 3. When the list is shorter than that, the byte gets no node.
        for (size_t at = size_t(std::max(0, k - 8)); at < list.size(); ++at) {
            if (list[at] < minJ)
                continue;
            auto n = std::make_shared<TwinNode>(TwinNode{i, list[at], 1, 1, nullptr});
            if (candidates.empty()) {
                candidates.push_back(n);
                break;
            }
            auto [newMinJ, conflict] = twinPlace(candidates, n);
            minJ = newMinJ;
            // Without a conflict n lies right of the ends it was compared with, and the later
            // positions would lie farther right still.
            if (!conflict)
                break;
        }
    }
    // The highest level wins, then the higher score; of equals the first in the list stays.
    NodeRef best;
    for (const NodeRef &n : candidates)
        if (!best || n->level > best->level ||
            (n->level == best->level && n->score > best->score))
            best = n;
    return best;
}

std::vector<Stretch> twin(const Bytes &ref, const Bytes &cand)
{
    const uint64_t lenR = ref.size(), lenC = cand.size();
    // Two empty files give a single C(0, 0).
    if (lenR == 0 || lenC == 0)
        return {C(lenR, lenC)};
    std::vector<Stretch> runs;
    // pR and pC are the positions in the files, run is the length of the equal stretch not yet
    // written.
    uint64_t pR = 0, pC = 0, run = 0;
    while (pR < lenR && pC < lenC) {
        if (ref[pR] == cand[pC]) {
            ++run, ++pR, ++pC;
            continue;
        }
        if (run > 0)
            runs.push_back(E(run));
        run = 0;
        // The chain is read from its end to its start. Inserting each piece at this one index puts
        // the pieces in file order.
        const auto index = runs.size();
        const int nR = int(std::min<uint64_t>(lenR - pR, 1024));
        const int nC = int(std::min<uint64_t>(lenC - pC, 2048));
        NodeRef best = twinBlock(&ref[pR], nR, &cand[pC], nC);
        if (!best) {
            // The blocks share no value, so both are skipped whole as one changed run.
            runs.push_back(C(uint64_t(nR), uint64_t(nC)));
            pR += uint64_t(nR);
            pC += uint64_t(nC);
            continue;
        }
        // Counts the equal bytes of the current stretch without the best node itself. For abcde
        // and abxde the block starts at c and x and ends in e: d is counted, giving E(1), with
        // C(1, 1) put before it.
        uint64_t count = 0;
        for (const TwinNode *cur = best.get(); cur;) {
            const TwinNode *p = cur->predecessor.get();
            const int gapR = p ? cur->i - p->i - 1 : cur->i;
            const int gapC = p ? cur->j - p->j - 1 : cur->j;
            if (p && gapR == 0 && gapC == 0) {
                ++count;
            } else {
                if (count > 0)
                    runs.insert(runs.begin() + long(index), E(count));
                count = 1;
                if (gapR > 0 || gapC > 0)
                    runs.insert(runs.begin() + long(index), C(uint64_t(gapR), uint64_t(gapC)));
            }
            cur = p;
        }
        // Moves onto the best node, not past it, so the loop above matches it again and can go on
        // beyond the block. That is why E(1), E(1) stand side by side in the examples. The block
        // starts at unequal bytes, so best is not (0, 0) and the position advances.
        pR += uint64_t(best->i);
        pC += uint64_t(best->j);
    }
    if (run > 0)
        runs.push_back(E(run));
    // One file has ended; what is left of the other is a changed run.
    if (lenR > pR || lenC > pC)
        runs.push_back(C(lenR - pR, lenC - pC));
    return runs;
}

// ---- Tests ----

const RunsCase kRunsCases[] = {
    {"identical", "abcdefgh", "abcdefgh", {E(8)}},
    {"prefix_of_candidate", "abc", "abcxyz", {E(3), C(0, 3)}},
    {"one_byte_changed", "abcde", "abxde", {E(2), C(1, 1), E(1), E(1)}},
    {"no_common_value", "abc", "xyz", {C(3, 3)}},
    {"one_byte_inserted", "abcd", "abxcd", {E(2), C(0, 1), E(1), E(1)}},
    {"empty_candidate", "abcd", "", {C(4, 0)}},
    {"empty_reference", "", "ab", {C(0, 2)}},
};

class AdvancedRuns : public testing::TestWithParam<RunsCase> {};

TEST_P(AdvancedRuns, MatchTheExamplesAndTheTwin)
{
    const RunsCase &c = GetParam();
    EXPECT_EQ(compare(DIFF_ALGORITHM_ADVANCED, bytesOf(c.ref), bytesOf(c.cand)), c.runs);
    // The twin must pass the same examples, since the random tests below use it as their measure.
    EXPECT_EQ(twin(bytesOf(c.ref), bytesOf(c.cand)), c.runs);
}

INSTANTIATE_TEST_SUITE_P(DiffAdvanced, AdvancedRuns, testing::ValuesIn(kRunsCases),
                         [](const auto &i) { return std::string(i.param.name); });

// Statistics agree with the entries.
void expectStatisticsOfRuns(DIFF *diff)
{
    uint64_t ins = 0, del = 0, chg = 0, matched = 0, unmatched = 0;
    ASSERT_EQ(DiffQueryStatistics(diff, &ins, &del, &chg, &matched, &unmatched, nullptr), 0);
    uint64_t i = 0, d = 0, c = 0, m = 0, u = 0;
    for (const Stretch &run : runsOf(diff)) {
        if (run.type == 'E') {
            // Matched bytes count once per side.
            m += 2 * run.ref;
            continue;
        }
        // Just a missing candidate side is a deletion, just a missing reference side an insertion;
        // the rest, C(0, 0) included, are changes.
        u += run.ref + run.cand;
        (run.ref && !run.cand ? d : !run.ref && run.cand ? i : c)++;
    }
    EXPECT_EQ(ins, i);
    EXPECT_EQ(del, d);
    EXPECT_EQ(chg, c);
    EXPECT_EQ(matched, m);
    EXPECT_EQ(unmatched, u);
}

// A random pair of one of four kinds: random, low entropy (4 to 8 values), text-like, edited
// copies. Low-entropy blocks cost the most (long candidate lists), so those inputs stay short.
std::pair<Bytes, Bytes> randomPair(std::mt19937_64 &rng, size_t maxLength)
{
    auto length = [&](size_t most) { return size_t(rng() % (most + 1)); };
    switch (rng() % 4) {
    case 0:
        return {randomBytes(rng, length(maxLength)), randomBytes(rng, length(maxLength))};
    case 1: {
        const int values = 4 + int(rng() % 5);
        Bytes a = randomBytes(rng, length(128), values);
        return {a, rng() % 2 ? randomBytes(rng, length(128), values)
                             : edited(rng, a, 1 + int(rng() % 3))};
    }
    case 2: {
        static const char *const kWords[] = {"the ", "diff ", "of ", "two ", "files\n", "and ", "a "};
        Bytes a;
        // The target length is drawn once. Whole words are added until it is reached, so the text
        // can run a few bytes over.
        for (size_t n = length(300); a.size() < n;) {
            const char *w = kWords[rng() % 7];
            a.insert(a.end(), w, w + strlen(w));
        }
        return {a, edited(rng, a, 1 + int(rng() % 3))};
    }
    default: {
        Bytes a = randomBytes(rng, length(maxLength));
        return {a, edited(rng, a, 1 + int(rng() % 4))};
    }
    }
}

TEST(DiffAdvanced, MatchesTheTwinOnRandomInputs)
{
    const uint64_t seed = seedFromEnvironment(20261219);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // A failing run can be repeated by giving this seed through the environment.
    std::cout << "seed " << seed << "\n";
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 1000; ++round) {
        // Rounds 0, 250, 500 and 750 take a long pair that spans many blocks.
        auto [ref, cand] = round % 250 == 0 ? [&] {
            Bytes a = randomBytes(rng, 65536);
            return std::make_pair(a, edited(rng, a, 5));
        }() : randomPair(rng, 2048);
        TestArray r(ref), c(cand);
        TestDiff diff;
        ASSERT_EQ(DiffRun(diff.get(), DIFF_ALGORITHM_ADVANCED, r.get(), c.get()), 0);
        const std::vector<Stretch> runs = runsOf(diff.get());
        // The invariants come first, as an empty string means none is broken and a text names the
        // fault more directly than a differing list.
        ASSERT_EQ(brokenInvariant(runs, ref, cand), "") << "round " << round;
        ASSERT_EQ(runs, twin(ref, cand)) << "round " << round;
        expectStatisticsOfRuns(diff.get());
    }
}

TEST(DiffAdvanced, MatchesTheTwinAcrossWindowEdges)
{
    const size_t kWindow = 0xA00000;
    std::mt19937_64 rng(11);
    Bytes ref = randomBytes(rng, kWindow + 5000), cand = ref;
    // Edits just before, at and after the first window's end, and near the second block.
    for (size_t at : {kWindow - 700, kWindow - 1, kWindow + 2})
        cand[at] ^= 0xFF;
    // These two edits shift what follows: 40 bytes in and 30 out leave the end of the candidate 10
    // bytes later than in the reference.
    cand.insert(cand.begin() + long(kWindow - 300), 40, 0x33);
    cand.erase(cand.begin() + 100, cand.begin() + 130);
    TestArray r(ref), c(cand);
    const std::vector<Stretch> runs = compareArrays(DIFF_ALGORITHM_ADVANCED, r.get(), c.get());
    EXPECT_EQ(brokenInvariant(runs, ref, cand), "");
    EXPECT_EQ(runs, twin(ref, cand));
}

TEST(DiffAdvanced, FullCandidateListWithoutVictimDropsTheOldestOfTheLowestLevel)
{
    // A reference of 40 distinct values against the same values twice: every chain ends on
    // the diagonal of the first copy, so no candidate qualifies as victim.
    Bytes ref, cand;
    // Gives 1, 6, 11 up to 196: distinct, and different from the 0 and 0xEE put in front.
    for (int v = 0; v < 40; ++v)
        ref.push_back(uint8_t(v * 5 + 1));
    cand = {0};
    for (int twice = 0; twice < 2; ++twice)
        for (int v = 0; v < 40; ++v)
            cand.push_back(uint8_t(v * 5 + 1));
    // The unequal first bytes open a block at once and keep the first copy at the same offsets as
    // the reference.
    ref.insert(ref.begin(), 0xEE);
    const std::vector<Stretch> runs = compare(DIFF_ALGORITHM_ADVANCED, ref, cand);
    EXPECT_EQ(runs, twin(ref, cand));
    EXPECT_EQ(brokenInvariant(runs, ref, cand), "");
}

TEST(DiffAdvanced, RealignsAfterAnInsertion)
{
    std::mt19937_64 rng(5);
    Bytes ref = randomBytes(rng, 200000), cand = ref;
    Bytes inserted = randomBytes(rng, 4096);
    cand.insert(cand.begin() + 100000, inserted.begin(), inserted.end());
    const std::vector<Stretch> runs = compare(DIFF_ALGORITHM_ADVANCED, ref, cand);
    EXPECT_EQ(brokenInvariant(runs, ref, cand), "");
    ASSERT_EQ(runs.back().type, 'E');
    EXPECT_GT(runs.back().ref, 200000u - 100000u - 16384u);
    uint64_t extraC = 0, extraR = 0;
    for (const Stretch &run : runs)
        if (run.type == 'C')
            extraC += run.cand, extraR += run.ref;
    // Equal runs have the same length on both sides, so the surplus of the changed runs must be
    // the inserted length.
    EXPECT_EQ(extraC - extraR, 4096u);
}

// Asks for the cancel from call number at onward. It does so through the flag and still returns 0,
// so the callback itself does not fail.
struct ProgressCancel {
    int at;
    int calls = 0;
    static RC progress(void *context, int, bool *cancel, double, double)
    {
        auto *p = static_cast<ProgressCancel *>(context);
        *cancel = ++p->calls >= p->at;
        return 0;
    }
};

TEST(DiffAdvanced, CancelAtAnyCallStillCoversBothFiles)
{
    const uint64_t seed = seedFromEnvironment(99);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    Bytes ref = randomBytes(rng, 100000), cand = edited(rng, ref, 60);
    TestArray r(ref), c(cand);
    for (int round = 0; round < 8; ++round) {
        TestDiff diff;
        // Both limits are drawn in each round, though one is used, so the random sequence does not
        // depend on the branch. Odd rounds cancel through progress, even ones through the cancel
        // check.
        ProgressCancel progress{2 + int(rng() % 60)};
        CancelAt check{1 + int(rng() % 80)};
        if (round % 2)
            ASSERT_EQ(DiffSetProgressCallback(diff.get(), ProgressCancel::progress, &progress), 0);
        else
            ASSERT_EQ(DiffSetCancelCheck(diff.get(), CancelAt::check, &check), 0);
        // A cancelled run still returns 0 and must leave entries that cover both files.
        ASSERT_EQ(DiffRun(diff.get(), DIFF_ALGORITHM_ADVANCED, r.get(), c.get()), 0);
        EXPECT_EQ(brokenInvariant(runsOf(diff.get()), ref, cand), "") << "round " << round;
        expectStatisticsOfRuns(diff.get());
    }
}

TEST(DiffAdvanced, UnrelatedFilesGiveBlockRuns)
{
    // No byte is shared, so blocks of 1024 and 2048 are taken until the rest, 3000 - 2048 = 952
    // and 5000 - 4096 = 904.
    Bytes ref(3000, 'a'), cand(5000, 'b');
    EXPECT_EQ(compare(DIFF_ALGORITHM_ADVANCED, ref, cand),
              (std::vector<Stretch>{C(1024, 2048), C(1024, 2048), C(952, 904)}));
}

} // namespace
