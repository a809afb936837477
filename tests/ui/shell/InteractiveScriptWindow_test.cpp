// The Python console: what its engine prints reaches the window in order, from any thread;
// typed lines run in its engine with their state kept, a traceback lets it go on, Stop ends
// an endless loop; a console whose engine cannot be made stays without one; closing frees
// the engine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "file/parsetest.h"
#include "scripttest.h"
#include "shell/InteractiveScriptWindow.h"
#include "shell/InteractiveScriptWindowController.h"
#include "waituntil.h"
#include "residentmemory.h"

namespace {

// Waits until the console made its engine (on a thread of its own); false when it made none.
bool engineMade(InteractiveScriptWindowController &console)
{
    return waitUntil([&] { return !console.isRunning(); }) && console.scriptEnginePython();
}

// Runs Python source in the console's engine.
void run(InteractiveScriptWindowController &console, const QString &source)
{
    NodeRef<Script> script = NodeRef<Script>::adopt(new Script);
    script->setLanguage(SCRIPT_LANGUAGE_PYTHON);
    script->setSource(source);
    ASSERT_EQ(ScriptEngineLoad(console.scriptEnginePython(), script->handle()), 0);
    ASSERT_EQ(ScriptEngineEvaluate(console.scriptEnginePython()), 0);
    ASSERT_EQ(ScriptEngineFlushOutput(console.scriptEnginePython(), SCRIPT_OUTPUT_STDOUT), 0);
}

TEST(PythonConsole, PrintedTextArrivesInOrderInTheWindow)
{
    auto *window = new InteractiveScriptWindow(std::make_unique<InteractiveScriptWindowController>());
    InteractiveScriptWindowController &console = *window->controller();
    ASSERT_TRUE(engineMade(console));
    window->show();
    run(console, QStringLiteral("print('Grüße €', end='')"));
    run(console, QStringLiteral("print(' und mehr')\nprint('zweite Zeile')"));
    EXPECT_EQ(window->scriptOutputTextView()->toPlainText(),
              QStringLiteral("Grüße € und mehr\nzweite Zeile\n"));
    QPointer<InteractiveScriptWindow> watched(window);
    window->close(); // deletes the window, its controller and the engine
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

TEST(PythonConsole, TextFromAnotherThreadIsQueuedInOrder)
{
    InteractiveScriptWindowController console;
    ASSERT_TRUE(engineMade(console));
    std::thread worker([&console] {
        for (const char *text : {"eins ", "zwei ", "drei"})
            run(console, QStringLiteral("print('%1', end='')").arg(QLatin1String(text)));
    });
    worker.join();
    EXPECT_TRUE(console.output().isEmpty()); // queued to the console's thread
    QCoreApplication::processEvents();
    EXPECT_EQ(console.output(), QStringLiteral("eins zwei drei"));
}

// The console window shown, with lines typed into its field.
class TypedConsole {
public:
    TypedConsole()
        : window(new InteractiveScriptWindow(std::make_unique<InteractiveScriptWindowController>()))
    {
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window)); // the Stop button's key needs it
    }
    ~TypedConsole() { delete window.data(); }
    void type(const QString &line)
    {
        QTest::keyClicks(window->scriptInputTextField(), line);
        QTest::keyClick(window->scriptInputTextField(), Qt::Key_Return);
    }
    // Waits until the console ran every line and its output ends with text.
    bool outputEndsWith(const QString &text)
    {
        return waitUntil([&] {
            return !window->controller()->isRunning() &&
                   window->scriptOutputTextView()->toPlainText().endsWith(text);
        });
    }
    QString output() const { return window->scriptOutputTextView()->toPlainText(); }

    QPointer<InteractiveScriptWindow> window;
};

