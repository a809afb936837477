/*
 * Sends each notice as an asynchronous D-Bus call and falls back to a log line when that cannot
 * work. deliver() connects to the session bus on first use unless a bus was given, and the
 * connection is kept for later notices. Each notice ends in one delivered() signal, unless the
 * sink is destroyed before the reply.
 */
#include "shell/DesktopNotificationSink.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "shell/ApplicationLog.h"
#include "shell/DorvaneApplication.h"
#include "shell/ProcessServices.h"

DesktopNotificationSink::DesktopNotificationSink(QObject *parent) : QObject(parent) {}

DesktopNotificationSink::DesktopNotificationSink(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(bus)
{
}

namespace
{

// Notices the user must see: without a service they are logged as errors, which opens the
// message window.
bool needsAttention(const QString &kind)
{
    static const QStringList kinds = {
        QStringLiteral("DownloadFailedNotification"), QStringLiteral("DownloadRunningNotification"),
        QStringLiteral("DeleteFileFailed"), QStringLiteral("FileMoveFailed")};
    return kinds.contains(kind);
}

} // namespace

void DesktopNotificationSink::deliver(const QString &title, const QString &text,
                                      const QString &kind)
{
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    // On this path delivered() is emitted before deliver() returns; otherwise it follows from the
    // event loop.
    if (!m_bus->isConnected()) {
        logInstead(title, text, kind);
        Q_EMIT delivered(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The casts matter, as D-Bus matches argument types exactly. The 0 asks for a new notice
    // instead of replacing one, and -1 leaves the display time to the service.
    call << DorvaneApplication::appName() << uint(0) << QStringLiteral("quilvar-pro") << title
         << text.toHtmlEscaped() << QStringList() << QVariantMap() << int(-1);
    // As a child of the sink, a pending watcher is deleted with it, so the handler cannot run on a
    // destroyed sink.
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call), this);
    // The strings are captured by value because the reply arrives after the caller's references
    // may have ended.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, text, kind](QDBusPendingCallWatcher *finished) {
                // Deletion is deferred because the watcher is still emitting the signal being
                // handled.
                finished->deleteLater();
                const bool answered = !finished->isError();
                if (!answered)
                    logInstead(title, text, kind);
                Q_EMIT delivered(answered);
            });
}

void DesktopNotificationSink::logInstead(const QString &title, const QString &text,
                                         const QString &kind)
{
    const QString line = title + QStringLiteral(": ") + text;
    // Without an application log the line goes to the system log, where the severity is not passed
    // on.
    if (ApplicationLog *log = ApplicationLog::shared())
        log->message(needsAttention(kind) ? SEVERITY_ERROR : SEVERITY_INFO, line);
    else
        systemLog(line);
}
