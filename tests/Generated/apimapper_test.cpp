// The StructureMapper class of the scripting module, in Lua and in Python.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "apiscript.h"
#include "bytearray.h"
#include "dvgrammar.h"
#include "structurereader.h"
#include "tempfolder.h"

namespace
{

// Two big-endian 16-bit numbers; the start structure spans all of the data.
constexpr char kGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24">
<grammar name="Pairs" start="id:1">
<structure name="Pair" id="1" repeatmax="-1" endian="big">
<number name="a" type="integer" length="2"/>
<number name="b" type="integer" length="2"/>
</structure>
</grammar>
</gfmt>
)";

// A grammar reference to a file no manager knows, then a number.
constexpr char kReferringGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24"><grammar name="Refers" start="id:1"><structure name="S" id="1">
<grammarref name="g" filename="other.grammar"/><number name="n" length="1"/>
</structure></grammar></gfmt>
)";

// Globals of every case: grammar, array (8 bytes), logsrc, pair (the grammar's structure) and
// folder (a folder of the test's own).
template <class Fixture> class MapperFixture : public Fixture
{
protected:
    // Builds the native objects first and then hands them to the engine as globals. Every step is
    // an ASSERT because the later ones use the handles made by the earlier ones.
    void SetUp() override
    {
        // Must run before anything else, as this->log and this->engine are used further down.
        Fixture::SetUp();
        const std::string path = folder.file("pairs.grammar");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // GrammarReadFromFile opens the file. A named stream would still be open at that point.
        std::ofstream(path) << kGrammar;
        // Not loaded here: the row grammar_reference_without_a_manager reads it from the script by
        // way of folder.
        std::ofstream(folder.file("ref.grammar")) << kReferringGrammar;
        HSTRING name = nullptr;
        ASSERT_EQ(StringCreateFromUtf8String(&name, nullptr, path.c_str()), 0);
        ASSERT_EQ(GrammarCreate(&grammar, nullptr, 0), 0);
        // The read call takes this buffer, but no check looks at what it holds afterwards.
        char version[21] = {};
        ASSERT_EQ(GrammarReadFromFile(grammar, version, name, this->log, false), 0);
        // The name served only the read above and is not used again.
        StringDestroy(name);
        // The grammar's start attribute names id:1, so this yields the structure Pair.
        ASSERT_EQ(GrammarQueryStartNode(grammar, &pair), 0);
        // Checked apart from the status, since a null handle would otherwise be wrapped as the
        // global pair.
        ASSERT_NE(pair, nullptr);
        // Read as big-endian, 00 01 is a = 1 at byte 0 and 00 02 is b = 2 at byte 2, which are the
        // numbers the rows expect. In little-endian order the same bytes would give 256 and 512,
        // so a wrong byte order cannot go unnoticed.
        const uint8_t bytes[] = {0, 1, 0, 2, 0, 3, 0, 4};
        ASSERT_EQ(ByteArrayCreate(&array), 0);
        ASSERT_EQ(ByteArrayInsertBytes(array, 0, bytes, sizeof bytes), 0);
        // The third argument names the script class, which the argument checks of the rows rely
        // on: passing array where a Grammar is due must be refused. The fixture still destroys its
        // own handle in TearDown.
        ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(this->engine, "grammar", "Grammar", grammar),
                  0);
        ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(this->engine, "array", "ByteArray", array),
                  0);
        // The mappers log into a log of their own, so that cases print only their answers.
        ASSERT_EQ(LogCreate(&mapperLog), 0);
        ASSERT_EQ(LogSrcCreate(&mapperSource), 0);
        // A source without a log answers messages with Invalid Parameter, as the log tests expect,
        // so it is attached although this log has no destination.
        ASSERT_EQ(LogAttachSrc(mapperLog, mapperSource), 0);
        ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(this->engine, "logsrc", "LogSrc",
                                                        mapperSource),
                  0);
        // Lets rows pass a structure straight to mapStructureAtPosition without looking it up in
        // the grammar.
        ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(this->engine, "pair", "Structure", pair), 0);
        // Runs as script text, and an assignment with a single-quoted string is valid in both
        // languages.
        ASSERT_EQ(this->run("folder = '" + folder.path() + "'"), 0);
    }
    // GoogleTest calls this even after a fatal failure in SetUp, so some handles may still be null
    // here.
    void TearDown() override
    {
        Fixture::TearDown(); // the engine goes first: script objects may hold references
        ByteArrayDestroy(array);
        GrammarDestroy(grammar);
        // The source goes before the log it is attached to, the reverse of the order in SetUp.
        LogSrcDestroy(mapperSource);
        LogDestroy(mapperLog);
    }

    // Rows write d.txt and ref.log into it, so they leave nothing outside the test's own folder.
    TempFolder folder;
    // The handles start as null so that TearDown reads a defined value if SetUp stopped early.
    GRAMMAR *grammar = nullptr;
    // Obtained by a query on the grammar and, unlike the other handles, not destroyed in TearDown.
    HSTRUCTURE pair = nullptr;
    BYTEARRAY *array = nullptr;
    LOG *mapperLog = nullptr;
    LOGSRC *mapperSource = nullptr;
};

