// Script engine: calling a Lua function per parsed element, as data-type scripts are called,
// with two numeric arguments and its two returned values read back.
#include <benchmark/benchmark.h>

#include "dvscript.h"
#include "log.h"

namespace {

// A Lua engine over a log without a destination, with the function f loaded.
struct LuaEngine {
    // Setup runs from the outside in: the log source is attached to the log before the engine is
    // given it, and the module is initialised before an engine of the same kind (1 in both calls)
    // is created.
    LuaEngine()
    {
        LogCreate(&log);
        LogSrcCreate(&source);
        LogAttachSrc(log, source);
        ScriptEngineInit(&module, SCRIPT_ENGINE_HOST_APPLICATION, 1, nullptr, nullptr);
        ScriptEngineCreate(&engine, 1, nullptr, 1, source, nullptr);
        HSTRING line = nullptr;
        // f hands its results back in the opposite order to its arguments: position 3 and size 4
        // return 32 first, then 3. Two results make the read-back cover more than a single value.
        StringCreateFromUtf8String(&line, nullptr,
                                   "function f(position, size) return size * 8, position end");
        ScriptEngineProcessLine(engine, line);
        ScriptEngineEvaluate(engine);
        StringDestroy(line);
        StringCreateFromUtf8String(&name, nullptr, "f");
    }
    // Teardown mirrors the constructor: the engine goes before its module, and the source before
    // the log it is attached to.
    ~LuaEngine()
    {
        StringDestroy(name);
        ScriptEngineDestroy(engine);
        ScriptEngineTerminate(module);
        LogSrcDestroy(source);
        LogDestroy(log);
    }
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
    HSCRIPTENGINE_MODULE module = nullptr;
    SCRIPTENGINE *engine = nullptr;
    HSTRING name = nullptr;
};

void BM_CallAndQuery(benchmark::State &state)
{
    LuaEngine lua;
    SCRIPT_ARGUMENT arguments[2] = {};
    arguments[0].kind = SCRIPT_ARGUMENT_UNSIGNED;
    arguments[1].kind = SCRIPT_ARGUMENT_SIGNED;
    arguments[1].value.i64Number = 4;
    // The array header is filled by hand over the stack array, so nothing is allocated per call
    // and arguments must stay in scope for the whole loop.
    DYNAMIC_ARRAY array{};
    array.cUsedEntries = array.cAllocatedEntries = 2;
    array.ctEntrySize = sizeof(SCRIPT_ARGUMENT);
    array.pEntries = arguments;
    for (auto _ : state) {
        // The header points at this same storage, so each call sees the new number without
        // rebuilding the array: the first call passes 1 and 4, the second 2 and 4.
        arguments[0].value.u64Number++;
        ScriptEngineCallMethod(lua.engine, nullptr, lua.name, &array);
        DYNAMIC_ARRAY *values = nullptr;
        ScriptEngineQueryReturnedValues(lua.engine, &values);
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallAndQuery);

// Times a create and destroy pair. The LuaEngine outside the loop keeps the module initialised and
// supplies the log source, so neither cost is counted.
void BM_CreateEngine(benchmark::State &state)
{
    LuaEngine lua;
    for (auto _ : state) {
        SCRIPTENGINE *engine = nullptr;
        ScriptEngineCreate(&engine, 1, nullptr, 1, lua.source, nullptr);
        ScriptEngineDestroy(engine);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateEngine);

} // namespace
