// The grammar editor's window: the outline model under QAbstractItemModelTester through
// appends, removals, drags and script edits; the context menu, keys, append button, the
// properties sheet and the new-element panel; screenshots of each.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "grammar/GrammarDocument.h"
#include "grammar/GrammarDocumentWindow.h"
#include "grammar/GrammarInfoSheet.h"
#include "grammar/GrammarInspector.h"
#include "grammar/GrammarOutlineModel.h"
#include "grammar/GrammarOutlineView.h"
#include "grammar/NewElementPanel.h"
#include "grammar/StructureElementNode.h"
#include "grammar/StructureNode.h"
#include "grammartest.h"
#include "shell/EngineString.h"
#include "structure.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

// QUILVAR_TEST_DATA has to be a string literal, because the compiler joins it with "/grammars/"
// inside QStringLiteral. The name is read as Latin-1, so keep test file names plain ASCII.
QString dataFile(const char *name)
{
    return QStringLiteral(QUILVAR_TEST_DATA "/grammars/") + QLatin1String(name);
}

// A grammar document with its window on screen and a tester on its outline.
struct OpenedGrammar {
    // Members are destroyed in reverse order of declaration, so the tester goes first and the
    // document last. Keep the tester below the document: it watches a model that is reached
    // through the document's window.
    GrammarDocument document;
    GrammarDocumentWindow *window = nullptr;
    GrammarOutlineView *outline = nullptr;
    GrammarOutlineModel *model = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;

    // Without a file name the document keeps the content it is constructed with, which the tests
    // rely on to hold one structure at index 0, the start structure.
    explicit OpenedGrammar(const char *file = nullptr)
    {
        // EXPECT is used here because the fatal ASSERT macros return from the function and cannot
        // be used in a constructor. A failed read is therefore reported and the setup goes on.
        if (file)
            EXPECT_EQ(document.readFromPath(dataFile(file)), 0);
        // Done before the window shows. CancelClosesANewGrammar leaves this call out, and there
        // the information sheet opens without being asked for.
        document.clearNewDocument();
        QMainWindow *main = document.window();
        main->resize(900, 600);
        window = qobject_cast<GrammarDocumentWindow *>(main->centralWidget());
        outline = window->outline();
        model = outline->outlineModel();
        // In Fatal mode the first inconsistency in the model's signals or indexes ends the whole
        // test process, not just one test. The tester is attached before any test edits the
        // grammar, so it sees each row change from the start.
        tester = std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        main->show();
        // Key clicks, focus checks and screenshots in the tests need a window that is really on
        // screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
    }
    // The path lists child positions from the top level down: {1, 2} is the third child of the
    // second top-level row. The index is looked up anew on each call, so call this again after an
    // edit instead of keeping an index whose position may have moved.
    QModelIndex row(const QList<int> &path) { return model->indexForPath(path); }
    // Replaces the selection with the given rows, and the first one becomes the current row. With
    // an empty list the selection is cleared but the current row stays as it was.
    void select(const QList<QModelIndex> &rows)
    {
        outline->selectionModel()->clearSelection();
        for (const QModelIndex &r : rows)
            outline->selectionModel()->select(r, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current row without touching the selection, so a selection of several
        // rows survives.
        if (!rows.isEmpty())
            outline->selectionModel()->setCurrentIndex(rows.first(), QItemSelectionModel::NoUpdate);
    }
    // Lists the displayed text of the direct children only, in row order; with no argument, of the
    // top-level rows.
    QStringList names(const QModelIndex &parent = {})
    {
        QStringList list;
        for (int i = 0; i < model->rowCount(parent); ++i)
            list.append(model->index(i, 0, parent).data().toString());
        return list;
    }
    // Plays a drop against the model without mouse events or the view. Nothing here removes the
    // source rows after a move, so dropMimeData has to do that itself. Row -1 means onto the
    // parent, which the tests expect to append at its end. With expected false the drop is only
    // asked about, not attempted.
    void drop(const QList<QModelIndex> &rows, Qt::DropAction action, int row, const QModelIndex &parent,
              bool expected = true)
    {
        std::unique_ptr<QMimeData> data(model->mimeData(rows));
        EXPECT_EQ(model->canDropMimeData(data.get(), action, row, 0, parent), expected);
        if (expected)
            EXPECT_TRUE(model->dropMimeData(data.get(), action, row, 0, parent));
    }
};

// A submenu counts as one entry, under its title; its own actions are not listed.
QStringList actionTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            texts.append(a->text());
    return texts;
}

} // namespace

