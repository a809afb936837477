// The files of the corpus suites and their facts: each script (run by PythonLines) makes the
// files of one grammar in its folder and prints what Python or the machine's tools read in them
// ("file NAME" and then its facts); each facts function prints the same from an XML export.
#pragma once
#include "corpustest.h"

// Every complete chunk up to IEND: "TYPE length crc offset", after IHDR "size W H depth colour".
inline const std::string kPngScript = std::string(kPngChunks) + R"PY(
import sys
folder = sys.argv[1]
rows = b"".join(b"\0" + bytes((x * 37 + y) % 256 for x in range(9)) for y in range(2))
idat = zlib.compress(rows)
png = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 2, 0, 0, 0))
       + png_chunk(b"tEXt", b"Comment\0corpus") + png_chunk(b"prIV", b"") + png_chunk(b"IDAT", idat[:10])
       + png_chunk(b"IDAT", idat[10:])
       + png_chunk(b"IEND", b""))
text = 33  # the tEXt chunk's length field
files = {
    "complete.png": png,
    "junk_after_end.png": png + b"trailing bytes",
    "cut_in_data.png": png[:len(png) - 20],
    "cut_in_signature.png": png[:5],
    "length_past_end.png": png[:text] + struct.pack(">I", 0x7FFFFFF0) + png[text + 4:],
    "length_all_ones.png": png[:text] + struct.pack(">I", 0xFFFFFFFF) + png[text + 4:],
}
write_png_files(folder, files)
)PY";
// Gives the chunks in document order, which has to be file order, since the lists are compared as
// a whole. For complete.png the script finds IHDR at 8 with length 13, so tEXt starts at 8 + 12 +
// 13 = 33, and its 14 bytes put prIV at 59. An export without a Chunks structure gives an empty
// list.
inline std::vector<std::string> PngFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    for (int chunks : e.structures("PNG_File/Chunks"))
        for (int chunk : e.childStructures(chunks)) {
            // Python's hex() prints lower-case digits without leading zeros, and Hex brings the
            // CRC into that form. Length and start position are taken as they are, so the export
            // has to show them in decimal.
            facts.push_back(e.field(chunk, "Type") + " " + e.field(chunk, "Length") + " " +
                            Hex(e.field(chunk, "CRC")) + " " + e.nodes[size_t(chunk)].startpos);
            // Goes by the name of the structure, not by its Type field, because only that
            // structure is expected to hold the size elements. The line must follow its chunk
            // directly, as the script prints it there: "size 3 2 8 2" for the files made here.
            if (e.nodes[size_t(chunk)].name == "IHDR")
                facts.push_back("size " + e.field(chunk, "Width") + " " + e.field(chunk, "Height") +
                                " " + e.field(chunk, "BitDepth") + " " + e.field(chunk, "ColorType"));
        }
    return facts;
}

// zipfile's entries: "local NAME csize usize crc method" in file order, then "central ... offset
// COMMENT", then the end record's "end ENTRIES size offset COMMENT" (its numbers read with struct,
// which also reads the end record whose directory is itself).
inline constexpr char kZipScript[] = R"PY(
import os, struct, sys, zipfile
folder = sys.argv[1]
path = os.path.join(folder, "complete.zip")
with zipfile.ZipFile(path, "w") as z:
    z.writestr("hello.txt", "Hello, corpus\n" * 30, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("dir/raw.bin", bytes(range(64)), compress_type=zipfile.ZIP_STORED)
    info = zipfile.ZipInfo("\u00fcn\u00ef.txt")
    info.comment = b"a file comment"
    z.writestr(info, "x")
    z.comment = b"archive comment"
data = open(path, "rb").read()
end = data.rindex(b"PK\x05\x06")
directory = struct.unpack("<I", data[end + 16:end + 20])[0]
def patched(at, fmt, *values):
    return data[:at] + struct.pack(fmt, *values) + data[at + struct.calcsize(fmt):]
files = {
    "directory_loops.zip": patched(end + 12, "<II", len(data) - end, end),
    "local_offset_behind_end.zip": patched(directory + 42, "<I", 0xFFFFFF00),
    "directory_behind_end.zip": patched(end + 16, "<I", len(data) + 100),
    "cut_in_directory.zip": data[:directory + 31],
}
for name, bytes_ in files.items():
    open(os.path.join(folder, name), "wb").write(bytes_)
with zipfile.ZipFile(path) as z:
    infos, comment = z.infolist(), z.comment.decode()
for name, bytes_ in [("complete.zip", data), ("directory_loops.zip", files["directory_loops.zip"])]:
    print("file", name)
    for i in infos:
        print("local", i.filename, i.compress_size, i.file_size, hex(i.CRC), i.compress_type)
    for i in infos:
        print("central", i.filename, i.compress_size, i.file_size, hex(i.CRC), i.compress_type,
              i.header_offset, i.comment.decode())
    entries, size, offset = struct.unpack("<HII", bytes_[end + 10:end + 20])
    print("end", entries, size, offset, comment)
)PY";

