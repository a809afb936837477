// Typed values: the conversions between the number types, the number displays (also under a
// German locale), comparison across types, type conversion and the life cycle with wrappers.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "germanlocale.h"
#include "tracecapture.h"
#include "value.h"

namespace {

struct ValueDeleter {
    void operator()(VALUE *value) const { EXPECT_EQ(ValueDestroy(value), 0); }
};
using ValuePtr = std::unique_ptr<VALUE, ValueDeleter>;

// What a test value holds: a type and the 64 bits of its number.
struct Datum {
    VALUE_TYPE type;
    uint64_t bits;
};

Datum Unsigned(uint64_t n)
{
    return {VALUE_NUMBER_UNSIGNED, n};
}

Datum Signed(int64_t n)
{
    return {VALUE_NUMBER_SIGNED, uint64_t(n)};
}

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
    RC rc; // of every query
    bool flag;
    uint64_t asUnsigned;
    int64_t asSigned;
    double asFloat;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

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
    if (std::isnan(c.asFloat)) {
        EXPECT_TRUE(std::isnan(f));
    } else {
        EXPECT_EQ(f, c.asFloat);
    }
}

INSTANTIATE_TEST_SUITE_P(Value, ValueConversion, testing::ValuesIn(kConversionCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Value, NumberQueryOfNoneIsTracedAsInvalidContext)
{
    TraceCapture trace;
    ValuePtr value = makeValue(kNone);
    uint64_t u = 7;
    EXPECT_EQ(ValueQueryNumberUnsigned(value.get(), &u), RC_INVALID_CONTEXT);
    EXPECT_EQ(u, 7u);
    EXPECT_TRUE(trace.contains("Encountered error 'Invalid Context' ('12')"));
}

// ---- number displays ----

struct DisplayCase {
    const char *name;
    Datum datum;
    uint32_t validBits;
    NUMBER_DISPLAY_TYPE display;
    RC rc;
    const char *text;
};

const DisplayCase kDisplayCases[] = {
    {"unsigned_decimal", Unsigned(255), 0, NUMBER_DISPLAY_DECIMAL, 0, "255"},
    {"unsigned_not_set", Unsigned(255), 0, NUMBER_DISPLAY_NOT_SET, 0, "255"},
    {"unsigned_hex", Unsigned(255), 0, NUMBER_DISPLAY_HEX, 0, "0xFF"},
    {"unsigned_octal", Unsigned(255), 0, NUMBER_DISPLAY_OCTAL, 0, "377o"},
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
    {"float_large_decimal_whole",
     Float(1e300), 0, NUMBER_DISPLAY_DECIMAL, 0,
     "100000000000000005250476025520442024870446858110815915491585411551180245798890819578637137"
     "508044786404370444383288387817694252323536043057564479218478670698284838720092657580373783"
     "023379478809005936895323497079994508111903896764088007465274278014249457925878882005684283"
     "8115669472196386865459400540160.000000"},
    {"boolean_leaves_buffer", Boolean(true), 0, NUMBER_DISPLAY_DECIMAL, 0, "untouched"},
};

void PrintTo(const DisplayCase &c, std::ostream *os)
{
    *os << c.name;
}

class ValueDisplay : public testing::TestWithParam<DisplayCase> {};

void expectDisplay(const DisplayCase &c)
{
    ValuePtr value = makeValue(c.datum, c.validBits);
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

TEST(Value, DisplaysDoNotFollowAGermanLocale)
{
    GermanNumbers german;
    if (!german.active())
        GTEST_SKIP() << "no German locale could be made";
    for (const DisplayCase &c : kDisplayCases) {
        SCOPED_TRACE(c.name);
        expectDisplay(c);
    }
}

TEST(Value, NumberStringIsCutToTheBuffer)
{
    ValuePtr value = makeValue(Unsigned(123456));
    char text[4] = "xxx";
    ASSERT_EQ(ValueQueryNumberString(value.get(), text, sizeof text, NUMBER_DISPLAY_DECIMAL), 0);
    EXPECT_STREQ(text, "123");
}

// ---- binary data and numbers from bytes ----

using Bytes = std::vector<uint8_t>;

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
    uint64_t bitCount, bitOffset;
    Bytes data;
};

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
    std::unique_ptr<uint8_t[]> source(new uint8_t[c.source.size()]);
    std::copy(c.source.begin(), c.source.end(), source.get());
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
    size_t bitCount;
    bool isFloat;
    ENDIAN_TYPE order;
    SIGNED_TYPE signedness;
    RC rc;
    Datum datum;
};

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

