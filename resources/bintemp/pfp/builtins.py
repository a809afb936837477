"""Built-in functions and constants of the template language.

Each built-in takes the run and its evaluated arguments. There are no file, process,
clipboard or network functions: templates are untrusted input. Colour and interface calls
are accepted and do nothing.
"""

import math
import re
import struct

from py010parser import TemplateError

from . import fields
from .values import Num, Var, convert, describe, rvalue, to_int, to_number

_COLOURS = {
    "cBlack": 0x000000, "cRed": 0x0000FF, "cDkRed": 0x000080, "cLtRed": 0x8080FF,
    "cGreen": 0x00FF00, "cDkGreen": 0x008000, "cLtGreen": 0x80FF80, "cBlue": 0xFF0000,
    "cDkBlue": 0x800000, "cLtBlue": 0xFF8080, "cPurple": 0xFF00FF, "cDkPurple": 0x800080,
    "cLtPurple": 0xFFE0FF, "cAqua": 0xFFFF00, "cDkAqua": 0x808000, "cLtAqua": 0xFFFFE0,
    "cYellow": 0x00FFFF, "cDkYellow": 0x008080, "cLtYellow": 0x80FFFF, "cDkGray": 0x404040,
    "cGray": 0x808080, "cSilver": 0xC0C0C0, "cLtGray": 0xE0E0E0, "cWhite": 0xFFFFFF,
    "cNone": 0xFFFFFFFF,
}
_NO_OPS = ("SetBackColor", "SetForeColor", "SetColor", "SetStyle", "SetEvenOddColor",
           "DisplayFormatHex", "DisplayFormatDecimal", "DisplayFormatOctal",
           "DisplayFormatBinary", "StatusMessage", "OutputPaneClear", "SetCursorPos",
           "SetSelection", "AddBookmark", "SetWorkingDir")


def define_constants(names):
    for name, value in _COLOURS.items():
        names[name] = Var(name, fields.UInt, Num(value, fields.UInt), const=True)
    for name, value in (("true", 1), ("false", 0), ("TRUE", 1), ("FALSE", 0)):
        names[name] = Var(name, fields.Int, Num(value, fields.Int), const=True)


def _arity(args, low, high, name):
    if not low <= len(args) <= high:
        expected = str(low) if low == high else f"{low} to {high}"
        raise TemplateError(f"{name} takes {expected} arguments, got {len(args)}")


def _text(obj, name):
    value = rvalue(obj)
    if isinstance(value, Num):
        return chr(value.v & 0xFF)
    if not isinstance(value, str):
        raise TemplateError(f"{name} expects a string, got {describe(value)}")
    return value


def _int(value, cls=fields.Int):
    return Num(value, cls)


# Positions and byte order.
def f_seek(run, args):
    _arity(args, 1, 1, "FSeek")
    pos = to_int(args[0])
    if not 0 <= pos <= run.stream.size:
        return _int(-1)
    run.pos = pos
    run.unit = None
    return _int(0)


def f_skip(run, args):
    _arity(args, 1, 1, "FSkip")
    return f_seek(run, [Num(run.pos + to_int(args[0]), fields.Int64)])


def _endian_switch(endian):
    def switch(run, args):
        run.endian = endian
        return _int(0)
    return switch


def _bitfield_switch(attribute, value):
    def switch(run, args):
        setattr(run, attribute, value)
        run.unit = None
        return _int(0)
    return switch


# Peeks: read at a position (the current one by default) without moving.
def _peek(cls):
    def peek(run, args):
        _arity(args, 0, 1, "Read" + cls.__name__)
        pos = to_int(args[0]) if args else run.pos
        raw = run.stream.read(pos, cls.width)
        value = struct.unpack(run.endian + cls.fmt, raw)[0]
        return float(value) if cls.is_float else Num(value, cls)
    return peek


def read_string(run, args):
    _arity(args, 0, 2, "ReadString")
    pos = to_int(args[0]) if args else run.pos
    limit = to_int(args[1]) if len(args) > 1 else -1
    end = run.stream.find(pos, b"\0", 1)
    if end is None:
        end = run.stream.size
    if limit >= 0:
        end = min(end, pos + limit)
    return run.stream.read(pos, max(0, end - pos)).decode("latin-1")


def read_bytes(run, args):
    _arity(args, 3, 3, "ReadBytes")
    target = args[0]
    raw = run.stream.read(to_int(args[1]), to_int(args[2]))
    if isinstance(target, Var) and isinstance(target.v, list):
        if len(raw) > len(target.v):
            raise TemplateError(f"ReadBytes: '{target.name}' holds only {len(target.v)} items")
        for cell, byte in zip(target.v, raw):
            cell.v = convert(Num(byte, fields.UChar), cell.t)
    elif isinstance(target, Var) and issubclass(target.t, fields.String):
        target.v = raw.decode("latin-1")
    else:
        raise TemplateError("ReadBytes needs a local array or string to fill")
    return _int(0)


