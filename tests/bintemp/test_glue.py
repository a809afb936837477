"""The glue script over stand-ins of the scripting module that record every call."""

import io
import os
import struct
import unittest
from contextlib import redirect_stdout

import pfp.interp

GLUE = os.path.join(os.path.dirname(__file__), "..", "..", "resources", "bintempglue.py")

ELEMENT_BINARY, ELEMENT_NUMBER, ELEMENT_STRING = 1, 4, 7
LENGTH_UNIT_BYTES, LENGTH_UNIT_BITS = 0, 1
ENDIAN_BIG, ENDIAN_LITTLE = 2, 3
NUMBER_DISPLAY_HEX = 2


class Element:
    NUMBER_INTEGER = 1
    NUMBER_FLOAT = 2

    def __init__(self, kind, name, fill):
        assert fill is True
        self.kind, self.name = kind, name
        self.signed = self.endian = self.number_type = self.display = None
        self.length, self.unit, self.description = "0", LENGTH_UNIT_BYTES, None
        self.fixed = []

    def getType(self):
        return self.kind

    def getNumberType(self):
        return self.number_type

    def getLength(self):
        return int(self.length)

    def getLengthUnit(self):
        return self.unit

    def setName(self, name):
        self.name = name

    def setSigned(self, signed):
        self.signed = signed

    def setEndianness(self, endian):
        self.endian = endian

    def setNumberType(self, number_type):
        if number_type is None:
            raise TypeError("setNumberType")
        self.number_type = number_type

    def setNumberDisplayType(self, display):
        self.display = display

    def setLength(self, text, unit):
        assert isinstance(text, str)
        self.length, self.unit = text, unit

    def setDescription(self, text):
        self.description = text

    def addFixedValue(self, value):
        self.fixed.append(value)


class Structure:
    def __init__(self, grammar):
        assert grammar == "grammar"
        self.name = None

    def getName(self):
        return self.name

    def setName(self, name):
        self.name = name


class Value:
    def __init__(self):
        self.name = self.kind = self.data = None

    def setName(self, name):
        self.name = name

    def _set(self, kind, data):
        self.kind, self.data = kind, data

    def setString(self, text):
        if not isinstance(text, str):
            raise TypeError("setString")
        self._set("string", text)

    def setSigned(self, number):
        self._set("signed", number)

    def setUnsigned(self, number):
        self._set("unsigned", number)

    def setFloat(self, number):
        self._set("float", number)


class Results:
    """Records the calls; positions are tracked as the results tree places them."""

    def __init__(self):
        self.calls = []

    def addStructureStart(self, structure, offset, index, name, linked):
        self.calls.append(("start", structure, offset, index, name, linked))

    def addStructureStartAtPosition(self, structure, offset, index, name):
        self.calls.append(("start", structure, offset, index, name, False))

    def addStructureEnd(self, offset):
        self.calls.append(("end", offset))

    def addElement(self, element, length, index, value):
        self.calls.append(("element", element, length * 8, index, value))

    def addElementBits(self, element, length, index, value):
        self.calls.append(("element", element, length, index, value))


class Mapper:
    def __init__(self):
        self.results = Results()

    def getCurrentResults(self):
        return self.results

    def getCurrentGrammar(self):
        return "grammar"


def run(template, data, canceled=None):
    """The bits the glue reports, the recorded calls and what it printed; canceled stands for
    the engine's scriptCanceled."""
    mapper = Mapper()
    namespace = {name: value for name, value in globals().items()
                 if name.isupper() or name in ("Element", "Structure", "Value")}
    namespace["currentMapper"] = mapper
    if canceled is not None:
        namespace["scriptCanceled"] = canceled
    with open(GLUE) as source:
        exec(compile(source.read(), GLUE, "exec"), namespace)
    printed = io.StringIO()
    with redirect_stdout(printed):
        bits = namespace["parseBinaryTemplate"](template, io.BytesIO(data))
    return bits, mapper.results.calls, printed.getvalue()


