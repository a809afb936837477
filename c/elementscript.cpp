/*
** elementscript: the script kind's operations and the running of an element's script while
** the data is parsed.
*/
#include "elementscript.h"

#include "dvscript.h"
#include "elementkindsint.h"
#include "structuremapper.h"

// Stores, copies, compares and runs the script that an element holds or takes from its base
// elements. The setters work on the element's own script, while the queries and the reading go
// through ScriptInChain and so see the nearest one. During a parse DataDescReadScript picks the
// engine for the language in force and hands over to ReadScriptElement, which checks the setup and
// calls RunScript. Nested runs on one thread are linked through tInnermostRun, so that an outer
// run gets its variables back when an inner one ends.
static const char kSource[] = "c/elementscript";

// Callers test the result for null, which stands for an element without script data; the setters
// answer it with RC_INVALID_CONTEXT.
static SCRIPT_DATA *Script(STRUCTURE_ELEMENT *element)
{
    return KindData<SCRIPT_DATA>(&element->dataDesc);
}

// Clears the pointer even when ScriptDestroy fails, so the same reference is never released twice;
// the failure is only traced.
static void ReleaseScript(SCRIPT **script)
{
    if (*script && ScriptDestroy(*script) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*script, "ScriptDestroy");
    *script = nullptr;
}

