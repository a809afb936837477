// The find panel's five linked forms without a window: what typing into one form makes of
// the others, checked against Python's struct for the floating-point forms.
#include "file/FindValueModel.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Python's struct packing of value with format ('>e', '<f', ...), as upper-case hex.
QString pythonPacked(const char *format, double value)
{
    // The expected bytes come from a separate Python process, so they do not share the model's own
    // conversion code. A timeout fails the test but does not stop it, and the caller then compares
    // with whatever was printed.
    QProcess python;
    // After -c, argv[1] is the format and argv[2] the value. QString::number writes six
    // significant digits by default, enough for 1.5; a value needing more would be rounded before
    // Python packs it.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import struct,sys; print(struct.pack(sys.argv[1], float(sys.argv[2])).hex().upper())"),
                  QString::fromLatin1(format), QString::number(value)});
    EXPECT_TRUE(python.waitForFinished(30000));
    return QString::fromLatin1(python.readAllStandardOutput()).trimmed();
}

// One edit on a fresh model and the state it must leave. integerLength is an index, not a byte
// count: 0, 1, 2 and 3 stand for 1, 2, 4 and 8 bytes.
struct LinkCase {
    const char *name;
    std::function<void(FindValueModel &)> edit;
    QString hex;
    int integerLength;
    bool isSigned;
};

// Typed numbers raise the length index when they do not fit: 300 is 0x012C, so index 0 becomes 1,
// and -300 is 65536 - 300 = 0xFED4. Typed hex keeps its digits, so ABC stays three long although
// it needs two bytes.
const LinkCase kLinkCases[] = {
    {"IntegerGrowsToTwoBytesBigEndian", [](FindValueModel &m) { m.setIntegerValue("300"); },
     "012C", 1, false},
    {"IntegerLittleEndian",
     [](FindValueModel &m) {
         m.setNumberEndian(1);
         m.setIntegerValue("300");
     },
     "2C01", 1, false},
    {"NegativeWhileUnsignedSwitchesToSigned",
     [](FindValueModel &m) { m.setIntegerValue("-1"); }, "FF", 0, true},
    {"NegativeBeyondOneByteGrows", [](FindValueModel &m) { m.setIntegerValue("-300"); },
     "FED4", 1, true},
    {"EightByteUnsigned",
     [](FindValueModel &m) { m.setIntegerValue("18446744073709551615"); }, "FFFFFFFFFFFFFFFF",
     3, false},
    {"ThreeHexDigitsNeedTwoBytes", [](FindValueModel &m) { m.setHexValue("ABC"); }, "ABC", 1,
     false},
    {"NineHexDigitsNeedEightBytes", [](FindValueModel &m) { m.setHexValue("123456789"); },
     "123456789", 3, false},
    {"BinaryDigits", [](FindValueModel &m) { m.setBinaryValue("101"); }, "05", 0, false},
    {"TextInLatin1", [](FindValueModel &m) { m.setStringValue(QStringLiteral("Hi\u00E9")); },
     "4869E9", 0, false},
    {"LengthChangeRewritesTheTypedInteger",
     [](FindValueModel &m) {
         // The order matters: 300 first picks two bytes (012C), and the longer length then
         // rewrites it as 0000012C.
         m.setIntegerValue("300");
         m.setIntegerLength(2);
     },
     "0000012C", 2, false},
    {"NoNumberGivesNoBytes", [](FindValueModel &m) { m.setIntegerValue("12x"); }, "", 0, false},
};

class Linking : public testing::TestWithParam<LinkCase> {};

} // namespace

TEST_P(Linking, EditingOneFormDerivesTheHex)
{
    FindValueModel model;
    GetParam().edit(model);
    EXPECT_EQ(model.hexValue().toStdString(), GetParam().hex.toStdString());
    EXPECT_EQ(model.integerLength(), GetParam().integerLength);
    EXPECT_EQ(model.numberSigned(), GetParam().isSigned);
}

