// The menu bars of the shell's windows walked by keys (start window, preferences, script
// editor, message log): every menu opened by its mnemonic, every item reached, every enabled
// item chosen once with the effect its row names. Scripts > Script Editor opens the editor
// from the start, file and grammar windows; the Help items without an address say why; files
// dropped on the start window open as documents.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QMimeData>
#include <QMainWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>

#include "file/ReferenceDocument.h"
#include "grammar/GrammarDocument.h"
#include "shell/InteractiveScriptWindow.h"
#include "shell/MainMenu.h"
#include "shell/MessageDialogController.h"
#include "shell/MessageTableView.h"
#include "shell/PreferencesController.h"
#include "shell/PreferencesWindow.h"
#include "shell/ScriptEditorController.h"
#include "shell/ScriptEditorWindow.h"
#include "shell/DorvaneApplication.h"
#include "shell/StartPanelController.h"
#include "sharedmenus.h"

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class ShellMenus : public SharedMenus {};

TEST_F(ShellMenus, StartWindowMenusWalkedByKeys)
{
    setAddresses();
    StartPanelController start(GreetingHost::forDocumentController(*spine->documents));
    show(&start);
    MenuWalk walk(&start, start.findChild<QMenuBar *>(), QStringLiteral("start"));
    saveScreenshot(&start, QStringLiteral("start-window"));
    walk.walk(sharedEffects(&start, &walk));
}

TEST_F(ShellMenus, PreferencesMenusWalkedByKeys)
{
    setAddresses();
    PreferencesController controller(settings());
    PreferencesWindow window(controller, settings());
    show(&window);
    MenuWalk walk(&window, window.findChild<QMenuBar *>(), QStringLiteral("preferences"));
    // The table starts with the rows common to the windows, and this window's own are added under
    // "Menu/Item" keys. A row holds a step to run before the item is chosen, a check of its effect
    // and, where needed, a step to clean up.
    MenuWalk::Table table = sharedEffects(&window, &walk);
    // Each row starts on a page other than its target, so the check cannot pass merely because
    // that page was already showing: Colors starts from limits, the other four from colors.
    const struct {
        const char *text, *page, *before;
    } pages[] = {{"Colors", "colors", "limits"},
                 {"Messages", "messages", "colors"},
                 {"Limits", "limits", "colors"},
                 {"Grammars", "grammars", "colors"},
                 {"Hex Editor", "hexEditor", "colors"}};
    for (const auto &p : pages)
        table[QStringLiteral("View/") + QLatin1String(p.text)] = {
            [&window, before = p.before] { window.tabSelected(QLatin1String(before)); },
            [&window, page = p.page] {
                // The selected name and the widget on top of the stack are compared separately, so
                // a selection that changes without its page fails.
                return window.selectedPage() == QLatin1String(page) &&
                       window.pages()->currentWidget() == window.page(QLatin1String(page));
            }};
    walk.walk(table);
    saveScreenshot(&window, QStringLiteral("preferences-with-menu-bar"));
}

TEST_F(ShellMenus, ScriptEditorMenusWalkedByKeys)
{
    setAddresses();
    ScriptEditorWindow editor(std::make_unique<ScriptEditorController>(spine->manager.get()));
    show(&editor);
    MenuWalk walk(&editor, editor.menuBar(), QStringLiteral("script-editor"));
    MenuWalk::Table table = sharedEffects(&editor, &walk);
    // The effect is a modal dialog, so the check looks for its title among the modals the walk has
    // noted rather than for a window still open.
    table[QStringLiteral("Script/Add Script")] = {
        nullptr, [&walk] { return walk.modals.contains(QStringLiteral("Script Properties")); }};
    // consoleWindow() may be null, hence the test before isVisible(). The last entry closes the
    // console again so that it does not stay in front of the editor for the items that follow.
    table[QStringLiteral("Script/Python Console")] = {
        nullptr,
        [&editor] { return editor.consoleWindow() && editor.consoleWindow()->isVisible(); },
        [&editor] { closeVisible(editor.consoleWindow()); }};
    EXPECT_FALSE(editor.showScriptInfoAction()->isEnabled()) << "no script selected";
    walk.walk(table);
    saveScreenshot(&editor, QStringLiteral("script-editor-with-menu-bar"));
}