# Output and control.
_FORMAT_RE = re.compile(r"%([-+ 0#]*)(\d+|\*)?(?:\.(\d+|\*))?(?:hh|h|ll|l|L|I64|I32)?"
                        r"([diouxXcsfFeEgGb%])")


def format_text(fmt, args):
    """C printf formatting of args by fmt."""
    values = list(args)

    def take():
        if not values:
            raise TemplateError("too few arguments for the format")
        return rvalue(values.pop(0))

    def replace(match):
        flags, width, precision, conv = match.groups()
        if conv == "%":
            return "%"
        if width == "*":
            width = str(to_int(take()))
        if precision == "*":
            precision = str(to_int(take()))
        directive = "%" + flags + (width or "") + ("." + precision if precision else "")
        value = take()
        if conv == "s":
            return (directive + "s") % _text(value, "Printf")
        if conv == "c":
            return (directive + "c") % chr(to_int(value) & 0xFF)
        number = to_number(value)
        if conv in "fFeEgG":
            return (directive + conv) % float(number.v if isinstance(number, Num) else number)
        integer = number.v if isinstance(number, Num) else int(number)
        if conv in "uxXob" and integer < 0:
            integer &= (1 << (8 * max(4, number.t.width if isinstance(number, Num) else 8))) - 1
        if conv == "b":
            return (directive.replace("#", "") + "s") % format(integer, "b")
        return (directive + {"i": "d", "u": "d"}.get(conv, conv)) % integer

    return _FORMAT_RE.sub(replace, fmt)


def printf(run, args):
    _arity(args, 1, 64, "Printf")
    run.interp.out.write(format_text(_text(args[0], "Printf"), args[1:]))
    return _int(0)


def warning(run, args):
    _arity(args, 1, 64, "Warning")
    run.interp.err.write("Warning: " + format_text(_text(args[0], "Warning"), args[1:]) + "\n")
    return _int(0)


def _store(target, text):
    """text into a string local given by reference; other targets are left alone."""
    if isinstance(target, Var) and not target.const and target.t is fields.String:
        target.v = text
    return text


def sprintf(run, args):
    _arity(args, 2, 64, "SPrintf")
    return _store(args[0], format_text(_text(args[1], "SPrintf"), args[2:]))


def strcpy(run, args):
    _arity(args, 2, 2, "Strcpy")
    return _store(args[0], _text(args[1], "Strcpy"))


def strcat(run, args):
    _arity(args, 2, 2, "Strcat")
    return _store(args[0], _text(args[0], "Strcat") + _text(args[1], "Strcat"))


def atoi(text):
    """The integer a string starts with, as C's atoi reads it (0 without one)."""
    match = re.match(r"\s*([+-]?\d+)", _text(text, "Atoi"))
    return _int(int(match.group(1)) if match else 0)


def memcmp(run, args):
    _arity(args, 3, 3, "Memcmp")
    count = to_int(args[2])
    return _compare(_bytes_of(args[0], count), _bytes_of(args[1], count))


def _bytes_of(value, count):
    """The first count bytes of a char array, a string or a local array of numbers."""
    if isinstance(value, Var) and isinstance(value.v, list):
        raw = bytes(cell.v.v & 0xFF for cell in value.v[:count])
    elif isinstance(value, fields.Array) and value.holds_bytes:
        raw = value.raw_data[:count]
    else:
        raw = _text(value, "Memcmp").encode("latin-1", "replace")[:count]
    if len(raw) < count:
        raise TemplateError(f"Memcmp: {describe(value)} holds fewer than {count} bytes")
    return raw


def string_of(run, args):
    _arity(args, 1, 64, "Str")
    return format_text(_text(args[0], "Str"), args[1:])


def enum_to_string(run, args):
    _arity(args, 1, 1, "EnumToString")
    field = args[0]
    if not isinstance(field, fields.Enum):
        raise TemplateError(f"EnumToString needs an enum field, got {describe(field)}")
    for name, value in field.enum_vals.items():
        if int(value) == field._pfp__value:
            return name
    return ""


def parent_of(run, args):
    _arity(args, 1, 1, "parentof")
    field = args[0]
    parent = getattr(field, "_pfp__parent", None)
    if getattr(field, "reading", False) and parent is None:
        # The struct being read is attached only when it is complete.
        parent = run.frame_parent_of(field)
    if parent is None:
        raise TemplateError(f"{describe(field)} has no parent struct")
    return parent


def exit_template(run, args):
    from .interp import _Exit
    raise _Exit()


def assert_true(run, args):
    _arity(args, 1, 2, "Assert")
    if not to_int(args[0]):
        message = _text(args[1], "Assert") if len(args) > 1 else "assertion failed"
        raise TemplateError(f"Assert: {message}")
    return _int(0)


# Strings.
def _string_fn(name, arity, body):
    def call(run, args):
        _arity(args, arity[0], arity[1], name)
        return body(*args)
    return call


def sub_str(text, start, count=None):
    text, start = _text(text, "SubStr"), to_int(start)
    count = -1 if count is None else to_int(count)
    return text[start:] if count < 0 else text[start:start + count]


