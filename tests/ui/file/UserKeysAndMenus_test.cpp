// What the user presses in the file window, and what it visibly does: a key clicked on the hex
// view, or an item of the real menu bar found by its text path ("Edit/Insert Mode"), one row
// each.
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <functional>

#include "file/FindPanel.h"
#include "file/GotoPositionController.h"
#include "grammar/GrammarManager.h"
#include "grammar/ResourceInstaller.h"
#include "grammar/librarytest.h"
#include "parsetest.h"
#include "programwindow.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/ScriptEditorController.h"
#include "shell/ScriptEditorWindow.h"
#include "shell/ScriptManager.h"
#include "waituntil.h"

namespace {

std::string letters(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t k = 0; k < count; ++k)
        bytes[k] = char('a' + k % 26);
    return bytes;
}

template <typename Widget> Widget *shownWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<Widget *>(widget); found && found->isVisible())
            return found;
    for (QWidget *widget : QApplication::topLevelWidgets())
        for (Widget *found : widget->findChildren<Widget *>())
            if (found->isVisible())
                return found;
    return nullptr;
}

class UserKeysAndMenus : public ProgramWindowTest {
public:
    void SetUp() override
    {
        ProgramWindowTest::SetUp();
        m_savedAskRevert = DorvaneDocument::prompts().askRevert;
        DorvaneDocument::prompts().askRevert = [](DorvaneDocument &) { return true; };
        m_savedChooseSavePath = DorvaneDocument::prompts().chooseSavePath;
        DorvaneDocument::prompts().chooseSavePath = [this](DorvaneDocument &) {
            ++savePathsAsked;
            return QString(); // cancelled
        };
    }
    void TearDown() override
    {
        DorvaneDocument::prompts().askRevert = m_savedAskRevert;
        DorvaneDocument::prompts().chooseSavePath = m_savedChooseSavePath;
        ProgramWindowTest::TearDown();
    }

    int savePathsAsked = 0;

private:
    std::function<bool(DorvaneDocument &)> m_savedAskRevert;
    std::function<QString(DorvaneDocument &)> m_savedChooseSavePath;
};

// A key on the hex view, or a menu item chosen (enabled: whether the item could be chosen).
struct Press {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char *menuPath;
    bool enabled;
};
Press key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return {key, modifiers, nullptr, true};
}
Press menu(const char *path, bool enabled = true)
{
    return {Qt::Key_unknown, Qt::NoModifier, path, enabled};
}

} // namespace

