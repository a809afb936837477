/*
 * Checks the decisions taken at start as plain functions of their inputs: what to open when there
 * is no document, which start window to show, and which recent URLs to keep. The first two run
 * over tables whose rows pair the inputs with the expected result, so a new case is a new row. The
 * URL filter has a test of its own.
 */
#include <gtest/gtest.h>

#include "shell/StartupDecision.h"

namespace {

struct UntitledCase {
    const char *name;
    bool openedPreviously, showStartupPanel;
    UntitledAction action;
};

const UntitledCase kUntitledCases[] = {
    {"very_first_start_ignores_ShowStartupPanel_on", false, true, UntitledAction::ShowFirstStartWindow},
    {"very_first_start_ignores_ShowStartupPanel_off", false, false, UntitledAction::ShowFirstStartWindow},
    {"start_window_when_asked_for", true, true, UntitledAction::ShowStartWindow},
    {"untitled_document_otherwise", true, false, UntitledAction::OpenUntitledDocument},
};

class UntitledDecision : public testing::TestWithParam<UntitledCase> {};

TEST_P(UntitledDecision, ChoosesTheWindow)
{
    const UntitledCase &c = GetParam();
    EXPECT_EQ(chooseUntitledAction(c.openedPreviously, c.showStartupPanel), c.action);
}

// The row's name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(StartupDecision, UntitledDecision, testing::ValuesIn(kUntitledCases),
                         [](const auto &i) { return std::string(i.param.name); });

struct StartWindowCase {
    const char *name;
    int maximum, recent;
    StartWindowKind kind;
};

// Both numbers must be above zero for the list: 10 and 3 give it, while 10 and 0 or 0 and 3 do
// not.
const StartWindowCase kStartWindowCases[] = {
    {"no_recent_documents", 10, 0, StartWindowKind::Simple},
    {"maximum_of_zero", 0, 3, StartWindowKind::Simple},
    {"both_zero", 0, 0, StartWindowKind::Simple},
    {"recent_documents", 10, 3, StartWindowKind::WithRecentFiles},
};

class StartWindowChoice : public testing::TestWithParam<StartWindowCase> {};

TEST_P(StartWindowChoice, ListsRecentFilesOnlyWhenThereAreAny)
{
    const StartWindowCase &c = GetParam();
    EXPECT_EQ(chooseStartWindow(c.maximum, c.recent), c.kind);
}

INSTANTIATE_TEST_SUITE_P(StartupDecision, StartWindowChoice, testing::ValuesIn(kStartWindowCases),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace

TEST(StartupDecision, RecentlyOpenedFilesKeepOnlyFileDocumentsInOrder)
{
    // The empty URL and the web address drop out, and the space in the first name stays unescaped
    // in the result.
    const QList<QUrl> urls = {QUrl::fromLocalFile(QStringLiteral("/data/b file.bin")), QUrl(),
                              QUrl(QStringLiteral("https://example.org/x")),
                              QUrl::fromLocalFile(QStringLiteral("/data/a.bin"))};
    EXPECT_EQ(recentlyOpenedFiles(urls),
              QStringList({QStringLiteral("file:///data/b file.bin"),
                           QStringLiteral("file:///data/a.bin")}));
    EXPECT_TRUE(recentlyOpenedFiles({}).isEmpty());
}
