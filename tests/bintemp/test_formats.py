"""Two real-format templates checked against the system's own tools."""

import io
import os
import re
import subprocess
import tempfile
import unittest
import zipfile

import pfp.bitwrap
import pfp.interp
from py010parser.c_parser import CParser

ELF_TEMPLATE = r"""
// ELF64 file header and program headers.
typedef enum <ushort> { ET_NONE, ET_REL, ET_EXEC, ET_DYN, ET_CORE } E_TYPE;
enum <uint> P_TYPE { PT_NULL, PT_LOAD, PT_DYNAMIC, PT_INTERP, PT_NOTE, PT_SHLIB, PT_PHDR,
                     PT_TLS, PT_GNU_EH_FRAME = 0x6474e550, PT_GNU_STACK, PT_GNU_RELRO,
                     PT_GNU_PROPERTY = 0x6474e553 };

struct IDENT {
    uchar magic[4];
    uchar file_class;
    uchar data;
    uchar version;
    uchar os_abi;
    uchar abi_version;
    uchar pad[7];
};

struct PHDR {
    P_TYPE p_type;
    uint   p_flags <format=hex>;
    uint64 p_offset <format=hex>;
    uint64 p_vaddr <format=hex>;
    uint64 p_paddr;
    uint64 p_filesz;
    uint64 p_memsz;
    uint64 p_align;
};

struct EHDR {
    IDENT  e_ident;
    if (e_ident.magic[0] != 0x7f || Strncmp(e_ident.magic, "\x7f" "ELF", 4) != 0) {
        Warning("not an ELF file");
        Exit(1);
    }
    if (e_ident.file_class != 2)
        Exit(1);
    if (e_ident.data == 2)
        BigEndian();
    E_TYPE e_type;
    ushort e_machine;
    uint   e_version;
    uint64 e_entry <format=hex>;
    uint64 e_phoff;
    uint64 e_shoff;
    uint   e_flags;
    ushort e_ehsize;
    ushort e_phentsize;
    ushort e_phnum;
    ushort e_shentsize;
    ushort e_shnum;
    ushort e_shstrndx;
} header;

if (header.e_phnum > 0 && header.e_phentsize == sizeof(PHDR)) {
    FSeek(header.e_phoff);
    PHDR program_headers[header.e_phnum];
}
"""

ZIP_TEMPLATE = r"""
// ZIP local file headers, one after another until another record starts.
#define LOCAL_SIGNATURE 0x04034b50
LittleEndian();
typedef struct {
    uint   signature <format=hex>;
    ushort version;
    ushort flags;
    ushort method;
    ushort mod_time;
    ushort mod_date;
    uint   crc <format=hex>;
    uint   compressed_size;
    uint   uncompressed_size;
    ushort name_length;
    ushort extra_length;
    char   name[name_length];
    if (extra_length > 0)
        uchar extra[extra_length];
    if (compressed_size > 0)
        uchar data[compressed_size];
} LOCAL_HEADER;

local int count = 0;
while (!FEof() && ReadUInt(FTell()) == LOCAL_SIGNATURE) {
    LOCAL_HEADER entry;
    count++;
}
Printf("%d entries", count);
"""


def run_template(template, stream_file):
    interp = pfp.interp.PfpInterp(False, CParser(), True, "", "-xc++")
    interp.out = io.StringIO()
    interp.err = io.StringIO()
    root = interp.parse(pfp.bitwrap.BitwrappedStream(stream_file), template, True,
                        "File Name", False)
    return root


def readelf(path):
    """(header values, program header rows) as readelf prints them."""
    text = subprocess.run(["readelf", "-h", "-l", "-W", path], check=True,
                          capture_output=True, text=True, env={"LC_ALL": "C"}).stdout
    header = dict(re.findall(r"^\s+([A-Z][^:]+):\s+(.*)$", text, re.M))
    rows = re.findall(r"^\s+[A-Z_]+\s+(0x[0-9a-f]+) (0x[0-9a-f]+) (0x[0-9a-f]+) "
                      r"(0x[0-9a-f]+) (0x[0-9a-f]+) ([RWE ]{3}) (0x[0-9a-f]+)$", text, re.M)
    return header, rows


