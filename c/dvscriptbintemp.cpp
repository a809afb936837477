/*
** dvscriptbintemp: binary-template engines over an inner Python engine (see dvscriptbintemp.h).
*/
static const char kSource[] = "c/dvscript";

#include "dvscriptbintemp.h"

#include <cstring>
#include <new>
#include <string>

#include "trace.h"

namespace
{

constexpr char kArchiveName[] = "BinTemp.zip";
constexpr char kByteViewName[] = "currentByteView";
constexpr char kEntryName[] = "parseBinaryTemplate";

// text as a Python string literal: the path cannot end the literal or add code.
std::string pythonLiteral(const std::string &text)
{
    std::string literal = "'";
    for (unsigned char c : text) {
        // A backslash or a single quote gets a backslash before it, so it'll stays inside the
        // literal: it's becomes it\'s.
        if (c == '\\' || c == '\'') {
            literal += '\\';
            literal += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            // Control bytes are written as two hex digits, high half first: a line feed (0x0a)
            // gives kDigits[0] and kDigits[10], so \x0a. Left raw, it would break the one-line
            // literal.
            static const char kDigits[] = "0123456789abcdef";
            literal += "\\x";
            literal += kDigits[c >> 4];
            literal += kDigits[c & 15];
        } else {
            // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole. This relies on
            // c being unsigned: as a negative char they would pass the test for control bytes
            // above.
            literal += static_cast<char>(c);
        }
    }
    return literal + "'";
}

// The archive put at position 1 of sys.path unless it is there already.
std::string pathScriptText(const char *home)
{
    std::string archive = home;
    // Homes "/opt/py" and "/opt/py/" both give "/opt/py/BinTemp.zip"; an empty home gives the bare
    // archive name, without a leading slash.
    if (!archive.empty() && archive.back() != '/')
        archive += '/';
    archive += kArchiveName;
    const std::string literal = pythonLiteral(archive);
    // The test matters because this script runs again on each template load; without it sys.path
    // would grow by one entry each time. Position 1 leaves the first entry of sys.path in front.
    return "import sys\nif " + literal + " not in sys.path: sys.path.insert(1, " + literal +
           ")\n";
}

// Each step runs only while rc is 0. On success the caller owns the new script; on failure *script
// is untouched and whatever was made is released here.
RC makePythonScript(SCRIPT **script, STRINGFACTORY *factory, const char *text)
{
    SCRIPT *made = nullptr;
    HSTRING source = nullptr;
    RC rc = ScriptCreate(&made);
    if (rc == 0)
        rc = StringCreateFromUtf8String(&source, factory, text);
    if (rc == 0)
        rc = ScriptSetSource(made, source);
    if (rc == 0)
        rc = ScriptSetLanguage(made, SCRIPT_LANGUAGE_PYTHON);
    if (source != nullptr && StringDestroy(source) != 0)
        TRACE_DESTROY_FAILED(source, "StringDestroy");
    if (rc != 0) {
        if (made != nullptr && ScriptDestroy(made) != 0)
            TRACE_DESTROY_FAILED(made, "ScriptDestroy");
        return TRACE_RC(rc);
    }
    *script = made;
    return 0;
}

} // namespace

// Owns the inner engine and its copy of the template. The byte view is borrowed: it is only stored
// and passed on, never released here.
struct BINARY_TEMPLATE_ENGINE {
    SCRIPTENGINE *inner = nullptr;
    HSTRING source = nullptr; // the template
    BYTEVIEW *byteView = nullptr;
    STRINGFACTORY *factory = nullptr; // borrowed from the outer engine's caller
};

/* --- Module --- */

RC BinaryTemplateModuleMakeScripts(HSTRING path, STRINGFACTORY *factory, SCRIPT **pathScript,
                                   SCRIPT **glueScript)
{
    const char *home = nullptr;
    RC rc = StringQueryUTF8String(path, &home);
    if (rc != 0)
        return TRACE_RC(rc);
    SCRIPT *first = nullptr;
    // Building the script text can throw when memory runs out; the exception is turned into a
    // return code here, as callers only check codes.
    try {
        rc = makePythonScript(&first, factory, pathScriptText(home).c_str());
    } catch (const std::bad_alloc &) {
        rc = RC_OUT_OF_MEMORY;
    }
    if (rc != 0)
        return TRACE_RC(rc);
    // makePythonScript writes its result only on success, so a failure here leaves both outputs
    // untouched once the first script is destroyed.
    if ((rc = makePythonScript(glueScript, factory, BINARY_TEMPLATE_GLUE)) != 0) {
        if (ScriptDestroy(first) != 0)
            TRACE_DESTROY_FAILED(first, "ScriptDestroy");
        return TRACE_RC(rc);
    }
    *pathScript = first;
    return 0;
}

/* --- Engines --- */

