// The hex view in a host window on the offscreen platform: colours of byte states and
// selections read back as pixels, keys and clicks through QTest, and screenshots.
#include "file/HexView.h"

#include <QAccessible>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "difftest.h"
#include "memory.h"
#include "resulttree.h"
#include "file/ColumnHeaderView.h"
#include "file/CompleteHexView.h"
#include "file/SelectionController.h"
#include "tempfolder.h"
#include "uitest.h"

namespace {

// The window that stands in for a document: a complete hex view over bytes.
struct Host {
    // Waits for the window to become active, since the key and caret tests need a focused view in
    // an active window. The bytes and the controller are in place before the caret is shown.
    explicit Host(const Bytes &bytes, bool insert = false, QSize size = QSize(820, 300))
        : array(bytes)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(complete);
        window.resize(size);
        window.show();
        view()->setByteArray(array.get());
        view()->setSelectionController(&selection);
        selection.setInsertMode(insert);
        window.activateWindow();
        view()->setFocus();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        view()->showCaret();
    }
    HexView *view() const { return complete->hexView(); }
    // Renders the viewport alone, so positions from the layout serve as pixel coordinates without
    // adding the header or the window's edges.
    QImage image() const
    {
        QImage shot(view()->viewport()->size(), QImage::Format_RGB32);
        view()->viewport()->render(&shot);
        return shot;
    }
    // The pixel at the middle of hex slot k of visible row n, left of its digits.
    QColor slotColor(const QImage &shot, int32_t k, int n = 0) const
    {
        const HexLayout &l = view()->layout();
        // Under the first digit, below its ink and clear of the selection's stroke.
        return shot.pixelColor(int(l.hexByteX(k) + l.charIncrement() / 2),
                               int((n + 1) * l.lineHeight()) - 3);
    }
    QColor cellColor(const QImage &shot, int32_t k, int n = 0) const
    {
        const HexLayout &l = view()->layout();
        return shot.pixelColor(int(l.textAreaLeft() + (k + 0.2) * l.charIncrement()),
                               int((n + 1) * l.lineHeight()) - 3);
    }
    // The order of these members matters: the window, and the view in it, is destroyed first,
    // while the controller and the array still exist.
    TestArray array;
    SelectionController selection;
    QWidget window;
    CompleteHexView *complete = new CompleteHexView;
};

Bytes text(const char *s)
{
    return bytesOf(s);
}

TEST(HexView, ShortLineShowsEmptySlotsInTheNotPresentColour)
{
    Host host(text("ABCDE"));
    host.view()->setBytesPerLinePreference(QStringLiteral("16"));
    const QImage shot = host.image();
    int empty = 0;
    for (int32_t k = 0; k < 16; ++k)
        empty += host.slotColor(shot, k) == host.view()->colors().diffNotPresent;
    EXPECT_EQ(empty, 11);
    saveScreenshot(&host.window, QStringLiteral("hexview-short-line"));
}

TEST(HexView, InvalidUtf8IsMarkedInTheTextColumn)
{
    // 0xFF cannot occur in UTF-8, while 0xC3 0xA9 is one valid character. So byte 1 is the one to
    // be marked, and slot 0 is read for contrast.
    Host host(Bytes{0x41, 0xFF, 0x42, 0xC3, 0xA9, 0x43});
    host.view()->setEncoding(QStringLiteral("UTF-8"));
    host.view()->setBytesPerLinePreference(QStringLiteral("16"));
    const QImage shot = host.image();
    EXPECT_EQ(host.slotColor(shot, 1), host.view()->colors().invalidChar);
    EXPECT_EQ(host.cellColor(shot, 1), host.view()->colors().invalidChar);
    EXPECT_NE(host.slotColor(shot, 0), host.view()->colors().invalidChar);
    saveScreenshot(&host.window, QStringLiteral("hexview-utf8"));
}

// Ink of a text cell: pixels of row n darker than the cell's background.
int inkIn(const Host &host, const QImage &shot, int32_t cell, int n = 0)
{
    // Counts pixels by darkness, so it works only for dark glyphs on light fills. Ink that spills
    // into a neighbouring cell is counted there.
    const HexLayout &l = host.view()->layout();
    int ink = 0;
    for (int x = int(l.textAreaLeft() + cell * l.charIncrement());
         x < int(l.textAreaLeft() + (cell + 1) * l.charIncrement()); ++x)
        for (int y = int(n * l.lineHeight()); y < int((n + 1) * l.lineHeight()); ++y)
            ink += qGray(shot.pixel(x, y)) < 128;
    return ink;
}

