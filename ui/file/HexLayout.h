// The geometry of a hex view, without a display: column positions from the font's metrics,
// the automatic bytes per line, the 64-bit top line and its scroll-bar value, hit-testing and
// the lines of a printed page. Metrics are handed in, so a test needs no font.
//
// x grows to the right from the view's left edge; rows are counted from the top line, each
// lineHeight high.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

struct HexFontMetrics {
    double maxWidth = 0;    // widest advance of the font
    double lineSpacing = 0; // the font's default line height
    double ascent = 0;
};

enum class HexArea { Offset, Hex, Text, Beyond };

// One outline around a range of byte slots or text cells, rows counted like the drawing's.
struct OutlineParams {
    int32_t bytesPerGap = 1;  // slot k starts (k / bytesPerGap + k * charsPerByte) characters in
    int32_t charsPerByte = 2; // (the division term left out when bytesPerGap <= 0)
    int32_t inset = 0;
    double xOrigin = 0;          // left edge of the column
    double verticalTranslate = 0; // subtracted from every y
    int64_t firstRow = 0, lastRow = 0;
    int32_t firstColumn = 0, lastColumn = 0;
    double explicitLeft = 0, explicitRight = 0; // relative to xOrigin
    bool useExplicit = false;
    bool openStart = false; // no closing segment back to the start point
    bool openEnd = false;   // move instead of drawing down the last row's right side
};

struct OutlineStep {
    bool move = false; // a move, else a line from the previous point
    double x = 0, y = 0;
    bool operator==(const OutlineStep &) const = default;
};

// A text cell of a text outline, and whether the range meets that cell's edge exactly.
struct TextCellEnd {
    int64_t row = 0;
    int32_t cell = 0;
    bool exact = true;
};

// A span of text cells outlined as one piece; not aligned: part of one character only.
struct TextSegment {
    int64_t firstRow = 0;
    int32_t firstCell = 0;
    int64_t lastRow = 0;
    int32_t lastCell = 0;
    bool aligned = true;
    bool operator==(const TextSegment &) const = default;
};

struct HexHit {
    HexArea area = HexArea::Offset;
    uint64_t row = 0;   // absolute line
    int32_t column = 0; // byte slot (hex area, beyond) or text cell (text area)
};

class HexLayout {
public:
    static constexpr double kLeftIndent = 4;
    static constexpr int32_t kLineTextOffset = 2;

    void setFontMetrics(const HexFontMetrics &metrics);
    void setOffsetChars(int32_t chars);
    void setBytesPerLine(int32_t bytesPerLine);
    void setDisplayText(bool displayText);

    int32_t bytesPerLine() const { return m_bytesPerLine; }
    bool displayText() const { return m_displayText; }
    double charIncrement() const { return m_charIncrement; }
    double lineHeight() const { return m_lineHeight; }
    // Baseline of a line's glyphs below the line's top.
    double baseline() const { return kLineTextOffset + m_ascent; }
    double offsetAreaWidth() const { return m_offsetChars * m_charIncrement + 0.5; }
    double hexAreaOffset() const { return m_charIncrement; }
    double hexAreaWidth() const { return 3.0 * m_bytesPerLine * m_charIncrement; }
    double textAreaOffset() const { return m_displayText ? m_charIncrement : 0; }
    double textAreaWidth() const;
    double hexAreaLeft() const { return kLeftIndent + offsetAreaWidth() + hexAreaOffset(); }
    double hexByteX(int32_t slot) const { return hexAreaLeft() + 3.0 * slot * m_charIncrement; }
    double hexAreaRight() const { return hexAreaLeft() + hexAreaWidth(); }
    double textAreaLeft() const { return hexAreaRight() + textAreaOffset(); }
    double textAreaRight() const { return textAreaLeft() + textAreaWidth(); }
    // The width all columns need.
    double contentWidth() const { return textAreaRight(); }

    // Bytes per line that fill frameWidth; 16 before the font is known.
    int32_t preferredBytesPerLine(double frameWidth) const;

    // Whole lines in a viewport of the height (at least 1).
    int32_t fullyVisibleLines(double viewportHeight) const;
    // The largest top line that still fills the viewport with lines.
    static uint64_t maxTopLine(uint64_t lineCount, int32_t visibleLines);
    // Top line after making position's line visible: above the view it becomes the top, below
    // it the bottom; a visible line keeps topLine.
    uint64_t ensurePosVisible(uint64_t position, uint64_t topLine, int32_t visibleLines) const;

    // The scroll bar counts lines up to kScrollBarLimit and is scaled beyond; both ends map
    // exactly.
    static constexpr int kScrollBarLimit = 1 << 30;
    static int scrollBarMaximum(uint64_t maxTop);
    static int scrollBarValue(uint64_t topLine, uint64_t maxTop);
    static uint64_t topLineFromScrollBar(int value, uint64_t maxTop);

    // Where the viewport point (x, y) lies; insert moves hex boundaries half a byte left.
    // Text cells are found with their advances (cellAdvances of the hit row).
    HexHit hitTest(double x, double y, uint64_t topLine, bool insert) const;
    static int32_t textCellAt(const std::vector<double> &cellAdvances, double xInText,
                              double charIncrement, bool insert);
    // The byte position of a hit outside the text area: row × bytesPerLine + column, at most
    // length (insert) or length − 1.
    uint64_t positionOf(const HexHit &hit, uint64_t length, bool insert) const;

    double leftOffset(int32_t slot, const OutlineParams &params) const;
    double rightOffset(int32_t slot, const OutlineParams &params) const;
    // The path around the rows and columns of params: one closed shape (open where asked).
    std::vector<OutlineStep> outlinePath(const OutlineParams &params) const;
    // The pieces of a text outline from the cell of the first byte to the cell of the last:
    // a character the range enters or leaves in its middle is a piece of its own.
    // cellsInRow answers the number of text cells of a row.
    static std::vector<TextSegment>
    textSegments(const TextCellEnd &first, const TextCellEnd &last,
                 const std::function<int32_t(int64_t row)> &cellsInRow);

    // Printing: the scale that fits contentWidth in printableWidth (never above 1, also
    // multiplied by the user's scale), and whole lines of a page at that scale (at least 1).
    double printScale(double printableWidth, double userScale) const;
    int32_t linesPerPage(double printableHeight, double scale, double headerHeight) const;

private:
    double m_charIncrement = 0;
    double m_lineHeight = 0;
    double m_ascent = 0;
    int32_t m_offsetChars = 0;
    int32_t m_bytesPerLine = 8;
    bool m_displayText = true;
};
