#include "shell/InteractiveScriptWindowController.h"

#include <QThread>

#include "trace.h"

static const char kSource[] = "ui/shell/InteractiveScriptWindowController";

InteractiveScriptWindowController::InteractiveScriptWindowController(EngineFactory createEngine,
                                                                     QObject *parent)
    : QObject(parent)
{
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
    if (RC rc = ScriptEngineSetOutputCallback(m_engine.get(), 0, printed, this))
        TRACE_RC(rc);
}

InteractiveScriptWindowController::~InteractiveScriptWindowController()
{
    if (m_engine)
        ScriptEngineSetOutputCallback(m_engine.get(), 0, nullptr, nullptr);
}

RC InteractiveScriptWindowController::printed(SCRIPTENGINE *, void *context, const char *text)
{
    auto *console = static_cast<InteractiveScriptWindowController *>(context);
    const QString string = QString::fromUtf8(text ? text : "");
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

void InteractiveScriptWindowController::scriptLineEntered(const QString &) {}
