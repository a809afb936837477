// The channel of a second start: the request format, a hand-off to a listening instance,
// and what is refused (another user, too large, never finished).
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QDir>
#include <QFile>

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "envvar.h"
#include "instancesocket.h"
#include "shell/SingleInstanceServer.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

using Parse = SingleInstanceServer::Parse;

// Members initialise in declaration order, so folder must stay first: both paths are built from
// it. Each test gets its own directory, which goes away with the struct, and so never meets the
// socket or lock of another test.
struct Channel {
    QTemporaryDir folder;
    QString socket = folder.filePath(QStringLiteral("s.socket"));
    QString lock = folder.filePath(QStringLiteral("s.lock"));
};

sockaddr_un addressOf(const QString &path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, QFile::encodeName(path).constData());
    return address;
}

// Connects, sends the bytes and reads until the server closes; the bytes of the answer, or
// -1 when the connection failed. Allocates nothing (it runs in a forked child too).
ssize_t exchange(const sockaddr_un &address, const char *request, size_t length, char *answer,
                 size_t room)
{
    // The descriptor stays blocking and its sending side is not shut down, so a request without an
    // end keeps this call waiting in recv until the server closes.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ssize_t got = -1;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        // Without MSG_NOSIGNAL a server that closes in the middle of a large request would raise
        // SIGPIPE and end the whole test process. The result is ignored because the callers judge
        // only what comes back.
        send(fd, request, length, MSG_NOSIGNAL);
        // From here on 0 means connected but not answered, which the callers must be able to tell
        // from -1, never connected.
        got = 0;
        ssize_t n;
        // Ends on an orderly close (0), on an error such as a reset (-1), or once the buffer is
        // full. The first two look the same to the caller: only the bytes received so far count.
        while (size_t(got) < room && (n = recv(fd, answer + got, room - size_t(got), 0)) > 0)
            got += n;
    }
    close(fd);
    return got;
}

QByteArray sendRaw(const QString &path, const QByteArray &request)
{
    char answer[16];
    const ssize_t got = exchange(addressOf(path), request.constData(), size_t(request.size()),
                                 answer, sizeof answer);
    // The text for a failed connection keeps it apart from an empty answer, which is what a
    // refused request gives.
    return got < 0 ? QByteArray("no connection") : QByteArray(answer, got);
}

} // namespace

TEST(SingleInstanceRequest, ParsesTheFormat)
{
    const QByteArray magic("quilvar-open 1\n");
    // Each argument ends with a NUL and one more NUL ends the request, so "/a\0/b\0\0" is two
    // arguments in 7 bytes and a lone NUL after the magic is none. The lengths are given by hand
    // because QByteArray would otherwise stop at the first NUL. A prefix of the magic is
    // Incomplete, as more bytes can still complete it, while a different version digit is
    // Malformed.
    const struct {
        const char *name;
        QByteArray bytes;
        Parse result;
        QStringList arguments;
    } cases[] = {
        {"activate", magic + QByteArray(1, '\0'), Parse::Complete, {}},
        {"two", magic + QByteArray("/a\0/b\0\0", 7), Parse::Complete, {"/a", "/b"}},
        {"utf-8", magic + QByteArray("/\xc3\xa4\0\0", 5), Parse::Complete, {"/\u00e4"}},
        {"partial magic", QByteArray("quilvar-op"), Parse::Incomplete, {}},
        {"no end", magic + QByteArray("/a\0/b", 5), Parse::Incomplete, {}},
        {"wrong magic", QByteArray("quilvar-open 2\n\0", 16), Parse::Malformed, {}},
        {"bytes after the end", magic + QByteArray("/a\0\0x", 5), Parse::Malformed, {}},
    };
    for (const auto &c : cases) {
        QStringList arguments;
        EXPECT_EQ(SingleInstanceServer::parseRequest(c.bytes, &arguments), c.result) << c.name;
        // The list is compared for complete requests only; nothing is promised here about what the
        // parser leaves in it otherwise.
        if (c.result == Parse::Complete)
            EXPECT_EQ(arguments, c.arguments) << c.name;
    }
}

TEST(SingleInstanceRequest, EncodingMatchesTheParserAndIsCapped)
{
    // A space, a colon and a two-byte UTF-8 character must all survive the round trip, since only
    // NUL separates arguments.
    const char *arguments[] = {"/a b", "grammar:x", "/\xc3\xa4"};
    char *bytes = nullptr;
    size_t length = 0;
    ASSERT_EQ(InstanceSocketEncodeRequest(arguments, 3, &bytes, &length), 0);
    QStringList parsed;
    EXPECT_EQ(SingleInstanceServer::parseRequest(QByteArray(bytes, qsizetype(length)), &parsed),
              Parse::Complete);
    // The encoder hands over a buffer that the caller releases with free.
    free(bytes);
    EXPECT_EQ(parsed, (QStringList{"/a b", "grammar:x", "/\u00e4"}));

    // The argument alone is as long as the cap, so the magic and the closing NULs take the request
    // over it.
    const std::string big(INSTANCE_REQUEST_MAX, 'x');
    const char *huge[] = {big.c_str()};
    EXPECT_EQ(InstanceSocketEncodeRequest(huge, 1, &bytes, &length), RC_OUT_OF_RANGE);
    // The pointer still held the buffer freed above, so null here shows that a failing call resets
    // its output.
    EXPECT_EQ(bytes, nullptr);
}

