/*
** apivalue: Value and byte view classes of the scripting module. Included by dorvane.i.
**
** A Value wraps a VALUE handle and a ByteView a BYTEVIEW handle; the constructors' objects
** own one engine reference each. getByteArray hands out a ByteArray holding a reference of
** its own. Byte reads take byte positions and counts, the "Bits" reads bit positions and
** counts, bit 0 being the top bit of byte 0.
*/

%{
#include "bytearray.h"
#include "strutil.h"
#include "value.h"
%}

%{
/* The text of an engine string, borrowed; null for none. */
static const char *apiStringText(HSTRING string)
{
    const char *text = NULL;
    if (string != NULL)
        StringQueryUTF8String(string, &text);
    return text;
}
%}


%{
/* The alignment with which a bit field of that byte order is read, as the parser reads it. */
static BYTE_ALIGNMENT apiBitAlignment(ENDIAN_TYPE order)
{
    return order == ENDIAN_TYPE_BIG ? BYTE_ALIGNMENT_RIGHT : BYTE_ALIGNMENT_LEFT;
}

/* The bytes of {position, length} of the view, or null after a failure (raised in Python). */
static const BYTE *apiViewBytes(BYTEVIEW *view, long long position, long long length)
{
    const BYTEARRAYRANGE range = {(uint64_t)position, (uint64_t)length};
    const BYTE *data = NULL;
    if (API_FAILED(ByteViewAccess(view, &range, &data), "ByteViewAccess"))
        return NULL;
    return data;
}

/* The bytes covering a bit field, aligned for its byte order; *count = their number. */
static const BYTE *apiViewBits(BYTEVIEW *view, long long position, long long length,
                               ENDIAN_TYPE order, size_t *count)
{
    const BYTEARRAYRANGE bits = {(uint64_t)position, (uint64_t)length};
    const BYTE *data = NULL;
    *count = 0;
    if (API_FAILED(ByteViewAccessBits(view, &bits, apiBitAlignment(order), &data, count),
                   "ByteViewAccessBits"))
        return NULL;
    return data;
}
%}

/* --- Value --- */

%extend Value {
    Value()
    {
        VALUE *value = NULL;
        API_FAILED(ValueCreate(&value), "ValueCreate");
        return (Value *)value;
    }
    ~Value()
    {
        ValueDestroy((VALUE *)$self);
    }
    const char *getName()
    {
        HSTRING name = NULL;
        ValueQueryName((VALUE *)$self, &name);
        return apiStringText(name);
    }
    void setName(const char *name)
    {
        HSTRING text = NULL;
        if (name != NULL && API_FAILED(StringCreateFromUtf8String(&text, NULL, name),
                                       "StringCreateFromUtf8String"))
            return;
        API_FAILED(ValueSetName((VALUE *)$self, text), "ValueSetName");
        StringDestroy(text);
    }
    int getType()
    {
        VALUE_TYPE type = VALUE_NONE;
        ValueQueryType((VALUE *)$self, &type);
        return (int)type;
    }
#ifdef SWIGLUA
    const char *tostring()
    {
        (void)$self;
        return "Value";
    }
#endif
    unsigned long long getUnsigned()
    {
        uint64_t number = 0;
        API_FAILED(ValueQueryNumberUnsigned((VALUE *)$self, &number), "ValueQueryNumberUnsigned");
        return number;
    }
    unsigned long long getUnsignedNumber()
    {
        uint64_t number = 0;
        API_FAILED(ValueQueryNumberUnsigned((VALUE *)$self, &number), "ValueQueryNumberUnsigned");
        return number;
    }
    void setUnsigned(unsigned long long number)
    {
        ValueSetNumberUnsigned((VALUE *)$self, number);
    }
    long long getSigned()
    {
        int64_t number = 0;
        API_FAILED(ValueQueryNumberSigned((VALUE *)$self, &number), "ValueQueryNumberSigned");
        return number;
    }
    void setSigned(long long number)
    {
        API_FAILED(ValueSetNumberSigned((VALUE *)$self, number), "ValueSetNumberSigned");
    }
    double getFloat()
    {
        double number = 0;
        API_FAILED(ValueQueryNumberFloat((VALUE *)$self, &number), "ValueQueryNumberFloat");
        return number;
    }
    void setFloat(double number)
    {
        ValueSetNumberFloat((VALUE *)$self, number);
    }
    const char *getString()
    {
        HSTRING text = NULL;
        if (API_FAILED(ValueQueryString((VALUE *)$self, &text), "ValueQueryString"))
            return NULL;
        return apiStringText(text);
    }
    void setString(const char *text)
    {
        HSTRING string = NULL;
        if (API_FAILED(StringCreateFromUtf8String(&string, NULL, text),
                       "StringCreateFromUtf8String"))
            return;
        /* The value takes the string over; refused, it stays ours to release. */
        const RC rc = ValueSetStringRef((VALUE *)$self, string);
        if (rc != 0)
            StringDestroy(string);
        API_FAILED(rc, "ValueSetStringRef");
    }
}

