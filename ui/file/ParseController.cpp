/*
 * Keeps a file document's grammar, parse runs and results in step on the main thread.
 * runStructureMapper() cancels what runs, takes a snapshot of the bytes and queues a new
 * operation; its reports come back from the queue's thread as hand-overs or queued calls, which
 * fill the model and the views and at last remove the run. Changes of the grammar or the bytes
 * first pass through cancelAndAwait() and are refused while a run goes on. m_linking and
 * m_updatingResults keep the outline and the hex view from answering each other's selection
 * changes.
 */
#include "file/ParseController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMessageBox>

#include <algorithm>

#include "file/HexView.h"
#include "file/ParseDocument.h"
#include "file/ProgressPanelController.h"
#include "file/ProgressScroller.h"
#include "file/ResultsOutlineView.h"
#include "file/SelectionController.h"
#include "fileutil.h"
#include "gio.h"
#include "grammar/GrammarArray.h"
#include "grammar/GrammarNode.h"
#include "resultsexport.h"
#include "scriptrunner.h"
#include "shell/ApplicationLog.h"
#include "shell/DorvaneApplication.h"
#include "shell/EngineString.h"
#include "shell/PythonHolder.h"
#include "shell/Settings.h"
#include "trace.h"

static const char kSource[] = "ui/file/ParseController";

namespace {

// Turns a result code into a condition and hands it to the trace with the caller's line, so each
// call site passes its own __LINE__.
bool succeeded(RC rc, int line)
{
    return TraceSucceeded(kSource, line, rc);
}

// The controllers alive now (main thread only).
std::vector<ParseController *> &liveControllers()
{
    static std::vector<ParseController *> controllers;
    return controllers;
}

} // namespace

ParseController::ParseController(ParseDocument *document, Settings *settings, QObject *parent)
    : QObject(parent), m_document(document), m_settings(settings),
      m_progressDelay(new QTimer(this)), m_holderLook(new QTimer(this))
{
    liveControllers().push_back(this);
    m_progressDelay->setSingleShot(true);
    m_progressDelay->setInterval(kProgressDelay);
    // The run may have ended by the time the delay fires, so the sheet opens only while a run is
    // still listed.
    connect(m_progressDelay, &QTimer::timeout, this, [this] {
        if (m_runs.empty() || !m_panel)
            return;
        showRunText();
        m_panel->show();
    });
    m_holderLook->setInterval(std::chrono::seconds(1));
    connect(m_holderLook, &QTimer::timeout, this, &ParseController::showRunText);
    watchByteArray(document->byteArray());
}

// Takes the controller off the live list first, so that a grammar edit no longer asks it, then
// stops the runs. Callbacks and views are let go before the members they point to are destroyed.
// End notices still queued for this object are dropped by Qt along with it.
ParseController::~ParseController()
{
    std::erase(liveControllers(), this);
    cancelRuns();
    const QString label = m_runs.empty() ? QString() : QString::fromUtf8(m_runs.back()->label);
    if (!m_queue->waitUntilAllOperationsAreFinished(DorvaneApplication::closeWait(kCloseWait))) {
        // A script that does not stop: the run ends on its own, reaching nothing of this.
        for (const auto &run : m_runs)
            run->leave();
        // The queue and the runs go together, because the queued function holds only a bare
        // pointer to its operation. After this m_queue is null and must not be used again.
        OperationQueue::leave(std::move(m_queue),
                              std::make_shared<decltype(m_runs)>(std::move(m_runs)));
        TraceFatal(nullptr, kSource, __LINE__, "A parse did not stop; it is left to end on its own");
        if (ApplicationLog *log = ApplicationLog::shared())
            log->showNotice(tr("A parse did not stop when its window closed (%1); it is left to "
                               "end on its own.")
                                .arg(label));
    }
    if (m_grammar)
        succeeded(GrammarRemoveChangedCallback(m_grammar, grammarCallback, this), __LINE__);
    watchByteArray(nullptr);
    m_model.setResults(nullptr);
    if (HexView *hexView = m_document->hexView())
        hexView->setResults(nullptr);
    m_runs.clear();
}

