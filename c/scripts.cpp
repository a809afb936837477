/*
** scripts: scripts, their XML element and script files, and script collections.
**
** The texts of a script are own copies; a change is stored first and then marked, so that a
** failing change callback leaves the new text in place. Collections keep their scripts in a
** vector of counted references.
*/
#include "scripts.h"

#include <ctime>
#include <new>
#include <vector>

#include "trace.h"

static const char kSource[] = "c/scripts";

struct _SCRIPT {
    int32_t references;
    int32_t uniqueId;
    HSTRING name;
    SCRIPT_LANGUAGE language;
    HSTRING source;
    HSTRING description;
    SCRIPT_TYPE type;
    void *compiled;
    FNSCRIPTCOMPILEDRELEASE compiledRelease;
    time_t lastChange;
    void *wrapper;
    FNSCRIPTWRAPPERRELEASE wrapperRelease;
    FNSCRIPTCHANGED changed;
    void *changedContext;
    bool isChanged;
};

struct _SCRIPT_COLLECTION {
    int32_t references;
    SCRIPT_TYPE type;
    void *wrapper;
    FNSCRIPTWRAPPERRELEASE wrapperRelease;
    std::vector<SCRIPT *> scripts;
};

#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                 \
    } while (0)

#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)

static void ReleaseString(HSTRING *string)
{
    if (*string && StringDestroy(*string) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*string, "StringDestroy");
    *string = nullptr;
}

/* Sets the changed flag; a raised flag runs the change callback, whose failure keeps the time. */
static RC ScriptMarkChanged(SCRIPT *script, bool changed)
{
    script->isChanged = changed;
    if (changed && script->changed)
        CHECK(script->changed(script->changedContext, script));
    script->lastChange = time(nullptr);
    return RC_SUCCESS;
}

