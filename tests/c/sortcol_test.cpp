// Sorted collection: look-up and insertion rules, destroy callbacks, and a randomized
// comparison with std::map.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sortcol.h"
#include "tracecapture.h"

namespace {

// Keys and values are small integers carried in the pointers themselves.
void *asPointer(intptr_t n)
{
    return reinterpret_cast<void *>(n);
}

// Casts the pointer back without reading through it, so keys and values need no storage and number
// 0 travels as a null pointer.
intptr_t asNumber(const void *p)
{
    return reinterpret_cast<intptr_t>(p);
}

int compareCalls = 0;
std::vector<std::string> destroyed;
// No test inserts key -1, so this default means that no callback fails. A test that sets it must
// put -1 back before TearDown if the failing pair is still in the collection, because TearDown
// expects a clean SortColDestroy.
intptr_t failingKey = -1; // a key whose destroy callback fails

// The sought key comes first and the stored one second, so a negative result means that the sought
// key belongs before the element. Each call is counted, which lets tests check how many
// comparisons an operation costs.
int compareNumbers(const void *sought, const void *element)
{
    compareCalls++;
    intptr_t a = asNumber(sought), b = asNumber(element);
    return a < b ? -1 : a > b ? 1 : 0;
}

RC destroyKey(void *key)
{
    // Logged before the result is decided, so a key whose callback fails still shows up in the
    // list.
    destroyed.push_back(std::string(1, 'k').append(std::to_string(asNumber(key))));
    return asNumber(key) == failingKey ? RC_INCONSISTENT_STATE : 0;
}

RC destroyValue(void *value)
{
    destroyed.push_back(std::string(1, 'v').append(std::to_string(asNumber(value))));
    return 0;
}

// Gives each test a fresh collection and resets the globals, which the plain function callbacks
// share with the tests.
class SortColTest : public testing::Test {
protected:
    void SetUp() override
    {
        compareCalls = 0;
        destroyed.clear();
        failingKey = -1;
        ASSERT_EQ(SortColCreate(&col, compareNumbers, destroyKey, destroyValue), 0);
    }
    void TearDown() override { EXPECT_EQ(SortColDestroy(col), 0); }

    int insert(intptr_t key, intptr_t value)
    {
        int index = -1;
        // EXPECT rather than ASSERT, since the fatal form can only be used in functions that
        // return void. After a failure the caller sees whatever the call left in index, which
        // starts at an impossible -1.
        EXPECT_EQ(SortColInsertElement(col, asPointer(key), asPointer(value), &index), 0);
        return index;
    }
    int count()
    {
        int n = -1;
        SortColQueryElementCount(col, &n);
        return n;
    }
    std::vector<intptr_t> values()
    {
        std::vector<intptr_t> out;
        for (int i = 0; i < count(); ++i) {
            void *value = nullptr;
            EXPECT_EQ(SortColQueryElementByIndex(col, i, &value), 0);
            out.push_back(asNumber(value));
        }
        return out;
    }

