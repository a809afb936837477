import unittest

from py010parser import TemplateError
from py010parser.lexer import tokenize


def values(text):
    return [t.value for t in tokenize(text)[:-1]]


class LiteralTest(unittest.TestCase):
    def test_integer_literals_keep_value_and_c_type(self):
        cases = [
            ("decimal", "42", (42, False, False)),
            ("hex", "0x1F", (31, False, False)),
            ("hex suffix h", "0FFh", (255, False, False)),
            ("octal", "017", (15, False, False)),
            ("binary", "0b101", (5, False, False)),
            ("unsigned suffix", "7u", (7, True, False)),
            ("long long suffix", "7LL", (7, False, True)),
            ("hex past int is uint", "0xFFFFFFFF", (0xFFFFFFFF, True, False)),
            ("decimal past int is int64", "4294967295", (4294967295, False, True)),
            ("past int64 is uint64", "0xFFFFFFFFFFFFFFFF", ((1 << 64) - 1, True, True)),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(values(text), [expected])

    def test_float_char_and_string_literals(self):
        cases = [
            ("double", "1.5", [(1.5, False)]),
            ("single", "2.5f", [(2.5, True)]),
            ("exponent", "1e3", [(1000.0, False)]),
            ("char", "'A'", [65]),
            ("char escape", r"'\n'", [10]),
            ("char hex escape", r"'\x7f'", [127]),
            ("multi-char", "'AB'", [0x4142]),
            ("string escapes", r'"a\tb\0\\\""', ["a\tb\0\\\""]),
            ("octal escape", r'"\101"', ["A"]),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(values(text), expected)

    def test_comments_are_dropped_and_lines_counted(self):
        tokens = tokenize("a /* one\ntwo */ b // three\nc")
        self.assertEqual([(t.value, t.line) for t in tokens[:-1]], [("a", 1), ("b", 2), ("c", 3)])

    def test_malformed_literals_name_their_line(self):
        cases = [
            ("bad escape", '\n"\\q"', 2),
            ("open comment", "a\n/* never closed", 2),
            ("empty char", "\n\n''", 3),
            ("stray character", "@", 1),
            ("too big", "0x1FFFFFFFFFFFFFFFF", 1),
        ]
        for name, text, line in cases:
            with self.subTest(name):
                with self.assertRaises(TemplateError) as caught:
                    tokenize(text)
                self.assertEqual(caught.exception.line, line)


class PreprocessorTest(unittest.TestCase):
    def test_macros_and_conditionals(self):
        cases = [
            ("object macro", "#define N 4\nx N", ["x", (4, False, False)]),
            ("function macro", "#define SQ(a) a*a\nSQ(y)", ["y", "*", "y"]),
            ("nested macro", "#define A B\n#define B 1\nA", [(1, False, False)]),
            ("self reference stops", "#define X X+1\nX", ["X", "+", (1, False, False)]),
            ("ifdef taken", "#define D\n#ifdef D\na\n#else\nb\n#endif", ["a"]),
            ("ifndef else", "#define D\n#ifndef D\na\n#else\nb\n#endif", ["b"]),
            ("nested skip", "#ifdef U\n#ifdef V\na\n#endif\nb\n#endif\nc", ["c"]),
            ("define in skipped branch", "#ifdef U\n#define N 1\n#endif\nN", ["N"]),
            ("undef", "#define N 1\n#undef N\nN", ["N"]),
            ("continued define", "#define P 1 + \\\n 2\nP", [(1, False, False), "+",
                                                           (2, False, False)]),
            ("pragma ignored", "#pragma once\nz", ["z"]),
            ("hash in comment", "/*\n#include x\n*/ q", ["q"]),
            ("if expression", "#define V 3\n#if V >= 2 && (V % 2) == 1\na\n#endif", ["a"]),
            ("if false", "#if 1 - 1\na\n#else\nb\n#endif", ["b"]),
            ("elif chain", "#define V 2\n#if V == 1\na\n#elif V == 2\nb\n#elif V == 2\nc"
             "\n#else\nd\n#endif", ["b"]),
            ("defined forms", "#define D\n#if defined(D) && !defined E && defined D\na\n"
             "#endif", ["a"]),
            ("unknown name is zero", "#if UNKNOWN\na\n#elif !UNKNOWN\nb\n#endif", ["b"]),
            ("skipped if inside skipped branch", "#if 0\n#if 1\na\n#else\nb\n#endif\n"
             "#elif 1\nc\n#endif", ["c"]),
            ("ternary and shifts", "#if (1 << 4 | 1) == 17 ? -7 / 2 == -3 : 0\na\n#endif",
             ["a"]),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(values(text), expected)

    def test_macro_tokens_take_the_line_of_their_use(self):
        tokens = tokenize("#define N 4\n\n\nN")
        self.assertEqual(tokens[0].line, 4)

    def test_directive_errors(self):
        cases = [
            ("include refused", 'int a;\n#include "other.bt"', 2, "#include is not supported"),
            ("else alone", "#else", 1, "#else without #if"),
            ("elif alone", "#elif 1", 1, "#elif without #if"),
            ("endif alone", "\n#endif", 2, "#endif without #if"),
            ("open ifdef", "#ifdef X\na", 1, "#if without #endif"),
            ("open if", "\n#if 1\na", 2, "#if without #endif"),
            ("if without expression", "#if\n#endif", 1, "#if needs an expression"),
            ("if with a string", '#if "x"\n#endif', 1, "numbers and operators"),
            ("if dividing by zero", "#if 1 / 0\n#endif", 1, "division by zero"),
            ("error directive", "#if 1\n#error too old\n#endif", 2, "#error too old"),
            ("unknown directive", "#frobnicate", 1, "unsupported directive"),
            ("macro arity", "#define F(a, b) a\nF(1)", 2, "takes 2 arguments"),
        ]
        for name, text, line, message in cases:
            with self.subTest(name):
                with self.assertRaises(TemplateError) as caught:
                    tokenize(text)
                self.assertEqual(caught.exception.line, line)
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
