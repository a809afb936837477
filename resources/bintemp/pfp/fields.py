"""Fields of the parse tree that the interpreter builds.

Every field records its name (_pfp__name), byte offset (_pfp__offset), width in bytes, bit
size (bit fields only), signedness and byte order. Number, string and enum fields hold their
decoded value in _pfp__value; structs and unions hold their fields in _pfp__children in the
order they were read; arrays hold their items (iterate them) and, for char items, the bytes
in raw_data. The scalar classes double as the interpreter's scalar types (width, signed, fmt).
"""

BIG_ENDIAN = ">"
LITTLE_ENDIAN = "<"


class Field:
    width = 0
    bitsize = None
    signed = False
    endian = LITTLE_ENDIAN
    is_float = False
    _pfp__value = None
    _pfp__metadata_processor = None
    _pfp__parent = None
    display = None       # the text of the field's read function, when it has one

    def __init__(self, name, offset, endian=LITTLE_ENDIAN):
        self._pfp__name = name
        self._pfp__offset = offset
        self.endian = endian
        self._pfp__children = []

    @property
    def _pfp__cls_name(self):
        return type(self).__name__

    def set_format(self, fmt):
        """Display format from the field's attributes: hex, dec, oct or bin."""
        self._pfp__metadata_processor = lambda: [{"type": "format", "format": fmt}]

    def __repr__(self):
        return f"{type(self).__name__}({self._pfp__name!r}@{self._pfp__offset}={self._pfp__value!r})"


class Void(Field):
    pass


class NumberBase(Field):
    fmt = ""

    def __init__(self, name, offset, endian=LITTLE_ENDIAN, value=0):
        super().__init__(name, offset, endian)
        self._pfp__value = value

    def __int__(self):
        return int(self._pfp__value)

    def __index__(self):
        return int(self._pfp__value)


class IntBase(NumberBase):
    pass


def _int_class(name, base, width, signed, fmt):
    return type(name, (base,), {"width": width, "signed": signed, "fmt": fmt})


Char = _int_class("Char", IntBase, 1, True, "b")
UChar = _int_class("UChar", Char, 1, False, "B")
Short = _int_class("Short", IntBase, 2, True, "h")
UShort = _int_class("UShort", IntBase, 2, False, "H")
WChar = _int_class("WChar", IntBase, 2, True, "h")
WUChar = _int_class("WUChar", IntBase, 2, False, "H")
Int = _int_class("Int", IntBase, 4, True, "i")
UInt = _int_class("UInt", IntBase, 4, False, "I")
Int64 = _int_class("Int64", IntBase, 8, True, "q")
UInt64 = _int_class("UInt64", IntBase, 8, False, "Q")


class Float(NumberBase):
    width = 4
    signed = True
    is_float = True
    fmt = "f"


class HFloat(Float):
    width = 2
    fmt = "e"


class Double(NumberBase):
    width = 8
    signed = True
    is_float = True
    fmt = "d"


class String(Field):
    """A NUL-terminated string; width counts the terminator when there is one."""
    unit = 1

    def __init__(self, name, offset, endian=LITTLE_ENDIAN, value="", width=0):
        super().__init__(name, offset, endian)
        self._pfp__value = value
        self.width = width


class WString(String):
    unit = 2


class Enum(Field):
    """An enum field; its class carries enum_cls (the base class) and enum_vals
    (each constant's name mapped to an Int holding its value)."""
    enum_cls = Int
    enum_vals = {}

    def __init__(self, name, offset, endian=LITTLE_ENDIAN, value=0):
        super().__init__(name, offset, endian)
        self._pfp__value = value
        self.width = self.enum_cls.width
        self.signed = self.enum_cls.signed

    def __int__(self):
        return int(self._pfp__value)


class Array(Field):
    """Items of one class (field_cls) read one after another. Char arrays read their bytes
    (raw_data) from the stream only when asked, and make item fields only for an index."""

    def __init__(self, name, offset, endian, field_cls, items=None, stream=None, count=0):
        super().__init__(name, offset, endian)
        self.field_cls = field_cls
        self._items = items if items is not None else []
        self._stream = stream
        if stream is not None:
            self.width = count

    @property
    def holds_bytes(self):
        return self._stream is not None

    @property
    def raw_data(self):
        return None if self._stream is None else self._stream.read(self._pfp__offset,
                                                                   self.width)

    @property
    def _pfp__value(self):
        raw = self.raw_data
        return None if raw is None else raw.split(b"\0", 1)[0].decode("latin-1")

    def __len__(self):
        return self.width if self._stream is not None else len(self._items)

    def __getitem__(self, index):
        if self._stream is None:
            return self._items[index]
        if not 0 <= index < self.width:
            raise IndexError(index)
        cls = self.field_cls
        value = self._stream.read(self._pfp__offset + index, 1)[0]
        if cls.signed and value >= 128:
            value -= 256
        return cls(f"{self._pfp__name}[{index}]", self._pfp__offset + index, self.endian, value)

    def __iter__(self):
        return (self[index] for index in range(len(self)))


class Struct(Field):
    """Fields read in order; names maps each name to its field (or implicit sequence)."""

    def __init__(self, name, offset, endian=LITTLE_ENDIAN, cls_name="struct"):
        super().__init__(name, offset, endian)
        self.names = {}
        self.type_name = cls_name

    @property
    def _pfp__cls_name(self):
        return self.type_name


class Union(Struct):
    pass


_item_classes = {}


def item_class(cls, endian):
    """cls for the items of an array in the given byte order (a class attribute there)."""
    if cls.endian == endian:
        return cls
    key = (cls, endian)
    if key not in _item_classes:
        _item_classes[key] = type(cls.__name__, (cls,), {"endian": endian})
    return _item_classes[key]
