/*
 * Builds TLS requests and judges their replies. Callers make a request with secureRequest(),
 * attach capBody() to the reply it yields, and ask failureText() once it has failed. The size
 * verdict travels as a dynamic property on the reply itself, so no separate state has to be kept.
 */
#include "shell/NetworkAccess.h"

#include <QFile>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "shell/Settings.h"

namespace NetworkAccess {

namespace {

const char kTooLarge[] = "quilvarBodyTooLarge";

// Read anew for each request, so a changed setting applies from the next one. No settings, an
// empty path or an unreadable file gives an empty list.
QList<QSslCertificate> extraAuthorities()
{
    Settings *settings = Settings::shared();
    const QString path =
        settings ? settings->value(QStringLiteral("CertificateAuthoritiesFile")).toString() : QString();
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QSslCertificate::fromDevice(&file, QSsl::Pem);
}

} // namespace

QNetworkRequest secureRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QList<QSslCertificate> extra = extraAuthorities();
    // setCaCertificates() replaces the list, so the default authorities are put back in front of
    // the extra ones.
    if (!extra.isEmpty())
        tls.setCaCertificates(tls.caCertificates() + extra);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

void capBody(QNetworkReply *reply, qint64 maximum)
{
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maximum](qint64 received, qint64 total) {
                         // An unknown total is reported as -1 and passes, leaving the received
                         // count to decide.
                         if (received <= maximum && total <= maximum)
                             return;
                         // Set before abort(), which emits finished() synchronously; handlers of
                         // that signal already need the mark.
                         reply->setProperty(kTooLarge, true);
                         reply->abort();
                     });
}

bool bodyTooLarge(const QNetworkReply *reply)
{
    return reply->property(kTooLarge).toBool();
}

int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString failureText(const QNetworkReply *reply)
{
    // Asked first because abort() also sets an error, whose text would only speak of a cancelled
    // operation.
    if (bodyTooLarge(reply))
        return QObject::tr("The file is larger than %1 MiB.").arg(kMaximumBody >> 20);
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    return QObject::tr("The server answered with status %1.").arg(httpStatus(reply));
}

} // namespace NetworkAccess
