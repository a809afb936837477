/*
** dorvane: the scripting module, the engine as scripts see it.
**
** Each engine type is declared to the bindings as a record with one placeholder member,
** dummy; a wrapped object holds the engine handle itself, so dummy is served by accessors
** that never touch the object. Wrapped objects that the engine hands to scripts do not own
** their handles. The classes' constructors and methods come with the scripting API.
*/
%module dorvane

#ifdef SWIGLUA
%{
#include "dorvanelua.h"
%}
#endif
#ifdef SWIGPYTHON
%{
#include "dorvanepython.h"
%}
#endif

%{
#include "element.h"
#include "results.h"
#include "trace.h"

static const char kSource[] = "Generated/dorvane";
%}

%include "apicommon.i"

/* --- Constants, in the order scripts have always seen them registered --- */

%constant const char *LOG_CLASS_NAME = "Log";
%constant const char *LOGSRC_CLASS_NAME = "LogSrc";
%constant const char *LOGDEST_CLASS_NAME = "LogDest";

%constant int SEVERITY_UNKNOWN = SEVERITY_UNKNOWN;
%constant int SEVERITY_FATAL = SEVERITY_FATAL;
%constant int SEVERITY_ERROR = SEVERITY_ERROR;
%constant int SEVERITY_WARNING = SEVERITY_WARNING;
%constant int SEVERITY_INFO = SEVERITY_INFO;
%constant int SEVERITY_VERBOSE = SEVERITY_VERBOSE;
%constant int SEVERITY_DEBUG = SEVERITY_DEBUG;

%constant const char *BYTE_ARRAY_CLASS_NAME = "ByteArray";
%constant const char *BYTE_VIEW_CLASS_NAME = "ByteView";

%constant const char *VALUE_CLASS_NAME = "Value";
%constant const char *VALUE_BINARY_CLASS_NAME = "BinaryValue";
%constant const char *VALUE_FLOAT_CLASS_NAME = "FloatValue";
%constant const char *VALUE_UNSIGNED_CLASS_NAME = "UnsignedValue";
%constant const char *VALUE_SIGNED_CLASS_NAME = "SignedValue";
%constant const char *VALUE_STRING_CLASS_NAME = "StringValue";

%constant int VALUE_BINARY = VALUE_BINARY;
%constant int VALUE_BOOLEAN = VALUE_BOOLEAN;
%constant int VALUE_NUMBER_UNSIGNED = VALUE_NUMBER_UNSIGNED;
%constant int VALUE_NUMBER_SIGNED = VALUE_NUMBER_SIGNED;
%constant int VALUE_NUMBER_FLOAT = VALUE_NUMBER_FLOAT;
%constant int VALUE_STRING = VALUE_STRING;

%constant const char *MASK_CLASS_NAME = "Mask";

%constant int ENDIAN_TYPE_UNDEFINED = ENDIAN_TYPE_UNDEFINED;
%constant int ENDIAN_TYPE_UNKNOWN = ENDIAN_TYPE_UNKNOWN;
%constant int ENDIAN_TYPE_BIG = ENDIAN_TYPE_BIG;
%constant int ENDIAN_TYPE_LITTLE = ENDIAN_TYPE_LITTLE;
%constant int ENDIAN_TYPE_DYNAMIC = ENDIAN_TYPE_DYNAMIC;

%constant const char *STRUCTURE_CLASS_NAME = "Structure";
%constant const char *ELEMENT_CLASS_NAME = "Element";
%constant const char *STRUCTURE_ELEMENT_CLASS_NAME = "StructureElement";

%constant int LENGTH_BYTE = LENGTH_BYTE;
%constant int LENGTH_BIT = LENGTH_BIT;
%constant int LENGTH_UNSPECIFIED = LENGTH_UNSPECIFIED;

%constant int ELEMENT_NONE = ELEMENT_NONE;
%constant int ELEMENT_BINARY = ELEMENT_BINARY;
%constant int ELEMENT_CUSTOM = ELEMENT_CUSTOM;
%constant int ELEMENT_GRAMMAR_REF = ELEMENT_GRAMMAR_REF;
%constant int ELEMENT_NUMBER = ELEMENT_NUMBER;
%constant int ELEMENT_STRING = ELEMENT_STRING;
%constant int ELEMENT_OFFSET = ELEMENT_OFFSET;
%constant int ELEMENT_SCRIPT = ELEMENT_SCRIPT;
%constant int ELEMENT_STRUCTURE = ELEMENT_STRUCTURE;
%constant int ELEMENT_STRUCTURE_REF = ELEMENT_STRUCTURE_REF;

%constant int LENGTH_UNIT_BYTES = LENGTH_BYTE;
%constant int LENGTH_UNIT_BITS = LENGTH_BIT;

