// The icon-and-text cell's geometry, its editor on an open row, and grouped digits drawn in a
// table, grabbed into screenshots.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include "shell/BinaryFormatter.h"
#include "shell/DigitGroupingDelegate.h"
#include "shell/HexStringFormatter.h"
#include "shell/ImageAndTextCell.h"

namespace {

// Creates the folder if needed, since saving a pixmap does not, and grabs the widget itself, so
// the picture does not depend on what covers it on screen.
void saveScreenshot(QWidget &widget, const char *name)
{
    QDir().mkpath(QStringLiteral(QUILVAR_SCREENSHOT_FOLDER));
    widget.grab().save(QStringLiteral(QUILVAR_SCREENSHOT_FOLDER "/%1.png").arg(QLatin1String(name)));
}

QIcon squareIcon(QColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

TEST(ImageAndTextCell, GeometryLeavesTheIconItsStrip)
{
    const QRect cell(10, 20, 200, 21);
    const QSize icon(16, 16);
    // The icon starts 3 right of the cell: 10 + 3 = 13. Vertically (21 - 16) / 2 = 2.5 is rounded
    // up to 3, so the top is 20 + 3 = 23.
    EXPECT_EQ(ImageAndTextCell::imageFrameForCellFrame(cell, icon), QRect(13, 23, 16, 16));
    EXPECT_EQ(ImageAndTextCell::imageFrameForCellFrame(cell, QSize()), QRect());
    // The text begins where the icon ends, at 13 + 16 = 29. Without an icon the gap of 3 remains,
    // so it begins at 13.
    EXPECT_EQ(ImageAndTextCell::textFrameForCellFrame(cell, icon).left(), 10 + 16 + 3);
    EXPECT_EQ(ImageAndTextCell::textFrameForCellFrame(cell, QSize()).left(), 10 + 3);
    EXPECT_EQ(ImageAndTextCell::textFrameForCellFrame(cell, icon).right(), cell.right());
    // Icon and gap add 16 + 3 = 19 to the width, 69 in all; the height of 18 stays, as the icon is
    // lower than that.
    EXPECT_EQ(ImageAndTextCell::cellSize(QSize(50, 18), icon), QSize(50 + 19, 18));
    EXPECT_EQ(ImageAndTextCell::cellSize(QSize(50, 18), QSize()), QSize(53, 18));
    EXPECT_EQ(ImageAndTextCell::imageFrameForCellFrame(QRect(0, 0, 100, 20), QSize(16, 15)).top(), 3)
        << "centred, rounded up";
}

// An outline with icons; editing a row puts the field editor right of the icon and its gap.
TEST(ImageAndTextCell, TheEditorOfAnOpenRowStartsRightOfTheIcon)
{
    QStandardItemModel model;
    auto *withIcon = new QStandardItem(squareIcon(Qt::darkGreen), QStringLiteral("structure Header"));
    auto *plain = new QStandardItem(QStringLiteral("element without icon"));
    model.appendRow(withIcon);
    model.appendRow(plain);
    QTreeView view;
    view.setModel(&model);
    view.setIconSize(QSize(16, 16));
    // A view does not take ownership of its delegate, so the view is given as the parent as well.
    auto *cell = new ImageAndTextCell(&view);
    view.setItemDelegate(cell);
    view.resize(320, 120);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    for (const QModelIndex &index : {model.index(0, 0), model.index(1, 0)}) {
        const QRect row = view.visualRect(index);
        view.edit(index);
        auto *editor = view.viewport()->findChild<QLineEdit *>();
        ASSERT_NE(editor, nullptr);
        // The room to the left of the text: 19 for the row with an icon, 3 for the plain one. The
        // checks below allow the editor up to 6 more.
        const int strip = index.row() == 0 ? 16 + 3 : 3;
        EXPECT_GE(editor->geometry().left(), row.left() + strip) << index.row();
        EXPECT_LE(editor->geometry().left(), row.left() + strip + 6) << "row " << index.row() << " at " << row.left();
        EXPECT_LE(editor->geometry().right(), row.right());
        if (index.row() == 0)
            saveScreenshot(view, "image-and-text-cell-editing");
        // Escape closes the editor, but the view deletes it later. Sending the deferred deletions
        // now keeps findChild() in the next round from returning the old editor.
        QTest::keyClick(editor, Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QStyleOptionViewItem option;
    option.decorationSize = view.iconSize();
    const QSize iconRow = cell->sizeHint(option, model.index(0, 0));
    // The same row is measured twice with the same text, so the icon is the only difference. It is
    // 16 and not 19, because the gap of 3 is kept without an icon.
    model.item(0)->setIcon(QIcon());
    const QSize plainRow = cell->sizeHint(option, model.index(0, 0));
    EXPECT_EQ(iconRow.width() - plainRow.width(), 16);
    saveScreenshot(view, "image-and-text-cell");
}

// Grouped digits are wider than the plain text by a gap per group and draw without inserted
// characters: the screenshot shows "A BC DE" and bits in groups of eight.
TEST(DigitGroupingDelegate, SpacesGroupsWithoutInsertingCharacters)
{
    QStandardItemModel model(2, 1);
    model.setData(model.index(0, 0), QStringLiteral("ABCDE"));
    model.setData(model.index(1, 0), QStringLiteral("101111000011110000"));
    QTableView view;
    view.setModel(&model);
    auto *hex = new DigitGroupingDelegate(
        [](const QString &t) { return HexStringFormatter::groupingPositions(int(t.size())); }, &view);
    auto *bits = new DigitGroupingDelegate(
        [](const QString &t) { return BinaryFormatter::groupingPositions(int(t.size())); }, &view);
    // Each row has its own delegate, so one view shows both kinds of grouping. The row setting
    // does not take ownership either; the parent given above does.
    view.setItemDelegateForRow(0, hex);
    view.setItemDelegateForRow(1, bits);
    view.setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
    view.resize(360, 100);
    view.setColumnWidth(0, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    const GroupedText grouped{QStringLiteral("ABCDE"), HexStringFormatter::groupingPositions(5)};
    // Both layouts have the same text and font, so the difference in width comes from the formats
    // alone.
    QTextLayout plain(grouped.text, view.font()), spaced(grouped.text, view.font());
    spaced.setFormats(grouped.formats());
    for (QTextLayout *layout : {&plain, &spaced}) {
        layout->beginLayout();
        // A layout has no line to measure until one is created between beginLayout() and
        // endLayout().
        layout->createLine();
        layout->endLayout();
    }
    EXPECT_NEAR(spaced.lineAt(0).naturalTextWidth() - plain.lineAt(0).naturalTextWidth(), 9.0, 0.5)
        << "three gaps of 3 points";
    // The grouping lives in the formats, so the model still returns the five characters it was
    // given, and copying or editing them meets no spaces.
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("ABCDE"));
    saveScreenshot(view, "grouped-digits");
}

} // namespace
