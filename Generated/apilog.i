/*
** apilog: Log classes and byte-order functions of the scripting module. Included by dorvane.i.
**
** Log, LogSrc and LogDest wrap a LOG, a LOGSRC and a LOGDEST; the constructors' objects own
** one engine reference each. An attached source holds a reference to its log and a log one
** to its destination, so a script may drop those objects after attaching them.
**
** The byte-order functions take their bytes as Lua strings or Python bytes (a copy that the
** length may not reach past) and hand back the engine's result code; a buffer or result
** given to them comes back after the code, as it stands after the call (SWIG's INOUT
** convention: Lua returns both values, Python a tuple). nil / None stands for a null address,
** and a null result is refused when data is given, since the engine would write through it.
*/

%{
#include "byteorder.h"
#include "log.h"
#include "logfile.h"
%}

%{
static void apiLogMessage(LOGSRC *source, unsigned flags, const char *tag, int number,
                          LOG_SEVERITY severity, const char *message)
{
    static const LOG_POS kNoPosition;
    API_FAILED(LogSrcMessage(source, flags, &kNoPosition, tag != NULL ? tag : "(null)", number,
                             severity, "%s", message != NULL ? message : "(null)"),
               "LogSrcMessage");
}
%}

/* Log's methods name the other two classes, declared after it. */
%{
typedef struct LogSrc LogSrc;
typedef struct LogDest LogDest;
%}

DORVANE_CLASS(Log)
DORVANE_CLASS(LogSrc)
DORVANE_CLASS(LogDest)

%extend Log {
    Log()
    {
        LOG *log = NULL;
        if (API_FAILED(LogCreate(&log), "LogCreate") || log == NULL)
            return NULL;
        LogSetSeverityMask(log, 63);
        return (Log *)log;
    }
    ~Log()
    {
        LogDestroy((LOG *)$self);
    }
    void attachSource(LogSrc *source)
    {
        API_FAILED(LogAttachSrc((LOG *)$self, (LOGSRC *)source), "LogAttachSrc");
    }
    void attachDestination(LogDest *destination)
    {
        API_FAILED(LogAttachDest((LOG *)$self, (LOGDEST *)destination), "LogAttachDest");
    }
}

%extend LogSrc {
    LogSrc()
    {
        LOGSRC *source = NULL;
        API_FAILED(LogSrcCreate(&source), "LogSrcCreate");
        return (LogSrc *)source;
    }
    ~LogSrc()
    {
        LogSrcDestroy((LOGSRC *)$self);
    }
    void logMessage(const char *tag, int number, LOG_SEVERITY severity, const char *message)
    {
        apiLogMessage((LOGSRC *)$self, 0, tag, number, severity, message);
    }
    void logMessageForced(const char *tag, int number, LOG_SEVERITY severity,
                          const char *message)
    {
        apiLogMessage((LOGSRC *)$self, 1, tag, number, severity, message);
    }
    void logMessageHighlight(const char *tag, int number, LOG_SEVERITY severity,
                             const char *message)
    {
        apiLogMessage((LOGSRC *)$self, 3, tag, number, severity, message);
    }
}

%extend LogDest {
    /* Python: a file that cannot be opened raises, and no object is made. Lua: the object
    ** is made all the same and writes nothing. */
    LogDest(const char *path)
    {
        LOGDEST *destination = NULL;
        if (API_FAILED(LogDestFileCreate(&destination, 1), "LogDestFileCreate"))
            return NULL;
        /* No path opens nothing, as a path that cannot be opened (the file back end would
        ** hand null to open). */
        const RC rc = path != NULL ? LogDestOpen(destination, path) : RC_FILE_OPEN;
        if (API_FAILED(rc, "LogDestOpen")) {
            if (LogDestDestroy(destination) != 0)
                TRACE_DESTROY_FAILED(destination, "LogDestDestroy");
            return NULL;
        }
        return (LogDest *)destination;
    }
    ~LogDest()
    {
        LogDestDestroy((LOGDEST *)$self);
    }
}

/* --- Byte-order functions --- */

/* A byte buffer the engine writes into: a copy of the script's string (nil / None: null),
** handed back after the result code. */
%apply const BYTE *BYTES_IN { BYTE *BYTES_INOUT };
#ifdef SWIGLUA
%typemap(argout) BYTE *BYTES_INOUT %{
    if ($1 != NULL) {
        lua_pushlstring(L, (const char *)$1, apiBytesSize($1));
        SWIG_arg++;
    }
%}
#endif
#ifdef SWIGPYTHON
%typemap(argout) BYTE *BYTES_INOUT %{
    if ($1 != NULL)
        $result = Py_BuildValue("(Ny#)", $result, (const char *)$1, (Py_ssize_t)apiBytesSize($1));
%}
#endif

