// The ByteArray, DorString and StringFactory classes of the scripting module, in Lua and in
// Python: results, error texts and the bytes each edit leaves.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "apiscript.h"
#include "bytearray.h"
#include "tempfolder.h"

namespace
{

// The array's bytes, printable ASCII as itself and every other byte as <XX>.
std::string arrayText(BYTEARRAY *array)
{
    // The checks in this function are EXPECT and not ASSERT, because ASSERT returns without a
    // value and cannot be used in a function that returns a string.
    BYTEARRAYLENGTH length = 0;
    EXPECT_EQ(ByteArrayQueryLength(array, &length), 0);
    // An empty array is answered here, so no view is made and no range of length 0 is requested.
    if (length == 0)
        return "";
    BYTEVIEW *view = nullptr;
    EXPECT_EQ(ByteViewCreate(&view, array), 0);
    // The range is a start and a length, here the whole array.
    const BYTEARRAYRANGE range = {0, length};
    const BYTE *data = nullptr;
    EXPECT_EQ(ByteViewAccess(view, &range, &data), 0);
    std::string text;
    static const char kHex[] = "0123456789ABCDEF";
    // The null test matters because a failed EXPECT above does not stop the function; the loop is
    // then skipped and the text stays empty.
    for (uint64_t i = 0; data != nullptr && i < length; ++i) {
        // Printable means 0x20 to 0x7E. Other bytes become two hex digits, high half first: 0xF2
        // gives <F2>. A literal < in the data is not escaped.
        if (data[i] >= 0x20 && data[i] < 0x7f)
            text += static_cast<char>(data[i]);
        else
            text += std::string("<") + kHex[data[i] >> 4] + kHex[data[i] & 15] + ">";
    }
    // The view is destroyed only after the loop, because data was obtained from it; text is a copy
    // and outlives it.
    EXPECT_EQ(ByteViewDestroy(view), 0);
    return text;
}

// An edit in both languages: what the call answers and the bytes it leaves of ABCDEFGH.
struct EditCase {
    const char *name;
    const char *lua;
    // A call without a result gives an empty text here. A failed array call gives nil and a
    // message, joined by a comma, while a bad argument raises and shows as "error: ...".
    const char *luaExpected;
    // Each language has its own expected bytes, because the two scripts of a row may differ in
    // call or outcome. For example, Lua narrows 300 to one byte, 300 - 256 = 44, which is a comma,
    // while Python refuses 256 and leaves the array alone.
    const char *luaBytes;
    // Null in the nil_object row, which has a Lua script only.
    const char *python;
    // A call without a result shows as None, and an exception as its type and message. The type
    // follows the error: Out of Range is an IndexError and Invalid Parameter an OSError.
    const char *pythonExpected;
    const char *pythonBytes;
};

// Bit positions count from the highest bit of byte 0. In unsigned_bits_in_place, A is 0100 0001;
// writing 101 at bit 4 gives 0100 1011, which is K, and the last bit stays. In
// signed_bits_across_bytes, eight ones from bit 4 turn 41 42 into 4F F2. Position 2^61 fails
// because its bit position, 2^64, does not fit in 64 bits. A pattern repeats and is cut at the
// range's end: xy over 5 bytes is xyxyx.
const EditCase kEditCases[] = {
    {"length", "return array:getLength()", "8", "ABCDEFGH", "return array.getLength()", "8",
     "ABCDEFGH"},
    {"delete_inside", "return array:deleteRange(2, 3)", "", "ABFGH", "return array.deleteRange(2, 3)",
     "None", "ABFGH"},
    {"delete_past_end", "return array:deleteRange(6, 3)", "nil,ByteArrayDeleteRange: Invalid Parameter", "ABCDEFGH",
     "return array.deleteRange(6, 3)", "OSError: ByteArrayDeleteRange: Invalid Parameter", "ABCDEFGH"},
    {"fill_repeats_the_pattern", "return array:fillRange(1, 5, 'xy', 2)", "", "AxyxyxGH",
     "return array.fillRange(1, 5, 'xy')", "None", "AxyxyxGH"},
    {"fill_at_end_appends", "return array:fillRange(8, 2, 'z', 1)", "", "ABCDEFGHzz",
     "return array.fillRange(8, 2, b'z')", "None", "ABCDEFGHzz"},
    {"fill_high_byte_is_that_byte", "return array:fillRange(0, 2, '\\255', 1)", "", "<FF><FF>CDEFGH",
     "return array.fillRange(0, 2, b'\\xff')", "None", "<FF><FF>CDEFGH"},
    {"fill_empty_pattern", "return array:fillRange(0, 2, '', 0)", "nil,ByteArrayFillRange: Invalid Parameter", "ABCDEFGH",
     "return array.fillRange(0, 2, b'')", "OSError: ByteArrayFillRange: Invalid Parameter", "ABCDEFGH"},
    {"fill_no_pattern", "return array:fillRange(0, 2, nil, 0)", "nil,ByteArrayFillRange: Invalid Parameter", "ABCDEFGH",
     "return array.fillRange(0, 2, None)", "OSError: ByteArrayFillRange: Invalid Parameter", "ABCDEFGH"},
    {"fill_pattern_length_beyond_pattern", "return array:fillRange(0, 2, 'ab', 3)",
     "error: Contract violation: require: (arg5<=apiBytesSize(arg4))", "ABCDEFGH",
     "return array.fillRange(0, 2, 3)", "TypeError: in method 'ByteArray_fillRange', argument 4 of type 'BYTE const *'",
     "ABCDEFGH"},
    {"fill_past_end", "return array:fillRange(9, 1, 'z', 1)", "nil,ByteArrayFillRange: Out of Range", "ABCDEFGH",
     "return array.fillRange(9, 1, b'z')", "IndexError: ByteArrayFillRange: Out of Range", "ABCDEFGH"},
    {"insert_first", "array:insertByte(0, 65) return array:getLength()", "9", "AABCDEFGH",
     "array.insertByte(0, 65); return array.getLength()", "9", "AABCDEFGH"},
    {"insert_at_length_appends", "return array:insertByte(8, 90)", "", "ABCDEFGHZ",
     "return array.insertByte(8, 90)", "None", "ABCDEFGHZ"},
    {"insert_past_end", "return array:insertByte(9, 90)", "nil,ByteArrayInsertBytes: Out of Range", "ABCDEFGH", "return array.insertByte(9, 90)",
     "IndexError: ByteArrayInsertBytes: Out of Range", "ABCDEFGH"},
    {"insert_byte_out_of_range", "return array:insertByte(0, 300)", "", ",ABCDEFGH",
     "return array.insertByte(0, 256)",
     "OverflowError: in method 'ByteArray_insertByte', argument 3 of type 'unsigned char'", "ABCDEFGH"},
    {"insert_negative_byte", "return array:insertByte(0, -1)", "error: number must not be negative",
     "ABCDEFGH", "return array.replaceByte(0, -1)",
     "OverflowError: in method 'ByteArray_replaceByte', argument 3 of type 'unsigned char'", "ABCDEFGH"},
    {"replace", "return array:replaceByte(1, 122)", "", "AzCDEFGH", "return array.replaceByte(1, 122)",
     "None", "AzCDEFGH"},
    {"replace_past_end_adds_nothing", "return array:replaceByte(8, 122)", "nil,ByteArrayDeleteRange: Invalid Parameter", "ABCDEFGH",
     "return array.replaceByte(8, 122)", "OSError: ByteArrayDeleteRange: Invalid Parameter", "ABCDEFGH"},
    {"signed_big", "return array:writeSignedInt(-2, 4, 2, dorvane.ENDIAN_BIG)", "", "ABCD<FF><FE>GH",
     "return array.writeSignedInt(-2, 4, 2, ENDIAN_BIG)", "None", "ABCD<FF><FE>GH"},
    {"signed_little", "return array:writeSignedInt(-2, 4, 2, dorvane.ENDIAN_LITTLE)", "",
     "ABCD<FE><FF>GH", "return array.writeSignedInt(-2, 4, 2, ENDIAN_TYPE_LITTLE)", "None",
     "ABCD<FE><FF>GH"},
    {"unsigned_keeps_low_bytes", "return array:writeUnsignedInt(0x1FF, 0, 1, dorvane.ENDIAN_LITTLE)", "",
     "<FF>BCDEFGH", "return array.writeUnsignedInt(0x1FF, 0, 1, ENDIAN_LITTLE)", "None", "<FF>BCDEFGH"},
    {"signed_nine_bytes", "return array:writeSignedInt(1, 0, 9, 2)", "nil,ByteArrayWriteSignedInt: Out of Range", "ABCDEFGH",
     "return array.writeSignedInt(1, 0, 9, 2)", "IndexError: ByteArrayWriteSignedInt: Out of Range",
     "ABCDEFGH"},
    {"unsigned_bits_in_place", "return array:writeUnsignedIntBits(5, 4, 3, dorvane.ENDIAN_BIG)", "",
     "KBCDEFGH", "return array.writeUnsignedIntBits(5, 4, 3, ENDIAN_BIG)", "None", "KBCDEFGH"},
    {"signed_bits_across_bytes", "return array:writeSignedIntBits(-1, 4, 8, dorvane.ENDIAN_BIG)", "",
     "O<F2>CDEFGH", "return array.writeSignedIntBits(-1, 4, 8, ENDIAN_BIG)", "None", "O<F2>CDEFGH"},
    {"no_bits", "return array:writeUnsignedIntBits(1, 0, 0, 2)", "nil,ByteArrayWriteUnsignedInt: Buffer too small", "ABCDEFGH",
     "return array.writeUnsignedIntBits(1, 0, 0, 2)", "RuntimeError: ByteArrayWriteUnsignedInt: Buffer too small",
     "ABCDEFGH"},
    {"dynamic_order_refused", "return array:writeUnsignedInt(1, 0, 1, dorvane.ENDIAN_DYNAMIC)", "nil,ByteArrayWriteUnsignedInt: Invalid Parameter",
     "ABCDEFGH", "return array.writeUnsignedInt(1, 0, 1, ENDIAN_DYNAMIC)",
     "OSError: ByteArrayWriteUnsignedInt: Invalid Parameter", "ABCDEFGH"},
    {"write_past_end", "return array:writeUnsignedInt(1, 8, 1, 2)", "nil,ByteArrayWriteUnsignedInt: Invalid Parameter", "ABCDEFGH",
     "return array.writeUnsignedInt(1, 8, 1, 2)", "OSError: ByteArrayWriteUnsignedInt: Invalid Parameter",
     "ABCDEFGH"},
    {"position_too_far_for_bits", "return array:writeUnsignedInt(1, 2^61, 1, 2)", "nil,ByteArrayWriteUnsignedInt: Out of Range", "ABCDEFGH",
     "return array.writeUnsignedInt(1, 2**61, 1, 2)", "IndexError: ByteArrayWriteUnsignedInt: Out of Range",
     "ABCDEFGH"},
    {"negative_unsigned_value", "return array:writeUnsignedInt(-1, 0, 1, 2)", "", "<FF>BCDEFGH",
     "return array.writeUnsignedInt(-1, 0, 1, 2)",
     "OverflowError: in method 'ByteArray_writeUnsignedInt', argument 2 of type 'unsigned long long'",
     "ABCDEFGH"},
    {"count_checked", "return array:deleteRange(1)", "error: Error in ByteArray::deleteRange expected 3..3 args, got 2",
     "ABCDEFGH", "return array.deleteRange(1)", "TypeError: ByteArray_deleteRange expected 2 arguments, got 1",
     "ABCDEFGH"},
    {"nil_object", "local a = dorvane.ByteArray() return a.getLength(nil), a.deleteRange(nil, 0, 1)",
     "0,nil,ByteArrayStartEditing: Invalid Parameter", "ABCDEFGH", nullptr, nullptr, nullptr},
};

// A fixture array holding ABCDEFGH, handed to the script as the global array.
template <class Fixture> class ArrayFixture : public Fixture
{
  protected:
    void SetUp() override
    {
        // Creates the engine that receives the array below.
        Fixture::SetUp();
        ASSERT_EQ(ByteArrayCreate(&array), 0);
        ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(this->engine, "array", "ByteArray", array), 0);
        // Needed for the tests that call evaluate() directly; the edit rows reset the array again
        // themselves.
        reset();
    }
    // The array holds ABCDEFGH again.
    void reset()
    {
        // Empties and refills the same array instead of creating another, so the script's global
        // stays valid between rows.
        EXPECT_EQ(ByteArrayEmpty(array), 0);
        // The length 8 leaves out the terminating zero of the literal.
        EXPECT_EQ(ByteArrayInsertBytes(array, 0, reinterpret_cast<const BYTE *>("ABCDEFGH"), 8), 0);
    }
    // Every edit row from a fresh ABCDEFGH, checking the bytes it leaves.
    void expectEdits()
    {
        // The first function runs before each row and the second after it, so an edit never sees
        // the bytes left by the row before.
        expectRows(
            *this, kEditCases, [this](const EditCase &) { reset(); },
            [this](const EditCase &row) {
                // Known at compile time from the base fixture; any base other than LuaApiTest is
                // taken as Python.
                const bool lua = std::is_same_v<Fixture, LuaApiTest>;
                EXPECT_EQ(arrayText(array), lua ? row.luaBytes : row.pythonBytes);
            });
    }
    // The engine's fixture comes down before the array that its global refers to.
    void TearDown() override
    {
        Fixture::TearDown();
        EXPECT_EQ(ByteArrayDestroy(array), 0);
    }
    BYTEARRAY *array = nullptr;
};

