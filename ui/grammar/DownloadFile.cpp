/*
 * Writes a network reply to a file while bounding its time and the places it may be redirected to.
 * One timer is restarted by each progress signal, the other runs on from construction, and either
 * one aborts the reply when it fires. Received bytes collect in a QSaveFile, so the destination
 * changes only when commit succeeds. prepareRequest has to be applied to the request before it is
 * sent, because the redirect check and the idle timer both rely on its settings.
 */
#include "grammar/DownloadFile.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

std::chrono::milliseconds &DownloadFile::idleTimeout()
{
    static std::chrono::milliseconds timeout(60000);
    return timeout;
}

std::chrono::milliseconds &DownloadFile::totalTimeout()
{
    static std::chrono::milliseconds timeout(600000);
    return timeout;
}

void DownloadFile::prepareRequest(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    // Uncompressed, every byte that arrives shows in the reply's progress: the idle bound
    // counts from the last byte received, not from the last one a compressed body decoded to.
    request.setRawHeader("Accept-Encoding", "identity");
}

DownloadFile::DownloadFile(const QString &destination, ResourceInstallationObserver *observer,
                           QNetworkReply *downloadTask)
    : m_destination(destination), m_observer(observer), m_downloadTask(downloadTask)
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleTimeout());
    QObject::connect(downloadTask, &QNetworkReply::downloadProgress, &m_idle,
                     [this] { m_idle.start(); });
    QObject::connect(&m_idle, &QTimer::timeout, downloadTask, [this] {
        abortWith(
            QCoreApplication::translate("DownloadFile", "Nothing was received for %1 seconds.")
                .arg(double(idleTimeout().count()) / 1000));
    });
    // Started here as well, so waiting for the first byte is bounded too.
    m_idle.start();
    m_total.setSingleShot(true);
    QObject::connect(&m_total, &QTimer::timeout, downloadTask, [this] {
        abortWith(QCoreApplication::translate("DownloadFile",
                                              "The download did not end within %1 seconds.")
                      .arg(double(totalTimeout().count()) / 1000));
    });
    m_total.start(totalTimeout());
    const QUrl asked = downloadTask->url();
    QObject::connect(downloadTask, &QNetworkReply::redirected, downloadTask,
                     [this, asked, downloadTask](const QUrl &to) {
                         // Each hop is compared with the address first asked for, not the previous
                         // hop; a missing port counts as 443.
                         if (to.scheme() == asked.scheme() && to.host() == asked.host() &&
                             to.port(443) == asked.port(443)) {
                             emit downloadTask->redirectAllowed();
                             return;
                         }
                         // Stored before abort, which emits finished at once, so a handler can
                         // read the reason.
                         m_refusal = QCoreApplication::translate(
                                         "DownloadFile",
                                         "The server sent the download to another host: %1")
                                         .arg(to.host());
                         downloadTask->abort();
                     });
}

void DownloadFile::abortWith(const QString &refusal)
{
    m_refusal = refusal;
    // Fetched before abort, whose signals may run code that gets rid of this object; after it only
    // the local pointer is used.
    QNetworkAccessManager *network = m_downloadTask->manager();
    m_downloadTask->abort();
    network->clearConnectionCache(); // the slow connection is not kept for reuse
}

DownloadFile::~DownloadFile()
{
    if (m_body)
        m_body->cancelWriting();
    if (m_downloadTask) {
        // Must precede abort: the handlers of its signals would otherwise run on an object being
        // destroyed.
        m_downloadTask->disconnect();
        m_downloadTask->abort();
        m_downloadTask->deleteLater();
    }
}

bool DownloadFile::writeAvailable(QString *error)
{
    if (!m_body) {
        m_body = std::make_unique<QSaveFile>(m_destination);
        // When no temporary file can be made, opening fails instead of writing straight over the
        // destination.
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
    // Takes the bytes still waiting in the reply, and creates the file even for an empty download.
    if (!writeAvailable(error))
        return false;
    const bool committed = m_body->commit();
    if (!committed)
        *error = m_body->errorString();
    m_body.reset();
    return committed;
}
