// The file document in its real window on the offscreen platform: opening, edit brackets as
// named undo steps, typing through keys and the input method, saving checked with cmp and
// stat, backups, and a random walk of edits against a plain vector.
#include "file/ReferenceDocument.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "file/BackupPanel.h"
#include "file/BackupPanelController.h"
#include "file/ByteEditCommand.h"
#include "file/documenttest.h"
#include "file/FindController.h"
#include "file/FindPanel.h"
#include "file/HexView.h"
#include "hookguard.h"
#include "log.h"
#include "shell/MessageDialogController.h"
#include "tempfolder.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

using Bytes = std::string;

// Byte k holds k modulo 256, so neighbouring bytes differ and a shift by a few positions shows up
// in a comparison. The values repeat after 256 bytes: in sequence(300) the last byte, at offset
// 299, is 43.
Bytes sequence(size_t count)
{
    Bytes bytes(count, '\0');
    for (size_t k = 0; k < count; ++k)
        bytes[k] = char(k & 0xFF);
    return bytes;
}

// Runs a program; its exit code.
int run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    // An exit code has no meaning after a crash, so a crash becomes -1, which differs from the 0
    // the callers expect.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Compares two files on disk outside the document's own reading code. cmp exits with 0 only for
// identical contents, so a difference and an unreadable file both come out as false.
bool cmpEqual(const std::string &a, const std::string &b)
{
    return run(QStringLiteral("cmp"), {QString::fromStdString(a), QString::fromStdString(b)}) == 0;
}

// The mask drops the file type and keeps the permission bits along with setuid, setgid and sticky.
// A failed stat gives -1, which can't equal a real mode.
int modeOf(const std::string &path)
{
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Gives a test its own settings, backup folder and recorded prompts, and puts the process-wide
// ones back afterwards. The members are public because the rows of the typing table reach them
// through a DocumentTest reference, which protected access from a derived test wouldn't allow.
class DocumentTest : public testing::Test {
public:
    void SetUp() override
    {
        // These are process-wide values, so the old ones are kept before being replaced;
        // TearDown() needs them to leave the next test an unchanged state.
        m_previous = Settings::shared();
        Settings::setShared(m_settings.settings.get());
        // With -1 no backup is offered, so edits in ordinary tests don't bring up the sheet. Tests
        // about backups set 0 (ask) or 1 (create at once) before they edit.
        Settings::shared()->setValue(QStringLiteral("createBackupFiles"), -1);
        BackupPanelController::setBackupFolder(
            QString::fromStdString(folder.file("BackupFiles")));
        m_savedAlert = BackupPanelController::prompts().alert;
        // Recording the text instead of showing a dialog keeps the test from blocking, and lets it
        // wait for a message that arrives later.
        BackupPanelController::prompts().alert = [this](QWidget *, const QString &text, bool) {
            alerts << text;
        };
        m_savedPrompts = DorvaneDocument::prompts(); // a case may answer another question too
        DorvaneDocument::prompts().showError = [this](DorvaneDocument &, const QString &text) {
            errors << text;
        };
        m_savedLock = ReferenceDocument::lockCheck();
    }
    void TearDown() override
    {
        // The document goes first, while the test's settings, prompts and lock check are still
        // installed, so nothing it does while closing reaches the restored ones.
        document.reset();
        ReferenceDocument::lockCheck() = m_savedLock;
        DorvaneDocument::prompts() = m_savedPrompts;
        BackupPanelController::prompts().alert = m_savedAlert;
        BackupPanelController::setBackupFolder(QString());
        Settings::setShared(m_previous);
    }

    // Opens path in a new document and shows its window with the hex view focused.
    void open(const std::string &path) { document = openDocumentWindow(path); }
    // The name data.bin matters to the backup tests, which look for data.bin.backup. Opening again
    // in the same test replaces the previous document, and with it the undo stack and selections.
    void openBytes(const Bytes &bytes) { open(folder.write("data.bin", bytes)); }

    HexView *view() const { return document->hexView(); }
    SelectionController &selection() const { return *document->selectionController(); }
    QUndoStack &undo() const { return *document->undoStack(); }

    // Copies the whole array through a temporary view. The copy has to be made before the view is
    // destroyed, as the pointer belongs to the view. An empty document returns early instead of
    // asking for a range of length 0. The checks are EXPECT because ASSERT can't be used in a
    // function that returns a value.
    Bytes bytes() const
    {
        const uint64_t length = uint64_t(document->length());
        if (length == 0)
            return Bytes();
        BYTEVIEW *byteView = nullptr;
        EXPECT_EQ(ByteViewCreate(&byteView, document->byteArray()), 0);
        const BYTEARRAYRANGE all = {0, length};
        const BYTE *data = nullptr;
        EXPECT_EQ(ByteViewAccess(byteView, &all, &data), 0);
        Bytes copy(reinterpret_cast<const char *>(data), size_t(length));
        ByteViewDestroy(byteView);
        return copy;
    }

    // One bracket of kind change over range around edits.
    void bracket(BYTEARRAY_CHANGE change, BYTEARRAYRANGE range, const std::function<void()> &edits)
    {
        // A failed ASSERT inside the edits lambda leaves just that lambda, so the bracket is still
        // closed afterwards. Likewise, a failure here ends this helper but not the calling test.
        ASSERT_EQ(ByteArrayStartEditing(document->byteArray(), change, &range), 0);
        edits();
        ASSERT_EQ(ByteArrayEndEditing(document->byteArray()), 0);
    }
    // Opens no bracket itself. Called inside bracket() it becomes part of that step; called alone
    // it makes an undo step of its own.
    void insertBytes(uint64_t position, const Bytes &data)
    {
        ASSERT_EQ(ByteArrayInsertBytes(document->byteArray(), position,
                                       reinterpret_cast<const BYTE *>(data.data()), data.size()),
                  0);
    }
    void deleteBytes(uint64_t position, uint64_t length)
    {
        const BYTEARRAYRANGE range = {position, length};
        ASSERT_EQ(ByteArrayDeleteRange(document->byteArray(), &range), 0);
    }
    void sendText(const QString &text)
    {
        // The key code is 0 and the text alone carries the input, so characters without a Qt key
        // constant of their own can be sent too. sendEvent() returns after the view has handled
        // the event, so the bytes can be checked straight away.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(view(), &press);
    }
    void backspace() { QTest::keyClick(view(), Qt::Key_Backspace); }
    // Both ends are included: select(10, 19) covers ten bytes. Earlier selections are removed
    // first because addSelection() adds to those already there, which the tests with two
    // selections rely on.
    void select(int64_t first, int64_t last)
    {
        selection().removeAllSelections();
        selection().addSelection(first, last);
    }

    TempFolder folder;
    std::unique_ptr<ReferenceDocument> document;
    // Texts caught by the replaced prompts: alerts come from the backup panel, errors from the
    // document's showError. googletest builds a new fixture for each test, so both start empty.
    QStringList alerts, errors;

private:
    TestSettings m_settings;
    // Borrowed pointer to the settings in use before the test; it is handed back, not deleted.
    Settings *m_previous = nullptr;
    std::function<void(QWidget *, const QString &, bool)> m_savedAlert;
    DorvaneDocument::Prompts m_savedPrompts;
    std::function<bool(const QString &)> m_savedLock;
};

} // namespace

