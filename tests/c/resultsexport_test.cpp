// Results export: the text and XML of a small tree byte for byte (blocks, masks, positions with
// bits, empty structures before siblings, fixed-value names), the empty parse, hostile names
// and values in XML, the writers fed in batches while a tree grows, and failures of the
// stream, of a value's text and of unknown formats and result types.
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "resultsexport.h"
#include "resulttree.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

// A memory stream open for writing; its bytes stay readable after the XML writer closed it.
class MemoryStream {
public:
    MemoryStream()
    {
        EXPECT_EQ(GioCreateMem(&gio), 0);
        EXPECT_EQ(GioOpen(gio, GIO_OPEN_READ | GIO_OPEN_WRITE | GIO_OPEN_CREATE, nullptr), 0);
    }
    ~MemoryStream() { EXPECT_EQ(GioDestroy(gio), 0); }
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;
    std::string text() const
    {
        BYTEBUFFER *buffer = nullptr;
        EXPECT_EQ(GioQueryMemBufferRef(gio, &buffer), 0);
        return std::string(reinterpret_cast<const char *>(buffer->pEntries), buffer->cUsedEntries);
    }
    GIO *gio = nullptr;
};

std::string exported(RESULTS *results, RESULTS_EXPORT_FORMAT format, RC expected = 0)
{
    MemoryStream stream;
    EXPECT_EQ(ResultsExportToFile(results, stream.gio, format), expected);
    return stream.text();
}

bool parses(const std::string &xml)
{
    xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), "export.xml", nullptr, XML_PARSE_NONET);
    xmlFreeDoc(doc);
    return doc != nullptr;
}

// A header with a hex number, an element with two masks (the second's value named), a string
// and a number with a named fixed value, closed with a rest; an unlinked chunk off a byte
// boundary; an empty structure followed by a sibling.
void buildSample(ResultTree &t)
{
    t.start("File Header");
    t.add(t.number("magic", NUMBER_DISPLAY_HEX), 16, t.unsignedValue(0x4D5A));
    t.add(t.number("flags"), 8, t.unsignedValue(0x23));
    t.addMask(t.mask("low", 0x0F), t.unsignedValue(3));
    t.addMask(t.mask("high", 0xF0), t.unsignedValue(0x20, "Big"));
    t.add(t.element(ELEMENT_STRING, "tag"), 24, t.stringValue("abc"));
    STRUCTURE_ELEMENT *kind = t.number("kind");
    EXPECT_EQ(StructureElementAddFixedValue(kind, t.unsignedValue(1, "On")), 0);
    t.add(kind, 8, t.unsignedValue(1));
    t.end(64);
    t.start("Chunk", 83, 1, false);
    t.add(t.element(ELEMENT_BINARY, "data"), 16, t.binaryValue({1, 2}));
    t.add(t.element(ELEMENT_OFFSET, "next"), 8, t.unsignedValue(16));
    t.end();
    t.start("Empty");
    t.end();
    t.start("Tail");
    t.add(t.number("count"), 8, t.unsignedValue(7));
    t.end();
}

const char kSampleText[] = " Root [0] (0)\n"
                           " {\n"
                           "    File Header [0] (0)\n"
                           "    {\n"
                           "        magic: 0x4D5A [0]\n"
                           "        flags: 35 [0]\n"
                           "        {\n"
                           "            low (0xF): 0x3\n"
                           "            high (0xF0): 0x20: Big\n"
                           "        }\n"
                           "        tag: \"abc\" [0]\n"
                           "        kind: On: 1 [0]\n"
                           "    }\n"
                           "    Chunk [1] (10:3)\n"
                           "    {\n"
                           "        data: 01 02  [0]\n"
                           "        next: 0x10 [0]\n"
                           "    }\n"
                           "    Empty [0] (8)\n"
                           "    {\n"
                           "    }\n"
                           "    Tail [0] (8)\n"
                           "    {\n"
                           "        count: 7 [0]\n"
                           "    }\n"
                           " }\n";

