// String factories: code-page questions, listing, conversions (checked against iconv), and the
// module with converter files built by makeconv.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <gtest/gtest.h>

#include "strutil.h"
#include "tracecapture.h"

namespace fs = std::filesystem;

namespace {

// A private factory for one test.
class Factory
{
  public:
    // A factory of its own keeps a test apart from the default one, whose list of names grows as
    // other tests use it.
    explicit Factory(uint32_t flags = 0)
    {
        EXPECT_EQ(StringFactoryCreate(&m_f, nullptr, flags), 0);
    }
    ~Factory() { StringFactoryDestroy(m_f); }
    Factory(const Factory &) = delete;
    Factory &operator=(const Factory &) = delete;
    // Lets a Factory be passed directly to the C functions. Ownership stays here, so the handle
    // must not be used after the object is gone.
    operator STRINGFACTORY *() const { return m_f; }

  private:
    STRINGFACTORY *m_f = nullptr;
};

// A byte buffer or UTF-16 array that frees itself.
struct Bytes {
    BYTEBUFFER b;
    Bytes() { ByteBufferInit(&b); }
    explicit Bytes(const std::string &text) : Bytes()
    {
        uint8_t *at = nullptr;
        // Reserves text.size() entries and returns their address in at. For empty text the copy
        // below is skipped, as at may still be null then.
        EXPECT_EQ(ByteBufferAdd(&b, text.size(), &at), 0);
        if (!text.empty())
            memcpy(at, text.data(), text.size());
    }
    ~Bytes() { ByteBufferFree(&b); }
    std::string str() const
    {
        return std::string(reinterpret_cast<char *>(b.pEntries), b.cUsedEntries);
    }
};

struct Units {
    DYNAMIC_ARRAY a;
    Units() { DynamicArrayInit(&a, sizeof(UCCHAR)); }
    explicit Units(const std::u16string &text) : Units()
    {
        void *at = nullptr;
        EXPECT_EQ(DynamicArrayAdd(&a, int32_t(text.size()), &at), 0);
        // The array counts in 16-bit units while memcpy counts bytes, hence the factor 2.
        memcpy(at, text.data(), 2 * text.size());
    }
    ~Units() { DynamicArrayFree(&a); }
    std::u16string str() const
    {
        return std::u16string(static_cast<const char16_t *>(a.pEntries), size_t(a.cUsedEntries));
    }
};

// A fresh folder, removed with its contents afterwards.
class TempDir
{
  public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "strfactory-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, which is why pattern is a
        // modifiable string.
        m_path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path &path() const { return m_path; }

  private:
    fs::path m_path;
};

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads byte for byte. A file that cannot be opened gives an empty string instead of an error,
    // so callers check for that where it matters.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path &path, const std::string &bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // a command started next reads them.
    std::ofstream(path, std::ios::binary) << bytes;
}

// What the machine's iconv makes of bytes.
std::string iconvToUtf8(const std::string &from, const std::string &bytes)
{
    // The bytes travel through files, so they need no quoting for the shell. The result string is
    // read before dir goes out of scope and removes both files.
    TempDir dir;
    writeFile(dir.path() / "in", bytes);
    std::string command = "iconv -f " + from + " -t UTF-8 < " + (dir.path() / "in").string() +
                          " > " + (dir.path() / "out").string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(dir.path() / "out");
}

// The names are taken as pointers and passed on unchanged, because the factory treats two
// identical pointers differently from two equal names. The target starts empty, so an expected
// failure gives an empty result unless the call wrote to it.
std::string convert(STRINGFACTORY *factory, const char *to, const char *from,
                    const std::string &bytes, RC expected = 0)
{
    Bytes source(bytes), target;
    EXPECT_EQ(StringFactoryConvertCharBufferToCharBuffer(factory, to, &target.b, from, &source.b),
              expected);
    return target.str();
}

// ---- questions about code pages ----

struct UniversalCase {
    const char *name;
    const char *encoding;
    const char *universal;
};