TEST(ReferenceDocumentNames, EveryChangeCodeHasItsActionName)
{
    // The same range, position 16 with length 5, goes through each code. Delete, cut and paste
    // mention the length, the others just the position. Script, load and the number 99 share the
    // general "change at position" text.
    const struct {
        BYTEARRAY_CHANGE change;
        const char *name;
    } cases[] = {
        {BYTEARRAY_CHANGE_WRITE, "number change at position 16"},
        {BYTEARRAY_CHANGE_UPDATE_RESULT, "string change at position 16"},
        {BYTEARRAY_CHANGE_INSERT, "insert text at position 16"},
        {BYTEARRAY_CHANGE_REPLACE, "overwrite text at position 16"},
        {BYTEARRAY_CHANGE_INSERT_BYTE, "insert byte at position 16"},
        {BYTEARRAY_CHANGE_REPLACE_BYTE, "replace byte at position 16"},
        {BYTEARRAY_CHANGE_FILL, "fill range at position 16"},
        {BYTEARRAY_CHANGE_DELETE, "delete at position 16 with length 5"},
        {BYTEARRAY_CHANGE_CUT, "cut at position 16 with length 5"},
        {BYTEARRAY_CHANGE_PASTE, "paste at position 16 with length 5"},
        {BYTEARRAY_CHANGE_SCRIPT, "change at position 16"},
        {BYTEARRAY_CHANGE_LOAD, "change at position 16"},
        {99, "change at position 16"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReferenceDocument::actionName(c.change, {16, 5}).toStdString(), c.name)
            << c.change;
}

TEST_F(DocumentTest, OpensAsTheHexViewWithACollapsedMessagePane)
{
    openBytes("Hello, file document!\n" + sequence(300));
    // The greeting line has 22 bytes and the sequence 300, which makes 322.
    EXPECT_EQ(document->length(), 322);
    EXPECT_FALSE(document->fileIsNew());
    EXPECT_FALSE(selection().insertMode());
    auto *split = document->window()->findChild<QSplitter *>(QStringLiteral("logSplitView"));
    ASSERT_TRUE(split);
    // The second entry is the message pane. Size 0 means collapsed, while the hex view above keeps
    // the height.
    EXPECT_EQ(split->sizes().value(1), 0);
    EXPECT_GE(split->sizes().value(0), 300);
    EXPECT_TRUE(view()->hasFocus());
    saveScreenshot(document->window(), QStringLiteral("ReferenceDocument"));
}

TEST_F(DocumentTest, APasteInOneBracketIsOneNamedStep)
{
    const Bytes original = sequence(64);
    openBytes(original);
    selection().gotoPosition(30);
    bracket(BYTEARRAY_CHANGE_PASTE, {16, 5}, [&] {
        // The caret is recorded on both sides of the edit: 30 before it, and 21 after it, which is
        // 16 plus the five pasted bytes. Undo returns to the first and redo to the second, so the
        // order of these calls decides where the caret lands.
        selection().registerStateForUndo();
        insertBytes(16, "ABCDE");
        selection().gotoPosition(21);
        selection().registerStateForRedo();
    });
    ASSERT_EQ(undo().count(), 1);
    EXPECT_EQ(undo().undoText().toStdString(), "paste at position 16 with length 5");
    EXPECT_TRUE(document->isModified());
    const Bytes pasted = bytes();
    EXPECT_EQ(pasted, original.substr(0, 16) + "ABCDE" + original.substr(16));
    undo().undo();
    EXPECT_EQ(bytes(), original);
    EXPECT_EQ(selection().cursorPos(), 30);
    // Undoing the single step brings the stack back to its clean index, so the document counts as
    // unmodified again.
    EXPECT_FALSE(document->isModified());
    undo().redo();
    EXPECT_EQ(bytes(), pasted);
    EXPECT_EQ(selection().cursorPos(), 21);
}

TEST_F(DocumentTest, UndoOfADeletionInsertsItsPiecesAgainAndRedoDeletesThem)
{
    const Bytes original = sequence(4096);
    openBytes(original);
    bracket(BYTEARRAY_CHANGE_DELETE, {100, 1000}, [&] { deleteBytes(100, 1000); });
    EXPECT_EQ(undo().undoText().toStdString(), "delete at position 100 with length 1000");
    // The cast holds because the one command on the stack came from the bracket above. It must
    // contain a single deletion step of 1000 bytes, not a step per byte or per piece.
    const auto *command = static_cast<const ByteEditCommand *>(undo().command(0));
    ASSERT_EQ(command->steps().size(), 1u);
    EXPECT_FALSE(command->steps()[0].inserted);
    EXPECT_EQ(command->steps()[0].length, 1000u);
    undo().undo();
    EXPECT_EQ(bytes(), original);
    undo().redo();
    // Offsets 100 to 1099 are gone, so the rest starts at 1100 of the original. The second undo
    // below shows that redo leaves the step able to restore the bytes once more.
    EXPECT_EQ(bytes(), original.substr(0, 100) + original.substr(1100));
    undo().undo();
    EXPECT_EQ(bytes(), original);
}

TEST_F(DocumentTest, NestedBracketsAreOneStepNamedByTheOutermost)
{
    openBytes(sequence(32));
    // The write runs inside a bracket the test has opened, and the result must still be one step.
    // Its name comes from the outer change kind, "string change", and two bytes are replaced by
    // two, so the length stays 32.
    bracket(BYTEARRAY_CHANGE_UPDATE_RESULT, {3, 2}, [&] {
        BYTEBUFFER buffer = {};
        ByteBufferInit(&buffer);
        // ByteBufferAdd() hands back a pointer to the two new bytes inside the buffer. They have
        // to be filled in before the buffer is written to the array; the test still releases the
        // buffer itself afterwards.
        uint8_t *added = nullptr;
        ASSERT_EQ(ByteBufferAdd(&buffer, 2, &added), 0);
        added[0] = 'x';
        added[1] = 'y';
        const BYTEARRAYRANGE range = {3, 2};
        ASSERT_EQ(ByteArrayWriteBuffer(document->byteArray(), &range, &buffer), 0);
        ByteBufferFree(&buffer);
    });
    ASSERT_EQ(undo().count(), 1);
    EXPECT_EQ(undo().undoText().toStdString(), "string change at position 3");
    EXPECT_EQ(bytes().substr(3, 2), "xy");
    undo().undo();
    EXPECT_EQ(bytes(), sequence(32));
}

TEST_F(DocumentTest, EditsOutsideBracketsAreNamedByTheirReverseStep)
{
    openBytes(sequence(32));
    insertBytes(7, "abc");
    deleteBytes(7, 1);
    ASSERT_EQ(undo().count(), 2);
    // Without a bracket there is no change kind to name, so the text describes what undo would do:
    // the insertion of "abc" reads as a deletion of 3 bytes, and the deletion of one byte as an
    // insertion.
    EXPECT_EQ(undo().text(0).toStdString(), "delete 3 bytes at position 7");
    EXPECT_EQ(undo().text(1).toStdString(), "insert byte at position 7");
    undo().undo();
    undo().undo();
    EXPECT_EQ(bytes(), sequence(32));
}

// Typing through the window's keys, each row from a fresh file of bytes 0..63.
TEST_F(DocumentTest, TypingEditsTheBytes)
{
    // One row of the table. insert and text choose the mode, prepare places the caret or
    // selections, then either backspace is pressed or keys are sent one character at a time. With
    // backspace set, keys is ignored. expected computes the resulting bytes from the original
    // ones.
    struct Case {
        const char *name;
        bool insert, text;
        std::function<void(DocumentTest &)> prepare;
        QString keys;
        bool backspace;
        std::function<Bytes(const Bytes &)> expected;
        int64_t caret;         // cursorPos afterwards
        int64_t selectedFirst; // -1: nothing selected
    };
    const Bytes base = sequence(64);
    // Builds the expected result of replacing count bytes at a position. A count of 0 inserts, and
    // an empty replacement deletes: replaced(8, 1, "") drops byte 8. The returned function
    // captures copies, since it is called long after this one has returned.
    auto replaced = [](size_t at, size_t count, const Bytes &with) {
        return [=](const Bytes &b) { return b.substr(0, at) + with + b.substr(at + count); };
    };
    // A first hex digit already writes a byte: A gives 0A with the caret still at 4, and 7 turns
    // it into A7 and moves the caret to 5. In overwrite mode the byte at the caret is selected, so
    // selectedFirst equals the caret there. That is also why backspace at 9 removes byte 9 in
    // overwrite mode but byte 8 in insert mode.
    const Case cases[] = {
        {"insert A at 4", true, false, [](DocumentTest &t) { t.selection().gotoPosition(4); },
         "A", false, replaced(4, 0, "\x0A"), 4, -1},
        {"insert A7 at 4", true, false, [](DocumentTest &t) { t.selection().gotoPosition(4); },
         "A7", false, replaced(4, 0, "\xA7"), 5, -1},
        {"overwrite 1 at 4", false, false, [](DocumentTest &t) { t.selection().gotoPosition(4); },
         "1", false, replaced(4, 1, "\x01"), 4, 4},
        {"overwrite 12 at 4", false, false, [](DocumentTest &t) { t.selection().gotoPosition(4); },
         "12", false, replaced(4, 1, "\x12"), 5, 5},
        {"overwrite F over 10..19", false, false, [](DocumentTest &t) { t.select(10, 19); }, "F",
         false, replaced(10, 10, "\x0F"), 10, 10},
        {"non-hex beeps", false, false, [](DocumentTest &t) { t.selection().gotoPosition(4); },
         "g", false, [](const Bytes &b) { return b; }, 4, 4},
        {"text e-acute in Latin-1", true, true,
         [](DocumentTest &t) { t.selection().gotoPosition(2); }, QStringLiteral("\u00e9"), false,
         replaced(2, 0, "\xE9"), 3, -1},
        {"text outside the code page beeps", true, true,
         [](DocumentTest &t) { t.selection().gotoPosition(2); }, QStringLiteral("\u20ac"), false,
         [](const Bytes &b) { return b; }, 2, -1},
        {"overwrite text", false, true, [](DocumentTest &t) { t.selection().gotoPosition(8); },
         "Hi", false, replaced(8, 2, "Hi"), 10, 10},
        {"backspace at 0 beeps", true, false,
         [](DocumentTest &t) { t.selection().gotoPosition(0); }, "", true,
         [](const Bytes &b) { return b; }, 0, -1},
        {"backspace in insert mode", true, false,
         [](DocumentTest &t) { t.selection().gotoPosition(9); }, "", true, replaced(8, 1, ""), 8,
         -1},
        {"backspace in overwrite mode", false, false,
         [](DocumentTest &t) { t.selection().gotoPosition(9); }, "", true, replaced(9, 1, ""), 8,
         8},
        {"editing disabled", true, false,
         [](DocumentTest &t) {
             // The caret is placed before editing is turned off. The next row opens a new
             // document, so the switch doesn't carry over.
             t.selection().gotoPosition(9);
             t.selection().setEditEnabled(false);
         },
         "", true, [](const Bytes &b) { return b; }, 9, -1},
        {"backspace over two selections", true, false,
         [](DocumentTest &t) {
             // The later range is added first, so deletion must cope with selections that aren't
             // sorted. What remains is bytes 10 to 19 followed by 30 to 63, with the caret at 0.
             t.selection().addSelection(20, 29);
             t.selection().addSelection(0, 9);
         },
         "", true, [](const Bytes &b) { return b.substr(10, 10) + b.substr(30); }, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openBytes(base);
        // A fresh document starts in overwrite mode, so one toggle gives insert mode. prepare runs
        // after the mode is set, because the mode decides whether moving the caret selects a byte.
        if (c.insert)
            view()->toggleInsertMode();
        view()->setEditingText(c.text);
        c.prepare(*this);
        if (c.backspace)
            backspace();
        else
            for (QChar key : c.keys)
                sendText(QString(key));
        EXPECT_EQ(bytes(), c.expected(base));
        EXPECT_EQ(selection().cursorPos(), c.caret);
        // The count has to be asserted before the first selection is read, as there is none to
        // read when the count is 0.
        ASSERT_EQ(selection().count(), c.selectedFirst < 0 ? 0 : 1);
        if (c.selectedFirst >= 0)
            EXPECT_EQ(selection().selectionAtIndex(0)->firstByte(), c.selectedFirst);
    }
}

TEST_F(DocumentTest, EachHexDigitIsAnUndoStepWithItsCaret)
{
    const Bytes base = sequence(16);
    openBytes(base);
    view()->toggleInsertMode();
    selection().gotoPosition(7);
    sendText(QStringLiteral("A"));
    sendText(QStringLiteral("7"));
    // The state after both digits, where A7 sits at offset 7. The one below is the state in
    // between, where the lone digit A stands as byte 0A.
    const Bytes typed = base.substr(0, 7) + "\xA7" + base.substr(7);
    const Bytes half = base.substr(0, 7) + "\x0A" + base.substr(7);
    ASSERT_EQ(bytes(), typed);
    ASSERT_EQ(undo().count(), 2);
    EXPECT_EQ(undo().undoText().toStdString(), "insert text at position 7");
    const struct {
        bool undoing;
        Bytes bytes;
        int64_t caret;
    } steps[] = {{true, half, 7}, {true, base, 7}, {false, half, 7}, {false, typed, 8}};
    // Walks two steps back and two forward. The caret stays at 7 while the byte is half typed or
    // absent, and reaches 8 once both digits are in. After a step the view must report no byte
    // being edited, even in the state that holds the first digit alone.
    for (const auto &step : steps) {
        step.undoing ? undo().undo() : undo().redo();
        EXPECT_EQ(bytes(), step.bytes);
        EXPECT_EQ(selection().cursorPos(), step.caret);
        EXPECT_FALSE(view()->editingByte());
    }
}

TEST_F(DocumentTest, UndoOfBackspaceBringsTheSelectionBack)
{
    const Bytes base = sequence(40);
    openBytes(base);
    // With ten bytes selected, backspace deletes exactly those and leaves the byte in front of
    // them. The step is named like a delete bracket: position 10 with length 10.
    select(10, 19);
    QTest::keyClick(view(), Qt::Key_Backspace);
    EXPECT_EQ(bytes(), base.substr(0, 10) + base.substr(20));
    EXPECT_EQ(undo().undoText().toStdString(), "delete at position 10 with length 10");
    // Undo goes through the Ctrl+Z key here, so the shortcut is tested along with the restored
    // selection.
    QTest::keyClick(view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(bytes(), base);
    ASSERT_EQ(selection().count(), 1);
    EXPECT_EQ(selection().selectionAtIndex(0)->firstByte(), 10);
    EXPECT_EQ(selection().selectionAtIndex(0)->lastByte(), 19);
    undo().redo();
    EXPECT_EQ(bytes(), base.substr(0, 10) + base.substr(20));
    EXPECT_EQ(selection().cursorPos(), 10);
}

TEST_F(DocumentTest, TwoSelectionsComeBackAsTheyWere)
{
    const Bytes base = sequence(40);
    openBytes(base);
    view()->toggleInsertMode();
    // The ranges are added in descending order on purpose for the checks below: after undo, index
    // 0 must again be 8 to 11 and index 1 must be 0 to 3. The one added last is also the selection
    // in progress again.
    selection().addSelection(8, 11);
    selection().addSelection(0, 3);
    backspace();
    // Bytes 0 to 3 and 8 to 11 are removed, which leaves 4 to 7 and everything from 12 on.
    EXPECT_EQ(bytes(), base.substr(4, 4) + base.substr(12));
    undo().undo();
    EXPECT_EQ(bytes(), base);
    ASSERT_EQ(selection().count(), 2);
    EXPECT_EQ(selection().selectionAtIndex(0)->firstByte(), 8);
    EXPECT_EQ(selection().selectionAtIndex(1)->lastByte(), 3);
    EXPECT_EQ(selection().selectionInProgress(), selection().selectionAtIndex(1));
}

TEST_F(DocumentTest, InputMethodWritesTheCommittedTextOnce)
{
    const Bytes base = sequence(16);
    openBytes(base);
    view()->toggleInsertMode();
    view()->setEditingText(true);
    selection().gotoPosition(5);
    // Sends one input method event. A null commit leaves the commit string unset, so the event
    // just changes the composition; a null preedit with a commit ends it with the final text.
    auto compose = [this](const QString &preedit, const QString &commit) {
        QInputMethodEvent event(preedit, {});
        if (!commit.isNull())
            event.setCommitString(commit);
        QApplication::sendEvent(view(), &event);
    };
    compose(QStringLiteral("a"), QString());
    compose(QStringLiteral("ab"), QString());
    EXPECT_TRUE(view()->hasMarkedText());
    // The text being composed already stands in the document as bytes. The second event replaced
    // "a" by "ab" instead of adding to it, so two bytes are there, not three.
    EXPECT_EQ(bytes(), base.substr(0, 5) + "ab" + base.substr(5));
    // The query is made through the QWidget base, where inputMethodQuery() is public.
    EXPECT_EQ(static_cast<QWidget *>(view())->inputMethodQuery(Qt::ImEnabled).toBool(), true);
    compose(QString(), QStringLiteral("\u00e4b"));
    EXPECT_FALSE(view()->hasMarkedText());
    // The commit takes the place of the two composed bytes, and the a-umlaut becomes the single
    // byte E4. The literal is split because a hex escape would otherwise take the following b as
    // another digit. The caret ends at 5 + 2 = 7.
    EXPECT_EQ(bytes(), base.substr(0, 5) + "\xE4" "b" + base.substr(5));
    EXPECT_EQ(selection().cursorPos(), 7);

    selection().gotoPosition(0);
    compose(QStringLiteral("x"), QString());
    compose(QStringLiteral("xy"), QString());
    // Neither preedit nor commit: the composition is cancelled, and the bytes "xy" it had written
    // at the start must disappear again.
    compose(QString(), QString());
    EXPECT_FALSE(view()->hasMarkedText());
    EXPECT_EQ(bytes(), base.substr(0, 5) + "\xE4" "b" + base.substr(5));
}

// Random typing of hex bytes and letters, Backspace, mode switches, undo and redo, checked
// after every action against a plain byte string; undo and redo against the string each stack
// index had. QUILVAR_SEED sets the seed.
TEST_F(DocumentTest, RandomEditsMatchAModel)
{
    // Without the variable the seed is different from run to run. It is printed and added to
    // failure messages, so a failing walk can be repeated by setting QUILVAR_SEED to it.
    const unsigned seed = qEnvironmentVariableIsSet("QUILVAR_SEED")
                              ? unsigned(qEnvironmentVariableIntValue("QUILVAR_SEED"))
                              : std::random_device()();
    std::printf("RandomEditsMatchAModel seed %u\n", seed);
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    openBytes(sequence(200));
    Bytes model = bytes();
    // states[i] holds the bytes expected while the undo stack's index is i. Entry 0 is the file as
    // opened.
    std::vector<Bytes> states = {model};
    const QString digits = QStringLiteral("0123456789abcdef");
    for (int step = 0; step < 400; ++step) {
        // 0 switches the mode, 1 undoes, 2 redoes, 3 selects a short range and types a hex byte
        // over it, 4 and 5 type a hex byte at a random position, 6 types a letter and 7 presses
        // backspace.
        const int action = int(random() % 8);
        const int64_t length = int64_t(model.size());
        if (action == 0 && length > 0) {
            view()->toggleInsertMode();
        } else if (action == 1 || action == 2) {
            // On a stack with nothing to undo or redo the call does nothing and the index stays,
            // so the lookup still returns the current bytes.
            action == 1 ? undo().undo() : undo().redo();
            model = states.at(size_t(undo().index()));
        } else if (action >= 3 && length > 0) {
            const int64_t p = int64_t(random() % uint64_t(length));
            // Selects one to four bytes, cut off at the last byte of the file. In a file of four
            // bytes or fewer, action 3 just moves the caret like the others.
            if (action == 3 && length > 4)
                select(p, std::min<int64_t>(length - 1, p + int64_t(random() % 4)));
            else
                selection().gotoPosition(p);
            // What the edit will replace is read back from the controller instead of being worked
            // out from the mode. In overwrite mode moving the caret selects its byte, giving a
            // count of 1; in insert mode nothing is selected, and a count of 0 makes the model
            // insert.
            const bool selected = selection().count() > 0;
            const int64_t first = selected ? selection().selectionAtIndex(0)->firstByte()
                                           : selection().cursorPos();
            const int64_t count = selected ? selection().selectionAtIndex(0)->length() : 0;
            // Reads the model at the moment of the call and doesn't change it. Both digits of a
            // hex byte are therefore computed from the bytes before the first digit, so the second
            // replaces the half-typed byte and doesn't add another.
            auto written = [&](char byte) {
                return model.substr(0, size_t(first)) + byte + model.substr(size_t(first + count));
            };
            if (action == 7) {
                backspace();
                if (selected)
                    model.erase(size_t(first), size_t(count));
                else if (first > 0)
                    model.erase(size_t(first - 1), 1);
            } else if (action == 6) {
                const char letter = char('a' + random() % 26);
                // Text mode is on for this one key. Otherwise letters from a to f would be taken
                // as hex digits and the remaining ones refused.
                view()->setEditingText(true);
                sendText(QString(QChar(letter)));
                view()->setEditingText(false);
                model = written(letter);
            } else {
                const int high = int(random() % 16), low = int(random() % 16);
                sendText(QString(digits[high]));
                // The first digit is an undo step of its own and needs its own entry. A new
                // command makes QUndoStack drop the commands that could be redone, so the entries
                // beyond the index go as well. With digits a and 7, the entry stored here has 0A,
                // and the model after the second digit has A7.
                states.resize(size_t(undo().index()) + 1);
                states.back() = written(char(high));
                sendText(QString(digits[low]));
                model = written(char(high * 16 + low));
            }
            states.resize(size_t(undo().index()) + 1);
            states.back() = model;
        }
        ASSERT_EQ(bytes(), model) << "step " << step << ", action " << action;
    }
    // Going back through the whole walk must give the original file, whatever mixture of edits,
    // undos and redos came before.
    while (undo().canUndo())
        undo().undo();
    EXPECT_EQ(bytes(), sequence(200));
}

TEST_F(DocumentTest, SavingInPlaceKeepsModeAndMatchesTheExpectedBytes)
{
    const std::string source = folder.file("big.bin");
    // Makes 50 MiB of random bytes. The fixed seed lets Python repeat the same contents on another
    // run.
    ASSERT_EQ(run(QStringLiteral("python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import random; random.seed(7); "
                                  "open('%1','wb').write(random.randbytes(50*1024*1024))")
                       .arg(QString::fromStdString(source))}),
              0);
    // Two modes, so that a save which simply created a file with the default mode would fail for
    // at least one of them.
    for (const int mode : {0600, 0644}) {
        SCOPED_TRACE(mode);
        const std::string path = folder.file("copy.bin");
        ASSERT_EQ(run(QStringLiteral("cp"), {QString::fromStdString(source),
                                             QString::fromStdString(path)}),
                  0);
        ASSERT_EQ(::chmod(path.c_str(), mode_t(mode)), 0);
        open(path);
        bracket(BYTEARRAY_CHANGE_INSERT, {0, 0}, [&] { insertBytes(0, "AB"); });
        // The two bytes inserted before have moved the contents, so position 1000 now holds byte
        // 998 of the source.
        bracket(BYTEARRAY_CHANGE_REPLACE, {1000, 1}, [&] {
            deleteBytes(1000, 1);
            // Built from a count because the literal "\0" would convert to an empty string and
            // insert nothing.
            insertBytes(1000, Bytes(1, '\0'));
        });
        ASSERT_TRUE(document->save());
        EXPECT_FALSE(document->isModified());
        const std::string expected = folder.file("expected.bin");
        // Python builds the same change from the source independently of the document: "AB" in
        // front, then a zero byte at index 1000. The comparison therefore doesn't rest on the code
        // under test.
        ASSERT_EQ(run(QStringLiteral("python3"),
                      {QStringLiteral("-c"),
                       QStringLiteral("d=b'AB'+open('%1','rb').read(); d=d[:1000]+b'\\0'+d[1001:]; "
                                      "open('%2','wb').write(d)")
                           .arg(QString::fromStdString(source), QString::fromStdString(expected))}),
                  0);
        EXPECT_TRUE(cmpEqual(path, expected));
        EXPECT_EQ(modeOf(path), mode);
        // The array still reads the bytes it had.
        BYTEVIEW *byteView = nullptr;
        ASSERT_EQ(ByteViewCreate(&byteView, document->byteArray()), 0);
        const BYTEARRAYRANGE head = {0, 4};
        const BYTE *data = nullptr;
        ASSERT_EQ(ByteViewAccess(byteView, &head, &data), 0);
        EXPECT_EQ(Bytes(reinterpret_cast<const char *>(data), 2), "AB");
        ByteViewDestroy(byteView);
        // Both undos come after the save, when the file on disk no longer has the replaced byte.
        // The document must still be able to supply it, and the second save has to bring back the
        // source exactly.
        undo().undo();
        undo().undo();
        ASSERT_TRUE(document->save());
        EXPECT_TRUE(cmpEqual(path, source));
        EXPECT_EQ(modeOf(path), mode);
        // Closed before the next round, where cp writes to the same path again and would change
        // the file under an open document.
        document.reset();
    }
}

TEST_F(DocumentTest, SaveKeepsALinkAndSaveAsAndRevertWork)
{
    const std::string target = folder.write("target.bin", "0123456789");
    const std::string link = folder.file("link.bin");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    open(link);
    // Ten bytes plus one make 11. Saving must write them into the target and leave the link a
    // link, rather than put a regular file in its place.
    insertBytes(0, "X");
    ASSERT_TRUE(document->save());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(link)).isSymLink());
    EXPECT_EQ(QFile(QString::fromStdString(target)).size(), 11);

    const std::string other = folder.file("other.bin");
    // Answers the question for a path, so saveAs() runs without a file dialog.
    HookGuard chooser(DorvaneDocument::prompts().chooseSavePath, [&](DorvaneDocument &) {
        return QString::fromStdString(other);
    });
    insertBytes(0, "Y");
    ASSERT_TRUE(document->saveAs());
    EXPECT_EQ(document->filePath().toStdString(), other);
    // After saving under another name the old target keeps its 11 bytes, while the new file has 12
    // with the added Y. From here on the document belongs to the new path.
    EXPECT_EQ(QFile(QString::fromStdString(target)).size(), 11);
    EXPECT_EQ(QFile(QString::fromStdString(other)).size(), 12);

    deleteBytes(0, 5);
    EXPECT_TRUE(document->isModified());
    // Reverting reads the file at the new path, so Y and X are both still there and just the
    // deletion is lost. The undo stack is emptied, since its steps belonged to the discarded
    // contents.
    ASSERT_TRUE(document->revertToContentsOfFile());
    EXPECT_EQ(bytes(), "YX0123456789");
    EXPECT_FALSE(document->isModified());
    EXPECT_EQ(undo().count(), 0);
}

