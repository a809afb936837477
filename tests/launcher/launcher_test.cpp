// The launcher bin/quilvar, copied beside a stub bin/quilvar-pro that records its arguments
// (or a stub server on the channel's socket), run as a user runs it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Runs the built launcher as a child process inside a throwaway folder tree and checks its exit
// status, its standard error and what it passes on. LauncherTree lays out the tree, run() starts
// the launcher with RECORD and XDG_RUNTIME_DIR pointing into it, and recorded() reads back the
// argument list that this stub script writes. The stub fills a .part file and renames it, so the
// record is complete as soon as it exists. The last test listens on a socket in the runtime folder
// and expects the stub to stay idle.
const char kStub[] = "#!/bin/sh\n"
                     "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$RECORD.part\"\n"
                     "mv \"$RECORD.part\" \"$RECORD\"\n";

// A tree bin/quilvar + bin/quilvar-pro (stub) + lib -> the build's libraries.
class LauncherTree {
public:
    explicit LauncherTree(bool withApplication = true)
    {
        bin = root.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        QFile::link(QStringLiteral(QUILVAR_LIB_FOLDER), root.filePath(QStringLiteral("lib")));
        launcher = bin + QStringLiteral("/quilvar");
        // A real copy, not a link: the launcher is expected to follow links to its target (see
        // LinkElsewhereFindsTheApplicationBesideItsTarget), so a link here would lead it out of
        // this tree and away from the stub.
        QFile::copy(QStringLiteral(QUILVAR_LAUNCHER), launcher);
        QFile::setPermissions(launcher, QFile::permissions(QStringLiteral(QUILVAR_LAUNCHER)));
        if (withApplication) {
            QFile stub(bin + QStringLiteral("/quilvar-pro"));
            stub.open(QIODevice::WriteOnly);
            stub.write(kStub);
            stub.close();
            // Read permission matters as much as execute, since /bin/sh has to open the script to
            // run it.
            stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner);
        }
        runtime = root.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        // Owner-only access (0700) is what the XDG base directory rules ask of a runtime folder.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        // Only the path is set; the file must not exist yet, because its appearance is how
        // recorded() knows that the stub ran.
        record = root.filePath(QStringLiteral("record.txt"));
    }

    struct Result {
        int exitCode;
        QString errors;
    };
    // Waits up to 30 seconds for the launched process and does not look for the stub's record;
    // recorded() does that. An empty program means the tree's launcher, an empty folder the tree's
    // root, so a relative argument such as "a" names root/a.
    Result run(const QStringList &arguments, const QString &program = QString(),
               const QString &folder = QString())
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("RECORD"), record);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder.isEmpty() ? root.path() : folder);
        process.start(program.isEmpty() ? launcher : program, arguments);
        process.waitForFinished(30000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    }

    // The stub's arguments once it ran (null when it did not within the wait).
    std::optional<QStringList> recorded(int waitMs = 10000)
    {
        // Polls in steps of 20 ms, so a wait of 500 makes at most 25 sleeps. A test that expects
        // no record spends the whole wait, which is why those tests pass a short one.
        for (int waited = 0; waited < waitMs && !QFileInfo::exists(record); waited += 20)
            QThread::msleep(20);
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        // The record "2\n/x/a\n/x/b\n" splits into "2", "/x/a", "/x/b" and an empty piece after
        // the last newline. Dropping that piece and taking the count off the front leaves the two
        // arguments; "0\n" leaves an empty list. The count check notices an argument that itself
        // spans lines.
        lines.removeLast();
        const int count = lines.takeFirst().toInt();
        EXPECT_EQ(count, lines.size());
        return lines;
    }

    // Makes an empty file and returns its path as built from root, not canonical; tests that
    // compare it with the launcher's output canonicalise it first.
    QString touch(const QString &name)
    {
        const QString path = root.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        return path;
    }

    // Owns the folder on disk: its destructor removes the tree, so the paths below are of use only
    // while this object lives.
    QTemporaryDir root;
    QString bin, launcher, runtime, record;
};

} // namespace

