// The file window's real menu bar walked with the keys: every menu opened by its Alt mnemonic
// and photographed, every item reached, mnemonics unique in each menu, and every enabled
// command of the window chosen once by its mnemonic with the effect the table names.
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "file/ChecksumPanel.h"
#include "file/CodepageCompareDialog.h"
#include "file/DataPanel.h"
#include "file/DocumentFindCommands.h"
#include "file/DocumentSelectionCommands.h"
#include "file/FillSelectionPanelController.h"
#include "file/FindPanel.h"
#include "file/GotoPositionController.h"
#include "file/Histogram.h"
#include "file/ReferenceDocumentCommands.h"
#include "filewindowtest.h"
#include "shell/MainMenu.h"
#include "shell/MessageDialogController.h"
#include "uitest.h"
#include "residentmemory.h"

namespace {

// Each case opens a document window on generated bytes and drives it by key events. A menu is
// opened by the Alt letter read from its own title, and once it is seen open, an item's letter
// sent to that menu runs the command. Modal dialogs are answered by functions hooked in before the
// key is sent, so the result can be read as soon as the command has run. The walk over the
// commands takes a new document for each one and closes what the last one opened, so neither edits
// nor panels carry over.
constexpr int kLength = 4096;

// Byte k holds k modulo 256, so content tells position: bytes 0 to 3 are 00 01 02 03 and bytes 16
// to 31 are 10 to 1F. The run of 256 values repeats 16 times, so a value alone does not name one
// offset.
std::string pattern()
{
    std::string bytes(kLength, '\0');
    for (int k = 0; k < kLength; ++k)
        bytes[size_t(k)] = char(k & 0xFF);
    return bytes;
}

// The letter after "&" in text, lower case; empty without one.
QString mnemonicOf(const QString &text)
{
    // For "Page Set&up…" the sequence is Alt+U, which becomes "u" once the prefix is cut. The
    // default text form of a key sequence is the portable one, so "Alt+" is not translated.
    const QKeySequence key = QKeySequence::mnemonic(text);
    return key.isEmpty() ? QString() : key.toString().remove(QStringLiteral("Alt+")).toLower();
}


// True while any visible top-level widget of the application is a Widget, whichever document or
// command showed it. A panel left open by an earlier command would therefore count, so such
// windows have to be closed between commands.
template <typename Widget>
bool shownTopLevel()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<Widget *>(widget) && widget->isVisible())
            return true;
    return false;
}

class FileWindowMenus : public FileWindowTest {
protected:
    // Replaces all selections by one. Both ends are inclusive: select(16, 31) covers 16 bytes, the
    // same as substr(16, 16).
    void select(int64_t first, int64_t last)
    {
        selection().removeAllSelections();
        selection().addSelection(first, last);
    }
    // Opens the menu of bar titled title with its mnemonic, as a user does.
    QMenu *openByMnemonic(const QString &title)
    {
        QMenu *menu = MainMenu::menuTitled(window()->menuBar(), title);
        EXPECT_NE(menu, nullptr) << title.toStdString();
        if (!menu)
            return nullptr;
        // The letter comes from the menu's own title, because the title passed in is plain text
        // without the ampersand.
        const QString letter = mnemonicOf(menu->title());
        EXPECT_FALSE(letter.isEmpty()) << "no mnemonic in " << menu->title().toStdString();
        if (letter.isEmpty())
            return nullptr;
        // The key goes to the focused widget, as a typed key would, so some widget must hold the
        // focus when this is called.
        QTest::keyClick(QApplication::focusWidget(), letter.at(0).toLatin1(), Qt::AltModifier);
        EXPECT_TRUE(waitUntil([menu] { return openMenu() == menu; }))
            << "Alt+" << letter.toStdString() << " does not open " << title.toStdString();
        // The expectation above does not stop the function, so the state is looked at again:
        // callers get either a menu that is open or null, and assert on it before sending keys.
        return openMenu() == menu ? menu : nullptr;
    }
    // Finds the menu through the action's parent, so it gives null both for an unknown command and
    // for an action whose parent is not a menu.
    QMenu *menuOf(const QString &name) const
    {
        QAction *item = document->commands()->action(name);
        return item ? qobject_cast<QMenu *>(item->parent()) : nullptr;
    }
};

