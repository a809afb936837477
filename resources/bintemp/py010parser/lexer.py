"""Lexer of the template language with its preprocessor.

tokenize(text) gives a list of Token (kind, value, line) ending with one 'eof' token. Kinds:
'id', 'int' (value: (number, unsigned, wide)), 'float' (value: (number, is_single)),
'char' (value: number), 'str' (value: text), 'op' and 'eof'. The preprocessor handles
#define (object-like and function-like), #undef, #if and #elif with integer expressions and
defined(), #ifdef, #ifndef, #else, #endif, #error and #pragma;
#include and every other directive are refused with the line.
"""

import re

from . import TemplateError


class Token:
    __slots__ = ("kind", "value", "line")

    def __init__(self, kind, value, line):
        self.kind = kind
        self.value = value
        self.line = line

    def __repr__(self):
        return f"Token({self.kind!r}, {self.value!r}, {self.line})"


_OPS = sorted(
    "<<= >>= ... -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |= ^= :: "
    "+ - * / % & | ^ ~ ! < > = ? : ; , . ( ) [ ] { } #".split(),
    key=len, reverse=True)
_OP_RE = "|".join(re.escape(op) for op in _OPS)
_TOKEN_RE = re.compile(r"""
    (?P<space>[ \t\r\f\v]+)
  | (?P<newline>\n)
  | (?P<linecomment>//[^\n]*)
  | (?P<blockcomment>/\*.*?\*/)
  | (?P<opencomment>/\*)
  | (?P<float>(?:\d+\.\d*|\.\d+)(?:[eE][+-]?\d+)?[fFlL]?|\d+[eE][+-]?\d+[fFlL]?)
  | (?P<int>0[xX][0-9a-fA-F]+[uUlL]*|0[bB][01]+[uUlL]*|[0-9][0-9a-fA-F]*[hH]\b|\d+[uUlL]*)
  | (?P<id>[A-Za-z_]\w*)
  | (?P<char>L?'(?:\\.|[^\\'\n])*')
  | (?P<str>L?"(?:\\.|[^\\"\n])*")
  | (?P<op>""" + _OP_RE + r""")
""", re.VERBOSE | re.DOTALL)

_SIMPLE_ESCAPES = {"n": 10, "t": 9, "r": 13, "0": 0, "a": 7, "b": 8, "f": 12, "v": 11,
                   "\\": 92, "'": 39, '"': 34, "?": 63}
_ESCAPE_RE = re.compile(r"\\(x[0-9a-fA-F]{1,2}|[0-7]{1,3}|.)", re.DOTALL)


def unescape(body, line):
    """The code points of a literal's body with its C escapes decoded."""
    codes = []
    pos = 0
    for match in _ESCAPE_RE.finditer(body):
        codes.extend(ord(c) for c in body[pos:match.start()])
        esc = match.group(1)
        if esc[0] == "x":
            codes.append(int(esc[1:], 16))
        elif esc[0] in "01234567":
            codes.append(int(esc, 8) & 0xFF)
        elif esc in _SIMPLE_ESCAPES:
            codes.append(_SIMPLE_ESCAPES[esc])
        else:
            raise TemplateError(f"unknown escape sequence '\\{esc}'", line)
        pos = match.end()
    codes.extend(ord(c) for c in body[pos:])
    return codes


def _int_literal(text, line):
    """(value, unsigned, wide) of an integer literal, typed as C types it."""
    lower = text.lower()
    if lower.endswith("h") and not lower.startswith("0x"):
        digits, suffix, base = lower[:-1], "", 16
    else:
        digits = lower.rstrip("ul")
        suffix = lower[len(digits):]
        if digits.startswith("0x"):
            digits, base = digits[2:], 16
        elif digits.startswith("0b"):
            digits, base = digits[2:], 2
        elif len(digits) > 1 and digits.startswith("0"):
            base = 8
        else:
            base = 10
    try:
        value = int(digits, base)
    except ValueError:
        raise TemplateError(f"malformed number '{text}'", line) from None
    if value >= 1 << 64:
        raise TemplateError(f"number '{text}' does not fit in 64 bits", line)
    unsigned = "u" in suffix
    wide = "ll" in suffix or value >= 1 << 32
    if not unsigned and not wide and value >= 1 << 31:
        # A decimal literal past int becomes int64; hexadecimal and octal ones become uint.
        if base == 10:
            wide = True
        else:
            unsigned = True
    if wide and not unsigned and value >= 1 << 63:
        unsigned = True
    return value, unsigned, wide


def _make_token(kind, text, line):
    if kind == "int":
        return Token("int", _int_literal(text, line), line)
    if kind == "float":
        single = text[-1] in "fF"
        return Token("float", (float(text.rstrip("fFlL")), single), line)
    if kind == "char":
        codes = unescape(text[text.index("'") + 1:-1], line)
        if not codes:
            raise TemplateError("empty character literal", line)
        value = 0
        for code in codes:
            value = (value << 8) | (code & 0xFF)
        return Token("char", value, line)
    if kind == "str":
        body = text[text.index('"') + 1:-1]
        return Token("str", "".join(map(chr, unescape(body, line))), line)
    return Token(kind, text, line)


