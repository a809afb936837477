/*
 * Runs a script on a detached thread and reports on it from the owner's thread. Both sides share a
 * State through a shared_ptr, so the thread can outlive the ScriptRun. The thread makes the engine
 * and the runner, calls work, takes everything down in order, posts finished() and fulfils the
 * promise that isRunning() and the destructor look at. Meanwhile a timer calls look(), which tells
 * whether the script runs or waits for Python.
 */
#include "shell/ScriptRun.h"

#include <future>
#include <mutex>
#include <thread>

#include "dvscript.h"
#include "shell/ApplicationLog.h"
#include "shell/DorvaneApplication.h"
#include "shell/EngineHandle.h"
#include "shell/EngineString.h"
#include "shell/PythonHolder.h"
#include "trace.h"

static const char kSource[] = "ui/shell/ScriptRun";

// What the run's thread and its owner share.
struct ScriptRun::State {
    // Guards run, engine and canceled. The thread id is atomic, and python, label and logSource
    // are set before the thread starts and not changed afterwards.
    std::mutex lock;
    ScriptRun *run = nullptr;        // null once the owner's end left the run
    SCRIPTENGINE *engine = nullptr;  // while the script may run
    bool canceled = false;
    std::atomic<uint64_t> thread{0}; // the run's thread, once it runs
    LOGSRC *logSource = nullptr;     // the run's, held by its thread
    bool python = false;
    QString label;
    std::promise<void> ended;
    std::future<void> endedFuture = ended.get_future();
};

ScriptRun::ScriptRun(SCRIPT *script, LOGSRC *logSource, Work work, QObject *parent)
    : QObject(parent), m_state(std::make_shared<State>())
{
    m_state->run = this;
    HSTRING name = nullptr;
    if (RC rc = ScriptQueryName(script, &name))
        TRACE_RC(rc);
    const QString named = EngineString::toQString(name);
    m_state->label = tr("Script '%1'").arg(named.isEmpty() ? QStringLiteral("unnamed") : named);
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_NONE;
    if (RC rc = ScriptQueryLanguage(script, &language))
        TRACE_RC(rc);
    m_state->python = language == SCRIPT_LANGUAGE_PYTHON;
    // The thread gets its own reference to the script. If that cannot be made, the handle stays
    // empty and the thread reports RC_INVALID_PARAMETER instead of making an engine.
    EngineHandle<SCRIPT *, ScriptDestroy> kept;
    EngineHandle<LOGSRC *, LogSrcDestroy> log;
    if (RC rc = ScriptCreateReference(kept.out(), script))
        TRACE_RC(rc);
    // A source of the run's own on logSource's log, cut off when the run is left.
    LOG *target = nullptr;
    // logSource is recorded only once the new source is attached, so the destructor has nothing to
    // detach otherwise.
    if (logSource && LogSrcQueryLog(logSource, &target) == 0 && target) {
        if (RC rc = LogSrcCreate(log.out()))
            TRACE_RC(rc);
        else if (RC rc = LogAttachSrc(target, log.get()))
            TRACE_RC(rc);
        else
            m_state->logSource = log.get();
    }
    // Captures the shared state but not this, which may be gone while the script still runs.
    std::thread([state = m_state, script = std::move(kept), log = std::move(log), language,
                 work = std::move(work)]() mutable {
        if (RC rc = ScriptEngineSetThreadLabel(state->label.toUtf8().constData(), nullptr, nullptr))
            TRACE_RC(rc);
        state->thread = ScriptEngineQueryThisThread();
        EngineHandle<SCRIPTENGINE *, ScriptEngineDestroy> engine;
        RC rc = script ? ScriptEngineCreate(engine.out(), SCRIPT_ENGINE_ENVIRONMENT_APPLICATION,
                                            nullptr, language, log.get(), nullptr)
                       : RC_INVALID_PARAMETER;
        {
            // Publishing the engine and reading canceled under one lock leaves no gap: a stop()
            // that came before the engine existed is applied here, and a later one finds the
            // engine in the state.
            const std::lock_guard guard(state->lock);
            state->engine = engine.get();
            if (state->canceled && engine)
                ScriptEngineSetCanceled(engine.get(), true);
        }
        SCRIPT_RUNNER *runner = nullptr;
        if (rc == 0)
            rc = ScriptRunnerCreateWithEngine(&runner, script.get(), log.get(), nullptr,
                                              engine.get());
        if (rc != 0) {
            TRACE_RC(rc);
            runner = nullptr;
        }
        work(runner);
        // The runner goes first, as it was made with the engine that is destroyed below.
        if (runner && ScriptRunnerDestroy(runner) != 0)
            TRACE_DESTROY_FAILED(runner, "ScriptRunnerDestroy");
        {
            // Withdraws the engine before it is destroyed, so that stop() cannot reach it any
            // more.
            const std::lock_guard guard(state->lock);
            state->engine = nullptr;
        }
        engine.reset();
        script.reset();
        log.reset();
        work = nullptr; // what it holds goes here, with the engine's end
        // The lock covers both the check and the post, so the destructor cannot clear run in
        // between. The call is queued to reach the owner's thread, and Qt drops it if the object
        // is destroyed first.
        const std::lock_guard guard(state->lock);
        if (state->run)
            QMetaObject::invokeMethod(state->run, &ScriptRun::finished, Qt::QueuedConnection);
        state->ended.set_value();
    }).detach();
    m_look.setInterval(kWaitNotice);
    connect(&m_look, &QTimer::timeout, this, &ScriptRun::look);
    connect(this, &ScriptRun::finished, &m_look, &QTimer::stop);
    m_look.start();
}

