/*
 * Computes where the columns, lines and outlines of a hex view lie, from a font's metrics and a
 * few settings. The setters clamp their input so that later divisions by the bytes per line are
 * valid. Hit-testing and the scroll-bar mapping turn view coordinates back into lines and bytes,
 * and the outline methods turn ranges of cells into paths.
 */
#include "HexLayout.h"

#include <algorithm>
#include <cmath>

void HexLayout::setFontMetrics(const HexFontMetrics &metrics)
{
    // Rounding up gives each character cell a whole width, so 7.2 becomes 8.
    m_charIncrement = std::ceil(metrics.maxWidth);
    m_lineHeight = metrics.lineSpacing + 2 * kLineTextOffset;
    m_ascent = metrics.ascent;
}

void HexLayout::setOffsetChars(int32_t chars)
{
    m_offsetChars = std::max(chars, 0);
}

void HexLayout::setBytesPerLine(int32_t bytesPerLine)
{
    m_bytesPerLine = std::max(bytesPerLine, 1);
}

void HexLayout::setDisplayText(bool displayText)
{
    m_displayText = displayText;
}

double HexLayout::textAreaWidth() const
{
    return m_displayText ? std::ceil((m_bytesPerLine + 1) * m_charIncrement) : 0;
}

int32_t HexLayout::preferredBytesPerLine(double frameWidth) const
{
    if (m_charIncrement < 1)
        return 16;
    const double usable = frameWidth - kLeftIndent - offsetAreaWidth() - hexAreaOffset();
    // A byte takes three characters in the hex column and one more in the text column. With a
    // character width of 8, 8 offset characters and a frame of 640, 563.5 is usable, 555.5 is left
    // after the gap before the text, and 555.5 / 32 gives 17 bytes. A very narrow frame gives 0.
    const double perByte = m_displayText ? 4 * m_charIncrement : 3 * m_charIncrement;
    const double room = m_displayText ? usable - m_charIncrement : usable;
    return int32_t(std::max(room / perByte, 0.0));
}

int32_t HexLayout::fullyVisibleLines(double viewportHeight) const
{
    if (m_lineHeight <= 0)
        return 1;
    return std::max(int32_t(viewportHeight / m_lineHeight), 1);
}

uint64_t HexLayout::maxTopLine(uint64_t lineCount, int32_t visibleLines)
{
    const uint64_t visible = uint64_t(std::max(visibleLines, 1));
    return lineCount > visible ? lineCount - visible : 0;
}

uint64_t HexLayout::ensurePosVisible(uint64_t position, uint64_t topLine,
                                     int32_t visibleLines) const
{
    const uint64_t line = position / uint64_t(m_bytesPerLine);
    const uint64_t visible = uint64_t(std::max(visibleLines, 1));
    if (line < topLine)
        return line;
    if (line - topLine >= visible)
        return line - visible + 1;
    return topLine;
}

int HexLayout::scrollBarMaximum(uint64_t maxTop)
{
    return int(std::min<uint64_t>(maxTop, kScrollBarLimit));
}

int HexLayout::scrollBarValue(uint64_t topLine, uint64_t maxTop)
{
    topLine = std::min(topLine, maxTop);
    if (maxTop <= uint64_t(kScrollBarLimit))
        return int(topLine);
    return int(static_cast<unsigned __int128>(topLine) * kScrollBarLimit / maxTop);
}

uint64_t HexLayout::topLineFromScrollBar(int value, uint64_t maxTop)
{
    const uint64_t v = uint64_t(std::clamp(value, 0, scrollBarMaximum(maxTop)));
    if (maxTop <= uint64_t(kScrollBarLimit))
        return v;
    // The upper end is answered directly, so that the last line can be reached in spite of the
    // rounding.
    if (v == uint64_t(kScrollBarLimit))
        return maxTop;
    return uint64_t(static_cast<unsigned __int128>(v) * maxTop / kScrollBarLimit);
}

HexHit HexLayout::hitTest(double x, double y, uint64_t topLine, bool insert) const
{
    HexHit hit;
    const double rows = m_lineHeight > 0 ? std::floor(std::max(y, 0.0) / m_lineHeight) : 0;
    hit.row = topLine + uint64_t(rows);
    const double hexStart = kLeftIndent + offsetAreaWidth() + hexAreaOffset() / 2;
    if (x < hexStart)
        return hit;
    if (x < hexAreaRight()) {
        hit.area = HexArea::Hex;
        // A byte owns three characters, starting half a character before its digits. Inserting
        // adds half of that, so a click on the right half of a byte goes to the next slot: at
        // width 8, 13 / 24 gives 0, but 25 / 24 gives 1.
        const double shifted = x - hexStart + (insert ? 1.5 * m_charIncrement : 0);
        const int32_t column = m_charIncrement > 0 ? int32_t(shifted / (3 * m_charIncrement)) : 0;
        hit.column = std::clamp(column, 0, m_bytesPerLine - 1);
        return hit;
    }
    if (m_displayText && x < textAreaRight()) {
        hit.area = HexArea::Text;
        return hit;
    }
    hit.area = HexArea::Beyond;
    hit.column = m_bytesPerLine - 1;
    return hit;
}

