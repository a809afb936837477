// The Python console: what its engine prints reaches the window in order, from any thread;
// typed lines run in its engine with their state kept, a traceback lets it go on, Stop ends
// an endless loop; a console whose engine cannot be made stays without one; closing frees
// the engine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <thread>

#include "scripttest.h"
#include "shell/InteractiveScriptWindow.h"
#include "shell/InteractiveScriptWindowController.h"
#include "waituntil.h"

namespace {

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
    ASSERT_NE(console.scriptEnginePython(), nullptr);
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
    ASSERT_NE(console.scriptEnginePython(), nullptr);
    std::thread worker([&console] {
        for (const char *text : {"eins ", "zwei ", "drei"})
            InteractiveScriptWindowController::printed(nullptr, &console, text);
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
    ASSERT_NE(c.window->controller()->scriptEnginePython(), nullptr);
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

TEST(PythonConsole, StopEndsAnEndlessLoop)
{
    TypedConsole c;
    QPushButton *stop = c.window->stopButton();
    EXPECT_FALSE(stop->isEnabled());
    c.type(QStringLiteral("n = 0"));
    c.type(QStringLiteral("while True: n += 1; print('looping') if n == 1 else None"));
    c.type(QStringLiteral("print('waiting line')")); // dropped by the stop
    ASSERT_TRUE(waitUntil([&] { return c.output().contains(QStringLiteral("\nlooping\n")); },
                          std::chrono::seconds(20)))
        << "the loop runs: " << c.output().toStdString();
    EXPECT_TRUE(stop->isEnabled());
    saveScreenshot(c.window, QStringLiteral("python-console-running"));
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !c.window->controller()->isRunning(); })) << "stopped";
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(c.output().endsWith(QStringLiteral("Script canceled\n")))
        << c.output().toStdString();
    EXPECT_FALSE(c.output().contains(QStringLiteral("\nwaiting line")));
    c.type(QStringLiteral("print(n > 0)"));
    EXPECT_TRUE(c.outputEndsWith(QStringLiteral("True\n"))) << "the state and the engine stay";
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
    EXPECT_EQ(window.controller()->scriptEnginePython(), nullptr);
    EXPECT_NE(window.controller()->logSource(), nullptr);
    EXPECT_NE(mark.since().find("Encountered error 'Out of Memory' ('1')"), std::string::npos);
    window.controller()->scriptLineEntered(QStringLiteral("print(1)"));
    EXPECT_TRUE(window.controller()->output().isEmpty());
}

} // namespace
