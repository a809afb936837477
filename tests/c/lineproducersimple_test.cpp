// The simple line producer: line counts and ranges, hex and text cells in single- and
// multi-byte code pages, and every line of real files against xxd.
#include "lineproducersimple.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "difftest.h"
#include "tempfolder.h"

namespace {

// Fixture that owns everything one producer needs: the bytes, a string factory, the producer and a
// view of its settings. The constructors differ only in where the bytes come from, literal data or
// a file path, and both end in init. Its query helpers check the return code themselves, so a test
// that expects an error has to call the producer directly through get().
class Simple {
public:
    Simple(const Bytes &bytes, int32_t width, const char *encoding = ENCODING_ISO_8859_1)
        : m_array(bytes)
    {
        init(width, encoding);
    }
    Simple(const std::string &path, int32_t width) : m_array(path) { init(width, ENCODING_ISO_8859_1); }
    // The producer was created with the factory, so it goes first. The array is a member and
    // outlives both, because members are destroyed after this body has run.
    ~Simple()
    {
        LineProducerDestroy(m_producer);
        StringFactoryDestroy(m_factory);
    }
    LINE_PRODUCER *get() const { return m_producer; }
    // The pointer is queried once in init, yet read after later setter calls, so the tests rely on
    // it showing the producer's current settings.
    const LINE_PRODUCER_SETTINGS &settings() const { return *m_settings; }