/* A number the engine writes: the script's number as the starting value (nil / None: null),
** handed back after the result code. */
#ifdef SWIGLUA
%{
static double apiLuaToDouble(lua_State *L, int index)
{
    return lua_tonumber(L, index);
}

static int apiLuaIsNumberOrNil(lua_State *L, int index)
{
    return lua_isnil(L, index) || lua_isnumber(L, index);
}
%}
%define API_NUMBER_INOUT(TYPE, WIDE_TYPE, LUA_CONVERT, PY_CONVERT, PY_MAKE)
%typemap(in, checkfn="apiLuaIsNumberOrNil") TYPE *RESULT_INOUT (TYPE number = 0) %{
    $1 = NULL;
    if (!lua_isnil(L, $input)) {
        number = (TYPE)LUA_CONVERT(L, $input);
        $1 = &number;
    }
%}
%typemap(argout) TYPE *RESULT_INOUT %{
    if ($1 != NULL) {
        lua_pushnumber(L, (lua_Number)*$1);
        SWIG_arg++;
    }
%}
%enddef
#endif
#ifdef SWIGPYTHON
%define API_NUMBER_INOUT(TYPE, WIDE_TYPE, LUA_CONVERT, PY_CONVERT, PY_MAKE)
%typemap(in) TYPE *RESULT_INOUT (TYPE number = 0) {
    $1 = NULL;
    if ($input != Py_None) {
        WIDE_TYPE wide = 0;
        int ecode = PY_CONVERT($input, &wide);
        if (!SWIG_IsOK(ecode))
            SWIG_exception_fail(SWIG_ArgError(ecode), "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
        number = (TYPE)wide;
        $1 = &number;
    }
}
%typemap(argout) TYPE *RESULT_INOUT %{
    if ($1 != NULL)
        $result = Py_BuildValue("(NN)", $result, PY_MAKE(*$1));
%}
%enddef
#endif

API_NUMBER_INOUT(double, double, apiLuaToDouble, SWIG_AsVal_double, PyFloat_FromDouble)
API_NUMBER_INOUT(INT64, long long, apiLuaToInt64, SWIG_AsVal_long_SS_long, PyLong_FromLongLong)
API_NUMBER_INOUT(UINT64, unsigned long long, apiLuaToUInt64,
                 SWIG_AsVal_unsigned_SS_long_SS_long, PyLong_FromUnsignedLongLong)

/* Data given with no place for the result would be written through null. */
#ifdef SWIGLUA
%typemap(check) (double *RESULT_INOUT, const BYTE *BYTES_IN),
                (INT64 *RESULT_INOUT, const BYTE *BYTES_IN),
                (UINT64 *RESULT_INOUT, const BYTE *BYTES_IN) {
    if ($1 == NULL && $2 != NULL)
        SWIG_fail_arg("$symname", 1, "$1_type");
}
#endif
#ifdef SWIGPYTHON
%typemap(check) (double *RESULT_INOUT, const BYTE *BYTES_IN),
                (INT64 *RESULT_INOUT, const BYTE *BYTES_IN),
                (UINT64 *RESULT_INOUT, const BYTE *BYTES_IN) {
    if ($1 == NULL && $2 != NULL)
        SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '" "$symname" "', argument 1 of type '" "$1_type" "'");
}
#endif

/* The length of a buffer the script gives may not reach past it. */
%define API_LENGTH_CONTRACT(FUNCTION, DECLARATION, BUFFER, LENGTH)
%contract FUNCTION DECLARATION {
require:
    BUFFER == NULL || LENGTH <= apiBytesSize(BUFFER);
}
%enddef

API_LENGTH_CONTRACT(QueryDataFromDouble,
                    (BYTE *BYTES_INOUT, size_t size, double value, ENDIAN_TYPE order),
                    BYTES_INOUT, size)
API_LENGTH_CONTRACT(QueryDataFromSignedInt,
                    (BYTE *BYTES_INOUT, size_t size, INT64 value, ENDIAN_TYPE order),
                    BYTES_INOUT, size)
API_LENGTH_CONTRACT(QueryDataFromUnsignedInt,
                    (BYTE *BYTES_INOUT, size_t size, UINT64 value, ENDIAN_TYPE order),
                    BYTES_INOUT, size)
API_LENGTH_CONTRACT(QueryDoubleFromData,
                    (double *RESULT_INOUT, const BYTE *BYTES_IN, size_t size, ENDIAN_TYPE order),
                    BYTES_IN, size)
API_LENGTH_CONTRACT(QuerySignedIntFromData,
                    (INT64 *RESULT_INOUT, const BYTE *BYTES_IN, size_t size, ENDIAN_TYPE order),
                    BYTES_IN, size)
API_LENGTH_CONTRACT(QuerySignedIntFromDataBits,
                    (INT64 *RESULT_INOUT, const BYTE *BYTES_IN, size_t bits, ENDIAN_TYPE order),
                    BYTES_IN, (bits + 7) / 8)
API_LENGTH_CONTRACT(QueryUnsignedIntFromData,
                    (UINT64 *RESULT_INOUT, const BYTE *BYTES_IN, size_t size, ENDIAN_TYPE order),
                    BYTES_IN, size)

ENDIAN_TYPE GetCurrentByteOrder(void);
RC QueryDataFromDouble(BYTE *BYTES_INOUT, size_t size, double value, ENDIAN_TYPE order);
RC QueryDataFromSignedInt(BYTE *BYTES_INOUT, size_t size, INT64 value, ENDIAN_TYPE order);
RC QueryDataFromUnsignedInt(BYTE *BYTES_INOUT, size_t size, UINT64 value, ENDIAN_TYPE order);
RC QueryDoubleFromData(double *RESULT_INOUT, const BYTE *BYTES_IN, size_t size,
                       ENDIAN_TYPE order);
RC QuerySignedIntFromData(INT64 *RESULT_INOUT, const BYTE *BYTES_IN, size_t size,
                          ENDIAN_TYPE order);
RC QuerySignedIntFromDataBits(INT64 *RESULT_INOUT, const BYTE *BYTES_IN, size_t bits,
                              ENDIAN_TYPE order);
RC QueryUnsignedIntFromData(UINT64 *RESULT_INOUT, const BYTE *BYTES_IN, size_t size,
                            ENDIAN_TYPE order);
