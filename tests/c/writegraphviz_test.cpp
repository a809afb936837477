// The GraphViz writer on the road a user takes: grammar files read from disk, exported, the
// DOT rendered by dot and read back (through dot's own parser, as JSON) by Debian's Python,
// which compares it with the grammar file read independently with xml.etree.
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "corpustest.h"
#include "elementoffset.h"
#include "ownedstring.h"
#include "writegraphviz.h"

namespace
{

// dump(DOT) prints the DOT's nodes ("node LABEL") and edges ("edge TAIL:PORT -> HEAD:PORT
// LABEL STYLE", named by the nodes' labels' first fields); check(DOT, GRAMMAR) compares the
// DOT with the structures reachable from the grammar's start and prints "ok" or the difference.
const char kReader[] = R"PY(
import json, subprocess, sys
import xml.etree.ElementTree as ET

def dot_graph(path):
    data = json.loads(subprocess.run(['dot', '-Tdot_json', path], check=True,
                                     capture_output=True).stdout)
    nodes = {n['_gvid']: n for n in data.get('objects', [])}
    first = lambda n: n['label'].split(' | ')[0][5:]
    labels = sorted(n['label'] for n in nodes.values())
    edges = sorted('%s:%s -> %s:%s %s %s' % (first(nodes[e['tail']]), e.get('tailport', ''),
                   first(nodes[e['head']]), e.get('headport', ''), e.get('label', ''),
                   e.get('style', '')) for e in data.get('edges', []))
    return labels, edges

def escape(name):
    out = ''
    for c in name:
        if c == '<': out += '&lt;'
        elif c == '>': out += '&gt;'
        elif c in '{}|\\': out += '\\' + c
        elif c == '\n': out += '\\n'
        elif c != '\r': out += c
    return out

KINDS = {'binary', 'custom', 'grammarref', 'number', 'offset', 'scriptelement', 'string',
         'structure', 'structref'}

def grammar_graph(path):
    grammar = ET.parse(path).getroot().find('grammar')
    by_id = {s.get('id'): s for s in grammar.iter('structure')}
    ident = lambda ref: ref[3:] if ref and ref.startswith('id:') else None
    labels, edges, seen, order = [], [], set(), [by_id[ident(grammar.get('start'))]]
    def walk(s):
        seen.add(s.get('id'))
        label = '<f0> ' + escape(s.get('name', ''))
        elements = [e for e in s if e.tag in KINDS]
        for i, e in enumerate(elements, 1):
            label += ' | <f%d> ' % i + escape(e.get('name', ''))
            target = {'structure': e.get('id'), 'offset': ident(e.get('references')),
                      'structref': ident(e.get('structure'))}.get(e.tag)
            if target in by_id:
                t = by_id[target]
                if target not in seen:
                    walk(t)
                style = {'structure': 'bold', 'offset': 'dotted'}.get(e.tag, '')
                text = {'structure': 'contains', 'offset': 'offset', 'structref': 'ref'}[e.tag]
                edges.append('%s:f%d -> %s:f0 %s %s' % (escape(s.get('name', '')), i,
                             escape(t.get('name', '')), text, style))
        labels.append(label)
    walk(order[0])
    return sorted(labels), sorted(edges)

def dump(dot):
    labels, edges = dot_graph(dot)
    for label in labels: print('node', label)
    for edge in edges: print('edge', edge)

def check(dot, grammar):
    got, want = dot_graph(dot), grammar_graph(grammar)
    print('ok' if got == want else 'got %r\nwant %r' % (got, want))
)PY";

