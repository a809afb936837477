// String utilities: substituted copies, splitting, character replacement, XML names, hex, prefix
// and suffix, booleans, versions, UTF-8 byte tests and binary digits.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory.h"
#include "strutil.h"
#include "tracecapture.h"

namespace {

// The caller owns the returned string and has to pass it to take or StringDestroy. EXPECT_EQ does
// not stop the test, so after a failed creation the helper still returns s, which is null unless
// the call wrote to it.
HSTRING utf8(const char *text)
{
    HSTRING s = nullptr;
    EXPECT_EQ(StringCreateFromUtf8String(&s, nullptr, text), 0);
    return s;
}

// Same ownership as utf8, but the string starts from codepage bytes. The split tests depend on
// that difference: strings made here are cut at the separator, while strings made by utf8 give two
// null halves.
HSTRING latin1(const char *text)
{
    HSTRING s = nullptr;
    EXPECT_EQ(StringCreateFromCodepageString(&s, nullptr, "ISO-8859-1", text), 0);
    return s;
}

// The UTF-8 text of a string, which it then destroys; "<null>" for none.
std::string take(HSTRING s)
{
    // Null is a possible outcome of the calls under test, so it is turned into text that can be
    // compared, and a missing output shows up as a readable mismatch.
    if (!s)
        return "<null>";
    // The text goes into a std::string before the destroy, so what is returned does not depend on
    // the string's own storage.
    std::string text = StringGetUtf8String(s);
    EXPECT_EQ(StringDestroy(s), 0);
    return text;
}

// The order of pairs is part of the input: at each position of the text the first pair in the
// array that matches is used.
struct SubstituteCase {
    const char *name;
    const char *text;
    std::vector<STRING_SUBSTITUTION> pairs;
    const char *result;
};

// For "aab" with ab to 1 and a to 2, position 0 holds "aa", so ab fails and a gives 2; position 1
// holds "ab", so the first pair gives 1 and the result is "21". Replacing a by "aa" ends after one
// step because scanning goes on behind the pattern, not inside the replacement. An empty pattern
// would match everywhere, so it has to be passed over.
const SubstituteCase kSubstituteCases[] = {
    {"first_pair_wins_at_each_position", "a<b", {{"<", "&lt;"}, {"a", "x"}}, "x&lt;b"},
    {"longer_pattern_first_in_array", "aab", {{"ab", "1"}, {"a", "2"}}, "21"},
    {"replacements_not_scanned_again", "a", {{"a", "aa"}}, "aa"},
    {"no_pairs", "same", {}, "same"},
    {"empty_pattern_never_matches", "ab", {{"", "x"}, {"b", "c"}}, "ac"},
    {"multibyte_text_kept", "\xc3\xa9<", {{"<", "&lt;"}}, "\xc3\xa9&lt;"},
};

class Substitute : public testing::TestWithParam<SubstituteCase>
{
};

// The source is taken last, after the copy, which both frees it and shows that the substitution
// built a separate string.
TEST_P(Substitute, MakesCopyWithReplacements)
{
    const SubstituteCase &c = GetParam();
    HSTRING source = utf8(c.text), copy = nullptr;
    ASSERT_EQ(StringCreateSubstitutedCopy(&copy, source, c.pairs.data(), int32_t(c.pairs.size())),
              0);
    EXPECT_EQ(take(copy), c.result);
    EXPECT_EQ(take(source), c.text) << "the source is unchanged";
}

// The case name becomes part of the test name, so names in a table must be unique and use letters,
// digits and underscores; GoogleTest rejects others. The same holds for the other tables.
INSTANTIATE_TEST_SUITE_P(StringUtil, Substitute, testing::ValuesIn(kSubstituteCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The separator stays with the second half: "dir/sub/file" gives "dir/sub" and "/file". Without a
// separator the whole text is the second half and the first is null.
TEST(StringUtilSplit, CodepageStringsSplitAtLastSeparator)
{
    HSTRING path = latin1("dir/sub/file"), slash = latin1("/");
    HSTRING before = nullptr, after = nullptr;
    ASSERT_EQ(StringSplitAtLastFoundChar(&before, &after, path, slash), 0);
    EXPECT_EQ(take(before), "dir/sub");
    EXPECT_EQ(take(after), "/file");

    HSTRING plain = latin1("file");
    // Address 1 is a marker, not a string. It shows that the call writes null to before instead of
    // leaving the output alone.
    before = after = reinterpret_cast<HSTRING>(1);
    ASSERT_EQ(StringSplitAtLastFoundChar(&before, &after, plain, slash), 0);
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(take(after), "file");

    after = nullptr;
    // Either output may be null when the caller needs one half; the other is still created and
    // must be destroyed.
    ASSERT_EQ(StringSplitAtLastFoundChar(nullptr, &after, path, slash), 0);
    EXPECT_EQ(take(after), "/file") << "only the outputs asked for";
    EXPECT_EQ(StringSplitAtLastFoundChar(&before, &after, nullptr, slash), RC_INVALID_PARAMETER);
    take(plain);
    take(path);
    take(slash);
}

// A string built from UTF-8 is accepted with return code 0, yet both outputs come back null. A
// caller therefore cannot take success to mean that it has a second half.
TEST(StringUtilSplit, UnicodeFormsAreNotSplit)
{
    HSTRING path = utf8("dir/file"), slash = utf8("/");
    HSTRING before = reinterpret_cast<HSTRING>(1), after = reinterpret_cast<HSTRING>(1);
    ASSERT_EQ(StringSplitAtLastFoundChar(&before, &after, path, slash), 0);
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(after, nullptr);
    take(path);
    take(slash);
}

// text is a std::string because UTF-16 input contains zero bytes, and result is UTF-8 whatever the
// input encoding. rc is checked together with result, so a refused call must also leave the text
// as it was.
struct ReplaceCase {
    const char *name;
    const char *encoding; // null: UTF-8 text
    std::string text;
    UCCHAR character, replacement;
    RC rc;
    const char *result; // UTF-8
};

// The two refusals differ: with both characters beyond ASCII the code is RC_NOT_IMPLEMENTED, while
// an ASCII character with a replacement beyond ASCII gives RC_INVALID_PARAMETER. 0xA9 is the
// second byte of the UTF-8 form C3 A9, so matching single bytes would damage the accented letter.
// In UTF-16LE the bytes E9 00 2D 00 are two units; the first becomes 0x263A, which is E2 98 BA in
// UTF-8.
const ReplaceCase kReplaceCases[] = {
    {"utf8_space_to_underscore", nullptr, "a b c", ' ', '_', 0, "a_b_c"},
    {"utf8_accents_refused", nullptr, "\xc3\xa9", 0xE9, 0xE8, RC_NOT_IMPLEMENTED, "\xc3\xa9"},
    {"utf8_wide_replacement_refused", nullptr, "abc", 'a', 0x263A, RC_INVALID_PARAMETER, "abc"},
    {"utf8_high_character_never_matches", nullptr, "\xc3\xa9", 0xA9, 'x', 0, "\xc3\xa9"},
    {"codepage_ascii", "ISO-8859-1", "x-y", '-', '+', 0, "x+y"},
    {"utf16_any_unit", "UTF-16LE", std::string("\xe9\x00-\x00", 4), 0xE9, 0x263A, 0,
     "\xe2\x98\xba-"},
    {"empty_string", nullptr, "", 'a', 'b', 0, ""},
};

class Replace : public testing::TestWithParam<ReplaceCase>
{
};

TEST_P(Replace, ChangesPrimaryForm)
{
    const ReplaceCase &c = GetParam();
    HSTRING s = nullptr;
    // The explicit length matters for UTF-16LE: a search for the terminator would stop at the zero
    // byte after E9.
    if (c.encoding)
        ASSERT_EQ(StringCreateFromCodepageStringWithLength(&s, nullptr, c.encoding, c.text.data(),
                                                           c.text.size()),
                  0);
    else
        s = utf8(c.text.c_str());
    const char *before = StringGetNativeString(s); // a cached form that must be dropped
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(StringReplaceChar(s, c.character, c.replacement), c.rc);
    const char *native = nullptr;
    uint64_t count = 0;
    // The text is read here with its byte count and once more through take, so both ways of
    // reading must show the replaced text and not a form cached earlier.
    ASSERT_EQ(StringQueryCodepageString(s, "UTF-8", &native, &count), 0);
    EXPECT_EQ(std::string(native, count), c.result);
    EXPECT_EQ(take(s), c.result);
}

INSTANTIATE_TEST_SUITE_P(StringUtil, Replace, testing::ValuesIn(kReplaceCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The name is handed out in memory that the caller releases with Free. The two spaces change,
// while the accented letter keeps its two UTF-8 bytes.
TEST(StringUtilXml, SpacesBecomeUnderscoresOnly)
{
    HSTRING s = utf8("my field \xc3\xa9");
    char *name = nullptr;
    ASSERT_EQ(StringQueryValidXmlElementName(s, &name), 0);
    EXPECT_STREQ(name, "my_field_\xc3\xa9");
    Free(name);
    EXPECT_EQ(StringQueryValidXmlElementName(nullptr, &name), RC_INVALID_PARAMETER);
    take(s);
}

// An empty string passes because it holds no character that is not a digit, whereas null gives
// false and a trace message. Callers that need at least one digit must check the length
// themselves.
TEST(StringUtilHex, OnlyHexDigits)
{
    struct {
        const char *text;
        bool hex;
    } cases[] = {{"00fF", true}, {"0x1F", false}, {"", true}, {"12 3", false}};
    for (const auto &c : cases) {
        HSTRING s = utf8(c.text);
        EXPECT_EQ(StringContainsOnlyHexChars(s), c.hex) << c.text;
        take(s);
    }
    // The capture starts after the loop, so the message it finds comes from the null call.
    TraceCapture trace;
    EXPECT_FALSE(StringContainsOnlyHexChars(nullptr));
    EXPECT_TRUE(trace.contains("String is empty - can't check for hex chars"));
}

// The string is made from the UTF-8 bytes C3 A9, but the suffix that matches ends in the single
// byte E9, so affixes have to be given in the native encoding. An empty prefix matches, a null one
// does not.
TEST(StringUtilAffixes, PrefixAndSuffixOfNativeText)
{
    HSTRING s = utf8("results/caf\xc3\xa9");
    EXPECT_TRUE(StringHasPrefix(s, "results/"));
    EXPECT_TRUE(StringHasPrefix(s, ""));
    EXPECT_FALSE(StringHasPrefix(s, "result/"));
    EXPECT_FALSE(StringHasPrefix(s, nullptr));
    EXPECT_TRUE(StringHasSuffix(s, "caf\xe9")) << "compared as ISO 8859-1 bytes";
    // A suffix longer than the text has to be turned down before comparing, as its start would lie
    // in front of the text.
    EXPECT_FALSE(StringHasSuffix(s, "longer than the whole text, really"));
    EXPECT_FALSE(StringHasSuffix(s, nullptr));
    EXPECT_FALSE(StringHasPrefix(nullptr, "x"));
    take(s);
}

// The words match in all capitals or all small letters and as a whole: "True" and "yes " with its
// trailing blank are both false, and so is "1". In the other direction a nonzero number such as 7
// gives "yes".
TEST(StringUtilBool, WordsForBooleans)
{
    for (const char *yes : {"TRUE", "true", "YES", "yes"})
        EXPECT_TRUE(BoolFromStr(yes)) << yes;
    for (const char *no : {"True", "1", "", "yes ", "no"})
        EXPECT_FALSE(BoolFromStr(no)) << no;
    EXPECT_FALSE(BoolFromStr(nullptr));
    EXPECT_STREQ(StrFromBool(7), "yes");
    EXPECT_STREQ(StrFromBool(0), "no");
}

// sign holds -1, 0 or 1 for a against b; the size of the returned number is not part of the
// contract.
struct VersionCase {
    const char *name;
    const char *a, *b;
    int sign;
};

// Components compare as numbers, so 1.10 is above 1.9 although the character 1 sorts before 9.
// Missing components count as 0, which makes 1.0 equal to 1 but puts 1.2 below 1.2.1. Null reads
// as version 0, and " -1" is read past its blank as minus one.
const VersionCase kVersionCases[] = {
    {"numbers_not_text", "2", "10", -1},
    {"missing_component_is_zero", "1.0", "1", 0},
    {"trailing_letters_ignored", "1.2a", "1.2", 0},
    {"longer_version_higher", "1.2", "1.2.1", -1},
    {"ten_above_nine", "1.10", "1.9", 1},
    {"null_is_zero", nullptr, "0.0", 0},
    {"null_below_one", nullptr, "1", -1},
    {"blanks_and_sign", " -1", "0", -1},
};

class Version : public testing::TestWithParam<VersionCase>
{
};

TEST_P(Version, ComparesComponentsAsNumbers)
{
    const VersionCase &c = GetParam();
    int32_t order = VersionStringCompare(c.a, c.b);
    // The difference of the two tests reduces a result to its sign: 5 gives 1 - 0 = 1 and -5 gives
    // 0 - 1 = -1. The swapped call must give the opposite sign, so equal versions stay 0 both
    // ways.
    EXPECT_EQ((order > 0) - (order < 0), c.sign);
    int32_t reverse = VersionStringCompare(c.b, c.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
}

INSTANTIATE_TEST_SUITE_P(StringUtil, Version, testing::ValuesIn(kVersionCases),
                         [](const auto &i) { return std::string(i.param.name); });

// available may be smaller than the number of bytes stored, which is how a character cut off at
// the end of a buffer is tested. A length of 0 means that no complete, well-formed character
// starts here.
struct Utf8LengthCase {
    const char *name;
    std::vector<uint8_t> bytes;
    uint64_t available;
    int32_t length;
};

// Several cases sit just past a limit of well-formed UTF-8: E0 80 AF is a longer form of a
// character that fits in fewer bytes, ED A0 80 would be the surrogate D800, and F4 90 80 80 would
// be 110000, one above the highest code point. In euro_cut_by_count the third byte is in memory,
// but the count of 2 must keep it from being used.
const Utf8LengthCase kUtf8LengthCases[] = {
    {"ascii", {'A'}, 1, 1},
    {"two_bytes", {0xC3, 0xA9}, 2, 2},
    {"euro_whole", {0xE2, 0x82, 0xAC}, 3, 3},
    {"euro_cut_by_count", {0xE2, 0x82, 0xAC}, 2, 0},
    {"four_bytes", {0xF0, 0x9F, 0x98, 0x80}, 4, 4},
    {"overlong_c0", {0xC0, 0xAF}, 2, 0},
    {"overlong_e0", {0xE0, 0x80, 0xAF}, 3, 0},
    {"surrogate", {0xED, 0xA0, 0x80}, 3, 0},
    {"above_10ffff", {0xF4, 0x90, 0x80, 0x80}, 4, 0},
    {"lead_f5", {0xF5, 0x80, 0x80, 0x80}, 4, 0},
    {"trail_first", {0x80}, 1, 0},
    {"missing_trail", {0xC3, 'A'}, 2, 0},
    {"nothing_available", {'A'}, 0, 0},
};

class Utf8Length : public testing::TestWithParam<Utf8LengthCase>
{
};

TEST_P(Utf8Length, FollowsWellFormedTable)
{
    const Utf8LengthCase &c = GetParam();
    EXPECT_EQ(UTF8CharLength(c.bytes.data(), c.available), c.length);
}

INSTANTIATE_TEST_SUITE_P(StringUtil, Utf8Length, testing::ValuesIn(kUtf8LengthCases),
                         [](const auto &i) { return std::string(i.param.name); });

// Bits above the low eight are dropped, so 0x141 counts as 0x41 and 0x180 as the trail byte 0x80.
// Lead bytes run from C2 to F4, since C0 and C1 could start only overlong forms and F5 would go
// beyond 10FFFF.
TEST(StringUtilUtf8, ByteClassesLookAtLowEightBits)
{
    EXPECT_TRUE(ByteIsUTF8Single(0x7F));
    EXPECT_FALSE(ByteIsUTF8Single(0x80));
    EXPECT_TRUE(ByteIsUTF8Single(0x141)); // low byte 0x41
    EXPECT_FALSE(ByteIsUTF8Lead(0xC1));
    EXPECT_TRUE(ByteIsUTF8Lead(0xC2));
    EXPECT_TRUE(ByteIsUTF8Lead(0xF4));
    EXPECT_FALSE(ByteIsUTF8Lead(0xF5));
    EXPECT_TRUE(ByteIsUTF8Trail(0x180));
    EXPECT_FALSE(ByteIsUTF8Trail(0xC0));
}

// bits set to 0 lets the function choose the width in whole bytes. size is the room in the buffer
// including the terminator, so 64 digits need 65.
struct BinaryCase {
    const char *name;
    int64_t value;
    uint32_t bits;
    uint64_t size;
    std::string digits;
};

// 0x1FF needs nine bits, which rounds up to two bytes: seven zeros, then nine ones. A request for
// 70 bits is held to 64. With room for 3, the four digits 0101 are cut to the two highest, 01,
// plus the terminator.
const BinaryCase kBinaryCases[] = {
    {"four_bits", 5, 4, 65, "0101"},
    {"whole_bytes_from_highest", 0x1FF, 0, 65, "0000000111111111"},
    {"zero_is_one_byte", 0, 0, 65, "00000000"},
    {"negative_all_64", -1, 0, 65, std::string(64, '1')},
    {"more_than_64_bits", 1, 70, 65, std::string(63, '0') + "1"},
    {"cut_to_buffer", 5, 4, 3, "01"},
};

class Binary : public testing::TestWithParam<BinaryCase>
{
};

TEST_P(Binary, WritesDigitsHighestFirst)
{
    const BinaryCase &c = GetParam();
    std::vector<char> buffer(c.size + 8, '#'); // room beyond size shows overruns
    EXPECT_EQ(FormatBinaryInt64(buffer.data(), c.size, c.bits, c.value), 0);
    EXPECT_EQ(std::string(buffer.data()), c.digits);
    // The first spare character sits at index size, so an overrun by one byte, such as a
    // terminator written too late, changes it.
    EXPECT_EQ(buffer[c.size], '#') << "nothing written past the size given";
}

INSTANTIATE_TEST_SUITE_P(StringUtil, Binary, testing::ValuesIn(kBinaryCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The return code is left unchecked; what matters here is that asking for 65 bits is reported in
// the trace.
TEST(StringUtilBinary, TooManyBitsIsTraced)
{
    TraceCapture trace;
    char buffer[65];
    FormatBinaryInt64(buffer, sizeof buffer, 65, 0);
    EXPECT_TRUE(trace.contains("Format binary requested with more than 64 bit"));
}

} // namespace
