// The file window's layout at the size it opens with, a shipped grammar applied to a file made
// on this machine: clicks that change the path bar leave the window's size and its split alone;
// a failed parse's messages pane leaves the selections table its header and a row.
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QToolButton>

#include "file/CompleteHexView.h"
#include "file/ParseController.h"
#include "file/PathBar.h"
#include "file/ResultsSplitter.h"
#include "file/SelectionsTableView.h"
#include "shell/MessageDialogController.h"
#include "filewindowtest.h"
#include "grammar/grammartest.h"
#include "uitest.h"

namespace {

class FileWindowLayout : public FileWindowTest {
protected:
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