TEST(PythonConsole, TypedLinesRunInItsEngineWithTheirStateKept)
{
    TypedConsole c;
    ASSERT_TRUE(engineMade(*c.window->controller()));
    c.type(QStringLiteral("x = 6*7"));
    c.type(QStringLiteral("print(x)"));
    EXPECT_TRUE(c.outputEndsWith(QStringLiteral(">>> x = 6*7\n>>> print(x)\n42\n")))
        << c.output().toStdString();
    EXPECT_TRUE(c.window->scriptInputTextField()->text().isEmpty());
    c.type(QStringLiteral("x + 1"));
    EXPECT_TRUE(c.outputEndsWith(QStringLiteral(">>> x + 1\n43\n"))) << "an expression's value";
    c.type(QStringLiteral("print(ByteArray.__name__)"));
    EXPECT_TRUE(c.outputEndsWith(QStringLiteral(">>> print(ByteArray.__name__)\nByteArray\n")))
        << "the scripting module's names, as a script has them: " << c.output().toStdString();

    c.type(QStringLiteral("x = = 1"));
    EXPECT_TRUE(waitUntil([&] { return c.output().contains(QStringLiteral("SyntaxError")); }))
        << c.output().toStdString();
    c.type(QStringLiteral("1 / 0"));
    EXPECT_TRUE(waitUntil([&] { return c.output().contains(QStringLiteral("ZeroDivisionError")); }))
        << c.output().toStdString();
    EXPECT_TRUE(c.output().contains(QStringLiteral("Traceback (most recent call last)")));
    c.type(QStringLiteral("print(x * 2)"));
    EXPECT_TRUE(c.outputEndsWith(QStringLiteral(">>> print(x * 2)\n84\n")))
        << "the console goes on: " << c.output().toStdString();
    saveScreenshot(c.window, QStringLiteral("python-console"));
}

// Stop by its button and by its key, on a loop that reaches its lines again and on one that
// jumps to itself and so reaches no line; the trace holds no failure of it.
TEST(PythonConsole, StopEndsAnEndlessLoop)
{
    const struct {
        const char *loop;
        bool byKey;
    } cases[] = {{"while True: n += 1", false}, {"while True: pass", true}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.loop);
        TypedConsole c;
        QPushButton *stop = c.window->stopButton();
        EXPECT_FALSE(stop->isEnabled());
        c.type(QStringLiteral("n = 0"));
        ASSERT_TRUE(c.outputEndsWith(QStringLiteral(">>> n = 0\n")));
        c.type(QString::fromLatin1(row.loop)); // runs at once: no line is running
        c.type(QStringLiteral("print('waiting line')")); // dropped by the stop
        ASSERT_TRUE(stop->isEnabled()) << "the loop runs";
        saveScreenshot(c.window, QStringLiteral("python-console-running"));
        TraceFileMark mark;
        if (row.byKey)
            QTest::keyClick(c.window->scriptInputTextField(), Qt::Key_S, Qt::AltModifier);
        else
            QTest::mouseClick(stop, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !c.window->controller()->isRunning(); })) << "stopped";
        EXPECT_FALSE(stop->isEnabled());
        EXPECT_TRUE(c.output().endsWith(QStringLiteral("Script canceled\n")))
            << c.output().toStdString();
        EXPECT_FALSE(c.output().contains(QStringLiteral("\nwaiting line")));
        EXPECT_EQ(mark.since().find("Encountered error"), std::string::npos)
            << "a stop is no failure: " << mark.since();
        c.type(QStringLiteral("print(n >= 0)"));
        EXPECT_TRUE(c.outputEndsWith(QStringLiteral("True\n"))) << "the state and the engine stay";
    }
}

TEST(PythonConsole, ClosingDuringALoopEndsIt)
{
    TypedConsole c;
    c.type(QStringLiteral("while True: pass"));
    ASSERT_TRUE(waitUntil([&] { return c.window->controller()->isRunning(); }));
    c.window->close(); // the controller cancels and awaits the line
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(c.window.isNull());
}

