// Script runners in Lua and Python: every script type through its entry functions, "init" and
// "terminate", the choice between bit and byte functions of data-type scripts, scripts that
// fail, operations on scripts of the wrong type, data-type scripts sharing one engine, and
// custom elements that read their length and answer their editability through their scripts.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dvgrammar.h"
#include "elementcustom.h"
#include "elementtest.h"
#include "pythonengine.h"
#include "results.h"
#include "scriptrunner.h"
#include "structure.h"
#include "structuremapperint.h"
#include "tracecapture.h"

namespace
{

// Both spellings of one script; each is preceded by show(...), which prints its arguments
// separated by blanks: numbers and texts as they are, objects by their class name.
struct Source {
    // Each test uses only the spelling of its fixture's language; the expected lines are the same
    // for both.
    const char *lua;
    const char *python;
};

// swig_type gives a name with a pointer mark, such as "Result *", and the pattern keeps its
// leading word. ipairs stops at the first nil, so a nil argument and those after it would not be
// printed.
const char kLuaShow[] = "function show(...)\n"
                        "  local parts = {}\n"
                        "  for i, x in ipairs({...}) do\n"
                        "    parts[i] = type(x) == 'userdata' and swig_type(x):match('^(%w+)')\n"
                        "               or tostring(x)\n"
                        "  end\n"
                        "  print(table.concat(parts, ' '))\n"
                        "end\n";

// Whatever is neither int nor str is shown by its class name, so None would print as NoneType.
const char kPythonShow[] = "def show(*args):\n"
                           "    print(' '.join(str(a) if isinstance(a, (int, str))\n"
                           "                   else type(a).__name__ for a in args))\n";

// Tests take their expected codes from here, which lets one test body serve both languages.
struct Language {
    const char *name;
    SCRIPT_LANGUAGE language;
    RC evaluateFailure; // a top level that raises
    RC callFailure;     // an entry function that raises or does not exist
};

// Lua answers both kinds of failure with one code, while Python tells a failing top level from a
// failing call.
const Language kLua = {"Lua", SCRIPT_LANGUAGE_LUA, RC_EXECUTE_LUA, RC_EXECUTE_LUA};
const Language kPython = {"Python", SCRIPT_LANGUAGE_PYTHON, RC_EXECUTE_PYTHON,
                          RC_CALL_PYTHON_METHOD};

using Lines = std::vector<std::string>;

// The trace line of a failure passed on with rc.
std::string failureLine(RC rc)
{
    // The wording has to match the trace exactly, since tests look for this line with
    // TraceCapture::contains.
    const char *text = nullptr;
    EXPECT_EQ(ErrorQueryText(rc, &text), 0);
    return std::string("Encountered error '") + text + "' ('" + std::to_string(rc) + "')";
}

// The log, a given engine of the language and the objects that entry functions receive.
class RunnerTest : public LuaEngineTest
{
  public:
    using LuaEngineTest::log;
    using LuaEngineTest::source;

    // Takes the place of SetUp, because derived fixtures get the language out of parameters of
    // different shapes. The base sets up an engine first; for Python that one is destroyed and
    // replaced by a Python engine on the same log source, so engine suits the language in either
    // case.
    void setUpLanguage(const Language &language)
    {
        m_language = language;
        LuaEngineTest::SetUp();
        if (language.language == SCRIPT_LANGUAGE_PYTHON) {
            ASSERT_NE(PythonEnvironment::module(), nullptr);
            ASSERT_EQ(ScriptEngineDestroy(engine), 0);
            // Cleared so that a failed creation below does not leave a pointer to the destroyed
            // engine for the teardown.
            engine = nullptr;
            ASSERT_EQ(ScriptEngineCreate(&engine, SCRIPT_ENGINE_ENVIRONMENT_APPLICATION, nullptr,
                                         SCRIPT_LANGUAGE_PYTHON, source, nullptr),
                      0);
        }
        // The array stays empty unless a CustomRead fills it. Most tests only pass ranges through
        // to the scripts and read no bytes.
        ASSERT_EQ(ByteArrayCreate(&array), 0);
        ASSERT_EQ(ByteViewCreate(&view, array), 0);
        ASSERT_EQ(GrammarCreate(&grammar, nullptr, 0), 0);
        ASSERT_EQ(ResultsCreate(&results), 0);
        ASSERT_EQ(ValueCreate(&value), 0);
        // 300 needs nine bits, so it fits the 16-bit element below but would not fit a single
        // byte.
        ASSERT_EQ(ValueSetNumberUnsigned(value, 300), 0);
        // A structure from bit 8 holding one 16-bit element result.
        ASSERT_EQ(ResultsAddStructureStart(results, view, nullptr, 8, 0, nullptr, false, nullptr),
                  0);
        // elementResult is handed out from within results. It is what fillBack later writes back,
        // with start 8 and length 16.
        ASSERT_EQ(ResultsAddStructureElement(results, view, element, 16, 0, value, &elementResult),
                  0);
        // The structure ends at bit 24, its start at 8 plus the 16 bits of its element.
        ASSERT_EQ(ResultsAddStructureEnd(results, view, 24, nullptr), 0);
    }
    // Releases in the reverse order of creation: results before the grammar, the view before the
    // array it shows. elementResult is not released by itself, and the base comes last because it
    // set up first.
    void TearDown() override
    {
        EXPECT_EQ(ValueDestroy(value), 0);
        EXPECT_EQ(ResultsDestroy(results), 0);
        EXPECT_EQ(GrammarDestroy(grammar), 0);
        EXPECT_EQ(ByteViewDestroy(view), 0);
        EXPECT_EQ(ByteArrayDestroy(array), 0);
        LuaEngineTest::TearDown();
    }

