/*
** apicommon: what every class of the scripting module shares, in Lua and in Python.
** Included by dorvane.i before the class files.
**
** A class is declared with DORVANE_CLASS(Name) (DORVANE_LENT_CLASS(Name) when it has no
** destructor of its own): an opaque record whose wrapped pointer is the
** engine handle itself, with the placeholder attribute dummy (reads 0, writes change nothing).
** Its constructors, destructor and methods are %extend bodies written in C; inside them
** `self` is the engine handle, cast to the engine's type. SWIG writes the bodies where the
** class is declared, so the C helpers they call come before DORVANE_CLASS.
**
** For the class files:
**
**   API_FAILED(rc, "EngineFunction")
**       after every engine call whose code the script sees. Python: raises the code's
**       exception (SetPythonErrorFromRC) and yields true, so the body skips its remaining
**       engine calls, clean-up excepted (close an edit bracket, release streams and
**       strings), and returns; the wrapper then fails with that exception. Lua: yields false
**       and the body runs on (Lua raises nothing); the first failure's text ("function: code
**       text", as in Python) is kept, and the method returns nil and that text after its own
**       results.
**
**   API_RAISED()
**       true when the body has raised already (Python), so that a clean-up step's failure does
**       not replace that exception; always false in Lua.
**
**   API_REFUSED(rc)
**       in a body that must stop on a failure in both languages (for example not to write
**       through what a failed step left): true for a failing code; in Python the caller has
**       raised it through API_FAILED first.
**
**   %apply SWIGTYPE *NONNULL { Structure *pStructure };
**       for a handle argument that the engine cannot take as null: nil / None is refused with
**       that argument's conversion error before the call.
**
**   Borrowed objects that are reference-counted: a getter takes an engine reference of its
**   own (XCreateReference) and is marked %newobject, so its wrapper drops that reference when
**   it is collected and never outlives the object.
**
**   const BYTE *BYTES_IN
**       a byte buffer argument that takes a Lua string, a Python bytes object or a Python
**       str (its UTF-8 bytes), or nil / None (a null buffer). The bytes are copied for the
**       call; apiBytesSize(pointer) gives how many there are, so a length argument beside the
**       buffer can be checked against it.
**
**   Contracts (%contract) give SWIG's "Contract violation: require: ..." errors (Lua error,
**   Python RuntimeError) before any engine call.
**
** Numbers: Lua numbers become integers truncated toward zero and clamped to the declared
** type's range (a negative number given as "unsigned long long" is its two's complement);
** Python ints out of range raise OverflowError (SWIG's own conversions).
*/

%{
#include <stdlib.h>
#include <string.h>

#include "byteorder.h"
#include "error.h"
#include "memoryaccount.h"
#include "structuremapper.h"

/* What a script's own thread is told when it reaches the objects of a parse under way. */
static const char kRunElsewhere[] =
    "the objects of a running parse are used on the parse's own thread; other threads of the "
    "script may use them once the parse has ended";
%}

/* The engine's number types as SWIG sees them; error texts name them as declared. */
typedef int RC;
typedef int ENDIAN_TYPE;
typedef int LOG_SEVERITY;
typedef long long INT64;
typedef unsigned long long UINT64;
typedef unsigned char BYTE;

/* --- One class over an engine handle --- */

%define DORVANE_CLASS(NAME)
%{
typedef struct NAME NAME;
static int NAME##_dummy_get(NAME *self) { (void)self; return 0; }
static void NAME##_dummy_set(NAME *self, int dummy) { (void)self; (void)dummy; }
%}
%nodefaultctor NAME;
%nodefaultdtor NAME;
typedef struct NAME {} NAME;
%extend NAME { int dummy; }
%enddef

/* A class that scripts only receive (lent, never owned): its destructor releases nothing, but
** having one lets Python free the wrappers. */
%define DORVANE_LENT_CLASS(NAME)
DORVANE_CLASS(NAME)
%extend NAME { ~NAME() { (void)$self; } }
%enddef

/* Objects of a parse under way: every method of class NAME (its destructor too) fails with a
** script error on a thread other than that of the parse that object (an expression of $1, the
** object's handle) belongs to (StructureMapperQueryRunElsewhere). Comes before the class's
** DORVANE_CLASS. */
#ifdef SWIGPYTHON
%define DORVANE_RUN_OBJECT(NAME, OBJECT)
%typemap(check) struct NAME *self {
    if (StructureMapperQueryRunElsewhere(OBJECT)) {
        PyErr_Format(PyExc_RuntimeError, "%s: %s", "$symname", kRunElsewhere);
        SWIG_fail;
    }
}
%enddef
#endif
#ifdef SWIGLUA
%define DORVANE_RUN_OBJECT(NAME, OBJECT)
%typemap(check) struct NAME *self {
    if (StructureMapperQueryRunElsewhere(OBJECT)) {
        SWIG_Lua_pushferrstring(L, "%s: %s", "$symname", kRunElsewhere);
        SWIG_fail;
    }
}
%enddef
#endif

/* --- Engine result codes --- */

