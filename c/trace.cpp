/*
** trace: the process trace.
**
** One record per trace; null selects the process-wide one. A record is active while its
** initialisation count is above 0. Writers are serialised by the record's mutex; the
** thread-local `writingTrace` catches a message raised while the same thread writes one.
*/
#include "trace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

static const char kSource[] = "c/trace";

struct _TRACE {
    std::atomic<int32_t> initCount{0};
    std::atomic<int32_t> level{0};
    std::atomic<bool> flushAfterMessage{false};
    FNTRACE callback = nullptr;
    void *callbackContext = nullptr;
    bool allocated = false; /* made by TraceInit, freed by the last TraceTerminate */
    std::string fileName;
    char *messageBuffer = nullptr; /* 1024 bytes while active */
    std::mutex writing;
};

namespace {

TRACE processTrace;
thread_local const TRACE *writingTrace = nullptr;

const char *const kLevelNames[] = {"FATAL", "HIGH", "LOW", "INFO"};

TRACE *resolve(TRACE *trace)
{
    return trace ? trace : &processTrace;
}

bool isActive(const TRACE *trace)
{
    return trace->initCount.load() > 0;
}

void reportInactive()
{
    fputs("Trace not initialized\n", stderr);
}

/* Writes one message of the given level when the trace's level reaches it. */
RC traceAtLevel(TRACE *trace, const char *source, int line, int32_t level, const char *format,
                va_list arguments)
{
    trace = resolve(trace);
    if (!isActive(trace)) {
        reportInactive();
        return 0;
    }
    if (trace->level.load() < level)
        return 0;
    return TraceMessage(trace, source, line, uint32_t(level), format, arguments);
}

/* The code of the error name of errnum; an unknown number is traced and gives Not found. */
RC lookUpErrno(TRACE *trace, int errnum, RC *code)
{
    if (ErrorQueryErrnoCode(errnum, code) == 0)
        return 0;
    TraceFatal(trace, kSource, __LINE__, "Errno '%d' is not known", errnum);
    return TRACE_RC(RC_NOT_FOUND);
}

} // namespace

RC TraceInit(TRACE **out, const TRACE_PARAMS *params)
{
    TRACE *trace = &processTrace;
    if (out) {
        trace = new (std::nothrow) TRACE;
        if (!trace)
            return RC_OUT_OF_MEMORY;
        trace->allocated = true;
    }
    if (isActive(trace)) {
        trace->initCount++;
        return 0;
    }
    auto abandon = [&](RC code) {
        if (trace->allocated)
            delete trace;
        return code;
    };
    if (params->pszFileName)
        return abandon(RC_NOT_IMPLEMENTED);
    trace->level = params->level;
    trace->callback = params->pfCallback;
    trace->callbackContext = params->pvContext;
    trace->messageBuffer = new (std::nothrow) char[TRACE_LINE_MAX + 1]();
    if (!trace->messageBuffer)
        return abandon(RC_OUT_OF_MEMORY);
    trace->initCount = 1;
    if (out)
        *out = trace;
    return 0;
}

RC TraceTerminate(TRACE *trace)
{
    trace = resolve(trace);
    if (!isActive(trace) || --trace->initCount > 0)
        return 0;
    delete[] trace->messageBuffer;
    trace->messageBuffer = nullptr;
    trace->fileName.clear();
    if (trace->allocated)
        delete trace;
    return 0;
}

RC TraceSetLevel(TRACE *trace, int32_t level)
{
    trace = resolve(trace);
    if (isActive(trace))
        trace->level = level;
    return 0;
}

RC TraceSetFlushAfterMessage(TRACE *trace, bool flag)
{
    trace = resolve(trace);
    if (isActive(trace))
        trace->flushAfterMessage = flag;
    return 0;
}

RC TraceFatal(TRACE *trace, const char *source, int line, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    RC rc = traceAtLevel(trace, source, line, TRACE_LEVEL_FATAL, format, arguments);
    va_end(arguments);
    return rc;
}

RC TraceHigh(TRACE *trace, const char *source, int line, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    RC rc = traceAtLevel(trace, source, line, TRACE_LEVEL_HIGH, format, arguments);
    va_end(arguments);
    return rc;
}

RC TraceInfo(TRACE *trace, const char *source, int line, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    RC rc = traceAtLevel(trace, source, line, TRACE_LEVEL_INFO, format, arguments);
    va_end(arguments);
    return rc;
}

RC TraceMessage(TRACE *trace, const char *source, int line, uint32_t level, const char *format,
                va_list arguments)
{
    trace = resolve(trace);
    if (!isActive(trace)) {
        reportInactive();
        return 0;
    }
    if (writingTrace == trace) {
        fprintf(stderr, "Error writing trace message '%s'", format);
        return 0;
    }
    std::lock_guard<std::mutex> lock(trace->writing);
    writingTrace = trace;
    va_list copy;
    va_copy(copy, arguments);
    TraceFormatLine(trace->messageBuffer, source, line, level, format, copy);
    va_end(copy);
    RC rc = 0;
    if (trace->callback) {
        va_copy(copy, arguments);
        rc = trace->callback(trace->callbackContext, format, copy);
        va_end(copy);
        if (rc != 0)
            TRACE_RC(rc); /* this thread is writing: the report goes to stderr */
    }
    writingTrace = nullptr;
    return rc;
}

size_t TraceFormatLine(char *line, const char *source, int lineNumber, uint32_t level,
                       const char *format, va_list arguments)
{
    const char *name = level < 4 ? kLevelNames[level] : "UNKNOWN";
    const size_t room = TRACE_LINE_MAX; /* characters before the terminating zero */
    int prefix = snprintf(line, room, "%10s %5d %s ", source, lineNumber, name);
    size_t used = prefix < 0 ? 0 : std::min(size_t(prefix), room - 1);
    int message = vsnprintf(line + used, room - used, format, arguments);
    if (message > 0)
        used = std::min(used + size_t(message), room - 1);
    line[used++] = '\n';
    line[used] = '\0';
    return used;
}

RC TraceErrno(TRACE *trace, const char *source, int line, const char *function, RC *code)
{
    const int errnum = errno;
    trace = resolve(trace);
    if (!isActive(trace)) {
        reportInactive();
        return 0;
    }
    RC found = 0;
    RC rc = lookUpErrno(trace, errnum, &found);
    if (rc != 0)
        return TRACE_RC(rc);
    const char *text = nullptr;
    ErrorQueryText(found, &text);
    const char *colon = strchr(text, ':');
    char message[512];
    snprintf(message, sizeof message, "%s returned %.*s (%d): %.255s", function,
             int(colon - text), text, errnum, colon + 2);
    TraceFatal(trace, source, line, "%s", message);
    if (code)
        *code = found;
    return 0;
}

RC TraceFailure(const char *source, int line, RC code)
{
    const char *text = nullptr;
    ErrorQueryText(code, &text);
    TraceFatal(nullptr, source, line, "Encountered error '%s' ('%d')", text, code);
    return code;
}

void TraceDestroyFailure(const char *source, int line, const void *object, const char *operation)
{
    char address[32];
    snprintf(address, sizeof address, "%p", object);
    TraceFatal(nullptr, source, line, "Error destroying '%s' by '%s'", address, operation);
}
