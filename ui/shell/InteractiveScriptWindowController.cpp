#include "shell/InteractiveScriptWindowController.h"

#include <QThread>

#include "shell/EngineString.h"
#include "trace.h"

static const char kSource[] = "ui/shell/InteractiveScriptWindowController";

namespace {

// Python source that compiles line as the interactive mode does and runs it in the engine's
// namespace; the line travels as hex digits, so no quoting of it can break out.
QString interactiveStatement(const QString &line)
{
    return QStringLiteral(
               "exec(compile(bytes.fromhex('%1').decode('utf-8'), '<console>', 'single'))")
        .arg(QString::fromLatin1((line + QLatin1Char('\n')).toUtf8().toHex()));
}

} // namespace

InteractiveScriptWindowController::InteractiveScriptWindowController(EngineFactory createEngine,
                                                                     QObject *parent)
    : QObject(parent), m_receiver(std::make_shared<Receiver>())
{
    m_receiver->console = this;
    if (RC rc = LogSrcCreate(m_logSource.out())) {
        TRACE_RC(rc);
        return;
    }
    if (RC rc = createEngine(m_engine.out(), SCRIPT_ENGINE_ENVIRONMENT_APPLICATION, nullptr,
                             SCRIPT_LANGUAGE_PYTHON, m_logSource.get(), nullptr)) {
        TRACE_RC(rc);
        m_engine.release();
        return;
    }
    if (RC rc = ScriptEngineSetOutputCallback(m_engine.get(), 0, printed, m_receiver.get()))
        TRACE_RC(rc);
}

InteractiveScriptWindowController::~InteractiveScriptWindowController()
{
    m_waiting.clear();
    {
        const std::lock_guard guard(m_receiver->lock);
        m_receiver->console = nullptr;
    }
    if (m_worker.joinable()) {
        ScriptEngineSetCanceled(m_engine.get(), true);
        if (m_lineEnded.wait_for(kStopWait) != std::future_status::ready) {
            TraceFatal(nullptr, kSource, __LINE__,
                       "Python console line did not stop; its engine stays to the end");
            m_worker.detach();
            m_engine.release();
            m_logSource.release();
            return;
        }
        m_worker.join();
    }
    if (m_engine)
        ScriptEngineSetOutputCallback(m_engine.get(), 0, nullptr, nullptr);
}

RC InteractiveScriptWindowController::printed(SCRIPTENGINE *, void *context, const char *text)
{
    auto *receiver = static_cast<Receiver *>(context);
    const QString string = QString::fromUtf8(text ? text : "");
    const std::lock_guard guard(receiver->lock);
    InteractiveScriptWindowController *console = receiver->console;
    if (!console)
        return 0;
    if (QThread::currentThread() == console->thread())
        console->writeStdout(string);
    else
        QMetaObject::invokeMethod(console, [console, string] { console->writeStdout(string); },
                                  Qt::QueuedConnection);
    return 0;
}

void InteractiveScriptWindowController::writeStdout(const QString &text)
{
    m_output += text;
    emit textWritten(text);
}

void InteractiveScriptWindowController::writeStderr(const QString &text)
{
    writeStdout(text);
}

void InteractiveScriptWindowController::scriptLineEntered(const QString &line)
{
    if (!m_engine)
        return;
    writeStdout(QStringLiteral(">>> %1\n").arg(line));
    if (line.trimmed().isEmpty())
        return;
    m_waiting.append(line);
    runNextLine();
}

void InteractiveScriptWindowController::stop()
{
    m_waiting.clear();
    if (m_worker.joinable())
        ScriptEngineSetCanceled(m_engine.get(), true);
}

void InteractiveScriptWindowController::runNextLine()
{
    if (m_worker.joinable() || m_waiting.isEmpty())
        return;
    const EngineString source =
        EngineString::fromQString(interactiveStatement(m_waiting.takeFirst()));
    if (RC rc = ScriptEngineProcessLine(m_engine.get(), source.handle())) {
        TRACE_RC(rc);
        return;
    }
    SCRIPTENGINE *engine = m_engine.get();
    std::promise<void> ended;
    m_lineEnded = ended.get_future();
    m_worker = std::thread([receiver = m_receiver, engine, ended = std::move(ended)]() mutable {
        const RC rc = ScriptEngineEvaluate(engine);
        for (SCRIPT_OUTPUT_CHANNEL channel : {SCRIPT_OUTPUT_STDOUT, SCRIPT_OUTPUT_STDERR})
            ScriptEngineFlushOutput(engine, channel);
        if (rc == RC_CANCELED)
            printed(engine, receiver.get(), "Script canceled\n");
        ended.set_value();
        const std::lock_guard guard(receiver->lock);
        if (receiver->console)
            QMetaObject::invokeMethod(receiver->console,
                                      &InteractiveScriptWindowController::lineFinished,
                                      Qt::QueuedConnection);
    });
    emit runningChanged(true);
}

void InteractiveScriptWindowController::lineFinished()
{
    if (!m_worker.joinable())
        return;
    m_worker.join();
    ScriptEngineSetCanceled(m_engine.get(), false);
    emit runningChanged(false);
    runNextLine();
}