TEST_F(ShellMenus, MessageLogMenusWalkedByKeys)
{
    setAddresses();
    MessageDialogController log;
    log.setMessageDisplayOption(MessageDialogController::Window);
    // Kept as a function because choosing Messages/Clear empties the log, and items that need a
    // row must be able to refill it.
    const auto addMessage = [&log] {
        log.addLogMessage(LogMessage(QStringLiteral("PRS"), SEVERITY_INFO, 4000,
                                     QStringLiteral("Parsed 12 bytes"), 12, false),
                          false);
    };
    addMessage();
    log.showWindow();
    // The row is waited for, as the message may reach the model only after addLogMessage() has
    // returned.
    ASSERT_TRUE(waitUntil([&] { return log.model()->rowCount() == 1; }));
    QWidget *window = log.window();
    ASSERT_NE(window, nullptr);
    show(window);
    log.tableView()->selectRow(0);
    QSignalSpy help(&log, &MessageDialogController::helpRequested);
    MenuWalk walk(window, window->findChild<QMenuBar *>(), QStringLiteral("message-log"));
    MenuWalk::Table table = sharedEffects(window, &walk);
    // Only the clean-up of the shared row is set here. Close takes away the very window being
    // walked, so it is shown again for the remaining items.
    table[QStringLiteral("File/Close")].cleanUp = [&log] { log.showWindow(); };
    // Brings the log to one known state whatever item ran before: an empty log gets a message and
    // waits for it, a filled one is left alone, and then the first row is selected.
    const auto selectFirst = [&log, addMessage] {
        if (log.model()->rowCount() == 0)
            addMessage();
        EXPECT_TRUE(waitUntil([&] { return log.model()->rowCount() > 0; }))
            << "the message to clear never arrived";
        log.tableView()->selectRow(0);
    };
    table[QStringLiteral("Messages/Copy")] = {[selectFirst] {
                                                  // Emptied first, so that text left by an earlier
                                                  // copy cannot satisfy the check.
                                                  QApplication::clipboard()->clear();
                                                  selectFirst();
                                              },
                                              [] {
                                                  return QApplication::clipboard()->text().contains(
                                                      QStringLiteral("Parsed 12 bytes"));
                                              }};
    // selectFirst ensures at least one row beforehand, so an empty model afterwards is the work of
    // the item.
    table[QStringLiteral("Messages/Clear")] = {selectFirst,
                                               [&log] { return log.model()->rowCount() == 0; }};
    // This row and the next each begin from the opposite format: Hex sets 1 and expects 0, Decimal
    // sets 0 and expects 1. An item that did nothing would fail.
    table[QStringLiteral("Messages/File Positions in Hex")] = {
        [&log] { log.setFilePosFormat(1); }, [&log] { return log.filePosFormat() == 0; }};
    table[QStringLiteral("Messages/File Positions in Decimal")] = {
        [&log] { log.setFilePosFormat(0); }, [&log] { return log.filePosFormat() == 1; }};
    table[QStringLiteral("Messages/Messages Help")] = {nullptr,
                                                       [&help] { return help.count() > 0; }};
    walk.walk(table);
    saveScreenshot(window, QStringLiteral("message-log-with-menu-bar"));
}

