/*
** dvscript: script-language modules and script engines (see dvscript.h).
**
** A Lua engine keeps its state's stack small: a load empties it and leaves the compiled
** chunk at index 1; a run calls a copy of the chunk and pops whatever it returned; a call
** leaves its results above the height it started from until they are queried or the next
** call drops them.
*/
static const char kSource[] = "c/dvscript";

/* A run that its engine was asked to stop is passed on without a trace line: it is no
** failure. */
#define PASS_ON(code) ((code) == RC_CANCELED ? (code) : TRACE_RC(code))

#include "dvscript.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include "dorvanelua.h"
#include "dorvanepython.h"
#include "dvscriptbintemp.h"
#include "dvscriptpython.h"
#include "memoryaccount.h"
#include "pythonarenas.h"
#include "pythonmemory.h"
#include "scripts.h"
#include "sortcol.h"
#include "trace.h"

namespace
{

constexpr char kEngineKey[] = "_QuilvarScriptEngine";
constexpr char kScriptTag[] = "SCR";
constexpr int kScriptErrorNumber = 2000;
constexpr int kCancelCheckInstructions = 10000;
// Bytes a channel holds without a line's end before they are flushed as they stand.
constexpr size_t kHeldOutputBytes = size_t(64) << 10;
// Bytes of output a run hands to its engine's log; later output is counted, not kept.
constexpr size_t kLoggedOutputBytes = size_t(1) << 20;

// Looks a source up by its text without copying it.
struct SourceHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A wrapper made for a run variable: its object, its class and the registry reference that
// keeps it. Wrappers own nothing, so one serves every run that hands out the same object.
struct KeptWrapper {
    void *object;
    const SCRIPT_CLASS *scriptClass;
    int reference;
};
constexpr size_t kKeptWrappers = 64; // past which they are made anew

struct Channel {
    int number;
    LOG_SEVERITY severity;
};
constexpr Channel kChannels[] = {
    {4000, SEVERITY_INFO},  // SCRIPT_OUTPUT_STDOUT
    {2000, SEVERITY_ERROR}, // SCRIPT_OUTPUT_STDERR
    {6000, SEVERITY_DEBUG}, // SCRIPT_OUTPUT_DEBUG
};

} // namespace

struct _SCRIPTENGINE_MODULE {
    int32_t references = 1;
    int32_t language = 0;
    SCRIPT_ENGINE_HOST host = 0;
    STRINGFACTORY *factory = nullptr;
    SCRIPT *pathScript = nullptr; // binary templates set up with a path
    SCRIPT *glueScript = nullptr;
};

struct _SCRIPTENGINE {
    std::atomic<int32_t> references{1}; // a releasing thread may drop one
    const char *languageName = nullptr;
    const char *logTag = nullptr;
    LOGSRC *logSource = nullptr;
    SORTCOL *classCache = nullptr;
    STRINGFACTORY *factory = nullptr;
    SCRIPT_ENGINE_ENVIRONMENT environment = 0;
    int32_t language = 0;
    DYNAMIC_ARRAY returnedValues{};
    std::string output[3]; // by SCRIPT_OUTPUT_CHANNEL
    FNSCRIPT_OUTPUT outputCallback = nullptr;
    void *outputContext = nullptr;
    int runs = 0;               // evaluations and calls under way, nested
    size_t loggedOutput = 0;    // bytes the outermost run handed to the log
    uint64_t droppedOutput = 0; // characters not logged, not yet reported
    int32_t returnedCount = 0; // results of the last call on the Lua stack
    int callBase = 0;          // the stack height below them
    lua_State *lua = nullptr;
    // Compiled Lua scripts by their source, as references into the state's registry.
    std::unordered_map<std::string, int, SourceHash, std::equal_to<>> compiledChunks;
    // The chunks by where their source text was last seen, checked against the text, so that
    // a script that runs again is not hashed again.
    std::unordered_map<const char *, const std::pair<const std::string, int> *> chunksBySource;
    // Class entries of the cache by the names callers give, found without an engine string.
    std::unordered_map<std::string, const SCRIPT_CLASS_ENTRY *, SourceHash, std::equal_to<>>
        classesByText;
    std::vector<KeptWrapper> runWrappers; // Lua
    MEMORY_ACCOUNT *luaMemory = nullptr; // the state's heap and what its scripts make
    PYTHON_ENGINE *python = nullptr;
    BINARY_TEMPLATE_ENGINE *binaryTemplate = nullptr;
    HSCRIPTENGINE_MODULE binaryTemplateModule = nullptr; // none when none was set up
    std::atomic<bool> canceled{false};
};

// What a Lua state made from now on may hold.
static std::atomic<uint64_t> g_luaMemoryLimit{SCRIPT_LUA_MEMORY_LIMIT_DEFAULT};

// The process-wide modules; written only while no engine exists.
static HSCRIPTENGINE_MODULE g_luaModule = nullptr;
static HSCRIPTENGINE_MODULE g_pythonModule = nullptr;
static HSCRIPTENGINE_MODULE g_binaryTemplateModule = nullptr;

/* --- Messages --- */

static void logScriptError(SCRIPTENGINE *engine, const char *format, const char *text)
{
    ScriptEngineLogScriptError(engine, format, text);
}

// Logs and traces a Lua error whose text is on top of the stack.
static void reportLuaError(SCRIPTENGINE *engine, const char *format)
{
    const char *text = lua_tostring(engine->lua, -1);
    if (text == nullptr)
        text = "(error object is not a string)";
    logScriptError(engine, format, text);
    TraceFatal(nullptr, kSource, __LINE__, "%s", text);
}

/* --- The Lua state --- */

static SCRIPTENGINE *engineOfState(lua_State *L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kEngineKey);
    auto *engine = static_cast<SCRIPTENGINE *>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return engine;
}

static int luaPanic(lua_State *L)
{
    TraceFatal(nullptr, kSource, __LINE__, "Lua panic: '%s'", lua_tostring(L, -1));
    return 0;
}

// Appends one argument's text to buffer; false (traced) when memory runs out.
static bool appendOutput(std::string &buffer, bool separate, const char *text, size_t length)
{
    try {
        if (separate)
            buffer += '\t';
        buffer.append(text, length);
        return true;
    } catch (const std::bad_alloc &) {
        TRACE_RC(RC_OUT_OF_MEMORY);
        return false;
    }
}

