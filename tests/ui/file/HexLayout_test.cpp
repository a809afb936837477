// The hex view's geometry without a display: columns, automatic width, hit-testing, the top
// line and its scroll bar over huge files, and page lines.
#include "file/HexLayout.h"

#include <gtest/gtest.h>

namespace {

// A monospaced font 7.2 wide (8 after rounding up), 14 line spacing: lines of 18.
HexLayout layout(int32_t bytesPerLine, bool text = true, int32_t offsetChars = 8)
{
    // The file's common layout. The measured advance of 7.2 is deliberately fractional, so that a
    // column computed without rounding up to 8 would miss the expected positions.
    HexLayout l;
    l.setFontMetrics({7.2, 14, 11});
    l.setOffsetChars(offsetChars);
    l.setBytesPerLine(bytesPerLine);
    l.setDisplayText(text);
    return l;
}

TEST(HexLayout, ColumnsFollowTheRoundedAdvance)
{
    // The offset area is 8 characters of 8 plus 0.5. One byte takes three character widths, 24, so
    // byte 2 starts 48 into the hex area and 16 bytes fill 384. The text area holds one cell more
    // than the line has bytes, 17 of 8. Without text its width is 0 and the content ends with the
    // hex area.
    const HexLayout l = layout(16);
    EXPECT_EQ(l.charIncrement(), 8);
    EXPECT_EQ(l.lineHeight(), 18);
    EXPECT_EQ(l.baseline(), 13);
    EXPECT_EQ(l.offsetAreaWidth(), 64.5);
    EXPECT_EQ(l.hexAreaLeft(), 4 + 64.5 + 8);
    EXPECT_EQ(l.hexByteX(2), l.hexAreaLeft() + 48);
    EXPECT_EQ(l.hexAreaWidth(), 384);
    EXPECT_EQ(l.textAreaLeft(), l.hexAreaRight() + 8);
    EXPECT_EQ(l.textAreaWidth(), 17 * 8);
    EXPECT_EQ(layout(16, false).textAreaWidth(), 0);
    EXPECT_EQ(layout(16, false).contentWidth(), layout(16, false).hexAreaRight());
}

// frame is the whole width on offer, from which the fixed parts are taken before bytes are
// counted; expected is the bytes per line that fit.
struct WidthCase {
    const char *name;
    double frame;
    bool text;
    int32_t expected;
};
// usable = frame - 4 - 64.5 - 8; with text (usable - 8) / 32, without usable / 24.
const WidthCase kWidthCases[] = {
    {"text_fits_16", 76.5 + 8 + 16 * 32, true, 16},
    {"text_one_short_of_16", 76.5 + 8 + 16 * 32 - 1, true, 15},
    {"no_text_fits_more", 76.5 + 8 + 16 * 32, false, 21},
    {"too_narrow_gives_0", 50, true, 0},
};

class Widths : public testing::TestWithParam<WidthCase> {};

TEST_P(Widths, PreferredBytesPerLine)
{
    const WidthCase &c = GetParam();
    // The layout is set to 8 bytes per line while 16, 15 or 21 are expected, so the answer must
    // come from the frame and not from the current setting. For a frame of 596.5 the usable width
    // is 520: (520 - 8) / 32 = 16 with text, 520 / 24 = 21 without. One less gives 511 / 32,
    // rounded down to 15. A frame of 50 leaves a negative width, which must give 0.
    EXPECT_EQ(layout(8, c.text).preferredBytesPerLine(c.frame), c.expected);
}

INSTANTIATE_TEST_SUITE_P(HexLayout, Widths, testing::ValuesIn(kWidthCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(HexLayout, UnknownFontPrefers16)
{
    // No font metrics are set, so there is no character width to divide by, and 16 is the answer
    // whatever the frame.
    HexLayout l;
    EXPECT_EQ(l.preferredBytesPerLine(1000), 16);
}

// A point, the editing mode and the file length, with the area and the file position they must
// lead to.
struct HitCase {
    const char *name;
    double x;
    double y;
    bool insert;
    uint64_t length;
    HexArea area;
    uint64_t position; // for areas other than text
};
// 16 per line, hex from 76.5, its left half-offset at 72.5, each byte 24 wide.
const HitCase kHitCases[] = {
    {"offset_area_is_column_0", 10, 20, false, 100, HexArea::Offset, 16},
    {"first_byte", 73, 0, false, 100, HexArea::Hex, 0},
    {"third_byte_second_row", 72.5 + 2 * 24 + 1, 18, false, 100, HexArea::Hex, 18},
    {"insert_rounds_to_boundary", 72.5 + 24 - 11, 0, true, 100, HexArea::Hex, 1},
    {"overwrite_same_point_stays", 72.5 + 24 - 11, 0, false, 100, HexArea::Hex, 0},
    {"right_of_text_overwrite_last_of_row", 2000, 0, false, 100, HexArea::Beyond, 15},
    {"beyond_last_byte_overwrite", 2000, 18 * 6, false, 100, HexArea::Beyond, 99},
    {"beyond_last_byte_insert", 2000, 18 * 6, true, 100, HexArea::Beyond, 100},
    {"empty_array_is_0", 200, 18 * 3, true, 0, HexArea::Hex, 0},
    {"negative_y_is_top_row", 80, -5, false, 100, HexArea::Hex, 0},
};

class Hits : public testing::TestWithParam<HitCase> {};

TEST_P(Hits, PointToPosition)
{
    const HitCase &c = GetParam();
    const HexLayout l = layout(16);
    // Two steps: hitTest works from geometry alone and is not told the file length, then
    // positionOf limits the result to the file. The mode goes to both. At x 85.5 the point is 13
    // into a byte 24 wide, past its middle, so insert gives boundary 1 and overwrite byte 0. On
    // row 6 of a 100 byte file column 15 would be 111, which becomes 99 in overwrite and 100, the
    // end of the file, in insert.
    const HexHit hit = l.hitTest(c.x, c.y, 0, c.insert);
    EXPECT_EQ(hit.area, c.area);
    EXPECT_EQ(l.positionOf(hit, c.length, c.insert), c.position);
}

INSTANTIATE_TEST_SUITE_P(HexLayout, Hits, testing::ValuesIn(kHitCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(HexLayout, TextCellsByRunningAdvance)
{
    const HexLayout l = layout(4);
    const HexHit hit = l.hitTest(l.textAreaLeft() + 1, 0, 7, false);
    EXPECT_EQ(hit.area, HexArea::Text);
    EXPECT_EQ(hit.row, 7u);
    // Cells may differ in width, so the cell is found by adding up advances. The right edges are
    // at 8, 16, 32 and 40: 7.9 is still cell 0, 8 is already cell 1, and 31 is in the wide cell 2.
    // A point past the end gives the last cell, and a line without cells gives -1.
    const std::vector<double> advances = {8, 8, 16, 8};
    EXPECT_EQ(HexLayout::textCellAt(advances, 7.9, 8, false), 0);
    EXPECT_EQ(HexLayout::textCellAt(advances, 8, 8, false), 1);
    EXPECT_EQ(HexLayout::textCellAt(advances, 31, 8, false), 2);
    EXPECT_EQ(HexLayout::textCellAt(advances, 11, 8, true), 0);
    EXPECT_EQ(HexLayout::textCellAt(advances, 500, 8, false), 3);
    EXPECT_EQ(HexLayout::textCellAt({}, 5, 8, false), -1);
}

// A position, the top line before, and the top line that brings the position into view.
struct VisibleCase {
    const char *name;
    uint64_t position;
    uint64_t top;
    uint64_t expectedTop;
};
// 16 per line, 10 whole lines visible.
const VisibleCase kVisibleCases[] = {
    {"above_becomes_top", 16 * 3, 20, 3},
    {"below_becomes_bottom", 16 * 40 + 5, 20, 31},
    {"first_visible_keeps", 16 * 20, 20, 20},
    {"last_visible_keeps", 16 * 29 + 15, 20, 20},
    {"just_below_moves_one", 16 * 30, 20, 21},
};

class Visible : public testing::TestWithParam<VisibleCase> {};

TEST_P(Visible, EnsurePosVisible)
{
    const VisibleCase &c = GetParam();
    EXPECT_EQ(layout(16).ensurePosVisible(c.position, c.top, 10), c.expectedTop);
}

INSTANTIATE_TEST_SUITE_P(HexLayout, Visible, testing::ValuesIn(kVisibleCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(HexLayout, TrillionLinesScrollToBothEndsExactly)
{
    // 2^40 lines are far more than an int scroll bar can count, so one step of the bar has to
    // stand for many lines. With 32 bytes per line the file is 2^45 bytes long, which still fits
    // uint64_t.
    const uint64_t lines = uint64_t(1) << 40;
    const HexLayout l = layout(32);
    const int32_t visible = l.fullyVisibleLines(1080);
    EXPECT_EQ(visible, 60);
    const uint64_t maxTop = HexLayout::maxTopLine(lines, visible);
    EXPECT_EQ(maxTop, lines - 60);
    const int maximum = HexLayout::scrollBarMaximum(maxTop);
    EXPECT_EQ(maximum, HexLayout::kScrollBarLimit);
    // Both ends must map exactly in both directions, or scaling would leave the first or last
    // lines out of the scroll bar's reach.
    EXPECT_EQ(HexLayout::scrollBarValue(0, maxTop), 0);
    EXPECT_EQ(HexLayout::scrollBarValue(maxTop, maxTop), maximum);
    EXPECT_EQ(HexLayout::topLineFromScrollBar(0, maxTop), 0u);
    EXPECT_EQ(HexLayout::topLineFromScrollBar(maximum, maxTop), maxTop);
    // Between the ends only the resolution of the bar can be asked for: the tolerance is the
    // number of lines per step, plus 1 for rounding.
    const uint64_t middle = HexLayout::topLineFromScrollBar(maximum / 2, maxTop);
    EXPECT_NEAR(double(middle), double(maxTop) / 2, double(maxTop) / maximum + 1);
    // The last byte's line becomes the bottom line, and a click there finds the last byte.
    const uint64_t length = lines * 32;
    const uint64_t top = l.ensurePosVisible(length - 1, 0, visible);
    EXPECT_EQ(top, maxTop);
    // y is one pixel into the 60th visible line, at 59 * 18 + 1, and x is far right of the text,
    // which in overwrite mode means the last byte of that row.
    const HexHit hit = l.hitTest(2000, (visible - 1) * l.lineHeight() + 1, top, false);
    EXPECT_EQ(l.positionOf(hit, length, false), length - 1);
}

TEST(HexLayout, SmallFilesScrollLineByLine)
{
    // Fewer lines than fit, or none, must give 0; the unsigned subtraction 5 - 10 would wrap to a
    // huge line number.
    EXPECT_EQ(HexLayout::maxTopLine(5, 10), 0u);
    EXPECT_EQ(HexLayout::maxTopLine(0, 10), 0u);
    // 25 - 10 = 15 is below the limit, so one step of the bar is one line. Bar values outside the
    // range, such as 99 and -3, are held to its ends.
    EXPECT_EQ(HexLayout::scrollBarMaximum(HexLayout::maxTopLine(25, 10)), 15);
    EXPECT_EQ(HexLayout::topLineFromScrollBar(99, 15), 15u);
    EXPECT_EQ(HexLayout::topLineFromScrollBar(-3, 15), 0u);
}

struct PageCase {
    const char *name;
    double printableWidth;
    double userScale;
    double expectedScale;
};

class Pages : public testing::TestWithParam<PageCase> {};

TEST_P(Pages, ScaleNeverAboveTheUsersScale)
{
    const PageCase &c = GetParam();
    const HexLayout l = layout(16);
    EXPECT_DOUBLE_EQ(l.printScale(c.printableWidth, c.userScale), c.expectedScale);
}

// The content width of the 16 byte layout with text, added up from the columns tested above. Paper
// half as wide must therefore give a scale of 0.5.
const double kContent = 76.5 + 384 + 8 + 136; // 604.5
const PageCase kPageCases[] = {
    {"wide_paper_never_scales_up", 2000, 1, 1},
    {"narrow_paper_scales_down", kContent / 2, 1, 0.5},
    {"half_scale_on_wide_paper", 2000, 0.5, 0.5},
};

INSTANTIATE_TEST_SUITE_P(HexLayout, Pages, testing::ValuesIn(kPageCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(HexLayout, HalfScaleGivesTwiceTheLines)
{
    const HexLayout l = layout(16);
    // 720 / 18 = 40 lines. At half scale a line takes 9 of the paper, so 80 fit, and 18 set aside
    // leave 702 / 18 = 39. A page lower than one line still counts as holding one.
    EXPECT_EQ(l.linesPerPage(720, 1, 0), 40);
    EXPECT_EQ(l.linesPerPage(720, 0.5, 0), 80);
    EXPECT_EQ(l.linesPerPage(720, 1, 18), 39);
    EXPECT_EQ(l.linesPerPage(5, 1, 0), 1);
}

} // namespace

// The two printing operators stand outside the unnamed namespace: googletest finds them by the
// namespace of their argument type, and would otherwise print raw bytes when a comparison fails.
static std::ostream &operator<<(std::ostream &out, const OutlineStep &s)
{
    return out << (s.move ? "M(" : "L(") << s.x << ", " << s.y << ")";
}

static std::ostream &operator<<(std::ostream &out, const TextSegment &s)
{
    return out << "{" << s.firstRow << "," << s.firstCell << " .. " << s.lastRow << ","
               << s.lastCell << (s.aligned ? "" : " partial") << "}";
}

namespace {

// Starts a new stretch of the path without drawing. A second one within a path leaves a gap, which
// is how an open side shows up.
OutlineStep M(double x, double y)
{
    return {true, x, y};
}
OutlineStep L(double x, double y)
{
    return {false, x, y};
}

// Rows and columns are inclusive at both ends. Fields not set here keep their defaults.
OutlineParams hexOutline(int64_t r0, int32_t c0, int64_t r1, int32_t c1)
{
    OutlineParams p;
    p.inset = 1;
    p.xOrigin = 100;
    p.firstRow = r0;
    p.lastRow = r1;
    p.firstColumn = c0;
    p.lastColumn = c1;
    return p;
}

OutlineParams textOutline(int64_t r0, int32_t c0, int64_t r1, int32_t c1, bool openStart,
                          bool openEnd)
{
    OutlineParams p;
    // Text cells are one character wide with no gap between them, unlike the hex column's three
    // widths per byte.
    p.bytesPerGap = 0;
    p.charsPerByte = 1;
    p.xOrigin = 500;
    p.firstRow = r0;
    p.lastRow = r1;
    p.firstColumn = c0;
    p.lastColumn = c1;
    // The edges are given as distances from xOrigin. Cells 2 to 4 run from 16 to 40, which the
    // path shows as 516.5 to 540.5.
    p.useExplicit = true;
    p.explicitLeft = c0 * 8;
    p.explicitRight = (c1 + 1) * 8;
    p.openStart = openStart;
    p.openEnd = openEnd;
    return p;
}

// Takes the parameters by value, so the caller's set is unchanged and the call can wrap another
// builder within the table.
OutlineParams translated(OutlineParams p, double by)
{
    p.verticalTranslate = by;
    return p;
}

struct OutlineCase {
    const char *name;
    OutlineParams params;
    std::vector<OutlineStep> path;
};

// Lines of 16 slots, 8 wide and 18 high; the hex column at x 100, the text column at x 500.
const OutlineCase kOutlineCases[] = {
    {"OneRow", hexOutline(0, 2, 0, 4),
     {M(148.5, 1.5), L(218.5, 1.5), L(218.5, 16.5), L(148.5, 16.5), L(148.5, 1.5)}},
    {"SeveralRowsWithBothNotches", translated(hexOutline(1, 2, 3, 4), 18),
     {M(148.5, 1.5), L(483.5, 1.5), L(483.5, 37.5), L(218.5, 37.5), L(218.5, 52.5),
      L(100, 52.5), L(100, 17.5), L(148.5, 17.5), L(148.5, 1.5)}},
    {"WholeRowsHaveNoNotch", hexOutline(0, 0, 1, 15),
     {M(100.5, 1.5), L(483.5, 1.5), L(482.5, 34.5), L(100, 34.5), L(100.5, 1.5)}},
    {"ExplicitTextOpenAtItsStart", textOutline(0, 2, 0, 4, true, false),
     {M(516.5, 0.5), L(540.5, 0.5), L(540.5, 17.5), L(516.5, 17.5)}},
    {"ExplicitTextOpenAtItsEnd", textOutline(0, 2, 0, 4, false, true),
     {M(516.5, 0.5), L(540.5, 0.5), M(540.5, 17.5), L(516.5, 17.5), L(516.5, 0.5)}},
    {"ExplicitTextOverTwoRows", textOutline(0, 2, 1, 3, false, false),
     {M(516.5, 0.5), L(629.5, 0.5), L(629.5, 18.5), L(532.5, 18.5), L(532.5, 35.5),
      L(500, 35.5), L(500, 18.5), L(516.5, 18.5), L(516.5, 0.5)}},
};

class Outlines : public testing::TestWithParam<OutlineCase> {};

struct SegmentCase {
    const char *name;
    // Each end is a row, a cell and whether the selection meets the character's edge there. false
    // means that it starts or stops inside the character, and that cell then becomes a segment of
    // its own.
    TextCellEnd first, last;
    std::vector<TextSegment> segments;
};

// Row 0 holds 16 cells, row 1 holds 14 (a character of row 0 reaches into it).
const SegmentCase kSegmentCases[] = {
    {"InsideOneCharacter", {0, 3, false}, {0, 3, true}, {{0, 3, 0, 3, false}}},
    {"OneWholeCharacter", {0, 3, true}, {0, 3, true}, {{0, 3, 0, 3, true}}},
    {"EnteringOne", {0, 3, false}, {0, 6, true}, {{0, 3, 0, 3, false}, {0, 4, 0, 6, true}}},
    {"LeavingOneAtTheStartOfARow", {0, 3, true}, {1, 0, false},
     {{0, 3, 0, 15, true}, {1, 0, 1, 0, false}}},
    {"EnteringTheLastCellOfARow", {0, 15, false}, {1, 2, true},
     {{0, 15, 0, 15, false}, {1, 0, 1, 2, true}}},
    {"EnteringAndLeavingNeighbours", {1, 3, false}, {1, 4, false},
     {{1, 3, 1, 3, false}, {1, 4, 1, 4, false}}},
    {"EnteringAndLeavingWithCellsBetween", {0, 14, false}, {1, 1, false},
     {{0, 14, 0, 14, false}, {0, 15, 1, 0, true}, {1, 1, 1, 1, false}}},
};

class Segments : public testing::TestWithParam<SegmentCase> {};

} // namespace

TEST_P(Outlines, PathPoints)
{
    // Lines are 18 high: with inset 1 a one-row box runs from 1.5 to 16.5, and without inset from
    // 0.5 to 17.5. The translation is subtracted, so row 1 moved by 18 starts at 1.5 again. The
    // layout needs 16 bytes per line because outlines over several rows reach to the last slot.
    EXPECT_EQ(layout(16).outlinePath(GetParam().params), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(HexLayout, Outlines, testing::ValuesIn(kOutlineCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(Segments, Pieces)
{
    // The row lengths are needed to step over a row's end: after a partial cell 15 of row 0 the
    // whole cells go on at row 1, cell 0. Both ends inside the same cell give one partial segment,
    // not two.
    const auto cells = [](int64_t row) { return row == 0 ? 16 : 14; };
    EXPECT_EQ(HexLayout::textSegments(GetParam().first, GetParam().last, cells),
              GetParam().segments);
}

INSTANTIATE_TEST_SUITE_P(HexLayout, Segments, testing::ValuesIn(kSegmentCases),
                         [](const auto &info) { return std::string(info.param.name); });
