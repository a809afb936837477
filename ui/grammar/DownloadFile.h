// DownloadFile: one pending download of a ResourceInstaller.
//
// The body goes into a temporary file beside the destination while it arrives; only a
// complete body is renamed over the destination, so a failed download leaves the old file as
// it was. The reply belongs to the download and goes with it. A download that receives no
// byte for idleTimeout(), or that has not ended after totalTimeout(), is aborted; a
// redirect is followed only to the host the download was asked of (the one the user
// confirmed), any other aborts it.
#pragma once
#include <QPointer>
#include <QSaveFile>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

class QNetworkReply;
class QNetworkRequest;
class ResourceInstallationObserver;

class DownloadFile {
public:
    DownloadFile(const QString &destination, ResourceInstallationObserver *observer,
                 QNetworkReply *downloadTask);
    ~DownloadFile();
    DownloadFile(const DownloadFile &) = delete;
    DownloadFile &operator=(const DownloadFile &) = delete;

    // 60 s; tests shorten it.
    static std::chrono::milliseconds &idleTimeout();
    // 10 min, however the body comes; tests shorten it.
    static std::chrono::milliseconds &totalTimeout();
    // Asks for every redirect to be confirmed and for the body uncompressed, before the
    // request is sent.
    static void prepareRequest(QNetworkRequest &request);

    QString destination() const { return m_destination; }
    ResourceInstallationObserver *observer() const { return m_observer; }
    QNetworkReply *downloadTask() const { return m_downloadTask; }
    bool notModifiedOnServer() const { return m_notModifiedOnServer; }
    void setNotModifiedOnServer(bool notModified) { m_notModifiedOnServer = notModified; }

    // Why the download was aborted by the download itself (idle or running too long, a
    // redirect to another host), or an empty string.
    QString refusal() const { return m_refusal; }

    // Appends what the reply has; false (with why) when the temporary file fails.
    bool writeAvailable(QString *error);
    // Writes the rest and renames the temporary file over the destination.
    bool commit(QString *error);

private:
    void abortWith(const QString &refusal);

    QString m_destination;
    ResourceInstallationObserver *m_observer;
    QPointer<QNetworkReply> m_downloadTask;
    std::unique_ptr<QSaveFile> m_body;
    bool m_notModifiedOnServer = false;
    QString m_refusal;
    QTimer m_idle; // restarted by every part of the body
    QTimer m_total;
};
