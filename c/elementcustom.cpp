/*
** elementcustom: the custom kind's operations.
**
** The kind has no defaults: init only gives the element the kind's empty data. It has no
** convert operation, so no element is turned into a custom one.
*/
#include "elementcustom.h"

#include "elementint.h"
#include "scriptrunner.h"
#include "structuremapper.h"
#include "trace.h"

// Supplies the callbacks for custom elements, which hold a script and a length record, and the
// functions that set and look up the script. A read settles the range the script may see from the
// element's length, runs the script over it in RunDataTypeScript, and takes the final length from
// the script's return values. The script is looked up along the element's chain for reading, but
// comparing and the editable query look only at the element's own. Replacing the script is framed
// by a will-change and a did-change call.
static const char kSource[] = "c/elementcustom";

// Clears the pointer even when destroying fails, and only traces that failure. Callers can
// therefore go on with their own work, and a second call does nothing.
static void ReleaseScript(SCRIPT **script)
{
    if (*script && ScriptDestroy(*script) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*script, "ScriptDestroy");
    *script = nullptr;
}

static RC InitCustom(DATADESC *dataDesc, STRUCTURE_ELEMENT *, bool)
{
    // An answeredAt of 0 lies before any later change time, so the first editable query asks the
    // script instead of using the cached false.
    dataDesc->data.emplace<CUSTOM_DATA>(CUSTOM_DATA{nullptr, false, 0, NonSetLengthData});
    return RC_SUCCESS;
}

static RC CleanCustom(DATADESC *dataDesc)
{
    if (CUSTOM_DATA *custom = KindData<CUSTOM_DATA>(dataDesc)) {
        ReleaseScript(&custom->script);
        ReleaseLengthData(&custom->length, kSource);
    }
    return RC_SUCCESS;
}

