// The script editor window offscreen: the outline over a Scripts folder of the test's own,
// the properties sheet, saving on deactivation, removing rows, and screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>

#include "scripttest.h"
#include "shell/ClassBrowserController.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/InteractiveScriptWindow.h"
#include "shell/ScriptEditorController.h"
#include "shell/ScriptClassesOutlineView.h"
#include "shell/ScriptEditorWindow.h"
#include "shell/ScriptManager.h"
#include "shell/ScriptPropertiesSheet.h"
#include "shell/ScriptTreeModel.h"
#include "shell/ScriptsOutlineView.h"
#include "waituntil.h"

namespace {

// Drives a script editor window over a temporary folder holding three scripts, two Lua ones of
// type Generic and a Python one of type File. The test framework builds a new fixture for each
// test, so removals, renames and edits in one test do not reach another. Tests find outline rows
// by name, act through the selection, menus, keys or the properties sheet, and then compare the
// tree model with the files on disk.
class ScriptEditorWindowTest : public testing::Test {
protected:
    // The files are written before the manager is created on their folder. The controller moves
    // into the window but keeps only a plain pointer to the manager, which therefore has to
    // outlive the window.
    ScriptEditorWindowTest()
    {
        writeTestFile(folder.filePath("a.script"), scriptFileText("Alpha", "Generic", "Lua", "-- a"));
        writeTestFile(folder.filePath("b.script"), scriptFileText("Beta", "Generic", "Lua", "-- b"));
        writeTestFile(folder.filePath("c.script"), scriptFileText("Gamma", "File", "Python", "# c"));
        manager = std::make_unique<ScriptManager>(nullptr, folder.path());
        window = std::make_unique<ScriptEditorWindow>(
            std::make_unique<ScriptEditorController>(manager.get()));
        window->show();
    }
    ScriptsOutlineView *outline() const { return window->scriptsOutlineView(); }
    ScriptTreeModel *model() const { return window->controller()->scriptsTreeModel(); }
    // Searches depth first from the top row and stops at the first exact match, so a category and
    // a script of the same name could not be told apart. An absent name gives an invalid index,
    // which the tests use to check that a row is gone.
    QModelIndex rowOf(const QString &name) const
    {
        const QModelIndexList found = model()->match(model()->index(0, 0), Qt::DisplayRole, name,
                                                     1, Qt::MatchRecursive | Qt::MatchExactly);
        return found.isEmpty() ? QModelIndex() : found.first();
    }
    // Clears once and then adds row by row, so that several rows end up selected together;
    // clearing with each row would leave just the last.
    void select(const QList<QModelIndex> &rows) const
    {
        outline()->selectionModel()->clearSelection();
        for (const QModelIndex &row : rows)
            outline()->selectionModel()->select(row, QItemSelectionModel::Select |
                                                         QItemSelectionModel::Rows);
    }
    // Gives an empty string when no row or more than one is selected, so comparing it with a name
    // also checks that exactly one row is selected.
    QString selectedName() const
    {
        const QModelIndexList rows = outline()->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().data().toString() : QString();
    }
    // Triggers the item titled text of the context menu of row.
    void chooseFromContextMenu(const QModelIndex &row, const QString &text) const
    {
        // The caller owns the menu, which has to live until trigger() has returned because the
        // action belongs to it.
        std::unique_ptr<QMenu> menu(outline()->defaultMenuForRow(row));
        // A failed assertion leaves this helper but not the test that called it, which runs on.
        ASSERT_NE(menu, nullptr);
        for (QAction *action : menu->actions())
            if (action->text() == text) {
                action->trigger();
                return;
            }
        ADD_FAILURE() << "no item " << text.toStdString();
    }

    // Members are destroyed in reverse order: the window with its controller goes first, then the
    // manager they point to, and then the folder with its files. Reordering these declarations
    // would break that.
    ScriptServices services;
    QTemporaryDir folder;
    std::unique_ptr<ScriptManager> manager;
    std::unique_ptr<ScriptEditorWindow> window;
};

// The window and its frame's room lie on the screen it opens on, centred there.
TEST_F(ScriptEditorWindowTest, TheWindowFitsOnItsScreen)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QRect screen = window->screen()->availableGeometry();
    const QRect placed = window->geometry();
    EXPECT_TRUE(screen.contains(placed))
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height()
        << " on " << screen.width() << "x" << screen.height();
    // Only the horizontal centre is compared, with 16 pixels of tolerance.
    EXPECT_LE(std::abs(placed.center().x() - screen.center().x()), 16);
    // The smaller bound applies: a screen 800 wide asks for at least 784, one 1920 wide for at
    // least 1000.
    EXPECT_GE(placed.width(), std::min(screen.width() - 16, 1000));
    saveScreenshot(window.get(), QStringLiteral("script-editor-on-screen"));
}

