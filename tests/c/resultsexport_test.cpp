// Results export: the text and XML of a small tree byte for byte (blocks, masks, positions with
// bits, empty structures before siblings, fixed-value names), the empty parse, hostile names
// and values in XML, a tree of every kind of value written to files and read back (xmllint,
// libxml2), the writers fed in batches while a tree grows, and failures of the stream (a full
// disk among them), of a value's text and of unknown formats and result types.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "elementstructure.h"
#include "resultsexport.h"
#include "resultspriv.h"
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
    // Destroying has to succeed in both states a test can leave the stream in: still open after a
    // text export, or already closed after an XML export.
    ~MemoryStream() { EXPECT_EQ(GioDestroy(gio), 0); }
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;
    // The stream lends its buffer, so the bytes are copied into a string that may outlive the
    // stream. The length is the count of used entries, not a terminator, so a zero byte in the
    // output would show up in a comparison.
    std::string text() const
    {
        BYTEBUFFER *buffer = nullptr;
        EXPECT_EQ(GioQueryMemBufferRef(gio, &buffer), 0);
        return std::string(reinterpret_cast<const char *>(buffer->pEntries), buffer->cUsedEntries);
    }
    GIO *gio = nullptr;
};

// Runs one export into a stream of its own and checks the returned code against expected. The
// bytes come back after a failure too, so a test can compare partial output or see that a refused
// export wrote nothing.
std::string exported(RESULTS *results, RESULTS_EXPORT_FORMAT format, RC expected = 0)
{
    MemoryStream stream;
    EXPECT_EQ(ResultsExportToFile(results, stream.gio, format), expected);
    return stream.text();
}

// xmlReadMemory gives null for text that is not well-formed, and xmlFreeDoc accepts that null.
// After the free the pointer is compared but the document is not touched. XML_PARSE_NONET keeps
// the parser off the network, and export.xml is just a name for its messages.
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
    // Masks attach to the number added last, so both calls must directly follow flags. Their
    // values are the masked parts of 0x23: 0x23 & 0x0F is 3 and 0x23 & 0xF0 is 0x20.
    t.addMask(t.mask("low", 0x0F), t.unsignedValue(3));
    t.addMask(t.mask("high", 0xF0), t.unsignedValue(0x20, "Big"));
    t.add(t.element(ELEMENT_STRING, "tag"), 24, t.stringValue("abc"));
    STRUCTURE_ELEMENT *kind = t.number("kind");
    // The name sits on the element's fixed value, while the result added below holds a plain 1.
    // The export has to match the two to write "On", unlike the mask above, whose value brings its
    // name "Big" along.
    EXPECT_EQ(StructureElementAddFixedValue(kind, t.unsignedValue(1, "On")), 0);
    t.add(kind, 8, t.unsignedValue(1));
    // The fields take 16 + 8 + 24 + 8 = 56 bits; closing at 64 leaves a rest of 8 bits. The next
    // linked structure therefore starts at byte 8 and not at byte 7.
    t.end(64);
    // Bit 83 is byte 10 and bit 3, shown as 10:3, and the iteration is 1. Being unlinked, the
    // chunk does not move the position of what follows: Empty still starts at byte 8.
    t.start("Chunk", 83, 1, false);
    t.add(t.element(ELEMENT_BINARY, "data"), 16, t.binaryValue({1, 2}));
    t.add(t.element(ELEMENT_OFFSET, "next"), 8, t.unsignedValue(16));
    t.end();
    // An empty structure takes no room, so Tail starts at the same byte 8. A sibling after it
    // shows that the writers close the empty block before they open the next one.
    t.start("Empty");
    t.end();
    t.start("Tail");
    t.add(t.number("count"), 8, t.unsignedValue(7));
    t.end();
}

// A structure line shows its iteration in square brackets and its start in round ones, as bytes
// with bits after a colon when there are any. Binary text ends in a blank after each byte, hence
// the two blanks before [0] on the data line. A number puts the fixed value's name before the
// value (On: 1), a mask puts it after (0x20: Big).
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

// The root result becomes the results element and gets no structure of its own. Blanks in a
// structure's name turn into "_", and a structure without children is a single closed tag. The
// display attribute is absent for numbers with no display set, while the offset carries hex
// without being told. On a number fixedval comes before value, on a mask after it, so the order of
// attributes matters to this comparison.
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
    // The comparison above would also pass if the expected constant itself were malformed, so
    // libxml2 judges the output independently.
    EXPECT_TRUE(parses(xml));
}

