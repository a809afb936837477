/*
** xmlutil: attribute readers over the XML library's text reader (see xmlutil.h).
*/
static const char kSource[] = "c/xmlutil";

#include "xmlutil.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <limits>
#include <string>

#include "trace.h"

namespace
{

/* The XML library sets up its tables on first use, which is not safe from two threads at once:
** set them up when the engine is loaded, before any thread of its callers reads XML. */
__attribute__((constructor)) void SetUpXmlLibrary() { xmlInitParser(); }

struct Integer {
    bool negative = false;
    uint64_t magnitude = 0;
    bool overflow = false;
};

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

/* The number of leading characters of text that are digits of base. */
size_t DigitCount(const char *text, int base)
{
    size_t count = 0;
    while (text[count] && DigitValue(text[count]) < base)
        count++;
    return count;
}

/* The base the digits at text are written in; *skip is the length of a prefix before them. */
int DetectBase(const char *text, bool binaryDigits, size_t *skip)
{
    *skip = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && DigitValue(text[2]) < 16) {
        *skip = 2;
        return 16;
    }
    const size_t binary = DigitCount(text, 2);
    if (binaryDigits && binary > 0 && text[binary] == 0)
        return 2;
    const size_t octal = DigitCount(text, 8);
    if (octal > 0 && text[octal] == 'o')
        return 8;
    return text[0] == '0' ? 8 : 10;
}

Integer ParseInteger(const char *text, bool binaryDigits)
{
    Integer number;
    if (!text)
        return number;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    if (strcmp(text, "unlimited") == 0) {
        number.negative = true;
        number.magnitude = 1;
        return number;
    }
    if (*text == '+' || *text == '-')
        number.negative = *text++ == '-';
    size_t skip;
    const int base = DetectBase(text, binaryDigits, &skip);
    for (text += skip; DigitValue(*text) < base; text++) {
        const uint64_t digit = uint64_t(DigitValue(*text));
        if (number.magnitude > (std::numeric_limits<uint64_t>::max() - digit) / uint64_t(base))
            number.overflow = true;
        else
            number.magnitude = number.magnitude * uint64_t(base) + digit;
    }
    return number;
}

/* A printf-style message of the library, often a fragment of a line. */
void TraceGenericXmlMessage(void *, const char *format, ...)
{
    char text[TRACE_LINE_MAX];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = 0;
    if (length > 0)
        TraceHigh(nullptr, kSource, __LINE__, "XML library: %s", text);
}

void TraceXmlError(void *, xmlErrorPtr error)
{
    std::string text = error && error->message ? error->message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (error && error->line > 0)
        TraceHigh(nullptr, kSource, __LINE__, "XML library: %s (line %d, column %d)", text.c_str(),
                  error->line, error->int2);
    else
        TraceHigh(nullptr, kSource, __LINE__, "XML library: %s", text.c_str());
}

} // namespace

XmlErrorRoute::XmlErrorRoute(FNXMLERROR sink, void *context)
    : m_generic(xmlGenericError), m_genericContext(xmlGenericErrorContext),
      m_structured(xmlStructuredError), m_structuredContext(xmlStructuredErrorContext)
{
    xmlSetGenericErrorFunc(nullptr, TraceGenericXmlMessage);
    xmlSetStructuredErrorFunc(context, sink ? sink : TraceXmlError);
}

XmlErrorRoute::~XmlErrorRoute()
{
    xmlSetGenericErrorFunc(m_genericContext, m_generic);
    xmlSetStructuredErrorFunc(m_structuredContext, m_structured);
}

int64_t XmlSignedFromText(const char *text, bool binaryDigits)
{
    const Integer number = ParseInteger(text, binaryDigits);
    const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max());
    if (number.negative)
        return number.overflow || number.magnitude > limit ? std::numeric_limits<int64_t>::min()
                                                           : -int64_t(number.magnitude);
    return number.overflow || number.magnitude > limit ? int64_t(limit) : int64_t(number.magnitude);
}

uint64_t XmlUnsignedFromText(const char *text, bool binaryDigits)
{
    const Integer number = ParseInteger(text, binaryDigits);
    if (number.overflow)
        return std::numeric_limits<uint64_t>::max();
    return number.negative ? uint64_t(0) - number.magnitude : number.magnitude;
}

namespace
{

/* The text of an attribute held as one plain text node (or none: ""), else null. */
const char *PlainText(const xmlAttr *attribute)
{
    const xmlNode *value = attribute->children;
    if (!value)
        return "";
    const bool plain = value->type == XML_TEXT_NODE && !value->next && value->content;
    return plain ? reinterpret_cast<const char *>(value->content) : nullptr;
}

/* Whether a document type may give the document's elements attributes they do not write. */
bool DeclaresDefaults(const xmlDoc *document)
{
    return document && document->intSubset &&
           (document->intSubset->attributes ||
            (document->extSubset && document->extSubset->attributes));
}

} // namespace

