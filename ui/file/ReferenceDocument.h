// ReferenceDocument: the document of one opened file of any size, shown in the hex view.
//
// The file is one range of a byte array over a file storage; nothing is read until shown.
// Every edit bracket of the array becomes one named undo step (ByteEditCommand) with the caret
// and selections before and after it; the first bracket offers a backup copy. Saving writes
// the array through a temporary file renamed over the target, so the array goes on reading the
// old file. Engine messages go to the document's log, whose destination the message window
// shows; until it stands, a destination of the document's own keeps them.
//
// The document owns its parse controller with the results pane beside the hex view, the
// panels that follow its selection (made on first use, kept until it closes), its commands
// and toolbar, and runs the file and selection scripts of the scripts menu.
#pragma once
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "bytearray.h"
#include "file/FileStamp.h"
#include "file/ParseDocument.h"
#include "file/SelectionController.h"
#include "grammar/GrammarSuggestionDocument.h"
#include "log.h"
#include "shell/DorvaneDocument.h"
#include "shell/ScriptDocument.h"

class BackupPanelController;
class ByteEditCommand;
class ChecksumPanel;
class CodepageCompareDialog;
class CompleteHexView;
class DataPanel;
class DocumentFindCommands;
class DocumentSelectionCommands;
class DocumentSelectionSource;
class Histogram;
class MessageDialogController;
class HexView;
class HexViewPrintCommand;
class ParseController;
class QAction;
class QMenu;
class QSplitter;
class ReferenceDocumentCommands;
class ScriptRun;
class ResultsOutlineView;
class ResultsSplitter;
class SelectionSource;

