// The histogram over a stand-in document: counts against Python, the table's texts, the
// graph's geometry, hovering, recounting after edits, the splitter, and its window.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QTest>

#include "file/FloatingPanel.h"
#include "file/Histogram.h"
#include "file/HistogramView.h"
#include "TestSelectionSource.h"
#include "tempfolder.h"
#include "uitest.h"

namespace {

// Setting the array starts the count, and the wait lets callers read the counts at once. The
// ASSERT returns from this helper only; the calling test goes on.
void countAndWait(HistogramController &histogram, BYTEARRAY *array)
{
    histogram.setByteArray(array);
    histogram.waitForCounts();
    ASSERT_FALSE(histogram.isCounting());
}

QString cell(const HistogramController &histogram, int row, int column)
{
    return histogram.data(histogram.index(row, column), Qt::DisplayRole).toString();
}

TEST(Histogram, CountsEqualPythonsCounter)
{
    TempFolder folder;
    const QString path = QString::fromStdString(folder.path() + "/random.bin");
    QProcess python;
    // The script both writes the bytes and prints their counts, so the two sides count the same
    // data, and the fixed seed repeats the same megabyte on each run. A Counter gives 0 for a
    // value that does not occur, so the list has 256 entries whatever the data.
    python.start(QStringLiteral("python3.11"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import random, collections, json, sys\n"
                                 "random.seed(34)\n"
                                 "data = random.randbytes(1 << 20)\n"
                                 "open(sys.argv[1], 'wb').write(data)\n"
                                 "c = collections.Counter(data)\n"
                                 "print(json.dumps([c[i] for i in range(256)]))"),
                  path});
    ASSERT_TRUE(python.waitForFinished(30000));
    const QJsonArray expected = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    ASSERT_EQ(expected.size(), 256);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    TestSelectionSource document(file.readAll());
    HistogramController histogram(&document);
    countAndWait(histogram, document.byteArray());
    EXPECT_EQ(histogram.dataLength(), uint64_t(1) << 20);
    for (int value = 0; value < 256; ++value)
        EXPECT_EQ(histogram.valueForByte(uint8_t(value)), uint64_t(expected[value].toInteger()))
            << value;
}

TEST(Histogram, TableAndGraphOfTheEdgeFiles)
{
    QByteArray everyValue;
    for (int value = 0; value < 256; ++value)
        everyValue += char(value);
    const struct {
        const char *name;
        QByteArray bytes;
        // The table row to look at, which is also the byte value, since the controller's rows are
        // in byte order.
        int row;
        // An even spread gives each value 1 / 256 = 0.390625%, shown with three decimals in the
        // table and two at the top of the graph. An empty file shows a plain "0%" in the table,
        // yet has the same top label as the even spread.
        const char *percent, *count, *topLabel;
        // The tallest bin reaches the top of the plot. With every value once all bins are equally
        // tall, so the others are at the top too and none lies on the baseline.
        bool rowReachesTop, othersOnBaseline;
    } cases[] = {
        {"empty", QByteArray(), 0x20, "0%", "0", "0.39%", false, true},
        {"one value", QByteArray(1000, 'Z'), 'Z', "100.000%", "1000", "100.00%", true, true},
        {"every value once", everyValue, 0xE9, "0.391%", "1", "0.39%", true, false},
    };
    const QSizeF size(562, 245);
    const double top = size.height() - HistogramLayout::kBottomMargin -
                       (size.height() - HistogramLayout::kBottomMargin - HistogramLayout::kTopMargin);
    const double baseline = size.height() - HistogramLayout::kBottomMargin;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestSelectionSource document(c.bytes);
        HistogramController histogram(&document);
        countAndWait(histogram, document.byteArray());
        EXPECT_EQ(cell(histogram, c.row, HistogramController::CountPerCent), QLatin1String(c.percent));
        EXPECT_EQ(cell(histogram, c.row, HistogramController::Count), QLatin1String(c.count));
        const HistogramLayout::Graph graph = HistogramLayout::graph(histogram.percents(), size);
        EXPECT_EQ(graph.topLabel, QLatin1String(c.topLabel));
        ASSERT_EQ(graph.rightEdges.size(), 256);
        EXPECT_FLOAT_EQ(graph.rightEdges.last(), float(size.width() - 25));
        // staircase: the start, two points a bin, the last right edge on the baseline, closed
        ASSERT_EQ(graph.staircase.size(), 1 + 512 + 2);
        for (int bin = 0; bin < 256; ++bin) {
            // Point 0 is the start, so the first point of a bin is 1 + 2 * bin: 1 for bin 0 and
            // 511 for bin 255. Points 513 and 514 are left to close the outline.
            const double y = graph.staircase[1 + 2 * bin].y();
            if (bin == c.row)
                EXPECT_DOUBLE_EQ(y, c.rowReachesTop ? top : baseline);
            else if (c.othersOnBaseline)
                EXPECT_DOUBLE_EQ(y, baseline) << bin;
            else
                EXPECT_DOUBLE_EQ(y, top) << bin;
        }
    }
    EXPECT_EQ(HistogramController::hexByte(0x0A), QLatin1String("0x0A"));
    EXPECT_EQ(HistogramController::octalByte(8), QLatin1String("010"));
    EXPECT_EQ(HistogramController::charForByte(0xE9), QChar(0x00E9));
}

