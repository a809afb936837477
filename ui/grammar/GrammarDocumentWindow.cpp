#include "grammar/GrammarDocumentWindow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "grammar/GrammarDocument.h"
#include "grammar/GrammarInfoSheet.h"
#include "grammar/GrammarInspector.h"
#include "grammar/GrammarOutlineModel.h"
#include "grammar/GrammarOutlineView.h"
#include "shell/HelpBook.h"
#include "shell/Settings.h"
#include "shell/Updater.h"

GrammarDocumentWindow::GrammarDocumentWindow(GrammarDocument *document, QWidget *parent)
    : QWidget(parent), m_document(document), m_outline(new GrammarOutlineView(document)),
      m_inspector(new GrammarInspector(document)), m_appendButton(new QToolButton),
      m_messages(new QPlainTextEdit)
{
    auto *tools = new QToolBar;
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction *addStructure = addCommand(QStringLiteral("addStructure"), tr("Add Structure"), {},
                                       nullptr);
    connect(addStructure, &QAction::triggered, m_outline, &GrammarOutlineView::addEmptyStructure);
    tools->addAction(addStructure);
    QAction *remove = addCommand(QStringLiteral("remove"), tr("Remove"), QKeySequence::Delete,
                                 nullptr);
    connect(remove, &QAction::triggered, m_outline, &GrammarOutlineView::removeSelected);
    tools->addAction(remove);
    QAction *info = addCommand(QStringLiteral("showGrammarInfo"), tr("Grammar Properties..."),
                               QKeySequence(Qt::CTRL | Qt::Key_I), nullptr);
    connect(info, &QAction::triggered, this, [this] { showInfoSheet(false); });
    tools->addAction(info);
    tools->addAction(addCommand(QStringLiteral("exportGraphViz"), tr("Export GraphViz..."), {},
                                &GrammarDocumentWindow::chooseGraphVizFile));
    QAction *install = addCommand(QStringLiteral("install"), tr("Install"), {}, nullptr);
    connect(install, &QAction::triggered, m_document, &GrammarDocument::install);
    tools->addAction(install);
    QAction *mail = addCommand(QStringLiteral("emailGrammarAuthor"), tr("Mail Author"), {}, nullptr);
    connect(mail, &QAction::triggered, m_document, &GrammarDocument::emailGrammarAuthor);
    tools->addAction(mail);
    QAction *publish = addCommand(QStringLiteral("publish"), tr("Send to Maker"), {}, nullptr);
    connect(publish, &QAction::triggered, m_document, &GrammarDocument::publish);
    tools->addAction(publish);
    QAction *help = addCommand(QStringLiteral("showHelp"), tr("Help"), QKeySequence::HelpContents,
                               nullptr);
    connect(help, &QAction::triggered, this, [this] {
        QDesktopServices::openUrl(HelpBook::anchorUrl(
            m_document->currentHelpAnchor().mid(int(qstrlen("Quilvar_")))));
    });
    tools->addAction(help);

    m_appendButton->setText(QStringLiteral("+"));
    m_appendButton->setToolTip(tr("Append an element, or a structure when nothing is selected"));
    connect(m_appendButton, &QToolButton::clicked, this, &GrammarDocumentWindow::appendButtonPressed);
    auto *outlinePane = new QWidget;
    auto *outlineLayout = new QVBoxLayout(outlinePane);
    outlineLayout->setContentsMargins(0, 0, 0, 0);
    outlineLayout->addWidget(m_outline);
    outlineLayout->addWidget(m_appendButton, 0, Qt::AlignLeft);

    auto *editor = new QSplitter(Qt::Horizontal);
    editor->addWidget(outlinePane);
    editor->addWidget(m_inspector);
    editor->setStretchFactor(1, 1);
    editor->setSizes({260, 520});
    m_messages->setReadOnly(true);
    m_messages->setMaximumBlockCount(2000);
    auto *split = new QSplitter(Qt::Vertical);
    split->addWidget(editor);
    split->addWidget(m_messages);
    split->setStretchFactor(0, 1);
    split->setSizes({420, 80});
    split->setCollapsible(0, false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(tools);
    layout->addWidget(split);

    connect(m_outline->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                m_document->selectIndexPath(m_outline->outlineModel()->pathForIndex(current));
                updateActions();
            });
    connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &GrammarDocumentWindow::updateActions);
    connect(document, &GrammarDocument::messagesChanged, this,
            [this] { m_messages->setPlainText(m_document->messages().join(QLatin1Char('\n'))); });
    connect(document, &GrammarDocument::emailAuthorEnabledChanged, this,
            &GrammarDocumentWindow::updateActions);
    connect(document, &GrammarDocument::filePathChanged, this, &GrammarDocumentWindow::updateActions);
    connect(document, &GrammarDocument::versionWarningDue, this, [this] {
        if (isVisible())
            QTimer::singleShot(0, this, &GrammarDocumentWindow::showVersionWarning);
    });
    updateActions();
}

QAction *GrammarDocumentWindow::addCommand(const QString &name, const QString &text,
                                           const QKeySequence &keys,
                                           void (GrammarDocumentWindow::*slot)())
{
    auto *action = new QAction(text, this);
    action->setObjectName(name);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    if (slot)
        connect(action, &QAction::triggered, this, slot);
    addAction(action);
    return action;
}

QAction *GrammarDocumentWindow::action(const QString &name) const
{
    return findChild<QAction *>(name);
}

void GrammarDocumentWindow::updateActions()
{
    action(QStringLiteral("remove"))->setEnabled(m_outline->nonStartStructureIsSelected() ||
                                                 m_outline->structureElementIsSelected());
    action(QStringLiteral("emailGrammarAuthor"))->setEnabled(m_document->emailAuthorEnabled());
    action(QStringLiteral("install"))->setEnabled(m_document->canInstall());
}

void GrammarDocumentWindow::appendButtonPressed()
{
    const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        m_outline->addEmptyStructure();
        return;
    }
    if (QMenu *menu = m_outline->appendMenuForRow(rows.first())) {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_appendButton->mapToGlobal(QPoint(0, m_appendButton->height())));
    }
}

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
    connect(dialog, &QFileDialog::fileSelected, this, &GrammarDocumentWindow::exportToGraphViz);
    dialog->open();
}

void GrammarDocumentWindow::exportToGraphViz(const QString &path)
{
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
    if (std::exchange(m_shownOnce, true))
        return;
    QTimer::singleShot(0, this, &GrammarDocumentWindow::showVersionWarning);
    if (m_document->isNewDocument()) {
        m_document->clearNewDocument();
        QTimer::singleShot(0, this, [this] { showInfoSheet(true); });
    }
}