TEST(HexView, SelectionFromTheMiddleOfACharacterMarksThatCharacter)
{
    // The literal is split because a hex escape runs on while hex digits follow, and b, c and d
    // are hex digits. The text is six bytes but five characters, so six slots and five cells.
    Host host(text("a\xC3\xA9" "bcd"), true);
    host.view()->setEncoding(QStringLiteral("UTF-8"));
    host.view()->setBytesPerLinePreference(QStringLiteral("16"));
    // Bytes 2 to 4 are the second half of the two-byte character, then b and c. Cell 1 is only
    // partly selected and takes the marked fill, cells 2 and 3 take the selection fill, and in the
    // hex column slot 1 stays unselected.
    host.selection.addSelection(2, 4);
    const QImage shot = host.image();
    const HexViewColors &c = host.view()->colors();
    EXPECT_EQ(host.cellColor(shot, 1).rgb(), c.markedTextFill.rgb());
    EXPECT_EQ(host.cellColor(shot, 2), c.secondarySelectionFill);
    EXPECT_EQ(host.cellColor(shot, 3), c.secondarySelectionFill);
    EXPECT_NE(host.cellColor(shot, 0), c.secondarySelectionFill);
    EXPECT_NE(host.cellColor(shot, 4), c.secondarySelectionFill);
    EXPECT_EQ(host.slotColor(shot, 2), c.mainSelectionFill);
    EXPECT_NE(host.slotColor(shot, 1), c.mainSelectionFill);
    saveScreenshot(&host.window, QStringLiteral("hexview-selection-utf8"));
}

// The hits of "XYZ" in a line of 16: positions 3 and 9, and one at 35 that reaches line 3.
struct HitList {
    HitList(std::initializer_list<BYTEARRAYRANGE> hits)
    {
        EXPECT_EQ(SortColCreate(&collection, CompareByteArrayRanges, FreeCallback, nullptr), 0);
        for (const BYTEARRAYRANGE &hit : hits) {
            // One allocation serves as both key and element. The collection was given a single
            // free callback, with null for the other, so each block is freed once, when the
            // collection is destroyed.
            auto *key = static_cast<BYTEARRAYRANGE *>(Alloc(sizeof(BYTEARRAYRANGE)));
            *key = hit;
            EXPECT_EQ(SortColAppendElement(collection, key, key), 0);
        }
    }
    ~HitList() { EXPECT_EQ(SortColDestroy(collection), 0); }
    SORTCOL *collection = nullptr;
};

TEST(HexView, FindHitsAreHighlightedInBothColumns)
{
    Bytes bytes = text("abcXYZabcXYZabcdefghijklmnopqrstuvwXYZxyz");
    // Forty lines leave the view something to scroll for setTopLine below. The third hit falls in
    // row 2, slots 3 to 5, as 2 * 16 + 3 = 35.
    bytes.resize(16 * 40, '-');
    Host host(bytes);
    host.view()->setBytesPerLinePreference(QStringLiteral("16"));
    HitList hits({{3, 3}, {9, 3}, {35, 3}});
    host.view()->setFindResults(hits.collection);
    const QImage shot = host.image();
    const QColor highlight = host.view()->colors().searchHighlight;
    for (int32_t k = 0; k < 16; ++k) {
        const bool hit = (k >= 3 && k < 6) || (k >= 9 && k < 12);
        EXPECT_EQ(host.slotColor(shot, k) == highlight, hit) << "slot " << k;
        EXPECT_EQ(host.cellColor(shot, k) == highlight, hit) << "cell " << k;
    }
    EXPECT_EQ(host.slotColor(shot, 3, 2), highlight);
    EXPECT_NE(host.slotColor(shot, 6, 2), highlight);
    saveScreenshot(&host.window, QStringLiteral("hexview-find-hits"));
    // Scrolled so that the line of the first hits is above the view: the third still shows.
    host.view()->setTopLine(1);
    const QImage scrolled = host.image();
    EXPECT_EQ(host.slotColor(scrolled, 3, 1), highlight);
    EXPECT_NE(host.slotColor(scrolled, 3, 0), highlight);
    // The list is declared after the host and so destroyed before it; the view has to let go of it
    // first.
    host.view()->setFindResults(nullptr);
    EXPECT_NE(host.slotColor(host.image(), 3), highlight);
}

