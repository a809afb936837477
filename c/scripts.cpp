/*
** scripts: scripts, their XML element and script files, and script collections.
**
** The texts of a script are own copies; a change is stored first and then marked, so that a
** failing change callback leaves the new text in place. Collections keep their scripts in a
** vector of counted references.
*/
#include "scripts.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include <libxml/xmlreader.h>

#include "dvxmlwriter.h"
#include "fileutil.h"
#include "trace.h"

static const char kSource[] = "c/scripts";

// The three strings and the compiled object belong to the script and are let go in ScriptDestroy.
// The wrapper and the callback context are only stored for whoever set them.
struct _SCRIPT {
    std::atomic<int32_t> references; /* a grammar's scripts are shared by its parses */
    int32_t uniqueId;
    HSTRING name;
    SCRIPT_LANGUAGE language;
    HSTRING source;
    HSTRING description;
    SCRIPT_TYPE type;
    void *compiled;
    FNSCRIPTCOMPILEDRELEASE compiledRelease;
    time_t lastChange;
    // Stored and returned as a pair with wrapperRelease; the functions here do not call that
    // release themselves.
    void *wrapper;
    FNSCRIPTWRAPPERRELEASE wrapperRelease;
    FNSCRIPTCHANGED changed;
    void *changedContext;
    bool isChanged;
};

// Each entry of the vector stands for one counted reference, taken in ScriptCollectionAddScript
// and given back on deletion or when the collection goes.
struct _SCRIPT_COLLECTION {
    std::atomic<int32_t> references;
    SCRIPT_TYPE type;
    void *wrapper;
    FNSCRIPTWRAPPERRELEASE wrapperRelease;
    std::vector<SCRIPT *> scripts;
};

// Returns from the enclosing function, so it belongs before anything is allocated there.
#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                 \
    } while (0)

// Evaluates the call once and leaves the enclosing function on failure. A function that holds
// something to free must keep the code in a variable instead, as ScriptCreateCopy and
// ReadScriptFile do. The do/while form lets it stand between an if and its else.
#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)

// A failing StringDestroy is only traced, and the field becomes null either way, so a second call
// on the same field does nothing.
static void ReleaseString(HSTRING *string)
{
    if (*string && StringDestroy(*string) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*string, "StringDestroy");
    *string = nullptr;
}

/* Sets the changed flag; a raised flag runs the change callback, whose failure keeps the time. */
static RC ScriptMarkChanged(SCRIPT *script, bool changed)
{
    // The flag is set before the callback runs, so the callback already sees the script as
    // changed. Clearing the flag runs no callback but still moves the change time.
    script->isChanged = changed;
    if (changed && script->changed)
        CHECK(script->changed(script->changedContext, script));
    script->lastChange = time(nullptr);
    return RC_SUCCESS;
}

// A failing release is traced rather than returned, so the setters that call this carry on. Both
// fields are cleared after a release, which keeps the object from being released twice.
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
    // Must come before the first use of field: the public setters pass a null field when the
    // script is null.
    REQUIRE(script);
    // Equal text ends here: the compiled object stays, the flag stays as it was and no callback
    // runs.
    if (StringCompare(*field, text) == 0)
        return RC_SUCCESS;
    // The copy is made before the old text is released, so a failed copy leaves the field as it
    // was. A null text stores null.
    HSTRING copy = nullptr;
    if (text)
        CHECK(StringCreateCopy(&copy, text));
    ReleaseString(field);
    *field = copy;
    // Dropped before the change is marked, so that the callback does not meet a compiled object
    // built from the former source.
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
    // The creator holds this first reference and gives it back with ScriptDestroy.
    created->references = 1;
    created->language = SCRIPT_LANGUAGE_LUA;
    created->lastChange = time(nullptr);
    // The source gets a string object from the start, while name and description stay null until
    // they are set.
    RC rc = StringCreate(&created->source, nullptr);
    if (rc != RC_SUCCESS) {
        // A plain delete is enough, because the script owns nothing else yet.
        delete created;
        return TRACE_RC(rc);
    }
    *script = created;
    return RC_SUCCESS;
}

RC ScriptCreateReference(SCRIPT **reference, SCRIPT *script)
{
    REQUIRE(reference && script);
    // Relaxed order suffices for counting up, since the caller already holds a reference that
    // keeps the script alive.
    script->references.fetch_add(1, std::memory_order_relaxed);
    *reference = script;
    return RC_SUCCESS;
}

