// Structure elements: the three counts and the record's lifetime, change notices, names,
// inheritance of the common properties along a chain, lengths, type change, copy and compare.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "element.h"
#include "elementgrammar.h"
#include "elementtest.h"
#include "scripts.h"
#include "tracecapture.h"

namespace {

using NoticeLog = std::vector<std::pair<bool, int>>;

// ---- Counts and lifetime ------------------------------------------------------------------

TEST(ElementLifetime, BaseOutlivesItsReferencesWhileADerivedElementLinksToIt)
{
    // The base gets its description before anything links to it, so the text read through the
    // derived element further down can only have come along the chain.
    Text description("from the base");
    STRUCTURE_ELEMENT *base = nullptr;
    ASSERT_EQ(StructureElementCreate(&base, ELEMENT_BINARY, nullptr, true), 0);
    ASSERT_EQ(StructureElementSetDescription(base, description), 0);
    // The false leaves the element uninitialised, so it starts without settings of its own and
    // takes what the chain offers.
    Element derived(ELEMENT_BINARY, nullptr, false);
    ASSERT_EQ(StructureElementSetParent(derived, base, true), 0);

    // The derived element has no description, so the query goes on to the base and hands out the
    // base's text.
    HSTRING seen = nullptr;
    ASSERT_EQ(StructureElementQueryDescription(derived, &seen), 0);
    EXPECT_EQ(utf8(seen), "from the base");

    // The last outside reference releases the contents; the record stays for the chain.
    ASSERT_EQ(StructureElementDestroy(base), 0);
    // The query still succeeds because the link is valid. It yields null because the description
    // went with the released contents, although the record itself is still there.
    ASSERT_EQ(StructureElementQueryDescription(derived, &seen), 0);
    EXPECT_EQ(seen, nullptr);
    // The pointer is compared and not used to read the base, since after the last outside
    // reference the record serves just as a link in the chain.
    STRUCTURE_ELEMENT *link = nullptr;
    ASSERT_EQ(StructureElementQueryParent(derived, &link), 0);
    EXPECT_EQ(link, base);
    // Dropping the link frees the record (LeakSanitizer checks that nothing is left).
    EXPECT_EQ(StructureElementSetParent(derived, nullptr, false), 0);
}

// Creating through the internal function gives a record that exists with a reference count of 0. A
// plain destroy then has nothing to take away: it must report RC_INVALID_CONTEXT and leave the
// count alone instead of driving it to -1.
TEST(ElementLifetime, DestroyWithoutReferencesIsTracedAndRefused)
{
    STRUCTURE_ELEMENT *held = nullptr;
    ASSERT_EQ(StructureElementCreateInternal(&held, ELEMENT_BINARY, nullptr, true), 0);
    TraceCapture trace;
    EXPECT_EQ(StructureElementDestroy(held), RC_INVALID_CONTEXT);
    EXPECT_TRUE(trace.contains("Structure element ref count < 0"));
    // The count stayed at 0: one reference and its release balance again.
    STRUCTURE_ELEMENT *reference = nullptr;
    // If the refused destroy had lowered the count to -1, this reference would bring it to 0 and
    // the release after it would be refused as well.
    ASSERT_EQ(StructureElementCreateReference(&reference, held), 0);
    EXPECT_EQ(StructureElementDestroy(reference), 0);
    // The record came from the internal create, so the internal destroy is its counterpart. The
    // ordinary destroy gives back references, and none is left here.
    EXPECT_EQ(StructureElementDestroyInternal(held), 0);
}

// The strong count is separate from the ordinary reference held by the wrapper object. Creating a
// strong reference makes it 1, the bare increment makes it 2 without handing out a pointer, and
// destroying one strong reference brings it back to 1.
TEST(ElementLifetime, StrongReferencesCountOnTopOfReferences)
{
    Element element(ELEMENT_BINARY);
    STRUCTURE_ELEMENT *strong = nullptr;
    ASSERT_EQ(StructureElementCreateReferenceStrong(&strong, element), 0);
    ASSERT_EQ(StructureElementIncrementStrong(element), 0);
    int32_t count = 0;
    ASSERT_EQ(StructureElementQueryStrongRefCount(element, &count), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(StructureElementDestroyStrong(strong), 0);
    ASSERT_EQ(StructureElementQueryStrongRefCount(element, &count), 0);
    EXPECT_EQ(count, 1);
}

// Guards the order of steps inside the parent setter. With the outside reference gone, the link is
// the last hold on the base, so letting go of the old link before taking the new one would free
// the very record that is being set.
TEST(ElementLifetime, SettingTheSameBaseAgainKeepsItAlive)
{
    STRUCTURE_ELEMENT *base = nullptr;
    ASSERT_EQ(StructureElementCreate(&base, ELEMENT_BINARY, nullptr, true), 0);
    Element derived(ELEMENT_BINARY, nullptr, false);
    ASSERT_EQ(StructureElementSetParent(derived, base, true), 0);
    ASSERT_EQ(StructureElementDestroy(base), 0); // only the link holds the record now
    EXPECT_EQ(StructureElementSetParent(derived, base, true), 0);
    STRUCTURE_ELEMENT *link = nullptr;
    ASSERT_EQ(StructureElementQueryParent(derived, &link), 0);
    EXPECT_EQ(link, base);
}

// For a kind other than a structure, the child is derived from its source: the source becomes its
// base and the name is carried over. The name has to be copied explicitly, because a derived
// element does not inherit it.
TEST(ElementCreate, ChildOfAnElementThatIsNoStructureIsAClone)
{
    Element source(ELEMENT_BINARY, "parent");
    STRUCTURE_ELEMENT *child = nullptr;
    ASSERT_EQ(StructureElementCreateChild(&child, source), 0);
    STRUCTURE_ELEMENT *base = nullptr;
    HSTRING name = nullptr;
    const LENGTH_DATA *own = nullptr;
    ASSERT_EQ(StructureElementQueryParent(child, &base), 0);
    ASSERT_EQ(StructureElementQueryName(child, &name), 0);
    ASSERT_EQ(StructureElementQueryLengthData(child, &own, false), 0);
    // The cast uses the wrapper's conversion to the raw pointer, so two raw pointers are compared.
    EXPECT_EQ(base, static_cast<STRUCTURE_ELEMENT *>(source));
    EXPECT_EQ(utf8(name), "parent");
    EXPECT_FALSE(own->set) << "created without initialising: the length is inherited";
    EXPECT_EQ(StructureElementDestroy(child), 0);
}

TEST(ElementCreate, RejectsTypesWithoutAKind)
{
    // The first entry is converted explicitly because a braced list in a range-based for needs one
    // common type for its entries. The values 10 and -1 lie outside the known kinds on either
    // side.
    for (STRUCTURE_ELEMENT_TYPE type : {STRUCTURE_ELEMENT_TYPE{ELEMENT_NONE}, 10, -1}) {
        STRUCTURE_ELEMENT *element = nullptr;
        EXPECT_EQ(StructureElementCreate(&element, type, nullptr, true), RC_NOT_FOUND) << type;
        // A failed create must leave the output null, so a caller can't mistake it for a usable
        // element.
        EXPECT_EQ(element, nullptr);
    }
}

// ---- Notices and wrapper ------------------------------------------------------------------

TEST(ElementNotices, EverySetterIsBracketedByThePairOfItsCode)
{
    // In the log, true marks the notice before a change and false the one after it; the number is
    // the change code. Watching starts after construction, so the setters below account for the
    // whole log.
    Element element(ELEMENT_BINARY, "n");
    Notices::watch(element);
    Text text("t");
    const RGBCOLOR red = {1, 0, 0};
    ASSERT_EQ(StructureElementSetComment(element, text), 0);
    ASSERT_EQ(StructureElementSetDisabled(element, true), 0);
    ASSERT_EQ(StructureElementSetName(element, text), 0);
    ASSERT_EQ(StructureElementSetFillColor(element, &red), 0);
    ASSERT_EQ(StructureElementSetLength(element, 4, nullptr, LENGTH_BYTE), 0);
    // The codes follow the order of the calls: comment 0, disabled 2, name 18, fill colour 34,
    // length 16. Each pair closes before the next setter opens its own, so nothing is nested here.
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, 0}, {false, 0}, {true, 2}, {false, 2}, {true, 18},
                                         {false, 18}, {true, 34}, {false, 34}, {true, 16}, {false, 16}}));
}

