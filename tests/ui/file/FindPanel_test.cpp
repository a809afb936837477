// The find panel of a stand-in document window (a complete hex view with its selection
// model and the document's find commands): typing drives the live search, the hits are
// listed and drawn, a double click selects one; and the controller's rules for hidden
// panels, quick restarts, edits during a search and the hit limit.
#include "file/FindPanel.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <unistd.h>

#include "difftest.h"
#include "file/CompleteHexView.h"
#include "file/DocumentFindCommands.h"
#include "file/HexView.h"
#include "file/SelectionController.h"
#include "shell/DigitGroupingDelegate.h"
#include "tempfolder.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

// Allows a minute, as searches over large arrays on a busy machine take time. It returns false
// when the time is up, so callers have to check the result.
bool waitFor(const std::function<bool()> &done)
{
    return waitUntil(done, std::chrono::seconds(60));
}

// Says that no search is running now, not that one has delivered hits. Waits for a certain result
// therefore also test the hit count.
bool finished(FindController &controller)
{
    return !controller.searching();
}

using Hits = std::vector<std::pair<uint64_t, uint64_t>>;

// Keeps the order of the controller's list, so comparisons check the order of the hits as well.
Hits hitsOf(const FindController &controller)
{
    Hits hits;
    for (int k = 0; k < controller.countOfFindResults(); ++k) {
        const BYTEARRAYRANGE hit = controller.objectInFindResultsAtIndex(k);
        hits.emplace_back(hit.Pos, hit.Length);
    }
    return hits;
}

// The window that stands in for a file document.
struct Document {
    explicit Document(const Bytes &bytes) : array(bytes) { build(); }
    explicit Document(const std::string &path) : array(path) { build(); }
    // Runs in the constructor's body, when all members exist. Adding the complete view to the
    // layout makes it a child of the window, which then owns it.
    void build()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(complete);
        window.resize(820, 300);
        window.show();
        view()->setByteArray(array.get());
        // Fixes the line width, so that tests can work out the line of a byte by dividing by 16.
        view()->setBytesPerLinePreference(QStringLiteral("16"));
        view()->setSelectionController(&selection);
        commands = new DocumentFindCommands(&window, view(), array.get());
        // Keys and drawing are tested next, so the window has to be on the screen first.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    HexView *view() const { return complete->hexView(); }
    // The tests call find() or findUsingSelection() before they ask for the panel or its
    // controller.
    FindPanel *panel() const { return commands->panel(); }
    // Opens the panel, types hex into its field and waits until the search found hits.
    bool findHex(const QString &hex, int hits)
    {
        commands->find();
        if (!QTest::qWaitForWindowExposed(panel()))
            return false;
        // The type is switched to hex before the keys are sent to the hex field.
        panel()->typeChoice()->setCurrentIndex(1);
        QTest::keyClicks(panel()->hexField(), hex);
        // Each key can start a search of its own, so the wait asks for both the end of searching
        // and the expected count. A wrong final count shows up as a timeout and a false result.
        return waitFor([&] {
            return finished(controller()) && controller().countOfFindResults() == hits;
        });
    }
    FindController &controller() const { return panel()->controller(); }
    // The order of these members matters: they are destroyed in reverse, so the window and the
    // view in it go before the selection and the array they point to.
    TestArray array;
    SelectionController selection;
    QWidget window;
    CompleteHexView *complete = new CompleteHexView;
    DocumentFindCommands *commands = nullptr;
};

// The filler 'x' (0x78) is not part of the signature, so the signature is found exactly at 10,
// 700, 2000 and 4000.
Bytes zipLike()
{
    Bytes bytes(4096, 'x');
    for (size_t at : {10, 700, 2000, 4000})
        std::copy_n("PK\x03\x04", 4, bytes.begin() + long(at));
    return bytes;
}

// A controller over bytes, shown (the search runs) without a window.
struct Search {
    explicit Search(const Bytes &bytes) : array(bytes)
    {
        controller.setByteArray(array.get());
        // A hidden controller lists no hits, so it is made visible here although there is no
        // panel. The array is declared before it and so outlives it.
        controller.setVisible(true);
    }
    TestArray array;
    FindController controller;
};

} // namespace

