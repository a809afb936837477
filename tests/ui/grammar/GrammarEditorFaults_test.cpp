// Edits where the inspector or the outline used to keep what was gone: a removed element, a
// grammar read again; and a copied structure's name.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMainWindow>
#include <QMimeData>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "element.h"
#include "file/CodepageList.h"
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

    using Elements = std::vector<std::pair<int, const char *>>;
    // The constructor adds the given elements in order, so their positions in the list are the row
    // numbers used in select(): by default {0, 0} is "A" and {0, 1} is "B".
    explicit EditedGrammar(const Elements &elements = {{ELEMENT_NUMBER, "A"}, {ELEMENT_STRING, "B"}})
    {
        document.clearNewDocument();
        main = document.window();
        main->resize(900, 700);
        window = qobject_cast<GrammarDocumentWindow *>(main->centralWidget());
        top = document.grammarArray()->objectAtIndex(0);
        top->setName(QStringLiteral("Top"));
        for (const auto &[kind, name] : elements) {
            top->appendStructureElementOfType(kind);
            // Named directly after it was appended, while it is still the last child.
            top->objectInChildrenAtIndex(top->countOfChildren() - 1)->setName(QLatin1String(name));
        }
        main->show();
        // The window must really be on screen, because the helpers below look for visible fields
        // and the tests send mouse clicks.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
    }
    // The names of the selected rows, of the current row, and of the node the document and
    // its inspector show.
    QStringList selectedNames() const
    {
        QStringList names;
        for (const QModelIndex &row : window->outline()->selectionModel()->selectedRows())
            names.append(model()->nodeForIndex(row)->name());
        return names;
    }
    QString currentName() const
    {
        // No current row gives no node, and the result is then an empty name.
        GrammarNode *node = model()->nodeForIndex(window->outline()->currentIndex());
        return node ? node->name() : QString();
    }
    QString shownName() const
    {
        // Asks the document and not the outline. Together with selectedNames() and currentName() a
        // test can tell whether selection, current row and inspector agree.
        GrammarNode *node = document.currentGrammarNode();
        return node ? node->name() : QString();
    }
    QComboBox *shownCombo(const char *key) const
    {
        // More than one page of the inspector can have a box of this name. The visible one belongs
        // to the page now shown; null means that this page has none.
        for (QComboBox *combo : window->inspector()->findChildren<QComboBox *>(QLatin1String(key)))
            if (combo->isVisible())
                return combo;
        return nullptr;
    }
    QToolButton *toolButton(const QString &action) const
    {
        // Finds the button by the action it carries, so that a test can click the real button
        // instead of triggering the action directly.
        for (QToolButton *button : window->findChildren<QToolButton *>())
            if (button->defaultAction() == window->action(action))
                return button;
        return nullptr;
    }
    GrammarOutlineModel *model() const { return window->outline()->outlineModel(); }
    void select(const QList<int> &path)
    {
        // The tests change nodes behind the view's back, so the model is refreshed first; an index
        // made from an old state could point to a wrong row. Making the row current is what brings
        // its node into the inspector.
        model()->refresh();
        window->outline()->expandAll();
        window->outline()->setCurrentIndex(model()->indexForPath(path));
    }
    QLineEdit *nameField() const
    {
        // Searches among the visible fields only, since several pages may have a name field. Null
        // means that no node's page is shown.
        for (QLineEdit *edit : window->inspector()->findChildren<QLineEdit *>(QStringLiteral("name")))
            if (edit->isVisible())
                return edit;
        return nullptr;
    }
    // Enters a name as a user does: click, select the old text, type over it and confirm with
    // Return. Whichever node the inspector is bound to receives the name, which is what these
    // tests want to find out.
    void typeName(const QString &text)
    {
        QLineEdit *edit = nameField();
        // Leaves only this helper when it fails; the calling test goes on and its own checks then
        // fail too.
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
    // Field and node must come and go together: a field without a current node would still be
    // editing the removed element.
    ASSERT_EQ(shown != nullptr, bool(current));
    if (current) {
        EXPECT_EQ(shown->text(), current->name());
        // The typed name must arrive in the node that the document calls current, not merely
        // change the text on screen.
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
    // Saving gives the document a file from which the same grammar can be read again.
    ASSERT_TRUE(g.document.saveToPath(path));
    g.select({0, 1});
    ASSERT_EQ(g.nameField()->text(), QStringLiteral("B"));
    // Holds on to the node of the first grammar, so that its name can still be asked after the
    // document has read a new one.
    NodeRef<GrammarNode> old(g.document.currentGrammarNode());
    // Reading into the same document replaces its grammar while the window and the inspector stay
    // open.
    ASSERT_EQ(g.document.readFromPath(path), 0);
    // The old node's fields are gone or show the new grammar's node.
    if (g.nameField()) {
        g.typeName(QStringLiteral("Typed"));
        EXPECT_NE(old->name(), QStringLiteral("Typed")) << "the edit went into the old grammar";
    }
    // Page 0 is the inspector's page for no node. It must be shown exactly when the document has
    // no current node.
    EXPECT_EQ(g.window->inspector()->currentPage() == 0, g.document.currentGrammarNode() == nullptr);
}

TEST(GrammarEditorFaults, ACopiedStructureKeepsItsNameMadeUnique)
{
    EditedGrammar g;
    // Copying goes through the model alone: the row is packed as drag data and dropped with row -1
    // and no parent, which puts it at the top level behind the existing structures.
    std::unique_ptr<QMimeData> data(g.model()->mimeData({g.model()->index(0, 0)}));
    ASSERT_TRUE(g.model()->canDropMimeData(data.get(), Qt::CopyAction, -1, 0, QModelIndex()));
    ASSERT_TRUE(g.model()->dropMimeData(data.get(), Qt::CopyAction, -1, 0, QModelIndex()));
    ASSERT_EQ(g.document.grammarArray()->count(), 2);
    NodeRef<StructureNode> copy = g.document.grammarArray()->objectAtIndex(1);
    // "Top" is taken, so the copy becomes "Top-1". The second copy finds that name taken as well
    // and becomes "Top-2".
    EXPECT_EQ(copy->name(), QStringLiteral("Top-1"));
    // The copy is a deep one: both elements came along.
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
    // Appended behind A and B, so the nested structure sits at {0, 2}.
    g.top->appendStructureElementOfType(ELEMENT_STRUCTURE);
    g.select({0, 2});
    const QModelIndex nested = g.model()->indexForPath({0, 2});
    ASSERT_TRUE(qobject_cast<StructureNode *>(g.model()->nodeForIndex(nested)));
    // The caller owns the menu it gets, hence the unique_ptr.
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
        // The nested structure stays the last child, and each insertion moves it down by one: it
        // is at 2 in the first round, at 3 in the second.
        const int nestedAt = g.top->countOfChildren() - 1;
        // The menu is built anew in each round, because the nested structure has moved and a menu
        // made for its former row would act on the wrong place.
        std::unique_ptr<QMenu> again(g.window->outline()->defaultMenuForRow(g.model()->indexForPath({0, nestedAt})));
        QAction *chosen = nullptr;
        for (QAction *action : again->actions())
            if (action->menu() && action->text() == QStringLiteral("Insert"))
                for (QAction *sub : action->menu()->actions())
                    if (sub->text() == QLatin1String(item.item))
                        chosen = sub;
        ASSERT_TRUE(chosen);
        chosen->trigger();
        // There were nestedAt + 1 children before and one was added. In the first round that is 3
        // and then 4.
        ASSERT_EQ(g.top->countOfChildren(), nestedAt + 2);
        STRUCTURE_ELEMENT *inserted = nullptr;
        // The kind is asked from the engine, at the place the nested structure had before, so the
        // check does not depend on the nodes or the outline.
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

// The tool bar's Remove on blob, pyscript or Tail: the row below takes the removed one's place
// (the one above at the end), highlighted and current in the outline, shown in the inspector,
// and the name typed there renames that node and no other.
TEST(GrammarEditorFaults, RemoveSelectsAndShowsTheNextRow)
{
    // The rows are blob 0, pyscript 1, custom 2 and Tail 3. Removing 0 moves pyscript up into its
    // place; removing 3 leaves nothing below, so custom above it is chosen.
    const struct {
        int removed;
        const char *next;
        bool byKey; // Ctrl+Backspace in the outline, else the tool bar's button
    } kCases[] = {{0, "pyscript", false}, {1, "custom", false}, {3, "custom", false},
                  {0, "pyscript", true}, {3, "custom", true}};
    for (const auto &c : kCases) {
        // Each case starts from a fresh grammar, as the removal and the renaming change the rows.
        EditedGrammar g({{ELEMENT_BINARY, "blob"}, {ELEMENT_SCRIPT, "pyscript"},
                         {ELEMENT_CUSTOM, "custom"}, {ELEMENT_NUMBER, "Tail"}});
        SCOPED_TRACE(testing::Message() << c.next << (c.byKey ? " by key" : " by button"));
        g.select({0, c.removed});
        if (c.byKey) {
            g.window->outline()->setFocus();
            QTest::keyClick(g.window->outline(), Qt::Key_Backspace, Qt::ControlModifier);
        } else {
            QToolButton *remove = g.toolButton(QStringLiteral("remove"));
            ASSERT_TRUE(remove);
            // A real click on the button, so the test also covers what a change of focus does to
            // the inspector.
            QTest::mouseClick(remove, Qt::LeftButton);
        }
        ASSERT_EQ(g.top->countOfChildren(), 3);
        // One row selected and no more. The next two checks make sure that the current row and the
        // document's node are that same row.
        EXPECT_EQ(g.selectedNames(), QStringList{QLatin1String(c.next)});
        EXPECT_EQ(g.currentName(), QLatin1String(c.next));
        EXPECT_EQ(g.shownName(), QLatin1String(c.next));
        ASSERT_TRUE(g.nameField());
        EXPECT_EQ(g.nameField()->text(), QLatin1String(c.next));
        g.typeName(QStringLiteral("Renamed"));
        QStringList names;
        for (int i = 0; i < g.top->countOfChildren(); ++i)
            names.append(g.top->objectInChildrenAtIndex(i)->name());
        QStringList expected = {"blob", "pyscript", "custom", "Tail"};
        expected.removeAt(c.removed);
        // The position is looked up after the removal, when the rows have moved up. With blob
        // removed, pyscript is at 0 and the list becomes Renamed, custom, Tail; all other names
        // must be untouched.
        expected.replace(int(expected.indexOf(QLatin1String(c.next))), QStringLiteral("Renamed"));
        EXPECT_EQ(names, expected);
        if (c.removed == 0)
            saveScreenshot(g.main, QStringLiteral("grammar-remove-selects-next"));
    }
}

// A row dropped onto a collapsed nested structure (moved, or copied with Ctrl): the placed row
// is selected, current and shown, its structure opened.
TEST(GrammarEditorFaults, RowsDroppedOntoACollapsedStructureAreSelectedAndShown)
{
    for (const Qt::DropAction action : {Qt::MoveAction, Qt::CopyAction}) {
        SCOPED_TRACE(action == Qt::MoveAction ? "move" : "copy");
        EditedGrammar g;
        g.top->appendStructureElementOfType(ELEMENT_STRUCTURE);
        // The reference stays in scope for the whole round, as the plain pointer taken from it is
        // used to the end.
        NodeRef<GrammarNode> nestedNode = g.top->objectInChildrenAtIndex(2);
        auto *nested = qobject_cast<StructureNode *>(nestedNode.get());
        ASSERT_TRUE(nested);
        nested->setName(QStringLiteral("Nested"));
        nested->appendStructureElementOfType(ELEMENT_NUMBER);
        nested->objectInChildrenAtIndex(0)->setName(QStringLiteral("inner"));
        g.model()->refresh();
        GrammarOutlineView *outline = g.window->outline();
        // Only the top row is opened, so the nested structure stays collapsed, which is the state
        // this test is about.
        outline->expand(g.model()->index(0, 0));
        const QModelIndex nestedRow = g.model()->indexForPath({0, 2});
        ASSERT_FALSE(outline->isExpanded(nestedRow));
        outline->setCurrentIndex(g.model()->indexForPath({0, 0}));
        ASSERT_EQ(g.shownName(), QStringLiteral("A"));

        // What the view's drag hands over, dropped on the middle of the Nested row.
        std::unique_ptr<QMimeData> data(g.model()->mimeData({g.model()->indexForPath({0, 0})}));
        // The middle of the row means a drop onto the structure; near its edge the view would take
        // it as a drop between two rows.
        const QPointF at = outline->visualRect(nestedRow).center();
        // The view gets the events of a real drag in their usual order: enter, move, drop. They go
        // to the viewport, which is where an item view receives them.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(outline->viewport(), &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
        // Both actions are offered, and this picks the one under test, as holding Ctrl does in a
        // real drag.
        move.setDropAction(action);
        QApplication::sendEvent(outline->viewport(), &move);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
        drop.setDropAction(action);
        QApplication::sendEvent(outline->viewport(), &drop);

        // "inner" was there already, so the dropped row comes second, at index 1.
        ASSERT_EQ(nested->countOfChildren(), 2);
        // The name is read from the placed node, so the checks hold for a moved row as well as for
        // a copied one, whatever it is called.
        const QString placed = nested->objectInChildrenAtIndex(1)->name();
        EXPECT_EQ(g.selectedNames(), QStringList{placed});
        EXPECT_EQ(g.currentName(), placed);
        EXPECT_EQ(g.shownName(), placed);
        // A move takes "A" away from in front of the nested structure, which slides from 2 to 1,
        // so the path is {0, 1, 1}. A copy leaves "A" where it is and the path is {0, 2, 1}.
        EXPECT_EQ(g.model()->pathForIndex(outline->currentIndex()), (QList<int>{0, action == Qt::MoveAction ? 1 : 2, 1}));
        // Asked through the node, because the index taken before the drop may no longer point to
        // the nested structure.
        EXPECT_TRUE(outline->isExpanded(g.model()->indexForNode(nested)));
        ASSERT_TRUE(g.nameField());
        EXPECT_EQ(g.nameField()->text(), placed);
        if (action == Qt::MoveAction)
            saveScreenshot(g.main, QStringLiteral("grammar-dropped-onto-collapsed"));
    }
}

// The structure reference choice lists the other structures, not the one that holds it.
TEST(GrammarEditorFaults, AStructureIsNoReferenceInsideItself)
{
    EditedGrammar g({{ELEMENT_NUMBER, "A"}});
    ASSERT_GE(g.document.addEmptyStructure(), 0);
    const QString other = g.document.grammarArray()->objectAtIndex(1)->name();
    // Placed at 1, behind "A", so the reference is the row {0, 1} that is selected next.
    g.top->insertStructureRef(other, 1);
    g.select({0, 1});
    QComboBox *choice = g.shownCombo("referencedStructure");
    ASSERT_TRUE(choice);
    QStringList offered;
    for (int i = 0; i < choice->count(); ++i)
        offered.append(choice->itemText(i));
    // The grammar has two structures and the list offers one: "Top" holds the reference and is
    // left out.
    EXPECT_EQ(offered, QStringList{other});
    EXPECT_EQ(choice->currentText(), other);
}

// Code pages on the structure and string pages read as the file window's chooser shows them
// (one list for both): the common ones first, each under the name users know (the MIME name)
// rather than the engine's, each once.
TEST(GrammarEditorFaults, CodePagesAreListedUnderTheNamesUsersKnow)
{
    // The order counts here: the lists must begin with exactly these names in this sequence.
    const QStringList common = {"UTF-8",        "ISO-8859-1",   "windows-1252", "US-ASCII",
                                "UTF-16LE",     "UTF-16BE",     "UTF-16",       "UTF-32LE",
                                "UTF-32BE",     "ISO-8859-15",  "windows-1250", "windows-1251",
                                "IBM437",       "IBM850",       "macintosh",    "KOI8-R",
                                "Shift_JIS",    "EUC-JP",       "GBK",          "GB18030",
                                "Big5",         "EUC-KR"};
    // These may stand anywhere in the list, but must be there under these names.
    const QStringList known = {"ISO-8859-2", "ISO-8859-5", "ISO-8859-7", "windows-1253",
                               "windows-1256", "KOI8-U", "IBM866", "ISO-2022-JP", "UTF-7",
                               "x-mac-cyrillic"};
    // The engine's names (IANA's) of code pages that have a MIME name.
    const QStringList engines = {"ISO_8859-1:1987", "ISO_8859-2:1987", "ISO_8859-5:1988",
                                 "ISO_8859-7:1987"};
    EditedGrammar g;
    QStringList first;
    // Two pages are looked at: the default encoding of the structure "Top" and the encoding of the
    // string "B".
    for (const auto &[path, key] : {std::pair{QList<int>{0}, "defaultEncoding"}, std::pair{QList<int>{0, 1}, "encoding"}}) {
        SCOPED_TRACE(key);
        g.select(path);
        QComboBox *choice = g.shownCombo(key);
        ASSERT_TRUE(choice);
        QStringList offered;
        for (int i = 0; i < choice->count(); ++i)
            offered.append(choice->itemText(i));
        // Both sides are joined to one line, so that a failure prints the two sequences in full.
        EXPECT_EQ(offered.mid(0, common.size()).join(u' ').toStdString(), common.join(u' ').toStdString());
        for (const QString &name : known)
            EXPECT_TRUE(offered.contains(name)) << name.toStdString();
        for (const QString &name : engines)
            EXPECT_FALSE(offered.contains(name)) << name.toStdString();
        // A set drops duplicates, so it is as large as the list only if no name occurs twice.
        EXPECT_EQ(QSet<QString>(offered.begin(), offered.end()).size(), offered.size()) << "a name twice";
        // The first page's list is kept as the measure for the second. In the first round the
        // comparison below is of the list with itself.
        if (first.isEmpty())
            first = offered;
        EXPECT_EQ(offered, first) << "the pages offer different lists";
    }
}
