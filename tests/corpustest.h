// Helpers for the corpus suites: a grammar file read from disk through the grammar manager and
// applied by the mapper to a file on disk, the XML export read back as a list of nodes, and
// Debian's Python run to make files and to report facts about them.
#pragma once
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "dvgrammar.h"
#include "elementtest.h"
#include "exportxml.h"
#include "grammarmgr.h"
#include "mappingroads.h"
#include "recordinglog.h"
#include "results.h"
#include "structuremapper.h"
#include "tempfolder.h"

// The standard output of a shell command; *status gets its exit code (-1 when it did not exit).
inline std::string CommandOutput(const std::string &command, int *status)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

// Runs script with Debian's Python 3.11 and the folder as its argument; its output as lines.
inline std::vector<std::string> PythonLines(const TempFolder &folder, const std::string &script)
{
    const std::string path = folder.write("script.py", script);
    int status = 0;
    const std::string output =
        CommandOutput("/usr/bin/python3.11 -I '" + path + "' '" + folder.path() + "'", &status);
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(output.substr(start, end - start));
    return lines;
}

// Lines of a fact report grouped by file: a line "file NAME" starts the facts of NAME.
inline std::map<std::string, std::vector<std::string>> FactsByFile(const std::vector<std::string> &lines)
{
    std::map<std::string, std::vector<std::string>> facts;
    std::vector<std::string> *current = nullptr;
    for (const std::string &line : lines) {
        if (line.rfind("file ", 0) == 0)
            current = &facts[line.substr(5)];
        else if (current)
            current->push_back(line);
    }
    return facts;
}

// One node of an XML export: a structure or an element (kind is the XML element's name).
struct ExportNode {
    std::string kind, name, value, fixedval, startpos;
    std::string path; // the names of the enclosing structures, joined by "/"
    int parent = -1;  // index of the enclosing node, -1 at the top
};

// The nodes of an XML export in document order.
class ExportedResults
{
  public:
    void parse(const std::string &xml)
    {
        nodes.clear();
        xmlDocPtr document = xmlReadMemory(xml.data(), int(xml.size()), "export.xml", nullptr,
                                           XML_PARSE_NONET);
        ASSERT_NE(document, nullptr) << "the export does not parse:\n" << xml;
        xmlNodePtr root = xmlDocGetRootElement(document);
        EXPECT_STREQ(root ? reinterpret_cast<const char *>(root->name) : "", "results");
        if (root)
            add(root, -1, "");
        xmlFreeDoc(document);
    }

    // Indices of the structures at path ("Top/Inner"), in document order.
    std::vector<int> structures(const std::string &path) const
    {
        std::vector<int> found;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].kind == "structure" && joined(nodes[i]) == path)
                found.push_back(int(i));
        return found;
    }

    // The node named name directly inside node parent (-1: the top), or null.
    const ExportNode *child(int parent, const std::string &name) const
    {
        for (const ExportNode &node : nodes)
            if (node.parent == parent && node.name == name)
                return &node;
        return nullptr;
    }

    // Indices of the structures directly inside node parent, in document order.
    std::vector<int> childStructures(int parent) const
    {
        std::vector<int> found;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].parent == parent && nodes[i].kind == "structure")
                found.push_back(int(i));
        return found;
    }

    // The value of the element name directly inside the structure, "<missing>" without one.
    std::string field(int structure, const std::string &name) const
    {
        const ExportNode *node = child(structure, name);
        return node ? node->value : "<missing>";
    }

    // The same, with fallback for an element that left no result (an empty string, say).
    std::string field(int structure, const std::string &name, const std::string &fallback) const
    {
        const ExportNode *node = child(structure, name);
        return node ? node->value : fallback;
    }

    // The values of every element name inside structures at path.
    std::vector<std::string> values(const std::string &path, const std::string &name) const
    {
        std::vector<std::string> found;
        for (const ExportNode &node : nodes)
            if (node.kind != "structure" && node.path == path && node.name == name)
                found.push_back(node.value);
        return found;
    }

    std::vector<ExportNode> nodes;

  private:
    static std::string attribute(xmlNodePtr node, const char *name)
    {
        xmlChar *text = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
        std::string value = text ? reinterpret_cast<const char *>(text) : "";
        xmlFree(text);
        return value;
    }

    static std::string joined(const ExportNode &node)
    {
        return node.path.empty() ? node.name : node.path + "/" + node.name;
    }

    void add(xmlNodePtr parentNode, int parent, const std::string &path)
    {
        for (xmlNodePtr node = parentNode->children; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE)
                continue;
            ExportNode entry;
            entry.kind = reinterpret_cast<const char *>(node->name);
            entry.name = attribute(node, "name");
            entry.value = attribute(node, "value");
            entry.fixedval = attribute(node, "fixedval");
            entry.startpos = attribute(node, "startpos");
            entry.path = path;
            entry.parent = parent;
            nodes.push_back(entry);
            const int index = int(nodes.size()) - 1;
            add(node, index, entry.kind == "structure" ? joined(entry) : path);
        }
    }
};

