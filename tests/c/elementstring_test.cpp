// String elements: fixed, zero-terminated, Pascal and delimiter-terminated texts in several
// code pages, the messages for data that does not fit, and the properties with inheritance.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elementbytes.h"
#include "elementkindsint.h"
#include "elementstring.h"
#include "elementtest.h"
#include "grammartest.h"
#include "tracecapture.h"

namespace {

// The lowest possible value is used as the marker because small negative lengths such as -1, -2
// and -5 are real inputs in the table.
const int64_t kUnset = INT64_MIN; // the element sets no length

struct StringCase {
    const char *name;
    const char *encoding;
    STRING_LENGTH_TYPE type;
    // Counted in bytes, and for Pascal strings the prefix is included: with length 4 and a
    // one-byte prefix, only 3 of the 5 announced characters are read. The value -2 stands for the
    // actual length and -1 for all remaining data.
    int64_t length;
    std::string delimiter;
    std::vector<BYTE> bytes;
    int64_t position; // in bits
    const char *text; // the decoded text in UTF-8; null: no value
    // Covers everything consumed, including prefix, terminator or delimiter. Rows without a value
    // can still show the set length times 8: -2 gives -16 and 10 gives 80, while the invalid -5
    // gives 0.
    int64_t lengthBits;
    // The two flags are independent. A skipped string is disabled but not failed, while a string
    // whose data does not fit is failed but stays enabled.
    bool failed, enabled;
    std::vector<std::string> messages;
};

// Owns a string factory for the length of a test. It is declared first in the tests that use it,
// so it is destroyed after the elements and readings that work with it.
class Factory {
public:
    // A constructor cannot use the ASSERT macros, because they return from the function, so a
    // failure is only recorded here.
    Factory() { EXPECT_EQ(StringFactoryCreate(&factory, nullptr, 0), 0); }
    ~Factory() { StringFactoryDestroy(factory); }
    STRINGFACTORY *factory = nullptr;
};

// Fixture for the table only. The plain tests further down share its suite name but do not use
// this class.
class StringRead : public testing::TestWithParam<StringCase> {};

TEST_P(StringRead, DecodesTheTextAndTellsItsLength)
{
    const StringCase &c = GetParam();
    Factory f;
    ElementBytes bytes(c.bytes);
    bytes.context.factory = f.factory;
    Element string(ELEMENT_STRING, "s", false);
    ASSERT_EQ(StructureElementStringSetStringFactory(string, f.factory), 0);
    ASSERT_EQ(StructureElementStringSetEncoding(string, c.encoding), 0);
    ASSERT_EQ(StructureElementStringSetType(string, c.type), 0);
    // Rows marked kUnset never call the setter, so the reader meets the element's initial length,
    // which the row fixed_without_length_is_skipped relies on.
    if (c.length != kUnset) {
        ASSERT_EQ(StructureElementStringSetLength(string, c.length, nullptr), 0);
    }
    if (!c.delimiter.empty()) {
        BYTEBUFFER delimiter;
        ByteBufferInit(&delimiter);
        uint8_t *added = nullptr;
        // The call makes room for the bytes and hands back a pointer to it; the copy below fills
        // that room.
        ASSERT_EQ(ByteBufferAdd(&delimiter, c.delimiter.size(), &added), 0);
        std::copy(c.delimiter.begin(), c.delimiter.end(), added);
        ASSERT_EQ(StructureElementStringSetDelimiter(string, &delimiter), 0);
        // The buffer can go before the read because the element has taken its own copy of the
        // delimiter.
        ByteBufferFree(&delimiter);
    }
    Reading r;
    // The remaining size shrinks by the start position: the three bytes of kShiftedHi, read from
    // bit 4, leave 24 - 4 = 20 bits.
    readWith(ReadStringElement, bytes, string, c.position, bytes.bits() - c.position, r);
    // Rows that expect a failure also return 0, since data that does not fit is reported through
    // the flag and the messages.
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.length, c.lengthBits);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.enabled, c.enabled);
    if (c.text) {
        ASSERT_NE(r.value, nullptr);
        HSTRING text = nullptr;
        ASSERT_EQ(ValueQueryString(r.value, &text), 0);
        // A null string inside an existing value counts as empty text, which differs from having
        // no value at all.
        EXPECT_EQ(text ? utf8(text) : std::string(), c.text);
    } else {
        EXPECT_EQ(r.value, nullptr);
    }
    std::vector<std::string> texts;
    for (const Message &m : bytes.log.messages) {
        texts.push_back(m.text);
        EXPECT_EQ(m.tag, "ELM");
    }
    EXPECT_EQ(texts, c.messages);
}

