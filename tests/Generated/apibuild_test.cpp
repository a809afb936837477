// A grammar built by a script: top-level structures and elements, written to a file that the
// schema accepts, read back equal, and applied to bytes through the structure mapper.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "apiscript.h"
#include "bytearray.h"
#include "tempfolder.h"

namespace
{

// Globals of every case: array (bytes 01 02 03) and folder (a folder of the test's own).
template <class Fixture> class BuildFixture : public Fixture
{
protected:
    // Each case gets a fresh array and folder, because googletest builds a new fixture object for
    // each test.
    void SetUp() override
    {
        // The base fixture goes first, since the lines below use its engine and its run().
        Fixture::SetUp();
        const uint8_t bytes[] = {1, 2, 3};
        ASSERT_EQ(ByteArrayCreate(&array), 0);
        // The three bytes are just what the built grammar reads: one for n and two for m.
        ASSERT_EQ(ByteArrayInsertBytes(array, 0, bytes, sizeof bytes), 0);
        // The script gets the fixture's own array under a global name; destroying it stays the job
        // of TearDown.
        ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(this->engine, "array", "ByteArray", array),
                  0);
        // The same assignment is valid in Lua and in Python, so both languages share this line.
        // The path goes between single quotes, so it must not contain a quote or a backslash.
        ASSERT_EQ(this->run("folder = '" + folder.path() + "'"), 0);
    }
    // Undoes SetUp in reverse: the base fixture is taken down first and the array goes last,
    // because the script global set in SetUp refers to it.
    void TearDown() override
    {
        Fixture::TearDown();
        ByteArrayDestroy(array);
    }

    // The file the cases write, checked against the schema by xmllint.
    bool validated() const
    {
        // The first macro is wrapped in std::string so that + joins text instead of adding
        // pointers. The shell splits the command at spaces, so the paths must not contain any.
        const std::string command = std::string(QUILVAR_XMLLINT) + " --noout --schema " +
                                    QUILVAR_GRAMMAR_SCHEMA_FILE + " " + folder.file("built.grammar") +
                                    " 2>/dev/null";
        // Zero means that xmllint ran, found the file and accepted it. A missing built.grammar,
        // malformed XML or a schema violation all give false, so a case must have written the file
        // before this is called.
        return std::system(command.c_str()) == 0;
    }

    // A member, so each test has its own built.grammar and cannot pass on a file left by the other
    // language.
    TempFolder folder;
    // Null until SetUp creates the array.
    BYTEARRAY *array = nullptr;
};

// Builds "Built": structure Rec (start) of a one-byte number n and a two-byte number m.
#define LUA_BUILD                                                                                  \
    "local g = dorvane.Grammar(nil) g:setName('Built') "                                          \
    "local s = dorvane.Structure(g) s:setName('Rec') g:addStructure(s) g:setStartStructure(s) "   \
    "local n = dorvane.Element(dorvane.ELEMENT_NUMBER, 'n', true) n:setLength('1', 0) "           \
    "s:appendElement(n) "                                                                          \
    "local m = dorvane.Element(dorvane.ELEMENT_NUMBER, 'm', true) m:setLength('2', 0) "           \
    "s:appendElement(m) "
// The Python twin must build the same grammar under the same variable names, because the cases
// continue with g. It ends in "; " so that the compiler can join a case's own text straight onto
// it. Everything stays on one line, so only simple statements can follow, not a loop or a def.
#define PY_BUILD                                                                                   \
    "g = Grammar(None); g.setName('Built'); "                                                      \
    "s = Structure(g); s.setName('Rec'); g.addStructure(s); g.setStartStructure(s); "              \
    "n = Element(ELEMENT_NUMBER, 'n', True); n.setLength('1', 0); s.appendElement(n); "            \
    "m = Element(ELEMENT_NUMBER, 'm', True); m.setLength('2', 0); s.appendElement(m); "

// Rows hold a name, the Lua script with its answer, and the Python script with its answer; several
// Lua results are joined by commas, while Python shows a tuple. In applied_to_bytes, n takes byte
// 01 at position 0 and gives 1, then m starts at position 1 and takes 2 bytes, hence 1,1,2.
// Element indexes count from 0, so index 1 is m. The written_and_read_back row also leaves the
// built.grammar that validated() checks afterwards.
const ApiCase kBuildCases[] = {
    {"structures_are_found",
     LUA_BUILD "return g:getStructureCount(), g:getStructureByName('Rec'):getElementCount(), g:getStructureByIndex(0):getName()",
     "1,2,Rec",
     PY_BUILD "return (g.getStructureCount(), g.getStructureByName('Rec').getElementCount(), g.getStructureByIndex(0).getName())",
     "(1, 2, 'Rec')"},
    {"written_and_read_back",
     LUA_BUILD "g:writeToFile(folder .. '/built.grammar') local r = dorvane.Grammar(nil) "
               "r:readFromFile(folder .. '/built.grammar') local rs = r:getStructureByName('Rec') "
               "return r:getName(), rs:getElementCount(), rs:getElementByIndex(1):getName()",
     "Built,2,m",
     PY_BUILD "g.writeToFile(folder + '/built.grammar'); r = Grammar(None); "
              "r.readFromFile(folder + '/built.grammar'); rs = r.getStructureByName('Rec'); "
              "return (r.getName(), rs.getElementCount(), rs.getElementByIndex(1).getName())",
     "('Built', 2, 'm')"},
    {"applied_to_bytes",
     LUA_BUILD "local log = dorvane.Log() local src = dorvane.LogSrc() log:attachSource(src) "
               "local r = dorvane.StructureMapper(g, array, src):process() local x = r:getResultByName('m') "
               "return r:getResultByName('n'):getValue():getUnsigned(), x:getStartBytePos(), x:getByteLength()",
     "1,1,2",
     PY_BUILD "log = Log(); src = LogSrc(); log.attachSource(src); "
              "r = StructureMapper(g, array, src).process(); x = r.getResultByName('m'); "
              "return (r.getResultByName('n').getValue().getUnsigned(), x.getStartBytePos(), x.getByteLength())",
     "(1, 1, 2)"},
};

