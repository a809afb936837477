// What every class of the scripting module shares, in Lua and in Python: type strings,
// equality, ownership and collection, the members of the Python base type, argument and
// count errors, and the module object class Dorvane.
#include <string>

#include <gtest/gtest.h>

#include "apiscript.h"
#include "value.h"

namespace
{

// A row is a name, a Lua body with its expected text, then a Python body with its expected text; a
// nullptr pair stands where a case has no form in that language. Lua results are joined by commas,
// so a failed readByte(3) reads as its own 0, then nil, then the message. Python bodies sit inside
// a function, so a body of several lines indents the later ones. In dummy_range, 2^40 has nothing
// in its low 32 bits and reads back as 0, while Python refuses 2**31, one past the int maximum of
// 2147483647.
const ApiCase kConventionCases[] = {
    // Lua raises nothing for a failed engine call; nil and Python's exception text follow the
    // method's own results, and the next call starts afresh.
    {"failed_call_gives_nil_and_the_text", "return dorvane.Grammar(nil):readFromFile('/nonexistent/g.grammar')",
     "nil,GrammarReadFromFile: XML read", "return Grammar(None).readFromFile('/nonexistent/g.grammar')",
     "RuntimeError: GrammarReadFromFile: XML read"},
    {"failed_call_keeps_its_own_results", "return dorvane.ByteView(dorvane.ByteArray()):readByte(3)",
     "0,nil,ByteViewAccess: Out of Range", "return ByteView(ByteArray()).readByte(3)",
     "IndexError: ByteViewAccess: Out of Range"},
    {"call_that_works_adds_nothing",
     "local a = dorvane.ByteArray() a:deleteRange(5, 1) return select('#', a:insertByte(0, 65)), a:getLength()",
     "0,1", "a = ByteArray(); return (a.insertByte(0, 65), a.getLength())", "(None, 1)"},
    {"type_string", "return swig_type(dorvane.ByteArray()), swig_type(dorvane.Log())",
     "ByteArray *|struct ByteArray *,Log *|struct Log *", "return repr(ByteArray()).split(' at ')[0]",
     "<Swig Object of type 'struct ByteArray *'"},
    {"wrappers_of_one_handle_are_equal",
     "local v = dorvane.ByteView(dorvane.ByteArray()) local a, b = v:getByteArray(), v:getByteArray() "
     "return swig_equals(a, b), rawequal(a, b), swig_equals(a, dorvane.ByteArray())",
     "true,false,false",
     "v = ByteView(ByteArray()); a = v.getByteArray(); b = v.getByteArray(); "
     "return (a == b, a != b, a is b, hash(a) == hash(b), a == ByteArray())",
     "(True, False, False, True, False)"},
    {"borrowed_wrapper_outlives_its_source",
     "local v = dorvane.ByteView(dorvane.ByteArray()) local a = v:getByteArray() v = nil "
     "collectgarbage() collectgarbage() return a:getLength()",
     "0",
     "v = ByteView(ByteArray()); a = v.getByteArray(); del v; import gc; gc.collect(); return a.getLength()",
     "0"},
    {"unknown_member_assignment", "local v = dorvane.Value() v.nothing = 1",
     "error: Assignment not possible. No setter/member with this name. For custom assignments implement "
     "__setitem method.",
     "v = Value(); v.note = 5; return (v.note, v.__dict__)", "(5, {'note': 5})"},
    {"dummy_range", "local v = dorvane.Value() v.dummy = 2^40 return v.dummy", "0",
     "v = Value(); v.dummy = 2**31", "OverflowError: in method 'Value_dummy_set', argument 2 of type 'int'"},
    {"dummy_cannot_be_deleted", nullptr, nullptr,
     "v = Value()\n    try:\n        del v.dummy\n    except Exception:\n        return 'refused'",
     "refused"},
    {"ownership_flag", nullptr, nullptr,
     "v = Value(); a = v.thisown; v.disown(); b = v.thisown; v.acquire(); c = v.thisown; "
     "return (a, b, c, v.own(0), v.own(), v.own(1), v.thisown)",
     "(True, False, True, True, False, False, True)"},
    {"ownership_written", nullptr, nullptr, "v = Value(); v.thisown = 0; b = v.thisown; v.thisown = 'yes'; return (b, v.thisown)",
     "(False, True)"},
    {"this_is_the_object", nullptr, nullptr, "v = Value(); return v.this == v", "True"},
    {"type_name_and_doc", nullptr, nullptr, "return (repr(Value), Value.__doc__, repr(StructureMapper))",
     "(\"<class 'dorvane.Value'>\", '::Value', \"<class 'dorvane.StructureMapper'>\")"},
    {"fake_value_classes", nullptr, nullptr,
     "return (issubclass(NumberValue, Value), issubclass(StringValue, Value), NumberValue.__doc__)",
     "(True, True, 'A fake number value class')"},
    {"ordering_left_to_the_language", nullptr, nullptr, "return Value() < Value()",
     "TypeError: '<' not supported between instances of 'dorvane.Value' and 'dorvane.Value'"},
    {"keywords_refused", nullptr, nullptr, "return Value(name=1)",
     "TypeError: new_Value() does not take keyword arguments"},
    {"int_refuses_a_float", "return dorvane.Value():setSigned('12')", "", "return Value().setSigned(1.5)",
     "TypeError: in method 'Value_setSigned', argument 2 of type 'long long'"},
    {"signed_range", "local v = dorvane.Value() v:setSigned(2^70) return v:getSigned() == 2^63", "true",
     "return Value().setSigned(2**63)", "OverflowError: in method 'Value_setSigned', argument 2 of type 'long long'"},
    {"method_of_another_class", "return dorvane.Value().getType(dorvane.ByteArray())",
     "error: Error in Value_getType (arg 1), expected 'Value *|struct Value *' got 'ByteArray *|struct ByteArray *'",
     "return Log.attachSource(Log(), Log())", "TypeError: in method 'Log_attachSource', argument 2 of type 'LogSrc *'"},
    {"text_kind", "return dorvane.Value():setName(true)",
     "error: Error in Value::setName (arg 2), expected 'char const *' got 'boolean'",
     "return Value().setName(b'raw')", "TypeError: in method 'Value_setName', argument 2 of type 'char const *'"},
    {"number_as_text", "local v = dorvane.Value() v:setName(12) return v:getName()", "12", nullptr, nullptr},
    {"module_object_handle", "return swig_type(dorvane.Dorvane().hScriptEngineModuleLua)", "HSCRIPTENGINE_MODULE *",
     "return Dorvane().hScriptEngineModuleLua is not None", "True"},
    {"module_object_handle_is_a_copy",
     "local d = dorvane.Dorvane() local h = d.hScriptEngineModuleLua d = nil collectgarbage() collectgarbage() "
     "local e = dorvane.Dorvane() e.hScriptEngineModuleLua = h return swig_type(e.hScriptEngineModuleLua)",
     "HSCRIPTENGINE_MODULE *",
     "d = Dorvane(); h = d.hScriptEngineModuleLua; del d; import gc; gc.collect(); e = Dorvane(); "
     "e.hScriptEngineModuleLua = h; return e.hScriptEngineModuleLua is not None",
     "True"},
    {"module_object_handle_refuses_nothing", "dorvane.Dorvane().hScriptEngineModuleLua = nil",
     "error: Error in Dorvane::hScriptEngineModuleLua (arg 2), expected 'HSCRIPTENGINE_MODULE' got 'nil'",
     "Dorvane().hScriptEngineModuleLua = None",
     "ValueError: invalid null reference in method 'Dorvane_hScriptEngineModuleLua_set', argument 2 of type "
     "'HSCRIPTENGINE_MODULE'"},
    {"module_object_handle_refuses_another_type", "dorvane.Dorvane().hScriptEngineModuleLua = dorvane.Value()",
     "error: Error in Dorvane_hScriptEngineModuleLua_set (arg 2), expected 'HSCRIPTENGINE_MODULE *' got 'Value "
     "*|struct Value *'",
     "Dorvane().hScriptEngineModuleLua = Value()",
     "TypeError: in method 'Dorvane_hScriptEngineModuleLua_set', argument 2 of type 'HSCRIPTENGINE_MODULE'"},
    {"module_object_takes_nothing", "return dorvane.Dorvane(1)", "error: Error in Dorvane::Dorvane expected 0..0 args, got 1",
     "return Dorvane(1)", "TypeError: new_Dorvane expected 0 arguments, got 1"},
};

// In signed_range no 64-bit signed integer equals 2^63, so the Lua comparison can hold only if the
// number arrives as a double, where 2^63 - 1 rounds up to 2^63. Python integers are exact, and
// 2**63 itself is refused. In module_object_handle_is_a_copy the first object is dropped and
// collected before its handle is given to a second one, so the handle must not depend on the
// object it was read from. The suite name given here reappears in LuaApiConventions below, so
// rename both together.
API_TABLE_TESTS(Conventions, PlainEngine, kConventionCases)

// Every method of these classes called on a null handle (nil in the object's place): the
// engine refuses it, the Lua method answers 0 / nil and nothing is touched.
TEST_F(LuaApiConventions, NullObjectsAreRefusedByTheEngine)
{
    // A method is looked up on a real object and then called with nil as its self, which a colon
    // call could not do. table.pack records the argument count in n, and unpacking up to n keeps a
    // trailing nil, so attachSource still receives its nil argument. tostring(r) takes the first
    // result and leaves the error text out. The expected string follows the rows and the names
    // within them; its -1 is the answer of findByteSequence. A name list split over two literals
    // needs the space at the break, or two names would run together.
    EXPECT_EQ(evaluate("local calls = {\n"
                       "  {dorvane.Value(), 'getName getType getUnsigned getUnsignedNumber getSigned getFloat "
                       "getString', table.pack()},\n"
                       "  {dorvane.Value(), 'setName setString', table.pack('x')},\n"
                       "  {dorvane.Value(), 'setUnsigned setSigned setFloat', table.pack(1)},\n"
                       "  {dorvane.ByteView(dorvane.ByteArray()), 'getByteArray getLength', table.pack()},\n"
                       "  {dorvane.ByteView(dorvane.ByteArray()), 'readByte', table.pack(0)},\n"
                       "  {dorvane.ByteView(dorvane.ByteArray()), 'readSignedInt readUnsignedInt "
                       "readSignedIntBits readUnsignedIntBits', table.pack(0, 1, 2)},\n"
                       "  {dorvane.ByteView(dorvane.ByteArray()), 'findByteSequence', table.pack(0, 1, 'a', 1)},\n"
                       "  {dorvane.ByteView(dorvane.ByteArray()), 'readString', table.pack(nil, 0, 1, 'UTF-8')},\n"
                       "  {dorvane.ByteArray(), 'getLength', table.pack()},\n"
                       "  {dorvane.ByteArray(), 'deleteRange', table.pack(0, 1)},\n"
                       "  {dorvane.ByteArray(), 'fillRange', table.pack(0, 1, 'a', 1)},\n"
                       "  {dorvane.ByteArray(), 'writeSignedInt writeSignedIntBits writeUnsignedInt "
                       "writeUnsignedIntBits', table.pack(1, 0, 1, 2)},\n"
                       "  {dorvane.ByteArray(), 'insertByte replaceByte', table.pack(0, 65)},\n"
                       "  {dorvane.ByteArray(), 'appendFile writeToFile', table.pack('/nonexistent/x')},\n"
                       "  {dorvane.DorString(nil), 'getEncoding', table.pack()},\n"
                       "  {dorvane.Log(), 'attachSource attachDestination', table.pack(nil)},\n"
                       "  {dorvane.LogSrc(), 'logMessage logMessageForced logMessageHighlight', "
                       "table.pack('SCR', 1, 4, 'x')},\n"
                       "}\n"
                       "local answers = {}\n"
                       "for _, call in ipairs(calls) do\n"
                       "  for name in call[2]:gmatch('%S+') do\n"
                       "    local r = call[1][name](nil, table.unpack(call[3], 1, call[3].n))\n"
                       "    answers[#answers + 1] = tostring(r)\n"
                       "  end\n"
                       "end\n"
                       "return table.concat(answers, ' ')"),
              "nil 0 0 0 0 0 nil nil nil nil nil nil nil 0 0 0 0 0 0 -1 nil 0 nil nil nil nil nil nil "
              "nil nil nil nil nil nil nil nil nil nil");
}

// An engine object the test owns, handed to the script as the global held.
template <class Fixture> class HandedObject : public Fixture
{
  protected:
    // Creates the value once the engine is up, marks it with 77 so that a later read can tell
    // whether it is intact, and publishes it to the script. The steps build on one another, so
    // ASSERT stops at the first failure.
    void SetUp() override
    {
        Fixture::SetUp();
        ASSERT_EQ(ValueCreate(&value), 0);
        ASSERT_EQ(ValueSetNumberSigned(value, 77), 0);
        // this-> is needed because engine comes from a base class that depends on the template
        // parameter, where a plain name would not be looked up.
        ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(this->engine, "held", "Value", value), 0);
    }
    void TearDown() override
    {
        // The base fixture finishes first, so the value still exists while wrappers left in the
        // script are torn down.
        Fixture::TearDown();
        // The fixture created the value, so it destroys it here, whatever the script did with its
        // wrapper.
        EXPECT_EQ(ValueDestroy(value), 0);
    }
    // The script drops and collects its wrappers; the value stays the test's, unchanged.
    void expectCollectionLeavesTheValue(const char *body)
    {
        // The body ends by returning this word, so an error raised midway or a failed assert in
        // the script shows up as a different text.
        EXPECT_EQ(this->evaluate(body), "collected");
        int64_t number = 0;
        // Read through the engine, because the script has given up its wrapper by now. number
        // starts at 0, so a query that writes nothing cannot pass for 77.
        EXPECT_EQ(ValueQueryNumberSigned(value, &number), 0);
        EXPECT_EQ(number, 77);
    }
    // Filled by SetUp and owned by the fixture; the script's held stands for this same object.
    VALUE *value = nullptr;
};

