// The built program under a window manager and the files handed to it while an alert or a
// question is up: they wait and are served after it, the program does not end while they
// wait, and none is traced as dropped. A file named that is not there ends in an alert that
// gives the system's reason, and the launcher's exit status says it was not handed over.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QThread>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "endtoend.h"
#include "instancesocket.h"
#include "waituntil.h"

using namespace std::chrono_literals;

namespace {

const QString kAlertTitle = QStringLiteral("^Quilvar Pro$");

// A run that reads alerts, starts second instances and reads the trace.
class HandOverRun : public ManagedRun {
public:
    // Waits until the program logged the failure an alert shows: "Error opening document
    // '<file URL>': '<the alert's text>'".
    bool waitForOpenFailure(const QString &text)
    {
        return waitUntil(
            [&] {
                return errors().contains(QStringLiteral("Error opening document")) &&
                       errors().contains(text);
            },
            60s);
    }

    // Runs a second start of the launcher or the program; its exit code and error output.
    std::pair<int, QString> runSecond(const QString &executable, const QStringList &arguments)
    {
        QProcess second;
        second.setProcessEnvironment(home.environment);
        second.start(executable, arguments);
        if (!second.waitForFinished(60000)) {
            second.kill();
            second.waitForFinished();
            return {-1, QStringLiteral("did not end within a minute")};
        }
        return {second.exitCode(), QString::fromLocal8Bit(second.readAllStandardError())};
    }

    QString trace() const
    {
        QFile file(home.tmp + QStringLiteral("/Quilvar.trc"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

} // namespace

// Started on a named pipe, the program says so; a file handed over by the launcher meanwhile
// opens once the alert is answered, and the program goes on running.
TEST(EndToEndHandOver, FileHandedOverDuringAnAlertOpensAfterIt)
{
    HandOverRun run;
    const QString pipe = run.home.folder.filePath(QStringLiteral("pipe.bin"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0) << strerror(errno);
    const QString plain = run.home.file(QStringLiteral("plain.bin"), "plain bytes\n");
    if (const QString failure = run.start({pipe}); !failure.isEmpty())
        FAIL() << failure.toStdString();
    ASSERT_TRUE(run.waitForActive(kAlertTitle)) << run.describe();
    const QString alert = activeWindow();
    EXPECT_TRUE(run.waitForOpenFailure(QStringLiteral("\"pipe.bin\" is a named pipe, not a file.")))
        << run.describe();

    const auto [code, errors] = run.runSecond(QStringLiteral(QUILVAR_LAUNCHER), {plain});
    EXPECT_EQ(code, 0) << errors.toStdString();
    screenshot(QStringLiteral("endtoend-handover-alert"));
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), alert});
    press(QStringLiteral("Return"));
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^plain\\.bin$"))) << run.describe();
    screenshot(QStringLiteral("endtoend-handover-opened"));
    // Still the same program: it takes the next file (an ended one would leave the launcher
    // to start another).
    const QString next = run.home.file(QStringLiteral("next.bin"), "next bytes\n");
    EXPECT_EQ(run.runSecond(QStringLiteral(QUILVAR_LAUNCHER), {next}).first, 0);
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^next\\.bin$"))) << run.describe();
    quit(run.program, activeWindow());
}

// Two links handed over: the second waits behind the first one's question and is asked after
// it, although the question stayed up longer than a request may take to arrive.
TEST(EndToEndHandOver, RequestBehindAQuestionIsServedAfterItAndNotDropped)
{
    HandOverRun run;
    const QString plain = run.home.file(QStringLiteral("plain.bin"), "plain bytes\n");
    if (const QString failure = run.start({plain}); !failure.isEmpty())
        FAIL() << failure.toStdString();
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^plain\\.bin$"))) << run.describe();
    const QString program = QStringLiteral(QUILVAR_PROGRAM);
    EXPECT_EQ(run.runSecond(program, {QStringLiteral("grammar://example.org/first.grammar")}).first, 0);
    ASSERT_TRUE(run.waitForActive(kAlertTitle)) << run.describe();
    const QString first = activeWindow();
    EXPECT_EQ(run.runSecond(program, {QStringLiteral("grammar://example.org/second.grammar")}).first, 0);

    // A fixed pause before checking that nothing was dropped: past a request's time limit.
    QThread::msleep(INSTANCE_TIMEOUT_MS + 2000);
    press(QStringLiteral("Escape"));
    ASSERT_TRUE(run.waitForActive(kAlertTitle, first)) << "the second question; " << run.describe();
    screenshot(QStringLiteral("endtoend-handover-second-question"));
    press(QStringLiteral("Escape"));
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^plain\\.bin$"))) << run.describe();
    EXPECT_EQ(run.trace().indexOf(QStringLiteral("Dropped a request")), -1)
        << run.trace().toStdString();
    quit(run.program, activeWindow());
}

// A file named at the first start that is not there: the alert says so, and
// once it is answered the program, with nothing to show, ends.
TEST(EndToEndHandOver, MissingFileEndsInAnAlertWithTheReason)
{
    HandOverRun run;
    if (const QString failure = run.start({run.home.folder.filePath(QStringLiteral("nope.bin"))});
        !failure.isEmpty())
        FAIL() << failure.toStdString();
    ASSERT_TRUE(run.waitForActive(kAlertTitle)) << run.describe();
    const QString reason = QStringLiteral("The file \"nope.bin\" could not be opened: "
                                          "Reference document couldn't be read\n\n"
                                          "The file does not exist.");
    EXPECT_TRUE(run.waitForOpenFailure(reason)) << run.describe();
    screenshot(QStringLiteral("endtoend-missing-file"));
    press(QStringLiteral("Return"));
    ASSERT_TRUE(run.program.waitForFinished(60000)) << run.describe();
    EXPECT_EQ(run.program.exitCode(), 0);
    EXPECT_EQ(run.errors().indexOf(QStringLiteral("Sanitizer")), -1) << run.errors().toStdString();
}

// The launcher handing over a file that is not there says why and exits with 1; the running
// program names it in its alert, and after the alert takes the next file.
TEST(EndToEndHandOver, LauncherExitStatusSaysAFileWasNotHandedOver)
{
    HandOverRun run;
    const QString plain = run.home.file(QStringLiteral("plain.bin"), "plain bytes\n");
    if (const QString failure = run.start({plain}); !failure.isEmpty())
        FAIL() << failure.toStdString();
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^plain\\.bin$"))) << run.describe();
    const auto [code, errors] = run.runSecond(
        QStringLiteral(QUILVAR_LAUNCHER), {run.home.folder.filePath(QStringLiteral("nope.bin"))});
    EXPECT_EQ(code, 1) << errors.toStdString();
    EXPECT_NE(errors.indexOf(QString::fromLocal8Bit(strerror(ENOENT))), -1) << errors.toStdString();
    ASSERT_TRUE(run.waitForActive(kAlertTitle)) << run.describe();
    EXPECT_TRUE(run.waitForOpenFailure(QStringLiteral("The file \"nope.bin\" could not be opened")))
        << run.describe();
    press(QStringLiteral("Return"));

    const QString next = run.home.file(QStringLiteral("next.bin"), "next bytes\n");
    EXPECT_EQ(run.runSecond(QStringLiteral(QUILVAR_LAUNCHER), {next}).first, 0);
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^next\\.bin$"))) << run.describe();
    quit(run.program, activeWindow());
}
