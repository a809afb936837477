/*
 * Builds the editor page for one grammar document: an outline beside an inspector, a message pane
 * below, and a set of actions shared by a menu and a tool bar. Outline moves go to the document as
 * index paths, and the document's signals come back as message text and as a call to
 * updateActions(), which sets the state of the actions from scratch. Commands pass on to the
 * outline or the document, and dialogs are opened without blocking. Work due at first show, the
 * version warning and the info sheet of a new grammar, is queued so that it runs after the show
 * event.
 */
#include "grammar/GrammarDocumentWindow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "grammar/GrammarDocument.h"
#include "grammar/GrammarInfoSheet.h"
#include "grammar/GrammarInspector.h"
#include "grammar/GrammarOutlineModel.h"
#include "grammar/GrammarOutlineView.h"
#include "shell/AnimatedSplitView.h"
#include "shell/HelpBook.h"
#include "shell/Settings.h"
#include "shell/Updater.h"

namespace {

// The window's commands, once: its "Grammar" menu and tool bar are made from this table.
struct Command {
    // Becomes the action's object name, the key by which action() finds it; a name changed here
    // must change in updateActions() too, which uses the result without a null check.
    const char *name;
    // Only marked for translation in the table; tr() looks it up when the action is made.
    const char *text; // with its mnemonic
    // An empty sequence leaves the command without a shortcut.
    QKeySequence keys;
    void (GrammarDocumentWindow::*run)();
};

} // namespace

