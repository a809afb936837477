// Typed values: the conversions between the number types, the number displays (also under a
// German locale), comparison across types, type conversion and the life cycle with wrappers.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "germanlocale.h"
#include "tracecapture.h"
#include "value.h"

namespace {

// Lets a unique_ptr own a value and turns the destroy into a check: if ValueDestroy returns
// anything but 0 at the end of the scope, the test fails. Tests that expect a destroy to fail, or
// that count releases step by step, hold raw pointers instead.
struct ValueDeleter {
    void operator()(VALUE *value) const { EXPECT_EQ(ValueDestroy(value), 0); }
};
using ValuePtr = std::unique_ptr<VALUE, ValueDeleter>;

// What a test value holds: a type and the 64 bits of its number.
struct Datum {
    // The type is part of the expected result. Signed(-1) and Unsigned(UINT64_MAX) have the same
    // 64 bits and differ here alone.
    VALUE_TYPE type;
    // How to read the bits depends on type: two's complement for signed numbers, the pattern of
    // the double for floats, 0 or 1 for booleans.
    uint64_t bits;
};

Datum Unsigned(uint64_t n)
{
    return {VALUE_NUMBER_UNSIGNED, n};
}

// The cast wraps modulo 2^64, so -2 is kept as 0xFFFFFFFFFFFFFFFE. makeValue casts back to int64_t
// before it hands the number on.
Datum Signed(int64_t n)
{
    return {VALUE_NUMBER_SIGNED, uint64_t(n)};
}

// Copies the pattern of the double instead of converting its value: 1.0 becomes
// 0x3FF0000000000000, not 1. makeValue and datumOf use the same memcpy, so fractions, infinities
// and NaN pass through unchanged.
Datum Float(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return {VALUE_NUMBER_FLOAT, bits};
}

Datum Boolean(bool flag)
{
    return {VALUE_BOOLEAN, flag};
}

const Datum kNone = {VALUE_NONE, 0};

// Compares patterns, not numbers. A NaN therefore equals the same NaN, which == on doubles would
// deny, while 0.0 and -0.0 count as different. EXPECT_EQ on two Datum objects relies on this
// operator.
bool operator==(const Datum &a, const Datum &b)
{
    return a.type == b.type && a.bits == b.bits;
}

// GoogleTest finds this overload by the argument's namespace and uses it in failure messages;
// without it a Datum would appear as raw bytes.
void PrintTo(const Datum &d, std::ostream *os)
{
    *os << "type " << d.type << " bits 0x" << std::hex << d.bits;
}

// The type and the number bits a value holds.
Datum datumOf(VALUE *value)
{
    // Starting from kNone leaves the bits at 0 for a value without a number, which is not asked
    // for one because that query would answer RC_INVALID_CONTEXT.
    Datum datum = kNone;
    EXPECT_EQ(ValueQueryType(value, &datum.type), 0);
    // Floats need a query of their own. The unsigned query converts by truncation, so -2.75 would
    // come back as the bits of -2 and the fraction would be lost.
    if (datum.type == VALUE_NUMBER_FLOAT) {
        double d = 0;
        EXPECT_EQ(ValueQueryNumberFloat(value, &d), 0);
        memcpy(&datum.bits, &d, sizeof d);
    } else if (datum.type != VALUE_NONE) {
        // For signed numbers the unsigned query returns the same 64 bits (-1 gives UINT64_MAX),
        // and for booleans it returns 0 or 1, so the result matches what Signed and Boolean store.
        EXPECT_EQ(ValueQueryNumberUnsigned(value, &datum.bits), 0);
    }
    return datum;
}

// Runs check on every row with a German locale in force.
template <class Row, size_t N, class Check>
void underGermanLocale(const Row (&rows)[N], Check check)
{
    // Lives until the function returns, so it spans the whole loop. The assertion on it comes
    // first because without the locale the rows would pass while proving nothing about it.
    GermanNumbers german;
    ASSERT_TRUE(german.active()) << "no German locale could be made";
    for (const Row &row : rows) {
        // All rows run inside one test, so a failure needs the row's name to be traceable. An
        // ASSERT that fails within check leaves check alone, and the loop goes on with the next
        // row.
        SCOPED_TRACE(row.name);
        check(row);
    }
}

// Builds a value through the public setters. VALUE_NONE falls to the default case and leaves the
// value as ValueCreate made it. The caller owns the result, and validBits is set last for every
// type, even when it is the default 0.
ValuePtr makeValue(const Datum &datum, uint32_t validBits = 0)
{
    VALUE *value = nullptr;
    EXPECT_EQ(ValueCreate(&value), 0);
    switch (datum.type) {
    case VALUE_NUMBER_UNSIGNED: EXPECT_EQ(ValueSetNumberUnsigned(value, datum.bits), 0); break;
    case VALUE_NUMBER_SIGNED: EXPECT_EQ(ValueSetNumberSigned(value, int64_t(datum.bits)), 0); break;
    case VALUE_NUMBER_FLOAT: {
        double d;
        memcpy(&d, &datum.bits, sizeof d);
        EXPECT_EQ(ValueSetNumberFloat(value, d), 0);
        break;
    }
    case VALUE_BOOLEAN: EXPECT_EQ(ValueSetBoolean(value, datum.bits != 0), 0); break;
    default: break;
    }
    EXPECT_EQ(ValueSetNumberValidBits(value, validBits), 0);
    return ValuePtr(value);
}

// ---- conversions ----

struct ConversionCase {
    const char *name;
    Datum datum;
    // When this is not 0, the test stops after the four return codes and the expected numbers
    // below are not looked at.
    RC rc; // of every query
    bool flag;
    uint64_t asUnsigned;
    int64_t asSigned;
    double asFloat;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The float rows mark the limits of the integer types. -2.75 is cut towards zero to -2, and as
// unsigned that wraps to 2^64 - 2. 1e19 is above INT64_MAX (about 9.22e18) but below 2^64 (about
// 1.84e19), so it is exact as unsigned while signed gives INT64_MIN. 1e20 and NaN fit neither type
// and give the pattern 0x8000000000000000 in both. UINT64_MAX has no exact double and rounds up to
// 2^64.
const ConversionCase kConversionCases[] = {
    {"true", Boolean(true), 0, true, 1, 1, 1.0},
    {"false", Boolean(false), 0, false, 0, 0, 0.0},
    {"unsigned_max", Unsigned(UINT64_MAX), 0, true, UINT64_MAX, -1, 18446744073709551616.0},
    {"unsigned_zero", Unsigned(0), 0, false, 0, 0, 0.0},
    {"signed_minus_one", Signed(-1), 0, true, UINT64_MAX, -1, -1.0},
    {"float_truncates", Float(-2.75), 0, true, uint64_t(-2), -2, -2.75},
    {"float_above_int64", Float(1e19), 0, true, 10000000000000000000u, INT64_MIN, 1e19},
    {"float_beyond_uint64", Float(1e20), 0, true, 0x8000000000000000u, INT64_MIN, 1e20},
    {"float_nan", Float(kNaN), 0, true, 0x8000000000000000u, INT64_MIN, kNaN},
    {"none_has_no_number", kNone, RC_INVALID_CONTEXT, false, 0, 0, 0},
};

void PrintTo(const ConversionCase &c, std::ostream *os)
{
    *os << c.name;
}

class ValueConversion : public testing::TestWithParam<ConversionCase> {};

// Puts the four queries to one value and expects the same return code from each, so a type either
// converts to all four forms or to none.
TEST_P(ValueConversion, QueriesConvertByType)
{
    const ConversionCase &c = GetParam();
    ValuePtr value = makeValue(c.datum);
    bool flag = false;
    uint64_t u = 0;
    int64_t s = 0;
    double f = 0;
    ASSERT_EQ(ValueQueryBoolean(value.get(), &flag), c.rc);
    ASSERT_EQ(ValueQueryNumberUnsigned(value.get(), &u), c.rc);
    ASSERT_EQ(ValueQueryNumberSigned(value.get(), &s), c.rc);
    ASSERT_EQ(ValueQueryNumberFloat(value.get(), &f), c.rc);
    if (c.rc != 0)
        return;
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(u, c.asUnsigned);
    EXPECT_EQ(s, c.asSigned);
    // NaN is unequal to itself, so EXPECT_EQ would fail even on the right answer.
    if (std::isnan(c.asFloat)) {
        EXPECT_TRUE(std::isnan(f));
    } else {
        EXPECT_EQ(f, c.asFloat);
    }
}

// The row names become part of the test names. GoogleTest accepts letters, digits and underscores
// there and needs each name to be unique within the suite, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(Value, ValueConversion, testing::ValuesIn(kConversionCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Value, NumberQueryOfNoneIsTracedAsInvalidContext)
{
    TraceCapture trace;
    ValuePtr value = makeValue(kNone);
    // An arbitrary start value that is not 0, so that the check after the refused query shows the
    // output was left alone and not cleared.
    uint64_t u = 7;
    EXPECT_EQ(ValueQueryNumberUnsigned(value.get(), &u), RC_INVALID_CONTEXT);
    EXPECT_EQ(u, 7u);
    EXPECT_TRUE(trace.contains("Encountered error 'Invalid Context' ('12')"));
}

// ---- number displays ----

// "%f" of 1e300, all 308 characters.
const char kTenTo300[] =
    "100000000000000005250476025520442024870446858110815915491585411551180245798890819578637137"
    "508044786404370444383288387817694252323536043057564479218478670698284838720092657580373783"
    "023379478809005936895323497079994508111903896764088007465274278014249457925878882005684283"
    "8115669472196386865459400540160.000000";

struct DisplayCase {
    const char *name;
    Datum datum;
    // 0 stands for no stated width. A binary display then fills whole bytes, and otherwise it
    // shows this many digits: 5 with 4 valid bits is 0101.
    uint32_t validBits;
    NUMBER_DISPLAY_TYPE display;
    RC rc;
    // Compared when rc is 0; the refused rows leave it empty.
    const char *text;
};

// Binary without valid bits is padded to whole bytes: 0 shows eight digits and 0x8001 sixteen. Hex
// and octal show a signed number's 64-bit pattern, so -8 is 2^64 - 8, which in octal is a 1,
// twenty sevens and a 0. Tiny floats switch to the exponent form even under NOT_SET, a display
// that is refused for 1.5, while exact zero stays 0.000000. A boolean returns 0 and writes
// nothing.
const DisplayCase kDisplayCases[] = {
    {"unsigned_decimal", Unsigned(255), 0, NUMBER_DISPLAY_DECIMAL, 0, "255"},
    {"unsigned_not_set", Unsigned(255), 0, NUMBER_DISPLAY_NOT_SET, 0, "255"},
    {"unsigned_hex", Unsigned(255), 0, NUMBER_DISPLAY_HEX, 0, "0xFF"},
    {"unsigned_octal", Unsigned(255), 0, NUMBER_DISPLAY_OCTAL, 0, "377o"},
    {"unsigned_binary_valid_bits", Unsigned(255), 8, NUMBER_DISPLAY_BINARY, 0, "11111111"},
    {"unsigned_binary_few_valid_bits", Unsigned(5), 4, NUMBER_DISPLAY_BINARY, 0, "0101"},
    {"unsigned_binary_whole_bytes", Unsigned(0x8001), 0, NUMBER_DISPLAY_BINARY, 0,
     "1000000000000001"},
    {"unsigned_binary_zero", Unsigned(0), 0, NUMBER_DISPLAY_BINARY, 0, "00000000"},
    {"signed_binary_minus_one", Signed(-1), 0, NUMBER_DISPLAY_BINARY, 0,
     "1111111111111111111111111111111111111111111111111111111111111111"},
    {"unsigned_max_decimal", Unsigned(UINT64_MAX), 0, NUMBER_DISPLAY_DECIMAL, 0,
     "18446744073709551615"},
    {"unsigned_exponent_refused", Unsigned(1), 0, NUMBER_DISPLAY_EXPONENT, RC_INVALID_PARAMETER,
     ""},
    {"signed_decimal", Signed(-42), 0, NUMBER_DISPLAY_DECIMAL, 0, "-42"},
    {"signed_hex_pattern", Signed(-1), 0, NUMBER_DISPLAY_HEX, 0, "0xFFFFFFFFFFFFFFFF"},
    {"signed_octal_pattern", Signed(-8), 0, NUMBER_DISPLAY_OCTAL, 0, "1777777777777777777770o"},
    {"signed_display_six_refused", Signed(1), 0, 6, RC_INVALID_PARAMETER, ""},
    {"float_small_decimal_as_exponent", Float(0.000001), 0, NUMBER_DISPLAY_DECIMAL, 0,
     "1.000000e-06"},
    {"float_zero_decimal", Float(0), 0, NUMBER_DISPLAY_DECIMAL, 0, "0.000000"},
    {"float_decimal", Float(-1234.5), 0, NUMBER_DISPLAY_DECIMAL, 0, "-1234.500000"},
    {"float_octal_shows_decimal", Float(2.25), 0, NUMBER_DISPLAY_OCTAL, 0, "2.250000"},
    {"float_exponent", Float(12345.678), 0, NUMBER_DISPLAY_EXPONENT, 0, "1.234568e+04"},
    {"float_hex", Float(2.5), 0, NUMBER_DISPLAY_HEX, 0, "0x1.4p+1"},
    {"float_negative_hex", Float(-2.5), 0, NUMBER_DISPLAY_HEX, 0, "-0x1.4p+1"},
    {"float_infinite_hex", Float(INFINITY), 0, NUMBER_DISPLAY_HEX, 0, "inf"},
    {"float_not_set_refused", Float(1.5), 0, NUMBER_DISPLAY_NOT_SET, RC_INVALID_PARAMETER, ""},
    {"float_small_not_set_as_exponent", Float(-0.000002), 0, NUMBER_DISPLAY_NOT_SET, 0,
     "-2.000000e-06"},
    {"float_large_decimal_whole", Float(1e300), 0, NUMBER_DISPLAY_DECIMAL, 0, kTenTo300},
    {"boolean_leaves_buffer", Boolean(true), 0, NUMBER_DISPLAY_DECIMAL, 0, "untouched"},
};

void PrintTo(const DisplayCase &c, std::ostream *os)
{
    *os << c.name;
}

class ValueDisplay : public testing::TestWithParam<DisplayCase> {};

// Shared by the table test and the German locale test, so both hold the displays to the same
// texts.
void expectDisplay(const DisplayCase &c)
{
    ValuePtr value = makeValue(c.datum, c.validBits);
    // The preset text tells a buffer that was not written from one that was emptied, which the
    // boolean row depends on. 512 bytes leave room for the 308 characters of 1e300 and the
    // terminating null.
    char text[512] = "untouched";
    ASSERT_EQ(ValueQueryNumberString(value.get(), text, sizeof text, c.display), c.rc);
    if (c.rc == 0) {
        EXPECT_STREQ(text, c.text);
    }
}

TEST_P(ValueDisplay, FormatsNumber)
{
    expectDisplay(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Value, ValueDisplay, testing::ValuesIn(kDisplayCases),
                         [](const auto &i) { return std::string(i.param.name); });

// German number format has a decimal comma, so a formatter that follows the locale would give
// -1234,500000 where the table wants -1234.500000.
TEST(Value, DisplaysDoNotFollowAGermanLocale)
{
    underGermanLocale(kDisplayCases, expectDisplay);
}

// Four bytes hold three digits and the terminating null, so 123456 becomes 123. Being cut short is
// not an error here: the query still returns 0.
TEST(Value, NumberStringIsCutToTheBuffer)
{
    ValuePtr value = makeValue(Unsigned(123456));
    char text[4] = "xxx";
    ASSERT_EQ(ValueQueryNumberString(value.get(), text, sizeof text, NUMBER_DISPLAY_DECIMAL), 0);
    EXPECT_STREQ(text, "123");
}

// ---- binary data and numbers from bytes ----

using Bytes = std::vector<uint8_t>;

// Returns a copy, so the result does not depend on the value's later life. A null pointer from the
// query becomes an empty vector, which lets a value with no bits be compared like the others.
Bytes dataOf(VALUE *value)
{
    const uint8_t *bytes = nullptr;
    uint64_t count = 0;
    EXPECT_EQ(ValueQueryData(value, &bytes, &count), 0);
    return bytes ? Bytes(bytes, bytes + count) : Bytes();
}

struct DataCase {
    const char *name;
    Bytes source; // exactly the bytes that hold the bits, so that reading more is caught
    // The offset counts from the highest bit of the first byte, and both numbers are in bits.
    uint64_t bitCount, bitOffset;
    Bytes data;
};

// The bits taken are moved to the top of the first byte and the unused low bits of the last byte
// are cleared. From AB CD EF, 12 bits at offset 4 are the digits B, C and D, stored as BC D0. From
// 01 80, 2 bits at offset 7 are the last bit of one byte and the first of the next, both 1, stored
// as C0.
const DataCase kDataCases[] = {
    {"twelve_bits_clear_the_rest", {0xFF, 0xFF}, 12, 0, {0xFF, 0xF0}},
    {"no_bits", {0x12}, 0, 0, {}},
    {"aligned_offset", {0x11, 0x22, 0x33}, 16, 8, {0x22, 0x33}},
    {"unaligned_offset", {0xAB, 0xCD, 0xEF}, 12, 4, {0xBC, 0xD0}},
    {"unaligned_across_bytes", {0x01, 0x80}, 2, 7, {0xC0}},
    {"unaligned_inside_one_byte", {0x1F}, 5, 3, {0xF8}},
    {"unaligned_whole_bytes", {0x0A, 0xBC, 0xDE}, 16, 4, {0xAB, 0xCD}},
};

void PrintTo(const DataCase &c, std::ostream *os)
{
    *os << c.name;
}

class ValueData : public testing::TestWithParam<DataCase> {};

TEST_P(ValueData, CopiesTheBits)
{
    const DataCase &c = GetParam();
    // A plain heap block of exactly the needed size, where a memory checker can notice a read past
    // the last byte. The vector itself might have spare capacity behind its data.
    std::unique_ptr<uint8_t[]> source(new uint8_t[c.source.size()]);
    std::copy(c.source.begin(), c.source.end(), source.get());
    // Starts as a number so that the type check further down proves ValueSetData changed the type
    // to binary.
    ValuePtr value = makeValue(Unsigned(5));
    ASSERT_EQ(ValueSetData(value.get(), source.get(), c.bitCount, c.bitOffset), 0);
    VALUE_TYPE type = 0;
    ASSERT_EQ(ValueQueryType(value.get(), &type), 0);
    EXPECT_EQ(type, VALUE_BINARY);
    EXPECT_EQ(dataOf(value.get()), c.data);
}

INSTANTIATE_TEST_SUITE_P(Value, ValueData, testing::ValuesIn(kDataCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Value, DataQueryRefusesOtherTypes)
{
    ValuePtr value = makeValue(Unsigned(5));
    const uint8_t *bytes = nullptr;
    uint64_t count = 0;
    EXPECT_EQ(ValueQueryData(value.get(), &bytes, &count), RC_INVALID_PARAMETER);
}

struct FromDataCase {
    const char *name;
    Bytes bytes;
    // Need not be a multiple of 8. A count of 12 still takes two bytes, and the byte order decides
    // which end of them is padding.
    size_t bitCount;
    bool isFloat;
    ENDIAN_TYPE order;
    SIGNED_TYPE signedness;
    RC rc;
    // Expected when rc is 0. For refused rows the test expects the value it started with instead.
    Datum datum;
};

// Partial bytes are padded by order. Big-endian numbers are right-aligned, so 12 bits in 0A BC
// read as 0xABC. Little-endian ones are left-aligned: in BC A0 the low byte is BC and the top half
// of the second byte supplies A, again 0xABC. The sign is the top bit of the field, not of the
// byte: 0F FE is 0xFFE in 12 bits, which is -2, while 07 FF is 2047. These are the alignments
// Array::readBits asks for.
const FromDataCase kFromDataCases[] = {
    {"unsigned_big", {0x12, 0x34}, 16, false, ENDIAN_TYPE_BIG, SIGNED_NO, 0, Unsigned(0x1234)},
    {"unsigned_little", {0x12, 0x34}, 16, false, ENDIAN_TYPE_LITTLE, SIGNED_NO, 0,
     Unsigned(0x3412)},
    {"not_set_reads_unsigned", {0xFF}, 8, false, ENDIAN_TYPE_BIG, SIGNED_NOT_SET, 0,
     Unsigned(255)},
    {"signed_big", {0xFF, 0xFE}, 16, false, ENDIAN_TYPE_BIG, SIGNED_YES, 0, Signed(-2)},
    {"signed_eight_bytes", {0x80, 0, 0, 0, 0, 0, 0, 0}, 64, false, ENDIAN_TYPE_BIG, SIGNED_YES, 0,
     Signed(INT64_MIN)},
    {"float_single", {0x3F, 0x80, 0, 0}, 32, true, ENDIAN_TYPE_BIG, SIGNED_YES, 0, Float(1.0)},
    {"float_half_little", {0x00, 0x3C}, 16, true, ENDIAN_TYPE_LITTLE, SIGNED_NOT_SET, 0,
     Float(1.0)},
    {"float_double", {0, 0, 0, 0, 0, 0, 0x04, 0x40}, 64, true, ENDIAN_TYPE_LITTLE, SIGNED_NO, 0,
     Float(2.5)},
    {"unsigned_twelve_bits_read_two_bytes", {0x0A, 0xBC}, 12, false, ENDIAN_TYPE_BIG, SIGNED_NO,
     0, Unsigned(0x0ABC)},
    {"not_set_twelve_bits_read_two_bytes", {0x0A, 0xBC}, 12, false, ENDIAN_TYPE_BIG,
     SIGNED_NOT_SET, 0, Unsigned(0x0ABC)},
    {"unsigned_twelve_bits_little", {0xBC, 0xA0}, 12, false, ENDIAN_TYPE_LITTLE, SIGNED_NO, 0,
     Unsigned(0xABC)},
    {"signed_twelve_bits_big", {0x0F, 0xFE}, 12, false, ENDIAN_TYPE_BIG, SIGNED_YES, 0,
     Signed(-2)},
    {"signed_twelve_bits_little", {0xFE, 0xF0}, 12, false, ENDIAN_TYPE_LITTLE, SIGNED_YES, 0,
     Signed(-2)},
    {"signed_positive_twelve_bits", {0x07, 0xFF}, 12, false, ENDIAN_TYPE_BIG, SIGNED_YES, 0,
     Signed(2047)},
    {"signed_nine_bytes_refused", Bytes(9, 0), 72, false, ENDIAN_TYPE_BIG, SIGNED_YES,
     RC_INVALID_PARAMETER, kNone},
    {"float_one_byte_refused", {0x3C}, 8, true, ENDIAN_TYPE_BIG, SIGNED_NO, RC_BUFFER_TOO_SMALL,
     kNone},
    {"float_dynamic_order_refused", {0x3C, 0}, 16, true, ENDIAN_TYPE_DYNAMIC, SIGNED_NO,
     RC_INVALID_PARAMETER, kNone},
    {"no_bits_refused", {0x3C}, 0, false, ENDIAN_TYPE_BIG, SIGNED_NO, RC_INVALID_PARAMETER,
     kNone},
};

void PrintTo(const FromDataCase &c, std::ostream *os)
{
    *os << c.name;
}

class ValueFromData : public testing::TestWithParam<FromDataCase> {};

// The value starts as a boolean, a type that no row produces, so a refused read that had already
// changed the type or the bits would show.
TEST_P(ValueFromData, ReadsTheNumber)
{
    const FromDataCase &c = GetParam();
    ValuePtr value = makeValue(Boolean(true));
    ASSERT_EQ(ValueSetNumberFromDataBits(value.get(), c.bytes.data(), c.bitCount, c.isFloat,
                                         c.order, c.signedness),
              c.rc);
    EXPECT_EQ(datumOf(value.get()), c.rc == 0 ? c.datum : Boolean(true)); // unchanged on failure
    if (c.rc != 0)
        return;
    // Whole bytes read the same through the byte-count form.
    if (c.bitCount % 8 == 0) {
        // Rows with 12 bits are left out because no byte count can express them. The second value
        // starts as none, so its content comes from this call alone.
        ValuePtr again = makeValue(kNone);
        ASSERT_EQ(ValueSetNumberFromData(again.get(), c.bytes.data(), c.bitCount / 8, c.isFloat,
                                         c.order, c.signedness),
                  0);
        EXPECT_EQ(ValueCompare(value.get(), again.get()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Value, ValueFromData, testing::ValuesIn(kFromDataCases),
                         [](const auto &i) { return std::string(i.param.name); });

struct NumberDataCase {
    const char *name;
    Datum datum;
    // Bytes to write, not bits. It may be smaller than the number needs.
    size_t count;
    ENDIAN_TYPE order;
    RC rc;
    Bytes bytes;
};

// An integer that is too wide loses its high bytes without an error: 0xABCDEF in two bytes is CD
// EF. A negative number is sign-extended, so -2 in three bytes is FF FF FE. Nine bytes are refused
// for an integer even though the number would fit.
const NumberDataCase kNumberDataCases[] = {
    {"unsigned_big", Unsigned(0x1234), 2, ENDIAN_TYPE_BIG, 0, {0x12, 0x34}},
    {"unsigned_little", Unsigned(0x1234), 2, ENDIAN_TYPE_LITTLE, 0, {0x34, 0x12}},
    {"unsigned_cut_to_low_bytes", Unsigned(0xABCDEF), 2, ENDIAN_TYPE_BIG, 0, {0xCD, 0xEF}},
    {"signed_three_bytes", Signed(-2), 3, ENDIAN_TYPE_BIG, 0, {0xFF, 0xFF, 0xFE}},
    {"float_single", Float(1.0), 4, ENDIAN_TYPE_BIG, 0, {0x3F, 0x80, 0, 0}},
    {"float_half_little", Float(1.0), 2, ENDIAN_TYPE_LITTLE, 0, {0x00, 0x3C}},
    {"no_bytes", Unsigned(1), 0, ENDIAN_TYPE_BIG, RC_BUFFER_TOO_SMALL, {}},
    {"integer_of_nine_bytes", Signed(1), 9, ENDIAN_TYPE_BIG, RC_OUT_OF_RANGE, {}},
    {"float_of_one_byte", Float(1.0), 1, ENDIAN_TYPE_BIG, RC_BUFFER_TOO_SMALL, {}},
    {"dynamic_order", Unsigned(1), 2, ENDIAN_TYPE_DYNAMIC, RC_INVALID_PARAMETER, {}},
    {"boolean", Boolean(true), 1, ENDIAN_TYPE_BIG, RC_INVALID_PARAMETER, {}},
};

void PrintTo(const NumberDataCase &c, std::ostream *os)
{
    *os << c.name;
}

class ValueNumberData : public testing::TestWithParam<NumberDataCase> {};

TEST_P(ValueNumberData, WritesTheNumber)
{
    const NumberDataCase &c = GetParam();
    ValuePtr value = makeValue(c.datum);
    // Longer than the largest count in the table and filled with a byte that no row expects, so a
    // write made before a refusal can be seen.
    Bytes buffer(16, 0xEE);
    ASSERT_EQ(ValueQueryNumberData(value.get(), buffer.data(), c.count, c.order), c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.count), c.bytes);
    } else {
        // The whole buffer is compared, not just count bytes, because a refused call must not
        // write at all.
        EXPECT_EQ(buffer, Bytes(16, 0xEE));
    }
}

INSTANTIATE_TEST_SUITE_P(Value, ValueNumberData, testing::ValuesIn(kNumberDataCases),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- texts ----

struct StringDeleter {
    // Checks the result of StringDestroy at the end of the scope, as ValueDeleter does for values.
    void operator()(_STRING *string) const { EXPECT_EQ(StringDestroy(string), 0); }
};
using StringPtr = std::unique_ptr<_STRING, StringDeleter>;

StringPtr makeString(const char *utf8)
{
    HSTRING string = nullptr;
    EXPECT_EQ(StringCreateFromUtf8String(&string, nullptr, utf8), 0);
    return StringPtr(string);
}

std::string utf8(HSTRING string)
{
    const char *text = StringGetUtf8String(string);
    return text ? text : "<null>";
}

struct FromStringCase {
    const char *name;
    const char *text;
    bool isFloat;
    SIGNED_TYPE signedness;
    NUMBER_DISPLAY_TYPE display;
    Datum datum;
};

// A 0x prefix wins over the decimal display. With NOT_SET, or the display number 9, the prefix
// picks the base: 017 is 15 and -0X10 is -16. Numbers beyond the type's range stop at its limit,
// yet -1 read as unsigned wraps to UINT64_MAX. Reading ends at the first character that does not
// fit, so "  42abc" is 42, and text with no number in it is 0 with return code 0. "1,5" has to
// read as 1 under the German locale too.
const FromStringCase kFromStringCases[] = {
    {"hex_prefix_overrides_decimal", "0x1F", false, SIGNED_NO, NUMBER_DISPLAY_DECIMAL,
     Unsigned(31)},
    {"hex_display", "1F", false, SIGNED_NO, NUMBER_DISPLAY_HEX, Unsigned(31)},
    {"hex_display_with_prefix", "0X1f", false, SIGNED_NO, NUMBER_DISPLAY_HEX, Unsigned(31)},
    {"binary_display", "101", false, SIGNED_NO, NUMBER_DISPLAY_BINARY, Unsigned(5)},
    {"octal_display_text", "17o", false, SIGNED_NO, NUMBER_DISPLAY_OCTAL, Unsigned(15)},
    {"automatic_octal", "017", false, SIGNED_YES, NUMBER_DISPLAY_NOT_SET, Signed(15)},
    {"automatic_hex_upper_x", "-0X10", false, SIGNED_YES, 9, Signed(-16)},
    {"exponent_display_is_decimal", "12", false, SIGNED_YES, NUMBER_DISPLAY_EXPONENT,
     Signed(12)},
    {"minus_one_unsigned", "-1", false, SIGNED_NO, NUMBER_DISPLAY_DECIMAL, Unsigned(UINT64_MAX)},
    {"minus_one_signed", "-1", false, SIGNED_YES, NUMBER_DISPLAY_DECIMAL, Signed(-1)},
    {"unsigned_max_decimal", "18446744073709551615", false, SIGNED_NO, NUMBER_DISPLAY_DECIMAL,
     Unsigned(UINT64_MAX)},
    {"unsigned_max_hex", "0xFFFFFFFFFFFFFFFF", false, SIGNED_NOT_SET, NUMBER_DISPLAY_HEX,
     Unsigned(UINT64_MAX)},
    {"unsigned_beyond_clamps", "99999999999999999999", false, SIGNED_NO,
     NUMBER_DISPLAY_DECIMAL, Unsigned(UINT64_MAX)},
    {"signed_beyond_clamps", "9223372036854775808", false, SIGNED_YES, NUMBER_DISPLAY_DECIMAL,
     Signed(INT64_MAX)},
    {"signed_below_clamps", "-99999999999999999999", false, SIGNED_YES, NUMBER_DISPLAY_DECIMAL,
     Signed(INT64_MIN)},
    {"blanks_and_rest", "  42abc", false, SIGNED_YES, NUMBER_DISPLAY_DECIMAL, Signed(42)},
    {"unreadable", "abc", false, SIGNED_YES, NUMBER_DISPLAY_DECIMAL, Signed(0)},
    {"float_exponent", "1.5e3", true, SIGNED_NOT_SET, NUMBER_DISPLAY_DECIMAL, Float(1500)},
    {"float_hex", "0x1.8p1", true, SIGNED_NOT_SET, NUMBER_DISPLAY_DECIMAL, Float(3)},
    {"float_infinity", "-inf", true, SIGNED_NOT_SET, NUMBER_DISPLAY_DECIMAL, Float(-INFINITY)},
    {"float_rest", " -2.5xyz", true, SIGNED_NOT_SET, NUMBER_DISPLAY_DECIMAL, Float(-2.5)},
    {"float_comma_is_no_point", "1,5", true, SIGNED_NOT_SET, NUMBER_DISPLAY_DECIMAL, Float(1)},
    {"float_unreadable", "x", true, SIGNED_NOT_SET, NUMBER_DISPLAY_DECIMAL, Float(0)},
};

void PrintTo(const FromStringCase &c, std::ostream *os)
{
    *os << c.name;
}

// Shared with the German locale test. The comparison covers type and bits, so a result of 31 with
// the wrong signedness fails although the number is right.
void expectFromString(const FromStringCase &c)
{
    StringPtr text = makeString(c.text);
    ValuePtr value = makeValue(kNone), expected = makeValue(c.datum);
    ASSERT_EQ(ValueSetNumberFromString(value.get(), text.get(), c.isFloat, c.signedness,
                                       c.display),
              0);
    EXPECT_EQ(datumOf(value.get()), c.datum);
}

class ValueFromString : public testing::TestWithParam<FromStringCase> {};

TEST_P(ValueFromString, ReadsTheNumber)
{
    expectFromString(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Value, ValueFromString, testing::ValuesIn(kFromStringCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Value, TextsReadTheSameUnderAGermanLocale)
{
    underGermanLocale(kFromStringCases, expectFromString);
}

struct StringQueryCase {
    const char *name;
    const char *text;
    bool flag;
    uint64_t asUnsigned;
    int64_t asSigned;
    double asFloat;
    // Whether at least one of the four queries reports it; the test looks at the trace after all
    // of them have run. "2.5" is reported although it is a complete float, since as an integer it
    // is read just up to the point.
    bool traced; // "Not whole string"
};

// The base is decimal here, unlike a display of NOT_SET in kFromStringCases: "010" is 10, not 8.
// The flag follows the number read, so "0.0" and "abc" are both false. An empty text counts as 0
// without a trace.
const StringQueryCase kStringQueryCases[] = {
    {"digits_then_letters", "12abc", true, 12, 12, 12, true},
    {"empty", "", false, 0, 0, 0, false},
    {"fraction", "2.5", true, 2, 2, 2.5, true},
    {"negative", "-3", true, uint64_t(-3), -3, -3, false},
    {"zero_float", "0.0", false, 0, 0, 0, true},
    {"letters", "abc", false, 0, 0, 0, true},
    {"decimal_not_octal", "010", true, 10, 10, 10, false},
};

void PrintTo(const StringQueryCase &c, std::ostream *os)
{
    *os << c.name;
}

class ValueStringQuery : public testing::TestWithParam<StringQueryCase> {};

void expectStringQuery(const StringQueryCase &c)
{
    TraceCapture trace;
    ValuePtr value = makeValue(kNone);
    StringPtr text = makeString(c.text);
    ASSERT_EQ(ValueSetString(value.get(), text.get()), 0);
    // The start values differ from what the row expects: the flag is inverted, and no row expects
    // 1 as a number. A query that returns 0 without writing its output is therefore caught.
    bool flag = !c.flag;
    uint64_t u = 1;
    int64_t s = 1;
    double f = 1;
    ASSERT_EQ(ValueQueryBoolean(value.get(), &flag), 0);
    ASSERT_EQ(ValueQueryNumberUnsigned(value.get(), &u), 0);
    ASSERT_EQ(ValueQueryNumberSigned(value.get(), &s), 0);
    ASSERT_EQ(ValueQueryNumberFloat(value.get(), &f), 0);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(u, c.asUnsigned);
    EXPECT_EQ(s, c.asSigned);
    EXPECT_EQ(f, c.asFloat);
    const std::string message =
        std::string("Not whole string '") + c.text + "' converted to number";
    EXPECT_EQ(trace.contains(message), c.traced);
}

TEST_P(ValueStringQuery, ReadsTheText)
{
    expectStringQuery(GetParam());
}

TEST(Value, StringValuesReadTheSameUnderAGermanLocale)
{
    underGermanLocale(kStringQueryCases, expectStringQuery);
}

INSTANTIATE_TEST_SUITE_P(Value, ValueStringQuery, testing::ValuesIn(kStringQueryCases),
                         [](const auto &i) { return std::string(i.param.name); });

// Changing the type reads the number out of the text and gives up the string: afterwards the
// string query is refused.
TEST(Value, SetTypeReadsAString)
{
    ValuePtr value = makeValue(kNone);
    StringPtr text = makeString("42");
    ASSERT_EQ(ValueSetString(value.get(), text.get()), 0);
    ASSERT_EQ(ValueSetType(value.get(), VALUE_NUMBER_UNSIGNED), 0);
    uint64_t u = 0;
    ASSERT_EQ(ValueQueryNumberUnsigned(value.get(), &u), 0);
    EXPECT_EQ(u, 42u);
    HSTRING none = nullptr;
    EXPECT_EQ(ValueQueryString(value.get(), &none), RC_INVALID_PARAMETER);
}

struct RepresentationCase {
    const char *name;
    // Fills the value. A function is used because a Datum holds 64 bits and cannot carry strings
    // or byte data.
    std::function<void(VALUE *)> set;
    NUMBER_DISPLAY_TYPE display;
    RC rc;
    std::string text; // "before" means untouched
};

// Binary data appears as two hex digits per byte without a prefix, and none of its bytes gives an
// empty text. A value with nothing to show, whether none or a string reference that is null,
// returns 0 and leaves the output as it was, so the return code alone does not tell whether text
// was written. 1e300 comes out with its full 308 characters.
const RepresentationCase kRepresentationCases[] = {
    {"binary_hex_pairs",
     [](VALUE *v) {
         const uint8_t bytes[] = {0x0A, 0xFF};
         ValueSetData(v, bytes, 16, 0);
     },
     NUMBER_DISPLAY_DECIMAL, 0, "0AFF"},
    {"binary_empty", [](VALUE *v) { ValueSetData(v, nullptr, 0, 0); }, NUMBER_DISPLAY_DECIMAL,
     0, ""},
    {"true", [](VALUE *v) { ValueSetBoolean(v, true); }, NUMBER_DISPLAY_HEX, 0, "true"},
    {"false", [](VALUE *v) { ValueSetBoolean(v, false); }, NUMBER_DISPLAY_HEX, 0, "false"},
    {"unsigned_hex", [](VALUE *v) { ValueSetNumberUnsigned(v, 255); }, NUMBER_DISPLAY_HEX, 0,
     "0xFF"},
    {"signed_not_set", [](VALUE *v) { ValueSetNumberSigned(v, -5); }, NUMBER_DISPLAY_NOT_SET, 0,
     "-5"},
    {"float_exponent", [](VALUE *v) { ValueSetNumberFloat(v, 0.5); }, NUMBER_DISPLAY_EXPONENT,
     0, "5.000000e-01"},
    {"float_large_is_not_cut", [](VALUE *v) { ValueSetNumberFloat(v, 1e300); },
     NUMBER_DISPLAY_DECIMAL, 0, kTenTo300},
    {"integer_exponent_refused", [](VALUE *v) { ValueSetNumberUnsigned(v, 1); },
     NUMBER_DISPLAY_EXPONENT, RC_INVALID_PARAMETER, "before"},
    {"string_copied",
     [](VALUE *v) {
         // The string passed to ValueSetStringRef is not destroyed here, whereas the tests that
         // call ValueSetString keep a StringPtr to theirs.
         HSTRING s = nullptr;
         StringCreateFromUtf8String(&s, nullptr, "caf\xC3\xA9");
         ValueSetStringRef(v, s);
     },
     NUMBER_DISPLAY_DECIMAL, 0, "caf\xC3\xA9"},
    {"string_without_text_leaves_out", [](VALUE *v) { ValueSetStringRef(v, nullptr); },
     NUMBER_DISPLAY_DECIMAL, 0, "before"},
    {"none_leaves_out", [](VALUE *) {}, NUMBER_DISPLAY_DECIMAL, 0, "before"},
};

void PrintTo(const RepresentationCase &c, std::ostream *os)
{
    *os << c.name;
}

class ValueRepresentation : public testing::TestWithParam<RepresentationCase> {};

TEST_P(ValueRepresentation, ReplacesTheText)
{
    const RepresentationCase &c = GetParam();
    ValuePtr value = makeValue(kNone);
    c.set(value.get());
    // The text is compared for refused rows as well, so this start value shows both that a success
    // replaces the old text and that a refusal leaves it alone.
    StringPtr out = makeString("before");
    ASSERT_EQ(ValueQueryStringRepresentation(value.get(), out.get(), c.display), c.rc);
    EXPECT_EQ(utf8(out.get()), c.text);
}

INSTANTIATE_TEST_SUITE_P(Value, ValueRepresentation, testing::ValuesIn(kRepresentationCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The call still returns 0 for a value without content; the trace line is the sign that nothing
// was shown.
TEST(Value, RepresentationOfNoneIsTraced)
{
    TraceCapture trace;
    ValuePtr value = makeValue(kNone);
    StringPtr out = makeString("x");
    ASSERT_EQ(ValueQueryStringRepresentation(value.get(), out.get(), NUMBER_DISPLAY_DECIMAL), 0);
    EXPECT_TRUE(trace.contains("Value type '0' not implemented"));
}

TEST(Value, CopyMakesIndependentStrings)
{
    StringPtr name = makeString("magic"), description = makeString("file signature"),
              text = makeString("PK");
    ValuePtr source = makeValue(kNone);
    ASSERT_EQ(ValueSetName(source.get(), name.get()), 0);
    ASSERT_EQ(ValueSetDescription(source.get(), description.get()), 0);
    ASSERT_EQ(ValueSetString(source.get(), text.get()), 0);
    // Its address serves merely as a pointer that can be recognised again; no release function
    // goes with it.
    int wrapper = 1;
    ASSERT_EQ(ValueSetWrapper(source.get(), &wrapper, nullptr), 0);

    VALUE *copy = nullptr;
    ASSERT_EQ(ValueCreateCopy(&copy, source.get()), 0);
    // Takes ownership right after the copy is made, so that an ASSERT failing below does not leak
    // it. The raw pointer stays in use for the queries.
    ValuePtr owned(copy);
    HSTRING copiedName = nullptr, copiedDescription = nullptr, copiedText = nullptr;
    ASSERT_EQ(ValueQueryName(copy, &copiedName), 0);
    ASSERT_EQ(ValueQueryDescription(copy, &copiedDescription), 0);
    ASSERT_EQ(ValueQueryString(copy, &copiedText), 0);
    // A different string object with the same text is wanted. If the copy shared the object, a
    // change to the source's string would reach the copy.
    EXPECT_NE(copiedName, name.get());
    EXPECT_NE(copiedText, text.get());
    EXPECT_EQ(utf8(copiedName), "magic");
    EXPECT_EQ(utf8(copiedDescription), "file signature");
    EXPECT_EQ(utf8(copiedText), "PK");
    EXPECT_EQ(ValueCompare(copy, source.get()), 0);
    // Starts as a pointer that is not null, so the null found afterwards was really written by the
    // query. The wrapper belongs to the source and is not carried over to a copy.
    void *copiedWrapper = &wrapper;
    ASSERT_EQ(ValueQueryWrapper(copy, &copiedWrapper), 0);
    EXPECT_EQ(copiedWrapper, nullptr);

    // The source's name can go; the copy keeps its own.
    ASSERT_EQ(ValueSetName(source.get(), nullptr), 0);
    // Preset to the old name, so that null proves the query reported the cleared name.
    HSTRING cleared = name.get();
    ASSERT_EQ(ValueQueryName(source.get(), &cleared), 0);
    EXPECT_EQ(cleared, nullptr);
    EXPECT_EQ(utf8(copiedName), "magic");
}

TEST(Value, CopyKeepsDataAndValidBitsOfIntegers)
{
    const uint8_t bytes[] = {0xDE, 0xAD};
    ValuePtr binary = makeValue(kNone), number = makeValue(Signed(-4), 12),
             floating = makeValue(Float(0.5), 9);
    ASSERT_EQ(ValueSetData(binary.get(), bytes, 16, 0), 0);
    // The first target already holds a number, which shows that a copy replaces existing content
    // of another type.
    ValuePtr copies[3] = {makeValue(Unsigned(1)), makeValue(kNone), makeValue(kNone)};
    ASSERT_EQ(ValueCopy(copies[0].get(), binary.get()), 0);
    ASSERT_EQ(ValueCopy(copies[1].get(), number.get()), 0);
    ASSERT_EQ(ValueCopy(copies[2].get(), floating.get()), 0);
    EXPECT_EQ(dataOf(copies[0].get()), (Bytes{0xDE, 0xAD}));
    uint32_t bits = 0;
    ASSERT_EQ(ValueQueryNumberValidBits(copies[1].get(), &bits), 0);
    EXPECT_EQ(bits, 12u);
    EXPECT_EQ(ValueCompare(copies[1].get(), number.get()), 0);
    // bits still holds 12 from the query before, so the 0 expected next has to come from this
    // call. The 9 valid bits given to the float are not copied, while those of the integer are.
    ASSERT_EQ(ValueQueryNumberValidBits(copies[2].get(), &bits), 0);
    EXPECT_EQ(bits, 0u);
    // Copying a value onto itself must return 0 and keep the data. A copy that freed the target's
    // bytes before reading the source would lose them here.
    EXPECT_EQ(ValueCopy(copies[0].get(), copies[0].get()), 0);
    EXPECT_EQ(dataOf(copies[0].get()), (Bytes{0xDE, 0xAD}));
}

// ---- writing into byte arrays ----

// A byte array over a copy of bytes.
class Array {
public:
    explicit Array(const Bytes &bytes)
    {
        EXPECT_EQ(ByteArrayCreate(&array), 0);
        EXPECT_EQ(ByteArrayInsertBytes(array, 0, bytes.data(), bytes.size()), 0);
    }
    ~Array() { EXPECT_EQ(ByteArrayDestroy(array), 0); }
    // Two objects with the same handle would both destroy the array, so copying is ruled out.
    Array(const Array &) = delete;
    Array &operator=(const Array &) = delete;

    Bytes bytes()
    {
        BYTEARRAYLENGTH length = 0;
        EXPECT_EQ(ByteArrayQueryLength(array, &length), 0);
        return read({0, length});
    }

    // Reads through a view that exists for this call. The bytes are copied into result before the
    // buffer is freed and the view destroyed.
    Bytes read(BYTEARRAYRANGE range)
    {
        BYTEVIEW *view = nullptr;
        BYTEBUFFER buffer = {};
        EXPECT_EQ(ByteViewCreate(&view, array), 0);
        EXPECT_EQ(ByteViewRead(view, &range, &buffer), 0);
        Bytes result(buffer.pEntries, buffer.pEntries + buffer.cUsedEntries);
        ByteBufferFree(&buffer);
        EXPECT_EQ(ByteViewDestroy(view), 0);
        return result;
    }

    // The bits of a range as an element reader gets them: left-aligned for little-endian
    // fields, right-aligned for the others.
    Bytes readBits(BYTEARRAYRANGE bits, ENDIAN_TYPE order)
    {
        // For the range {4, 12} of 11 22 the field is the digits 1, 2, 2. Left-aligned they begin
        // at the top of the first byte returned, right-aligned they end at the bottom of the last.
        // ValueSetNumberFromDataBits expects the same alignments.
        BYTEVIEW *view = nullptr;
        const BYTE *data = nullptr;
        size_t count = 0;
        EXPECT_EQ(ByteViewCreate(&view, array), 0);
        EXPECT_EQ(ByteViewAccessBits(view, &bits,
                                     order == ENDIAN_TYPE_LITTLE ? BYTE_ALIGNMENT_LEFT
                                                                 : BYTE_ALIGNMENT_RIGHT,
                                     &data, &count),
                  0);
        // Copied while the view still exists, because data points to memory this function does not
        // own.
        Bytes result(data, data + count);
        EXPECT_EQ(ByteViewDestroy(view), 0);
        return result;
    }

    BYTEARRAY *array = nullptr;
};

// Six different bytes, so that a write at the wrong place or a shifted neighbour is visible in the
// comparison.
const Bytes kSixBytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// A marker for the table, not a code to compare with: expectUpdate accepts any result other than 0
// for it.
const RC kArrayRefusal = -1; // whatever code the byte array refuses the write with

struct UpdateCase {
    const char *name;
    std::function<void(VALUE *)> set;
    // Position and length, in bytes unless inBits is set.
    BYTEARRAYRANGE range;
    bool inBits; // range counts bits: ValueUpdateByteArrayBits
    ENDIAN_TYPE order;
    RC rc;
    Bytes after; // empty: unchanged
};

// The callers pass temporary vectors that are gone once the setter returns, and the value is used
// after that, so this relies on ValueSetData keeping its own copy.
void setBinary(VALUE *v, const Bytes &bytes, uint64_t bits)
{
    ASSERT_EQ(ValueSetData(v, bytes.data(), bits, 0), 0);
}

// Binary data is written from the start of the range, cut if too long and filled with zero bits if
// too short: the four bits F in a 12-bit field give F00. Numbers fill the field by byte order.
// 0xABC at {4, 12} is stored big-endian as A, B, C, making 11 22 into 1A BC; little-endian puts
// the low byte BC first and then A, making 1B CA. -1 at {10, 3} sets three bits inside 22 and
// gives 3A. Integers are limited to 64 bits, binary data is not.
const UpdateCase kUpdateCases[] = {
    {"binary_zero_filled", [](VALUE *v) { setBinary(v, {0xAA, 0xBB}, 16); }, {1, 4}, false,
     ENDIAN_TYPE_BIG, 0, {0x11, 0xAA, 0xBB, 0, 0, 0x66}},
    {"binary_cut_to_range", [](VALUE *v) { setBinary(v, {0xAA, 0xBB, 0xCC}, 24); }, {5, 1},
     false, ENDIAN_TYPE_BIG, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0xAA}},
    {"unsigned_big", [](VALUE *v) { ValueSetNumberUnsigned(v, 0x1234); }, {1, 2}, false,
     ENDIAN_TYPE_BIG, 0, {0x11, 0x12, 0x34, 0x44, 0x55, 0x66}},
    {"unsigned_little", [](VALUE *v) { ValueSetNumberUnsigned(v, 0x1234); }, {1, 2}, false,
     ENDIAN_TYPE_LITTLE, 0, {0x11, 0x34, 0x12, 0x44, 0x55, 0x66}},
    {"signed_three_bytes", [](VALUE *v) { ValueSetNumberSigned(v, -2); }, {3, 3}, false,
     ENDIAN_TYPE_BIG, 0, {0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFE}},
    {"float_single", [](VALUE *v) { ValueSetNumberFloat(v, 1.0); }, {0, 4}, false,
     ENDIAN_TYPE_BIG, 0, {0x3F, 0x80, 0, 0, 0x55, 0x66}},
    {"range_past_end", [](VALUE *v) { ValueSetNumberUnsigned(v, 1); }, {4, 4}, false,
     ENDIAN_TYPE_BIG, RC_INVALID_PARAMETER, {}},
    {"integer_too_long", [](VALUE *v) { ValueSetNumberUnsigned(v, 1); }, {0, 9}, false,
     ENDIAN_TYPE_BIG, RC_OUT_OF_RANGE, {}},
    {"boolean_refused", [](VALUE *v) { ValueSetBoolean(v, true); }, {0, 1}, false,
     ENDIAN_TYPE_BIG, RC_INVALID_PARAMETER, {}},
    {"bits_none", [](VALUE *v) { ValueSetNumberUnsigned(v, 7); }, {3, 0}, true,
     ENDIAN_TYPE_BIG, 0, {}},
    {"bits_whole_bytes", [](VALUE *v) { ValueSetNumberUnsigned(v, 0x1234); }, {8, 16}, true,
     ENDIAN_TYPE_LITTLE, 0, {0x11, 0x34, 0x12, 0x44, 0x55, 0x66}},
    {"bits_unsigned_big", [](VALUE *v) { ValueSetNumberUnsigned(v, 0xABC); }, {4, 12}, true,
     ENDIAN_TYPE_BIG, 0, {0x1A, 0xBC, 0x33, 0x44, 0x55, 0x66}},
    {"bits_unsigned_little", [](VALUE *v) { ValueSetNumberUnsigned(v, 0xABC); }, {4, 12}, true,
     ENDIAN_TYPE_LITTLE, 0, {0x1B, 0xCA, 0x33, 0x44, 0x55, 0x66}},
    {"bits_signed_inside_byte", [](VALUE *v) { ValueSetNumberSigned(v, -1); }, {10, 3}, true,
     ENDIAN_TYPE_BIG, 0, {0x11, 0x3A, 0x33, 0x44, 0x55, 0x66}},
    {"bits_binary_unaligned", [](VALUE *v) { setBinary(v, {0xAB, 0xC0}, 12); }, {4, 12}, true,
     ENDIAN_TYPE_BIG, 0, {0x1A, 0xBC, 0x33, 0x44, 0x55, 0x66}},
    {"bits_binary_longer_than_64",
     [](VALUE *v) { setBinary(v, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 72); },
     {4, 40}, true, ENDIAN_TYPE_BIG, 0, {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xF6}},
    {"bits_binary_shorter_than_range", [](VALUE *v) { setBinary(v, {0xF0}, 4); }, {4, 12},
     true, ENDIAN_TYPE_BIG, 0, {0x1F, 0x00, 0x33, 0x44, 0x55, 0x66}},
    {"bits_integer_beyond_64", [](VALUE *v) { ValueSetNumberUnsigned(v, 1); }, {4, 65}, true,
     ENDIAN_TYPE_BIG, RC_OUT_OF_RANGE, {}},
    {"bits_past_end", [](VALUE *v) { setBinary(v, {0xFF}, 5); }, {44, 5}, true,
     ENDIAN_TYPE_BIG, kArrayRefusal, {}},
};

void PrintTo(const UpdateCase &c, std::ostream *os)
{
    *os << c.name;
}

// Writes into a fresh copy of kSixBytes, so rows do not affect one another, and is shared with the
// German locale test.
void expectUpdate(const UpdateCase &c)
{
    Array array(kSixBytes);
    ValuePtr value = makeValue(kNone);
    c.set(value.get());
    RC rc = c.inBits ? ValueUpdateByteArrayBits(value.get(), array.array, &c.range, c.order)
                     : ValueUpdateByteArray(value.get(), array.array, &c.range, c.order);
    if (c.rc == kArrayRefusal) {
        EXPECT_NE(rc, 0);
    } else {
        EXPECT_EQ(rc, c.rc);
    }
    // Runs after refusals too: a write that is turned down must leave all six bytes as they were,
    // not half changed.
    EXPECT_EQ(array.bytes(), c.after.empty() ? kSixBytes : c.after);
}

class ValueUpdate : public testing::TestWithParam<UpdateCase> {};

TEST_P(ValueUpdate, WritesIntoTheArray)
{
    expectUpdate(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Value, ValueUpdate, testing::ValuesIn(kUpdateCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Value, UpdatesDoNotFollowAGermanLocale)
{
    underGermanLocale(kUpdateCases, expectUpdate);
}

// A number written into a bit field reads back as the same number.
TEST(Value, BitFieldsReadBackWhatWasWritten)
{
    struct Field {
        BYTEARRAYRANGE bits;
        ENDIAN_TYPE order;
        SIGNED_TYPE signedness;
        Datum datum;
    };
    // The fields begin inside a byte and have lengths that are not whole bytes. The numbers fit
    // their widths: 20 signed bits reach down to -524288, 9 bits to -256, and 0x1DEADBEEF needs
    // exactly 33. A number too wide for its field could not be read back.
    const Field fields[] = {
        {{4, 12}, ENDIAN_TYPE_LITTLE, SIGNED_NO, Unsigned(0xABC)},
        {{4, 12}, ENDIAN_TYPE_BIG, SIGNED_NO, Unsigned(0xABC)},
        {{3, 20}, ENDIAN_TYPE_LITTLE, SIGNED_YES, Signed(-300000)},
        {{7, 9}, ENDIAN_TYPE_BIG, SIGNED_YES, Signed(-200)},
        {{1, 33}, ENDIAN_TYPE_LITTLE, SIGNED_NO, Unsigned(0x1DEADBEEF)},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(testing::Message() << f.bits.Pos << "+" << f.bits.Length << " order "
                                        << f.order);
        Array array(kSixBytes);
        ValuePtr written = makeValue(f.datum), read = makeValue(kNone);
        ASSERT_EQ(ValueUpdateByteArrayBits(written.get(), array.array, &f.bits, f.order), 0);
        // The same order goes to the write, to this read and to the conversion. It sets the
        // alignment as well as the byte sequence, so mixing orders would give another number.
        const Bytes bytes = array.readBits(f.bits, f.order);
        ASSERT_EQ(ValueSetNumberFromDataBits(read.get(), bytes.data(), f.bits.Length, false,
                                             f.order, f.signedness),
                  0);
        EXPECT_EQ(datumOf(read.get()), f.datum);
        // The bits around the field keep their values.
        const Bytes around = array.bytes();
        // Pos is below 8 in each field, so the bits ahead of it lie in the first byte. With Pos 3
        // the shift by 5 keeps the top three bits. The longest field, {1, 33}, ends before bit 40,
        // where the last byte begins, so that byte must be unchanged.
        EXPECT_EQ(around[0] >> (8 - f.bits.Pos), kSixBytes[0] >> (8 - f.bits.Pos));
        EXPECT_EQ(around.back(), kSixBytes.back());
    }
}

// ---- comparison ----

struct CompareCase {
    const char *name;
    Datum a, b;
    // 1, 0 or -1 asks for the sign alone, and a value outside that range has to be matched
    // exactly. Rows with types that do not compare by number are written as the difference of the
    // two type numbers.
    int sign; // of ValueCompare(a, b)
};

// Numbers compare by value across types, not by pattern: signed -1 has the bits of UINT64_MAX and
// yet is below unsigned 1. NaN is neither below nor above a number, so the result is 0. A boolean
// and a number are not compared by value: true against 1 gives 2 - 3, not 0.
const CompareCase kCompareCases[] = {
    {"signed_minus_one_below_unsigned_one", Signed(-1), Unsigned(1), -1},
    {"unsigned_one_above_signed_minus_one", Unsigned(1), Signed(-1), 1},
    {"unsigned_max_above_signed_max", Unsigned(UINT64_MAX), Signed(INT64_MAX), 1},
    {"signed_equal_to_unsigned", Signed(5), Unsigned(5), 0},
    {"signed_order", Signed(-5), Signed(-3), -1},
    {"unsigned_order", Unsigned(0x8000000000000000u), Unsigned(1), 1},
    {"unsigned_above_float", Unsigned(3), Float(2.5), 1},
    {"float_below_signed", Float(-2.5), Signed(-2), -1},
    {"float_nan_equals_all", Float(kNaN), Signed(7), 0},
    {"floats", Float(1.5), Float(1.5), 0},
    {"booleans", Boolean(true), Boolean(false), 1},
    {"boolean_against_number", Boolean(true), Unsigned(1), 2 - 3},
    {"none_against_boolean", kNone, Boolean(false), 0 - 2},
};

void PrintTo(const CompareCase &c, std::ostream *os)
{
    *os << c.name;
}

class ValueCompareTable : public testing::TestWithParam<CompareCase> {};

TEST_P(ValueCompareTable, OrdersByContent)
{
    const CompareCase &c = GetParam();
    ValuePtr a = makeValue(c.a), b = makeValue(c.b);
    int result = ValueCompare(a.get(), b.get());
    if (c.sign < -1 || c.sign > 1) {
        EXPECT_EQ(result, c.sign);
    } else {
        // Reduces a result of any size to 1, 0 or -1, since the size is not fixed for these rows.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

INSTANTIATE_TEST_SUITE_P(Value, ValueCompareTable, testing::ValuesIn(kCompareCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The length is compared first and its difference is the result: three bytes against five give -2,
// although the first three are equal. Bytes matter when the lengths match, and then just the sign
// is checked.
TEST(Value, BinaryComparesByLengthThenBytes)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    const uint8_t other[] = {1, 2, 4};
    ValuePtr three = makeValue(kNone), five = makeValue(kNone), higher = makeValue(kNone);
    ASSERT_EQ(ValueSetData(three.get(), bytes, 24, 0), 0);
    ASSERT_EQ(ValueSetData(five.get(), bytes, 40, 0), 0);
    ASSERT_EQ(ValueSetData(higher.get(), other, 24, 0), 0);
    EXPECT_EQ(ValueCompare(three.get(), five.get()), -2);
    EXPECT_LT(ValueCompare(three.get(), higher.get()), 0);
    EXPECT_GT(ValueCompare(higher.get(), three.get()), 0);
    EXPECT_EQ(ValueCompare(three.get(), three.get()), 0);
}

TEST(Value, StringsCompareWithTheSignOfAAgainstB)
{
    StringPtr low = makeString("abc"), high = makeString("abd");
    ValuePtr minimum = makeValue(kNone), value = makeValue(kNone), flag = makeValue(Boolean(1));
    ASSERT_EQ(ValueSetString(minimum.get(), low.get()), 0);
    ASSERT_EQ(ValueSetString(value.get(), high.get()), 0);
    EXPECT_LT(ValueCompare(minimum.get(), value.get()), 0); // the value is above the minimum
    EXPECT_GT(ValueCompare(value.get(), minimum.get()), 0);
    EXPECT_EQ(ValueCompare(value.get(), value.get()), 0);
    // Different types that are not both numbers give the difference of their type numbers, here
    // boolean 2 less string 6, without looking at the content.
    EXPECT_EQ(ValueCompare(flag.get(), value.get()), 2 - 6);
}

TEST(Value, CompareOfTwoNonesIsTraced)
{
    TraceCapture trace;
    ValuePtr a = makeValue(kNone), b = makeValue(kNone);
    EXPECT_EQ(ValueCompare(a.get(), b.get()), 0);
    EXPECT_TRUE(trace.contains("Unexpected type in compare: '0'"));
}

// ---- type conversion ----

TEST(Value, SetTypeConvertsNumbersAndRefusesOthers)
{
    // The fraction is dropped towards zero, so -3.9 becomes -3 and not -4. The later steps work on
    // the same value, which turns from float to signed to boolean.
    ValuePtr value = makeValue(Float(-3.9));
    ASSERT_EQ(ValueSetType(value.get(), VALUE_NUMBER_SIGNED), 0);
    VALUE_TYPE type = 0;
    int64_t s = 0;
    ASSERT_EQ(ValueQueryType(value.get(), &type), 0);
    EXPECT_EQ(type, VALUE_NUMBER_SIGNED);
    ASSERT_EQ(ValueQueryNumberSigned(value.get(), &s), 0);
    EXPECT_EQ(s, -3);

    ASSERT_EQ(ValueSetType(value.get(), VALUE_BOOLEAN), 0);
    bool flag = false;
    ASSERT_EQ(ValueQueryBoolean(value.get(), &flag), 0);
    EXPECT_TRUE(flag);

    EXPECT_EQ(ValueSetType(value.get(), VALUE_STRING), RC_NOT_IMPLEMENTED);
    EXPECT_EQ(ValueSetType(value.get(), VALUE_BINARY), RC_NOT_IMPLEMENTED);
    // A type number that is not known is accepted with 0 but changes nothing, as the query after
    // it shows. A caller cannot tell from the return code that the type was left alone.
    EXPECT_EQ(ValueSetType(value.get(), 9), 0);
    ASSERT_EQ(ValueQueryType(value.get(), &type), 0);
    EXPECT_EQ(type, VALUE_BOOLEAN);

    ValuePtr none = makeValue(kNone);
    // None has no number to convert, so the call is refused and the type stays none instead of
    // becoming an unsigned 0.
    EXPECT_EQ(ValueSetType(none.get(), VALUE_NUMBER_UNSIGNED), RC_INVALID_CONTEXT);
    ASSERT_EQ(ValueQueryType(none.get(), &type), 0);
    EXPECT_EQ(type, VALUE_NONE);
}

// Numbers are held in 64 bits, so 64 is the last width accepted and 65 the first refused.
TEST(Value, ValidBitsAreAtMost64)
{
    ValuePtr value = makeValue(Unsigned(1));
    EXPECT_EQ(ValueSetNumberValidBits(value.get(), 65), RC_INVALID_PARAMETER);
    ASSERT_EQ(ValueSetNumberValidBits(value.get(), 64), 0);
    uint32_t bits = 0;
    ASSERT_EQ(ValueQueryNumberValidBits(value.get(), &bits), 0);
    EXPECT_EQ(bits, 64u);
}

TEST(Value, TypeNames)
{
    EXPECT_STREQ(ValueTypeString(VALUE_NUMBER_UNSIGNED), "Unsigned Integer");
    EXPECT_STREQ(ValueTypeString(VALUE_CMYK), "CMYK");
    EXPECT_STREQ(ValueTypeString(9), "Unknown");
}

// ---- life cycle ----

std::vector<void *> released;
// What recordRelease returns next. It and the list of released wrappers are shared by the life
// cycle tests, so each test that uses them clears the list and sets this before relying on it.
RC releaseResult = 0;

// A plain function has no place for state of its own, which is why it records into the variables
// above. The call is noted even when it is about to report a failure, so attempts are counted, not
// successes.
RC recordRelease(void *wrapper)
{
    released.push_back(wrapper);
    return releaseResult;
}

TEST(Value, WrapperIsReleasedOnceAtTheLastDestroy)
{
    released.clear();
    releaseResult = 0;
    int first = 1, second = 2;
    VALUE *value = nullptr, *reference = nullptr;
    ASSERT_EQ(ValueCreate(&value), 0);
    ASSERT_EQ(ValueSetWrapper(value, &first, recordRelease), 0);
    // Replacing a wrapper releases the old one at once, before the value itself is destroyed.
    ASSERT_EQ(ValueSetWrapper(value, &second, recordRelease), 0);
    EXPECT_EQ(released, std::vector<void *>{&first});
    void *wrapper = nullptr;
    ASSERT_EQ(ValueQueryWrapper(value, &wrapper), 0);
    EXPECT_EQ(wrapper, &second);

    // A reference is the same pointer counted once more, so the value needs two destroys. The
    // first releases nothing, which is why the list still has one entry; the second releases the
    // current wrapper.
    ASSERT_EQ(ValueCreateReference(&reference, value), 0);
    EXPECT_EQ(reference, value);
    ASSERT_EQ(ValueDestroy(value), 0);
    EXPECT_EQ(released.size(), 1u);
    ASSERT_EQ(ValueDestroy(reference), 0);
    EXPECT_EQ(released, (std::vector<void *>{&first, &second}));
}

TEST(Value, FailingWrapperReleaseKeepsTheValue)
{
    released.clear();
    int wrapper = 1;
    VALUE *value = nullptr;
    ASSERT_EQ(ValueCreate(&value), 0);
    ASSERT_EQ(ValueSetWrapper(value, &wrapper, recordRelease), 0);
    releaseResult = RC_INCONSISTENT_STATE;
    // The old wrapper could not be released, so it stays in place: the destroys below call its
    // release function again.
    EXPECT_EQ(ValueSetWrapper(value, nullptr, nullptr), RC_INCONSISTENT_STATE);
    // A failed destroy must leave the value alive and still owned by the caller. Had it been freed
    // here, the second destroy would touch freed memory.
    EXPECT_EQ(ValueDestroy(value), RC_INCONSISTENT_STATE);
    releaseResult = 0;
    EXPECT_EQ(ValueDestroy(value), 0);
    // One call from the refused ValueSetWrapper, one from the failed destroy and one from the
    // destroy that succeeded.
    EXPECT_EQ(released.size(), 3u);
}

TEST(Value, NullValueIsRefused)
{
    TraceCapture trace;
    EXPECT_EQ(ValueDestroy(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ValueSetNumberSigned(nullptr, 1), RC_INVALID_PARAMETER);
    EXPECT_EQ(ValueSetType(nullptr, VALUE_BOOLEAN), RC_INVALID_PARAMETER);
    // Taken between the two groups of calls, so that the last check can show that the calls after
    // it added no message.
    const size_t traced = trace.messages().size();
    EXPECT_GE(traced, 3u);
    VALUE_TYPE type;
    EXPECT_EQ(ValueQueryType(nullptr, &type), RC_INVALID_PARAMETER);
    EXPECT_EQ(ValueSetWrapper(nullptr, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(trace.messages().size(), traced); // these two are not traced
}

} // namespace