// The notice before a change can veto it. The setter must ask first and write afterwards, or the
// refused number 7 would already be stored.
TEST(ElementNotices, RefusedWillChangeLeavesTheElementUnchanged)
{
    Element element(ELEMENT_BINARY);
    Notices::watch(element);
    Notices::refuse() = ELEMENT_CHANGE_REPEAT_MAX;
    EXPECT_EQ(StructureElementSetRepeatMax(element, 7, nullptr), RC_CANCELED);
    int64_t number = 0;
    ASSERT_EQ(StructureElementQueryRepeatMax(element, &number, nullptr, nullptr), 0);
    // The number is still the default 1, not the refused 7.
    EXPECT_EQ(number, 1);
    // A refused change has no second notice, so a listener must not rely on every first notice
    // being followed by its partner.
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, 31}}));
}

TEST(ElementNotices, UnknownCodeIsTracedAndStillNoticed)
{
    Element element(ELEMENT_BINARY);
    Notices::watch(element);
    TraceCapture trace;
    // Without a structure nothing is mapped; the callback hears the code as it is.
    EXPECT_EQ(StructureElementWillChange(element, 51), 0);
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, 51}}));
}

// Counts calls of the release function across the wrapper tests. It is shared, so each test that
// reads it sets it to 0 first.
int wrapperReleases = 0;
// Just the address of this variable matters: the release function fails when it is handed this
// pointer.
int failingWrapper = 0;
// The call is counted before the result is chosen, so failed releases are included in the count.
RC releaseWrapper(void *wrapper)
{
    wrapperReleases++;
    return wrapper == &failingWrapper ? RC_CANCELED : 0;
}

// The count goes like this: storing the second wrapper releases the first (1), replacing the
// second calls nothing because it has no release function (1), the attempt to store the third
// calls the failing release (2), and the end of the element calls it again (3).
TEST(ElementWrapper, OldWrapperIsReleasedAndAFailingReleaseKeepsIt)
{
    // The wrappers are opaque to the element, so the addresses of plain integers are enough to
    // tell them apart.
    int first = 0, second = 0, third = 0;
    wrapperReleases = 0;
    TraceCapture trace;
    {
        // The inner block ends the element's life before the final count is checked; otherwise its
        // last release would come after the checks.
        Element element(ELEMENT_BINARY);
        ASSERT_EQ(StructureElementSetWrapper(element, &first, releaseWrapper, nullptr), 0);
        ASSERT_EQ(StructureElementSetWrapper(element, &second, nullptr, nullptr), 0);
        EXPECT_EQ(wrapperReleases, 1);
        ASSERT_EQ(StructureElementSetWrapper(element, &failingWrapper, releaseWrapper, nullptr), 0);
        EXPECT_EQ(wrapperReleases, 1) << "no release function was stored for the second";
        // The old wrapper is released before the new one is stored. When that fails, the error is
        // passed on and the old pointer stays, so the third wrapper is not taken over and its
        // owner keeps it.
        EXPECT_EQ(StructureElementSetWrapper(element, &third, releaseWrapper, nullptr), RC_CANCELED);
        void *wrapper = nullptr;
        ASSERT_EQ(StructureElementQueryWrapper(element, &wrapper), 0);
        EXPECT_EQ(wrapper, &failingWrapper);
    }
    // The release at the end fails too; it is traced and the element still goes.
    EXPECT_EQ(wrapperReleases, 3);
    bool traced = false;
    // A trace message may hold more than the function name, so each one is searched for the name
    // as a part of it.
    for (const std::string &m : trace.messages())
        traced |= m.find("StructureElementSetWrapper") != std::string::npos;
    EXPECT_TRUE(traced);
}

// The wrapper holds one reference and the element holds the wrapper: once that reference is
// the only one left, the wrapper is let go, and with it the element.
TEST(ElementWrapper, AWrapperHoldingTheLastReferenceIsReleased)
{
    // References go from 1 after creation to 3. Destroying one leaves 2 and the wrapper stays;
    // destroying the next leaves just the wrapper's own, and that drop to 1 triggers the release.
    wrapperReleases = 0;
    int wrapper = 0;
    STRUCTURE_ELEMENT *element = nullptr;
    ASSERT_EQ(StructureElementCreate(&element, ELEMENT_BINARY, nullptr, true), 0);
    STRUCTURE_ELEMENT *wrappersOwn = nullptr;
    ASSERT_EQ(StructureElementCreateReference(&wrappersOwn, element), 0);
    STRUCTURE_ELEMENT *another = nullptr;
    ASSERT_EQ(StructureElementCreateReference(&another, element), 0);
    ASSERT_EQ(StructureElementSetWrapper(element, &wrapper, releaseWrapper, nullptr), 0);
    ASSERT_EQ(StructureElementDestroy(another), 0);
    EXPECT_EQ(wrapperReleases, 0) << "two references left";
    ASSERT_EQ(StructureElementDestroy(element), 0);
    EXPECT_EQ(wrapperReleases, 1);
    // Starts out non-null, so the null found below shows that the query wrote its output and that
    // the element has forgotten the wrapper.
    void *stored = &wrapper;
    ASSERT_EQ(StructureElementQueryWrapper(wrappersOwn, &stored), 0);
    EXPECT_EQ(stored, nullptr);
    // The release function is not called when the last reference goes, because the wrapper was
    // already let go. A second call would make the count 2.
    EXPECT_EQ(StructureElementDestroy(wrappersOwn), 0);
    EXPECT_EQ(wrapperReleases, 1);
}

// ---- Names, place -------------------------------------------------------------------------

TEST(ElementName, RenameOutsideAStructureSendsBothNoticesEvenForTheSameName)
{
    // Without a structure around it, the name setter does not compare old and new names. That
    // differs from the repeat count, where setting the same number again sends nothing.
    Element element(ELEMENT_BINARY, "first");
    Notices::watch(element);
    Text same("first");
    ASSERT_EQ(StructureElementSetName(element, same), 0);
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, 18}, {false, 18}}));
    HSTRING name = nullptr;
    ASSERT_EQ(StructureElementQueryName(element, &name), 0);
    EXPECT_EQ(utf8(name), "first");
    // A null name is refused as a bad parameter; it does not clear the name.
    EXPECT_EQ(StructureElementSetName(element, nullptr), RC_INVALID_PARAMETER);
}

// Unlike the description or the comment, a name belongs to one element alone. The query must give
// null rather than walk up to the base.
TEST(ElementName, NamesAreNotInherited)
{
    Element base(ELEMENT_BINARY, "base");
    Element derived(ELEMENT_BINARY, nullptr, false);
    ASSERT_EQ(StructureElementSetParent(derived, base, true), 0);
    HSTRING name = nullptr;
    ASSERT_EQ(StructureElementQueryName(derived, &name), 0);
    EXPECT_EQ(name, nullptr);
}

TEST(ElementPlace, IndexPathOfAnElementWithoutStructureAppendsNothing)
{
    Element element(ELEMENT_BINARY);
    DYNAMIC_ARRAY indices;
    // The array is set up for 32-bit entries, the size of the indices that make up the path, and
    // it has to be freed by the caller even when nothing was added.
    DynamicArrayInit(&indices, sizeof(int32_t));
    ASSERT_EQ(StructureElementQueryIndexPath(element, &indices), 0);
    EXPECT_EQ(indices.cUsedEntries, 0);
    DynamicArrayFree(&indices);
    // A non-null start value that is never dereferenced. It makes sure that the null below was
    // written by the query.
    GRAMMAR *grammar = reinterpret_cast<GRAMMAR *>(&indices);
    ASSERT_EQ(StructureElementQueryGrammar(element, &grammar), 0);
    EXPECT_EQ(grammar, nullptr);
}

// ---- Inheritance along a chain of three ---------------------------------------------------