def elements(calls):
    return [call for call in calls if call[0] == "element"]


class Fields(unittest.TestCase):
    def test_scalar_and_char_array(self):
        bits, calls, _ = run("uint a; char s[3];", struct.pack("<I", 7) + b"abc")
        self.assertEqual(bits, 56)
        (_, a, a_bits, _, a_value), (_, s, s_bits, _, s_value) = elements(calls)
        self.assertEqual((a.kind, a.name, a.signed, a.endian), (ELEMENT_NUMBER, "a", False,
                                                                 ENDIAN_LITTLE))
        self.assertEqual((a_bits, a_value.kind, a_value.data), (32, "unsigned", 7))
        self.assertEqual((s.kind, s.name, s_bits), (ELEMENT_BINARY, "s", 24))
        self.assertEqual((s_value.kind, s_value.data), ("string", "abc"))

    def test_number_kinds(self):
        cases = [
            ("signed big-endian", "BigEndian(); short v;", b"\xff\xfe", Element.NUMBER_INTEGER,
             True, ENDIAN_BIG, ("signed", -2)),
            ("float", "float v;", struct.pack("<f", 1.5), Element.NUMBER_FLOAT, True,
             ENDIAN_LITTLE, ("float", 1.5)),
            ("double", "double v;", struct.pack("<d", -0.25), Element.NUMBER_FLOAT, True,
             ENDIAN_LITTLE, ("float", -0.25)),
            ("unsigned big-endian keeps the default", "BigEndian(); ushort v;", b"\x01\x02",
             Element.NUMBER_INTEGER, None, ENDIAN_BIG, ("unsigned", 0x102)),
        ]
        for name, template, data, number_type, signed, endian, value in cases:
            with self.subTest(name):
                _, calls, _ = run(template, data)
                (_, element, length, _, got), = elements(calls)
                self.assertEqual((element.number_type, element.signed, element.endian),
                                 (number_type, signed, endian))
                self.assertEqual(length, len(data) * 8)
                self.assertEqual((got.kind, got.data), value)

    def test_bit_field(self):
        bits, calls, _ = run("uchar low : 3; uchar high : 5;", bytes([0b10101101]))
        low, high = elements(calls)
        self.assertEqual((low[1].description, low[1].unit, low[2]), ("BITS", LENGTH_UNIT_BITS, 3))
        self.assertEqual((low[4].data, high[4].data), (0b101, 0b10101))
        self.assertEqual(bits, 8)

    def test_hex_display_and_enum(self):
        _, calls, _ = run("enum <ushort> KIND { A, B = 5, C }; KIND k; int h <format=hex>;",
                          struct.pack("<Hi", 6, 1))
        (_, kind, *_), (_, hexed, *_) = elements(calls)
        self.assertEqual([(v.name, v.kind, v.data) for v in kind.fixed],
                         [("A", "signed", 0), ("B", "signed", 5), ("C", "signed", 6)])
        self.assertEqual((kind.name, kind.signed), ("k", False))
        self.assertEqual(hexed.display, NUMBER_DISPLAY_HEX)

    def test_read_text_becomes_a_named_fixed_value_once_per_value(self):
        template = ('string Kind(uchar v) { return v == 1 ? "one" : Str("k%d", v); }'
                    "local int i; for (i = 0; i < 4; i++) uchar kind <read=Kind>;"
                    "char tag[2] <read=Str(\"<%s>\", this)>;")
        _, calls, _ = run(template, b"\x01\x02\x01\x03ab")
        (_, kinds, *_), *_, (_, tag, *_) = elements(calls)
        self.assertEqual([(v.name, v.kind, v.data) for v in kinds.fixed],
                         [("one", "unsigned", 1), ("k2", "unsigned", 2), ("k3", "unsigned", 3)])
        self.assertEqual([(v.name, v.data) for v in tag.fixed], [("<ab>", "ab")])

    def test_cancel_check_stops_the_run(self):
        asked = []

        def canceled():
            asked.append(1)
            return True
        with self.assertRaises(pfp.interp.Cancelled):
            run("while (true) ;", b"", canceled)
        self.assertEqual(asked, [1])

    def test_no_fields(self):
        bits, calls, printed = run("local int i = 1;", b"")
        self.assertEqual((bits, calls), (0, []))
        self.assertEqual(printed, "No parsing results returned by PFP\n")

    def test_single_scalar(self):
        bits, calls, _ = run("ubyte only;", b"\x09")
        self.assertEqual((bits, len(elements(calls))), (8, 1))


