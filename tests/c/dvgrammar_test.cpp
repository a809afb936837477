// Grammars: metadata and its notices, suspension and filtering of notices, unique IDs, file
// extensions, scripts, start structures and lifetimes.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elementcustom.h"
#include "elementscript.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "grammartest.h"
#include "tracecapture.h"

namespace {

using Notices = std::vector<Notice>;

// The notices of one completed change: the entry with true comes before it, the one with false
// after it, both with the same kind and flags. Comparing a whole record with this pair also proves
// that nothing else was sent in between.
Notices Pair(int kind, uint64_t flags)
{
    return {{true, kind, flags}, {false, kind, flags}};
}

TEST(GrammarMetadata, TextSettersSendNoticesOnlyForRealChanges)
{
    Grammar grammar;
    GrammarNotices &notices = grammar.watch();
    // Two separately made strings with the same content: setting the second over the first must
    // stay silent, so the setter has to go by the text. The later change to nullptr is a real one,
    // as a name is stored by then.
    Text name("formats"), same("formats"), empty("");
    ASSERT_EQ(GrammarSetName(grammar, empty), 0);
    EXPECT_TRUE(notices.entries.empty()) << "empty over none";
    ASSERT_EQ(GrammarSetName(grammar, name), 0);
    ASSERT_EQ(GrammarSetName(grammar, same), 0);
    EXPECT_EQ(notices.entries, Pair(GRAMMAR_CHANGE_NAME, 0));
    notices.entries.clear();
    ASSERT_EQ(GrammarSetName(grammar, nullptr), 0);
    EXPECT_EQ(notices.entries, Pair(GRAMMAR_CHANGE_NAME, 0));
    notices.entries.clear();
    // Unlike the name, the location tells an empty text from none: the same empty string that was
    // silent for the name gives a full pair here.
    ASSERT_EQ(GrammarSetLocation(grammar, empty), 0);
    EXPECT_EQ(notices.entries, Pair(GRAMMAR_CHANGE_LOCATION, 0)) << "an empty location is a change";
}

TEST(GrammarMetadata, FailingObserverStopsTheChangeBeforeIt)
{
    Grammar grammar;
    GrammarNotices &notices = grammar.watch();
    GrammarNotices later;
    // Registered after the refusing observer, so it shows how far a refused change gets. The
    // refusal ends the round at once: this observer does not even hear the announcement.
    ASSERT_EQ(GrammarAddChangedCallback(grammar, GrammarNotices::record, &later), 0);
    notices.refuse = RC_CANCELED;
    Text name("refused");
    EXPECT_EQ(GrammarSetName(grammar, name), RC_CANCELED);
    HSTRING stored = nullptr;
    ASSERT_EQ(GrammarQueryName(grammar, &stored), 0);
    EXPECT_EQ(stored, nullptr);
    // The single entry is the announcement that was refused. No closing notice follows, and the
    // code of the observer comes back from the setter unchanged.
    EXPECT_EQ(notices.entries.size(), 1u);
    EXPECT_TRUE(later.entries.empty());
}

TEST(GrammarMetadata, FileExtensionsAreSplitAtSpacesAndCommas)
{
    Grammar grammar;
    // "da" is only the start of the listed "dat", so it must not match: whole extensions are
    // compared, not parts of the list's text.
    Text dat("dat"), img("img"), da("da");
    bool contains = true;
    ASSERT_EQ(GrammarContainsFileExtension(grammar, dat, &contains), 0);
    EXPECT_FALSE(contains);
    // Mixes both separators: the comma and space after "bin" and the lone space before "img".
    // "bin, dat img" must give three extensions, with no stray blank left on "dat".
    Text list("bin, dat img");
    ASSERT_EQ(GrammarSetFileExtension(grammar, list), 0);
    for (auto [text, expected] : {std::pair<HSTRING, bool>{dat, true}, {img, true}, {da, false}}) {
        ASSERT_EQ(GrammarContainsFileExtension(grammar, text, &contains), 0);
        EXPECT_EQ(contains, expected) << utf8(text);
    }
}

TEST(GrammarIds, RootNodeHasTheFirstIdAndStructuresFollow)
{
    Grammar grammar;
    HSTRUCTURE root = nullptr;
    ASSERT_EQ(GrammarQueryRootNode(grammar, &root), 0);
    // IDs are drawn from the grammar's own counter. Making the grammar already uses 1 for its root
    // node, so the first structure created for it gets 2, even though it was never added to the
    // node list.
    UNIQUE_ID id = 0;
    ASSERT_EQ(StructureQueryUniqueID(root, &id), 0);
    EXPECT_EQ(id, 1);
    Structure s(grammar);
    ASSERT_EQ(StructureQueryUniqueID(s, &id), 0);
    EXPECT_EQ(id, 2);
    HSTRING name = nullptr;
    ASSERT_EQ(StructureQueryName(root, &name), 0);
    EXPECT_EQ(utf8(name), "Root node");
}

// ---- Suspension ------------------------------------------------------------------------------

TEST(GrammarSuspension, CollectedChangesAreSentAsOnePair)
{
    Grammar grammar;
    GrammarNotices &notices = grammar.watch();
    Text name("n"), uti("public.data");
    // Changes made from here on are merged. The pair sent on resuming names only the last kind,
    // here the UTI after the name, so an observer can't conclude from the kind that nothing else
    // changed.
    ASSERT_EQ(GrammarDisableChangeCallback(grammar), 0);
    ASSERT_EQ(GrammarSetName(grammar, name), 0);
    ASSERT_EQ(GrammarSetUTI(grammar, uti), 0);
    EXPECT_TRUE(notices.entries.empty());
    ASSERT_EQ(GrammarEnableChangeCallback(grammar, true), 0);
    EXPECT_EQ(notices.entries, Pair(GRAMMAR_CHANGE_UTI, 0));
}

TEST(GrammarSuspension, NestedSuspensionKeepsWhatTheOuterCollected)
{
    Grammar grammar;
    GrammarNotices &notices = grammar.watch();
    Text name("n");
    ASSERT_EQ(GrammarDisableChangeCallback(grammar), 0);
    ASSERT_EQ(GrammarSetName(grammar, name), 0);
    ASSERT_EQ(GrammarDisableChangeCallback(grammar), 0);
    // Asks for sending, but the outer suspension still holds, so nothing may go out. The name
    // change must survive this inner round and be sent by the second resume, which brings the
    // nesting back to zero.
    ASSERT_EQ(GrammarEnableChangeCallback(grammar, true), 0);
    EXPECT_TRUE(notices.entries.empty());
    ASSERT_EQ(GrammarEnableChangeCallback(grammar, true), 0);
    EXPECT_EQ(notices.entries, Pair(GRAMMAR_CHANGE_NAME, 0));
}

TEST(GrammarSuspension, ResumingWithoutSendingDropsTheCollection)
{
    Grammar grammar;
    GrammarNotices &notices = grammar.watch();
    Text name("n");
    ASSERT_EQ(GrammarDisableChangeCallback(grammar), 0);
    ASSERT_EQ(GrammarSetName(grammar, name), 0);
    ASSERT_EQ(GrammarEnableChangeCallback(grammar, false), 0);
    // An empty round that does ask for sending. It would bring out the name change if the resume
    // above had merely postponed it, so silence here proves that the collection was discarded.
    ASSERT_EQ(GrammarDisableChangeCallback(grammar), 0);
    ASSERT_EQ(GrammarEnableChangeCallback(grammar, true), 0);
    EXPECT_TRUE(notices.entries.empty());
}

TEST(GrammarSuspension, ALastCommentDoesNotHideAnEarlierStructureChange)
{
    Grammar grammar;
    Structure s(grammar);
    GrammarNotices &notices = grammar.watch();
    Text comment("note");
    ASSERT_EQ(GrammarDisableChangeCallback(grammar), 0);
    ASSERT_EQ(StructureSetComment(s, comment), 0);
    ASSERT_EQ(GrammarEnableChangeCallback(grammar, true), 0);
    EXPECT_TRUE(notices.entries.empty()) << "a comment alone needs nothing";

    ASSERT_EQ(GrammarDisableChangeCallback(grammar), 0);
    // Changes something parsing depends on, then a comment comes last. If the last kind simply
    // won, as it does for name and UTI, the pair would be lost like that of the lone comment
    // above; the structure change and its parse flag must prevail.
    ASSERT_EQ(StructureSetAlignment(s, 4), 0);
    ASSERT_EQ(StructureSetComment(s, nullptr), 0);
    ASSERT_EQ(GrammarEnableChangeCallback(grammar, true), 0);
    EXPECT_EQ(notices.entries, Pair(GRAMMAR_CHANGE_STRUCTURE, GRAMMAR_CHANGE_FLAG_PARSE));
}

TEST(GrammarSuspension, EnablingTooOftenIsTracedAndHarmless)
{
    Grammar grammar;
    TraceCapture trace;
    EXPECT_EQ(GrammarEnableChangeCallback(grammar, true), 0);
    EXPECT_TRUE(trace.contains("Change callback more often enabled than disabled"));
    bool enabled = false;
    ASSERT_EQ(GrammarQueryChangeCallbackEnabled(grammar, &enabled), 0);
    EXPECT_TRUE(enabled);
    // One disable must be enough to suspend again. Had the surplus enable pushed the nesting count
    // below zero, this call would only bring it back to zero and the notices would still be on.
    ASSERT_EQ(GrammarDisableChangeCallback(grammar), 0);
    ASSERT_EQ(GrammarQueryChangeCallbackEnabled(grammar, &enabled), 0);
    EXPECT_FALSE(enabled);
    ASSERT_EQ(GrammarEnableChangeCallback(grammar, false), 0);
}

TEST(GrammarSuspension, InsertedElementDataIsDroppedWhileSuspended)
{
    Grammar grammar;
    GrammarNotices &notices = grammar.watch();
    Element element(ELEMENT_BINARY, "e");
    ASSERT_EQ(GrammarNotifyInsertedElement(grammar, element), 0);
    // A direct notification sends one notice, not a pair, and hands the element to the observer as
    // its data.
    ASSERT_EQ(notices.data.size(), 1u);
    EXPECT_EQ(notices.data[0], static_cast<STRUCTURE_ELEMENT *>(element));
    ASSERT_EQ(GrammarDisableChangeCallback(grammar), 0);
    // The change is announced by hand, since notifying of an inserted element sends only a single
    // notice, as seen above. Both calls fall into the suspension and are merged into the pair sent
    // on resuming.
    ASSERT_EQ(GrammarWillChange(grammar, GRAMMAR_CHANGE_NODES, 0), 0);
    ASSERT_EQ(GrammarNotifyInsertedElement(grammar, element), 0);
    ASSERT_EQ(GrammarEnableChangeCallback(grammar, true), 0);
    // One entry from the direct notification plus two from the resumed pair make three. The last
    // one carries no element, so an observer has to cope with a null pointer after a suspension.
    ASSERT_EQ(notices.data.size(), 3u);
    EXPECT_EQ(notices.data[2], nullptr);
}

TEST(GrammarFilter, FilteredBitsLeaveTheNoticesButNotTheCollection)
{
    Grammar grammar;
    Structure s(grammar);
    GrammarNotices &notices = grammar.watch();
    // The filter removes bits from the flags, not the notices themselves: the alignment change is
    // still reported as a pair, only with flags 0 in place of the parse flag.
    ASSERT_EQ(GrammarSetChangeCallbackFilter(grammar, GRAMMAR_CHANGE_FLAG_PARSE), 0);
    ASSERT_EQ(StructureSetAlignment(s, 2), 0);
    EXPECT_EQ(notices.entries, Pair(GRAMMAR_CHANGE_STRUCTURE, 0));
    notices.entries.clear();
    ASSERT_EQ(GrammarDisableChangeCallback(grammar), 0);
    ASSERT_EQ(StructureSetAlignment(s, 4), 0);
    // The order matters: the filter is lifted after the change but before resuming. Since the
    // parse flag still arrives, the collection keeps unfiltered flags, and the filter in force at
    // the time of sending decides.
    ASSERT_EQ(GrammarSetChangeCallbackFilter(grammar, 0), 0);
    ASSERT_EQ(GrammarEnableChangeCallback(grammar, true), 0);
    EXPECT_EQ(notices.entries, Pair(GRAMMAR_CHANGE_STRUCTURE, GRAMMAR_CHANGE_FLAG_PARSE));
}

TEST(GrammarObservers, SamePairTwiceIsCalledTwiceAndRemovedOnce)
{
    Grammar grammar;
    GrammarNotices notices;
    ASSERT_EQ(GrammarAddChangedCallback(grammar, GrammarNotices::record, &notices), 0);
    ASSERT_EQ(GrammarAddChangedCallback(grammar, GrammarNotices::record, &notices), 0);
    ASSERT_EQ(GrammarSetComplete(grammar, true), 0);
    // Two registrations times two notices, before and after the change, make four entries.
    // Registering the same function and context again adds a second observer and is not merged
    // with the first.
    EXPECT_EQ(notices.entries.size(), 4u);
    ASSERT_EQ(GrammarRemoveChangedCallback(grammar, GrammarNotices::record, &notices), 0);
    notices.entries.clear();
    ASSERT_EQ(GrammarSetComplete(grammar, false), 0);
    EXPECT_EQ(notices.entries, Pair(GRAMMAR_CHANGE_COMPLETE, 0));
    // Takes off the registration that is left. The record was declared after the grammar and is
    // therefore destroyed before it, so no callback should still point to it by then.
    ASSERT_EQ(GrammarRemoveChangedCallback(grammar, GrammarNotices::record, &notices), 0);
}

// ---- Scripts ---------------------------------------------------------------------------------

SCRIPT *MakeScript(SCRIPT_TYPE type, const char *name, int32_t id = 0)
{
    // The caller owns the script returned and must destroy it, even after adding it to a grammar.
    // An ID of 0 means that none is set, which leaves the grammar to draw one. The checks are
    // EXPECT, as ASSERT can't be used in a function that returns a value.
    SCRIPT *script = nullptr;
    EXPECT_EQ(ScriptCreate(&script), 0);
    Text text(name);
    EXPECT_EQ(ScriptSetName(script, text), 0);
    EXPECT_EQ(ScriptSetType(script, type), 0);
    if (id) {
        EXPECT_EQ(ScriptSetUniqueID(script, id), 0);
    }
    return script;
}

TEST(GrammarScripts, FileScriptsAreListedBeforeGrammarScripts)
{
    Grammar grammar;
    SCRIPT *grammarScript = MakeScript(SCRIPT_TYPE_GRAMMAR, "g");
    SCRIPT *fileScript = MakeScript(SCRIPT_TYPE_FILE, "f", 40);
    ASSERT_EQ(GrammarAddScript(grammar, grammarScript), 0);
    ASSERT_EQ(GrammarAddScript(grammar, fileScript), 0);
    // The file script was added second but has index 0, so the index follows the type before the
    // order of adding. With two scripts listed, 2 is the first index out of range.
    SCRIPT *first = nullptr;
    ASSERT_EQ(GrammarQueryScriptAtIndex(grammar, 0, &first), 0);
    EXPECT_EQ(first, fileScript);
    EXPECT_EQ(GrammarQueryScriptAtIndex(grammar, 2, &first), RC_OUT_OF_RANGE);
    int32_t id = 0;
    ASSERT_EQ(ScriptQueryUniqueID(grammarScript, &id), 0);
    EXPECT_EQ(id, 2) << "drawn after the root node's";
    ASSERT_EQ(ScriptQueryUniqueID(fileScript, &id), 0);
    EXPECT_EQ(id, 40);
    SCRIPT *found = nullptr;
    ASSERT_EQ(GrammarQueryScriptByUniqueID(grammar, 40, &found), 0);
    EXPECT_EQ(found, fileScript);
    Text name("g");
    ASSERT_EQ(GrammarQueryScriptByName(grammar, name, &found), 0);
    EXPECT_EQ(found, grammarScript);
    // A grammar lists scripts for files, grammars, data types and general use, as the tests here
    // show, but refuses one of the element type.
    SCRIPT *element = MakeScript(SCRIPT_TYPE_ELEMENT, "e");
    EXPECT_EQ(GrammarAddScript(grammar, element), RC_INVALID_PARAMETER);
    for (SCRIPT *script : {grammarScript, fileScript, element})
        ScriptDestroy(script);
}

TEST(GrammarScripts, ScriptsThatLeaveNoLongerReportToTheGrammar)
{
    SCRIPT *kept = MakeScript(SCRIPT_TYPE_DATA_TYPE, "kept");
    SCRIPT *survivor = MakeScript(SCRIPT_TYPE_GENERIC, "survivor");
    {
        Grammar grammar;
        ASSERT_EQ(GrammarAddScript(grammar, kept), 0);
        ASSERT_EQ(GrammarAddScript(grammar, survivor), 0);
        GrammarNotices &notices = grammar.watch();
        Text source("return 1");
        ASSERT_EQ(ScriptSetSource(kept, source), 0);
        // While the script is listed, its edits are passed on as a change of the grammar. They
        // carry the results flag and not the parse flag.
        EXPECT_EQ(notices.entries, Pair(GRAMMAR_CHANGE_SCRIPTS, GRAMMAR_CHANGE_FLAG_RESULTS));
        // Takes the script off the grammar's list only; the reference from MakeScript keeps it
        // usable below. The record is cleared afterwards so that notices of the removal itself
        // don't count.
        ASSERT_EQ(GrammarDeleteScript(grammar, kept), 0);
        notices.entries.clear();
        ASSERT_EQ(ScriptSetSource(kept, Text("return 2")), 0);
        EXPECT_TRUE(notices.entries.empty());
    }
    // The grammar is gone; a change of a script it held must not reach it.
    EXPECT_EQ(ScriptSetSource(survivor, Text("return 3")), 0);
    ScriptDestroy(kept);
    ScriptDestroy(survivor);
}

// ---- Start structure and lifetime ------------------------------------------------------------

TEST(GrammarStart, NameWithoutAStructureIsKept)
{
    Grammar grammar;
    GrammarNotices &notices = grammar.watch();
    Text name("main");
    ASSERT_EQ(GrammarSetStartNodeName(grammar, name), 0);
    // No structure of that name exists, so the flags are 0. Setting an actual start structure, as
    // in the next test, carries the parse flag.
    EXPECT_EQ(notices.entries, Pair(GRAMMAR_CHANGE_START_NODE, 0));
    HSTRING kept = nullptr;
    ASSERT_EQ(GrammarQueryStartNodeName(grammar, &kept), 0);
    EXPECT_EQ(utf8(kept), "main");
}

TEST(GrammarStart, StartStructureHearsItsOwnNoticesInsideTheGrammarPair)
{
    Grammar grammar;
    Structure s(grammar, "start");
    GrammarNotices &notices = grammar.watch();
    ASSERT_EQ(GrammarSetStartNode(grammar, s), 0);
    // The structure's own pair lies between the grammar's two notices, so an observer must accept
    // changes that nest. The start name then follows the structure, without having been set on its
    // own.
    const Notices expected = {{true, GRAMMAR_CHANGE_START_NODE, GRAMMAR_CHANGE_FLAG_PARSE},
                              {true, GRAMMAR_CHANGE_STRUCTURE, GRAMMAR_CHANGE_FLAG_PARSE},
                              {false, GRAMMAR_CHANGE_STRUCTURE, GRAMMAR_CHANGE_FLAG_PARSE},
                              {false, GRAMMAR_CHANGE_START_NODE, GRAMMAR_CHANGE_FLAG_PARSE}};
    EXPECT_EQ(notices.entries, expected);
    HSTRING name = nullptr;
    ASSERT_EQ(GrammarQueryStartNodeName(grammar, &name), 0);
    EXPECT_EQ(utf8(name), "start");
}

TEST(GrammarNodes, RemovingTheLastOfNoStructuresFailsAfterTheWillChange)
{
    Grammar grammar;
    GrammarNotices &notices = grammar.watch();
    // The announcement goes out before the grammar looks for a structure to remove. On an empty
    // one it therefore stays without its closing notice, so an observer can't count on a second
    // notice for every first one.
    EXPECT_EQ(GrammarRemoveLastNode(grammar), RC_OUT_OF_RANGE);
    EXPECT_EQ(notices.entries, (Notices{{true, GRAMMAR_CHANGE_NODES, GRAMMAR_CHANGE_FLAG_PARSE}}));
}

TEST(GrammarLifetime, StructureHeldElsewhereOutlivesTheGrammarContents)
{
    Grammar grammar;
    HSTRUCTURE s = nullptr;
    ASSERT_EQ(StructureCreate(&s, grammar), 0);
    // The wrapper gives up the grammar, so that its destructor doesn't destroy it a second time
    // after the explicit call below.
    GRAMMAR *raw = grammar.release();
    ASSERT_EQ(GrammarDestroy(raw), 0);
    GRAMMAR *owner = nullptr;
    // The structure's link keeps the record allocated, so the same address must come back although
    // the grammar was destroyed. The structure has to go last, as nothing may use the pointer
    // after that.
    ASSERT_EQ(StructureQueryGrammar(s, &owner), 0);
    EXPECT_EQ(owner, raw);
    // The last internal reference frees the emptied record (LeakSanitizer checks).
    EXPECT_EQ(StructureDestroy(s), 0);
}

// ---- Copies ---------------------------------------------------------------------------------

HSTRUCTURE NodeNamed(GRAMMAR *grammar, const char *name)
{
    // Stays null unless the call fills it in. The check here doesn't stop the test, so a caller
    // should make sure of the result before using it. The structure is only borrowed, and callers
    // don't destroy it.
    HSTRUCTURE structure = nullptr;
    EXPECT_EQ(GrammarQueryNodeByName(grammar, Text(name), &structure, nullptr), 0);
    return structure;
}

TEST(GrammarCopy, CopyHasTheMetadataAndStructuresLinkedAmongThemselves)
{
    GRAMMAR *copy = nullptr;
    {
        Grammar source;
        ASSERT_EQ(GrammarSetName(source, Text("PNG")), 0);
        ASSERT_EQ(GrammarSetAuthor(source, Text("someone")), 0);
        ASSERT_EQ(GrammarSetLocation(source, Text("/g/png.grammar")), 0);
        // Only the first two are added as nodes. The third is reachable solely through the element
        // made below, which forces the copy to follow elements and not just the node list.
        Structure base(source, "chunk"), derived(source, "header"), nested(source, "fields");
        ASSERT_EQ(GrammarAddNode(source, base), 0);
        ASSERT_EQ(GrammarAddNode(source, derived), 0);
        ASSERT_EQ(GrammarSetStartNode(source, derived), 0);
        ASSERT_EQ(StructureSetParent(derived, base, false), 0);
        STRUCTURE_ELEMENT *holder = nullptr;
        ASSERT_EQ(StructureElementCreateStructure(&holder, nested), 0);
        ASSERT_EQ(StructureAppendElement(derived, holder, nullptr), 0);
        // Appending leaves the creator's reference with the creator, so it is released here while
        // the structure keeps the element.
        ASSERT_EQ(StructureElementDestroy(holder), 0);
        // Leads from the nested structure back to a listed one. The copy must map this link to its
        // own "chunk", whichever of the two it copies first.
        STRUCTURE_ELEMENT *next = nested.add(ELEMENT_STRUCTURE_REF, "next");
        ASSERT_EQ(StructureElementStructureRefSetStructure(next, base), 0);

        ASSERT_EQ(GrammarCreateCopy(&copy, source), 0);
    } // the source is gone: nothing of the copy may lead into it (AddressSanitizer checks)

    HSTRING text = nullptr;
    ASSERT_EQ(GrammarQueryName(copy, &text), 0);
    EXPECT_EQ(utf8(text), "PNG");
    ASSERT_EQ(GrammarQueryAuthor(copy, &text), 0);
    EXPECT_EQ(utf8(text), "someone");
    ASSERT_EQ(GrammarQueryLocation(copy, &text), 0);
    EXPECT_EQ(text, nullptr) << "the location is not copied";

    HSTRUCTURE base = NodeNamed(copy, "chunk"), header = NodeNamed(copy, "header");
    ASSERT_NE(base, nullptr);
    ASSERT_NE(header, nullptr);
    HSTRUCTURE start = nullptr, parent = nullptr;
    ASSERT_EQ(GrammarQueryStartNode(copy, &start), 0);
    EXPECT_EQ(start, header);
    ASSERT_EQ(StructureQueryParent(header, &parent), 0);
    EXPECT_EQ(parent, base);

    STRUCTURE_ELEMENT *holder = nullptr;
    ASSERT_EQ(StructureQueryElementByIndex(header, 0, &holder), 0);
    HSTRUCTURE fields = nullptr, referenced = nullptr;
    ASSERT_EQ(StructureElementStructureQueryStructure(holder, &fields), 0);
    ASSERT_NE(fields, nullptr);
    STRUCTURE_ELEMENT *next = nullptr;
    ASSERT_EQ(StructureQueryElementByIndex(fields, 0, &next), 0);
    ASSERT_EQ(StructureElementStructureRefQueryStructure(next, &referenced), 0);
    // Comparing addresses within the copy is the point: a structure that merely looks the same but
    // belongs to the source would fail here.
    EXPECT_EQ(referenced, base);

    std::vector<UNIQUE_ID> ids;
    for (HSTRUCTURE s : {base, header, fields}) {
        GRAMMAR *owner = nullptr;
        ASSERT_EQ(StructureQueryGrammar(s, &owner), 0);
        EXPECT_EQ(owner, copy);
        UNIQUE_ID id = 0;
        ASSERT_EQ(StructureQueryUniqueID(s, &id), 0);
        ids.push_back(id);
    }
    UNIQUE_ID id = 0;
    ASSERT_EQ(StructureElementQueryUniqueID(next, &id), 0);
    ids.push_back(id);
    // Sorting puts equal IDs side by side, which is the only place adjacent_find looks. It also
    // brings the smallest to the front, so one comparison shows that none of the four collides
    // with the root node.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "unique IDs of the copy are distinct";
    EXPECT_GT(ids.front(), 1) << "the copy's root node has ID 1";

    GrammarNotices notices;
    ASSERT_EQ(GrammarAddChangedCallback(copy, GrammarNotices::record, &notices), 0);
    // Uses the structure that is not in the node list, so the copy must have been made its owner
    // while the elements were followed.
    ASSERT_EQ(StructureSetLengthOffset(fields, 2), 0);
    EXPECT_EQ(notices.entries, Pair(GRAMMAR_CHANGE_STRUCTURE, GRAMMAR_CHANGE_FLAG_PARSE))
        << "changes of copied structures reach the copy";
    GrammarDestroy(copy);
}

// The copy lists no scripts, but its custom and script elements hold copies of theirs, so they
// read their sources once the source grammar is gone (ASan checks).
TEST(GrammarCopy, ElementScriptsOutliveTheSource)
{
    const std::string text = "function parseByteRange() end";
    GRAMMAR *copy = nullptr;
    {
        Grammar source;
        SCRIPT *dataType = nullptr;
        ASSERT_EQ(ScriptCreate(&dataType), 0);
        ASSERT_EQ(ScriptSetType(dataType, SCRIPT_TYPE_DATA_TYPE), 0);
        ASSERT_EQ(ScriptSetSource(dataType, Text(text.c_str())), 0);
        ASSERT_EQ(GrammarAddScript(source, dataType), 0);
        Structure record(source, "record");
        ASSERT_EQ(GrammarAddNode(source, record), 0);
        ASSERT_EQ(StructureElementCustomSetScript(record.add(ELEMENT_CUSTOM, "custom"), dataType), 0);
        ASSERT_EQ(StructureElementScriptSetScript(record.add(ELEMENT_SCRIPT, "run"), dataType), 0);
        // Gives up the test's own reference before the copy is made. From here the script lives on
        // through the source grammar and its two elements alone, and the copy must not depend on
        // these.
        ASSERT_EQ(ScriptDestroy(dataType), 0);
        ASSERT_EQ(GrammarCreateCopy(&copy, source), 0);
    }
    int32_t scripts = -1;
    EXPECT_EQ(GrammarQueryScriptCount(copy, &scripts), 0);
    EXPECT_EQ(scripts, 0);
    HSTRUCTURE record = NodeNamed(copy, "record");
    STRUCTURE_ELEMENT *custom = nullptr, *run = nullptr;
    ASSERT_EQ(StructureQueryElementByIndex(record, 0, &custom), 0);
    ASSERT_EQ(StructureQueryElementByIndex(record, 1, &run), 0);
    SCRIPT *customScript = nullptr, *runScript = nullptr;
    ASSERT_EQ(StructureElementCustomQueryScript(custom, &customScript), 0);
    ASSERT_EQ(StructureElementScriptQueryScript(run, &runScript), 0);
    for (SCRIPT *script : {customScript, runScript}) {
        ASSERT_NE(script, nullptr);
        HSTRING source = nullptr;
        ASSERT_EQ(ScriptQuerySource(script, &source), 0);
        EXPECT_EQ(utf8(source), text);
    }
    GrammarDestroy(copy);
}

TEST(GrammarCopy, NullSourceIsRefused)
{
    GRAMMAR *copy = nullptr;
    TraceCapture trace;
    EXPECT_EQ(GrammarCreateCopy(&copy, nullptr), RC_INVALID_PARAMETER);
    // The output stays as the caller set it, so a null copy can be relied on after the refusal.
    EXPECT_EQ(copy, nullptr);
}

} // namespace