// Each flag gets a fresh tree, so a record left by one could not be mistaken for the other's.
TEST(Launcher, HelpPrintsUsageAndOpensNothing)
{
    for (const char *flag : {"--help", "-?"}) {
        LauncherTree tree;
        const QString file = tree.touch(QStringLiteral("a.bin"));
        const auto result = tree.run({QString::fromLatin1(flag), file});
        EXPECT_EQ(result.exitCode, 10) << flag;
        EXPECT_TRUE(result.errors.endsWith(QStringLiteral("quilvar <file> [<file> ...]\n")))
            << result.errors.toStdString();
        EXPECT_FALSE(tree.recorded(500)) << flag;
    }
}

// Which arguments reach the application: every one, made absolute, those that name nothing
// too (the application says why they do not open), and the exit status says whether every
// file named was there.
TEST(Launcher, CollectsExistingFilesInOrder)
{
    // The "help second" case fixes that --help counts as a flag only in first place: after a file
    // it is taken as a missing file name, made absolute, and gives exit status 1.
    struct Case {
        const char *name;
        QStringList arguments; // "@x" is the touched file x, "=x" x in the working folder
        QStringList expected;
        int exitCode;
    } cases[] = {
        {"no argument", {}, {}, 0},
        {"two files", {"@a", "@b"}, {"@a", "@b"}, 0},
        {"second missing", {"@a", "missing", "@c"}, {"@a", "=missing", "@c"}, 1},
        {"first missing", {"missing", "@a"}, {"=missing", "@a"}, 1},
        {"only missing", {"missing"}, {"=missing"}, 1},
        {"missing in a folder", {"sub/../missing", "/nowhere/x"}, {"=sub/../missing", "/nowhere/x"}, 1},
        {"help second", {"@a", "--help"}, {"@a", "=--help"}, 1},
        {"relative", {"a", "./sub/../b"}, {"@a", "@b"}, 0},
        {"folder", {"@sub"}, {"@sub"}, 0},
    };
    for (const Case &c : cases) {
        LauncherTree tree;
        QDir(tree.root.path()).mkpath(QStringLiteral("sub"));
        // "=x" is glued to the canonical root by hand because canonicalFilePath() gives an empty
        // string for a file that does not exist. Nothing is tidied, so "=sub/../missing" keeps its
        // ".." and the launcher must keep it too.
        auto resolve = [&tree](const QString &argument) {
            if (argument.startsWith(u'='))
                return QFileInfo(tree.root.path()).canonicalFilePath() + u'/' + argument.mid(1);
            if (!argument.startsWith(u'@'))
                return argument;
            const QString path = tree.root.filePath(argument.mid(1));
            // "@sub" names the folder made above, which cannot be opened for writing as a file.
            if (!QFileInfo(path).isDir())
                tree.touch(argument.mid(1));
            return QFileInfo(path).canonicalFilePath();
        };
        QStringList arguments, expected;
        for (const QString &a : c.arguments)
            arguments << resolve(a);
        for (const QString &e : c.expected)
            expected << resolve(e);
        // The "relative" case names a and b without "@", so resolve() does not create them as
        // arguments.
        for (const QString &touched : {QStringLiteral("a"), QStringLiteral("b")})
            tree.touch(touched);
        const auto result = tree.run(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        // A complaint is expected exactly for the arguments that do not exist, quoting each as it
        // was typed. QDir::filePath() leaves absolute paths alone and puts relative ones under
        // root, the launcher's working folder.
        for (const QString &a : arguments)
            EXPECT_EQ(result.errors.contains(QStringLiteral("quilvar: %1: ").arg(a)),
                      !QFileInfo::exists(QDir(tree.root.path()).filePath(a)))
                << c.name << ": " << result.errors.toStdString();
        const auto got = tree.recorded();
        ASSERT_TRUE(got) << c.name << ": " << result.errors.toStdString();
        EXPECT_EQ(*got, expected) << c.name;
    }
}

TEST(Launcher, FiveHundredFilesAreAllCollected)
{
    LauncherTree tree;
    QStringList files;
    for (int i = 0; i < 500; i++)
        files << tree.touch(QStringLiteral("f%1").arg(i));
    EXPECT_EQ(tree.run(files).exitCode, 0);
    const auto got = tree.recorded();
    ASSERT_TRUE(got);
    QStringList canonical;
    for (const QString &f : files)
        canonical << QFileInfo(f).canonicalFilePath();
    EXPECT_EQ(*got, canonical);
}

// No application lies beside the link, so a record can appear only if the launcher looks beside
// the link's target.
TEST(Launcher, LinkElsewhereFindsTheApplicationBesideItsTarget)
{
    LauncherTree tree;
    QTemporaryDir elsewhere;
    const QString link = elsewhere.filePath(QStringLiteral("quilvar"));
    ASSERT_TRUE(QFile::link(tree.launcher, link));
    const QString file = tree.touch(QStringLiteral("a.bin"));
    EXPECT_EQ(tree.run({file}, link).exitCode, 0);
    const auto got = tree.recorded();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, QStringList{QFileInfo(file).canonicalFilePath()});
}

