/*
** writegraphviz: a grammar's structure graph written as a GraphViz DOT file.
**
** The walk is depth first over an explicit stack (deep chains of structures do not recurse on
** the machine stack): a structure's node is made when it is first reached, and the edge of an
** element is added once its target's walk has ended, so nodes and edges come in the order of
** the recursive walk. cgraph writes through an I/O discipline into a memory stream, whose
** bytes are then saved as a byte array is (temporary file, flush, rename, mode kept).
*/
#include "writegraphviz.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <graphviz/cgraph.h>

#include "bytearray.h"
#include "elementoffset.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "gio.h"
#include "trace.h"

static const char kSource[] = "c/writegraphviz";

namespace
{

struct Writer {
    Agraph_t *graph = nullptr;
    uint32_t nextEdge = 0;
    GIO *stream = nullptr;
    RC ioFailure = 0; // the first failure of an I/O operation
};

/* One structure whose elements are being walked. */
struct Frame {
    HSTRUCTURE structure;
    Agnode_t *node;
    std::string label;
    int32_t count;
    int32_t next;              // the element to look at next, counted from 0
    Agnode_t *pending = nullptr; // the target whose walk the current element waits for
};

int ioResult(Writer *writer, RC rc)
{
    if (!rc)
        return 0;
    TRACE_RC(rc);
    if (!writer->ioFailure)
        writer->ioFailure = rc;
    return -1;
}

int readChannel(void *channel, char *buffer, int size)
{
    auto *writer = static_cast<Writer *>(channel);
    size_t count = 0;
    if (ioResult(writer, GioRead(writer->stream, buffer, static_cast<size_t>(size), &count)))
        return -1;
    return static_cast<int>(count);
}

int writeChannel(void *channel, const char *text)
{
    auto *writer = static_cast<Writer *>(channel);
    return ioResult(writer, GioWriteString(writer->stream, text));
}

int flushChannel(void *channel)
{
    auto *writer = static_cast<Writer *>(channel);
    return ioResult(writer, GioFlush(writer->stream));
}

Agiodisc_t ioDiscipline = {readChannel, writeChannel, flushChannel};

void set(void *object, const char *name, const std::string &value)
{
    agset(object, const_cast<char *>(name), const_cast<char *>(value.c_str()));
}

/* A name as record-label text: dot's field and escape characters are escaped, a line break
** becomes dot's "\n", and the angle brackets become entities (cgraph quotes the rest). */
std::string labelText(HSTRING name)
{
    const char *text = name ? StringGetUtf8String(name) : nullptr;
    std::string result;
    for (const char *c = text ? text : ""; *c; ++c) {
        switch (*c) {
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '{': case '}': case '|': case '\\': result += '\\'; result += *c; break;
        case '\n': result += "\\n"; break;
        case '\r': break;
        default: result += *c;
        }
    }
    return result;
}

std::string colorText(const RGBCOLOR &color)
{
    char text[8];
    snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(color.red * 255),
             static_cast<unsigned>(color.green * 255), static_cast<unsigned>(color.blue * 255));
    return text;
}

