/*
 * Makes one process the server and lets later starts pass their arguments to it. claim() holds the
 * lock file while it tries to send, and listens only when no instance was found. accept() then
 * checks each peer and sets a deadline, readFrom() collects bytes until parseRequest() finds the
 * request complete, and drop() ends those that fail. The bytes received so far and the timer
 * belong to the socket, so they go with it.
 */
#include "shell/SingleInstanceServer.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "instancesocket.h"
#include "trace.h"

static const char kSource[] = "ui/shell/SingleInstanceServer";

namespace {

const QByteArray kMagic("quilvar-open 1\n");

QString channelPath(bool lock)
{
    char path[4096];
    return InstanceSocketQueryPath(lock, path, sizeof path) == 0 ? QFile::decodeName(path)
                                                                  : QString();
}

// The lock file held while it lives (flock, released by closing).
class LockFile {
public:
    // O_NOFOLLOW makes the open fail if the path ends in a symbolic link. O_CLOEXEC keeps programs
    // started later from inheriting the descriptor, which would keep the lock held after this one
    // closes it. flock() waits while another start holds the lock.
    explicit LockFile(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LockFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool held() const { return m_fd >= 0; }

private:
    int m_fd;
};

bool peerIsUs(QLocalSocket *socket)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    // The result is tested first: after a failed call the uid would still be the initial 0, which
    // matches when running as root.
    return getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) ==
               0 &&
           peer.uid == getuid();
}

} // namespace

SingleInstanceServer::SingleInstanceServer(QObject *parent) : QObject(parent) {}

SingleInstanceServer::~SingleInstanceServer()
{
    if (m_server)
        m_server->close();
}

SingleInstanceServer::Claim SingleInstanceServer::claim(const QStringList &arguments,
                                                        const QString &socketPath,
                                                        const QString &lockPath)
{
    m_socketPath = socketPath.isEmpty() ? channelPath(false) : socketPath;
    const QString lock = lockPath.isEmpty() ? channelPath(true) : lockPath;
    if (m_socketPath.isEmpty() || lock.isEmpty())
        return Claim::Failed;
    // Held until claim() returns, so sending, removing the old socket and listening are one step
    // to other starts.
    LockFile held(lock);
    if (!held.held()) {
        TraceFatal(nullptr, kSource, __LINE__, "Cannot lock '%s'", qUtf8Printable(lock));
        return Claim::Failed;
    }
    // Owns the UTF-8 text that the pointers refer to, so it must live until the request is sent.
    std::vector<QByteArray> bytes;
    std::vector<const char *> pointers;
    for (const QString &argument : arguments)
        bytes.push_back(argument.toUtf8());
    for (const QByteArray &argument : bytes)
        pointers.push_back(argument.constData());
    const RC rc = InstanceSocketSendRequest(QFile::encodeName(m_socketPath).constData(),
                                            pointers.data(), pointers.size());
    if (rc == 0)
        return Claim::HandedOff;
    // Only "not found" leads on to listening. After any other error an instance may still own the
    // socket, so it must not be removed.
    if (rc != RC_NOT_FOUND) {
        TRACE_RC(rc);
        return Claim::Failed;
    }
    QLocalServer::removeServer(m_socketPath); // a socket left by an instance that died
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        TraceFatal(nullptr, kSource, __LINE__, "Cannot listen on '%s': %s",
                   qUtf8Printable(m_socketPath), qUtf8Printable(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return Claim::Failed;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceServer::accept);
    return Claim::Listening;
}

// A request is the magic line, each argument ended by a zero byte, then one more zero byte. After
// the magic, "a.txt\0\0" is Complete with one argument and "\0" with none, while "a.txt\0" is
// Incomplete although the list already holds a.txt. Bytes after the closing zero make it
// Malformed.
SingleInstanceServer::Parse SingleInstanceServer::parseRequest(const QByteArray &bytes,
                                                               QStringList *arguments)
{
    arguments->clear();
    // A short start is judged early: "quil" may still become the magic, "quix" cannot.
    if (bytes.size() < kMagic.size())
        return kMagic.startsWith(bytes) ? Parse::Incomplete : Parse::Malformed;
    if (!bytes.startsWith(kMagic))
        return Parse::Malformed;
    qsizetype at = kMagic.size();
    for (;;) {
        const qsizetype end = bytes.indexOf('\0', at);
        if (end < 0)
            return Parse::Incomplete;
        if (end == at) // the empty argument closes the request
            return end + 1 == bytes.size() ? Parse::Complete : Parse::Malformed;
        arguments->append(QString::fromUtf8(bytes.constData() + at, end - at));
        at = end + 1;
    }
}

void SingleInstanceServer::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsUs(socket)) {
            drop(socket, QStringLiteral("peer of another user"));
            continue;
        }
        auto *timer = new QTimer(socket);
        timer->setObjectName(QStringLiteral("deadline"));
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket,
                [this, socket] { drop(socket, QStringLiteral("request timed out")); });
        timer->start(INSTANCE_TIMEOUT_MS);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Bytes that came before the connection to readyRead was made would otherwise wait for a
        // signal that may not come again.
        if (socket->bytesAvailable())
            readFrom(socket);
    }
}

void SingleInstanceServer::readFrom(QLocalSocket *socket)
{
    QByteArray request = socket->property("request").toByteArray();
    // Reads at most one byte past the limit: enough to detect an oversized request without
    // buffering the rest.
    request += socket->read(INSTANCE_REQUEST_MAX + 1 - request.size());
    if (request.size() > INSTANCE_REQUEST_MAX) {
        drop(socket, QStringLiteral("request too large"));
        return;
    }
    socket->setProperty("request", request);
    QStringList arguments;
    switch (parseRequest(request, &arguments)) {
    case Parse::Incomplete:
        return;
    case Parse::Malformed:
        drop(socket, QStringLiteral("malformed request"));
        return;
    case Parse::Complete:
        break;
    }
    socket->setProperty("request", QVariant());
    // Complete: no longer dropped when late, however long the socket takes to go.
    delete socket->findChild<QTimer *>(QStringLiteral("deadline"));
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    // Queued, so the reply goes out before the receivers run, however long they take.
    QMetaObject::invokeMethod(
        this, [this, arguments] { emit requestReceived(arguments); }, Qt::QueuedConnection);
    socket->write("ok\n");
    socket->flush();
    // Closes only after pending bytes are written, so the reply is not cut off.
    socket->disconnectFromServer();
}

void SingleInstanceServer::drop(QLocalSocket *socket, const QString &why)
{
    TraceFatal(nullptr, kSource, __LINE__, "Dropped a request: %s", qUtf8Printable(why));
    // Cut off first, so that abort() cannot lead back into readFrom(). The socket goes by
    // deleteLater() because drop() can run inside a signal of the socket or its timer.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
    emit requestDropped(why);
}
