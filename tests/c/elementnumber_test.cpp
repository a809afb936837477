// Number elements: decoding integers and floats at bit positions in both byte orders, the
// messages for short data and long lengths, length limits, property inheritance and notices,
// masks and value expressions.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elementbytes.h"
#include "elementkindsint.h"
#include "elementnumber.h"
#include "elementtest.h"
#include "tracecapture.h"

namespace {

// 0x12 0x34 0x56 0x78 | 0xFF 0x80 | float 1.0 big | float 3.14159274 little | half 1.0 big |
// double -2.5 big | 8 bytes 0xFF.
const std::vector<BYTE> kFixture = {0x12, 0x34, 0x56, 0x78, 0xFF, 0x80, 0x3F, 0x80, 0x00, 0x00, 0xDB, 0x0F,
                                    0x49, 0x40, 0x3C, 0x00, 0xC0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};

// One row of the integer table. The position counts bits from the start of kFixture, with bit 0
// the most significant bit of the first byte, so position 32 is byte 4 (0xFF) and position 192 is
// byte 24.
struct IntegerCase {
    const char *name;
    int64_t position, bits;
    ENDIAN_TYPE order;
    SIGNED_TYPE signedness;
    // Held as int64_t for both signednesses, so one table serves both. An unsigned value above
    // INT64_MAX is written as its two's complement twin: 0xFFFFFFFFFFFFFFFE is stored as -2.
    int64_t expected; // as the value's signed number
};

// The fixture has no state of its own: the test body builds its bytes and its element afresh for
// each row, so rows cannot influence one another.
class NumberDecode : public testing::TestWithParam<IntegerCase> {};

// Sets width, byte order and signedness on a new element, reads it through ReadNumberElement and
// then checks the value by way of the type that the value itself reports.
TEST_P(NumberDecode, ReadsTheBitsAsTheElementSays)
{
    const IntegerCase &c = GetParam();
    ElementBytes bytes(kFixture);
    Element number(ELEMENT_NUMBER, "n");
    ASSERT_EQ(StructureElementNumberSetLength(number, c.bits, nullptr, LENGTH_BIT), 0);
    ASSERT_EQ(StructureElementNumberSetEndianess(number, c.order), 0);
    ASSERT_EQ(StructureElementNumberSetSigned(number, c.signedness), 0);
    Reading r;
    // The last number handed over is how many bits are left after the position, not the size of
    // the buffer. For position 192 that is 256 - 192 = 64, just enough for the 64-bit rows; a
    // larger fixture changes it without any edit here.
    readWith(ReadNumberElement, bytes, number, c.position, bytes.bits() - c.position, r);
    ASSERT_EQ(r.rc, 0);
    // An ASSERT rather than an EXPECT, because the value queries below need a value to work on and
    // the test has to stop here without one.
    ASSERT_NE(r.value, nullptr);
    EXPECT_EQ(r.length, c.bits);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.enabled);
    VALUE_TYPE type = 0;
    ASSERT_EQ(ValueQueryType(r.value, &type), 0);
    EXPECT_EQ(type, c.signedness == SIGNED_YES ? VALUE_NUMBER_SIGNED : VALUE_NUMBER_UNSIGNED);
    int64_t got = 0;
    // The signed and the unsigned value have separate getters, so the reported type picks the one
    // to call. The type was checked against the row just above, so a wrong type shows up as its
    // own failure and not merely as an odd number.
    if (type == VALUE_NUMBER_SIGNED) {
        ASSERT_EQ(ValueQueryNumberSigned(r.value, &got), 0);
    } else {
        uint64_t u = 0;
        ASSERT_EQ(ValueQueryNumberUnsigned(r.value, &u), 0);
        // Going through the same cast as the table keeps the comparison exact over the full 64
        // bits: 0xFFFFFFFFFFFFFFFE becomes -2 on both sides.
        got = static_cast<int64_t>(u);
    }
    EXPECT_EQ(got, c.expected);
    uint32_t valid = 0;
    // The valid bits are the width of the field itself, not rounded up to whole bytes: the
    // three-bit row has to report 3, the twelve-bit row 12.
    ASSERT_EQ(ValueQueryNumberValidBits(r.value, &valid), 0);
    EXPECT_EQ(valid, static_cast<uint32_t>(c.bits));
    // A read that fits has to leave the log empty, so a stray warning fails the row even when the
    // number is right.
    EXPECT_TRUE(bytes.log.messages.empty());
}