// Read from bit 4, the nibbles 0 4 8 6 9 0 give 0x48 and 0x69, which is "Hi"; the first and last
// nibble stay outside the text.
const std::vector<BYTE> kShiftedHi = {0x04, 0x86, 0x90};

// Terminators are searched in whole code units: 41 00 00 42 00 00 splits into 0x0041, 0x4200 and
// 0x0000, so the zero pair at bytes 1 and 2 does not end the text and all 48 bits are consumed. A
// Pascal prefix is as wide as one unit: 1, 2 or 4 bytes. A count of 9 needs 1 + 9 = 10 bytes,
// which is more than the 3 present, so that row fails. With length -1 the text is still "ab", but
// all 5 bytes are consumed, giving 40 bits.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StringRead,
    testing::Values(
        StringCase{"utf16_zero_terminated", "UTF-16LE", STRING_LENGTH_ZERO_TERMINATED, kUnset, "",
                   {'H', 0, 'i', 0, 0, 0, 'X', 0}, 0, "Hi", 48, false, true, {}},
        StringCase{"utf16_zeros_only_at_even_distance", "UTF-16LE", STRING_LENGTH_ZERO_TERMINATED, kUnset, "",
                   {0x41, 0x00, 0x00, 0x42, 0x00, 0x00}, 0, "A\xE4\x88\x80", 48, false, true, {}},
        StringCase{"zero_terminated_without_terminator_takes_the_rest", "ISO-8859-1", STRING_LENGTH_ZERO_TERMINATED,
                   kUnset, "", {'a', 'b', 'c'}, 0, "abc", 24, false, true, {}},
        StringCase{"crlf_delimited", "ISO-8859-1", STRING_LENGTH_DELIMITER_TERMINATED, kUnset, "\r\n",
                   {'a', 'b', '\r', '\n', 'c', 'd'}, 0, "ab", 32, false, true, {}},
        StringCase{"crlf_found_at_an_odd_byte", "ISO-8859-1", STRING_LENGTH_DELIMITER_TERMINATED, kUnset, "\r\n",
                   {'a', 'b', 'c', '\r', '\n'}, 0, "abc", 40, false, true, {}},
        StringCase{"delimiter_longer_than_the_rest_compares_one_unit", "ISO-8859-1",
                   STRING_LENGTH_DELIMITER_TERMINATED, kUnset, "\n\n\n\n", {'a', '\n', 'b'}, 0, "a", 16, false, true,
                   {}},
        StringCase{"pascal_one_byte_actual", "ISO-8859-1", STRING_LENGTH_PASCAL, -2, "", {3, 'a', 'b', 'c', 'd'}, 0,
                   "abc", 32, false, true, {}},
        StringCase{"pascal_two_byte_prefix", "UTF-16LE", STRING_LENGTH_PASCAL, -2, "", {2, 0, 'h', 0, 'i', 0, 'x'},
                   0, "hi", 48, false, true, {}},
        StringCase{"pascal_four_byte_prefix", "UTF-32LE", STRING_LENGTH_PASCAL, -2, "", {1, 0, 0, 0, 'Z', 0, 0, 0},
                   0, "Z", 64, false, true, {}},
        StringCase{"pascal_capped_by_its_length", "ISO-8859-1", STRING_LENGTH_PASCAL, 4, "",
                   {5, 'a', 'b', 'c', 'd', 'e'}, 0, "abc", 32, false, true, {}},
        StringCase{"pascal_remaining_consumes_everything", "ISO-8859-1", STRING_LENGTH_PASCAL, -1, "",
                   {2, 'a', 'b', 'c', 'd'}, 0, "ab", 40, false, true, {}},
        StringCase{"pascal_length_shorter_than_prefix_is_empty", "UTF-16LE", STRING_LENGTH_PASCAL, 1, "",
                   {0, 0, 'a', 0}, 0, "", 16, false, true,
                   {"String length '1' shorter than its length prefix - element 's'"}},
        StringCase{"pascal_larger_than_remaining", "ISO-8859-1", STRING_LENGTH_PASCAL, -2, "", {9, 'a', 'b'}, 0,
                   nullptr, -16, true, true, {"Pascal string of length '10' larger than remaining '3' bytes - element 's'"}},
        StringCase{"fixed_bit_shifted", "ISO-8859-1", STRING_LENGTH_FIXED, 2, "", kShiftedHi, 4, "Hi", 16, false,
                   true, {}},
        StringCase{"fixed_windows_1252", "windows-1252", STRING_LENGTH_FIXED, 2, "", {0x80, 'x'}, 0,
                   "\xE2\x82\xAC" "x", 16, false, true, {}},
        StringCase{"fixed_utf8", "UTF-8", STRING_LENGTH_FIXED, 3, "", {0xC3, 0xA9, '!', '?'}, 0, "\xC3\xA9!", 24,
                   false, true, {}},
        StringCase{"fixed_longer_than_remaining", "ISO-8859-1", STRING_LENGTH_FIXED, 10, "", {'a', 'b', 'c', 'd'},
                   0, nullptr, 80, true, true, {"Remaining '4' bytes less than string length '10' - element 's'"}},
        StringCase{"fixed_without_length_is_skipped", "ISO-8859-1", STRING_LENGTH_FIXED, kUnset, "", {'a'}, 0,
                   nullptr, 0, false, false, {"String size set to zero - skip element 's'"}},
        StringCase{"fixed_actual_is_skipped", "ISO-8859-1", STRING_LENGTH_FIXED, -2, "", {'a'}, 0, nullptr, -16,
                   false, false, {"String size 'Actual' not valid for fixed-length strings - skip element 's'"}},
        StringCase{"negative_length", "ISO-8859-1", STRING_LENGTH_FIXED, -5, "", {'a'}, 0, nullptr, 0, true, true,
                   {"Negative string size value '-5' is invalid - element 's'"}}),
    [](const testing::TestParamInfo<StringCase> &info) { return std::string(info.param.name); });