TEST(FindPanel, TypedHexIsFoundListedAndDrawn)
{
    Document document(zipLike());
    ASSERT_TRUE(document.findHex(QStringLiteral("504b0304"), 4));
    FindPanel *panel = document.panel();
    EXPECT_EQ(hitsOf(document.controller()), (Hits{{10, 4}, {700, 4}, {2000, 4}, {4000, 4}}));
    // The forms of the value follow each other: 50 4B 03 04 becomes 01010000 01001011 00000011
    // 00000100 in bits, and as text the control characters 3 and 4 show as dots.
    EXPECT_EQ(panel->binaryField()->text(), QStringLiteral("01010000010010110000001100000100"));
    EXPECT_EQ(panel->textField()->text(), QStringLiteral("PK.."));
    EXPECT_EQ(panel->resultsTable()->model()->rowCount(), 4);
    EXPECT_EQ(panel->resultsTable()->currentIndex().row(), 0) << "the first hit is selected";
    const QString content =
        panel->resultsTable()->model()->index(0, FindResultsModel::ContentColumn).data().toString();
    EXPECT_TRUE(content.contains(QStringLiteral("504B0304"))) << content.toStdString();
    EXPECT_EQ(panel->countLabel()->text(), QStringLiteral("4 hits"));
    saveScreenshot(panel, QStringLiteral("find-panel"));
    // The hex view shows the hit at 10 in the search highlight.
    QImage shot(document.view()->viewport()->size(), QImage::Format_RGB32);
    document.view()->viewport()->render(&shot);
    const HexLayout &l = document.view()->layout();
    EXPECT_EQ(shot.pixelColor(int(l.hexByteX(11) - l.charIncrement() / 4), int(l.lineHeight() / 2)),
              document.view()->colors().searchHighlight);
    saveScreenshot(&document.window, QStringLiteral("find-hexview-hits"));
}

// A hex hit is drawn in the highlight colour with its digits in pairs: the four bytes are wider
// than eight plain digits by the gaps between the pairs.
TEST(FindPanel, HexResultsShowTheirDigitsInPairs)
{
    Document document(zipLike());
    ASSERT_TRUE(document.findHex(QStringLiteral("504b0304"), 4));
    FindPanel *panel = document.panel();
    QTableView *table = panel->resultsTable();
    // The second row is measured because the first is selected from the start, and the selection's
    // colours could hide the highlight.
    const QModelIndex second = table->model()->index(1, FindResultsModel::ContentColumn);
    ASSERT_NE(qobject_cast<DigitGroupingDelegate *>(table->itemDelegateForColumn(
                  FindResultsModel::ContentColumn)),
              nullptr);
    ASSERT_FALSE(table->selectionModel()->isSelected(second));
    QCoreApplication::processEvents();
    QImage shot(table->viewport()->size(), QImage::Format_RGB32);
    table->viewport()->render(&shot);
    const QRect row = table->visualRect(second);
    // These start values leave right below left when no pixel matches, which the assertion after
    // the loop catches.
    int left = shot.width(), right = -1;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The colour test is a range and not an exact value, so that blended pixels at the
            // edges of the highlight still count.
            if (c.blue() > 150 && c.red() < 80 && c.green() < 140) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    ASSERT_GE(right, left) << "the hit is drawn in the highlight colour";
    // This has to be the font the table draws its content in, or the width of the plain digits
    // says nothing about the gaps.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(12);
    const int digits = QFontMetrics(font).horizontalAdvance(QStringLiteral("504B0304"));
    // Four bytes have three gaps between their pairs. The two bounds allow 5 to 13 pixels beyond
    // the plain digits: more than 4 in total, and at most about 4 for each gap with a little
    // slack.
    EXPECT_GT(right - left + 1, digits + 4) << "three gaps inside the hit";
    EXPECT_LT(right - left + 1, digits + 4 * 3 + 2);
    saveScreenshot(panel, QStringLiteral("find-panel-hex-pairs"));
}

