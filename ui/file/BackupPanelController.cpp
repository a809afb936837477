/*
 * Decides whether to offer a backup and carries the copy through. showSheet leads to createBackup,
 * which queues startCopy; that opens a temporary file and starts a worker thread, whose progress
 * and result come back as queued calls, so members other than m_cancel are changed on the
 * controller's own thread. finishCopy is the single end for success, failure after the file was
 * opened, and cancellation: it joins the worker, closes the file, then renames or removes it.
 * setSource must come first, and each finished copy uses up its snapshot.
 */
#include "file/BackupPanelController.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file/BackupPanel.h"
#include "file/ViewBlockCopy.h"
#include "shell/AppFolders.h"
#include "shell/DorvaneApplication.h"
#include "shell/Settings.h"
#include "trace.h"

static const char kSource[] = "ui/file/BackupPanelController";

namespace {

QString &folderOverride()
{
    static QString folder;
    return folder;
}

BackupPanelController::Prompts applicationPrompts()
{
    BackupPanelController::Prompts prompts;
    prompts.alert = [](QWidget *parent, const QString &text, bool warning) {
        QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information,
                        DorvaneApplication::appName(), text, QMessageBox::Ok, parent);
        box.exec();
    };
    return prompts;
}

} // namespace

// Returned by reference, so that a caller can replace the alert function for the whole process.
BackupPanelController::Prompts &BackupPanelController::prompts()
{
    static Prompts prompts = applicationPrompts();
    return prompts;
}

QString BackupPanelController::backupFolder()
{
    return folderOverride().isEmpty() ? AppFolders::backupFilesFolder() : folderOverride();
}

void BackupPanelController::setBackupFolder(const QString &folder)
{
    folderOverride() = folder;
}

// Only the file name counts: "/data/a.bin" becomes "a.bin.backup" in the backup folder.
QString BackupPanelController::backupPathFor(const QString &filePath)
{
    return backupFolder() + QLatin1Char('/') + QFileInfo(filePath).fileName() +
           QStringLiteral(".backup");
}

BackupPanelController::BackupPanelController(QWidget *sheetParent, QObject *parent)
    : QObject(parent), m_sheetParent(sheetParent)
{
}

BackupPanelController::~BackupPanelController()
{
    // The worker uses this object and its handles, so it must have ended before any member goes.
    stopCopy();
    // The pointer is null if the parent window has already deleted the panel; deleting null does
    // nothing.
    delete m_panel.data();
}

void BackupPanelController::setSource(const QString &filePath, BYTEARRAY *snapshot)
{
    m_filePath = filePath;
    m_snapshot.reset(snapshot);
}

BackupPanel *BackupPanelController::panel() const
{
    return m_panel;
}

bool BackupPanelController::isDisplayed() const
{
    return m_panel && m_panel->isVisible();
}

void BackupPanelController::setTab(const QString &label)
{
    m_tab = label;
    emit selectedTabLabelChanged(label);
}

bool BackupPanelController::showSheet()
{
    // Without settings the answer is 0, so the user is asked.
    const int setting =
        Settings::shared() ? Settings::shared()->value(QStringLiteral("createBackupFiles")).toInt()
                           : 0;
    if (setting < 0 || QFileInfo::exists(backupPath()))
        return false;
    // Set before the panel may exist: a new panel reads the label in its constructor, an existing
    // one gets the signal.
    setTab(setting == 0 ? QStringLiteral("Ask") : QStringLiteral("Progress"));
    if (!m_panel)
        m_panel = new BackupPanel(*this, m_sheetParent);
    m_panel->show();
    if (setting > 0)
        createBackup();
    return true;
}

void BackupPanelController::createBackup()
{
    if (m_inProgress)
        return;
    setTab(QStringLiteral("Progress"));
    // Starts on a later turn of the event loop, after the edit that made the offer.
    QMetaObject::invokeMethod(this, &BackupPanelController::startCopy, Qt::QueuedConnection);
}

void BackupPanelController::dontCreateBackup()
{
    endSheet();
}

void BackupPanelController::alwaysCreateBackup()
{
    if (Settings::shared())
        Settings::shared()->setValue(QStringLiteral("createBackupFiles"), 1);
    createBackup();
}

void BackupPanelController::neverCreateBackup()
{
    if (Settings::shared())
        Settings::shared()->setValue(QStringLiteral("createBackupFiles"), -1);
    endSheet();
}

void BackupPanelController::endSheet()
{
    if (m_panel)
        m_panel->hide();
}