// Keeps the change callback on one array at most: it is taken off the former array before it goes
// on the new one, so the former must still exist here. Null only takes it off. If adding fails,
// m_watchedArray stays null and no removal is tried later for a callback that was never added.
void ParseController::watchByteArray(BYTEARRAY *array)
{
    if (m_watchedArray)
        succeeded(ByteArrayRemoveChangeCallback(m_watchedArray, byteArrayCallback, this), __LINE__);
    m_watchedArray = array;
    if (array && !succeeded(ByteArrayAddChangeCallback(array, byteArrayCallback, this), __LINE__))
        m_watchedArray = nullptr;
}

// To be called once for an outline: a second call would connect the same slots again, and each
// signal would then be handled twice.
void ParseController::setResultsOutline(ResultsOutlineView *outline)
{
    m_outline = outline;
    outline->setResultsModel(&m_model);
    connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ParseController::outlineSelectionChanged);
    connect(outline, &QAbstractItemView::doubleClicked, this, &ParseController::resultDoubleClicked);
    connect(outline, &ResultsOutlineView::exportRequested, this,
            &ParseController::exportResultsInteractively);
    if (SelectionController *selection = m_document->hexView()->selectionController())
        connect(selection, &SelectionController::selectionChange, this, &ParseController::caretMoved);
}

// ---- Grammar --------------------------------------------------------------------------------

void ParseController::switchToGrammar(GRAMMAR *grammar, bool map)
{
    // Choosing the same grammar again neither stops a run nor starts one; choosing none where
    // there is none only hides the results.
    if (grammar == m_grammar) {
        if (!grammar)
            m_document->setResultsVisible(false);
        return;
    }
    if (!grammarMaySwitch())
        return;
    // The callback comes off while m_grammarArray still exists, since m_grammar is the handle
    // taken from that array; the pointer is cleared right after it.
    if (m_grammar) {
        succeeded(GrammarRemoveChangedCallback(m_grammar, grammarCallback, this), __LINE__);
        m_grammarArray.reset();
        m_grammar = nullptr;
    }
    if (grammar) {
        m_grammarArray = std::make_unique<GrammarArray>(grammar);
        m_grammar = m_grammarArray->hGrammar();
        // The parse depends on the callback being in place: without it, later changes of the
        // grammar would go unnoticed here.
        if (succeeded(GrammarAddChangedCallback(m_grammar, grammarCallback, this), __LINE__)
            && map)
            runStructureMapper(false);
    } else {
        setGrammarState(NoResults);
    }
    emit grammarChanged();
}

void ParseController::structuresChanged(bool reparse)
{
    if (reparse) {
        runStructureMapper(false);
        return;
    }
    m_model.reannounce();
    m_document->hexView()->viewport()->update();
}

bool ParseController::grammarMaySwitch()
{
    if (cancelAndAwait())
        return true;
    sayRefused(tr("The grammar was not switched."));
    emit grammarChanged(); // the menus show the grammar kept
    return false;
}

bool ParseController::grammarWillChange()
{
    if (cancelAndAwait())
        return true;
    sayRefused(tr("The grammar was not changed."));
    return false;
}

void ParseController::installGrammarAboutToChangeHook()
{
    // Asks every controller that parses with this grammar, even after one has refused. The call
    // stands left of the && for that reason: with "stopped &&" in front, the runs of the remaining
    // windows would not be cancelled.
    GrammarNode::setGrammarAboutToChangeHook([](GRAMMAR *grammar) {
        bool stopped = true;
        for (ParseController *controller : liveControllers())
            if (controller->m_grammar == grammar)
                stopped = controller->grammarWillChange() && stopped;
        return stopped;
    });
}

// Called before a change and after it. Before, RC_CANCELED is returned if a run does not stop in
// time. After, the flags are tested one by one, as a single change can carry several of them.
RC ParseController::grammarCallback(GRAMMAR *, GRAMMAR_CHANGE_DATA *change, void *context)
{
    auto *self = static_cast<ParseController *>(context);
    if (change->willChange)
        return self->grammarWillChange() ? 0 : RC_CANCELED;
    if (change->flags & GRAMMAR_CHANGE_FLAG_RESULTS)
        self->m_model.reannounce();
    if (change->flags & GRAMMAR_CHANGE_FLAG_COLORS)
        self->m_document->hexView()->viewport()->update();
    // With automatic parsing off, the change is only remembered, which enables the parse command
    // until the next run is prepared.
    if (change->flags & GRAMMAR_CHANGE_FLAG_PARSE) {
        if (self->m_settings->value(QStringLiteral("ParseAutomatically")).toBool())
            self->runStructureMapper(false);
        else
            self->setGrammarChanged(true);
    }
    return 0;
}

