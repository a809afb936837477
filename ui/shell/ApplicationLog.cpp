/*
 * Sets up an engine log with one source attached and sends application messages through it. The
 * constructor builds log, source and standard-error destination in that order and stops at the
 * first failure, which it traces. Later calls therefore check their handle and do nothing when it
 * was not made.
 */
#include "shell/ApplicationLog.h"

#include <cstdio>

#include "shell/DorvaneApplication.h"
#include "shell/MessageDialogController.h"
#include "trace.h"

static const char kSource[] = "ui/shell/ApplicationLog";

namespace {

RC createRecord(void **record, void *)
{
    *record = nullptr;
    return 0;
}

RC writeLine(void *, const LOG_POS *, const char *tag, const char *text, LOG_SEVERITY, int,
             bool)
{
    // A null tag prints as empty text, so the line then starts with a space.
    fprintf(stderr, "%s %s\n", tag ? tag : "", text);
    return 0;
}

const LOGDEST_FUNCTIONS kStandardError = {createRecord, nullptr, writeLine, nullptr,
                                          nullptr,      nullptr, nullptr,   nullptr};

} // namespace

ApplicationLog::ApplicationLog()
{
    RC rc = LogCreate(m_log.out());
    // Each step runs only while rc is 0, so the first failure is the one traced.
    if (rc == 0)
        rc = LogSetSeverityMask(m_log.get(), LOG_MASK_SEVERITIES);
    if (rc == 0)
        rc = LogSrcCreate(m_source.out());
    if (rc == 0)
        rc = LogAttachSrc(m_log.get(), m_source.get());
    if (rc != 0) {
        TRACE_RC(rc);
        return;
    }
    EngineHandle<LOGDEST *, LogDestDestroy> destination;
    rc = LogDestCreate(destination.out(), 0, &kStandardError, nullptr);
    if (rc != 0) {
        TRACE_RC(rc);
        return;
    }
    // The log takes its own reference, so the destination stays in use after this local handle
    // ends.
    attachDestination(destination.get());
}

void ApplicationLog::attachDestination(LOGDEST *destination)
{
    if (!m_log)
        return;
    RC rc = LogAttachDest(m_log.get(), destination);
    if (rc != 0)
        TRACE_RC(rc);
}

void ApplicationLog::message(LOG_SEVERITY severity, const QString &text)
{
    if (!m_source)
        return;
    // The text goes in as an argument of "%s", so percent signs in it are not read as format
    // directives.
    RC rc = LogSrcMessage(m_source.get(), 0, nullptr, "APP", 0, severity, "%s",
                          text.toUtf8().constData());
    if (rc != 0)
        TRACE_RC(rc);
}

void ApplicationLog::showNotice(const QString &text)
{
    message(SEVERITY_WARNING, text);
    // The cast gives null for another application class, which counts as not terminating.
    const auto *app = qobject_cast<DorvaneApplication *>(qApp);
    MessageDialogController *messages = MessageDialogController::globalMessageDialogController();
    if (messages && !(app && app->terminating()))
        messages->showWindow();
}
