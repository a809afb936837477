// Results tree: placement and lengths of structure starts, elements, masks and ends; the
// position index with its group nodes; the batched hand-over; cuts and what they undo; the
// look-ups by position, element and range; single results and their records.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "element.h"
#include "results.h"
#include "resultspriv.h"
#include "tracecapture.h"

namespace {

// A collection with elements of its own; every handle is released at the end.
class Tree {
public:
    // Uses EXPECT because gtest's ASSERT macros can't return from a constructor. The root is
    // borrowed from the collection and isn't released separately.
    Tree()
    {
        EXPECT_EQ(ResultsCreate(&results), 0);
        EXPECT_EQ(ResultsQueryRootResult(results, &root), 0);
    }
    // Results returned by the helpers belong to the collection, so they need no release of their
    // own. The elements were created by this class, which drops one reference for each after the
    // collection is gone.
    ~Tree()
    {
        EXPECT_EQ(ResultsDestroy(results), 0);
        for (STRUCTURE_ELEMENT *e : m_elements)
            EXPECT_EQ(StructureElementDestroy(e), 0);
    }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    // The tree owns the returned element until its destructor, so tests don't destroy it, and it
    // stays valid after the results made from it are cut.
    STRUCTURE_ELEMENT *newElement()
    {
        STRUCTURE_ELEMENT *e = nullptr;
        EXPECT_EQ(StructureElementCreate(&e, ELEMENT_BINARY, nullptr, true), 0);
        m_elements.push_back(e);
        return e;
    }
    // A linked start at bit 0 goes to the end of the open structure's contents, and its length
    // counts in its parents. An unlinked one stays at the given bit and leaves the parent's length
    // alone. Either way it becomes the open structure.
    RESULT *start(uint64_t bit, bool linked = true, int32_t iteration = 0)
    {
        RESULT *r = nullptr;
        EXPECT_EQ(ResultsAddStructureStart(results, nullptr, nullptr, bit, iteration, nullptr,
                                           linked, &r),
                  0);
        return r;
    }
    // There is no position argument: the element goes where the open structure's contents end.
    // Without e a fresh element is made, so that repeated calls don't look like iterations of one
    // element.
    RESULT *element(int64_t bits, STRUCTURE_ELEMENT *e = nullptr, int32_t iteration = 0)
    {
        RESULT *r = nullptr;
        EXPECT_EQ(ResultsAddStructureElement(results, nullptr, e ? e : newElement(), bits,
                                             iteration, nullptr, &r),
                  0);
        return r;
    }
    // Gives null when the bit doesn't lie beyond the contents, as no rest is made then. Tests
    // therefore use end(0) simply to close the open structure.
    RESULT *end(uint64_t bit)
    {
        RESULT *r = nullptr;
        EXPECT_EQ(ResultsAddStructureEnd(results, nullptr, bit, &r), 0);
        return r;
    }
    // Turns "not found" into null, so tests can compare the answer directly with an expected
    // result.
    RESULT *at(uint64_t bit)
    {
        RESULT *r = nullptr;
        bool found = false;
        EXPECT_EQ(ResultsQueryResultByPosition(results, bit, &r, nullptr, &found), 0);
        return found ? r : nullptr;
    }
    // Counts the root's children, not the whole tree: a structure with four elements adds one. The
    // -1 makes a query that writes nothing differ from an empty tree.
    int32_t count()
    {
        int32_t n = -1;
        EXPECT_EQ(ResultsQueryCount(results, &n), 0);
        return n;
    }
    // Counts entries of the position index, where results starting at the same bit share one. A
    // root, a structure and its first element at bit 0 make one entry, not three.
    int32_t entries()
    {
        int32_t n = -1;
        EXPECT_EQ(ResultsQueryResultCount(results, &n), 0);
        return n;
    }