// print and debugLog: the arguments' texts joined by tabs, flushed as one message. Raises
// Lua errors, so nothing here may need a destructor.
static int printToChannel(lua_State *L, SCRIPT_OUTPUT_CHANNEL channel)
{
    SCRIPTENGINE *engine = engineOfState(L);
    std::string &buffer = engine->output[channel];
    buffer.clear(); // a print that raised left its part behind
    const int count = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= count; ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t length = 0;
        const char *text = lua_tolstring(L, -1, &length);
        if (text == nullptr)
            return luaL_error(L, "'tostring' must return a string to 'print'");
        if (!appendOutput(buffer, i > 1, text, length))
            break;
        lua_pop(L, 1);
    }
    RC rc = ScriptEngineFlushOutput(engine, channel);
    if (rc != 0)
        TRACE_RC(rc);
    return 0;
}

static int luaPrint(lua_State *L)
{
    return printToChannel(L, SCRIPT_OUTPUT_STDOUT);
}

static int luaDebugLog(lua_State *L)
{
    return printToChannel(L, SCRIPT_OUTPUT_DEBUG);
}

// io.write: the arguments' texts without separators to the engine's stdout, as Python's
// sys.stdout.write does; returns true.
static int luaWrite(lua_State *L)
{
    SCRIPTENGINE *engine = engineOfState(L);
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        size_t length = 0;
        const char *text = luaL_checklstring(L, i, &length);
        RC rc = ScriptEngineAppendOutput(engine, SCRIPT_OUTPUT_STDOUT, text);
        if (rc == 0 && length > 0 && text[length - 1] == '\n')
            rc = ScriptEngineFlushOutput(engine, SCRIPT_OUTPUT_STDOUT);
        if (rc != 0)
            TRACE_RC(rc);
    }
    lua_pushboolean(L, 1);
    return 1;
}

static void cancelHook(lua_State *L, lua_Debug *)
{
    if (engineOfState(L)->canceled.load(std::memory_order_relaxed))
        luaL_error(L, "Script canceled");
}

// Runs in protected mode with the engine as light userdata at index 1.
static int setUpLuaState(lua_State *L)
{
    void *engine = lua_touserdata(L, 1);
    luaL_openlibs(L);
    lua_register(L, "print", luaPrint);
    lua_register(L, "debugLog", luaDebugLog);
    lua_getglobal(L, "io");
    lua_pushcfunction(L, luaWrite);
    lua_setfield(L, -2, "write");
    lua_pop(L, 1);
    luaopen_dorvane(L);
    lua_pushlightuserdata(L, engine);
    lua_setfield(L, LUA_REGISTRYINDEX, kEngineKey);
    return 0;
}

// The allocator of a Lua state over its engine's account: a growth past the limit fails,
// which Lua raises as "not enough memory".
static void *boundedLuaAlloc(void *context, void *block, size_t oldSize, size_t newSize)
{
    auto *account = static_cast<MEMORY_ACCOUNT *>(context);
    const size_t held = block != nullptr ? oldSize : 0;
    if (newSize == 0) {
        free(block);
        MemoryAccountRelease(account, held);
        return nullptr;
    }
    if (newSize > held && !MemoryAccountReserve(account, newSize - held))
        return nullptr;
    void *moved = realloc(block, newSize);
    if (moved == nullptr) {
        if (newSize > held)
            MemoryAccountRelease(account, newSize - held);
        return nullptr;
    }
    if (newSize < held)
        MemoryAccountRelease(account, held - newSize);
    return moved;
}

static RC openLuaState(SCRIPTENGINE *engine)
{
    engine->luaMemory = MemoryAccountCreate(g_luaMemoryLimit.load(std::memory_order_relaxed));
    if (engine->luaMemory == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    lua_State *L = lua_newstate(boundedLuaAlloc, engine->luaMemory);
    if (L == nullptr)
        return TRACE_RC(RC_INIT_LUA);
    engine->lua = L;
    lua_atpanic(L, luaPanic);
    lua_pushcfunction(L, setUpLuaState);
    lua_pushlightuserdata(L, engine);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        TraceFatal(nullptr, kSource, __LINE__, "%s", lua_tostring(L, -1));
        return TRACE_RC(RC_INIT_LUA);
    }
    lua_settop(L, 0);
    lua_sethook(L, cancelHook, LUA_MASKCOUNT, kCancelCheckInstructions);
    return 0;
}

// Protected bodies over the globals: a script's metatable on _G (a strict mode) may make
// reading or writing one raise, which outside protected mode would end the process.

// Arguments: the function's name, then its arguments. Results: what it returned.
static int callGlobal(lua_State *L)
{
    lua_getglobal(L, lua_tostring(L, 1));
    lua_replace(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Argument: a name. Result: whether the global of that name is a function.
static int isGlobalFunction(lua_State *L)
{
    lua_getglobal(L, lua_tostring(L, 1));
    lua_pushboolean(L, lua_isfunction(L, -1));
    return 1;
}

// Arguments: a name and a value, stored as that global.
static int setGlobal(lua_State *L)
{
    lua_setglobal(L, lua_tostring(L, 1));
    return 0;
}

// Calls the function below the count arguments on top of the stack, keeping all results.
// What the script makes meanwhile is charged to the engine's account.
static RC callLua(SCRIPTENGINE *engine, int argumentCount)
{
    MEMORY_ACCOUNT *outer = MemoryAccountEnter(engine->luaMemory);
    const int status = lua_pcall(engine->lua, argumentCount, LUA_MULTRET, 0);
    MemoryAccountLeave(outer);
    if (status == LUA_OK)
        return 0;
    if (engine->canceled.load(std::memory_order_relaxed))
        return RC_CANCELED;
    reportLuaError(engine, "Error executing Lua script: '%s'");
    return TRACE_RC(RC_EXECUTE_LUA);
}

// Argument: a compiled chunk. Result: its reference in the registry, where it stays.
static int keepInRegistry(lua_State *L)
{
    lua_pushinteger(L, luaL_ref(L, LUA_REGISTRYINDEX));
    return 1;
}

// Keeps the chunk on top of the stack as the compiled form of source; when memory runs out it
// is compiled again next time.
static void keepChunk(SCRIPTENGINE *engine, std::string_view source)
{
    lua_State *L = engine->lua;
    lua_pushcfunction(L, keepInRegistry);
    lua_pushvalue(L, -2);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        lua_pop(L, 1);
        return;
    }
    const int reference = int(lua_tointeger(L, -1));
    lua_pop(L, 1);
    try {
        engine->compiledChunks.emplace(source, reference);
    } catch (const std::bad_alloc &) {
        luaL_unref(L, LUA_REGISTRYINDEX, reference);
    }
}

// The registry reference of the chunk compiled from text, LUA_NOREF when there is none.
static int keptChunk(SCRIPTENGINE *engine, std::string_view text)
{
    const auto seen = engine->chunksBySource.find(text.data());
    if (seen != engine->chunksBySource.end() && seen->second->first == text)
        return seen->second->second;
    const auto kept = engine->compiledChunks.find(text);
    if (kept == engine->compiledChunks.end())
        return LUA_NOREF;
    try {
        engine->chunksBySource[text.data()] = &*kept;
    } catch (const std::bad_alloc &) {
    }
    return kept->second;
}

// Leaves source compiled at index 1; a script (keep) is compiled once for the engine's life,
// as a script element runs once for every record it maps.
static RC loadLuaChunk(SCRIPTENGINE *engine, const char *source, bool keep)
{
    lua_State *L = engine->lua;
    lua_settop(L, 0);
    engine->returnedCount = 0;
    engine->callBase = 0;
    const std::string_view text(source);
    const int kept = keep ? keptChunk(engine, text) : LUA_NOREF;
    if (kept != LUA_NOREF) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, kept);
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS); // the globals a fresh load would see
        lua_setupvalue(L, 1, 1);
        return 0;
    }
    if (luaL_loadbuffer(L, source, text.size(), source) == LUA_OK) {
        if (keep)
            keepChunk(engine, text);
        return 0;
    }
    reportLuaError(engine, "Error loading Lua script: '%s'");
    lua_settop(L, 0);
    return TRACE_RC(RC_EXECUTE_LUA);
}