TEST_F(DocumentTest, SaveFailuresNameTheirReason)
{
    openBytes("abc");
    insertBytes(0, "z");
    const std::string missing = folder.file("no/such/folder/file.bin");
    // The parent folders don't exist, so the file can't be opened for writing. The message must
    // hold both the general headline and the reason with the path, and the failed save must leave
    // the document modified.
    EXPECT_FALSE(document->saveToPath(QString::fromStdString(missing)));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Document couldn't be written")));
    EXPECT_TRUE(errors[0].contains(QStringLiteral("Error opening file '%1' for writing. Please "
                                                  "check access rights")
                                       .arg(QString::fromStdString(missing))));
    EXPECT_TRUE(document->isModified());
}

TEST_F(DocumentTest, ALargeSparseFileOpensWithoutBeingRead)
{
    const std::string path = folder.file("sparse.bin");
    // truncate() extends the file to 4 GiB without writing data, so it takes hardly any disk
    // space. The LL suffix is needed because 4 << 30 doesn't fit in an int.
    ASSERT_EQ(::truncate(folder.write("sparse.bin", "head").c_str(), 4LL << 30), 0);
    // Takes the rchar counter from /proc/self/io, the number of bytes this process has obtained
    // through read calls so far. The difference between two calls shows how much was read in
    // between.
    auto readBytes = [] {
        QFile io(QStringLiteral("/proc/self/io"));
        EXPECT_TRUE(io.open(QIODevice::ReadOnly));
        for (const QByteArray &line : io.readAll().split('\n'))
            if (line.startsWith("rchar:"))
                return line.mid(6).trimmed().toLongLong();
        return -1LL;
    };
    const qint64 before = readBytes();
    open(path);
    QTest::qWait(50); // before checking that nothing reads the file meanwhile
    EXPECT_EQ(document->length(), 4LL << 30);
    // The limit is 1 MiB and not 0 because the counter covers the whole process, including the
    // read of the counter file itself.
    EXPECT_LT(readBytes() - before, 1 << 20);
}