int32_t HexLayout::textCellAt(const std::vector<double> &cellAdvances, double xInText,
                              double charIncrement, bool insert)
{
    if (cellAdvances.empty())
        return -1;
    const double target = xInText - (insert ? charIncrement / 2 : 0);
    double sum = 0;
    for (size_t k = 0; k < cellAdvances.size(); ++k) {
        sum += cellAdvances[k];
        if (sum > target)
            return int32_t(k);
    }
    // A point beyond the last cell belongs to that cell.
    return int32_t(cellAdvances.size() - 1);
}

uint64_t HexLayout::positionOf(const HexHit &hit, uint64_t length, bool insert) const
{
    if (length == 0)
        return 0;
    const uint64_t column = hit.area == HexArea::Offset ? 0 : uint64_t(hit.column);
    const uint64_t limit = insert ? length : length - 1;
    const uint64_t perLine = uint64_t(m_bytesPerLine);
    // Testing the row first keeps a row far beyond the end from overflowing the product below.
    if (hit.row > limit / perLine)
        return limit;
    return std::min(hit.row * perLine + column, limit);
}

double HexLayout::printScale(double printableWidth, double userScale) const
{
    const double width = contentWidth();
    const double fit = width > printableWidth && width > 0 ? printableWidth / width : 1.0;
    return fit * userScale;
}

int32_t HexLayout::linesPerPage(double printableHeight, double scale, double headerHeight) const
{
    const double line = scale * m_lineHeight;
    if (line <= 0)
        return 1;
    // With height 700, scale 0.5, line height 20 and header 20, (700 - 10) / 10 gives 69 lines.
    return std::max(int32_t((printableHeight - scale * headerHeight) / line), 1);
}

double HexLayout::leftOffset(int32_t slot, const OutlineParams &params) const
{
    const int32_t gaps = params.bytesPerGap > 0 ? slot / params.bytesPerGap : 0;
    return (gaps + double(slot) * params.charsPerByte) * m_charIncrement;
}

double HexLayout::rightOffset(int32_t slot, const OutlineParams &params) const
{
    return leftOffset(slot + 1, params);
}

// Goes clockwise from the top left of the first cell. Half a pixel is added to put one-pixel
// strokes on pixel centres. When the last row ends early or the first row starts late, the path
// gets a step there.
std::vector<OutlineStep> HexLayout::outlinePath(const OutlineParams &p) const
{
    const double x0 = p.xOrigin, h = p.inset, lh = m_lineHeight, vt = p.verticalTranslate;
    const double xL = x0 + (p.useExplicit ? p.explicitLeft : leftOffset(p.firstColumn, p)) + 0.5;
    const double xR =
        x0 + (p.useExplicit ? p.explicitRight : rightOffset(p.lastColumn, p) - 2 * h) + 0.5;
    const double xRowEnd = x0 + rightOffset(m_bytesPerLine - 1, p) - 2 * h + 1.5;
    const double yTop = double(p.firstRow) * lh + h - vt + 0.5;
    const double yLastTop = double(p.lastRow) * lh + h - vt + 0.5;
    const double yBottom = double(p.lastRow + 1) * lh - h - 1 - vt + 0.5;
    const double yFirstBottom = double(p.firstRow + 1) * lh - h - vt + 0.5;
    const bool severalRows = p.lastRow > p.firstRow;
    std::vector<OutlineStep> path{{true, xL, yTop}};
    const auto lineTo = [&path](double x, double y) { path.push_back({false, x, y}); };
    if (severalRows) {
        lineTo(xRowEnd, yTop);
        if (p.useExplicit || p.lastColumn < m_bytesPerLine - 1) {
            lineTo(xRowEnd, yLastTop);
            lineTo(xR, yLastTop);
        }
    } else {
        lineTo(xR, yTop);
    }
    path.push_back({p.openEnd, xR, yBottom});
    if (severalRows) {
        lineTo(x0, yBottom);
        if (p.firstColumn > 0) {
            lineTo(x0, yFirstBottom);
            lineTo(xL, yFirstBottom);
        }
    } else {
        lineTo(xL, yBottom);
    }
    if (!p.openStart)
        lineTo(xL, yTop);
    return path;
}

std::vector<TextSegment>
HexLayout::textSegments(const TextCellEnd &first, const TextCellEnd &last,
                        const std::function<int32_t(int64_t row)> &cellsInRow)
{
    // A range within one character is a single piece, aligned only when it covers the character
    // entirely.
    if (first.row == last.row && first.cell == last.cell)
        return {{first.row, first.cell, last.row, last.cell, first.exact && last.exact}};
    std::vector<TextSegment> segments;
    int64_t fromRow = first.row, toRow = last.row;
    int32_t fromCell = first.cell, toCell = last.cell;
    if (!first.exact) {
        segments.push_back({first.row, first.cell, first.row, first.cell, false});
        // The whole characters start after the partly covered one, which may mean at the next
        // row's first cell.
        if (++fromCell >= cellsInRow(fromRow)) {
            ++fromRow;
            fromCell = 0;
        }
    }
    if (!last.exact && --toCell < 0) {
        --toRow;
        toCell = cellsInRow(toRow) - 1;
    }
    // Two partly covered neighbours leave no whole character between them, and then this piece is
    // left out.
    if (fromRow < toRow || (fromRow == toRow && fromCell <= toCell))
        segments.push_back({fromRow, fromCell, toRow, toCell, true});
    if (!last.exact)
        segments.push_back({last.row, last.cell, last.row, last.cell, false});
    return segments;
}
