// Grammar-reference elements: the three texts along the chain, notices, copies, comparison and
// type changes.
#include <gtest/gtest.h>

#include "elementgrammar.h"
#include "elementtest.h"

namespace {

using NoticeLog = std::vector<std::pair<bool, int>>;

// The setter, the query and the notice code of one text, so that a single test body covers all
// three texts.
struct TextCase {
    const char *name;
    RC (*set)(STRUCTURE_ELEMENT *, HSTRING);
    RC (*query)(STRUCTURE_ELEMENT *, HSTRING *);
    int code;
};

// Each row must keep its setter, query and code together; the code is what a watched element
// reports when that setter changes the text.
const TextCase kTexts[] = {
    {"file_name", StructureElementGrammarRefSetFileName, StructureElementGrammarRefQueryFileName, 42},
    {"uti", StructureElementGrammarRefSetUTI, StructureElementGrammarRefQueryUTI, 40},
    {"file_extension", StructureElementGrammarRefSetFileExtension, StructureElementGrammarRefQueryFileExtension, 41},
};

class GrammarRefText : public testing::TestWithParam<TextCase> {};

TEST_P(GrammarRefText, IsInheritedUntilSetAndComparedBetweenElements)
{
    const TextCase &c = GetParam();
    Element base(ELEMENT_GRAMMAR_REF, "g"), derived(ELEMENT_GRAMMAR_REF, "g", false);
    ASSERT_EQ(StructureElementSetParent(derived, base, true), 0);
    Text inherited("png"), own("zip");
    // Only base is watched, so the log shows the change of base and nothing of derived.
    Notices::watch(base);
    ASSERT_EQ(c.set(base, inherited), 0);
    EXPECT_EQ(Notices::log(), (NoticeLog{{true, c.code}, {false, c.code}}));
    HSTRING text = nullptr;
    ASSERT_EQ(c.query(derived, &text), 0);
    EXPECT_EQ(utf8(text), "png");
    EXPECT_NE(text, static_cast<HSTRING>(inherited)) << "the element keeps a copy";

    // The result depends on the order of the arguments. With derived first there is no text of its
    // own to compare, so the result is 0. With base first its own "png" meets an element that has
    // none set, and the result is not 0, although a query on derived gives "png" too.
    EXPECT_EQ(CompareStructureElements(derived, base), 0) << "an inherited text is not compared";
    EXPECT_NE(CompareStructureElements(base, derived), 0) << "the texts are the kind's data";
    ASSERT_EQ(c.set(derived, own), 0);
    ASSERT_EQ(c.query(derived, &text), 0);
    EXPECT_EQ(utf8(text), "zip");
    EXPECT_NE(CompareStructureElements(derived, base), 0);
    // Now derived has its own "png" beside that of base. The result is 0 again, so texts are
    // compared by content and a text of its own does not count as a difference by itself.
    ASSERT_EQ(c.set(derived, inherited), 0);
    EXPECT_EQ(CompareStructureElements(derived, base), 0);
}

INSTANTIATE_TEST_SUITE_P(Element, GrammarRefText, testing::ValuesIn(kTexts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GrammarRef, CopyTakesTheTextsAndABinaryTurnedIntoAReferenceHasNone)
{
    Element element(ELEMENT_GRAMMAR_REF, "g");
    Text name("inner.grammar");
    ASSERT_EQ(StructureElementGrammarRefSetFileName(element, name), 0);
    STRUCTURE_ELEMENT *copy = nullptr;
    ASSERT_EQ(StructureElementCreateCopy(&copy, element), 0);
    HSTRING text = nullptr;
    ASSERT_EQ(StructureElementGrammarRefQueryFileName(copy, &text), 0);
    EXPECT_EQ(utf8(text), "inner.grammar");
    EXPECT_EQ(StructureElementDestroy(copy), 0);

    Element binary(ELEMENT_BINARY, "b");
    // The length gives the binary element data of its kind, so the type change has something to
    // drop; the last check finds no length data left.
    ASSERT_EQ(StructureElementSetLength(binary, 4, nullptr, LENGTH_BYTE), 0);
    ASSERT_EQ(StructureElementSetType(binary, ELEMENT_GRAMMAR_REF), 0);
    for (auto query : {StructureElementGrammarRefQueryFileName, StructureElementGrammarRefQueryUTI,
                       StructureElementGrammarRefQueryFileExtension}) {
        // Reset to a non-null text before each query, since the null from the query before would
        // otherwise hide one that writes nothing.
        text = name;
        ASSERT_EQ(query(binary, &text), 0);
        EXPECT_EQ(text, nullptr);
    }
    EXPECT_EQ(GetLengthDataFromElement(binary), nullptr);
}

TEST(GrammarRef, OtherKindsAreRefusedAndPassedOver)
{
    Element binary(ELEMENT_BINARY);
    Text text("x");
    // As with custom scripts, setting on another kind is an error, whereas the query returns 0 and
    // gives null.
    EXPECT_EQ(StructureElementGrammarRefSetUTI(binary, text), RC_INVALID_PARAMETER);
    HSTRING found = text;
    ASSERT_EQ(StructureElementGrammarRefQueryUTI(binary, &found), 0);
    EXPECT_EQ(found, nullptr);
}

} // namespace