// The backup offer, one row per setting and situation.
TEST_F(DocumentTest, BackupOffers)
{
    const Bytes original = "the file before the change";
    // existing puts a backup file in place beforehand, untitled uses a document without a file,
    // and locked is the answer of the lock check. offered says whether the sheet must show after
    // the first edit, copied whether a backup must be made.
    struct Case {
        const char *name;
        int setting;
        bool existing, untitled, locked;
        const char *answer; // button pressed in the "Ask" tab, or null
        bool offered, copied;
        int stored; // "createBackupFiles" afterwards
    };
    // The setting is -1 for never, 1 for always and 0 for ask. The answers "Always" and "Never"
    // are remembered as 1 and -1, whereas "Create Backup" and "Don't Create" apply to this
    // document and leave the setting at 0.
    const Case cases[] = {
        {"never", -1, false, false, false, nullptr, false, false, -1},
        {"always", 1, false, false, false, nullptr, true, true, 1},
        {"ask, create", 0, false, false, false, "Create Backup", true, true, 0},
        {"ask, always", 0, false, false, false, "Always", true, true, 1},
        {"ask, never", 0, false, false, false, "Never", true, false, -1},
        {"ask, declined", 0, false, false, false, "Don't Create", true, false, 0},
        {"existing backup", 1, true, false, false, nullptr, false, false, 1},
        {"new document", 1, false, true, false, nullptr, false, false, 1},
        {"locked file", 1, false, false, true, nullptr, true, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString backups = BackupPanelController::backupFolder();
        // Rows share one backup folder and one file name, so a copy left from an earlier row would
        // count as an existing backup in the next.
        QDir(backups).removeRecursively();
        Settings::shared()->setValue(QStringLiteral("createBackupFiles"), c.setting);
        alerts.clear();
        const std::string path = folder.write("data.bin", original);
        ::chmod(path.c_str(), 0600);
        if (c.existing) {
            QDir().mkpath(backups);
            // An empty file is enough: its presence under the backup's name prevents the offer.
            QFile stale(backups + QStringLiteral("/data.bin.backup"));
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        }
        ReferenceDocument::lockCheck() = [&](const QString &) { return c.locked; };
        if (c.untitled) {
            document = std::make_unique<ReferenceDocument>();
            document->window()->show();
        } else {
            open(path);
        }
        // The first edit brings up the offer, so setting, lock check and any existing backup must
        // be in place before it.
        bracket(BYTEARRAY_CHANGE_INSERT, {0, 0}, [&] { insertBytes(0, "NEW "); });
        BackupPanelController *backup = document->backupPanelController();
        // The controller can be null when no offer was made, hence the test before it is used.
        const bool offered = backup && backup->isDisplayed();
        EXPECT_EQ(offered, c.offered);
        if (offered && c.setting == 0)
            EXPECT_EQ(backup->selectedTabLabel().toStdString(), "Ask");
        if (offered && c.setting == 0)
            saveScreenshot(backup->panel(), QStringLiteral("BackupPanel"));
        if (offered && c.answer)
            backup->panel()->button(QString::fromLatin1(c.answer))->click();
        // Later edits change nothing of the copy, and no second offer comes.
        bracket(BYTEARRAY_CHANGE_INSERT, {0, 0}, [&] { insertBytes(0, "MORE "); });
        EXPECT_TRUE(document->askedForBackup() || c.untitled || c.locked);
        const QString copy = backups + QStringLiteral("/data.bin.backup");
        const QString created = QStringLiteral("Backup file '%1' created").arg(copy);
        // The copy finishes some time after the edit, so its message is waited for. For the other
        // rows a short wait gives an unwanted copy the chance to appear.
        if (c.copied)
            ASSERT_TRUE(waitUntil([&] { return alerts.contains(created); }))
                << alerts.join(QLatin1Char('|')).toStdString();
        else
            QTest::qWait(50); // before checking that no copy is made
        if (c.copied) {
            // The backup must hold the file as it was before either edit, although "NEW " and
            // "MORE " are in the document by now. It has mode 0600 like its source, in a folder
            // with mode 0700.
            EXPECT_TRUE(cmpEqual(copy.toStdString(), folder.write("original.bin", original)));
            EXPECT_EQ(modeOf(copy.toStdString()), 0600);
            EXPECT_EQ(modeOf(backups.toStdString()), 0700);
            EXPECT_EQ(backup->selectedTabLabel().toStdString(), "Progress");
            EXPECT_FALSE(backup->isDisplayed());
        } else if (!c.existing) {
            EXPECT_FALSE(QFileInfo::exists(copy));
        }
        EXPECT_EQ(Settings::shared()->value(QStringLiteral("createBackupFiles")).toInt(), c.stored);
        EXPECT_EQ(undo().count(), 2) << "the edits stay undoable";
        // Nothing has been saved, so the file on disk must be unchanged by the edits and the
        // copying.
        if (!c.untitled)
            EXPECT_TRUE(cmpEqual(path, folder.write("original.bin", original)));
        document.reset();
        // Hidden files are counted too, so a temporary file left behind would fail the row as
        // well.
        EXPECT_EQ(QDir(backups).entryList(QDir::Files | QDir::Hidden).size(),
                  c.copied || c.existing ? 1 : 0);
    }
}

TEST_F(DocumentTest, SavingWhileTheBackupSheetShowsIsRefused)
{
    Settings::shared()->setValue(QStringLiteral("createBackupFiles"), 0);
    const std::string path = folder.write("data.bin", "untouched");
    open(path);
    insertBytes(0, "x");
    bracket(BYTEARRAY_CHANGE_INSERT, {0, 0}, [&] { insertBytes(0, "y"); });
    // The sheet is up and unanswered at this point, which is the condition under which save() must
    // refuse.
    ASSERT_TRUE(document->backupPanelController()->isDisplayed());
    EXPECT_FALSE(document->save());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].toStdString(),
              "File not written\n\nThe backup question waits for an answer. Answer it, then save again.");
    // The refusal must not have touched the file. Once the question is answered, even by declining
    // a backup, the same save goes through.
    EXPECT_TRUE(cmpEqual(path, folder.write("expected.bin", "untouched")));
    document->backupPanelController()->dontCreateBackup();
    EXPECT_TRUE(document->save());
}