// Without results the text is empty, with not even a Root line. The XML still needs its results
// element, because a document without a root element is not well-formed.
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
        // The pointer starts out non-null on purpose: the null check below then proves that the
        // refused start cleared it, so that a caller cannot go on with a stale writer.
        FNPROCESS_RESULT writer = ProcessResultWriteToTextFile;
        EXPECT_EQ(ResultsExportStart(&data, stream.gio, format, &writer), RC_INVALID_PARAMETER);
        EXPECT_EQ(writer, nullptr);
        // Ending after a refused start must work on the same context and hand back the code passed
        // in, so a caller can end without a special case for the refusal.
        EXPECT_EQ(ResultsExportEnd(&data, RC_INVALID_PARAMETER), RC_INVALID_PARAMETER);
        EXPECT_EQ(stream.text(), "");
    }
}

// A structure without a name is shown as Root in both formats. A mask with neither name nor value
// leaves an empty name before its bracket in the text and a bare mask tag in the XML. Two levels
// close before next opens, and the 8 bits of n put next at byte 1.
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
    // XML 1.0 cannot hold U+0001, U+0002 or U+FFFE (the bytes EF BF BE), not even as character
    // references, so these need an escape of their own. The tab is legal, but a parser would turn
    // a raw one in an attribute into a blank.
    t.add(t.element(ELEMENT_STRING, "ctl\x01name"), 8, t.stringValue("x\x02<&>\"\xEF\xBF\xBEz\ttab"));
    t.end();
    const std::string xml = exported(t.results, EXPORT_RESULTS_FORMAT_XML);
    EXPECT_TRUE(parses(xml)) << xml;
    // The apostrophe stays as it is because the attribute is enclosed in double quotes.
    EXPECT_NE(xml.find("<structure name=\"a_&lt;b&gt;_&amp;_&quot;c&quot;_'d'\""), std::string::npos) << xml;
    // Characters that XML cannot hold appear as a backslash, u and four hex digits, in names as in
    // values. The tab is written as a character reference, which survives the normalization of
    // attribute values.
    EXPECT_NE(xml.find("<string name=\"ctl\\u0001name\" iteration=\"0\" "
                       "value=\"x\\u0002&lt;&amp;&gt;&quot;\\uFFFEz&#9;tab\"/>"),
              std::string::npos)
        << xml;
    // The text format escapes nothing: control characters, quotes and the bytes of U+FFFE pass
    // through unchanged.
    EXPECT_EQ(exported(t.results, EXPORT_RESULTS_FORMAT_TEXT),
              " Root [0] (0)\n {\n    a <b> & \"c\" 'd' [0] (0)\n    {\n"
              "        ctl\x01name: \"x\x02<&>\"\xEF\xBF\xBEz\ttab\" [0]\n    }\n }\n");
}

TEST(ResultsExport, KindsWithoutOwnXmlAreWrittenAfterATrace)
{
    ResultTree t;
    t.start("s");
    t.add(t.element(ELEMENT_CUSTOM, "varint"), 8, t.unsignedValue(300));
    // The element is binary but its value is a number, so the export has to write 9 and must not
    // expect bytes.
    t.add(t.element(ELEMENT_BINARY, "sum"), 8, t.unsignedValue(9)); // a computed value
    t.end();
    // The capture has to exist before the export runs, or the message would be missed. The trace
    // is no failure: exported still expects the code 0.
    TraceCapture trace;
    const std::string xml = exported(t.results, EXPORT_RESULTS_FORMAT_XML);
    EXPECT_TRUE(trace.contains("XML writing for type '2' not implemented"));
    EXPECT_NE(xml.find("<custom name=\"varint\" iteration=\"0\" value=\"300\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<binary name=\"sum\" iteration=\"0\" value=\"9\"/>"), std::string::npos) << xml;
}

