// The grammar, grammar manager and structure classes of the scripting module and the Python
// iterators over them, driven by Lua and Python scripts.
#include <fstream>
#include <sstream>

#include "apimodelscript.h"
#include "dvgrammar.h"
#include "structure.h"
#include "tempfolder.h"

namespace
{

// Each script starts with a grammar g, a structure s of it, and element(name), a new number
// element.
const char kLuaSetUp[] = "local g = dorvane.Grammar(nil)\n"
                         "local s = dorvane.Structure(g)\n"
                         "local function element(name)\n"
                         "    return dorvane.Element(dorvane.ELEMENT_NUMBER, name, true)\n"
                         "end\n";

// Separate from the element suites although the base is the same, so that its rows can start from
// a different set-up.
class LuaGrammar : public ScriptCases<LuaEngineTest>
{
};

TEST_P(LuaGrammar, AnswersAsTheEngineHoldsIt)
{
    // The prelude comes first, then the shared objects, then the row's own script. One operand has
    // to be a std::string, because two character arrays cannot be joined with +.
    check(std::string(kLuaPrelude) + kLuaSetUp);
}

// print cuts a call in the middle of its list to one result but takes every result of the last. So
// in missing_structure_is_nil the failed index lookup shows its own nil, a second nil and the
// message, while an unknown name is simply nil. In insert_and_delete, b goes in front of a,
// deleting index 1 removes a, and deleting index 5 is refused without raising, so the count stays
// 1. Likewise taken_name_leaves_the_old_one prints ok although the name was refused; the unchanged
// name is the evidence.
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
     {"nil\tnil\tnil\tGrammarQueryNodeByIndex: Out of Range"}},
    {"elements_are_appended_in_order",
     "print(s:appendElement(element('a')), s:appendElement(element('b')), s:getElementCount())\n"
     "print(s:getElementByIndex(1):getName(), s:getElementByName('a'):getName())\n"
     "print(s:getElementByName('c'), s:getElementByIndex(2))\n",
     {"0\t1\t2", "b\ta", "nil\tnil\tnil\tStructureQueryElementByIndex: Out of Range"}},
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
    {"manager_has_only_dummy",
     "local m = dorvane.GrammarManager() print(swig_type(m), m.dummy, m.getName)\n",
     {"GrammarManager *|struct GrammarManager *\t0\tnil"}},
    {"structure_needs_a_grammar", "print(dorvane.Structure(nil))\n", {"nil"}},
    // Neither holds the other: both are freed, in either order (LeakSanitizer checks).
    {"grammar_and_manager_dropped_together",
     "local m = dorvane.GrammarManager() local h = dorvane.Grammar(m) h = nil m = nil collectgarbage()\n"
     "m = dorvane.GrammarManager() h = dorvane.Grammar(m) m = nil collectgarbage() print(h:getName())\n",
     {"nil"}},
};

// Row names end up in the test names through caseName, so a new row needs a name that this table
// does not use yet.
INSTANTIATE_TEST_SUITE_P(Grammar, LuaGrammar, testing::ValuesIn(kLuaGrammarCases), caseName);

// Offers the same g, s and element(name) as the Lua set-up. It must end in a line feed, so that
// the row's first statement starts at the left margin and is not read as part of the function.
const char kPythonSetUp[] = "g = Grammar(None)\n"
                            "s = Structure(g)\n"
                            "def element(name):\n"
                            "    return Element(ELEMENT_NUMBER, name, True)\n";

// Takes the Python engine as its base, so its rows can check exceptions where the Lua rows check
// nil and message.
class PythonGrammar : public ScriptCases<PythonEngineTest>
{
};

TEST_P(PythonGrammar, AnswersAsTheEngineHoldsIt)
{
    // The order matters as in Lua: attempt, g, s and element all have to exist before the row's
    // script runs.
    check(std::string(kPythonPrelude) + kPythonSetUp);
}

// An unknown name gives None, but None as a name raises. Counts in Python's messages leave the
// object out, so insertElementAtIndex with one argument is reported as 1 of 2. In the iterator row
// three steps bring the index to 3, where nextElement raises StopIteration, and writing 0 to
// iCurrentIndex rewinds it. __getitem__ also stops at 3, yet -1 gives IndexError and does not
// count from the end. setParent refuses a Structure, so the refusals row takes the raw handle from
// an ElementIterator.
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
    // Neither holds the other: both are freed, in either order (LeakSanitizer checks).
    {"grammar_and_manager_dropped_together",
     "m = GrammarManager(); h = Grammar(m); del h; del m\n"
     "m = GrammarManager(); h = Grammar(m); del m; print(h.getName()); del h\n",
     {"None"}},
};

// Shares the prefix Grammar with the Lua suite; the test names stay distinct through the fixture
// name.
INSTANTIATE_TEST_SUITE_P(Grammar, PythonGrammar, testing::ValuesIn(kPythonGrammarCases), caseName);

