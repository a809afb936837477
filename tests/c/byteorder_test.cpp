// Byte order conversion: integer tables, bit fields, and every binary16 pattern against the
// compiler's own half-precision type.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byteorder.h"
#include "tracecapture.h"

namespace
{

// Checks the conversion of byte sequences to integers and doubles and back, in big and little
// endian order. Tables of cases feed parameterised tests, one test per row, and single tests cover
// what does not fit a table, such as traced messages and sweeps over half-precision patterns.
// Where a table mixes successes with refusals, the output is preset to a marker (77, 0xEE or -7),
// so a refused call must also leave it alone. The half-precision tests share one helper that
// encodes a double and returns its 16-bit pattern.
struct SignedReadCase {
    const char *name;
    std::vector<BYTE> data;
    ENDIAN_TYPE order;
    RC rc;
    INT64 value;
};
// The same two bytes show both orders: 0xFF 0xFE is 0xFFFE read big endian, 65534 - 65536 = -2,
// and 0xFEFF read little endian, 65279 - 65536 = -257. Refused rows expect the preset 77.
const SignedReadCase kSignedReads[] = {
    {"two_bytes_big", {0xFF, 0xFE}, ENDIAN_TYPE_BIG, 0, -2},
    {"two_bytes_little", {0xFF, 0xFE}, ENDIAN_TYPE_LITTLE, 0, -257},
    {"unknown_order_reads_little", {0xFF, 0xFE}, ENDIAN_TYPE_UNKNOWN, 0, -257},
    {"positive_three_bytes", {0x01, 0x02, 0x03}, ENDIAN_TYPE_BIG, 0, 0x010203},
    {"eight_bytes_min", {0x80, 0, 0, 0, 0, 0, 0, 0}, ENDIAN_TYPE_BIG, 0, INT64_MIN},
    {"nine_bytes", {1, 2, 3, 4, 5, 6, 7, 8, 9}, ENDIAN_TYPE_BIG, RC_INVALID_PARAMETER, 77},
    {"no_bytes", {}, ENDIAN_TYPE_BIG, RC_INVALID_PARAMETER, 77},
};
// Empty on purpose: TEST_P and the instantiation below need a fixture class to tie the rows to the
// test.
class SignedRead : public testing::TestWithParam<SignedReadCase>
{
};
TEST_P(SignedRead, GivesValueOrCode)
{
    const SignedReadCase &c = GetParam();
    INT64 value = 77;
    // An empty vector may give a null data pointer. The dummy byte keeps the pointer valid, so the
    // no_bytes row is refused for its size and not for a null argument.
    BYTE dummy = 0;
    EXPECT_EQ(QuerySignedIntFromData(&value, c.data.empty() ? &dummy : c.data.data(), c.data.size(),
                                     c.order),
              c.rc);
    EXPECT_EQ(value, c.value);
}
// The lambda makes the row's name the end of the test's name, so names must be unique in a table
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ByteOrder, SignedRead, testing::ValuesIn(kSignedReads),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(ByteOrder, OversizedSignedReadTracesSizeMessage)
{
    TraceCapture trace;
    const BYTE nine[9] = {};
    INT64 value = 0;
    EXPECT_EQ(QuerySignedIntFromData(&value, nine, 9, ENDIAN_TYPE_BIG), RC_INVALID_PARAMETER);
    // 65 bits is one more than an INT64 holds, and the nine bytes are enough to cover them, so the
    // limit on the result is what refuses the call.
    EXPECT_EQ(QuerySignedIntFromDataBits(&value, nine, 65, ENDIAN_TYPE_BIG), RC_INVALID_PARAMETER);
    EXPECT_EQ(trace.messages(), std::vector<std::string>(2, "Data size exceeds size of INT64"));
}

TEST(ByteOrder, UnsignedReads)
{
    const BYTE data[] = {0xFF, 0xFE};
    UINT64 value = 9;
    EXPECT_EQ(QueryUnsignedIntFromData(&value, data, 2, ENDIAN_TYPE_BIG), 0);
    EXPECT_EQ(value, 65534u);
    EXPECT_EQ(QueryUnsignedIntFromData(&value, data, 2, ENDIAN_TYPE_LITTLE), 0);
    EXPECT_EQ(value, 0xFEFFu);
    // Size 0 succeeds and stores 0, replacing the 0xFEFF of the read before. The signed read
    // refuses the same size.
    EXPECT_EQ(QueryUnsignedIntFromData(&value, data, 0, ENDIAN_TYPE_BIG), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(QueryUnsignedIntFromData(&value, nullptr, 2, ENDIAN_TYPE_BIG), RC_INVALID_PARAMETER);
}

struct BitsReadCase {
    const char *name;
    // A partial byte holds the field's top bits. In big endian order it is the first byte and uses
    // its low bits; in little endian order it is the last byte and uses its high bits.
    std::vector<BYTE> data;
    size_t bits;
    ENDIAN_TYPE order;
    INT64 value;
};
// Little endian example: 12 bits from 0xBC 0xA0 take 0xBC as the low byte and the high four bits
// of 0xA0, giving 0xABC. Its top bit is set, so the value is 2748 - 4096 = -1348, which is -0x544.
const BitsReadCase kBitsReads[] = {
    {"four_bits_positive", {0x05}, 4, ENDIAN_TYPE_BIG, 5},
    {"four_bits_negative", {0x0D}, 4, ENDIAN_TYPE_BIG, -3},
    {"twelve_bits_min", {0x08, 0x00}, 12, ENDIAN_TYPE_BIG, -2048},
    {"whole_bytes_as_bytes", {0xFF, 0x7F}, 16, ENDIAN_TYPE_LITTLE, 0x7FFF},
    {"little_top_bits_high_in_last", {0xBC, 0xA0}, 12, ENDIAN_TYPE_LITTLE, -0x544},
    {"little_positive", {0x34, 0x50}, 12, ENDIAN_TYPE_LITTLE, 0x534},
    {"little_single_partial_byte", {0xA0}, 3, ENDIAN_TYPE_LITTLE, -3},
    {"sixty_four_bits", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 64, ENDIAN_TYPE_BIG, -2},
};
class BitsRead : public testing::TestWithParam<BitsReadCase>
{
};
TEST_P(BitsRead, SignExtendsField)
{
    const BitsReadCase &c = GetParam();
    INT64 value = 0;
    ASSERT_EQ(QuerySignedIntFromDataBits(&value, c.data.data(), c.bits, c.order), 0);
    EXPECT_EQ(value, c.value);
}
INSTANTIATE_TEST_SUITE_P(ByteOrder, BitsRead, testing::ValuesIn(kBitsReads),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(ByteOrder, BitsReadRefusals)
{
    const BYTE data[] = {1};
    INT64 value = 3;
    EXPECT_EQ(QuerySignedIntFromDataBits(&value, nullptr, 4, ENDIAN_TYPE_BIG),
              RC_INVALID_PARAMETER);
    EXPECT_EQ(QuerySignedIntFromDataBits(&value, data, 0, ENDIAN_TYPE_BIG), RC_INVALID_PARAMETER);
    // Neither refusal may touch the output.
    EXPECT_EQ(value, 3);
}

struct IntWriteCase {
    const char *name;
    size_t size;
    INT64 value;
    ENDIAN_TYPE order;
    RC rc;
    std::vector<BYTE> bytes; /* the first size bytes of an 0xEE-filled buffer of 10 */
};
// A value too wide for the size is cut without an error: 0x12345 in two bytes keeps 0x2345, stored
// little endian as 0x45 0x23. Sizes 0 and 9 are refused with different codes.
const IntWriteCase kIntWrites[] = {
    {"minus_two_big", 2, -2, ENDIAN_TYPE_BIG, 0, {0xFF, 0xFE}},
    {"cut_to_low_bytes_little", 2, 0x12345, ENDIAN_TYPE_LITTLE, 0, {0x45, 0x23}},
    {"eight_bytes_big", 8, 0x0102030405060708, ENDIAN_TYPE_BIG, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"size_zero", 0, 1, ENDIAN_TYPE_BIG, RC_BUFFER_TOO_SMALL, {}},
    {"size_nine", 9, 1, ENDIAN_TYPE_BIG, RC_OUT_OF_RANGE, {}},
    {"dynamic_order", 2, 1, ENDIAN_TYPE_DYNAMIC, RC_INVALID_PARAMETER, {}},
};
class IntWrite : public testing::TestWithParam<IntWriteCase>
{
};
TEST_P(IntWrite, WritesLowBytesOrRefuses)
{
    const IntWriteCase &c = GetParam();
    std::vector<BYTE> data(10, 0xEE), unsignedData(10, 0xEE);
    EXPECT_EQ(QueryDataFromSignedInt(data.data(), c.size, c.value, c.order), c.rc);
    // The cast wraps modulo 2^64, so -2 becomes 0xFFFFFFFFFFFFFFFE. Its low bytes equal those of
    // the signed value, which lets one expected list serve both functions.
    EXPECT_EQ(QueryDataFromUnsignedInt(unsignedData.data(), c.size, UINT64(c.value), c.order),
              c.rc);
    std::vector<BYTE> expected = c.bytes;
    // Pads with the filler value, so the comparison also catches a write past the requested size.
    // For refused rows the list is empty and all ten bytes must still be 0xEE.
    expected.resize(10, 0xEE);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(unsignedData, expected);
}
INSTANTIATE_TEST_SUITE_P(ByteOrder, IntWrite, testing::ValuesIn(kIntWrites),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(ByteOrder, IntWriteNullData)
{
    EXPECT_EQ(QueryDataFromUnsignedInt(nullptr, 2, 1, ENDIAN_TYPE_BIG), RC_INVALID_PARAMETER);
}

struct DoubleReadCase {
    const char *name;
    std::vector<BYTE> data;
    ENDIAN_TYPE order;
    RC rc;
    double value;
};
// The size picks the format: 2 or 3 bytes are read as a half, 4 or 7 as a single, 8 as a double.
// Surplus bytes at the end are ignored, so 0x3C 0x00 0x99 is still 1.0.
const DoubleReadCase kDoubleReads[] = {
    {"half_one_big", {0x3C, 0x00}, ENDIAN_TYPE_BIG, 0, 1.0},
    {"half_one_little", {0x00, 0x3C}, ENDIAN_TYPE_LITTLE, 0, 1.0},
    {"three_bytes_read_as_half", {0x3C, 0x00, 0x99}, ENDIAN_TYPE_BIG, 0, 1.0},
    {"single_one_big", {0x3F, 0x80, 0x00, 0x00}, ENDIAN_TYPE_BIG, 0, 1.0},
    {"seven_bytes_read_as_single", {0x00, 0x00, 0xC0, 0x3F, 1, 2, 3}, ENDIAN_TYPE_LITTLE, 0, 1.5},
    {"double_big",
     {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18},
     ENDIAN_TYPE_BIG,
     0,
     3.141592653589793},
    {"one_byte", {0x3C}, ENDIAN_TYPE_BIG, RC_BUFFER_TOO_SMALL, -7},
    {"undefined_order", {0x3C, 0x00}, ENDIAN_TYPE_UNDEFINED, RC_INVALID_PARAMETER, -7},
};
class DoubleRead : public testing::TestWithParam<DoubleReadCase>
{
};
TEST_P(DoubleRead, DecodesOrRefuses)
{
    const DoubleReadCase &c = GetParam();
    double value = -7;
    EXPECT_EQ(QueryDoubleFromData(&value, c.data.data(), c.data.size(), c.order), c.rc);
    EXPECT_EQ(value, c.value);
}
INSTANTIATE_TEST_SUITE_P(ByteOrder, DoubleRead, testing::ValuesIn(kDoubleReads),
                         [](const auto &i) { return std::string(i.param.name); });

// Encodes in big endian order and joins the two bytes again, so callers can compare plain 16-bit
// patterns. It uses EXPECT because the fatal ASSERT macros need a function returning void.
uint16_t halfOf(double value)
{
    BYTE data[2] = {};
    EXPECT_EQ(QueryDataFromDouble(data, 2, value, ENDIAN_TYPE_BIG), 0);
    return uint16_t(data[0] << 8 | data[1]);
}

struct HalfWriteCase {
    const char *name;
    double value;
    uint16_t half;
};
// The first row is 1 + 2^-11, halfway between 0x3C00 and 0x3C01; rounding ties to even would give
// 0x3C00. Likewise 65520 is halfway between the largest finite half, 65504, and 65536, so it
// becomes infinity, while 65519 falls back to 65504.
const HalfWriteCase kHalfWrites[] = {
    {"tie_away_from_zero", 1.00048828125, 0x3C01},
    {"tie_away_negative", -1.00048828125, 0xBC01},
    {"overflow_threshold", 65520.0, 0x7C00},
    {"just_below_threshold", 65519.0, 0x7BFF},
    {"tenth", 0.1, 0x2E66},
    {"smallest_subnormal_from_half_of_it", std::ldexp(1.0, -25), 0x0001},
    {"below_half_of_smallest", std::ldexp(1.0, -26), 0x0000},
    {"negative_underflow_keeps_sign", -std::ldexp(1.0, -30), 0x8000},
    {"infinity", INFINITY, 0x7C00},
    {"negative_infinity", -INFINITY, 0xFC00},
    {"quiet_nan", std::nan(""), 0x7E00},
    {"double_beyond_float_range", 1e300, 0x7C00},
};
class HalfWrite : public testing::TestWithParam<HalfWriteCase>
{
};
TEST_P(HalfWrite, RoundsToNearestHalf)
{
    EXPECT_EQ(halfOf(GetParam().value), GetParam().half);
}
INSTANTIATE_TEST_SUITE_P(ByteOrder, HalfWrite, testing::ValuesIn(kHalfWrites),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(ByteOrder, DoubleWritesOnlyTheirBytes)
{
    BYTE data[10];
    memset(data, 0xEE, sizeof data);
    // Five bytes are room for a single but not a double: four are written and the fifth keeps its
    // 0xEE. Size 9 below writes eight in the same way.
    ASSERT_EQ(QueryDataFromDouble(data, 5, 1.0, ENDIAN_TYPE_LITTLE), 0);
    const BYTE single[] = {0x00, 0x00, 0x80, 0x3F, 0xEE};
    EXPECT_EQ(memcmp(data, single, 5), 0);
    ASSERT_EQ(QueryDataFromDouble(data, 9, 1.0, ENDIAN_TYPE_BIG), 0);
    const BYTE full[] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xEE};
    EXPECT_EQ(memcmp(data, full, 9), 0);
    EXPECT_EQ(QueryDataFromDouble(data, 1, 1.0, ENDIAN_TYPE_BIG), RC_BUFFER_TOO_SMALL);
    EXPECT_EQ(QueryDataFromDouble(nullptr, 2, 1.0, ENDIAN_TYPE_BIG), RC_INVALID_PARAMETER);
    EXPECT_EQ(QueryDataFromDouble(data, 2, 1.0, ENDIAN_TYPE_UNKNOWN), RC_INVALID_PARAMETER);
}

// Every binary16 pattern decodes as the compiler's _Float16 does, and every non-NaN value
// encodes back to its own pattern. Compilers without _Float16 on this target (clang 14, used
// for the fuzz build) leave the case out.
#ifdef __FLT16_MAX__
TEST(ByteOrder, AllHalfPatternsMatchIndependentDecoder)
{
    // The counter is wider than the pattern because a uint16_t could never exceed 0xFFFF and the
    // loop would not end.
    for (uint32_t pattern = 0; pattern <= 0xFFFF; ++pattern) {
        const uint16_t bits = uint16_t(pattern);
        _Float16 reference;
        memcpy(&reference, &bits, 2);
        const double expected = double(reference);
        const BYTE data[2] = {BYTE(bits >> 8), BYTE(bits)};
        double value = 0;
        ASSERT_EQ(QueryDoubleFromData(&value, data, 2, ENDIAN_TYPE_BIG), 0);
        // A NaN is unequal even to itself, so it is compared by kind and sign, and the round trip
        // below is skipped for it.
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(value)) << std::hex << pattern;
            ASSERT_EQ(std::signbit(value), std::signbit(expected)) << std::hex << pattern;
            continue;
        }
        ASSERT_EQ(value, expected) << std::hex << pattern;
        // Needed beside the value check because 0.0 == -0.0: pattern 0x8000 would otherwise pass
        // with its sign lost.
        ASSERT_EQ(std::signbit(value), std::signbit(expected)) << std::hex << pattern;
        ASSERT_EQ(halfOf(value), bits) << std::hex << pattern;
    }
}
#endif

// Halfway between two neighbouring finite halves rounds away from zero; just below stays.
TEST(ByteOrder, HalfMidpointsRoundAwayFromZero)
{
    // Stops before 0x7BFF, the largest finite half, so that bits + 1 is still finite. Consecutive
    // patterns are neighbouring values, also where the exponent changes.
    for (uint16_t bits = 0; bits < 0x7BFF; ++bits) {
        double low = 0, high = 0;
        const BYTE a[2] = {BYTE(bits >> 8), BYTE(bits)};
        const BYTE b[2] = {BYTE((bits + 1) >> 8), BYTE(bits + 1)};
        QueryDoubleFromData(&low, a, 2, ENDIAN_TYPE_BIG);
        QueryDoubleFromData(&high, b, 2, ENDIAN_TYPE_BIG);
        // Exact in a double, since the midpoint needs just one more significant bit than a half
        // has. For bits 0 it is 2^-25.
        const double middle = (low + high) / 2;
        ASSERT_EQ(halfOf(middle), bits + 1) << std::hex << bits;
        ASSERT_EQ(halfOf(-middle), (bits + 1) | 0x8000) << std::hex << bits;
        // The midpoint fits a float exactly, so the step towards zero gives the nearest float
        // below it, which must round down to the lower neighbour.
        ASSERT_EQ(halfOf(std::nextafter(float(middle), 0.0f)), bits) << std::hex << bits;
    }
}

TEST(ByteOrder, ProcessorIsLittleEndian)
{
    // The expected order is fixed, so this test fails on a big endian processor.
    EXPECT_EQ(GetCurrentByteOrder(), ENDIAN_TYPE_LITTLE);
}

} // namespace
