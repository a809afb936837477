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
    // In order they are "PNG File", "Header Chunk", "End Chunk" and "Other Chunk"; the indexes
    // used in these tests rest on this.
    ASSERT_EQ(array.count(), 4);
    EXPECT_EQ(array.objectAtIndex(1).get(), array.objectAtIndex(1).get());
    EXPECT_EQ(array.objectAtIndex(0)->name(), QStringLiteral("PNG File"));

    // A bare GrammarNode is not a structure, so neither inserting nor adding it changes the count
    // of 4.
    NodeRef<GrammarNode> plain = NodeRef<GrammarNode>::adopt(new GrammarNode);
    array.insertObject(plain.get(), 0);
    array.addObject(plain.get());
    EXPECT_EQ(array.count(), 4);

    const GrammarArray::MenuEntries menu = array.structuresMenuExcept(QStringLiteral("PNG File"));
    // Four structures less the one left out; the first entry is then the structure at index 1.
    ASSERT_EQ(menu.size(), 3);
    EXPECT_EQ(menu.first().first, QStringLiteral("Header Chunk"));
    EXPECT_TRUE(array.customTypesMenu().isEmpty());
}

TEST(GrammarArray, AnEmptyGrammarHasNoMenusAndNoLastObject)
{
    LoadedGrammar png(QStringLiteral("png.grammar"));
    GrammarArray array(png.grammar);
    // Removal works from the end, so the structure that remains is "PNG File", the very one the
    // menu leaves out.
    while (array.count() > 1)
        ASSERT_EQ(array.removeLastObject(), 0);
    EXPECT_TRUE(array.structuresMenuExcept(QStringLiteral("PNG File")).isEmpty());
    ASSERT_EQ(array.removeLastObject(), 0);
    // On an empty array the call returns an error code and the count stays at 0.
    EXPECT_EQ(array.removeLastObject(), RC_OUT_OF_RANGE);
    EXPECT_EQ(array.count(), 0);
}

TEST(GrammarArray, LibraryScriptsTheGrammarHoldsAreListedOnce)
{
    DataTypeLibrary library(QStringLiteral("Library type"));
    LoadedGrammar png(QStringLiteral("png.grammar"));
    GrammarArray array(png.grammar);
    // The grammar has no custom types of its own, so the one entry comes from the library. Its
    // second half carries the script as a void pointer inside a QVariant.
    const GrammarArray::MenuEntries menu = array.customTypesMenu();
    ASSERT_EQ(menu.size(), 1);
    EXPECT_EQ(menu.first().first, QStringLiteral("Library type"));
    // Once the grammar holds it, it is listed once, from the grammar.
    ASSERT_EQ(GrammarAddScript(png.grammar, static_cast<SCRIPT *>(menu.first().second.value<void *>())), 0);
    ASSERT_EQ(array.customTypesMenu().size(), 1);
}

TEST(GrammarArray, MenusCallBackWithTheObjectOfTheItemChosen)
{
    LoadedGrammar png(QStringLiteral("png.grammar"));
    GrammarArray array(png.grammar);
    // The callbacks write to chosen by reference, so it is declared before the menus and outlives
    // them.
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
    // With "Header Chunk" left out, item 1 is "End Chunk", which is index 2 in the array.
    EXPECT_EQ(chosen.value<QObject *>(), static_cast<QObject *>(array.objectAtIndex(2).get()));

    // With nothing to list, a null menu is returned and not an empty one.
    EXPECT_FALSE(GrammarArrayMenus::customTypesMenu(array, &receiver, [](const QVariant &) {}));
    DataTypeLibrary library(QStringLiteral("Library type"));
    std::unique_ptr<QMenu> types(GrammarArrayMenus::customTypesMenu(
        array, &receiver, [&](const QVariant &object) { chosen = object; }));
    ASSERT_TRUE(types);
    ASSERT_EQ(types->actions().size(), 1);
    types->actions().first()->trigger();
    // A custom type reaches the callback as a void pointer, whereas a structure comes as a QObject
    // pointer.
    EXPECT_TRUE(chosen.value<void *>());

    while (array.count() > 1)
        ASSERT_EQ(array.removeLastObject(), 0);
    EXPECT_FALSE(GrammarArrayMenus::structuresMenu(array, QStringLiteral("PNG File"), &receiver,
                                                   [](const QVariant &) {}));
}