// Structures nested six deep: every level indented by four blanks more, in text and XML.
TEST(ResultsExport, DeepNestingIndentsEveryLevel)
{
    ResultTree t;
    const int kDepth = 6;
    // Starting without ending in between puts each structure inside the one before. The number
    // added after the loop is thus at level 7, which gives the 28 blanks searched for below.
    for (int level = 1; level <= kDepth; ++level)
        t.start(("s" + std::to_string(level)).c_str());
    t.add(t.number("n"), 8, t.unsignedValue(1));
    for (int level = 1; level <= kDepth; ++level)
        t.end();
    const std::string text = exported(t.results, EXPORT_RESULTS_FORMAT_TEXT);
    const std::string xml = exported(t.results, EXPORT_RESULTS_FORMAT_XML);
    for (int level = 1; level <= kDepth; ++level) {
        SCOPED_TRACE(level);
        const std::string blanks(size_t(level) * 4, ' ');
        const std::string name = "s" + std::to_string(level);
        // The newline at the front of the pattern pins the exact indentation. Without it, the
        // blanks of level 1 would also match inside the deeper indentation of another level.
        EXPECT_NE(text.find("\n" + blanks + name + " [0] (0)\n" + blanks + "{\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\n" + blanks + "}\n"), std::string::npos) << text;
        EXPECT_NE(xml.find("\n" + blanks + "<structure name=\"" + name + "\""), std::string::npos) << xml;
        EXPECT_NE(xml.find("\n" + blanks + "</structure>\n"), std::string::npos) << xml;
    }
    EXPECT_NE(text.find("\n" + std::string(28, ' ') + "n: 1 [0]\n"), std::string::npos) << text;
    EXPECT_NE(xml.find("\n" + std::string(28, ' ') + "<number name=\"n\""), std::string::npos) << xml;
    EXPECT_TRUE(parses(xml));
}

// What an export takes once from an element, a mask or a name holds for that export only:
// renamed, redisplayed and given a fixed value, they show anew in the next export.
TEST(ResultsExport, ChangedDefinitionsShowInTheNextExport)
{
    ResultTree t;
    STRUCTURE_ELEMENT *flags = t.number("flags", NUMBER_DISPLAY_HEX);
    MASK *low = t.mask("low", 0x0F);
    t.start("s");
    t.add(flags, 8, t.unsignedValue(0x23));
    t.addMask(low, t.unsignedValue(3));
    t.end();
    EXPECT_EQ(exported(t.results, EXPORT_RESULTS_FORMAT_TEXT),
              " Root [0] (0)\n {\n    s [0] (0)\n    {\n        flags: 0x23 [0]\n"
              "        {\n            low (0xF): 0x3\n        }\n    }\n }\n");

    // The results are not rebuilt: the changes go to the element and the mask that the tree
    // already uses. The value 0x23 added before now matches the new fixed value and, with the
    // decimal display, shows as "Set: 35".
    ASSERT_EQ(StructureElementSetName(flags, t.text("bits & <more>")), 0);
    ASSERT_EQ(StructureElementNumberSetDisplay(flags, NUMBER_DISPLAY_DECIMAL), 0);
    ASSERT_EQ(StructureElementAddFixedValue(flags, t.unsignedValue(0x23, "Set")), 0);
    ASSERT_EQ(MaskSetName(low, t.text("nibble")), 0);
    EXPECT_EQ(exported(t.results, EXPORT_RESULTS_FORMAT_TEXT),
              " Root [0] (0)\n {\n    s [0] (0)\n    {\n        bits & <more>: Set: 35 [0]\n"
              "        {\n            nibble (0xF): 0x3\n        }\n    }\n }\n");
    const std::string xml = exported(t.results, EXPORT_RESULTS_FORMAT_XML);
    // Blanks stay in an element's name, and markup is escaped. Setting the display to decimal
    // explicitly brings the display attribute, which a number without a set display lacks.
    EXPECT_NE(xml.find("<number name=\"bits &amp; &lt;more&gt;\" iteration=\"0\" display=\"decimal\" "
                       "fixedval=\"Set\" value=\"35\">\n            <mask name=\"nibble\" value=\"0x3\"/>"),
              std::string::npos)
        << xml;
    EXPECT_TRUE(parses(xml));
}