TEST_F(DocumentTest, AnUnwritableBackupFolderIsReported)
{
    Settings::shared()->setValue(QStringLiteral("createBackupFiles"), 1);
    // A regular file stands where a parent folder would be needed, so the backup folder can't be
    // created. Unlike missing permissions, this also fails when the tests run as root.
    const std::string blocker = folder.write("blocker", "a file, not a folder");
    BackupPanelController::setBackupFolder(QString::fromStdString(blocker + "/BackupFiles"));
    openBytes("abc");
    bracket(BYTEARRAY_CHANGE_INSERT, {0, 0}, [&] { insertBytes(0, "x"); });
    const QString expected = QStringLiteral("Error creating backup file '%1'")
                                 .arg(QString::fromStdString(blocker + "/BackupFiles/data.bin.backup"));
    ASSERT_TRUE(waitUntil([&] { return alerts.contains(expected); }, std::chrono::seconds(20)))
        << alerts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(document->backupPanelController()->isBackupInProgress());
    // After a failure the sheet remains on screen, in contrast to a finished copy, after which it
    // closes by itself.
    EXPECT_TRUE(document->backupPanelController()->isDisplayed()) << "the sheet stays";
}

TEST_F(DocumentTest, ClosingDuringTheCopyRemovesTheTemporaryFile)
{
    Settings::shared()->setValue(QStringLiteral("createBackupFiles"), 1);
    const std::string path = folder.file("large.bin");
    // A 2 GiB sparse file makes the copy last long enough to be interrupted without filling the
    // disk beforehand.
    ASSERT_EQ(::truncate(folder.write("large.bin", "x").c_str(), 2LL << 30), 0);
    open(path);
    bracket(BYTEARRAY_CHANGE_INSERT, {0, 0}, [&] { insertBytes(0, "x"); });
    ASSERT_TRUE(waitUntil([&] { return document->backupPanelController()->isBackupInProgress(); }))
        << "the copy starts";
    // Destroying the document must stop the running copy and clean up before it returns, because
    // the folder is checked straight afterwards without waiting. Neither a partial nor a finished
    // file may be there, hidden ones included.
    document.reset();
    EXPECT_EQ(QDir(BackupPanelController::backupFolder()).entryList(QDir::Files | QDir::Hidden).size(),
              0);
}

