// The vocabulary of grammar files: the words of the enumerations both ways; the built-in
// schema is resources/grammar.xsd, it parses, and it accepts and refuses small grammar files
// made here, in libxml2 and in xmllint alike.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include "grammarformat.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

// Binary mode keeps line ends as they are, which matters for a byte-by-byte comparison. A file
// that cannot be opened gives an empty string, so callers have to check for that.
std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The built-in schema parsed once for the suite.
class GrammarSchema : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, so the schema is parsed one
    // time however many documents are judged.
    static void SetUpTestSuite()
    {
        // Reads the schema from the array in the program, not from disk, so this suite tests the
        // text that is built in.
        xmlSchemaParserCtxtPtr context =
            xmlSchemaNewMemParserCtxt(GRAMMAR_SCHEMA, int(GRAMMAR_SCHEMA_SIZE));
        ASSERT_NE(context, nullptr);
        // Null when the schema is not valid; the test checks for that before it uses it.
        schema = xmlSchemaParse(context);
        // The context serves the parsing only; the finished schema stays valid without it.
        xmlSchemaFreeParserCtxt(context);
    }
    static void TearDownTestSuite()
    {
        // xmlSchemaFree accepts null, so this also holds after a parse that failed.
        xmlSchemaFree(schema);
        schema = nullptr;
    }

    // Called by libxml2 once for each error. Messages are appended, so a document with several
    // errors keeps them all and a search finds any of them.
    static void collect(void *messages, xmlErrorPtr error)
    {
        *static_cast<std::string *>(messages) += error->message;
    }

    // Validates a document; hands out the validator's messages ("" when it is valid).
    static std::string validate(const std::string &document)
    {
        // The name is used only in messages. XML_PARSE_NONET keeps the parser from fetching
        // anything over the network.
        xmlDocPtr doc = xmlReadMemory(document.data(), int(document.size()), "grammar.xml",
                                      nullptr, XML_PARSE_NONET);
        // A document that does not even parse gets a text of its own, so it cannot be taken for a
        // valid one.
        if (!doc)
            return "not well-formed";
        std::string messages;
        xmlSchemaValidCtxtPtr context = xmlSchemaNewValidCtxt(schema);
        // The context keeps the address of messages, which therefore has to live until the
        // validation is over.
        xmlSchemaSetValidStructuredErrors(context, collect, &messages);
        // 0 means valid, a positive number is an error code and -1 an internal failure.
        const int result = xmlSchemaValidateDoc(context, doc);
        xmlSchemaFreeValidCtxt(context);
        xmlFreeDoc(doc);
        // Callers take an empty text to mean valid, so a failure that reported nothing needs a
        // text too.
        if (result != 0 && messages.empty())
            messages = "invalid without a message";
        return messages;
    }

    // Static because the suite-wide set-up and validate are static as well; it is null before the
    // set-up and after the tear-down.
    static xmlSchemaPtr schema;
};

xmlSchemaPtr GrammarSchema::schema = nullptr;

// A grammar file around the given structures.
std::string grammarFile(const std::string &structures,
                        const std::string &grammarAttributes = "name=\"G\" start=\"id:1\"")
{
    // The attributes replace the default ones as a whole, so a caller can leave out start by
    // passing only a name. With empty structures the grammar element has no children, which the
    // schema refuses.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">\n<grammar " +
           grammarAttributes + ">\n" + structures + "</grammar>\n</gfmt>\n";
}

// One table serves both judges: the fixture below checks the message as well, xmllint only whether
// the file is accepted.
struct Case {
    const char *name;
    std::string document;
    // Only a part is compared, so element names and positions in the full message do not matter.
    const char *message; // a part of the validator's message; null when the file is valid
};

