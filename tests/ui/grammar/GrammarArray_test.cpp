// The grammar array over a grammar read from disk.
#include <gtest/gtest.h>

#include <QMenu>

#include <memory>

#include "grammar/GrammarArray.h"
#include "grammar/GrammarArrayMenus.h"
#include "grammartest.h"

TEST(GrammarArray, ReadsAndWritesTheGrammarsTopLevelStructures)
{
    LoadedGrammar png(QStringLiteral("png.grammar"));
    GrammarArray array(png.grammar);
    ASSERT_EQ(array.count(), 4);
    EXPECT_EQ(array.objectAtIndex(1).get(), array.objectAtIndex(1).get());
    EXPECT_EQ(array.objectAtIndex(0)->name(), QStringLiteral("PNG File"));

    NodeRef<GrammarNode> plain = NodeRef<GrammarNode>::adopt(new GrammarNode);
    array.insertObject(plain.get(), 0);
    array.addObject(plain.get());
    EXPECT_EQ(array.count(), 4);

    const GrammarArray::MenuEntries menu = array.structuresMenuExcept(QStringLiteral("PNG File"));
    ASSERT_EQ(menu.size(), 3);
    EXPECT_EQ(menu.first().first, QStringLiteral("Header Chunk"));
    EXPECT_TRUE(array.customTypesMenu().isEmpty());
}

TEST(GrammarArray, AnEmptyGrammarHasNoMenusAndNoLastObject)
{
    LoadedGrammar png(QStringLiteral("png.grammar"));
    GrammarArray array(png.grammar);
    while (array.count() > 1)
        ASSERT_EQ(array.removeLastObject(), 0);
    EXPECT_TRUE(array.structuresMenuExcept(QStringLiteral("PNG File")).isEmpty());
    ASSERT_EQ(array.removeLastObject(), 0);
    EXPECT_EQ(array.removeLastObject(), RC_OUT_OF_RANGE);
    EXPECT_EQ(array.count(), 0);
}

TEST(GrammarArray, LibraryScriptsTheGrammarHoldsAreListedOnce)
{
    LoadedGrammar png(QStringLiteral("png.grammar"));
    GrammarArray array(png.grammar);
    GrammarArray::setLibraryDataTypeScripts([] {
        return QList<GrammarArray::LibraryScript>{{QStringLiteral("Library type"), 424242, QVariant()}};
    });
    const GrammarArray::MenuEntries menu = array.customTypesMenu();
    GrammarArray::setLibraryDataTypeScripts(nullptr);
    ASSERT_EQ(menu.size(), 1);
    EXPECT_EQ(menu.first().first, QStringLiteral("Library type"));
}

TEST(GrammarArray, MenusCallBackWithTheObjectOfTheItemChosen)
{
    LoadedGrammar png(QStringLiteral("png.grammar"));
    GrammarArray array(png.grammar);
    QVariant chosen;
    QObject receiver;
    std::unique_ptr<QMenu> menu(GrammarArrayMenus::structuresMenu(
        array, QStringLiteral("Header Chunk"), &receiver, [&](const QVariant &object) { chosen = object; }));
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction *action : menu->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"PNG File", "End Chunk", "Other Chunk"}));
    menu->actions().at(1)->trigger();
    EXPECT_EQ(chosen.value<QObject *>(), static_cast<QObject *>(array.objectAtIndex(2).get()));

    EXPECT_FALSE(GrammarArrayMenus::customTypesMenu(array, &receiver, [](const QVariant &) {}));
    GrammarArray::setLibraryDataTypeScripts([] {
        return QList<GrammarArray::LibraryScript>{{QStringLiteral("Library type"), 424242, QStringLiteral("lib")}};
    });
    std::unique_ptr<QMenu> types(GrammarArrayMenus::customTypesMenu(
        array, &receiver, [&](const QVariant &object) { chosen = object; }));
    GrammarArray::setLibraryDataTypeScripts(nullptr);
    ASSERT_TRUE(types);
    ASSERT_EQ(types->actions().size(), 1);
    types->actions().first()->trigger();
    EXPECT_EQ(chosen.toString(), QStringLiteral("lib"));

    while (array.count() > 1)
        ASSERT_EQ(array.removeLastObject(), 0);
    EXPECT_FALSE(GrammarArrayMenus::structuresMenu(array, QStringLiteral("PNG File"), &receiver,
                                                   [](const QVariant &) {}));
}
