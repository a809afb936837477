// Bit and integer writes: the bits a write touches, its notices, refusals, and a round trip
// through a bit access and QuerySignedIntFromDataBits for every offset and length.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytearrayfixture.h"

namespace
{

using V = std::vector<uint8_t>;

struct BitWriteCase {
    const char *name;
    V bytes;
    BYTEARRAYRANGE bits;
    V source;
    V result;
};
// Bit 0 is the top bit of the first byte, and the source is used from its end. For {8, 8} with AB
// CD only CD is written, and the two low bits of 03 at bit 3 give 0001 1000, which is 18.
const BitWriteCase kBitWrites[] = {
    {"byte_across_two", {0x00, 0x00}, {4, 8}, {0xFF}, {0x0F, 0xF0}},
    {"two_bits_inside_byte", {0x00}, {3, 2}, {0x03}, {0x18}},
    {"whole_bytes_take_source_bytes", {1, 2, 3}, {8, 16}, {0xAB, 0xCD}, {1, 0xAB, 0xCD}},
    {"whole_bytes_take_last_source_bytes", {1, 2}, {8, 8}, {0xAB, 0xCD}, {1, 0xCD}},
};
class WriteBufferBits : public testing::TestWithParam<BitWriteCase>
{
};
TEST_P(WriteBufferBits, ReplacesOnlyTheRangeInOneBracket)
{
    const BitWriteCase &c = GetParam();
    MemoryArray f(c.bytes);
    V source = c.source;
    BYTEBUFFER buffer = {source.size(), source.size(), 1, 256, source.data()};
    BYTEARRAYRANGE bits = c.bits;
    ASSERT_EQ(ByteArrayWriteBufferBits(f.array, &bits, &buffer), 0);
    EXPECT_EQ(f.bytes(), c.result);
    // Notices speak of whole bytes even when the write covers only some bits. For {4, 8} the first
    // byte is 0 and the last is 11 / 8 = 1, so two bytes are covered. The subtraction of 1 matters
    // when the range ends on a byte border: {8, 8} covers one byte, not two.
    const uint64_t first = c.bits.Pos / 8,
                   covered = (c.bits.Pos + c.bits.Length - 1) / 8 - first + 1;
    const std::vector<Notice> expected = {will(1, first, covered, 1), will(3, first, covered, 1),
                                          did(3, first, covered, 1),  will(2, first, covered, 1),
                                          did(2, first, covered, 1),  did(1, first, covered, 1)};
    EXPECT_EQ(f.log.notices, expected);
}
INSTANTIATE_TEST_SUITE_P(ByteArray, WriteBufferBits, testing::ValuesIn(kBitWrites),
                         caseName<BitWriteCase>);

struct IntWriteCase {
    const char *name;
    V bytes;
    BYTEARRAYRANGE bits;
    UINT64 value;
    ENDIAN_TYPE order;
    RC rc;
    V result;
};
// Only the low bits of the value that fit the field are used, so 1F in four bits becomes F. Little
// order puts the low byte first and the rest after it: ABC in twelve bits is BC A0, against AB C0
// in big order. Writing 5 into bits 4 to 6 of FF gives 1111 1011, which is FB. More than 64 bits,
// none at all, the dynamic order and a field past the end are each refused with the bytes
// unchanged.
const IntWriteCase kIntWrites[] = {
    {"big_whole_bytes", {0, 0}, {0, 16}, 0x1234, ENDIAN_TYPE_BIG, 0, {0x12, 0x34}},
    {"little_whole_bytes", {0, 0}, {0, 16}, 0x1234, ENDIAN_TYPE_LITTLE, 0, {0x34, 0x12}},
    {"big_three_bits", {0xFF}, {4, 3}, 5, ENDIAN_TYPE_BIG, 0, {0xFB}},
    {"little_twelve_bits_keep_order", {0, 0}, {0, 12}, 0xABC, ENDIAN_TYPE_LITTLE, 0, {0xBC, 0xA0}},
    {"big_twelve_bits", {0, 0}, {0, 12}, 0xABC, ENDIAN_TYPE_BIG, 0, {0xAB, 0xC0}},
    {"value_cut_to_field", {0}, {0, 4}, 0x1F, ENDIAN_TYPE_BIG, 0, {0xF0}},
    {"sixty_five_bits", V(9, 0), {0, 65}, 1, ENDIAN_TYPE_BIG, RC_OUT_OF_RANGE, V(9, 0)},
    {"zero_bits", {7}, {0, 0}, 1, ENDIAN_TYPE_BIG, RC_BUFFER_TOO_SMALL, {7}},
    {"dynamic_order", {7}, {0, 8}, 1, ENDIAN_TYPE_DYNAMIC, RC_INVALID_PARAMETER, {7}},
    {"unaligned_past_end", {7}, {6, 4}, 1, ENDIAN_TYPE_BIG, RC_INVALID_PARAMETER, {7}},
    {"aligned_past_end", {7}, {8, 8}, 1, ENDIAN_TYPE_BIG, RC_INVALID_PARAMETER, {7}},
};
class WriteInt : public testing::TestWithParam<IntWriteCase>
{
};
TEST_P(WriteInt, WritesFieldOrRefusesBeforeNotices)
{
    const IntWriteCase &c = GetParam();
    MemoryArray f(c.bytes);
    BYTEARRAYRANGE bits = c.bits;
    EXPECT_EQ(ByteArrayWriteUnsignedInt(f.array, &bits, c.value, c.order), c.rc);
    EXPECT_EQ(f.bytes(), c.result);
    // Every refusal must come before the first notice, so listeners never hear of a write that
    // doesn't happen.
    if (c.rc) {
        EXPECT_TRUE(f.log.notices.empty());
    }
}
INSTANTIATE_TEST_SUITE_P(ByteArray, WriteInt, testing::ValuesIn(kIntWrites),
                         caseName<IntWriteCase>);

// An empty range is a success here, without even a bracket, whereas the integer write refuses a
// field of zero bits with RC_BUFFER_TOO_SMALL.
TEST(ByteArray, WriteOfNoBitsChangesAndSendsNothing)
{
    MemoryArray f({0x55});
    V source = {0xFF};
    BYTEBUFFER buffer = {1, 1, 1, 256, source.data()};
    BYTEARRAYRANGE none = {3, 0};
    EXPECT_EQ(ByteArrayWriteBufferBits(f.array, &none, &buffer), 0);
    EXPECT_EQ(f.bytes(), V({0x55}));
    EXPECT_TRUE(f.log.notices.empty());
}

// A value written into N bits at any offset reads back, through the alignment the parser uses
// for the order, as the same N-bit two's-complement number; the bits around it stay.
TEST(ByteArray, SignedWritesRoundTripAtEveryOffsetAndLength)
{
    std::mt19937_64 rng(5);
    for (ENDIAN_TYPE order : {ENDIAN_TYPE_BIG, ENDIAN_TYPE_LITTLE}) {
        for (uint64_t offset = 0; offset < 8; ++offset) {
            for (uint64_t bits = 1; bits <= 64; ++bits) {
                SCOPED_TRACE(testing::Message()
                             << "order " << order << " offset " << offset << " bits " << bits);
                // The field starts in the second byte and ends at bit 79 at the latest, since 8 +
                // 7 + 64 = 79. A full byte before it and at least one bit after it therefore
                // remain to show any spill.
                const V around = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0xF0, 0x0F, 0xE7, 0x7E};
                MemoryArray f(around);
                const int64_t value = int64_t(rng());
                // The left shift drops the bits that don't fit, and the signed right shift copies
                // the field's top bit downwards. With four bits 1001 this gives -7.
                const int64_t expected =
                    bits == 64 ? value : int64_t(uint64_t(value) << (64 - bits)) >> (64 - bits);
                BYTEARRAYRANGE field = {8 + offset, bits};
                ASSERT_EQ(ByteArrayWriteSignedInt(f.array, &field, value, order), 0);
                BYTEVIEW *view = nullptr;
                ByteViewCreate(&view, f.array);
                const BYTE *data = nullptr;
                size_t count = 0;
                // The alignment has to match the order used for reading. Big order expects the
                // field's last bit at the end of a byte, and little order expects its first bit at
                // the start of one.
                const BYTE_ALIGNMENT alignment =
                    order == ENDIAN_TYPE_BIG ? BYTE_ALIGNMENT_RIGHT : BYTE_ALIGNMENT_LEFT;
                ASSERT_EQ(ByteViewAccessBits(view, &field, alignment, &data, &count), 0);
                INT64 read = 0;
                ASSERT_EQ(QuerySignedIntFromDataBits(&read, data, bits, order), 0);
                EXPECT_EQ(read, expected);
                ByteViewDestroy(view);
                const V now = f.bytes();
                // All 80 bits are visited one by one and those of the field are skipped, so a
                // neighbouring bit changed within a shared byte is found too.
                for (uint64_t bit = 0; bit < 80; ++bit) {
                    if (bit >= field.Pos && bit < field.Pos + bits)
                        continue;
                    const uint8_t mask = uint8_t(0x80 >> (bit % 8));
                    ASSERT_EQ(now[bit / 8] & mask, around[bit / 8] & mask) << "bit " << bit;
                }
            }
        }
    }
}

} // namespace
