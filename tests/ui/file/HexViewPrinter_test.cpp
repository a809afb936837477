// Printing a hex view to PDF, read back with pdftotext against xxd; the page arithmetic on
// real printers; the print accessory's range rules and its settings.
#include "file/HexViewPrinter.h"

#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "difftest.h"
#include "file/ByteSelection.h"
#include "file/HexView.h"
#include "file/HexViewPrintJob.h"
#include "file/PrintAccessoryViewController.h"
#include "tempfolder.h"
#include "uitest.h"

namespace {

// A program that fails or outlasts the minute marks the test as failed, but the caller still gets
// whatever was printed. Output ending in a newline gives an empty last entry, which the callers'
// patterns pass over.
QStringList run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
}

// Lines of offset and hex columns: "OFFSET 7F 45 ..." with the offset as a number.
struct HexLine {
    qulonglong offset;
    QString hex;
    bool operator==(const HexLine &o) const { return offset == o.offset && hex == o.hex; }
};
std::ostream &operator<<(std::ostream &out, const HexLine &l)
{
    return out << l.offset << " " << l.hex.toStdString();
}

std::vector<HexLine> hexLines(const QStringList &lines)
{
    // The pattern wants sixteen uppercase pairs after the offset, with single spaces between them.
    // A line with fewer bytes is dropped without notice, so callers check the size too. A row of
    // just sixteen pairs is also dropped: the first pair is taken for the offset and only fifteen
    // are left.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(?:0x)?([0-9A-Fa-f]+):?\\s+((?:[0-9A-F]{2} ){15}[0-9A-F]{2})"));
    std::vector<HexLine> out;
    for (const QString &line : lines) {
        const auto match = pattern.match(line);
        if (!match.hasMatch())
            continue;
        out.push_back({match.captured(1).toULongLong(nullptr, 16),
                       match.captured(2).simplified()});
    }
    return out;
}

// The window owns the view through its layout, so nothing here deletes it. Members are destroyed
// in reverse order, so the view goes with the window while the array it shows still exists.
struct PrintHost {
    template <typename Source> explicit PrintHost(const Source &source) : array(source)
    {
        window.setLayout(new QVBoxLayout);
        window.layout()->addWidget(view);
        window.resize(900, 400);
        window.show();
        // hexLines accepts only lines of sixteen, and the tests turn line numbers into offsets by
        // multiplying by 16.
        view->setBytesPerLinePreference(QStringLiteral("16"));
        view->setByteArray(array.get());
    }
    TestArray array;
    QWidget window;
    HexView *view = new HexView;
};

std::vector<HexLine> printedLines(const QString &pdf)
{
    return hexLines(run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}));
}

QPageLayout a4()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                       QPageLayout::Millimeter);
}

// Prints pages firstPage to lastPage of range into the PDF file pdf as a print job does; the
// job's code, or -1 when it did not end in a minute.
int printToPdf(const HexView &view, const QString &pdf, const PrintRange &range,
               int64_t firstPage = 0, int64_t lastPage = -1)
{
    HexViewPrintJob job(view, range);
    // The spy is connected before the job starts, because finished could already be emitted inside
    // startPdf. The test for an empty spy covers that case; wait alone would sit out the minute
    // for a second signal.
    QSignalSpy finished(&job, &HexViewPrintJob::finished);
    job.startPdf(a4(), pdf, firstPage, lastPage);
    if (finished.isEmpty() && !finished.wait(60000))
        return -1;
    return finished.first().first().toInt();
}

class Printing : public testing::Test {
protected:
    TempFolder folder;
    QString pdf = QString::fromStdString(folder.path()) + QStringLiteral("/out.pdf");
};

TEST_F(Printing, PdfReadsLikeXxd)
{
    PrintHost host(std::string("/bin/ls"));
    PrintRange range;
    range.posFrom = 0;
    // The end is inclusive: 0 to 255 is 256 bytes, the count given to xxd, in 16 lines.
    range.posTo = 255;
    ASSERT_EQ(printToPdf(*host.view, pdf, range), 0);
    const auto printed = printedLines(pdf);
    // -u gives uppercase digits and -g1 sets each byte apart, both of which hexLines needs to
    // recognise a line.
    const auto expected = hexLines(run(QStringLiteral("xxd"), {QStringLiteral("-u"), QStringLiteral("-g1"), QStringLiteral("-l"), QStringLiteral("256"), QStringLiteral("/bin/ls")}));
    // Without this check two empty lists would compare equal.
    ASSERT_EQ(expected.size(), 16u);
    EXPECT_EQ(printed, expected);
    const QString page = QString::fromStdString(folder.path()) + QStringLiteral("/page");
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"),
                                     QStringLiteral("-singlefile"), pdf, page});
    QDir().mkpath(QStringLiteral(QUILVAR_SCREENSHOT_FOLDER));
    EXPECT_TRUE(QImage(page + QStringLiteral(".png"))
                    .save(QStringLiteral(QUILVAR_SCREENSHOT_FOLDER "/hexview-print-page.png")));
}

TEST_F(Printing, OnlyTheLinesOfTheRange)
{
    PrintHost host(std::string("/bin/ls"));
    PrintRange range;
    range.posFrom = 4096;
    range.posTo = 4351;
    ASSERT_EQ(printToPdf(*host.view, pdf, range), 0);
    const auto printed = printedLines(pdf);
    ASSERT_EQ(printed.size(), 16u);
    EXPECT_EQ(printed.front().offset, 4096u);
    EXPECT_EQ(printed.back().offset, 4336u);
}

