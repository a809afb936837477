// The grammar, grammar manager and structure classes of the scripting module and the Python
// iterators over them, driven by Lua and Python scripts.
#include "apimodelscript.h"

namespace
{

// Each script starts with a grammar g, a structure s of it, and element(name), a new number
// element.
const char kLuaSetUp[] = "local g = dorvane.Grammar(nil)\n"
                         "local s = dorvane.Structure(g)\n"
                         "local function element(name)\n"
                         "    return dorvane.Element(dorvane.ELEMENT_NUMBER, name, true)\n"
                         "end\n";

class LuaGrammar : public ScriptCases<LuaEngineTest>
{
};

TEST_P(LuaGrammar, AnswersAsTheEngineHoldsIt)
{
    check(std::string(kLuaPrelude) + kLuaSetUp);
}

const ScriptCase kLuaGrammarCases[] = {
    {"new_grammar_is_empty",
     "print(g:getStructureCount(), g:getRootNode():getName(), g:getName(), g:getDescription())\n",
     {"0\tRoot node\tnil\tnil"}},
    {"grammar_texts",
     "g:setName('PNG') g:setUTI('public.png') g:setFileExtension('png')\n"
     "g:setDescription('Pictures')\n"
     "print(g:getName(), g:getUTI(), g:getFileExtension(), g:getDescription())\n"
     "g:setDescription(nil) g:setUTI(nil) print(g:getDescription(), g:getUTI())\n",
     {"PNG\tpublic.png\tpng\tPictures", "nil\tnil"}},
    {"missing_structure_is_nil",
     "print(g:getStructureByName('none'), g:getStructureByIndex(0))\n",
     {"nil\tnil"}},
    {"elements_are_appended_in_order",
     "print(s:appendElement(element('a')), s:appendElement(element('b')), s:getElementCount())\n"
     "print(s:getElementByIndex(1):getName(), s:getElementByName('a'):getName())\n"
     "print(s:getElementByName('c'), s:getElementByIndex(2))\n",
     {"0\t1\t2", "b\ta", "nil\tnil"}},
    {"appended_name_clash_gets_a_fresh_name",
     "s:appendElement(element('a')) s:appendElement(element('a'))\n"
     "print(s:getElementByIndex(0):getName() ~= s:getElementByIndex(1):getName())\n",
     {"true"}},
    {"insert_and_delete",
     "s:appendElement(element('a')) s:insertElementAtIndex(element('b'), 0)\n"
     "s:deleteElementAtIndex(1) print(s:getElementCount(), s:getElementByIndex(0):getName())\n"
     "s:deleteElementAtIndex(5) print(s:getElementCount())\n",
     {"1\tb", "1"}},
    {"alignment_is_inherited_from_nothing_as_zero",
     "print(s:getAlignment()) s:setAlignment(4) print(s:getAlignment())\n",
     {"0", "4"}},
    {"properties",
     "s:setName('Header') s:setDisabled(true) s:setDefaultEncoding('utf8')\n"
     "print(s:getName(), s:getDisabled(), s:getDefaultEncoding(), s:getGrammar() ~= nil)\n",
     {"Header\ttrue\tUTF-8\ttrue"}},
    {"default_encoding", "print(s:getDefaultEncoding())\n", {"ISO_8859-1:1987"}},
    {"description_forms",
     "s:setDescription('first') print(s:getDescription())\n"
     "s:setDescription(12) print(s:getDescription())\n"
     "s:setDescription(nil) print(s:getDescription())\n",
     {"first", "12", "nil"}},
    {"description_of_another_kind",
     "try(function() s:setDescription({}) end)\n",
     {"Wrong arguments for overloaded function 'Structure_setDescription'\n"
      "  Possible C/C++ prototypes are:\n"
      "    Structure::setDescription(char const *)\n"
      "    Structure::setDescription(DorString *)"}},
    {"parent_takes_only_a_raw_handle",
     "try(function() s:setParent(nil, false) end)\n"
     "try(function() s:setParent(dorvane.Structure(g), false) end)\n",
     {"ok", "Error in Structure_setParent (arg 2), expected 'HSTRUCTURE|struct _STRUCTURE *' got "
            "'Structure *|struct Structure *'"}},
    {"taken_name_leaves_the_old_one",
     "local outer = dorvane.Structure(g) outer:appendElement(element('x'))\n"
     "s:setName('inner') s:setEnclosingStructure(outer)\n"
     "try(function() s:setName('x') end) print(s:getName())\n",
     {"ok", "inner"}},
    {"bool_only",
     "try(function() s:setDisabled(1) end)\n",
     {"Error in Structure::setDisabled (arg 2), expected 'bool' got 'number'"}},
    {"structure_needs_a_grammar", "print(dorvane.Structure(nil))\n", {"nil"}},
};

INSTANTIATE_TEST_SUITE_P(Grammar, LuaGrammar, testing::ValuesIn(kLuaGrammarCases), caseName);

const char kPythonSetUp[] = "g = Grammar(None)\n"
                            "s = Structure(g)\n"
                            "def element(name):\n"
                            "    return Element(ELEMENT_NUMBER, name, True)\n";

class PythonGrammar : public ScriptCases<PythonEngineTest>
{
};

TEST_P(PythonGrammar, AnswersAsTheEngineHoldsIt)
{
    check(std::string(kPythonPrelude) + kPythonSetUp);
}

const ScriptCase kPythonGrammarCases[] = {
    {"new_grammar_is_empty",
     "print(g.getStructureCount(), g.getRootNode().getName())\n",
     {"0 Root node"}},
    {"missing_structures",
     "print(g.getStructureByName('none'))\n"
     "attempt(lambda: g.getStructureByIndex(0))\n"
     "attempt(lambda: g.getStructureByName(None))\n",
     {"None", "IndexError: GrammarQueryNodeByIndex: Out of Range",
      "OSError: StringCreateFromUtf8String: Invalid Parameter"}},
    {"element_lookups",
     "s.appendElement(element('a'))\n"
     "print(s.getElementByName('a').getName(), s.getElementByName('b'))\n"
     "attempt(lambda: s.getElementByIndex(1))\n"
     "attempt(lambda: s.getElementByName(None))\n"
     "attempt(lambda: s.insertElementAtIndex(element('c'), 3))\n"
     "attempt(lambda: s.deleteElementAtIndex(-1))\n",
     {"a None", "IndexError: StructureQueryElementByIndex: Out of Range",
      "OSError: StringCreateFromUtf8String: Invalid Parameter",
      "IndexError: StructureInsertElementAtIndex: Out of Range",
      "IndexError: StructureDeleteElementAtIndex: Out of Range"}},
    {"refusals",
     "attempt(lambda: s.setEnclosingStructure(s))\n"
     "attempt(lambda: s.setParent(ElementIterator(s).hStructure, False))\n"
     "attempt(lambda: s.setDefaultEncoding(None))\n"
     "attempt(lambda: s.setRepeatMin('1 +'))\n"
     "attempt(lambda: Structure(None))\n",
     {"OSError: StructureSetEnclosingStructure: Invalid Parameter",
      "OSError: StructureSetParent: Invalid Parameter",
      "OSError: StructureSetDefaultEncoding: Invalid Parameter",
      "RuntimeError: StructureSetRepeatMin: Syntax error in expression",
      "OSError: StructureCreate: Invalid Parameter"}},
    {"taken_name_raises",
     "outer = Structure(g)\nouter.appendElement(element('x'))\n"
     "s.setName('inner')\ns.setEnclosingStructure(outer)\n"
     "attempt(lambda: s.setName('x'))\nprint(s.getName())\n",
     {"OSError: StructureSetName: Invalid Context", "inner"}},
    {"argument_errors",
     "attempt(lambda: s.setDisabled(1))\n"
     "attempt(lambda: s.setParent(Structure(g), False))\n"
     "attempt(lambda: s.insertElementAtIndex(element('a')))\n"
     "attempt(lambda: s.setDescription([]))\n"
     "attempt(lambda: Grammar(None, None))\n",
     {"TypeError: in method 'Structure_setDisabled', argument 2 of type 'bool'",
      "TypeError: in method 'Structure_setParent', argument 2 of type 'HSTRUCTURE'",
      "TypeError: Structure_insertElementAtIndex expected 2 arguments, got 1",
      "TypeError: Wrong number or type of arguments for overloaded function "
      "'Structure_setDescription'.\n"
      "  Possible C/C++ prototypes are:\n"
      "    Structure::setDescription(char const *)\n"
      "    Structure::setDescription(DorString *)",
      "", // the text ends in a line feed
      "TypeError: new_Grammar expected 1 arguments, got 2"}},
    {"description_forms",
     "s.setDescription('first')\nprint(s.getDescription())\n"
     "s.setDescription(None)\nprint(s.getDescription())\n",
     {"first", "None"}},
    {"docstrings",
     "print(Structure.setLength.__doc__)\n"
     "print(Grammar.getStructureByName.__doc__)\n"
     "print(repr(Structure.setDescription.__doc__))\n"
     "print(repr(ElementIterator.nextElement.__doc__))\n",
     {"setLength(Structure self, char const * p8zLength, LENGTH_UNIT eLengthUnit)",
      "getStructureByName(Grammar self, char const * pszName) -> Structure",
      "'\\nsetDescription(Structure self, char const * pszDescription)\\n"
      "setDescription(Structure self, DorString pString)\\n'",
      "None"}},
    {"element_iterator_walks_in_order",
     "for name in ('a', 'b', 'c'):\n    s.appendElement(element(name))\n"
     "it = ElementIterator(s)\n"
     "print(it.__len__(), [it.nextElement().getName() for i in range(3)])\n"
     "attempt(it.nextElement)\n"
     "print(it.currentIndex(), it.iCurrentIndex)\n"
     "it.iCurrentIndex = 0\nprint(it.nextElement().getName(), it.__getitem__(2).getName())\n"
     "attempt(lambda: it.__getitem__(3))\n"
     "attempt(lambda: it.__getitem__(-1))\n",
     {"3 ['a', 'b', 'c']", "StopIteration: ", "3 3", "a c",
      "StopIteration: ", "IndexError: StructureQueryElementByIndex: Out of Range"}},
    {"element_iterator_handle_is_raw",
     "it = ElementIterator(s)\n"
     "print(type(it.hStructure).__name__, repr(it.hStructure).split(' at ')[0])\n"
     "it.hStructure = None\nprint(it.hStructure)\n",
     {"SwigPyObject <Swig Object of type 'struct _STRUCTURE *'", "None"}},
};

INSTANTIATE_TEST_SUITE_P(Grammar, PythonGrammar, testing::ValuesIn(kPythonGrammarCases), caseName);

} // namespace