TEST(StringRead, PascalCountIsReadInTheEnclosingStructuresByteOrder)
{
    Factory f;
    Grammar grammar;
    Structure record(grammar, "record");
    // Both prefixes mean 2 characters, the first in big-endian and the second in little-endian
    // order. Read the wrong way round, either would be 0x0200 = 512 characters, far more than the
    // data holds, and the read would fail.
    const std::vector<BYTE> prefixes[] = {{0x00, 0x02}, {0x02, 0x00}};
    for (ENDIAN_TYPE order : {ENDIAN_TYPE_BIG, ENDIAN_TYPE_LITTLE}) {
        ASSERT_EQ(StructureSetDefaultEndianness(record, order), 0);
        std::vector<BYTE> data = prefixes[order == ENDIAN_TYPE_BIG ? 0 : 1];
        // The characters stay little-endian in both rounds, because their order comes from the
        // encoding and only the count follows the structure.
        data.insert(data.end(), {'h', 0, 'i', 0});
        ElementBytes bytes(data);
        bytes.context.factory = f.factory;
        STRUCTURE_ELEMENT *string = record.add(ELEMENT_STRING, "s");
        ASSERT_EQ(StructureElementStringSetStringFactory(string, f.factory), 0);
        ASSERT_EQ(StructureElementStringSetEncoding(string, "UTF-16LE"), 0);
        ASSERT_EQ(StructureElementStringSetType(string, STRING_LENGTH_PASCAL), 0);
        Reading r;
        readWith(ReadStringElement, bytes, string, 0, bytes.bits(), r);
        ASSERT_EQ(r.rc, 0);
        EXPECT_FALSE(r.failed) << "byte order " << order;
        // Two prefix bytes and four text bytes make 6 * 8 = 48 bits.
        EXPECT_EQ(r.length, 48);
        // Empties the record so that the next round adds its string under the other byte order to
        // a structure without leftovers.
        ASSERT_EQ(StructureDeleteElementAtIndex(record, 0), 0);
    }
}

