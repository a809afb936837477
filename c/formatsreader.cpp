/*
** formatsreader: catalogues of the file formats for which grammars exist.
**
** Records are built in unique_ptrs while their element is open and move into their list at
** the element's end, so a read that stops half-way leaks nothing. The reader runs without
** network access, entity substitution or DTD loading, and refuses a document type
** declaration outright: a catalogue has no use for one.
*/
#include "formatsreader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libxml/xmlreader.h>

#include "trace.h"

// Builds a catalogue from an XML document in one forward pass and answers queries on it.
// FormatsReadFromMemory keeps the parsing state in a Reader: readAll pulls nodes, onNode sorts
// them, and onStart and onEnd pass known elements to startElement and endElement, which fill a
// pending record and then move it into its list. The lists point to the public structs, but the
// objects behind them are the derived records defined here, which own the strings. The exported
// functions that allocate turn std::bad_alloc into RC_OUT_OF_MEMORY.
static const char kSource[] = "c/formatsreader";

namespace
{

const char kInvalidFormat[] = "Invalid format of formats.xml file";

void release(HSTRING string)
{
    if (string)
        StringDestroy(string);
}

// The index is not checked here; callers compare it with cUsedEntries first.
template <typename T> T *entry(const DYNAMIC_ARRAY &list, int32_t index)
{
    return static_cast<T **>(list.pEntries)[index];
}

/* Appends record to list, which then owns it (records start with their public part). */
template <typename T> RC append(DYNAMIC_ARRAY &list, std::unique_ptr<T> &record)
{
    void *slot = nullptr;
    // The slot is obtained before the record is released, so after a failed add the caller's
    // unique_ptr still owns the record and frees it.
    if (RC rc = DynamicArrayAdd(&list, 1, &slot))
        return TRACE_RC(rc);
    *static_cast<T **>(slot) = record.release();
    return 0;
}

void initList(DYNAMIC_ARRAY &list) { DynamicArrayInit(&list, sizeof(void *)); }

/* Frees the records of list with destroy, then the list. */
template <typename T, typename D> void freeList(DYNAMIC_ARRAY &list, D destroy)
{
    // destroy gets the public pointer and must cast it back to the derived record, because the
    // public structs have no destructor that would release their strings.
    for (int32_t i = 0; i < list.cUsedEntries; ++i)
        destroy(entry<T>(list, i));
    DynamicArrayFree(&list);
}

// The derived records add only construction and destruction to the public C structs. The base is
// zeroed first, so a record dropped half-filled releases just the strings it got. There is no
// virtual destructor: delete must go through the derived type.
struct TypeRecord : FORMAT_TYPE {
    TypeRecord() : FORMAT_TYPE{} { initList(Extensions); }
    ~TypeRecord()
    {
        release(hUti);
        release(hMimeType);
        // These entries are string references, not pointers to records, so freeList does not fit.
        // They must be released before the array that holds them.
        for (int32_t i = 0; i < Extensions.cUsedEntries; ++i)
            release(static_cast<HSTRING *>(Extensions.pEntries)[i]);
        DynamicArrayFree(&Extensions);
    }
};

struct NameRecord : FORMAT_NAME {
    NameRecord() : FORMAT_NAME{} {}
    ~NameRecord() { release(hLong), release(hShort); }
};

struct GrammarRecord : FORMAT_GRAMMAR {
    GrammarRecord() : FORMAT_GRAMMAR{} {}
    ~GrammarRecord() { release(hUrl), release(hAppLink); }
};

struct SpecificationRecord : FORMAT_SPECIFICATION {
    SpecificationRecord() : FORMAT_SPECIFICATION{} {}
    ~SpecificationRecord() { release(hTitle), release(hUrl); }
};

struct DescriptionRecord : FORMAT_DESCRIPTION {
    DescriptionRecord() : FORMAT_DESCRIPTION{} {}
    ~DescriptionRecord() { release(hText); }
};

struct FormatRecord : FORMAT {
    FormatRecord() : FORMAT{}
    {
        // The lists are initialised here so that the destructor can walk them even when no child
        // element was read.
        for (DYNAMIC_ARRAY *list : {&Names, &Types, &Grammars, &Specifications, &Descriptions})
            initList(*list);
    }
    ~FormatRecord()
    {
        freeList<FORMAT_NAME>(Names, [](FORMAT_NAME *r) { delete static_cast<NameRecord *>(r); });
        freeList<FORMAT_TYPE>(Types, [](FORMAT_TYPE *r) { delete static_cast<TypeRecord *>(r); });
        freeList<FORMAT_GRAMMAR>(Grammars,
                                 [](FORMAT_GRAMMAR *r) { delete static_cast<GrammarRecord *>(r); });
        freeList<FORMAT_SPECIFICATION>(Specifications, [](FORMAT_SPECIFICATION *r) {
            delete static_cast<SpecificationRecord *>(r);
        });
        freeList<FORMAT_DESCRIPTION>(Descriptions, [](FORMAT_DESCRIPTION *r) {
            delete static_cast<DescriptionRecord *>(r);
        });
    }
};

// The object behind a public FORMATS pointer, which is why FormatsDestroy may cast to it. Deleting
// it takes the whole tree along: formats, their records and the strings.
struct FormatsRecord : FORMATS {
    FormatsRecord() : FORMATS{} { initList(Formats); }
    ~FormatsRecord()
    {
        freeList<FORMAT>(Formats, [](FORMAT *r) { delete static_cast<FormatRecord *>(r); });
    }
};

/* A new string of the UTF-8 text (not zero-terminated). */
RC utf8String(std::string_view text, HSTRING *string)
{
    HSTRING made = nullptr;
    if (RC rc = StringCreate(&made, nullptr))
        return TRACE_RC(rc);
    if (RC rc = StringSetUtf8StringWithLength(made, text.data(), text.size())) {
        StringDestroy(made);
        return TRACE_RC(rc);
    }
    *string = made;
    return 0;
}

/* Appends each piece of text between blanks and commas to extensions as a new string. */
RC splitExtensions(const char *text, DYNAMIC_ARRAY &extensions)
{
    const std::string_view all = text ? text : "";
    size_t start = 0;
    // Runs of separators count as one, and text of nothing but separators adds nothing. For "htm,
    // html" the first piece spans 0 to 3, the search from 3 finds 5, and the second piece ends at
    // 9, the size.
    while ((start = all.find_first_not_of(" \t,", start)) != std::string_view::npos) {
        // find_first_of gives npos when the last piece runs to the end of the text; min turns that
        // into the size, so the next search ends the loop.
        const size_t end = std::min(all.find_first_of(" \t,", start), all.size());
        HSTRING piece = nullptr;
        if (RC rc = utf8String(all.substr(start, end - start), &piece))
            return TRACE_RC(rc);
        void *slot = nullptr;
        // Until a slot holds it, the piece has no owner but this function, hence the explicit
        // destroy. Pieces added earlier stay in extensions and go with their TypeRecord.
        if (RC rc = DynamicArrayAdd(&extensions, 1, &slot)) {
            StringDestroy(piece);
            return TRACE_RC(rc);
        }
        *static_cast<HSTRING *>(slot) = piece;
        start = end;
    }
    return 0;
}

// Each value is the index of the element's name in elementNumber plus one, which leaves 0 for
// unknown names. A new element needs an entry in both, in the same place.
enum Element { FORMATS_E = 1, FORMAT_E, NAME_E, TYPE_E, SPECIFICATION_E, GRAMMAR_E, DESCRIPTION_E };

// State of one read. format and the records after it are set only while their element is open, so
// testing them for null doubles as a nesting check. What is still pending after a failure is freed
// with the Reader; xml and source are plain handles that FormatsReadFromMemory must release
// itself.
struct Reader {
    xmlTextReaderPtr xml = nullptr;
    LOGSRC *source = nullptr;
    bool logged = false;
    std::unique_ptr<FormatsRecord> formats;
    std::unique_ptr<FormatRecord> format;
    std::unique_ptr<NameRecord> name;
    std::unique_ptr<TypeRecord> type;
    std::unique_ptr<GrammarRecord> grammar;
    std::unique_ptr<SpecificationRecord> specification;
    std::unique_ptr<DescriptionRecord> description;
    std::string text; // the description's text collected so far
    // Numbers of the known elements now open, innermost last. Unknown elements are not pushed, so
    // text within them counts for the nearest known element around them.
    std::vector<int32_t> open;
};

/* Visits each attribute of the reader's element as (name, value), borrowed from the reader,
** in document order, without copying them; the reader is back on the element afterwards. */
template <typename F> RC forEachAttribute(Reader &reader, F visit)
{
    RC rc = 0;
    for (int more = xmlTextReaderMoveToFirstAttribute(reader.xml); more == 1 && !rc;
         more = xmlTextReaderMoveToNextAttribute(reader.xml))
        rc = visit(reinterpret_cast<const char *>(xmlTextReaderConstName(reader.xml)),
                   reinterpret_cast<const char *>(xmlTextReaderConstValue(reader.xml)));
    // onStart goes on to ask whether the element is empty, and libxml2 answers no while the reader
    // stands on an attribute; the element would then wait for an end that never comes.
    xmlTextReaderMoveToElement(reader.xml);
    return rc;
}

/* Reads the attributes named in fields into their strings; others are ignored. */
RC readAttributes(Reader &reader, std::initializer_list<std::pair<const char *, HSTRING *>> fields)
{
    // XML allows an attribute name once per element, so a field is written at most once and no
    // earlier string is lost.
    return forEachAttribute(reader, [&fields](const char *name, const char *value) -> RC {
        for (const auto &[wanted, string] : fields)
            if (strcmp(name, wanted) == 0)
                if (RC rc = utf8String(value, string))
                    return TRACE_RC(rc);
        return 0;
    });
}

/* The record of a known element inside a format is made only there, once at a time. */
template <typename T> RC startRecord(Reader &reader, std::unique_ptr<T> &record)
{
    // Refuses a name directly under formats, and a name within a name, since the outer one is
    // still pending. Siblings pass, because append emptied the pointer when the first one ended.
    if (!reader.format || record)
        return TRACE_RC(RC_INVALID_FORMAT);
    record.reset(new T);
    return 0;
}

RC startElement(Reader &reader, int32_t number)
{
    switch (number) {
    case FORMAT_E:
        if (reader.format)
            return TRACE_RC(RC_INVALID_FORMAT);
        reader.format.reset(new FormatRecord);
        return 0;
    case NAME_E:
        if (RC rc = startRecord(reader, reader.name))
            return TRACE_RC(rc);
        return readAttributes(reader, {{"long", &reader.name->hLong}, {"short", &reader.name->hShort}});
    case TYPE_E: {
        if (RC rc = startRecord(reader, reader.type))
            return TRACE_RC(rc);
        if (RC rc = readAttributes(reader, {{"uti", &reader.type->hUti}, {"mimetype", &reader.type->hMimeType}}))
            return TRACE_RC(rc);
        DYNAMIC_ARRAY &extensions = reader.type->Extensions;
        // A second pass over the attributes: one extension attribute yields several strings, while
        // readAttributes stores a single string per name.
        return forEachAttribute(reader, [&extensions](const char *name, const char *value) {
            return strcmp(name, "extension") == 0 ? splitExtensions(value, extensions) : 0;
        });
    }
    case SPECIFICATION_E:
        return startRecord(reader, reader.specification);
    case GRAMMAR_E:
        if (RC rc = startRecord(reader, reader.grammar))
            return TRACE_RC(rc);
        return readAttributes(reader, {{"url", &reader.grammar->hUrl}, {"applink", &reader.grammar->hAppLink}});
    case DESCRIPTION_E:
        // Without this, an empty description would take over the text of the one before it.
        reader.text.clear();
        return startRecord(reader, reader.description);
    default:
        return 0;
    }
}

// Moves the pending record into its list. onEnd calls it, or onStart for an empty element. XML
// nesting guarantees that the format is still pending when a child of it ends, so reader.format is
// not checked.
RC endElement(Reader &reader, int32_t number)
{
    switch (number) {
    case FORMAT_E: return append(reader.formats->Formats, reader.format);
    case NAME_E: return append(reader.format->Names, reader.name);
    case TYPE_E: return append(reader.format->Types, reader.type);
    case SPECIFICATION_E: return append(reader.format->Specifications, reader.specification);
    case GRAMMAR_E: return append(reader.format->Grammars, reader.grammar);
    case DESCRIPTION_E:
        if (!reader.text.empty())
            if (RC rc = StringCreateFromUtf8String(&reader.description->hText, nullptr,
                                                   reader.text.c_str()))
                return TRACE_RC(rc);
        return append(reader.format->Descriptions, reader.description);
    default:
        return 0;
    }
}

// Maps a name, prefix included, to its Element value: "name" at index 2 gives 3, NAME_E. Null and
// unknown names give 0.
int32_t elementNumber(const char *name)
{
    static const char *const names[] = {"formats", "format", "name", "type",
                                        "specification", "grammar", "description"};
    for (int32_t i = 0; i < 7; ++i)
        if (name && strcmp(name, names[i]) == 0)
            return i + 1;
    return 0;
}

void logMessage(Reader &reader, LOG_SEVERITY severity, int64_t line, int64_t column,
                const char *text)
{
    LOG *log = nullptr;
    if (LogSrcQueryLog(reader.source, &log) != 0 || !log)
        return;
    const LOG_POS position = {0, 0, line, column};
    if (LogSrcMessage(reader.source, 0, &position, "FRM", 2000, severity, "%s", text) != 0)
        TRACE_RC(RC_INVALID_CONTEXT);
}

// libxml2 calls this while reading; context is the Reader set in readDocument. It only logs: a
// fatal error reaches readAll separately, as a negative status.
void onXmlError(void *context, xmlErrorPtr error)
{
    LOG_SEVERITY severity = SEVERITY_INFO;
    if (error->level == XML_ERR_WARNING)
        severity = SEVERITY_WARNING;
    else if (error->level == XML_ERR_ERROR)
        severity = SEVERITY_ERROR;
    else if (error->level == XML_ERR_FATAL)
        severity = SEVERITY_FATAL;
    std::string message = error->message ? error->message : "";
    if (!message.empty() && message.back() == '\n')
        message.pop_back();
    logMessage(*static_cast<Reader *>(context), severity, error->line, error->int2,
               message.c_str());
}

/* The catalogue's shape is broken at the reader's node. */
RC invalidFormat(Reader &reader)
{
    logMessage(reader, SEVERITY_ERROR, xmlTextReaderGetParserLineNumber(reader.xml),
               xmlTextReaderGetParserColumnNumber(reader.xml), kInvalidFormat);
    TraceFatal(nullptr, kSource, __LINE__, "%s", kInvalidFormat);
    return TRACE_RC(RC_INVALID_FORMAT);
}

RC onStart(Reader &reader, const char *name)
{
    const int32_t number = elementNumber(name);
    // Unknown elements are passed over, but their children are still visited: a name inside an
    // unknown element inside a format is added to that format.
    if (!number) {
        TraceInfo(nullptr, kSource, __LINE__, "Element '%s' start not processed", name);
        return 0;
    }
    if (RC rc = startElement(reader, number)) {
        TraceFatal(nullptr, kSource, __LINE__, "Element '%s' start not processed", name);
        // Wrong nesting is also logged with its place in the document; other failures are only
        // traced.
        return rc == RC_INVALID_FORMAT ? invalidFormat(reader) : TRACE_RC(rc);
    }
    // For an element closed in its own start tag libxml2 delivers no end node, so its record is
    // finished here and nothing is pushed.
    if (xmlTextReaderIsEmptyElement(reader.xml))
        return endElement(reader, number);
    reader.open.push_back(number);
    return 0;
}

RC onEnd(Reader &reader, const char *name)
{
    const int32_t number = elementNumber(name);
    if (!number) {
        TraceInfo(nullptr, kSource, __LINE__, "Element '%s' end not processed", name);
        return 0;
    }
    // The top is this very element: onStart pushed it, and the known elements within it have been
    // popped. Unknown elements were never pushed, so they must return before this line.
    reader.open.pop_back();
    if (RC rc = endElement(reader, number))
        return TRACE_RC(rc);
    return 0;
}

RC onNode(Reader &reader)
{
    const int type = xmlTextReaderNodeType(reader.xml);
    const char *name = reinterpret_cast<const char *>(xmlTextReaderConstName(reader.xml));
    switch (type) {
    case XML_READER_TYPE_ELEMENT:
        return onStart(reader, name);
    case XML_READER_TYPE_END_ELEMENT:
        return onEnd(reader, name);
    case XML_READER_TYPE_TEXT:
        // The stack is empty when no known element surrounds the text, as under an unknown root.
        if (reader.open.empty())
            return invalidFormat(reader);
        if (reader.open.back() == DESCRIPTION_E) {
            const xmlChar *value = xmlTextReaderConstValue(reader.xml);
            reader.text = value ? reinterpret_cast<const char *>(value) : "";
        }
        return 0;
    case XML_READER_TYPE_DOCUMENT_TYPE:
        return invalidFormat(reader);
    case XML_READER_TYPE_PROCESSING_INSTRUCTION:
    case XML_READER_TYPE_COMMENT:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        return 0;
    default:
        TraceInfo(nullptr, kSource, __LINE__, "Unprocessed parsing event: '%d'", type);
        return 0;
    }
}

RC readAll(Reader &reader)
{
    int status = 0;
    // The call gives 1 for a node, 0 at the end of the document and a negative value on a parse
    // error.
    while ((status = xmlTextReaderRead(reader.xml)) == 1)
        if (RC rc = onNode(reader))
            return TRACE_RC(rc);
    if (status < 0) {
        TraceFatal(nullptr, kSource, __LINE__, "XML read");
        return TRACE_RC(RC_XML_READ);
    }
    return 0;
}

RC readDocument(Reader &reader, LOG *log)
{
    if (RC rc = LogSrcCreate(&reader.source))
        return TRACE_RC(rc);
    // Attached before the first read, or messages about the start of the document would find no
    // log.
    if (log)
        if (RC rc = LogAttachSrc(log, reader.source))
            return TRACE_RC(rc);
    xmlTextReaderSetStructuredErrorHandler(reader.xml, onXmlError, &reader);
    RC rc = readAll(reader);
    // Done whether readAll succeeded or returned an error, since the log outlives this read and
    // the source does not. A failure here is traced and leaves rc alone.
    if (log && LogDetachSrc(log, reader.source) != 0)
        TRACE_DESTROY_FAILED(reader.source, "LogDetachSrc");
    return rc ? TRACE_RC(rc) : 0;
}

} // namespace

