/*
 * Maps a byte range to lines, lines to pages, and paints those pages at a scale that fits the
 * paper. Pagination comes first and yields the numbers that painting relies on, so both must use
 * the same device, layout and range. Painting works in the view's own coordinates and leaves the
 * scaling to the painter.
 */
#include "HexViewPrinter.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

#include <algorithm>

#include "ColumnHeaderView.h"
#include "HexView.h"

namespace {

// The printable area in device pixels, with one resolution for both directions.
QRectF paintArea(const QPagedPaintDevice &printer)
{
    return printer.pageLayout().paintRectPixels(printer.logicalDpiY());
}

void paintHeader(QPainter &painter, const HexView &view)
{
    const HexLayout &layout = view.layout();
    painter.setPen(view.colors().lineOffset);
    for (int32_t k = 0; k < layout.bytesPerLine(); ++k)
        painter.drawText(QPointF(layout.hexByteX(k), layout.baseline()), ColumnHeaderView::label(k));
}

} // namespace

int64_t PrintPages::count() const
{
    // Rounds up: 101 lines at 50 a page give (101 + 49) / 50 = 3. No lines give 0, raised to 1.
    // perPage must be positive, as it is the divisor.
    return int64_t(std::max<uint64_t>((lineCount + uint64_t(perPage) - 1) / uint64_t(perPage), 1));
}

void HexViewPrinter::preparePrinter(const HexView &view, QPrinter &printer)
{
    printer.setResolution(view.logicalDpiY());
}

double HexViewPrinter::widthScaleFactor(const HexView &view, const QPagedPaintDevice &printer,
                                        double userScale)
{
    return view.layout().printScale(paintArea(printer).width(), userScale);
}

PrintPages HexViewPrinter::paginate(const HexView &view, const QPagedPaintDevice &printer,
                                    const PrintRange &range, double userScale)
{
    PrintPages pages;
    const HexLayout &layout = view.layout();
    const QRectF area = paintArea(printer);
    pages.scale = layout.printScale(area.width(), userScale);
    // isHidden asks whether the header was switched off, not whether it is on screen now.
    pages.headerHeight = view.columnHeader()->isHidden() ? 0 : layout.lineHeight();
    pages.perPage = layout.linesPerPage(area.height(), pages.scale, pages.headerHeight);
    const uint64_t lines = view.lineCount();
    // Tested before the casts to unsigned, where a negative end would become huge. Scale and
    // header are already set, so the empty page still gets its header.
    if (range.posTo < 0 || range.posFrom > range.posTo || lines == 0)
        return pages;
    const uint64_t perLine = uint64_t(layout.bytesPerLine());
    pages.firstLine = std::min(uint64_t(range.posFrom) / perLine, lines - 1);
    const uint64_t last = std::min(uint64_t(range.posTo) / perLine, lines - 1);
    pages.lineCount = last - pages.firstLine + 1;
    return pages;
}

int64_t HexViewPrinter::pageCount(const HexView &view, const QPagedPaintDevice &printer,
                                  const PrintRange &range, double userScale)
{
    return paginate(view, printer, range, userScale).count();
}

void HexViewPrinter::paintPage(const HexView &view, QPainter &painter, const PrintPages &pages,
                               int64_t page, const PrintRange &range)
{
    // Pages share one painter; without save and restore, scale and header offset would add up from
    // page to page.
    painter.save();
    painter.scale(pages.scale, pages.scale);
    painter.setFont(view.hexFont());
    if (pages.headerHeight > 0) {
        paintHeader(painter, view);
        painter.translate(0, pages.headerHeight);
    }
    const uint64_t done = uint64_t(page) * uint64_t(pages.perPage);
    // Guards the unsigned subtraction below. With 120 lines at 50 a page, page 2 has 100 done and
    // paints 20.
    if (done < pages.lineCount) {
        const int32_t lines = int32_t(std::min<uint64_t>(uint64_t(pages.perPage), pages.lineCount - done));
        view.paintLines(painter, pages.firstLine + done, lines, range.printSelection,
                        range.printText, range.colorStructures);
    }
    painter.restore();
}

bool HexViewPrinter::print(const HexView &view, QPagedPaintDevice &printer, const PrintRange &range,
                           int64_t firstPage, int64_t lastPage, double userScale)
{
    const PrintPages pages = paginate(view, printer, range, userScale);
    if (lastPage < 0 || lastPage >= pages.count())
        lastPage = pages.count() - 1;
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    for (int64_t page = firstPage; page <= lastPage; ++page) {
        // begin already opened the first page, so a new one is needed only between pages.
        if (page > firstPage && !printer.newPage())
            return false;
        paintPage(view, painter, pages, page, range);
    }
    return painter.end();
}
