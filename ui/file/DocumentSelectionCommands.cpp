/*
 * Builds the pane of a document window and keeps it in step with the document's selection
 * controller. A selection change runs through selectionChanged(), which updates the go-to field,
 * the height of the selections table and the path bar. In the other direction, the go-to field,
 * the go-to sheet and clicks in the path bar move the caret or extend the selection in that same
 * controller. Saving runs through the saver, whose signals drive the progress dialog and end in
 * saveFinished().
 */
#include "file/DocumentSelectionCommands.h"

#include <QEvent>
#include <QFileDialog>
#include <QMainWindow>
#include <QProgressDialog>
#include <QVBoxLayout>

#include "file/CompleteHexView.h"
#include "file/FillSelectionPanelController.h"
#include "file/GoToPosition.h"
#include "file/GoToPositionTextField.h"
#include "file/GotoPositionController.h"
#include "file/HexView.h"
#include "file/PathBar.h"
#include "file/ReferenceDocument.h"
#include "file/SelectionSaver.h"
#include "file/SelectionsTableView.h"
#include "grammar/UserAlerts.h"
#include "shell/AnimatedSplitView.h"
#include "shell/Settings.h"
#include "trace.h"

static const char kSource[] = "ui/file/DocumentSelectionCommands";

// Returns a reference to one static function, so assigning to the result replaces the dialog for
// all later saves.
std::function<QString(QWidget *, const QString &, const QString &)> &
DocumentSelectionCommands::chooseSavePath()
{
    static std::function<QString(QWidget *, const QString &, const QString &)> choose =
        [](QWidget *window, const QString &name, const QString &message) {
            QFileDialog dialog(window, message);
            dialog.setWindowModality(Qt::WindowModal);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setLabelText(QFileDialog::Accept, tr("Save"));
            dialog.selectFile(name);
            return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
        };
    return choose;
}

DocumentSelectionCommands::DocumentSelectionCommands(ReferenceDocument &document,
                                                     QMainWindow *window, CompleteHexView *hexView)
    : QObject(window), m_document(document), m_window(window), m_hexView(hexView),
      m_pane(new QWidget), m_hexSelectionsSplitView(new AnimatedSplitView(Qt::Vertical)),
      m_table(new SelectionsTableView), m_pathBar(new PathBar),
      m_goToField(new GoToPositionTextField), m_saver(new SelectionSaver(this))
{
    if (RC rc = ExpressionEvaluatorCreate(m_gotoEvaluator.out(), document.logSource()))
        TRACE_RC(rc);
    m_hexSelectionsSplitView->setObjectName(QStringLiteral("hexSelectionsSplitView"));
    m_hexSelectionsSplitView->addWidget(hexView);
    m_hexSelectionsSplitView->addWidget(m_table);
    m_hexSelectionsSplitView->setCollapsible(0, false);
    m_hexSelectionsSplitView->setStretchFactor(0, 1);
    m_hexSelectionsSplitView->setStretchFactor(1, 0);
    // The table starts collapsed. With the stretch factors above, extra height goes to the hex
    // view, which the user cannot collapse by dragging.
    m_hexSelectionsSplitView->setSizes({1, 0});
    m_hexSelectionsSplitView->installEventFilter(this);
    m_table->setSelectionController(document.selectionController());
    auto *layout = new QVBoxLayout(m_pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_hexSelectionsSplitView, 1);
    layout->addWidget(m_pathBar);

    connect(m_goToField, &GoToPositionTextField::jumpRequested, this,
            &DocumentSelectionCommands::jumpToPosition);
    connect(m_pathBar, &PathBar::clickedPath, this, [this](quint64 offset) {
        m_document.selectionController()->gotoPosition(int64_t(offset));
    });
    connect(document.selectionController(), &SelectionController::selectionChange, this,
            &DocumentSelectionCommands::selectionChanged);
    // An edit can empty the document or give it its first bytes, which decides whether the go-to
    // field is enabled.
    connect(&document, &ReferenceDocument::bytesChanged, this,
            &DocumentSelectionCommands::updateEnabledStates);
    connect(m_saver, &SelectionSaver::progressChanged, this, [this](int percent) {
        if (m_progress)
            m_progress->setValue(percent);
    });
    connect(m_saver, &SelectionSaver::finished, this, &DocumentSelectionCommands::saveFinished);
    // No signal has arrived yet, so the first state is set by hand.
    selectionChanged();
}

