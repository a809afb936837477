// Result text and write-back: how every kind of result reads in the outline and the export
// (number displays, fixed-value names, strings, binary data, masks, structures that name
// their value), and which bytes an edited value changes (numbers in both orders and in bit
// ranges, strings by length kind and code page, binary data, custom elements through their
// data-type script) and which edits are refused.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "elementcustom.h"
#include "elementoffset.h"
#include "luaengine.h"
#include "resultspriv.h"
#include "resulttree.h"
#include "scripts.h"
#include "tracecapture.h"

namespace {

// Appends the result's text to a string seeded with before and returns the whole as UTF-8. It
// passes null for the name output, so a fixed-value name ends up inside the text, as in "On: 1".
// Failed calls are reported with EXPECT and the test goes on.
std::string textOf(RESULT *result, bool quote = true, std::string before = "")
{
    HSTRING out = nullptr;
    EXPECT_EQ(StringCreateFromUtf8String(&out, nullptr, before.c_str()), 0);
    EXPECT_EQ(ResultQueryStringRepresentation(result, out, quote, nullptr), 0);
    // An empty string is turned into "" here instead of being read through StringGetUtf8String.
    std::string text = StringIsEmpty(out) ? "" : StringGetUtf8String(out);
    StringDestroy(out);
    return text;
}

// A result that keeps the plain number v inline instead of holding v.
RESULT *addInline(ResultTree &t, STRUCTURE_ELEMENT *e, int64_t bits, VALUE *v)
{
    RESULT *r = nullptr;
    // The value is passed with the element, the bit length and a repeat of 0; r stays null if the
    // add fails, and the EXPECT reports it.
    EXPECT_EQ(ResultsAddStructureElementCopy(t.results, nullptr, e, bits, 0, v, &r), 0);
    return r;
}

// ---- Texts of element results -------------------------------------------------------------

enum class Kind { Unsigned, Signed, Float, Boolean };

// One display case: an element type, its display setting, and a value given as a number plus the
// kind of VALUE to build from it.
struct NumberCase {
    const char *name;
    STRUCTURE_ELEMENT_TYPE type;
    // Applied to number and offset elements only. A setting that tests as zero makes the element
    // inherit its display instead.
    NUMBER_DISPLAY_TYPE display;
    Kind kind;
    // A double can carry every case: the integers here are small enough to be exact, and for
    // booleans any value but 0 means true.
    double number;
    const char *text;
};

// Parameterised by NumberCase, so each row of the table becomes a test of its own.
class NumberText : public testing::TestWithParam<NumberCase> {};

// Sets the display on the element first, then adds the same value twice, once held and once
// inline, and expects the same text from both.
TEST_P(NumberText, FollowsTheElementsDisplayHeldOrInline)
{
    const NumberCase &c = GetParam();
    ResultTree t;
    STRUCTURE_ELEMENT *e = t.element(c.type, "n");
    if (c.type == ELEMENT_NUMBER) {
        // Choosing the inherited setting explicitly makes the "unset" rows test the default at the
        // end of the chain: decimal for numbers, hex for offsets.
        ASSERT_EQ(c.display ? StructureElementNumberSetDisplay(e, c.display)
                            : StructureElementNumberSetDisplayInherited(e, true),
                  0);
    }
    // Offsets have display setters of their own. The remaining element types take no display here,
    // and their rows leave it unset.
    if (c.type == ELEMENT_OFFSET) {
        ASSERT_EQ(c.display ? StructureElementOffsetSetDisplay(e, c.display)
                            : StructureElementOffsetSetDisplayInherited(e, true),
                  0);
    }
    // The kind of the value is independent of the element type, which is how a string or binary
    // element gets a computed number in some rows.
    VALUE *v = c.kind == Kind::Unsigned ? t.unsignedValue(uint64_t(c.number))
               : c.kind == Kind::Signed ? t.signedValue(int64_t(c.number))
               : c.kind == Kind::Float  ? t.floatValue(c.number)
                                        : t.booleanValue(c.number != 0);
    t.start("s");
    EXPECT_EQ(textOf(t.add(e, 16, v)), c.text);
    // The inline result must read just like the held one, so a change to one way of storing a
    // number has to be matched in the other.
    EXPECT_EQ(textOf(addInline(t, e, 16, v)), c.text);
}

const NumberCase kNumberCases[] = {
    {"number_hex", ELEMENT_NUMBER, NUMBER_DISPLAY_HEX, Kind::Unsigned, 255, "0xFF"},
    {"number_unset_is_decimal", ELEMENT_NUMBER, NUMBER_DISPLAY_NOT_SET, Kind::Unsigned, 255, "255"},
    {"number_octal", ELEMENT_NUMBER, NUMBER_DISPLAY_OCTAL, Kind::Unsigned, 8, "10o"},
    {"number_signed_decimal", ELEMENT_NUMBER, NUMBER_DISPLAY_DECIMAL, Kind::Signed, -5, "-5"},
    {"integer_in_exponent_shows_decimal", ELEMENT_NUMBER, NUMBER_DISPLAY_EXPONENT, Kind::Unsigned, 300, "300"},
    {"float_decimal", ELEMENT_NUMBER, NUMBER_DISPLAY_DECIMAL, Kind::Float, 2.5, "2.500000"},
    {"float_exponent", ELEMENT_NUMBER, NUMBER_DISPLAY_EXPONENT, Kind::Float, 1500, "1.500000e+03"},
    {"float_hex", ELEMENT_NUMBER, NUMBER_DISPLAY_HEX, Kind::Float, -2.5, "-0x1.4p+1"},
    {"number_boolean_shows_nothing", ELEMENT_NUMBER, NUMBER_DISPLAY_DECIMAL, Kind::Boolean, 1, ""},
    {"offset_unset_is_hex", ELEMENT_OFFSET, NUMBER_DISPLAY_NOT_SET, Kind::Unsigned, 16, "0x10"},
    {"offset_decimal", ELEMENT_OFFSET, NUMBER_DISPLAY_DECIMAL, Kind::Unsigned, 16, "16"},
    {"custom_boolean", ELEMENT_CUSTOM, NUMBER_DISPLAY_NOT_SET, Kind::Boolean, 1, "true"},
    {"custom_boolean_false", ELEMENT_CUSTOM, NUMBER_DISPLAY_NOT_SET, Kind::Boolean, 0, "false"},
    {"script_number", ELEMENT_SCRIPT, NUMBER_DISPLAY_NOT_SET, Kind::Unsigned, 42, "42"},
    {"binary_element_computed_number", ELEMENT_BINARY, NUMBER_DISPLAY_NOT_SET, Kind::Unsigned, 7, "7"},
    {"string_element_computed_number", ELEMENT_STRING, NUMBER_DISPLAY_NOT_SET, Kind::Signed, -7, "-7"},
};

// The name column becomes the test name's suffix, so GoogleTest needs it to be unique within the
// table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Results, NumberText, testing::ValuesIn(kNumberCases),
                         [](const testing::TestParamInfo<NumberCase> &info) { return std::string(info.param.name); });

