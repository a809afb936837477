// The formats catalogue read from formats.xml documents written by the tests: the shapes the
// catalogue takes, hostile and broken documents, and a catalogue compared with what Python's
// xml.etree reads from the same file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corpustest.h"
#include "formatsreader.h"
#include "ownedstring.h"

namespace
{

// Null becomes "-", whereas an empty string stays empty, so the summaries can tell a missing value
// from one that is present but empty.
std::string text(HSTRING string)
{
    const char *utf8 = string ? StringGetUtf8String(string) : nullptr;
    return utf8 ? utf8 : "-";
}

// For lists whose entries are pointers to records. The element type isn't checked, so T must match
// the list, and index must be below cUsedEntries. Extensions hold strings directly and are read
// without this helper.
template <typename T> T *at(const DYNAMIC_ARRAY &list, int32_t index)
{
    return static_cast<T **>(list.pEntries)[index];
}

// The catalogue as lines: "format", then one line per record in list order.
std::vector<std::string> Summary(FORMATS *formats)
{
    std::vector<std::string> lines;
    for (int32_t i = 0; i < formats->Formats.cUsedEntries; ++i) {
        FORMAT *format = nullptr;
        EXPECT_EQ(FormatsQueryFormatByIndex(formats, i, &format), 0);
        lines.push_back("format");
        // Records are listed by kind in a fixed sequence: names, types, grammars, specifications,
        // descriptions. Only the order within one kind reflects the document, so a grammar written
        // before a name still appears after it.
        for (int32_t j = 0; j < format->Names.cUsedEntries; ++j) {
            auto *name = at<FORMAT_NAME>(format->Names, j);
            lines.push_back("name " + text(name->hLong) + "|" + text(name->hShort));
        }
        for (int32_t j = 0; j < format->Types.cUsedEntries; ++j) {
            auto *type = at<FORMAT_TYPE>(format->Types, j);
            std::string line = "type " + text(type->hUti) + "|" + text(type->hMimeType) + "|";
            // These entries are string handles themselves, not pointers to records. The comma goes
            // in front of each one but the first, and with no extensions the line ends in "|".
            for (int32_t k = 0; k < type->Extensions.cUsedEntries; ++k)
                line += (k ? "," : "") + text(static_cast<HSTRING *>(type->Extensions.pEntries)[k]);
            lines.push_back(line);
        }
        for (int32_t j = 0; j < format->Grammars.cUsedEntries; ++j) {
            auto *grammar = at<FORMAT_GRAMMAR>(format->Grammars, j);
            lines.push_back("grammar " + text(grammar->hUrl) + "|" + text(grammar->hAppLink));
        }
        for (int32_t j = 0; j < format->Specifications.cUsedEntries; ++j)
            lines.push_back("specification");
        for (int32_t j = 0; j < format->Descriptions.cUsedEntries; ++j)
            lines.push_back("description " + text(at<FORMAT_DESCRIPTION>(format->Descriptions, j)->hText));
    }
    return lines;
}

struct Catalogue {
    // All members are initialised before this body, so the log is ready to take messages during
    // the read, and formats and rc hold their defaults until the call sets them.
    explicit Catalogue(const std::string &xml)
    {
        rc = FormatsReadFromMemory(xml.data(), xml.size(), log.log, &formats);
    }
    // Frees the catalogue when a test ends, also after a failed assertion. For a refused document
    // formats is null and is passed on as such. The log member is destroyed after this body, so it
    // outlives the catalogue.
    ~Catalogue() { FormatsDestroy(formats); }
    RecordingLog log;
    FORMATS *formats = nullptr;
    // Starts at -1 so that it can't be taken for the success code 0 before the read has answered.
    RC rc = -1;
};

struct ShapeCase {
    const char *name;
    const char *xml;
    std::vector<std::string> summary;
};

// gtest finds this function through the namespace of its argument and uses it to show the case by
// name in messages, in place of a dump of the structure's bytes.
void PrintTo(const ShapeCase &c, std::ostream *out) { *out << c.name; }

// An extension attribute of only blanks and commas gives a type with no extensions, not empty
// ones. A name inside an unknown element still belongs to the surrounding format. A comment splits
// the description into two pieces, and the second replaces the first, leaving "last".
const ShapeCase kShapes[] = {
    {"extensions_split_at_blanks_and_commas",
     R"(<formats><format><type uti="public.jpeg" mimetype="image/jpeg" extension="jpg, jpeg,jpe"/></format></formats>)",
     {"format", "type public.jpeg|image/jpeg|jpg,jpeg,jpe"}},
    {"missing_attributes_stay_empty",
     R"(<formats><format><name/><type extension=" , "/><grammar applink="a"/></format></formats>)",
     {"format", "name -|-", "type -|-|", "grammar -|a"}},
    {"unknown_element_children_still_count",
     R"(<formats><format><group><name long="PNG" short="png"/></group></format></formats>)",
     {"format", "name PNG|png"}},
    {"description_keeps_the_last_piece",
     R"(<formats><format><description>first<!-- c -->last</description></format></formats>)",
     {"format", "description last"}},
    {"text_in_formats_and_format_ignored",
     R"(<?xml version="1.0"?><formats>stray<format>more<specification>s</specification></format></formats>)",
     {"format", "specification"}},
    {"empty_grammar_tag_added_at_once",
     R"(<formats><format><grammar url="https://h/png.grammar"/><name long="A"/></format><format/></formats>)",
     {"format", "name A|-", "grammar https://h/png.grammar|-", "format"}},
    {"records_in_document_order",
     R"(<formats><format><name long="1"/><name long="2"/><description/></format></formats>)",
     {"format", "name 1|-", "name 2|-", "description -"}},
};

class FormatsShapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(FormatsShapes, ReadAsWritten)
{
    const ShapeCase &c = GetParam();
    Catalogue catalogue(c.xml);
    // ASSERT, because Summary reads through the formats pointer, which is null when the read was
    // refused.
    ASSERT_EQ(catalogue.rc, 0);
    EXPECT_EQ(Summary(catalogue.formats), c.summary);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatsShapes, testing::ValuesIn(kShapes),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Formats, NameAndGrammarQueriesAnswerOutOfRangeWhenMissing)
{
    Catalogue catalogue(R"(<formats><format><type uti="u"/></format>
        <format><name long="N"/><grammar url="U"/></format></formats>)");
    ASSERT_EQ(catalogue.rc, 0);
    FORMAT *format = nullptr;
    FORMAT_NAME *name = nullptr;
    FORMAT_GRAMMAR *grammar = nullptr;
    ASSERT_EQ(FormatsQueryFormatByIndex(catalogue.formats, 0, &format), 0);
    // The first format has a type but no name or grammar, so both queries must answer out of range
    // and name must stay null.
    EXPECT_EQ(FormatQueryName(format, &name), RC_OUT_OF_RANGE);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(FormatQueryGrammarUrl(format, &grammar), RC_OUT_OF_RANGE);
    ASSERT_EQ(FormatsQueryFormatByIndex(catalogue.formats, 1, &format), 0);
    ASSERT_EQ(FormatQueryName(format, &name), 0);
    EXPECT_EQ(text(name->hLong), "N");
    ASSERT_EQ(FormatQueryGrammarUrl(format, &grammar), 0);
    EXPECT_EQ(text(grammar->hUrl), "U");
    // format still points to the second record from the call above, so finding null afterwards
    // shows that the failing query clears its output. Valid indexes here are 0 and 1.
    EXPECT_EQ(FormatsQueryFormatByIndex(catalogue.formats, 2, &format), RC_OUT_OF_RANGE);
    EXPECT_EQ(format, nullptr);
    EXPECT_EQ(FormatsQueryFormatByIndex(catalogue.formats, -1, &format), RC_OUT_OF_RANGE);
    // A null catalogue is reported as a bad parameter, not as an index out of range.
    EXPECT_EQ(FormatsQueryFormatByIndex(nullptr, 0, &format), RC_INVALID_PARAMETER);
}

TEST(Formats, TextUnderAnotherRootIsAnInvalidCatalogue)
{
    Catalogue catalogue("<catalogue>\n  <x>text</x></catalogue>");
    EXPECT_EQ(catalogue.rc, RC_INVALID_FORMAT);
    EXPECT_EQ(catalogue.formats, nullptr);
    ASSERT_EQ(catalogue.log.messages.size(), 1u);
    const Message &m = catalogue.log.messages[0];
    EXPECT_EQ(m.tag, "FRM");
    EXPECT_EQ(m.text, "Invalid format of formats.xml file");
    EXPECT_EQ(m.number, 2000);
    EXPECT_EQ(m.severity, SEVERITY_ERROR);
    EXPECT_EQ(m.line, 2);
}

struct BadCase {
    const char *name;
    // A std::string, unlike the literal in ShapeCase, because some rows build their document: one
    // by cutting kGood short, another by repeating a character.
    std::string xml;
    RC rc;
    bool wellFormed; // what xmllint says of it
};

void PrintTo(const BadCase &c, std::ostream *out) { *out << c.name; }

const char kGood[] = R"(<formats><format><name long="PNG"/><grammar url="u"/></format></formats>)";

// The code tells two kinds of refusal apart: RC_XML_READ where the parser gives up,
// RC_INVALID_FORMAT where the XML is well formed but not a catalogue. Entities of the document's
// own are refused too, even a harmless internal one. The 40 characters of "truncated" end inside
// the grammar tag. In the amplification row each entity is ten of the one before: a is 10
// characters, b 100, up to 10,000,000 for g, which is used three times.
const BadCase kBad[] = {
    {"unclosed_element", "<formats><format><name long=\"a\"></format></formats>", RC_XML_READ, false},
    {"truncated", std::string(kGood).substr(0, 40), RC_XML_READ, false},
    {"not_xml", "\x89PNG\r\n\x1a\n", RC_XML_READ, false},
    {"empty", "", RC_XML_READ, false},
    {"two_roots", "<formats/><formats/>", RC_XML_READ, false},
    {"name_outside_format", "<formats><name long=\"a\"/></formats>", RC_INVALID_FORMAT, true},
    {"format_in_format", "<formats><format><format/></format></formats>", RC_INVALID_FORMAT, true},
    {"name_in_name", "<formats><format><name><name/></name></format></formats>", RC_INVALID_FORMAT, true},
    {"internal_entity",
     "<!DOCTYPE formats [<!ENTITY e \"PNG\">]><formats><format><name long=\"&e;\"/></format></formats>",
     RC_INVALID_FORMAT, true},
    {"external_entity",
     "<!DOCTYPE formats [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><formats><format>"
     "<description>&e;</description></format></formats>",
     RC_INVALID_FORMAT, true},
    {"entity_amplification",
     "<!DOCTYPE formats [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
     "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
     "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
     "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]><formats><format><name long=\"&g;&g;&g;\"/>"
     "</format></formats>",
     RC_XML_READ, false},
    {"attribute_past_the_parser_limit",
     "<formats><format><name long=\"" + std::string(10000001, 'x') + "\"/></format></formats>",
     RC_XML_READ, false},
};

class FormatsBadInput : public testing::TestWithParam<BadCase> {};

TEST_P(FormatsBadInput, HandsNothingOut)
{
    const BadCase &c = GetParam();
    Catalogue catalogue(c.xml);
    EXPECT_EQ(catalogue.rc, c.rc);
    EXPECT_EQ(catalogue.formats, nullptr);
    // At least one message is required only when parsing failed. For the other code the loop below
    // checks whatever messages there are, which may be none.
    if (c.rc == RC_XML_READ)
        EXPECT_FALSE(catalogue.log.messages.empty());
    for (const Message &m : catalogue.log.messages) {
        EXPECT_EQ(m.tag, "FRM");
        // "root:" is how a line of /etc/passwd, the file named by the external entity, usually
        // begins. Finding it would mean that the file's contents had reached the log.
        EXPECT_EQ(m.text.find("root:"), std::string::npos) << m.text;
    }
    TempFolder folder;
    int status = 0;
    // Asks xmllint about the same document to confirm the table's wellFormed column, so that a
    // row's expected code doesn't rest on a wrong idea of its syntax. --noout leaves only the exit
    // status of interest, and --nonet keeps it off the network.
    CommandOutput(std::string(QUILVAR_XMLLINT) + " --noout --nonet '" +
                      folder.write("formats.xml", c.xml) + "' 2>/dev/null",
                  &status);
    EXPECT_EQ(status == 0, c.wellFormed);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatsBadInput, testing::ValuesIn(kBad),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Formats, ReadsWhatPythonReads)
{
    // Names with markup characters, non-ASCII text, CDATA-free descriptions on several lines.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<formats>\n";
    // Every third format, from 0 to 39, goes without a grammar, so the comparison covers formats
    // with and without one. Each type separates its extensions with both a comma and a blank.
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        xml += "  <format>\n    <name long=\"Format &lt;" + n + "&gt; &amp; &quot;Ä€\" short=\"f" + n +
               "\"/>\n    <type uti=\"org.x.f" + n + "\" mimetype=\"application/x-f" + n +
               "\" extension=\"f" + n + ",g" + n + " h" + n + "\"/>\n" +
               (i % 3 ? "    <grammar url=\"https://example.invalid/f" + n + ".grammar\"/>\n" : "") +
               "    <description>Line one of " + n + "\nline two &amp; 日本</description>\n  </format>\n";
    }
    xml += "</formats>\n";
    TempFolder folder;
    const std::string path = folder.write("formats.xml", xml);
    // The script prints the same lines as Summary, with "-" for a missing attribute and the
    // records grouped by kind in the same sequence. A change to the layout of Summary has to be
    // made here as well.
    const std::vector<std::string> python = PythonLines(folder, R"PY(
import sys, re, xml.etree.ElementTree as ET
v = lambda e, k: e.get(k) if e.get(k) is not None else '-'
for f in ET.parse(sys.argv[1] + '/formats.xml').getroot().iter('format'):
    print('format')
    for n in f.iter('name'): print('name %s|%s' % (v(n, 'long'), v(n, 'short')))
    for t in f.iter('type'):
        print('type %s|%s|%s' % (v(t, 'uti'), v(t, 'mimetype'),
              ','.join(p for p in re.split('[ \t,]', t.get('extension', '')) if p)))
    for g in f.iter('grammar'): print('grammar %s|%s' % (v(g, 'url'), v(g, 'applink')))
    for d in f.iter('description'): print('description ' + (d.text or '-'))
)PY");
    Catalogue catalogue(readFile(path));
    ASSERT_EQ(catalogue.rc, 0);
    // Python prints a description's line break as a line of its own.
    std::vector<std::string> ours;
    // Cuts each of our lines at its breaks to match. A description such as "Line one of 0", a
    // break and "line two" becomes two entries, the first starting with "description ". The text
    // after the last break is added below, which also covers lines without a break.
    for (const std::string &line : Summary(catalogue.formats)) {
        size_t start = 0;
        for (size_t end; (end = line.find('\n', start)) != std::string::npos; start = end + 1)
            ours.push_back(line.substr(start, end - start));
        ours.push_back(line.substr(start));
    }
    EXPECT_EQ(ours, python);
    EXPECT_EQ(catalogue.log.messages.size(), 0u);
}