// Scripts > Script Editor by its keys from each kind of window.
TEST_F(ShellMenus, ScriptEditorOpensFromTheStartFileAndGrammarWindows)
{
    TempFolder files;
    const std::string bytes = files.file("data.bin");
    writeTestFile(QString::fromStdString(bytes), QByteArray("0123456789abcdef"));
    auto file = std::make_unique<ReferenceDocument>();
    ASSERT_EQ(file->readFromPath(QString::fromStdString(bytes)), 0);
    auto grammar = std::make_unique<GrammarDocument>(GrammarDocumentTypeIdentifier);
    StartPanelController start(GreetingHost::forDocumentController(*spine->documents));
    const struct {
        const char *name;
        QWidget *window;
    } windows[] = {{"start", &start}, {"file", file->window()}, {"grammar", grammar->window()}};
    // The three windows take turns, and each is hidden at the end of its turn so that the next one
    // receives the keys.
    for (const auto &w : windows) {
        SCOPED_TRACE(w.name);
        show(w.window);
        for (QDialog *sheet : w.window->findChildren<QDialog *>())
            if (sheet->isVisible())
                sheet->reject(); // a new grammar's properties sheet
        // Shown once more after the sheets are dismissed, so that the window itself is in front
        // before the focus widget is read.
        show(w.window);
        // Keys go where a user's would, to the focused widget, or to the window itself when
        // nothing has the focus.
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : w.window, Qt::Key_S, Qt::AltModifier);
        // A QMainWindow hands out its own menu bar; in other windows the bar is looked up among
        // the children.
        auto *main = qobject_cast<QMainWindow *>(w.window);
        QMenuBar *bar = main ? main->menuBar() : w.window->findChild<QMenuBar *>();
        QMenu *scripts = MainMenu::menuTitled(bar, QStringLiteral("Scripts"));
        ASSERT_NE(scripts, nullptr);
        ASSERT_TRUE(waitUntil([&] { return scripts->isVisible(); })) << "Alt+S opens Scripts";
        QTest::keyClick(scripts, Qt::Key_E);
        // Assigned inside the awaited condition, so after the wait it holds the editor that was
        // found, or null on a timeout. The check is not fatal, so the turn still reaches its
        // clean-up, and the screenshot needs its own null test.
        ScriptEditorWindow *editor = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            return (editor = visibleWindow<ScriptEditorWindow>()) != nullptr;
        })) << "no script editor from the "
            << w.name << " window";
        if (editor)
            saveScreenshot(editor, QStringLiteral("script-editor-from-") + QLatin1String(w.name));
        // An editor left open would be found by visibleWindow() in the next turn and let that turn
        // pass without its keys having worked.
        closeVisible(editor);
        w.window->hide();
    }
}

TEST_F(ShellMenus, ItemsWithoutAnAddressSayWhy)
{
    QWidget owner;
    QMenuBar *bar = MainMenu::create(&owner, *spine->delegate);
    QMenu *help = MainMenu::menuTitled(bar, QStringLiteral("Help"));
    auto *scripts =
        qobject_cast<ScriptMenu *>(MainMenu::menuTitled(bar, QStringLiteral("Scripts")));
    ASSERT_NE(help, nullptr);
    ASSERT_NE(scripts, nullptr);
    // This menu is never popped up here, so the signal a QMenu sends before showing is sent by
    // hand, ahead of reading the items.
    emit scripts->aboutToShow();
    const struct {
        QMenu *menu;
        const char *text, *why;
    } rows[] = {
        {help, "Quilvar Pro Web Site...", "No web site address is set (the WebSiteURL setting)"},
        {help, "Grammars on the Web Site...",
         "No grammar page is set (the GrammarPageURL setting)"},
        {help, "Scripts on the Web Site...", "No script page is set (the ScriptPageURL setting)"},
        {help, "Questions and Answers...",
         "No questions-and-answers page is set (the QandAPageURL setting)"},
        {help, "Report an Issue...", "No issue report page is set (the IssueReportURL setting)"},
        {help, "Sign Up for the Newsletter...",
         "No newsletter page is set (the NewsletterURL setting)"},
        {help, "Follow Quilvar Pro on Twitter...",
         "No Twitter page is set (the TwitterURL setting)"},
        {help, "Send Feedback...", "No feedback address is set (the FeedbackEMail setting)"},
        {help, "Check for Updates...", "No download page is set (the DownloadPageURL setting)"},
        {scripts, "Open Script Page...", "No script page is set (the ScriptPageURL setting)"},
    };
    for (const auto &r : rows) {
        QAction *item = nullptr;
        // The mnemonic mark is stripped before comparing, so a row gives the text as the user
        // reads it. With no match item stays null, and the fatal check below stops before it is
        // used.
        for (QAction *a : r.menu->actions())
            if (a->text().remove('&') == QLatin1String(r.text))
                item = a;
        ASSERT_NE(item, nullptr) << r.text;
        EXPECT_FALSE(item->isEnabled()) << r.text;
        EXPECT_EQ(item->toolTip(), QLatin1String(r.why)) << r.text;
        EXPECT_EQ(item->statusTip(), QLatin1String(r.why)) << r.text;
    }
    // The menu bar is not rebuilt between these steps: the existing item must follow the setting,
    // becoming enabled when an address is stored and disabled, with its reason back, when the
    // address is removed.
    settings().setValue(QStringLiteral("DownloadPageURL"),
                        QStringLiteral("https://example.invalid/"));
    // Found by object name, which does not depend on the wording of the item.
    QAction *updates = help->findChild<QAction *>(QStringLiteral("checkForUpdates:"));
    ASSERT_NE(updates, nullptr);
    EXPECT_TRUE(updates->isEnabled());
    EXPECT_TRUE(updates->statusTip().isEmpty());
    // QAction answers its own text when no tool tip is set, so the tool tip is not empty here as
    // the status tip is; only the absence of the reason can be checked.
    EXPECT_FALSE(updates->toolTip().startsWith(QStringLiteral("No "))) << "the item's own text";
    settings().remove(QStringLiteral("DownloadPageURL"));
    EXPECT_FALSE(updates->isEnabled()) << "emptied again";
    EXPECT_EQ(updates->toolTip(),
              QStringLiteral("No download page is set (the DownloadPageURL setting)"));
}