// A grammar file that a script writes and reads back.
template <class Engine> class GrammarFile : public Engine
{
  protected:
    // Both the script and the C++ side get the file name from here. The tests paste it into a
    // script between single quotes, so it must not contain a quote or a backslash.
    std::string path() const { return folder.file("made.grammar"); }

    // Returns the whole file as the disk holds it, without going through the engine's reader. If
    // the file cannot be opened nothing is copied and the result is empty, so the search for the
    // version tag fails and the test reports it.
    std::string written() const
    {
        std::ifstream in(path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A member of the fixture, so it lasts as long as the test that uses it.
    TempFolder folder;
};

using LuaGrammarFile = GrammarFile<LuaEngineTest>;
using PythonGrammarFile = GrammarFile<PythonEngineTest>;

// Writes a grammar, reads it into a second, new one and compares the texts, so a field lost in
// either direction shows up. A third grammar takes the calls that fail.
TEST_F(LuaGrammarFile, ReadsBackWhatItWrote)
{
    // The failed read and the write without a path are wrapped in try, but both are expected to
    // print ok, because a refused engine call does not raise in Lua. The name of other is printed
    // last to show that the failed read left it unset.
    EXPECT_EQ(run(std::string(kLuaPrelude) + "local path = '" + path() +
                  "'\n"
                  "local g = dorvane.Grammar(nil)\n"
                  "g:setName('Made') g:setUTI('public.made') g:setFileExtension('made')\n"
                  "g:setDescription('A test') g:writeToFile(path)\n"
                  "local back = dorvane.Grammar(nil) back:readFromFile(path)\n"
                  "print(back:getName(), back:getUTI(), back:getFileExtension(),\n"
                  "      back:getDescription(), back:getStructureCount())\n"
                  "local other = dorvane.Grammar(nil)\n"
                  "try(function() other:readFromFile(path .. '.missing') end)\n"
                  "try(function() other:writeToFile(nil) end)\n"
                  "print(other:getName())\n"),
              0);
    // print puts tabs between its values, so the first entry holds all five properties of the
    // grammar that was read back, with a structure count of 0.
    EXPECT_EQ(printedLines(takeTexts()),
              (std::vector<std::string>{"Made\tpublic.made\tmade\tA test\t0", "ok", "ok", "nil"}));
    // Reading back alone would also pass if writer and reader agreed on a wrong format, so the
    // version tag is checked in the file itself. The streamed text prints the file when the check
    // fails.
    EXPECT_NE(written().find("<gfmt version=\"1.12\">"), std::string::npos) << written();
}

// Covers the same round trip as the Lua test, and then the failures, which in Python can be told
// apart by exception type and message.
TEST_F(PythonGrammarFile, ReadsBackWhatItWroteAndRaisesWhatFails)
{
    // The last attempt uses the grammar file as if it were a folder, so opening the path fails on
    // the file system and not on a check of the argument. Passing None is refused earlier, as an
    // invalid parameter.
    EXPECT_EQ(run(std::string(kPythonPrelude) + "path = '" + path() +
                  "'\n"
                  "g = Grammar(None)\n"
                  "g.setName('Made')\ng.setDescription('A test')\ng.writeToFile(path)\n"
                  "back = Grammar(None)\nback.readFromFile(path)\n"
                  "print(back.getName(), back.getDescription(), back.getStructureCount())\n"
                  "attempt(lambda: back.readFromFile(path + '.missing'))\n"
                  "attempt(lambda: back.readFromFile(None))\n"
                  "attempt(lambda: g.writeToFile(None))\n"
                  "attempt(lambda: g.writeToFile(path + '/inside/a/file'))\n"),
              0);
    // The four messages follow the order of the attempts. The missing file is reported as an XML
    // read error, whereas the path that cannot be written gives File open.
    EXPECT_EQ(
        printedLines(takeTexts()),
        (std::vector<std::string>{"Made A test 0", "RuntimeError: GrammarReadFromFile: XML read",
                                  "OSError: GrammarReadFromFile: Invalid Parameter",
                                  "OSError: GrammarWriteToFile: Invalid Parameter",
                                  "OSError: GrammarWriteToFile: File open"}));
    // Checked after the refused writes, so it also shows that the file made earlier is still in
    // place.
    EXPECT_NE(written().find("<gfmt version=\"1.12\">"), std::string::npos) << written();
}

// Wrappers that methods return hold engine references: they outlive their owners' wrappers,
// and collecting them never releases what the engine keeps.
class LuaLifetime : public LuaEngineTest
{
};

// Both objects come from owners that the script can no longer reach, so they stay usable only if
// their wrappers hold the engine objects themselves.
TEST_F(LuaLifetime, ReturnedObjectsOutliveTheWrappersTheyCameFrom)
{
    // The grammar behind root is never stored in a variable. The inner function does the same for
    // the element: s and its grammar are out of reach once it returns, and just the element comes
    // out. Calling getName after two full collections then uses objects whose former wrappers
    // could be finalized.
    EXPECT_EQ(run("local root = dorvane.Grammar(nil):getRootNode()\n"
                  "local e = (function()\n"
                  "    local s = dorvane.Structure(dorvane.Grammar(nil))\n"
                  "    s:appendElement(dorvane.Element(dorvane.ELEMENT_BINARY, 'b', true))\n"
                  "    return s:getElementByIndex(0)\n"
                  "end)()\n"
                  "collectgarbage() collectgarbage()\n"
                  "print(root:getName(), e:getName())\n"),
              0);
    // Root node is the name a new grammar gives its root structure, and b is the name the script
    // gave the element.
    EXPECT_EQ(printedLines(takeTexts()), std::vector<std::string>{"Root node\tb"});
}

// The root structure's name, read from the engine side.
std::string rootName(GRAMMAR *grammar)
{
    HSTRUCTURE root = nullptr;
    HSTRING name = nullptr;
    const char *text = nullptr;
    // Each query needs the handle that the one before it filled in, and || stops at the first
    // failure, so a null handle is not passed on. The failure text differs from the expected name,
    // so the comparison in the caller fails visibly.
    if (GrammarQueryRootNode(grammar, &root) != 0 || StructureQueryName(root, &name) != 0 ||
        StringQueryUTF8String(name, &text) != 0)
        return "(failed)";
    // The conversion to std::string copies the characters, so the result does not depend on how
    // long the engine keeps its own text.
    return text;
}

// The reverse of the test above: here the test owns the grammar, and the script's wrappers come
// and go without taking it along.
TEST_F(LuaLifetime, CollectionLeavesTheEnginesObjectsAlone)
{
    GRAMMAR *grammar = nullptr;
    ASSERT_EQ(GrammarCreate(&grammar, nullptr, 0), 0);
    ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "g", "Grammar", grammar), 0);
    // Two kinds of wrapper are dropped: g, which was handed in by the test, and root, which a
    // method returned. Neither may take the grammar or its root structure with it.
    EXPECT_EQ(run("local root = g:getRootNode() print(root:getName())\n"
                  "root = nil g = nil collectgarbage() collectgarbage()\n"),
              0);
    // Shows that the script really reached the root structure; otherwise the collection that
    // follows would prove nothing.
    EXPECT_EQ(printedLines(takeTexts()), std::vector<std::string>{"Root node"});
    // Asked from the engine after the collection, as the script no longer has a way to reach the
    // grammar.
    EXPECT_EQ(rootName(grammar), "Root node");
    // The destroy call is left to the test, which made the grammar, and comes after the last use
    // of it.
    EXPECT_EQ(GrammarDestroy(grammar), 0);
}

