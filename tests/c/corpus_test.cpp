// The grammar corpus of tests/data/grammars on the road a user takes: each grammar file read
// from disk by the grammar manager and applied by the mapper to files made on this machine,
// intact, truncated and hostile; the XML export compared with what independent tools (readelf,
// Python's zipfile and wave, chunk walkers written with struct) report about the same files.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corpusfacts.h"

namespace
{

// ---- The corpus files themselves ----------------------------------------------------------

const char *const kCorpus[] = {"png", "zip", "elf64", "gif", "bmp", "wav"};

TEST(CorpusGrammars, AreValidAgainstTheSchema)
{
    for (const char *name : kCorpus) {
        const std::string path = std::string(QUILVAR_CORPUS_GRAMMARS "/") + name + ".grammar";
        int status = 0;
        const std::string output = CommandOutput(std::string(QUILVAR_XMLLINT) +
                                                     " --noout --nonet --schema '" +
                                                     QUILVAR_GRAMMAR_SCHEMA_FILE + "' '" + path +
                                                     "' 2>&1",
                                                 &status);
        EXPECT_EQ(status, 0) << name << ": " << output;
    }
}

// ---- Typed string values read from a grammar file -------------------------------------------

// A grammar file whose start structure holds the string element given and a number N after it.
std::string StringGrammar(const std::string &tag)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24">
  <grammar name="strfix" start="id:1" author="a" email="e" complete="yes" fileextension="bin" uti="x.bin">
    <structure name="Top" id="1">
      )" + tag + R"(
      <number name="N" id="3" length="1"/>
    </structure>
  </grammar>
</gfmt>
)";
}

struct StringCase {
    const char *name;
    const char *tag;  // the string element
    bool failed;      // the run on "ABCD" 07
    const char *exported;
};

void PrintTo(const StringCase &c, std::ostream *out) { *out << c.name; }

