// The keys of the file window's hex view, as a user presses them: which keys type bytes, Delete,
// Backspace, Insert, Select All, Find and Print, in both columns; and the backup question of
// the first edit, which loses no typed digit.
#include <QFile>
#include <QProcess>
#include <QPushButton>

#include <functional>

#include "file/BackupPanel.h"
#include "file/DocumentFindCommands.h"
#include "file/FindPanel.h"
#include "filewindowtest.h"
#include "uitest.h"

namespace {

using Keys = std::function<void(QWidget *view)>;

// The press is only described here and sent later, when a test calls the returned function with
// its view. That lets a table row hold its keys before any window is open.
Keys click(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Captured by value, because the parameters are gone by the time the row runs.
    return [key, modifiers](QWidget *view) { QTest::keyClick(view, key, modifiers); };
}

// Joins several presses into one, run in the order given. Parts can be of any Keys kind, so a list
// can itself contain another list.
Keys clicks(std::initializer_list<Keys> keys)
{
    // The list is copied into a vector, since the array behind an initializer_list ends with the
    // expression that made it, long before the presses are sent.
    return [list = std::vector<Keys>(keys)](QWidget *view) {
        for (const Keys &key : list)
            key(view);
    };
}

// What the layout types with AltGr: the character, with Qt's group-switch modifier.
Keys altGr(Qt::Key key, const char *text)
{
    // Only the pointer to the text is kept, so it must outlive the returned function; a string
    // literal does.
    return [key, text](QWidget *view) {
        QTest::sendKeyEvent(QTest::Click, view, key, QString::fromUtf8(text), Qt::GroupSwitchModifier);
    };
}

class FileWindowKeys : public FileWindowTest {};

// Each row opens its own document with the caret at 2, between B and C in ABCDEFGH: Delete takes C
// (ABDEFGH) and Backspace takes B (ACDEFGH). B and C are also hex digits, so a shortcut that
// leaked into the hex column as typing would show up in the bytes.
TEST_F(FileWindowKeys, KeysTypeWhatTheTableSays)
{
    const std::string eight = "ABCDEFGH";
    const std::string sixteen = "0123456789abcdef";
    enum Mode { Insert, Overwrite };
    // A byte typed in the hex column takes two digits: 4 then 1 make 0x41, an A, so inserting at 2
    // gives ABACDEFGH. AltGr+q arrives as the text "@", which goes in as a character in the text
    // column but is no hex digit, so the hex column stays as it was.
    const struct {
        const char *name;
        bool text; // the text column, else the hex column
        Mode mode;
        // The last byte is included: 2 to 3 covers C and D, and deleting them leaves ABEFGH.
        int64_t first, last; // the selection (first -1: none, the caret at 2)
        std::string bytes;
        Keys keys;
        std::string expected;
        // With nullptr the row also checks that no menu is open afterwards.
        const char *menu; // the menu the keys open, or none
    } rows[] = {
        {"Alt+F", true, Insert, -1, -1, eight, click(Qt::Key_F, Qt::AltModifier), eight, "File"},
        {"Alt+F", false, Insert, -1, -1, eight, click(Qt::Key_F, Qt::AltModifier), eight, "File"},
        {"Alt+E", true, Insert, -1, -1, eight, click(Qt::Key_E, Qt::AltModifier), eight, "Edit"},
        {"Alt+E", false, Overwrite, -1, -1, eight, click(Qt::Key_E, Qt::AltModifier), eight, "Edit"},
        {"Alt+B", false, Insert, -1, -1, eight, click(Qt::Key_B, Qt::AltModifier), eight, nullptr},
        {"Ctrl+Alt+B", false, Insert, -1, -1, eight,
         click(Qt::Key_B, Qt::ControlModifier | Qt::AltModifier), eight, nullptr},
        {"Ctrl+Alt+B", true, Insert, -1, -1, eight,
         click(Qt::Key_B, Qt::ControlModifier | Qt::AltModifier), eight, nullptr},
        {"Meta+C", false, Insert, -1, -1, eight, click(Qt::Key_C, Qt::MetaModifier), eight, nullptr},
        {"AltGr+q", true, Insert, -1, -1, eight, altGr(Qt::Key_Q, "@"), "AB@CDEFGH", nullptr},
        {"AltGr+q", false, Insert, -1, -1, eight, altGr(Qt::Key_Q, "@"), eight, nullptr},
        {"Delete, a selection", true, Insert, 2, 3, eight, click(Qt::Key_Delete), "ABEFGH", nullptr},
        {"Delete, a selection", false, Overwrite, 2, 3, eight, click(Qt::Key_Delete), "ABEFGH", nullptr},
        {"Delete, no selection", false, Insert, -1, -1, eight, click(Qt::Key_Delete), "ABDEFGH", nullptr},
        {"Delete, the caret byte", true, Overwrite, -1, -1, eight, click(Qt::Key_Delete), "ABDEFGH",
         nullptr},
        {"Backspace", false, Insert, -1, -1, eight, click(Qt::Key_Backspace), "ACDEFGH", nullptr},
        {"Backspace", true, Insert, -1, -1, eight, click(Qt::Key_Backspace), "ACDEFGH", nullptr},
        {"Insert, then x overwrites", true, Insert, -1, -1, eight,
         clicks({click(Qt::Key_Insert), click(Qt::Key_X)}), "ABxDEFGH", nullptr},
        {"Insert twice, then x inserts", true, Insert, -1, -1, eight,
         clicks({click(Qt::Key_Insert), click(Qt::Key_Insert), click(Qt::Key_X)}), "ABxCDEFGH",
         nullptr},
        {"Insert twice, then 4 1 inserts", false, Insert, -1, -1, eight,
         clicks({click(Qt::Key_Insert), click(Qt::Key_Insert), click(Qt::Key_4), click(Qt::Key_1)}),
         "ABACDEFGH", nullptr},
        {"Ctrl+A, Delete", false, Insert, -1, -1, sixteen,
         clicks({click(Qt::Key_A, Qt::ControlModifier), click(Qt::Key_Delete)}), "", nullptr},
        {"Ctrl+A, Delete", true, Overwrite, -1, -1, sixteen,
         clicks({click(Qt::Key_A, Qt::ControlModifier), click(Qt::Key_Delete)}), "", nullptr},
    };
    for (const auto &row : rows) {
        // The column belongs in the trace because several rows share a name and differ only in it.
        SCOPED_TRACE(std::string(row.name) + (row.text ? " in the text column" : " in the hex column"));
        open(row.bytes);
        view()->setEditingText(row.text);
        // The mode is set before the keys run because the Insert key toggles it: pressed once from
        // insert mode, x replaces C; pressed twice, x goes in before C.
        selection().setInsertMode(row.mode == Insert);
        selection().gotoPosition(2);
        // Rows with -1 skip this and keep the plain caret at 2. For the others, old selections go
        // first, so that the range of the row is the whole selection.
        if (row.first >= 0) {
            selection().removeAllSelections();
            selection().addSelection(row.first, row.last);
        }
        row.keys(view());
        if (row.menu) {
            ASSERT_TRUE(waitUntil([] { return openMenu() != nullptr; })) << "no menu opened";
            EXPECT_EQ(plain(openMenu()->title()), QLatin1String(row.menu));
            // A menu left open would fail a later row that expects none.
            closePopups();
        } else {
            // Lets queued events run first, so that a menu opened through them is seen by the
            // check below.
            QApplication::processEvents();
            EXPECT_EQ(openMenu(), nullptr);
        }
        EXPECT_EQ(bytes(), row.expected);
        document.reset();
    }
}

// Ctrl+A, Delete empties the file and typing then inserts; Ctrl+Z brings the bytes back and
// the typing mode the file had, so what is typed next overwrites or inserts as before.
TEST_F(FileWindowKeys, UndoingAnEmptyingRestoresTheTypingMode)
{
    const std::string sixteen = "0123456789abcdef";
    // Two presses of 9 make the single byte 0x99. Typed at the start, it replaces the leading "0"
    // in overwrite mode, hence substr(1), and goes in front of all sixteen bytes in insert mode.
    const struct {
        bool text, insert;
        Keys typed;
        std::string expected;
    } rows[] = {
        {false, false, clicks({click(Qt::Key_9), click(Qt::Key_9)}), "\x99" + sixteen.substr(1)},
        {false, true, clicks({click(Qt::Key_9), click(Qt::Key_9)}), "\x99" + sixteen},
        {true, false, click(Qt::Key_X), "x" + sixteen.substr(1)},
        {true, true, click(Qt::Key_X), "x" + sixteen},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.insert ? "insert" : "overwrite") +
                     (row.text ? " in the text column" : " in the hex column"));
        open(sixteen);
        view()->setEditingText(row.text);
        selection().setInsertMode(row.insert);
        QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view(), Qt::Key_Delete);
        ASSERT_EQ(bytes(), "");
        // Expected in the overwrite rows too: emptying the file switches to inserting, so the
        // check after Ctrl+Z shows that the earlier mode really came back.
        EXPECT_TRUE(selection().insertMode());
        QTest::keyClick(view(), Qt::Key_Z, Qt::ControlModifier);
        ASSERT_EQ(bytes(), sixteen);
        EXPECT_EQ(selection().insertMode(), row.insert);
        // Puts the caret at the start, wherever the undo left it, since the expected bytes have
        // the typed one in front.
        QTest::keyClick(view(), Qt::Key_Home, Qt::ControlModifier);
        row.typed(view());
        EXPECT_EQ(bytes(), row.expected);
        document.reset();
    }
}

