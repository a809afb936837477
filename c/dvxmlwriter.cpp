/*
** dvxmlwriter: XML into a generic stream through a buffer of its own, laid out and escaped as
** libxml2's indenting text writer does it.
*/
#include "dvxmlwriter.h"

#include <array>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/xmlversion.h>

#include "trace.h"

static const char kSource[] = "c/dvxmlwriter";

struct _XMLWRITER {
    GIO *stream = nullptr;
    bool closeStream = false;
    bool open = false;   /* opened once */
    bool active = false; /* between open and close: output may be written */
    bool documentStarted = false;
    bool failed = false;           /* the stream refused a write: every later call fails */
    bool startTagOpen = false;     /* the innermost element's start tag still lacks its ">" */
    bool indentBeforeEnd = true;   /* no text since the last tag: an end tag gets indented */
    std::vector<std::string> elements; /* names of the open elements, outermost first */
    std::string buffer; /* output not yet written to the stream */
};

namespace {

constexpr int kOldestCompatibleVersion = 20910; /* libxml2 2.9.10 */
constexpr size_t kFormatBufferSize = 1024;
constexpr size_t kFlushSize = size_t(64) << 10;
constexpr char kIndent[] = "    ";

/* A failed operation: RC_XML_WRITE, traced with the operation's name. */
RC failure(int line, const char *operation)
{
    TraceFatal(nullptr, kSource, line, "testXmlwriterFilename: Error at %s", operation);
    return RC_XML_WRITE;
}

/* Writes the buffer to the stream; a refusal is kept, so every later call fails too. */
bool flush(XMLWRITER *writer)
{
    if (writer->failed)
        return false;
    if (writer->buffer.empty())
        return true;
    RC rc = GioWrite(writer->stream, writer->buffer.data(), writer->buffer.size());
    writer->buffer.clear();
    if (rc != 0) {
        TRACE_RC(rc);
        TraceHigh(nullptr, kSource, __LINE__, "XML library: flush error");
        writer->failed = true;
    }
    return !writer->failed;
}

/* The end of an operation: the buffer goes out once it is large. */
RC finish(XMLWRITER *writer, int line, const char *operation)
{
    const bool written = writer->buffer.size() < kFlushSize ? !writer->failed : flush(writer);
    return written ? 0 : failure(line, operation);
}

void putIndent(XMLWRITER *writer, size_t levels)
{
    for (size_t level = 0; level < levels; ++level)
        writer->buffer.append(kIndent);
}

/* Ends an open start tag before content; after it a line break when elements or comments
** follow. */
void closeStartTag(XMLWRITER *writer, bool lineBreak)
{
    if (!writer->startTagOpen)
        return;
    writer->buffer.append(lineBreak ? ">\n" : ">");
    writer->startTagOpen = false;
}

/* How putEscaped treats a byte: written as it is, as a reference, or looked at closer. */
enum ByteClass : uint8_t { kPlain, kMarkup, kSuspect };

constexpr std::array<uint8_t, 256> byteClasses()
{
    std::array<uint8_t, 256> classes{};
    for (int byte = 0; byte < 0x20; ++byte)
        classes[byte] = kSuspect;
    for (unsigned char byte : {'<', '>', '&', '"', '\t', '\n', '\r'})
        classes[byte] = kMarkup;
    classes[0xEF] = kSuspect;
    return classes;
}
constexpr std::array<uint8_t, 256> kByteClasses = byteClasses();

/* The character XML 1.0 cannot hold at text[i] (controls but tab, newline and carriage return;
** U+FFFE and U+FFFF), or 0. */
uint32_t forbiddenAt(std::string_view text, size_t i)
{
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
        return byte;
    if (byte == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
        (text[i + 2] == '\xBE' || text[i + 2] == '\xBF'))
        return text[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
    return 0;
}

/* Appends text with markup characters as references: in attribute values also tabs and line
** breaks, so they survive the parser's normalisation. A character XML cannot hold stops it:
** what it appended is taken back and the character returned; 0 when all was written. */
uint32_t putEscaped(std::string *out, std::string_view text, bool attribute)
{
    const size_t mark = out->size();
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t kind = kByteClasses[static_cast<unsigned char>(text[i])];
        if (kind == kPlain)
            continue;
        if (kind == kSuspect) {
            if (const uint32_t forbidden = forbiddenAt(text, i)) {
                out->resize(mark);
                return forbidden;
            }
            continue;
        }
        const char *reference = nullptr;
        switch (text[i]) {
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        case '&': reference = "&amp;"; break;
        case '"': reference = "&quot;"; break;
        case '\r': reference = "&#13;"; break;
        case '\n': reference = attribute ? "&#10;" : nullptr; break;
        case '\t': reference = attribute ? "&#9;" : nullptr; break;
        default: break;
        }
        if (!reference)
            continue;
        out->append(text.data() + plain, i - plain);
        out->append(reference);
        plain = i + 1;
    }
    out->append(text.data() + plain, text.size() - plain);
    return 0;
}

/* Closes the innermost element: an empty one as "<name/>". */
void putEnd(XMLWRITER *writer)
{
    if (writer->startTagOpen) {
        writer->buffer.append("/>");
        writer->startTagOpen = false;
    } else {
        if (writer->indentBeforeEnd)
            putIndent(writer, writer->elements.size() - 1);
        writer->buffer.append("</").append(writer->elements.back()).push_back('>');
    }
    writer->indentBeforeEnd = true;
    writer->buffer.push_back('\n');
    writer->elements.pop_back();
}

/* Ends every open element and writes the buffer out. */
RC endDocument(XMLWRITER *writer)
{
    while (!writer->elements.empty())
        putEnd(writer);
    return flush(writer) ? 0 : failure(__LINE__, "xmlTextWriterEndDocument");
}

/* Writes what is left, closes the stream when asked to, and ends the output; false when a
** write or the close failed. */
bool release(XMLWRITER *writer)
{
    bool written = flush(writer);
    if (writer->closeStream) {
        RC rc = GioClose(writer->stream);
        if (rc != 0) {
            TRACE_RC(rc);
            written = false; /* the stream's own buffer may have held the last bytes */
        }
    }
    writer->active = false;
    writer->buffer.clear();
    writer->elements.clear();
    return written;
}

/* The first character XML 1.0 cannot hold, or 0 when the UTF-8 text has none. */
uint32_t forbiddenCharacter(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (kByteClasses[static_cast<unsigned char>(text[i])] == kSuspect)
            if (const uint32_t forbidden = forbiddenAt(text, i))
                return forbidden;
    return 0;
}

/* The trace of a refused character, RC_XML_WRITE. */
RC refused(uint32_t character, int line)
{
    TraceFatal(nullptr, kSource, line, "Character U+%04X cannot be written in XML", character);
    return RC_XML_WRITE;
}

RC refuseForbidden(std::string_view text, int line)
{
    const uint32_t character = forbiddenCharacter(text);
    return character ? refused(character, line) : 0;
}

/* A comment may hold neither "--" nor end with "-": a blank goes between. */
std::string commentText(std::string_view text)
{
    std::string safe;
    safe.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        safe += text[i];
        if (text[i] == '-' && (i + 1 == text.size() || text[i + 1] == '-'))
            safe += ' ';
    }
    return safe;
}