// Two spellings of Latin-1 lead to one universal name. An unknown name is no error for this
// question and comes back unchanged.
const UniversalCase kUniversalCases[] = {
    {"iana_spelling", "ISO-8859-1", "ISO_8859-1:1987"},
    {"alias", "latin1", "ISO_8859-1:1987"},
    {"utf8", "UTF-8", "UTF-8"},
    {"ibm_name", "ibm-1047", "IBM1047"},
    {"unknown_comes_back_as_given", "no-such-code-page", "no-such-code-page"},
};

class Universal : public testing::TestWithParam<UniversalCase>
{
};

TEST_P(Universal, IsTheFactorysStableCopy)
{
    const UniversalCase &c = GetParam();
    Factory f;
    const char *first = nullptr, *second = nullptr;
    ASSERT_EQ(StringFactoryQueryUniversalEncodingString(f, &first, c.encoding), 0);
    EXPECT_STREQ(first, c.universal);
    // Same text at another address: a lookup by pointer would miss it.
    std::string copy = c.encoding; // an equal name in other memory
    ASSERT_EQ(StringFactoryQueryUniversalEncodingString(f, &second, copy.c_str()), 0);
    // Compares addresses, not text. Both answers must be the one copy the factory holds, so that
    // callers can keep and compare the pointer.
    EXPECT_EQ(first, second);
}

