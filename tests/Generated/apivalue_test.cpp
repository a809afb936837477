// The Value and ByteView classes of the scripting module, in Lua and in Python.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apiscript.h"
#include "bytearray.h"

namespace
{

// Lua results are joined by commas with nil spelled out, and a failed number query puts 0 before
// nil and the text. Python bodies are a single line, hence the semicolons, and a tuple prints with
// its brackets. Lua computes 2^64 - 1 as a double, which rounds to 2^64 and prints as
// 1.844674407371e+19, while Python keeps all the digits. The languages also part on input:
// setUnsigned(-1) reads back as -1 in Lua but overflows in Python, and setString(nil) gives type 6
// without a text in Lua but raises in Python.
const ApiCase kValueCases[] = {
    {"new_value_is_empty", "local v = dorvane.Value() return v:getType(), v:getName()", "0,nil",
     "v = Value(); return (v.getType(), v.getName())", "(0, None)"},
    {"new_value_has_no_number", "return dorvane.Value():getUnsigned()", "0,nil,ValueQueryNumberUnsigned: Invalid Context",
     "return Value().getUnsigned()", "OSError: ValueQueryNumberUnsigned: Invalid Context"},
    {"string_round_trip", "local v = dorvane.Value() v:setString('gr\\195\\188n') return v:getType(), v:getString()",
     "6,gr\xc3\xbcn", "v = Value(); v.setString('gr\\u00fcn'); return (v.getType(), v.getString())",
     "(6, 'gr\xc3\xbcn')"},
    {"string_of_a_number_value", "local v = dorvane.Value() v:setUnsigned(5) return v:getString()",
     "nil,nil,ValueQueryString: Invalid Parameter", "v = Value(); v.setUnsigned(5); return v.getString()",
     "OSError: ValueQueryString: Invalid Parameter"},
    {"string_without_text", "local v = dorvane.Value() v:setString(nil) return v:getType(), v:getString()",
     "6,nil", "v = Value(); v.setString(None); return v.getType()",
     "OSError: StringCreateFromUtf8String: Invalid Parameter"},
    {"name_set_and_cleared",
     "local v = dorvane.Value() v:setName('size') local n = v:getName() v:setName(nil) return n, v:getName()",
     "size,nil", "v = Value(); v.setName('size'); n = v.getName(); v.setName(None); return (n, v.getName())",
     "('size', None)"},
    {"unsigned_full_range", "local v = dorvane.Value() v:setUnsigned(2^64 - 1) return v:getType(), v:getUnsignedNumber()",
     "3,1.844674407371e+19", "v = Value(); v.setUnsigned(2**64 - 1); return (v.getType(), v.getUnsigned())",
     "(3, 18446744073709551615)"},
    {"negative_unsigned", "local v = dorvane.Value() v:setUnsigned(-1) return v:getSigned()", "-1",
     "Value().setUnsigned(-1)", "OverflowError: in method 'Value_setUnsigned', argument 2 of type 'unsigned long long'"},
    {"signed", "local v = dorvane.Value() v:setSigned(-42) return v:getType(), v:getSigned(), v:getFloat()",
     "4,-42,-42", "v = Value(); v.setSigned(-42); return (v.getType(), v.getSigned(), v.getFloat())",
     "(4, -42, -42.0)"},
    {"float", "local v = dorvane.Value() v:setFloat(2.5) return v:getType(), v:getFloat()", "5,2.5",
     "v = Value(); v.setFloat(2.5); return (v.getType(), v.getFloat())", "(5, 2.5)"},
    {"tostring_is_fixed", "local v = dorvane.Value() v:setSigned(3) return v:tostring()", "Value",
     "return hasattr(Value(), 'tostring')", "False"},
    {"float_refuses_text", "dorvane.Value():setFloat({})",
     "error: Error in Value::setFloat (arg 2), expected 'double' got 'table'",
     "Value().setFloat('x')", "TypeError: in method 'Value_setFloat', argument 2 of type 'double'"},
    {"constructor_takes_nothing", "dorvane.Value(1)", "error: Error in Value::Value expected 0..0 args, got 1",
     "Value(1)", "TypeError: new_Value expected 0 arguments, got 1"},
};

// PlainEngine is enough because each row makes the values it needs. All rows share one engine per
// language, but their variables are local to the function that evaluate wraps around the body, so
// none of them reaches the next row. A row that fails does not stop those after it.
API_TABLE_TESTS(Value, PlainEngine, kValueCases)

// The view reads these bytes; positions below refer to them.
const std::vector<uint8_t> kViewBytes = {0x12, 0x34, 0xff, 0x0f, 0x07, 0xab, 0xcd, // 0-6
                                         'H',  'e',  'l',  'l',  'o',              // 7-11
                                         'H',  0,    'i',  0,                      // 12-15
                                         'H',  'i',  0,    0};                     // 16-19

// Bytes 0x12 0x34 read as 0x1234 = 4660 big-endian and 0x3412 = 13330 little-endian. Bits count
// from the top of each byte: 28 to 31 are the low half of 0x0f, so 15 unsigned and -1 signed, and
// 12 bits from 40 give 0xabc = 2748. The 20 bytes hold 160 bits, so 8 bits from 156 run past the
// end. Contract checks come before the read and raise even in Lua, while errors from the read
// itself come back as values there. Lua's readString takes an extra leading nil that Python's
// lacks.
const ApiCase kViewCases[] = {
    {"length", "return view:getLength()", "20", "return view.getLength()", "20"},
    {"unsigned_big", "return view:readUnsignedInt(0, 2, dorvane.ENDIAN_BIG)", "4660",
     "return view.readUnsignedInt(0, 2, ENDIAN_BIG)", "4660"},
    {"unsigned_little", "return view:readUnsignedInt(0, 2, dorvane.ENDIAN_LITTLE)", "13330",
     "return view.readUnsignedInt(0, 2, ENDIAN_LITTLE)", "13330"},
    {"signed_byte", "return view:readSignedInt(2, 1, dorvane.ENDIAN_BIG), view:readUnsignedInt(2, 1, 2)",
     "-1,255", "return (view.readSignedInt(2, 1, ENDIAN_BIG), view.readUnsignedInt(2, 1, 2))",
     "(-1, 255)"},
    {"signed_dynamic_reads_little", "return view:readSignedInt(0, 2, dorvane.ENDIAN_DYNAMIC)", "13330",
     "return view.readSignedInt(0, 2, ENDIAN_DYNAMIC)", "13330"},
    {"unsigned_dynamic_breaks_contract", "return view:readUnsignedInt(0, 2, 4)",
     "error: Contract violation: require: (arg2>=0)&&(arg3>0)&&(arg3<=8)&&(arg4==ENDIAN_TYPE_BIG||arg4==ENDIAN_TYPE_LITTLE)",
     "return view.readUnsignedInt(0, 2, 4)",
     "RuntimeError: Contract violation: require: (arg2>=0)&&(arg3>0)&&(arg3<=8)&&(arg4==ENDIAN_TYPE_BIG||arg4==ENDIAN_TYPE_LITTLE)"},
    {"unsigned_length_nine_breaks_contract", "return view:readUnsignedInt(0, 9, 2)",
     "error: Contract violation: require: (arg2>=0)&&(arg3>0)&&(arg3<=8)&&(arg4==ENDIAN_TYPE_BIG||arg4==ENDIAN_TYPE_LITTLE)",
     "return view.readUnsignedInt(0, 0, 2)",
     "RuntimeError: Contract violation: require: (arg2>=0)&&(arg3>0)&&(arg3<=8)&&(arg4==ENDIAN_TYPE_BIG||arg4==ENDIAN_TYPE_LITTLE)"},
    {"signed_length_nine", "return view:readSignedInt(0, 9, 2)", "0,nil,QuerySignedIntFromData: Invalid Parameter", "return view.readSignedInt(0, 9, 2)",
     "OSError: QuerySignedIntFromData: Invalid Parameter"},
    {"signed_negative_position", "return view:readSignedInt(-1, 1, 2)",
     "error: Contract violation: require: (arg2>=0)", "return view.readSignedInt(-1, 1, 2)",
     "RuntimeError: Contract violation: require: (arg2>=0)"},
    {"bits_signed_and_unsigned",
     "return view:readSignedIntBits(28, 4, 2), view:readUnsignedIntBits(28, 4, 2), view:readSignedIntBits(36, 4, 2)",
     "-1,15,7",
     "return (view.readSignedIntBits(28, 4, 2), view.readUnsignedIntBits(28, 4, 2), view.readSignedIntBits(36, 4, 2))",
     "(-1, 15, 7)"},
    {"bits_twelve_big", "return view:readUnsignedIntBits(40, 12, dorvane.ENDIAN_BIG)", "2748",
     "return view.readUnsignedIntBits(40, 12, ENDIAN_BIG)", "2748"},
    {"bits_whole_bytes_little", "return view:readUnsignedIntBits(0, 16, dorvane.ENDIAN_LITTLE)", "13330",
     "return view.readUnsignedIntBits(0, 16, ENDIAN_LITTLE)", "13330"},
    {"bits_past_end", "return view:readUnsignedIntBits(156, 8, 2)", "0,nil,ByteViewAccessBits: Out of Range",
     "return view.readUnsignedIntBits(156, 8, 2)", "IndexError: ByteViewAccessBits: Out of Range"},
    {"bits_65_break_contract", "return view:readSignedIntBits(0, 65, 2)",
     "error: Contract violation: require: (arg2>=0)&&(arg3>0)&&(arg3<=64)&&(arg4==ENDIAN_TYPE_BIG||arg4==ENDIAN_TYPE_LITTLE)",
     "return view.readUnsignedIntBits(0, 65, 2)",
     "RuntimeError: Contract violation: require: (arg2>=0)&&(arg3>0)&&(arg3<=64)&&(arg4==ENDIAN_TYPE_BIG||arg4==ENDIAN_TYPE_LITTLE)"},
    {"byte", "return view:readByte(5)", "171", "return view.readByte(5)", "171"},
    {"byte_at_length", "return view:readByte(20)", "0,nil,ByteViewAccess: Out of Range", "return view.readByte(20)",
     "IndexError: ByteViewAccess: Out of Range"},
    {"byte_at_minus_one", "return view:readByte(-1)", "error: Contract violation: require: (arg2>=0)",
     "return view.readByte(-1)", "RuntimeError: Contract violation: require: (arg2>=0)"},
    {"position_as_numeric_string", "return view:readByte('5')", "171", nullptr, nullptr},
    {"position_refuses_a_table", "return view:readByte({})",
     "error: Error in ByteView::readByte (arg 2), expected 'long long' got 'table'", "return view.readByte(1.5)",
     "TypeError: in method 'ByteView_readByte', argument 2 of type 'long long'"},
    {"string_latin1", "return view:readString(nil, 7, 5, 'ISO_8859-1:1987')", "Hello",
     "return view.readString(7, 5, 'ISO_8859-1:1987')", "Hello"},
    {"string_utf16le", "return view:readString(nil, 12, 4, 'UTF-16LE')", "Hi",
     "return view.readString(12, 4, 'UTF-16LE')", "Hi"},
    {"string_trailing_zeros_dropped", "return view:readString(nil, 16, 4, 'ISO_8859-1:1987')", "Hi",
     "return view.readString(16, 4, 'ISO_8859-1:1987')", "Hi"},
    {"string_without_encoding", "return view:readString(nil, 7, 5, nil)", "nil,nil,StringCreateFromCodepageStringWithLength: Invalid Parameter",
     "return view.readString(7, 5, None)", "OSError: StringCreateFromCodepageStringWithLength: Invalid Parameter"},
    {"string_past_end", "return view:readString(nil, 18, 5, 'UTF-8')", "nil,nil,ByteViewAccess: Out of Range", "return view.readString(18, 5, 'UTF-8')",
     "IndexError: ByteViewAccess: Out of Range"},
    {"string_argument_numbering", "return view:readString(nil, 7, 5, {})",
     "error: Error in ByteView::readString (arg 5), expected 'char const *' got 'table'",
     "return view.readString('7', 5, 'UTF-8')",
     "TypeError: in method 'ByteView_readString', argument 3 of type 'long long'"},
    {"find", "return view:findByteSequence(0, 20, 'llo', 3)", "9",
     "return view.findByteSequence(0, 20, b'llo', 3)", "9"},
    {"find_part_of_the_pattern", "return view:findByteSequence(0, 20, 'Hex', 2)", "7",
     "return view.findByteSequence(0, 20, 'Hex', 2)", "7"},
    {"find_starts_at_start", "return view:findByteSequence(8, 12, 'H', 1)", "12",
     "return view.findByteSequence(8, 12, b'H', 1)", "12"},
    {"find_nothing", "return view:findByteSequence(0, 20, 'xyz', 3)", "-1",
     "return view.findByteSequence(0, 20, b'xyz', 3)", "-1"},
    {"find_empty_pattern", "return view:findByteSequence(0, 20, nil, 0)", "-1",
     "return view.findByteSequence(0, 20, None, 0)", "-1"},
    {"find_past_end", "return view:findByteSequence(10, 20, 'zz', 2)", "-1,nil,ByteViewFind: Out of Range",
     "return view.findByteSequence(10, 20, b'zz', 2)", "IndexError: ByteViewFind: Out of Range"},
    {"find_length_beyond_pattern", "return view:findByteSequence(0, 20, nil, 3)",
     "error: Contract violation: require: (arg5<=apiBytesSize(arg4))",
     "return view.findByteSequence(0, 20, b'ab', 3)",
     "RuntimeError: Contract violation: require: (arg5<=apiBytesSize(arg4))"},
    {"find_negative_pattern_length", "return view:findByteSequence(0, 20, 'a', -1)",
     "error: number must not be negative", "return view.findByteSequence(0, 20, b'a', -1)",
     "OverflowError: in method 'ByteView_findByteSequence', argument 5 of type 'size_t'"},
    {"array_is_the_views", "return view:getByteArray():getLength()", "20",
     "return view.getByteArray().getLength()", "20"},
    {"constructor_wants_an_array", "return dorvane.ByteView(dorvane.Value())",
     "error: Error in new_ByteView (arg 1), expected 'ByteArray *|struct ByteArray *' got 'Value *|struct Value *'",
     "return ByteView(Value())", "TypeError: in method 'new_ByteView', argument 1 of type 'ByteArray *'"},
    {"constructor_over_nil", "return dorvane.ByteView(nil)", "nil", "return ByteView(None)",
     "OSError: ByteViewCreate: Invalid Parameter"},
};

// The API's view over kViewBytes, handed to the script as the global view.
template <class Fixture> class ViewFixture : public Fixture
{
  protected:
    // Runs once for each language's test, so the two have their own array and view, and all rows
    // of a table share them. The ASSERT macros leave this function at the first failure; gtest
    // then skips the test's body but still calls TearDown.
    void SetUp() override
    {
        // The base comes first because the last step below hands the view to its engine. A fatal
        // failure in there returns only from the base's function, and the steps below still run.
        Fixture::SetUp();
        // Fills the member through its address; the array has to exist before bytes can be
        // inserted or a view made over it.
        ASSERT_EQ(ByteArrayCreate(&array), 0);
        // Inserts all 20 bytes at the start of the new array, so an index in kViewBytes is also a
        // position in the view. The rows rely on that length: reading byte 20 is out of range, and
        // a search over 20 bytes from 10 would end at 30. Bytes added or removed here shift the
        // expected positions and change these limits.
        ASSERT_EQ(ByteArrayInsertBytes(array, 0, kViewBytes.data(), kViewBytes.size()), 0);
        // The view is made over the array, not over kViewBytes, which is why
        // getByteArray():getLength() also answers 20 in the rows.
        ASSERT_EQ(ByteViewCreate(&view, array), 0);
        // The type name "ByteView" tells the engine which class to wrap the pointer in, so that
        // scripts can call its methods. The variable has to be global, since each body runs inside
        // a function of its own and refers to view without defining it. The this-> is needed
        // because engine belongs to a base that depends on the template parameter.
        ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(this->engine, "view", "ByteView", view), 0);
    }
    // Undoes SetUp in reverse: first the engine that was given the view, then the view, then the
    // array beneath it.
    void TearDown() override
    {
        // Goes before the two destroy calls, so that the base is done with its engine while the
        // view handed to it still exists.
        Fixture::TearDown();
        // EXPECT rather than ASSERT, so that a failure here does not leave the function before the
        // array is destroyed.
        EXPECT_EQ(ByteViewDestroy(view), 0);
        // The array goes last because the view was created over it.
        EXPECT_EQ(ByteArrayDestroy(array), 0);
    }
    // Owned by the fixture from SetUp to TearDown; it stays null if SetUp stops before creating
    // it.
    BYTEARRAY *array = nullptr;
    // The same object that scripts know as view. Handing it to the engine does not end the
    // fixture's duty to destroy it.
    BYTEVIEW *view = nullptr;
};

// ViewFixture wraps LuaApiTest and PythonApiTest in turn, so both languages run over the same
// bytes. The rows only read the shared view; one that changed it would alter the answers of those
// after it. Searches take a start, a length, a pattern and how much of the pattern to use: 'Hex'
// with 2 looks for 'He' and finds it at 7, and 'H' from 8 misses the one at 7 and finds 12. No
// match gives -1 alone, while a range past the end adds an error.
API_TABLE_TESTS(ByteView, ViewFixture, kViewCases)

} // namespace
