// SingleInstanceServer: the running instance's end of the channel of a second start.
//
// claim() takes the lock file, hands the arguments to an instance that already listens
// (true: the caller ends) or else listens itself; the lock makes two simultaneous first
// starts agree on one server. Connections of another uid are closed at once; a request
// over INSTANCE_REQUEST_MAX bytes or not complete within INSTANCE_TIMEOUT_MS is dropped.
#pragma once
#include <QByteArray>
#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

class SingleInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit SingleInstanceServer(QObject *parent = nullptr);
    ~SingleInstanceServer() override;

    enum class Claim { HandedOff, Listening, Failed };
    // socketPath and lockPath empty: the channel's own paths.
    Claim claim(const QStringList &arguments, const QString &socketPath = QString(),
                const QString &lockPath = QString());

    QString socketPath() const { return m_socketPath; }

    // Parses a request's bytes: Complete with the arguments, Incomplete (wait for more), or
    // Malformed.
    enum class Parse { Complete, Incomplete, Malformed };
    static Parse parseRequest(const QByteArray &bytes, QStringList *arguments);

Q_SIGNALS:
    // A request was received; no arguments means "activate".
    void requestReceived(const QStringList &arguments);
    // A connection was refused or a request dropped (for tests and the trace).
    void requestDropped(const QString &why);

private:
    void accept();
    void readFrom(QLocalSocket *socket);
    void drop(QLocalSocket *socket, const QString &why);

    QLocalServer *m_server = nullptr;
    QString m_socketPath;
};