TEST(StringRead, LongRunWithoutTerminatorKeepsItsLengthButCapsTheText)
{
    Factory f;
    std::vector<BYTE> data(3 << 20, 'x');
    ElementBytes bytes(data);
    bytes.context.factory = f.factory;
    Element string(ELEMENT_STRING, "big");
    ASSERT_EQ(StructureElementStringSetStringFactory(string, f.factory), 0);
    ASSERT_EQ(StructureElementStringSetType(string, STRING_LENGTH_ZERO_TERMINATED), 0);
    Reading r;
    readWith(ReadStringElement, bytes, string, 0, bytes.bits(), r);
    ASSERT_EQ(r.rc, 0);
    // All 3 MiB count as consumed, so whatever follows the string would be read from the right
    // position even though the text is cut.
    EXPECT_EQ(r.length, bytes.bits());
    ASSERT_NE(r.value, nullptr);
    HSTRING text = nullptr;
    ASSERT_EQ(ValueQueryString(r.value, &text), 0);
    // The text stops at 1048576 characters, a third of the data; each 'x' is one byte in UTF-8, so
    // the size equals the character count.
    EXPECT_EQ(utf8(text).size(), 1u << 20);
}

TEST(StringRead, TerminatorAcrossSearchChunksIsFound)
{
    Factory f;
    // Puts the terminator at index 65537, just past the first 64 KiB, so the search has to
    // continue beyond them.
    std::vector<BYTE> data((1 << 16) + 1, 'y');
    data.push_back(0);
    data.push_back('z');
    ElementBytes bytes(data);
    bytes.context.factory = f.factory;
    Element string(ELEMENT_STRING, "s");
    ASSERT_EQ(StructureElementStringSetStringFactory(string, f.factory), 0);
    ASSERT_EQ(StructureElementStringSetType(string, STRING_LENGTH_ZERO_TERMINATED), 0);
    Reading r;
    readWith(ReadStringElement, bytes, string, 0, bytes.bits(), r);
    ASSERT_EQ(r.rc, 0);
    // 65537 characters and the terminator make 65538 bytes. The trailing 'z' is not counted, which
    // shows that the search stopped at the zero and not at the end of the data.
    EXPECT_EQ(r.length, ((1 << 16) + 2) * 8);
}

TEST(StringRead, DisabledStringLogsButGivesNoValue)
{
    Factory f;
    ElementBytes bytes({'a', 'b'});
    bytes.context.factory = f.factory;
    Element string(ELEMENT_STRING, "s");
    ASSERT_EQ(StructureElementStringSetStringFactory(string, f.factory), 0);
    ASSERT_EQ(StructureElementStringSetLength(string, 2, nullptr), 0);
    ASSERT_EQ(StructureElementSetDisabled(string, true), 0);
    Reading r;
    readWith(ReadStringElement, bytes, string, 0, bytes.bits(), r);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.value, nullptr);
    // A disabled string still reports its two bytes as 16 bits, so a caller can step over it
    // without having a value.
    EXPECT_EQ(r.length, 16);
    EXPECT_FALSE(r.enabled);
}

// ---- Properties ----------------------------------------------------------------------------

TEST(StringProperties, EncodingFallsBackToTheNativeCodePageAndIsInherited)
{
    Factory f;
    Element base(ELEMENT_STRING);
    ASSERT_EQ(StructureElementStringSetStringFactory(base, f.factory), 0);
    const char *encoding = nullptr;
    ASSERT_EQ(StructureElementStringQueryEncoding(base, &encoding), 0);
    EXPECT_STREQ(encoding, ENCODING_NATIVE);

    // Set in lower case, the name is read back below as "UTF-16LE", so the query gives the
    // normalised spelling and not the caller's text.
    ASSERT_EQ(StructureElementStringSetEncoding(base, "utf-16le"), 0);
    Element derived(ELEMENT_STRING, nullptr, false);
    ASSERT_EQ(StructureElementSetParent(derived, base, true), 0);
    ASSERT_EQ(StructureElementStringQueryEncoding(derived, &encoding), 0);
    EXPECT_STREQ(encoding, "UTF-16LE");
    bool inherited = false;
    ASSERT_EQ(StructureElementStringQueryEncodingInherited(derived, &inherited), 0);
    EXPECT_TRUE(inherited);
    // For a null element this query succeeds and hands out ENCODING_INVALID; it does not return an
    // error code as the delimiter setter does.
    EXPECT_EQ(StructureElementStringQueryEncoding(nullptr, &encoding), 0);
    EXPECT_EQ(encoding, ENCODING_INVALID);
    EXPECT_EQ(StructureElementSetParent(derived, nullptr, false), 0);
}

