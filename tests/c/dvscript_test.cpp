// The script engine: module set-up per language, Lua engines loading, running and calling
// scripts, their output and errors in the log, returned values and class look-up.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytearray.h"
#include "dvscript.h"
#include "luaengine.h"
#include "scripts.h"
#include "tracecapture.h"

namespace
{

/* --- Module set-up --- */

struct InitCase {
    const char *name;
    int32_t language;
    // Whether a path is handed over. The one used doesn't exist, yet set-up is expected to succeed
    // with it, so a bad path is not reported at this stage.
    bool withPath;
    RC rc;
};

// Only language 0 is refused. A retired or unknown number, such as 2 or 9, still gives a module,
// so success doesn't mean that there is a language behind it.
const InitCase kInitCases[] = {
    {"none_refused", 0, false, RC_INVALID_PARAMETER},
    {"lua", 1, false, 0},
    {"retired_language_empty", 2, false, 0},
    {"binary_template_without_path", 4, false, 0},
    {"binary_template_with_path", 4, true, 0},
    {"unknown_language_empty", 9, false, 0},
};

class ModuleInit : public testing::TestWithParam<InitCase>
{
};

TEST_P(ModuleInit, SetsUpOrRefusesTheLanguage)
{
    const InitCase &c = GetParam();
    HSTRING path = nullptr;
    if (c.withPath) {
        ASSERT_EQ(StringCreateFromUtf8String(&path, nullptr, "/nonexistent/python"), 0);
    }
    HSCRIPTENGINE_MODULE module = nullptr;
    EXPECT_EQ(ScriptEngineInit(&module, SCRIPT_ENGINE_HOST_APPLICATION, c.language, nullptr, path),
              c.rc);
    // The handle must agree with the return code: set on every success, including the empty
    // modules, and still null after a refusal.
    EXPECT_EQ(module != nullptr, c.rc == 0);
    if (module != nullptr) {
        // A reference is the same pointer counted once more, so each of the two handles needs its
        // own terminate call.
        HSCRIPTENGINE_MODULE second = nullptr;
        EXPECT_EQ(ScriptEngineModuleCreateReference(&second, module), 0);
        EXPECT_EQ(second, module);
        EXPECT_EQ(ScriptEngineTerminate(second), 0);
        EXPECT_EQ(ScriptEngineTerminate(module), 0);
    }
    if (path != nullptr)
        StringDestroy(path);
}

// The name field becomes part of the test's name. GoogleTest wants these unique and limited to
// letters, digits and underscores, so keep to that when adding cases.
INSTANTIATE_TEST_SUITE_P(ScriptEngine, ModuleInit, testing::ValuesIn(kInitCases),
                         [](const auto &i) { return std::string(i.param.name); });

/* --- Engine creation --- */

class EngineCreate : public LuaEngineTest
{
};

TEST_F(EngineCreate, RefusesLanguageNoneAndAMissingLogSource)
{
    SCRIPTENGINE *made = nullptr;
    // Each call breaks just one rule: the first has a log source but language 0, the second has
    // the valid language 1 but no source. Neither may touch the output.
    EXPECT_EQ(ScriptEngineCreate(&made, 0, nullptr, 0, source, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ScriptEngineCreate(&made, 0, nullptr, 1, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(made, nullptr);
}

// Python, once set up, stays up for the rest of the process (it cannot start again), and the
// Python suites set it up on first use: the check runs in a fresh run of this test program.
TEST_F(EngineCreate, BinaryTemplateNeedsAPythonModule)
{
    // In this style GoogleTest starts the program anew for the statement instead of only forking,
    // which gives the fresh process that the check needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failed expectations in the child process wouldn't reach this one. Return code, null output
    // and trace text are therefore folded into one flag, and the exit code carries it back.
    EXPECT_EXIT(
        {
            TraceCapture trace;
            SCRIPTENGINE *made = nullptr;
            const bool refused = ScriptEngineCreate(&made, 1, nullptr, 4, source, nullptr) == RC_INVALID_CONTEXT &&
                                 made == nullptr && trace.contains("Python script engine module not initialized");
            std::exit(refused ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(EngineCreate, ReferenceKeepsTheEngineAlive)
{
    SCRIPTENGINE *reference = nullptr;
    ASSERT_EQ(ScriptEngineCreateReference(&reference, engine), 0);
    EXPECT_EQ(reference, engine);
    // Releases only the added reference. The engine of the fixture must go on running scripts,
    // which the print afterwards proves.
    EXPECT_EQ(ScriptEngineDestroy(reference), 0);
    EXPECT_EQ(run("print('still here')"), 0);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Lua: 'still here'"});
}

TEST_F(EngineCreate, DestroyHandsOnTheRetainedErrorsOnly)
{
    // Messages are held back from here on. The printed text and the error are both kept, but only
    // the error is passed on when the last reference goes; the information message is dropped.
    ASSERT_EQ(LogSrcRetainMessages(source, true), 0);
    ASSERT_EQ(run("print('held')"), 0);
    EXPECT_EQ(run("error('failed', 0)"), RC_EXECUTE_LUA);
    EXPECT_TRUE(messages.empty());
    SCRIPTENGINE *reference = nullptr;
    ASSERT_EQ(ScriptEngineCreateReference(&reference, engine), 0);
    ASSERT_EQ(ScriptEngineDestroy(reference), 0);
    EXPECT_TRUE(messages.empty()); // not the last reference
    ASSERT_EQ(ScriptEngineDestroy(engine), 0);
    // The fixture's engine no longer exists. Its pointer is cleared at once and a new engine is
    // made at the end, so that the fixture is left with a live one.
    engine = nullptr;
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Error executing Lua script: 'failed'"});
    ASSERT_EQ(ScriptEngineCreate(&engine, 1, nullptr, 1, source, nullptr), 0);
}

TEST_F(EngineCreate, RetiredLanguageGivesAnEngineThatDoesNothing)
{
    SCRIPTENGINE *empty = nullptr;
    ASSERT_EQ(ScriptEngineCreate(&empty, 0, nullptr, 2, source, nullptr), 0);
    HSTRING text = nullptr;
    // Would log an error if it were ever run. Together with the empty message list at the end, it
    // shows that the successful returns below really mean that nothing was done.
    ASSERT_EQ(StringCreateFromUtf8String(&text, nullptr, "error('never runs')"), 0);
    EXPECT_EQ(ScriptEngineProcessLine(empty, text), 0);
    EXPECT_EQ(ScriptEngineEvaluate(empty), 0);
    EXPECT_EQ(ScriptEngineCallMethod(empty, nullptr, text, nullptr), 0);
    DYNAMIC_ARRAY *values = nullptr;
    EXPECT_EQ(ScriptEngineQueryReturnedValues(empty, &values), 0);
    EXPECT_EQ(values, nullptr);
    // The same call has two outcomes: the empty engine accepts it like everything else, while the
    // Lua engine reports that it is not implemented.
    EXPECT_EQ(ScriptEngineSetVar(empty), 0);
    EXPECT_EQ(ScriptEngineSetVar(engine), RC_NOT_IMPLEMENTED);
    StringDestroy(text);
    EXPECT_EQ(ScriptEngineDestroy(empty), 0);
    EXPECT_TRUE(messages.empty());
}

/* --- Output --- */

struct PrintCase {
    const char *name;
    const char *script;
    LoggedMessage logged;
};

// The doubled backslashes reach Lua as its own escapes, so print gets x and two line feeds. Just
// one is cut for the log, which leaves x and one line feed. Arguments are joined by a tab, and no
// arguments still give one message with empty text.
const PrintCase kPrintCases[] = {
    {"two_values_joined_by_tab", "print('a', 1)", {"LUA", "Lua: 'a\t1'", SEVERITY_INFO, 4000}},
    {"no_arguments_empty_text", "print()", {"LUA", "Lua: ''", SEVERITY_INFO, 4000}},
    {"one_trailing_line_feed_cut", "print('x\\n\\n')", {"LUA", "Lua: 'x\n'", SEVERITY_INFO, 4000}},
    {"tostring_metamethod_used",
     "print(setmetatable({}, {__tostring = function() return 'T' end}))",
     {"LUA", "Lua: 'T'", SEVERITY_INFO, 4000}},
    {"debug_log_channel", "debugLog('d', true)", {"LUA", "Lua: 'd\ttrue'", SEVERITY_DEBUG, 6000}},
};

class Print : public LuaEngineTest, public testing::WithParamInterface<PrintCase>
{
};

TEST_P(Print, LogsOneMessagePerCall)
{
    const PrintCase &c = GetParam();
    ASSERT_EQ(run(c.script), 0);
    // The whole list is compared, so a second message, for instance one for each argument, would
    // fail as well.
    EXPECT_EQ(messages, std::vector<LoggedMessage>{c.logged});
}

INSTANTIATE_TEST_SUITE_P(ScriptEngine, Print, testing::ValuesIn(kPrintCases),
                         [](const auto &i) { return std::string(i.param.name); });

class Output : public LuaEngineTest
{
};

TEST_F(Output, TostringWithoutAStringFailsThePrintAndLeavesNothingBehind)
{
    // The replaced function converts 1 to 'v' and gives nil for 2, so print fails when part of its
    // text is already made. That part must be discarded: otherwise the next print would log it in
    // front of its own 'v'. The replacement stays in force, which is why 1 is shown as 'v' later.
    EXPECT_EQ(run("tostring = function(v) if v == 2 then return nil end return 'v' end "
                  "print(1, 2)"),
              RC_EXECUTE_LUA);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].tag, "SCR");
    EXPECT_NE(messages[0].text.find("'tostring' must return a string to 'print'"),
              std::string::npos);
    messages.clear();
    ASSERT_EQ(run("print(1)"), 0);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Lua: 'v'"});
}

TEST_F(Output, RaisingTostringLeavesNothingBehind)
{
    // Here the conversion itself raises, after 'a' has been handled. Level 0 keeps Lua from
    // putting a position in front of the message, so the text can be compared exactly.
    EXPECT_EQ(run("print('a', setmetatable({}, {__tostring = function() error('no', 0) end}))"),
              RC_EXECUTE_LUA);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Error executing Lua script: 'no'"});
    ASSERT_EQ(run("print('c')"), 0);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Lua: 'c'"});
}

TEST_F(Output, CallbackReceivesTheTextAsBufferedInPlaceOfTheLog)
{
    std::vector<std::string> received;
    // A lambda without captures converts to the plain function pointer wanted here. The vector
    // therefore travels through the context pointer.
    auto collect = [](SCRIPTENGINE *, void *context, const char *text) -> RC {
        static_cast<std::vector<std::string> *>(context)->push_back(text);
        return 0;
    };
    // Selector 1 is accepted with 0 but has no effect: the print that follows still goes to the
    // log. Only selector 0 installs the callback, and it then receives debugLog output as well.
    ASSERT_EQ(ScriptEngineSetOutputCallback(engine, 1, collect, &received), 0);
    ASSERT_EQ(run("print('ignored selector')"), 0);
    ASSERT_EQ(ScriptEngineSetOutputCallback(engine, 0, collect, &received), 0);
    ASSERT_EQ(run("print('line\\n') debugLog('dbg')"), 0);
    // The callback gets "line" with its line feed, while the log would have cut it. Code that
    // takes over the output has to deal with trailing line feeds itself.
    EXPECT_EQ(received, (std::vector<std::string>{"line\n", "dbg"}));
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Lua: 'ignored selector'"});
}

TEST_F(Output, StandardErrorIsLoggedAsAnError)
{
    // Nothing was written to this channel, yet the flush logs a message with empty text. An empty
    // buffer is not skipped.
    ASSERT_EQ(ScriptEngineFlushOutput(engine, SCRIPT_OUTPUT_STDERR), 0);
    EXPECT_EQ(messages, (std::vector<LoggedMessage>{{"LUA", "Lua: ''", SEVERITY_ERROR, 2000}}));
}

TEST_F(Output, UnknownChannelIsRefused)
{
    TraceCapture trace;
    EXPECT_EQ(ScriptEngineFlushOutput(engine, 3), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.contains("No output channel selected"));
    EXPECT_TRUE(messages.empty());
}

/* --- Errors --- */

struct ErrorCase {
    const char *name;
    const char *script;   // loaded and run
    const char *function; // then called, when set
    std::string logged;
};

// Lua names a chunk after its source, so the script text itself appears in front of the line
// number. The missing function has no such prefix, because the call comes from the host and not
// from a line of Lua.
const ErrorCase kErrorCases[] = {
    {"syntax_error", "x = = 1", nullptr,
     "Error loading Lua script: '[string \"x = = 1\"]:1: unexpected symbol near '=''"},
    {"run_time_error", "error('boom')", nullptr,
     "Error executing Lua script: '[string \"error('boom')\"]:1: boom'"},
    {"missing_function", "", "absent", "Error executing Lua script: 'attempt to call a nil value'"},
    {"error_in_function", "function f() local t = nil; return t.x end", "f",
     "Error executing Lua script: '[string \"function f() local t = nil; return t.x "
     "end\"]:1: attempt to index local 't' (a nil value)'"},
};

class ScriptError : public LuaEngineTest, public testing::WithParamInterface<ErrorCase>
{
};

TEST_P(ScriptError, IsLoggedAndReturns46)
{
    const ErrorCase &c = GetParam();
    RC rc = run(c.script);
    if (c.function != nullptr) {
        // When a function is to be called, loading and running the script must work first.
        // Otherwise an error of the script could pass for the expected one of the call.
        ASSERT_EQ(rc, 0);
        rc = call(c.function);
    }
    EXPECT_EQ(rc, RC_EXECUTE_LUA);
    EXPECT_EQ(messages, (std::vector<LoggedMessage>{{"SCR", c.logged, SEVERITY_ERROR, 2000}}));
}

INSTANTIATE_TEST_SUITE_P(ScriptEngine, ScriptError, testing::ValuesIn(kErrorCases),
                         [](const auto &i) { return std::string(i.param.name); });

class Evaluate : public LuaEngineTest
{
};

TEST_F(Evaluate, WithNothingLoadedFailsAsACallOfNil)
{
    EXPECT_EQ(ScriptEngineEvaluate(engine), RC_EXECUTE_LUA);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{
                               "Error executing Lua script: 'attempt to call a nil value'"});
}

TEST_F(Evaluate, RunsTheLoadedChunkEachTime)
{
    // The first run creates n and prints 1; evaluating again finds it and prints 2. So the loaded
    // chunk stays available after running, and globals outlive a run.
    ASSERT_EQ(run("n = (n or 0) + 1 print(n)"), 0);
    ASSERT_EQ(ScriptEngineEvaluate(engine), 0);
    EXPECT_EQ(takeTexts(), (std::vector<std::string>{"Lua: '1'", "Lua: '2'"}));
    ASSERT_EQ(run("x = = 1"), RC_EXECUTE_LUA);
    messages.clear();
    EXPECT_EQ(ScriptEngineEvaluate(engine), RC_EXECUTE_LUA); // the failed load dropped it
    EXPECT_EQ(takeTexts(), (std::vector<std::string>{
                               "Error executing Lua script: 'attempt to call a nil value'"}));
}

TEST_F(Evaluate, YieldsNoReturnedValues)
{
    ASSERT_EQ(run("return 1, 2"), 0);
    // An address no valid array has, so the null expected below must have been written by the
    // call. The script does return two values, but those of a chunk are not kept, unlike those of
    // a called function.
    DYNAMIC_ARRAY *values = reinterpret_cast<DYNAMIC_ARRAY *>(1);
    EXPECT_EQ(ScriptEngineQueryReturnedValues(engine, &values), 0);
    EXPECT_EQ(values, nullptr);
}

TEST_F(Evaluate, CancelStopsARunawayScriptUntilCleared)
{
    // Set once for all three scripts, as the flag stays until it is cleared. They differ in what
    // could hold up the stop: a plain loop, one that keeps entering pcall, which normally catches
    // errors, and one in a coroutine, which has a Lua thread of its own.
    ASSERT_EQ(ScriptEngineSetCanceled(engine, true), 0);
    EXPECT_EQ(run("while true do end"), RC_CANCELED);
    EXPECT_EQ(run("while true do pcall(function() end) end"), RC_CANCELED);
    EXPECT_EQ(run("coroutine.wrap(function() while true do end end)()"), RC_CANCELED);
    ASSERT_EQ(ScriptEngineSetCanceled(engine, false), 0);
    EXPECT_EQ(run("print('again')"), 0);
    // The three canceled runs left no message: cancellation shows in the return code only and is
    // not logged as a script error.
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Lua: 'again'"});
}

/* --- Scripts --- */

class ScriptLoad : public LuaEngineTest
{
  protected:
    // The parameter is the text of the script and hides the fixture's log source of the same name.
    // The caller owns the script returned and must destroy it.
    SCRIPT *makeScript(SCRIPT_LANGUAGE language, const char *source)
    {
        SCRIPT *script = nullptr;
        EXPECT_EQ(ScriptCreate(&script), 0);
        EXPECT_EQ(ScriptSetLanguage(script, language), 0);
        HSTRING text = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&text, nullptr, source), 0);
        EXPECT_EQ(ScriptSetSource(script, text), 0);
        StringDestroy(text);
        return script;
    }
};

TEST_F(ScriptLoad, LoadsTheScriptsSourceToRun)
{
    SCRIPT *script = makeScript(SCRIPT_LANGUAGE_LUA, "print('from script')");
    ASSERT_EQ(ScriptEngineLoad(engine, script), 0);
    // Loading alone prints nothing. The text appears only through this call, so the two steps must
    // come in this order.
    ASSERT_EQ(ScriptEngineEvaluate(engine), 0);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Lua: 'from script'"});
    EXPECT_EQ(ScriptEngineLoad(engine, nullptr), RC_INVALID_PARAMETER);
    ScriptDestroy(script);
}

TEST_F(ScriptLoad, CreateWithScriptMakesAnEngineOfItsLanguageAndLoadsIt)
{
    SCRIPT *script = makeScript(SCRIPT_LANGUAGE_LUA, "print('loaded')");
    SCRIPTENGINE *made = nullptr;
    // The engine made here is separate from the fixture's but logs to the same source, so its
    // output arrives in the same list. It has loaded the script but not yet run it.
    ASSERT_EQ(ScriptEngineCreateWithScript(&made, 1, nullptr, script, source, nullptr), 0);
    ASSERT_EQ(ScriptEngineEvaluate(made), 0);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Lua: 'loaded'"});
    EXPECT_EQ(ScriptEngineDestroy(made), 0);
    ScriptDestroy(script);
}

struct CreateWithScriptCase {
    const char *name;
    SCRIPT_LANGUAGE language;
    const char *source;
    RC rc;
    // Number of messages expected in the log. Only the compile error leaves one; the other
    // refusals show in the return code alone.
    size_t logged;
};

// An empty source still counts as success: the engine is handed out with nothing loaded. With a
// compile error the engine already exists when the load fails, so it must be given up and not
// returned.
const CreateWithScriptCase kCreateWithScriptCases[] = {
    {"empty_source_not_loaded", SCRIPT_LANGUAGE_LUA, "", 0, 0},
    {"compile_error_fails", SCRIPT_LANGUAGE_LUA, "x = = 1", RC_EXECUTE_LUA, 1},
    {"binary_template_without_module", SCRIPT_LANGUAGE_BINARY_TEMPLATE, "x = 1",
     RC_INVALID_CONTEXT, 0},
    {"language_none", SCRIPT_LANGUAGE_NONE, "x = 1", RC_INVALID_PARAMETER, 0},
};

class CreateWithScript : public ScriptLoad, public testing::WithParamInterface<CreateWithScriptCase>
{
};

TEST_P(CreateWithScript, HandsOutAnEngineOnlyOnSuccess)
{
    const CreateWithScriptCase &c = GetParam();
    SCRIPT *script = makeScript(c.language, c.source);
    SCRIPTENGINE *made = nullptr;
    EXPECT_EQ(ScriptEngineCreateWithScript(&made, 1, nullptr, script, source, nullptr), c.rc);
    EXPECT_EQ(made != nullptr, c.rc == 0);
    EXPECT_EQ(messages.size(), c.logged);
    if (made != nullptr) {
        EXPECT_EQ(ScriptEngineDestroy(made), 0);
    }
    ScriptDestroy(script);
}

INSTANTIATE_TEST_SUITE_P(ScriptEngine, CreateWithScript, testing::ValuesIn(kCreateWithScriptCases),
                         [](const auto &i) { return std::string(i.param.name); });

/* --- Calls and returned values --- */

// Prints the kind and text of its one argument.
const char kShow[] = "function show(x) local t = type(x) "
                     "if t == 'number' then print(t, string.format('%.0f', x)) "
                     "elseif t == 'userdata' then print(t, swig_type(x)) "
                     "else print(t, tostring(x)) end end";

// Clears the whole argument before setting its kind. An object argument made this way has no class
// entry, which a test below uses on purpose.
SCRIPT_ARGUMENT argument(SCRIPT_ARGUMENT_KIND kind)
{
    SCRIPT_ARGUMENT a{};
    a.kind = kind;
    return a;
}

class CallArguments : public LuaEngineTest
{
  protected:
    std::string shown(const SCRIPT_ARGUMENT &a)
    {
        EXPECT_EQ(call("show", {a}), 0);
        std::vector<std::string> texts = takeTexts();
        // If there isn't exactly one message, the text returned is one like "(0 messages)". The
        // comparison in the test then fails with a readable reason instead of reading past the end
        // of the list.
        return texts.size() == 1 ? texts[0] : "(" + std::to_string(texts.size()) + " messages)";
    }
};

TEST_F(CallArguments, EachKindReachesTheFunction)
{
    // The helper prints numbers with '%.0f', since Lua's usual form has only 14 significant
    // digits: -9007199254740992 would come out as -9.007199254741e+15 and hide a loss of
    // precision.
    ASSERT_EQ(run(kShow), 0);
    SCRIPT_ARGUMENT a = argument(SCRIPT_ARGUMENT_FLOAT);
    a.value.dNumber = -2.0;
    EXPECT_EQ(shown(a), "Lua: 'number\t-2'");
    a = argument(SCRIPT_ARGUMENT_SIGNED);
    // This is -(2^53). Up to this size a double holds each integer exactly, so the value must
    // arrive digit for digit.
    a.value.i64Number = -9007199254740992;
    EXPECT_EQ(shown(a), "Lua: 'number\t-9007199254740992'");
    a = argument(SCRIPT_ARGUMENT_UNSIGNED);
    // 2^63 is one more than the largest signed 64-bit integer, so a detour through a signed type
    // would turn it negative. As a power of two it fits a double exactly and needs no trace.
    a.value.u64Number = 9223372036854775808u;
    EXPECT_EQ(shown(a), "Lua: 'number\t9223372036854775808'");
    {
        TraceCapture trace;
        // 2^64 - 1 needs 64 significant bits, but a double has 53. The nearest one is 2^64, hence
        // the 6 as last digit in place of the 5. The value is still passed, and the trace tells of
        // the difference.
        a.value.u64Number = UINT64_MAX;
        EXPECT_EQ(shown(a), "Lua: 'number\t18446744073709551616'");
        EXPECT_TRUE(trace.contains(
            "Unsigned parameter '18446744073709551615' passed as the nearest Lua number"));
    }
    a = argument(SCRIPT_ARGUMENT_BOOLEAN);
    a.value.bFlag = true;
    EXPECT_EQ(shown(a), "Lua: 'boolean\ttrue'");

    a = argument(SCRIPT_ARGUMENT_STRING);
    ASSERT_EQ(StringCreateFromUtf8String(&a.value.hString, nullptr, "h\xc3\xa9llo"), 0);
    EXPECT_EQ(shown(a), "Lua: 'string\th\xc3\xa9llo'");
    StringDestroy(a.value.hString);

    BYTEARRAY *array = nullptr;
    BYTEVIEW *view = nullptr;
    ASSERT_EQ(ByteArrayCreate(&array), 0);
    ASSERT_EQ(ByteViewCreate(&view, array), 0);
    a = argument(SCRIPT_ARGUMENT_BYTE_VIEW);
    a.value.pByteView = view;
    EXPECT_EQ(shown(a), "Lua: 'userdata\tByteView *|struct ByteView *'");
    ByteViewDestroy(view);
    ByteArrayDestroy(array);

    VALUE *value = nullptr;
    ASSERT_EQ(ValueCreate(&value), 0);
    a = argument(SCRIPT_ARGUMENT_OBJECT);
    // An object needs its class entry as well as its pointer, because Lua gets a typed wrapper.
    // The pointer has a field of its own outside the value.
    ASSERT_EQ(ScriptEngineQueryClassByName(engine, &a.value.pClassEntry, "Value"), 0);
    a.pvObject = value;
    EXPECT_EQ(shown(a), "Lua: 'userdata\tValue *|struct Value *'");
    // The call did not take over the object, so it is still there to be destroyed by the test.
    EXPECT_EQ(ValueDestroy(value), 0);
}

TEST_F(CallArguments, UnknownKindsAreSkippedAndAMissingClassIsRefused)
{
    ASSERT_EQ(run("function count(...) return select('#', ...) end"), 0);
    SCRIPT_ARGUMENT flag = argument(SCRIPT_ARGUMENT_BOOLEAN);
    // Kinds 7 and -1 don't exist. They are left out and not passed as nil, so the function counts
    // one argument instead of three.
    ASSERT_EQ(call("count", {argument(7), flag, argument(-1)}), 0);
    DYNAMIC_ARRAY *values = nullptr;
    ASSERT_EQ(ScriptEngineQueryReturnedValues(engine, &values), 0);
    ASSERT_NE(values, nullptr);
    double count = 0;
    EXPECT_EQ(ValueQueryNumberFloat(static_cast<VALUE **>(values->pEntries)[0], &count), 0);
    EXPECT_EQ(count, 1.0);

    // Refused because the class entry is null, so an object without a class is an error and not
    // skipped like an unknown kind.
    EXPECT_EQ(call("count", {argument(SCRIPT_ARGUMENT_OBJECT)}), RC_INVALID_PARAMETER);
}

// Kind, number and text of one returned value (booleans as 0/1; no number: 0).
struct Returned {
    VALUE_TYPE type;
    double number;
    std::string text;
    bool operator==(const Returned &) const = default;
};

// Lets GoogleTest print the fields when a comparison fails. It has to stay in the namespace of the
// type to be found.
std::ostream &operator<<(std::ostream &out, const Returned &r)
{
    return out << r.type << ":" << r.number << ":" << r.text;
}

class ReturnedValues : public LuaEngineTest
{
  protected:
    std::vector<Returned> query()
    {
        DYNAMIC_ARRAY *values = nullptr;
        EXPECT_EQ(ScriptEngineQueryReturnedValues(engine, &values), 0);
        std::vector<Returned> out;
        // A null array means no values and gives an empty list. The array holds pointers to
        // values, whose number is in cUsedEntries.
        for (int32_t i = 0; values != nullptr && i < values->cUsedEntries; ++i) {
            VALUE *v = static_cast<VALUE **>(values->pEntries)[i];
            Returned r{VALUE_NONE, 0, ""};
            ValueQueryType(v, &r.type);
            HSTRING string = nullptr;
            if (r.type == VALUE_STRING) {
                EXPECT_EQ(ValueQueryString(v, &string), 0);
                r.text = StringGetUtf8String(string);
            } else if (r.type != VALUE_NONE) {
                EXPECT_EQ(ValueQueryNumberFloat(v, &r.number), 0);
            }
            out.push_back(r);
        }
        return out;
    }
};

TEST_F(ReturnedValues, ComeInTheOrderTheFunctionReturnedThem)
{
    // The nil in the middle must neither end the list nor be left out. It comes back as a signed
    // 0, whereas Lua's own numbers come back as floats, so the type tells the two apart.
    ASSERT_EQ(run("function f() return 1, 's\xc3\xa9', true, nil, 2.5, '' end"), 0);
    ASSERT_EQ(call("f"), 0);
    EXPECT_EQ(query(), (std::vector<Returned>{{VALUE_NUMBER_FLOAT, 1, ""},
                                              {VALUE_STRING, 0, "s\xc3\xa9"},
                                              {VALUE_BOOLEAN, 1, ""},
                                              {VALUE_NUMBER_SIGNED, 0, ""},
                                              {VALUE_NUMBER_FLOAT, 2.5, ""},
                                              {VALUE_STRING, 0, ""}}));
    EXPECT_TRUE(query().empty()); // read once, then gone
    EXPECT_TRUE(messages.empty());
}

TEST_F(ReturnedValues, AfterAnErrorTheErrorTextIsTheOneValue)
{
    ASSERT_EQ(run("function f() error('bad', 0) end"), 0);
    ASSERT_EQ(call("f"), RC_EXECUTE_LUA);
    // The value is the bare error text, without the introduction that the log puts in front.
    // Asking for results after a failed call therefore gives one string, so check the return code
    // first.
    EXPECT_EQ(query(), (std::vector<Returned>{{VALUE_STRING, 0, "bad"}}));
}

TEST_F(ReturnedValues, UnhandledTypesAreLogged)
{
    // A class of the bindings is a plain table to Lua and is reported as such. Each unhandled
    // value keeps its place in the list, so those after it don't move; the file handle differs in
    // coming back as a signed 0.
    ASSERT_EQ(run("function f() return {}, print, dorvane.Value, io.stdout end"), 0);
    ASSERT_EQ(call("f"), 0);
    EXPECT_EQ(query(), (std::vector<Returned>{{VALUE_NONE, 0, ""},
                                              {VALUE_NONE, 0, ""},
                                              {VALUE_NONE, 0, ""},
                                              {VALUE_NUMBER_SIGNED, 0, ""}}));
    const std::string prefix = "Unhandled script return value of type ";
    EXPECT_EQ(messages,
              (std::vector<LoggedMessage>{{"SCR", prefix + "'table'", SEVERITY_ERROR, 2000},
                                          {"SCR", prefix + "'function'", SEVERITY_ERROR, 2000},
                                          {"SCR", prefix + "'table'", SEVERITY_ERROR, 2000},
                                          {"SCR", prefix + "'userdata'", SEVERITY_ERROR, 2000}}));
}

TEST_F(ReturnedValues, UnreadResultsDoNotPileUp)
{
    // Three results a call over 2000 calls make 6000 values that nobody reads. Each call must
    // clear those of the one before, so only the last three remain, all of them 2000.
    ASSERT_EQ(run("n = 0 function f() n = n + 1 return n, n, n end"), 0);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(call("f"), 0) << "call " << i;
    EXPECT_EQ(query(), (std::vector<Returned>(3, {VALUE_NUMBER_FLOAT, 2000, ""})));
}

/* --- Globals and functions --- */

class Globals : public LuaEngineTest
{
};

TEST_F(Globals, MethodExistsOnlyForFunctions)
{
    ASSERT_EQ(run("function f() end number = 1"), 0);
    for (auto [name, expected] : {std::pair{"f", true}, {"number", false}, {"absent", false}}) {
        HSTRING h = nullptr;
        ASSERT_EQ(StringCreateFromUtf8String(&h, nullptr, name), 0);
        // Starts as the opposite of what is expected, so an answer that was never written can't
        // pass.
        bool exists = !expected;
        EXPECT_EQ(ScriptEngineQueryMethodExists(engine, h, &exists), 0);
        EXPECT_EQ(exists, expected) << name;
        // Succeeds for all three names, including the one that is a number and the one that
        // doesn't exist.
        EXPECT_EQ(ScriptEngineDeleteMethod(engine, h), 0);
        StringDestroy(h);
    }
}

TEST_F(Globals, IntegersBecomeLuaNumbers)
{
    // This is -(2^52), a size at which a double still holds each integer exactly, so the printed
    // digits must be the same.
    ASSERT_EQ(ScriptEngineSetInt64Simple(engine, nullptr, "big", -4503599627370496), 0);
    ASSERT_EQ(run("print(string.format('%.0f', big))"), 0);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Lua: '-4503599627370496'"});
}

// A strict mode: reading or writing an undeclared global raises.
const char kStrict[] = "setmetatable(_G, {"
                       "__index = function(_, k) error('undeclared ' .. k, 2) end, "
                       "__newindex = function(_, k) error('assigning ' .. k, 2) end})";

TEST_F(Globals, StrictModeErrorsAreReportedNotFatal)
{
    // From now on even the host's own access to a global can raise. Such access has to run
    // protected, as an error outside a protected call makes Lua end the process.
    ASSERT_EQ(run(kStrict), 0);
    HSTRING h = nullptr;
    ASSERT_EQ(StringCreateFromUtf8String(&h, nullptr, "init"), 0);
    bool exists = true;
    // A look-up that raises counts as "not there" and is not logged: the messages checked below
    // have no entry for it, although the later call of the same name does.
    EXPECT_EQ(ScriptEngineQueryMethodExists(engine, h, &exists), 0);
    EXPECT_FALSE(exists);
    StringDestroy(h);
    EXPECT_EQ(call("init"), RC_EXECUTE_LUA);
    EXPECT_EQ(ScriptEngineSetInt64Simple(engine, nullptr, "n", 1), RC_EXECUTE_LUA);
    EXPECT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "v", "Value", nullptr), RC_EXECUTE_LUA);
    EXPECT_EQ(takeTexts(),
              (std::vector<std::string>{"Error executing Lua script: 'undeclared init'",
                                        "Error executing Lua script: 'assigning n'",
                                        "Error executing Lua script: 'assigning v'"}));
    // rawset goes past the metatable, so a script can still define a global. It also shows that
    // the engine is usable after the three errors.
    ASSERT_EQ(run("rawset(_G, 'ok', 1) print(ok)"), 0);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Lua: '1'"});
}

/* --- Classes --- */

class ClassLookUp : public LuaEngineTest
{
};

TEST_F(ClassLookUp, FindsTheFourteenClassesByExactNameAndCachesThem)
{
    const char *kNames[] = {"ByteArray",       "ByteView", "GrammarManager", "Grammar",
                            "LogSrc",          "Mask",     "Results",        "Result",
                            "Structure",       "Dorvane",  "Element",        "StructureElement",
                            "StructureMapper", "Value"};
    for (const char *name : kNames) {
        const SCRIPT_CLASS_ENTRY *entry = nullptr, *again = nullptr;
        ASSERT_EQ(ScriptEngineQueryClassByName(engine, &entry, name), 0);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_STREQ(StringGetUtf8String(entry->hName), name);
        EXPECT_EQ(ScriptEngineQueryClassByName(engine, &again, name), 0);
        // The same entry must come back, not an equal one, so a pointer to it can be compared and
        // kept between look-ups.
        EXPECT_EQ(again, entry) << name;
    }
    const SCRIPT_CLASS_ENTRY *element = nullptr, *structureElement = nullptr;
    ASSERT_EQ(ScriptEngineQueryClassByName(engine, &element, "Element"), 0);
    ASSERT_EQ(ScriptEngineQueryClassByName(engine, &structureElement, "StructureElement"), 0);
    EXPECT_NE(element, structureElement);
    // Two names for one binding: the entries differ, but both lead to the same type, so either
    // name can be used for a structure element.
    EXPECT_EQ(element->pClass->ppBindingType, structureElement->pClass->ppBindingType);
}

TEST_F(ClassLookUp, OtherNamesFindNothing)
{
    for (const char *name : {"value", "VALUE", "Log", "DorString", "", "Values"}) {
        // An invalid address to start with, so null must come from the call. An unknown name is no
        // error here and returns 0, and upper and lower case count: "value" doesn't find "Value".
        const SCRIPT_CLASS_ENTRY *entry = reinterpret_cast<const SCRIPT_CLASS_ENTRY *>(1);
        EXPECT_EQ(ScriptEngineQueryClassByName(engine, &entry, name), 0);
        EXPECT_EQ(entry, nullptr) << name;
    }
    // Setting a variable does need the class, so the same miss is reported as an error here.
    EXPECT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "v", "Nothing", nullptr),
              RC_CLASS_NOT_FOUND);
}

