// The Lua scripting module: what every Lua engine finds in the table dorvane, the runtime
// globals swig_type and swig_equals, wrapped objects and the class table.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include "dorvanelua.h"
#include "luaengine.h"

namespace
{

// One Lua expression and the text it must print; name becomes the end of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct ExpressionCase {
    const char *name;
    const char *expression; // printed with tostring
    const char *printed;
};

// The names v, w and d in the expressions are globals that the test sets before it runs each one.
// The case swig_equals_not_userdata counts the results with select because the call returns none
// at all, and tostring without an argument would raise an error instead of printing something.
const ExpressionCase kExpressionCases[] = {
    {"severity", "dorvane.SEVERITY_DEBUG", "6"},
    {"log_class_name", "dorvane.LOGDEST_CLASS_NAME", "LogDest"},
    {"value_class_name", "dorvane.VALUE_STRING_CLASS_NAME", "StringValue"},
    {"value_type", "dorvane.VALUE_NUMBER_FLOAT", "5"},
    {"endianness", "dorvane.ENDIAN_TYPE_DYNAMIC", "4"},
    {"byte_order_alias", "dorvane.ENDIAN_LITTLE", "3"},
    {"number_display", "dorvane.NUMBER_DISPLAY_BINARY", "5"},
    {"element_type", "dorvane.ELEMENT_STRING", "7"},
    {"element_type_last", "dorvane.ELEMENT_STRUCTURE_REF", "9"},
    {"length_unit", "dorvane.LENGTH_UNSPECIFIED", "2"},
    {"element_class_member", "dorvane.Element.NUMBER_FLOAT", "2"},
    {"element_class_member_last", "dorvane.Element.STRING_LENGTH_DELIMITER_TERMINATED", "4"},
    {"element_module_constant", "dorvane.Element_NUMBER_FLOAT", "2"},
    {"element_module_constant_pascal", "dorvane.Element_STRING_LENGTH_PASCAL", "3"},
    {"length_unit_script_name", "dorvane.LENGTH_UNIT_BITS", "1"},
    {"mapper_class_name", "dorvane.STRUCTURE_MAPPER_CLASS_NAME", "StructureMapper"},
    {"result_type", "dorvane.RESULT_STRUCTURE_ELEMENT_TYPE", "3"},
    {"result_type_last", "dorvane.RESULT_MULTI", "5"},
    {"export_format", "dorvane.EXPORT_RESULTS_FORMAT_XML", "2"},
    {"module_is_the_global", "rawequal(dorvane, package.loaded.dorvane or dorvane)", "true"},
    {"classes_are_tables", "type(dorvane.Value) .. type(dorvane.Element) .. type(dorvane.Dorvane)",
     "tabletabletable"},
    {"no_base_member", "dorvane.Value.NUMBER_FLOAT", "nil"},
    {"swig_type_of_number", "swig_type(1)", "number"},
    {"swig_type_of_table", "swig_type(dorvane)", "table"},
    {"swig_type_of_wrapped", "swig_type(v)", "Value *|struct Value *"},
    {"swig_type_of_other_userdata", "swig_type(io.stdout)", "userdata (unknown type)"},
    {"swig_equals_same_handle", "swig_equals(v, w)", "true"},
    {"swig_equals_other_userdata", "swig_equals(v, io.stdout)", "false"},
    {"swig_equals_foreign_userdata", "swig_equals(io.stdout, io.stdout)", "false"},
    {"swig_equals_not_userdata", "select('#', swig_equals(v, 1))", "0"},
    {"dummy_reads_zero", "v.dummy", "0"},
    {"unknown_member_nil", "v.nothing", "nil"},
    {"module_object_attribute", "swig_type(d.hScriptEngineModuleLua)", "HSCRIPTENGINE_MODULE *"},
    {"module_object_has_no_dummy", "d.dummy", "nil"},
};

class ModuleContents : public LuaEngineTest, public testing::WithParamInterface<ExpressionCase>
{
};

