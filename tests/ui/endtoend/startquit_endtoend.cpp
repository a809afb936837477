#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "endtoend.h"
#include "residentmemory.h"

// A first start in a fresh HOME shows the welcome window; Ctrl+Q ends the program with exit
// 0 and no sanitizer report. A link named like the trace file, planted in the temporary
// folder, stays as it is, and its target too.
TEST(EndToEnd, FirstStartAndQuit)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    QTemporaryDir home(privateFolderTemplate());
    const QString tmp = home.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    const QString target = home.filePath(QStringLiteral("precious.txt"));
    const QByteArray precious("keep these bytes\n");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(precious);
    }
    ASSERT_TRUE(QFile::link(target, tmp + QStringLiteral("/Quilvar.trc")));

    QProcess program;
    program.setProcessEnvironment(freshEnvironment(home.path(), tmp));
    program.start(QStringLiteral(QUILVAR_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForStarted());

    const QString window = windowNamed(QStringLiteral("Welcome to Quilvar Pro"));
    ASSERT_FALSE(window.isEmpty()) << program.readAllStandardError().toStdString();
    screenshot(QStringLiteral("endtoend-first-start"));
    quit(program, window);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);

    for (const char *data : {"Grammars", "Scripts", "Encodings", "BackupFiles"})
        EXPECT_TRUE(QFileInfo(home.filePath(QStringLiteral(".local/share/quilvar-pro/") +
                                            QLatin1String(data)))
                        .isDir())
            << data;
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), precious);
    EXPECT_TRUE(QFileInfo(tmp + QStringLiteral("/Quilvar.trc")).isSymLink());
}

namespace {

// Ctrl+Q in window; whether the program ended within bound with exit 0 (killed otherwise),
// and the settings file then holds what the quit writes.
void expectQuitWithin(ManagedRun &run, const QString &window, std::chrono::seconds bound)
{
    press(window, QStringLiteral("ctrl+q"));
    const bool ended = run.program.waitForFinished(int(std::chrono::milliseconds(bound).count()));
    EXPECT_TRUE(ended) << "Ctrl+Q did not end the program within " << bound.count()
                       << " s: " << run.describe();
    if (!ended) {
        run.program.kill();
        run.program.waitForFinished();
        return;
    }
    const std::string errors = run.errors().toStdString();
    EXPECT_EQ(run.program.exitStatus(), QProcess::NormalExit) << errors;
    EXPECT_EQ(run.program.exitCode(), 0) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_TRUE(QSettings(run.home.ini(), QSettings::IniFormat)
                    .contains(QStringLiteral("recentlyOpenedFiles")))
        << "the quit wrote no settings";
}

} // namespace