/* --- ByteView --- */


%contract ByteView::readByte(long long position) {
require:
    position >= 0;
}
%contract ByteView::readSignedInt(long long position, long long length, ENDIAN_TYPE order) {
require:
    position >= 0;
}
%contract ByteView::readUnsignedInt(long long position, long long length, ENDIAN_TYPE order) {
require:
    position >= 0;
    length > 0;
    length <= 8;
    order == ENDIAN_TYPE_BIG || order == ENDIAN_TYPE_LITTLE;
}
%contract ByteView::readSignedIntBits(long long position, long long length, ENDIAN_TYPE order) {
require:
    position >= 0;
    length > 0;
    length <= 64;
    order == ENDIAN_TYPE_BIG || order == ENDIAN_TYPE_LITTLE;
}
%contract ByteView::readUnsignedIntBits(long long position, long long length, ENDIAN_TYPE order) {
require:
    position >= 0;
    length > 0;
    length <= 64;
    order == ENDIAN_TYPE_BIG || order == ENDIAN_TYPE_LITTLE;
}
/* The pattern is a script's string: its length may not reach past it. */
%contract ByteView::findByteSequence(long long start, long long length, const BYTE *BYTES_IN,
                                     size_t patternLength) {
require:
    patternLength <= apiBytesSize(BYTES_IN);
}

/* Lua's readString: its output argument (nil or a string, never written through) stays in
** the argument list, and the text comes back as the result. Python passes no such argument. */
#ifdef SWIGLUA
%typemap(in, checkfn="apiLuaIsBytes") char **TEXT_OUT (char *text = NULL) %{ $1 = &text; %}
%typemap(argout) char **TEXT_OUT %{
    if (*$1 != NULL)
        lua_pushstring(L, *$1);
    else
        lua_pushnil(L);
    SWIG_arg++;
%}
#endif
#ifdef SWIGPYTHON
%typemap(in, numinputs=0) char **TEXT_OUT (char *text = NULL) %{ $1 = &text; %}
%typemap(argout) char **TEXT_OUT %{
    Py_DECREF($result);
    $result = SWIG_FromCharPtr(*$1);
%}
#endif
%typemap(freearg) char **TEXT_OUT %{ free(text$argnum); %}

DORVANE_RUN_OBJECT(ByteView, $1)
DORVANE_CLASS(ByteView)
DORVANE_CLASS(Value)

%newobject ByteView::getByteArray;