#ifdef SWIGPYTHON
%{
/* Raises the code's exception with "%s: %s" (function, code text); nothing for code 0. */
void SetPythonErrorFromRC(RC rc, const char *function)
{
    if (rc == 0)
        return;
    const char *text = NULL;
    ErrorQueryText(rc, &text);
    PyObject *type = PyExc_RuntimeError;
    switch (rc) {
    case RC_OUT_OF_MEMORY:
    case 4011: /* ENOMEM */
        type = PyExc_MemoryError;
        break;
    case RC_OUT_OF_RANGE:
        type = PyExc_IndexError;
        break;
    case RC_MMAP:
    case RC_STAT:
    case RC_INVALID_PARAMETER:
    case RC_INVALID_CONTEXT:
    case RC_WRONG_CONTEXT:
    case RC_FILE_OPEN:
    case RC_FILE_CLOSE:
    case RC_FILE_SEEK:
    case RC_FILE_TELL:
    case RC_FILE_READ:
    case RC_FILE_WRITE:
    case RC_FILE_FLUSH:
    case 4004: /* EIO */
        type = PyExc_OSError;
        break;
    case 4080: /* EFTYPE */
        type = PyExc_TypeError;
        break;
    case 4085: /* EOVERFLOW */
        type = PyExc_OverflowError;
        break;
    default:
        break;
    }
    PyErr_Format(type, "%s: %s", function != NULL ? function : "", text != NULL ? text : "");
}

static int apiFailed(RC rc, const char *function)
{
    SetPythonErrorFromRC(rc, function);
    return rc != 0;
}

static int apiRaised(void)
{
    return PyErr_Occurred() != NULL;
}
%}
/* A body that raised ends its wrapper with that exception. */
%exception {
    $action
    if (PyErr_Occurred() != NULL)
        SWIG_fail;
}
#endif

#ifdef SWIGLUA
%{
#include <stdio.h>

/* The first failed engine call of the method running on this thread, in the text of the Python
** exception ("function: code text"); empty while none failed. */
typedef struct {
    char text[320];
} API_LUA_FAILURE;
static _Thread_local API_LUA_FAILURE apiLuaFailure;

static int apiFailed(RC rc, const char *function)
{
    if (rc != 0 && apiLuaFailure.text[0] == '\0') {
        const char *text = NULL;
        ErrorQueryText(rc, &text);
        snprintf(apiLuaFailure.text, sizeof apiLuaFailure.text, "%s: %s", function != NULL ? function : "",
                 text != NULL ? text : "");
    }
    return 0;
}

static int apiRaised(void)
{
    return 0;
}

/* A method starts with no failure; the one of the method that called it (a script run from
** an engine call) is kept in *outer. */
static void apiLuaFailureEnter(API_LUA_FAILURE *outer)
{
    *outer = apiLuaFailure;
    apiLuaFailure.text[0] = '\0';
}

/* Pushes nil and the failure's text after the method's results when an engine call failed;
** gives the number of values pushed. The outer method's failure is put back. */
static int apiLuaFailureLeave(lua_State *L, const API_LUA_FAILURE *outer)
{
    int pushed = 0;
    if (apiLuaFailure.text[0] != '\0') {
        lua_pushnil(L);
        lua_pushstring(L, apiLuaFailure.text);
        pushed = 2;
    }
    apiLuaFailure = *outer;
    return pushed;
}

/* A method whose engine objects passed the running script's memory bound raises Lua's
** out-of-memory error once its results are the script's (with no room left for a text of
** its own, Lua's "not enough memory"). */
static void apiLuaCheckBound(lua_State *L, const char *method)
{
    if (MemoryAccountTakeRefusal())
        luaL_error(L, "%s: not enough memory (the script's memory bound is reached)", method);
}
%}
/* Lua raises nothing for a failed engine call: the method's last two results are then nil and
** the text Python's exception carries. Attribute accessors take part too. Passing the memory
** bound is the one failure raised, as Lua raises its own. */
%allowexception;
%exception %{
    API_LUA_FAILURE apiOuterFailure;
    apiLuaFailureEnter(&apiOuterFailure);
    $action
%}
%typemap(ret) SWIGTYPE, void %{
    apiLuaCheckBound(L, "$symname");
    SWIG_arg += apiLuaFailureLeave(L, &apiOuterFailure);
%}
#endif

%{
#define API_FAILED(rc, function) apiFailed((rc), (function))
#define API_REFUSED(rc) ((rc) != 0)
#define API_RAISED() apiRaised()
%}

/* --- Handles that must not be null --- */

#ifdef SWIGLUA
%typemap(check) SWIGTYPE *NONNULL {
    if ($1 == NULL)
        SWIG_fail_ptr("$symname", $argnum, $descriptor);
}
#endif
#ifdef SWIGPYTHON
%typemap(check) SWIGTYPE *NONNULL {
    if ($1 == NULL)
        SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
}
#endif

/* --- Texts from Python --- */