RC ScriptDestroy(SCRIPT *script)
{
    REQUIRE(script);
    // fetch_sub returns the count before the subtraction: with two references it gives 2 and the
    // script stays, with one it gives 1 and the teardown follows. The acquire-release order makes
    // other threads' earlier writes visible before the delete.
    if (script->references.fetch_sub(1, std::memory_order_acq_rel) > 1)
        return RC_SUCCESS;
    ReleaseString(&script->name);
    ReleaseString(&script->source);
    ReleaseString(&script->description);
    // The release function receives the script itself, which therefore must still exist here; its
    // name, source and description are already null by now.
    DropCompiled(script);
    delete script;
    return RC_SUCCESS;
}

// Takes a void pointer so that it fits a generic destroy callback; the collection functions use it
// for their entries.
RC ScriptDestroyCallback(void *script)
{
    CHECK(ScriptDestroy(static_cast<SCRIPT *>(script)));
    return RC_SUCCESS;
}

// Goes through the setters, so the copy owns its texts and ends up marked as changed. The unique
// id, compiled object, wrapper and change callback are not carried over.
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
        // A half-filled copy is destroyed here, and the caller's pointer is written only after
        // full success.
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

// Of the three text setters this is the one that drops the compiled object, as that was built from
// the source.
RC ScriptSetSource(SCRIPT *script, HSTRING source)
{
    return SetText(script, script ? &script->source : nullptr, source, true);
}

// There is no comparison as in SetText: setting the same language again still marks the script and
// runs the callback.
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
    // Released even when the type is the same as before, and ahead of the callback, as in SetText.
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

// Replaces any earlier callback, and null turns notification off. The context is not owned, so it
// must outlive its registration.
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

// The script takes over the object and frees it through release. The object held before is
// released first, so pass a new one, not the one already stored. The change flag is left alone.
RC ScriptSetCompiledScript(SCRIPT *script, void *compiled, FNSCRIPTCOMPILEDRELEASE release)
{
    REQUIRE(script);
    DropCompiled(script);
    script->compiled = compiled;
    script->compiledRelease = release;
    return RC_SUCCESS;
}

// Hands out the script's own string without a copy or a reference. It lasts until the name is next
// changed or the script is destroyed; the description and source queries work the same way.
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

// Borrowed and possibly null. Setting a different source, any type or another compiled object
// releases it.
RC ScriptQueryCompiledScript(SCRIPT *script, void **compiled)
{
    REQUIRE(script && compiled);
    *compiled = script->compiled;
    return RC_SUCCESS;
}

// This time also moves when the flag is cleared or the script is written, so it is not purely the
// time of the last edit.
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

