// The grammar file reader: grammar files written by each test into its own folder, read into a
// grammar, and the model they give checked through the model's queries.
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "elementbinary.h"
#include "elementcustom.h"
#include "elementgrammar.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementscript.h"
#include "elementstring.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "gio.h"
#include "grammartest.h"
#include "mask.h"
#include "recordinglog.h"
#include "structurereader.h"
#include "tempfolder.h"
#include "tracecapture.h"
#include "value.h"

namespace
{

// A grammar file around the given structures: gfmt, grammar and its attributes.
std::string grammarFile(const std::string &structures,
                        const std::string &grammarAttributes = "start=\"Main\"",
                        const std::string &prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")
{
    return prolog + "<gfmt version=\"1.24\">\n<grammar name=\"Test\" " + grammarAttributes + ">\n" +
           structures + "\n</grammar>\n</gfmt>\n";
}

// One read of a file the test writes: the grammar, the log of the read, the outcome.
class ReadGrammar
{
  public:
    // Writes the text to test.grammar in the object's own folder and reads it back through the
    // file entry point, so the parser sees the bytes exactly as given. The return code goes to the
    // caller, while grammar, log, version, traces and errorOutput stay in the object for later
    // checks. Nothing is asserted here, because many tests expect the read to fail.
    RC read(const std::string &text, bool headerOnly = false)
    {
        const std::string path = m_folder.write("test.grammar", text);
        Text file(path.c_str());
        TraceCapture capture;
        // Googletest holds one capture of the standard error stream at a time, so this must be
        // paired with GetCapturedStderr on each path. Only the read stands between the two calls,
        // and its code is kept in rc until the capture has ended.
        testing::internal::CaptureStderr();
        const RC rc = GrammarReadFromFile(grammar, version, file, log.log, headerOnly);
        errorOutput = testing::internal::GetCapturedStderr();
        traces = capture.messages();
        return rc;
    }

    // Compares whole messages, not parts of them, so an expected trace must carry the exact
    // wording, including the quotes around names and codes.
    bool traced(const std::string &text) const
    {
        for (const std::string &message : traces)
            if (message == text)
                return true;
        return false;
    }

    // Every trace and log line of the read, for a failure's message.
    std::string report() const
    {
        // Built from the stored traces and the log, so it is useful only after read has run. Log
        // lines carry their line and column, as in "log 6:15 text", which helps to find the place
        // in the generated grammar.
        std::string text;
        for (const std::string &message : traces)
            text += "trace: " + message + "\n";
        for (const Message &message : log.messages)
            text += "log " + std::to_string(message.line) + ":" + std::to_string(message.column) +
                    " " + message.text + "\n";
        return text;
    }

    // The top-level structure of this name; fails the test when there is none.
    HSTRUCTURE structure(const char *name)
    {
        // Failures here are recorded with EXPECT, so the test runs on and gets whatever found
        // holds, which is null if the query set nothing. Callers that go on to use the structure's
        // contents guard with their own ASSERT where that matters.
        Text text(name);
        HSTRUCTURE found = nullptr;
        bool present = false;
        EXPECT_EQ(GrammarQueryNodeByName(grammar, text, &found, &present), 0);
        EXPECT_TRUE(present) << name;
        return found;
    }

    // The element of this name in structure (null when it is not there).
    static STRUCTURE_ELEMENT *element(HSTRUCTURE structure, const char *name)
    {
        // Absence is a normal answer here: present is not checked, and only an error code from the
        // query fails the test. That lets callers compare the result with null themselves. It is
        // static because it needs no read of its own, so nested structures and structures held
        // after the read can be searched too.
        Text text(name);
        STRUCTURE_ELEMENT *found = nullptr;
        bool present = false;
        EXPECT_EQ(StructureQueryElementByName(structure, text, &found, &present), 0);
        return found;
    }

    // Looks up the top-level structure first and then the element in it, and in contrast to the
    // static overload treats a missing element as a failure. The message prints both names, for
    // example "Main.n", since the same element name can occur in several structures.
    STRUCTURE_ELEMENT *element(const char *structureName, const char *name)
    {
        STRUCTURE_ELEMENT *found = element(structure(structureName), name);
        EXPECT_NE(found, nullptr) << structureName << "." << name;
        return found;
    }

    // Restricts the search to messages tagged "SRD", the tag under which the tests expect both the
    // reader's own reports and the schema violations.
    bool logged(const std::string &text) const { return hasMessage(log.messages, "SRD", text); }

    // Whether the parser's own fault reached the log with its place.
    bool loggedParserFault() const
    {
        // Number and tag alone don't identify a parser fault, because a schema violation is logged
        // as "SRD" 2000 as well, with SEVERITY_ERROR. The fatal severity tells the two apart.
        // Text, line and column must be filled in, but their values are left open, as the wording
        // belongs to the parser.
        for (const Message &message : log.messages)
            if (message.tag == "SRD" && message.number == 2000 &&
                message.severity == SEVERITY_FATAL && !message.text.empty() && message.line > 0 &&
                message.column > 0)
                return true;
        return false;
    }

    int32_t nodeCount()
    {
        // Starts at -1, which is no possible count, so a query that writes nothing can't pass as
        // an empty grammar where a test expects 0.
        int32_t count = -1;
        EXPECT_EQ(GrammarQueryNodeCount(grammar, &count), 0);
        return count;
    }

    // Declared first and therefore destroyed last, after the grammar and the log. It is public
    // because tests ask it for the path of test.grammar, either to compare it with the grammar's
    // location or to hand the file to another program.
    TempFolder m_folder;
    Grammar grammar;
    // Collects the messages of the read in order, with tag, number, severity and place. Tests that
    // expect a silent read check that messages is empty, which is stricter than a return code of
    // 0, since inconsistencies and schema violations are logged while the read still succeeds.
    RecordingLog log;
    // The starting text is a marker: a full read replaces it with the file's version, such as
    // "1.24", while a header-only read and the malformed documents must leave it as it is. The
    // buffer holds 19 characters and the terminator.
    char version[20] = "untouched";
    // Replaced as a whole by each call of read, so it holds the messages captured during the
    // latest one.
    std::vector<std::string> traces;
    std::string errorOutput; // what the read wrote to the standard error stream
};

// The text a query of object hands out ("<none>" for none).
template <typename Object>
std::string textOf(std::type_identity_t<Object> object, RC (*query)(Object, HSTRING *))
{
    // The std::type_identity_t on the first parameter keeps it out of template deduction, so
    // Object comes from the query function alone. That is what lets a test pass its Grammar
    // wrapper where the query wants the handle: the wrapper converts implicitly instead of making
    // the deduction fail.
    HSTRING text = nullptr;
    EXPECT_EQ(query(object, &text), 0);
    return utf8(text);
}

std::string nameOf(HSTRUCTURE structure)
{
    // Null until the query answers, and utf8 is called on the result either way. The text is
    // copied into a std::string, so it stays usable after the structure is gone.
    HSTRING name = nullptr;
    EXPECT_EQ(StructureQueryName(structure, &name), 0);
    return utf8(name);
}

std::string nameOf(STRUCTURE_ELEMENT *element)
{
    // The overload for elements, so that loops over a structure's elements and lookups of its
    // nested structures can use one function name.
    HSTRING name = nullptr;
    EXPECT_EQ(StructureElementQueryName(element, &name), 0);
    return utf8(name);
}

STRUCTURE_ELEMENT_TYPE kindOf(STRUCTURE_ELEMENT *element)
{
    // ELEMENT_NONE is the answer when the query writes nothing, so a failed query also shows up as
    // a wrong kind in the comparison of the caller.
    STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
    EXPECT_EQ(StructureElementQueryType(element, &type), 0);
    return type;
}

// Reads one file that sets each of the grammar's header attributes and checks that each arrives
// under its own query. The description is a child element, not an attribute, so this also shows
// that a full read goes on past the start tag.
TEST(GrammarReader, ReadsTheGrammarAttributesAndVersion)
{
    ReadGrammar r;
    const std::string text =
        grammarFile("<description>About it</description>\n"
                    "<structure name=\"Main\"/>",
                    "start=\"Main\" author=\"Ann\" email=\"ann@example.org\" complete=\"yes\" "
                    "fileextension=\"tst,tt\" uti=\"org.example.test\"");
    ASSERT_EQ(r.read(text), 0) << r.report();
    EXPECT_EQ(textOf(r.grammar, GrammarQueryName), "Test");
    EXPECT_EQ(textOf(r.grammar, GrammarQueryAuthor), "Ann");
    EXPECT_EQ(textOf(r.grammar, GrammarQueryEmail), "ann@example.org");
    EXPECT_EQ(textOf(r.grammar, GrammarQueryFileExtension), "tst,tt");
    EXPECT_EQ(textOf(r.grammar, GrammarQueryUTI), "org.example.test");
    EXPECT_EQ(textOf(r.grammar, GrammarQueryDescription), "About it");
    // The location is the path the file was read from. It is set for a full read from a file; a
    // read that fails and a read from a stream are checked elsewhere to leave it null.
    EXPECT_EQ(textOf(r.grammar, GrammarQueryLocation), r.m_folder.file("test.grammar"));
    bool complete = false;
    EXPECT_EQ(GrammarQueryComplete(r.grammar, &complete), 0);
    EXPECT_TRUE(complete);
    EXPECT_STREQ(r.version, "1.24");
    HSTRUCTURE start = nullptr;
    EXPECT_EQ(GrammarQueryStartNode(r.grammar, &start), 0);
    // Compares handles, not names: the start node must be the very structure stored in the grammar
    // and not a second one of the same name made when the start attribute was read.
    EXPECT_EQ(start, r.structure("Main"));
    EXPECT_EQ(r.nodeCount(), 1);
    // The message is evaluated only when the check fails, so front() is called only if there is at
    // least one entry.
    EXPECT_TRUE(r.log.messages.empty()) << r.log.messages.front().text;
}

// A file cut after the grammar start tag.
const char kCutAfterGrammar[] =
    "<?xml version=\"1.0\"?>\n<gfmt version=\"1.24\">\n"
    "<grammar name=\"Cut\" start=\"Head\" author=\"Bo\" email=\"bo@example.org\" "
    "complete=\"no\" fileextension=\"cut\" uti=\"org.example.cut\">\n<struct";

// Reaching the end of the file is no failure: nothing is traced for it.
TEST(GrammarReader, TheEndOfTheFileIsNotTraced)
{
    // The read must succeed first, otherwise a missing trace could simply mean that the reader
    // stopped before it came to the end of the file.
    ReadGrammar r;
    ASSERT_EQ(r.read(grammarFile("<structure name=\"Main\"><number name=\"n\"/></structure>")), 0)
        << r.report();
    EXPECT_FALSE(r.traced("Encountered error 'File read' ('21')")) << r.report();
}

// A file that is no grammar: an empty one is said to be empty in words of its own, a short
// text to be no XML.
struct NoGrammarCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores, as googletest requires.
    const char *name;
    // A C string, so the file's content ends at the first zero byte. The cases here have none.
    const char *bytes;
    const char *message;
};

// Only a file of no bytes at all gets the message about being empty. A blank file, a lone XML
// declaration, a lone byte order mark and a lone comment do contain bytes but no element, and
// share the second message.
const NoGrammarCase kNoGrammars[] = {
    {"empty", "", "The grammar file is empty"},
    {"short_text", "hello\n", "Not a grammar file: no XML element starts it"},
    {"white_space", " \n\t\n", "Not a grammar file: no XML element starts it"},
    {"xml_declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
     "Not a grammar file: no XML element starts it"},
    {"byte_order_mark", "\xEF\xBB\xBF", "Not a grammar file: no XML element starts it"},
    {"comment", "<!-- a grammar comes here -->\n", "Not a grammar file: no XML element starts it"},
};

// Needs no fixture state; each case makes its own ReadGrammar inside the test.
class NoGrammar : public testing::TestWithParam<NoGrammarCase> {};

// The return code only has to be non-zero here, as the point is the log: exactly one message, so
// the parser's own complaint must not appear beside the reader's explanation.
TEST_P(NoGrammar, TheLogNamesWhyItIsNone)
{
    ReadGrammar r;
    EXPECT_NE(r.read(GetParam().bytes), 0);
    // An ASSERT, because the next check indexes the first message and must not run on an empty
    // log.
    ASSERT_EQ(r.log.messages.size(), 1u) << r.report();
    EXPECT_EQ(r.log.messages[0].text, GetParam().message) << r.report();
}

// The last argument turns each case's name field into the test name, so a failure reads as
// NoGrammar with "short_text" instead of an index.
INSTANTIATE_TEST_SUITE_P(GrammarReader, NoGrammar, testing::ValuesIn(kNoGrammars),
                         [](const auto &info) { return std::string(info.param.name); });

// Length expressions the expression library refuses (nested too deep, unbalanced): the read
// ends with the library's code and one message naming the element and the reason.
struct RefusedExpressionCase {
    // Used as the test name suffix, with the same limits as in the other tables.
    const char *name;
    // A std::string and not a literal, because the deep cases are built at run time from 10000
    // repeated characters.
    std::string length;
    // The text ErrorQueryText must give for the returned code. The code itself is not listed in
    // the table; the test only demands that it lies in the expression library's range.
    const char *reason;
};

class RefusedExpression : public testing::TestWithParam<RefusedExpressionCase> {};

TEST_P(RefusedExpression, EndsTheReadWithOneMessage)
{
    ReadGrammar r;
    const RC rc = r.read(grammarFile("<structure name=\"Main\"><binary name=\"b\" length=\"" +
                                     GetParam().length + "\"/></structure>"));
    // The range check shows that the library's code comes through unchanged and isn't turned into
    // a general XML or parameter error. Without it, the text lookup below could explain some other
    // failure.
    EXPECT_GE(rc, RC_EXPR_FIRST);
    EXPECT_LE(rc, RC_EXPR_LAST);
    // Starts as an empty string, so that if ErrorQueryText sets nothing, the comparisons below
    // fail in the normal way instead of reading a null pointer.
    const char *text = "";
    ErrorQueryText(rc, &text);
    ASSERT_EQ(r.log.messages.size(), 1u) << r.report();
    // The expected line is put together from the element's kind and name and the library's text.
    // For the unbalanced case it reads: Error reading binary 'b': 'Syntax error in expression'.
    EXPECT_EQ(r.log.messages[0].text, std::string("Error reading binary 'b': '") + text + "'");
    EXPECT_STREQ(text, GetParam().reason);
}

// The first case is balanced, with 10000 opening and 10000 closing parentheses around a 1, so
// depth is the only ground for refusal. The row of 10000 minus signs nests without any
// parenthesis. The third case is shallow but never closed, which gives the other reason.
INSTANTIATE_TEST_SUITE_P(
    Depth, RefusedExpression,
    testing::Values(RefusedExpressionCase{"nested_parentheses", std::string(10000, '(') + "1" + std::string(10000, ')'),
                                          "Expression nested too deeply"},
                    RefusedExpressionCase{"unary_signs", std::string(10000, '-') + "1",
                                          "Expression nested too deeply"},
                    RefusedExpressionCase{"unbalanced_parentheses", "((1", "Syntax error in expression"}),
    [](const testing::TestParamInfo<RefusedExpressionCase> &info) { return std::string(info.param.name); });

// With headerOnly set, the reader takes the attributes of the grammar tag and leaves what follows.
// The file holds a description, a structure and a number after the tag, so each of them turning up
// would show that the read went too far.
TEST(GrammarReaderHeader, StopsAfterTheGrammarAttributes)
{
    ReadGrammar r;
    const std::string text =
        grammarFile("<description>Not read</description>\n"
                    "<structure name=\"Main\"><number name=\"n\"/></structure>",
                    "start=\"Main\" author=\"Ann\" uti=\"org.example.test\"");
    ASSERT_EQ(r.read(text, true), 0) << r.report();
    HSTRING value = nullptr;
    EXPECT_EQ(textOf(r.grammar, GrammarQueryAuthor), "Ann");
    EXPECT_EQ(textOf(r.grammar, GrammarQueryUTI), "org.example.test");
    // The query succeeds and hands out null: no description is not an error. Author and UTI were
    // found above because they are attributes of the start tag, while the description is an
    // element behind it.
    EXPECT_EQ(GrammarQueryDescription(r.grammar, &value), 0);
    EXPECT_EQ(value, nullptr);
    HSTRUCTURE start = nullptr;
    EXPECT_EQ(GrammarQueryStartNode(r.grammar, &start), 0);
    // A start node exists although no structure was read. It carries the name from the start
    // attribute, but has no elements and is not counted among the grammar's nodes, so callers can
    // show the name but can't map with it.
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(nameOf(start), "Main");
    int32_t count = -1;
    EXPECT_EQ(StructureQueryElementCount(start, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(r.nodeCount(), 0);
    // The version is handed out by full reads only; a header read must not touch the caller's
    // buffer.
    EXPECT_STREQ(r.version, "untouched");
}

// The same cut text is read twice, once for its header and once in full. The file ends in the
// middle of a tag after a complete grammar start tag, so the header read has what it needs while
// the full read runs into the cut.
TEST(GrammarReaderHeader, ACutFileGivesItsHeaderButNoFullRead)
{
    ReadGrammar header;
    ASSERT_EQ(header.read(kCutAfterGrammar, true), 0) << header.report();
    HSTRING value = nullptr;
    EXPECT_EQ(textOf(header.grammar, GrammarQueryName), "Cut");
    EXPECT_EQ(textOf(header.grammar, GrammarQueryEmail), "bo@example.org");
    EXPECT_EQ(textOf(header.grammar, GrammarQueryFileExtension), "cut");
    // Starts as true, the opposite of the file's complete="no", so the false below must come from
    // the query.
    bool complete = true;
    EXPECT_EQ(GrammarQueryComplete(header.grammar, &complete), 0);
    EXPECT_FALSE(complete);

    ReadGrammar full;
    EXPECT_EQ(full.read(kCutAfterGrammar), RC_XML_READ);
    EXPECT_TRUE(full.traced("Encountered error 'XML read' ('34')")) << full.report();
    EXPECT_FALSE(full.log.messages.empty());
    // After a failed read the grammar has no location, in contrast to a successful one, so a path
    // on a grammar tells that its file was read to the end.
    EXPECT_EQ(GrammarQueryLocation(full.grammar, &value), 0);
    EXPECT_EQ(value, nullptr);
}

// Opens depth structures inside one another and then closes them, so the document is well-formed
// and only its depth can end the read. A depth of 2 gives gfmt, two start tags, two end tags and
// the closing gfmt.
std::string deeplyNested(int depth)
{
    std::string text = "<gfmt>";
    for (int i = 0; i < depth; i++)
        text += "<structure name=\"s\">";
    for (int i = 0; i < depth; i++)
        text += "</structure>";
    return text + "</gfmt>";
}

// Documents that end the read before any structure, each with its code and report: the
// parser's own message (when the document is not well-formed) or the reader's.
struct MalformedCase {
    // Names the case in the test's name; letters, digits and underscores only.
    const char *name;
    // Held as std::string because several cases are computed, by cutting a whole grammar file or
    // by nesting.
    std::string text;
    // RC_XML_READ for most of the table, both for text the parser rejects and for a wrong root
    // element. A document type of another name has a code of its own.
    RC rc;
    const char *logged; // the reader's "SRD" message, or null for the parser's
};

// The case truncated_in_a_structure keeps 120 characters: 96 for the declaration, the gfmt tag and
// the grammar tag with their line breaks, 23 for the structure's start tag and one line break. The
// structure is therefore open when the text ends. A longer frame in grammarFile would move the cut
// into or before that tag.
const MalformedCase kMalformedCases[] = {
    {"not_xml", "PK\x03\x04 this is no XML", RC_XML_READ, nullptr},
    {"empty_file", "", RC_XML_READ, nullptr},
    {"wrong_doctype", "<?xml version=\"1.0\"?><!DOCTYPE html><gfmt/>", RC_WRONG_XML_DOCTYPE,
     "Error in grammar reading: Wrong document type: 'html'"},
    {"other_root", "<?xml version=\"1.0\"?><svg>stray</svg>", RC_XML_READ,
     "Error in grammar reading: Not a grammar file, its root is 'svg'"},
    {"truncated_tag", "<?xml version=\"1.0\"?><gfmt version=\"1.2", RC_XML_READ, nullptr},
    {"truncated_in_a_structure", grammarFile("<structure name=\"Main\">").substr(0, 120),
     RC_XML_READ, nullptr},
    {"mismatched_end_tag", "<?xml version=\"1.0\"?><gfmt><grammar name=\"a\" start=\"b\"></gfmt>",
     RC_XML_READ, nullptr},
    {"invalid_utf8", grammarFile("<structure name=\"M\xFF\xFE\"/>"), RC_XML_READ, nullptr},
    {"nested_10000_deep", deeplyNested(10000), RC_XML_READ, nullptr},
};

class MalformedGrammar : public testing::TestWithParam<MalformedCase>
{
};

// Checks three things for each document: the code, one explanation in the log, and that nothing
// leaks out through the standard error stream or the version buffer.
TEST_P(MalformedGrammar, EndsWithItsCodeAndTellsWhy)
{
    const MalformedCase &c = GetParam();
    ReadGrammar r;
    EXPECT_EQ(r.read(c.text), c.rc) << r.report();
    // A null in the table means that the parser found the fault. Its wording is not fixed here, so
    // the check asks for a fatal message with a place instead of an exact text.
    if (c.logged) {
        EXPECT_TRUE(r.logged(c.logged)) << r.report();
    } else {
        EXPECT_TRUE(r.loggedParserFault()) << r.report();
    }
    // An XML parser may print its errors to the standard error stream by itself. Nothing may
    // arrive there, as the reader has to pass such errors to the log.
    EXPECT_EQ(r.errorOutput, "");
    EXPECT_STREQ(r.version, "untouched");
}

INSTANTIATE_TEST_SUITE_P(GrammarReader, MalformedGrammar, testing::ValuesIn(kMalformedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Passes null for both the version buffer and the log, so the trace is the only place where the
// reason can show. The reader must cope with both being null even on this failing path.
TEST(GrammarReader, AMissingFileIsReported)
{
    Grammar grammar;
    TempFolder folder;
    // The folder only supplies the path; nothing is written there, so the open must fail. The
    // expected trace contains this path, which ties the message to this call.
    const std::string path = folder.file("absent.grammar");
    Text file(path.c_str());
    TraceCapture capture;
    EXPECT_EQ(GrammarReadFromFile(grammar, nullptr, file, nullptr, false), RC_XML_READ);
    EXPECT_TRUE(capture.contains("testXmlwriterFilename: Error creating the xml reader for URI '" +
                                 path + "'"));
}

// A null value is passed over, so a missing fixed value gives the text for no name instead of a
// query on a null pointer.
std::string fixedValueName(STRUCTURE_ELEMENT *element, int32_t index)
{
    VALUE *value = nullptr;
    EXPECT_EQ(StructureElementQueryFixedValue(element, index, &value), 0);
    HSTRING name = nullptr;
    if (value) {
        EXPECT_EQ(ValueQueryName(value, &name), 0);
    }
    return utf8(name);
}

int32_t fixedValueCount(STRUCTURE_ELEMENT *element)
{
    // Starts at -1 so that an unanswered query can't be taken for an element without fixed values,
    // a case some tests expect as 0.
    int32_t count = -1;
    EXPECT_EQ(StructureElementQueryFixedValueCount(element, &count), 0);
    return count;
}

// One structure holding an element of every kind, each with its own attributes.
const char kEveryKind[] = R"(<scripts>
    <script id="5" name="Decode" type="DataType" language="Lua"><source>return 1</source></script>
</scripts>
<structure name="Main" id="1" endian="little" signed="yes" encoding="UTF-8" order="variable" repeatmin="1"
           repeatmax="unlimited" fillcolor="ff8000" strokecolor="00FF00" debug="yes" alignment="4"
           lengthoffset="2" length="8" lengthunit="bit">
    <description>The main part</description>
    <binary name="magic" length="4" fixedval="89504E47" mustmatch="yes"/>
    <custom name="c" script="id:5" length="actual"/>
    <grammarref name="g" filename="other.grammar" uti="org.example.other" fileextension="oth"/>
    <number name="n" id="10" type="integer" signed="no" length="2" endian="big" display="hex" minval="1"
            maxval="0x10" valueexpression="n + 1">
        <description>A count</description>
        <fixedvalue name="two" value="2"><description>Two</description></fixedvalue>
        <mask name="low" value="0x0F"><description>Low bits</description><fixedvalue name="one" value="1"/></mask>
    </number>
    <offset name="Sub" length="4" relative-to="id:10" additional="2" follownullreference="no"
            referenced-size="id:10"/>
    <scriptelement name="s"><script language="Lua" type="Element"><source>return 2</source></script></scriptelement>
    <string name="text" type="zero-terminated" encoding="ISO-8859-1"/>
    <structref name="ref" structure="Sub"><description>Points on</description></structref>
    <structure name="inner"><number name="x" length="1"/></structure>
</structure>
<structure name="Sub"/>)";

// Walks through the grammar above element by element. The variables number, signedType, flag,
// value and count are reused on the way, so a check that is moved or added should look at what its
// variable last held.
TEST(GrammarReaderKinds, EveryKindIsBuiltWithItsAttributes)
{
    ReadGrammar r;
    ASSERT_EQ(r.read(grammarFile(kEveryKind)), 0) << r.report();
    // Counts top-level structures: Main and Sub. The nested structure "inner" belongs to its
    // element in Main and is not a node of the grammar.
    EXPECT_EQ(r.nodeCount(), 2);
    HSTRUCTURE main = r.structure("Main");
    // Names and kinds run in parallel and follow the order in which the file declares the
    // elements, which the structure must keep. An element added to the grammar text needs an entry
    // in both arrays and a higher count below.
    const char *names[] = {"magic", "c", "g", "n", "Sub", "s", "text", "ref", "inner"};
    const STRUCTURE_ELEMENT_TYPE kinds[] = {
        ELEMENT_BINARY, ELEMENT_CUSTOM, ELEMENT_GRAMMAR_REF,   ELEMENT_NUMBER,   ELEMENT_OFFSET,
        ELEMENT_SCRIPT, ELEMENT_STRING, ELEMENT_STRUCTURE_REF, ELEMENT_STRUCTURE};
    int32_t count = 0;
    ASSERT_EQ(StructureQueryElementCount(main, &count), 0);
    // Stops the test on a different count, because the loop uses i as an index into both arrays,
    // which have nine entries each.
    ASSERT_EQ(count, 9);
    for (int32_t i = 0; i < count; i++) {
        STRUCTURE_ELEMENT *element = nullptr;
        ASSERT_EQ(StructureQueryElementByIndex(main, i, &element), 0);
        EXPECT_EQ(nameOf(element), names[i]);
        EXPECT_EQ(kindOf(element), kinds[i]) << names[i];
    }

    EXPECT_EQ(textOf(main, StructureQueryDescription), "The main part");
    ENDIAN_TYPE endian = 0;
    EXPECT_EQ(StructureQueryDefaultEndianess(main, &endian), 0);
    EXPECT_EQ(endian, ENDIAN_TYPE_LITTLE);
    SIGNED_TYPE signedType = 0;
    EXPECT_EQ(StructureQueryDefaultSigned(main, &signedType), 0);
    EXPECT_EQ(signedType, SIGNED_YES);
    ORDER_TYPE order = 0;
    EXPECT_EQ(StructureQueryOrder(main, &order), 0);
    EXPECT_EQ(order, ORDER_VARIABLE);
    int64_t number = 0;
    HSTRING expression = nullptr;
    EXPECT_EQ(StructureQueryRepeatMax(main, &number, &expression, nullptr), 0);
    EXPECT_EQ(utf8(expression), "unlimited"); // evaluated to -1 when parsing
    LENGTH_UNIT unit = LENGTH_BYTE;
    EXPECT_EQ(StructureQueryLength(main, &number, nullptr, nullptr, &unit), 0);
    // The length is the bare number from the file with its unit beside it: 8 with LENGTH_BIT, not
    // converted into one byte.
    EXPECT_EQ(number, 8);
    EXPECT_EQ(unit, LENGTH_BIT);
    const RGBCOLOR *color = nullptr;
    EXPECT_EQ(StructureQueryFillColor(main, &color), 0);
    ASSERT_NE(color, nullptr);
    // The colour ff8000 is split into pairs of hex digits, each divided by 255: ff gives 1.0, 80
    // gives 128/255, about 0.502, and 00 gives 0.
    EXPECT_FLOAT_EQ(color->red, 1.0f);
    EXPECT_FLOAT_EQ(color->green, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(color->blue, 0.0f);

    // For a binary the fixedval attribute is hex text: "89504E47" gives the four bytes 0x89, 0x50,
    // 0x4E and 0x47, the last three being the letters P, N and G.
    STRUCTURE_ELEMENT *magic = r.element("Main", "magic");
    ASSERT_EQ(fixedValueCount(magic), 1);
    VALUE *value = nullptr;
    ASSERT_EQ(StructureElementQueryFixedValue(magic, 0, &value), 0);
    const uint8_t *bytes = nullptr;
    uint64_t byteCount = 0;
    ASSERT_EQ(ValueQueryData(value, &bytes, &byteCount), 0);
    // Must hold before the comparison below, which reads exactly four bytes from the pointer.
    ASSERT_EQ(byteCount, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), 4), "\x89PNG");
    bool flag = false;
    EXPECT_EQ(StructureElementQueryMustMatch(magic, &flag), 0);
    EXPECT_TRUE(flag);

    SCRIPT *script = nullptr;
    // The element refers to its script by "id:5", and the reference leads to the script of that ID
    // in the scripts block, which the name "Decode" confirms.
    EXPECT_EQ(StructureElementCustomQueryScript(r.element("Main", "c"), &script), 0);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(textOf(script, ScriptQueryName), "Decode");
    EXPECT_EQ(StructureElementQueryLength(r.element("Main", "c"), &number, nullptr, nullptr), 0);
    // For a custom element the word "actual" is stored as -1, so code that uses the length must
    // treat -1 as a special value and not as a size.
    EXPECT_EQ(number, -1);

    EXPECT_EQ(textOf(r.element("Main", "g"), StructureElementGrammarRefQueryFileName),
              "other.grammar");
    EXPECT_EQ(textOf(r.element("Main", "g"), StructureElementGrammarRefQueryUTI),
              "org.example.other");

    STRUCTURE_ELEMENT *n = r.element("Main", "n");
    EXPECT_EQ(textOf(n, StructureElementQueryDescription), "A count");
    EXPECT_EQ(StructureElementNumberQuerySigned(n, &signedType), 0);
    // The number says signed="no" inside a structure whose default is signed="yes", so the
    // element's own attribute must win over the default.
    EXPECT_EQ(signedType, SIGNED_NO);
    NUMBER_DISPLAY_TYPE display = 0;
    EXPECT_EQ(StructureElementNumberQueryDisplay(n, &display), 0);
    EXPECT_EQ(display, NUMBER_DISPLAY_HEX);
    EXPECT_EQ(StructureElementNumberQueryLength(n, &number, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(StructureElementQueryMaxValue(n, &value), 0);
    uint64_t unsignedNumber = 0;
    EXPECT_EQ(ValueQueryNumberUnsigned(value, &unsignedNumber), 0);
    // The file writes the limit as "0x10", so 16 shows that limits accept hex notation.
    EXPECT_EQ(unsignedNumber, 16u);
    // Only "two" counts for the number. The fixed value "one" stands inside the mask and is
    // counted there, so the two lists must not be mixed while the mask is open.
    ASSERT_EQ(fixedValueCount(n), 1);
    EXPECT_EQ(fixedValueName(n, 0), "two");
    ASSERT_EQ(StructureElementQueryFixedValue(n, 0, &value), 0);
    EXPECT_EQ(textOf(value, ValueQueryDescription), "Two");
    MASK *mask = nullptr;
    ASSERT_EQ(StructureElementNumberQueryMaskByIndex(n, 0, &mask), 0);
    EXPECT_EQ(MaskQueryValue(mask, &unsignedNumber), 0);
    // The mask's value "0x0F" is read as hex: 15, the low four bits.
    EXPECT_EQ(unsignedNumber, 15u);
    EXPECT_EQ(textOf(mask, MaskQueryDescription), "Low bits");
    EXPECT_EQ(MaskQueryFixedValueCount(mask, &count), 0);
    EXPECT_EQ(count, 1);

    // The name "Sub" is both an element of Main and a top-level structure. The offset names no
    // structure to point to, so the reader falls back on the offset's own name and finds the
    // structure Sub, which is declared later in the file.
    STRUCTURE_ELEMENT *offset = r.element("Main", "Sub");
    HSTRUCTURE referenced = nullptr;
    EXPECT_EQ(StructureElementOffsetQueryReferencedStructure(offset, &referenced), 0);
    EXPECT_EQ(referenced, r.structure("Sub"));
    STRUCTURE_ELEMENT *related = nullptr;
    // Both relative-to and referenced-size name id:10 and must give the number n itself, the same
    // pointer and not a copy.
    EXPECT_EQ(StructureElementOffsetQueryRelativeToElement(offset, &related), 0);
    EXPECT_EQ(related, n);
    EXPECT_EQ(StructureElementOffsetQueryReferencedSizeElement(offset, &related), 0);
    EXPECT_EQ(related, n);
    EXPECT_EQ(StructureElementOffsetQueryFollowNullReference(offset, &flag), 0);
    // The flag was last true, from the check of magic, so the false must have been written by this
    // query.
    EXPECT_FALSE(flag);
    EXPECT_EQ(StructureElementOffsetQueryAdditionalOffset(offset, &number, nullptr, nullptr), 0);
    EXPECT_EQ(number, 2);

    EXPECT_EQ(textOf(r.element("Main", "s"), StructureElementScriptQuerySource), "return 2");

    STRUCTURE_ELEMENT *string = r.element("Main", "text");
    STRING_LENGTH_TYPE stringType = 0;
    EXPECT_EQ(StructureElementStringQueryType(string, &stringType), 0);
    EXPECT_EQ(stringType, 2);
    const char *encoding = nullptr;
    EXPECT_EQ(StructureElementStringQueryEncoding(string, &encoding), 0);
    EXPECT_STREQ(encoding, ENCODING_ISO_8859_1);

    STRUCTURE_ELEMENT *ref = r.element("Main", "ref");
    EXPECT_EQ(StructureElementStructureRefQueryStructure(ref, &referenced), 0);
    EXPECT_EQ(referenced, r.structure("Sub"));
    EXPECT_EQ(textOf(ref, StructureElementQueryDescription), "Points on");

    // The nested structure is reached in two steps, from the element "inner" to the structure it
    // holds, and its own elements are looked up there.
    HSTRUCTURE inner = nullptr;
    EXPECT_EQ(StructureElementStructureQueryStructure(r.element("Main", "inner"), &inner), 0);
    ASSERT_NE(inner, nullptr);
    EXPECT_NE(ReadGrammar::element(inner, "x"), nullptr);
    EXPECT_EQ(GrammarQueryScriptCount(r.grammar, &count), 0);
    // Only the script of the scripts block belongs to the grammar's list. The one written inside
    // scriptelement stays with its element.
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(r.log.messages.empty()) << r.report();
}

// Compares the reader's built-in validation with an outside validator on the same file. If the
// reader logs nothing, xmllint with the schema file must accept the file too, so the grammar text
// that covers each kind stays valid by both.
TEST(GrammarReaderKinds, XmllintAcceptsWhatTheReaderValidatesSilently)
{
    ReadGrammar r;
    ASSERT_EQ(r.read(grammarFile(kEveryKind)), 0) << r.report();
    ASSERT_TRUE(r.log.messages.empty()) << r.report();
    // The path comes from the folder of r, which lives to the end of the test, so the file still
    // exists when the command runs. The options keep xmllint from printing the document and from
    // fetching anything over the network, and its messages are discarded since only the exit
    // status counts.
    const std::string command = std::string(QUILVAR_XMLLINT) + " --noout --nonet --schema " +
                                QUILVAR_GRAMMAR_SCHEMA_FILE + " " +
                                r.m_folder.file("test.grammar") + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Reads one structure "Main" with the given content.
class OneStructure : public ReadGrammar
{
  public:
    // Does the read in the constructor, so a test has its structure at once. The attributes go
    // into Main's start tag and the content between its tags. The result is checked with EXPECT
    // because googletest's ASSERT macros return from the function, which a constructor doesn't
    // allow.
    explicit OneStructure(const std::string &content, const std::string &attributes = "")
    {
        rc = read(
            grammarFile("<structure name=\"Main\" " + attributes + ">" + content + "</structure>"));
        EXPECT_EQ(rc, 0) << report();
    }
    // Hides both element functions of the base class, so a OneStructure takes just the element's
    // name. To search another structure, tests write ReadGrammar::element with the structure.
    STRUCTURE_ELEMENT *element(const char *name) { return ReadGrammar::element("Main", name); }
    // Keeps the code of the read; the constructor has already recorded a failure if it isn't 0.
    RC rc;
};

struct ColorCase {
    const char *name;
    const char *text;
    // Whether the text must be taken as a colour. It decides the expected channels and, turned
    // round, whether a trace is expected.
    bool set;
};

// Accepted are six hex digits in either case. A leading hash sign makes the text invalid, and so
// do four digits, which would give only two channels.
const ColorCase kColorCases[] = {
    {"lower_case", "ff8000", true},
    {"upper_case", "FF8000", true},
    {"hash_rejected", "#ff8000", false},
    {"two_channels_rejected", "ff80", false},
};

class ColorAttribute : public testing::TestWithParam<ColorCase>
{
};

// A rejected colour doesn't end the read: the constructor still expects code 0, and the element
// then keeps a colour of zeros.
TEST_P(ColorAttribute, SetsTheColourOnlyWhenWellFormed)
{
    const ColorCase &c = GetParam();
    OneStructure r("<number name=\"n\" strokecolor=\"" + std::string(c.text) + "\"/>");
    const RGBCOLOR *color = nullptr;
    ASSERT_EQ(StructureElementQueryStrokeColor(r.element("n"), &color), 0);
    // The colour is never null here, not even for a rejected text, so callers can't use the
    // pointer to tell whether the file set one.
    ASSERT_NE(color, nullptr);
    EXPECT_FLOAT_EQ(color->red, c.set ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(color->green, c.set ? 128.0f / 255.0f : 0.0f);
    // The trace must appear exactly when the text was rejected, so a valid colour that is traced
    // as a fault fails as well.
    EXPECT_EQ(r.traced("Can't convert '" + std::string(c.text) + "' to an RGB color"), !c.set);
}

INSTANTIATE_TEST_SUITE_P(GrammarReader, ColorAttribute, testing::ValuesIn(kColorCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct DelimiterCase {
    const char *name;
    // The delimiter as the file writes it. The expected bytes aren't in the table, because the
    // three spellings must give the same two.
    const char *text;
};

// The blank in "0d 0a" is passed over. In "d0a" the odd digit is the first one and stands alone
// for a byte, so the text reads like "0d0a" and gives 0x0D, 0x0A; pairing from the left would give
// 0xD0 first.
const DelimiterCase kDelimiterCases[] = {
    {"with_blank", "0d 0a"},
    {"upper_case", "0D0A"},
    {"odd_digit_count", "d0a"},
};

class DelimiterAttribute : public testing::TestWithParam<DelimiterCase>
{
};

TEST_P(DelimiterAttribute, PairsHexDigitsIntoBytes)
{
    OneStructure r("<string name=\"s\" type=\"delimiter-terminated\" delimiter=\"" +
                   std::string(GetParam().text) + "\"/>");
    const BYTEBUFFER *delimiter = nullptr;
    ASSERT_EQ(StructureElementStringQueryDelimiter(r.element("s"), &delimiter), 0);
    ASSERT_NE(delimiter, nullptr);
    // Guards the two reads by index that follow.
    ASSERT_EQ(delimiter->cUsedEntries, 2u);
    EXPECT_EQ(delimiter->pEntries[0], 0x0D);
    EXPECT_EQ(delimiter->pEntries[1], 0x0A);
}

INSTANTIATE_TEST_SUITE_P(GrammarReader, DelimiterAttribute, testing::ValuesIn(kDelimiterCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The words "actual" and "remaining" have no common number: each kind turns them into its own
// value, or falls back. The numbers below are what other code sees through the length queries, so
// they have to stay as they are for each kind.
TEST(GrammarReaderAttributes, LengthWordsDependOnTheKind)
{
    OneStructure r("<binary name=\"b\" length=\"actual\"/><custom name=\"c\" length=\"actual\"/>"
                   "<number name=\"n\" length=\"actual\"/><offset name=\"o\" length=\"remaining\"/>"
                   "<string name=\"s\" type=\"fixed-length\" length=\"actual\"/>"
                   "<string name=\"t\" type=\"pascal\" length=\"0x10\"/>"
                   "<structure name=\"inner\" length=\"actual\"/>");
    int64_t length = 0;
    EXPECT_EQ(StructureElementBinaryQueryLength(r.element("b"), &length, nullptr, nullptr), 0);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(StructureElementQueryLength(r.element("c"), &length, nullptr, nullptr), 0);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(StructureElementNumberQueryLength(r.element("n"), &length, nullptr, nullptr, nullptr),
              0);
    // A number gets the length 1 from "actual", and the offset below gets 1 from "remaining", not
    // a negative marker as the binary and the custom element do.
    EXPECT_EQ(length, 1);
    EXPECT_EQ(StructureElementOffsetQueryLength(r.element("o"), &length, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(StructureElementStringQueryLength(r.element("s"), &length, nullptr, nullptr), 0);
    // The string's marker for "actual" is -2, not the -1 of binaries and custom elements, so code
    // that compares lengths must know the kind of the element.
    EXPECT_EQ(length, -2);
    EXPECT_EQ(StructureElementStringQueryLength(r.element("t"), &length, nullptr, nullptr), 0);
    // A plain hex number works as a length as well: 0x10 is 16.
    EXPECT_EQ(length, 16);
    HSTRUCTURE inner = nullptr;
    EXPECT_EQ(StructureElementStructureQueryStructure(r.element("inner"), &inner), 0);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(StructureQueryLength(inner, &length, nullptr, nullptr, nullptr), 0);
    // A structure stores 0 for "actual", the third value for the same word.
    EXPECT_EQ(length, 0);
}

// Shows which spellings count. Display words are matched with their case, so "Hex" is not "hex"
// and the number stays decimal.
TEST(GrammarReaderAttributes, EnumerationWordsAndBooleans)
{
    OneStructure r(
        "<number name=\"dec\" display=\"decimal\"/><number name=\"other\" display=\"Hex\"/>"
        "<number name=\"exp\" display=\"exponent\" type=\"float\"/>"
        "<number name=\"sig\" signed=\"TRUE\" disabled=\"TRUE\"/>"
        "<number name=\"dis\" disabled=\"true\"/>");
    const std::pair<const char *, NUMBER_DISPLAY_TYPE> displays[] = {
        {"dec", NUMBER_DISPLAY_DECIMAL},
        {"other", NUMBER_DISPLAY_DECIMAL},
        {"exp", NUMBER_DISPLAY_EXPONENT}};
    for (const auto &[name, expected] : displays) {
        NUMBER_DISPLAY_TYPE display = 0;
        EXPECT_EQ(StructureElementNumberQueryDisplay(r.element(name), &display), 0);
        EXPECT_EQ(display, expected) << name;
    }
    SIGNED_TYPE signedType = 0;
    EXPECT_EQ(StructureElementNumberQuerySigned(r.element("sig"), &signedType), 0);
    // The word "TRUE" in capitals is accepted for signed, but not for disabled on the same
    // element, where only the lower-case "true" of the last number takes effect. The two
    // attributes are read by different rules, so one can't stand in for the other.
    EXPECT_EQ(signedType, SIGNED_YES);
    // Starts as true, so the false expected for "TRUE" must come from the query.
    bool disabled = true;
    EXPECT_EQ(StructureElementQueryDisabled(r.element("sig"), &disabled), 0);
    EXPECT_FALSE(disabled);
    EXPECT_EQ(StructureElementQueryDisabled(r.element("dis"), &disabled), 0);
    EXPECT_TRUE(disabled);
}

// A number with every attribute it knows (names sharing first letters, text with character
// references) beside one with none: each element reads its own, nothing stays from the last.
TEST(GrammarReaderAttributes, EachElementReadsItsOwnAttributesOnly)
{
    // Character references must be resolved before the values are used: &#117; is the letter u and
    // &amp; the ampersand, which gives the name "full&", and &#50; is the digit 2 for the length.
    OneStructure r("<number name=\"f&#117;ll&amp;\" id=\"3\" type=\"integer\" signed=\"yes\" "
                   "length=\"&#50;\" lengthunit=\"bit\" endian=\"big\" display=\"hex\" "
                   "bytealignment=\"right\" valueexpression=\"7\" repeatmin=\"2\" "
                   "repeatmax=\"5\" minval=\"1\" maxval=\"9\" fixedval=\"4\" mustmatch=\"yes\" "
                   "disabled=\"yes\" unused=\"yes\" strokecolor=\"102030\" fillcolor=\"405060\"/>"
                   "<number name=\"bare\"/>");
    EXPECT_TRUE(r.log.messages.empty()) << r.report();
    STRUCTURE_ELEMENT *full = r.element("full&");
    STRUCTURE_ELEMENT *bare = r.element("bare");
    // Both pointers are used all through the test, so it ends here if one of them is missing.
    ASSERT_TRUE(full && bare);

    int64_t length = 0;
    LENGTH_UNIT unit = LENGTH_BYTE;
    // The length 2 keeps its unit LENGTH_BIT. The second query writes into the same variables, so
    // the bare number has to deliver its own 0 and LENGTH_BYTE over the values of the first.
    EXPECT_EQ(StructureElementNumberQueryLength(full, &length, nullptr, nullptr, &unit), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(unit, LENGTH_BIT);
    EXPECT_EQ(StructureElementNumberQueryLength(bare, &length, nullptr, nullptr, &unit), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(unit, LENGTH_BYTE);
    SIGNED_TYPE signedType = 0;
    EXPECT_EQ(StructureElementNumberQuerySigned(full, &signedType), 0);
    EXPECT_EQ(signedType, SIGNED_YES);
    BYTE_ALIGNMENT alignment = 0;
    EXPECT_EQ(StructureElementNumberQueryByteAlignment(full, &alignment), 0);
    EXPECT_EQ(alignment, BYTE_ALIGNMENT_RIGHT);
    NUMBER_DISPLAY_TYPE display = 0;
    EXPECT_EQ(StructureElementNumberQueryDisplay(full, &display), 0);
    EXPECT_EQ(display, NUMBER_DISPLAY_HEX);
    EXPECT_EQ(StructureElementNumberQueryDisplay(bare, &display), 0);
    // Only demands that the hex display hasn't carried over from the first number; which default
    // applies is left to other tests.
    EXPECT_NE(display, NUMBER_DISPLAY_HEX);
    EXPECT_EQ(StructureElementQueryRepeatMax(full, &length, nullptr, nullptr), 0);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(StructureElementQueryRepeatMax(bare, &length, nullptr, nullptr), 0);
    // An element without repeatmax occurs once at most.
    EXPECT_EQ(length, 1);
    EXPECT_EQ(fixedValueCount(full), 1);
    EXPECT_EQ(fixedValueCount(bare), 0);
    VALUE *limit = nullptr;
    uint64_t number = 0;
    ASSERT_EQ(StructureElementQueryMaxValue(full, &limit), 0);
    ASSERT_EQ(ValueQueryNumberUnsigned(limit, &number), 0);
    EXPECT_EQ(number, 9u);
    EXPECT_EQ(StructureElementQueryMinValue(bare, &limit), 0);
    // A limit that isn't given is null, not a value of 0, so users of the limits must test the
    // pointer.
    EXPECT_EQ(limit, nullptr);
    // The three flag queries share one signature, which lets one loop test them. Each round asks
    // the full element first, so flag is true when the bare one is asked and must be set back to
    // false by the query.
    for (auto query : {StructureElementQueryMustMatch, StructureElementQueryDisabled,
                       StructureElementQueryUnused}) {
        bool flag = false;
        EXPECT_EQ(query(full, &flag), 0);
        EXPECT_TRUE(flag);
        EXPECT_EQ(query(bare, &flag), 0);
        EXPECT_FALSE(flag);
    }
    const RGBCOLOR *fill = nullptr, *stroke = nullptr;
    EXPECT_EQ(StructureElementQueryFillColor(full, &fill), 0);
    EXPECT_EQ(StructureElementQueryStrokeColor(full, &stroke), 0);
    ASSERT_TRUE(fill && stroke);
    // Fill and stroke use different digits so that a mix-up would show: the red of the fill 405060
    // is 0x40, or 64, and that of the stroke 102030 is 0x10, or 16.
    EXPECT_FLOAT_EQ(fill->red, 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(stroke->red, 16.0f / 255.0f);
    EXPECT_EQ(StructureElementQueryFillColor(bare, &fill), 0);
    // Allows both a null and a default colour for the bare number; it just must not be the fill
    // colour of the number before it.
    EXPECT_TRUE(!fill || fill->red != 64.0f / 255.0f);
}

// The caller's references on what was read keep it whole after the grammar is gone.
TEST(GrammarReaderLifetime, ElementsHeldByTheCallerOutliveTheReadGrammar)
{
    // Declared outside the block, because the grammar, its log and its folder are destroyed at the
    // end of the block while these two references stay.
    STRUCTURE_ELEMENT *number = nullptr, *nested = nullptr;
    {
        OneStructure r("<number name=\"kept\" length=\"2\" fixedval=\"7\"/>"
                       "<structure name=\"inner\"><number name=\"x\" length=\"1\"/></structure>");
        // The pointers that the element queries hand out are used here without being released, so
        // an element that must outlive the grammar needs a reference of its own, taken while the
        // grammar still lives.
        ASSERT_EQ(StructureElementCreateReference(&number, r.element("kept")), 0);
        ASSERT_EQ(StructureElementCreateReference(&nested, r.element("inner")), 0);
    }
    EXPECT_EQ(nameOf(number), "kept");
    int64_t length = 0;
    EXPECT_EQ(StructureElementNumberQueryLength(number, &length, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(fixedValueCount(number), 1);
    HSTRUCTURE inner = nullptr;
    ASSERT_EQ(StructureElementStructureQueryStructure(nested, &inner), 0);
    ASSERT_NE(inner, nullptr);
    // The nested structure is not referenced directly; it has to be kept alive through the element
    // that holds it, together with its own elements.
    EXPECT_NE(ReadGrammar::element(inner, "x"), nullptr);
    // Each reference taken above is given back once. Leaving one out would leak, as nothing else
    // owns these elements any more.
    EXPECT_EQ(StructureElementDestroy(nested), 0);
    EXPECT_EQ(StructureElementDestroy(number), 0);
}

// Typed values of numbers: the element's number type, signedness and display decide the form.
struct TypedValueCase {
    const char *name;
    // Attributes of the number that decide how the text is read; an empty string means an unsigned
    // integer in the default display.
    const char *attributes;
    const char *text;
    VALUE_TYPE type;
    // A double can hold the expected number of each case exactly, so one field serves the signed,
    // unsigned and float values.
    double number;
};

// With the octal display "17o" is 1*8 + 7 = 15, and with the binary display "00000101" is 4 + 1 =
// 5. The same digits without that display give 65, that is 1*64 + 1: the leading zero makes them
// base eight, so the result is neither 5 nor 101.
const TypedValueCase kTypedValueCases[] = {
    {"float_fixedvalue", "type=\"float\" length=\"4\"", "2.5", VALUE_NUMBER_FLOAT, 2.5},
    {"signed_negative", "signed=\"yes\"", "-2", VALUE_NUMBER_SIGNED, -2},
    {"unsigned_hex", "", "0x10", VALUE_NUMBER_UNSIGNED, 16},
    {"octal_display_back", "display=\"octal\"", "17o", VALUE_NUMBER_UNSIGNED, 15},
    {"binary_display_back", "display=\"binary\"", "00000101", VALUE_NUMBER_UNSIGNED, 5},
    {"binary_digits_elsewhere_decimal", "", "00000101", VALUE_NUMBER_UNSIGNED, 65},
};

class TypedValue : public testing::TestWithParam<TypedValueCase>
{
};

// Puts the same text into the minval attribute and into a fixedvalue child, because the two are
// read at different points of the element and must still agree on the type and the number.
TEST_P(TypedValue, FixedValuesAndLimitsReadInTheElementsForm)
{
    const TypedValueCase &c = GetParam();
    const std::string text = c.text;
    OneStructure r("<number name=\"n\" " + std::string(c.attributes) + " minval=\"" + text +
                   "\"><fixedvalue name=\"v\" value=\"" + text + "\"/></number>");
    // Both entries start as null, so the ASSERT in the loop catches a query that returned 0
    // without handing out a value.
    VALUE *values[2] = {};
    ASSERT_EQ(StructureElementQueryFixedValue(r.element("n"), 0, &values[0]), 0);
    ASSERT_EQ(StructureElementQueryMinValue(r.element("n"), &values[1]), 0);
    for (VALUE *value : values) {
        ASSERT_NE(value, nullptr);
        VALUE_TYPE type = VALUE_NONE;
        EXPECT_EQ(ValueQueryType(value, &type), 0);
        EXPECT_EQ(type, c.type);
        double number = 0;
        // The float query is used for integer values too, so that one comparison fits the whole
        // table. The type check before it makes sure that this conversion doesn't hide a wrong
        // type.
        EXPECT_EQ(ValueQueryNumberFloat(value, &number), 0);
        EXPECT_DOUBLE_EQ(number, c.number);
    }
}

INSTANTIATE_TEST_SUITE_P(GrammarReader, TypedValue, testing::ValuesIn(kTypedValueCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Returns null for a structure without a base, which tests use to check that a refused extends
// left nothing behind.
HSTRUCTURE parentOf(HSTRUCTURE structure)
{
    HSTRUCTURE base = nullptr;
    EXPECT_EQ(StructureQueryParent(structure, &base), 0);
    return base;
}

// The grammar tag names id:7 before any structure is read, so the reader must keep the reference
// open until the structure with that ID arrives.
TEST(GrammarReaderReferences, StartByIdPointsForward)
{
    ReadGrammar r;
    ASSERT_EQ(
        r.read(grammarFile(
            "<structure name=\"First\"/><structure name=\"Later\" id=\"7\"><number name=\"n\"/>"
            "</structure>",
            "start=\"id:7\"")),
        0)
        << r.report();
    HSTRUCTURE start = nullptr;
    EXPECT_EQ(GrammarQueryStartNode(r.grammar, &start), 0);
    EXPECT_EQ(start, r.structure("Later"));
    EXPECT_NE(ReadGrammar::element(start, "n"), nullptr);
    // Still two structures: whatever stood in for the start while it was unknown must not remain
    // as a third node.
    EXPECT_EQ(r.nodeCount(), 2);
    EXPECT_TRUE(r.log.messages.empty()) << r.report();
}

// Main is complete before its base appears in the file, so its inherited elements have to be added
// afterwards.
TEST(GrammarReaderReferences, ExtendsForwardGetsItsBaseAndDerivedElements)
{
    ReadGrammar r;
    ASSERT_EQ(
        r.read(grammarFile(
            "<structure name=\"Main\" extends=\"Base\"><number name=\"own\"/></structure>"
            "<structure name=\"Base\"><number name=\"inherited\" length=\"2\"/></structure>")),
        0)
        << r.report();
    HSTRUCTURE main = r.structure("Main");
    EXPECT_EQ(parentOf(main), r.structure("Base"));
    // Main has an element object of its own for the inherited number, linked to the one in Base as
    // its parent. Changes to Main's element can therefore be kept apart from Base's.
    STRUCTURE_ELEMENT *derived = ReadGrammar::element(main, "inherited");
    ASSERT_NE(derived, nullptr);
    STRUCTURE_ELEMENT *base = nullptr;
    EXPECT_EQ(StructureElementQueryParent(derived, &base), 0);
    EXPECT_EQ(base, r.element("Base", "inherited"));
    EXPECT_EQ(r.nodeCount(), 2);
    EXPECT_TRUE(r.log.messages.empty()) << r.report();
}

// A chain of four structures, each extending the next: S0 extends S1 extends S2 extends S3.
// Declared in any order, by name or by ID, every structure inherits the whole chain.
struct ExtendsChainCase {
    const char *name;
    // The numbers stand for the index in the structure's name, so {1, 0, 3, 2} declares S1 first,
    // then S0, S3 and S2.
    std::vector<int> order; // the structures in the order the file declares them
    // Selects the form of the extends attribute: "id:12" when true, "S2" when false.
    bool byId;
};

class ExtendsChain : public testing::TestWithParam<ExtendsChainCase> {};

// Builds the file from the order in the case and expects the same result for each, so a base that
// is itself still waiting for its base must pass on the later additions too.
TEST_P(ExtendsChain, InheritsTheWholeChainInAnyOrder)
{
    const ExtendsChainCase &c = GetParam();
    // The element each structure declares itself, by index. Only S3, the end of the chain, uses
    // "last".
    const char *const own[] = {"n0", "n1", "n2", "last"};
    std::string structures;
    for (int i : c.order) {
        // The ID is 10 plus the index. S1 therefore has ID 11 and, in the form by ID, extends
        // id:12, which is S2.
        structures += "<structure name=\"S" + std::to_string(i) + "\" id=\"" + std::to_string(10 + i) + "\"";
        // S3 ends the chain and gets no extends attribute, otherwise it would refer to a structure
        // S4 that the file doesn't have.
        if (i < 3)
            structures += " extends=\"" + (c.byId ? "id:" + std::to_string(11 + i) : "S" + std::to_string(i + 1)) + "\"";
        structures += "><number name=\"" + std::string(own[i]) + "\"/></structure>";
    }
    ReadGrammar r;
    ASSERT_EQ(r.read(grammarFile(structures, "start=\"S0\"")), 0) << r.report();
    // Elements of the base come before the structure's own, which applies at each step: S3 gives
    // "last", S2 adds n2, S1 adds n1 and S0 adds n0 at the end.
    EXPECT_EQ(ElementNames(r.structure("S0")), (std::vector<std::string>{"last", "n2", "n1", "n0"}));
    EXPECT_EQ(ElementNames(r.structure("S1")), (std::vector<std::string>{"last", "n2", "n1"}));
    EXPECT_EQ(ElementNames(r.structure("S2")), (std::vector<std::string>{"last", "n2"}));
    EXPECT_TRUE(r.log.messages.empty()) << r.report();
}

// Two cases have only forward or only backward references. The mixed ones matter most, for example
// {2, 0, 3, 1}: S0 extends S1, which comes last and itself extends S2, which was read first and
// was waiting for S3.
INSTANTIATE_TEST_SUITE_P(
    Orders, ExtendsChain,
    testing::Values(ExtendsChainCase{"bases_first", {3, 2, 1, 0}, false},
                    ExtendsChainCase{"derived_first_by_name", {0, 1, 2, 3}, false},
                    ExtendsChainCase{"derived_first_by_id", {0, 1, 2, 3}, true},
                    ExtendsChainCase{"mixed_by_name", {1, 0, 3, 2}, false},
                    ExtendsChainCase{"mixed_by_id", {2, 0, 3, 1}, true}),
    [](const testing::TestParamInfo<ExtendsChainCase> &info) { return std::string(info.param.name); });

TEST(GrammarReaderReferences, UndefinedTargetsAreSuppliedAndReported)
{
    ReadGrammar r;
    ASSERT_EQ(r.read(grammarFile("<structure name=\"Main\" extends=\"Missing\" repeat=\"id:12\">"
                                 "<structref name=\"r\" structure=\"id:30\"/></structure>")),
              0)
        << r.report();
    // Main, the added "Missing" and the added structure for ID 30. The supplied repeat count
    // element is an element and not a structure, so it isn't counted.
    EXPECT_EQ(r.nodeCount(), 3);
    EXPECT_EQ(parentOf(r.structure("Main")), r.structure("Missing"));
    EXPECT_TRUE(r.logged("Grammar inconsistency: Adding referenced structure 'Missing' to grammar"))
        << r.report();
    EXPECT_TRUE(
        r.logged("Grammar inconsistency: Adding referenced structure with id '30' to grammar"));
    HSTRUCTURE referenced = nullptr;
    EXPECT_EQ(StructureElementStructureRefQueryStructure(r.element("Main", "r"), &referenced), 0);
    // A structure known only by its ID has no name in the file, so it gets one made from the
    // number: "ID: 30".
    EXPECT_EQ(referenced, r.structure("ID: 30"));

    STRUCTURE_ELEMENT *repeat = nullptr;
    EXPECT_EQ(StructureQueryRepeatCountElement(r.structure("Main"), &repeat), 0);
    ASSERT_NE(repeat, nullptr);
    // The missing repeat count element is supplied under a name built in the same way, but belongs
    // to no structure, as the null holder below shows. Code that follows the repeat count must
    // expect an element without an enclosing structure.
    EXPECT_EQ(nameOf(repeat), "ID: 12");
    HSTRUCTURE holder = nullptr;
    EXPECT_EQ(StructureElementQueryEnclosingStructure(repeat, &holder), 0);
    EXPECT_EQ(holder, nullptr);
    EXPECT_TRUE(r.logged(
        "Grammar inconsistency: Referenced structure element 'Repeat count element' with id '12' "
        "doesn't exist"));
}

// The supplied structures must come in a fixed order, independent of how the references are
// stored, so that the log and the grammar are the same on each run.
TEST(GrammarReaderReferences, UndefinedTargetsAreSuppliedByNameThenByIdInOrder)
{
    ReadGrammar r;
    std::string structures;
    // The names are given out of order, and "Alpha" is a prefix of "Alpha2", to tell a sorted
    // result from the order of the file.
    for (const char *base : {"Zeta", "Alpha", "Mid", "Alpha2", "Zed"})
        structures += std::string("<structure name=\"From") + base + "\" extends=\"" + base +
                      "\"><number name=\"n\"/></structure>";
    structures += "<structure name=\"Refs\">";
    // The IDs have different numbers of digits, so sorting them as text would show: as text 1000
    // would come first, as numbers it comes last.
    for (const char *id : {"300", "4", "30", "1000", "7"})
        structures += std::string("<structref name=\"r") + id + "\" structure=\"id:" + id + "\"/>";
    structures += "</structure>";
    ASSERT_EQ(r.read(grammarFile(structures)), 0) << r.report();
    std::vector<std::string> added;
    for (const Message &message : r.log.messages)
        added.push_back(message.text);
    const std::string prefix = "Grammar inconsistency: Adding referenced structure ";
    std::vector<std::string> expected;
    // Main is in the list because the default start attribute names it and this file declares no
    // structure of that name.
    for (const char *name : {"Alpha", "Alpha2", "Main", "Mid", "Zed", "Zeta"}) /* Main: the start */
        expected.push_back(prefix + "'" + name + "' to grammar");
    for (const char *id : {"4", "7", "30", "300", "1000"})
        expected.push_back(prefix + "with id '" + id + "' to grammar");
    EXPECT_EQ(added, expected) << r.report();
    // Six structures are declared, five that extend something and Refs. Six are added by name and
    // five by ID: 6 + 6 + 5 = 17.
    EXPECT_EQ(r.nodeCount(), 17);
}

// An element named "count" does exist, but repeat takes only the form "id:3". The plain name is
// not looked up; the attribute is dropped with a message and the structure has no repeat count
// element.
TEST(GrammarReaderReferences, RepeatWithoutIdFormIsIgnored)
{
    OneStructure r("<number name=\"count\" id=\"3\"/>", "repeat=\"count\"");
    STRUCTURE_ELEMENT *repeat = nullptr;
    EXPECT_EQ(StructureQueryRepeatCountElement(r.structure("Main"), &repeat), 0);
    EXPECT_EQ(repeat, nullptr);
    EXPECT_TRUE(r.logged("Attribute 'repeat' ignored: no reference of the form 'id:<number>'"))
        << r.report();
}

// The attribute stands in Main's start tag, before the number it refers to is read as Main's
// child. The reference is settled later and must give that very element, without any message.
TEST(GrammarReaderReferences, RepeatByIdPointsForwardToItsNumber)
{
    OneStructure r("<number name=\"count\" id=\"3\" length=\"2\"/>", "repeat=\"id:3\"");
    STRUCTURE_ELEMENT *repeat = nullptr;
    EXPECT_EQ(StructureQueryRepeatCountElement(r.structure("Main"), &repeat), 0);
    EXPECT_EQ(repeat, r.element("count"));
    EXPECT_TRUE(r.log.messages.empty()) << r.report();
}

// A repeated name is reported but loses nothing: both structures stay in the grammar, which with
// Main makes three. A reference by name then goes to the first one, whose element "first" tells it
// from the second.
TEST(GrammarReaderReferences, SecondStructureOfANameIsKeptAndNamesResolveToTheFirst)
{
    ReadGrammar r;
    ASSERT_EQ(r.read(grammarFile("<structure name=\"A\"><number name=\"first\"/></structure>"
                                 "<structure name=\"A\"><number name=\"second\"/></structure>"
                                 "<structure name=\"Main\" extends=\"A\"/>")),
              0)
        << r.report();
    EXPECT_EQ(r.nodeCount(), 3);
    EXPECT_TRUE(r.logged("Base structure with name 'A' defined more than once")) << r.report();
    HSTRUCTURE base = parentOf(r.structure("Main"));
    ASSERT_NE(base, nullptr);
    EXPECT_NE(ReadGrammar::element(base, "first"), nullptr);
}

// One structure naming itself is milder than a loop of two: the read still ends with 0, as the
// constructor checks, and the structure simply has no base. A longer loop ends the read with
// RC_INVALID_PARAMETER.
TEST(GrammarReaderReferences, AStructureExtendingItselfIsReportedAndIgnored)
{
    OneStructure r("", "extends=\"Main\"");
    EXPECT_EQ(parentOf(r.structure("Main")), nullptr);
    EXPECT_TRUE(r.logged("Structure defined as its own parent: 'Main'")) << r.report();
}

// The offset has no references attribute and the structref no structure attribute. In both cases
// the element's own name serves as the reference, even though the structures of those names come
// later in the file.
TEST(GrammarReaderReferences, OwnNamesStandInForMissingReferences)
{
    ReadGrammar r;
    ASSERT_EQ(r.read(grammarFile("<structure name=\"Main\"><offset name=\"Chunk\" length=\"4\"/>"
                                 "<structref name=\"Chunk2\"/></structure>"
                                 "<structure name=\"Chunk\"/><structure name=\"Chunk2\"/>")),
              0)
        << r.report();
    HSTRUCTURE referenced = nullptr;
    EXPECT_EQ(
        StructureElementOffsetQueryReferencedStructure(r.element("Main", "Chunk"), &referenced), 0);
    EXPECT_EQ(referenced, r.structure("Chunk"));
    EXPECT_EQ(StructureElementStructureRefQueryStructure(r.element("Main", "Chunk2"), &referenced),
              0);
    EXPECT_EQ(referenced, r.structure("Chunk2"));
}

// Structures that hold one another at every level go with their grammar (LeakSanitizer checks);
// one the caller holds outlives it with its elements.
TEST(GrammarReaderReferences, CyclesGoWithTheGrammarAndAHeldStructureStays)
{
    // Filled inside the block and used after it, when the grammar, and with it each structure that
    // isn't held elsewhere, is gone.
    HSTRUCTURE held = nullptr;
    {
        ReadGrammar r;
        // The links cross on purpose. Main refers to B, B extends Main and refers back to it, and
        // Inner refers to Main and to itself. Kept and KeptInner form a second circle. Plain
        // reference counts would never reach zero in such circles, so the grammar has to break
        // them when it goes.
        ASSERT_EQ(r.read(grammarFile(
                      "<structure name=\"Main\" id=\"1\"><structref name=\"toB\" structure=\"id:2\"/>"
                      "<structure name=\"Inner\" id=\"3\"><structref name=\"up\" structure=\"id:1\"/>"
                      "<offset name=\"self\" length=\"4\" references=\"id:3\"/></structure></structure>"
                      "<structure name=\"B\" id=\"2\" extends=\"id:1\">"
                      "<structref name=\"toMain\" structure=\"id:1\"/></structure>"
                      "<structure name=\"Kept\" id=\"4\"><structure name=\"KeptInner\" id=\"5\">"
                      "<structref name=\"back\" structure=\"id:4\"/></structure></structure>")),
                  0)
            << r.report();
        EXPECT_TRUE(r.log.messages.empty()) << r.report();
        // Must be taken while the grammar still exists. It holds Kept alone, and the element
        // KeptInner has to survive through it.
        ASSERT_EQ(StructureCreateReference(&held, r.structure("Kept")), 0);
    }
    std::vector<std::string> names;
    int32_t count = 0;
    ASSERT_EQ(StructureQueryElementCount(held, &count), 0);
    for (int32_t i = 0; i < count; ++i) {
        STRUCTURE_ELEMENT *element = nullptr;
        ASSERT_EQ(StructureQueryElementByIndex(held, i, &element), 0);
        names.push_back(nameOf(element));
    }
    EXPECT_EQ(names, std::vector<std::string>{"KeptInner"});
    // Gives up the last reference from outside. Since KeptInner refers back to Kept, this call
    // must release that circle as well, or the leak check reports it.
    EXPECT_EQ(StructureDestroy(held), 0);
}

// In contrast to extends, repeat and structure references, relative-to is looked up at once, so
// its target must stand earlier in the file.
TEST(GrammarReaderReferences, RelativeToMustPointBackward)
{
    OneStructure r(
        "<offset name=\"o\" length=\"4\" relative-to=\"id:9\"/><number name=\"later\" id=\"9\"/>"
        "<offset name=\"p\" length=\"4\" relative-to=\"id:9\"/>"
        "<structure name=\"inner\" id=\"20\"/><offset name=\"q\" length=\"4\" "
        "relative-to=\"id:20\"/>");
    STRUCTURE_ELEMENT *related = nullptr;
    EXPECT_EQ(StructureElementOffsetQueryRelativeToElement(r.element("o"), &related), 0);
    // Offset o comes before the element with ID 9: it gets no related element, and the log says
    // so, but the read goes on. Offset p has the same attribute after that element and finds it.
    EXPECT_EQ(related, nullptr);
    EXPECT_TRUE(r.logged("No element with unique ID '9' found")) << r.report();
    EXPECT_EQ(StructureElementOffsetQueryRelativeToElement(r.element("p"), &related), 0);
    EXPECT_EQ(related, r.element("later"));
    EXPECT_EQ(StructureElementOffsetQueryRelativeToElement(r.element("q"), &related), 0);
    // The ID 20 is written on a nested structure, and the answer is the element that holds this
    // structure in Main, so offsets can be relative to structures as well as to numbers.
    EXPECT_EQ(related, r.element("inner"));
}

// A structure nested in a derived structure gets the nested structure of the same name in the base
// as its own base, with no extends attribute of its own.
TEST(GrammarReaderReferences, NestedStructureTakesTheSameNamedStructureOfTheBase)
{
    ReadGrammar r;
    ASSERT_EQ(
        r.read(grammarFile(
            "<structure name=\"Base\"><structure name=\"Part\"><number name=\"x\"/></structure>"
            "<number name=\"flat\"/></structure>"
            "<structure name=\"Main\" extends=\"Base\"><structure name=\"Part\"/>"
            "<structure name=\"flat\"/></structure>")),
        0)
        << r.report();
    HSTRUCTURE basePart = nullptr, part = nullptr;
    EXPECT_EQ(StructureElementStructureQueryStructure(r.element("Base", "Part"), &basePart), 0);
    EXPECT_EQ(StructureElementStructureQueryStructure(r.element("Main", "Part"), &part), 0);
    ASSERT_NE(part, nullptr);
    // Compares with the structure held by Base's element "Part", so the inheritance links the
    // nested structures themselves and not just the elements around them.
    EXPECT_EQ(parentOf(part), basePart);
    // The name "flat" belongs to a number in Base, which can't be the base of a structure. The
    // reader logs this and goes on, and the read still ends with 0.
    EXPECT_TRUE(r.logged("Error setting parent for structure 'flat': parent is no structure"))
        << r.report();
}

std::string commentOf(STRUCTURE_ELEMENT *element)
{
    HSTRING comment = nullptr;
    EXPECT_EQ(StructureElementQueryComment(element, &comment), 0);
    return utf8(comment);
}

std::string commentOf(HSTRUCTURE structure)
{
    // The overload for structures, whose comments are stored apart from those of the elements that
    // hold them.
    HSTRING comment = nullptr;
    EXPECT_EQ(StructureQueryComment(structure, &comment), 0);
    return utf8(comment);
}

// The reader remembers one comment at a time: a new one replaces the one before, and the next
// structure or element takes it away with it.
TEST(GrammarReaderText, CommentsGoToTheNextStructureOrElement)
{
    ReadGrammar r;
    const std::string prolog = "<?xml version=\"1.0\"?>\n<!-- before gfmt -->\n";
    ASSERT_EQ(r.read(grammarFile(
                  "<!--one--><!--two--><structure name=\"Main\"><!--of n--><number name=\"n\"/>"
                  "<number name=\"m\"/></structure><structure name=\"Other\"><number name=\"k\"/>"
                  "</structure>",
                  "start=\"Main\"", prolog)),
              0)
        << r.report();
    // Three comments precede Main, and the last one wins: "two" has replaced "one", which had
    // replaced the comment before gfmt.
    EXPECT_EQ(commentOf(r.structure("Main")), "two");
    EXPECT_EQ(commentOf(r.element("Main", "n")), "of n");
    // The comment "of n" was used up by n, so the number after it has none. The same holds for
    // Other after Main.
    EXPECT_EQ(commentOf(r.element("Main", "m")), "<none>");
    EXPECT_EQ(commentOf(r.structure("Other")), "<none>");

    ReadGrammar early;
    ASSERT_EQ(early.read(grammarFile("<structure name=\"Main\"/>", "start=\"Main\"", prolog)), 0)
        << early.report();
    // With no later comment in its way, the one from the prolog waits through the gfmt and grammar
    // tags until the first structure. Its blanks at both ends are kept.
    EXPECT_EQ(commentOf(early.structure("Main")), " before gfmt ");
}

// Covers both forms of an empty description, the pair of tags on the structure and the single tag
// on the number. The description stays null and is not an empty text, and the constructor confirms
// that the read succeeds.
TEST(GrammarReaderText, EmptyDescriptionOnlyTraces)
{
    OneStructure r("<description></description><number name=\"n\"><description/></number>");
    HSTRING text = nullptr;
    EXPECT_EQ(StructureQueryDescription(r.structure("Main"), &text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(r.traced("No description found in element text")) << r.report();
}

// The description stands directly in gfmt, before the grammar tag, where nothing can take it. Its
// text is dropped with a trace, and the read goes on to the structure.
TEST(GrammarReaderText, ADescriptionOutsideItsPlacesIsNotUsed)
{
    ReadGrammar r;
    ASSERT_EQ(
        r.read("<?xml version=\"1.0\"?><gfmt><description>lost</description><grammar name=\"g\" "
               "start=\"Main\"><structure name=\"Main\"/></grammar></gfmt>"),
        0)
        << r.report();
    EXPECT_TRUE(r.traced("Description string not used")) << r.report();
    EXPECT_FALSE(r.log.messages.empty()); // the schema does not allow it there
}

// Main's n has an empty fixedvalues element, which means "none" and so removes what it would
// inherit. Leaving the element out, as for m, keeps the inherited values.
TEST(GrammarReaderValues, FixedValuesOfDerivedElements)
{
    ReadGrammar r;
    ASSERT_EQ(r.read(grammarFile(
                  "<structure name=\"Base\"><number name=\"n\"><fixedvalue name=\"a\" value=\"1\"/>"
                  "</number><number name=\"m\"><fixedvalue name=\"b\" value=\"2\"/></number>"
                  "</structure>"
                  "<structure name=\"Main\" extends=\"Base\"><number name=\"n\"><fixedvalues/>"
                  "</number></structure>")),
              0)
        << r.report();
    EXPECT_EQ(fixedValueCount(r.element("Main", "n")), 0);
    // Emptying the list in Main must not reach the base, so the derived element can't share its
    // list with the one in Base.
    EXPECT_EQ(fixedValueCount(r.element("Base", "n")), 1);
    EXPECT_EQ(fixedValueCount(r.element("Main", "m")), 1); // inherited
    EXPECT_EQ(fixedValueName(r.element("Main", "m"), 0), "b");
}

// A mask has no signedness of its own: its "-1" can be read as a number below zero because the
// enclosing number says signed="yes".
TEST(GrammarReaderValues, MasksTakeTheirFixedValuesAndTheNumbersSignedness)
{
    OneStructure r(
        "<number name=\"n\" signed=\"yes\" fixedval=\"-3\"><mask name=\"m\" value=\"0xF0\">"
        "<fixedvalues><fixedvalue name=\"neg\" value=\"-1\"/></fixedvalues></mask>"
        "<fixedvalue name=\"x\"/></number>");
    STRUCTURE_ELEMENT *n = r.element("n");
    // The one value is -3 from the fixedval attribute. The child "x" has no value attribute and is
    // skipped with a message, and "neg" belongs to the mask.
    ASSERT_EQ(fixedValueCount(n), 1);
    MASK *mask = nullptr;
    ASSERT_EQ(StructureElementNumberQueryMaskByIndex(n, 0, &mask), 0);
    VALUE *value = nullptr;
    ASSERT_EQ(MaskQueryFixedValueByIndex(mask, 0, &value), 0);
    int64_t number = 0;
    EXPECT_EQ(ValueQueryNumberSigned(value, &number), 0);
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(r.logged("Missing attribute 'value' for element 'fixedvalue'")) << r.report();
}

// Scripts written inside an element become that element's script, for a number as well as for a
// structref. The script of the structref has no source and must be attached all the same.
TEST(GrammarReaderValues, ScriptsAttachByWhereTheyStand)
{
    const char *content =
        "<number name=\"n\"><script language=\"Lua\" type=\"Element\"><source>return 3</source>"
        "</script></number><structref name=\"r\" structure=\"Main\"><script language=\"Lua\" "
        "type=\"Element\"/></structref>";
    OneStructure r(content);
    SCRIPT *script = nullptr;
    EXPECT_EQ(StructureElementQueryScript(r.element("n"), &script), 0);
    ASSERT_NE(script, nullptr);
    HSTRING source = nullptr;
    EXPECT_EQ(ScriptQuerySource(script, &source), 0);
    EXPECT_EQ(utf8(source), "return 3");
    EXPECT_EQ(StructureElementQueryScript(r.element("r"), &script), 0);
    EXPECT_NE(script, nullptr);
}

// The attribute "colour" is unknown to the schema. Such a violation is logged as an error and not
// as fatal, and the element around it is still read.
TEST(GrammarReaderSchema, ViolationsAreLoggedWithTheirPlaceAndTheReadGoesOn)
{
    ReadGrammar r;
    ASSERT_EQ(r.read(grammarFile(
                  "<structure name=\"Main\">\n<number name=\"n\"\n colour=\"red\"/></structure>")),
              0)
        << r.report();
    ASSERT_FALSE(r.log.messages.empty());
    const Message &message = r.log.messages.front();
    EXPECT_EQ(message.tag, "SRD");
    EXPECT_EQ(message.number, 2000);
    EXPECT_EQ(message.severity, SEVERITY_ERROR);
    EXPECT_NE(message.text.find("colour"), std::string::npos) << message.text;
    EXPECT_EQ(message.line, 6);
    EXPECT_GT(message.column, 0);
    EXPECT_NE(r.element("Main", "n"), nullptr);
}

// Reads the same structures once directly in the grammar and once inside a structures element. The
// results must match, so the wrapper adds no node and hides none.
TEST(GrammarReaderSchema, TheStructuresWrapperIsTransparent)
{
    const std::string content =
        "<structure name=\"Main\"><number name=\"n\"/></structure><structure name=\"B\"/>";
    ReadGrammar plain, wrapped;
    ASSERT_EQ(plain.read(grammarFile(content)), 0) << plain.report();
    ASSERT_EQ(wrapped.read(grammarFile("<structures>" + content + "</structures>")), 0)
        << wrapped.report();
    EXPECT_EQ(wrapped.nodeCount(), plain.nodeCount());
    EXPECT_NE(wrapped.element("Main", "n"), nullptr);
    EXPECT_NE(wrapped.structure("B"), nullptr);
}

// Element starts that end or skip: the reader's own faults, reported as the handlers say.
struct FaultCase {
    // Names the case in the test's name; letters, digits and underscores only.
    const char *name;
    // The content of the structure Main, so the faulty element stands where elements are expected.
    const char *content;
    RC rc;
    // The exact trace text. It is checked for successful reads too, since a skipped element leaves
    // no other sign in the return code.
    const char *traced;
};

// A missing name ends the read for numbers, strings, binaries and custom elements, though with
// different codes. A structref without a name is passed over together with its description, and
// the read succeeds. A limit on a custom element fails because that kind has no typed values.
const FaultCase kFaultCases[] = {
    {"number_without_name", "<number length=\"1\"/>", RC_XML_READ, "Error getting name for number"},
    {"string_without_name", "<string/>", RC_XML_READ, "Error getting name for number"},
    {"binary_without_name", "<binary length=\"1\"/>", RC_INVALID_PARAMETER,
     "Missing name attribute for binary element"},
    {"custom_without_name", "<custom/>", RC_INVALID_PARAMETER,
     "Missing name attribute for custom element"},
    {"structref_without_name_is_skipped",
     "<structref structure=\"Main\"><description>d</description></structref>", 0,
     "Missing name attribute for structref element"},
    {"typed_value_on_custom", "<custom name=\"c\" minval=\"1\"/>", RC_NOT_IMPLEMENTED,
     "Not implemented for value type '0'"},
};

class ElementFault : public testing::TestWithParam<FaultCase>
{
};

// Reads through ReadGrammar and not OneStructure, because the constructor of OneStructure would
// record a failure for each case that ends with an error.
TEST_P(ElementFault, IsReportedAsTheHandlersSay)
{
    const FaultCase &c = GetParam();
    ReadGrammar r;
    EXPECT_EQ(
        r.read(grammarFile("<structure name=\"Main\">" + std::string(c.content) + "</structure>")),
        c.rc)
        << r.report();
    EXPECT_TRUE(r.traced(c.traced)) << r.report();
}

INSTANTIATE_TEST_SUITE_P(GrammarReader, ElementFault, testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Document type declarations that would define entities or attribute defaults, or name outside
// files: every one is refused before any element is read, and no outside file is read.
struct DoctypeCase {
    // Names the case in the test's name; letters, digits and underscores only.
    const char *name;
    std::string subset; // after "<!DOCTYPE gfmt"; SECRET stands for the outside file's path
    // What the grammar holds after the document type; in the entity cases it uses the entity, so
    // that an expansion would take place if the declaration were accepted.
    std::string content;
    // The default lets most cases leave this out of their braces.
    std::string before = ""; // between the XML declaration and the document type
};

// Builds nine entities on top of "lol", each made of ten references to the one before: lol1 is ten
// times lol, lol2 ten times lol1. Expanded, lol9 would be 10 to the power of 9 copies of three
// characters, about 3 GB, from a text of well under a kilobyte.
std::string billionLaughs()
{
    std::string entities = " [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; i++) {
        // The first round refers to &lol; which has no number, and the later ones to the number
        // below their own: for i = 2 the entity lol2 consists of ten times &lol1;.
        entities += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; k++)
            entities += i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
        entities += "\">\n";
    }
    return entities + "]";
}

// The plain case shows that a bare declaration is refused too, not just one with a subset. The
// 20000 characters of comment put the declaration far behind the start of the file, and the entity
// of 200000 characters, used four times, would grow an attribute to 800000.
const DoctypeCase kDoctypeCases[] = {
    {"plain", "", "<structure name=\"Main\"/>"},
    {"nested_internal_entities", billionLaughs(),
     "<description>&lol9;</description><structure name=\"Main\"/>"},
    {"attribute_default", " [<!ATTLIST structure floating CDATA \"yes\">]",
     "<structure name=\"Main\"/>"},
    {"external_entity", " [<!ENTITY x SYSTEM \"file://SECRET\">]",
     "<description>&x;</description><structure name=\"Main\"/>"},
    {"external_parameter_entity", " [<!ENTITY % p SYSTEM \"file://SECRET\"> %p;]",
     "<structure name=\"Main\"/>"},
    {"external_subset", " SYSTEM \"file://SECRET\"", "<structure name=\"Main\"/>"},
    {"after_a_long_comment", " [<!ATTLIST structure floating CDATA \"yes\">]",
     "<structure name=\"Main\"/>", "<!--" + std::string(20000, 'c') + "-->\n"},
    {"entity_longer_than_a_chunk",
     " [<!ENTITY big \"" + std::string(200000, 'x') + "\">]",
     "<structure name=\"Main\" valueexpression=\"&big;&big;&big;&big;\"/>"},
};

class DocumentType : public testing::TestWithParam<DoctypeCase>
{
};

// The refusal has to come while the declaration is being handled, before any element, so the same
// code and message are expected for each kind of subset.
TEST_P(DocumentType, IsRefusedWithoutReadingOutsideFiles)
{
    const DoctypeCase &c = GetParam();
    TempFolder folder;
    // The outside file is itself a valid entity declaration with a marker text, so that if it were
    // read and quoted anywhere, the marker could be found in the output.
    const std::string secret = folder.write("secret", "<!ENTITY leak \"TOP-SECRET-TEXT\">");
    std::string subset = c.subset;
    // Puts the real path in place of the six letters of the placeholder. Cases without an outside
    // file have no placeholder and pass unchanged; only the first occurrence is replaced, and no
    // case has more than one.
    if (const size_t at = subset.find("SECRET"); at != std::string::npos)
        subset.replace(at, 6, secret);
    const std::string prolog =
        "<?xml version=\"1.0\"?>\n" + c.before + "<!DOCTYPE gfmt" + subset + ">\n";
    ReadGrammar r;
    EXPECT_EQ(r.read(grammarFile(c.content, "start=\"Main\"", prolog)), RC_WRONG_XML_DOCTYPE)
        << r.report();
    EXPECT_TRUE(r.logged(
        "Error in grammar reading: Grammar files have no document type declaration: 'gfmt'"))
        << r.report();
    // No structure may have been built, although each case's content declares Main.
    EXPECT_EQ(r.nodeCount(), 0);
    // The report joins the traces and the log, so one search covers both for the marker of the
    // outside file.
    EXPECT_EQ(r.report().find("TOP-SECRET"), std::string::npos) << r.report();
    EXPECT_EQ(r.errorOutput, "");
}

INSTANTIATE_TEST_SUITE_P(GrammarReaderHostile, DocumentType, testing::ValuesIn(kDoctypeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Cut or misnested files: the read ends or goes on, and releases everything it made once
// (the sanitizers catch a double release or a leak).
struct BrokenCase {
    // Names the case in the test's name; letters, digits and underscores only.
    const char *name;
    // The whole file. The cut cases are written out by hand because grammarFile would add the
    // closing tags that they must lack.
    std::string text;
    RC rc;
};

// The cut cases stop while structures are open and references wait for targets such as G and P
// that never come, so half-built objects have several possible owners. The misnested cases instead
// put an element inside another of its sort: a mask or a fixed value is tolerated, a structure
// element inside an element ends the read.
const BrokenCase kBrokenCases[] = {
    {"cut_after_a_forward_structref",
     "<structure name=\"A\"><structure name=\"B\"/><structref name=\"G\"/>", RC_XML_READ},
    {"cut_after_a_forward_offset",
     "<structure name=\"A\"><structure name=\"B\"/><offset name=\"o\" references=\"P\"/>",
     RC_XML_READ},
    {"cut_after_a_forward_start",
     "<gfmt><grammar name=\"T\" start=\"G\"><structure name=\"A\"><structure name=\"B\"/>"
     "<structref name=\"G\"/>",
     RC_XML_READ},
    {"cut_inside_a_nested_structure",
     "<gfmt><grammar name=\"T\"><structure name=\"A\"><structure name=\"B\">"
     "<structure name=\"C\"/><structref name=\"G\"/><offset name=\"o\" references=\"P\"/>",
     RC_XML_READ},
    {"cut_after_a_backward_reference",
     "<gfmt><grammar name=\"T\"><structure name=\"M\"><structref name=\"r\" structure=\"A\"/>"
     "</structure><structure name=\"A\"><structure name=\"B\"/><structref name=\"G\"/>",
     RC_XML_READ},
    {"cut_inside_an_element",
     "<gfmt><grammar name=\"T\"><structure name=\"A\"><structure name=\"B\"/>"
     "<offset name=\"o\" references=\"P\"><description>d",
     RC_XML_READ},
    {"mask_inside_a_mask",
     grammarFile("<structure name=\"Main\"><number name=\"n\" length=\"1\">"
                 "<mask name=\"a\" value=\"1\"><mask name=\"b\" value=\"2\"/></mask>"
                 "</number></structure>"),
     0},
    {"element_inside_an_element",
     grammarFile("<structure name=\"Main\"><number name=\"n\" length=\"1\">"
                 "<binary name=\"b\" length=\"2\"/></number><string name=\"s\">"
                 "<number name=\"m\" length=\"1\" id=\"7\"></number></string></structure>"),
     RC_INVALID_PARAMETER},
    {"fixedvalue_inside_a_fixedvalue",
     grammarFile("<structure name=\"Main\"><number name=\"n\" length=\"1\">"
                 "<fixedvalue name=\"a\" value=\"1\"><fixedvalue name=\"b\" value=\"2\"/>"
                 "</fixedvalue></number></structure>"),
     0},
};

class BrokenGrammar : public testing::TestWithParam<BrokenCase>
{
};

// Checks just the return code itself. The release of structures, elements and open references
// happens during the read and when r is destroyed, where the sanitizers observe it.
TEST_P(BrokenGrammar, ReleasesWhatItMadeOnce)
{
    const BrokenCase &c = GetParam();
    ReadGrammar r;
    EXPECT_EQ(r.read(c.text), c.rc) << r.report();
}

INSTANTIATE_TEST_SUITE_P(GrammarReaderHostile, BrokenGrammar, testing::ValuesIn(kBrokenCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Inheritance and building blocks are two separate relations, each with its own loop check and
// message. Two structures naming each other end the read, unlike one structure that extends
// itself.
TEST(GrammarReaderHostile, InheritanceLoopsEndTheReadNamingTheirStructures)
{
    ReadGrammar extends;
    EXPECT_EQ(
        extends.read(grammarFile(
            "<structure name=\"Main\" extends=\"B\"/><structure name=\"B\" extends=\"Main\"/>")),
        RC_INVALID_PARAMETER);
    // The structure can still be found after the failed read, but the link that closed the loop
    // was not made, so walking up the bases of Main comes to an end.
    EXPECT_EQ(parentOf(extends.structure("Main")), nullptr);
    EXPECT_TRUE(extends.logged("Error in grammar reading: Inheritance loop: structure 'Main' "
                               "extends 'B', which derives from it"))
        << extends.report();
    // A second reader, so that the log of the first loop can't satisfy the check for the second.
    ReadGrammar blocks;
    EXPECT_EQ(blocks.read(grammarFile("<structure name=\"Main\" consists-of=\"B\"/>"
                                      "<structure name=\"B\" consists-of=\"Main\"/>")),
              RC_INVALID_PARAMETER);
    EXPECT_TRUE(blocks.logged("Error in grammar reading: Building block loop: structure 'B' "
                              "consists of 'Main', which consists of it"))
        << blocks.report();
}

// Names within a structure must differ, so repeated ones get a counter. The first keeps its 300
// characters, the others become 302 long with "-1" and "-2". A name cut to a fixed size would lose
// the suffix, and the names would clash again.
TEST(GrammarReaderHostile, ElementsSharingALongNameAreRenamed)
{
    const std::string name(300, 'n');
    OneStructure r("<number name=\"" + name + "\"/><number name=\"" + name + "\"/><number name=\"" +
                   name + "\"/>");
    const std::vector<std::string> names = ElementNames(r.structure("Main"));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names, (std::vector<std::string>{name, name + "-1", name + "-2"}));
}

// The same grammar stored in three encodings reads to the same texts.
TEST(GrammarReaderEncodings, Latin1AndUtf16ReadLikeUtf8)
{
    // The literal is split before the "e" because a hex escape takes in as many hex digits as
    // follow: without the break, \x9F and the e would be read as one escape. The Latin-1 text
    // below needs the same split.
    const std::string utf8Text =
        grammarFile("<description>Gr\xC3\xBC\xC3\x9F"
                    "e</description><structure name=\"Main\"/>",
                    "start=\"Main\"", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    const std::string latin1 =
        grammarFile("<description>Gr\xFC\xDF"
                    "e</description><structure name=\"Main\"/>",
                    "start=\"Main\"", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
    // The byte order mark FF FE for little-endian UTF-16, so the low byte of each character comes
    // first below.
    std::string utf16 = "\xFF\xFE";
    for (char c : grammarFile("<description>Gr\xFC\xDF"
                              "e</description><structure name=\"Main\"/>",
                              "start=\"Main\"", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n")) {
        // Each byte of the Latin-1 text becomes one UTF-16 unit with a high byte of zero, which is
        // right because the first 256 Unicode characters match Latin-1: FC becomes FC 00, the
        // letter ü. The zeros make it necessary to pass the text as std::string and not as a C
        // string.
        utf16 += c;
        utf16 += '\0';
    }
    // The cast adds const to the address of utf16, which is the only one of the three strings that
    // isn't const. Without it the list would hold two pointer types and the loop's type could not
    // be deduced.
    for (const std::string *text : {&utf8Text, &latin1, static_cast<const std::string *>(&utf16)}) {
        ReadGrammar r;
        ASSERT_EQ(r.read(*text), 0) << r.report();
        HSTRING description = nullptr;
        EXPECT_EQ(GrammarQueryDescription(r.grammar, &description), 0);
        // Whatever the file's encoding, the text comes out the same; as UTF-8 the two letters take
        // two bytes each, C3 BC and C3 9F.
        EXPECT_EQ(utf8(description), "Gr\xC3\xBC\xC3\x9F"
                                     "e");
    }
}

// Reads on four threads at once share the evaluator's built-in functions and constants: every
// read evaluates its constant expressions and keeps the one with a variable (the sanitizers
// watch the shared lists).
TEST(GrammarReaderThreads, FourReadsAtOnceEvaluateAlike)
{
    // One file is shared by the threads. It is written before they start and only read afterwards.
    TempFolder folder;
    const std::string path = folder.write(
        "expressions.grammar",
        grammarFile("<structure name=\"Main\"><number name=\"count\" length=\"1\"/>"
                    "<binary name=\"functions\" length=\"max(3, 2) + abs(-1)\"/>"
                    "<binary name=\"constant\" length=\"floor(M_PI)\" repeatmax=\"ceil(M_E)\"/>"
                    "<binary name=\"variable\" length=\"min(count, 8) * 2\"/></structure>"));
    const char *names[] = {"functions", "constant", "variable"};
    // A hundred reads in total, enough for the threads to overlap while they use the evaluator's
    // shared lists.
    const int kThreads = 4, kReads = 25;
    // Per thread and read: the three lengths, the repeat maximum and the kept expression.
    std::vector<std::vector<std::string>> seen(kThreads);
    // The outer vector has its full size before the threads start, and each thread appends only to
    // its own entry, so no lock is needed and no entry moves.
    std::vector<std::thread> threads;
    // The counter t is captured by value because the loop changes it while the threads run; the
    // rest is captured by reference and outlives them, as they are joined below.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kReads; ++i) {
                // A fresh grammar for each read, so the threads share nothing but the file and the
                // state inside the library.
                Grammar grammar;
                Text file(path.c_str());
                std::string line =
                    "rc " + std::to_string(GrammarReadFromFile(grammar, nullptr, file, nullptr, false));
                // Results are gathered as text and not asserted here. The comparison happens in
                // the main thread after the join, which keeps one failed read from flooding the
                // output in the middle of the others.
                HSTRUCTURE main = nullptr;
                GrammarQueryStartNode(grammar, &main);
                for (const char *name : names) {
                    Text text(name);
                    STRUCTURE_ELEMENT *element = nullptr;
                    StructureQueryElementByName(main, text, &element, nullptr);
                    // The value -7 matches none of the expected results, so a query that writes
                    // nothing becomes visible in the line.
                    int64_t length = -7, repeat = -7;
                    HSTRING expression = nullptr;
                    StructureElementBinaryQueryLength(element, &length, &expression, nullptr);
                    StructureElementQueryRepeatMax(element, &repeat, nullptr, nullptr);
                    // Gives for example "functions 4x1": the length, an x and the repeat maximum.
                    // The expression follows in quotes only if the element kept one.
                    line += " " + std::string(name) + " " + std::to_string(length) + "x" +
                            std::to_string(repeat) + (expression ? " '" + utf8(expression) + "'" : "");
                }
                seen[size_t(t)].push_back(line);
            }
        });
    // The lines in seen may be read only after all threads have finished.
    for (std::thread &thread : threads)
        thread.join();
    // max(3, 2) + abs(-1) is 4, floor of pi is 3 and ceil of e is 3; these are settled while
    // reading and leave no expression. min(count, 8) * 2 depends on the file being mapped, so its
    // text is kept and its length stays 0.
    const std::string expected =
        "rc 0 functions 4x1 constant 3x3 variable 0x1 'min(count, 8) * 2'";
    for (const std::vector<std::string> &lines : seen) {
        // Makes sure that each thread finished its 25 reads, since the loop below would pass on an
        // empty list.
        ASSERT_EQ(lines.size(), size_t(kReads));
        for (const std::string &line : lines)
            EXPECT_EQ(line, expected);
    }
}

// Reads through GrammarRead with an open stream instead of a path, and without a log. The version
// and the structures must arrive as they do from a file read.
TEST(GrammarReaderStream, ReadsFromAStreamAndClosesIt)
{
    TempFolder folder;
    const std::string path = folder.write(
        "s.grammar", grammarFile("<structure name=\"Main\"><number name=\"n\"/></structure>"));
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateFile(&gio), 0);
    ASSERT_EQ(GioOpenFile(gio, GIO_OPEN_READ, path.c_str()), 0);
    Grammar grammar;
    char version[20] = {};
    EXPECT_EQ(GrammarRead(grammar, version, gio, nullptr), 0);
    EXPECT_STREQ(version, "1.24");
    int32_t count = 0;
    EXPECT_EQ(GrammarQueryNodeCount(grammar, &count), 0);
    EXPECT_EQ(count, 1);
    HSTRING location = nullptr;
    EXPECT_EQ(GrammarQueryLocation(grammar, &location), 0);
    // The reader knows only the stream here, so the grammar has no location, although the stream
    // was opened from a path.
    EXPECT_EQ(location, nullptr);
    EXPECT_EQ(GioClose(gio), 0); // already closed by the read
    // The read closes the stream but doesn't take it over, so whoever created it must still
    // destroy it.
    EXPECT_EQ(GioDestroy(gio), 0);
}

} // namespace