// 0x12 is 00010010, so bit 3 is 1 and bits 5 to 7 are 010, which is 2. Ten bits from bit 4 are
// 0010001101, 0x8D. A little-endian field is cut into bytes from its start: twelve bits from 0
// give 0x12 and then the nibble 0x3, which goes on top, 0x312. The bytes FF 80 at bit 32 are
// 0xFF80 or -128 big-endian, and 0x80FF or -32513 little-endian. Three bits there are 111,
// extended to -1.
INSTANTIATE_TEST_SUITE_P(
    Integers, NumberDecode,
    testing::Values(IntegerCase{"byte", 0, 8, ENDIAN_TYPE_BIG, SIGNED_NO, 0x12},
                    IntegerCase{"one_bit_set", 3, 1, ENDIAN_TYPE_BIG, SIGNED_NO, 1},
                    IntegerCase{"three_bits_mid_byte", 5, 3, ENDIAN_TYPE_BIG, SIGNED_NO, 2},
                    IntegerCase{"nibble_is_big_even_when_little", 4, 4, ENDIAN_TYPE_LITTLE, SIGNED_NO, 2},
                    IntegerCase{"ten_bits_across_bytes", 4, 10, ENDIAN_TYPE_BIG, SIGNED_NO, 0x8D},
                    IntegerCase{"twelve_bits_little_left_aligned", 0, 12, ENDIAN_TYPE_LITTLE, SIGNED_NO, 0x312},
                    IntegerCase{"u16_big", 0, 16, ENDIAN_TYPE_BIG, SIGNED_NO, 0x1234},
                    IntegerCase{"u16_little", 0, 16, ENDIAN_TYPE_LITTLE, SIGNED_NO, 0x3412},
                    IntegerCase{"u16_big_at_odd_bit", 4, 16, ENDIAN_TYPE_BIG, SIGNED_NO, 0x2345},
                    IntegerCase{"u32_little", 0, 32, ENDIAN_TYPE_LITTLE, SIGNED_NO, 0x78563412},
                    IntegerCase{"s8_minus_one", 32, 8, ENDIAN_TYPE_BIG, SIGNED_YES, -1},
                    IntegerCase{"s16_big", 32, 16, ENDIAN_TYPE_BIG, SIGNED_YES, -128},
                    IntegerCase{"s16_little", 32, 16, ENDIAN_TYPE_LITTLE, SIGNED_YES, -32513},
                    IntegerCase{"s3_sign_extended", 32, 3, ENDIAN_TYPE_BIG, SIGNED_YES, -1},
                    IntegerCase{"u64_big", 192, 64, ENDIAN_TYPE_BIG, SIGNED_NO, static_cast<int64_t>(~0ULL - 1)},
                    IntegerCase{"s64_little", 192, 64, ENDIAN_TYPE_LITTLE, SIGNED_YES, -72057594037927937LL}),
    [](const testing::TestParamInfo<IntegerCase> &info) { return std::string(info.param.name); });

// One row of the float table. There is no signedness here, since an IEEE number carries its sign
// in its own top bit.
struct FloatCase {
    const char *name;
    int64_t position, bits;
    ENDIAN_TYPE order;
    double expected;
};

// Separate from NumberDecode because the result is read with the float getter and compared with a
// tolerance instead of exactly.
class FloatDecode : public testing::TestWithParam<FloatCase> {};

// Follows the same path as the integer test, with the element's type switched to float. The widths
// covered are 16, 32 and 64 bits, and in each case the value comes back as a double.
TEST_P(FloatDecode, ReadsIeeeNumbers)
{
    const FloatCase &c = GetParam();
    ElementBytes bytes(kFixture);
    Element number(ELEMENT_NUMBER, "f");
    // The type goes first because switching to NUMBER_FLOAT can replace the length, as the
    // NumberLength test below shows. Set in the other order, the width of the row might not be the
    // one that is read.
    ASSERT_EQ(StructureElementNumberSetType(number, NUMBER_FLOAT), 0);
    ASSERT_EQ(StructureElementNumberSetLength(number, c.bits, nullptr, LENGTH_BIT), 0);
    ASSERT_EQ(StructureElementNumberSetEndianess(number, c.order), 0);
    Reading r;
    readWith(ReadNumberElement, bytes, number, c.position, bytes.bits() - c.position, r);
    ASSERT_EQ(r.rc, 0);
    ASSERT_NE(r.value, nullptr);
    double got = 0;
    ASSERT_EQ(ValueQueryNumberFloat(r.value, &got), 0);
    // Compares at float precision. 3.14159274 is a rounded decimal form of the 32-bit pattern
    // 0x40490FDB, so as a double it differs slightly from the widened float and an exact
    // comparison would fail.
    EXPECT_FLOAT_EQ(got, c.expected);
    EXPECT_EQ(r.length, c.bits);
}

