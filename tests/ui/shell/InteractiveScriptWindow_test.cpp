// The Python console: what its engine prints reaches the window in order, from any thread;
// a console whose engine cannot be made stays without one; closing frees the engine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <thread>

#include "scripttest.h"
#include "shell/InteractiveScriptWindow.h"
#include "shell/InteractiveScriptWindowController.h"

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
    QTest::keyClicks(window->scriptInputTextField(), QStringLiteral("1 + 1"));
    QTest::keyClick(window->scriptInputTextField(), Qt::Key_Return);
    EXPECT_TRUE(window->scriptInputTextField()->text().isEmpty());
    EXPECT_EQ(console.output(), QStringLiteral("Grüße € und mehr\nzweite Zeile\n"));
    saveScreenshot(window, QStringLiteral("InteractiveScriptWindow"));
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
