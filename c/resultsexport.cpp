/*
** resultsexport: the text and XML writers of a results tree, one result at a time.
*/
#include "resultsexport.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "element.h"
#include "elementnumber.h"
#include "elementoffset.h"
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

struct _RESULTS_EXPORT_OUTPUT {
    std::string text;
};

namespace {

void appendDecimal(std::string *out, int64_t number)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out->append(digits, end);
}

/* "byte", or "byte:bit" off a byte boundary. */
void appendPosition(std::string *out, uint64_t bits)
{
    appendDecimal(out, int64_t(bits / 8));
    if (bits % 8) {
        out->push_back(':');
        appendDecimal(out, int64_t(bits % 8));
    }
}

int32_t levelOf(RESULT *result)
{
    int32_t level = 0;
    ResultQueryLevel(result, &level);
    return level;
}

int32_t iterationOf(RESULT *result)
{
    int32_t iteration = 0;
    ResultQueryIteration(result, &iteration, nullptr);
    return iteration;
}

bool hasChildren(RESULT *result)
{
    int32_t count = 0;
    ResultQueryChildCount(result, &count);
    return count > 0;
}

/* The name of a structure start (the adder's, else the structure's): "Root" without either. */
RC appendStructureName(std::string *out, RESULT *result)
{
    HSTRUCTURE structure = nullptr;
    HSTRING name = nullptr;
    ResultQueryStructure(result, &structure, nullptr);
    CHECK(ResultQueryName(result, &name));
    if (!structure && !name)
        out->append("Root");
    else
        CHECK(ResultsAppendUtf8(out, name));
    return RC_SUCCESS;
}

RC appendResultName(std::string *out, RESULT *result)
{
    HSTRING name = nullptr;
    CHECK(ResultQueryName(result, &name));
    CHECK(ResultsAppendUtf8(out, name));
    return RC_SUCCESS;
}

/* The result's text; with fixed given, a matching fixed-value name goes there instead. */
RC appendResultText(std::string *out, RESULT *result, bool quote, std::string *fixed)
{
    HSTRING fixedName = nullptr;
    CHECK(ResultAppendText(result, quote, out, fixed ? &fixedName : nullptr));
    if (fixed)
        CHECK(ResultsAppendUtf8(fixed, fixedName));
    return RC_SUCCESS;
}

/* A mask's text (its value in hex) and the name of its value. */
RC appendMaskText(std::string *text, std::string *name, RESULT *result)
{
    VALUE *value = nullptr;
    HSTRING valueName = nullptr;
    CHECK(ResultQueryValue(result, &value));
    CHECK(ResultAppendText(result, false, text, nullptr));
    if (value)
        ValueQueryName(value, &valueName);
    CHECK(ResultsAppendUtf8(name, valueName));
    return RC_SUCCESS;
}

RC keepFailure(CALLBACK_DATA_WRITE_TO_FILE *data, RC rc)
{
    if (rc != RC_SUCCESS && data->failure == RC_SUCCESS)
        data->failure = rc;
    return rc;
}

/* ---- Text ------------------------------------------------------------------------------- */

const size_t kTextFlushSize = size_t(64) << 10;

std::string &pendingText(CALLBACK_DATA_WRITE_TO_FILE *data) { return data->output->text; }