DocumentSelectionCommands::~DocumentSelectionCommands() = default;

void DocumentSelectionCommands::selectionChanged()
{
    updateEnabledStates();
    updateSelectionsTableHeight();
    updatePathControl();
}

void DocumentSelectionCommands::updateEnabledStates()
{
    m_goToField->setEnabled(m_document.length() > 0);
}

bool DocumentSelectionCommands::eventFilter(QObject *watched, QEvent *event)
{
    // A new size of the pane keeps the table's height: no animation when the window opens.
    if (watched == m_hexSelectionsSplitView && event->type() == QEvent::Resize)
        placeDivider(false);
    return QObject::eventFilter(watched, event);
}

void DocumentSelectionCommands::updateSelectionsTableHeight()
{
    const int visible = int(m_document.selectionController()->visibleSelections().size());
    const int height = m_table->heightForRows(visible);
    // Most selection changes leave the height as it is, and then the divider stays where it is.
    // The initial -1 differs from any real height, so the first call gets through.
    if (height == m_tableHeight)
        return;
    m_tableHeight = height;
    // With rows to show, the table keeps room for at least one; without them the minimum must be 0
    // so that it can collapse.
    m_table->setMinimumHeight(height > 0 ? m_table->heightForRows(1) : 0);
    // Animates only when the split view is on screen; the call from the constructor places the
    // divider at once.
    placeDivider(m_hexSelectionsSplitView->isVisible());
}

void DocumentSelectionCommands::placeDivider(bool animated)
{
    const int height = std::max(m_tableHeight, 0);
    const int total = m_hexSelectionsSplitView->height();
    const int divider = m_hexSelectionsSplitView->handleWidth();
    // The handle takes space only when the table is shown: a total of 600, a table of 100 and a
    // handle of 5 put the divider at 495, while no table puts it at 600. A pane lower than the
    // table gives 0.
    const int position = std::max(total - height - (height ? divider : 0), 0);
    if (animated)
        m_hexSelectionsSplitView->setPosition(position);
    else
        m_hexSelectionsSplitView->placeDivider(position);
}

void DocumentSelectionCommands::updatePathControl()
{
    const SelectionController *selection = m_document.selectionController();
    const ByteSelection *caret = selection->selectionInProgress();
    // A selection in progress supplies the position through its end; otherwise the cursor position
    // counts.
    const int64_t position = caret ? caret->end() : selection->cursorPos();
    m_pathBar->setPathComponentCells(pathComponentCells(m_hexView->hexView()->results(), position));
}

void DocumentSelectionCommands::saveSelection()
{
    const SelectionController *selection = m_document.selectionController();
    const ByteSelection *inProgress = selection->selectionInProgress();
    // Needs a selection in progress, and refuses while an earlier save is still running.
    if (!inProgress || m_saver->isRunning())
        return;
    const std::optional<QString> name = SelectionSaver::suggestedName(
        m_hexView->hexView()->results(), inProgress->firstByte(), inProgress->lastByte());
    if (!name)
        return;
    // The suggested name comes from the selection in progress alone, but the message takes the
    // total length, because saveSelectedBytes() writes all selections.
    const QString path =
        chooseSavePath()(m_window, *name, SelectionSaver::saveMessage(selection->totalLength()));
    if (!path.isEmpty())
        saveSelectedBytes(path);
}

