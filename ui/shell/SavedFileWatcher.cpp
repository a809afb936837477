/*
 * Gathers raw watch events into batches and, on request, asks the user what to do with the file.
 * An event passes through eventSeen(), which compares the file's state and starts the timer, to
 * deliverBatch(), which sets the changed flag and tells an observing document.
 * checkIfFileChanged() sets the flags by looking at the file itself. askUserIfChanged() uses up
 * one flag per call and waits in a local loop that keep() or revert() ends. After stopWatching()
 * neither events nor checks set a flag.
 */
#include "shell/SavedFileWatcher.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMainWindow>

#include <sys/stat.h>

#include "shell/DorvaneDocument.h"
#include "shell/EngineString.h"
#include "shell/FileChangeObserver.h"
#include "shell/FileChangedPanel.h"
#include "trace.h"

static const char kSource[] = "ui/shell/SavedFileWatcher";

SavedFileWatcher::SavedFileWatcher(DorvaneDocument *document, const QString &path,
                                   QObject *parent)
    : QObject(parent), m_document(document), m_path(path),
      m_watcher(std::make_unique<QFileSystemWatcher>())
{
    m_batch.setSingleShot(true);
    m_batch.setInterval(kBatchMs);
    connect(&m_batch, &QTimer::timeout, this, &SavedFileWatcher::deliverBatch);
    // Taken before the watch starts, so the first folder event has a state to compare with.
    m_state = stateOf(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (!m_watcher->addPath(folder))
        TraceFatal(nullptr, kSource, __LINE__, "Error starting watching of file '%s'",
                   qUtf8Printable(path));
    m_watcher->addPath(path);
    connect(m_watcher.get(), &QFileSystemWatcher::fileChanged, this,
            [this] { eventSeen(false); });
    connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this,
            [this] { eventSeen(true); });
    updateModifiedDate();
}

SavedFileWatcher::~SavedFileWatcher()
{
    stopWatching();
    endSheet();
    // The QPointer is null if the panel has already been destroyed, and deleting null does
    // nothing.
    delete m_panel.data();
}

void SavedFileWatcher::stopWatching()
{
    m_batch.stop();
    m_watcher.reset();
}

SavedFileWatcher::FileState SavedFileWatcher::stateOf(const QString &path)
{
    struct stat status;
    FileState state;
    // A missing file gives the default state, so two looks at a missing file compare equal and
    // folder events about other files stay ignored.
    if (stat(QFile::encodeName(path).constData(), &status) != 0)
        return state;
    state.exists = true;
    state.inode = status.st_ino;
    state.size = quint64(status.st_size);
    state.modifiedNs = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
    state.changedNs = status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec;
    return state;
}

void SavedFileWatcher::eventSeen(bool fromFolder)
{
    // A folder event counts only when it touched the watched file.
    const FileState now = stateOf(m_path);
    if (fromFolder && now == m_state)
        return;
    m_state = now;
    // Qt stops watching a file that is removed or replaced, so without adding the path again later
    // writes in place would go unseen.
    if (now.exists && m_watcher && !m_watcher->files().contains(m_path))
        m_watcher->addPath(m_path); // the file was replaced or made again
    // A running timer is not restarted: events at 0, 150 and 250 ms give one batch at 200 ms and
    // another at 450 ms.
    if (!m_batch.isActive())
        m_batch.start();
}

void SavedFileWatcher::deliverBatch()
{
    if (!m_watcher)
        return;
    setFileHasChanged();
    if (auto *observer = dynamic_cast<FileChangeObserver *>(m_document.data()))
        observer->fileChanged(m_path);
    emit batchSeen();
}

void SavedFileWatcher::setFileHasChanged()
{
    if (m_watcher)
        m_fileChanged = true;
}

void SavedFileWatcher::setFileHasDisappeared()
{
    if (m_watcher)
        m_fileDeleted = true;
}

void SavedFileWatcher::updateModifiedDate()
{
    const EngineString path = EngineString::fromQString(m_path);
    DATETIME creation = {}, modification, access;
    if (RC rc = FileQueryDate(path.handle(), &creation, &modification, &access); rc != 0) {
        TRACE_RC(rc);
        return;
    }
    // The baseline for checkIfFileChanged(), which does not move it: a difference is found again
    // by each check until this method runs.
    m_lastDateTime = creation;
}

void SavedFileWatcher::checkIfFileChanged()
{
    const EngineString path = EngineString::fromQString(m_path);
    bool exists = false;
    if (RC rc = FileQueryExists(path.handle(), &exists); rc != 0) {
        TRACE_RC(rc);
        return;
    }
    if (!exists) {
        setFileHasDisappeared();
        return;
    }
    DATETIME creation = {}, modification, access;
    if (RC rc = FileQueryDate(path.handle(), &creation, &modification, &access); rc != 0) {
        TRACE_RC(rc);
        return;
    }
    if (creation.cSeconds != m_lastDateTime.cSeconds ||
        creation.cNanoSeconds != m_lastDateTime.cNanoSeconds)
        setFileHasChanged();
}

void SavedFileWatcher::askUserIfChanged()
{
    if (m_displayingSheet || !(m_fileChanged || m_fileDeleted) || !m_document)
        return;
    const bool unsaved = m_document->isModified();
    // When both flags are set, the change is reported first and the deletion waits for the next
    // call.
    const QString what = m_fileChanged ? tr("modified") : tr("deleted");
    m_warningText =
        unsaved ? tr("The file has been %1 by another application.\nThere are also unsaved "
                     "changes in Quilvar\n\nDo you want to keep the Quilvar version or revert "
                     "to the version on disk?")
                      .arg(what)
                : tr("The file has been %1 by another application.\n\nDo you want to keep the "
                     "Quilvar version or revert to the version on disk?")
                      .arg(what);
    (m_fileChanged ? m_fileChanged : m_fileDeleted) = false;

    m_displayingSheet = true;
    if (!m_panel) {
        m_panel = new FileChangedPanel(m_document->window());
        connect(m_panel, &FileChangedPanel::keepChosen, this, &SavedFileWatcher::keep);
        connect(m_panel, &FileChangedPanel::revertChosen, this, &SavedFileWatcher::revert);
    }
    m_panel->setWarningText(m_warningText);
    // This loop holds the caller until endSheet() quits it. Other events still run meanwhile, and
    // m_displayingSheet turns away a second call.
    QEventLoop loop;
    m_sheetLoop = &loop;
    m_panel->open();
    loop.exec();
    m_sheetLoop = nullptr;
    if (m_panel)
        m_panel->hide();
    m_displayingSheet = false;
}

void SavedFileWatcher::endSheet()
{
    if (m_sheetLoop)
        m_sheetLoop->quit();
}

void SavedFileWatcher::revert()
{
    // quit() only marks the loop to end, so the document reverts before askUserIfChanged()
    // returns.
    endSheet();
    if (m_document)
        m_document->revertToContentsOfFile();
}

void SavedFileWatcher::keep()
{
    endSheet();
    if (m_document)
        m_document->markChanged();
}