RC failingEngine(SCRIPTENGINE **engine, SCRIPT_ENGINE_ENVIRONMENT, void *, int32_t, LOGSRC *,
                 STRINGFACTORY *)
{
    *engine = nullptr;
    return RC_OUT_OF_MEMORY;
}

TEST(PythonConsole, AFailedEngineLeavesAConsoleWithoutEngine)
{
    TraceFileMark mark;
    InteractiveScriptWindow window(std::make_unique<InteractiveScriptWindowController>(failingEngine));
    EXPECT_FALSE(engineMade(*window.controller()));
    EXPECT_NE(window.controller()->logSource(), nullptr);
    EXPECT_NE(mark.since().find("Encountered error 'Out of Memory' ('1')"), std::string::npos);
    window.controller()->scriptLineEntered(QStringLiteral("print(1)"));
    EXPECT_TRUE(window.controller()->output().isEmpty());
}


// A printing loop: the console keeps a bounded scrollback, the process's memory stays
// bounded while the loop runs, and Stop ends an endless one.
TEST(PythonConsole, APrintingLoopKeepsMemoryBoundedAndStops)
{
    TypedConsole c;
    InteractiveScriptWindowController &console = *c.window->controller();
    ASSERT_TRUE(engineMade(console));
    const qint64 before = residentKiB();
    ASSERT_GT(before, 0);
    qint64 most = before;
    // 150 M characters, 300 MB as the window's text: a console that kept them all, or
    // queued them, would grow past twice that.
    c.type(QStringLiteral("for i in range(150000): print('x' * 1000)"));
    ASSERT_TRUE(waitUntil(
        [&] {
            most = std::max(most, residentKiB());
            return !console.isRunning();
        },
        std::chrono::seconds(600))); // about two minutes under the sanitizer; more when busy
    // The sanitizer's quarantine of freed memory alone takes up to 256 MiB.
    EXPECT_LT(most - before, 500 * 1024) << "KiB grown while the loop printed";
    EXPECT_LE(console.output().size(), InteractiveScriptWindowController::kScrollback);
    EXPECT_LE(c.window->scriptOutputTextView()->blockCount(),
              InteractiveScriptWindowController::kScrollbackLines);
    EXPECT_TRUE(console.output().endsWith(QString(1000, QLatin1Char('x')) + QLatin1Char('\n')));

    c.type(QStringLiteral("while True: print('x' * 1000)"));
    ASSERT_TRUE(console.isRunning());
    ASSERT_TRUE(waitUntil([&] { return console.output().size() > 100000; }));
    QTest::mouseClick(c.window->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !console.isRunning(); }, std::chrono::seconds(20)))
        << "Stop ends the flood";
    EXPECT_TRUE(console.output().endsWith(QStringLiteral("Script canceled\n")));
    saveScreenshot(c.window, QStringLiteral("python-console-flood-stopped"));
}

