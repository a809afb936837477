#include "grammar/DownloadFile.h"

#include <QNetworkReply>

DownloadFile::DownloadFile(const QString &destination, ResourceInstallationObserver *observer,
                           QNetworkReply *downloadTask)
    : m_destination(destination), m_observer(observer), m_downloadTask(downloadTask)
{
}

DownloadFile::~DownloadFile()
{
    if (m_body)
        m_body->cancelWriting();
    if (m_downloadTask) {
        m_downloadTask->disconnect();
        m_downloadTask->abort();
        m_downloadTask->deleteLater();
    }
}

bool DownloadFile::writeAvailable(QString *error)
{
    if (!m_body) {
        m_body = std::make_unique<QSaveFile>(m_destination);
        m_body->setDirectWriteFallback(false);
        if (!m_body->open(QIODevice::WriteOnly)) {
            *error = m_body->errorString();
            return false;
        }
    }
    const QByteArray bytes = m_downloadTask->readAll();
    if (m_body->write(bytes) != bytes.size()) {
        *error = m_body->errorString();
        return false;
    }
    return true;
}

bool DownloadFile::commit(QString *error)
{
    if (!writeAvailable(error))
        return false;
    const bool committed = m_body->commit();
    if (!committed)
        *error = m_body->errorString();
    m_body.reset();
    return committed;
}
