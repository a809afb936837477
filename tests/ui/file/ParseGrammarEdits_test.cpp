// Grammar edits while file documents parse: an edit of an open grammar document's grammar,
// through a node, with the grammar's change callbacks suspended or by a grammar script,
// cancels and awaits the runs over that grammar before anything changes, and leaves the runs
// over other grammars alone.
#include <functional>

#include "file/ProgressScroller.h"
#include "grammar/GrammarArray.h"
#include "grammar/GrammarDocument.h"
#include "grammar/GrammarOutlineModel.h"
#include "grammar/StructureElementNode.h"
#include "parsetest.h"
#include "structure.h"

namespace {

// The records grammar under another name, so that the two documents differ.
std::string otherGrammarText()
{
    // The new name goes in at the first place the old one is found; without it find gives npos and
    // replace throws, so the records grammar has to keep that attribute exactly as written here.
    std::string text = kRecordsGrammar;
    const std::string name = "name=\"Records\"";
    text.replace(text.find(name), name.size(), "name=\"Others\"");
    return text;
}

// A failed query is reported without ending the test, and the element then stays null. The index
// counts from 0, so elementAt(record, 0) is the record's first element.
STRUCTURE_ELEMENT *elementAt(HSTRUCTURE structure, int index)
{
    STRUCTURE_ELEMENT *element = nullptr;
    EXPECT_EQ(StructureQueryElementByIndex(structure, index, &element), 0);
    return element;
}

bool running(ParseHost &host)
{
    // Progress above 0 means that mapping itself is under way and not merely asked for. The wait
    // keeps handling events, which the progress needs to arrive, and gives false after 60 seconds,
    // so callers assert on it.
    return QTest::qWaitFor(
        [&] { return host.hexView()->progressScroller()->progressPercent() > 0; }, 60000);
}

class ParseGrammarEditsTest : public testing::Test {
protected:
    // With automatic parsing on, an edit could start a new run whose results would cover the
    // cancelled state checked at the end. The setting lies in the shared settings, hence its
    // removal after each test.
    void SetUp() override { Settings::shared()->setValue(QStringLiteral("ParseAutomatically"), false); }
    void TearDown() override { Settings::shared()->remove(QStringLiteral("ParseAutomatically")); }
    TempFolder folder;
};

TEST_F(ParseGrammarEditsTest, AnEditCancelsOnlyTheRunsOverTheEditedGrammar)
{
    // One way to edit the grammar, given the open document and its record structure; the name
    // labels failures in the trace.
    struct Road {
        const char *name;
        std::function<void(GrammarDocument &, HSTRUCTURE record)> edit;
    };
    const Road roads[] = {
        {"a node's setter",
         [](GrammarDocument &, HSTRUCTURE record) {
             StructureElementNode::forHandle(elementAt(record, 0))
                 ->setValue(QStringLiteral("name"), QStringLiteral("Renamed"));
         }},
        {"the outline's removal, callbacks suspended",
         [](GrammarDocument &document, HSTRUCTURE) {
             GrammarOutlineModel outline(document.grammarArray());
             outline.removeNodes({outline.indexForPath({1, 1})});
         }},
        {"a grammar script of the grammar document",
         [](GrammarDocument &document, HSTRUCTURE) {
             // The script runs on after runScript returns, so this road waits until the document
             // reports no script before it reads the new name. An ASSERT here leaves only the
             // lambda; the checks after the edit still run.
             SCRIPT *script = luaGrammarScript(QStringLiteral(
                 "function processGrammar(grammar)\n"
                 "  grammar:getStructureByIndex(1):setName(\"Renamed\")\n"
                 "end\n"));
             document.runScript(script, SCRIPT_TYPE_GRAMMAR);
             ScriptDestroy(script);
             ASSERT_TRUE(waitUntil([&] { return !document.scriptRuns(); },
                                   std::chrono::seconds(60)));
             EXPECT_EQ(document.structureNames().value(1), QStringLiteral("Renamed"));
         }},
    };
    // A million records keep A's run going until the edit arrives. B gets 40000, enough to be
    // still running at that moment and few enough to finish soon after.
    const std::string bytes = folder.write("records.bin", recordBytes(1000000));
    const QString editedPath = QString::fromStdString(folder.write("edited.grammar", kRecordsGrammar));
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        // Each road changes the grammar, so each reads it from disk anew. The hosts are declared
        // after both grammars and so are destroyed before them.
        GrammarDocument document;
        ASSERT_EQ(document.readFromPath(editedPath), 0);
        GrammarFile other(folder, otherGrammarText(), "other.grammar");
        ParseHost a(bytes), b(folder.write("fewer.bin", recordBytes(40000)));
        b.controller->switchToGrammar(other.get(), true);
        a.controller->switchToGrammar(document.grammar(), true);
        ASSERT_TRUE(running(a));
        // B has to be mid-run here: had it finished already, its good results below would not show
        // that the edit spared it.
        ASSERT_EQ(b.controller->grammarState(), ParseController::NoResults) << "B still runs";

        // At the engine's first notice of the change, A's run has ended and B's goes on.
        HSTRUCTURE record = document.grammarArray()->objectAtIndex(1)->handle();
        NodeRef<StructureNode> recordNode = StructureNode::forHandle(record);
        NodeRef<StructureElementNode> valueNode = StructureElementNode::forHandle(elementAt(record, 0));
        int notices = 0;
        bool cancelledFirst = false;
        // Only the first notice looks at the messages: notices goes from 0 to 1 there, and later
        // calls leave cancelledFirst alone. Connected without a context object, the lambda runs
        // inside the emit, so it sees the state just before the change goes on.
        const auto firstNotice = [&] {
            if (notices++ == 0)
                cancelledFirst = a.messages.hasText("Structure mapping canceled");
        };
        QObject::connect(recordNode.get(), &GrammarNode::aboutToChange, firstNotice);
        QObject::connect(valueNode.get(), &GrammarNode::aboutToChange, firstNotice);
        // A grammar script's changes reach the window as one notice once it has run.
        QObject::connect(&document, &GrammarDocument::grammarChanged, firstNotice);
        road.edit(document, record);
        // Tells a road that gave no notice at all from one whose notice came before the cancel;
        // both leave cancelledFirst false.
        EXPECT_GT(notices, 0);
        EXPECT_TRUE(cancelledFirst);

        // A grammar script's road waited for the script, while A's end was handed back.
        ASSERT_TRUE(a.controller->grammarState() == ParseController::ParseFailed || a.waitForRun());
        // A cancelled run ends in the same state as a failed one and gives the hex view nothing.
        EXPECT_EQ(a.controller->grammarState(), ParseController::ParseFailed);
        EXPECT_EQ(a.hexView()->results(), nullptr);
        ASSERT_TRUE(b.waitForRun());
        EXPECT_EQ(b.controller->grammarState(), ParseController::ResultsShown);
        EXPECT_EQ(b.rootCount(), 1);
        EXPECT_FALSE(b.messages.hasText("Structure mapping canceled"));
    }
}