TEST(GrammarOutline, ShowsTheGrammarAndEachInspectorPage)
{
    OpenedGrammar g("png.grammar");
    EXPECT_EQ(g.model->rowCount(), g.document.grammarArray()->count());
    g.outline->expandAll();
    const QModelIndex first = g.row({0});
    // Setting the current row is all that drives the inspector. Page 1 belongs to structures, and
    // element pages start at 2, so an element on tab 0 shows page 2.
    g.outline->setCurrentIndex(first);
    EXPECT_EQ(g.window->inspector()->currentPage(), 1);
    saveScreenshot(g.document.window(), QStringLiteral("grammar-structure-page"));
    NodeRef<StructureNode> start = g.document.grammarArray()->objectAtIndex(0);
    const int kinds[] = {ELEMENT_BINARY, ELEMENT_NUMBER, ELEMENT_OFFSET, ELEMENT_STRING,
                         ELEMENT_STRUCTURE_REF, ELEMENT_GRAMMAR_REF, ELEMENT_SCRIPT};
    for (int kind : kinds) {
        start->appendStructureElementOfType(kind);
        // Appending puts the new element last, hence count - 1. No events are processed in
        // between, so the model has to insert the row during the append call. The index in first
        // stays usable because rows are added only below it.
        const QModelIndex added = g.model->index(start->countOfChildren() - 1, 0, first);
        ASSERT_TRUE(added.isValid());
        g.outline->setCurrentIndex(added);
        EXPECT_EQ(g.window->inspector()->currentPage(), 2 + g.document.selectedElementTab());
        saveScreenshot(g.document.window(),
                       QStringLiteral("grammar-element-page-%1").arg(g.document.selectedElementTab()));
    }
}

TEST(GrammarOutline, InspectorEditsReachTheEngine)
{
    OpenedGrammar g("bmp.grammar");
    g.outline->setCurrentIndex(g.row({0}));
    auto *name = g.window->inspector()->findChild<QLineEdit *>(QStringLiteral("name"));
    ASSERT_TRUE(name);
    QLineEdit *shown = nullptr;
    // Several inspector pages may have a field called "name", and findChild would return just one
    // of them. The visible one is on the page for the selected row, and keys have to go there.
    for (QLineEdit *e : g.window->inspector()->findChildren<QLineEdit *>(QStringLiteral("name")))
        if (e->isVisible())
            shown = e;
    ASSERT_TRUE(shown);
    shown->selectAll();
    QTest::keyClicks(shown, QStringLiteral("Renamed"));
    QTest::keyClick(shown, Qt::Key_Return);
    // The same edit is read back by two routes, the document's structure names and the outline
    // row, so both must be up to date as soon as Return is handled.
    EXPECT_EQ(g.document.structureNames().value(0), QStringLiteral("Renamed"));
    EXPECT_EQ(g.row({0}).data().toString(), QStringLiteral("Renamed"));
}

