// Binary elements read over a PNG file that the test writes: lengths in bytes, bits and the
// remaining size, the cut at 1024 bytes, and runs that do not fit.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elementbinary.h"
#include "elementint.h"
#include "elementtest.h"
#include "recordinglog.h"
#include "tracecapture.h"

namespace {

// The 8-byte PNG signature, an IHDR chunk (length 13) and 2000 bytes of a data chunk.
std::vector<BYTE> pngBytes()
{
    // 41 bytes of header: signature 8, IHDR chunk 25 (length, tag, 13 bytes of data, checksum),
    // then length and tag of the data chunk. The length field 0x07D0 is 2000, the size added
    // below, so the file has 2041 bytes. The positions 33 and 41 in kReads depend on this layout.
    std::vector<BYTE> bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H',
                               'D',  'R', 0,   0,   0,    1,    0,    0,    0, 1, 8, 2, 0,  0,
                               0,    0x90, 0x77, 0x53, 0xDE, 0, 0, 0x07, 0xD0, 'I', 'D', 'A', 'T'};
    const size_t header = bytes.size();
    bytes.resize(header + 2000);
    for (size_t i = 0; i < 2000; ++i)
        bytes[header + i] = static_cast<BYTE>(i);
    return bytes;
}

// A file written by the test, mapped into a byte array with a view and a log source.
class PngFile {
public:
    // The checks are EXPECT because ASSERT returns from the function, which a constructor does not
    // allow. A failed step is therefore reported and the next ones still run.
    PngFile() : bytes(pngBytes())
    {
        const char *folder = getenv("TMPDIR");
        m_path = std::string(folder ? folder : "/tmp") + "/elementbinary_XXXXXX";
        // mkstemp replaces the six X in place, so from here on m_path is the real name, used for
        // mapping and for unlink.
        const int fd = mkstemp(m_path.data());
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        BYTESTORAGE *storage = nullptr;
        EXPECT_EQ(ByteStorageCreateFromMappedFile(&storage, m_path.c_str(), 1), 0);
        EXPECT_EQ(ByteArrayCreate(&m_array), 0);
        EXPECT_EQ(ByteArrayAppend(m_array, storage), 0);
        // Only the local handle is given up; the array is still read through the view, so it has
        // to hold the storage itself.
        EXPECT_EQ(ByteStorageDestroy(storage), 0);
        EXPECT_EQ(ByteViewCreate(&context.view, m_array), 0);
        EXPECT_EQ(LogSrcCreate(&context.logSource), 0);
        EXPECT_EQ(LogAttachSrc(log.log, context.logSource), 0);
    }
    ~PngFile()
    {
        // The log source goes before the member log, which is destroyed only after this body. View
        // and array follow in reverse order of creation, and the file is removed last.
        LogSrcDestroy(context.logSource);
        ByteViewDestroy(context.view);
        ByteArrayDestroy(m_array);
        unlink(m_path.c_str());
    }
    PngFile(const PngFile &) = delete;
    PngFile &operator=(const PngFile &) = delete;

    int64_t bits() const { return static_cast<int64_t>(bytes.size()) * 8; }

    const std::vector<BYTE> bytes;
    RecordingLog log;
    ELEMENT_READ_CONTEXT context = {};

private:
    std::string m_path;
    BYTEARRAY *m_array = nullptr;
};

// The bits [position, position + count) of bytes, most significant first, padded with zero bits
// in front to whole bytes, so that the last bit is the lowest bit of the last byte.
std::vector<BYTE> rightAligned(const std::vector<BYTE> &bytes, int64_t position, int64_t count)
{
    // Example: 11 bits from position 3 of 0x89 0x50 are 01001 and 010100. They need (11 + 7) / 8 =
    // 2 bytes with pad = 16 - 11 = 5, which gives 0x02 0x54.
    std::vector<BYTE> out(static_cast<size_t>((count + 7) / 8), 0);
    const int64_t pad = static_cast<int64_t>(out.size()) * 8 - count;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t bit = position + i;
        if (bytes[static_cast<size_t>(bit / 8)] & (0x80 >> (bit % 8)))
            out[static_cast<size_t>((pad + i) / 8)] |= static_cast<BYTE>(0x80 >> ((pad + i) % 8));
    }
    return out;
}

struct ReadCase {
    const char *name;
    int64_t length; // as set on the element
    LENGTH_UNIT unit;
    int64_t position; // bits
    // Zero is a real value here (nothing_remaining), so the marker for the end of the file has to
    // be negative.
    int64_t remaining; // bits; -1: to the end of the file
    // Bits again, and the whole length even if the value is cut or the read fails.
    int64_t readLength;
    size_t valueBytes; // 0: no value
    bool failed;
};

// long_run_is_cut fits exactly: 2041 - 41 = 2000 bytes or 16000 bits, of which the value holds
// 1024 bytes. In remaining_size, 100 bits take 13 bytes with 4 padding bits. too_long wants 32
// bits where 16 remain, and nothing_remaining starts at the end of the file, where a length of 0
// also counts as failed.
const ReadCase kReads[] = {
    {"signature", 8, LENGTH_BYTE, 0, -1, 64, 8, false},
    {"ihdr_tag_in_bits", 32, LENGTH_BIT, 96, -1, 32, 4, false},
    {"remaining_size", -1, LENGTH_BYTE, 8 * 33, 100, 100, 13, false},
    {"odd_bits_off_a_byte", 11, LENGTH_BIT, 3, -1, 11, 2, false},
    {"long_run_is_cut", 2000, LENGTH_BYTE, 8 * 41, -1, 16000, 1024, false},
    {"too_long", 4, LENGTH_BYTE, 0, 16, 32, 0, true},
    {"nothing_remaining", -1, LENGTH_BYTE, 8 * 2041, 0, 0, 0, true},
};