    // A new script of type with show(...) and the source of the fixture's language.
    SCRIPT *script(SCRIPT_TYPE type, const Source &text)
    {
        // One flag picks both the show function and the script text, so the two are always in the
        // same language.
        const bool lua = m_language.language == SCRIPT_LANGUAGE_LUA;
        const std::string full =
            std::string(lua ? kLuaShow : kPythonShow) + (lua ? text.lua : text.python);
        SCRIPT *made = nullptr;
        EXPECT_EQ(ScriptCreate(&made), 0);
        // This local hides the fixture's log source of the same name for the rest of the method.
        Text source(full.c_str());
        EXPECT_EQ(ScriptSetSource(made, source), 0);
        EXPECT_EQ(ScriptSetLanguage(made, m_language.language), 0);
        EXPECT_EQ(ScriptSetType(made, type), 0);
        // The caller takes over the reference and has to release it with ScriptDestroy.
        return made;
    }

    // A runner of a new script on an engine of its own (shared: on the fixture's engine).
    SCRIPT_RUNNER *runner(SCRIPT_TYPE type, const Source &text, bool shared = false)
    {
        SCRIPT *made = script(type, text);
        SCRIPT_RUNNER *runner = nullptr;
        // A null engine makes the runner set up its own; with shared, scripts run one after
        // another meet in the fixture's engine. A failure here does not stop the test, which is
        // why callers check the returned runner for null before using it.
        EXPECT_EQ(
            ScriptRunnerCreateWithEngine(&runner, made, source, nullptr, shared ? engine : nullptr),
            0);
        // Drops this method's reference right away. The tests go on using the runner after that,
        // so it must not depend on the reference made here.
        EXPECT_EQ(ScriptDestroy(made), 0);
        return runner;
    }

    // What the scripts printed since the last call, without the language prefix.
    Lines printed()
    {
        Lines lines;
        for (const LoggedMessage &m : messages) {
            // Output of print arrives under number 4000. Other messages, such as errors numbered
            // 2000, are skipped here but still cleared below.
            if (m.number != 4000)
                continue;
            // Cuts out what stands between the quotes. For "X: 'top'" open is 1 and the size 8, so
            // 8 - 1 - 4 = 3 characters from index 4 give "top". The first match is taken, so the
            // printed text may itself contain a colon and a quote.
            const size_t open = m.text.find(": '");
            lines.push_back(m.text.substr(open + 3, m.text.size() - open - 4));
        }
        // Empties the whole log, not just the printed lines, so a test that wants to look at
        // errors has to do that before calling printed().
        messages.clear();
        return lines;
    }

    // Runs the data-type entry over bits 16 to 40; *inBits (may be null) tells which one ran.
    RC parse(SCRIPT_RUNNER *runner, bool *inBits = nullptr)
    {
        // Start and length, not start and end: the range covers bits 16 up to but not including
        // 40, and scripts see 16 and 24.
        const BYTEARRAYRANGE bits = {16, 24};
        // A local takes the answer so that callers who do not care can pass null for inBits.
        bool bitFunction = false;
        RC rc = ScriptRunnerProcessDataType(runner, element, &bits, view, results, &bitFunction);
        if (inBits)
            *inBits = bitFunction;
        return rc;
    }

    // The start and length that the script receives come from elementResult, not from an argument
    // here.
    RC fillBack(SCRIPT_RUNNER *runner)
    {
        return ScriptRunnerProcessDataTypeBack(runner, elementResult, value, array);
    }