// Three passes group the lines by kind, whatever the order of the records in the export, because
// the script prints all local lines, then all central ones, then the end. Within a kind the
// document order counts.
inline std::vector<std::string> ZipFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    // The five facts that local and central records share, in the order the script prints them.
    // hello.txt has 30 times 14 bytes, so its uncompressed size is 420 with method 8 (deflated);
    // dir/raw.bin is stored and reads "dir/raw.bin 64 64", its CRC and method 0.
    auto common = [&](int record) {
        return e.field(record, "FileName") + " " + e.field(record, "CompressedSize") + " " +
               e.field(record, "UncompressedSize") + " " + Hex(e.field(record, "CRC32")) + " " +
               e.field(record, "Method");
    };
    for (int record : e.structures("ZIP_File/Local_File"))
        facts.push_back("local " + common(record));
    // An entry without a comment leaves no element, so the fallback is an empty string and not
    // "<missing>". The blank before it has to stay: Python's print also puts a separator before an
    // empty last argument, so both lines end in a space.
    for (int record : e.structures("ZIP_File/Central_Entry"))
        facts.push_back("central " + common(record) + " " +
                        Decimal(e.field(record, "LocalHeaderOffset")) + " " +
                        e.field(record, "Comment", ""));
    // In directory_loops.zip the script overwrites the size and offset, 12 bytes into the end
    // record, with the record's own length and position. The line then names the end record as the
    // directory, while the entry count in front of them stays 3.
    for (int record : e.structures("ZIP_File/End_Record"))
        facts.push_back("end " + e.field(record, "TotalEntries") + " " +
                        e.field(record, "DirectorySize") + " " +
                        Decimal(e.field(record, "DirectoryOffset")) + " " +
                        e.field(record, "Comment", ""));
    return facts;
}

// Copies of system binaries (ls, libc, true) and damaged variants of /bin/ls. Facts of intact files come from
// readelf -hlSW: "header TYPE entry phoff shoff phnum shnum shstrndx MACHINE", then
// "segment TYPE offset vaddr filesz memsz FLAGS" and "section TYPE address offset size"; the
// headers read from inside the file header come from struct.
inline const std::string kElfScript = std::string(kReadelf) + R"PY(
import os, shutil, struct, sys
folder = sys.argv[1]
intact = {"ls.elf": "/bin/ls", "libc.elf": "/lib/x86_64-linux-gnu/libc.so.6", "true.elf": "/bin/true"}
ls = open("/bin/ls", "rb").read()
def patched(at, fmt, value):
    return ls[:at] + struct.pack(fmt, value) + ls[at + struct.calcsize(fmt):]
damaged = {
    "cut_in_sections.elf": ls[:4096],
    "section_offset_behind_end.elf": patched(40, "<Q", 0xFFFFFFFFFFFFFF00),
    "not_elf.elf": b"\x7fELG" + ls[4:],
    "program_offset_into_header.elf": patched(32, "<Q", 32),
    "program_count_all_ones.elf": patched(56, "<H", 0xFFFF),
}
for name, source in intact.items():
    shutil.copyfile(source, os.path.join(folder, name))
for name, data in damaged.items():
    open(os.path.join(folder, name), "wb").write(data)