// Orders by description, language, name, source and type; the unique id and the change state play
// no part. Only the sign of the result counts.
int ScriptCompare(SCRIPT *a, SCRIPT *b)
{
    if (a == b)
        return 0;
    if (int result = StringCompare(a ? a->description : nullptr, b ? b->description : nullptr))
        return result;
    // Reached with one null script when the descriptions compare equal; the null one sorts first.
    // Two nulls have already returned 0 as the same pointer.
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

// These names are also the file format's language values: ScriptWriteToXml writes them and
// LanguageFromName compares against them, so changing one makes existing files read differently.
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

// The order must follow the SCRIPT_TYPE values, since the index is the type minus 1. The names are
// also the type attribute's values in script files.
static const char *const kTypeNames[] = {"Generic",  "Grammar", "File",     "ProcessResults",
                                         "Element", "DataType", "Selection"};

const char *GetScriptTypeName(SCRIPT_TYPE type)
{
    // The range check guards the array index. A type outside it, such as the 0 of a newly created
    // script, gives null, and ScriptWriteToXml then leaves the attribute out.
    return type >= SCRIPT_TYPE_GENERIC && type <= SCRIPT_TYPE_SELECTION ? kTypeNames[type - 1] : nullptr;
}

/* ---- The script XML element ---------------------------------------------------------------- */

static SCRIPT_LANGUAGE LanguageFromName(const char *name)
{
    // The match is exact and case-sensitive: "Lua" is found, while "lua", like a missing
    // attribute, ends as SCRIPT_LANGUAGE_NONE.
    for (SCRIPT_LANGUAGE language : {SCRIPT_LANGUAGE_LUA, SCRIPT_LANGUAGE_PYTHON, SCRIPT_LANGUAGE_BINARY_TEMPLATE})
        if (name && strcmp(name, GetScriptEngineTypeName(language)) == 0)
            return language;
    return SCRIPT_LANGUAGE_NONE;
}

static SCRIPT_TYPE TypeFromName(const char *name)
{
    // The loop stays within the range for which GetScriptTypeName returns a name, so strcmp gets
    // no null. A missing or unknown name counts as Generic.
    for (SCRIPT_TYPE type = SCRIPT_TYPE_GENERIC; type <= SCRIPT_TYPE_SELECTION; ++type)
        if (name && strcmp(name, GetScriptTypeName(type)) == 0)
            return type;
    return SCRIPT_TYPE_GENERIC;
}

/* The grammar files' integer attributes: decimal, "0x" hexadecimal, leading-zero octal,
** "unlimited" for -1; 0 when absent or unreadable. */
static int32_t IntegerFromText(const char *text)
{
    if (!text)
        return 0;
    if (strcmp(text, "unlimited") == 0)
        return -1;
    const bool negative = text[0] == '-';
    const char *digits = negative ? text + 1 : text;
    int base = 10;
    // The prefix is skipped by hand because from_chars does not accept it: "0x1F" gives 31,
    // "-0x10" gives -16 and "010" gives 8. A lone "0" stays decimal.
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits += 2;
    } else if (digits[0] == '0' && digits[1] != '\0') {
        base = 8;
        digits += 1;
    }
    // from_chars stops at the first character that is no digit, so "12abc" gives 12, and it leaves
    // the 0 in place when nothing can be read or the number exceeds 64 bits.
    int64_t number = 0;
    std::from_chars(digits, digits + strlen(digits), number, base);
    // Only the low 32 bits are kept: "0xFFFFFFFF" is read as 4294967295 and becomes -1.
    return static_cast<int32_t>(negative ? -number : number);
}

/* An attribute of the reader's current element, or null; freed with the object. */
class Attribute {
public:
    // The reader returns an allocated copy that the caller must free, hence the xmlFree in the
    // destructor. text() is valid only as long as this object lives.
    Attribute(xmlTextReaderPtr reader, const char *name)
        : m_text(xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>(name))) {}
    ~Attribute() { xmlFree(m_text); }
    // A copy would free the same text twice.
    Attribute(const Attribute &) = delete;
    Attribute &operator=(const Attribute &) = delete;
    const char *text() const { return reinterpret_cast<const char *>(m_text); }

private:
    xmlChar *m_text;
};

/* An engine string of UTF-8 text (none for null), released with the object. */
class Utf8Text {
public:
    ~Utf8Text()
    {
        if (m_string)
            StringDestroy(m_string);
    }
    RC set(const char *text)
    {
        if (m_string)
            StringDestroy(m_string);
        // Cleared before the new string is made, so that a failed conversion leaves null and not a
        // pointer the destructor would release again.
        m_string = nullptr;
        if (text)
            CHECK(StringCreateFromUtf8String(&m_string, nullptr, text));
        return RC_SUCCESS;
    }
    // Lent only: the script setters store their own copy, so the string may go when this object
    // leaves its scope.
    HSTRING get() const { return m_string; }

private:
    HSTRING m_string = nullptr;
};

static RC ReadScriptStart(SCRIPT *script, xmlTextReaderPtr reader)
{
    Attribute name(reader, "name"), language(reader, "language"), type(reader, "type"), id(reader, "id");
    // A missing name keeps the name the script had, whereas language, type and id fall back to
    // NONE, Generic and 0 when absent.
    if (name.text()) {
        Utf8Text text;
        CHECK(text.set(name.text()));
        CHECK(ScriptSetName(script, text.get()));
    }
    CHECK(ScriptSetLanguage(script, LanguageFromName(language.text())));
    CHECK(ScriptSetType(script, TypeFromName(type.text())));
    CHECK(ScriptSetUniqueID(script, IntegerFromText(id.text())));
    return RC_SUCCESS;
}

/* State of one reading: the text and CDATA pieces met since the last element start or end,
** joined (a comment may split them), and whether a source element was seen. */
struct XML_READING {
    std::string pending;
    // Tells an element without any text, which yields a null string, from one whose text nodes
    // were met.
    bool hasPending = false;
    bool sourceSeen = false;
};

