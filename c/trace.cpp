/*
** trace: the process trace.
**
** One record per trace; null selects the process-wide one. A record is active while its
** initialisation count is above 0. Writers are serialised by the record's mutex; the
** thread-local `writingTrace` catches a message raised while the same thread writes one.
** With a file name, lines go through a log with one source and one file destination; a
** file that cannot be opened still leaves the callback working.
*/
#include "trace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"
#include "logfile.h"

static const char kSource[] = "c/trace";

struct _TRACE {
    std::atomic<int32_t> initCount{0};
    std::atomic<int32_t> level{0};
    std::atomic<bool> flushAfterMessage{false};
    FNTRACE callback = nullptr;
    void *callbackContext = nullptr;
    bool allocated = false; /* made by TraceInit, freed by the last TraceTerminate */
    std::string fileName;
    bool folderGiven = false; /* the file name came with its folder */
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
    LOGDEST *destination = nullptr;
    bool destinationOpened = false;
    char *messageBuffer = nullptr; /* the line prefix; 1024 bytes while active */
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

/* A real folder of this user's that nobody else may enter. */
bool isPrivateFolder(const std::string &folder)
{
    struct stat status;
    return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == getuid() && (status.st_mode & 077) == 0;
}

/* The sub-folder "<program>-<uid>" of base, made for this user alone; empty when what is
** there is not. */
std::string userSubfolder(std::string base, const char *program)
{
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string folder = base + "/" + program + "-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    return isPrivateFolder(folder) ? folder : std::string();
}

/* The folder of a trace file named without a folder: TMPDIR, else XDG_RUNTIME_DIR, else
** /tmp/<program>-<uid>, made for this user alone. */
std::string traceFolder(const char *program)
{
    for (const char *name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        const char *folder = getenv(name);
        if (folder && *folder)
            return folder;
    }
    return userSubfolder("/tmp", program); /* not ours: empty, the open fails and says so */
}

/* Makes a new file at path for this user alone; false with errno when something is there.
** Its write descriptor goes to descriptor, else it is closed. */
bool createExclusively(const std::string &path, int *descriptor)
{
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (descriptor)
        *descriptor = fd;
    else
        close(fd);
    return true;
}

/* The private folders a user file may go to, tried in turn (choice 0 to 2): XDG_RUNTIME_DIR
** when it is private, the sub-folder "<program>-<uid>" of TMPDIR, of /tmp; empty when that
** one is not to be had. */
std::string privateFolder(int choice, const char *program)
{
    const char *base = choice == 2 ? "/tmp" : getenv(choice == 0 ? "XDG_RUNTIME_DIR" : "TMPDIR");
    if (!base || !*base)
        return std::string();
    if (choice == 0)
        return isPrivateFolder(base) ? base : std::string();
    return userSubfolder(base, program);
}

/* Removes the file at path when it is a file of this user's; anything else stays. */
void removeOwnFile(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == getuid())
        unlink(path.c_str());
}

/* Makes the file at path afresh for program: a file of this user's there is replaced, what
** anyone else put there is left alone. When it cannot be made there (what is there stays, or,
** in a folder not given by name, the folder is missing or not writable), it goes into the
** first of the private folders that takes it, and path names it there. The file's write
** descriptor goes to descriptor, else it is closed. */
RC createUserFile(std::string &path, const char *program, bool folderGiven, int *descriptor)
{
    if (path.empty())
        return TRACE_RC(RC_FILE_OPEN); /* no folder of this user's at all */
    removeOwnFile(path);
    if (createExclusively(path, descriptor) || (folderGiven && errno != EEXIST))
        return 0; /* a failure in a given folder is the open's to report */
    const std::string name = path.substr(path.rfind('/') + 1);
    for (int choice = 0; choice < 3; ++choice) {
        const std::string folder = privateFolder(choice, program);
        const std::string privatePath = folder + "/" + name;
        if (folder.empty() || privatePath == path)
            continue;
        removeOwnFile(privatePath);
        if (createExclusively(privatePath, descriptor)) {
            path = privatePath;
            return 0;
        }
    }
    return TRACE_RC(RC_FILE_OPEN);
}

RC createTraceFile(TRACE *trace)
{
    return createUserFile(trace->fileName, program_invocation_short_name, trace->folderGiven,
                          nullptr);
}

/* The path of the trace file: a name with a folder as given, else inside traceFolder(). */
std::string traceFilePath(const char *fileName)
{
    if (strchr(fileName, '/'))
        return fileName;
    std::string folder = traceFolder(program_invocation_short_name);
    if (folder.empty())
        return folder;
    if (folder.back() != '/')
        folder += '/';
    return folder + fileName;
}

/* Releases the log objects of the trace file, if any. */
void closeTraceFile(TRACE *trace)
{
    if (trace->source)
        LogSrcDestroy(trace->source);
    if (trace->destination && LogDestDestroy(trace->destination) != 0)
        TRACE_DESTROY_FAILED(trace->destination, "LogDestDestroy");
    if (trace->log)
        LogDestroy(trace->log);
    trace->source = nullptr;
    trace->destination = nullptr;
    trace->log = nullptr;
    trace->destinationOpened = false;
    trace->fileName.clear();
}

