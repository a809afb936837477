import struct
import unittest

import pfp.fields as F
from helpers import field, run
from py010parser import TemplateError


class ScalarTest(unittest.TestCase):
    def test_scalars_read_in_the_current_byte_order(self):
        cases = [
            ("char", "char v;", b"\xff", F.Char, -1, 1),
            ("uchar alias", "BYTE v;", b"\xff", F.UChar, 255, 1),
            ("short", "int16 v;", b"\xfe\xff", F.Short, -2, 2),
            ("WORD", "WORD v;", b"\x34\x12", F.UShort, 0x1234, 2),
            ("WORD big-endian", "BigEndian(); WORD v;", b"\x12\x34", F.UShort, 0x1234, 2),
            ("long is 32 bits", "long v;", b"\xff\xff\xff\xff", F.Int, -1, 4),
            ("DWORD", "DWORD v;", b"\x01\x00\x00\x80", F.UInt, 0x80000001, 4),
            ("unsigned int", "unsigned int v;", b"\x00\x00\x00\x80", F.UInt, 1 << 31, 4),
            ("quad", "quad v;", b"\xff" * 8, F.Int64, -1, 8),
            ("QWORD big-endian", "BigEndian(); QWORD v;", b"\x00" * 7 + b"\x02",
             F.UInt64, 2, 8),
            ("float", "float v;", struct.pack("<f", 1.5), F.Float, 1.5, 4),
            ("double big-endian", "BigEndian(); double v;", struct.pack(">d", -2.25),
             F.Double, -2.25, 8),
            ("hfloat", "hfloat v;", struct.pack("<e", 0.5), F.HFloat, 0.5, 2),
            ("wchar_t", "wchar_t v;", b"A\x00", F.WChar, 65, 2),
        ]
        for name, template, data, cls, value, width in cases:
            with self.subTest(name):
                root, _ = run(template, data + b"rest")
                v = field(root, "v")
                self.assertIsInstance(v, cls)
                self.assertEqual((v._pfp__value, v.width, v._pfp__offset), (value, width, 0))
                self.assertEqual(v.endian, F.BIG_ENDIAN if "Big" in template
                                 else F.LITTLE_ENDIAN)

    def test_fields_follow_one_another_and_seeks(self):
        root, out = run("uchar a; FSeek(4); ushort b; FSkip(-4); uchar c;"
                        'Printf("%d %d", FTell(), FEof());', b"\x01\x02\x03\x04\x05\x06")
        self.assertEqual([(f._pfp__name, f._pfp__offset, f._pfp__value)
                          for f in root._pfp__children],
                         [("a", 0, 1), ("b", 4, 0x0605), ("c", 2, 3)])
        self.assertEqual(out, "3 0")

    def test_reads_across_the_read_window(self):
        import pfp.bitwrap
        edge = pfp.bitwrap.WINDOW
        data = bytes(i & 0xFF for i in range(2 * edge + 8))
        template = (f"FSeek({edge - 2}); uint a; FSeek(1); uchar b; FSeek({2 * edge + 4});"
                    f"uint c; local uint d = ReadUInt({edge - 1});")
        root, out = run(template + 'Printf("%u", d);', data)
        self.assertEqual([f._pfp__value for f in root._pfp__children],
                         [int.from_bytes(data[edge - 2:edge + 2], "little"), 1,
                          int.from_bytes(data[-4:], "little")])
        self.assertEqual(out, str(int.from_bytes(data[edge - 1:edge + 3], "little")))

    def test_attributes(self):
        root, _ = run('uint v <format=hex, comment="x, y", bgcolor=cRed>; uint w;', b"\0" * 8)
        self.assertEqual(field(root, "v")._pfp__metadata_processor(),
                         [{"type": "format", "format": "hex"}])
        self.assertIsNone(field(root, "w")._pfp__metadata_processor)

    def test_locals_read_nothing(self):
        root, out = run('local int n = 3; const uint K = 2; uchar a; Printf("%d", n * K);',
                        b"\x09")
        self.assertEqual([f._pfp__name for f in root._pfp__children], ["a"])
        self.assertEqual(out, "6")