%extend ByteView {
    ByteView(ByteArray *array)
    {
        BYTEVIEW *view = NULL;
        API_FAILED(ByteViewCreate(&view, (BYTEARRAY *)array), "ByteViewCreate");
        return (ByteView *)view;
    }
    ~ByteView()
    {
        ByteViewDestroy((BYTEVIEW *)$self);
    }
    ByteArray *getByteArray()
    {
        BYTEARRAY *array = NULL, *reference = NULL;
        ByteViewQueryByteArray((BYTEVIEW *)$self, &array);
        if (array != NULL)
            ByteArrayCreateReference(&reference, array);
        return (ByteArray *)reference;
    }
    unsigned long long getLength()
    {
        BYTEARRAYLENGTH length = 0;
        API_FAILED(ByteViewQueryLength((BYTEVIEW *)$self, &length), "ByteViewQueryLength");
        return length;
    }
    long long findByteSequence(long long start, long long length, const BYTE *BYTES_IN,
                               size_t patternLength)
    {
        FIND_PARAMS params;
        memset(&params, 0, sizeof params);
        params.type = FIND_TYPE_TEXT;
        params.start = (uint64_t)start;
        params.length = (uint64_t)length;
        params.pattern.cUsedEntries = patternLength;
        params.pattern.ctEntrySize = 1;
        params.pattern.ctIncrement = 256;
        params.pattern.pEntries = (BYTE *)BYTES_IN;
        BYTEARRAYRANGE found = {0, 0};
        bool matched = false;
        if (API_FAILED(ByteViewFind((BYTEVIEW *)$self, &params, &found, &matched), "ByteViewFind"))
            return -1;
        return matched ? (long long)found.Pos : -1;
    }
    int readByte(long long position)
    {
        const BYTE *data = apiViewBytes((BYTEVIEW *)$self, position, 1);
        return data != NULL ? data[0] : 0;
    }
    long long readSignedInt(long long position, long long length, ENDIAN_TYPE order)
    {
        INT64 number = 0;
        const BYTE *data = apiViewBytes((BYTEVIEW *)$self, position, length);
        if (data != NULL)
            API_FAILED(QuerySignedIntFromData(&number, data, (size_t)length, order),
                       "QuerySignedIntFromData");
        return number;
    }
    long long readSignedIntBits(long long position, long long length, ENDIAN_TYPE order)
    {
        INT64 number = 0;
        size_t count = 0;
        const BYTE *data = apiViewBits((BYTEVIEW *)$self, position, length, order, &count);
        if (data != NULL)
            API_FAILED(QuerySignedIntFromDataBits(&number, data, (size_t)length, order),
                       "QuerySignedIntFromDataBits");
        return number;
    }
    unsigned long long readUnsignedInt(long long position, long long length, ENDIAN_TYPE order)
    {
        UINT64 number = 0;
        const BYTE *data = apiViewBytes((BYTEVIEW *)$self, position, length);
        if (data != NULL)
            API_FAILED(QueryUnsignedIntFromData(&number, data, (size_t)length, order),
                       "QueryUnsignedIntFromData");
        return number;
    }
    unsigned long long readUnsignedIntBits(long long position, long long length,
                                           ENDIAN_TYPE order)
    {
        UINT64 number = 0;
        size_t count = 0;
        const BYTE *data = apiViewBits((BYTEVIEW *)$self, position, length, order, &count);
        if (data != NULL)
            API_FAILED(QueryUnsignedIntFromData(&number, data, count, order),
                       "QueryUnsignedIntFromData");
        return number;
    }
    void readString(char **TEXT_OUT, long long position, long long length, const char *encoding)
    {
        const BYTE *data = apiViewBytes((BYTEVIEW *)$self, position, length);
        if (data == NULL)
            return;
        HSTRING string = NULL;
        if (API_FAILED(StringCreateFromCodepageStringWithLength(&string, NULL, encoding,
                                                                (const char *)data,
                                                                (uint64_t)length),
                       "StringCreateFromCodepageStringWithLength"))
            return;
        const char *text = NULL;
        if (!API_FAILED(StringQueryUTF8String(string, &text), "StringQueryUTF8String") &&
            text != NULL)
            *TEXT_OUT = strdup(text);
        StringDestroy(string);
    }
}