%constant int NUMBER_DISPLAY_DECIMAL = NUMBER_DISPLAY_DECIMAL;
%constant int NUMBER_DISPLAY_EXPONENT = NUMBER_DISPLAY_EXPONENT;
%constant int NUMBER_DISPLAY_HEX = NUMBER_DISPLAY_HEX;
%constant int NUMBER_DISPLAY_OCTAL = NUMBER_DISPLAY_OCTAL;
%constant int NUMBER_DISPLAY_BINARY = NUMBER_DISPLAY_BINARY;

%constant const char *GRAMMAR_MANAGER_CLASS_NAME = "GrammarManager";
%constant const char *GRAMMAR_CLASS_NAME = "Grammar";

%constant const char *RESULTS_CLASS_NAME = "Results";
%constant const char *RESULT_CLASS_NAME = "Result";

%constant int RESULT_STRUCTURE_START_TYPE = RESULT_STRUCTURE_START_TYPE;
%constant int RESULT_STRUCTURE_END_TYPE = RESULT_STRUCTURE_END_TYPE;
%constant int RESULT_STRUCTURE_ELEMENT_TYPE = RESULT_STRUCTURE_ELEMENT_TYPE;
%constant int RESULT_MASK_TYPE = RESULT_MASK_TYPE;
%constant int RESULT_MULTI = RESULT_MULTI;

/* Results export formats; the export module takes these numbers. */
%constant int EXPORT_RESULTS_FORMAT_TEXT = 1;
%constant int EXPORT_RESULTS_FORMAT_XML = 2;

%constant const char *STRUCTURE_MAPPER_CLASS_NAME = "StructureMapper";

%constant int ENDIAN_UNDEFINED = ENDIAN_TYPE_UNDEFINED;
%constant int ENDIAN_UNKNOWN = ENDIAN_TYPE_UNKNOWN;
%constant int ENDIAN_BIG = ENDIAN_TYPE_BIG;
%constant int ENDIAN_LITTLE = ENDIAN_TYPE_LITTLE;
%constant int ENDIAN_DYNAMIC = ENDIAN_TYPE_DYNAMIC;

/* --- Classes --- */

%include "apilog.i"
%include "apibytes.i"
%include "apivalue.i"
%include "apielement.i"
%include "apigrammar.i"
%include "apiresults.i"
%include "apimapper.i"

/* The module object: a binding-side record holding the handle of the process's Lua module.
** Scripts make one zero-filled (freed again when its owning wrapper goes); wrappers the engine
** hands out own nothing. Reading the handle gives an object holding a copy of it, which lives
** as long as that object, not as long as the record. */
#ifdef SWIGLUA
%typemap(out) HSCRIPTENGINE_MODULE hScriptEngineModuleLua {
    /* The copy lives inside the object's own userdata, after the wrapper fields. */
    swig_lua_userdata *object = (swig_lua_userdata *)lua_newuserdata(
        L, sizeof(swig_lua_userdata) + sizeof(HSCRIPTENGINE_MODULE));
    HSCRIPTENGINE_MODULE *copy = (HSCRIPTENGINE_MODULE *)(object + 1);
    *copy = $1;
    object->ptr = copy;
    object->type = $descriptor(HSCRIPTENGINE_MODULE *);
    object->own = 0;
    SWIG_arg++;
}
#endif
#ifdef SWIGPYTHON
%{
/* Frees the copy that an owning handle object holds. */
static PyObject *freeHandleCopy(PyObject *unused, PyObject *object)
{
    (void)unused;
    free(((SwigPyObject *)object)->ptr);
    Py_RETURN_NONE;
}

static PyMethodDef kFreeHandleCopy = {"freeHandleCopy", freeHandleCopy, METH_O, NULL};
static SwigPyClientData handleCopyData;
%}
%init %{
    /* Handle objects own their copies; collecting one runs freeHandleCopy. */
    handleCopyData.destroy = PyCFunction_New(&kFreeHandleCopy, NULL);
    SWIGTYPE_p_HSCRIPTENGINE_MODULE->clientdata = &handleCopyData;
%}
%typemap(out) HSCRIPTENGINE_MODULE hScriptEngineModuleLua {
    HSCRIPTENGINE_MODULE *copy = (HSCRIPTENGINE_MODULE *)malloc(sizeof(HSCRIPTENGINE_MODULE));
    if (copy == NULL) {
        PyErr_NoMemory();
        SWIG_fail;
    }
    *copy = $1;
    $result = SWIG_NewPointerObj(copy, $descriptor(HSCRIPTENGINE_MODULE *),
                                 SWIG_POINTER_OWN | SWIG_POINTER_NOSHADOW);
}
#endif
%nodefaultctor Dorvane;
%nodefaultdtor Dorvane;
%inline %{
typedef struct Dorvane {
    HSCRIPTENGINE_MODULE hScriptEngineModuleLua;
} Dorvane;
%}
%extend Dorvane {
    Dorvane()
    {
        Dorvane *record = (Dorvane *)calloc(1, sizeof(Dorvane));
        if (record == NULL)
            API_FAILED(RC_OUT_OF_MEMORY, "calloc");
        return record;
    }
    ~Dorvane()
    {
        free($self);
    }
}