TEST(GrammarOutline, MenusAppendAndRemove)
{
    // Declared before the document, so it is in place for alerts raised during setup and is
    // destroyed after the document.
    AlertRecorder alerts;
    OpenedGrammar g;
    NodeRef<StructureNode> start = g.document.grammarArray()->objectAtIndex(0);
    // The append button with nothing selected adds a structure and edits its name.
    g.outline->selectionModel()->clearSelection();
    QTest::mouseClick(g.window->appendButton(), Qt::LeftButton);
    ASSERT_EQ(g.model->rowCount(), 2);
    EXPECT_TRUE(g.row({1}).data().toString().contains(QStringLiteral("new structure")));
    // Either sign of an open name editor is accepted: a persistent editor on the row, or a line
    // edit that holds the focus.
    EXPECT_TRUE(g.outline->isPersistentEditorOpen(g.row({1})) ||
                qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    // Escape ends the name editing without a new name, so no open editor takes part in the menu
    // and key steps below.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

    g.select({g.row({0})});
    std::unique_ptr<QMenu> menu(g.outline->defaultMenuForRow(g.row({0})));
    ASSERT_TRUE(menu);
    EXPECT_EQ(actionTexts(menu.get()), (QStringList{QStringLiteral("Append"), QStringLiteral("Remove")}));
    std::unique_ptr<QMenu> append(g.outline->appendMenuForRow(g.row({0})));
    const QStringList items = actionTexts(append.get());
    // All eight kinds appear because the grammar now has two structures. The end of this test
    // checks the shorter list for a single structure.
    EXPECT_EQ(items, (QStringList{"Binary", "Grammar Reference", "Number", "Offset", "Script",
                                  "String", "Structure", "Structure reference"}));
    for (QAction *a : append->actions())
        if (a->menu()) // the other structures, never the edited one
            EXPECT_EQ(actionTexts(a->menu()), QStringList{g.row({1}).data().toString()});
    // trigger() runs an action without the menu popping up. The same menu is used twice, so its
    // actions have to keep working after the first one has changed the model.
    for (const char *kind : {"Number", "String"})
        for (QAction *a : append->actions())
            if (a->text() == QLatin1String(kind))
                a->trigger();
    EXPECT_EQ(g.names(g.row({0})), (QStringList{"<new number>", "<new string>"}));
    // Appending after the clicked element.
    g.select({g.row({0, 0})});
    std::unique_ptr<QMenu> afterFirst(g.outline->appendMenuForRow(g.row({0, 0})));
    for (QAction *a : afterFirst->actions())
        if (a->text() == QLatin1String("Binary"))
            a->trigger();
    // The menu was made for row {0, 0}, so the binary lands at position 1, between the number and
    // the string, and not at the end.
    EXPECT_EQ(g.names(g.row({0})), (QStringList{"<new number>", "<new binary>", "<new string>"}));
    saveScreenshot(g.document.window(), QStringLiteral("grammar-outline-appended"));

    // Two rows: only "Remove".
    g.select({g.row({0, 0}), g.row({0, 1})});
    std::unique_ptr<QMenu> two(g.outline->defaultMenuForRow(g.row({0, 0})));
    EXPECT_EQ(actionTexts(two.get()), QStringList{QStringLiteral("Remove")});

    // Plain Backspace removes nothing; Ctrl+Backspace removes.
    g.select({g.row({0, 1})});
    g.outline->setFocus();
    QTest::keyClick(g.outline, Qt::Key_Backspace);
    EXPECT_EQ(g.model->rowCount(g.row({0})), 3);
    QTest::keyClick(g.outline, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(g.names(g.row({0})), (QStringList{"<new number>", "<new string>"}));

    // The start structure stays, with one alert; the other selected rows go.
    g.select({g.row({0}), g.row({1})});
    g.outline->removeSelected();
    // Two rows were selected: the start structure causes the single warning, the other is removed,
    // and one row of two is left. A refused row must not stop the rest of the removal.
    EXPECT_EQ(alerts.warnings.size(), 1);
    EXPECT_EQ(g.model->rowCount(), 1);
    EXPECT_TRUE(g.model->isStartStructure(g.row({0})));
    // A grammar with one structure offers neither "Offset" nor "Structure reference".
    g.select({g.row({0})});
    std::unique_ptr<QMenu> single(g.outline->appendMenuForRow(g.row({0})));
    EXPECT_FALSE(actionTexts(single.get()).contains(QStringLiteral("Offset")));
    EXPECT_FALSE(actionTexts(single.get()).contains(QStringLiteral("Structure reference")));
}

TEST(GrammarOutline, DragMovesCopiesAndRefuses)
{
    OpenedGrammar g;
    NodeRef<StructureNode> start = g.document.grammarArray()->objectAtIndex(0);
    for (int kind : {ELEMENT_NUMBER, ELEMENT_STRING, ELEMENT_BINARY})
        start->appendStructureElementOfType(kind);
    start->appendStructureElementOfType(ELEMENT_STRUCTURE);
    g.document.addEmptyStructure();
    g.outline->expandAll();
    // Used as the parent until the top-level structures change places. From then on the start
    // structure is at row 1, and the code asks for g.row({1, ...}) instead.
    const QModelIndex startRow = g.row({0});
    EXPECT_EQ(g.names(startRow), (QStringList{"<new number>", "<new string>", "<new binary>", "<new structure>"}));

    // Move the binary to the front, then copy the number to the end.
    g.drop({g.row({0, 2})}, Qt::MoveAction, 0, startRow);
    EXPECT_EQ(g.names(startRow), (QStringList{"<new binary>", "<new number>", "<new string>", "<new structure>"}));
    g.drop({g.row({0, 1})}, Qt::CopyAction, -1, startRow);
    ASSERT_EQ(g.model->rowCount(startRow), 5);
    // Only the beginning is compared, so the copy may carry a suffix that sets it apart from the
    // original.
    EXPECT_TRUE(g.names(startRow).last().startsWith(QStringLiteral("<new number>")));
    // Move an element into the other structure.
    g.drop({g.row({0, 0})}, Qt::MoveAction, -1, g.row({1}));
    // The start structure had five children after the copy; moving the binary out leaves four and
    // gives the other structure its first.
    EXPECT_EQ(g.model->rowCount(g.row({1})), 1);
    EXPECT_EQ(g.model->rowCount(startRow), 4);
    // Top-level structures change places.
    g.drop({g.row({1})}, Qt::MoveAction, 0, QModelIndex());
    // Being the start structure belongs to the structure itself and not to row 0, so it travels
    // with the moved row.
    EXPECT_FALSE(g.model->isStartStructure(g.row({0})));
    EXPECT_TRUE(g.model->isStartStructure(g.row({1})));

    // Refused: an element at the top level, a structure onto its own element.
    g.drop({g.row({1, 0})}, Qt::MoveAction, -1, QModelIndex(), false);
    // After the moves the start structure holds number, string, structure and the number's copy,
    // so position 2 is the nested structure.
    const QModelIndex nested = g.row({1, 2});
    ASSERT_TRUE(qobject_cast<StructureNode *>(g.model->nodeForIndex(nested)));
    NodeRef<StructureNode> nestedNode(qobject_cast<StructureNode *>(g.model->nodeForIndex(nested)));
    // The nested structure needs a child, or the path {1, 2, 0} used as a drop target below would
    // not exist.
    nestedNode->appendStructureElementOfType(ELEMENT_NUMBER);
    g.outline->expandAll();
    // Dropping a structure below itself would make it its own ancestor. Both forms are tried: onto
    // its child, and onto the structure itself.
    g.drop({g.row({1, 2})}, Qt::MoveAction, -1, g.row({1, 2, 0}), false);
    g.drop({g.row({1, 2})}, Qt::MoveAction, -1, g.row({1, 2}), false);
    // A drop from another process is refused.
    QMimeData foreign;
    // The bytes are written by hand and not by the model's mimeData, so a matching format name
    // alone must not be enough to accept a drop.
    foreign.setData(StructureDataType, QByteArray("1-2"));
    EXPECT_FALSE(g.model->canDropMimeData(&foreign, Qt::MoveAction, -1, 0, g.row({0})));
}

TEST(GrammarOutline, ScriptEditsWithCallbacksSuspended)
{
    OpenedGrammar g("gif.grammar");
    g.outline->expandAll();
    // One structure is removed and one added while callbacks are off, so the count ends where it
    // began. The count alone would not show a model that missed both changes; the name in row 0
    // does.
    const int before = g.model->rowCount();
    GRAMMAR *grammar = g.document.grammar();
    ASSERT_EQ(GrammarDisableChangeCallback(grammar), 0);
    g.document.grammarArray()->removeLastObject();
    HSTRUCTURE added = nullptr;
    ASSERT_EQ(StructureCreate(&added, grammar), 0);
    EngineString name = EngineString::fromQString(QStringLiteral("from script"));
    ASSERT_EQ(StructureSetName(added, name.handle()), 0);
    ASSERT_EQ(GrammarInsertNodeAtIndex(grammar, added, 0), 0);
    // Gives up only the reference held here. The grammar keeps the inserted structure, whose name
    // is read through the outline below.
    StructureDestroy(added);
    ASSERT_EQ(GrammarEnableChangeCallback(grammar, true), 0);
    // Read directly after the callbacks come back on, without an event loop, so the model has to
    // catch up within that call.
    EXPECT_EQ(g.model->rowCount(), before);
    EXPECT_EQ(g.row({0}).data().toString(), QStringLiteral("from script"));
}

TEST(GrammarInfoSheet, TypeFieldsFollowOneAnother)
{
    OpenedGrammar g;
    GrammarInfoSheet *sheet = g.window->showInfoSheet(true);
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    GrammarInfoController *c = sheet->controller();
    c->setUTI(QStringLiteral("public.png"));
    EXPECT_EQ(c->extension(), QStringLiteral("png"));
    EXPECT_EQ(c->mimeType(), QStringLiteral("image/png"));
    EXPECT_TRUE(c->osType().isEmpty());
    c->setUTI(QString());
    EXPECT_TRUE(c->extension().isEmpty());
    EXPECT_TRUE(c->mimeType().isEmpty());
    c->setUTI(QStringLiteral("public.zip-archive"));
    // No known type is expected for this extension, so the identifier set before it has to stay.
    c->setExtension(QStringLiteral("qqz"));
    EXPECT_EQ(c->uti(), QStringLiteral("public.zip-archive")); // a dynamic answer is ignored
    c->setExtension(QStringLiteral("gif"));
    EXPECT_EQ(c->uti(), QStringLiteral("com.compuserve.gif"));
    EXPECT_EQ(c->extension(), QStringLiteral("gif")); // the edited field is kept
    EXPECT_EQ(c->mimeType(), QStringLiteral("image/gif"));

    // Typed into the sheet: the identifier fills the others.
    QLineEdit *uti = sheet->field(QStringLiteral("UTI"));
    uti->setFocus();
    uti->clear();
    // Keys arrive one at a time, so the fields also go through unfinished identifiers; only the
    // state after the last key is checked.
    QTest::keyClicks(uti, QStringLiteral("com.microsoft.bmp"));
    EXPECT_EQ(sheet->field(QStringLiteral("extension"))->text(), QStringLiteral("bmp"));
    saveScreenshot(sheet, QStringLiteral("grammar-info-sheet"));

    QLineEdit *name = sheet->field(QStringLiteral("grammarName"));
    name->clear();
    // clear() does not emit textEdited, which Qt keeps for changes made by the user. Typing a
    // letter and deleting it reaches the empty name through real key input.
    QTest::keyClicks(name, QStringLiteral("x"));
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    QTest::keyClicks(name, QStringLiteral("My grammar"));
    EXPECT_TRUE(sheet->okButton()->isEnabled());
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    HSTRING text = nullptr;
    ASSERT_EQ(GrammarQueryName(g.document.grammar(), &text), 0);
    EXPECT_EQ(EngineString::toQString(text), QStringLiteral("My grammar"));
    // The identifier typed earlier is saved by the same click on OK as the name.
    ASSERT_EQ(GrammarQueryUTI(g.document.grammar(), &text), 0);
    EXPECT_EQ(EngineString::toQString(text), QStringLiteral("com.microsoft.bmp"));
}

TEST(GrammarInfoSheet, UnknownStartNameIsKept)
{
    OpenedGrammar g("bmp.grammar");
    GrammarInfoController controller;
    // The controller works without a sheet here: load, change, confirm, in that order, and the
    // result is read back from the engine.
    controller.load(g.document.grammar(), false);
    controller.setStartElement(QStringLiteral("no such structure"));
    ASSERT_TRUE(controller.confirm());
    HSTRING name = nullptr;
    ASSERT_EQ(GrammarQueryStartNodeName(g.document.grammar(), &name), 0);
    EXPECT_EQ(EngineString::toQString(name), QStringLiteral("no such structure"));
}

TEST(GrammarInfoSheet, CancelClosesANewGrammar)
{
    auto *document = new GrammarDocument;
    // Closing may delete the document, so it is created on the heap and watched. QPointer turns
    // null in that case, and the delete at the end then does nothing.
    QPointer<GrammarDocument> alive(document);
    bool closed = false;
    QObject::connect(document, &DorvaneDocument::closed, [&] { closed = true; });
    document->window()->show();
    auto *window = qobject_cast<GrammarDocumentWindow *>(document->window()->centralWidget());
    // The sheet is not expected to exist as soon as the window is shown, so the test lets events
    // run until it does. Being created and being visible are waited for separately.
    ASSERT_TRUE(waitUntil([&] { return window->findChild<GrammarInfoSheet *>() != nullptr; }))
        << "a new grammar asks for its information";
    GrammarInfoSheet *sheet = window->findChild<GrammarInfoSheet *>();
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); })) << "the sheet shows";
    sheet->reject();
    sheet->controller()->cancel();
    ASSERT_TRUE(waitUntil([&] { return closed; })) << "cancel closes the document";
    delete alive.data();
}