TEST_P(ModuleContents, ShowsInEveryEngine)
{
    const ExpressionCase &c = GetParam();
    VALUE *value = nullptr;
    ASSERT_EQ(ValueCreate(&value), 0);
    // Both names wrap the same handle, which lets swig_equals(v, w) show that objects are compared
    // by the pointer they wrap.
    ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "v", "Value", value), 0);
    ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "w", "Value", value), 0);
    // The module object's record holds the Lua module handle and nothing else.
    ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "d", "Dorvane", &module), 0);
    // What the script prints comes back through takeTexts as a message with a prefix and quotes,
    // so a printed 6 is expected as Lua: '6'. Comparing with a list of one also rules out further
    // messages.
    EXPECT_EQ(run(std::string("print(tostring(") + c.expression + "))"), 0);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{std::string("Lua: '") + c.printed + "'"});
    // Wrapping does not hand over the value: the test still destroys it. The variables v and w
    // keep pointing at it, so no script may use them after this line.
    EXPECT_EQ(ValueDestroy(value), 0);
}

INSTANTIATE_TEST_SUITE_P(LuaModule, ModuleContents, testing::ValuesIn(kExpressionCases),
                         [](const auto &i) { return std::string(i.param.name); });

class WrappedObject : public LuaEngineTest
{
};

TEST_F(WrappedObject, WritingDummyLeavesTheEngineObjectAlone)
{
    VALUE *value = nullptr;
    ASSERT_EQ(ValueCreate(&value), 0);
    // The number is there to be damaged: if the assignment to dummy wrote through the wrapped
    // pointer, 77 would no longer be read back at the end.
    ASSERT_EQ(ValueSetNumberSigned(value, 77), 0);
    ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "v", "Value", value), 0);
    // The assignment is accepted without an error but has no effect, so dummy still reads as 0 and
    // not as 12345.
    ASSERT_EQ(run("v.dummy = 12345 print(v.dummy)"), 0);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Lua: '0'"});
    int64_t number = 0;
    EXPECT_EQ(ValueQueryNumberSigned(value, &number), 0);
    EXPECT_EQ(number, 77);
    EXPECT_EQ(ValueDestroy(value), 0);
}

TEST_F(WrappedObject, WrongDummyKindGivesTheBindingsError)
{
    VALUE *value = nullptr;
    ASSERT_EQ(ValueCreate(&value), 0);
    ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "v", "Value", value), 0);
    // Assigning a string is an error of the script, unlike assigning a number. The message calls
    // the new value argument 2 because the object itself is the first.
    EXPECT_EQ(run("v.dummy = 'text'"), RC_EXECUTE_LUA);
    std::vector<std::string> texts = takeTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Error in Value::dummy (arg 2), expected 'int' got 'string'"),
              std::string::npos)
        << texts[0];
    EXPECT_EQ(ValueDestroy(value), 0);
}

TEST_F(WrappedObject, NullObjectBecomesNil)
{
    // Setting a null object succeeds and gives the script nil, not a wrapper around a null
    // pointer, so a script can test for it in the usual way.
    ASSERT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "v", "Mask", nullptr), 0);
    ASSERT_EQ(run("print(v == nil)"), 0);
    EXPECT_EQ(takeTexts(), std::vector<std::string>{"Lua: 'true'"});
}

// A Lua state of the test's own with the module opened in it.
class RawLuaState : public testing::Test
{
  protected:
    void SetUp() override
    {
        L = luaL_newstate();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        // The return value is the number of results left on the stack. The global is then pushed
        // above that result, so the comparison of -1 with -2 shows that both are the same table.
        ASSERT_EQ(luaopen_dorvane(L), 1);
        lua_getglobal(L, "dorvane");
        EXPECT_TRUE(lua_istable(L, -1));
        EXPECT_TRUE(lua_rawequal(L, -1, -2)); // the module table is left on top
        // Every test starts with an empty stack, which lets the checks on lua_gettop use plain
        // counts.
        lua_settop(L, 0);
    }
    void TearDown() override { lua_close(L); }