// A loop that prints one endless line: it reaches the window in lines of at most
// kLongestLine characters while it runs, the process's memory stays bounded, and Stop ends it.
TEST(PythonConsole, AnEndlessLineKeepsMemoryBoundedAndStops)
{
    for (const char *write : {"print('x' * 1000, end='')", "sys.stdout.write('x' * 1000)"}) {
        SCOPED_TRACE(write);
        TypedConsole c;
        InteractiveScriptWindowController &console = *c.window->controller();
        ASSERT_TRUE(engineMade(console));
        c.type(QStringLiteral("import sys"));
        ASSERT_TRUE(c.outputEndsWith(QStringLiteral(">>> import sys\n")));
        qsizetype written = 0;
        QObject::connect(&console, &InteractiveScriptWindowController::textWritten, c.window,
                         [&](const QString &text) { written += text.size(); });
        const qint64 before = residentKiB();
        ASSERT_GT(before, 0);
        qint64 most = before;
        c.type(QStringLiteral("while True: %1").arg(QLatin1String(write)));
        // 20 M characters: a console that held them back, or kept them as one line of the
        // window, would grow past the bound.
        const bool flowed = waitUntil(
            [&] {
                most = std::max(most, residentKiB());
                return written >= 20'000'000 || most - before >= 500 * 1024;
            },
            std::chrono::seconds(120));
        EXPECT_TRUE(flowed && written >= 20'000'000) << written << " characters reached the window";
        EXPECT_LT(most - before, 500 * 1024) << "KiB grown while the line grew";
        const QTextDocument *text = c.window->scriptOutputTextView()->document();
        EXPECT_LE(text->blockCount(), InteractiveScriptWindowController::kScrollbackLines);
        qsizetype longest = 0;
        for (QTextBlock block = text->begin(); block.isValid(); block = block.next())
            longest = std::max<qsizetype>(longest, block.length() - 1);
        EXPECT_LE(longest, InteractiveScriptWindowController::kLongestLine);
        EXPECT_TRUE(text->lastBlock().text().startsWith(QLatin1Char('x')))
            << "the window shows the latest output";

        QTest::mouseClick(c.window->stopButton(), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return !console.isRunning(); }, std::chrono::seconds(20)))
            << "Stop ends the line";
        EXPECT_TRUE(console.output().endsWith(QStringLiteral("Script canceled\n")));
        EXPECT_TRUE(c.output().endsWith(console.output().right(100000)))
            << "the window shows what the console kept";
        saveScreenshot(c.window, QStringLiteral("python-console-endless-line-stopped"));
    }
}

// A line that is one long call into C holds the interpreter lock: Stop and closing the
// window answer at once, and the call is left to end on its own.
TEST(PythonConsole, StopAndCloseDuringACallIntoCAnswerAtOnce)
{
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "stop");
        TypedConsole c;
        ASSERT_TRUE(engineMade(*c.window->controller()));
        c.type(QStringLiteral("import collections, itertools"));
        ASSERT_TRUE(c.outputEndsWith(QStringLiteral(">>> import collections, itertools\n")));
        c.type(QStringLiteral("collections.deque(itertools.repeat(1, 5 * 10**9), maxlen=0)"));
        ASSERT_TRUE(waitUntil([] { return ScriptEngineQueryPythonScriptRunning(); }));
        QPushButton *stop = c.window->stopButton();
        const auto start = std::chrono::steady_clock::now();
        if (close) {
            c.window->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(c.window.isNull());
        } else {
            QTest::mouseClick(stop, Qt::LeftButton);
            EXPECT_EQ(stop->text(), QStringLiteral("Stopping..."));
            EXPECT_FALSE(stop->isEnabled());
            saveScreenshot(c.window, QStringLiteral("python-console-stopping"));
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, InteractiveScriptWindowController::kStopWait + std::chrono::seconds(2))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        // Later cases need the engines: the call ends by itself.
        EXPECT_TRUE(waitUntil([] { return !ScriptEngineQueryPythonScriptRunning(); },
                              std::chrono::seconds(120)));
        if (!close) {
            EXPECT_TRUE(waitUntil([&] { return !c.window->controller()->isRunning(); }));
            EXPECT_EQ(stop->text(), QStringLiteral("&Stop"));
        }
    }
}

