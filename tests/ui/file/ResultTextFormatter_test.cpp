// The texts of the results outline's number columns and of padding results.
#include "file/ResultTextFormatter.h"

#include <gtest/gtest.h>

#include "uitest.h"

namespace {

using namespace ResultTextFormatter;

// Values are counted in bits and shown as bytes, with leftover bits after a colon: 13 bits is 1
// byte and 5 bits, so "1:5". Only the byte part changes base: 75 bits back is "-9:3" in decimal
// and "-11:3" in octal.
TEST(ResultTextFormatter, ColumnTextsInEveryFormat)
{
    struct Case {
        const char *what;
        QString (*text)(int64_t bits, int format);
        int64_t bits;
        const char *hex, *decimal, *octal;
    };
    // Takes int64_t so that position fits the table's function pointer type, shared with offset
    // and length. It captures nothing, which is what lets it convert to a plain pointer.
    auto position = [](int64_t bits, int format) { return ResultTextFormatter::position(uint64_t(bits), format); };
    const Case cases[] = {
        {"position at bit 13", position, 13, "0x01:5", "1:5", "1:5"},
        {"position of whole bytes", position, 8 * 200, "0xC8", "200", "310"},
        {"position 0", position, 0, "0x00", "0", "0"},
        {"offset 3 bytes back", offset, -24, "-0x03", "-3", "-3"},
        {"offset at the parent's start", offset, 0, " 0x00", " 0", " 0"},
        {"offset 5 bytes on", offset, 40, "+0x05", "+5", "+5"},
        {"offset back with bits", offset, -(9 * 8 + 3), "-0x09:3", "-9:3", "-11:3"},
        {"offset on with bits", offset, 8 * 8 + 1, "+0x08:1", "+8:1", "+10:1"},
        {"length with bits", length, 20, "0x02:4", "2:4", "2:4"},
        {"length of bytes", length, 8 * 17, "0x11", "17", "21"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text(c.bits, Hex), QLatin1String(c.hex));
        EXPECT_EQ(c.text(c.bits, Decimal), QLatin1String(c.decimal));
        EXPECT_EQ(c.text(c.bits, Octal), QLatin1String(c.octal));
    }
}

TEST(ResultTextFormatter, PaddingTexts)
{
    // Only exactly one byte takes the singular. 20 bits keep their bit part as "2:4", and zero is
    // plural.
    EXPECT_EQ(padding(8), QStringLiteral("1 padding byte"));
    EXPECT_EQ(padding(20), QStringLiteral("2:4 padding bytes"));
    EXPECT_EQ(padding(24), QStringLiteral("3 padding bytes"));
    EXPECT_EQ(padding(0), QStringLiteral("0 padding bytes"));
}

TEST(ResultTextFormatter, UnknownFormatIsTracedAndGivesNoText)
{
    // Marks the trace before the bad calls, so since() can be searched for the message they cause.
    TraceFileMark mark;
    EXPECT_TRUE(position(16, 3).isNull());
    EXPECT_TRUE(offset(-16, -1).isNull());
    EXPECT_NE(mark.since().find("Unknown result position format: '3'"), std::string::npos);
}

} // namespace