    // Empty until setUpLanguage copies the parameter; script() depends on it to choose the
    // language.
    Language m_language{};
    BYTEARRAY *array = nullptr;
    BYTEVIEW *view = nullptr;
    GRAMMAR *grammar = nullptr;
    RESULTS *results = nullptr;
    VALUE *value = nullptr;
    // Valid as long as results is, and so not destroyed separately.
    RESULT *elementResult = nullptr;
    Element element{ELEMENT_CUSTOM, "custom"};
};

// The plain case, one parameter that is the language itself. EntryFunction adds a second
// dimension.
class Runner : public RunnerTest, public testing::WithParamInterface<Language>
{
  protected:
    void SetUp() override { setUpLanguage(GetParam()); }
};

std::string languageName(const testing::TestParamInfo<Language> &info)
{
    return info.param.name;
}

// Instantiates a suite once for Lua and once for Python, with the language name closing each test
// name.
#define RUNNER_SUITE(suite)                                                                        \
    INSTANTIATE_TEST_SUITE_P(ScriptRunner, suite, testing::Values(kLua, kPython), languageName)

/* --- Creation, "init" and "terminate" --- */

const Source kLifecycle = {"show('top')\n"
                           "function init() show('init') end\n"
                           "function terminate() show('terminate') end\n",
                           "show('top')\n"
                           "def init():\n    show('init')\n"
                           "def terminate():\n    show('terminate')\n"};

// printed() clears the log, so the second check sees only what destruction added: neither the top
// level nor init ran again.
TEST_P(Runner, CreationRunsTopLevelAndInitOnceAndDestructionRunsTerminate)
{
    SCRIPT_RUNNER *generic = runner(SCRIPT_TYPE_GENERIC, kLifecycle);
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(printed(), (Lines{"top", "init"}));
    EXPECT_EQ(ScriptRunnerDestroy(generic), 0);
    EXPECT_EQ(printed(), (Lines{"terminate"}));
}

// The script defines terminate, yet nothing is printed: a runner calls terminate only after an
// init of the same script.
TEST_P(Runner, TerminateWithoutInitIsNeverCalled)
{
    SCRIPT_RUNNER *generic =
        runner(SCRIPT_TYPE_GENERIC, {"function terminate() show('terminate') end\n",
                                     "def terminate():\n    show('terminate')\n"});
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(ScriptRunnerDestroy(generic), 0);
    EXPECT_EQ(printed(), Lines{});
}

// init is empty but needed, because terminate is not run without it. After terminate has run at
// the end marker the runner has to remember that, or destruction would call it a second time.
TEST_P(Runner, ResultsScriptSeesEveryResultAndTerminatesOnceAtTheEnd)
{
    SCRIPT_RUNNER *processor =
        runner(SCRIPT_TYPE_PROCESS_RESULTS, {"function init() end\n"
                                             "function processResult(r) show('result', r) end\n"
                                             "function terminate() show('terminate') end\n",
                                             "def init():\n    pass\n"
                                             "def processResult(r):\n    show('result', r)\n"
                                             "def terminate():\n    show('terminate')\n"});
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(ScriptRunnerProcessResults(processor, results, true), 0);
    // The root, the structure start and its element, then the end marker.
    EXPECT_EQ(printed(), (Lines{"result Result", "result Result", "result Result", "terminate"}));
    EXPECT_EQ(ScriptRunnerDestroy(processor), 0);
    EXPECT_EQ(printed(), Lines{}) << "terminate ran at the end marker already";
}

// An init that raises does not count as done: the second case defines terminate, but only "init"
// may be printed. In the first case the line shown before the error proves that the top level was
// really started.
TEST_P(Runner, FailuresAtCreationHandOutNoRunner)
{
    struct Case {
        const char *name;
        Source text;
        RC rc;
        Lines printed;
    };
    // Not static, since the expected codes depend on the language of the running test.
    const Case cases[] = {
        {"top_level_raises",
         {"show('top') error('broken top')\n", "show('top')\nraise ValueError('broken top')\n"},
         m_language.evaluateFailure,
         {"top"}},
        {"init_raises",
         {"function init() show('init') error('broken init') end\n"
          "function terminate() show('terminate') end\n",
          "def init():\n    show('init')\n    raise ValueError('broken init')\n"
          "def terminate():\n    show('terminate')\n"},
         m_language.callFailure,
         {"init"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SCRIPT *made = script(SCRIPT_TYPE_GENERIC, c.text);
        // Starts as null and must still be null after the failure, so there is nothing for the
        // test to destroy except the script.
        SCRIPT_RUNNER *none = nullptr;
        TraceCapture trace;
        EXPECT_EQ(ScriptRunnerCreate(&none, made, source, nullptr), c.rc);
        EXPECT_EQ(none, nullptr);
        EXPECT_TRUE(trace.contains(failureLine(c.rc)));
        // Searched before printed() is called, because that clears the messages.
        bool errorLogged = false;
        for (const LoggedMessage &m : messages)
            errorLogged = errorLogged || m.severity == SEVERITY_ERROR;
        EXPECT_TRUE(errorLogged) << "the script's own error is in the log";
        EXPECT_EQ(printed(), c.printed);
        EXPECT_EQ(ScriptDestroy(made), 0);
    }
}

// The counter lives in the script. The first call raises it to 1 and fails, the second to 2 and
// prints "call 2", which shows that the failure neither reset the engine's state nor blocked later
// calls.
TEST_P(Runner, FailingEntryLeavesTheRunnerUsableAndTerminateStillRuns)
{
    SCRIPT_RUNNER *file =
        runner(SCRIPT_TYPE_FILE, {"function init() end\n"
                                  "calls = 0\n"
                                  "function processByteArray(a)\n"
                                  "  calls = calls + 1\n"
                                  "  if calls == 1 then error('first fails') end\n"
                                  "  show('call', calls)\n"
                                  "end\n"
                                  "function terminate() show('terminate') end\n",
                                  "def init():\n    pass\n"
                                  "calls = 0\n"
                                  "def processByteArray(a):\n"
                                  "    global calls\n"
                                  "    calls += 1\n"
                                  "    if calls == 1:\n"
                                  "        raise ValueError('first fails')\n"
                                  "    show('call', calls)\n"
                                  "def terminate():\n    show('terminate')\n"});
    ASSERT_NE(file, nullptr);
    {
        // Captures the trace of the failing call only; the capture ends before the call that has
        // to succeed.
        TraceCapture trace;
        EXPECT_EQ(ScriptRunnerProcessOnByteArray(file, array), m_language.callFailure);
    }
    EXPECT_EQ(ScriptRunnerProcessOnByteArray(file, array), 0);
    EXPECT_EQ(printed(), (Lines{"call 2"}));
    EXPECT_EQ(ScriptRunnerDestroy(file), 0);
    EXPECT_EQ(printed(), (Lines{"terminate"}));
}

/* --- Entry functions and their arguments --- */

struct EntryCase {
    const char *name;
    SCRIPT_TYPE type;
    Source text;
    // Receives the fixture as an argument, since the table is built before any fixture exists.
    // This is why RunnerTest keeps its members public.
    std::function<RC(RunnerTest &, SCRIPT_RUNNER *)> call;
    Lines printed;
};

// The byte functions get their range in bits just as the bit functions do: parseByteRange is
// handed 16 24 and not 2 3, fillByteRange 8 16 and not 1 2. "fill_bits" defines both fill
// functions to show that the bit one is preferred, while "fill_bytes" leaves only the other to
// fall back on.
const EntryCase kEntryCases[] = {
    {"grammar",
     SCRIPT_TYPE_GRAMMAR,
     {"function processGrammar(g) show('processGrammar', g) end\n",
      "def processGrammar(g):\n    show('processGrammar', g)\n"},
     [](RunnerTest &t, SCRIPT_RUNNER *r) { return ScriptRunnerProcessOnGrammar(r, t.grammar); },
     {"processGrammar Grammar"}},
    {"file",
     SCRIPT_TYPE_FILE,
     {"function processByteArray(a) show('processByteArray', a) end\n",
      "def processByteArray(a):\n    show('processByteArray', a)\n"},
     [](RunnerTest &t, SCRIPT_RUNNER *r) { return ScriptRunnerProcessOnByteArray(r, t.array); },
     {"processByteArray ByteArray"}},
    {"selection",
     SCRIPT_TYPE_SELECTION,
     {"function processByteRange(v, a, s, l) show('processByteRange', v, a, s, l) end\n",
      "def processByteRange(v, a, s, l):\n    show('processByteRange', v, a, s, l)\n"},
     [](RunnerTest &t, SCRIPT_RUNNER *r) {
         // Start and length differ from each other so that swapped arguments would show.
         const BYTEARRAYRANGE selection = {3, 5};
         return ScriptRunnerProcessSelection(r, t.view, t.array, &selection);
     },
     {"processByteRange ByteView ByteArray 3 5"}},
    {"single_result",
     SCRIPT_TYPE_PROCESS_RESULTS,
     {"function processResult(r) show('processResult', r) end\n",
      "def processResult(r):\n    show('processResult', r)\n"},
     [](RunnerTest &t, SCRIPT_RUNNER *r) { return ScriptRunnerProcessResult(r, t.elementResult); },
     {"processResult Result"}},
    {"parse_bits",
     SCRIPT_TYPE_DATA_TYPE,
     {"function parseBitRange(e, v, s, l, r) show('parseBitRange', e, v, s, l, r) end\n",
      "def parseBitRange(e, v, s, l, r):\n    show('parseBitRange', e, v, s, l, r)\n"},
     [](RunnerTest &t, SCRIPT_RUNNER *r) { return t.parse(r); },
     {"parseBitRange Element ByteView 16 24 Results"}},
    {"parse_bytes",
     SCRIPT_TYPE_DATA_TYPE,
     {"function parseByteRange(e, v, s, l, r) show('parseByteRange', e, v, s, l, r) end\n",
      "def parseByteRange(e, v, s, l, r):\n    show('parseByteRange', e, v, s, l, r)\n"},
     [](RunnerTest &t, SCRIPT_RUNNER *r) { return t.parse(r); },
     {"parseByteRange Element ByteView 16 24 Results"}},
    {"fill_bits",
     SCRIPT_TYPE_DATA_TYPE,
     {"function fillBitRange(v, a, s, l) show('fillBitRange', v, a, s, l) end\n"
      "function fillByteRange(v, a, s, l) show('fillByteRange', v, a, s, l) end\n",
      "def fillBitRange(v, a, s, l):\n    show('fillBitRange', v, a, s, l)\n"
      "def fillByteRange(v, a, s, l):\n    show('fillByteRange', v, a, s, l)\n"},
     [](RunnerTest &t, SCRIPT_RUNNER *r) { return t.fillBack(r); },
     {"fillBitRange Value ByteArray 8 16"}},
    {"fill_bytes",
     SCRIPT_TYPE_DATA_TYPE,
     {"function fillByteRange(v, a, s, l) show('fillByteRange', v, a, s, l) end\n",
      "def fillByteRange(v, a, s, l):\n    show('fillByteRange', v, a, s, l)\n"},
     [](RunnerTest &t, SCRIPT_RUNNER *r) { return t.fillBack(r); },
     {"fillByteRange Value ByteArray 8 16"}},
};

// The parameter is a pair of language and entry case, and only its first half is needed for the
// setup.
class EntryFunction : public RunnerTest,
                      public testing::WithParamInterface<std::tuple<Language, EntryCase>>
{
  protected:
    void SetUp() override { setUpLanguage(std::get<0>(GetParam())); }
};

// The printed line holds the function's name followed by its arguments, so one comparison covers
// which function ran, how often, and with what in which order.
TEST_P(EntryFunction, IsCalledWithItsArgumentsInOrder)
{
    const EntryCase &c = std::get<1>(GetParam());
    SCRIPT_RUNNER *made = runner(c.type, c.text);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(c.call(*this, made), 0);
    EXPECT_EQ(printed(), c.printed);
    EXPECT_EQ(ScriptRunnerDestroy(made), 0);
}

// Two languages times eight cases make sixteen tests.
INSTANTIATE_TEST_SUITE_P(ScriptRunner, EntryFunction,
                         testing::Combine(testing::Values(kLua, kPython),
                                          testing::ValuesIn(kEntryCases)),
                         [](const auto &i) {
                             // Gives names such as Lua_grammar. They must be unique and made of
                             // letters, digits and underscores.
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    std::get<1>(i.param).name;
                         });

/* --- Data-type scripts --- */

TEST_P(Runner, ParseBitRangeWinsOverParseByteRangeAndItsValuesAreReturned)
{
    // parseByteRange is defined first, so the choice cannot rest on which definition comes first.
    // Lua returns two values and Python a tuple; both must arrive as the same two numbers.
    SCRIPT_RUNNER *dataType = runner(
        SCRIPT_TYPE_DATA_TYPE, {"function parseByteRange() show('bytes') return 1 end\n"
                                "function parseBitRange() show('bits') return 3, 2 end\n",
                                "def parseByteRange(*a):\n    show('bytes')\n    return 1\n"
                                "def parseBitRange(*a):\n    show('bits')\n    return 3, 2\n"});
    ASSERT_NE(dataType, nullptr);
    bool inBits = false;
    EXPECT_EQ(parse(dataType, &inBits), 0);
    EXPECT_TRUE(inBits);
    EXPECT_EQ(printed(), (Lines{"bits"}));
    // The array is only looked at, not released here, and is read before the runner is destroyed.
    DYNAMIC_ARRAY *values = nullptr;
    ASSERT_EQ(ScriptRunnerQueryReturnValues(dataType, &values), 0);
    ASSERT_NE(values, nullptr);
    std::vector<uint64_t> numbers;
    for (int32_t i = 0; i < values->cUsedEntries; ++i) {
        uint64_t number = 0;
        // pEntries is untyped and holds pointers to values, hence the cast to VALUE ** before
        // indexing.
        EXPECT_EQ(ValueQueryNumberUnsigned(static_cast<VALUE **>(values->pEntries)[i], &number), 0);
        numbers.push_back(number);
    }
    EXPECT_EQ(numbers, (std::vector<uint64_t>{3, 2}));
    EXPECT_EQ(ScriptRunnerDestroy(dataType), 0);
}

TEST_P(Runner, ParseFunctionThatReturnsNothingOrTextGivesThatBack)
{
    struct Case {
        const char *name;
        Source text;
        VALUE_TYPE type; // of the one value; VALUE_NONE for no values
    };
    const Case cases[] = {
        {"nothing",
         {"function parseByteRange() end\n", "def parseByteRange(*a):\n    pass\n"},
         VALUE_NONE},
        {"text",
         {"function parseByteRange() return 'long' end\n",
          "def parseByteRange(*a):\n    return 'long'\n"},
         VALUE_STRING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SCRIPT_RUNNER *dataType = runner(SCRIPT_TYPE_DATA_TYPE, c.text);
        ASSERT_NE(dataType, nullptr);
        // Starts with the wrong answer, so the check below passes only if the call stores false.
        bool inBits = true;
        EXPECT_EQ(parse(dataType, &inBits), 0);
        EXPECT_FALSE(inBits) << "only parseByteRange is defined";
        DYNAMIC_ARRAY *values = nullptr;
        ASSERT_EQ(ScriptRunnerQueryReturnValues(dataType, &values), 0);
        if (c.type == VALUE_NONE) {
            // Both a null array and an empty one are accepted as no values, which is why the
            // pointer is tested first.
            EXPECT_TRUE(values == nullptr || values->cUsedEntries == 0);
        } else {
            ASSERT_NE(values, nullptr);
            ASSERT_EQ(values->cUsedEntries, 1);
            VALUE_TYPE type = VALUE_NONE;
            EXPECT_EQ(ValueQueryType(static_cast<VALUE **>(values->pEntries)[0], &type), 0);
            EXPECT_EQ(type, c.type);
        }
        EXPECT_EQ(ScriptRunnerDestroy(dataType), 0);
    }
}

// With neither function defined, the error names parseByteRange, the one tried last. Loading the
// script logs nothing, so the error has to be the first message. Its exact text is compared for
// both languages.
TEST_P(Runner, DataTypeWithoutParseFunctionLogsAndFails)
{
    SCRIPT_RUNNER *dataType = runner(SCRIPT_TYPE_DATA_TYPE, {"x = 1\n", "x = 1\n"});
    ASSERT_NE(dataType, nullptr);
    TraceCapture trace;
    EXPECT_EQ(parse(dataType), m_language.callFailure);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(),
              (LoggedMessage{"SCR", "Error calling Python method 'parseByteRange': 'Doesn't exist'",
                             SEVERITY_ERROR, 2000}));
    EXPECT_EQ(ScriptRunnerDestroy(dataType), 0);
}

// Either fill function is enough. The scripts are only created and asked, with no fill call made
// by the test.
TEST_P(Runner, BackTranslationNeedsAFillFunction)
{
    struct Case {
        const char *name;
        Source text;
        bool implemented;
    };
    const Case cases[] = {
        {"fill_bytes",
         {"function fillByteRange() end\n", "def fillByteRange(*a):\n    pass\n"},
         true},
        {"fill_bits", {"function fillBitRange() end\n", "def fillBitRange(*a):\n    pass\n"}, true},
        {"parse_only",
         {"function parseByteRange() end\n", "def parseByteRange(*a):\n    pass\n"},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SCRIPT_RUNNER *dataType = runner(SCRIPT_TYPE_DATA_TYPE, c.text);
        ASSERT_NE(dataType, nullptr);
        // Set to the opposite of the expected answer, so a query that stores nothing fails.
        bool implemented = !c.implemented;
        EXPECT_EQ(ScriptRunnerQueryDataTypeBackTranslationImplemented(dataType, &implemented), 0);
        EXPECT_EQ(implemented, c.implemented);
        EXPECT_EQ(ScriptRunnerDestroy(dataType), 0);
    }
}

// Globals of one script outlive it on a shared engine, so a runner could mistake an earlier
// script's functions for its own. Three scripts run in turn: the first leaves init, a parse and a
// fill function behind, the second defines only parseBitRange, and the third defines nothing that
// can be called.
TEST_P(Runner, DataTypeScriptsOnOneEngineCallOnlyTheirOwnEntries)
{
    SCRIPT_RUNNER *first =
        runner(SCRIPT_TYPE_DATA_TYPE,
               {"function init() show('first init') end\n"
                "function parseByteRange() show('first parse') return 1 end\n"
                "function fillByteRange() show('first fill') end\n",
                "def init():\n    show('first init')\n"
                "def parseByteRange(*a):\n    show('first parse')\n    return 1\n"
                "def fillByteRange(*a):\n    show('first fill')\n"},
               true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(parse(first), 0);
    // Destroying the runner must leave the fixture's engine alive, because the next runner is
    // created on it.
    EXPECT_EQ(ScriptRunnerDestroy(first), 0);
    EXPECT_EQ(printed(), (Lines{"first init", "first parse"}));

    SCRIPT_RUNNER *second =
        runner(SCRIPT_TYPE_DATA_TYPE,
               {"function parseBitRange() show('second parse') return 5 end\n",
                "def parseBitRange(*a):\n    show('second parse')\n    return 5\n"},
               true);
    ASSERT_NE(second, nullptr);
    bool writesBack = true;
    EXPECT_EQ(ScriptRunnerQueryDataTypeBackTranslationImplemented(second, &writesBack), 0);
    EXPECT_FALSE(writesBack) << "the first script's fillByteRange is not the second's";
    bool inBits = false;
    EXPECT_EQ(parse(second, &inBits), 0);
    EXPECT_TRUE(inBits);
    EXPECT_EQ(ScriptRunnerDestroy(second), 0);
    // The missing "first init" matters as well: the second script has no init, and the leftover
    // one must not run in its place.
    EXPECT_EQ(printed(), (Lines{"second parse"}));

    // Both earlier parse functions were defined on this engine, so a lookup among bare globals
    // would find them. The call has to fail as it does for a script alone on its engine.
    SCRIPT_RUNNER *third = runner(SCRIPT_TYPE_DATA_TYPE, {"x = 1\n", "x = 1\n"}, true);
    ASSERT_NE(third, nullptr);
    TraceCapture trace;
    EXPECT_EQ(parse(third), m_language.callFailure) << "neither earlier parse function is called";
    EXPECT_EQ(ScriptRunnerDestroy(third), 0);
    EXPECT_EQ(printed(), Lines{});
}

/* --- Wrong script types and missing runners --- */

using Operation = std::function<RC(RunnerTest &, SCRIPT_RUNNER *)>;

// Each operation that needs a script type, with that type.
const std::pair<SCRIPT_TYPE, Operation> kTypedOperations[] = {
    {SCRIPT_TYPE_GRAMMAR,
     [](RunnerTest &t, SCRIPT_RUNNER *r) { return ScriptRunnerProcessOnGrammar(r, t.grammar); }},
    {SCRIPT_TYPE_FILE,
     [](RunnerTest &t, SCRIPT_RUNNER *r) { return ScriptRunnerProcessOnByteArray(r, t.array); }},
    {SCRIPT_TYPE_SELECTION,
     [](RunnerTest &t, SCRIPT_RUNNER *r) {
         // Any range will do: this table is used only with runners of another type or with null,
         // so the operation is expected to end before the range matters.
         const BYTEARRAYRANGE range = {0, 1};
         return ScriptRunnerProcessSelection(r, t.view, t.array, &range);
     }},
    {SCRIPT_TYPE_PROCESS_RESULTS,
     [](RunnerTest &t, SCRIPT_RUNNER *r) { return ScriptRunnerProcessResult(r, t.elementResult); }},
    {SCRIPT_TYPE_PROCESS_RESULTS,
     [](RunnerTest &t, SCRIPT_RUNNER *r) {
         return ScriptRunnerProcessResults(r, t.results, true);
     }},
    {SCRIPT_TYPE_DATA_TYPE, [](RunnerTest &t, SCRIPT_RUNNER *r) { return t.parse(r); }},
    {SCRIPT_TYPE_DATA_TYPE, [](RunnerTest &t, SCRIPT_RUNNER *r) { return t.fillBack(r); }},
    {SCRIPT_TYPE_DATA_TYPE,
     [](RunnerTest &, SCRIPT_RUNNER *r) {
         bool implemented = false;
         return ScriptRunnerQueryDataTypeBackTranslationImplemented(r, &implemented);
     }},
};

// Defines every entry function, each printing its name.
const Source kEveryEntry = {
    "for _, n in ipairs({'processGrammar', 'processByteArray', 'processByteRange', "
    "'processResult', 'parseBitRange', 'parseByteRange', 'fillBitRange', 'fillByteRange'}) do\n"
    "  _G[n] = function() show(n) end\n"
    "end\n",
    "def entry(n):\n    def f(*a):\n        show(n)\n    return f\n"
    "for n in ('processGrammar', 'processByteArray', 'processByteRange', 'processResult',\n"
    "          'parseBitRange', 'parseByteRange', 'fillBitRange', 'fillByteRange'):\n"
    "    globals()[n] = entry(n)\n"};

// kEveryEntry defines all entry functions, so a refusal can only come from the script type and a
// call that slipped through would print its name. A generic script matches no operation and has to
// refuse all eight; a data-type script refuses the five that are not its own.
TEST_P(Runner, OperationsRefuseOtherScriptTypesAndCallNothing)
{
    const SCRIPT_TYPE types[] = {SCRIPT_TYPE_GENERIC,   SCRIPT_TYPE_GRAMMAR,
                                 SCRIPT_TYPE_FILE,      SCRIPT_TYPE_PROCESS_RESULTS,
                                 SCRIPT_TYPE_DATA_TYPE, SCRIPT_TYPE_SELECTION};
    for (SCRIPT_TYPE type : types) {
        SCRIPT_RUNNER *made = runner(type, kEveryEntry);
        ASSERT_NE(made, nullptr);
        for (const auto &[wanted, operation] : kTypedOperations) {
            // The matching operations are left out; their success is covered by the entry function
            // tests.
            if (wanted == type)
                continue;
            SCOPED_TRACE(testing::Message()
                         << "script type " << type << ", operation for " << wanted);
            TraceCapture trace;
            EXPECT_EQ(operation(*this, made), RC_INVALID_CONTEXT);
            EXPECT_TRUE(trace.contains(failureLine(RC_INVALID_CONTEXT)));
        }
        // Checked once per type, after all the refused operations, and before destruction could
        // add anything.
        EXPECT_EQ(printed(), Lines{});
        EXPECT_EQ(ScriptRunnerDestroy(made), 0);
    }
}

// A null runner is told apart from one of the wrong type, which gives RC_INVALID_CONTEXT.
// Destroying null is an error too, not a silent no-op.
TEST_P(Runner, NullRunnerIsAnInvalidParameter)
{
    TraceCapture trace;
    for (const auto &[wanted, operation] : kTypedOperations)
        EXPECT_EQ(operation(*this, nullptr), RC_INVALID_PARAMETER) << "operation for " << wanted;
    DYNAMIC_ARRAY *values = nullptr;
    EXPECT_EQ(ScriptRunnerQueryReturnValues(nullptr, &values), RC_INVALID_PARAMETER);
    EXPECT_EQ(ScriptRunnerDestroy(nullptr), RC_INVALID_PARAMETER);
    // Here the result comes first and the runner second, the other way round from
    // ScriptRunnerProcessResult.
    EXPECT_EQ(ProcessResultWithScript(elementResult, nullptr), RC_INVALID_PARAMETER);
}

// Without a given engine the runner has to make one, which takes a log reached through the source.
// Null and a source attached to no log are refused alike. kLifecycle prints at its top level, so
// an empty log shows that the check comes before any script code runs.
TEST_P(Runner, CreationWithoutEngineNeedsALogSourceOnALog)
{
    SCRIPT *generic = script(SCRIPT_TYPE_GENERIC, kLifecycle);
    LOGSRC *detached = nullptr;
    ASSERT_EQ(LogSrcCreate(&detached), 0);
    SCRIPT_RUNNER *none = nullptr;
    TraceCapture trace;
    EXPECT_EQ(ScriptRunnerCreate(&none, generic, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ScriptRunnerCreate(&none, generic, detached, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(printed(), Lines{}) << "nothing of the script ran";
    EXPECT_EQ(LogSrcDestroy(detached), 0);
    EXPECT_EQ(ScriptDestroy(generic), 0);
}

/* --- Custom elements --- */

TEST_P(Runner, CustomElementIsEditableWhenItsScriptWritesBack)
{
    // The editability query below is given no log source. The log is set on the grammar, which the
    // element is tied to through its structure.
    ASSERT_EQ(GrammarSetLog(grammar, log), 0);
    HSTRUCTURE structure = nullptr;
    ASSERT_EQ(StructureCreate(&structure, grammar), 0);
    struct Case {
        const char *name;
        Source text;
        bool editable;
    };
    // The parse-only case uses parseBitRange, so the answer must follow from the missing fill
    // function and not from the kind of parse function.
    const Case cases[] = {
        {"fill_bytes",
         {"function fillByteRange() end\n", "def fillByteRange(*a):\n    pass\n"},
         true},
        {"parse_only",
         {"function parseBitRange() end\n", "def parseBitRange(*a):\n    pass\n"},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SCRIPT *made = script(SCRIPT_TYPE_DATA_TYPE, c.text);
        Text name(c.name);
        STRUCTURE_ELEMENT *custom = nullptr;
        ASSERT_EQ(StructureElementCreateCustom(&custom, name, made), 0);
        ASSERT_EQ(StructureAppendElement(structure, custom, nullptr), 0);
        bool editable = !c.editable;
        EXPECT_EQ(StructureElementQueryEditable(custom, &editable), 0);
        EXPECT_EQ(editable, c.editable);
        // The element is still part of the structure at this point. This ends only the test's own
        // hold on it, and the structure goes last, after the loop.
        EXPECT_EQ(StructureElementDestroy(custom), 0);
        EXPECT_EQ(ScriptDestroy(made), 0);
    }
    EXPECT_EQ(StructureDestroy(structure), 0);
}

// A variable-length integer: bytes with the top bit set continue it.
const Source kVarInt = {"function parseByteRange(e, v, s, l, r)\n"
                        "  local first, n = math.floor(s / 8), 1\n"
                        "  while v:readByte(first + n - 1) >= 128 do n = n + 1 end\n"
                        "  return n\n"
                        "end\n",
                        "def parseByteRange(e, v, s, l, r):\n"
                        "    first, n = s // 8, 1\n"
                        "    while v.readByte(first + n - 1) >= 128:\n"
                        "        n += 1\n"
                        "    return n\n"};

// A custom element of its own script and a mapper over bytes, for reading the element the
// way a parse does.
class CustomRead
{
  public:
    // Fills the fixture's own array and sets the log on its grammar, so one test should make only
    // one of these: a second would insert its bytes in front of the first one's, and reads would
    // land on the wrong data.
    CustomRead(RunnerTest &test, const Source &text, std::vector<BYTE> data)
        : m_bits(data.size() * 8)
    {
        EXPECT_EQ(ByteArrayInsertBytes(test.array, 0, data.data(), data.size()), 0);
        EXPECT_EQ(GrammarSetLog(test.grammar, test.log), 0);
        SCRIPT *made = test.script(SCRIPT_TYPE_DATA_TYPE, text);
        Text name("custom");
        EXPECT_EQ(StructureElementCreateCustom(&m_element, name, made), 0);
        EXPECT_EQ(ScriptDestroy(made), 0);
        // The length is left to the script. LENGTH_BYTE does not scale what a bit function
        // returns: the tests below get 24 bits from a parseByteRange that returns 3, but 15 bits
        // from a parseBitRange that returns 12 and 3.
        EXPECT_EQ(StructureElementSetLength(m_element, -1, nullptr, LENGTH_BYTE), 0);
        EXPECT_EQ(StructureMapperCreate(&m_mapper, STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION,
                                        test.grammar, test.array, test.source),
                  0);
    }
    // The mapper goes before the element it has read. As a local of the test body, the whole
    // object is gone before TearDown releases the grammar and the array used by the mapper.
    ~CustomRead()
    {
        EXPECT_EQ(StructureMapperDestroy(m_mapper), 0);
        EXPECT_EQ(StructureElementDestroy(m_element), 0);
    }
    CustomRead(const CustomRead &) = delete;
    CustomRead &operator=(const CustomRead &) = delete;

    // Reads the element at bit position with the rest of the bytes left; the length in bits.
    RC read(int64_t position, int64_t *length)
    {
        VALUE *none = nullptr;
        bool failed = false;
        // Offers everything after position to the element: with five bytes and position 8 that is
        // 40 - 8 = 32 bits. This is the length the script sees as l.
        RC rc = StructureElementReadValue(RunOf(m_mapper), m_element, position, m_bits - position,
                                          &none, length, &failed, nullptr);
        // failed is a second outcome beside rc and is looked at only when the call succeeded; an
        // error code goes back to the caller unchecked.
        EXPECT_FALSE(rc == 0 && failed) << "a successful read fits";
        return rc;
    }

  private:
    int64_t m_bits;
    STRUCTURE_ELEMENT *m_element = nullptr;
    STRUCTURE_MAPPER *m_mapper = nullptr;
};

// The leading 0x2a belongs to neither integer. A script started at byte 0 would stop there at once
// and answer one byte instead of three.
TEST_P(Runner, CustomElementReadsItsLengthThroughItsScript)
{
    // At byte 1: 0x81 0x82 0x03 is the integer; 0x2a at byte 4 is one by itself.
    CustomRead custom(*this, kVarInt, {0x2a, 0x81, 0x82, 0x03, 0x2a});
    int64_t length = 0;
    // Start 8 makes first 1. 0x81 and 0x82 are at least 128 and raise n to 2 and 3; 0x03 ends the
    // loop, and 3 bytes are 24 bits.
    EXPECT_EQ(custom.read(8, &length), 0);
    EXPECT_EQ(length, 24) << "three bytes, counted by parseByteRange";
    // Start 32 makes first 4, and 0x2a is below 128, so n stays 1. length still holds 24 from the
    // read before, so the 8 has to be newly stored.
    EXPECT_EQ(custom.read(32, &length), 0);
    EXPECT_EQ(length, 8);
}

// Three bytes are 24 bits, and from position 4 on 20 are left, so l is 20. The script returns 12
// and 3, which add up to 15 bits. The start inside a byte is allowed here since the bit function
// is not tied to byte borders.
TEST_P(Runner, CustomElementInBitsAddsTheSecondValue)
{
    CustomRead custom(*this,
                      {"function parseBitRange(e, v, s, l) return l - 8, 3 end\n",
                       "def parseBitRange(e, v, s, l, r):\n    return l - 8, 3\n"},
                      {1, 2, 3});
    int64_t length = 0;
    EXPECT_EQ(custom.read(4, &length), 0);
    EXPECT_EQ(length, 20 - 8 + 3) << "bits, plus the second value as bits";
}

// The code of the failed call has to come through the element's read unchanged, not replaced by a
// general read error. What length holds after that is left open.
TEST_P(Runner, CustomElementWhoseScriptRaisesFailsTheRead)
{
    CustomRead custom(*this,
                      {"function parseByteRange() error('cannot decode') end\n",
                       "def parseByteRange(*a):\n    raise ValueError('cannot decode')\n"},
                      {1, 2});
    int64_t length = 0;
    TraceCapture trace;
    EXPECT_EQ(custom.read(0, &length), m_language.callFailure);
}

// Needed for the tests above to run at all: a TEST_P without an instantiation yields no tests.
// Names come out as ScriptRunner/Runner, the test's name, then Lua or Python.
RUNNER_SUITE(Runner);

} // namespace
