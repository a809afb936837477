"""Recursive-descent parser of the template language into a tree of Node.

CParser().parse(text) preprocesses and lexes the text and gives the top-level Node 'block'.
The parser keeps the names of types (built-in, typedef, struct, union and enum names) as it
goes, because a declaration and an expression are told apart by whether a name is a type.
"""

from . import TemplateError
from .lexer import tokenize

# Built-in scalar and string type names; the interpreter maps each to its field class.
SCALAR_NAMES = {
    "char": "Char", "byte": "Char", "CHAR": "Char", "int8": "Char",
    "uchar": "UChar", "ubyte": "UChar", "UCHAR": "UChar", "BYTE": "UChar", "uint8": "UChar",
    "short": "Short", "int16": "Short", "SHORT": "Short",
    "ushort": "UShort", "uint16": "UShort", "USHORT": "UShort", "WORD": "UShort",
    "int": "Int", "int32": "Int", "long": "Int", "INT": "Int", "LONG": "Int",
    "uint": "UInt", "uint32": "UInt", "ulong": "UInt", "UINT": "UInt", "ULONG": "UInt",
    "DWORD": "UInt",
    "int64": "Int64", "quad": "Int64", "QUAD": "Int64", "INT64": "Int64", "__int64": "Int64",
    "uint64": "UInt64", "uquad": "UInt64", "UQUAD": "UInt64", "QWORD": "UInt64",
    "UINT64": "UInt64", "__uint64": "UInt64",
    "hfloat": "HFloat", "HFLOAT": "HFloat", "float": "Float", "FLOAT": "Float",
    "double": "Double", "DOUBLE": "Double",
    "wchar_t": "WChar", "string": "String", "wstring": "WString", "void": "Void",
    "DOSDATE": "UShort", "DOSTIME": "UShort", "time_t": "UInt", "FILETIME": "UInt64",
    "OLETIME": "Double",
}
_SIGNED_PAIRS = {"char": ("Char", "UChar"), "short": ("Short", "UShort"),
                 "int": ("Int", "UInt"), "long": ("Int", "UInt"), "int64": ("Int64", "UInt64")}
_ASSIGN_OPS = ("=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=")
_BINARY_LEVELS = [("||",), ("&&",), ("|",), ("^",), ("&",), ("==", "!="),
                  ("<", ">", "<=", ">="), ("<<", ">>"), ("+", "-"), ("*", "/", "%")]
_MODIFIERS = ("local", "const", "static", "signed", "unsigned", "typedef", "struct", "union",
              "enum")


def _token_text(token):
    """Source text that gives the token again."""
    if token.kind == "str":
        return '"' + "".join(c if c not in '\\"' and " " <= c <= "~" else f"\\x{ord(c):02x}"
                             for c in token.value) + '"'
    if token.kind == "int":
        return str(token.value[0]) + ("u" if token.value[1] else "") + (
            "ll" if token.value[2] else "")
    if token.kind == "float":
        return repr(token.value[0])
    return str(token.value)


class Node:
    """One syntax-tree node: its kind, its template line and the kind's own attributes."""

    def __init__(self, kind, line, **attrs):
        self.kind = kind
        self.line = line
        self.__dict__.update(attrs)

    def __repr__(self):
        fields = ", ".join(f"{k}={v!r}" for k, v in self.__dict__.items()
                           if k not in ("kind", "line"))
        return f"{self.kind}({fields})"


class CParser:
    """Parses template text; one instance may parse several templates."""

    def parse(self, text):
        return _Parser(tokenize(text)).program()


