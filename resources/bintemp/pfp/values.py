"""Values of expressions with C's integer semantics.

An integer is a Num: a Python int kept in range of its scalar class (a pfp.fields class with
width and signed). Floating values are Python floats (double), strings Python str. Locals
live in Var cells; fields are read-only.
"""

from py010parser import TemplateError

from . import fields

_BY_WIDTH = {(4, True): fields.Int, (4, False): fields.UInt,
             (8, True): fields.Int64, (8, False): fields.UInt64}


class Num:
    __slots__ = ("v", "t")

    def __init__(self, v, t):
        self.v = v
        self.t = t

    def __repr__(self):
        return f"Num({self.v}, {self.t.__name__})"


class Var:
    """A local variable: its type, its value (a Num, float, str, or list of Var) and constness."""
    __slots__ = ("t", "v", "const", "name")

    def __init__(self, name, t, v, const=False):
        self.name = name
        self.t = t
        self.v = v
        self.const = const


def wrap(value, cls):
    """value cut to cls's width and signedness, as C converts integers."""
    bits = cls.width * 8
    value &= (1 << bits) - 1
    if cls.signed and value >> (bits - 1):
        value -= 1 << bits
    return value


def make_int(value, cls=fields.Int):
    return Num(wrap(value, cls), cls)


def promoted(cls):
    """The type an integer of cls takes in arithmetic (integer promotion)."""
    if cls.width < 4:
        return fields.Int
    return _BY_WIDTH.get((cls.width, cls.signed), fields.Int)


def common_type(a, b):
    """The usual arithmetic conversions of two integer types."""
    a, b = promoted(a), promoted(b)
    if a.width != b.width:
        return a if a.width > b.width else b
    return a if not a.signed else b


def rvalue(obj):
    """The value of an expression result: fields and locals give their Num, float or str."""
    if isinstance(obj, (Num, float, str)):
        return obj
    if isinstance(obj, Var):
        return obj.v if not isinstance(obj.v, list) else obj
    if isinstance(obj, fields.Enum):
        return Num(obj._pfp__value, obj.enum_cls)
    if isinstance(obj, fields.NumberBase):
        if obj.is_float:
            return float(obj._pfp__value)
        return Num(obj._pfp__value, type(obj))
    if isinstance(obj, fields.String):
        return obj._pfp__value
    if isinstance(obj, fields.Array) and obj.holds_bytes:
        return obj._pfp__value
    return obj


def to_number(obj):
    """A Num or float, or TemplateError when obj is no number."""
    value = rvalue(obj)
    if isinstance(value, (Num, float)):
        return value
    raise TemplateError(f"expected a number, got {describe(value)}")


def to_int(obj):
    value = to_number(obj)
    return value.v if isinstance(value, Num) else int(value)


def truth(obj):
    value = rvalue(obj)
    if isinstance(value, Num):
        return value.v != 0
    if isinstance(value, float):
        return value != 0.0
    if isinstance(value, str):
        return value != ""
    raise TemplateError(f"{describe(value)} has no truth value")


def convert(obj, cls):
    """obj converted to the scalar or string type cls, as an assignment converts."""
    value = rvalue(obj)
    if issubclass(cls, fields.String):
        if isinstance(value, str):
            return value
        if isinstance(value, Num):
            return chr(value.v & 0xFF)
        raise TemplateError(f"cannot convert {describe(value)} to a string")
    if isinstance(value, str) and len(value) == 1:
        value = Num(ord(value), fields.Char)
    if not isinstance(value, (Num, float)):
        raise TemplateError(f"cannot convert {describe(value)} to {cls.__name__.lower()}")
    if cls.is_float:
        return float(value.v if isinstance(value, Num) else value)
    if isinstance(value, float):
        if value != value or value in (float("inf"), float("-inf")):
            raise TemplateError("cannot convert a non-finite float to an integer")
        return Num(wrap(int(value), cls), cls)
    return Num(wrap(value.v, cls), cls)


def describe(value):
    if isinstance(value, fields.Field):
        return f"{type(value).__name__.lower()} '{value._pfp__name}'"
    if isinstance(value, Var):
        return f"local '{value.name}'"
    return type(value).__name__


def _divide(a, b, op):
    if b == 0:
        raise TemplateError("division by zero")
    quotient = abs(a) // abs(b)
    if (a < 0) != (b < 0):
        quotient = -quotient
    return quotient if op == "/" else a - b * quotient


_INT_OPS = {
    "+": lambda a, b: a + b, "-": lambda a, b: a - b, "*": lambda a, b: a * b,
    "&": lambda a, b: a & b, "|": lambda a, b: a | b, "^": lambda a, b: a ^ b,
}
_COMPARE = {
    "==": lambda a, b: a == b, "!=": lambda a, b: a != b, "<": lambda a, b: a < b,
    ">": lambda a, b: a > b, "<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b,
}


def binary(op, left, right):
    """C's binary operator op on two values."""
    a, b = rvalue(left), rvalue(right)
    if isinstance(a, str) or isinstance(b, str):
        return _string_binary(op, a, b)
    a, b = to_number(a), to_number(b)
    if isinstance(a, float) or isinstance(b, float):
        return _float_binary(op, a, b)
    if op in ("<<", ">>"):
        cls = promoted(a.t)
        count = b.v & (cls.width * 8 - 1)
        return Num(wrap(a.v << count if op == "<<" else wrap(a.v, cls) >> count, cls), cls)
    cls = common_type(a.t, b.t)
    x, y = wrap(a.v, cls), wrap(b.v, cls)
    if op in _COMPARE:
        return Num(int(_COMPARE[op](x, y)), fields.Int)
    if op in ("/", "%"):
        return Num(wrap(_divide(x, y, op), cls), cls)
    return Num(wrap(_INT_OPS[op](x, y), cls), cls)


def _float_binary(op, a, b):
    x = float(a.v) if isinstance(a, Num) else a
    y = float(b.v) if isinstance(b, Num) else b
    if op in _COMPARE:
        return Num(int(_COMPARE[op](x, y)), fields.Int)
    if op in ("+", "-", "*"):
        return {"+": x + y, "-": x - y, "*": x * y}[op]
    if op == "/":
        if y == 0.0:
            raise TemplateError("division by zero")
        return x / y
    raise TemplateError(f"operator '{op}' needs integers")


def _string_binary(op, a, b):
    if isinstance(a, Num):
        a = chr(a.v & 0xFF)
    if isinstance(b, Num):
        b = chr(b.v & 0xFF)
    if not (isinstance(a, str) and isinstance(b, str)):
        raise TemplateError(f"operator '{op}' cannot combine {describe(a)} and {describe(b)}")
    if op == "+":
        return a + b
    if op in _COMPARE:
        return Num(int(_COMPARE[op](a, b)), fields.Int)
    raise TemplateError(f"operator '{op}' does not apply to strings")


def unary(op, operand):
    value = to_number(operand)
    if op == "!":
        return Num(int(not truth(value)), fields.Int)
    if isinstance(value, float):
        if op == "~":
            raise TemplateError("operator '~' needs an integer")
        return -value if op == "-" else value
    cls = promoted(value.t)
    result = {"-": -value.v, "+": value.v, "~": ~value.v}[op]
    return Num(wrap(result, cls), cls)