TEST_F(FileWindowMenus, EveryMenuOpensByItsMnemonicAndEveryItemIsReached)
{
    open(pattern());
    // Only enabled items have to be reached below, so a selection is in place before the menus are
    // walked.
    select(16, 31);
    // Holds the mnemonic letters of the menus, not their titles. Inserting a letter a second time
    // fails, and so would a second menu without any mnemonic, since both would give the empty
    // string.
    std::set<QString> titles;
    for (QAction *entry : window()->menuBar()->actions()) {
        QMenu *menu = entry->menu();
        if (!menu)
            continue;
        const QString title = plain(menu->title());
        SCOPED_TRACE(title.toStdString());
        EXPECT_TRUE(titles.insert(mnemonicOf(menu->title())).second) << "mnemonic taken";
        ASSERT_EQ(openByMnemonic(title), menu);
        saveScreenshot(menu, QStringLiteral("file-window-menu-") + title.toLower());
        // The keyboard reaches every enabled item, one Down after the other.
        std::set<QAction *> reached;
        const QList<QAction *> items = menu->actions();
        // One press for each action, separators and hidden ones included, is at least as many as
        // there are items to stop at. A menu of five actions with one separator gets five presses
        // for four stops; a repeated stop does not matter, as reached is a set.
        for (int k = 0; k < items.size(); ++k) {
            QTest::keyClick(menu, Qt::Key_Down);
            if (menu->activeAction())
                reached.insert(menu->activeAction());
        }
        // Made anew for each menu: the same letter may serve in two menus, but not twice in one.
        std::set<QString> letters;
        for (QAction *item : items) {
            if (item->isSeparator() || !item->isVisible())
                continue;
            const QString text = plain(item->text());
            if (item->isEnabled())
                EXPECT_TRUE(reached.count(item)) << text.toStdString() << " not reached";
            const QString letter = mnemonicOf(item->text());
            // A mnemonic is demanded only of items named as document commands. Other items may go
            // without one, but a letter they do have must still be unique in the menu.
            if (!item->objectName().isEmpty() &&
                ReferenceDocumentCommands::commandNames().contains(item->objectName()))
                EXPECT_FALSE(letter.isEmpty()) << text.toStdString() << " has no mnemonic";
            if (!letter.isEmpty())
                EXPECT_TRUE(letters.insert(letter).second)
                    << text.toStdString() << ": " << letter.toStdString() << " is taken";
        }
        closePopups();
        // The next round sends its Alt key to the focused widget, so the menu state is ended and
        // the focus handed back to the hex view first.
        QTest::keyClick(window(), Qt::Key_Escape);
        view()->setFocus();
    }
    // The loop above takes whatever menus the bar has and would pass without one of these, so
    // their presence is checked by name.
    for (const char *title : {"File", "Edit", "Grammar", "Tools", "Help"})
        EXPECT_TRUE(MainMenu::menuTitled(window()->menuBar(), QString::fromLatin1(title)))
            << title;
}

