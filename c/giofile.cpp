/*
** giofile: the file back end of the byte stream.
*/
#include "giofile.h"

#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>

#include "fileutil.h"

#include "trace.h"

// Carries out the stream operations with C library calls on one FILE pointer kept in the record.
// An open derives a mode from the flag bits, makes a descriptor with matching access, wraps it
// with fdopen and keeps a copy of the path for a later reopen. The operations that need a stream
// fetch it through one helper, which answers RC_INVALID_CONTEXT while the pointer is null, so an
// open or attach must come first.
static const char kSource[] = "c/giofile";

struct _GIOFILE {
    FILE *stream = nullptr;
    HSTRING path = nullptr;
    int descriptor = -1; /* given with an attached stream */
};

namespace {

GIOFILE *asFile(void *record)
{
    return static_cast<GIOFILE *>(record);
}

/* The stream mode of the open flags, such as "r+b". */
std::string modeOf(unsigned flags)
{
    std::string mode;
    if (flags & GIO_OPEN_APPEND)
        mode = "a";
    else if (flags & GIO_OPEN_CREATE)
        mode = "w";
    else
        mode = "r";
    // The plus adds the direction the letter lacks: reading for "a" and "w", writing for "r". READ
    // with WRITE (3) gives "r+b", CREATE with READ (5) "w+b", CREATE with WRITE (6) "wb".
    unsigned plus = mode == "r" ? GIO_OPEN_WRITE : GIO_OPEN_READ;
    if (flags & plus)
        mode += '+';
    return mode + 'b';
}

/* Opens path for writing without waiting on a named pipe; -1 with errno. */
int openForWriting(const char *path, int flags)
{
    // O_NONBLOCK makes opening a named pipe that has no reader fail at once instead of waiting. It
    // is cleared again below so that later writes wait for room rather than fail with EAGAIN.
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

/* Opens path by the mode of flags, never blocking: to read only a regular file
** (FileOpenRegular), to write whatever the caller names; null with errno. */
FILE *openStream(const char *path, unsigned flags)
{
    const std::string mode = modeOf(flags);
    const bool plus = mode[1] == '+';
    int access = mode[0] == 'r' ? (plus ? O_RDWR : O_RDONLY) : (plus ? O_RDWR : O_WRONLY);
    // fdopen neither creates nor empties a file, so what "w" and "a" promise has to be asked of
    // open here.
    if (mode[0] == 'w')
        access |= O_CREAT | O_TRUNC;
    else if (mode[0] == 'a')
        access |= O_CREAT | O_APPEND;
    const int fd = mode[0] == 'r' ? FileOpenRegular(path, access, nullptr)
                                  : openForWriting(path, access);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, mode.c_str());
    // A failing fdopen leaves the descriptor open, and nothing else holds it.
    if (!stream)
        close(fd);
    return stream;
}

/* The stream of the record, or null after tracing RC_INVALID_CONTEXT into *rc. */
FILE *streamOf(void *record, RC *rc)
{
    FILE *stream = asFile(record)->stream;
    *rc = stream ? 0 : TRACE_RC(RC_INVALID_CONTEXT);
    return stream;
}

/* Replaces the kept path with a copy of path. */
RC keepPath(GIOFILE *file, HSTRING path)
{
    // The copy is made before the old path goes, so a failed copy leaves the record with the path
    // it had.
    HSTRING copy = nullptr;
    RC rc = StringCreateCopy(&copy, path);
    if (rc != 0)
        return TRACE_RC(rc);
    if (file->path && StringDestroy(file->path) != 0)
        TRACE_DESTROY_FAILED(file->path, "StringDestroy");
    file->path = copy;
    return 0;
}

const GIO_FUNCTIONS kFileFunctions = {
    GioFileCreate, GioFileDestroy, GioFileOpen,  GioFileReopen, GioFileClose,
    GioFileRead,   GioFileWrite,   GioFileFlush, GioFileSeek,   GioFileTell,
};

} // namespace

const GIO_FUNCTIONS *const pGioFileFunctions = &kFileFunctions;

RC GioFileCreate(void **record)
{
    GIOFILE *file = new (std::nothrow) GIOFILE;
    if (!file)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *record = file;
    return 0;
}

RC GioFileDestroy(void *record)
{
    GIOFILE *file = asFile(record);
    if (file->path && StringDestroy(file->path) != 0)
        TRACE_DESTROY_FAILED(file->path, "StringDestroy");
    delete file;
    return 0;
}