TEST_F(ClassLookUp, WrappedObjectSurvivesGarbageCollection)
{
    VALUE *value = nullptr;
    ASSERT_EQ(ValueCreate(&value), 0);
    ASSERT_EQ(ValueSetNumberSigned(value, 5), 0);
    // Static, so that the lambda can count without a capture and still be a plain function
    // pointer. It is set back below because the variable would keep its count if the test is
    // repeated in one process.
    static int released = 0;
    released = 0;
    ASSERT_EQ(ValueSetWrapper(value, value, [](void *) -> RC { return ++released, 0; }), 0);
    ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "v", "Value", value), 0);
    // Dropping the global leaves the Lua wrapper to the collector. Two rounds are asked for since
    // Lua finalizes such an object in one cycle and frees it in a later one.
    ASSERT_EQ(run("print(swig_type(v)) v = nil collectgarbage() collectgarbage()"), 0);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Lua: 'Value *|struct Value *'"});
    // Collecting the wrapper must not release the value, which still belongs to the host. Only the
    // destroy call at the end may raise the count to 1.
    EXPECT_EQ(released, 0);
    int64_t number = 0;
    EXPECT_EQ(ValueQueryNumberSigned(value, &number), 0);
    EXPECT_EQ(number, 5);
    EXPECT_EQ(ValueDestroy(value), 0);
    EXPECT_EQ(released, 1);
}

} // namespace