class ArrayAndStringTest(unittest.TestCase):
    def test_char_array_is_one_field(self):
        root, out = run('uchar n; char s[n]; uchar data[2]; Printf("%s %d", s, data[1]);',
                        b"\x03abcXY")
        s = field(root, "s")
        self.assertIsInstance(s, F.Array)
        self.assertEqual((s.raw_data, s._pfp__value, s.width, s._pfp__offset),
                         (b"abc", "abc", 3, 1))
        self.assertTrue(issubclass(s.field_cls, F.Char))
        self.assertEqual(out, "abc 89")
        self.assertEqual([i._pfp__value for i in field(root, "data")], [88, 89])

    def test_arrays_of_scalars_and_of_structs_of_differing_sizes(self):
        template = ("ushort v[2]; struct ITEM { uchar len; uchar body[len]; } items[3];"
                    'Printf("%d %d", items[2].len, sizeof(items));')
        root, out = run(template, b"\x01\x00\x02\x00" + b"\x01a\x02bc\x00")
        v = field(root, "v")
        self.assertEqual([i._pfp__value for i in v], [1, 2])
        self.assertEqual([i._pfp__offset for i in v], [0, 2])
        items = field(root, "items")
        self.assertEqual([(i._pfp__offset, i.width) for i in items], [(4, 2), (6, 3), (9, 1)])
        self.assertEqual(out, "0 6")

    def test_repeated_name_becomes_a_sequence(self):
        template = ('while (!FEof()) { uchar tag; } Printf("%d %d %d", tag[0], tag[2], '
                    'exists(tag[3]));')
        root, out = run(template, b"\x07\x08\x09")
        self.assertEqual(out, "7 9 0")
        self.assertEqual(len(root._pfp__children), 3)

    def test_strings(self):
        cases = [
            ("string", "string v;", b"hi\0x", "hi", 3),
            ("empty string", "string v;", b"\0", "", 1),
            ("wstring", "wstring v;", "hé".encode("utf-16-le") + b"\0\0", "hé", 6),
            ("wstring big-endian", "BigEndian(); wstring v;", "ok".encode("utf-16-be")
             + b"\0\0", "ok", 6),
        ]
        for name, template, data, value, width in cases:
            with self.subTest(name):
                v = field(run(template, data)[0], "v")
                self.assertEqual((v._pfp__value, v.width), (value, width))

    def test_typedefs(self):
        template = ("typedef char ID[4]; typedef uint32 LEN; typedef struct { LEN n; } H;"
                    'ID id; H h; Printf("%s %d %d", id, h.n, sizeof(ID));')
        root, out = run(template, b"RIFF\x05\x00\x00\x00")
        self.assertEqual(out, "RIFF 5 4")
        self.assertIsInstance(field(field(root, "h"), "n"), F.UInt)


class StructTest(unittest.TestCase):
    def test_struct_with_parameters_and_nested_access(self):
        template = ("struct PAIR (int size, int &seen) { uchar a[size]; seen++; };"
                    "struct OUTER { local int seen; PAIR p(2, seen); PAIR q(1, seen); "
                    '  Printf("%d ", seen); } o;'
                    'Printf("%d %d %d", o.q.a[0], startof(o.q), sizeof(o));')
        root, out = run(template, b"\x01\x02\x03")
        self.assertEqual(out, "2 3 2 3")
        o = field(root, "o")
        self.assertEqual([c._pfp__name for c in o._pfp__children], ["p", "q"])
        self.assertEqual(o._pfp__cls_name, "OUTER")

    def test_forward_declared_and_anonymous_structs(self):
        template = ("struct NODE; struct NODE { uchar v; }; NODE n;"
                    "struct { ushort w; } anon;")
        root, _ = run(template, b"\x01\x02\x00")
        self.assertEqual(field(field(root, "anon"), "w")._pfp__value, 2)

    def test_union_members_share_the_offset(self):
        template = "union { uint whole; ushort half[2]; uchar first; } u; uchar after;"
        root, _ = run(template, b"\x01\x02\x03\x04\x05")
        u = field(root, "u")
        self.assertIsInstance(u, F.Union)
        self.assertEqual([(c._pfp__name, c._pfp__offset) for c in u._pfp__children],
                         [("whole", 0), ("half", 0), ("first", 0)])
        self.assertEqual((u.width, field(root, "after")._pfp__offset), (4, 4))

    def test_bit_fields_in_a_union_each_start_at_the_union(self):
        root, _ = run("union { uchar low : 4; uchar also : 4; } u;", b"\x35")
        self.assertEqual([c._pfp__value for c in field(root, "u")._pfp__children], [5, 5])

    def test_enums(self):
        template = ("enum <uchar> KIND { NONE, ONE, TEN = 10, ELEVEN } k; enum COLOUR { RED } c;"
                    'Printf("%d %d", ELEVEN, k == TEN);')
        root, out = run(template, b"\x0a\x00\x00\x00\x00")
        k = field(root, "k")
        self.assertEqual(out, "11 1")
        self.assertIsInstance(k, F.Enum)
        self.assertIs(k.enum_cls, F.UChar)
        self.assertEqual({n: int(v) for n, v in k.enum_vals.items()},
                         {"NONE": 0, "ONE": 1, "TEN": 10, "ELEVEN": 11})
        self.assertEqual((k._pfp__value, k.width), (10, 1))
        self.assertEqual(field(root, "c").width, 4)


