import unittest

from helpers import check_errors, output


class ExpressionTest(unittest.TestCase):
    def test_c_integer_semantics(self):
        cases = [
            ("precedence", "1 + 2 * 3 << 1", "14"),
            ("int wraps", "2147483647 + 1", "-2147483648"),
            ("uint wraps", "0u - 1", "4294967295"),
            ("int64 keeps", "(int64)2147483647 + 1", "2147483648"),
            ("signed compare with unsigned", "-1 < 1u", "0"),
            ("division truncates", "-7 / 2", "-3"),
            ("remainder sign", "-7 % 2", "-1"),
            ("arithmetic shift", "-16 >> 2", "-4"),
            ("unsigned shift", "0x80000000 >> 4", "134217728"),
            ("char cast wraps", "(char)200", "-56"),
            ("uchar cast", "(uchar)-1", "255"),
            ("ushort promotes to int", "(ushort)65535 + 1", "65536"),
            ("bit operators", "(0xF0 | 0x0F) ^ 0x3C & 0xFF", "195"),
            ("not", "!5 + !0", "1"),
            ("complement", "~0", "-1"),
            ("conditional", "0 ? 1 : 2 ? 3 : 4", "3"),
            ("float to int", "(int)-2.7", "-2"),
            ("char literal", "'a' + 1", "98"),
            ("sizeof type", "sizeof(uint64) + sizeof(short)", "10"),
            ("string equality", '"ab" == "ab"', "1"),
        ]
        for name, expr, expected in cases:
            with self.subTest(name):
                self.assertEqual(output(f'Printf("%Ld", {expr});'), expected)

    def test_assignments_and_short_circuit(self):
        cases = [
            ("compound", "local int a = 5; a += 3; a <<= 2; a %= 7;", "a", "4"),
            ("pre and post", "local int a = 1; local int b = a++ + ++a;", "b", "4"),
            ("converts to the local's type", "local uchar a = 250; a += 10;", "a", "4"),
            ("short-circuit and", "local int a = 0; 0 && a++;", "a", "0"),
            ("short-circuit or", "local int a = 0; 1 || a++;", "a", "0"),
            ("string concat", 'local string s = "ab"; s += "cd";', "s", "abcd"),
            ("float", "local double d = 1; d /= 4;", "d", "0.25"),
        ]
        for name, code, var, expected in cases:
            with self.subTest(name):
                fmt = "%s" if var == "s" else "%g" if var == "d" else "%d"
                self.assertEqual(output(f'{code} Printf("{fmt}", {var});'), expected)

    def test_expression_errors_name_their_line(self):
        cases = [
            ("division by zero", "local int a;\na = 1 / 0;", 2, "division by zero"),
            ("unknown name", "\n\nlocal int a = b;", 3, "unknown name 'b'"),
            ("constant", "const int N = 1;\nN = 2;", 2, "constant 'N'"),
            ("field read-only", "uchar x;\nx = 1;", 2, "read-only"),
            ("unknown function", "Frob();", 1, "unknown function 'Frob'"),
            ("syntax", "local int a = (1 + ;", 1, "expected an expression"),
            ("string minus", 'local int a = "x" - 1;', 1, "does not apply to strings"),
        ]
        check_errors(self, cases, b"\x01")


class StatementTest(unittest.TestCase):
    def test_control_flow(self):
        cases = [
            ("if else", 'if (2 > 3) Printf("a"); else if (1) Printf("b"); else Printf("c");',
             "b"),
            ("while with break", 'local int i; while (1) { if (i == 3) break; i++; }'
             'Printf("%d", i);', "3"),
            ("do runs once", 'local int i = 9; do { i++; } while (i < 5); Printf("%d", i);',
             "10"),
            ("for with continue", 'local int i, s; for (i = 0; i < 6; i++) { if (i % 2) '
             'continue; s += i; } Printf("%d", s);', "6"),
            ("for declares", 'local int s; for (local int i = 1; i <= 4; i++) s *= 1, s += i;'
             'Printf("%d", s);', "10"),
            ("switch falls through", 'switch (2) { case 1: Printf("1"); case 2: Printf("2");'
             ' case 3: Printf("3"); break; case 4: Printf("4"); }', "23"),
            ("switch default", 'switch (9) { case 1: Printf("1"); break; default: '
             'Printf("d"); }', "d"),
            ("switch on string", 'switch ("b") { case "a": Printf("A"); break; case "b": '
             'Printf("B"); }', "B"),
            ("exit stops", 'Printf("a"); Exit(0); Printf("b");', "a"),
        ]
        for name, code, expected in cases:
            with self.subTest(name):
                self.assertEqual(output(code), expected)

    def test_functions(self):
        cases = [
            ("value parameter", "int f(int x) { x = 7; return x; } local int a = 1; "
             'f(a); Printf("%d", a);', "1"),
            ("reference parameter", "void f(int &x) { x = 7; } local int a = 1; f(a); "
             'Printf("%d", a);', "7"),
            ("recursion", "int fact(int n) { if (n <= 1) return 1; return n * fact(n - 1); }"
             'Printf("%d", fact(10));', "3628800"),
            ("return converts", 'uchar f() { return 300; } Printf("%d", f());', "44"),
            ("string function", 'string g(string s) { return s + "!"; } Printf(g("hi"));',
             "hi!"),
            ("prototype then body", 'int h(int a); int h(int a) { return a + 1; }'
             'Printf("%d", h(1));', "2"),
        ]
        for name, code, expected in cases:
            with self.subTest(name):
                self.assertEqual(output(code), expected)

    def test_statement_errors(self):
        cases = [
            ("arity", "int f(int a) { return a; }\nf();", 2, "takes 1 arguments"),
            ("break outside loop", "break;", 1, "outside a loop"),
            ("endless recursion", "void f() { f(); }\nf();", 1, "nest more than"),
        ]
        check_errors(self, cases)


if __name__ == "__main__":
    unittest.main()