class ReferenceDocument : public DorvaneDocument,
                          public ParseDocument,
                          public ScriptDocument,
                          public GrammarSuggestionDocument {
    Q_OBJECT
public:
    explicit ReferenceDocument(const QString &type = QStringLiteral("public.data"),
                               QObject *parent = nullptr);
    ~ReferenceDocument() override;

    // The document's array, borrowed (null only after a failed creation).
    BYTEARRAY *byteArray() const override { return m_array; }
    int64_t length() const;
    SelectionController *selectionController() { return &m_selection; }
    // The hex view of the window; null until the window is made.
    HexView *hexView() const override;
    LOG *log() const { return m_log; }
    LOGSRC *logSource() const override { return m_logSource; }
    LOGDEST *logDestination() const { return m_logDest; }
    // The message log of the document: a pane under the hex view, a drawer or a window.
    MessageDialogController *messageWindow() const { return m_messageWindow; }
    // Save and fill selection, go-to, the selections table and the path bar; null until the
    // window is made.
    DocumentSelectionCommands *selectionCommands() const { return m_selectionCommands; }
    // Messages the document's own destination received ("severity: text").
    QStringList loggedMessages() const;

    QString currentEncoding() const { return m_encoding; }
    void setCurrentEncoding(const QString &encoding);
    bool fileIsNew() const { return m_fileIsNew; }
    bool fileChanged() const { return m_fileChanged; }
    void setChanged(bool changed);
    bool askedForBackup() const { return m_askedForBackup; }
    // Why the last read or write failed: the description, an empty line, the reason.
    QString errorReason() const override { return m_failure; }
    BackupPanelController *backupPanelController() const { return m_backup.get(); }

    // Locked: the file is not writable or is immutable. Tests may replace the check.
    bool isDocumentLocked() const;
    static std::function<bool(const QString &path)> &lockCheck();

    // Operations that read the live array register a canceller: before the first change notice
    // of every edit (and of every undo or redo) each is called, and must return only when its
    // operation has stopped reading.
    void addReaderCanceller(std::function<void()> cancelAndWait);

    // The undo steps' edits (outside recording) and the caret state they restore.
    bool insertArray(uint64_t position, BYTEARRAY *bytes);
    bool deleteRange(BYTEARRAYRANGE range);
    void replay(const std::function<void()> &edits);
    void restoreSelectionState(const SelectionState &state);

    // The undo step's name of a bracket of kind change over range.
    static QString actionName(BYTEARRAY_CHANGE change, BYTEARRAYRANGE range);

    // What the panels follow; the edits between its begin and end are one step of that name.
    SelectionSource *selectionSource() const;
    void beginUndoStep(const QString &actionName);
    void endUndoStep();

    // The panels, made on first use; each opener shows its panel and hands it out.
    ChecksumPanel *showChecksumPanel();
    Histogram *showHistogram();
    DataPanel *showDataPanel();
    CodepageCompareDialog *showCodepageCompareDialog();
    void showMessages();

    // The grammar and the results; null until a grammar is first chosen, so that a document
    // without one runs no parse worker.
    ParseController *parseController() const { return m_parse.get(); }
    ResultsSplitter *resultsSplitter() const { return m_resultsSplitter; }
    ResultsOutlineView *resultsOutline() const { return m_resultsOutline; }
    // The window's commands and toolbar; null until the window is made.
    ReferenceDocumentCommands *commands() const;
    // Find over the current array, and printing of the hex view; null until the window is made.
    DocumentFindCommands *findCommands() const;
    HexViewPrintCommand *printCommand() const;
    // The parse command: a grammar is set and it, the bytes or the shown debug messages
    // changed since the last parse started.
    bool parseEnabled() const;
    // Set while the document opens or makes a grammar itself: the grammar suggestion stays
    // away.
    void setSelectingGrammar(bool selecting) { m_selectingGrammar = selecting; }

    // ParseDocument
    QWidget *documentWindow() const override;
    void setResultsVisible(bool visible) override;
    void messagesEmptyList() override;
    void messagesDisableUpdate() override;
    void messagesEnableUpdate() override;
    void messagesNotice(const QString &text) override;

    // ScriptDocument
    bool hasSelection() const override;
    // A File or Selection script runs on a thread of its own (a ScriptRun) over a copy of the
    // bytes; what it changed replaces them once it has ended, as one edit of the selection's
    // range, unless the bytes were edited meanwhile (the messages say so; scriptEnded()
    // follows). One script of the window runs at a time.
    bool runScript(Script *script) override;
    bool scriptRuns() const { return m_scriptRun != nullptr; }

    // GrammarSuggestionDocument
    QObject *documentObject() override { return this; }
    QString filePath() const override { return DorvaneDocument::filePath(); }
    QWidget *windowForSheet() override;
    void switchToGrammar(GRAMMAR *grammar, bool mapStructures) override;
    GRAMMAR *appliedGrammar() const override;
    // Asks the application's grammar suggester after a file opened; tests may replace it.
    static std::function<void(ReferenceDocument &)> &grammarSuggestionHook();

signals:
    // The bytes changed (after each insert or delete).
    void bytesChanged();
    // The grammar, the results or the parse command's state changed.
    void parseStateChanged();
    // Another grammar (or none) is in use.
    void grammarSwitched();
    // The script started by runScript() has ended, its changes taken.
    void scriptEnded();

protected:
    RC readFromFile(const QString &path) override;
    RC writeToFile(const QString &path) override;
    QWidget *makeCentralWidget() override;
    QString failureText(RC rc) const override;
    // A save of the selection that runs.
    QString runningWorkQuestion() const override;
    void stopRunningWork() override;

private:
    friend struct MessageRecord;
    static RC byteArrayChanged(BYTEARRAY *array, void *context, bool willChange,
                               BYTEARRAY_CHANGE change, BYTEARRAY_OPERATION operation,
                               const BYTEARRAYRANGE *range);
    RC changeNotice(bool willChange, BYTEARRAY_CHANGE change, BYTEARRAY_OPERATION operation,
                    BYTEARRAYRANGE range);
    RC recordStep(bool willChange, BYTEARRAY_OPERATION operation, BYTEARRAYRANGE range);
    void pushCommand();
    void setByteArray(BYTEARRAY *array);
    void byteArraySizeChanged();
    void setupHexView();
    // Find and print over the hex view, and the window's commands.
    void makeViewCommands();
    // The hex view over the selections table, with the path bar: the pane of the window.
    QWidget *makeSelectionPane();
    void showBackupSheet();
    void showPendingBackupSheet();
    void failWith(const QString &description, const QString &reason);
    // The outermost bracket names the undo step; its end announces the changed bytes.
    void openEditBracket(const QString &name);
    void closeEditBracket();
    void cancelReaders();
    QWidget *makeResultsSide(QWidget *hexSide);
    // The parse controller, made on first use.
    ParseController &parser();
    // A grammar opened or installed that may fit the file is offered to it.
    void observeGrammarNotifications();
    // The window title of one of the document's panels.
    QString panelTitle(const QString &panel) const;
    // After Save As the panels' titles name the new file.
    void updatePanelTitles();
    static RC noteChange(BYTEARRAY *array, void *context, bool willChange,
                         BYTEARRAY_CHANGE change, BYTEARRAY_OPERATION operation,
                         const BYTEARRAYRANGE *range);
    // The bytes become changed's, in one edit bracket of a script over range.
    void takeScriptChanges(BYTEARRAY *changed, const BYTEARRAYRANGE &range);

    BYTEARRAY *m_array = nullptr;
    LOG *m_log = nullptr;
    LOGSRC *m_logSource = nullptr;
    LOGDEST *m_logDest = nullptr;
    struct Messages {
        mutable std::mutex lock;
        QStringList texts;
    };
    std::shared_ptr<Messages> m_messages = std::make_shared<Messages>();
    SelectionController m_selection;
    CompleteHexView *m_view = nullptr;
    QPointer<DocumentFindCommands> m_find;
    QPointer<HexViewPrintCommand> m_print;
    DocumentSelectionCommands *m_selectionCommands = nullptr;
    QSplitter *m_logSplitView = nullptr;
    MessageDialogController *m_messageWindow = nullptr;
    std::unique_ptr<BackupPanelController> m_backup;
    DocumentSelectionSource *m_selectionSource = nullptr;
    std::unique_ptr<ParseController> m_parse;
    std::unique_ptr<ScriptRun> m_scriptRun;
    ResultsSplitter *m_resultsSplitter = nullptr;
    ResultsOutlineView *m_resultsOutline = nullptr;
    QPointer<ReferenceDocumentCommands> m_commands;
    std::unique_ptr<ChecksumPanel> m_checksumPanel;
    std::unique_ptr<Histogram> m_histogram;
    std::unique_ptr<DataPanel> m_dataPanel;
    std::unique_ptr<CodepageCompareDialog> m_codepageCompare;
    std::unique_ptr<ByteEditCommand> m_recording;
    std::vector<std::function<void()>> m_readerCancellers;
    QString m_encoding;
    QString m_failure;
    FileStamp m_readStamp; // the document's file as it last read or saved it
    int m_editDepth = 0;
    bool m_replaying = false;
    bool m_fileIsNew = true;
    bool m_fileChanged = false;
    bool m_debugMessageOutputChanged = false;
    bool m_selectingGrammar = false;
    bool m_askedForBackup = false;
    bool m_backupSheetPending = false;
};
