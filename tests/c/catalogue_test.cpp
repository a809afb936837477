// The grammar catalogue shipped in the install tree (share/quilvar-pro/Catalogue): formats.xml
// read by the engine's catalogue reader lists every grammar file beside it, each valid against
// the schema and describing itself as the catalogue describes it; and each shipped grammar,
// read from the install tree, applied by the mapper to files Python makes, intact, truncated
// and hostile, shows what a struct walker reads in them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corpustest.h"
#include "formatsreader.h"
#include "strutil.h"

namespace
{

// Checks the installed grammars from two sides: against the catalogue that names them, and against
// real bytes. The first test walks the catalogue's formats, loads the grammar each one names and
// then looks for grammar files left unnamed. The second has a Python script write PNG files and
// print facts about them, applies the grammar to the same files and compares the facts drawn from
// its export. Both rely on state in the shared fixture: a grammar must be loaded before it is
// queried or applied, and the export belongs to the latest run.
const std::string kFolder = QUILVAR_CATALOGUE_FOLDER;

// A file that can't be opened gives an empty string and no error, so the caller has to test for
// that.
std::string FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes as they are, where formatted input would skip white
    // space. The default-constructed one marks the end.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Null becomes an empty string, so one check for emptiness below covers a missing text as well as
// a blank one.
std::string Utf8(HSTRING text)
{
    return text ? StringGetUtf8String(text) : "";
}

// For lists whose entries are pointers. Neither the index nor the type is checked: the caller must
// stay below cUsedEntries and name the type the list really holds.
template <typename T> T *EntryAt(const DYNAMIC_ARRAY &list, int32_t index)
{
    return static_cast<T **>(list.pEntries)[index];
}

// The pieces of a grammar's extension string, split at blanks and commas.
std::set<std::string> Extensions(const std::string &text)
{
    std::set<std::string> pieces;
    std::string piece;
    std::istringstream in(text);
    // Commas split first, then the inner stream splits at blanks and drops empty pieces: "png,
    // apng  png" gives the set {apng, png}.
    while (std::getline(in, piece, ',')) {
        std::istringstream words(piece);
        for (std::string word; words >> word;)
            pieces.insert(word);
    }
    return pieces;
}

class ShippedCatalogue : public CorpusTest
{
};

// Adding a grammar to the catalogue is adding its file and a format naming it: this holds the
// two together.
TEST_F(ShippedCatalogue, ListsEveryGrammarBesideItAsTheGrammarDescribesItself)
{
    const std::string catalogue = FileBytes(kFolder + "/formats.xml");
    ASSERT_FALSE(catalogue.empty()) << "no catalogue in " << kFolder;
    FORMATS *formats = nullptr;
    ASSERT_EQ(FormatsReadFromMemory(catalogue.data(), catalogue.size(), recorder.log, &formats), 0)
        << messages();
    EXPECT_EQ(messages(), "");
    // Collects the file names the catalogue mentions. It finds duplicates during the loop and
    // files without an entry after it.
    std::set<std::string> listed;
    for (int32_t i = 0; i < formats->Formats.cUsedEntries; ++i) {
        FORMAT *format = EntryAt<FORMAT>(formats->Formats, i);
        FORMAT_NAME *name = nullptr;
        FORMAT_GRAMMAR *entry = nullptr;
        ASSERT_EQ(FormatQueryName(format, &name), 0) << "format " << i;
        const std::string title = Utf8(name->hLong);
        SCOPED_TRACE(title);
        EXPECT_FALSE(title.empty());
        ASSERT_EQ(FormatQueryGrammarUrl(format, &entry), 0);
        const std::string file = Utf8(entry->hUrl);
        // The name is joined to the folder below, so a slash would lead to some other place than
        // beside the catalogue.
        EXPECT_EQ(file.find('/'), std::string::npos) << "a file beside the catalogue: " << file;
        EXPECT_TRUE(listed.insert(file).second) << file << " listed twice";
        // Entry 0 is read next, so this has to stop the test when the list is empty.
        ASSERT_EQ(format->Types.cUsedEntries, 1);
        const FORMAT_TYPE *type = EntryAt<FORMAT_TYPE>(format->Types, 0);

        const std::string path = kFolder + "/" + file;
        int status = 0;
        // Validation happens in a separate process: --noout suppresses the document's own output
        // and --nonet forbids network access. Error output is merged into the captured text so
        // that a failure shows the reason, and the quotes let paths contain blanks.
        const std::string lint =
            CommandOutput(std::string(QUILVAR_XMLLINT) + " --noout --nonet --schema '" +
                              QUILVAR_GRAMMAR_SCHEMA_FILE + "' '" + path + "' 2>&1",
                          &status);
        EXPECT_EQ(status, 0) << lint;
        loadFile(path);
        // Read together with the schema check above: a grammar can be valid XML for the schema and
        // still draw messages from the engine.
        EXPECT_EQ(messages(), "") << "the grammar reads with messages";
        HSTRING text = nullptr;
        for (auto query : {GrammarQueryAuthor, GrammarQueryEmail, GrammarQueryDescription}) {
            ASSERT_EQ(query(grammar, &text), 0);
            EXPECT_FALSE(Utf8(text).empty());
        }
        ASSERT_EQ(GrammarQueryName(grammar, &text), 0);
        EXPECT_EQ(Utf8(text), title);
        ASSERT_EQ(GrammarQueryUTI(grammar, &text), 0);
        EXPECT_FALSE(Utf8(text).empty());
        // The identifier stands in both the catalogue and the grammar, and the two must agree
        // exactly.
        EXPECT_EQ(Utf8(type->hUti), Utf8(text));
        ASSERT_EQ(GrammarQueryFileExtension(grammar, &text), 0);
        const std::set<std::string> own = Extensions(Utf8(text));
        EXPECT_FALSE(own.empty());
        ASSERT_GT(type->Extensions.cUsedEntries, 0);
        // Checked in one direction: an extension in the catalogue must occur in the grammar, but
        // the grammar may list more.
        for (int32_t e = 0; e < type->Extensions.cUsedEntries; ++e)
            EXPECT_TRUE(own.count(Utf8(static_cast<HSTRING *>(type->Extensions.pEntries)[e])));
        EXPECT_EQ(GrammarManagerUnregisterGrammar(manager, nullptr, grammar), 0);
        // Cleared because the grammar has just been unregistered; the next round loads its own.
        grammar = nullptr;
    }
    EXPECT_EQ(FormatsDestroy(formats), 0);
    // The reverse check, from folder to catalogue. Other files, such as formats.xml itself, are
    // passed over by their extension.
    for (const auto &file : std::filesystem::directory_iterator(kFolder))
        if (file.path().extension() == ".grammar")
            EXPECT_TRUE(listed.count(file.path().filename().string()))
                << file.path() << " is not in the catalogue";
}

// One file of a shipped grammar's cases: how its run ends.
struct ShippedCase {
    const char *file;
    bool failed;
};

// Holds the steps common to the tests of a single grammar, so a test supplies just the script, the
// cases and a function that turns an export into fact lines.
class ShippedGrammar : public CorpusTest
{
  protected:
    // Applies the shipped grammar to every file script makes and compares its export's facts
    // with the ones script prints.
    void check(const std::string &grammarFile, const std::string &script,
               const std::vector<ShippedCase> &cases, FactsOfExport facts)
    {
        loadFile(kFolder + "/" + grammarFile);
        ASSERT_EQ(messages(), "") << "the grammar reads with messages";
        // Running the script both creates the files and yields the expected facts, so it must come
        // before the first apply.
        const auto expected = FactsByFile(PythonLines(folder, script));
        // Together with the lookup of each case below, equal counts mean that a file added to the
        // script can't go unnoticed without a case.
        ASSERT_EQ(expected.size(), cases.size()) << "a file without a case";
        for (const ShippedCase &c : cases) {
            SCOPED_TRACE(c.file);
            apply(folder.file(c.file));
            EXPECT_EQ(failed, c.failed) << messages();
            const auto found = expected.find(c.file);
            ASSERT_NE(found, expected.end()) << "the script printed no facts";
            // Lines are compared in order as well as content; the export's XML is shown when they
            // differ.
            EXPECT_EQ(facts(exported), found->second) << xml;
        }
    }
};

// ---- PNG --------------------------------------------------------------------------------

// Every complete chunk up to IEND: "TYPE length crc offset"; after IHDR "size W H depth colour",
// after PLTE (when it is one) its entries, after tEXt "text KEYWORD VALUE".
const std::string kPngScript = std::string(kPngChunks) + R"PY(
import sys
folder = sys.argv[1]
def png(width, height, depth, colour, extra=b"", rows=b"\0\0\0\0"):
    idat = zlib.compress(rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
            + extra + png_chunk(b"IDAT", idat[:5]) + png_chunk(b"IDAT", idat[5:]) + png_chunk(b"IEND", b""))
truecolour = png(3, 2, 8, 2, png_chunk(b"tEXt", b"Comment\0made by Python") + png_chunk(b"prIV", b""))
files = {
    "truecolour.png": truecolour,
    "indexed.png": png(640, 1, 4, 3, png_chunk(b"PLTE", bytes([255, 0, 0, 0, 128, 0, 1, 2, 3]))),
    "grey16.png": png(2147483647, 65536, 16, 0),
    "text_without_value.png": png(1, 1, 1, 0, png_chunk(b"tEXt", b"Title\0")),
    "junk_after_end.png": truecolour + b"trailing bytes",
    "cut_in_data.png": truecolour[:len(truecolour) - 20],
    "cut_in_header.png": truecolour[:20],
    "cut_in_signature.png": truecolour[:5],
    "text_length_past_end.png": png(1, 1, 8, 0, png_chunk(b"tEXt", b"Key\0v", 0x7FFFFFF0)),
    "text_length_all_ones.png": png(1, 1, 8, 0, png_chunk(b"tEXt", b"Key\0v", 0xFFFFFFFF)),
    "text_without_terminator.png": png(1, 1, 8, 0, png_chunk(b"tEXt", b"NoZeroHere")),
    "palette_of_seven_bytes.png": png(1, 1, 8, 3, png_chunk(b"PLTE", bytes(range(7)))),
    "palette_too_long.png": png(1, 1, 8, 3, png_chunk(b"PLTE", bytes(771))),
    "chunk_length_wrapping_to_zero.png": png(1, 1, 8, 0, png_chunk(b"abCD", b"", 0xFFFFFFF4)),
}
def palette_and_text(kind, length, body):
    if kind == b"PLTE" and length <= 768:
        print("palette", *("%d,%d,%d" % tuple(body[i:i + 3]) for i in range(0, length - 2, 3)))
    elif kind == b"tEXt":  # a keyword without its zero runs to the chunk's end
        keyword, _, value = body.partition(b"\0")
        print("text", keyword.decode("latin-1"), value.decode("latin-1"))
write_png_files(folder, files, palette_and_text)
)PY";
// Has to build its lines exactly as the script prints them, in file order, with the extra line of
// a chunk right after its main line.
std::vector<std::string> PngFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    for (int chunks : e.structures("PNG_File/Chunks"))
        for (int chunk : e.childStructures(chunks)) {
            const std::string &kind = e.nodes[size_t(chunk)].name;
            facts.push_back(e.field(chunk, "Type") + " " + e.field(chunk, "Length") + " " +
                            Hex(e.field(chunk, "CRC")) + " " + e.nodes[size_t(chunk)].startpos);
            // Goes by the name of the exported structure, not by the Type field, so it also shows
            // which structure the grammar chose for the chunk.
            if (kind == "IHDR")
                facts.push_back("size " + e.field(chunk, "Width") + " " + e.field(chunk, "Height") +
                                " " + e.field(chunk, "BitDepth") + " " +
                                e.field(chunk, "ColorType"));
            // Starts empty for each chunk and is added only if something filled it, so chunks
            // without inner structures give one line.
            std::string line;
            for (int inner : e.childStructures(chunk)) {
                if (kind == "PLTE") {
                    line = "palette";
                    // The entries sit one level below the palette's inner structure. The nine
                    // bytes in indexed.png give "palette 255,0,0 0,128,0 1,2,3", and of seven
                    // bytes the script expects two entries, with the last byte left over.
                    for (int entry : e.childStructures(inner))
                        line += " " + e.field(entry, "Red") + "," + e.field(entry, "Green") + "," +
                                e.field(entry, "Blue");
                } else if (kind == "tEXt") {
                    // The value may be missing from the export, as after the keyword "Title" with
                    // nothing behind its zero; the script then prints an empty value too.
                    line = "text " + e.field(inner, "Keyword") + " " + e.field(inner, "Value", "");
                }
            }
            if (!line.empty())
                facts.push_back(line);
        }
    return facts;
}

TEST_F(ShippedGrammar, PngChunksAsAStructWalkerSeesThem)
{
    // Where a file is cut decides the outcome. Five bytes do not complete the signature, and
    // twenty end four bytes into the IHDR data, so both runs fail. Losing the last twenty bytes
    // removes IEND and part of the last IDAT, and the run still ends normally, as it does for
    // lengths beyond the file. The length 0xFFFFFFF4 plus the 12 bytes of length, type and CRC
    // would be 0 in 32 bits.
    check("png.grammar", kPngScript,
          {
              {"truecolour.png", false},
              {"indexed.png", false},
              {"grey16.png", false},
              {"text_without_value.png", false},
              {"junk_after_end.png", false},
              {"cut_in_data.png", false},
              {"cut_in_header.png", true},
              {"cut_in_signature.png", true},
              {"text_length_past_end.png", false},
              {"text_length_all_ones.png", false},
              {"text_without_terminator.png", false},
              {"palette_of_seven_bytes.png", false},
              {"palette_too_long.png", false},
              {"chunk_length_wrapping_to_zero.png", false},
          },
          PngFacts);
}

} // namespace
