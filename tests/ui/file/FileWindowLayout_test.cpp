// The file window's layout at the size it opens with, a shipped grammar applied to a file made
// on this machine: clicks that change the path bar leave the window's size and its split alone.
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QToolButton>

#include "file/ParseController.h"
#include "file/PathBar.h"
#include "file/ResultsSplitter.h"
#include "filewindowtest.h"
#include "grammar/grammartest.h"
#include "uitest.h"

namespace {

class FileWindowLayout : public FileWindowTest {
protected:
    // The window of path at the size the program gives it, parsed with the shipped grammar.
    void openParsed(const std::string &path, const char *grammarFile)
    {
        document = std::make_unique<ReferenceDocument>();
        ASSERT_EQ(document->readFromPath(QString::fromStdString(path)), 0);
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

    std::unique_ptr<LoadedGrammar> grammar;
};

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
        for (QToolButton *button : pathBar()->findChildren<QToolButton *>()) {
            if (!button->isVisible())
                continue;
            EXPECT_GE(button->x(), 0);
            EXPECT_LE(button->geometry().right(), pathBar()->width()) << button->text().toStdString();
            elided = elided || button->text().contains(QChar(0x2026));
        }
        if (slot == 0 && row == 0)
            saveScreenshot(window(), QStringLiteral("file-window-path-bar-byte-0"));
    }
    EXPECT_TRUE(elided) << "no path was longer than the bar";
}

} // namespace
