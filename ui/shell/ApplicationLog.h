// ApplicationLog: the engine log of the application itself (scripts run from the scripts
// menu, notices without a notification service, start-up messages).
//
// Owns the log and the delegate's source. Until a message window takes over the log with
// attachDestination(), a destination writes every message as a line on standard error.
#pragma once
#include <QString>

#include "log.h"
#include "shell/EngineHandle.h"
#include "shell/SharedInstance.h"

class ApplicationLog : public SharedInstance<ApplicationLog> {
public:
    ApplicationLog();

    LOG *log() const { return m_log.get(); }
    LOGSRC *source() const { return m_source.get(); }

    // The log takes a reference of destination and drops the one it had.
    void attachDestination(LOGDEST *destination);

    // One message of the application (tag "APP").
    void message(LOG_SEVERITY severity, const QString &text);
    // A warning the user is to see: the message, and the application's Messages window shown
    // (unless the program quits).
    void showNotice(const QString &text);

private:
    EngineHandle<LOG *, LogDestroy> m_log;
    EngineHandle<LOGSRC *, LogSrcDestroy> m_source;
};
