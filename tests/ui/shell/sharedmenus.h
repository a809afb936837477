// What the menus of every window reach, for the walks of their menu bars by keys: the
// application's hooks record what they were asked, the document controller, the Scripts menu
// and the script editor are the program's own; the rows of the menus every window shares.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QTest>

#include <memory>

#include "menuwalk.h"
#include "programmenus.h"
#include "scripttest.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/ScriptEditorWindow.h"
#include "shell/ScriptMenu.h"
#include "shell/ShellUsageWindow.h"
#include "tempfolder.h"

// Settings keys that hold web and mail addresses; setAddresses gives each one a value ending in
// its own name, so openedAddress can tell from a recorded address which key an item used.
inline const char *const kAddressKeys[] = {"WebSiteURL",   "GrammarPageURL", "ScriptPageURL",
                                    "QandAPageURL", "IssueReportURL", "NewsletterURL",
                                    "TwitterURL",   "FeedbackEMail",  "DownloadPageURL"};

// Returns the first visible top-level widget of the wanted type, or null when there is none. The
// except argument leaves out one window, so that a walked script editor is not taken for the one
// its own menu item should open.
template <typename Window> Window *visibleWindow(const QWidget *except = nullptr)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<Window *>(widget);
            window && window->isVisible() && window != except)
            return window;
    return nullptr;
}