TEST_F(FileWindowMenus, EveryCommandDoesWhatItsItemSays)
{
    const std::string original = pattern();
    const std::string part = folder.file("part.bin");
    auto savedChooser = DocumentSelectionCommands::chooseSavePath();
    // Answers the question for a path with part and shows no file dialog, so saving a selection
    // runs to its end unattended.
    DocumentSelectionCommands::chooseSavePath() = [&](QWidget *, const QString &, const QString &) {
        return QString::fromStdString(part);
    };
    // Each command: what the fixture gets first, and the effect a user sees.
    struct Effect {
        // Runs on the newly opened document before the menu opens, so that the item is enabled and
        // its effect can be told from the starting state.
        std::function<void()> prepare;
        // Polled until it is true or the wait runs out, so it must only look and must bear being
        // called many times.
        std::function<bool()> done;
    };
    // Leaves original.substr(4) and one edit to undo, which both undo and redo start from.
    const auto removeFour = [this] {
        select(0, 3);
        QTest::keyClick(view(), Qt::Key_Delete);
    };
    const auto none = [] {};
    // Keyed by command name. A command missing here must be in the disabled list below, so a newly
    // added command fails the case until it is given an effect.
    const std::map<QString, Effect> effects = {
        {"saveSelection:", {[&] { select(16, 31); },
                            [&] { return readFile(part) == original.substr(16, 16); }}},
        {"runPageLayout:", {none, [&] { return dialogs == QStringList{"QPageSetupDialog"}; }}},
        {"printPreview:", {none, [&] { return dialogs == QStringList{"QPrintPreviewDialog"}; }}},
        {"printDocument:", {none, [&] { return dialogs == QStringList{"QPrintDialog"}; }}},
        {"undo:", {removeFour, [&] { return bytes() == original; }}},
        {"redo:", {[&] { removeFour(); document->undoStack()->undo(); },
                   [&] { return bytes() == original.substr(4); }}},
        {"cut:", {[&] { select(0, 3); QApplication::clipboard()->clear(); },
                  [&] {
                      // The clipboard was emptied beforehand, so text on it can only come from
                      // this cut.
                      return bytes() == original.substr(4) &&
                             QApplication::clipboard()->mimeData()->hasText();
                  }}},
        {"copy:", {[&] { select(0, 3); QApplication::clipboard()->clear(); },
                   [&] {
                       // The copied text is the bytes as hex digits, two for each: 00 01 02 03
                       // gives "00010203".
                       return bytes() == original && QApplication::clipboard()->text() == "00010203";
                   }}},
        {"paste:", {[&] {
                        // The text is read as hex, so "4142" becomes the two bytes 41 and 42,
                        // "AB". Insert mode with the caret at 0 puts them before the old bytes
                        // instead of over them.
                        QApplication::clipboard()->setText(QStringLiteral("4142"));
                        selection().setInsertMode(true);
                        selection().gotoPosition(0);
                    },
                    [&] { return bytes() == "AB" + original; }}},
        {"delete:", {[&] { select(0, 3); }, [&] { return bytes() == original.substr(4); }}},
        {"selectAll:", {none, [&] {
                            return selection().count() == 1 &&
                                   selection().selectionAtIndex(0)->firstByte() == 0 &&
                                   selection().selectionAtIndex(0)->lastByte() == kLength - 1;
                        }}},
        {"showSelection:", {[&] { select(4000, 4010); view()->setTopLine(0); },
                            [&] {
                                const uint64_t line = 4000 / uint64_t(view()->bytesPerLine());
                                return view()->topLine() > 0 && view()->topLine() <= line;
                            }}},
        {"find:", {none, [&] { return shownTopLevel<FindPanel>(); }}},
        {"findUsingSelection:", {[&] { select(0, 3); }, [&] {
                                     // There may be no panel yet, hence the null check. Spaces are
                                     // removed so that grouping of the digits does not matter.
                                     FindPanel *panel = document->findCommands()->panel();
                                     return panel && panel->isVisible() &&
                                            panel->hexField()->text().remove(' ') == "00010203";
                                 }}},
        {"showGotoPositionSheet:", {none, [&] {
                                        auto *sheet = document->selectionCommands()->gotoPositionController();
                                        return sheet && sheet->isVisible();
                                    }}},
        {"toggleInsertMode:", {[&] { selection().setInsertMode(false); },
                               [&] { return selection().insertMode(); }}},
        {"fillSelection:", {[&] { select(0, 3); }, [&] {
                                auto *panel = document->selectionCommands()->fillSelectionPanelController();
                                return panel && panel->isVisible();
                            }}},
        {"showDataPanel:", {none, [] { return shownTopLevel<DataPanel>(); }}},
        {"showHistogram:", {none, [] { return shownTopLevel<Histogram>(); }}},
        {"showChecksumPanel:", {none, [] { return shownTopLevel<ChecksumPanel>(); }}},
        {"showCodepageCompareDialog:", {none, [] { return shownTopLevel<CodepageCompareDialog>(); }}},
        {"showMessages:", {none, [&] { return document->messageWindow()->isVisible(); }}},
    };
    // Without a grammar these wait for one.
    const QStringList disabled = {"parse:", "processResults:", "exportResultsToText:",
                                  "exportResultsToXML:"};
    for (const QString &name : ReferenceDocumentCommands::commandNames()) {
        SCOPED_TRACE(name.toStdString());
        // A compare needs the document controller, which this window has not: the program's
        // own window walks it (CompareEntryTest).
        if (name == QLatin1String("compareWith:"))
            continue;
        open(original);
        QAction *item = document->commands()->action(name);
        ASSERT_NE(item, nullptr);
        const auto effect = effects.find(name);
        if (effect == effects.end()) {
            EXPECT_TRUE(disabled.contains(name)) << "the table names no effect";
            // No menu is opened on this path, so the enabled state is brought up to date by hand
            // before it is read.
            document->commands()->validate();
            EXPECT_FALSE(item->isEnabled());
            document.reset();
            continue;
        }
        // The dialog effects compare the whole list with a single name, so entries from the
        // previous command have to go.
        dialogs.clear();
        effect->second.prepare();
        QMenu *menu = openByMnemonic(plain(menuOf(name)->title()));
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(item->isEnabled()) << plain(item->text()).toStdString();
        QTest::keyClick(menu, mnemonicOf(item->text()).at(0).toLatin1());
        EXPECT_TRUE(waitUntil(effect->second.done)) << plain(item->text()).toStdString();
        closePopups();
        // Closes panels and dialogs the command opened, which shownTopLevel would otherwise find
        // in a later round. The document's own window is left to the reset below.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget != window() && widget->isVisible())
                widget->close();
        document.reset();
    }
    DocumentSelectionCommands::chooseSavePath() = savedChooser;
}

} // namespace