for name in intact:
    h, segments, sections = readelf(os.path.join(folder, name))
    print("file", name)
    print("header", h["Type"].split()[0], h["Entry point address"],
          h["Start of program headers"].split()[0], h["Start of section headers"].split()[0],
          h["Number of program headers"], h["Number of section headers"],
          h["Section header string table index"], h["Machine"])
    print_segments_and_sections(segments, sections)
for name in ["cut_in_sections.elf", "section_offset_behind_end.elf", "not_elf.elf"]:
    print("file", name)
print("file program_headers_at_32")
for i in range(13):
    kind, flags, offset, vaddr, _, filesz, memsz, _ = struct.unpack_from(
        "<IIQQQQQQ", damaged["program_offset_into_header.elf"], 32 + 56 * i)
    print(kind, hex(offset), hex(vaddr), hex(filesz), hex(memsz), flags)
print("file program_header_count")
print((len(ls) - 64) // 56)
)PY";

// Prints the header, then all segments, then all sections, the order of the script for intact
// files. The script's blocks program_headers_at_32 and program_header_count hold bare numbers
// without a leading word, so the lines made here cannot equal them.
inline std::vector<std::string> ElfFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    for (int file : e.structures("ELF_File")) {
        // Takes the name the export gives for a value, up to the first blank, as the script does
        // with split()[0]: "DYN (Shared object file)" becomes "DYN". Without a blank, find returns
        // npos and substr keeps the whole text.
        auto word = [&](const char *name) {
            const ExportNode *node = e.child(file, name);
            return node ? node->fixedval.substr(0, node->fixedval.find(' ')) : "<missing>";
        };
        // The type is cut to its first word, but the machine is compared whole, since readelf's
        // name for it can have several words and the script prints them all. The entry point is
        // hexadecimal and the two table offsets are decimal because readelf shows them so.
        facts.push_back("header " + word("Type") + " " + Hex(e.field(file, "Entry")) + " " +
                        Decimal(e.field(file, "ProgramHeaderOffset")) + " " +
                        Decimal(e.field(file, "SectionHeaderOffset")) + " " +
                        e.field(file, "ProgramHeaderCount") + " " +
                        e.field(file, "SectionHeaderCount") + " " +
                        e.field(file, "SectionNameIndex") + " " + e.child(file, "Machine")->fixedval);
    }
    for (int header : e.structures("ELF_File/Program_Header")) {
        const ExportNode *type = e.child(header, "SegmentType");
        // child() returns a pointer into e.nodes, while field() wants an index, so the distance
        // from the start of the vector gives it. The flag masks are elements inside this node.
        const int flags = int(e.child(header, "SegmentFlags") - e.nodes.data());
        std::string letters;
        // The order of the list gives the order of the letters and has to match readelf's "RWE"
        // columns, from which the script removes the blanks: a segment that can be read and
        // executed gives "RE". The first pair is spelt out because the element type is deduced
        // from it; the bare braces after it could not supply one.
        for (const auto &[mask, letter] : {std::pair{"Read", "R"}, {"Write", "W"}, {"Execute", "E"}})
            if (e.field(flags, mask) != "0x0")
                letters += letter;
        // readelf pads its numbers with zeros. The script turns them into integers and prints them
        // with hex(), and Hex does the same to the export, so 0x0000000000000040 is "0x40" on both
        // sides.
        facts.push_back("segment " + type->fixedval + " " + Hex(e.field(header, "SegmentOffset")) +
                        " " + Hex(e.field(header, "VirtualAddress")) + " " +
                        Hex(e.field(header, "FileSize")) + " " + Hex(e.field(header, "MemorySize")) +
                        " " + letters);
    }
    // Section names are not compared, as the script's pattern skips them too. The empty first
    // section counts as well and reads "section NULL 0x0 0x0 0x0", so leaving it out would shift
    // every line after it.
    for (int header : e.structures("ELF_File/Section_Header"))
        facts.push_back("section " + e.child(header, "SectionType")->fixedval + " " +
                        Hex(e.field(header, "SectionAddress")) + " " +
                        Hex(e.field(header, "SectionOffset")) + " " +
                        Hex(e.field(header, "SectionSize")));
    return facts;
}