// The Python console, opened from the welcome window through the Script Editor by the keys:
// a line that loops without reaching another line runs (it touches a file on each turn), Stop
// (Alt+S) alone ends it (the next line typed runs), then Ctrl+Q ends the program at once, with
// no failure of the stop on standard error.
TEST(EndToEnd, PythonConsoleStopsAnEndlessLineAndQuits)
{
    Home home;
    QProcess program;
    home.start(program, QStringList());
    const QString welcome = windowNamed(QStringLiteral("Welcome to Quilvar Pro"));
    ASSERT_FALSE(welcome.isEmpty()) << program.readAllStandardError().toStdString();
    const QString console = openPythonConsole(welcome);
    ASSERT_FALSE(console.isEmpty());
    const QString turning = home.folder.filePath(QStringLiteral("turning"));
    const QString after = home.folder.filePath(QStringLiteral("after"));
    typeConsoleLine(console, QStringLiteral("while True: open('%1', 'w').close()").arg(turning));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(turning); }, std::chrono::seconds(60)))
        << "the loop never ran: " << program.readAllStandardError().toStdString();
    press(console, QStringLiteral("alt+s"));
    typeConsoleLine(console, QStringLiteral("open('%1', 'w').close()").arg(after));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(after); }, std::chrono::seconds(30)))
        << "Stop did not end the loop: the next line never ran";
    screenshot(QStringLiteral("endtoend-python-console-stopped"));
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q")});
    const bool ended = program.waitForFinished(5000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    const std::string errors = program.readAllStandardError().toStdString();
    ASSERT_TRUE(ended) << "Ctrl+Q did not end the program within 5 s: " << errors;
    EXPECT_EQ(program.exitCode(), 0) << errors;
    EXPECT_EQ(errors.find("Canceled"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("did not stop"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
}

// A console line that prints for ever: the program's resident memory stays bounded while
// 200 MB pass through the console, Stop ends the line, and Ctrl+Q the program.
TEST(EndToEnd, PythonConsolePrintingForEverKeepsMemoryBoundedAndStops)
{
    ManagedRun run;
    ASSERT_EQ(run.start({}), QString());
    const QString console =
        openPythonConsole(windowNamed(QStringLiteral("Welcome to Quilvar Pro")));
    ASSERT_FALSE(console.isEmpty()) << run.describe();
    const qint64 before = residentKiB(run.program.processId());
    ASSERT_GT(before, 0);
    const QString counter = run.home.folder.filePath(QStringLiteral("printed"));
    // Every 20,000 lines the loop writes how many it printed.
    typeConsoleLine(console, QStringLiteral("for i in __import__('itertools').count(): "
                                            "print('x' * 1000); i % 20000 or open('%1', 'w')"
                                            ".write(str(i))")
                                 .arg(counter));
    // Resident memory once 100,000 and 200,000 lines (100 and 200 MB) went through: a
    // console that keeps its output bounded grows no more in the second part than noise.
    const auto residentAfter = [&](qint64 wanted) {
        qint64 lines = -1;
        const bool printed = waitUntil(
            [&] {
                QFile file(counter);
                lines = file.open(QIODevice::ReadOnly) ? file.readAll().toLongLong() : -1;
                return lines >= wanted;
            },
            std::chrono::seconds(600));
        EXPECT_TRUE(printed) << "the loop printed " << lines << " lines, not " << wanted << ": "
                             << run.describe();
        return printed ? residentKiB(run.program.processId()) : -1;
    };
    const qint64 middle = residentAfter(100000);
    ASSERT_GT(middle, 0);
    const qint64 end = residentAfter(200000);
    ASSERT_GT(end, 0);
    screenshot(QStringLiteral("endtoend-python-console-printing"));
    EXPECT_LT(end - middle, 100 * 1024) << "resident memory went from " << before << " KiB to "
                                        << middle << " KiB and on to " << end << " KiB";
    press(console, QStringLiteral("alt+s"));
    const QString after = run.home.folder.filePath(QStringLiteral("after"));
    typeConsoleLine(console, QStringLiteral("open('%1', 'w').close()").arg(after));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(after); }, std::chrono::seconds(30)))
        << "Stop did not end the loop: " << run.describe();
    expectQuitWithin(run, console, std::chrono::seconds(20));
}

// A console line that is one endless call into C holds the interpreter lock: after Stop the
// program still answers (Ctrl+W closes the console, a new one opens at once while the line
// runs on), and Ctrl+Q ends the process, the line left to the process's end.
TEST(EndToEnd, PythonConsoleAnswersDuringAnEndlessCallIntoCAndQuits)
{
    ManagedRun run;
    ASSERT_EQ(run.start({}), QString());
    const QString welcome = windowNamed(QStringLiteral("Welcome to Quilvar Pro"));
    ASSERT_FALSE(welcome.isEmpty()) << run.describe();
    const QString console = openPythonConsole(welcome);
    ASSERT_FALSE(console.isEmpty()) << run.describe();
    for (const char *line :
         {"import collections, itertools", "collections.deque(itertools.repeat(1), maxlen=0)"})
        typeConsoleLine(console, QString::fromLatin1(line));
    press(console, QStringLiteral("alt+s"));
    screenshot(QStringLiteral("endtoend-python-console-stopping-a-call"));
    press(console, QStringLiteral("ctrl+w"));
    EXPECT_TRUE(waitUntil(
        [] { return visibleWindows(QStringLiteral("^Python Console$")).isEmpty(); },
        std::chrono::seconds(5)))
        << "the console did not close: " << run.describe();
    press(windowNamed(QStringLiteral("Script Editor")), QStringLiteral("alt+t"));
    xdotool({QStringLiteral("key"), QStringLiteral("p")});
    const QString again = visibleWindow(QStringLiteral("^Python Console$"), std::chrono::seconds(5));
    ASSERT_FALSE(again.isEmpty()) << "a new console did not open: " << run.describe();
    screenshot(QStringLiteral("endtoend-python-console-waiting"));
    expectQuitWithin(run, again, std::chrono::seconds(20));
}