// The positions are byte offsets times 8. Byte 6 holds 3F 80 00 00, which is 1.0; byte 10 holds DB
// 0F 49 40, reversed to 0x40490FDB; byte 14 holds 3C 00, the half 1.0; byte 16 starts with C0 04,
// which is the sign with 1.25 times 2, so -2.5.
INSTANTIATE_TEST_SUITE_P(Floats, FloatDecode,
                         testing::Values(FloatCase{"f32_big", 48, 32, ENDIAN_TYPE_BIG, 1.0},
                                         FloatCase{"f32_little", 80, 32, ENDIAN_TYPE_LITTLE, 3.14159274},
                                         FloatCase{"f16_big", 112, 16, ENDIAN_TYPE_BIG, 1.0},
                                         FloatCase{"f64_big", 128, 64, ENDIAN_TYPE_BIG, -2.5}),
                         [](const testing::TestParamInfo<FloatCase> &info) { return std::string(info.param.name); });

// Every struct format in both byte orders, packed by Python from values that Python prints
// back: each line is "format order bits signed float value hexbytes".
TEST(NumberDecodePython, ReadsWhatPythonStructPacks)
{
    // The script is passed to the shell inside double quotes, so it must keep to single quotes and
    // stay free of dollar signs, backticks and backslashes. The prefix '<' or '>' makes struct use
    // its standard sizes without padding, and the test sets of letters, 'bhiq' and 'efd', must be
    // extended along with the list of cases.
    const char *script =
        "import struct\n"
        "cases=[('b',-128),('B',255),('h',-2),('H',0xBEEF),('i',-123456789),('I',0xDEADBEEF),"
        "('q',-(1<<62)-5),('Q',(1<<64)-3),('e',-0.5),('f',3.25),('d',-1e300)]\n"
        "for f,v in cases:\n"
        "  for o in '<>':\n"
        "    b=struct.pack(o+f,v)\n"
        "    print(f,o,len(b)*8,int(f in 'bhiq'),int(f in 'efd'),repr(v),b.hex())\n";
    FILE *python = popen(("/usr/bin/python3.11 -c \"" + std::string(script) + "\"").c_str(), "r");
    ASSERT_NE(python, nullptr);
    std::string output;
    char buffer[256];
    // A line longer than the buffer arrives in pieces, which the appending joins again, so the
    // buffer size does not limit the output.
    while (fgets(buffer, sizeof buffer, python))
        output += buffer;
    // pclose waits for Python and gives back its exit status. A missing interpreter or a script
    // error therefore fails here, before the output is taken apart.
    ASSERT_EQ(pclose(python), 0);
    std::istringstream lines(output);
    std::string format, order, value, hex;
    int bits = 0, isSigned = 0, isFloat = 0, count = 0;
    // Reads seven fields separated by blanks, which works because neither the repr of a number nor
    // the hex text contains a blank. The loop also ends at the first field that does not convert,
    // which is why the count is checked afterwards.
    while (lines >> format >> order >> bits >> isSigned >> isFloat >> value >> hex) {
        SCOPED_TRACE(format + order);
        std::vector<BYTE> data;
        // Two hex digits make one byte, in the order Python packed them: 'beef' becomes 0xBE, 0xEF
        // for the big-endian 'H'.
        for (size_t i = 0; i < hex.size(); i += 2)
            data.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        ElementBytes bytes(data);
        Element number(ELEMENT_NUMBER, "n");
        // As in FloatDecode, the type is set before the length so that the length of the line is
        // the one that stays. The braces keep the macro apart from the if, since ASSERT_EQ expands
        // to an if and else of its own.
        if (isFloat) {
            ASSERT_EQ(StructureElementNumberSetType(number, NUMBER_FLOAT), 0);
        }
        ASSERT_EQ(StructureElementNumberSetLength(number, bits, nullptr, LENGTH_BIT), 0);
        ASSERT_EQ(StructureElementNumberSetEndianess(number, order == "<" ? ENDIAN_TYPE_LITTLE : ENDIAN_TYPE_BIG), 0);
        ASSERT_EQ(StructureElementNumberSetSigned(number, isSigned ? SIGNED_YES : SIGNED_NO), 0);
        Reading r;
        readWith(ReadNumberElement, bytes, number, 0, bytes.bits(), r);
        ASSERT_EQ(r.rc, 0);
        ASSERT_NE(r.value, nullptr);
        if (isFloat) {
            double got = 0;
            ASSERT_EQ(ValueQueryNumberFloat(r.value, &got), 0);
            // The float cases were chosen so that this strict comparison holds: -0.5 and 3.25 are
            // exact in 16 and 32 bits, and repr prints a double with enough digits to get the same
            // one back. A value such as 0.1 in format 'f' would fail.
            EXPECT_DOUBLE_EQ(got, std::stod(value));
        } else if (isSigned) {
            int64_t got = 0;
            ASSERT_EQ(ValueQueryNumberSigned(r.value, &got), 0);
            EXPECT_EQ(got, std::stoll(value));
        } else {
            uint64_t got = 0;
            ASSERT_EQ(ValueQueryNumberUnsigned(r.value, &got), 0);
            // stoull is needed here because the 'Q' case, 2 to the power of 64 minus 3, does not
            // fit a signed 64-bit number.
            EXPECT_EQ(got, std::stoull(value));
        }
        ++count;
    }
    // Eleven formats in two byte orders make 22 lines. Without this check, empty or cut-off output
    // would pass with few or no comparisons; adding a case to the script raises the number by two.
    EXPECT_EQ(count, 22);
}

