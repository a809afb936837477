/*
** apibytes: Byte array, engine string and string factory classes of the scripting module.
** Included by dorvane.i.
**
** ByteArray wraps a BYTEARRAY, DorString an HSTRING, StringFactory a STRINGFACTORY; the
** constructors' objects own one engine reference each. Each edit of a ByteArray is one edit
** bracket, closed also when a step inside it failed. Positions and lengths count bytes; the
** "Bits" writers take bit positions and lengths, bit 0 being the top bit of byte 0.
*/

%{
#include "bytearray.h"
#include "gio.h"
#include "strutil.h"
%}



%{
/* {position, length} of bytes as a bit range; false when it cannot be counted in bits. */
static bool apiBitRange(long long position, long long length, BYTEARRAYRANGE *bits)
{
    if ((uint64_t)position > UINT64_MAX / 8 || (uint64_t)length > UINT64_MAX / 8)
        return false;
    bits->Pos = (uint64_t)position * 8;
    bits->Length = (uint64_t)length * 8;
    return true;
}

/* One edit bracket of the kind over {position, length}: once the bracket is open, edit runs
** and the bracket is closed again, also after a failed step. */
typedef void (*FNAPIEDIT)(BYTEARRAY *array, const BYTEARRAYRANGE *range, const void *context);

static void apiEdit(BYTEARRAY *array, BYTEARRAY_CHANGE kind, long long position,
                    long long length, FNAPIEDIT edit, const void *context)
{
    const BYTEARRAYRANGE range = {(uint64_t)position, (uint64_t)length};
    const RC started = ByteArrayStartEditing(array, kind, &range);
    if (API_FAILED(started, "ByteArrayStartEditing") || API_REFUSED(started))
        return;
    edit(array, &range, context);
    const RC rc = ByteArrayEndEditing(array);
    if (!API_RAISED())
        API_FAILED(rc, "ByteArrayEndEditing");
}

static void apiDeleteEdit(BYTEARRAY *array, const BYTEARRAYRANGE *range, const void *context)
{
    (void)context;
    API_FAILED(ByteArrayDeleteRange(array, range), "ByteArrayDeleteRange");
}

static void apiInsertEdit(BYTEARRAY *array, const BYTEARRAYRANGE *range, const void *context)
{
    API_FAILED(ByteArrayInsertBytes(array, range->Pos, (const BYTE *)context, 1),
               "ByteArrayInsertBytes");
}

/* Replacing a byte inserts only where the delete succeeded: past the end nothing is added. */
static void apiReplaceEdit(BYTEARRAY *array, const BYTEARRAYRANGE *range, const void *context)
{
    const RC rc = ByteArrayDeleteRange(array, range);
    if (!API_FAILED(rc, "ByteArrayDeleteRange") && !API_REFUSED(rc))
        apiInsertEdit(array, range, context);
}

typedef struct {
    const BYTE *pattern;
    size_t length;
} API_PATTERN;

static void apiFillEdit(BYTEARRAY *array, const BYTEARRAYRANGE *range, const void *context)
{
    const API_PATTERN *pattern = (const API_PATTERN *)context;
    API_FAILED(ByteArrayFillRange(array, range, pattern->pattern, pattern->length),
               "ByteArrayFillRange");
}

static void apiFill(BYTEARRAY *array, long long position, long long length, const BYTE *bytes,
                    size_t count)
{
    const API_PATTERN pattern = {bytes, count};
    apiEdit(array, BYTEARRAY_CHANGE_FILL, position, length, apiFillEdit, &pattern);
}

static void apiWriteSigned(BYTEARRAY *array, long long value, const BYTEARRAYRANGE *bits,
                           ENDIAN_TYPE order)
{
    API_FAILED(ByteArrayWriteSignedInt(array, bits, value, order), "ByteArrayWriteSignedInt");
}

static void apiWriteUnsigned(BYTEARRAY *array, unsigned long long value,
                             const BYTEARRAYRANGE *bits, ENDIAN_TYPE order)
{
    API_FAILED(ByteArrayWriteUnsignedInt(array, bits, value, order), "ByteArrayWriteUnsignedInt");
}

/* A byte range too far out to count in bits is refused as one past the end. */
static const BYTEARRAYRANGE kApiNoBits = {UINT64_MAX, 8};

/* A file stream open on path with flags, or null (raised in Python). */
static GIO *apiOpenFile(const char *path, unsigned flags)
{
    GIO *stream = NULL;
    if (API_FAILED(GioCreateFile(&stream), "GioCreateFile") || stream == NULL)
        return NULL;
    RC rc = GioOpenFile(stream, flags, path);
    if (API_FAILED(rc, "GioOpenFile") || API_REFUSED(rc)) {
        if (GioDestroy(stream) != 0)
            TRACE_DESTROY_FAILED(stream, "GioDestroy");
        return NULL;
    }
    return stream;
}

/* Closes and releases a stream written by a method; a failing close is the method's failure
** unless an earlier step failed already. */
static void apiCloseFile(GIO *stream)
{
    RC rc = GioClose(stream);
    if (!API_RAISED())
        API_FAILED(rc, "GioClose");
    if (GioDestroy(stream) != 0)
        TRACE_DESTROY_FAILED(stream, "GioDestroy");
}

static void apiAppendFile(BYTEARRAY *array, const char *path)
{
    GIO *stream = apiOpenFile(path, GIO_OPEN_READ);
    if (stream == NULL)
        return;
    BYTESTORAGE *storage = NULL;
    RC rc = ByteStorageCreateFromFile(&storage, stream);
    if (!API_FAILED(rc, "ByteStorageCreateFromFile") && !API_REFUSED(rc)) {
        API_FAILED(ByteArrayAppend(array, storage), "ByteArrayAppend");
        if (ByteStorageDestroy(storage) != 0)
            TRACE_DESTROY_FAILED(storage, "ByteStorageDestroy");
    }
    if (GioDestroy(stream) != 0)
        TRACE_DESTROY_FAILED(stream, "GioDestroy");
}

static void apiWriteToFile(BYTEARRAY *array, const char *path)
{
    GIO *stream = apiOpenFile(path, GIO_OPEN_WRITE | GIO_OPEN_CREATE);
    if (stream == NULL)
        return;
    API_FAILED(ByteArrayWriteToFile(array, stream), "ByteArrayWriteToFile");
    apiCloseFile(stream);
}
%}

