/*
** scriptrunner: the script runner.
**
** Entry-function names are made in the runner's string factory when a call needs them, and
** the arguments of a call live on the caller's stack; the class of "Result" is looked up once
** for results scripts. A runner on a shared engine clears the entries before its script's
** top level runs: Lua sets them to nil, Python deletes them from the engine's namespace.
*/
#include "scriptrunner.h"

#include <array>
#include <new>
#include <span>

#include "trace.h"

static const char kSource[] = "c/scriptrunner";

// A runner starts zeroed with one reference. SetUpRunner fills the fields one by one and may stop
// halfway, so a null pointer here means "not taken yet", and FreeRunner skips it.
struct _SCRIPT_RUNNER {
    int32_t references;
    // Set only after "init" was found and its call succeeded. A script that defines no "init"
    // leaves it false, and RunTerminate then does nothing.
    bool initCalled;
    bool terminateCalled;
    // Either an engine made for this runner or a reference to a shared one; FreeRunner gives up
    // its hold in the same way for both.
    SCRIPTENGINE *engine;
    SCRIPT *script;
    // Null when the creator passed no log source, so it must be tested before use.
    LOGSRC *logSource;
    STRINGFACTORY *factory;
    // Borrowed, so FreeRunner does not release it. It is filled in at the end of SetUpRunner for
    // results scripts and stays null for other types.
    const SCRIPT_CLASS_ENTRY *resultClass; /* results scripts; the engine's cache */
};

// The do/while wrapper makes the macro a single statement, so it can stand before an else without
// braces.
#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                 \
    } while (0)

// Evaluates the call once and leaves the enclosing function on failure, so code after it does not
// run and only destructors clean up. It therefore has no place in FreeRunner or
// ScriptRunnerDestroy, which must carry on after a failure. Since each level traces the code it
// passes on, a failure leaves one trace per caller.
#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)

/* Every entry function a runner may call; a runner on a shared engine clears them all. */
static const char *const kEntryNames[] = {
    "init",          "terminate",    "processResult",    "parseByteRange", "parseBitRange",
    "fillByteRange", "fillBitRange", "processByteRange", "processGrammar", "processByteArray"};

// In a Lua assignment, variables without a matching value get nil, so the single nil clears all
// ten names. The names must stay the same as those in kEntryNames, which serves the Python branch
// of ClearEntries.
static const char kClearLuaEntries[] =
    "init, terminate, processResult, parseByteRange, parseBitRange, fillByteRange, "
    "fillBitRange, processByteRange, processGrammar, processByteArray = nil";

