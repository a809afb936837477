// Scripts written as XML and read back: script elements inside a larger document, script
// files on a stream and on disk, and xmllint's judgement of the files written.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <cstdlib>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <libxml/xmlreader.h>

#include "dvxmlwriter.h"
#include "elementtest.h"
#include "gio.h"
#include "scripts.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace
{

// A null text is not handed to its setter at all, so the script keeps what ScriptCreate gave it.
struct ScriptCase {
    const char *name;
    const char *title; // null: none
    const char *description;
    const char *source;
    SCRIPT_LANGUAGE language;
    SCRIPT_TYPE type;
};

// googletest finds this by argument-dependent lookup. Without it a failing parameter would be
// dumped as raw bytes, pointer values included.
void PrintTo(const ScriptCase &c, std::ostream *out) { *out << c.name; }

// The order counts: expectScriptsOf pairs the n-th script element with the n-th entry. The texts
// are ones XML can spoil: a parser turns a bare \r\n into \n, "]]>" ends a CDATA section, and a
// literal "&amp;" must come back as five characters, not as "&". Names become test names, so they
// hold only letters, digits and underscores.
const ScriptCase kScripts[] = {
    {"plain", "Count", nullptr, "return 1", SCRIPT_LANGUAGE_LUA, SCRIPT_TYPE_GENERIC},
    {"markup_in_every_text", "a <b> & \"c\"", "x < y && 'z' > w", "if a < b and c > d then return '&amp;' end",
     SCRIPT_LANGUAGE_LUA, SCRIPT_TYPE_DATA_TYPE},
    {"lines_tabs_and_non_ascii", "Zählung", "zwei\nZeilen",
     "def f(x):\n\tif x:\n\t\treturn 'é€'\n    return None\n", SCRIPT_LANGUAGE_PYTHON, SCRIPT_TYPE_PROCESS_RESULTS},
    {"carriage_returns", "crlf", "one\r\ntwo", "a = 1\r\nb = 2\r\n", SCRIPT_LANGUAGE_LUA, SCRIPT_TYPE_GRAMMAR},
    {"end_of_cdata_in_source", "cdata", nullptr, "s = ']]>' -- ]]> twice", SCRIPT_LANGUAGE_LUA,
     SCRIPT_TYPE_FILE},
    {"template", "Header", nullptr, "struct H { uint a; } h;", SCRIPT_LANGUAGE_BINARY_TEMPLATE,
     SCRIPT_TYPE_ELEMENT},
};

// A script with one reference, released at the end of the scope.
class OwnedScript {
public:
    // EXPECT and not ASSERT, because a fatal assertion returns from the function, which a
    // constructor does not allow.
    OwnedScript() { EXPECT_EQ(ScriptCreate(&m_script), 0); }
    explicit OwnedScript(const ScriptCase &c) : OwnedScript()
    {
        setText(ScriptSetName, c.title);
        setText(ScriptSetDescription, c.description);
        setText(ScriptSetSource, c.source);
        EXPECT_EQ(ScriptSetLanguage(m_script, c.language), 0);
        EXPECT_EQ(ScriptSetType(m_script, c.type), 0);
    }
    ~OwnedScript() { EXPECT_EQ(ScriptDestroy(m_script), 0); }
    OwnedScript(const OwnedScript &) = delete;
    OwnedScript &operator=(const OwnedScript &) = delete;
    operator SCRIPT *() const { return m_script; }

private:
    // Takes the setter as a function pointer so that the null rule stands in one place for all
    // three texts.
    void setText(RC (*set)(SCRIPT *, HSTRING), const char *text)
    {
        if (text) {
            Text string(text);
            EXPECT_EQ(set(m_script, string), 0);
        }
    }
    SCRIPT *m_script = nullptr;
};

std::string texts(SCRIPT *script)
{
    std::string all;
    for (auto query : {ScriptQueryName, ScriptQueryDescription, ScriptQuerySource}) {
        HSTRING text = nullptr;
        EXPECT_EQ(query(script, &text), 0);
        all += utf8(text) + "|";
    }
    return all;
}

// Reads every "script" element of the document into a new script and checks it against the
// case of the same index.
void expectScriptsOf(const std::string &document)
{
    xmlTextReaderPtr reader = xmlReaderForMemory(document.data(), static_cast<int>(document.size()),
                                                 nullptr, "UTF-8", 0);
    ASSERT_NE(reader, nullptr);
    size_t index = 0;
    // Both the end of the document (0) and a parse error (-1) stop the loop. An early stop shows
    // up in the count checked at the end.
    while (xmlTextReaderRead(reader) == 1) {
        // The node type has to be tested as well as the name, since an end tag is also named
        // "script" and would be counted a second time.
        if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT ||
            std::string(reinterpret_cast<const char *>(xmlTextReaderConstName(reader))) != "script")
            continue;
        // Stops before a surplus script element would index past the table.
        ASSERT_LT(index, std::size(kScripts));
        const ScriptCase &c = kScripts[index++];
        SCOPED_TRACE(c.name);
        OwnedScript expected(c), read;
        // The loop goes on from wherever this leaves the reader. Were that already the next
        // script's start tag, the next xmlTextReaderRead would step over that script.
        ASSERT_EQ(ScriptReadFromXml(read, reader, nullptr, nullptr), 0);
        EXPECT_EQ(ScriptCompare(read, expected), 0) << texts(read) << " vs " << texts(expected);
        EXPECT_EQ(texts(read), texts(expected));
    }
    xmlFreeTextReader(reader);
    EXPECT_EQ(index, std::size(kScripts));
}

