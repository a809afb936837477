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

void DesktopNotificationSink::deliver(const QString &title, const QString &text, const QString &)
{
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    if (!m_bus->isConnected()) {
        logInstead(title, text);
        Q_EMIT delivered(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << DorvaneApplication::appName() << uint(0) << QStringLiteral("quilvar-pro") << title
         << text.toHtmlEscaped() << QStringList() << QVariantMap() << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, text](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                const bool answered = !finished->isError();
                if (!answered)
                    logInstead(title, text);
                Q_EMIT delivered(answered);
            });
}

void DesktopNotificationSink::logInstead(const QString &title, const QString &text)
{
    const QString line = title + QStringLiteral(": ") + text;
    if (ApplicationLog *log = ApplicationLog::shared())
        log->message(SEVERITY_INFO, line);
    else
        systemLog(line);
}
