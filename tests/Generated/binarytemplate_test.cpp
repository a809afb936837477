// A grammar whose script element holds a binary template: the template's fields become results
// of the parse, at their own positions, through the scripting module.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bytearray.h"
#include "dvgrammar.h"
#include "gio.h"
#include "pythonengine.h"
#include "results.h"
#include "resultsexport.h"
#include "structuremapper.h"
#include "structurereader.h"
#include "tempfolder.h"
#include "value.h"

namespace
{

// text with the characters XML reserves replaced by references.
std::string xmlEscaped(const std::string &text)
{
    // Each character is looked at once and the replacements go to a separate string, so the
    // ampersand of a reference just added is not escaped again. Quotes stay as they are, because
    // grammarWith puts the text between tags and not inside an attribute.
    std::string escaped;
    for (char c : text) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}

// Binary mode keeps the bytes as they are on disk, which matters because this reads the sample
// files as well as the templates. A file that cannot be opened gives an empty string, not an
// error.
std::string fileText(const std::string &path)
{
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// What a command prints to its standard output.
std::string commandOutput(const std::string &command)
{
    // An empty result means either that the pipe could not be opened or that the command printed
    // nothing, so a caller that needs output has to check for it.
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    // fread returns 0 at the end of the output and also on a read error, and both end the loop.
    // Appending by count keeps zero bytes that a plain C string append would cut off.
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

// Puts one entry on each line so that a failed comparison can show the whole list of fields.
std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// A null handle gives an empty string, so names and fixed values that a result lacks need no check
// by the caller. The bytes are copied into the returned string, which therefore stays valid after
// the handle is destroyed.
std::string utf8Of(HSTRING text)
{
    const char *utf8 = nullptr;
    if (text != nullptr)
        StringQueryUTF8String(text, &utf8);
    return utf8 != nullptr ? utf8 : "";
}

// The template reads a header struct and two bytes; the grammar reads one number after it.
std::string grammarWith(const std::string &templateText)
{
    // templateText goes in unchanged, so it must already have passed through xmlEscaped; a bare
    // less-than sign in a template loop would otherwise break the XML.
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24">
<grammar name="Templated" start="id:1">
<structure name="File" id="1">
<scriptelement name="template" id="2">
<script name="layout"><source language="BinaryTemplate">)") +
           templateText + R"(</source></script>
</scriptelement>
<number name="after" id="3" type="integer" length="1"/>
</structure>
</grammar>
</gfmt>
)";
}

// A test calls parse first, which fills grammar and results; positions, elementLines and
// exportedXml then read results. The logged messages come from the base fixture, as do the log and
// the source that parse hands on.
class BinaryTemplateParse : public PythonEngineTest
{
protected:
    void SetUp() override
    {
        PythonEngineTest::SetUp();
        HSTRING home = nullptr;
        ASSERT_EQ(StringCreateFromUtf8String(&home, nullptr, QUILVAR_BINTEMP_FOLDER), 0);
        ASSERT_EQ(ScriptEngineInit(&module, SCRIPT_ENGINE_HOST_APPLICATION, 4, nullptr, home), 0);
        StringDestroy(home);
    }
    // Releases in the reverse order of creation: results, grammar, the scripting module, then the
    // base fixture. The null checks are needed because SetUp can stop at a failed assertion and a
    // test may never call parse.
    void TearDown() override
    {
        if (results != nullptr)
            ResultsDestroy(results);
        if (grammar != nullptr)
            GrammarDestroy(grammar);
        if (module != nullptr) {
            EXPECT_EQ(ScriptEngineTerminate(module), 0);
        }
        PythonEngineTest::TearDown();
    }

