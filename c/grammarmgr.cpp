// Keeps loaded grammars in two structures under one lock: a list that owns one reference per
// grammar, and a file-name index that only points at the same objects. A look-up by file name
// resolves the path, makes it canonical, asks the index and reads the file on a miss. Look-ups by
// type identifier or extension scan the list first, then ask the callback for a file name and join
// that same route. The schema is parsed on first demand unless one was set before. Helpers that
// change this state take no lock themselves and rely on their caller's.
static const char kSource[] = "c/grammarmgr";
/*
** grammarmgr: the registry of loaded grammars, their file-name index and the grammar schema.
*/

#include "grammarmgr.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <libxml/xmlschemas.h>

#include "fileutil.h"
#include "grammarformat.h"
#include "sortcol.h"
#include "structurereader.h"
#include "trace.h"

// Evaluates the call once and leaves the enclosing function on failure, tracing the code at each
// level it passes through. Because it returns at once, anything that must be freed by hand has to
// be freed before a CHECK; the do/while form lets it stand as the single statement of an unbraced
// if.
#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)

struct _GRAMMARMANAGER {
    char magic[4] = {'G', 'R', 'M', 'A'};
    // Starts at 1 for the creator and changes only under the lock; the call that brings it to 0
    // tears the manager down.
    int32_t references = 1;
    UNIQUE_ID lastId = 0;
    HSTRING defaultPath = nullptr;
    xmlSchemaPtr schema = nullptr;
    LOG *log = nullptr;
    FNQUERYGRAMMAR queryCallback = nullptr;
    void *queryContext = nullptr;
    std::vector<GRAMMAR *> grammars; /* registration order, one reference each */
    // Not owned, so each entry must be unlinked before its grammar is freed; otherwise the
    // teardown loop would call into a dead object.
    std::vector<GRAMMAR *> linked;   /* grammars linking back here, no reference */
    // Takes no reference on its values: an entry must go before the list gives up the grammar's
    // reference.
    SORTCOL *index = nullptr;        /* file name (own copy) -> grammar */
    // Must be re-entrant: GrammarManagerQueryGrammarByFileName holds it while calling
    // GrammarManagerReadGrammarFile, which locks again.
    std::recursive_mutex lock;
};

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