def _raw_lines(text):
    """Physical lines joined where they end in a backslash: (first line number, text)."""
    lines = text.split("\n")
    number = 0
    while number < len(lines):
        first = number
        logical = lines[number]
        while logical.endswith("\\") and number + 1 < len(lines):
            number += 1
            logical = logical[:-1] + " " + lines[number]
        yield first + 1, logical, number - first
        number += 1


def _scan(text, line):
    """Tokens of text starting at the given line; comments may span lines."""
    tokens = []
    pos = 0
    while pos < len(text):
        match = _TOKEN_RE.match(text, pos)
        if match is None:
            raise TemplateError(f"unexpected character '{text[pos]}'", line)
        kind = match.lastgroup
        value = match.group()
        if kind == "opencomment":
            raise TemplateError("comment not closed", line)
        if kind not in ("space", "newline", "linecomment", "blockcomment"):
            tokens.append(_make_token(kind, value, line))
        line += value.count("\n")
        pos = match.end()
    return tokens


class _Macro:
    __slots__ = ("params", "body")

    def __init__(self, params, body):
        self.params = params
        self.body = body


class Preprocessor:
    """Splits the text into directives and code, keeps macros, expands them in the code."""

    def __init__(self):
        self.macros = {}

    def run(self, text):
        code = []       # (line, text) chunks of code lines, joined later to keep comments whole
        active = []     # per open conditional: [branch taken now, a branch was taken, line]
        in_comment = False
        for line, logical, extra in _raw_lines(text):
            stripped = logical.lstrip()
            if not in_comment and stripped.startswith("#"):
                self._directive(stripped[1:].strip(), line, active)
                code.append("\n" * (extra + 1))
                continue
            taken = all(entry[0] for entry in active)
            code.append((logical if taken else "") + "\n" * (extra + 1))
            if taken:
                in_comment = _ends_in_comment(logical, in_comment)
        if active:
            raise TemplateError("#if without #endif", active[-1][2])
        return self._expand(_scan("".join(code), 1))

    def _directive(self, text, line, active):
        name = re.match(r"\w*", text).group()
        rest = text[len(name):].strip()
        rest = re.sub(r"//.*$", "", rest).strip()
        outer = all(entry[0] for entry in active[:-1]) if active else True
        taken = outer and (not active or active[-1][0])
        if name in ("if", "ifdef", "ifndef"):
            if not taken:
                active.append([False, True, line])
                return
            if name == "if":
                flag = self._condition(rest, line)
            else:
                flag = (_macro_name(rest, line) in self.macros) == (name == "ifdef")
            active.append([flag, flag, line])
        elif name in ("elif", "else"):
            if not active:
                raise TemplateError(f"#{name} without #if", line)
            entry = active[-1]
            flag = not entry[1] and (name == "else" or self._condition(rest, line))
            entry[0] = flag
            entry[1] = entry[1] or flag
        elif name == "endif":
            if not active:
                raise TemplateError("#endif without #if", line)
            active.pop()
        elif not taken:
            return
        elif name == "define":
            self._define(rest, line)
        elif name == "undef":
            self.macros.pop(_macro_name(rest, line), None)
        elif name == "include":
            raise TemplateError("#include is not supported: a template cannot read other files",
                                line)
        elif name in ("pragma", "error", "warning", "line", ""):
            if name == "error":
                raise TemplateError(f"#error {rest}", line)
        else:
            raise TemplateError(f"unsupported directive '#{name}'", line)

    def _condition(self, rest, line):
        """The truth of an #if or #elif expression: defined(NAME) first, then macros, then
        names left over count as 0."""
        tokens = _scan(rest, line)
        resolved = []
        pos = 0
        while pos < len(tokens):
            token = tokens[pos]
            if token.kind == "id" and token.value == "defined":
                parts = tokens[pos + 1:pos + 4]
                if parts and parts[0].value == "(":
                    if len(parts) < 3 or parts[1].kind != "id" or parts[2].value != ")":
                        raise TemplateError("defined needs a macro name", line)
                    macro, pos = parts[1].value, pos + 4
                elif parts and parts[0].kind == "id":
                    macro, pos = parts[0].value, pos + 2
                else:
                    raise TemplateError("defined needs a macro name", line)
                resolved.append(Token("int", (int(macro in self.macros), False, False), line))
                continue
            resolved.append(token)
            pos += 1
        expanded = [Token("int", (0, False, False), line) if t.kind == "id" else t
                    for t in self._expand(resolved)]
        if not expanded:
            raise TemplateError("#if needs an expression", line)
        return _evaluate(expanded, line) != 0

    def _define(self, rest, line):
        match = re.match(r"([A-Za-z_]\w*)(\(([^)]*)\))?", rest)
        if match is None:
            raise TemplateError("#define needs a name", line)
        params = None
        if match.group(2) is not None:
            params = [p.strip() for p in match.group(3).split(",") if p.strip()]
        body = _scan(rest[match.end():], line)
        self.macros[match.group(1)] = _Macro(params, body)

    def _expand(self, tokens, hidden=frozenset()):
        out = []
        pos = 0
        while pos < len(tokens):
            token = tokens[pos]
            pos += 1
            macro = self.macros.get(token.value) if token.kind == "id" else None
            if macro is None or token.value in hidden:
                out.append(token)
                continue
            body = macro.body
            if macro.params is not None:
                if pos >= len(tokens) or tokens[pos].value != "(":
                    out.append(token)
                    continue
                args, pos = _macro_args(tokens, pos, token.line)
                if len(args) != len(macro.params) and not (macro.params == [] and args == [[]]):
                    raise TemplateError(f"macro '{token.value}' takes {len(macro.params)} "
                                        f"arguments", token.line)
                table = dict(zip(macro.params, args))
                body = [arg for t in body
                        for arg in (table[t.value] if t.kind == "id" and t.value in table
                                    else [t])]
            used = [Token(t.kind, t.value, token.line) for t in body]
            out.extend(self._expand(used, hidden | {token.value}))
        return out