// A byte count and the expected dump; the bytes themselves are generated in the test.
struct BinaryCase {
    const char *name;
    size_t count;
    const char *text;
};

class BinaryText : public testing::TestWithParam<BinaryCase> {};

// Builds a value of count bytes and compares its dump, with the counts chosen around the limit of
// twelve.
TEST_P(BinaryText, ShowsAtMostTwelveBytes)
{
    const BinaryCase &c = GetParam();
    std::vector<uint8_t> bytes(c.count);
    // Bytes run 1, 2, 3 and so on, so the dump shows both order and cut-off: the twelfth and last
    // visible byte is 0C.
    for (size_t i = 0; i < c.count; ++i)
        bytes[i] = uint8_t(i + 1);
    ResultTree t;
    t.start("s");
    // Lengths are in bits, hence the factor 8; the empty case gives a result of length 0.
    RESULT *r = t.add(t.element(ELEMENT_BINARY, "b"), int64_t(c.count * 8), t.binaryValue(bytes));
    EXPECT_EQ(textOf(r), c.text);
}

// Every shown byte is followed by a space, so short dumps end in one. The dots already appear at
// exactly twelve bytes, so they don't prove that more bytes follow.
const BinaryCase kBinaryCases[] = {
    {"empty", 0, ""},
    {"three", 3, "01 02 03 "},
    {"eleven", 11, "01 02 03 04 05 06 07 08 09 0A 0B "},
    {"twelve", 12, "01 02 03 04 05 06 07 08 09 0A 0B 0C ..."},
    {"twenty", 20, "01 02 03 04 05 06 07 08 09 0A 0B 0C ..."},
};

INSTANTIATE_TEST_SUITE_P(Results, BinaryText, testing::ValuesIn(kBinaryCases),
                         [](const testing::TestParamInfo<BinaryCase> &info) { return std::string(info.param.name); });

