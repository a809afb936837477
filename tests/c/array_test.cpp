// Shifted copies and bit overlays: tables of small bit strings.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "array.h"

namespace
{

// The buffer borrows the vector's memory, with the first two fields both set to the vector's size.
// The vector must outlive the buffer and must not be resized while the buffer is in use.
BYTEBUFFER over(std::vector<uint8_t> &bytes)
{
    return BYTEBUFFER{bytes.size(), bytes.size(), 1, DYNAMIC_ARRAY_INCREMENT, bytes.data()};
}

struct ShiftCase {
    const char *name;
    std::vector<uint8_t> source;
    int shift;
    bool right;
    size_t outputSize;
    std::vector<uint8_t> output; /* destination preset to 0xEE */
};
// The bytes act as one bit string with the top bit of the first byte in front. Shifting AB CD
// right by 4 gives 0A BC D0, and with only two output bytes the final D is lost. Shifting 01 80
// left by 7 gives C0 00, since the two set bits move to the very front.
const ShiftCase kShifts[] = {
    {"no_shift_copies", {0x12, 0x34}, 0, true, 2, {0x12, 0x34}},
    {"right_into_one_more_byte", {0xAB, 0xCD}, 4, true, 3, {0x0A, 0xBC, 0xD0}},
    {"right_same_size_drops_low_bits", {0xAB, 0xCD}, 4, true, 2, {0x0A, 0xBC}},
    {"right_leaves_bytes_past_source", {0xFF}, 1, true, 3, {0x7F, 0x80, 0xEE}},
    {"left_pulls_next_byte", {0x12, 0x34}, 4, false, 2, {0x23, 0x40}},
    {"left_into_fewer_bytes", {0x12, 0x34}, 4, false, 1, {0x23}},
    {"left_by_seven", {0x01, 0x80}, 7, false, 2, {0xC0, 0x00}},
};
class ShiftedCopy : public testing::TestWithParam<ShiftCase>
{
};
TEST_P(ShiftedCopy, MovesBits)
{
    const ShiftCase &c = GetParam();
    std::vector<uint8_t> out(c.outputSize, 0xEE), source = c.source;
    BYTEBUFFER destination = over(out), from = over(source);
    EXPECT_EQ(CopyShiftedByteBuffer(&destination, &from, c.shift, c.right), 0);
    EXPECT_EQ(out, c.output);
}
INSTANTIATE_TEST_SUITE_P(Array, ShiftedCopy, testing::ValuesIn(kShifts),
                         [](const auto &i) { return std::string(i.param.name); });

struct OverlayCase {
    const char *name;
    std::vector<uint8_t> target;
    std::vector<uint8_t> source;
    int offset, count;
    std::vector<uint8_t> result;
};
// The offset counts from the top bit of the first target byte, and the bits come from the end of
// the source. Twelve bits of AB CD are therefore BCD, stored as BC D0. Clearing three bits of FF
// at offset 2 leaves 1100 0111, which is C7.
const OverlayCase kOverlays[] = {
    {"byte_across_two", {0x00, 0x00}, {0xFF}, 4, 8, {0x0F, 0xF0}},
    {"two_bits_inside_byte", {0x00}, {0x03}, 3, 2, {0x18}},
    {"clears_inside_set_byte", {0xFF}, {0x00}, 2, 3, {0xC7}},
    {"last_bits_of_longer_source", {0x00, 0x00}, {0xAB, 0xCD}, 0, 12, {0xBC, 0xD0}},
    {"keeps_head_and_tail_over_three", {0xFF, 0xFF, 0xFF}, {0x00, 0x00}, 6, 14, {0xFC, 0x00, 0x0F}},
    {"whole_bytes", {0x11, 0x22}, {0xAB, 0xCD}, 0, 16, {0xAB, 0xCD}},
    {"short_source_pads_zeros", {0xFF, 0xFF}, {0x01}, 0, 16, {0x00, 0x01}},
};
class Overlay : public testing::TestWithParam<OverlayCase>
{
};
TEST_P(Overlay, ReplacesOnlyTheRange)
{
    const OverlayCase &c = GetParam();
    std::vector<uint8_t> target = c.target, source = c.source;
    BYTEBUFFER t = over(target), s = over(source);
    EXPECT_EQ(OverlayShiftedByteBuffer(&t, &s, c.offset, c.count), 0);
    EXPECT_EQ(target, c.result);
}
INSTANTIATE_TEST_SUITE_P(Array, Overlay, testing::ValuesIn(kOverlays),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Array, OverlayOfEmptyTargetIsRefused)
{
    std::vector<uint8_t> source = {1};
    // The empty braces zero every field, so the target has no bytes and a null data pointer.
    BYTEBUFFER t{}, s = over(source);
    EXPECT_EQ(OverlayShiftedByteBuffer(&t, &s, 0, 1), RC_OUT_OF_MEMORY);
}

} // namespace
