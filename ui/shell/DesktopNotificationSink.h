// DesktopNotificationSink: notices for org.freedesktop.Notifications on the session bus
// (application "Quilvar Pro", icon "quilvar-pro"; the body is markup-escaped, as file names
// carry "<" and "&"). Without a bus or a service that answers, the notice becomes a line in
// the application log; a failure is logged as an error and opens the message window.
#pragma once
#include <QDBusConnection>
#include <QObject>

#include <optional>

#include "shell/GrowlController.h"

class DesktopNotificationSink : public QObject, public NotificationSink {
    Q_OBJECT
public:
    // Notices go to the session bus, reached on the first notice.
    explicit DesktopNotificationSink(QObject *parent = nullptr);
    // Notices go to bus (a test's own, or none).
    explicit DesktopNotificationSink(QDBusConnection bus, QObject *parent = nullptr);
    void deliver(const QString &title, const QString &text, const QString &kind) override;

Q_SIGNALS:
    // After the service answered (true) or the notice went to the log (false).
    void delivered(bool byService);

private:
    void logInstead(const QString &title, const QString &text, const QString &kind);

    std::optional<QDBusConnection> m_bus;
};
