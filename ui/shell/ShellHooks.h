// ShellHooks: what the spine asks of the parts of the application that other modules build
// (documents, greeting windows, grammar menus, preferences, script library). An empty hook
// means the part is not there yet; the spine then does without it.
#pragma once
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

class ScriptEditor;

struct ShellHooks {
    // Documents: the URLs of the open documents in the controller's order (untitled ones
    // have an empty URL); closing all of them (false: the user cancelled); a new untitled
    // "public.data" document (an error text, or a null string on success); files named at
    // start; the recent-document counts; whether requests of the command line, a second start
    // or a link are handled or wait.
    std::function<QList<QUrl>()> openDocumentUrls;
    std::function<bool()> closeAllDocuments;
    std::function<QString()> openUntitledDocument;
    std::function<void(const QStringList &)> openFiles;
    std::function<int()> recentDocumentCount;
    std::function<int()> maximumRecentDocumentCount;
    std::function<bool()> requestsPending;

    // Greeting windows. Without them the placeholder first-start window stands in for each.
    std::function<void()> showFirstStartWindow;
    std::function<void()> showStartWindow;
    std::function<void()> showSimpleStartWindow;
    std::function<void()> closeGreetingWindows;
    std::function<void()> checkForNews;

    // Grammar manager: the installed-grammar menu, and the download menu shown or hidden.
    std::function<void()> fillInstalledGrammarMenu;
    std::function<void(bool)> showGrammarDownloadMenu;

    std::function<void()> showPreferences;
    std::function<void()> openScriptEditor;
    // The open script editor's controller; null before it was opened.
    std::function<ScriptEditor *()> scriptEditorController;
    std::function<void()> showCreateQuilvarLink;

    // Opens an address in the desktop's browser, mail program or viewer.
    std::function<bool(const QUrl &)> openUrl;

    // Run at quit, in order (such as saving unsaved scripts).
    std::vector<std::function<void()>> quitHooks;

    // The hooks the running program uses; modules fill them before the delegate starts.
    static ShellHooks &application()
    {
        static ShellHooks hooks;
        return hooks;
    }
};
