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
#include "parsetest.h"
#include "programwindow.h"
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
    }
    void TearDown() override
    {
        DorvaneDocument::prompts().askRevert = m_savedAskRevert;
        ProgramWindowTest::TearDown();
    }

private:
    std::function<bool(DorvaneDocument &)> m_savedAskRevert;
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
