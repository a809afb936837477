/*
 * Turns events of background file work into notices for the desktop. Each notify method only picks
 * a translated title, a text and an untranslated kind string, then passes them to
 * notifyWithTitle(), the one place that touches the sink. There the calling thread decides the
 * path: on the controller's own thread the sink is called before the method returns, from another
 * thread the notice is queued and delivered later.
 */
#include "shell/GrowlController.h"

#include <QThread>

GrowlController::GrowlController(NotificationSink *sink, QObject *parent)
    : QObject(parent), m_sink(sink)
{
}

void GrowlController::notifyDownloadComplete(const QString &source, const QString &destination)
{
    // The paths go in through one arg() call, which fills all places in a single pass. With
    // chained calls a source holding "%2" would have the destination put inside it.
    notifyWithTitle(tr("Download complete"),
                    tr("Download of %1 to %2 completed").arg(source, destination),
                    QStringLiteral("DownloadCompleteNotification"));
}

void GrowlController::notifyDownloadFailed(const QString &source, const QString &destination,
                                           const QString &error)
{
    // isNull() differs from isEmpty() here: QString() gives the short text, while "" still gives
    // the text with "to".
    const QString text =
        destination.isNull()
            ? tr("Download of %1 failed: %2").arg(source, error)
            : tr("Download of %1 to %2 failed: %3").arg(source, destination, error);
    notifyWithTitle(tr("Download failed"), text, QStringLiteral("DownloadFailedNotification"));
}

void GrowlController::notifyDownloadRunning(const QString &source)
{
    notifyWithTitle(tr("Download running"),
                    tr("The download of %1 already runs; it is not started again").arg(source),
                    QStringLiteral("DownloadRunningNotification"));
}

void GrowlController::notifyFileNotModified(const QString &file, const QString &folder)
{
    notifyWithTitle(tr("Download stopped"), tr("File %1 already installed in %2").arg(file, folder),
                    QStringLiteral("GrammarAlreadyInstalled"));
}

void GrowlController::notifyEncodingInstalled(const QString &path)
{
    notifyWithTitle(tr("Encoding installed"), tr("Encoding %1 installed successfully").arg(path),
                    QStringLiteral("EncodingInstalled"));
}

void GrowlController::notifyEncodingInstallationFailed(const QString &path)
{
    notifyWithTitle(tr("Encoding installation failed"),
                    tr("Failed to install encoding %1").arg(path),
                    QStringLiteral("EncodingInstalled"));
}

void GrowlController::notifyDeleteFileFailed(const QString &path, const QString &error)
{
    notifyWithTitle(tr("Delete file operation failed"),
                    tr("Error deleting file %1 (%2)").arg(path, error),
                    QStringLiteral("DeleteFileFailed"));
}

void GrowlController::notifyMoveFileFailed(const QString &path, const QString &target,
                                           const QString &error)
{
    notifyWithTitle(tr("File move operation failed"),
                    tr("Error moving file %1 to %2 (%3)").arg(path, target, error),
                    QStringLiteral("FileMoveFailed"));
}

void GrowlController::notifyWithTitle(const QString &title, const QString &description,
                                      const QString &notificationName, const QByteArray &, int,
                                      bool, const QVariant &)
{
    if (QThread::currentThread() != thread()) {
        // The strings are captured by value because the caller's references may be gone when the
        // call runs. With this as context the call runs in the controller's thread, which needs a
        // running event loop, and is dropped if the controller is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, title, description, notificationName] {
                m_sink->deliver(title, description, notificationName);
            },
            Qt::QueuedConnection);
        return;
    }
    m_sink->deliver(title, description, notificationName);
}