TEST(Formats, InstalledGrammarsBecomeFormats)
{
    FORMATS *formats = nullptr;
    ASSERT_EQ(FormatsCreate(&formats), 0);
    // The extensions are split by the same rule as in a document: "png,apng  x" gives three
    // entries, and the two blanks in a row don't produce an empty one.
    Text url("file:///home/u/Grammars/png.grammar"), name("PNG grammar"), uti("public.png"),
        extensions("png,apng  x");
    ASSERT_EQ(FormatsAddInstalledGrammar(formats, url, name, uti, extensions), 0);
    // With every value null the call still succeeds and adds a format with one name, one type and
    // one grammar record, all without values. That is the second group of lines expected below.
    ASSERT_EQ(FormatsAddInstalledGrammar(formats, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Summary(formats),
              (std::vector<std::string>{"format", "name PNG grammar|-", "type public.png|-|png,apng,x",
                                        "grammar file:///home/u/Grammars/png.grammar|-", "format",
                                        "name -|-", "type -|-|", "grammar -|-"}));
    EXPECT_EQ(FormatsAddInstalledGrammar(nullptr, url, name, uti, extensions), RC_INVALID_PARAMETER);
    // This catalogue was made with FormatsCreate and not through the Catalogue helper, so the test
    // has to free it itself, which also lets it check the result.
    EXPECT_EQ(FormatsDestroy(formats), 0);
}

} // namespace