TEST_F(FileWindowKeys, CtrlFOpensFindAndCtrlPThePrintDialog)
{
    open("ABCDEFGH");
    QTest::keyClick(view(), Qt::Key_F, Qt::ControlModifier);
    // Both the find commands and their panel can still be null while waiting, so each is tested
    // before use.
    ASSERT_TRUE(waitUntil([this] {
        FindPanel *panel = document->findCommands() ? document->findCommands()->panel() : nullptr;
        return panel && panel->isVisible();
    })) << "no find panel";
    document->findCommands()->panel()->close();
    // The find panel may have taken the keyboard; the shortcut needs the file window active again.
    view()->activateWindow();
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_P, Qt::ControlModifier);
    // The whole list is compared, so a second dialog would fail as well as a missing one.
    EXPECT_EQ(dialogs, QStringList({"QPrintDialog"}));
    EXPECT_EQ(bytes(), "ABCDEFGH");
}

TEST_F(FileWindowKeys, WithoutSelectionUpAndDownScrollByLines)
{
    std::string lines;
    for (int k = 0; k < 400; ++k)
        lines += std::string(16, char('a' + k % 26));
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // 0 marks the page keys, whose move depends on the height of the view and is worked out
        // below.
        int64_t lines; // the top line's move
    } rows[] = {{Qt::Key_Down, Qt::NoModifier, 1},  {Qt::Key_Up, Qt::NoModifier, -1},
                {Qt::Key_Down, Qt::ShiftModifier, 1}, {Qt::Key_Up, Qt::ShiftModifier, -1},
                {Qt::Key_PageDown, Qt::NoModifier, 0}, {Qt::Key_PageUp, Qt::NoModifier, 0}};
    open(lines);
    selection().setInsertMode(true);
    selection().removeAllSelections();
    // With selection disabled and none present, the arrow keys scroll the view and leave the caret
    // alone.
    selection().setSelectionEnabled(false);
    // Whole lines that fit in the view; the division drops a line that is cut off at the bottom.
    const int64_t page = int64_t(view()->viewport()->height() / view()->layout().lineHeight());
    // At 3 or more, a page move cannot pass for a single line even with the tolerance of 1 below.
    ASSERT_GT(page, 2);
    for (const auto &row : rows) {
        SCOPED_TRACE(QKeySequence(row.key | row.modifiers).toString().toStdString());
        view()->setTopLine(100);
        const int64_t caret = selection().cursorPos();
        QTest::keyClick(view(), row.key, row.modifiers);
        // Down expects 101 and Up 99; with a page of 20 lines, Page Down expects 120 and Page Up
        // 80.
        const int64_t expected =
            row.lines ? 100 + row.lines : row.key == Qt::Key_PageDown ? 100 + page : 100 - page;
        // Line moves must be exact, while page moves may be one line off.
        EXPECT_NEAR(double(view()->topLine()), double(expected), row.lines ? 0 : 1);
        EXPECT_EQ(selection().cursorPos(), caret);
        EXPECT_EQ(selection().count(), 0);
    }
}