// A struct walker over the blocks: "screen W H flags", then per complete block "extension LABEL
// sizes…", "image LEFT TOP W H CODESIZE sizes…" or "trailer"; it stops at a block that does not
// fit.
inline constexpr char kGifScript[] = R"PY(
import os, struct, sys
folder = sys.argv[1]
def blocks(*parts):
    return b"".join(bytes([len(p)]) + p for p in parts) + b"\0"
gif = b"GIF89a" + struct.pack("<HHBBB", 3, 2, 0x91, 0, 0) + bytes(range(12))
gif += b"\x21\xff" + blocks(b"NETSCAPE2.0", b"\x01\x00\x00")
gif += b"\x21\xf9" + blocks(b"\x01\x00\x00\x00")
gif += b"\x21\xfe" + blocks(b"hello", b"corpus")
gif += b"\x2c" + struct.pack("<HHHHB", 0, 0, 3, 2, 0x80) + bytes(6) + b"\x02" + blocks(b"\x44\x01", b"\x05")
gif += b"\x3b"
comment = gif.index(b"\x21\xfe") + 2
files = {
    "complete.gif": gif,
    "cut_in_image.gif": gif[:-3],
    "sub_block_past_end.gif": gif[:comment] + b"\xff" + gif[comment + 1:],
    "no_trailer.gif": gif[:-1],
    "version_unknown.gif": b"GIF90a" + gif[6:],
}
def sub_blocks(data, at):
    sizes = []
    while at < len(data) and data[at]:
        if at + 1 + data[at] > len(data):
            return None, at
        sizes.append(data[at])
        at += 1 + data[at]
    return (sizes, at + 1) if at < len(data) else (None, at)
for name, data in files.items():
    open(os.path.join(folder, name), "wb").write(data)
    print("file", name)
    if data[:6] not in (b"GIF87a", b"GIF89a"):
        continue
    width, height, flags = struct.unpack_from("<HHB", data, 6)
    print("screen", width, height, hex(flags))
    at = 13 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
    while at < len(data):
        if data[at] == 0x21 and at + 2 <= len(data):
            sizes, end = sub_blocks(data, at + 2)
            if sizes is None:
                break
            print("extension", hex(data[at + 1]), *sizes)
        elif data[at] == 0x2c and at + 11 <= len(data):
            left, top, w, h, f = struct.unpack_from("<HHHHB", data, at + 1)
            start = at + 10 + ((3 << ((f & 7) + 1)) if f & 0x80 else 0)
            if start + 1 > len(data):
                break
            sizes, end = sub_blocks(data, start + 1)
            if sizes is None:
                break
            print("image", left, top, w, h, data[start], *sizes)
        elif data[at] == 0x3b:
            print("trailer")
            break
        else:
            break
        at = end
)PY";

// Lists the screen and then the blocks in file order. The script stops at the first block that
// does not fit, so for a cut file the export may show only the blocks complete before that point
// if the two are to agree.
inline std::vector<std::string> GifFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    // The flags are printed with hex() in the script, the sizes in decimal: "screen 3 2 0x91" for
    // the files made here. The low three bits of 0x91 are 1, so the palette takes 3 << 2 = 12
    // bytes and the blocks start at 13 + 12 = 25.
    for (int file : e.structures("GIF_File"))
        facts.push_back("screen " + e.field(file, "ScreenWidth") + " " +
                        e.field(file, "ScreenHeight") + " " + Hex(e.field(file, "ScreenFlags")));
    // Joins the sizes of the data sub-blocks, each with a blank in front, so the result can be
    // appended as it is and adds nothing when there are none. The comment "hello", "corpus" gives
    // " 5 6". The script leaves the closing zero byte out, so it must not turn up as a child
    // structure.
    auto sizes = [&](int block, const char *data) {
        std::string text;
        const ExportNode *blocks = e.child(block, data);
        if (blocks)
            for (int sub : e.childStructures(int(blocks - e.nodes.data())))
                text += " " + e.field(sub, "BlockSize");
        return text;
    };
    for (int list : e.structures("GIF_File/Blocks"))
        for (int block : e.childStructures(list)) {
            // The structure name picks the form of the line. Whatever is neither Extension nor
            // Image is reported as a trailer, so a further kind of block in the grammar needs a
            // branch of its own.
            const std::string &kind = e.nodes[size_t(block)].name;
            if (kind == "Extension")
                facts.push_back("extension " + Hex(e.field(block, "Label")) +
                                sizes(block, "ExtensionData"));
            else if (kind == "Image")
                facts.push_back("image " + e.field(block, "Left") + " " + e.field(block, "Top") +
                                " " + e.field(block, "Width") + " " + e.field(block, "Height") +
                                " " + e.field(block, "MinimumCodeSize") + sizes(block, "ImageData"));
            else
                facts.push_back("trailer");
        }
    return facts;
}

