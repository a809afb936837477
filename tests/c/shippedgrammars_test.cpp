// The grammars the program ships in its catalogue, on the road a user takes: each grammar file
// read from the install tree and applied to files made on this machine, intact,
// truncated and hostile; the XML export compared with what Python's own readers (gzip, tarfile,
// sqlite3, wave, zipfile, pefile) or struct walkers and readelf report about the same files.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corpusfacts.h"
#include "pythonengine.h"

namespace
{

std::string ShippedPath(const std::string &name)
{
    return std::string(QUILVAR_CATALOGUE_FOLDER "/") + name + ".grammar";
}

class ShippedGrammarTest : public CorpusTest
{
  protected:
    ShippedGrammarTest() { healthyFilesSayNothing = true; }

    void loadShipped(const std::string &name)
    {
        recorder.messages.clear();
        loadFile(ShippedPath(name));
        EXPECT_EQ(messages(), "") << "the grammar reads with messages";
    }

    // Runs check on both roads: debug messages off, as the program runs by default, and on.
    template <typename Check> void onBothRoads(const Check &check)
    {
        for (const bool debug : {false, true}) {
            SCOPED_TRACE(debug ? "debug messages on" : "debug messages off");
            const uint64_t severities = LOG_MASK_SEVERITIES & ~(1ULL << (SEVERITY_DEBUG - 1));
            ASSERT_EQ(LogSetSeverityMask(recorder.log, debug ? LOG_MASK_SEVERITIES : severities),
                      0);
            check();
        }
    }

    // Loads the shipped grammar, runs script once and, on both roads, applies the grammar to
    // each file the script printed facts for; check(file, facts, all facts) judges the run.
    template <typename Check>
    void checkEveryFile(const std::string &name, const std::string &script, size_t least,
                        const Check &check)
    {
        loadShipped(name);
        const auto expected = FactsByFile(PythonLines(folder, script));
        ASSERT_GE(expected.size(), least);
        onBothRoads([&] {
            for (const auto &[file, facts] : expected) {
                SCOPED_TRACE(file);
                apply(folder.file(file));
                check(file, facts, expected);
            }
        });
    }

    void checkShipped(const std::string &name, const std::string &script,
                      const std::vector<CorpusCase> &cases, FactsOfExport facts)
    {
        loadShipped(name);
        const auto expected = FactsByFile(PythonLines(folder, script));
        onBothRoads([&] { checkCasesAgainst(expected, cases, facts); });
    }

    // Loads the shipped grammar, runs script once and, on both roads, applies the grammar to
    // each file it printed facts for: a line "says TEXT" names a message the run logs (a file
    // without one maps silently), the other lines are the facts the export shows; none fails.
    void checkSaid(const std::string &name, const std::string &script, size_t least,
                   FactsOfExport facts)
    {
        loadShipped(name);
        const auto expected = FactsByFile(PythonLines(folder, script));
        ASSERT_GE(expected.size(), least);
        onBothRoads([&] {
            for (const auto &[file, lines] : expected) {
                SCOPED_TRACE(file);
                apply(folder.file(file));
                EXPECT_FALSE(failed) << messages();
                std::vector<std::string> shown;
                bool says = false;
                for (const std::string &line : lines)
                    if (line.rfind("says ", 0) == 0) {
                        says = true;
                        EXPECT_TRUE(logged(line.substr(5))) << line << "\n" << messages();
                    } else {
                        shown.push_back(line);
                    }
                if (!says)
                    expectSilent();
                EXPECT_EQ(facts(exported), shown) << xml;
            }
        });
    }
};

// ---- GZIP -------------------------------------------------------------------------------

// Files gzip writes (one member, and two put together as gzip reads them) and one Python writes
// with every header field, copies cut in each part of a member and ones whose deflate stream is
// damaged, as struct and zlib read them member by member: "member OFFSET",
// "header METHOD FLAGS MTIME XFL OS", the optional fields, then "trailer CRC SIZE" where the
// trailer is whole (its CRC and size checked against the inflated data).
constexpr char kGzipScript[] = R"PY(
import gzip, os, struct, subprocess, sys, zlib
folder = sys.argv[1]
def tool(text, name):
    plain = os.path.join(folder, name)
    open(plain, "wb").write(text)
    os.utime(plain, (1700000000, 1700000000))
    return subprocess.run(["gzip", "-c", plain], check=True, capture_output=True).stdout
one = tool(b"hello gzip\n" * 50, "plain.txt")
two = tool(bytes(range(256)) * 8, "bytes.bin")
body = zlib.compressobj(9, zlib.DEFLATED, -15)
deflated = body.compress(b"payload") + body.flush()
trailer = struct.pack("<II", zlib.crc32(b"payload"), 7)
head = struct.pack("<2sBBIBB", b"\x1f\x8b", 8, 0x1e | 0x01, 1234567, 2, 3)
head += struct.pack("<H", 4) + b"AB\x01\x02" + b"name.bin\0" + b"a comment\0"
head += struct.pack("<H", zlib.crc32(head) & 0xffff)
damaged = gzip.compress(b"damaged " * 100, mtime=0)
damaged = damaged[:10] + b"\x07" + damaged[11:]  # a last block of the reserved type 3
files = {
    "tool.gz": one,
    "two_members.gz": one + two,
    "every_field.gz": head + deflated + trailer,
    "cut_in_name.gz": one[:14],
    "cut_in_trailer.gz": one[:-3],
    "cut_in_second_member.gz": one + two[:40],
    "cut_in_second_header.gz": one + two[:6],
    "cut_after_second_magic.gz": one + two[:1],
    "cut_in_second_trailer.gz": one + two[:-3],
    "damaged_stream.gz": damaged,
    "damaged_second_stream.gz": one + damaged + two,
    "not_gzip.gz": b"PK\x03\x04" + one[4:],
}
assert gzip.decompress(files["two_members.gz"]) == gzip.decompress(one) + gzip.decompress(two)
assert gzip.decompress(files["every_field.gz"]) == b"payload"
for name, data in files.items():
    open(os.path.join(folder, name), "wb").write(data)
    print("file", name)
    at = 0
    while data[at:at + 2] == b"\x1f\x8b" and at + 10 <= len(data):
        print("member", at)
        method, flags, mtime, xfl, system = struct.unpack_from("<BBIBB", data, at + 2)
        print("header", method, flags, mtime, xfl, system)
        at += 10
        if flags & 4:
            size, = struct.unpack_from("<H", data, at)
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
            print("hcrc", hex(struct.unpack_from("<H", data, at)[0]))
            at += 2
        inflater = zlib.decompressobj(-15)
        try:
            plain = inflater.decompress(data[at:])
        except zlib.error:
            break
        if not inflater.eof or len(inflater.unused_data) < 8:
            break
        at = len(data) - len(inflater.unused_data)
        crc, size = struct.unpack_from("<II", data, at)
        assert (crc, size) == (zlib.crc32(plain), len(plain))
        print("trailer", hex(crc), size)
        at += 8
)PY";

std::vector<std::string> GzipFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    for (int member : e.structures("GZIP_File/Member")) {
        facts.push_back("member " + e.nodes[size_t(member)].startpos);
        facts.push_back("header " + Decimal(e.field(member, "Method")) + " " +
                        Decimal(e.field(member, "Flags")) + " " +
                        Decimal(e.field(member, "ModificationTime")) + " " +
                        Decimal(e.field(member, "ExtraFlags")) + " " +
                        Decimal(e.field(member, "OperatingSystem")));
        for (int field : e.childStructures(member)) {
            const std::string &kind = e.nodes[size_t(field)].name;
            if (kind == "Extra_Field")
                facts.push_back("extra " + Decimal(e.field(field, "ExtraLength")) + " " +
                                e.field(field, "ExtraData"));
            else if (kind == "Original_Name")
                facts.push_back("name " + e.field(field, "FileName"));
            else if (kind == "File_Comment")
                facts.push_back("comment " + e.field(field, "Comment"));
            else if (kind == "Header_Check")
                facts.push_back("hcrc " + Hex(e.field(field, "HeaderCRC16")));
        }
        if (e.child(member, "InputSize"))
            facts.push_back("trailer " + Hex(e.field(member, "CRC32")) + " " +
                            e.field(member, "InputSize"));
    }
    return facts;
}

// Every member, its stream's end found by inflating it; a member the file cuts short is said,
// and a damaged stream fails its member with zlib's message.
TEST_F(ShippedGrammarTest, GzipMembersAsZlibReadsThem)
{
    ASSERT_NE(PythonEnvironment::module(), nullptr);
    checkShipped(
        "gzip", kGzipScript,
        {
            {"tool.gz", false, nullptr, nullptr, -1},
            {"two_members.gz", false, nullptr, nullptr, -1},
            {"every_field.gz", false, nullptr, nullptr, -1},
            {"cut_in_name.gz", false, "not ended: the file ends at byte 14", nullptr, -1},
            {"cut_in_trailer.gz", true, "Failed to map structures", nullptr, 0},
            {"cut_in_second_member.gz", false, "not ended: the file ends at byte", nullptr, -1},
            {"cut_in_second_header.gz", false, "Member from byte 47 cut short", nullptr, -1},
            {"cut_after_second_magic.gz", false, "Member from byte 47 cut short", nullptr, -1},
            {"cut_in_second_trailer.gz", false, "Member from byte 47 cut short", nullptr, 4},
            {"damaged_stream.gz", true,
             "damaged: Error -3 while decompressing data: invalid block type", nullptr, 0},
            {"damaged_second_stream.gz", false,
             "damaged: Error -3 while decompressing data: invalid block type", nullptr, 4},
            {"not_gzip.gz", true, "Failed to map structures", nullptr, -1},
        },
        GzipFacts);
}

// A BGZF file bgzip writes (members of at most 64 KiB, each with a BC extra field giving its
// size, and an empty last member) and copies of it cut: at a member boundary, 2 to 17 bytes into
// the third member's header, at half and one byte short. For each file gzip -t's verdict, "test
// ok" or "test " and its complaint, then the whole members as struct and zlib read them in the
// form of GzipFacts.
constexpr char kBgzfScript[] = R"PY(
import os, struct, subprocess, sys, zlib
os.chdir(sys.argv[1])
open("plain.txt", "wb").write(b"".join(b"line %d of the blocked file\n" % i for i in range(8000)))
data = subprocess.run(["bgzip", "-c", "plain.txt"], check=True, capture_output=True).stdout
starts, at = [], 0
while at < len(data):
    starts.append(at)
    at += struct.unpack_from("<H", data, at + 16)[0] + 1
assert len(starts) >= 4 and at == len(data) and data[starts[-1] + 16:] == b"\x1b\x00\x03\x00" + bytes(8)
files = {"bgzf.gz": data, "cut_at_member.gz": data[:starts[2]], "cut_at_half.gz": data[:len(data) // 2],
         "one_byte_short.gz": data[:-1]}
for into in (2, 4, 10, 13, 17):  # after the magic, the flags, the fixed fields; in the extra field
    files["cut_%d_into_header.gz" % into] = data[:starts[2] + into]
for name, data in files.items():
    open(name, "wb").write(data)
    test = subprocess.run(["gzip", "-t", name], capture_output=True, text=True)
    print("file", name)
    print("test", "ok" if test.returncode == 0 else test.stderr.strip().rsplit(": ", 1)[-1])
    at = 0
    while at + 18 <= len(data) and at + struct.unpack_from("<H", data, at + 16)[0] + 1 <= len(data):
        end = at + struct.unpack_from("<H", data, at + 16)[0] + 1
        method, flags, mtime, xfl, system, size = struct.unpack_from("<BBIBBH", data, at + 2)
        inflater = zlib.decompressobj(-15)
        plain = inflater.decompress(data[at + 12 + size:end - 8])
        crc, length = struct.unpack_from("<II", data, end - 8)
        assert inflater.eof and (crc, length) == (zlib.crc32(plain), len(plain))
        print("member", at)
        print("header", method, flags, mtime, xfl, system)
        print("extra", size, " ".join("%02X" % b for b in data[at + 12:at + 12 + size]) + " ")
        print("trailer", hex(crc), length)
        at = end
)PY";

// Every copy that gzip -t finds cut says where the file ends, a member cut at any byte of its
// header included; the whole members before the cut read as zlib reads them, and the cut one
// shows no trailer. The file and the copy cut at a member boundary say nothing.
TEST_F(ShippedGrammarTest, GzipBgzfCopiesCutInALaterHeaderSaySo)
{
    ASSERT_NE(PythonEnvironment::module(), nullptr);
    checkEveryFile(
        "gzip", kBgzfScript, 9, [&](const std::string &file, const auto &facts, const auto &) {
            ASSERT_FALSE(facts.empty());
            const std::vector<std::string> whole(facts.begin() + 1, facts.end());
            const std::vector<std::string> shown = GzipFacts(exported);
            EXPECT_FALSE(failed) << messages();
            if (facts.front() == "test ok") {
                expectSilent();
                EXPECT_EQ(shown, whole) << xml;
                return;
            }
            EXPECT_EQ(facts.front(), "test unexpected end of file");
            const std::string size = std::to_string(std::filesystem::file_size(folder.file(file)));
            EXPECT_TRUE(logged("cut short or damaged: the file ends at byte " + size))
                << messages();
            EXPECT_FALSE(logged("while decompressing data")) << messages(); // not damaged
            ASSERT_GE(shown.size(), whole.size()) << xml;
            EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + whole.size()), whole)
                << xml;
            for (size_t i = whole.size(); i < shown.size(); ++i)
                EXPECT_NE(shown[i].rfind("trailer ", 0), 0u) << xml;
        });
}

// ---- TAR --------------------------------------------------------------------------------

// Archives tar writes in its ustar, gnu, pax and v7 formats, with a member of zero bytes, a
// member that is itself a tar, and (gnu, pax) a name too long for its header; and the gnu one
// cut inside a member's data. Each member tarfile lists, "member NAME SIZE TYPE OFFSET" with the
// name and type its own header holds, up to one whose data the file cuts; the extension records
// of a GNU sparse member, "extension OFFSET"; then the zero records after the last member, "end
// COUNT".
constexpr char kTarScript[] = R"PY(
import io, os, struct, subprocess, sys, tarfile
folder = sys.argv[1]
os.chdir(folder)
os.makedirs("src/folder", exist_ok=True)
open("src/folder/zeros", "wb").write(bytes(2048))
open("src/folder/six hundred", "wb").write(bytes((i * 7) % 251 + 1 for i in range(600)))
open("src/folder/" + "long name " * 12, "wb").write(b"x")
subprocess.run(["tar", "--format=ustar", "-cf", "../inner.tar", "folder/six hundred"], cwd="src", check=True)
os.rename("inner.tar", "src/folder/inner.tar")
members = ["folder/zeros", "folder/inner.tar", "folder/six hundred"]
for form in ("ustar", "gnu", "pax", "v7"):
    names = members + (["folder/" + "long name " * 12] if form in ("gnu", "pax") else [])
    subprocess.run(["tar", "--format=" + form, "--no-recursion", "-cf", "../%s.tar" % form, "folder"] + names,
                   cwd="src", check=True)
data = open("gnu.tar", "rb").read()
inner = tarfile.open("gnu.tar").getmember("folder/inner.tar")
open("cut_in_data.tar", "wb").write(data[:inner.offset_data + 700])
for name in sorted(n for n in os.listdir(".") if n.endswith(".tar")):
    data = open(name, "rb").read()
    print("file", name)
    end = 0
    with tarfile.open(name) as tar:
        for m in tar:
            header = m.offset_data - 512
            raw = data[header:header + 100].split(b"\0")[0].decode()
            kind = data[header + 156:header + 157].split(b"\0")[0].decode()
            print("member", raw, m.size, kind, header)
            if m.offset_data + m.size > len(data):
                break
            end = m.offset_data + (m.size + 511) // 512 * 512
    zeros = 0
    while end + 512 <= len(data) and data[end:end + 512] == bytes(512):
        zeros, end = zeros + 1, end + 512
    print("end", zeros)
)PY";

std::vector<std::string> TarFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    int zeros = 0;
    for (int file : e.structures("TAR_File"))
        for (int record : e.childStructures(file)) {
            if (e.nodes[size_t(record)].name == "End_Record") {
                ++zeros;
                continue;
            }
            const std::vector<int> inner = e.childStructures(record);
            if (inner.empty())
                continue;
            const int header = inner[0];
            const std::string type = e.field(header, "TypeFlag", "");
            if (type == "x" || type == "g" || type == "L" || type == "K")
                continue; // extended headers: tarfile folds them into the member that follows
            facts.push_back("member " + e.field(header, "Name") + " " + e.field(header, "Size") +
                            " " + type + " " + e.nodes[size_t(header)].startpos);
            for (size_t i = 1; i < inner.size(); ++i)
                facts.push_back("extension " + e.nodes[size_t(inner[i])].startpos);
        }
    facts.push_back("end " + std::to_string(zeros));
    return facts;
}

// Members are told apart by their headers' sizes, not by what their records hold.
TEST_F(ShippedGrammarTest, TarMembersAsTarfileListsThem)
{
    checkShipped("tar", kTarScript,
                 {
                     {"ustar.tar", false, nullptr, nullptr, -1},
                     {"gnu.tar", false, nullptr, nullptr, -1},
                     {"pax.tar", false, nullptr, nullptr, -1},
                     {"v7.tar", false, nullptr, nullptr, -1},
                     {"cut_in_data.tar", false,
                      "Member data cut short: Size is 10240, the file ends at byte ", nullptr, -1},
                 },
                 TarFacts);
}

// ---- ZIP --------------------------------------------------------------------------------

