// The interface string factory: digit conversions as tables, code pages against iconv, and the
// refusals the engine reports.
#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>

#include "file/StringFactory.h"

namespace {

using SF = StringFactory;

TEST(StringFactory, ConvertsBetweenHexBinaryAndData)
{
    EXPECT_EQ(SF::hexFromBinary(QStringLiteral("101")), QStringLiteral("05"));
    // Digits are padded on the left to whole bytes: nine ones become 00000001 11111111.
    EXPECT_EQ(SF::hexFromBinary(QStringLiteral("111111111")), QStringLiteral("01FF"));
    EXPECT_EQ(SF::hexFromBinary(QStringLiteral("")), QStringLiteral(""));
    EXPECT_EQ(SF::hexFromBinary(QStringLiteral("1x1")), QStringLiteral("05")) << "others are 0";
    EXPECT_EQ(SF::binaryFromHex(QStringLiteral("A5")), QStringLiteral("10100101"));
    // A letter that is no hex digit expands to four ones, unlike the stray character in binary
    // text above, which reads as 0.
    EXPECT_EQ(SF::binaryFromHex(QStringLiteral("g")), QStringLiteral("1111"));
    EXPECT_EQ(SF::binaryFromData(QByteArray("\x80\x01", 2)), QStringLiteral("1000000000000001"));
    // An odd count puts the lone digit first, so ABC is 0A BC and not AB 0C.
    EXPECT_EQ(SF::dataFromHex(QStringLiteral("ABC")), QByteArray("\x0a\xbc", 2));
    EXPECT_EQ(SF::dataFromHex(QStringLiteral("01 ab  FF")), QByteArray("\x01\xab\xff", 3));
    EXPECT_EQ(SF::dataFromHex(QStringLiteral("")), QByteArray());
    // Nine digits in one run, 1 00000001, give the same two bytes as two separate groups would, so
    // this holds under either reading of the blank.
    EXPECT_EQ(SF::dataFromBinary(QStringLiteral("1 00000001")), QByteArray("\x01\x01", 2));
    // Empty binary text is refused, whereas empty hex text gives empty data.
    EXPECT_EQ(SF::dataFromBinary(QStringLiteral("")), std::nullopt);
    // The explicit size is needed, because otherwise the byte array would end at the leading zero
    // byte.
    EXPECT_EQ(SF::hexFromData(QByteArray("\x00\x7f\xff", 3)), QStringLiteral("007FFF"));
}

TEST(StringFactory, ReadsNumbersFromHexAndBinary)
{
    // An empty optional means refusal. Text without digits counts as 0, a minus sign is accepted
    // only by the signed reader, and sixteen F digits fill all 64 bits, which is -1 when signed.
    // One bad digit refuses the whole text, so "12g" does not become 0x12.
    const struct {
        const char *text;
        std::optional<int64_t> signedValue;
        std::optional<uint64_t> unsignedValue;
    } cases[] = {
        {"-0x10", -16, std::nullopt},
        {"0x", 0, 0},
        {"", 0, 0},
        {"ff", 255, 255},
        {"FFFFFFFFFFFFFFFF", -1, UINT64_MAX},
        {"12g", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SF::longLongFromHex(QString::fromLatin1(c.text)), c.signedValue) << c.text;
        EXPECT_EQ(SF::unsignedLongLongFromHex(QString::fromLatin1(c.text)), c.unsignedValue) << c.text;
    }
    EXPECT_EQ(SF::unsignedLongLongFromBinary(QStringLiteral("100000000")), 256u);
    // Eight ones are 255, not -1: the top bit of a short number is not taken as a sign.
    EXPECT_EQ(SF::longLongFromBinary(QStringLiteral("11111111")), 255);
    EXPECT_TRUE(SF::isHexString(QStringLiteral("ab 01\tFF")));
    EXPECT_FALSE(SF::isHexString(QStringLiteral("ab-01")));
    // Stricter than the readers above, which take empty text as 0.
    EXPECT_FALSE(SF::isHexString(QStringLiteral("")));
    EXPECT_FALSE(SF::isHexString(QStringLiteral("\uff21"))) << "a full-width A is no digit";
}

// The bytes iconv gives for text in a code page, as upper-case hex.
QString iconvHex(const QString &text, const char *codepage)
{
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"),
                                          QStringLiteral("-t"), QString::fromLatin1(codepage)});
    iconv.waitForStarted();
    iconv.write(text.toUtf8());
    // iconv reads its input to the end, so without this it would keep waiting and
    // waitForFinished() would run into its timeout.
    iconv.closeWriteChannel();
    iconv.waitForFinished();
    return SF::hexFromData(iconv.readAllStandardOutput());
}