// Pages 3 to 5 of a range: three pages, from the first line of page 3 to the last of page 5.
TEST_F(Printing, OnlyThePagesAsked)
{
    PrintHost host(Bytes(16 * 1000, 'p'));
    PrintRange range;
    range.posTo = 16 * 1000 - 1;
    // Serves only as a device to paginate on; the job writes to the same path later. Its page
    // layout has to match the job's, or perPage would not fit the printed offsets.
    QPdfWriter writer(pdf);
    writer.setResolution(host.view->logicalDpiY());
    writer.setPageLayout(a4());
    const PrintPages pages = HexViewPrinter::paginate(*host.view, writer, range);
    // Pages count from 0, so pages 3 to 5 are sure to be full only when a page 6 follows them; the
    // last page may be short.
    ASSERT_GT(pages.count(), 6);
    ASSERT_EQ(printToPdf(*host.view, pdf, range, 3, 5), 0);
    const QStringList info = run(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_EQ(info.filter(QRegularExpression(QStringLiteral("^Pages:\\s+3$"))).size(), 1)
        << info.join(u'\n').toStdString();
    const auto printed = printedLines(pdf);
    ASSERT_EQ(printed.size(), size_t(3 * pages.perPage));
    EXPECT_EQ(printed.front().offset, uint64_t(3 * pages.perPage * 16));
    EXPECT_EQ(printed.back().offset, uint64_t((6 * pages.perPage - 1) * 16));
}

TEST_F(Printing, EmptyDocumentPrintsOnePage)
{
    PrintHost host(Bytes{});
    PrintRange range;
    range.posTo = -1;
    QPrinter printer;
    HexViewPrinter::preparePrinter(*host.view, printer);
    EXPECT_EQ(HexViewPrinter::pageCount(*host.view, printer, range), 1);
    ASSERT_EQ(printToPdf(*host.view, pdf, range), 0);
    const QStringList info = run(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(info.filter(QRegularExpression(QStringLiteral("^Pages:\\s+1$"))).size() == 1);
}

TEST_F(Printing, HalfScaleHalvesThePagesAndHeaderOffAddsLines)
{
    PrintHost host(Bytes(16 * 1000, 'p'));
    PrintRange range;
    range.posTo = 16 * 1000 - 1;
    QPrinter printer;
    HexViewPrinter::preparePrinter(*host.view, printer);
    const int64_t full = HexViewPrinter::pageCount(*host.view, printer, range, 1.0);
    const int64_t half = HexViewPrinter::pageCount(*host.view, printer, range, 0.5);
    EXPECT_GT(full, 1);
    // Twice as many lines fit at half scale, so 17 pages would become about 9. The tolerance of
    // one page takes up the rounding to whole lines per page.
    EXPECT_NEAR(half, (full + 1) / 2, 1);
    host.view->setHeaderVisible(false);
    EXPECT_LE(HexViewPrinter::pageCount(*host.view, printer, range, 1.0), full);
    EXPECT_DOUBLE_EQ(HexViewPrinter::widthScaleFactor(*host.view, printer), 1.0);
}

TEST_F(Printing, WithoutTextNothingRightOfTheHexArea)
{
    PrintHost host(bytesOf("printing without the text column"));
    QImage image(900, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter ends with this block, before the pixels are read.
        QPainter painter(&image);
        host.view->paintLines(painter, 0, 2, false, false);
    }
    // Rounded up, so that a pixel column lying partly in the hex area is not tested.
    const int right = int(std::ceil(host.view->layout().hexAreaRight()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = right; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), QColor(Qt::white).rgb()) << x << "," << y;
}

TEST(PrintAccessory, RangeRulesAndDefaults)
{
    SharedTestSettings settings;
    PrintAccessoryViewController accessory;
    accessory.setFileSize(1000);
    EXPECT_EQ(accessory.range().posFrom, 0);
    EXPECT_EQ(accessory.range().posTo, 999);
    EXPECT_TRUE(accessory.range().printText);
    EXPECT_TRUE(accessory.range().colorStructures);
    EXPECT_FALSE(accessory.range().printSelection);
    accessory.setPosFrom(1500);
    // A start beyond the end pulls the end along, even past the file's 1000 bytes. In the same way
    // the end of 20 set next pulls the start down.
    EXPECT_EQ(accessory.range().posTo, 1500);
    accessory.setPosTo(20);
    EXPECT_EQ(accessory.range().posFrom, 20);
    accessory.setFileSize(1000);
    ByteSelection one;
    one.setStartAndEnd(7);
    accessory.setSelection(&one);
    EXPECT_EQ(accessory.range().posFrom, 20) << "the start stays inside the file";
    EXPECT_EQ(accessory.range().posTo, 999);
    accessory.setFileSize(10);
    EXPECT_EQ(accessory.range().posFrom, 9);
    EXPECT_TRUE(accessory.printSelectionEnabled());
    ByteSelection longer;
    longer.setStartAndEnd(40, 10, false, false);
    accessory.setSelection(&longer);
    // A selection made backwards, from 40 to 10, comes out in order, and its end is not cut to the
    // file size of 10.
    EXPECT_EQ(accessory.range().posFrom, 10);
    EXPECT_EQ(accessory.range().posTo, 40);
    accessory.setPrintText(false);
    accessory.writeSettings();
    PrintAccessoryViewController again;
    EXPECT_FALSE(again.range().printText);
    EXPECT_EQ(again.range().posFrom, 10) << "the range is read back";
    EXPECT_EQ(again.range().posTo, 40);
}

} // namespace