// Takes null, so it can be fed straight from visibleWindow. Windows that delete themselves on
// close only post that deletion; it is delivered here so that the next check does not meet a dying
// window.
inline void closeVisible(QWidget *window)
{
    if (window)
        window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// What the menus of every window reach: the application's hooks record what they were asked,
// the document controller, the Scripts menu and the script editor are the program's own.
class SharedMenus : public testing::Test {
protected:
    SharedMenus()
    {
        // The hooks are filled before they are handed to the script editor and the spine, so that
        // both get the recording ones. The functions capture this and write into the fixture's
        // fields.
        installProgramMenus();
        hooks.openUrl = [this](const QUrl &url) {
            opened.append(url.toString());
            return true;
        };
        hooks.closeAllDocuments = [this] {
            ++quits;
            return false; // the user cancels
        };
        hooks.showPreferences = [this] { ++preferences; };
        ScriptEditorWindow::install(hooks);
        spine = std::make_unique<ScriptMenuSpine>(hooks);
    }
    // Runs before the members are destroyed, so an open script editor closes while the spine's
    // settings, delegate and script manager still exist.
    ~SharedMenus() override { closeVisible(visibleWindow<ScriptEditorWindow>()); }
    Settings &settings() { return *spine->settings.settings; }
    // Must run before rows that check an address, as openedAddress looks for exactly these values.
    void setAddresses()
    {
        for (const char *key : kAddressKeys)
            settings().setValue(QString::fromLatin1(key),
                                QStringLiteral("https://example.invalid/%1").arg(key));
    }
    // A row that checks an address was opened, for each item of the Help menu and the Scripts
    // menu's script page.
    bool openedAddress(const char *key) const
    {
        // The feedback address may also have been opened as a mail link: then one and the same
        // recorded entry must hold both the mail scheme and the key, as the second filter works on
        // the result of the first.
        return opened.contains(
                   QStringLiteral("https://example.invalid/%1").arg(QLatin1String(key))) ||
               (QLatin1String(key) == QLatin1String("FeedbackEMail") &&
                !opened.filter(QStringLiteral("mailto:"))
                     .filter(QStringLiteral("FeedbackEMail"))
                     .isEmpty());
    }

    // The rows of the shared menus, as every window has them.
    MenuWalk::Table sharedEffects(QWidget *window, const MenuWalk *walk)
    {
        // Remembered so that closeDocuments, which many rows use to tidy up, spares the document
        // of the window being walked.
        walked = window;
        const QString app = QStringLiteral("Quilvar Pro");
        MenuWalk::Table table;
        // Counted when the table is built, not when the item is triggered: the check passes once
        // there are more documents than at this point, and the row's last function closes what was
        // opened.
        const int documentsBefore = int(spine->documents->documents().size());
        table[QStringLiteral("File/New")] = {nullptr,
                                             [this, documentsBefore] {
                                                 return int(spine->documents->documents().size()) >
                                                        documentsBefore;
                                             },
                                             [this] { closeDocuments(); }};
        // Here the document at the end of the controller's list must also be called Unnamed, so a
        // higher grammar count alone does not pass.
        const quint64 grammarsBefore = spine->documents->countOfOpenedGrammars();
        table[QStringLiteral("File/New Grammar")] = {
            nullptr,
            [this, grammarsBefore] {
                return spine->documents->countOfOpenedGrammars() > grammarsBefore &&
                       spine->documents->documents().last()->displayName() == QStringLiteral("Unnamed");
            },
            [this] { closeDocuments(); }};
        // The title is the one DiffDocument gives its panel when it is shown without a reference
        // file.
        table[QStringLiteral("File/New Compare")] = {
            nullptr,
            [walk] { return walk->modals.contains(QStringLiteral("Select reference file")); },
            [this] { closeDocuments(); }};
        table[QStringLiteral("File/Open…")] = {
            nullptr, [walk] { return walk->modals.contains(QStringLiteral("Open")); }};
        // The list needs an entry before the menu is walked, as the next row is found by the
        // number and file name shown for it. The Clear Menu row then passes when the list is
        // empty.
        spine->documents->recentDocuments().add(recentGrammar());
        table[QStringLiteral("File/Open Recent/1 recent.grammar")] = {
            nullptr, [this] { return !spine->documents->documents().isEmpty(); },
            [this] { closeDocuments(); }};
        table[QStringLiteral("File/Open Recent/Clear Menu")] = {
            nullptr, [this] { return spine->documents->recentDocuments().paths().isEmpty(); }};
        table[QStringLiteral("File/Close")] = {nullptr, [window] { return !window->isVisible(); }};
        // The count is reset first, so only a request made by this item passes. The hook refuses
        // to close the documents, which lets the walk go on.
        table[QStringLiteral("File/Quit ") + app] = {[this] { quits = 0; },
                                                     [this] { return quits > 0; }};
        table[QStringLiteral("Edit/Preferences…")] = {nullptr, [this] { return preferences > 0; }};
        // The walked window is left out both in the check and in the closing, as it can be a
        // script editor itself.
        table[QStringLiteral("Scripts/Script Editor")] = {
            nullptr, [window] { return visibleWindow<ScriptEditorWindow>(window) != nullptr; },
            [window] { closeVisible(visibleWindow<ScriptEditorWindow>(window)); }};
        // Clearing matters because an item of the Help menu opens the same script page; its
        // earlier record would satisfy this check.
        table[QStringLiteral("Scripts/Open Script Page...")] = {
            [this] { opened.clear(); }, [this] { return openedAddress("ScriptPageURL"); }};
        table[QStringLiteral("Help/") + app + QStringLiteral(" Help")] = {
            [this] { opened.clear(); },
            [this] { return !opened.filter(QStringLiteral("help")).isEmpty(); }};
        // The filter is case-sensitive; without the first letter it matches both Manual and
        // manual.
        table[QStringLiteral("Help/") + app + QStringLiteral(" Manual")] = {
            [this] { opened.clear(); },
            [this] { return !opened.filter(QStringLiteral("anual")).isEmpty(); }};
        const struct {
            const char *text, *key;
        } addresses[] = {
            {"Quilvar Pro Web Site...", "WebSiteURL"},
            {"Grammars on the Web Site...", "GrammarPageURL"},
            {"Scripts on the Web Site...", "ScriptPageURL"},
            {"Questions and Answers...", "QandAPageURL"},
            {"Report an Issue...", "IssueReportURL"},
            {"Sign Up for the Newsletter...", "NewsletterURL"},
            {"Follow Quilvar Pro on Twitter...", "TwitterURL"},
            {"Send Feedback...", "FeedbackEMail"},
        };
        // The key is captured as a copy of the pointer, because the array ends with this method
        // while the table lives on. The string literals it points to last as long as the program.
        for (const auto &a : addresses)
            table[QStringLiteral("Help/") + QLatin1String(a.text)] = {
                [this] { opened.clear(); }, [this, key = a.key] { return openedAddress(key); }};
        table[QStringLiteral("Help/Check for Updates...")] = {
            [this] { opened.clear(); }, [this] { return openedAddress("DownloadPageURL"); }};
        table[QStringLiteral("Help/Create Command-Line Link…")] = {
            nullptr, [] { return visibleWindow<ShellUsageWindow>() != nullptr; },
            [] { closeVisible(visibleWindow<ShellUsageWindow>()); }};
        table[QStringLiteral("Help/About ") + app] = {
            nullptr, [walk, app] { return walk->modals.contains(QStringLiteral("About ") + app); }};
        return table;
    }
    // Writes the file on the first call only; later calls return the same path, so the recent
    // entry stays the same.
    QString recentGrammar()
    {
        const QString path = QString::fromStdString(folder.file("recent.grammar"));
        if (!QFile::exists(path))
            writeTestFile(path,
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                          "<grammar name=\"Recent\" start=\"id:1\"><structure name=\"File\" "
                          "id=\"1\"><number name=\"byte\" id=\"2\" type=\"integer\" "
                          "length=\"1\"/></structure></grammar></gfmt>\n");
        return path;
    }
    // Closes the documents the items opened; the walked window's own stays.
    void closeDocuments()
    {
        for (DorvaneDocument *document : spine->documents->documents()) {
            // While walked is null, as before sharedEffects has run, no document is spared.
            if (walked && document->existingWindow() == walked)
                continue;
            spine->documents->removeDocument(document);
            delete document;
        }
    }
    // Keys reach only the active window, so the walk has to wait for it. A failed assertion leaves
    // just this method; the calling test goes on unless it checks for the fatal failure.
    void show(QWidget *window)
    {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    DocumentControllerMenus documentMenus;
    ShellHooks hooks;
    QWidget *walked = nullptr;
    QStringList opened;
    int quits = 0, preferences = 0;
    TempFolder folder;
    // Declared last and so destroyed first, while the folder, the hooks and the fields they write
    // to still exist.
    std::unique_ptr<ScriptMenuSpine> spine;
};