// Accepted documents and refused ones stand side by side, so that a schema that is too loose fails
// as surely as one that is too strict. Several refused rows mark a limit next to something
// allowed: two scripts in a script element pass, three do not; minval is fine on a number, not on
// a custom.
const Case kCases[] = {
    {"one structure", grammarFile("<structure name=\"Header\" id=\"1\"/>\n"), nullptr},
    {"all kinds",
     grammarFile("<structure name=\"S\" id=\"1\" length=\"prev.size\" lengthunit=\"bit\" "
                 "extends=\"Base\" consists-of=\"id:3\" order=\"variable\" endian=\"big\" "
                 "signed=\"yes\" encoding=\"UTF-8\" repeat=\"id:4\" repeatmin=\"0\" "
                 "repeatmax=\"unlimited\" fillcolor=\"ff8000\" debug=\"no\" floating=\"no\">\n"
                 "<description>Main</description>\n"
                 "<binary name=\"b\" length=\"4\" unused=\"yes\" mustmatch=\"yes\" "
                 "fixedval=\"00FF\"><fixedvalue name=\"z\" value=\"0000\"/></binary>\n"
                 "<custom name=\"c\" length=\"remaining\" script=\"id:9\"/>\n"
                 "<grammarref name=\"g\" filename=\"png.grammar\" uti=\"public.png\" "
                 "fileextension=\"png\"/>\n"
                 "<number name=\"n\" id=\"4\" type=\"integer\" length=\"4\" display=\"hex\" "
                 "minval=\"0\" maxval=\"0x10\">\n"
                 "<fixedvalue name=\"one\" value=\"1\"><description>d</description></fixedvalue>\n"
                 "<fixedvalues/>\n"
                 "<mask name=\"low\" value=\"0xF\"><fixedvalue name=\"f\" value=\"0x1\"/></mask>\n"
                 "<script name=\"p\"><source language=\"Lua\">x = 1</source></script>\n"
                 "</number>\n"
                 "<offset name=\"o\" length=\"4\" references=\"S\" referenced-size=\"id:4\" "
                 "relative-to=\"id:1\" additional=\"-1\" follownullreference=\"yes\"/>\n"
                 "<scriptelement name=\"se\"><script name=\"s\" type=\"Element\">"
                 "<source language=\"Python\">pass</source></script></scriptelement>\n"
                 "<string name=\"s\" type=\"delimiter-terminated\" delimiter=\"0d0a\" "
                 "encoding=\"ISO-8859-1\"/>\n"
                 "<structref name=\"r\" structure=\"id:1\"/>\n"
                 "<structure name=\"Inner\"><number name=\"m\"/></structure>\n"
                 "</structure>\n"),
     nullptr},
    {"grammar attributes",
     grammarFile("<structure name=\"S\"/>\n",
                 "name=\"G\" start=\"S\" author=\"A\" email=\"a@b\" complete=\"yes\" "
                 "fileextension=\"bin\" uti=\"public.data\""),
     nullptr},
    {"mixed script content",
     "<gfmt><grammar name=\"G\" start=\"S\"><description>g</description><scripts>"
     "<script id=\"9\" language=\"Lua\" name=\"lib\" type=\"DataType\">text before"
     "<description>d</description><source>code</source></script><script>plain code</script>"
     "</scripts><structure name=\"S\"/></grammar></gfmt>",
     nullptr},
    {"another root", "<grammar name=\"G\" start=\"S\"><structure name=\"S\"/></grammar>",
     "No matching global declaration available for the validation root"},
    {"no start", grammarFile("<structure name=\"S\"/>\n", "name=\"G\""),
     "The attribute 'start' is required but missing"},
    {"structure without name", grammarFile("<structure id=\"1\"/>\n"),
     "The attribute 'name' is required but missing"},
    {"number without name", grammarFile("<structure name=\"S\"><number length=\"1\"/></structure>\n"),
     "The attribute 'name' is required but missing"},
    {"no structure", grammarFile(""), "Missing child element(s)"},
    {"structures wrapper",
     grammarFile("<structures><structure name=\"S\"/></structures>\n"),
     "This element is not expected"},
    // What the writer writes for every kind is declared for every kind.
    {"written settings of every kind",
     grammarFile("<structure name=\"S\"><number name=\"n\" bytealignment=\"left\"/>\n"
                 "<string name=\"s\" minval=\"a\" maxval=\"z\" unused=\"yes\"/>\n"
                 "<offset name=\"o\" mustmatch=\"yes\" minval=\"1\"><fixedvalues>"
                 "<fixedvalue value=\"0\"/></fixedvalues></offset>\n"
                 "<scriptelement name=\"e\"><fixedvalues/><script/><script/></scriptelement>\n"
                 "</structure>\n"),
     nullptr},
    {"minval on a custom",
     grammarFile("<structure name=\"S\"><custom name=\"c\" minval=\"1\"/></structure>\n"),
     "The attribute 'minval' is not allowed"},
    {"three scripts in a script element",
     grammarFile("<structure name=\"S\"><scriptelement name=\"e\"><script/><script/><script/>"
                 "</scriptelement></structure>\n"),
     "This element is not expected"},
    {"fixed values under custom",
     grammarFile("<structure name=\"S\"><custom name=\"c\"><fixedvalues/></custom></structure>\n"),
     "This element is not expected"},
    {"mask on a string",
     grammarFile("<structure name=\"S\"><string name=\"s\"><mask value=\"1\"/></string>"
                 "</structure>\n"),
     "This element is not expected"},
    {"description after fixed value",
     grammarFile("<structure name=\"S\"><number name=\"n\"><fixedvalue value=\"1\"/>"
                 "<description>late</description></number></structure>\n"),
     "This element is not expected"},
    {"fixed value without value",
     grammarFile("<structure name=\"S\"><number name=\"n\"><fixedvalue name=\"x\"/></number>"
                 "</structure>\n"),
     "The attribute 'value' is required but missing"},
    {"mask without value",
     grammarFile("<structure name=\"S\"><number name=\"n\"><mask name=\"m\"/></number>"
                 "</structure>\n"),
     "The attribute 'value' is required but missing"},
    {"two grammars",
     "<gfmt><grammar name=\"G\" start=\"S\"><structure name=\"S\"/></grammar>"
     "<grammar name=\"H\" start=\"S\"><structure name=\"S\"/></grammar></gfmt>",
     "This element is not expected"},
    {"unknown element",
     grammarFile("<structure name=\"S\"><integer name=\"i\"/></structure>\n"),
     "This element is not expected"},
};

