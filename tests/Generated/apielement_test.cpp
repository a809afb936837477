// The element and mask classes of the scripting module, driven by Lua and Python scripts.
#include <cstdint>

#include "apimodelscript.h"
#include "element.h"
#include "mask.h"
#include "value.h"

namespace
{

// Adds nothing to its base. It exists so that the rows below form a suite of their own, since
// GoogleTest ties parameters to the fixture's class name.
class LuaElement : public ScriptCases<LuaEngineTest>
{
};

TEST_P(LuaElement, AnswersAsTheEngineHoldsIt)
{
    // The prelude goes in ahead of the row's script and supplies try, with which rows print either
    // ok or the text of a raised error.
    check(kLuaPrelude);
}

// A row is a name, a script and the lines it must print, with print's tabs between the values. Lua
// setters do not raise when the engine refuses them, so setters_of_another_kind_change_nothing
// reads the element back instead of expecting an error. In length_texts a length of '0' reads back
// as -1 on a number element but stays 0 on a custom one. Argument counts and positions include the
// object itself: e:setLength('1') passes two of three, and the flag given to setDisabled is
// argument 2.
const ScriptCase kLuaElementCases[] = {
    {"number_defaults",
     "local e = dorvane.Element(dorvane.ELEMENT_NUMBER, 'n', true)\n"
     "print(e:getName(), e:getType(), e:getLength(), e:getLengthUnit(), e:getNumberType(),\n"
     "      e:getNumberDisplayType(), e:getEndianness(), e:isSigned())\n",
     {"n\t4\t1\t0\t1\t1\t2\tfalse"}},
    {"number_without_defaults",
     "local e = dorvane.Element(dorvane.ELEMENT_NUMBER, 'n', false)\n"
     "print(e:getLength(), e:getLengthUnit())\n",
     {"0\t0"}},
    {"length_texts",
     "local e = dorvane.Element(dorvane.ELEMENT_NUMBER, 'n', true)\n"
     "e:setLength('4', dorvane.LENGTH_UNIT_BYTES) print(e:getLength(), e:getLengthUnit())\n"
     "e:setLength('count * 2', dorvane.LENGTH_UNIT_BITS) print(e:getLength(), e:getLengthUnit())\n"
     "e:setLength('0', dorvane.LENGTH_UNIT_BYTES) print(e:getLength())\n"
     "local c = dorvane.Element(dorvane.ELEMENT_CUSTOM, 'c', true)\n"
     "c:setLength('0', dorvane.LENGTH_UNIT_BYTES) print(c:getLength())\n",
     {"4\t0", "count * 2\t1", "-1", "0"}},
    {"structure_element_has_no_name",
     "local e = dorvane.Element(dorvane.ELEMENT_STRUCTURE, 'ignored', true)\n"
     "print(e:getName(), e:getStructure())\n",
     {"nil\tnil"}},
    {"unset_texts_are_nil",
     "local e = dorvane.Element(dorvane.ELEMENT_BINARY, nil, false)\n"
     "print(e:getName(), e:getComment(), e:getDescription(), e:getParent(),\n"
     "      e:getEnclosingStructure(), e:getMinValue(), e:getMaxValue())\n",
     {"nil\tnil\tnil\tnil\tnil\tnil\tnil"}},
    {"description_and_must_match",
     "local e = dorvane.Element(dorvane.ELEMENT_BINARY, 'b', true)\n"
     "e:setDescription('what it is') e:setMustMatch(true)\n"
     "print(e:getDescription(), e:mustMatch())\n"
     "e:setDescription(nil) e:setMustMatch(false) print(e:getDescription(), e:mustMatch())\n",
     {"what it is\ttrue", "nil\tfalse"}},
    {"signedness",
     "local e = dorvane.Element(dorvane.ELEMENT_NUMBER, 'n', true)\n"
     "e:setSigned(true) print(e:isSigned()) e:setSigned(false) print(e:isSigned())\n",
     {"true", "false"}},
    {"number_settings",
     "local e = dorvane.Element(dorvane.ELEMENT_NUMBER, 'n', true)\n"
     "e:setNumberDisplayType(dorvane.NUMBER_DISPLAY_HEX) e:setEndianness(dorvane.ENDIAN_LITTLE)\n"
     "e:setNumberType(dorvane.Element.NUMBER_FLOAT)\n"
     "print(e:getNumberDisplayType(), e:getEndianness(), e:getNumberType())\n",
     {"3\t3\t2"}},
    {"string_defaults_along_an_empty_chain",
     "local e = dorvane.Element(dorvane.ELEMENT_STRING, 's', false)\n"
     "print(e:getBytesPerChar(), e:getLengthType())\n",
     {"1\t0"}},
    {"encoding_takes_the_standard_name",
     "local e = dorvane.Element(dorvane.ELEMENT_STRING, 's', true)\n"
     "e:setEncoding('utf8') print(e:getEncoding())\n",
     {"UTF-8"}},
    {"unknown_type_gives_nil", "print(dorvane.Element(42, 'x', true))\n", {"nil"}},
    {"bool_only",
     "local e = dorvane.Element(dorvane.ELEMENT_BINARY, 'b', true)\n"
     "try(function() e:setDisabled(1) end)\n",
     {"Error in Element::setDisabled (arg 2), expected 'bool' got 'number'"}},
    {"wrong_object",
     "local e = dorvane.Element(dorvane.ELEMENT_BINARY, 'b', true)\n"
     "try(function() e.getName(dorvane.Mask()) end)\n",
     {"Error in Element_getName (arg 1), expected 'Element *|struct Element *' got "
      "'Mask *|struct Mask *'"}},
    {"argument_count",
     "local e = dorvane.Element(dorvane.ELEMENT_BINARY, 'b', true)\n"
     "try(function() e:setLength('1') end)\n",
     {"Error in Element::setLength expected 3..3 args, got 2"}},
    {"setters_of_another_kind_change_nothing",
     "local e = dorvane.Element(dorvane.ELEMENT_STRING, 's', true)\n"
     "e:setNumberDisplayType(dorvane.NUMBER_DISPLAY_HEX) e:setEndianness(dorvane.ENDIAN_LITTLE)\n"
     "e:setSigned(true) print(e:getType(), e:getEncoding())\n",
     {"7\tISO_8859-1:1987"}},
    {"mask_starts_empty",
     "local m = dorvane.Mask() print(m:getName(), m:getDescription(), m:getValue())\n",
     {"nil\tnil\t0"}},
};

// Without this the TEST_P above would have no rows to run. caseName supplies the last part of each
// test name, which GoogleTest requires to be unique within the suite and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Element, LuaElement, testing::ValuesIn(kLuaElementCases), caseName);

// Kept apart from LuaElement because its base brings up the other engine and its rows expect
// Python's texts.
class PythonElement : public ScriptCases<PythonEngineTest>
{
};

TEST_P(PythonElement, AnswersAsTheEngineHoldsIt)
{
    // This prelude supplies attempt, which calls the function it is given and prints ok or the
    // exception's type and message. Rows pass a lambda so that the failing call happens inside
    // attempt and the script goes on to its next line.
    check(kPythonPrelude);
}

// Refusals that pass without a raised error in Lua raise here. In the colour row 1e39 lies beyond
// the float maximum of about 3.4e38 and overflows, while infinity has a float form and is
// accepted. bool_only shows that neither 1 nor None is taken as a truth value. After its refused
// calls, kind_checks reads the encoding and endianness back to show that they kept their defaults.
// class_constants expects the constants on the class and no flat Element_NUMBER_FLOAT among the
// globals.
const ScriptCase kPythonElementCases[] = {
    {"number_defaults",
     "e = Element(ELEMENT_NUMBER, 'n', True)\n"
     "print(e.getName(), e.getType(), e.getLength(), e.getLengthUnit(), e.getNumberType(),\n"
     "      e.getNumberDisplayType(), e.getEndianness(), e.isSigned())\n",
     {"n 4 1 0 1 1 2 False"}},
    {"length_texts",
     "e = Element(ELEMENT_NUMBER, 'n', True)\n"
     "e.setLength('count * 2', LENGTH_UNIT_BITS)\n"
     "print(e.getLength(), e.getLengthUnit())\n"
     "e.setLength('0', LENGTH_UNIT_BYTES)\n"
     "print(e.getLength())\n",
     {"count * 2 1", "-1"}},
    {"unset_texts_are_none",
     "e = Element(ELEMENT_BINARY, None, False)\n"
     "print(e.getName(), e.getComment(), e.getDescription(), e.getParent(), e.getStructure())\n",
     {"None None None None None"}},
    {"unknown_type_raises",
     "attempt(lambda: Element(42, 'x', True))\n",
     {"RuntimeError: StructureElementCreate: Not found"}},
    {"bool_only",
     "e = Element(ELEMENT_BINARY, 'b', True)\n"
     "attempt(lambda: e.setDisabled(1))\n"
     "attempt(lambda: e.setMustMatch(None))\n",
     {"TypeError: in method 'Element_setDisabled', argument 2 of type 'bool'",
      "TypeError: in method 'Element_setMustMatch', argument 2 of type 'bool'"}},
    {"colour_components_are_floats",
     "e = Element(ELEMENT_BINARY, 'b', True)\n"
     "attempt(lambda: e.setColorRgb(1e39, 0, 0))\n"
     "attempt(lambda: e.setColorRgb(float('inf'), 0.5, 1))\n"
     "attempt(lambda: e.setColorRgb(0, 'green', 0))\n",
     {"OverflowError: in method 'Element_setColorRgb', argument 2 of type 'float'", "ok",
      "TypeError: in method 'Element_setColorRgb', argument 3 of type 'float'"}},
    {"null_name_is_refused_by_the_engine",
     "e = Element(ELEMENT_BINARY, 'b', True)\n"
     "attempt(lambda: e.setName(None))\n"
     "print(e.getName())\n",
     {"OSError: StructureElementSetName: Invalid Parameter", "b"}},
    {"display_of_another_kind_is_refused",
     "e = Element(ELEMENT_STRING, 's', True)\n"
     "attempt(lambda: e.setNumberDisplayType(NUMBER_DISPLAY_HEX))\n",
     {"OSError: StructureElementNumberSetDisplay: Invalid Context"}},
    {"constructor_count_and_keywords",
     "attempt(lambda: Element(ELEMENT_BINARY, 'b'))\n"
     "attempt(lambda: Element(ELEMENT_BINARY, 'b', initialise=True))\n",
     {"TypeError: new_Element expected 3 arguments, got 2",
      "TypeError: new_Element() does not take keyword arguments"}},
    {"docstrings",
     "print(Element.getName.__doc__)\n"
     "print(Element.setLength.__doc__)\n"
     "print(Element.getBytesPerChar.__doc__)\n"
     "print(Mask.getName.__doc__)\n",
     {"getName(Element self) -> char const *",
      "setLength(Element self, char const * p8zLength, LENGTH_UNIT eLengthUnit)",
      "getBytesPerChar(Element self) -> size_t", "None"}},
    {"class_constants",
     "print(Element.NUMBER_INTEGER, Element.STRING_LENGTH_PASCAL, 'Element_NUMBER_FLOAT' in "
     "globals())\n",
     {"1 3 False"}},
    {"kind_checks",
     "s = Element(ELEMENT_STRING, 's', True)\n"
     "attempt(lambda: s.setEndianness(ENDIAN_LITTLE))\n"
     "attempt(lambda: s.setSigned(True))\n"
     "attempt(lambda: s.setNumberType(Element.NUMBER_FLOAT))\n"
     "attempt(lambda: s.setAdditionalOffset('4'))\n"
     "n = Element(ELEMENT_NUMBER, 'n', True)\n"
     "attempt(lambda: n.setEncoding('UTF-8'))\n"
     "print(s.getEncoding(), n.getEndianness())\n",
     {"OSError: StructureElementNumberSetEndianess: Invalid Context",
      "OSError: StructureElementNumberSetSigned: Invalid Context",
      "OSError: StructureElementNumberSetType: Invalid Context",
      "OSError: StructureElementOffsetSetAdditionalOffset: Invalid Context",
      "OSError: StructureElementStringSetEncoding: Invalid Context", "ISO_8859-1:1987 2"}},
    {"mask_starts_empty",
     "m = Mask()\nprint(m.getName(), m.getDescription(), m.getValue())\n",
     {"None None 0"}},
};

// The prefix is the same as for the Lua suite; the fixture name that follows it keeps the two sets
// of tests apart.
INSTANTIATE_TEST_SUITE_P(Element, PythonElement, testing::ValuesIn(kPythonElementCases), caseName);

// Objects the engine holds, shown to scripts through a global.
class ElementObjects : public PythonEngineTest
{
  protected:
    // The mask is destroyed here and not in the test body, so it is also released when an ASSERT
    // ends the test early.
    void TearDown() override
    {
        // mask is still null if the test stopped before it was created.
        if (mask != nullptr) {
            // EXPECT lets the function go on after a failure; ASSERT would return and skip the
            // base class's teardown.
            EXPECT_EQ(MaskDestroy(mask), 0);
        }
        PythonEngineTest::TearDown();
    }
    // Owned by the fixture once a test has created it; the script works through a wrapper on the
    // same object.
    MASK *mask = nullptr;
};

// The value has to reach Python as an integer. Through a double, which holds 53 significant bits,
// 2^64 - 1 would round to 2^64 and print as 18446744073709551616.
TEST_F(ElementObjects, MaskValuesBeyondDoublePrecisionStayExactInPython)
{
    ASSERT_EQ(MaskCreate(&mask), 0);
    // With all 64 bits set, a signed reading would be caught as well, since it would print -1.
    ASSERT_EQ(MaskSetValue(mask, UINT64_C(0xFFFFFFFFFFFFFFFF)), 0);
    ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "m", "Mask", mask), 0);
    EXPECT_EQ(run("print(m.getValue())\n"), 0);
    EXPECT_EQ(printedLines(takeTexts()), std::vector<std::string>{"18446744073709551615"});
}