void ParseController::setGrammarChanged(bool changed)
{
    if (m_grammarChanged == changed)
        return;
    m_grammarChanged = changed;
    emit parseEnabledChanged(changed);
}

// ---- Runs -----------------------------------------------------------------------------------

void ParseController::parse()
{
    if (m_grammar)
        runStructureMapper(true);
}

// Only asks the runs to stop and does not wait. The runs stay in m_runs until their end notices
// reach finishRun().
void ParseController::cancelRuns()
{
    for (const auto &run : m_runs)
        run->cancel();
    m_queue->cancelAllOperations();
}

// Blocks the main thread until the queue is idle or the common deadline passes. True can come
// while m_runs still has entries, because finishRun() arrives later through the event loop.
bool ParseController::cancelAndAwait()
{
    if (m_runs.empty())
        return true;
    cancelRuns();
    const auto now = std::chrono::steady_clock::now();
    // The deadline is set by the first call and shared by those that follow, so repeated edits do
    // not each block for the full time. With kStopWait at 300 ms, a call 200 ms after the first
    // waits 100 ms more, and one after 500 ms waits 0. finishRun() clears it.
    if (!m_stopDeadline)
        m_stopDeadline = now + kStopWait;
    // A deadline already past would give a negative time, so it is raised to zero. The rounding up
    // below keeps a rest under one millisecond from becoming no wait at all.
    const auto left = std::max(*m_stopDeadline - now, std::chrono::steady_clock::duration::zero());
    return m_queue->waitUntilAllOperationsAreFinished(
        std::chrono::ceil<std::chrono::milliseconds>(left));
}

QString ParseController::runGoesOnText()
{
    return tr("A script of the grammar's running parse does not stop. Wait until it ends, or "
              "close the window to leave it.");
}

QString ParseController::refusalReason() const
{
    if (!m_waiting)
        return runGoesOnText();
    return tr("The parse waits for Python, which %1 holds, and goes on once that ends. Wait, "
              "or close the window to leave it.")
        .arg(pythonHolderName());
}

QString ParseController::runLabel() const
{
    const QWidget *window = m_document->documentWindow();
    // "[*]" is Qt's placeholder for the modified mark in a window title; it is removed so that it
    // does not show up in messages.
    QString file = window ? window->windowTitle().remove(QStringLiteral("[*]")) : QString();
    if (file.isEmpty())
        file = tr("a file window");
    HSTRING name = nullptr;
    if (m_grammar)
        succeeded(GrammarQueryName(m_grammar, &name), __LINE__);
    return tr("the parse of %1 with the grammar %2").arg(file, EngineString::toQString(name));
}

void ParseController::showRunText()
{
    if (!m_panel)
        return;
    m_panel->setProgressText(
        m_waiting ? tr("Waiting for Python, which %1 holds...").arg(pythonHolderName())
                  : QCoreApplication::translate("Localizable", "Map structures..."));
}

// Beeps at each refusal but opens no second box while one is up. The box deletes itself on
// closing, which sets the QPointer m_refusal back to null, so the next refusal can show one again.
// open() does not block, so the refusing callback can return at once.
void ParseController::sayRefused(const QString &refused)
{
    QApplication::beep();
    if (m_refusal)
        return;
    m_refusal = new QMessageBox(QMessageBox::Warning, tr("Parse still running"),
                                refused + QLatin1Char(' ') + refusalReason(), QMessageBox::Ok,
                                m_document->documentWindow());
    m_refusal->setAttribute(Qt::WA_DeleteOnClose);
    // It may name another window's script: the user can copy the words.
    m_refusal->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_refusal->setWindowModality(Qt::WindowModal);
    m_refusal->open();
}