TEST(FindPanel, DoubleClickSelectsTheHitAndScrollsToIt)
{
    Bytes bytes(64 << 10, 0);
    // The word starts 100 bytes before the end, at 65436 of 65536, far below the lines first
    // shown, so selecting it requires scrolling.
    std::copy_n("target", 6, bytes.end() - 100);
    Document document(bytes);
    document.commands->find();
    FindPanel *panel = document.panel();
    // The type choice is left as it is: a new panel searches for text.
    QTest::keyClicks(panel->textField(), QStringLiteral("target"));
    ASSERT_TRUE(waitFor([&] { return finished(document.controller()) &&
                                     document.controller().countOfFindResults() == 1; }));
    QTableView *table = panel->resultsTable();
    const QRect row = table->visualRect(table->model()->index(0, FindResultsModel::ContentColumn));
    QSignalSpy doubleClicks(table, &QTableView::doubleClicked);
    // A single click goes first, as with a real mouse, and the spy checks that the sequence gives
    // exactly one doubleClicked signal.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_EQ(doubleClicks.count(), 1) << row.x() << "," << row.y() << " " << row.width();
    ASSERT_EQ(document.selection.count(), 1);
    EXPECT_EQ(document.selection.selectionAtIndex(0)->firstByte(), int64_t(bytes.size() - 100));
    // The last byte is inclusive: six bytes from size - 100 end at size - 95.
    EXPECT_EQ(document.selection.selectionAtIndex(0)->lastByte(), int64_t(bytes.size() - 95));
    const uint64_t line = (bytes.size() - 100) / 16;
    EXPECT_LE(document.view()->topLine(), line);
    EXPECT_GT(document.view()->topLine() + 20, line) << "scrolled to the hit";
}

TEST(FindPanel, FindUsingSelectionTakesTheFirst128SelectedBytes)
{
    Bytes bytes(1024);
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = uint8_t(k * 13);
    Document document(bytes);
    document.selection.removeAllSelections();
    // Both ends are inclusive, so each range has 100 bytes. The first is taken whole, and the
    // second gives the 28 bytes from 200 to 227 that are left of the 128.
    document.selection.addSelection(0, 99);
    document.selection.addSelection(200, 299);
    document.commands->findUsingSelection();
    QByteArray expected(reinterpret_cast<const char *>(bytes.data()), 100);
    expected.append(reinterpret_cast<const char *>(bytes.data()) + 200, 28);
    EXPECT_EQ(document.controller().value().hexValue(), QString::fromLatin1(expected.toHex().toUpper()));
    EXPECT_TRUE(document.panel()->isVisible());
    // Lets the search that the command started end before the array goes away.
    ASSERT_TRUE(waitFor([&] { return finished(document.controller()); }));
}

TEST(FindPanel, ZerosStopAtTheHitLimitWithANotice)
{
    Document document(Bytes(2000000, 0));
    document.commands->find();
    document.panel()->typeChoice()->setCurrentIndex(1);
    QTest::keyClicks(document.panel()->hexField(), QStringLiteral("00"));
    // Waiting for some hits and not for the limit itself lets the next check report the real count
    // when it is wrong.
    ASSERT_TRUE(waitFor([&] { return finished(document.controller()) &&
                                     document.controller().countOfFindResults() > 0; }));
    EXPECT_EQ(document.controller().countOfFindResults(), FindOperation::kHitLimit);
    EXPECT_TRUE(document.controller().limitReached());
    EXPECT_TRUE(document.panel()->noticeLabel()->isVisible());
    EXPECT_TRUE(document.panel()->noticeLabel()->text().contains(QStringLiteral("1000000")));
}