/* Handles the end of an element; *done is set at the end of "script". */
static RC ReadEnd(SCRIPT *script, const char *name, XML_READING &state, bool *done)
{
    Utf8Text text;
    CHECK(text.set(state.hasPending ? state.pending.c_str() : nullptr));
    if (strcmp(name, "description") == 0) {
        CHECK(ScriptSetDescription(script, text.get()));
    } else if (strcmp(name, "source") == 0) {
        CHECK(ScriptSetSource(script, text.get()));
        state.sourceSeen = true;
    } else if (strcmp(name, "script") == 0) {
        // Without a source element the text lying directly in the script element is the source:
        // <script>code</script> gives "code". Once a source element was seen, even an empty one,
        // such text is ignored.
        if (!state.sourceSeen)
            CHECK(ScriptSetSource(script, text.get()));
        *done = true;
    }
    // Keeps a child's text from being taken as part of its parent's.
    state.pending.clear();
    state.hasPending = false;
    return RC_SUCCESS;
}

static RC ReadNode(SCRIPT *script, xmlTextReaderPtr reader, XML_READING &state, bool *done)
{
    const char *name = reinterpret_cast<const char *>(xmlTextReaderConstName(reader));
    switch (xmlTextReaderNodeType(reader)) {
    case XML_READER_TYPE_ELEMENT:
        // Text ahead of a child element is discarded here, so each element sees only what follows
        // the latest tag.
        state.pending.clear();
        state.hasPending = false;
        if (strcmp(name, "script") == 0) {
            CHECK(ReadScriptStart(script, reader));
        } else if (strcmp(name, "source") == 0) {
            // The language on the source element replaces the one ReadScriptStart set.
            // ScriptWriteToXml puts it only here, so its files rely on this step.
            Attribute language(reader, "language");
            CHECK(ScriptSetLanguage(script, LanguageFromName(language.text())));
        }
        // libxml2 reports no end node for an element like <source/>, so the end is handled at
        // once; for <script/> this also finishes the reading.
        if (xmlTextReaderIsEmptyElement(reader) == 1)
            CHECK(ReadEnd(script, name, state, done));
        return RC_SUCCESS;
    case XML_READER_TYPE_TEXT:
    case XML_READER_TYPE_CDATA: {
        const xmlChar *value = xmlTextReaderConstValue(reader);
        if (value)
            state.pending += reinterpret_cast<const char *>(value);
        state.hasPending = true;
        return RC_SUCCESS;
    }
    case XML_READER_TYPE_END_ELEMENT:
        CHECK(ReadEnd(script, name, state, done));
        return RC_SUCCESS;
    // Comments and other nodes leave the pending text untouched, so "a<!-- x -->b" is read as
    // "ab".
    default:
        return RC_SUCCESS;
    }
}

RC ScriptReadFromXml(SCRIPT *script, void *reader, const char *, LOGSRC *)
{
    REQUIRE(script && reader);
    auto *xml = static_cast<xmlTextReaderPtr>(reader);
    XML_READING state;
    for (;;) {
        bool done = false;
        // The current node is handled before the reader moves on, so the caller must have made the
        // first read already. On success the reader still stands on the script's last tag. On
        // failure, fields read so far stay set.
        CHECK(ReadNode(script, xml, state, &done));
        if (done)
            return RC_SUCCESS;
        const int read = xmlTextReaderRead(xml);
        if (read != 1) /* an error, or the input ended inside the element */
            return TRACE_RC(RC_XML_READ);
    }
}

/* Parser messages of a script file become "SCR" messages of the reading's log source, at the
** parser's line and column. */
static void ScriptXmlReaderErrorCallback(void *logSource, xmlErrorPtr error)
{
    LOG_SEVERITY level = SEVERITY_INFO;
    if (error->level == XML_ERR_WARNING)
        level = SEVERITY_WARNING;
    else if (error->level == XML_ERR_ERROR)
        level = SEVERITY_ERROR;
    else if (error->level == XML_ERR_FATAL)
        level = SEVERITY_FATAL;
    const LOG_POS position = {0, 0, error->line, error->int2};
    std::string message = error->message ? error->message : "";
    // libxml2 ends its messages with a newline, which is removed for the log.
    if (!message.empty() && message.back() == '\n')
        message.pop_back();
    auto *source = static_cast<LOGSRC *>(logSource);
    // Without a log attached to the source, as when ScriptRead gets a null log, the message is
    // dropped. The text goes through "%s" so that percent signs in it are not taken as format
    // directives.
    LOG *log = nullptr;
    if (LogSrcQueryLog(source, &log) == RC_SUCCESS && log &&
        LogSrcMessage(source, 0, &position, "SCR", 2000, level, "%s", message.c_str()) != RC_SUCCESS)
        TRACE_RC(RC_INVALID_CONTEXT);
}