// ---- Lengths that do not fit ----------------------------------------------------------------

struct ShortCase {
    const char *name;
    // Used when text is null; a row with a text leaves it at 0.
    int64_t length;
    const char *text; // a length handed over as text, or null
    LENGTH_UNIT unit;
    // Bits said to be available, independent of the real size of the fixture. The element is read
    // at bit 8 of 256, so up to 248 would still lie inside the data.
    int64_t remaining;
    bool failed;
    // What the reader reports as the length in bits: the full wanted length when the data is too
    // short (32 for four bytes), the reduced one after a reduction (64), and 0 when the length is
    // out of range.
    int64_t lengthOut;
    bool hasValue;
    // The complete list in order, so an extra message fails the row as much as a missing one.
    std::vector<std::string> messages;
    LOG_SEVERITY severity; // of every message
};

class NumberMessages : public testing::TestWithParam<ShortCase> {};

// In these rows the return code stays 0 even when the number cannot be read. The failure is told
// by the failed flag, the absent value and the log message, so a caller that looks at the return
// code alone would miss it.
TEST_P(NumberMessages, ReportShortDataAndLongLengthsInTheLog)
{
    const ShortCase &c = GetParam();
    ElementBytes bytes(kFixture);
    Element number(ELEMENT_NUMBER, "count");
    // A text goes through the number's own setter, a plain length through the general element
    // setter. By the latter route 70 bits is still 70 when the reader sees it, as the expected
    // message shows, so the reader's own limit is what gets tested.
    if (c.text) {
        Text text(c.text);
        ASSERT_EQ(StructureElementNumberSetLength(number, 0, text, c.unit), 0);
    } else {
        ASSERT_EQ(StructureElementSetLength(number, c.length, nullptr, c.unit), 0);
    }
    Reading r;
    readWith(ReadNumberElement, bytes, number, 8, c.remaining, r);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.length, c.lengthOut);
    EXPECT_EQ(r.value != nullptr, c.hasValue);
    std::vector<std::string> texts;
    for (const Message &m : bytes.log.messages) {
        texts.push_back(m.text);
        EXPECT_EQ(m.tag, "NUM");
        EXPECT_EQ(m.severity, c.severity);
        // The message carries the bit position where the element starts, the 8 passed to readWith,
        // and a unit of 1.
        EXPECT_EQ(m.position, 8);
        EXPECT_EQ(m.unit, 1);
    }
    EXPECT_EQ(texts, c.messages);
}

// Four bytes need 32 bits, so 16 are too few and there is no value. Ten bytes are 80 bits and are
// cut to 64, which the 200 available bits cover, so a value is still produced. INT64_MAX / 4 bytes
// fits the length field, but times 8 it is about twice INT64_MAX, so it has to be refused before
// it is compared with the available bits.
INSTANTIATE_TEST_SUITE_P(
    Lengths, NumberMessages,
    testing::Values(
        ShortCase{"four_bytes_in_sixteen_bits", 4, nullptr, LENGTH_BYTE, 16, true, 32, false,
                  {"Failed to read number element 'count' - has length '32' but only '16' bits are available"},
                  SEVERITY_WARNING},
        // Read shorter than the grammar says: an error, which the log keeps after a parse.
        ShortCase{"text_ten_bytes_reduced_to_eight", 0, "10", LENGTH_BYTE, 200, false, 64, true,
                  {"Reduced number element 'count' size to 8 bytes - has '10'"}, SEVERITY_ERROR},
        ShortCase{"seventy_bits_reduced_to_sixty_four", 70, nullptr, LENGTH_BIT, 200, false, 64, true,
                  {"Reduced number element 'count' size to 64 bits - has '70'"}, SEVERITY_ERROR},
        // A number has no remaining-size length: a stored -1 is not read at all.
        ShortCase{"stored_minus_one_is_out_of_range", 0, nullptr, LENGTH_BYTE, 16, true, 0, false,
                  {"Failed to read number element 'count' - length '-1' bytes is out of range"},
                  SEVERITY_ERROR},
        ShortCase{"length_whose_bits_overflow", INT64_MAX / 4, nullptr, LENGTH_BYTE, 200, true, 0, false,
                  {"Failed to read number element 'count' - length '2305843009213693951' bytes is out of "
                   "range"},
                  SEVERITY_ERROR},
        // The text 0 is stored as not set, as the number 0 is.
        ShortCase{"text_zero_is_stored_as_not_set", 0, "0", LENGTH_BYTE, 200, true, 0, false,
                  {"Failed to read number element 'count' - length '-1' bytes is out of range"},
                  SEVERITY_ERROR}),
    [](const testing::TestParamInfo<ShortCase> &info) { return std::string(info.param.name); });

