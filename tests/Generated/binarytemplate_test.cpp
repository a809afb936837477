// A grammar whose script element holds a binary template: the template's fields become results
// of the parse, at their own positions, through the scripting module.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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

namespace
{

// The template reads a header struct and two bytes; the grammar reads one number after it.
std::string grammarWith(const char *templateText)
{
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
    RC parse(const char *templateText, const std::string &bytes)
    {
        const std::string path = folder.file("templated.grammar");
        std::ofstream(path) << grammarWith(templateText);
        HSTRING name = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&name, nullptr, path.c_str()), 0);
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
        bool failed = false, spare = false;
        const RC rc = StructureMapperProcessFile(mapper, results, &failed, &spare);
        EXPECT_FALSE(failed);
        StructureMapperDestroy(mapper);
        ByteArrayDestroy(array);
        return rc;
    }

    // The result of each start position in order as "name@start+length" in bits.
    std::string positions()
    {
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
    GRAMMAR *grammar = nullptr;
    RESULTS *results = nullptr;
};

TEST_F(BinaryTemplateParse, FieldsBecomeResultsAtTheirPositions)
{
    ASSERT_EQ(parse("struct HEADER { uint magic; ushort count; } head; uchar tail[2];",
                    std::string("\x01\x00\x00\x00\x02\x00\x41\x42\x07\x00", 10)),
              0)
        << ::testing::PrintToString(messages);
    // The template's fields fill the first 8 bytes; the grammar's number follows them, then
    // the rest of the structure (each start shows its innermost result).
    EXPECT_EQ(positions(), "magic@0+32 count@32+16 tail@48+16 after@64+8 File@72+8 ");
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
    EXPECT_EQ(parse("uint a; nonsense here;", std::string("\x01\x00\x00\x00\x02", 5)),
              RC_CALL_PYTHON_METHOD);
    std::string logged;
    for (const LoggedMessage &m : messages)
        logged += m.text + "\n";
    EXPECT_NE(logged.find("Error calling Python method 'parseBinaryTemplate'"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("TemplateError"), std::string::npos) << logged;
}

} // namespace
