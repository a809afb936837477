"""The parse tree as a caller walks it: kinds, names, offsets, widths and item classes."""

import unittest

import pfp.fields as F
from helpers import run


class TreeTest(unittest.TestCase):
    def test_top_level_number_and_char_array(self):
        root, _ = run("uint32 a; char s[3];", b"\x01\x00\x00\x00xyz")
        a, s = root._pfp__children
        self.assertTrue(isinstance(a, F.IntBase) and isinstance(a, F.NumberBase))
        self.assertEqual((a._pfp__name, a.width, a.signed, a.endian, a.bitsize),
                         ("a", 4, False, F.LITTLE_ENDIAN, None))
        self.assertEqual(a._pfp__cls_name, "UInt")
        self.assertTrue(isinstance(s, F.Array) and issubclass(s.field_cls, F.Char))
        self.assertEqual((s._pfp__offset, s.width, s.raw_data), (4, 3, b"xyz"))

    def test_item_classes_carry_width_sign_and_byte_order(self):
        cases = [
            ("ints big-endian", "BigEndian(); int v[4];", F.Int, 4, True, F.BIG_ENDIAN),
            ("ushorts", "ushort v[4];", F.UShort, 2, False, F.LITTLE_ENDIAN),
            ("doubles", "double v[4];", F.Double, 8, True, F.LITTLE_ENDIAN),
        ]
        for name, template, cls, width, signed, endian in cases:
            with self.subTest(name):
                v = run(template, b"\0" * 32)[0]._pfp__children[0]
                item = v.field_cls
                self.assertTrue(issubclass(item, cls))
                self.assertEqual((item.width, item.signed, item.endian, item.bitsize),
                                 (width, signed, endian, None))
                self.assertEqual([i._pfp__offset for i in v], [0, width, 2 * width, 3 * width])

    def test_array_of_structs_and_single_struct_root(self):
        root, _ = run("struct P { uchar x; uchar y; } pts[3];", b"\x01\x02\x03\x04\x05\x06")
        (pts,) = root._pfp__children
        self.assertIs(pts.field_cls, F.Struct)
        items = list(pts)
        self.assertEqual(len(items), 3)
        self.assertEqual([[c._pfp__value for c in i._pfp__children] for i in items],
                         [[1, 2], [3, 4], [5, 6]])
        self.assertEqual([(i._pfp__offset, i.width) for i in items], [(0, 2), (2, 2), (4, 2)])

    def test_bit_field_metadata_enum_and_union(self):
        template = ("uchar flags : 3 <format=hex>; enum <ushort> E { A = 1, B } e;"
                    "union { uint u; float f; } both;")
        root, _ = run(template, b"\x05\x02\x00\x00\x00\x80\x3f")
        flags, e, both = root._pfp__children
        self.assertEqual((flags.bitsize, flags._pfp__value, flags.width), (3, 5, 1))
        self.assertEqual(flags._pfp__metadata_processor()[0]["format"], "hex")
        self.assertIs(e.enum_cls, F.UShort)
        self.assertTrue(all(isinstance(v, F.Int) for v in e.enum_vals.values()))
        self.assertEqual((e._pfp__value, e._pfp__offset), (2, 1))
        self.assertIsInstance(both, F.Union)
        self.assertEqual([(c._pfp__name, c._pfp__offset) for c in both._pfp__children],
                         [("u", 3), ("f", 3)])
        self.assertEqual(both._pfp__children[1]._pfp__value, 1.0)


if __name__ == "__main__":
    unittest.main()
