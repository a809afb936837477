// NetworkAccess: the one way the application builds its HTTPS requests.
//
// Peer verification is always on. The certificate authorities of the system are trusted,
// and those of the PEM file named by the setting "CertificateAuthoritiesFile" as well (empty
// by default; tests name the authority of their loopback server). Redirects follow Qt's
// no-less-safe policy. A body larger than its cap aborts the reply.
#pragma once
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace NetworkAccess {

constexpr qint64 kMaximumBody = qint64(16) << 20;

QNetworkRequest secureRequest(const QUrl &url);

// Aborts reply once its announced or received body passes maximum; bodyTooLarge() tells.
void capBody(QNetworkReply *reply, qint64 maximum = kMaximumBody);
bool bodyTooLarge(const QNetworkReply *reply);

// The status of a finished reply (0 without one).
int httpStatus(const QNetworkReply *reply);

// Why reply failed, for notices and the system log.
QString failureText(const QNetworkReply *reply);

} // namespace NetworkAccess