    // Runs code that returns one string.
    std::string evaluate(const char *code)
    {
        // When the code fails, its error message is on top of the stack, so it is both shown by
        // the check and returned. The text is copied before the pop because the pointer from
        // lua_tostring is only good while the value stays on the stack.
        EXPECT_EQ(luaL_dostring(L, code), LUA_OK) << lua_tostring(L, -1);
        std::string result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
        lua_pop(L, 1);
        return result;
    }

    // The caller owns the returned string and must destroy it.
    HSTRING string(const char *text)
    {
        HSTRING made = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&made, nullptr, text), 0);
        return made;
    }

    lua_State *L = nullptr;
};

TEST_F(RawLuaState, SharesItsTypesThroughTheRegistry)
{
    lua_getfield(L, LUA_REGISTRYINDEX, "swig_runtime_data_type_pointer4");
    EXPECT_TRUE(lua_islightuserdata(L, -1));
    lua_pop(L, 1);
    // Runs the setup a second time on the same state; the last check then shows that the classes
    // still work afterwards.
    EXPECT_EQ(InitLuaClasses(L), 0); // opening again joins the same list
    lua_settop(L, 0);
    EXPECT_EQ(evaluate("return swig_type(dorvane.Value)"), "table");
}

TEST_F(RawLuaState, SetLuaObjectStoresANamedGlobalOrLeavesTheValuePushed)
{
    const SCRIPT_CLASS *valueClass = nullptr;
    ASSERT_EQ(QueryLuaSwigClassByName("Value", &valueClass), 0);
    // Only the address of this int matters. It is not a real value object, so the scripts here
    // just ask for its type and compare it, and never reach into it.
    int object = 0;
    HSTRING name = string("named");
    EXPECT_EQ(SetLuaObject(L, valueClass, name, &object), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(evaluate("return swig_type(named)"), "Value *|struct Value *");

    // Without a name the object stays on the stack, and the caller has to take it off;
    // lua_setglobal does so here.
    EXPECT_EQ(SetLuaObject(L, valueClass, nullptr, &object), 0);
    ASSERT_EQ(lua_gettop(L), 1);
    lua_setglobal(L, "pushed");
    EXPECT_EQ(evaluate("return tostring(swig_equals(named, pushed))"), "true");

    // A null object under a name already in use replaces that global with nil.
    EXPECT_EQ(SetLuaObject(L, valueClass, name, nullptr), 0);
    EXPECT_EQ(evaluate("return tostring(named)"), "nil");
    StringDestroy(name);
}

TEST_F(RawLuaState, StructureElementObjectsNeedAName)
{
    int element = 0;
    HSTRING name = string("currentElement");
    // Goes through the setter in the class record, the second call uses the function directly. The
    // script sees the type as Element although the record's own name is StructureElement.
    EXPECT_EQ(LuaStructureElementClass.pfSet(L, name, &element), 0);
    EXPECT_EQ(evaluate("return swig_type(currentElement)"), "Element *|struct Element *");
    // Unlike SetLuaObject, this refuses a null name, and it leaves nothing on the stack when it
    // does.
    EXPECT_EQ(SetLuaStructureElementObject(L, nullptr, &element), RC_INVALID_PARAMETER);
    EXPECT_EQ(lua_gettop(L), 0);
    StringDestroy(name);
}

TEST(LuaClassTable, LooksUpByExactName)
{
    const SCRIPT_CLASS *found = nullptr;
    EXPECT_EQ(QueryLuaSwigClassByName("StructureMapper", &found), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->pszName, "StructureMapper");
    for (const char *name : {"structuremapper", "STRUCTUREMAPPER", "Log", "Struct", ""}) {
        // Starts from a pointer that is not null, so finding null afterwards proves that the
        // lookup wrote it. An unknown name is no error: the call still returns 0. The names tried
        // differ in case or are only the beginning of a real one, such as Log for LogDest.
        found = reinterpret_cast<const SCRIPT_CLASS *>(1);
        EXPECT_EQ(QueryLuaSwigClassByName(name, &found), 0);
        EXPECT_EQ(found, nullptr) << name;
    }
    EXPECT_STREQ(LuaStructureElementClass.pszName, "StructureElement");
    EXPECT_STREQ(luaopen_dorvane_luacode, "");
}

} // namespace
