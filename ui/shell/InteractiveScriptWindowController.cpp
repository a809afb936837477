/*
 * Runs the lines of a Python console one after another in a single engine, each on a worker
 * thread, so the window stays responsive. The constructor's first job makes the engine; entered
 * lines collect in m_waiting, runNextLine() compiles one and evaluates it through startJob(), and
 * jobFinished(), queued back to the controller's thread, joins the worker and starts the next.
 * Output takes its own path: printed() collects it in the Receiver under a lock and drainPending()
 * writes it. Session and Receiver are shared, so a job that will not stop can outlive the
 * controller.
 */
#include "shell/InteractiveScriptWindowController.h"

#include <QThread>
#include <QTimer>

#include "shell/ApplicationLog.h"
#include "shell/DorvaneApplication.h"
#include "shell/EngineString.h"
#include "shell/ScriptRun.h"
#include "trace.h"

static const char kSource[] = "ui/shell/InteractiveScriptWindowController";

namespace {

// Python source that compiles line as the interactive mode does and runs it in the engine's
// namespace; the line travels as hex digits, so no quoting of it can break out.
QString interactiveStatement(const QString &line)
{
    // The line "1" travels as 310a. Mode 'single' prints the value of an expression, and the added
    // newline is what ends a compound statement such as a one-line for loop.
    return QStringLiteral(
               "exec(compile(bytes.fromhex('%1').decode('utf-8'), '<console>', 'single'))")
        .arg(QString::fromLatin1((line + QLatin1Char('\n')).toUtf8().toHex()));
}

} // namespace

InteractiveScriptWindowController::InteractiveScriptWindowController(EngineFactory createEngine,
                                                                     QObject *parent)
    : QObject(parent), m_receiver(std::make_shared<Receiver>()),
      m_session(std::make_shared<Session>())
{
    m_receiver->console = this;
    if (RC rc = LogSrcCreate(m_session->logSource.out())) {
        // With m_starting still false and no engine, scriptLineEntered() ignores all lines from
        // here on.
        TRACE_RC(rc);
        return;
    }
    // Set before the job starts, so that lines typed while the engine is being made are kept and
    // run afterwards.
    m_starting = true;
    // The job captures the shared parts and not this, since it may still run after the controller
    // is gone.
    startJob([createEngine, session = m_session, receiver = m_receiver]() -> RC {
        SCRIPTENGINE *made = nullptr;
        if (RC rc = createEngine(&made, SCRIPT_ENGINE_ENVIRONMENT_APPLICATION, nullptr,
                                 SCRIPT_LANGUAGE_PYTHON, session->logSource.get(), nullptr))
            return TRACE_RC(rc);
        session->engine.reset(made);
        // A failure here is only traced: the engine is kept, without its output.
        if (RC rc = ScriptEngineSetOutputCallback(made, 0, printed, receiver.get()))
            TRACE_RC(rc);
        return 0;
    });
    auto *notice = new QTimer(this);
    connect(notice, &QTimer::timeout, this, [this, notice] {
        // The timer keeps ticking while the engine is being made and no script runs. It ends once
        // the engine job is done or the notice was written, so the notice appears once at most.
        if (m_starting && !ScriptEngineQueryPythonScriptRunning())
            return;
        if (m_starting)
            writeStdout(tr("Waiting for a running script to end...\n"));
        notice->deleteLater();
    });
    notice->start(kWaitNotice);
    m_threadsLook = new QTimer(this);
    m_threadsLook->setSingleShot(true);
    m_threadsLook->setInterval(kThreadsLook);
    connect(m_threadsLook, &QTimer::timeout, this, [this] {
        // A running or waiting line makes this look needless, as its own job counts the threads
        // when it ends.
        if (!m_worker.joinable() && m_waiting.isEmpty())
            countThreads();
    });
}

InteractiveScriptWindowController::~InteractiveScriptWindowController()
{
    m_waiting.clear();
    {
        // Once console is null under the lock, neither printed() nor the end of a job can reach
        // this object; the wake-up frees a writer waiting for room.
        const std::lock_guard guard(m_receiver->lock);
        m_receiver->console = nullptr;
        m_receiver->drained.notify_all();
    }
    std::thread left;
    if (m_worker.joinable()) {
        // While the engine is still being made m_engine is null, so there is nothing to cancel and
        // only the wait below applies.
        if (m_engine)
            ScriptEngineSetCanceled(m_engine, true);
        if (m_jobEnded.wait_for(DorvaneApplication::closeWait(kStopWait)) ==
            std::future_status::ready) {
            m_worker.join();
        } else {
            TraceFatal(nullptr, kSource, __LINE__,
                       "Python console line did not stop; it is left to end on its own");
            if (ApplicationLog *log = ApplicationLog::shared())
                log->message(SEVERITY_WARNING,
                             tr("A Python console line did not stop when its window closed; "
                                "it is left to end on its own."));
            // A std::thread destroyed while joinable ends the program, so the worker is handed on
            // to the thread below.
            left = std::move(m_worker);
        }
    }
    // The engine ends where it cannot keep this thread waiting.
    std::thread([session = std::move(m_session), receiver = m_receiver,
                 left = std::move(left)]() mutable {
        // The line must have ended before its engine is released, however long that takes.
        if (left.joinable())
            left.join();
        if (session->engine)
            ScriptEngineSetOutputCallback(session->engine.get(), 0, nullptr, nullptr);
        // Reset by hand so that the engine goes while receiver, the context of its callback, is
        // still held.
        session.reset();
    }).detach();
}