// Disabling an element does not skip it: the value is still produced, and the enabled flag alone
// tells the caller about it.
TEST(NumberRead, DisabledNumberIsReadButNotEnabled)
{
    ElementBytes bytes(kFixture);
    Element number(ELEMENT_NUMBER, "n");
    ASSERT_EQ(StructureElementSetDisabled(number, true), 0);
    Reading r;
    readWith(ReadNumberElement, bytes, number, 0, bytes.bits(), r);
    ASSERT_EQ(r.rc, 0);
    EXPECT_NE(r.value, nullptr);
    EXPECT_FALSE(r.enabled);
}

// ---- Lengths -------------------------------------------------------------------------------

struct ClampCase {
    const char *name;
    int64_t length;
    NUMBER_TYPE type;
    LENGTH_UNIT unit;
    int64_t expected;
};

class NumberClamp : public testing::TestWithParam<ClampCase> {};

// Calls the limiting function directly, so its rules can be checked without a setter or a reader
// in between.
TEST_P(NumberClamp, LimitsLengthsToWhatANumberCanHold)
{
    const ClampCase &c = GetParam();
    EXPECT_EQ(NumberClampLength(c.length, c.type, c.unit), c.expected);
}

// Integers are held between 1 and 8 bytes or 64 bits, and other widths such as 13 bits stay as
// they are. Floats go up to the next width that exists, 16, 32 or 64 bits: 3 bytes become 4, 6
// become 8, 20 bits become 32. Rounding up also covers the low end, where 1 byte becomes 2.
INSTANTIATE_TEST_SUITE_P(Limits, NumberClamp,
                         testing::Values(ClampCase{"zero_bytes", 0, NUMBER_INTEGER, LENGTH_BYTE, 1},
                                         ClampCase{"negative_bytes", -5, NUMBER_INTEGER, LENGTH_BYTE, 1},
                                         ClampCase{"hundred_bits", 100, NUMBER_INTEGER, LENGTH_BIT, 64},
                                         ClampCase{"nine_bytes", 9, NUMBER_INTEGER, LENGTH_BYTE, 8},
                                         ClampCase{"integer_bits_stay", 13, NUMBER_INTEGER, LENGTH_BIT, 13},
                                         ClampCase{"float_three_bytes", 3, NUMBER_FLOAT, LENGTH_BYTE, 4},
                                         ClampCase{"float_six_bytes", 6, NUMBER_FLOAT, LENGTH_BYTE, 8},
                                         ClampCase{"float_one_byte", 1, NUMBER_FLOAT, LENGTH_BYTE, 2},
                                         ClampCase{"float_twenty_bits", 20, NUMBER_FLOAT, LENGTH_BIT, 32},
                                         ClampCase{"float_ten_bits", 10, NUMBER_FLOAT, LENGTH_BIT, 16}),
                         [](const testing::TestParamInfo<ClampCase> &info) { return std::string(info.param.name); });

// Covers two starting points, the short length a new number has and a length given by an
// expression. Both end at 32 bits once the type is float.
TEST(NumberLength, FloatTypeWidensShortAndExpressionLengthsToThirtyTwoBits)
{
    Element small(ELEMENT_NUMBER);
    ASSERT_EQ(StructureElementNumberSetType(small, NUMBER_FLOAT), 0);
    int64_t length = 0;
    // Starts as bytes so that the LENGTH_BIT expected below must have been written by the query.
    // The type change sets the unit along with the length; 32 read as bytes would be far beyond
    // the limit.
    LENGTH_UNIT unit = LENGTH_BYTE;
    ASSERT_EQ(StructureElementNumberQueryLength(small, &length, nullptr, nullptr, &unit), 0);
    EXPECT_EQ(length, 32);
    EXPECT_EQ(unit, LENGTH_BIT);

    Element computed(ELEMENT_NUMBER);
    // The name count has no value at this point, so the text cannot be reduced to a number. The
    // element keeps both the text and its parsed evaluator.
    Text expression("count * 2");
    ASSERT_EQ(StructureElementNumberSetLength(computed, 0, expression, LENGTH_BYTE), 0);
    HSTRING text = nullptr;
    EXPEVAL *evaluator = nullptr;
    ASSERT_EQ(StructureElementNumberQueryLength(computed, &length, &text, &evaluator, nullptr), 0);
    EXPECT_EQ(utf8(text), "count * 2");
    EXPECT_NE(evaluator, nullptr);
    ASSERT_EQ(StructureElementNumberSetType(computed, NUMBER_FLOAT), 0);
    ASSERT_EQ(StructureElementNumberQueryLength(computed, &length, &text, &evaluator, &unit), 0);
    EXPECT_EQ(length, 32);
    // The fixed length replaces the expression. Text and evaluator have to go together, since a
    // leftover of either would contradict the 32.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(evaluator, nullptr);
}

