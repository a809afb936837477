/*
 * Checks how text passes between QString and the engine's string handles, who owns such a handle,
 * and how bytes are written as hex. Two tables feed the parameterized tests, one row per test, and
 * each row's name becomes part of the test's name. The ownership test mixes EngineString with the
 * engine's plain calls, so there the extra reference has to be given back by hand.
 */
#include <gtest/gtest.h>

#include "shell/EngineString.h"

namespace {

struct BridgeCase {
    const char *name;
    QString text;
    // Counts UTF-16 units, not characters: "a", one emoji and "z" make 1 + 2 + 1 = 4.
    int32_t units;
};

const BridgeCase kBridgeCases[] = {
    {"empty", QStringLiteral(""), 0},
    {"ascii", QStringLiteral("Structure 1"), 11},
    {"outside_the_bmp", QString::fromUtf8("a\xF0\x9F\x98\x80z"), 4},
    {"latin_and_cjk", QString::fromUtf8("\xC3\xA4\xE6\x97\xA5"), 2},
    {"embedded_zero", QString(QChar(u'x')) + QChar(0) + QChar(u'y'), 3},
};

class Bridge : public testing::TestWithParam<BridgeCase> {};

} // namespace

TEST_P(Bridge, TextCrossesAsUtf16BothWays)
{
    const BridgeCase &c = GetParam();
    const EngineString engine = EngineString::fromQString(c.text);
    // Also holds for the empty row: empty text gets a real handle and comes back empty, not null.
    ASSERT_FALSE(engine.isNull());
    const UCCHAR *units = nullptr;
    // Starts at -1 so that a query which leaves it unset cannot pass for the empty row's 0.
    int32_t count = -1;
    ASSERT_EQ(StringQueryUnicodeString(engine.handle(), &units, &count), 0);
    EXPECT_EQ(count, c.units);
    const QString back = engine.toQString();
    EXPECT_FALSE(back.isNull());
    EXPECT_EQ(back, c.text);
}

// GoogleTest accepts only letters, digits and underscores here and needs the names to be unique,
// so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(EngineString, Bridge, testing::ValuesIn(kBridgeCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(EngineString, NullHandleGivesNullText)
{
    EXPECT_TRUE(EngineString::toQString(nullptr).isNull());
    EXPECT_TRUE(EngineString().toQString().isNull());
}

// The owner gives its reference back; a reference taken by a keeper outlives it.
TEST(EngineString, OwnerReleasesAndMovesItsHandle)
{
    HSTRING kept = nullptr;
    {
        EngineString first = EngineString::fromQString(QStringLiteral("kept"));
        ASSERT_EQ(StringCreateReference(&kept, first.handle()), 0);
        EngineString second = std::move(first);
        // The move empties the source, so just one of the two owners gives the handle back.
        EXPECT_TRUE(first.isNull());
        EXPECT_EQ(second.handle(), kept);
    }
    EXPECT_EQ(EngineString::toQString(kept), QStringLiteral("kept"));
    EXPECT_EQ(StringDestroy(kept), 0);
}

namespace {

struct HexCase {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *hex;
};

const HexCase kHexCases[] = {
    {"no_bytes", {}, ""},
    {"low_middle_high", {0x00, 0xAB, 0xFF}, "00ABFF"},
    {"every_digit", {0x01, 0x23, 0x45, 0x67, 0x89, 0xCD, 0xEF}, "0123456789CDEF"},
};

class HexText : public testing::TestWithParam<HexCase> {};

} // namespace

TEST_P(HexText, TwoUpperCaseDigitsPerByte)
{
    const HexCase &c = GetParam();
    // For no_bytes, data() may be null; the length of 0 goes with it.
    EXPECT_EQ(hexStringWithBuffer(c.bytes.data(), c.bytes.size()), QString::fromLatin1(c.hex));
}

INSTANTIATE_TEST_SUITE_P(EngineString, HexText, testing::ValuesIn(kHexCases),
                         [](const auto &i) { return std::string(i.param.name); });
