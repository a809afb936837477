#!/usr/bin/python3
# Files of about 20,000 records for the shipped grammars' benchmarks, made with Python's own
# writers: a ZIP of 20,000 entries, a jar of 20,000 classes' worth of entries the JDK's jar
# writes, a TAR of 20,000 members, an ELF of 20,000 sections and an
# SQLite database of 20,000 table cells, into the folder the first argument names.
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tarfile
import io
import zipfile

folder = sys.argv[1]
records = 20000

with zipfile.ZipFile(os.path.join(folder, "entries.zip"), "w", zipfile.ZIP_STORED) as archive:
    for i in range(records):
        archive.writestr("entry%05d.txt" % i, b"x" * (i % 17))

# The jar tool over a folder of 20,000 small files in 100 packages.
content = os.path.join(folder, "jar-content")
for i in range(records):
    package = os.path.join(content, "p%02d" % (i % 100))
    os.makedirs(package, exist_ok=True)
    open(os.path.join(package, "Entry%05d.class" % i), "wb").write(b"\xca\xfe\xba\xbe" * (i % 9))
subprocess.run(["jar", "cf", os.path.join(folder, "entries.jar"), "-C", content, "."], check=True)
shutil.rmtree(content)

with tarfile.open(os.path.join(folder, "members.tar"), "w", format=tarfile.USTAR_FORMAT) as tar:
    for i in range(records):
        data = b"y" * (i % 23)
        info = tarfile.TarInfo("member%05d.txt" % i)
        info.size = len(data)
        info.mtime = 1700000000
        tar.addfile(info, io.BytesIO(data))

# ELF64 little endian: the header, a string table of section names, then the section headers
# (the null section, the names' table and numbered PROGBITS sections of no size).
names = b"\0.shstrtab\0.s\0"
header_size, entry_size = 64, 64
sections = records
table_at = header_size
headers_at = (table_at + len(names) + 7) // 8 * 8
elf = bytearray(struct.pack("<4sBBBBB7sHHIQQQIHHHHHH", b"\x7fELF", 2, 1, 1, 0, 0, bytes(7),
                            1, 62, 1, 0, 0, headers_at, 0, header_size, 0, 0, entry_size,
                            sections, 1))
elf += names + bytes(headers_at - table_at - len(names))
elf += bytes(entry_size)
elf += struct.pack("<IIQQQQIIQQ", 1, 3, 0, 0, table_at, len(names), 0, 0, 1, 0)
for i in range(sections - 2):
    elf += struct.pack("<IIQQQQIIQQ", 11, 1, 2, 0, headers_at, 0, 0, 0, 1, 0)
open(os.path.join(folder, "sections.elf"), "wb").write(elf)

path = os.path.join(folder, "cells.sqlite")
if os.path.exists(path):
    os.unlink(path)
database = sqlite3.connect(path)
database.execute("create table t (n integer, s text)")
database.executemany("insert into t values (?, ?)", ((i, "v%d" % i) for i in range(records)))
database.commit()
database.close()
print("made")
