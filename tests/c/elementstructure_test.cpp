// Structure and structure-reference elements: top-level structures of a grammar, elements that
// hold or refer to structures, their copies, compares and kind changes, and their lifetimes.
#include <string>

#include <gtest/gtest.h>

#include "elementoffset.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "grammartest.h"
#include "tracecapture.h"

namespace {

// Reads the structure an element holds through the library's own query. The result starts as null
// and the check is non-fatal, so a refused query is recorded as a failure and the calling test
// still runs on with whatever the query left in the variable.
HSTRUCTURE HeldStructure(STRUCTURE_ELEMENT *element)
{
    HSTRUCTURE structure = nullptr;
    EXPECT_EQ(StructureElementStructureQueryStructure(element, &structure), 0);
    return structure;
}

// The counterpart of HeldStructure for elements that refer to a structure instead of holding one.
// Null is also a valid answer here, for a cleared or unresolved reference, so the result code is
// checked separately from the handle.
HSTRUCTURE ReferencedStructure(STRUCTURE_ELEMENT *element)
{
    HSTRUCTURE structure = nullptr;
    EXPECT_EQ(StructureElementStructureRefQueryStructure(element, &structure), 0);
    return structure;
}

// Turns the library's string handle into a std::string, so that tests compare names by content and
// not by handle.
std::string NameOf(HSTRUCTURE structure)
{
    HSTRING name = nullptr;
    EXPECT_EQ(StructureQueryName(structure, &name), 0);
    return utf8(name);
}

// ---- Top-level structures ------------------------------------------------------------------

TEST(GrammarTopLevel, AddedStructuresAreFoundByIndexAndNameAndSitBelowTheRoot)
{
    Grammar grammar;
    Structure header(grammar, "header"), body(grammar, "body");
    // The order of the two calls fixes the positions: header gets index 0 and body index 1, which
    // the lookup by index below relies on.
    ASSERT_EQ(GrammarAddNode(grammar, header), 0);
    ASSERT_EQ(GrammarAddNode(grammar, body), 0);

    int32_t count = 0;
    ASSERT_EQ(GrammarQueryNodeCount(grammar, &count), 0);
    EXPECT_EQ(count, 2);
    HSTRUCTURE second = nullptr;
    ASSERT_EQ(GrammarQueryNodeByIndex(grammar, 1, &second), 0);
    EXPECT_EQ(second, static_cast<HSTRUCTURE>(body));
    HSTRUCTURE found = nullptr;
    bool present = false;
    ASSERT_EQ(GrammarQueryNodeByName(grammar, Text("header"), &found, &present), 0);
    EXPECT_TRUE(present);
    EXPECT_EQ(found, static_cast<HSTRUCTURE>(header));

    HSTRUCTURE root = nullptr, enclosing = nullptr;
    // The grammar has a root structure of its own, which the count of 2 above leaves out. Added
    // structures are enclosed by that root and still report themselves as base structures.
    ASSERT_EQ(GrammarQueryRootNode(grammar, &root), 0);
    ASSERT_EQ(StructureQueryEnclosing(header, &enclosing), 0);
    EXPECT_EQ(enclosing, root);
    bool top = false;
    ASSERT_EQ(StructureQueryIsBaseStructure(body, &top), 0);
    EXPECT_TRUE(top);

    // Inside the root, a structure is represented by an element that holds it. Going from the
    // structure to that element and back through HeldStructure must end at the same handle.
    STRUCTURE_ELEMENT *element = nullptr;
    ASSERT_EQ(StructureQueryReferencingElement(header, &element), 0);
    EXPECT_EQ(HeldStructure(element), static_cast<HSTRUCTURE>(header));
    UNIQUE_ID id = 0;
    ASSERT_EQ(StructureElementQueryUniqueID(element, &id), 0);
    EXPECT_GT(id, 0) << "registering the element draws its unique ID";
}

// Names are unique among siblings. The refused rename must report an invalid context and leave a
// trace message; the accepted one must be visible to lookup by name at once, so the name index has
// to be updated along with the structure.
TEST(GrammarTopLevel, RenamingOntoASiblingIsRefusedAndRenamingFollowsTheIndex)
{
    Grammar grammar;
    Structure a(grammar, "a"), b(grammar, "b");
    ASSERT_EQ(GrammarAddNode(grammar, a), 0);
    ASSERT_EQ(GrammarAddNode(grammar, b), 0);
    // Capturing has to begin before the refused call, since the check after it looks for that
    // call's message.
    TraceCapture trace;
    EXPECT_EQ(StructureSetName(b, Text("a")), RC_INVALID_CONTEXT);
    EXPECT_TRUE(trace.contains("Element of that name exists already in structure"));
    ASSERT_EQ(StructureSetName(b, Text("c")), 0);
    HSTRUCTURE found = nullptr;
    // The last argument, the presence flag, may be null when the caller only needs the handle.
    ASSERT_EQ(GrammarQueryNodeByName(grammar, Text("c"), &found, nullptr), 0);
    EXPECT_EQ(found, static_cast<HSTRUCTURE>(b));
}

// Deleting takes the structure out of the grammar but must not destroy it while its creator still
// holds it. The second add must accept the same handle and put it at index 0 again, with its name
// intact.
TEST(GrammarTopLevel, DeletedStructureCanBeAddedAgain)
{
    Grammar grammar;
    Structure s(grammar, "s");
    ASSERT_EQ(GrammarAddNode(grammar, s), 0);
    ASSERT_EQ(GrammarDeleteNodeAtIndex(grammar, 0), 0);
    ASSERT_EQ(GrammarAddNode(grammar, s), 0);
    HSTRUCTURE found = nullptr;
    ASSERT_EQ(GrammarQueryNodeByIndex(grammar, 0, &found), 0);
    EXPECT_EQ(found, static_cast<HSTRUCTURE>(s));
    EXPECT_EQ(NameOf(found), "s");
}

TEST(GrammarTopLevel, StructuresOutliveTheirCreatorsInsideTheGrammar)
{
    Grammar grammar;
    {
        // The wrapper leaves scope right after the add, so from the closing brace on only the
        // grammar keeps the structure alive. The name is read afterwards to show that its contents
        // survived too.
        Structure s(grammar, "kept");
        ASSERT_EQ(GrammarAddNode(grammar, s), 0);
    }
    HSTRUCTURE found = nullptr;
    ASSERT_EQ(GrammarQueryNodeByIndex(grammar, 0, &found), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(NameOf(found), "kept");
}

// Asking a structure for its referencing element works before the structure is placed anywhere.
// The test uses a raw handle so that the single destroy call is the last release; if element and
// structure kept each other alive, both would leak.
TEST(GrammarTopLevel, ReferencingElementThatIsNeverPlacedDoesNotKeepItsStructure)
{
    Grammar grammar;
    HSTRUCTURE s = nullptr;
    ASSERT_EQ(StructureCreate(&s, grammar), 0);
    STRUCTURE_ELEMENT *element = nullptr;
    ASSERT_EQ(StructureQueryReferencingElement(s, &element), 0);
    EXPECT_EQ(StructureDestroy(s), 0); // LeakSanitizer checks that both are gone
}

// ---- Structure elements --------------------------------------------------------------------

TEST(StructureElement, HoldsItsStructureAndDerivedElementsShowTheBasesStructure)
{
    Grammar grammar;
    Structure first(grammar, "first"), second(grammar, "second");
    // Created without a name, because this kind takes its name from the structure it holds, as the
    // name check below shows. Until a structure is set, the query succeeds and yields null.
    Element element(ELEMENT_STRUCTURE, nullptr);
    EXPECT_EQ(HeldStructure(element), nullptr);
    ASSERT_EQ(StructureElementStructureSetStructure(element, first), 0);
    EXPECT_EQ(HeldStructure(element), static_cast<HSTRUCTURE>(first));
    HSTRING name = nullptr;
    ASSERT_EQ(StructureElementQueryName(element, &name), 0);
    EXPECT_EQ(utf8(name), "first") << "the element is named as its structure";

    // Setting a second structure replaces the first; an element holds one at a time.
    ASSERT_EQ(StructureElementStructureSetStructure(element, second), 0);
    EXPECT_EQ(HeldStructure(element), static_cast<HSTRUCTURE>(second));

    Element derived(ELEMENT_STRUCTURE, nullptr);
    // The derived element has no structure of its own, so the query must answer with the one its
    // parent holds at that moment, which is second and no longer first.
    ASSERT_EQ(StructureElementSetParent(derived, element, false), 0);
    EXPECT_EQ(HeldStructure(derived), static_cast<HSTRUCTURE>(second));
    // Takes the parent link away before the wrappers release the two elements at the end of the
    // scope.
    ASSERT_EQ(StructureElementSetParent(derived, nullptr, false), 0);
}

// Null arguments give an invalid parameter, while an element of another kind gives an invalid
// context.
TEST(StructureElement, ArgumentErrors)
{
    Grammar grammar;
    Structure s(grammar, "s");
    Element number(ELEMENT_NUMBER, "n");
    TraceCapture trace;
    EXPECT_EQ(StructureElementStructureSetStructure(nullptr, s), RC_INVALID_PARAMETER);
    EXPECT_EQ(StructureElementStructureSetStructure(number, s), RC_INVALID_CONTEXT);
    // Both things are wrong here, the element's kind and the null output. The expected code shows
    // that the null output is reported first.
    EXPECT_EQ(StructureElementStructureQueryStructure(number, nullptr), RC_INVALID_PARAMETER);
    STRUCTURE_ELEMENT *made = nullptr;
    EXPECT_EQ(StructureElementCreateStructure(&made, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(made, nullptr);
}

TEST(StructureElement, CopyHoldsADeepCopyAndComparesEqualUntilItChanges)
{
    Grammar grammar;
    Structure outer(grammar, "outer");
    Structure nested(grammar, "nested");
    Element leaf(ELEMENT_NUMBER, "count");
    ASSERT_EQ(StructureAppendElement(nested, leaf, nullptr), 0);
    STRUCTURE_ELEMENT *element = nullptr;
    ASSERT_EQ(StructureElementCreateStructure(&element, nested), 0);
    ASSERT_EQ(StructureAppendElement(outer, element, nullptr), 0);
    // Gives up the creator's hold only. The element has been appended to outer, which keeps it
    // alive, so it can still be copied and compared below.
    ASSERT_EQ(StructureElementDestroy(element), 0);

    STRUCTURE_ELEMENT *copy = nullptr;
    ASSERT_EQ(StructureElementCreateCopy(&copy, element), 0);
    HSTRUCTURE copied = HeldStructure(copy);
    ASSERT_NE(copied, nullptr);
    // A different handle with the same name and element count shows that the nested structure was
    // duplicated, not shared. The comparison must therefore look at contents, because comparing
    // handles would already call the two elements different.
    EXPECT_NE(copied, static_cast<HSTRUCTURE>(nested));
    EXPECT_EQ(NameOf(copied), "nested");
    int32_t count = 0;
    ASSERT_EQ(StructureQueryElementCount(copied, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(CompareStructureElements(copy, element), 0);

    // The change goes to the copy's structure alone. The elements themselves stay untouched, so a
    // difference can only be found by comparing the structures they hold.
    ASSERT_EQ(StructureSetDescription(copied, Text("changed")), 0);
    EXPECT_NE(CompareStructureElements(copy, element), 0);
    ASSERT_EQ(StructureElementDestroy(copy), 0);
}

TEST(StructureElement, CopyInsideAStructureStandsForItsStructure)
{
    Grammar grammar;
    Structure outer(grammar, "outer"), nested(grammar, "nested");
    STRUCTURE_ELEMENT *element = nullptr;
    ASSERT_EQ(StructureElementCreateStructure(&element, nested), 0);
    STRUCTURE_ELEMENT *copy = nullptr;
    ASSERT_EQ(StructureElementCreateCopy(&copy, element), 0);
    // The original goes away before the copy is placed, so the copy must not depend on it.
    ASSERT_EQ(StructureElementDestroy(element), 0);
    ASSERT_EQ(StructureAppendElement(outer, copy, nullptr), 0);
    STRUCTURE_ELEMENT *referencing = nullptr;
    // The copied structure must name the copy as its referencing element, not the destroyed
    // original and not a newly made element.
    ASSERT_EQ(StructureQueryReferencingElement(HeldStructure(copy), &referencing), 0);
    EXPECT_EQ(referencing, copy);
    ASSERT_EQ(StructureElementDestroy(copy), 0);
}

// ---- Structure references ------------------------------------------------------------------

TEST(StructureReference, RefersToAStructureWithNoticesAndCopiesShareIt)
{
    Grammar grammar;
    Structure target(grammar, "target");
    Element reference(ELEMENT_STRUCTURE_REF, "ref");
    // Watching starts before the first change, so that the log holds the complete sequence.
    Notices::watch(reference);
    ASSERT_EQ(StructureElementStructureRefSetStructure(reference, target), 0);
    // Repeats the call with an unchanged target. Only the first call may add entries, which leaves
    // the expected log at two: one with the flag true, then one with it false.
    ASSERT_EQ(StructureElementStructureRefSetStructure(reference, target), 0);
    const std::vector<std::pair<bool, int>> expected = {{true, 44}, {false, 44}};
    EXPECT_EQ(Notices::log(), expected) << "the same structure again sends nothing";
    EXPECT_EQ(ReferencedStructure(reference), static_cast<HSTRUCTURE>(target));
    HSTRING name = nullptr;
    ASSERT_EQ(StructureElementStructureRefQueryName(reference, &name), 0);
    EXPECT_EQ(utf8(name), "target");

    // Unlike an element that holds a structure, a copied reference points to the very same target;
    // nothing is duplicated.
    STRUCTURE_ELEMENT *copy = nullptr;
    ASSERT_EQ(StructureElementCreateCopy(&copy, reference), 0);
    EXPECT_EQ(ReferencedStructure(copy), static_cast<HSTRUCTURE>(target));
    ASSERT_EQ(StructureElementDestroy(copy), 0);

    ASSERT_EQ(StructureElementStructureRefSetStructure(reference, nullptr), 0);
    EXPECT_EQ(ReferencedStructure(reference), nullptr);
}

// The target is stored under one kind and read under another. Each kind has its own query, so the
// change of type has to carry the target over in both directions.
TEST(StructureReference, KindChangesToOffsetAndBackKeepTheStructure)
{
    Grammar grammar;
    Structure target(grammar, "target");
    Element reference(ELEMENT_STRUCTURE_REF, "ref");
    ASSERT_EQ(StructureElementStructureRefSetStructure(reference, target), 0);
    ASSERT_EQ(StructureElementSetType(reference, ELEMENT_OFFSET), 0);
    HSTRUCTURE viaOffset = nullptr;
    ASSERT_EQ(StructureElementOffsetQueryReferencedStructure(reference, &viaOffset), 0);
    EXPECT_EQ(viaOffset, static_cast<HSTRUCTURE>(target));
    ASSERT_EQ(StructureElementSetType(reference, ELEMENT_STRUCTURE_REF), 0);
    EXPECT_EQ(ReferencedStructure(reference), static_cast<HSTRUCTURE>(target));
}

TEST(StructureReference, NamesAreResolvedInTheGrammarOnceTheElementIsPlaced)
{
    Grammar grammar;
    Structure target(grammar, "target"), holder(grammar, "holder");
    // Both structures must be in the grammar: target so that its name can be found, holder so that
    // an element inside it can reach the grammar for the lookup.
    ASSERT_EQ(GrammarAddNode(grammar, target), 0);
    ASSERT_EQ(GrammarAddNode(grammar, holder), 0);

    Element loose(ELEMENT_STRUCTURE_REF, "loose");
    // This succeeds without any lookup result. The element is in no structure, so the text itself
    // is stored and the referenced structure stays null.
    ASSERT_EQ(StructureElementStructureRefSetName(loose, Text("somewhere")), 0);
    HSTRING name = nullptr;
    ASSERT_EQ(StructureElementStructureRefQueryName(loose, &name), 0);
    EXPECT_EQ(utf8(name), "somewhere") << "outside a structure the name is kept";
    EXPECT_EQ(ReferencedStructure(loose), nullptr);

    STRUCTURE_ELEMENT *placed = holder.add(ELEMENT_STRUCTURE_REF, "placed");
    ASSERT_EQ(StructureElementStructureRefSetName(placed, Text("target")), 0);
    EXPECT_EQ(ReferencedStructure(placed), static_cast<HSTRUCTURE>(target));

    TraceCapture trace;
    // An unknown name is no error: the call returns 0 and only traces a message. It still drops
    // the earlier reference to target, so a caller that needs the link must query it afterwards.
    ASSERT_EQ(StructureElementStructureRefSetName(placed, Text("later")), 0);
    EXPECT_TRUE(trace.contains("Structure with name 'later' not found in grammar - maybe forward reference"));
    EXPECT_EQ(ReferencedStructure(placed), nullptr);
    ASSERT_EQ(StructureElementStructureRefQueryName(placed, &name), 0);
    EXPECT_EQ(utf8(name), "<none>") << "a name that was not found is not kept";
}

TEST(StructureReference, StructureReferringToItselfIsReleasedWithTheGrammar)
{
    Grammar grammar;
    Structure list(grammar, "list");
    ASSERT_EQ(GrammarAddNode(grammar, list), 0);
    // The element lives inside the structure it will refer to, which makes a cycle. If the
    // reference kept its target alive, the structure could not be released together with the
    // grammar.
    STRUCTURE_ELEMENT *next = list.add(ELEMENT_STRUCTURE_REF, "next");
    ASSERT_EQ(StructureElementStructureRefSetStructure(next, list), 0);
    EXPECT_EQ(ReferencedStructure(next), static_cast<HSTRUCTURE>(list)); // LeakSanitizer checks the rest
}

} // namespace