const char kSampleXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<results>\n"
    "    <structure name=\"File_Header\" iteration=\"0\" startpos=\"0\">\n"
    "        <number name=\"magic\" iteration=\"0\" display=\"hex\" value=\"0x4D5A\"/>\n"
    "        <number name=\"flags\" iteration=\"0\" value=\"35\">\n"
    "            <mask name=\"low\" value=\"0x3\"/>\n"
    "            <mask name=\"high\" value=\"0x20\" fixedval=\"Big\"/>\n"
    "        </number>\n"
    "        <string name=\"tag\" iteration=\"0\" value=\"abc\"/>\n"
    "        <number name=\"kind\" iteration=\"0\" fixedval=\"On\" value=\"1\"/>\n"
    "    </structure>\n"
    "    <structure name=\"Chunk\" iteration=\"1\" startpos=\"10:3\">\n"
    "        <binary name=\"data\" iteration=\"0\" value=\"01 02 \"/>\n"
    "        <offset name=\"next\" iteration=\"0\" display=\"hex\" value=\"0x10\"/>\n"
    "    </structure>\n"
    "    <structure name=\"Empty\" iteration=\"0\" startpos=\"8\"/>\n"
    "    <structure name=\"Tail\" iteration=\"0\" startpos=\"8\">\n"
    "        <number name=\"count\" iteration=\"0\" value=\"7\"/>\n"
    "    </structure>\n"
    "</results>\n";

TEST(ResultsExport, SampleTreeAsText)
{
    ResultTree t;
    buildSample(t);
    EXPECT_EQ(exported(t.results, EXPORT_RESULTS_FORMAT_TEXT), kSampleText);
}

TEST(ResultsExport, SampleTreeAsXml)
{
    ResultTree t;
    buildSample(t);
    const std::string xml = exported(t.results, EXPORT_RESULTS_FORMAT_XML);
    EXPECT_EQ(xml, kSampleXml);
    EXPECT_TRUE(parses(xml));
}

TEST(ResultsExport, EmptyParse)
{
    ResultTree t;
    EXPECT_EQ(exported(t.results, EXPORT_RESULTS_FORMAT_TEXT), "");
    const std::string xml = exported(t.results, EXPORT_RESULTS_FORMAT_XML);
    EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results/>\n");
    EXPECT_TRUE(parses(xml));
}

TEST(ResultsExport, UnknownFormatIsRefusedAndWritesNothing)
{
    ResultTree t;
    buildSample(t);
    for (RESULTS_EXPORT_FORMAT format : {0, 3, -1}) {
        SCOPED_TRACE(format);
        TraceCapture trace;
        EXPECT_EQ(exported(t.results, format, RC_INVALID_PARAMETER), "");
        EXPECT_TRUE(trace.contains("Invalid export format: '" + std::to_string(format) + "'"));

        MemoryStream stream;
        CALLBACK_DATA_WRITE_TO_FILE data;
        FNPROCESS_RESULT writer = ProcessResultWriteToTextFile;
        EXPECT_EQ(ResultsExportStart(&data, stream.gio, format, &writer), RC_INVALID_PARAMETER);
        EXPECT_EQ(writer, nullptr);
        EXPECT_EQ(ResultsExportEnd(&data, RC_INVALID_PARAMETER), RC_INVALID_PARAMETER);
        EXPECT_EQ(stream.text(), "");
    }
}