    // Parses bytes with the grammar around templateText; the run's code.
    RC parse(const std::string &templateText, const std::string &bytes,
             std::atomic<STRUCTURE_MAPPER *> *running = nullptr)
    {
        // The grammar takes the way through a file, so the template is also unescaped by the real
        // grammar reader. The checks here are EXPECT and not ASSERT because gtest's ASSERT macros
        // only work in functions that return void.
        const std::string path = folder.file("templated.grammar");
        std::ofstream(path) << grammarWith(xmlEscaped(templateText));
        HSTRING name = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&name, nullptr, path.c_str()), 0);
        // The new handle overwrites the member without releasing an earlier one. A test that
        // parses more than once must destroy grammar and results between the calls, as the loop
        // over the hostile templates does.
        EXPECT_EQ(GrammarCreate(&grammar, nullptr, 0), 0);
        char version[21] = {};
        EXPECT_EQ(GrammarReadFromFile(grammar, version, name, log, false), 0);
        StringDestroy(name);
        BYTEARRAY *array = nullptr;
        EXPECT_EQ(ByteArrayCreate(&array), 0);
        EXPECT_EQ(ByteArrayInsertBytes(array, 0, reinterpret_cast<const BYTE *>(bytes.data()),
                                       bytes.size()),
                  0);
        STRUCTURE_MAPPER *mapper = nullptr;
        EXPECT_EQ(StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, grammar,
                                        array, source),
                  0);
        EXPECT_EQ(ResultsCreate(&results), 0);
        // The mapper is published only once it and the results exist, so another thread that sees
        // a non-null pointer can cancel it right away. It is withdrawn again before the mapper is
        // destroyed.
        if (running != nullptr)
            running->store(mapper);
        bool failed = false, spare = false;
        const RC rc = StructureMapperProcessFile(mapper, results, &failed, &spare);
        // This holds for runs that end with an error code too: a template that fails shows in rc,
        // not in this flag.
        EXPECT_FALSE(failed);
        if (running != nullptr)
            running->store(nullptr);
        StructureMapperDestroy(mapper);
        ByteArrayDestroy(array);
        return rc;
    }

    // The result of each start position in order as "name@start+length" in bits.
    std::string positions()
    {
        // Each result adds one item with a trailing space, and a result without a name shows as a
        // dash. A four-byte field named magic at the start of the file gives "magic@0+32 ".
        std::string text;
        int32_t count = 0;
        EXPECT_EQ(ResultsQueryResultCount(results, &count), 0);
        for (int32_t i = 0; i < count; ++i) {
            RESULT *result = nullptr;
            EXPECT_EQ(ResultsQueryResultByIndex(results, i, &result), 0);
            HSTRING name = nullptr;
            uint64_t start = 0;
            int64_t length = 0;
            EXPECT_EQ(ResultQueryName(result, &name), 0);
            EXPECT_EQ(ResultQueryStartBits(result, &start), 0);
            EXPECT_EQ(ResultQueryLengthBits(result, &length), 0);
            const char *utf8 = nullptr;
            if (name != nullptr)
                StringQueryUTF8String(name, &utf8);
            text += std::string(utf8 != nullptr ? utf8 : "-") + "@" + std::to_string(start) + "+" +
                    std::to_string(length) + " ";
        }
        return text;
    }

    // Each element result of the tree as "name@start byte=value", with " (NAME)" when it
    // shows a fixed value's name; in the order of their starts, results of one start in the
    // order of the tree (the members of a union share theirs).
    std::vector<std::string> elementLines()
    {
        RESULT *root = nullptr;
        EXPECT_EQ(ResultsQueryRootResult(results, &root), 0);
        // The start is kept in bits next to the finished line, since the line only shows whole
        // bytes and as text would sort 10 before 9. The comparison looks at nothing but the start,
        // so a stable sort is what keeps union members in tree order.
        std::vector<std::pair<uint64_t, std::string>> found;
        collectElements(root, &found);
        std::stable_sort(found.begin(), found.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<std::string> lines;
        for (const auto &entry : found)
            lines.push_back(entry.second);
        return lines;
    }

    // Walks the tree depth first. A structure adds no line of its own, only those of the elements
    // below it, and other kinds of result are skipped.
    void collectElements(RESULT *parent, std::vector<std::pair<uint64_t, std::string>> *found)
    {
        int32_t count = 0;
        EXPECT_EQ(ResultQueryChildCount(parent, &count), 0);
        for (int32_t i = 0; i < count; ++i) {
            RESULT *result = nullptr;
            RESULT_TYPE type = 0;
            EXPECT_EQ(ResultQueryChildByIndex(parent, i, &result), 0);
            EXPECT_EQ(ResultQueryType(result, &type), 0);
            if (type == RESULT_STRUCTURE_START_TYPE)
                collectElements(result, found);
            if (type != RESULT_STRUCTURE_ELEMENT_TYPE)
                continue;
            HSTRING name = nullptr, text = nullptr, fixed = nullptr;
            VALUE *value = nullptr;
            uint64_t start = 0;
            EXPECT_EQ(ResultQueryName(result, &name), 0);
            EXPECT_EQ(ResultQueryStartBits(result, &start), 0);
            EXPECT_EQ(ResultQueryValue(result, &value), 0);
            EXPECT_EQ(StringCreate(&text, nullptr), 0);
            if (value != nullptr) {
                EXPECT_EQ(ValueQueryStringRepresentation(value, text, NUMBER_DISPLAY_DECIMAL), 0);
            }
            // Starts are counted in bits, so dividing by 8 gives the byte offset, rounded down:
            // bit 32 shows as 4, and a field starting at bit 12 would show as 1.
            std::string line = utf8Of(name) + "@" + std::to_string(start / 8) + "=" + utf8Of(text);
            StringDestroy(text);
            // The second query gets a new string, so nothing of the value's text is left in it. Of
            // this call only fixed is used, and a null or empty one adds nothing to the line.
            EXPECT_EQ(StringCreate(&text, nullptr), 0);
            EXPECT_EQ(ResultQueryStringRepresentation(result, text, false, &fixed), 0);
            if (fixed != nullptr && !utf8Of(fixed).empty())
                line += " (" + utf8Of(fixed) + ")";
            StringDestroy(text);
            found->emplace_back(start, line);
        }
    }

    // Everything logged, one message a line.
    std::string logged() const
    {
        std::string text;
        for (const LoggedMessage &m : messages)
            text += m.text + "\n";
        return text;
    }

    // The stream is destroyed before the file is read back, because output it still held could
    // otherwise be missing from the returned text.
    std::string exportedXml()
    {
        const std::string path = folder.file("results.xml");
        GIO *stream = nullptr;
        EXPECT_EQ(GioCreateFile(&stream), 0);
        EXPECT_EQ(GioOpenFile(stream, 6, path.c_str()), 0);
        EXPECT_EQ(ResultsExportToFile(results, stream, EXPORT_RESULTS_FORMAT_XML), 0);
        GioDestroy(stream);
        std::stringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }

    TempFolder folder;
    HSCRIPTENGINE_MODULE module = nullptr;
    // Created by parse and owned by the fixture; a test that destroys either handle itself must
    // set it to null, or TearDown would destroy it again.
    GRAMMAR *grammar = nullptr;
    RESULTS *results = nullptr;
};