TEST(Histogram, TableSortsByCount)
{
    TestSelectionSource document(QByteArray("aaabbc") + QByteArray(5, 'd'));
    Histogram window(&document);
    countAndWait(window.controller(), document.byteArray());
    // Counts are compared, not byte values: a occurs three times, b twice and c once, while x and
    // y are both absent and so equal.
    EXPECT_EQ(window.controller().compareEntries('a', 'b'), 1);
    EXPECT_EQ(window.controller().compareEntries('c', 'b'), -1);
    EXPECT_EQ(window.controller().compareEntries('x', 'y'), 0);
    window.table()->sortByColumn(HistogramController::Count, Qt::DescendingOrder);
    const QAbstractItemModel *model = window.table()->model();
    QStringList firstRows;
    for (int row = 0; row < 4; ++row)
        firstRows << model->index(row, HistogramController::HexByte).data().toString();
    EXPECT_EQ(firstRows, QStringList({"0x64", "0x61", "0x62", "0x63"}));
}

TEST(Histogram, HoveringNamesTheBinUnderTheMouse)
{
    QByteArray quarterA(300, 'x');
    quarterA += QByteArray(100, 'A');
    TestSelectionSource document(quarterA);
    Histogram window(&document);
    window.show();
    countAndWait(window.controller(), document.byteArray());
    HistogramView *view = window.view();
    // Read after the count. Bin n lies between right edges n - 1 and n, so the middle of edges
    // 0x40 and 0x41 is in bin 0x41, which holds 100 of 400 bytes, or 25%. A position left of the
    // first bin or right of the last one counts for the nearest bin.
    const QList<float> edges = view->graph().rightEdges;
    const QPointF global = view->mapToGlobal(QPointF(50, 50));
    const struct {
        double x;
        const char *text, *count;
    } cases[] = {
        {edges.first() - 0.5, "0x00: 0.000%", "0"},
        {-10, "0x00: 0.000%", "0"},
        {edges.last() + 3, "0xFF: 0.000%", "0"},
        {(edges[0x40] + edges[0x41]) / 2, "0x41: 25.000%", "100"},
        {(edges[0x77] + edges[0x78]) / 2, "0x78: 75.000%", "300"},
    };
    for (const auto &c : cases) {
        view->updateFloatingPanel(QPointF(c.x, 40), global);
        EXPECT_EQ(view->floatingPanel()->text(), QLatin1String(c.text)) << c.x;
        EXPECT_EQ(view->floatingPanel()->count(), QLatin1String(c.count));
    }
    // the mouse over the plot area shows the panel, outside it hides it
    const QPoint over((edges[0x40] + edges[0x41]) / 2, view->height() / 2);
    QTest::mouseMove(view, over);
    QMouseEvent move(QEvent::MouseMove, over, view->mapToGlobal(over), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    EXPECT_TRUE(view->floatingPanel()->isVisible());
    EXPECT_EQ(view->floatingPanel()->text(), QLatin1String("0x41: 25.000%"));

    // The panel has a screen position of its own, which is mapped back into the window to paint
    // the panel into the picture. The painter ends with its block, before the image is saved.
    QImage shot = window.grab().toImage();
    {
        QPainter painter(&shot);
        const QPoint at = window.mapFromGlobal(view->floatingPanel()->pos());
        painter.drawImage(at, view->floatingPanel()->grab().toImage());
    }
    QDir().mkpath(QStringLiteral(QUILVAR_SCREENSHOT_FOLDER));
    EXPECT_TRUE(shot.save(QStringLiteral(QUILVAR_SCREENSHOT_FOLDER "/histogram.png")));

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    EXPECT_FALSE(view->floatingPanel()->isVisible());
}

TEST(Histogram, RecountsOnlyForAnotherArrayOrAnEdit)
{
    TestSelectionSource document(QByteArray(1000, 'a'));
    Histogram window(&document);
    window.show();
    HistogramController &histogram = window.controller();
    countAndWait(histogram, document.byteArray());
    EXPECT_EQ(histogram.countPasses(), 1);
    histogram.setByteArray(document.byteArray());
    EXPECT_EQ(histogram.countPasses(), 1) << "the same array is not counted again";

    // The edit leaves the array's address as it was, so the controller learns of it only through
    // the bytesChanged emitted below.
    ASSERT_EQ(ByteArrayInsertBytes(document.byteArray(), 0, reinterpret_cast<const BYTE *>("bb"), 2),
              0);
    emit document.bytesChanged();
    // The recount starts only after a delay, so the test first waits for the second pass to begin
    // and then for its counts. Waiting for the counts alone could end before that pass existed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return histogram.countPasses() == 2; }, 5000));
    histogram.waitForCounts();
    EXPECT_EQ(histogram.valueForByte('b'), 2u);
    EXPECT_EQ(histogram.dataLength(), 1002u);

    // while hidden an edit waits for the window to show again
    window.hide();
    ASSERT_EQ(ByteArrayInsertBytes(document.byteArray(), 0, reinterpret_cast<const BYTE *>("c"), 1),
              0);
    emit document.bytesChanged();
    // Waits past the recount delay before checking that no count ran.
    QTest::qWait(HistogramController::kRecountDelayMs + 100);
    EXPECT_EQ(histogram.countPasses(), 2);
    // Showing the window starts the recount that was held back, which gives waitForCounts
    // something to wait for.
    window.show();
    histogram.waitForCounts();
    EXPECT_EQ(histogram.valueForByte('c'), 1u);

    // A null array clears the length and the counts, and the table reads as it does for an empty
    // file.
    histogram.setByteArray(nullptr);
    EXPECT_EQ(histogram.dataLength(), 0u);
    EXPECT_EQ(cell(histogram, 'a', HistogramController::CountPerCent), QLatin1String("0%"));
}

TEST(Histogram, ClosingDuringACountCancelsIt)
{
    // 256 MiB keep the count busy long enough for isCounting to be seen; a small array could be
    // finished before the check.
    TestSelectionSource document(QByteArray(256 << 20, 'q'));
    auto window = std::make_unique<Histogram>(&document);
    window->show();
    window->controller().setByteArray(document.byteArray());
    EXPECT_TRUE(window->controller().isCounting());
    EXPECT_TRUE(window->progressBar()->isVisibleTo(window.get()));
    window->close();
    EXPECT_FALSE(window->controller().isCounting());
    // The window goes while the document still exists. Events still posted are then delivered, so
    // that a late one from the cancelled count would show up inside this test.
    window.reset();
    QCoreApplication::sendPostedEvents();
}

TEST(Histogram, SplitterKeepsTheGraphAtItsMinimumHeight)
{
    TestSelectionSource document(QByteArray("abc"));
    Histogram window(&document);
    window.show();
    // Asks for a graph of no height, which the splitter must hold to the minimum.
    window.splitter()->setSizes({0, 1000});
    EXPECT_GE(window.view()->height(), HistogramLayout::kMinimumHeight);
    EXPECT_EQ(window.view()->minimumHeight(), 65);
}

TEST(Histogram, PanelGoesTowardsTheCentreOfTheMousesScreen)
{
    const QSizeF panel(100, 40);
    // The panel's centre lies on a circle round the mouse, with half the panel's diagonal plus 10
    // as radius: sqrt(100 * 100 + 40 * 40) / 2 + 10, about 63.85. At that distance the panel
    // cannot cover the mouse in any direction.
    const double r = std::hypot(100.0, 40.0) / 2 + 10;
    const QRectF left(0, 0, 1000, 800), right(1000, 0, 1000, 800);
    // The centre moves from the mouse towards the middle of its screen: to the right from x = 100,
    // to the left from x = 1900. A mouse exactly in the middle gives no direction, and the panel
    // goes right. In the last case the mouse is 300 right of the middle and 300 above it, so the
    // radius splits evenly into r * sqrt(0.5) each way.
    const struct {
        QPointF mouse;
        QRectF screen;
        QPointF centre;
    } cases[] = {
        {{500, 400}, left, {500 + r, 400}},
        {{1500, 400}, right, {1500 + r, 400}},
        {{100, 400}, left, {100 + r, 400}},
        {{1100, 400}, right, {1100 + r, 400}},
        {{1900, 400}, right, {1900 - r, 400}},
        {{500, 10}, left, {500, 10 + r}},
        {{1500, 790}, right, {1500, 790 - r}},
        {{1000 + 500 + 300, 400 - 300}, right,
         {1800 - r * std::sqrt(0.5), 100 + r * std::sqrt(0.5)}},
    };
    for (const auto &c : cases) {
        const QPointF origin = HistogramLayout::panelOrigin(c.mouse, c.screen, panel);
        // Half the panel's size, 50 by 20, turns the corner that panelOrigin returns back into the
        // centre.
        EXPECT_NEAR(origin.x() + 50, c.centre.x(), 1e-9) << c.mouse.x() << "," << c.mouse.y();
        EXPECT_NEAR(origin.y() + 20, c.centre.y(), 1e-9) << c.mouse.x() << "," << c.mouse.y();
    }
}

} // namespace
