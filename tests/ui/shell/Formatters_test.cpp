// The formatters' typing checks, conversions and grouping, and the value transformers both ways.
#include <gtest/gtest.h>

#include "shell/BinaryFormatter.h"
#include "shell/DecimalNumberFormatter.h"
#include "shell/HexNumberFormatter.h"
#include "shell/HexStringFormatter.h"
#include "shell/HexValueTransformer.h"
#include "shell/NumberValueTransformer.h"
#include "shell/OctalValueTransformer.h"

namespace {

// validate takes both arguments by reference and may change them, so each check works on its own
// copy. The cursor stands at the end, as after typing the text.
QValidator::State check(const QValidator &validator, const char *text)
{
    QString input = QString::fromLatin1(text);
    int position = int(input.size());
    return validator.validate(input, position);
}

struct TypingCase {
    const char *name;
    const char *text;
    QValidator::State state;
};

// Acceptable is a finished entry, Intermediate one that more typing can complete, and Invalid one
// that a line edit refuses to take.
TEST(HexNumberFormatter, TypingStaysWithinTheMaximumAnd64Bits)
{
    HexNumberFormatter byte;
    // 1FF is 511 and above 255, so its third digit is refused. The wide formatter keeps its
    // default maximum and is bounded by 64 bits only.
    byte.maxValue = 255;
    HexNumberFormatter wide;
    const TypingCase byteCases[] = {
        {"two digits", "FF", QValidator::Acceptable},
        {"third digit of 1FF", "1FF", QValidator::Invalid},
        {"prefix and digits", "0xfe", QValidator::Acceptable},
        {"bare prefix", "0x", QValidator::Intermediate},
        {"empty", "", QValidator::Intermediate},
        {"upper-case X is no prefix", "0X1", QValidator::Invalid},
        {"not a digit", "G", QValidator::Invalid},
    };
    for (const auto &c : byteCases)
        EXPECT_EQ(check(byte, c.text), c.state) << c.name;
    EXPECT_EQ(check(wide, "FFFFFFFFFFFFFFFF"), QValidator::Acceptable);
    EXPECT_EQ(check(wide, "1FFFFFFFFFFFFFFFF"), QValidator::Invalid) << "a 65th bit";
    // As many digits as the refused text above, but the value is 1: the limit is on the value, not
    // on the length.
    EXPECT_EQ(check(wide, "0x00000000000000001"), QValidator::Acceptable) << "leading zeros";
}

TEST(HexNumberFormatter, ConvertsBothWays)
{
    QString error;
    EXPECT_EQ(HexNumberFormatter::getObjectValue(QStringLiteral("0x1f")), 31u);
    // Empty text converts to 0, although while typing it is only Intermediate.
    EXPECT_EQ(HexNumberFormatter::getObjectValue(QStringLiteral("")), 0u);
    // A single wrong character fails the whole text; the digits 12 before it are not used.
    EXPECT_FALSE(HexNumberFormatter::getObjectValue(QStringLiteral("12z"), &error));
    EXPECT_EQ(error, QStringLiteral("Error converting '12z'"));

    HexNumberFormatter f;
    // By default the text has the prefix and at least two digits.
    EXPECT_EQ(f.stringForObjectValue(QVariant(5)), QStringLiteral("0x05"));
    EXPECT_EQ(f.stringForObjectValue(QVariant(QStringLiteral("0xab"))), QStringLiteral("0xab"));
    // Text without 0x is read as decimal: 300 = 1*256 + 2*16 + 12, so 12C. Text that has the
    // prefix already is kept as it is, lower case included.
    EXPECT_EQ(f.stringForObjectValue(QVariant(QStringLiteral("300"))), QStringLiteral("0x12C"));
    EXPECT_EQ(f.stringForObjectValue(QVariant()), QStringLiteral(""));
    EXPECT_EQ(f.stringForObjectValue(QVariant(qlonglong(-1))), QStringLiteral("0xFFFFFFFFFFFFFFFF"));
    f.display0x = false;
    f.leadingZeros = 0;
    EXPECT_EQ(f.stringForObjectValue(QVariant(255)), QStringLiteral("FF"));
    // leadingZeros is the least number of digits, not the number of zeros added: 255 is FF and
    // gets four zeros to reach 6.
    f.leadingZeros = 6;
    EXPECT_EQ(f.stringForObjectValue(QVariant(255)), QStringLiteral("0000FF"));
}

TEST(DecimalNumberFormatter, TypingStaysWithinTheMaximum)
{
    // Without a maximum the decimal formatter accepts nothing above 0, unlike the hex one;
    // maxValue must be set before it is of use.
    DecimalNumberFormatter unset;
    EXPECT_EQ(check(unset, "0"), QValidator::Acceptable);
    EXPECT_EQ(check(unset, "1"), QValidator::Invalid);
    DecimalNumberFormatter f;
    f.maxValue = 1000;
    const TypingCase cases[] = {
        {"maximum", "1000", QValidator::Acceptable},
        {"above", "1001", QValidator::Invalid},
        {"empty", "", QValidator::Intermediate},
        {"sign", "-1", QValidator::Invalid},
        {"letter", "1a", QValidator::Invalid},
    };
    for (const auto &c : cases)
        EXPECT_EQ(check(f, c.text), c.state) << c.name;
    // The largest signed 64-bit value passes and the next one is refused, so a text too big for
    // the type must not wrap round to a small or negative number.
    f.maxValue = INT64_MAX;
    EXPECT_EQ(check(f, "9223372036854775807"), QValidator::Acceptable);
    EXPECT_EQ(check(f, "9223372036854775808"), QValidator::Invalid);

    QString error;
    EXPECT_EQ(DecimalNumberFormatter::getObjectValue(QStringLiteral("42")), 42);
    // Empty text is an error here, while HexNumberFormatter reads it as 0.
    EXPECT_FALSE(DecimalNumberFormatter::getObjectValue(QStringLiteral(""), &error));
    EXPECT_EQ(error, QStringLiteral("Error converting string to number"));
    EXPECT_EQ(DecimalNumberFormatter::stringForObjectValue(QVariant(-7)), QStringLiteral("-7"));
    EXPECT_EQ(DecimalNumberFormatter::stringForObjectValue(QVariant()), QStringLiteral(""));
}

TEST(HexStringFormatter, TypesDigitsAndGroupsPairsFromTheEnd)
{
    HexStringFormatter f;
    EXPECT_EQ(check(f, "09afAF"), QValidator::Acceptable);
    EXPECT_EQ(check(f, ""), QValidator::Intermediate);
    EXPECT_EQ(check(f, "0x"), QValidator::Invalid);
    // The positions are the indexes of each group's last character. Pairs are counted from the
    // end, so with 5 digits the odd one stands alone in front and the groups end at 0, 2 and 4.
    EXPECT_EQ(HexStringFormatter::groupingPositions(5), QList<int>({0, 2, 4})) << "A BC DE";
    EXPECT_EQ(HexStringFormatter::groupingPositions(4), QList<int>({1, 3}));
    // A number is written in decimal here, not converted to hex.
    const GroupedText number = HexStringFormatter::attributedStringForObjectValue(QVariant(255));
    EXPECT_EQ(number.text, QStringLiteral("255"));
    EXPECT_EQ(HexStringFormatter::attributedStringForObjectValue(QVariant()).text, QString());

    const uint8_t bytes[] = {0x01, 0xAB, 0x00};
    // The spaces stand between bytes only, with none after the last.
    EXPECT_EQ(HexStringFormatter::stringForBytes(bytes, 3, true), QStringLiteral("01 AB 00"));
    EXPECT_EQ(HexStringFormatter::stringForBytes(bytes, 3, false), QStringLiteral("01AB00"));
    EXPECT_EQ(HexStringFormatter::stringForBytes(bytes, 0, true), QStringLiteral(""));
}

TEST(BinaryFormatter, TypesBitsAndGroupsEightsFromTheEnd)
{
    BinaryFormatter f;
    EXPECT_EQ(check(f, "0110"), QValidator::Acceptable);
    EXPECT_EQ(check(f, "012"), QValidator::Invalid);
    // Groups of eight from the end: 12 bits split into 4 and 8, which end at 3 and 11. The 7 bits
    // below do not fill one group and get no position.
    EXPECT_EQ(BinaryFormatter::groupingPositions(12), QList<int>({3, 11})) << "4 + 8";
    EXPECT_EQ(BinaryFormatter::groupingPositions(16), QList<int>({7, 15}));
    EXPECT_TRUE(BinaryFormatter::groupingPositions(7).isEmpty());
    const GroupedText bits =
        BinaryFormatter::attributedStringForObjectValue(QVariant(QByteArray("\x81\x01", 2)));
    // The bytes keep their order and each is written from its highest bit: 0x81 is 10000001, 0x01
    // is 00000001.
    EXPECT_EQ(bits.text, QStringLiteral("1000000100000001"));
    // One format for each group end, 7 and 15. The gap is extra letter spacing, so the text itself
    // holds no spaces.
    EXPECT_EQ(bits.formats().size(), 2);
    EXPECT_EQ(bits.formats()[0].format.fontLetterSpacing(), 3.0);
}

struct TransformCase {
    const char *name;
    QVariant in;
    QVariant out;
};

TEST(ValueTransformers, ForwardAndBack)
{
    // Transformers answer a null QVariant for input they do not handle, such as the list. Text
    // passes through unchanged, even without a prefix.
    const TransformCase hex[] = {
        {"255", QVariant(255), QVariant(QStringLiteral("0xFF"))},
        {"5", QVariant(5), QVariant(QStringLiteral("0x05"))},
        {"-1 as its pattern", QVariant(qlonglong(-1)), QVariant(QStringLiteral("0xFFFFFFFFFFFFFFFF"))},
        {"text passed on", QVariant(QStringLiteral("abcd")), QVariant(QStringLiteral("abcd"))},
        {"null", QVariant(), QVariant()},
        {"a list is refused", QVariant(QVariantList{1}), QVariant()},
    };
    for (const auto &c : hex)
        EXPECT_EQ(HexValueTransformer::transformedValue(c.in), c.out) << c.name;
    // The way back gives a signed number, so sixteen Fs become -1 and not the largest unsigned
    // value.
    EXPECT_EQ(HexValueTransformer::reverseTransformedValue(QStringLiteral("0xFFFFFFFFFFFFFFFF")),
              QVariant(qlonglong(-1)));
    // Reading stops at the first character that is no hex digit, leaving 1f = 31;
    // HexNumberFormatter::getObjectValue refuses such text.
    EXPECT_EQ(HexValueTransformer::reverseTransformedValue(QStringLiteral("0x1fzz")),
              QVariant(qlonglong(31)));
    // Only text is converted back; a number gives null.
    EXPECT_EQ(HexValueTransformer::reverseTransformedValue(QVariant(3)), QVariant());
    // Pairs are counted from the start here, so the fifth digit is left without a group;
    // HexStringFormatter, counting from the end, gives 0, 2, 4 for the same length.
    EXPECT_EQ(HexValueTransformer::groupingPositions(5), QList<int>({1, 3}));

    // The octal text is a backslash and at least three digits: 8 is 10 in octal, padded to 010.
    EXPECT_EQ(OctalValueTransformer::transformedValue(QVariant(8)), QVariant(QStringLiteral("\\010")));
    EXPECT_EQ(OctalValueTransformer::reverseTransformedValue(QStringLiteral("\\010")),
              QVariant(qlonglong(8)));
    const QVariant all = OctalValueTransformer::transformedValue(QVariant(qlonglong(-1)));
    EXPECT_EQ(OctalValueTransformer::reverseTransformedValue(all), QVariant(qlonglong(-1)));

    // This transformer's forward direction goes both ways by input type: text becomes a number, a
    // number becomes text. The base follows the prefix as in C, so 010 is 8, and only the text
    // with a minus sign gives a signed result here.
    const TransformCase number[] = {
        {"-1 signed", QVariant(QStringLiteral("-1")), QVariant(qlonglong(-1))},
        {"0x10", QVariant(QStringLiteral("0x10")), QVariant(qulonglong(16))},
        {"octal 010", QVariant(QStringLiteral("010")), QVariant(qulonglong(8))},
        {"a number", QVariant(42), QVariant(QStringLiteral("42"))},
        {"null", QVariant(), QVariant()},
        {"bytes refused", QVariant(QByteArray("1")), QVariant()},
    };
    for (const auto &c : number)
        EXPECT_EQ(NumberValueTransformer::transformedValue(c.in), c.out) << c.name;
}

// Random values survive each transformer's round trip unchanged.
TEST(ValueTransformers, RoundTripsKeepEvery64BitPattern)
{
    // The fixed start value makes each run test the same 500 numbers, so a failure can be
    // repeated.
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 500; ++i) {
        // A xorshift step. It can be undone, so a start other than 0 never leads to 0, and that
        // value is not among those tried.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // The cast keeps the bits, so patterns with the top bit set are tried as negative numbers.
        const QVariant value{qlonglong(int64_t(x))};
        EXPECT_EQ(HexValueTransformer::reverseTransformedValue(
                      HexValueTransformer::transformedValue(value)), value);
        EXPECT_EQ(OctalValueTransformer::reverseTransformedValue(
                      OctalValueTransformer::transformedValue(value)), value);
        // The formatter gets the same bits as an unsigned number, and the text it writes includes
        // the 0x prefix that getObjectValue has to skip.
        EXPECT_EQ(HexNumberFormatter::getObjectValue(HexNumberFormatter().stringForObjectValue(
                      QVariant(qulonglong(x)))), x);
    }
}

} // namespace