TEST_F(ShellMenus, FilesDroppedOnTheStartWindowOpen)
{
    TempFolder files;
    const QString bytes = QString::fromStdString(files.file("dropped.bin"));
    writeTestFile(bytes, QByteArray("0123456789abcdef"));
    const QString missing = QString::fromStdString(files.file("missing.bin"));
    StartPanelController start(GreetingHost::forDocumentController(*spine->documents));
    show(&start);
    // What a drag and drop delivers: the enter, then the drop when the enter was accepted.
    const auto dropOn = [](QWidget *window, const QList<QUrl> &urls) {
        // The events carry just a pointer to data, which is gone once this function returns. The
        // window therefore has to take the addresses during sendEvent(), even though the document
        // opens later.
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = window->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &dropped);
        return dropped.isAccepted();
    };
    const auto drop = [&](const QList<QUrl> &urls) { return dropOn(&start, urls); };
    EXPECT_FALSE(drop({QUrl(QStringLiteral("https://example.invalid/remote.bin"))}))
        << "not a file";
    EXPECT_TRUE(spine->documents->documents().isEmpty());

    // Opened once the drop is done, as any file named to the program.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(bytes)}));
    // No event loop has run since the drop returned, so a document present here would have been
    // opened inside the handler. The wait that follows lets the postponed opening happen.
    EXPECT_TRUE(spine->documents->documents().isEmpty()) << "not while the drop is handled";
    ASSERT_TRUE(waitUntil([&] { return spine->documents->documents().size() == 1; }));
    DorvaneDocument *document = spine->documents->documents().first();
    EXPECT_EQ(document->type(), ReferenceDocumentTypeIdentifier);
    // Canonical paths resolve symbolic links, so a temporary folder reached through one still
    // compares equal.
    EXPECT_EQ(QFileInfo(document->filePath()).canonicalFilePath(),
              QFileInfo(bytes).canonicalFilePath());
    // Leaves no document open, so the empty list expected at the end speaks for the missing file
    // alone.
    closeDocuments();

    QStringList alerts;
    auto &alert = spine->documents->interaction().alert;
    // The replacement below refers to the local alerts list while the handler belongs to the
    // shared interaction object. The guard is declared after the list and so runs before it is
    // destroyed, leaving no handler that points to it.
    const auto restoreAlert = qScopeGuard([&alert, previous = alert] { alert = previous; });
    alert = [&alerts](const QString &text) { alerts << text; };
    show(&start);
    // The drop itself is accepted for a local path that does not exist; the failure comes
    // afterwards, as an alert, when the file is opened.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(missing)}));
    ASSERT_TRUE(waitUntil([&] { return alerts.size() == 1; })) << "a file that cannot be opened is named";
    EXPECT_NE(alerts[0].indexOf(QStringLiteral("missing.bin")), -1) << alerts[0].toStdString();
    EXPECT_TRUE(spine->documents->documents().isEmpty());
}

} // namespace
