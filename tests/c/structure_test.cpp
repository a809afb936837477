// Structures: effective values along base and enclosing chains, the element list with its
// names and merging, base structures with derived elements, and lifetimes.
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dynarray.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementstring.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "grammarmgr.h"
#include "grammartest.h"
#include "recordinglog.h"
#include "tracecapture.h"

namespace {

using Names = std::vector<std::string>;

// A failed query is reported without stopping the test. The number says nothing about its unit, so
// a test that mixes bits and bytes has to pass unit as well.
int64_t LengthOf(STRUCTURE_ELEMENT *element, LENGTH_UNIT *unit = nullptr)
{
    int64_t length = 0;
    EXPECT_EQ(StructureElementQueryLength(element, &length, nullptr, unit), 0);
    return length;
}

// Makes the kind of element that the merge and split tests work on: a fixed length in bytes,
// marked as unused. Both settings matter, since a neighbour absorbs a deleted element's length if
// it is unused, and lengths given by an expression are left out of merging. The callers do not
// destroy the returned element.
STRUCTURE_ELEMENT *AddFiller(Structure &structure, const char *name, int64_t bytes)
{
    STRUCTURE_ELEMENT *element = structure.add(ELEMENT_BINARY, name);
    EXPECT_EQ(StructureElementSetLength(element, bytes, nullptr, LENGTH_BYTE), 0);
    EXPECT_EQ(StructureElementSetUnused(element, true), 0);
    return element;
}

// ---- Effective values ----------------------------------------------------------------------

TEST(StructureValues, NothingSetAnywhereGivesTheDefaults)
{
    // Several outputs start with values that differ from the defaults: -5 for the number, 7 for
    // the unit, true for debug and a real colour. A query that returned 0 without writing them
    // would fail the checks.
    Grammar grammar;
    Structure s(grammar);
    int64_t number = -5;
    HSTRING expression = nullptr;
    EXPEVAL *evaluator = nullptr;
    ASSERT_EQ(StructureQueryRepeatMin(s, &number, &expression, &evaluator), 0);
    EXPECT_EQ(number, 1);
    // The expression and evaluator outputs may be null when the number is enough.
    ASSERT_EQ(StructureQueryRepeatMax(s, &number, nullptr, nullptr), 0);
    EXPECT_EQ(number, 1);
    ORDER_TYPE order = 0;
    ASSERT_EQ(StructureQueryOrder(s, &order), 0);
    EXPECT_EQ(order, ORDER_FIXED);
    ASSERT_EQ(StructureQueryAlignment(s, &number), 0);
    EXPECT_EQ(number, 0);
    LENGTH_UNIT unit = 7;
    ASSERT_EQ(StructureQueryLength(s, &number, &expression, &evaluator, &unit), 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(expression, nullptr);
    EXPECT_EQ(unit, LENGTH_BYTE);
    ENDIAN_TYPE endianness = 0;
    ASSERT_EQ(StructureQueryDefaultEndianess(s, &endianness), 0);
    EXPECT_EQ(endianness, ENDIAN_TYPE_BIG);
    SIGNED_TYPE signedType = 0;
    ASSERT_EQ(StructureQueryDefaultSigned(s, &signedType), 0);
    EXPECT_EQ(signedType, SIGNED_NO);
    const char *encoding = nullptr;
    ASSERT_EQ(StructureQueryDefaultEncoding(s, &encoding), 0);
    // The default encoding is reported under this longer name, so code that compares it with the
    // text "ISO-8859-1" would not find a match.
    EXPECT_STREQ(encoding, "ISO_8859-1:1987");
    const RGBCOLOR *colour = &BlackRgbColor;
    ASSERT_EQ(StructureQueryFillColor(s, &colour), 0);
    // A successful query may hand out no colour at all, so callers have to test the pointer before
    // reading red, green or blue.
    EXPECT_EQ(colour, nullptr);
    bool debug = true;
    ASSERT_EQ(StructureQueryDebug(s, &debug), 0);
    EXPECT_FALSE(debug);
}

TEST(StructureValues, DefaultsComeFromTheBaseBeforeTheEnclosingStructure)
{
    Grammar grammar;
    Structure base(grammar, "base"), outer(grammar, "outer"), derived(grammar, "derived"), nested(grammar, "nested");
    ASSERT_EQ(StructureSetDefaultEndianness(base, ENDIAN_TYPE_LITTLE), 0);
    // Three different byte orders tell the sources apart: little comes from the base, unknown from
    // the enclosing structure and big from the built-in default.
    ASSERT_EQ(StructureSetDefaultEndianness(outer, ENDIAN_TYPE_UNKNOWN), 0);
    ASSERT_EQ(StructureSetEnclosingStructure(nested, outer), 0);
    ASSERT_EQ(StructureSetEnclosingStructure(derived, outer), 0);

    ENDIAN_TYPE endianness = 0;
    ASSERT_EQ(StructureQueryDefaultEndianess(nested, &endianness), 0);
    EXPECT_EQ(endianness, ENDIAN_TYPE_UNKNOWN) << "a nested structure without a base takes its enclosing one's";

    // derived now has both a base and an enclosing structure, and the base's little-endian setting
    // must win.
    ASSERT_EQ(StructureSetParent(derived, base, false), 0);
    ASSERT_EQ(StructureQueryDefaultEndianess(derived, &endianness), 0);
    EXPECT_EQ(endianness, ENDIAN_TYPE_LITTLE);
    // Storing 0 clears the base's setting. The search then ends at the built-in big-endian value,
    // although the enclosing structure has one of its own.
    ASSERT_EQ(StructureSetDefaultEndianness(base, 0), 0);
    ASSERT_EQ(StructureQueryDefaultEndianess(derived, &endianness), 0);
    EXPECT_EQ(endianness, ENDIAN_TYPE_BIG) << "a derived structure never consults its enclosing structure";

    // Colours have no default, so a derived structure whose chain sets none asks its enclosing one.
    const RGBCOLOR red = {1, 0, 0};
    ASSERT_EQ(StructureSetFillColor(outer, &red), 0);
    const RGBCOLOR *colour = nullptr;
    ASSERT_EQ(StructureQueryFillColor(derived, &colour), 0);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->red, 1.0f);

    ASSERT_EQ(StructureSetEnclosingStructure(nested, nullptr), 0);
    ASSERT_EQ(StructureSetEnclosingStructure(derived, nullptr), 0);
}

TEST(StructureValues, ElementsWithoutTheirOwnSettingTakeTheEnclosingStructuresDefaults)
{
    // The first half asks elements placed in a structure with all three defaults set; the second
    // asks the same kinds of element held by no structure, which shows what remains when there is
    // nothing to inherit from.
    Grammar grammar;
    Structure record(grammar, "record");
    ASSERT_EQ(StructureSetDefaultEndianness(record, ENDIAN_TYPE_LITTLE), 0);
    ASSERT_EQ(StructureSetDefaultSigned(record, SIGNED_YES), 0);
    ASSERT_EQ(StructureSetDefaultEncoding(record, "UTF-16LE"), 0);
    const char *utf16 = nullptr;
    // The pointer is kept and compared by address further down: the string element hands out the
    // very encoding name that its structure hands out, not another spelling of it.
    ASSERT_EQ(StructureQueryDefaultEncoding(record, &utf16), 0);
    STRUCTURE_ELEMENT *number = record.add(ELEMENT_NUMBER, "number");
    STRUCTURE_ELEMENT *offset = record.add(ELEMENT_OFFSET, "offset");
    STRUCTURE_ELEMENT *string = record.add(ELEMENT_STRING, "string");
    Element looseNumber(ELEMENT_NUMBER, "n"), looseOffset(ELEMENT_OFFSET, "o"), looseString(ELEMENT_STRING, "s");
    // The offsets are switched to inheriting explicitly, while the number element above takes the
    // structure's byte order with no such call.
    ASSERT_EQ(StructureElementOffsetSetEndianessInherited(offset, true), 0);
    ASSERT_EQ(StructureElementOffsetSetEndianessInherited(looseOffset, true), 0);

    ENDIAN_TYPE order = 0;
    SIGNED_TYPE signedType = 0;
    const char *encoding = nullptr;
    bool inherited = false;
    ASSERT_EQ(StructureElementNumberQueryEndianess(number, &order), 0);
    EXPECT_EQ(order, ENDIAN_TYPE_LITTLE);
    ASSERT_EQ(StructureElementNumberQuerySigned(number, &signedType), 0);
    EXPECT_EQ(signedType, SIGNED_YES);
    ASSERT_EQ(StructureElementOffsetQueryEndianess(offset, &order), 0);
    EXPECT_EQ(order, ENDIAN_TYPE_LITTLE);
    ASSERT_EQ(StructureElementStringQueryEncoding(string, &encoding), 0);
    EXPECT_EQ(encoding, utf16);
    ASSERT_EQ(StructureElementStringQueryEncodingInherited(string, &inherited), 0);
    EXPECT_TRUE(inherited);

    ASSERT_EQ(StructureElementNumberQueryEndianess(looseNumber, &order), 0);
    EXPECT_EQ(order, ENDIAN_TYPE_BIG);
    ASSERT_EQ(StructureElementNumberQuerySigned(looseNumber, &signedType), 0);
    EXPECT_EQ(signedType, SIGNED_NO);
    ASSERT_EQ(StructureElementOffsetQueryEndianess(looseOffset, &order), 0);
    EXPECT_EQ(order, ENDIAN_TYPE_UNDEFINED) << "an offset has no built-in byte order";
    // Without an enclosing structure the encoding does not count as inherited, although nothing
    // was set on this element either.
    ASSERT_EQ(StructureElementStringQueryEncodingInherited(looseString, &inherited), 0);
    EXPECT_FALSE(inherited);
}

TEST(StructureValues, EndiannessSetToTheStoredValueChangesNothing)
{
    Grammar grammar;
    Structure s(grammar);
    // Watching starts after the structure exists, so an empty list speaks for the setter alone. 0
    // is the value stored for "not set", so setting it again sends no notice and the byte order
    // still counts as inherited.
    GrammarNotices &notices = grammar.watch();
    ASSERT_EQ(StructureSetDefaultEndianness(s, 0), 0);
    EXPECT_TRUE(notices.entries.empty());
    bool inherited = false;
    ASSERT_EQ(StructureQueryDefaultEndianessInherited(s, &inherited), 0);
    EXPECT_TRUE(inherited);
}

TEST(StructureValues, ValueClearedLocallyHidesTheBaseValue)
{
    Grammar grammar;
    Structure base(grammar, "base"), derived(grammar, "derived");
    Text value("from base"), own("own");
    ASSERT_EQ(StructureSetValue(base, value), 0);
    ASSERT_EQ(StructureSetParent(derived, base, false), 0);
    HSTRING seen = nullptr;
    ASSERT_EQ(StructureQueryValue(derived, &seen), 0);
    EXPECT_EQ(utf8(seen), "from base");
    ASSERT_EQ(StructureSetValue(derived, own), 0);
    // Setting null does not go back to inheriting. The structure now has its own empty value,
    // which hides "from base", and the inherited flag turns false. Code that wants the base's
    // value again cannot get it by clearing.
    ASSERT_EQ(StructureSetValue(derived, nullptr), 0);
    ASSERT_EQ(StructureQueryValue(derived, &seen), 0);
    EXPECT_EQ(seen, nullptr);
    bool inherited = true;
    ASSERT_EQ(StructureQueryValueInherited(derived, &inherited), 0);
    EXPECT_FALSE(inherited);
}

TEST(StructureValues, DerivedStructureShowsItsBaseNameAndKeepsItQuietly)
{
    Grammar grammar;
    // derived gets no name of its own, so the name that it reports can come only from the base.
    Structure base(grammar, "header"), derived(grammar);
    ASSERT_EQ(StructureSetParent(derived, base, false), 0);
    HSTRING name = nullptr;
    ASSERT_EQ(StructureQueryName(derived, &name), 0);
    EXPECT_EQ(utf8(name), "header");
    GrammarNotices &notices = grammar.watch();
    Text same("header");
    // The new name equals the one already shown, so nothing visible changes and no notice is sent.
    // The name is still stored in derived, as the inherited flag shows; a later rename of the base
    // would therefore no longer show through.
    ASSERT_EQ(StructureSetName(derived, same), 0);
    EXPECT_TRUE(notices.entries.empty());
    bool inherited = true;
    ASSERT_EQ(StructureQueryNameInherited(derived, &inherited), 0);
    EXPECT_FALSE(inherited);
}

// number is what the length query returns after the expression is set, and keepsText tells whether
// the expression is still stored beside it.
struct LengthCase {
    const char *name;
    const char *expression;
    int64_t number;
    bool keepsText;
    int logged; // message number, 0 for none
};

class StructureLength : public ::testing::TestWithParam<LengthCase> {};

// The setter returns 0 in all four cases, a broken expression included, so the log is where a
// caller learns about a problem. The number passed with the expression is 0, which means that a
// result of 8 must come from evaluating the text.
TEST_P(StructureLength, ExpressionsAreStoredAsTheirKind)
{
    const LengthCase &c = GetParam();
    RecordingLog log;
    Grammar grammar;
    ASSERT_EQ(GrammarSetLog(grammar, log.log), 0);
    Structure s(grammar, "s");
    Text expression(c.expression);
    ASSERT_EQ(StructureSetLength(s, 0, expression, LENGTH_BYTE), 0);
    int64_t number = -9;
    HSTRING text = nullptr;
    ASSERT_EQ(StructureQueryLength(s, &number, &text, nullptr, nullptr), 0);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(text != nullptr, c.keepsText);
    std::vector<int> structureMessages;
    // Filtering by tag keeps messages from other components of the grammar out of the comparison.
    for (const Message &message : log.messages)
        if (message.tag == "STR")
            structureMessages.push_back(message.number);
    EXPECT_EQ(structureMessages, c.logged ? std::vector<int>{c.logged} : std::vector<int>{});
    ASSERT_EQ(GrammarSetLog(grammar, nullptr), 0);
}

// "4+4" is constant, so it is stored as the number 8 and its text is dropped. "0-1" is constant
// too, but a negative length is replaced by 0 and logged. "count*2" depends on a name and is kept
// as text with the number 0. "((" cannot be parsed; its text is kept as well, and message 1 is
// logged.
INSTANTIATE_TEST_SUITE_P(Cases, StructureLength,
                         ::testing::Values(LengthCase{"constant", "4+4", 8, false, 0},
                                           LengthCase{"negative", "0-1", 0, false, 2000},
                                           LengthCase{"variable", "count*2", 0, true, 0},
                                           LengthCase{"broken", "((", 0, true, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StructureRepeat, NumberAfterAnExpressionIsWhatCounts)
{
    Grammar grammar;
    Structure s(grammar);
    Text expression("n+1");
    ASSERT_EQ(StructureSetRepeatMin(s, 0, expression), 0);
    EXPEVAL *evaluator = nullptr;
    ASSERT_EQ(StructureQueryRepeatMin(s, nullptr, nullptr, &evaluator), 0);
    EXPECT_NE(evaluator, nullptr);
    // A plain number replaces the expression completely: the text and its evaluator must both be
    // gone, or a reader could still evaluate n+1 instead of using 3.
    ASSERT_EQ(StructureSetRepeatMin(s, 3, nullptr), 0);
    int64_t number = 0;
    HSTRING text = nullptr;
    ASSERT_EQ(StructureQueryRepeatMin(s, &number, &text, &evaluator), 0);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(evaluator, nullptr);
    Text broken("((");
    // A repeat count rejects a broken expression through its return code, unlike
    // StructureSetLength, which accepts the same text and logs a message.
    EXPECT_PRED1(IsExpressionError, StructureSetRepeatMax(s, 0, broken));
}

// ---- Element list --------------------------------------------------------------------------

TEST(StructureElements, ClashingNamesGetTheFirstFreeSuffix)
{
    // Suffixes are tried upwards from 1: the second x becomes x-1, and the third finds x and x-1
    // taken and becomes x-2. Looking up the three names shows that the index holds the changed
    // names, not the ones asked for.
    Grammar grammar;
    Structure s(grammar);
    for (int i = 0; i < 3; ++i)
        s.add(ELEMENT_BINARY, "x");
    EXPECT_EQ(s.names(), (Names{"x", "x-1", "x-2"}));
    for (const char *name : {"x", "x-1", "x-2"}) {
        Text text(name);
        bool found = false;
        ASSERT_EQ(StructureQueryElementByName(s, text, nullptr, &found), 0);
        EXPECT_TRUE(found) << name;
    }
}

// The name index keeps the order of CompareStringHandlesUtf16 (the dump's order) for names
// beyond ASCII too, and follows renames.
TEST(StructureElements, NameIndexOrdersAsUtf16AndFollowsRenames)
{
    Grammar grammar;
    Structure s(grammar);
    // The names mix prefixes, capitals and characters beyond ASCII. The emoji takes two UTF-16
    // units, D83D and DE00, while the full-width letter is the single unit FF21, so the comparison
    // has to deal with both forms.
    const Names names = {"b", "a", "ab", "\u00e9t\u00e9", "\u0100", "z\U0001F600", "\uFF21", "A", "aa"};
    std::vector<STRUCTURE_ELEMENT *> elements;
    for (const std::string &name : names)
        elements.push_back(s.add(ELEMENT_BINARY, name.c_str()));
    // A deque leaves its existing entries in place when it grows at the end, so the handles
    // collected in expected stay valid. A vector could move its Text objects while the loop is
    // still running.
    std::deque<Text> texts;
    std::vector<HSTRING> expected;
    for (const std::string &name : names)
        expected.push_back(texts.emplace_back(name.c_str()));
    /* the index puts a before b when the comparison of b with a is positive */
    std::sort(expected.begin(), expected.end(),
              [](HSTRING a, HSTRING b) { return CompareStringHandlesUtf16(b, a) > 0; });
    Names dumped;
    // The lambda captures nothing, which lets it be passed as a plain callback; the list to fill
    // travels through the context pointer instead.
    auto collect = [](void *element, void *context) -> RC {
        HSTRING name = nullptr;
        StructureElementQueryName(static_cast<STRUCTURE_ELEMENT *>(element), &name);
        static_cast<Names *>(context)->push_back(utf8(name));
        return 0;
    };
    ASSERT_EQ(StructureDump(s, collect, &dumped), 0);
    Names sorted;
    for (HSTRING name : expected)
        sorted.push_back(utf8(name));
    EXPECT_EQ(dumped, sorted);

    Text renamed("\u00e9l\u00e8ve");
    // Element 3 moves from one accented name to another. The old name must disappear from the
    // index, the new one must lead to the same element, and names that were not touched must still
    // be found.
    ASSERT_EQ(StructureElementSetName(elements[3], renamed), 0);
    for (const auto &[name, present] : std::vector<std::pair<std::string, bool>>{
             {"\u00e9t\u00e9", false}, {"\u00e9l\u00e8ve", true}, {"\u0100", true}, {"aa", true}}) {
        Text text(name.c_str());
        STRUCTURE_ELEMENT *found = nullptr;
        // The flag starts as the opposite of the expected answer, so a look-up that leaves it
        // unwritten fails for present and absent names alike.
        bool isThere = !present;
        ASSERT_EQ(StructureQueryElementByName(s, text, &found, &isThere), 0);
        EXPECT_EQ(isThere, present) << name;
    }
    STRUCTURE_ELEMENT *found = nullptr;
    bool isThere = false;
    ASSERT_EQ(StructureQueryElementByName(s, renamed, &found, &isThere), 0);
    EXPECT_EQ(found, elements[3]);
}

TEST(StructureElements, LongNamesStillGetDistinctNames)
{
    // 300 characters are more than a small fixed name buffer would hold. If a name were cut before
    // its suffix was added, the suffix could be lost and the search for a free name would meet the
    // same name again; the third name must be the full 300 characters followed by -2.
    Grammar grammar;
    Structure s(grammar);
    const std::string longName(300, 'n');
    for (int i = 0; i < 3; ++i)
        s.add(ELEMENT_BINARY, longName.c_str());
    const Names names = s.names();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
    EXPECT_EQ(names[2], longName + "-2");
    HSTRING fresh = nullptr;
    // The new name comes back as a string of its own, which the caller destroys.
    ASSERT_EQ(StructureQueryNewElementName(s, "binary", true, &fresh), 0);
    EXPECT_EQ(utf8(fresh), "<binary>");
    StringDestroy(fresh);
}

TEST(StructureElements, IndexErrorsAndLookUps)
{
    // With one element in the list, inserting at 2 and deleting at 1 or -1 are out of range. A
    // failed call must leave the list unchanged, which the later checks on names depend on.
    Grammar grammar;
    Structure s(grammar);
    STRUCTURE_ELEMENT *a = s.add(ELEMENT_BINARY, "a");
    Element loose(ELEMENT_BINARY, "loose");
    EXPECT_EQ(StructureInsertElementAtIndex(s, loose, 2), RC_OUT_OF_RANGE);
    EXPECT_EQ(StructureDeleteElementAtIndex(s, 1), RC_OUT_OF_RANGE);
    EXPECT_EQ(StructureDeleteElementAtIndex(s, -1), RC_OUT_OF_RANGE);
    int32_t index = -1;
    bool found = true;
    // When the caller passes a found flag, a missing element is a normal answer: the call succeeds
    // and the index is 1, the number of elements here. Without the flag the same situation is
    // reported as RC_NOT_FOUND.
    ASSERT_EQ(StructureQueryIndexForElement(s, loose, &index, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(StructureQueryIndexForElement(s, loose, &index, nullptr), RC_NOT_FOUND);
    ASSERT_EQ(StructureInsertElementAtIndex(s, loose, 0), 0);
    EXPECT_EQ(s.names(), (Names{"loose", "a"}));
    bool removed = false;
    // Removing differs from deleting in who holds the element afterwards: a stays alive and can
    // still be used or put elsewhere, so it has to be destroyed separately.
    ASSERT_EQ(StructureRemoveElement(s, a, false, &removed), 0);
    EXPECT_TRUE(removed);
    HSTRUCTURE enclosing = nullptr;
    // Insertion also set the element's link back to its structure, and removing another element
    // must not disturb that link.
    ASSERT_EQ(StructureElementQueryEnclosingStructure(loose, &enclosing), 0);
    EXPECT_EQ(enclosing, static_cast<HSTRUCTURE>(s));
    // The removed element's reference is the caller's now.
    EXPECT_EQ(StructureElementDestroy(a), 0);
    EXPECT_EQ(s.names(), (Names{"loose"}));
}

TEST(StructureElements, EveryListChangeIsOnePairOfNotices)
{
    // One insertion and one deletion make two pairs, four notices in all. The first field is true
    // for the notice that opens a change and false for the one that closes it, so a listener can
    // match them.
    Grammar grammar;
    Structure s(grammar);
    GrammarNotices &notices = grammar.watch();
    s.add(ELEMENT_BINARY, "a");
    ASSERT_EQ(StructureDeleteElementAtIndex(s, 0), 0);
    const std::vector<Notice> expected = {{true, GRAMMAR_CHANGE_NODES, GRAMMAR_CHANGE_FLAG_PARSE},
                                          {false, GRAMMAR_CHANGE_NODES, GRAMMAR_CHANGE_FLAG_PARSE},
                                          {true, GRAMMAR_CHANGE_NODES, GRAMMAR_CHANGE_FLAG_PARSE},
                                          {false, GRAMMAR_CHANGE_NODES, GRAMMAR_CHANGE_FLAG_PARSE}};
    EXPECT_EQ(notices.entries, expected);
}

TEST(StructureMerge, DeletedLengthGoesIntoUnusedNeighbours)
{
    // Deleting the 4 bytes between two gaps must not shift what follows, so the space is kept as
    // unused: 2 + 4 + 3 = 9 bytes. The first gap takes it all and the second one disappears from
    // the list.
    Grammar grammar;
    Structure s(grammar);
    AddFiller(s, "gap1", 2);
    STRUCTURE_ELEMENT *middle = s.add(ELEMENT_BINARY, "data");
    ASSERT_EQ(StructureElementSetLength(middle, 4, nullptr, LENGTH_BYTE), 0);
    AddFiller(s, "gap2", 3);
    ASSERT_EQ(StructureDeleteElementAtIndex(s, 1), 0);
    ASSERT_EQ(s.names(), (Names{"gap1"}));
    EXPECT_EQ(LengthOf(s.at(0)), 9);
}

TEST(StructureMerge, LastElementTakesTheGapBeforeItAlong)
{
    // Nothing follows the deleted element, so there is no position to preserve. The unused gap in
    // front of it goes too, and the merging stops at head, which is in use.
    Grammar grammar;
    Structure s(grammar);
    s.add(ELEMENT_BINARY, "head");
    AddFiller(s, "gap", 2);
    STRUCTURE_ELEMENT *last = s.add(ELEMENT_BINARY, "tail");
    ASSERT_EQ(StructureElementSetLength(last, 4, nullptr, LENGTH_BYTE), 0);
    ASSERT_EQ(StructureDeleteElementAtIndex(s, 2), 0);
    EXPECT_EQ(s.names(), (Names{"head"}));
}

TEST(StructureMerge, BitsIntoABytesGapMakeTheGapBits)
{
    // 4 bits cannot be added to a length in bytes, so the gap is converted first: 2 bytes are 16
    // bits, and 16 + 4 = 20 bits. Reading 20 without its unit would give a wrong size.
    Grammar grammar;
    Structure s(grammar);
    AddFiller(s, "gap", 2);
    STRUCTURE_ELEMENT *bits = s.add(ELEMENT_BINARY, "bits");
    ASSERT_EQ(StructureElementSetLength(bits, 4, nullptr, LENGTH_BIT), 0);
    // This element keeps bits from being the last one; at the end of the list the gap would be
    // removed along with it instead of growing.
    STRUCTURE_ELEMENT *after = s.add(ELEMENT_BINARY, "after");
    ASSERT_EQ(StructureElementSetLength(after, 1, nullptr, LENGTH_BYTE), 0);
    ASSERT_EQ(StructureDeleteElementAtIndex(s, 1), 0);
    LENGTH_UNIT unit = LENGTH_BYTE;
    EXPECT_EQ(LengthOf(s.at(0), &unit), 20);
    EXPECT_EQ(unit, LENGTH_BIT);
}

TEST(StructureMerge, ExpressionLengthsAreNotMerged)
{
    // The length "size" has no known number, so there is nothing to add to the gap. The gap also
    // stays at 2 bytes although the deleted element was the last one, in contrast to the case with
    // fixed lengths.
    Grammar grammar;
    Structure s(grammar);
    AddFiller(s, "gap", 2);
    STRUCTURE_ELEMENT *sized = s.add(ELEMENT_BINARY, "sized");
    Text expression("size");
    ASSERT_EQ(StructureElementSetLength(sized, 0, expression, LENGTH_BYTE), 0);
    ASSERT_EQ(StructureDeleteElementAtIndex(s, 1), 0);
    ASSERT_EQ(s.names(), (Names{"gap"}));
    EXPECT_EQ(LengthOf(s.at(0)), 2);
}

// ---- Base structures -----------------------------------------------------------------------

TEST(StructureParent, LoopsInTheBaseChainAreRefused)
{
    // Reading an effective value follows the base chain, so a loop would never end. Setting a
    // structure as its own base is the shortest loop and has its own trace message.
    Grammar grammar;
    Structure a(grammar, "a"), b(grammar, "b"), c(grammar, "c");
    TraceCapture trace;
    EXPECT_EQ(StructureSetParent(a, a, true), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.contains("Not allowed to set structure as its own parent"));
    ASSERT_EQ(StructureSetParent(b, a, true), 0);
    ASSERT_EQ(StructureSetParent(c, b, true), 0);
    // At this point c derives from b and b from a, so giving a the base c would close the ring.
    // The check has to follow the whole chain, as comparing a with c alone would not notice.
    EXPECT_EQ(StructureSetParent(a, c, true), RC_INVALID_PARAMETER);
    HSTRUCTURE base = nullptr;
    // A refused call leaves the old state in place: a still has no base.
    ASSERT_EQ(StructureQueryParent(a, &base), 0);
    EXPECT_EQ(base, nullptr);
    bool ancestor = false;
    // The first argument is the possible ancestor and the second the structure that may derive
    // from it, at whatever distance. A structure does not count as its own ancestor.
    ASSERT_EQ(StructureQueryIsAncestor(a, c, &ancestor), 0);
    EXPECT_TRUE(ancestor);
    ASSERT_EQ(StructureQueryIsAncestor(a, a, &ancestor), 0);
    EXPECT_FALSE(ancestor);
    // The links are taken apart from the derived end, c before b.
    ASSERT_EQ(StructureSetParent(c, nullptr, false), 0);
    ASSERT_EQ(StructureSetParent(b, nullptr, false), 0);
}

TEST(StructureParent, SameBaseAgainSendsNothing)
{
    Grammar grammar;
    Structure a(grammar, "a");
    GrammarNotices &notices = grammar.watch();
    // The base is already null, so the call has nothing to do and sends no notice, even with the
    // flag that also updates the elements.
    ASSERT_EQ(StructureSetParent(a, nullptr, true), 0);
    EXPECT_TRUE(notices.entries.empty());
}

TEST(StructureParent, DerivedElementsFollowTheBase)
{
    Grammar grammar;
    Structure base(grammar, "base"), derived(grammar, "derived");
    Text description("shared");
    for (const char *name : {"e1", "e2", "e3"})
        base.add(ELEMENT_BINARY, name);
    ASSERT_EQ(StructureElementSetDescription(base.at(1), description), 0);

    // With true as the last argument the derived structure gets an element for each of the base's
    // three at once. With false it is linked but its list stays as it is, and
    // StructureFillDerivedElements has to be called for that.
    ASSERT_EQ(StructureSetParent(derived, base, true), 0);
    EXPECT_EQ(derived.names(), (Names{"e1", "e2", "e3"}));
    HSTRING seen = nullptr;
    // The description was set on the base's element alone; the derived one has none and reads it
    // through its parent element.
    ASSERT_EQ(StructureElementQueryDescription(derived.at(1), &seen), 0);
    EXPECT_EQ(utf8(seen), "shared");

    // A changed derived element survives a change of the base; untouched ones are replaced.
    Text own("own");
    ASSERT_EQ(StructureElementSetDescription(derived.at(0), own), 0);
    Structure other(grammar, "other");
    other.add(ELEMENT_BINARY, "f1");
    // e2 and e3 were never changed, so they vanish with the old base. e1 now has its own
    // description and is kept as an addition, behind the elements of the new base.
    ASSERT_EQ(StructureSetParent(derived, other, true), 0);
    EXPECT_EQ(derived.names(), (Names{"f1", "e1"})) << "the base's elements first, then the additions";
}

TEST(StructureParent, FillCouplesMatchingElementsAndAppendsTheRest)
{
    // The derived structure starts with the first two names of the base. Filling must recognise
    // them and link them to their counterparts, where simply appending would produce e1-1 and
    // e2-1.
    Grammar grammar;
    Structure base(grammar, "base"), derived(grammar, "derived");
    for (const char *name : {"e1", "e2", "e3", "e4"})
        base.add(ELEMENT_BINARY, name);
    derived.add(ELEMENT_BINARY, "e1");
    derived.add(ELEMENT_BINARY, "e2");
    ASSERT_EQ(StructureSetParent(derived, base, false), 0);
    // A null name and ELEMENT_NONE give no stopping point, so the fill runs through the whole
    // base.
    ASSERT_EQ(StructureFillDerivedElements(derived, nullptr, ELEMENT_NONE, nullptr), 0);
    EXPECT_EQ(derived.names(), (Names{"e1", "e2", "e3", "e4"}));
    STRUCTURE_ELEMENT *parent = nullptr;
    ASSERT_EQ(StructureElementQueryParent(derived.at(1), &parent), 0);
    // e2 was added by hand before the link existed, so its parent can have been set only by the
    // fill.
    EXPECT_EQ(parent, base.at(1));
    ASSERT_EQ(StructureSetParent(derived, nullptr, true), 0);
}

TEST(StructureParent, FillStopsAtTheNamedBaseElement)
{
    Grammar grammar;
    Structure base(grammar, "base"), derived(grammar, "derived");
    base.add(ELEMENT_BINARY, "e1");
    base.add(ELEMENT_BINARY, "e2");
    base.add(ELEMENT_BINARY, "e3");
    derived.add(ELEMENT_BINARY, "e1");
    ASSERT_EQ(StructureSetParent(derived, base, false), 0);
    Text stopName("e3");
    STRUCTURE_ELEMENT *stop = nullptr;
    // The fill ends in front of the named element: e2 is created, e3 is not, and the base's own e3
    // is handed out so that the caller can decide what to do with it.
    ASSERT_EQ(StructureFillDerivedElements(derived, stopName, ELEMENT_BINARY, &stop), 0);
    EXPECT_EQ(stop, base.at(2));
    EXPECT_EQ(derived.names(), (Names{"e1", "e2"}));
    // The name matches again but the kind does not. stop still points to e3 from the call before,
    // so the null proves that the output is written.
    ASSERT_EQ(StructureFillDerivedElements(derived, stopName, ELEMENT_NUMBER, &stop), 0);
    EXPECT_EQ(stop, nullptr) << "another kind hands nothing out";
    ASSERT_EQ(StructureSetParent(derived, nullptr, true), 0);
}

TEST(StructureParent, RemovingTheBaseKeepsWhatWasInherited)
{
    // Alignment, byte order and the repeat maximum are set in the base alone. Whatever derived
    // reports after the separation must have been copied into it while the link was being removed.
    Grammar grammar;
    Structure base(grammar, "base"), derived(grammar, "derived");
    ASSERT_EQ(StructureSetAlignment(base, 4), 0);
    ASSERT_EQ(StructureSetDefaultEndianness(base, ENDIAN_TYPE_LITTLE), 0);
    STRUCTURE_ELEMENT *e = base.add(ELEMENT_BINARY, "e");
    ASSERT_EQ(StructureElementSetRepeatMax(e, 5, nullptr), 0);
    ASSERT_EQ(StructureSetParent(derived, base, true), 0);
    STRUCTURE_ELEMENT *inherited = derived.at(0);
    // The description gives this derived element a change of its own, the condition under which an
    // element outlives a change of the base.
    ASSERT_EQ(StructureElementSetDescription(inherited, Text("changed")), 0);

    ASSERT_EQ(StructureSetParent(derived, nullptr, true), 0);
    int64_t alignment = 0;
    ASSERT_EQ(StructureQueryAlignment(derived, &alignment), 0);
    EXPECT_EQ(alignment, 4);
    ENDIAN_TYPE endianness = 0;
    ASSERT_EQ(StructureQueryDefaultEndianess(derived, &endianness), 0);
    EXPECT_EQ(endianness, ENDIAN_TYPE_LITTLE);
    ASSERT_EQ(derived.names(), (Names{"e"}));
    // parent starts as a real element, so the null afterwards shows that the link was cleared and
    // reported. The repeat maximum of 5 must by now be stored in the element itself, as there is
    // no parent left to ask.
    STRUCTURE_ELEMENT *parent = base.at(0);
    ASSERT_EQ(StructureElementQueryParent(derived.at(0), &parent), 0);
    EXPECT_EQ(parent, nullptr);
    int64_t repeat = 0;
    ASSERT_EQ(StructureElementQueryRepeatMax(derived.at(0), &repeat, nullptr, nullptr), 0);
    EXPECT_EQ(repeat, 5);
}

TEST(StructureParent, NoticesInBetweenLoseTheParseFlag)
{
    Grammar grammar;
    Structure base(grammar, "base"), derived(grammar, "derived");
    GrammarNotices &notices = grammar.watch();
    // Setting a base causes several nested changes. The outermost opening and closing notices
    // carry the parse flag and those between them do not, so a listener that parses again on that
    // flag is not told to do so for each step.
    ASSERT_EQ(StructureSetParent(derived, base, false), 0);
    // At least four entries are needed for the loop below to have something to check between the
    // first and the last.
    ASSERT_GE(notices.entries.size(), 4u);
    EXPECT_EQ(notices.entries.front(), (Notice{true, GRAMMAR_CHANGE_STRUCTURE, GRAMMAR_CHANGE_FLAG_PARSE}));
    EXPECT_EQ(notices.entries.back(), (Notice{false, GRAMMAR_CHANGE_STRUCTURE, GRAMMAR_CHANGE_FLAG_PARSE}));
    for (size_t i = 1; i + 1 < notices.entries.size(); ++i)
        EXPECT_EQ(std::get<2>(notices.entries[i]) & GRAMMAR_CHANGE_FLAG_PARSE, 0u) << i;
    ASSERT_EQ(StructureSetParent(derived, nullptr, false), 0);
}

// ---- Editing ----------------------------------------------------------------------------------

struct SplitCase {
    const char *name;
    // offset counts bytes from the start of the 16-byte filler. In all the cases offset plus
    // newLength is at most 16, so the new element fits inside.
    int64_t offset, newLength;
    std::vector<std::pair<std::string, int64_t>> expected; // (name, length in bytes)
};

class StructureSplit : public ::testing::TestWithParam<SplitCase> {};

// The filler's total of 16 bytes must be the same after the edit, divided among what is left of it
// and the new element, so that following elements keep their place.
TEST_P(StructureSplit, NewElementIsPlacedInsideTheFiller)
{
    const SplitCase &c = GetParam();
    Grammar grammar;
    Structure s(grammar);
    STRUCTURE_ELEMENT *filler = AddFiller(s, "fill", 16);
    Element element(ELEMENT_BINARY, "new");
    ASSERT_EQ(StructureElementSetLength(element, c.newLength, nullptr, LENGTH_BYTE), 0);
    // Watching begins after the filler and the new element are prepared, so exactly the notices of
    // the insertion are counted.
    GrammarNotices &notices = grammar.watch();
    ASSERT_EQ(StructureInsertElement(s, filler, element, c.offset), 0);
    std::vector<std::pair<std::string, int64_t>> seen;
    const Names names = s.names();
    for (size_t i = 0; i < names.size(); ++i)
        seen.emplace_back(names[i], LengthOf(s.at(static_cast<int32_t>(i))));
    EXPECT_EQ(seen, c.expected);
    // One pair for the whole edit, then the inserted element.
    ASSERT_EQ(notices.entries.size(), 3u);
    EXPECT_EQ(notices.entries[0], (Notice{true, GRAMMAR_CHANGE_NODES, GRAMMAR_CHANGE_FLAG_PARSE}));
    EXPECT_EQ(notices.entries[2], (Notice{false, GRAMMAR_CHANGE_INSERTED_ELEMENT, 0}));
    // The last notice carries the inserted element itself, which lets a listener find it without
    // searching the list.
    EXPECT_EQ(notices.data[2], static_cast<STRUCTURE_ELEMENT *>(element));
}

// Inserting 4 bytes at 6 leaves 6 in front and 16 - 6 - 4 = 6 behind; the rear part is a second
// element, and since "fill" is taken it is called fill-1. At offset 0 or at the end one part would
// have no length and is not created, and a new element of 16 bytes leaves no filler at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, StructureSplit,
    ::testing::Values(SplitCase{"inside", 6, 4, {{"fill", 6}, {"new", 4}, {"fill-1", 6}}},
                      SplitCase{"at_start", 0, 4, {{"new", 4}, {"fill", 12}}},
                      SplitCase{"replacing", 0, 16, {{"new", 16}}},
                      SplitCase{"to_the_end", 12, 4, {{"fill", 12}, {"new", 4}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StructureEditing, WithoutAFillerAnUnusedGapIsAppendedFirst)
{
    // With a null filler the offset of 3 is measured from the end of the list. An unused element
    // of 3 bytes is created for that distance, and the new element comes after it.
    Grammar grammar;
    Structure s(grammar);
    Element element(ELEMENT_BINARY, "new");
    ASSERT_EQ(StructureInsertElement(s, nullptr, element, 3), 0);
    ASSERT_EQ(s.names(), (Names{"<Binary Fill Bytes>", "new"}));
    EXPECT_EQ(LengthOf(s.at(0)), 3);
    bool unused = false;
    ASSERT_EQ(StructureElementQueryUnused(s.at(0), &unused), 0);
    EXPECT_TRUE(unused);
    Element stranger(ELEMENT_BINARY, "stranger");
    // stranger is not in this structure, so it cannot say where to insert; the call is refused
    // with a code of its own.
    EXPECT_EQ(StructureInsertElement(s, stranger, element, 0), RC_INVALID_CONTEXT);
}

TEST(StructureEditing, NewElementsOfAKindGetBracketedNames)
{
    // The kind decides the name. On a clash the number goes inside the brackets, giving <number-1>
    // and not <number>-1.
    Grammar grammar;
    Structure s(grammar);
    int32_t index = -1;
    ASSERT_EQ(StructureAppendElementOfType(s, ELEMENT_NUMBER, nullptr, nullptr, &index), 0);
    EXPECT_EQ(index, 0);
    // The order changes between the two additions, so the minimum of 0 checked below belongs to an
    // element created under the variable order.
    ASSERT_EQ(StructureSetOrder(s, ORDER_VARIABLE), 0);
    ASSERT_EQ(StructureAppendElementOfType(s, ELEMENT_NUMBER, nullptr, nullptr, &index), 0);
    EXPECT_EQ(s.names(), (Names{"<number>", "<number-1>"}));
    int64_t minimum = -1;
    ASSERT_EQ(StructureElementQueryRepeatMin(s.at(1), &minimum, nullptr, nullptr), 0);
    EXPECT_EQ(minimum, 0) << "a variable order makes new elements optional";
}

TEST(StructureEditing, EnclosingWalksTheEnclosingStructureAndItsBases)
{
    // base is not linked to inner directly; it counts as enclosing because outer, which encloses
    // inner, derives from it. A structure does not enclose itself, and the reverse link from outer
    // to inner is refused, as it would close a ring.
    Grammar grammar;
    Structure outer(grammar, "outer"), base(grammar, "base"), inner(grammar, "inner");
    ASSERT_EQ(StructureSetParent(outer, base, false), 0);
    ASSERT_EQ(StructureSetEnclosingStructure(inner, outer), 0);
    bool enclosing = false;
    ASSERT_EQ(StructureQueryIsEnclosing(base, inner, &enclosing), 0);
    EXPECT_TRUE(enclosing);
    ASSERT_EQ(StructureQueryIsEnclosing(inner, inner, &enclosing), 0);
    EXPECT_FALSE(enclosing);
    EXPECT_EQ(StructureSetEnclosingStructure(outer, inner), RC_INVALID_PARAMETER) << "no enclosing loops";
    ASSERT_EQ(StructureSetEnclosingStructure(inner, nullptr), 0);
    ASSERT_EQ(StructureSetParent(outer, nullptr, false), 0);
}

// listed holds positions in the list a to e before the change, in the order in which the elements
// are handed over. index is a position in that same old list, not in the one left after the
// elements are taken out.
struct EncloseCase {
    const char *name;
    std::vector<int32_t> listed;
    int32_t index;
    Names after;
};

class StructureEnclose : public testing::TestWithParam<EncloseCase> {};

// Checks three results of one call: the outer list, the order inside the new structure, and the
// notices that the grammar receives.
TEST_P(StructureEnclose, ListedElementsMoveIntoANewStructureInTheirPlace)
{
    const EncloseCase &c = GetParam();
    Grammar grammar;
    Structure s(grammar, "s");
    ASSERT_EQ(GrammarAddNode(grammar, s), 0);
    for (const char *name : {"a", "b", "c", "d", "e"})
        s.add(ELEMENT_BINARY, name);
    Names moved;
    DYNAMIC_ARRAY list = {};
    DynamicArrayInit(&list, sizeof(STRUCTURE_ELEMENT *));
    for (int32_t i : c.listed) {
        void *added = nullptr;
        // DynamicArrayAdd returns the address of the new slot, and the element pointer is then
        // stored there. Positions are looked up before the edit, while they still match the old
        // list.
        ASSERT_EQ(DynamicArrayAdd(&list, 1, &added), 0);
        *static_cast<STRUCTURE_ELEMENT **>(added) = s.at(i);
        moved.push_back(s.names()[i]);
    }
    GrammarNotices &notices = grammar.watch();
    ASSERT_EQ(StructureEncloseElements(s, c.index, &list), 0);
    // The list is released right after the call, so the checks that follow do not depend on it.
    DynamicArrayFree(&list);
    EXPECT_EQ(s.names(), c.after);
    // Parsing, results and names are all affected by the move, so their flags are joined in one
    // pair of notices instead of being spread over one pair per moved element.
    const uint64_t flags = GRAMMAR_CHANGE_FLAG_PARSE | GRAMMAR_CHANGE_FLAG_RESULTS | GRAMMAR_CHANGE_FLAG_NAMES;
    EXPECT_EQ(notices.entries, (std::vector<Notice>{{true, GRAMMAR_CHANGE_NODES, flags},
                                                    {false, GRAMMAR_CHANGE_NODES, flags}}))
        << "the grammar hears one collected change, naming the new structure included";

    int32_t at = 0;
    // The search has no other end than finding the name, so the expected list of each case must
    // contain it.
    while (c.after[at] != "<Enclosing Structure>")
        ++at;
    HSTRUCTURE nested = nullptr;
    ASSERT_EQ(StructureElementStructureQueryStructure(s.at(at), &nested), 0);
    // The order inside follows the handed-over list, not the old positions: positions 3 and 1 must
    // give d and then b.
    EXPECT_EQ(ElementNames(nested), moved);
    HSTRUCTURE enclosing = nullptr;
    ASSERT_EQ(StructureQueryEnclosing(nested, &enclosing), 0);
    EXPECT_EQ(enclosing, static_cast<HSTRUCTURE>(s));
}

// The new structure lands at index less the number of listed elements that stood before it. For
// positions 2 and 3 with index 3, c stood before, so it goes to 3 - 1 = 2; for 0 and 1 with index
// 1 it goes to 0. An index of 9 lies beyond the five elements and puts it at the front.
INSTANTIATE_TEST_SUITE_P(
    Structure, StructureEnclose,
    testing::Values(EncloseCase{"middle_run", {2, 3}, 3, {"a", "b", "<Enclosing Structure>", "e"}},
                    EncloseCase{"first_two", {0, 1}, 1, {"<Enclosing Structure>", "c", "d", "e"}},
                    EncloseCase{"list_order_is_kept", {3, 1}, 3, {"a", "c", "<Enclosing Structure>", "e"}},
                    EncloseCase{"index_past_the_end", {4}, 9, {"<Enclosing Structure>", "a", "b", "c", "d"}}),
    [](const testing::TestParamInfo<EncloseCase> &info) { return info.param.name; });

TEST(StructureEditing, DeletingAStructureFromItsEnclosingStructure)
{
    // nested sits in outer through an element that refers to it, while loose sits nowhere. The
    // function is given the structure and has to find that element itself.
    Grammar grammar;
    Structure outer(grammar, "outer"), nested(grammar, "nested"), loose(grammar, "loose");
    outer.add(ELEMENT_NUMBER, "before");
    STRUCTURE_ELEMENT *element = nullptr;
    ASSERT_EQ(StructureElementCreateStructure(&element, nested), 0);
    ASSERT_EQ(StructureAppendElement(outer, element, nullptr), 0);
    // The test gives up its own reference after appending; outer holds the element from here on,
    // so the deletion is not held back by the test.
    ASSERT_EQ(StructureElementDestroy(element), 0);
    bool deleted = false;
    ASSERT_EQ(StructureDeleteFromStructure(nested, &deleted), 0);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(outer.names(), (Names{"before"}));
    TraceCapture trace;
    // There is no enclosing structure to delete from, and this is reported as an error, not as
    // success with deleted set to false.
    EXPECT_EQ(StructureDeleteFromStructure(loose, &deleted), RC_INVALID_PARAMETER);
}

TEST(StructureChoices, CountElementsAreTheIntegersBeforeTheStructureOutwards)
{
    // An element can serve as a count if its value is already read when the structure begins. The
    // search takes the integers in front of deep within inner, then those in front of inner within
    // top, so the nearest come first.
    Grammar grammar;
    Structure top(grammar, "top"), inner(grammar, "inner"), deep(grammar, "deep");
    ASSERT_EQ(GrammarAddNode(grammar, top), 0);
    ASSERT_EQ(StructureElementNumberSetType(top.add(ELEMENT_NUMBER, "count"), NUMBER_INTEGER), 0);
    ASSERT_EQ(StructureElementNumberSetType(top.add(ELEMENT_NUMBER, "ratio"), NUMBER_FLOAT), 0);
    top.add(ELEMENT_STRING, "text");
    // An ASSERT inside the lambda leaves just the lambda, not the whole test, and needs its void
    // return type. The element is released after appending because the holder keeps it.
    const auto place = [](HSTRUCTURE holder, HSTRUCTURE nested) {
        STRUCTURE_ELEMENT *element = nullptr;
        ASSERT_EQ(StructureElementCreateStructure(&element, nested), 0);
        ASSERT_EQ(StructureAppendElement(holder, element, nullptr), 0);
        ASSERT_EQ(StructureElementDestroy(element), 0);
    };
    place(top, inner);
    ASSERT_EQ(StructureElementNumberSetType(inner.add(ELEMENT_NUMBER, "size"), NUMBER_INTEGER), 0);
    place(inner, deep);
    // This number is an integer as well but is added behind deep, so it must be missing from the
    // result. ratio is left out for being a float and text for being a string.
    ASSERT_EQ(StructureElementNumberSetType(inner.add(ELEMENT_NUMBER, "after"), NUMBER_INTEGER), 0);

    DYNAMIC_ARRAY list = {};
    DynamicArrayInit(&list, sizeof(STRUCTURE_ELEMENT *));
    ASSERT_EQ(StructureQueryPotentialCountElements(deep, &list), 0);
    Names names;
    for (int32_t i = 0; i < list.cUsedEntries; ++i) {
        HSTRING name = nullptr;
        // The array holds element pointers, so its raw entries are cast before they are indexed.
        ASSERT_EQ(StructureElementQueryName(static_cast<STRUCTURE_ELEMENT **>(list.pEntries)[i], &name), 0);
        names.push_back(utf8(name));
    }
    DynamicArrayFree(&list);
    EXPECT_EQ(names, (Names{"size", "count"}));
}

// Registers grammars with a manager under file names and unregisters them at the end.
class ManagedGrammars {
public:
    // The constructor cannot report failure by a return value, so the check is an EXPECT, and a
    // test continues with whatever m_manager then holds.
    ManagedGrammars() { EXPECT_EQ(GrammarManagerCreate(&m_manager), 0); }
    // Grammars are unregistered before they are destroyed, and the manager goes last, since both
    // steps are done while it still exists.
    ~ManagedGrammars()
    {
        for (GRAMMAR *grammar : m_grammars) {
            EXPECT_EQ(GrammarManagerUnregisterGrammar(m_manager, nullptr, grammar), 0);
            GrammarDestroy(grammar);
        }
        GrammarManagerDestroy(m_manager);
    }
    // The returned grammar belongs to this object. Callers use it for their structures but do not
    // destroy it.
    GRAMMAR *add(const char *fileName)
    {
        GRAMMAR *grammar = nullptr;
        EXPECT_EQ(GrammarCreate(&grammar, m_manager, 0), 0);
        EXPECT_EQ(GrammarManagerRegisterGrammar(m_manager, Text(fileName), grammar), 0);
        m_grammars.push_back(grammar);
        return grammar;
    }

private:
    GRAMMARMANAGER *m_manager = nullptr;
    std::vector<GRAMMAR *> m_grammars;
};

TEST(StructureChoices, PotentialBasesLeaveOutTheStructureAndWhatDerivesFromIt)
{
    // Declared first so that it is destroyed last: the structures below give up their handles
    // before the grammars and the manager go.
    ManagedGrammars grammars;
    GRAMMAR *other = grammars.add("/g/other.grammar");
    GRAMMAR *own = grammars.add("/g/own.grammar");
    Structure otherStart(other, "other start");
    ASSERT_EQ(GrammarAddNode(other, otherStart), 0);
    ASSERT_EQ(GrammarSetStartNode(other, otherStart), 0);
    Structure base(own, "base"), direct(own, "direct"), indirect(own, "indirect"), unrelated(own, "unrelated");
    for (HSTRUCTURE s : {static_cast<HSTRUCTURE>(base), static_cast<HSTRUCTURE>(direct),
                         static_cast<HSTRUCTURE>(indirect), static_cast<HSTRUCTURE>(unrelated)})
        ASSERT_EQ(GrammarAddNode(own, s), 0);
    ASSERT_EQ(StructureSetParent(direct, base, false), 0);
    ASSERT_EQ(StructureSetParent(indirect, direct, false), 0);

    DYNAMIC_ARRAY list = {};
    DynamicArrayInit(&list, sizeof(HSTRUCTURE));
    ASSERT_EQ(StructureQueryPotentialParentStructures(base, &list), 0);
    std::vector<HSTRUCTURE> offered(static_cast<HSTRUCTURE *>(list.pEntries),
                                    static_cast<HSTRUCTURE *>(list.pEntries) + list.cUsedEntries);
    DynamicArrayFree(&list);
    // base itself cannot be its own base, and direct and indirect would close a ring, so unrelated
    // is what remains of its own grammar. The start structure of the other registered grammar is
    // offered too, and comes first.
    EXPECT_EQ(offered, (std::vector<HSTRUCTURE>{otherStart, unrelated}));

    int32_t count = 0;
    ASSERT_EQ(StructureQueryPotentialParentStructureCount(base, &count), 0);
    // The count and the access by index cover the structure's own grammar alone: 1 here, where the
    // full list has 2 entries. Index 0 is valid, and index 1, equal to the count, is out of range.
    EXPECT_EQ(count, 1);
    HSTRUCTURE candidate = nullptr;
    ASSERT_EQ(StructureQueryPotentialParentStructureByIndex(base, 0, &candidate), 0);
    EXPECT_EQ(candidate, static_cast<HSTRUCTURE>(unrelated));
    EXPECT_EQ(StructureQueryPotentialParentStructureByIndex(base, 1, &candidate), RC_OUT_OF_RANGE);
    ASSERT_EQ(StructureQueryPotentialParentStructureCount(indirect, &count), 0);
    // For indirect the three are base, direct and unrelated; nothing derives from it, so it leaves
    // out just itself.
    EXPECT_EQ(count, 3) << "the current base stays on offer";
    ASSERT_EQ(StructureSetParent(indirect, nullptr, false), 0);
    ASSERT_EQ(StructureSetParent(direct, nullptr, false), 0);
}

TEST(StructureChoices, PotentialBasesNeedAGrammarManager)
{
    Grammar grammar;
    Structure s(grammar, "s");
    DYNAMIC_ARRAY list = {};
    DynamicArrayInit(&list, sizeof(HSTRUCTURE));
    TraceCapture trace;
    // Candidates are gathered from the grammars known to a manager. Without one the call is
    // refused, and the array must come back empty instead of partly filled.
    EXPECT_EQ(StructureQueryPotentialParentStructures(s, &list), RC_INVALID_PARAMETER);
    EXPECT_EQ(list.cUsedEntries, 0);
}

TEST(StructureEditing, BuildingBlockChainsMustNotLoop)
{
    Grammar grammar;
    Structure a(grammar, "a"), b(grammar, "b");
    // a now has b as its building block, so the opposite link would form a ring and is refused.
    // The query takes the block first and the structure that uses it second.
    ASSERT_EQ(StructureSetBuildingBlock(a, b), 0);
    EXPECT_EQ(StructureSetBuildingBlock(b, a), RC_INVALID_PARAMETER);
    bool block = false;
    ASSERT_EQ(StructureQueryIsBuildingBlock(b, a, &block), 0);
    EXPECT_TRUE(block);
    ASSERT_EQ(StructureSetBuildingBlock(a, nullptr), 0);
}

TEST(StructureCompare, OnlyWhatTheFirstSetsCounts)
{
    Grammar grammar;
    Structure a(grammar, "same"), b(grammar, "same");
    Text description("described");
    ASSERT_EQ(StructureSetDescription(b, description), 0);
    // The comparison runs in one direction: it goes through what the first structure sets and
    // looks for it in the second. a sets no description, so b's is ignored and the result is 0;
    // with the arguments swapped it is missing and the result is 1. Testing two structures for
    // equality therefore takes both calls.
    EXPECT_EQ(CompareStructures(a, b), 0);
    EXPECT_EQ(CompareStructures(b, a), 1);
    b.add(ELEMENT_BINARY, "only in b");
    EXPECT_EQ(CompareStructures(a, b), 0);
    // Elements follow the same rule: the extra one in b did not count, while one that b lacks
    // makes the result 1.
    a.add(ELEMENT_BINARY, "only in a");
    EXPECT_EQ(CompareStructures(a, b), 1);
}

TEST(StructureCopy, InheritedPropertiesBecomeLocalAndElementsAreCopied)
{
    Grammar grammar;
    Structure base(grammar, "base"), derived(grammar, "derived");
    ASSERT_EQ(StructureSetAlignment(base, 8), 0);
    ASSERT_EQ(StructureSetDefaultSigned(base, SIGNED_YES), 0);
    derived.add(ELEMENT_BINARY, "e");
    ASSERT_EQ(StructureSetParent(derived, base, false), 0);
    HSTRUCTURE copy = nullptr;
    // The copy is a plain handle without a wrapper object, so the test has to destroy it itself at
    // the end.
    ASSERT_EQ(StructureCreateCopy(&copy, derived), 0);
    bool inherited = true;
    ASSERT_EQ(StructureQueryAlignmentInherited(copy, &inherited), 0);
    // The alignment of 8 was inherited in the source and is now stored in the copy. A later change
    // in the base would reach derived but not the copy.
    EXPECT_FALSE(inherited);
    int64_t alignment = 0;
    ASSERT_EQ(StructureQueryAlignment(copy, &alignment), 0);
    EXPECT_EQ(alignment, 8);
    ASSERT_EQ(StructureQueryDefaultSignedInherited(copy, &inherited), 0);
    EXPECT_TRUE(inherited) << "defaults are copied only when the source sets them";
    HSTRUCTURE parent = nullptr, enclosing = base;
    ASSERT_EQ(StructureQueryParent(copy, &parent), 0);
    // The copy stays linked to the same base but has no enclosing structure, as it is not placed
    // anywhere yet. enclosing starts as base, so the null shows that the query wrote it.
    EXPECT_EQ(parent, static_cast<HSTRUCTURE>(base));
    ASSERT_EQ(StructureQueryEnclosing(copy, &enclosing), 0);
    EXPECT_EQ(enclosing, nullptr);
    int32_t count = 0;
    ASSERT_EQ(StructureQueryElementCount(copy, &count), 0);
    EXPECT_EQ(count, 1);
    STRUCTURE_ELEMENT *copied = nullptr;
    ASSERT_EQ(StructureQueryElementByIndex(copy, 0, &copied), 0);
    // Different pointers show that the element was duplicated, not shared between the two
    // structures.
    EXPECT_NE(copied, derived.at(0));
    ASSERT_EQ(StructureSetParent(copy, nullptr, false), 0);
    ASSERT_EQ(StructureSetParent(derived, nullptr, false), 0);
    EXPECT_EQ(StructureDestroy(copy), 0);
}

// ---- Lifetime --------------------------------------------------------------------------------

int g_released = 0;
// The release callback is a plain function, so it counts in a global; a test that uses it sets
// g_released to 0 first.
RC CountRelease(void *)
{
    ++g_released;
    return 0;
}

TEST(StructureLifetime, WrapperReferenceDoesNotKeepTheStructure)
{
    // A wrapper object and its structure refer to each other. If the wrapper's reference counted
    // like an ordinary one, neither could ever be freed, so destroying the last other reference
    // has to free the structure and call the release function.
    Grammar grammar;
    HSTRUCTURE s = nullptr;
    ASSERT_EQ(StructureCreate(&s, grammar), 0);
    HSTRUCTURE wrapperReference = nullptr;
    ASSERT_EQ(StructureCreateReference(&wrapperReference, s), 0);
    int wrapper = 0;
    ASSERT_EQ(StructureSetWrapper(s, &wrapper, CountRelease, nullptr), 0);
    g_released = 0;
    ASSERT_EQ(StructureDestroy(s), 0);
    EXPECT_EQ(g_released, 1) << "freed, which released the wrapper";
    // The wrapper gives its reference back (read through it first): the record goes then.
    HSTRING name = nullptr;
    // The structure is already freed, but its handle must still accept calls until the wrapper has
    // returned its reference; that is why this query comes before the second destroy.
    EXPECT_EQ(StructureQueryName(wrapperReference, &name), 0);
    EXPECT_EQ(StructureDestroy(wrapperReference), 0);
}

TEST(StructureLifetime, StructureUsedAsBaseIsKeptByTheGrammar)
{
    Grammar grammar;
    Structure derived(grammar, "derived");
    HSTRUCTURE base = nullptr;
    ASSERT_EQ(StructureCreate(&base, grammar), 0);
    ASSERT_EQ(StructureSetParent(derived, base, false), 0);
    // The test gives up its single handle while derived still uses the structure as its base. The
    // pointer must stay valid, as derived goes on reading values through it.
    ASSERT_EQ(StructureDestroy(base), 0);
    HSTRUCTURE still = nullptr;
    ASSERT_EQ(StructureQueryParent(derived, &still), 0);
    EXPECT_EQ(still, base);
    int64_t alignment = -1;
    EXPECT_EQ(StructureQueryAlignment(derived, &alignment), 0) << "the chain still reads the orphan";
}

// A grammar with a top-level structure whose building block lists two floating structures, one
// of them referring to the other through an element the test also holds. Whatever order the
// handles go in, nothing is read after it is freed and nothing is left (ASan and LSan).
TEST(StructureLifetime, LinkedStructuresMayBeReleasedInAnyOrder)
{
    enum Handle { kGrammar, kTop, kBlock, kFirst, kSecond, kElement };
    // next_permutation goes through all orders only if it starts from the sorted one, so the list
    // follows the order of the enum. Six handles give 6! = 720 orders.
    std::vector<int> order = {kGrammar, kTop, kBlock, kFirst, kSecond, kElement};
    int orders = 0;
    do {
        // Each order gets a newly built set of objects, because releasing the handles uses up the
        // previous set.
        GRAMMAR *grammar = nullptr;
        ASSERT_EQ(GrammarCreate(&grammar, nullptr, 0), 0);
        HSTRUCTURE top = nullptr, block = nullptr, first = nullptr, second = nullptr;
        for (HSTRUCTURE *s : {&top, &block, &first, &second})
            ASSERT_EQ(StructureCreate(s, grammar), 0);
        ASSERT_EQ(GrammarAddNode(grammar, top), 0);
        ASSERT_EQ(StructureSetBuildingBlock(top, block), 0);
        ASSERT_EQ(StructureAddFloatingStructure(block, first), 0);
        ASSERT_EQ(StructureAddFloatingStructure(block, second), 0);
        STRUCTURE_ELEMENT *reference = nullptr;
        // The test keeps its reference after the element is appended to first, so the element can
        // outlive that structure or go before it, depending on the order.
        ASSERT_EQ(StructureElementCreate(&reference, ELEMENT_STRUCTURE_REF, nullptr, true), 0);
        ASSERT_EQ(StructureAppendElement(first, reference, nullptr), 0);
        // This link crosses from first to second, so releasing either one has to cope with the
        // other being gone already.
        ASSERT_EQ(StructureElementSetReferencedStructure(reference, second), 0);
        for (int handle : order) {
            switch (handle) {
            case kGrammar: EXPECT_EQ(GrammarDestroy(grammar), 0); break;
            case kTop: EXPECT_EQ(StructureDestroy(top), 0); break;
            case kBlock: EXPECT_EQ(StructureDestroy(block), 0); break;
            case kFirst: EXPECT_EQ(StructureDestroy(first), 0); break;
            case kSecond: EXPECT_EQ(StructureDestroy(second), 0); break;
            case kElement: EXPECT_EQ(StructureElementDestroy(reference), 0); break;
            }
        }
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()) && !HasFailure());
    // The loop stops early at the first failure, so a full count also shows that no order was
    // skipped.
    EXPECT_EQ(orders, 720);
}

TEST(StructureLifetime, NullGrammarIsRefused)
{
    HSTRUCTURE s = nullptr;
    EXPECT_EQ(StructureCreate(&s, nullptr), RC_INVALID_PARAMETER);
    // The output stays null on failure, so there is no handle to destroy.
    EXPECT_EQ(s, nullptr);
}

TEST(StructureChange, CodesOutsideTheTableAreRefused)
{
    int32_t kind = 0;
    uint64_t flags = 0;
    TraceCapture trace;
    // 41 is not in the table of change codes, so it is refused with a trace message instead of
    // being mapped to some default notice.
    EXPECT_EQ(StructureChangeToGrammarChange(41, &kind, &flags), RC_OUT_OF_RANGE);
    EXPECT_TRUE(trace.contains("Unhandled structure change event: '41'"));
    ASSERT_EQ(StructureChangeToGrammarChange(STRUCTURE_CHANGE_VALUE, &kind, &flags), 0);
    EXPECT_EQ(kind, GRAMMAR_CHANGE_STRUCTURE_DISPLAY);
    // A changed value alters what is displayed, and with it results and names, but the parse flag
    // is absent: the data need not be parsed again.
    EXPECT_EQ(flags, GRAMMAR_CHANGE_FLAG_RESULTS | GRAMMAR_CHANGE_FLAG_NAMES);
    ASSERT_EQ(StructureChangeToGrammarChange(STRUCTURE_CHANGE_COMMENT, &kind, &flags), 0);
    // A changed comment maps to no grammar change at all. The call still succeeds and clears the
    // flags left from the call before, so a caller has to check for GRAMMAR_CHANGE_NONE as well as
    // the return code.
    EXPECT_EQ(kind, GRAMMAR_CHANGE_NONE);
    EXPECT_EQ(flags, 0u);
}

} // namespace