static RC CopyCustom(DATADESC *destination, DATADESC *source)
{
    CUSTOM_DATA *from = KindData<CUSTOM_DATA>(source);
    if (!from)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // The destination gets an empty record first, so a copy that fails halfway leaves either null
    // or a script of its own. The cached answer is not carried over: answeredAt starts at 0 and
    // the copy's script is asked anew.
    CUSTOM_DATA &to = destination->data.emplace<CUSTOM_DATA>(CUSTOM_DATA{nullptr, false, 0, NonSetLengthData});
    RC rc = RC_SUCCESS;
    // The copy gets a script made by ScriptCreateCopy, unlike StructureElementCustomSetScript,
    // which takes a reference to the caller's script.
    if (from->script)
        rc = ScriptCreateCopy(&to.script, from->script);
    if (rc == RC_SUCCESS)
        rc = _CopyLengthData(&to.length, &from->length);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

static int CompareCustom(DATADESC *a, DATADESC *b, STRUCTURE_ELEMENT *)
{
    CUSTOM_DATA *first = KindData<CUSTOM_DATA>(a);
    CUSTOM_DATA *second = KindData<CUSTOM_DATA>(b);
    // Without a script of its own the first element counts as equal, so the order of the arguments
    // matters. A second element without a script is passed to ScriptCompare as null. Lengths play
    // no part in the result.
    if (!first || !first->script)
        return 0;
    return ScriptCompare(first->script, second ? second->script : nullptr);
}

/* Asks the script again only when it changed since the cached answer. */
static RC QueryEditableCustom(DATADESC *dataDesc, LOGSRC *logSource, bool *editable)
{
    CUSTOM_DATA *custom = KindData<CUSTOM_DATA>(dataDesc);
    *editable = false;
    // Only the element's own script counts; one inherited from a base is not looked up, and the
    // answer is then false.
    if (!custom || !custom->script)
        return RC_SUCCESS;
    time_t changed = 0;
    RC rc = ScriptQueryLastChangeTime(custom->script, &changed);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // With answeredAt at 100, a change time of 100 uses the cached answer and 101 asks again.
    if (changed > custom->answeredAt) {
        SCRIPT_RUNNER *runner = nullptr;
        rc = ScriptRunnerCreate(&runner, custom->script, logSource, nullptr);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        bool writesBack = false;
        rc = ScriptRunnerQueryDataTypeBackTranslationImplemented(runner, &writesBack);
        // The runner is destroyed before rc is checked, so it is released whether or not the
        // question succeeded.
        if (ScriptRunnerDestroy(runner) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(runner, "ScriptRunnerDestroy");
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // Both fields are stored only after a successful answer; after a failure the next query
        // asks again.
        custom->writesBack = writesBack;
        custom->answeredAt = changed;
    }
    *editable = custom->writesBack;
    return RC_SUCCESS;
}

/* Runs the data-type script over range and turns what it returns into the length in bits. */
static RC RunDataTypeScript(const ELEMENT_READ_CONTEXT &context, STRUCTURE_ELEMENT *element,
                            const BYTEARRAYRANGE &range, int64_t *length)
{
    SCRIPT *script = nullptr;
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_NONE;
    SCRIPTENGINE *engine = nullptr;
    SCRIPT_RUNNER *runner = nullptr;
    // Looks along the chain, so an element without its own script runs the one it inherits.
    RC rc = StructureElementCustomQueryScript(element, &script);
    if (rc == RC_SUCCESS)
        rc = ScriptQueryLanguage(script, &language);
    if (rc == RC_SUCCESS)
        rc = MappingRuntimeDataQueryScriptEngine(context.run, language, &engine);
    // The runner works with the engine the run supplies for the script's language, whereas the
    // editable query creates a runner without a run.
    if (rc == RC_SUCCESS)
        rc = ScriptRunnerCreateWithEngine(&runner, script, context.logSource, context.factory, engine);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    bool inBits = false;
    DYNAMIC_ARRAY *values = nullptr;
    rc = ScriptRunnerProcessDataType(runner, element, &range, context.view, context.results, &inBits);
    if (rc == RC_SUCCESS)
        rc = ScriptRunnerQueryReturnValues(runner, &values);
    // Both start at 0, so a script that returns a single value adds nothing for the second.
    uint64_t first = 0, second = 0;
    auto *entries = values ? static_cast<VALUE **>(values->pEntries) : nullptr;
    if (rc == RC_SUCCESS && entries && values->cUsedEntries >= 1)
        rc = ValueQueryNumberUnsigned(entries[0], &first);
    if (rc == RC_SUCCESS && entries && values->cUsedEntries >= 2)
        rc = ValueQueryNumberUnsigned(entries[1], &second);
    // The first value counts bytes or bits as inBits says, the second is always extra bits: 3 and
    // 4 give 28 bits in bytes mode and 7 in bits mode. With no return values the length keeps what
    // the caller put in.
    if (rc == RC_SUCCESS && entries && values->cUsedEntries >= 1)
        *length = static_cast<int64_t>(inBits ? first : first * 8) + static_cast<int64_t>(second);
    if (ScriptRunnerDestroy(runner) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(runner, "ScriptRunnerDestroy");
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// The value output is unused; the script gets context.results to deliver into, and only the length
// and flags are reported here.
static RC DataDescReadCustom(MAPPING_RUNTIME_DATA *run, STRUCTURE_ELEMENT *element, int64_t position,
                             int64_t remaining, VALUE **, int64_t *length, bool *failed, bool *enabled)
{
    ELEMENT_READ_CONTEXT context = {};
    bool disabled = false;
    const LENGTH_DATA *data = nullptr;
    int64_t number = 0;
    RC rc = MappingRuntimeDataQueryReadContext(run, &context);
    if (rc == RC_SUCCESS)
        rc = StructureElementQueryDisabled(element, &disabled);
    if (rc == RC_SUCCESS)
        rc = StructureElementQueryLengthData(element, &data, true);
    if (rc == RC_SUCCESS)
        rc = ElementEvaluateLength(&context, element, data, &number);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    /* -1 is the remaining size here too, not minus one byte. */
    int64_t bits = remaining;
    // Converts by unit, so 2 bytes become 16 bits. A number that cannot be converted is logged and
    // marks the element failed, but the call itself succeeds unless logging fails.
    if (number != -1 && !ElementLengthBits(number, data->unit == LENGTH_BIT ? 1 : 8, &bits)) {
        *failed = true;
        *enabled = !disabled;
        rc = ElementLogLengthOutOfRange(&context, "CST", "custom", element, position, number,
                                        data->unit == LENGTH_BIT ? "bits" : "bytes");
        return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
    }
    // An element that starts at the end of the data fails even with a length of 0, before its
    // script is run.
    if (remaining == 0 || bits > remaining) {
        *length = bits;
        *failed = true;
        *enabled = !disabled;
        const LOG_POS where = {position, 1, 0, 0};
        rc = LogSrcMessage(context.logSource, LOG_MESSAGE_SELECT, &where, "CST", 1, SEVERITY_DEBUG,
                           "Length '%lld' bits for element '%s' exceeds remaining size of '%lld' bits",
                           static_cast<long long>(bits), ElementNameForMessage(element),
                           static_cast<long long>(remaining));
        return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
    }
    // A length of 0 lets the script see everything that remains: with 64 bits left, length 0 gives
    // a range of 64 and length 16 a range of 16.
    const BYTEARRAYRANGE range = {static_cast<BYTEARRAYPOS>(position),
                                  static_cast<BYTEARRAYLENGTH>(bits > 0 ? bits : remaining)};
    // Starts from the element's own length, which stands if the script returns no values.
    int64_t found = bits;
    rc = RunDataTypeScript(context, element, range, &found);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *length = found;
    *enabled = !disabled;
    return RC_SUCCESS;
}

const DATADESC_CALLBACKS DataDescCallbacksCustom = {
    ELEMENT_CUSTOM, InitCustom, CleanCustom, CopyCustom, CompareCustom, nullptr, QueryEditableCustom,
    DataDescReadCustom};

RC StructureElementCreateCustom(STRUCTURE_ELEMENT **element, HSTRING name, SCRIPT *script)
{
    STRUCTURE_ELEMENT *created = nullptr;
    RC rc = StructureElementCreate(&created, ELEMENT_CUSTOM, name, true);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = StructureElementCustomSetScript(created, script);
    if (rc != RC_SUCCESS) {
        // The output is written only on success, so the half-made element must be destroyed here
        // or it would be lost.
        StructureElementDestroy(created);
        return TRACE_RC(rc);
    }
    *element = created;
    return RC_SUCCESS;
}

RC StructureElementCustomSetScript(STRUCTURE_ELEMENT *element, SCRIPT *script)
{
    // A null element and an element of another kind are both turned away as an invalid parameter.
    CUSTOM_DATA *custom = element ? KindData<CUSTOM_DATA>(&element->dataDesc) : nullptr;
    if (!custom)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Returns before the change calls, so setting the same script again announces no change.
    if (custom->script == script)
        return RC_SUCCESS;
    RC rc = StructureElementWillChange(element, ELEMENT_CHANGE_SCRIPT);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    SCRIPT *held = nullptr;
    // The new reference is taken before the old one is released, so a failure keeps the old script
    // in place. A null script skips this and clears the element's own, after which lookups fall
    // through to the rest of the chain.
    if (script && (rc = ScriptCreateReference(&held, script)) != RC_SUCCESS)
        return TRACE_RC(rc);
    ReleaseScript(&custom->script);
    custom->script = held;
    // The new script is already in place here; an error from this call does not bring the old one
    // back.
    rc = StructureElementDidChange(element, ELEMENT_CHANGE_SCRIPT);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureElementCustomQueryScript(STRUCTURE_ELEMENT *element, SCRIPT **script)
{
    if (!element || !script)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Elements of another kind, or without a script, are passed over. The test guarantees custom
    // data in the holder, which is why the result is used below without another check. Finding no
    // holder is a success with a null script.
    STRUCTURE_ELEMENT *holder = FirstInChain(element, [](STRUCTURE_ELEMENT *e) {
        CUSTOM_DATA *custom = KindData<CUSTOM_DATA>(&e->dataDesc);
        return custom && custom->script;
    });
    *script = holder ? KindData<CUSTOM_DATA>(&holder->dataDesc)->script : nullptr;
    return RC_SUCCESS;
}
