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
