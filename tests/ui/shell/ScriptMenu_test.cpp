// The Scripts menu: what it lists for each kind of front document, from the open grammars
// and a global library in a folder of the test's own, and where a chosen script runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSignalSpy>

#include "scripttest.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/ScriptManager.h"
#include "shell/ScriptMenu.h"
#include "shell/ScriptRun.h"
#include "waituntil.h"

namespace {

// Fixture for the menu tests; manager, documents and delegate come from ScriptMenuSpine. A test
// fills the global library with addGlobal(), opens documents with open() and emits activated on
// one of them to bring it to the front. It then emits aboutToShow, at which the menu builds its
// items, so nothing has to appear on the screen. titles() turns the result into a plain list to
// compare.
class ScriptsMenu : public testing::Test, public ScriptMenuSpine {
protected:
    void addGlobal(const QString &name, SCRIPT_TYPE type,
                   const QString &source = QStringLiteral("function init() end"))
    {
        NodeRef<Script> script = NodeRef<Script>::adopt(new Script);
        script->setName(name);
        script->setType(type);
        script->setLanguage(SCRIPT_LANGUAGE_LUA);
        script->setSource(source);
        manager->globalScriptGroup()->addScript(script.get());
    }
    // Opening does not bring the document to the front; a test emits activated for that. The
    // handled types are those the document runs itself, and by default there are none.
    ScriptHostDocument *open(const QString &type, GRAMMAR *grammar, QList<SCRIPT_TYPE> handled = {})
    {
        auto *document = new ScriptHostDocument(type, grammar, std::move(handled));
        documents->addDocument(document);
        return document;
    }
    // The items' texts without "&" and the scripts' numbers ("&1 g" is "g").
    static QStringList titles(const QMenu &menu)
    {
        // Takes off a leading "&" with one digit or capital, or a plain number, each with the
        // space after it: "&1 g" becomes "g" and "10 g" does too. The fixed items have no such
        // prefix and lose only their "&".
        static const QRegularExpression number(QStringLiteral("^(&[0-9A-Z]|[0-9]+) "));
        QStringList list;
        for (QAction *action : menu.actions())
            list.append(action->isSeparator()
                            ? QStringLiteral("---")
                            : action->text().remove(number).remove(QLatin1Char('&')));
        return list;
    }
    // One script for each of five types, so a list shows which types the menu let through.
    void fillLibrary()
    {
        addGlobal(QStringLiteral("g"), SCRIPT_TYPE_GENERIC);
        addGlobal(QStringLiteral("gr"), SCRIPT_TYPE_GRAMMAR);
        addGlobal(QStringLiteral("f"), SCRIPT_TYPE_FILE);
        addGlobal(QStringLiteral("r"), SCRIPT_TYPE_PROCESS_RESULTS);
        addGlobal(QStringLiteral("s"), SCRIPT_TYPE_SELECTION);
    }

