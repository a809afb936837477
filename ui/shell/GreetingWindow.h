// GreetingWindow: what the three greeting windows share: a non-modal dialog with the menu bar
// of every window that closes on "CloseStartupPanelNotification", the actions open, new
// grammar and cancel, and files dropped on it opened as any file is.
#pragma once
#include <QDialog>

#include "shell/GreetingHost.h"

struct ShellHooks;
class QuilvarDocumentController;

class GreetingWindow : public QDialog {
    Q_OBJECT
public:
    GreetingWindow(GreetingHost host, QWidget *parent = nullptr);

    // Fills the hooks of the start windows (each made on first use) and of closing them.
    static void install(ShellHooks &hooks, QuilvarDocumentController &controller);

    // Closes, then the open dialog.
    void openDocument();
    // A new untitled grammar document (a failure is logged), then closes.
    void newGrammar();
    void cancel() { close(); }
    // Centred on the screen, in front, as key window.
    void showCentred();
    // Gives the window the shared menu bar (once the subclass laid it out).
    void addMenuBar();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

    // Logs "Error creating document: '...'" for a non-null error; true on success.
    static bool succeeded(const QString &error);

    GreetingHost m_host;
};