INSTANTIATE_TEST_SUITE_P(FindValueModel, Linking, testing::ValuesIn(kLinkCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FindValueModel, HexDerivesEveryOtherForm)
{
    FindValueModel model;
    model.setHexValue("ABC");
    // An odd digit count is filled with a zero in front, giving 0A BC and not AB 0C.
    EXPECT_EQ(FindValueModel::convertHexString(model.hexValue()), QByteArray("\x0A\xBC", 2));
    EXPECT_EQ(model.binaryValue(), QStringLiteral("101010111100"));
    EXPECT_EQ(model.integerValue(), QStringLiteral("2748"));
    // Only the reading of the bytes changes: 0x0ABC is 2748, 0xBC0A is 48138.
    model.setNumberEndian(1);
    EXPECT_EQ(model.integerValue(), QStringLiteral("48138")) << "BC 0A read little endian";
    EXPECT_EQ(model.hexValue(), QStringLiteral("ABC")) << "the typed hex stays";
    EXPECT_EQ(model.lastChange(), FindValueModel::Hex);
}

TEST(FindValueModel, FloatsEqualPythonsStruct)
{
    // Float length indexes 1, 2 and 3 pair with Python's half, single and double codes. 1.5 is
    // exact in all three, so no rounding can blur the comparison.
    const struct {
        int floatLength;
        char code;
    } sizes[] = {{1, 'e'}, {2, 'f'}, {3, 'd'}};
    for (const auto &size : sizes)
        for (int endian : {0, 1}) {
            FindValueModel model;
            model.setFloatLength(size.floatLength);
            model.setNumberEndian(endian);
            model.setFloatValue("1.5");
            const char format[] = {endian == 0 ? '>' : '<', size.code, '\0'};
            EXPECT_EQ(model.hexValue(), pythonPacked(format, 1.5)) << format;
            EXPECT_EQ(model.floatValue(), QStringLiteral("1.5"));
            // Read back from the hex, as the other forms are.
            model.setHexValue(model.hexValue());
            EXPECT_EQ(model.floatValue(), QStringLiteral("1.5")) << format;
        }
}

TEST(FindValueModel, CodePageSwitchReencodesTypedTextElseDecodesTheHex)
{
    FindValueModel model;
    model.setStringValue(QStringLiteral("\u00E9"));
    EXPECT_EQ(model.hexValue(), QStringLiteral("E9"));
    model.setCurrentEncoding(QStringLiteral("UTF-8"));
    EXPECT_EQ(model.hexValue(), QStringLiteral("C3A9")) << "typed last: re-encoded";
    EXPECT_EQ(model.stringValue(), QStringLiteral("\u00E9"));

    // A second model is needed because the first one has text as its last change, which would be
    // encoded again.
    FindValueModel typedHex;
    typedHex.setHexValue("C3A9");
    typedHex.setCurrentEncoding(QStringLiteral("UTF-8"));
    EXPECT_EQ(typedHex.hexValue(), QStringLiteral("C3A9")) << "hex typed last: kept";
    EXPECT_EQ(typedHex.stringValue(), QStringLiteral("\u00E9")) << "decoded again";
}

TEST(FindValueModel, ShortHexStandsForTheLowOrderBytes)
{
    FindValueModel model;
    // The index counts digits from the right. Past the front the digit is 0, while 0xFF, too large
    // for a hex digit, marks a bad character.
    EXPECT_EQ(FindValueModel::hexValueAtIndexFromEnd(0, "1F"), 0xF);
    EXPECT_EQ(FindValueModel::hexValueAtIndexFromEnd(2, "1F"), 0);
    EXPECT_EQ(FindValueModel::hexValueAtIndexFromEnd(0, "1G"), 0xFF);
    model.setIntegerLength(2);
    EXPECT_EQ(model.integerFromHex("1F"), QStringLiteral("31"));
    // Padding goes in front here too: 0x00003F80 is a tiny subnormal, whereas padding behind would
    // give 3F800000, which is 1.0.
    model.setFloatLength(2);
    EXPECT_EQ(model.floatFromHex("3F80"), QStringLiteral("2.2779507836064226e-41")) << "00003F80 as single";
    EXPECT_EQ(FindValueModel::convertHexString("ABC"), QByteArray("\x0A\xBC", 2));
    EXPECT_EQ(FindValueModel::convertHexString(""), QByteArray());
    EXPECT_EQ(FindValueModel::convertHexString("7"), QByteArray("\x07", 1));
}