    // Names that begin with p belong to a grammar and the others to the global library, so an
    // expected list also tells where each script came from.
    GrammarWithScripts first{QStringLiteral("First"),
                             grammarScript(QStringLiteral("pg"), "Generic", 3) +
                                 grammarScript(QStringLiteral("pgr"), "Grammar", 4) +
                                 grammarScript(QStringLiteral("pf"), "File", 5)};
    GrammarWithScripts second{QStringLiteral("Second"),
                              grammarScript(QStringLiteral("pgr2"), "Grammar", 6)};
};

const QString kEditor = QStringLiteral("Script Editor");
const QString kPage = QStringLiteral("Open Script Page...");

struct MenuCase {
    const char *name;
    const char *front; // "none", "file", "grammar", "other"
    // Looked at only when front is "file".
    bool selection;
    QStringList titles;
};

// Takes WithParamInterface because ScriptsMenu is already a testing::Test; TestWithParam would
// bring in that base a second time.
class ScriptsMenuFits : public ScriptsMenu, public testing::WithParamInterface<MenuCase> {};

TEST_P(ScriptsMenuFits, ListsTheScriptsOfTheFrontDocument)
{
    const MenuCase &c = GetParam();
    fillLibrary();
    // Both grammars are open in every case, even in "none", where no document is activated.
    ScriptHostDocument *grammarOne = open(GrammarDocumentTypeIdentifier, first.grammar);
    open(GrammarDocumentTypeIdentifier, second.grammar);
    const QString front = QString::fromLatin1(c.front);
    if (front == QLatin1String("file")) {
        ScriptHostDocument *file = open(ReferenceDocumentTypeIdentifier, nullptr);
        // Set before activated is emitted and the menu is built, so the menu finds the selection
        // in place.
        file->selection = c.selection;
        emit file->activated(file);
    } else if (front == QLatin1String("grammar")) {
        emit grammarOne->activated(grammarOne);
    } else if (front == QLatin1String("other")) {
        ScriptHostDocument *diff = open(DiffDocumentTypeIdentifier, nullptr);
        emit diff->activated(diff);
    }
    ScriptMenu menu(delegate.get());
    emit menu.aboutToShow();
    EXPECT_EQ(titles(menu), c.titles);
    // The index of the separator equals the number of scripts. For each of them the position in
    // the menu, the index for scriptAtIndex() and the action's data must agree, as a chosen item
    // finds its script by that number.
    for (int tag = 0; tag < c.titles.indexOf(QStringLiteral("---")); ++tag) {
        ASSERT_NE(menu.scriptAtIndex(tag), nullptr);
        EXPECT_EQ(menu.scriptAtIndex(tag)->name(), c.titles[tag]);
        EXPECT_EQ(menu.actions()[tag]->data().toInt(), tag);
    }
}

// Grammar scripts come before global ones in each row. Generic scripts are in all rows. A file in
// front adds the global File script but not the grammar's own pf, and Selection needs a selection
// as well. A grammar in front adds the Grammar scripts of both open grammars, not just its own.
// The results script r is never listed.
const MenuCase kMenuCases[] = {
    {"no_document", "none", false, {"pg", "g", "---", kEditor, kPage}},
    {"file_without_selection", "file", false, {"pg", "g", "f", "---", kEditor, kPage}},
    {"file_with_selection", "file", true, {"pg", "g", "f", "s", "---", kEditor, kPage}},
    {"grammar_lists_every_open_grammar", "grammar", false,
     {"pg", "pgr", "pgr2", "g", "gr", "---", kEditor, kPage}},
    {"other_document", "other", false, {"pg", "g", "---", kEditor, kPage}},
};

INSTANTIATE_TEST_SUITE_P(ScriptsMenu, ScriptsMenuFits, testing::ValuesIn(kMenuCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ScriptsMenu, WithoutScriptsThereIsNoSeparator)
{
    ScriptMenu menu(delegate.get());
    emit menu.aboutToShow();
    EXPECT_EQ(titles(menu), (QStringList{kEditor, kPage}));
    emit menu.aboutToShow(); // the fixed items survive a rebuild
    EXPECT_EQ(titles(menu), (QStringList{kEditor, kPage}));
}

TEST_F(ScriptsMenu, AScriptAddedLaterIsListedAtTheNextOpening)
{
    // The same menu object is opened twice, so the second list shows that the items are built anew
    // each time.
    ScriptMenu menu(delegate.get());
    emit menu.aboutToShow();
    addGlobal(QStringLiteral("late"), SCRIPT_TYPE_GENERIC);
    emit menu.aboutToShow();
    EXPECT_EQ(titles(menu), (QStringList{"late", "---", kEditor, kPage}));
}

TEST_F(ScriptsMenu, ADocumentWithoutAGrammarIsLeftOut)
{
    // A grammar document may have no grammar. It has to be skipped without keeping the next
    // document's scripts off the list.
    open(GrammarDocumentTypeIdentifier, nullptr);
    open(GrammarDocumentTypeIdentifier, first.grammar);
    ScriptMenu menu(delegate.get());
    emit menu.aboutToShow();
    EXPECT_EQ(titles(menu), (QStringList{"pg", "---", kEditor, kPage}));
}

TEST_F(ScriptsMenu, WithoutADocumentTheApplicationRunsTheScript)
{
    addGlobal(QStringLiteral("hello"), SCRIPT_TYPE_GENERIC,
              QStringLiteral("function init() print('hello from the menu') end"));
    RecordingDestination log;
    delegate->log().attachDestination(log.destination);
    ScriptMenu menu(delegate.get());
    emit menu.aboutToShow();
    menu.actions().first()->trigger();
    // The run goes on after trigger() returns and is a child of the delegate as long as it lasts,
    // so no ScriptRun left means that its output is complete.
    ASSERT_TRUE(waitUntil([&] { return delegate->findChildren<ScriptRun *>().isEmpty(); },
                          std::chrono::seconds(60)));
    bool found = false;
    for (const auto &m : log.messages)
        found = found || m.text.find("hello from the menu") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(ScriptsMenu, TheFrontDocumentRunsTheTypesItHandles)
{
    fillLibrary();
    // Handles File and Selection but not Generic, so the two items triggered below take different
    // ways.
    ScriptHostDocument *file =
        open(ReferenceDocumentTypeIdentifier, nullptr, {SCRIPT_TYPE_FILE, SCRIPT_TYPE_SELECTION});
    emit file->activated(file);
    RecordingDestination log;
    delegate->log().attachDestination(log.destination);
    ScriptMenu menu(delegate.get());
    emit menu.aboutToShow();
    // The triggers below go by position, so the order is made sure of first: 0 is g and 1 is f.
    ASSERT_EQ(titles(menu).mid(0, 2), (QStringList{"g", "f"}));
    menu.actions()[1]->trigger();
    menu.actions()[0]->trigger(); // Generic: the document leaves it to the application
    // Only f reached the document, and it did so within trigger() itself, without any waiting.
    EXPECT_EQ(file->ran, QStringList{"f"});
    // Waits for the generic script's run to end, so that it does not go on into the teardown.
    EXPECT_TRUE(waitUntil([&] { return delegate->findChildren<ScriptRun *>().isEmpty(); },
                          std::chrono::seconds(60)));
}

TEST_F(ScriptsMenu, EveryMenuBarGetsTheScriptsMenuBeforeHelp)
{
    // Has to come before the menu bar is made, as the bar gets its menus in create().
    ScriptMenu::install();
    QWidget window;
    QMenuBar *bar = MainMenu::create(&window, *delegate);
    QStringList menus;
    for (QAction *action : bar->actions())
        menus.append(action->text().remove(QLatin1Char('&')));
    const qsizetype scripts = menus.indexOf(QStringLiteral("Scripts"));
    // Stops here if the menu is missing, since -1 would then be used as an index further down.
    ASSERT_GE(scripts, 0) << menus.join(',').toStdString();
    EXPECT_EQ(menus.indexOf(QStringLiteral("Help")), scripts + 1);
    auto *menu = qobject_cast<ScriptMenu *>(bar->actions()[scripts]->menu());
    ASSERT_NE(menu, nullptr);
    // The library is empty and no document is open, so just the two fixed items are expected.
    emit menu->aboutToShow();
    EXPECT_EQ(titles(*menu), (QStringList{kEditor, kPage}));
}

} // namespace