/* An engine string made from UTF-8 text in the runner's factory, destroyed with the holder. */
struct EntryName {
    // Must be declared before rc. Members are initialised in declaration order, and the
    // initialiser of rc writes the new handle into string; the other way round, the nullptr here
    // would overwrite that handle and the string would never be destroyed.
    HSTRING string = nullptr;
    // A constructor cannot return a code, so the result is kept here, and users of the holder
    // check it before they touch string.
    RC rc;
    EntryName(STRINGFACTORY *factory, const char *text)
        : rc(StringCreateFromNativeString(&string, factory, text))
    {
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    ~EntryName()
    {
        if (string && StringDestroy(string) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(string, "StringDestroy");
    }
    // A copy would hold the same handle, and both destructors would destroy it.
    EntryName(const EntryName &) = delete;
    EntryName &operator=(const EntryName &) = delete;
};

static RC EntryExists(SCRIPT_RUNNER *runner, const char *entry, bool *exists)
{
    EntryName name(runner->factory, entry);
    CHECK(name.rc);
    CHECK(ScriptEngineQueryMethodExists(runner->engine, name.string, exists));
    return RC_SUCCESS;
}

static RC DeleteEntry(SCRIPT_RUNNER *runner, const char *entry)
{
    EntryName name(runner->factory, entry);
    CHECK(name.rc);
    CHECK(ScriptEngineDeleteMethod(runner->engine, name.string));
    return RC_SUCCESS;
}

/* Calls the global function entry with arguments (none when empty). */
static RC CallEntry(SCRIPT_RUNNER *runner, const char *entry, std::span<SCRIPT_ARGUMENT> arguments)
{
    // The holder lives until the function returns, so the name is valid during the call and is
    // destroyed on the failure paths too.
    EntryName name(runner->factory, entry);
    CHECK(name.rc);
    // A borrowed view of the caller's arguments in the engine's array form; nothing is copied
    // here. Used and allocated counts are equal, so five arguments give 5 and 5, a full array with
    // no spare room. The storage belongs to the caller and must outlive the call.
    DYNAMIC_ARRAY list = {};
    list.cUsedEntries = static_cast<int32_t>(arguments.size());
    list.cAllocatedEntries = list.cUsedEntries;
    list.ctEntrySize = sizeof(SCRIPT_ARGUMENT);
    list.ctIncrement = 256;
    list.pEntries = arguments.data();
    CHECK(ScriptEngineCallMethod(runner->engine, nullptr, name.string,
                                 arguments.empty() ? nullptr : &list));
    return RC_SUCCESS;
}

/* Calls entry without arguments when the script defines it; *called tells whether it did. */
static RC CallEntryIfDefined(SCRIPT_RUNNER *runner, const char *entry, bool *called)
{
    // The flag behind called is written only after a successful call. When the lookup or the call
    // fails, it keeps its old value, so initCalled and terminateCalled stay false.
    bool exists = false;
    CHECK(EntryExists(runner, entry, &exists));
    if (exists)
        CHECK(CallEntry(runner, entry, {}));
    *called = exists;
    return RC_SUCCESS;
}

static SCRIPT_ARGUMENT UnsignedArgument(uint64_t number)
{
    SCRIPT_ARGUMENT argument = {};
    argument.kind = SCRIPT_ARGUMENT_UNSIGNED;
    argument.value.u64Number = number;
    return argument;
}

/* An object argument of the scripting class className over object. */
static RC ObjectArgument(SCRIPT_RUNNER *runner, const char *className, void *object,
                         SCRIPT_ARGUMENT *argument)
{
    *argument = {};
    // The object may be null: SetUpRunner passes none because it only wants the class entry that
    // the lookup below fills in.
    argument->kind = SCRIPT_ARGUMENT_OBJECT;
    argument->pvObject = object;
    // The lookup can succeed and still give no class, so the pointer is tested separately and a
    // missing class becomes an error before any script function is called.
    CHECK(ScriptEngineQueryClassByName(runner->engine, &argument->value.pClassEntry, className));
    if (!argument->value.pClassEntry)
        return TRACE_RC(RC_CLASS_NOT_FOUND);
    return RC_SUCCESS;
}

// The gate at the start of each processing function. It also rejects a null runner, so callers may
// use runner freely after it. A mismatch, such as a grammar script given a result, ends with
// RC_INVALID_CONTEXT before any entry function is called.
static RC RequireType(SCRIPT_RUNNER *runner, SCRIPT_TYPE wanted)
{
    REQUIRE(runner);
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    CHECK(ScriptQueryType(runner->script, &type));
    if (type != wanted)
        return TRACE_RC(RC_INVALID_CONTEXT);
    return RC_SUCCESS;
}

/* Removes the entry functions that earlier scripts left in a shared engine. */
static RC ClearEntries(SCRIPT_RUNNER *runner)
{
    // A language other than Lua and Python falls through both branches and succeeds with nothing
    // cleared.
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_NONE;
    CHECK(ScriptQueryLanguage(runner->script, &language));
    if (language == SCRIPT_LANGUAGE_LUA) {
        EntryName clear(runner->factory, kClearLuaEntries);
        CHECK(clear.rc);
        CHECK(ScriptEngineProcessLine(runner->engine, clear.string));
        CHECK(ScriptEngineEvaluate(runner->engine));
    } else if (language == SCRIPT_LANGUAGE_PYTHON) {
        // Each name is looked up first, so names that no earlier script defined are passed over
        // instead of being deleted.
        for (const char *entry : kEntryNames) {
            bool exists = false;
            CHECK(EntryExists(runner, entry, &exists));
            if (exists)
                CHECK(DeleteEntry(runner, entry));
        }
    }
    return RC_SUCCESS;
}

/* Takes the given engine and loads the script into it, or makes an engine with the script. */
static RC AttachEngine(SCRIPT_RUNNER *runner, SCRIPTENGINE *engine)
{
    // Without a given engine there are no earlier entries to clear, and the new engine receives
    // the script as it is made.
    if (!engine) {
        CHECK(ScriptEngineCreateWithScript(&runner->engine, SCRIPT_ENGINE_ENVIRONMENT_APPLICATION,
                                           nullptr, runner->script, runner->logSource,
                                           runner->factory));
        return RC_SUCCESS;
    }
    CHECK(ScriptEngineCreateReference(&runner->engine, engine));
    HSTRING source = nullptr;
    CHECK(ScriptQuerySource(runner->script, &source));
    // A script without source is not loaded, and the shared engine then keeps the entries it has.
    if (source) {
        // Clearing has to come before this script's top level runs, or it would remove the
        // script's own functions. Without it a leftover could be taken for the new script's: an
        // old parseBitRange would win over a new parseByteRange in ScriptRunnerProcessDataType.
        CHECK(ClearEntries(runner));
        CHECK(ScriptEngineLoad(runner->engine, runner->script));
    }
    return RC_SUCCESS;
}

/* The string factory of the runner: the given one, else the one of the log source's log. */
static RC AttachFactory(SCRIPT_RUNNER *runner, STRINGFACTORY *factory)
{
    // Uses the runner's own log source, so OwnLogSource has to run first. With neither a factory
    // nor a log source, the runner's factory stays null.
    if (!factory && runner->logSource) {
        LOG *log = nullptr;
        CHECK(LogSrcQueryLog(runner->logSource, &log));
        CHECK(LogQueryStringFactory(log, &factory));
    }
    if (factory)
        CHECK(StringFactoryCreateReference(&runner->factory, factory));
    return RC_SUCCESS;
}

/* The runner writes through a source of its own on the log of the given one, so that
** releasing its messages leaves what the given source holds back (a parse's) alone. */
static RC OwnLogSource(SCRIPT_RUNNER *runner, LOGSRC *logSource)
{
    LOG *log = nullptr;
    CHECK(LogSrcQueryLog(logSource, &log));
    // Without a log there is nothing to attach a new source to, so the runner shares the given one
    // by reference.
    if (!log)
        CHECK(LogSrcCreateReference(&runner->logSource, logSource));
    else {
        CHECK(LogSrcCreate(&runner->logSource));
        CHECK(LogAttachSrc(log, runner->logSource));
    }
    return RC_SUCCESS;
}

// The order matters. The script reference comes first because AttachEngine reads it, the log
// source before the factory that may come from its log, and the factory before the engine, since
// clearing entries makes name strings. On failure the runner stays partly filled, and the caller
// must free it.
static RC SetUpRunner(SCRIPT_RUNNER *runner, SCRIPT *script, LOGSRC *logSource,
                      STRINGFACTORY *factory, SCRIPTENGINE *engine)
{
    CHECK(ScriptCreateReference(&runner->script, script));
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    CHECK(ScriptQueryType(script, &type));
    if (logSource)
        CHECK(OwnLogSource(runner, logSource));
    CHECK(AttachFactory(runner, factory));
    CHECK(AttachEngine(runner, engine));
    // The top level has to run before "init" is looked up, because running it is what defines the
    // script's functions.
    CHECK(ScriptEngineEvaluate(runner->engine));
    CHECK(CallEntryIfDefined(runner, "init", &runner->initCalled));
    if (type == SCRIPT_TYPE_PROCESS_RESULTS) {
        SCRIPT_ARGUMENT result = {};
        // Done once here so that ScriptRunnerProcessResult need not look up the class for each
        // result.
        CHECK(ObjectArgument(runner, "Result", nullptr, &result));
        runner->resultClass = result.value.pClassEntry;
    }
    return RC_SUCCESS;
}

/* Calls "terminate" once, and only when "init" was called. */
static RC RunTerminate(SCRIPT_RUNNER *runner)
{
    // After a null result has run "terminate", the flag keeps ScriptRunnerDestroy from running it
    // again. If the script defines no "terminate", the flag stays false and a later call merely
    // looks again.
    if (!runner->initCalled || runner->terminateCalled)
        return RC_SUCCESS;
    CHECK(CallEntryIfDefined(runner, "terminate", &runner->terminateCalled));
    return RC_SUCCESS;
}

/* Releases what the runner holds and frees it; the first failure is returned. */
static RC FreeRunner(SCRIPT_RUNNER *runner)
{
    // Only the outcome of releasing the log messages is returned; failures to destroy the engine
    // or script are traced and the rest is still released.
    RC rc = RC_SUCCESS;
    if (runner->engine && ScriptEngineDestroy(runner->engine) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(runner->engine, "ScriptEngineDestroy");
    if (runner->script && ScriptDestroy(runner->script) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(runner->script, "ScriptDestroy");
    if (runner->factory)
        StringFactoryDestroy(runner->factory);
    // The log source goes after the engine and script, so messages written while those are torn
    // down are still released.
    if (runner->logSource) {
        rc = LogSrcReleaseMessages(runner->logSource, true);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        LogSrcDestroy(runner->logSource);
    }
    delete runner;
    return rc;
}

/* ---- Public functions ---------------------------------------------------------------------- */

RC ScriptRunnerCreate(SCRIPT_RUNNER **runner, SCRIPT *script, LOGSRC *logSource,
                      STRINGFACTORY *factory)
{
    CHECK(ScriptRunnerCreateWithEngine(runner, script, logSource, factory, nullptr));
    return RC_SUCCESS;
}

RC ScriptRunnerCreateWithEngine(SCRIPT_RUNNER **runner, SCRIPT *script, LOGSRC *logSource,
                                STRINGFACTORY *factory, SCRIPTENGINE *engine)
{
    REQUIRE(runner && script);
    // The braces zero the fields, which the null tests in FreeRunner rely on when setup stops
    // early.
    SCRIPT_RUNNER *made = new (std::nothrow) SCRIPT_RUNNER{};
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    made->references = 1;
    RC rc = SetUpRunner(made, script, logSource, factory, engine);
    // The caller's pointer is written only after full success, so on failure it keeps its old
    // value and there is nothing for the caller to destroy.
    if (rc != RC_SUCCESS) {
        if (FreeRunner(made) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(made, "ScriptRunnerDestroy");
        return TRACE_RC(rc);
    }
    *runner = made;
    return RC_SUCCESS;
}

RC ScriptRunnerDestroy(SCRIPT_RUNNER *runner)
{
    REQUIRE(runner);
    // Only the last reference goes on: a count of 2 drops to 1 and returns, a count of 1 drops to
    // 0 and tears the runner down.
    if (--runner->references > 0)
        return RC_SUCCESS;
    // "terminate" needs the engine and the factory, so it runs before FreeRunner. If it fails, the
    // runner is freed all the same and the script's error is returned in preference to one from
    // freeing.
    RC rc = RunTerminate(runner);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    RC freed = FreeRunner(runner);
    if (rc == RC_SUCCESS)
        rc = freed;
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC ScriptRunnerProcessResult(SCRIPT_RUNNER *runner, RESULT *result)
{
    CHECK(RequireType(runner, SCRIPT_TYPE_PROCESS_RESULTS));
    // A null result marks the end of the results: it runs "terminate" instead of "processResult".
    if (!result) {
        CHECK(RunTerminate(runner));
        return RC_SUCCESS;
    }
    SCRIPT_ARGUMENT argument = {};
    argument.kind = SCRIPT_ARGUMENT_OBJECT;
    // The type check above ensures that SetUpRunner has filled in this class.
    argument.value.pClassEntry = runner->resultClass;
    argument.pvObject = result;
    CHECK(CallEntry(runner, "processResult", {&argument, 1}));
    return RC_SUCCESS;
}

// Callback for ResultsProcess, which hands back the runner as an untyped pointer; it must be the
// SCRIPT_RUNNER given in ScriptRunnerProcessResults.
RC ProcessResultWithScript(RESULT *result, void *runner)
{
    CHECK(ScriptRunnerProcessResult(static_cast<SCRIPT_RUNNER *>(runner), result));
    return RC_SUCCESS;
}

RC ScriptRunnerProcessResults(SCRIPT_RUNNER *runner, RESULTS *results, bool final)
{
    CHECK(RequireType(runner, SCRIPT_TYPE_PROCESS_RESULTS));
    CHECK(ResultsProcess(results, ProcessResultWithScript, runner, final));
    return RC_SUCCESS;
}

RC ScriptRunnerProcessDataType(SCRIPT_RUNNER *runner, STRUCTURE_ELEMENT *element,
                               const BYTEARRAYRANGE *bits, BYTEVIEW *view, RESULTS *results,
                               bool *inBits)
{
    CHECK(RequireType(runner, SCRIPT_TYPE_DATA_TYPE));
    REQUIRE(bits && inBits);
    // The order is what the script function receives: element, view, position, length, results.
    // The empty slots 0, 1 and 4 are filled below, since looking up their classes can fail.
    std::array<SCRIPT_ARGUMENT, 5> arguments = {SCRIPT_ARGUMENT{}, SCRIPT_ARGUMENT{},
                                                UnsignedArgument(bits->Pos),
                                                UnsignedArgument(bits->Length), SCRIPT_ARGUMENT{}};
    CHECK(ObjectArgument(runner, "Element", element, &arguments[0]));
    CHECK(ObjectArgument(runner, "ByteView", view, &arguments[1]));
    CHECK(ObjectArgument(runner, "Results", results, &arguments[4]));
    bool bitFunction = false, byteFunction = false;
    // The bit function wins when a script defines both; the byte function is looked up only when
    // the bit function is absent.
    CHECK(EntryExists(runner, "parseBitRange", &bitFunction));
    if (!bitFunction) {
        CHECK(EntryExists(runner, "parseByteRange", &byteFunction));
        // With neither function defined, the message goes to the log, but processing does not stop
        // here: the call below is still made with parseByteRange, and its code decides the
        // outcome.
        if (!byteFunction && runner->logSource) {
            const LOG_POS nowhere = {0, 0, 0, 0};
            CHECK(LogSrcMessage(runner->logSource, 0, &nowhere, "SCR", 2000, SEVERITY_ERROR,
                                "Error calling Python method '%s': '%s'", "parseByteRange",
                                "Doesn't exist"));
        }
    }
    const char *entry = bitFunction ? "parseBitRange" : "parseByteRange";
    CHECK(CallEntry(runner, entry, arguments));
    // Reached only after a successful call, and only the function that was called is deleted. If
    // the script defines both, parseBitRange goes and parseByteRange stays in the engine.
    CHECK(DeleteEntry(runner, entry));
    *inBits = bitFunction;
    return RC_SUCCESS;
}

RC ScriptRunnerProcessDataTypeBack(SCRIPT_RUNNER *runner, RESULT *result, VALUE *value,
                                   BYTEARRAY *array)
{
    CHECK(RequireType(runner, SCRIPT_TYPE_DATA_TYPE));
    uint64_t start = 0;
    int64_t length = 0;
    // Start and length are read in bits and passed on unconverted to whichever function is chosen,
    // so a start of 16 bits reaches fillByteRange as 16, not 2.
    CHECK(ResultQueryStartBits(result, &start));
    CHECK(ResultQueryLengthBits(result, &length));
    std::array<SCRIPT_ARGUMENT, 4> arguments = {SCRIPT_ARGUMENT{}, SCRIPT_ARGUMENT{},
                                                UnsignedArgument(start),
                                                UnsignedArgument(static_cast<uint64_t>(length))};
    CHECK(ObjectArgument(runner, "Value", value, &arguments[0]));
    CHECK(ObjectArgument(runner, "ByteArray", array, &arguments[1]));
    bool bitFunction = false;
    // Only the bit function is looked up. If it is absent, fillByteRange is called unchecked;
    // ScriptRunnerQueryDataTypeBackTranslationImplemented tells beforehand whether either exists.
    CHECK(EntryExists(runner, "fillBitRange", &bitFunction));
    CHECK(CallEntry(runner, bitFunction ? "fillBitRange" : "fillByteRange", arguments));
    return RC_SUCCESS;
}

RC ScriptRunnerQueryDataTypeBackTranslationImplemented(SCRIPT_RUNNER *runner, bool *implemented)
{
    CHECK(RequireType(runner, SCRIPT_TYPE_DATA_TYPE));
    REQUIRE(implemented);
    // One of the two is enough, so the second lookup is skipped when the first succeeds. The
    // caller's flag is written only if no lookup fails.
    bool bytes = false, bits = false;
    CHECK(EntryExists(runner, "fillByteRange", &bytes));
    if (!bytes)
        CHECK(EntryExists(runner, "fillBitRange", &bits));
    *implemented = bytes || bits;
    return RC_SUCCESS;
}

RC ScriptRunnerProcessSelection(SCRIPT_RUNNER *runner, BYTEVIEW *view, BYTEARRAY *array,
                                const BYTEARRAYRANGE *range)
{
    CHECK(RequireType(runner, SCRIPT_TYPE_SELECTION));
    REQUIRE(range);
    // The script function receives view, array, position and length in this order; the two empty
    // slots are filled below once their classes are found.
    std::array<SCRIPT_ARGUMENT, 4> arguments = {SCRIPT_ARGUMENT{}, SCRIPT_ARGUMENT{},
                                                UnsignedArgument(range->Pos),
                                                UnsignedArgument(range->Length)};
    CHECK(ObjectArgument(runner, "ByteView", view, &arguments[0]));
    CHECK(ObjectArgument(runner, "ByteArray", array, &arguments[1]));
    CHECK(CallEntry(runner, "processByteRange", arguments));
    return RC_SUCCESS;
}

/* Calls entry with one object of className: grammar and file scripts. */
static RC ProcessOnObject(SCRIPT_RUNNER *runner, SCRIPT_TYPE type, const char *entry,
                          const char *className, void *object)
{
    // The type is checked before the class lookup, so a script of the wrong type is reported as
    // such and not as a missing class.
    CHECK(RequireType(runner, type));
    SCRIPT_ARGUMENT argument = {};
    CHECK(ObjectArgument(runner, className, object, &argument));
    CHECK(CallEntry(runner, entry, {&argument, 1}));
    return RC_SUCCESS;
}

RC ScriptRunnerProcessOnGrammar(SCRIPT_RUNNER *runner, GRAMMAR *grammar)
{
    CHECK(ProcessOnObject(runner, SCRIPT_TYPE_GRAMMAR, "processGrammar", "Grammar", grammar));
    return RC_SUCCESS;
}

RC ScriptRunnerProcessOnByteArray(SCRIPT_RUNNER *runner, BYTEARRAY *array)
{
    CHECK(ProcessOnObject(runner, SCRIPT_TYPE_FILE, "processByteArray", "ByteArray", array));
    return RC_SUCCESS;
}

RC ScriptRunnerQueryReturnValues(SCRIPT_RUNNER *runner, DYNAMIC_ARRAY **values)
{
    // There is no type check here, so the values can be asked for whatever the type of script;
    // hence the runner itself is tested for null.
    REQUIRE(runner && values);
    CHECK(ScriptEngineQueryReturnedValues(runner->engine, values));
    return RC_SUCCESS;
}