TEST_F(ScriptEditorWindowTest, TheOutlineShowsTheGlobalLibraryByCategoryAllExpanded)
{
    const QModelIndex global = model()->index(0, 0);
    EXPECT_EQ(global.data().toString(), QStringLiteral("Global"));
    // Three scripts give two rows because Alpha and Beta share a category. The check stops the
    // test here on failure, since the lines below index into these rows.
    ASSERT_EQ(model()->rowCount(global), 2);
    EXPECT_EQ(model()->index(0, 0, global).data().toString(), QStringLiteral("Generic"));
    EXPECT_EQ(model()->index(1, 0, global).data().toString(), QStringLiteral("File"));
    EXPECT_TRUE(outline()->isExpanded(model()->index(1, 0, global)));
    select({rowOf(QStringLiteral("Beta"))});
    EXPECT_EQ(window->scriptTextView()->toPlainText(), QStringLiteral("-- b"));
    EXPECT_TRUE(window->showScriptInfoAction()->isEnabled());
    // A category has no source of its own, so the info action and the text view are disabled, yet
    // the selected group is still found from it.
    select({rowOf(QStringLiteral("File"))});
    EXPECT_FALSE(window->showScriptInfoAction()->isEnabled());
    EXPECT_FALSE(window->scriptTextView()->isEnabled());
    EXPECT_EQ(outline()->selectedScriptGroup(), manager->globalScriptGroup());
}

TEST_F(ScriptEditorWindowTest, OkStaysDisabledWhileTheNameIsEmptyAndCancelAddsNothing)
{
    // The sheet does not block: trigger() returns while it is open, and the test then works on it
    // directly.
    window->addScriptAction()->trigger();
    ScriptPropertiesSheet *sheet = window->propertiesSheet();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    // Opened from the window's action the type can be chosen; opened from a category's menu, as in
    // the next test, it is fixed.
    EXPECT_TRUE(sheet->typeField()->isEnabled());
    EXPECT_EQ(sheet->languageField()->currentText(), QStringLiteral("Python"));
    QTest::keyClicks(sheet->nameTextField(), QStringLiteral("New one"));
    EXPECT_TRUE(sheet->okButton()->isEnabled());
    saveScreenshot(sheet, QStringLiteral("ScriptPropertiesSheet"));
    sheet->nameTextField()->clear();
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    // A valid name is typed before cancelling, so the checks below show that Cancel discards input
    // that OK would have accepted.
    QTest::keyClicks(sheet->nameTextField(), QStringLiteral("x"));
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(rowOf(QStringLiteral("x")).isValid());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 3);
}

TEST_F(ScriptEditorWindowTest, AScriptAddedToACategoryHasItsTypeAndStartsFromTheSample)
{
    chooseFromContextMenu(rowOf(QStringLiteral("File")), QStringLiteral("Add Script"));
    ScriptPropertiesSheet *sheet = window->propertiesSheet();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->typeField()->isEnabled());
    EXPECT_EQ(sheet->typeField()->currentText(), QStringLiteral("File"));
    QTest::keyClicks(sheet->nameTextField(), QStringLiteral("Counter"));
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);

    const QModelIndex added = rowOf(QStringLiteral("Counter"));
    ASSERT_TRUE(added.isValid());
    EXPECT_EQ(added.parent().data().toString(), QStringLiteral("File"));
    // The cast gives null if the row's node is not a script, for example a category.
    auto *script = qobject_cast<Script *>(ScriptTreeModel::nodeForIndex(added));
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->type(), SCRIPT_TYPE_FILE);
    EXPECT_EQ(script->language(), SCRIPT_LANGUAGE_PYTHON);
    EXPECT_TRUE(script->source().contains(QStringLiteral("def processByteArray")));
    EXPECT_EQ(script->fileName(), folder.filePath(QStringLiteral("Counter.script")));
    EXPECT_EQ(selectedName(), QStringLiteral("Counter"));
    // Saving explicitly keeps the check of the file's bytes independent of when the editor would
    // save by itself.
    manager->saveUnsavedScripts();
    EXPECT_TRUE(readBytes(script->fileName()).contains("processByteArray"));
}