// ---- The document's panes and commands -------------------------------------------------------

TEST_F(DocumentTest, FindByItsKeySearchesTheDocumentAndFollowsItsEdits)
{
    // The pattern stands at offsets 2 and 10 of the 14 bytes. The literal is split before "cdef"
    // because the hex escape would otherwise swallow those letters as digits.
    openBytes(Bytes("ab" "\x50\x4B\x03\x04" "cdef" "\x50\x4B\x03\x04", 14));
    QTest::keyClick(document->window(), Qt::Key_F, Qt::ControlModifier);
    FindPanel *panel = nullptr;
    // The panel is a window of its own and not a child of the document's window, so it is looked
    // up among the application's top-level widgets.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<FindPanel *>(widget))
            panel = found;
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    panel->typeChoice()->setCurrentIndex(1);
    QTest::keyClicks(panel->hexField(), QStringLiteral("504b0304"));
    FindController &find = panel->controller();
    // The search runs in the background. Both conditions are needed: a count alone could be
    // reached in mid-search, and an idle controller may not have started yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !find.searching() && find.countOfFindResults() == 2; },
                                60000));
    // An edit of the document searches again: one more hit at the start.
    bracket(BYTEARRAY_CHANGE_PASTE, {0, 4}, [&] { insertBytes(0, Bytes("\x50\x4B\x03\x04", 4)); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !find.searching() && find.countOfFindResults() == 3; },
                                60000));
    saveScreenshot(document->window(), QStringLiteral("ReferenceDocument-find"));
}