TEST_P(ValueFromData, ReadsTheNumber)
{
    const FromDataCase &c = GetParam();
    ValuePtr value = makeValue(Boolean(true));
    ASSERT_EQ(ValueSetNumberFromDataBits(value.get(), c.bytes.data(), c.bitCount, c.isFloat,
                                         c.order, c.signedness),
              c.rc);
    VALUE_TYPE type = 0;
    uint64_t bits = 0;
    ASSERT_EQ(ValueQueryType(value.get(), &type), 0);
    if (c.rc != 0) {
        EXPECT_EQ(type, VALUE_BOOLEAN); // unchanged
        return;
    }
    EXPECT_EQ(type, c.datum.type);
    if (type == VALUE_NUMBER_FLOAT) {
        double d = 0;
        ASSERT_EQ(ValueQueryNumberFloat(value.get(), &d), 0);
        memcpy(&bits, &d, sizeof bits);
    } else {
        ASSERT_EQ(ValueQueryNumberUnsigned(value.get(), &bits), 0);
    }
    EXPECT_EQ(bits, c.datum.bits);
    // Whole bytes read the same through the byte-count form.
    if (c.bitCount % 8 == 0) {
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
    size_t count;
    ENDIAN_TYPE order;
    RC rc;
    Bytes bytes;
};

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
    Bytes buffer(16, 0xEE);
    ASSERT_EQ(ValueQueryNumberData(value.get(), buffer.data(), c.count, c.order), c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.count), c.bytes);
    } else {
        EXPECT_EQ(buffer, Bytes(16, 0xEE));
    }
}

INSTANTIATE_TEST_SUITE_P(Value, ValueNumberData, testing::ValuesIn(kNumberDataCases),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- comparison ----

struct CompareCase {
    const char *name;
    Datum a, b;
    int sign; // of ValueCompare(a, b)
};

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
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

INSTANTIATE_TEST_SUITE_P(Value, ValueCompareTable, testing::ValuesIn(kCompareCases),
                         [](const auto &i) { return std::string(i.param.name); });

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
    EXPECT_EQ(ValueSetType(value.get(), 9), 0);
    ASSERT_EQ(ValueQueryType(value.get(), &type), 0);
    EXPECT_EQ(type, VALUE_BOOLEAN);

    ValuePtr none = makeValue(kNone);
    EXPECT_EQ(ValueSetType(none.get(), VALUE_NUMBER_UNSIGNED), RC_INVALID_CONTEXT);
    ASSERT_EQ(ValueQueryType(none.get(), &type), 0);
    EXPECT_EQ(type, VALUE_NONE);
}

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
RC releaseResult = 0;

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
    ASSERT_EQ(ValueSetWrapper(value, &second, recordRelease), 0);
    EXPECT_EQ(released, std::vector<void *>{&first});
    void *wrapper = nullptr;
    ASSERT_EQ(ValueQueryWrapper(value, &wrapper), 0);
    EXPECT_EQ(wrapper, &second);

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
    EXPECT_EQ(ValueSetWrapper(value, nullptr, nullptr), RC_INCONSISTENT_STATE);
    EXPECT_EQ(ValueDestroy(value), RC_INCONSISTENT_STATE);
    releaseResult = 0;
    EXPECT_EQ(ValueDestroy(value), 0);
    EXPECT_EQ(released.size(), 3u);
}

TEST(Value, NullValueIsRefused)
{
    TraceCapture trace;
    EXPECT_EQ(ValueDestroy(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ValueSetNumberSigned(nullptr, 1), RC_INVALID_PARAMETER);
    EXPECT_EQ(ValueSetType(nullptr, VALUE_BOOLEAN), RC_INVALID_PARAMETER);
    const size_t traced = trace.messages().size();
    EXPECT_GE(traced, 3u);
    VALUE_TYPE type;
    EXPECT_EQ(ValueQueryType(nullptr, &type), RC_INVALID_PARAMETER);
    EXPECT_EQ(ValueSetWrapper(nullptr, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(trace.messages().size(), traced); // these two are not traced
}

} // namespace