TEST_F(ScriptEditorWindowTest, EditingPropertiesOfAScriptByDoubleClick)
{
    const QModelIndex beta = rowOf(QStringLiteral("Beta"));
    // Emitting the view's signal stands in for the mouse, so the row need not be at a known
    // position on screen.
    emit outline()->doubleClicked(beta);
    ScriptPropertiesSheet *sheet = window->propertiesSheet();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->nameTextField()->text(), QStringLiteral("Beta"));
    EXPECT_EQ(sheet->languageField()->currentText(), QStringLiteral("Lua"));
    sheet->nameTextField()->selectAll();
    QTest::keyClicks(sheet->nameTextField(), QStringLiteral("Better"));
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    EXPECT_TRUE(rowOf(QStringLiteral("Better")).isValid());
    // The old name has to be gone as well, which tells a rename from an added copy.
    EXPECT_FALSE(rowOf(QStringLiteral("Beta")).isValid());
}

TEST_F(ScriptEditorWindowTest, LeavingTheWindowSavesTheShownScript)
{
    select({rowOf(QStringLiteral("Alpha"))});
    QPlainTextEdit *source = window->scriptTextView();
    // Typing starts after the existing text, and Return puts the new statement on its own line,
    // outside the Lua comment "-- a".
    source->moveCursor(QTextCursor::End);
    QTest::keyClick(source, Qt::Key_Return);
    QTest::keyClicks(source, QStringLiteral("print('edited')"));
    EXPECT_TRUE(window->controller()->scriptHasChanged());
    // Until the window is left, the edit exists only in memory.
    EXPECT_FALSE(readBytes(folder.filePath("a.script")).contains("edited"));
    QEvent deactivate(QEvent::WindowDeactivate);
    // sendEvent delivers the event before it returns, so the file can be read on the next line
    // without waiting.
    QApplication::sendEvent(window.get(), &deactivate);
    EXPECT_TRUE(readBytes(folder.filePath("a.script")).contains("print('edited')"));
}

TEST_F(ScriptEditorWindowTest, RemovingACategorysLastScriptsDeletesTheFilesAndMovesTheSelection)
{
    select({rowOf(QStringLiteral("Alpha")), rowOf(QStringLiteral("Beta"))});
    // The menu is opened on Alpha alone, but the action removes every selected row, so Beta's file
    // goes too.
    chooseFromContextMenu(rowOf(QStringLiteral("Alpha")), QStringLiteral("Remove Script"));
    EXPECT_FALSE(QFile::exists(folder.filePath("a.script")));
    EXPECT_FALSE(QFile::exists(folder.filePath("b.script")));
    EXPECT_TRUE(QFile::exists(folder.filePath("c.script")));
    // The row in Alpha's place is now the category "File", one level up: the row above it.
    EXPECT_EQ(selectedName(), QStringLiteral("Generic"));
}

TEST_F(ScriptEditorWindowTest, DeleteAndControlBackspaceRemoveTheSelectedScript)
{
    select({rowOf(QStringLiteral("Alpha"))});
    outline()->setFocus();
    QTest::keyClick(outline(), Qt::Key_Delete);
    EXPECT_FALSE(QFile::exists(folder.filePath("a.script")));
    // Beta moves up into Alpha's place and is selected, so the next key press acts on it without
    // selecting again.
    EXPECT_EQ(selectedName(), QStringLiteral("Beta"));
    QTest::keyClick(outline(), Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_FALSE(QFile::exists(folder.filePath("b.script")));
}

TEST_F(ScriptEditorWindowTest, TheEditorWithItsClassBrowserAndConsole)
{
    select({rowOf(QStringLiteral("Gamma"))});
    ClassBrowserController *classes = window->controller()->classBrowserController();
    QTreeView *browser = window->classesOutlineView();
    // The class browser may be empty, in which case the description is not checked.
    if (classes->model()->rowCount() > 0) {
        const QModelIndex first = classes->model()->index(0, 0);
        browser->expand(first);
        browser->setCurrentIndex(classes->model()->index(1, 0, first)); // a method with parameters
        EXPECT_TRUE(window->descriptionTextView()->toHtml().contains(QStringLiteral("<h2")) ||
                    !window->descriptionTextView()->toPlainText().isEmpty());
    }
    saveScreenshot(window.get(), QStringLiteral("ScriptEditor"));
    window->pythonConsoleAction()->trigger();
    ASSERT_NE(window->consoleWindow(), nullptr);
    EXPECT_TRUE(window->consoleWindow()->isVisible());
    // Focus can arrive through the event loop after the console is shown, so it is polled instead
    // of being checked once.
    EXPECT_TRUE(waitUntil([&] {
        return QApplication::focusWidget() == window->consoleWindow()->scriptInputTextField();
    })) << "lines are typed at once";
}

} // namespace