// Archives written by zip (plain, Zip64, to a pipe), jar where the machine has it, and Python
// writing to a stream it cannot seek (data descriptors, also with Zip64 ones), one with a stub in
// front (offsets adjusted), two with content in front that the offsets do not count (a stub, a
// module header), one with an older directory left before the one in use, one whose extra
// field's last field claims more than the extra holds, and copies cut in their end records. zipfile's prefix "prefix BYTES" and entries "central NAME OFFSET CSIZE USIZE
// CRC METHOD FLAGS" (the offset as the entry holds it), then struct's reading of each local
// record "local NAME OFFSET FLAGS METHOD CRC CSIZE USIZE" with its data descriptor "descriptor
// OFFSET CRC CSIZE USIZE" (8-byte sizes after a record with a Zip64 extra field), and of the end
// records "end OFFSET ENTRIES SIZE DIRECTORY COMMENT", "zip64 OFFSET ENTRIES SIZE DIRECTORY", as
// their bytes hold them. An archive zipfile refuses has no facts. kZipFacts prints them for every
// archive in the working folder, after a script that imports os, struct and zipfile.
constexpr char kZipFacts[] = R"PY(
def end_records(data):
    # The stated directory offset, from the Zip64 end record just before the locator (as
    # zipfile reads it) where there is one.
    at = data.rfind(b"PK\x05\x06", 0, len(data) - 18)
    entries, size, offset, comment = struct.unpack_from("<HIIH", data, at + 10)
    lines = ["end %d %d %d %d %s" % (at, entries, size, offset, data[at + 22:at + 22 + comment].decode())]
    if data[at - 20:at - 16] == b"PK\x06\x07":
        entries, size, offset = struct.unpack_from("<QQQ", data, at - 76 + 32)
        lines.append("zip64 %d %d %d %d" % (at - 76, entries, size, offset))
    return lines, offset
for name in sorted(os.listdir(".")):
    if not name.endswith((".zip", ".jar")):
        continue
    data = open(name, "rb").read()
    print("file", name)
    try:
        archive = zipfile.ZipFile(name)
    except zipfile.BadZipFile:
        continue
    infos = archive.infolist()
    ends, stated = end_records(data)
    prefix = archive.start_dir - stated  # what zipfile adds to every offset
    print("prefix", prefix)
    for i in infos:
        print("central", i.filename, i.header_offset - prefix, i.compress_size, i.file_size,
              hex(i.CRC), i.compress_type, hex(i.flag_bits))
    for i in infos:
        at = i.header_offset
        flags, method, crc, csize, usize, n, e = struct.unpack_from("<HHxxxxIIIHH", data, at + 6)
        print("local", data[at + 30:at + 30 + n].decode(), at, hex(flags), method, hex(crc), csize, usize)
        body = data[at + 30 + n + e:at + 30 + n + e + i.compress_size]
        if body:
            print("data", " ".join("%02X" % b for b in body[:12]) + (" ..." if len(body) >= 12 else " "))
        if flags & 8:
            extra, zip64 = at + 30 + n, False
            while extra + 4 <= at + 30 + n + e:
                kind, length = struct.unpack_from("<HH", data, extra)
                zip64, extra = zip64 or kind == 1, extra + 4 + length
            at += 30 + n + e + i.compress_size
            start = at
            if data[at:at + 4] == b"PK\x07\x08":
                at += 4
            sizes = struct.unpack_from("<QQ" if zip64 else "<II", data, at + 4)
            print("descriptor", start, *map(hex, struct.unpack_from("<I", data, at)), *sizes)
    print("\n".join(ends))
)PY";

const std::string kZipArchivesScript = R"PY(
import io, os, shutil, struct, subprocess, sys, zipfile, zlib
folder = sys.argv[1]
os.chdir(folder)
os.makedirs("src/docs", exist_ok=True)
open("src/a.txt", "wb").write(b"hello zip\n" * 40)
open("src/docs/b.bin", "wb").write(bytes(range(256)) * 3)
open("src/empty", "wb").write(b"")
def tool(*command):
    subprocess.run(command, cwd="src", check=True, capture_output=True)
files = {}
tool("zip", "-q", "-r", "../plain.zip", "a.txt", "docs", "empty")
tool("zip", "-q", "-fz", "../zip64.zip", "a.txt", "docs/b.bin")
files["streamed.zip"] = subprocess.run("zip -q - a.txt docs/b.bin | cat", shell=True, cwd="src",
                                       check=True, capture_output=True).stdout
if shutil.which("jar"):
    tool("jar", "cf", "../tool.jar", "a.txt", "docs")
# Python writing to a stream it cannot seek: every entry has a data descriptor.
class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()
    def writable(self):
        return True
    def write(self, b):
        self.data += b
        return len(b)
out = Unseekable()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("one.txt", b"one " * 100)
    z.writestr("two.txt", b"two")
    z.comment = b"streamed by Python"
files["python_stream.zip"] = bytes(out.data)
plain = open("plain.zip", "rb").read()
# Content in front, with the offsets adjusted as self-extracting archives are.
open("front.zip", "wb").write(b"#!/bin/sh\necho stub\nexit 0\n" + plain)
tool("zip", "-q", "-A", "../front.zip")
# An older directory and end record in front of one more record and the directory in use.
def stored(name, data, at):
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data),
                        len(data), len(name), 0) + name + data
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, zlib.crc32(data),
                          len(data), len(data), len(name), 0, 0, 0, 0, 0, at) + name
    return local, central
def end_record(count, size, at):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, at, 0)
old_local, old_central = stored(b"old.txt", b"old", 0)
stale = old_local + old_central + end_record(1, len(old_central), len(old_local))
new_local, new_central = stored(b"new.txt", b"new", len(stale))
directory = old_central + new_central
files["stale_directory.zip"] = (stale + new_local + bytes(16) + directory
                                + end_record(2, len(directory), len(stale) + len(new_local) + 16))
# A stored file whose 16-byte extra holds a field of 4 bytes and one claiming 6 where 4 remain.
data = b"HELLOWORLD1234567890"
extra = struct.pack("<HH", 0xCAFE, 4) + b"AAAA" + struct.pack("<HH", 0xBEEF, 6) + b"BBBB"
local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data),
                    len(data), 9, len(extra)) + b"hello.txt" + extra + data
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, zlib.crc32(data),
                      len(data), len(data), 9, 0, 0, 0, 0, 0, 0) + b"hello.txt"
files["short_extra.zip"] = local + central + end_record(1, len(central), len(local))
end = plain.rindex(b"PK\x05\x06")
files["cut_end_record.zip"] = plain[:end + 10]
files["no_end_record.zip"] = plain[:end]
# One byte short: the last end record is cut, the stale one before it is not taken.
files["plain_short.zip"] = plain[:-1]
files["stale_directory_short.zip"] = files["stale_directory.zip"][:-1]
# Content in front whose length the offsets do not count.
files["stub.zip"] = b"#!/bin/sh\necho stub\nexit 0\n" + plain
files["module_prefix.zip"] = b"JM\x01\x00" + plain
# Zip64 data descriptors: zip writing to a pipe, Python streaming with force_zip64.
files["pipe.zip"] = subprocess.run("cat a.txt | zip -q - - | cat", shell=True, cwd="src", check=True,
                                   capture_output=True).stdout
out = Unseekable()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("five.txt", "w", force_zip64=True) as f:
        f.write(b"five " * 1000)
    z.writestr("small.txt", b"small")
files["python_stream_zip64.zip"] = bytes(out.data)
# The end records of an archive of 65,536 entries and more: the end record's count all ones,
# its directory size and offset as they are, the Zip64 end record's count the real one.
entries, size, offset = struct.unpack_from("<HII", plain, end + 10)
zip64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries, size, offset)
locator = struct.pack("<IIQI", 0x07064B50, 0, end, 1)
files["count_all_ones.zip"] = (plain[:end] + zip64 + locator
                               + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, size, offset, 0))
for name, data in files.items():
    open(name, "wb").write(data)
)PY" + std::string(kZipFacts);

std::vector<std::string> ZipArchiveFacts(const ExportedResults &e)
{
    std::vector<std::string> central, local, end;
    for (const std::string &prefix : e.values("ZIP_File", "Prefix"))
        central.push_back("prefix " + prefix);
    // A size of the entry at, from its Zip64 extra field where the entry's own field is all ones.
    auto zip64 = [&](int at, const std::string &name) {
        const std::string own = e.field(at, name);
        if (own != "4294967295")
            return own;
        for (int extra : e.childStructures(at))
            for (int field : e.childStructures(extra))
                if (e.nodes[size_t(field)].name == "Zip64_Extra")
                    return e.field(field, "Zip64" + name);
        return own;
    };
    for (size_t i = 0; i < e.nodes.size(); ++i) {
        const ExportNode &node = e.nodes[i];
        const int at = int(i);
        if (node.kind != "structure")
            continue;
        if (node.name == "Central_Entry")
            central.push_back("central " + e.field(at, "FileName") + " " +
                              Decimal(e.field(at, "LocalHeaderOffset")) + " " +
                              zip64(at, "CompressedSize") + " " + zip64(at, "UncompressedSize") +
                              " " + Hex(e.field(at, "CRC32")) + " " + e.field(at, "Method") + " " +
                              Hex(e.field(at, "Flags")));
        else if (node.name == "Record") {
            local.push_back("local " + e.field(at, "FileName") + " " + node.startpos + " " +
                            Hex(e.field(at, "Flags")) + " " + e.field(at, "Method") + " " +
                            Hex(e.field(at, "CRC32")) + " " + e.field(at, "CompressedSize") + " " +
                            e.field(at, "UncompressedSize"));
            if (const ExportNode *data = e.child(at, "Data"))
                local.push_back("data " + data->value);
        } else if (node.name == "Data_Descriptor" || node.name == "Zip64_Data_Descriptor")
            local.push_back("descriptor " + node.startpos + " " + Hex(e.field(at, "CRC32")) + " " +
                            e.field(at, "CompressedSize") + " " + e.field(at, "UncompressedSize"));
        else if (node.name == "End_Record")
            end.insert(end.begin(), "end " + node.startpos + " " + e.field(at, "TotalEntries") +
                                        " " + e.field(at, "DirectorySize") + " " +
                                        Decimal(e.field(at, "DirectoryOffset")) + " " +
                                        e.field(at, "Comment", ""));
        else if (node.name == "Zip64_End_Record")
            end.push_back("zip64 " + node.startpos + " " + e.field(at, "TotalEntries") + " " +
                          e.field(at, "DirectorySize") + " " +
                          Decimal(e.field(at, "DirectoryOffset")));
    }
    central.insert(central.end(), local.begin(), local.end());
    central.insert(central.end(), end.begin(), end.end());
    return central;
}

// Each record once, found from the end record backwards as unpacking tools find it; an archive
// without a whole end record fails, saying where the file ends.
TEST_F(ShippedGrammarTest, ZipArchivesAsZipfileReadsThem)
{
    checkEveryFile("zip", kZipArchivesScript, 16,
                   [&](const std::string &file, const auto &facts, const auto &) {
                       const bool cut = facts.empty();
                       EXPECT_EQ(failed, cut) << messages();
                       if (cut) {
                           EXPECT_TRUE(logged(file == "no_end_record.zip"
                                                  ? "End record not found: the archive ends at byte"
                                                  : "No valid end record: the last one, at byte"))
                               << messages();
                       } else {
                           expectSilent();
                       }
                       EXPECT_EQ(ZipArchiveFacts(exported), facts) << xml;
                   });
}

// An archive zip splits into pieces of 64 KiB (zip -s), its first entry spanning three of them,
// joined again with zip -s 0, which leaves that entry's data running past the next local record
// (zipfile: "Overlapped entries"), and one of a single piece joined likewise, whole: the facts of
// kZipArchivesScript.
const std::string kZipJoinedScript = R"PY(
import os, random, struct, subprocess, sys, zipfile
folder = sys.argv[1]
os.chdir(folder)
os.makedirs("src", exist_ok=True)
os.makedirs("pieces", exist_ok=True)
noise = random.Random(78)
open("src/a.bin", "wb").write(noise.randbytes(150000))
open("src/b.txt", "wb").write(b"hello split\n" * 3000)
open("src/c.bin", "wb").write(noise.randbytes(90000))
def zip(*arguments, cwd="."):
    subprocess.run(("zip", "-q") + arguments, cwd=cwd, check=True, capture_output=True)
zip("-s", "64k", "../pieces/split.zip", "a.bin", "b.txt", "c.bin", cwd="src")
zip("-s", "0", "pieces/split.zip", "--out", "joined.zip")
zip("-s", "64k", "../pieces/small.zip", "b.txt", cwd="src")
zip("-s", "0", "pieces/small.zip", "--out", "joined_whole.zip")
assert os.path.exists("pieces/split.z02")
for name in ("joined.zip", "joined_whole.zip"):
    archive = zipfile.ZipFile(name)
    for info in archive.infolist():
        try:
            archive.read(info)
        except zipfile.BadZipFile as error:
            assert name == "joined.zip" and info.filename == "a.bin", (name, info.filename, error)
            assert str(error).startswith("Overlapped entries: 'a.bin'"), error
        else:
            assert name == "joined_whole.zip" or info.filename != "a.bin"
)PY" + std::string(kZipFacts);

// The entry whose local record runs into the next one is said, as zipfile says it; every record
// is read as the archive's directory leads to it.
TEST_F(ShippedGrammarTest, ZipJoinedSplitArchiveSaysItsOverlappedEntry)
{
    checkShipped("zip", kZipJoinedScript,
                 {
                     {"joined.zip", false,
                      "Overlapped entries: the data of 'a.bin' (local record at byte 0) runs past "
                      "byte ",
                      nullptr, -1},
                     {"joined_whole.zip", false, nullptr, nullptr, -1},
                 },
                 ZipArchiveFacts);
}

// ---- TAR and ZIP variants --------------------------------------------------------------

// Archives GNU tar writes of a sparse file of 30 data regions (old GNU with two extension records,
// pax sparse 0.0, 0.1 and 1.0), Python's tarfile formats with members of 40,000 bytes, 70 KiB
// and 32 KiB, links, devices, a directory and a FIFO whose size fields say 255, size fields
// written as 12 digits, as "%10o " with a NUL and in base 256, and a copy cut in a member's data:
// the facts of TarFacts, sizes as tarfile reads the header's field.
constexpr char kTarVariantsScript[] = R"PY(
import io, os, subprocess, sys, tarfile
folder = sys.argv[1]
os.chdir(folder)
os.makedirs("src", exist_ok=True)
def run(*command):
    subprocess.run(command, cwd="src", check=True, capture_output=True)
# A sparse file of 30 data regions: four in the old-GNU header, 21 in one extension record and
# five in a second one.
run("truncate", "-s", str(400 * 1024), "sparse")
for region in range(30):
    subprocess.run("printf 'region %02d' | dd of=sparse bs=4096 seek=" + str(region * 3) + " conv=notrunc",
                   shell=True, cwd="src", check=True, capture_output=True)
open("src/forty", "wb").write(bytes((i * 13) % 251 + 1 for i in range(40000)))
open("src/thirty-two", "wb").write(bytes(range(256)) * 128)
open("src/seventy", "wb").write(bytes((i * 7) % 253 + 1 for i in range(70 * 1024)))
run("tar", "--format=gnu", "--sparse", "-cf", "../gnu_sparse.tar", "sparse", "forty")
for version in ("0.0", "0.1", "1.0"):
    run("tar", "--format=posix", "--sparse", "--sparse-version=" + version,
        "-cf", "../pax_sparse_%s.tar" % version, "sparse", "forty")
for name, form in (("ustar", tarfile.USTAR_FORMAT), ("gnu", tarfile.GNU_FORMAT), ("pax", tarfile.PAX_FORMAT)):
    with tarfile.open("python_%s.tar" % name, "w", format=form) as tar:
        for member in ("forty", "seventy"):
            tar.add("src/" + member, arcname=member)
        tar.add("src/thirty-two", arcname="thirty-two")
def checksum(header):
    header[148:156] = b" " * 8
    header[148:156] = b"%06o\0 " % sum(header)
def patched(name, field):
    # Each member's size field rewritten by field(header, size); the checksums made anew.
    data = bytearray(open(name, "rb").read())
    with tarfile.open(name) as tar:
        for m in tar.getmembers():
            header = data[m.offset:m.offset + 512]
            header[124:136] = field(header, m.size)
            checksum(header)
            data[m.offset:m.offset + 512] = header
    return data
# Links, devices, directories and FIFOs whose size fields say 255, each before a file.
with tarfile.open("kinds.tar", "w", format=tarfile.USTAR_FORMAT) as tar:
    for kind, name in ((tarfile.DIRTYPE, "dirtype-with-size"), (tarfile.LNKTYPE, "hard"),
                       (tarfile.SYMTYPE, "soft"), (tarfile.CHRTYPE, "char"), (tarfile.BLKTYPE, "block"),
                       (tarfile.FIFOTYPE, "fifo")):
        info = tarfile.TarInfo(name)
        info.type, info.linkname = kind, "forty" if kind in (tarfile.LNKTYPE, tarfile.SYMTYPE) else ""
        tar.addfile(info)
        tar.add("src/forty", arcname="after-" + name)
kinds = patched("kinds.tar", lambda h, size: h[124:136] if h[156:157] == b"0" else b"%011o\0" % 255)
open("kinds.tar", "wb").write(kinds)
open("twelve_digits.tar", "wb").write(patched("python_ustar.tar", lambda h, size: b"%012o" % size))
open("space_nul.tar", "wb").write(patched("python_ustar.tar", lambda h, size: b"%10o \0" % size))
open("base256.tar", "wb").write(patched("python_ustar.tar", lambda h, size: b"\x80" + size.to_bytes(11, "big")))
# pax headers whose size record gives the size, the ustar header's field patched to 0 as in
# Python's own test archive
with tarfile.open("pax_size.tar", "w", format=tarfile.PAX_FORMAT) as tar:
    for member in ("forty", "seventy", "thirty-two"):
        info = tar.gettarinfo("src/" + member, arcname=member)
        info.pax_headers = {"size": str(info.size)}
        with open("src/" + member, "rb") as content:
            tar.addfile(info, content)
data = bytearray(open("pax_size.tar", "rb").read())
with tarfile.open("pax_size.tar") as tar:
    for m in tar.getmembers():
        header = data[m.offset_data - 512:m.offset_data]
        header[124:136] = b"%011o\0" % 0
        checksum(header)
        data[m.offset_data - 512:m.offset_data] = header
open("pax_size.tar", "wb").write(data)
with tarfile.open("pax_size.tar") as tar:
    assert [m.size for m in tar] == [40000, 70 * 1024, 32768]
# sizes no script counts: base 256 all ones, and 2^63
for name, field in (("size_all_ones.huge", b"\xff" * 12), ("size_two_to_63.huge", b"\x80" + (1 << 63).to_bytes(11, "big"))):
    data = bytearray(open("python_ustar.tar", "rb").read())
    header = data[:512]
    header[124:136] = field
    checksum(header)
    open(name, "wb").write(data[:0] + header + data[512:])
    print("file", name)