TEST_F(UserKeysAndMenus, EachKeyAndMenuItemHasItsVisibleEffect)
{
    const std::string original = letters(100);
    using Window = ReferenceDocument;
    const auto nothing = [](Window &) {};
    const struct {
        const char *name;
        std::function<void(Window &)> before;
        Press press;
        std::function<void(Window &)> effect;
    } rows[] = {
        {"Shift+End selects from the caret to the line's last byte",
         [](Window &w) { w.selectionController()->gotoPosition(3); },
         key(Qt::Key_End, Qt::ShiftModifier),
         [](Window &w) {
             SelectionController &s = *w.selectionController();
             ASSERT_EQ(s.count(), 1);
             EXPECT_EQ(s.selectionAtIndex(0)->firstByte(), 3);
             EXPECT_EQ(s.selectionAtIndex(0)->length(), w.hexView()->bytesPerLine() - 3);
         }},
        {"Ctrl+E finds the selected bytes",
         [](Window &w) {
             w.selectionController()->removeAllSelections();
             w.selectionController()->addSelection(2, 4);
         },
         key(Qt::Key_E, Qt::ControlModifier),
         [](Window &) {
             ASSERT_TRUE(waitUntil([] { return shownWindow<FindPanel>() != nullptr; }))
                 << "the find panel shows";
             QString hex = shownWindow<FindPanel>()->hexField()->text().toLower();
             hex.remove(QLatin1Char(' '));
             EXPECT_EQ(hex.toStdString(), "636465");
             shownWindow<FindPanel>()->close();
         }},
        {"Escape closes the Find window",
         nothing,
         key(Qt::Key_F, Qt::ControlModifier),
         [](Window &) {
             FindPanel *panel = nullptr;
             ASSERT_TRUE(waitUntil([&] { return (panel = shownWindow<FindPanel>()); }))
                 << "the find panel shows";
             // Where the keyboard is in the window: its field, else the window.
             QTest::keyClick(panel->focusWidget() ? panel->focusWidget() : panel, Qt::Key_Escape);
             EXPECT_TRUE(waitUntil([&] { return !panel->isVisible(); })) << "Escape closes it";
         }},
        {"Ctrl+Shift+S asks where to save the file as",
         nothing,
         key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier),
         [this](Window &) { EXPECT_EQ(savePathsAsked, 1); }},
        {"Edit > Insert Mode makes typing insert",
         [](Window &w) { w.selectionController()->gotoPosition(0); },
         menu("Edit/Insert Mode"),
         [&original](Window &w) {
             EXPECT_TRUE(w.selectionController()->insertMode());
             QTest::keyClicks(w.hexView(), QStringLiteral("41"));
             EXPECT_EQ(arrayBytes(w.byteArray()), "A" + original);
         }},
        {"Ctrl+L opens Go to Position, which moves the caret",
         nothing,
         key(Qt::Key_L, Qt::ControlModifier),
         [](Window &w) {
             GotoPositionController *sheet = nullptr;
             ASSERT_TRUE(waitUntil([&] { return (sheet = shownWindow<GotoPositionController>()); }))
                 << "the sheet shows";
             sheet->decimalTextField()->selectAll();
             QTest::keyClicks(sheet->decimalTextField(), QStringLiteral("42"));
             QTest::mouseClick(sheet->gotoButton(), Qt::LeftButton);
             EXPECT_EQ(w.selectionController()->cursorPos(), 42);
             EXPECT_FALSE(sheet->isVisible());
         }},
        {"File > Revert to Saved is disabled on an unmodified file",
         nothing,
         menu("File/Revert to Saved", false),
         [&original](Window &w) { EXPECT_EQ(arrayBytes(w.byteArray()), original); }},
        {"File > Revert to Saved after an edit gives the saved bytes back",
         [](Window &w) {
             w.selectionController()->gotoPosition(0);
             QTest::keyClicks(w.hexView(), QStringLiteral("f"));
             ASSERT_TRUE(w.isModified());
         },
         menu("File/Revert to Saved"),
         [&original](Window &w) {
             EXPECT_EQ(arrayBytes(w.byteArray()), original);
             EXPECT_FALSE(w.isModified());
         }},
    };
    int k = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        savePathsAsked = 0;
        ReferenceDocument *document = open(original, "row" + std::to_string(k++) + ".bin");
        ASSERT_NE(document, nullptr);
        row.before(*document);
        if (row.press.menuPath)
            EXPECT_EQ(chooseMenuItem(document->window(), QString::fromLatin1(row.press.menuPath)),
                      row.press.enabled);
        else
            QTest::keyClick(document->hexView(), row.press.key, row.press.modifiers);
        row.effect(*document);
        if (k == 1)
            saveScreenshot(document->window(), QStringLiteral("user-keys-shift-end"));
        close(document);
    }
}