// Supplies LuaApiByteArray and PythonApiByteArray, which the notice tests below also use, so it
// must stand before them.
API_BOTH_TESTS(ByteArray, ArrayFixture, EditsAsExpected, expectEdits())

// Every notice of one edit, in order.
struct Notice {
    // True for the notice before a step and false for the one after it.
    bool willChange;
    // The kind of the whole edit; it stays the same through all the steps of that edit.
    BYTEARRAY_CHANGE change;
    // The step being announced; BYTEARRAY_OPERATION_EDIT is the outer pair that encloses the
    // others.
    BYTEARRAY_OPERATION operation;
    // Lets EXPECT_EQ compare whole vectors, so a missing, extra or reordered notice fails the
    // test.
    bool operator==(const Notice &) const = default;
};

// Its signature must match what ByteArrayAddChangeCallback takes. The array and the range are
// ignored, so the tests check the order and kind of notices but not their positions.
RC recordNotice(BYTEARRAY *, void *context, bool willChange, BYTEARRAY_CHANGE change,
                BYTEARRAY_OPERATION operation, const BYTEARRAYRANGE *)
{
    // The context must be the address of a std::vector<Notice>, because the cast cannot check it.
    static_cast<std::vector<Notice> *>(context)->push_back({willChange, change, operation});
    return 0;
}

