/*
** gioxml: the XML library's input callbacks over generic streams (see gioxml.h).
*/
static const char kSource[] = "c/gioxml";

#include "gioxml.h"

#include <new>
#include <optional>
#include <string>

#include <libxml/parser.h>

#include "trace.h"

// State of one guarded read. Until the decision, prolog, made at the first chunk, sees the bytes
// before the reader does. Afterwards doctype tells the outcome: without a value the bytes go
// straight through; with one, even an empty string, each later read gives 0.
struct _XMLGUARDEDINPUT {
    GIO *gio = nullptr;
    xmlParserCtxtPtr prolog = nullptr; /* the checking parser, until it has decided */
    bool decided = false;
    bool passedAny = false; /* a byte has reached the reader */
    std::optional<std::string> doctype;
};

namespace
{

// The context is the parser itself, since it is created without user data, and _private leads back
// to the input. The name is copied, so it outlives the parser.
void StopAtDoctype(void *context, const xmlChar *name, const xmlChar *, const xmlChar *)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(context);
    auto *input = static_cast<XMLGUARDEDINPUT *>(ctxt->_private);
    input->doctype = name ? reinterpret_cast<const char *>(name) : "";
    xmlStopParser(ctxt);
}

// A document type declaration may stand only before the first element, so the search ends here.
void StopAtElement(void *context, const xmlChar *, const xmlChar *, const xmlChar *, int,
                   const xmlChar **, int, int, const xmlChar **)
{
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

void Silent(void *, xmlErrorPtr) {}

/* Hands the chunk to the checking parser; true when the chunk may pass. */
bool ChunkPasses(XMLGUARDEDINPUT &input, const char *chunk, int count)
{
    if (input.doctype)
        return false;
    if (input.decided || count <= 0)
        return true;
    if (!input.prolog) {
        static xmlSAXHandler handler = [] {
            xmlSAXHandler h = {};
            // The library heeds startElementNs and serror only in a handler marked with this
            // number.
            h.initialized = XML_SAX2_MAGIC;
            h.internalSubset = StopAtDoctype;
            h.startElementNs = StopAtElement;
            h.serror = Silent;
            return h;
        }();
        input.prolog = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
        if (!input.prolog) {
            TRACE_RC(RC_OUT_OF_MEMORY);
            input.doctype = ""; /* unchecked bytes never pass */
            return false;
        }
        input.prolog->_private = &input;
        xmlCtxtUseOptions(input.prolog, XML_PARSE_NONET);
    }
    xmlParseChunk(input.prolog, chunk, count, 0);
    // The callbacks only stop the parser; it is freed here, once xmlParseChunk has returned and no
    // longer uses it.
    if (input.prolog->disableSAX || input.prolog->instate == XML_PARSER_EOF) {
        input.decided = true; /* stopped at the declaration or the first element, or failed */
        xmlFreeParserCtxt(input.prolog);
        input.prolog = nullptr;
    }
    return !input.doctype;
}

} // namespace

int XmlInputReadFromGioCallback(void *gio, char *buffer, int length)
{
    if (length <= 0)
        return 0;
    int64_t position = 0, size = 0;
    // The file back end fails a read at the end, so the end is found by comparing positions. With
    // 5000 bytes and a length of 4000, the calls return 4000, 1000 and 0. If either query fails,
    // the read is tried anyway.
    if (GioTell(static_cast<GIO *>(gio), &position) == RC_SUCCESS &&
        GioQuerySize(static_cast<GIO *>(gio), &size) == RC_SUCCESS && position >= size)
        return 0; /* the end of the file: no read, which would fail */
    size_t count = 0;
    RC rc = GioRead(static_cast<GIO *>(gio), buffer, size_t(length), &count);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return int(count);
}

int XmlInputCloseGioCallback(void *gio)
{
    RC rc = GioClose(static_cast<GIO *>(gio));
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 1;
    }
    return 0;
}

RC XmlGuardedInputCreate(XMLGUARDEDINPUT **input, GIO *gio)
{
    *input = nullptr;
    auto *made = new (std::nothrow) XMLGUARDEDINPUT;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    made->gio = gio;
    *input = made;
    return RC_SUCCESS;
}

void XmlGuardedInputDestroy(XMLGUARDEDINPUT *input)
{
    if (!input)
        return;
    if (input->prolog)
        xmlFreeParserCtxt(input->prolog);
    delete input;
}

int XmlGuardedInputReadCallback(void *context, char *buffer, int length)
{
    auto &input = *static_cast<XMLGUARDEDINPUT *>(context);
    // Tested before reading, so the stream is not moved further once a chunk has been held back.
    if (input.doctype)
        return 0;
    const int count = XmlInputReadFromGioCallback(input.gio, buffer, length);
    // The refused bytes are already in buffer; the count of 0 is what keeps the library from using
    // them.
    if (!ChunkPasses(input, buffer, count))
        return 0;
    input.passedAny |= count > 0;
    return count;
}

// Leaves the input itself alone, so its doctype and passedAny can still be queried after the
// close.
int XmlGuardedInputCloseCallback(void *context)
{
    return XmlInputCloseGioCallback(static_cast<XMLGUARDEDINPUT *>(context)->gio);
}

const char *XmlGuardedInputQueryDoctype(const XMLGUARDEDINPUT *input)
{
    return input && input->doctype ? input->doctype->c_str() : nullptr;
}

bool XmlGuardedInputQueryPassedAny(const XMLGUARDEDINPUT *input)
{
    // Also false when the very first chunk was held back, so the doctype has to be asked as well
    // to tell that from an empty stream.
    return input && input->passedAny;
}
