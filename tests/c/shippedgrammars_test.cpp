// The grammars the program ships in its catalogue, on the road a user takes: each grammar file
// read from the install tree's source folder and applied to files made on this machine, intact,
// truncated and hostile; the XML export compared with what Python's own readers (gzip, tarfile,
// sqlite3, wave, zipfile, pefile) or struct walkers and readelf report about the same files.
#include <string>
#include <vector>

#include <dirent.h>

#include <gtest/gtest.h>

#include "corpusfacts.h"

namespace
{

std::string ShippedPath(const std::string &name)
{
    return std::string(QUILVAR_SHIPPED_GRAMMARS "/") + name + ".grammar";
}

// The grammar files of the catalogue folder.
std::vector<std::string> ShippedGrammarFiles()
{
    std::vector<std::string> files;
    if (DIR *folder = opendir(QUILVAR_SHIPPED_GRAMMARS)) {
        while (const dirent *entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.size() > 8 && name.compare(name.size() - 8, 8, ".grammar") == 0)
                files.push_back(std::string(QUILVAR_SHIPPED_GRAMMARS "/") + name);
        }
        closedir(folder);
    }
    return files;
}

TEST(ShippedGrammars, AreValidAgainstTheSchemaAndDescribeTheirFormat)
{
    const std::vector<std::string> files = ShippedGrammarFiles();
    EXPECT_GE(files.size(), 14u);
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        int status = 0;
        const std::string output =
            CommandOutput(std::string(QUILVAR_XMLLINT) + " --noout --nonet --schema '" +
                              QUILVAR_GRAMMAR_SCHEMA_FILE + "' '" + path + "' 2>&1",
                          &status);
        EXPECT_EQ(status, 0) << output;
        for (const char *attribute : {"author", "uti", "fileextension"}) {
            const std::string value = CommandOutput(
                std::string(QUILVAR_XMLLINT) + " --xpath 'string(/gfmt/grammar/@" + attribute +
                    ")' '" + path + "'",
                &status);
            EXPECT_FALSE(value.empty()) << attribute;
        }
        const std::string description = CommandOutput(
            std::string(QUILVAR_XMLLINT) + " --xpath 'string(/gfmt/grammar/description)' '" +
                path + "'",
            &status);
        EXPECT_FALSE(description.empty());
    }
}

class ShippedGrammarTest : public CorpusTest
{
  protected:
    void loadShipped(const std::string &name)
    {
        recorder.messages.clear();
        loadFile(ShippedPath(name));
        EXPECT_EQ(messages(), "") << "the grammar reads with messages";
    }

    void checkShipped(const std::string &name, const std::string &script,
                      const std::vector<CorpusCase> &cases, FactsOfExport facts)
    {
        loadShipped(name);
        checkLoadedCases(script, cases, facts);
    }
};

// ---- GZIP -------------------------------------------------------------------------------

// The header fields of each member as struct reads them after gzip or Python wrote the file.
constexpr char kGzipScript[] = R"PY(
import gzip, os, struct, subprocess, sys, zlib
folder = sys.argv[1]
plain = os.path.join(folder, "plain.txt")
open(plain, "wb").write(b"hello gzip\n" * 50)
os.utime(plain, (1700000000, 1700000000))
tool = subprocess.run(["gzip", "-c", plain], check=True, capture_output=True).stdout
body = zlib.compressobj(9, zlib.DEFLATED, -15)
deflated = body.compress(b"payload") + body.flush()
trailer = struct.pack("<II", zlib.crc32(b"payload"), 7)
head = struct.pack("<2sBBIBB", b"\x1f\x8b", 8, 0x1e | 0x01, 1234567, 2, 3)
head += struct.pack("<H", 4) + b"AB\x01\x02" + b"name.bin\0" + b"a comment\0"
head += struct.pack("<H", zlib.crc32(head) & 0xffff)
assert gzip.decompress(head + deflated + trailer) == b"payload"
files = {
    "tool.gz": tool,
    "every_field.gz": head + deflated + trailer,
    "cut_in_name.gz": tool[:14],
    "not_gzip.gz": b"PK\x03\x04" + tool[4:],
}
for name, data in files.items():
    open(os.path.join(folder, name), "wb").write(data)
    print("file", name)
    if data[:2] != b"\x1f\x8b" or len(data) < 10:
        continue
    method, flags, mtime, xfl, system = struct.unpack("<BBIBB", data[2:10])
    print("header", method, flags, mtime, xfl, system)
    at = 10
    if flags & 4:
        size, = struct.unpack("<H", data[at:at + 2])
        print("extra", size, " ".join("%02X" % b for b in data[at + 2:at + 2 + size]) + " ")
        at += 2 + size
    for flag, kind in ((8, "name"), (16, "comment")):
        if flags & flag:
            end = data.find(b"\0", at)
            if end < 0:  # a name cut short runs to the end of the file
                print(kind, data[at:].decode("latin-1"))
                at = len(data)
                break
            print(kind, data[at:end].decode("latin-1"))
            at = end + 1
    if flags & 2:
        print("hcrc", hex(struct.unpack("<H", data[at:at + 2])[0]))
        at += 2
    if at < len(data):
        print("data", " ".join("%02X" % b for b in data[at:at + 12]) + (" ..." if len(data) - at > 12 else " "))
)PY";