// Shared fixture for the tests below. A test calls read() to fill grammar, then exportDot() to
// write and render it, and often reader() to get the result back as lines. It holds one grammar at
// a time: a second read() overwrites the handle, so a test that loops must unregister the previous
// grammar first.
class GraphVizExport : public testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(GrammarManagerCreate(&manager), 0); }
    void TearDown() override
    {
        // grammar is null when nothing was read or when the test has already unregistered it. A
        // grammar still held is unregistered while its manager exists, so this must stay ahead of
        // the destroy call.
        if (grammar)
            EXPECT_EQ(GrammarManagerUnregisterGrammar(manager, nullptr, grammar), 0);
        EXPECT_EQ(GrammarManagerDestroy(manager), 0);
    }

    // Returns void because the ASSERT_ macros leave the function with a plain return. The grammar
    // is therefore handed over through the member, where TearDown finds it.
    void read(const std::string &path)
    {
        Text name(path.c_str());
        char version[21] = {};
        RecordingLog log;
        ASSERT_EQ(GrammarManagerReadGrammarFile(manager, version, name, log.log, &grammar), 0);
        ASSERT_NE(grammar, nullptr);
    }

    // Writes the grammar's DOT, which dot must render; returns its path.
    std::string exportDot()
    {
        // The name is fixed, so each export in a test replaces the one before it. The replacement
        // test depends on this name to have its prepared file overwritten.
        const std::string path = folder.file("graph.dot");
        Text target(path.c_str());
        EXPECT_EQ(GrammarWriteGraphViz(grammar, target), 0);
        int status = 0;
        // 2>&1 puts dot's own messages into output, so a failed render is reported with both the
        // complaint and the DOT text that caused it. The paths stand in single quotes for the
        // shell and so must not contain one.
        const std::string output =
            CommandOutput("dot -Tsvg -o '" + folder.file("graph.svg") + "' '" + path + "' 2>&1",
                          &status);
        EXPECT_EQ(status, 0) << output << readFile(path);
        return path;
    }

    // Runs the reader's call (such as "dump('PATH')") in the folder.
    std::vector<std::string> reader(const std::string &call)
    {
        // kReader ends with a line break, so the call begins at column 0 as a top-level statement
        // after the last function. Paths inside the call become single-quoted Python literals.
        return PythonLines(folder, std::string(kReader) + call + "\n");
    }

    TempFolder folder;
    GRAMMARMANAGER *manager = nullptr;
    // Null while no grammar is registered; TearDown relies on that to decide whether there is
    // anything to unregister.
    GRAMMAR *grammar = nullptr;
};

const char *const kCorpus[] = {"png", "zip", "elf64", "gif", "bmp", "wav"};

// Node labels and edges are sorted on both sides before they are compared, so the writer's output
// order does not matter here, but a missing, extra or doubled node or edge does.
TEST_F(GraphVizExport, CorpusGraphsMatchTheGrammarFiles)
{
    for (const char *name : kCorpus) {
        SCOPED_TRACE(name);
        const std::string path = std::string(QUILVAR_CORPUS_GRAMMARS "/") + name + ".grammar";
        read(path);
        const std::string dot = exportDot();
        EXPECT_EQ(reader("check('" + dot + "', '" + path + "')"), std::vector<std::string>{"ok"});
        // Done inside the loop so that the next read() does not lose this handle. Clearing the
        // pointer afterwards keeps TearDown from unregistering the same grammar twice, both after
        // the last file and when a later read fails.
        ASSERT_EQ(GrammarManagerUnregisterGrammar(manager, nullptr, grammar), 0);
        grammar = nullptr;
    }
}

// A grammar file of the structures given, the first being the start.
std::string GrammarFile(const std::string &structures)
{
    // The start is fixed at id:1, so the structures passed in must include one with that id. The
    // grammar's name decodes to g "x", which puts double quotes into the name of each grammar
    // built here.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24">
  <grammar name="g &quot;x&quot;" start="id:1" author="a" email="e" fileextension="bin" uti="x.bin">
)" + structures + R"(
  </grammar>
</gfmt>
)";
}

// One grammar and the graph expected from it. The name also becomes the test's suffix, so it must
// be unique and use only letters, digits and underscores.
struct ShapeCase {
    const char *name;
    const char *structures;
    std::vector<std::string> dump; // the reader's "dump" lines
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const ShapeCase &c, std::ostream *out) { *out << c.name; }

// Expected lines are compared in order: sorted nodes first, then sorted edges, hence Leaf before
// Top. A "ref" edge has no style, which leaves the blank at the end of its line. Labels keep their
// DOT escapes: the name {a|b}\c is expected as \{a\|b\}\\c, and each of those backslashes is
// doubled again in the C++ literal. The line break is written as &#10; because an XML parser turns
// a literal one in an attribute into a space.
const ShapeCase kShapes[] = {
    {"self_containment",
     R"(<structure name="Top" id="1"><structref name="again" id="2" structure="id:1"/></structure>)",
     {"node <f0> Top | <f1> again", "edge Top:f1 -> Top:f0 ref "}},
    {"angle_brackets",
     R"(<structure name="a&lt;b&gt;" id="1"><number name="n&gt;" id="2" length="1"/></structure>)",
     {"node <f0> a&lt;b&gt; | <f1> n&gt;"}},
    {"record_characters",
     R"(<structure name="{a|b}\c" id="1"><number name="x&quot;y" id="2" length="1"/></structure>)",
     {"node <f0> \\{a\\|b\\}\\\\c | <f1> x\"y"}},
    {"line_break_and_non_ascii",
     R"(<structure name="zwei&#10;Zeilen äü€" id="1"><number name="日本" id="2" length="1"/></structure>)",
     {"node <f0> zwei\\nZeilen äü€ | <f1> 日本"}},
    {"unreachable_left_out",
     R"(<structure name="Top" id="1"><number name="n" id="2" length="1"/></structure>
        <structure name="Lost" id="10"><number name="m" id="11" length="1"/></structure>)",
     {"node <f0> Top | <f1> n"}},
    {"two_references_one_node",
     R"(<structure name="Top" id="1"><structref name="r1" id="2" structure="id:10"/>
          <offset name="o" id="3" length="4" references="id:10"/></structure>
        <structure name="Leaf" id="10"><number name="m" id="11" length="1"/></structure>)",
     {"node <f0> Leaf | <f1> m", "node <f0> Top | <f1> r1 | <f2> o",
      "edge Top:f1 -> Leaf:f0 ref ", "edge Top:f2 -> Leaf:f0 offset dotted"}},
};