TEST_F(BinaryTemplateParse, FieldsBecomeResultsAtTheirPositions)
{
    // The length is given because the data contains zero bytes, at which a plain literal would
    // end. Read with the low byte first, 01 00 00 00 is magic = 1 and 02 00 is count = 2; then
    // come 41 42 for tail, 07 for after and one byte that nothing reads.
    ASSERT_EQ(parse("struct HEADER { uint magic; ushort count; } head; uchar tail[2];",
                    std::string("\x01\x00\x00\x00\x02\x00\x41\x42\x07\x00", 10)),
              0)
        << ::testing::PrintToString(messages);
    // The template's fields fill the first 8 bytes; the grammar's number follows them, then
    // the rest of the structure (each start shows its innermost result).
    EXPECT_EQ(positions(), "magic@0+32 count@32+16 tail@48+16 after@64+8 File@72+8 ");
    // The value of tail is the text of its bytes 41 and 42, the letters A and B, not a hexadecimal
    // number. The numbers from the template carry a display attribute, while the grammar's own
    // number does not.
    EXPECT_EQ(exportedXml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<results>\n"
                             "    <structure name=\"File\" iteration=\"0\" startpos=\"0\">\n"
                             "        <structure name=\"head\" iteration=\"0\" startpos=\"0\">\n"
                             "            <number name=\"magic\" iteration=\"0\" display=\"decimal\" value=\"1\"/>\n"
                             "            <number name=\"count\" iteration=\"0\" display=\"decimal\" value=\"2\"/>\n"
                             "        </structure>\n"
                             "        <binary name=\"tail\" iteration=\"0\" value=\"AB\"/>\n"
                             "        <number name=\"after\" iteration=\"0\" value=\"7\"/>\n"
                             "    </structure>\n"
                             "</results>\n");
}

