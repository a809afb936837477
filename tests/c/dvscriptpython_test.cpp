// Python engines: sub-interpreters and namespaces of their own, turns between threads, nested
// engines, output and tracebacks in the log, calls with typed arguments, returned values and
// the file-like byte view.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bytearray.h"
#include "elementscript.h"
#include "gio.h"
#include "mappertest.h"
#include "ownedstring.h"
#include "pollfor.h"
#include "pythonengine.h"
#include "scripts.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

// Each returned value as "kind:text".
std::vector<std::string> describe(DYNAMIC_ARRAY *values)
{
    std::vector<std::string> out;
    // A null array ends the loop before its first pass and gives an empty list, so callers can
    // hand over the pointer without checking it.
    for (int32_t i = 0; values != nullptr && i < values->cUsedEntries; ++i) {
        VALUE *value = static_cast<VALUE **>(values->pEntries)[i];
        VALUE_TYPE type = 0;
        ValueQueryType(value, &type);
        if (type == VALUE_NUMBER_SIGNED) {
            int64_t number = 0;
            ValueQueryNumberSigned(value, &number);
            out.push_back("signed:" + std::to_string(number));
        } else if (type == VALUE_NUMBER_FLOAT) {
            double number = 0;
            ValueQueryNumberFloat(value, &number);
            // to_chars writes the shortest digits that read back as the same number, so 1.5
            // becomes "1.5" whatever the locale. It adds no terminator, which is why one byte is
            // held back and the zero is set where the digits end.
            char text[32];
            *std::to_chars(text, text + sizeof text - 1, number).ptr = '\0';
            out.push_back(std::string("float:") + text);
        } else if (type == VALUE_BOOLEAN) {
            bool flag = false;
            ValueQueryBoolean(value, &flag);
            out.push_back(flag ? "bool:true" : "bool:false");
        } else if (type == VALUE_STRING) {
            HSTRING string = nullptr;
            ValueQueryString(value, &string);
            out.push_back("string:" + OwnedString::text(string));
        } else if (type == VALUE_BINARY) {
            const uint8_t *bytes = nullptr;
            uint64_t count = 0;
            ValueQueryData(value, &bytes, &count);
            // Built from pointer and length, so zero bytes inside the data survive and an empty
            // result becomes plain "binary:".
            out.push_back("binary:" + std::string(bytes, bytes + count));
        } else {
            // A type without a branch of its own still leaves an entry, so the number of values
            // stays right and a failed comparison shows which type arrived.
            out.push_back("type:" + std::to_string(type));
        }
    }
    return out;
}

SCRIPT_ARGUMENT signedArgument(int64_t number)
{
    SCRIPT_ARGUMENT argument{};
    argument.kind = SCRIPT_ARGUMENT_SIGNED;
    argument.value.i64Number = number;
    return argument;
}

// Adds two helpers for the common round trip: run the source that defines f, call f, then ask the
// engine for the values. The call itself hands back a return code, and the values are fetched by a
// query of their own, so both steps are checked separately.
class PythonEngine : public PythonEngineTest {
protected:
    // Runs source, calls function f without arguments and describes what it returned.
    std::vector<std::string> returnedByF(const std::string &source, RC expected = 0)
    {
        EXPECT_EQ(run(source), 0);
        EXPECT_EQ(call("f"), 0);
        DYNAMIC_ARRAY *values = nullptr;
        // The query can fail although the call went well, as with a string the conversion does not
        // support; expected lets a test name that code. values then stays null unless the query
        // set it, and describe accepts that.
        EXPECT_EQ(ScriptEngineQueryReturnedValues(engine, &values), expected);
        return describe(values);
    }

    // What f(argument) returned, as described.
    std::vector<std::string> passedThrough(const std::string &source, SCRIPT_ARGUMENT argument)
    {
        EXPECT_EQ(run(source), 0);
        // The argument goes in as the one element of the list. A kind that holds a handle or
        // pointer, such as a string or byte view, needs its owner alive until this call has
        // returned.
        EXPECT_EQ(call("f", {argument}), 0);
        DYNAMIC_ARRAY *values = nullptr;
        EXPECT_EQ(ScriptEngineQueryReturnedValues(engine, &values), 0);
        return describe(values);
    }
};

/* --- Set-up, namespaces and interpreters --- */

TEST_F(PythonEngine, SetUpRanTheProxyScriptQuietlyAndRefusesASecondSetUp)
{
    EXPECT_EQ(PythonEnvironment::setUpOutput(), "");
    HSCRIPTENGINE_MODULE again = nullptr;
    TraceCapture trace;
    // The test environment has already set up the Python module for this process, so a second
    // set-up has to be refused and leave the handle null.
    EXPECT_EQ(ScriptEngineInit(&again, SCRIPT_ENGINE_HOST_APPLICATION, 3, nullptr, nullptr),
              RC_INVALID_CONTEXT);
    EXPECT_EQ(again, nullptr);
}

TEST_F(PythonEngine, ScriptsSeeTheModuleNamesWithoutImporting)
{
    // Only sys is imported, for argv; the other names have to be in the namespace already. The
    // tuple comes back as ten values in order, which is how the expected list is read: the
    // constants first, then the subclass checks, the qualified class name, argv, and the class
    // attributes. The false shows that Element's constants are reached through the class and not
    // as flat global names.
    EXPECT_EQ(returnedByF("import sys\n"
                          "def f():\n"
                          "    return (VALUE_STRING, SEVERITY_ERROR, ENDIAN_LITTLE,\n"
                          "            issubclass(NumberValue, Value), issubclass(StringValue, Value),\n"
                          "            Value.__module__ + '.' + Value.__name__, sys.argv[0],\n"
                          "            'Element_NUMBER_FLOAT' in globals(), Element.NUMBER_FLOAT,\n"
                          "            Element.STRING_LENGTH_PASCAL)\n"),
              (std::vector<std::string>{"signed:6", "signed:2", "signed:3", "bool:true",
                                        "bool:true", "string:dorvane.Value",
                                        "string:DorvaneScript", "bool:false", "signed:2",
                                        "signed:3"}));
}

TEST_F(PythonEngine, MainInterpreterKeepsItsOwnArgvAndSysIsNotShared)
{
    // This engine works in the main interpreter, while the fixture's has one of its own. Its
    // import of sys must not make the name appear in the fixture engine's globals, which the next
    // script checks.
    SCRIPTENGINE *shared = makeEngine(SCRIPT_ENGINE_ENVIRONMENT_NONE);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(runIn(shared, "import sys\nresult = sys.argv\n"), 0);
    EXPECT_EQ(run("seen = 'sys' in globals() or 'builtins' in globals()\n"
                  "def f():\n    return seen\n"),
              0);
    EXPECT_EQ(call("f"), 0);
    DYNAMIC_ARRAY *values = nullptr;
    EXPECT_EQ(ScriptEngineQueryReturnedValues(engine, &values), 0);
    EXPECT_EQ(describe(values), std::vector<std::string>{"bool:false"});
    // run and call work on the engine member, so the shared engine takes its place for a while.
    // The fixture's own engine has to be back before the end, or TearDown would meet the one
    // destroyed here.
    SCRIPTENGINE *own = engine;
    engine = shared;
    // This source imports nothing: sys is still known from the earlier run, because an engine's
    // globals last from one run to the next. The main interpreter's argv is a list with the single
    // entry ".", not the name that the sub-interpreter sees.
    EXPECT_EQ(run("def f():\n    return sys.argv\n"), 0);
    EXPECT_EQ(call("f"), 0);
    EXPECT_EQ(ScriptEngineQueryReturnedValues(engine, &values), 0);
    EXPECT_EQ(describe(values), std::vector<std::string>{"string:."});
    engine = own;
    EXPECT_EQ(ScriptEngineDestroy(shared), 0);
}

// The name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores.
struct IsolationCase {
    const char *name;
    SCRIPT_ENGINE_ENVIRONMENT first, second;
};

// The pairs cover both ways of keeping engines apart. The application and grammar-reference
// environments bring an interpreter each, while the none and script environments have separate
// namespaces inside the main interpreter; the last case mixes the two.
const IsolationCase kIsolationCases[] = {
    {"two_sub_interpreters", SCRIPT_ENGINE_ENVIRONMENT_APPLICATION,
     SCRIPT_ENGINE_ENVIRONMENT_GRAMMAR_REFERENCE},
    {"two_namespaces_in_the_main_interpreter", SCRIPT_ENGINE_ENVIRONMENT_NONE,
     SCRIPT_ENGINE_ENVIRONMENT_SCRIPT},
    {"sub_interpreter_and_namespace", SCRIPT_ENGINE_ENVIRONMENT_APPLICATION,
     SCRIPT_ENGINE_ENVIRONMENT_NONE},
};

class PythonIsolation : public PythonEngineTest,
                        public testing::WithParamInterface<IsolationCase> {};

