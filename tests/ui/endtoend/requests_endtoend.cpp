// The built program and the requests of second starts: a flood of requests that each end in
// an alert neither nests alerts nor stops the program answering, a second start with an
// empty argument hands its file over without touching the running instance's trace, and the
// starts meet although another user made the channel's folder first.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "endtoend.h"
#include "waituntil.h"

namespace {

// The visible windows titled exactly title.
QStringList windowsNamed(const QString &title)
{
    const QString found =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QStringLiteral("^%1$").arg(QRegularExpression::escape(title))});
    return found.split(u'\n', Qt::SkipEmptyParts);
}

bool windowShows(const QString &title)
{
    return waitUntil([&] { return !windowsNamed(title).isEmpty(); }, std::chrono::seconds(60));
}

// Sends one request with arguments; true when the instance answered "ok" within timeoutMs.
bool sendRequest(const QString &socketPath, const QStringList &arguments, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray request("quilvar-open 1\n");
    for (const QString &argument : arguments)
        request += argument.toUtf8() + '\0';
    request += '\0';
    socket.write(request);
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    while (answer.size() < 3 && waited.elapsed() < timeoutMs &&
           socket.waitForReadyRead(int(timeoutMs - waited.elapsed())))
        answer += socket.readAll();
    return answer == "ok\n";
}

} // namespace

TEST(EndToEndRequests, FloodOfFailingRequestsLeavesOneAlertAtATime)
{
    Home home;
    const QString first = home.file(QStringLiteral("first.bin"));
    QProcess program;
    home.start(program, {first});
    ASSERT_TRUE(windowShows(QStringLiteral("first.bin"))) << program.readAllStandardError().toStdString();
    const QString socket = home.socketPath();

    int answered = 0;
    for (int i = 0; i < 5000 && program.state() == QProcess::Running; i++)
        answered += sendRequest(socket, {QStringLiteral("nosuch:%1").arg(i)}, 10000);
    ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    EXPECT_EQ(answered, 5000);
    EXPECT_TRUE(sendRequest(socket, {}, 1000)) << "the probe was not answered within a second";
    EXPECT_EQ(windowsNamed(QStringLiteral("Quilvar Pro")).size(), 1) << "one alert at a time";

    // Each alert the user closes lets the waiting requests run; theirs come in one alert.
    int closed = 0;
    while (closed < 10 && waitUntil([] { return !windowsNamed(QStringLiteral("Quilvar Pro")).isEmpty(); },
                                    std::chrono::seconds(5))) {
        const QString alert = windowsNamed(QStringLiteral("Quilvar Pro")).value(0);
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), alert});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_TRUE(waitUntil([&] { return !windowsNamed(QStringLiteral("Quilvar Pro")).contains(alert); },
                              std::chrono::seconds(30)));
        closed++;
    }
    EXPECT_LE(closed, 3) << "failures that came together were shown together";

    const QString good = home.file(QStringLiteral("good.bin"));
    EXPECT_TRUE(sendRequest(socket, {good}, 10000));
    EXPECT_TRUE(windowShows(QStringLiteral("good.bin")));
    quit(program, windowsNamed(QStringLiteral("good.bin")).value(0));
}

TEST(EndToEndRequests, EmptyArgumentIsDroppedAndTheTraceKept)
{
    Home home;
    const QString a = home.file(QStringLiteral("a.bin"));
    const QString b = home.file(QStringLiteral("b.bin"));
    QProcess program;
    home.start(program, {a});
    ASSERT_TRUE(windowShows(QStringLiteral("a.bin")));
    // A refused argument writes the instance's first trace line, which makes its file.
    ASSERT_TRUE(sendRequest(home.socketPath(), {QStringLiteral("relative-name")}, 10000));
    const QString trace = home.tmp + QStringLiteral("/Quilvar.trc");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(trace); }));
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(trace).constData(), &before), 0);

    QProcess second;
    home.start(second, {QString(), b});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_NE(second.readAllStandardError().indexOf("Dropped an empty argument"), -1);
    EXPECT_TRUE(windowShows(QStringLiteral("b.bin")));
    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(trace).constData(), &after), 0) << "the trace is gone";
    EXPECT_EQ(after.st_ino, before.st_ino);
    quit(program, windowsNamed(QStringLiteral("a.bin")).value(0));
}