RC FormatsCreate(FORMATS **formats)
{
    if (!formats)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *formats = nullptr;
    try {
        *formats = new FormatsRecord;
        return 0;
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
}

RC FormatsDestroy(FORMATS *formats)
{
    delete static_cast<FormatsRecord *>(formats);
    return 0;
}

RC FormatsReadFromMemory(const void *bytes, size_t length, LOG *log, FORMATS **formats)
{
    if (!formats)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *formats = nullptr;
    // xmlReaderForMemory takes the size as an int, so a larger length would not survive the cast
    // below.
    if (!bytes || length > INT_MAX)
        return TRACE_RC(RC_INVALID_PARAMETER);
    Reader reader;
    reader.xml = xmlReaderForMemory(static_cast<const char *>(bytes), static_cast<int>(length),
                                    ".", nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_COMPACT);
    if (!reader.xml) {
        TraceFatal(nullptr, kSource, __LINE__, "xmlReaderForIO: Error creating the xml reader");
        return TRACE_RC(RC_XML_READ);
    }
    RC rc = 0;
    // Catching here, rather than further out, lets the release of the XML reader and the source
    // below run after bad_alloc too.
    try {
        reader.formats.reset(new FormatsRecord);
        rc = readDocument(reader, log);
    } catch (const std::bad_alloc &) {
        rc = TRACE_RC(RC_OUT_OF_MEMORY);
    }
    // The XML reader goes first, because its error handler logs through the source. The source is
    // still null if LogSrcCreate failed.
    xmlFreeTextReader(reader.xml);
    if (reader.source)
        LogSrcDestroy(reader.source);
    if (rc)
        return TRACE_RC(rc);
    *formats = reader.formats.release();
    return 0;
}

RC FormatsQueryFormatByIndex(FORMATS *formats, int32_t index, FORMAT **format)
{
    if (!format || !formats)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *format = nullptr;
    if (index < 0 || index >= formats->Formats.cUsedEntries)
        return TRACE_RC(RC_OUT_OF_RANGE);
    *format = entry<FORMAT>(formats->Formats, index);
    return 0;
}

RC FormatQueryName(FORMAT *format, FORMAT_NAME **name)
{
    if (!name || !format)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *name = format->Names.cUsedEntries ? entry<FORMAT_NAME>(format->Names, 0) : nullptr;
    return *name ? 0 : RC_OUT_OF_RANGE;
}

RC FormatQueryGrammarUrl(FORMAT *format, FORMAT_GRAMMAR **grammar)
{
    if (!grammar || !format)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *grammar = format->Grammars.cUsedEntries ? entry<FORMAT_GRAMMAR>(format->Grammars, 0) : nullptr;
    return *grammar ? 0 : RC_OUT_OF_RANGE;
}

RC FormatsAddInstalledGrammar(FORMATS *formats, HSTRING url, HSTRING name, HSTRING uti,
                              HSTRING extensions)
{
    if (!formats)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A null string is skipped and counts as success. Otherwise the record gets a reference of its
    // own, and the caller keeps the one it has.
    auto reference = [](HSTRING string, HSTRING *target) {
        return string ? StringCreateReference(target, string) : 0;
    };
    try {
        // The format is built apart from the catalogue, and the append to formats comes last.
        // Until that succeeds these pointers own everything, so a failure at any step frees it all
        // and leaves the catalogue as it was.
        auto format = std::make_unique<FormatRecord>();
        auto nameRecord = std::make_unique<NameRecord>();
        auto typeRecord = std::make_unique<TypeRecord>();
        auto grammarRecord = std::make_unique<GrammarRecord>();
        RC rc = reference(name, &nameRecord->hLong);
        if (!rc)
            rc = reference(uti, &typeRecord->hUti);
        if (!rc)
            rc = reference(url, &grammarRecord->hUrl);
        if (!rc && extensions)
            rc = splitExtensions(StringGetUtf8String(extensions), typeRecord->Extensions);
        if (!rc)
            rc = append(format->Names, nameRecord);
        if (!rc)
            rc = append(format->Types, typeRecord);
        if (!rc)
            rc = append(format->Grammars, grammarRecord);
        if (!rc)
            rc = append(formats->Formats, format);
        return rc ? TRACE_RC(rc) : 0;
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
}
