/*
** bytesave: writing a byte array to a path without truncating the file it may be read from.
**
** The bytes go to a temporary file beside the target, which is flushed to disk and renamed over
** the target; storages that read the old file keep reading it through their open streams.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bytearray.h"
#include "trace.h"

static const char kSource[] = "c/bytearray";

namespace
{

/* The mode of the file at path, or 0666 less the process's umask for a new file. */
mode_t modeFor(const char *path)
{
    struct stat status;
    if (stat(path, &status) == 0)
        return status.st_mode & 07777;
    mode_t mask = 022;
    if (FILE *self = fopen("/proc/self/status", "re")) {
        char line[128];
        while (fgets(line, sizeof line, self))
            if (sscanf(line, "Umask: %o", &mask) == 1)
                break;
        fclose(self);
    }
    return 0666 & ~mask;
}

/* Writes the array into the open temporary file and flushes it to disk. */
RC writeTemporary(BYTEARRAY *array, FILE *file, mode_t mode)
{
    GIO *stream = nullptr;
    if (RC rc = GioCreateFile(&stream))
        return TRACE_RC(rc);
    RC rc = GioAttachToFile(stream, file);
    if (!rc)
        rc = ByteArrayWriteToFile(array, stream);
    if (GioDestroy(stream) != 0)
        TRACE_DESTROY_FAILED(stream, "GioDestroy");
    if (rc)
        return TRACE_RC(rc);
    if (fflush(file) != 0 || fsync(fileno(file)) != 0) {
        RC code = RC_FILE_FLUSH;
        TraceErrno(nullptr, kSource, __LINE__, "fsync", &code);
        return TRACE_RC(RC_FILE_FLUSH);
    }
    if (fchmod(fileno(file), mode) != 0)
        TraceErrno(nullptr, kSource, __LINE__, "fchmod", nullptr);
    return 0;
}

} // namespace

RC ByteArraySaveToPath(BYTEARRAY *array, const char *path)
{
    if (!array || !path || !*path)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const std::string target(path);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = folder + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
    const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        TraceErrno(nullptr, kSource, __LINE__, "mkostemp", nullptr);
        return TRACE_RC(RC_FILE_OPEN);
    }
    FILE *file = fdopen(descriptor, "wb");
    if (!file) {
        close(descriptor);
        unlink(temporary.c_str());
        return TRACE_RC(RC_FILE_OPEN);
    }
    RC rc = writeTemporary(array, file, modeFor(path));
    if (fclose(file) != 0 && !rc)
        rc = TRACE_RC(RC_FILE_CLOSE);
    if (!rc && rename(temporary.c_str(), path) != 0) {
        TraceErrno(nullptr, kSource, __LINE__, "rename", nullptr);
        rc = TRACE_RC(RC_MOVE_FILE);
    }
    if (rc) {
        unlink(temporary.c_str());
        return TRACE_RC(rc);
    }
    return 0;
}