class GraphVizShapes : public GraphVizExport, public testing::WithParamInterface<ShapeCase> {};

TEST_P(GraphVizShapes, RenderAndReadBackAsWritten)
{
    const ShapeCase &c = GetParam();
    read(folder.write("g.grammar", GrammarFile(c.structures)));
    const std::string dot = exportDot();
    EXPECT_EQ(reader("dump('" + dot + "')"), c.dump) << readFile(dot);
}

INSTANTIATE_TEST_SUITE_P(Grammar, GraphVizShapes, testing::ValuesIn(kShapes),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(GraphVizExport, EdgesAreNumberedInWalkOrderAndTheStartIsRoot)
{
    read(folder.write("g.grammar", GrammarFile(R"(
        <structure name="Top" id="1"><structref name="a" id="2" structure="id:10"/>
          <structref name="b" id="3" structure="id:10"/></structure>
        <structure name="Leaf" id="10"><structref name="up" id="11" structure="id:1"/></structure>)")));
    const std::string dot = readFile(exportDot());
    // Leaf's edge back to Top ends its walk first: key 0; then Top's two edges.
    std::map<int, std::vector<std::string>> byKey; // key: tail, port, head
    // Matches the raw DOT text, with key as the first attribute of the edge. The captures are the
    // tail's node name, its port, the head's node name and the key.
    const std::regex edge(R"((\w+):(f\d) -> (\w+):f0\s+\[key=(\d+))");
    for (std::sregex_iterator i(dot.begin(), dot.end(), edge), end; i != end; ++i)
        byKey[std::stoi((*i)[4])] = {(*i)[1], (*i)[2], (*i)[3]};
    // Two edges with the same key would share one map entry, so a size of 3 also shows that the
    // keys are distinct.
    ASSERT_EQ(byKey.size(), 3u) << dot;
    // Node names in the DOT are not assumed. They are taken from edge 1, which must run from Top
    // to Leaf, and the other two edges must then agree with them.
    const std::string top = byKey[1][0], leaf = byKey[1][2];
    EXPECT_EQ(byKey[0], (std::vector<std::string>{leaf, "f1", top})) << dot;
    EXPECT_EQ(byKey[1], (std::vector<std::string>{top, "f1", leaf})) << dot;
    EXPECT_EQ(byKey[2], (std::vector<std::string>{top, "f2", leaf})) << dot;
    EXPECT_NE(dot.find("root=true"), std::string::npos) << dot;
    EXPECT_NE(dot.find("rankdir=LR"), std::string::npos) << dot;
}

TEST_F(GraphVizExport, AnOffsetWithoutTargetGetsNoEdge)
{
    read(folder.write("g.grammar", GrammarFile(R"(<structure name="Top" id="1">
        <offset name="o" id="2" length="4" references="id:10"/>
        <structure name="Inner" id="3"><number name="m" id="4" length="1"/></structure></structure>
        <structure name="Leaf" id="10"/>)")));
    HSTRUCTURE start = nullptr;
    STRUCTURE_ELEMENT *offset = nullptr;
    ASSERT_EQ(GrammarQueryStartNode(grammar, &start), 0);
    ASSERT_EQ(StructureQueryElementByIndex(start, 0, &offset), 0);
    // Element 0 is the offset "o". With its reference cleared, nothing reaches Leaf any more, so
    // both the edge and Leaf's node must be gone. Inner is the second element and keeps port f2,
    // as f0 is the structure's own name.
    ASSERT_EQ(StructureElementOffsetSetReferencedStructure(offset, nullptr), 0);
    EXPECT_EQ(reader("dump('" + exportDot() + "')"),
              (std::vector<std::string>{"node <f0> Inner | <f1> m", "node <f0> Top | <f1> o | <f2> Inner",
                                        "edge Top:f2 -> Inner:f0 contains bold"}));
}

TEST_F(GraphVizExport, ColoursAreCutTo8BitComponents)
{
    read(folder.write("g.grammar", GrammarFile(
        R"(<structure name="Top" id="1"><number name="n" id="2" length="1"/></structure>)")));
    HSTRUCTURE start = nullptr;
    ASSERT_EQ(GrammarQueryStartNode(grammar, &start), 0);
    // The halves and quarters tell cutting from rounding: 0.5 * 255 = 127.5 gives 7f, not 80, and
    // 0.25 * 255 = 63.75 gives 3f, not 40.
    const RGBCOLOR stroke = {1, 0.5f, 0}, fill = {0, 0.25f, 1};
    ASSERT_EQ(StructureSetStrokeColor(start, &stroke), 0);
    ASSERT_EQ(StructureSetFillColor(start, &fill), 0);
    const std::string dot = readFile(exportDot());
    EXPECT_NE(dot.find("color=\"#ff7f00\""), std::string::npos) << dot;
    EXPECT_NE(dot.find("fillcolor=\"#003fff\""), std::string::npos) << dot;
}

// The result is searched as plain text. The reader's own grammar walk is recursive and would not
// get through 5,000 levels under Python's default recursion limit.
TEST_F(GraphVizExport, ADeepChainIsWalkedWithoutRecursion)
{
    // 5,000 structures each referencing the next.
    std::string structures;
    const int depth = 5000;
    for (int i = 1; i <= depth; ++i) {
        // Structures take ids 1 to 5000 and references 100001 to 104999, so the two ranges never
        // meet. The last structure has no reference, which ends the chain.
        structures += "<structure name=\"s" + std::to_string(i) + "\" id=\"" + std::to_string(i) + "\">";
        if (i < depth)
            structures += "<structref name=\"r\" id=\"" + std::to_string(100000 + i) +
                          "\" structure=\"id:" + std::to_string(i + 1) + "\"/>";
        structures += "</structure>\n";
    }
    read(folder.write("g.grammar", GrammarFile(structures)));
    const std::string path = folder.file("deep.dot");
    Text target(path.c_str());
    ASSERT_EQ(GrammarWriteGraphViz(grammar, target), 0);
    const std::string dot = readFile(path);
    EXPECT_NE(dot.find("s5000"), std::string::npos);
    // 5,000 structures give 4,999 edges with keys 0 to 4998. An edge is numbered once its target
    // has been walked, so the highest key belongs to the edge leaving the start.
    EXPECT_NE(dot.find("key=" + std::to_string(depth - 2)), std::string::npos);
}

TEST_F(GraphVizExport, ReplacesAFileKeepingItsModeAndLeavesItOnFailure)
{
    read(folder.write("g.grammar", GrammarFile(
        R"(<structure name="Top" id="1"><number name="n" id="2" length="1"/></structure>)")));
    // Same name as exportDot() writes to, so the export below goes over this file.
    const std::string old = folder.write("graph.dot", "old contents");
    // Differs from the 0644 that a new file gets under the common umask 022, so a freshly created
    // replacement with default rights would be noticed.
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    exportDot();
    struct stat status;
    ASSERT_EQ(stat(old.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // rfind with position 0 matches only at the very beginning, so this checks that the file
    // starts with "digraph".
    EXPECT_EQ(readFile(old).rfind("digraph", 0), 0u);

    Text missing(folder.file("no/such/graph.dot").c_str());
    EXPECT_EQ(GrammarWriteGraphViz(grammar, missing), RC_FILE_OPEN);
    // A folder in the target's place is no regular file: refused, no temporary file made.
    const std::string blocked = folder.file("blocked.dot");
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    folder.write("blocked.dot/inside", "x");
    Text busy(blocked.c_str());
    EXPECT_EQ(GrammarWriteGraphViz(grammar, busy), RC_FILE_OPEN);
    int code = 0;
    // -A lists hidden entries too, so a leftover temporary file in this folder would show up
    // whatever its name. graph.svg comes from the render in exportDot().
    EXPECT_EQ(CommandOutput("ls -A '" + folder.path() + "'", &code),
              "blocked.dot\ng.grammar\ngraph.dot\ngraph.svg\n");
    EXPECT_EQ(GrammarWriteGraphViz(nullptr, busy), RC_INVALID_PARAMETER);
    EXPECT_EQ(GrammarWriteGraphViz(grammar, nullptr), RC_INVALID_PARAMETER);
}

} // namespace