class BitFieldTest(unittest.TestCase):
    # Bits pack into a unit of the declared type's size read in the current byte order:
    # in little-endian order from the unit's low bit up, in big-endian from its high bit down.
    def test_packing_per_byte_order(self):
        cases = [
            ("little-endian from the low bit", "", b"\xab", "uchar a:3; uchar b:5;", [3, 21]),
            ("big-endian from the high bit", "BigEndian();", b"\xab", "uchar a:3; uchar b:5;",
             [5, 11]),
            ("little-endian 16-bit unit", "", b"\x34\x12", "ushort a:4; ushort b:12;",
             [4, 0x123]),
            ("big-endian 16-bit unit", "BigEndian();", b"\x12\x34", "ushort a:4; ushort b:12;",
             [1, 0x234]),
            ("signed bit field", "", b"\x07", "char a:3;", [-1]),
            ("forced left to right", "BitfieldLeftToRight();", b"\xab",
             "uchar a:3; uchar b:5;", [5, 11]),
            ("padding starts a new unit", "", b"\x0f\x01", "uchar a:6; uchar b:4;", [15, 1]),
            ("no padding runs on", "BitfieldDisablePadding();", b"\xff\x01",
             "uchar a:6; uchar b:4;", [63, 7]),
        ]
        for name, setup, data, fields_text, expected in cases:
            with self.subTest(name):
                root, _ = run(setup + fields_text, data)
                bits = [f for f in root._pfp__children]
                self.assertEqual([f._pfp__value for f in bits], expected)
                self.assertTrue(all(f.bitsize is not None for f in bits))

    def test_unit_ends_at_a_plain_field(self):
        root, out = run('uchar a:2; uchar b:2; uchar c; Printf("%d", FTell());', b"\x05\x09")
        self.assertEqual([f._pfp__offset for f in root._pfp__children], [0, 0, 1])
        self.assertEqual((field(root, "b").bitsize, field(root, "c")._pfp__value), (2, 9))
        self.assertEqual(out, "2")


