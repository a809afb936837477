// The result and results classes of the scripting module and the Python iterators over
// results, driven by Lua and Python scripts.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "apimodelscript.h"
#include "tempfolder.h"

namespace
{

// Each script starts with a collection r and element(name), a new number element. Structure
// starts stand for no structure.
const char kLuaSetUp[] = "local r = dorvane.Results()\n"
                         "local function element(name)\n"
                         "    return dorvane.Element(dorvane.ELEMENT_NUMBER, name, true)\n"
                         "end\n";

// gtest builds a fresh fixture object for each row, so nothing a row leaves in the fixture's
// members reaches the next. The class adds nothing to its base, but TEST_P and
// INSTANTIATE_TEST_SUITE_P find each other by its name.
class LuaResults : public ScriptCases<LuaEngineTest>
{
};

// Failures in these scripts mostly come back as return values, not as Lua errors: a refused
// addElement gives nil, nil and the error text. Lua keeps all the values of a call only when it
// stands last in an argument list and cuts an earlier one to its first value. So
// print(r:addStructureEnd(0), r:addElement(...)) with both refused prints three nils and one text,
// not two texts.
TEST_P(LuaResults, AnswersAsTheEngineHoldsIt)
{
    // try, r and element are Lua locals, visible to the case only because prelude, set-up and
    // script are joined into one chunk. The std::string around the first literal makes the + signs
    // join text, as two char arrays cannot be added.
    check(std::string(kLuaPrelude) + kLuaSetUp);
}

// Each expected string is one print call, its values parted by tabs. Elements follow one another
// without gaps: 'a' of 3 bytes fills bits 0 to 23, so 'b' starts at bit 24, byte 3, and its 9 bits
// count as 2 bytes. A length rounds up but a start rounds down: bit 15 lies in byte 1. In
// end_and_cut 'second' starts at 2 and ends at 6 with no elements, so the end returns a result 4
// bytes long. The refused flag is argument 6 because self counts as the first.
const ScriptCase kLuaResultsCases[] = {
    {"adding_before_any_structure_start",
     "print(r:addElement(element('a'), 1, 0, nil))\n"
     "print(r:addStructureEnd(0))\n"
     "local top = r:addStructureStart(nil, 0, 0, 'top', true)\n"
     "print(top:getLevel(), swig_equals(r:getPrevResult(top), r:getRootResult()))\n",
     {"nil\tnil\tResultsAddStructureElement: Wrong Context", "nil\tnil\tResultsAddStructureEnd: Wrong Context", "1\ttrue"}},
    {"positions_and_lengths",
     "r:addStructureStart(nil, 0, 0, 'top', true)\n"
     "local a = r:addElement(element('a'), 3, 0, nil)\n"
     "local b = r:addElementBits(element('b'), 9, 2, nil)\n"
     "print(a:getStartBitPos(), a:getBitLength(), a:getByteLength(), a:getType())\n"
     "print(b:getStartBitPos(), b:getStartBytePos(), b:getBitLength(), b:getByteLength())\n"
     "print(b:getName(), b:getIteration(), b:getLevel(), b:getElement():getName())\n",
     {"0\t24\t3\t3", "24\t3\t9\t2", "b\t2\t2\tb"}},
    {"bit_positions_round_down",
     "r:addStructureStart(nil, 0, 0, 'top', true)\n"
     "r:addElementBits(element('a'), 15, 0, nil)\n"
     "local b = r:addElementBits(element('b'), 1, 0, nil)\n"
     "print(b:getStartBitPos(), b:getStartBytePos())\n",
     {"15\t1"}},
    {"structure_start",
     "local top = r:addStructureStart(nil, 2, 1, 'top', true)\n"
     "print(top:getType(), top:getName(), top:getStartBytePos(), top:getIteration())\n"
     "print(top:getStructure(), top:getElement(), top:getMask())\n",
     {"1\ttop\t2\t1", "nil\tnil\tnil\tnil\tResultQueryMask: Invalid Context"}},
    {"newest_name_wins",
     "r:addStructureStart(nil, 0, 0, 'top', true)\n"
     "r:addElement(element('a'), 1, 0, nil)\n"
     "r:addElement(element('a'), 1, 0, nil)\n"
     "print(r:getResultByName('a'):getStartBytePos(), r:getResultByName('top'):getType())\n"
     "print(r:getResultByName('none'), r:getResultByName(nil))\n",
     {"1\t1", "nil\tnil"}},
    {"walking_back",
     "local top = r:addStructureStart(nil, 0, 0, 'top', true)\n"
     "local a = r:addElement(element('a'), 1, 0, nil)\n"
     "print(swig_equals(r:getLastResult(), a), swig_equals(r:getPrevResult(nil), a))\n"
     "print(swig_equals(r:getPrevResult(a), top), swig_equals(r:getPrevResult(top), "
     "r:getRootResult()))\n"
     "print(r:getPrevResult(r:getRootResult()))\n",
     {"true\ttrue", "true\ttrue", "nil"}},
    {"end_and_cut",
     "local top = r:addStructureStart(nil, 0, 0, 'top', true)\n"
     "r:addElement(element('a'), 2, 0, nil)\n"
     "print(r:addStructureEnd(2), top:getByteLength())\n"
     "r:addStructureStart(nil, 2, 0, 'second', true)\n"
     "local rest = r:addStructureEnd(6)\n"
     "print(rest:getType(), rest:getByteLength())\n"
     "r:cut(top) print(r:getLastResult():getType(), r:getResultByName('a'))\n",
     {"nil\t2", "2\t4", "1\tnil"}},
    {"failures_give_nil",
     "r:addStructureEnd(0) print(r:addStructureEnd(0), r:addElement(element('a'), 1, 0, nil))\n"
     "local root = r:getRootResult()\n"
     "print(root:getStructure(), root:getElement(), root:getMask(), root:getName())\n",
     {"nil\tnil\tnil\tResultsAddStructureElement: Wrong Context", "nil\tnil\tnil\tnil"}},
    {"result_constructor",
     "try(function() dorvane.Result(r) end)\n"
     "try(function() dorvane.Result(nil) end)\n",
     {"Error in new_Result (arg 1), expected 'HPARSINGRESULTS|struct _RESULTS *' got "
      "'Results *|struct Results *'",
      "Error in new_Result (arg 1), expected 'HPARSINGRESULTS|struct _RESULTS *' got 'nil'"}},
    {"text_of_a_result", "print(r:getRootResult():__str__())\n", {"Result"}},
    {"values_of_element_results",
     "r:addStructureStart(nil, 0, 0, 'top', true)\n"
     "local v = dorvane.Value() v:setUnsigned(7)\n"
     "local a = r:addElement(element('a'), 1, 0, v)\n"
     "v = nil collectgarbage()\n"
     "print(a:getValue():getUnsigned(), r:getRootResult():getValue(), a:getByteView())\n"
     "local w = dorvane.Value() w:setUnsigned(9) a:update(w)\n"
     "print(a:getValue():getUnsigned())\n",
     {"7\tnil\tnil", "7"}},
    {"flag_must_be_a_bool",
     "try(function() r:addStructureStart(nil, 0, 0, 'top', 1) end)\n"
     "try(function() r:addStructureStart(nil, 0, 0, 'top') end)\n",
     {"Error in Results::addStructureStart (arg 6), expected 'bool' got 'number'",
      "Error in Results::addStructureStart expected 6..6 args, got 5"}},
};

// caseName turns each row's name into the last part of the test's name, as in
// Results/LuaResults.AnswersAsTheEngineHoldsIt/structure_start. gtest accepts only letters, digits
// and underscores there, and a name may occur only once in the table.
INSTANTIATE_TEST_SUITE_P(Results, LuaResults, testing::ValuesIn(kLuaResultsCases), caseName);

// Python scripts name the module's classes directly, where the Lua ones go through the dorvane
// table. The text must end in a newline with the function body closed, since the case's script
// follows at column zero and Python reads the indentation.
const char kPythonSetUp[] = "r = Results()\n"
                            "def element(name):\n"
                            "    return Element(ELEMENT_NUMBER, name, True)\n";

// A class of its own rather than an alias keeps this suite and its rows apart from the Lua one,
// though both take ScriptCase as their parameter.
class PythonResults : public ScriptCases<PythonEngineTest>
{
};

// A refused call raises here instead of returning its error text, and an exception that nobody
// catches ends the script. Rows that expect a failure therefore pass a callable to attempt, and a
// call with arguments is wrapped in a lambda so that it runs inside the try block.
TEST_P(PythonResults, AnswersAsTheEngineHoldsIt)
{
    // attempt has to be defined ahead of the case's script, which runs from top to bottom in the
    // same chunk and calls it at once.
    check(std::string(kPythonPrelude) + kPythonSetUp);
}

// The exception type depends on the failure: bad argument types and counts give TypeError, Out of
// Range gives IndexError, and the other library errors shown give OSError. Type messages count
// self, so the flag is argument 6, while count messages leave it out: 5 expected, 4 given.
// ResultIterator stays at index 3 when nextElement raises StopIteration after three children, and
// setting iCurrentIndex to 0 starts it again at 'a'. Index 3 also raises StopIteration, but -1
// raises OSError. ResultsIterator counts 2 for 'top', 'a' and 'b', as 'top' is not among its
// results.
const ScriptCase kPythonResultsCases[] = {
    {"positions_and_lengths",
     "r.addStructureStart(None, 0, 0, 'top', True)\n"
     "a = r.addElement(element('a'), 3, 0, None)\n"
     "print(a.getStartBitPos(), a.getBitLength(), a.getByteLength(), a.getType(), a.getName())\n",
     {"0 24 3 3 a"}},
    {"wrong_kinds_of_result",
     "top = r.addStructureStart(None, 0, 0, 'top', True)\n"
     "a = r.addElement(element('a'), 1, 0, None)\n"
     "attempt(a.getMask)\n"
     "attempt(a.getStructure)\n"
     "attempt(top.getElement)\n",
     {"OSError: ResultQueryMask: Invalid Context", "OSError: ResultQueryStructure: Invalid Context",
      "OSError: ResultQueryStructureElement: Invalid Parameter"}},
    {"adding_refused",
     "attempt(lambda: r.addStructureEnd(0))\n"
     "attempt(lambda: r.addElement(element('a'), 1, 0, None))\n"
     "attempt(lambda: r.addStructureStart(None, 0, 0, None, True))\n"
     "attempt(lambda: r.addStructureStart(None, 0, 0, 'top', 0))\n"
     "attempt(lambda: r.addStructureStart(None, 0, 0, 'top'))\n"
     "attempt(lambda: r.addElement(r, 1, 0, None))\n",
     {"OSError: ResultsAddStructureEnd: Wrong Context",
      "OSError: ResultsAddStructureElement: Wrong Context",
      "OSError: StringCreateFromUtf8String: Invalid Parameter",
      "TypeError: in method 'Results_addStructureStart', argument 6 of type 'bool'",
      "TypeError: Results_addStructureStart expected 5 arguments, got 4",
      "TypeError: in method 'Results_addElement', argument 2 of type 'Element *'"}},
    {"result_constructor",
     "attempt(lambda: Result(r))\n"
     "attempt(lambda: Result(None))\n"
     "it = ResultsIterator(r)\n"
     "made = Result(it.hResults)\n"
     "print(made.getType(), made.getLevel(), made.thisown)\n",
     {"TypeError: in method 'new_Result', argument 1 of type 'HPARSINGRESULTS'",
      "TypeError: in method 'new_Result', argument 1 of type 'HPARSINGRESULTS'", "1 0 True"}},
    {"equal_wrappers",
     "a = r.getRootResult()\nb = r.getRootResult()\n"
     "print(a is b, a == b, hash(a) == hash(b), a != r.getLastResult() or a == "
     "r.getLastResult())\n",
     {"False True True True"}},
    {"result_iterator_walks_the_children",
     "top = r.addStructureStart(None, 0, 0, 'top', True)\n"
     "for name in ('a', 'b', 'c'):\n    r.addElement(element(name), 1, 0, None)\n"
     "it = ResultIterator(top)\n"
     "print(it.__len__(), [it.nextElement().getName() for i in range(3)])\n"
     "attempt(it.nextElement)\n"
     "print(it.currentIndex())\n"
     "it.iCurrentIndex = 0\nprint(it.nextElement().getName(), it.__getitem__(2).getName())\n"
     "attempt(lambda: it.__getitem__(3))\n"
     "attempt(lambda: it.__getitem__(-1))\n"
     "it.iCurrentIndex = -1\nattempt(it.nextElement)\n",
     {"3 ['a', 'b', 'c']", "StopIteration: ", "3", "a c",
      "StopIteration: ", "OSError: ResultQueryChildByIndex: Invalid Parameter",
      "OSError: ResultQueryChildByIndex: Invalid Parameter"}},
    {"results_iterator_walks_positions",
     "r.addStructureStart(None, 0, 0, 'top', True)\n"
     "r.addElement(element('a'), 1, 0, None)\n"
     "r.addElement(element('b'), 1, 0, None)\n"
     "it = ResultsIterator(r)\n"
     "print(it.__len__(), [it.nextElement().getName() for i in range(it.__len__())])\n"
     "attempt(it.nextElement)\n"
     "attempt(lambda: it.__getitem__(-1))\n",
     {"2 ['a', 'b']", "StopIteration: ", "IndexError: ResultsQueryResultByIndex: Out of Range"}},
    {"results_iterator_without_a_collection",
     "it = ResultsIterator(None)\n"
     "attempt(it.__len__)\n"
     "attempt(it.nextElement)\n",
     {"OSError: ResultsQueryResultCount: Invalid Parameter",
      "OSError: ResultsQueryResultCount: Invalid Parameter"}},
    {"texts_and_values",
     "r.addStructureStart(None, 0, 0, 'top', True)\n"
     "v = Value()\nv.setUnsigned(7)\n"
     "a = r.addElement(element('a'), 1, 0, v)\n"
     "print(a.getValue().getUnsigned(), repr(a.getStringRepresentation()))\n"
     "w = Value()\nw.setUnsigned(9)\n"
     "attempt(lambda: a.update(w))\n"
     "print(r.getRootResult().getValue())\n",
     {"7 '7'", "OSError: ResultUpdateFile: Invalid Context", "None"}},
    {"docstrings",
     "print(Results.addStructureStart.__doc__)\n"
     "print(Results.cut.__doc__)\n"
     "print(ResultIterator.__getitem__.__doc__)\n"
     "print(Result.getStringRepresentation.__doc__)\n",
     {"addStructureStart(Results self, Structure structure, long long startPos, int iteration, "
      "char * name, bool addSizeToEnclosing) -> Result",
      "cut(Results self, Result result)", "__getitem__(ResultIterator self, int iIndex) -> Result",
      "getStringRepresentation(Result self)"}},
};

// The prefix Results may be used again because the suite it is joined to differs. Both tables can
// also hold rows of the same name, such as positions_and_lengths, without a clash.
INSTANTIATE_TEST_SUITE_P(Results, PythonResults, testing::ValuesIn(kPythonResultsCases), caseName);

// Exports that scripts write into files of a folder of the test's own.
template <class Engine> class ResultsFile : public Engine
{
  protected:
    // Gives the whole content of a file in the test's folder. A file that cannot be opened gives
    // an empty string, the same as an empty file, so a test that compares two contents needs
    // another check that the file was written.
    std::string read(const std::string &name) const
    {
        std::ifstream in(folder.file(name));
        std::stringstream text;
        // Copies the stream buffer as it is, so spaces and line ends survive; reading with >>
        // would drop them.
        text << in.rdbuf();
        return text.str();
    }

    // Asks xmllint whether the file parses as XML, without checking it against a schema. A missing
    // or empty file counts as not well formed. QUILVAR_XMLLINT has to be defined by the build as
    // the path of the program.
    bool wellFormed(const std::string &name) const
    {
        // The single quotes let the path hold spaces, but it must not hold a single quote itself.
        // --noout keeps the parsed document off the output, and --nonet keeps xmllint from
        // fetching anything over the network.
        const std::string command = std::string(QUILVAR_XMLLINT) + " --noout --nonet '" +
                                    folder.file(name) + "' 2>/dev/null";
        // Zero means that the shell ran the program and it exited with 0; a parse error and a
        // program that cannot be started both give another value, hence false.
        return std::system(command.c_str()) == 0;
    }

    // Each test gets its own folder with its own fixture object, so file names such as first.xml
    // can recur in several tests.
    TempFolder folder;
};

using LuaResultsFile = ResultsFile<LuaEngineTest>;
using PythonResultsFile = ResultsFile<PythonEngineTest>;

// In Lua a failed export only returns nil and its error text. The two try calls drop those values,
// so they print "ok" for a nil path and for a folder that does not exist: it shows that no Lua
// error was raised, not that a file was written.
TEST_F(LuaResultsFile, ExportsXmlAndTextAndSkipsWhatCannotBeOpened)
{
    // Gives the export with the unknown format an existing file to damage; its content is compared
    // again at the end.
    folder.write("unknown", "kept");
    // The folder's path is pasted into a Lua string in single quotes, so it must hold no quote or
    // backslash. again.xml is written as text first and then as XML, which shows whether a second
    // export replaces the first.
    EXPECT_EQ(run(std::string(kLuaPrelude) + kLuaSetUp + "local folder = '" + folder.path() +
                  "/'\n"
                  "r:addStructureStart(nil, 0, 0, 'top', true)\n"
                  "local v = dorvane.Value() v:setUnsigned(7)\n"
                  "r:addElement(element('a'), 1, 0, v) r:addStructureEnd(1)\n"
                  "r:exportToFile(folder .. 'first.xml', dorvane.EXPORT_RESULTS_FORMAT_XML)\n"
                  "r:exportToFile(folder .. 'again.xml', dorvane.EXPORT_RESULTS_FORMAT_TEXT)\n"
                  "r:exportToFile(folder .. 'again.xml', dorvane.EXPORT_RESULTS_FORMAT_XML)\n"
                  "r:exportToFile(folder .. 'text.txt', dorvane.EXPORT_RESULTS_FORMAT_TEXT)\n"
                  "print(r:exportToFile(folder .. 'unknown', 9))\n"
                  "try(function() r:exportToFile(nil, 2) end)\n"
                  "try(function() r:exportToFile(folder .. 'no/such/file', 2) end)\n"),
              0);
    // Only three calls print: the export with format 9 and the two wrapped in try. The four
    // exports before them drop what they return, so the file checks below stand in for their
    // results.
    EXPECT_EQ(printedLines(takeTexts()),
              (std::vector<std::string>{"nil\tResultsExportToFile: Invalid Parameter", "ok", "ok"}));
    // Comes before the comparison because read gives an empty string for a missing file, and two
    // missing files would compare as equal.
    EXPECT_TRUE(wellFormed("first.xml")) << read("first.xml");
    // Any of the earlier text left in again.xml, before or behind the XML, would make the two
    // differ.
    EXPECT_EQ(read("again.xml"), read("first.xml"));
    EXPECT_NE(read("first.xml").find("top"), std::string::npos) << read("first.xml");
    EXPECT_NE(read("text.txt").find("top"), std::string::npos) << read("text.txt");
    EXPECT_EQ(read("unknown"), "kept") << "an unknown format leaves the file alone";
}

// A device that takes no byte: the text stays in the stream's buffer until the binding's close;
// the XML export fails on its own close of the stream.
TEST_F(LuaResultsFile, ReturnsTheFailureOfAFullDevice)
{
    // Opening /dev/full works on Linux and only the writing to it fails, so the errors come from
    // later steps than the opening. Each export opens the device anew, and the second one runs
    // although the first has failed.
    EXPECT_EQ(run(std::string(kLuaPrelude) + kLuaSetUp +
                  "r:addStructureStart(nil, 0, 0, 'top', true)\n"
                  "print(r:exportToFile('/dev/full', dorvane.EXPORT_RESULTS_FORMAT_TEXT))\n"
                  "print(r:exportToFile('/dev/full', dorvane.EXPORT_RESULTS_FORMAT_XML))\n"),
              0);
    // Two values come back for a failed export, nil and the text, where calls that return an
    // object give a nil more. The function named in the text tells which of the two closes failed.
    EXPECT_EQ(printedLines(takeTexts()),
              (std::vector<std::string>{"nil\tGioClose: File close", "nil\tResultsExportToFile: File close"}));
}

// The same two failures as in Lua, raised as OSError. Without attempt the first would end the
// script before the XML export ran.
TEST_F(PythonResultsFile, RaisesTheFailureOfAFullDevice)
{
    EXPECT_EQ(run(std::string(kPythonPrelude) + kPythonSetUp +
                  "r.addStructureStart(None, 0, 0, 'top', True)\n"
                  "attempt(lambda: r.exportToFile('/dev/full', EXPORT_RESULTS_FORMAT_TEXT))\n"
                  "attempt(lambda: r.exportToFile('/dev/full', EXPORT_RESULTS_FORMAT_XML))\n"),
              0);
    EXPECT_EQ(printedLines(takeTexts()), (std::vector<std::string>{"OSError: GioClose: File close",
                                                                   "OSError: ResultsExportToFile: File close"}));
}

// Unlike in Lua, a path that is None or cannot be opened raises, and the texts differ: Invalid
// Parameter for None, File open for the folder that does not exist.
TEST_F(PythonResultsFile, ExportsXmlAndRaisesWhatCannotBeOpened)
{
    folder.write("unknown", "kept");
    EXPECT_EQ(run(std::string(kPythonPrelude) + kPythonSetUp + "folder = '" + folder.path() +
                  "/'\n"
                  "r.addStructureStart(None, 0, 0, 'top', True)\n"
                  "r.addElement(element('a'), 1, 0, None)\n"
                  "r.addStructureEnd(1)\n"
                  "r.exportToFile(folder + 'first.xml', EXPORT_RESULTS_FORMAT_XML)\n"
                  "attempt(lambda: r.exportToFile(None, 2))\n"
                  "attempt(lambda: r.exportToFile(folder + 'no/such/file', 2))\n"
                  "attempt(lambda: r.exportToFile(folder + 'x.xml'))\n"
                  "attempt(lambda: r.exportToFile(folder + 'unknown', 9))\n"),
              0);
    // One line for each attempt, in the script's order; the successful export prints nothing. The
    // count in the TypeError leaves out self, so path and format make 2.
    EXPECT_EQ(printedLines(takeTexts()),
              (std::vector<std::string>{
                  "OSError: GioOpenFile: Invalid Parameter", "OSError: GioOpenFile: File open",
                  "TypeError: Results_exportToFile expected 2 arguments, got 1",
                  "OSError: ResultsExportToFile: Invalid Parameter"}));
    EXPECT_TRUE(wellFormed("first.xml")) << read("first.xml");
    EXPECT_EQ(read("unknown"), "kept") << "an unknown format leaves the file alone";
}

// Results that outlive the grammar and mapper they came from still name their structures:
// a grammar read from disk maps a file, the script lets go of everything but the results, and
// the export names each structure and element.
TEST_F(PythonResultsFile, ResultsOutliveTheirGrammarAndMapper)
{
    // The XML declaration has to be the very first thing in the file, so the raw string opens
    // right before it. File repeats Record without limit, and each Record is a one-byte number, so
    // the two bytes of data make two records.
    folder.write("g.grammar", R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24"><grammar name="G" start="id:1">
<structure name="File" id="1"><structref name="rec" id="2" structure="id:10" repeatmax="unlimited"/></structure>
<structure name="Record" id="10"><number name="n" id="11" length="1"/></structure>
</grammar></gfmt>
)");
    // Neither byte is zero, so the literal keeps its full length when it is taken as a C string.
    folder.write("data.bin", "\x01\x02");
    // Deleting m and g drops the script's own references, and gc.collect() also frees objects held
    // only by reference cycles. The array, the log and its source stay bound. The export must come
    // after this, or the grammar would still be alive when the names are looked up.
    EXPECT_EQ(run("import gc\nfolder = '" + folder.path() +
                  "/'\n"
                  "g = Grammar(None)\ng.readFromFile(folder + 'g.grammar')\n"
                  "a = ByteArray()\na.appendFile(folder + 'data.bin')\n"
                  "log = Log(); src = LogSrc(); log.attachSource(src)\n"
                  "m = StructureMapper(g, a, src)\nr = m.process()\n"
                  "del m\ndel g\ngc.collect()\n"
                  "r.exportToFile(folder + 'out.xml', EXPORT_RESULTS_FORMAT_XML)\n"),
              0);
    // Read once, since the text is both what is searched and what each failed check prints.
    const std::string xml = read("out.xml");
    EXPECT_TRUE(wellFormed("out.xml")) << xml;
    EXPECT_NE(xml.find("name=\"File\""), std::string::npos) << xml;
    // The name of the reference inside File is looked for, not that of the structure Record it
    // points to.
    EXPECT_NE(xml.find("name=\"rec\""), std::string::npos) << xml;
    // The attribute is matched with its quotes, because a bare n would be found in almost any XML
    // text.
    EXPECT_NE(xml.find("name=\"n\""), std::string::npos) << xml;
}

} // namespace
