// Engine strings: forms and their caching, setting, appending, comparing, copying, pooling and
// use from two threads.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "strutil.h"
#include "strutilpriv.h"
#include "tracecapture.h"

namespace {

// Owns one reference to a string.
class Str
{
  public:
    Str() = default;
    // Takes over the caller's reference without adding one, so the handle passed in must not be
    // destroyed separately.
    explicit Str(HSTRING s) : m_s(s) {}
    ~Str() { reset(); }
    // A copy would make two owners destroy the same single reference. The helpers below can still
    // return a Str by value, because the returned temporary is built directly in the caller's
    // object.
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    // Drops the reference held so far, then hands out the address of the now null member for a
    // create call to fill. Reusing one Str for a second create therefore does not leak the first
    // string.
    HSTRING *out()
    {
        reset();
        return &m_s;
    }
    HSTRING get() const { return m_s; }
    operator HSTRING() const { return m_s; }
    void reset()
    {
        // StringDestroy answers null with RC_INVALID_PARAMETER, so without this test an empty Str
        // would fail the expectation when it goes out of scope.
        if (m_s) {
            EXPECT_EQ(StringDestroy(m_s), 0);
        }
        m_s = nullptr;
    }

  private:
    HSTRING m_s = nullptr;
};

// A null factory selects the default factory. The helpers check with EXPECT because ASSERT returns
// without a value and so does not compile in a function that returns one.
Str utf8(const char *text, STRINGFACTORY *factory = nullptr)
{
    HSTRING s = nullptr;
    EXPECT_EQ(StringCreateFromUtf8String(&s, factory, text), 0);
    return Str(s);
}

// The length goes along with the bytes, so embedded and trailing zeros reach the library: "abc"
// with two zeros is passed as 5 bytes.
Str codepage(const char *encoding, const std::string &bytes, STRINGFACTORY *factory = nullptr)
{
    HSTRING s = nullptr;
    EXPECT_EQ(
        StringCreateFromCodepageStringWithLength(&s, factory, encoding, bytes.data(), bytes.size()),
        0);
    return Str(s);
}

// The length counts UTF-16 units, not characters: U+1F600 alone is passed as 2.
Str utf16(const std::u16string &units, STRINGFACTORY *factory = nullptr)
{
    HSTRING s = nullptr;
    EXPECT_EQ(StringCreateFromUtf16String(&s, factory,
                                          reinterpret_cast<const UCCHAR *>(units.c_str()),
                                          int32_t(units.size())),
              0);
    return Str(s);
}

std::string text8(HSTRING s)
{
    const char *text = nullptr;
    EXPECT_EQ(StringQueryUTF8String(s, &text), 0);
    // The copy ends at the first zero byte. Texts with zeros inside must be checked through
    // text16, which goes by the length. A null pointer is replaced because building a std::string
    // from it is undefined.
    return text ? text : "<null>";
}

std::u16string text16(HSTRING s)
{
    const UCCHAR *text = nullptr;
    int32_t length = -1;
    EXPECT_EQ(StringQueryUnicodeString(s, &text, &length), 0);
    // The reported length leaves out the terminator, so the unit at that index must exist and be
    // zero.
    EXPECT_EQ(text[length], 0) << "zero unit after the text";
    return std::u16string(reinterpret_cast<const char16_t *>(text), size_t(length));
}

std::string inCodepage(HSTRING s, const char *encoding)
{
    const char *bytes = nullptr;
    uint64_t count = 0;
    EXPECT_EQ(StringQueryCodepageString(s, encoding, &bytes, &count), 0);
    // Built from the byte count rather than up to a zero, since code pages such as UTF-16 have
    // zero bytes inside ordinary text.
    return bytes ? std::string(bytes, count) : "<null>";
}

std::string encodingOf(HSTRING s)
{
    const char *encoding = nullptr;
    EXPECT_EQ(StringQueryEncoding(s, &encoding), 0);
    return encoding ? encoding : "<none>";
}

// Counts the units of the primary form, so the same text can give different numbers: é is 2 in
// UTF-8 and 1 in ISO 8859-1.
int32_t charCount(HSTRING s)
{
    int32_t count = -1;
    EXPECT_EQ(StringQueryCharCount(s, &count), 0);
    return count;
}

// Reduces a comparison result to -1, 0 or 1, so the tests depend on its sign and not on its size.
int sign(int32_t n)
{
    return (n > 0) - (n < 0);
}

// ---- forms ----

TEST(StringForms, Utf8TextReadsBackInEveryForm)
{
    // The four characters take 1, 2, 3 and 4 bytes in UTF-8, and the last one also needs a
    // surrogate pair in UTF-16.
    Str s = utf8("A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"); // A é € 😀
    EXPECT_EQ(text16(s), u"A\u00e9\u20ac\U0001F600");
    const UC32CHAR *points = nullptr;
    int32_t count = 0;
    ASSERT_EQ(StringQueryUTF32String(s, &points, &count), 0);
    ASSERT_EQ(count, 4);
    // Reads one element past the count of 4 to check the zero that ends the array.
    EXPECT_EQ(std::vector<UC32CHAR>(points, points + 5),
              (std::vector<UC32CHAR>{0x41, 0xE9, 0x20AC, 0x1F600, 0}));
    // The euro sign and the emoji are outside the native code page. The emoji gives a single 0x1A
    // although it is two units in UTF-16.
    EXPECT_EQ(inCodepage(s, ENCODING_NATIVE), "A\xe9\x1a\x1a") << "one substitute per character";
}

TEST(StringForms, IllegalUtf8BecomesReplacementCharacter)
{
    // The literal is split because a hex escape takes in all hex digits that follow: "\xffb" would
    // be read as one escape.
    Str s = utf8("a\xff"
                 "b");
    EXPECT_EQ(text16(s), u"a\ufffdb");
    EXPECT_EQ(text8(s), "a\xff"
                        "b")
        << "the primary UTF-8 form is kept as given";
}

TEST(StringForms, FormsAreCachedUntilTheTextChanges)
{
    Str s = utf8("first");
    // The pointers are kept to show that a second call returns the same buffer. They are compared
    // but not read, and after the set below the contents are checked instead, since a new form may
    // land at an old address.
    const char *native1 = StringGetNativeString(s);
    const UCCHAR *units1 = StringGetUnicodeString(s);
    EXPECT_EQ(StringGetNativeString(s), native1);
    EXPECT_EQ(StringGetUnicodeString(s), units1);
    ASSERT_EQ(StringSetUtf8StringWithLength(s, "second", 6), 0);
    EXPECT_STREQ(StringGetNativeString(s), "second");
    EXPECT_EQ(text16(s), u"second");
}

TEST(StringForms, QueriedCodepageTextFollowsTheEncodingAsked)
{
    Str s = utf8("\xc5\x91"); // U+0151, in ISO 8859-2 only
    // The three queries run on one string in turn, so a cached result for one code page must not
    // be returned for the next.
    EXPECT_EQ(inCodepage(s, ENCODING_ISO_8859_2), "\xf5");
    // U+0151 is the unit 0x0151, which lies in memory as 51 01 on a little-endian machine. The
    // expected bytes assume that order.
    EXPECT_EQ(inCodepage(s, ENCODING_UTF_16_NATIVE), std::string("\x51\x01", 2));
    EXPECT_EQ(inCodepage(s, "ISO-8859-2"), "\xf5") << "an equal name under another spelling";
}

struct SetCase {
    // Becomes part of the test name, so it must be unique and made of letters, digits and
    // underscores.
    const char *name;
    const char *encoding;
    std::string bytes;
    int32_t count;       // of the primary form
    const char *primary; // StringQueryEncoding
    std::u16string text;
};

// Single-byte code pages and UTF-8 are stored as bytes, the others are decoded to UTF-16. Trailing
// zeros are dropped except for UTF-8: "abc" plus two zeros counts 3 in ISO 8859-1 but 5 in UTF-8,
// and the three UTF-16LE units a, b, 0 count 2. Incomplete input at the end still yields a
// character: a lone Shift_JIS lead byte becomes U+001A, half a UTF-16 unit U+FFFD.
const SetCase kSetCases[] = {
    {"latin1_trailing_zeros_dropped", "ISO-8859-1", std::string("abc\0\0", 5), 3, "ISO_8859-1:1987",
     u"abc"},
    {"utf8_keeps_trailing_zeros", "UTF-8", std::string("abc\0\0", 5), 5, "UTF-8",
     std::u16string(u"abc\0\0", 5)},
    {"cp1252_euro", "windows-1252", "\x80", 1, "windows-1252", u"\u20ac"},
    {"utf16le_decoded_to_utf16", "UTF-16LE", std::string("a\0b\0\0\0", 6), 2, "UTF-16", u"ab"},
    {"shift_jis_decoded_to_utf16", "Shift_JIS", "\x82\xa0", 1, "UTF-16", u"\u3042"},
    {"empty_bytes", "ISO-8859-1", "", 0, "ISO_8859-1:1987", u""},
    {"alias_stored_under_the_universal_name", "latin1", "ab", 2, "ISO_8859-1:1987", u"ab"},
    {"shift_jis_cut_after_lead_byte", "Shift_JIS", "a\x82", 2, "UTF-16", u"a\u001a"},
    {"utf16le_odd_byte_count", "UTF-16LE", std::string("a\0b", 3), 2, "UTF-16", u"a\ufffd"},
};

class SetCodepage : public testing::TestWithParam<SetCase>
{
};

TEST_P(SetCodepage, StoresByKindOfCodePage)
{
    const SetCase &c = GetParam();
    Str s = codepage(c.encoding, c.bytes);
    // The count is read before text16 asks for the UTF-16 form, and it describes the stored form:
    // the two Shift_JIS bytes 82 A0 count as 1 unit.
    EXPECT_EQ(charCount(s), c.count);
    EXPECT_EQ(encodingOf(s), c.primary);
    EXPECT_EQ(text16(s), c.text);
}

INSTANTIATE_TEST_SUITE_P(String, SetCodepage, testing::ValuesIn(kSetCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(StringForms, CodepageFormIsHandedOutUnderItsOwnName)
{
    // 0x81 is undefined in windows-1252: a round trip through UTF-16 would lose it.
    Str s = codepage("windows-1252", "a\x81");
    const char *universal = nullptr;
    ASSERT_EQ(StringQueryEncoding(s, &universal), 0);
    // Asking for the code page the string is stored in must return the stored bytes without
    // converting them, so 0x81 survives.
    EXPECT_EQ(inCodepage(s, universal), "a\x81");
}

TEST(StringForms, EmptyAndNullStrings)
{
    Str s;
    // A new string is valid but has no text and no encoding. It still answers the text queries
    // with an empty, terminated text.
    ASSERT_EQ(StringCreate(s.out(), nullptr), 0);
    EXPECT_TRUE(StringIsEmpty(s));
    EXPECT_TRUE(StringIsEmpty(nullptr));
    EXPECT_EQ(encodingOf(s), "<none>");
    EXPECT_EQ(text8(s), "");
    EXPECT_EQ(text16(s), u"");
    // Starts at 1 so that the zero reported for an empty string is seen to be written.
    UCCHAR last = 1;
    EXPECT_EQ(StringQueryLastChar(s, &last), 0);
    EXPECT_EQ(last, 0);
    // A null handle counts as empty for StringIsEmpty, yet the query functions refuse it. The Get
    // variant has no return code and reports the same case by returning null.
    EXPECT_EQ(StringQueryLastChar(nullptr, &last), RC_INVALID_PARAMETER);
    const char *text;
    EXPECT_EQ(StringQueryUTF8String(nullptr, &text), RC_INVALID_PARAMETER);
    EXPECT_EQ(StringGetUtf8String(nullptr), nullptr);
    HSTRING none = nullptr;
    EXPECT_EQ(StringCreateFromUtf8String(&none, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(StringCreateFromCodepageString(&none, nullptr, ENCODING_INVALID, "x"),
              RC_INVALID_PARAMETER);
    // Neither refused create may leave a handle behind that a caller could take for a string.
    EXPECT_EQ(none, nullptr);
}

TEST(StringForms, LastCharOfByteFormsIsSignExtended)
{
    UCCHAR last = 0;
    Str e = utf8("\xc3\xa9");
    ASSERT_EQ(StringQueryLastChar(e, &last), 0);
    // The result is the last stored unit, not the last character. For é in UTF-8 (C3 A9) that is
    // the byte A9, widened as a signed char to FFA9. A UTF-16 string gives its unit unchanged.
    EXPECT_EQ(last, 0xFFA9);
    Str u = utf16(u"xy");
    ASSERT_EQ(StringQueryLastChar(u, &last), 0);
    EXPECT_EQ(last, u'y');
}

TEST(StringForms, UnknownEncodingIsTracedAndRefused)
{
    // Must exist before the failing call so that it receives the messages. Two are expected: one
    // naming the encoding and one naming the return code.
    TraceCapture trace;
    HSTRING s = nullptr;
    EXPECT_EQ(StringCreateFromCodepageString(&s, nullptr, "no-such-code-page", "x"),
              RC_OPEN_ICU_CONVERTER);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(
        trace.contains("Error creating code page converter for encoding 'no-such-code-page'"));
    EXPECT_TRUE(trace.contains("Encountered error 'Open ICU converter' ('39')"));
}

// ---- appending ----

TEST(StringAppend, Utf16SourceMakesUtf16Primary)
{
    Str dst = utf8("ab");
    Str src = utf16(u"\u20ac");
    // The destination is UTF-8 and the source UTF-16, so the text already there is converted
    // before the source is added. The UTF-8 read at the end is then derived from the new UTF-16
    // form.
    ASSERT_EQ(StringAppendString(dst, src), 0);
    EXPECT_EQ(encodingOf(dst), "UTF-16");
    EXPECT_EQ(text16(dst), u"ab\u20ac");
    EXPECT_EQ(text8(dst), "ab\xe2\x82\xac");
}

TEST(StringAppend, SameCodepageStaysBytes)
{
    Str dst = codepage("ISO-8859-1", "dir");
    Str src = codepage("ISO-8859-1", "/\xe9");
    // Both sides have the same code page, so the bytes are joined as they are and the encoding
    // stays. UTF-8 is made when asked for, turning E9 into C3 A9.
    ASSERT_EQ(StringAppendString(dst, src), 0);
    EXPECT_EQ(encodingOf(dst), "ISO_8859-1:1987");
    EXPECT_EQ(text8(dst), "dir/\xc3\xa9");
}

TEST(StringAppend, StringToItself)
{
    Str s = utf8("ab");
    // Source and destination are one buffer that grows during the call. The length to add must be
    // the one from before the append, giving 4 characters here.
    ASSERT_EQ(StringAppendString(s, s), 0);
    EXPECT_EQ(text8(s), "abab");
}

TEST(StringAppend, CodepageBytesBehindOtherText)
{
    Str s = utf8("x");
    // The string is UTF-8 and the bytes are not, so they have to be converted: F5 in ISO 8859-2 is
    // U+0151. The second string already has that code page and keeps its bytes, which is why its
    // count is 2.
    ASSERT_EQ(StringAppendCodepageString(s, "ISO-8859-2", "\xf5", 1), 0);
    EXPECT_EQ(text16(s), u"x\u0151");
    Str b = codepage("ISO-8859-2", "a");
    ASSERT_EQ(StringAppendCodepageString(b, "ISO-8859-2", "\xf5", 1), 0);
    EXPECT_EQ(encodingOf(b), "ISO_8859-2:1987");
    EXPECT_EQ(charCount(b), 2);
}

TEST(StringAppend, FormatIsCutAt1023BytesAndReadAsNative)
{
    Str s = utf8("");
    std::string longText(2000, 'x');
    ASSERT_EQ(StringAppendFormatString(s, "%s", longText.c_str()), 0);
    // The formatted text is cut to 1023 of the 2000 bytes and the call still returns 0.
    EXPECT_EQ(text8(s), longText.substr(0, 1023));
    Str t = utf8("n=");
    // %c writes the single byte E9. Taken as UTF-8 it would be illegal, taken as native text it is
    // é, which reads back as C3 A9.
    ASSERT_EQ(StringAppendFormatString(t, "%d %.1f %c", 42, 2.5, 0xE9), 0);
    EXPECT_EQ(text8(t), "n=42 2.5 \xc3\xa9");
}

// ---- comparing ----

struct CompareCase {
    const char *name;
    // Selects the helper used to make the string. The UTF-8 helper takes a C string, so such a
    // text must not contain a zero.
    const char *encodingA; // null: UTF-8 text
    std::string a;
    const char *encodingB;
    std::string b;
    int sign; // of StringCompare(a, b)
};

// The sign is that of b against a, so 1 means that a sorts first. Two UTF-8 texts compare by
// bytes: "ab" is below "b". Two texts of one other code page compare by length first, so there "b"
// comes before "ab". In the UTF-16 row the units are 0x0200 and 0x0101. By value b would be lower,
// but by bytes 00 02 is below 01 01, which gives 1. Different code pages compare by text.
const CompareCase kCompareCases[] = {
    {"utf8_a_before_b", nullptr, "a", nullptr, "b", 1},
    {"utf8_b_after_a", nullptr, "b", nullptr, "a", -1},
    {"utf8_shorter_first", nullptr, "ab", nullptr, "abc", 1},
    {"utf8_equal", nullptr, "same", nullptr, "same", 0},
    {"codepage_shorter_first_whatever_the_bytes", "ISO-8859-1", "b", "ISO-8859-1", "ab", 1},
    {"utf8_same_texts_by_bytes", nullptr, "b", nullptr, "ab", -1},
    {"codepage_equal_length_by_bytes", "ISO-8859-1", "ab", "ISO-8859-1", "ac", 1},
    {"utf16_by_little_endian_bytes", "UTF-16LE", std::string("\x00\x02", 2), "UTF-16LE",
     std::string("\x01\x01", 2), 1},
    {"different_code_pages_equal_text", "ISO-8859-1", "\xe9", "windows-1252", "\xe9", 0},
};

class Compare : public testing::TestWithParam<CompareCase>
{
};

TEST_P(Compare, OrdersAsBAgainstA)
{
    const CompareCase &c = GetParam();
    Str a = c.encodingA ? codepage(c.encodingA, c.a) : utf8(c.a.c_str());
    Str b = c.encodingB ? codepage(c.encodingB, c.b) : utf8(c.b.c_str());
    EXPECT_EQ(sign(StringCompare(a, b)), c.sign);
    // Both entry points must give the same order, so the table is checked against each.
    EXPECT_EQ(sign(CompareStringHandles(a.get(), b.get())), c.sign);
}

INSTANTIATE_TEST_SUITE_P(String, Compare, testing::ValuesIn(kCompareCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(StringCompareRules, NullAndSameHandle)
{
    Str s = utf8("s");
    // Null sorts before any string, in keeping with the order b against a. Here the values are
    // checked exactly, not just by sign.
    EXPECT_EQ(StringCompare(nullptr, s), 1);
    EXPECT_EQ(StringCompare(s, nullptr), -1);
    EXPECT_EQ(StringCompare(nullptr, nullptr), 0);
    EXPECT_EQ(StringCompare(s, s), 0);
    EXPECT_EQ(CompareStringHandlesUtf16(nullptr, s.get()), 1);
    EXPECT_EQ(CompareStringHandlesUtf16(s.get(), nullptr), -1);
    EXPECT_EQ(CompareStringHandlesUtf16(nullptr, nullptr), 0);
    EXPECT_EQ(CompareStringHandlesUtf16(s.get(), s.get()), 0);
}

TEST(StringCompareRules, Utf16VariantComparesUtf16Forms)
{
    // As code-page strings "b" sorts before "ab" (shorter first); as UTF-16 it sorts after.
    Str b = codepage("ISO-8859-1", "b");
    Str ab = codepage("ISO-8859-1", "ab");
    // Lengths 1 and 2 make the first result positive. The UTF-16 variant compares 'a' (0x61) with
    // 'b' (0x62) and gives a negative one.
    EXPECT_GT(StringCompare(b, ab), 0);
    EXPECT_LT(CompareStringHandlesUtf16(b.get(), ab.get()), 0);
}

// ---- copies and references ----

TEST(StringCopies, CopyKeepsTextAndCodepage)
{
    // The byte 0x81 has no character in windows-1252, so a copy made by way of UTF-16 would not
    // match the source.
    Str src = codepage("windows-1252", "a\x81");
    Str copy;
    ASSERT_EQ(StringCreateCopy(copy.out(), src), 0);
    EXPECT_EQ(encodingOf(copy), "windows-1252");
    EXPECT_EQ(StringCompare(src, copy), 0);
    Str empty;
    ASSERT_EQ(StringCreate(empty.out(), nullptr), 0);
    // Copying an empty string has to clear the old text of the target. A null source is an error
    // instead, both here and for StringCreateCopy.
    ASSERT_EQ(StringCopy(copy, empty), 0);
    EXPECT_TRUE(StringIsEmpty(copy));
    EXPECT_EQ(StringCopy(copy, nullptr), RC_INVALID_PARAMETER);
    HSTRING none = nullptr;
    EXPECT_EQ(StringCreateCopy(&none, nullptr), RC_INVALID_PARAMETER);
}

TEST(StringCopies, ReferenceKeepsTheStringAlive)
{
    Str s = utf8("kept");
    Str ref;
    ASSERT_EQ(StringCreateReference(ref.out(), s), 0);
    // A reference is the same handle with a higher count, not a second string, and needs its own
    // StringDestroy.
    EXPECT_EQ(ref.get(), s.get());
    // Gives up one of the two references. The text must stay readable through the other.
    s.reset();
    EXPECT_EQ(text8(ref), "kept");
    EXPECT_EQ(StringDestroy(nullptr), RC_INVALID_PARAMETER);
}

// ---- factories: pool and threads ----

class StringPool : public testing::TestWithParam<uint32_t>
{
};

TEST_P(StringPool, LastDestroyPoolsTheStringForTheNextCreate)
{
    STRINGFACTORY *factory = nullptr;
    ASSERT_EQ(StringFactoryCreate(&factory, nullptr, GetParam()), 0);
    // Plain handles instead of Str, because the test compares a handle after its string was
    // destroyed and depends on the exact order of the destroy calls.
    HSTRING first = nullptr, second = nullptr, third = nullptr;
    ASSERT_EQ(StringCreateFromUtf8String(&first, factory, "pooled text"), 0);
    ASSERT_EQ(StringDestroy(first), 0);
    ASSERT_EQ(StringCreate(&second, factory), 0);
    // Getting the same address back shows that the record came from the pool. The handle first is
    // used as a number only, and the record must come back without its old text.
    EXPECT_EQ(second, first);
    EXPECT_TRUE(StringIsEmpty(second));
    ASSERT_EQ(StringCreate(&third, factory), 0);
    EXPECT_NE(third, second) << "an empty pool makes a new string";
    EXPECT_EQ(StringDestroy(third), 0);
    // The factory outlives its creator's reference while a string uses it.
    EXPECT_EQ(StringFactoryDestroy(factory), 0);
    EXPECT_EQ(StringSetUtf8StringWithLength(second, "still", 5), 0);
    EXPECT_EQ(text8(second), "still");
    EXPECT_EQ(StringDestroy(second), 0); // pools, then frees the factory with its pool
}

TEST_P(StringPool, StringsOfManyBlocksOutliveTheEndedPoolAndTheFactory)
{
    STRINGFACTORY *factory = nullptr;
    ASSERT_EQ(StringFactoryCreate(&factory, nullptr, GetParam()), 0);
    // A pooled factory makes its strings in blocks of growing size; the texts are too long to be
    // held in place, so that a record released without its contents shows as a leak.
    auto text = [](size_t i) { return "a text of the block, number " + std::to_string(i); };
    std::vector<HSTRING> strings(1000);
    for (size_t i = 0; i < strings.size(); i++)
        ASSERT_EQ(StringCreateFromUtf8String(&strings[i], factory, text(i).c_str()), 0);
    // Releases the 500 strings with even index into the pool and leaves their neighbours in use,
    // so free and live records lie mixed in the blocks.
    for (size_t i = 0; i < strings.size(); i += 2)
        ASSERT_EQ(StringDestroy(strings[i]), 0);
    for (size_t i = 0; i < strings.size(); i += 2) // the released records come back
        ASSERT_EQ(StringCreateFromUtf8String(&strings[i], factory, "again"), 0);
    // All 1000 strings are live at this point. Neither ending the pool nor dropping the creator's
    // reference may touch their records.
    StringFactoryEndPool(factory);
    EXPECT_EQ(StringFactoryDestroy(factory), 0);
    for (size_t i = 0; i < strings.size(); i++) {
        // The odd strings were never released and keep their first text, the even ones hold the
        // text set on reuse.
        EXPECT_EQ(text8(strings[i]), i % 2 ? text(i) : "again");
        EXPECT_EQ(StringDestroy(strings[i]), 0); // the last frees the factory and its blocks
    }
}

// Runs the pool tests once with the factory's locks and once with STRINGFACTORY_NO_MUTEX. The
// second form suits these tests because they use a single thread.
INSTANTIATE_TEST_SUITE_P(
    String, StringPool,
    testing::Values(uint32_t(STRINGFACTORY_STRING_POOL),
                    uint32_t(STRINGFACTORY_STRING_POOL | STRINGFACTORY_NO_MUTEX)),
    [](const auto &i) {
        return std::string(i.param & STRINGFACTORY_NO_MUTEX ? "without_locks" : "with_locks");
    });

TEST(StringThreads, StringsOfOneFactoryUsedFromTwoThreads)
{
    STRINGFACTORY *factory = nullptr;
    // Flags of 0 leave the locks on, which this test needs: both threads create strings in the
    // factory and read the same shared string.
    ASSERT_EQ(StringFactoryCreate(&factory, nullptr, 0), 0);
    Str shared = codepage("ISO-8859-2", "\xf5\xe9", factory);
    // One slot for each thread, so the counts need no lock. They are read after both joins.
    std::vector<int> failures(2, 0);
    auto work = [&](int id) {
        for (int i = 0; i < 300; i++) {
            HSTRING s = nullptr;
            if (StringCreateFromCodepageString(&s, factory, "ISO-8859-2", "x\xf5") != 0) {
                failures[id]++;
                continue;
            }
            // Appends F5 E9 to x F5 in the same code page. The result is x, U+0151, U+0151, é,
            // which in UTF-8 is 78 C5 91 C5 91 C3 A9. Converting may also add forms to the shared
            // string's cache while the other thread reads it.
            StringAppendString(s, shared);
            const char *text = nullptr;
            if (StringQueryUTF8String(s, &text) != 0 ||
                std::string(text) != "x\xc5\x91\xc5\x91\xc3\xa9")
                failures[id]++;
            if (StringCompare(shared, s) == 0 || StringDestroy(s) != 0)
                failures[id]++;
        }
    };
    std::thread t1(work, 0), t2(work, 1);
    t1.join();
    t2.join();
    EXPECT_EQ(failures, std::vector<int>(2, 0));
    // Released by hand before the factory, so that the StringFactoryDestroy below drops the last
    // reference.
    shared.reset();
    EXPECT_EQ(StringFactoryDestroy(factory), 0);
}

TEST(StringThreads, DefaultFactoryIsMadeOnceForRacingThreads)
{
    // Universal names are pointers into one factory: equal pointers mean one default factory.
    HSTRING made[2] = {nullptr, nullptr};
    // Each thread fills its own element, and the handles are handed to Str after the joins. The
    // null factory makes both calls go to the default one.
    auto work = [&made](int id) {
        EXPECT_EQ(StringCreateFromCodepageString(&made[id], nullptr, "ISO-8859-1", "x"), 0);
    };
    std::thread t1(work, 0), t2(work, 1);
    t1.join();
    t2.join();
    Str a(made[0]), b(made[1]);
    const char *first = nullptr, *second = nullptr;
    ASSERT_EQ(StringQueryEncoding(a, &first), 0);
    ASSERT_EQ(StringQueryEncoding(b, &second), 0);
    // Both arguments are of type const char *, so this compares the addresses and not the
    // characters.
    EXPECT_EQ(first, second);
}

// ---- a random model comparison ----

std::string encodeUtf8(const std::u32string &points)
{
    std::string out;
    for (char32_t c : points) {
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800)
            out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            out += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
        else
            out += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)),
                    char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return out;
}

std::u16string encodeUtf16(const std::u32string &points)
{
    std::u16string out;
    for (char32_t c : points) {
        // Above 0xFFFF a pair is needed. For U+1F600, 0xF600 >> 10 is 0x3D, giving D83D, and the
        // low ten bits 0x200 give DE00. Subtracting 0x10000 does not change those low bits, so the
        // second unit can use c directly.
        if (c < 0x10000)
            out += char16_t(c);
        else
            out += {char16_t(0xD800 + ((c - 0x10000) >> 10)), char16_t(0xDC00 + (c & 0x3FF))};
    }
    return out;
}

// ISO 8859-1 bytes, one substitute byte for each character outside it.
std::string encodeLatin1(const std::u32string &points)
{
    // Uses the same substitute, 0x1A, as the library's native form, so the result can be compared
    // with it directly.
    std::string out;
    for (char32_t c : points)
        out += c <= 0xFF ? char(c) : '\x1a';
    return out;
}

// Reads a decimal number. A variable that is set but does not start with a number gives 0, not the
// fallback.
uint64_t seedFromEnv(const char *name, uint64_t fallback)
{
    const char *text = getenv(name);
    return text ? strtoull(text, nullptr, 10) : fallback;
}

class RandomText
{
  public:
    explicit RandomText(uint64_t seed) : m_rng(seed) {}
    // The bound must not be 0. The engine's sequence is fixed by the C++ standard, and the plain
    // remainder keeps the draws equal on all platforms, which the library's distributions would
    // not promise.
    uint64_t next(uint64_t bound) { return m_rng() % bound; }
    // latin1: only characters that ISO 8859-1 holds.
    std::u32string text(bool latin1)
    {
        // The first six characters are those within ISO 8859-1, and text(true) draws from these
        // alone. New characters must keep that split, and the 6 below has to follow it.
        static const char32_t kAll[] = {U'a',      U'b',      U' ',      U'Z',         U'\u00e9',
                                        U'\u00df', U'\u20ac', U'\u0151', U'\U0001F600'};
        std::u32string out;
        // Draws a length from 0 to 5, so empty texts occur as well.
        for (uint64_t n = next(6); n > 0; n--)
            out += kAll[next(latin1 ? 6 : sizeof kAll / sizeof kAll[0])];
        return out;
    }
    // A string holding points, made in a random form.
    Str make(const std::u32string &points)
    {
        // None of the characters in kAll is U+001A itself, so finding it means that something was
        // substituted. Only texts without loss may take the third form below.
        bool latin1 = encodeLatin1(points).find('\x1a') == std::string::npos;
        switch (next(latin1 ? 3 : 2)) {
        case 0:
            return utf8(encodeUtf8(points).c_str());
        case 1:
            return utf16(encodeUtf16(points));
        default:
            return codepage("ISO-8859-1", encodeLatin1(points));
        }
    }

  private:
    std::mt19937_64 m_rng;
};

TEST(StringModel, RandomEditsMatchCodePoints)
{
    const uint64_t seed = seedFromEnv("TEST_SEED", 20261219);
    // Adds the seed to each failure message. Setting TEST_SEED to it repeats the same run.
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    RandomText random(seed);
    std::u32string model = U"start";
    Str s = utf8("start");
    for (int step = 0; step < 3000; step++) {
        // Both texts are drawn in each step, whether the chosen edit uses them or not.
        std::u32string text = random.text(false), latin1 = random.text(true);
        switch (random.next(7)) {
        case 0: { // set in a random form, through a copy
            Str source = random.make(text);
            ASSERT_EQ(StringCopy(s, source), 0);
            model = text;
            break;
        }
        case 1:
            // Pointer and size come from two separate temporaries with equal contents. Both live
            // until the end of the statement, so the pointer is valid during the call.
            ASSERT_EQ(
                StringSetUtf8StringWithLength(s, encodeUtf8(text).data(), encodeUtf8(text).size()),
                0);
            model = text;
            break;
        case 2:
            ASSERT_EQ(StringAppendString(s, random.make(text)), 0);
            model += text;
            break;
        case 3:
            // Draws on the latin1 text because the model must take over exactly what the bytes
            // say. A substituted character would make the two differ.
            ASSERT_EQ(StringAppendCodepageString(s, "ISO-8859-1", encodeLatin1(latin1).data(),
                                                 encodeLatin1(latin1).size()),
                      0);
            model += latin1;
            break;
        case 4:
            // The string may be in any primary form by now, and forms cached earlier have to show
            // the change too.
            ASSERT_EQ(StringReplaceChar(s, 'a', '_'), 0);
            std::replace(model.begin(), model.end(), U'a', U'_');
            break;
        case 5:
            ASSERT_EQ(StringSetEmpty(s), 0);
            model.clear();
            break;
        default: // reads only: they must not disturb the text
            break;
        }
        // Reads one form chosen at random, so the next edit meets strings with differing sets of
        // cached forms. A failed ASSERT ends the test, since later steps would build on a text
        // that no longer matches the model.
        switch (random.next(4)) {
        case 0:
            ASSERT_EQ(text8(s), encodeUtf8(model)) << "step " << step;
            break;
        case 1:
            ASSERT_EQ(text16(s), encodeUtf16(model)) << "step " << step;
            break;
        case 2: {
            const UC32CHAR *points = nullptr;
            int32_t count = 0;
            ASSERT_EQ(StringQueryUTF32String(s, &points, &count), 0);
            ASSERT_EQ(std::u32string(reinterpret_cast<const char32_t *>(points), size_t(count)),
                      model)
                << "step " << step;
            break;
        }
        default:
            // This form loses characters outside ISO 8859-1. The loss must stay in the derived
            // form: later steps still expect the full text.
            ASSERT_EQ(inCodepage(s, ENCODING_NATIVE), encodeLatin1(model)) << "step " << step;
        }
    }
}

} // namespace