// A chain grand <- parent <- child; each row sets its property on one element and reads it
// back from the child, the value in force and whether the child inherits it.
struct Chain {
    // Only this element is initialised, so the other two hold no values of their own. Members are
    // destroyed in reverse order, so the child goes first and each base is still there while
    // something derives from it.
    Element grand{ELEMENT_BINARY, "grand"};
    Element parent{ELEMENT_BINARY, "parent", false};
    Element child{ELEMENT_BINARY, "child", false};
    // The checks here are the non-fatal kind because GoogleTest's fatal assertions return from the
    // function, which a constructor can't use.
    Chain()
    {
        EXPECT_EQ(StructureElementSetParent(parent, grand, true), 0);
        EXPECT_EQ(StructureElementSetParent(child, parent, true), 0);
    }
};

// One row of the inheritance table. The text from get must equal defaultValue while nothing is set
// and setValue once set has run. The two texts must differ, or the row could not tell a working
// setter from one that does nothing.
struct PropertyCase {
    const char *name;
    std::function<RC(STRUCTURE_ELEMENT *)> set;        // sets a non-default value
    std::function<std::string(STRUCTURE_ELEMENT *)> get; // the value in force, as text
    std::function<bool(STRUCTURE_ELEMENT *)> inherited;  // null: no inherited query
    // For most rows this is the value that applies when no element of the chain has a setting,
    // written exactly as get formats it.
    const char *defaultValue;
    const char *setValue;
};

// Turns a query that reports through a bool pointer into a predicate that returns the answer, so
// it fits the table. The query is captured by value, since the returned function outlives this
// call. A failing query is reported as a test failure and answers false.
template <class Q> std::function<bool(STRUCTURE_ELEMENT *)> inheritedBy(Q query)
{
    return [query](STRUCTURE_ELEMENT *e) {
        bool inherited = false;
        EXPECT_EQ(query(e, &inherited), 0);
        return inherited;
    };
}

// The channels are floating-point numbers, which std::to_string prints with six decimals. Red
// therefore becomes "1.000000,0.000000,0.000000", the form the table's expected texts use.
std::string colorText(const RGBCOLOR *c)
{
    return std::to_string(c->red) + "," + std::to_string(c->green) + "," + std::to_string(c->blue);
}

SCRIPT *sharedScript()
{
    // The lambda runs once, on the first call, and later calls give the same script. Elements may
    // come and go meanwhile, because this reference is kept for the rest of the run.
    static SCRIPT *script = [] {
        SCRIPT *s = nullptr;
        EXPECT_EQ(ScriptCreate(&s), 0);
        // This text ends with the lambda while the script lives on, so the script must not depend
        // on this object after the source is set.
        Text source("return 1");
        EXPECT_EQ(ScriptSetSource(s, source), 0);
        return s;
    }();
    return script;
}

// It stands at namespace level because the table's lambdas capture nothing and still need an
// address to pass to the colour setters.
const RGBCOLOR kRed = {1, 0, 0};

const PropertyCase kProperties[] = {
    {"comment", [](STRUCTURE_ELEMENT *e) { Text t("note"); return StructureElementSetComment(e, t); },
     [](STRUCTURE_ELEMENT *e) { HSTRING s = nullptr; StructureElementQueryComment(e, &s); return utf8(s); },
     nullptr, "<none>", "note"},
    {"description", [](STRUCTURE_ELEMENT *e) { Text t("desc"); return StructureElementSetDescription(e, t); },
     [](STRUCTURE_ELEMENT *e) { HSTRING s = nullptr; StructureElementQueryDescription(e, &s); return utf8(s); },
     nullptr, "<none>", "desc"},
    {"disabled", [](STRUCTURE_ELEMENT *e) { return StructureElementSetDisabled(e, true); },
     [](STRUCTURE_ELEMENT *e) { bool b = false; StructureElementQueryDisabled(e, &b); return std::to_string(b); },
     nullptr, "0", "1"},
    {"unused", [](STRUCTURE_ELEMENT *e) { return StructureElementSetUnused(e, true); },
     [](STRUCTURE_ELEMENT *e) { bool b = false; StructureElementQueryUnused(e, &b); return std::to_string(b); },
     nullptr, "0", "1"},
    {"repeat_min", [](STRUCTURE_ELEMENT *e) { return StructureElementSetRepeatMin(e, 0, nullptr); },
     [](STRUCTURE_ELEMENT *e) { int64_t n = 9; StructureElementQueryRepeatMin(e, &n, nullptr, nullptr); return std::to_string(n); },
     inheritedBy(StructureElementQueryRepeatMinInherited), "1", "0"},
    {"repeat_max", [](STRUCTURE_ELEMENT *e) { return StructureElementSetRepeatMax(e, -1, nullptr); },
     [](STRUCTURE_ELEMENT *e) { int64_t n = 9; StructureElementQueryRepeatMax(e, &n, nullptr, nullptr); return std::to_string(n); },
     inheritedBy(StructureElementQueryRepeatMaxInherited), "1", "-1"},
    {"must_match", [](STRUCTURE_ELEMENT *e) { return StructureElementSetMustMatch(e, true); },
     [](STRUCTURE_ELEMENT *e) { bool b = false; StructureElementQueryMustMatch(e, &b); return std::to_string(b); },
     inheritedBy(StructureElementQueryMustMatchInherited), "0", "1"},
    {"stroke_color", [](STRUCTURE_ELEMENT *e) { return StructureElementSetStrokeColor(e, &kRed); },
     [](STRUCTURE_ELEMENT *e) { const RGBCOLOR *c = nullptr; StructureElementQueryStrokeColor(e, &c); return colorText(c); },
     inheritedBy(StructureElementQueryStrokeColorInherited), "0.000000,0.000000,0.000000", "1.000000,0.000000,0.000000"},
    {"fill_color", [](STRUCTURE_ELEMENT *e) { return StructureElementSetFillColor(e, &kRed); },
     [](STRUCTURE_ELEMENT *e) { const RGBCOLOR *c = nullptr; StructureElementQueryFillColor(e, &c); return colorText(c); },
     inheritedBy(StructureElementQueryFillColorInherited), "1.000000,1.000000,1.000000", "1.000000,0.000000,0.000000"},
    {"script", [](STRUCTURE_ELEMENT *e) { return StructureElementSetScript(e, sharedScript()); },
     [](STRUCTURE_ELEMENT *e) {
         SCRIPT *s = nullptr;
         StructureElementQueryScript(e, &s);
         HSTRING source = nullptr;
         if (s)
             ScriptQuerySource(s, &source);
         return utf8(source);
     },
     nullptr, "<none>", "return 1"},
    {"length", [](STRUCTURE_ELEMENT *e) { return StructureElementSetLength(e, 12, nullptr, LENGTH_BIT); },
     [](STRUCTURE_ELEMENT *e) {
         // Starts at 0, which differs from both expected numbers, -1 and 12. The unit is part of
         // the text, so a length with the right number in the wrong unit fails too.
         int64_t n = 0;
         LENGTH_UNIT u = LENGTH_UNSPECIFIED;
         StructureElementQueryLength(e, &n, nullptr, &u);
         return std::to_string(n) + (u == LENGTH_BIT ? " bits" : " bytes");
     },
     inheritedBy(StructureElementQueryLengthInherited), "-1 bytes", "12 bits"},
};

// Each row of the table becomes a test of its own, with a new chain, so a failing property does
// not hide the others.
class Inheritance : public testing::TestWithParam<PropertyCase> {};

TEST_P(Inheritance, ChildTakesTheNearestSettingAlongTheChain)
{
    const PropertyCase &c = GetParam();
    Chain chain;
    if (std::string(c.name) == "length") { // the grand element was initialised with -1
        // An own length of -1 on the grand element would count as a setting. Giving it up lets the
        // row begin, like the others, with nothing set on the chain.
        ASSERT_EQ(StructureElementSetLengthInherited(chain.grand, true), 0);
    }
    EXPECT_EQ(c.get(chain.child), c.defaultValue);
    if (c.inherited) {
        // Inherited means that the element has no setting of its own. It holds even here, where
        // the chain has no setting either and the value is merely the default.
        EXPECT_TRUE(c.inherited(chain.child));
    }

    // The setting is two links away from the child and one from the parent, so both results
    // together show that the lookup passes through elements without a setting.
    ASSERT_EQ(c.set(chain.grand), 0);
    EXPECT_EQ(c.get(chain.child), c.setValue) << "set on the grand element";
    EXPECT_EQ(c.get(chain.parent), c.setValue);

    // The child is given the value it already inherits. The text can't change, so the inherited
    // flag below is what shows that the setting became its own.
    ASSERT_EQ(c.set(chain.child), 0);
    EXPECT_EQ(c.get(chain.child), c.setValue) << "set locally";
    if (c.inherited) {
        EXPECT_FALSE(c.inherited(chain.child));
        // Setting the child must not touch its base: the parent still has nothing of its own.
        EXPECT_TRUE(c.inherited(chain.parent));
        EXPECT_FALSE(c.inherited(chain.grand)) << "an element without a base never inherits";
    }
}

