// InteractiveScriptWindowController: the Python console: one Python script engine of its
// own, made as a Generic script's is, that runs each entered line and shows what it prints.
//
// A line runs on a thread of its own, as Python's interactive mode runs a statement (an
// expression's value is printed); its state stays for the next line, a traceback is printed
// and the console goes on. Lines entered meanwhile wait in order; stop() cancels the running
// line and drops the waiting ones. The engine's output callback may run on any thread; its
// text reaches writeStdout() on the controller's thread, in order. Without an engine (its
// creation failed, traced) the console shows nothing. The controller owns the engine and the
// log source; its end cancels a running line and waits for it a bounded time: a line that
// does not stop by then (stuck in a system call) keeps the engine to the process's end.
#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "dvscript.h"
#include "log.h"
#include "shell/EngineHandle.h"

class InteractiveScriptWindowController : public QObject {
    Q_OBJECT
public:
    using EngineFactory = RC (*)(SCRIPTENGINE **, SCRIPT_ENGINE_ENVIRONMENT, void *, int32_t,
                                 LOGSRC *, STRINGFACTORY *);
    explicit InteractiveScriptWindowController(EngineFactory createEngine = ScriptEngineCreate,
                                               QObject *parent = nullptr);
    ~InteractiveScriptWindowController() override;

    SCRIPTENGINE *scriptEnginePython() const { return m_engine.get(); }
    LOGSRC *logSource() const { return m_logSource.get(); }
    QString output() const { return m_output; }
    bool isRunning() const { return m_worker.joinable(); }

    void writeStdout(const QString &text);
    void writeStderr(const QString &text);
    // Echoes the line after the prompt and runs it (after the lines still waiting).
    void scriptLineEntered(const QString &line);
    void stop();

    // How long the end of the console waits for a canceled line.
    static constexpr std::chrono::seconds kStopWait{2};

Q_SIGNALS:
    void textWritten(const QString &text);
    void runningChanged(bool running);

private:
    // What the engine's output and a line's thread reach of the console: null once the
    // console has gone, so that a line left running reaches nothing.
    struct Receiver {
        std::mutex lock;
        InteractiveScriptWindowController *console;
    };
    // The engine's output callback (context: the receiver), on whatever thread prints.
    static RC printed(SCRIPTENGINE *engine, void *context, const char *text);
    void runNextLine();
    void lineFinished();

    std::shared_ptr<Receiver> m_receiver;
    EngineHandle<LOGSRC *, LogSrcDestroy> m_logSource;
    EngineHandle<SCRIPTENGINE *, ScriptEngineDestroy> m_engine;
    QString m_output;
    QStringList m_waiting;
    std::thread m_worker;
    std::future<void> m_lineEnded;
};