// A thread a console line started spins for ever: a file opened afterwards, whose installed
// grammar has a Python script element, parses to the end; Ctrl+W closes its window at once,
// the console still runs a line, and Ctrl+Q ends the process.
TEST(EndToEnd, PythonConsoleThreadKeepsNoParseWaitingAndQuits)
{
    ManagedRun run;
    const QString grammars =
        run.home.folder.filePath(QStringLiteral(".local/share/quilvar-pro/Grammars"));
    ASSERT_TRUE(QDir().mkpath(grammars));
    run.home.file(QStringLiteral(".local/share/quilvar-pro/Grammars/set.grammar"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                  "<grammar name=\"Set\" start=\"id:1\" fileextension=\"setx\">"
                  "<structure name=\"File\" id=\"1\"><scriptelement name=\"set\" id=\"2\">"
                  "<script name=\"s\" type=\"Element\"><source language=\"Python\">x = 1"
                  "</source></script></scriptelement></structure></grammar></gfmt>\n");
    const QString data = run.home.file(QStringLiteral("data.setx"), QByteArray(64, 'z'));
    ASSERT_EQ(run.start({}), QString());
    const QString welcome = windowNamed(QStringLiteral("Welcome to Quilvar Pro"));
    ASSERT_FALSE(welcome.isEmpty()) << run.describe();
    const QString console = openPythonConsole(welcome);
    ASSERT_FALSE(console.isEmpty()) << run.describe();
    const QString spinning = run.home.folder.filePath(QStringLiteral("spinning"));
    typeConsoleLine(console, QStringLiteral("import threading"));
    typeConsoleLine(console,
                    QStringLiteral("threading.Thread(target=lambda: (open('%1', 'w').close(), "
                                   "exec('while True: pass')), daemon=True).start()")
                        .arg(spinning));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(spinning); }, std::chrono::seconds(60)))
        << "the thread never ran: " << run.describe();

    QProcess handOff;
    run.home.start(handOff, {data});
    EXPECT_TRUE(handOff.waitForFinished(30000)) << "the hand-off did not end";
    const QString fileWindow = visibleWindow(QStringLiteral("^data\\.setx"));
    ASSERT_FALSE(fileWindow.isEmpty()) << run.describe();
    const QString question = visibleWindow(QStringLiteral("^Apply installed grammar"));
    ASSERT_FALSE(question.isEmpty()) << run.describe();
    press(question, QStringLiteral("Return"));
    const QString results =
        exportedResults(run.program, fileWindow, run.home.folder.filePath(QStringLiteral("r.xml")));
    EXPECT_TRUE(results.contains(QStringLiteral("</results>"))) << "the parse did not end";
    screenshot(QStringLiteral("endtoend-python-console-thread-parse"));

    press(fileWindow, QStringLiteral("ctrl+w"));
    EXPECT_TRUE(waitUntil(
        [] { return visibleWindows(QStringLiteral("^data\\.setx")).isEmpty(); },
        std::chrono::seconds(5)))
        << "the file window did not close: " << run.describe();
    const QString after = run.home.folder.filePath(QStringLiteral("after"));
    typeConsoleLine(console, QStringLiteral("open('%1', 'w').close()").arg(after));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(after); }, std::chrono::seconds(10)))
        << "the console did not answer: " << run.describe();
    expectQuitWithin(run, console, std::chrono::seconds(20));
}

namespace {

// A grammar for files ending in ".stuck" whose one element is a Python script: source, in
// the user's Grammars folder, applied without a question.
void installStuckGrammar(Home &home, const QString &source)
{
    home.file(QStringLiteral(".local/share/quilvar-pro/Grammars/stuck.grammar"),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                             "<grammar name=\"Stuck\" start=\"id:1\" fileextension=\"stuck\">"
                             "<structure name=\"File\" id=\"1\"><scriptelement name=\"spin\" "
                             "id=\"2\"><script name=\"s\" type=\"Element\"><source "
                             "language=\"Python\">%1</source></script></scriptelement>"
                             "</structure></grammar></gfmt>\n")
                  .arg(source)
                  .toUtf8());
    home.file(Home::iniName(), "[General]\nAskBeforeApplyingGrammar=false\n");
}

} // namespace