class IdiomTest(unittest.TestCase):
    """Constructs that shared templates lean on, each printing what it found."""

    def test_outputs(self):
        cases = [
            ("this and sizeof while reading", "struct S { uchar a; ushort b; "
             'Printf("%d %d ", sizeof(this), startof(this)); } x; Printf("%d", sizeof(x));',
             "3 0 3"),
            ("members through this", 'struct S { uchar a; Printf("%d", this.a); } x;', "1"),
            ("parentof a field and of the struct being read",
             "struct IN { uchar y; Printf(\"%d \", parentof(this).x); }; "
             'struct OUT { uchar x; IN in; } o; Printf("%d", parentof(o.in.y).y);', "1 2"),
            ("EnumToString", "enum <uchar> K { A = 1, B, C = 9 } k[3]; "
             'Printf("%s,%s,%s", EnumToString(k[0]), EnumToString(k[1]), '
             "EnumToString(k[2]));", "A,B,"),
            ("Str formats", 'Printf(Str("%04X-%s", 0xab, "z"));', "00AB-z"),
            ("strings in functions are locals", 'string F() { string s = "in"; return s; } '
             'uchar a; Printf("%s %d", F(), FTell());', "in 1"),
            ("dos date and time types", "DOSTIME t; DOSDATE d; time_t u; FILETIME f;"
             'Printf("%d", FTell());', "16"),
        ]
        for name, template, expected in cases:
            with self.subTest(name):
                self.assertEqual(run(template, bytes(range(1, 17)))[1], expected)

    def test_read_attributes_give_display_texts(self):
        template = ("string R(uchar &v) { uchar spare; return Str(\"%d!\", v + 1); }\n"
                    "typedef uchar SHOWN <read=R>;\n"
                    "typedef SHOWN ALSO;\n"
                    "SHOWN a; ALSO b; uchar c <read=Str(\"<%s>\", \"x,y\")>; uchar d;\n"
                    "struct P { uchar v; } p <read=Str(\"p=%d\", this.v)>;")
        root, _ = run(template, b"\x01\x02\x03\x04\x05\x06")
        self.assertEqual([(f._pfp__name, f.display, f._pfp__offset) for f in root._pfp__children],
                         [("a", "2!", 0), ("b", "3!", 1), ("c", "<x,y>", 2), ("d", None, 3),
                          ("p", "p=5", 4)])

    def test_deep_nesting_is_a_template_error(self):
        cases = [
            ("parentheses", "local int x = " + "(" * 5000 + "1" + ")" * 5000 + ";",
             "nests too deeply"),
            ("blocks", "{" * 5000 + "}" * 5000, "nests too deeply"),
            ("recursive function", "int f(int n) { if (n) { while (1) { return f(n + 1); } } "
             "return 0; }\nf(1);", "nest"),
            ("recursive struct", "struct R;\nstruct R { if (1) { uchar b; R next; } };\nR r;",
             "nest"),
        ]
        for name, template, message in cases:
            with self.subTest(name):
                with self.assertRaises(TemplateError) as caught:
                    run(template, b"\0" * 1000)
                self.assertIn(message, str(caught.exception))


class LimitTest(unittest.TestCase):
    def test_malformed_data_raises_with_the_line(self):
        cases = [
            ("past the end", "uint a;\nuint b;", b"\x01\x00\x00\x00\x02", 2),
            ("array past the end", "uchar n;\nuchar d[n];", b"\xff\x01", 2),
            ("huge count", "uint n;\nuint d[n];", b"\xff\xff\xff\x7f", 2),
            ("negative count", "char n;\nuchar d[n];", b"\xff", 2),
            ("2^32 structs", "struct E { };\nE e[0x100000000];", b"", 2),
            ("more structs than bytes", "struct E { };\nE e[4];", b"abc", 2),
            ("huge local array", "local int64 n = 0x10000000000;\nlocal int cells[n];", b"", 2),
            ("unterminated string", "\nstring s;", b"abc", 2),
            ("read peek", "local int x =\n ReadUInt(FileSize() - 2);", b"1234", 2),
            ("assert", 'uchar m;\nAssert(m == 1, "bad magic");', b"\x02", 2),
        ]
        for name, template, data, line in cases:
            with self.subTest(name):
                with self.assertRaises(TemplateError) as caught:
                    run(template, data)
                self.assertEqual(caught.exception.line, line)

    def test_endless_runs_can_be_cancelled(self):
        cases = [
            ("endless loop", "local int i;\nwhile (1) i++;", 2),
            ("empty loop", "\nfor (;;);", 2),
            ("endless do", "local int i;\ndo i++; while (1);", 2),
        ]
        for name, template, line in cases:
            with self.subTest(name):
                calls = []

                def cancel():
                    calls.append(1)
                    return len(calls) >= 3
                with self.assertRaises(TemplateError) as caught:
                    run(template, cancel_check=cancel)
                self.assertIn("cancelled", str(caught.exception))
                self.assertEqual((caught.exception.line, len(calls)), (line, 3))

    def test_structs_nesting_without_end_stop(self):
        with self.assertRaises(TemplateError) as caught:
            run("struct R;\nstruct R { uchar b; R next; };\nR r;", b"\0" * 500)
        self.assertIn("nest more than", str(caught.exception))

    def test_include_refused(self):
        with self.assertRaises(TemplateError) as caught:
            run('#include "../../etc/passwd"')
        self.assertIn("#include is not supported", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