// A replacement is carried out as a delete and then an insert, and both must fall inside one edit
// so that a listener can treat them as a single change.
TEST_F(LuaApiByteArray, ReplacingAByteIsOneBracketOfDeleteAndInsert)
{
    std::vector<Notice> notices;
    ASSERT_EQ(ByteArrayAddChangeCallback(array, recordNotice, &notices), 0);
    EXPECT_EQ(evaluate("return array:replaceByte(0, 97)"), "");
    // The inner delete and insert also carry this kind, and not kinds of their own.
    const BYTEARRAY_CHANGE k = BYTEARRAY_CHANGE_REPLACE_BYTE;
    EXPECT_EQ(notices, (std::vector<Notice>{{true, k, BYTEARRAY_OPERATION_EDIT},
                                            {true, k, BYTEARRAY_OPERATION_DELETE},
                                            {false, k, BYTEARRAY_OPERATION_DELETE},
                                            {true, k, BYTEARRAY_OPERATION_INSERT},
                                            {false, k, BYTEARRAY_OPERATION_INSERT},
                                            {false, k, BYTEARRAY_OPERATION_EDIT}}));
    // The callback must go before the test returns: notices is a local vector, while the array
    // lives on until TearDown. Function and context are passed as they were registered.
    EXPECT_EQ(ByteArrayRemoveChangeCallback(array, recordNotice, &notices), 0);
}