TEST(HexView, ResultsTakeTheirStructuresColours)
{
    // A structure at byte 4 of 8 bytes: an element of bytes 4 to 7 with a red stroke and a
    // white fill, then the structure's rest, 8 to 11, with the structure's fill and no stroke.
    Host host(Bytes{0x41, 0xFF, 0x42, 0x43, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFE, 0x44, 0x45});
    host.view()->setEncoding(QStringLiteral("UTF-8"));
    host.view()->setBytesPerLinePreference(QStringLiteral("16"));
    ResultTree tree;
    HSTRUCTURE structure = tree.structure("header");
    const RGBCOLOR blue = {0.2f, 0.4f, 1.0f}, red = {1, 0, 0}, white = {1, 1, 1};
    ASSERT_EQ(StructureSetFillColor(structure, &blue), 0);
    STRUCTURE_ELEMENT *element = tree.number("magic");
    ASSERT_EQ(StructureElementSetStrokeColor(element, &red), 0);
    ASSERT_EQ(StructureElementSetFillColor(element, &white), 0);
    // Positions in the result tree count bits: byte 4 is bit 32, and the end after byte 11 is bit
    // 96.
    ASSERT_NE(tree.startOf(structure, 4 * 8), nullptr);
    tree.add(element, 32, tree.unsignedValue(0x01020304));
    tree.end(12 * 8);
    HexViewColors colors = host.view()->colors();
    // A background that is not white and not a colour of the results lets an undrawn white fill be
    // told from a painted one.
    colors.background = QColor(250, 240, 230);
    host.view()->setColors(colors);
    // Taken before the results are set, to show that 0xFF is marked at first; its missing mark
    // later is then due to the results.
    const QImage before = host.image();
    EXPECT_EQ(host.slotColor(before, 1), host.view()->colors().invalidChar);
    host.view()->setResults(tree.results);
    const QImage shot = host.image();
    const HexLayout &l = host.view()->layout();
    const QColor fill = QColor::fromRgbF(blue.red, blue.green, blue.blue);
    for (int32_t k = 8; k < 12; ++k) {
        EXPECT_EQ(host.slotColor(shot, k), fill) << "slot " << k;
        // No stroke: nothing drawn along the top edge.
        EXPECT_EQ(shot.pixelColor(int(l.hexByteX(k)), 0), colors.background) << "slot " << k;
    }
    EXPECT_EQ(shot.pixelColor(int(l.hexByteX(5)), 1), QColor(Qt::red));
    EXPECT_NE(host.slotColor(shot, 5), fill);
    EXPECT_EQ(host.slotColor(shot, 5), colors.background) << "white fills are not drawn";
    // Invalid bytes are not marked while results are shown.
    EXPECT_NE(host.slotColor(shot, 1), host.view()->colors().invalidChar);
    EXPECT_NE(host.cellColor(shot, 1), host.view()->colors().invalidChar);
    saveScreenshot(&host.window, QStringLiteral("hexview-results"));
    // The tree, too, is destroyed before the host, so the view drops the results here.
    host.view()->setResults(nullptr);
}

TEST(HexView, CharactersOutsideTheFontComeFromAFallbackFont)
{
    // U+05D0 is missing from DejaVu Sans Mono; "." is the default glyph's own character.
    Host host(text("a\xD7\x90.b"));
    host.view()->setEncoding(QStringLiteral("UTF-8"));
    host.view()->setBytesPerLinePreference(QStringLiteral("16"));
    const QImage shot = host.image();
    // Were the letter drawn as the default glyph, a dot, cells 1 and 2 would hold the same ink; a
    // real letter has more than twice as much. Cell 3 shows that the text after the letter is
    // still drawn.
    EXPECT_GT(inkIn(host, shot, 1), 2 * inkIn(host, shot, 2));
    EXPECT_GT(inkIn(host, shot, 3), 0);
    saveScreenshot(&host.window, QStringLiteral("hexview-fallback-font"));
}