def _macro_name(text, line):
    match = re.match(r"[A-Za-z_]\w*", text)
    if match is None:
        raise TemplateError("directive needs a macro name", line)
    return match.group()


def _macro_args(tokens, pos, line):
    """The argument token lists of a macro call whose '(' is at pos, and the position after."""
    args = [[]]
    depth = 0
    pos += 1
    while pos < len(tokens):
        token = tokens[pos]
        pos += 1
        if token.kind == "op" and token.value in "([":
            depth += 1
        elif token.kind == "op" and token.value in ")]":
            if depth == 0:
                return args, pos
            depth -= 1
        elif token.kind == "op" and token.value == "," and depth == 0:
            args.append([])
            continue
        args[-1].append(token)
    raise TemplateError("macro call not closed", line)


def _ends_in_comment(text, in_comment):
    """Whether a block comment is still open at the end of a code line."""
    pos = 0
    while True:
        if in_comment:
            end = text.find("*/", pos)
            if end < 0:
                return True
            in_comment, pos = False, end + 2
            continue
        match = re.compile(r'//|/\*|"(?:\\.|[^\\"])*"|\'(?:\\.|[^\\\'])*\'').search(text, pos)
        if match is None or match.group() == "//":
            return False
        if match.group() == "/*":
            in_comment = True
        pos = match.end()


def _evaluate(tokens, line):
    """The value of a preprocessor expression of integer tokens, with C's operators."""
    from .c_parser import _Parser
    parser = _Parser(tokens + [Token("eof", None, line)])
    expr = parser.conditional()
    if parser.peek().kind != "eof":
        raise TemplateError("#if expression has extra tokens", line)
    return _constant(expr, line)


_PP_OPS = {
    "+": lambda a, b: a + b, "-": lambda a, b: a - b, "*": lambda a, b: a * b,
    "&": lambda a, b: a & b, "|": lambda a, b: a | b, "^": lambda a, b: a ^ b,
    "<<": lambda a, b: a << (b & 63), ">>": lambda a, b: a >> (b & 63),
    "==": lambda a, b: int(a == b), "!=": lambda a, b: int(a != b),
    "<": lambda a, b: int(a < b), ">": lambda a, b: int(a > b),
    "<=": lambda a, b: int(a <= b), ">=": lambda a, b: int(a >= b),
}


def _constant(node, line):
    kind = node.kind
    if kind == "num":
        return node.value
    if kind == "unary":
        value = _constant(node.operand, line)
        return {"-": -value, "+": value, "~": ~value, "!": int(not value)}[node.op]
    if kind == "logic":
        left = _constant(node.left, line)
        if node.op == "&&":
            return int(bool(left) and bool(_constant(node.right, line)))
        return int(bool(left) or bool(_constant(node.right, line)))
    if kind == "cond":
        return _constant(node.then if _constant(node.cond, line) else node.other, line)
    if kind == "bin":
        left, right = _constant(node.left, line), _constant(node.right, line)
        if node.op in ("/", "%"):
            if right == 0:
                raise TemplateError("division by zero in #if", line)
            quotient = abs(left) // abs(right) * (-1 if (left < 0) != (right < 0) else 1)
            return quotient if node.op == "/" else left - right * quotient
        return _PP_OPS[node.op](left, right)
    raise TemplateError("#if expression must be made of numbers and operators", line)


def tokenize(text):
    """The tokens of a template after preprocessing, ending with an 'eof' token."""
    tokens = Preprocessor().run(text)
    last = tokens[-1].line if tokens else 1
    tokens.append(Token("eof", None, last))
    return tokens