// A console opened while another engine's script runs opens at once and says it waits, naming
// the line that holds Python; lines typed meanwhile run once that script stops.
TEST(PythonConsole, OpensAtOnceBesideARunningScript)
{
    TypedConsole running;
    InteractiveScriptWindowController &other = *running.window->controller();
    ASSERT_TRUE(engineMade(other));
    running.type(QStringLiteral("import time"));
    ASSERT_TRUE(running.outputEndsWith(QStringLiteral(">>> import time\n")));
    // Ends by itself, so that a console that waits for it cannot wait for ever.
    running.type(QStringLiteral("end = time.monotonic() + 15"));
    running.type(QStringLiteral("while time.monotonic() < end: pass"));
    ASSERT_TRUE(waitUntil([&] {
        return other.output().endsWith(QStringLiteral("pass\n")) &&
               ScriptEngineQueryPythonScriptRunning();
    }));
    TypedConsole waiting;
    EXPECT_TRUE(other.isRunning()) << "the console opened only after the script ended";
    EXPECT_TRUE(waitUntil([&] {
        return waiting.output().contains(QStringLiteral(
            "Waiting for a running script to end...\nPython is held by the Python console's line "
            "while time.monotonic() < end: pass.\n"));
    })) << waiting.output().toStdString();
    waiting.type(QStringLiteral("print(6*7)"));
    saveScreenshot(waiting.window, QStringLiteral("python-console-waiting"));
    QTest::mouseClick(running.window->stopButton(), Qt::LeftButton);
    EXPECT_TRUE(waiting.outputEndsWith(QStringLiteral(">>> print(6*7)\n42\n")))
        << waiting.output().toStdString();
}

// A thread a console line started that spins keeps no other engine waiting: a file whose
// grammar has a Python script element then parses to the end; Stop ends the thread.
TEST(PythonConsole, AThreadItsLineStartedKeepsNoOtherEngineWaiting)
{
    TypedConsole c;
    ASSERT_TRUE(engineMade(*c.window->controller()));
    c.type(QStringLiteral("import threading"));
    c.type(QStringLiteral(
        "spinner = threading.Thread(target=lambda: exec('while True: pass'), daemon=True)"));
    c.type(QStringLiteral("spinner.start()"));
    ASSERT_TRUE(c.outputEndsWith(
        QStringLiteral(">>> spinner.start()\n1 thread these lines started still runs.\n")))
        << c.output().toStdString();

    const TempFolder folder;
    GrammarFile grammar(folder,
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                        "<grammar name=\"Set\" start=\"id:1\"><structure name=\"File\" id=\"1\">"
                        "<scriptelement name=\"set\" id=\"2\"><script name=\"s\" type=\"Element\">"
                        "<source language=\"Python\">x = 1</source></script></scriptelement>"
                        "</structure></grammar></gfmt>\n");
    ASSERT_NE(grammar.get(), nullptr);
    {
        ParseHost host(folder.write("some.bin", std::string(64, 'z')));
        host.controller->switchToGrammar(grammar.get(), true);
        ASSERT_TRUE(host.waitForRun(20000)) << "the parse did not end";
        EXPECT_EQ(host.controller->grammarState(), ParseController::ResultsShown);
    }

    c.type(QStringLiteral("spinner.join()"));
    ASSERT_TRUE(waitUntil([&] { return c.window->stopButton()->isEnabled(); }));
    QTest::mouseClick(c.window->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !c.window->controller()->isRunning(); })) << "stopped";
    c.type(QStringLiteral("spinner.join(30)")); // a busy machine may take a while to end it
    // The count of running threads is told on its own time: wait for it before the last line.
    ASSERT_TRUE(waitUntil([&] {
        return c.output().contains(QStringLiteral("No thread these lines started runs any more."));
    })) << c.output().toStdString();
    c.type(QStringLiteral("print(spinner.is_alive())"));
    EXPECT_TRUE(waitUntil(
        [&] {
            return !c.window->controller()->isRunning() &&
                   c.output().endsWith(QStringLiteral(">>> print(spinner.is_alive())\nFalse\n"));
        },
        std::chrono::seconds(120)))
        << c.output().toStdString();
    saveScreenshot(c.window, QStringLiteral("python-console-thread-ended"));
}

