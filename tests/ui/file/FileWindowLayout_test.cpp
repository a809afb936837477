// The file window's layout at the size it opens with, a shipped grammar applied to a file made
// on this machine: every shipped grammar's results show their elements' names and values;
// clicks that change the path bar leave the window's size and its split alone; a failed
// parse's messages pane leaves the selections table its header and a row.
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QToolButton>

#include "file/CompleteHexView.h"
#include "file/ParseController.h"
#include "file/PathBar.h"
#include "file/ResultsModel.h"
#include "file/ResultsOutlineView.h"
#include "file/ResultsSplitter.h"
#include "file/SelectionsTableView.h"
#include "shell/MessageDialogController.h"
#include "filewindowtest.h"
#include "grammar/grammartest.h"
#include "uitest.h"

namespace {

class FileWindowLayout : public FileWindowTest {
protected:
    // The program's defaults, whatever earlier cases set: the opening layout depends on them.
    SharedTestSettings settings;
    // The window of path at the size the program gives it, parsed with the shipped grammar.
    void openParsed(const std::string &path, const char *grammarFile, QSize size = {})
    {
        document = std::make_unique<ReferenceDocument>();
        ASSERT_EQ(document->readFromPath(QString::fromStdString(path)), 0);
        if (size.isValid())
            window()->resize(size);
        window()->show();
        window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
        view()->setFocus();
        grammar = std::make_unique<LoadedGrammar>(QStringLiteral(QUILVAR_SHARE_FOLDER "/Catalogue/") +
                                                  QString::fromLatin1(grammarFile));
        document->switchToGrammar(grammar->grammar, true); // the run ends in the event loop
        QSignalSpy ended(document->parseController(), &ParseController::runEnded);
        ASSERT_TRUE(ended.wait(60000));
        ASSERT_TRUE(waitUntil([this] { return !document->resultsSplitter()->isAnimating(); }));
    }
    // A ZIP archive written by Python's zipfile.
    std::string zipArchive()
    {
        const std::string made = folder.file("archive.zip");
        const int status = QProcess::execute(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, zipfile\n"
                            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                            "    z.writestr('a rather long member name.txt', 'hello ' * 40,\n"
                            "               compress_type=zipfile.ZIP_DEFLATED)\n"
                            "    z.writestr('b.bin', bytes(range(64)))\n"),
             QString::fromStdString(made)});
        EXPECT_EQ(status, 0);
        return made;
    }
    PathBar *pathBar() const { return window()->findChild<PathBar *>(); }
    // A file for each shipped grammar, written by the tools users have: Pillow's images,
    // Python's archives, database and sound, a copy of /bin/true, javac's class, clang's PE.
    void writeSamples()
    {
        const int status = QProcess::execute(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromLatin1(kSamplesScript),
             QString::fromStdString(folder.path())});
        ASSERT_EQ(status, 0);
    }
    static constexpr char kSamplesScript[] = R"PY(
import gzip, io, os, shutil, sqlite3, subprocess, sys, tarfile, wave, zipfile
from PIL import Image
folder = sys.argv[1]
def path(name):
    return os.path.join(folder, name)
picture = Image.new("RGB", (32, 24), (200, 40, 90))
for name, kind in [("png", "PNG"), ("bmp", "BMP"), ("gif", "GIF"), ("ico", "ICO"),
                   ("tiff", "TIFF"), ("jpeg", "JPEG")]:
    picture.save(path("sample." + name), kind)
with zipfile.ZipFile(path("sample.zip"), "w") as z:
    z.writestr("notes/readme.txt", "hello " * 40, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("data.bin", bytes(range(64)))
with tarfile.open(path("sample.tar"), "w") as t:
    data = b"hello " * 40
    info = tarfile.TarInfo("notes/readme.txt")
    info.size = len(data)
    t.addfile(info, io.BytesIO(data))
with gzip.open(path("sample.gzip"), "wb") as g:
    g.write(b"hello " * 40)
db = sqlite3.connect(path("sample.sqlite"))
db.execute("CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT)")
db.executemany("INSERT INTO notes(text) VALUES (?)", [("note %d" % k,) for k in range(50)])
db.commit()
db.close()
with wave.open(path("sample.wav"), "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(8000)
    w.writeframes(bytes(800))
shutil.copy("/bin/true", path("sample.elf"))
open(path("Sample.java"), "w").write("public class Sample { int count; String name() { return \"x\"; } }\n")
subprocess.run(["javac", "-d", folder, path("Sample.java")], check=True)
shutil.copy(path("Sample.class"), path("sample.class"))
open(path("start.c"), "w").write("int start(void) { return 0; }\n")
subprocess.run(["clang", "--target=x86_64-pc-windows-msvc", "-fuse-ld=lld", "-nostdlib",
                "-Wl,/entry:start", "-Wl,/subsystem:console", "-o", path("sample.pe"),
                path("start.c")], check=True)
)PY";

    std::unique_ptr<LoadedGrammar> grammar;
};