/* The UTF-8 text of an engine string ("" when it has none) in *text. */
RC stringText(HSTRING string, const char **text)
{
    *text = "";
    const char *utf8 = nullptr;
    RC rc = StringQueryUTF8String(string, &utf8);
    if (rc != 0)
        return TRACE_RC(rc);
    if (utf8)
        *text = utf8;
    return 0;
}

/* stringText, refusing text that XML cannot hold. */
RC writableText(HSTRING string, const char **text)
{
    RC rc = stringText(string, text);
    if (rc == 0)
        rc = refuseForbidden(*text, __LINE__);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

} // namespace

RC XmlWriterCreate(XMLWRITER **writer)
{
    xmlCheckVersion(kOldestCompatibleVersion);
    auto *made = new (std::nothrow) XMLWRITER{};
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *writer = made;
    return 0;
}

RC XmlWriterOpen(XMLWRITER *writer, GIO *stream, bool closeStream)
{
    if (!writer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    try {
        writer->buffer.reserve(kFlushSize + kFormatBufferSize);
    } catch (const std::bad_alloc &) {
        TraceFatal(nullptr, kSource, __LINE__,
                   "testXmlwriterFilename: Error creating the xml writer");
        return RC_XML_WRITE;
    }
    writer->stream = stream;
    writer->closeStream = closeStream;
    writer->open = true;
    writer->active = true;
    return 0;
}

RC XmlWriterStartDocument(XMLWRITER *writer)
{
    if (!writer->active || writer->documentStarted || !writer->elements.empty())
        return failure(__LINE__, "xmlTextWriterStartDocument");
    writer->buffer.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    writer->documentStarted = true;
    return finish(writer, __LINE__, "xmlTextWriterStartDocument");
}

RC XmlWriterEndDocument(XMLWRITER *writer)
{
    if (!writer->documentStarted)
        return 0;
    RC rc = endDocument(writer);
    if (rc != 0)
        return rc;
    writer->documentStarted = false;
    return 0;
}

RC XmlWriterStartElement(XMLWRITER *writer, const char *name)
{
    if (!writer->active || !name || !*name)
        return failure(__LINE__, "xmlTextWriterStartElement");
    try {
        writer->elements.emplace_back(name);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    closeStartTag(writer, true);
    putIndent(writer, writer->elements.size() - 1);
    writer->buffer.append("<").append(name);
    writer->startTagOpen = true;
    return finish(writer, __LINE__, "xmlTextWriterStartElement");
}

RC XmlWriterEndElement(XMLWRITER *writer)
{
    if (!writer->active || writer->elements.empty())
        return failure(__LINE__, "xmlTextWriterEndElement");
    putEnd(writer);
    return finish(writer, __LINE__, "xmlTextWriterEndElement");
}

RC XmlWriterWriteComment(XMLWRITER *writer, HSTRING text)
{
    const char *utf8 = nullptr;
    RC rc = writableText(text, &utf8);
    if (rc != 0)
        return TRACE_RC(rc);
    if (!writer->active)
        return failure(__LINE__, "xmlTextWriterWriteComment");
    try {
        closeStartTag(writer, true);
        putIndent(writer, writer->elements.size());
        writer->buffer.append("<!--").append(commentText(utf8)).append("-->\n");
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    writer->indentBeforeEnd = false;
    return finish(writer, __LINE__, "xmlTextWriterWriteComment");
}

RC XmlWriterWriteString(XMLWRITER *writer, HSTRING text)
{
    const char *utf8 = nullptr;
    RC rc = writableText(text, &utf8);
    if (rc != 0)
        return TRACE_RC(rc);
    if (!writer->active)
        return failure(__LINE__, "xmlTextWriterWriteString");
    closeStartTag(writer, false);
    putEscaped(&writer->buffer, utf8, false);
    writer->indentBeforeEnd = false;
    return finish(writer, __LINE__, "xmlTextWriterWriteString");
}

RC XmlWriterWriteAttribute(XMLWRITER *writer, const char *name, const char *value)
{
    if (!writer->active || !writer->startTagOpen || !name || !*name)
        return failure(__LINE__, "xmlTextWriterWriteAttribute");
    std::string &buffer = writer->buffer;
    const size_t mark = buffer.size();
    buffer.push_back(' ');
    buffer.append(name).append("=\"", 2);
    if (const uint32_t forbidden = putEscaped(&buffer, value, true)) {
        buffer.resize(mark);
        return refused(forbidden, __LINE__);
    }
    buffer.push_back('"');
    return finish(writer, __LINE__, "xmlTextWriterWriteAttribute");
}

RC XmlWriterWriteBoolAttribute(XMLWRITER *writer, const char *name, bool value)
{
    return XmlWriterWriteAttribute(writer, name, value ? "yes" : "no");
}

/* Decimal digits of any integer, independent of the locale. */
template <typename Integer>
static RC writeDecimalAttribute(XMLWRITER *writer, const char *name, Integer value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits - 1, value).ptr;
    *end = '\0';
    RC rc = XmlWriterWriteAttribute(writer, name, digits);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC XmlWriterWriteIntAttribute(XMLWRITER *writer, const char *name, int32_t value)
{
    return writeDecimalAttribute(writer, name, value);
}

RC XmlWriterWriteLongIntAttribute(XMLWRITER *writer, const char *name, int64_t value)
{
    return writeDecimalAttribute(writer, name, value);
}

RC XmlWriterWriteFormatAttribute(XMLWRITER *writer, const char *name, const char *format, ...)
{
    char value[kFormatBufferSize];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(value, sizeof value, format, arguments);
    va_end(arguments);
    RC rc = XmlWriterWriteAttribute(writer, name, value);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC XmlWriterWriteStringAttribute(XMLWRITER *writer, const char *name, HSTRING value)
{
    const char *utf8 = nullptr;
    RC rc = stringText(value, &utf8);
    if (rc == 0)
        rc = XmlWriterWriteAttribute(writer, name, utf8);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC XmlWriterClose(XMLWRITER *writer)
{
    if (!writer->active)
        return 0;
    if (writer->documentStarted) {
        RC rc = endDocument(writer);
        if (rc != 0)
            return rc;
        writer->documentStarted = false;
    }
    /* A lost write must not pass for a save. */
    return release(writer) ? 0 : failure(__LINE__, "xmlTextWriterFlush");
}

RC XmlWriterDestroy(XMLWRITER *writer)
{
    /* A writer whose stream fails would fail every later close too: it is freed all the
    ** same, and the failure returned. */
    const RC closed = writer->open ? XmlWriterClose(writer) : 0;
    if (writer->active)
        release(writer);
    delete writer;
    if (closed != 0)
        return TRACE_RC(closed);
    return 0;
}
