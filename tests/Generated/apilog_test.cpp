// The Log, LogSrc and LogDest classes and the byte-order functions of the scripting module,
// in Lua and in Python.
#include <string>

#include <gtest/gtest.h>

#include "apiscript.h"
#include "tempfolder.h"

namespace
{

// A chain made by the script: what the calls answer and what the log file then holds. The
// script sees the file's path as logfile and a path in a folder that does not exist as missing.
struct LogCase {
    const char *name;
    // Null together with luaExpected in a row that has only a Python half, such as
    // attach_nothing_as_destination.
    const char *lua;
    // Returned values are joined by commas, and a call that returns nothing gives an empty string.
    // A failing library call shows up as nil and its message, as in "nil,LogSrcMessage: Invalid
    // Parameter", while a raised error begins with "error: ".
    const char *luaExpected;
    const char *python;
    // A call without a result reads None here where Lua has an empty string. Failures are raised,
    // so they read as exception type and message: OSError for a failing library call, TypeError
    // for wrong arguments.
    const char *pythonExpected;
    // An empty string differs from null: the file must exist and hold nothing, which proves that
    // the destination was opened and the message was dropped.
    const char *file; // null: no file is made
};

// Ends in a space so that a row's own text can follow by literal concatenation. The three locals
// belong to the same chunk as that text, which lets a row set log and dest to nil and still use
// src.
#define LUA_CHAIN                                                                                  \
    "local log = dorvane.Log() local dest = dorvane.LogDest(logfile) local src = dorvane.LogSrc() " \
    "log:attachDestination(dest) log:attachSource(src) "
// Ends in "; " because the row goes on in the same line. Python allows only simple statements
// after a semicolon, so a row that needs a loop or an if block cannot be built on this macro.
#define PYTHON_CHAIN                                                                               \
    "log = Log(); dest = LogDest(logfile); src = LogSrc(); log.attachDestination(dest); "          \
    "log.attachSource(src); "

// The first rows share the chain and differ in severity and text. SEVERITY_UNKNOWN and 9 are
// dropped without an error, but the forced calls let 0 and 9 through, giving "a\nb\n". Text that
// ends in a line feed gets no second one, so 'end\n' is written as "end\n". The later rows never
// open logfile and expect no file. A destination that cannot open differs by language: Lua still
// answers with a LogDest wrapper, Python raises OSError.
const LogCase kLogCases[] = {
    {"message_is_one_line", LUA_CHAIN "return src:logMessage('SCR', 1, dorvane.SEVERITY_INFO, 'hello')", "",
     PYTHON_CHAIN "return src.logMessage('SCR', 1, SEVERITY_INFO, 'hello')", "None", "hello\n"},
    {"severity_outside_the_mask_dropped",
     LUA_CHAIN "src:logMessage('SCR', 1, dorvane.SEVERITY_UNKNOWN, 'a') return src:logMessage('SCR', 1, 9, 'b')", "",
     PYTHON_CHAIN "src.logMessage('SCR', 1, SEVERITY_UNKNOWN, 'a'); return src.logMessage('SCR', 1, 9, 'b')",
     "None", ""},
    {"forced_passes_any_severity",
     LUA_CHAIN "src:logMessageForced('SCR', 1, 0, 'a') return src:logMessageForced('SCR', 1, 9, 'b')", "",
     PYTHON_CHAIN "src.logMessageForced('SCR', 1, 0, 'a'); return src.logMessageHighlight('SCR', 1, 9, 'b')",
     "None", "a\nb\n"},
    {"text_is_not_a_format", LUA_CHAIN "return src:logMessage('SCR', 1, 4, '100% %s %d %n')", "",
     PYTHON_CHAIN "return src.logMessage('SCR', 1, 4, '100% %s %d %n')", "None", "100% %s %d %n\n"},
    {"one_trailing_line_feed_kept", LUA_CHAIN "return src:logMessage('SCR', 1, 4, 'end\\n')", "",
     PYTHON_CHAIN "return src.logMessage('SCR', 1, 4, 'end\\n')", "None", "end\n"},
    {"no_tag_or_text", LUA_CHAIN "return src:logMessage(nil, 1, 4, nil)", "",
     PYTHON_CHAIN "return src.logMessage(None, 1, 4, None)", "None", "(null)\n"},
    {"log_and_destination_dropped",
     LUA_CHAIN "log = nil dest = nil collectgarbage() collectgarbage() return src:logMessage('SCR', 1, 4, 'kept')",
     "", PYTHON_CHAIN "del log; del dest; import gc; gc.collect(); return src.logMessage('SCR', 1, 4, 'kept')",
     "None", "kept\n"},
    {"unattached_source", "return dorvane.LogSrc():logMessage('SCR', 1, 4, 'x')", "nil,LogSrcMessage: Invalid Parameter",
     "return LogSrc().logMessage('SCR', 1, 4, 'x')", "OSError: LogSrcMessage: Invalid Parameter", nullptr},
    {"attach_nothing", "local log = dorvane.Log() log:attachSource(nil) return log:attachDestination(nil)", "nil,LogAttachDest: Invalid Parameter",
     "Log().attachSource(None)", "OSError: LogAttachSrc: Invalid Parameter", nullptr},
    {"attach_nothing_as_destination", nullptr, nullptr, "Log().attachDestination(None)",
     "OSError: LogAttachDest: Invalid Parameter", nullptr},
    {"destination_that_cannot_open", "return swig_type(dorvane.LogDest(missing))", "LogDest *|struct LogDest *",
     "return LogDest(missing)", "OSError: LogDestOpen: File open", nullptr},
    {"destination_without_path", "return swig_type(dorvane.LogDest(nil))", "LogDest *|struct LogDest *",
     "return LogDest(None)", "OSError: LogDestOpen: File open", nullptr},
    {"destination_path_kind", "return dorvane.LogDest({})",
     "error: Error in LogDest::LogDest (arg 1), expected 'char const *' got 'table'", "return LogDest(1)",
     "TypeError: in method 'new_LogDest', argument 1 of type 'char const *'", nullptr},
    {"message_count", "return dorvane.LogSrc():logMessage('SCR')",
     "error: Error in LogSrc::logMessage expected 5..5 args, got 2", "return LogSrc().logMessage('SCR')",
     "TypeError: LogSrc_logMessage expected 4 arguments, got 1", nullptr},
    {"source_of_another_class", "return dorvane.Log():attachSource(dorvane.Value())",
     "error: Error in Log_attachSource (arg 2), expected 'LogSrc *|struct LogSrc *' got 'Value *|struct Value *'",
     "return Log().attachSource(Value())", "TypeError: in method 'Log_attachSource', argument 2 of type 'LogSrc *'",
     nullptr},
    {"log_takes_nothing", "return dorvane.Log(1)", "error: Error in Log::Log expected 0..0 args, got 1",
     "return LogSrc(1)", "TypeError: new_LogSrc expected 0 arguments, got 1", nullptr},
};

// A template over the engine fixture, so that one table and one check serve both languages. The
// base depends on the parameter, hence the this-> in front of inherited names such as run.
template <class Fixture> class LogFixture : public Fixture
{
  protected:
    void SetUp() override
    {
        // Has to come first, since the run call below needs the engine that the base fixture
        // provides.
        Fixture::SetUp();
        // One text serves both languages, as single-quoted strings and a semicolon between
        // assignments are valid in Lua and in Python. A path with a quote or a backslash in it
        // would break the literal. The folder "none" is not created here, which is what makes the
        // path in missing impossible to open.
        ASSERT_EQ(this->run("logfile = '" + folder.file("script.log") + "'; missing = '" +
                            folder.file("none/script.log") + "'"),
                  0);
    }
    void expectChains()
    {
        // The first callback deletes the log file so that no row sees what another one left;
        // without it a row with a null file would fail on a leftover. Removing a file that is not
        // there is no error for std::filesystem::remove, so rows that made none need no special
        // case.
        expectRows(
            *this, kLogCases, [this](const LogCase &) { std::filesystem::remove(folder.file("script.log")); },
            [this](const LogCase &row) {
                // Checked in both directions: a row with a null file also fails if a file turns
                // up.
                EXPECT_EQ(std::filesystem::exists(folder.file("script.log")), row.file != nullptr);
                // Comparing a string with a null character pointer is undefined, so rows without a
                // file must stop here.
                if (row.file != nullptr) {
                    // The whole content is compared, so a missing line feed or an extra line fails
                    // as well.
                    EXPECT_EQ(readFile(folder.file("script.log")), row.file);
                }
            });
    }
    // Constructed with the fixture and therefore ready before SetUp builds paths from it.
    TempFolder folder;
};

// Also yields the fixtures LuaApiLog and PythonApiLog, which the tests below use together with the
// folder member, so it has to stand above them.
API_BOTH_TESTS(Log, LogFixture, WritesTheScriptsOwnLogFile, expectChains())

TEST_F(LuaApiLog, CutsLongMessages)
{
    // The empty answer shows that the script is not told about the cut.
    EXPECT_EQ(evaluate(LUA_CHAIN "return src:logMessage('SCR', 1, 4, string.rep('x', 2000))"), "");
    // Of the 2000 characters 1023 remain, and the line feed comes on top of them, which makes 1024
    // in the file. The cut therefore never costs the line its end.
    EXPECT_EQ(readFile(folder.file("script.log")), std::string(1023, 'x') + "\n");
}

// Needs no chain of script objects: the text arrives in the messages the fixture collects, not in
// a file.
TEST_F(PythonApiLog, DebugLogGoesToTheEnginesDebugChannel)
{
    // Wrapping the call in print also brings its return value, None, into the messages.
    EXPECT_EQ(run("print(debugLog('d'))"), 0);
    // The order matters: the argument is evaluated before print runs, so the debug message comes
    // first and the printed None second, with a severity of its own.
    EXPECT_EQ(messages, (std::vector<LoggedMessage>{{"PYT", "Python: 'd'", SEVERITY_DEBUG, 6000},
                                                    {"PYT", "Python: 'None'", SEVERITY_INFO, 4000}}));
}

// Calls return a status first and then the buffer or value, so 0 precedes every good result.
// Examples: 1.5 as a big-endian double starts with 3f f8, in decimal 63 and 248; -2 in two bytes
// is ff fe; the bytes 12 34 read as 18 * 256 + 52 = 4660; four set bits read as signed give -1.
// Writers judge the length before the missing buffer: length 1 for a double answers 3, not 11.
// Twelve bits need (12+7)/8 = 2 bytes, so one byte breaks the contract. The current_order row
// holds on little-endian hosts only.
const ApiCase kByteOrderCases[] = {
    {"current_order", "return dorvane.GetCurrentByteOrder()", "3", "return GetCurrentByteOrder()", "3"},
    {"double_without_buffer", "return dorvane.QueryDataFromDouble(nil, 8, 1.5, dorvane.ENDIAN_BIG)", "11",
     "return QueryDataFromDouble(None, 8, 1.5, ENDIAN_BIG)", "11"},
    {"double_too_short", "return dorvane.QueryDataFromDouble(nil, 1, 1.5, dorvane.ENDIAN_BIG)", "3",
     "return QueryDataFromDouble(None, 1, 1.5, ENDIAN_BIG)", "3"},
    {"signed_too_long", "return dorvane.QueryDataFromSignedInt(nil, 9, 1, dorvane.ENDIAN_LITTLE)", "2",
     "return QueryDataFromSignedInt(None, 9, 1, ENDIAN_LITTLE)", "2"},
    {"unsigned_empty", "return dorvane.QueryDataFromUnsignedInt(nil, 0, 1, 3)", "3",
     "return QueryDataFromUnsignedInt(None, 0, 1, 3)", "3"},
    {"bits_without_data", "return dorvane.QuerySignedIntFromDataBits(nil, nil, 65, dorvane.ENDIAN_BIG)", "11",
     "return QuerySignedIntFromDataBits(None, None, 65, ENDIAN_BIG)", "11"},
    {"readers_without_data", "return dorvane.QueryDoubleFromData(nil, nil, 8, 2), dorvane.QueryUnsignedIntFromData(nil, nil, 2, 2)",
     "11,11", "return (QueryDoubleFromData(None, None, 8, 2), QuerySignedIntFromData(None, None, 2, 2))", "(11, 11)"},
    {"double_into_a_buffer",
     "local rc, b = dorvane.QueryDataFromDouble(string.rep('\\0', 8), 8, 1.5, dorvane.ENDIAN_BIG) "
     "return rc, #b, b:byte(1), b:byte(2), b:byte(8)",
     "0,8,63,248,0", "rc, b = QueryDataFromDouble(bytes(8), 8, 1.5, ENDIAN_BIG); return (rc, b.hex())",
     "(0, '3ff8000000000000')"},
    {"signed_into_a_buffer", "local rc, b = dorvane.QueryDataFromSignedInt('ab', 2, -2, 2) return rc, b:byte(1, 2)",
     "0,255,254", "rc, b = QueryDataFromSignedInt(b'ab', 2, -2, 2); return (rc, b.hex())", "(0, 'fffe')"},
    {"failing_write_keeps_the_buffer", "return dorvane.QueryDataFromUnsignedInt('ab', 2, 1, 4)", "11,ab",
     "return QueryDataFromUnsignedInt(b'ab', 2, 1, 4)", "(11, b'ab')"},
    {"buffer_shorter_than_length", "return dorvane.QueryDataFromUnsignedInt('a', 2, 1, 2)",
     "error: Contract violation: require: (arg1==NULL||arg2<=apiBytesSize(arg1))",
     "return QueryDataFromUnsignedInt(b'a', 2, 1, 2)",
     "RuntimeError: Contract violation: require: (arg1==NULL||arg2<=apiBytesSize(arg1))"},
    {"unsigned_from_data", "return dorvane.QueryUnsignedIntFromData(0, '\\18\\52', 2, dorvane.ENDIAN_BIG)", "0,4660",
     "return QueryUnsignedIntFromData(0, b'\\x12\\x34', 2, ENDIAN_BIG)", "(0, 4660)"},
    {"signed_from_data", "return dorvane.QuerySignedIntFromData(0, '\\255', 1, 2)", "0,-1",
     "return QuerySignedIntFromData(0, b'\\xff', 1, 2)", "(0, -1)"},
    {"double_from_data", "return dorvane.QueryDoubleFromData(0, '?\\248\\0\\0\\0\\0\\0\\0', 8, 2)", "0,1.5",
     "return QueryDoubleFromData(0, bytes.fromhex('3ff8000000000000'), 8, 2)", "(0, 1.5)"},
    {"bits_from_data", "return dorvane.QuerySignedIntFromDataBits(0, '\\15', 4, 2)", "0,-1",
     "return QuerySignedIntFromDataBits(0, b'\\x0f', 4, 2)", "(0, -1)"},
    {"bits_need_their_bytes", "return dorvane.QuerySignedIntFromDataBits(0, '\\15', 12, 2)",
     "error: Contract violation: require: (arg2==NULL||(arg3+7)/8<=apiBytesSize(arg2))",
     "return QuerySignedIntFromDataBits(0, b'\\x0f', 12, 2)",
     "RuntimeError: Contract violation: require: (arg2==NULL||(arg3+7)/8<=apiBytesSize(arg2))"},
    {"data_needs_a_result", "return dorvane.QueryDoubleFromData(nil, 'abcdefgh', 8, 2)",
     "error: Error in QueryDoubleFromData (arg 1), expected 'double *' got 'nil'",
     "return QueryUnsignedIntFromData(None, b'ab', 2, 2)",
     "ValueError: invalid null reference in method 'QueryUnsignedIntFromData', argument 1 of type 'UINT64 *'"},
    {"negative_length", "return dorvane.QueryDataFromDouble(nil, -1, 1.5, 2)", "error: number must not be negative",
     "return QueryDataFromDouble(None, -1, 1.5, 2)",
     "OverflowError: in method 'QueryDataFromDouble', argument 2 of type 'size_t'"},
    {"buffer_kind", "return dorvane.QueryDataFromDouble({}, 8, 1.5, 2)",
     "error: Error in QueryDataFromDouble (arg 1), expected 'BYTE *' got 'table'",
     "return QueryDataFromDouble(1, 8, 1.5, 2)",
     "TypeError: in method 'QueryDataFromDouble', argument 1 of type 'BYTE *'"},
    {"result_kind", "return dorvane.QuerySignedIntFromData('x', nil, 1, 2)",
     "error: Error in QuerySignedIntFromData (arg 1), expected 'INT64 *' got 'string'",
     "return QuerySignedIntFromData(0.5, None, 1, 2)",
     "TypeError: in method 'QuerySignedIntFromData', argument 1 of type 'INT64 *'"},
    {"count", "return dorvane.GetCurrentByteOrder(1)", "error: Error in GetCurrentByteOrder expected 0..0 args, got 1",
     "return QueryDataFromDouble(None)", "TypeError: QueryDataFromDouble expected 4 arguments, got 1"},
};

// The plain engine is enough, as these rows use no globals of their own and touch no files.
API_TABLE_TESTS(ByteOrder, PlainEngine, kByteOrderCases)

} // namespace
