// ParseController: a file document's grammar and the results of its last parse. Switching
// the grammar, starting, cancelling and handing back parse runs on the "Mapping Queue",
// reacting to grammar changes, the results outline's link to the hex view, export, and the
// results script.
//
// Runs: preparing one cancels the running one, bumps the queue's generation, resets the
// results and queues the new run over a snapshot of the bytes; hand-overs of older
// generations are dropped. The main thread waits for a run only after cancelling it, and for a
// bound only. When the document closes it waits kCloseWait at most (during a quit, what is left of
// the quit's bound, which all windows share): a run that does not stop by then (a script that
// cannot be cut short) is left to end on its own, cut off the controller, its panel and the
// document's log, and the application's Messages window says so. An edit of the bytes or the
// grammar and a grammar switch wait kStopWait at most after the run's first cancel: while it goes
// on they are refused, and the user is told why, as the run still reads the grammar and the
// bytes' storage. A run that goes on past kProgressDelay shows the progress sheet with its Stop;
// one that waits for Python, which another window's script holds, says so and names it.
// Every live controller is listed, so that an edit of a grammar cancels only the runs over it.
#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "dvgrammar.h"
#include "file/MapStructuresOperation.h"
#include "file/ResultsModel.h"
#include "file/ResultsOutlineView.h"
#include "shell/EngineHandle.h"
#include "shell/OperationQueue.h"
#include "shell/ScriptRun.h"

class GrammarArray;
class QMessageBox;
class ParseDocument;
class ProgressPanelController;
class Settings;

class ParseController : public QObject, public MappingOperationObserver {
    Q_OBJECT
public:
    enum GrammarState { NoResults = 0, ResultsShown = 1, ParseFailed = 2 };

    ParseController(ParseDocument *document, Settings *settings, QObject *parent = nullptr);
    // Cancels and awaits a running parse; no hand-over follows.
    ~ParseController() override;

    // The one road of changing the grammar (none: no grammar); with map, a parse follows.
    // Refused, the user told, while a run does not stop.
    void switchToGrammar(GRAMMAR *grammar, bool map);
    GRAMMAR *grammar() const { return m_grammar; }
    GrammarArray *grammarArray() const { return m_grammarArray.get(); }

    // The parse command: a run with the progress sheet, when a grammar is set.
    void parse();
    // Prepares and queues one run.
    void runStructureMapper(bool showProgressPanel);
    bool parseEnabled() const { return m_grammarChanged; }

    // The document's bytes were replaced (after cancelAndAwait): the old ones' results go.
    void byteArrayReplaced();
    // Before an edit of the bytes: cancels and awaits a run; false, the user told, while it
    // does not stop.
    bool bytesMayChange();
    // "StructuresChangedNotification": a new parse, or only the texts and colours anew.
    void structuresChanged(bool reparse);
    // Cancels and awaits a running parse; false, the user told, while it does not stop.
    bool grammarWillChange();
    // Before a switch (and before opening the grammar switched to): cancels and awaits a
    // running parse; false, the user told and the menus reset, while it does not stop.
    bool grammarMaySwitch();
    // The grammar-about-to-change hook of the nodes: every live controller that parses with
    // the edited grammar cancels and awaits its run; the edit is refused while one goes on.
    static void installGrammarAboutToChangeHook();
    // Cancels the running parse and waits for its end, kStopWait at most after its first
    // cancel; false while it goes on.
    bool cancelAndAwait();
    // Why a change was refused: a run does not stop.
    static QString runGoesOnText();
    // Why a change is refused now: the run waits for Python (naming what holds it), or it does
    // not stop.
    QString refusalReason() const;
    // The latest run waits for Python, which another thread holds.
    bool waitsForPython() const { return m_waiting; }

    // How long closing waits for a run to stop before it leaves it.
    static constexpr std::chrono::seconds kCloseWait{2};
    // How long an edit or a switch waits for a run to stop before it is refused.
    static constexpr std::chrono::milliseconds kStopWait{300};
    // How long a run goes on before it shows the progress sheet.
    static constexpr std::chrono::seconds kProgressDelay{1};

    int grammarState() const { return m_state; }
    void setGrammarState(int state);
    void resetResults();
    RESULTS *results() const { return m_results.get(); }
    ResultsModel *resultsModel() { return &m_model; }
    ProgressPanelController *progressPanel() const { return m_panel.get(); }
    OperationQueue *mappingQueue() { return m_queue.get(); }