// Asks the script to stop, then clears run so that a late end posts nothing to this object. The
// wait must happen outside the lock, because the thread needs the lock to finish.
ScriptRun::~ScriptRun()
{
    stop();
    {
        const std::lock_guard guard(m_state->lock);
        m_state->run = nullptr;
    }
    if (m_state->endedFuture.wait_for(DorvaneApplication::closeWait(kStopWait)) ==
        std::future_status::ready)
        return;
    if (m_state->logSource)
        LogDetachSrc(nullptr, m_state->logSource);
    TraceFatal(nullptr, kSource, __LINE__, "A script did not stop; it is left to end on its own");
    if (ApplicationLog *log = ApplicationLog::shared())
        log->message(SEVERITY_WARNING,
                     tr("%1 did not stop when its window closed; it is left to end on its own.")
                         .arg(m_state->label));
}

bool ScriptRun::isRunning() const
{
    // A wait of zero only polls the future and does not block.
    return m_state->endedFuture.wait_for(std::chrono::seconds::zero()) !=
           std::future_status::ready;
}

QString ScriptRun::label() const
{
    return m_state->label;
}

void ScriptRun::stop()
{
    const std::lock_guard guard(m_state->lock);
    m_state->canceled = true;
    if (m_state->engine)
        ScriptEngineSetCanceled(m_state->engine, true); // never waits
}

void ScriptRun::look()
{
    if (!isRunning())
        return;
    // For a language other than Python the holder counts as 0, which means no waiting. With
    // Python, a run on thread 9 waits while thread 7 is the holder, and runs when the holder is 9
    // or 0.
    const uint64_t holder = m_state->python ? ScriptEngineQueryPythonHolderThread() : 0;
    QString said;
    const bool waits = holder != 0 && holder != m_state->thread.load();
    if (waits) {
        const QString other = pythonHolderLabel();
        said = other.isEmpty()
                   ? tr("%1 waits for a running script to end...").arg(m_state->label)
                   : tr("%1 waits for %2 to end...").arg(m_state->label, other);
    } else {
        said = tr("%1 runs...").arg(m_state->label);
    }
    // Stores the new text and compares it with the old one in a single step. The timer fires every
    // 500 ms, but an unchanged text is not announced again.
    if (said != std::exchange(m_said, said))
        emit notice(said, waits);
}