TEST(ResultsExport, StructuresWithoutNameAndNestedBlocksCloseInOrder)
{
    ResultTree t;
    t.start(nullptr);
    t.start("inner");
    t.add(t.number("n"), 8, t.unsignedValue(1));
    t.addMask(t.mask(nullptr, 1), nullptr);
    t.end();
    t.end();
    t.start("next");
    t.end();
    EXPECT_EQ(exported(t.results, EXPORT_RESULTS_FORMAT_TEXT),
              " Root [0] (0)\n"
              " {\n"
              "    Root [0] (0)\n"
              "    {\n"
              "        inner [0] (0)\n"
              "        {\n"
              "            n: 1 [0]\n"
              "            {\n"
              "                 (0x1): \n"
              "            }\n"
              "        }\n"
              "    }\n"
              "    next [0] (1)\n"
              "    {\n"
              "    }\n"
              " }\n");
    EXPECT_EQ(exported(t.results, EXPORT_RESULTS_FORMAT_XML),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<results>\n"
              "    <structure name=\"Root\" iteration=\"0\" startpos=\"0\">\n"
              "        <structure name=\"inner\" iteration=\"0\" startpos=\"0\">\n"
              "            <number name=\"n\" iteration=\"0\" value=\"1\">\n"
              "                <mask/>\n"
              "            </number>\n"
              "        </structure>\n"
              "    </structure>\n"
              "    <structure name=\"next\" iteration=\"0\" startpos=\"1\"/>\n"
              "</results>\n");
}

