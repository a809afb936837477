// DorvaneDocument: the common base of the documents, one QMainWindow each.
//
// A document has a type, a file path (empty while untitled), a display name ("Untitled",
// "Untitled 2", ...), and a modified flag from its undo stack's clean state (or a change
// marked without an edit). Subclasses read and write through their own file operations;
// the base's reader and writer fail with -4. Saving always goes through the subclass's
// writer. The window frame is remembered per file, under a key made from the canonical path.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUndoStack>

#include <functional>

#include "error.h"

class QMainWindow;
class QWidget;
typedef struct _GRAMMAR GRAMMAR;

class DorvaneDocument : public QObject {
    Q_OBJECT
public:
    static constexpr RC kNotImplemented = -4;

    enum class CloseAnswer { Save, DontSave, Cancel };
    enum class ReadOnlyAnswer { Overwrite, SaveAs, Cancel };
    // The questions a document asks; the application's show message boxes and file dialogs,
    // tests answer them themselves.
    struct Prompts {
        std::function<CloseAnswer(DorvaneDocument &)> askSaveChanges;
        std::function<bool(DorvaneDocument &)> askRevert;
        std::function<QString(DorvaneDocument &)> chooseSavePath; // empty: cancelled
        std::function<void(DorvaneDocument &, const QString &)> showError;
        // Save over a file the user cannot write: Overwrite / Save As... / Cancel.
        std::function<ReadOnlyAnswer(DorvaneDocument &, const QString &path)> askOverwriteReadOnly;
        // Work that a close would end runs: true stops it and closes, false keeps both.
        std::function<bool(DorvaneDocument &, const QString &question)> askStopWork;
    };
    static Prompts &prompts();

    DorvaneDocument(const QString &type, QObject *parent = nullptr);
    ~DorvaneDocument() override;

    QString type() const { return m_type; }
    QString filePath() const { return m_filePath; }
    void setFilePath(const QString &path);
    virtual QString displayName() const;
    // Why the last read or write failed, when the document says more than the code's text.
    virtual QString errorReason() const { return QString(); }
    void setUntitledNumber(int number);
    int untitledNumber() const { return m_untitledNumber; }

    QUndoStack *undoStack() { return &m_undoStack; }
    bool isModified() const { return !m_undoStack.isClean() || m_changedWithoutEdit; }
    // Counts the open version as unsaved without an edit.
    void markChanged();

    // Reads path with the subclass's reader; on success it becomes the document's file.
    RC readFromPath(const QString &path);

    // The window, made on first need with the subclass's central widget.
    QMainWindow *window();
    QMainWindow *existingWindow() const;
    virtual void showWindows();

    // Save: to the file, or through Save As when untitled. saveToPath: asks first when the
    // file there is read-only, then the writer, then the path is the document's file and the
    // stack clean; an owner or group the save could not keep is shown. False when cancelled
    // or failed (the failure is shown; the document stays modified).
    bool save();
    bool saveAs();
    bool saveToPath(const QString &path);
    // Asks, then reads the file again; a failure is shown and the document counts as changed.
    bool revertDocumentToSaved();
    bool revertToContentsOfFile();
    // Closes the window, first asking whether to stop work the user started that a close
    // would end, then the Save / Don't Save / Cancel question when modified; false when the
    // user cancelled or the save failed.
    bool close();

    // The grammar of a grammar document, else null.
    virtual GRAMMAR *grammar() const { return nullptr; }

    // Names the window's remembered frame after path: restores a stored frame or stores the
    // current one; the same name again does nothing.
    void updateAutoSaveName(const QString &path);
    QString autoSaveName() const { return m_autoSaveName; }
    static QString frameKey(const QString &canonicalPath);
    // Why path, which exists, is not opened as a file ("\"fifo\" is a named pipe, not a
    // file."); empty for a regular file or a path that is not there.
    static QString notAFileReason(const QString &path);

Q_SIGNALS:
    void closed(DorvaneDocument *document);
    void activated(DorvaneDocument *document);
    void filePathChanged(DorvaneDocument *document);
    void modifiedChanged(bool modified);

protected:
    virtual RC readFromFile(const QString &path);
    virtual RC writeToFile(const QString &path);
    virtual QWidget *makeCentralWidget();
    // What a failed save shows the user.
    virtual QString failureText(RC rc) const;
    // The question a close asks while work the user started runs, such as a save of a
    // selection (empty: none runs), and the end of that work once the user said so.
    virtual QString runningWorkQuestion() const { return QString(); }
    virtual void stopRunningWork() {}
    void reportError(const QString &text);
    // Called by a reader whose file is an import: the document stays untitled.
    void leaveUntitledAfterRead() { m_untitledAfterRead = true; }
    // The open version counts as saved again (a change made while setting up).
    void markUnchanged();
    // The window's title follows displayName().
    void updateTitle();

private:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void storeFrame();

    QString m_type;
    QString m_filePath;
    QString m_autoSaveName;
    int m_untitledNumber = 1;
    QUndoStack m_undoStack;
    bool m_changedWithoutEdit = false;
    bool m_closing = false;
    bool m_untitledAfterRead = false;
    QPointer<QMainWindow> m_window;
};