RC BinaryTemplateEngineCreate(BINARY_TEMPLATE_ENGINE **engine,
                              SCRIPT_ENGINE_ENVIRONMENT environment, void *reserved,
                              LOGSRC *logSource, STRINGFACTORY *factory)
{
    auto *made = new (std::nothrow) BINARY_TEMPLATE_ENGINE;
    if (made == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = ScriptEngineCreate(&made->inner, environment, reserved, SCRIPT_LANGUAGE_PYTHON,
                               logSource, factory);
    if (rc != 0) {
        delete made;
        return TRACE_RC(rc);
    }
    made->factory = factory;
    *engine = made;
    return 0;
}

static void dropTemplate(BINARY_TEMPLATE_ENGINE *engine)
{
    if (engine->source != nullptr && StringDestroy(engine->source) != 0)
        TRACE_DESTROY_FAILED(engine->source, "StringDestroy");
    // Cleared even when the release failed, so a later load or destroy does not release the same
    // handle twice.
    engine->source = nullptr;
}

RC BinaryTemplateEngineDestroy(BINARY_TEMPLATE_ENGINE *engine)
{
    // The inner engine goes first: if its release fails, the template and this structure are still
    // intact and the engine can be destroyed again.
    RC rc = ScriptEngineDestroy(engine->inner);
    if (rc != 0)
        return TRACE_RC(rc);
    dropTemplate(engine);
    delete engine;
    return 0;
}

// Evaluating runs the chunk loaded last, so each script has to be run before the next one is
// loaded.
static RC loadAndRun(SCRIPTENGINE *inner, SCRIPT *script)
{
    RC rc = ScriptEngineLoad(inner, script);
    if (rc == 0)
        rc = ScriptEngineEvaluate(inner);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC BinaryTemplateEngineLoad(BINARY_TEMPLATE_ENGINE *engine, SCRIPT *script, SCRIPT *pathScript,
                            SCRIPT *glueScript)
{
    // The old template goes before the new source is read, so a load that fails on reading it
    // leaves no template and a later evaluation returns 11.
    dropTemplate(engine);
    HSTRING source = nullptr;
    // Starts true so that a script without a source counts as empty: no template is kept, yet the
    // module's scripts below still run.
    bool empty = true;
    RC rc = ScriptQuerySource(script, &source);
    if (rc == 0 && source != nullptr)
        rc = StringQueryEmpty(source, &empty);
    if (rc == 0 && !empty)
        rc = StringCreateCopy(&engine->source, source);
    if (rc != 0)
        return TRACE_RC(rc);
    if (pathScript == nullptr || glueScript == nullptr) {
        TraceFatal(nullptr, kSource, __LINE__, "Binary template module set up without a path");
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
    // The path script runs first, so that the archive is already on sys.path when the glue script
    // runs.
    if ((rc = loadAndRun(engine->inner, pathScript)) != 0 ||
        (rc = loadAndRun(engine->inner, glueScript)) != 0)
        return TRACE_RC(rc);
    return 0;
}

// Runs the template by calling the entry function in the inner engine with the template text and
// the byte view, in that order. What the call returns stays in the inner engine until
// BinaryTemplateEngineQueryReturnedValues fetches it.
RC BinaryTemplateEngineEvaluate(BINARY_TEMPLATE_ENGINE *engine)
{
    if (engine->source == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRING entry = nullptr;
    RC rc = StringCreateFromUtf8String(&entry, engine->factory, kEntryName);
    if (rc != 0)
        return TRACE_RC(rc);
    SCRIPT_ARGUMENT arguments[2] = {};
    arguments[0].kind = SCRIPT_ARGUMENT_STRING;
    arguments[0].value.hString = engine->source;
    arguments[1].kind = SCRIPT_ARGUMENT_BYTE_VIEW;
    // Null until BinaryTemplateEngineSetWrappedObject has stored a view.
    arguments[1].value.pByteView = engine->byteView;
    // The list header is laid over the local array, so nothing is allocated and nothing needs
    // freeing; it is valid only during the call.
    DYNAMIC_ARRAY list{};
    list.pEntries = arguments;
    list.cUsedEntries = 2;
    list.cAllocatedEntries = 2;
    list.ctEntrySize = sizeof(SCRIPT_ARGUMENT);
    rc = ScriptEngineCallMethod(engine->inner, nullptr, entry, &list);
    if (StringDestroy(entry) != 0)
        TRACE_DESTROY_FAILED(entry, "StringDestroy");
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC BinaryTemplateEngineSetWrappedObject(BINARY_TEMPLATE_ENGINE *engine, HSTRING name,
                                        void *object, const SCRIPT_CLASS_ENTRY *classEntry)
{
    const char *text = nullptr;
    // A null name skips the conversion and leaves text null, so it goes on to the inner engine
    // below.
    RC rc = name != nullptr ? StringQueryUTF8String(name, &text) : 0;
    if (rc != 0)
        return TRACE_RC(rc);
    if (text != nullptr && std::strcmp(text, kByteViewName) == 0) {
        // The view becomes an argument of the next evaluation instead of a global, and classEntry
        // is not looked at. The object must be a BYTEVIEW and must outlive the evaluations that
        // use it.
        engine->byteView = static_cast<BYTEVIEW *>(object);
        return 0;
    }
    if ((rc = ScriptEngineSetWrappedObjectVar(engine->inner, name, object, classEntry)) != 0)
        return TRACE_RC(rc);
    return 0;
}

// No flag is kept here; the inner engine holds it, and it stays set for later runs until false is
// passed.
RC BinaryTemplateEngineSetCanceled(BINARY_TEMPLATE_ENGINE *engine, bool canceled)
{
    RC rc = ScriptEngineSetCanceled(engine->inner, canceled);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC BinaryTemplateEngineQueryReturnedValues(BINARY_TEMPLATE_ENGINE *engine,
                                           DYNAMIC_ARRAY **values)
{
    // The array belongs to the inner engine and is valid until the next query or that engine's
    // end; the caller must not free it.
    RC rc = ScriptEngineQueryReturnedValues(engine->inner, values);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}