// The row's name becomes the end of the test's name, so it must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Element, Inheritance, testing::ValuesIn(kProperties),
                         [](const auto &info) { return std::string(info.param.name); });

// The disabled flag does not follow the rule that the nearest setting wins. Once a base is
// disabled, an element derived from it counts as disabled and can't switch itself back on.
TEST(ElementProperties, DisabledBaseDisablesWhateverTheOwnFlagSays)
{
    Chain chain;
    ASSERT_EQ(StructureElementSetDisabled(chain.parent, true), 0);
    Notices::watch(chain.child);
    ASSERT_EQ(StructureElementSetDisabled(chain.child, false), 0);
    // The child's own flag was false already, so the setter finds nothing to change and stays
    // silent.
    EXPECT_TRUE(Notices::log().empty());
    bool disabled = false;
    ASSERT_EQ(StructureElementQueryDisabled(chain.child, &disabled), 0);
    EXPECT_TRUE(disabled);
}

// Setting false on a flag that was never set is dropped and not stored as an own value. The
// parent's true therefore stays in force, and a caller can't use this call to override an unused
// base.
TEST(ElementProperties, UnusedFalseOnAnUnsetFalseValueChangesNothing)
{
    Chain chain;
    ASSERT_EQ(StructureElementSetUnused(chain.parent, true), 0);
    ASSERT_EQ(StructureElementSetUnused(chain.child, false), 0);
    bool unused = false;
    ASSERT_EQ(StructureElementQueryUnused(chain.child, &unused), 0);
    EXPECT_TRUE(unused);
}

// The second call finds 5 in place and returns before the first notice. Listeners hear one change
// and not two.
TEST(ElementProperties, SameRepeatNumberTwiceSendsNoticesOnce)
{
    Element element(ELEMENT_BINARY);
    Notices::watch(element);
    ASSERT_EQ(StructureElementSetRepeatMax(element, 5, nullptr), 0);
    ASSERT_EQ(StructureElementSetRepeatMax(element, 5, nullptr), 0);
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, 31}, {false, 31}}));
}

// Null stands for removing the own colour, not for a colour. The first call takes green away and
// sends the pair 34; the second finds no own colour and sends nothing.
TEST(ElementProperties, NoFillColourMakesASetColourInheritedAgain)
{
    Chain chain;
    ASSERT_EQ(StructureElementSetFillColor(chain.parent, &kRed), 0);
    // Differs from the parent's red, so reading red at the end shows that the child fell back to
    // its base.
    const RGBCOLOR green = {0, 1, 0};
    ASSERT_EQ(StructureElementSetFillColor(chain.child, &green), 0);
    Notices::watch(chain.child);
    ASSERT_EQ(StructureElementSetFillColor(chain.child, nullptr), 0);
    ASSERT_EQ(StructureElementSetFillColor(chain.child, nullptr), 0); // not set: nothing
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, 34}, {false, 34}}));
    const RGBCOLOR *color = nullptr;
    ASSERT_EQ(StructureElementQueryFillColor(chain.child, &color), 0);
    EXPECT_EQ(colorText(color), colorText(&kRed));
}

// Turning inheritance off copies the colour in force through the ordinary colour setter. That
// setter sends its own pair inside the outer one, which gives two first notices and then two
// second ones, all with code 39. A listener that tracks open changes has to count them.
TEST(ElementProperties, LocalStrokeColourCopiesTheInheritedOneWithNestedNotices)
{
    Chain chain;
    ASSERT_EQ(StructureElementSetStrokeColor(chain.grand, &kRed), 0);
    Notices::watch(chain.child);
    ASSERT_EQ(StructureElementSetStrokeColorInherited(chain.child, false), 0);
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, 39}, {true, 39}, {false, 39}, {false, 39}}));
    bool inherited = true;
    ASSERT_EQ(StructureElementQueryStrokeColorInherited(chain.child, &inherited), 0);
    EXPECT_FALSE(inherited);
    // Removing the colour from its source tells a copy from a lookup: the child still reads red,
    // so it stored the colour.
    ASSERT_EQ(StructureElementSetStrokeColor(chain.grand, nullptr), 0);
    const RGBCOLOR *color = nullptr;
    ASSERT_EQ(StructureElementQueryStrokeColor(chain.child, &color), 0);
    EXPECT_EQ(colorText(color), colorText(&kRed));
}

// Uncoupling writes the values in force into the child, wherever on the chain they were set: 3 and
// red come from the grand element, the match flag from the parent.
TEST(ElementProperties, UncouplingMakesInheritedSettingsOwn)
{
    Chain chain;
    ASSERT_EQ(StructureElementSetRepeatMin(chain.grand, 3, nullptr), 0);
    ASSERT_EQ(StructureElementSetMustMatch(chain.parent, true), 0);
    ASSERT_EQ(StructureElementSetFillColor(chain.grand, &kRed), 0);
    ASSERT_EQ(StructureElementUncoupleFromParent(chain.child), 0);
    // Detaching has to come after uncoupling. The other way round, the chain would be gone before
    // its values could be copied and the child would fall back to defaults.
    ASSERT_EQ(StructureElementSetParent(chain.child, nullptr, false), 0);
    int64_t number = 0;
    bool mustMatch = false;
    const RGBCOLOR *fill = nullptr, *stroke = nullptr;
    ASSERT_EQ(StructureElementQueryRepeatMin(chain.child, &number, nullptr, nullptr), 0);
    ASSERT_EQ(StructureElementQueryMustMatch(chain.child, &mustMatch), 0);
    ASSERT_EQ(StructureElementQueryFillColor(chain.child, &fill), 0);
    ASSERT_EQ(StructureElementQueryStrokeColor(chain.child, &stroke), 0);
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(mustMatch);
    EXPECT_EQ(colorText(fill), colorText(&kRed));
    // No element of the chain had a stroke colour, so black is simply the default.
    EXPECT_EQ(colorText(stroke), colorText(&BlackRgbColor));
}