DORVANE_CLASS(StringFactory)
DORVANE_CLASS(DorString)
DORVANE_CLASS(ByteArray)

%extend StringFactory {
    StringFactory()
    {
        STRINGFACTORY *factory = NULL;
        API_FAILED(StringFactoryCreate(&factory, NULL, 0), "StringFactoryCreate");
        return (StringFactory *)factory;
    }
    ~StringFactory()
    {
        StringFactoryDestroy((STRINGFACTORY *)$self);
    }
}

%extend DorString {
    DorString(StringFactory *factory)
    {
        HSTRING string = NULL;
        API_FAILED(StringCreate(&string, (STRINGFACTORY *)factory), "StringCreate");
        return (DorString *)string;
    }
    ~DorString()
    {
        StringDestroy((HSTRING)$self);
    }
    const char *getEncoding()
    {
        const char *encoding = NULL;
        StringQueryEncoding((HSTRING)$self, &encoding);
        return encoding;
    }
}


#ifdef SWIGLUA
/* The pattern is a script's string: its length may not reach past it. */
%contract ByteArray::fillRange(long long position, long long length, const BYTE *BYTES_IN,
                               size_t patternLength) {
require:
    patternLength <= apiBytesSize(BYTES_IN);
}
#endif

%extend ByteArray {
    ByteArray()
    {
        BYTEARRAY *array = NULL;
        API_FAILED(ByteArrayCreate(&array), "ByteArrayCreate");
        return (ByteArray *)array;
    }
    ~ByteArray()
    {
        ByteArrayDestroy((BYTEARRAY *)$self);
    }
    unsigned long long getLength()
    {
        BYTEARRAYLENGTH length = 0;
        API_FAILED(ByteArrayQueryLength((BYTEARRAY *)$self, &length), "ByteArrayQueryLength");
        return length;
    }
    void deleteRange(long long position, long long length)
    {
        apiEdit((BYTEARRAY *)$self, BYTEARRAY_CHANGE_DELETE, position, length, apiDeleteEdit,
                NULL);
    }
#ifdef SWIGLUA
    void fillRange(long long position, long long length, const BYTE *BYTES_IN,
                   size_t patternLength)
    {
        apiFill((BYTEARRAY *)$self, position, length, BYTES_IN, patternLength);
    }
#else
    void fillRange(long long position, long long length, const BYTE *BYTES_IN)
    {
        apiFill((BYTEARRAY *)$self, position, length, BYTES_IN, apiBytesSize(BYTES_IN));
    }
#endif
    void writeSignedInt(long long value, long long position, long long length,
                        ENDIAN_TYPE order)
    {
        BYTEARRAYRANGE bits;
        apiWriteSigned((BYTEARRAY *)$self, value,
                       apiBitRange(position, length, &bits) ? &bits : &kApiNoBits, order);
    }
    void writeSignedIntBits(long long value, long long position, long long length,
                            ENDIAN_TYPE order)
    {
        const BYTEARRAYRANGE bits = {(uint64_t)position, (uint64_t)length};
        apiWriteSigned((BYTEARRAY *)$self, value, &bits, order);
    }
    void writeUnsignedInt(unsigned long long value, long long position, long long length,
                          ENDIAN_TYPE order)
    {
        BYTEARRAYRANGE bits;
        apiWriteUnsigned((BYTEARRAY *)$self, value,
                         apiBitRange(position, length, &bits) ? &bits : &kApiNoBits, order);
    }
    void writeUnsignedIntBits(unsigned long long value, long long position, long long length,
                              ENDIAN_TYPE order)
    {
        const BYTEARRAYRANGE bits = {(uint64_t)position, (uint64_t)length};
        apiWriteUnsigned((BYTEARRAY *)$self, value, &bits, order);
    }
    void insertByte(long long position, unsigned char byte)
    {
        apiEdit((BYTEARRAY *)$self, BYTEARRAY_CHANGE_INSERT_BYTE, position, 1, apiInsertEdit,
                &byte);
    }
    void replaceByte(long long position, unsigned char byte)
    {
        apiEdit((BYTEARRAY *)$self, BYTEARRAY_CHANGE_REPLACE_BYTE, position, 1, apiReplaceEdit,
                &byte);
    }
    void appendFile(const char *path)
    {
        if (path != NULL)
            apiAppendFile((BYTEARRAY *)$self, path);
    }
    void writeToFile(const char *path)
    {
        if (path != NULL)
            apiWriteToFile((BYTEARRAY *)$self, path);
    }
}
