/*
 * Shows the recent files in a list and opens the selected ones through the host. showWindow()
 * reloads the list each time: loadRecentFiles() builds m_recent with recentRows(), fills the model
 * in the same order and selects the files stored under "recentlyOpenedFiles". This shared order
 * lets selectedFiles() turn a row number back into a file. OK and a double click both pass that
 * selection to openFiles(), which reports failures and closes the window if at least one file
 * opened.
 */
#include "shell/StartPanelController.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "shell/ApplicationLog.h"
#include "shell/DorvaneApplication.h"
#include "shell/Settings.h"

StartPanelController::StartPanelController(GreetingHost host, QWidget *parent)
    : GreetingWindow(std::move(host), parent), m_model(new QStandardItemModel(this)),
      m_list(new QListView(this))
{
    setObjectName(QStringLiteral("StartPanel"));
    setWindowTitle(DorvaneApplication::appName());
    m_list->setModel(m_model);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setUniformItemSizes(true);
    auto *buttons = new QDialogButtonBox;
    m_newGrammar = buttons->addButton(tr("New &Grammar"), QDialogButtonBox::ActionRole);
    QPushButton *open = buttons->addButton(tr("&Open…"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    m_ok = buttons->addButton(QDialogButtonBox::Ok);
    // Return is OK's, whichever button has the focus.
    for (QAbstractButton *button : buttons->buttons())
        if (auto *push = qobject_cast<QPushButton *>(button))
            push->setAutoDefault(false);
    // Set after auto-default is switched off on the buttons, since a focused auto-default button
    // would take Return for itself.
    m_ok->setDefault(true);
    connect(m_newGrammar, &QPushButton::clicked, this, &GreetingWindow::newGrammar);
    connect(open, &QPushButton::clicked, this, &GreetingWindow::openDocument);
    connect(buttons, &QDialogButtonBox::rejected, this, &GreetingWindow::cancel);
    connect(m_ok, &QPushButton::clicked, this, [this] { openFiles(selectedFiles()); });
    connect(m_list, &QListView::doubleClicked, this, [this] { openFiles(selectedFiles()); });
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Recently used files:")));
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    resize(480, 360);
    addMenuBar();
}

// Appends to selected without clearing it, so pass an empty list. For recent files a, b, c with b
// and c open at the last quit, it receives 1 and 2.
QList<OpenedFile> StartPanelController::recentRows(const QList<QUrl> &recent,
                                                   const QStringList &recentlyOpened,
                                                   QList<int> *selected)
{
    QList<OpenedFile> rows;
    for (const QUrl &url : recent) {
        // Compares the toString() form, the one recentlyOpenedFiles() produces; another form of
        // the same URL would not match.
        if (recentlyOpened.contains(url.toString()))
            selected->append(int(rows.size()));
        // The row number above was taken before this append, so it is the index this file gets.
        rows.append({url.fileName(), url.toLocalFile(), url});
    }
    return rows;
}

void StartPanelController::loadRecentFiles()
{
    // Without shared settings the list still fills, but nothing is preselected.
    const QStringList opened =
        Settings::shared()
            ? Settings::shared()->value(QStringLiteral("recentlyOpenedFiles")).toStringList()
            : QStringList();
    QList<int> selected;
    m_recent = recentRows(m_host.recentUrls ? m_host.recentUrls() : QList<QUrl>(), opened,
                          &selected);
    m_model->clear();
    for (const OpenedFile &file : m_recent) {
        auto *item = new QStandardItem(file.lastPathComponent);
        item->setToolTip(file.path);
        m_model->appendRow(item);
    }
    m_list->clearSelection();
    // Select adds to the selection, so each earlier row stays selected.
    for (int row : selected)
        m_list->selectionModel()->select(m_model->index(row, 0), QItemSelectionModel::Select);
}

void StartPanelController::showWindow()
{
    m_newGrammar->setEnabled(true);
    loadRecentFiles();
    showCentred();
    m_list->setFocus();
}

QList<OpenedFile> StartPanelController::selectedFiles() const
{
    QList<OpenedFile> files;
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    // The selection model promises no order; sorting makes the files open from the top of the list
    // down.
    std::sort(rows.begin(), rows.end());
    for (const QModelIndex &index : rows)
        files.append(m_recent.value(index.row()));
    return files;
}

// Every file is tried even after a failure. With three files and one failing, the alert names that
// one and the window closes; with all three failing it stays.
void StartPanelController::openFiles(const QList<OpenedFile> &files)
{
    if (files.isEmpty())
        return;
    QStringList failed;
    for (const OpenedFile &file : files) {
        // A missing openUrl counts as an error for each file, so the alert appears and the window
        // stays.
        const QString error = m_host.openUrl ? m_host.openUrl(file.url) : tr("No document controller.");
        if (error.isNull())
            continue;
        failed << tr("%1: %2").arg(file.path, error);
        // A warning: the alert tells it, no message window comes over the start window.
        if (ApplicationLog *log = ApplicationLog::shared())
            log->message(
                SEVERITY_WARNING,
                QStringLiteral("Error opening URL '%1': '%2'").arg(file.url.toString(), error));
    }
    if (!failed.isEmpty() && m_host.alert)
        m_host.alert(tr("These files could not be opened:\n%1").arg(failed.join(QLatin1Char('\n'))));
    // The window stays for another choice when nothing opened.
    if (failed.size() < files.size())
        closeOnceAnotherWindowShows();
}