data = open("python_gnu.tar", "rb").read()
seventy = tarfile.open("python_gnu.tar").getmember("seventy")
open("cut_in_data.tar", "wb").write(data[:seventy.offset_data + 30000])
for name in sorted(n for n in os.listdir(".") if n.endswith(".tar")):
    data = open(name, "rb").read()
    print("file", name)
    with tarfile.open(name) as tar:
        for m in tar:
            header = m.offset
            while data[header + 156:header + 157] in (b"x", b"g", b"L", b"K"):
                header += 512 + (tarfile.nti(data[header + 124:header + 136]) + 511) // 512 * 512
            raw = data[header:header + 100].split(b"\0")[0].decode()
            kind = data[header + 156:header + 157].split(b"\0")[0].decode()
            stored = tarfile.nti(data[header + 124:header + 136])
            print("member", raw, stored, kind, header)
            at, extended = header, kind == "S" and data[header + 482]
            while extended:
                at += 512
                print("extension", at)
                extended = data[at + 504]
            assert at + 512 == m.offset_data or kind != "S"
            if at + 512 + stored > len(data):
                break
        end = tar.offset
    zeros = 0
    while end + 512 <= len(data) and data[end:end + 512] == bytes(512):
        zeros, end = zeros + 1, end + 512
    print("end", zeros)
)PY";

// Every header where tarfile finds it: data by the type and the size field, sparse extension
// records before the data; only the cut copy says anything.
TEST_F(ShippedGrammarTest, TarVariantsAsTarfileReadsThem)
{
    checkEveryFile("tar", kTarVariantsScript, 15,
                   [&](const std::string &file, const auto &facts, const auto &) {
                       if (facts.empty()) { // a size past counting fails its member
                           EXPECT_TRUE(logged("Member size too large to count: the size of the "
                                              "member whose header is at byte 0"))
                               << messages();
                           return;
                       }
                       EXPECT_FALSE(failed) << messages();
                       if (file == "cut_in_data.tar") {
                           EXPECT_TRUE(logged("Member data cut short: Size is 71680, the file "
                                              "ends at byte 71472"))
                               << messages();
                       } else {
                           expectSilent();
                       }
                       EXPECT_EQ(TarFacts(exported), facts) << xml;
                   });
}

// Archives with pax headers: tarfile's, with a path record over a short ustar name, a long
// name and a long link target (path and linkpath records); GNU tar's pax format of the same; one
// whose pax header gives the size and the path, its ustar size patched to 0. Copies whose header
// checksum no longer holds (a name byte changed): a ustar archive's third header, the header
// after a pax header, the first header. Copies of tarfile's cut at a record boundary, at half and
// one byte short. For each file "says TEXT" for each message the log must hold (none: the log is
// empty), "fails" where the run fails, and else each member tarfile lists up to where it stops,
// "member PATH -> LINK TYPE OFFSET" with the path and link its pax records give (the header's
// fields where none does) and the offset of its own header, then "end COUNT" of zero records.
constexpr char kTarPaxScript[] = R"PY(
import os, subprocess, sys, tarfile
os.chdir(sys.argv[1])
os.makedirs("src/dir", exist_ok=True)
long = "long name " * 12
open("src/data", "wb").write(bytes((i * 7) % 251 + 1 for i in range(30000)))
open("src/dir/" + long, "wb").write(b"deep")
os.symlink("target/" + "deep/" * 30 + "file", "src/link")
def checksum(header):
    header[148:156] = b" " * 8
    header[148:156] = b"%06o\0 " % sum(header)
with tarfile.open("python_pax.tar", "w", format=tarfile.PAX_FORMAT) as tar:
    info = tar.gettarinfo("src/data", arcname="short")
    info.pax_headers = {"path": "renamed/by a path record"}
    with open("src/data", "rb") as content:
        tar.addfile(info, content)
    tar.add("src/dir/" + long, arcname="dir/" + long)
    tar.add("src/link", arcname="link")
subprocess.run(["tar", "--format=pax", "-cf", "../gnu_pax.tar", "dir", "link", "data"], cwd="src", check=True)
with tarfile.open("pax_size_path.tar", "w", format=tarfile.PAX_FORMAT) as tar:
    info = tar.gettarinfo("src/data", arcname="data")
    info.pax_headers = {"size": str(info.size), "path": "sized/by a size record"}
    with open("src/data", "rb") as content:
        tar.addfile(info, content)
    tar.add("src/link", arcname="link")
data = bytearray(open("pax_size_path.tar", "rb").read())
first = tarfile.open("pax_size_path.tar").getmembers()[0]
header = data[first.offset_data - 512:first.offset_data]
header[124:136] = b"%011o\0" % 0
checksum(header)
data[first.offset_data - 512:first.offset_data] = header
open("pax_size_path.tar", "wb").write(data)
with tarfile.open("pax_size_path.tar") as tar:
    assert [m.size for m in tar][0] == 30000
with tarfile.open("ustar.tar", "w", format=tarfile.USTAR_FORMAT) as tar:
    for name in ("one", "two", "three"):
        tar.add("src/data", arcname=name)
def damaged(name, header):
    data = bytearray(open(name, "rb").read())
    data[header + 1] ^= 0x01
    return data, "says Header checksum wrong: the record at byte %d is not a header" % header
ustar = tarfile.open("ustar.tar").getmembers()
python = tarfile.open("python_pax.tar").getmembers()
says = {}
for name, source, header in (("bad_third_sum.tar", "ustar.tar", ustar[2].offset),
                             ("bad_sum_after_pax.tar", "python_pax.tar", python[1].offset_data - 512),
                             ("bad_first_sum.tar", "ustar.tar", 0)):
    data, says[name] = damaged(source, header)
    open(name, "wb").write(data)
data = open("python_pax.tar", "rb").read()
assert python[0].offset_data < len(data) // 2 < python[0].offset_data + python[0].size
for name, length, cut in (("cut_at_record.tar", python[1].offset, False),
                          ("cut_at_half.tar", len(data) // 2, True), ("one_byte_short.tar", len(data) - 1, True)):
    open(name, "wb").write(data[:length])
    if cut:  # inside the first member's data, inside the last zero record
        says[name] = "says the file ends at byte %d" % length
def text(field):
    return field.split(b"\0")[0].decode()
for name in sorted(n for n in os.listdir(".") if n.endswith(".tar")):
    data = open(name, "rb").read()
    print("file", name)
    if name in says:
        print(says[name])
    try:
        tar = tarfile.open(name)
    except tarfile.ReadError:
        print("fails")
        continue
    end = 0
    try:
        for m in tar:
            header = m.offset_data - 512
            raw = text(data[header:header + 100])
            if text(data[header + 345:header + 500]):
                raw = text(data[header + 345:header + 500]) + "/" + raw
            path = m.pax_headers.get("path", raw)
            link = m.pax_headers.get("linkpath", text(data[header + 157:header + 257]))
            print("member", path, "->", link, text(data[header + 156:header + 157]), header)
            end = tar.offset
    except tarfile.ReadError:
        end = len(data)
    zeros = 0
    while end + 512 <= len(data) and data[end:end + 512] == bytes(512):
        zeros, end = zeros + 1, end + 512
    print("end", zeros)
)PY";

std::vector<std::string> TarPaxFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    int zeros = 0;
    for (int file : e.structures("TAR_File"))
        for (int member : e.childStructures(file)) {
            if (e.nodes[size_t(member)].name == "End_Record") {
                ++zeros;
                continue;
            }
            const std::vector<int> inner = e.childStructures(member);
            if (inner.empty())
                continue;
            const int header = inner[0];
            const std::string type = e.field(header, "TypeFlag", "");
            if (type == "x" || type == "g")
                continue; // their records belong to the member that follows
            std::string name = e.field(header, "Name");
            if (!e.field(header, "Prefix", "").empty())
                name = e.field(header, "Prefix") + "/" + name;
            facts.push_back("member " + e.field(member, "Path", name) + " -> " +
                            e.field(member, "LinkPath", e.field(header, "LinkName", "")) + " " +
                            type + " " + e.nodes[size_t(header)].startpos);
        }
    facts.push_back("end " + std::to_string(zeros));
    return facts;
}

// A pax header's path and linkpath records name the member after it, as tarfile reads them; a
// record whose checksum does not hold is no header, and the log says so; copies cut inside a
// record say where the file ends.
TEST_F(ShippedGrammarTest, TarPaxRecordsAndHeaderChecksumsAsTarfileReadsThem)
{
    checkEveryFile("tar", kTarPaxScript, 10,
                   [&](const std::string &, const auto &facts, const auto &) {
                       std::vector<std::string> members, said;
                       bool fails = false;
                       for (const std::string &fact : facts) {
                           if (fact.rfind("says ", 0) == 0)
                               said.push_back(fact.substr(5));
                           else if (fact == "fails")
                               fails = true;
                           else
                               members.push_back(fact);
                       }
                       EXPECT_EQ(failed, fails) << messages();
                       for (const std::string &text : said)
                           EXPECT_TRUE(logged(text)) << text << "\n" << messages();
                       if (said.empty()) {
                           expectSilent();
                       }
                       if (!fails) {
                           EXPECT_EQ(TarPaxFacts(exported), members) << xml;
                       }
                   });
}

// ---- SQLite -----------------------------------------------------------------------------