    uint64_t lineCount()
    {
        uint64_t count = 0;
        EXPECT_EQ(LineProducerQueryLineCount(m_producer, &count), 0);
        return count;
    }
    LINE *line(uint64_t index)
    {
        // Starts as null so that a failed query, which only records a failure here, hands null to
        // the caller.
        LINE *line = nullptr;
        EXPECT_EQ(LineProducerQueryLine(m_producer, index, &line, nullptr), 0);
        return line;
    }
    // The characters of line index as UTF-8.
    std::string characters(uint64_t index)
    {
        LINE *l = line(index);
        std::string text;
        // A null line gives an empty string, so a failed query shows up as a text mismatch instead
        // of a crash.
        for (int32_t k = 0; l && k < l->Characters.cUsedEntries; ++k)
            appendUtf8(text, static_cast<UCCHAR *>(l->Characters.pEntries)[k]);
        return text;
    }

private:
    // Every call must succeed, even with a width of 0 or below: the setter accepts such a width,
    // and its effect appears only in the later queries.
    void init(int32_t width, const char *encoding)
    {
        EXPECT_EQ(StringFactoryCreate(&m_factory, nullptr, 0), 0);
        EXPECT_EQ(LineProducerSimpleCreate(&m_producer, m_array.get(), m_factory), 0);
        EXPECT_EQ(LineProducerSetEncoding(m_producer, encoding), 0);
        EXPECT_EQ(LineProducerSetBytesPerLine(m_producer, width), 0);
        EXPECT_EQ(LineProducerQuerySettings(m_producer, &m_settings), 0);
    }
    // Encodes one code unit in one to three bytes. For example é, 0xE9, gives 0xC0 | 3 = C3 and
    // 0x80 | 0x29 = A9. There is no four-byte form, so surrogate halves would not be joined into
    // one character.
    static void appendUtf8(std::string &out, UCCHAR u)
    {
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    TestArray m_array;
    STRINGFACTORY *m_factory = nullptr;
    LINE_PRODUCER *m_producer = nullptr;
    LINE_PRODUCER_SETTINGS *m_settings = nullptr;
};

// Writes the text cells' ranges as position+length separated by spaces, such as "0+1 1+2 3+1" for
// a, é and z in UTF-8. A line without ranges gives an empty string.
std::string rangesOf(const LINE *line)
{
    std::string out;
    for (int32_t k = 0; k < line->CharRanges.cUsedEntries; ++k) {
        const auto &r = static_cast<const BYTEARRAYRANGE *>(line->CharRanges.pEntries)[k];
        out += (out.empty() ? "" : " ") + std::to_string(r.Pos) + "+" + std::to_string(r.Length);
    }
    return out;
}

struct LineCase {
    const char *name;
    const char *encoding;
    Bytes bytes;
    int32_t width;
    uint64_t lines;
    // Zero-based index of the line whose cells are compared; lines is the count for the whole
    // array.
    uint64_t index;
    const char *characters; // the whole line, UTF-8; multi-byte lines pad to one cell a byte
    const char *ranges;     // byte range of each text cell
};

// Single-byte pages give a range for each cell of the width, even past the data: 17 bytes at width
// 16 still list 31+1 on the second line. Multi-byte pages give one range per character. In
// "ab\xC3\xA9" at width 3, é starts at byte 2 and its range 2+2 reaches into the next line, which
// then shows A9 in hex but has no text range. The UTF-16 case needs a little-endian host, as its
// bytes are 41 00.
const LineCase kLineCases[] = {
    {"latin1_17_bytes_second_line", ENCODING_ISO_8859_1, bytesOf("ABCDEFGHIJKLMNOPQ"), 16, 2, 1,
     "0x10 51                                               Q               ",
     "16+1 17+1 18+1 19+1 20+1 21+1 22+1 23+1 24+1 25+1 26+1 27+1 28+1 29+1 30+1 31+1"},
    {"latin1_high_bytes_and_controls", ENCODING_ISO_8859_1, Bytes{0x41, 0x00, 0xE9, 0x7F}, 4, 1, 0,
     "0x0 41 00 E9 7F  A.é.", "0+1 1+1 2+1 3+1"},
    {"windows1252_unmapped_byte_is_a_cell", "windows-1252", Bytes{0x80, 0x81, 0x41}, 3, 1, 0,
     "0x0 80 81 41  €.A", "0+1 1+1 2+1"},
    {"utf8_two_byte_character", ENCODING_UTF_8, bytesOf("a\xC3\xA9z"), 4, 1, 0,
     "0x0 61 C3 A9 7A  aéz ", "0+1 1+2 3+1"},
    {"utf8_emoji_is_one_replacement_cell", ENCODING_UTF_8, bytesOf("\xF0\x9F\x98\x80!"), 8, 1, 0,
     "0x0 F0 9F 98 80 21           \xEF\xBF\xBD!   ", "0+4 4+1"},
    {"utf8_character_running_into_next_line", ENCODING_UTF_8, bytesOf("ab\xC3\xA9"), 3, 2, 0,
     "0x0 61 62 C3  abé", "0+1 1+1 2+2"},
    {"utf8_continuation_at_line_start_is_skipped", ENCODING_UTF_8, bytesOf("ab\xC3\xA9"), 3, 2, 1,
     "0x3 A9         ", ""},
    {"utf8_invalid_byte_shows_default", ENCODING_UTF_8, Bytes{0x41, 0xFF, 0x42}, 3, 1, 0,
     "0x0 41 FF 42  A.B", "0+1 1+1 2+1"},
    {"utf16le_two_characters", ENCODING_UTF_16_NATIVE, Bytes{0x41, 0x00, 0x42, 0x00}, 4, 1, 0,
     "0x0 41 00 42 00  AB  ", "0+2 2+2"},
};

class Lines : public testing::TestWithParam<LineCase> {};

TEST_P(Lines, HexAndTextCells)
{
    const LineCase &c = GetParam();
    Simple s(c.bytes, c.width, c.encoding);
    EXPECT_EQ(s.lineCount(), c.lines);
    EXPECT_EQ(s.characters(c.index), c.characters);
    LINE *line = s.line(c.index);
    EXPECT_EQ(rangesOf(line), c.ranges);
    // There is one state per cell of the width, not per byte present, so a short last line has the
    // full number too.
    EXPECT_EQ(line->ByteStates.cUsedEntries, c.width);
    EXPECT_TRUE(line->HexLine);
}

INSTANTIATE_TEST_SUITE_P(LineProducerSimple, Lines, testing::ValuesIn(kLineCases),
                         [](const auto &i) { return std::string(i.param.name); });

struct CountCase {
    const char *name;
    size_t length;
    int32_t width;
    uint64_t lines;
};
// Covers both sides of the rounding, 16 bytes giving one line and 17 giving two, and the widths
// that cannot be divided by: 0 and -3 report no lines rather than an error.
const CountCase kCountCases[] = {
    {"empty", 0, 16, 0},      {"one_byte", 1, 16, 1},    {"exactly_one_line", 16, 16, 1},
    {"one_past", 17, 16, 2},  {"width_one", 5, 1, 5},    {"width_zero", 5, 0, 0},
    {"width_negative", 5, -3, 0},
};

class Counts : public testing::TestWithParam<CountCase> {};

TEST_P(Counts, LineCountIsCeilingOfLengthByWidth)
{
    const CountCase &c = GetParam();
    Simple s(Bytes(c.length, 'x'), c.width);
    EXPECT_EQ(s.lineCount(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(LineProducerSimple, Counts, testing::ValuesIn(kCountCases),
                         [](const auto &i) { return std::string(i.param.name); });

// Where the line count quietly reports 0 for such a width, asking for a line is an error and
// leaves the output pointer untouched.
TEST(LineProducerSimple, WidthBelowOneFailsToFillALine)
{
    Simple s(Bytes(5, 'x'), 0);
    LINE *line = nullptr;
    EXPECT_EQ(LineProducerQueryLine(s.get(), 0, &line, nullptr), RC_INVALID_CONTEXT);
    EXPECT_EQ(line, nullptr);
}

TEST(LineProducerSimple, EmptyArrayHasNoRangeAndAnEmptyLine)
{
    Simple s(Bytes{}, 16);
    LINE *line = s.line(0);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Range.Length, 0u);
    EXPECT_EQ(line->cBytes, 0);
    EXPECT_EQ(line->CharRanges.cUsedEntries, 16);
}

TEST(LineProducerSimple, IndexPastTheEndShowsTheLastByte)
{
    Simple s(bytesOf("ABCDE"), 4);
    LINE *line = s.line(7);
    EXPECT_EQ(line->Pos, 4u);
    EXPECT_EQ(line->cBytes, 1);
}

// Lines of 16 bytes of a file against xxd -u -g1: the offset, the hex cells, and the text of
// every byte from 0x20 to 0x7E (xxd shows the others as '.', the producer may decode them).
void expectLinesMatchXxd(const std::string &path)
{
    const std::string command = "xxd -u -g1 '" + path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> expected;
    // A 16-byte xxd line takes 10 characters of offset, 47 of hex, 2 spaces and 16 of text, 75 in
    // all, so one fgets call reads a whole line.
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        expected.emplace_back(buffer, strcspn(buffer, "\n"));
    // A non-zero exit status, for instance when xxd is not installed, stops the test before it
    // compares against missing output.
    ASSERT_EQ(pclose(pipe), 0);
    Simple s(path, 16);
    // Must come before the column width is read below, since the width has to describe the lines
    // without their 0x prefix.
    ASSERT_EQ(LineProducerSetLineOffsetPrefix(s.get(), false), 0);
    ASSERT_EQ(s.lineCount(), expected.size());
    const int32_t offsetWidth = s.settings().offsetColumnWidth;
    for (size_t n = 0; n < expected.size(); ++n) {
        const std::string &x = expected[n];
        const std::string ours = s.characters(n);
        const LINE *line = s.line(n);
        // Compares the offsets as numbers, because the two sides may pad them with a different
        // number of digits.
        ASSERT_EQ(std::stoull(x.substr(0, 8), nullptr, 16),
                  std::stoull(ours.substr(0, size_t(offsetWidth)), nullptr, 16))
            << "line " << n;
        // Two digits per byte and a space between bytes: 47 characters for a full line of 16, 2
        // for a single byte.
        const size_t hexLength = size_t(3 * line->cBytes - 1);
        // The hex part of an xxd line starts at 10, after eight offset digits, a colon and a
        // space.
        ASSERT_EQ(x.substr(10, hexLength), ours.substr(size_t(offsetWidth), hexLength))
            << "line " << n;
        // Taken from the end of the line, since the text is the last column and has one character
        // per byte.
        const std::string xText = x.substr(x.size() - size_t(line->cBytes));
        // Indexes the cells rather than the UTF-8 string, where a decoded high byte takes several
        // chars and would shift the positions.
        const UCCHAR *cells = static_cast<const UCCHAR *>(line->Characters.pEntries) + line->iTextStart;
        for (int32_t k = 0; k < line->cBytes; ++k)
            if (xText[size_t(k)] != '.')
                ASSERT_EQ(UCCHAR(uint8_t(xText[size_t(k)])), cells[k]) << "line " << n << " cell " << k;
    }
}

TEST(LineProducerSimple, EveryLineOfAProgramMatchesXxd)
{
    TempFolder folder;
    const std::string path = folder.path() + "/ls-head";
    std::ifstream in("/bin/ls", std::ios::binary);
    std::vector<char> head(64 * 1024);
    in.read(head.data(), std::streamsize(head.size()));
    // Only the bytes actually read are written, as the program may be shorter than 64 KiB. The
    // temporary stream closes at the end of the statement, so the file is complete before xxd
    // opens it.
    std::ofstream(path, std::ios::binary).write(head.data(), in.gcount());
    expectLinesMatchXxd(path);
}

// The 256 values fill 16 full lines, so each byte value has its hex digits checked once, whatever
// the program file happens to contain.
TEST(LineProducerSimple, EveryByteValueMatchesXxd)
{
    TempFolder folder;
    const std::string path = folder.path() + "/all-values";
    std::string values;
    for (int v = 0; v < 256; ++v)
        values += char(v);
    std::ofstream(path, std::ios::binary) << values;
    expectLinesMatchXxd(path);
}

} // namespace
