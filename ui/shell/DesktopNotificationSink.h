// DesktopNotificationSink: notices for org.freedesktop.Notifications on the session bus
// (application "Quilvar Pro", icon "quilvar-pro"; the body is markup-escaped, as file names
// carry "<" and "&"). Without a bus or a service that answers, the notice becomes a line in
// the application log.
#pragma once
#include <QDBusConnection>
#include <QObject>

#include "shell/GrowlController.h"

class DesktopNotificationSink : public QObject, public NotificationSink {
    Q_OBJECT
public:
    explicit DesktopNotificationSink(QDBusConnection bus = QDBusConnection::sessionBus(),
                                     QObject *parent = nullptr);
    void deliver(const QString &title, const QString &text, const QString &kind) override;

Q_SIGNALS:
    // After the service answered (true) or the notice went to the log (false).
    void delivered(bool byService);

private:
    void logInstead(const QString &title, const QString &text);

    QDBusConnection m_bus;
};