    void setResultsOutline(ResultsOutlineView *outline);
    ResultsOutlineView *resultsOutline() const { return m_outline; }

    // A results script (borrowed; none: none) given to every later run.
    void setProcessResultsScript(SCRIPT *script) { m_script = script; }
    SCRIPT *processResultsScript() const { return m_script; }
    // Runs the chosen results script over the results, on a thread of its own (a ScriptRun);
    // resultsProcessed() follows on this thread once it has ended. While a results script runs,
    // another is not started (the document's messages say so).
    void processResults();
    bool processingResults() const { return m_resultsRun != nullptr; }

    // Writes the results as text (1) or XML (2) to path through a temporary file renamed
    // into place; false after a failure, with the reason in *reason.
    bool exportResults(const QString &path, int format, QString *reason);
    // Asks for a file with a window-modal panel, then exports; a failure is shown.
    void exportResultsInteractively(int format);

    // The outline's selection became hex selections; the caret selects the innermost result.
    void outlineSelectionChanged();
    void caretMoved();
    // A double click on a result scrolls the hex view to it.
    void resultDoubleClicked(const QModelIndex &index);

    // MappingOperationObserver, from the run's thread.
    void mappingOperationFinished(MapStructuresOperation *operation, bool success) override;
    void mappingOperationCanceled(MapStructuresOperation *operation) override;
    void setMappingProgressPercent(MapStructuresOperation *operation, double percent) override;
    void mappingOperationWaits(MapStructuresOperation *operation, bool waits) override;
    void mappingOperationEnded(MapStructuresOperation *operation) override;

signals:
    void grammarChanged();
    void parseEnabledChanged(bool enabled);
    // A run is being prepared: what changed since the last one is now parsed.
    void runPrepared();
    // The latest run ended (its hand-over, if any, came before).
    void runEnded();
    // The results script started by processResults() has ended.
    void resultsProcessed();

private:
    static RC grammarCallback(GRAMMAR *grammar, GRAMMAR_CHANGE_DATA *change, void *context);
    static RC byteArrayCallback(BYTEARRAY *array, void *context, bool willChange,
                                BYTEARRAY_CHANGE change, BYTEARRAY_OPERATION operation,
                                const BYTEARRAYRANGE *range);
    void cancelRuns();
    // Beeps and shows, one at a time, that refused (a sentence) was not done, and why.
    void sayRefused(const QString &refused);
    void processMappingResults(bool success);
    // Removes the run; the last one queued takes the scroller and the messages out of the run.
    void finishRun(MapStructuresOperation *operation);
    void setGrammarChanged(bool changed);
    // What a run of this document is called where another waits for Python.
    QString runLabel() const;
    // The progress sheet's text: the run maps, or it waits for Python and for what holds it.
    void showRunText();
    void watchByteArray(BYTEARRAY *array);
    void saveSelection();
    void restoreSelection();
    // No later run was queued after it.
    bool isLatest(MapStructuresOperation *operation) const;

    ParseDocument *m_document;
    Settings *m_settings;
    std::unique_ptr<OperationQueue> m_queue =
        std::make_unique<OperationQueue>(QStringLiteral("Mapping Queue"));
    GRAMMAR *m_grammar = nullptr;
    std::unique_ptr<GrammarArray> m_grammarArray;
    EngineHandle<RESULTS *, ResultsDestroy> m_results;
    bool m_resultsHandedOver = false; // false while a run still fills m_results
    ResultsModel m_model;
    QPointer<ResultsOutlineView> m_outline;
    std::unique_ptr<ProgressPanelController> m_panel;
    std::vector<std::shared_ptr<MapStructuresOperation>> m_runs;
    // Until when the runs may take to stop after their first awaited cancel.
    std::optional<std::chrono::steady_clock::time_point> m_stopDeadline;
    QPointer<QMessageBox> m_refusal;
    QTimer *m_progressDelay;
    QTimer *m_holderLook; // renames what holds Python while the run waits
    BYTEARRAY *m_watchedArray = nullptr;
    SCRIPT *m_script = nullptr;
    std::unique_ptr<ScriptRun> m_resultsRun;
    QList<int> m_savedSelection;
    int m_state = NoResults;
    bool m_grammarChanged = false;
    bool m_updatingResults = false;
    bool m_linking = false;
    bool m_waiting = false;
};