using LuaApiHandedObject = HandedObject<LuaApiTest>;
using PythonApiHandedObject = HandedObject<PythonApiTest>;

// A wrapper made for an object the engine side holds must not own it. Writing a member first shows
// that the wrapper works; setting the global to nil then leaves it open to collection.
TEST_F(LuaApiHandedObject, CollectionNeverDestroysIt)
{
    // Lua runs the finalizers of dead objects in one full cycle and frees their memory in a later
    // one, hence the two collections before the value is read again.
    expectCollectionLeavesTheValue("held.dummy = 1 held = nil collectgarbage() collectgarbage() return 'collected'");
}
// Repeats the Lua check in Python and also looks at the ownership flag before the wrapper goes
// away.
TEST_F(PythonApiHandedObject, CollectionNeverDestroysIt)
{
    // The global statement is needed because the body assigns to held: without it Python would
    // treat held as a local, and the assert would fail on an unset variable. The second line
    // carries four spaces to match the function the body is placed in.
    expectCollectionLeavesTheValue(
        "global held\n    assert not held.thisown\n    held = None; import gc; gc.collect(); return 'collected'");
}

// SetPythonErrorFromRC itself, called as the engine's exported function from a script (ctypes
// keeps the interpreter lock for a PyDLL function and raises what it left set).
const ApiCase kErrorCodeCases[] = {
    {"success", nullptr, nullptr, "return raiseCode(0)", "None"},
    {"out_of_memory", nullptr, nullptr, "return raiseCode(1)", "MemoryError: F: Out of Memory"},
    {"out_of_range", nullptr, nullptr, "return raiseCode(2)", "IndexError: F: Out of Range"},
    {"buffer_too_small", nullptr, nullptr, "return raiseCode(3)", "RuntimeError: F: Buffer too small"},
    {"mmap", nullptr, nullptr, "return raiseCode(6)", "OSError: F: MMAP error"},
    {"stat", nullptr, nullptr, "return raiseCode(7)", "OSError: F: Stat error"},
    {"invalid_parameter", nullptr, nullptr, "return raiseCode(11)", "OSError: F: Invalid Parameter"},
    {"invalid_context", nullptr, nullptr, "return raiseCode(12)", "OSError: F: Invalid Context"},
    {"inconsistent_state", nullptr, nullptr, "return raiseCode(14)", "RuntimeError: F: Inconsistent state"},
    {"wrong_context", nullptr, nullptr, "return raiseCode(16)", "OSError: F: Wrong Context"},
    {"file_open", nullptr, nullptr, "return raiseCode(17)", "OSError: F: File open"},
    {"file_flush", nullptr, nullptr, "return raiseCode(23)", "OSError: F: File flush"},
    {"canceled", nullptr, nullptr, "return raiseCode(26)", "RuntimeError: F: Canceled"},
    {"eio", nullptr, nullptr, "return raiseCode(4004)", "OSError: F: EIO: Input/output error"},
    {"enomem", nullptr, nullptr, "return raiseCode(4011)", "MemoryError: F: ENOMEM: Cannot allocate memory"},
    {"eftype", nullptr, nullptr, "return raiseCode(4080)",
     "TypeError: F: EFTYPE: Inappropriate file type or format"},
    {"eoverflow", nullptr, nullptr, "return raiseCode(4085)",
     "OverflowError: F: EOVERFLOW: Value too large to be stored in data type"},
    {"eagain_is_other", nullptr, nullptr, "return raiseCode(4034)",
     "RuntimeError: F: EAGAIN: Resource temporarily unavailable"},
};