/* Hands the pending text to the stream. */
RC writePending(CALLBACK_DATA_WRITE_TO_FILE *data)
{
    std::string &text = pendingText(data);
    if (text.empty())
        return RC_SUCCESS;
    RC rc = GioWrite(data->stream, text.data(), text.size());
    text.clear();
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

void appendIndent(std::string *out, int32_t level)
{
    out->append(level > 0 ? size_t(level) * 4 : 1, ' ');
}

/* Closes the open blocks of level and deeper, innermost first. */
RC closeTextBlocks(CALLBACK_DATA_WRITE_TO_FILE *data, int32_t level)
{
    std::string &lines = pendingText(data);
    for (; data->openDepth > level; --data->openDepth) {
        appendIndent(&lines, data->openDepth - 1);
        lines.append("}\n");
    }
    return RC_SUCCESS;
}

void openTextBlock(std::string *line, CALLBACK_DATA_WRITE_TO_FILE *data, int32_t level)
{
    appendIndent(line, level);
    line->append("{\n");
    data->openDepth = level + 1;
}

RC writeTextStructure(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, int32_t level)
{
    std::string &line = pendingText(data);
    uint64_t start = 0;
    ResultQueryStartBits(result, &start);
    appendIndent(&line, level);
    CHECK(appendStructureName(&line, result));
    line.append(" [");
    appendDecimal(&line, iterationOf(result));
    line.append("] (");
    appendPosition(&line, start);
    line.append(")\n");
    openTextBlock(&line, data, level);
    return RC_SUCCESS;
}

RC writeTextElement(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, int32_t level)
{
    std::string &line = pendingText(data);
    appendIndent(&line, level);
    CHECK(appendResultName(&line, result));
    line.append(": ");
    CHECK(appendResultText(&line, result, true, nullptr));
    line.append(" [");
    appendDecimal(&line, iterationOf(result));
    line.append("]\n");
    if (hasChildren(result))
        openTextBlock(&line, data, level);
    return RC_SUCCESS;
}

void appendHex(std::string *out, uint64_t number)
{
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, number, 16).ptr;
    std::transform(digits, end, digits, [](char c) { return c >= 'a' ? char(c - 'a' + 'A') : c; });
    out->append(digits, end);
}

RC writeTextMask(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, int32_t level)
{
    MASK *mask = nullptr;
    uint64_t bits = 0;
    ResultQueryMask(result, &mask);
    if (mask)
        CHECK(MaskQueryValue(mask, &bits));
    std::string &line = pendingText(data);
    appendIndent(&line, level);
    CHECK(appendResultName(&line, result));
    line.append(" (0x");
    appendHex(&line, bits);
    line.append("): ");
    std::string name;
    CHECK(appendMaskText(&line, &name, result));
    if (!name.empty())
        line.append(": ").append(name);
    line.push_back('\n');
    return RC_SUCCESS;
}

/* ---- XML -------------------------------------------------------------------------------- */