// Databases sqlite3 writes with pages of 512 to 65536 bytes, an index, overflow pages, a
// freelist whose pages hold zeros and one whose pages kept what they held (secure_delete off),
// auto-vacuum ones (FULL, and INCREMENTAL with a freelist) with several pointer-map pages, and
// copies cut short. Each page "page N", for a b-tree page "page N TYPE CELLS OFFSETS..." with its
// type and cell count as dbstat reports them and its cell offsets as struct reads them, for a
// freelist page "page N trunk NEXT COUNT" or "page N free", for a pointer-map page "page N ptrmap
// TYPE PARENT" with its first entry; struct follows the freelist and the pointer-map pages, and
// with dbstat's pages they make every page of the file, once.
constexpr char kSqliteScript[] = R"PY(
import os, sqlite3, struct, sys
folder = sys.argv[1]
def database(name, page_size, rows, blob=0, index=False, delete=None, vacuum=None, secure="ON"):
    path = os.path.join(folder, name)
    db = sqlite3.connect(path)
    db.execute("PRAGMA page_size = %d" % page_size)
    if vacuum:
        db.execute("PRAGMA auto_vacuum = %s" % vacuum)
    db.execute("PRAGMA secure_delete = %s" % secure)  # ON: freed pages hold zeros
    db.execute("CREATE TABLE t (a INTEGER, b TEXT, c BLOB)")
    db.executemany("INSERT INTO t VALUES (?, ?, ?)",
                   ((i, "row %d" % i * 3, bytes(range(256)) * (blob // 256)) for i in range(rows)))
    if index:
        db.execute("CREATE INDEX t_b ON t (b)")
    db.commit()
    if delete:
        db.execute("DELETE FROM t WHERE " + delete)
        db.commit()
    db.close()
database("small.sqlite", 512, 60, index=True)
database("overflow.sqlite", 1024, 6, blob=3000)
database("freelist.sqlite", 4096, 400, index=True, delete="a < 300")
database("kept_free_pages.sqlite", 1024, 2000, index=True, delete="a >= 100", secure="OFF")
database("large_pages.sqlite", 65536, 30, blob=70000)
database("auto_vacuum_full.sqlite", 512, 3000, index=True, delete="a % 3 = 0", vacuum="FULL")
database("auto_vacuum_incremental.sqlite", 512, 3000, index=True, delete="a >= 800",
         vacuum="INCREMENTAL", secure="OFF")
KINDS = {("internal", "table"): 5, ("internal", "index"): 2, ("leaf", "table"): 13, ("leaf", "index"): 10}
def dbstat(name):
    path = os.path.join(folder, name)
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    size = db.execute("PRAGMA page_size").fetchone()[0]
    kinds = dict(db.execute("SELECT name, type FROM sqlite_schema"))
    kinds["sqlite_schema"] = "table"
    pages, overflow = {}, set()
    for table, kind, page, cells in db.execute("SELECT name, pagetype, pageno, ncell FROM dbstat"):
        if kind == "overflow":
            overflow.add(page)
        else:
            pages[page] = (KINDS[kind, kinds[table]], cells)
    free, count = db.execute("PRAGMA freelist_count").fetchone()[0], db.execute("PRAGMA page_count").fetchone()[0]
    db.close()
    return size, pages, overflow, free, count
def other_pages(data, size):
    """The freelist's pages from the header's first trunk page, and the pointer-map pages."""
    kinds, count = {}, (len(data) + size - 1) // size
    trunk = struct.unpack_from(">I", data, 32)[0]
    while 1 < trunk <= count and trunk not in kinds:
        at = (trunk - 1) * size
        if at + 8 > len(data):
            kinds[trunk] = ("trunk",)
            break
        following, leaves = struct.unpack_from(">II", data, at)
        kinds[trunk] = ("trunk", following, leaves)
        for i in range(min(leaves, (len(data) - at - 8) // 4)):
            kinds.setdefault(struct.unpack_from(">I", data, at + 8 + 4 * i)[0], ("free",))
        trunk = following
    if struct.unpack_from(">I", data, 52)[0]:
        for page in range(2, count + 1, (size - data[20]) // 5 + 1):
            at = (page - 1) * size
            kinds[page] = ("ptrmap",) + (struct.unpack_from(">BI", data, at) if at + 5 <= len(data) else ())
    return kinds
whole = ["small.sqlite", "overflow.sqlite", "freelist.sqlite", "kept_free_pages.sqlite",
         "large_pages.sqlite", "auto_vacuum_full.sqlite", "auto_vacuum_incremental.sqlite"]
cuts = {"cut.sqlite": ("small.sqlite", 512 * 3 + 10),
        "cut_in_header.sqlite": ("small.sqlite", 512 * 2 + 4),
        "cut_in_pointer_map.sqlite": ("auto_vacuum_full.sqlite", 512 * 103 + 200),
        "cut_in_freelist.sqlite": ("kept_free_pages.sqlite", 1024 * 100 + 3),
        "cut_on_page_boundary.sqlite": ("small.sqlite", 512 * 3),
        "cut_on_later_page_boundary.sqlite": ("auto_vacuum_full.sqlite", 512 * 103)}
for name, (source, length) in cuts.items():
    data = open(os.path.join(folder, source), "rb").read()
    assert length < len(data)
    open(os.path.join(folder, name), "wb").write(data[:length])
    try:  # sqlite3 finds every copy malformed
        result = sqlite3.connect(os.path.join(folder, name)).execute("PRAGMA integrity_check").fetchall()
        assert result != [("ok",)], name
    except sqlite3.DatabaseError:
        pass
for name in whole + list(cuts):
    data = open(os.path.join(folder, name), "rb").read()
    size, pages, overflow, free, count = dbstat(cuts[name][0] if name in cuts else name)
    others = other_pages(data, size)
    if name in whole:  # dbstat's pages, the freelist and the pointer-map pages make every page, once
        assert not (set(pages) | overflow) & set(others)
        assert set(pages) | overflow | set(others) == set(range(1, count + 1)) == set(range(1, len(data) // size + 1))
        assert sum(1 for kind in others.values() if kind[0] != "ptrmap") == free
        maps = sum(1 for kind in others.values() if kind[0] == "ptrmap")
        assert (maps >= 3) if name.startswith("auto_vacuum") else maps == 0
        if name in ("kept_free_pages.sqlite", "auto_vacuum_incremental.sqlite"):  # freed pages kept
            assert any(data[(page - 1) * size] in (2, 5, 10, 13)  # what b-tree pages hold
                       for page, kind in others.items() if kind[0] == "free")
    print("file", name)
    print("page_size", size)
    for page in range(1, (len(data) + size - 1) // size + 1):
        at = (page - 1) * size + (100 if page == 1 else 0)
        if page in others:
            print("page", page, *others[page])
            continue
        if page not in pages or at + 8 > len(data):
            print("page", page)
            continue
        kind, cells = pages[page]
        header = 12 if kind in (2, 5) else 8
        assert (data[at], struct.unpack_from(">H", data, at + 3)[0]) == (kind, cells)
        fits = min(cells, (len(data) - at - header) // 2)  # a page cut short keeps what fits
        offsets = struct.unpack_from(">%dH" % fits, data, at + header)
        print("page", page, kind, cells, *offsets)
)PY";

std::vector<std::string> SqliteFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    const std::vector<int> headers = e.structures("SQLite_Database/Database_Header");
    if (headers.empty())
        return facts;
    facts.push_back("page_size " + Decimal(e.field(headers[0], "PageSize")));
    int number = 0;
    for (int page : e.childStructures(e.structures("SQLite_Database").at(0))) {
        const std::string &kind = e.nodes[size_t(page)].name;
        if (kind == "Database_Header")
            continue;
        std::string line = "page " + std::to_string(++number);
        if (kind == "Freelist_Trunk_Page") {
            line += " trunk";
            for (const char *field : {"NextTrunkPage", "LeafCount"})
                if (e.child(page, field))
                    line += " " + e.field(page, field);
        } else if (kind == "Freelist_Leaf_Page")
            line += " free";
        else if (kind == "Pointer_Map_Page") {
            line += " ptrmap";
            if (!e.childStructures(page).empty()) {
                const int entry = e.childStructures(page)[0];
                line += " " + Decimal(e.field(entry, "PageType")) + " " + e.field(entry, "ParentPage");
            }
        }
        for (int header : e.childStructures(page)) {
            if (e.nodes[size_t(header)].name != "B-Tree_Header")
                continue;
            line += " " + Decimal(e.field(header, "PageType")) + " " + e.field(header, "CellCount");
            for (const ExportNode &node : e.nodes)
                if (node.parent == header && node.name == "CellOffset")
                    line += " " + node.value;
        }
        facts.push_back(line);
    }
    return facts;
}

// Every page where the file's pages lie, each as what it is: a b-tree page with its header and
// cell pointers, a freelist or pointer-map page whatever bytes it holds; a page cut short is said.
TEST_F(ShippedGrammarTest, SqlitePagesAsDbstatReportsThem)
{
    checkShipped("sqlite", kSqliteScript,
                 {
                     {"small.sqlite", false, nullptr, nullptr, -1},
                     {"overflow.sqlite", false, nullptr, nullptr, -1},
                     {"freelist.sqlite", false, nullptr, nullptr, -1},
                     {"large_pages.sqlite", false, nullptr, nullptr, -1},
                     {"kept_free_pages.sqlite", false, nullptr, nullptr, -1},
                     {"auto_vacuum_full.sqlite", false, nullptr, nullptr, -1},
                     {"auto_vacuum_incremental.sqlite", false, nullptr, nullptr, -1},
                     {"cut.sqlite", false,
                      "Page 4 cut short: PageSize is 512 bytes, the file ends at byte 1546", nullptr,
                      -1},
                     {"cut_in_header.sqlite", false, "Page 3 cut short", nullptr, -1},
                     {"cut_in_pointer_map.sqlite", false, "Page 104 cut short", nullptr, -1},
                     {"cut_in_freelist.sqlite", false, "Page 101 cut short", nullptr, -1},
                     {"cut_on_page_boundary.sqlite", false,
                      "Database cut short: the header counts 10 pages of 512 bytes, the file "
                      "ends at byte 1536", nullptr, -1},
                     {"cut_on_later_page_boundary.sqlite", false,
                      "Database cut short: the header counts", nullptr, -1},
                 },
                 SqliteFacts);
}

// ---- ICO --------------------------------------------------------------------------------

// An icon of two images, a PNG and a bitmap: each entry "entry W H SIZE OFFSET" and what its
// offset leads to, "png" or "bitmap W HEIGHT*2 BPP".
constexpr char kIcoScript[] = R"PY(
import os, struct, sys, zlib
folder = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 32, 32, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(b"\0" * (32 * 4 + 1) * 32)) + chunk(b"IEND", b""))
pixels = bytes(16 * 16 * 4) + bytes(16 * 4)
bitmap = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, len(pixels), 0, 0, 0, 0) + pixels
images = [(32, 32, png), (16, 16, bitmap)]
header = struct.pack("<HHH", 0, 1, len(images))
at = 6 + 16 * len(images)
entries, body = b"", b""
for width, height, image in images:
    entries += struct.pack("<BBBBHHII", width, height, 0, 0, 1, 32, len(image), at + len(body))
    body += image
icon = header + entries + body
files = {
    "two_images.ico": icon,
    "offset_behind_end.ico": icon[:18] + struct.pack("<I", 1 << 30) + icon[22:],
    "count_all_ones.ico": icon[:4] + b"\xff\xff" + icon[6:],
    "cut_in_entries.ico": icon[:20],
}
for name, data in files.items():
    open(os.path.join(folder, name), "wb").write(data)
    print("file", name)
    count, = struct.unpack("<H", data[4:6])
    for i in range(count):
        at = 6 + 16 * i
        if at + 16 > len(data):
            break
        width, height, _, _, _, bpp, size, offset = struct.unpack("<BBBBHHII", data[at:at + 16])
        if offset + size > len(data):  # an entry whose image lies behind the end ends the list
            break
        print("entry", width, height, size, offset)
        image = data[offset:offset + size]
        if image[:8] == b"\x89PNG\r\n\x1a\n":
            print("png")
        elif image[:4] == struct.pack("<I", 40):
            print("bitmap", *struct.unpack("<iiHH", image[4:16])[:2], struct.unpack("<H", image[14:16])[0])
)PY";

std::vector<std::string> IcoFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    for (int entry : e.structures("Icon_File/Directory_Entry")) {
        facts.push_back("entry " + Decimal(e.field(entry, "Width")) + " " +
                        Decimal(e.field(entry, "Height")) + " " +
                        Decimal(e.field(entry, "ImageSize")) + " " +
                        Decimal(e.field(entry, "ImageOffset")));
        for (int image : e.childStructures(entry))
            for (int kind : e.childStructures(image)) {
                if (e.nodes[size_t(kind)].name == "PNG_Image")
                    facts.push_back("png");
                else
                    facts.push_back("bitmap " + Decimal(e.field(kind, "Width")) + " " +
                                    Decimal(e.field(kind, "DoubledHeight")) + " " +
                                    Decimal(e.field(kind, "BitsPerPixel")));
            }
    }
    return facts;
}

TEST_F(ShippedGrammarTest, IcoEntriesLeadToTheImagesTheyName)
{
    checkShipped("ico", kIcoScript,
                 {
                     {"two_images.ico", false, nullptr, nullptr, -1},
                     // The first entry's offset points behind the end: no entry is kept.
                     {"offset_behind_end.ico", false, "points behind file size", nullptr, -1},
                     {"count_all_ones.ico", false, "points behind file size", nullptr, -1},
                     {"cut_in_entries.ico", false, "Length field of size '16' exceeds remaining size '14'", nullptr, -1},
                 },
                 IcoFacts);
}

// Icons Pillow writes, of PNG and of bitmap images, and copies of each cut where an image starts,
// inside each image, at half and one byte short; struct's reading as IcoFacts shows it: the
// entries up to the first whose offset lies behind the end, an image only where its entry's
// bytes are all in the file; "says Image N cut short: ..." for the first entry whose bytes run
// past the end (where Pillow reads the bitmap, it fails on that image too).
constexpr char kCutIcoScript[] = R"PY(
import io, os, struct, sys
from PIL import Image
folder = sys.argv[1]
picture = Image.new("RGBA", (48, 48))
picture.putdata([((x * 5) % 256, (y * 5) % 256, 99, 255) for y in range(48) for x in range(48)])
for kind in ("png", "bmp"):
    out = io.BytesIO()
    picture.save(out, "ICO", sizes=[(16, 16), (32, 32), (48, 48)], bitmap_format=kind)
    data = out.getvalue()
    count, = struct.unpack_from("<H", data, 4)
    entries = [struct.unpack_from("<BBBBHHII", data, 6 + 16 * i) for i in range(count)]
    lengths = {len(data) // 2, len(data) - 1}
    for *_, size, offset in entries:
        lengths.update({offset, offset + size // 2})
    copies = {"%s.ico" % kind: data}
    copies.update(("%s_cut_%d.ico" % (kind, length), data[:length]) for length in sorted(lengths))
    for name, copy in copies.items():
        open(os.path.join(folder, name), "wb").write(copy)
        print("file", name)
        for width, height, _, _, _, _, size, offset in entries:
            if offset >= len(copy):
                break
            print("entry", width, height, size, offset)
            image = copy[offset:offset + size]
            if offset + size > len(copy):
                continue
            if image[:8] == b"\x89PNG\r\n\x1a\n":
                print("png")
            else:
                print("bitmap", *struct.unpack_from("<ii", image, 4), struct.unpack_from("<H", image, 14)[0])
        cut = [i for i, (*_, size, offset) in enumerate(entries) if offset + size > len(copy)]
        if cut:
            width, height, _, _, _, _, size, offset = entries[cut[0]]
            print("says Image %d cut short: ImageSize is %d bytes at byte %d, the file ends at byte %d"
                  % (cut[0] + 1, size, offset, len(copy)))
            if kind == "bmp":
                try:
                    icon = Image.open(io.BytesIO(copy))
                    icon.size = (width, height)
                    icon.load()
                    raise AssertionError("Pillow reads " + name)
                except (OSError, ValueError):
                    pass
)PY";

// Each copy cut inside or before an image says which image it cuts and where the file ends;
// each whole icon says nothing.
TEST_F(ShippedGrammarTest, IcoCutShortSaysWhichImage)
{
    checkSaid("ico", kCutIcoScript, 14, IcoFacts);
}

// ---- BMP --------------------------------------------------------------------------------

// Bitmaps Pillow writes (1 bit, and 8 bits with 256 colours), copies whose ColorsUsed is 0, an
// OS/2 bitmap with the 12-byte core header, and copies cut short. struct's reading, checked
// against Pillow's size and palette: "sizes FILESIZE PIXELOFFSET", "header W H BITS", each colour
// "colour B G R" (ColorsUsed of them, or 2^BitCount where it is 0), then "pixels HEX...".
constexpr char kBmpFilesScript[] = R"PY(
import io, os, struct, sys
from PIL import Image
folder = sys.argv[1]
def pillow(mode, size, palette=None):
    image = Image.new(mode, size)
    if palette:
        image.putpalette(palette)
    for x in range(size[0]):
        image.putpixel((x, x % size[1]), 1)
    out = io.BytesIO()
    image.save(out, "BMP")
    return out.getvalue()
def colours_unused(data):
    return data[:46] + struct.pack("<I", 0) + data[50:]
one_bit = pillow("1", (10, 3))
full = pillow("P", (4, 2), [(i * 7) % 256 for i in range(768)])
triples = b"".join(bytes([i * 16, 255 - i * 16, i]) for i in range(16))
rows = bytes([0x12, 0x34, 0, 0]) * 2
core = struct.pack("<IHHHH", 12, 4, 2, 1, 4)
offset = 14 + len(core) + len(triples)
os2 = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + core + triples + rows
files = {
    "pillow_one_bit.bmp": one_bit,
    "one_bit_colours_unused.bmp": colours_unused(one_bit),
    "eight_bit_colours_unused.bmp": colours_unused(full),
    "os2.bmp": os2,
    "cut_in_pixels.bmp": full[:-3],
    "cut_before_pixels.bmp": full[:60],
}
for name, data in files.items():
    path = os.path.join(folder, name)
    open(path, "wb").write(data)
    print("file", name)
    size, _, _, pixels, header = struct.unpack_from("<IHHII", data, 2)
    if pixels >= len(data):  # the pixel offset points behind the end: nothing is read
        continue
    print("sizes", size, pixels)
    if header == 12:
        width, height, _, bits = struct.unpack_from("<HHHH", data, 18)
        colours, entry = 1 << bits, 3
    else:
        width, height, _, bits, _, _, _, _, colours = struct.unpack_from("<iiHHIIiiI", data, 18)
        colours, entry = colours or (1 << bits if bits <= 8 else 0), 4
    print("header", width, height, bits)
    at = 14 + header
    palette = [tuple(data[at + entry * i:at + entry * i + 3]) for i in range(colours)]
    for colour in palette:
        print("colour", *colour)
    if len(data) >= size:  # Pillow reads the same size and palette
        image = Image.open(path)
        assert image.size == (width, abs(height)), image.size
        if image.mode == "P":
            rgb = image.getpalette()
            assert [tuple(rgb[3 * i:3 * i + 3]) for i in range(colours)] == [c[::-1] for c in palette]
    print("pixels", " ".join("%02X" % b for b in data[pixels:pixels + 12]) + (" ..." if len(data) - pixels >= 12 else " "))
)PY";

std::vector<std::string> BitmapFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    for (size_t i = 0; i < e.nodes.size(); ++i) {
        const ExportNode &node = e.nodes[i];
        const int at = int(i);
        if (node.kind != "structure")
            continue;
        if (node.name == "Bitmap_File")
            facts.push_back("sizes " + e.field(at, "FileSize") + " " +
                            Decimal(e.field(at, "PixelOffset")));
        else if (node.name == "Information_Header" || node.name == "Core_Header")
            facts.push_back("header " + e.field(at, "Width") + " " + e.field(at, "Height") + " " +
                            e.field(at, "BitCount"));
        else if (node.name == "Color_Masks" || node.name == "Bit_Field_Masks") {
            std::string line = "masks";
            for (const char *mask : {"RedMask", "GreenMask", "BlueMask", "AlphaMask"})
                if (e.child(at, mask))
                    line += " " + Hex(e.field(at, mask));
            facts.push_back(line);
        } else if (node.name == "Color_Table")
            facts.push_back("colour " + e.field(at, "Blue") + " " + e.field(at, "Green") + " " +
                            e.field(at, "Red"));
        else if (node.name == "Pixel_Array")
            facts.push_back("pixels " + e.field(at, "Pixels"));
    }
    return facts;
}

TEST_F(ShippedGrammarTest, BitmapsAsPillowReadsThem)
{
    checkShipped("bmp", kBmpFilesScript,
                 {
                     {"pillow_one_bit.bmp", false, nullptr, nullptr, -1},
                     {"one_bit_colours_unused.bmp", false, nullptr, nullptr, -1},
                     {"eight_bit_colours_unused.bmp", false, nullptr, nullptr, -1},
                     {"os2.bmp", false, nullptr, nullptr, -1},
                     {"cut_in_pixels.bmp", false,
                      "Pixel array cut short: FileSize is 1086 bytes, the file ends at byte 1083",
                      nullptr, -1},
                     {"cut_before_pixels.bmp", true, "points behind file size", nullptr, -1},
                 },
                 BitmapFacts);
}

// Every size of information header, written with struct: the Windows ones of 40, 52, 56, 108
// and 124 bytes (the masks inside those of 52 bytes and more), OS/2 2.x ones of 16 to 64 bytes,
// and 40-byte ones followed by BI_BITFIELDS and BI_ALPHABITFIELDS masks. Where Pillow reads the
// file (it knows sizes 12, 40, 64, 108 and 124) it reads the same size and palette.
constexpr char kBmpHeadersScript[] = R"PY(
import os, struct, sys
from PIL import Image
folder = sys.argv[1]
palette = b"".join(bytes([b, g, r, 0]) for b, g, r in [(0, 0, 0), (255, 255, 255), (0, 0, 255)])
rows = bytes([0, 1, 2, 0, 2, 1, 0, 0])
masks = struct.pack("<IIII", 0xF800, 0x07E0, 0x001F, 0xFF000000)
def bitmap(header, table, pixels):
    offset = 14 + len(header) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + table + pixels
def windows(size, bits=8, compression=0, used=3):
    head = struct.pack("<IiiHHIIiiII", size, 3, 2, 1, bits, compression, 8, 2835, 2835, used, 0)
    head += masks[:size - 40]
    return head + bytes(size - len(head))
def os2(size):
    head = struct.pack("<IIIHH", size, 3, 2, 1, 8)
    head += struct.pack("<IIIIII", 0, 8, 2835, 2835, 3, 0)[:size - 16]
    return head + bytes(size - len(head))
files = {"windows%d.bmp" % n: bitmap(windows(n), palette, rows) for n in (40, 52, 56, 108, 124)}
# without ColorsUsed (headers under 36 bytes) the table holds 2^BitCount entries
files.update({"os2_%d.bmp" % n: bitmap(os2(n), palette + bytes(4 * 253 if n < 36 else 0), rows)
              for n in (16, 24, 36, 64)})
files["bitfields.bmp"] = bitmap(windows(40, 16, 3, 0) + masks[:12], b"", bytes(range(16)))
files["alphabitfields.bmp"] = bitmap(windows(40, 32, 6, 0) + masks, b"", bytes(range(24)))
pillow_reads = {"windows40.bmp", "windows108.bmp", "windows124.bmp", "os2_64.bmp", "bitfields.bmp"}
for name, data in files.items():
    path = os.path.join(folder, name)
    open(path, "wb").write(data)
    print("file", name)
    size, _, _, pixels, header = struct.unpack_from("<IHHII", data, 2)
    print("sizes", size, pixels)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    compression, colours = 0, 0
    if header >= 36:
        compression, = struct.unpack_from("<I", data, 30)
        colours, = struct.unpack_from("<I", data, 46)
    colours = colours or (1 << bits if bits <= 8 else 0)
    print("header", width, height, bits)
    at = 14 + header
    windows_header = header in (40, 52, 56, 108, 124)
    if windows_header and header > 40:
        print("masks", *(hex(m) for m in struct.unpack_from("<%dI" % (3 if header == 52 else 4), data, 54)))
    elif header == 40 and compression in (3, 6):
        count = 3 if compression == 3 else 4
        print("masks", *(hex(m) for m in struct.unpack_from("<%dI" % count, data, at)))
        at += 4 * count
    table = [tuple(data[at + 4 * i:at + 4 * i + 3]) for i in range(colours)]
    for colour in table:
        print("colour", *colour)
    if name in pillow_reads:
        image = Image.open(path)
        image.load()
        assert image.size == (width, abs(height)), image.size
        if image.mode == "P":
            rgb = image.getpalette()
            assert [tuple(rgb[3 * i:3 * i + 3]) for i in range(len(table))] == [c[::-1] for c in table]
    print("pixels", " ".join("%02X" % b for b in data[pixels:pixels + 12]) + (" ..." if len(data) - pixels >= 12 else " "))
)PY";

TEST_F(ShippedGrammarTest, BitmapHeadersOfEverySizeWithTheirMasksAndPalette)
{
    checkEveryFile("bmp", kBmpHeadersScript, 11, [&](const std::string &, const auto &facts, const auto &) {
        EXPECT_FALSE(failed) << messages();
        expectSilent();
        EXPECT_EQ(BitmapFacts(exported), facts) << xml;
    });
}

// ---- Java class -------------------------------------------------------------------------

// Python shared by the class scripts: a struct walk of a class file, the facts the class tests
// compare (its version, pool tags, class and members with their attributes' names).
constexpr char kClassWalk[] = R"PY(
import struct
sizes = {3: 4, 4: 4, 5: 8, 6: 8, 7: 2, 8: 2, 9: 4, 10: 4, 11: 4, 12: 4, 15: 3, 16: 2, 17: 4,
         18: 4, 19: 2, 20: 2}
def walk(data):
    """The pool by slots (a Long or Double takes two), the class, its members with their
    attributes' names; None for a file cut short."""
    try:
        major, count = struct.unpack_from(">2xH2xH", data, 4)[0], struct.unpack_from(">H", data, 8)[0]
        minor = struct.unpack_from(">H", data, 4)[0]
        at, entries = 10, [None]
        while len(entries) < count:
            tag = data[at]
            size = 2 + struct.unpack_from(">H", data, at + 1)[0] if tag == 1 else sizes[tag]
            entries.append((tag, data[at + 1:at + 1 + size]))
            if tag in (5, 6):
                entries.append(None)
            at += 1 + size
        name = lambda index: entries[index][1][2:].decode()
        flags, this, sup, interfaces = struct.unpack_from(">HHHH", data, at)
        at += 8 + 2 * interfaces
        facts = ["version %d %d" % (major, minor),
                 "tags " + " ".join(str(e[0]) for e in entries[1:] if e),
                 "class %s %s %s" % (hex(flags), name(struct.unpack(">H", entries[this][1])[0]),
                                     name(struct.unpack(">H", entries[sup][1])[0]))]
        for kind in ("field", "method", None):
            count, = struct.unpack_from(">H", data, at)
            at += 2
            for _ in range(count if kind else 1):
                if kind:
                    flags, member, descriptor, attributes = struct.unpack_from(">HHHH", data, at)
                    at += 8
                else:
                    attributes = count
                names = []
                for _ in range(attributes):
                    attribute, length = struct.unpack_from(">HI", data, at)
                    if at + 6 + length > len(data):
                        return None
                    names.append(name(attribute))
                    at += 6 + length
                if kind:
                    facts.append(" ".join([kind, name(member), name(descriptor)] + names))
        return facts
    except (IndexError, struct.error, KeyError):
        return None
)PY";

// An abstract class (flags 0x0421) and an interface (0x0601) with long and double constants,
// written constant by constant and, where the machine has javac, compiled from Java; copies
// cut short, several of them inside the constant pool. A class walker's facts (checked against javap -v where the machine has it):
// "version MAJOR MINOR", the pool's tags, "class FLAGS THIS SUPER", then each field and method
// "KIND NAME DESCRIPTOR ATTRIBUTES"; a file cut short has none.
constexpr char kClassScript[] = R"PY(
import os, re, shutil, struct, subprocess, sys
folder = sys.argv[1]
def class_file(flags, this_name, super_name, constants, methods):
    """A class file written constant by constant: fields hold the constants (ConstantValue),
    methods are abstract (no Code)."""
    pool = []
    def add(tag, payload, slots=1):
        pool.append((tag, payload))
        pool.extend([None] * (slots - 1))
        return len(pool) - slots + 1
    def utf8(text):
        data = text.encode()
        return add(1, struct.pack(">H", len(data)) + data)
    def klass(name):
        return add(7, struct.pack(">H", utf8(name)))
    this, sup = klass(this_name), klass(super_name)
    constant_value = utf8("ConstantValue")
    fields = []
    for name, kind, value in constants:
        tag, form = {"J": (5, ">q"), "D": (6, ">d"), "I": (3, ">i")}[kind]
        index = add(tag, struct.pack(form, value), 2 if tag in (5, 6) else 1)
        fields.append(struct.pack(">HHHH", 0x0019, utf8(name), utf8(kind), 1)
                      + struct.pack(">HIH", constant_value, 2, index))
    members = [struct.pack(">HHHH", 0x0401, utf8(name), utf8(descriptor), 0) for name, descriptor in methods]
    source = utf8("SourceFile")
    file_name = utf8(this_name + ".java")
    table = lambda entries: struct.pack(">H", len(entries)) + b"".join(entries)
    return (struct.pack(">IHHH", 0xCAFEBABE, 0, 61, len(pool) + 1)
            + b"".join(bytes([entry[0]]) + entry[1] for entry in pool if entry)
            + struct.pack(">HHHH", flags, this, sup, 0) + table(fields) + table(members)
            + struct.pack(">HHIH", 1, source, 2, file_name))
files = {
    "WrittenAbstract.class": class_file(0x0421, "demo/Abstract", "java/lang/Object",
                                 [("BIG", "J", 1234567890123), ("RATIO", "D", 2.5), ("SMALL", "I", 7)],
                                 [("area", "()D")]),
    "WrittenInterface.class": class_file(0x0601, "demo/Limits", "java/lang/Object",
                               [("MAX", "J", 9876543210), ("HALF", "D", 0.5)], [("twice", "(D)D")]),
}
files["cut_in_attributes.class"] = files["WrittenAbstract.class"][:-1]
for length in (11, 14, 40, 57, 83, 120, 150):
    files["cut_in_pool_%d.class" % length] = files["WrittenAbstract.class"][:length]
files["cut_after_methods.class"] = files["WrittenAbstract.class"][:-8]
for name, data in files.items():
    open(os.path.join(folder, name), "wb").write(data)
if shutil.which("javac"):  # the machine's compiler, where it has one
    open(os.path.join(folder, "Shape.java"), "w").write(
        "public abstract class Shape {\n"
        "    static final long BIG = 1234567890123L;\n"
        "    static final double RATIO = 2.5;\n"
        "    long size = BIG;\n"
        "    abstract double area();\n"
        "    double scaled() { return area() * RATIO + size; }\n"
        "}\n")
    open(os.path.join(folder, "Limits.java"), "w").write(
        "public interface Limits {\n"
        "    long MAX = 9876543210L;\n"
        "    double HALF = 0.5;\n"
        "    double twice(double x);\n"
        "}\n")
    subprocess.run(["javac", "-d", folder, os.path.join(folder, "Shape.java"),
                    os.path.join(folder, "Limits.java")], check=True)
javap = shutil.which("javap")
for name in sorted(n for n in os.listdir(folder) if n.endswith(".class")):
    path = os.path.join(folder, name)
    facts = walk(open(path, "rb").read())
    print("file", name)
    if facts is None:
        continue
    if javap:  # the walk agrees with the machine's disassembler
        listing = subprocess.run([javap, "-v", path], capture_output=True, text=True).stdout
        if "major version" in listing:
            flags = re.search(r"flags: \((0x[0-9a-f]+)\)", listing)[1]
            this = re.search(r"this_class: #\d+ +// (\S+)", listing)[1]
            sup = re.search(r"super_class: #\d+ +// (\S+)", listing)[1]
            kinds = {"Utf8": 1, "Integer": 3, "Float": 4, "Long": 5, "Double": 6, "Class": 7, "String": 8,
                     "Fieldref": 9, "Methodref": 10, "InterfaceMethodref": 11, "NameAndType": 12}
            tags = [str(kinds[k]) for k in re.findall(r"^ +#\d+ = (\w+)", listing, re.M)]
            assert facts[1] == "tags " + " ".join(tags), (facts[1], tags)
            assert facts[2] == "class %s %s %s" % (hex(int(flags, 16)), this.replace(".", "/"), sup), facts[2]
    for line in facts:
        print(line)
)PY";

std::vector<std::string> ClassFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    const std::vector<int> files = e.structures("Class_File");
    if (files.empty())
        return facts;
    const int file = files[0];
    facts.push_back("version " + Decimal(e.field(file, "MajorVersion")) + " " +
                    Decimal(e.field(file, "MinorVersion")));
    // Pool entries by their slot, from 1; a Long or Double takes two slots.
    std::vector<int> pool{-1};
    std::string tags = "tags";
    for (int entries : e.structures("Class_File/Constant_Pool"))
        for (int entry : e.childStructures(entries)) {
            const std::string tag = Decimal(e.field(entry, "Tag"));
            pool.push_back(entry);
            if (tag == "5" || tag == "6")
                pool.push_back(-1);
            tags += " " + tag;
        }
    facts.push_back(tags);
    auto entry = [&](const std::string &index) {
        char *end = nullptr;
        const unsigned long at = strtoul(index.c_str(), &end, 0);
        return !index.empty() && *end == 0 && at < pool.size() ? pool[at] : -1;
    };
    auto text = [&](const std::string &index) {
        const int at = entry(index);
        return at >= 0 ? e.field(at, "Text") : "<none>";
    };
    auto className = [&](const std::string &index) {
        const int at = entry(index);
        return at >= 0 ? text(e.field(at, "Index")) : "<none>";
    };
    facts.push_back("class " + Hex(e.field(file, "AccessFlags")) + " " +
                    className(e.field(file, "ThisClass")) + " " +
                    className(e.field(file, "SuperClass")));
    for (const char *kind : {"Field", "Method"})
        for (int member : e.structures(std::string("Class_File/") + kind)) {
            std::string line = std::string(kind == std::string("Field") ? "field " : "method ") +
                               text(e.field(member, "NameIndex")) + " " +
                               text(e.field(member, "DescriptorIndex"));
            for (int attribute : e.childStructures(member))
                line += " " + text(e.field(attribute, "NameIndex"));
            facts.push_back(line);
        }
    return facts;
}