// TEST_F builds class names from the fixture name, so it needs a plain identifier; these aliases
// give one to each template instance.
template <class Engine> using Build = BuildFixture<Engine>;
using LuaApiBuild = Build<LuaApiTest>;
using PythonApiBuild = Build<PythonApiTest>;

// The rows must run before validated(), because one of them writes the file it checks.
TEST_F(LuaApiBuild, AnswersAsExpected)
{
    expectRows(*this, kBuildCases);
    EXPECT_TRUE(validated());
}

// Checks the file written through the Python classes, in a folder separate from the one of the Lua
// test.
TEST_F(PythonApiBuild, AnswersAsExpected)
{
    expectRows(*this, kBuildCases);
    EXPECT_TRUE(validated());
}

// A grammar file read from disk and saved by the script: Top2 extends Top, its nested Inner
// adds y, and its string s has a delimiter of its own (0D 0A over Top's 00). Saved and read
// back, Top2 still reads y, and s takes 7 bytes of "ab\0cd\r\n" (3 with Top's delimiter).
template <class Fixture> class SavedDerivedFixture : public BuildFixture<Fixture>
{
protected:
    // Replaces the three bytes of the base fixture with input for the derived grammar and adds
    // derived.grammar to the folder.
    void SetUp() override
    {
        // Must run first: it creates the array that is edited below.
        BuildFixture<Fixture>::SetUp();
        // The this-> is required, because folder belongs to a base class that depends on the
        // template parameter.
        this->folder.write("derived.grammar",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                           "<grammar name=\"Derived\" start=\"Top2\">"
                           "<structure name=\"Top\"><structure name=\"Inner\"><number name=\"x\" length=\"1\"/>"
                           "</structure><string name=\"s\" type=\"delimiter-terminated\" delimiter=\"00\"/>"
                           "</structure><structure name=\"Top2\" extends=\"Top\"><structure name=\"Inner\">"
                           "<number name=\"y\" length=\"2\"/></structure><string name=\"s\" "
                           "type=\"delimiter-terminated\" delimiter=\"0d0a\"/></structure></grammar></gfmt>\n");
        // Inner takes the first three bytes: x is 01 at position 0 and y is 02 03 at position 1.
        // That leaves s to start at 3 and end after \r\n at position 9. The final z shows that s
        // stops at its delimiter and not at the end of the data.
        const uint8_t bytes[] = {1, 2, 3, 'a', 'b', 0, 'c', 'd', '\r', '\n', 'z'};
        // Covers the bytes 01 02 03 from the base fixture; without the deletion they would remain
        // behind the z.
        const BYTEARRAYRANGE old = {0, 3};
        ASSERT_EQ(ByteArrayDeleteRange(this->array, &old), 0);
        ASSERT_EQ(ByteArrayInsertBytes(this->array, 0, bytes, sizeof bytes), 0);
    }
};

// The grammar is read, saved and read again, and only the second copy, r, is applied to the bytes.
// The positions therefore depend on what the saved file holds: losing y would move s from 3 to 1,
// and losing the delimiter of s would shorten it.
const ApiCase kSavedDerivedCases[] = {
    {"saved_derived_structure_keeps_its_own_elements",
     "local g = dorvane.Grammar(nil) g:readFromFile(folder .. '/derived.grammar') "
     "g:writeToFile(folder .. '/built.grammar') local r = dorvane.Grammar(nil) "
     "r:readFromFile(folder .. '/built.grammar') "
     "local log = dorvane.Log() local src = dorvane.LogSrc() log:attachSource(src) "
     "local m = dorvane.StructureMapper(r, array, src):process() "
     "local y, s = m:getResultByName('y'), m:getResultByName('s') "
     "return y:getStartBytePos(), y:getByteLength(), s:getStartBytePos(), s:getByteLength()",
     "1,2,3,7",
     "g = Grammar(None); g.readFromFile(folder + '/derived.grammar'); "
     "g.writeToFile(folder + '/built.grammar'); r = Grammar(None); "
     "r.readFromFile(folder + '/built.grammar'); "
     "log = Log(); src = LogSrc(); log.attachSource(src); "
     "m = StructureMapper(r, array, src).process(); "
     "y = m.getResultByName('y'); s = m.getResultByName('s'); "
     "return (y.getStartBytePos(), y.getByteLength(), s.getStartBytePos(), s.getByteLength())",
     "(1, 2, 3, 7)"},
};

// Named for TEST_F in the same way as Build above.
template <class Engine> using SavedDerived = SavedDerivedFixture<Engine>;
using LuaApiSavedDerived = SavedDerived<LuaApiTest>;
using PythonApiSavedDerived = SavedDerived<PythonApiTest>;

// Here built.grammar is a saved copy of a grammar that came from a file, so the schema check
// covers extends and nested structures as well.
TEST_F(LuaApiSavedDerived, AnswersAsExpected)
{
    expectRows(*this, kSavedDerivedCases);
    EXPECT_TRUE(this->validated());
}

// The same round trip through the Python classes, with a built.grammar of its own.
TEST_F(PythonApiSavedDerived, AnswersAsExpected)
{
    expectRows(*this, kSavedDerivedCases);
    EXPECT_TRUE(this->validated());
}

} // namespace