RC InteractiveScriptWindowController::printed(SCRIPTENGINE *, void *context,
                                              const char *text)
{
    auto *receiver = static_cast<Receiver *>(context);
    QString string = QString::fromUtf8(text ? text : "");
    std::unique_lock lock(receiver->lock);
    InteractiveScriptWindowController *console = receiver->console;
    if (!console)
        return 0;
    // This thread is the one that drains, so it must not wait for room. It writes the pending text
    // first to keep the order; a drain already posted then finds nothing.
    if (QThread::currentThread() == console->thread()) {
        console->writeStdout(std::exchange(receiver->pending, {}) + string);
        return 0;
    }
    // The writer waits while the window is behind; a stopped line's text is dropped then.
    while (receiver->console && receiver->pending.size() >= kPendingLimit && !receiver->stopped)
        receiver->drained.wait_for(lock, std::chrono::milliseconds(100));
    // Still full here means that the line was stopped. The limit is checked before adding, so
    // pending can exceed it by one text.
    if (!receiver->console || receiver->pending.size() >= kPendingLimit)
        return 0;
    receiver->pending += string;
    // Only the first text since the last drain posts a call; a burst of small prints costs one
    // drainPending().
    if (!std::exchange(receiver->posted, true))
        QMetaObject::invokeMethod(console, &InteractiveScriptWindowController::drainPending,
                                  Qt::QueuedConnection);
    return 0;
}

void InteractiveScriptWindowController::drainPending()
{
    QString text;
    {
        // The text is swapped out together with clearing posted, so anything printed from now on
        // posts a new call. Writing happens after the lock is released, so writers do not wait for
        // the view.
        const std::lock_guard guard(m_receiver->lock);
        text.swap(m_receiver->pending);
        m_receiver->posted = false;
        m_receiver->drained.notify_all();
    }
    if (!text.isEmpty())
        writeStdout(text);
}

// Breaks lines after kLongestLine characters. m_lastLineLength lives on between calls, so a line
// printed in many pieces is cut at the same places as one printed whole.
QString InteractiveScriptWindowController::cutLongLines(const QString &text)
{
    QString cut;
    cut.reserve(text.size() + text.size() / kLongestLine + 1);
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            // The second half of a surrogate pair is never parted from the first, so a line may
            // get one unit longer; the break comes before the next character.
            m_lastLineLength = 0;
        } else if (m_lastLineLength >= kLongestLine && !c.isLowSurrogate()) {
            cut += QLatin1Char('\n');
            m_lastLineLength = 1;
        } else {
            ++m_lastLineLength;
        }
        cut += c;
    }
    return cut;
}

void InteractiveScriptWindowController::writeStdout(const QString &text)
{
    const QString cut = cutLongLines(text);
    m_output += cut;
    // Only the newest kScrollback characters are kept, dropped from the front; the signal carries
    // just the new piece.
    if (m_output.size() > kScrollback)
        m_output.remove(0, m_output.size() - kScrollback);
    emit textWritten(cut);
}

void InteractiveScriptWindowController::writeStderr(const QString &text)
{
    writeStdout(text);
}

void InteractiveScriptWindowController::scriptLineEntered(const QString &line)
{
    if (!m_engine && !m_starting)
        return;
    // The line is echoed at once, even when it has to wait, so its echo can stand amid the output
    // of the line before it. A blank line is echoed and not run.
    writeStdout(QStringLiteral(">>> %1\n").arg(line));
    if (line.trimmed().isEmpty())
        return;
    m_waiting.append(line);
    runNextLine();
}

void InteractiveScriptWindowController::stop()
{
    // Stop also drops the lines still waiting, not only the running one.
    m_waiting.clear();
    if (!m_engine || (!m_worker.joinable() && m_threads == 0))
        return;
    {
        // Set before cancelling, so that a writer blocked on a full buffer gives up its text and
        // the line can end.
        const std::lock_guard guard(m_receiver->lock);
        m_receiver->stopped = true;
        m_receiver->drained.notify_all();
    }
    ScriptEngineSetCanceled(m_engine, true); // ends the lines' threads too
    // With no line running, no job would follow to clear the cancel flag; the counting job leads
    // to jobFinished(), which does.
    if (!m_worker.joinable())
        countThreads();
}