// The pool holds ConstantPoolCount - 1 slots, whatever bytes follow it; a file cut short says so
// (one cut inside its pool fails).
TEST_F(ShippedGrammarTest, JavaClassAsAClassWalkerReadsIt)
{
    checkEveryFile(
        "class", std::string(kClassWalk) + kClassScript, 4, [&](const std::string &file, const auto &facts, const auto &all) {
            if (file == "cut_after_methods.class" ||
                file == "cut_in_attributes.class") { // the members stay, the cut attribute is said
                EXPECT_TRUE(logged("Class file cut short at attribute 1 of the class (byte "))
                    << messages();
                EXPECT_EQ(ClassFacts(exported), all.at("WrittenAbstract.class")) << xml;
                return;
            }
            if (file.rfind("cut_in_pool", 0) == 0) {
                EXPECT_TRUE(logged("Constant pool cut short at entry ")) << messages();
            } else if (!facts.empty()) {
                expectSilent();
            }
            EXPECT_EQ(failed, facts.empty()) << messages();
            EXPECT_EQ(ClassFacts(exported), facts) << xml;
        });
}

// Classes javac writes, with the class walk's facts, and copies of each cut at every record
// boundary after the constant pool (a header field, an interface, a field, a method, an attribute
// of the class), inside each method, at half and one byte short, each of which javap refuses:
// "file NAME", then for a copy "cut WHOLE LENGTH", the message it must log ("Constant pool cut short at entry" for a cut
// inside the pool, else "Class file cut short at WHAT (byte START): the file ends at byte
// LENGTH", WHAT the first record a struct walk finds incomplete) and, for a cut after the pool,
// "keeps N": the first N of the class facts (version, pool tags, class, one line a member) are
// whole in the copy, followed by "in a member" where the cut falls inside a field or method.
constexpr char kCutClassScript[] = R"PY(
import os, struct, subprocess, sys
folder = sys.argv[1]
sources = {
    "Shape": "public abstract class Shape implements Comparable<Shape>, java.io.Serializable {\n"
             "    static final long BIG = 1234567890123L;\n"
             "    long size = BIG;\n"
             "    abstract double area();\n"
             "    double scaled() { return area() * 2.5 + size; }\n"
             "    public int compareTo(Shape other) { return Double.compare(area(), other.area()); }\n"
             "}\n",
    "Limits": "public interface Limits {\n"
              "    long MAX = 9876543210L;\n"
              "    double twice(double x);\n"
              "}\n",
    "Pair": "public record Pair(int left, int right) {\n"
            "    enum Side { LEFT, RIGHT }\n"
            "    java.util.function.IntSupplier sum() { return () -> left + right; }\n"
            "}\n",
}
for name, text in sources.items():
    open(os.path.join(folder, name + ".java"), "w").write(text)
subprocess.run(["javac", "-d", folder] + [os.path.join(folder, n + ".java") for n in sources], check=True)
def records(data):
    """The constant pool's end, then what follows it record by record as (what, start, end)."""
    count, at, slot = struct.unpack_from(">H", data, 8)[0], 10, 1
    while slot < count:
        tag = data[at]
        at += 3 + struct.unpack_from(">H", data, at + 1)[0] if tag == 1 else 1 + sizes[tag]
        slot += 2 if tag in (5, 6) else 1
    pool_end = at
    found = []
    def take(what, size):
        nonlocal at
        found.append((what, at, at + size))
        at += size
    for what in ("the access flags", "the this class", "the super class", "the interface count"):
        take(what, 2)
    for index in range(struct.unpack_from(">H", data, at - 2)[0]):
        take("interface %d" % (index + 1), 2)
    def attributes_size(at, count):
        size = 0
        for _ in range(count):
            size += 6 + struct.unpack_from(">I", data, at + size + 2)[0]
        return size
    for kind in ("field", "method"):
        take("the %s count" % kind, 2)
        for index in range(struct.unpack_from(">H", data, at - 2)[0]):
            take("%s %d" % (kind, index + 1), 8 + attributes_size(at + 8, struct.unpack_from(">H", data, at + 6)[0]))
    take("the attribute count", 2)
    for index in range(struct.unpack_from(">H", data, at - 2)[0]):
        take("attribute %d of the class" % (index + 1), attributes_size(at, 1))
    assert at == len(data), (at, len(data))
    return pool_end, found
cuts = []
for name in sources:
    data = open(os.path.join(folder, name + ".class"), "rb").read()
    pool_end, found = records(data)
    lengths = {pool_end, len(data) // 2, len(data) - 1}
    lengths.update(end for _, _, end in found if end < len(data))
    lengths.update((start + end) // 2 for what, start, end in found if what.startswith("method"))
    print("file", name + ".class")
    for line in walk(data):
        print(line)
    for length in sorted(lengths):
        copy = "%s_cut_%d.class" % (name, length)
        open(os.path.join(folder, copy), "wb").write(data[:length])
        cuts.append(copy)
        print("file", copy)
        print("cut", name + ".class", length)
        if length < pool_end:
            print("Constant pool cut short at entry ")
            continue
        what, start, _ = next(r for r in found if r[2] > length)
        print("Class file cut short at %s (byte %d): the file ends at byte %d" % (what, start, length))
        super_end = next(end for what, _, end in found if what == "the super class")
        members = sum(1 for what, _, end in found if what.split()[0] in ("field", "method") and end <= length)
        in_member = what.split()[0] in ("field", "method") and start < length
        print("keeps", 2 + (length >= super_end) + members, "in a member" if in_member else "")
# The JDK's own reader refuses every copy.
refused = subprocess.run(["javap", "-p"] + cuts, cwd=folder, capture_output=True, text=True).stderr
for copy in cuts:
    assert "unexpected end of file while reading " + copy in refused, (copy, refused)
)PY";

// Each copy says where it is cut and keeps the records that are whole in it (a run that fails on a
// member cut inside keeps none); each whole class says nothing.
TEST_F(ShippedGrammarTest, JavaClassCutAfterItsPoolSaysWhere)
{
    loadShipped("class");
    const auto expected = FactsByFile(PythonLines(folder, std::string(kClassWalk) + kCutClassScript));
    ASSERT_GE(expected.size(), 17u);
    onBothRoads([&] {
        for (const auto &[file, facts] : expected) {
            SCOPED_TRACE(file);
            apply(folder.file(file));
            ASSERT_GE(facts.size(), 2u);
            if (facts[0].rfind("cut ", 0) != 0) {
                EXPECT_FALSE(failed) << messages();
                expectSilent();
                EXPECT_EQ(ClassFacts(exported), facts) << xml;
                continue;
            }
            std::istringstream cut(facts[0]);
            std::string word, of;
            cut >> word >> of;
            EXPECT_TRUE(logged(facts[1])) << messages();
            if (facts.size() < 3) // cut inside the pool
                continue;
            // Only a member cut inside may fail the run (and leave no results).
            if (failed) {
                EXPECT_NE(facts[2].find("in a member"), std::string::npos) << messages();
            } else {
                size_t kept = 0;
                ASSERT_EQ(sscanf(facts[2].c_str(), "keeps %zu", &kept), 1);
                const std::vector<std::string> &all = expected.at(of);
                ASSERT_LE(kept, all.size());
                std::vector<std::string> shown = ClassFacts(exported);
                shown.resize(std::min(shown.size(), kept));
                EXPECT_EQ(shown, std::vector<std::string>(all.begin(), all.begin() + long(kept)))
                    << xml;
            }
        }
    });
}

// ---- TIFF -------------------------------------------------------------------------------

// Python shared by the TIFF scripts: the directories of a file as a struct walker follows them
// from the header: "order ORDER", then per directory "ifd COUNT" and its entries "TAG TYPE COUNT
// VALUE"; a directory seen before ends the chain, and one that runs past the end of the file is
// left out.
constexpr char kTiffWalk[] = R"PY(
import struct
# Classic TIFF (4-byte offsets) or BigTIFF (8-byte offsets, values left-justified in 8 bytes).
LAYOUTS = {42: ("H", "I", 12, 8), 43: ("Q", "Q", 20, 16)}
def print_directories(data):
    """Prints the directories as a struct walker follows them from the header."""
    order = ">" if data[:2] == b"MM" else "<"
    magic, = struct.unpack(order + "H", data[2:4])
    count_form, offset_form, entry_size, header_size = LAYOUTS[magic]
    at, seen = struct.unpack(order + offset_form, data[header_size - struct.calcsize(offset_form):header_size])[0], set()
    if at >= len(data):  # the header's own offset fails, and the header with it
        return
    print("order", data[:2].decode())
    count_size = struct.calcsize(count_form)
    while at and at not in seen and at + count_size <= len(data):
        seen.add(at)
        count, = struct.unpack(order + count_form, data[at:at + count_size])
        end = at + count_size + entry_size * count
        if end + struct.calcsize(offset_form) > len(data):  # a directory that runs past the end is left out
            break
        print("ifd", count)
        for i in range(count):
            print(*struct.unpack(order + "HH" + offset_form * 2, data[at + count_size + entry_size * i:at + count_size + entry_size * (i + 1)]))
        at, = struct.unpack(order + offset_form, data[end:end + struct.calcsize(offset_form)])
)PY";

// Files of both byte orders, classic and BigTIFF, written directory by directory, and damaged
// copies; the directories as the TIFF walk prints them.
constexpr char kTiffScript[] = R"PY(
import io, os, struct, sys
from PIL import Image
folder = sys.argv[1]
buffer = io.BytesIO()
Image.new("RGB", (5, 3), (200, 10, 30)).save(buffer, "TIFF")
pillow = buffer.getvalue()
FORMS = {3: "H", 4: "I", 16: "Q"}
def tiff(order, directories, magic=42, first=None):
    count_form, offset_form, entry_size, header_size = LAYOUTS[magic]
    first = header_size if first is None else first
    out = (b"MM" if order == ">" else b"II") + struct.pack(order + "H", magic)
    out += struct.pack(order + "I", first) if magic == 42 else struct.pack(order + "HHQ", 8, 0, first)
    at = first
    for index, entries in enumerate(directories):
        size = struct.calcsize(count_form) + entry_size * len(entries) + struct.calcsize(offset_form)
        following = at + size if index + 1 < len(directories) else 0
        out += struct.pack(order + count_form, len(entries))
        for tag, kind, count, value in entries:
            field = struct.pack(order + FORMS[kind], value)
            out += struct.pack(order + "HH" + offset_form, tag, kind, count)
            out += field.ljust(struct.calcsize(offset_form), b"\0")
        out += struct.pack(order + offset_form, following)
        at += size
    return out
pages = [[(256, 4, 1, 640), (257, 4, 1, 480), (259, 3, 1, 1 << 15)], [(254, 4, 1, 1), (256, 4, 1, 8)]]
big = tiff(">", pages)
# A grey image of 4 x 2 pixels in one strip right after its BigTIFF directory.
grey = [(256, 3, 1, 4), (257, 3, 1, 2), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
        (273, 16, 1, 16 + 8 + 20 * 9 + 8), (277, 3, 1, 1), (278, 3, 1, 2), (279, 16, 1, 8)]
