// The line producer base, driven through a small derived producer that shows consecutive
// lines of bytesPerLine bytes: offsets, hex cells, text cells in single- and multi-byte code
// pages, and change announcements.
#include "lineproducer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "difftest.h"

namespace {

// What the callbacks need of the producer that opened them, kept as pointers. The view is held by
// its address and dereferenced at each length query, so the length always comes from the view the
// producer has at that moment.
struct Consecutive {
    LINE_PRODUCER *producer;
    LINE_PRODUCER_SETTINGS *settings;
    BYTEVIEW **view;
};

// Hands the new object back through data; the producer passes it to the other callbacks, and
// consecutiveClose deletes it.
RC consecutiveOpen(void **data, void *, LINE_PRODUCER *producer,
                   LINE_PRODUCER_SETTINGS *settings, BYTEVIEW **view)
{
    *data = new Consecutive{producer, settings, view};
    return 0;
}
RC consecutiveClose(void *data)
{
    delete static_cast<Consecutive *>(data);
    return 0;
}
RC consecutiveLength(void *data, uint64_t *length)
{
    return ByteViewQueryLength(*static_cast<Consecutive *>(data)->view, length);
}
// Rounds up so that a partly filled last line counts: 17 bytes at width 16 give (17 + 15) / 16 = 2
// lines, and an empty array gives 0.
RC consecutiveCount(void *data, uint64_t *count)
{
    auto *c = static_cast<Consecutive *>(data);
    uint64_t length = 0;
    consecutiveLength(data, &length);
    // Clamped while still signed, since a negative width cast to uint64_t would become huge. Width
    // 0 then yields no lines instead of a division by zero.
    const uint64_t width = uint64_t(std::max(c->settings->bytesPerLine, 0));
    *count = width ? (length + width - 1) / width : 0;
    return 0;
}
RC consecutiveRange(void *data, uint64_t index, BYTEARRAYRANGE *range, int32_t *count)
{
    auto *c = static_cast<Consecutive *>(data);
    uint64_t length = 0;
    consecutiveLength(data, &length);
    const uint64_t width = uint64_t(c->settings->bytesPerLine), start = index * width;
    // The comparison comes first because length - start is unsigned and would wrap for a line past
    // the end; such a line gets 0 bytes.
    const uint64_t shown = start < length ? std::min(width, length - start) : 0;
    *range = {start, shown};
    *count = int32_t(shown);
    return 0;
}
// Writes the offset column, then three cells per byte slot, then one space, and leaves the text
// cells to LineProducerConvertLine. It stores straight into the line's arrays without growing
// them, so they must already have room for the whole line.
RC consecutiveFill(void *data, uint64_t index, const BYTE *bytes, LINE *line)
{
    auto *c = static_cast<Consecutive *>(data);
    const LINE_PRODUCER_SETTINGS &s = *c->settings;
    line->HexLine = true;
    LineProducerFormatLineOffset(index, &s, line);
    auto *states = static_cast<int32_t *>(line->ByteStates.pEntries);
    auto *characters = static_cast<UCCHAR *>(line->Characters.pEntries) + s.offsetColumnWidth;
    static const char kHex[] = "0123456789ABCDEF";
    // Runs over all slots of the line, not just its bytes, so that a short last line keeps its
    // text column in place. After the loop, characters points at the single cell that separates
    // hex from text.
    for (int32_t i = 0; i < s.bytesPerLine; ++i, characters += 3) {
        const bool present = i < line->cBytes;
        // The line's own bytes follow cLeadBytes bytes of earlier data in the buffer, hence the
        // shift. Slots past cBytes read nothing.
        const BYTE b = present ? bytes[line->cLeadBytes + i] : 0;
        states[i] = present ? LINE_BYTE_STATE_VALID : LINE_BYTE_STATE_NOT_PRESENT;
        characters[0] = present ? UCCHAR(kHex[b >> 4]) : u' ';
        characters[1] = present ? UCCHAR(kHex[b & 15]) : u' ';
        characters[2] = u' ';
    }
    *characters = u' ';
    // The states have to be in place before the conversion, which can still alter them: this loop
    // only knows valid and not present, yet a highlighted broken UTF-8 sequence ends up with
    // invalid bytes.
    line->ByteStates.cUsedEntries = s.bytesPerLine;
    return LineProducerConvertLine(&s, c->producer, bytes, line);
}

// The entries are matched by position, so their order must follow the declaration of
// LINE_PRODUCER_FUNCTIONS; note that fill comes before range.
const LINE_PRODUCER_FUNCTIONS kConsecutive = {
    consecutiveOpen,  consecutiveClose, nullptr,         consecutiveLength,
    consecutiveCount, consecutiveFill,  consecutiveRange,
};

// Collects announcements in the order they arrive. The object itself is the callback's context, so
// it must outlive every announcement made while it is registered.
struct Changes {
    std::vector<int> seen;
    static RC record(LINE_PRODUCER *, void *context, LINE_PRODUCER_CHANGE change)
    {
        static_cast<Changes *>(context)->seen.push_back(change);
        return 0;
    }
};

// Owns a byte array, a string factory and a line producer over both. m_array is declared first and
// so is destroyed last, after the destructor body has released the producer that reads from it.
class Producer {
public:
    explicit Producer(const Bytes &bytes, int32_t width = 16) : m_array(bytes)
    {
        EXPECT_EQ(StringFactoryCreate(&m_factory, nullptr, 0), 0);
        EXPECT_EQ(LineProducerCreate(&m_producer, &kConsecutive, nullptr, m_array.get(), m_factory),
                  0);
        EXPECT_EQ(LineProducerSetBytesPerLine(m_producer, width), 0);
        // Yields a pointer to the producer's own settings, not a snapshot: tests see later changes
        // through it and also write to it.
        EXPECT_EQ(LineProducerQuerySettings(m_producer, &m_settings), 0);
    }
    ~Producer()
    {
        // The producer goes before the factory it was created with.
        LineProducerDestroy(m_producer);
        StringFactoryDestroy(m_factory);
    }
    LINE_PRODUCER *get() const { return m_producer; }
    LINE_PRODUCER_SETTINGS &settings() const { return *m_settings; }
    BYTEARRAY *array() const { return m_array.get(); }