std::string memoryText(GIO *stream)
{
    // The buffer belongs to the stream, so the bytes are copied into a string, which callers take
    // before they destroy the stream. The length comes from cUsedEntries, not from a terminator.
    BYTEBUFFER *buffer = nullptr;
    EXPECT_EQ(GioQueryMemBufferRef(stream, &buffer), 0);
    return std::string(reinterpret_cast<const char *>(buffer->pEntries), buffer->cUsedEntries);
}

TEST(ScriptXml, ElementsInsideADocumentReadBackEqual)
{
    GIO *stream = nullptr;
    ASSERT_EQ(GioCreateMem(&stream), 0);
    ASSERT_EQ(GioOpen(stream, GIO_OPEN_WRITE, nullptr), 0);
    XMLWRITER *writer = nullptr;
    ASSERT_EQ(XmlWriterCreate(&writer), 0);
    ASSERT_EQ(XmlWriterOpen(writer, stream, false), 0);
    ASSERT_EQ(XmlWriterStartDocument(writer), 0);
    ASSERT_EQ(XmlWriterStartElement(writer, "scripts"), 0);
    for (const ScriptCase &c : kScripts) {
        OwnedScript script(c);
        ASSERT_EQ(ScriptWriteToXml(script, writer), 0) << c.name;
    }
    ASSERT_EQ(XmlWriterEndDocument(writer), 0);
    ASSERT_EQ(XmlWriterDestroy(writer), 0);
    const std::string document = memoryText(stream);
    EXPECT_EQ(GioDestroy(stream), 0);
    expectScriptsOf(document);
}

// googletest builds a new fixture for each parameter, so each case writes into a folder of its
// own.
class ScriptFileWritten : public testing::TestWithParam<ScriptCase> {
protected:
    TempFolder folder;
};