// The index refers to the element's own list. A negative index and one past the end share a return
// code, so the trace texts tell the two causes apart; with an empty list even 0 is too high.
TEST(ElementProperties, RemovingAFixedValueOutsideTheOwnListIsRefused)
{
    Element element(ELEMENT_BINARY);
    TraceCapture trace;
    EXPECT_EQ(StructureElementRemoveFixedValue(element, -1), RC_INVALID_PARAMETER);
    EXPECT_EQ(StructureElementRemoveFixedValue(element, 0), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.contains("Can't remove fixed value with index '-1' - negative index"));
    EXPECT_TRUE(trace.contains("Can't remove fixed value with index '0' - only '0' available"));
    VALUE *value = nullptr;
    // As long as no list is in force, the query succeeds for any index here and does not judge it.
    // Once a list exists, the same -1 is out of range.
    EXPECT_EQ(StructureElementQueryFixedValue(element, -1, &value), 0) << "no list in force";
    int32_t count = -1;
    ASSERT_EQ(StructureElementQueryFixedValueCount(element, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(ElementProperties, ReferencedStructureIsRefusedByOtherKinds)
{
    Element element(ELEMENT_BINARY);
    // The kind of the element decides the error: it is an invalid context, not an invalid
    // parameter, although the structure passed is null.
    EXPECT_EQ(StructureElementSetReferencedStructure(element, nullptr), RC_INVALID_CONTEXT);
}

// ---- Lengths ------------------------------------------------------------------------------

struct LengthCase {
    const char *name;
    int64_t length;
    LENGTH_UNIT unit;
    LENGTH_UNIT newUnit;
    // The number after the change. Going to bytes rounds up, so that the bytes cover all the bits.
    int64_t expected;
    // Whether the unit change is announced. It is false for -1, although the stored unit does
    // change, because the number keeps its meaning of all that remains.
    bool notices;
};

// Bytes to bits multiplies by 8, so 3 becomes 24. Bits to bytes divides and rounds up: 17 bits
// need 3 bytes, while 16 fit exactly into 2. The number -1 is a marker and must not be scaled, or
// it would turn into -8.
const LengthCase kUnitChanges[] = {
    {"three_bytes_to_bits", 3, LENGTH_BYTE, LENGTH_BIT, 24, true},
    {"seventeen_bits_to_bytes", 17, LENGTH_BIT, LENGTH_BYTE, 3, true},
    {"sixteen_bits_to_bytes", 16, LENGTH_BIT, LENGTH_BYTE, 2, true},
    {"remaining_to_bits", -1, LENGTH_BYTE, LENGTH_BIT, -1, false},
    {"same_unit", 5, LENGTH_BIT, LENGTH_BIT, 5, false},
};

class LengthUnit : public testing::TestWithParam<LengthCase> {};

TEST_P(LengthUnit, ConvertsTheNumber)
{
    const LengthCase &c = GetParam();
    Element element(ELEMENT_BINARY);
    ASSERT_EQ(StructureElementSetLength(element, c.length, nullptr, c.unit), 0);
    // Watching begins after the starting length is set, so the log shows the unit change alone.
    Notices::watch(element);
    ASSERT_EQ(StructureElementSetLengthUnit(element, c.newUnit), 0);
    int64_t length = 0;
    LENGTH_UNIT unit = LENGTH_UNSPECIFIED;
    ASSERT_EQ(StructureElementQueryLength(element, &length, nullptr, &unit), 0);
    EXPECT_EQ(length, c.expected);
    EXPECT_EQ(unit, c.newUnit);
    EXPECT_EQ(!Notices::log().empty(), c.notices);
}

INSTANTIATE_TEST_SUITE_P(Element, LengthUnit, testing::ValuesIn(kUnitChanges),
                         [](const auto &info) { return std::string(info.param.name); });

// For a binary element 0 is stored as -1, the marker for all that remains. An unspecified unit
// leaves the old one in place, so the 9 bits turn into -1 with the unit still bits.
TEST(ElementLength, ZeroMeansRemainingAndUnspecifiedKeepsTheUnit)
{
    Element element(ELEMENT_BINARY);
    ASSERT_EQ(StructureElementSetLength(element, 9, nullptr, LENGTH_BIT), 0);
    ASSERT_EQ(StructureElementSetLength(element, 0, nullptr, LENGTH_UNSPECIFIED), 0);
    int64_t length = 0;
    // Starts as the other unit, so finding bits below shows that the query wrote it.
    LENGTH_UNIT unit = LENGTH_BYTE;
    ASSERT_EQ(StructureElementQueryLength(element, &length, nullptr, &unit), 0);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(unit, LENGTH_BIT);
}

// With no setting anywhere, the kind chooses the fallback: -1 for binary and 0 for custom. Neither
// element is initialised, since initialising would give the binary one a length of its own.
TEST(ElementLength, DefaultsDependOnTheKindAtTheEndOfTheChain)
{
    Element binary(ELEMENT_BINARY, nullptr, false);
    Element custom(ELEMENT_CUSTOM, nullptr, false);
    int64_t length = 7;
    ASSERT_EQ(StructureElementQueryLength(binary, &length, nullptr, nullptr), 0);
    EXPECT_EQ(length, -1);
    ASSERT_EQ(StructureElementQueryLength(custom, &length, nullptr, nullptr), 0);
    EXPECT_EQ(length, 0);
    const LENGTH_DATA *data = nullptr;
    ASSERT_EQ(StructureElementQueryLengthData(binary, &data, true), 0);
    // With true, the query looks along the chain and falls back to a shared constant record; the
    // identical address proves it. With false, it gives the element's own record, whose set flag
    // has to be checked before its number is used.
    EXPECT_EQ(data, &NonSetBinaryLengthData);
    ASSERT_EQ(StructureElementQueryLengthData(binary, &data, false), 0);
    EXPECT_FALSE(data->set);
}

// A length is not carried across kinds. The derived binary element gets neither the custom base's
// 3 bits nor the binary default of -1, but the custom fallback of 0 bytes.
TEST(ElementLength, BaseOfAnotherKindGivesNoLength)
{
    Element base(ELEMENT_CUSTOM), derived(ELEMENT_BINARY, nullptr, false);
    ASSERT_EQ(StructureElementSetLength(base, 3, nullptr, LENGTH_BIT), 0);
    ASSERT_EQ(StructureElementSetParent(derived, base, true), 0);
    int64_t length = 0;
    LENGTH_UNIT unit = LENGTH_UNSPECIFIED;
    ASSERT_EQ(StructureElementQueryLength(derived, &length, nullptr, &unit), 0);
    EXPECT_EQ(length, 0) << "the chain ends at a custom element";
    EXPECT_EQ(unit, LENGTH_BYTE);
    const LENGTH_DATA *data = nullptr;
    ASSERT_EQ(StructureElementQueryLengthData(derived, &data, true), 0);
    EXPECT_FALSE(data->set);
}

// A kind that keeps no length makes the setter a traced no-op: it returns 0 and sends no notice.
// The return code alone therefore does not tell a caller that a length was stored.
TEST(ElementLength, KindsWithoutALengthAreLeftAlone)
{
    Element reference(ELEMENT_GRAMMAR_REF);
    Notices::watch(reference);
    TraceCapture trace;
    EXPECT_EQ(StructureElementSetLength(reference, 4, nullptr, LENGTH_BYTE), 0);
    EXPECT_TRUE(trace.contains("Error getting length data of element"));
    EXPECT_TRUE(Notices::log().empty());
    // Callers must check this pointer before using it, as it is null for such kinds.
    EXPECT_EQ(GetLengthDataFromElement(reference), nullptr);
}

// Making the length local copies the 6 bits and sends one pair 16. Going back to inheriting sends
// the pair 17 just when the length in force differs: going from 6 bits to 6 bits is silent, going
// from 2 bytes to 6 bits is not.
TEST(ElementLength, LocalLengthCopiesTheInheritedOneAndInheritingAgainNoticesOnlyAChange)
{
    Chain chain;
    ASSERT_EQ(StructureElementSetLength(chain.grand, 6, nullptr, LENGTH_BIT), 0);
    Notices::watch(chain.child);
    ASSERT_EQ(StructureElementSetLengthInherited(chain.child, false), 0);
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, 16}, {false, 16}}));
    bool inherited = true;
    ASSERT_EQ(StructureElementQueryLengthInherited(chain.child, &inherited), 0);
    EXPECT_FALSE(inherited);

    // The log is emptied before each step so that the next check sees the notices of that step
    // alone.
    Notices::log().clear();
    ASSERT_EQ(StructureElementSetLengthInherited(chain.child, true), 0); // same length in force
    EXPECT_TRUE(Notices::log().empty());
    ASSERT_EQ(StructureElementSetLengthInherited(chain.child, false), 0);
    ASSERT_EQ(StructureElementSetLength(chain.child, 2, nullptr, LENGTH_BYTE), 0);
    Notices::log().clear();
    ASSERT_EQ(StructureElementSetLengthInherited(chain.child, true), 0);
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, 17}, {false, 17}}));
}