// A fixed value that a Lua script adds and then drops stays with the element.
class LuaFixedValue : public LuaEngineTest
{
};

// The script creates the value, adds it to the element and drops its own object; the element must
// still answer with it afterwards.
TEST_F(LuaFixedValue, OutlivesTheScriptsValueObject)
{
    STRUCTURE_ELEMENT *element = nullptr;
    ASSERT_EQ(StructureElementCreate(&element, ELEMENT_NUMBER, nullptr, true), 0);
    // The script works on the test's own element through e, so the outcome can be read from the
    // engine without any script object.
    ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "e", "Element", element), 0);
    // v is the script's one variable for the value. Once it is nil, two full collections let its
    // finalizer run, so if adding gave the element no hold of its own, the queries below would not
    // find the value intact.
    EXPECT_EQ(run("local v = dorvane.Value() v:setUnsigned(3) v:setName('three')\n"
                  "e:addFixedValue(v) v = nil collectgarbage() collectgarbage()\n"),
              0);
    int32_t count = 0;
    ASSERT_EQ(StructureElementQueryFixedValueCount(element, &count), 0);
    // ASSERT, because index 0 in the next query exists only if the value was added.
    ASSERT_EQ(count, 1);
    VALUE *value = nullptr;
    // The pointer is borrowed from the element, so the test does not destroy it.
    ASSERT_EQ(StructureElementQueryFixedValue(element, 0, &value), 0);
    uint64_t number = 0;
    // Reading back the 3 that the script set shows that the content survived, not just the count.
    EXPECT_EQ(ValueQueryNumberUnsigned(value, &number), 0);
    EXPECT_EQ(number, 3u);
    // The test created the element and therefore destroys it; the value gets no destroy call of
    // its own.
    EXPECT_EQ(StructureElementDestroy(element), 0);
}

} // namespace