// A number as the export shows it (decimal or 0x hex) in lower-case hex or in decimal, for
// comparisons with tools that print them so; other text stays as it is.
inline std::string NumberText(const std::string &number, const char *format)
{
    char *end = nullptr;
    const unsigned long long value = strtoull(number.c_str(), &end, 0);
    if (number.empty() || *end)
        return number;
    char text[24];
    snprintf(text, sizeof text, format, value);
    return text;
}

inline std::string Hex(const std::string &number) { return NumberText(number, "0x%llx"); }
inline std::string Decimal(const std::string &number) { return NumberText(number, "%llu"); }

// A file the test makes: how its run ends and what its export shows.
struct CorpusCase {
    const char *file;
    bool failed;
    const char *message; // a part of a message the run logs, or null
    const char *factsOf; // the file whose facts the export shows (null: the file itself)
    int factCount;       // how many of those facts, from the first (-1: all)
};

inline void PrintTo(const CorpusCase &c, std::ostream *out) { *out << c.file; }

// The facts an export shows, in the form the fact script prints them.
using FactsOfExport = std::vector<std::string> (*)(const ExportedResults &);

// A grammar of the corpus read through the grammar manager, applied to files of the test.
class CorpusTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(GrammarManagerCreate(&manager), 0);
        ASSERT_EQ(LogSrcCreate(&source), 0);
        ASSERT_EQ(LogAttachSrc(recorder.log, source), 0);
    }

    void TearDown() override
    {
        if (results) {
            EXPECT_EQ(ResultsDestroy(results), 0);
        }
        if (grammar) {
            EXPECT_EQ(GrammarManagerUnregisterGrammar(manager, nullptr, grammar), 0);
        }
        EXPECT_EQ(GrammarManagerDestroy(manager), 0);
        EXPECT_EQ(LogSrcDestroy(source), 0);
    }

    // Reads the grammar file at path; a grammar of the corpus reads without a message.
    void loadFile(const std::string &path)
    {
        Text name(path.c_str());
        char version[21] = {};
        ASSERT_EQ(GrammarManagerReadGrammarFile(manager, version, name, recorder.log, &grammar), 0)
            << messages();
        ASSERT_NE(grammar, nullptr);
        EXPECT_STREQ(version, "1.24");
    }

    void load(const std::string &corpusName)
    {
        loadFile(std::string(QUILVAR_CORPUS_GRAMMARS "/") + corpusName + ".grammar");
        EXPECT_EQ(messages(), "") << "the grammar reads with messages";
    }

    // Applies the grammar to the file at path and reads the XML export back into exported.
    void apply(const std::string &path)
    {
        recorder.messages.clear();
        if (results) {
            EXPECT_EQ(ResultsDestroy(results), 0);
        }
        ASSERT_EQ(ResultsCreate(&results), 0);
        ASSERT_EQ(StructureMapperParseFile(STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, path.c_str(),
                                           grammar, results, source, &failed),
                  0)
            << messages();
        xml = ExportedXml(results);
        exported.parse(xml);
        expectTheOtherRoadAlike(path);
    }

    // The same file read with debug messages through (the road of each element on its own):
    // every result, the outcome and the user's messages as on the default road.
    void expectTheOtherRoadAlike(const std::string &path)
    {
        const bool debug = RoadLog::letsDebugThrough(source);
        RoadLog other(!debug);
        RESULTS *otherResults = nullptr;
        ASSERT_EQ(ResultsCreate(&otherResults), 0);
        bool otherFailed = true;
        EXPECT_EQ(StructureMapperParseFile(STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, path.c_str(),
                                           grammar, otherResults, other.source, &otherFailed),
                  0);
        SCOPED_TRACE(debug ? "read again without debug messages" : "read again with debug messages");
        EXPECT_EQ(otherFailed, failed);
        EXPECT_EQ(ResultsInFull(otherResults), ResultsInFull(results));
        EXPECT_EQ(other.userMessages(), RoadLog::UserMessages(recorder.messages));
        EXPECT_EQ(ResultsDestroy(otherResults), 0);
    }

    // Loads the corpus grammar, runs script (it makes the files and prints their facts) and
    // compares every case's run and export with them.
    void checkCases(const std::string &corpusName, const std::string &script,
                    const std::vector<CorpusCase> &cases, FactsOfExport facts)
    {
        load(corpusName);
        checkLoadedCases(script, cases, facts);
    }

    // The same for the grammar already loaded.
    void checkLoadedCases(const std::string &script, const std::vector<CorpusCase> &cases,
                          FactsOfExport facts)
    {
        checkCasesAgainst(FactsByFile(PythonLines(folder, script)), cases, facts);
    }

    // The same with the facts a script printed.
    void checkCasesAgainst(const std::map<std::string, std::vector<std::string>> &expected,
                           const std::vector<CorpusCase> &cases, FactsOfExport facts)
    {
        for (const CorpusCase &c : cases) {
            SCOPED_TRACE(c.file);
            apply(folder.file(c.file));
            EXPECT_EQ(failed, c.failed) << messages();
            if (c.message) {
                EXPECT_TRUE(logged(c.message)) << messages();
            } else if (healthyFilesSayNothing && !c.failed) {
                expectSilent();
            }
            const auto found = expected.find(c.factsOf ? c.factsOf : c.file);
            ASSERT_NE(found, expected.end()) << "the script printed no facts";
            std::vector<std::string> wanted = found->second;
            if (c.factCount >= 0) {
                ASSERT_LE(size_t(c.factCount), wanted.size());
                wanted.resize(size_t(c.factCount));
            }
            EXPECT_EQ(facts(exported), wanted) << xml;
        }
    }

    // The last run logged no error, warning or note.
    void expectSilent() const
    {
        EXPECT_EQ(RoadLog::UserMessages(recorder.messages), std::vector<std::string>())
            << messages();
    }

    // Every message so far, one a line: "TAG severity: text".
    std::string messages() const
    {
        std::string text;
        for (const Message &m : recorder.messages)
            text += m.tag + " " + std::to_string(m.severity) + ": " + m.text + "\n";
        return text;
    }

    // True when a message of the last run contains part.
    bool logged(const std::string &part) const
    {
        for (const Message &m : recorder.messages)
            if (m.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    TempFolder folder;
    RecordingLog recorder;
    LOGSRC *source = nullptr;
    GRAMMARMANAGER *manager = nullptr;
    GRAMMAR *grammar = nullptr; // borrowed from the manager
    RESULTS *results = nullptr;
    bool healthyFilesSayNothing = false; // a case that neither fails nor names a message logs none
    bool failed = true; // the last run's
    std::string xml;    // the last run's export
    ExportedResults exported;
};

// Python shared by the PNG scripts: a chunk with its CRC (length given to lie), every complete
// chunk of a file up to IEND as (offset, type, length, body, crc), and the files written with
// their chunks printed.
inline constexpr char kPngChunks[] = R"PY(
import os, struct, zlib
def png_chunk(kind, data, length=None):
    size = len(data) if length is None else length
    return struct.pack(">I", size) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def png_chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return
    at = 8
    while at + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if at + 12 + length > len(data):
            return
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        yield at, kind, length, data[at + 8:at + 8 + length], crc
        at += 12 + length
        if kind == b"IEND":
            return
def write_png_files(folder, files, more=lambda kind, length, body: None):
    """Writes each file and prints "file NAME", then its chunks; more prints a chunk's extras."""
    for name, data in files.items():
        open(os.path.join(folder, name), "wb").write(data)
        print("file", name)
        for at, kind, length, body, crc in png_chunks(data):
            print(kind.decode("latin-1"), length, hex(crc), at)
            if kind == b"IHDR":
                print("size", *struct.unpack(">IIBB", body[:10]))
            more(kind, length, body)
)PY";