    // Public so tests can call the library directly for cases the helpers don't cover, such as
    // expected failures.
    RESULTS *results = nullptr;
    RESULT *root = nullptr;

private:
    // Holds one owned reference per created element.
    std::vector<STRUCTURE_ELEMENT *> m_elements;
};

// Starts from -1, which no length here equals, so a query that leaves the output alone can't pass
// for an empty result.
int64_t lengthBits(RESULT *r)
{
    int64_t bits = -1;
    EXPECT_EQ(ResultQueryLengthBits(r, &bits), 0);
    return bits;
}
uint64_t startBits(RESULT *r)
{
    uint64_t bits = 0;
    EXPECT_EQ(ResultQueryStartBits(r, &bits), 0);
    return bits;
}
int32_t childCount(RESULT *r)
{
    int32_t n = -1;
    EXPECT_EQ(ResultQueryChildCount(r, &n), 0);
    return n;
}
// The parent comes back borrowed and isn't destroyed by callers. Null is the answer for the root
// and for results detached by a cut or by the end of their collection.
RESULT *parentOf(RESULT *r)
{
    RESULT *p = nullptr;
    EXPECT_EQ(ResultQueryParent(r, &p), 0);
    return p;
}

TEST(Results, NewCollectionHoldsOnlyTheRoot)
{
    Tree t;
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(t.count(), 0);
    // The root has no children but takes an index entry of its own at bit 0.
    EXPECT_EQ(t.entries(), 1);
    int32_t level = -1;
    EXPECT_EQ(ResultQueryLevel(t.root, &level), 0);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(startBits(t.root), 0u);
    // Preset to a value other than null, so the check below passes only if the query itself writes
    // null.
    HSTRUCTURE structure = reinterpret_cast<HSTRUCTURE>(1);
    EXPECT_EQ(ResultQueryStructure(t.root, &structure, nullptr), 0);
    EXPECT_EQ(structure, nullptr);
    EXPECT_EQ(parentOf(t.root), nullptr);
}

TEST(Results, StartsAtOneBitShareAGroupThatShowsTheElement)
{
    Tree t;
    RESULT *s = t.start(0);
    RESULT *e = t.element(8);
    EXPECT_EQ(t.entries(), 1); // root, structure start and element: one group at 0
    RESULT *shown = nullptr;
    EXPECT_EQ(ResultsQueryResultByIndex(t.results, 0, &shown), 0);
    // The root and the structure start were at bit 0 first, yet the group answers with the
    // element.
    EXPECT_EQ(shown, e);
    EXPECT_EQ(t.at(0), e);
    EXPECT_EQ(parentOf(e), s);
    EXPECT_EQ(parentOf(s), t.root);
    int32_t level = -1;
    EXPECT_EQ(ResultQueryLevel(e, &level), 0);
    // The root is level 0, the structure 1 and the element in it 2.
    EXPECT_EQ(level, 2);
}

// Expected root lengths for a structure at bit 32 holding a 16-bit element and then ended at bit
// 56. A length sums contents and doesn't measure from bit 0, so the linked root shows 16 after the
// element, not 48.
struct LinkCase {
    const char *name;
    bool linked;
    int64_t rootBitsAfterElement;
    int64_t rootBitsAfterEnd;
};
// In the linked row the root takes the element's 16 bits and then the 8 of the rest, giving 24. In
// the unlinked row neither reaches it.
const LinkCase kLinkCases[] = {
    {"linked_structure_grows_the_root", true, 16, 24},
    {"placed_structure_leaves_the_root", false, 0, 0},
};
class ResultsLengths : public testing::TestWithParam<LinkCase> {};

TEST_P(ResultsLengths, PropagateThroughLinkedStructuresOnly)
{
    const LinkCase &c = GetParam();
    Tree t;
    RESULT *s = t.start(32, c.linked);
    RESULT *e = t.element(16);
    EXPECT_EQ(startBits(e), 32u);
    EXPECT_EQ(lengthBits(s), 16);
    EXPECT_EQ(lengthBits(t.root), c.rootBitsAfterElement);
    // The contents end at 32 + 16 = 48 and the structure is said to end at 56, so a rest of 8 bits
    // from 48 fills the gap.
    RESULT *rest = t.end(32 + 24);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(startBits(rest), 48u);
    EXPECT_EQ(lengthBits(rest), 8);
    EXPECT_EQ(lengthBits(s), 24);
    EXPECT_EQ(lengthBits(t.root), c.rootBitsAfterEnd);
    // Cutting the end gives the lengths back.
    EXPECT_EQ(ResultsCut(t.results, rest), 0);
    // Removing the rest takes its 8 bits off the structure, from 24 back to 16, and off the root
    // only where they had been added.
    EXPECT_EQ(lengthBits(s), 16);
    EXPECT_EQ(lengthBits(t.root), c.rootBitsAfterElement);
}
INSTANTIATE_TEST_SUITE_P(Results, ResultsLengths, testing::ValuesIn(kLinkCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Results, NestedLinkedStartsContinueWhereTheParentEnds)
{
    Tree t;
    t.start(0);
    t.element(8);
    RESULT *inner = t.start(0); // linked at bit 0: after the parent's contents
    EXPECT_EQ(startBits(inner), 8u);
    t.element(4);
    // The inner structure's 4 bits pass through the outer one to the root: 8 + 4 = 12.
    EXPECT_EQ(lengthBits(t.root), 12);
}

// Cases for a structure from bit 32 with 16 bits of contents, which therefore ends at 48 by
// itself.
struct EndCase {
    const char *name;
    uint64_t endBit;
    bool restMade;
    int64_t structureBits;
};
const EndCase kEndCases[] = {
    {"before_content_end", 40, false, 16},
    {"at_content_end", 48, false, 16},
    {"beyond_content_end", 56, true, 24},
};
class ResultsEnd : public testing::TestWithParam<EndCase> {};

TEST_P(ResultsEnd, AddsARestOnlyBeyondTheContents)
{
    const EndCase &c = GetParam();
    Tree t;
    RESULT *s = t.start(32);
    t.element(16);
    RESULT *rest = t.end(c.endBit);
    // An end bit of 40 lies inside the contents. It neither makes a rest nor shortens the
    // structure, which keeps its 16 bits.
    EXPECT_EQ(rest != nullptr, c.restMade);
    EXPECT_EQ(lengthBits(s), c.structureBits);
    // Closed either way: the next element goes to the root.
    RESULT *next = t.element(8);
    EXPECT_EQ(parentOf(next), t.root);
}
INSTANTIATE_TEST_SUITE_P(Results, ResultsEnd, testing::ValuesIn(kEndCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Results, PositionLookUpCoversTheWholeElement)
{
    Tree t;
    t.element(8);
    RESULT *e = t.element(32); // bits 8 to 39
    for (uint64_t bit : {8u, 20u, 39u})
        EXPECT_EQ(t.at(bit), e) << bit;
    // The element covers 8 + 32 bits, so 39 is its last bit and 40 the first one outside.
    EXPECT_EQ(t.at(40), nullptr);
    int32_t index = -1;
    RESULT *r = nullptr;
    bool found = false;
    EXPECT_EQ(ResultsQueryResultByPosition(t.results, 30, &r, &index, &found), 0);
    EXPECT_TRUE(found);
    // Entry 0 is the group at bit 0, shared by the root and the first element. The element at bit
    // 8 is entry 1.
    EXPECT_EQ(index, 1);
    r = nullptr;
    EXPECT_EQ(ResultsQueryResultByPosition(t.results, 45, &r, &index, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(index, 1); // the entry before the gap
    // Valid indexes run from 0 to the entry count minus one, so the count itself is the first one
    // refused.
    EXPECT_EQ(ResultsQueryResultByIndex(t.results, t.entries(), &r), RC_OUT_OF_RANGE);
    EXPECT_EQ(ResultsQueryResultByIndex(t.results, -1, &r), RC_OUT_OF_RANGE);
}

// The first two fields after the name are given in bits, the last two are the expected byte forms.
struct RoundCase {
    const char *name;
    uint64_t startBit;
    int64_t bits;
    uint64_t startByte;
    int64_t bytes;
};
// Twelve bits need (12 + 7) / 8 = 2 bytes. Bit 13 lies in byte 13 / 8 = 1, and 3 bits from there
// still take one byte.
const RoundCase kRoundCases[] = {
    {"twelve_bits_take_two_bytes", 0, 12, 0, 2},
    {"bit_thirteen_is_in_byte_one", 13, 3, 1, 1},
    {"whole_bytes", 16, 16, 2, 2},
};
class ResultsRounding : public testing::TestWithParam<RoundCase> {};

TEST_P(ResultsRounding, ByteFormsRoundStartDownAndLengthUp)
{
    const RoundCase &c = GetParam();
    Tree t;
    // Placed, not linked, so the element starts exactly at the case's bit.
    t.start(c.startBit, false);
    RESULT *e = t.element(c.bits);
    uint64_t start = 0;
    int64_t length = 0;
    EXPECT_EQ(ResultQueryStart(e, &start), 0);
    EXPECT_EQ(ResultQueryLength(e, &length), 0);
    EXPECT_EQ(start, c.startByte);
    EXPECT_EQ(length, c.bytes);
}
INSTANTIATE_TEST_SUITE_P(Results, ResultsRounding, testing::ValuesIn(kRoundCases),
                         [](const auto &i) { return std::string(i.param.name); });

// Records every handed-over result; null stands for the end marker.
struct Handover {
    std::vector<RESULT *> seen;
    // The one result take turns down; null turns down nothing.
    RESULT *refuse = nullptr;
    static RC take(RESULT *result, void *context)
    {
        auto *self = static_cast<Handover *>(context);
        // Without the null test the end marker would equal the default refuse and be rejected.
        if (result && result == self->refuse)
            return RC_INVALID_FORMAT;
        // Reached only by accepted results, so a refused one doesn't appear in seen until it is
        // offered again.
        self->seen.push_back(result);
        return 0;
    }
};

// Calls with false as the last argument hold results back until the root has 100 children, while a
// final call with true passes whatever waits and adds the null marker. The list in all grows
// alongside as the expected sequence.
TEST(Results, HandsOverInBatchesFromTheHundredthRootChild)
{
    Tree t;
    Handover h;
    EXPECT_EQ(ResultsProcess(t.results, Handover::take, &h, true), 0);
    EXPECT_TRUE(h.seen.empty()); // no children: not even the end marker
    // The root is handed over too, ahead of its children, so the expected list starts with it.
    std::vector<RESULT *> all{t.root};
    for (int i = 0; i < 99; ++i)
        all.push_back(t.element(8));
    // With 99 children the call succeeds but passes nothing on.
    EXPECT_EQ(ResultsProcess(t.results, Handover::take, &h, false), 0);
    EXPECT_TRUE(h.seen.empty());
    all.push_back(t.element(8));
    EXPECT_EQ(ResultsProcess(t.results, Handover::take, &h, false), 0);
    EXPECT_EQ(h.seen, all);
    // Once the hundredth child has started the hand-over, a single new result is passed by the
    // next call without waiting for another batch.
    all.push_back(t.element(8));
    EXPECT_EQ(ResultsProcess(t.results, Handover::take, &h, false), 0);
    EXPECT_EQ(h.seen, all);
    all.push_back(t.element(8));
    // The final call ends the sequence with null: the root, 102 elements and the marker make 104
    // entries.
    all.push_back(nullptr);
    EXPECT_EQ(ResultsProcess(t.results, Handover::take, &h, true), 0);
    EXPECT_EQ(h.seen, all);
    // After a final call the next one passes everything from the root again.
    h.seen.clear();
    EXPECT_EQ(ResultsProcess(t.results, Handover::take, &h, true), 0);
    EXPECT_EQ(h.seen, all);
}

TEST(Results, FailingHandoverIsRetriedByTheNextCall)
{
    TraceCapture trace;
    Tree t;
    Handover h;
    for (int i = 0; i < 100; ++i)
        t.element(8);
    // The 101st element is the one refused, so the root and 100 elements are accepted ahead of it.
    RESULT *last = t.element(8);
    h.refuse = last;
    EXPECT_EQ(ResultsProcess(t.results, Handover::take, &h, false), RC_INVALID_FORMAT);
    EXPECT_EQ(h.seen.size(), 101u); // the root and 100 elements
    h.refuse = nullptr;
    // The retry starts at the refused result and doesn't repeat the accepted ones, so seen grows
    // by exactly one, from 101 to 102.
    EXPECT_EQ(ResultsProcess(t.results, Handover::take, &h, false), 0);
    EXPECT_EQ(h.seen.back(), last);
    EXPECT_EQ(h.seen.size(), 102u);
}

TEST(Results, CutMovesTheHandoverBackBeforeTheCut)
{
    Tree t;
    Handover h;
    // One hundred children make sure the hand-over has started; otherwise the call below would
    // pass nothing and the cut would have no mark to move.
    for (int i = 0; i < 100; ++i)
        t.element(8);
    RESULT *cutHere = t.element(8);
    // Passes cutHere as well, so the mark lies beyond the cut when the cut comes.
    EXPECT_EQ(ResultsProcess(t.results, Handover::take, &h, false), 0);
    EXPECT_EQ(ResultsCut(t.results, cutHere), 0);
    h.seen.clear();
    RESULT *again = t.element(8); // may reuse cutHere's record
    EXPECT_EQ(ResultsProcess(t.results, Handover::take, &h, false), 0);
    // Just the new result is offered: had the mark stayed past the cut, it would be skipped, and
    // had it gone back to the root, the older results would come again.
    EXPECT_EQ(h.seen, std::vector<RESULT *>{again});
}

TEST(Results, CutAtAStructureStartRestoresTheParentAndLeavesItOpen)
{
    Tree t;
    RESULT *outer = t.start(0);
    t.element(8);
    RESULT *inner = t.start(0);
    t.element(16);
    t.element(16);
    // The outer structure holds 8 bits of its own and 32 from the inner one.
    EXPECT_EQ(lengthBits(outer), 40);
    EXPECT_EQ(ResultsCut(t.results, inner), 0);
    // Cutting at inner takes the two elements inside it along, so 40 - 32 = 8 bits remain in the
    // outer structure and in the root.
    EXPECT_EQ(lengthBits(outer), 8);
    EXPECT_EQ(childCount(outer), 1);
    EXPECT_EQ(lengthBits(t.root), 8);
    RESULT *next = t.element(4);
    EXPECT_EQ(parentOf(next), outer);
    // The outer structure was still open when the inner one was cut, so new contents continue at
    // its end, bit 8.
    EXPECT_EQ(startBits(next), 8u);
}

TEST(Results, CutWithoutResultLeavesTheRootOpen)
{
    Tree t;
    t.start(0);
    t.element(8);
    t.start(0);
    // A null result cuts everything below the root, including structures that are still open, and
    // keeps the root itself.
    EXPECT_EQ(ResultsCut(t.results, nullptr), 0);
    EXPECT_EQ(t.count(), 0);
    EXPECT_EQ(t.entries(), 1);
    EXPECT_EQ(lengthBits(t.root), 0);
    EXPECT_EQ(parentOf(t.element(8)), t.root); // only the root stays open
    // Closes the root. After this no structure is open, so the element below has no parent to go
    // into and is refused.
    EXPECT_EQ(ResultsAddStructureEnd(t.results, nullptr, 0, nullptr), 0);
    TraceCapture trace;
    EXPECT_EQ(ResultsAddStructureElement(t.results, nullptr, t.newElement(), 8, 0, nullptr,
                                         nullptr),
              RC_WRONG_CONTEXT);
}

// Unlike a cut with null, naming the root removes it as well, so the index drops to 0 entries and
// not to 1.
TEST(Results, CutAtTheRootLeavesNoRoot)
{
    Tree t;
    t.element(8);
    EXPECT_EQ(ResultsCut(t.results, t.root), 0);
    // A value other than null, so that the null seen below must have been written by the query.
    RESULT *root = reinterpret_cast<RESULT *>(1);
    EXPECT_EQ(ResultsQueryRootResult(t.results, &root), 0);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(t.entries(), 0);
    EXPECT_EQ(t.count(), 0);
    RESULT *top = t.start(0); // a start without an open structure has no parent
    EXPECT_EQ(parentOf(top), nullptr);
}

TEST(Results, CutResultHeldOutsideStaysValidAndDetached)
{
    Tree t;
    RESULT *s = t.start(16);
    RESULT *e = t.element(8);
    RESULT *held = nullptr;
    // The extra reference has to be taken before the cut; without it the record could be reused
    // and must not be read afterwards.
    EXPECT_EQ(ResultCreateReference(&held, e), 0);
    // The cut names the structure, but everything made after it goes too, so e is detached
    // although it isn't the result passed in.
    EXPECT_EQ(ResultsCut(t.results, s), 0);
    EXPECT_EQ(parentOf(held), nullptr);
    RESULTS *owner = t.results;
    EXPECT_EQ(ResultQueryResults(held, &owner), 0);
    EXPECT_EQ(owner, nullptr);
    // Start and length are still answered by the detached record, while the links to parent and
    // collection read as null.
    EXPECT_EQ(lengthBits(held), 8);
    EXPECT_EQ(childCount(t.root), 0);
    // The last reference to the cut result; the collection gave up its own at the cut.
    EXPECT_EQ(ResultDestroy(held), 0);
}

// Destroying the collection detaches its results much as a cut does. A result with a reference
// from outside keeps its own data and answers null for its parent.
TEST(Results, ResultHeldOutsideOutlivesItsCollection)
{
    RESULTS *results = nullptr;
    ASSERT_EQ(ResultsCreate(&results), 0);
    RESULT *s = nullptr, *held = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(results, nullptr, nullptr, 8, 0, nullptr, true, &s), 0);
    ASSERT_EQ(ResultCreateReference(&held, s), 0);
    ASSERT_EQ(ResultsDestroy(results), 0);
    EXPECT_EQ(parentOf(held), nullptr);
    // The structure was linked at bit 8 with nothing before it, and that start is still read after
    // the collection has gone.
    EXPECT_EQ(startBits(held), 8u);
    EXPECT_EQ(childCount(held), 0);
    EXPECT_EQ(ResultDestroy(held), 0);
}

// The result has to belong to the collection being cut. A foreign one is refused before anything
// is removed, so t still has its one child.
TEST(Results, CutRefusesAResultOfAnotherCollection)
{
    TraceCapture trace;
    Tree t, other;
    RESULT *foreign = other.element(8);
    t.element(8);
    EXPECT_EQ(ResultsCut(t.results, foreign), RC_INVALID_PARAMETER);
    EXPECT_EQ(t.count(), 1);
}

TEST(Results, LatestResultOfAnElementFollowsAddsAndCuts)
{
    Tree t;
    STRUCTURE_ELEMENT *e = t.newElement();
    RESULT *first = t.element(8, e, 0);
    RESULT *second = t.element(8, e, 1);
    // A later result of a different element, which shows that the look-up follows the element and
    // doesn't just take the last result.
    t.element(8);
    RESULT *latest = nullptr;
    EXPECT_EQ(ResultsQueryResultByElement(t.results, e, &latest), 0);
    EXPECT_EQ(latest, second);
    // Removes second and the unrelated element after it, so the answer has to fall back to the
    // earlier result of e.
    EXPECT_EQ(ResultsCut(t.results, second), 0);
    EXPECT_EQ(ResultsQueryResultByElement(t.results, e, &latest), 0);
    EXPECT_EQ(latest, first);
    // An element without results isn't an error: the call returns 0 and writes null.
    EXPECT_EQ(ResultsQueryResultByElement(t.results, t.newElement(), &latest), 0);
    EXPECT_EQ(latest, nullptr);
}

TEST(Results, ValueByNameIsTheLatestElementOrMaskOfThatName)
{
    Tree t;
    // Makes an element with the given name. The caller's string is dropped right away, and the
    // element still answers to the name afterwards.
    auto named = [&t](const char *text) {
        STRUCTURE_ELEMENT *e = t.newElement();
        HSTRING name = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&name, nullptr, text), 0);
        EXPECT_EQ(StructureElementSetName(e, name), 0);
        StringDestroy(name);
        return e;
    };
    STRUCTURE_ELEMENT *sizeA = named("size"), *sizeB = named("size"), *other = named("other");
    // Each added result gets a value of its own, so the pointer found tells which result the
    // look-up chose.
    std::vector<VALUE *> values(4);
    for (VALUE *&v : values)
        ASSERT_EQ(ValueCreate(&v), 0);
    auto add = [&t](STRUCTURE_ELEMENT *e, VALUE *v) {
        EXPECT_EQ(ResultsAddStructureElement(t.results, nullptr, e, 8, 0, v, nullptr), 0);
    };
    add(sizeA, values[0]);
    add(sizeB, values[1]);
    // This one is added without the helper because its result is needed as the place to cut.
    RESULT *cutHere = nullptr;
    EXPECT_EQ(ResultsAddStructureElement(t.results, nullptr, sizeA, 8, 0, values[2], &cutHere), 0);
    add(other, values[3]);
    VALUE *found = nullptr;
    bool exists = false;
    EXPECT_EQ(ResultsFindValueByName(t.results, "size", &found, &exists), 0);
    EXPECT_TRUE(exists);
    EXPECT_EQ(found, values[2]);
    // Takes away values[2] and the element named "other", leaving the two oldest results, both
    // named "size".
    EXPECT_EQ(ResultsCut(t.results, cutHere), 0);
    EXPECT_EQ(ResultsFindValueByName(t.results, "size", &found, &exists), 0);
    EXPECT_EQ(found, values[1]); // the other element of that name is newer than the first
    // The look-up distinguishes upper and lower case. A name that isn't there still returns 0,
    // with exists false and the value reset to null.
    EXPECT_EQ(ResultsFindValueByName(t.results, "Size", &found, &exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(found, nullptr);
    // values[0] and values[1] are still used by the tree at this point, so this drops the test's
    // references and not the tree's.
    for (VALUE *v : values)
        EXPECT_EQ(ValueDestroy(v), 0);
}

// A plain number kept as the tree's copy reads as the value given, stays as it was when the
// caller's value changes, and is one value from its first query on; other values are held.
TEST(Results, CopiedValuesReadAsGivenAndAreMadeOnce)
{
    struct Case {
        const char *what;
        VALUE_TYPE type;
        // Used by the integer rows only; the float and boolean rows set -2.5 and true below,
        // whatever stands here.
        uint64_t bits;
        uint32_t validBits;
        bool named;
    };
    // The -5 travels as its 64-bit pattern in the unsigned field and is cast back to signed before
    // it is set.
    const Case cases[] = {
        {"unsigned of 12 bits", VALUE_NUMBER_UNSIGNED, 0xABC, 12, false},
        {"negative signed", VALUE_NUMBER_SIGNED, uint64_t(int64_t(-5)), 64, false},
        {"float", VALUE_NUMBER_FLOAT, 0, 0, false},
        {"boolean", VALUE_BOOLEAN, 0, 0, false},
        {"named number", VALUE_NUMBER_UNSIGNED, 7, 8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tree t;
        VALUE *given = nullptr;
        ASSERT_EQ(ValueCreate(&given), 0);
        if (c.type == VALUE_NUMBER_FLOAT)
            ASSERT_EQ(ValueSetNumberFloat(given, -2.5), 0);
        else if (c.type == VALUE_BOOLEAN)
            ASSERT_EQ(ValueSetBoolean(given, true), 0);
        else if (c.type == VALUE_NUMBER_SIGNED)
            ASSERT_EQ(ValueSetNumberSigned(given, int64_t(c.bits)), 0);
        else
            ASSERT_EQ(ValueSetNumberUnsigned(given, c.bits), 0);
        ASSERT_EQ(ValueSetNumberValidBits(given, c.validBits), 0);
        // The name is what makes this row a value that isn't plain, although its type and number
        // would otherwise allow a copy.
        if (c.named) {
            HSTRING name = nullptr;
            ASSERT_EQ(StringCreateFromUtf8String(&name, nullptr, "seven"), 0);
            ASSERT_EQ(ValueSetName(given, name), 0);
            StringDestroy(name);
        }
        RESULT *r = nullptr;
        ASSERT_EQ(
            ResultsAddStructureElementCopy(t.results, nullptr, t.newElement(), 8, 0, given, &r), 0);
        // The snapshot must be taken before given is changed below, since it is what the stored
        // copy is compared with.
        VALUE *expected = nullptr;
        ASSERT_EQ(ValueCreateCopy(&expected, given), 0);
        // If the tree shared a plain value with the caller, its result would now read 99 and
        // differ from the snapshot.
        ASSERT_EQ(ValueSetNumberUnsigned(given, 99), 0);
        STRUCTURE_ELEMENT *element = nullptr;
        VALUE *held = nullptr, *again = nullptr;
        ASSERT_EQ(ResultQueryStructureElement(r, &element, &held, nullptr), 0);
        ASSERT_EQ(ResultQueryValue(r, &again), 0);
        // Two different queries must return the same object, so a copy is made into a value once
        // and then kept.
        EXPECT_EQ(held, again);
        if (c.named) {
            EXPECT_EQ(held, given); // not plain: held by reference, changes show
        } else {
            EXPECT_NE(held, given);
            EXPECT_EQ(ValueCompare(held, expected), 0);
            VALUE_TYPE type = VALUE_NONE;
            // Preset to 99, which no row uses, so a query that writes nothing is noticed.
            uint32_t validBits = 99;
            ASSERT_EQ(ValueQueryType(held, &type), 0);
            ASSERT_EQ(ValueQueryNumberValidBits(held, &validBits), 0);
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(validBits, c.validBits);
        }
        EXPECT_EQ(ValueDestroy(expected), 0);
        EXPECT_EQ(ValueDestroy(given), 0);
    }
}

// A record cut after its value was asked for leaves the values asked for last: a new record
// made in its place shows its own value, not the old one.
TEST(Results, ARecordMadeWhereACutOneWasShowsItsOwnValue)
{
    Tree t;
    VALUE *given = nullptr;
    ASSERT_EQ(ValueCreate(&given), 0);
    ASSERT_EQ(ValueSetNumberUnsigned(given, 5), 0);
    RESULT *first = nullptr;
    ASSERT_EQ(ResultsAddStructureElementCopy(t.results, nullptr, t.newElement(), 8, 0, given,
                                             &first),
              0);
    VALUE *asked = nullptr;
    // Asks for the value before the cut, so that whatever is remembered for this record exists
    // when the record goes. The returned value is borrowed and isn't destroyed here.
    ASSERT_EQ(ResultQueryHeldValue(first, &asked), 0);
    uint64_t number = 0;
    ASSERT_EQ(ValueQueryNumberUnsigned(asked, &number), 0);
    EXPECT_EQ(number, 5u);
    ASSERT_EQ(ResultsCut(t.results, first), 0);
    // The same caller value is given again with 7 in place of 5, so the number alone tells a fresh
    // answer from a remembered one.
    ASSERT_EQ(ValueSetNumberUnsigned(given, 7), 0);
    RESULT *second = nullptr;
    ASSERT_EQ(ResultsAddStructureElementCopy(t.results, nullptr, t.newElement(), 8, 0, given,
                                             &second),
              0);
    // A precondition of the test: if the new result had another address, an old value remembered
    // for the record couldn't show up, and the check below would prove nothing.
    ASSERT_EQ(second, first) << "the cut record's place is taken again";
    ASSERT_EQ(ResultQueryHeldValue(second, &asked), 0);
    ASSERT_EQ(ValueQueryNumberUnsigned(asked, &number), 0);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(ValueDestroy(given), 0);
}

// Setting a value over a copied one replaces it; setting none leaves none.
TEST(Results, SetValueReplacesACopiedValue)
{
    Tree t;
    VALUE *given = nullptr, *other = nullptr;
    ASSERT_EQ(ValueCreate(&given), 0);
    ASSERT_EQ(ValueCreate(&other), 0);
    ASSERT_EQ(ValueSetNumberUnsigned(given, 1), 0);
    ASSERT_EQ(ValueSetNumberUnsigned(other, 2), 0);
    RESULT *r = nullptr;
    ASSERT_EQ(ResultsAddStructureElementCopy(t.results, nullptr, t.newElement(), 8, 0, given, &r),
              0);
    // The record already has its own copy of 1. The value set here replaces it and is held by
    // reference, as the pointer comparison below shows, even though it is a plain number.
    ASSERT_EQ(ResultSetValue(r, other), 0);
    VALUE *held = nullptr;
    ASSERT_EQ(ResultQueryValue(r, &held), 0);
    EXPECT_EQ(held, other);
    RESULT *cleared = nullptr;
    ASSERT_EQ(ResultsAddStructureElementCopy(t.results, nullptr, t.newElement(), 8, 0, given,
                                             &cleared),
              0);
    // Null has to clear the stored copy as well; if the copy stayed behind, the query would make a
    // value from it again.
    ASSERT_EQ(ResultSetValue(cleared, nullptr), 0);
    ASSERT_EQ(ResultQueryValue(cleared, &held), 0);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(ValueDestroy(given), 0);
    EXPECT_EQ(ValueDestroy(other), 0);
}

TEST(Results, ElementsInRangeIncludeOffsetTargetsPlacedLater)
{
    Tree t;
    STRUCTURE_ELEMENT *a = t.newElement(), *b = t.newElement(), *c = t.newElement(),
                      *d = t.newElement();
    t.element(8, a);
    t.element(8, b);
    // Opens a structure at byte 8, away from the contents of the root, which end at bit 16 here.
    t.start(64, false); // an offset target further on in the file
    t.element(8, c);
    t.end(0);
    t.element(8, d); // back in the root, after b
    DYNAMIC_ARRAY found;
    // The entry size has to match the pointers that the query appends and the cast below reads
    // back.
    DynamicArrayInit(&found, sizeof(STRUCTURE_ELEMENT *));
    // Covers bytes 1 to 8. The elements start at bytes 0 (a), 1 (b), 2 (d) and 8 (c), so just a is
    // left out.
    BYTEARRAYRANGE range = {1, 8};
    EXPECT_EQ(ResultsQueryElementsInRange(t.results, &range, &found), 0);
    auto *entries = static_cast<STRUCTURE_ELEMENT **>(found.pEntries);
    // The expected order is by position, not by creation: d was added after c but lies before it.
    EXPECT_EQ(std::vector<STRUCTURE_ELEMENT *>(entries, entries + found.cUsedEntries),
              (std::vector<STRUCTURE_ELEMENT *>{b, d, c}));
    DynamicArrayFree(&found);
}

TEST(Results, StackListsEnclosingStructuresOutermostFirst)
{
    // The first element fills bits 0 to 7, the structure starts at 8, and its two elements cover 8
    // to 15 and 16 to 23. Bit 20 is therefore in the second one.
    Tree t;
    t.element(8);
    RESULT *s = t.start(0);
    t.element(8);
    RESULT *e = t.element(8);
    DYNAMIC_ARRAY stack, indexes;
    DynamicArrayInit(&stack, sizeof(RESULT *));
    DynamicArrayInit(&indexes, sizeof(int32_t));
    EXPECT_EQ(ResultsQueryResultStack(t.results, 20, &stack, &indexes), 0);
    auto *r = static_cast<RESULT **>(stack.pEntries);
    auto *i = static_cast<int32_t *>(indexes.pEntries);
    // An ASSERT, because the entries are read right after and a shorter array would be overrun.
    ASSERT_EQ(stack.cUsedEntries, 2);
    EXPECT_EQ(r[0], s);
    EXPECT_EQ(r[1], e);
    // The second array holds each result's index in its parent: the structure is child 1 of the
    // root and the element child 1 of the structure. The root isn't listed.
    EXPECT_EQ(i[0], 1);
    EXPECT_EQ(i[1], 1);
    // A bit outside the tree is no error. The stack still held two entries from the call above, so
    // the query has to empty it.
    EXPECT_EQ(ResultsQueryResultStack(t.results, 999, &stack, &indexes), 0);
    EXPECT_EQ(stack.cUsedEntries, 0);
    DynamicArrayFree(&stack);
    DynamicArrayFree(&indexes);
}

TEST(Results, MasksGoUnderTheLastElement)
{
    TraceCapture trace;
    Tree t;
    MASK *mask = nullptr;
    ASSERT_EQ(MaskCreate(&mask), 0);
    EXPECT_EQ(ResultsAddStructureElementMask(t.results, nullptr, mask, nullptr),
              RC_INVALID_CONTEXT); // only the root before it
    RESULT *e = t.element(8);
    EXPECT_EQ(ResultsAddStructureElementMask(t.results, nullptr, mask, nullptr), 0);
    EXPECT_EQ(ResultsAddStructureElementMask(t.results, nullptr, mask, nullptr), 0);
    // Both masks are children of the element, not one under the other or beside it in the root.
    EXPECT_EQ(childCount(e), 2);
    EXPECT_EQ(t.at(0), e); // an element and its masks show as the element
    // Masks take no room, so the root keeps just the element's 8 bits.
    EXPECT_EQ(lengthBits(t.root), 8);
    // Closes the root. The refusal that follows has another code than the first one: there the
    // root was open without an element, here nothing is open.
    t.end(0);
    EXPECT_EQ(ResultsAddStructureElementMask(t.results, nullptr, mask, nullptr), RC_WRONG_CONTEXT);
    EXPECT_EQ(MaskDestroy(mask), 0); // the results keep their own references
}

// Many masks in a row stay under their element; after a cut, masks go under the element left last.
TEST(Results, MasksAfterMasksAndAfterACutFindTheirElement)
{
    Tree t;
    MASK *mask = nullptr;
    ASSERT_EQ(MaskCreate(&mask), 0);
    t.start(0);
    RESULT *first = t.element(8);
    // A long run, where the last result is mostly a mask: the element has to be found behind up to
    // 999 of them.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(ResultsAddStructureElementMask(t.results, nullptr, mask, nullptr), 0);
    RESULT *second = t.element(8);
    ASSERT_EQ(ResultsAddStructureElementMask(t.results, nullptr, mask, nullptr), 0);
    EXPECT_EQ(childCount(first), 1000);
    EXPECT_EQ(childCount(second), 1);
    // Removes the second element together with its mask, so the last element left is the first
    // one, followed by its thousand masks.
    ASSERT_EQ(ResultsCut(t.results, second), 0);
    ASSERT_EQ(ResultsAddStructureElementMask(t.results, nullptr, mask, nullptr), 0);
    // The new mask joins the thousand that survived the cut; none of them moved with the second
    // element.
    EXPECT_EQ(childCount(first), 1001);
    EXPECT_EQ(MaskDestroy(mask), 0);
}

TEST(Results, IterationIsSingleOnlyWithoutRepetitionsAfterIt)
{
    Tree t;
    STRUCTURE_ELEMENT *e = t.newElement();
    // Uses an element of its own and iteration 0, with no repetition following, so it counts as
    // single.
    RESULT *alone = t.element(8);
    RESULT *first = t.element(8, e, 0);
    RESULT *second = t.element(8, e, 1);
    bool single = false;
    int32_t iteration = -1;
    EXPECT_EQ(ResultQueryIteration(alone, &iteration, &single), 0);
    EXPECT_TRUE(single);
    EXPECT_EQ(ResultQueryIteration(first, &iteration, &single), 0);
    // Iteration 0 alone doesn't make a result single: the next result repeats the same element,
    // and the query takes that into account.
    EXPECT_FALSE(single);
    EXPECT_EQ(ResultQueryIteration(second, &iteration, &single), 0);
    EXPECT_EQ(iteration, 1);
    // Nothing follows this one, but its iteration of 1 already shows that it is a repetition.
    EXPECT_FALSE(single);
}

// A wrapper release that records its calls and can refuse.
struct Wrapper {
    // Counts refused calls as well as successful ones.
    int released = 0;
    // The code release returns; a test sets it to an error to make the wrapper refuse.
    RC rc = 0;
    static RC release(void *wrapper)
    {
        auto *self = static_cast<Wrapper *>(wrapper);
        ++self->released;
        return self->rc;
    }
};

TEST(Results, RecordsAreReusedAndWrappersReleased)
{
    TraceCapture trace;
    Tree t;
    RESULT *made = nullptr;
    // Made directly in the collection without being placed in the tree, so the test owns it and
    // has to destroy it itself.
    EXPECT_EQ(ResultCreate(&made, t.results, RESULT_STRUCTURE_ELEMENT_TYPE, nullptr), 0);
    Wrapper w;
    w.rc = RC_INVALID_FORMAT;
    EXPECT_EQ(ResultSetWrapper(made, &w, Wrapper::release), 0);
    EXPECT_EQ(ResultDestroy(made), RC_INVALID_FORMAT); // kept
    w.rc = 0;
    // The refused destroy left the record, its reference and its wrapper in place, so the second
    // one calls release again and the count reaches 2.
    EXPECT_EQ(ResultDestroy(made), 0);
    EXPECT_EQ(w.released, 2);

    RESULT *e = t.element(8);
    // Nothing outside holds e, so the cut frees its record for the next creation.
    EXPECT_EQ(ResultsCut(t.results, e), 0);
    RESULT *reused = nullptr;
    // Asks for another type than the record had, so the type and child count checked below must
    // have been set anew.
    EXPECT_EQ(ResultCreate(&reused, t.results, RESULT_MASK_TYPE, nullptr), 0);
    EXPECT_EQ(reused, e);
    RESULT_TYPE type = 0;
    EXPECT_EQ(ResultQueryType(reused, &type), 0);
    EXPECT_EQ(type, RESULT_MASK_TYPE);
    EXPECT_EQ(childCount(reused), 0);
    EXPECT_EQ(ResultDestroy(reused), 0);
    EXPECT_EQ(ResultDestroy(nullptr), RC_INVALID_PARAMETER);
}

TEST(Results, QueriesRefuseWrongTypes)
{
    TraceCapture trace;
    Tree t;
    RESULT *e = t.element(8);
    STRUCTURE_ELEMENT *element = nullptr;
    EXPECT_EQ(ResultQueryStructure(e, nullptr, nullptr), RC_INVALID_CONTEXT);
    EXPECT_EQ(ResultQueryMask(e, nullptr), RC_INVALID_CONTEXT);
    EXPECT_EQ(ResultQueryStructureElement(t.root, &element, nullptr, nullptr),
              RC_INVALID_PARAMETER);
    EXPECT_EQ(ResultSetValue(t.root, nullptr), RC_INVALID_PARAMETER);
    RESULT *child = nullptr;
    // The root has one child, so 0 is the only valid index and 1 is refused.
    EXPECT_EQ(ResultQueryChildByIndex(t.root, 1, &child), RC_INVALID_PARAMETER);
    EXPECT_EQ(ResultQueryChildByIndex(t.root, 0, &child), 0);
    EXPECT_EQ(child, e);
}

// A record keeps results that end by bit 2^47 - 1 and structures nested to level 8191: results
// up to those read back as given; one past them is refused and leaves the tree as it was.
struct LimitCase {
    const char *name;
    uint64_t start; // of a structure under the root
    int64_t bits;   // of an element in it
    // The code expected from adding the structure and the one from adding the element. When the
    // first is an error the element isn't tried, and the second isn't looked at.
    RC startRc, elementRc;
};

class ResultsLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(ResultsLimits, KeepPositionsBelowTheLastBit)
{
    TraceCapture trace;
    const LimitCase &c = GetParam();
    Tree t;
    RESULT *s = nullptr, *e = nullptr;
    // An ASSERT, since the checks that follow read the structure and need it to exist when the
    // case expects success.
    ASSERT_EQ(ResultsAddStructureStart(t.results, nullptr, nullptr, c.start, 0, nullptr, false, &s),
              c.startRc);
    if (c.startRc != 0) {
        // The refused start must not have been added to the root.
        EXPECT_EQ(t.count(), 0);
        return;
    }
    EXPECT_EQ(startBits(s), c.start);
    EXPECT_EQ(ResultsAddStructureElement(t.results, nullptr, t.newElement(), c.bits, 0, nullptr, &e),
              c.elementRc);
    // A refused element leaves the structure with no child and length 0, as it was after its
    // start.
    EXPECT_EQ(childCount(s), c.elementRc == 0 ? 1 : 0);
    EXPECT_EQ(lengthBits(s), c.elementRc == 0 ? c.bits : 0);
    if (c.elementRc == 0) {
        EXPECT_EQ(startBits(e), c.start);
        // Looks up the last bit the element covers, which for the largest case is bit kEnd - 1.
        EXPECT_EQ(t.at(c.start + uint64_t(c.bits) - 1), e);
    }
}

// The highest bit at which a result may end, not the last one it may cover. From kEnd - 64, 64
// bits end exactly here and fit, while 65 would end one bit later and are refused. An empty
// structure may still start here.
const uint64_t kEnd = (uint64_t(1) << 47) - 1;

INSTANTIATE_TEST_SUITE_P(
    Results, ResultsLimits,
    testing::Values(LimitCase{"whole_range", 0, int64_t(kEnd), 0, 0},
                    LimitCase{"ends_at_the_end", kEnd - 64, 64, 0, 0},
                    LimitCase{"ends_past_the_end", kEnd - 64, 65, 0, RC_OUT_OF_RANGE},
                    LimitCase{"last_bit", kEnd - 1, 1, 0, 0},
                    LimitCase{"starts_at_the_end", kEnd, 1, 0, RC_OUT_OF_RANGE},
                    LimitCase{"starts_past_the_end", kEnd + 1, 1, RC_OUT_OF_RANGE, 0}),
    [](const testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

TEST(Results, NestingStopsAtTheDeepestLevelKept)
{
    TraceCapture trace;
    Tree t;
    RESULT *deepest = nullptr;
    // No start is ended, so each one nests in the one before and the loop's counter is also the
    // level reached.
    for (int level = 1; level <= 8191; ++level)
        ASSERT_EQ(ResultsAddStructureStart(t.results, nullptr, nullptr, 0, 0, nullptr, true,
                                           &deepest),
                  0);
    int32_t level = 0;
    ASSERT_EQ(ResultQueryLevel(deepest, &level), 0);
    EXPECT_EQ(level, 8191);
    RESULT *r = nullptr;
    // Both this start and the element below would have to be stored at level 8192, one past the
    // deepest that fits.
    EXPECT_EQ(ResultsAddStructureStart(t.results, nullptr, nullptr, 0, 0, nullptr, true, &r),
              RC_OUT_OF_RANGE);
    EXPECT_EQ(ResultsAddStructureElement(t.results, nullptr, t.newElement(), 8, 0, nullptr, &r),
              RC_OUT_OF_RANGE);
    EXPECT_EQ(childCount(deepest), 0);
    // The whole chain of 8191 open structures goes in one cut.
    EXPECT_EQ(ResultsCut(t.results, nullptr), 0);
    EXPECT_EQ(t.count(), 0);
}

// Records of four elements, enough to fill several arena chunks. Cuts across the chunks and
// the results added again in the freed records keep parents, child indexes, positions and the
// latest results; results held from both sides of a cut stay readable past the cut and past
// the collection.
TEST(Results, CutsAndReAddsAcrossArenaChunksKeepTheTree)
{
    // With one start and four elements each, this makes 100000 results.
    const int kRecords = 20000;
    const int64_t kField = 8;
    // Declared outside the block so that these references outlive the tree in it and can be
    // checked after its end.
    std::vector<RESULT *> held;
    {
        Tree t;
        std::vector<STRUCTURE_ELEMENT *> fields;
        for (int f = 0; f < 4; ++f)
            fields.push_back(t.newElement());
        std::vector<RESULT *> starts;
        // Fills up to count records and doesn't add count more, so the same call restores the full
        // size after any cut.
        auto addRecords = [&](int count) {
            while (int(starts.size()) < count) {
                starts.push_back(t.start(0, true, int32_t(starts.size())));
                for (STRUCTURE_ELEMENT *e : fields)
                    t.element(kField, e);
                t.end(0);
            }
        };
        // Compares the entire tree with what starts and the fixed record layout predict. It is run
        // after each cut and again after the refill.
        auto check = [&]() {
            ASSERT_EQ(t.count(), int32_t(starts.size()));
            // A start shares its first field's bit, the root the first record's.
            ASSERT_EQ(t.entries(), int32_t(starts.size()) * 4);
            RESULT *last = nullptr;
            for (size_t r = 0; r < starts.size(); ++r) {
                RESULT *s = starts[r], *child = nullptr;
                int32_t index = -1;
                ASSERT_EQ(ResultQueryIndex(s, &index), 0);
                ASSERT_EQ(index, int32_t(r));
                ASSERT_EQ(ResultQueryChildByIndex(t.root, int32_t(r), &child), 0);
                ASSERT_EQ(child, s);
                ASSERT_EQ(parentOf(s), t.root);
                ASSERT_EQ(childCount(s), 4);
                ASSERT_EQ(lengthBits(s), 4 * kField);
                for (int32_t k = 0; k < 4; ++k) {
                    ASSERT_EQ(ResultQueryChildByIndex(s, k, &child), 0);
                    // Records lie back to back, 32 bits each. Field 3 of record 2, for example,
                    // starts at 2 * 32 + 24 = 88.
                    const uint64_t bit = uint64_t(r) * 4 * kField + uint64_t(k) * kField;
                    ASSERT_EQ(startBits(child), bit);
                    ASSERT_EQ(parentOf(child), s);
                    ASSERT_EQ(ResultQueryIndex(child, &index), 0);
                    ASSERT_EQ(index, k);
                    ASSERT_EQ(t.at(bit), child) << "record " << r;
                    // After the loops this is the fourth field of the last record, the newest
                    // result of the tree and of its element at once.
                    last = child;
                }
            }
            RESULT *latest = nullptr, *previous = nullptr;
            bool found = false;
            ASSERT_EQ(ResultsQueryResultByElement(t.results, fields[3], &latest), 0);
            ASSERT_EQ(latest, last);
            // With no result given, the query answers with the last one added to the collection.
            ASSERT_EQ(ResultsQueryPrev(t.results, nullptr, &previous, &found), 0);
            ASSERT_EQ(previous, last);
        };
        // Takes a reference of its own for each result, which the loop after the block gives back.
        auto hold = [&held](RESULT *r) {
            RESULT *kept = nullptr;
            ASSERT_EQ(ResultCreateReference(&kept, r), 0);
            held.push_back(kept);
        };
        addRecords(kRecords);
        check();
        // Cuts at records 10000, 5000 and 19999: two that free many records and one that removes
        // just the last.
        for (int cut : {kRecords / 2, kRecords / 4, kRecords - 1}) {
            SCOPED_TRACE(testing::Message() << "cut at record " << cut);
            RESULT *kept = starts[size_t(cut) - 1], *gone = starts[size_t(cut)];
            // Must come before the cut, since gone is read afterwards and its record would
            // otherwise be free for reuse.
            hold(kept);
            hold(gone);
            ASSERT_EQ(ResultsCut(t.results, gone), 0);
            starts.resize(size_t(cut));
            EXPECT_EQ(parentOf(gone), nullptr);
            // The detached start still gives its old position, 32 bits per record: 320000 for the
            // cut at record 10000.
            EXPECT_EQ(startBits(gone), uint64_t(cut) * 4 * kField);
            EXPECT_EQ(childCount(gone), 0);
            EXPECT_EQ(parentOf(kept), t.root);
            // The record just before the cut keeps its parent and its four fields, as the cut
            // falls exactly between two records.
            EXPECT_EQ(childCount(kept), 4);
            check();
            // Adds records in the freed places while gone is still held, so its record must not be
            // handed out again.
            addRecords(kRecords);
            check();
        }
    }
    for (RESULT *r : held) {
        EXPECT_EQ(parentOf(r), nullptr);
        EXPECT_EQ(childCount(r), 0);
        // Starts from 1, which isn't a multiple of 32, so an unwritten output fails the check
        // below.
        uint64_t start = 1;
        EXPECT_EQ(ResultQueryStartBits(r, &start), 0);
        // The held results are record starts, so their positions are multiples of the 32-bit
        // record size.
        EXPECT_EQ(start % (4 * kField), 0u);
        EXPECT_EQ(ResultDestroy(r), 0);
    }
}

// Records of an outer structure holding an inner one of four elements and one element. Cuts
// into the inner structures leave the children of the closed ones that stay, and of those added
// again, as they were (many such cuts rebuild the children's storage).
TEST(Results, CutsIntoClosedStructuresKeepTheirOtherChildren)
{
    const int kRecords = 3000;
    Tree t;
    STRUCTURE_ELEMENT *field = t.newElement();
    // Runs parallel to structures: entry 2 * n lists the children of record n's outer structure,
    // entry 2 * n + 1 those of its inner one.
    std::vector<std::vector<RESULT *>> expected; // the children of each structure below
    std::vector<RESULT *> structures, order;     // order: every result in creation order
    auto addRecords = [&](int count) {
        while (int(structures.size()) < 2 * count) {
            // The two declarations run from left to right, so inner is opened inside outer.
            RESULT *outer = t.start(0), *inner = t.start(0);
            std::vector<RESULT *> fields;
            for (int f = 0; f < 4; ++f)
                fields.push_back(t.element(8, field));
            // Closes the inner structure, so the next element goes into the outer one and is its
            // second child.
            t.end(0);
            RESULT *last = t.element(8, field);
            t.end(0);
            // The order outer, inner must match the two entries added to expected below, because
            // they are paired by index.
            structures.insert(structures.end(), {outer, inner});
            expected.push_back({inner, last});
            expected.push_back(fields);
            order.insert(order.end(), {outer, inner});
            order.insert(order.end(), fields.begin(), fields.end());
            order.push_back(last);
        }
    };
    auto check = [&]() {
        for (size_t s = 0; s < structures.size(); ++s) {
            ASSERT_EQ(childCount(structures[s]), int32_t(expected[s].size())) << "structure " << s;
            for (size_t c = 0; c < expected[s].size(); ++c) {
                RESULT *child = nullptr;
                int32_t index = -1;
                ASSERT_EQ(ResultQueryChildByIndex(structures[s], int32_t(c), &child), 0);
                ASSERT_EQ(child, expected[s][c]) << "structure " << s << " child " << c;
                ASSERT_EQ(ResultQueryIndex(child, &index), 0);
                ASSERT_EQ(index, int32_t(c));
                ASSERT_EQ(parentOf(child), structures[s]);
            }
        }
    };
    // Cuts at the third field of an inner structure: its outer keeps the inner only.
    auto cutAtThirdField = [&](int record) {
        // Fields are the inner structure's children, so index 2 is the third. For record 10 it is
        // result 74 in creation order: 10 * 7 before the record, then outer, inner and two fields.
        RESULT *at = expected[size_t(2 * record + 1)][2];
        // The number of results made before the cut, which is exactly how many survive it.
        const size_t kept = size_t(std::find(order.begin(), order.end(), at) - order.begin());
        ASSERT_EQ(ResultsCut(t.results, at), 0);
        order.resize(kept);
        // Keeps the structures up to and including the pair that was cut into. For record 10 these
        // are 22.
        structures.resize(size_t(2 * record + 2));
        expected.resize(structures.size());
        // The outer structure loses its last element, made after the inner one; the inner
        // structure keeps its first two fields.
        expected[size_t(2 * record)].resize(1);
        expected[size_t(2 * record + 1)].resize(2);
    };
    addRecords(kRecords);
    check();
    // Goes from later to earlier records, at 1000, 750 and 10, with a refill after each, so later
    // cuts also reach structures that were added again.
    for (int record : {kRecords / 3, kRecords / 4, 10}) {
        SCOPED_TRACE(testing::Message() << "cut in record " << record);
        cutAtThirdField(record);
        check();
        RESULT *previous = nullptr;
        bool found = false;
        ASSERT_EQ(ResultsQueryPrev(t.results, nullptr, &previous, &found), 0);
        ASSERT_EQ(previous, order.back());
        addRecords(kRecords); // under the root, after the outer structure that was cut into
        check();
    }
}

// Own names and byte views of structure starts: more distinct names than a chunk shares and
// several views side by side each answer as given, before and after a cut and past the
// collection.
TEST(Results, ManyOwnNamesAndViewsAnswerAsGiven)
{
    const int kStarts = 150;
    BYTEARRAY *array = nullptr;
    ASSERT_EQ(ByteArrayCreate(&array), 0);
    std::vector<BYTEVIEW *> views(3);
    for (BYTEVIEW *&v : views)
        ASSERT_EQ(ByteViewCreate(&v, array), 0);
    std::vector<HSTRING> names(kStarts);
    for (int i = 0; i < kStarts; ++i)
        ASSERT_EQ(StringCreateFromUtf8String(&names[size_t(i)], nullptr,
                                             ("start" + std::to_string(i)).c_str()),
                  0);
    RESULTS *results = nullptr;
    ASSERT_EQ(ResultsCreate(&results), 0);
    std::vector<RESULT *> starts;
    for (int i = 0; i < kStarts; ++i) {
        // Borrowed from the collection at first; the reference taken further down makes it the
        // test's own.
        RESULT *r = nullptr;
        // Runs of one view and one name, as a parse makes them, between changes.
        const size_t view = size_t(i / 7) % views.size();
        // Odd starts use the name of their own number, even ones that of half their number, so
        // starts 3 and 6 share names[3].
        ASSERT_EQ(ResultsAddStructureStart(results, views[view], nullptr, 0, 0,
                                           names[size_t(i % 2 ? i : i / 2)], true, &r),
                  0);
        // Closes the structure at once, so the starts are siblings under the root and don't nest.
        ASSERT_EQ(ResultsAddStructureEnd(results, views[view], 0, nullptr), 0);
        // The same variable serves as input and output; the record stays the same, but it now has
        // a reference that the test must give back.
        ASSERT_EQ(ResultCreateReference(&r, r), 0);
        starts.push_back(r);
    }
    // Compares by pointer: a result must return the very string and view it was given, not an
    // equal copy.
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        for (int i = 0; i < kStarts; ++i) {
            HSTRING name = nullptr;
            BYTEVIEW *view = nullptr;
            ASSERT_EQ(ResultQueryName(starts[size_t(i)], &name), 0);
            EXPECT_EQ(name, names[size_t(i % 2 ? i : i / 2)]) << "start " << i;
            ASSERT_EQ(ResultQueryByteView(starts[size_t(i)], &view), 0);
            EXPECT_EQ(view, views[size_t(i / 7) % views.size()]) << "start " << i;
        }
    };
    check("added");
    // Detaches starts 75 to 149. They are still held, so the next check reads names and views from
    // both sides of the cut.
    ASSERT_EQ(ResultsCut(results, starts[kStarts / 2]), 0);
    check("half cut");
    ASSERT_EQ(ResultsDestroy(results), 0);
    check("collection gone");
    for (RESULT *r : starts)
        EXPECT_EQ(ResultDestroy(r), 0);
    // The strings and views are released after the last result that was given them.
    for (HSTRING name : names)
        EXPECT_EQ(StringDestroy(name), 0);
    for (BYTEVIEW *v : views)
        EXPECT_EQ(ByteViewDestroy(v), 0);
    EXPECT_EQ(ByteArrayDestroy(array), 0);
}

} // namespace

namespace {

// Structures placed at random bits, as offset targets are: the index stays sorted through
// out-of-order insertions and cuts, checked against a sorted model of the start bits.
TEST(ResultsModel, PositionIndexMatchesSortedStarts)
{
    // Fixed, so a failing run can be repeated exactly.
    const uint64_t seed = 20261219;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    Tree t;
    std::vector<RESULT *> added;
    // One bit per expected index entry. It starts with 0 for the root, and being a set it merges
    // starts at the same bit, as the index does with its groups.
    std::set<uint64_t> model{0};
    auto check = [&] {
        ASSERT_EQ(t.entries(), int32_t(model.size()));
        int32_t i = 0;
        for (uint64_t bit : model) {
            RESULT *r = nullptr;
            ASSERT_EQ(ResultsQueryResultByIndex(t.results, i, &r), 0);
            ASSERT_EQ(startBits(r), bit) << "entry " << i;
            int32_t index = -1;
            bool found = false;
            // Looks each entry up by its own start bit, which must lead back to the same index.
            ASSERT_EQ(ResultsQueryResultByPosition(t.results, bit, &r, &index, &found), 0);
            ASSERT_TRUE(found);
            ASSERT_EQ(index, i);
            ++i;
        }
    };
    for (int step = 0; step < 3000; ++step) {
        uint64_t bit = rng() % 100000;
        // Unlinked, so the start lands at the random bit and not behind the previous one.
        added.push_back(t.start(bit, false));
        // Closes the structure so that the next start goes under the root again.
        t.end(0);
        model.insert(bit);
    }
    check();
    // The middle by creation, not by position, so the cut removes entries scattered over the whole
    // index.
    RESULT *half = added[added.size() / 2];
    ASSERT_EQ(ResultsCut(t.results, half), 0);
    // Built again from the surviving starts, not by erasing the cut bits, because a cut start may
    // have shared its bit with one that stays.
    model = {0};
    for (size_t i = 0; i < added.size() / 2; ++i)
        model.insert(startBits(added[i]));
    check();
}

} // namespace

namespace
{

// The tree against a plain model under random adds (masks under elements among them), ends and
// cuts, with results held outside and loose results of the collection made between them:
// parents, child indexes, starts, the latest result by element and the value by name. The
// results lie under a structure near the last bit a record keeps. A phase of shallow cuts grows
// the tree over several arena chunks, so records on both sides of a chunk boundary are cut,
// added again and held past the collection; deep cuts then reach across chunks.
TEST(ResultsModel, TreeMatchesAPlainModelThroughAddsAndCuts)
{
    const uint64_t seed = 20261220;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    // Elements share names by remainder: 0, 5 and 10 are all named "0", so the latest value of a
    // name may come from any of them.
    const int kElements = 12;
    const int kNames = 5; // elements share names
    RESULTS *results = nullptr;
    ASSERT_EQ(ResultsCreate(&results), 0);
    RESULT *root = nullptr;
    ASSERT_EQ(ResultsQueryRootResult(results, &root), 0);
    std::vector<STRUCTURE_ELEMENT *> elements;
    for (int e = 0; e < kElements; ++e) {
        HSTRING name = nullptr;
        ASSERT_EQ(StringCreateFromUtf8String(&name, nullptr, std::to_string(e % kNames).c_str()),
                  0);
        STRUCTURE_ELEMENT *element = nullptr;
        ASSERT_EQ(StructureElementCreate(&element, ELEMENT_BINARY, name, true), 0);
        StringDestroy(name);
        elements.push_back(element);
    }
    MASK *mask = nullptr; // without a name, so the look-ups by name see elements only
    ASSERT_EQ(MaskCreate(&mask), 0);
    // One entry per attached result in creation order, so parents come before their children and a
    // cut is a truncation. Masks have element -1 too, and bits stays 0 for everything but
    // elements.
    struct Node {
        RESULT *result;
        int parent;  // model index; -1 for the root
        int element; // -1 for structure starts
        uint64_t start;
        int64_t bits;
    };
    // Leaves 2^28 bits up to 2^47. The 390000 steps below add at most 64 bits each, under 25
    // million, so the limit isn't reached.
    const uint64_t base = (uint64_t(1) << 47) - (uint64_t(1) << 28);
    RESULT *far = nullptr; // never cut: the results below lie near the last bit kept
    ASSERT_EQ(ResultsAddStructureStart(results, nullptr, nullptr, base, 0, nullptr, false, &far),
              0);
    std::vector<Node> model{{root, -1, -1, 0, 0}, {far, 0, -1, base, 0}};
    // Model indexes of the open structures, outermost first: the root and far.
    std::vector<int> open{0, 1};
    struct Held {
        RESULT *result;
        uint64_t start;
        // Set to -1 for starts and masks, whose length isn't checked.
        int64_t bits;
    };
    std::vector<Held> held;
    std::vector<RESULT *> loose; // made in the collection, never attached
    // The bit where the next result is expected to start.
    uint64_t cursor = base;

    auto checkLatest = [&] {
        std::vector<const Node *> byElement(kElements), byName(kNames);
        // Later nodes overwrite earlier ones, so each slot ends up with the newest node of that
        // element or name.
        for (const Node &n : model)
            if (n.element >= 0)
                byElement[size_t(n.element)] = byName[size_t(n.element % kNames)] = &n;
        for (int e = 0; e < kElements; ++e) {
            RESULT *expected = byElement[size_t(e)] ? byElement[size_t(e)]->result : nullptr;
            RESULT *latest = nullptr;
            ASSERT_EQ(ResultsQueryResultByElement(results, elements[size_t(e)], &latest), 0);
            ASSERT_EQ(latest, expected) << "element " << e;
        }
        for (int name = 0; name < kNames; ++name) {
            const Node *expected = byName[size_t(name)];
            VALUE *value = nullptr;
            bool found = false;
            ASSERT_EQ(ResultsFindValueByName(results, std::to_string(name).c_str(), &value, &found),
                      0);
            ASSERT_EQ(found, expected != nullptr) << "name " << name;
            if (expected) {
                uint64_t number = 0;
                ASSERT_EQ(ValueQueryNumberUnsigned(value, &number), 0);
                // Each element's value is the bit it started at, and elements are at least one bit
                // long, so the number identifies one element of the tree.
                ASSERT_EQ(number, expected->start) << "name " << name;
            }
        }
    };
    auto checkTree = [&] {
        // Rebuilds the child lists from the parent indexes. Walking in creation order gives the
        // children in the order the tree should list them.
        std::vector<std::vector<int>> children(model.size());
        for (size_t n = 1; n < model.size(); ++n)
            children[size_t(model[n].parent)].push_back(int(n));
        for (size_t n = 0; n < model.size(); ++n) {
            const std::vector<int> &kids = children[n];
            ASSERT_EQ(childCount(model[n].result), int32_t(kids.size())) << "node " << n;
            for (size_t k = 0; k < kids.size(); ++k) {
                RESULT *child = nullptr;
                ASSERT_EQ(ResultQueryChildByIndex(model[n].result, int32_t(k), &child), 0);
                ASSERT_EQ(child, model[size_t(kids[k])].result);
                int32_t index = -1;
                ASSERT_EQ(ResultQueryIndex(child, &index), 0);
                ASSERT_EQ(index, int32_t(k));
                ASSERT_EQ(parentOf(child), model[n].result);
            }
            ASSERT_EQ(startBits(model[n].result), model[n].start) << "node " << n;
            // Only elements are looked up by position. A structure start or mask can share its bit
            // with an element, and then the element is what the index shows.
            if (model[n].element >= 0) {
                ASSERT_EQ(lengthBits(model[n].result), model[n].bits);
                RESULT *at = nullptr;
                bool found = false;
                ASSERT_EQ(
                    ResultsQueryResultByPosition(results, model[n].start, &at, nullptr, &found), 0);
                ASSERT_TRUE(found);
                ASSERT_EQ(at, model[n].result) << "node " << n;
            }
        }
        RESULT *previous = nullptr;
        bool found = false;
        ASSERT_EQ(ResultsQueryPrev(results, nullptr, &previous, &found), 0);
        ASSERT_EQ(previous, model.back().result);
    };

    // Creates a result that isn't placed in the tree or in the model, so it must not change child
    // indexes, the last result or the latest ones.
    auto makeLoose = [&] {
        RESULT *r = nullptr;
        ASSERT_EQ(ResultCreate(&r, results, RESULT_STRUCTURE_ELEMENT_TYPE, nullptr), 0);
        loose.push_back(r);
    };
    // Cuts reach back at most depth results (0: anywhere); checks come every checkEvery steps.
    auto run = [&](int steps, size_t depth, int checkEvery) {
        for (int step = 0; step < steps; ++step) {
            // A pick whose branch can't be taken falls through to the next that can. With seven
            // structures open, a pick below 8 ends one; with just the root and far open, picks 8
            // to 15 cut. Most picks, from 19 up, add an element.
            const unsigned pick = unsigned(rng() % 100);
            if (pick < 8 && open.size() < 7) {
                RESULT *r = nullptr;
                ASSERT_EQ(ResultsAddStructureStart(results, nullptr, nullptr, 0, 0, nullptr, true, &r),
                          0);
                model.push_back({r, open.back(), -1, cursor, 0});
                open.push_back(int(model.size() - 1));
            } else if (pick < 16 && open.size() > 2) {
                // An end at bit 0 makes no rest, so the model gains no node. The size check above
                // keeps far and the root open.
                ASSERT_EQ(ResultsAddStructureEnd(results, nullptr, 0, nullptr), 0);
                open.pop_back();
            } else if (pick < 17 && model.size() > 2) {
                const size_t reach = depth ? std::min(depth, model.size() - 2) : model.size() - 2;
                // The reach leaves out the root and far, so the cut falls between model index 2
                // and the last. With 10 nodes and depth 50, the reach is 8 and the cut lies in 2
                // to 9.
                const size_t cut = model.size() - 1 - size_t(rng() % reach);
                if (rng() % 2) {
                    RESULT *kept = nullptr;
                    // Taken before the cut, so the detached record can still be read at the end of
                    // the test.
                    ASSERT_EQ(ResultCreateReference(&kept, model[cut].result), 0);
                    held.push_back(
                        {kept, model[cut].start, model[cut].element >= 0 ? model[cut].bits : -1});
                }
                ASSERT_EQ(ResultsCut(results, model[cut].result), 0);
                const Node &above = model[size_t(std::max(model[cut].parent, 0))];
                const bool isMask = above.element >= 0;
                // A cut mask leaves its element in place, so the next result follows that
                // element's end and not the mask's start. This has to be worked out before the
                // resize, which drops the cut node.
                cursor = isMask ? above.start + uint64_t(above.bits) : model[cut].start;
                model.resize(cut);
                // Open structures made at or after the cut are gone. Those closed earlier aren't
                // opened again, even when the cut fell inside them.
                while (size_t(open.back()) >= cut)
                    open.pop_back();
            } else if (pick < 18) {
                makeLoose();
            } else if (pick < 19 && !loose.empty()) {
                const size_t gone = size_t(rng() % loose.size());
                // Frees a record amid the others, which a later add may then take.
                ASSERT_EQ(ResultDestroy(loose[gone]), 0);
                loose.erase(loose.begin() + long(gone));
            } else {
                const int e = int(rng() % kElements);
                const int64_t bits = 1 + int64_t(rng() % 64);
                VALUE *value = nullptr;
                ASSERT_EQ(ValueCreate(&value), 0);
                // Stores the start bit as the value, so the checks can tell from the number alone
                // which element it came from.
                ASSERT_EQ(ValueSetNumberUnsigned(value, cursor), 0);
                RESULT *r = nullptr;
                // Half the values are kept as the tree's own copies, the others by reference.
                const auto add =
                    rng() % 2 ? ResultsAddStructureElement : ResultsAddStructureElementCopy;
                ASSERT_EQ(add(results, nullptr, elements[size_t(e)], bits, 0, value, &r), 0);
                // The test's reference goes at once: the tree has either its own copy or its own
                // reference.
                ASSERT_EQ(ValueDestroy(value), 0);
                model.push_back({r, open.back(), e, cursor, bits});
                const int element = int(model.size() - 1);
                if (rng() % 16 == 0)
                    makeLoose(); // the masks go under the element all the same
                // Counts up to 2 from a random start between 0 and 7: 0 adds two masks, 1 adds one
                // and the rest add none, so about a quarter of the elements get masks.
                for (unsigned m = unsigned(rng() % 8); m < 2; ++m) {
                    ASSERT_EQ(ResultsAddStructureElementMask(results, nullptr, mask, nullptr), 0);
                    RESULT *added = nullptr;
                    bool found = false;
                    // The mask was added without asking for its result, so it is fetched here as
                    // the last one in the collection.
                    ASSERT_EQ(ResultsQueryPrev(results, nullptr, &added, &found), 0);
                    model.push_back({added, element, -1, cursor, 0});
                }
                // Moved only after the masks were recorded, because they share the element's
                // start.
                cursor += uint64_t(bits);
            }
            // The complete tree check costs far more, so it runs at one in a hundred of these.
            if (step % checkEvery == 0)
                checkLatest();
            if (step % (checkEvery * 100) == 0)
                checkTree();
        }
    };
    // An ASSERT inside a lambda returns from that lambda alone; the wrapper also stops the test,
    // so later phases don't run on a broken tree.
    ASSERT_NO_FATAL_FAILURE(run(60000, 0, 50));
    ASSERT_NO_FATAL_FAILURE(run(250000, 50, 2000)); // grows over several chunks
    // Makes sure the shallow cuts let the tree grow. With a small tree the phases that follow
    // would pass without crossing chunks.
    ASSERT_GT(model.size(), size_t(100000));
    ASSERT_NO_FATAL_FAILURE(checkTree());
    // Cuts may reach anywhere again, now in a tree of more than 100000 results.
    ASSERT_NO_FATAL_FAILURE(run(20000, 0, 500));
    ASSERT_NO_FATAL_FAILURE(run(60000, 50, 2000));
    ASSERT_NO_FATAL_FAILURE(checkLatest());
    ASSERT_NO_FATAL_FAILURE(checkTree());
    for (RESULT *r : loose)
        ASSERT_EQ(ResultDestroy(r), 0);
    // These were cut while the collection lives on, so they must already have no parent and no
    // owner.
    for (const Held &h : held) {
        ASSERT_EQ(parentOf(h.result), nullptr);
        RESULTS *owner = results;
        ASSERT_EQ(ResultQueryResults(h.result, &owner), 0);
        ASSERT_EQ(owner, nullptr);
    }
    // Results held past the collection stay readable; their chunks go with the last of them.
    for (size_t n = 1; n < model.size(); n += model.size() / 7 + 1) {
        // At most seven results, spread evenly from far onwards, get a reference while still
        // attached, so the end of the collection and not a cut detaches them.
        RESULT *kept = nullptr;
        ASSERT_EQ(ResultCreateReference(&kept, model[n].result), 0);
        held.push_back({kept, model[n].start, model[n].element >= 0 ? model[n].bits : -1});
    }
    // From here on the held references alone keep records alive, both those cut earlier and those
    // just taken.
    ASSERT_EQ(ResultsDestroy(results), 0);
    for (const Held &h : held) {
        EXPECT_EQ(startBits(h.result), h.start);
        if (h.bits >= 0) {
            EXPECT_EQ(lengthBits(h.result), h.bits);
            STRUCTURE_ELEMENT *element = nullptr;
            VALUE *value = nullptr;
            uint64_t number = 0;
            ASSERT_EQ(ResultQueryStructureElement(h.result, &element, &value, nullptr), 0);
            ASSERT_EQ(ValueQueryNumberUnsigned(value, &number), 0);
            // The value still reads as the start bit, whether it was kept as a copy or by
            // reference and although the collection is gone.
            EXPECT_EQ(number, h.start);
        }
        EXPECT_EQ(parentOf(h.result), nullptr);
        EXPECT_EQ(ResultDestroy(h.result), 0);
    }
    for (STRUCTURE_ELEMENT *e : elements)
        EXPECT_EQ(StructureElementDestroy(e), 0);
    EXPECT_EQ(MaskDestroy(mask), 0);
}

} // namespace
