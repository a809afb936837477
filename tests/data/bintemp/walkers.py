"""Makes a sample file of a format and prints the fields a template must find in it in the
order of the file, each as name@byte offset=value, with (NAME) after the value where the
field shows a name for it.

    walkers.py FORMAT PATH     FORMAT: png, zip, bmp24, bmp16, wav or elf
"""

import io
import shutil
import struct
import sys
import wave
import zipfile
import zlib


LINES = []


def line(name, offset, value, shown=None):
    LINES.append((offset, f"{name}@{offset}={value}" + (f" ({shown})" if shown is not None
                                                         else "")))


def png(path):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes(range(y, y + 9)) for y in range(2))
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 2, 0, 0, 0))
            + chunk(b"tEXt", b"Title\0Sample image") + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))
    open(path, "wb").write(data)
    line("name", 1, "PNG")
    pos = 8
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        line("length", pos, length)
        line("type", pos + 4, kind.decode())
        body = pos + 8
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack_from(">IIBB", data, body)
            line("width", body, width)
            line("height", body + 4, height)
            line("colour_type", body + 9, colour, "TRUECOLOUR")
        elif kind == b"tEXt":
            keyword, text = data[body:body + length].split(b"\0")
            line("keyword", body, keyword.decode())
            line("text", body + len(keyword) + 1, text.decode())
        line("crc", body + length, struct.unpack_from(">I", data, body + length)[0])
        pos = body + length + 4


def zip_(path):
    with zipfile.ZipFile(path, "w") as archive:
        stored = zipfile.ZipInfo("notes.txt", (2023, 5, 17, 13, 45, 30))
        archive.writestr(stored, b"plain text\n" * 3, zipfile.ZIP_STORED)
        packed = zipfile.ZipInfo("data/table.bin", (2001, 12, 31, 23, 59, 58))
        archive.writestr(packed, bytes(range(256)) * 20, zipfile.ZIP_DEFLATED)
    methods = {0: "STORED", 8: "DEFLATED"}
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        for info in infos:
            at = info.header_offset
            hour, minute, second = info.date_time[3:]
            year, month, day = info.date_time[:3]
            line("signature", at, 0x04034b50)
            line("descriptor", at + 6, (info.flag_bits >> 3) & 1)
            line("method", at + 8, info.compress_type, methods[info.compress_type])
            line("mod_time", at + 10, (hour << 11) | (minute << 5) | second // 2,
                 f"{hour:02d}:{minute:02d}:{second:02d}")
            line("mod_date", at + 12, ((year - 1980) << 9) | (month << 5) | day,
                 f"{year:04d}-{month:02d}-{day:02d}")
            line("crc", at + 14, info.CRC)
            line("compressed_size", at + 18, info.compress_size)
            line("uncompressed_size", at + 22, info.file_size)
            line("name", at + 30, info.filename)
        data = open(path, "rb").read()
        end = data.rindex(struct.pack("<I", 0x06054b50))
        entries, size, offset = struct.unpack_from("<HII", data, end + 10)
        line("entries", end + 10, len(infos))
        line("directory_offset", end + 16, offset)
        at = offset
        for info in infos:
            line("signature", at, 0x02014b50)
            line("crc", at + 16, info.CRC)
            line("local_offset", at + 42, info.header_offset)
            line("name", at + 46, info.filename)
            at += 46 + len(info.filename) + len(info.extra) + len(info.comment)


