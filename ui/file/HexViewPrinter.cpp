#include "HexViewPrinter.h"

#include <QPainter>
#include <QPrinter>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>

#include "ColumnHeaderView.h"
#include "HexView.h"

namespace {

struct Pages {
    uint64_t firstLine = 0;
    uint64_t lineCount = 0; // 0: nothing to print
    int32_t perPage = 1;
    double scale = 1;
    double headerHeight = 0;
};

Pages paginate(const HexView &view, const QPrinter &printer, const PrintRange &range,
               double userScale)
{
    Pages pages;
    const HexLayout &layout = view.layout();
    const QRectF area = printer.pageLayout().paintRectPixels(printer.resolution());
    pages.scale = layout.printScale(area.width(), userScale);
    pages.headerHeight = view.columnHeader()->isHidden() ? 0 : layout.lineHeight();
    pages.perPage = layout.linesPerPage(area.height(), pages.scale, pages.headerHeight);
    const uint64_t lines = view.lineCount();
    if (range.posTo < 0 || range.posFrom > range.posTo || lines == 0)
        return pages;
    const uint64_t perLine = uint64_t(layout.bytesPerLine());
    pages.firstLine = std::min(uint64_t(range.posFrom) / perLine, lines - 1);
    const uint64_t last = std::min(uint64_t(range.posTo) / perLine, lines - 1);
    pages.lineCount = last - pages.firstLine + 1;
    return pages;
}

void paintHeader(QPainter &painter, const HexView &view)
{
    const HexLayout &layout = view.layout();
    painter.setPen(view.colors().lineOffset);
    for (int32_t k = 0; k < layout.bytesPerLine(); ++k)
        painter.drawText(QPointF(layout.hexByteX(k), layout.baseline()), ColumnHeaderView::label(k));
}

} // namespace

void HexViewPrinter::preparePrinter(const HexView &view, QPrinter &printer)
{
    printer.setResolution(view.logicalDpiY());
}

double HexViewPrinter::widthScaleFactor(const HexView &view, const QPrinter &printer,
                                        double userScale)
{
    const QRectF area = printer.pageLayout().paintRectPixels(printer.resolution());
    return view.layout().printScale(area.width(), userScale);
}

int HexViewPrinter::pageCount(const HexView &view, const QPrinter &printer,
                              const PrintRange &range, double userScale)
{
    const Pages pages = paginate(view, printer, range, userScale);
    const uint64_t count = (pages.lineCount + uint64_t(pages.perPage) - 1) / uint64_t(pages.perPage);
    return int(std::max<uint64_t>(count, 1));
}

bool HexViewPrinter::print(const HexView &view, QPrinter &printer, const PrintRange &range,
                           double userScale)
{
    const Pages pages = paginate(view, printer, range, userScale);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const int count = pageCount(view, printer, range, userScale);
    for (int page = 0; page < count; ++page) {
        if (page > 0 && !printer.newPage())
            return false;
        painter.save();
        painter.scale(pages.scale, pages.scale);
        painter.setFont(view.hexFont());
        if (pages.headerHeight > 0) {
            paintHeader(painter, view);
            painter.translate(0, pages.headerHeight);
        }
        const uint64_t done = uint64_t(page) * uint64_t(pages.perPage);
        if (done < pages.lineCount) {
            const int32_t lines = int32_t(std::min<uint64_t>(uint64_t(pages.perPage), pages.lineCount - done));
            view.paintLines(painter, pages.firstLine + done, lines, range.printSelection,
                            range.printText, range.colorStructures);
        }
        painter.restore();
    }
    return painter.end();
}

bool HexViewPrinter::printToPdf(const HexView &view, const QString &path, const PrintRange &range,
                                double userScale)
{
    const QFileInfo target(path);
    QTemporaryFile temporary(target.absoluteDir().filePath(QStringLiteral(".print-XXXXXX.pdf")));
    if (!temporary.open())
        return false;
    temporary.close();
    QPrinter printer;
    preparePrinter(view, printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(temporary.fileName());
    if (!print(view, printer, range, userScale))
        return false;
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(),
                    QFile::encodeName(path).constData()) != 0)
        return false;
    temporary.setAutoRemove(false);
    return true;
}
