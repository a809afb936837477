/*
** elementcustom: the custom kind's operations.
**
** The kind has no defaults: init only gives the element the kind's empty data. It has no
** convert operation, so no element is turned into a custom one.
*/
#include "elementcustom.h"

#include "elementint.h"
#include "trace.h"

static const char kSource[] = "c/elementcustom";

/* The script runner, until its module is linked in (see elementint.h). */
typedef struct _SCRIPT_RUNNER SCRIPT_RUNNER;
extern "C" {
RC ScriptRunnerCreate(SCRIPT_RUNNER **runner, SCRIPT *script, LOGSRC *logSource, STRINGFACTORY *factory);
RC ScriptRunnerQueryDataTypeBackTranslationImplemented(SCRIPT_RUNNER *runner, bool *implemented);
RC ScriptRunnerDestroy(SCRIPT_RUNNER *runner);
}
#pragma weak ScriptRunnerCreate
#pragma weak ScriptRunnerQueryDataTypeBackTranslationImplemented
#pragma weak ScriptRunnerDestroy

static void ReleaseScript(SCRIPT **script)
{
    if (*script && ScriptDestroy(*script) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*script, "ScriptDestroy");
    *script = nullptr;
}

static RC InitCustom(DATADESC *dataDesc, STRUCTURE_ELEMENT *, bool)
{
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
    CUSTOM_DATA &to = destination->data.emplace<CUSTOM_DATA>(CUSTOM_DATA{nullptr, false, 0, NonSetLengthData});
    RC rc = RC_SUCCESS;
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
    if (!first || !first->script)
        return 0;
    return ScriptCompare(first->script, second ? second->script : nullptr);
}

/* Asks the script again only when it changed since the cached answer. */
static RC QueryEditableCustom(DATADESC *dataDesc, LOGSRC *logSource, bool *editable)
{
    CUSTOM_DATA *custom = KindData<CUSTOM_DATA>(dataDesc);
    *editable = false;
    if (!custom || !custom->script)
        return RC_SUCCESS;
    time_t changed = 0;
    RC rc = ScriptQueryLastChangeTime(custom->script, &changed);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (changed > custom->answeredAt) {
        SCRIPT_RUNNER *runner = nullptr;
        rc = ScriptRunnerCreate(&runner, custom->script, logSource, nullptr);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        bool writesBack = false;
        rc = ScriptRunnerQueryDataTypeBackTranslationImplemented(runner, &writesBack);
        if (ScriptRunnerDestroy(runner) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(runner, "ScriptRunnerDestroy");
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        custom->writesBack = writesBack;
        custom->answeredAt = changed;
    }
    *editable = custom->writesBack;
    return RC_SUCCESS;
}

const DATADESC_CALLBACKS DataDescCallbacksCustom = {
    ELEMENT_CUSTOM, InitCustom, CleanCustom, CopyCustom, CompareCustom, nullptr, QueryEditableCustom, nullptr};

RC StructureElementCreateCustom(STRUCTURE_ELEMENT **element, HSTRING name, SCRIPT *script)
{
    STRUCTURE_ELEMENT *created = nullptr;
    RC rc = StructureElementCreate(&created, ELEMENT_CUSTOM, name, true);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = StructureElementCustomSetScript(created, script);
    if (rc != RC_SUCCESS) {
        StructureElementDestroy(created);
        return TRACE_RC(rc);
    }
    *element = created;
    return RC_SUCCESS;
}

RC StructureElementCustomSetScript(STRUCTURE_ELEMENT *element, SCRIPT *script)
{
    CUSTOM_DATA *custom = element ? KindData<CUSTOM_DATA>(&element->dataDesc) : nullptr;
    if (!custom)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (custom->script == script)
        return RC_SUCCESS;
    RC rc = StructureElementWillChange(element, ELEMENT_CHANGE_SCRIPT);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    SCRIPT *held = nullptr;
    if (script && (rc = ScriptCreateReference(&held, script)) != RC_SUCCESS)
        return TRACE_RC(rc);
    ReleaseScript(&custom->script);
    custom->script = held;
    rc = StructureElementDidChange(element, ELEMENT_CHANGE_SCRIPT);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureElementCustomQueryScript(STRUCTURE_ELEMENT *element, SCRIPT **script)
{
    if (!element || !script)
        return TRACE_RC(RC_INVALID_PARAMETER);
    STRUCTURE_ELEMENT *holder = FirstInChain(element, [](STRUCTURE_ELEMENT *e) {
        CUSTOM_DATA *custom = KindData<CUSTOM_DATA>(&e->dataDesc);
        return custom && custom->script;
    });
    *script = holder ? KindData<CUSTOM_DATA>(&holder->dataDesc)->script : nullptr;
    return RC_SUCCESS;
}