TEST(StringFactory, EncodesAndDecodesAsIconvDoes)
{
    SF factory;
    ASSERT_NE(factory.handle(), nullptr);
    const struct {
        // The two columns exist because the engine and iconv may spell the same code page
        // differently.
        const char *engineName;
        const char *iconvName;
        // The texts cover single bytes, a character beyond U+FFFF that takes two UTF-16 units, and
        // a mix of two-byte and one-byte characters.
        QString text;
    } cases[] = {
        {"windows-1252", "WINDOWS-1252", QStringLiteral("Caf\u00e9 \u20ac 5")},
        {"UTF-16LE", "UTF-16LE", QStringLiteral("A\u00e9\U0001F600")},
        {"Shift_JIS", "SHIFT_JIS", QStringLiteral("\u65e5\u672c\u8a9eabc")},
    };
    for (const auto &c : cases) {
        const QString encoding = QString::fromLatin1(c.engineName);
        const QString expected = iconvHex(c.text, c.iconvName);
        // Empty output means iconv did not run or does not know the code page, so there is nothing
        // to compare with. The assertion ends the whole test, not just this row.
        ASSERT_FALSE(expected.isEmpty()) << c.iconvName;
        EXPECT_EQ(factory.hexFromString(c.text, encoding), expected) << c.engineName;
        EXPECT_EQ(factory.stringFromHex(expected, encoding), c.text) << c.engineName;
        const QByteArray bytes = SF::dataFromHex(expected);
        EXPECT_EQ(factory.dataFromString(c.text, encoding), bytes) << c.engineName;
        EXPECT_TRUE(factory.canBeRepresented(c.text, encoding)) << c.engineName;
    }
    // This is the size of one unit; the emoji above still takes four bytes.
    EXPECT_EQ(factory.bytesPerCharForEncoding(QStringLiteral("UTF-16LE")), 2);
    EXPECT_EQ(factory.bytesPerCharForEncoding(QStringLiteral("ISO_8859-1:1987")), 1);
    EXPECT_FALSE(factory.canBeRepresented(QStringLiteral("\u65e5"), QStringLiteral("ISO_8859-1:1987")));
}

TEST(StringFactory, DecodesBytesOddHexAndRefusals)
{
    SF factory;
    const QString latin1 = QStringLiteral("ISO_8859-1:1987");
    // The digits split into 04 and 41. The first is a control character and shows as a dot, the
    // second is A.
    EXPECT_EQ(factory.stringFromHex(QStringLiteral("441"), latin1), QStringLiteral(".A"))
        << "an odd first digit is a byte of its own";
    const uint8_t bytes[] = {'a', 0x01, 'b'};
    // The last argument decides whether the control byte 0x01 is kept or replaced by a dot.
    EXPECT_EQ(factory.stringFromBytes(bytes, 3, latin1, false), QStringLiteral("a\u0001b"));
    EXPECT_EQ(factory.stringFromBytes(bytes, 3, latin1, true), QStringLiteral("a.b"));
    EXPECT_EQ(factory.stringFromBytes(bytes, 0, latin1, true), std::nullopt);
    // This failure comes back as ordinary text, not as an empty optional, so a caller cannot
    // detect it by testing for a value.
    EXPECT_EQ(factory.stringFromHex(QStringLiteral("4\u00e91"), latin1), QStringLiteral("<conversion error>"));
    EXPECT_EQ(factory.hexFromString(QStringLiteral(""), latin1), std::nullopt);
    EXPECT_EQ(factory.hexFromString(QStringLiteral("a"), QStringLiteral("no-such-codepage")), std::nullopt);
    // Here the code page name itself is not ASCII, and it is refused just as an unknown name is.
    EXPECT_EQ(factory.dataFromString(QStringLiteral("a"), QStringLiteral("\u00e9")), std::nullopt);
    EXPECT_EQ(SF::encodingTypeFromEncoding(QStringLiteral("UTF-8")), ENCODING_TYPE_UTF8);
    EXPECT_EQ(SF::encodingTypeFromEncoding(QStringLiteral("no-such-codepage")), ENCODING_TYPE_UNKNOWN);
}

TEST(StringFactory, PrintableCharsOfWideCodePagesAreRefusedUnchanged)
{
    SF factory;
    bool printable[256];
    // Starting with true everywhere makes a write of false visible after the refusal.
    std::fill(printable, printable + 256, true);
    EXPECT_EQ(factory.setPrintableChars(printable, QStringLiteral("UTF-16")), 40);
    EXPECT_TRUE(std::all_of(printable, printable + 256, [](bool b) { return b; }));
    ASSERT_EQ(factory.setPrintableChars(printable, QStringLiteral("ISO_8859-1:1987")), 0);
    EXPECT_TRUE(printable['A']);
    // This entry was true before the call, so false shows that the table was really filled; the
    // check on 'A' alone would pass with an untouched table.
    EXPECT_FALSE(printable[0x01]);
    EXPECT_GT(factory.countOfCodepages(), 100);
    EXPECT_FALSE(factory.objectInCodepagesAtIndex(0).isEmpty());
    // The count is one past the last valid index, and asking for it gives a null string.
    EXPECT_TRUE(factory.objectInCodepagesAtIndex(factory.countOfCodepages()).isNull());
}

} // namespace