class ElfTest(unittest.TestCase):
    def test_header_and_program_headers_agree_with_readelf(self):
        path = os.path.realpath("/usr/bin/python3.11")
        expected_header, expected_rows = readelf(path)
        with open(path, "rb") as stream_file:
            root = run_template(ELF_TEMPLATE, stream_file)
        header = root.names["header"].names

        def value(name):
            return header[name]._pfp__value
        self.assertEqual(value("e_entry"), int(expected_header["Entry point address"], 16))
        self.assertEqual(value("e_phoff"),
                         int(expected_header["Start of program headers"].split()[0]))
        self.assertEqual(value("e_shoff"),
                         int(expected_header["Start of section headers"].split()[0]))
        self.assertEqual(value("e_phnum"), int(expected_header["Number of program headers"]))
        self.assertEqual(value("e_shnum"), int(expected_header["Number of section headers"]))
        self.assertEqual(header["e_type"]._pfp__value == 3,
                         expected_header["Type"].startswith("DYN"))
        rows = []
        for item in root.names["program_headers"]:
            fields = item.names
            flags = fields["p_flags"]._pfp__value
            text = ("R" if flags & 4 else " ") + ("W" if flags & 2 else " ") + (
                "E" if flags & 1 else " ")
            rows.append(tuple(f"0x{fields[n]._pfp__value:0{w}x}" for n, w in (
                ("p_offset", 6), ("p_vaddr", 16), ("p_paddr", 16), ("p_filesz", 6),
                ("p_memsz", 6))) + (text, hex(fields["p_align"]._pfp__value)))
        self.assertEqual(len(rows), value("e_phnum"))
        self.assertEqual(rows, expected_rows)

    def test_not_an_elf_file_stops_after_the_ident(self):
        root = run_template(ELF_TEMPLATE, io.BytesIO(b"MZ" + b"\0" * 100))
        header = root.names["header"]
        self.assertEqual([c._pfp__name for c in header._pfp__children], ["e_ident"])


class ZipTest(unittest.TestCase):
    def test_local_headers_agree_with_zipfile(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "sample.zip")
            with zipfile.ZipFile(path, "w") as archive:
                archive.writestr("stored.txt", b"plain bytes", zipfile.ZIP_STORED)
                archive.writestr("dir/packed.bin", bytes(range(256)) * 40, zipfile.ZIP_DEFLATED)
                archive.writestr("empty", b"")
            with zipfile.ZipFile(path) as archive:
                expected = [(i.header_offset, i.filename, i.CRC, i.compress_size, i.file_size,
                             i.compress_type) for i in archive.infolist()]
            with open(path, "rb") as stream_file:
                # Char arrays read their bytes when asked, so the tree is walked while open.
                root = run_template(ZIP_TEMPLATE, stream_file)
                entries = [c for c in root._pfp__children if c._pfp__name == "entry"]
                found = [(e._pfp__offset, e.names["name"]._pfp__value,
                          e.names["crc"]._pfp__value, e.names["compressed_size"]._pfp__value,
                          e.names["uncompressed_size"]._pfp__value,
                          e.names["method"]._pfp__value) for e in entries]
        self.assertEqual(found, expected)

    def test_truncated_archive_raises_at_the_data_line(self):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr("a.txt", b"x" * 100, zipfile.ZIP_STORED)
        truncated = buffer.getvalue()[:60]
        with self.assertRaises(pfp.interp.TemplateError) as caught:
            run_template(ZIP_TEMPLATE, io.BytesIO(truncated))
        line = ZIP_TEMPLATE.split("\n").index("        uchar data[compressed_size];") + 1
        self.assertEqual(caught.exception.line, line)


if __name__ == "__main__":
    unittest.main()