const StringCase kStringCases[] = {
    {"fixed_value_attribute",
     R"(<string name="Tag" id="2" type="fixed-length" length="4" fixedval="ABCD" mustmatch="yes"/>)",
     false,
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<results>\n"
     "    <structure name=\"Top\" iteration=\"0\" startpos=\"0\">\n"
     "        <string name=\"Tag\" iteration=\"0\" value=\"ABCD\"/>\n"
     "        <number name=\"N\" iteration=\"0\" value=\"7\"/>\n"
     "    </structure>\n"
     "</results>\n"},
    {"fixed_value_list",
     R"(<string name="Tag" id="2" type="fixed-length" length="4" mustmatch="yes">
        <fixedvalue name="Other" value="WXYZ"/><fixedvalue name="Letters" value="ABCD"/></string>)",
     false,
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<results>\n"
     "    <structure name=\"Top\" iteration=\"0\" startpos=\"0\">\n"
     "        <string name=\"Tag\" iteration=\"0\" fixedval=\"Letters\" value=\"ABCD\"/>\n"
     "        <number name=\"N\" iteration=\"0\" value=\"7\"/>\n"
     "    </structure>\n"
     "</results>\n"},
    {"within_minimum_and_maximum",
     R"(<string name="Tag" id="2" type="fixed-length" length="4" minval="ABCA" maxval="ABCE" mustmatch="yes"/>)",
     false,
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<results>\n"
     "    <structure name=\"Top\" iteration=\"0\" startpos=\"0\">\n"
     "        <string name=\"Tag\" iteration=\"0\" value=\"ABCD\"/>\n"
     "        <number name=\"N\" iteration=\"0\" value=\"7\"/>\n"
     "    </structure>\n"
     "</results>\n"},
    {"below_minimum",
     R"(<string name="Tag" id="2" type="fixed-length" length="4" minval="ABCE" mustmatch="yes"/>)",
     true, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results/>\n"},
    {"no_fixed_value_matches",
     R"(<string name="Tag" id="2" type="fixed-length" length="4" fixedval="ABCE" mustmatch="yes"/>)",
     true, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results/>\n"},
};

class CorpusStrings : public CorpusTest, public testing::WithParamInterface<StringCase>
{
};

// The string values of a grammar file survive the read: the next element's name does not
// overwrite them and releasing the grammar frees each once.
TEST_P(CorpusStrings, TypedStringValuesComeFromTheFile)
{
    const StringCase &c = GetParam();
    loadFile(folder.write("strfix.grammar", StringGrammar(c.tag)));
    apply(folder.write("data.bin", "ABCD\x07"));
    EXPECT_EQ(failed, c.failed) << messages();
    EXPECT_EQ(xml, c.exported);
}

INSTANTIATE_TEST_SUITE_P(Cases, CorpusStrings, testing::ValuesIn(kStringCases),
                         [](const testing::TestParamInfo<StringCase> &info) {
                             return std::string(info.param.name);
                         });

// A UTF-8 text over bytes that are not UTF-8 exports as well-formed XML, each byte that does
// not decode standing as U+FFFD.
TEST_F(CorpusTest, TextOverBytesThatDoNotDecodeExportsWellFormedXml)
{
    loadFile(folder.write("strfix.grammar",
                          StringGrammar(R"(<string name="Tag" id="2" type="fixed-length" )"
                                        R"(length="3" encoding="UTF-8"/>)")));
    apply(folder.write("data.bin", "A\xFF" "B\x07"));
    EXPECT_FALSE(failed) << messages();
    EXPECT_NE(xml.find("value=\"A\xEF\xBF\xBD" "B\""), std::string::npos) << xml;
    int status = -1;
    const std::string said = CommandOutput(std::string(QUILVAR_XMLLINT) + " --noout --nonet '" +
                                               folder.write("export.xml", xml) + "' 2>&1",
                                           &status);
    EXPECT_EQ(status, 0) << said;
}

// ---- PNG --------------------------------------------------------------------------------


TEST_F(CorpusTest, PngChunksAsAStructWalkerSeesThem)
{
    checkCases("png", kPngScript,
               {
                   {"complete.png", false, nullptr, nullptr, -1},
                   {"junk_after_end.png", false, nullptr, nullptr, -1},
                   {"cut_in_data.png", false, nullptr, nullptr, -1},
                   {"cut_in_signature.png", true, "Failed to map structures", nullptr, -1},
                   {"length_past_end.png", false, nullptr, nullptr, -1},
                   {"length_all_ones.png", false, nullptr, nullptr, -1},
               },
               PngFacts);
}

// The masks of the colour type and the names of the fixed values reach the export.
TEST_F(CorpusTest, PngHeaderNamesItsFixedValuesAndMasks)
{
    load("png");
    PythonLines(folder, kPngScript);
    apply(folder.file("complete.png"));
    ASSERT_EQ(exported.structures("PNG_File/Chunks/IHDR").size(), 1u) << xml;
    const int header = exported.structures("PNG_File/Chunks/IHDR")[0];
    EXPECT_EQ(exported.child(header, "BitDepth")->fixedval, "8 bits");
    const ExportNode *colour = exported.child(header, "ColorType");
    EXPECT_EQ(colour->fixedval, "Truecolour");
    const int colourIndex = int(colour - exported.nodes.data());
    EXPECT_EQ(exported.child(colourIndex, "Colour used")->value, "0x2");
    EXPECT_EQ(exported.child(colourIndex, "Alpha used")->value, "0x0");
}

// ---- ZIP --------------------------------------------------------------------------------


TEST_F(CorpusTest, ZipRecordsAsZipfileListsThem)
{
    checkCases("zip", kZipScript,
               {
                   {"complete.zip", false, nullptr, nullptr, -1},
                   {"directory_loops.zip", false, nullptr, nullptr, -1},
                   // The first central entry fails; the local files before it stay.
                   {"local_offset_behind_end.zip", false, "points behind file size", "complete.zip", 3},
                   {"directory_behind_end.zip", false, "points behind file size", "complete.zip", 6},
                   {"cut_in_directory.zip", false, nullptr, "complete.zip", 3},
               },
               ZipFacts);
}

// Each central entry maps its local header at the offset it names, and the end record maps the
// central directory: the same records as the sequential reading finds.
TEST_F(CorpusTest, ZipOffsetsLeadToTheRecordsTheyName)
{
    load("zip");
    PythonLines(folder, kZipScript);
    apply(folder.file("complete.zip"));
    const std::vector<std::string> sequential = exported.values("ZIP_File/Local_File", "FileName");
    EXPECT_EQ(exported.values("ZIP_File/Central_Entry/Local_File", "FileName"), sequential);
    EXPECT_EQ(exported.values("ZIP_File/End_Record/Central_Directory/Central_Entry", "FileName"),
              sequential);
    EXPECT_EQ(sequential.size(), 3u) << xml;
}

// An end record whose directory is the end record itself is followed once, not for ever.
TEST_F(CorpusTest, ZipDirectoryThatIsItsOwnEndRecordIsFollowedOnce)
{
    load("zip");
    PythonLines(folder, kZipScript);
    apply(folder.file("directory_loops.zip"));
    EXPECT_FALSE(failed);
    const std::string inner = "ZIP_File/End_Record/Central_Directory/End_Record";
    EXPECT_EQ(exported.structures(inner).size(), 1u) << xml;
    EXPECT_EQ(exported.structures(inner + "/Central_Directory").size(), 0u) << xml;
}

// ---- ELF64 ------------------------------------------------------------------------------


TEST_F(CorpusTest, ElfHeadersAsReadelfShowsThem)
{
    checkCases("elf64", kElfScript,
               {
                   {"ls.elf", false, nullptr, nullptr, -1},
                   {"libc.elf", false, nullptr, nullptr, -1},
                   // An offset behind the end fails the file header, as the mapper does for
                   // every offset that points behind the file.
                   {"cut_in_sections.elf", true, "points behind file size", nullptr, -1},
                   {"section_offset_behind_end.elf", true, "points behind file size", nullptr, -1},
                   {"not_elf.elf", true, "Failed to map structures", nullptr, -1},
               },
               ElfFacts);
}

// Program headers read where a damaged offset points (inside the file header) are what struct
// reads there; a count of 65535 stops at the end of the file.
TEST_F(CorpusTest, ElfDamagedProgramHeadersStayWithinTheFile)
{
    load("elf64");
    const auto facts = FactsByFile(PythonLines(folder, kElfScript));
    apply(folder.file("program_offset_into_header.elf"));
    EXPECT_FALSE(failed) << messages();
    std::vector<std::string> read;
    for (int header : exported.structures("ELF_File/Program_Header"))
        read.push_back(Decimal(exported.field(header, "SegmentType")) + " " +
                       Hex(exported.field(header, "SegmentOffset")) + " " +
                       Hex(exported.field(header, "VirtualAddress")) + " " +
                       Hex(exported.field(header, "FileSize")) + " " +
                       Hex(exported.field(header, "MemorySize")) + " " +
                       Decimal(exported.field(header, "SegmentFlags")));
    EXPECT_EQ(read, facts.at("program_headers_at_32"));

    apply(folder.file("program_count_all_ones.elf"));
    EXPECT_FALSE(failed) << messages();
    EXPECT_EQ(std::to_string(exported.structures("ELF_File/Program_Header").size()),
              facts.at("program_header_count").at(0));
    EXPECT_EQ(exported.structures("ELF_File/Section_Header").size(), 31u);
}

// ---- GIF --------------------------------------------------------------------------------


TEST_F(CorpusTest, GifBlocksAsAStructWalkerSeesThem)
{
    checkCases("gif", kGifScript,
               {
                   {"complete.gif", false, nullptr, nullptr, -1},
                   {"cut_in_image.gif", false, nullptr, nullptr, -1},
                   {"sub_block_past_end.gif", false, nullptr, nullptr, -1},
                   {"no_trailer.gif", false, nullptr, nullptr, -1},
                   {"version_unknown.gif", true, "Failed to map structures", nullptr, -1},
               },
               GifFacts);
}

// ---- BMP --------------------------------------------------------------------------------


TEST_F(CorpusTest, BmpHeadersAsStructReadsThem)
{
    checkCases("bmp", kBmpScript,
               {
                   {"complete.bmp", false, nullptr, nullptr, -1},
                   // A colour count of 2^32 - 1 reads colours up to the end of the file.
                   {"colours_all_ones.bmp", false, nullptr, nullptr, -1},
                   {"pixels_behind_end.bmp", true, "points behind file size", nullptr, -1},
                   {"header_size_past_end.bmp", true, "Failed to map structures", nullptr, -1},
                   {"cut_in_palette.bmp", true, "points behind file size", nullptr, -1},
               },
               BmpFacts);
}

// ---- WAV --------------------------------------------------------------------------------


TEST_F(CorpusTest, WavChunksAsWaveAndAStructWalkerSeeThem)
{
    checkCases("wav", kWavScript,
               {
                   {"plain.wav", false, nullptr, nullptr, -1},
                   {"odd_chunk.wav", false, nullptr, nullptr, -1},
                   // The data chunk claims 4 GiB: the chunks before it stay.
                   {"data_size_all_ones.wav", false, nullptr, "odd_chunk.wav", 3},
                   {"cut_in_data.wav", false, nullptr, "odd_chunk.wav", 3},
                   {"not_wave.wav", true, "Failed to map structures", nullptr, -1},
               },
               WavFacts);
}

// The pad byte after an odd-sized chunk is the alignment gap before the next chunk.
TEST_F(CorpusTest, WavChunksStartOnEvenOffsets)
{
    load("wav");
    PythonLines(folder, kWavScript);
    apply(folder.file("odd_chunk.wav"));
    ASSERT_EQ(exported.structures("WAVE_File/Chunks/Data_Chunk").size(), 1u) << xml;
    const ExportNode &data = exported.nodes[size_t(exported.structures("WAVE_File/Chunks/Data_Chunk")[0])];
    EXPECT_EQ(std::stoi(data.startpos) % 2, 0);
    EXPECT_EQ(exported.values("WAVE_File/Chunks", "Alignment").size(), 1u) << xml;
}

// ---- Inputs the fuzz targets found ------------------------------------------------------

struct FuzzFinding {
    const char *name;
    const char *text; // a grammar file
};

void PrintTo(const FuzzFinding &c, std::ostream *out) { *out << c.name; }

// Each as the fuzzer minimised it and as a plain equivalent.
const FuzzFinding kFuzzFindings[] = {
    // A failed read frees the placeholder of the forward reference twice.
    {"forward_reference_in_failed_read_minimised",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><structure xtenuti=\"2.bin\">  <structure "
     "namid=\"2\">\n      tyCD <structref name=\"un0\"/>\n    </structure>\n   em0u"},
    {"forward_reference_in_failed_read",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<structure name=\"A\"><structure "
     "name=\"B\"/><structref name=\"G\"/>\n"},
    {"offset_reference_in_failed_read",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<structure name=\"A\"><structure "
     "name=\"B\"/><offset name=\"o\" references=\"P\"/>\n"},
    // A fixed value inside a fixed value leaks one of them.
    {"fixed_value_inside_fixed_value_minimised",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n  <number name=\"Fohex\">\n      <fixedvalue "
     "name=\"PCM\" value=\"02\" display=\"hex\"> <fixedvalue name=\"PCM\" value=\"00001\"/>\n  "},
    {"fixed_value_inside_fixed_value",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<number name=\"N\"><fixedvalue name=\"A\" "
     "value=\"2\"><fixedvalue name=\"B\" value=\"1\"/>\n"},
};

class CorpusFuzzFindings : public CorpusTest, public testing::WithParamInterface<FuzzFinding>
{
};

// Broken grammar files fail to read, and the read leaves nothing behind (checked by the
// sanitizers when the test ends).
TEST_P(CorpusFuzzFindings, BrokenGrammarFailsCleanly)
{
    Text path(folder.write("found.grammar", GetParam().text).c_str());
    char version[21] = {};
    EXPECT_EQ(GrammarManagerReadGrammarFile(manager, version, path, recorder.log, &grammar),
              RC_XML_READ);
    EXPECT_EQ(grammar, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Found, CorpusFuzzFindings, testing::ValuesIn(kFuzzFindings),
                         [](const testing::TestParamInfo<FuzzFinding> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
