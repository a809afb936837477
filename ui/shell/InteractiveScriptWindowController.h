// InteractiveScriptWindowController: the Python console: one Python script engine of its
// own, made as a Generic script's is, that runs each entered line and shows what it prints.
//
// The engine is made, runs each line and ends on threads of the console's, never on the
// window's: the window thread never waits for the engines' lock, which a running script of
// another engine holds (when a line or the making waits for it past kWaitNotice, the console
// says so and names what holds it). A line runs as Python's
// interactive mode runs a statement (an expression's value is printed); its state stays for
// the next line, a traceback is printed and the console goes on. Lines entered meanwhile
// wait in order; stop() cancels the running line and drops the waiting ones. The engine's
// output callback may run on any thread; its text reaches writeStdout() on the controller's
// thread, in order, gathered into few writes, and a writer that runs ahead of the window
// waits for it; a line longer than kLongestLine characters is cut into lines, and the output
// keeps the last kScrollback characters. Without an engine (its creation failed, traced) the
// console shows nothing. Threads the lines started are counted after each line and, while
// they run, every kThreadsLook; the console says how many run whenever that changes, and
// Stop, offered meanwhile, ends them as it ends a line. The console's end cancels a running
// line and waits for it a bounded time: a line that does not stop by then is left to end on
// its own, and its engine ends after it.
#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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

    // Null until the engine is made (or for good when that failed).
    SCRIPTENGINE *scriptEnginePython() const { return m_engine; }
    LOGSRC *logSource() const { return m_session->logSource.get(); }
    QString output() const { return m_output; }
    // The engine is being made, a line runs or the threads the lines started are counted.
    bool isRunning() const { return m_worker.joinable(); }
    // Threads the lines started that ran when last counted.
    int threadsRunning() const { return m_threads; }

    void writeStdout(const QString &text);
    void writeStderr(const QString &text);
    // Echoes the line after the prompt and runs it (after the lines still waiting).
    void scriptLineEntered(const QString &line);
    void stop();

    // How long the end of the console waits for a canceled line.
    static constexpr std::chrono::seconds kStopWait{2};
    // How long a wait for Python may take before the console says it waits.
    static constexpr std::chrono::milliseconds kWaitNotice{500};
    // Characters of output kept, lines the window keeps, and characters of a line.
    static constexpr qsizetype kScrollback = qsizetype(4) << 20;
    static constexpr int kScrollbackLines = 5000;
    static constexpr qsizetype kLongestLine = 4096;
    // Characters of a line that name it where another waits for Python.
    static constexpr qsizetype kLabelLine = 80;
    // Characters a writer may be ahead of the window before it waits.
    static constexpr qsizetype kPendingLimit = qsizetype(64) << 10;
    // How long stopped threads are given to end before they are counted, and how often
    // running ones are counted.
    static constexpr std::chrono::seconds kThreadsEndWait{1};
    static constexpr std::chrono::seconds kThreadsLook{1};

Q_SIGNALS:
    void textWritten(const QString &text);
    // Whether a line, or a thread the lines started, runs: what Stop ends.
    void runningChanged(bool running);

private:
    // What the engine's output and the console's threads reach of the console: null once the
    // console has gone, so that a line left running reaches nothing.
    struct Receiver {
        std::mutex lock;
        std::condition_variable drained;
        InteractiveScriptWindowController *console;
        QString pending; // written, not yet on the window's thread
        bool posted = false;
        bool stopped = false; // the running line was stopped: its writes wait no more
        std::atomic<int> threads{0}; // counted on the console's thread
    };
    // The engine and its log, ended on a thread of their own after the last line.
    struct Session {
        EngineHandle<LOGSRC *, LogSrcDestroy> logSource;
        EngineHandle<SCRIPTENGINE *, ScriptEngineDestroy> engine;
    };
    // The engine's output callback (context: the receiver), on whatever thread prints.
    static RC printed(SCRIPTENGINE *, void *context, const char *text);
    void drainPending();
    // text with a line break wherever the output's last line would pass kLongestLine.
    QString cutLongLines(const QString &text);
    // Runs job on the console's thread, which label names; jobFinished() follows on this one.
    void startJob(const QString &label, std::function<RC()> job);
    // The wait callback of the console's thread (context: the receiver).
    static void waitsForPython(void *context, bool waits);
    void runNextLine();
    // Counts the threads the lines started on the console's thread, after a Stop once they
    // ended or kThreadsEndWait passed.
    void countThreads();
    static void countThreadsOf(SCRIPTENGINE *engine, Receiver &receiver);
    void jobFinished();

    std::shared_ptr<Receiver> m_receiver;
    std::shared_ptr<Session> m_session;
    SCRIPTENGINE *m_engine = nullptr;
    bool m_starting = false;
    int m_threads = 0;
    QTimer *m_threadsLook = nullptr;
    QTimer *m_waitNotice = nullptr;
    QString m_output;
    qsizetype m_lastLineLength = 0;
    QStringList m_waiting;
    std::thread m_worker;
    std::future<RC> m_jobEnded;
};