void DocumentSelectionCommands::saveSelectedBytes(const QString &path)
{
    const SelectionController *selection = m_document.selectionController();
    QList<BYTEARRAYRANGE> ranges;
    for (int k = 0; k < selection->count(); ++k) {
        const ByteSelection *range = selection->selectionAtIndex(k);
        ranges.append({uint64_t(range->firstByte()), uint64_t(range->length())});
    }
    // When the saver does not start, the earlier save path stays and no dialog appears.
    if (!m_saver->start(m_document.byteArray(), ranges, path))
        return;
    m_savePath = path;
    m_progress = new QProgressDialog(tr("Saving the selection…"), tr("Cancel"), 0, 100, m_window);
    m_progress->setObjectName(QStringLiteral("saveSelectionProgress"));
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(500);
    // With auto reset on, the dialog would reset itself at 100 percent; here it stays until
    // saveFinished() deletes it.
    m_progress->setAutoReset(false);
    connect(m_progress, &QProgressDialog::canceled, m_saver, &SelectionSaver::cancel);
    m_progress->setValue(0);
    updateEnabledStates();
}

void DocumentSelectionCommands::saveFinished(int rc)
{
    // Deleting through the guarded pointer also clears it, so the check in the progress handler
    // skips any late report.
    delete m_progress;
    updateEnabledStates();
    // Success and a cancelled save end silently; other codes show the error, provided a prompt
    // function is set.
    if (rc != 0 && rc != RC_CANCELED)
        if (const auto &showError = DorvaneDocument::prompts().showError)
            showError(m_document, tr("The selection could not be saved to '%1'.").arg(m_savePath));
}

void DocumentSelectionCommands::fillSelection()
{
    const ByteSelection *inProgress = m_document.selectionController()->selectionInProgress();
    if (!inProgress)
        return;
    if (!m_fill)
        m_fill = new FillSelectionPanelController(m_window);
    // The panel is reused, so range, encoding and array are handed over again before each showing.
    m_fill->setStart(inProgress->firstByte());
    m_fill->setLength(inProgress->length());
    m_fill->setEncoding(m_hexView->hexView()->encoding());
    m_fill->setByteArray(m_document.byteArray());
    m_fill->setSelectionController(m_document.selectionController());
    m_fill->showSheet();
}

void DocumentSelectionCommands::jumpToPosition()
{
    SelectionController *selection = m_document.selectionController();
    const GoToTarget target = goToTarget(m_gotoEvaluator.get(), m_document.logSource(),
                                         m_goToField->text(), selection->cursorPos());
    switch (target.outcome) {
    case GoToTarget::Position:
        if (m_goToField->shiftPressed())
            selection->extendSelectionToByte(target.position);
        else
            selection->gotoPosition(target.position);
        break;
    case GoToTarget::ParseError:
        UserAlerts::current().beep();
        // A negative start means there is no place to mark, so the beep is the only sign.
        if (target.errorStart >= 0)
            markFault(target.errorStart, target.errorEnd);
        break;
    default:
        break;
    }
}

void DocumentSelectionCommands::markFault(int first, int last)
{
    // A fault at the end of the text marks its last character.
    const int end = int(m_goToField->text().size()) - 1;
    // Both ends are clamped to the last character: for "12+" with a fault at 3 to 3, the last
    // index is 2, so one character, the "+", is selected.
    first = std::min(first, end);
    m_goToField->setSelection(first, std::min(last, end) - first + 1);
}

void DocumentSelectionCommands::showGotoPositionSheet()
{
    if (!m_gotoSheet) {
        m_gotoSheet = new GotoPositionController(m_window);
        // Connected only when the sheet is created; connecting at each showing would repeat the
        // jump.
        connect(m_gotoSheet, &GotoPositionController::gotoPosition, this, [this](qint64 position) {
            m_document.selectionController()->gotoPosition(position);
        });
    }
    const Settings *settings = Settings::shared();
    m_gotoSheet->setFileSize(m_document.length());
    // File size and caret may have changed since the last showing, so the reused sheet gets them
    // anew.
    m_gotoSheet->setPosition(m_document.selectionController()->cursorPos());
    // Starts in hex for the setting value 0, which is also what text that is not a number converts
    // to; without settings it does not.
    m_gotoSheet->setStartEditingHex(
        settings && settings->value(QStringLiteral("LineOffsetFormat")).toInt() == 0);
    m_gotoSheet->showSheet();
}
