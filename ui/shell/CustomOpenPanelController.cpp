/*
 * Wraps one reusable file dialog, adding a check box for hidden files and a starting folder that
 * lasts for a single run.
 */
#include "shell/CustomOpenPanelController.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>

CustomOpenPanelController::CustomOpenPanelController(QObject *parent)
    : QObject(parent), m_panel(new QFileDialog), m_showHiddenFilesButton(new QCheckBox)
{
    // Qt's own dialog has a widget layout that the check box can be added to; a native one would
    // not show it.
    m_panel->setOption(QFileDialog::DontUseNativeDialog);
    m_panel->setFileMode(QFileDialog::ExistingFiles);
    m_panel->setAcceptMode(QFileDialog::AcceptOpen);
    m_panel->setWindowTitle(tr("Open"));
    m_showHiddenFilesButton->setText(tr("Show hidden files"));
    if (auto *grid = qobject_cast<QGridLayout *>(m_panel->layout()))
        grid->addWidget(m_showHiddenFilesButton, grid->rowCount(), 0, 1, grid->columnCount());
    connect(m_showHiddenFilesButton, &QCheckBox::toggled, this,
            &CustomOpenPanelController::showHiddenFilesChanged);
    m_plainFolder = m_panel->directory().absolutePath();
}

CustomOpenPanelController::~CustomOpenPanelController()
{
    // The dialog was created without a parent, so it is deleted here.
    delete m_panel;
}

void CustomOpenPanelController::showHiddenFilesChanged(bool on)
{
    m_showHiddenFiles = on;
    // When called from code, this makes the box emit toggled and enter here once more with the
    // same value, where it changes nothing.
    m_showHiddenFilesButton->setChecked(on);
    const QDir::Filters filters = m_panel->filter();
    m_panel->setFilter(on ? filters | QDir::Hidden : filters & ~QDir::Hidden);
}

void CustomOpenPanelController::setDirectoryURL(const QString &folder)
{
    // Saved on the first call only: with /a current, setting /b and then /c still returns to /a.
    if (!m_pathWasSet)
        m_plainFolder = m_panel->directory().absolutePath();
    m_pathWasSet = true;
    m_panel->setDirectory(folder);
}

QStringList CustomOpenPanelController::showOpenDialog()
{
    const bool accepted = m_panel->exec() == QDialog::Accepted;
    const QStringList chosen = accepted ? m_panel->selectedFiles() : QStringList();
    if (m_pathWasSet) {
        m_pathWasSet = false;
        m_panel->setDirectory(m_plainFolder);
    } else {
        m_plainFolder = m_panel->directory().absolutePath();
    }
    return chosen;
}