// A listener that reacts to the opening notice relies on the closing one, so it must come even
// when the edit fails.
TEST_F(PythonApiByteArray, AFailedStepStillClosesTheBracket)
{
    std::vector<Notice> notices;
    ASSERT_EQ(ByteArrayAddChangeCallback(array, recordNotice, &notices), 0);
    // The range would end at 7 + 5 = 12, beyond the 8 bytes of the array.
    EXPECT_EQ(evaluate("return array.deleteRange(7, 5)"), "OSError: ByteArrayDeleteRange: Invalid Parameter");
    const BYTEARRAY_CHANGE k = BYTEARRAY_CHANGE_DELETE;
    // No delete notices appear between the two, so the range is refused before the delete step is
    // announced.
    EXPECT_EQ(notices, (std::vector<Notice>{{true, k, BYTEARRAY_OPERATION_EDIT},
                                            {false, k, BYTEARRAY_OPERATION_EDIT}}));
    EXPECT_EQ(ByteArrayRemoveChangeCallback(array, recordNotice, &notices), 0);
}

// Files: a 10-byte input file and an output path in a folder of the test's own; the script
// sees their paths as the globals input, output and missing (in a folder that does not exist).
template <class Fixture> class FileFixture : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // write() creates the file and answers its path, so the result goes straight into the
        // script text. Semicolons separate the assignments in Lua as well as in Python, so one
        // text serves both.
        const std::string assign = "input = '" + folder.write("in.bin", "0123456789") + "'; output = '" +
                                   folder.file("out.bin") + "'; missing = '" + folder.file("none/x.bin") + "'; folder = '" + folder.path() + "'";
        ASSERT_EQ(this->run(assign), 0);
    }
    // New for each test, so a test that overwrites in.bin does not disturb the others.
    TempFolder folder;
};

