/*
** dvxmlwriter: XML over libxml2's text writer into a generic stream.
*/
#include "dvxmlwriter.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include <libxml/xmlversion.h>
#include <libxml/xmlwriter.h>

#include "trace.h"
#include "xmlutil.h"

static const char kSource[] = "c/dvxmlwriter";

struct _XMLWRITER {
    xmlOutputBufferPtr outputBuffer = nullptr;
    xmlTextWriterPtr textWriter = nullptr;
    bool open = false;
    bool documentStarted = false;
};

namespace {

constexpr int kOldestCompatibleVersion = 20910; /* libxml2 2.9.10 */
constexpr size_t kFormatBufferSize = 1024;

const xmlChar *asXml(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

/* A negative answer of the library becomes RC_XML_WRITE, traced with the operation's text. */
RC checkLibrary(int answer, int line, const char *operation)
{
    if (answer >= 0)
        return 0;
    TraceFatal(nullptr, kSource, line, "testXmlwriterFilename: Error at %s", operation);
    return RC_XML_WRITE;
}

/* Calls the library with its messages routed to the trace. */
#define CHECK_LIBRARY(call, operation)                                                             \
    [&] {                                                                                          \
        const XmlErrorRoute route;                                                                 \
        return checkLibrary((call), __LINE__, (operation));                                        \
    }()

/* The first character XML 1.0 cannot hold (controls but tab, newline and carriage return;
** U+FFFE and U+FFFF), or 0 when the UTF-8 text has none. */
uint32_t forbiddenCharacter(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
            return byte;
        if (text.substr(i, 3) == "\xEF\xBF\xBE")
            return 0xFFFE;
        if (text.substr(i, 3) == "\xEF\xBF\xBF")
            return 0xFFFF;
    }
    return 0;
}

RC refuseForbidden(std::string_view text, int line)
{
    const uint32_t character = forbiddenCharacter(text);
    if (character == 0)
        return 0;
    TraceFatal(nullptr, kSource, line, "Character U+%04X cannot be written in XML", character);
    return RC_XML_WRITE;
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

int writeToGio(void *context, const char *bytes, int length)
{
    RC rc = GioWrite(static_cast<GIO *>(context), bytes, size_t(length));
    if (rc != 0) {
        TRACE_RC(rc);
        return -1;
    }
    return length;
}

int closeGio(void *context)
{
    RC rc = GioClose(static_cast<GIO *>(context));
    if (rc != 0) {
        TRACE_RC(rc);
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

/* The output buffer's callbacks: the stream is their context. */
int XmlOutputWriteToGioCallback(void *stream, const char *bytes, int length)
{
    return writeToGio(stream, bytes, length);
}

int XmlOutputCloseGioCallback(void *stream)
{
    return closeGio(stream);
}

} // extern "C"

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
    const XmlErrorRoute route;
    if (!writer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    xmlOutputBufferPtr buffer =
        xmlOutputBufferCreateIO(XmlOutputWriteToGioCallback,
                                closeStream ? XmlOutputCloseGioCallback : nullptr, stream, nullptr);
    xmlTextWriterPtr textWriter = buffer ? xmlNewTextWriter(buffer) : nullptr;
    if (!textWriter) {
        if (buffer)
            xmlOutputBufferClose(buffer);
        TraceFatal(nullptr, kSource, __LINE__,
                   "testXmlwriterFilename: Error creating the xml writer");
        return RC_XML_WRITE;
    }
    writer->outputBuffer = buffer;
    writer->textWriter = textWriter;
    if (xmlTextWriterSetIndent(textWriter, 1) < 0 ||
        xmlTextWriterSetIndentString(textWriter, asXml("    ")) < 0) {
        TraceFatal(nullptr, kSource, __LINE__,
                   "testXmlwriterFilename: Error at xmlTextWriterSetIndent");
        return RC_XML_WRITE;
    }
    writer->open = true;
    return 0;
}

RC XmlWriterStartDocument(XMLWRITER *writer)
{
    RC rc = CHECK_LIBRARY(
        xmlTextWriterStartDocument(writer->textWriter, nullptr, ENCODING_UTF_8, nullptr),
        "xmlTextWriterStartDocument");
    if (rc != 0)
        return rc;
    writer->documentStarted = true;
    return 0;
}

RC XmlWriterEndDocument(XMLWRITER *writer)
{
    if (!writer->documentStarted)
        return 0;
    RC rc = CHECK_LIBRARY(xmlTextWriterEndDocument(writer->textWriter),
                          "xmlTextWriterEndDocument");
    if (rc != 0)
        return rc;
    writer->documentStarted = false;
    return 0;
}

RC XmlWriterStartElement(XMLWRITER *writer, const char *name)
{
    return CHECK_LIBRARY(xmlTextWriterStartElement(writer->textWriter, asXml(name)),
                         "xmlTextWriterStartElement");
}

RC XmlWriterEndElement(XMLWRITER *writer)
{
    return CHECK_LIBRARY(xmlTextWriterEndElement(writer->textWriter), "xmlTextWriterEndElement");
}

RC XmlWriterWriteComment(XMLWRITER *writer, HSTRING text)
{
    const char *utf8 = nullptr;
    RC rc = writableText(text, &utf8);
    if (rc != 0)
        return TRACE_RC(rc);
    try {
        const std::string safe = commentText(utf8);
        return CHECK_LIBRARY(xmlTextWriterWriteComment(writer->textWriter, asXml(safe.c_str())),
                             "xmlTextWriterWriteComment");
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
}

RC XmlWriterWriteString(XMLWRITER *writer, HSTRING text)
{
    const char *utf8 = nullptr;
    RC rc = writableText(text, &utf8);
    if (rc != 0)
        return TRACE_RC(rc);
    return CHECK_LIBRARY(xmlTextWriterWriteString(writer->textWriter, asXml(utf8)),
                         "xmlTextWriterWriteString");
}

RC XmlWriterWriteAttribute(XMLWRITER *writer, const char *name, const char *value)
{
    RC rc = refuseForbidden(value, __LINE__);
    if (rc != 0)
        return rc;
    return CHECK_LIBRARY(xmlTextWriterWriteAttribute(writer->textWriter, asXml(name), asXml(value)),
                         "xmlTextWriterWriteAttribute");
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
    if (!writer->textWriter)
        return 0;
    if (writer->documentStarted) {
        RC rc = CHECK_LIBRARY(xmlTextWriterEndDocument(writer->textWriter),
                              "xmlTextWriterEndDocument");
        if (rc != 0)
            return rc;
        writer->documentStarted = false;
    }
    /* Freeing flushes too, but answers nothing: a lost write must not pass for a save. */
    RC flushed = CHECK_LIBRARY(xmlTextWriterFlush(writer->textWriter), "xmlTextWriterFlush");
    const XmlErrorRoute route;
    xmlFreeTextWriter(writer->textWriter);
    writer->textWriter = nullptr;
    writer->outputBuffer = nullptr;
    return flushed;
}

RC XmlWriterDestroy(XMLWRITER *writer)
{
    /* A writer whose stream fails would fail every later close too: it is freed all the
    ** same, and the failure returned. */
    const RC closed = writer->open ? XmlWriterClose(writer) : 0;
    const XmlErrorRoute route;
    if (writer->textWriter)
        xmlFreeTextWriter(writer->textWriter);
    delete writer;
    if (closed != 0)
        return TRACE_RC(closed);
    return 0;
}