// Quotes depend on the caller's flag alone; the string's characters come out unchanged either way,
// including non-ASCII ones.
TEST(ResultText, StringsAreQuotedOnlyWhenAsked)
{
    ResultTree t;
    t.start("s");
    RESULT *r = t.add(t.element(ELEMENT_STRING, "s"), 24, t.stringValue("abc"));
    EXPECT_EQ(textOf(r, true), "\"abc\"");
    EXPECT_EQ(textOf(r, false), "abc");
    // The value is "été" in UTF-8. The hex escape ends before the t because t is no hex digit; a
    // letter from a to f there would be swallowed into the escape.
    RESULT *wide = t.add(t.element(ELEMENT_STRING, "w"), 16, t.stringValue("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(textOf(wide, false), "\xC3\xA9t\xC3\xA9");
}

// Callers can build a line piece by piece, because the query adds to the string and doesn't clear
// it first.
TEST(ResultText, IsAppendedToWhatTheStringHolds)
{
    ResultTree t;
    t.start("s");
    RESULT *r = t.add(t.number("n"), 8, t.unsignedValue(9));
    EXPECT_EQ(textOf(r, true, "n = "), "n = 9");
}

// Covers both ways of delivering a fixed value's name: merged into the text when no name output is
// given, or returned separately when there is one.
TEST(ResultText, NamedFixedValueIsShownBeforeTheValueOrHandedOut)
{
    ResultTree t;
    STRUCTURE_ELEMENT *e = t.number("switch");
    // This unnamed entry has the same number as "On" and comes first, so a lookup that stopped at
    // the first equal number would find no name.
    ASSERT_EQ(StructureElementAddFixedValue(e, t.unsignedValue(1)), 0);              // no name: passed over
    ASSERT_EQ(StructureElementAddFixedValue(e, t.unsignedValue(1, "On")), 0);
    ASSERT_EQ(StructureElementAddFixedValue(e, t.unsignedValue(0, "Off")), 0);
    t.start("s");
    RESULT *on = t.add(e, 8, t.unsignedValue(1));
    RESULT *other = t.add(e, 8, t.unsignedValue(2));
    EXPECT_EQ(textOf(on), "On: 1");
    EXPECT_EQ(textOf(other), "2");
    // A signed 0 matches the fixed value stored as an unsigned 0: the lookup goes by number, not
    // by signedness, and works for inline values too.
    EXPECT_EQ(textOf(addInline(t, e, 8, t.signedValue(0))), "Off: 0");
    EXPECT_EQ(textOf(addInline(t, e, 8, t.unsignedValue(2))), "2");

    // The name starts as a non-null dummy pointer, so the checks notice if the query leaves the
    // output alone. It must never be dereferenced before the query has set it.
    HSTRING out = nullptr, name = reinterpret_cast<HSTRING>(1);
    ASSERT_EQ(StringCreate(&out, nullptr), 0);
    ASSERT_EQ(ResultQueryStringRepresentation(on, out, true, &name), 0);
    // With a name output the text is the bare value, without the "On: " prefix.
    EXPECT_STREQ(StringGetUtf8String(out), "1");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(StringGetUtf8String(name), "On");
    // The name still points to "On" from the query before, so a null afterwards shows that the
    // output is reset when no fixed value matches. The string isn't emptied in between, which is
    // why its text isn't checked again.
    ASSERT_EQ(ResultQueryStringRepresentation(other, out, true, &name), 0);
    EXPECT_EQ(name, nullptr);
    StringDestroy(out);
}

// The shown number is the value given to the mask, 4, and not the masked bits of the element,
// 0x40.
TEST(ResultText, MaskShowsItsValueInHex)
{
    ResultTree t;
    t.start("s");
    RESULT *e = t.add(t.number("flags"), 8, t.unsignedValue(0x40));
    t.addMask(t.mask("bit", 0x40), t.unsignedValue(4, "Named"));
    RESULT *m = nullptr;
    // The mask result is a child of the element result it was added after, so it is fetched from e
    // by index.
    ASSERT_EQ(ResultQueryChildByIndex(e, 0, &m), 0);
    EXPECT_EQ(textOf(m), "0x4"); // no fixed-value name for masks
}

// These element types can carry a value, yet asking for their text fails with an error and a trace
// message that holds the type's number.
TEST(ResultText, ElementsOfKindsWithoutTextAreRefused)
{
    ResultTree t;
    t.start("s");
    STRUCTURE_ELEMENT *reference = nullptr;
    // Created directly and not through the tree helper, so the test destroys it itself at the end.
    ASSERT_EQ(StructureElementCreateStructureRef(&reference, t.text("ref")), 0);
    const std::pair<STRUCTURE_ELEMENT *, const char *> kinds[] = {
        {t.element(ELEMENT_GRAMMAR_REF, "grammar"), "Invalid element type '3'"},
        {reference, "Invalid element type '9'"},
    };
    for (const auto &[element, message] : kinds) {
        RESULT *r = t.add(element, 8, t.unsignedValue(1));
        // A fresh capture for each element, opened after the result is added, so a message from
        // the previous round can't satisfy this one.
        TraceCapture trace;
        HSTRING out = nullptr;
        ASSERT_EQ(StringCreate(&out, nullptr), 0);
        EXPECT_EQ(ResultQueryStringRepresentation(r, out, true, nullptr), RC_INVALID_PARAMETER);
        EXPECT_TRUE(trace.contains(message)) << message;
        StringDestroy(out);
    }
    StructureElementDestroy(reference);
}

// Here a VALUE object exists but has no type or data; the query still succeeds and adds nothing.
// The next test covers results with no VALUE at all.
TEST(ResultText, ValueWithoutDataShowsNothing)
{
    ResultTree t;
    t.start("s");
    RESULT *r = t.add(t.number("n"), 8, t.value()); // a value never set
    EXPECT_EQ(textOf(r), "");
}

// Structure, element and end results without a value all succeed with empty text; only a null
// result is an error.
TEST(ResultText, ResultsWithoutValueGiveNothing)
{
    ResultTree t;
    RESULT *s = t.start("s");
    RESULT *e = t.add(t.number("n"), 8, nullptr);
    t.end(64);
    RESULT *end = nullptr;
    // Child 0 is the element, so child 1 is the result that ending the structure added.
    ASSERT_EQ(ResultQueryChildByIndex(s, 1, &end), 0);
    EXPECT_EQ(textOf(s), "");
    EXPECT_EQ(textOf(e), "");
    EXPECT_EQ(textOf(end), "");
    HSTRING out = nullptr;
    ASSERT_EQ(StringCreate(&out, nullptr), 0);
    EXPECT_EQ(ResultQueryStringRepresentation(nullptr, out, true, nullptr), RC_INVALID_PARAMETER);
    StringDestroy(out);
}

// ---- Value results of structures ----------------------------------------------------------

TEST(ResultValue, StructureShowsTheChildItsValueNames)
{
    ResultTree t;
    HSTRUCTURE outer = t.structure("outer");
    HSTRUCTURE inner = t.structure("inner");
    // The names form a chain: outer names its child inner, and inner names size. Resolving outer
    // therefore takes two steps.
    ASSERT_EQ(StructureSetValue(outer, t.text("inner")), 0); // a structure child: its own value result
    ASSERT_EQ(StructureSetValue(inner, t.text("size")), 0);
    RESULT *o = t.startOf(outer);
    ASSERT_NE(o, nullptr);
    t.add(t.number("first"), 8, t.unsignedValue(1));
    RESULT *i = t.startOf(inner);
    t.add(t.number("kind"), 8, t.unsignedValue(2));
    RESULT *size = t.add(t.number("size", NUMBER_DISPLAY_HEX), 8, t.unsignedValue(26));
    t.end();
    t.end();

    RESULT *found = nullptr;
    // The query follows the chain down to the element result, so outer yields size itself and not
    // the result of inner.
    ASSERT_EQ(ResultQueryValueResult(o, &found), 0);
    EXPECT_EQ(found, size);
    // An element result is its own value result, which is where the chain ends.
    ASSERT_EQ(ResultQueryValueResult(size, &found), 0);
    EXPECT_EQ(found, size);
    VALUE *value = nullptr;
    ASSERT_EQ(ResultQueryValue(i, &value), 0);
    uint64_t number = 0;
    ASSERT_EQ(ValueQueryNumberUnsigned(value, &number), 0);
    EXPECT_EQ(number, 26u);
    // 26 reads as 0x1A because the text uses the display of the element found, here hex, and not
    // one of the outer structure.
    EXPECT_EQ(textOf(o), "0x1A");
}

// Three ways to have no value: no value name set, a name that no child bears, and the root of the
// results. Each is a success with a null output, not an error.
TEST(ResultValue, StructureWithoutValueNameOrMatchingChildHasNone)
{
    ResultTree t;
    HSTRUCTURE plain = t.structure("plain");
    HSTRUCTURE missing = t.structure("missing");
    ASSERT_EQ(StructureSetValue(missing, t.text("absent")), 0);
    RESULT *p = t.startOf(plain);
    ASSERT_NE(p, nullptr);
    t.add(t.number("n"), 8, t.unsignedValue(1));
    t.end();
    RESULT *m = t.startOf(missing);
    t.add(t.number("n"), 8, t.unsignedValue(1));
    t.end();
    for (RESULT *r : {p, m, t.root}) {
        // Both outputs start non-null, so the null checks fail if a query returns without writing
        // them.
        RESULT *found = r;
        VALUE *value = t.value();
        ASSERT_EQ(ResultQueryValueResult(r, &found), 0);
        EXPECT_EQ(found, nullptr);
        ASSERT_EQ(ResultQueryValue(r, &value), 0);
        EXPECT_EQ(value, nullptr);
    }
}

// A structure result is never editable, while an element result reports whatever its element says.
TEST(ResultValue, OnlyElementResultsAreEditable)
{
    ResultTree t;
    STRUCTURE_ELEMENT *number = t.number("n");
    RESULT *s = t.start("s");
    RESULT *e = t.add(number, 8, t.unsignedValue(1));
    bool editable = true;
    ASSERT_EQ(ResultQueryEditable(s, &editable), 0);
    EXPECT_FALSE(editable);
    bool expected = false;
    ASSERT_EQ(StructureElementQueryEditable(number, &expected), 0);
    // Preset to the opposite of the expected answer, so an output left unwritten fails the
    // comparison.
    editable = !expected;
    ASSERT_EQ(ResultQueryEditable(e, &editable), 0);
    EXPECT_EQ(editable, expected);
}

} // namespace

namespace {

// ---- Write-back -----------------------------------------------------------------------------

// The element result of e at bit start with bits, after a binary filler up to start.
RESULT *fieldAt(ResultTree &t, STRUCTURE_ELEMENT *e, uint64_t start, int64_t bits, VALUE *value)
{
    // Opens the structure itself, so call it once on a new tree and don't start a structure before
    // it.
    t.start("s");
    // The filler moves the field to its start position. It may have any bit length, such as 4 or
    // 9, which puts fields in the middle of a byte.
    if (start > 0)
        t.add(t.element(ELEMENT_BINARY, "filler"), int64_t(start), nullptr);
    return t.add(e, bits, value);
}

// Returns the VALUE pointer the result holds, null if none. Tests compare the pointer to tell
// whether an edit replaced the object or left the old one.
VALUE *valueOf(RESULT *result)
{
    VALUE *value = nullptr;
    EXPECT_EQ(ResultQueryValue(result, &value), 0);
    return value;
}

using Bytes = std::vector<uint8_t>;

TEST(ResultWriteBack, LittleEndianNumberAtByteTenChangesOnlyItsBytes)
{
    ResultTree t;
    t.setBytes(Bytes(16, 0));
    STRUCTURE_ELEMENT *e = t.number("size");
    ASSERT_EQ(StructureElementNumberSetEndianess(e, ENDIAN_TYPE_LITTLE), 0);
    // Bit 80 is byte 10, and 16 bits cover bytes 10 and 11. Little-endian puts the low byte 0x34
    // first.
    RESULT *r = fieldAt(t, e, 80, 16, t.unsignedValue(0));
    VALUE *edited = t.unsignedValue(0x1234);
    ASSERT_EQ(ResultUpdateFile(r, edited), 0);
    Bytes expected(16, 0);
    expected[10] = 0x34;
    expected[11] = 0x12;
    EXPECT_EQ(t.bytes(), expected);
    // The result now holds the very object passed in, and its text follows at once: 0x1234 is
    // 4660.
    EXPECT_EQ(valueOf(r), edited);
    EXPECT_EQ(textOf(r), "4660");
}

enum class Field { Unsigned, Signed, Float };

// One edit of a number field: where it lies, the kind it holds, the kind it is given, and the
// expected return code and bytes.
struct NumberWrite {
    const char *name;
    ENDIAN_TYPE order;
    uint64_t start;
    int64_t bits;
    // Sets the kind of the field's current value, which decides how the new number is encoded.
    Field field;
    Field given; // the kind of the new value
    double number;
    RC rc;
    Bytes bytes; // after the write, from FF FF FF FF
};

// Every row starts from four 0xFF bytes, so a bit cleared outside the field shows up in the
// comparison.
class NumberWriteBack : public testing::TestWithParam<NumberWrite> {};

// The result then holds what was written, in the field's kind of number.
TEST_P(NumberWriteBack, WritesTheFieldsBitsOrRefuses)
{
    const NumberWrite &c = GetParam();
    ResultTree t;
    t.setBytes(Bytes(4, 0xFF));
    STRUCTURE_ELEMENT *e = t.number("n");
    ASSERT_EQ(StructureElementNumberSetEndianess(e, c.order), 0);
    VALUE *current = c.field == Field::Unsigned ? t.unsignedValue(1)
                     : c.field == Field::Signed ? t.signedValue(-1)
                                                : t.floatValue(0.5);
    RESULT *r = fieldAt(t, e, c.start, c.bits, current);
    // Only the branch for the given kind is evaluated. The infinity and 2 to the 64 rows are
    // floats, so they are never cast to an integer, which would be undefined.
    VALUE *edited = c.given == Field::Float    ? t.floatValue(c.number)
                    : c.given == Field::Signed ? t.signedValue(int64_t(c.number))
                                               : t.unsignedValue(uint64_t(c.number));
    EXPECT_EQ(ResultUpdateFile(r, edited), c.rc);
    EXPECT_EQ(t.bytes(), c.bytes);
    // A refused edit must leave the old VALUE object in place as well as the bytes.
    if (c.rc != 0) {
        EXPECT_EQ(valueOf(r), current);
        return;
    }
    // Compared by number and not by pointer, because an edit of another kind is kept in the
    // field's kind: 4660.0 over an unsigned field is held as an integer.
    EXPECT_EQ(ValueCompare(valueOf(r), edited), 0);
    VALUE_TYPE kept = VALUE_NONE;
    ASSERT_EQ(ValueQueryType(valueOf(r), &kept), 0);
    EXPECT_EQ(kept == VALUE_NUMBER_FLOAT, c.field == Field::Float);
}

// The starting bytes, expected after a refusal. It must stay above the table, which copies it
// while the file's globals are initialised in order.
const Bytes kUntouched = {0xFF, 0xFF, 0xFF, 0xFF};
// Bits count from the top of each byte. Three bits at bit 9 skip the first bit of byte 1: value 2
// is 010, giving 1 010 1111, or 0xAF, and 5 gives 1 101 1111, or 0xDF. Twelve bits at bit 4 keep
// the upper F of byte 0, giving FA BC. 16777217 is 2 to the 24 plus 1, the first integer a 32-bit
// float can't hold.
const NumberWrite kNumberWrites[] = {
    {"big_endian_16", ENDIAN_TYPE_BIG, 8, 16, Field::Unsigned, Field::Unsigned, 0x1234, 0, {0xFF, 0x12, 0x34, 0xFF}},
    {"little_endian_16", ENDIAN_TYPE_LITTLE, 8, 16, Field::Unsigned, Field::Unsigned, 0x1234, 0, {0xFF, 0x34, 0x12, 0xFF}},
    {"big_endian_12_bits_at_bit_4", ENDIAN_TYPE_BIG, 4, 12, Field::Unsigned, Field::Unsigned, 0xABC, 0, {0xFA, 0xBC, 0xFF, 0xFF}},
    {"three_bits_at_bit_9", ENDIAN_TYPE_BIG, 9, 3, Field::Unsigned, Field::Unsigned, 2, 0, {0xFF, 0xAF, 0xFF, 0xFF}},
    {"signed_byte_lowest", ENDIAN_TYPE_BIG, 0, 8, Field::Signed, Field::Signed, -128, 0, {0x80, 0xFF, 0xFF, 0xFF}},
    {"unsigned_byte_highest", ENDIAN_TYPE_BIG, 0, 8, Field::Unsigned, Field::Unsigned, 254, 0, {0xFE, 0xFF, 0xFF, 0xFF}},
    {"float_little_endian", ENDIAN_TYPE_LITTLE, 0, 32, Field::Float, Field::Float, 1.0, 0, {0x00, 0x00, 0x80, 0x3F}},
    {"refused_300_into_a_byte", ENDIAN_TYPE_BIG, 0, 8, Field::Unsigned, Field::Unsigned, 300, RC_OUT_OF_RANGE, kUntouched},
    {"refused_negative_into_unsigned", ENDIAN_TYPE_BIG, 0, 8, Field::Unsigned, Field::Signed, -1, RC_OUT_OF_RANGE, kUntouched},
    {"refused_128_into_signed_byte", ENDIAN_TYPE_BIG, 0, 8, Field::Signed, Field::Unsigned, 128, RC_OUT_OF_RANGE, kUntouched},
    {"refused_8_into_three_bits", ENDIAN_TYPE_BIG, 9, 3, Field::Unsigned, Field::Unsigned, 8, RC_OUT_OF_RANGE, kUntouched},
    // A float over an integer field is written as that integer when it is one and fits.
    {"integral_float_into_unsigned_16", ENDIAN_TYPE_BIG, 8, 16, Field::Unsigned, Field::Float, 4660.0, 0, {0xFF, 0x12, 0x34, 0xFF}},
    {"integral_float_into_signed_byte", ENDIAN_TYPE_BIG, 0, 8, Field::Signed, Field::Float, -2.0, 0, {0xFE, 0xFF, 0xFF, 0xFF}},
    {"integral_float_into_three_bits", ENDIAN_TYPE_BIG, 9, 3, Field::Unsigned, Field::Float, 5.0, 0, {0xFF, 0xDF, 0xFF, 0xFF}},
    {"refused_fraction_into_integer", ENDIAN_TYPE_BIG, 0, 8, Field::Unsigned, Field::Float, 2.5, RC_OUT_OF_RANGE, kUntouched},
    {"refused_float_256_into_a_byte", ENDIAN_TYPE_BIG, 0, 8, Field::Unsigned, Field::Float, 256.0, RC_OUT_OF_RANGE, kUntouched},
    {"refused_negative_float_into_unsigned", ENDIAN_TYPE_BIG, 0, 8, Field::Unsigned, Field::Float, -1.0, RC_OUT_OF_RANGE, kUntouched},
    {"refused_infinity_into_integer", ENDIAN_TYPE_BIG, 0, 32, Field::Signed, Field::Float, HUGE_VAL, RC_OUT_OF_RANGE, kUntouched},
    {"refused_2_to_64_into_integer", ENDIAN_TYPE_BIG, 0, 32, Field::Unsigned, Field::Float, 0x1p64, RC_OUT_OF_RANGE, kUntouched},
    // An integer over a float field is written as a float when the float holds it exactly.
    {"integer_into_float", ENDIAN_TYPE_LITTLE, 0, 32, Field::Float, Field::Unsigned, 1, 0, {0x00, 0x00, 0x80, 0x3F}},
    {"negative_integer_into_float", ENDIAN_TYPE_BIG, 0, 32, Field::Float, Field::Signed, -2, 0, {0xC0, 0x00, 0x00, 0x00}},
    {"refused_integer_a_float_cannot_hold", ENDIAN_TYPE_BIG, 0, 32, Field::Float, Field::Unsigned, 16777217, RC_OUT_OF_RANGE, kUntouched},
};

INSTANTIATE_TEST_SUITE_P(Results, NumberWriteBack, testing::ValuesIn(kNumberWrites),
                         [](const testing::TestParamInfo<NumberWrite> &info) { return std::string(info.param.name); });

// One edit of a string field, given by length kind, code page and new text.
struct StringWrite {
    const char *name;
    STRING_LENGTH_TYPE kind;
    const char *encoding; // null: the native code page
    const char *text;
    RC rc;
    // Its size also sets the length of the field, so refused rows need the right number of bytes,
    // though their zeros are never compared.
    Bytes field; // the field's bytes afterwards, from "WXYZ" (or its first four bytes)
};

class StringWriteBack : public testing::TestWithParam<StringWrite> {};

// Sets up the string element, writes the new text over "WXYZ" and checks the whole array,
// including the bytes behind the field.
TEST_P(StringWriteBack, FillsTheFieldByItsLengthKind)
{
    const StringWrite &c = GetParam();
    ResultTree t;
    // Seven bytes, while the longest field has six, so at least the final Q always lies outside
    // and must survive.
    const Bytes before = {'W', 'X', 'Y', 'Z', '1', '2', 'Q'};
    t.setBytes(before);
    STRINGFACTORY *factory = nullptr;
    ASSERT_EQ(StringFactoryCreate(&factory, nullptr, 0), 0);
    STRUCTURE_ELEMENT *e = t.element(ELEMENT_STRING, "text");
    ASSERT_EQ(StructureElementStringSetStringFactory(e, factory), 0);
    ASSERT_EQ(StructureElementStringSetType(e, c.kind), 0);
    // Without an encoding the element is left as created, which tests the default.
    if (c.encoding) {
        ASSERT_EQ(StructureElementStringSetEncoding(e, c.encoding), 0);
    }
    const int64_t size = int64_t(c.field.size());
    VALUE *current = t.stringValue("WXYZ");
    RESULT *r = fieldAt(t, e, 0, size * 8, current);
    VALUE *edited = t.stringValue(c.text);
    EXPECT_EQ(ResultUpdateFile(r, edited), c.rc);
    Bytes expected = before;
    // On a refusal expected stays equal to before, so the same comparison covers both outcomes.
    if (c.rc == 0)
        std::copy(c.field.begin(), c.field.end(), expected.begin());
    EXPECT_EQ(t.bytes(), expected);
    EXPECT_EQ(valueOf(r), c.rc == 0 ? edited : current);
    StringFactoryDestroy(factory);
}

// Unused room is filled with zeros. A Pascal prefix takes one unit of the field, so four bytes
// hold three characters at most. In UTF-16 the prefix is two bytes wide and counts characters:
// "ab" gives 02 00, not 04 00. "abc" in UTF-16 fills all six bytes and leaves no room for the
// two-byte zero.
const StringWrite kStringWrites[] = {
    {"fixed_shorter", STRING_LENGTH_FIXED, nullptr, "ab", 0, {0x61, 0x62, 0x00, 0x00}},
    {"fixed_full", STRING_LENGTH_FIXED, nullptr, "abcd", 0, {0x61, 0x62, 0x63, 0x64}},
    {"fixed_empty", STRING_LENGTH_FIXED, nullptr, "", 0, {0x00, 0x00, 0x00, 0x00}},
    {"fixed_too_long", STRING_LENGTH_FIXED, nullptr, "abcde", RC_OUT_OF_RANGE, {0, 0, 0, 0}},
    {"pascal_prefix_counts_the_text", STRING_LENGTH_PASCAL, nullptr, "ab", 0, {0x02, 0x61, 0x62, 0x00}},
    {"pascal_full", STRING_LENGTH_PASCAL, nullptr, "abc", 0, {0x03, 0x61, 0x62, 0x63}},
    {"pascal_too_long", STRING_LENGTH_PASCAL, nullptr, "abcd", RC_OUT_OF_RANGE, {0, 0, 0, 0}},
    {"zero_terminated", STRING_LENGTH_ZERO_TERMINATED, nullptr, "abc", 0, {0x61, 0x62, 0x63, 0x00}},
    {"zero_terminated_no_room_for_the_zero", STRING_LENGTH_ZERO_TERMINATED, nullptr, "abcd", RC_OUT_OF_RANGE, {0, 0, 0, 0}},
    {"latin1_code_page", STRING_LENGTH_FIXED, "ISO-8859-1", "\xC3\xA9t\xC3\xA9", 0, {0xE9, 0x74, 0xE9, 0x00}},
    {"ebcdic_code_page", STRING_LENGTH_FIXED, "IBM037", "ab", 0, {0x81, 0x82, 0x00, 0x00}},
    {"utf16_pascal_counts_characters", STRING_LENGTH_PASCAL, "UTF-16LE", "ab", 0, {0x02, 0x00, 0x61, 0x00, 0x62, 0x00}},
    {"utf16_zero_terminated_needs_a_zero_unit", STRING_LENGTH_ZERO_TERMINATED, "UTF-16LE", "abc", RC_OUT_OF_RANGE, {0, 0, 0, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Results, StringWriteBack, testing::ValuesIn(kStringWrites),
                         [](const testing::TestParamInfo<StringWrite> &info) { return std::string(info.param.name); });

// One edit of a four-byte binary field, with the bytes of the whole five-byte array afterwards.
struct BinaryWrite {
    const char *name;
    Bytes value;
    RC rc;
    Bytes bytes; // afterwards, from AA BB CC DD EE
};

class BinaryWriteBack : public testing::TestWithParam<BinaryWrite> {};

// The field covers the first 32 bits only, so the fifth byte, EE, must never change.
TEST_P(BinaryWriteBack, ChangesOnlyTheBytesTheValueHolds)
{
    const BinaryWrite &c = GetParam();
    ResultTree t;
    t.setBytes({0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
    RESULT *r = fieldAt(t, t.element(ELEMENT_BINARY, "data"), 0, 32, t.binaryValue({0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(ResultUpdateFile(r, t.binaryValue(c.value)), c.rc);
    EXPECT_EQ(t.bytes(), c.bytes);
}

// A shorter value leaves the rest of the field as it was, CC DD here, whereas strings pad with
// zeros. A value one byte too long is refused as a whole and not cut off.
const BinaryWrite kBinaryWrites[] = {
    {"whole_field", {1, 2, 3, 4}, 0, {1, 2, 3, 4, 0xEE}},
    {"shorter_than_the_field", {1, 2}, 0, {1, 2, 0xCC, 0xDD, 0xEE}},
    {"longer_than_the_field", {1, 2, 3, 4, 5}, RC_OUT_OF_RANGE, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
};

INSTANTIATE_TEST_SUITE_P(Results, BinaryWriteBack, testing::ValuesIn(kBinaryWrites),
                         [](const testing::TestParamInfo<BinaryWrite> &info) { return std::string(info.param.name); });

// The signed 0x0707 equals the unsigned one, so the edit succeeds without replacing the VALUE. The
// pointer check matters most here, since writing the same number would leave the same bytes. Both
// bytes are 7, so byte order plays no part.
TEST(ResultWriteBack, EqualValueChangesNothing)
{
    ResultTree t;
    t.setBytes({7, 7});
    VALUE *current = t.unsignedValue(0x0707);
    RESULT *r = fieldAt(t, t.number("n"), 0, 16, current);
    EXPECT_EQ(ResultUpdateFile(r, t.signedValue(0x0707)), 0);
    EXPECT_EQ(valueOf(r), current);
    EXPECT_EQ(t.bytes(), (Bytes{7, 7}));
}

// Goes through the refused combinations on one tree and checks once at the end, so no single
// refusal may have changed anything.
TEST(ResultWriteBack, RefusalsLeaveBytesAndValue)
{
    ResultTree t;
    t.setBytes({1, 2, 3, 4});
    RESULT *s = t.start("s");
    RESULT *bare = t.add(t.number("bare"), 8, nullptr);
    VALUE *text = t.stringValue("ab");
    RESULT *string = t.add(t.element(ELEMENT_STRING, "s"), 16, text);
    VALUE *number = t.unsignedValue(0);
    EXPECT_EQ(ResultUpdateFile(s, number), RC_INVALID_PARAMETER);        // not an element
    EXPECT_EQ(ResultUpdateFile(bare, number), RC_INVALID_PARAMETER);     // nothing to write over
    EXPECT_EQ(ResultUpdateFile(string, number), RC_INVALID_PARAMETER);   // a number for a string
    EXPECT_EQ(ResultUpdateFile(string, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ResultUpdateFile(nullptr, number), RC_INVALID_PARAMETER);
    EXPECT_EQ(valueOf(string), text);
    EXPECT_EQ(valueOf(bare), nullptr);
    EXPECT_EQ(t.bytes(), (Bytes{1, 2, 3, 4}));
}

TEST(ResultWriteBack, BooleanValuesAreNotWrittenBack)
{
    ResultTree t;
    t.setBytes({1});
    VALUE *flag = t.booleanValue(true);
    RESULT *r = fieldAt(t, t.number("flag"), 0, 8, flag);
    EXPECT_EQ(ResultUpdateFile(r, t.booleanValue(false)), RC_NOT_IMPLEMENTED);
    EXPECT_EQ(valueOf(r), flag);
    EXPECT_EQ(t.bytes(), (Bytes{1}));
}

// The writer follows the field's current value: a number field writes the new value's number
// bytes, which a boolean has none of (11); only a boolean-valued field is not written back (5).
TEST(ResultWriteBack, ABooleanIntoANumberFieldHasNoNumberBytes)
{
    ResultTree t;
    t.setBytes({1});
    VALUE *number = t.unsignedValue(1);
    RESULT *r = fieldAt(t, t.number("n"), 0, 8, number);
    EXPECT_EQ(ResultUpdateFile(r, t.booleanValue(true)), RC_INVALID_PARAMETER);
    EXPECT_EQ(valueOf(r), number);
    EXPECT_EQ(t.bytes(), (Bytes{1}));
}

// The tree never gets bytes, so there is nothing to write to. The new value differs from the
// current one, which keeps this apart from the edit with an equal value.
TEST(ResultWriteBack, ResultsWithoutByteArrayRefuseEveryEdit)
{
    ResultTree t;
    VALUE *current = t.unsignedValue(1);
    RESULT *r = fieldAt(t, t.number("n"), 0, 8, current);
    TraceCapture trace;
    EXPECT_EQ(ResultUpdateFile(r, t.unsignedValue(2)), RC_INVALID_CONTEXT);
    EXPECT_TRUE(trace.contains("Can't update byte array - not set in results"));
    EXPECT_EQ(valueOf(r), current);
}

} // namespace

namespace {

// ---- Write-back through a data-type script ------------------------------------------------

// A custom element whose Lua data-type script stores twice the value, big-endian, over the
// result's bits, and fails for values above 0x7FFF.
class CustomWriteBack : public LuaEngineTest
{
  protected:
    // The base set-up runs first, then the script is built, given to a custom element, and the
    // element placed as a field.
    void SetUp() override
    {
        LuaEngineTest::SetUp();
        SCRIPT *script = nullptr;
        ASSERT_EQ(ScriptCreate(&script), 0);
        // The limit keeps the doubled value within the 16-bit field: 0x7FFF times 2 is 0xFFFE. The
        // check comes before the write, so a failing script has not touched the array.
        ASSERT_EQ(ScriptSetSource(script, tree.text("function fillBitRange(value, array, start, length)\n"
                                                    "  local n = value:getUnsigned()\n"
                                                    "  if n > 0x7FFF then error('too large') end\n"
                                                    "  array:writeUnsignedIntBits(n * 2, start, length, 2)\n"
                                                    "end\n")),
                  0);
        ASSERT_EQ(ScriptSetLanguage(script, SCRIPT_LANGUAGE_LUA), 0);
        ASSERT_EQ(ScriptSetType(script, SCRIPT_TYPE_DATA_TYPE), 0);
        ASSERT_EQ(StructureElementCreateCustom(&element, tree.text("varint"), script), 0);
        // The test gives up its own handle once the element is created; the element can still run
        // the script in the tests below.
        ASSERT_EQ(ScriptDestroy(script), 0);
        // The field is the two zero bytes at bit 8; AA and BB on either side show any write
        // outside it. No log is set on the array here, so each test decides that for itself.
        tree.setBytes({0xAA, 0x00, 0x00, 0xBB});
        current = tree.unsignedValue(0);
        result = fieldAt(tree, element, 8, 16, current);
    }
    // The element is destroyed before the base class is torn down. EXPECT is used so that a
    // failure here doesn't skip the base tear-down.
    void TearDown() override
    {
        EXPECT_EQ(StructureElementDestroy(element), 0);
        LuaEngineTest::TearDown();
    }

    ResultTree tree;
    STRUCTURE_ELEMENT *element = nullptr;
    VALUE *current = nullptr;
    RESULT *result = nullptr;
};

// 0x1234 doubled is 0x2468, written as 24 68. The result takes the value the user entered, not the
// doubled one in the file.
TEST_F(CustomWriteBack, ScriptWritesTheBytesAndTheResultTakesTheValue)
{
    // The script can only run if the array has a log; the last test shows the refusal without one.
    ASSERT_EQ(ByteArraySetLog(tree.array(), log), 0);
    VALUE *edited = tree.unsignedValue(0x1234);
    EXPECT_EQ(ResultUpdateFile(result, edited), 0);
    EXPECT_EQ(tree.bytes(), (Bytes{0xAA, 0x24, 0x68, 0xBB}));
    EXPECT_EQ(valueOf(result), edited);
}

// 0x8000 is the first value above the script's limit, so the script raises its error and the edit
// fails.
TEST_F(CustomWriteBack, FailingScriptKeepsBytesAndValue)
{
    ASSERT_EQ(ByteArraySetLog(tree.array(), log), 0);
    EXPECT_NE(ResultUpdateFile(result, tree.unsignedValue(0x8000)), 0);
    EXPECT_EQ(tree.bytes(), (Bytes{0xAA, 0x00, 0x00, 0xBB}));
    EXPECT_EQ(valueOf(result), current);
}

// The value 1 is well within the script's limit, so the missing log alone causes the refusal, and
// neither bytes nor value change.
TEST_F(CustomWriteBack, ArrayWithoutLogGivesTheScriptNoLogSource)
{
    EXPECT_EQ(ResultUpdateFile(result, tree.unsignedValue(1)), RC_INVALID_PARAMETER);
    EXPECT_EQ(tree.bytes(), (Bytes{0xAA, 0x00, 0x00, 0xBB}));
    EXPECT_EQ(valueOf(result), current);
}

} // namespace
