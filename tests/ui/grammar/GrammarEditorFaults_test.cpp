// Edits where the inspector or the outline used to keep what was gone: a removed element, a
// grammar read again; and a copied structure's name.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QMainWindow>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include "element.h"
#include "grammar/GrammarArray.h"
#include "grammar/GrammarDocument.h"
#include "grammar/GrammarDocumentWindow.h"
#include "grammar/GrammarInspector.h"
#include "grammar/GrammarOutlineModel.h"
#include "grammar/GrammarOutlineView.h"
#include "grammar/StructureNode.h"
#include "grammartest.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

// A new grammar on screen whose start structure "Top" holds a number "A" and a string "B".
struct EditedGrammar {
    GrammarDocument document;
    QMainWindow *main = nullptr;
    GrammarDocumentWindow *window = nullptr;
    NodeRef<StructureNode> top;

    EditedGrammar()
    {
        document.clearNewDocument();
        main = document.window();
        main->resize(900, 700);
        window = qobject_cast<GrammarDocumentWindow *>(main->centralWidget());
        top = document.grammarArray()->objectAtIndex(0);
        top->setName(QStringLiteral("Top"));
        for (const auto &[kind, name] : {std::pair{ELEMENT_NUMBER, "A"}, std::pair{ELEMENT_STRING, "B"}}) {
            top->appendStructureElementOfType(kind);
            top->objectInChildrenAtIndex(top->countOfChildren() - 1)->setName(QLatin1String(name));
        }
        main->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
    }
    GrammarOutlineModel *model() const { return window->outline()->outlineModel(); }
    void select(const QList<int> &path)
    {
        model()->refresh();
        window->outline()->expandAll();
        window->outline()->setCurrentIndex(model()->indexForPath(path));
    }
    QLineEdit *nameField() const
    {
        for (QLineEdit *edit : window->inspector()->findChildren<QLineEdit *>(QStringLiteral("name")))
            if (edit->isVisible())
                return edit;
        return nullptr;
    }
    void typeName(const QString &text)
    {
        QLineEdit *edit = nameField();
        ASSERT_TRUE(edit) << "no name field shown";
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
};

} // namespace

TEST(GrammarEditorFaults, RemoveThenTypeChangesOnlyWhatIsShown)
{
    EditedGrammar g;
    g.select({0, 0});
    ASSERT_EQ(g.nameField()->text(), QStringLiteral("A"));
    g.window->action(QStringLiteral("remove"))->trigger();
    ASSERT_EQ(g.top->countOfChildren(), 1);
    // The inspector shows the row now selected, or nothing; never the removed element.
    NodeRef<GrammarNode> current(g.document.currentGrammarNode());
    QLineEdit *shown = g.nameField();
    ASSERT_EQ(shown != nullptr, bool(current));
    if (current) {
        EXPECT_EQ(shown->text(), current->name());
        g.typeName(QStringLiteral("Renamed"));
        EXPECT_EQ(current->name(), QStringLiteral("Renamed"));
    }
    saveScreenshot(g.main, QStringLiteral("grammar-after-remove"));
}

TEST(GrammarEditorFaults, AfterRevertTheInspectorShowsNoNodeOfTheOldGrammar)
{
    QTemporaryDir folder;
    EditedGrammar g;
    const QString path = folder.filePath(QStringLiteral("revert.grammar"));
    ASSERT_TRUE(g.document.saveToPath(path));
    g.select({0, 1});
    ASSERT_EQ(g.nameField()->text(), QStringLiteral("B"));
    NodeRef<GrammarNode> old(g.document.currentGrammarNode());
    ASSERT_EQ(g.document.readFromPath(path), 0);
    // The old node's fields are gone or show the new grammar's node.
    if (g.nameField()) {
        g.typeName(QStringLiteral("Typed"));
        EXPECT_NE(old->name(), QStringLiteral("Typed")) << "the edit went into the old grammar";
    }
    EXPECT_EQ(g.window->inspector()->currentPage() == 0, g.document.currentGrammarNode() == nullptr);
}

