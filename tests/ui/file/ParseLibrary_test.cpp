// The parse controller's grammar menu over the grammar library: the opened grammar documents
// make its items, and the library's notices (grammars opened, closed, installed, renamed)
// rebuild it; a grammar whose document closed is dropped from the document.
#include "file/ParseController.h"

#include "parsetest.h"
#include "shell/scripttest.h"

namespace {

class ParseLibraryTest : public testing::Test {
protected:
    ParseLibraryTest() { AppNotifications::setShared(&hub); }
    ~ParseLibraryTest() override { AppNotifications::setShared(nullptr); }

    // The menu's item texts, "-" for a separator, "*" before the checked one.
    static QStringList items(QMenu *menu)
    {
        QStringList texts;
        for (const QAction *item : menu->actions())
            texts << (item->isSeparator() ? QStringLiteral("-")
                                          : (item->isChecked() ? QStringLiteral("*") : QString()) + item->text());
        return texts;
    }

    static void rename(GRAMMAR *grammar, const QString &name)
    {
        EngineString text = EngineString::fromQString(name);
        ASSERT_EQ(GrammarSetName(grammar, text.handle()), 0);
    }

    AppNotifications hub;
    TempFolder folder;
    QuilvarDocumentController documents{*Settings::shared()};
};

TEST_F(ParseLibraryTest, MenuListsTheOpenedGrammarsAndFollowsTheLibrary)
{
    ParseHost host(folder.write("records.bin", recordBytes(40)));
    GrammarFile records(folder, kRecordsGrammar);
    GrammarFile unnamed(folder, kRecordsGrammar, "unnamed.grammar");
    rename(unnamed.get(), QString());
    host.controller->setGrammarLibrary(&documents);
    QMenu *menu = host.controller->grammarMenu();
    EXPECT_EQ(items(menu), (QStringList{"*<none>", "-", "Create grammar..."}));

    ScriptHostDocument first(GrammarDocumentTypeIdentifier, records.get());
    ScriptHostDocument second(GrammarDocumentTypeIdentifier, unnamed.get());
    documents.addDocument(&first);
    documents.addDocument(&second);
    EXPECT_EQ(items(menu), (QStringList{"*<none>", "Records", "<unnamed>", "-", "Create grammar..."}));

    // Choosing an item switches to its grammar and parses.
    menu->actions()[1]->trigger();
    ASSERT_TRUE(host.waitForRun());
    EXPECT_EQ(host.controller->grammar(), records.get());
    EXPECT_EQ(host.controller->grammarState(), ParseController::ResultsShown);
    EXPECT_EQ(items(menu), (QStringList{"<none>", "*Records", "<unnamed>", "-", "Create grammar..."}));
    menu->popup(host.mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    saveScreenshot(menu, QStringLiteral("parse-grammar-menu"));
    menu->hide();

    // Renamed grammars and installed ones are announced; either notice rebuilds the menu.
    const struct {
        const char *name;
        std::function<void()> notice;
    } notices[] = {
        {"Renamed", [this] { emit hub.grammarNameChanged(nullptr); }},
        {"Installed", [this] { emit hub.installedGrammarsChanged(nullptr); }},
    };
    for (const auto &notice : notices) {
        SCOPED_TRACE(notice.name);
        rename(unnamed.get(), QString::fromLatin1(notice.name));
        notice.notice();
        EXPECT_EQ(items(menu), (QStringList{"<none>", "*Records", QString::fromLatin1(notice.name), "-",
                                            "Create grammar..."}));
    }

    // Closing a grammar document not in use keeps the grammar; closing the one in use drops it.
    documents.removeDocument(&second);
    EXPECT_EQ(host.controller->grammar(), records.get());
    EXPECT_EQ(items(menu), (QStringList{"<none>", "*Records", "-", "Create grammar..."}));
    documents.removeDocument(&first);
    EXPECT_EQ(host.controller->grammar(), nullptr);
    EXPECT_EQ(host.controller->grammarState(), ParseController::NoResults);
    EXPECT_EQ(host.controller->results(), nullptr);
    EXPECT_FALSE(host.resultsVisible);
    EXPECT_EQ(items(menu), (QStringList{"*<none>", "-", "Create grammar..."}));
}

TEST_F(ParseLibraryTest, WithoutALibraryAGrammarStaysAndNoMenuIsMade)
{
    ParseHost host(folder.write("records.bin", recordBytes(40)));
    GrammarFile records(folder, kRecordsGrammar);
    host.controller->switchToGrammar(records.get(), true);
    ASSERT_TRUE(host.waitForRun());
    emit hub.installedGrammarsChanged(nullptr);
    EXPECT_EQ(host.controller->grammar(), records.get());
    EXPECT_TRUE(host.controller->grammarMenu()->actions().isEmpty());
}

} // namespace
