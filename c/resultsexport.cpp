/*
** resultsexport: the text and XML writers of a results tree, one result at a time.
*/
#include "resultsexport.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "element.h"
#include "mask.h"
#include "resultspriv.h"
#include "trace.h"

static const char kSource[] = "c/resultsexport";

#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)

namespace {

/* A reference of the export's own, so that the object behind a table key outlives the export. */
template <typename Object, RC (*release)(Object *)> struct Held {
    Object *object = nullptr;
    Held() = default;
    Held(Held &&other) noexcept : object(other.object) { other.object = nullptr; }
    Held &operator=(Held &&) = delete;
    ~Held()
    {
        if (object && release(object) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(object, "release");
    }
};

/* Output gathered before it goes to the stream, in a buffer written through a cursor: room
** for each piece is made before it is copied. Writes may throw std::bad_alloc. */
class Pending {
public:
    size_t size() const { return m_used; }
    bool empty() const { return m_used == 0; }
    const char *data() const { return m_bytes.get(); }
    void clear() { m_used = 0; }
    void cut(size_t size) { m_used = size; }
    Pending &append(const char *text, size_t count)
    {
        memcpy(room(count), text, count);
        m_used += count;
        return *this;
    }
    Pending &append(std::string_view text) { return append(text.data(), text.size()); }
    Pending &append(size_t count, char c)
    {
        memset(room(count), c, count);
        m_used += count;
        return *this;
    }
    /* Blanks of an indentation: a few at once without a call. */
    void appendBlanks(size_t count)
    {
        static const char kBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        if (count > sizeof kBlanks) {
            append(count, ' ');
            return;
        }
        memcpy(room(sizeof kBlanks), kBlanks, sizeof kBlanks);
        m_used += count;
    }
    void push_back(char c)
    {
        *room(1) = c;
        ++m_used;
    }
    template <typename Integer> void appendNumber(Integer number)
    {
        char *at = room(kDigitsRoom);
        m_used = size_t(std::to_chars(at, at + kDigitsRoom, number).ptr - m_bytes.get());
    }
    /* Upper-case hexadecimal digits. */
    void appendHex(uint64_t number)
    {
        char *at = room(kDigitsRoom);
        char *end = std::to_chars(at, at + kDigitsRoom, number, 16).ptr;
        std::transform(at, end, at, [](char c) { return c >= 'a' ? char(c - 'a' + 'A') : c; });
        m_used = size_t(end - m_bytes.get());
    }

private:
    static const size_t kDigitsRoom = 24;
    char *room(size_t count)
    {
        if (m_capacity - m_used < count)
            grow(count);
        return m_bytes.get() + m_used;
    }
    void grow(size_t count)
    {
        const size_t capacity = std::max({m_capacity * 2, m_used + count, size_t(80) << 10});
        std::unique_ptr<char[]> bytes(new char[capacity]);
        if (m_used)
            memcpy(bytes.get(), m_bytes.get(), m_used);
        m_bytes = std::move(bytes);
        m_capacity = capacity;
    }
    std::unique_ptr<char[]> m_bytes;
    size_t m_used = 0, m_capacity = 0;
};

/* What is written of a name: its UTF-8 text, in XML as an attribute may hold it. */
struct NameEntry {
    Held<_STRING, StringDestroy> held;
    std::string text;
};

/* What is written of an element's results that the element decides. */
struct ElementEntry {
    Held<STRUCTURE_ELEMENT, StructureElementDestroy> held;
    const std::string *name = nullptr; /* the element's, for results without one of their own */
    ResultTextElement facts;
    std::string_view tag;     /* XML element name */
    std::string_view display; /* XML display attribute, empty for none */
    bool ownXml = false;      /* the kind has an XML form of its own */
};

/* Entries by key, made on first use and kept for the export (the results do not change while
** they are written); the recent look-ups are remembered by address. */
template <typename Entry> class Table {
public:
    Entry *find(const void *key)
    {
        Slot &slot = m_recent[(reinterpret_cast<uintptr_t>(key) >> 3) % m_recent.size()];
        if (slot.entry && slot.key == key)
            return slot.entry;
        auto found = m_entries.find(key);
        if (found == m_entries.end())
            return nullptr;
        slot = {key, &found->second};
        return &found->second;
    }
    /* May throw std::bad_alloc, and entry is dropped then. */
    Entry *add(const void *key, Entry &&entry)
    {
        return &m_entries.try_emplace(key, std::move(entry)).first->second;
    }

private:
    struct Slot {
        const void *key;
        Entry *entry;
    };
    std::unordered_map<const void *, Entry> m_entries;
    std::array<Slot, 64> m_recent{};
};

} // namespace

struct _RESULTS_EXPORT_OUTPUT {
    bool xml = false;
    Pending text;                       /* text or XML not yet handed to the stream */
    std::vector<std::string_view> tags; /* XML: the open elements, outermost first */
    bool startTagOpen = false;          /* XML: the innermost start tag still lacks its ">" */
    std::string value, fixed;           /* the texts of one result */
    Table<NameEntry> names;             /* by string; XML structure forms at its address + 1 */
    Table<ElementEntry> elements;
};

namespace {

/* "byte", or "byte:bit" off a byte boundary. */
void appendPosition(Pending *out, uint64_t bits)
{
    out->appendNumber(int64_t(bits / 8));
    if (bits % 8) {
        out->push_back(':');
        out->appendNumber(int(bits % 8));
    }
}

/* Appends text as an XML attribute value: markup characters, tabs and line breaks as
** references, every character XML 1.0 cannot hold as "\uXXXX". */
template <typename Out> void appendAttributeValue(Out *out, std::string_view text);

const std::string kNoName;

/* The written text of name ("" for none): UTF-8, in XML as an attribute value, for a structure
** with every blank an "_". */
RC nameText(RESULTS_EXPORT_OUTPUT *output, HSTRING name, bool structure, const std::string **text)
{
    *text = &kNoName;
    if (!name)
        return RC_SUCCESS;
    const void *key = reinterpret_cast<const char *>(name) + (structure && output->xml ? 1 : 0);
    if (NameEntry *known = output->names.find(key)) {
        *text = &known->text;
        return RC_SUCCESS;
    }
    NameEntry made;
    CHECK(ResultsAppendUtf8(&made.text, name));
    if (output->xml) {
        std::string utf8;
        utf8.swap(made.text);
        if (structure)
            std::replace(utf8.begin(), utf8.end(), ' ', '_');
        appendAttributeValue(&made.text, utf8);
    }
    CHECK(StringCreateReference(&made.held.object, name));
    try {
        *text = &output->names.add(key, std::move(made))->text;
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

/* The name of a structure start (the adder's, else the structure's): "Root" without either. */
RC structureName(RESULTS_EXPORT_OUTPUT *output, RESULT *result, const std::string **text)
{
    static const std::string kRoot = "Root";
    HSTRUCTURE structure = nullptr;
    HSTRING name = nullptr;
    ResultQueryStructure(result, &structure, nullptr);
    CHECK(ResultQueryName(result, &name));
    if (!structure && !name)
        *text = &kRoot;
    else
        CHECK(nameText(output, name, true, text));
    return RC_SUCCESS;
}

RC resultName(RESULTS_EXPORT_OUTPUT *output, RESULT *result, const std::string **text)
{
    HSTRING name = nullptr;
    CHECK(ResultQueryName(result, &name));
    CHECK(nameText(output, name, false, text));
    return RC_SUCCESS;
}

/* The word of a number display, empty for none. */
std::string_view displayName(NUMBER_DISPLAY_TYPE display)
{
    static const char *const names[] = {"", "decimal", "exponent", "hex", "octal", "binary"};
    return display < sizeof names / sizeof names[0] ? names[display] : "";
}

/* The entry of an element result's element (null for a result without one). */
RC elementOf(RESULTS_EXPORT_OUTPUT *output, const ResultFacts &facts, const ElementEntry **found)
{
    auto *element = static_cast<STRUCTURE_ELEMENT *>(facts.definition);
    if (ElementEntry *known = output->elements.find(element)) {
        *found = known;
        return RC_SUCCESS;
    }
    ElementEntry made;
    HSTRING name = nullptr;
    if (element)
        CHECK(StructureElementQueryName(element, &name));
    CHECK(nameText(output, name, false, &made.name));
    CHECK(ResultTextElementRead(element, &made.facts));
    const STRUCTURE_ELEMENT_TYPE kind = made.facts.kind;
    made.tag = StructureElementTypeName(kind, false);
    if (kind == ELEMENT_NUMBER || kind == ELEMENT_OFFSET)
        made.display = displayName(made.facts.display);
    made.ownXml = kind == ELEMENT_BINARY || kind == ELEMENT_NUMBER || kind == ELEMENT_OFFSET ||
                  kind == ELEMENT_STRING || kind == ELEMENT_STRUCTURE || kind == ELEMENT_STRUCTURE_REF;
    if (element)
        CHECK(StructureElementCreateReference(&made.held.object, element));
    try {
        *found = output->elements.add(element, std::move(made));
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

/* The name of an element result: its own, else its element's. */
RC elementResultName(RESULTS_EXPORT_OUTPUT *output, const ResultFacts &facts,
                     const ElementEntry *element, const std::string **name)
{
    *name = element->name;
    if (facts.ownName)
        CHECK(nameText(output, facts.ownName, false, name));
    return RC_SUCCESS;
}

/* A mask result's name, its value, the value's text (in output->value) and the value's name
** (in output->fixed). */
RC maskTexts(RESULTS_EXPORT_OUTPUT *output, RESULT *result, const std::string **name, VALUE **value)
{
    HSTRING valueName = nullptr;
    output->value.clear();
    output->fixed.clear();
    CHECK(resultName(output, result, name));
    CHECK(ResultAppendMaskText(result, &output->value, value));
    if (*value)
        ValueQueryName(*value, &valueName);
    CHECK(ResultsAppendUtf8(&output->fixed, valueName));
    return RC_SUCCESS;
}

RC keepFailure(CALLBACK_DATA_WRITE_TO_FILE *data, RC rc)
{
    if (rc != RC_SUCCESS && data->failure == RC_SUCCESS)
        data->failure = rc;
    return rc;
}

/* ---- Output and text -------------------------------------------------------------------- */

const size_t kTextFlushSize = size_t(64) << 10;

Pending &pendingText(CALLBACK_DATA_WRITE_TO_FILE *data) { return data->output->text; }

/* Hands the pending text to the stream. */
RC writePending(CALLBACK_DATA_WRITE_TO_FILE *data)
{
    Pending &text = pendingText(data);
    if (text.empty())
        return RC_SUCCESS;
    RC rc = GioWrite(data->stream, text.data(), text.size());
    text.clear();
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

void appendIndent(Pending *out, int32_t level)
{
    out->appendBlanks(level > 0 ? size_t(level) * 4 : 1);
}

/* Closes the open blocks of level and deeper, innermost first. */
RC closeTextBlocks(CALLBACK_DATA_WRITE_TO_FILE *data, int32_t level)
{
    Pending &lines = pendingText(data);
    for (; data->openDepth > level; --data->openDepth) {
        appendIndent(&lines, data->openDepth - 1);
        lines.append("}\n");
    }
    return RC_SUCCESS;
}

void openTextBlock(Pending *line, CALLBACK_DATA_WRITE_TO_FILE *data, int32_t level)
{
    appendIndent(line, level);
    line->append("{\n");
    data->openDepth = level + 1;
}

RC writeTextStructure(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, const ResultFacts &facts)
{
    const std::string *name = nullptr;
    CHECK(structureName(data->output, result, &name));
    Pending &line = pendingText(data);
    appendIndent(&line, facts.level);
    line.append(*name).append(" [");
    line.appendNumber(facts.iteration);
    line.append("] (");
    appendPosition(&line, facts.start);
    line.append(")\n");
    openTextBlock(&line, data, facts.level);
    return RC_SUCCESS;
}

RC writeTextElement(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, const ResultFacts &facts)
{
    const std::string *name = nullptr;
    const ElementEntry *element = nullptr;
    CHECK(elementOf(data->output, facts, &element));
    CHECK(elementResultName(data->output, facts, element, &name));
    std::string &text = data->output->value;
    text.clear();
    CHECK(ResultAppendElementText(result, element->facts, true, &text, nullptr));
    Pending &line = pendingText(data);
    appendIndent(&line, facts.level);
    line.append(*name).append(": ").append(text).append(" [");
    line.appendNumber(facts.iteration);
    line.append("]\n");
    if (facts.hasChildren)
        openTextBlock(&line, data, facts.level);
    return RC_SUCCESS;
}

RC writeTextMask(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, const ResultFacts &facts)
{
    auto *mask = static_cast<MASK *>(facts.definition);
    uint64_t bits = 0;
    if (mask)
        CHECK(MaskQueryValue(mask, &bits));
    const std::string *name = nullptr;
    VALUE *value = nullptr;
    CHECK(maskTexts(data->output, result, &name, &value));
    const std::string &text = data->output->value, &fixed = data->output->fixed;
    Pending &line = pendingText(data);
    appendIndent(&line, facts.level);
    line.append(*name).append(" (0x");
    line.appendHex(bits);
    line.append("): ").append(text);
    if (!fixed.empty())
        line.append(": ").append(fixed);
    line.push_back('\n');
    return RC_SUCCESS;
}

/* ---- XML -------------------------------------------------------------------------------- */

/* What stands for a byte in an attribute value: "" for a byte written as it is, "?" for one
** that needs a closer look (a control or the lead byte of U+FFFE and U+FFFF), else its
** reference. Tabs and line breaks are references, so that they survive the parser's
** normalisation. */
constexpr std::array<const char *, 256> attributeReferences()
{
    std::array<const char *, 256> references{};
    for (auto &reference : references)
        reference = "";
    for (int byte = 0; byte < 0x20; ++byte)
        references[byte] = "?";
    references[0xEF] = "?";
    references['<'] = "&lt;";
    references['>'] = "&gt;";
    references['&'] = "&amp;";
    references['"'] = "&quot;";
    references['\t'] = "&#9;";
    references['\n'] = "&#10;";
    references['\r'] = "&#13;";
    return references;
}
constexpr std::array<const char *, 256> kAttributeReferences = attributeReferences();

/* The character XML 1.0 cannot hold at a byte that needs a closer look (a control; U+FFFE,
** U+FFFF), or 0. */
uint32_t forbiddenAt(std::string_view text, size_t i)
{
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20)
        return byte;
    if (i + 2 < text.size() && text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF'))
        return text[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
    return 0;
}

template <typename Out> void appendAttributeValue(Out *out, std::string_view text)
{
    size_t plain = 0; /* the first byte not yet appended */
    for (size_t i = 0; i < text.size(); ++i) {
        const char *reference = kAttributeReferences[static_cast<unsigned char>(text[i])];
        if (!*reference)
            continue;
        const uint32_t forbidden = *reference == '?' ? forbiddenAt(text, i) : 0;
        if (*reference == '?' && !forbidden)
            continue;
        out->append(text.data() + plain, i - plain);
        if (forbidden) {
            char escape[12];
            snprintf(escape, sizeof escape, "\\u%04X", forbidden);
            out->append(escape);
            if (forbidden > 0xFF)
                i += 2;
        } else {
            out->append(reference);
        }
        plain = i + 1;
    }
    out->append(text.data() + plain, text.size() - plain);
}

/* ' name="value"' */
void appendAttribute(Pending *out, std::string_view name, std::string_view value)
{
    out->append(1, ' ').append(name).append("=\"");
    appendAttributeValue(out, value);
    out->push_back('"');
}

/* An attribute whose value is written as it is. */
void appendPlainAttribute(Pending *out, std::string_view name, std::string_view value)
{
    out->append(1, ' ').append(name).append("=\"").append(value).push_back('"');
}

void appendIterationAttribute(Pending *out, int32_t iteration)
{
    out->append(" iteration=\"");
    out->appendNumber(iteration);
    out->push_back('"');
}

/* Opens an element inside the open ones, its start tag left open for attributes. May throw
** std::bad_alloc. */
RC startXmlElement(CALLBACK_DATA_WRITE_TO_FILE *data, std::string_view tag)
{
    RESULTS_EXPORT_OUTPUT *output = data->output;
    output->tags.reserve(output->tags.size() + 1);
    Pending &xml = output->text;
    if (output->startTagOpen)
        xml.append(">\n");
    xml.appendBlanks(output->tags.size() * 4);
    xml.push_back('<');
    xml.append(tag);
    output->tags.push_back(tag);
    output->startTagOpen = true;
    data->openDepth = int32_t(output->tags.size());
    return RC_SUCCESS;
}

/* Closes the innermost element: an empty one as "<tag/>". */
void endXmlElement(CALLBACK_DATA_WRITE_TO_FILE *data)
{
    RESULTS_EXPORT_OUTPUT *output = data->output;
    Pending &xml = output->text;
    if (output->startTagOpen) {
        xml.append("/>\n");
    } else {
        xml.appendBlanks((output->tags.size() - 1) * 4);
        xml.append("</").append(output->tags.back()).append(">\n");
    }
    output->startTagOpen = false;
    output->tags.pop_back();
    data->openDepth = int32_t(output->tags.size());
}

/* Closes the open elements of level and deeper; the document element (level 0) stays. */
RC closeXmlElements(CALLBACK_DATA_WRITE_TO_FILE *data, int32_t level)
{
    while (data->openDepth > std::max(level, 1))
        endXmlElement(data);
    return RC_SUCCESS;
}

RC holdStart(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result)
{
    void *slot = nullptr;
    CHECK(DynamicArrayAdd(&data->heldStarts, 1, &slot));
    CHECK(ResultCreateReference(static_cast<RESULT **>(slot), result));
    return RC_SUCCESS;
}

RC writeXmlStructure(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, const ResultFacts &facts)
{
    CHECK(holdStart(data, result));
    if (facts.level == 0)
        return RC_SUCCESS;
    const std::string *name = nullptr;
    CHECK(structureName(data->output, result, &name));
    CHECK(startXmlElement(data, "structure"));
    Pending &xml = pendingText(data);
    appendPlainAttribute(&xml, "name", *name);
    appendIterationAttribute(&xml, facts.iteration);
    xml.append(" startpos=\"");
    appendPosition(&xml, facts.start);
    xml.push_back('"');
    return RC_SUCCESS;
}

RC writeXmlElement(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, const ResultFacts &facts)
{
    const ElementEntry *element = nullptr;
    const std::string *name = nullptr;
    CHECK(elementOf(data->output, facts, &element));
    if (!element->ownXml)
        TraceFatal(nullptr, kSource, __LINE__, "XML writing for type '%d' not implemented",
                   element->facts.kind);
    CHECK(elementResultName(data->output, facts, element, &name));
    std::string &text = data->output->value;
    HSTRING fixedName = nullptr;
    text.clear();
    CHECK(ResultAppendElementText(result, element->facts, false, &text, &fixedName));
    const std::string *fixed = nullptr;
    CHECK(nameText(data->output, fixedName, false, &fixed));
    CHECK(startXmlElement(data, element->tag));
    Pending &xml = pendingText(data);
    if (!name->empty())
        appendPlainAttribute(&xml, "name", *name);
    appendIterationAttribute(&xml, facts.iteration);
    if (!element->display.empty())
        appendPlainAttribute(&xml, "display", element->display);
    if (!fixed->empty())
        appendPlainAttribute(&xml, "fixedval", *fixed);
    appendAttribute(&xml, "value", text);
    if (!facts.hasChildren)
        CHECK(closeXmlElements(data, facts.level));
    return RC_SUCCESS;
}

RC writeXmlMask(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, const ResultFacts &facts)
{
    const std::string *name = nullptr;
    VALUE *value = nullptr;
    CHECK(maskTexts(data->output, result, &name, &value));
    const std::string &text = data->output->value, &fixed = data->output->fixed;
    CHECK(startXmlElement(data, "mask"));
    Pending &xml = pendingText(data);
    if (!name->empty())
        appendPlainAttribute(&xml, "name", *name);
    if (value)
        appendAttribute(&xml, "value", text);
    if (!fixed.empty())
        appendAttribute(&xml, "fixedval", fixed);
    CHECK(closeXmlElements(data, facts.level));
    return RC_SUCCESS;
}

/* ---- Both ------------------------------------------------------------------------------- */

typedef RC (*FNCLOSE)(CALLBACK_DATA_WRITE_TO_FILE *data, int32_t level);
typedef RC (*FNWRITE)(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, const ResultFacts &facts);

struct Writers {
    FNCLOSE close; /* closes what is open at level and deeper */
    FNWRITE structure;
    FNWRITE element;
    FNWRITE mask;
};

const Writers kTextWriters = {closeTextBlocks, writeTextStructure, writeTextElement, writeTextMask};
const Writers kXmlWriters = {closeXmlElements, writeXmlStructure, writeXmlElement, writeXmlMask};

RC writeOfType(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, const ResultFacts &facts,
               const Writers &writers)
{
    switch (facts.type) {
    case RESULT_STRUCTURE_START_TYPE:
        CHECK(writers.structure(data, result, facts));
        return RC_SUCCESS;
    case RESULT_STRUCTURE_END_TYPE:
        return RC_SUCCESS;
    case RESULT_STRUCTURE_ELEMENT_TYPE:
        CHECK(writers.element(data, result, facts));
        return RC_SUCCESS;
    case RESULT_MASK_TYPE:
        CHECK(writers.mask(data, result, facts));
        return RC_SUCCESS;
    default:
        TraceFatal(nullptr, kSource, __LINE__, "Invalid result type '%d'", facts.type);
        return RC_INVALID_PARAMETER;
    }
}

/* Runs write, turning std::bad_alloc into RC_OUT_OF_MEMORY. */
template <typename Write> RC guardMemory(Write write)
{
    try {
        return write();
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
}

RC writeResult(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, const Writers &writers)
{
    if (!result)
        return guardMemory([&] { return writers.close(data, 0); });
    ResultFacts facts;
    ResultQueryFacts(result, &facts);
    if (data->openDepth > facts.level)
        CHECK(guardMemory([&] { return writers.close(data, facts.level); }));
    const size_t written = pendingText(data).size();
    RC rc = guardMemory([&] { return writeOfType(data, result, facts, writers); });
    if (rc != RC_SUCCESS)
        pendingText(data).cut(written); /* a text line is written whole or not at all */
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC process(void *context, RESULT *result, const Writers &writers)
{
    auto *data = static_cast<CALLBACK_DATA_WRITE_TO_FILE *>(context);
    if (!data || !data->output || data->output->xml != (&writers == &kXmlWriters))
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = writeResult(data, result, writers);
    if (!result || pendingText(data).size() >= kTextFlushSize) {
        RC written = writePending(data);
        if (rc == RC_SUCCESS)
            rc = written;
    }
    rc = keepFailure(data, rc);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC startXml(CALLBACK_DATA_WRITE_TO_FILE *data)
{
    pendingText(data).append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    CHECK(startXmlElement(data, "results"));
    return RC_SUCCESS;
}

/* Ends the document, writes what is pending and closes the stream. */
RC endXml(CALLBACK_DATA_WRITE_TO_FILE *data)
{
    while (data->openDepth > 0)
        endXmlElement(data);
    RC rc = writePending(data);
    RC closed = GioClose(data->stream);
    if (rc == RC_SUCCESS)
        rc = closed;
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

} // namespace

RC ProcessResultWriteToTextFile(RESULT *result, void *context)
{
    return process(context, result, kTextWriters);
}

RC ProcessResultWriteToXmlFile(RESULT *result, void *context)
{
    return process(context, result, kXmlWriters);
}

RC ResultsExportStart(CALLBACK_DATA_WRITE_TO_FILE *data, GIO *stream, RESULTS_EXPORT_FORMAT format,
                      FNPROCESS_RESULT *writer)
{
    if (!data || !writer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *data = CALLBACK_DATA_WRITE_TO_FILE{stream, 0, nullptr, {}, RC_SUCCESS, nullptr};
    DynamicArrayInit(&data->heldStarts, sizeof(RESULT *));
    *writer = nullptr;
    if (format != EXPORT_RESULTS_FORMAT_TEXT && format != EXPORT_RESULTS_FORMAT_XML) {
        TraceFatal(nullptr, kSource, __LINE__, "Invalid export format: '%d'", format);
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    if (!stream)
        return TRACE_RC(RC_INVALID_PARAMETER);
    data->output = new (std::nothrow) RESULTS_EXPORT_OUTPUT;
    if (!data->output)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    if (format == EXPORT_RESULTS_FORMAT_TEXT) {
        *writer = ProcessResultWriteToTextFile;
        return RC_SUCCESS;
    }
    data->output->xml = true;
    CHECK(guardMemory([data] { return startXml(data); }));
    *writer = ProcessResultWriteToXmlFile;
    return RC_SUCCESS;
}

RC ResultsExportEnd(CALLBACK_DATA_WRITE_TO_FILE *data, RC status)
{
    if (!data)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = status != RC_SUCCESS ? status : data->failure;
    if (data->output) {
        RC written = data->output->xml ? guardMemory([data] { return endXml(data); }) : writePending(data);
        if (written != RC_SUCCESS && rc == RC_SUCCESS)
            rc = written;
        delete data->output;
        data->output = nullptr;
    }
    auto *held = static_cast<RESULT **>(data->heldStarts.pEntries);
    for (int32_t i = 0; i < data->heldStarts.cUsedEntries; ++i)
        if (ResultDestroy(held[i]) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(held[i], "ResultDestroy");
    DynamicArrayFree(&data->heldStarts);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultsExportToFile(RESULTS *results, GIO *stream, RESULTS_EXPORT_FORMAT format)
{
    if (!results)
        return TRACE_RC(RC_INVALID_PARAMETER);
    CALLBACK_DATA_WRITE_TO_FILE data;
    FNPROCESS_RESULT writer = nullptr;
    RC rc = ResultsExportStart(&data, stream, format, &writer);
    if (rc == RC_SUCCESS)
        rc = ResultsProcess(results, writer, &data, true);
    rc = ResultsExportEnd(&data, rc);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}