/* Sets up the log, source and file destination of the trace file; the file is made by the
** first message. */
RC openTraceFile(TRACE *trace, const char *fileName)
{
    try {
        trace->fileName = traceFilePath(fileName);
        trace->folderGiven = strchr(fileName, '/') != nullptr;
    } catch (const std::bad_alloc &) {
        return RC_OUT_OF_MEMORY;
    }
    removeOwnFile(trace->fileName);
    RC rc = LogCreate(&trace->log);
    if (rc == 0)
        rc = LogSrcCreate(&trace->source);
    if (rc == 0)
        rc = LogDestFileCreate(&trace->destination, LOGDEST_FLUSH_AFTER_MESSAGE);
    if (rc == 0)
        rc = LogAttachSrc(trace->log, trace->source);
    if (rc == 0)
        rc = LogAttachDest(trace->log, trace->destination);
    if (rc != 0)
        closeTraceFile(trace);
    return rc;
}

/* Writes the line of a message to the trace file, opening it first. */
RC writeTraceFile(TRACE *trace, const char *format, va_list arguments)
{
    if (!trace->destinationOpened) {
        RC rc = createTraceFile(trace);
        if (rc == 0)
            rc = LogDestOpen(trace->destination, trace->fileName.c_str());
        if (rc != 0)
            return TRACE_RC(rc);
        trace->destinationOpened = true;
    }
    RC rc = LogSrcFormat(trace->source, 0, nullptr, trace->messageBuffer, format, arguments);
    if (rc != 0)
        return TRACE_RC(rc);
    if (trace->flushAfterMessage) {
        rc = LogDestFlush(trace->destination);
        if (rc != 0)
            return TRACE_RC(rc);
    }
    return 0;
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
    trace->level = params->level;
    trace->callback = params->pfCallback;
    trace->callbackContext = params->pvContext;
    trace->messageBuffer = new (std::nothrow) char[TRACE_LINE_MAX + 1]();
    if (!trace->messageBuffer)
        return abandon(RC_OUT_OF_MEMORY);
    if (params->pszFileName) {
        RC rc = openTraceFile(trace, params->pszFileName);
        if (rc != 0) {
            delete[] trace->messageBuffer;
            trace->messageBuffer = nullptr;
            return abandon(rc);
        }
    }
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
    closeTraceFile(trace);
    delete[] trace->messageBuffer;
    trace->messageBuffer = nullptr;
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
    const char *name = level < 4 ? kLevelNames[level] : "UNKNOWN";
    snprintf(trace->messageBuffer, TRACE_LINE_MAX + 1, "%10s %5d %s", source, line, name);
    va_list copy;
    RC rc = 0;
    if (trace->destination) {
        va_copy(copy, arguments);
        rc = writeTraceFile(trace, format, copy);
        va_end(copy);
    }
    if (trace->callback) {
        va_copy(copy, arguments);
        RC called = trace->callback(trace->callbackContext, format, copy);
        va_end(copy);
        if (called != 0)
            rc = TRACE_RC(called); /* this thread is writing: the report goes to stderr */
    }
    writingTrace = nullptr;
    return rc;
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

RC TraceQueryUserFolder(const char *program, char *buffer, size_t size)
{
    if (buffer && size)
        *buffer = '\0';
    if (!program || !*program || strchr(program, '/') || !buffer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const std::string folder = traceFolder(program);
    if (folder.empty())
        return TRACE_RC(RC_NOT_FOUND);
    if (folder.size() >= size)
        return TRACE_RC(RC_BUFFER_TOO_SMALL);
    memcpy(buffer, folder.c_str(), folder.size() + 1);
    return 0;
}

RC TraceCreateUserFile(const char *program, const char *fileName, char *buffer, size_t size,
                       int *descriptor)
{
    if (buffer && size)
        *buffer = '\0';
    if (descriptor)
        *descriptor = -1;
    if (!fileName || !*fileName || strchr(fileName, '/'))
        return TRACE_RC(RC_INVALID_PARAMETER);
    char folder[PATH_MAX];
    RC rc = TraceQueryUserFolder(program, folder, sizeof folder);
    if (rc != 0)
        return TRACE_RC(rc);
    try {
        std::string path = std::string(folder) + "/" + fileName;
        int made = -1;
        rc = createUserFile(path, program, false, &made);
        if (rc != 0)
            return TRACE_RC(rc);
        if (path.size() >= size) {
            close(made);
            return TRACE_RC(RC_BUFFER_TOO_SMALL);
        }
        if (descriptor)
            *descriptor = made;
        else if (made >= 0)
            close(made);
        memcpy(buffer, path.c_str(), path.size() + 1);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return 0;
}