void BackupPanelController::startCopy()
{
    // createBackup can queue this twice before the first call sets m_inProgress. The second call
    // then stops here, either because the copy is running or because it has ended and released the
    // snapshot.
    if (m_inProgress || !m_snapshot)
        return;
    const QString folder = backupFolder();
    const QString target = backupPath();
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // The temporary file lies in the target's own folder, because a rename cannot cross file
    // systems. mkostemp replaces the X's in place, so pattern holds the real name afterwards.
    QByteArray pattern = QFile::encodeName(folder + QStringLiteral("/.") +
                                           QFileInfo(target).fileName() +
                                           QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC); // O_EXCL, mode 0600
    m_file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    // fdopen takes over the descriptor only when it succeeds; when it fails, the descriptor and
    // the new file still have to be removed here.
    if (!m_file) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(pattern.constData());
        }
        prompts().alert(m_panel, tr("Error creating backup file '%1'").arg(target), true);
        return;
    }
    m_temporaryPath = QFile::decodeName(pattern);
    RC rc = ByteViewCreate(m_view.out(), m_snapshot.get());
    if (!rc)
        rc = GioCreateFile(m_stream.out());
    if (!rc)
        rc = GioAttachToFile(m_stream.get(), m_file);
    if (rc) {
        TRACE_RC(rc);
        // No thread has started yet; finishCopy allows for that and still closes and removes the
        // temporary file.
        finishCopy(rc);
        return;
    }
    // Both flags are set before the thread exists, so the worker cannot see an old cancel request.
    m_cancel = false;
    m_inProgress = true;
    emit backupInProgressChanged(true);
    // The worker gets plain pointers; the handles keep ownership and are reset only after the
    // join.
    m_worker = std::thread([this, view = m_view.get(), stream = m_stream.get()] {
        const RC copied = copyViewInBlocks(view, stream, m_cancel, [this](int percent) {
            QMetaObject::invokeMethod(
                this,
                [this, percent] {
                    m_percent = percent;
                    emit progressPercentChanged(percent);
                },
                Qt::QueuedConnection);
        });
        // Queued because finishCopy joins the worker, and a thread cannot join itself.
        QMetaObject::invokeMethod(this, [this, copied] { finishCopy(copied); },
                                  Qt::QueuedConnection);
    });
}

void BackupPanelController::finishCopy(RC rc)
{
    if (m_worker.joinable())
        m_worker.join();
    // The stream is attached to m_file, so it is released before the file is closed.
    m_stream.reset();
    m_view.reset();
    if (m_file) {
        // Buffered bytes may reach the disk only now, so a full disk can first show up in the
        // flush or the close. An earlier error is kept.
        if (::fflush(m_file) != 0 && !rc)
            rc = RC_FILE_WRITE;
        if (::fclose(m_file) != 0 && !rc)
            rc = RC_FILE_CLOSE;
        m_file = nullptr;
    }
    const QByteArray temporary = QFile::encodeName(m_temporaryPath);
    const QString target = backupPath();
    // RENAME_NOREPLACE makes this fail if a backup has appeared since showSheet looked, so an
    // existing one is never overwritten.
    if (!rc && ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD,
                           QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0)
        rc = RC_FILE_WRITE;
    // This also covers a failed rename, which leaves the temporary file under its old name.
    if (rc && !m_temporaryPath.isEmpty())
        ::unlink(temporary.constData());
    m_temporaryPath.clear();
    m_snapshot.reset();
    const bool wasRunning = m_inProgress;
    m_inProgress = false;
    // A copy that failed before its thread started never announced itself, so there is no end to
    // announce either.
    if (wasRunning)
        emit backupInProgressChanged(false);
    if (rc && rc != RC_CANCELED)
        TRACE_RC(rc);
    emit copyFinished(!rc);
    // After a failure the sheet stays up until the user closes it.
    if (rc)
        return;
    endSheet();
    // Queued so that the sheet is hidden before the modal alert opens over the parent. The target
    // is captured because setSource may have changed the path by then.
    QMetaObject::invokeMethod(
        this,
        [this, target] {
            prompts().alert(m_sheetParent, tr("Backup file '%1' created").arg(target), false);
        },
        Qt::QueuedConnection);
}

void BackupPanelController::stopCopy()
{
    if (!m_inProgress)
        return;
    // The flag must be set before finishCopy, which blocks in the join until the worker returns.
    // The copy then counts as cancelled even if its last block was already written.
    m_cancel = true;
    finishCopy(RC_CANCELED);
}