TEST(HexView, ColumnBandsReplaceRowShading)
{
    Bytes bytes(64);
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = uint8_t(k);
    Host host(bytes);
    host.view()->setBytesPerLinePreference(QStringLiteral("16"));
    host.view()->setBytesPerColumn(4);
    const QImage shot = host.image();
    const QColor band = host.view()->colors().line;
    // Slots 4 to 7 and 12 to 15 are banded: 5 / 4 is 1, odd, and 9 / 4 is 2, even. Shading of the
    // whole row would give all sixteen slots one colour and fail for half of them.
    for (int32_t k = 0; k < 16; ++k)
        EXPECT_EQ(host.slotColor(shot, k, 1) == band, (k / 4) % 2 == 1) << "slot " << k;
    saveScreenshot(&host.window, QStringLiteral("hexview-columns"));
}

TEST(HexView, ClickShiftClickAndDragSelect)
{
    // Blank text cells, so that the fill is read off no glyph whatever the font's size.
    Bytes bytes(256, ' ');
    Host host(bytes);
    host.view()->setBytesPerLinePreference(QStringLiteral("16"));
    const HexLayout &l = host.view()->layout();
    auto at = [&](int32_t slot, int row) {
        return QPoint(int(l.hexByteX(slot) + 2), int((row + 0.5) * l.lineHeight()));
    };
    QWidget *viewport = host.view()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at(3, 1));
    // Row 1, slot 3 is byte 16 + 3 = 19. The Shift click lands on 2 * 16 + 5 = 37, and both ends
    // belong to the selection.
    EXPECT_EQ(host.selection.cursorPos(), 19);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, at(5, 2));
    ASSERT_EQ(host.selection.count(), 1);
    EXPECT_EQ(host.selection.selectionAtIndex(0)->firstByte(), 19);
    EXPECT_EQ(host.selection.selectionAtIndex(0)->lastByte(), 37);
    const QImage shot = host.image();
    EXPECT_EQ(host.slotColor(shot, 4, 1), host.view()->colors().mainSelectionFill);
    EXPECT_EQ(host.cellColor(shot, 4, 1), host.view()->colors().secondarySelectionFill);
    saveScreenshot(&host.window, QStringLiteral("hexview-selection"));
    // A drag above the view ends on row 0.
    QTest::mousePress(viewport, Qt::LeftButton, {}, at(8, 3));
    // Built by hand to place the mouse outside the viewport, at y = -30, with the left button
    // reported as held. sendEvent delivers it before returning.
    QMouseEvent move(QEvent::MouseMove, QPointF(at(2, 0).x(), -30), viewport->mapToGlobal(QPointF(at(2, 0).x(), -30)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at(2, 0));
    // The drag began on byte 3 * 16 + 8 = 56 and its end is held to row 0, slot 2. The range comes
    // out in order although it was dragged backwards.
    EXPECT_EQ(host.selection.selectionInProgress()->firstByte(), 2);
    EXPECT_EQ(host.selection.selectionInProgress()->lastByte(), 56);
}