files = {
    "pillow.tif": pillow,
    "big_endian.tif": big,
    "little_endian.tif": tiff("<", pages),
    "loop.tif": big[:len(big) - 4] + struct.pack(">I", 8),
    "directory_behind_end.tif": big[:4] + struct.pack(">I", 1 << 30) + big[8:],
    "count_all_ones.tif": big[:8] + b"\xff\xff" + big[10:],
    "bigtiff_grey.tif": tiff("<", [grey], 43) + bytes(range(8)),
    "bigtiff_big_endian.tif": tiff(">", pages, 43),
    "bigtiff_little_endian.tif": tiff("<", pages, 43),
}
image = Image.open(io.BytesIO(files["bigtiff_grey.tif"]))  # Pillow reads the BigTIFF written here
assert image.size == (4, 2) and image.tobytes() == bytes(range(8)), (image.size, image.tobytes())
for name, data in files.items():
    open(os.path.join(folder, name), "wb").write(data)
    print("file", name)
    print_directories(data)
)PY";

void TiffDirectoryFacts(const ExportedResults &e, int directory, std::vector<std::string> &facts)
{
    facts.push_back("ifd " + Decimal(e.field(directory, "EntryCount")));
    for (int child : e.childStructures(directory)) {
        const ExportNode &node = e.nodes[size_t(child)];
        if (node.name == "Entry")
            facts.push_back(Decimal(e.field(child, "Tag")) + " " +
                            Decimal(e.field(child, "FieldType")) + " " +
                            Decimal(e.field(child, "ValueCount")) + " " +
                            Decimal(e.field(child, "ValueOrOffset")));
    }
    for (int child : e.childStructures(directory))
        if (e.nodes[size_t(child)].name != "Entry")
            TiffDirectoryFacts(e, child, facts);
}

std::vector<std::string> TiffFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    for (int file : e.structures("TIFF_File"))
        for (int header : e.childStructures(file)) {
            facts.push_back("order " + e.field(header, "ByteOrder"));
            for (int directory : e.childStructures(header))
                TiffDirectoryFacts(e, directory, facts);
        }
    return facts;
}

TEST_F(ShippedGrammarTest, TiffDirectoriesAsAStructWalkerFollowsThem)
{
    checkShipped("tiff", std::string(kTiffWalk) + kTiffScript,
                 {
                     {"pillow.tif", false, nullptr, nullptr, -1},
                     {"big_endian.tif", false, nullptr, nullptr, -1},
                     {"little_endian.tif", false, nullptr, nullptr, -1},
                     {"loop.tif", false, nullptr, nullptr, -1},
                     {"directory_behind_end.tif", true, "points behind file size", nullptr, -1},
                     {"count_all_ones.tif", false, "points behind file size '80'", nullptr, -1},
                     {"bigtiff_grey.tif", false, nullptr, nullptr, -1},
                     {"bigtiff_big_endian.tif", false, nullptr, nullptr, -1},
                     {"bigtiff_little_endian.tif", false, nullptr, nullptr, -1},
                 },
                 TiffFacts);
}

// Images Pillow and tifffile write (one strip; strips of 8 rows in both byte orders, classic and
// BigTIFF; tiles of 16 x 16) and copies of each cut where a strip or tile starts, inside each,
// at half and one byte short, in whose strips Pillow finds too little image data: the
// directories as the TIFF walk prints them and "says Strip N of the directory at byte D cut
// short: ..." for the first strip (or tile) that tifffile finds running past the end.
constexpr char kCutTiffScript[] = R"PY(
import io, os, sys
import numpy, tifffile
from PIL import Image
folder = sys.argv[1]
pixels = (numpy.arange(30 * 40 * 3) % 251).astype("uint8").reshape(30, 40, 3)
def written(**options):
    out = io.BytesIO()
    tifffile.imwrite(out, pixels, photometric="rgb", **options)
    return out.getvalue()
pillow = io.BytesIO()
Image.fromarray(pixels).save(pillow, "TIFF")
images = {
    "pillow.tif": pillow.getvalue(),
    "strips.tif": written(rowsperstrip=8),
    "strips_big_endian.tif": written(rowsperstrip=8, byteorder=">"),
    "bigtiff.tif": written(rowsperstrip=8, bigtiff=True),
    "bigtiff_big_endian.tif": written(rowsperstrip=8, bigtiff=True, byteorder=">"),
    "tiles.tif": written(tile=(16, 16)),
}
for name, data in images.items():
    with tifffile.TiffFile(io.BytesIO(data)) as whole:
        page = whole.pages[0]
        offsets, counts, tiled, directory = page.dataoffsets, page.databytecounts, page.is_tiled, page.offset
    lengths = {len(data) // 2, len(data) - 1}
    for offset, count in zip(offsets, counts):
        lengths.update({offset, offset + count // 2})
    copies = {name: data}
    copies.update((name.replace(".tif", "_cut_%d.tif" % length), data[:length]) for length in sorted(lengths))
    for copy, bytes_ in copies.items():
        open(os.path.join(folder, copy), "wb").write(bytes_)
        print("file", copy)
        print_directories(bytes_)
        cut = [i for i, (offset, count) in enumerate(zip(offsets, counts)) if offset + count > len(bytes_)]
        if not cut:
            continue
        print("says %s %d of the directory at byte %d cut short: %s gives %d bytes at byte %d, the file ends at byte %d"
              % ("Tile" if tiled else "Strip", cut[0] + 1, directory, "TileByteCounts" if tiled else "StripByteCounts",
                 counts[cut[0]], offsets[cut[0]], len(bytes_)))
        if tiled:  # the last tiles' padding is no image data
            continue
        try:
            Image.open(io.BytesIO(bytes_)).load()
            raise AssertionError("Pillow reads " + copy)
        except OSError:
            pass
)PY";

// Each copy whose strip or tile runs past the end says which one and where the file ends, and
// keeps every directory; each whole image says nothing.
TEST_F(ShippedGrammarTest, TiffStripCutShortSaysWhich)
{
    checkSaid("tiff", std::string(kTiffWalk) + kCutTiffScript, 50, TiffFacts);
}

// ---- JPEG -------------------------------------------------------------------------------

// Images Pillow writes (baseline JFIF, progressive, with Exif), walked segment by segment:
// "segment MARKER LENGTH", then "jfif …", "exif ORDER", "frame PRECISION H W COMPONENTS" or
// "scan COMPONENTS" for the segments the grammar spells out, "data" when entropy-coded data
// follows the scan header, and "end" for an end-of-image marker of its own.
constexpr char kJpegScript[] = R"PY(
import io, os, struct, sys
from PIL import Image
folder = sys.argv[1]
image = Image.new("RGB", (23, 11))
image.putdata([((x * 11) % 256, (y * 23) % 256, 99) for y in range(11) for x in range(23)])
def jpeg(**options):
    out = io.BytesIO()
    image.save(out, "JPEG", **options)
    return out.getvalue()
exif = Image.Exif()
exif[0x010F] = "Quilvar"  # Make
baseline = jpeg(quality=80)
files = {
    "baseline.jpg": baseline,
    "progressive.jpg": jpeg(progressive=True),
    "exif.jpg": jpeg(exif=exif.tobytes()),
    "cut_in_scan.jpg": baseline[:len(baseline) - 40],
    "length_past_end.jpg": baseline[:4] + b"\xff\xf0" + baseline[6:],
}
for name, data in files.items():
    open(os.path.join(folder, name), "wb").write(data)
    print("file", name)
    at = 2
    while at + 4 <= len(data):
        marker, length = struct.unpack(">HH", data[at:at + 4])
        if at + 2 + length > len(data):  # a segment past the end is no segment
            break
        print("segment", hex(marker), length)
        body = data[at + 4:at + 2 + length]
        if marker == 0xFFE0 and body[:5] == b"JFIF\0":
            print("jfif", *struct.unpack(">BBBHH", body[5:12]))
        elif marker == 0xFFE1 and body[:6] == b"Exif\0\0":
            print("exif", body[6:8].decode())
        elif marker in (0xFFC0, 0xFFC1, 0xFFC2, 0xFFC3):
            print("frame", *struct.unpack(">BHHB", body[:6]))
        elif marker == 0xFFDA:
            print("scan", body[0])
            if at + 2 + length < len(data):
                print("data")
            break
        at += 2 + length
)PY";

std::vector<std::string> JpegFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    for (int segments : e.structures("JPEG_File/Segments"))
        for (int segment : e.childStructures(segments)) {
            const std::string &kind = e.nodes[size_t(segment)].name;
            const ExportNode *marker = e.child(segment, "Marker");
            const std::string type =
                marker ? Hex(marker->value)
                       : "0xff" + Hex(e.field(segment, "MarkerType")).substr(2);
            if (kind == "End_of_Image") {
                facts.push_back("end");
                continue;
            }
            facts.push_back("segment " + type + " " + Decimal(e.field(segment, "Length")));
            if (kind == "JFIF")
                facts.push_back("jfif " + Decimal(e.field(segment, "MajorVersion")) + " " +
                                Decimal(e.field(segment, "MinorVersion")) + " " +
                                Decimal(e.field(segment, "DensityUnits")) + " " +
                                Decimal(e.field(segment, "XDensity")) + " " +
                                Decimal(e.field(segment, "YDensity")));
            else if (kind == "Exif" || kind == "Big-Endian_Exif")
                facts.push_back("exif " + e.field(segment, "ByteOrder"));
            else if (kind == "Start_of_Frame")
                facts.push_back("frame " + Decimal(e.field(segment, "SamplePrecision")) + " " +
                                Decimal(e.field(segment, "Height")) + " " +
                                Decimal(e.field(segment, "Width")) + " " +
                                Decimal(e.field(segment, "ComponentCount")));
            else if (kind == "Start_of_Scan") {
                facts.push_back("scan " + Decimal(e.field(segment, "ComponentCount")));
                if (e.child(segment, "EntropyCodedData"))
                    facts.push_back("data");
            }
        }
    return facts;
}

TEST_F(ShippedGrammarTest, JpegSegmentsAsASegmentWalkerSeesThem)
{
    checkShipped("jpeg", kJpegScript,
                 {
                     {"baseline.jpg", false, nullptr, nullptr, -1},
                     {"progressive.jpg", false, nullptr, nullptr, -1},
                     {"exif.jpg", false, nullptr, nullptr, -1},
                     {"cut_in_scan.jpg", false, "End-of-image marker missing: the file ends at byte", nullptr, -1},
                     {"length_past_end.jpg", false, "End-of-image marker missing: the file ends at byte", nullptr, -1},
                 },
                 JpegFacts);
}

// ---- ELF --------------------------------------------------------------------------------

// A writer of small ELF files in either class and byte order: a header, two program headers,
// a text section and the section names.
constexpr char kElfWriter[] = R"PY(
import struct
def elf(bits, order, machine):
    o = ">" if order == "big" else "<"
    word = "Q" if bits == 64 else "I"
    ehsize, phsize, shsize = (64, 56, 64) if bits == 64 else (52, 32, 40)
    text, names = bytes(range(16)), b"\0.text\0.shstrtab\0"
    phoff = ehsize
    text_at = phoff + 2 * phsize
    names_at = text_at + len(text)
    shoff = names_at + len(names)
    head = (b"\x7fELF" + bytes([1 if bits == 32 else 2, 2 if order == "big" else 1, 1, 0, 0])
            + bytes(7))
    head += struct.pack(o + "HHI" + word * 3 + "IHHHHHH", 2, machine, 1, 0x10000 + text_at,
                        phoff, shoff, 0, ehsize, phsize, 2, shsize, 3, 2)
    def segment(kind, flags, offset, size):
        if bits == 64:
            return struct.pack(o + "IIQQQQQQ", kind, flags, offset, 0x10000 + offset,
                               0x10000 + offset, size, size, 0x1000)
        return struct.pack(o + "IIIIIIII", kind, offset, 0x10000 + offset, 0x10000 + offset,
                           size, size, flags, 0x1000)
    phdrs = segment(1, 5, 0, shoff) + segment(0x6474E551, 6, 0, 0)
    def section(name, kind, flags, addr, offset, size):
        return struct.pack(o + "II" + word * 4 + "II" + word * 2, name, kind, flags, addr, offset,
                           size, 0, 0, 1, 0)
    shdrs = (section(0, 0, 0, 0, 0, 0) + section(1, 1, 6, 0x10000 + text_at, text_at, len(text))
             + section(7, 3, 0, 0, names_at, len(names)))
    return head + phdrs + text + names + shdrs
)PY";

// System binaries (64 bits, little endian) and files Python writes in the other classes and byte
// orders, as readelf -hlSW shows them; damaged copies of /bin/ls fail as a whole.
const std::string kElfScript32And64 = std::string(kReadelf) + kElfWriter + R"PY(
import os, shutil, struct, sys
folder = sys.argv[1]
made = {"elf32_little.elf": elf(32, "little", 3), "elf32_big.elf": elf(32, "big", 20),
        "elf64_big.elf": elf(64, "big", 21)}
intact = ["ls.elf", "libc.elf"] + list(made)
shutil.copyfile("/bin/ls", os.path.join(folder, "ls.elf"))
shutil.copyfile("/lib/x86_64-linux-gnu/libc.so.6", os.path.join(folder, "libc.elf"))
ls = open("/bin/ls", "rb").read()
damaged = {
    "cut_in_sections.elf": ls[:4096],
    "section_offset_behind_end.elf": ls[:40] + struct.pack("<Q", 0xFFFFFFFFFFFFFF00) + ls[48:],
    "not_elf.elf": b"\x7fELG" + ls[4:],
}
for name, data in {**made, **damaged}.items():
    open(os.path.join(folder, name), "wb").write(data)
for name in intact:
    h, segments, sections = readelf(os.path.join(folder, name))
    print("file", name)
    print("header", {"ELF32": 1, "ELF64": 2}[h["Class"]],
          {"little endian": 1, "big endian": 2}[h["Data"].split(",")[1].strip()], h["Type"].split()[0],
          h["Entry point address"], h["Start of program headers"].split()[0],
          h["Start of section headers"].split()[0], h["Number of program headers"],
          h["Number of section headers"], h["Section header string table index"], h["Machine"])
    print_segments_and_sections(segments, sections)
for name in damaged:
    print("file", name)
)PY";

std::vector<std::string> ElfVariantFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    for (int file : e.structures("ELF_File"))
        for (int header : e.childStructures(file)) {
            const int ident = e.childStructures(header).at(0);
            auto word = [&](const char *name) {
                const ExportNode *node = e.child(header, name);
                return node ? node->fixedval.substr(0, node->fixedval.find(' ')) : "<missing>";
            };
            facts.push_back("header " + e.field(ident, "Class") + " " + e.field(ident, "Data") +
                            " " + word("Type") + " " +
                            Hex(e.field(header, "Entry")) + " " +
                            Decimal(e.field(header, "ProgramHeaderOffset")) + " " +
                            Decimal(e.field(header, "SectionHeaderOffset")) + " " +
                            e.field(header, "ProgramHeaderCount") + " " +
                            e.field(header, "SectionHeaderCount") + " " +
                            e.field(header, "SectionNameIndex") + " " +
                            e.child(header, "Machine")->fixedval);
            for (int table : e.childStructures(header)) {
                const std::string &kind = e.nodes[size_t(table)].name;
                if (kind.find("Program_Header") != std::string::npos) {
                    const int flags = int(e.child(table, "SegmentFlags") - e.nodes.data());
                    std::string letters;
                    for (const auto &[mask, letter] :
                         {std::pair{"Read", "R"}, {"Write", "W"}, {"Execute", "E"}})
                        if (e.field(flags, mask) != "0x0")
                            letters += letter;
                    facts.push_back("segment " + e.child(table, "SegmentType")->fixedval + " " +
                                    Hex(e.field(table, "SegmentOffset")) + " " +
                                    Hex(e.field(table, "VirtualAddress")) + " " +
                                    Hex(e.field(table, "FileSize")) + " " +
                                    Hex(e.field(table, "MemorySize")) + " " + letters);
                }
            }
            for (int table : e.childStructures(header))
                if (e.nodes[size_t(table)].name.find("Section_Header") != std::string::npos)
                    facts.push_back("section " + e.child(table, "SectionType")->fixedval + " " +
                                    Hex(e.field(table, "SectionAddress")) + " " +
                                    Hex(e.field(table, "SectionOffset")) + " " +
                                    Hex(e.field(table, "SectionSize")));
        }
    return facts;
}

TEST_F(ShippedGrammarTest, ElfOfBothClassesAndByteOrdersAsReadelfShowsThem)
{
    checkShipped("elf", kElfScript32And64,
                 {
                     {"ls.elf", false, nullptr, nullptr, -1},
                     {"libc.elf", false, nullptr, nullptr, -1},
                     {"elf32_little.elf", false, nullptr, nullptr, -1},
                     {"elf32_big.elf", false, nullptr, nullptr, -1},
                     {"elf64_big.elf", false, nullptr, nullptr, -1},
                     {"cut_in_sections.elf", true, "points behind file size", nullptr, -1},
                     {"section_offset_behind_end.elf", true, "points behind file size", nullptr, -1},
                     {"not_elf.elf", true, "Failed to map structures", nullptr, -1},
                 },
                 ElfVariantFacts);
}

// Copies of system binaries, and of small files in the other classes and byte orders, whose
// header counts are escaped as in an object of more than
// 65,279 sections, section 0 holding the real values: SectionHeaderCount 0 (the count in section
// 0's SectionSize), SectionNameIndex SHN_XINDEX (in its Link) and ProgramHeaderCount PN_XNUM (in
// its Info). readelf's counts ("0 (31)" where section 0 holds them), each section's type, offset
// and size as struct reads them (as many as readelf lists), and the segments readelf lists of
// the unpatched binary.
const std::string kElfExtendedScript = std::string(kReadelf) + kElfWriter + R"PY(
import os, re, struct, subprocess, sys
folder = sys.argv[1]
def layout(data):
    """The byte order, the section table's offset and entry size, where the counts lie in the
    header, and where section 0 keeps its size, link and info."""
    o = ">" if data[5] == 2 else "<"
    if data[4] == 2:
        return o, struct.unpack_from(o + "Q", data, 40)[0], 64, 56, o + "QII", 32
    return o, struct.unpack_from(o + "I", data, 32)[0], 40, 44, o + "III", 20