// Only compares the pointer with the last run in the list and does not read through it, so a run
// already removed just gives false.
bool ParseController::isLatest(MapStructuresOperation *operation) const
{
    return !m_runs.empty() && m_runs.back().get() == operation;
}

// The order matters: older runs are cancelled before the generation is read, and the selection is
// saved before the results behind it are cleared. Without a grammar, or after a failing engine
// call, it returns with nothing queued.
void ParseController::runStructureMapper(bool showProgressPanel)
{
    setGrammarChanged(false);
    emit runPrepared();
    if (!m_grammar)
        return;
    if (!m_panel)
        m_panel = std::make_unique<ProgressPanelController>(m_document->documentWindow());
    m_document->messagesEmptyList();
    cancelRuns();
    // The path is read from the outline's current index, which is lost once resetResults() empties
    // the model.
    saveSelection();
    // A cancelled run may still be writing to the old results; it holds its own reference, so
    // letting go of ours here does not pull them away from it.
    resetResults();
    BYTEARRAY *array = m_document->byteArray();
    BYTEARRAYLENGTH length = 0;
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> snapshot;
    if (!succeeded(ResultsCreate(m_results.out()), __LINE__)
        || !succeeded(ByteArrayQueryLength(array, &length), __LINE__))
        return;
    // The range starts at 0 and spans the full length, so the run reads a copy of all bytes as
    // they are now.
    const BYTEARRAYRANGE whole = {0, length};
    if (!succeeded(ByteArrayCreateFromByteArrayRange(snapshot.out(), &whole, array), __LINE__))
        return;
    auto run = std::make_shared<MapStructuresOperation>(m_grammar, snapshot.get(), m_results.get(),
                                                        m_panel.get(), this,
                                                        m_document->logSource());
    QWidget *window = m_document->documentWindow();
    run->showProgressPanel = showProgressPanel && window && window->isActiveWindow();
    run->label = runLabel().toUtf8();
    run->processResultsScript = m_script;
    // Read after cancelRuns(), so that the run carries the current generation and its hand-overs
    // are told apart from those of the runs before it.
    run->generation = m_queue->generation();
    if (m_panel)
        m_panel->setOperation(run);
    m_runs.push_back(run);
    m_document->hexView()->progressScroller()->setInProgress(true);
    m_document->messagesDisableUpdate();
    // Starting the single-shot timer again restarts it, so a new run gets the full delay even if
    // the one before had used up part of it.
    m_progressDelay->start();
    // A bare pointer is enough, as m_runs holds the run until its end notice is handled. A shared
    // pointer in the queued function could make the queue's thread the last owner, while the
    // operation is to be destroyed on the main thread.
    MapStructuresOperation *operation = run.get();
    m_queue->addOperation([operation](const OperationQueue::Operation &queued) {
        operation->main(queued);
    });
}

void ParseController::mappingOperationFinished(MapStructuresOperation *operation, bool success)
{
    // Takes the generation now and does not capture the operation, so the hand-over does not
    // depend on the run still existing when it is carried out.
    m_queue->handOver(operation->generation, [this, success] { processMappingResults(success); });
}

void ParseController::mappingOperationCanceled(MapStructuresOperation *operation)
{
    // Goes as a plain queued call and not through handOver(), so the generation does not decide
    // about it; isLatest() does. A run cancelled because a newer one was queued therefore leaves
    // the state alone.
    QMetaObject::invokeMethod(
        this, [this, operation] {
            if (!isLatest(operation))
                return;
            setGrammarState(ParseFailed);
            setGrammarChanged(true); // a stopped parse may be started again
        },
        Qt::QueuedConnection);
}

void ParseController::setMappingProgressPercent(MapStructuresOperation *operation, double percent)
{
    m_queue->handOver(operation->generation, [this, percent] {
        m_document->hexView()->progressScroller()->setProgressPercent(std::clamp(percent, 0.0, 100.0));
    });
}

void ParseController::mappingOperationWaits(MapStructuresOperation *, bool waits)
{
    // Runs take their turns on the queue: the one that waits is the one that runs.
    QMetaObject::invokeMethod(
        this, [this, waits] {
            m_waiting = waits;
            // What holds Python can change during the wait, so the text is renewed every second
            // until the wait is over.
            waits ? m_holderLook->start() : m_holderLook->stop();
            showRunText();
        },
        Qt::QueuedConnection);
}