TEST(HexView, KeysMoveTheCaretAndPageDownOnlyScrolls)
{
    Bytes bytes(16 * 1000, 'k');
    Host host(bytes);
    host.view()->setBytesPerLinePreference(QStringLiteral("16"));
    QTest::keyClick(host.view(), Qt::Key_Right);
    QTest::keyClick(host.view(), Qt::Key_Down);
    EXPECT_EQ(host.selection.cursorPos(), 17);
    QTest::keyClick(host.view(), Qt::Key_PageDown);
    EXPECT_EQ(host.selection.cursorPos(), 17);
    EXPECT_GT(host.view()->topLine(), 0u);
    QTest::keyClick(host.view(), Qt::Key_PageDown, Qt::ShiftModifier);
    // With Shift the page move extends the selection from byte 17 by more than five lines, past
    // byte 97.
    EXPECT_GT(host.selection.selectionInProgress()->lastByte(), 17 + 16 * 5);
    QTest::keyClick(host.view(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(host.selection.cursorPos(), 16 * 1000 - 1);
    EXPECT_EQ(host.view()->verticalScrollBar()->value(), host.view()->verticalScrollBar()->maximum());
    EXPECT_FALSE(host.view()->editingText());
    QTest::keyClick(host.view(), Qt::Key_Tab);
    EXPECT_TRUE(host.view()->editingText());
}

TEST(HexView, CaretBlinksOnlyInInsertModeWithoutSelection)
{
    Host host(text("0123456789abcdef0123"), true);
    EXPECT_TRUE(host.view()->caretTimerActive());
    // The new selection alone must stop the timer, as insert mode is still on. Afterwards the
    // selection is given up and the mode turned off, so each of the two conditions is tested by
    // itself.
    QTest::keyClick(host.view(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(host.selection.count(), 1);
    EXPECT_FALSE(host.view()->caretTimerActive());
    host.selection.setInsertMode(false);
    host.selection.gotoPosition(4);
    host.view()->showCaret();
    EXPECT_FALSE(host.view()->caretTimerActive());
}

TEST(HexView, PartialRepaintEqualsTheFullOne)
{
    Bytes bytes(16 * 40);
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = uint8_t(k * 7);
    Host host(bytes);
    host.view()->setBytesPerLinePreference(QStringLiteral("16"));
    host.selection.addSelection(20, 70);
    const QImage full = host.image();
    // Starts 37 pixels into the hex area and 10 pixels down, so the edges of the clip need not
    // fall on the border of a byte or a row.
    const QRect part(int(host.view()->layout().hexAreaLeft()) + 37, 10, 300, 120);
    QImage partial(full.size(), QImage::Format_RGB32);
    // Any pixel that the clipped painting leaves out stays black and differs from the full image.
    partial.fill(Qt::black);
    // The offset puts the region at its own place in the image. Without it the part would land in
    // the corner, and copy(part) would compare the wrong pixels.
    host.view()->viewport()->render(&partial, part.topLeft(), QRegion(part));
    EXPECT_EQ(partial.copy(part), full.copy(part));
}

TEST(HexView, AssistiveToolsSeeAGroupNamedHexEditor)
{
    Host host(text("abc"));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(host.view());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Grouping);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Hex Editor"));
}

TEST(HexView, HeaderLabelsAndItsLine)
{
    EXPECT_EQ(ColumnHeaderView::label(0), QStringLiteral("00"));
    EXPECT_EQ(ColumnHeaderView::label(31), QStringLiteral("1F"));
    Bytes bytes(32 * 4);
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = uint8_t('A' + k % 26);
    Host host(bytes, false, QSize(1100, 200));
    host.view()->setBytesPerLinePreference(QStringLiteral("32"));
    EXPECT_GT(host.view()->columnHeader()->height(), 0);
    saveScreenshot(&host.window, QStringLiteral("hexview-header-on"));
    host.view()->setHeaderVisible(false);
    // A hidden header gives up its height, which leaves that room to the lines.
    EXPECT_EQ(host.view()->columnHeader()->height(), 0);
    saveScreenshot(&host.window, QStringLiteral("hexview-header-off"));
}

TEST(HexView, SparseFileScrollsToItsLastLine)
{
    TempFolder folder;
    const QString path = QString::fromStdString(folder.path()) + QStringLiteral("/big.bin");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sets the length without writing 4 GiB of data; only the last four bytes are written. The
        // file is closed at the end of this block, before TestArray opens it.
        ASSERT_TRUE(file.resize(qint64(4) << 30));
        ASSERT_TRUE(file.seek((qint64(4) << 30) - 4));
        file.write("END!", 4);
    }
    TestArray array(path.toStdString());
    // The host starts with no bytes and is then given array, which is declared earlier and so
    // outlives it.
    Host host(Bytes{});
    host.view()->setByteArray(array.get());
    host.view()->setBytesPerLinePreference(QStringLiteral("16"));
    QTest::keyClick(host.view(), Qt::Key_End, Qt::ControlModifier);
    // At the end of the file the top line plus the whole lines that fit must give 2^32 / 16 =
    // 268435456 lines. The value is widened to 64 bits before the shift, as 4 << 30 does not fit
    // an int.
    EXPECT_EQ(host.view()->topLine() + uint64_t(host.view()->layout().fullyVisibleLines(
                                           host.view()->viewport()->height())),
              (uint64_t(4) << 30) / 16);
    saveScreenshot(&host.window, QStringLiteral("hexview-sparse-end"));
}

} // namespace