#ifdef SWIGPYTHON
/* A str becomes its UTF-8 bytes (held by the str for the call), None a null text. SWIG's own
** conversion looks up the char pointer type through the runtime's capsule, which
** sub-interpreters do not have. */
%typemap(in) const char *, char * {
    if ($input == Py_None) {
        $1 = NULL;
    } else if (!PyUnicode_Check($input) || ($1 = ($1_ltype)PyUnicode_AsUTF8($input)) == NULL) {
        PyErr_Clear();
        SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
    }
}
%typemap(freearg) const char *, char * ""
#endif

/* --- Numbers from Lua --- */

#ifdef SWIGLUA
%{
static long long apiLuaToInt64(lua_State *L, int index)
{
    const lua_Number number = lua_tonumber(L, index);
    if (!(number > -9223372036854775808.0)) /* NaN too */
        return number < 0 ? INT64_MIN : 0;
    if (number >= 9223372036854775808.0)
        return INT64_MAX;
    return (long long)number;
}

static unsigned long long apiLuaToUInt64(lua_State *L, int index)
{
    const lua_Number number = lua_tonumber(L, index);
    if (number < 0)
        return (unsigned long long)apiLuaToInt64(L, index);
    if (!(number < 18446744073709551616.0))
        return number > 0 ? UINT64_MAX : 0;
    return (unsigned long long)number;
}

static int apiLuaToInt32(lua_State *L, int index)
{
    const long long number = apiLuaToInt64(L, index);
    return number < INT32_MIN ? INT32_MIN : number > INT32_MAX ? INT32_MAX : (int)number;
}
%}
%typemap(in, checkfn="lua_isnumber") long long, INT64 %{ $1 = ($type)apiLuaToInt64(L, $input); %}
%typemap(in, checkfn="lua_isnumber") unsigned long long, UINT64
%{ $1 = ($type)apiLuaToUInt64(L, $input); %}
%typemap(in, checkfn="lua_isnumber") int, ENDIAN_TYPE, LOG_SEVERITY
%{ $1 = ($type)apiLuaToInt32(L, $input); %}
%typemap(in, checkfn="lua_isnumber") unsigned char, size_t
%{ SWIG_contract_assert((lua_tonumber(L, $input) >= 0), "number must not be negative");
   $1 = ($type)apiLuaToUInt64(L, $input); %}
%typemap(out) long long, INT64 %{ lua_pushnumber(L, (lua_Number)$1); SWIG_arg++; %}
%typemap(out) unsigned long long, UINT64 %{ lua_pushnumber(L, (lua_Number)$1); SWIG_arg++; %}
#endif

/* --- Byte buffers from script strings --- */

%{
/* A copy of a script's bytes for one call: the count, then the bytes (and a zero). */
typedef struct {
    size_t size;
    BYTE bytes[];
} API_BYTES;

static const BYTE *apiBytesCopy(const void *data, size_t size)
{
    API_BYTES *copy = (API_BYTES *)malloc(sizeof(API_BYTES) + size + 1);
    if (copy == NULL)
        return NULL;
    copy->size = size;
    if (size > 0)
        memcpy(copy->bytes, data, size);
    copy->bytes[size] = 0;
    return copy->bytes;
}

/* How many bytes a buffer made by apiBytesCopy holds; 0 for null. */
static size_t apiBytesSize(const BYTE *bytes)
{
    if (bytes == NULL)
        return 0;
    return ((const API_BYTES *)(bytes - offsetof(API_BYTES, bytes)))->size;
}

static void apiBytesFree(const BYTE *bytes)
{
    if (bytes != NULL)
        free((void *)(bytes - offsetof(API_BYTES, bytes)));
}
%}

#ifdef SWIGLUA
%{
static int apiLuaIsBytes(lua_State *L, int index)
{
    return lua_isnil(L, index) || lua_type(L, index) == LUA_TSTRING;
}
%}
%typemap(in, checkfn="apiLuaIsBytes") const BYTE *BYTES_IN {
    $1 = NULL;
    if (!lua_isnil(L, $input)) {
        size_t size = 0;
        const char *data = lua_tolstring(L, $input, &size);
        if (($1 = ($1_ltype)apiBytesCopy(data, size)) == NULL) {
            SWIG_Lua_pushferrstring(L, "Out of Memory");
            SWIG_fail;
        }
    }
}
#endif
#ifdef SWIGPYTHON
%typemap(in) const BYTE *BYTES_IN {
    $1 = NULL;
    if ($input != Py_None) {
        const char *data = NULL;
        Py_ssize_t size = 0;
        if (PyUnicode_Check($input))
            data = PyUnicode_AsUTF8AndSize($input, &size);
        else if (PyBytes_Check($input))
            PyBytes_AsStringAndSize($input, (char **)&data, &size);
        if (data == NULL) {
            PyErr_Clear();
            SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
        }
        if (($1 = ($1_ltype)apiBytesCopy(data, (size_t)size)) == NULL) {
            PyErr_NoMemory();
            SWIG_fail;
        }
    }
}
#endif
%typemap(freearg) const BYTE *BYTES_IN %{ apiBytesFree($1); %}