// In Lua a failed file call returns nil and a message and the script goes on, so
// append_missing_file still answers length 0; in Python the exception ends the script. In
// append_a_folder, Lua keeps only the first result of a call that is not last in the list, hence
// nil,0 without the message. Writes to /dev/full fail for lack of space, and here the failure
// shows only when the file is closed. A nil or None path is no error and changes nothing.
const ApiCase kFileCases[] = {
    {"append_edit_save",
     "local a = dorvane.ByteArray() a:appendFile(input) a:insertByte(0, 65) a:writeToFile(output) return a:getLength()",
     "11", "a = ByteArray(); a.appendFile(input); a.insertByte(0, 65); a.writeToFile(output); return a.getLength()",
     "11"},
    {"append_missing_file", "local a = dorvane.ByteArray() a:appendFile(missing) return a:getLength()", "0",
     "a = ByteArray(); a.appendFile(missing)", "OSError: GioOpenFile: File open"},
    {"append_a_folder", "local a = dorvane.ByteArray() return a:appendFile(folder), a:getLength()", "nil,0",
     "a = ByteArray(); a.appendFile(folder)", "OSError: GioOpenFile: File open"},
    {"save_into_missing_folder", "return dorvane.ByteArray():writeToFile(missing)", "nil,GioOpenFile: File open",
     "return ByteArray().writeToFile(missing)", "OSError: GioOpenFile: File open"},
    {"no_path_does_nothing",
     "local a = dorvane.ByteArray() a:appendFile(nil) a:writeToFile(nil) return a:getLength()", "0",
     "a = ByteArray(); a.appendFile(None); a.writeToFile(None); return a.getLength()", "0"},
    {"save_to_full_device", "local a = dorvane.ByteArray() a:insertByte(0, 65) return a:writeToFile('/dev/full')",
     "nil,GioClose: File close", "a = ByteArray(); a.insertByte(0, 65); return a.writeToFile('/dev/full')",
     "OSError: GioClose: File close"},
    {"save_empty_array", "dorvane.ByteArray():writeToFile(output) return 'saved'", "saved",
     "ByteArray().writeToFile(output); return 'saved'", "saved"},
};