// A file window whose grammar's script does not stop (a loop, one that takes the cancel's
// trace away first, one long call into C, a long sleep): Ctrl+Q ends the program within a few
// seconds, its settings written.
TEST(EndToEnd, QuitEndsDuringAGrammarScriptThatDoesNotStop)
{
    const char *const scripts[] = {
        "while True: pass\n",
        "import sys\nsys.settrace(None)\nwhile True: pass\n",
        "x = sum(range(10**12))\n",
        "import time\ntime.sleep(10**6)\n",
    };
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        ManagedRun run;
        const QString started = run.home.folder.filePath(QStringLiteral("started"));
        installStuckGrammar(run.home, QStringLiteral("open('%1', 'w').close()\n%2")
                                          .arg(started, QString::fromLatin1(script)));
        const QString file = run.home.file(QStringLiteral("data.stuck"));
        ASSERT_EQ(run.start({file}), QString());
        const QString window = windowNamed(QStringLiteral("data.stuck"));
        ASSERT_FALSE(window.isEmpty()) << run.describe();
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(started); }, std::chrono::seconds(120)))
            << "the grammar's script never ran: " << run.describe();
        screenshot(QStringLiteral("endtoend-quit-during-grammar-script"));
        expectQuitWithin(run, window, std::chrono::seconds(10));
    }
}

// Five file windows, each parsing with a script that a cancel cannot stop (one long call into
// C; the other runs wait for it to give Python up): the waits for their runs share one bound
// and do not add up, Ctrl+Q ends the program within a few seconds.
TEST(EndToEnd, QuitEndsDuringSeveralGrammarScriptsThatDoNotStop)
{
    ManagedRun run;
    const QString started = run.home.folder.filePath(QStringLiteral("started"));
    installStuckGrammar(run.home, QStringLiteral("open('%1', 'w').close()\nx = sum(range(10**12))\n")
                                      .arg(started));
    const QStringList names = {QStringLiteral("one.stuck"), QStringLiteral("two.stuck"),
                               QStringLiteral("three.stuck"), QStringLiteral("four.stuck"),
                               QStringLiteral("five.stuck")};
    QStringList files;
    for (const QString &name : names)
        files << run.home.file(name);
    ASSERT_EQ(run.start(files), QString());
    QString window;
    for (const QString &name : names) {
        window = windowNamed(name);
        ASSERT_FALSE(window.isEmpty()) << name.toStdString() << ": " << run.describe();
    }
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(started); }, std::chrono::seconds(120)))
        << "the grammar's script never ran: " << run.describe();
    screenshot(QStringLiteral("endtoend-quit-during-grammar-scripts"));
    expectQuitWithin(run, window, std::chrono::seconds(8));
}

// A console line that sleeps, and a console line's own thread that loops (a daemon and not):
// Ctrl+Q ends the program within a few seconds, its settings written.
TEST(EndToEnd, QuitEndsDuringAConsoleSleepOrAConsoleThread)
{
    const char *const lines[] = {
        "import time; open('%1', 'w').close(); time.sleep(10**6)",
        "import threading; threading.Thread(target=lambda: exec(\"open('%1', 'w').close()\\nwhile "
        "True: pass\"), daemon=True).start()",
        "import threading; threading.Thread(target=lambda: exec(\"open('%1', 'w').close()\\nwhile "
        "True: pass\")).start()",
    };
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        ManagedRun run;
        ASSERT_EQ(run.start({}), QString());
        const QString console =
            openPythonConsole(windowNamed(QStringLiteral("Welcome to Quilvar Pro")));
        ASSERT_FALSE(console.isEmpty()) << run.describe();
        const QString started = run.home.folder.filePath(QStringLiteral("started"));
        typeConsoleLine(console, QString::fromLatin1(line).arg(started));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(started); }, std::chrono::seconds(60)))
            << "the line never ran: " << run.describe();
        screenshot(QStringLiteral("endtoend-quit-during-console-line"));
        expectQuitWithin(run, console, std::chrono::seconds(10));
    }
}