TEST_F(ParseGrammarEditsTest, WithoutARunTheHookChangesNothing)
{
    ParseHost host(folder.write("records.bin", recordBytes(50)));
    GrammarFile grammar(folder, kRecordsGrammar);
    host.controller->switchToGrammar(grammar.get(), true);
    ASSERT_TRUE(host.waitForRun());
    ASSERT_TRUE(waitUntil([&] { return host.hexView()->results() == host.controller->results(); }))
        << "the results reach the hex view";
    // These values are taken after the run has fully settled, so that any difference below comes
    // from the two direct calls of the hook.
    RESULTS *shown = host.controller->results();
    const quint64 generation = host.controller->mappingQueue()->generation();
    const int emptied = host.emptied;
    QSignalSpy ended(host.controller.get(), &ParseController::runEnded);

    // First the grammar in use, then none: with no run to cancel, both calls have to leave the
    // queue and the results as they are.
    GrammarNode::grammarAboutToChange(grammar.get());
    GrammarNode::grammarAboutToChange(nullptr);
    QTest::qWait(10); // before checking that nothing is cancelled nor run
    // A cancel would move the queue's generation on, which shows it even when the results and the
    // state look the same.
    EXPECT_EQ(host.controller->mappingQueue()->generation(), generation) << "nothing cancelled";
    EXPECT_EQ(host.controller->results(), shown);
    EXPECT_EQ(host.hexView()->results(), shown);
    EXPECT_EQ(host.controller->grammarState(), ParseController::ResultsShown);
    EXPECT_EQ(host.emptied, emptied);
    EXPECT_EQ(ended.size(), 0);
}

} // namespace
