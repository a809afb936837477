// Reading elements in a real parse: the binary signature and the offset of a PNG file written
// by the test, a custom element whose data-type script runs through the script runner, and a
// grammar reference resolved through the grammar manager from a second grammar file.
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "bytearray.h"
#include "dvgrammar.h"
#include "gio.h"
#include "grammarmgr.h"
#include "elementtest.h"
#include "exportxml.h"
#include "luaengine.h"
#include "results.h"
#include "resultsexport.h"
#include "structuremapper.h"
#include "tempfolder.h"

namespace
{

// Signature, then the first chunk: its length (an offset element), its type (read by a Lua
// data-type script) and its data (the start structure of a second grammar), then the CRC.
constexpr char kPngGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24">
<grammar name="Png" start="id:1">
<scripts>
<script name="ChunkType" type="DataType" id="9"><source language="Lua">
function parseByteRange(element, view, start, length, results)
    local value = dorvane.Value()
    value:setString(view:readString(nil, math.floor(start / 8), 4, 'ISO_8859-1:1987'))
    results:addElement(element, 4, 0, value)
    return 4
end
</source></script>
</scripts>
<structure name="File" id="1">
<binary name="signature" id="2" length="8"/>
<offset name="length" id="3" length="4" endian="big" references="id:7"/>
<custom name="type" id="4" length="4" script="id:9"/>
<grammarref name="header" id="5" filename="ihdr.grammar"/>
<binary name="crc" id="6" length="4"/>
</structure>
<structure name="AtOffset" id="7">
<number name="byte" id="8" type="integer" length="1"/>
</structure>
</grammar>
</gfmt>
)";

constexpr char kHeaderGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24">
<grammar name="Ihdr" start="id:1">
<structure name="Header" id="1" endian="big">
<number name="width" id="2" type="integer" length="4"/>
<number name="height" id="3" type="integer" length="4"/>
<binary name="rest" id="4" length="5"/>
</structure>
</grammar>
</gfmt>
)";

// A 3 x 2 image's signature and IHDR chunk: length 13, type, width, height, depth 8, colour
// type 2, compression, filter, interlace, CRC.
const std::string kPng("\x89PNG\r\n\x1a\n"
                       "\x00\x00\x00\x0D"
                       "IHDR"
                       "\x00\x00\x00\x03\x00\x00\x00\x02\x08\x02\x00\x00\x00"
                       "\x12\x34\x56\x78",
                       33);

class ElementReadInAParse : public LuaEngineTest
{
protected:
    void SetUp() override
    {
        LuaEngineTest::SetUp();
        folder.write("ihdr.grammar", kHeaderGrammar);
        ASSERT_EQ(GrammarManagerCreate(&manager), 0);
    }
    void TearDown() override
    {
        if (results) {
            EXPECT_EQ(ResultsDestroy(results), 0);
        }
        // Each grammar holds the manager: withdraw them so that the manager goes with them.
        int32_t count = 0;
        while (GrammarManagerQueryGrammarCount(manager, &count) == 0 && count > 0) {
            GRAMMAR *grammar = nullptr;
            ASSERT_EQ(GrammarManagerQueryGrammarByIndex(manager, 0, &grammar), 0);
            ASSERT_EQ(GrammarManagerUnregisterGrammar(manager, nullptr, grammar), 0);
        }
        EXPECT_EQ(GrammarManagerDestroy(manager), 0);
        LuaEngineTest::TearDown();
    }

    // Parses the file bytes (written to disk and mapped) with the PNG grammar; the run's code.
    RC parse(const std::string &bytes)
    {
        Text path(folder.write("png.grammar", kPngGrammar).c_str());
        GRAMMAR *grammar = nullptr;
        char version[21] = {};
        EXPECT_EQ(GrammarManagerReadGrammarFile(manager, version, path, log, &grammar), 0);
        const std::string file = folder.write("image.png", bytes);
        BYTESTORAGE *storage = nullptr;
        EXPECT_EQ(ByteStorageCreateFromMappedFile(&storage, file.c_str(), 1), 0);
        BYTEARRAY *array = nullptr;
        EXPECT_EQ(ByteArrayCreate(&array), 0);
        EXPECT_EQ(ByteArrayAppend(array, storage), 0);
        EXPECT_EQ(ByteStorageDestroy(storage), 0);
        STRUCTURE_MAPPER *mapper = nullptr;
        EXPECT_EQ(StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, grammar,
                                        array, source),
                  0);
        EXPECT_EQ(ResultsCreate(&results), 0);
        bool spare = false;
        const RC rc = StructureMapperProcessFile(mapper, results, &failed, &spare);
        EXPECT_EQ(StructureMapperDestroy(mapper), 0);
        EXPECT_EQ(ByteArrayDestroy(array), 0);
        return rc;
    }

    std::string exportedXml() { return ExportedXml(results); }

    std::string loggedTexts()
    {
        std::string texts;
        for (const std::string &text : takeTexts())
            texts += text + "\n";
        return texts;
    }

    TempFolder folder;
    GRAMMARMANAGER *manager = nullptr;
    RESULTS *results = nullptr;
    bool failed = false; // the last parse's
};