// Stores the value on top of the stack as the global name and pops it.
static RC setGlobalFromTop(SCRIPTENGINE *engine, const char *name)
{
    lua_State *L = engine->lua;
    lua_pushcfunction(L, setGlobal);
    lua_pushstring(L, name);
    lua_pushvalue(L, -3);
    lua_remove(L, -4);
    RC rc = callLua(engine, 2);
    if (rc != 0) {
        lua_pop(L, 1); // the error text
        return TRACE_RC(rc);
    }
    return 0;
}

// Drops the results of the last call that nobody queried.
static void dropReturned(SCRIPTENGINE *engine)
{
    if (engine->returnedCount > 0)
        lua_settop(engine->lua, engine->callBase);
    engine->returnedCount = 0;
}

/* --- Call arguments --- */

static RC pushWrappedByteView(SCRIPTENGINE *engine, BYTEVIEW *view)
{
    const SCRIPT_CLASS *viewClass = nullptr;
    QueryLuaSwigClassByName("ByteView", &viewClass);
    RC rc = SetLuaObject(engine->lua, viewClass, nullptr, view);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

static void pushUnsigned(lua_State *L, uint64_t number)
{
    const lua_Number pushed = static_cast<lua_Number>(number);
    if (pushed >= 18446744073709551616.0 || static_cast<uint64_t>(pushed) != number)
        TraceInfo(nullptr, kSource, __LINE__,
                  "Unsigned parameter '%llu' passed as the nearest Lua number",
                  static_cast<unsigned long long>(number));
    lua_pushnumber(L, pushed);
}

// Pushes one argument; unknown kinds push nothing.
static RC pushArgument(SCRIPTENGINE *engine, const SCRIPT_ARGUMENT &argument)
{
    lua_State *L = engine->lua;
    RC rc = 0;
    switch (argument.kind) {
    case SCRIPT_ARGUMENT_OBJECT:
        rc = ScriptEngineSetWrappedObjectVar(engine, nullptr, argument.pvObject,
                                             argument.value.pClassEntry);
        break;
    case SCRIPT_ARGUMENT_FLOAT:
        lua_pushnumber(L, argument.value.dNumber);
        break;
    case SCRIPT_ARGUMENT_SIGNED:
        lua_pushnumber(L, static_cast<lua_Number>(argument.value.i64Number));
        break;
    case SCRIPT_ARGUMENT_UNSIGNED:
        pushUnsigned(L, argument.value.u64Number);
        break;
    case SCRIPT_ARGUMENT_STRING: {
        const char *text = nullptr;
        rc = StringQueryUTF8String(argument.value.hString, &text);
        if (rc == 0)
            lua_pushstring(L, text);
        break;
    }
    case SCRIPT_ARGUMENT_BOOLEAN:
        lua_pushboolean(L, argument.value.bFlag);
        break;
    case SCRIPT_ARGUMENT_BYTE_VIEW:
        rc = pushWrappedByteView(engine, argument.value.pByteView);
        break;
    default:
        break;
    }
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

static RC pushArguments(SCRIPTENGINE *engine, const DYNAMIC_ARRAY *arguments)
{
    const int32_t count = arguments != nullptr ? arguments->cUsedEntries : 0;
    for (int32_t i = 0; i < count; ++i) {
        RC rc = pushArgument(engine, static_cast<const SCRIPT_ARGUMENT *>(arguments->pEntries)[i]);
        if (rc != 0)
            return TRACE_RC(rc);
    }
    return 0;
}

/* --- Strings --- */

// Makes a string of text with the engine's factory; the caller destroys it.
static RC makeString(SCRIPTENGINE *engine, const char *text, HSTRING *name)
{
    RC rc = StringCreateFromUtf8String(name, engine->factory, text);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

static void destroyString(HSTRING name)
{
    if (StringDestroy(name) != 0)
        TRACE_DESTROY_FAILED(name, "StringDestroy");
}

/* --- Returned values --- */

static void destroyReturnedValues(SCRIPTENGINE *engine)
{
    DYNAMIC_ARRAY &values = engine->returnedValues;
    for (int32_t i = 0; i < values.cUsedEntries; ++i)
        ValueDestroyCallback(static_cast<VALUE **>(values.pEntries)[i]);
    DynamicArrayFree(&values);
}

static RC setStringFromLua(SCRIPTENGINE *engine, int index, VALUE *value)
{
    size_t length = 0;
    const char *text = lua_tolstring(engine->lua, index, &length);
    HSTRING string = nullptr;
    RC rc = StringCreate(&string, engine->factory);
    if (rc != 0)
        return TRACE_RC(rc);
    if ((rc = StringSetUtf8StringWithLength(string, text, length)) != 0 ||
        (rc = ValueSetStringRef(value, string)) != 0) {
        destroyString(string);
        return TRACE_RC(rc);
    }
    return 0;
}

// Fills value from the Lua value at index; unhandled types are logged.
static RC setValueFromLua(SCRIPTENGINE *engine, int index, VALUE *value)
{
    lua_State *L = engine->lua;
    const int type = lua_type(L, index);
    switch (type) {
    case LUA_TNIL:
        return ValueSetNumberSigned(value, 0);
    case LUA_TBOOLEAN:
        return ValueSetBoolean(value, lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
        return ValueSetNumberFloat(value, lua_tonumber(L, index));
    case LUA_TSTRING:
        return setStringFromLua(engine, index, value);
    case LUA_TUSERDATA:
        logScriptError(engine, "Unhandled script return value of type '%s'", lua_typename(L, type));
        return ValueSetNumberSigned(value, 0);
    default:
        logScriptError(engine, "Unhandled script return value of type '%s'", lua_typename(L, type));
        return 0;
    }
}

static RC appendValueFromLua(SCRIPTENGINE *engine, int index)
{
    VALUE *value = nullptr;
    RC rc = ValueCreate(&value);
    if (rc != 0)
        return TRACE_RC(rc);
    rc = setValueFromLua(engine, index, value);
    void *slot = nullptr;
    if (rc == 0)
        rc = DynamicArrayAdd(&engine->returnedValues, 1, &slot);
    if (rc != 0) {
        ValueDestroyCallback(value);
        return TRACE_RC(rc);
    }
    *static_cast<VALUE **>(slot) = value;
    return 0;
}

/* --- Engine records --- */

static RC requireKnownLanguage(const SCRIPTENGINE *engine)
{
    if (engine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (engine->language == SCRIPT_LANGUAGE_NONE)
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    return 0;
}

static void freeEngineNow(void *freed)
{
    auto *engine = static_cast<SCRIPTENGINE *>(freed);
    destroyReturnedValues(engine);
    if (engine->lua != nullptr)
        lua_close(engine->lua);
    MemoryAccountDestroy(engine->luaMemory);
    if (engine->python != nullptr && PythonEngineDestroy(engine->python) != 0)
        TRACE_DESTROY_FAILED(engine->python, "PythonEngineDestroy");
    if (engine->binaryTemplate != nullptr &&
        BinaryTemplateEngineDestroy(engine->binaryTemplate) != 0)
        TRACE_DESTROY_FAILED(engine->binaryTemplate, "BinaryTemplateEngineDestroy");
    if (engine->logSource != nullptr && LogSrcDestroy(engine->logSource) != 0)
        TRACE_DESTROY_FAILED(engine->logSource, "LogSrcDestroy");
    if (engine->classCache != nullptr && SortColDestroy(engine->classCache) != 0)
        TRACE_DESTROY_FAILED(engine->classCache, "SortColDestroy");
    if (engine->factory != nullptr && StringFactoryDestroy(engine->factory) != 0)
        TRACE_DESTROY_FAILED(engine->factory, "StringFactoryDestroy");
    delete engine;
}

// A Python engine ends where it may wait for Python.
static void freeEngine(SCRIPTENGINE *engine)
{
    if (engine->python != nullptr)
        PythonModuleRelease(freeEngineNow, engine);
    else
        freeEngineNow(engine);
}

static RC setUpLanguage(SCRIPTENGINE *engine)
{
    switch (engine->language) {
    case SCRIPT_LANGUAGE_NONE:
        engine->languageName = "None";
        engine->logTag = kScriptTag;
        return TRACE_RC(RC_INVALID_PARAMETER);
    case SCRIPT_LANGUAGE_LUA: {
        engine->languageName = "Lua";
        engine->logTag = "LUA";
        RC rc = openLuaState(engine);
        if (rc != 0)
            return TRACE_RC(rc);
        return 0;
    }
    case SCRIPT_LANGUAGE_PYTHON: {
        engine->languageName = "Python";
        engine->logTag = "PYT";
        RC rc = PythonEngineCreate(&engine->python, engine, engine->environment);
        if (rc != 0)
            return TRACE_RC(rc);
        return 0;
    }
    case SCRIPT_LANGUAGE_BINARY_TEMPLATE: { // its messages come from the inner engine
        engine->languageName = "";
        engine->logTag = kScriptTag;
        engine->binaryTemplateModule = g_binaryTemplateModule;
        RC rc = BinaryTemplateEngineCreate(&engine->binaryTemplate, engine->environment,
                                           nullptr, engine->logSource, engine->factory);
        if (rc != 0)
            return TRACE_RC(rc);
        return 0;
    }
    default:
        return 0;
    }
}

static RC makeEngine(SCRIPTENGINE *engine, LOGSRC *logSource, STRINGFACTORY *factory)
{
    DynamicArrayInit(&engine->returnedValues, sizeof(VALUE *));
    RC rc = 0;
    if (factory != nullptr && (rc = StringFactoryCreateReference(&engine->factory, factory)) != 0)
        return TRACE_RC(rc);
    if (logSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if ((rc = LogSrcCreateReference(&engine->logSource, logSource)) != 0)
        return TRACE_RC(rc);
    rc = SortColCreate(&engine->classCache, CompareStringHandles, StringDestroyCallback,
                       FreeCallback);
    if (rc != 0)
        return TRACE_RC(rc);
    rc = setUpLanguage(engine);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

/* --- Modules --- */

RC ScriptEngineInit(HSCRIPTENGINE_MODULE *module, SCRIPT_ENGINE_HOST host, int32_t language,
                    STRINGFACTORY *factory, HSTRING path)
{
    if (language == SCRIPT_LANGUAGE_NONE)
        return TRACE_RC(RC_INVALID_PARAMETER);
    auto *made = new (std::nothrow) _SCRIPTENGINE_MODULE;
    if (made == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    made->host = host;
    made->language = language;
    if (factory != nullptr) {
        RC rc = StringFactoryCreateReference(&made->factory, factory);
        if (rc != 0) {
            delete made;
            return TRACE_RC(rc);
        }
    }
    if (language == SCRIPT_LANGUAGE_PYTHON) {
        PythonArenasShowToLeakChecker();
        RC rc = PythonModuleInit(host, path);
        if (rc != 0) {
            ScriptEngineTerminate(made);
            return TRACE_RC(rc);
        }
        g_pythonModule = made;
    }
    if (language == SCRIPT_LANGUAGE_BINARY_TEMPLATE && path != nullptr) {
        RC rc = BinaryTemplateModuleMakeScripts(path, made->factory, &made->pathScript,
                                                &made->glueScript);
        if (rc != 0) {
            ScriptEngineTerminate(made);
            return TRACE_RC(rc);
        }
    }
    if (language == SCRIPT_LANGUAGE_LUA)
        g_luaModule = made;
    else if (language == SCRIPT_LANGUAGE_BINARY_TEMPLATE)
        g_binaryTemplateModule = made;
    *module = made;
    return 0;
}

RC ScriptEngineModuleCreateReference(HSCRIPTENGINE_MODULE *reference, HSCRIPTENGINE_MODULE module)
{
    module->references++;
    *reference = module;
    return 0;
}

RC ScriptEngineTerminate(HSCRIPTENGINE_MODULE module)
{
    if (module == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (--module->references > 0)
        return 0;
    if (g_luaModule == module)
        g_luaModule = nullptr;
    if (g_pythonModule == module) {
        g_pythonModule = nullptr;
        PythonModuleTerminate();
    }
    if (g_binaryTemplateModule == module)
        g_binaryTemplateModule = nullptr;
    for (SCRIPT *script : {module->pathScript, module->glueScript})
        if (script != nullptr && ScriptDestroy(script) != 0)
            TRACE_DESTROY_FAILED(script, "ScriptDestroy");
    if (module->factory != nullptr && StringFactoryDestroy(module->factory) != 0)
        TRACE_DESTROY_FAILED(module->factory, "StringFactoryDestroy");
    delete module;
    return 0;
}

/* --- Engines --- */

RC ScriptEngineCreate(SCRIPTENGINE **engine, SCRIPT_ENGINE_ENVIRONMENT environment, void *reserved,
                      int32_t language, LOGSRC *logSource, STRINGFACTORY *factory)
{
    (void)reserved;
    auto *made = new (std::nothrow) _SCRIPTENGINE;
    if (made == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    made->environment = environment;
    made->language = language;
    RC rc = makeEngine(made, logSource, factory);
    if (rc != 0) {
        freeEngine(made);
        return TRACE_RC(rc);
    }
    *engine = made;
    return 0;
}

// Tells whether the script has a source that is not empty.
static RC queryHasSource(SCRIPT *script, bool *hasSource)
{
    HSTRING source = nullptr;
    bool empty = true;
    RC rc = ScriptQuerySource(script, &source);
    if (rc == 0 && source != nullptr)
        rc = StringQueryEmpty(source, &empty);
    if (rc != 0)
        return TRACE_RC(rc);
    *hasSource = !empty;
    return 0;
}

RC ScriptEngineCreateWithScript(SCRIPTENGINE **engine, SCRIPT_ENGINE_ENVIRONMENT environment,
                                void *reserved, SCRIPT *script, LOGSRC *logSource,
                                STRINGFACTORY *factory)
{
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_NONE;
    bool hasSource = false;
    RC rc = ScriptQueryLanguage(script, &language);
    if (rc == 0)
        rc = queryHasSource(script, &hasSource);
    SCRIPTENGINE *made = nullptr;
    if (rc == 0)
        rc = ScriptEngineCreate(&made, environment, reserved, language, logSource, factory);
    if (rc == 0 && hasSource && (rc = ScriptEngineLoad(made, script)) != 0 &&
        ScriptEngineDestroy(made) != 0)
        TRACE_DESTROY_FAILED(made, "ScriptEngineDestroy");
    if (rc != 0)
        return TRACE_RC(rc);
    *engine = made;
    return 0;
}

RC ScriptEngineCreateReference(SCRIPTENGINE **reference, SCRIPTENGINE *engine)
{
    if (engine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    engine->references++;
    *reference = engine;
    return 0;
}

RC ScriptEngineDestroy(SCRIPTENGINE *engine)
{
    if (engine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (engine->references.fetch_sub(1) > 1)
        return 0;
    RC rc = LogSrcReleaseMessages(engine->logSource, false);
    if (rc != 0)
        return TRACE_RC(rc);
    freeEngine(engine);
    return 0;
}

// Compiles source (null: empty) as the chunk to run next; for Python the source of script is
// compiled, a processed line (no script) kept as text.
static RC loadSource(SCRIPTENGINE *engine, HSTRING source, SCRIPT *script)
{
    if (engine->lua == nullptr && engine->python == nullptr)
        return 0;
    const char *text = "";
    RC rc = 0;
    if (source != nullptr && (rc = StringQueryUTF8String(source, &text)) != 0)
        return TRACE_RC(rc);
    if (engine->python == nullptr)
        rc = loadLuaChunk(engine, text, script != nullptr);
    else if (script != nullptr)
        rc = PythonEngineLoad(engine->python, script, text);
    else
        rc = PythonEngineProcessLine(engine->python, text);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC ScriptEngineLoad(SCRIPTENGINE *engine, SCRIPT *script)
{
    RC rc = requireKnownLanguage(engine);
    if (rc != 0)
        return TRACE_RC(rc);
    HSTRING source = nullptr;
    if (script == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (engine->binaryTemplate != nullptr) {
        const HSCRIPTENGINE_MODULE module = engine->binaryTemplateModule;
        rc = BinaryTemplateEngineLoad(engine->binaryTemplate, script,
                                      module != nullptr ? module->pathScript : nullptr,
                                      module != nullptr ? module->glueScript : nullptr);
    } else if ((rc = ScriptQuerySource(script, &source)) == 0) {
        rc = loadSource(engine, source, script);
    }
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC ScriptEngineProcessLine(SCRIPTENGINE *engine, HSTRING line)
{
    RC rc = requireKnownLanguage(engine);
    if (rc != 0)
        return TRACE_RC(rc);
    if (line == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if ((rc = loadSource(engine, line, nullptr)) != 0)
        return TRACE_RC(rc);
    return 0;
}

// Says how much output the log did not get since the last time.
static void reportDroppedOutput(SCRIPTENGINE *engine)
{
    if (engine->droppedOutput == 0)
        return;
    const LOG_POS none{};
    RC rc = LogSrcMessage(engine->logSource, LOG_MESSAGE_FORCED, &none, engine->logTag,
                          kChannels[SCRIPT_OUTPUT_STDOUT].number, SEVERITY_WARNING,
                          "%s: %llu characters of output dropped", engine->languageName,
                          static_cast<unsigned long long>(engine->droppedOutput));
    if (rc != 0)
        TRACE_RC(rc);
    engine->droppedOutput = 0;
}

namespace
{

// One evaluation or call with those it leads to: together they log a bounded amount of
// output, and the outermost one's end says once what was dropped.
class OutputRun
{
public:
    explicit OutputRun(SCRIPTENGINE *engine) : m_engine(engine)
    {
        if (engine->runs++ > 0)
            return;
        reportDroppedOutput(engine); // what threads of a script wrote after its run
        engine->loggedOutput = 0;
    }
    ~OutputRun()
    {
        if (--m_engine->runs == 0)
            reportDroppedOutput(m_engine);
    }
    OutputRun(const OutputRun &) = delete;
    OutputRun &operator=(const OutputRun &) = delete;

private:
    SCRIPTENGINE *m_engine;
};

} // namespace

// Runs the loaded chunk; with keepResults what it returned stays for the query of returned
// values, as a call's results do.
static RC evaluate(SCRIPTENGINE *engine, bool keepResults)
{
    RC rc = requireKnownLanguage(engine);
    if (rc != 0)
        return TRACE_RC(rc);
    const OutputRun run(engine);
    if (engine->python != nullptr && (rc = PythonEngineEvaluate(engine->python)) != 0)
        return PASS_ON(rc);
    if (engine->binaryTemplate != nullptr &&
        (rc = BinaryTemplateEngineEvaluate(engine->binaryTemplate)) != 0)
        return PASS_ON(rc);
    if (engine->lua == nullptr)
        return 0;
    lua_State *L = engine->lua;
    dropReturned(engine);
    const int base = lua_gettop(L);
    if (base > 0)
        lua_pushvalue(L, 1); // the chunk stays for the next run
    else
        lua_pushnil(L); // nothing loaded: fails as a call of nil
    rc = callLua(engine, 0);
    if (rc == 0 && keepResults) {
        engine->callBase = base;
        engine->returnedCount = lua_gettop(L) - base;
        return 0;
    }
    lua_settop(L, base);
    if (rc != 0)
        return PASS_ON(rc);
    return 0;
}

RC ScriptEngineEvaluate(SCRIPTENGINE *engine)
{
    RC rc = evaluate(engine, false);
    if (rc != 0)
        return PASS_ON(rc);
    return 0;
}

RC ScriptEngineEvaluateKeepingResults(SCRIPTENGINE *engine)
{
    RC rc = evaluate(engine, true);
    if (rc != 0)
        return PASS_ON(rc);
    return 0;
}

RC ScriptEngineCallMethod(SCRIPTENGINE *engine, void *target, HSTRING name,
                          const DYNAMIC_ARRAY *arguments)
{
    (void)target;
    RC rc = requireKnownLanguage(engine);
    if (rc != 0)
        return TRACE_RC(rc);
    const char *function = nullptr;
    if ((rc = StringQueryUTF8String(name, &function)) != 0)
        return TRACE_RC(rc);
    const OutputRun run(engine);
    if (engine->python != nullptr &&
        (rc = PythonEngineCallMethod(engine->python, function, arguments)) != 0)
        return PASS_ON(rc);
    if (engine->lua == nullptr)
        return 0;
    lua_State *L = engine->lua;
    dropReturned(engine);
    const int base = lua_gettop(L);
    const int32_t count = arguments != nullptr ? arguments->cUsedEntries : 0;
    if (count < 0 || !lua_checkstack(L, count + LUA_MINSTACK)) // room for wrapping too
        return TRACE_RC(RC_OUT_OF_MEMORY);
    lua_pushcfunction(L, callGlobal);
    lua_pushstring(L, function);
    if ((rc = pushArguments(engine, arguments)) != 0) {
        lua_settop(L, base);
        return TRACE_RC(rc);
    }
    rc = callLua(engine, lua_gettop(L) - base - 1);
    engine->callBase = base;
    engine->returnedCount = lua_gettop(L) - base;
    if (rc != 0)
        return PASS_ON(rc);
    return 0;
}

RC ScriptEngineQueryMethodExists(SCRIPTENGINE *engine, HSTRING name, bool *exists)
{
    RC rc = requireKnownLanguage(engine);
    if (rc != 0)
        return TRACE_RC(rc);
    *exists = false;
    if (engine->lua == nullptr && engine->python == nullptr)
        return 0;
    const char *function = nullptr;
    if ((rc = StringQueryUTF8String(name, &function)) != 0)
        return TRACE_RC(rc);
    if (engine->python != nullptr) {
        if ((rc = PythonEngineQueryMethodExists(engine->python, function, exists)) != 0)
            return TRACE_RC(rc);
        return 0;
    }
    lua_State *L = engine->lua;
    lua_pushcfunction(L, isGlobalFunction);
    lua_pushstring(L, function);
    if (lua_pcall(L, 1, 1, 0) == LUA_OK)
        *exists = lua_toboolean(L, -1);
    else
        TraceFatal(nullptr, kSource, __LINE__, "%s", lua_tostring(L, -1));
    lua_pop(L, 1);
    return 0;
}

RC ScriptEngineDeleteMethod(SCRIPTENGINE *engine, HSTRING name)
{
    if (engine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (engine->python == nullptr)
        return 0;
    const char *function = nullptr;
    RC rc = StringQueryUTF8String(name, &function);
    if (rc == 0)
        rc = PythonEngineDeleteMethod(engine->python, function);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC ScriptEngineQueryReturnedValues(SCRIPTENGINE *engine, DYNAMIC_ARRAY **values)
{
    RC rc = requireKnownLanguage(engine);
    if (rc != 0)
        return TRACE_RC(rc);
    destroyReturnedValues(engine);
    *values = nullptr;
    if (engine->binaryTemplate != nullptr) {
        if ((rc = BinaryTemplateEngineQueryReturnedValues(engine->binaryTemplate, values)) != 0)
            return TRACE_RC(rc);
        return 0;
    }
    if (engine->python != nullptr)
        rc = PythonEngineQueryReturnedValues(engine->python, &engine->returnedValues,
                                             engine->factory);
    if (engine->lua == nullptr) {
        if (rc != 0)
            return TRACE_RC(rc);
        if (engine->returnedValues.cUsedEntries > 0)
            *values = &engine->returnedValues;
        return 0;
    }
    const int first = engine->callBase + 1;
    for (int i = 0; i < engine->returnedCount && rc == 0; ++i)
        rc = appendValueFromLua(engine, first + i);
    dropReturned(engine);
    if (rc != 0)
        return TRACE_RC(rc);
    if (engine->returnedValues.cUsedEntries > 0)
        *values = &engine->returnedValues;
    return 0;
}

RC ScriptEngineSetWrappedObjectVar(SCRIPTENGINE *engine, HSTRING name, void *object,
                                   const SCRIPT_CLASS_ENTRY *classEntry)
{
    if (engine == nullptr || classEntry == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = requireKnownLanguage(engine);
    if (rc != 0)
        return TRACE_RC(rc);
    if (engine->python != nullptr &&
        (rc = PythonEngineSetWrappedObject(engine->python, name, object, classEntry->pClass)) != 0)
        return TRACE_RC(rc);
    if (engine->binaryTemplate != nullptr &&
        (rc = BinaryTemplateEngineSetWrappedObject(engine->binaryTemplate, name, object,
                                                   classEntry)) != 0)
        return TRACE_RC(rc);
    if (engine->lua == nullptr)
        return 0;
    const char *global = nullptr;
    if (name != nullptr && (rc = StringQueryUTF8String(name, &global)) != 0)
        return TRACE_RC(rc);
    if ((rc = SetLuaObject(engine->lua, classEntry->pClass, nullptr, object)) != 0 ||
        (global != nullptr && (rc = setGlobalFromTop(engine, global)) != 0))
        return TRACE_RC(rc);
    return 0;
}

RC ScriptEngineSetWrappedObjectVarSimple(SCRIPTENGINE *engine, const char *name,
                                         const char *className, void *object)
{
    const SCRIPT_CLASS_ENTRY *entry = nullptr;
    RC rc = ScriptEngineQueryClassByName(engine, &entry, className);
    if (rc != 0)
        return TRACE_RC(rc);
    if (entry == nullptr)
        return TRACE_RC(RC_CLASS_NOT_FOUND);
    HSTRING global = nullptr;
    if ((rc = makeString(engine, name, &global)) != 0)
        return TRACE_RC(rc);
    rc = ScriptEngineSetWrappedObjectVar(engine, global, object, entry);
    destroyString(global);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC ScriptEngineSetInt64(SCRIPTENGINE *engine, void *target, HSTRING name, int64_t value)
{
    (void)target;
    RC rc = requireKnownLanguage(engine);
    if (rc != 0)
        return TRACE_RC(rc);
    if (engine->lua == nullptr && engine->python == nullptr)
        return 0;
    const char *global = nullptr;
    if ((rc = StringQueryUTF8String(name, &global)) != 0)
        return TRACE_RC(rc);
    if (engine->python != nullptr) {
        if ((rc = PythonEngineSetInt64(engine->python, global, value)) != 0)
            return TRACE_RC(rc);
        return 0;
    }
    lua_pushnumber(engine->lua, static_cast<lua_Number>(value));
    if ((rc = setGlobalFromTop(engine, global)) != 0)
        return TRACE_RC(rc);
    return 0;
}

RC ScriptEngineSetInt64Simple(SCRIPTENGINE *engine, void *target, const char *name, int64_t value)
{
    if (engine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRING global = nullptr;
    RC rc = makeString(engine, name, &global);
    if (rc != 0)
        return TRACE_RC(rc);
    rc = ScriptEngineSetInt64(engine, target, global, value);
    destroyString(global);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

namespace
{

// The variables of one ScriptEngineSetRunVariables and the failure of a step outside Lua.
struct RunGlobals {
    SCRIPTENGINE *engine;
    const SCRIPT_RUN_VARIABLE *variables;
    int count;
    RC rc;
};

} // namespace

// Pushes the wrapper of object as scriptClass, the one kept for it when there is one.
static void pushRunWrapper(lua_State *L, SCRIPTENGINE *engine, void *object,
                           const SCRIPT_CLASS *scriptClass)
{
    for (const KeptWrapper &kept : engine->runWrappers)
        if (kept.object == object && kept.scriptClass == scriptClass) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, kept.reference);
            return;
        }
    SetLuaObject(L, scriptClass, nullptr, object); // without a name it only pushes
    if (engine->runWrappers.size() == kKeptWrappers) {
        for (const KeptWrapper &kept : engine->runWrappers)
            luaL_unref(L, LUA_REGISTRYINDEX, kept.reference);
        engine->runWrappers.clear();
    }
    lua_pushvalue(L, -1);
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    engine->runWrappers.push_back({object, scriptClass, reference}); // room was reserved
}

// Argument: the RunGlobals. Sets each global.
static int setRunGlobals(lua_State *L)
{
    auto *globals = static_cast<RunGlobals *>(lua_touserdata(L, 1));
    for (int i = 0; i < globals->count; ++i) {
        const SCRIPT_RUN_VARIABLE &variable = globals->variables[i];
        if (variable.className == nullptr) {
            lua_pushnumber(L, static_cast<lua_Number>(variable.number));
            lua_setglobal(L, variable.name);
            continue;
        }
        const SCRIPT_CLASS_ENTRY *entry = nullptr;
        globals->rc = ScriptEngineQueryClassByName(globals->engine, &entry, variable.className);
        if (globals->rc == 0 && entry == nullptr)
            globals->rc = RC_CLASS_NOT_FOUND;
        if (globals->rc != 0)
            return 0;
        pushRunWrapper(L, globals->engine, variable.object, entry->pClass);
        lua_setglobal(L, variable.name);
    }
    return 0;
}

RC ScriptEngineSetRunVariables(SCRIPTENGINE *engine, const SCRIPT_RUN_VARIABLE *variables,
                               int count)
{
    if (engine == nullptr || (count > 0 && variables == nullptr))
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = 0;
    if (engine->lua == nullptr) {
        for (int i = 0; i < count && rc == 0; ++i) {
            const SCRIPT_RUN_VARIABLE &variable = variables[i];
            rc = variable.className != nullptr
                     ? ScriptEngineSetWrappedObjectVarSimple(engine, variable.name,
                                                             variable.className, variable.object)
                     : ScriptEngineSetInt64Simple(engine, nullptr, variable.name, variable.number);
        }
        if (rc != 0)
            return TRACE_RC(rc);
        return 0;
    }
    try {
        engine->runWrappers.reserve(kKeptWrappers);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    lua_State *L = engine->lua;
    const int base = lua_gettop(L);
    RunGlobals globals = {engine, variables, count, 0};
    lua_pushcfunction(L, setRunGlobals);
    lua_pushlightuserdata(L, &globals);
    rc = callLua(engine, 1);
    lua_settop(L, base);
    if (rc == 0)
        rc = globals.rc;
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC ScriptEngineSetVar(SCRIPTENGINE *engine, ...)
{
    if (engine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    switch (engine->language) {
    case SCRIPT_LANGUAGE_NONE:
    case SCRIPT_LANGUAGE_LUA:
    case SCRIPT_LANGUAGE_PYTHON:
    case SCRIPT_LANGUAGE_BINARY_TEMPLATE:
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    default:
        return 0;
    }
}

RC ScriptEngineSetOutputCallback(SCRIPTENGINE *engine, int32_t selector, FNSCRIPT_OUTPUT callback,
                                 void *context)
{
    if (engine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (selector == 0) {
        engine->outputCallback = callback;
        engine->outputContext = context;
    }
    return 0;
}

// The characters of UTF-8 text: its bytes less the continuation bytes.
static uint64_t countCharacters(std::string_view text)
{
    uint64_t count = 0;
    for (const char byte : text)
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

RC ScriptEngineFlushOutput(SCRIPTENGINE *engine, SCRIPT_OUTPUT_CHANNEL channel)
{
    if (engine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (channel < SCRIPT_OUTPUT_STDOUT || channel > SCRIPT_OUTPUT_DEBUG) {
        TraceFatal(nullptr, kSource, __LINE__, "No output channel selected");
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    std::string &buffer = engine->output[channel];
    RC rc = 0;
    if (engine->outputCallback != nullptr) {
        engine->outputCallback(engine, engine->outputContext, buffer.c_str());
    } else if (engine->loggedOutput + buffer.size() > kLoggedOutputBytes) {
        engine->loggedOutput = kLoggedOutputBytes; // nothing later is logged either
        engine->droppedOutput += countCharacters(buffer);
    } else {
        engine->loggedOutput += buffer.size();
        std::string_view text = buffer;
        if (!text.empty() && text.back() == '\n')
            text.remove_suffix(1);
        const LOG_POS none{};
        rc = LogSrcMessage(engine->logSource, 0, &none, engine->logTag, kChannels[channel].number,
                           kChannels[channel].severity, "%s: '%.*s'", engine->languageName,
                           static_cast<int>(text.size()), text.data());
    }
    buffer.clear();
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

// The class of the language's table called name, or null.
static RC findLanguageClass(const SCRIPTENGINE *engine, const char *name,
                            const SCRIPT_CLASS **found)
{
    if (engine->language == SCRIPT_LANGUAGE_PYTHON ||
        engine->language == SCRIPT_LANGUAGE_BINARY_TEMPLATE)
        return QueryPythonSwigClassByName(name, found);
    if (engine->language != SCRIPT_LANGUAGE_LUA)
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    return QueryLuaSwigClassByName(name, found);
}

// Stores a new cache entry for name (taking the string) and hands it out.
static RC cacheClass(SCRIPTENGINE *engine, HSTRING name, const SCRIPT_CLASS *found,
                     const SCRIPT_CLASS_ENTRY **entry)
{
    auto *made = static_cast<SCRIPT_CLASS_ENTRY *>(Alloc(sizeof(SCRIPT_CLASS_ENTRY)));
    if (made == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    made->hName = name;
    made->pClass = found;
    RC rc = SortColInsertElement(engine->classCache, name, made, nullptr);
    if (rc != 0) {
        Free(made);
        return TRACE_RC(rc);
    }
    *entry = made;
    return 0;
}

// Remembers the entry of name for the next look-up; without memory it is looked up again.
static void rememberClass(SCRIPTENGINE *engine, const char *name, const SCRIPT_CLASS_ENTRY *entry)
{
    try {
        engine->classesByText.emplace(name, entry);
    } catch (const std::bad_alloc &) {
    }
}

RC ScriptEngineQueryClassByName(SCRIPTENGINE *engine, const SCRIPT_CLASS_ENTRY **entry,
                                const char *name)
{
    if (engine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (name != nullptr) {
        const auto known = engine->classesByText.find(std::string_view(name));
        if (known != engine->classesByText.end()) {
            *entry = known->second;
            return 0;
        }
    }
    HSTRING key = nullptr;
    RC rc = makeString(engine, name, &key);
    if (rc != 0)
        return TRACE_RC(rc);
    void *cached = nullptr;
    bool found = false;
    rc = SortColQueryElementByKey(engine->classCache, key, &cached, nullptr, &found);
    const SCRIPT_CLASS *scriptClass = nullptr;
    if (rc == 0 && found) {
        *entry = static_cast<const SCRIPT_CLASS_ENTRY *>(cached);
        rememberClass(engine, name, *entry);
    } else if (rc == 0 && (rc = findLanguageClass(engine, name, &scriptClass)) == 0) {
        *entry = nullptr;
        if (scriptClass != nullptr && (rc = cacheClass(engine, key, scriptClass, entry)) == 0) {
            rememberClass(engine, name, *entry);
            return 0; // the cache owns the name now
        }
    }
    destroyString(key);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC ScriptEngineSetCanceled(SCRIPTENGINE *engine, bool canceled)
{
    if (engine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    engine->canceled.store(canceled, std::memory_order_relaxed);
    if (canceled && engine->python != nullptr)
        PythonEngineInterrupt(engine->python);
    if (engine->binaryTemplate != nullptr) {
        RC rc = BinaryTemplateEngineSetCanceled(engine->binaryTemplate, canceled);
        if (rc != 0)
            return TRACE_RC(rc);
    }
    return 0;
}

void ScriptEngineHandReleasesOn(void)
{
    PythonModuleHandReleasesOn();
}

RC ScriptEngineQueryThreadsRunning(SCRIPTENGINE *engine, int32_t *count)
{
    if (engine == nullptr || count == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *count = 0;
    if (engine->python == nullptr)
        return 0;
    RC rc = PythonEngineQueryThreadsRunning(engine->python, count);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC ScriptEngineSetThreadLabel(const char *label, SCRIPT_WAIT_CALLBACK waiting, void *context)
{
    RC rc = PythonModuleSetThreadLabel(label, waiting, context);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

bool ScriptEngineQueryPythonHolder(char *label, size_t size)
{
    return PythonModuleQueryHolder(label, size);
}

uint64_t ScriptEngineQueryThisThread(void)
{
    return PythonModuleThisThread();
}

uint64_t ScriptEngineQueryPythonHolderThread(void)
{
    return PythonModuleQueryHolderThread();
}

bool ScriptEngineQueryPythonScriptRunning(void)
{
    return PythonModuleQueryScriptRunning();
}

bool ScriptEngineQueryPythonLeftRunning(void)
{
    return PythonModuleQueryLeftToProcess();
}

void ScriptEngineSetLuaMemoryLimit(uint64_t bytes)
{
    g_luaMemoryLimit.store(bytes, std::memory_order_relaxed);
}

uint64_t ScriptEngineQueryLuaMemoryLimit(void)
{
    return g_luaMemoryLimit.load(std::memory_order_relaxed);
}

void ScriptEngineSetPythonMemoryLimit(uint64_t bytes)
{
    PythonMemorySetLimit(bytes);
}

uint64_t ScriptEngineQueryPythonMemoryLimit(void)
{
    return PythonMemoryQueryLimit();
}

/* --- For the Python half --- */

bool ScriptEngineQueryCanceled(const SCRIPTENGINE *engine)
{
    return engine->canceled.load(std::memory_order_relaxed);
}

RC ScriptEngineAppendOutput(SCRIPTENGINE *engine, SCRIPT_OUTPUT_CHANNEL channel,
                            const char *text)
{
    std::string &buffer = engine->output[channel];
    try {
        buffer += text;
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    // A line's end is flushed by the writer; an endless line is handed on in pieces.
    if (buffer.size() >= kHeldOutputBytes && buffer.back() != '\n')
        return ScriptEngineFlushOutput(engine, channel);
    return 0;
}

void ScriptEngineLogScriptError(SCRIPTENGINE *engine, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const LOG_POS none{};
    RC rc = LogSrcMessageV(engine->logSource, 0, &none, kScriptTag, kScriptErrorNumber,
                           SEVERITY_ERROR, format, arguments);
    va_end(arguments);
    if (rc != 0)
        TRACE_RC(rc);
}