// A file cut short after it was opened: the hits before the cut are listed and the panel says
// that the file could not be read to its end.
TEST(FindPanel, AFileCutShortSinceItWasOpenedSaysSo)
{
    TempFolder folder;
    std::string bytes(32 << 20, 'x');
    bytes.replace(100, 4, "PK\x03\x04");
    const std::string path = folder.write("cut.bin", bytes);
    Document document(path);
    // The cut comes after the document has opened the file, so the array still counts on 32 MiB
    // while 1 MiB is left. The signature at 100 lies before the cut and must still be listed.
    ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0);
    ASSERT_TRUE(document.findHex(QStringLiteral("504b0304"), 1));
    EXPECT_EQ(hitsOf(document.controller()), (Hits{{100, 4}}));
    EXPECT_TRUE(document.controller().readFailed());
    EXPECT_TRUE(document.panel()->noticeLabel()->isVisible());
    EXPECT_EQ(document.panel()->noticeLabel()->text(),
              QStringLiteral("The file could not be read to its end."));
    saveScreenshot(document.panel(), QStringLiteral("find-file-cut-short"));
}

TEST(FindController, HidingCancelsEmptiesAndDropsLateResults)
{
    Search search(zipLike());
    search.controller.value().setHexValue(QStringLiteral("504B0304"));
    ASSERT_TRUE(waitFor([&] { return search.controller.countOfFindResults() == 4; }));
    search.controller.setVisible(false);
    EXPECT_EQ(search.controller.countOfFindResults(), 0) << "hiding empties the list";
    EXPECT_EQ(search.controller.resultCount(), 0);
    // A search that finishes while the panel is hidden hands nothing over.
    search.controller.setVisible(true);
    // No events are processed between showing and hiding, so the search is hidden before it can
    // hand over its hits.
    search.controller.setVisible(false);
    ASSERT_TRUE(waitFor([&] { return finished(search.controller); }));
    QTest::qWait(100); // before checking that no late result is handed over
    EXPECT_EQ(search.controller.countOfFindResults(), 0);
}

TEST(FindController, QuickRestartsHandOverOnlyTheLastSearch)
{
    Search search(zipLike());
    // The spy is set up before the first value, so that a hand-over from either search is counted.
    QSignalSpy handOvers(&search.controller, &FindController::findResultsReset);
    // 0x78 is the filler 'x' and would give 4096 - 16 = 4080 hits. The second value replaces it
    // before events are processed, so a count of 4 can come from the second search alone.
    search.controller.value().setHexValue(QStringLiteral("78"));
    search.controller.value().setHexValue(QStringLiteral("504B0304"));
    ASSERT_TRUE(waitFor([&] { return handOvers.count() >= 1; }));
    QTest::qWait(100); // before checking that no second hand-over comes
    EXPECT_EQ(handOvers.count(), 1);
    EXPECT_EQ(search.controller.countOfFindResults(), 4);
}

TEST(FindController, AnEditDuringASearchRestartsItWithTheEdit)
{
    TempFolder folder;
    const QString path = QString::fromStdString(folder.file("sparse.bin"));
    const qint64 size = qint64(256) << 20;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
        // The needle is in the last 7 of 256 MiB, so the search has all the zeros to read and is
        // still running when the edit begins.
        ASSERT_TRUE(file.seek(size - 7));
        file.write("NEEDLE!", 7);
    }
    TestArray array(path.toStdString());
    FindController controller;
    controller.setByteArray(array.get());
    controller.setVisible(true);
    controller.value().setStringValue(QStringLiteral("NEEDLE!"));
    ASSERT_TRUE(controller.searching());
    // The edit is enclosed by byteArrayWillChange() and byteArrayDidChange(); the second call
    // leads to the new search over the changed bytes.
    controller.byteArrayWillChange();
    const BYTEARRAYRANGE range = {0, 7};
    ASSERT_EQ(ByteArrayStartEditing(array.get(), 3, &range), 0);
    ASSERT_EQ(ByteArrayInsertBytes(array.get(), 0, reinterpret_cast<const BYTE *>("NEEDLE!"), 7), 0);
    ASSERT_EQ(ByteArrayEndEditing(array.get()), 0);
    controller.byteArrayDidChange();
    ASSERT_TRUE(waitFor([&] { return finished(controller); }));
    // Inserting 7 bytes at the front moves the needle at the end from size - 7 to size. Results
    // from before the edit would lack the hit at 0 and show the old position.
    EXPECT_EQ(hitsOf(controller), (Hits{{0, 7}, {uint64_t(size), 7}}));
}