INSTANTIATE_TEST_SUITE_P(StringFactory, Universal, testing::ValuesIn(kUniversalCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(StringFactoryQueries, InvalidEncodingIsRefused)
{
    const char *universal = nullptr;
    EXPECT_EQ(StringFactoryQueryUniversalEncodingString(nullptr, &universal, ENCODING_INVALID),
              RC_INVALID_PARAMETER);
    ENCODING_TYPE type;
    EXPECT_EQ(StringFactoryQueryEncodingType(nullptr, nullptr, &type), RC_INVALID_PARAMETER);
    // Unlike the universal name, the type can only be told by opening the encoding, so an unknown
    // name fails here.
    EXPECT_EQ(StringFactoryQueryEncodingType(nullptr, "no-such-code-page", &type),
              RC_OPEN_ICU_CONVERTER);
}

struct KindCase {
    const char *name;
    const char *encoding;
    ENCODING_TYPE type;
    int32_t minBytes, maxBytes;
};

// The two spellings of UTF-8 differ in their maximum: 4 is the longest character, while ICU counts
// bytes per UTF-16 unit, and a four-byte character takes two units, which leaves 3. Code that
// sizes buffers must not assume that both spellings give the same number. A type of unknown still
// comes with usable byte counts.
const KindCase kKindCases[] = {
    {"utf8_answers_4_without_icu", "UTF-8", ENCODING_TYPE_UTF8, 1, 4},
    {"utf8_other_spelling_asks_icu", "utf8", ENCODING_TYPE_UTF8, 1, 3},
    {"latin1", "ISO-8859-1", ENCODING_TYPE_BYTE, 1, 1},
    {"ebcdic", "IBM1047", ENCODING_TYPE_BYTE, 1, 1},
    {"shift_jis", "Shift_JIS", ENCODING_TYPE_MULTIBYTE, 1, 2},
    {"utf16", "UTF-16", ENCODING_TYPE_TWO_BYTE, 2, 2},
    {"utf32", "UTF-32LE", ENCODING_TYPE_FOUR_BYTE, 4, 4},
    {"iso2022_is_kept_as_bytes", "ISO-2022-JP", ENCODING_TYPE_BYTE, 1, 6},
    {"compound_text_unknown", "x11-compound-text", ENCODING_TYPE_UNKNOWN, 1, 6},
};

class Kind : public testing::TestWithParam<KindCase>
{
};

TEST_P(Kind, TypeAndBytesPerChar)
{
    const KindCase &c = GetParam();
    Factory f;
    ENCODING_TYPE type = -1;
    // No row expects 0, so an answer that is never written shows up as a failure.
    int32_t least = 0, most = 0;
    ASSERT_EQ(StringFactoryQueryEncodingType(f, c.encoding, &type), 0);
    ASSERT_EQ(StringFactoryQueryMinBytesPerChar(f, c.encoding, &least), 0);
    ASSERT_EQ(StringFactoryQueryMaxBytesPerChar(f, c.encoding, &most), 0);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(least, c.minBytes);
    EXPECT_EQ(most, c.maxBytes);
}

INSTANTIATE_TEST_SUITE_P(StringFactory, Kind, testing::ValuesIn(kKindCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(StringFactoryListing, SortedWithoutCompoundTextAndGrowingWithNewNames)
{
    // The count has to be stable at first and then grow by exactly one, which a factory shared
    // with other tests could not promise.
    Factory f;
    int32_t count = 0;
    ASSERT_EQ(StringFactoryQueryAvailableCodepageCount(f, &count), 0);
    ASSERT_GT(count, 100);
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; i++) {
        const char *name = nullptr;
        ASSERT_EQ(StringFactoryQueryAvailableCodepageByIndex(f, &name, i), 0);
        names.emplace_back(name);
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // A set drops duplicates, so equal sizes mean that no name is listed twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(std::count(names.begin(), names.end(), "x11-compound-text"), 0);
    // Latin-1 is listed under its universal name. That is why the alias used below is still a new
    // name.
    EXPECT_EQ(std::count(names.begin(), names.end(), "ISO_8859-1:1987"), 1);

    // A conversion under a name the factory has not seen adds that name.
    EXPECT_EQ(convert(f, "UTF-8", "latin1", "\xe9"), "\xc3\xa9");
    int32_t after = 0;
    ASSERT_EQ(StringFactoryQueryAvailableCodepageCount(f, &after), 0);
    // Only "latin1" is new. The target "UTF-8" is already listed, otherwise the count would rise
    // by two.
    EXPECT_EQ(after, count + 1);
}

TEST(StringFactoryListing, IndexOutsideTheListIsTraced)
{
    Factory f;
    int32_t count = 0;
    ASSERT_EQ(StringFactoryQueryAvailableCodepageCount(f, &count), 0);
    TraceCapture trace;
    const char *name = nullptr;
    // Valid indexes run from 0 to count - 1, so -1 and count are the nearest values outside on
    // either side. The output pointer is left alone on failure.
    EXPECT_EQ(StringFactoryQueryAvailableCodepageByIndex(f, &name, -1), RC_OUT_OF_RANGE);
    EXPECT_EQ(StringFactoryQueryAvailableCodepageByIndex(f, &name, count), RC_OUT_OF_RANGE);
    EXPECT_EQ(name, nullptr);
    EXPECT_TRUE(trace.contains("Error querying code page '-1'"));
    EXPECT_TRUE(trace.contains("Error querying code page '" + std::to_string(count) + "'"));
}

TEST(StringFactoryListing, EncodingIsValidOnlyOnceKnown)
{
    Factory fresh, listed;
    // Asking whether a name is valid does not open it. It becomes known once another query uses
    // it, as the type query does next.
    EXPECT_FALSE(StringEncodingIsValid("UTF-16", fresh));
    ENCODING_TYPE type;
    ASSERT_EQ(StringFactoryQueryEncodingType(fresh, "UTF-16", &type), 0);
    EXPECT_TRUE(StringEncodingIsValid("UTF-16", fresh));
    int32_t count;
    // Called for its side effect: counting fills the list, after which UTF-16 is known without
    // having been used by name.
    ASSERT_EQ(StringFactoryQueryAvailableCodepageCount(listed, &count), 0);
    EXPECT_TRUE(StringEncodingIsValid("UTF-16", listed));
    EXPECT_FALSE(StringEncodingIsValid("no-such-code-page", listed));
    EXPECT_FALSE(StringEncodingIsValid(nullptr, listed));
}

TEST(StringFactoryQueries, PrintableBytesOfLatin1)
{
    bool printable[256];
    ASSERT_EQ(StringFactoryQueryPrintableChars(nullptr, ENCODING_ISO_8859_1, printable), 0);
    for (int i = 0; i < 0xA0; i++) {
        // Control bytes are 0x00 to 0x1F and 0x7F to 0x9F, so of the bytes checked here 0x20 to
        // 0x7E are printable. Above that range a single letter, 0xE9, is checked.
        bool control = i < 0x20 || i >= 0x7F;
        EXPECT_EQ(printable[i], !control) << "byte " << i;
    }
    EXPECT_TRUE(printable[0xE9]);
}

TEST(StringFactoryQueries, PrintableBytesNeedOneCharacterPerByte)
{
    bool printable[256];
    // The result has one entry per byte value, which makes sense only if each byte is a character
    // by itself. UTF-16 uses two bytes and Shift_JIS up to two, so both are refused.
    EXPECT_EQ(StringFactoryQueryPrintableChars(nullptr, "UTF-16", printable), RC_CONVERT_STRING);
    EXPECT_EQ(StringFactoryQueryPrintableChars(nullptr, "Shift_JIS", printable), RC_CONVERT_STRING);
    EXPECT_EQ(StringFactoryQueryPrintableChars(nullptr, nullptr, printable), RC_INVALID_PARAMETER);
}

struct RepresentCase {
    const char *name;
    const char *encoding;
    std::u16string text;
    bool representable;
};

// U+0151 is in Latin-2 but not in Latin-1, and the failing texts begin with a good character, so
// testing just the first one is not enough. U+1F600 is two UTF-16 units that have to be judged as
// one character. Empty text can be represented everywhere.
const RepresentCase kRepresentCases[] = {
    {"one_ascii_letter", "US-ASCII", u"A", true},
    {"two_ascii_letters", "US-ASCII", u"AB", true},
    {"accent_outside_ascii", "US-ASCII", u"A\u00e9", false},
    {"latin2_letter", "ISO-8859-2", u"\u0151", true},
    {"latin2_letter_outside_latin1", "ISO-8859-1", u"x\u0151", false},
    {"astral_in_utf8", "UTF-8", u"\U0001F600", true},
    {"empty_text", "US-ASCII", u"", true},
};

class Represent : public testing::TestWithParam<RepresentCase>
{
};

TEST_P(Represent, TestsEveryCharacter)
{
    const RepresentCase &c = GetParam();
    // Starts as the opposite of the expected answer, so a call that returns 0 without writing it
    // fails. The same is done before the second query.
    bool answer = !c.representable;
    ASSERT_EQ(StringFactoryQueryEncodingCanRepresentUnicodeString(
                  nullptr, c.encoding, reinterpret_cast<const UCCHAR *>(c.text.c_str()),
                  int32_t(c.text.size()), &answer),
              0);
    EXPECT_EQ(answer, c.representable);
    // The same question asked through an engine string must give the same answer as the raw units.
    HSTRING s = nullptr;
    ASSERT_EQ(StringCreateFromUtf16String(&s, nullptr,
                                          reinterpret_cast<const UCCHAR *>(c.text.c_str()),
                                          int32_t(c.text.size())),
              0);
    answer = !c.representable;
    EXPECT_EQ(StringFactoryQueryEncodingCanRepresentString(nullptr, c.encoding, s, &answer), 0);
    EXPECT_EQ(answer, c.representable);
    StringDestroy(s);
}

INSTANTIATE_TEST_SUITE_P(StringFactory, Represent, testing::ValuesIn(kRepresentCases),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- conversions ----

struct IconvCase {
    const char *name;
    const char *encoding; // ICU's name
    const char *iconvName;
    std::string bytes;
};

// Each row has to survive the way to UTF-8 and back, so it may hold only bytes whose characters
// map back to the same bytes. ICU and iconv spell some names differently, hence the two name
// columns.
const IconvCase kIconvCases[] = {
    {"cp1252", "windows-1252", "CP1252",
     "Gr\xfc\xdf"
     "e \x80 \x93quoted\x94 \x85"},
    {"iso_8859_2", "ISO-8859-2", "ISO-8859-2",
     "\xa3\xf3"
     "d\xbc \xbf\xf3\xb3w \xf5"},
    {"shift_jis", "Shift_JIS", "SHIFT_JIS", "\x93\xfa\x96\x7b\x8c\xea ABC \xb1\xb2"},
    {"ibm1047", "IBM1047", "IBM1047", "\xc8\x85\x93\x93\x96\x6b\x40\xa6\x96\x99\x93\x84\x5a"},
};

class AgainstIconv : public testing::TestWithParam<IconvCase>
{
};

TEST_P(AgainstIconv, DecodesAsIconvAndEncodesBack)
{
    const IconvCase &c = GetParam();
    Factory f;
    // iconv is a second implementation that shares no code with the factory, so agreement is more
    // than the factory confirming itself.
    std::string expected = iconvToUtf8(c.iconvName, c.bytes);
    // Guards against a missing or empty output file, which readFile also reports as an empty
    // string.
    ASSERT_FALSE(expected.empty());
    std::string decoded = convert(f, ENCODING_UTF_8, c.encoding, c.bytes);
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(convert(f, c.encoding, ENCODING_UTF_8, decoded), c.bytes);

    // The same text through an engine string and through the UTF-16 conversions.
    HSTRING s = nullptr;
    ASSERT_EQ(
        StringCreateFromCodepageStringWithLength(&s, f, c.encoding, c.bytes.data(), c.bytes.size()),
        0);
    EXPECT_EQ(StringGetUtf8String(s), expected);
    const char *back = nullptr;
    uint64_t count = 0;
    // back is not freed here and is copied into a std::string while s still exists.
    ASSERT_EQ(StringQueryCodepageString(s, c.encoding, &back, &count), 0);
    EXPECT_EQ(std::string(back, count), c.bytes);
    Bytes source(c.bytes), encoded;
    Units units;
    ASSERT_EQ(StringFactoryConvertCharBufferToUnicodeBuffer(f, c.encoding, &source.b, u'?', false,
                                                            &units.a),
              0);
    // The engine string is read up to its terminating zero, so the text of a row must not contain
    // a zero character.
    EXPECT_EQ(units.str(),
              std::u16string(reinterpret_cast<const char16_t *>(StringGetUnicodeString(s))));
    // Closes the circle from UTF-16: the units decoded just above must encode to the very bytes
    // they came from.
    ASSERT_EQ(StringFactoryConvertUnicodeToChars(f, c.encoding, &units.a, 0, &encoded.b), 0);
    EXPECT_EQ(encoded.str(), c.bytes);
    StringDestroy(s);
}

INSTANTIATE_TEST_SUITE_P(StringFactory, AgainstIconv, testing::ValuesIn(kIconvCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(StringFactoryConversions, SamePointerCopiesWhileEqualNamesConvert)
{
    Factory f;
    // Equal text at a different address from ENCODING_UTF_8, which is the whole difference between
    // the two calls.
    std::string otherUtf8 = "UTF-8";
    // Identical pointers mean that the bytes are copied unread, so the illegal 0xFF passes
    // through. In the second call a real conversion replaces it by U+FFFD, in UTF-8 the bytes EF
    // BF BD.
    EXPECT_EQ(convert(f, ENCODING_UTF_8, ENCODING_UTF_8, "a\xff"), "a\xff");
    EXPECT_EQ(convert(f, otherUtf8.c_str(), ENCODING_UTF_8, "a\xff"), "a\xef\xbf\xbd");
}

TEST(StringFactoryConversions, EmptyAndFailingConversions)
{
    Factory f;
    // target starts with content to show that a successful conversion of nothing empties it,
    // rather than appending to it or leaving it as it was.
    Bytes empty, target("old");
    ASSERT_EQ(StringFactoryConvertCharBufferToCharBuffer(f, "UTF-8", &target.b, "latin1", &empty.b),
              0);
    EXPECT_EQ(target.b.cUsedEntries, 0u);
    Bytes source("x"), kept("kept");
    // The unknown encoding is noticed before the target is touched, so a caller still has its old
    // bytes after this error.
    EXPECT_EQ(StringFactoryConvertCharBufferToCharBuffer(f, "no-such-code-page", &kept.b, "latin1",
                                                         &source.b),
              RC_OPEN_ICU_CONVERTER);
    EXPECT_EQ(kept.str(), "kept");
}

TEST(StringFactoryConversions, AstralCharacterToSingleByteIsOneSubstitute)
{
    // Three units: the letter and a surrogate pair. Handling the pair unit by unit would give two
    // substitutes; 0x1A is expected once.
    Units units(u"a\U0001F600");
    Bytes target;
    ASSERT_EQ(StringFactoryConvertUnicodeToChars(nullptr, "ISO-8859-1", &units.a, 0, &target.b), 0);
    EXPECT_EQ(target.str(), "a\x1a");
}

TEST(StringFactoryConversions, UnprintableCharactersReplacedWhenAsked)
{
    Bytes source("a\tb\x07\xe9");
    Units kept, replaced;
    ASSERT_EQ(StringFactoryConvertCharBufferToUnicodeBuffer(nullptr, "ISO-8859-1", &source.b, u'.',
                                                            false, &kept.a),
              0);
    EXPECT_EQ(kept.str(), u"a\tb\u0007\u00e9");
    ASSERT_EQ(StringFactoryConvertCharBufferToUnicodeBuffer(nullptr, "ISO-8859-1", &source.b, u'.',
                                                            true, &replaced.a),
              0);
    // Tab turns into a space, 0x07 into the given full stop, and the letter 0xE9 stays because it
    // is printable.
    EXPECT_EQ(replaced.str(), u"a b.\u00e9");
    UCCHAR memory[6] = {};
    int32_t count = 0;
    // This form has no flag and replaces unprintable characters like the call above. It writes to
    // the caller's memory and count goes in as 0, so the caller has to provide enough room: five
    // Latin-1 bytes become five units.
    ASSERT_EQ(StringFactoryConvertCharBufferToUnicode(nullptr, "ISO-8859-1", &source.b, u'.',
                                                      memory, &count),
              0);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(memory), size_t(count)), u"a b.\u00e9");
}

TEST(StringFactoryConversions, ZeroedTargetArrayIsUsable)
{
    Bytes source("ok");
    // Zeroed instead of set up with DynamicArrayInit, so no entry size has been given. Finding k
    // at index 1 shows that the conversion laid the entries out as 16-bit units itself.
    DYNAMIC_ARRAY zeroed = {};
    ASSERT_EQ(StringFactoryConvertCharBufferToUnicodeBuffer(nullptr, "UTF-8", &source.b, u'?',
                                                            false, &zeroed),
              0);
    EXPECT_EQ(zeroed.cUsedEntries, 2);
    EXPECT_EQ(static_cast<UCCHAR *>(zeroed.pEntries)[1], u'k');
    DynamicArrayFree(&zeroed);
}

// ---- the module and converter files ----

// Writes a single-byte table for ASCII with the letters a and b swapped, and builds it.
fs::path buildSwapConverter(const fs::path &folder, const std::string &name, char first,
                            char second)
{
    // The name goes into the table and, below, into the file names, so the converter can be both
    // listed and opened by it.
    std::string ucm = "<code_set_name> \"" + name +
                      "\"\n<mb_cur_max> 1\n<mb_cur_min> 1\n<uconv_class> \"SBCS\"\n"
                      "<subchar> \\x1A\nCHARMAP\n";
    for (int byte = 0; byte < 0x80; byte++) {
        // With 'A' and 'B', byte 0x41 maps to U+0042 and byte 0x42 to U+0041, and each other byte
        // to itself. The swap makes it visible in the output that this table was used and not a
        // built-in one.
        int unit = byte == first ? second : byte == second ? first : byte;
        char line[32];
        // For byte 0x41 this gives "<U0042> \x41 |0", where |0 marks a mapping that holds in both
        // directions. With the line break it is 16 characters and fits the buffer.
        snprintf(line, sizeof line, "<U%04X> \\x%02X |0\n", unit, byte);
        ucm += line;
    }
    ucm += "END CHARMAP\n";
    writeFile(folder / (name + ".ucm"), ucm);
    // In the folder by its bare name: makeconv overflows a buffer on a long path.
    std::string command = "cd '" + folder.string() + "' && makeconv '" + name + ".ucm'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return folder / (name + ".cnv");
}

// Only the first initialisation of a process sets up ICU: body runs in a process of its own
// (the test binary started again for this one case), also when the whole binary runs in one.
template <class Body> void inOwnProcess(Body body)
{
    // In this style the child is started as a new process that runs up to the statement below,
    // instead of being forked from a process where ICU may already be set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failures inside the child do not reach the parent by themselves, so they are turned into
    // exit code 1. An ASSERT in body leaves only body, and its failure is still seen by
    // HasFailure. Objects local to body are destroyed before the exit, which removes the temporary
    // folders.
    EXPECT_EXIT(
        {
            body();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// Compares by text, and asks the factory anew on each call, so names added meanwhile are seen.
bool lists(STRINGFACTORY *factory, const std::string &name)
{
    int32_t count = 0;
    EXPECT_EQ(StringFactoryQueryAvailableCodepageCount(factory, &count), 0);
    for (int32_t i = 0; i < count; i++) {
        const char *listed = nullptr;
        EXPECT_EQ(StringFactoryQueryAvailableCodepageByIndex(factory, &listed, i), 0);
        if (name == listed)
            return true;
    }
    return false;
}

TEST(StringFactoryModule, ConverterFilesAreListedInstalledAndUsed)
{
    inOwnProcess([] {
        TempDir resources, user, downloads;
        // U_ICUDATA_NAME is ICU's own name for its data folder and depends on the ICU in use, so
        // it is taken from the header and not written out.
        fs::create_directories(resources.path() / U_ICUDATA_NAME);
        // Built before the initialisation, which is when the files in the resource folder have to
        // be there. The second converter is built elsewhere and comes in by installing.
        buildSwapConverter(resources.path() / U_ICUDATA_NAME, "quilvar-swap-ab", 'A', 'B');
        writeFile(resources.path() / U_ICUDATA_NAME / "notes.txt", "not a converter");
        fs::path later = buildSwapConverter(downloads.path(), "quilvar-swap-xy", 'X', 'Y');

        STRINGFACTORYMODULE *module = nullptr;
        // This folder does not exist yet, so that the initialisation has to create it together
        // with the data folder inside.
        fs::path userFolder = user.path() / "encodings";
        ASSERT_EQ(StringFactoryInit(&module, resources.path().c_str(), userFolder.c_str()), 0);
        EXPECT_TRUE(fs::is_directory(userFolder / U_ICUDATA_NAME)) << "the user folder is made";

        Factory before;
        EXPECT_TRUE(lists(before, "quilvar-swap-ab"));
        EXPECT_FALSE(lists(before, "notes"));
        // A and B change places and C stays: the converter file was really loaded.
        EXPECT_EQ(convert(before, ENCODING_UTF_8, "quilvar-swap-ab", "ABC"), "BAC");

        HSTRING path = nullptr;
        ASSERT_EQ(StringCreateFromUtf8String(&path, nullptr, later.c_str()), 0);
        // A null module stands for the current one, the one initialised above.
        ASSERT_EQ(StringFactoryInstallEncoding(nullptr, path), 0);
        EXPECT_TRUE(fs::exists(userFolder / U_ICUDATA_NAME / "quilvar-swap-xy.cnv"));
        Factory after;
        EXPECT_TRUE(lists(after, "quilvar-swap-xy"));
        EXPECT_FALSE(lists(before, "quilvar-swap-xy")) << "existing factories do not list it";
        EXPECT_EQ(convert(before, ENCODING_UTF_8, "quilvar-swap-xy", "XYZ"), "YXZ")
            << "but open it by name";

        // A second initialisation hands out an empty module that cannot install.
        STRINGFACTORYMODULE *second = nullptr;
        ASSERT_EQ(StringFactoryInit(&second, nullptr, nullptr), 0);
        // The second module is a separate object, so terminating it below must not take the first
        // one down.
        ASSERT_NE(second, module);
        EXPECT_EQ(StringFactoryInstallEncoding(second, path), RC_INVALID_PARAMETER);
        EXPECT_EQ(StringFactoryTerminate(second), 0);
        Factory stillCurrent;
        EXPECT_TRUE(lists(stillCurrent, "quilvar-swap-xy")) << "the first module stays current";

        // A file that cannot be read is not installed.
        HSTRING missing = nullptr;
        ASSERT_EQ(
            StringCreateFromUtf8String(&missing, nullptr, (downloads.path() / "missing.cnv").c_str()),
            0);
        {
            // Its own scope limits the capture to the failing installation.
            TraceCapture trace;
            EXPECT_EQ(StringFactoryInstallEncoding(module, missing), RC_COPY_FILE);
            EXPECT_TRUE(trace.contains("Encountered error 'Copy file' ('61')"));
        }
        // A new factory is needed for this check, because existing ones do not list what is
        // installed later.
        Factory unchanged;
        EXPECT_FALSE(lists(unchanged, "missing"));
        StringDestroy(missing);

        StringDestroy(path);
        EXPECT_EQ(StringFactoryTerminate(module), 0);
        // The only module is terminated, so null no longer stands for one. path was destroyed
        // above, and setting it to null keeps the old handle out of the call.
        EXPECT_EQ(StringFactoryInstallEncoding(nullptr, path = nullptr), RC_INVALID_PARAMETER);
    });
}

TEST(StringFactoryModule, UnusableFoldersAreTracedAndSkipped)
{
    inOwnProcess([] {
        TempDir base;
        writeFile(base.path() / "file", "a file where a folder should be");
        // missing is a folder that does not exist, blocked one that cannot be made because its
        // parent is a regular file. Together they cover the two ways in which a folder can be
        // unusable.
        fs::path missing = base.path() / "missing", blocked = base.path() / "file" / "encodings";
        TraceCapture trace;
        STRINGFACTORYMODULE *module = nullptr;
        // Neither folder makes the initialisation fail; each problem is only traced, with the path
        // including the data folder.
        ASSERT_EQ(StringFactoryInit(&module, missing.c_str(), blocked.c_str()), 0);
        EXPECT_TRUE(
            trace.contains("Missing ICU resource path '" + (missing / U_ICUDATA_NAME).string() + "'"));
        EXPECT_TRUE(trace.contains("Error creating ICU resource path '" +
                                   (blocked / U_ICUDATA_NAME).string() + "'"));
        EXPECT_FALSE(fs::exists(missing)) << "the resource folder is not made";
        // The module still works; only installing into the unusable folder fails.
        Factory factory;
        // Latin-1 is built into ICU, so it needs neither folder.
        EXPECT_EQ(convert(factory, ENCODING_UTF_8, "latin1", "\xe9"), "\xc3\xa9");
        // A real, readable converter, so the copy error below comes from the target folder and not
        // from the source.
        fs::path converter = buildSwapConverter(base.path(), "quilvar-swap-cd", 'C', 'D');
        HSTRING path = nullptr;
        ASSERT_EQ(StringCreateFromUtf8String(&path, nullptr, converter.c_str()), 0);
        EXPECT_EQ(StringFactoryInstallEncoding(module, path), RC_COPY_FILE);
        StringDestroy(path);
        EXPECT_EQ(StringFactoryTerminate(module), 0);
    });
}

TEST(StringFactoryUnprintable, ReplacesWhitespaceAndControls)
{
    std::u16string text = u"\t\n\u0007\u00e9\u0378x";
    // Works in place and unit for unit, so the length stays the same. Tab and line feed become
    // spaces, 0x07 and the unassigned unit become question marks, and the two letters stay.
    UnicodeReplaceUnprintable(reinterpret_cast<UCCHAR *>(text.data()), int32_t(text.size()), u'?');
    EXPECT_EQ(text, u"  ?\u00e9?x"); // U+0378 is unassigned
}

// Every UTF-16 unit, Latin-1 (looked up in a table) or not, is replaced as ICU classifies it.
TEST(StringFactoryUnprintable, EveryUnitAsIcuClassifiesIt)
{
    // Each position holds its own index, and replacement keeps positions, so after the call the
    // index still tells which unit stood there. Surrogates are included and judged one by one, as
    // in the expectation below.
    std::u16string text(0x10000, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(i);
    UnicodeReplaceUnprintable(reinterpret_cast<UCCHAR *>(text.data()), int32_t(text.size()), u'?');
    for (UChar32 unit = 0; unit < 0x10000; ++unit) {
        // Whitespace has to be asked first: tab is also a control character and must become a
        // space, not a question mark.
        const char16_t expected = u_isWhitespace(unit) ? u' '
                                  : u_isISOControl(unit) || !u_isdefined(unit) ? u'?'
                                                                               : char16_t(unit);
        // Stops at the first difference, which keeps one wrong rule from printing thousands of
        // failures.
        ASSERT_EQ(text[size_t(unit)], expected) << unit;
    }
}

} // namespace
