"""Runs a parsed template over a stream: each declaration reads at the current position.

PfpInterp(debug, parser, ...).parse(stream, template, ...) gives the root Struct of the
fields read. Limits: calls and structs nest at most MAX_DEPTH deep; every CANCEL_EVERY
statements the interpreter asks cancel_check (when set) and stops when it answers true; an
array needs at least one byte per item in the data left, a local array at most MAX_LOCAL_CELLS
cells. A field whose attributes name a read function gets that function's text as display.
"""

import struct
import sys

from py010parser import TemplateError
from py010parser.c_parser import Node, _Parser
from py010parser.lexer import tokenize

from . import builtins, fields
from .bitwrap import BitwrappedStream
from .values import Num, Var, binary, convert, describe, rvalue, to_int, truth, unary

MAX_DEPTH = 100
CANCEL_EVERY = 4096
MAX_LOCAL_CELLS = 1 << 20


class Cancelled(TemplateError):
    """The run was cancelled through cancel_check."""


class _Break(Exception):
    pass


class _Continue(Exception):
    pass


class _Return(Exception):
    def __init__(self, value):
        super().__init__()
        self.value = value


class _Exit(Exception):
    """Exit(): ends the run. partial carries the struct or array being read, to be attached."""

    def __init__(self):
        super().__init__()
        self.partial = None


class StructDef:
    def __init__(self, node, name):
        self.node = node
        self.name = name
        self.cls = fields.Union if node.is_union else fields.Struct


class ArrayDef:
    def __init__(self, elem, count):
        self.elem = elem
        self.count = count


class Function:
    def __init__(self, node):
        self.node = node


class Sequence:
    """Fields of one name declared more than once in one scope: indexable, in order;
    a member is looked up in the latest of them."""

    def __init__(self, first):
        self.items = [first]


class Frame:
    """A scope: locals and fields by name, the struct receiving fields, the caller's frame."""

    def __init__(self, parent, target, union_start=None):
        self.parent = parent
        self.names = target.names if target is not None and parent is None else {}
        self.target = target
        self.union_start = union_start
        self.union_end = union_start


class _BitUnit:
    """The integer unit that consecutive bit fields are packed into."""

    def __init__(self, offset, cls, value, endian):
        self.offset = offset
        self.cls = cls
        self.value = value
        self.used = 0
        self.endian = endian


class PfpInterp:
    """Template interpreter; the arguments after the parser are accepted for compatibility."""

    def __init__(self, debug=False, parser=None, int3=True, cpp_path="", cpp_args=""):
        self.debug = debug
        self.parser = parser
        self.cancel_check = None
        self.out = sys.stdout
        self.err = sys.stderr

    def parse(self, stream, template, predefines=True, orig_filename="", keep_successful=False):
        if self.parser is None:
            from py010parser.c_parser import CParser
            self.parser = CParser()
        if not isinstance(stream, BitwrappedStream):
            stream = BitwrappedStream(stream)
        try:
            program = self.parser.parse(template)
        except RecursionError:
            raise TemplateError("template nests too deeply to be parsed") from None
        return _Run(self, stream).run(program)