/* The code point XML 1.0 cannot hold at text[i] (a control but tab, newline and carriage
** return; U+FFFE, U+FFFF), or 0. */
uint32_t forbiddenAt(std::string_view text, size_t i)
{
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
        return byte;
    if (byte == 0xEF && text.substr(i, 2) == "\xEF\xBF" && i + 2 < text.size() &&
        (text[i + 2] == '\xBE' || text[i + 2] == '\xBF'))
        return text[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
    return 0;
}

/* Writes the attribute, every character XML 1.0 cannot hold written "\uXXXX". */
RC writeAttribute(CALLBACK_DATA_WRITE_TO_FILE *data, const char *name, const std::string &value)
{
    size_t i = 0;
    while (i < value.size() && !forbiddenAt(value, i))
        ++i;
    if (i == value.size()) {
        CHECK(XmlWriterWriteAttribute(data->xmlWriter, name, value.c_str()));
        return RC_SUCCESS;
    }
    std::string safe = value.substr(0, i);
    char escape[12];
    for (; i < value.size(); ++i) {
        const uint32_t forbidden = forbiddenAt(value, i);
        if (!forbidden) {
            safe.push_back(value[i]);
            continue;
        }
        snprintf(escape, sizeof escape, "\\u%04X", forbidden);
        safe.append(escape);
        if (forbidden > 0xFF)
            i += 2;
    }
    CHECK(XmlWriterWriteAttribute(data->xmlWriter, name, safe.c_str()));
    return RC_SUCCESS;
}

/* Closes the open elements of level and deeper; the document element (level 0) stays. */
RC closeXmlElements(CALLBACK_DATA_WRITE_TO_FILE *data, int32_t level)
{
    for (; data->openDepth > std::max(level, 1); --data->openDepth)
        CHECK(XmlWriterEndElement(data->xmlWriter));
    return RC_SUCCESS;
}

RC holdStart(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result)
{
    void *slot = nullptr;
    CHECK(DynamicArrayAdd(&data->heldStarts, 1, &slot));
    CHECK(ResultCreateReference(static_cast<RESULT **>(slot), result));
    return RC_SUCCESS;
}

RC writeXmlStructure(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, int32_t level)
{
    CHECK(holdStart(data, result));
    if (level == 0)
        return RC_SUCCESS;
    std::string name, position;
    CHECK(appendStructureName(&name, result));
    std::replace(name.begin(), name.end(), ' ', '_');
    uint64_t start = 0;
    ResultQueryStartBits(result, &start);
    appendPosition(&position, start);
    CHECK(XmlWriterStartElement(data->xmlWriter, "structure"));
    data->openDepth = level + 1;
    CHECK(writeAttribute(data, "name", name));
    CHECK(XmlWriterWriteIntAttribute(data->xmlWriter, "iteration", iterationOf(result)));
    CHECK(writeAttribute(data, "startpos", position));
    return RC_SUCCESS;
}

const char *displayName(NUMBER_DISPLAY_TYPE display)
{
    static const char *const names[] = {nullptr, "decimal", "exponent", "hex", "octal", "binary"};
    return display < sizeof names / sizeof names[0] ? names[display] : nullptr;
}

RC elementDisplay(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_TYPE kind, const char **name)
{
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NOT_SET;
    if (kind == ELEMENT_NUMBER)
        CHECK(StructureElementNumberQueryDisplay(element, &display));
    else if (kind == ELEMENT_OFFSET)
        CHECK(StructureElementOffsetQueryDisplay(element, &display));
    *name = displayName(display);
    return RC_SUCCESS;
}

RC writeXmlElement(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, int32_t level)
{
    STRUCTURE_ELEMENT *element = nullptr;
    STRUCTURE_ELEMENT_TYPE kind = ELEMENT_NONE;
    CHECK(ResultQueryStructureElement(result, &element, nullptr, nullptr));
    if (element)
        CHECK(StructureElementQueryType(element, &kind));
    const bool written = kind == ELEMENT_BINARY || kind == ELEMENT_NUMBER || kind == ELEMENT_OFFSET ||
                         kind == ELEMENT_STRING || kind == ELEMENT_STRUCTURE || kind == ELEMENT_STRUCTURE_REF;
    if (!written)
        TraceFatal(nullptr, kSource, __LINE__, "XML writing for type '%d' not implemented", kind);
    std::string name, text, fixed;
    const char *display = nullptr;
    CHECK(appendResultName(&name, result));
    if (element)
        CHECK(elementDisplay(element, kind, &display));
    CHECK(appendResultText(&text, result, false, &fixed));
    CHECK(XmlWriterStartElement(data->xmlWriter, StructureElementTypeName(kind, false)));
    data->openDepth = level + 1;
    if (!name.empty())
        CHECK(writeAttribute(data, "name", name));
    CHECK(XmlWriterWriteIntAttribute(data->xmlWriter, "iteration", iterationOf(result)));
    if (display)
        CHECK(XmlWriterWriteAttribute(data->xmlWriter, "display", display));
    if (!fixed.empty())
        CHECK(writeAttribute(data, "fixedval", fixed));
    CHECK(writeAttribute(data, "value", text));
    if (!hasChildren(result))
        CHECK(closeXmlElements(data, level));
    return RC_SUCCESS;
}

RC writeXmlMask(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, int32_t level)
{
    std::string name, text, fixed;
    VALUE *value = nullptr;
    CHECK(appendResultName(&name, result));
    CHECK(ResultQueryValue(result, &value));
    CHECK(appendMaskText(&text, &fixed, result));
    CHECK(XmlWriterStartElement(data->xmlWriter, "mask"));
    data->openDepth = level + 1;
    if (!name.empty())
        CHECK(writeAttribute(data, "name", name));
    if (value)
        CHECK(writeAttribute(data, "value", text));
    if (!fixed.empty())
        CHECK(writeAttribute(data, "fixedval", fixed));
    CHECK(closeXmlElements(data, level));
    return RC_SUCCESS;
}

/* ---- Both ------------------------------------------------------------------------------- */

typedef RC (*FNWRITE)(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, int32_t level);

struct Writers {
    FNWRITE close; /* closes what is open at level and deeper; level ignored by the others */
    FNWRITE structure;
    FNWRITE element;
    FNWRITE mask;
};

RC closeText(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *, int32_t level) { return closeTextBlocks(data, level); }
RC closeXml(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *, int32_t level) { return closeXmlElements(data, level); }

const Writers kTextWriters = {closeText, writeTextStructure, writeTextElement, writeTextMask};
const Writers kXmlWriters = {closeXml, writeXmlStructure, writeXmlElement, writeXmlMask};

RC writeOfType(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, RESULT_TYPE type, int32_t level,
               const Writers &writers)
{
    switch (type) {
    case RESULT_STRUCTURE_START_TYPE:
        CHECK(writers.structure(data, result, level));
        return RC_SUCCESS;
    case RESULT_STRUCTURE_END_TYPE:
        return RC_SUCCESS;
    case RESULT_STRUCTURE_ELEMENT_TYPE:
        CHECK(writers.element(data, result, level));
        return RC_SUCCESS;
    case RESULT_MASK_TYPE:
        CHECK(writers.mask(data, result, level));
        return RC_SUCCESS;
    default:
        TraceFatal(nullptr, kSource, __LINE__, "Invalid result type '%d'", type);
        return RC_INVALID_PARAMETER;
    }
}

RC writeResult(CALLBACK_DATA_WRITE_TO_FILE *data, RESULT *result, const Writers &writers)
{
    if (!result)
        return writers.close(data, nullptr, 0);
    RESULT_TYPE type = 0;
    ResultQueryType(result, &type);
    const int32_t level = levelOf(result);
    CHECK(writers.close(data, nullptr, level));
    const size_t written = data->output ? pendingText(data).size() : 0;
    RC rc = writeOfType(data, result, type, level, writers);
    if (rc != RC_SUCCESS && data->output)
        pendingText(data).resize(written); /* a text line is written whole or not at all */
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC process(void *context, RESULT *result, const Writers &writers)
{
    auto *data = static_cast<CALLBACK_DATA_WRITE_TO_FILE *>(context);
    if (!data || (&writers == &kTextWriters && !data->output))
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = writeResult(data, result, writers);
    if (data->output && (!result || pendingText(data).size() >= kTextFlushSize)) {
        RC written = writePending(data);
        if (rc == RC_SUCCESS)
            rc = written;
    }
    rc = keepFailure(data, rc);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC startXml(CALLBACK_DATA_WRITE_TO_FILE *data, GIO *stream)
{
    CHECK(XmlWriterCreate(&data->xmlWriter));
    CHECK(XmlWriterOpen(data->xmlWriter, stream, true));
    CHECK(XmlWriterStartDocument(data->xmlWriter));
    CHECK(XmlWriterStartElement(data->xmlWriter, "results"));
    data->openDepth = 1;
    return RC_SUCCESS;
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
    if (format == EXPORT_RESULTS_FORMAT_TEXT) {
        data->output = new (std::nothrow) RESULTS_EXPORT_OUTPUT;
        if (!data->output)
            return TRACE_RC(RC_OUT_OF_MEMORY);
        *writer = ProcessResultWriteToTextFile;
        return RC_SUCCESS;
    }
    CHECK(startXml(data, stream));
    *writer = ProcessResultWriteToXmlFile;
    return RC_SUCCESS;
}

RC ResultsExportEnd(CALLBACK_DATA_WRITE_TO_FILE *data, RC status)
{
    if (!data)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = status != RC_SUCCESS ? status : data->failure;
    if (data->output) {
        RC written = writePending(data);
        if (written != RC_SUCCESS && rc == RC_SUCCESS)
            rc = written;
        delete data->output;
        data->output = nullptr;
    }
    if (data->xmlWriter) {
        RC closed = XmlWriterClose(data->xmlWriter);
        RC destroyed = XmlWriterDestroy(data->xmlWriter);
        data->xmlWriter = nullptr;
        if (closed == RC_SUCCESS)
            closed = destroyed;
        if (closed != RC_SUCCESS && rc == RC_SUCCESS)
            rc = TRACE_RC(closed);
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