// One string that names a structure's start and an element result of that structure element:
// in XML the structure's form has blanks as "_", the element's keeps them.
TEST(ResultsExport, NameOfAStructureAndOfAnElementKeepsEachForm)
{
    ResultTree t;
    HSTRUCTURE structure = t.structure("two words");
    // The element has no name of its own, so its result shows the name of the structure set below.
    // Both forms thus come from one string, and a form remembered for one use must not leak into
    // the other.
    STRUCTURE_ELEMENT *element = t.element(ELEMENT_STRUCTURE, nullptr);
    ASSERT_EQ(StructureElementStructureSetStructure(element, structure), 0);
    ASSERT_NE(t.startOf(structure), nullptr);
    t.add(element, 8, t.stringValue("1"));
    t.end();
    const std::string xml = exported(t.results, EXPORT_RESULTS_FORMAT_XML);
    EXPECT_NE(xml.find("<structure name=\"two_words\" iteration=\"0\" startpos=\"0\">\n"
                       "        <structure name=\"two words\" iteration=\"0\" value=\"1\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(exported(t.results, EXPORT_RESULTS_FORMAT_TEXT).find("    two words [0] (0)\n    {\n        two words: \"1\" [0]\n"),
              std::string::npos);
}

// ---- Files on disk ------------------------------------------------------------------------

// One field of the varied tree: how it is made, its value in the text and in the XML.
struct Field {
    const char *name;
    // Elements and values are made through functions because the table is shared, while each tree
    // needs its own objects.
    std::function<STRUCTURE_ELEMENT *(ResultTree &)> element;
    std::function<VALUE *(ResultTree &)> value;
    bool inlineCopy; /* kept as the mapper keeps plain numbers */
    std::string text;
    // The value as libxml2 returns it, after character references and entities are resolved, not
    // the raw bytes in the file.
    std::string xml;
};

// Every character from U+0001 to U+007F, and as libxml2 reads it back from the export: the
// controls XML cannot hold as "\\uXXXX".
std::string allOfAscii()
{
    std::string text;
    // The step past 127 turns a signed char negative, which ends the loop after 127 characters.
    // Zero is left out by starting at 1.
    for (char c = 1; c > 0; ++c)
        text += c;
    return text;
}

std::string allOfAsciiInXml()
{
    std::string text;
    for (char c = 1; c > 0; ++c) {
        // Seven bytes are needed: the backslash, the u, four digits and the terminator.
        char escape[8];
        snprintf(escape, sizeof escape, "\\u%04X", unsigned(c));
        text += c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? std::string(escape) : std::string(1, c);
    }
    return text;
}

// The short helpers each return a maker for one kind of element or value. They capture their
// arguments by copy, since the makers live on in the static table after the helper calls have
// returned. The names "n" and "e" are placeholders that buildVaried replaces.
const std::vector<Field> &variedFields()
{
    auto number = [](NUMBER_DISPLAY_TYPE display) {
        return [display](ResultTree &t) { return t.number("n", display); };
    };
    auto of = [](STRUCTURE_ELEMENT_TYPE kind) {
        return [kind](ResultTree &t) { return t.element(kind, "e"); };
    };
    auto u = [](uint64_t n) { return [n](ResultTree &t) { return t.unsignedValue(n); }; };
    auto i = [](int64_t n) { return [n](ResultTree &t) { return t.signedValue(n); }; };
    auto f = [](double n) { return [n](ResultTree &t) { return t.floatValue(n); }; };
    auto text = [](std::string s) { return [s](ResultTree &t) { return t.stringValue(s); }; };
    // The rows cover the extremes and the special cases: 8 in octal is 10o, an unsigned 7 ignores
    // the exponent display, and 13 bytes of binary data show the first twelve and then dots.
    // Strings are quoted in the text but not in the XML. The table is built once, so both the tree
    // and the expectations come from the same rows.
    static const std::vector<Field> fields = {
        {"u decimal", number(NUMBER_DISPLAY_NOT_SET), u(200), false, "200", "200"},
        {"u inline", number(NUMBER_DISPLAY_DECIMAL), u(4000000000u), true, "4000000000", "4000000000"},
        {"u hex max", number(NUMBER_DISPLAY_HEX), u(UINT64_MAX), true, "0xFFFFFFFFFFFFFFFF",
         "0xFFFFFFFFFFFFFFFF"},
        {"u hex", number(NUMBER_DISPLAY_HEX), u(0xABCDEF), false, "0xABCDEF", "0xABCDEF"},
        {"u octal", number(NUMBER_DISPLAY_OCTAL), u(8), true, "10o", "10o"},
        {"u exponent", number(NUMBER_DISPLAY_EXPONENT), u(7), true, "7", "7"},
        {"s negative", number(NUMBER_DISPLAY_NOT_SET), i(-5), true, "-5", "-5"},
        {"s min", number(NUMBER_DISPLAY_DECIMAL), i(INT64_MIN), false, "-9223372036854775808",
         "-9223372036854775808"},
        {"s zero", number(NUMBER_DISPLAY_HEX), i(0), true, "0x0", "0x0"},
        {"f decimal", number(NUMBER_DISPLAY_NOT_SET), f(0.25), true, "0.250000", "0.250000"},
        {"f exponent", number(NUMBER_DISPLAY_EXPONENT), f(-1.5), false, "-1.500000e+00", "-1.500000e+00"},
        {"offset", of(ELEMENT_OFFSET), u(16), true, "0x10", "0x10"},
        {"markup", of(ELEMENT_STRING), text("a&b<c>d\"e'f&amp;"), false, "\"a&b<c>d\"e'f&amp;\"",
         "a&b<c>d\"e'f&amp;"},
        {"controls", of(ELEMENT_STRING), text("t\tn\nr\r\x01\x1F\x7F"), false,
         "\"t\tn\nr\r\x01\x1F\x7F\"", "t\tn\nr\r\\u0001\\u001F\x7F"},
        {"non-ASCII", of(ELEMENT_STRING), text("na\xC3\xAFve \xE6\x97\xA5 \xE2\x82\xAC \xF0\x9F\x98\x80"),
         false, "\"na\xC3\xAFve \xE6\x97\xA5 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
         "na\xC3\xAFve \xE6\x97\xA5 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"not a character", of(ELEMENT_STRING), text("\xEF\xBF\xBF\xEF\xBF\xBD"), false,
         "\"\xEF\xBF\xBF\xEF\xBF\xBD\"", "\\uFFFF\xEF\xBF\xBD"},
        {"empty", of(ELEMENT_STRING), text(""), false, "\"\"", ""},
        {"all of ASCII", of(ELEMENT_STRING), text(allOfAscii()), false, "\"" + allOfAscii() + "\"",
         allOfAsciiInXml()},
        {"binary", of(ELEMENT_BINARY),
         [](ResultTree &t) { return t.binaryValue({0, 1, 0x7F, 0x80, 0xFE, 0xFF, 2, 3, 4, 5, 6, 7, 8}); },
         false, "00 01 7F 80 FE FF 02 03 04 05 06 07 ...", "00 01 7F 80 FE FF 02 03 04 05 06 07 ..."},
    };
    return fields;
}

// Every field in a structure named with markup, off a byte boundary, a mask below the last
// field, and an empty structure.
void buildVaried(ResultTree &t)
{
    t.start("fields & <more>", 83);
    for (const Field &field : variedFields()) {
        STRUCTURE_ELEMENT *element = field.element(t);
        ASSERT_EQ(StructureElementSetName(element, t.text(field.name)), 0);
        // Both ways of adding use 8 bits and iteration 2, so the output must not reveal which one
        // stored the value. ASSERT_EQ returns from the function on failure, which is possible here
        // because it returns void.
        if (field.inlineCopy)
            ASSERT_EQ(ResultsAddStructureElementCopy(t.results, nullptr, element, 8, 2,
                                                     field.value(t), nullptr),
                      0);
        else
            t.add(element, 8, field.value(t), 2);
    }
    // The mask goes to the result added last, the binary field, so its block follows the last
    // field's line. Adding a row at the end of the table moves the mask to that row.
    t.addMask(t.mask("m\"<", 0xF0), t.unsignedValue(0xA0, "ten & six"));
    t.end();
    // Bit 160 is byte 20, which the text shows as (20).
    t.start("empty", 160);
    t.end();
}

// The export of results in format to path through a file stream; text closes the stream, so
// that a write that the stream's buffer held back fails here too.
RC exportToFile(RESULTS *results, RESULTS_EXPORT_FORMAT format, const std::string &path)
{
    GIO *gio = nullptr;
    EXPECT_EQ(GioCreateFile(&gio), 0);
    EXPECT_EQ(GioOpenFile(gio, GIO_OPEN_CREATE | GIO_OPEN_WRITE, path.c_str()), 0);
    RC rc = ResultsExportToFile(results, gio, format);
    // The XML writer closes the stream itself, so this is for text alone. After a failed export
    // the close is skipped, and the export's own error is returned.
    if (format == EXPORT_RESULTS_FORMAT_TEXT && rc == 0)
        rc = GioClose(gio);
    EXPECT_EQ(GioDestroy(gio), 0);
    return rc;
}

// xmlGetProp returns a copy that must be released with xmlFree. A missing attribute reads as
// "(none)", which keeps it apart from one that is present but empty, as the value of the field
// named empty is.
std::string attribute(xmlNodePtr node, const char *name)
{
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    std::string text = value ? reinterpret_cast<const char *>(value) : "(none)";
    xmlFree(value);
    return text;
}

// Written to files, the text holds every field's line, and the XML passes xmllint and
// libxml2 reads every name and value back as the export gave it.
TEST(ResultsExport, VariedTreeReadsBackFromFilesOnDisk)
{
    ResultTree t;
    buildVaried(t);
    TempFolder folder;
    EXPECT_EQ(exportToFile(t.results, EXPORT_RESULTS_FORMAT_TEXT, folder.file("r.txt")), 0);
    EXPECT_EQ(exportToFile(t.results, EXPORT_RESULTS_FORMAT_XML, folder.file("r.xml")), 0);

    std::string expected = " Root [0] (0)\n {\n    fields & <more> [0] (10:3)\n    {\n";
    for (const Field &field : variedFields())
        expected += std::string("        ") + field.name + ": " + field.text + " [2]\n";
    expected += "        {\n            m\"< (0xF0): 0xA0: ten & six\n        }\n    }\n"
                "    empty [0] (20)\n    {\n    }\n }\n";
    EXPECT_EQ(readFile(folder.file("r.txt")), expected);

    const std::string xml = folder.file("r.xml");
    // A missing xmllint gives a nonzero status as well, so the tool has to be installed for this
    // test to pass.
    EXPECT_EQ(std::system(("xmllint --noout " + xml).c_str()), 0);
    xmlDocPtr doc = xmlReadFile(xml.c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    // The indentation between tags is parsed into text nodes; the element functions of libxml2
    // step over them.
    xmlNodePtr structure = xmlFirstElementChild(xmlDocGetRootElement(doc));
    ASSERT_NE(structure, nullptr);
    EXPECT_EQ(attribute(structure, "name"), "fields_&_<more>");
    EXPECT_EQ(attribute(structure, "startpos"), "10:3");
    xmlNodePtr node = xmlFirstElementChild(structure), last = nullptr;
    for (const Field &field : variedFields()) {
        SCOPED_TRACE(field.name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(attribute(node, "name"), field.name);
        EXPECT_EQ(attribute(node, "iteration"), "2");
        EXPECT_EQ(attribute(node, "value"), field.xml);
        // node moves past the last field before the loop ends, so last remembers the element that
        // holds the mask.
        last = node;
        node = xmlNextElementSibling(node);
    }
    // Nothing may follow the last field. The mask must be its child, not a sibling.
    EXPECT_EQ(node, nullptr);
    xmlNodePtr mask = last ? xmlFirstElementChild(last) : nullptr;
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(attribute(mask, "name"), "m\"<");
    EXPECT_EQ(attribute(mask, "value"), "0xA0");
    EXPECT_EQ(attribute(mask, "fixedval"), "ten & six");
    xmlNodePtr empty = xmlNextElementSibling(structure);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(attribute(empty, "name"), "empty");
    EXPECT_EQ(xmlFirstElementChild(empty), nullptr);
    xmlFreeDoc(doc);
}

// A full disk fails either export with the stream's error.
TEST(ResultsExport, FullDiskFailsTheExport)
{
    ResultTree t;
    buildVaried(t);
    // On Linux /dev/full opens normally and fails writes as a disk without space does. A text
    // export may see that error only when the close in exportToFile flushes the buffer.
    for (RESULTS_EXPORT_FORMAT format : {EXPORT_RESULTS_FORMAT_TEXT, EXPORT_RESULTS_FORMAT_XML}) {
        TraceCapture trace;
        EXPECT_NE(exportToFile(t.results, format, "/dev/full"), 0) << format;
    }
}

// ---- Failures ----------------------------------------------------------------------------

TEST(ResultsExport, ValueWithoutTextFailsTheExportAfterClosingLines)
{
    ResultTree t;
    t.start("s");
    t.add(t.number("before"), 8, t.unsignedValue(1));
    // The test makes this element itself and so must release it, which it does after both exports
    // have used it.
    STRUCTURE_ELEMENT *reference = nullptr;
    ASSERT_EQ(StructureElementCreateStructureRef(&reference, t.text("ref")), 0);
    t.add(reference, 8, t.unsignedValue(2));
    t.add(t.number("after"), 8, t.unsignedValue(3));
    t.end();
    // The failing result leaves no line and stops the export, so after is missing too. The blocks
    // already open are still closed, which is also what keeps the XML below well-formed.
    EXPECT_EQ(exported(t.results, EXPORT_RESULTS_FORMAT_TEXT, RC_INVALID_PARAMETER),
              " Root [0] (0)\n {\n    s [0] (0)\n    {\n        before: 1 [0]\n    }\n }\n");
    const std::string xml = exported(t.results, EXPORT_RESULTS_FORMAT_XML, RC_INVALID_PARAMETER);
    EXPECT_TRUE(parses(xml)) << xml;
    StructureElementDestroy(reference);
}

TEST(ResultsExport, StreamThatCannotBeWrittenFailsTheExport)
{
    TempFolder folder;
    // The file must exist beforehand, because it is opened for reading without the create flag.
    const std::string path = folder.write("readonly.txt", "");
    for (RESULTS_EXPORT_FORMAT format : {EXPORT_RESULTS_FORMAT_TEXT, EXPORT_RESULTS_FORMAT_XML}) {
        ResultTree t;
        buildSample(t);
        GIO *gio = nullptr;
        ASSERT_EQ(GioCreateFile(&gio), 0);
        ASSERT_EQ(GioOpenFile(gio, GIO_OPEN_READ, path.c_str()), 0);
        // Opening succeeds, so the failure has to come from the writing. Any nonzero code will do,
        // as the exact one is not part of the check.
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
    // Without a context the XML writer has nowhere to store a failure, so the return value alone
    // reports it.
    EXPECT_EQ(ProcessResultWriteToXmlFile(group, nullptr), RC_INVALID_PARAMETER);
    // Although 0 is passed in, the failure kept in the context wins, so a caller that ignored the
    // writer's code still learns of it.
    EXPECT_EQ(ResultsExportEnd(&data, 0), RC_INVALID_PARAMETER); // the writer's failure
    EXPECT_EQ(ResultDestroy(group), 0);
}

// ---- Writing while a tree grows ------------------------------------------------------------

// Adds count structures of two numbers each, handing the results over after every structure
// as a parse does, and once more at the end; every hand-over goes to writer.
void growAndHandOver(ResultTree &t, int count, FNPROCESS_RESULT writer, void *context)
{
    // All records share these two elements; the results differ in value and iteration.
    STRUCTURE_ELEMENT *a = t.number("a");
    STRUCTURE_ELEMENT *b = t.number("b", NUMBER_DISPLAY_HEX);
    for (int i = 0; i < count; ++i) {
        // With 0 as the start the records follow one another. Two numbers of 8 bits make 2 bytes,
        // so record i starts at byte 2 * i.
        t.start("record", 0, i);
        t.add(a, 8, t.unsignedValue(uint64_t(i)));
        t.add(b, 8, t.unsignedValue(uint64_t(i * 3)));
        t.end();
        if (writer) {
            // false says that more results will come; the call after the loop passes true for the
            // finished tree.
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
        // All 151 hand-overs share one context, which must carry the open blocks from one batch to
        // the next. The export has to be ended before its output is compared.
        growAndHandOver(growing, 150, writer, &data);
        EXPECT_EQ(ResultsExportEnd(&data, 0), 0);

        ResultTree finished;
        // Without a writer the same tree grows with no hand-over, and the export then writes it in
        // one go as the reference.
        growAndHandOver(finished, 150, nullptr, nullptr);
        const std::string expected = exported(finished.results, format);
        EXPECT_EQ(stream.text(), expected) << format;
        // Guards against two outputs that are equal but cut short: the last record, 149, must be
        // there at byte 2 * 149 = 298.
        const char *last = format == EXPORT_RESULTS_FORMAT_TEXT ? "record [149] (298)" : "iteration=\"149\" startpos=\"298\"";
        EXPECT_NE(expected.find(last), std::string::npos) << expected;
    }
}

} // namespace
