# Turns the fields a binary template reads into results of the running parse.
#
# Runs in the inner Python engine of a binary-template engine, with the scripting module's
# names and currentMapper as globals. parseBinaryTemplate(template, data) runs the template
# over the file-like data and adds one result per field to the current results.
#
# One grammar element or structure is made per field name and shape in a scope and reused
# for every later field like it (items of arrays, repeated structures). Each result lands at
# its field's own offset: a field that is not where the previous one ended (a seek, a union
# member) is placed inside a structure start of its own at that offset. The text a field's
# read function gives is shown as the name of a fixed value of its element for that value.
# The run asks the engine's scriptCanceled (when the engine offers it) whether to stop.

import os
import sys

import pfp
import py010parser.c_parser
import pfp.fields
import pfp.interp
import pfp.bitwrap

DEBUG = False
MAX_SHOWN_VALUES = 256    # fixed values that read functions may add to one element
NUMBER_CLASS_NAMES = ("Char", "UChar", "Short", "UShort", "WChar", "WUChar", "Int", "UInt",
                      "Int64", "UInt64", "Float", "Double")

results = currentMapper.getCurrentResults()
shown_values = {}    # per run: the values each element shows a read text for, by its id
element_settings_made = {}    # per run: what element_settings found, by the element's id


def describe(level, label, item):
    if DEBUG:
        name = getattr(item, "_pfp__name", None) or "<unnamed>"
        print("%s%s: %s (%s)" % (" " * level, label, name, type(item).__name__))


class Scope:
    """Grammar objects made for the fields of one structure or array, and where the next
    field of that structure starts (None until its first field)."""

    def __init__(self, position=None):
        self.objects = {}
        self.scopes = {}
        self.position = position

    def inner(self, name, position=None):
        scope = self.scopes.setdefault(name, Scope())
        scope.position = position
        return scope


def is_class(item, base):
    cls = item if isinstance(item, type) else type(item)
    return issubclass(cls, base)


def is_number(item):
    if is_class(item, pfp.fields.NumberBase):
        return True
    cls_name = item.__name__ if isinstance(item, type) else item._pfp__cls_name
    return any(name in cls_name for name in NUMBER_CLASS_NAMES)


def apply_metadata(element, item):
    processor = getattr(item, "_pfp__metadata_processor", None)
    entries = processor() if processor is not None else None
    for entry in entries or []:
        if entry.get("type") == "format" and entry.get("format") == "hex":
            element.setNumberDisplayType(NUMBER_DISPLAY_HEX)


def produce_field(item, name):
    if is_number(item):
        element = Element(ELEMENT_NUMBER, name, True)
        number_type = None
        if is_class(item, pfp.fields.IntBase):
            number_type = Element.NUMBER_INTEGER
        elif is_class(item, pfp.fields.Float) or is_class(item, pfp.fields.Double):
            number_type = Element.NUMBER_FLOAT
        if item.signed:
            element.setSigned(True)
        elif item.endian == pfp.fields.LITTLE_ENDIAN:
            element.setSigned(False)
        element.setEndianness(ENDIAN_BIG if item.endian == pfp.fields.BIG_ENDIAN
                              else ENDIAN_LITTLE)
        if number_type is not None:
            element.setNumberType(number_type)
        apply_metadata(element, item)
    elif is_class(item, pfp.fields.String):
        element = Element(ELEMENT_STRING, name, True)
    else:
        describe(0, "no element", item)
        return None
    if item.bitsize is not None:
        element.setLength(str(item.bitsize), LENGTH_UNIT_BITS)
        element.setDescription("BITS")
    elif item.width:
        element.setLength(str(item.width), LENGTH_UNIT_BYTES)
    return element


def produce_enum(item, name):
    element = produce_field(item.enum_cls, name)
    element.setName(name)
    for key, value in item.enum_vals.items():
        if not isinstance(key, str):
            continue
        fixed = Value()
        fixed.setName(key)
        if isinstance(value, str):
            fixed.setString(value)
        elif is_class(value, pfp.fields.Int) or isinstance(value, int):
            fixed.setSigned(int(value))
        element.addFixedValue(fixed)
    return element