TEST(ResultsExport, HostileNamesAndValuesStayWellFormedXml)
{
    ResultTree t;
    t.start("a <b> & \"c\" 'd'");
    t.add(t.element(ELEMENT_STRING, "ctl\x01name"), 8, t.stringValue("x\x02<&>\"\xEF\xBF\xBEz\ttab"));
    t.end();
    const std::string xml = exported(t.results, EXPORT_RESULTS_FORMAT_XML);
    EXPECT_TRUE(parses(xml)) << xml;
    EXPECT_NE(xml.find("<structure name=\"a_&lt;b&gt;_&amp;_&quot;c&quot;_'d'\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<string name=\"ctl\\u0001name\" iteration=\"0\" "
                       "value=\"x\\u0002&lt;&amp;&gt;&quot;\\uFFFEz&#9;tab\"/>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(exported(t.results, EXPORT_RESULTS_FORMAT_TEXT),
              " Root [0] (0)\n {\n    a <b> & \"c\" 'd' [0] (0)\n    {\n"
              "        ctl\x01name: \"x\x02<&>\"\xEF\xBF\xBEz\ttab\" [0]\n    }\n }\n");
}

TEST(ResultsExport, KindsWithoutOwnXmlAreWrittenAfterATrace)
{
    ResultTree t;
    t.start("s");
    t.add(t.element(ELEMENT_CUSTOM, "varint"), 8, t.unsignedValue(300));
    t.add(t.element(ELEMENT_BINARY, "sum"), 8, t.unsignedValue(9)); // a computed value
    t.end();
    TraceCapture trace;
    const std::string xml = exported(t.results, EXPORT_RESULTS_FORMAT_XML);
    EXPECT_TRUE(trace.contains("XML writing for type '2' not implemented"));
    EXPECT_NE(xml.find("<custom name=\"varint\" iteration=\"0\" value=\"300\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<binary name=\"sum\" iteration=\"0\" value=\"9\"/>"), std::string::npos) << xml;
}

// ---- Failures ----------------------------------------------------------------------------

TEST(ResultsExport, ValueWithoutTextFailsTheExportAfterClosingLines)
{
    ResultTree t;
    t.start("s");
    t.add(t.number("before"), 8, t.unsignedValue(1));
    STRUCTURE_ELEMENT *reference = nullptr;
    ASSERT_EQ(StructureElementCreateStructureRef(&reference, t.text("ref")), 0);
    t.add(reference, 8, t.unsignedValue(2));
    t.add(t.number("after"), 8, t.unsignedValue(3));
    t.end();
    EXPECT_EQ(exported(t.results, EXPORT_RESULTS_FORMAT_TEXT, RC_INVALID_PARAMETER),
              " Root [0] (0)\n {\n    s [0] (0)\n    {\n        before: 1 [0]\n    }\n }\n");
    const std::string xml = exported(t.results, EXPORT_RESULTS_FORMAT_XML, RC_INVALID_PARAMETER);
    EXPECT_TRUE(parses(xml)) << xml;
    StructureElementDestroy(reference);
}

TEST(ResultsExport, StreamThatCannotBeWrittenFailsTheExport)
{
    TempFolder folder;
    const std::string path = folder.write("readonly.txt", "");
    for (RESULTS_EXPORT_FORMAT format : {EXPORT_RESULTS_FORMAT_TEXT, EXPORT_RESULTS_FORMAT_XML}) {
        ResultTree t;
        buildSample(t);
        GIO *gio = nullptr;
        ASSERT_EQ(GioCreateFile(&gio), 0);
        ASSERT_EQ(GioOpenFile(gio, GIO_OPEN_READ, path.c_str()), 0);
        EXPECT_NE(ResultsExportToFile(t.results, gio, format), 0) << format;
        EXPECT_EQ(GioDestroy(gio), 0);
    }
}

TEST(ResultsExport, WritersRefuseUnknownResultTypesAndMissingContext)
{
    ResultTree t;
    RESULT *group = nullptr;
    ASSERT_EQ(ResultCreate(&group, t.results, RESULT_MULTI, nullptr), 0);
    MemoryStream stream;
    CALLBACK_DATA_WRITE_TO_FILE data;
    FNPROCESS_RESULT writer = nullptr;
    ASSERT_EQ(ResultsExportStart(&data, stream.gio, EXPORT_RESULTS_FORMAT_TEXT, &writer), 0);
    TraceCapture trace;
    EXPECT_EQ(writer(group, &data), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.contains("Invalid result type '5'"));
    EXPECT_EQ(ProcessResultWriteToXmlFile(group, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ResultsExportEnd(&data, 0), RC_INVALID_PARAMETER); // the writer's failure
    EXPECT_EQ(ResultDestroy(group), 0);
}

// ---- Writing while a tree grows ------------------------------------------------------------

// Adds count structures of two numbers each, handing the results over after every structure
// as a parse does, and once more at the end; every hand-over goes to writer.
void growAndHandOver(ResultTree &t, int count, FNPROCESS_RESULT writer, void *context)
{
    STRUCTURE_ELEMENT *a = t.number("a");
    STRUCTURE_ELEMENT *b = t.number("b", NUMBER_DISPLAY_HEX);
    for (int i = 0; i < count; ++i) {
        t.start("record", 0, i);
        t.add(a, 8, t.unsignedValue(uint64_t(i)));
        t.add(b, 8, t.unsignedValue(uint64_t(i * 3)));
        t.end();
        if (writer) {
            EXPECT_EQ(ResultsProcess(t.results, writer, context, false), 0);
        }
    }
    if (writer) {
        EXPECT_EQ(ResultsProcess(t.results, writer, context, true), 0);
    }
}

TEST(ResultsExport, WritersFedInBatchesWriteWhatTheFinishedExportWrites)
{
    for (RESULTS_EXPORT_FORMAT format : {EXPORT_RESULTS_FORMAT_TEXT, EXPORT_RESULTS_FORMAT_XML}) {
        ResultTree growing;
        MemoryStream stream;
        CALLBACK_DATA_WRITE_TO_FILE data;
        FNPROCESS_RESULT writer = nullptr;
        ASSERT_EQ(ResultsExportStart(&data, stream.gio, format, &writer), 0);
        growAndHandOver(growing, 150, writer, &data);
        EXPECT_EQ(ResultsExportEnd(&data, 0), 0);

        ResultTree finished;
        growAndHandOver(finished, 150, nullptr, nullptr);
        const std::string expected = exported(finished.results, format);
        EXPECT_EQ(stream.text(), expected) << format;
        const char *last = format == EXPORT_RESULTS_FORMAT_TEXT ? "record [149] (298)" : "iteration=\"149\" startpos=\"298\"";
        EXPECT_NE(expected.find(last), std::string::npos) << expected;
    }
}

} // namespace