namespace {

// Page Setup's choice is kept in "printInfo" and is the page layout of the next print.
TEST_F(FileWindowMenus, ThePageLayoutIsKeptForTheNextPrint)
{
    open(pattern());
    HexViewPrintCommand *print = document->printCommand();
    // Starts as the opposite of what Page Setup chooses, so landscape at the end can only have
    // been read from the print dialog's printer.
    QPageLayout::Orientation printed = QPageLayout::Portrait;
    // Stands in for both dialogs and tells them apart by type: Page Setup is changed and accepted,
    // the print dialog is only read and then rejected.
    print->runDialog = [&](QDialog &dialog) {
        auto *setup = qobject_cast<QPageSetupDialog *>(&dialog);
        if (setup) {
            setup->printer()->setPageOrientation(QPageLayout::Landscape);
            setup->printer()->setPageSize(QPageSize(QPageSize::A5));
            return int(QDialog::Accepted);
        }
        if (auto *printDialog = qobject_cast<QPrintDialog *>(&dialog))
            printed = printDialog->printer()->pageLayout().orientation();
        return int(QDialog::Rejected);
    };
    QMenu *file = openByMnemonic(QStringLiteral("File"));
    ASSERT_NE(file, nullptr);
    QTest::keyClick(file, 'u'); // Page Set&up…
    const QString kept = Settings::shared()->value(QStringLiteral("printInfo")).toString();
    EXPECT_TRUE(kept.startsWith(QStringLiteral("A5;landscape;"))) << kept.toStdString();
    EXPECT_EQ(HexViewPrintCommand::pageLayoutFromText(kept).orientation(), QPageLayout::Landscape);
    QTest::keyClick(view(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(printed, QPageLayout::Landscape) << "the print starts with the kept layout";
    // A size and an orientation with only two numbers after them must give an invalid layout, not
    // one with the rest filled in.
    EXPECT_FALSE(HexViewPrintCommand::pageLayoutFromText(QStringLiteral("A5;landscape;1,2")).isValid());
}

// The preview of a 16 MiB file (over 18,000 pages) first asks which pages it shows, then
// shows them soon, the program's resident memory staying far below what every page takes.
TEST_F(FileWindowMenus, ThePreviewOfALongFileShowsSoonInBoundedMemory)
{
    // Doubling the 4096 bytes twelve times gives exactly 16 MiB, and the pattern runs on unbroken
    // across the joins.
    std::string bytes = pattern();
    while (bytes.size() < (size_t(16) << 20))
        bytes += bytes;
    open(bytes);
    HexViewPrintCommand *print = document->printCommand();
    QStringList asked;
    int previewPages = 0;
    qint64 shownKiB = -1;
    // Taken after the file is open, so the memory it already holds is not charged to the preview.
    const qint64 residentBeforeKiB = residentKiB();
    std::chrono::steady_clock::time_point start;
    // Stays at -1 unless the preview reports a page, which the assertion after the key relies on.
    std::chrono::milliseconds shownAfter{-1};
    // Called first with the question about pages, whose labels and last page are noted, and then
    // with the preview, whose real page count replaces that number.
    print->runDialog = [&](QDialog &dialog) {
        auto *preview = qobject_cast<QPrintPreviewDialog *>(&dialog);
        if (!preview) {
            for (QLabel *label : dialog.findChildren<QLabel *>())
                asked << label->text();
            auto *last = dialog.findChild<QLineEdit *>(QStringLiteral("lastPage"));
            EXPECT_NE(last, nullptr);
            if (last)
                previewPages = last->text().toInt();
            return int(QDialog::Accepted);
        }
        dialog.resize(700, 800);
        // The preview is shown without a modal loop of its own, so this function can wait for the
        // pages and measure them.
        dialog.show();
        auto *widget = dialog.findChild<QPrintPreviewWidget *>();
        // Every page took minutes and gigabytes; the bound is generous for a busy machine.
        if (widget &&
            waitUntil([&] { return widget->pageCount() > 0; }, std::chrono::seconds(60))) {
            shownAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            previewPages = widget->pageCount();
        }
        // Read while the preview is still open, so its pages are counted.
        shownKiB = residentKiB();
        saveScreenshot(&dialog, QStringLiteral("file-window-print-preview-long"));
        return int(QDialog::Accepted);
    };
    QMenu *file = openByMnemonic(QStringLiteral("File"));
    ASSERT_NE(file, nullptr);
    // The clock starts once the menu is open, so it covers the page question and the preview but
    // not the opening of the menu.
    start = std::chrono::steady_clock::now();
    QTest::keyClick(file, 'w'); // Print Previe&w…
    ASSERT_FALSE(asked.isEmpty()) << "no question of the pages came first";
    EXPECT_TRUE(asked.join(u' ').contains(QStringLiteral("pages")))
        << asked.join(u' ').toStdString();
    ASSERT_GE(shownAfter.count(), 0) << "the preview never showed";
    EXPECT_GT(previewPages, 0);
    EXPECT_LE(previewPages, 30);
    // What the preview added, whatever the process held before (the sanitizer build keeps
    // freed memory a while); every page would take tens of gigabytes.
    EXPECT_GT(residentBeforeKiB, 0);
    // Both figures are in KiB, so the limit is 600 MiB of growth.
    EXPECT_LT(shownKiB - residentBeforeKiB, 600 * 1024);
    std::cout << "preview shown after " << shownAfter.count() << " ms, VmRSS " << shownKiB
              << " kB, " << residentBeforeKiB << " kB before" << std::endl;
}

} // namespace