namespace {

// The text is the hit with up to five bytes of context on either side. hitStart and hitLength
// count characters of that text, not bytes of the data.
struct ContextCase {
    const char *name;
    int findType;
    const char *encoding;
    Bytes data;
    uint64_t position, length;
    QString text;
    int hitStart, hitLength;
};

// In MaskAtTheEnd five bytes precede the hit, written as ten digits, so the hit starts at 10 and
// is 2 long. In the UTF-8 case the five bytes before the hit begin with 0xA9, the second half of a
// character, and the five after it end with two of the three bytes of another. Both pieces are
// left out, so the hit starts at 4 and not at 5.
const ContextCase kContextCases[] = {
    {"HexAtTheStart", FindController::Hex, "ISO_8859-1:1987",
     {0xAB, 0xCD, 1, 2, 3, 4, 5, 6, 7}, 0, 2, QStringLiteral("ABCD0102030405"), 0, 4},
    {"MaskAtTheEnd", FindController::Mask, "ISO_8859-1:1987", {1, 2, 3, 4, 5, 6, 7, 0xFF}, 7, 1,
     QStringLiteral("0304050607FF"), 10, 2},
    {"TextInLatin1", FindController::Text, "ISO_8859-1:1987",
     Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0xE9, 'h', 'i', 'j', 'k', 'l', 'm'}, 6, 1,
     QStringLiteral("bcdef\u00E9hijkl"), 5, 1},
    {"Utf8SkipsCutCharactersAtBothEnds", FindController::Text, "UTF-8",
     Bytes{0xC3, 0xA9, 'x', 'y', 'z', 'w', 'H', 'I', 'T', 'u', 'v', 'w', 0xE2, 0x82, 0xAC}, 6, 3,
     QStringLiteral("xyzwHITuvw"), 4, 3},
};

class Contexts : public testing::TestWithParam<ContextCase> {};

} // namespace

TEST_P(Contexts, HitText)
{
    const ContextCase &c = GetParam();
    TestArray array(c.data);
    // The controller stays hidden: the context is read straight from the array for the given
    // position, and no search has to find it first.
    FindController controller;
    controller.setByteArray(array.get());
    controller.setFindType(c.findType);
    controller.setCurrentEncoding(QString::fromLatin1(c.encoding));
    const FindResultText text = controller.resultTextForPos(c.position, c.length);
    // Compared as std::string so that a failure prints readable text.
    EXPECT_EQ(text.text.toStdString(), c.text.toStdString());
    EXPECT_EQ(text.hitStart, c.hitStart);
    EXPECT_EQ(text.hitLength, c.hitLength);
}

INSTANTIATE_TEST_SUITE_P(FindController, Contexts, testing::ValuesIn(kContextCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FindController, EmptyFormsAndContextsAtTheEdgesTraceNothing)
{
    // The mark is made first, so that since() returns what was traced during this test.
    const TraceFileMark mark;
    TestArray array(Bytes{'H', 'I', 'T', 'a', 'b', 'c', 'H', 'I', 'T'});
    FindController controller;
    controller.setByteArray(array.get());
    controller.value().setHexValue(QStringLiteral("484954"));
    controller.value().setHexValue(QString());
    controller.value().setStringValue(QString());
    controller.value().setIntegerValue(QString());
    // Context stops at the edges of the data: the hit at 0 has nothing before it and five bytes
    // after it, and the hit at 6 has five before it and nothing after.
    EXPECT_EQ(controller.resultTextForPos(0, 3).text, QStringLiteral("HITabcHI"));
    EXPECT_EQ(controller.resultTextForPos(6, 3).text, QStringLiteral("ITabcHIT"));
    EXPECT_EQ(mark.since().find("Encountered error"), std::string::npos) << mark.since();
}
