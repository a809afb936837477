// Copy, cut and paste of file documents through the application's clipboard on the offscreen
// platform: the forms a copy offers, where a paste goes and what it inserts, the private form
// between documents, forged payloads, the size limit, undo, and the Edit menu's commands.
#include "file/PasteboardController.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QUndoStack>
#include <QUuid>

#include <fstream>

#include <sys/types.h>
#include <unistd.h>

#include "clipboardtest.h"
#include "file/ByteArrayMimeData.h"
#include "memory.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarApplicationDelegate.h"

namespace {

QClipboard *clipboard()
{
    return QGuiApplication::clipboard();
}

// Byte k holds the value k, so the bytes left or copied in a test tell their former offsets. The
// values wrap after 255.
std::string sequence(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t k = 0; k < count; ++k)
        bytes[k] = char(k);
    return bytes;
}

// The JSON a copy puts under the private type. The key is a double because JSON numbers are held
// that way, and startID tells which run of the program wrote it.
QByteArray payload(double key, const QString &startID, const QString &encoding = "UTF-8")
{
    return QJsonDocument(QJsonObject{{"ByteArray", key}, {"Encoding", encoding}, {"StartID", startID}})
        .toJson(QJsonDocument::Compact);
}

// The clipboard holding these forms, as another program would offer them.
void offer(const std::vector<std::pair<QString, QByteArray>> &forms)
{
    auto *data = new QMimeData;
    for (const auto &[type, bytes] : forms)
        data->setData(type, bytes);
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    clipboard()->setMimeData(data);
}