    // The line remains the producer's; callers only read it and do not free it.
    LINE *line(uint64_t index)
    {
        LINE *line = nullptr;
        EXPECT_EQ(LineProducerQueryLine(m_producer, index, &line, nullptr), 0);
        return line;
    }
    // The whole line as text (UTF-16 units below 0x100 as bytes, others as '?').
    std::string characters(uint64_t index)
    {
        LINE *l = line(index);
        std::string text;
        for (int32_t k = 0; k < l->Characters.cUsedEntries; ++k) {
            const UCCHAR u = static_cast<UCCHAR *>(l->Characters.pEntries)[k];
            text += u < 0x100 ? char(u) : '?';
        }
        return text;
    }
    // iTextStart counts cells from the start of the line, so cutting there removes both the offset
    // and the hex column.
    std::string textCells(uint64_t index)
    {
        return characters(index).substr(size_t(line(index)->iTextStart));
    }
    // One digit per entry, which works because the states are small numbers: in the expected
    // strings 1 is valid, 2 invalid and 7 not present.
    static std::string states(const DYNAMIC_ARRAY &array)
    {
        std::string out;
        for (int32_t k = 0; k < array.cUsedEntries; ++k)
            out += char('0' + static_cast<const int32_t *>(array.pEntries)[k]);
        return out;
    }

private:
    TestArray m_array;
    STRINGFACTORY *m_factory = nullptr;
    LINE_PRODUCER *m_producer = nullptr;
    LINE_PRODUCER_SETTINGS *m_settings = nullptr;
};

// One offset format and the column expected for it at 16 bytes per line; offset includes the space
// that closes the column.
struct OffsetCase {
    const char *name;
    size_t length;
    int32_t format;
    bool prefix;
    uint64_t line;
    const char *offset;
};
// The digit count comes from the array's length, not from its last offset: 256 is 0x100 and needs
// three digits, although the last byte lies at 0xFF, while 255 needs two. Line numbers are sized
// by the line count instead, here 16 lines and so two digits.
const OffsetCase kOffsetCases[] = {
    {"hex_with_prefix_256", 256, LINE_OFFSET_HEXADECIMAL, true, 1, "0x010 "},
    {"hex_without_prefix", 256, LINE_OFFSET_HEXADECIMAL, false, 1, "010 "},
    {"hex_of_255_two_digits", 255, LINE_OFFSET_HEXADECIMAL, true, 1, "0x10 "},
    {"decimal_ignores_prefix", 256, LINE_OFFSET_DECIMAL, true, 2, "032 "},
    {"octal_with_backslash", 256, LINE_OFFSET_OCTAL, true, 1, "\\020 "},
    {"octal_plain", 256, LINE_OFFSET_OCTAL, false, 1, "020 "},
    {"line_number_first", 256, LINE_OFFSET_LINE_NUMBER, true, 0, "00 "},
    {"line_number_third", 256, LINE_OFFSET_LINE_NUMBER, true, 2, "02 "},
    {"unknown_format_writes_nothing", 256, 9, true, 1, ""},
};

class Offsets : public testing::TestWithParam<OffsetCase> {};

TEST_P(Offsets, FormatTheOffsetColumn)
{
    const OffsetCase &c = GetParam();
    Producer p(Bytes(c.length, 'x'));
    ASSERT_EQ(LineProducerSetLineOffsetFormat(p.get(), c.format), 0);
    ASSERT_EQ(LineProducerSetLineOffsetPrefix(p.get(), c.prefix), 0);
    const std::string line = p.characters(c.line);
    EXPECT_EQ(line.substr(0, strlen(c.offset)), c.offset);
    // The width covers prefix, digits and closing space, as in "0x010 " with 2 + 3 + 1 = 6. Format
    // 9 needs its own value because its expected text is empty while the column still has width 2.
    EXPECT_EQ(p.settings().offsetColumnWidth, c.format == 9 ? 2 : int32_t(strlen(c.offset)));
}

INSTANTIATE_TEST_SUITE_P(LineProducer, Offsets, testing::ValuesIn(kOffsetCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(LineProducer, EmptyArrayHasOneDigitAndTheWidthFollowsEdits)
{
    Producer p(Bytes{});
    EXPECT_EQ(p.settings().digitWidth, 1);
    Changes changes;
    // Registered after the constructor has set the width, so only the edit below can be recorded.
    // Its 300 bytes take the column from one digit to three in a single announcement.
    ASSERT_EQ(LineProducerAddChangeCallback(p.get(), Changes::record, &changes), 0);
    Bytes more(300, 'a');
    ASSERT_EQ(ByteArrayInsertBytes(p.array(), 0, more.data(), more.size()), 0);
    EXPECT_EQ(p.settings().digitWidth, 3);
    EXPECT_EQ(changes.seen, std::vector<int>{LINE_PRODUCER_CHANGE_OFFSET_WIDTH});
}

TEST(LineProducer, ShortLastLineHasEmptySlotsAndSpaceCells)
{
    Bytes bytes = bytesOf("ABCDEFGHIJKLMNOPQ"); // 17 bytes
    Producer p(bytes);
    uint64_t count = 0;
    ASSERT_EQ(LineProducerQueryLineCount(p.get(), &count), 0);
    EXPECT_EQ(count, 2u);
    // The gap after "51" is 47 cells: the space of that byte's own group, 15 empty groups of
    // three, and the separator before the text.
    EXPECT_EQ(p.characters(1), "0x10 51" + std::string(3 * 15 + 2, ' ') + "Q" + std::string(15, ' '));
    LINE *line = p.line(1);
    EXPECT_EQ(line->cBytes, 1);
    EXPECT_EQ(Producer::states(line->ByteStates), "1" + std::string(15, '7'));
    EXPECT_EQ(Producer::states(line->CharStates), "1" + std::string(15, '7'));
    ASSERT_EQ(line->CharRanges.cUsedEntries, 16);
    EXPECT_EQ(static_cast<BYTEARRAYRANGE *>(line->CharRanges.pEntries)[15].Pos, 31u)
        << "space cells still carry ranges past the end";
    EXPECT_EQ(p.textCells(0), "ABCDEFGHIJKLMNOP");
}

TEST(LineProducer, UnprintableBytesShowTheDefaultCharacter)
{
    Producer p(Bytes{'a', 0x00, 0x07, 'b', 0xE9}, 5);
    EXPECT_EQ(p.textCells(0), "a..b\xE9");
}

// Cells and bytes are counted separately: a character of several bytes takes one cell, and the
// cells left over at the end of the line are spaces with state 7, even when every byte is present.
struct TextCase {
    const char *name;
    const char *encoding;
    Bytes bytes;
    int32_t width;
    bool highlight;
    uint64_t line;
    std::string cells;      // text cells, '?' for units above 0xFF
    std::string cellStates; // one digit per cell
    std::string byteStates;
};
const TextCase kTextCases[] = {
    // "é" (C3 A9) split by the line end: the next line starts after the continuation byte.
    {"utf8_character_from_previous_line", "UTF-8", {'a', 'b', 'c', 0xC3, 0xA9, 'd', 'e', 'f'}, 4,
     false, 1, "def ", "1117", "1111"},
    {"utf8_character_running_on", "UTF-8", {'a', 'b', 'c', 0xC3, 0xA9, 'd', 'e', 'f'}, 4, false,
     0, "abc\xE9", "1111", "1111"},
    // A broken sequence is one "." cell; its bytes are invalid only when highlighted.
    {"invalid_utf8_highlighted", "UTF-8", {'a', 0xE2, 0x82, 'b'}, 4, true, 0, "a.b ", "1217",
     "1221"},
    {"invalid_utf8_plain", "UTF-8", {'a', 0xE2, 0x82, 'b'}, 4, false, 0, "a.b ", "1117", "1111"},
    // UTF-16LE "ABC" with 3 bytes per line: line 1 starts inside "B" and skips its second byte.
    {"utf16_odd_width_skips_half", "UTF-16LE", {'A', 0, 'B', 0, 'C', 0}, 3, false, 1, "C  ", "177",
     "111"},
    {"utf16_first_line", "UTF-16LE", {'A', 0, 'B', 0, 'C', 0}, 3, false, 0, "AB ", "117", "111"},
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const TextCase &c, std::ostream *out) { *out << c.name; }

class Texts : public testing::TestWithParam<TextCase> {};

TEST_P(Texts, DecodeCellsAcrossLines)
{
    const TextCase &c = GetParam();
    Producer p(c.bytes, c.width);
    ASSERT_EQ(LineProducerSetEncoding(p.get(), c.encoding), 0);
    // Written directly into the live settings, before the first line is requested, so that the
    // conversion already sees it.
    p.settings().highlightInvalidBytes = c.highlight;
    EXPECT_EQ(p.textCells(c.line), c.cells);
    LINE *line = p.line(c.line);
    EXPECT_EQ(Producer::states(line->CharStates), c.cellStates);
    EXPECT_EQ(Producer::states(line->ByteStates), c.byteStates);
}

INSTANTIATE_TEST_SUITE_P(LineProducer, Texts, testing::ValuesIn(kTextCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The first round changes every setting and the second repeats the same values, which must leave
// the record as it was.
TEST(LineProducer, SameSettingTwiceAnnouncesNothing)
{
    Producer p(Bytes(100, 'x'));
    Changes changes;
    ASSERT_EQ(LineProducerAddChangeCallback(p.get(), Changes::record, &changes), 0);
    ASSERT_EQ(LineProducerSetBytesPerLine(p.get(), 8), 0);
    ASSERT_EQ(LineProducerSetEncoding(p.get(), "UTF-8"), 0);
    ASSERT_EQ(LineProducerSetLineOffsetFormat(p.get(), LINE_OFFSET_DECIMAL), 0);
    ASSERT_EQ(LineProducerSetLineOffsetPrefix(p.get(), false), 0);
    ASSERT_EQ(LineProducerSetTextDisplayed(p.get(), false), 0);
    // Five calls, four announcements: decimal offsets show no prefix, so turning it off leaves the
    // column as it is.
    const std::vector<int> first = changes.seen;
    EXPECT_EQ(first, (std::vector<int>{LINE_PRODUCER_CHANGE_BYTES_PER_LINE,
                                       LINE_PRODUCER_CHANGE_REDRAW,
                                       LINE_PRODUCER_CHANGE_OFFSET_WIDTH,
                                       LINE_PRODUCER_CHANGE_BYTES_PER_LINE}));
    ASSERT_EQ(LineProducerSetBytesPerLine(p.get(), 8), 0);
    ASSERT_EQ(LineProducerSetEncoding(p.get(), "UTF-8"), 0);
    ASSERT_EQ(LineProducerSetLineOffsetFormat(p.get(), LINE_OFFSET_DECIMAL), 0);
    ASSERT_EQ(LineProducerSetLineOffsetPrefix(p.get(), false), 0);
    ASSERT_EQ(LineProducerSetTextDisplayed(p.get(), false), 0);
    EXPECT_EQ(changes.seen, first);
}

// Callbacks run in the order they were added, and the failing one's code becomes the result of the
// notification.
TEST(LineProducer, FirstFailingCallbackStopsTheOthers)
{
    Producer p(Bytes(10, 'x'));
    struct Failing {
        static RC fail(LINE_PRODUCER *, void *, LINE_PRODUCER_CHANGE) { return RC_INVALID_CONTEXT; }
    };
    Changes later;
    ASSERT_EQ(LineProducerAddChangeCallback(p.get(), Failing::fail, nullptr), 0);
    ASSERT_EQ(LineProducerAddChangeCallback(p.get(), Changes::record, &later), 0);
    EXPECT_EQ(LineProducerNotifyChange(p.get(), LINE_PRODUCER_CHANGE_REDRAW), RC_INVALID_CONTEXT);
    EXPECT_TRUE(later.seen.empty());
    // Removal names the same function and context as the registration. Afterwards the later
    // callback holds exactly one entry, so the announcement it missed is not delivered again.
    ASSERT_EQ(LineProducerRemoveChangeCallback(p.get(), Failing::fail, nullptr), 0);
    EXPECT_EQ(LineProducerNotifyChange(p.get(), LINE_PRODUCER_CHANGE_REDRAW), 0);
    EXPECT_EQ(later.seen, std::vector<int>{LINE_PRODUCER_CHANGE_REDRAW});
}

TEST(LineProducer, TextsOfTwoLinesAndNullHandles)
{
    Producer p(bytesOf("0123456789abcdef"), 4);
    LINE_TEXT_SEGMENT segment = {};
    segment.firstLine = 1;
    segment.lastLine = 3;
    ASSERT_EQ(LineProducerQueryLineTexts(p.get(), &segment), 0);
    auto text = [](const DYNAMIC_ARRAY &a) {
        std::string s;
        for (int32_t k = 0; k < a.cUsedEntries; ++k)
            s += char(static_cast<UCCHAR *>(a.pEntries)[k]);
        return s;
    };
    EXPECT_EQ(text(segment.firstText), "4567");
    EXPECT_EQ(text(segment.lastText), "cdef");
    // The two text arrays belong to the caller, unlike a queried line, and have to be freed here.
    DynamicArrayFree(&segment.firstText);
    DynamicArrayFree(&segment.lastText);
    EXPECT_EQ(LineProducerSetBytesPerLine(nullptr, 4), RC_INVALID_PARAMETER);
    EXPECT_EQ(LineProducerSetEncoding(p.get(), nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(LineProducerDestroy(nullptr), RC_INVALID_PARAMETER);
    LINE_PRODUCER *none = nullptr;
    EXPECT_EQ(LineProducerCreate(&none, &kConsecutive, nullptr, nullptr, nullptr),
              RC_INVALID_PARAMETER);
}

} // namespace