TEST_F(DocumentTest, EngineMessagesReachTheMessagePaneUnderTheHexView)
{
    openBytes(Bytes("0123456789"));
    MessageDialogController *messages = document->messageWindow();
    ASSERT_NE(messages, nullptr);
    EXPECT_FALSE(messages->isVisible()) << "the pane starts collapsed";
    const LOG_POS position = {3 * 8, 1, 0, 0};
    ASSERT_EQ(LogSrcMessage(document->logSource(), 0, &position, "TST", 7, SEVERITY_ERROR,
                            "%s", "a test error"),
              0);
    // The message reaches the controller some time after LogSrcMessage() returns, so the count is
    // polled before the first message is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages->countOfMessages() == 1; }, 10000));
    EXPECT_EQ(messages->objectInMessagesAtIndex(0).message(), QStringLiteral("a test error"));
    // The logged message has error severity, so this call must open the collapsed pane. The
    // splitter size is checked as well, to show that the pane really takes up room under the hex
    // view.
    messages->displayIfErrorOccured();
    EXPECT_TRUE(QTest::qWaitFor([&] { return messages->isVisible(); }, 10000));
    auto *split = document->window()->findChild<QSplitter *>(QStringLiteral("logSplitView"));
    ASSERT_NE(split, nullptr);
    EXPECT_GT(split->sizes().value(1), 0) << "the pane opened under the hex view";
    saveScreenshot(document->window(), QStringLiteral("ReferenceDocument-messages"));
}