class BinaryRead : public testing::TestWithParam<ReadCase> {};

TEST_P(BinaryRead, GivesTheBytesAndTheWholeLength)
{
    const ReadCase &c = GetParam();
    PngFile file;
    Element element(ELEMENT_BINARY, "data");
    ASSERT_EQ(StructureElementBinarySetLength(element, c.length, nullptr, c.unit), 0);
    const int64_t remaining = c.remaining < 0 ? file.bits() - c.position : c.remaining;
    VALUE *value = nullptr;
    int64_t length = -9;
    // failed starts as the opposite of the expected result and length as -9, so a read that leaves
    // them unset cannot pass.
    bool failed = !c.failed, enabled = false;
    ASSERT_EQ(ReadBinaryElement(&file.context, element, c.position, remaining, &value, &length, &failed, &enabled), 0);
    EXPECT_EQ(length, c.readLength);
    EXPECT_EQ(failed, c.failed);
    EXPECT_TRUE(enabled);
    if (c.valueBytes == 0) {
        EXPECT_EQ(value, nullptr);
        // For too_long this reads "Length '32' bits for element 'data' exceeds remaining size of
        // '16' bits": both numbers are in bits although the element was set in bytes.
        const std::string text = "Length '" + std::to_string(c.readLength) +
                                 "' bits for element 'data' exceeds remaining size of '" +
                                 std::to_string(remaining) + "' bits";
        // ASSERT, because the next lines call front(), which needs a message in the list.
        ASSERT_TRUE(hasMessage(file.log.messages, "BIN", text));
        EXPECT_EQ(file.log.messages.front().severity, SEVERITY_DEBUG);
        EXPECT_EQ(file.log.messages.front().position, c.position);
        EXPECT_EQ(file.log.messages.front().unit, 1);
        return;
    }
    ASSERT_NE(value, nullptr);
    const BYTE *data = nullptr;
    uint64_t count = 0;
    ASSERT_EQ(ValueQueryData(value, &data, &count), 0);
    ASSERT_EQ(count, c.valueBytes);
    // At most 8192 bits, or 1024 bytes, are expected. For the long run these are the first bytes
    // of the run, not the last ones.
    EXPECT_EQ(std::vector<BYTE>(data, data + count),
              rightAligned(file.bytes, c.position, std::min<int64_t>(c.readLength, 8192)));
    EXPECT_EQ(ValueDestroy(value), 0);
}

INSTANTIATE_TEST_SUITE_P(Element, BinaryRead, testing::ValuesIn(kReads),
                         [](const auto &info) { return std::string(info.param.name); });

// The parameterized tests run as Element/BinaryRead, so this plain suite of the same name does not
// mix two fixture classes in one suite.
TEST(BinaryRead, DisabledElementReadsButIsNotEnabled)
{
    PngFile file;
    Element element(ELEMENT_BINARY, "sig");
    ASSERT_EQ(StructureElementBinarySetLength(element, 8, nullptr, LENGTH_BYTE), 0);
    ASSERT_EQ(StructureElementSetDisabled(element, true), 0);
    VALUE *value = nullptr;
    int64_t length = 0;
    // Both flags start as true and must come back false: disabling an element clears enabled but
    // does not make the read fail.
    bool failed = true, enabled = true;
    ASSERT_EQ(ReadBinaryElement(&file.context, element, 0, file.bits(), &value, &length, &failed, &enabled), 0);
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(failed);
    EXPECT_EQ(ValueDestroy(value), 0);
}

TEST(BinaryRead, LengthWithVariablesNeedsAParse)
{
    PngFile file;
    Element element(ELEMENT_BINARY, "sized");
    Text expression("size");
    // The length is the expression "size", which names a variable. The context made by PngFile
    // holds only a view and a log source, so the read ends with RC_INVALID_CONTEXT and gives no
    // value.
    ASSERT_EQ(StructureElementBinarySetLength(element, 0, expression, LENGTH_BYTE), 0);
    VALUE *value = nullptr;
    int64_t length = 0;
    bool failed = false, enabled = false;
    TraceCapture trace;
    EXPECT_EQ(ReadBinaryElement(&file.context, element, 0, file.bits(), &value, &length, &failed, &enabled),
              RC_INVALID_CONTEXT);
    EXPECT_EQ(value, nullptr);
}

TEST(BinaryLength, QueryWithoutAnElementGivesTheRemainingSize)
{
    int64_t length = 0;
    // Any non-null value will do, as it is never followed. Together with LENGTH_BIT it shows that
    // the query writes text and unit and does not just leave them alone.
    HSTRING text = reinterpret_cast<HSTRING>(&length);
    LENGTH_UNIT unit = LENGTH_BIT;
    ASSERT_EQ(StructureElementBinaryQueryLength(nullptr, &length, &text, &unit), 0);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(unit, LENGTH_BYTE);
}

} // namespace