RC GioFileOpen(void *record, unsigned flags, HSTRING path)
{
    GIOFILE *file = asFile(record);
    const char *text = nullptr;
    RC rc = StringQueryUTF8String(path, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    FILE *stream = openStream(text, flags);
    if (!stream)
        return TRACE_RC(RC_FILE_OPEN);
    // The stream enters the record only once the path is kept; until then this function must close
    // it on failure.
    rc = keepPath(file, path);
    if (rc != 0) {
        fclose(stream);
        return TRACE_RC(rc);
    }
    file->stream = stream;
    // Drops a descriptor left from an earlier attach, which would otherwise be handed out for the
    // new file.
    file->descriptor = -1;
    return 0;
}

RC GioFileReopen(void *record, unsigned flags)
{
    GIOFILE *file = asFile(record);
    RC rc = 0;
    FILE *stream = streamOf(record, &rc);
    if (!stream)
        return TRACE_RC(rc);
    const char *text = nullptr;
    // The path is fetched while the old stream is still open, so a failure here leaves that stream
    // in place.
    rc = StringQueryUTF8String(file->path, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    // Close, then open: a failed freopen would leave the old stream allocated.
    fclose(stream);
    file->descriptor = -1;
    file->stream = openStream(text, flags);
    if (!file->stream)
        return TRACE_RC(RC_FILE_OPEN);
    return 0;
}

RC GioFileClose(void *record)
{
    FILE *stream = asFile(record)->stream;
    if (!stream)
        return 0;
    // Cleared before fclose, so a second call after a failed close returns 0 instead of closing a
    // released stream.
    asFile(record)->stream = nullptr;
    return fclose(stream) == 0 ? 0 : RC_FILE_CLOSE;
}

RC GioFileRead(void *record, void *buffer, size_t size, size_t *count)
{
    RC rc = 0;
    FILE *stream = streamOf(record, &rc);
    if (!stream)
        return TRACE_RC(rc);
    size_t n = fread(buffer, 1, size, stream);
    // Only a read of no bytes fails; a short one succeeds, so 300 bytes left of 1000 wanted give a
    // count of 300. Size 0 ends here too, because fread then returns 0. The count is not written
    // on failure.
    if (n == 0)
        return TRACE_RC(RC_FILE_READ);
    *count = n;
    return 0;
}

RC GioFileWrite(void *record, const void *data, size_t size)
{
    RC rc = 0;
    FILE *stream = streamOf(record, &rc);
    if (!stream)
        return TRACE_RC(rc);
    // The bytes may still sit in the stream's buffer, so a full disk can show only at a later
    // write, flush or close.
    return fwrite(data, 1, size, stream) == size ? 0 : TRACE_RC(RC_FILE_WRITE);
}

RC GioFileFlush(void *record)
{
    RC rc = 0;
    FILE *stream = streamOf(record, &rc);
    if (!stream)
        return TRACE_RC(rc);
    return fflush(stream) == 0 ? 0 : TRACE_RC(RC_FILE_FLUSH);
}

RC GioFileSeek(void *record, int64_t offset, int origin)
{
    RC rc = 0;
    FILE *stream = streamOf(record, &rc);
    if (!stream)
        return TRACE_RC(rc);
    int whence = origin == GIO_SEEK_CUR ? SEEK_CUR : origin == GIO_SEEK_END ? SEEK_END : SEEK_SET;
    return fseeko(stream, off_t(offset), whence) == 0 ? 0 : TRACE_RC(RC_FILE_SEEK);
}

RC GioFileTell(void *record, int64_t *position)
{
    RC rc = 0;
    FILE *stream = streamOf(record, &rc);
    if (!stream)
        return TRACE_RC(rc);
    off_t at = ftello(stream);
    if (at < 0)
        return TRACE_RC(RC_FILE_TELL);
    *position = int64_t(at);
    return 0;
}

RC GioFileAttach(void *record, FILE *file, int descriptor)
{
    asFile(record)->stream = file;
    asFile(record)->descriptor = descriptor;
    return 0;
}

RC GioFileQueryDescriptor(void *record, int *descriptor)
{
    RC rc = 0;
    FILE *stream = streamOf(record, &rc);
    if (!stream)
        return TRACE_RC(rc);
    // A descriptor given at attach wins over fileno, which has none to offer for a stream made
    // with fopencookie.
    const int own = asFile(record)->descriptor;
    *descriptor = own >= 0 ? own : fileno(stream);
    return 0;
}