TEST(GrammarEditorFaults, ACopiedStructureKeepsItsNameMadeUnique)
{
    EditedGrammar g;
    std::unique_ptr<QMimeData> data(g.model()->mimeData({g.model()->index(0, 0)}));
    ASSERT_TRUE(g.model()->canDropMimeData(data.get(), Qt::CopyAction, -1, 0, QModelIndex()));
    ASSERT_TRUE(g.model()->dropMimeData(data.get(), Qt::CopyAction, -1, 0, QModelIndex()));
    ASSERT_EQ(g.document.grammarArray()->count(), 2);
    NodeRef<StructureNode> copy = g.document.grammarArray()->objectAtIndex(1);
    EXPECT_EQ(copy->name(), QStringLiteral("Top-1"));
    EXPECT_EQ(copy->countOfChildren(), 2);
    // The moved or copied rows are selected, and the inspector shows the first of them.
    EXPECT_EQ(g.document.currentGrammarNode(), copy.get());
    // Copying again gives the next free name.
    std::unique_ptr<QMimeData> again(g.model()->mimeData({g.model()->index(0, 0)}));
    ASSERT_TRUE(g.model()->dropMimeData(again.get(), Qt::CopyAction, -1, 0, QModelIndex()));
    EXPECT_EQ(g.document.grammarArray()->objectAtIndex(2)->name(), QStringLiteral("Top-2"));
}

// The context menu of a nested structure inserts elements and structures before it.
TEST(GrammarEditorFaults, InsertPutsANewElementBeforeANestedStructure)
{
    EditedGrammar g;
    g.top->appendStructureElementOfType(ELEMENT_STRUCTURE);
    g.select({0, 2});
    const QModelIndex nested = g.model()->indexForPath({0, 2});
    ASSERT_TRUE(qobject_cast<StructureNode *>(g.model()->nodeForIndex(nested)));
    std::unique_ptr<QMenu> menu(g.window->outline()->defaultMenuForRow(nested));
    QMenu *insert = nullptr;
    for (QAction *action : menu->actions())
        if (action->menu() && action->text() == QStringLiteral("Insert"))
            insert = action->menu();
    ASSERT_TRUE(insert) << "no Insert menu on a nested structure";
    const struct { const char *item; int kind; } kItems[] = {
        {"Binary", ELEMENT_BINARY}, {"Number", ELEMENT_NUMBER}, {"String", ELEMENT_STRING},
        {"Structure reference", ELEMENT_STRUCTURE_REF}, {"Structure", ELEMENT_STRUCTURE}};
    for (const auto &item : kItems) {
        SCOPED_TRACE(item.item);
        const int nestedAt = g.top->countOfChildren() - 1;
        std::unique_ptr<QMenu> again(g.window->outline()->defaultMenuForRow(g.model()->indexForPath({0, nestedAt})));
        QAction *chosen = nullptr;
        for (QAction *action : again->actions())
            if (action->menu() && action->text() == QStringLiteral("Insert"))
                for (QAction *sub : action->menu()->actions())
                    if (sub->text() == QLatin1String(item.item))
                        chosen = sub;
        ASSERT_TRUE(chosen);
        chosen->trigger();
        ASSERT_EQ(g.top->countOfChildren(), nestedAt + 2);
        STRUCTURE_ELEMENT *inserted = nullptr;
        ASSERT_EQ(StructureQueryElementByIndex(g.top->handle(), nestedAt, &inserted), 0);
        STRUCTURE_ELEMENT_TYPE kind = 0;
        ASSERT_EQ(StructureElementQueryType(inserted, &kind), 0);
        EXPECT_EQ(kind, item.kind);
        // The new row is the current one.
        EXPECT_EQ(g.model()->pathForIndex(g.window->outline()->currentIndex()), (QList<int>{0, nestedAt}));
    }
    // A top-level structure and an element offer no Insert.
    for (const QList<int> &path : {QList<int>{0}, QList<int>{0, 0}}) {
        g.select(path);
        std::unique_ptr<QMenu> other(g.window->outline()->defaultMenuForRow(g.model()->indexForPath(path)));
        for (QAction *action : other->actions())
            EXPECT_NE(action->text(), QStringLiteral("Insert"));
    }
}