// Runs the table in both languages and supplies the two ByteArrayFiles fixtures used below.
API_TABLE_TESTS(ByteArrayFiles, FileFixture, kFileCases)

TEST_F(LuaApiByteArrayFiles, SavedFileHoldsTheEditedBytes)
{
    // From 0123456789, replacing byte 9 with 122 gives 012345678z, and deleting two bytes at 0
    // leaves the 8 bytes 2345678z.
    EXPECT_EQ(evaluate("local a = dorvane.ByteArray() a:appendFile(input) a:replaceByte(9, 122) "
                        "a:deleteRange(0, 2) a:writeToFile(output) return a:getLength()"),
              "8");
    // Reads the file from disk, so the check does not depend on the array that wrote it.
    EXPECT_EQ(readFile(folder.file("out.bin")), "2345678z");
}

// The array is saved to the very file its bytes came from. Emptying that file before its old bytes
// had been fetched would lose them.
TEST_F(PythonApiByteArrayFiles, SavingOverTheFileItReadsKeepsTheBytes)
{
    // Position 10 is the length of the array, so the byte 33, an exclamation mark, is appended.
    EXPECT_EQ(evaluate("a = ByteArray(); a.appendFile(input); a.insertByte(10, 33); "
                        "a.writeToFile(input); return a.getLength()"),
              "11");
    // All ten old bytes must be there as well as the new one.
    EXPECT_EQ(readFile(folder.file("in.bin")), "0123456789!");
}

// A string made from a new factory or from none has no encoding, so nil or None is the expected
// answer and not a failure. In factory_collected_first the script keeps no reference to the
// factory, and the string must still answer after a collection. The remaining rows check the
// constructors' arguments: a wrong type or count raises an error in both languages.
const ApiCase kStringCases[] = {
    {"string_of_a_new_factory", "return dorvane.DorString(dorvane.StringFactory()):getEncoding()", "nil",
     "return DorString(StringFactory()).getEncoding()", "None"},
    {"string_of_the_default_factory", "return dorvane.DorString(nil):getEncoding()", "nil",
     "return DorString(None).getEncoding()", "None"},
    {"factory_collected_first",
     "local s = dorvane.DorString(dorvane.StringFactory()) collectgarbage() collectgarbage() return s:getEncoding()",
     "nil", "s = DorString(StringFactory()); import gc; gc.collect(); return s.getEncoding()", "None"},
    {"string_wants_a_factory", "return dorvane.DorString(dorvane.Value())",
     "error: Error in new_DorString (arg 1), expected 'StringFactory *|struct StringFactory *' got 'Value *|struct Value *'",
     "return DorString(Value())", "TypeError: in method 'new_DorString', argument 1 of type 'StringFactory *'"},
    {"string_refuses_a_table", "return dorvane.DorString({})",
     "error: Error in DorString::DorString (arg 1), expected 'StringFactory *' got 'table'", "return DorString()",
     "TypeError: new_DorString expected 1 arguments, got 0"},
    {"factory_takes_nothing", "return dorvane.StringFactory(1)",
     "error: Error in StringFactory::StringFactory expected 0..0 args, got 1", "return StringFactory(1)",
     "TypeError: new_StringFactory expected 0 arguments, got 1"},
    {"array_takes_nothing", "return dorvane.ByteArray(1)",
     "error: Error in ByteArray::ByteArray expected 0..0 args, got 1", "return ByteArray(keyword=1)",
     "TypeError: new_ByteArray() does not take keyword arguments"},
};

// These scripts make their own objects and use no globals, so the plain engine is enough.
API_TABLE_TESTS(Strings, PlainEngine, kStringCases)

} // namespace