class _Run:
    def __init__(self, interp, stream):
        self.interp = interp
        self.stream = stream
        self.pos = 0
        self.endian = fields.LITTLE_ENDIAN
        self.padding = True
        self.direction = None      # None: by byte order; "ltr" or "rtl" when forced
        self.unit = None
        self.depth = 0
        self.steps = 0
        self.line = 1
        self.types = {name: getattr(fields, name) for name in (
            "Char", "UChar", "Short", "UShort", "WChar", "WUChar", "Int", "UInt", "Int64",
            "UInt64", "HFloat", "Float", "Double", "String", "WString", "Void")}
        self.functions = {}
        self.type_attrs = {}       # typedef name: the attributes its declarations take
        self.displaying = 0        # inside read functions: declarations are locals
        self.display_exprs = {}    # read attribute text: its parsed expression
        self.root = fields.Struct(None, 0, cls_name="File")
        self.globals = Frame(None, self.root)
        self.frame = self.globals
        builtins.define_constants(self.globals.names)

    def run(self, program):
        try:
            self.run_items(program.items)
        except _Exit:
            pass
        except (_Break, _Continue):
            raise TemplateError("break or continue outside a loop", self.line) from None
        except _Return:
            pass
        self.root.width = max((f._pfp__offset + f.width for f in self.root._pfp__children),
                              default=0)
        return self.root

    # Statements.
    def run_items(self, items):
        for item in items:
            self.exec(item)

    def tick(self):
        """Counts one step; every CANCEL_EVERY steps asks whether the run is cancelled."""
        self.steps += 1
        if self.steps % CANCEL_EVERY == 0 and self.interp.cancel_check is not None:
            if self.interp.cancel_check():
                raise Cancelled("the template run was cancelled")

    def exec(self, node):
        self.line = node.line
        try:
            self.tick()
            getattr(self, "exec_" + node.kind)(node)
        except TemplateError as error:
            if error.line is None:
                raise type(error)(error.message, node.line) from None
            raise
        except RecursionError:
            raise TemplateError("template nests too deeply", node.line) from None

    def exec_empty(self, node):
        pass

    def exec_expr(self, node):
        self.eval(node.expr)

    def exec_block(self, node):
        self.run_items(node.items)

    def exec_if(self, node):
        if truth(self.eval(node.cond)):
            self.exec(node.then)
        elif node.other is not None:
            self.exec(node.other)

    def loop_body(self, body):
        """Runs a loop body; False when it broke out."""
        try:
            self.exec(body)
        except _Break:
            return False
        except _Continue:
            pass
        return True

    def exec_while(self, node):
        while truth(self.eval(node.cond)):
            if not self.loop_body(node.body):
                break

    def exec_do(self, node):
        while self.loop_body(node.body) and truth(self.eval(node.cond)):
            pass

    def exec_for(self, node):
        if node.init is not None:
            self.exec(node.init)
        while node.cond is None or truth(self.eval(node.cond)):
            if not self.loop_body(node.body):
                break
            if node.step is not None:
                self.eval(node.step)

    def exec_switch(self, node):
        value = rvalue(self.eval(node.expr))
        items = node.body.items
        start = None
        for index, item in enumerate(items):
            if item.kind == "case" and item.value is not None:
                if truth(binary("==", value, self.eval(item.value))):
                    start = index
                    break
        if start is None:
            start = next((i for i, item in enumerate(items)
                          if item.kind == "case" and item.value is None), None)
        if start is None:
            return
        try:
            for item in items[start:]:
                self.exec(item)
        except _Break:
            pass

    def exec_case(self, node):
        pass

    def exec_break(self, node):
        raise _Break()

    def exec_continue(self, node):
        raise _Continue()

    def exec_return(self, node):
        raise _Return(None if node.value is None else rvalue(self.eval(node.value)))

    def exec_func(self, node):
        if node.body is not None or node.name not in self.functions:
            self.functions[node.name] = Function(node)

    def exec_decl(self, node):
        if node.typespec.kind == "struct" and node.typespec.body is None and not node.declarators:
            return  # a forward declaration
        spec_type = self.resolve(node.typespec)
        flags = node.flags
        inherited = self.type_attrs.get(node.typespec.name) if node.typespec.kind == "named" \
            else None
        for decl in node.declarators:
            self.line = decl.line
            if "typedef" in flags:
                self.types[decl.name] = self.with_dims(spec_type, decl.dims)
                self.type_attrs[decl.name] = {**(inherited or {}), **decl.attrs}
            elif "local" in flags or "const" in flags or self.is_local_here(spec_type):
                self.declare_local(decl, spec_type, "const" in flags)
            else:
                self.declare_field(decl, spec_type, inherited)

    def is_local_here(self, t):
        """Declarations in read functions, and strings declared in any function, are locals."""
        if self.frame.target is not None:
            return False
        return self.displaying > 0 or (isinstance(t, type) and issubclass(t, fields.String))

    # Types.
    def resolve(self, typespec):
        """The type a type node names; struct and enum bodies are defined on the way."""
        if typespec.kind == "named":
            if typespec.name not in self.types:
                raise TemplateError(f"unknown type '{typespec.name}'", typespec.line)
            return self.types[typespec.name]
        if typespec.kind == "struct":
            if typespec.body is None:
                if typespec.name not in self.types:
                    raise TemplateError(f"struct '{typespec.name}' is declared but not defined",
                                        typespec.line)
                return self.types[typespec.name]
            definition = StructDef(typespec, typespec.name or ("union" if typespec.is_union else "struct"))
            if typespec.name:
                self.types[typespec.name] = definition
            return definition
        if typespec.items is None:
            if typespec.name not in self.types:
                raise TemplateError(f"enum '{typespec.name}' is not defined", typespec.line)
            return self.types[typespec.name]
        return self.define_enum(typespec)

    def define_enum(self, typespec):
        base = self.resolve(typespec.base) if typespec.base is not None else fields.Int
        vals = {}
        value = Num(-1, base)
        for name, expr in typespec.items:
            value = convert(self.eval(expr), base) if expr is not None else convert(
                binary("+", value, Num(1, fields.Int)), base)
            vals[name] = fields.Int(name, 0, fields.LITTLE_ENDIAN, value.v)
            self.frame.names[name] = Var(name, base, value, const=True)
        cls = type(typespec.name or "enum", (fields.Enum,), {"enum_cls": base, "enum_vals": vals,
                                                         "width": base.width,
                                                         "signed": base.signed})
        if typespec.name:
            self.types[typespec.name] = cls
        return cls

    def with_dims(self, elem, dims):
        for dim in reversed(dims):
            elem = ArrayDef(elem, None if dim is None else to_int(self.eval(dim)))
        return elem

    def sizeof_type(self, t):
        if isinstance(t, ArrayDef):
            return (t.count or 0) * self.sizeof_type(t.elem)
        if isinstance(t, type) and issubclass(t, (fields.NumberBase, fields.Enum)):
            return t.width
        if isinstance(t, StructDef) and not t.node.params:
            # Measured by reading one at the current position and forgetting it.
            pos, unit = self.pos, self.unit
            try:
                return self.read_struct(None, t, []).width
            finally:
                self.pos, self.unit = pos, unit
        raise TemplateError("sizeof needs a fixed-size type")

    # Locals.
    def declare_local(self, decl, t, const):
        """A local; a local char array is a string, other local arrays hold one cell each."""
        if decl.dims and t is not fields.Char:
            count = to_int(self.eval(decl.dims[0])) if decl.dims[0] is not None else 0
            if not 0 <= count <= MAX_LOCAL_CELLS:
                raise TemplateError(f"local array '{decl.name}' of {count} cells is refused "
                                    f"(at most {MAX_LOCAL_CELLS})")
            cells = [Var(decl.name, t, convert(Num(0, fields.Int), t)) for _ in range(count)]
            var = Var(decl.name, ArrayDef(t, count), cells, const)
            if decl.init is not None:
                raise TemplateError("local arrays cannot be initialised")
        else:
            if decl.dims:
                t = fields.String
            if not isinstance(t, type) or not issubclass(t, (fields.NumberBase, fields.String,
                                                               fields.Enum)):
                raise TemplateError(f"local '{decl.name}' needs a scalar or string type")
            if issubclass(t, fields.Enum):
                t = t.enum_cls
            initial = self.eval(decl.init) if decl.init is not None else (
                "" if issubclass(t, fields.String) else Num(0, fields.Int))
            var = Var(decl.name, t, convert(initial, t), const)
        self.frame.names[decl.name] = var

    # Fields.
    def declare_field(self, decl, t, inherited=None):
        args = [self.eval(arg) for arg in decl.args] if decl.args else []
        if decl.bits is not None:
            field = self.read_bits(decl.name, t, to_int(self.eval(decl.bits)))
        else:
            self.unit = None
            try:
                field = self.read_field(decl.name, self.with_dims(t, decl.dims), args)
            except _Exit as stop:
                if stop.partial is not None:
                    self.attach(decl.name, stop.partial)
                    stop.partial = None
                raise
        self.attach(decl.name, field)
        if inherited or decl.attrs:
            self.apply_attributes(field, decl.attrs, inherited or {})
        return field

    def apply_attributes(self, field, own, inherited):
        """A field's own attributes, and those its type gives it (an array of the type gives
        its read function to each item)."""
        per_item = isinstance(field, fields.Array) and not field.holds_bytes
        attrs = own if per_item else {**inherited, **own}
        fmt = attrs.get("format") or inherited.get("format")
        if fmt in ("hex", "dec", "oct", "bin"):
            field.set_format(fmt)
        if per_item and inherited.get("read"):
            # A type's read function shows each item of an array of that type.
            for item in field:
                item.display = self.display(item, inherited["read"])
        if attrs.get("read"):
            field.display = self.display(field, attrs["read"])

    def display(self, field, text):
        """The text of a read attribute: a function named there called with the field, or an
        expression in which this is the field."""
        expr = self.display_exprs.get(text)
        if expr is None:
            expr = self.display_exprs[text] = _Parser(tokenize(text)).expression()
        if expr.kind == "name" and expr.name in self.functions:
            expr = Node("call", self.line, name=expr.name, args=[Node("name", self.line,
                                                                      name="this")])
        frame = Frame(self.frame, None)
        frame.names["this"] = field
        pos, unit = self.pos, self.unit
        self.displaying += 1
        try:
            value = rvalue(self.enter(frame, lambda: self.eval(expr)))
        finally:
            self.displaying -= 1
            self.pos, self.unit = pos, unit
        if isinstance(value, Num):
            return str(value.v)
        return value if isinstance(value, str) else str(value)

    def attach(self, name, field):
        frame = self.frame
        while frame.target is None:
            frame = frame.parent
        frame.target._pfp__children.append(field)
        field._pfp__parent = frame.target
        names = frame.target.names
        previous = names.get(name)
        if isinstance(previous, Sequence):
            previous.items.append(field)
        elif isinstance(previous, fields.Field):
            sequence = Sequence(previous)
            sequence.items.append(field)
            names[name] = sequence
        else:
            names[name] = field
        if frame.union_start is not None:
            frame.union_end = max(frame.union_end, self.pos)
            self.pos = frame.union_start
            self.unit = None

    def read_field(self, name, t, args):
        if isinstance(t, ArrayDef):
            return self.read_array(name, t.elem, t.count, args)
        if isinstance(t, StructDef):
            return self.read_struct(name, t, args)
        if isinstance(t, type) and issubclass(t, fields.Enum):
            raw = self.stream.read(self.pos, t.width)
            value = struct.unpack(self.endian + t.enum_cls.fmt, raw)[0]
            self.pos += t.width
            return t(name, self.pos - t.width, self.endian, value)
        if isinstance(t, type) and issubclass(t, fields.String):
            return self.read_string(name, t)
        if isinstance(t, type) and issubclass(t, fields.NumberBase):
            raw = self.stream.read(self.pos, t.width)
            self.pos += t.width
            return t(name, self.pos - t.width, self.endian, struct.unpack(self.endian + t.fmt,
                                                                         raw)[0])
        raise TemplateError(f"cannot read a field of type {describe(t)}")

    def read_string(self, name, cls):
        unit = cls.unit
        end = self.stream.find(self.pos, b"\0" * unit, unit)
        if end is None:
            raise TemplateError(f"string '{name}' runs past the end of the data")
        raw = self.stream.read(self.pos, end - self.pos)
        codec = "latin-1" if unit == 1 else (
            "utf-16-le" if self.endian == fields.LITTLE_ENDIAN else "utf-16-be")
        field = cls(name, self.pos, self.endian, raw.decode(codec, "replace"),
                    end + unit - self.pos)
        self.pos = end + unit
        return field

    def read_array(self, name, elem, count, args):
        if count is None:
            raise TemplateError(f"array '{name}' needs a size")
        if count < 0:
            raise TemplateError(f"array '{name}' has a negative size {count}")
        start = self.pos
        if count > self.stream.size - start:
            raise TemplateError(f"array '{name}' of {count} items cannot fit in the "
                                f"{max(0, self.stream.size - start)} bytes left")
        if _is_char(elem):
            self.stream.check(start, count)
            self.pos += count
            return fields.Array(name, start, self.endian, fields.item_class(elem, self.endian),
                                stream=self.stream, count=count)
        if isinstance(elem, type) and issubclass(elem, fields.NumberBase):
            raw = self.stream.read(start, count * elem.width)
            values = struct.unpack(f"{self.endian}{count}{elem.fmt}", raw)
            items = [elem(f"{name}[{i}]", start + i * elem.width, self.endian, v)
                     for i, v in enumerate(values)]
            self.pos += count * elem.width
            cls = fields.item_class(elem, self.endian)
        else:
            cls = elem.cls if isinstance(elem, StructDef) else elem
            items = []
            try:
                for index in range(count):
                    self.tick()
                    items.append(self.read_field(f"{name}[{index}]", elem, args))
            except _Exit as stop:
                if stop.partial is not None:
                    items.append(stop.partial)
                stop.partial = self.finish_array(name, start, cls, items)
                raise
        return self.finish_array(name, start, cls, items)

    def finish_array(self, name, start, cls, items):
        array = fields.Array(name, start, self.endian, cls, items)
        array.width = max(0, self.pos - start)
        return array

    def read_struct(self, name, definition, args):
        node = definition.node
        if len(args) != len(node.params):
            raise TemplateError(f"struct '{definition.name}' takes {len(node.params)} "
                                f"arguments, got {len(args)}")
        start = self.pos
        record = definition.cls(name, start, self.endian, definition.name)
        frame = Frame(self.frame, record, start if node.is_union else None)
        frame.names = record.names
        self.bind_params(frame, node.params, args)
        record.reading = True
        try:
            self.enter(frame, lambda: self.run_items(node.body.items))
        except _Exit as stop:
            stop.partial = self.finish_struct(record, frame, start)
            raise
        return self.finish_struct(record, frame, start)

    def finish_struct(self, record, frame, start):
        record.reading = False
        if frame.union_start is not None:
            self.pos = frame.union_end
        self.unit = None
        record.width = max(0, self.pos - start)
        return record

    def read_bits(self, name, t, count):
        cls = t.enum_cls if isinstance(t, type) and issubclass(t, fields.Enum) else t
        if not (isinstance(cls, type) and issubclass(cls, fields.IntBase)):
            raise TemplateError(f"bit field '{name}' needs an integer type")
        bits = cls.width * 8
        if count < 0 or count > bits:
            raise TemplateError(f"bit field '{name}' of {count} bits does not fit in its type")
        unit = self.unit
        if (unit is None or unit.cls.width != cls.width or unit.endian != self.endian
                or (self.padding and unit.used + count > bits)):
            unit = self.start_unit(cls)
        value = self.take_bits(unit, count)
        if cls.signed and count and value >> (count - 1):
            value -= 1 << count
        field = t(name, unit.offset, self.endian, value)
        field.bitsize = count
        return field

    def start_unit(self, cls):
        if self.unit is not None and not self.padding:
            self.pos = self.unit.offset + (self.unit.used + 7) // 8
        raw = self.stream.read(self.pos, cls.width)
        value = int.from_bytes(raw, "little" if self.endian == fields.LITTLE_ENDIAN else "big")
        self.unit = _BitUnit(self.pos, cls, value, self.endian)
        self.pos += cls.width
        return self.unit

    def take_bits(self, unit, count):
        """The next count bits of the unit: from the low end right to left (the default in
        little-endian order), from the high end left to right (the default in big-endian)."""
        bits = unit.cls.width * 8
        direction = self.direction or ("rtl" if unit.endian == fields.LITTLE_ENDIAN else "ltr")
        if unit.used + count > bits:
            # Padding off: the field runs on into the bytes after the unit.
            extra = (unit.used + count - bits + 7) // 8
            raw = self.stream.read(unit.offset + unit.cls.width, extra)
            self.pos = unit.offset + unit.cls.width + extra
            if direction == "rtl":
                unit.value |= int.from_bytes(raw, "little") << bits
            else:
                unit.value = (unit.value << (8 * extra)) | int.from_bytes(raw, "big")
            unit.cls = _WideUnit(unit.cls.width + extra)
            bits = unit.cls.width * 8
        if direction == "rtl":
            value = (unit.value >> unit.used) & ((1 << count) - 1)
        else:
            value = (unit.value >> (bits - unit.used - count)) & ((1 << count) - 1)
        unit.used += count
        return value

    # Calls and frames.
    def enter(self, frame, body):
        self.depth += 1
        if self.depth > MAX_DEPTH:
            self.depth -= 1
            raise TemplateError(f"calls and structs nest more than {MAX_DEPTH} deep")
        saved = self.frame
        self.frame = frame
        try:
            return body()
        finally:
            self.frame = saved
            self.depth -= 1

    def bind_params(self, frame, params, args):
        for param, arg in zip(params, args):
            t = self.resolve(param.typespec)
            if param.byref or not isinstance(t, type) or issubclass(t, fields.Struct):
                frame.names[param.name] = arg
            else:
                cls = t.enum_cls if issubclass(t, fields.Enum) else t
                frame.names[param.name] = Var(param.name, cls, convert(arg, cls))

    def call(self, node):
        function = self.functions.get(node.name)
        if function is None:
            handler = builtins.BUILTINS.get(node.name)
            if handler is None:
                raise TemplateError(f"unknown function '{node.name}'")
            return handler(self, [self.eval(arg) for arg in node.args])
        definition = function.node
        if definition.body is None:
            raise TemplateError(f"function '{node.name}' is declared but not defined")
        if len(node.args) != len(definition.params):
            raise TemplateError(f"function '{node.name}' takes {len(definition.params)} "
                                f"arguments, got {len(node.args)}")
        frame = Frame(self.frame, None)
        self.bind_params(frame, definition.params, [self.eval(a) for a in node.args])
        result = None
        try:
            self.enter(frame, lambda: self.run_items(definition.body.items))
        except _Return as returned:
            result = returned.value
        t = self.resolve(definition.typespec)
        if result is None or t is fields.Void:
            return Num(0, fields.Int) if result is None else result
        return convert(result, t) if isinstance(t, type) and not issubclass(
            t, (fields.Struct,)) else result

    # Expressions.
    def eval(self, node):
        return getattr(self, "eval_" + node.kind)(node)

    def eval_num(self, node):
        return Num(node.value, getattr(fields, node.type))

    def eval_float(self, node):
        return node.value

    def eval_str(self, node):
        return node.value

    def eval_name(self, node):
        if node.name == "this":
            return self.current_struct()
        frame = self.frame
        while frame is not None:
            if node.name in frame.names:
                return frame.names[node.name]
            frame = frame.parent
        if node.name in self.globals.names:
            return self.globals.names[node.name]
        raise TemplateError(f"unknown name '{node.name}'")

    def current_struct(self):
        """The struct being read (the file at the top level); in a read function its field."""
        frame = self.frame
        while frame.target is None:
            if "this" in frame.names:
                return frame.names["this"]
            frame = frame.parent
        return frame.target

    def frame_parent_of(self, record):
        """The struct that receives record, a struct still being read."""
        frame = self.frame
        while frame is not None and frame.target is not record:
            frame = frame.parent
        while frame is not None:
            frame = frame.parent
            if frame is not None and frame.target is not None:
                return frame.target
        return None

    def eval_comma(self, node):
        self.eval(node.left)
        return self.eval(node.right)

    def eval_bin(self, node):
        return binary(node.op, self.eval(node.left), self.eval(node.right))

    def eval_logic(self, node):
        left = truth(self.eval(node.left))
        if node.op == "&&":
            result = left and truth(self.eval(node.right))
        else:
            result = left or truth(self.eval(node.right))
        return Num(int(result), fields.Int)

    def eval_cond(self, node):
        return self.eval(node.then if truth(self.eval(node.cond)) else node.other)

    def eval_unary(self, node):
        return unary(node.op, self.eval(node.operand))

    def eval_cast(self, node):
        t = self.resolve(node.typespec)
        if isinstance(t, type) and issubclass(t, fields.Enum):
            t = t.enum_cls
        return convert(self.eval(node.operand), t)

    def lvalue(self, node):
        target = self.eval(node)
        if not isinstance(target, Var) or isinstance(target.v, list):
            raise TemplateError(f"cannot assign to {describe(target)}: fields are read-only")
        if target.const:
            raise TemplateError(f"cannot assign to constant '{target.name}'")
        return target

    def eval_assign(self, node):
        target = self.lvalue(node.target)
        value = self.eval(node.value)
        if node.op != "=":
            value = binary(node.op[:-1], target.v, value)
        target.v = convert(value, target.t)
        return target.v

    def eval_incdec(self, node):
        target = self.lvalue(node.target)
        before = target.v
        target.v = convert(binary(node.op[0], before, Num(1, fields.Int)), target.t)
        return before if node.post else target.v

    def eval_call(self, node):
        try:
            return self.call(node)
        except TemplateError as error:
            if error.line is None:
                raise type(error)(error.message, node.line) from None
            raise

    def eval_index(self, node):
        base = self.eval(node.base)
        index = to_int(self.eval(node.index))
        if isinstance(base, Sequence):
            items = base.items
        elif isinstance(base, fields.Struct) and index == 0:
            items = [base]    # a name declared once is the first of its kind
        elif isinstance(base, fields.Array):
            items = base
        elif isinstance(base, Var) and isinstance(base.v, list):
            items = base.v
        else:
            value = rvalue(base)
            if isinstance(value, str):
                if not 0 <= index < len(value):
                    raise TemplateError(f"index {index} is out of range of a string of "
                                        f"{len(value)}")
                return Num(ord(value[index]) & 0xFF, fields.Char)
            raise TemplateError(f"{describe(value)} cannot be indexed")
        if not 0 <= index < len(items):
            raise TemplateError(f"index {index} is out of range (0 to {len(items) - 1})")
        return items[index]

    def eval_member(self, node):
        base = self.eval(node.base)
        if isinstance(base, Sequence):
            base = base.items[-1]
        if not isinstance(base, fields.Struct):
            raise TemplateError(f"{describe(rvalue(base))} has no member '{node.name}'")
        if node.name not in base.names:
            raise TemplateError(f"'{base._pfp__name}' has no member '{node.name}'")
        return base.names[node.name]

    def eval_sizeof(self, node):
        if node.typespec is not None:
            return Num(self.sizeof_type(self.resolve(node.typespec)), fields.Int64)
        target = self.eval(node.operand)
        if getattr(target, "reading", False):
            return Num(max(0, self.pos - target._pfp__offset), fields.Int64)
        if isinstance(target, fields.Field):
            return Num(target.width, fields.Int64)
        value = rvalue(target)
        if isinstance(value, Num):
            return Num(value.t.width, fields.Int64)
        if isinstance(value, float):
            return Num(8, fields.Int64)
        if isinstance(value, str):
            return Num(len(value), fields.Int64)
        if isinstance(target, Var):
            return Num(self.sizeof_type(target.t), fields.Int64)
        raise TemplateError(f"sizeof cannot measure {describe(value)}")

    def eval_startof(self, node):
        target = self.eval(node.operand)
        if isinstance(target, Sequence):
            target = target.items[0]
        if not isinstance(target, fields.Field):
            raise TemplateError(f"startof needs a field, got {describe(target)}")
        return Num(target._pfp__offset, fields.Int64)

    def eval_exists(self, node):
        try:
            self.eval(node.operand)
        except TemplateError:
            return Num(0, fields.Int)
        return Num(1, fields.Int)

    def eval_function_exists(self, node):
        name = node.operand.name if node.operand.kind == "name" else None
        return Num(int(name in self.functions or name in builtins.BUILTINS), fields.Int)


class _WideUnit:
    """Stands for a bit unit grown past its type when padding is off."""

    def __init__(self, width):
        self.width = width


def _is_char(t):
    return isinstance(t, type) and issubclass(t, fields.Char)
