// Changes of an element inside a structure of a grammar: the order in which the element, its
// structure and the grammar hear of them, refusal by any of the three, and renames that would
// give two elements of a structure the same name.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grammartest.h"
#include "tracecapture.h"

namespace
{

using Lines = std::vector<std::string>;

// One log for the three listeners; refused names the listener ("element", "structure",
// "grammar") whose will-change notices fail, failing the one whose did-change notices fail.
struct Listeners {
    // Static, because the element and structure callbacks get no user pointer through which a test
    // could hand them a log. The contents outlive a test, so SetUp clears all three.
    static Lines &log()
    {
        static Lines lines;
        return lines;
    }
    static std::string &refused()
    {
        static std::string who;
        return who;
    }
    static std::string &failing()
    {
        static std::string who;
        return who;
    }
    static RC note(const std::string &who, bool willChange, int code)
    {
        // Logged before the result is chosen, so a listener that refuses still leaves its own line
        // in the log.
        log().push_back(who + (willChange ? " will " : " did ") + std::to_string(code));
        // An empty name matches no listener, so after SetUp every notice is accepted. A name in
        // refused acts on will notices only, one in failing on did notices only.
        return (willChange ? refused() : failing()) == who ? RC_CANCELED : 0;
    }
    static RC element(STRUCTURE_ELEMENT *, bool willChange, STRUCTURE_ELEMENT_CHANGE code)
    {
        return note("element", willChange, code);
    }
    static RC structure(HSTRUCTURE, bool willChange, STRUCTURE_CHANGE code)
    {
        return note("structure", willChange, code);
    }
    static RC grammar(GRAMMAR *, GRAMMAR_CHANGE_DATA *change, void *)
    {
        // The grammar callback gets its phase and kind in a struct instead of as arguments; the
        // user pointer is registered as null and not used.
        return note("grammar", change->willChange, change->kind);
    }
};

// A grammar with structure "S" holding elements "a" and "b", all three listened to.
class ElementInStructure : public testing::Test
{
protected:
    void SetUp() override
    {
        // The elements are added before any listener is attached and the log is cleared at the
        // end, so a test sees only the notices of its own changes.
        a = record.add(ELEMENT_NUMBER, "a");
        b = record.add(ELEMENT_BINARY, "b");
        ASSERT_EQ(StructureElementSetWrapper(a, nullptr, nullptr, Listeners::element), 0);
        ASSERT_EQ(StructureSetWrapper(record, nullptr, nullptr, Listeners::structure), 0);
        ASSERT_EQ(GrammarAddChangedCallback(grammar, Listeners::grammar, nullptr), 0);
        Listeners::log().clear();
        Listeners::refused().clear();
        Listeners::failing().clear();
    }

    // Must stay before record, whose initializer uses it; members are also destroyed in reverse
    // order, so the structure goes before its grammar.
    Grammar grammar;
    Structure record{grammar, "S"};
    STRUCTURE_ELEMENT *a = nullptr;
    STRUCTURE_ELEMENT *b = nullptr;
};

// One change as each level names it: the element's own code, the class the structure reports and
// the kind the grammar reports.
struct NoticeCase {
    const char *name;
    STRUCTURE_ELEMENT_CHANGE code;
    STRUCTURE_CHANGE structureClass;
    int grammarKind;
};

// GoogleTest finds this by argument type and prints the case by name instead of dumping its bytes.
void PrintTo(const NoticeCase &c, std::ostream *out) { *out << c.name; }

// ElementInStructure already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class NoticeOrder : public ElementInStructure, public testing::WithParamInterface<NoticeCase>
{
};

// Sets the property of the case's code on element to a value it does not have yet.
RC changeProperty(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_CHANGE code)
{
    static Text text("changed");
    static const RGBCOLOR red = {1, 0, 0};
    // Any code without its own case ends in default and renames the element, so a new row in the
    // table below needs a case here as well.
    switch (code) {
    case ELEMENT_CHANGE_COMMENT:
        return StructureElementSetComment(element, text);
    case ELEMENT_CHANGE_DESCRIPTION:
        return StructureElementSetDescription(element, text);
    case ELEMENT_CHANGE_DISABLED:
        return StructureElementSetDisabled(element, true);
    case ELEMENT_CHANGE_FILL_COLOR:
        return StructureElementSetFillColor(element, &red);
    default:
        return StructureElementSetName(element, text);
    }
}

TEST_P(NoticeOrder, WillGoesOutwardsFirstAndDidComesBackInwards)
{
    const NoticeCase &c = GetParam();
    ASSERT_EQ(changeProperty(a, c.code), 0);
    const std::string code = std::to_string(c.code), cls = std::to_string(c.structureClass),
                      kind = std::to_string(c.grammarKind);
    // The grammar is asked first and told last, with the element in the middle. For the disabled
    // row the lines carry GRAMMAR_CHANGE_STRUCTURE, STRUCTURE_CHANGE_ELEMENT_OTHER and
    // ELEMENT_CHANGE_DISABLED, then the same three in reverse.
    Lines expected = {"grammar will " + kind, "structure will " + cls, "element will " + code,
                      "element did " + code,  "structure did " + cls,  "grammar did " + kind};
    EXPECT_EQ(Listeners::log(), expected);
}

// Several element codes share a structure class: name and description both arrive as
// STRUCTURE_CHANGE_ELEMENT_DISPLAY. A comment has the kind GRAMMAR_CHANGE_NONE, yet the grammar
// still gets both of its notices.
INSTANTIATE_TEST_SUITE_P(
    Codes, NoticeOrder,
    testing::Values(
        NoticeCase{"comment", ELEMENT_CHANGE_COMMENT, STRUCTURE_CHANGE_COMMENT, GRAMMAR_CHANGE_NONE},
        NoticeCase{"description", ELEMENT_CHANGE_DESCRIPTION, STRUCTURE_CHANGE_ELEMENT_DISPLAY,
                   GRAMMAR_CHANGE_STRUCTURE_DISPLAY},
        NoticeCase{"name", ELEMENT_CHANGE_NAME, STRUCTURE_CHANGE_ELEMENT_DISPLAY,
                   GRAMMAR_CHANGE_STRUCTURE_DISPLAY},
        NoticeCase{"disabled", ELEMENT_CHANGE_DISABLED, STRUCTURE_CHANGE_ELEMENT_OTHER,
                   GRAMMAR_CHANGE_STRUCTURE},
        NoticeCase{"fill_color", ELEMENT_CHANGE_FILL_COLOR, STRUCTURE_CHANGE_ELEMENT_COLOR,
                   GRAMMAR_CHANGE_COLOR}),
    [](const testing::TestParamInfo<NoticeCase> &info) { return std::string(info.param.name); });

TEST_F(ElementInStructure, RefusedWillChangeStopsTheChangeWhereverItIsRefused)
{
    struct Refusal {
        const char *who;
        Lines heard;
    };
    const std::string kind = std::to_string(GRAMMAR_CHANGE_STRUCTURE),
                      cls = std::to_string(STRUCTURE_CHANGE_ELEMENT_OTHER),
                      code = std::to_string(ELEMENT_CHANGE_DISABLED);
    // Each list ends with the line of the listener that refuses. Nobody further inwards is asked,
    // and no did notice follows, not even for those that had agreed.
    const Refusal refusals[] = {
        {"grammar", {"grammar will " + kind}},
        {"structure", {"grammar will " + kind, "structure will " + cls}},
        {"element", {"grammar will " + kind, "structure will " + cls, "element will " + code}},
    };
    // All passes use the same element. This works because a refused change leaves it enabled, so
    // the next pass again asks for a real change.
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.who);
        Listeners::log().clear();
        Listeners::refused() = r.who;
        EXPECT_EQ(StructureElementSetDisabled(a, true), RC_CANCELED);
        EXPECT_EQ(Listeners::log(), r.heard);
        // Starts as true, so the false below has to come from the query.
        bool disabled = true;
        ASSERT_EQ(StructureElementQueryDisabled(a, &disabled), 0);
        EXPECT_FALSE(disabled);
    }
}