TEST_F(FileWindowKeys, RightToLeftSwapsTheArrows)
{
    open("ABCDEFGH");
    selection().setInsertMode(true);
    selection().gotoPosition(4);
    // The rows build on each other: the caret goes from 4 to 5, 4, 3 and back to 4. Reordering
    // them or adding one changes the later positions. From right to left, Right goes back and Left
    // goes forward.
    const struct {
        Qt::LayoutDirection direction;
        Qt::Key key;
        int64_t caret;
    } rows[] = {{Qt::LeftToRight, Qt::Key_Right, 5}, {Qt::LeftToRight, Qt::Key_Left, 4},
                {Qt::RightToLeft, Qt::Key_Right, 3}, {Qt::RightToLeft, Qt::Key_Left, 4}};
    for (const auto &row : rows) {
        view()->setLayoutDirection(row.direction);
        QTest::keyClick(view(), row.key);
        EXPECT_EQ(selection().cursorPos(), row.caret) << row.direction << " " << row.key;
    }
    view()->setLayoutDirection(Qt::RightToLeft);
    QTest::keyClick(view(), Qt::Key_Left, Qt::ShiftModifier);
    // Stops the test here if nothing was selected, before index 0 is read.
    ASSERT_EQ(selection().count(), 1);
    // The caret was at 4, so extending forward takes byte 4; extending backward would have taken
    // byte 3.
    EXPECT_EQ(selection().selectionAtIndex(0)->firstByte(), 4) << "Shift+Left extends forward";
}

