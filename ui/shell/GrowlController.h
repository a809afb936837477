// GrowlController: short notices about background file work (downloads, code-page tables,
// failed deletes and moves) for the desktop's notification centre.
//
// One shared instance. Every notice ends in notifyWithTitle(), which hands it to the sink on
// the controller's own thread: a call from a worker is queued there.
#pragma once
#include <QByteArray>
#include <QObject>
#include <QVariant>

#include "shell/SharedInstance.h"

// Where notices go: the desktop's notification service, or a recording sink in tests.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual void deliver(const QString &title, const QString &text, const QString &kind) = 0;
};

class GrowlController : public QObject, public SharedInstance<GrowlController> {
    Q_OBJECT
public:
    // The controller does not own sink.
    explicit GrowlController(NotificationSink *sink, QObject *parent = nullptr);

    static GrowlController *controller() { return shared(); }

    void notifyDownloadComplete(const QString &source, const QString &destination);
    // A null destination gives the text without one.
    void notifyDownloadFailed(const QString &source, const QString &destination,
                              const QString &error);
    // A link to a download that already runs.
    void notifyDownloadRunning(const QString &source);
    void notifyFileNotModified(const QString &file, const QString &folder);
    void notifyEncodingInstalled(const QString &path);
    void notifyEncodingInstallationFailed(const QString &path);
    void notifyDeleteFileFailed(const QString &path, const QString &error);
    void notifyMoveFileFailed(const QString &path, const QString &target, const QString &error);

    // The name, icon, priority, sticky flag and click context are accepted and not used.
    void notifyWithTitle(const QString &title, const QString &description,
                         const QString &notificationName, const QByteArray &iconData = {},
                         int priority = 0, bool isSticky = false,
                         const QVariant &clickContext = {});

    bool hasNetworkClientEntitlement() const { return true; }

private:
    NotificationSink *m_sink;
};
