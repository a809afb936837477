// Offset elements: reading the offset's own number, the messages for data that does not fit,
// the additional offset, the related elements and their strong references, inheritance and
// value expressions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elementbytes.h"
#include "elementkindsint.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementtest.h"
#include "grammartest.h"
#include "tracecapture.h"

namespace {

using NoticeList = std::vector<std::pair<bool, int>>;

// Eight bytes, or 64 bits, with the values placed so that the two byte orders give different
// results: 01 20 at bit 16 and A0 0F 00 00 at bit 32.
const std::vector<BYTE> kFixture = {0x00, 0x00, 0x01, 0x20, 0xA0, 0x0F, 0x00, 0x00};

// One row of the offset table. Position and remaining add up to 64 in the rows below, so the
// reader is told the true amount of data left.
struct OffsetCase {
    const char *name;
    int64_t length;
    LENGTH_UNIT unit;
    ENDIAN_TYPE order; // 0: not set
    int64_t position, remaining;
    bool failed;
    // The length the reader reports, in bits whatever the unit of the row. It is filled in for a
    // failed read as well, with the length that was wanted.
    int64_t lengthBits;
    uint64_t expected; // when not failed
    std::vector<std::string> messages;
};

// Shares its name with the plain test OffsetWithoutLengthIsLoggedAndSkipped. That is possible
// because these rows are registered under the prefix Offsets/, which makes them a different suite
// to GoogleTest.
class OffsetRead : public testing::TestWithParam<OffsetCase> {};

// Checks the number stored in the offset itself; the place it points to plays no part here.
TEST_P(OffsetRead, ReadsTheOffsetNumber)
{
    const OffsetCase &c = GetParam();
    ElementBytes bytes(kFixture);
    Element offset(ELEMENT_OFFSET, "ptr");
    ASSERT_EQ(StructureElementSetLength(offset, c.length, nullptr, c.unit), 0);
    ASSERT_EQ(StructureElementOffsetSetEndianess(offset, c.order), 0);
    Reading r;
    readWith(ReadOffsetElement, bytes, offset, c.position, c.remaining, r);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.length, c.lengthBits);
    // The offset's result comes back not enabled, even after a successful read, unlike a number's.
    EXPECT_FALSE(r.enabled);
    // A failed row has no number to compare, so its expected field is not looked at.
    if (!c.failed) {
        ASSERT_NE(r.value, nullptr);
        uint64_t got = 0;
        ASSERT_EQ(ValueQueryNumberUnsigned(r.value, &got), 0);
        EXPECT_EQ(got, c.expected);
    }
    std::vector<std::string> texts;
    for (const Message &m : bytes.log.messages) {
        texts.push_back(m.text);
        EXPECT_EQ(m.tag, "OFF");
    }
    EXPECT_EQ(texts, c.messages);
}

// At bit 16 the bytes 01 20 are 0x0120 big-endian and 0x2001 little-endian, while a single byte is
// 0x01 in either order. A0 0F 00 00 reversed is 0x00000FA0. Twelve bits from bit 24 take 0x20 and
// the upper half of 0xA0, 0x20A. In the last row four bytes need 32 bits at bit 48, where 16 are
// left.
INSTANTIATE_TEST_SUITE_P(
    Offsets, OffsetRead,
    testing::Values(
        OffsetCase{"one_byte_always_big", 1, LENGTH_BYTE, ENDIAN_TYPE_LITTLE, 16, 48, false, 8, 0x01, {}},
        OffsetCase{"two_bytes_big", 2, LENGTH_BYTE, ENDIAN_TYPE_BIG, 16, 48, false, 16, 0x0120, {}},
        OffsetCase{"two_bytes_little", 2, LENGTH_BYTE, ENDIAN_TYPE_LITTLE, 16, 48, false, 16, 0x2001, {}},
        OffsetCase{"four_bytes_little", 4, LENGTH_BYTE, ENDIAN_TYPE_LITTLE, 32, 32, false, 32, 0x00000FA0, {}},
        OffsetCase{"twelve_bits_big", 12, LENGTH_BIT, ENDIAN_TYPE_BIG, 24, 40, false, 12, 0x20A, {}},
        OffsetCase{"four_bytes_in_sixteen_bits",
                   4,
                   LENGTH_BYTE,
                   ENDIAN_TYPE_BIG,
                   48,
                   16,
                   true,
                   32,
                   0,
                   {"Failed to read offset element 'ptr' - has length '32' but only '16' bits are available"}}),
    [](const testing::TestParamInfo<OffsetCase> &info) { return std::string(info.param.name); });