TEST_F(BinaryTemplateParse, TemplateErrorFailsTheRunWithItsMessage)
{
    // The first declaration is valid and fits the data, so the failure comes from the second one,
    // in the middle of a running template.
    EXPECT_EQ(parse("uint a; nonsense here;", std::string("\x01\x00\x00\x00\x02", 5)),
              RC_CALL_PYTHON_METHOD);
    // This local string hides the fixture's method of the same name for the rest of the test.
    std::string logged;
    for (const LoggedMessage &m : messages)
        logged += m.text + "\n";
    EXPECT_NE(logged.find("Error calling Python method 'parseBinaryTemplate'"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("TemplateError"), std::string::npos) << logged;
}

// A template of tests/data/bintemp over a file that the Python walker makes finds the fields
// the walker finds, in order, at the same offsets, with the same values and shown names.
struct SampleFormat {
    const char *sample;    // the walker's name for the file
    const char *templateName;
};

class BinaryTemplateFormats : public BinaryTemplateParse,
                              public ::testing::WithParamInterface<SampleFormat>
{
};

TEST_P(BinaryTemplateFormats, FieldsAgreeWithThePythonWalker)
{
    const std::string data = QUILVAR_BINTEMP_DATA;
    const std::string sample = folder.file(GetParam().sample);
    // This has to run before parse: the command both writes the sample file and prints the
    // expected lines, in the form that elementLines produces.
    const std::string walked = commandOutput("/usr/bin/python3.11 " + data + "/walkers.py " +
                                             GetParam().sample + " " + sample);
    ASSERT_FALSE(walked.empty());
    ASSERT_EQ(parse(fileText(data + "/" + GetParam().templateName), fileText(sample)), 0)
        << logged();
    EXPECT_EQ(logged().find("Warning"), std::string::npos) << logged();
    const std::vector<std::string> found = elementLines();
    std::istringstream expected(walked);
    size_t at = 0;
    int matched = 0;
    // The expected lines must appear in found in the same order, but found may hold more. The
    // position never moves back: with A, B, C found, expecting A, C passes and expecting C, A
    // fails. The step after each match keeps one found line from serving two expected ones.
    for (std::string line; std::getline(expected, line); ++matched) {
        while (at < found.size() && found[at] != line)
            ++at;
        ASSERT_LT(at, found.size()) << "not found in order: " << line << "\n" << joined(found);
        ++at;
    }
    // Guards against passing on almost no output, since a walker that printed a line or two would
    // otherwise be matched easily.
    EXPECT_GT(matched, 10);
}

// The sample name becomes the end of the test's name and so must be unique, which is why the two
// bitmaps that share a template have different names.
INSTANTIATE_TEST_SUITE_P(Samples, BinaryTemplateFormats,
                         ::testing::Values(SampleFormat{"png", "png.bt"},
                                           SampleFormat{"zip", "zip.bt"},
                                           SampleFormat{"bmp24", "bmp.bt"},
                                           SampleFormat{"bmp16", "bmp.bt"},
                                           SampleFormat{"wav", "wav.bt"},
                                           SampleFormat{"elf", "elf.bt"}),
                         [](const auto &info) { return std::string(info.param.sample); });

// Hostile templates end with a clear message instead of running on or crashing Python.
TEST_F(BinaryTemplateParse, HostileTemplatesFailWithTheirMessage)
{
    // The data is always 200 bytes, the figure in two of the messages. 0x100000000 and 4294967296
    // are the same count, 2^32, tried once with a struct that has no fields and once with plain
    // numbers.
    const struct {
        const char *name;
        const char *text;
        const char *message;
    } cases[] = {
        {"endless recursion", "void f(int n) { f(n + 1); } f(0);", "nest more than 100 deep"},
        {"recursive struct", "struct R; struct R { uchar b; R next; }; R r;",
         "nest more than 100 deep"},
        {"2^32 items", "struct E { }; E e[0x100000000];", "cannot fit in the 200 bytes left"},
        {"2^32 numbers", "uint n[4294967296];", "cannot fit in the 200 bytes left"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the messages makes each case match its own error and not one left by the case
        // before.
        messages.clear();
        if (results != nullptr)
            ResultsDestroy(results);
        if (grammar != nullptr)
            GrammarDestroy(grammar);
        results = nullptr;
        grammar = nullptr;
        EXPECT_EQ(parse(c.text, std::string(200, '\1')), RC_CALL_PYTHON_METHOD);
        EXPECT_NE(logged().find(c.message), std::string::npos) << logged();
        // Shows that the template's own depth limit of 100 was reached first, and not the
        // recursion limit of Python.
        EXPECT_EQ(logged().find("RecursionError"), std::string::npos) << logged();
    }
}

// A template that never ends is stopped by canceling the parse from another thread; the run
// ends as canceled, not as a failed script.
TEST_F(BinaryTemplateParse, EndlessTemplateIsCanceledThroughTheMapper)
{
    std::atomic<STRUCTURE_MAPPER *> running{nullptr};
    // Written by the parser thread and read only after join, so it needs no atomic.
    RC rc = 0;
    std::thread parser([&] { rc = parse("local int i; while (true) i++;", "\1\2", &running); });
    // Waits at most 2000 times 5 ms, about ten seconds, for parse to publish its mapper.
    for (int tries = 0; tries < 2000 && running.load() == nullptr; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(running.load(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the template is looping
    // The mapper is still alive here, because parse destroys it only after the run has returned,
    // and this template cannot end without being canceled.
    EXPECT_EQ(StructureMapperSetCanceled(running.load()), 0);
    parser.join();
    EXPECT_EQ(rc, 0);
    EXPECT_NE(logged().find("Structure mapping canceled"), std::string::npos) << logged();
    EXPECT_EQ(logged().find("Error calling Python method"), std::string::npos) << logged();
}

} // namespace