// Repeats the two lifetime checks in Python, where the ownership flag can be read as well.
class PythonLifetime : public PythonEngineTest
{
};

TEST_F(PythonLifetime, ReturnedObjectsOutliveTheWrappersTheyCameFrom)
{
    // The Grammar object has no variable, so nothing refers to it once the statement is done;
    // gc.collect also clears what reference cycles might keep. root is used after that.
    EXPECT_EQ(run("import gc\n"
                  "root = Grammar(None).getRootNode()\n"
                  "gc.collect()\n"
                  "print(root.getName(), root.thisown)\n"),
              0);
    // True means that the wrapper owns a reference of its own, which it gives back when it is
    // collected. This is what sets it apart from the handed-in g in the next test.
    EXPECT_EQ(printedLines(takeTexts()), std::vector<std::string>{"Root node True"});
}

// Checks both wrappers again, the one handed in by the test and the one returned by a method,
// against a grammar that the test owns.
TEST_F(PythonLifetime, CollectionLeavesTheEnginesObjectsAlone)
{
    GRAMMAR *grammar = nullptr;
    ASSERT_EQ(GrammarCreate(&grammar, nullptr, 0), 0);
    ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "g", "Grammar", grammar), 0);
    // The flag and the name are printed before the del statements, because afterwards the names g
    // and root no longer exist in the script.
    EXPECT_EQ(run("import gc\nroot = g.getRootNode()\nprint(g.thisown, root.getName())\n"
                  "del root\ndel g\ngc.collect()\n"),
              0);
    // False marks g as borrowed: deleting it must leave the grammar to the test.
    EXPECT_EQ(printedLines(takeTexts()), std::vector<std::string>{"False Root node"});
    // root did own a reference, so this shows that giving it back released no more than that and
    // the structure is still there for the engine.
    EXPECT_EQ(rootName(grammar), "Root node");
    EXPECT_EQ(GrammarDestroy(grammar), 0);
}

} // namespace