/* A string released at the end of the scope. */
struct OwnedText {
    HSTRING text = nullptr;
    ~OwnedText()
    {
        if (text && StringDestroy(text) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(text, "StringDestroy");
    }
};

/* A new string holding the canonical form of path when the file exists, else a copy of it. */
RC CanonicalCopy(HSTRING path, HSTRING *copy)
{
    const char *text = nullptr;
    CHECK(StringQueryUTF8String(path, &text));
    // With a null buffer realpath allocates the result, which is released with free. For an
    // existing file, "/g/sub/../a.xml" becomes "/g/a.xml", with symbolic links resolved too; any
    // failure gives null and falls back to the spelling as given.
    char *resolved = text ? realpath(text, nullptr) : nullptr;
    if (!resolved) {
        CHECK(StringCreateCopy(copy, path));
        return RC_SUCCESS;
    }
    RC rc = StringCreateFromUtf8String(copy, nullptr, resolved);
    // Freed before rc is checked, since CHECK would return and leak the buffer.
    free(resolved);
    CHECK(rc);
    return RC_SUCCESS;
}

/* Replaces what slot holds by a copy or reference of given (null: nothing). */
template <typename T>
RC ReplaceHeld(T *&slot, T *given, RC (*take)(T **, T *), RC (*release)(T *), const char *how)
{
    // The new value is taken before the old one is released, so setting the same object again
    // works: a log held only here goes from 1 reference to 2 and back to 1, where the other order
    // would destroy it first. If taking fails, slot keeps what it held.
    T *held = nullptr;
    if (given)
        CHECK(take(&held, given));
    if (slot && release(slot) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(slot, how);
    slot = held;
    return RC_SUCCESS;
}

void ReleaseGrammar(GRAMMAR *grammar)
{
    if (GrammarDestroyCallback(grammar) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(grammar, "GrammarDestroyCallback");
}

/* ---- The grammar schema ------------------------------------------------------------------ */

void TraceSchemaMessage(const char *format, va_list arguments)
{
    // Longer messages are cut to 1023 characters plus the terminator. The finished text is then
    // passed through "%s", so a percent sign in it is not read as a format.
    char text[1024];
    vsnprintf(text, sizeof text, format, arguments);
    TraceFatal(nullptr, kSource, __LINE__, "%s", text);
}

void GrammarSchemaErrorCallback(void *, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    TraceSchemaMessage(format, arguments);
    va_end(arguments);
}

void GrammarSchemaWarningCallback(void *, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    TraceSchemaMessage(format, arguments);
    va_end(arguments);
}

// Levels other than the three named, such as XML_ERR_NONE, count as information.
LOG_SEVERITY SeverityOfLevel(xmlErrorLevel level)
{
    switch (level) {
    case XML_ERR_WARNING:
        return SEVERITY_WARNING;
    case XML_ERR_ERROR:
        return SEVERITY_ERROR;
    case XML_ERR_FATAL:
        return SEVERITY_FATAL;
    default:
        return SEVERITY_INFO;
    }
}

// The context is the log source given to xmlSchemaSetParserStructuredErrors. The position passed
// on is all zero, so the log entry carries the message but not the line libxml2 reports.
void GrammarSchemaStructuredErrorCallback(void *context, xmlErrorPtr error)
{
    if (!context || !error)
        return;
    const LOG_POS nowhere = {};
    LogSrcMessage(static_cast<LOGSRC *>(context), 0, &nowhere, "SCH", 2000, SeverityOfLevel(error->level),
                  "%s", error->message ? error->message : "");
}

// Without a log this succeeds and leaves *source untouched, so the caller must start with null and
// test it afterwards. On success the caller destroys the source.
RC AttachLogSource(GRAMMARMANAGER *manager, LOGSRC **source)
{
    if (!manager->log)
        return RC_SUCCESS;
    CHECK(LogSrcCreate(source));
    RC rc = LogAttachSrc(manager->log, *source);
    if (rc != RC_SUCCESS) {
        LogSrcDestroy(*source);
        *source = nullptr;
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

/* Parses the schema of the context and keeps it in place of the one held. Without a log the
** parser's messages are traced only. */
RC GrammarManagerParseGrammarSchema(GRAMMARMANAGER *manager, xmlSchemaParserCtxtPtr context)
{
    LOGSRC *source = nullptr;
    CHECK(AttachLogSource(manager, &source));
    // These plain handlers serve the case without a log; once a structured handler is set as well,
    // libxml2 reports to that one instead.
    xmlSchemaSetParserErrors(context, GrammarSchemaErrorCallback, GrammarSchemaWarningCallback, nullptr);
    if (source)
        xmlSchemaSetParserStructuredErrors(context, GrammarSchemaStructuredErrorCallback, source);
    xmlSchemaPtr parsed = xmlSchemaParse(context);
    // The source is needed only during the parse and is destroyed whether or not that succeeded.
    // The context still points to it, so the callers free the context without parsing again.
    if (source && LogSrcDestroy(source) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(source, "LogSrcDestroy");
    if (!parsed) {
        TraceFatal(nullptr, kSource, __LINE__, "Error parsing grammar schema file");
        return TRACE_RC(RC_XML_READ);
    }
    // The old schema is freed only once the new one has parsed. Pointers handed out earlier by
    // GrammarManagerQueryGrammarSchema end here, so no validation may still be using them.
    if (manager->schema)
        xmlSchemaFree(manager->schema);
    manager->schema = parsed;
    return RC_SUCCESS;
}

/* ---- Registration ------------------------------------------------------------------------ */

RC DeleteIndexEntry(GRAMMARMANAGER *manager, HSTRING fileName)
{
    OwnedText key;
    // Keys were made canonical on insertion, so the name must go through the same conversion to
    // match.
    CHECK(CanonicalCopy(fileName, &key.text));
    CHECK(SortColDeleteElementByKey(manager->index, key.text, nullptr, nullptr));
    return RC_SUCCESS;
}

RC Unregister(GRAMMARMANAGER *manager, HSTRING fileName, GRAMMAR *grammar)
{
    if (fileName)
        CHECK(DeleteIndexEntry(manager, fileName));
    if (!grammar)
        return RC_SUCCESS;
    // Removal by value also catches an entry whose key differs from fileName: a grammar indexed as
    // "/g/a.xml" and now given with "/g/b.xml" loses its old name here.
    CHECK(SortColDeleteElementByValue(manager->index, grammar, nullptr, nullptr));
    auto found = std::find(manager->grammars.begin(), manager->grammars.end(), grammar);
    if (found == manager->grammars.end())
        return RC_SUCCESS;
    // Erased before the release, which may free the grammar, so the list never holds a dangling
    // pointer.
    manager->grammars.erase(found);
    ReleaseGrammar(grammar);
    return RC_SUCCESS;
}

RC InsertIndexEntry(GRAMMARMANAGER *manager, HSTRING fileName, GRAMMAR *grammar)
{
    HSTRING key = nullptr;
    CHECK(CanonicalCopy(fileName, &key));
    RC rc = SortColInsertElement(manager->index, key, grammar, nullptr);
    if (rc != RC_SUCCESS) {
        // The index owns the key only after a successful insertion; until then it has to be
        // destroyed here.
        StringDestroy(key);
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

/* The reference is taken before the earlier registration goes, so that a grammar held only by
** the manager survives being registered again. */
RC Register(GRAMMARMANAGER *manager, HSTRING fileName, GRAMMAR *grammar)
{
    // The list stores this pointer while Unregister searches for the grammar pointer, so both must
    // be the same handle.
    GRAMMAR *reference = nullptr;
    CHECK(GrammarCreateReference(&reference, grammar));
    RC rc = Unregister(manager, fileName, grammar);
    if (rc == RC_SUCCESS) {
        try {
            manager->grammars.push_back(reference);
        } catch (const std::bad_alloc &) {
            rc = TRACE_RC(RC_OUT_OF_MEMORY);
        }
    }
    // Reached when withdrawing the earlier registration fails or the list cannot grow; in both
    // cases the new reference is not in the list and must be dropped here.
    if (rc != RC_SUCCESS) {
        ReleaseGrammar(reference);
        return TRACE_RC(rc);
    }
    // Comes after the list entry, so that the index never names a grammar the manager holds no
    // reference on.
    if (fileName)
        CHECK(InsertIndexEntry(manager, fileName, grammar));
    return RC_SUCCESS;
}

/* ---- Look-ups ---------------------------------------------------------------------------- */

RC FileExists(HSTRING path, bool *exists)
{
    CHECK(FileQueryExists(path, exists));
    return RC_SUCCESS;
}

/* folder (the folder part of a file when split) with fileName appended, when that exists. */
RC CandidateIn(HSTRING folder, bool split, HSTRING fileName, HSTRING *candidate)
{
    OwnedText path;
    // For location "/g/main.xml" and fileName "sub.xml" the split leaves "/g", giving
    // "/g/sub.xml"; the default path is already a folder and is copied whole.
    if (split)
        CHECK(FileNameSplit(&path.text, nullptr, folder));
    else
        CHECK(StringCreateCopy(&path.text, folder));
    CHECK(FileNameAppendPathComponent(path.text, fileName));
    bool exists = false;
    CHECK(FileExists(path.text, &exists));
    // Ownership moves to the caller; the null left behind keeps the destructor from destroying the
    // string. If the file is absent, *candidate is not touched.
    if (exists)
        *candidate = std::exchange(path.text, nullptr);
    return RC_SUCCESS;
}

/* The first existing path of the file: as given, beside location, in the default path. */
RC FindGrammarFile(GRAMMARMANAGER *manager, HSTRING fileName, HSTRING location, HSTRING *path)
{
    // The caller must pass *path as null: it stays null when nothing is found, and the default
    // path is tried only while it is null.
    bool exists = false;
    CHECK(FileExists(fileName, &exists));
    if (exists) {
        CHECK(StringCreateCopy(path, fileName));
        return RC_SUCCESS;
    }
    if (location)
        CHECK(CandidateIn(location, true, fileName, path));
    if (!*path && manager->defaultPath)
        CHECK(CandidateIn(manager->defaultPath, false, fileName, path));
    return RC_SUCCESS;
}

typedef RC (*FNQUERYTEXT)(GRAMMAR *grammar, HSTRING *text);

/* The first registered grammar whose text equals wanted, else what the callback names. */
RC QueryByText(GRAMMARMANAGER *manager, FNQUERYTEXT query, HSTRING uti, HSTRING extension,
               GRAMMAR **grammar)
{
    *grammar = nullptr;
    // Picks the text to compare; the callback still receives both arguments, so it can tell which
    // kind of look-up this is.
    HSTRING wanted = uti ? uti : extension;
    FNQUERYGRAMMAR callback = nullptr;
    void *context = nullptr;
    {
        Guard guard(manager->lock);
        for (GRAMMAR *candidate : manager->grammars) {
            HSTRING text = nullptr;
            CHECK(query(candidate, &text));
            if (text && StringCompare(text, wanted) == 0) {
                *grammar = candidate;
                return RC_SUCCESS;
            }
        }
        // Copied as a pair under the lock, so a concurrent GrammarManagerSetQueryCallback cannot
        // mix one callback with another's context once the lock is dropped.
        callback = manager->queryCallback;
        context = manager->queryContext;
    }
    if (!callback)
        return RC_SUCCESS;
    HSTRING fileName = nullptr;
    CHECK(callback(context, uti, extension, &fileName));
    if (!fileName)
        return RC_SUCCESS;
    // There is no referring file here, so only the name as given and the default path are tried.
    // The file found is not checked against the wanted text.
    CHECK(GrammarManagerQueryGrammarByFileName(manager, fileName, nullptr, grammar));
    return RC_SUCCESS;
}

} // namespace

/* ---- Lifetime ------------------------------------------------------------------------------ */

RC GrammarManagerCreate(GRAMMARMANAGER **manager)
{
    GRAMMARMANAGER *made = new (std::nothrow) _GRAMMARMANAGER;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // The index compares keys as strings and destroys them itself through the callback.
    RC rc = SortColCreate(&made->index, CompareStringHandles, StringDestroyCallback, nullptr);
    if (rc != RC_SUCCESS) {
        delete made;
        return TRACE_RC(rc);
    }
    *manager = made;
    return RC_SUCCESS;
}

RC GrammarManagerCreateReference(GRAMMARMANAGER **reference, GRAMMARMANAGER *manager)
{
    if (!manager || !reference)
        return TRACE_RC(RC_INVALID_PARAMETER);
    Guard guard(manager->lock);
    ++manager->references;
    *reference = manager;
    return RC_SUCCESS;
}

RC GrammarManagerDestroy(GRAMMARMANAGER *manager)
{
    if (!manager)
        return RC_SUCCESS;
    {
        // The inner scope releases the lock before the teardown, because the mutex is destroyed
        // along with the manager.
        Guard guard(manager->lock);
        if (--manager->references > 0)
            return RC_SUCCESS;
    }
    // Links are cleared before any grammar is released, so a grammar that outlives the manager
    // does not keep a pointer to it. The callee must not unlink itself from here, as that would
    // change the vector during the loop.
    for (GRAMMAR *grammar : manager->linked)
        if (GrammarForgetGrammarManager(grammar) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(grammar, "GrammarForgetGrammarManager");
    manager->linked.clear();
    if (manager->schema)
        xmlSchemaFree(manager->schema);
    if (SortColDestroy(manager->index) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(manager->index, "SortColDestroy");
    if (manager->log && LogDestroy(manager->log) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(manager->log, "LogDestroy");
    // Moved to a local list first, so the manager's own list is already empty while releases may
    // be tearing grammars down.
    std::vector<GRAMMAR *> grammars;
    grammars.swap(manager->grammars);
    for (GRAMMAR *grammar : grammars)
        ReleaseGrammar(grammar);
    if (manager->defaultPath && StringDestroy(manager->defaultPath) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(manager->defaultPath, "StringDestroy");
    delete manager;
    return RC_SUCCESS;
}

RC GrammarManagerLinkGrammar(GRAMMARMANAGER *manager, GRAMMAR *grammar)
{
    if (!manager || !grammar)
        return TRACE_RC(RC_INVALID_PARAMETER);
    Guard guard(manager->lock);
    try {
        manager->linked.push_back(grammar);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

RC GrammarManagerUnlinkGrammar(GRAMMARMANAGER *manager, GRAMMAR *grammar)
{
    if (!manager)
        return TRACE_RC(RC_INVALID_PARAMETER);
    Guard guard(manager->lock);
    // Removes every occurrence, so a grammar that was linked twice is forgotten by one call.
    std::erase(manager->linked, grammar);
    return RC_SUCCESS;
}

/* ---- Settings ------------------------------------------------------------------------------ */

RC GrammarManagerSetDefaultGrammarPath(GRAMMARMANAGER *manager, HSTRING path)
{
    Guard guard(manager->lock);
    CHECK(ReplaceHeld(manager->defaultPath, path, StringCreateCopy, StringDestroy, "StringDestroy"));
    return RC_SUCCESS;
}

// The string handed out lives until the next GrammarManagerSetDefaultGrammarPath or the end of the
// manager.
RC GrammarManagerQueryDefaultGrammarPath(GRAMMARMANAGER *manager, HSTRING *path)
{
    Guard guard(manager->lock);
    *path = manager->defaultPath;
    return RC_SUCCESS;
}

RC GrammarManagerSetGrammarSchema(GRAMMARMANAGER *manager, HSTRING path)
{
    const char *text = nullptr;
    CHECK(StringQueryUTF8String(path, &text));
    Guard guard(manager->lock);
    xmlSchemaParserCtxtPtr context = text ? xmlSchemaNewParserCtxt(text) : nullptr;
    if (!context) {
        TraceFatal(nullptr, kSource, __LINE__, "Error reading schema with URL '%s'", text ? text : "");
        return TRACE_RC(RC_READ_SCHEMA);
    }
    RC rc = GrammarManagerParseGrammarSchema(manager, context);
    // Freed before the result is checked, so a failed parse does not leak the context.
    xmlSchemaFreeParserCtxt(context);
    CHECK(rc);
    return RC_SUCCESS;
}

RC GrammarManagerQueryGrammarSchema(GRAMMARMANAGER *manager, struct _xmlSchema **schema)
{
    Guard guard(manager->lock);
    // Only the first request parses; later ones return the kept schema. After a failed parse
    // nothing is kept, so the next request tries again.
    if (!manager->schema) {
        xmlSchemaParserCtxtPtr context =
            xmlSchemaNewMemParserCtxt(GRAMMAR_SCHEMA, static_cast<int>(GRAMMAR_SCHEMA_SIZE));
        if (!context) {
            TraceFatal(nullptr, kSource, __LINE__, "Error creating built-in grammar schema");
            return TRACE_RC(RC_READ_SCHEMA);
        }
        RC rc = GrammarManagerParseGrammarSchema(manager, context);
        xmlSchemaFreeParserCtxt(context);
        CHECK(rc);
    }
    *schema = manager->schema;
    return RC_SUCCESS;
}

RC GrammarManagerSetQueryCallback(GRAMMARMANAGER *manager, FNQUERYGRAMMAR callback, void *context)
{
    Guard guard(manager->lock);
    manager->queryCallback = callback;
    manager->queryContext = context;
    return RC_SUCCESS;
}

RC GrammarManagerSetLog(GRAMMARMANAGER *manager, LOG *log)
{
    Guard guard(manager->lock);
    CHECK(ReplaceHeld(manager->log, log, LogCreateReference, LogDestroy, "LogDestroy"));
    return RC_SUCCESS;
}

RC GrammarManagerQueryUniqueID(GRAMMARMANAGER *manager, UNIQUE_ID *id)
{
    Guard guard(manager->lock);
    *id = ++manager->lastId;
    return RC_SUCCESS;
}

/* ---- Registration -------------------------------------------------------------------------- */

RC GrammarManagerRegisterGrammar(GRAMMARMANAGER *manager, HSTRING fileName, GRAMMAR *grammar)
{
    Guard guard(manager->lock);
    CHECK(Register(manager, fileName, grammar));
    return RC_SUCCESS;
}

RC GrammarManagerUnregisterGrammar(GRAMMARMANAGER *manager, HSTRING fileName, GRAMMAR *grammar)
{
    Guard guard(manager->lock);
    CHECK(Unregister(manager, fileName, grammar));
    return RC_SUCCESS;
}

// The new grammar starts with the creator's reference, and Register adds the manager's. Dropping
// the creator's at the end leaves the manager as sole holder, which is why the result is borrowed.
RC GrammarManagerReadGrammarFile(GRAMMARMANAGER *manager, char *version, HSTRING path, LOG *log,
                                 GRAMMAR **grammar)
{
    *grammar = nullptr;
    Guard guard(manager->lock);
    GRAMMAR *made = nullptr;
    CHECK(GrammarCreate(&made, manager, 0));
    RC rc = GrammarReadFromFile(made, version, path, log, false);
    if (rc == RC_SUCCESS)
        rc = Register(manager, path, made);
    if (rc != RC_SUCCESS) {
        // Register can fail after the grammar entered the list, when its index entry could not be
        // made. Withdrawing it by value covers that case and does nothing if it was never
        // registered.
        if (Unregister(manager, nullptr, made) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(made, "GrammarManagerUnregisterGrammar");
        GrammarDestroy(made);
        return TRACE_RC(rc);
    }
    GrammarDestroy(made);
    *grammar = made;
    return RC_SUCCESS;
}

/* ---- Queries ------------------------------------------------------------------------------- */

RC GrammarManagerQueryGrammarCount(GRAMMARMANAGER *manager, int32_t *count)
{
    if (!manager || !count)
        return TRACE_RC(RC_INVALID_PARAMETER);
    Guard guard(manager->lock);
    int entries = 0;
    // Counts the index, not the list: with three grammars registered, one of them without a file
    // name, the result is 2. This matches the range of GrammarManagerQueryGrammarByIndex.
    CHECK(SortColQueryElementCount(manager->index, &entries));
    *count = entries;
    return RC_SUCCESS;
}

// Positions are those of the index, not the registration order, and can shift whenever a named
// grammar is added or withdrawn.
RC GrammarManagerQueryGrammarByIndex(GRAMMARMANAGER *manager, int32_t index, GRAMMAR **grammar)
{
    Guard guard(manager->lock);
    void *value = nullptr;
    RC rc = SortColQueryElementByIndex(manager->index, index, &value);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *grammar = static_cast<GRAMMAR *>(value);
    return RC_SUCCESS;
}

RC GrammarManagerQueryGrammarByFileName(GRAMMARMANAGER *manager, HSTRING fileName,
                                        HSTRING location, GRAMMAR **grammar)
{
    *grammar = nullptr;
    // Held from the look-up through the read, so two threads asking for the same new file cannot
    // both load it: the second waits and then finds the entry.
    Guard guard(manager->lock);
    OwnedText found, key;
    CHECK(FindGrammarFile(manager, fileName, location, &found.text));
    if (!found.text)
        return RC_SUCCESS;
    CHECK(CanonicalCopy(found.text, &key.text));
    void *registered = nullptr;
    bool known = false;
    CHECK(SortColQueryElementByKey(manager->index, key.text, &registered, nullptr, &known));
    if (known) {
        *grammar = static_cast<GRAMMAR *>(registered);
        return RC_SUCCESS;
    }
    char version[256] = {};
    // Reads by the canonical key rather than the caller's spelling, so the new entry is found
    // again under other spellings of the path. The version text is not used here.
    CHECK(GrammarManagerReadGrammarFile(manager, version, key.text, manager->log, grammar));
    return RC_SUCCESS;
}

RC GrammarManagerQueryGrammarByUTI(GRAMMARMANAGER *manager, HSTRING uti, GRAMMAR **grammar)
{
    // The null extension tells QueryByText, and through it the callback, that a type identifier is
    // wanted.
    CHECK(QueryByText(manager, GrammarQueryUTI, uti, nullptr, grammar));
    return RC_SUCCESS;
}

RC GrammarManagerQueryGrammarByFileExtension(GRAMMARMANAGER *manager, HSTRING extension,
                                             GRAMMAR **grammar)
{
    CHECK(QueryByText(manager, GrammarQueryFileExtension, nullptr, extension, grammar));
    return RC_SUCCESS;
}