struct WordCase {
    const char *name;
    // Selects the list to search. The same word can stand in several lists with different numbers:
    // "binary" is 1 as an element kind and 5 as a display.
    GRAMMAR_WORDS words;
    const char *word;
    int32_t number;
    bool written; // the word written for the number (the first of several)
};

// The numbers are spelled out instead of taken from constants, so that a renumbered enumeration is
// noticed. Several words may share a number: "yes" and "TRUE" both read as 2, but 2 is written as
// "yes".
const WordCase kWordCases[] = {
    {"kind binary", GRAMMAR_WORDS_ELEMENT_KIND, "binary", 1, true},
    {"kind grammar reference", GRAMMAR_WORDS_ELEMENT_KIND, "grammarref", 3, true},
    {"kind script", GRAMMAR_WORDS_ELEMENT_KIND, "scriptelement", 6, true},
    {"kind structure", GRAMMAR_WORDS_ELEMENT_KIND, "structure", 8, true},
    {"kind structure reference", GRAMMAR_WORDS_ELEMENT_KIND, "structref", 9, true},
    {"number float", GRAMMAR_WORDS_NUMBER_TYPE, "float", 2, true},
    {"display decimal", GRAMMAR_WORDS_DISPLAY, "decimal", 1, true},
    {"display exponent", GRAMMAR_WORDS_DISPLAY, "exponent", 2, true},
    {"display binary", GRAMMAR_WORDS_DISPLAY, "binary", 5, true},
    {"signed yes", GRAMMAR_WORDS_SIGNED, "yes", 2, true},
    {"signed TRUE", GRAMMAR_WORDS_SIGNED, "TRUE", 2, false},
    {"signed no", GRAMMAR_WORDS_SIGNED, "no", 1, true},
    {"alignment right", GRAMMAR_WORDS_BYTE_ALIGNMENT, "right", 3, true},
    {"string pascal", GRAMMAR_WORDS_STRING_TYPE, "pascal", 3, true},
    {"string delimiter", GRAMMAR_WORDS_STRING_TYPE, "delimiter-terminated", 4, true},
    {"endian dynamic", GRAMMAR_WORDS_ENDIAN, "dynamic", 4, true},
    {"order variable", GRAMMAR_WORDS_ORDER, "variable", 2, true},
};

TEST(GrammarWords, ConvertBothWays)
{
    for (const WordCase &c : kWordCases) {
        // -1 is no number in the table, so a query that sets nothing is caught.
        int32_t number = -1;
        EXPECT_EQ(GrammarWordQueryNumber(c.words, c.word, &number), 0) << c.name;
        EXPECT_EQ(number, c.number) << c.name;
        const char *word = nullptr;
        EXPECT_EQ(GrammarWordQueryText(c.words, c.number, &word), 0) << c.name;
        // For a second spelling such as "TRUE" the query returns the first word instead, so only
        // its success is checked.
        if (c.written) {
            EXPECT_STREQ(word, c.word) << c.name;
        }
    }
}