namespace {

// Each item of menu, and of its sub-menus, has a mnemonic that no other item of its menu has.
// Each menu is opened first, so that it fills itself as it does for the user.
void expectOwnMnemonics(QMenu *menu, const QString &path, QWidget *window)
{
    menu->popup(window->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(waitUntil([menu] { return menu->isVisible(); })) << path.toStdString();
    QList<QAction *> items = menu->actions();
    menu->hide();
    std::map<QString, QString> taken;
    for (QAction *item : items) {
        if (item->isSeparator() || !item->isVisible())
            continue;
        const QString text = ProgramWindowTest::plain(item->text());
        const QString key = QKeySequence::mnemonic(item->text()).toString();
        EXPECT_FALSE(key.isEmpty()) << (path + u'/' + text).toStdString() << " has no key";
        if (!key.isEmpty()) {
            const auto [other, fresh] = taken.emplace(key, text);
            EXPECT_TRUE(fresh) << path.toStdString() << ": " << key.toStdString() << " on "
                               << other->second.toStdString() << " and " << text.toStdString();
        }
        if (item->menu())
            expectOwnMnemonics(item->menu(), path + u'/' + text, window);
    }
}

void expectOwnMnemonics(QMenuBar *bar, const QString &name, QWidget *window)
{
    ASSERT_NE(bar, nullptr) << name.toStdString();
    for (QAction *top : bar->actions())
        if (top->menu() && top->isVisible())
            expectOwnMnemonics(top->menu(), name + u':' + ProgramWindowTest::plain(top->text()),
                               window);
}

} // namespace

// Every item of every menu of the file window and of the script editor has a key of its own
// in its menu, with installed grammars listed and scripts in the Scripts menu.
TEST_F(UserKeysAndMenus, EveryMenuItemHasAKeyOfItsOwn)
{
    const QString installed = ResourceInstaller::grammarFolder() + "/menu-walk-png.grammar";
    writeGrammar(installed, "PNG", "public.png", "png");
    // The program's library is shared again afterwards.
    struct LibraryGuard {
        GrammarManager *previous = GrammarManager::sharedGrammarManager();
        QString file;
        ~LibraryGuard()
        {
            GrammarManager::setShared(previous);
            QFile::remove(file);
        }
    } guard{GrammarManager::sharedGrammarManager(), installed};
    GrammarManager grammars(*spine->settings.settings);
    grammars.fillInstalledGrammarMenu();
    grammars.waitForScan();
    QCoreApplication::processEvents();
    for (const char *name : {"First script", "Second script"}) {
        NodeRef<Script> script = NodeRef<Script>::adopt(new Script);
        script->setName(QString::fromLatin1(name));
        script->setType(SCRIPT_TYPE_GENERIC);
        script->setLanguage(SCRIPT_LANGUAGE_LUA);
        script->setSource(QStringLiteral("function init() end"));
        spine->manager->globalScriptGroup()->addScript(script.get());
    }
    installProgramMenus();
    ReferenceDocument *document = open(letters(64));
    ASSERT_NE(document, nullptr);
    QMainWindow *window = document->window();
    grammars.addMenuItems(window->menuBar());
    QMenu *scripts = MainMenu::menuTitled(window->menuBar(), QStringLiteral("Scripts"));
    ASSERT_NE(scripts, nullptr);
    emit scripts->aboutToShow();
    ASSERT_NE(menuItem(window, QStringLiteral("Scripts/2 Second script")), nullptr)
        << "the scripts are listed, numbered";
    ASSERT_TRUE(grammars.installedGrammarsMenuItem()->isVisible()) << "a grammar is installed";
    expectOwnMnemonics(window->menuBar(), QStringLiteral("file window"), window);

    ScriptEditorWindow editor(std::make_unique<ScriptEditorController>(spine->manager.get()));
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    expectOwnMnemonics(editor.menuBar(), QStringLiteral("script editor"), &editor);
    editor.close();
    close(document);
}

// A file emptied by Select All and Delete takes what is typed next, in either column: the
// bytes are inserted and saved (File > Save); Edit > Insert Mode shows the mode typing used,
// grey while the file is empty.
TEST_F(UserKeysAndMenus, AnEmptiedFileTakesTypedBytes)
{
    const struct {
        bool text;
        const char *typed;
    } rows[] = {{false, "4142"}, {true, "AB"}};
    const QString expected = QString::fromStdString(folder.write("expected.bin", "AB"));
    int k = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text ? "the text column" : "the hex column");
        const std::string name = "emptied" + std::to_string(k++) + ".bin";
        ReferenceDocument *document = open("0123456789abcdef", name);
        ASSERT_NE(document, nullptr);
        QMainWindow *window = document->window();
        ASSERT_FALSE(document->selectionController()->insertMode()) << "files open in overwrite mode";
        document->hexView()->setEditingText(row.text);
        QTest::keyClick(document->hexView(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(document->hexView(), Qt::Key_Delete);
        ASSERT_EQ(document->length(), 0);
        QAction *insertMode = openMenusTo(window, QStringLiteral("Edit/Insert Mode"));
        ASSERT_NE(insertMode, nullptr);
        EXPECT_TRUE(insertMode->isChecked());
        EXPECT_FALSE(insertMode->isEnabled());
        closeMenus();
        QTest::keyClicks(document->hexView(), QString::fromLatin1(row.typed));
        ASSERT_TRUE(chooseMenuItem(window, QStringLiteral("File/Save")));
        const QString saved = QString::fromStdString(folder.file(name));
        EXPECT_TRUE(waitUntil([&] {
            return QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), expected, saved}) == 0;
        })) << "the saved file holds the typed bytes";
        EXPECT_TRUE(openMenusTo(window, QStringLiteral("Edit/Insert Mode"))->isChecked());
        closeMenus();
        close(document);
    }
}