// struct's reading of the headers: "sizes FILESIZE PIXELOFFSET", "header W H BITS COMPRESSION
// COLOURS", one "colour B G R" per palette entry that fits (at most as many as the header
// names), then "pixels HEX…".
inline constexpr char kBmpScript[] = R"PY(
import os, struct, sys
folder = sys.argv[1]
palette = b"".join(bytes([b, g, r, 0]) for b, g, r in [(0, 0, 0), (255, 255, 255), (0, 0, 255)])
rows = bytes([0, 1, 0, 0, 2, 2, 0, 0])
info = struct.pack("<IiiHHIIiiII", 40, 2, -2, 1, 8, 0, len(rows), 2835, 2835, 3, 0)
offset = 14 + len(info) + len(palette)
bmp = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + palette + rows
def patched(at, value):
    return bmp[:at] + struct.pack("<I", value) + bmp[at + 4:]
files = {
    "complete.bmp": bmp,
    "colours_all_ones.bmp": patched(46, 0xFFFFFFFF),
    "pixels_behind_end.bmp": patched(10, len(bmp) + 10),
    "header_size_past_end.bmp": patched(14, 0xFFFFFFF0),
    "cut_in_palette.bmp": bmp[:14 + 40 + 6],
}
for name, data in files.items():
    open(os.path.join(folder, name), "wb").write(data)
    print("file", name)
    size, _, _, pixels = struct.unpack_from("<IHHI", data, 2)
    header, = struct.unpack_from("<I", data, 14)
    if header not in (40, 108, 124) or pixels >= len(data):
        continue
    print("sizes", size, pixels)
    _, w, h, _, bits, compression, _, _, _, colours, _ = struct.unpack_from("<IiiHHIIiiII", data, 14)
    print("header", w, h, bits, compression, colours)
    at = 14 + header
    for i in range(min(colours, (len(data) - at) // 4)):
        print("colour", *data[at + 4 * i:at + 4 * i + 3])
    print("pixels", " ".join("%02X" % b for b in data[pixels:]) + " ")
)PY";

// The four passes follow the order of the script's prints. For a file whose header size it does
// not know, or whose pixels start at or behind the end, the script prints no facts at all, not
// even the sizes.
inline std::vector<std::string> BmpFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    // In complete.bmp the pixels start at 14 + 40 + 12 = 66, after three palette entries of 4
    // bytes, and 8 bytes of rows follow, so the line is "sizes 74 66".
    for (int file : e.structures("Bitmap_File"))
        facts.push_back("sizes " + e.field(file, "FileSize") + " " +
                        Decimal(e.field(file, "PixelOffset")));
    // The height is signed and the script writes -2, which marks rows stored from the top down.
    // The export has to show the sign to match "header 2 -2 8 0 3".
    for (int header : e.structures("Bitmap_File/Information_Header"))
        facts.push_back("header " + e.field(header, "Width") + " " + e.field(header, "Height") +
                        " " + e.field(header, "BitCount") + " " + e.field(header, "Compression") +
                        " " + e.field(header, "ColorsUsed"));
    // Each Color_Table structure is one palette entry; its fourth byte is not compared. With the
    // colour count set to all ones the script prints as many entries as fit: 74 - 54 = 20 bytes
    // make 5, the three real ones and two read from the pixel rows.
    for (int colour : e.structures("Bitmap_File/Color_Table"))
        facts.push_back("colour " + e.field(colour, "Blue") + " " + e.field(colour, "Green") +
                        " " + e.field(colour, "Red"));
    // The script writes two upper-case digits per byte and adds a blank after the last one,
    // because this value is compared untouched, including its final blank.
    for (int pixels : e.structures("Bitmap_File/Pixel_Array"))
        facts.push_back("pixels " + e.field(pixels, "Pixels"));
    return facts;
}

