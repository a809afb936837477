/*
** logfile: the file destination of logs and of the trace.
*/
#include "logfile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <utility>

#include "trace.h"

static const char kSource[] = "c/logfile";

namespace {

struct FileRecord {
    FILE *stream = nullptr;
    int descriptor = -1; /* the file made by the caller, until the open takes it */
};

FileRecord *recordOf(void *record)
{
    return static_cast<FileRecord *>(record);
}

/* context: null, or the address of the descriptor to write to. */
RC fileCreate(void **record, void *context)
{
    FileRecord *made = new (std::nothrow) FileRecord;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    if (context)
        made->descriptor = *static_cast<const int *>(context);
    *record = made;
    return 0;
}

/* Writes to the record's descriptor, else creates or empties the file, mode 0600, refusing a
** symbolic link in its place and never waiting on a named pipe. */
RC fileOpen(void *record, const char *path)
{
    int fd = std::exchange(recordOf(record)->descriptor, -1);
    if (fd < 0)
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    FILE *stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!stream) {
        TraceErrno(nullptr, kSource, __LINE__, fd >= 0 ? "fdopen" : "open", nullptr);
        if (fd >= 0)
            close(fd);
        return TRACE_RC(RC_FILE_OPEN);
    }
    recordOf(record)->stream = stream;
    return 0;
}

RC fileWriteString(void *record, const LOG_POS *, const char *text, size_t length)
{
    FILE *stream = recordOf(record)->stream;
    if (!stream || length == 0)
        return 0;
    if (fwrite(text, 1, length, stream) != length)
        return TRACE_RC(RC_FILE_WRITE);
    if (text[length - 1] != '\n' && fputc('\n', stream) == EOF)
        return TRACE_RC(RC_FILE_WRITE);
    return 0;
}

RC fileFlush(void *record)
{
    FILE *stream = recordOf(record)->stream;
    if (stream && fflush(stream) != 0)
        return TRACE_RC(RC_FILE_FLUSH);
    return 0;
}

RC fileClose(void *record)
{
    FileRecord *file = recordOf(record);
    if (!file->stream)
        return 0;
    int failed = fclose(file->stream);
    file->stream = nullptr;
    return failed != 0 ? TRACE_RC(RC_FILE_CLOSE) : 0;
}

RC fileDestroy(void *record)
{
    if (recordOf(record)->descriptor >= 0)
        close(recordOf(record)->descriptor);
    delete recordOf(record);
    return 0;
}

const LOGDEST_FUNCTIONS kFileFunctions = {
    fileCreate, fileOpen, nullptr, fileWriteString, fileFlush, fileClose, fileDestroy, nullptr,
};

} // namespace

const LOGDEST_FUNCTIONS *const pLogDestFileFunctions = &kFileFunctions;

RC LogDestFileCreate(LOGDEST **destination, int flags)
{
    RC rc = LogDestCreate(destination, flags, pLogDestFileFunctions, nullptr);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC LogDestFileCreateOnDescriptor(LOGDEST **destination, int flags, int descriptor)
{
    RC rc = LogDestCreate(destination, flags, pLogDestFileFunctions, &descriptor);
    if (rc != 0) {
        close(descriptor);
        return TRACE_RC(rc);
    }
    return 0;
}
