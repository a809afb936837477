#!/usr/bin/python3.11
"""Writes the structure mapper target's seeds into the folder given: each a grammar text, a
zero byte and a file for it (the corpus grammars with files of their formats made here, and
small grammars with Lua and Python scripts)."""
import io
import pathlib
import struct
import sys
import wave
import zipfile
import zlib

GRAMMARS = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "grammars"


def png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", 3, 2, 8, 2, 0, 0, 0)
    pixels = zlib.compress(b"\0" + b"\x10\x20\x30" * 3 + b"\0" + b"\x40\x50\x60" * 3)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


def zip_file():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr("a.txt", "alpha")
        archive.writestr("b.txt", "beta beta", compress_type=zipfile.ZIP_DEFLATED)
    return out.getvalue()


def wav():
    out = io.BytesIO()
    with wave.open(out, "wb") as sound:
        sound.setnchannels(1)
        sound.setsampwidth(2)
        sound.setframerate(8000)
        sound.writeframes(b"\x01\x00\xff\x7f" * 8)
    return out.getvalue()


def bmp():
    pixels = b"\xff\x00\x00\x00" * 2
    info = struct.pack("<IiiHHIIiiII", 40, 1, 2, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 54) + info + pixels


def gif():
    return (b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
            + b",\0\0\0\0\1\0\1\0\0\x02\x02\x44\x01\0;")


def elf64():
    header = b"\x7fELF\x02\x01\x01" + b"\0" * 9 + struct.pack(
        "<HHIQQQIHHHHHH", 2, 62, 1, 0x400000, 64, 0, 0, 64, 56, 1, 64, 0, 0)
    program = struct.pack("<IIQQQQQQ", 1, 5, 0, 0x400000, 0x400000, 120, 120, 0x1000)
    return header + program


SCRIPTED = {
    "lua_element": ('<scriptelement name="e"><script name="s" type="Element"><source language="Lua">'
                    "return 2</source></script></scriptelement>"),
    "python_element": ('<scriptelement name="e"><script name="s" type="Element">'
                       '<source language="Python">pass</source></script></scriptelement>'),
    "lua_custom": ('<custom name="c" length="4" script="T"/>'),
}

SCRIPTS = ('<scripts><script name="T" type="DataType"><source language="Lua">'
           "function parseByteRange(element, view, start, length, results)\n"
           "  results:addElement(element, 4, 0, dorvane.Value())\n  return 4\nend</source>"
           "</script></scripts>")


def scripted(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<gfmt version="1.24"><grammar name="g" start="S">'
            + SCRIPTS + '<structure name="S">' + body
            + '<number name="n" type="integer" length="2"/></structure></grammar></gfmt>').encode()


def main():
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    files = {"png": png, "zip": zip_file, "wav": wav, "bmp": bmp, "gif": gif, "elf64": elf64}
    for name, make in files.items():
        (folder / name).write_bytes((GRAMMARS / (name + ".grammar")).read_bytes() + b"\0" + make())
    for name, body in SCRIPTED.items():
        (folder / name).write_bytes(scripted(body) + b"\0" + bytes(range(64)))


main()
