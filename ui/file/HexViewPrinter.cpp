#include "HexViewPrinter.h"

#include <QFile>
#include <QIODevice>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <algorithm>

#include "ColumnHeaderView.h"
#include "HexView.h"
#include "fileutil.h"
#include "gio.h"
#include "trace.h"

static const char kSource[] = "ui/file/HexViewPrinter";

namespace {

// The stream a save hands out, as a device that a PDF writer fills from front to back.
class StreamDevice : public QIODevice {
public:
    explicit StreamDevice(GIO *stream) : m_stream(stream) { open(QIODevice::WriteOnly); }
    bool isSequential() const override { return true; }
    RC failure() const { return m_failure; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (m_failure == 0)
            m_failure = GioWrite(m_stream, data, size_t(size));
        return m_failure == 0 ? size : -1;
    }

private:
    GIO *m_stream;
    RC m_failure = 0;
};

struct Pages {
    uint64_t firstLine = 0;
    uint64_t lineCount = 0; // 0: nothing to print
    int32_t perPage = 1;
    double scale = 1;
    double headerHeight = 0;
};

QRectF paintArea(const QPagedPaintDevice &printer)
{
    return printer.pageLayout().paintRectPixels(printer.logicalDpiY());
}

Pages paginate(const HexView &view, const QPagedPaintDevice &printer, const PrintRange &range,
               double userScale)
{
    Pages pages;
    const HexLayout &layout = view.layout();
    const QRectF area = paintArea(printer);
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

double HexViewPrinter::widthScaleFactor(const HexView &view, const QPagedPaintDevice &printer,
                                        double userScale)
{
    return view.layout().printScale(paintArea(printer).width(), userScale);
}

int HexViewPrinter::pageCount(const HexView &view, const QPagedPaintDevice &printer,
                              const PrintRange &range, double userScale)
{
    const Pages pages = paginate(view, printer, range, userScale);
    const uint64_t count = (pages.lineCount + uint64_t(pages.perPage) - 1) / uint64_t(pages.perPage);
    return int(std::max<uint64_t>(count, 1));
}

PrintRange HexViewPrinter::pageRange(const HexView &view, const QPagedPaintDevice &printer,
                                     const PrintRange &range, int firstPage, int lastPage,
                                     double userScale)
{
    const Pages pages = paginate(view, printer, range, userScale);
    if (pages.lineCount == 0)
        return range;
    const int64_t perLine = view.layout().bytesPerLine();
    const auto lineStart = [&](int page) {
        return int64_t(pages.firstLine) + int64_t(page) * pages.perPage;
    };
    PrintRange part = range;
    part.posFrom = std::max(range.posFrom, lineStart(firstPage) * perLine);
    part.posTo = std::min(range.posTo, lineStart(lastPage + 1) * perLine - 1);
    return part;
}

bool HexViewPrinter::print(const HexView &view, QPagedPaintDevice &printer, const PrintRange &range,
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

RC HexViewPrinter::printToPdf(const HexView &view, const QPageLayout &layout, const QString &path,
                              const PrintRange &range, double userScale)
{
    struct Job {
        const HexView &view;
        const QPageLayout &layout;
        const PrintRange &range;
        double userScale;
    } job{view, layout, range, userScale};
    const RC rc = FileSaveThroughTemporary(
        QFile::encodeName(path).constData(),
        [](void *context, GIO *stream) -> RC {
            const auto *job = static_cast<const Job *>(context);
            StreamDevice device(stream);
            QPdfWriter writer(&device);
            writer.setResolution(job->view.logicalDpiY());
            writer.setPageLayout(job->layout);
            const bool printed = print(job->view, writer, job->range, job->userScale);
            if (device.failure() != 0)
                return device.failure();
            return printed ? 0 : RC_FILE_WRITE;
        },
        &job);
    if (rc != 0)
        TRACE_RC(rc);
    return rc;
}