// Gives scripts a function raiseCode(code) that leads straight to the engine's C function, so the
// mapping from return codes to exceptions can be tested without provoking a real failure for each
// code.
class PythonApiErrorCodes : public PythonApiTest
{
  protected:
    void SetUp() override
    {
        // The interpreter has to be running before the helper can be defined in it.
        PythonApiTest::SetUp();
        // PyDLL(None) looks symbols up in the running program itself, so the function must be
        // exported from there. With restype None a call returns None, which is what the success
        // row expects, and argtypes makes ctypes pass a C int and a byte string. The b'F' is the
        // text before the colon in the expected messages: code 2 gives IndexError with "F: Out of
        // Range".
        ASSERT_EQ(run("import ctypes\n"
                      "_raise = ctypes.PyDLL(None).SetPythonErrorFromRC\n"
                      "_raise.argtypes = [ctypes.c_int, ctypes.c_char_p]\n"
                      "_raise.restype = None\n"
                      "def raiseCode(code):\n"
                      "    return _raise(code, b'F')\n"),
                  0);
    }
};

// Different codes can lead to one exception: 1 and 4011 both raise MemoryError. Codes that look
// alike can also part, as 4004 raises OSError while 4034 ends in RuntimeError.
TEST_F(PythonApiErrorCodes, RaiseTheExceptionOfTheCode)
{
    // One fixture serves the whole table, so a code that raises must leave the interpreter fit for
    // the next row. The success row shows that code 0 sets no exception.
    expectRows(*this, kErrorCodeCases);
}

} // namespace