/* Where the element's node holds the attribute as one plain text node, its text is read in
** place. The library's own lookup, which copies, reads every other form: entity references in
** the value, and for an attribute the node does not hold, a qualified name, "xmlns" (the
** default namespace) and a document type that may declare defaults. */
XmlAttribute::XmlAttribute(void *reader, const char *name)
{
    auto *textReader = static_cast<xmlTextReaderPtr>(reader);
    const xmlNode *node = xmlTextReaderCurrentNode(textReader);
    if (node && node->type == XML_ELEMENT_NODE && !strchr(name, ':')) {
        auto named = [name](const xmlAttr *attribute) {
            const char *own = reinterpret_cast<const char *>(attribute->name);
            return !attribute->ns && own[0] == name[0] && strcmp(own, name) == 0;
        };
        const xmlAttr *attribute = node->properties;
        while (attribute && !named(attribute))
            attribute = attribute->next;
        const char *text = attribute ? PlainText(attribute) : nullptr;
        if (text) {
            m_text = text;
            return;
        }
        if (!attribute && !DeclaresDefaults(node->doc) && strcmp(name, "xmlns") != 0)
            return;
    }
    m_copy = xmlTextReaderGetAttribute(textReader, reinterpret_cast<const xmlChar *>(name));
    m_text = reinterpret_cast<const char *>(m_copy);
}

XmlAttribute::~XmlAttribute()
{
    xmlFree(m_copy);
}

/* One walk: the node is complete when each attribute is plain text without a namespace or a
** prefix and no document type can add defaults. */
void XmlAttributes::read(void *reader)
{
    m_reader = reader;
    m_plain.clear();
    m_initials = 0;
    m_read.clear();
    const xmlNode *node = xmlTextReaderCurrentNode(static_cast<xmlTextReaderPtr>(reader));
    m_complete = node && node->type == XML_ELEMENT_NODE && !DeclaresDefaults(node->doc);
    if (!m_complete)
        return;
    for (const xmlAttr *attribute = node->properties; attribute; attribute = attribute->next) {
        const char *name = reinterpret_cast<const char *>(attribute->name);
        const char *text = PlainText(attribute);
        if (attribute->ns || !text || strchr(name, ':'))
            m_complete = false;
        else {
            m_plain.emplace_back(name, text);
            m_initials |= initialBit(name);
        }
    }
}

const char *XmlAttributes::find(const char *name)
{
    if (m_initials & initialBit(name))
        for (const auto &[own, text] : m_plain)
            if (own[0] == name[0] && strcmp(own, name) == 0)
                return text;
    /* "xmlns" and "xmlns:..." read namespace declarations, which are no attributes of the node */
    if (m_complete && (name[0] != 'x' || strncmp(name, "xmlns", 5) != 0))
        return nullptr;
    return m_read.emplace_back(m_reader, name).text();
}

int32_t XmlIntFromText(const char *text)
{
    const int64_t number = XmlSignedFromText(text, false);
    if (number > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (number < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(number);
}

void XmlReferenceFromText(const char *text, UNIQUE_ID *id, bool *textForm)
{
    const bool idForm = text && strncmp(text, "id:", 3) == 0;
    if (id) {
        *id = 0;
        if (idForm && std::from_chars(text + 3, text + strlen(text), *id).ec != std::errc())
            *id = 0;
    }
    if (textForm)
        *textForm = text && !idForm;
}

RC IntFromXmlAttribute(void *reader, const char *name, int32_t *value, bool *found)
{
    XmlAttribute attribute(reader, name);
    if (value)
        *value = XmlIntFromText(attribute.text());
    if (found)
        *found = attribute.text() != nullptr;
    return RC_SUCCESS;
}

RC StringFromXmlAttribute(void *reader, STRINGFACTORY *factory, const char *name, HSTRING *string,
                          bool *found)
{
    XmlAttribute attribute(reader, name);
    if (found)
        *found = attribute.text() != nullptr;
    if (!attribute.text())
        return RC_SUCCESS;
    HSTRING made = nullptr;
    RC rc = StringCreateFromUtf8String(&made, factory, attribute.text());
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *string = made;
    return RC_SUCCESS;
}

RC ReferenceFromXmlAttribute(void *reader, const char *name, UNIQUE_ID *id, bool *textForm,
                             bool *found)
{
    XmlAttribute attribute(reader, name);
    XmlReferenceFromText(attribute.text(), id, textForm);
    if (found)
        *found = attribute.text() != nullptr;
    return RC_SUCCESS;
}