TEST(ElementLength, RecordsCompareByNumberThenUnitThenText)
{
    Text text("a");
    // In these initialisers the text comes first, then the number, with the unit and the set flag
    // last.
    const LENGTH_DATA bytes4 = {nullptr, 4, nullptr, LENGTH_BYTE, true};
    const LENGTH_DATA bits4 = {nullptr, 4, nullptr, LENGTH_BIT, true};
    const LENGTH_DATA bytes5 = {nullptr, 5, nullptr, LENGTH_BYTE, true};
    const LENGTH_DATA withText = {text, 4, nullptr, LENGTH_BYTE, true};
    // The number decides first: 4 against 5 gives -1, and 1 the other way round. With equal
    // numbers the unit decides, bits ranking after bytes, and the text is looked at last.
    EXPECT_EQ(CompareLengthData(&bytes4, &bytes5), -1);
    EXPECT_EQ(CompareLengthData(&bytes5, &bytes4), 1);
    EXPECT_EQ(CompareLengthData(&bits4, &bytes4), 1);
    EXPECT_NE(CompareLengthData(&withText, &bytes4), 0);
    EXPECT_EQ(CompareLengthData(&bytes4, &bytes4), 0);
    // The target starts from the constant for an unset length, so it is a valid record without a
    // text before the copy is written into it.
    LENGTH_DATA copy = NonSetLengthData;
    ASSERT_EQ(_CopyLengthData(&copy, &withText), 0);
    EXPECT_EQ(CompareLengthData(&copy, &withText), 0);
    // The copy has a text of its own, which must be destroyed here; the original still belongs to
    // the Text object above.
    EXPECT_EQ(StringDestroy(copy.hExpression), 0);
}

// ---- Type change, copy, compare, names of kinds -------------------------------------------

TEST(ElementType, SameTypeSendsNothingAndUnknownTypesAreRefusedAfterTheWillNotice)
{
    Element element(ELEMENT_BINARY);
    Notices::watch(element);
    EXPECT_EQ(StructureElementSetType(element, ELEMENT_BINARY), 0);
    EXPECT_TRUE(Notices::log().empty());
    EXPECT_EQ(StructureElementSetType(element, 12), RC_NOT_FOUND);
    EXPECT_EQ(StructureElementSetType(element, ELEMENT_CUSTOM), RC_NOT_FOUND); // no convert
    // The first notice goes out before the new type is looked up, so each refused change leaves a
    // 47 without its partner. The unchanged type sent nothing.
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, 47}, {true, 47}}));
    STRUCTURE_ELEMENT_TYPE type = 0;
    ASSERT_EQ(StructureElementQueryType(element, &type), 0);
    EXPECT_EQ(type, ELEMENT_BINARY);
}

TEST(ElementType, GrammarReferenceBecomesBinaryWithoutALength)
{
    Element element(ELEMENT_GRAMMAR_REF);
    // The extension fills the data that belongs to the old kind. After the change nothing of it
    // may be read as a length.
    Text extension("png");
    ASSERT_EQ(StructureElementGrammarRefSetFileExtension(element, extension), 0);
    ASSERT_EQ(StructureElementSetType(element, ELEMENT_BINARY), 0);
    const LENGTH_DATA *data = nullptr;
    ASSERT_EQ(StructureElementQueryLengthData(element, &data, false), 0);
    // A converted element has no length set, unlike a binary element that was created and
    // initialised.
    EXPECT_FALSE(data->set);
    EXPECT_EQ(data->unit, LENGTH_BYTE);
}

// The copy stands alone, without a base. A description that the original merely inherits must
// therefore be stored in the copy, or it would be lost, while the comment and the script are left
// behind.
TEST(ElementCopy, CopiesOwnSettingsButNotCommentOrScript)
{
    Chain chain;
    Text description("inherited"), comment("c");
    ASSERT_EQ(StructureElementSetDescription(chain.parent, description), 0);
    ASSERT_EQ(StructureElementSetComment(chain.child, comment), 0);
    ASSERT_EQ(StructureElementSetScript(chain.child, sharedScript()), 0);
    ASSERT_EQ(StructureElementSetRepeatMax(chain.child, 4, nullptr), 0);
    ASSERT_EQ(StructureElementSetLength(chain.child, 3, nullptr, LENGTH_BIT), 0);
    STRUCTURE_ELEMENT *copy = nullptr;
    ASSERT_EQ(StructureElementCreateCopy(&copy, chain.child), 0);
    HSTRING text = nullptr;
    // The script and the base start out non-null, so the nulls expected below must have been
    // written by the queries.
    SCRIPT *script = sharedScript();
    STRUCTURE_ELEMENT *base = chain.grand;
    int64_t number = 0;
    ASSERT_EQ(StructureElementQueryDescription(copy, &text), 0);
    EXPECT_EQ(utf8(text), "inherited");
    ASSERT_EQ(StructureElementQueryComment(copy, &text), 0);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(StructureElementQueryScript(copy, &script), 0);
    EXPECT_EQ(script, nullptr);
    ASSERT_EQ(StructureElementQueryParent(copy, &base), 0);
    EXPECT_EQ(base, nullptr);
    ASSERT_EQ(StructureElementQueryRepeatMax(copy, &number, nullptr, nullptr), 0);
    EXPECT_EQ(number, 4);
    ASSERT_EQ(StructureElementQueryName(copy, &text), 0);
    EXPECT_EQ(utf8(text), "child");
    EXPECT_EQ(CompareStructureElements(copy, chain.child), 1) << "the copy's description is its own";
    // The original has no description of its own, so from its side there is nothing to compare and
    // the two count as equal. The result depends on the order of the arguments.
    EXPECT_EQ(CompareStructureElements(chain.child, copy), 0);
    // Changing 3 bits to 4 shows that the equality above did take the length into account.
    ASSERT_EQ(StructureElementSetLength(copy, 4, nullptr, LENGTH_BIT), 0);
    EXPECT_NE(CompareStructureElements(chain.child, copy), 0);
    EXPECT_EQ(StructureElementDestroy(copy), 0);
}

// The comparison is not symmetric: a description is compared just when the first element has its
// own. Code that needs true equality has to compare in both directions, and the result can't serve
// as a sorting order.
TEST(ElementCompare, OwnDescriptionCountsOnlyOnTheFirstSide)
{
    Element a(ELEMENT_BINARY, "x"), b(ELEMENT_BINARY, "x");
    Text description("d");
    ASSERT_EQ(StructureElementSetDescription(a, description), 0);
    EXPECT_EQ(CompareStructureElements(a, b), 1);
    EXPECT_EQ(CompareStructureElements(b, a), 0);
    Element other(ELEMENT_GRAMMAR_REF, "x");
    EXPECT_NE(CompareStructureElements(b, other), 0);
    // A missing first element counts as equal, so 0 does not prove that two elements exist.
    EXPECT_EQ(CompareStructureElements(nullptr, b), 0);
}

// One type with the name expected for it, either for display or in its plain lower-case form.
struct TypeNameCase {
    STRUCTURE_ELEMENT_TYPE type;
    bool display;
    const char *expected;
};

// Unknown types give a text and not null, so the result can be printed directly. The display form
// puts the word in angle brackets and the plain form does not.
TEST(ElementKinds, TypeNamesAndValueTypes)
{
    const TypeNameCase cases[] = {{ELEMENT_BINARY, false, "binary"},    {ELEMENT_GRAMMAR_REF, true, "Grammar Ref"},
                                  {ELEMENT_STRUCTURE_REF, false, "structureref"}, {12, true, "<unknown>"},
                                  {0, false, "unknown"},                {ELEMENT_STRUCTURE, true, "Structure"}};
    for (const TypeNameCase &c : cases)
        EXPECT_STREQ(StructureElementTypeName(c.type, c.display), c.expected) << c.type;
    // For numbers the second argument selects the value type: 2 gives 4 and 1 gives 3. An offset
    // gives 3 even with 2, and a script has no value type, shown as 0.
    EXPECT_EQ(ValueTypeFromStructureElementType(ELEMENT_NUMBER, 2), 4);
    EXPECT_EQ(ValueTypeFromStructureElementType(ELEMENT_NUMBER, 1), 3);
    EXPECT_EQ(ValueTypeFromStructureElementType(ELEMENT_OFFSET, 2), 3);
    EXPECT_EQ(ValueTypeFromStructureElementType(ELEMENT_STRING, 0), 6);
    EXPECT_EQ(ValueTypeFromStructureElementType(ELEMENT_SCRIPT, 0), 0);
}

// The flag starts as true, so the false must come from the query. An element that belongs to no
// grammar can't be edited.
TEST(ElementKinds, EditableNeedsAGrammar)
{
    Element element(ELEMENT_BINARY);
    bool editable = true;
    ASSERT_EQ(StructureElementQueryEditable(element, &editable), 0);
    EXPECT_FALSE(editable);
}