def extended(path, escapes):
    data = bytearray(open(path, "rb").read())
    o, shoff, _, counts, entry, at = layout(data)
    programs, _, sections, names = struct.unpack_from(o + "HHHH", data, counts)
    struct.pack_into(entry, data, shoff + at, sections if "count" in escapes else 0,
                     names if "names" in escapes else 0, programs if "programs" in escapes else 0)
    for field, escape, value in ((0, "programs", 0xFFFF), (4, "count", 0), (6, "names", 0xFFFF)):
        if escape in escapes:
            struct.pack_into(o + "H", data, counts + field, value)
    return bytes(data)
every = ("count", "names", "programs")
files = {"ls_extended.elf": ("/bin/ls", every),
         "libc_count_extended.elf": ("/lib/x86_64-linux-gnu/libc.so.6", ("count",)),
         "true_names_extended.elf": ("/bin/true", ("names",))}
for bits, order, machine in ((32, "little", 3), (32, "big", 20), (64, "big", 21)):
    name = "elf%d_%s.elf" % (bits, order)
    open(os.path.join(folder, name), "wb").write(elf(bits, order, machine))
    files["elf%d_%s_extended.elf" % (bits, order)] = (os.path.join(folder, name), every)
for name, (source, escapes) in files.items():
    path = os.path.join(folder, name)
    open(path, "wb").write(extended(source, escapes))
    data = open(path, "rb").read()
    header, _, _ = readelf(path)
    print("file", name)
    print("sections", header["Number of section headers"])
    print("names", header["Section header string table index"])
    print("programs", header["Number of program headers"])
    for kind, offset, _, size, _, _ in readelf(source)[1]:  # none where the count is PN_XNUM
        print("segment", kind, hex(offset), hex(size))
    listing = subprocess.run(["readelf", "-SW", path], capture_output=True, text=True).stdout
    count = len(re.findall(r"^  \[ *\d+\]", listing, re.M))
    assert count == int(re.findall(r"\d+", header["Number of section headers"])[-1]), count
    o, shoff, size, _, _, _ = layout(data)
    for i in range(count):
        kind, offset, length = struct.unpack_from(o + ("4xI16xQQ" if size == 64 else "4xI8xII"), data, shoff + size * i)
        print("section", kind, hex(offset), hex(length))
)PY";

std::vector<std::string> ElfExtendedFacts(const ExportedResults &e)
{
    // The fields of each structure, gathered in one pass: the export of 70,000 sections is too
    // large to search once for every field.
    std::map<int, std::map<std::string, const ExportNode *>> fields;
    for (const ExportNode &node : e.nodes)
        if (node.parent >= 0 && node.kind != "structure")
            fields[node.parent].emplace(node.name, &node);
    auto field = [&](int structure, const char *name) {
        const auto found = fields[structure].find(name);
        return found == fields[structure].end() ? std::string("<missing>") : found->second->value;
    };
    std::vector<std::string> facts;
    for (int file : e.structures("ELF_File"))
        for (int header : e.childStructures(file)) {
            const std::vector<int> tables = e.childStructures(header);
            // readelf's form: the header's count, then in brackets the one section 0 holds, mapped
            // under the same name in a structure of its own
            auto count = [&](const char *name, const char *escape, const char *held) {
                const std::string value = field(header, name);
                for (int table : tables)
                    if (value == escape && e.nodes[size_t(table)].name.find(held) != std::string::npos)
                        return value + " (" + field(table, name) + ")";
                return value;
            };
            facts.push_back("sections " + count("SectionHeaderCount", "0", "Extended_Section_Count"));
            facts.push_back("names " +
                            count("SectionNameIndex", "65535", "Extended_Section_Name_Index"));
            facts.push_back("programs " +
                            count("ProgramHeaderCount", "65535", "Extended_Program_Header_Count"));
            for (int table : tables)
                if (e.nodes[size_t(table)].name.find("Program_Header") != std::string::npos &&
                    e.nodes[size_t(table)].name.find("Extended") == std::string::npos)
                    facts.push_back("segment " + fields[table].at("SegmentType")->fixedval + " " +
                                    Hex(field(table, "SegmentOffset")) + " " +
                                    Hex(field(table, "FileSize")));
            for (int table : tables)
                if (e.nodes[size_t(table)].name.find("Section_Header") != std::string::npos)
                    facts.push_back("section " + Decimal(field(table, "SectionType")) + " " +
                                    Hex(field(table, "SectionOffset")) + " " +
                                    Hex(field(table, "SectionSize")));
        }
    return facts;
}

// Every section header of a file whose count lies in section 0, as in an object with more
// sections than the header's count holds, and the program headers of one whose count is PN_XNUM.
TEST_F(ShippedGrammarTest, ElfExtendedNumberingAsReadelfCountsIt)
{
    checkEveryFile("elf", kElfExtendedScript, 6, [&](const std::string &, const auto &facts, const auto &) {
        EXPECT_FALSE(failed) << messages();
        expectSilent();
        EXPECT_EQ(ElfExtendedFacts(exported), facts);
    });
}

// ---- PE/COFF ----------------------------------------------------------------------------

// Python shared by the PE scripts: pefile's reading of the headers, "coff MACHINE SECTIONS STAMP
// OPTIONALSIZE FLAGS", "optional MAGIC ENTRY BASE SUBSYSTEM DIRECTORIES" and the non-empty data
// directories "directory INDEX VA SIZE", and of the sections, "section NAME VSIZE VA RAWSIZE
// RAWPOINTER FLAGS", up to the first whose raw data starts at or behind the file's length.
constexpr char kPefileFacts[] = R"PY(
import pefile
def print_headers(pe):
    f, o = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    print("coff", hex(f.Machine), f.NumberOfSections, f.TimeDateStamp, f.SizeOfOptionalHeader,
          hex(f.Characteristics))
    print("optional", hex(o.Magic), hex(o.AddressOfEntryPoint), hex(o.ImageBase), o.Subsystem,
          o.NumberOfRvaAndSizes)
    for index, directory in enumerate(o.DATA_DIRECTORY):
        if directory.VirtualAddress or directory.Size:
            print("directory", index, hex(directory.VirtualAddress), hex(directory.Size))
def print_sections(pe, length):
    for section in pe.sections:
        if section.PointerToRawData >= length:
            break
        print("section", section.Name.rstrip(b"\0").decode(), hex(section.Misc_VirtualSize),
              hex(section.VirtualAddress), hex(section.SizeOfRawData),
              hex(section.PointerToRawData), hex(section.Characteristics))
)PY";

// A PE32 and a PE32+ image Python writes, as pefile reads them (the PE facts above); damaged
// copies keep the headers pefile reads and the sections up to the first that fails.
constexpr char kPeScript[] = R"PY(
import os, struct, sys
folder = sys.argv[1]
def image(plus):
    stub = b"\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21This program needs Windows.\r\n$"
    stub += bytes(64 - len(stub))
    dos = b"MZ" + struct.pack("<13H", 0x90, 3, 0, 4, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40, 0)
    dos += bytes(8) + struct.pack("<HH", 0, 0) + bytes(20) + struct.pack("<I", 128)
    directories = [(0, 0)] * 16
    directories[1] = (0x2000, 0x28)
    directories[12] = (0x2100, 0x10)
    word = "Q" if plus else "I"
    optional = struct.pack("<HBBIIIII", 0x20B if plus else 0x10B, 14, 30, 0x200, 0x200, 0, 0x1010, 0x1000)
    if not plus:
        optional += struct.pack("<I", 0x2000)
    optional += struct.pack("<" + word, 0x140000000 if plus else 0x400000)
    optional += struct.pack("<IIHHHHHHIIIIHH", 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, 0x3000, 0x400, 0, 3, 0x8160)
    optional += struct.pack("<" + word * 4, 0x100000, 0x1000, 0x100000, 0x1000)
    optional += struct.pack("<II", 0, 16) + b"".join(struct.pack("<II", *d) for d in directories)
    coff = struct.pack("<HHIIIHH", 0x8664 if plus else 0x14C, 2, 0x5F5E100, 0, 0, len(optional),
                       0x0022 if plus else 0x0102)
    sections = (struct.pack("<8sIIIIIIHHI", b".text", 0x10, 0x1000, 0x200, 0x400, 0, 0, 0, 0, 0x60000020)
                + struct.pack("<8sIIIIIIHHI", b".rdata", 0x110, 0x2000, 0x200, 0x600, 0, 0, 0, 0, 0x40000040))
    headers = dos + stub + b"PE\0\0" + coff + optional + sections
    headers += bytes(0x400 - len(headers))
    return headers + b"\xc3".ljust(0x200, b"\xcc") + bytes(range(256)) * 2
pe32, pe64 = image(False), image(True)
table = 128 + 24 + struct.unpack("<H", pe32[148:150])[0]  # the first section header
files = {
    "pe32.exe": pe32,
    "pe32plus.exe": pe64,
    "section_behind_end.exe": pe32[:table + 60] + struct.pack("<I", 1 << 30) + pe32[table + 64:],
    "sections_all_ones.exe": pe32[:134] + b"\xff\xff" + pe32[136:],
    "header_behind_end.exe": pe32[:60] + struct.pack("<I", 1 << 30) + pe32[64:],
}
for name, data in files.items():
    open(os.path.join(folder, name), "wb").write(data)
# The section table as the grammar reads it: header after header, up to the count or the first
# one whose raw data lies behind the end of the file.
def section_table(data):
    count, = struct.unpack("<H", data[134:136])
    for at in range(table, table + 40 * count, 40):
        if at + 40 > len(data):
            break
        name, vsize, va, size, pointer = struct.unpack("<8sIIII", data[at:at + 24])
        if pointer >= len(data):
            break
        print("section", name.rstrip(b"\0").decode(), hex(vsize), hex(va), hex(size), hex(pointer),
              hex(struct.unpack("<I", data[at + 36:at + 40])[0]))
for name, data in files.items():
    print("file", name)
    if name == "header_behind_end.exe":
        continue
    pe = pefile.PE(os.path.join(folder, name))
    print_headers(pe)
    if data in (pe32, pe64):
        print_sections(pe, len(data))
    else:
        section_table(data)
    pe.close()
)PY";

std::vector<std::string> PeFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    for (int coff : e.structures("PE_File/COFF_File_Header"))
        facts.push_back("coff " + Hex(e.field(coff, "Machine")) + " " +
                        Decimal(e.field(coff, "NumberOfSections")) + " " +
                        Decimal(e.field(coff, "TimeDateStamp")) + " " +
                        Decimal(e.field(coff, "SizeOfOptionalHeader")) + " " +
                        Hex(e.field(coff, "Characteristics")));
    for (int optional : e.structures("PE_File/Optional_Header"))
        for (int header : e.childStructures(optional)) {
            facts.push_back("optional " + Hex(e.field(header, "Magic")) + " " +
                            Hex(e.field(header, "AddressOfEntryPoint")) + " " +
                            Hex(e.field(header, "ImageBase")) + " " +
                            Decimal(e.field(header, "Subsystem")) + " " +
                            Decimal(e.field(header, "NumberOfRvaAndSizes")));
            int index = 0;
            for (int directory : e.childStructures(header)) {
                const std::string address = Hex(e.field(directory, "VirtualAddress"));
                const std::string size = Hex(e.field(directory, "Size"));
                if (address != "0x0" || size != "0x0")
                    facts.push_back("directory " + std::to_string(index) + " " + address + " " +
                                    size);
                ++index;
            }
        }
    for (int section : e.structures("PE_File/Section_Header"))
        facts.push_back("section " + e.field(section, "Name") + " " +
                        Hex(e.field(section, "VirtualSize")) + " " +
                        Hex(e.field(section, "VirtualAddress")) + " " +
                        Hex(e.field(section, "SizeOfRawData")) + " " +
                        Hex(e.field(section, "PointerToRawData")) + " " +
                        Hex(e.field(section, "Characteristics")));
    return facts;
}

TEST_F(ShippedGrammarTest, PeHeadersAsPefileReadsThem)
{
    checkShipped("pe", std::string(kPefileFacts) + kPeScript,
                 {
                     {"pe32.exe", false, nullptr, nullptr, -1},
                     {"pe32plus.exe", false, nullptr, nullptr, -1},
                     {"section_behind_end.exe", false, "points behind file size", nullptr, -1},
                     {"sections_all_ones.exe", false, "points behind file size", nullptr, -1},
                     {"header_behind_end.exe", true, nullptr, nullptr, -1},
                 },
                 PeFacts);
}

// Each section header's offset leads to its raw data: the bytes Python wrote there.
TEST_F(ShippedGrammarTest, PeSectionOffsetsLeadToTheirRawData)
{
    loadShipped("pe");
    PythonLines(folder, std::string(kPefileFacts) + kPeScript);
    apply(folder.file("pe32plus.exe"));
    const std::vector<std::string> data = exported.values("PE_File/Section_Header/Section_Data", "RawData");
    ASSERT_EQ(data.size(), 2u) << xml;
    EXPECT_EQ(data[0].substr(0, 9), "C3 CC CC ");
    EXPECT_EQ(data[1].substr(0, 9), "00 01 02 ");
}

// Images clang and lld link for 64-bit and 32-bit Windows, and copies of each cut where a
// section's raw data starts, inside each section, at half and one byte short: pefile's reading
// (the PE facts above) and "says Section N cut short: ..." for the first section pefile finds
// larger than the file.
constexpr char kCutPeScript[] = R"PY(
import os, re, subprocess, sys
folder = sys.argv[1]
source = os.path.join(folder, "start.c")
open(source, "w").write('static const char message[] = "a read-only text for the .rdata section";\n'
                        'int counter = 7;\n'
                        'int start(void) { return message[counter] + counter; }\n')
for machine in ("x86_64", "i686"):
    name = os.path.join(folder, machine + ".exe")
    subprocess.run(["clang", "--target=%s-pc-windows-msvc" % machine, "-fuse-ld=lld", "-nostdlib",
                    "-Wl,/entry:start", "-Wl,/subsystem:console", "-o", name, source], check=True)
    data = open(name, "rb").read()
    sections = pefile.PE(data=data).sections
    lengths = {len(data) // 2, len(data) - 1}
    for section in sections:
        lengths.update({section.PointerToRawData, section.PointerToRawData + section.SizeOfRawData // 2})
    copies = {machine + ".exe": data}
    copies.update(("%s_cut_%d.exe" % (machine, length), data[:length]) for length in sorted(lengths))
    for copy, bytes_ in copies.items():
        open(os.path.join(folder, copy), "wb").write(bytes_)
        print("file", copy)
        pe = pefile.PE(data=bytes_)
        print_headers(pe)
        print_sections(pe, len(bytes_))
        cut = [int(m[1]) for w in pe.get_warnings()
               for m in [re.match(r"Error parsing section (\d+)\. SizeOfRawData is larger than file", w)] if m]
        assert bool(cut) == (copy != machine + ".exe"), (copy, pe.get_warnings())
        if cut:
            section = pe.sections[cut[0]]
            print("says Section %d cut short: SizeOfRawData is %d bytes at byte %d, the file ends at byte %d"
                  % (cut[0] + 1, section.SizeOfRawData, section.PointerToRawData, len(bytes_)))
)PY";

// Each copy whose section runs past the end says which section and where the file ends; each
// whole image says nothing.
TEST_F(ShippedGrammarTest, PeSectionCutShortSaysWhich)
{
    checkSaid("pe", std::string(kPefileFacts) + kCutPeScript, 16, PeFacts);
}

// ---- WAV --------------------------------------------------------------------------------

// What wave writes, with the RIFF and data sizes then set to 0xFFFFFFFF as a writer to a pipe
// leaves them, whole and cut, and what sox writes to a pipe (sizes 0x7FFFF024 and 0x7FFFF000):
// wave's "format", struct's "chunk ID SIZE OFFSET" and the data chunk's "samples HEX..." up to
// the end of the file, where wave reads the frames to.
constexpr char kStreamedWavScript[] = R"PY(
import os, struct, subprocess, sys, wave
folder = sys.argv[1]
sox = os.path.join(folder, "sox_pipe.wav")
subprocess.run("sox -n -b 16 -c 1 -r 24000 -t wav - synth 0.1 sine 440 | cat > '%s'" % sox,
               shell=True, check=True, capture_output=True)
path = os.path.join(folder, "plain.wav")
with wave.open(path, "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(8000)
    w.writeframes(bytes(range(64)))
plain = open(path, "rb").read()
with wave.open(path) as w:
    form = ("format", w.getnchannels(), w.getframerate(), w.getsampwidth())
data = plain.index(b"data")
streamed = (plain[:4] + struct.pack("<I", 0xFFFFFFFF) + plain[8:data + 4] +
            struct.pack("<I", 0xFFFFFFFF) + plain[data + 8:])
for name, bytes_ in {"streamed.wav": streamed, "streamed_cut.wav": streamed[:-7],
                     "streamed_ten_samples.wav": streamed[:data + 18],
                     "streamed_no_samples.wav": streamed[:data + 8],
                     "sox_pipe.wav": open(sox, "rb").read()}.items():
    open(os.path.join(folder, name), "wb").write(bytes_)
    with wave.open(os.path.join(folder, name)) as w:
        form = ("format", w.getnchannels(), w.getframerate(), w.getsampwidth())
        frames = w.readframes(1 << 30)
    print("file", name)
    print(*form)
    at = 12
    while at + 8 <= len(bytes_):
        kind, size = struct.unpack_from("<4sI", bytes_, at)
        print("chunk", kind.decode(), size, at)
        if at + 8 + size > len(bytes_):
            samples = bytes_[at + 8:]
            assert samples.startswith(frames) and len(samples) - len(frames) < 4
            if samples:
                print("samples", " ".join("%02X" % b for b in samples[:12]) +
                      (" ..." if len(samples) >= 12 else " "))
            break
        at += 8 + size + (size & 1)
)PY";

std::vector<std::string> StreamedWavFacts(const ExportedResults &e)
{
    std::vector<std::string> facts = WavFacts(e);
    for (int chunk : e.structures("WAVE_File/Chunks/Streamed_Data_Chunk"))
        if (const ExportNode *samples = e.child(chunk, "Samples"))
            facts.push_back("samples " + samples->value);
    return facts;
}

// The data chunk of a streamed file runs to the end of the file, and the run says the sizes are
// unknown rather than that the file is cut short.
TEST_F(ShippedGrammarTest, WavStreamedSizesLeaveTheDataToTheEnd)
{
    checkEveryFile("wav", kStreamedWavScript, 5, [&](const std::string &file, const auto &facts, const auto &) {
        EXPECT_FALSE(failed) << messages();
        EXPECT_TRUE(logged(file == "sox_pipe.wav"
                               ? "RIFF and data sizes unknown (0x7FFFF000, a streamed file): the "
                                 "data runs to the end of the file at byte 4844"
                               : "RIFF and data sizes unknown (0xFFFFFFFF, a streamed file)"))
            << messages();
        EXPECT_FALSE(logged("cut short")) << messages();
        EXPECT_EQ(StreamedWavFacts(exported), facts) << xml;
    });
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
    for (const CorpusFormat &format : {CorpusFormat{"gif", kGifScript, "complete.gif", GifFacts},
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
                expectSilent();
                EXPECT_EQ(format.facts(exported), facts) << xml;
            }
        }
    }
}

// Every shipped grammar over cut and garbled files: each failed run, with debug messages let
// through and without them, names the element that failed, where and why, in one message.
TEST_F(ShippedGrammarTest, FailedRunsNameTheElementWhereAndWhy)
{
    std::string pe(64, '\0');
    pe[0] = 'M', pe[1] = 'Z', pe[60] = '\x7f'; /* the header offset past the end */
    const std::vector<std::string> files = {
        "\x89", std::string("\x89PNG\r\n\x1a", 7), "\x1f", "garbled bytes of no format", pe,
        std::string(3, '\xff')};
    const uint64_t debugOff = LOG_MASK_SEVERITIES & ~(1ULL << (SEVERITY_DEBUG - 1));
    for (const char *name : {"bmp", "class", "elf", "gif", "gzip", "ico", "jpeg", "pe", "png",
                             "sqlite", "tar", "tiff", "wav", "zip"}) {
        SCOPED_TRACE(name);
        if (grammar) {
            EXPECT_EQ(GrammarManagerUnregisterGrammar(manager, nullptr, grammar), 0);
            grammar = nullptr;
        }
        loadShipped(name);
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE("file " + std::to_string(i));
            const std::string path = folder.write("cut.bin", files[i]);
            for (uint64_t mask : {debugOff, uint64_t(LOG_MASK_SEVERITIES)}) {
                ASSERT_EQ(LogSetSeverityMask(recorder.log, mask), 0);
                apply(path);
                size_t named = 0;
                for (const Message &m : recorder.messages)
                    named += m.text.rfind("Failed to map element '", 0) == 0;
                EXPECT_EQ(named, failed ? 1u : 0u) << messages();
            }
        }
    }
}