// wave's parameters "format CHANNELS RATE WIDTH", a struct walker's chunks "chunk ID SIZE
// OFFSET" (each chunk starts on an even offset; one that does not fit ends the walk), then
// wave's "frames N".
inline constexpr char kWavScript[] = R"PY(
import os, struct, sys, wave
folder = sys.argv[1]
path = os.path.join(folder, "plain.wav")
with wave.open(path, "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(8000)
    w.writeframes(bytes(range(40)))
plain = open(path, "rb").read()
data = plain.index(b"data")
odd = b"LIST" + struct.pack("<I", 5) + b"INFOx" + b"\0"
padded = plain[:data] + odd + plain[data:]
padded = padded[:4] + struct.pack("<I", len(padded) - 8) + padded[8:]
data = padded.index(b"data")
files = {
    "plain.wav": plain,
    "odd_chunk.wav": padded,
    "data_size_all_ones.wav": padded[:data + 4] + struct.pack("<I", 0xFFFFFFFF) + padded[data + 8:],
    "cut_in_data.wav": padded[:-10],
    "not_wave.wav": padded[:8] + b"AVI " + padded[12:],
}
for name, bytes_ in files.items():
    open(os.path.join(folder, name), "wb").write(bytes_)
    print("file", name)
    if bytes_[8:12] != b"WAVE":
        continue
    intact = name in ("plain.wav", "odd_chunk.wav")
    if intact:
        w = wave.open(os.path.join(folder, name))
        print("format", w.getnchannels(), w.getframerate(), w.getsampwidth())
    at = 12
    while at + 8 <= len(bytes_):
        kind, size = struct.unpack_from("<4sI", bytes_, at)
        if at + 8 + size > len(bytes_):
            break
        print("chunk", kind.decode(), size, at)
        at += 8 + size + (size & 1)
    if intact:
        print("frames", w.getnframes())
)PY";

// The format comes first and the frames last, although both stem from chunks that the middle loop
// lists as well. For its damaged files the script prints chunk lines only, while a format chunk in
// the export still adds a line here; factsOf and factCount of a CorpusCase can then point to the
// first facts of another file.
inline std::vector<std::string> WavFacts(const ExportedResults &e)
{
    std::vector<std::string> facts;
    const std::vector<int> formats = e.structures("WAVE_File/Chunks/Format_Chunk");
    // wave reports the sample width in bytes and the header holds bits, hence the division: 16 / 8
    // = 2 gives "format 2 8000 2".
    for (int format : formats)
        facts.push_back("format " + e.field(format, "Channels") + " " +
                        e.field(format, "SampleRate") + " " +
                        std::to_string(std::stoi(e.field(format, "BitsPerSample")) / 8));
    // Lists every chunk, known or not, with the position of its header. In odd_chunk.wav the LIST
    // chunk starts at 36 and takes 8 + 5 bytes and one of padding, so data starts at 50. The
    // identifier keeps its blanks: the script prints "fmt " with four characters.
    for (int chunks : e.structures("WAVE_File/Chunks"))
        for (int chunk : e.childStructures(chunks))
            facts.push_back("chunk " + e.field(chunk, "ID") + " " + e.field(chunk, "Size") + " " +
                            e.nodes[size_t(chunk)].startpos);
    // A frame is one sample for every channel, and its size comes from the first format chunk, so
    // without one no line can be made. 40 bytes of data with a block of 2 channels times 2 bytes
    // give "frames 10".
    for (int data : e.structures("WAVE_File/Chunks/Data_Chunk"))
        if (!formats.empty())
            facts.push_back("frames " + std::to_string(std::stoi(e.field(data, "Size")) /
                                                       std::stoi(e.field(formats[0], "BlockAlign"))));
    return facts;
}
