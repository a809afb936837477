// GreetingWindow: what the three greeting windows share: a non-modal dialog with the menu bar
// of every window that closes on "CloseStartupPanelNotification" once another window of the
// program is on screen, the actions open, new grammar and cancel, and files dropped on it
// opened as any file is, once the drag has ended.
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

    // The open dialog; a file opened closes the window, a cancelled dialog leaves it open.
    void openDocument();
    // A new untitled grammar document (a failure is logged), then closes once its window shows.
    void newGrammar();
    void cancel() { close(); }
    // Centred on the screen, in front, as key window.
    void showCentred();
    // Gives the window the shared menu bar (once the subclass laid it out).
    void addMenuBar();
    // Closes now when another window of the program is on screen, else as soon as one is
    // shown: the greeting window is never the last window closed on the way to another.
    void closeOnceAnotherWindowShows();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

    // Logs "Error creating document: '...'" for a non-null error; true on success.
    static bool succeeded(const QString &error);

    GreetingHost m_host;

private:
    bool anotherWindowShows() const;
    void stopWaitingToClose();

    bool m_closePending = false;
};