// The actions are made first, then the panes, then the connections. Widgets created here without a
// parent get one when a layout, splitter or scroll area takes them in.
GrammarDocumentWindow::GrammarDocumentWindow(GrammarDocument *document, QWidget *parent)
    : QWidget(parent), m_document(document), m_outline(new GrammarOutlineView(document)),
      m_inspector(new GrammarInspector(document)), m_appendButton(new QToolButton),
      m_messages(new QPlainTextEdit), m_menu(new QMenu(tr("&Grammar"), this))
{
    m_menu->setObjectName(QStringLiteral("grammarMenu"));
    using W = GrammarDocumentWindow;
    // The order of the rows is the order in both the menu and the tool bar.
    const Command commands[] = {
        {"addStructure", QT_TR_NOOP("Add &Structure"), {}, &W::addStructure},
        {"remove", QT_TR_NOOP("&Remove"), QKeySequence::Delete, &W::removeSelected},
        {"showGrammarInfo", QT_TR_NOOP("Grammar &Properties..."), QKeySequence(Qt::CTRL | Qt::Key_I), &W::showGrammarInfo},
        {"exportGraphViz", QT_TR_NOOP("&Export GraphViz..."), {}, &W::chooseGraphVizFile},
        {"install", QT_TR_NOOP("&Install"), {}, &W::install},
        {"emailGrammarAuthor", QT_TR_NOOP("&Mail Author"), {}, &W::emailGrammarAuthor},
        {"publish", QT_TR_NOOP("Send to Ma&ker"), {}, &W::publish},
        {"showMessages", QT_TR_NOOP("Hide Messa&ges"), {}, &W::toggleMessages},
        // F1 is the application's help in every window: a second F1 here would trigger neither.
        {"showHelp", QT_TR_NOOP("&Help"), {}, &W::showHelp},
    };
    auto *tools = new QToolBar;
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (const Command &command : commands) {
        auto *action = new QAction(tr(command.text), this);
        action->setObjectName(QLatin1String(command.name));
        action->setShortcut(command.keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, command.run);
        // The shortcut context is judged by the widgets that hold the action, so the window itself
        // must hold it, not just the menu and tool bar.
        addAction(action);
        m_menu->addAction(action);
        tools->addAction(action);
    }

    m_appendButton->setText(QStringLiteral("+"));
    m_appendButton->setToolTip(tr("Append an element, or a structure when nothing is selected"));
    connect(m_appendButton, &QToolButton::clicked, this, &GrammarDocumentWindow::appendButtonPressed);
    auto *outlinePane = new QWidget;
    auto *outlineLayout = new QVBoxLayout(outlinePane);
    outlineLayout->setContentsMargins(0, 0, 0, 0);
    outlineLayout->addWidget(m_outline);
    outlineLayout->addWidget(m_appendButton, 0, Qt::AlignLeft);

    auto *editor = new AnimatedSplitView(Qt::Horizontal);
    editor->addWidget(outlinePane);
    // The inspector scrolls rather than making the window taller than a small screen.
    auto *inspectorScroll = new QScrollArea;
    inspectorScroll->setWidget(m_inspector);
    inspectorScroll->setWidgetResizable(true);
    inspectorScroll->setFrameShape(QFrame::NoFrame);
    editor->addWidget(inspectorScroll);
    editor->setStretchFactor(1, 1);
    editor->setSizes({260, 520});
    m_messages->setReadOnly(true);
    // Beyond 2000 lines the oldest drop out of the view; the document's own list is not shortened
    // by this.
    m_messages->setMaximumBlockCount(2000);
    m_split = new AnimatedSplitView(Qt::Vertical);
    m_split->setObjectName(QStringLiteral("messageSplit"));
    m_split->addWidget(editor);
    m_split->addWidget(m_messages);
    m_split->setStretchFactor(0, 1);
    m_split->setSizes({420, 80});
    // The editor can't be collapsed, but the message pane can, and toggleMessages() relies on that
    // to hide it.
    m_split->setCollapsible(0, false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(tools);
    layout->addWidget(m_split);

    // The document takes the new path first, so that updateActions() then asks about the new
    // selection.
    connect(m_outline->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                m_document->selectIndexPath(m_outline->outlineModel()->pathForIndex(current));
                updateActions();
            });
    // The view moves its current row while rows go, before the engine's paths and the rows'
    // agree again: once they do, the document is given the current row's node again.
    GrammarOutlineModel *rows = m_outline->outlineModel();
    connect(rows, &GrammarOutlineModel::rowsRemoved, this, &GrammarDocumentWindow::showCurrentRow);
    connect(rows, &GrammarOutlineModel::rowsInserted, this, &GrammarDocumentWindow::showCurrentRow);
    connect(rows, &GrammarOutlineModel::rowsMoved, this, &GrammarDocumentWindow::showCurrentRow);
    connect(rows, &GrammarOutlineModel::layoutChanged, this, &GrammarDocumentWindow::showCurrentRow);
    connect(rows, &GrammarOutlineModel::modelReset, this, &GrammarDocumentWindow::showCurrentRow);
    // The selection can change while the current row stays, for example when it is cleared, and
    // whether Remove is enabled depends on the selection.
    connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &GrammarDocumentWindow::updateActions);
    // The whole text is set again from the document's list on each change, so a shortened or
    // emptied list shows correctly as well.
    connect(document, &GrammarDocument::messagesChanged, this,
            [this] { m_messages->setPlainText(m_document->messages().join(QLatin1Char('\n'))); });
    connect(document, &GrammarDocument::emailAuthorEnabledChanged, this,
            &GrammarDocumentWindow::updateActions);
    connect(document, &GrammarDocument::filePathChanged, this, &GrammarDocumentWindow::updateActions);
    // A hidden window leaves the warning to its first showEvent(). The zero timer lets the code
    // that emitted the signal return before a box opens.
    connect(document, &GrammarDocument::versionWarningDue, this, [this] {
        if (isVisible())
            QTimer::singleShot(0, this, &GrammarDocumentWindow::showVersionWarning);
    });
    if (Settings *settings = Settings::shared())
        connect(settings, &Settings::changed, this, [this](const QString &key) {
            if (key == QLatin1String("MakerMailAddress"))
                updateActions();
        });
    // Catches changes that none of the signals connected above report, just before the user sees
    // the menu.
    connect(m_menu, &QMenu::aboutToShow, this, &GrammarDocumentWindow::updateActions);
    // Must come after the table loop, since it looks the actions up by name.
    updateActions();
}

