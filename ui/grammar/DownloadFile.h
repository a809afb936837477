// DownloadFile: one pending download of a ResourceInstaller.
//
// The body goes into a temporary file beside the destination while it arrives; only a
// complete body is renamed over the destination, so a failed download leaves the old file as
// it was. The reply belongs to the download and goes with it.
#pragma once
#include <QPointer>
#include <QSaveFile>
#include <QString>

#include <memory>

class QNetworkReply;
class ResourceInstallationObserver;

class DownloadFile {
public:
    DownloadFile(const QString &destination, ResourceInstallationObserver *observer,
                 QNetworkReply *downloadTask);
    ~DownloadFile();
    DownloadFile(const DownloadFile &) = delete;
    DownloadFile &operator=(const DownloadFile &) = delete;

    QString destination() const { return m_destination; }
    ResourceInstallationObserver *observer() const { return m_observer; }
    QNetworkReply *downloadTask() const { return m_downloadTask; }
    bool notModifiedOnServer() const { return m_notModifiedOnServer; }
    void setNotModifiedOnServer(bool notModified) { m_notModifiedOnServer = notModified; }

    // Appends what the reply has; false (with why) when the temporary file fails.
    bool writeAvailable(QString *error);
    // Writes the rest and renames the temporary file over the destination.
    bool commit(QString *error);

private:
    QString m_destination;
    ResourceInstallationObserver *m_observer;
    QPointer<QNetworkReply> m_downloadTask;
    std::unique_ptr<QSaveFile> m_body;
    bool m_notModifiedOnServer = false;
};