std::vector<std::string> GzipFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    for (int file : e.structures("GZIP_File")) {
        facts.push_back("header " + Decimal(e.field(file, "Method")) + " " +
                        Decimal(e.field(file, "Flags")) + " " +
                        Decimal(e.field(file, "ModificationTime")) + " " +
                        Decimal(e.field(file, "ExtraFlags")) + " " +
                        Decimal(e.field(file, "OperatingSystem")));
        for (int extra : e.structures("GZIP_File/Extra_Field"))
            facts.push_back("extra " + Decimal(e.field(extra, "ExtraLength")) + " " +
                            e.field(extra, "ExtraData"));
        for (int name : e.structures("GZIP_File/Original_Name"))
            facts.push_back("name " + e.field(name, "FileName"));
        for (int comment : e.structures("GZIP_File/File_Comment"))
            facts.push_back("comment " + e.field(comment, "Comment"));
        for (int check : e.structures("GZIP_File/Header_Check"))
            facts.push_back("hcrc " + Hex(e.field(check, "HeaderCRC16")));
        if (const ExportNode *data = e.child(file, "CompressedData"))
            facts.push_back("data " + data->value);
    }
    return facts;
}

TEST_F(ShippedGrammarTest, GzipHeadersAsStructReadsThem)
{
    checkShipped("gzip", kGzipScript,
                 {
                     {"tool.gz", false, nullptr, nullptr, -1},
                     {"every_field.gz", false, nullptr, nullptr, -1},
                     {"cut_in_name.gz", false, nullptr, nullptr, -1},
                     {"not_gzip.gz", true, "Failed to map structures", nullptr, -1},
                 },
                 GzipFacts);
}

// ---- TAR --------------------------------------------------------------------------------

// Every member as tarfile lists it: "NAME SIZE TYPE RECORDS", the data records counted; the
// damaged copies' rows follow from the complete archive's.
constexpr char kTarScript[] = R"PY(
import io, os, tarfile, sys
folder = sys.argv[1]
def archive(members):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, size in members:
            info = tarfile.TarInfo(name)
            if size < 0:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = size
                tar.addfile(info, io.BytesIO(bytes((i * 7) % 251 + 1 for i in range(size))))
    return out.getvalue()
complete = archive([("folder/", -1), ("folder/empty", 0), ("folder/five", 5),
                    ("folder/six hundred", 600), ("folder/block", 512)])
listed = []
for member in tarfile.open(fileobj=io.BytesIO(complete)).getmembers():
    records = (member.size + 511) // 512 if member.isfile() else 0
    listed.append([member.name + ("/" if member.isdir() else ""), oct(member.size)[2:],
                   member.type.decode(), records])
# Cut inside the fourth member's data: its header stays, its cut record is no record.
cut = [row[:] for row in listed[:4]]
cut[3][3] = 0
# The sizes are text the records do not follow.
damaged = [row[:] for row in listed]
damaged[0][1] = "77777777777"
files = {
    "complete.tar": (complete, listed),
    "cut_in_data.tar": (complete[:512 * 5 + 100], cut),
    "size_all_ones.tar": (complete[:124] + b"77777777777\0" + complete[136:], damaged),
}
for name, (data, rows) in files.items():
    open(os.path.join(folder, name), "wb").write(data)
    print("file", name)
    for row in rows:
        print(*row)
)PY";

std::vector<std::string> TarFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    std::string *last = nullptr;
    int records = 0;
    auto close = [&] {
        if (last)
            *last += " " + std::to_string(records);
    };
    for (int record : e.childStructures(e.structures("TAR_File").at(0))) {
        const ExportNode &node = e.nodes[size_t(record)];
        if (node.name == "Header") {
            close();
            std::string name = e.field(record, "Name");
            std::string size = e.field(record, "Size");
            size.erase(0, size.find_first_not_of('0'));
            facts.push_back(name + " " + (size.empty() ? "0" : size) + " " +
                            e.field(record, "TypeFlag"));
            last = &facts.back();
            records = 0;
        } else if (node.name == "Data_Record") {
            ++records;
        }
    }
    close();
    return facts;
}