class Structures(unittest.TestCase):
    def test_single_struct_is_walked_through(self):
        bits, calls, _ = run("struct { ubyte a; ubyte b; } head;", b"\x01\x02")
        self.assertEqual(bits, 16)
        self.assertEqual([call[0] for call in calls], ["element", "element"])

    def test_array_of_structs_shares_one_structure(self):
        _, calls, _ = run("struct R { ubyte v; }; R rows[3];", b"\x01\x02\x03")
        # The items' fields of one name share one element too.
        self.assertEqual(len({id(call[1]) for call in elements(calls)}), 1)
        starts = [call for call in calls if call[0] == "start"]
        self.assertEqual([call[3] for call in starts], [0, 1, 2])
        self.assertEqual(len({id(call[1]) for call in starts}), 1)
        self.assertEqual([call[2] for call in starts], [0, 1, 2])
        self.assertEqual([call[1] for call in calls if call[0] == "end"], [1, 2, 3])

    def test_array_of_numbers_shares_one_element(self):
        bits, calls, _ = run("ushort v[4];", bytes(8))
        found = elements(calls)
        self.assertEqual([call[3] for call in found], [0, 1, 2, 3])
        self.assertEqual(len({id(call[1]) for call in found}), 1)
        self.assertEqual(bits, 64)

    def test_same_name_other_width_gets_its_own_element(self):
        _, calls, _ = run("ubyte kind; if (kind == 1) ushort v; ubyte kind2; if (kind2) uint v;",
                          b"\x01\x02\x00\x01\x04\x00\x00\x00")
        widths = [(call[1].name, call[2]) for call in elements(calls) if call[1].name == "v"]
        self.assertEqual(widths, [("v", 16), ("v", 32)])

    def test_seek_places_field_at_its_offset(self):
        bits, calls, _ = run("ubyte a; FSeek(3); ubyte b;", b"\x01\x00\x00\x02")
        kinds = [call[0] for call in calls]
        self.assertEqual(kinds, ["element", "start", "element", "end"])
        _, _, offset, _, name, linked = calls[1]
        self.assertEqual((offset, name, linked), (3, "b", False))
        self.assertEqual(calls[-1], ("end", 4))
        self.assertEqual(bits, 8)

    def test_union_members_at_its_offset(self):
        bits, calls, _ = run("union { uint whole; ushort half; } u; ubyte after;",
                             b"\x01\x02\x03\x04\x05")
        # The union takes its width, so the field after it follows in place.
        self.assertEqual((bits, [call[0] for call in calls][-2:]), (40, ["end", "element"]))
        starts = [call for call in calls if call[0] == "start"]
        self.assertEqual([(call[2], call[3], call[5]) for call in starts[:2]],
                         [(0, 0, True), (0, 1, False)])
        self.assertEqual([call for call in calls if call[0] == "end"], [("end", 4), ("end", 2)])
        names = [call[1].name for call in elements(calls)]
        self.assertEqual(names, ["whole", "half", "after"])

    def test_struct_ends_where_its_last_field_ends(self):
        _, calls, _ = run("struct { ubyte a; ushort b; } s; ubyte c;", b"\x01\x02\x03\x04")
        self.assertIn(("end", 3), calls)


if __name__ == "__main__":
    unittest.main()