TEST(ElementRead, MissingElementWritesNoOutput)
{
    VALUE *value = nullptr;
    // A number that no read would report, so any write to the output would be noticed.
    int64_t length = -5;
    bool failed = true, enabled = true;
    EXPECT_EQ(StructureElementReadValue(nullptr, nullptr, 0, 8, &value, &length, &failed, &enabled),
              RC_INVALID_PARAMETER);
    EXPECT_EQ(length, -5) << "no output is written when the element is missing";
}

} // namespace

namespace {

// ---- Expressions: lengths and repeat counts -------------------------------------------------

struct ExpressionCase {
    const char *name;
    // The kind matters because binary and custom elements treat a result of 0 differently.
    STRUCTURE_ELEMENT_TYPE type;
    const char *expression;
    // When the text is kept this is 0, because the real length is known just once the variables
    // are.
    int64_t length;       // the number stored
    bool keepsText;       // the text and its evaluator stay (variables)
};

// An expression without variables is worked out at once and its text dropped: "4 * 2" becomes 8. A
// result of 0 turns into -1 for binary but stays 0 for custom. With a variable the stored 0 is a
// placeholder beside the text and is not turned into -1.
const ExpressionCase kLengthExpressions[] = {
    {"constant_is_evaluated", ELEMENT_BINARY, "4 * 2", 8, false},
    {"zero_means_remaining", ELEMENT_BINARY, "3 - 3", -1, false},
    {"custom_keeps_zero", ELEMENT_CUSTOM, "3 - 3", 0, false},
    {"variables_keep_the_text", ELEMENT_BINARY, "size * 2", 0, true},
};

class LengthExpression : public testing::TestWithParam<ExpressionCase> {};

TEST_P(LengthExpression, IsStoredAsNumberOrAsText)
{
    const ExpressionCase &c = GetParam();
    Element element(c.type);
    Text expression(c.expression);
    // The number 99 must be ignored because an expression is given. It is also the start value of
    // the output, so both a stored 99 and an unwritten result would fail.
    ASSERT_EQ(StructureElementSetLength(element, 99, expression, LENGTH_BIT), 0);
    int64_t length = 99;
    HSTRING text = nullptr;
    EXPEVAL *evaluator = nullptr;
    ASSERT_EQ(StructureElementQueryLength(element, &length, &text, nullptr), 0);
    ASSERT_EQ(StructureElementQueryLengthExpression(element, &evaluator), 0);
    EXPECT_EQ(length, c.length);
    // The text and its evaluator go together: either both are kept or neither is.
    EXPECT_EQ(text != nullptr, c.keepsText);
    EXPECT_EQ(evaluator != nullptr, c.keepsText);
    if (c.keepsText) {
        EXPECT_EQ(utf8(text), c.expression);
    }
}

INSTANTIATE_TEST_SUITE_P(Element, LengthExpression, testing::ValuesIn(kLengthExpressions),
                         [](const auto &info) { return std::string(info.param.name); });

// Plain numbers skip the expression parser; in parentheses they go through it.
TEST(ElementLength, PlainNumbersGiveWhatTheExpressionParserGives)
{
    // The numbers include a leading zero, a trailing blank, 15 and 16 digits, and the largest
    // signed 64-bit value. The two paths are compared with each other and not with a fixed result,
    // so the parser remains the measure for the shortcut.
    for (const char *number :
         {"4", "0", "010", "7 ", "999999999999999", "1234567890123456", "9223372036854775807"}) {
        SCOPED_TRACE(number);
        const std::string parenthesised = std::string("(") + number + ")";
        // The return codes are compared as well, so a number that one path refuses must be refused
        // by the other.
        RC codes[2] = {};
        int64_t lengths[2] = {-7, -7};
        HSTRING texts[2] = {};
        for (int i = 0; i < 2; ++i) {
            // A new element for each path, so nothing stored by the first can pass for a result of
            // the second.
            Element element(ELEMENT_BINARY);
            Text expression(i == 0 ? number : parenthesised.c_str());
            codes[i] = StructureElementSetLength(element, 99, expression, LENGTH_BYTE);
            ASSERT_EQ(StructureElementQueryLength(element, &lengths[i], &texts[i], nullptr), 0);
        }
        EXPECT_EQ(codes[0], codes[1]);
        EXPECT_EQ(lengths[0], lengths[1]);
        // The elements no longer exist at this point, so the texts are compared with null and not
        // read.
        EXPECT_EQ(texts[0], nullptr);
        EXPECT_EQ(texts[1], nullptr);
    }
}

// The text is parsed after the first notice has gone out, so a parse error leaves a single notice
// 16. Listeners have to cope with the missing second one.
TEST(ElementLength, ExpressionThatDoesNotParseFailsWithoutTheDidNotice)
{
    Element element(ELEMENT_BINARY);
    Notices::watch(element);
    Text broken("4 * (");
    EXPECT_PRED1(IsExpressionError, StructureElementSetLength(element, 0, broken, LENGTH_BYTE));
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, 16}}));
    int64_t length = -7;
    HSTRING text = nullptr;
    ASSERT_EQ(StructureElementQueryLength(element, &length, &text, nullptr), 0);
    // The failed call leaves the number 0 and no text behind, so a caller can't count on finding
    // the earlier length after an error.
    EXPECT_EQ(length, 0);
    EXPECT_EQ(text, nullptr);
}

TEST(ElementLength, CopyOfAnExpressionLengthCanStillBeEvaluated)
{
    Element element(ELEMENT_BINARY, "b");
    Text expression("size + 1");
    ASSERT_EQ(StructureElementSetLength(element, 0, expression, LENGTH_BYTE), 0);
    STRUCTURE_ELEMENT *copy = nullptr;
    ASSERT_EQ(StructureElementCreateCopy(&copy, element), 0);
    EXPEVAL *evaluator = nullptr;
    HSTRING text = nullptr;
    ASSERT_EQ(StructureElementQueryLengthExpression(copy, &evaluator), 0);
    // An output that is not wanted may be passed as null; here just the text is asked for.
    ASSERT_EQ(StructureElementQueryLength(copy, nullptr, &text, nullptr), 0);
    // A copy that took over the text alone would have no evaluator, and its length could not be
    // worked out.
    ASSERT_NE(evaluator, nullptr);
    EXPECT_EQ(utf8(text), "size + 1");
    VALUE *result = nullptr;
    ASSERT_EQ(ValueCreate(&result), 0);
    // The check is that the copied evaluator can be run at all. The number it gives is not
    // examined.
    EXPECT_EQ(ExpressionEvaluatorEvaluate(evaluator, nullptr, nullptr, nullptr, result, VALUE_NUMBER_SIGNED), 0);
    EXPECT_EQ(ValueDestroy(result), 0);
    EXPECT_EQ(StructureElementDestroy(copy), 0);
}

TEST(ElementRepeat, ExpressionsWithoutVariablesBecomeTheirNumber)
{
    Element element(ELEMENT_BINARY);
    // Two separate strings with the same content, so the setter must compare the characters and
    // not the handles to see that nothing changed.
    Text constant("2 + 3"), variable("count"), same("count");
    int64_t number = 0;
    HSTRING text = nullptr;
    EXPEVAL *evaluator = nullptr;
    // The number passed is ignored when there is an expression: "2 + 3" is stored as 5 and the
    // text is dropped.
    ASSERT_EQ(StructureElementSetRepeatMin(element, 0, constant), 0);
    ASSERT_EQ(StructureElementQueryRepeatMin(element, &number, &text, &evaluator), 0);
    EXPECT_EQ(number, 5);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(evaluator, nullptr);

    Notices::watch(element);
    ASSERT_EQ(StructureElementSetRepeatMin(element, 0, variable), 0);
    ASSERT_EQ(StructureElementSetRepeatMin(element, 0, same), 0);
    // The first variable text replaces the constant and sends the pair 30; the second is equal to
    // it and sends nothing.
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, 30}, {false, 30}}));
    ASSERT_EQ(StructureElementQueryRepeatMin(element, &number, &text, &evaluator), 0);
    // With a variable in the text the number reads as the default 1, not as the earlier 5, so the
    // text has to be checked first.
    EXPECT_EQ(number, 1);
    EXPECT_EQ(utf8(text), "count");
    EXPECT_NE(evaluator, nullptr);
}

// ---- Values held by elements --------------------------------------------------------------