void GrammarDocumentWindow::addMenuTo(QMenuBar *bar)
{
    // After the File and Edit menus.
    const QList<QAction *> menus = bar->actions();
    // With fewer than three menus value(2) is null, and insertMenu() then appends at the end.
    bar->insertMenu(menus.value(2), m_menu);
}

QAction *GrammarDocumentWindow::action(const QString &name) const
{
    return findChild<QAction *>(name);
}

// Compares nodes, not paths: a row that only moved still has the same node, and the document is
// left alone. With no current row nothing is sent either.
void GrammarDocumentWindow::showCurrentRow()
{
    GrammarOutlineModel *rows = m_outline->outlineModel();
    const QModelIndex current = m_outline->currentIndex();
    if (current.isValid() && rows->nodeForIndex(current) != m_document->currentGrammarNode())
        m_document->selectIndexPath(rows->pathForIndex(current));
}

// Safe to call at any time after construction, because it derives each state anew and keeps none
// of its own.
void GrammarDocumentWindow::updateActions()
{
    action(QStringLiteral("remove"))->setEnabled(m_outline->nonStartStructureIsSelected() ||
                                                 m_outline->structureElementIsSelected());
    action(QStringLiteral("emailGrammarAuthor"))->setEnabled(m_document->emailAuthorEnabled());
    action(QStringLiteral("install"))->setEnabled(m_document->canInstall());
    QAction *publish = action(QStringLiteral("publish"));
    const bool addressed = !GrammarDocument::makerAddress().isEmpty();
    publish->setEnabled(addressed);
    publish->setToolTip(addressed ? tr("Mail the grammar to %1").arg(GrammarDocument::makerAddress())
                                  : tr("No maker address is set (the MakerMailAddress setting)"));
    publish->setStatusTip(publish->toolTip());
    action(QStringLiteral("showMessages"))
        ->setText(m_messagesHidden ? tr("Show Messa&ges") : tr("Hide Messa&ges"));
}

void GrammarDocumentWindow::addStructure()
{
    m_outline->addEmptyStructure();
}

void GrammarDocumentWindow::removeSelected()
{
    m_outline->removeSelected();
}

void GrammarDocumentWindow::showGrammarInfo()
{
    // False tells the sheet that the grammar is not a new one; showEvent() passes true.
    showInfoSheet(false);
}

void GrammarDocumentWindow::install()
{
    m_document->install();
}

void GrammarDocumentWindow::emailGrammarAuthor()
{
    m_document->emailGrammarAuthor();
}

void GrammarDocumentWindow::publish()
{
    m_document->publish();
}

void GrammarDocumentWindow::toggleMessages()
{
    m_messagesHidden = !m_messagesHidden;
    if (m_messagesHidden) {
        // Remembers the height for the way back, at least 40, so that a pane the user had dragged
        // shut (height 0) still returns visible.
        m_shownMessageHeight = std::max(m_split->sizes().value(1), 40);
        // Puts the handle at the very bottom, which leaves the message pane no room.
        m_split->setPosition(m_split->height());
    } else {
        // The position is the height left to the editor: in a split 500 high with a handle of 5
        // and a remembered height of 80 it is 415.
        m_split->setPosition(m_split->height() - m_shownMessageHeight - m_split->handleWidth());
    }
    updateActions();
}

void GrammarDocumentWindow::showHelp()
{
    // Cuts the prefix off by its length without comparing it, so anchors must begin with it:
    // "Quilvar_GrammarDocument" gives "GrammarDocument".
    QDesktopServices::openUrl(
        HelpBook::anchorUrl(m_document->currentHelpAnchor().mid(int(qstrlen("Quilvar_")))));
}

