// The application object's base: the program's name and version, and the quit.
#pragma once
#include <QApplication>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

struct Tcl_Interp;
struct Tcl_Obj;

// What Tk hands over with a file dialog or a message box it asks the application to end: the
// interpreter, the command to call with the answer (or none) and the dialog's kind. Made with
// new; the end call frees it when there is a command.
struct TkFileDialogContext {
    Tcl_Interp *interp;
    Tcl_Obj *cmdObj;
    bool multiple;
};
struct TkAlertContext {
    Tcl_Interp *interp;
    Tcl_Obj *cmdObj;
    int type; // 0 abort/retry/ignore, 1 ok, 2 ok/cancel, 3 retry/cancel, 4 yes/no, 5 yes/no/cancel
};

class DorvaneApplication : public QApplication {
    Q_OBJECT
    Q_PROPERTY(bool terminating READ terminating WRITE setTerminating)
public:
    DorvaneApplication(int &argc, char **argv);

    static QString appName();
    static QString appVersion();
    // "Welcome to Quilvar Pro".
    static QString welcomeDialogTitle();

    bool terminating() const { return m_terminating; }
    void setTerminating(bool terminating) { m_terminating = terminating; }

    // What the quit asks of the documents: their URLs, and closing them all (false: the user
    // cancelled). Empty functions: no documents.
    void setDocumentHooks(std::function<QList<QUrl>()> openDocumentUrls,
                          std::function<bool()> closeAllDocuments);

    // The quit: stores "recentlyOpenedFiles" and writes the settings, then asks every
    // document to close and ends the main loop unless one refused. "terminating" is true
    // only meanwhile. False when the quit was cancelled.
    bool terminate();

    // How long a window's close may wait for work that does not stop: bound, or during a
    // quit what is left of kQuitWait since it began, so that the windows' waits do not add up.
    static std::chrono::milliseconds closeWait(std::chrono::milliseconds bound);
    static constexpr std::chrono::seconds kQuitWait{2};

    // Tk's dialog ends. Tk on X11 draws its own dialogs and does not call them; they stay as
    // the entry points for a Tk that does. File dialog: code 0 (cancelled) resets the result;
    // code 1 answers the chosen file (all of them, as a list, for a multiple choice). Message
    // box: codes 1000 to 1002 answer the word of the box's first to third button; -2 (error)
    // answers nothing. The answer goes to the command as its last word, else it becomes the
    // interpreter's result.
    static void tkFilePanelDidEnd(const QStringList &files, int returnCode,
                                  TkFileDialogContext *context);
    static void tkAlertDidEnd(int returnCode, TkAlertContext *context);

private:
    bool m_terminating = false;
    std::optional<std::chrono::steady_clock::time_point> m_quitBegan; // unless cancelled
    std::function<QList<QUrl>()> m_openDocumentUrls;
    std::function<bool()> m_closeAllDocuments;
};