TEST(PastePlan, PlacesThePasteAndWhatItReplaces)
{
    struct Case {
        const char *name;
        std::optional<BYTEARRAYRANGE> selection;
        uint64_t caret, count, length;
        uint64_t position, removed;
    };
    // A selection is an offset and a length. A length of 1 acts as the overwrite caret: the paste
    // replaces as many bytes as it brings, up to the end, so 5 bytes at 10 in an array of 12
    // remove only 2. A longer selection is removed whole whatever the count: 9 bytes over {2, 2}
    // remove 2. Without a selection nothing is removed, and a caret of 20 is pulled back to the
    // length, 12.
    const Case cases[] = {
        {"caret_inserts", std::nullopt, 4, 3, 12, 4, 0},
        {"caret_past_end_is_pulled_back", std::nullopt, 20, 3, 12, 12, 0},
        {"overwrite_caret_cut_at_the_end", BYTEARRAYRANGE{10, 1}, 10, 5, 12, 10, 2},
        {"overwrite_caret_inside", BYTEARRAYRANGE{2, 1}, 2, 3, 12, 2, 3},
        {"selection_of_two_is_replaced_whole", BYTEARRAYRANGE{2, 2}, 3, 9, 12, 2, 2},
        {"selection_longer_than_the_paste", BYTEARRAYRANGE{0, 8}, 7, 1, 12, 0, 8},
        {"empty_array", std::nullopt, 0, 4, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const auto plan = PasteboardController::planPaste(c.selection, c.caret, c.count, c.length);
        EXPECT_EQ(plan.position, c.position) << c.name;
        EXPECT_EQ(plan.removed, c.removed) << c.name;
    }
}

class Clipboard : public ClipboardDocuments {
public:
    void TearDown() override
    {
        // Alerts and clipboard contents are dropped before the base class tears down, so neither
        // reaches the next test.
        for (QMessageBox *alert : alerts())
            alert->close();
        clipboard()->clear();
        ClipboardDocuments::TearDown();
    }
};

TEST_F(Clipboard, CopyOffersThreeFormsProducedWhenAsked)
{
    ReferenceDocument &document = open("xABCy");
    SelectionController &selection = *document.selectionController();
    selection.removeAllSelections();
    // addSelection takes the first and the last byte, both included: 1 to 3 is "ABC". The ranges
    // in the paste plan above hold an offset and a length instead.
    selection.addSelection(1, 3);
    document.hexView()->copy();

    const QMimeData *data = clipboard()->mimeData();
    // Within one process the clipboard hands back the very object that was set, which is why the
    // cast can succeed and the forms can be made on request.
    ASSERT_NE(qobject_cast<const ByteArrayMimeData *>(data), nullptr);
    EXPECT_EQ(data->formats(), QStringList({"application/x-bytearraywrapper",
                                            "application/octet-stream", "text/plain"}));
    EXPECT_EQ(data->data("application/octet-stream"), QByteArray("ABC"));
    EXPECT_EQ(data->text(), "414243");
    // The setting changes after the copy, yet the same mime object now gives spaced text. That can
    // only happen if the text is made at the time of the call.
    Settings::shared()->setValue("ClipboardInsertSpaces", true);
    EXPECT_EQ(data->text(), "41 42 43");

    const QJsonObject json = QJsonDocument::fromJson(data->data("application/x-bytearraywrapper")).object();
    EXPECT_EQ(json.keys(), QStringList({"ByteArray", "Encoding", "StartID"}));
    EXPECT_EQ(json.value("StartID").toString(), PasteboardController::startID());
    EXPECT_EQ(json.value("Encoding").toString(), document.currentEncoding());
    // A malformed string would parse to a null UUID, so this checks the form of the ID as well.
    EXPECT_FALSE(QUuid::fromString(PasteboardController::startID()).isNull());
}

TEST_F(Clipboard, TextColumnCopiesTextInTheViewsCodePage)
{
    ReferenceDocument &document = open("\x48\xE9");
    document.setCurrentEncoding("ISO_8859-1:1987");
    document.hexView()->setEditingText(true);
    document.selectionController()->selectAll();
    document.hexView()->copy();
    // 0xE9 is é in Latin-1, and C3 A9 is the same letter in UTF-8. The byte must therefore be
    // decoded with the document's code page and not shown as hexadecimal.
    EXPECT_EQ(clipboard()->text(), QString::fromUtf8("H\xC3\xA9"));
}

TEST_F(Clipboard, SelectionsAreCopiedInTheirOrder)
{
    ReferenceDocument &document = open(sequence(16));
    document.selectionController()->removeAllSelections();
    // The later bytes are selected first. Sorting by offset would give "00010809" instead.
    document.selectionController()->addSelection(8, 9);
    document.selectionController()->addSelection(0, 1);
    document.hexView()->copy();
    EXPECT_EQ(clipboard()->text(), "08090001");
}

TEST_F(Clipboard, CopyRefusesWithoutSelectionOrWithMarkedText)
{
    ReferenceDocument &document = open("abc");
    // A known text on the clipboard shows whether the refused copy left it alone.
    clipboard()->setText("kept");
    document.selectionController()->setInsertMode(true);
    document.selectionController()->removeAllSelections();
    document.hexView()->copy();
    EXPECT_EQ(clipboard()->text(), "kept");
}

TEST_F(Clipboard, CutWhileTextIsComposedKeepsTheBytes)
{
    ReferenceDocument &document = open("abc");
    HexView *view = document.hexView();
    view->setEditingText(true);
    document.selectionController()->setInsertMode(true);
    document.selectionController()->gotoPosition(3);
    // The composed "d" is already in the document while it is marked, which is why the expected
    // bytes are "abcd" and not "abc". The cut must neither remove it nor touch the clipboard.
    view->setMarkedText("d");
    ASSERT_TRUE(view->hasMarkedText());
    clipboard()->setText("kept");
    view->cut();
    EXPECT_EQ(bytesOf(document), "abcd");
    EXPECT_EQ(clipboard()->text(), "kept");
}

// One paste into the twelve bytes "abcdefghijkl". The selected pair names the first and last byte,
// both included, and replaces the caret when given. The strings for the result may hold null
// bytes, so literals with such bytes need an explicit length.
struct PasteCase {
    const char *name;
    std::vector<std::pair<QString, QByteArray>> forms;
    bool textColumn;
    const char *encoding;
    bool insertMode;
    int64_t caret;                 // insert mode: the caret; overwrite mode: the caret byte
    std::pair<int64_t, int64_t> selected; // {-1, -1}: none
    std::string after;
    int64_t caretAfter;
};

class Paste : public Clipboard, public testing::WithParamInterface<PasteCase> {};

// The column decides what plain text means. "0A0B" is two bytes in the hex column (caret 2 to 4),
// four characters in the text column (2 to 6), and eight bytes there in UTF-16LE (0 to 8). Some
// literals are split, as in "\x0B" "cdef", because a hex escape would otherwise swallow the
// letters that follow. In the overwrite case five bytes at 10 replace the last two, which leaves
// 15 bytes and the caret on byte 14.
const PasteCase kPasteCases[] = {
    {"hex_string_in_hex_column", {{"text/plain", "0A0B"}}, false, "ISO_8859-1:1987", true, 2,
     {-1, -1}, std::string("ab\x0A\x0B" "cdefghijkl"), 4},
    {"hex_string_in_text_column", {{"text/plain", "0A0B"}}, true, "ISO_8859-1:1987", true, 2,
     {-1, -1}, "ab0A0Bcdefghijkl", 6},
    {"hex_string_in_utf16_text_column", {{"text/plain", "0A0B"}}, true, "UTF-16LE", true, 0,
     {-1, -1}, std::string("0\0A\0" "0\0B\0", 8) + "abcdefghijkl", 8},
    {"spaced_hex_in_hex_column", {{"text/plain", "DE AD"}}, false, "ISO_8859-1:1987", true, 0,
     {-1, -1}, "\xDE\xAD" "abcdefghijkl", 2},
    {"plain_text_in_hex_column_is_encoded", {{"text/plain", "hi"}}, false, "ISO_8859-1:1987",
     true, 12, {-1, -1}, "abcdefghijklhi", 14},
    // The overwrite caret names a byte: after the end it stays on the last one.
    {"overwrite_caret_near_the_end", {{"text/plain", "0102030405"}}, false, "ISO_8859-1:1987",
     false, 10, {-1, -1}, std::string("abcdefghij\x01\x02\x03\x04\x05"), 14},
    {"selection_replaced_by_fewer", {{"text/plain", "FF"}}, false, "ISO_8859-1:1987", false, 0,
     {2, 5}, "ab\xFFghijkl", 3},
    {"file_contents_before_text",
     {{"application/octet-stream", QByteArray("\x00\x01", 2)}, {"text/plain", "7777"}}, false,
     "ISO_8859-1:1987", true, 0, {-1, -1}, std::string("\x00\x01", 2) + "abcdefghijkl", 2},
    {"forged_payload_of_another_run_is_skipped",
     {{"application/x-bytearraywrapper", payload(1, "8a4b3c1e-0000-4000-8000-000000000000")},
      {"application/octet-stream", "zz"}},
     false, "ISO_8859-1:1987", true, 0, {-1, -1}, "zzabcdefghijkl", 2},
    {"payload_of_this_run_naming_no_held_array_is_skipped",
     {{"application/x-bytearraywrapper", payload(424242, PasteboardController::startID())},
      {"text/plain", "yy"}},
     false, "ISO_8859-1:1987", true, 0, {-1, -1}, "yyabcdefghijkl", 2},
    {"malformed_payload_is_skipped",
     {{"application/x-bytearraywrapper", "{\"ByteArray\": \"1\"}"}, {"text/plain", "x"}}, false,
     "ISO_8859-1:1987", true, 0, {-1, -1}, "xabcdefghijkl", 1},
};

TEST_P(Paste, InsertsTheBestFormWhereThePlanSays)
{
    const PasteCase &c = GetParam();
    ReferenceDocument &document = open("abcdefghijkl");
    document.setCurrentEncoding(c.encoding);
    HexView *view = document.hexView();
    SelectionController &selection = *document.selectionController();
    view->setEditingText(c.textColumn);
    selection.setInsertMode(c.insertMode);
    selection.gotoPosition(c.caret);
    // A negative first value means no selection. Otherwise the old selections go first, so that
    // the given one stands alone.
    if (c.selected.first >= 0) {
        selection.removeAllSelections();
        selection.addSelection(c.selected.first, c.selected.second);
    }
    offer(c.forms);
    // Counted after the setup, so that the difference is the paste alone. It must be a single
    // step, even where it both removes and inserts bytes.
    const int steps = document.undoStack()->count();
    view->paste();
    EXPECT_EQ(bytesOf(document), c.after);
    EXPECT_EQ(selection.cursorPos(), c.caretAfter);
    EXPECT_EQ(document.undoStack()->count(), steps + 1);
    document.undoStack()->undo();
    EXPECT_EQ(bytesOf(document), "abcdefghijkl");
}

// The case names become part of the test names, so they must be unique and contain no spaces.
INSTANTIATE_TEST_SUITE_P(Clipboard, Paste, testing::ValuesIn(kPasteCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Clipboard, PasteWithoutAUsableFormBeepsAndChangesNothing)
{
    ReferenceDocument &document = open("abc");
    offer({{"image/png", "not ours"}});
    EXPECT_FALSE(document.hexView()->pasteboardController()->pasteboardHasUsableType());
    // Set before the paste, so that the search covers what was traced from here on.
    TraceFileMark mark;
    document.hexView()->paste();
    EXPECT_EQ(bytesOf(document), "abc");
    EXPECT_NE(mark.since().find("Pasteboard has no usable type"), std::string::npos);
}

// A source array over memory the test can still write: shared pieces show the change.
TEST_F(Clipboard, PrivateFormPastesSharedPiecesOrConvertsBetweenCodePages)
{
    ReferenceDocument &source = open("");
    auto *memory = static_cast<BYTE *>(Alloc(2));
    memory[0] = 'H';
    memory[1] = 'i';
    BYTESTORAGE *storage = nullptr;
    ASSERT_EQ(ByteStorageCreateFromMemory(&storage, memory, 2, true), 0);
    ASSERT_EQ(ByteArrayAppend(source.byteArray(), storage), 0);
    // The test gives up its own hold on the storage here. The array keeps the piece, and the later
    // checks still read and write the same memory.
    ByteStorageDestroy(storage);
    // The bytes went straight into the array without passing through the view, so the view has to
    // catch up before selectAll().
    source.hexView()->refreshAfterEdit();
    source.setCurrentEncoding("ISO_8859-1:1987");
    source.hexView()->setEditingText(true);
    source.selectionController()->selectAll();
    source.hexView()->copy();

    ReferenceDocument &same = open("..");
    // Same code page and same column as the source: the paste can take over the source's pieces as
    // they are.
    same.setCurrentEncoding("ISO_8859-1:1987");
    same.hexView()->setEditingText(true);
    same.selectionController()->setInsertMode(true);
    same.selectionController()->gotoPosition(1);
    same.hexView()->paste();
    ReferenceDocument &wide = open("..");
    // A different code page forces a conversion. "Hi" becomes four bytes in UTF-16LE, so the caret
    // moves from 1 to 5.
    wide.setCurrentEncoding("UTF-16LE");
    wide.hexView()->setEditingText(true);
    wide.selectionController()->setInsertMode(true);
    wide.selectionController()->gotoPosition(1);
    wide.hexView()->paste();
    EXPECT_EQ(bytesOf(same), ".Hi.");
    EXPECT_EQ(bytesOf(wide), std::string(".H\0i\0.", 6));
    EXPECT_EQ(wide.selectionController()->cursorPos(), 5);

    // A write behind the documents' backs: it shows up wherever the piece is shared and nowhere
    // else.
    memory[0] = 'W';
    EXPECT_EQ(bytesOf(same), ".Wi.");           // the source's own piece
    EXPECT_EQ(bytesOf(wide), std::string(".H\0i\0.", 6)); // converted bytes of its own
    // The pasted pieces outlive the copying document.
    documents.erase(documents.begin());
    // The source document is gone by now, so its reference must not be used any more. This reads
    // the shared bytes again through the document that pasted them.
    EXPECT_EQ(bytesOf(same), ".Wi.");
}

TEST_F(Clipboard, CutOfTwoSelectionsIsOneStepThatUndoesWithTheSameSelections)
{
    ReferenceDocument &document = open(sequence(16));
    SelectionController &selection = *document.selectionController();
    selection.removeAllSelections();
    selection.addSelection(0, 3);
    // Given from the last byte to the first, so this selection runs backwards. The bytes are still
    // taken in ascending order, 8 to 11.
    selection.addSelection(11, 8);
    // Undo has to bring back this whole state, not just the bytes.
    const SelectionState before = selection.currentState();
    document.hexView()->cut();
    EXPECT_EQ(bytesOf(document), std::string("\x04\x05\x06\x07\x0C\x0D\x0E\x0F"));
    // The size is passed because the data starts with a null byte, which would otherwise end the
    // literal.
    EXPECT_EQ(clipboard()->mimeData()->data("application/octet-stream"),
              QByteArray("\x00\x01\x02\x03\x08\x09\x0A\x0B", 8));
    ASSERT_EQ(document.undoStack()->count(), 1);
    // The text names the span from the first cut byte to the last, 0 to 11, hence length 12
    // although only 8 bytes are removed.
    EXPECT_EQ(document.undoStack()->text(0), "cut at position 0 with length 12");
    document.undoStack()->undo();
    EXPECT_EQ(bytesOf(document), sequence(16));
    EXPECT_EQ(selection.currentState(), before);
    document.undoStack()->redo();
    EXPECT_EQ(bytesOf(document), std::string("\x04\x05\x06\x07\x0C\x0D\x0E\x0F"));
}

TEST_F(Clipboard, CutInOneDocumentPastesInAnother)
{
    ReferenceDocument &first = open("0123456789");
    first.selectionController()->removeAllSelections();
    first.selectionController()->addSelection(2, 4);
    first.hexView()->cut();
    ReferenceDocument &second = open("ab");
    second.selectionController()->setInsertMode(true);
    second.selectionController()->gotoPosition(1);
    // The bytes "234" have already left the first document, so the paste depends on what the
    // clipboard kept of them.
    second.hexView()->paste();
    EXPECT_EQ(bytesOf(first), "0156789");
    EXPECT_EQ(bytesOf(second), "a234b");
    // The length is that of the replaced bytes, none here, and not the three that were inserted.
    EXPECT_EQ(second.undoStack()->text(0), "paste at position 1 with length 0");
    EXPECT_EQ(second.selectionController()->cursorPos(), 4);
}

TEST_F(Clipboard, AnotherCopyDropsTheArrayTheClipboardHeld)
{
    ReferenceDocument &document = open("abcd");
    PasteboardController *controller = document.hexView()->pasteboardController();
    document.selectionController()->addSelection(0, 1);
    document.hexView()->copy();
    // The controller holds the copied array for as long as its copy is on the clipboard.
    ASSERT_NE(controller->byteArray(), nullptr);
    document.selectionController()->removeAllSelections();
    document.selectionController()->addSelection(2, 3);
    document.hexView()->copy();
    // The second copy replaces the held array and does not add to it: two bytes, 63 and 64.
    EXPECT_EQ(controller->byteArrayLength(), 2);
    EXPECT_EQ(clipboard()->text(), "6364");
    // Foreign content pushes the copy off the clipboard. The controller must then let go of its
    // array and report a null pointer and length 0.
    clipboard()->setText("someone else's");
    EXPECT_EQ(controller->byteArray(), nullptr);
    EXPECT_EQ(controller->byteArrayLength(), 0);
}

TEST_F(Clipboard, AboveTheSizeLimitOnlyThePrivateFormIsOfferedAndTheAlertShows)
{
    const std::string path = folder.file("large.bin");
    {
        std::ofstream create(path, std::ios::binary);
    }
    // The file was created empty and closed in the block above. Stretching it to 60 MiB reads as
    // zeros and writes no data. 60 * 1024 * 1024 is the 62914560 in the alert's text.
    ASSERT_EQ(::truncate(path.c_str(), 60 * 1024 * 1024), 0);
    ReferenceDocument &large = openPath(path);
    large.selectionController()->selectAll();
    large.hexView()->copy();

    // copy() has returned with the alert still open, so the alert does not block it. The assertion
    // guards front() on the next line.
    ASSERT_EQ(alerts().size(), 1u);
    QMessageBox *alert = alerts().front();
    EXPECT_EQ(alert->text(), "Do you really want to pass 62914560 bytes to the clipboard?");
    EXPECT_EQ(alert->informativeText(), "The size limit can be set in the preferences window.");
    QStringList buttons;
    for (QAbstractButton *button : alert->buttons())
        buttons << button->text();
    // The order of the buttons depends on the platform's style, so it is sorted out of the
    // comparison.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"No", "OK", "Truncate"}));
    EXPECT_EQ(alert->parentWidget(), large.window());
    saveScreenshot(alert, "clipboard-size-limit-alert");
    // Clicks whichever button is listed first; the test only needs the alert to go away.
    alert->buttons().front()->click();
    EXPECT_TRUE(alerts().empty());

    EXPECT_EQ(clipboard()->mimeData()->formats(), QStringList({"application/x-bytearraywrapper"}));
    EXPECT_FALSE(clipboard()->mimeData()->hasText());
    ReferenceDocument &small = open("ab");
    small.selectionController()->setInsertMode(true);
    small.selectionController()->gotoPosition(1);
    small.hexView()->paste();
    // The private form still carries all the bytes. Only the length is compared: the two bytes
    // already there plus 62914560.
    EXPECT_EQ(small.length(), 60 * 1024 * 1024 + 2);
}

// The real window with the program's menus: the Edit menu's items, their keys and states.
class ClipboardMenu : public Clipboard {
public:
    // Takes the delegate's notifications and drops them, so that none reaches the desktop.
    struct NoNotices : NotificationSink {
        void deliver(const QString &, const QString &, const QString &) override {}
    };
    void SetUp() override
    {
        Clipboard::SetUp();
        delegate = std::make_unique<QuilvarApplicationDelegate>(*Settings::shared(), ShellHooks(),
                                                                &notices);
    }
    void TearDown() override
    {
        // The delegate is made after the base setup and released after the base teardown, so it is
        // there for as long as the documents are.
        Clipboard::TearDown();
        delegate.reset();
    }
    // Menu texts contain & as the mark of the access key, so it is removed before comparing. The
    // result is null if there is no Edit menu or no item with that text.
    static QAction *item(ReferenceDocument &document, const QString &text)
    {
        QMenu *edit = MainMenu::menuTitled(document.window()->menuBar(), "Edit");
        for (QAction *action : edit ? edit->actions() : QList<QAction *>())
            if (QString(action->text()).remove('&') == text)
                return action;
        return nullptr;
    }
    // Declared before the delegate, which keeps a pointer to it: members are destroyed in reverse
    // order, so the sink goes last.
    NoNotices notices;
    std::unique_ptr<QuilvarApplicationDelegate> delegate;
};

TEST_F(ClipboardMenu, EditMenuHoldsTheCommandsWithTheirKeysAndStates)
{
    ReferenceDocument &document = open("abcdef");
    QMenu *edit = MainMenu::menuTitled(document.window()->menuBar(), "Edit");
    ASSERT_NE(edit, nullptr);
    QStringList texts;
    for (QAction *action : edit->actions())
        texts << QString(action->text()).remove('&');
    // Only the first seven entries are fixed here. The empty text is the separator.
    EXPECT_EQ(texts.mid(0, 7), QStringList({"Undo", "Redo", "", "Cut", "Copy", "Paste", "Delete"}));
    EXPECT_EQ(item(document, "Copy")->shortcut(), QKeySequence(QKeySequence::Copy));
    EXPECT_EQ(item(document, "Cut")->shortcut(), QKeySequence(QKeySequence::Cut));
    EXPECT_EQ(item(document, "Paste")->shortcut(), QKeySequence(QKeySequence::Paste));

    SelectionController &selection = *document.selectionController();
    selection.setInsertMode(true);
    selection.removeAllSelections();
    // With no selection and an empty clipboard, each of the three commands lacks what it needs.
    clipboard()->clear();
    EXPECT_FALSE(item(document, "Copy")->isEnabled());
    EXPECT_FALSE(item(document, "Cut")->isEnabled());
    EXPECT_FALSE(item(document, "Paste")->isEnabled());

    selection.addSelection(1, 2);
    EXPECT_TRUE(item(document, "Copy")->isEnabled());
    QTest::keyClick(document.hexView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard()->text(), "6263");
    // The copy just made is what enables Paste; nothing else has been put on the clipboard since
    // it was cleared.
    EXPECT_TRUE(item(document, "Paste")->isEnabled());
    selection.removeAllSelections();
    selection.gotoPosition(6);
    QTest::keyClick(document.hexView(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(bytesOf(document), "abcdefbc");
    // First and last byte are the same, so this selects the single byte "a", 61 in hexadecimal.
    selection.addSelection(0, 0);
    QTest::keyClick(document.hexView(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(bytesOf(document), "bcdefbc");
    EXPECT_EQ(clipboard()->text(), "61");
    // popup() returns at once, unlike exec(), so the test can go on to wait for the open menu and
    // capture it.
    edit->popup(document.window()->mapToGlobal(QPoint(20, 20)));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(edit, 10000)) << "the Edit menu did not open";
    saveScreenshot(edit, "clipboard-edit-menu");
    edit->close();
    saveScreenshot(document.window(), "clipboard-document");
}

} // namespace