def holds_bytes(item):
    return is_class(item.field_cls, pfp.fields.Char) and item.raw_data is not None


def produce_array(item, name):
    if is_class(item.field_cls, pfp.fields.Char):
        kind = ELEMENT_BINARY if item.raw_data is not None else ELEMENT_STRING
        element = Element(kind, name, True)
        return element
    if is_class(item.field_cls, pfp.fields.Struct):
        return produce_struct(item, name)
    element = produce_field(item.field_cls, name)
    if element is not None:
        element.setName(name)
        apply_metadata(element, item)
    return element


def produce_struct(item, name):
    structure = Structure(currentMapper.getCurrentGrammar())
    if name:
        structure.setName(name)
    return structure


def produce(item, name):
    if is_class(item, pfp.fields.Enum):
        return produce_enum(item, name)
    if is_class(item, pfp.fields.Array):
        return produce_array(item, name)
    if is_class(item, pfp.fields.Struct):
        return produce_struct(item, name)
    if is_class(item, pfp.fields.Field):
        return produce_field(item, name)
    return None


def shape(item):
    """What a field shares with the others its grammar object serves."""
    return (item._pfp__name, type(item).__name__, getattr(item, "width", 0),
            getattr(item, "bitsize", None))


def object_for(item, scope):
    key = shape(item)
    if key not in scope.objects:
        scope.objects[key] = produce(item, item._pfp__name)
    return scope.objects[key]


def element_settings(element):
    """The element's type, number type, length and length unit, asked once per run."""
    settings = element_settings_made.get(id(element))
    if settings is None:
        kind = element.getType()
        if kind == ELEMENT_NUMBER:
            settings = (kind, element.getNumberType(), int(element.getLength()),
                        element.getLengthUnit())
        else:
            settings = (kind, None, None, None)
        element_settings_made[id(element)] = settings
    return settings


def field_value(item, element):
    """The value, length and its unit of a field's result."""
    value = Value()
    length = max(item.width, 0)
    unit = LENGTH_UNIT_BYTES
    kind, number_type, number_length, number_unit = element_settings(element)
    if kind == ELEMENT_STRING:
        text = item._pfp__value
        value.setString(text if isinstance(text, str) else str(text))
    elif kind == ELEMENT_BINARY:
        value.setString(bytes(item.raw_data).decode("latin-1"))
    elif kind == ELEMENT_NUMBER:
        if number_type == Element.NUMBER_FLOAT:
            value.setFloat(float(item._pfp__value))
        elif item.signed:
            value.setSigned(int(item._pfp__value))
        else:
            value.setUnsigned(int(item._pfp__value))
        length, unit = number_length, number_unit
    return value, length, unit


def show_display(item, element):
    """The field's read text as the name of a fixed value of its element, once per value."""
    shown = shown_values.setdefault(id(element), set())
    key = item._pfp__value if element.getType() != ELEMENT_BINARY else bytes(item.raw_data)
    if key in shown or len(shown) >= MAX_SHOWN_VALUES:
        return
    shown.add(key)
    fixed = field_value(item, element)[0]
    fixed.setName(item.display)
    element.addFixedValue(fixed)


def add_field(item, element, index):
    value, length, unit = field_value(item, element)
    if getattr(item, "display", None):
        show_display(item, element)
    if unit == LENGTH_UNIT_BITS:
        results.addElementBits(element, length, index, value)
        return length
    results.addElement(element, length, index, value)
    return length * 8