// Runs on the worker. Normally it takes one count and returns; after Stop it asks again every 10
// ms until no thread is left or kThreadsEndWait has passed. When the query fails, the former count
// stays.
void InteractiveScriptWindowController::countThreadsOf(SCRIPTENGINE *engine, Receiver &receiver)
{
    const auto bound = std::chrono::steady_clock::now() + kThreadsEndWait;
    int32_t count = 0;
    for (;;) {
        if (RC rc = ScriptEngineQueryThreadsRunning(engine, &count)) {
            TRACE_RC(rc);
            return;
        }
        bool stopped = false;
        {
            const std::lock_guard guard(receiver.lock);
            stopped = receiver.stopped;
        }
        if (count == 0 || !stopped || std::chrono::steady_clock::now() >= bound)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // jobFinished() reads this only after joining the worker.
    receiver.threads = count;
}

void InteractiveScriptWindowController::countThreads()
{
    // The plain engine pointer holds because the destructor releases the session only after this
    // job's thread was joined.
    startJob([engine = m_engine, receiver = m_receiver]() -> RC {
        countThreadsOf(engine, *receiver);
        return 0;
    });
}

// Must be called with no joinable m_worker, as assigning over a running std::thread ends the
// program; the callers check this first.
void InteractiveScriptWindowController::startJob(std::function<RC()> job)
{
    std::promise<RC> ended;
    m_jobEnded = ended.get_future();
    m_worker = std::thread([receiver = m_receiver, job = std::move(job),
                            ended = std::move(ended)]() mutable {
        {
            const ScriptThreadName named(tr("a line of the Python console"));
            // The destructor waits for this result, not for the queued call, which its own waiting
            // thread could not receive.
            ended.set_value(job());
        }
        const std::lock_guard guard(receiver->lock);
        if (receiver->console)
            QMetaObject::invokeMethod(receiver->console,
                                      &InteractiveScriptWindowController::jobFinished,
                                      Qt::QueuedConnection);
    });
}

void InteractiveScriptWindowController::runNextLine()
{
    if (m_worker.joinable() || !m_engine || m_waiting.isEmpty())
        return;
    const EngineString source =
        EngineString::fromQString(interactiveStatement(m_waiting.takeFirst()));
    if (RC rc = ScriptEngineProcessLine(m_engine, source.handle())) {
        TRACE_RC(rc);
        return;
    }
    startJob([engine = m_engine, receiver = m_receiver]() -> RC {
        const RC rc = ScriptEngineEvaluate(engine);
        // Flushing brings text without a final newline to printed() before the job counts as
        // ended.
        for (SCRIPT_OUTPUT_CHANNEL channel : {SCRIPT_OUTPUT_STDOUT, SCRIPT_OUTPUT_STDERR})
            ScriptEngineFlushOutput(engine, channel);
        countThreadsOf(engine, *receiver);
        return rc;
    });
    emit runningChanged(true);
}

void InteractiveScriptWindowController::jobFinished()
{
    if (!m_worker.joinable())
        return;
    // Posting this call is the last thing the worker does, so the join hardly waits.
    m_worker.join();
    const RC rc = m_jobEnded.get();
    // The first job to finish is the making of the engine. If that failed, the lines typed
    // meanwhile are dropped.
    if (std::exchange(m_starting, false)) {
        m_engine = m_session->engine.get();
        if (!m_engine)
            m_waiting.clear();
    } else {
        // Takes in the line's last output before the messages below, which would otherwise come
        // ahead of it.
        drainPending();
        if (rc == RC_CANCELED)
            writeStdout(QStringLiteral("Script canceled\n"));
        // Cancel flag and stopped are both taken back before the next line, which would otherwise
        // start out cancelled and lose output.
        ScriptEngineSetCanceled(m_engine, false);
        {
            const std::lock_guard guard(m_receiver->lock);
            m_receiver->stopped = false;
        }
        const int threads = m_receiver->threads;
        // Written only when the number changes: from 0 to 2 reports 2 threads, 2 again says
        // nothing, and back to 0 reports that none runs.
        if (threads != std::exchange(m_threads, threads))
            writeStdout(threads == 0   ? tr("No thread these lines started runs any more.\n")
                        : threads == 1 ? tr("1 thread these lines started still runs.\n")
                                       : tr("%1 threads these lines started still run.\n")
                                             .arg(threads));
        if (m_threads > 0)
            m_threadsLook->start();
        // Stop stays usable while threads of earlier lines run on, although no line does.
        emit runningChanged(m_threads > 0);
    }
    runNextLine();
}