/* The node of structure: the one made before, else a new one with its shape and colours,
** whose frame is pushed on stack. */
RC nodeFor(Writer &writer, HSTRUCTURE structure, std::vector<Frame> &stack, Agnode_t **node)
{
    *node = nullptr;
    UNIQUE_ID id = 0;
    HSTRING name = nullptr;
    if (RC rc = StructureQueryUniqueID(structure, &id))
        return TRACE_RC(rc);
    if (RC rc = StructureQueryName(structure, &name))
        return TRACE_RC(rc);
    std::string nodeName = std::to_string(id);
    if ((*node = agnode(writer.graph, nodeName.data(), 0)))
        return 0;
    Agnode_t *made = agnode(writer.graph, nodeName.data(), 1);
    if (!made) {
        TraceFatal(nullptr, kSource, __LINE__, "Error creating graph for unique ID '%d'", id);
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    set(made, "shape", "record");
    const RGBCOLOR *stroke = nullptr, *fill = nullptr;
    if (!StructureQueryStrokeColor(structure, &stroke) && stroke)
        set(made, "color", colorText(*stroke));
    if (!StructureQueryFillColor(structure, &fill) && fill)
        set(made, "fillcolor", colorText(*fill));
    int32_t count = 0;
    if (RC rc = StructureQueryElementCount(structure, &count))
        return TRACE_RC(rc);
    stack.push_back({structure, made, "<f0> " + labelText(name), count, 0});
    *node = made;
    return 0;
}

/* The structure an element leads to, with its edge style and label; null for other kinds. */
HSTRUCTURE targetOf(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_TYPE type, const char **style,
                    const char **label)
{
    HSTRUCTURE target = nullptr;
    *style = nullptr;
    if (type == ELEMENT_STRUCTURE) {
        StructureElementStructureQueryStructure(element, &target);
        *style = "bold", *label = "contains";
    } else if (type == ELEMENT_OFFSET) {
        StructureElementOffsetQueryReferencedStructure(element, &target);
        *style = "dotted", *label = "offset";
    } else if (type == ELEMENT_STRUCTURE_REF) {
        StructureElementStructureRefQueryStructure(element, &target);
        *label = "ref";
    }
    return target;
}

/* Adds the edge from the frame's current element to head. */
void addEdge(Writer &writer, Frame &frame, Agnode_t *head)
{
    STRUCTURE_ELEMENT *element = nullptr;
    STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
    StructureQueryElementByIndex(frame.structure, frame.next, &element);
    StructureElementQueryType(element, &type);
    const char *style = nullptr, *label = nullptr;
    targetOf(element, type, &style, &label);
    std::string name = std::to_string(writer.nextEdge++);
    Agedge_t *edge = agedge(writer.graph, frame.node, head, name.data(), 1);
    if (!edge) {
        TRACE_RC(RC_OUT_OF_MEMORY);
        return;
    }
    set(edge, "tailport", "f" + std::to_string(frame.next + 1));
    set(edge, "headport", "f0");
    set(edge, "label", label);
    if (style)
        set(edge, "style", style);
}

/* Walks the top frame one element on; pops it when its elements are done. */
RC step(Writer &writer, std::vector<Frame> &stack)
{
    Frame &frame = stack.back();
    if (frame.pending) {
        // The target's walk has ended: the waiting element gets its edge.
        addEdge(writer, frame, frame.pending);
        frame.pending = nullptr;
        ++frame.next;
        return 0;
    }
    if (frame.next >= frame.count)
        return 0;
    STRUCTURE_ELEMENT *element = nullptr;
    STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
    HSTRING name = nullptr;
    RC rc = StructureQueryElementByIndex(frame.structure, frame.next, &element);
    if (!rc)
        rc = StructureElementQueryName(element, &name);
    if (!rc)
        rc = StructureElementQueryType(element, &type);
    if (rc) {
        frame.count = frame.next; // a failing element query ends the walk over the elements
        return TRACE_RC(rc);
    }
    frame.label += " | <f" + std::to_string(frame.next + 1) + "> " + labelText(name);
    const char *style = nullptr, *label = nullptr;
    HSTRUCTURE target = targetOf(element, type, &style, &label);
    if (!target) {
        ++frame.next;
        return 0;
    }
    Agnode_t *head = nullptr;
    const size_t depth = stack.size();
    if (RC failed = nodeFor(writer, target, stack, &head)) {
        TRACE_RC(failed); // no edge for this element
        ++stack[depth - 1].next;
        return 0;
    }
    Frame &holder = stack[depth - 1]; // push_back may have moved the frames
    if (stack.size() > depth) {
        holder.pending = head;
        return 0;
    }
    addEdge(writer, holder, head);
    ++holder.next;
    return 0;
}

/* The whole walk from the start structure, whose node gets "root". */
RC writeStructures(Writer &writer, HSTRUCTURE start)
{
    std::vector<Frame> stack;
    Agnode_t *root = nullptr;
    if (RC rc = nodeFor(writer, start, stack, &root))
        return TRACE_RC(rc);
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (!frame.pending && frame.next >= frame.count) {
            set(frame.node, "label", frame.label);
            stack.pop_back();
            continue;
        }
        if (RC rc = step(writer, stack))
            TRACE_RC(rc);
    }
    set(root, "root", "true");
    return 0;
}