TEST_P(PythonIsolation, EnginesKeepTheirGlobalsApart)
{
    SCRIPTENGINE *first = makeEngine(GetParam().first);
    SCRIPTENGINE *second = makeEngine(GetParam().second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(runIn(first, "marker = 1\n"), 0);
    // The second run adds to what the first one left, so marker is 2 and the namespace is shown to
    // last. The second engine then fails on the bare name, since a global of the first would have
    // made that line succeed.
    EXPECT_EQ(runIn(first, "marker += 1\n"), 0);
    EXPECT_EQ(runIn(second, "marker\n"), RC_EXECUTE_PYTHON);
    EXPECT_EQ(ScriptEngineDestroy(second), 0);
    // Runs after the other engine is gone: the end of one engine must not clear the globals of
    // another, even in the same interpreter.
    EXPECT_EQ(runIn(first, "assert marker == 2\n"), 0);
    EXPECT_EQ(ScriptEngineDestroy(first), 0);
}

INSTANTIATE_TEST_SUITE_P(ScriptEngine, PythonIsolation, testing::ValuesIn(kIsolationCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(PythonEngine, EnginesOnTwoThreadsTakeTurnsAndKeepTheirGlobals)
{
    constexpr int kRounds = 200;
    auto work = [this](int base, int64_t *total) { // touches no member but the log source
        // Each thread has an engine with its own interpreter and one in the main interpreter. The
        // threads therefore meet both across interpreters and inside the main one, and switch
        // between the two in each round.
        SCRIPTENGINE *own = makeEngine(SCRIPT_ENGINE_ENVIRONMENT_APPLICATION);
        SCRIPTENGINE *shared = makeEngine(SCRIPT_ENGINE_ENVIRONMENT_SCRIPT);
        runIn(own, "total = " + std::to_string(base) + "\n");
        for (int i = 0; i < kRounds; ++i) {
            runIn(own, "total += 1\n");
            runIn(shared, "x = [n for n in range(50)]\n");
        }
        runIn(own, "def total_now():\n    return total\n");
        // Called directly and not through the fixture's call, which uses the engine member that
        // both threads would share.
        ScriptEngineCallMethod(own, nullptr, OwnedString("total_now").get(), nullptr);
        DYNAMIC_ARRAY *values = nullptr;
        ScriptEngineQueryReturnedValues(own, &values);
        // Anything but a single value leaves the total at 0, so a failure on the thread shows up
        // in the comparisons after the joins.
        if (values != nullptr && values->cUsedEntries == 1)
            ValueQueryNumberSigned(static_cast<VALUE **>(values->pEntries)[0], total);
        ScriptEngineDestroy(shared);
        ScriptEngineDestroy(own);
    };
    // Each thread writes its own element, and the elements are read after both joins, so they need
    // no lock. The starting values lie far apart: 200 rounds give 1200 and 5200, and an increment
    // that reached the wrong engine would change one of them.
    int64_t totals[2] = {0, 0};
    std::thread a(work, 1000, &totals[0]);
    std::thread b(work, 5000, &totals[1]);
    a.join();
    b.join();
    EXPECT_EQ(totals[0], 1000 + kRounds);
    EXPECT_EQ(totals[1], 5000 + kRounds);
}

// The thread that runs a script holds the engines' lock, and others can tell which it is.
TEST_F(PythonEngine, TheHolderOfTheEnginesLockIsTheThreadThatRunsAScript)
{
    // Zero stands for no holder. It is checked before the script starts and again after it has
    // ended, so a lock that was not given back would show.
    EXPECT_EQ(ScriptEngineQueryPythonHolderThread(), 0u);
    SCRIPTENGINE *own = makeEngine(SCRIPT_ENGINE_ENVIRONMENT_APPLICATION);
    ASSERT_NE(own, nullptr);
    std::atomic<uint64_t> runner{0};
    std::thread thread([&] {
        // The thread publishes its id before it runs the script; until then runner is 0, and the
        // loop below does not ask for the holder yet.
        runner = ScriptEngineQueryThisThread();
        runIn(own, "import time\nwhile True: time.sleep(0.001)\n");
    });
    uint64_t seen = 0;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The holder is compared with the runner again and again because the thread may have published
    // its id and not yet have the lock. The bound of 60 seconds turns a lock that is never seen
    // into a failed check, and the cancel below still ends the script.
    while ((runner == 0 || (seen = ScriptEngineQueryPythonHolderThread()) != runner) &&
           std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
    EXPECT_NE(runner.load(), 0u);
    EXPECT_EQ(seen, runner.load());
    EXPECT_NE(ScriptEngineQueryThisThread(), runner.load());
    // The script has no end of its own, so the cancel must come before the join, which would
    // otherwise wait for ever.
    EXPECT_EQ(ScriptEngineSetCanceled(own, true), 0);
    thread.join();
    EXPECT_EQ(ScriptEngineQueryPythonHolderThread(), 0u);
    EXPECT_EQ(ScriptEngineDestroy(own), 0);
}

TEST_F(PythonEngine, EngineMadeOnAnotherThreadRunsHere)
{
    SCRIPTENGINE *made = nullptr;
    // The join comes before made is read, so the write on the other thread is visible here. That
    // thread has ended by the time its engine is used.
    std::thread([&] { made = makeEngine(SCRIPT_ENGINE_ENVIRONMENT_APPLICATION); }).join();
    ASSERT_NE(made, nullptr);
    // Importing threading makes Python look at the current thread, which here is not the one that
    // made the interpreter. A third thread then reads the global back.
    EXPECT_EQ(runIn(made, "import threading\nvalue = 3\n"), 0);
    std::thread([&] { EXPECT_EQ(runIn(made, "assert value == 3\n"), 0); }).join();
    EXPECT_EQ(ScriptEngineDestroy(made), 0);
}

// While its script runs, the outer engine's output makes and runs a second engine, as a
// script that creates a structure mapper does.
struct NestedRun {
    LOGSRC *source;
    SCRIPT_ENGINE_ENVIRONMENT environment;
    // Starts at a value other than 0, so a callback that never ran, or an inner engine that could
    // not be made, fails the test's check.
    RC innerRun = -1;
    static RC output(SCRIPTENGINE *, void *context, const char *)
    {
        auto *self = static_cast<NestedRun *>(context);
        SCRIPTENGINE *inner = nullptr;
        // Runs inside the outer script's print, on the same thread and while that thread holds the
        // engines' lock. Making, running and ending the inner engine must therefore not wait for
        // the lock as a stranger would.
        ScriptEngineCreate(&inner, self->environment, nullptr, 3, self->source, nullptr);
        if (inner != nullptr) {
            ScriptEngineProcessLine(inner,
                                    OwnedString("y = sum(range(10))\nassert y == 45\n").get());
            self->innerRun = ScriptEngineEvaluate(inner);
            ScriptEngineDestroy(inner);
        }
        // The outer script gets success whatever happened inside; the inner result travels through
        // innerRun and is checked on its own.
        return 0;
    }
};

class PythonNesting : public PythonEngineTest,
                      public testing::WithParamInterface<SCRIPT_ENGINE_ENVIRONMENT> {};

TEST_P(PythonNesting, ScriptThatMakesASecondEngineCarriesOn)
{
    NestedRun nested{source, GetParam()};
    ASSERT_EQ(ScriptEngineSetOutputCallback(engine, 0, NestedRun::output, &nested), 0);
    // print calls the callback in the middle of the script. The lines after it need before from
    // the outer namespace, so the assertion fails if the inner engine's end did not put the outer
    // interpreter and its globals back.
    EXPECT_EQ(run("before = 1\nprint('make another engine')\nafter = before + 1\n"
                  "assert after == 2\n"),
              0);
    EXPECT_EQ(nested.innerRun, 0);
}

// The inner engine comes from each environment in turn, so it lives once in the main interpreter
// and once in an interpreter of its own for both kinds of each.
INSTANTIATE_TEST_SUITE_P(ScriptEngine, PythonNesting,
                         testing::Values(SCRIPT_ENGINE_ENVIRONMENT_NONE,
                                         SCRIPT_ENGINE_ENVIRONMENT_APPLICATION,
                                         SCRIPT_ENGINE_ENVIRONMENT_SCRIPT,
                                         SCRIPT_ENGINE_ENVIRONMENT_GRAMMAR_REFERENCE));

/* --- Output and errors --- */

TEST_F(PythonEngine, WritesBecomeOneMessagePerLine)
{
    // The text has no line end and stays waiting, even after the run is over. The next run
    // completes the line, and one message carries both parts without the line end; print's own
    // newline ends the second message.
    EXPECT_EQ(run("import sys\nsys.stdout.write('waits')\n"), 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(run("sys.stdout.write(' joined\\n')\nprint('second')\n"), 0);
    EXPECT_EQ(messages,
              (std::vector<LoggedMessage>{{"PYT", "Python: 'waits joined'", SEVERITY_INFO, 4000},
                                          {"PYT", "Python: 'second'", SEVERITY_INFO, 4000}}));
}

// Output without a line's end is handed on once 64 KiB wait, whole writes at a time.
TEST_F(PythonEngine, AnEndlessLineIsHandedOnInPieces)
{
    std::vector<std::string> pieces;
    // The lambda captures nothing, so it converts to the plain function pointer that the engine
    // takes; the vector reaches it through the context pointer.
    const FNSCRIPT_OUTPUT collect = [](SCRIPTENGINE *, void *context, const char *text) -> RC {
        static_cast<std::vector<std::string> *>(context)->emplace_back(text);
        return 0;
    };
    ASSERT_EQ(ScriptEngineSetOutputCallback(engine, 0, collect, &pieces), 0);
    // The limit of 64 KiB is 65,536 bytes. After 65 writes 65,000 bytes wait, and the 66th takes
    // them to 66,000, which go out as one piece. The 1000 writes give 15 such pieces, 990,000
    // bytes in all, and the last 10,000 stay below the limit.
    EXPECT_EQ(run("import sys\nfor i in range(1000): sys.stdout.write('x' * 1000)\n"), 0);
    // The callback is taken off before pieces is read and goes out of scope, since the engine
    // outlives this test's local variables.
    ASSERT_EQ(ScriptEngineSetOutputCallback(engine, 0, nullptr, nullptr), 0);
    ASSERT_GE(pieces.size(), 10u) << "the 1,000,000 bytes waited";
    size_t total = 0;
    for (const std::string &piece : pieces) {
        EXPECT_EQ(piece.size(), 66'000u);
        total += piece.size();
    }
    EXPECT_GT(total, 900'000u);
}

TEST_F(PythonEngine, DebugLogGivesOneDebugMessagePerCall)
{
    EXPECT_EQ(run("debugLog('first')\ndebugLog('second')\n"), 0);
    EXPECT_EQ(messages,
              (std::vector<LoggedMessage>{{"PYT", "Python: 'first'", SEVERITY_DEBUG, 6000},
                                          {"PYT", "Python: 'second'", SEVERITY_DEBUG, 6000}}));
    TraceCapture trace;
    // Called from C++ with no script running, so there is no engine whose log could take the
    // message. The call is refused and the reason goes to the trace instead.
    EXPECT_EQ(ScriptEngineDebugLog("outside any script"), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.contains("No script engine object available"));
}

struct ErrorCase {
    const char *name;
    const char *source;
    const char *lastLine; // the traceback's last line in the log
};

// The cases fail at different moments: while parsing, while running, and through SystemExit, which
// in a plain Python program would end the process. Each must come back as the same return code
// with the exception in the log.
const ErrorCase kErrorCases[] = {
    {"run_time_error", "x = 1\nraise ValueError('bad input')\n", "Python: 'ValueError: bad input'"},
    {"syntax_error", "def broken(:\n    pass\n", "Python: 'SyntaxError: invalid syntax'"},
    {"name_error", "undefined_name\n", "Python: 'NameError: name 'undefined_name' is not defined'"},
    {"system_exit_does_not_end_the_process", "import sys\nsys.exit(3)\n", "Python: 'SystemExit: 3'"},
};

class PythonError : public PythonEngineTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(PythonError, FailsTheRunWithTheTracebackInTheLog)
{
    EXPECT_EQ(run(GetParam().source), RC_EXECUTE_PYTHON);
    // Stops the test when nothing was logged, because back() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty());
    // Python prints the exception itself after the stack lines, so the last message is the one
    // that names the error.
    EXPECT_EQ(messages.back(),
              (LoggedMessage{"PYT", GetParam().lastLine, SEVERITY_ERROR, 2000}));
}

INSTANTIATE_TEST_SUITE_P(ScriptEngine, PythonError, testing::ValuesIn(kErrorCases),
                         [](const auto &i) { return std::string(i.param.name); });

// A script of the given source, destroyed at the end of the scope.
class OwnedScript {
public:
    explicit OwnedScript(const std::string &source)
    {
        // Google Test's ASSERT macros contain a return and cannot be used in a constructor, so the
        // checks here are EXPECT ones and a failure does not stop the test.
        EXPECT_EQ(ScriptCreate(&m_script), 0);
        EXPECT_EQ(ScriptSetLanguage(m_script, SCRIPT_LANGUAGE_PYTHON), 0);
        EXPECT_EQ(ScriptSetSource(m_script, OwnedString(source).get()), 0);
    }
    ~OwnedScript() { EXPECT_EQ(ScriptDestroy(m_script), 0); }
    // A copy would hold the same handle, and both destructors would destroy one script.
    OwnedScript(const OwnedScript &) = delete;
    OwnedScript &operator=(const OwnedScript &) = delete;
    SCRIPT *get() const { return m_script; }

private:
    SCRIPT *m_script = nullptr;
};

TEST_F(PythonEngine, LoadedScriptRunsOnEveryEvaluationAndOutlastsLines)
{
    // The script counts its own runs: the first finds no runs and takes 0, later ones add to what
    // the namespace holds. The first evaluation gives 1, and the run below gives 2, where the line
    // itself would have left 100.
    OwnedScript script("runs = globals().get('runs', 0) + 1\n"
                       "def f():\n    return runs\n");
    SCRIPTENGINE *made = nullptr;
    ASSERT_EQ(ScriptEngineCreateWithScript(&made, 1, nullptr, script.get(), source, nullptr), 0);
    // run and call use the engine member, so the new engine takes that place and made keeps the
    // fixture's. The second swap puts them back, so the engine destroyed here is the new one and
    // TearDown gets its own.
    std::swap(made, engine);
    EXPECT_EQ(ScriptEngineEvaluate(engine), 0);
    EXPECT_EQ(run("runs = 100\n"), 0); // the loaded code runs again, not the line
    EXPECT_EQ(call("f"), 0);
    DYNAMIC_ARRAY *values = nullptr;
    EXPECT_EQ(ScriptEngineQueryReturnedValues(engine, &values), 0);
    EXPECT_EQ(describe(values), std::vector<std::string>{"signed:2"});
    std::swap(made, engine);
    EXPECT_EQ(ScriptEngineDestroy(made), 0);
}

TEST_F(PythonEngine, CompiledScriptServesLaterLoadsAndKeepsItsEngine)
{
    OwnedScript script("value = 5\ndef f():\n    return value\n");
    SCRIPTENGINE *compiler = makeEngine(SCRIPT_ENGINE_ENVIRONMENT_APPLICATION);
    // Loading compiles the source and leaves the compiled code with the script, where the query
    // below finds it. That code depends on the engine that compiled it, so it has to stay usable
    // after the engine's owner lets go.
    ASSERT_EQ(ScriptEngineLoad(compiler, script.get()), 0);
    void *compiled = nullptr;
    EXPECT_EQ(ScriptQueryCompiledScript(script.get(), &compiled), 0);
    EXPECT_NE(compiled, nullptr);
    EXPECT_EQ(ScriptEngineDestroy(compiler), 0); // the script's reference keeps it
    // A new source has to replace the code compiled from the old one. The result 7 further down,
    // where the old source would have given 5, shows that later loads do not use the stale code.
    ASSERT_EQ(ScriptSetSource(script.get(), OwnedString("def f():\n    return 7\n").get()), 0);
    SCRIPTENGINE *first = makeEngine(SCRIPT_ENGINE_ENVIRONMENT_APPLICATION);
    ASSERT_EQ(ScriptEngineLoad(first, script.get()), 0);
    // This engine loads a script that another engine has already compiled. That engine is
    // destroyed before the evaluation, so the code must still work without its first owner.
    ASSERT_EQ(ScriptEngineLoad(engine, script.get()), 0);
    EXPECT_EQ(ScriptEngineDestroy(first), 0);
    EXPECT_EQ(ScriptEngineEvaluate(engine), 0);
    EXPECT_EQ(call("f"), 0);
    DYNAMIC_ARRAY *values = nullptr;
    EXPECT_EQ(ScriptEngineQueryReturnedValues(engine, &values), 0);
    EXPECT_EQ(describe(values), std::vector<std::string>{"signed:7"});
    EXPECT_EQ(ScriptQueryCompiledScript(script.get(), &compiled), 0);
    EXPECT_NE(compiled, nullptr);
}

TEST_F(PythonEngine, ScriptThatDoesNotParseLoadsAndFailsWhenRun)
{
    OwnedScript script("def broken(:\n");
    TraceCapture trace;
    // A syntax error does not make the load fail: it returns 0 and logs a message, and the
    // evaluation reports the error with its return code. A caller who checks the load alone does
    // not learn that the script is broken.
    EXPECT_EQ(ScriptEngineLoad(engine, script.get()), 0);
    EXPECT_EQ(messages.back(), (LoggedMessage{"SCR",
                                              "Error parsing Python script '<string>': "
                                              "'unknown reason'",
                                              SEVERITY_ERROR, 2000}));
    // Emptied so that the last message read below must come from the evaluation and not from the
    // load.
    messages.clear();
    EXPECT_EQ(ScriptEngineEvaluate(engine), RC_EXECUTE_PYTHON);
    EXPECT_EQ(messages.back().text, "Python: 'SyntaxError: invalid syntax'");
}

TEST_F(PythonEngine, RunWithoutSourceIsAnInvalidContext)
{
    TraceCapture trace;
    // The fixture's engine has neither a loaded script nor a line of source here, and evaluating
    // it is refused instead of counting as an empty success.
    EXPECT_EQ(ScriptEngineEvaluate(engine), RC_INVALID_CONTEXT);
}

/* --- Calls --- */

TEST_F(PythonEngine, RaisingFunctionFailsTheCallAndIsReported)
{
    EXPECT_EQ(run("def boom():\n    raise KeyError('k')\n"), 0);
    TraceCapture trace;
    EXPECT_EQ(call("boom"), RC_CALL_PYTHON_METHOD);
    // Checked before takeTexts, which empties the messages. The log holds the traceback first and
    // the summary of the call last, so the two checks look at opposite ends.
    EXPECT_EQ(messages.back(),
              (LoggedMessage{"SCR", "Error calling Python method 'boom': 'unknown reason'",
                             SEVERITY_ERROR, 2000}));
    EXPECT_EQ(takeTexts().front(), "Python: 'Traceback (most recent call last):'");
    // A function that does not exist gives the same code as one that raises; the return code does
    // not tell the two apart.
    EXPECT_EQ(call("missing"), RC_CALL_PYTHON_METHOD);
}

TEST_F(PythonEngine, CanceledEngineStopsAScriptThatAsksWithoutAnErrorMessage)
{
    // The function polls the flag and then raises. Without the cancel that exception would be
    // logged and give an error code; with it, both the call and the run answer RC_CANCELED and add
    // no message.
    const std::string waits = "def wait():\n    while not scriptCanceled():\n        pass\n"
                              "    raise RuntimeError('stopped')\n";
    EXPECT_EQ(run(waits + "assert scriptCanceled() is False\n"), 0);
    ASSERT_EQ(ScriptEngineSetCanceled(engine, true), 0);
    TraceCapture trace;
    // Counts the messages instead of expecting none, so anything the earlier run may have logged
    // does not matter.
    const size_t logged = messages.size();
    EXPECT_EQ(call("wait"), RC_CANCELED);
    EXPECT_EQ(run("wait()\n"), RC_CANCELED);
    EXPECT_EQ(messages.size(), logged);
    ASSERT_EQ(ScriptEngineSetCanceled(engine, false), 0);
    EXPECT_EQ(run("assert not scriptCanceled()\n"), 0);
}

TEST_F(PythonEngine, NineArgumentsCallNothing)
{
    EXPECT_EQ(run("called = []\ndef f(*a):\n    called.append(a)\n"), 0);
    TraceCapture trace;
    // Eight arguments are the limit. Nine are refused before the function is entered, and the list
    // shows it: after the second call with eight it holds a single entry, of length eight.
    EXPECT_EQ(call("f", std::vector<SCRIPT_ARGUMENT>(9, signedArgument(1))), RC_OUT_OF_RANGE);
    EXPECT_TRUE(trace.contains("Too many arguments for Python method call: '9'"));
    EXPECT_EQ(call("f", std::vector<SCRIPT_ARGUMENT>(8, signedArgument(1))), 0);
    EXPECT_EQ(run("assert len(called) == 1 and len(called[0]) == 8\n"), 0);
}

TEST_F(PythonEngine, ArgumentThatCannotBeMadeFailsTheCall)
{
    EXPECT_EQ(run("called = False\ndef f(*a):\n    global called\n    called = True\n"), 0);
    // An object argument needs the name of its script class, and the zeroed struct has none. The
    // trace counts parameters from 0, so the '1' it names is the second argument, after the valid
    // number.
    SCRIPT_ARGUMENT noClass{};
    noClass.kind = SCRIPT_ARGUMENT_OBJECT;
    SCRIPT_ARGUMENT unknown{};
    unknown.kind = 7;
    TraceCapture trace;
    EXPECT_EQ(call("f", {signedArgument(1), noClass}), RC_CLASS_NOT_SET);
    EXPECT_TRUE(trace.contains("No script class specified for parameter '1'"));
    EXPECT_EQ(call("f", {unknown}), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.contains("Error creating Python object for method call"));
    // An argument list that fails part of the way must not lead to a call with fewer arguments, so
    // f's flag has to be untouched after both attempts.
    EXPECT_EQ(run("assert not called\n"), 0);
}

struct ArgumentCase {
    const char *name;
    SCRIPT_ARGUMENT argument;
    std::vector<std::string> returned; // of f(x): type name and value
};

// Picks the member of value that fits the kind; signed and unsigned numbers both go in through
// u64Number. For -5 that is 18446744073709551611, the same 64 bits, which the signed kind has to
// read back as -5.
SCRIPT_ARGUMENT argumentOf(SCRIPT_ARGUMENT_KIND kind, double d, uint64_t u, bool flag = false)
{
    SCRIPT_ARGUMENT argument{};
    argument.kind = kind;
    if (kind == SCRIPT_ARGUMENT_FLOAT)
        argument.value.dNumber = d;
    else if (kind == SCRIPT_ARGUMENT_BOOLEAN)
        argument.value.bFlag = flag;
    else
        argument.value.u64Number = u;
    return argument;
}

// UINT64_MAX would arrive as -1 if it were handled as signed, and 2.75 would lose its fraction if
// it were handled as an integer. Both values are chosen so that a wrong conversion changes the
// text.
const ArgumentCase kArgumentCases[] = {
    {"float_stays_float", argumentOf(SCRIPT_ARGUMENT_FLOAT, 2.75, 0), {"string:float", "string:2.75"}},
    {"signed", argumentOf(SCRIPT_ARGUMENT_SIGNED, 0, static_cast<uint64_t>(-5)),
     {"string:int", "string:-5"}},
    {"unsigned_keeps_all_bits", argumentOf(SCRIPT_ARGUMENT_UNSIGNED, 0, UINT64_MAX),
     {"string:int", "string:18446744073709551615"}},
    {"boolean", argumentOf(SCRIPT_ARGUMENT_BOOLEAN, 0, 0, true), {"string:bool", "string:True"}},
};

class PythonArgument : public PythonEngine, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(PythonArgument, ReachesTheFunctionAsItsPythonType)
{
    // The type's name is returned beside the text because the text alone is not enough: in Python
    // bool is a subclass of int, and a flag passed as a number would still work in most scripts.
    EXPECT_EQ(passedThrough("def f(x):\n    return (type(x).__name__, str(x))\n",
                            GetParam().argument),
              GetParam().returned);
}

INSTANTIATE_TEST_SUITE_P(ScriptEngine, PythonArgument, testing::ValuesIn(kArgumentCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(PythonEngine, StringArgumentArrivesAsStr)
{
    // The argument carries the bare handle, so this owner has to live until the call is over. The
    // two letters outside ASCII take two bytes each in UTF-8, which shows a conversion that works
    // byte by byte.
    OwnedString text("grüß");
    SCRIPT_ARGUMENT argument{};
    argument.kind = SCRIPT_ARGUMENT_STRING;
    argument.value.hString = text.get();
    EXPECT_EQ(passedThrough("def f(x):\n    return (type(x).__name__, x)\n", argument),
              (std::vector<std::string>{"string:str", "string:grüß"}));
}

/* --- Returned values --- */

struct ReturnCase {
    const char *name;
    const char *expression;
    std::vector<std::string> values;
};

// A tuple or list gives one value per entry, with None left out, so three entries can become two
// values. True has to come out as a boolean although Python counts it as an int. The doubled
// backslash leaves the escape for Python to decode. A range or an iterator is not walked through
// and gives no values.
const ReturnCase kReturnCases[] = {
    {"tuple_skips_none", "(7, 'text', None)", {"signed:7", "string:text"}},
    {"list_in_order", "[1.5, True, b'ab']", {"float:1.5", "bool:true", "binary:ab"}},
    {"single_int", "-3", {"signed:-3"}},
    {"two_byte_characters", "'\\u20ac1'", {"string:€1"}},
    {"none", "None", {}},
    {"range_gives_nothing", "range(3)", {}},
    {"iterator_gives_nothing", "iter([1, 2])", {}},
};

class PythonReturn : public PythonEngine, public testing::WithParamInterface<ReturnCase> {};

TEST_P(PythonReturn, BecomesValues)
{
    EXPECT_EQ(returnedByF(std::string("def f():\n    return ") + GetParam().expression + "\n"),
              GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(ScriptEngine, PythonReturn, testing::ValuesIn(kReturnCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(PythonEngine, UnusualReturnsAreReported)
{
    TraceCapture trace;
    // A return type that is not supported counts as no values: the query still succeeds, and the
    // trace names the reason.
    EXPECT_EQ(returnedByF("def f():\n    return range(2)\n"), std::vector<std::string>{});
    EXPECT_TRUE(trace.contains("Non-implemented Python script return type"));
    // Inside a tuple, an entry that cannot be converted is logged as an error and skipped, and the
    // entries after it are still delivered. The number of values may therefore be smaller than the
    // tuple's length.
    EXPECT_EQ(returnedByF("def f():\n    return ({}, 1)\n"), std::vector<std::string>{"signed:1"});
    EXPECT_EQ(messages.back(), (LoggedMessage{"SCR", "Unhandled script return value",
                                              SEVERITY_ERROR, 2000}));
    // This character lies above U+FFFF, so Python stores the string with four bytes per character.
    // Here the query itself fails, unlike the two cases before.
    EXPECT_EQ(returnedByF("def f():\n    return '\\U0001F600'\n", RC_INVALID_PARAMETER),
              std::vector<std::string>{});
    EXPECT_TRUE(trace.contains("32 bit Unicode strings not supported"));
}

/* --- Variables and functions --- */

TEST_F(PythonEngine, SetsQueriesAndDeletesNames)
{
    // The number is set before the script that reads it: f looks limit up among the engine's
    // globals, where this call put it.
    ASSERT_EQ(ScriptEngineSetInt64Simple(engine, nullptr, "limit", -42), 0);
    EXPECT_EQ(run("def f():\n    return limit\n"), 0);
    bool exists = false;
    EXPECT_EQ(ScriptEngineQueryMethodExists(engine, OwnedString("f").get(), &exists), 0);
    EXPECT_TRUE(exists);
    EXPECT_EQ(call("f"), 0);
    DYNAMIC_ARRAY *values = nullptr;
    EXPECT_EQ(ScriptEngineQueryReturnedValues(engine, &values), 0);
    EXPECT_EQ(describe(values), std::vector<std::string>{"signed:-42"});
    EXPECT_EQ(ScriptEngineDeleteMethod(engine, OwnedString("f").get()), 0);
    EXPECT_EQ(ScriptEngineQueryMethodExists(engine, OwnedString("f").get(), &exists), 0);
    EXPECT_FALSE(exists);
    TraceCapture trace;
    // Deleting a name that is already gone returns 0 and reports the error in the log alone, so
    // the return code does not tell whether anything was deleted.
    EXPECT_EQ(ScriptEngineDeleteMethod(engine, OwnedString("f").get()), 0);
    EXPECT_EQ(messages.back().text,
              "Error deleting method in Python interpreter: 'f': 'unknown reason'");
}

// As in Lua, only what can be called counts as a method: a script runner then never calls a
// global that merely bears an entry's name.
TEST_F(PythonEngine, MethodExistsOnlyForWhatCanBeCalled)
{
    ASSERT_EQ(run("def f():\n    pass\ninit = 1\nterminate = 'no'\n"), 0);
    for (auto [name, expected] : {std::pair{"f", true}, {"init", false}, {"terminate", false}, {"absent", false}}) {
        // Starts as the opposite of the expected answer, so a query that succeeds without writing
        // the flag fails the comparison.
        bool exists = !expected;
        EXPECT_EQ(ScriptEngineQueryMethodExists(engine, OwnedString(name).get(), &exists), 0);
        EXPECT_EQ(exists, expected) << name;
    }
}

TEST_F(PythonEngine, ClassesAreLookedUpInThePythonTable)
{
    const SCRIPT_CLASS_ENTRY *element = nullptr, *structureElement = nullptr, *none = nullptr;
    EXPECT_EQ(ScriptEngineQueryClassByName(engine, &element, "Element"), 0);
    EXPECT_EQ(ScriptEngineQueryClassByName(engine, &structureElement, "StructureElement"), 0);
    // The lookup minds upper and lower case. An unknown name is no error: the code is 0 and the
    // entry stays null, so a caller has to check the pointer.
    EXPECT_EQ(ScriptEngineQueryClassByName(engine, &none, "element"), 0);
    ASSERT_NE(element, nullptr);
    ASSERT_NE(structureElement, nullptr);
    // Both names lead to the same Python type, so a structure element reaches scripts as an
    // Element.
    EXPECT_EQ(*element->pClass->ppBindingType, *structureElement->pClass->ppBindingType);
    EXPECT_EQ(none, nullptr);
}

/* --- Wrapped objects and the byte view --- */

class PythonByteView : public PythonEngine {
protected:
    // Builds the chain that the view needs: a file with 100 known bytes, a storage on it, an array
    // that holds the storage, and a view over the array. The byte at offset i is the letter i % 26
    // after A, so the expected text can be worked out from an offset: 90 % 26 is 12, which is M.
    void SetUp() override
    {
        PythonEngine::SetUp();
        std::string bytes;
        for (int i = 0; i < 100; ++i)
            bytes += static_cast<char>('A' + i % 26);
        const std::string path = folder.write("hundred.bin", bytes);
        GIO *stream = nullptr;
        ASSERT_EQ(GioCreateFile(&stream), 0);
        ASSERT_EQ(GioOpenFile(stream, GIO_OPEN_READ, path.c_str()), 0);
        ASSERT_EQ(ByteStorageCreateFromFile(&storage, stream), 0);
        // The stream is let go as soon as the storage exists; the storage is used through the rest
        // of the test without this handle.
        GioDestroy(stream);
        ASSERT_EQ(ByteArrayCreate(&array), 0);
        ASSERT_EQ(ByteArrayAppend(array, storage), 0);
        ASSERT_EQ(ByteViewCreate(&view, array), 0);
    }
    void TearDown() override
    {
        PythonEngine::TearDown(); // the engine's wrappers go first
        ByteViewDestroy(view);
        ByteArrayDestroy(array);
        ByteStorageDestroy(storage);
    }

    SCRIPT_ARGUMENT viewArgument()
    {
        SCRIPT_ARGUMENT argument{};
        argument.kind = SCRIPT_ARGUMENT_BYTE_VIEW;
        // Passes the fixture's view itself, without giving it away: TearDown still destroys it
        // after the engine and its wrappers are gone.
        argument.value.pByteView = view;
        return argument;
    }

    // A member is destroyed after TearDown has run, so the folder with the file lasts longer than
    // the storage made from it.
    TempFolder folder;
    BYTESTORAGE *storage = nullptr;
    BYTEARRAY *array = nullptr;
    BYTEVIEW *view = nullptr;
};

TEST_F(PythonByteView, ReadsSeeksAndTellsOverAFile)
{
    // Positions are kept between 0 and the length: 10 past the end gives 100, 200 back from 90
    // gives 0, and -5 from the start gives 0 as well. From 90 the read returns the last ten bytes,
    // M to V, and a read at the end returns nothing. Four bytes from 24 cross from Z to A, and the
    // next read goes on at 28, which is C.
    EXPECT_EQ(passedThrough("def f(v):\n"
                            "    out = [v.read(3)]\n"
                            "    v.seek(10, 2); out.append(v.tell())\n"
                            "    v.seek(-10, 2); out.append(v.tell())\n"
                            "    v.seek(-200, 1); out.append(v.tell())\n"
                            "    v.seek(-5); out.append(v.tell())\n"
                            "    v.seek(90); out.append(v.read())\n"
                            "    out.append(v.tell()); out.append(v.read())\n"
                            "    v.seek(24); buffer = bytearray(4)\n"
                            "    out.append(v.readinto(buffer)); out.append(bytes(buffer))\n"
                            "    out.append(v.read(-1)[:2])\n"
                            "    return out\n",
                            viewArgument()),
              (std::vector<std::string>{"binary:ABC", "signed:100", "signed:90", "signed:0",
                                        "signed:0", "binary:MNOPQRSTUV", "signed:100",
                                        "binary:", "signed:4", "binary:YZAB", "binary:CD"}));
}

TEST_F(PythonByteView, RefusesFloatOffsetsAndClosedViews)
{
    // A view object built from 0 has no view behind it and behaves like a closed file. The loop
    // tries the open view with a fraction and the closed one with a valid offset, so each refusal
    // has one cause. The last value shows that the refused seek left the position at 0.
    EXPECT_EQ(passedThrough("import warnings\n"
                            "def f(v):\n"
                            "    out = []\n"
                            "    closed = type(v)(0)\n"
                            "    for target, offset in ((v, 1.5), (closed, 0)):\n"
                            "        try:\n"
                            "            with warnings.catch_warnings():\n"
                            "                warnings.simplefilter('ignore')\n"
                            "                target.seek(offset)\n"
                            "        except (TypeError, ValueError) as e:\n"
                            "            out.append(type(e).__name__ + ': ' + str(e))\n"
                            "    return out + [v.tell()]\n",
                            viewArgument()),
              (std::vector<std::string>{"string:TypeError: integer argument expected",
                                        "string:ValueError: I/O operation on closed file",
                                        "signed:0"}));
}

TEST_F(PythonByteView, WrappedObjectIsAnInstanceOfItsClass)
{
    // The class name picks the Python type that the pointer is wrapped in, and an unknown name is
    // refused. The pointer itself carries no type here, so the caller has to give the matching
    // name.
    ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "currentByteView", "ByteView", view),
              0);
    EXPECT_EQ(returnedByF("def f():\n    return type(currentByteView).__name__\n"),
              std::vector<std::string>{"string:ByteView"});
    EXPECT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "x", "NoSuchClass", view),
              RC_CLASS_NOT_FOUND);
}

} // namespace

/* --- Cancel --- */

namespace {

// Scripts that never end by themselves, one catching the interruption.
const char *const kRunaways[] = {
    "while True:\n    pass\n",
    "def spin():\n    while True:\n        pass\nspin()\n",
    "while True:\n    try:\n        while True:\n            pass\n    except BaseException:\n        pass\n",
};

} // namespace

TEST_F(PythonEngine, CancelStopsARunawayScriptUntilCleared)
{
    ASSERT_EQ(ScriptEngineSetCanceled(engine, true), 0);
    // The cancel is already set, so each script has to stop at once. The third catches
    // BaseException and loops again, which means that a single exception thrown into it is not
    // enough and the interruption has to come back.
    for (const char *script : kRunaways) {
        SCOPED_TRACE(script);
        EXPECT_EQ(run(script), RC_CANCELED);
    }
    ASSERT_EQ(run("def f():\n    while True:\n        pass\n"), RC_CANCELED) << "the definition runs no line";
    // f was never defined, because the run above stopped before its first line. The answer is
    // still RC_CANCELED and not the code for a missing method, so the cancel takes precedence.
    EXPECT_EQ(call("f"), RC_CANCELED);
    EXPECT_TRUE(takeTexts().empty()) << "a cancel is no error with a traceback";
    ASSERT_EQ(ScriptEngineSetCanceled(engine, false), 0);
    EXPECT_EQ(run("print('again')"), 0);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Python: 'again'"});
}

// A script canceled while it imports leaves the import lock free: were the lock left with the
// script's thread, every engine made after that thread ended would wait for it for ever. The
// rounds cancel at other moments of the import.
TEST_F(PythonEngine, CancelDuringAnImportLeavesTheImportLockFree)
{
    const TempFolder folder;
    const std::string started = folder.file("started");
    // The script makes the marker file once, then imports a module that does not exist over and
    // over. A failed import is not remembered in sys.modules, so each turn goes through the import
    // system again.
    const std::string script = "open('" + started + "', 'w').close()\n"
                               "while True:\n"
                               "    try:\n"
                               "        __import__('quilvar_no_such_module')\n"
                               "    except ImportError:\n"
                               "        pass\n";
    // The wait before the cancel is round * 97 % 700 microseconds: round 7 waits 679, round 8
    // starts over at 76. The 60 rounds thus spread over the loop's different moments without any
    // random numbers.
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The marker of the last round has to go first, or the wait below would end before this
        // round's script has started.
        std::remove(started.c_str());
        ASSERT_EQ(ScriptEngineSetCanceled(engine, false), 0);
        RC rc = 0;
        std::thread importer([&] { rc = runIn(engine, script); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (access(started.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Not a wait for anything: a moment into the loop that differs from round to round.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 97 % 700));
        ASSERT_EQ(ScriptEngineSetCanceled(engine, true), 0);
        // rc is written on the importer's thread and read after this join.
        importer.join();
        EXPECT_EQ(rc, RC_CANCELED);
        ASSERT_EQ(ScriptEngineSetCanceled(engine, false), 0);
        // lock_held tells whether any thread holds the import lock. The check is an ASSERT because
        // a lock left behind would make later rounds hang instead of fail.
        ASSERT_EQ(run("import _imp\nprint(_imp.lock_held())\n"), 0);
        ASSERT_EQ(takeTexts(), std::vector<std::string>{"Python: 'False'"});
    }
}

// A loop that jumps to itself reaches no further line, so only an interruption of its thread
// stops it: a cancel from this thread while it runs, in its own interpreter and in the main one.
TEST_F(PythonEngine, CancelFromAnotherThreadStopsALoopThatReachesNoLine)
{
    TempFolder folder;
    SCRIPTENGINE *shared = makeEngine(SCRIPT_ENGINE_ENVIRONMENT_NONE);
    ASSERT_NE(shared, nullptr);
    for (SCRIPTENGINE *target : {engine, shared}) {
        // Each target has a marker of its own, so the second pass cannot mistake the first one's
        // file for its start.
        const std::string started = folder.file(target == engine ? "own" : "shared");
        SCOPED_TRACE(started);
        std::packaged_task<RC()> loop([target, started] {
            return runIn(target, "import os\nos.close(os.open('" + started +
                                     "', os.O_CREAT))\nwhile True: pass\n");
        });
        std::future<RC> result = loop.get_future();
        std::thread runner(std::move(loop));
        // One bound covers both the wait for the marker and the wait for the end, so a target gets
        // 20 seconds in all.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(ScriptEngineSetCanceled(target, true), 0);
        if (result.wait_until(bound) != std::future_status::ready) {
            // The loop keeps the engines' lock: every later test would wait on it.
            ADD_FAILURE() << "the loop did not stop";
            // The runner's thread cannot be joined while the loop runs, and destroying a joinable
            // std::thread ends the program anyway. _Exit leaves at once, without running
            // destructors or exit handlers that might wait for the lock.
            std::_Exit(EXIT_FAILURE);
        }
        runner.join();
        EXPECT_EQ(result.get(), RC_CANCELED);
        ASSERT_EQ(ScriptEngineSetCanceled(target, false), 0);
        // An interruption that was sent but not used up would strike the next script, so a
        // harmless one has to run to its end after the cancel is cleared.
        EXPECT_EQ(runIn(target, "total = sum(range(100000))\n"), 0) << "nothing is left pending";
    }
    EXPECT_EQ(ScriptEngineDestroy(shared), 0);
}

namespace {

// Waits for a run a bounded time; a run that outlives it keeps the engines' lock from every
// later test, so the program ends.
template <typename Result>
Result awaitOrEnd(std::future<Result> &run, const char *what)
{
    // A future from std::async waits in its destructor until the task is done. Returning from the
    // test after a timeout would therefore hang there, which is another reason to leave the
    // process. get may be called once, so each future is passed here a single time.
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not end";
        std::_Exit(EXIT_FAILURE);
    }
    return run.get();
}

// An output callback that holds the interpreter lock, as a long call into C does, from the
// line "hold" until the gate opens.
struct CallGate {
    // Tells the test that the script has reached the callback. A promise can be set once, so a
    // script prints "hold" a single time for each gate.
    std::promise<void> entered;
    std::promise<void> open;
    // Members are set up in the order they are declared, so this has to come after open, whose
    // future it takes.
    std::shared_future<void> opened = open.get_future().share();

    static RC output(SCRIPTENGINE *, void *context, const char *text)
    {
        auto *gate = static_cast<CallGate *>(context);
        // The callback receives the text with its line end, unlike the log, where the newline is
        // gone.
        if (std::string_view(text) == "hold\n") {
            gate->entered.set_value();
            gate->opened.wait();
        }
        return 0;
    }
};

} // namespace

// A script's standard output and error can be flushed, as a stopped generator's traceback
// does.
TEST_F(PythonEngine, OutputStreamsFlush)
{
    EXPECT_EQ(runIn(engine, "import sys\nsys.stdout.flush()\nsys.stderr.flush()\n"), 0);
}

// A cancel from another thread returns while a call into C holds the interpreter lock, and
// stops the script once the call is over.
TEST_F(PythonEngine, CancelDuringACallIntoCReturnsAtOnce)
{
    CallGate gate;
    // The callback reaches the gate through a bare pointer, so it is taken off again at the end,
    // before the gate goes out of scope.
    ASSERT_EQ(ScriptEngineSetOutputCallback(engine, 0, CallGate::output, &gate), 0);
    std::future<void> entered = gate.entered.get_future();
    SCRIPTENGINE *target = engine;
    std::future<RC> result = std::async(std::launch::async, [target] {
        return runIn(target, "print('hold')\nwhile True: pass\n");
    });
    const bool held = entered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(held) << "the script never reached its call";
    // The cancel runs on a thread of its own. Were it to block, the test would still get to open
    // the gate below, and the wait for it would end as a failed check instead of a deadlock.
    std::future<RC> cancel = std::async(std::launch::async, [target] {
        return ScriptEngineSetCanceled(target, true);
    });
    // The gate is still shut at this point, so a cancel that needs the interpreter lock could not
    // have finished within the 5 seconds.
    EXPECT_EQ(cancel.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the cancel waited for the call into C";
    gate.open.set_value();
    EXPECT_EQ(awaitOrEnd(cancel, "the cancel"), 0);
    EXPECT_EQ(awaitOrEnd(result, "the canceled script"), held ? RC_CANCELED : 0);
    ASSERT_EQ(ScriptEngineSetCanceled(engine, false), 0);
    ASSERT_EQ(ScriptEngineSetOutputCallback(engine, 0, nullptr, nullptr), 0);
}

// A script that takes the cancel trace away, or sets a trace of its own, is still stopped by a
// cancel from another thread, in its own interpreter and in the main one.
TEST_F(PythonEngine, CancelStopsAScriptThatTookTheTraceAway)
{
    TempFolder folder;
    SCRIPTENGINE *shared = makeEngine(SCRIPT_ENGINE_ENVIRONMENT_NONE);
    ASSERT_NE(shared, nullptr);
    const char *const removals[] = {"sys.settrace(None)", "sys.settrace(lambda *event: None)"};
    // Counts the marker files, so the four combinations of removal and engine each get a new one.
    // Inside this test the name hides the fixture's run, which is why the scripts go through
    // runIn.
    int run = 0;
    for (const char *removal : removals) {
        for (SCRIPTENGINE *target : {engine, shared}) {
            const std::string started = folder.file("started" + std::to_string(run++));
            SCOPED_TRACE(started + " " + removal);
            // The task copies what it uses, so it does not depend on the loop's variables.
            std::future<RC> result = std::async(std::launch::async, [target, started, removal] {
                return runIn(target, std::string("import os, sys\n") + removal +
                                         "\nos.close(os.open('" + started +
                                         "', os.O_CREAT))\nwhile True: pass\n");
            });
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(ScriptEngineSetCanceled(target, true), 0);
            EXPECT_EQ(awaitOrEnd(result, "the loop"), RC_CANCELED);
            ASSERT_EQ(ScriptEngineSetCanceled(target, false), 0);
            EXPECT_EQ(runIn(target, "total = sum(range(1000))\n"), 0);
        }
    }
    EXPECT_EQ(ScriptEngineDestroy(shared), 0);
}

// The end of a canceled engine stops a finalizer of the script's that never ends, and leaves
// none of it for a later collection to run.
TEST_F(PythonEngine, EndingACanceledEngineStopsAnEndlessFinalizer)
{
    // Lives in the main interpreter through both passes. When the target shared that interpreter,
    // an object it left behind would be found by this engine's collection below.
    SCRIPTENGINE *collector = makeEngine(SCRIPT_ENGINE_ENVIRONMENT_NONE);
    ASSERT_NE(collector, nullptr);
    for (SCRIPT_ENGINE_ENVIRONMENT environment :
         {SCRIPT_ENGINE_ENVIRONMENT_APPLICATION, SCRIPT_ENGINE_ENVIRONMENT_NONE}) {
        SCOPED_TRACE(environment);
        SCRIPTENGINE *target = makeEngine(environment);
        ASSERT_NE(target, nullptr);
        // kept is a global, so the object lives until the engine's namespace is cleared. Its
        // finalizer thus starts during the engine's end, after the script itself has long
        // returned.
        ASSERT_EQ(runIn(target, "class Spin:\n    def __del__(self):\n        while True: pass\n"
                                "kept = Spin()\n"),
                  0);
        // The cancel is set while no script runs and stays set, so it is in force when the end of
        // the engine starts the finalizer.
        ASSERT_EQ(ScriptEngineSetCanceled(target, true), 0);
        std::future<RC> ended = std::async(std::launch::async,
                                           [target] { return ScriptEngineDestroy(target); });
        EXPECT_EQ(awaitOrEnd(ended, "the engine's end"), 0);
        std::future<RC> collected = std::async(std::launch::async, [collector] {
            return runIn(collector, "import gc\ngc.collect()\n");
        });
        EXPECT_EQ(awaitOrEnd(collected, "a later collection"), 0);
    }
    EXPECT_EQ(ScriptEngineDestroy(collector), 0);
}

/* --- Threads a script started --- */

namespace {

// Starts a thread spinning in the engine's interpreter and returns once it spins; the script
// "spinning = False\nspinner.join()\n" ends it.
constexpr char kStartSpinner[] = "import threading\n"
                                 "spinning = True\n"
                                 "started = threading.Event()\n"
                                 "def spin():\n"
                                 "    started.set()\n"
                                 "    while spinning:\n"
                                 "        pass\n"
                                 "spinner = threading.Thread(target=spin, daemon=True)\n"
                                 "spinner.start()\n"
                                 "started.wait()\n";

// Runs source in engine on a thread of its own, a bounded time.
RC runBounded(SCRIPTENGINE *engine, const std::string &source, const char *what)
{
    // The task has its own copy of source. If the run outlasts the bound, the process ends in
    // awaitOrEnd and what names the culprit.
    std::future<RC> run = std::async(std::launch::async, [engine, source] {
        return PythonEngineTest::runIn(engine, source);
    });
    return awaitOrEnd(run, what);
}

struct SpinnerCase {
    const char *name;
    SCRIPT_ENGINE_ENVIRONMENT spinner; // of the engine whose script starts the thread
    SCRIPT_ENGINE_ENVIRONMENT other;   // of the engine made while it spins
};

// In each pair the two engines live in different interpreters: a sub-interpreter and the main one,
// two sub-interpreters, and the main one with a sub-interpreter.
const SpinnerCase kSpinnerCases[] = {
    {"SubInterpreterThreadMainEngine", SCRIPT_ENGINE_ENVIRONMENT_APPLICATION,
     SCRIPT_ENGINE_ENVIRONMENT_NONE},
    {"SubInterpreterThreadSubInterpreterEngine", SCRIPT_ENGINE_ENVIRONMENT_APPLICATION,
     SCRIPT_ENGINE_ENVIRONMENT_APPLICATION},
    {"MainThreadSubInterpreterEngine", SCRIPT_ENGINE_ENVIRONMENT_NONE,
     SCRIPT_ENGINE_ENVIRONMENT_APPLICATION},
};

class PythonSpinner : public PythonEngineTest, public testing::WithParamInterface<SpinnerCase> {};

} // namespace

// A thread a script started that spins in one interpreter keeps no engine of another waiting:
// one is made, runs a script, gives the lock up and takes it back within the script, and ends.
TEST_P(PythonSpinner, KeepsNoEngineOfAnotherInterpreterWaiting)
{
    SCRIPTENGINE *spinning = makeEngine(GetParam().spinner);
    ASSERT_NE(spinning, nullptr);
    // The start is bounded too, because the script waits for the new thread's event, and that
    // thread needs its turn at the interpreter to set it.
    ASSERT_EQ(runBounded(spinning, kStartSpinner, "the spinner's start"), 0);
    const SCRIPT_ENGINE_ENVIRONMENT environment = GetParam().other;
    // The whole life of the other engine runs inside the task, so its creation, its scripts and
    // its end all fall under the one bound.
    std::future<RC> other = std::async(std::launch::async, [this, environment]() -> RC {
        SCRIPTENGINE *made = makeEngine(environment);
        // A code other than 0 is enough here: it makes the check below fail without using the null
        // engine.
        if (made == nullptr)
            return RC_OUT_OF_MEMORY;
        RC rc = runIn(made, "x = 1\n");
        // sleep gives the interpreter lock up and has to win it back before x = 2 can run, while
        // the spinner is still taking its turns.
        if (rc == 0)
            rc = runIn(made, "import time\ntime.sleep(0.001)\nx = 2\n");
        EXPECT_EQ(ScriptEngineDestroy(made), 0);
        return rc;
    });
    EXPECT_EQ(awaitOrEnd(other, "the other engine"), 0);
    // The spinner reads its flag on each turn, so clearing it ends the loop, and the join makes
    // sure the thread is gone before its engine is destroyed.
    EXPECT_EQ(runBounded(spinning, "spinning = False\nspinner.join()\n", "the spinner's end"), 0);
    EXPECT_EQ(ScriptEngineDestroy(spinning), 0);
}

INSTANTIATE_TEST_SUITE_P(Interpreters, PythonSpinner, testing::ValuesIn(kSpinnerCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A cancel ends the threads the engine's scripts started, a loop that jumps to itself and one
// that catches the end; the engine runs on.
TEST_F(PythonEngine, CancelEndsTheThreadsItsScriptsStarted)
{
    // The default argument loop=loop fixes the text for each thread when its lambda is made. A
    // plain reference would be looked up when the thread runs and might give both threads the same
    // loop.
    ASSERT_EQ(run("import threading\n"
                  "loops = ['while True: pass',\n"
                  "         'while True:\\n try:\\n  while True: pass\\n except BaseException: pass']\n"
                  "threads = [threading.Thread(target=lambda loop=loop: exec(loop), daemon=True)\n"
                  "           for loop in loops]\n"
                  "for thread in threads:\n"
                  "    thread.start()\n"),
              0);
    // The cancel is cleared again at once, with no script running in between. The threads
    // therefore have to end through the cancel call itself and cannot rely on a flag that stays
    // set.
    ASSERT_EQ(ScriptEngineSetCanceled(engine, true), 0);
    ASSERT_EQ(ScriptEngineSetCanceled(engine, false), 0);
    // Each join waits 5 seconds at most, so two threads that live on take 10, which is inside the
    // 20 seconds of the bound. The test then fails with the printed list instead of ending the
    // process.
    EXPECT_EQ(runBounded(engine,
                         "for thread in threads:\n"
                         "    thread.join(5)\n"
                         "print([thread.is_alive() for thread in threads])\n",
                         "the joins"),
              0);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Python: '[False, False]'"});
}

// Ending an engine ends the threads its scripts started within a bound (the spinning thread is
// gone from the process, so it takes no more time); one blocked in a call into C is left
// running with the interpreter, which is reported.
TEST_F(PythonEngine, EndingAnEngineEndsTheThreadsItsScriptsStartedOrLeavesThem)
{
    // The first pass has the spinner alone. The second adds a thread that waits for an event to
    // which nothing else holds a reference, so it can never be set.
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "blocked" : "spinning");
        SCRIPTENGINE *target = makeEngine(SCRIPT_ENGINE_ENVIRONMENT_APPLICATION);
        ASSERT_NE(target, nullptr);
        // The spinner reads no global: clearing the namespace does not end it.
        ASSERT_EQ(runBounded(target,
                             std::string("import threading\n"
                                         "started = threading.Event()\n"
                                         "def spin(started=started):\n"
                                         "    started.set()\n"
                                         "    while True:\n"
                                         "        pass\n"
                                         "spinner = threading.Thread(target=spin, daemon=True)\n"
                                         "spinner.start()\n"
                                         "started.wait()\n"
                                         "print(spinner.native_id)\n") +
                                 (blocked ? "threading.Thread(target=threading.Event().wait,"
                                            " daemon=True).start()\n"
                                          : ""),
                             "the threads' start"),
                  0);
        const std::vector<std::string> printed = takeTexts();
        ASSERT_EQ(printed.size(), 1u);
        // The message is "Python: '" with the thread's id and a closing quote, nine characters
        // before and one after. For "Python: '4711'" the size is 14, and 14 - 10 leaves the four
        // digits. Linux keeps a folder of that name under /proc/self/task for as long as the
        // thread exists.
        const std::string task = "/proc/self/task/" +
                                 printed[0].substr(strlen("Python: '"), printed[0].size() - 10);
        ASSERT_TRUE(std::filesystem::exists(task)) << task;
        TraceCapture trace;
        std::future<RC> ended =
            std::async(std::launch::async, [target] { return ScriptEngineDestroy(target); });
        EXPECT_EQ(awaitOrEnd(ended, "the engine's end"), 0);
        // Polls because a thread's folder goes a moment after the thread has ended, which may be
        // later than the return of the engine's end.
        EXPECT_TRUE(pollFor([&] { return !std::filesystem::exists(task); },
                            std::chrono::seconds(10)))
            << "the spinning thread still runs after its engine's end";
        // The report is expected in the blocked pass alone and has to count one thread. Two would
        // mean that the spinner was still alive when the engine gave up waiting.
        EXPECT_EQ(trace.contains("Python script left 1 threads running; its interpreter stays"),
                  blocked);
        EXPECT_FALSE(
            trace.contains("Python script left 2 threads running; its interpreter stays"));
    }
}

// A thread that hands its releases on (a window's) drops a grammar's compiled script and ends
// that script's engine at once while a script of another engine holds the engines' lock in a
// call into C; the engine ends once the call is over.
TEST_F(PythonEngine, ReleasesHandedOnNeverWaitForAScriptThatHoldsTheLock)
{
    TempFolder folder;
    const std::string ended = folder.file("ended");
    SCRIPT *script = nullptr;
    ASSERT_EQ(ScriptCreate(&script), 0);
    ASSERT_EQ(ScriptSetLanguage(script, SCRIPT_LANGUAGE_PYTHON), 0);
    // The finalizer of the global noted makes the file, so the file's existence shows that the
    // engine's namespace has really been cleared.
    ASSERT_EQ(ScriptSetSource(script, OwnedString("class Noted:\n"
                                                  "    def __del__(self):\n"
                                                  "        open('" + ended + "', 'w').close()\n"
                                                  "noted = Noted()\n"
                                                  "x = 1\n")
                                          .get()),
              0);
    SCRIPTENGINE *okPy = makeEngine(SCRIPT_ENGINE_ENVIRONMENT_APPLICATION);
    ASSERT_NE(okPy, nullptr);
    ASSERT_EQ(ScriptEngineLoad(okPy, script), 0); // its compiled code keeps the engine
    ASSERT_EQ(ScriptEngineEvaluate(okPy), 0);

    CallGate gate;
    ASSERT_EQ(ScriptEngineSetOutputCallback(engine, 0, CallGate::output, &gate), 0);
    std::future<void> entered = gate.entered.get_future();
    SCRIPTENGINE *stuck = engine;
    // This script prints and then ends by itself; it keeps the engines' lock just as long as the
    // callback waits at the gate.
    std::future<RC> stuckRun =
        std::async(std::launch::async, [stuck] { return runIn(stuck, "print('hold')\n"); });
    const bool held = entered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(held) << "the other script never reached its call";
    std::future<void> released = std::async(std::launch::async, [okPy, script] {
        // Called on the thread that does the releases, and before them, since it changes how this
        // thread's later releases are carried out.
        ScriptEngineHandReleasesOn();
        EXPECT_EQ(ScriptEngineDestroy(okPy), 0);
        // The engine has two owners, its creator and the script's compiled code. With this second
        // release none is left, so the engine is due to end while the lock is still taken.
        EXPECT_EQ(ScriptDestroy(script), 0);
    });
    EXPECT_EQ(released.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the releases waited for the other script";
    // The finalizer is Python code and needs the lock. A file at this point, with the gate shut,
    // would mean that it ran beside the other script.
    EXPECT_FALSE(std::filesystem::exists(ended)) << "the engine ended under the other's lock";
    gate.open.set_value();
    EXPECT_EQ(awaitOrEnd(stuckRun, "the other script"), 0);
    awaitOrEnd(released, "the releases");
    // The calls returned before the work was done, so the end has to be waited for. It can come at
    // any time after the gate has opened.
    EXPECT_TRUE(pollFor([&] { return std::filesystem::exists(ended); }, std::chrono::seconds(20)))
        << "the handed-on releases never ran";
    ASSERT_EQ(ScriptEngineSetOutputCallback(engine, 0, nullptr, nullptr), 0);
}

namespace {

// A script element that loops for ever in each language, stopped by the mapper's cancel from
// another thread while it runs.
class MapperCancel : public MapperTest, public testing::WithParamInterface<SCRIPT_LANGUAGE> {
protected:
    void SetUp() override
    {
        MapperTest::SetUp();
        // Python is set up once per process by the test environment, so its module just has to be
        // there. Lua has no such environment here, so this fixture makes its module and ends it in
        // TearDown.
        if (GetParam() == SCRIPT_LANGUAGE_PYTHON) {
            ASSERT_NE(PythonEnvironment::module(), nullptr);
        } else {
            ASSERT_EQ(ScriptEngineInit(&lua, SCRIPT_ENGINE_HOST_APPLICATION, SCRIPT_LANGUAGE_LUA, nullptr, nullptr),
                      0);
        }
    }
    void TearDown() override
    {
        if (lua != nullptr) {
            EXPECT_EQ(ScriptEngineTerminate(lua), 0);
        }
        MapperTest::TearDown();
    }
    // Stays null in the Python case, and TearDown then leaves the module alone, which belongs to
    // the environment.
    HSCRIPTENGINE_MODULE lua = nullptr;
};

TEST_P(MapperCancel, StopsAScriptElementThatNeverEnds)
{
    HSTRUCTURE record = structure("Rec");
    STRUCTURE_ELEMENT *scripted = element(record, ELEMENT_SCRIPT, "spin");
    TempFolder folder;
    const std::string spinning = folder.file("spinning"); // made as the loop begins
    // Both versions make the marker file and then loop without end. The file tells the canceller
    // that the loop is being reached, so the cancel does not come before the mapping has begun.
    const std::string spin = GetParam() == SCRIPT_LANGUAGE_PYTHON
                                   ? "open('" + spinning + "', 'w').close()\nwhile True:\n    pass\n"
                                   : "io.open('" + spinning + "', 'w'):close() while true do end";
    OwnedString loop(spin.c_str());
    ASSERT_EQ(StructureElementScriptSetLanguage(scripted, GetParam()), 0);
    ASSERT_EQ(StructureElementScriptSetSource(scripted, loop.get()), 0);
    number(record, "v");
    setBytes({1, 2});
    ASSERT_EQ(ResultsCreate(&results), 0);
    STRUCTURE_MAPPER *mapper = nullptr;
    ASSERT_EQ(StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, grammar, array, source), 0);
    // pollFor's result is checked with EXPECT, which does not return, so the cancel is sent even
    // when the marker never appeared. Otherwise ProcessFile might not come back on the main
    // thread.
    std::thread canceller([mapper, &spinning] {
        EXPECT_TRUE(pollFor([&] { return std::filesystem::exists(spinning); })) << "the loop never began";
        EXPECT_EQ(StructureMapperSetCanceled(mapper), 0);
    });
    bool failed = false;
    const RC rc = StructureMapperProcessFile(mapper, results, &failed, nullptr); // without the cancel: never
    // The canceller uses the mapper, so it has to be finished before the mapper is destroyed.
    canceller.join();
    EXPECT_EQ(StructureMapperDestroy(mapper), 0);
    EXPECT_EQ(rc, 0); // a canceled run is no failure
    EXPECT_FALSE(failed);
    EXPECT_TRUE(logged("Structure mapping canceled"));
}

INSTANTIATE_TEST_SUITE_P(ScriptEngine, MapperCancel, testing::Values(SCRIPT_LANGUAGE_LUA, SCRIPT_LANGUAGE_PYTHON),
                         [](const auto &info) { return std::string(info.param == SCRIPT_LANGUAGE_LUA ? "Lua" : "Python"); });

} // namespace

/* --- The end after a cancel --- */

namespace {

// A script that never ends by itself through an event loop or threads of its own; it calls
// note() once it is under way, on the thread that waits for events if it idles in C there.
struct EndlessScript {
    const char *name;
    const char *body;
    // Set for scripts whose thread sleeps inside the system's event wait. For these the cancel
    // should arrive during that sleep, so the test waits for it and not just for note().
    bool idlesInC = false;
};

// Whether the thread of the process that noted its id in the file waits for events in C.
bool waitsForEvents(const std::string &noted)
{
    // The file may exist before the id has been written to it. The read then fails, call is never
    // opened and the answer is false, so a caller that polls simply asks again.
    std::ifstream note(noted);
    std::string thread;
    std::ifstream call;
    if (note >> thread)
        call.open("/proc/self/task/" + thread + "/syscall");
    long number = -1;
    // On Linux the first field is the number of the system call in which the thread is blocked. A
    // running thread shows the word "running" instead, which does not read as a number and gives
    // false.
    return call >> number && (number == SYS_epoll_wait || number == SYS_epoll_pwait);
}

// Some cases are busy: sleep(0) hands control back to the event loop, which has work again at
// once. Others idle: run_forever has nothing left after note, and the executor case awaits a sleep
// of a million seconds on a worker thread. The rest resist the end, by swallowing the task's
// cancel, by awaiting in a finally block, through a finalizer, or with a pool thread still asleep.
const EndlessScript kEndlessScripts[] = {
    {"asyncio_run", "import asyncio\n"
                    "async def spin():\n"
                    "    note()\n"
                    "    while True:\n"
                    "        await asyncio.sleep(0)\n"
                    "asyncio.run(spin())\n"},
    {"task_that_ignores_its_cancel", "import asyncio\n"
                                     "async def stubborn():\n"
                                     "    note()\n"
                                     "    while True:\n"
                                     "        try:\n"
                                     "            await asyncio.sleep(0)\n"
                                     "        except asyncio.CancelledError:\n"
                                     "            pass\n"
                                     "async def main():\n"
                                     "    await asyncio.create_task(stubborn())\n"
                                     "asyncio.run(main())\n"},
    {"run_forever", "import asyncio\n"
                    "loop = asyncio.new_event_loop()\n"
                    "loop.call_soon(note)\n"
                    "loop.run_forever()\n",
     true},
    {"async_generator_whose_finaliser_awaits", "import asyncio\n"
                                               "async def ticks():\n"
                                               "    try:\n"
                                               "        while True:\n"
                                               "            yield\n"
                                               "    finally:\n"
                                               "        while True:\n"
                                               "            await asyncio.sleep(0)\n"
                                               "async def main():\n"
                                               "    note()\n"
                                               "    async for _ in ticks():\n"
                                               "        await asyncio.sleep(0)\n"
                                               "asyncio.run(main())\n"},
    {"executor_sleep", "import asyncio, time\n"
                       "async def main():\n"
                       "    loop = asyncio.get_running_loop()\n"
                       "    loop.call_soon(note)\n"
                       "    await loop.run_in_executor(None, time.sleep, 10**6)\n"
                       "asyncio.run(main())\n",
     true},
    {"finalizer_that_never_ends", "class Spin:\n"
                                  "    def __del__(self):\n"
                                  "        while True: pass\n"
                                  "kept = Spin()\n"
                                  "note()\n"
                                  "while True: pass\n"},
    {"thread_pool_left_running", "import concurrent.futures, time\n"
                                 "pool = concurrent.futures.ThreadPoolExecutor()\n"
                                 "pool.submit(time.sleep, 10**6)\n"
                                 "note()\n"
                                 "while True: pass\n"},
};

// Runs work on a thread of its own and waits for it a bounded time; work that outlives it ends
// this run of the program, what did not end named on standard error.
RC endsWithinABound(std::function<RC()> work, const char *what)
{
    std::packaged_task<RC()> task(std::move(work));
    std::future<RC> result = task.get_future();
    // The thread is detached and the future comes from a packaged_task, whose future does not wait
    // in its destructor. Neither can hold up the exit below.
    std::thread(std::move(task)).detach();
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        fprintf(stderr, "%s did not end\n", what);
        // The checks run in a process started for the purpose, whose exit code is the verdict, so
        // a code other than 0 fails the test there.
        std::_Exit(EXIT_FAILURE);
    }
    return result.get();
}

class PythonEndAfterCancel
    : public PythonEngineTest,
      public testing::WithParamInterface<std::tuple<EndlessScript, SCRIPT_ENGINE_ENVIRONMENT>> {
protected:
    // Runs the script in an engine of environment, cancels it from this thread, ends the
    // engine, then Python; whether each did as it should.
    bool endAfterCancel(const EndlessScript &script, SCRIPT_ENGINE_ENVIRONMENT environment)
    {
        const TempFolder folder;
        const std::string started = folder.file("started");
        SCRIPTENGINE *target = makeEngine(environment);
        // note writes the id that the system gives the thread, the same number that names its
        // folder under /proc. It is put in front of the script's body, which calls it.
        const std::string source =
            "import threading\ndef note():\n    with open('" + started + "', 'w') as file:\n"
            "        file.write(str(threading.get_native_id()))\n" + script.body;
        std::packaged_task<RC()> run([target, source] { return runIn(target, source); });
        std::future<RC> ran = run.get_future();
        std::thread(std::move(run)).detach();
        // For a script that idles in C the marker is not enough: the thread writes it before it
        // goes to sleep. Asking for the event wait as well makes the cancel meet a thread that
        // runs no Python code.
        const bool began = pollFor([&] {
            return std::filesystem::exists(started) &&
                   (!script.idlesInC || waitsForEvents(started));
        });
        const bool canceled = ScriptEngineSetCanceled(target, true) == 0;
        const bool stopped =
            endsWithinABound([&ran] { return ran.get(); }, "the canceled script") == RC_CANCELED;
        // Both engines have to be gone before Python ends, the fixture's own included. If the
        // first end fails, the second is not tried and the result is false.
        const bool ended = endsWithinABound([target] { return ScriptEngineDestroy(target); },
                                            "the engine's end") == 0 &&
                           ScriptEngineDestroy(engine) == 0;
        // An unhandled SIGALRM kills the process, so an end of Python that hangs shows up as death
        // by a signal and not as exit code 0. The other steps use a helper thread for their bound,
        // which this one cannot.
        alarm(30); // Python ends on the thread it began on; an end that waits on is killed
        const bool finished = ScriptEngineTerminate(PythonEnvironment::module()) == 0;
        // The caller turns this into the argument of _Exit, so TearDown does not run in that
        // process, where the fixture's engine is already destroyed.
        return began && canceled && stopped && ended && finished;
    }
};

} // namespace

// A canceled script stops, then its engine and Python end, each within a bound, whatever loop or
// threads the script left behind, in its own interpreter and in the main one. Python ends once
// per process: the check runs in a fresh run of this test program.
TEST_P(PythonEndAfterCancel, EndsWithinABound)
{
    const auto &[script, environment] = GetParam();
    // In this style the child starts the test program anew and runs just this test, up to and
    // including its set-up. The default style forks instead, and a fork copies the calling thread
    // alone, which does not suit a process with threads and locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Python's _asyncio keeps memory past Python's end: the sanitizer's count at exit is left out.
    EXPECT_EXIT(std::_Exit(endAfterCancel(script, environment) ? 0 : 1),
                testing::ExitedWithCode(0), "");
}

// Seven scripts in two environments give 14 tests, with names such as asyncio_run_own_interpreter.
// Each of them ends Python in its own process.
INSTANTIATE_TEST_SUITE_P(
    ScriptEngine, PythonEndAfterCancel,
    testing::Combine(testing::ValuesIn(kEndlessScripts),
                     testing::Values(SCRIPT_ENGINE_ENVIRONMENT_APPLICATION,
                                     SCRIPT_ENGINE_ENVIRONMENT_NONE)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == SCRIPT_ENGINE_ENVIRONMENT_NONE ? "_main_interpreter"
                                                                           : "_own_interpreter");
    });