    SORTCOL *col = nullptr;
};

TEST_F(SortColTest, LookupInEmptyCollectionCallsNoCompare)
{
    // Starting values are the opposite of the expected results, or recognisable, so the checks
    // show what the call wrote: found and index must change, while value must keep its 99.
    bool found = true;
    int index = -1;
    void *value = asPointer(99);
    EXPECT_EQ(SortColQueryElementByKey(col, asPointer(5), &value, &index, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(asNumber(value), 99);
    EXPECT_EQ(compareCalls, 0);
}

TEST_F(SortColTest, AscendingInsertionsCompareOncePerKey)
{
    // Key 3 meets two stored keys yet costs one comparison. Only a comparison with 2, the highest
    // key, can settle its place alone; starting at 1 would need a second call.
    const int expectedCalls[] = {0, 1, 1};
    for (intptr_t key = 1; key <= 3; ++key) {
        compareCalls = 0;
        EXPECT_EQ(insert(key, key * 10), key - 1);
        EXPECT_EQ(compareCalls, expectedCalls[key - 1]);
    }
}

TEST_F(SortColTest, InsertsAtTheKeysPlace)
{
    insert(10, 1);
    insert(30, 3);
    insert(50, 5);
    EXPECT_EQ(insert(20, 2), 1);
    EXPECT_EQ(insert(60, 6), 4);
    // Key 0 and value 0 are both null pointers here, so this also shows that null is accepted as
    // an ordinary key and value.
    EXPECT_EQ(insert(0, 0), 0);
    EXPECT_EQ(values(), (std::vector<intptr_t>{0, 1, 2, 3, 5, 6}));
    bool found = false;
    int index = -1;
    // A failed look-up reports where the key would go. The keys are 0, 10, 20, 30, 50, 60, so 40
    // belongs at index 4, where 50 stands now. The value is not wanted, hence the null argument.
    SortColQueryElementByKey(col, asPointer(40), nullptr, &index, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(index, 4);
}

TEST_F(SortColTest, EqualKeyReplacesAndReleasesTheOldPair)
{
    insert(1, 100);
    insert(2, 200);
    EXPECT_EQ(insert(1, 111), 0);
    EXPECT_EQ(count(), 2);
    // The key is released before its value. Old and new key both log as k1, so it is v100 that
    // shows the old pair went and not the new one.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"k1", "v100"}));
    EXPECT_EQ(values(), (std::vector<intptr_t>{111, 200}));
}

TEST_F(SortColTest, FailingKeyCallbackKeepsThePair)
{
    TraceCapture trace;
    insert(7, 70);
    failingKey = 7;
    // Replacing has to release the old key first. When that fails the error comes back, value 70
    // stays in place and 71 is not stored.
    EXPECT_EQ(SortColInsertElement(col, asPointer(7), asPointer(71), nullptr),
              RC_INCONSISTENT_STATE);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"k7"})); // value callback not reached
    EXPECT_EQ(values(), (std::vector<intptr_t>{70}));
    EXPECT_EQ(SortColDeleteElementByIndex(col, 0), RC_INCONSISTENT_STATE);
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(trace.contains("Encountered error 'Inconsistent state' ('14')"));
    // Pair 7 is still stored, so TearDown could not destroy the collection without an error if
    // this key kept failing.
    failingKey = -1;
}

TEST_F(SortColTest, DeleteByIndexOutsideTheRangeChangesNothing)
{
    TraceCapture trace;
    insert(1, 1);
    // With one element only index 0 is valid, so -1 and 1 test the nearest index on either side.
    EXPECT_EQ(SortColDeleteElementByIndex(col, -1), RC_OUT_OF_RANGE);
    EXPECT_EQ(SortColDeleteElementByIndex(col, 1), RC_OUT_OF_RANGE);
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(trace.contains("Encountered error 'Out of Range' ('2')"));
    void *value = nullptr;
    EXPECT_EQ(SortColQueryElementByIndex(col, 1, &value), RC_OUT_OF_RANGE);
}

TEST_F(SortColTest, DeleteByValueTakesTheFirstMatch)
{
    // Value 9 sits under keys 1 and 3. Deleting by value removes only the one at index 0, leaving
    // 8 and 9. Keys are appended in ascending order, so the collection stays sorted.
    SortColAppendElement(col, asPointer(1), asPointer(9));
    SortColAppendElement(col, asPointer(2), asPointer(8));
    SortColAppendElement(col, asPointer(3), asPointer(9));
    int index = -1;
    bool found = false;
    EXPECT_EQ(SortColDeleteElementByValue(col, asPointer(9), &index, &found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(values(), (std::vector<intptr_t>{8, 9}));
    // A missing value is not an error: the call returns 0 and only found tells the difference. It
    // is still true from the call before, so the check proves that it was written.
    EXPECT_EQ(SortColDeleteElementByValue(col, asPointer(5), &index, &found), 0);
    EXPECT_FALSE(found);
}

TEST_F(SortColTest, DeleteByKeyReportsWhetherFound)
{
    insert(4, 40);
    insert(6, 60);
    int index = -1;
    bool found = false;
    EXPECT_EQ(SortColDeleteElementByKey(col, asPointer(6), &index, &found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(SortColDeleteElementByKey(col, asPointer(5), nullptr, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(values(), (std::vector<intptr_t>{40}));
}

TEST_F(SortColTest, MoveHandsPairsOverWithoutReleasingThem)
{
    SORTCOL *source = nullptr;
    ASSERT_EQ(SortColCreate(&source, compareNumbers, destroyKey, destroyValue), 0);
    insert(1, 1);
    EXPECT_EQ(SortColMoveElements(col, source), 0); // empty source: nothing happens
    EXPECT_EQ(count(), 1);
    SortColInsertElement(source, asPointer(5), asPointer(5), nullptr);
    SortColInsertElement(source, asPointer(6), asPointer(6), nullptr);
    // The source keys 5 and 6 are above the 1 already in col, so the joined sequence remains in
    // key order.
    EXPECT_EQ(SortColMoveElements(col, source), 0);
    EXPECT_EQ(values(), (std::vector<intptr_t>{1, 5, 6}));
    int left = -1;
    SortColQueryElementCount(source, &left);
    EXPECT_EQ(left, 0);
    EXPECT_TRUE(destroyed.empty());
    // TearDown only destroys col, so the test must destroy the source itself. The moved pairs now
    // belong to col, and no callback may run for them here.
    SortColDestroy(source);
    EXPECT_TRUE(destroyed.empty());
}

TEST_F(SortColTest, EmptyReleasesEveryPairInOrderAndStopsAtAFailure)
{
    TraceCapture trace;
    insert(1, 10);
    insert(2, 20);
    insert(3, 30);
    failingKey = 2;
    EXPECT_EQ(SortColEmpty(col), RC_INCONSISTENT_STATE);
    // The failure at key 2 ends the releasing: v20 and the whole pair 3 get no callback. The count
    // is 0 all the same, and the insertion below shows that the collection remains usable.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"k1", "v10", "k2"}));
    EXPECT_EQ(count(), 0);
    failingKey = -1;
    insert(4, 40);
    EXPECT_EQ(values(), (std::vector<intptr_t>{40}));
}

TEST_F(SortColTest, LastReferenceReleasesThePairs)
{
    insert(1, 10);
    SORTCOL *reference = nullptr;
    ASSERT_EQ(SortColCreateReference(&reference, col), 0);
    // A reference is the same pointer, not a copy, and each one needs its own SortColDestroy. The
    // first such call releases nothing while the other reference is left.
    EXPECT_EQ(reference, col);
    EXPECT_EQ(SortColDestroy(reference), 0);
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(values(), (std::vector<intptr_t>{10})); // TearDown drops the last one
}

TEST_F(SortColTest, DumpWalksInIndexOrderAndStopsAtNonZero)
{
    TraceCapture trace;
    for (intptr_t key : {3, 1, 2})
        insert(key, key);
    std::vector<intptr_t> seen;
    // Captures nothing, so it can convert to a plain function pointer; the list to fill arrives
    // through context. Returning RC_CANCELED at 2 ends the walk before 3, and SortColDump passes
    // that code on.
    auto dump = [](void *value, void *context) -> RC {
        auto *out = static_cast<std::vector<intptr_t> *>(context);
        out->push_back(asNumber(value));
        return asNumber(value) == 2 ? RC_CANCELED : 0;
    };
    EXPECT_EQ(SortColDump(col, dump, &seen), RC_CANCELED);
    EXPECT_EQ(seen, (std::vector<intptr_t>{1, 2}));
}

TEST(SortCol, NullCollectionsAreRefused)
{
    TraceCapture trace;
    SORTCOL *reference = nullptr;
    bool found = true;
    EXPECT_EQ(SortColCreateReference(&reference, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(SortColEmpty(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(SortColQueryElementByKey(nullptr, nullptr, nullptr, nullptr, &found),
              RC_INVALID_PARAMETER);
}

TEST(CompareUnicodeCharacters, OrdersByUnsignedCodeUnit)
{
    // 0xd800 is 55296 unsigned but would be -10240 as a signed 16-bit number. A signed comparison
    // would place it before 0x41 and fail the last check.
    const uint16_t a = 0x0041, e = 0x00e9, high = 0xd800;
    EXPECT_EQ(CompareUnicodeCharacters(&a, &e), -1);
    EXPECT_EQ(CompareUnicodeCharacters(&e, &a), 1);
    EXPECT_EQ(CompareUnicodeCharacters(&e, &e), 0);
    EXPECT_EQ(CompareUnicodeCharacters(&high, &a), 1);
}

// Reads the variable as a decimal number. Text that does not start with one gives 0, not the
// fallback, which is used only when the variable is unset.
uint64_t seedFromEnv(const char *name, uint64_t fallback)
{
    const char *text = getenv(name);
    return text ? strtoull(text, nullptr, 10) : fallback;
}

// Applies the same random edits to the collection and to a std::map, which also keeps unique keys
// in ascending order, so an element's index equals its distance from the map's beginning.
TEST_F(SortColTest, RandomEditsMatchStdMap)
{
    const uint64_t seed = seedFromEnv("TEST_SEED", 20261219);
    // Adds the seed to any failure message; setting TEST_SEED to it repeats the same sequence of
    // edits.
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    std::map<intptr_t, intptr_t> model;
    for (int step = 0; step < 20000; ++step) {
        // Just 500 possible keys over 20000 steps make repeats frequent, so insertions often
        // replace and deletions often hit.
        const intptr_t key = intptr_t(rng() % 500);
        const int action = int(rng() % 10);
        // Out of ten actions, five insert, two delete by key, one deletes by index and two look
        // up. Action 7 becomes a look-up when the model is empty, which also avoids a remainder by
        // zero.
        if (action < 5) {
            const intptr_t value = intptr_t(rng() % 100000);
            int index = insert(key, value);
            model[key] = value;
            ASSERT_EQ(index, std::distance(model.begin(), model.find(key))) << "step " << step;
        } else if (action < 7) {
            bool found = false;
            int index = -1;
            ASSERT_EQ(SortColDeleteElementByKey(col, asPointer(key), &index, &found), 0);
            ASSERT_EQ(found, model.erase(key) == 1) << "step " << step;
        } else if (action < 8 && !model.empty()) {
            const int index = int(rng() % model.size());
            ASSERT_EQ(SortColDeleteElementByIndex(col, index), 0);
            model.erase(std::next(model.begin(), index));
        } else {
            bool found = false;
            int index = -1;
            void *value = nullptr;
            ASSERT_EQ(SortColQueryElementByKey(col, asPointer(key), &value, &index, &found), 0);
            // lower_bound gives the first key not less than the sought one, which is the place a
            // failed look-up must report. Past the highest key it is end(), whose distance equals
            // the element count.
            auto at = model.lower_bound(key);
            ASSERT_EQ(found, at != model.end() && at->first == key) << "step " << step;
            ASSERT_EQ(index, std::distance(model.begin(), at)) << "step " << step;
            if (found) {
                ASSERT_EQ(asNumber(value), at->second) << "step " << step;
            }
        }
        ASSERT_EQ(count(), int(model.size())) << "step " << step;
    }
    std::vector<intptr_t> expected;
    for (const auto &[key, value] : model)
        expected.push_back(value);
    EXPECT_EQ(values(), expected);
}

} // namespace