// With no length the reader cannot tell how far to go. It still returns 0 and reports the problem
// through the failed flag and one message of error severity, where too little data in a number is
// just a warning.
TEST(OffsetRead, OffsetWithoutLengthIsLoggedAndSkipped)
{
    ElementBytes bytes(kFixture);
    Element offset(ELEMENT_OFFSET, "ptr", false); // no length anywhere
    Reading r;
    readWith(ReadOffsetElement, bytes, offset, 0, bytes.bits(), r);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.value, nullptr);
    ASSERT_EQ(bytes.log.messages.size(), 1u);
    EXPECT_EQ(bytes.log.messages[0].tag, "OFF");
    EXPECT_EQ(bytes.log.messages[0].severity, SEVERITY_ERROR);
}

// ---- Properties ----------------------------------------------------------------------------

TEST(OffsetProperties, NewElementsAndTheirDefaults)
{
    // A new offset differs from a new number in its display, which is hexadecimal instead of
    // decimal. Following null references is switched on from the start.
    Element made(ELEMENT_OFFSET);
    int64_t length = 0;
    NUMBER_DISPLAY_TYPE display = 0;
    bool follow = false;
    ASSERT_EQ(StructureElementOffsetQueryLength(made, &length, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(StructureElementOffsetQueryDisplay(made, &display), 0);
    ASSERT_EQ(StructureElementOffsetQueryFollowNullReference(made, &follow), 0);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(display, NUMBER_DISPLAY_HEX);
    EXPECT_TRUE(follow);

    // A length of 16 is limited to 8, also in bits; a text is stored as it evaluates.
    ASSERT_EQ(StructureElementOffsetSetLength(made, 16, nullptr, LENGTH_BIT), 0);
    ASSERT_EQ(StructureElementOffsetQueryLength(made, &length, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(length, 8);
    Text twelve("12");
    ASSERT_EQ(StructureElementOffsetSetLength(made, 0, twelve, LENGTH_BIT), 0);
    ASSERT_EQ(StructureElementOffsetQueryLength(made, &length, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(length, 12);

    // Making the byte order local without one in force gives big-endian.
    ENDIAN_TYPE order = 5;
    ASSERT_EQ(StructureElementOffsetQueryEndianess(made, &order), 0);
    EXPECT_EQ(order, ENDIAN_TYPE_UNDEFINED);
    ASSERT_EQ(StructureElementOffsetSetEndianessInherited(made, false), 0);
    ASSERT_EQ(StructureElementOffsetQueryEndianess(made, &order), 0);
    EXPECT_EQ(order, ENDIAN_TYPE_BIG);
}

// Sets three kinds of additional offset on the same element in turn, so each step also shows that
// nothing of the one before is left.
TEST(OffsetProperties, AdditionalOffsetConstantVariableAndPlain)
{
    Element offset(ELEMENT_OFFSET);
    // No names occur in the text, so it can be worked out when it is set: 42 is stored and the
    // text is dropped.
    Text product("6 * 7");
    ASSERT_EQ(StructureElementOffsetSetAdditionalOffset(offset, 0, product, LENGTH_BYTE), 0);
    int64_t value = 0;
    HSTRING text = nullptr;
    ASSERT_EQ(StructureElementOffsetQueryAdditionalOffset(offset, &value, &text, nullptr), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(text, nullptr);

    // The name base is unknown at this point, so the text and its evaluator are both kept for
    // later.
    Text variable("base + 4");
    ASSERT_EQ(StructureElementOffsetSetAdditionalOffset(offset, 0, variable, LENGTH_BYTE), 0);
    const LENGTH_DATA *data = nullptr;
    ASSERT_EQ(StructureElementOffsetQueryAdditionalOffsetData(offset, &data, false), 0);
    EXPECT_EQ(utf8(data->hExpression), "base + 4");
    EXPECT_NE(data->evaluator, nullptr);

    // A plain number removes the expression of the step before. Negative offsets are allowed and
    // stay as given, in contrast to lengths.
    ASSERT_EQ(StructureElementOffsetSetAdditionalOffset(offset, -3, nullptr, LENGTH_BIT), 0);
    ASSERT_EQ(StructureElementOffsetQueryAdditionalOffsetData(offset, &data, true), 0);
    EXPECT_EQ(data->length, -3);
    EXPECT_EQ(data->hExpression, nullptr);
    EXPECT_EQ(data->evaluator, nullptr);
    EXPECT_EQ(data->unit, LENGTH_BIT);
}

// Code 43 stands for the size element and 45 for the element the offset is relative to. Both links
// are set on the base and then read through a derived element.
TEST(OffsetProperties, RelatedElementsAreHeldStronglyAndInherited)
{
    Element offset(ELEMENT_OFFSET);
    Element size(ELEMENT_NUMBER, "size");
    Element start(ELEMENT_NUMBER, "start");
    Notices::watch(offset);
    ASSERT_EQ(StructureElementOffsetSetReferencedSizeElement(offset, size), 0);
    ASSERT_EQ(StructureElementOffsetSetRelativeToElement(offset, start), 0);
    EXPECT_EQ(Notices::log(), (NoticeList{{true, 43}, {false, 43}, {true, 45}, {false, 45}}));
    int32_t strong = 0;
    ASSERT_EQ(StructureElementQueryStrongRefCount(size, &strong), 0);
    // Exactly one strong reference, from the link just made; the test's own handle is not part of
    // this count.
    EXPECT_EQ(strong, 1);

    // Has no links of its own, so both answers below must come from the parent.
    Element derived(ELEMENT_OFFSET, nullptr, false);
    ASSERT_EQ(StructureElementSetParent(derived, offset, true), 0);
    STRUCTURE_ELEMENT *seen = nullptr;
    ASSERT_EQ(StructureElementOffsetQueryReferencedSizeElement(derived, &seen), 0);
    EXPECT_EQ(seen, size);
    ASSERT_EQ(StructureElementOffsetQueryRelativeToElement(derived, &seen), 0);
    EXPECT_EQ(seen, start);

    // Setting the same element again changes nothing; clearing drops the strong reference.
    Notices::log().clear();
    ASSERT_EQ(StructureElementOffsetSetReferencedSizeElement(offset, size), 0);
    EXPECT_TRUE(Notices::log().empty());
    ASSERT_EQ(StructureElementOffsetSetReferencedSizeElement(offset, nullptr), 0);
    ASSERT_EQ(StructureElementQueryStrongRefCount(size, &strong), 0);
    // The count drops to 0 while the derived element is still attached, so inheriting a link does
    // not add a reference of its own.
    EXPECT_EQ(strong, 0);
    EXPECT_EQ(StructureElementSetParent(derived, nullptr, false), 0);
}

// An offset may be relative to itself (and name itself as its size); a count on itself would
// keep it, its strings and its grammar alive for ever (LeakSanitizer sees it at the end).
TEST(OffsetProperties, OffsetRelatedToItselfHoldsNoCountOnItself)
{
    Grammar grammar;
    Structure record(grammar, "record");
    // Belongs to the record, which is why there is no matching destroy call in this test.
    STRUCTURE_ELEMENT *offset = record.add(ELEMENT_OFFSET, "offset");
    // The count is compared before and after instead of with a fixed number, because the record
    // may hold references to its element as well.
    int32_t before = 0, after = 0;
    ASSERT_EQ(StructureElementQueryStrongRefCount(offset, &before), 0);
    ASSERT_EQ(StructureElementOffsetSetRelativeToElement(offset, offset), 0);
    ASSERT_EQ(StructureElementOffsetSetReferencedSizeElement(offset, offset), 0);
    ASSERT_EQ(StructureElementQueryStrongRefCount(offset, &after), 0);
    EXPECT_EQ(after, before);
    STRUCTURE_ELEMENT *seen = nullptr;
    ASSERT_EQ(StructureElementOffsetQueryRelativeToElement(offset, &seen), 0);
    EXPECT_EQ(seen, offset);
    ASSERT_EQ(StructureElementOffsetQueryReferencedSizeElement(offset, &seen), 0);
    EXPECT_EQ(seen, offset);

    // Moving from itself to another element and back counts only the other one.
    Element start(ELEMENT_NUMBER, "start");
    ASSERT_EQ(StructureElementOffsetSetRelativeToElement(offset, start), 0);
    ASSERT_EQ(StructureElementQueryStrongRefCount(start, &after), 0);
    EXPECT_EQ(after, 1);
    ASSERT_EQ(StructureElementOffsetSetRelativeToElement(offset, offset), 0);
    ASSERT_EQ(StructureElementQueryStrongRefCount(start, &after), 0);
    EXPECT_EQ(after, 0);
}

TEST(OffsetProperties, FollowNullReferenceInheritedNotifiesOnlyWhenItChanges)
{
    Element base(ELEMENT_OFFSET);
    ASSERT_EQ(StructureElementOffsetSetFollowNullReference(base, false), 0);
    // Has the default of true as its own value, so switching to the base's false is a real change
    // and one pair of code 15 is sent.
    Element derived(ELEMENT_OFFSET);
    ASSERT_EQ(StructureElementSetParent(derived, base, true), 0);
    Notices::watch(derived);
    ASSERT_EQ(StructureElementOffsetSetFollowNullReferenceInherited(derived, true), 0);
    EXPECT_EQ(Notices::log(), (NoticeList{{true, 15}, {false, 15}}));
    // Starts as true so that the false expected below must have been written by the query.
    bool follow = true;
    ASSERT_EQ(StructureElementOffsetQueryFollowNullReference(derived, &follow), 0);
    EXPECT_FALSE(follow);
    EXPECT_EQ(StructureElementSetParent(derived, nullptr, false), 0);
}

// Without a structure around the offset there is no grammar in which to look the name up. The name
// is kept as text, and asking for the structure succeeds with null.
TEST(OffsetProperties, ReferencedNameIsKeptOutsideAStructure)
{
    Element offset(ELEMENT_OFFSET);
    Text name("Header");
    ASSERT_EQ(StructureElementOffsetSetReferencedName(offset, name), 0);
    HSTRING seen = nullptr;
    ASSERT_EQ(StructureElementOffsetQueryReferencedName(offset, &seen), 0);
    EXPECT_EQ(utf8(seen), "Header");
    HSTRUCTURE structure = nullptr;
    ASSERT_EQ(StructureElementOffsetQueryReferencedStructure(offset, &structure), 0);
    EXPECT_EQ(structure, nullptr);
}

// Here the setter returns the expression error to its caller, where a number's setter returns 0.
TEST(OffsetValue, ExpressionThatDoesNotParseLeavesTheElementAsItWas)
{
    Element offset(ELEMENT_OFFSET);
    Text good("value * 2");
    ASSERT_EQ(StructureElementOffsetSetValue(offset, good), 0);
    EXPEVAL *kept = nullptr;
    ASSERT_EQ(StructureElementOffsetQueryValue(offset, &kept), 0);
    ASSERT_NE(kept, nullptr);
    Notices::watch(offset);
    TraceCapture trace;
    Text bad("value *");
    EXPECT_PRED1(IsExpressionError, StructureElementOffsetSetValue(offset, bad));
    EXPEVAL *now = nullptr;
    ASSERT_EQ(StructureElementOffsetQueryValue(offset, &now), 0);
    EXPECT_EQ(now, kept);
    // Both notices are sent even though the expression is refused, so a listener that gets code 49
    // cannot conclude that the value is a new one.
    EXPECT_EQ(Notices::log(), (NoticeList{{true, 49}, {false, 49}}));
    bool inherited = true;
    ASSERT_EQ(StructureElementOffsetQueryValueInherited(offset, &inherited), 0);
    // The failed attempt must not turn the value back into an inherited one either.
    EXPECT_FALSE(inherited);
}

// Length and display are carried over when the type changes. Octal is used because it is not the
// default of an offset, so a display that was reset would show up as hexadecimal.
TEST(OffsetConvert, NumberBecomesOffsetWithItsLengthAndDisplay)
{
    Element element(ELEMENT_NUMBER);
    ASSERT_EQ(StructureElementNumberSetLength(element, 4, nullptr, LENGTH_BYTE), 0);
    ASSERT_EQ(StructureElementNumberSetDisplay(element, NUMBER_DISPLAY_OCTAL), 0);
    ASSERT_EQ(StructureElementSetType(element, ELEMENT_OFFSET), 0);
    int64_t length = 0;
    NUMBER_DISPLAY_TYPE display = 0;
    ASSERT_EQ(StructureElementOffsetQueryLength(element, &length, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(StructureElementOffsetQueryDisplay(element, &display), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(display, NUMBER_DISPLAY_OCTAL);
}

} // namespace

namespace {

// Turns a list of element pointers into names, so that a mismatch prints readable text. It uses
// EXPECT because the ASSERT macros return without a value and do not compile in a function that
// returns one.
std::vector<std::string> NamesIn(const DYNAMIC_ARRAY &list)
{
    std::vector<std::string> names;
    // The array stores its entries untyped, so the cast has to match the pointer size given to
    // DynamicArrayInit.
    for (int32_t i = 0; i < list.cUsedEntries; ++i) {
        HSTRING name = nullptr;
        EXPECT_EQ(StructureElementQueryName(static_cast<STRUCTURE_ELEMENT **>(list.pEntries)[i], &name), 0);
        names.push_back(utf8(name));
    }
    return names;
}

// Places nested inside holder through its element.
void Place(HSTRUCTURE holder, HSTRUCTURE nested)
{
    // The ASSERT macros leave just this helper when they fail, and the calling test goes on with a
    // structure that may be incomplete.
    STRUCTURE_ELEMENT *element = nullptr;
    ASSERT_EQ(StructureElementCreateStructure(&element, nested), 0);
    ASSERT_EQ(StructureAppendElement(holder, element, nullptr), 0);
    // Gives up the reference from the creation; the element appended to the holder lives on there.
    ASSERT_EQ(StructureElementDestroy(element), 0);
}

// One element is added for each reason to be accepted or refused. The signed one, the float and
// the offset itself are left out, while later is accepted although it comes after the offset.
TEST(OffsetCandidates, SizeElementsAreTheUnsignedIntegersOfTheStructure)
{
    Grammar grammar;
    Structure record(grammar, "record");
    ASSERT_EQ(StructureElementNumberSetType(record.add(ELEMENT_NUMBER, "size"), NUMBER_INTEGER), 0);
    STRUCTURE_ELEMENT *signedCount = record.add(ELEMENT_NUMBER, "signed");
    ASSERT_EQ(StructureElementNumberSetType(signedCount, NUMBER_INTEGER), 0);
    ASSERT_EQ(StructureElementNumberSetSigned(signedCount, SIGNED_YES), 0);
    ASSERT_EQ(StructureElementNumberSetType(record.add(ELEMENT_NUMBER, "ratio"), NUMBER_FLOAT), 0);
    STRUCTURE_ELEMENT *offset = record.add(ELEMENT_OFFSET, "offset");
    ASSERT_EQ(StructureElementNumberSetType(record.add(ELEMENT_NUMBER, "later"), NUMBER_INTEGER), 0);
    DYNAMIC_ARRAY list = {};
    // The list must be initialised with the entry size before the query fills it, and freed by the
    // caller afterwards.
    DynamicArrayInit(&list, sizeof(STRUCTURE_ELEMENT *));
    ASSERT_EQ(StructureElementOffsetQueryPotentialReferencedSizeElements(offset, &list), 0);
    EXPECT_EQ(NamesIn(list), (std::vector<std::string>{"size", "later"}));
    DynamicArrayFree(&list);
}

// Three nested structures, with the offset in the innermost one. The elements called a, b, x and y
// show from which level an entry comes.
TEST(OffsetCandidates, RelativeToElementsGoOutwardsToTheTopLevelStructure)
{
    Grammar grammar;
    Structure top(grammar, "top"), inner(grammar, "inner"), deep(grammar, "deep");
    // Makes top a top-level structure of the grammar, the point where the search outwards ends.
    ASSERT_EQ(GrammarAddNode(grammar, top), 0);
    top.add(ELEMENT_NUMBER, "a");
    top.add(ELEMENT_NUMBER, "b");
    Place(top, inner);
    inner.add(ELEMENT_NUMBER, "x");
    Place(inner, deep);
    deep.add(ELEMENT_NUMBER, "y");
    STRUCTURE_ELEMENT *offset = deep.add(ELEMENT_OFFSET, "offset");
    // Follows the offset in its structure and is missing from the expected list, so elements
    // behind the offset are no candidates here, unlike for the size.
    deep.add(ELEMENT_NUMBER, "after");
    DYNAMIC_ARRAY list = {};
    DynamicArrayInit(&list, sizeof(STRUCTURE_ELEMENT *));
    ASSERT_EQ(StructureElementOffsetQueryPotentialRelativeToElements(offset, &list), 0);
    // The search starts at the offset itself and runs backwards: y, then deep, then x before it in
    // inner, then inner, then b and a, and at last top.
    EXPECT_EQ(NamesIn(list), (std::vector<std::string>{"offset", "y", "deep", "x", "inner", "b", "a", "top"}));
    DynamicArrayFree(&list);

    // An offset outside any structure has nothing to walk through. The query still succeeds and
    // leaves the list empty, without even the offset itself.
    Element loose(ELEMENT_OFFSET, "loose");
    DynamicArrayInit(&list, sizeof(STRUCTURE_ELEMENT *));
    ASSERT_EQ(StructureElementOffsetQueryPotentialRelativeToElements(loose, &list), 0);
    EXPECT_EQ(list.cUsedEntries, 0);
    DynamicArrayFree(&list);
}

} // namespace