static RC ReadScriptFile(SCRIPT *script, const char *path, LOGSRC *logSource)
{
    const int fd = FileOpenRegular(path, O_RDONLY, nullptr);
    xmlTextReaderPtr reader = fd < 0 ? nullptr : xmlReaderForFd(fd, path, nullptr, 0);
    if (!reader) {
        // The reader could not be made, so the descriptor is still open and has to be closed here.
        if (fd >= 0)
            close(fd);
        TraceFatal(nullptr, kSource, __LINE__, "testXmlwriterFilename: Error creating the xml reader for URI '%s'",
                   path);
        return TRACE_RC(RC_XML_READ);
    }
    // Installed before the first read, so that errors at the very start of the file are reported
    // too.
    xmlTextReaderSetStructuredErrorHandler(reader, ScriptXmlReaderErrorCallback, logSource);
    RC rc = xmlTextReaderRead(reader) == 1 ? RC_SUCCESS : TRACE_RC(RC_XML_READ);
    if (rc == RC_SUCCESS) {
        const xmlChar *encoding = xmlTextReaderConstEncoding(reader);
        rc = ScriptReadFromXml(script, reader, reinterpret_cast<const char *>(encoding), logSource);
    }
    // The setters used while reading raised the flag; a script just loaded counts as unchanged.
    if (rc == RC_SUCCESS)
        rc = ScriptSetChanged(script, false);
    // The reader goes first because it reads from the descriptor, which libxml2 does not close for
    // a reader made with xmlReaderForFd.
    xmlFreeTextReader(reader);
    close(fd);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC ScriptRead(SCRIPT *script, HSTRING path, void *, LOG *log)
{
    REQUIRE(script && path);
    const char *utf8 = StringGetUtf8String(path);
    REQUIRE(utf8);
    LOGSRC *logSource = nullptr;
    CHECK(LogSrcCreate(&logSource));
    // A failed attach skips the reading but still reaches LogSrcDestroy, so the source made here
    // is given up on each path.
    RC rc = log ? LogAttachSrc(log, logSource) : RC_SUCCESS;
    if (rc == RC_SUCCESS)
        rc = ReadScriptFile(script, utf8, logSource);
    LogSrcDestroy(logSource);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

/* An element holding text: start, the text (when there is one), end. */
static RC WriteTextElement(XMLWRITER *writer, const char *name, HSTRING text, const char *language)
{
    CHECK(XmlWriterStartElement(writer, name));
    // Has to come before the text, as attributes belong in the start tag.
    if (language)
        CHECK(XmlWriterWriteAttribute(writer, "language", language));
    if (text)
        CHECK(XmlWriterWriteString(writer, text));
    CHECK(XmlWriterEndElement(writer));
    return RC_SUCCESS;
}

RC ScriptWriteToXml(SCRIPT *script, XMLWRITER *writer)
{
    REQUIRE(script && writer);
    CHECK(XmlWriterStartElement(writer, "script"));
    if (script->name)
        CHECK(XmlWriterWriteStringAttribute(writer, "name", script->name));
    else
        CHECK(XmlWriterWriteAttribute(writer, "name", "unnamed"));
    // A type without a name is left out and reads back as Generic.
    if (const char *type = GetScriptTypeName(script->type))
        CHECK(XmlWriterWriteAttribute(writer, "type", type));
    // An id of 0 is left out, and a missing id reads back as 0, so nothing is lost.
    if (script->uniqueId != 0)
        CHECK(XmlWriterWriteIntAttribute(writer, "id", script->uniqueId));
    if (script->description)
        CHECK(WriteTextElement(writer, "description", script->description, nullptr));
    // Written even when the source is null, because this element carries the language.
    CHECK(WriteTextElement(writer, "source", script->source, GetScriptEngineTypeName(script->language)));
    CHECK(XmlWriterEndElement(writer));
    return RC_SUCCESS;
}

static RC WriteDocument(SCRIPT *script, XMLWRITER *writer, GIO *stream, bool closeStream)
{
    CHECK(XmlWriterOpen(writer, stream, closeStream));
    CHECK(XmlWriterStartDocument(writer));
    // A null script is allowed and gives a document without a script element.
    if (script)
        CHECK(ScriptWriteToXml(script, writer));
    CHECK(XmlWriterEndDocument(writer));
    return RC_SUCCESS;
}

/* The script file into stream; with closeStream the stream is closed at the end. */
static RC WriteScriptFile(SCRIPT *script, GIO *stream, bool closeStream)
{
    REQUIRE(stream);
    XMLWRITER *writer = nullptr;
    CHECK(XmlWriterCreate(&writer));
    RC rc = WriteDocument(script, writer, stream, closeStream);
    // The writer is destroyed after a failure too; its own code is returned only when the writing
    // succeeded, so the first error wins.
    const RC destroyed = XmlWriterDestroy(writer);
    if (rc == RC_SUCCESS)
        rc = destroyed;
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Called only after a successful write, so a failed save leaves the script marked as changed. It
// sets the fields directly and accepts null, as WriteDocument does.
static void MarkWritten(SCRIPT *script)
{
    if (script) {
        script->isChanged = false;
        script->lastChange = time(nullptr);
    }
}

RC ScriptWrite(SCRIPT *script, GIO *stream)
{
    CHECK(WriteScriptFile(script, stream, true));
    MarkWritten(script);
    return RC_SUCCESS;
}

/* FileSaveThroughTemporary's writer: the file's stream stays open for the flush. */
static RC WriteScriptToStream(void *script, GIO *stream)
{
    CHECK(WriteScriptFile(static_cast<SCRIPT *>(script), stream, false));
    return RC_SUCCESS;
}

RC ScriptWriteToFile(SCRIPT *script, const char *path)
{
    REQUIRE(path);
    CHECK(FileSaveThroughTemporary(path, WriteScriptToStream, script));
    MarkWritten(script);
    return RC_SUCCESS;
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
    collection->references.fetch_add(1, std::memory_order_relaxed);
    *reference = collection;
    return RC_SUCCESS;
}

RC ScriptCollectionDestroy(SCRIPT_COLLECTION *collection)
{
    REQUIRE(collection);
    // Only the last reference frees the collection. Its scripts then lose one reference each and
    // live on where others still hold them.
    if (collection->references.fetch_sub(1, std::memory_order_acq_rel) > 1)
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
    // Counted only after the entry is stored, so running out of memory leaves the script's count
    // unchanged. Adding a script twice makes two entries with a reference each.
    script->references.fetch_add(1, std::memory_order_relaxed);
    return RC_SUCCESS;
}

RC ScriptCollectionDeleteScript(SCRIPT_COLLECTION *collection, SCRIPT *script)
{
    REQUIRE(collection);
    std::vector<SCRIPT *> &scripts = collection->scripts;
    for (size_t i = 0; i < scripts.size(); ++i) {
        if (scripts[i] != script)
            continue;
        // Marked before removal, while the collection's reference still stands: if the callback
        // fails, the script stays in the collection. If the callback itself removed the entry, the
        // search below finds none and releases nothing.
        CHECK(ScriptMarkChanged(script, true));
        /* The callback may have changed the collection: find the entry again. */
        for (size_t j = 0; j < scripts.size(); ++j) {
            if (scripts[j] == script) {
                scripts.erase(scripts.begin() + static_cast<ptrdiff_t>(j));
                ScriptDestroyCallback(script);
                break;
            }
        }
        // One call removes at most one entry, so a script added twice is still there once. A
        // script that is not in the collection also gives success.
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
    // Checked before the cast, which would turn a negative index into a huge one. With three
    // scripts 0 to 2 are valid, and -1 or 3 give RC_OUT_OF_RANGE. The script handed out is
    // borrowed, with no reference added.
    if (index < 0 || index >= static_cast<int32_t>(collection->scripts.size()))
        return TRACE_RC(RC_OUT_OF_RANGE);
    *script = collection->scripts[static_cast<size_t>(index)];
    return RC_SUCCESS;
}