// Makes a new mapper that has not run yet, so a row has to call process itself before it can
// expect results. The trailing space lets the row's text follow.
#define LUA_MAPPER "local m = dorvane.StructureMapper(grammar, array, logsrc) "
#define PY_MAPPER "m = StructureMapper(grammar, array, logsrc); "

// Outside a run the offset is 0 and there is no current element, and mapping a structure then
// fails with Invalid Parameter. Each getCurrentGrammar call makes a new Python object, so wrappers
// are compared with == and hash, not with is. The Lua dump row writes twice and expects one copy,
// so dump replaces the file. Writing to /dev/full, a Linux device, fails only at close. A grammar
// reference that cannot be resolved is logged and takes up no bytes: n still starts at 0.
const ApiCase kMapperCases[] = {
    {"process_maps_the_data",
     LUA_MAPPER "local last = m:process():getResultByName('b') return last:getName(), last:getValue():getUnsigned(), last:getStartBytePos()",
     "b,2,2",
     PY_MAPPER "last = m.process().getResultByName('b'); return (last.getName(), last.getValue().getUnsigned(), last.getStartBytePos())",
     "('b', 2, 2)"},
    {"process_keeps_the_results", LUA_MAPPER "local r = m:process() return swig_equals(r, m:getCurrentResults())",
     "true", PY_MAPPER "r = m.process(); return r == m.getCurrentResults()", "True"},
    {"getters_outside_a_run", LUA_MAPPER "return m:getCurrentOffset(), m:getCurrentRemainingSize(), m:getCurrentElement()",
     "0,0,nil", PY_MAPPER "return (m.getCurrentOffset(), m.getCurrentStructureElement(), m.getCurrentElement())",
     "(0, None, None)"},
    {"grammar_wrappers_are_equal", LUA_MAPPER "return swig_equals(m:getCurrentGrammar(), grammar)", "true",
     PY_MAPPER "a = m.getCurrentGrammar(); b = m.getCurrentGrammar(); return (a is b, a == b, hash(a) == hash(b))",
     "(False, True, True)"},
    {"current_objects", LUA_MAPPER "return swig_type(m:getCurrentByteArray()), swig_type(m:getCurrentLogSrc())",
     "ByteArray *|struct ByteArray *,LogSrc *|struct LogSrc *",
     PY_MAPPER "return (m.getCurrentByteArray() == array, m.getCurrentLogSrc() == logsrc)", "(True, True)"},
    {"dynamic_byte_order", LUA_MAPPER "m:setDynamicEndianness(dorvane.ENDIAN_LITTLE) return m:getDynamicEndianness()",
     "3", PY_MAPPER "m.setDynamicEndianness(ENDIAN_LITTLE); return m.getDynamicEndianness()", "3"},
    {"constructor_counts", "dorvane.StructureMapper(grammar, array)",
     "error: Error in StructureMapper::StructureMapper expected 3..3 args, got 2",
     "StructureMapper(grammar, array, logsrc, 4)", "TypeError: new_StructureMapper expected 3 arguments, got 4"},
    {"constructor_refuses_keywords", nullptr, nullptr, "StructureMapper(grammar, array, logSource=logsrc)",
     "TypeError: new_StructureMapper() does not take keyword arguments"},
    {"constructor_types", "dorvane.StructureMapper(array, array, logsrc)",
     "error: Error in new_StructureMapper (arg 1), expected 'Grammar *|struct Grammar *' got 'ByteArray *|struct ByteArray *'",
     "StructureMapper(array, array, logsrc)",
     "TypeError: in method 'new_StructureMapper', argument 1 of type 'Grammar *'"},
    {"position_as_a_numeric_string", LUA_MAPPER "m:mapStructureAtPosition(pair, '0', {})",
     "error: Error in StructureMapper::mapStructureAtPosition (arg 4), expected 'unsigned long long' got 'table'",
     PY_MAPPER "m.setCurrentOffset(-1)",
     "OverflowError: in method 'StructureMapper_setCurrentOffset', argument 2 of type 'unsigned long long'"},
    {"offset_refuses_a_float", nullptr, nullptr, PY_MAPPER "m.setCurrentOffset(1.5)",
     "TypeError: in method 'StructureMapper_setCurrentOffset', argument 2 of type 'unsigned long long'"},
    {"structure_argument_type", LUA_MAPPER "m:mapStructure(m:process())",
     "error: Error in StructureMapper_mapStructure (arg 2), expected 'Structure *|struct Structure *' got 'Results *|struct Results *'",
     PY_MAPPER "m.mapStructure(None)",
     "TypeError: in method 'StructureMapper_mapStructure', argument 2 of type 'Structure *'"},
    {"map_outside_a_run", LUA_MAPPER "return m:mapElementWithSize(nil, 4)",
     "error: Error in StructureMapper_mapElementWithSize (arg 2), expected 'Element *|struct Element *' got 'nil'",
     PY_MAPPER "return m.mapStructureAtPosition(pair, 0, 4)",
     "OSError: StructureMapperProcessStructureAtPosition: Invalid Parameter"},
    {"dump_writes_the_text_export",
     LUA_MAPPER "m:dump(folder .. '/d.txt') m:dump(folder .. '/d.txt') local f = io.open(folder .. '/d.txt') local t = f:read('*a') f:close() return (t:gsub('\\n', '|'))",
     " Root [0] (0)| {|    Pair [0] (0)|    {|        a: 1 [0]|        b: 2 [0]|    }| }|",
     PY_MAPPER "m.dump(folder + '/d.txt'); return open(folder + '/d.txt').read().count('a: 1')", "1"},
    {"dump_into_a_missing_folder", LUA_MAPPER "return m:dump('/nonexistent/folder/out.txt')", "nil,GioOpenFile: File open",
     PY_MAPPER "m.dump('/nonexistent/folder/out.txt')", "OSError: GioOpenFile: File open"},
    {"grammar_reference_without_a_manager",
     "local g = dorvane.Grammar(nil) g:readFromFile(folder .. '/ref.grammar') "
     "local log = dorvane.Log() local dest = dorvane.LogDest(folder .. '/ref.log') local src = dorvane.LogSrc() "
     "log:attachDestination(dest) log:attachSource(src) "
     "local n = dorvane.StructureMapper(g, array, src):process():getResultByName('n') "
     "local f = io.open(folder .. '/ref.log') local t = f:read('*a') f:close() "
     "return n:getStartBytePos(), t:find(\"No grammar found with file name 'other.grammar'\", 1, true) ~= nil",
     "0,true",
     "g = Grammar(None); g.readFromFile(folder + '/ref.grammar'); "
     "log = Log(); dest = LogDest(folder + '/ref.log'); src = LogSrc(); "
     "log.attachDestination(dest); log.attachSource(src); "
     "n = StructureMapper(g, array, src).process().getResultByName('n'); "
     "return (n.getStartBytePos(), \"No grammar found with file name 'other.grammar'\" in open(folder + '/ref.log').read())",
     "(0, True)"},
    {"dump_onto_a_full_disk", LUA_MAPPER "return m:dump('/dev/full')", "nil,GioClose: File close",
     PY_MAPPER "m.dump('/dev/full')", "OSError: GioClose: File close"},
    {"dummy_changes_nothing", LUA_MAPPER "m.dummy = 7 return m:getCurrentOffset()", "0",
     PY_MAPPER "m.dummy = 7; return m.getCurrentOffset()", "0"},
    {"docstring", nullptr, nullptr, "return StructureMapper.mapStructureAtPosition.__doc__",
     "mapStructureAtPosition(StructureMapper self, Structure pStructure, unsigned long long llPos, unsigned long long llSize) -> unsigned long long"},
};

// Takes the fixture template itself, so both languages get the same globals. Rows with null Lua
// fields cover Python alone, such as keyword arguments and docstrings.
API_TABLE_TESTS(Mapper, MapperFixture, kMapperCases)

} // namespace