// ---- Files cut short --------------------------------------------------------------------

// Files Python's writers make (Pillow, wave, zipfile, gzip), and copies of each one byte short,
// cut in half and cut to 7 bytes: "cut GRAMMAR NAME LENGTH" for each copy, "whole GRAMMAR NAME"
// for each file.
constexpr char kCutFilesScript[] = R"PY(
import gzip, io, os, sys, wave, zipfile
from PIL import Image
folder = sys.argv[1]
def pillow(kind):
    out = io.BytesIO()
    Image.new("P" if kind == "GIF" else "RGB", (16, 8), 3).save(out, kind)
    return out.getvalue()
sound = io.BytesIO()
with wave.open(sound, "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(8000)
    w.writeframes(bytes(400))
archive = io.BytesIO()
with zipfile.ZipFile(archive, "w") as z:
    z.writestr("a.txt", b"cut me " * 20)
files = {"png": pillow("PNG"), "gif": pillow("GIF"), "jpeg": pillow("JPEG"), "bmp": pillow("BMP"),
         "wav": sound.getvalue(), "zip": archive.getvalue(), "gzip": gzip.compress(b"cut me " * 20)}
for grammar, data in files.items():
    name = "whole." + grammar
    open(os.path.join(folder, name), "wb").write(data)
    print("whole", grammar, name)
    for length in sorted({len(data) - 1, len(data) // 2, 7}):
        name = "cut%d.%s" % (length, grammar)
        open(os.path.join(folder, name), "wb").write(data[:length])
        print("cut", grammar, name, length)
)PY";

// The message of each grammar for a file that ends before its end marker or declared size.
const std::map<std::string, std::string> kCutMessages = {
    {"png", "IEND chunk missing: the file ends at byte "},
    {"gif", "Trailer missing: the file ends at byte "},
    {"jpeg", "End-of-image marker missing: the file ends at byte "},
    {"bmp", "Pixel array cut short: FileSize is "},
    {"wav", "RIFF data cut short: RiffSize is "},
    {"zip", "End record not found: the archive ends at byte "},
    {"gzip", "not ended: the file ends at byte "},
};

// A copy cut short fails, or says that it is cut and where the file ends; the whole file says
// nothing of the kind.
TEST_F(ShippedGrammarTest, FilesCutShortSayWhereTheyEnd)
{
    ASSERT_NE(PythonEnvironment::module(), nullptr);
    const std::vector<std::string> lines = PythonLines(folder, kCutFilesScript);
    std::string loaded;
    onBothRoads([&] {
        for (const std::string &line : lines) {
            std::istringstream words(line);
            std::string kind, format, file, length;
            words >> kind >> format >> file >> length;
            SCOPED_TRACE(file);
            if (format != loaded) {
                if (grammar) {
                    EXPECT_EQ(GrammarManagerUnregisterGrammar(manager, nullptr, grammar), 0);
                    grammar = nullptr;
                }
                loadShipped(format);
                loaded = format;
            }
            apply(folder.file(file));
            const bool said = logged(kCutMessages.at(format));
            if (kind == "whole") {
                EXPECT_FALSE(failed) << messages();
                expectSilent();
            } else {
                EXPECT_TRUE(failed || said) << messages();
                if (said) {
                    EXPECT_TRUE(logged("ends at byte " + length)) << messages();
                }
            }
        }
    });
}

// ---- Parses at once ---------------------------------------------------------------------

// Archives Python's zipfile writes, one to a file and one to a stream it cannot seek (every
// entry with a data descriptor, so that the flags' masks match).
constexpr char kZipParsesScript[] = R"PY(
import io, os, sys, zipfile
os.chdir(sys.argv[1])
with zipfile.ZipFile("seekable.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(40):
        z.writestr("entry%02d.txt" % i, b"line %d\n" % i * (i + 1))
class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()
    def writable(self):
        return True
    def write(self, b):
        self.data += b
        return len(b)
out = Unseekable()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(40):
        z.writestr("streamed%02d.txt" % i, b"streamed %d\n" % i * (i + 1))
open("streamed.zip", "wb").write(out.data)
for name in ("seekable.zip", "streamed.zip"):
    print("file", name)
    for info in zipfile.ZipFile(name).infolist():
        print("central", info.filename)
)PY";

// Four threads parse ZIPs over one grammar, as file windows do, while another thread destroys
// each finished collection, as the window thread does: the grammar's masks, fixed values,
// strings and elements are counted by every run at once. Every run reads what one run alone
// reads.
TEST_F(ShippedGrammarTest, ZipArchivesParsedOnFourThreadsOverOneGrammar)
{
    loadShipped("zip");
    const auto facts = FactsByFile(PythonLines(folder, kZipParsesScript));
    ASSERT_EQ(facts.size(), 2u);
    std::vector<std::string> paths, alone;
    std::vector<std::vector<std::string>> aloneMessages;
    for (const auto &[file, entries] : facts) {
        apply(folder.file(file));
        ASSERT_FALSE(failed) << messages();
        std::vector<std::string> central;
        for (size_t i = 0; i < exported.nodes.size(); ++i)
            if (exported.nodes[i].kind == "structure" && exported.nodes[i].name == "Central_Entry")
                central.push_back("central " + exported.field(int(i), "FileName"));
        EXPECT_EQ(central, entries) << xml;
        paths.push_back(folder.file(file));
        alone.push_back(ResultsInFull(results));
        aloneMessages.push_back(RoadLog::UserMessages(recorder.messages));
    }
    std::mutex lock;
    std::condition_variable changed;
    std::deque<RESULTS *> finished; // for the destroying thread
    int parsing = 4;
    std::thread destroyer([&] {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [&] { return !finished.empty() || parsing == 0; });
            if (finished.empty())
                return;
            RESULTS *done = finished.front();
            finished.pop_front();
            held.unlock();
            EXPECT_EQ(ResultsDestroy(done), 0);
            held.lock();
        }
    });
    std::vector<std::thread> parsers;
    for (int t = 0; t < 4; ++t)
        parsers.emplace_back([&, t] {
            RoadLog road(false);
            for (int run = 0; run < 30; ++run) {
                road.recorder.messages.clear();
                const size_t which = size_t(t + run) % paths.size();
                RESULTS *made = nullptr;
                bool runFailed = true;
                EXPECT_EQ(ResultsCreate(&made), 0);
                EXPECT_EQ(StructureMapperParseFile(STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION,
                                                   paths[which].c_str(), grammar, made, road.source,
                                                   &runFailed),
                          0);
                EXPECT_FALSE(runFailed);
                EXPECT_EQ(ResultsInFull(made), alone[which]);
                EXPECT_EQ(road.userMessages(), aloneMessages[which]);
                std::lock_guard<std::mutex> held(lock);
                finished.push_back(made);
                changed.notify_one();
            }
            std::lock_guard<std::mutex> held(lock);
            --parsing;
            changed.notify_one();
        });
    for (std::thread &parser : parsers)
        parser.join();
    destroyer.join();
}

// ---- Records of a tree told apart ----------------------------------------------------------

// Each record of an archive, image or database in the row the results outline shows for it:
// its name and iteration, the text of its value, and whether it is padding.
struct OutlineRow {
    RESULT_TYPE type;
    std::string name;
    int32_t iteration;
    std::string value;
};

std::vector<OutlineRow> OutlineRows(RESULT *parent)
{
    std::vector<OutlineRow> rows;
    int32_t count = 0;
    EXPECT_EQ(ResultQueryChildCount(parent, &count), 0);
    for (int32_t i = 0; i < count; ++i) {
        RESULT *child = nullptr;
        EXPECT_EQ(ResultQueryChildByIndex(parent, i, &child), 0);
        OutlineRow row{};
        bool single = false;
        HSTRING name = nullptr, text = nullptr;
        EXPECT_EQ(ResultQueryType(child, &row.type), 0);
        EXPECT_EQ(ResultQueryIteration(child, &row.iteration, &single), 0);
        EXPECT_EQ(ResultQueryName(child, &name), 0);
        row.name = name ? utf8(name) : "";
        EXPECT_EQ(StringCreate(&text, nullptr), 0);
        EXPECT_EQ(ResultQueryStringRepresentation(child, text, false, nullptr), 0);
        row.value = utf8(text);
        StringDestroy(text);
        rows.push_back(row);
    }
    return rows;
}

// The structures named name among rows as "NAME [ITERATION] VALUE", in order.
std::vector<std::string> Records(const std::vector<OutlineRow> &rows, const std::string &name)
{
    std::vector<std::string> records;
    for (const OutlineRow &row : rows)
        if (row.type == RESULT_STRUCTURE_START_TYPE && row.name == name)
            records.push_back(row.name + " [" + std::to_string(row.iteration) + "] " + row.value);
    return records;
}

size_t PaddingRows(const std::vector<OutlineRow> &rows)
{
    size_t padding = 0;
    for (const OutlineRow &row : rows)
        padding += row.type == RESULT_STRUCTURE_END_TYPE;
    return padding;
}

// The first structure the root holds.
RESULT *TopResult(RESULTS *results)
{
    RESULT *root = nullptr, *top = nullptr;
    EXPECT_EQ(ResultsQueryRootResult(results, &root), 0);
    EXPECT_EQ(ResultQueryChildByIndex(root, 0, &top), 0);
    return top;
}

// The children of parent named name, in order.
std::vector<RESULT *> ChildrenNamed(RESULT *parent, const std::string &name)
{
    std::vector<RESULT *> found;
    int32_t count = 0;
    EXPECT_EQ(ResultQueryChildCount(parent, &count), 0);
    for (int32_t i = 0; i < count; ++i) {
        RESULT *child = nullptr;
        HSTRING own = nullptr;
        EXPECT_EQ(ResultQueryChildByIndex(parent, i, &child), 0);
        EXPECT_EQ(ResultQueryName(child, &own), 0);
        if (own && utf8(own) == name)
            found.push_back(child);
    }
    return found;
}

// Archives zip and Python's zipfile write, with zipfile's listing of each: "central [I] NAME".
constexpr char kZipNamesScript[] = R"PY(
import os, subprocess, sys, zipfile
folder = sys.argv[1]
os.chdir(folder)
os.makedirs("src/docs", exist_ok=True)
for name, data in (("a.txt", b"alpha\n" * 30), ("docs/b.bin", bytes(range(200))), ("c.txt", b"c")):
    open("src/" + name, "wb").write(data)
subprocess.run(["zip", "-q", "-r", "../info.zip", "a.txt", "docs", "c.txt"], cwd="src", check=True)
with zipfile.ZipFile("python.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(5):
        z.writestr("member%d.txt" % i, b"member %d\n" % i * (i + 1))
for name in ("info.zip", "python.zip"):
    print("file", name)
    for i, info in enumerate(zipfile.ZipFile(name).infolist()):
        print("Central Entry [%d] %s" % (i, info.filename))
)PY";

// Every central entry in its own row: its running index and the member's name, as zipfile
// lists them; each local record reads its name too.
TEST_F(ShippedGrammarTest, ZipCentralEntriesShowTheirIndexAndName)
{
    checkEveryFile("zip", kZipNamesScript, 2,
                   [&](const std::string &, const auto &facts, const auto &) {
                       EXPECT_FALSE(failed) << messages();
                       expectSilent();
                       const auto directories = ChildrenNamed(TopResult(results), "Central Directory");
                       ASSERT_EQ(directories.size(), 1u) << xml;
                       EXPECT_EQ(Records(OutlineRows(directories[0]), "Central Entry"), facts);
                       std::vector<std::string> locals;
                       size_t index = 0;
                       for (RESULT *entry : ChildrenNamed(directories[0], "Central Entry"))
                           for (const OutlineRow &row : OutlineRows(entry))
                               if (row.name == "Local File")
                                   locals.push_back("Central Entry [" + std::to_string(index++) +
                                                    "] " + row.value);
                       EXPECT_EQ(locals, facts);
                   });
}

// PNG files a PNG writer makes (zlib and struct, as libpng lays them out) with several text
// and data chunks, and the chunk walk's "KIND TYPE" for each chunk.
constexpr char kPngIndexScript[] = R"PY(
import os, struct, sys, zlib
folder = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = zlib.compress(b"".join(b"\0" + bytes(3 * 8) for _ in range(8)))
image = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0))
         + chunk(b"tEXt", b"Title\0one") + chunk(b"gAMA", struct.pack(">I", 45455))
         + chunk(b"IDAT", rows[:10]) + chunk(b"IDAT", rows[10:20]) + chunk(b"IDAT", rows[20:])
         + chunk(b"tEXt", b"Author\0two") + chunk(b"IEND", b""))
open(os.path.join(folder, "chunks.png"), "wb").write(image)
print("file chunks.png")
names = {b"IHDR": "IHDR", b"PLTE": "PLTE", b"tEXt": "tEXt", b"IEND": "IEND"}
at = 8
while at < len(image):
    length, kind = struct.unpack(">I4s", image[at:at + 8])
    print(names.get(kind, "Chunk"), kind.decode())
    at += 12 + length
)PY";

// Each chunk's row reads its type.
TEST_F(ShippedGrammarTest, PngChunksShowTheirType)
{
    checkEveryFile("png", kPngIndexScript, 1,
                   [&](const std::string &, const auto &facts, const auto &) {
                       EXPECT_FALSE(failed) << messages();
                       expectSilent();
                       const auto lists = ChildrenNamed(TopResult(results), "Chunks");
                       ASSERT_EQ(lists.size(), 1u) << xml;
                       std::vector<std::string> chunks;
                       for (const OutlineRow &row : OutlineRows(lists[0]))
                           if (row.type == RESULT_STRUCTURE_START_TYPE)
                               chunks.push_back(row.name + " " + row.value);
                       EXPECT_EQ(chunks, facts) << xml;
                   });
}

// Databases sqlite3 writes (pages of 1024 and 4096 bytes, one with free pages) and dbstat's
// pages in order: "page N" for each page after the first.
constexpr char kSqliteIndexScript[] = R"PY(
import os, sqlite3, sys
folder = sys.argv[1]
for name, size, free in (("small_pages.sqlite", 1024, False), ("pages.sqlite", 4096, False),
                         ("free_pages.sqlite", 1024, True)):
    path = os.path.join(folder, name)
    db = sqlite3.connect(path)
    db.execute("PRAGMA page_size=%d" % size)
    db.execute("create table t (n integer, s text)")
    db.executemany("insert into t values (?, ?)", ((i, "text %d" % i * 5) for i in range(300)))
    if free:
        db.execute("delete from t where n > 100")
    db.commit()
    count = db.execute("PRAGMA page_count").fetchone()[0]
    db.close()
    print("file", name)
    for page in range(2, count + 1):
        print("page", page)
)PY";

// The pages after the first, in their rows with their running index; no row of padding
// stands over them.
TEST_F(ShippedGrammarTest, SqlitePagesCoverTheirBytesWithTheirIndex)
{
    checkEveryFile("sqlite", kSqliteIndexScript, 3,
                   [&](const std::string &, const auto &facts, const auto &) {
                       EXPECT_FALSE(failed) << messages();
                       expectSilent();
                       const auto rows = OutlineRows(TopResult(results));
                       EXPECT_EQ(PaddingRows(rows), 0u) << ResultsInFull(results);
                       std::map<std::string, int32_t> next;
                       size_t pages = 0;
                       for (const OutlineRow &row : rows)
                           if (row.type == RESULT_STRUCTURE_START_TYPE &&
                               row.name.find("Page") != std::string::npos &&
                               row.name != "First Page") {
                               EXPECT_EQ(row.iteration, next[row.name]++) << row.name;
                               ++pages;
                           }
                       EXPECT_EQ(pages, facts.size());
                   });
}

} // namespace