// A start that cannot reach the running instance (its channel's lock is blocked) runs on its
// own, but leaves the running instance's trace file alone.
TEST(EndToEndRequests, StartThatCannotHandOffKeepsTheOthersTrace)
{
    Home home;
    const QString runtime = home.folder.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner));
    QProcessEnvironment firstEnvironment = home.environment;
    firstEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess first;
    first.setProcessEnvironment(firstEnvironment);
    first.start(QStringLiteral(QUILVAR_PROGRAM), {home.file(QStringLiteral("a.bin"))});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(windowShows(QStringLiteral("a.bin")));
    const QString socket = runtime + QStringLiteral("/quilvar-pro-%1.socket").arg(getuid());
    ASSERT_TRUE(sendRequest(socket, {QStringLiteral("relative-name")}, 10000));
    const QString trace = home.tmp + QStringLiteral("/Quilvar.trc");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(trace); }));
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(trace).constData(), &before), 0);

    // Without XDG_RUNTIME_DIR the channel lies in TMPDIR, made private here: a folder at the
    // name of its lock file blocks it.
    ASSERT_TRUE(QFile::setPermissions(home.tmp, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner));
    ASSERT_TRUE(QDir().mkpath(home.tmp + QStringLiteral("/quilvar-pro-%1.lock").arg(getuid())));
    QProcess second;
    home.start(second, {home.file(QStringLiteral("b.bin"))});
    ASSERT_TRUE(windowShows(QStringLiteral("b.bin"))) << second.readAllStandardError().toStdString();
    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(trace).constData(), &after), 0) << "the trace is gone";
    EXPECT_EQ(after.st_ino, before.st_ino);
    quit(second, windowsNamed(QStringLiteral("b.bin")).value(0));
    quit(first, windowsNamed(QStringLiteral("a.bin")).value(0));
}

// Another user made the channel's folder (open to all) in a shared TMPDIR before the first
// start: the starts meet in a private folder beside it, and a second start hands its file over.
TEST(EndToEndRequests, ChannelFolderTakenBeforeTheFirstStartStillHandsOver)
{
    Home home;
    const QByteArray taken = QFile::encodeName(home.tmp + QStringLiteral("/quilvar-pro-%1").arg(getuid()));
    ASSERT_EQ(::mkdir(taken.constData(), 0777), 0);
    ASSERT_EQ(::chmod(taken.constData(), 0777), 0);
    if (geteuid() == 0)
        ASSERT_EQ(::chown(taken.constData(), 65534, 65534), 0); // nobody's
    ASSERT_EQ(::chmod(QFile::encodeName(home.tmp).constData(), 01777), 0); // shared, as /tmp
    QProcess program;
    home.start(program, {home.file(QStringLiteral("a.bin"))});
    ASSERT_TRUE(windowShows(QStringLiteral("a.bin"))) << program.readAllStandardError().toStdString();
    QProcess second;
    home.start(second, {home.file(QStringLiteral("b.bin"))});
    const bool handedOver = second.waitForFinished(30000);
    if (!handedOver) {
        second.kill();
        second.waitForFinished();
    }
    EXPECT_TRUE(handedOver) << "the second start runs a program of its own: "
                            << second.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(windowShows(QStringLiteral("b.bin")));
    EXPECT_TRUE(QDir(QFile::decodeName(taken)).isEmpty()) << "the channel went into the other's folder";
    quit(program, windowsNamed(QStringLiteral("a.bin")).value(0));
}