void ParseController::mappingOperationEnded(MapStructuresOperation *operation)
{
    // Queued to the main thread, because finishRun() changes m_runs and can destroy the very
    // operation that is making this call.
    QMetaObject::invokeMethod(this, [this, operation] { finishRun(operation); },
                              Qt::QueuedConnection);
}

void ParseController::processMappingResults(bool success)
{
    if (success) {
        // Filling the model and the hex view can move the selection or the caret; the flag makes
        // both link handlers ignore that.
        m_updatingResults = true;
        // The run worked on the snapshot; from here on the results belong to the document's own
        // array. This comes before the views get to see them.
        succeeded(ResultsSetByteArray(m_results.get(), m_document->byteArray()), __LINE__);
        m_resultsHandedOver = true;
        m_model.setResults(m_results.get());
        m_document->hexView()->setResults(m_results.get());
        setGrammarState(ResultsShown);
        m_updatingResults = false;
        // Done after the flag is cleared, so that the restored outline selection is also carried
        // over to the hex view if the two are connected.
        restoreSelection();
    } else {
        setGrammarState(ParseFailed);
    }
    m_document->hexView()->viewport()->update();
}

void ParseController::finishRun(MapStructuresOperation *operation)
{
    // Must be asked before the run is erased. With runs A and B queued, the end of A gives false
    // and leaves the scroller and the messages to B; the end of B gives true and puts them back.
    const bool latest = isLatest(operation);
    std::erase_if(m_runs, [operation](const auto &run) { return run.get() == operation; });
    m_stopDeadline.reset(); // the next run gets a bound of its own
    m_waiting = false;
    m_holderLook->stop();
    if (!latest)
        return;
    // A run that ends within the delay thus does not open the progress sheet.
    m_progressDelay->stop();
    m_document->hexView()->progressScroller()->setInProgress(false);
    m_document->messagesEnableUpdate();
    emit runEnded();
}

// ---- Results --------------------------------------------------------------------------------

void ParseController::setGrammarState(int state)
{
    if (state == NoResults)
        resetResults();
    m_state = state;
    m_document->setResultsVisible(state == ResultsShown);
    if (state != ResultsShown)
        m_document->hexView()->progressScroller()->setProgressPercent(0);
}

// The model and the hex view let go of the results before the handle does, as they would otherwise
// be left with a pointer to something that may be gone.
void ParseController::resetResults()
{
    m_model.setResults(nullptr);
    m_document->hexView()->setResults(nullptr);
    m_resultsHandedOver = false;
    m_results.reset();
}

void ParseController::byteArrayReplaced()
{
    cancelAndAwait();
    watchByteArray(m_document->byteArray());
    setGrammarState(NoResults);
}

bool ParseController::bytesMayChange()
{
    if (cancelAndAwait())
        return true;
    sayRefused(tr("The bytes were not changed."));
    return false;
}

// Acts only on the notice before a change, where RC_CANCELED refuses the edit; the notice after it
// needs nothing here.
RC ParseController::byteArrayCallback(BYTEARRAY *, void *context, bool willChange,
                                      BYTEARRAY_CHANGE, BYTEARRAY_OPERATION, const BYTEARRAYRANGE *)
{
    auto *self = static_cast<ParseController *>(context);
    return willChange && !self->bytesMayChange() ? RC_CANCELED : 0;
}

// Stores the current index as row numbers from the root down, since the index itself does not
// outlive the old results. Walking up the parents and prepending gives, for example, {0, 2, 5}.
void ParseController::saveSelection()
{
    m_savedSelection.clear();
    if (!m_outline)
        return;
    for (QModelIndex index = m_outline->currentIndex(); index.isValid(); index = index.parent())
        m_savedSelection.prepend(index.row());
}

