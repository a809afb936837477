// Custom elements: the data-type script reference along the chain, copies and comparison.
#include <gtest/gtest.h>

#include "elementcustom.h"
#include "elementtest.h"
#include "scripts.h"

namespace {

using NoticeLog = std::vector<std::pair<bool, int>>;

// The caller owns the script and gives it back with ScriptDestroy, also after an element has taken
// it.
SCRIPT *newScript(const char *source)
{
    SCRIPT *script = nullptr;
    EXPECT_EQ(ScriptCreate(&script), 0);
    Text text(source);
    EXPECT_EQ(ScriptSetSource(script, text), 0);
    EXPECT_EQ(ScriptSetType(script, SCRIPT_TYPE_DATA_TYPE), 0);
    return script;
}

TEST(CustomElement, HoldsTheScriptByReferenceAndSameScriptChangesNothing)
{
    SCRIPT *script = newScript("return 3");
    STRUCTURE_ELEMENT *element = nullptr;
    Text name("c");
    ASSERT_EQ(StructureElementCreateCustom(&element, name, script), 0);
    ASSERT_EQ(ScriptDestroy(script), 0); // the element keeps it alive
    // Watching starts after creation, so the log holds only what the later calls report.
    Notices::watch(element);
    SCRIPT *held = nullptr;
    ASSERT_EQ(StructureElementCustomQueryScript(element, &held), 0);
    // Setting the pointer that the element already holds must not count as a change, hence the
    // empty log.
    ASSERT_EQ(StructureElementCustomSetScript(element, held), 0);
    EXPECT_TRUE(Notices::log().empty());
    HSTRING source = nullptr;
    // The test's own reference is gone by now, so reading the source works only because the
    // element holds another one.
    ASSERT_EQ(ScriptQuerySource(held, &source), 0);
    EXPECT_EQ(utf8(source), "return 3");
    ASSERT_EQ(StructureElementCustomSetScript(element, nullptr), 0);
    // Removing the script is a real change and gives two notices with code 36, the one with true
    // first.
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, 36}, {false, 36}}));
    EXPECT_EQ(StructureElementDestroy(element), 0);
}

TEST(CustomElement, DerivedElementUsesTheScriptOfItsBase)
{
    SCRIPT *script = newScript("base");
    Element base(ELEMENT_CUSTOM), derived(ELEMENT_CUSTOM, nullptr, false);
    ASSERT_EQ(StructureElementCustomSetScript(base, script), 0);
    ASSERT_EQ(StructureElementSetParent(derived, base, true), 0);
    SCRIPT *found = nullptr;
    ASSERT_EQ(StructureElementCustomQueryScript(derived, &found), 0);
    // The same pointer, not an equal script: a derived element without a script hands out the one
    // of its base.
    EXPECT_EQ(found, script);
    EXPECT_EQ(CompareStructureElements(derived, base), 0) << "a inherits its script: not compared";
    EXPECT_EQ(ScriptDestroy(script), 0);
}

TEST(CustomElement, CopyHasItsOwnScriptAndTheLength)
{
    SCRIPT *script = newScript("decode()");
    Element element(ELEMENT_CUSTOM, "c");
    ASSERT_EQ(StructureElementCustomSetScript(element, script), 0);
    ASSERT_EQ(StructureElementSetLength(element, 2, nullptr, LENGTH_BYTE), 0);
    STRUCTURE_ELEMENT *copy = nullptr;
    ASSERT_EQ(StructureElementCreateCopy(&copy, element), 0);
    SCRIPT *copied = nullptr;
    int64_t length = 0;
    ASSERT_EQ(StructureElementCustomQueryScript(copy, &copied), 0);
    ASSERT_EQ(StructureElementQueryLength(copy, &length, nullptr, nullptr), 0);
    // Unlike inheritance, a copy gets a separate script object with equal content, so the pointers
    // differ while ScriptCompare gives 0.
    EXPECT_NE(copied, script);
    EXPECT_EQ(ScriptCompare(copied, script), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(CompareStructureElements(copy, element), 0);

    SCRIPT *other = newScript("other()");
    ASSERT_EQ(StructureElementCustomSetScript(copy, other), 0);
    // Copy and element compared equal just before, so the new script alone makes the difference.
    // This shows that the comparison looks at the scripts.
    EXPECT_NE(CompareStructureElements(copy, element), 0);
    EXPECT_EQ(StructureElementDestroy(copy), 0);
    EXPECT_EQ(ScriptDestroy(other), 0);
    EXPECT_EQ(ScriptDestroy(script), 0);
}

TEST(CustomElement, OtherKindsHaveNoCustomScript)
{
    Element binary(ELEMENT_BINARY);
    // The setter refuses a binary element even when the script is null, while the query below
    // succeeds and gives null. Callers can thus query an element without checking its kind first.
    EXPECT_EQ(StructureElementCustomSetScript(binary, nullptr), RC_INVALID_PARAMETER);
    // The variable's own address serves as a non-null start value, so the null afterwards must
    // come from the query.
    SCRIPT *script = reinterpret_cast<SCRIPT *>(&script);
    ASSERT_EQ(StructureElementCustomQueryScript(binary, &script), 0);
    EXPECT_EQ(script, nullptr);
}

} // namespace
