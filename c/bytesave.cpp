/*
** bytesave: writing a byte array to a path without truncating the file it may be read from.
**
** The bytes go to a temporary file beside the target, which is flushed to disk and renamed over
** the target (FileSaveThroughTemporary); storages that read the old file keep reading it through
** their open streams.
*/
#include "bytearray.h"
#include "bytearraypriv.h"
#include "fileutil.h"
#include "trace.h"

static const char kSource[] = "c/bytearray";

static RC writeArray(void *array, GIO *stream)
{
    if (RC rc = ByteArrayWriteToFile(static_cast<BYTEARRAY *>(array), stream))
        return TRACE_RC(rc);
    return 0;
}

/* Whether a storage of the array now holds fewer bytes than a piece of it needs: another
** program cut its file short. */
static bool storageShrunk(const BYTEARRAY *array)
{
    const PieceTable &table = ByteArrayPieces(array);
    for (PieceTable::Cursor c = table.begin(); !table.atEnd(c); table.advance(c)) {
        const Piece &piece = table.at(c);
        BYTEARRAYLENGTH now = 0;
        if (ByteStorageQueryLength(piece.storage, &now) == 0 && now < piece.start + piece.length)
            return true;
    }
    return false;
}

RC ByteArraySaveToPath(BYTEARRAY *array, const char *path)
{
    if (!array || !path || !*path)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = FileSaveThroughTemporary(path, writeArray, array))
        return TRACE_RC(rc == RC_FILE_READ && storageShrunk(array) ? RC_FILE_SHRUNK : rc);
    return 0;
}