/* The element's own script, created when it has none. */
static RC OwnScript(STRUCTURE_ELEMENT *element, SCRIPT **script)
{
    SCRIPT_DATA *data = Script(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // A script made here ends inheritance as a whole, not just for the property being set. After
    // setting only the language on an element that used its base's script, the base's source no
    // longer answers for it.
    if (!data->script)
        CHECK(ScriptCreate(&data->script));
    *script = data->script;
    return RC_SUCCESS;
}

/* Changes the element's own script (made when it has none) with set, inside notices of code. */
template <class F> static RC ChangeOwnScript(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_CHANGE code, F set)
{
    REQUIRE(element);
    SCRIPT *script = nullptr;
    // This notice goes out before OwnScript, so a missing script is created inside the pair of
    // notices. When a step in between fails, the function returns without the closing notice.
    CHECK(StructureElementWillChange(element, code));
    CHECK(OwnScript(element, &script));
    CHECK(set(script));
    CHECK(StructureElementDidChange(element, code));
    return RC_SUCCESS;
}

RC StructureElementScriptSetLanguage(STRUCTURE_ELEMENT *element, SCRIPT_LANGUAGE language)
{
    CHECK(ChangeOwnScript(element, ELEMENT_CHANGE_SCRIPT_LANGUAGE,
                          [&](SCRIPT *script) { return ScriptSetLanguage(script, language); }));
    return RC_SUCCESS;
}

// Asks only whether a script exists, not what it holds, so an own script without a source still
// hides the base's. The result stays owned by the element it was found on.
static SCRIPT *ScriptInChain(STRUCTURE_ELEMENT *element)
{
    const SCRIPT_DATA *data =
        FirstKindInChain<SCRIPT_DATA>(element, [](const SCRIPT_DATA &d) { return d.script != nullptr; });
    return data ? data->script : nullptr;
}

RC StructureElementScriptQueryLanguage(STRUCTURE_ELEMENT *element, SCRIPT_LANGUAGE *language)
{
    REQUIRE(language);
    *language = SCRIPT_LANGUAGE_NONE;
    if (SCRIPT *script = ScriptInChain(element))
        CHECK(ScriptQueryLanguage(script, language));
    return RC_SUCCESS;
}

RC StructureElementScriptSetSource(STRUCTURE_ELEMENT *element, HSTRING source)
{
    CHECK(ChangeOwnScript(element, ELEMENT_CHANGE_SCRIPT_SOURCE,
                          [&](SCRIPT *script) { return ScriptSetSource(script, source); }));
    return RC_SUCCESS;
}

RC StructureElementScriptQuerySource(STRUCTURE_ELEMENT *element, HSTRING *source)
{
    REQUIRE(source);
    *source = nullptr;
    if (SCRIPT *script = ScriptInChain(element))
        CHECK(ScriptQuerySource(script, source));
    return RC_SUCCESS;
}

RC StructureElementScriptSetScript(STRUCTURE_ELEMENT *element, SCRIPT *script)
{
    REQUIRE(element);
    SCRIPT_DATA *data = Script(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // Setting the script already held must stop here. Going on would release the element's
    // reference before taking the new one, and that may be the last reference keeping the script
    // alive.
    if (data->script == script)
        return RC_SUCCESS;
    CHECK(StructureElementWillChange(element, ELEMENT_CHANGE_SCRIPT));
    ReleaseScript(&data->script);
    // With null the element is left without a script of its own and answers with its base's again.
    // Otherwise it takes a reference, where CopyScript makes a copy.
    if (script)
        CHECK(ScriptCreateReference(&data->script, script));
    CHECK(StructureElementDidChange(element, ELEMENT_CHANGE_SCRIPT));
    return RC_SUCCESS;
}

RC StructureElementScriptQueryScript(STRUCTURE_ELEMENT *element, SCRIPT **script)
{
    REQUIRE(script);
    *script = ScriptInChain(element);
    return RC_SUCCESS;
}

RC StructureElementScriptQueryScriptInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    REQUIRE(element && inherited);
    const SCRIPT_DATA *data = Script(element);
    *inherited = InheritsFromBase(element, data && data->script);
    return RC_SUCCESS;
}

/* ---- Reading --------------------------------------------------------------------------- */

/* The variables one run of an element's script sees. Runs nest when a script maps structures
** whose scripts run; the innermost run of the thread is the last of the chain. */
struct RUN_VARIABLES {
    SCRIPTENGINE *engine;
    STRUCTURE_ELEMENT *element;
    int64_t position, remaining; /* bits */
    const RUN_VARIABLES *outer;
};

// Points at a local variable of a RunScript call that is still active, so it must be moved back
// before that call returns; RunScope does this.
static thread_local const RUN_VARIABLES *tInnermostRun = nullptr;

static RC SetRunVariables(const RUN_VARIABLES &run)
{
    // The first two entries carry an object with its type name, the others a plain number. Byte
    // values are the bit values divided by 8 and rounded down: at bit 20 currentOffset is 2 and
    // currentOffsetBits is 20.
    const SCRIPT_RUN_VARIABLE variables[] = {
        {"currentStructure", "Structure", run.element->enclosing, 0},
        {"currentElement", "StructureElement", run.element, 0},
        {"currentOffset", nullptr, nullptr, run.position / 8},
        {"currentOffsetBits", nullptr, nullptr, run.position},
        {"remainingSize", nullptr, nullptr, run.remaining / 8},
        {"remainingSizeBits", nullptr, nullptr, run.remaining},
    };
    CHECK(ScriptEngineSetRunVariables(run.engine, variables, int(sizeof variables / sizeof variables[0])));
    return RC_SUCCESS;
}

namespace
{

/* Makes a run the innermost while it lives; at its end the nearest outer run in the same engine
** gets its variables back. */
class RunScope
{
  public:
    // Keeps a reference to run, not a copy, so run must outlive the scope; RunScript declares it
    // first for that reason.
    explicit RunScope(const RUN_VARIABLES &run) : m_run(run) { tInnermostRun = &m_run; }
    ~RunScope()
    {
        tInnermostRun = m_run.outer;
        // Runs in other engines are passed over, since the ended run set no variables there. If a
        // Lua run holds a Python run that holds a run in the same Lua engine, the end of the
        // innermost restores the outermost. A failure can only be traced, as a destructor returns
        // no code.
        for (const RUN_VARIABLES *outer = m_run.outer; outer; outer = outer->outer)
            if (outer->engine == m_run.engine) {
                if (RC rc = SetRunVariables(*outer); rc != RC_SUCCESS)
                    TRACE_RC(rc);
                break;
            }
    }
    RunScope(const RunScope &) = delete;
    RunScope &operator=(const RunScope &) = delete;

  private:
    const RUN_VARIABLES &m_run;
};

} // namespace

/* Hands the script its variables, runs it with the grammar's notices suspended and turns what
** it returns into a length in bits and the failed flag. */
static RC RunScript(const ELEMENT_READ_CONTEXT *context, SCRIPTENGINE *engine, STRUCTURE_ELEMENT *element,
                    SCRIPT *script, int64_t position, int64_t remaining, int64_t *length, bool *failed)
{
    // Reads tInnermostRun before scope changes it; read afterwards, the run would become its own
    // outer run.
    const RUN_VARIABLES run = {engine, element, position, remaining, tInnermostRun};
    // Stands before SetRunVariables so that the outer run's variables also come back when setting
    // the variables or loading the script fails.
    const RunScope scope(run);
    CHECK(SetRunVariables(run));
    CHECK(ScriptEngineLoad(engine, script));
    if (context->grammar)
        CHECK(GrammarDisableChangeCallback(context->grammar));
    // The result is kept instead of checked at once, because the suspended notices must be resumed
    // first, whether the script succeeded or not.
    RC rc = ScriptEngineEvaluateKeepingResults(engine);
    if (context->grammar) {
        const RC enabled = GrammarEnableChangeCallback(context->grammar, false);
        if (enabled != RC_SUCCESS)
            TRACE_RC(enabled);
    }
    if (rc == RC_CANCELED) { // the mapper, canceled too, ends the run at its next check
        *failed = true;
        return RC_SUCCESS;
    }
    CHECK(rc);
    DYNAMIC_ARRAY *values = nullptr;
    CHECK(ScriptEngineQueryReturnedValues(engine, &values));
    if (!values || values->cUsedEntries == 0)
        return RC_SUCCESS;
    VALUE *first = static_cast<VALUE **>(values->pEntries)[0];
    if (!first)
        return TRACE_RC(RC_INVALID_PARAMETER);
    VALUE_TYPE type = 0;
    CHECK(ValueQueryType(first, &type));
    // Only the first returned value counts. A boolean goes into failed and leaves the length at 0,
    // a number gives the length, and other types change neither.
    if (type == VALUE_BOOLEAN)
        CHECK(ValueQueryBoolean(first, failed));
    if (type != VALUE_NUMBER_UNSIGNED && type != VALUE_NUMBER_SIGNED && type != VALUE_NUMBER_FLOAT)
        return RC_SUCCESS;
    uint64_t count = 0;
    CHECK(ValueQueryNumberUnsigned(first, &count));
    /* A binary template reports the bits it consumed, other scripts bytes; a count past what
    ** 64 bits hold stands as the most they hold, past any room. */
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_NONE;
    CHECK(ScriptQueryLanguage(script, &language));
    // A returned 3 means 3 bits for a binary template and 24 bits for the other languages.
    // Dividing INT64_MAX by the unit tests for overflow before the multiplication can happen.
    const uint64_t unit = language == SCRIPT_LANGUAGE_BINARY_TEMPLATE ? 1 : 8;
    *length = count > uint64_t(INT64_MAX) / unit ? INT64_MAX : static_cast<int64_t>(count * unit);
    return RC_SUCCESS;
}

RC ReadScriptElement(const ELEMENT_READ_CONTEXT *context, SCRIPTENGINE *engine, STRUCTURE_ELEMENT *element,
                     int64_t position, int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled)
{
    *value = nullptr;
    *length = 0;
    *failed = false;
    // Being disabled does not keep the script from running; it is only reported through enabled at
    // the end.
    bool disabled = false;
    CHECK(StructureElementQueryDisabled(element, &disabled));
    SCRIPT *script = ScriptInChain(element);
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_NONE;
    HSTRING source = nullptr;
    if (script) {
        CHECK(ScriptQueryLanguage(script, &language));
        CHECK(ScriptQuerySource(script, &source));
    }
    const char *name = ElementNameForMessage(element);
    const LOG_POS where = {position, 1, 0, 0};
    if (language == SCRIPT_LANGUAGE_NONE || !source) {
        LogSrcMessage(context->logSource, LOG_MESSAGE_SELECT, &where, "SCR", 2000, SEVERITY_ERROR,
                      language == SCRIPT_LANGUAGE_NONE ? "Scripting language of element '%s' not set"
                                                       : "Script of element '%s' not set",
                      *name ? name : "unnamed");
        *failed = true;
    }
    // Indexed by the value of the language, so the order must follow SCRIPT_LANGUAGE. A null entry
    // has no message, and the check below lets that language pass.
    static const char *const kMissing[] = {nullptr, "Lua script engine not initialized", nullptr,
                                           "Python script engine not initialized", "Binary template engine not initialized"};
    if (!engine && language >= SCRIPT_LANGUAGE_LUA && language <= SCRIPT_LANGUAGE_BINARY_TEMPLATE &&
        kMissing[language]) {
        TraceHigh(nullptr, kSource, __LINE__, "%s", kMissing[language]);
        return TRACE_RC(RC_LUA_NOT_INITIALIZED);
    }
    if (source) {
        if (!engine)
            return TRACE_RC(RC_INVALID_PARAMETER);
        CHECK(RunScript(context, engine, element, script, position, remaining, length, failed));
    }
    // Keeps the element inside its room: with 64 bits remaining, a script that returns 10 bytes
    // gives 80 bits, which is logged and cut to 64. This alone does not mark the element as
    // failed.
    if (*length > remaining) {
        LogSrcMessage(context->logSource, 0, &where, "SCR", 2000, SEVERITY_ERROR,
                      "Scripting element returned length '%lld' bits but only %lld bits available",
                      static_cast<long long>(*length), static_cast<long long>(remaining));
        *length = remaining;
    }
    if (enabled)
        *enabled = !disabled;
    return RC_SUCCESS;
}

/* ---- Kind operations ----------------------------------------------------------------------- */

static RC InitScript(DATADESC *dataDesc, STRUCTURE_ELEMENT *element, bool initialise)
{
    // The data must be in place first, because the language setter looks it up through the
    // element. That setter also creates a script, so an element initialised this way has its own
    // from the start.
    dataDesc->data.emplace<SCRIPT_DATA>();
    if (initialise)
        CHECK(StructureElementScriptSetLanguage(element, SCRIPT_LANGUAGE_LUA));
    return RC_SUCCESS;
}

static RC CleanScript(DATADESC *dataDesc)
{
    if (SCRIPT_DATA *data = KindData<SCRIPT_DATA>(dataDesc))
        ReleaseScript(&data->script);
    return RC_SUCCESS;
}

static RC CopyScript(DATADESC *destination, DATADESC *source)
{
    const SCRIPT_DATA *from = KindData<SCRIPT_DATA>(source);
    if (!from)
        return TRACE_RC(RC_INVALID_CONTEXT);
    SCRIPT_DATA &to = destination->data.emplace<SCRIPT_DATA>();
    if (from->script)
        CHECK(ScriptCreateCopy(&to.script, from->script));
    return RC_SUCCESS;
}

static int CompareScript(DATADESC *a, DATADESC *b, STRUCTURE_ELEMENT *)
{
    // Compares the scripts the two sides hold themselves, not the ones in force, and either may be
    // null. If one side has no script data the result is 0.
    const SCRIPT_DATA *first = KindData<SCRIPT_DATA>(a);
    const SCRIPT_DATA *second = KindData<SCRIPT_DATA>(b);
    return first && second ? ScriptCompare(first->script, second->script) : 0;
}

static RC ConvertToScript(DATADESC *dataDesc)
{
    if (dataDesc->type == ELEMENT_SCRIPT)
        return RC_SUCCESS;
    // Cleaning comes before emplace, so that what the old kind owns is released while its data is
    // still there. Unlike InitScript, no script is created, so the element goes on with its
    // base's, if any.
    CHECK(CleanDataDesc(dataDesc));
    dataDesc->data.emplace<SCRIPT_DATA>();
    dataDesc->type = ELEMENT_SCRIPT;
    return RC_SUCCESS;
}

static RC DataDescReadScript(MAPPING_RUNTIME_DATA *run, STRUCTURE_ELEMENT *element, int64_t position,
                             int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled)
{
    ELEMENT_READ_CONTEXT context = {};
    CHECK(MappingRuntimeDataQueryReadContext(run, &context));
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_NONE;
    // The engine follows the language in force, so an element without its own script gets the
    // engine for its base's language. ReadScriptElement deals with a null engine.
    CHECK(StructureElementScriptQueryLanguage(element, &language));
    SCRIPTENGINE *engine = nullptr;
    CHECK(MappingRuntimeDataQueryScriptEngine(run, language, &engine));
    CHECK(ReadScriptElement(&context, engine, element, position, remaining, value, length, failed, enabled));
    return RC_SUCCESS;
}

const DATADESC_CALLBACKS DataDescCallbacksScript = {
    ELEMENT_SCRIPT, InitScript, CleanScript, CopyScript, CompareScript, ConvertToScript, DataDescAlwaysEditable,
    DataDescReadScript};
