// InteractiveScriptWindowController: the Python console: one Python script engine of its
// own whose printed text the console shows.
//
// The engine's output callback may run on any thread; its text reaches writeStdout() on
// the controller's thread, in order. Without an engine (its creation failed, traced) the
// console shows nothing. The controller owns the engine and the log source.
#pragma once
#include <QObject>
#include <QString>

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

    void writeStdout(const QString &text);
    void writeStderr(const QString &text);
    // Entered lines are not evaluated.
    void scriptLineEntered(const QString &line);

    // The engine's output callback (context: the console), on whatever thread prints.
    static RC printed(SCRIPTENGINE *engine, void *context, const char *text);

Q_SIGNALS:
    void textWritten(const QString &text);

private:

    EngineHandle<LOGSRC *, LogSrcDestroy> m_logSource;
    EngineHandle<SCRIPTENGINE *, ScriptEngineDestroy> m_engine;
    QString m_output;
};