TEST_F(ElementReadInAParse, EveryKindHandsItsValueToTheParser)
{
    ASSERT_EQ(parse(kPng), 0) << loggedTexts();
    EXPECT_FALSE(failed);
    // The offset's 13 is the big-endian number struct.unpack(">I", b"\0\0\0\x0d") gives, and
    // the structure it references is mapped at byte 13 (the "H" of "IHDR"). The custom
    // element's result is the one its script added; the referenced grammar's start structure
    // follows the chunk type.
    EXPECT_EQ(exportedXml(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<results>\n"
              "    <structure name=\"File\" iteration=\"0\" startpos=\"0\">\n"
              "        <binary name=\"signature\" iteration=\"0\" value=\"89 50 4E 47 0D 0A 1A 0A \"/>\n"
              "        <offset name=\"length\" iteration=\"0\" value=\"0xD\"/>\n"
              "        <custom name=\"type\" iteration=\"0\" value=\"IHDR\"/>\n"
              "        <structure name=\"Header\" iteration=\"0\" startpos=\"16\">\n"
              "            <number name=\"width\" iteration=\"0\" value=\"3\"/>\n"
              "            <number name=\"height\" iteration=\"0\" value=\"2\"/>\n"
              "            <binary name=\"rest\" iteration=\"0\" value=\"08 02 00 00 00 \"/>\n"
              "        </structure>\n"
              "        <binary name=\"crc\" iteration=\"0\" value=\"12 34 56 78 \"/>\n"
              "        <structure name=\"AtOffset\" iteration=\"0\" startpos=\"13\">\n"
              "            <number name=\"byte\" iteration=\"0\" value=\"72\"/>\n"
              "        </structure>\n"
              "    </structure>\n"
              "</results>\n");
}

TEST_F(ElementReadInAParse, DataEndingInsideTheReferencedStructureIsLogged)
{
    // The header declares the chunk data's 13 bytes; the file ends 6 bytes into them. The
    // structure is left out as it would be in the grammar itself, and the log says why.
    std::string header = kHeaderGrammar;
    header.replace(header.find("endian=\"big\""), 0, "length=\"13\" ");
    folder.write("ihdr.grammar", header);
    EXPECT_EQ(parse(kPng.substr(0, 22)), 0);
    EXPECT_FALSE(failed);
    const std::string logged = loggedTexts();
    EXPECT_NE(logged.find("Length field of size '13' exceeds remaining size '6'\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(exportedXml().find("Header"), std::string::npos);
}

struct BrokenCase {
    const char *name;
    std::string bytes;
    bool withHeaderGrammar;
    bool failed;
    const char *logged;
    const char *exported; // a part of the exported results
};

void PrintTo(const BrokenCase &c, std::ostream *out) { *out << c.name; }

class ElementReadBroken : public ElementReadInAParse, public testing::WithParamInterface<BrokenCase>
{
};

TEST_P(ElementReadBroken, IsLoggedAndTheParseGoesOnOrFails)
{
    const BrokenCase &c = GetParam();
    if (!c.withHeaderGrammar)
        std::filesystem::remove(folder.file("ihdr.grammar"));
    EXPECT_EQ(parse(c.bytes), 0);
    EXPECT_EQ(failed, c.failed);
    const std::string logged = loggedTexts();
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    const std::string xml = exportedXml();
    EXPECT_NE(xml.find(c.exported), std::string::npos) << xml;
}

const std::string kFarOffset =
    kPng.substr(0, 8) + std::string("\x00\x00\xFF\xFF", 4) + kPng.substr(12);

INSTANTIATE_TEST_SUITE_P(
    Cases, ElementReadBroken,
    testing::Values(
        BrokenCase{"truncated_in_the_offset", kPng.substr(0, 10), true, true,
                   "Failed to read offset element 'length' - has length '32' but only '16' bits "
                   "are available",
                   "<results/>"},
        BrokenCase{"truncated_in_the_custom_element", kPng.substr(0, 14), true, true,
                   "Length '32' bits for element 'type' exceeds remaining size of '16' bits",
                   "<results/>"},
        BrokenCase{"offset_past_the_end", kFarOffset, true, true,
                   "Offset with value '65535'/65535' points behind file size '33'", "<results/>"},
        // The reference consumes nothing, so the CRC is read where the header would be.
        BrokenCase{"referenced_grammar_missing", kPng, false, false,
                   "No grammar found with file name 'ihdr.grammar' / for UTI '' / for file "
                   "extension ''",
                   "<custom name=\"type\" iteration=\"0\" value=\"IHDR\"/>\n"
                   "        <binary name=\"crc\" iteration=\"0\" value=\"00 00 00 03 \"/>"}),
    [](const testing::TestParamInfo<BrokenCase> &info) { return std::string(info.param.name); });

// A referenced file that is no grammar ends the run with the reader's code; the log names the
// element, the file and the reason.
struct NoGrammarCase {
    const char *name;
    const char *text; // of ihdr.grammar
};

void PrintTo(const NoGrammarCase &c, std::ostream *out) { *out << c.name; }

class ElementReadNoGrammar : public ElementReadInAParse,
                             public testing::WithParamInterface<NoGrammarCase>
{
};

TEST_P(ElementReadNoGrammar, EndsTheRunWithAMessage)
{
    folder.write("ihdr.grammar", GetParam().text);
    EXPECT_EQ(parse(kPng), RC_XML_READ);
    const std::vector<std::string> logged = takeTexts();
    EXPECT_EQ(std::count(logged.begin(), logged.end(),
                         "Failed to read grammar reference element 'header' - grammar file "
                         "'ihdr.grammar' could not be read: 'XML read'"),
              1)
        << testing::PrintToString(logged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElementReadNoGrammar,
    testing::Values(NoGrammarCase{"plain_text", "width 3, height 2\n"},
                    NoGrammarCase{"cut_short", "<?xml version=\"1.0\"?>\n<gfmt version=\"1.24\">\n<gram"},
                    NoGrammarCase{"empty", ""},
                    NoGrammarCase{"other_xml", "<?xml version=\"1.0\"?>\n<svg/>\n"}),
    [](const testing::TestParamInfo<NoGrammarCase> &info) { return std::string(info.param.name); });

} // namespace