// ---- Properties ----------------------------------------------------------------------------

TEST(NumberProperties, NewElementsAndDefaults)
{
    // Created with the helper's defaults; the element further down passes false to go without
    // them. The pair shows which answers are stored in a new element and which are supplied by the
    // query.
    Element made(ELEMENT_NUMBER);
    NUMBER_TYPE type = 0;
    NUMBER_DISPLAY_TYPE display = 0;
    int64_t length = 0;
    ASSERT_EQ(StructureElementNumberQueryType(made, &type), 0);
    ASSERT_EQ(StructureElementNumberQueryDisplay(made, &display), 0);
    ASSERT_EQ(StructureElementNumberQueryLength(made, &length, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(type, NUMBER_INTEGER);
    EXPECT_EQ(display, NUMBER_DISPLAY_DECIMAL);
    EXPECT_EQ(length, 1);

    // Nothing is set and there is no parent to ask. Byte order and signedness then fall back to
    // big-endian and unsigned, while type and display answer 0, so code that reads them has to
    // cope with 0.
    Element bare(ELEMENT_NUMBER, nullptr, false);
    ENDIAN_TYPE order = 0;
    SIGNED_TYPE signedness = 0;
    ASSERT_EQ(StructureElementNumberQueryEndianess(bare, &order), 0);
    ASSERT_EQ(StructureElementNumberQuerySigned(bare, &signedness), 0);
    ASSERT_EQ(StructureElementNumberQueryType(bare, &type), 0);
    ASSERT_EQ(StructureElementNumberQueryDisplay(bare, &display), 0);
    EXPECT_EQ(order, ENDIAN_TYPE_BIG);
    EXPECT_EQ(signedness, SIGNED_NO);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(display, 0u);
}

// The two kinds of query differ for a null element: those for a property succeed and write 0,
// while those that ask about inheritance or for a mask return an error code.
TEST(NumberProperties, NullElementAnswersZeroButInheritedQueriesFail)
{
    // Starting from 5 shows that the query really writes the 0 and does not just leave the
    // variable alone.
    NUMBER_TYPE type = 5;
    ENDIAN_TYPE order = 5;
    EXPECT_EQ(StructureElementNumberQueryType(nullptr, &type), 0);
    EXPECT_EQ(StructureElementNumberQueryEndianess(nullptr, &order), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(order, 0);
    bool inherited = false;
    TraceCapture trace;
    EXPECT_EQ(StructureElementNumberQuerySignedInherited(nullptr, &inherited), RC_INVALID_PARAMETER);
    MASK *mask = nullptr;
    EXPECT_EQ(StructureElementNumberQueryMaskByIndex(nullptr, 0, &mask), RC_NOT_FOUND);
}

// The log holds pairs of a flag and a change code, true for the notice before the change and false
// for the one after it. Code 7 belongs to the byte alignment and 3 to the display.
TEST(NumberProperties, FirstValueIsSilentLaterChangesNotify)
{
    Element number(ELEMENT_NUMBER);
    Notices::watch(number);
    ASSERT_EQ(StructureElementNumberSetByteAlignment(number, BYTE_ALIGNMENT_LEFT), 0);
    EXPECT_TRUE(Notices::log().empty());
    // Setting the value that is already there is no change, so it sends nothing either.
    ASSERT_EQ(StructureElementNumberSetByteAlignment(number, BYTE_ALIGNMENT_LEFT), 0);
    EXPECT_TRUE(Notices::log().empty());
    ASSERT_EQ(StructureElementNumberSetByteAlignment(number, BYTE_ALIGNMENT_RIGHT), 0);
    EXPECT_EQ(Notices::log(), (std::vector<std::pair<bool, int>>{{true, 7}, {false, 7}}));

    Notices::log().clear();
    // The first call here does notify, unlike the one for the alignment, because a new number
    // already has the decimal display and this replaces it.
    ASSERT_EQ(StructureElementNumberSetDisplay(number, NUMBER_DISPLAY_HEX), 0);
    EXPECT_EQ(Notices::log(), (std::vector<std::pair<bool, int>>{{true, 3}, {false, 3}}));

    // A refused will-change notice leaves the property as it was.
    Notices::log().clear();
    // Makes the watcher turn down the notice that comes before a display change. The setter then
    // gives up with RC_CANCELED, so the notice must be sent before the new value is stored.
    Notices::refuse() = ELEMENT_CHANGE_DISPLAY;
    EXPECT_EQ(StructureElementNumberSetDisplay(number, NUMBER_DISPLAY_OCTAL), RC_CANCELED);
    NUMBER_DISPLAY_TYPE display = 0;
    ASSERT_EQ(StructureElementNumberQueryDisplay(number, &display), 0);
    EXPECT_EQ(display, NUMBER_DISPLAY_HEX);
}

// Walks one property through its states: inherited, made local, changed locally and inherited
// again, with the base changing in between.
TEST(NumberProperties, DerivedElementInheritsUntilItSetsItsOwn)
{
    Element base(ELEMENT_NUMBER);
    ASSERT_EQ(StructureElementNumberSetEndianess(base, ENDIAN_TYPE_LITTLE), 0);
    ASSERT_EQ(StructureElementNumberSetSigned(base, SIGNED_YES), 0);
    // Created without defaults, because a value of its own would hide the one from the base.
    Element derived(ELEMENT_NUMBER, nullptr, false);
    ASSERT_EQ(StructureElementSetParent(derived, base, true), 0);

    ENDIAN_TYPE order = 0;
    SIGNED_TYPE signedness = 0;
    bool inherited = false;
    ASSERT_EQ(StructureElementNumberQueryEndianess(derived, &order), 0);
    ASSERT_EQ(StructureElementNumberQuerySigned(derived, &signedness), 0);
    EXPECT_EQ(order, ENDIAN_TYPE_LITTLE);
    EXPECT_EQ(signedness, SIGNED_YES);
    ASSERT_EQ(StructureElementNumberQueryTypeInherited(derived, &inherited), 0);
    EXPECT_TRUE(inherited);

    // Making the byte order local copies the inherited one, inside the pair of code 14.
    Notices::watch(derived);
    // Little-endian is in force before and after, so no pair of code 13 appears, just the one for
    // the inherited flag.
    ASSERT_EQ(StructureElementNumberSetEndianessInherited(derived, false), 0);
    EXPECT_EQ(Notices::log(), (std::vector<std::pair<bool, int>>{{true, 14}, {false, 14}}));
    ASSERT_EQ(StructureElementNumberQueryEndianessInherited(derived, &inherited), 0);
    EXPECT_FALSE(inherited);
    // Shows that the local value is a copy: the base goes to big-endian and the derived element
    // stays little-endian.
    ASSERT_EQ(StructureElementNumberSetEndianess(base, ENDIAN_TYPE_BIG), 0);
    ASSERT_EQ(StructureElementNumberQueryEndianess(derived, &order), 0);
    EXPECT_EQ(order, ENDIAN_TYPE_LITTLE);

    // Inherited again after a change of its own: the order in force changes, so 13 is sent.
    ASSERT_EQ(StructureElementNumberSetEndianess(derived, ENDIAN_TYPE_DYNAMIC), 0);
    // Drops whatever the previous setter logged, so the list below shows one call alone.
    Notices::log().clear();
    ASSERT_EQ(StructureElementNumberSetEndianessInherited(derived, true), 0);
    // The pairs are nested: the change of the order lies inside the change of the flag. The order
    // goes from dynamic to the base's big-endian.
    EXPECT_EQ(Notices::log(), (std::vector<std::pair<bool, int>>{{true, 14}, {true, 13}, {false, 13}, {false, 14}}));
    ASSERT_EQ(StructureElementNumberQueryEndianess(derived, &order), 0);
    EXPECT_EQ(order, ENDIAN_TYPE_BIG);
    EXPECT_EQ(StructureElementSetParent(derived, nullptr, false), 0);
}

// ---- Masks ---------------------------------------------------------------------------------

struct OwnedMask {
    OwnedMask() { EXPECT_EQ(MaskCreate(&mask), 0); }
    ~OwnedMask() { MaskDestroy(mask); }
    MASK *mask = nullptr;
};

// Follows one list through the base that owns it and a derived element that has none, checking the
// contents through both.
TEST(NumberMasks, AddReplaceRemoveAndInheritTheList)
{
    Element base(ELEMENT_NUMBER);
    OwnedMask first, second;
    ASSERT_EQ(StructureElementNumberAddMask(base, first.mask), 0);
    Element derived(ELEMENT_NUMBER, nullptr, false);
    ASSERT_EQ(StructureElementSetParent(derived, base, true), 0);
    int32_t count = 0;
    MASK *seen = nullptr;
    ASSERT_EQ(StructureElementNumberQueryMaskCount(derived, &count), 0);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(StructureElementNumberQueryMaskByIndex(derived, 0, &seen), 0);
    // The same pointer comes back, so neither adding to the list nor inheriting it makes a copy of
    // the mask.
    EXPECT_EQ(seen, first.mask);
    EXPECT_EQ(StructureElementNumberQueryMaskByIndex(derived, 1, &seen), RC_OUT_OF_RANGE);

    // Replacing one that is not in the list with nothing changes nothing; with a mask fails.
    EXPECT_EQ(StructureElementNumberReplaceMask(base, second.mask, nullptr), 0);
    EXPECT_EQ(StructureElementNumberReplaceMask(base, second.mask, first.mask), RC_NOT_FOUND);
    ASSERT_EQ(StructureElementNumberReplaceMask(base, first.mask, second.mask), 0);
    ASSERT_EQ(StructureElementNumberQueryMaskByIndex(base, 0, &seen), 0);
    EXPECT_EQ(seen, second.mask);

    Notices::watch(base);
    // The list has one entry, so index 1 is refused. The log compared below holds a single pair
    // for code 22, which shows that the refused call sent no notice.
    EXPECT_EQ(StructureElementNumberRemoveMask(base, 1), RC_OUT_OF_RANGE);
    ASSERT_EQ(StructureElementNumberRemoveMask(base, 0), 0);
    EXPECT_EQ(Notices::log(), (std::vector<std::pair<bool, int>>{{true, 22}, {false, 22}}));
    // The derived element sees the removal at once, so the inherited list is looked up at the time
    // of the query.
    ASSERT_EQ(StructureElementNumberQueryMaskCount(derived, &count), 0);
    EXPECT_EQ(count, 0);
    // An empty list answers RC_NOT_FOUND, whereas an index past the end of a filled one answered
    // RC_OUT_OF_RANGE above.
    EXPECT_EQ(StructureElementNumberQueryMaskByIndex(derived, 0, &seen), RC_NOT_FOUND);
    EXPECT_EQ(StructureElementSetParent(derived, nullptr, false), 0);
}

TEST(NumberMasks, CopyHasItsOwnMasksAndComparesEqual)
{
    Element number(ELEMENT_NUMBER, "flags");
    OwnedMask mask;
    ASSERT_EQ(MaskSetValue(mask.mask, 0xF0), 0);
    ASSERT_EQ(StructureElementNumberAddMask(number, mask.mask), 0);
    STRUCTURE_ELEMENT *copy = nullptr;
    ASSERT_EQ(StructureElementCreateCopy(&copy, number), 0);
    MASK *copied = nullptr;
    ASSERT_EQ(StructureElementNumberQueryMaskByIndex(copy, 0, &copied), 0);
    // A copied element gets a new mask object. With a shared one, the change made to the copy
    // below would also reach the original and the two would still compare equal.
    EXPECT_NE(copied, mask.mask);
    EXPECT_EQ(CompareStructureElements(number, copy), 0);
    ASSERT_EQ(MaskSetValue(copied, 0x0F), 0);
    // Changing 0xF0 to 0x0F in the copied mask alone makes the elements differ, so the comparison
    // looks at what the masks contain and not just at their number.
    EXPECT_NE(CompareStructureElements(number, copy), 0);
    EXPECT_EQ(StructureElementDestroy(copy), 0);
}

// ---- Value expressions -------------------------------------------------------------------

TEST(NumberValue, ExpressionThatDoesNotParseKeepsTheOldOne)
{
    Element number(ELEMENT_NUMBER);
    Text good("1 + 2");
    ASSERT_EQ(StructureElementNumberSetValue(number, good), 0);
    EXPEVAL *kept = nullptr;
    ASSERT_EQ(StructureElementNumberQueryValue(number, &kept), 0);
    ASSERT_NE(kept, nullptr);
    TraceCapture trace;
    Text bad("1 +");
    ASSERT_EQ(StructureElementNumberSetValue(number, bad), 0);
    EXPECT_TRUE(trace.contains("Error parsing expression '1 +'"));
    EXPEVAL *now = nullptr;
    ASSERT_EQ(StructureElementNumberQueryValue(number, &now), 0);
    // Comparing pointers is enough, since a replaced evaluator would be a different object while
    // the old one is still held.
    EXPECT_EQ(now, kept);

    Notices::watch(number);
    ASSERT_EQ(StructureElementNumberSetValueInherited(number, true), 0);
    ASSERT_EQ(StructureElementNumberQueryValue(number, &now), 0);
    // Giving up the local value leaves nothing in force, because this element has no parent to
    // inherit from.
    EXPECT_EQ(now, nullptr);
    EXPECT_EQ(Notices::log(), (std::vector<std::pair<bool, int>>{{true, 50}, {false, 50}}));
}

// Twelve bytes are fine for a binary element but more than a number can hold, so the change of
// type itself has to bring the length down to 8.
TEST(NumberConvert, BinaryBecomesNumberWithItsLengthLimitedToEightBytes)
{
    Element element(ELEMENT_BINARY);
    ASSERT_EQ(StructureElementSetLength(element, 12, nullptr, LENGTH_BYTE), 0);
    ASSERT_EQ(StructureElementSetType(element, ELEMENT_NUMBER), 0);
    int64_t length = 0;
    ASSERT_EQ(StructureElementNumberQueryLength(element, &length, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(length, 8);
}

} // namespace