// Without the application nothing is handed over: exit 0 with no file named, 1 with one.
TEST(Launcher, NoApplicationGivesAReason)
{
    LauncherTree tree(false);
    const QString file = tree.touch(QStringLiteral("a.bin"));
    // The file exists, yet the status is 1: it also counts as a failure when a named file cannot
    // be handed over.
    for (const auto &[arguments, exitCode] :
         {std::pair{QStringList(), 0}, std::pair{QStringList{file}, 1}}) {
        const auto result = tree.run(arguments);
        EXPECT_EQ(result.exitCode, exitCode) << arguments.size();
        EXPECT_TRUE(result.errors.contains(QStringLiteral("quilvar: the application is not there")))
            << result.errors.toStdString();
        EXPECT_TRUE(result.errors.contains(QStringLiteral("Trace not initialized")));
    }
}

// A running instance (a stub server on the socket) gets the request; nothing is started.
TEST(Launcher, HandsTheFilesToAListeningInstance)
{
    LauncherTree tree;
    const QString a = QFileInfo(tree.touch(QStringLiteral("a b.bin"))).canonicalFilePath();
    // Must match the path the launcher derives from XDG_RUNTIME_DIR and the user id.
    const QString socketPath =
        tree.runtime + QStringLiteral("/quilvar-pro-%1.socket").arg(getuid());
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, QFile::encodeName(socketPath).constData());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Listening before the launcher starts lets its connection queue even if the thread has not
    // reached accept() yet.
    ASSERT_EQ(listen(server, 1), 0);
    QByteArray received;
    // run() blocks this thread until the launcher ends, so the answer has to come from another
    // one.
    std::thread peer([&] {
        const int connection = accept(server, nullptr, nullptr);
        char buffer[4096];
        ssize_t n;
        // A stream may deliver the request in pieces, so reading goes on until two zero bytes
        // close it or the peer hangs up.
        while ((n = read(connection, buffer, sizeof buffer)) > 0) {
            received.append(buffer, n);
            if (received.endsWith(QByteArray(2, '\0')))
                break;
        }
        write(connection, "ok\n", 3);
        close(connection);
    });
    const auto result = tree.run({a});
    // Joining first makes received complete and free to read here without a lock.
    peer.join();
    close(server);
    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
    // The space in "a b.bin" travels unquoted, since zero bytes and not blanks end the path.
    EXPECT_EQ(received, QByteArray("quilvar-open 1\n") + a.toUtf8() + QByteArray(2, '\0'));
    // The stub is in place in this tree, so a missing record shows that the launcher chose the
    // socket over starting it.
    EXPECT_FALSE(tree.recorded(500));
}