def bmp(path, bits):
    width, height = 3, 2
    row_bytes = (width * bits // 8 + 3) // 4 * 4
    pixels = []
    image = b""
    for y in range(height):
        row = b""
        for x in range(width):
            if bits == 24:
                pixel = (10 * x + y, 100 + x, 200 + y)
                row += bytes(pixel)
            else:
                pixel = (x + 1, 2 * x + 3 * y, 31 - x)
                row += struct.pack("<H", pixel[0] | pixel[1] << 5 | pixel[2] << 11)
            pixels.append(pixel)
        image += row + bytes(row_bytes - len(row))
    offset = 14 + 40
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(image), 2835, 2835,
                       0, 0)
    header = b"BM" + struct.pack("<IHHI", offset + len(image), 0, 0, offset)
    open(path, "wb").write(header + info + image)
    line("type", 0, "BM")
    line("file_size", 2, offset + len(image))
    line("pixel_offset", 10, offset)
    line("width", 18, width)
    line("height", 22, height)
    line("bit_count", 28, bits)
    line("compression", 30, 0, "BI_RGB")
    for index, pixel in enumerate(pixels):
        at = offset + index // width * row_bytes + index % width * bits // 8
        if bits == 24:
            line("blue", at, pixel[0])
            line("green", at + 1, pixel[1])
            line("red", at + 2, pixel[2])
        else:
            for name, value, first_bit in zip(("blue", "green", "red"), pixel, (0, 5, 11)):
                line(name, at + first_bit // 8, value)


def wav(path):
    frames = b"".join(struct.pack("<hh", 1000 * i, -1000 * i) for i in range(6))
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(22050)
        out.writeframes(frames)
    data = open(path, "rb").read()
    line("riff", 0, "RIFF")
    line("size", 4, len(data) - 8)
    line("wave", 8, "WAVE")
    line("format_tag", 20, 1, "PCM")
    line("channels", 22, 2)
    line("samples_per_second", 24, 22050)
    line("bytes_per_second", 28, 22050 * 4)
    line("block_align", 32, 4)
    line("bits_per_sample", 34, 16)
    start = data.index(b"data") + 8
    line("size", start - 4, len(frames))
    line("frame", start, struct.unpack_from("<I", frames)[0])
    for i, sample in enumerate(struct.unpack_from("<hh", frames)):
        line("channel", start + 2 * i, sample)
    for i, sample in enumerate(struct.unpack_from("<10h", frames, 4)):
        line("rest", start + 4 + 2 * i, sample)


PT_NAMES = {0: "PT_NULL", 1: "PT_LOAD", 2: "PT_DYNAMIC", 3: "PT_INTERP", 4: "PT_NOTE",
            5: "PT_SHLIB", 6: "PT_PHDR", 7: "PT_TLS", 0x6474e550: "PT_GNU_EH_FRAME",
            0x6474e551: "PT_GNU_STACK", 0x6474e552: "PT_GNU_RELRO",
            0x6474e553: "PT_GNU_PROPERTY"}


def elf(path):
    shutil.copyfile("/bin/ls", path)
    data = open(path, "rb").read()
    assert data[4] == 2 and data[5] == 1, "a 64-bit little-endian ELF file is expected"
    e_type, machine, version, entry, phoff, shoff, flags, ehsize, phentsize, phnum, \
        shentsize, shnum, shstrndx = struct.unpack_from("<HHIQQQIHHHHHH", data, 16)
    line("e_type", 16, e_type, {2: "ET_EXEC", 3: "ET_DYN"}[e_type])
    line("value", 24, entry)
    line("e_phnum", 56, phnum)
    line("e_shnum", 60, shnum)
    for i in range(phnum):
        at = phoff + i * phentsize
        p_type, p_flags, p_offset = struct.unpack_from("<IIQ", data, at)
        line("p_type", at, p_type, PT_NAMES.get(p_type))
        line("p_flags", at + 4, p_flags)
        line("value", at + 8, p_offset)
    names = struct.unpack_from("<Q", data, shoff + shstrndx * shentsize + 24)[0]
    for i in range(shnum):
        at = shoff + i * shentsize
        sh_name, sh_type = struct.unpack_from("<II", data, at)
        name = data[names + sh_name:data.index(b"\0", names + sh_name)].decode()
        line("sh_name", at, sh_name, name or None)
        sh_size = struct.unpack_from("<Q", data, at + 32)[0]
        line("value", at + 32, sh_size)


if __name__ == "__main__":
    kind, target = sys.argv[1:3]
    {"png": png, "zip": zip_, "bmp24": lambda p: bmp(p, 24), "bmp16": lambda p: bmp(p, 16),
     "wav": wav, "elf": elf}[kind](target)
    # In the order of the file, as results are kept; lines at one offset keep their order.
    for _, text in sorted(LINES, key=lambda entry: entry[0]):
        print(text)