def placed(item, scope, index, add):
    """Runs add (which adds the item's results and returns their bits) where the item lies:
    in place when it starts where the scope's previous field ended (bit fields: anywhere in
    their unit from there on), else inside a structure start of its own at its offset.
    Returns the bits that count toward the scope. Positions are in bits."""
    start = item._pfp__offset * 8
    if scope.position is None:
        scope.position = start
    if item.bitsize is not None and start <= scope.position < start + item.width * 8:
        start = scope.position
    if start == scope.position:
        bits = add()
        scope.position = start + bits
        return bits
    key = ("@",) + shape(item)
    if key not in scope.objects:
        scope.objects[key] = produce_struct(item, item._pfp__name)
    offset = item._pfp__offset
    results.addStructureStartAtPosition(scope.objects[key], offset, index, item._pfp__name)
    bits = add()
    results.addStructureEnd(offset + (bits + 7) // 8)
    return 0


def process_struct(item, structure, index, scope, level, key=None):
    """A structure start at the struct's offset, its fields, and its end where its last
    field ends. The fields' objects are kept in the scope under key (the struct's name when
    none is given; the items of an array share one)."""
    describe(level, "struct", item)
    offset = item._pfp__offset
    results.addStructureStart(structure, offset, index, structure.getName(), True)
    inner = scope.inner(key or item._pfp__name, offset * 8)
    process(item, inner, level + 1)
    end = (inner.position + 7) // 8
    results.addStructureEnd(end)
    return (end - offset) * 8


def process_array(item, made, scope, level):
    describe(level, "array", item)
    if is_class(item.field_cls, pfp.fields.Char):
        return add_field(item, made, 0)
    inner = scope.inner(item._pfp__name, item._pfp__offset * 8)
    bits = 0
    for index, entry in enumerate(item):
        if isinstance(made, Element):
            bits += placed(entry, inner, index, lambda entry=entry, index=index:
                           add_field(entry, made, index))
        else:
            bits += placed(entry, inner, index, lambda entry=entry, index=index:
                           process_struct(entry, made, index, inner, level + 1, "[]"))
    return bits


def process_union(item, scope, level):
    """Each member of a union at the union's offset, in a structure of its own. A union where
    the previous field ended holds its first member in a structure that takes the union's
    width there, so the fields after it follow in place; the other members, and every member
    of a union elsewhere, lie in structures that do not count toward the enclosing one."""
    describe(level, "union", item)
    offset = item._pfp__offset
    if scope.position is None:
        scope.position = offset * 8
    in_place = scope.position == offset * 8
    inner = scope.inner(item._pfp__name)
    key = ("union",) + shape(item)
    if key not in scope.objects:
        scope.objects[key] = produce_struct(item, item._pfp__name)
    structure = scope.objects[key]
    for index, member in enumerate(item._pfp__children):
        takes_width = in_place and index == 0
        if takes_width:
            results.addStructureStart(structure, offset, index, item._pfp__name, True)
        else:
            results.addStructureStartAtPosition(structure, offset, index, item._pfp__name)
        inner.position = offset * 8
        bits = process_child(member, inner, level + 1)
        results.addStructureEnd(offset + (item.width if takes_width else (bits + 7) // 8))
    if not in_place:
        return 0
    scope.position = (offset + item.width) * 8
    return item.width * 8


def process_child(child, scope, level):
    if is_class(child, pfp.fields.Union):
        return process_union(child, scope, level)
    made = object_for(child, scope)
    if made is None:
        describe(level, "skipped", child)
        return 0
    if is_class(child, pfp.fields.Array):
        return placed(child, scope, 0, lambda: process_array(child, made, scope, level))
    if is_class(child, pfp.fields.Struct):
        return placed(child, scope, 0, lambda: process_struct(child, made, 0, scope, level))
    describe(level, "field", child)
    return placed(child, scope, 0, lambda: add_field(child, made, 0))


def process(item, scope, level):
    bits = 0
    for child in item._pfp__children:
        bits += process_child(child, scope, level)
    return bits


def parseBinaryTemplate(template, data):
    parser = py010parser.c_parser.CParser()
    interp = pfp.interp.PfpInterp(DEBUG, parser, True, "", "-xc++")
    interp.cancel_check = globals().get("scriptCanceled")
    shown_values.clear()
    element_settings_made.clear()
    stream = pfp.bitwrap.BitwrappedStream(data)
    root = interp.parse(stream, template, True, "File Name", False)
    children = root._pfp__children
    if not children:
        print("No parsing results returned by PFP")
        return 0
    if len(children) == 1 and is_class(children[0], pfp.fields.Struct) and \
            not is_class(children[0], pfp.fields.Union):
        return process(children[0], Scope(), 0)
    return process(root, Scope(), 0)