TEST(NewElementPanel, InsertsAndSplits)
{
    // A split keeps the total length: skipped bytes, new element and remainder add up to
    // splitLength. A splitLength of 0 means there is no element to split, and the skipped bytes
    // have to be filled instead.
    struct Case {
        const char *name;
        int splitLength;
        int newLength;
        int skipped;
        QStringList names;
        QList<int> lengths;
    };
    // In "middle", 16 bytes become 2 before, 4 new and 16 - 2 - 4 = 10 after. In "front" nothing
    // is skipped, so no empty first part is left and 12 remain. In "replaces" the new element
    // takes all 16 and the old one goes. In "fill_bytes" 6 bytes of filler come before the 4 new
    // ones.
    const Case kCases[] = {
        {"middle", 16, 4, 2, {"cover", "added", "cover-1"}, {2, 4, 10}},
        {"front", 16, 4, 0, {"added", "cover"}, {4, 12}},
        {"replaces", 16, 16, 0, {"added"}, {16}},
        {"fill_bytes", 0, 4, 6, {"<Binary Fill Bytes>", "added"}, {6, 4}},
    };
    for (const Case &c : kCases) {
        // Each case gets its own document, so elements added by one case do not show up in the
        // next one's lists.
        GrammarDocument document;
        NodeRef<StructureNode> start = document.grammarArray()->objectAtIndex(0);
        STRUCTURE_ELEMENT *split = nullptr;
        if (c.splitLength) {
            start->appendStructureElementOfType(ELEMENT_BINARY);
            NodeRef<GrammarNode> cover = start->objectInChildrenAtIndex(0);
            cover->setName(QStringLiteral("cover"));
            cover->setValue(QStringLiteral("length"), QString::number(c.splitLength));
            // The wrapper in cover ends with this block, but the element stays among the children
            // of start, so the handle can still be used below.
            split = qobject_cast<StructureElementNode *>(cover.get())->handle();
        }
        STRUCTURE_ELEMENT *element = nullptr;
        EngineString name = EngineString::fromQString(QStringLiteral("prepared"));
        ASSERT_EQ(StructureElementCreate(&element, ELEMENT_NUMBER, name.handle(), true), 0);
        ASSERT_EQ(StructureElementSetLength(element, c.newLength, nullptr, LENGTH_UNSPECIFIED), 0)
            << c.name;
        NewElementPanel panel;
        NewElementPanelController *controller = panel.controller();
        controller->setType(ELEMENT_NUMBER);
        controller->setSize(c.newLength);
        controller->setPosition(c.skipped);
        controller->setSurroundingStructure(start->name());
        controller->setHStructure(start->handle());
        controller->setHStructureElementSplit(split);
        // The element is handed over with this call: the test does not destroy it, and the
        // controller must have let go of it once Add is clicked.
        controller->setHStructureElementToAdd(element);
        controller->setSkippedBytes(c.skipped);
        VALUE *value = nullptr;
        ASSERT_EQ(ValueCreate(&value), 0);
        controller->setHFixedValue(value);
        // The controller is filled before the panel shows, because the name field and the title
        // are checked straight afterwards.
        panel.showAt(QPoint(300, 300));
        EXPECT_EQ(panel.nameField()->text(), QStringLiteral("prepared"));
        // For "middle" this reads "Add Number of size 4 at position 2 to" followed by the
        // structure's name.
        EXPECT_EQ(panel.windowTitle(), QStringLiteral("Add Number of size %1 at position %2 to %3")
                                           .arg(c.newLength).arg(c.skipped).arg(start->name()));
        if (QLatin1String(c.name) == QLatin1String("middle"))
            saveScreenshot(&panel, QStringLiteral("new-element-panel"));
        // Replaces the name the element was created with, so finding "added" among the children
        // shows that Add takes the name from the field.
        panel.nameField()->setText(QStringLiteral("added"));
        QTest::mouseClick(panel.addButton(), Qt::LeftButton);
        EXPECT_FALSE(panel.isVisible()) << c.name;
        EXPECT_EQ(controller->hStructureElementToAdd(), nullptr);
        EXPECT_EQ(controller->hFixedValue(), nullptr); // released, not added
        QStringList names;
        QList<int> lengths;
        // Reads all children back in order, so a leftover or missing part fails the comparison as
        // well as a wrong length.
        for (int i = 0; i < start->countOfChildren(); ++i) {
            NodeRef<GrammarNode> child = start->objectInChildrenAtIndex(i);
            names.append(child->name());
            lengths.append(child->value(QStringLiteral("length")).toInt());
        }
        EXPECT_EQ(names, c.names) << c.name;
        EXPECT_EQ(lengths, c.lengths) << c.name;
    }
    // A kind without a title gives a placeholder text instead of an empty one.
    EXPECT_EQ(NewElementPanelController::kindTitle(12), QStringLiteral("<unknown>"));
    EXPECT_EQ(NewElementPanelController::kindTitle(6), QStringLiteral("Script"));
}