class _Parser:
    def __init__(self, tokens):
        self.tokens = tokens
        self.pos = 0
        self.types = set(SCALAR_NAMES)

    # Token helpers.
    def peek(self, offset=0):
        return self.tokens[min(self.pos + offset, len(self.tokens) - 1)]

    def at(self, value, offset=0):
        token = self.peek(offset)
        return token.kind in ("op", "id") and token.value == value

    def next(self):
        token = self.peek()
        self.pos += 1
        return token

    def accept(self, value):
        if self.at(value):
            return self.next()
        return None

    def expect(self, value):
        if not self.at(value):
            self.fail(f"expected '{value}'")
        return self.next()

    def fail(self, message):
        token = self.peek()
        shown = "end of template" if token.kind == "eof" else f"'{token.value}'"
        raise TemplateError(f"{message} before {shown}", token.line)

    def name(self):
        token = self.peek()
        if token.kind != "id":
            self.fail("expected a name")
        return self.next().value

    # Program and statements.
    def program(self):
        items = []
        while self.peek().kind != "eof":
            items.append(self.statement(top=True))
        return Node("block", 1, items=items)

    def is_type_start(self, offset=0):
        token = self.peek(offset)
        if token.kind != "id":
            return False
        if token.value in _MODIFIERS:
            return True
        if token.value in self.types:
            # "name(" is a call unless a declarator follows the type name.
            return not (self.at("(", offset + 1) or self.at(".", offset + 1)
                        or self.at("[", offset + 1) or self.at("=", offset + 1))
        return False

    def statement(self, top=False):
        token = self.peek()
        line = token.line
        if token.kind == "op":
            if token.value == "{":
                return self.block()
            if token.value == ";":
                self.next()
                return Node("empty", line)
        elif token.kind == "id":
            handler = getattr(self, "stmt_" + token.value, None)
            if handler is not None and token.value not in self.types:
                self.next()
                return handler(line)
            if self.is_type_start():
                return self.declaration(top)
        node = Node("expr", line, expr=self.expression())
        self.expect(";")
        return node

    def block(self):
        line = self.expect("{").line
        items = []
        while not self.accept("}"):
            if self.peek().kind == "eof":
                self.fail("expected '}'")
            items.append(self.statement())
        return Node("block", line, items=items)

    def condition(self):
        self.expect("(")
        expr = self.expression()
        self.expect(")")
        return expr

    def stmt_if(self, line):
        cond = self.condition()
        then = self.statement()
        other = self.statement() if self.accept("else") else None
        return Node("if", line, cond=cond, then=then, other=other)

    def stmt_while(self, line):
        cond = self.condition()
        return Node("while", line, cond=cond, body=self.statement())

    def stmt_do(self, line):
        body = self.statement()
        self.expect("while")
        cond = self.condition()
        self.expect(";")
        return Node("do", line, cond=cond, body=body)

    def stmt_for(self, line):
        self.expect("(")
        if self.at(";"):
            init = None
            self.next()
        elif self.is_type_start():
            init = self.declaration(False)
        else:
            init = Node("expr", line, expr=self.expression())
            self.expect(";")
        cond = None if self.at(";") else self.expression()
        self.expect(";")
        step = None if self.at(")") else self.expression()
        self.expect(")")
        return Node("for", line, init=init, cond=cond, step=step, body=self.statement())

    def stmt_switch(self, line):
        expr = self.condition()
        return Node("switch", line, expr=expr, body=self.block())

    def stmt_case(self, line):
        value = self.conditional()
        self.expect(":")
        return Node("case", line, value=value)

    def stmt_default(self, line):
        self.expect(":")
        return Node("case", line, value=None)

    def stmt_break(self, line):
        self.expect(";")
        return Node("break", line)

    def stmt_continue(self, line):
        self.expect(";")
        return Node("continue", line)

    def stmt_return(self, line):
        value = None if self.at(";") else self.expression()
        self.expect(";")
        return Node("return", line, value=value)

    # Declarations.
    def type_spec(self):
        """A type: Node 'named', 'struct' or 'enum'; also the storage flags met before it."""
        flags = set()
        while self.peek().value in ("local", "const", "static", "typedef"):
            flags.add(self.next().value)
        line = self.peek().line
        if self.at("struct") or self.at("union"):
            typespec = self.struct_spec()
        elif self.at("enum"):
            typespec = self.enum_spec()
        else:
            typespec = Node("named", line, name=self.scalar_name())
        while self.peek().value in ("const",):
            flags.add(self.next().value)
        return typespec, flags

    def scalar_name(self):
        sign = None
        if self.at("signed") or self.at("unsigned"):
            sign = self.next().value
        if sign and not (self.peek().kind == "id" and self.peek().value in _SIGNED_PAIRS):
            return "Int" if sign == "signed" else "UInt"
        name = self.name()
        if name == "long" and self.accept("long"):
            name = "int64"
        elif name in ("short", "long") and self.at("int"):
            self.next()
        if sign:
            signed_name, unsigned_name = _SIGNED_PAIRS[name]
            return signed_name if sign == "signed" else unsigned_name
        if name not in self.types:
            self.fail(f"unknown type '{name}'")
        return SCALAR_NAMES.get(name, name) if name in SCALAR_NAMES else name

    def struct_spec(self):
        line = self.peek().line
        is_union = self.next().value == "union"
        name = self.next().value if self.peek().kind == "id" else None
        if name:
            self.types.add(name)
        params = self.params() if self.at("(") else []
        body = self.block() if self.at("{") else None
        if name is None and body is None:
            self.fail("a struct needs a name or a body")
        return Node("struct", line, name=name, params=params, body=body, is_union=is_union)

    def enum_spec(self):
        line = self.next().line
        base = None
        if self.accept("<"):
            base = Node("named", line, name=self.scalar_name())
            self.expect(">")
        name = self.next().value if self.peek().kind == "id" else None
        if name:
            self.types.add(name)
        items = None
        if self.accept("{"):
            items = []
            while not self.accept("}"):
                item = self.name()
                value = self.conditional() if self.accept("=") else None
                items.append((item, value))
                if not self.at("}"):
                    self.expect(",")
        return Node("enum", line, name=name, base=base, items=items)

    def params(self):
        self.expect("(")
        params = []
        if self.at("void") and self.at(")", 1):
            self.next()
        while not self.accept(")"):
            typespec, _ = self.type_spec()
            byref = bool(self.accept("&"))
            pname = self.name()
            is_array = False
            while self.accept("["):
                is_array = True
                if not self.at("]"):
                    self.conditional()
                self.expect("]")
            params.append(Node("param", typespec.line, typespec=typespec, byref=byref or is_array,
                               name=pname, is_array=is_array))
            if not self.at(")"):
                self.expect(",")
        return params

    def declaration(self, top):
        line = self.peek().line
        typespec, flags = self.type_spec()
        if self.accept(";"):
            return Node("decl", line, typespec=typespec, flags=flags, declarators=[])
        if top and self.peek().kind == "id" and self.at("(", 1) and self._is_function():
            name = self.name()
            params = self.params()
            body = None if self.accept(";") else self.block()
            return Node("func", line, typespec=typespec, name=name, params=params, body=body)
        declarators = [self.declarator()]
        while self.accept(","):
            declarators.append(self.declarator())
        self.expect(";")
        if "typedef" in flags:
            self.types.update(d.name for d in declarators)
        return Node("decl", line, typespec=typespec, flags=flags, declarators=declarators)

    def _is_function(self):
        """Whether "name (" starts a function: its parameter list is followed by '{' or ';'."""
        depth = 0
        offset = 1
        while True:
            token = self.peek(offset)
            if token.kind == "eof":
                return False
            if token.value == "(":
                depth += 1
            elif token.value == ")":
                depth -= 1
                if depth == 0:
                    return self.at("{", offset + 1) or self.at(";", offset + 1) and (
                        self.peek(2).kind == "id" and self.peek(2).value in self.types
                        or self.at(")", 2))
            offset += 1

    def declarator(self):
        line = self.peek().line
        name = self.name()
        dims = []
        args = None
        while True:
            if self.accept("["):
                dims.append(None if self.at("]") else self.expression())
                self.expect("]")
            elif self.at("(") and args is None:
                args = self.call_args()
            else:
                break
        bits = self.binary(7) if self.accept(":") else None
        attrs = self.attributes() if self.at("<") else {}
        init = self.assignment() if self.accept("=") else None
        if not attrs and self.at("<"):
            attrs = self.attributes()
        return Node("declarator", line, name=name, dims=dims, args=args, bits=bits,
                    attrs=attrs, init=init)

    def attributes(self):
        """Attributes in <name=value, ...>: the values kept as raw text."""
        self.expect("<")
        attrs = {}
        while not self.accept(">"):
            key = self.name()
            parts = []
            if self.accept("="):
                depth = 0
                while depth or not (self.at(",") or self.at(">")):
                    token = self.next()
                    if token.kind == "eof":
                        self.fail("expected '>'")
                    depth += token.value in ("(", "[") and token.kind == "op"
                    depth -= token.value in (")", "]") and token.kind == "op"
                    parts.append(_token_text(token))
            attrs[key] = " ".join(parts)
            self.accept(",")
        return attrs

    # Expressions, from the lowest precedence up.
    def expression(self):
        expr = self.assignment()
        while self.at(","):
            line = self.next().line
            expr = Node("comma", line, left=expr, right=self.assignment())
        return expr

    def assignment(self):
        target = self.conditional()
        token = self.peek()
        if token.kind == "op" and token.value in _ASSIGN_OPS:
            self.next()
            return Node("assign", token.line, op=token.value, target=target,
                        value=self.assignment())
        return target

    def conditional(self):
        cond = self.binary(0)
        if self.at("?"):
            line = self.next().line
            then = self.expression()
            self.expect(":")
            return Node("cond", line, cond=cond, then=then, other=self.conditional())
        return cond

    def binary(self, level):
        if level == len(_BINARY_LEVELS):
            return self.unary()
        left = self.binary(level + 1)
        while self.peek().kind == "op" and self.peek().value in _BINARY_LEVELS[level]:
            token = self.next()
            right = self.binary(level + 1)
            kind = "logic" if token.value in ("&&", "||") else "bin"
            left = Node(kind, token.line, op=token.value, left=left, right=right)
        return left

    def unary(self):
        token = self.peek()
        line = token.line
        if token.kind == "op" and token.value in ("-", "+", "!", "~"):
            self.next()
            return Node("unary", line, op=token.value, operand=self.unary())
        if token.kind == "op" and token.value in ("++", "--"):
            self.next()
            return Node("incdec", line, op=token.value, target=self.unary(), post=False)
        if token.kind == "op" and token.value == "&":
            self.next()
            return self.unary()
        if token.kind == "id" and token.value in ("sizeof", "startof", "exists",
                                                    "function_exists"):
            self.next()
            if token.value == "sizeof" and self.at("(") and self.is_type_name(1):
                self.next()
                typespec, _ = self.type_spec()
                self.expect(")")
                return Node("sizeof", line, typespec=typespec, operand=None)
            operand = self.unary()
            if token.value == "sizeof":
                return Node("sizeof", line, typespec=None, operand=operand)
            return Node(token.value, line, operand=operand)
        if self.at("(") and self.is_type_name(1):
            self.next()
            typespec, _ = self.type_spec()
            self.expect(")")
            return Node("cast", line, typespec=typespec, operand=self.unary())
        return self.postfix(self.primary())

    def is_type_name(self, offset):
        token = self.peek(offset)
        return token.kind == "id" and (token.value in self.types or token.value in (
            "signed", "unsigned", "struct", "union", "enum")) and not self.at("(", offset + 1)

    def call_args(self):
        self.expect("(")
        args = []
        while not self.accept(")"):
            args.append(self.assignment())
            if not self.at(")"):
                self.expect(",")
        return args

    def postfix(self, expr):
        while True:
            token = self.peek()
            if token.kind != "op":
                return expr
            if token.value == "[":
                self.next()
                index = self.expression()
                self.expect("]")
                expr = Node("index", token.line, base=expr, index=index)
            elif token.value in (".", "->"):
                self.next()
                expr = Node("member", token.line, base=expr, name=self.name())
            elif token.value == "(" and expr.kind == "name":
                expr = Node("call", token.line, name=expr.name, args=self.call_args())
            elif token.value in ("++", "--"):
                self.next()
                expr = Node("incdec", token.line, op=token.value, target=expr, post=True)
            else:
                return expr

    def primary(self):
        token = self.next()
        line = token.line
        if token.kind == "int":
            value, unsigned, wide = token.value
            name = ("UInt64" if unsigned else "Int64") if wide else ("UInt" if unsigned else "Int")
            return Node("num", line, value=value, type=name)
        if token.kind == "char":
            return Node("num", line, value=token.value, type="Int")
        if token.kind == "float":
            return Node("float", line, value=token.value[0])
        if token.kind == "str":
            text = token.value
            while self.peek().kind == "str":
                text += self.next().value
            return Node("str", line, value=text)
        if token.kind == "id":
            return Node("name", line, name=token.value)
        if token.kind == "op" and token.value == "(":
            expr = self.expression()
            self.expect(")")
            return expr
        self.pos -= 1
        self.fail("expected an expression")