TEST_P(ScriptFileWritten, StreamAndFileHoldTheSameWellFormedScript)
{
    const ScriptCase &c = GetParam();
    OwnedScript script(c);
    GIO *stream = nullptr;
    ASSERT_EQ(GioCreateMem(&stream), 0);
    ASSERT_EQ(GioOpen(stream, GIO_OPEN_WRITE, nullptr), 0);
    ASSERT_EQ(ScriptWrite(script, stream), 0);
    const std::string onStream = memoryText(stream);
    EXPECT_EQ(GioDestroy(stream), 0);
    // Starts as true so that the query has to store false: writing to a stream already counts as
    // saving.
    bool changed = true;
    ASSERT_EQ(ScriptQueryChanged(script, &changed), 0);
    EXPECT_FALSE(changed);

    const std::string path = folder.file("written.script");
    ASSERT_EQ(ScriptWriteToFile(script, path.c_str()), 0);
    EXPECT_EQ(readFile(path), onStream);
    // rfind with position 0 can match only at the start, so it yields 0 for the right beginning
    // and npos otherwise.
    EXPECT_EQ(onStream.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<script", 0), 0u) << onStream;

    const std::string command = std::string(QUILVAR_XMLLINT) + " --noout --nonet '" + path + "'";
    // std::system returns a wait status, which has to be checked with WIFEXITED before WEXITSTATUS
    // means anything. A shell that cannot find the program exits with 127 and fails the test too.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << onStream;

    OwnedScript read;
    Text name(path.c_str());
    ASSERT_EQ(ScriptRead(read, name, nullptr, nullptr), 0);
    EXPECT_EQ(ScriptCompare(read, script), 0) << texts(read) << " vs " << texts(script);
    EXPECT_EQ(texts(read), texts(script));
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptFileWritten, testing::ValuesIn(kScripts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ScriptFileWrittenNothing, WithoutAScriptOnlyTheDeclarationIsWritten)
{
    GIO *stream = nullptr;
    ASSERT_EQ(GioCreateMem(&stream), 0);
    ASSERT_EQ(GioOpen(stream, GIO_OPEN_WRITE, nullptr), 0);
    ASSERT_EQ(ScriptWrite(nullptr, stream), 0);
    EXPECT_EQ(memoryText(stream), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    EXPECT_EQ(GioDestroy(stream), 0);
}

// A missing name comes back as the text "unnamed", while description and source stay unset.
TEST(ScriptFileWrittenNothing, ScriptWithNothingSetReadsBackAsAnUnnamedGenericScript)
{
    OwnedScript script, read;
    TempFolder folder;
    const std::string path = folder.file("empty.script");
    ASSERT_EQ(ScriptWriteToFile(script, path.c_str()), 0);
    Text name(path.c_str());
    ASSERT_EQ(ScriptRead(read, name, nullptr, nullptr), 0);
    EXPECT_EQ(texts(read), "unnamed|<none>|<none>|");
    SCRIPT_TYPE type = 0;
    ASSERT_EQ(ScriptQueryType(read, &type), 0);
    EXPECT_EQ(type, SCRIPT_TYPE_GENERIC);
}

// The folder "missing" does not exist, so opening the file fails before any script text can be
// written.
TEST(ScriptFileWrittenNothing, UnwritableFileIsAFailure)
{
    OwnedScript script(kScripts[0]);
    TempFolder folder;
    TraceCapture trace;
    EXPECT_EQ(ScriptWriteToFile(script, folder.file("missing/dir.script").c_str()), RC_FILE_OPEN);
}

TEST(ScriptFileSave, ReplacesTheFileKeepingItsMode)
{
    TempFolder folder;
    const std::string path = folder.write("kept.script", "old");
    // 0640 differs from the 0644 that a newly created file gets under the usual umask 022, so a
    // replacement that did not carry the mode over would show.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    OwnedScript script(kScripts[1]);
    ASSERT_EQ(ScriptWriteToFile(script, path.c_str()), 0);
    struct stat status = {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    OwnedScript read;
    Text name(path.c_str());
    ASSERT_EQ(ScriptRead(read, name, nullptr, nullptr), 0);
    EXPECT_EQ(ScriptCompare(read, script), 0);
}

TEST(ScriptFileSave, FailedWriteLeavesTheOldFileWholeAndTheScriptChanged)
{
    TempFolder folder;
    const std::string old = "<script name=\"was there\"/>\n";
    const std::string path = folder.write("full.script", old);
    OwnedScript script(kScripts[0]);
    // 64 KiB against a limit of 4096 bytes: the write must break off in the middle.
    Text longSource(std::string(64 * 1024, 'x').c_str());
    ASSERT_EQ(ScriptSetSource(script, longSource), 0);

    // A file-size limit stops the write as a full disk would.
    struct rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit goes down. The hard limit stays, so an unprivileged process may raise
    // the soft one again.
    small.rlim_cur = 4096;
    // SIGXFSZ would end the process by default. Ignored, it lets the write fail with an error
    // instead, so this must come before the limit is set.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    TraceCapture trace;
    const RC rc = ScriptWriteToFile(script, path.c_str());
    // The limit binds the whole process, including reports googletest writes, so it is lifted
    // before the first check of the outcome.
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, previous);

    EXPECT_NE(rc, 0);
    EXPECT_EQ(readFile(path), old);
    bool changed = false;
    ASSERT_EQ(ScriptQueryChanged(script, &changed), 0);
    EXPECT_TRUE(changed);
    // One entry in the folder: the old file, with no half-written companion left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()), 1);
}

} // namespace