void declareAttributes(Agraph_t *graph)
{
    static const char *const nodeAttributes[] = {"color", "fillcolor", "fontsize", "label",
                                                 "shape", "root"};
    static const char *const edgeAttributes[] = {"headport", "tailport", "label", "style"};
    char empty[] = "";
    agattr(graph, AGRAPH, const_cast<char *>("rankdir"), empty);
    for (const char *name : nodeAttributes)
        agattr(graph, AGNODE, const_cast<char *>(name), empty);
    for (const char *name : edgeAttributes)
        agattr(graph, AGEDGE, const_cast<char *>(name), empty);
    set(graph, "rankdir", "LR");
}

/* Builds the graph and writes it to the open stream. */
RC writeGraph(Writer &writer, GRAMMAR *grammar)
{
    HSTRING name = nullptr;
    if (RC rc = GrammarQueryName(grammar, &name))
        return TRACE_RC(rc);
    const char *text = name ? StringGetUtf8String(name) : nullptr;
    std::string graphName = text ? text : "";
    Agdisc_t discipline = {&AgMemDisc, &AgIdDisc, &ioDiscipline};
    writer.graph = agopen(graphName.data(), Agdirected, &discipline);
    if (!writer.graph) {
        TraceFatal(nullptr, kSource, __LINE__, "Error opening GraphViz graph");
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    declareAttributes(writer.graph);
    HSTRUCTURE start = nullptr;
    RC rc = GrammarQueryStartNode(grammar, &start);
    if (!rc && start)
        rc = writeStructures(writer, start);
    if (!rc && agwrite(writer.graph, &writer) != 0 && !writer.ioFailure)
        writer.ioFailure = TRACE_RC(RC_FILE_WRITE);
    if (!rc)
        rc = writer.ioFailure;
    agclose(writer.graph);
    writer.graph = nullptr;
    return rc ? TRACE_RC(rc) : 0;
}

/* Saves the stream's bytes to path through the byte array's save road. */
RC saveBuffer(GIO *stream, const char *path)
{
    BYTEBUFFER *buffer = nullptr;
    if (RC rc = GioQueryMemBufferRef(stream, &buffer))
        return TRACE_RC(rc);
    BYTEARRAY *array = nullptr;
    if (RC rc = ByteArrayCreate(&array))
        return TRACE_RC(rc);
    RC rc = ByteArrayInsertBytes(array, 0, buffer->pEntries, buffer->cUsedEntries);
    if (!rc)
        rc = ByteArraySaveToPath(array, path);
    if (ByteArrayDestroy(array) != 0)
        TRACE_DESTROY_FAILED(array, "ByteArrayDestroy");
    return rc ? TRACE_RC(rc) : 0;
}

} // namespace

RC GrammarWriteGraphViz(GRAMMAR *grammar, HSTRING path)
{
    const char *target = path ? StringGetUtf8String(path) : nullptr;
    if (!grammar || !target || !*target)
        return TRACE_RC(RC_INVALID_PARAMETER);
    Writer writer;
    if (RC rc = GioCreateMem(&writer.stream))
        return TRACE_RC(rc);
    RC rc = GioOpen(writer.stream, GIO_OPEN_WRITE | GIO_OPEN_CREATE, nullptr);
    try {
        if (!rc)
            rc = writeGraph(writer, grammar);
    } catch (const std::bad_alloc &) {
        rc = RC_OUT_OF_MEMORY;
    }
    if (!rc)
        rc = saveBuffer(writer.stream, target);
    if (GioDestroy(writer.stream) != 0)
        TRACE_DESTROY_FAILED(writer.stream, "GioDestroy");
    return rc ? TRACE_RC(rc) : 0;
}