// Python shared by the ELF scripts: readelf -hlSW of a file as its header fields, its segments
// (type, offset, vaddr, filesz, memsz as numbers, flags) and its sections (type, address,
// offset, size).
inline constexpr char kReadelf[] = R"PY(
import re, subprocess
def readelf(path):
    out = subprocess.run(["readelf", "-hlSW", path], capture_output=True, text=True, check=True).stdout
    header = dict(re.findall(r"^  ([^:\n]+):[ \t]+(.*)$", out, re.M))
    segments = [(m[1], *(int(m[i], 16) for i in range(2, 6)), m[6].replace(" ", ""))
                for m in re.finditer(r"^  ([A-Z_]+) +0x([0-9a-f]+) 0x([0-9a-f]+) 0x[0-9a-f]+ "
                                     r"0x([0-9a-f]+) 0x([0-9a-f]+) ([RWE ]{3}) 0x[0-9a-f]+$", out, re.M)]
    sections = [(m[1], *(int(m[i], 16) for i in range(2, 5)))
                for m in re.finditer(r"^  \[ *\d+\] +(?:\S+ +)??([A-Z_]+) +([0-9a-f]{8,16}) "
                                     r"([0-9a-f]+) ([0-9a-f]+) ", out, re.M)]
    return header, segments, sections
def print_segments_and_sections(segments, sections):
    for kind, *numbers, flags in segments:
        print("segment", kind, *map(hex, numbers), flags)
    for kind, *numbers in sections:
        print("section", kind, *map(hex, numbers))
)PY";