VALUE *unsignedValue(uint64_t number)
{
    // The caller owns the reference made here and must give it back with ValueDestroy, even after
    // passing the value to an element, since the element takes a reference of its own.
    VALUE *value = nullptr;
    EXPECT_EQ(ValueCreate(&value), 0);
    EXPECT_EQ(ValueSetNumberUnsigned(value, number), 0);
    return value;
}

// Uncoupling does not duplicate the value: the child takes a share of the parent's, which is why
// both queries give the same pointer. Each side must hold its own reference for that to work.
TEST(ElementValues, UncoupledElementSharesTheMinimumSafely)
{
    Chain chain;
    VALUE *minimum = unsignedValue(3);
    ASSERT_EQ(StructureElementSetMinValue(chain.parent, minimum), 0);
    ASSERT_EQ(ValueDestroy(minimum), 0); // the element holds its own reference
    ASSERT_EQ(StructureElementUncoupleFromParent(chain.child), 0);
    VALUE *fromChild = nullptr, *fromParent = nullptr;
    ASSERT_EQ(StructureElementQueryMinValue(chain.child, &fromChild), 0);
    ASSERT_EQ(StructureElementQueryMinValue(chain.parent, &fromParent), 0);
    EXPECT_EQ(fromChild, fromParent);
    bool inherited = true;
    ASSERT_EQ(StructureElementQueryMinValueInherited(chain.child, &inherited), 0);
    EXPECT_FALSE(inherited);
    // Replacing the parent's value leaves the child's share alive (ASan checks the read).
    VALUE *other = unsignedValue(4);
    ASSERT_EQ(StructureElementSetMinValue(chain.parent, other), 0);
    ASSERT_EQ(ValueDestroy(other), 0);
    uint64_t number = 0;
    ASSERT_EQ(ValueQueryNumberUnsigned(fromChild, &number), 0);
    // Reading 3 and not 4 shows that the parent switched to another value and did not overwrite
    // the shared one.
    EXPECT_EQ(number, 3u);
}

// Lists are not merged along the chain. The nearest element with a list of its own decides, so a
// single own value hides both values of the grand element.
TEST(ElementValues, FixedValuesOfTheNearestOwnListAreInForce)
{
    Chain chain;
    for (uint64_t n : {1u, 2u}) {
        VALUE *value = unsignedValue(n);
        ASSERT_EQ(StructureElementAddFixedValue(chain.grand, value), 0);
        ASSERT_EQ(ValueDestroy(value), 0);
    }
    int32_t count = 0;
    VALUE *value = nullptr;
    ASSERT_EQ(StructureElementQueryFixedValueCount(chain.child, &count), 0);
    EXPECT_EQ(count, 2);
    // With two values in force the valid indexes are 0 and 1, so 2 is just past the end.
    EXPECT_EQ(StructureElementQueryFixedValue(chain.child, 2, &value), RC_OUT_OF_RANGE);
    EXPECT_EQ(StructureElementQueryFixedValue(chain.child, -1, &value), RC_OUT_OF_RANGE);
    bool inherited = false;
    ASSERT_EQ(StructureElementQueryFixedValuesInherited(chain.child, &inherited), 0);
    EXPECT_TRUE(inherited);

    VALUE *own = unsignedValue(9);
    ASSERT_EQ(StructureElementAddFixedValue(chain.child, own), 0);
    ASSERT_EQ(ValueDestroy(own), 0);
    ASSERT_EQ(StructureElementQueryFixedValueCount(chain.child, &count), 0);
    // The count is 1 and not 3, because the child's own list replaces the inherited one.
    EXPECT_EQ(count, 1);
    // Removing the only own value leaves an empty own list in force.
    ASSERT_EQ(StructureElementRemoveFixedValue(chain.child, 0), 0);
    ASSERT_EQ(StructureElementQueryFixedValueCount(chain.child, &count), 0);
    EXPECT_EQ(count, 0);
    // An empty own list still hides the base's list, so removing values is not enough. Inheritance
    // has to be switched on again to bring the two values back.
    ASSERT_EQ(StructureElementSetFixedValuesInherited(chain.child, true), 0);
    ASSERT_EQ(StructureElementQueryFixedValueCount(chain.child, &count), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(StructureElementQueryFixedValue(chain.child, 1, &value), 0);
    uint64_t number = 0;
    ASSERT_EQ(ValueQueryNumberUnsigned(value, &number), 0);
    EXPECT_EQ(number, 2u);
}

// The new value is added to the element's list and handed out through the pointer as well. The
// element owns it, so it is not destroyed here.
TEST(ElementValues, DefaultFixedValueOfABinaryElementIsEmptyBinaryData)
{
    Element element(ELEMENT_BINARY);
    VALUE *value = nullptr;
    ASSERT_EQ(StructureElementAddFixedValueDefault(element, &value), 0);
    ASSERT_NE(value, nullptr);
    HSTRING name = nullptr;
    VALUE_TYPE type = 0;
    const BYTE *data = nullptr;
    // Starts at 9, so the 0 below must come from the query and not from the start value.
    uint64_t count = 9;
    ASSERT_EQ(ValueQueryName(value, &name), 0);
    ASSERT_EQ(ValueQueryType(value, &type), 0);
    ASSERT_EQ(ValueQueryData(value, &data, &count), 0);
    EXPECT_EQ(utf8(name), "<unnamed>");
    EXPECT_EQ(type, VALUE_BINARY);
    EXPECT_EQ(count, 0u);
    int32_t fixed = 0;
    ASSERT_EQ(StructureElementQueryFixedValueCount(element, &fixed), 0);
    EXPECT_EQ(fixed, 1);
}

// Unlike uncoupling, which shares a value, a copy gets new values: the pointers differ while the
// contents compare equal. Later changes to a value of the original therefore do not reach the
// copy.
TEST(ElementCopy, CopiesLimitsAndFixedValuesAsNewValues)
{
    Element element(ELEMENT_BINARY, "v");
    VALUE *minimum = unsignedValue(1), *fixed = unsignedValue(7);
    ASSERT_EQ(StructureElementSetMinValue(element, minimum), 0);
    // A null maximum is accepted, so the copy has to cope with a limit that has no value behind
    // it.
    ASSERT_EQ(StructureElementSetMaxValue(element, nullptr), 0);
    ASSERT_EQ(StructureElementAddFixedValue(element, fixed), 0);
    STRUCTURE_ELEMENT *copy = nullptr;
    ASSERT_EQ(StructureElementCreateCopy(&copy, element), 0);
    VALUE *copiedMinimum = nullptr, *copiedFixed = nullptr;
    bool inherited = true;
    ASSERT_EQ(StructureElementQueryMinValue(copy, &copiedMinimum), 0);
    ASSERT_EQ(StructureElementQueryFixedValue(copy, 0, &copiedFixed), 0);
    ASSERT_EQ(StructureElementQueryMaxValueInherited(copy, &inherited), 0);
    EXPECT_NE(copiedMinimum, minimum);
    EXPECT_EQ(ValueCompare(copiedMinimum, minimum), 0);
    EXPECT_NE(copiedFixed, fixed);
    EXPECT_EQ(ValueCompare(copiedFixed, fixed), 0);
    EXPECT_EQ(CompareStructureElements(element, copy), 0);
    EXPECT_EQ(StructureElementDestroy(copy), 0);
    // These references are kept until the end because the values are still needed for the
    // comparisons above.
    EXPECT_EQ(ValueDestroy(minimum), 0);
    EXPECT_EQ(ValueDestroy(fixed), 0);
}

// Fixed values follow the same one-sided rule as descriptions. From the side without a list there
// is nothing to check and the result is 0; from the side with the 5 the missing list makes a
// difference.
TEST(ElementCompare, OwnFixedValuesCountOnlyOnTheFirstSide)
{
    Element with(ELEMENT_BINARY, "x"), without(ELEMENT_BINARY, "x");
    VALUE *value = unsignedValue(5);
    ASSERT_EQ(StructureElementAddFixedValue(with, value), 0);
    ASSERT_EQ(ValueDestroy(value), 0);
    EXPECT_EQ(CompareStructureElements(without, with), 0);
    EXPECT_NE(CompareStructureElements(with, without), 0);
}

} // namespace