// A thread a line started runs on after its line, growing the program's memory: the console
// says so and keeps Stop offered, and Stop ends it (the memory stops growing) and says so.
TEST(PythonConsole, StopEndsTheThreadsItsLinesStartedAndSaysHowManyRun)
{
    TypedConsole c;
    InteractiveScriptWindowController &console = *c.window->controller();
    ASSERT_TRUE(engineMade(console));
    QPushButton *stop = c.window->stopButton();
    const qint64 before = residentKiB();
    ASSERT_GT(before, 0);
    c.type(QStringLiteral(
        "import threading; threading.Thread(target=lambda: [0 for _ in iter(int,1)]).start()"));
    EXPECT_TRUE(waitUntil([&] {
        return c.output().endsWith(QStringLiteral("1 thread these lines started still runs.\n")) &&
               stop->isEnabled();
    })) << c.output().toStdString();
    EXPECT_EQ(console.threadsRunning(), 1);
    EXPECT_TRUE(waitUntil([&] { return residentKiB() - before > 200 * 1024; }))
        << "the thread never grew the program";
    saveScreenshot(c.window, QStringLiteral("python-console-thread-running"));
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] {
        return !console.isRunning() &&
               c.output().endsWith(QStringLiteral("No thread these lines started runs any more.\n"));
    })) << c.output().toStdString();
    EXPECT_EQ(console.threadsRunning(), 0);
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_EQ(stop->text(), QStringLiteral("&Stop"));
    // A thread still growing it would add far more than the margin in this time.
    const qint64 stopped = residentKiB();
    qint64 most = stopped;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    EXPECT_TRUE(waitUntil([&] {
        most = std::max(most, residentKiB());
        return std::chrono::steady_clock::now() >= end;
    }));
    EXPECT_LT(most - stopped, 100 * 1024) << "KiB grown after Stop";
    c.type(QStringLiteral("print([t for t in threading.enumerate() if t.name.startswith('Thread-')])"));
    EXPECT_TRUE(c.outputEndsWith(QStringLiteral("')])\n[]\n"))) << c.output().toStdString();
    saveScreenshot(c.window, QStringLiteral("python-console-thread-stopped"));
}

// Closing the console ends the threads its lines started, and their end prints nothing (it
// once printed each SystemExit as unowned output into the trace).
TEST(PythonConsole, ClosingEndsTheThreadsItsLinesStartedQuietly)
{
    TraceFileMark mark;
    QString task;
    {
        TypedConsole c;
        ASSERT_TRUE(engineMade(*c.window->controller()));
        c.type(QStringLiteral(
            "import threading; threading.Thread(target=lambda: [0 for _ in iter(int,1)]).start()"));
        ASSERT_TRUE(c.outputEndsWith(QStringLiteral("still runs.\n"))) << c.output().toStdString();
        c.type(QStringLiteral("print(threading.enumerate()[-1].native_id)"));
        ASSERT_TRUE(c.outputEndsWith(QStringLiteral("\n"))) << c.output().toStdString();
        task = QStringLiteral("/proc/self/task/") +
               c.output().split(QLatin1Char('\n'), Qt::SkipEmptyParts).last();
        ASSERT_TRUE(QFile::exists(task)) << task.toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(task); }, std::chrono::seconds(20)))
        << "the thread outlived its console";
    EXPECT_EQ(mark.since().find("No Python script engine set"), std::string::npos)
        << mark.since();
}

// Alt+S is Stop's key: with no line running (Stop grey) it types nothing into the field.
TEST(PythonConsole, AltSWithNothingRunningTypesNothing)
{
    TypedConsole c;
    ASSERT_TRUE(engineMade(*c.window->controller()));
    QLineEdit *input = c.window->scriptInputTextField();
    QTest::keyClicks(input, QStringLiteral("ab"));
    QTest::keyClick(input, Qt::Key_S, Qt::AltModifier);
    QTest::keyClick(input, Qt::Key_S, Qt::MetaModifier);
    QTest::keyClicks(input, QStringLiteral("c"));
    EXPECT_EQ(input->text(), QStringLiteral("abc"));
}

} // namespace
