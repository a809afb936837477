// Scripts: change marking, copies and comparison, collections, and reading script files.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elementtest.h"
#include "recordinglog.h"
#include "log.h"
#include "scripts.h"
#include "tracecapture.h"

namespace fs = std::filesystem;

namespace {

// Owns one SCRIPT for the length of a scope. The results are checked with EXPECT because the
// ASSERT macros return from the function they are in, which constructors and destructors don't
// allow. Copying is deleted because two wrappers around one pointer would destroy it twice.
class Script {
public:
    Script() { EXPECT_EQ(ScriptCreate(&m_script), 0); }
    ~Script() { EXPECT_EQ(ScriptDestroy(m_script), 0); }
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;
    // Lets the wrapper be passed directly to the C functions. Ownership stays here, so a pointer
    // obtained this way must not be given to ScriptDestroy.
    operator SCRIPT *() const { return m_script; }

    // Takes one of the text queries, such as ScriptQueryName, so a single helper serves name,
    // description and source. A failing query is reported as a test failure, and the conversion
    // still runs on whatever the string holds.
    std::string text(RC (*query)(SCRIPT *, HSTRING *)) const
    {
        HSTRING string = nullptr;
        EXPECT_EQ(query(m_script, &string), 0);
        return utf8(string);
    }

private:
    SCRIPT *m_script = nullptr;
};

// Shared by the tests that install countChange, so each test that checks the number must set it to
// zero first.
int changedCalls = 0;
// The context acts as a switch: null accepts the change, any other pointer refuses it with
// RC_CANCELED. The call is counted before that choice, so refusals count too.
RC countChange(void *context, SCRIPT *)
{
    changedCalls++;
    return context ? RC_CANCELED : 0;
}

TEST(Script, EqualTextChangesNothingAndANewOneMarksTheScript)
{
    Script script;
    // Two separate Text objects hold the same letter, so the setter has to recognise equal
    // contents rather than the same object.
    Text name("a"), same("a"), other("b");
    ASSERT_EQ(ScriptSetName(script, name), 0);
    ASSERT_EQ(ScriptSetChanged(script, false), 0);
    // Installed after the first name was set and the mark cleared, so only the two later
    // ScriptSetName calls can reach the counter.
    ASSERT_EQ(ScriptSetChangedCallback(script, countChange, nullptr), 0);
    changedCalls = 0;
    ASSERT_EQ(ScriptSetName(script, same), 0);
    // Starts as the opposite of the expected value, so the check below passes only if the query
    // really writes its result.
    bool changed = true;
    ASSERT_EQ(ScriptQueryChanged(script, &changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(changedCalls, 0);
    ASSERT_EQ(ScriptSetName(script, other), 0);
    ASSERT_EQ(ScriptQueryChanged(script, &changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(changedCalls, 1);
    EXPECT_EQ(script.text(ScriptQueryName), "b");
}

// The callback can't veto a text change: its code comes back to the caller, yet the new source is
// already in place. A caller that sees this failure must not assume the old text is still there.
TEST(Script, FailingChangeCallbackKeepsTheChangeAndReturnsTheFailure)
{
    Script script;
    int refuse = 0;
    ASSERT_EQ(ScriptSetChangedCallback(script, countChange, &refuse), 0);
    Text source("print(1)");
    EXPECT_EQ(ScriptSetSource(script, source), RC_CANCELED);
    EXPECT_EQ(script.text(ScriptQuerySource), "print(1)");
}

int compiledReleases = 0;
// The compiled form in these tests is just the address of a local int, so there is nothing to free
// and counting is enough.
RC releaseCompiled(void *, SCRIPT *)
{
    compiledReleases++;
    return 0;
}

TEST(Script, NewSourceAndNewTypeDropTheCompiledFormButALanguageDoesNot)
{
    Script script;
    int compiled = 0;
    compiledReleases = 0;
    ASSERT_EQ(ScriptSetCompiledScript(script, &compiled, releaseCompiled), 0);
    // Must leave the compiled form attached. The zero count checked next also shows that attaching
    // it released nothing.
    ASSERT_EQ(ScriptSetLanguage(script, SCRIPT_LANGUAGE_PYTHON), 0);
    EXPECT_EQ(compiledReleases, 0);
    Text source("x = 1");
    ASSERT_EQ(ScriptSetSource(script, source), 0);
    EXPECT_EQ(compiledReleases, 1);
    // Preset to a non-null pointer, so the null seen afterwards must come from the query.
    void *held = &compiled;
    ASSERT_EQ(ScriptQueryCompiledScript(script, &held), 0);
    EXPECT_EQ(held, nullptr);
    // The source change has already dropped the first compiled form, so a new one is attached
    // before the type is tried. The counter therefore goes from 1 to 2.
    ASSERT_EQ(ScriptSetCompiledScript(script, &compiled, releaseCompiled), 0);
    ASSERT_EQ(ScriptSetType(script, SCRIPT_TYPE_DATA_TYPE), 0);
    EXPECT_EQ(compiledReleases, 2);
}

TEST(Script, CopyTakesTheTextsLanguageAndTypeButNotTheIdentifier)
{
    Script script;
    Text name("n"), description("d"), source("s");
    ASSERT_EQ(ScriptSetName(script, name), 0);
    ASSERT_EQ(ScriptSetDescription(script, description), 0);
    ASSERT_EQ(ScriptSetSource(script, source), 0);
    ASSERT_EQ(ScriptSetLanguage(script, SCRIPT_LANGUAGE_BINARY_TEMPLATE), 0);
    ASSERT_EQ(ScriptSetType(script, SCRIPT_TYPE_SELECTION), 0);
    ASSERT_EQ(ScriptSetUniqueID(script, 42), 0);
    SCRIPT *copy = nullptr;
    ASSERT_EQ(ScriptCreateCopy(&copy, script), 0);
    // Compares equal although the original has identifier 42 and the copy has 0, so ScriptCompare
    // does not take the identifier into account.
    EXPECT_EQ(ScriptCompare(copy, script), 0);
    int32_t id = -1;
    ASSERT_EQ(ScriptQueryUniqueID(copy, &id), 0);
    EXPECT_EQ(id, 0);
    Text other("t");
    ASSERT_EQ(ScriptSetSource(copy, other), 0);
    EXPECT_NE(ScriptCompare(copy, script), 0);
    EXPECT_EQ(ScriptCompare(script, script), 0);
    // A null second script is a valid argument that compares as different, not a crash.
    EXPECT_NE(ScriptCompare(script, nullptr), 0);
    // The copy is held by a raw pointer outside the Script wrapper, so it has to be destroyed by
    // hand.
    EXPECT_EQ(ScriptDestroy(copy), 0);
}

// The two lookups treat unknown values differently: a language outside the table gives the text
// "unknown", while a type outside it gives null. Callers that print a type name must check for
// null first.
TEST(ScriptNames, LanguagesAndTypes)
{
    EXPECT_STREQ(GetScriptEngineTypeName(SCRIPT_LANGUAGE_LUA), "Lua");
    EXPECT_STREQ(GetScriptEngineTypeName(SCRIPT_LANGUAGE_UNKNOWN), "unknown");
    EXPECT_STREQ(GetScriptEngineTypeName(9), "unknown");
    EXPECT_STREQ(GetScriptTypeName(SCRIPT_TYPE_PROCESS_RESULTS), "ProcessResults");
    EXPECT_EQ(GetScriptTypeName(0), nullptr);
    EXPECT_EQ(GetScriptTypeName(8), nullptr);
}

TEST(ScriptCollection, DeletingCallsTheCallbackFirstAndKeepsTheScriptWhenItFails)
{
    SCRIPT_COLLECTION *collection = nullptr;
    ASSERT_EQ(ScriptCollectionCreate(&collection), 0);
    Script first, second, outsider;
    ASSERT_EQ(ScriptCollectionAddScript(collection, first), 0);
    ASSERT_EQ(ScriptCollectionAddScript(collection, second), 0);
    // The same script is added a second time and gets its own entry, so the collection now holds
    // three: first, second, first.
    ASSERT_EQ(ScriptCollectionAddScript(collection, first), 0);
    changedCalls = 0;
    ASSERT_EQ(ScriptSetChangedCallback(outsider, countChange, nullptr), 0);
    // Deleting a script that isn't in the collection succeeds and does nothing; the count of 0
    // shows that its callback was not called.
    EXPECT_EQ(ScriptCollectionDeleteScript(collection, outsider), 0);
    EXPECT_EQ(changedCalls, 0);

    int refuse = 0;
    ASSERT_EQ(ScriptSetChangedCallback(second, countChange, &refuse), 0);
    // The callback runs before the entry is removed, so its refusal is returned and all three
    // entries stay.
    EXPECT_EQ(ScriptCollectionDeleteScript(collection, second), RC_CANCELED);
    int32_t count = 0;
    ASSERT_EQ(ScriptCollectionQueryScriptCount(collection, &count), 0);
    EXPECT_EQ(count, 3);

    ASSERT_EQ(ScriptSetChangedCallback(second, countChange, nullptr), 0);
    ASSERT_EQ(ScriptCollectionDeleteScript(collection, second), 0);
    // Removes one entry for first, not both. The count goes from 3 to 2 with second and to 1 here,
    // leaving first at index 0.
    ASSERT_EQ(ScriptCollectionDeleteScript(collection, first), 0);
    ASSERT_EQ(ScriptCollectionQueryScriptCount(collection, &count), 0);
    EXPECT_EQ(count, 1);
    SCRIPT *left = nullptr;
    ASSERT_EQ(ScriptCollectionQueryScriptByIndex(collection, 0, &left), 0);
    EXPECT_EQ(left, static_cast<SCRIPT *>(first));
    // Index 1 equals the count, so it is the first position past the end; negative indexes get the
    // same code.
    EXPECT_EQ(ScriptCollectionQueryScriptByIndex(collection, 1, &left), RC_OUT_OF_RANGE);
    EXPECT_EQ(ScriptCollectionQueryScriptByIndex(collection, -1, &left), RC_OUT_OF_RANGE);
    EXPECT_EQ(ScriptCollectionDestroy(collection), 0); // LeakSanitizer checks the references
}

// ---- Script files -------------------------------------------------------------------------

class ScriptFile : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "scripts-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the writable buffer of a
        // std::string. The folder is stored only after it succeeds.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // Writes bytes to a file of the folder and reads it into script.
    RC read(SCRIPT *script, const std::string &bytes, LOG *log = nullptr)
    {
        const fs::path path = folder / "test.script";
        // The stream is a temporary that is destroyed at the end of this statement, so the bytes
        // are flushed and the file closed before ScriptRead opens it. A named stream would have to
        // be closed explicitly. Each call replaces the previous test.script.
        std::ofstream(path, std::ios::binary) << bytes;
        Text text(path.c_str());
        return ScriptRead(script, text, nullptr, log);
    }

    fs::path folder;
};

TEST_F(ScriptFile, ReadsEveryPartOfTheElementAndLeavesTheScriptUnchanged)
{
    Script script;
    // The identifier is given in hexadecimal: 0x1F is 1 * 16 + 15 = 31. The entities in the name
    // and the description must arrive decoded, and the é checks that UTF-8 survives.
    ASSERT_EQ(read(script, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<script name=\"Dump &amp; count\" type=\"DataType\" id=\"0x1F\">\n"
                           "    <description>Counts &lt;bytes&gt;</description>\n"
                           "    <source language=\"Python\">print(\"é\")</source>\n"
                           "</script>\n"),
              0);
    SCRIPT_LANGUAGE language = 0;
    SCRIPT_TYPE type = 0;
    int32_t id = 0;
    // Reading fills the name, source and other parts, yet must leave the change mark off. Starting
    // from true makes sure that the query sets it.
    bool changed = true;
    ASSERT_EQ(ScriptQueryLanguage(script, &language), 0);
    ASSERT_EQ(ScriptQueryType(script, &type), 0);
    ASSERT_EQ(ScriptQueryUniqueID(script, &id), 0);
    ASSERT_EQ(ScriptQueryChanged(script, &changed), 0);
    EXPECT_EQ(script.text(ScriptQueryName), "Dump & count");
    EXPECT_EQ(script.text(ScriptQueryDescription), "Counts <bytes>");
    EXPECT_EQ(script.text(ScriptQuerySource), "print(\"é\")");
    EXPECT_EQ(language, SCRIPT_LANGUAGE_PYTHON);
    EXPECT_EQ(type, SCRIPT_TYPE_DATA_TYPE);
    EXPECT_EQ(id, 31);
    EXPECT_FALSE(changed);
}

TEST_F(ScriptFile, WrittenFileReadsBackTheSameScript)
{
    Script script;
    // This input has no XML declaration, so the one checked in the written file must come from
    // ScriptWriteToFile.
    ASSERT_EQ(read(script, "<script name=\"Dump &amp; count\" type=\"DataType\" id=\"31\">"
                           "<description>Counts &lt;bytes&gt;</description>"
                           "<source language=\"Lua\">print(\"é\")</source></script>"),
              0);
    const fs::path written = folder / "written.script";
    ASSERT_EQ(ScriptWriteToFile(script, written.c_str()), 0);
    std::ifstream in(written, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << bytes;

    Script again;
    ASSERT_EQ(read(again, bytes), 0);
    SCRIPT_LANGUAGE language = 0;
    SCRIPT_TYPE type = 0;
    int32_t id = 0;
    ASSERT_EQ(ScriptQueryLanguage(again, &language), 0);
    ASSERT_EQ(ScriptQueryType(again, &type), 0);
    ASSERT_EQ(ScriptQueryUniqueID(again, &id), 0);
    EXPECT_EQ(again.text(ScriptQueryName), "Dump & count");
    EXPECT_EQ(again.text(ScriptQueryDescription), "Counts <bytes>");
    EXPECT_EQ(again.text(ScriptQuerySource), "print(\"é\")");
    EXPECT_EQ(language, SCRIPT_LANGUAGE_LUA);
    EXPECT_EQ(type, SCRIPT_TYPE_DATA_TYPE);
    EXPECT_EQ(id, 31);
}

// One input with the values expected after reading it. The name becomes part of the test's name,
// so it must be unique in the table and made of letters, digits and underscores.
struct LenientCase {
    const char *name;
    const char *xml;
    const char *source;
    SCRIPT_LANGUAGE language;
    SCRIPT_TYPE type;
    int32_t id;
};

// Text and CDATA pieces are joined in order and comments dropped, so "a = 1" and "\nb = 2" become
// one source. A language on the script element applies to text directly inside it but not to a
// source child without its own. Unknown names fall back to NONE and GENERIC. A leading zero means
// octal, so 017 is 1 * 8 + 7 = 15, and "unlimited" is -1.
const LenientCase kLenient[] = {
    {"source_split_by_a_comment", "<script><source language=\"Lua\">a = 1<!-- note -->\nb = 2</source></script>",
     "a = 1\nb = 2", SCRIPT_LANGUAGE_LUA, SCRIPT_TYPE_GENERIC, 0},
    {"text_and_cdata_pieces",
     "<script><source language=\"Lua\">x = 1\n<![CDATA[if a < b then x = 2 end]]><!-- c -->\nreturn x</source></script>",
     "x = 1\nif a < b then x = 2 end\nreturn x", SCRIPT_LANGUAGE_LUA, SCRIPT_TYPE_GENERIC, 0},
    {"text_directly_inside", "<script language=\"Lua\">return 2</script>", "return 2", SCRIPT_LANGUAGE_LUA,
     SCRIPT_TYPE_GENERIC, 0},
    {"source_without_language", "<script language=\"Lua\"><source>x</source></script>", "x", SCRIPT_LANGUAGE_NONE,
     SCRIPT_TYPE_GENERIC, 0},
    {"unknown_names", "<script type=\"Macro\"><source language=\"Ruby\">y</source></script>", "y",
     SCRIPT_LANGUAGE_NONE, SCRIPT_TYPE_GENERIC, 0},
    {"octal_id_and_empty_source", "<script id=\"017\" type=\"File\"><source language=\"Lua\"/></script>", "<none>",
     SCRIPT_LANGUAGE_LUA, SCRIPT_TYPE_FILE, 15},
    {"unlimited_id_unknown_child", "<script id=\"unlimited\"><note>n</note><source language=\"BinaryTemplate\">z</source></script>",
     "z", SCRIPT_LANGUAGE_BINARY_TEMPLATE, SCRIPT_TYPE_GENERIC, -1},
};

class ScriptFileLenient : public ScriptFile, public testing::WithParamInterface<LenientCase> {};

TEST_P(ScriptFileLenient, ReadsWhatTheElementHolds)
{
    const LenientCase &c = GetParam();
    Script script;
    ASSERT_EQ(read(script, c.xml), 0);
    SCRIPT_LANGUAGE language = -1;
    SCRIPT_TYPE type = -1;
    // No row expects 7, so an identifier left unwritten by the query would fail the check.
    int32_t id = 7;
    ASSERT_EQ(ScriptQueryLanguage(script, &language), 0);
    ASSERT_EQ(ScriptQueryType(script, &type), 0);
    ASSERT_EQ(ScriptQueryUniqueID(script, &id), 0);
    EXPECT_EQ(script.text(ScriptQuerySource), c.source);
    EXPECT_EQ(language, c.language);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(id, c.id);
}

INSTANTIATE_TEST_SUITE_P(Script, ScriptFileLenient, testing::ValuesIn(kLenient),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ScriptFile, MalformedDocumentIsLoggedWithItsPlaceAndFails)
{
    Script script;
    RecordingLog log;
    TraceCapture trace;
    EXPECT_EQ(read(script, "<script name=\"a\">\n  <source language=\"Lua\">x</sauce>\n</script>\n", log.log),
              RC_XML_READ);
    // Has to stop the test here, since front() on an empty list is undefined.
    ASSERT_FALSE(log.messages.empty());
    const Message &m = log.messages.front();
    EXPECT_EQ(m.tag, "SCR");
    EXPECT_EQ(m.number, 2000);
    EXPECT_EQ(m.severity, SEVERITY_FATAL);
    EXPECT_EQ(m.line, 2);
    // The exact column and wording are left open; only a positive column and the name of the open
    // element are required.
    EXPECT_GT(m.column, 0);
    EXPECT_NE(m.text.find("source"), std::string::npos) << m.text;
}

// The bytes are a C string, so a case can't contain a zero byte: the conversion to std::string
// would end there.
struct BrokenCase {
    const char *name;
    const char *bytes;
};

// The second case lacks only the closing script tag, so a complete source element is not enough
// for success.
const BrokenCase kBroken[] = {
    {"truncated_inside_source", "<script name=\"a\"><source language=\"Lua\">retu"},
    {"truncated_after_source", "<script><source>x</source>"},
    {"empty_file", ""},
    {"not_xml", "\x01\x02\x03"},
};

class ScriptFileBroken : public ScriptFile, public testing::WithParamInterface<BrokenCase> {};

TEST_P(ScriptFileBroken, FailsWithAnXmlReadCode)
{
    Script script;
    TraceCapture trace;
    EXPECT_EQ(read(script, GetParam().bytes), RC_XML_READ);
}

INSTANTIATE_TEST_SUITE_P(Script, ScriptFileBroken, testing::ValuesIn(kBroken),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ScriptFile, MissingFileIsTracedAndFails)
{
    Script script;
    TraceCapture trace;
    Text path((folder / "absent.script").c_str());
    // Calls ScriptRead directly because the fixture's read helper would create the file first.
    // With no log given, the failure is checked through the trace.
    EXPECT_EQ(ScriptRead(script, path, nullptr, nullptr), RC_XML_READ);
    const std::string expected = "testXmlwriterFilename: Error creating the xml reader for URI '" +
                                 (folder / "absent.script").string() + "'";
    EXPECT_TRUE(trace.contains(expected));
}

} // namespace
