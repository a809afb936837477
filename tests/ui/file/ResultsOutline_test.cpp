// The results outline in its window: columns and their settings, the context menus, the link
// between selected results and hex selections both ways, and the results pane's split.
#include "file/ResultsOutlineView.h"

#include <QMenu>
#include <QScrollBar>

#include "file/HexViewContextMenu.h"
#include "file/ResultsHeaderView.h"
#include "parsetest.h"

namespace {

// Tests share one settings object and one set of helpers. Records are 4 bytes long, so record n
// starts at byte 4 * n.
class ResultsOutlineTest : public testing::Test {
protected:
    // Settings::shared() outlives each test, so the keys changed here are removed, not set to a
    // value, and the next test starts from the defaults.
    void TearDown() override
    {
        for (const QString &key : ResultsHeaderView::columnKeys())
            Settings::shared()->remove(key);
        Settings::shared()->remove(QStringLiteral("ConnectResultViewToHexView"));
        Settings::shared()->remove(QStringLiteral("HexViewConnectedToResults"));
        Settings::shared()->remove(QStringLiteral("hexViewBytesPerLine"));
        Settings::shared()->remove(QStringLiteral("displayTextWithResults"));
    }
    // A host with the records grammar applied and the first record's parent expanded.
    std::unique_ptr<ParseHost> parsedRecords(int count)
    {
        auto host = std::make_unique<ParseHost>(folder.write("records.bin", recordBytes(count)));
        // Kept in the fixture because the controller goes on using the grammar after this function
        // returns. A test's local host is gone before the fixture's members are destroyed.
        grammar = std::make_unique<GrammarFile>(folder, kRecordsGrammar);
        host->controller->switchToGrammar(grammar->get(), true);
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
        // returning a host cannot do.
        EXPECT_TRUE(host->waitForRun());
        host->outline->expand(host->controller->resultsModel()->index(0, 0));
        return host;
    }
    QModelIndex record(ParseHost &host, int row)
    {
        ResultsModel *model = host.controller->resultsModel();
        return model->index(row, 0, model->index(0, 0));
    }
    void click(ParseHost &host, const QModelIndex &index, Qt::KeyboardModifiers modifiers = {})
    {
        // The click goes to viewport coordinates, so a row out of view must be scrolled in first
        // or the click would miss it.
        host.outline->scrollTo(index);
        QTest::mouseClick(host.outline->viewport(), Qt::LeftButton, modifiers,
                          host.outline->visualRect(index).center());
    }
    // Each selection as its first and last byte, both included: record 2 is {8, 11}.
    std::vector<std::pair<int64_t, int64_t>> hexSelections(ParseHost &host)
    {
        std::vector<std::pair<int64_t, int64_t>> ranges;
        for (int i = 0; i < host.selection.count(); ++i)
            ranges.emplace_back(host.selection.selectionAtIndex(i)->firstByte(),
                                host.selection.selectionAtIndex(i)->lastByte());
        return ranges;
    }
    TempFolder folder;
    std::unique_ptr<GrammarFile> grammar;
};

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// With every column off there would be no header left to bring one back from, so a new view shows
// them all despite the settings.
TEST_F(ResultsOutlineTest, AllColumnsHiddenComeBackInANewWindow)
{
    for (const QString &key : ResultsHeaderView::columnKeys())
        Settings::shared()->setValue(key, false);
    ResultsOutlineView outline(Settings::shared());
    ResultsModel model;
    outline.setResultsModel(&model);
    for (int column = 0; column < ResultsModel::ColumnCount; ++column)
        EXPECT_FALSE(outline.isColumnHidden(column)) << column;
}

TEST_F(ResultsOutlineTest, HeaderMenuTogglesColumnsThroughTheirSettings)
{
    auto host = parsedRecords(20);
    // Made without a parent, so the test owns the menu and must delete it.
    std::unique_ptr<QMenu> menu(host->outline->resultsHeader()->createMenu(nullptr));
    EXPECT_EQ(menu->title(), QStringLiteral("Results header view context menu"));
    QStringList titles;
    for (QAction *action : menu->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Position", "Offset", "Length", "Index", "Element", "Value"}));
    menu->actions().at(3)->trigger();
    EXPECT_FALSE(Settings::shared()->value(QStringLiteral("ShowResultsIndexColumn")).toBool());
    EXPECT_TRUE(host->outline->isColumnHidden(ResultsModel::IndexColumn));
    // The menu is built anew so that its check mark has to come from the current state. Triggering
    // the unchecked entry brings the column back.
    std::unique_ptr<QMenu> again(host->outline->resultsHeader()->createMenu(nullptr));
    EXPECT_FALSE(again->actions().at(3)->isChecked());
    again->actions().at(3)->trigger();
    EXPECT_FALSE(host->outline->isColumnHidden(ResultsModel::IndexColumn));
}

// The third entry depends on the column clicked. The name column, and -1 for a click outside all
// columns, give only the first two.
TEST_F(ResultsOutlineTest, ContextMenuOffersTheFormatsOfTheColumnClicked)
{
    auto host = parsedRecords(20);
    std::unique_ptr<QMenu> menu(host->outline->createMenu(ResultsModel::PositionColumn, nullptr));
    EXPECT_EQ(menu->title(), QStringLiteral("Results outline view context menu"));
    QStringList titles;
    for (QAction *action : menu->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Connect to Hex View", "Export", "Display Position"}));
    QMenu *formats = menu->actions().at(2)->menu();
    ASSERT_NE(formats, nullptr);
    EXPECT_TRUE(formats->actions().at(0)->isChecked());
    // The third format is octal: record 3 starts at byte 12, which is 14 in octal.
    formats->actions().at(2)->trigger();
    EXPECT_EQ(host->controller->resultsModel()->positionFormat(), 2);
    EXPECT_EQ(record(*host, 3).data().toString(), QStringLiteral("14"));
    std::unique_ptr<QMenu> name(host->outline->createMenu(ResultsModel::NameColumn, nullptr));
    EXPECT_EQ(name->actions().size(), 2);
    std::unique_ptr<QMenu> outside(host->outline->createMenu(-1, nullptr));
    EXPECT_EQ(outside->actions().size(), 2);
    QStringList exports;
    for (QAction *action : menu->actions().at(1)->menu()->actions())
        exports << action->text();
    EXPECT_EQ(exports, (QStringList{"to Text", "to XML"}));
}

// Three selected rows give three hex selections, not one merged range from 8 to 19, although their
// bytes adjoin.
TEST_F(ResultsOutlineTest, SelectedResultsBecomeHexSelections)
{
    auto host = parsedRecords(40);
    click(*host, record(*host, 2));
    QTest::keyClick(host->outline, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(host->outline, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(hexSelections(*host), (Ranges{{8, 11}, {12, 15}, {16, 19}}));
    saveScreenshot(host.get(), QStringLiteral("results-outline-selection"));

    // The call toggles the connection, which is on by default, so here it switches it off. The
    // next click must leave the old hex selections alone.
    host->outline->connectToHexView();
    EXPECT_FALSE(Settings::shared()->value(QStringLiteral("ConnectResultViewToHexView")).toBool());
    click(*host, record(*host, 30));
    EXPECT_EQ(hexSelections(*host), (Ranges{{8, 11}, {12, 15}, {16, 19}})) << "not connected";
}

TEST_F(ResultsOutlineTest, CaretSelectsTheInnermostResult)
{
    auto host = parsedRecords(40);
    // Byte 22 lies in record 5, bytes 20 to 23, and there in Tag, which starts at 22 (0x16). The
    // outline must pick Tag, not the record or File around it.
    host->selection.selectPosition(22);
    const QModelIndex current = host->outline->currentIndex();
    EXPECT_EQ(current.data(Qt::DisplayRole).toString(), QStringLiteral("0x16"));
    EXPECT_EQ(current.siblingAtColumn(ResultsModel::NameColumn).data().toString(),
              QStringLiteral("Tag"));
    EXPECT_EQ(current.parent(), record(*host, 5));
    // Tag is longer than one byte, so if the outline's new selection were passed back to the hex
    // view, the caret's single byte would grow to the whole of Tag.
    EXPECT_EQ(hexSelections(*host), (Ranges{{22, 22}})) << "the outline does not drive back";
}

TEST_F(ResultsOutlineTest, ConnectToResultsInTheHexMenuDecidesWhetherTheCaretFollows)
{
    auto host = parsedRecords(40);
    // The outline's own connection (its bytes follow its selection) does not stop the caret.
    host->outline->connectToHexView();
    const HexLayout &layout = host->hexView()->layout();
    // A point inside the first hex byte: one character step in from its left edge and half a line
    // down.
    const QPointF firstByte(layout.hexByteX(0) + layout.charIncrement(), layout.lineHeight() / 2);
    // Opens a fresh menu each time, checks the state it shows and then flips it. The connection is
    // expected to be the last entry.
    auto toggleConnection = [&](bool checkedBefore) {
        std::unique_ptr<QMenu> menu(
            host->hexView()->contextMenu()->menuForPoint(firstByte, host->hexView()));
        QAction *connect = menu->actions().isEmpty() ? nullptr : menu->actions().last();
        ASSERT_NE(connect, nullptr);
        EXPECT_EQ(connect->text(), QStringLiteral("Connect to Results"));
        EXPECT_EQ(connect->isChecked(), checkedBefore);
        connect->trigger();
    };
    // Checks that the current row is a Tag and returns the record it belongs to, which tells one
    // Tag from another.
    auto currentTagParent = [&] {
        const QModelIndex current = host->outline->currentIndex();
        EXPECT_EQ(current.siblingAtColumn(ResultsModel::NameColumn).data().toString(),
                  QStringLiteral("Tag"));
        return current.parent();
    };
    host->selection.selectPosition(22);
    EXPECT_EQ(currentTagParent(), record(*host, 5));
    toggleConnection(true);
    // Byte 30 is in record 7, bytes 28 to 31, so a connected outline would have moved there from
    // record 5.
    host->selection.selectPosition(30);
    EXPECT_EQ(currentTagParent(), record(*host, 5)) << "not connected";
    toggleConnection(false);
    // Uses another byte of the same record, so that the caret really moves after the connection is
    // back on.
    host->selection.selectPosition(31);
    EXPECT_EQ(currentTagParent(), record(*host, 7));
}

// In a small window, as it opens, a result three levels deep shows its whole position and
// name; the pane scrolls sideways only while the value cannot start on screen.
TEST_F(ResultsOutlineTest, PositionAndNameAreWholeAtTheOpeningSize)
{
    auto host = std::make_unique<ParseHost>(folder.write("records.bin", recordBytes(30)),
                                            QSize(640, 420));
    grammar = std::make_unique<GrammarFile>(folder, kRecordsGrammar);
    host->controller->switchToGrammar(grammar->get(), true);
    ASSERT_TRUE(host->waitForRun());
    ResultsOutlineView *outline = host->outline;
    ResultsModel *model = host->controller->resultsModel();
    outline->expand(model->index(0, 0));
    // The last of 30 records starts at byte 116 and its fields are indented below File and Record,
    // which leaves the least room for the position text.
    const QModelIndex deep = record(*host, 29);
    outline->expand(deep);
    const QModelIndex value = model->index(0, 0, deep);
    ASSERT_TRUE(value.isValid());
    outline->scrollTo(value);
    QCoreApplication::processEvents();
    const QFontMetrics metrics = outline->fontMetrics();
    const auto textWidth = [&](int column) {
        return metrics.horizontalAdvance(value.siblingAtColumn(column).data().toString());
    };
    // Qt leaves the tree's indentation out of this rectangle, so its width is what the text itself
    // can use.
    const QRect position = outline->visualRect(value.siblingAtColumn(ResultsModel::PositionColumn));
    EXPECT_GE(position.width(), textWidth(ResultsModel::PositionColumn) + 6)
        << "the position is cut: " << value.data().toString().toStdString();
    const int shown = outline->viewport()->width();
    const QRect name = outline->visualRect(value.siblingAtColumn(ResultsModel::NameColumn));
    EXPECT_GE(name.width(), textWidth(ResultsModel::NameColumn));
    const QRect text = outline->visualRect(value.siblingAtColumn(ResultsModel::ValueColumn));
    // Compares two conditions, so it fails both when a scroll bar appears without need and when
    // one is missing though the value runs past the right edge.
    EXPECT_EQ(outline->horizontalScrollBar()->maximum() > 0, text.right() > shown)
        << "the value ends at " << text.right() << " of " << shown;
    // Scrolling down to the deep row must not have moved the pane sideways.
    EXPECT_EQ(outline->horizontalScrollBar()->value(), 0);
    saveScreenshot(host.get(), QStringLiteral("results_opening_size"));
}

TEST_F(ResultsOutlineTest, ResultsPaneSplitFollowsTheBytesPerLine)
{
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed);
        // Does not use parsedRecords(), because the bytes per line must be set and the widths
        // measured before the parse opens the results pane.
        auto host = std::make_unique<ParseHost>(folder.write("records.bin", recordBytes(30)));
        host->hexView()->setBytesPerLinePreference(fixed ? QStringLiteral("16") : QStringLiteral("auto"));
        const int available = host->splitter->width() - host->splitter->handleWidth();
        // A fixed 16 bytes per line gives the hex view the width it asks for. With "auto" the two
        // panes share the space left beside the handle equally.
        const int expected = fixed ? host->hexView()->preferredWidth() : available / 2;
        GrammarFile records(folder, kRecordsGrammar);
        host->controller->switchToGrammar(records.get(), true);
        ASSERT_TRUE(host->waitForRun());
        EXPECT_EQ(host->splitter->sizes().value(0), expected);
        EXPECT_FALSE(host->hexView()->layout().displayText());
        host->splitter->setDisplayTextWithResults(true);
        EXPECT_TRUE(host->hexView()->layout().displayText());
        // Turned off again so that the text column seen at the end can only come from hiding the
        // results.
        host->splitter->setDisplayTextWithResults(false);
        host->controller->switchToGrammar(nullptr, false);
        // The pane closes in an animation, so its size is read only once that has ended.
        EXPECT_TRUE(waitUntil([&] { return !host->splitter->isAnimating(); }));
        EXPECT_EQ(host->splitter->sizes().value(1), 0);
        EXPECT_TRUE(host->hexView()->layout().displayText()) << "text column back when hidden";
        // The grammar is declared after the host and so is destroyed before it. Dropping the
        // controller here ends its use of the grammar in time.
        host->controller.reset();
    }
}

} // namespace