void ParseController::restoreSelection()
{
    if (!m_outline)
        return;
    // With nothing saved, the first rows are followed up to four levels deep.
    const QList<int> path = m_savedSelection.isEmpty() ? QList<int>{0, 0, 0, 0} : m_savedSelection;
    QModelIndex index;
    for (int row : path) {
        // Stops where the new tree no longer matches and selects the deepest row reached. With {0,
        // 2, 5} and only four rows below the third one, row 5 is invalid and {0, 2} is selected.
        const QModelIndex child = m_model.index(row, 0, index);
        if (!child.isValid())
            break;
        if (index.isValid())
            m_outline->expand(index);
        index = child;
    }
    if (index.isValid()) {
        m_outline->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_outline->scrollTo(index);
    }
}

void ParseController::processResults()
{
    if (!m_script || !m_resultsHandedOver)
        return;
    if (m_resultsRun) {
        m_document->messagesNotice(
            tr("%1 still runs; the results are processed once it has ended.")
                .arg(m_resultsRun->label()));
        return;
    }
    // The script gets a reference of its own, so a new parse can reset m_results while the script
    // is still reading these.
    EngineHandle<RESULTS *, ResultsDestroy> results;
    if (!succeeded(ResultsCreateReference(results.out(), m_results.get()), __LINE__))
        return;
    m_resultsRun = std::make_unique<ScriptRun>(
        m_script, m_document->logSource(),
        [results = std::make_shared<decltype(results)>(std::move(results))](SCRIPT_RUNNER *runner) {
            if (runner)
                succeeded(ScriptRunnerProcessResults(runner, results->get(), true), __LINE__);
        });
    connect(m_resultsRun.get(), &ScriptRun::notice, this,
            [this](const QString &text) { m_document->messagesNotice(text); });
    connect(m_resultsRun.get(), &ScriptRun::finished, this, [this] {
        // The object is the sender of this signal, so it is deleted later and not in the middle of
        // its own emission. Giving it up first also means that processingResults() is already
        // false when resultsProcessed() is emitted.
        m_resultsRun.release()->deleteLater();
        emit resultsProcessed();
    });
}

// ---- The outline and the hex view -----------------------------------------------------------

void ParseController::outlineSelectionChanged()
{
    HexView *hexView = m_document->hexView();
    SelectionController *selection = hexView->selectionController();
    if (m_updatingResults || m_linking || !m_outline || !m_outline->connectedToHexView()
        || !selection || selection->selectionChangeInProgress())
        return;
    const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
    if (!rows.isEmpty()) {
        // Held until updateSelections() is done, because the selection's change signal leads to
        // caretMoved(), which would otherwise replace the outline's selection with a single
        // result.
        m_linking = true;
        selection->startSelectionChange();
        selection->removeAllSelections(false);
        int64_t lastStart = -1;
        for (const QModelIndex &row : rows) {
            RESULT *result = ResultsModel::resultForIndex(row);
            uint64_t start = 0;
            int64_t length = 0;
            // A result that cannot be queried is skipped; the loop goes on, so that
            // endSelectionChange() is still reached.
            if (!succeeded(ResultQueryStart(result, &start), __LINE__)
                || !succeeded(ResultQueryLength(result, &length), __LINE__))
                continue;
            if (int64_t(start) + length > selection->fileLength()) {
                TraceFatal(nullptr, kSource, __LINE__, "Selected position beyond file end");
                continue;
            }
            // The end is inclusive: start 16 and length 4 give 19, which still fits a file of 20
            // bytes. An empty result has no bytes to select and is only scrolled to.
            const int64_t end = length > 0 ? int64_t(start) + length - 1 : int64_t(start);
            hexView->ensurePosVisible(end);
            if (length > 0)
                selection->addSelection(int64_t(start), end);
            lastStart = int64_t(start);
        }
        // The ends were made visible in the loop; going back to the start of the last result shows
        // where it begins. -1 means that no row was usable.
        if (lastStart >= 0)
            hexView->ensurePosVisible(lastStart);
        selection->endSelectionChange();
        selection->updateSelections();
        m_linking = false;
    }
    hexView->viewport()->update();
}