TEST_F(ShippedGrammarTest, TarMembersAsTarfileListsThem)
{
    checkShipped("tar", kTarScript,
                 {
                     {"complete.tar", false, nullptr, nullptr, -1},
                     {"cut_in_data.tar", false, nullptr, nullptr, -1},
                     {"size_all_ones.tar", false, nullptr, nullptr, -1},
                 },
                 TarFacts);
}

// ---- SQLite -----------------------------------------------------------------------------

// What sqlite3 reports of a database it wrote: page size, page count, text encoding.
constexpr char kSqliteScript[] = R"PY(
import os, sqlite3, sys
folder = sys.argv[1]
for name, size, encoding, rows in (("small.sqlite", 1024, "UTF-8", 200),
                                   ("wide.sqlite", 4096, "UTF-16le", 50)):
    path = os.path.join(folder, name)
    db = sqlite3.connect(path)
    db.execute("PRAGMA page_size = %d" % size)
    db.execute("PRAGMA encoding = '%s'" % encoding)
    db.execute("CREATE TABLE t (a INTEGER, b TEXT)")
    db.executemany("INSERT INTO t VALUES (?, ?)", ((i, "row %d" % i * 3) for i in range(rows)))
    db.commit()
    facts = [db.execute("PRAGMA page_size").fetchone()[0], db.execute("PRAGMA page_count").fetchone()[0],
             db.execute("PRAGMA encoding").fetchone()[0]]
    db.close()
    print("file", name)
    print("page_size", facts[0])
    print("page_count", facts[1])
    print("encoding", facts[2])
data = open(os.path.join(folder, "small.sqlite"), "rb").read()
open(os.path.join(folder, "cut.sqlite"), "wb").write(data[:1024 * 2 + 10])
print("file cut.sqlite")  # the last page cut short is still a page
print("page_size", 1024)
print("page_count", 3)
print("encoding", "UTF-8")
)PY";

std::vector<std::string> SqliteFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    const std::vector<int> headers = e.structures("SQLite_Database/Database_Header");
    if (headers.empty())
        return facts;
    facts.push_back("page_size " + Decimal(e.field(headers[0], "PageSize")));
    facts.push_back("page_count " + std::to_string(e.structures("SQLite_Database/Page").size() + 1));
    facts.push_back("encoding " + e.child(headers[0], "TextEncoding")->fixedval);
    return facts;
}

TEST_F(ShippedGrammarTest, SqliteHeaderAsSqliteReportsIt)
{
    checkShipped("sqlite", kSqliteScript,
                 {
                     {"small.sqlite", false, nullptr, nullptr, -1},
                     {"wide.sqlite", false, nullptr, nullptr, -1},
                     {"cut.sqlite", false, nullptr, nullptr, -1},
                 },
                 SqliteFacts);
}

// ---- Formats whose grammars grew from the test corpus ------------------------------------

// The corpus suites' files and facts, applied with the shipped grammar: the intact file reads as
// its reader sees it, every damaged one ends its run within the file.
struct CorpusFormat {
    const char *grammar, *script, *intact;
    FactsOfExport facts;
};

TEST_F(ShippedGrammarTest, CorpusFormatsAsTheirReadersSeeThem)
{
    for (const CorpusFormat &format : {CorpusFormat{"zip", kZipScript, "complete.zip", ZipFacts},
                                       CorpusFormat{"gif", kGifScript, "complete.gif", GifFacts},
                                       CorpusFormat{"bmp", kBmpScript, "complete.bmp", BmpFacts},
                                       CorpusFormat{"wav", kWavScript, "plain.wav", WavFacts}}) {
        SCOPED_TRACE(format.grammar);
        if (grammar) {
            EXPECT_EQ(GrammarManagerUnregisterGrammar(manager, nullptr, grammar), 0);
            grammar = nullptr;
        }
        loadShipped(format.grammar);
        const auto expected = FactsByFile(PythonLines(folder, format.script));
        for (const auto &[file, facts] : expected) {
            SCOPED_TRACE(file);
            apply(folder.file(file));
            if (file == format.intact) {
                EXPECT_FALSE(failed) << messages();
                EXPECT_EQ(format.facts(exported), facts) << xml;
            }
        }
    }
}

} // namespace
