// Script, structure and structure-reference elements: running an element's script in a Lua
// engine and reading what it returns, missing scripts and engines, the script properties with
// inheritance, and the structure kinds' conversions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elementkindsint.h"
#include "elementoffset.h"
#include "elementscript.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "elementtest.h"
#include "luaengine.h"
#include "tracecapture.h"

namespace {

// One table row for the script reader: what the element holds, how many bits remain, and what the
// read must report. The messages must match the whole log in order, so an empty list also demands
// that nothing was logged.
struct ScriptCase {
    const char *name;
    const char *source; // null: the element has no script
    int64_t remaining;
    int64_t length;
    bool failed;
    std::vector<std::string> messages;
};

// Combines the Lua engine fixture with the table, so each row runs with the fixture's engine and
// log source.
class ScriptRead : public LuaEngineTest, public testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptRead, RunsTheScriptAndTakesItsLength)
{
    const ScriptCase &c = GetParam();
    Element element(ELEMENT_SCRIPT, "check", c.source != nullptr);
    if (c.source) {
        Text source(c.source);
        ASSERT_EQ(StructureElementScriptSetSource(element, source), 0);
    }
    ELEMENT_READ_CONTEXT context = {};
    // The Text called source above ended with its block, so this name means the fixture's log
    // source again.
    context.logSource = source;
    VALUE *value = nullptr;
    // Starts at -1 because both rows expect 0; a read that left the length untouched would fail
    // the check.
    int64_t length = -1;
    bool failed = false, enabled = false;
    // The return code is 0 even for the element without a script. That trouble is reported through
    // the failed flag and a log message, so both have to be checked separately.
    ASSERT_EQ(ReadScriptElement(&context, engine, element, 16, c.remaining, &value, &length, &failed, &enabled), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(failed, c.failed);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(takeTexts(), c.messages);
}

// Both rows consume 0 of the 64 remaining bits, and only the failed flag and the message tell them
// apart: a script that returns nothing is a normal outcome, a missing script is a failure.
INSTANTIATE_TEST_SUITE_P(
    Returns, ScriptRead,
    testing::Values(ScriptCase{"nothing_consumes_nothing", "local x = 1", 64, 0, false, {}},
                    ScriptCase{"no_script", nullptr, 64, 0, true, {"Scripting language of element 'check' not set"}}),
    [](const testing::TestParamInfo<ScriptCase> &info) { return std::string(info.param.name); });

TEST_F(LuaEngineTest, FailingElementScriptIsReturned)
{
    Element element(ELEMENT_SCRIPT, "check");
    Text failing("error('broken')");
    ASSERT_EQ(StructureElementScriptSetSource(element, failing), 0);
    ELEMENT_READ_CONTEXT context = {};
    context.logSource = source;
    VALUE *value = nullptr;
    int64_t length = 0;
    bool failed = false;
    TraceCapture trace;
    // Unlike a missing script, a script that raises an error comes back as the return code. The
    // null last argument shows that the caller may leave out the enabled flag.
    EXPECT_EQ(ReadScriptElement(&context, engine, element, 0, 64, &value, &length, &failed, nullptr), RC_EXECUTE_LUA);
}

TEST(ScriptReadWithoutEngine, LuaScriptWithoutAnEngineIsCode45)
{
    Element element(ELEMENT_SCRIPT, "check");
    Text source("return 1");
    ASSERT_EQ(StructureElementScriptSetSource(element, source), 0);
    // No log source is set here, so the explanation is looked for in the trace instead of the log.
    ELEMENT_READ_CONTEXT context = {};
    VALUE *value = nullptr;
    int64_t length = 0;
    bool failed = false;
    TraceCapture trace;
    EXPECT_EQ(ReadScriptElement(&context, nullptr, element, 0, 64, &value, &length, &failed, nullptr),
              RC_LUA_NOT_INITIALIZED);
    EXPECT_TRUE(trace.contains("Lua script engine not initialized"));
}

TEST(ScriptProperties, DerivedElementAnswersWithItsBaseScript)
{
    Element base(ELEMENT_SCRIPT);
    Text source("return 2");
    // Watching starts before the first setter so that the notices of both calls are recorded.
    Notices::watch(base);
    ASSERT_EQ(StructureElementScriptSetSource(base, source), 0);
    ASSERT_EQ(StructureElementScriptSetLanguage(base, SCRIPT_LANGUAGE_PYTHON), 0);
    // Each setter gives a true entry and then a false one with the same number: 35 for the source,
    // 37 for the language.
    EXPECT_EQ(Notices::log(), (std::vector<std::pair<bool, int>>{{true, 35}, {false, 35}, {true, 37}, {false, 37}}));
    Element derived(ELEMENT_SCRIPT, nullptr, false);
    ASSERT_EQ(StructureElementSetParent(derived, base, true), 0);
    SCRIPT_LANGUAGE language = 0;
    HSTRING seen = nullptr;
    bool inherited = false;
    ASSERT_EQ(StructureElementScriptQueryLanguage(derived, &language), 0);
    ASSERT_EQ(StructureElementScriptQuerySource(derived, &seen), 0);
    ASSERT_EQ(StructureElementScriptQueryScriptInherited(derived, &inherited), 0);
    EXPECT_EQ(language, SCRIPT_LANGUAGE_PYTHON);
    EXPECT_EQ(utf8(seen), "return 2");
    EXPECT_TRUE(inherited);

    // A copy has its own script that compares equal.
    STRUCTURE_ELEMENT *copy = nullptr;
    ASSERT_EQ(StructureElementCreateCopy(&copy, base), 0);
    SCRIPT *own = nullptr, *copied = nullptr;
    ASSERT_EQ(StructureElementScriptQueryScript(base, &own), 0);
    ASSERT_EQ(StructureElementScriptQueryScript(copy, &copied), 0);
    // The copy has a script object of its own, yet the comparison below gives 0, so elements are
    // compared by script content and not by pointer.
    EXPECT_NE(own, copied);
    EXPECT_EQ(CompareStructureElements(base, copy), 0);
    // The copy is a plain pointer outside the Element wrapper, so the test destroys it itself.
    EXPECT_EQ(StructureElementDestroy(copy), 0);
    // Undoes the link to the base while both elements still exist.
    EXPECT_EQ(StructureElementSetParent(derived, nullptr, false), 0);

    TraceCapture trace;
    EXPECT_EQ(StructureElementScriptQueryScriptInherited(nullptr, &inherited), RC_INVALID_PARAMETER);
}

TEST(StructureKinds, StructureReferenceAndOffsetConvertIntoEachOtherKeepingTheirData)
{
    Element element(ELEMENT_STRUCTURE_REF);
    Text name("Chunk");
    ASSERT_EQ(StructureElementStructureRefSetName(element, name), 0);
    bool follow = false;
    // The offset query also accepts a structure reference, and following null references is on
    // without having been set.
    ASSERT_EQ(StructureElementOffsetQueryFollowNullReference(element, &follow), 0);
    EXPECT_TRUE(follow);
    ASSERT_EQ(StructureElementSetType(element, ELEMENT_OFFSET), 0);
    HSTRING seen = nullptr;
    ASSERT_EQ(StructureElementOffsetQueryReferencedName(element, &seen), 0);
    EXPECT_EQ(utf8(seen), "Chunk");
    ASSERT_EQ(StructureElementSetType(element, ELEMENT_STRUCTURE_REF), 0);
    ASSERT_EQ(StructureElementStructureRefQueryName(element, &seen), 0);
    EXPECT_EQ(utf8(seen), "Chunk");

    Element structure(ELEMENT_STRUCTURE);
    // A non-null start value, so that the null expected below proves the query wrote its result.
    HSTRUCTURE held = reinterpret_cast<HSTRUCTURE>(1);
    ASSERT_EQ(StructureElementStructureQueryStructure(structure, &held), 0);
    EXPECT_EQ(held, nullptr);
    ASSERT_EQ(StructureElementSetType(structure, ELEMENT_SCRIPT), 0);
    SCRIPT *script = nullptr;
    // A structure turned into a script element has no script yet; the query still succeeds and
    // gives null.
    ASSERT_EQ(StructureElementScriptQueryScript(structure, &script), 0);
    EXPECT_EQ(script, nullptr);
}

} // namespace