void GrammarDocumentWindow::appendButtonPressed()
{
    // Asks for selected rows rather than the current one, which can remain after the selection is
    // cleared.
    const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        m_outline->addEmptyStructure();
        return;
    }
    // A null menu means nothing is shown. A menu that is returned deletes itself on closing, so
    // each call must hand out a fresh one; popup() returns at once, before a choice is made.
    if (QMenu *menu = m_outline->appendMenuForRow(rows.first())) {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_appendButton->mapToGlobal(QPoint(0, m_appendButton->height())));
    }
}

// The sheet is made on first use and kept, so later calls show the same one again.
GrammarInfoSheet *GrammarDocumentWindow::showInfoSheet(bool newGrammar)
{
    if (!m_infoSheet)
        m_infoSheet = new GrammarInfoSheet(m_document, this);
    m_infoSheet->showSheet(newGrammar);
    return m_infoSheet;
}

void GrammarDocumentWindow::chooseGraphVizFile()
{
    auto *dialog = new QFileDialog(this, tr("Export results to GraphViz"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setLabelText(QFileDialog::Accept, tr("Export"));
    dialog->setNameFilters({tr("GraphViz files (*.dot)"), tr("All files (*)")});
    dialog->setDefaultSuffix(QStringLiteral("dot"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Sent only when the user accepts a file; cancelling just closes and deletes the dialog.
    connect(dialog, &QFileDialog::fileSelected, this, &GrammarDocumentWindow::exportToGraphViz);
    dialog->open();
}

void GrammarDocumentWindow::exportToGraphViz(const QString &path)
{
    // Zero means success. After a failure the document holds the description and reason shown
    // below.
    if (path.isEmpty() || m_document->exportToGraphViz(path) == 0)
        return;
    QApplication::beep();
    auto *box = new QMessageBox(QMessageBox::Warning, m_document->errorDescription(),
                                m_document->errorDescription(), QMessageBox::Ok, this);
    box->setInformativeText(m_document->errorReason());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void GrammarDocumentWindow::showVersionWarning()
{
    // Taking the warning also clears it, so if both the signal and the first show have queued this
    // call, only one box appears.
    if (!m_document->takeVersionWarning())
        return;
    auto *box = new QMessageBox(QMessageBox::Information, tr("Version mismatch"),
                                tr("Version mismatch"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("versionWarning"));
    box->setInformativeText(tr("The opened grammar was created with a newer version"));
    QPushButton *check = box->addButton(tr("Check for new version"), QMessageBox::AcceptRole);
    box->addButton(tr("Ignore"), QMessageBox::RejectRole);
    QPushButton *download = box->addButton(tr("Go to Download Page"), QMessageBox::ActionRole);
    box->setDefaultButton(check);
    // Ignore, or a lack of settings, does nothing, and an empty download page opens nothing.
    connect(box, &QMessageBox::buttonClicked, this, [check, download](QAbstractButton *clicked) {
        Settings *settings = Settings::shared();
        if (!settings || (clicked != check && clicked != download))
            return;
        Updater updater(*settings, [](const QUrl &url) { return QDesktopServices::openUrl(url); });
        if (clicked == check)
            updater.checkForUpdates();
        else if (!updater.downloadPage().isEmpty())
            QDesktopServices::openUrl(updater.downloadPage());
    });
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void GrammarDocumentWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later shows, such as after a tab change or restoring the window, stop here; the rest is for
    // the first show only.
    if (std::exchange(m_shownOnce, true))
        return;
    // Picks up a warning that fell due while the window was still hidden.
    QTimer::singleShot(0, this, &GrammarDocumentWindow::showVersionWarning);
    if (m_document->isNewDocument()) {
        // Cleared before the sheet is queued, so the document asks for it once only.
        m_document->clearNewDocument();
        QTimer::singleShot(0, this, [this] { showInfoSheet(true); });
    }
}