TEST(GrammarWords, KnowNoOtherText)
{
    // Hides the Case of the schema tests inside this function.
    struct Case {
        const char *name;
        GRAMMAR_WORDS words;
        const char *word;
    };
    // Words must match exactly, case included: "yes" and "TRUE" are known, "Yes" is not. A word
    // counts only in its own list, so "binary" is no number type although it is a kind and a
    // display.
    const Case cases[] = {
        {"capital hex", GRAMMAR_WORDS_DISPLAY, "Hex"},
        {"word of another list", GRAMMAR_WORDS_NUMBER_TYPE, "binary"},
        {"mixed case yes", GRAMMAR_WORDS_SIGNED, "Yes"},
        {"wrapper is no kind", GRAMMAR_WORDS_ELEMENT_KIND, "structures"},
        {"empty", GRAMMAR_WORDS_ORDER, ""},
    };
    for (const Case &c : cases) {
        int32_t number = -1;
        EXPECT_EQ(GrammarWordQueryNumber(c.words, c.word, &number), RC_NOT_FOUND) << c.name;
        // A failed query leaves the caller's number untouched.
        EXPECT_EQ(number, -1) << c.name;
    }
    const char *word = nullptr;
    // 0 is the number of no element kind.
    EXPECT_EQ(GrammarWordQueryText(GRAMMAR_WORDS_ELEMENT_KIND, 0, &word), RC_NOT_FOUND);
    // The number 1 has no word in this list, so it cannot be written, and the query reports that
    // instead of making up a text.
    EXPECT_EQ(GrammarWordQueryText(GRAMMAR_WORDS_ENDIAN, 1, &word), RC_NOT_FOUND) << "unknown";
    // Still null after two failed queries: neither has touched the pointer.
    EXPECT_EQ(word, nullptr);
}

TEST(GrammarWords, RefuseUnknownListsAndNullWords)
{
    TraceCapture trace;
    int32_t number = 0;
    const char *word = nullptr;
    // A list that does not exist is a wrong parameter, unlike a word missing from a known list,
    // which gives RC_NOT_FOUND. 8 and -1 try both sides of the valid range.
    EXPECT_EQ(GrammarWordQueryNumber(8, "fixed", &number), RC_INVALID_PARAMETER);
    EXPECT_EQ(GrammarWordQueryNumber(-1, "fixed", &number), RC_INVALID_PARAMETER);
    // A null word is refused as a parameter too, whereas an empty word is merely not found.
    EXPECT_EQ(GrammarWordQueryNumber(GRAMMAR_WORDS_ORDER, nullptr, &number),
              RC_INVALID_PARAMETER);
    EXPECT_EQ(GrammarWordQueryText(8, 1, &word), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.contains("Encountered error 'Invalid Parameter' ('11')"));
}

TEST(GrammarSchemaText, IsTheResourceFile)
{
    const std::string file = fileText(QUILVAR_GRAMMAR_SCHEMA_FILE);
    // Stops here when the file cannot be read, since a comparison with an empty string would say
    // little about the cause.
    ASSERT_FALSE(file.empty());
    // The explicit size makes the comparison cover every byte, even if the text held a zero byte.
    EXPECT_EQ(std::string(GRAMMAR_SCHEMA, GRAMMAR_SCHEMA_SIZE), file);
    // The size leaves out the terminator that follows, so the array can also be used as an
    // ordinary C string.
    EXPECT_EQ(GRAMMAR_SCHEMA[GRAMMAR_SCHEMA_SIZE], '\0');
}

TEST_F(GrammarSchema, ParsesAndJudgesGrammarFiles)
{
    // A fatal check, as validate cannot work without a schema.
    ASSERT_NE(schema, nullptr);
    for (const Case &c : kCases) {
        // An empty result means accepted. Every row is judged even after one has failed, and the
        // row's name is added to the report.
        const std::string messages = validate(c.document);
        if (c.message)
            EXPECT_NE(messages.find(c.message), std::string::npos)
                << c.name << ": " << (messages.empty() ? "accepted" : messages);
        else
            EXPECT_EQ(messages, "") << c.name;
    }
}

// Runs the same table through the command-line tool and the schema file on disk, so users who
// check their files with xmllint get the same verdict as the program.
TEST(GrammarSchemaXmllint, JudgesGrammarFilesAlike)
{
    TempFolder folder;
    for (const Case &c : kCases) {
        // Each case overwrites the same file.
        const std::string path = folder.file("grammar.xml");
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before xmllint opens it.
        std::ofstream(path, std::ios::binary) << c.document;
        // The quotes keep a path with spaces together as one argument. The tool's messages are
        // thrown away because only its exit status is compared.
        const std::string command = std::string(QUILVAR_XMLLINT) + " --noout --nonet --schema '" +
                                    QUILVAR_GRAMMAR_SCHEMA_FILE + "' '" + path +
                                    "' 2>/dev/null";
        const int status = std::system(command.c_str());
        // system returns a wait status, not the exit code, so a normal exit has to be confirmed
        // before WEXITSTATUS means anything.
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        if (c.message)
            EXPECT_NE(WEXITSTATUS(status), 0) << c.name;
        else
            EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
    }
}

} // namespace