def _compare(a, b):
    return _int((a > b) - (a < b))


def _case_char(convert):
    def call(value):
        value = rvalue(value)
        if isinstance(value, str):
            return convert(value)
        return Num(ord(convert(chr(to_int(value) & 0xFF))), fields.Char)
    return call


# Numbers.
def _math(name, arity, body):
    def call(run, args):
        _arity(args, arity, arity, name)
        numbers = [to_number(a) for a in args]
        return body(*numbers)
    return call


def _as_float(number):
    return float(number.v) if isinstance(number, Num) else number


def _abs(number):
    return Num(abs(number.v), number.t) if isinstance(number, Num) else abs(number)


def _pick(choose):
    def call(a, b):
        if isinstance(a, Num) and isinstance(b, Num):
            return a if choose(a.v, b.v) else b
        return a if choose(_as_float(a), _as_float(b)) else b
    return call


def _nothing(run, args):
    return _int(0)


BUILTINS = {
    "FSeek": f_seek, "FSkip": f_skip,
    "FTell": lambda run, args: _int(run.pos, fields.Int64),
    "FEof": lambda run, args: _int(int(run.pos >= run.stream.size)),
    "FileSize": lambda run, args: _int(run.stream.size, fields.Int64),
    "LittleEndian": _endian_switch(fields.LITTLE_ENDIAN),
    "BigEndian": _endian_switch(fields.BIG_ENDIAN),
    "IsLittleEndian": lambda run, args: _int(int(run.endian == fields.LITTLE_ENDIAN)),
    "IsBigEndian": lambda run, args: _int(int(run.endian == fields.BIG_ENDIAN)),
    "BitfieldDisablePadding": _bitfield_switch("padding", False),
    "BitfieldEnablePadding": _bitfield_switch("padding", True),
    "BitfieldLeftToRight": _bitfield_switch("direction", "ltr"),
    "BitfieldRightToLeft": _bitfield_switch("direction", "rtl"),
    "ReadString": read_string, "ReadBytes": read_bytes,
    "Printf": printf, "Warning": warning, "SPrintf": sprintf, "Exit": exit_template,
    "Str": string_of, "EnumToString": enum_to_string, "parentof": parent_of,
    "Assert": assert_true, "RequiresVersion": _nothing,
    "Strlen": _string_fn("Strlen", (1, 1), lambda s: _int(len(_text(s, "Strlen")))),
    "Strcmp": _string_fn("Strcmp", (2, 2), lambda a, b: _compare(_text(a, "Strcmp"),
                                                                 _text(b, "Strcmp"))),
    "Stricmp": _string_fn("Stricmp", (2, 2), lambda a, b: _compare(
        _text(a, "Stricmp").lower(), _text(b, "Stricmp").lower())),
    "Strncmp": _string_fn("Strncmp", (3, 3), lambda a, b, n: _compare(
        _text(a, "Strncmp")[:to_int(n)], _text(b, "Strncmp")[:to_int(n)])),
    "Strstr": _string_fn("Strstr", (2, 2), lambda a, b: _int(
        _text(a, "Strstr").find(_text(b, "Strstr")))),
    "Strchr": _string_fn("Strchr", (2, 2), lambda a, c: _int(
        _text(a, "Strchr").find(_text(c, "Strchr")))),
    "SubStr": _string_fn("SubStr", (2, 3), sub_str),
    "Strcpy": strcpy, "Strcat": strcat, "Memcmp": memcmp,
    "Atoi": _string_fn("Atoi", (1, 1), atoi),
    "ToUpper": _string_fn("ToUpper", (1, 1), _case_char(str.upper)),
    "ToLower": _string_fn("ToLower", (1, 1), _case_char(str.lower)),
    "Abs": _math("Abs", 1, _abs),
    "Min": _math("Min", 2, _pick(lambda a, b: a <= b)),
    "Max": _math("Max", 2, _pick(lambda a, b: a >= b)),
    "Ceil": _math("Ceil", 1, lambda x: float(math.ceil(_as_float(x)))),
    "Floor": _math("Floor", 1, lambda x: float(math.floor(_as_float(x)))),
    "Pow": _math("Pow", 2, lambda x, y: math.pow(_as_float(x), _as_float(y))),
    "Sqrt": _math("Sqrt", 1, lambda x: math.sqrt(_as_float(x)) if _as_float(x) >= 0
                  else math.nan),
}
for _name, _cls in (("Byte", fields.Char), ("UByte", fields.UChar), ("Short", fields.Short),
                    ("UShort", fields.UShort), ("Int", fields.Int), ("UInt", fields.UInt),
                    ("Int64", fields.Int64), ("UInt64", fields.UInt64), ("Quad", fields.Int64),
                    ("UQuad", fields.UInt64), ("HFloat", fields.HFloat),
                    ("Float", fields.Float), ("Double", fields.Double)):
    BUILTINS["Read" + _name] = _peek(_cls)
for _name in _NO_OPS:
    BUILTINS[_name] = _nothing