// ---- The backup question of the first edit ---------------------------------------------------

class FileWindowBackup : public FileWindowTest {
protected:
    // Types "4" and "1" at the start of the hex column to whatever has the keyboard, as the
    // window system delivers them, with the events the first one left between them.
    void typeA()
    {
        // 4 and 1 make 0x41, so in insert mode at position 0 the file BCDE becomes ABCDE. The
        // focus widget is asked for again for the second digit: if the question had taken the
        // keyboard in between, that digit would go to it and be missing from the bytes.
        view()->setEditingText(false);
        selection().setInsertMode(true);
        selection().gotoPosition(0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_4);
        QCoreApplication::processEvents();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_1);
    }
    std::string backupPath() const { return folder.file("BackupFiles/data.bin.backup"); }
};

TEST_F(FileWindowBackup, EachSettingDoesWhatItSaysAndNoDigitIsLost)
{
    // 0 asks and copies once Return is pressed, 1 copies without asking, and -1 does neither.
    const struct {
        int setting;
        bool asked;
        bool copied;
    } rows[] = {{0, true, true}, {1, false, true}, {-1, false, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.setting);
        // A copy left by an earlier row would satisfy the wait for a new one, or fail the row that
        // expects none.
        QFile::remove(QString::fromStdString(backupPath()));
        Settings::shared()->setValue(QStringLiteral("createBackupFiles"), row.setting);
        open("BCDE");
        typeA();
        EXPECT_EQ(bytes(), "ABCDE") << "both digits reach the hex view";
        BackupPanelController *backup = document->backupPanelController();
        // Looked up anew at each call, as the controller may be null and the panel may not exist
        // yet.
        auto panel = [&] { return backup ? backup->panel() : nullptr; };
        auto shown = [&] { return panel() && panel()->isVisible(); };
        if (row.asked)
            ASSERT_TRUE(waitUntil(shown)) << "the question shows";
        else if (!row.copied)
            QTest::qWait(100); // before checking that neither a question nor a copy comes
        // Always: the sheet shows the copy's progress, and may be gone again already.
        if (row.setting <= 0)
            EXPECT_EQ(shown(), row.asked);
        // When setting 1 shows the sheet for its progress, the tab must be another one than "Ask".
        if (shown())
            EXPECT_EQ(backup->selectedTabLabel() == QLatin1String("Ask"), row.asked);
        if (row.asked) {
            // Being visible is not enough: the Return below goes to the focused button, so the
            // keyboard has to have arrived.
            ASSERT_TRUE(waitUntil([&] {
                return QApplication::focusWidget() && QApplication::focusWidget()->window() == panel();
            })) << "the question has the keyboard";
            saveScreenshot(panel(), QStringLiteral("file-window-backup-question"));
            auto *focused = qobject_cast<QPushButton *>(QApplication::focusWidget());
            ASSERT_NE(focused, nullptr) << "a button has the focus";
            EXPECT_EQ(focused->text(), QLatin1String("&Create Backup"));
            EXPECT_TRUE(focused->isDefault());
            QTest::keyClick(focused, Qt::Key_Return);
        }
        if (row.copied) {
            ASSERT_TRUE(waitUntil([&] { return QFile::exists(QString::fromStdString(backupPath())); }))
                << "no copy";
            // The file can exist before it is completely written, so the comparison waits for the
            // end of the backup.
            ASSERT_TRUE(waitUntil([&] { return !backup->isBackupInProgress(); }));
            // The typed A has not been saved, so the file on disk still holds BCDE and the copy
            // must match it. The result is also nonzero if cmp cannot be started.
            EXPECT_EQ(QProcess::execute(QStringLiteral("cmp"),
                                        {QString::fromStdString(backupPath()),
                                         QString::fromStdString(path)}),
                      0)
                << "the copy holds the file as it was";
        } else {
            EXPECT_FALSE(QFile::exists(QString::fromStdString(backupPath())));
        }
        EXPECT_EQ(Settings::shared()->value(QStringLiteral("createBackupFiles")).toInt(), row.setting)
            << "Return leaves the setting as it was";
        document.reset();
    }
}

