#!/usr/bin/python3
# The peer of the engine's PNG benchmarks: a parser of PNG chunks on the Kaitai Struct runtime,
# in the form its compiler gives a PNG description (signature, header chunk, then chunks up to
# IEND, the palette and text chunks in detail). Reads the file the first argument names and
# prints the chunks it found and the seconds the parse took, without the interpreter's start.
import io
import sys
import time

from kaitaistruct import KaitaiStream, KaitaiStruct


class Node(KaitaiStruct):
    """What every type of the description does when made: keeps its stream, parent and root and
    reads itself."""

    def __init__(self, _io, _parent=None, _root=None):
        self._io = _io
        self._parent = _parent
        self._root = _root if _root else self
        self._read()


class Png(Node):
    def _read(self):
        self.magic = self._io.read_bytes(8)
        if self.magic != b"\x89PNG\r\n\x1a\n":
            raise Exception("not a PNG signature")
        self.ihdr_len = self._io.read_u4be()
        self.ihdr_type = self._io.read_bytes(4)
        if self.ihdr_type != b"IHDR":
            raise Exception("no header chunk")
        self.ihdr = Png.IhdrChunk(self._io, self, self._root)
        self.ihdr_crc = self._io.read_bytes(4)
        self.chunks = []
        while True:
            chunk = Png.Chunk(self._io, self, self._root)
            self.chunks.append(chunk)
            if chunk.type == "IEND" or self._io.is_eof():
                break

    class Chunk(Node):
        def _read(self):
            self.len = self._io.read_u4be()
            self.type = (self._io.read_bytes(4)).decode("UTF-8")
            if self.type == "PLTE":
                self._raw_body = self._io.read_bytes(self.len)
                self.body = Png.PlteChunk(KaitaiStream(io.BytesIO(self._raw_body)),
                                          self, self._root)
            elif self.type == "tEXt":
                self._raw_body = self._io.read_bytes(self.len)
                self.body = Png.TextChunk(KaitaiStream(io.BytesIO(self._raw_body)),
                                          self, self._root)
            else:
                self.body = self._io.read_bytes(self.len)
            self.crc = self._io.read_bytes(4)

    class IhdrChunk(Node):
        def _read(self):
            self.width = self._io.read_u4be()
            self.height = self._io.read_u4be()
            self.bit_depth = self._io.read_u1()
            self.color_type = self._io.read_u1()
            self.compression_method = self._io.read_u1()
            self.filter_method = self._io.read_u1()
            self.interlace_method = self._io.read_u1()

    class PlteChunk(Node):
        def _read(self):
            self.entries = []
            while not self._io.is_eof():
                self.entries.append(Png.Rgb(self._io, self, self._root))

    class Rgb(Node):
        def _read(self):
            self.r = self._io.read_u1()
            self.g = self._io.read_u1()
            self.b = self._io.read_u1()

    class TextChunk(Node):
        def _read(self):
            self.keyword = (self._io.read_bytes_term(0, False, True, True)).decode("iso8859-1")
            self.text = (self._io.read_bytes_full()).decode("iso8859-1")


start = time.perf_counter()
png = Png.from_file(sys.argv[1])
seconds = time.perf_counter() - start
png.close()
print("chunks", len(png.chunks), "seconds", seconds)