TEST(StringProperties, FixedTypeTurnsActualLengthIntoRemaining)
{
    Element string(ELEMENT_STRING);
    // The length has to be set before the type, since the later type change is what turns -2 into
    // -1. Watching starts after this call, which keeps its notices out of the log.
    ASSERT_EQ(StructureElementStringSetLength(string, -2, nullptr), 0);
    Notices::watch(string);
    ASSERT_EQ(StructureElementStringSetType(string, STRING_LENGTH_FIXED), 0);
    int64_t length = 0;
    ASSERT_EQ(StructureElementStringQueryLength(string, &length, nullptr, nullptr), 0);
    EXPECT_EQ(length, -1);
    // The single type call gives two pairs, 38 and then 16, because it changes the length as well
    // as the type.
    EXPECT_EQ(Notices::log(), (std::vector<std::pair<bool, int>>{{true, 38}, {false, 38}, {true, 16}, {false, 16}}));
}

TEST(StringProperties, DelimiterIsCopiedInheritedAndCompared)
{
    Element base(ELEMENT_STRING);
    ASSERT_EQ(StructureElementStringSetType(base, STRING_LENGTH_DELIMITER_TERMINATED), 0);
    BYTEBUFFER delimiter;
    ByteBufferInit(&delimiter);
    uint8_t *added = nullptr;
    ASSERT_EQ(ByteBufferAdd(&delimiter, 2, &added), 0);
    added[0] = '\r';
    added[1] = '\n';
    ASSERT_EQ(StructureElementStringSetDelimiter(base, &delimiter), 0);
    added[1] = '!'; // the element keeps its own copy
    Element derived(ELEMENT_STRING, nullptr, false);
    ASSERT_EQ(StructureElementSetParent(derived, base, true), 0);
    const BYTEBUFFER *seen = nullptr;
    ASSERT_EQ(StructureElementStringQueryDelimiter(derived, &seen), 0);
    ASSERT_NE(seen, nullptr);
    // The delimiter is raw bytes with a count and need not end in a zero, so the string is built
    // with an explicit size.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(seen->pEntries), seen->cUsedEntries), "\r\n");

    STRUCTURE_ELEMENT *copy = nullptr;
    ASSERT_EQ(StructureElementCreateCopy(&copy, base), 0);
    EXPECT_EQ(CompareStructureElements(base, copy), 0);
    // The buffer now holds '\r' and '!' after the change above, so this makes the copy's delimiter
    // differ from the base's "\r\n" and the comparison must no longer give 0.
    ASSERT_EQ(StructureElementStringSetDelimiter(copy, &delimiter), 0);
    EXPECT_NE(CompareStructureElements(base, copy), 0);
    EXPECT_EQ(StructureElementDestroy(copy), 0);
    // Freed only now because the setter call on the copy still needed the buffer.
    ByteBufferFree(&delimiter);
    EXPECT_TRUE(StructureElementStringSetDelimiter(base, nullptr) == RC_INVALID_PARAMETER);
    EXPECT_EQ(StructureElementSetParent(derived, nullptr, false), 0);
}

TEST(StringProperties, ConvertingANumberKeepsNothingOfIt)
{
    Element element(ELEMENT_NUMBER);
    ASSERT_EQ(StructureElementSetType(element, ELEMENT_STRING), 0);
    // Type and length start at -1 and -3, values that cannot pass for the expected zeros, so the
    // checks prove that both queries wrote their results.
    STRING_LENGTH_TYPE type = -1;
    int64_t length = -3;
    ASSERT_EQ(StructureElementStringQueryType(element, &type), 0);
    ASSERT_EQ(StructureElementStringQueryLength(element, &length, nullptr, nullptr), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(length, 0);
}

} // namespace