void ParseController::caretMoved()
{
    SelectionController *selection = m_document->hexView()->selectionController();
    if (m_linking || m_updatingResults || !m_outline
        || !m_settings->value(QStringLiteral("HexViewConnectedToResults")).toBool()
        || !m_model.results() || !selection || selection->selectionChangeInProgress())
        return;
    const ByteSelection *caret = selection->selectionInProgress();
    // While a selection is being drawn its moving end counts as the caret, otherwise the cursor
    // position does.
    const int64_t position = caret ? caret->end() : selection->cursorPos();
    DYNAMIC_ARRAY stack;
    DynamicArrayInit(&stack, sizeof(RESULT *));
    RESULT *innermost = nullptr;
    // The query takes a position in bits, so byte 10 is asked for as 80. The last entry of the
    // stack is the innermost result.
    if (succeeded(ResultsQueryResultStack(m_model.results(), uint64_t(position) * 8,
                                          &stack, nullptr), __LINE__)
        && stack.cUsedEntries > 0)
        innermost = static_cast<RESULT **>(stack.pEntries)[stack.cUsedEntries - 1];
    // Frees only the array of pointers, whether or not the query succeeded; innermost was copied
    // out before and points to a result still owned by the results.
    DynamicArrayFree(&stack);
    const QModelIndex index = m_model.indexForResult(innermost);
    if (!index.isValid())
        return;
    // Selecting the row below triggers outlineSelectionChanged(), which would select the whole
    // result in the hex view and move the caret the user has just placed.
    m_linking = true;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        m_outline->expand(parent);
    m_outline->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_outline->scrollTo(index);
    m_linking = false;
}

// Without a result, or if its start cannot be read, the view scrolls to byte 0.
void ParseController::resultDoubleClicked(const QModelIndex &index)
{
    uint64_t start = 0;
    RESULT *result = ResultsModel::resultForIndex(index);
    if (!result || !succeeded(ResultQueryStart(result, &start), __LINE__))
        start = 0;
    m_document->hexView()->scrollToBytePos(start);
}

// ---- Export ---------------------------------------------------------------------------------

bool ParseController::exportResults(const QString &path, int format, QString *reason)
{
    const QFileInfo target(path);
    // Tests the flag and not the pointer: m_results already exists while a run is filling it, and
    // half-made results must not be written.
    if (!m_resultsHandedOver) {
        *reason = QCoreApplication::translate("Localizable", "There are no results to export.");
        return false;
    }
    if (!target.dir().exists()) {
        *reason = QCoreApplication::translate("Localizable", "The folder does not exist.");
        return false;
    }
    // The callback takes a plain context pointer and its lambda captures nothing, so what it needs
    // travels in this struct.
    struct Export {
        RESULTS *results;
        int format;
    } job{m_results.get(), format};
    const RC rc = FileSaveThroughTemporary(
        QFile::encodeName(path).constData(),
        [](void *context, GIO *stream) {
            const auto *job = static_cast<const Export *>(context);
            return ResultsExportToFile(job->results, stream, RESULTS_EXPORT_FORMAT(job->format));
        },
        &job);
    if (rc != 0) {
        TraceFailure(kSource, __LINE__, rc);
        // Preset to null, so that a code without a text still gives the caller a reason to show.
        const char *text = nullptr;
        ErrorQueryText(rc, &text);
        *reason = QString::fromUtf8(text ? text : "<unknown>");
        return false;
    }
    return true;
}

void ParseController::exportResultsInteractively(int format)
{
    const bool xml = format == 2;
    auto *dialog = new QFileDialog(m_document->documentWindow(),
                                   QCoreApplication::translate("Localizable", xml
                                       ? "Export results to XML file" : "Export results to text file"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setDefaultSuffix(xml ? QStringLiteral("xml") : QStringLiteral("txt"));
    dialog->setNameFilters({xml ? QStringLiteral("XML (*.xml)") : QStringLiteral("Text (*.txt)"),
                            QStringLiteral("All files (*)")});
    // The dialog does not block, so a new parse may have cleared the results by the time a file is
    // chosen. exportResults() checks again at that point, and the user gets the reason in the
    // warning.
    connect(dialog, &QFileDialog::fileSelected, this, [this, format](const QString &path) {
        QString reason;
        if (!exportResults(path, format, &reason))
            QMessageBox::warning(m_document->documentWindow(),
                                 QCoreApplication::translate("Localizable", "Export failed"),
                                 QCoreApplication::translate("Localizable",
                                     "The results could not be written to %1: %2").arg(path, reason));
    });
    dialog->open();
}