// Each shipped grammar over its sample at the window's opening size and maximized: the hex
// view and the results share the width, the hex view shows more bytes a row when the window
// grows and the results grow with it; on every row the results show, the number columns' and
// the name's texts fit their cells, each heading fits, and the value takes the rest.
TEST_F(FileWindowLayout, HexAndResultsShareTheWidthAndColumnsFitTheirTexts)
{
    writeSamples();
    for (const char *format : {"bmp", "class", "elf", "gif", "gzip", "ico", "jpeg", "pe", "png",
                               "sqlite", "tar", "tiff", "wav", "zip"}) {
        SCOPED_TRACE(format);
        openParsed(folder.file(std::string("sample.") + format),
                   (std::string(format) + ".grammar").c_str());
        ResultsSplitter *split = document->resultsSplitter();
        ASSERT_TRUE(split->resultsVisible());
        int openingBytes = 0, openingResults = 0;
        for (const bool maximized : {false, true}) {
            SCOPED_TRACE(maximized ? "maximized" : "opening size");
            if (maximized) {
                window()->showMaximized();
                ASSERT_TRUE(waitUntil([this] { return window()->isMaximized(); }));
                ASSERT_TRUE(waitUntil([&] { return split->sizes().value(1) > openingResults; }))
                    << "the results did not grow";
            }
            QCoreApplication::processEvents();
            const QList<int> sizes = split->sizes();
            EXPECT_LE(std::abs(sizes[0] - sizes[1]), split->handleWidth() + 2)
                << sizes[0] << " | " << sizes[1];
            const int bytes = view()->bytesPerLine();
            EXPECT_GE(bytes, 8);
            EXPECT_GT(bytes, openingBytes);
            openingBytes = bytes;
            openingResults = sizes[1];
            ResultsOutlineView *outline = document->resultsOutline();
            QHeaderView *header = outline->header();
            const int shown = outline->viewport()->width();
            // The value keeps room for a vertical scroll bar that later rows may bring.
            const int used = shown - (outline->verticalScrollBar()->isVisible()
                                          ? 0
                                          : outline->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
            int rows = 0;
            for (int y = 1; y < outline->viewport()->height(); y += outline->fontMetrics().height()) {
                const QModelIndex row = outline->indexAt(QPoint(1, y));
                if (!row.isValid())
                    break;
                for (int column = 0; column <= ResultsModel::NameColumn; ++column) {
                    const QModelIndex cell = row.siblingAtColumn(column);
                    EXPECT_GE(outline->visualRect(cell).width(), outline->sizeHintForIndex(cell).width())
                        << "column " << column << ": " << cell.data().toString().toStdString();
                }
                const QRect value = outline->visualRect(row.siblingAtColumn(ResultsModel::ValueColumn));
                EXPECT_GE(value.right(), used - 1) << "the value leaves room unused";
                ++rows;
            }
            EXPECT_GT(rows, 0);
            for (int column = 0; column < ResultsModel::ColumnCount; ++column)
                EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
                    << "heading " << column;
            // Sideways only while the number columns and the names do not fit.
            const int value = header->sectionViewportPosition(ResultsModel::ValueColumn) +
                              header->offset();
            EXPECT_EQ(outline->horizontalScrollBar()->maximum() > 0,
                      value + header->sectionSize(ResultsModel::ValueColumn) > shown)
                << "the value starts at " << value << " of " << shown;
            saveScreenshot(window(), QStringLiteral("file-window-results-") + QString::fromLatin1(format) +
                                         QString::fromLatin1(maximized ? "-maximized" : ""));
        }
        document.reset();
    }
}

// Clicks on bytes whose path is longer than the bar has room for: the titles are elided inside
// the bar, the window keeps its size and the divider between hex view and results stays.
TEST_F(FileWindowLayout, PathBarElidesAndNeverMovesTheSplitOrTheWindow)
{
    openParsed(zipArchive(), "zip.grammar");
    ResultsSplitter *split = document->resultsSplitter();
    ASSERT_TRUE(split->resultsVisible());
    const QSize size = window()->size();
    const QList<int> sizes = split->sizes();
    const HexLayout &layout = view()->layout();
    QWidget *viewport = view()->viewport();
    bool elided = false;
    for (const auto &[slot, row] : {std::pair{0, 0}, {1, 0}, {5, 1}, {0, 2}, {3, 0}, {2, 3}}) {
        SCOPED_TRACE(testing::Message() << "slot " << slot << " row " << row);
        const QPoint at(int(layout.hexByteX(slot) + 2), int((row + 0.5) * layout.lineHeight()));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        ASSERT_FALSE(pathBar()->pathComponentCells().isEmpty());
        EXPECT_EQ(window()->size(), size);
        EXPECT_EQ(split->sizes(), sizes);
        QList<QToolButton *> shownButtons;
        for (QToolButton *button : pathBar()->findChildren<QToolButton *>()) {
            if (!button->isVisible())
                continue;
            EXPECT_GE(button->x(), 0);
            EXPECT_LE(button->geometry().right(), pathBar()->width()) << button->text().toStdString();
            shownButtons << button;
        }
        std::sort(shownButtons.begin(), shownButtons.end(),
                  [](QToolButton *a, QToolButton *b) { return a->x() < b->x(); });
        ASSERT_FALSE(shownButtons.isEmpty());
        EXPECT_EQ(shownButtons.last()->text(), pathBar()->pathComponentCells().last().title)
            << "the innermost is cut";
        // Each shown title whole; the outer ones behind the one mark, its menu listing them.
        auto *outer = pathBar()->findChild<QToolButton *>(QStringLiteral("outerPathButton"));
        ASSERT_NE(outer, nullptr);
        const int behind = outer->isVisible() ? int(outer->menu()->actions().size()) : 0;
        EXPECT_EQ(behind + shownButtons.size() - (outer->isVisible() ? 1 : 0),
                  pathBar()->pathComponentCells().size());
        for (int k = 0; k < behind; ++k)
            EXPECT_EQ(outer->menu()->actions()[k]->text(), pathBar()->pathComponentCells()[k].title);
        if (behind > 0 && !elided) {
            // An outer result behind the mark, chosen from its menu: the caret goes to its start.
            saveScreenshot(window(), QStringLiteral("file-window-path-bar-outer"));
            QSignalSpy clicked(pathBar(), &PathBar::clickedPath);
            outer->menu()->actions().first()->trigger();
            ASSERT_EQ(clicked.size(), 1);
            EXPECT_EQ(clicked.first().first().toULongLong(),
                      pathBar()->pathComponentCells().first().fileOffset);
        }
        elided = elided || behind > 0;
        if (slot == 0 && row == 0)
            saveScreenshot(window(), QStringLiteral("file-window-path-bar-byte-0"));
    }
    EXPECT_TRUE(elided) << "no path was longer than the bar";
}

// A ZIP grammar over bytes that are no archive: the parse fails and its messages show in the
// window, below the hex view and the selections table, both of which stay on screen.
TEST_F(FileWindowLayout, FailedParseKeepsTheSelectionsTableBesideTheMessages)
{
    for (const QSize size : {QSize(), QSize(1400, 600)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        openParsed(folder.write("plain.bin", std::string(4000, 'x')), "zip.grammar", size);
        auto *messages = window()->findChild<QWidget *>(QStringLiteral("logView"));
        ASSERT_NE(messages, nullptr);
        ASSERT_TRUE(waitUntil([&] { return messages->isVisible() && messages->height() > 0; }))
            << "no messages pane";
        auto *table = window()->findChild<SelectionsTableView *>();
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(selection().visibleSelections().size(), 1u) << "the caret's byte";
        QCoreApplication::processEvents();
        // Each in the window's coordinates: one below the other, none over another.
        const auto placed = [this](QWidget *widget) {
            return widget->isVisible() ? QRect(widget->mapTo(window(), QPoint()), widget->size())
                                       : QRect();
        };
        const QRect hex = placed(window()->findChild<CompleteHexView *>()), rows = placed(table),
                    header = placed(table->horizontalHeader()), pane = placed(messages);
        EXPECT_GE(hex.height(), 3 * view()->layout().lineHeight()) << "the hex view has rows";
        EXPECT_GE(rows.height(), table->heightForRows(1));
        EXPECT_LT(hex.bottom(), rows.top()) << "the hex view covers the table";
        EXPECT_GT(header.height(), 0);
        EXPECT_TRUE(rows.contains(header)) << "the header is cut";
        EXPECT_GE(pane.height(), document->messageWindow()->minLogViewHeight());
        EXPECT_LT(rows.bottom(), pane.top()) << "the messages cover the table";
        EXPECT_LE(pane.bottom(), window()->height());
        saveScreenshot(window(), QStringLiteral("file-window-failed-parse-") +
                                     QString::number(size.isValid() ? size.width() : 0));
        document.reset();
    }
}

} // namespace