// Keys typed on after the question took the keyboard reach the file once it is answered,
// in order, whichever the answer.
TEST_F(FileWindowBackup, KeysTypedWhileAskedFollowTheAnswer)
{
    // First row: 41 gives A before the question, 77 gives w (0x77) after it, both ahead of BCDE.
    // Second row: a, then bc, with the copy declined. Together they cover both columns and both
    // answers.
    const struct {
        bool text;
        const char *first, *later;
        Qt::Key answer;
        std::string expected;
    } rows[] = {{false, "41", "77", Qt::Key_Return, "AwBCDE"},
                {true, "a", "bc", Qt::Key_Escape, "abcBCDE"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.later);
        QFile::remove(QString::fromStdString(backupPath()));
        Settings::shared()->setValue(QStringLiteral("createBackupFiles"), 0);
        open("BCDE");
        view()->setEditingText(row.text);
        selection().setInsertMode(true);
        selection().gotoPosition(0);
        for (const char *key = row.first; *key; ++key)
            QTest::keyClicks(QApplication::focusWidget(), QString(QLatin1Char(*key)));
        BackupPanelController *backup = document->backupPanelController();
        ASSERT_NE(backup, nullptr);
        ASSERT_TRUE(waitUntil([&] {
            return backup->panel() && QApplication::focusWidget() &&
                   QApplication::focusWidget()->window() == backup->panel();
        })) << "the question has the keyboard";
        // These go to the question, which has the focus, and not to the hex view; the file must
        // receive them after the answer.
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(row.later));
        QTest::keyClick(QApplication::focusWidget(), row.answer);
        // Waited for, since the held keys may arrive only some events after the answer.
        EXPECT_TRUE(waitUntil([&] { return bytes() == row.expected; })) << bytes();
        // A running backup must end before the document is destroyed.
        ASSERT_TRUE(waitUntil([&] { return !backup->isBackupInProgress(); }));
        document.reset();
    }
}

TEST_F(FileWindowBackup, EscapeDeclinesTheCopyAndKeepsAsking)
{
    Settings::shared()->setValue(QStringLiteral("createBackupFiles"), 0);
    open("BCDE");
    typeA();
    BackupPanelController *backup = document->backupPanelController();
    ASSERT_TRUE(waitUntil([&] { return backup->panel() && backup->panel()->isVisible(); }))
        << "the question shows";
    // Kept so that the same panel can be watched until it hides.
    BackupPanel *panel = backup->panel();
    ASSERT_TRUE(waitUntil([&] {
        return QApplication::focusWidget() && QApplication::focusWidget()->window() == panel;
    })) << "the question has the keyboard";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
    QTest::qWait(100); // before checking that no copy is made
    EXPECT_FALSE(QFile::exists(QString::fromStdString(backupPath())));
    // Still 0: declining once does not turn the question off for later files.
    EXPECT_EQ(Settings::shared()->value(QStringLiteral("createBackupFiles")).toInt(), 0);
    // Declining the copy leaves the edit itself in place, with both digits.
    EXPECT_EQ(bytes(), "ABCDE");
}

} // namespace