TEST_F(ElementInStructure, FailingDidChangeOfTheElementKeepsTheChangeAndSilencesTheOthers)
{
    Listeners::failing() = "element";
    // The result is RC_CANCELED, as for a refusal, but here the change has been made. The return
    // code alone does not tell the two apart; only the query below does.
    EXPECT_EQ(StructureElementSetDisabled(a, true), RC_CANCELED);
    const std::string kind = std::to_string(GRAMMAR_CHANGE_STRUCTURE),
                      cls = std::to_string(STRUCTURE_CHANGE_ELEMENT_OTHER),
                      code = std::to_string(ELEMENT_CHANGE_DISABLED);
    // Did notices run from the element outwards, so a failure at the element ends the chain before
    // structure and grammar hear of the change.
    EXPECT_EQ(Listeners::log(), (Lines{"grammar will " + kind, "structure will " + cls,
                                       "element will " + code, "element did " + code}));
    bool disabled = false;
    ASSERT_EQ(StructureElementQueryDisabled(a, &disabled), 0);
    EXPECT_TRUE(disabled);
}

TEST_F(ElementInStructure, RenameOntoANameOfTheStructureIsRefusedWithoutNotices)
{
    // "b" belongs to the other element, "a" is the element's own current name. Both are refused,
    // so setting the same name again is an error and not a silent success.
    for (const char *taken : {"b", "a"}) {
        SCOPED_TRACE(taken);
        // A new capture for each pass, so the message found must come from this rename.
        TraceCapture trace;
        Text name(taken);
        EXPECT_EQ(StructureElementSetName(a, name), RC_INVALID_CONTEXT);
        EXPECT_TRUE(trace.contains("Element of that name exists already in structure"));
        // The name is checked before anyone is asked: not even the grammar's will notice goes out.
        EXPECT_TRUE(Listeners::log().empty());
        EXPECT_EQ(record.names(), (Lines{"a", "b"}));
    }
}

TEST_F(ElementInStructure, RenameMovesTheElementToItsNewNameInTheStructure)
{
    Text fresh("c"), old("a");
    ASSERT_EQ(StructureElementSetName(a, fresh), 0);
    // The renamed element keeps its place: "c" stands where "a" was.
    EXPECT_EQ(record.names(), (Lines{"c", "b"}));
    STRUCTURE_ELEMENT *found = nullptr;
    bool exists = false;
    ASSERT_EQ(StructureQueryElementByName(record, fresh, &found, &exists), 0);
    EXPECT_TRUE(exists);
    EXPECT_EQ(found, a);
    // exists is still true from the lookup before, so the false shows that the old name no longer
    // leads to the element.
    ASSERT_EQ(StructureQueryElementByName(record, old, &found, &exists), 0);
    EXPECT_FALSE(exists);
    // The old name is free again for the other element.
    ASSERT_EQ(StructureElementSetName(b, old), 0);
    EXPECT_EQ(record.names(), (Lines{"c", "a"}));
}

} // namespace