TEST(SingleInstanceChannel, FolderIsPrivate)
{
    char folder[4096];
    ASSERT_EQ(InstanceSocketQueryFolder(folder, sizeof folder), 0);
    EXPECT_EQ(QString::fromUtf8(folder), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    // A shared folder gets a private sub-folder of the user's own.
    QTemporaryDir shared;
    // Mode 0707: open to others, which makes the folder unfit to hold the socket directly.
    QFile::setPermissions(shared.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                             QFileDevice::WriteOther | QFileDevice::ExeOther);
    char path[4096];
    RC rc = 0;
    {
        // The inner block restores the variable before any assertion can leave the test.
        ScopedEnvVar runtime("XDG_RUNTIME_DIR", QFile::encodeName(shared.path()).constData());
        rc = InstanceSocketQueryPath(false, path, sizeof path);
    }
    ASSERT_EQ(rc, 0);
    // For uid 1000 the path ends in "/quilvar-pro-1000/quilvar-pro-1000.socket".
    const QString expected = shared.path() + QStringLiteral("/quilvar-pro-%1/quilvar-pro-%1.socket")
                                                 .arg(getuid());
    EXPECT_EQ(QString::fromUtf8(path), expected);
    // Qt keeps permissions as one hex digit per class: 0x0070 is the group and 0x0007 the others,
    // so the mask must find neither.
    EXPECT_EQ(QFile::permissions(QFileInfo(expected).path()) & 0x0077, 0);
}

// A runtime folder too deep for a socket address (a long TMPDIR without XDG_RUNTIME_DIR)
// gives way to a private folder of ours in /tmp.
TEST(SingleInstanceChannel, DeepFolderGivesWayToOneInTmp)
{
    QTemporaryDir base;
    // Pads the path to 200 characters in all: a base of 20 gets a slash and 179 times "d". That is
    // too long for sun_path, yet short enough for a single folder name.
    const QString deep = base.filePath(QString(200 - base.path().size() - 1, QLatin1Char('d')));
    ASSERT_TRUE(QDir().mkpath(deep));
    // The folder is private, so its length is the only reason left to turn it down.
    QFile::setPermissions(deep, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner);
    char path[4096];
    RC rc = 0;
    {
        ScopedEnvVar runtime("XDG_RUNTIME_DIR", QFile::encodeName(deep).constData());
        rc = InstanceSocketQueryPath(false, path, sizeof path);
    }
    ASSERT_EQ(rc, 0);
    const QString own = QStringLiteral("/tmp/quilvar-pro-%1").arg(getuid());
    EXPECT_EQ(QString::fromUtf8(path), own + QStringLiteral("/quilvar-pro-%1.socket").arg(getuid()));
    // Strictly less, because the terminating NUL has to fit as well.
    EXPECT_LT(strlen(path), sizeof(sockaddr_un::sun_path));
    EXPECT_EQ(QFile::permissions(own) & 0x0077, 0);
}

TEST(SingleInstanceChannel, SecondClaimHandsItsArgumentsToTheFirst)
{
    Channel channel;
    SingleInstanceServer first;
    ASSERT_EQ(first.claim({}, channel.socket, channel.lock),
              SingleInstanceServer::Claim::Listening);
    EXPECT_EQ(QFile::permissions(channel.socket) &
                  (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup |
                   QFileDevice::WriteGroup),
              0);
    QSignalSpy received(&first, &SingleInstanceServer::requestReceived);
    SingleInstanceServer::Claim second = SingleInstanceServer::Claim::Failed;
    // The first server lives on this thread, so the second claim is made on another one and this
    // thread stays free to wait for the request.
    std::thread peer([&] {
        SingleInstanceServer other;
        second = other.claim({QStringLiteral("/x/c.bin"), QStringLiteral("grammar:y")},
                             channel.socket, channel.lock);
    });
    const bool handedOver = waitUntil([&] { return received.count() == 1; });
    // Joined before the fatal assertion: ASSERT_TRUE returns from the test, and destroying a
    // thread that is still joinable calls std::terminate. The join also makes it sound to read
    // second here.
    peer.join();
    ASSERT_TRUE(handedOver) << "the first instance receives the request";
    EXPECT_EQ(second, SingleInstanceServer::Claim::HandedOff);
    EXPECT_EQ(received.at(0).at(0).toStringList(),
              (QStringList{"/x/c.bin", "grammar:y"}));
}

TEST(SingleInstanceChannel, OversizedAndUnfinishedRequestsAreDropped)
{
    Channel channel;
    SingleInstanceServer server;
    ASSERT_EQ(server.claim({}, channel.socket, channel.lock),
              SingleInstanceServer::Claim::Listening);
    QSignalSpy received(&server, &SingleInstanceServer::requestReceived);
    QSignalSpy dropped(&server, &SingleInstanceServer::requestDropped);
    // Neither this value nor "no connection" is empty, so the empty answer expected below proves a
    // connection that was closed without a reply.
    QByteArray answer("unset");
    // Well formed apart from its size, with the magic in front and both NULs at the end, so that
    // only the cap can be the reason for the drop.
    const QByteArray oversized =
        QByteArray("quilvar-open 1\n") + QByteArray(INSTANCE_REQUEST_MAX, 'x') + QByteArray(2, '\0');
    std::thread peer([&] { answer = sendRaw(channel.socket, oversized); });
    const bool droppedLarge = waitUntil([&] { return dropped.count() == 1; });
    peer.join();
    ASSERT_TRUE(droppedLarge) << "the oversized request is dropped";
    EXPECT_EQ(answer, QByteArray());
    EXPECT_EQ(dropped.at(0).at(0).toString(), QStringLiteral("request too large"));

    // The argument lacks its NUL and the peer keeps the connection open, so only the server's own
    // timeout can end the exchange.
    std::thread slow([&] { answer = sendRaw(channel.socket, QByteArray("quilvar-open 1\n/a")); });
    // The spy still holds the first drop, hence 2. The wait outlasts the server's timeout by 3
    // seconds.
    const bool droppedSlow = waitUntil([&] { return dropped.count() == 2; },
                                       std::chrono::milliseconds(INSTANCE_TIMEOUT_MS + 3000));
    slow.join();
    ASSERT_TRUE(droppedSlow) << "the unfinished request is dropped";
    EXPECT_EQ(dropped.at(1).at(0).toString(), QStringLiteral("request timed out"));
    EXPECT_EQ(received.count(), 0);
}

// A peer of another user (a forked child that became uid 65534) is refused, even where the
// socket file lets it in. The folder is one the other user can pass through.
TEST(SingleInstanceChannel, PeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    constexpr uid_t kOther = 65534;
    QTemporaryDir folder(QStringLiteral("/tmp/quilvar-peer-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    // Mode 0701: another user can reach a known name inside the folder but cannot list it.
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFileDevice::ReadOwner |
                                                          QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner |
                                                          QFileDevice::ExeOther));
    const QString socketPath = folder.filePath(QStringLiteral("s.socket"));
    SingleInstanceServer server;
    ASSERT_EQ(server.claim({}, socketPath, folder.filePath(QStringLiteral("s.lock"))),
              SingleInstanceServer::Claim::Listening);
    // Opened up only after the claim has created the file. Connecting needs write permission on
    // it, and with that granted the refusal has to come from the server's check of the peer.
    ASSERT_TRUE(QFile::setPermissions(socketPath, QFileDevice::ReadOther | QFileDevice::WriteOther |
                                                      QFileDevice::ReadOwner |
                                                      QFileDevice::WriteOwner));
    QSignalSpy received(&server, &SingleInstanceServer::requestReceived);
    QSignalSpy dropped(&server, &SingleInstanceServer::requestDropped);
    const TraceFileMark mark;
    // Built before the fork because encoding the path allocates, and the child must not: another
    // thread may have held the heap lock at the moment of the fork.
    const sockaddr_un address = addressOf(socketPath);
    // With the NUL the compiler adds, sizeof counts both closing NULs: 15 bytes of magic, 11 of
    // path and 2 make a complete request of 28.
    static const char request[] = "quilvar-open 1\n/etc/passwd\0";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups go first and the user last, since a process that has given up uid 0 may no longer
        // change its groups.
        if (setgroups(0, nullptr) != 0 || setresgid(kOther, kOther, kOther) != 0 ||
            setresuid(kOther, kOther, kOther) != 0 || geteuid() != kOther)
            _exit(3);
        char answer[16];
        const ssize_t got = exchange(address, request, sizeof request, answer, sizeof answer);
        // _exit skips the exit handlers and static destructors, which belong to the parent's copy
        // of the test program.
        _exit(got == 0 ? 0 : got < 0 ? 2 : 1);
    }
    // Waits for the drop before waitpid, which blocks the thread the server lives on while the
    // child is still waiting for the server to close.
    const bool refused = waitUntil([&] { return dropped.count() == 1; });
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: not connected, 3: not uid 65534";
    ASSERT_TRUE(refused) << "the server sees the peer";
    EXPECT_EQ(dropped.at(0).at(0).toString(), QStringLiteral("peer of another user"));
    EXPECT_NE(mark.since().find("Dropped a request: peer of another user"), std::string::npos)
        << mark.since();
    EXPECT_EQ(received.count(), 0);
}
