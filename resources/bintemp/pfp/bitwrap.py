"""Byte-addressable reads over a readable, seekable file-like object."""

from py010parser import TemplateError


class ReadPastEnd(TemplateError):
    """A read that runs past the end of the data; the interpreter adds the template line."""


WINDOW = 1 << 16


class BitwrappedStream:
    """Reads byte ranges of the data on demand, small ones through a window of WINDOW bytes
    read at once; never reads the data whole."""

    def __init__(self, data):
        self._data = data
        data.seek(0, 2)
        self.size = data.tell()
        self._window_start = 0
        self._window = b""

    def check(self, pos, count):
        """ReadPastEnd unless count bytes at pos are all there."""
        if pos < 0 or count < 0 or pos + count > self.size:
            raise ReadPastEnd(f"reading {count} bytes at {pos} runs past the end of the data "
                              f"({self.size} bytes)")

    def read(self, pos, count):
        """count bytes at pos; ReadPastEnd when they are not all there."""
        self.check(pos, count)
        at = pos - self._window_start
        if 0 <= at and at + count <= len(self._window):
            return self._window[at:at + count]
        if count < WINDOW:
            self._window = self._read(pos, min(WINDOW, self.size - pos))
            self._window_start = pos
            return self._window[:count]
        return self._read(pos, count)

    def _read(self, pos, count):
        self._data.seek(pos)
        chunk = self._data.read(count)
        if len(chunk) != count:
            raise ReadPastEnd(f"reading {count} bytes at {pos} got {len(chunk)}")
        return bytes(chunk)

    def find(self, pos, terminator, step):
        """Offset of the first step-aligned terminator at or after pos, else None."""
        chunk_size = 4096
        while pos < self.size:
            chunk = self.read(pos, min(chunk_size, self.size - pos))
            for at in range(0, len(chunk) - step + 1, step):
                if chunk[at:at + step] == terminator:
                    return pos + at
            pos += len(chunk) - len(chunk) % step
            if len(chunk) < step:
                return None
        return None