/* --- Runtime globals --- */

#ifdef SWIGLUA
/* swig_type and swig_equals look only at userdata the module made: the bindings' own versions
** read any userdata as a wrapped object, past the end of smaller ones. */
%{
/* The wrapped object at index, or null for any other value. */
static swig_lua_userdata *wrappedObject(lua_State *L, int index)
{
    if (lua_type(L, index) != LUA_TUSERDATA || lua_rawlen(L, index) < sizeof(swig_lua_userdata))
        return NULL;
    swig_lua_userdata *object = (swig_lua_userdata *)lua_touserdata(L, index);
    swig_module_info *first = SWIG_GetModule(L);
    swig_module_info *module = first;
    while (module != NULL) {
        for (size_t i = 0; i < module->size; ++i)
            if (module->types[i] == object->type)
                return object;
        module = module->next;
        if (module == first)
            break;
    }
    return NULL;
}

static int swigType(lua_State *L)
{
    const swig_lua_userdata *object = wrappedObject(L, 1);
    if (object != NULL && object->type->str != NULL)
        lua_pushstring(L, object->type->str);
    else if (lua_isuserdata(L, 1))
        lua_pushstring(L, "userdata (unknown type)");
    else
        lua_pushstring(L, luaL_typename(L, 1));
    return 1;
}

static int swigEquals(lua_State *L)
{
    if (!lua_isuserdata(L, 1) || !lua_isuserdata(L, 2))
        return 0;
    const swig_lua_userdata *a = wrappedObject(L, 1);
    const swig_lua_userdata *b = wrappedObject(L, 2);
    lua_pushboolean(L, a != NULL && b != NULL && a->ptr == b->ptr);
    return 1;
}
%}

%init %{
    lua_pushcfunction(L, swigType);
    lua_setglobal(L, "swig_type");
    lua_pushcfunction(L, swigEquals);
    lua_setglobal(L, "swig_equals");
%}

#endif

/* --- Entry points of the script engine --- */

%{
/* The classes the engine looks up by name, in search order; each names the slot of its
** binding type, filled when the module is first opened. */
static const SCRIPT_CLASS kScriptClasses[] = {
    {"ByteArray", &SWIGTYPE_p_ByteArray},
    {"ByteView", &SWIGTYPE_p_ByteView},
    {"GrammarManager", &SWIGTYPE_p_GrammarManager},
    {"Grammar", &SWIGTYPE_p_Grammar},
    {"LogSrc", &SWIGTYPE_p_LogSrc},
    {"Mask", &SWIGTYPE_p_Mask},
    {"Results", &SWIGTYPE_p_Results},
    {"Result", &SWIGTYPE_p_Result},
    {"Structure", &SWIGTYPE_p_Structure},
    {"Dorvane", &SWIGTYPE_p_Dorvane},
    {"Element", &SWIGTYPE_p_Element},
    {"StructureElement", &SWIGTYPE_p_Element},
    {"StructureMapper", &SWIGTYPE_p_StructureMapper},
    {"Value", &SWIGTYPE_p_Value},
};

/* The class called name (exact case), or null. */
static const SCRIPT_CLASS *findScriptClass(const char *name)
{
    for (size_t i = 0; name != NULL && i < sizeof kScriptClasses / sizeof kScriptClasses[0]; ++i)
        if (strcmp(kScriptClasses[i].pszName, name) == 0)
            return &kScriptClasses[i];
    return NULL;
}
%}

#ifdef SWIGLUA
%{

static RC setLuaElementObject(lua_State *L, HSTRING name, void *element)
{
    return SetLuaStructureElementObject(L, name, element);
}

const LUA_STRUCTURE_ELEMENT_CLASS LuaStructureElementClass = {"StructureElement",
                                                              setLuaElementObject};

int InitLuaClasses(lua_State *L)
{
    luaopen_dorvane(L);
    return 0;
}

RC SetLuaObject(lua_State *L, const SCRIPT_CLASS *scriptClass, HSTRING name, void *object)
{
    SWIG_NewPointerObj(L, object, *scriptClass->ppBindingType, 0);
    if (name == NULL)
        return 0;
    const char *text = NULL;
    RC rc = StringQueryUTF8String(name, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    lua_setglobal(L, text);
    return 0;
}

RC SetLuaStructureElementObject(lua_State *L, HSTRING name, void *element)
{
    if (name == NULL)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const SCRIPT_CLASS *elementClass = NULL;
    QueryLuaSwigClassByName("StructureElement", &elementClass);
    RC rc = SetLuaObject(L, elementClass, name, element);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC QueryLuaSwigClassByName(const char *name, const SCRIPT_CLASS **scriptClass)
{
    *scriptClass = findScriptClass(name);
    return 0;
}
%}
#endif

#ifdef SWIGPYTHON
%include "dorvanepython.i"
#endif