static void DropCompiled(SCRIPT *script)
{
    if (script->compiledRelease && script->compiled) {
        if (script->compiledRelease(script->compiled, script) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(script->compiled, "compiled script release");
        script->compiled = nullptr;
    }
    script->compiledRelease = nullptr;
}

/* Stores a copy of text in *field when it differs, then marks the script changed. */
static RC SetText(SCRIPT *script, HSTRING *field, HSTRING text, bool dropsCompiled)
{
    REQUIRE(script);
    if (StringCompare(*field, text) == 0)
        return RC_SUCCESS;
    HSTRING copy = nullptr;
    if (text)
        CHECK(StringCreateCopy(&copy, text));
    ReleaseString(field);
    *field = copy;
    if (dropsCompiled)
        DropCompiled(script);
    CHECK(ScriptMarkChanged(script, true));
    return RC_SUCCESS;
}

/* ---- Scripts --------------------------------------------------------------------------- */

RC ScriptCreate(SCRIPT **script)
{
    REQUIRE(script);
    SCRIPT *created = new (std::nothrow) SCRIPT{};
    if (!created)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    created->references = 1;
    created->language = SCRIPT_LANGUAGE_LUA;
    created->lastChange = time(nullptr);
    RC rc = StringCreate(&created->source, nullptr);
    if (rc != RC_SUCCESS) {
        delete created;
        return TRACE_RC(rc);
    }
    *script = created;
    return RC_SUCCESS;
}

RC ScriptCreateReference(SCRIPT **reference, SCRIPT *script)
{
    REQUIRE(reference && script);
    script->references++;
    *reference = script;
    return RC_SUCCESS;
}

RC ScriptDestroy(SCRIPT *script)
{
    REQUIRE(script);
    if (--script->references > 0)
        return RC_SUCCESS;
    ReleaseString(&script->name);
    ReleaseString(&script->source);
    ReleaseString(&script->description);
    DropCompiled(script);
    delete script;
    return RC_SUCCESS;
}

RC ScriptDestroyCallback(void *script)
{
    CHECK(ScriptDestroy(static_cast<SCRIPT *>(script)));
    return RC_SUCCESS;
}

static RC CopyFields(SCRIPT *copy, SCRIPT *script)
{
    CHECK(ScriptSetDescription(copy, script->description));
    CHECK(ScriptSetLanguage(copy, script->language));
    CHECK(ScriptSetName(copy, script->name));
    CHECK(ScriptSetSource(copy, script->source));
    CHECK(ScriptSetType(copy, script->type));
    return RC_SUCCESS;
}

RC ScriptCreateCopy(SCRIPT **copy, SCRIPT *script)
{
    REQUIRE(copy && script);
    SCRIPT *created = nullptr;
    CHECK(ScriptCreate(&created));
    RC rc = CopyFields(created, script);
    if (rc != RC_SUCCESS) {
        ScriptDestroy(created);
        return TRACE_RC(rc);
    }
    *copy = created;
    return RC_SUCCESS;
}

RC ScriptSetName(SCRIPT *script, HSTRING name)
{
    return SetText(script, script ? &script->name : nullptr, name, false);
}

RC ScriptSetDescription(SCRIPT *script, HSTRING description)
{
    return SetText(script, script ? &script->description : nullptr, description, false);
}

RC ScriptSetSource(SCRIPT *script, HSTRING source)
{
    return SetText(script, script ? &script->source : nullptr, source, true);
}

RC ScriptSetLanguage(SCRIPT *script, SCRIPT_LANGUAGE language)
{
    REQUIRE(script);
    script->language = language;
    CHECK(ScriptMarkChanged(script, true));
    return RC_SUCCESS;
}

RC ScriptSetType(SCRIPT *script, SCRIPT_TYPE type)
{
    REQUIRE(script);
    script->type = type;
    DropCompiled(script);
    CHECK(ScriptMarkChanged(script, true));
    return RC_SUCCESS;
}

RC ScriptSetUniqueID(SCRIPT *script, int32_t id)
{
    REQUIRE(script);
    script->uniqueId = id;
    CHECK(ScriptMarkChanged(script, true));
    return RC_SUCCESS;
}

RC ScriptSetChanged(SCRIPT *script, bool changed)
{
    REQUIRE(script);
    CHECK(ScriptMarkChanged(script, changed));
    return RC_SUCCESS;
}

RC ScriptSetChangedCallback(SCRIPT *script, FNSCRIPTCHANGED callback, void *context)
{
    REQUIRE(script);
    script->changed = callback;
    script->changedContext = context;
    return RC_SUCCESS;
}

RC ScriptSetWrapper(SCRIPT *script, void *wrapper, FNSCRIPTWRAPPERRELEASE release)
{
    REQUIRE(script);
    script->wrapper = wrapper;
    script->wrapperRelease = release;
    return RC_SUCCESS;
}

RC ScriptSetCompiledScript(SCRIPT *script, void *compiled, FNSCRIPTCOMPILEDRELEASE release)
{
    REQUIRE(script);
    DropCompiled(script);
    script->compiled = compiled;
    script->compiledRelease = release;
    return RC_SUCCESS;
}

RC ScriptQueryName(SCRIPT *script, HSTRING *name)
{
    REQUIRE(script && name);
    *name = script->name;
    return RC_SUCCESS;
}

RC ScriptQueryDescription(SCRIPT *script, HSTRING *description)
{
    REQUIRE(script && description);
    *description = script->description;
    return RC_SUCCESS;
}

RC ScriptQuerySource(SCRIPT *script, HSTRING *source)
{
    REQUIRE(script && source);
    *source = script->source;
    return RC_SUCCESS;
}

RC ScriptQueryLanguage(SCRIPT *script, SCRIPT_LANGUAGE *language)
{
    REQUIRE(script && language);
    *language = script->language;
    return RC_SUCCESS;
}

RC ScriptQueryType(SCRIPT *script, SCRIPT_TYPE *type)
{
    REQUIRE(script && type);
    *type = script->type;
    return RC_SUCCESS;
}

RC ScriptQueryUniqueID(SCRIPT *script, int32_t *id)
{
    REQUIRE(script && id);
    *id = script->uniqueId;
    return RC_SUCCESS;
}

RC ScriptQueryCompiledScript(SCRIPT *script, void **compiled)
{
    REQUIRE(script && compiled);
    *compiled = script->compiled;
    return RC_SUCCESS;
}

RC ScriptQueryLastChangeTime(SCRIPT *script, time_t *time)
{
    REQUIRE(script && time);
    *time = script->lastChange;
    return RC_SUCCESS;
}

RC ScriptQueryChanged(SCRIPT *script, bool *changed)
{
    REQUIRE(script);
    if (changed)
        *changed = script->isChanged;
    return RC_SUCCESS;
}

RC ScriptQueryWrapper(SCRIPT *script, void **wrapper, FNSCRIPTWRAPPERRELEASE *release)
{
    REQUIRE(script);
    if (wrapper)
        *wrapper = script->wrapper;
    if (release)
        *release = script->wrapperRelease;
    return RC_SUCCESS;
}

int ScriptCompare(SCRIPT *a, SCRIPT *b)
{
    if (a == b)
        return 0;
    if (int result = StringCompare(a ? a->description : nullptr, b ? b->description : nullptr))
        return result;
    if (!a || !b)
        return a ? 1 : -1;
    if (a->language != b->language)
        return a->language - b->language;
    if (int result = StringCompare(a->name, b->name))
        return result;
    if (int result = StringCompare(a->source, b->source))
        return result;
    return a->type - b->type;
}

const char *GetScriptEngineTypeName(SCRIPT_LANGUAGE language)
{
    switch (language) {
    case SCRIPT_LANGUAGE_LUA:
        return "Lua";
    case SCRIPT_LANGUAGE_PYTHON:
        return "Python";
    case SCRIPT_LANGUAGE_BINARY_TEMPLATE:
        return "BinaryTemplate";
    default:
        return "unknown";
    }
}

static const char *const kTypeNames[] = {"Generic",  "Grammar", "File",     "ProcessResults",
                                         "Element", "DataType", "Selection"};

const char *GetScriptTypeName(SCRIPT_TYPE type)
{
    return type >= SCRIPT_TYPE_GENERIC && type <= SCRIPT_TYPE_SELECTION ? kTypeNames[type - 1] : nullptr;
}

/* ---- Collections ----------------------------------------------------------------------- */

RC ScriptCollectionCreate(SCRIPT_COLLECTION **collection)
{
    REQUIRE(collection);
    SCRIPT_COLLECTION *created = new (std::nothrow) SCRIPT_COLLECTION{};
    if (!created)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    created->references = 1;
    *collection = created;
    return RC_SUCCESS;
}

RC ScriptCollectionCreateReference(SCRIPT_COLLECTION **reference, SCRIPT_COLLECTION *collection)
{
    REQUIRE(reference && collection);
    collection->references++;
    *reference = collection;
    return RC_SUCCESS;
}

RC ScriptCollectionDestroy(SCRIPT_COLLECTION *collection)
{
    REQUIRE(collection);
    if (--collection->references > 0)
        return RC_SUCCESS;
    for (SCRIPT *script : collection->scripts)
        ScriptDestroyCallback(script);
    delete collection;
    return RC_SUCCESS;
}

RC ScriptCollectionSetType(SCRIPT_COLLECTION *collection, SCRIPT_TYPE type)
{
    REQUIRE(collection);
    collection->type = type;
    return RC_SUCCESS;
}

RC ScriptCollectionQueryType(SCRIPT_COLLECTION *collection, SCRIPT_TYPE *type)
{
    REQUIRE(collection);
    if (type)
        *type = collection->type;
    return RC_SUCCESS;
}

RC ScriptCollectionSetWrapper(SCRIPT_COLLECTION *collection, void *wrapper, FNSCRIPTWRAPPERRELEASE release)
{
    REQUIRE(collection);
    collection->wrapper = wrapper;
    collection->wrapperRelease = release;
    return RC_SUCCESS;
}

RC ScriptCollectionQueryWrapper(SCRIPT_COLLECTION *collection, void **wrapper, FNSCRIPTWRAPPERRELEASE *release)
{
    REQUIRE(collection);
    if (wrapper)
        *wrapper = collection->wrapper;
    if (release)
        *release = collection->wrapperRelease;
    return RC_SUCCESS;
}

RC ScriptCollectionAddScript(SCRIPT_COLLECTION *collection, SCRIPT *script)
{
    REQUIRE(collection && script);
    try {
        collection->scripts.push_back(script);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    script->references++;
    return RC_SUCCESS;
}

RC ScriptCollectionDeleteScript(SCRIPT_COLLECTION *collection, SCRIPT *script)
{
    REQUIRE(collection);
    std::vector<SCRIPT *> &scripts = collection->scripts;
    for (size_t i = 0; i < scripts.size(); ++i) {
        if (scripts[i] != script)
            continue;
        CHECK(ScriptMarkChanged(script, true));
        /* The callback may have changed the collection: find the entry again. */
        for (size_t j = 0; j < scripts.size(); ++j) {
            if (scripts[j] == script) {
                scripts.erase(scripts.begin() + static_cast<ptrdiff_t>(j));
                ScriptDestroyCallback(script);
                break;
            }
        }
        return RC_SUCCESS;
    }
    return RC_SUCCESS;
}

RC ScriptCollectionQueryScriptCount(SCRIPT_COLLECTION *collection, int32_t *count)
{
    REQUIRE(collection && count);
    *count = static_cast<int32_t>(collection->scripts.size());
    return RC_SUCCESS;
}

RC ScriptCollectionQueryScriptByIndex(SCRIPT_COLLECTION *collection, int32_t index, SCRIPT **script)
{
    REQUIRE(collection && script);
    if (index < 0 || index >= static_cast<int32_t>(collection->scripts.size()))
        return TRACE_RC(RC_OUT_OF_RANGE);
    *script = collection->scripts[static_cast<size_t>(index)];
    return RC_SUCCESS;
}
