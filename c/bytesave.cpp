/*
** bytesave: writing a byte array to a path without truncating the file it may be read from.
**
** The bytes go to a temporary file beside the target, which is flushed to disk and renamed over
** the target (FileSaveThroughTemporary); storages that read the old file keep reading it through
** their open streams.
*/
#include "bytearray.h"
#include "fileutil.h"
#include "trace.h"

static const char kSource[] = "c/bytearray";

static RC writeArray(void *array, GIO *stream)
{
    if (RC rc = ByteArrayWriteToFile(static_cast<BYTEARRAY *>(array), stream))
        return TRACE_RC(rc);
    return 0;
}

RC ByteArraySaveToPath(BYTEARRAY *array, const char *path)
{
    if (!array || !path || !*path)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = FileSaveThroughTemporary(path, writeArray, array))
        return TRACE_RC(rc);
    return 0;
}
