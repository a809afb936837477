// The selection commands of the file document in its real window: the go-to field and sheet,
// fill, save selection (checked with dd and cmp), the selections table and the path bar.
#include "file/DocumentSelectionCommands.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QToolBar>
#include <QUndoStack>

#include <gtest/gtest.h>

#include "file/FillSelectionPanelController.h"
#include "file/documenttest.h"
#include "file/GoToPosition.h"
#include "file/GoToPositionTextField.h"
#include "file/GotoPositionController.h"
#include "file/HexView.h"
#include "file/PathBar.h"
#include "file/ReferenceDocument.h"
#include "hookguard.h"
#include "shell/AnimatedSplitView.h"
#include "shell/DorvaneApplication.h"
#include "waituntil.h"
#include "file/ReferenceDocumentCommands.h"
#include "file/SelectionSaver.h"
#include "file/SelectionsTableModel.h"
#include "file/SelectionsTableView.h"
#include "file/parsetest.h"
#include "shell/EngineHandle.h"

namespace {

// Each byte equals its offset modulo 256, so a byte that lands at the wrong place shows in a
// comparison: sequence(300) ends its first round with FF at 255 and holds 00 again at 256. A shift
// by a multiple of 256 would go unseen.
std::string sequence(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t k = 0; k < count; ++k)
        bytes[k] = char(k & 0xFF);
    return bytes;
}

// Runs an outside program to its end, at most two minutes, so that dd and cmp check the saved
// files independently of the program's own reading code. The result is the exit code, or -1 when
// the program crashed.
int run(const QString &program, const QStringList &arguments, const QString &output = QString())
{
    QProcess process;
    // Append matters: two dd runs with the same output build one file piece by piece, where
    // truncating would leave the last piece alone.
    if (!output.isEmpty())
        process.setStandardOutputFile(output, QIODevice::Append);
    process.start(program, arguments);
    process.waitForFinished(120000);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Empties a field as the user does, with keys.
void clearField(QLineEdit *field)
{
    // With the text selected, one Backspace empties the field. Unlike setText() or clear(), a key
    // press also emits QLineEdit's textEdited signal.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
}

// A file that cannot be opened gives the same empty string as an empty file, so compare the result
// with bytes or a size that are not empty.
std::string fileBytes(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The fixture puts one document in a real window, under settings of its own and with the save
// dialog replaced by a hook. A test sets answer before it calls a command that asks for a path,
// and reads offeredName and offeredMessage afterwards to see what the user would have been shown.
class SelectionCommandsTest : public testing::Test {
public:
    void SetUp() override
    {
        // The earlier settings are remembered before the swap, so the value written below goes
        // into the test's own settings and the earlier ones stay untouched.
        m_previous = Settings::shared();
        Settings::setShared(m_settings.settings.get());
        Settings::shared()->setValue(QStringLiteral("createBackupFiles"), -1);
        m_savedChooser = DocumentSelectionCommands::chooseSavePath();
        // The hook captures this, so it must not outlive the fixture; TearDown puts the earlier
        // chooser back.
        DocumentSelectionCommands::chooseSavePath() = [this](QWidget *, const QString &name,
                                                             const QString &message) {
            offeredName = name;
            offeredMessage = message;
            return answer;
        };
    }
    void TearDown() override
    {
        // The document goes first, while the settings and the chooser it was opened with are still
        // in place.
        document.reset();
        DocumentSelectionCommands::chooseSavePath() = m_savedChooser;
        Settings::setShared(m_previous);
    }

    // The new window is opened before the assignment destroys the earlier document, so a test that
    // opens twice has both for a moment. Pointers taken from the earlier document, such as its
    // view or a panel, must be fetched again.
    void open(const std::string &path) { document = openDocumentWindow(path); }
    void openBytes(const std::string &bytes) { open(folder.write("data.bin", bytes)); }

    HexView *view() const { return document->hexView(); }
    DocumentSelectionCommands *commands() const { return document->selectionCommands(); }
    // The window's command of a selector.
    QAction *item(const char *name) const
    {
        // An unknown selector fails the test by name but does not crash it: the caller gets an
        // empty action instead of null. That action is enabled by default, so the failure recorded
        // here is what tells the two apart.
        QAction *action = document->commands()->action(QString::fromLatin1(name));
        EXPECT_TRUE(action) << name;
        return action ? action : &missing;
    }
    // Mutable because item() is const and still hands out a pointer that can change the action.
    mutable QAction missing;
    SelectionController &selection() const { return *document->selectionController(); }
    // Replaces whatever was selected. Both ends belong to the selection, so select(16, 31) covers
    // 16 bytes and select(5, 5) covers one.
    void select(int64_t first, int64_t last)
    {
        selection().removeAllSelections();
        selection().addSelection(first, last);
    }
    std::string bytes() const { return arrayBytes(document->byteArray()); }
    // Saves the selections to path and waits for the copy.
    int saveTo(const std::string &path)
    {
        // The spy must exist before the save starts, or a signal sent early would be lost. Its
        // wait() counts signals that arrive while it waits, so the save has to finish through the
        // event loop.
        QSignalSpy finished(commands()->saver(), &SelectionSaver::finished);
        commands()->saveSelectedBytes(QString::fromStdString(path));
        EXPECT_TRUE(finished.wait(60000));
        // The signal's first argument is the result code, 0 for success. Without a signal the
        // result is -1, which a caller expecting a failure would accept; the failed wait above
        // still fails the test.
        return finished.isEmpty() ? -1 : finished.first().first().toInt();
    }

    TempFolder folder;
    std::unique_ptr<ReferenceDocument> document;
    QString offeredName, offeredMessage, answer;
    AlertRecorder alerts;

private:
    TestSettings m_settings;
    // Borrowed, not owned: the settings that were shared before the test, given back in TearDown.
    Settings *m_previous = nullptr;
    std::function<QString(QWidget *, const QString &, const QString &)> m_savedChooser;
};

} // namespace

// Checks the text-to-position step without a window. A leading sign makes the text relative to the
// caret, so +2*8 from 100 gives 116; without a sign the caret is ignored, so 2*(3+4) gives 14 from
// caret 5.
TEST(GoToPosition, TextsGiveTheirTargets)
{
    EngineHandle<EXPEVAL *, ExpressionEvaluatorDestroy> evaluator;
    ASSERT_EQ(ExpressionEvaluatorCreate(evaluator.out(), nullptr), 0);
    // The edge rows expect a clamp and no wrap: -256 from caret 32 would be -224 and gives 0, and
    // the largest 64-bit number added to caret 9 stays at INT64_MAX. The 3000000000 rows do not
    // fit in 32 bits. Blank text is no target and no error, and without a target the position is
    // 0.
    const struct {
        const char *text;
        int64_t caret;
        GoToTarget::Outcome outcome;
        int64_t position;
    } cases[] = {
        {"+16", 32, GoToTarget::Position, 48},
        {"-256", 32, GoToTarget::Position, 0},
        {" 256+4 ", 0, GoToTarget::Position, 260},
        {"2*(3+4)", 5, GoToTarget::Position, 14},
        {"+2*8", 100, GoToTarget::Position, 116},
        {"3000000000", 0, GoToTarget::Position, 3000000000},
        {"3000000000+16", 0, GoToTarget::Position, 3000000016},
        {"0x10", 7, GoToTarget::Position, 16},
        {"-0x10", 40, GoToTarget::Position, 24},
        {"9223372036854775807", 0, GoToTarget::Position, INT64_MAX},
        {"+9223372036854775807", 9, GoToTarget::Position, INT64_MAX},
        {"  ", 3, GoToTarget::None, 0},
        {"(3", 0, GoToTarget::ParseError, 0},
    };
    // The checks do not stop the loop, and each prints its text, so one run shows every row that
    // fails.
    for (const auto &c : cases) {
        const GoToTarget target =
            goToTarget(evaluator.get(), nullptr, QString::fromLatin1(c.text), c.caret);
        EXPECT_EQ(target.outcome, c.outcome) << c.text;
        EXPECT_EQ(target.position, c.position) << c.text;
    }
    // An unbalanced formula names the characters at fault.
    const GoToTarget fault = goToTarget(evaluator.get(), nullptr, QStringLiteral("1+(3"), 0);
    // The open bracket stands at index 2 of the text, so the marked range may not begin before it.
    // The exact end is left open; it just may not precede the start.
    EXPECT_GE(fault.errorStart, 2) << fault.errorStart << " " << fault.errorEnd;
    EXPECT_GE(fault.errorEnd, fault.errorStart);
    // plainPosition takes a bare number and evaluates nothing, so this sum gives no value although
    // goToTarget resolves the same text to 3000000016. A hex prefix without digits is no number
    // either, and a minus sign yields a negative number, not a move from the caret.
    EXPECT_EQ(plainPosition(QStringLiteral("3000000000+16")), std::nullopt);
    EXPECT_EQ(plainPosition(QStringLiteral("0x")), std::nullopt);
    EXPECT_EQ(plainPosition(QStringLiteral("-12")), -12);
}

// The steps build on one another: each Return moves the caret or the selection that the next step
// starts from.
TEST_F(SelectionCommandsTest, TheGoToFieldJumpsExtendsAndMarksFaults)
{
    openBytes(sequence(4096));
    GoToPositionTextField *field = commands()->goToField();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Position"));
    EXPECT_EQ(document->commands()->toolbar()->actions().first()->objectName(),
              QStringLiteral("GoToPositionToolbarItem"));
    // Sets the caret that the signed text counts from: 32 + 16 = 48.
    selection().gotoPosition(32);
    field->setText(QStringLiteral("+16"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(selection().cursorPos(), 48);
    field->setText(QStringLiteral("256+4"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(selection().cursorPos(), 260);
    // After a jump the selection is the single byte at the caret, not the stretch that was jumped
    // over.
    ASSERT_EQ(selection().count(), 1);
    EXPECT_EQ(selection().selectionAtIndex(0)->length(), 1);

    // Shift extends the selection from the caret to the target instead of moving.
    field->setText(QStringLiteral("64"));
    // The caret moves after the text is entered, and the extension must start from where it is
    // when Return is pressed. Bytes 16 to 64 are then selected, both ends included.
    selection().gotoPosition(16);
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_NE(selection().selectionInProgress(), nullptr);
    EXPECT_EQ(selection().selectionInProgress()->firstByte(), 16);
    EXPECT_EQ(selection().selectionInProgress()->lastByte(), 64);

    field->setText(QStringLiteral("1+(3"));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    // A formula that cannot be read beeps and selects the characters at fault in the field, so
    // that the user can type over them.
    EXPECT_EQ(alerts.beeps, 1);
    EXPECT_TRUE(field->hasSelectedText());
    EXPECT_GE(field->selectionStart(), 1);
    // The selection made with Shift is still there, which shows that the failed text changed
    // nothing in the document.
    EXPECT_EQ(selection().selectionInProgress()->lastByte(), 64) << "nothing moved";
}

// Both fields show one position, in decimal and in hex, and an edit in either must rewrite the
// other. The same sheet object serves both showings below, so the pointer stays in use after the
// first one closes.
TEST_F(SelectionCommandsTest, TheGoToSheetKeepsBothFieldsInStepAndMoves)
{
    // Set before the sheet is shown, because the line offset format decides which field gets the
    // focus: hex for 0, decimal for 1.
    Settings::shared()->setValue(QStringLiteral("LineOffsetFormat"), 0);
    openBytes(sequence(4096));
    selection().gotoPosition(300);
    commands()->showGotoPositionSheet();
    GotoPositionController *sheet = commands()->gotoPositionController();
    // The focus check below needs the window on screen, as QApplication::focusWidget() is null
    // while no window of the program is active.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->findChild<QLabel *>()->text(),
              QStringLiteral("The file is 4096 (decimal) / 1000 (hex) bytes long."));
    EXPECT_EQ(QApplication::focusWidget(), sheet->hexTextField());
    EXPECT_EQ(sheet->decimalTextField()->text(), QStringLiteral("300"));
    EXPECT_EQ(sheet->hexTextField()->text(), QStringLiteral("12C"));
    // Empties the hex field first, or the digits would be typed after 12C. FFF is 4095, the last
    // byte of the 4096-byte file.
    sheet->hexTextField()->clear();
    QTest::keyClicks(sheet->hexTextField(), QStringLiteral("FFF"));
    EXPECT_EQ(sheet->decimalTextField()->text(), QStringLiteral("4095"));
    // Beyond the file's length the validators refuse the digit.
    QTest::keyClicks(sheet->decimalTextField(), QStringLiteral("9"));
    // The extra digit would have made 40959, far beyond the file, so the text stays as it was.
    EXPECT_EQ(sheet->decimalTextField()->text(), QStringLiteral("4095"));
    // FFF0 would be 65520, so the hex field refuses its digit as well.
    QTest::keyClicks(sheet->hexTextField(), QStringLiteral("0"));
    EXPECT_EQ(sheet->hexTextField()->text(), QStringLiteral("FFF"));
    saveScreenshot(sheet, QStringLiteral("goto-position-sheet"));
    sheet->gotoButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(selection().cursorPos(), 4095);

    // Decimal line offsets: the decimal field gets the focus.
    Settings::shared()->setValue(QStringLiteral("LineOffsetFormat"), 1);
    commands()->showGotoPositionSheet();
    // Asks the sheet for its own focus widget, which is known even before the window becomes
    // active, so no wait is needed here.
    EXPECT_EQ(sheet->focusWidget(), sheet->decimalTextField());
    sheet->reject();
}

// The pattern is repeated from the start of the selection and cut off where the selection ends:
// AABBCC over four bytes gives AA BB CC AA. A single digit counts as a whole byte, so 7 fills with
// 07.
TEST_F(SelectionCommandsTest, FillRepeatsThePatternInOneUndoStep)
{
    const struct {
        const char *hex;
        int64_t start, length;
        const char *expected; // the changed bytes
    } cases[] = {
        {"0102", 4, 10, "\x01\x02\x01\x02\x01\x02\x01\x02\x01\x02"},
        {"AABBCC", 20, 4, "\xAA\xBB\xCC\xAA"},
        {"7", 0, 3, "\x07\x07\x07"},
    };
    for (const auto &c : cases) {
        // A fresh document for each row, so the undo count of 1 below belongs to this fill alone.
        openBytes(sequence(64));
        const std::string before = bytes();
        // The jump to the start moves the caret but leaves one byte selected, so the range is
        // selected again after it.
        select(c.start, c.start + c.length - 1);
        selection().gotoPosition(c.start);
        select(c.start, c.start + c.length - 1);
        commands()->fillSelection();
        FillSelectionPanelController *panel = commands()->fillSelectionPanelController();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        EXPECT_EQ(panel->labelText(),
                  QStringLiteral("Fill %1 bytes at position %2.").arg(c.length).arg(c.start));
        // The field is emptied first so that the typed digits are the whole pattern.
        clearField(panel->hexField());
        QTest::keyClicks(panel->hexField(), QString::fromLatin1(c.hex));
        panel->okButton()->click();
        std::string expected = before;
        // The replacement is read as a C string and ends at its first zero byte, so a row whose
        // expected bytes contain 00 would need an explicit length.
        expected.replace(size_t(c.start), size_t(c.length), c.expected);
        EXPECT_EQ(bytes(), expected) << c.hex;
        // However often the pattern was repeated, the fill is one entry in the undo history, and
        // the single undo below must bring all the bytes back.
        EXPECT_EQ(document->undoStack()->count(), 1);
        EXPECT_EQ(document->undoStack()->undoText(),
                  QStringLiteral("fill range at position %1").arg(c.start));
        EXPECT_EQ(selection().selectionInProgress()->firstByte(), c.start) << "selection kept";
        EXPECT_EQ(selection().selectionInProgress()->length(), c.length);
        document->undoStack()->undo();
        EXPECT_EQ(bytes(), before);
    }
}

// Text and hex digits are two views of one pattern, and the one edited last is the source: a
// change of code page recomputes the other from it.
TEST_F(SelectionCommandsTest, TheFillPanelLinksTextAndHexPerCodePage)
{
    openBytes(sequence(32));
    select(0, 7);
    commands()->fillSelection();
    FillSelectionPanelController *panel = commands()->fillSelectionPanelController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    panel->setEncoding(QStringLiteral("ISO_8859-1:1987"));
    QTest::keyClicks(panel->textField(), QStringLiteral("AB"));
    // A and B are one byte each in this code page, 41 and 42; in UTF-16BE, below, each takes two
    // bytes, which gives 00410042.
    EXPECT_EQ(panel->hexString(), QStringLiteral("4142"));
    EXPECT_EQ(panel->hexField()->text(), QStringLiteral("4142"));
    EXPECT_TRUE(panel->okButton()->isEnabled());
    // The text was edited last: a new code page recomputes the hex digits from it.
    panel->setEncoding(QStringLiteral("UTF-16BE"));
    EXPECT_EQ(panel->hexString(), QStringLiteral("00410042"));
    // Hex digits edited last: the text follows the digits.
    clearField(panel->hexField());
    QTest::keyClicks(panel->hexField(), QStringLiteral("00480069"));
    EXPECT_EQ(panel->textString(), QStringLiteral("Hi"));
    panel->setEncoding(QStringLiteral("ISO_8859-1:1987"));
    // The digits were typed last, so they survive the change of code page and the text is decoded
    // anew: four bytes are now four characters, where UTF-16BE made two of them.
    EXPECT_EQ(panel->hexString(), QStringLiteral("00480069"));
    EXPECT_EQ(panel->textString().size(), 4);
    saveScreenshot(panel, QStringLiteral("fill-selection-sheet"));
    // An empty hex field disables the button; letters beyond F do not get in.
    clearField(panel->hexField());
    // The refused letter leaves the field empty, so the checks that follow cover both the filter
    // and the disabled button.
    QTest::keyClicks(panel->hexField(), QStringLiteral("G"));
    EXPECT_TRUE(panel->hexString().isEmpty());
    EXPECT_FALSE(panel->okButton()->isEnabled());
    panel->reject();
    // Cancelling the panel after all these edits must leave no step in the undo history.
    EXPECT_EQ(document->undoStack()->count(), 0);
}

// The name offered comes from the selection made last, while the size in the message counts the
// bytes of all selections together.
TEST_F(SelectionCommandsTest, SaveSelectionNamesTheFileAndWritesTheSelectionsInOrder)
{
    const std::string source = folder.write("data.bin", sequence(256));
    open(source);
    select(16, 31);
    answer.clear();
    commands()->saveSelection();
    EXPECT_EQ(offeredName, QStringLiteral("extracted_16-31.bin"));
    EXPECT_EQ(offeredMessage, QStringLiteral("Save 16 bytes to disk"));
    // One byte, to check the singular in the message.
    select(5, 5);
    commands()->saveSelection();
    EXPECT_EQ(offeredMessage, QStringLiteral("Save 1 byte to disk"));

    // Selections 8..9 and 0..3 (in progress): the file holds both, in the order selected.
    selection().removeAllSelections();
    selection().addSelection(8, 9);
    // Selected second though it lies earlier in the file: the saved file must hold 08 09 00 01 02
    // 03, not the bytes sorted by offset.
    selection().addSelection(0, 3);
    const std::string saved = folder.file("saved.bin");
    answer = QString::fromStdString(saved);
    // Made before the command, as the copy goes on after saveSelection() returns.
    QSignalSpy finished(commands()->saver(), &SelectionSaver::finished);
    commands()->saveSelection();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(finished.first().first().toInt(), 0);
    // The name carries the range 0-3 of the later selection, and the message adds both up: 2 + 4 =
    // 6 bytes.
    EXPECT_EQ(offeredName, QStringLiteral("extracted_0-3.bin"));
    EXPECT_EQ(offeredMessage, QStringLiteral("Save 6 bytes to disk"));
    const QString expected = QString::fromStdString(folder.file("expected.bin"));
    const QString input = QStringLiteral("if=") + QString::fromStdString(source);
    // With a block size of 1, skip and count are plain byte numbers: this takes bytes 8 and 9, and
    // the next run appends bytes 0 to 3. The order of the two runs is the order of the selections.
    ASSERT_EQ(run(QStringLiteral("dd"), {input, QStringLiteral("bs=1"), QStringLiteral("skip=8"),
                                         QStringLiteral("count=2"), QStringLiteral("status=none")},
                  expected),
              0);
    ASSERT_EQ(run(QStringLiteral("dd"), {input, QStringLiteral("bs=1"), QStringLiteral("count=4"),
                                         QStringLiteral("status=none")},
                  expected),
              0);
    EXPECT_EQ(run(QStringLiteral("cmp"), {QString::fromStdString(saved), expected}), 0);
    // cmp also reports two empty files as equal, so the size is checked too.
    EXPECT_EQ(fileBytes(saved).size(), 6u);
}

// The file being written is the one the document reads from, so the save must not destroy bytes
// that the document still needs.
TEST_F(SelectionCommandsTest, SavingOverTheDocumentsOwnFileKeepsItsBytes)
{
    const std::string source = folder.write("data.bin", sequence(300000));
    const std::string original = folder.write("original.bin", sequence(300000));
    open(source);
    select(100, 199);
    EXPECT_EQ(saveTo(source), 0);
    // The path now holds just the 100 selected bytes, with values 100 to 199.
    EXPECT_EQ(fileBytes(source), sequence(300000).substr(100, 100));
    // The document still reads the old file through its storage.
    const std::string copy = folder.write("copy.bin", bytes());
    // All 300000 bytes read through the document must equal the untouched second copy, although
    // the file at its path is now much shorter.
    EXPECT_EQ(run(QStringLiteral("cmp"), {QString::fromStdString(copy),
                                          QString::fromStdString(original)}),
              0);
    // A folder that cannot be written: the failure is said, nothing is left behind.
    QStringList errors;
    {
        HookGuard showError(DorvaneDocument::prompts().showError,
                            [&errors](DorvaneDocument &, const QString &text) { errors << text; });
        // Nothing can be created at this place in /proc, not even by root, whereas a folder made
        // read-only by its mode would not stop root.
        EXPECT_NE(saveTo("/proc/quilvar-no-such-folder/out.bin"), 0);
    }
    // One failed save shows one message, neither none nor a repeated one.
    EXPECT_EQ(errors.size(), 1);
}

// The divider over the selections table is in place when the window opens; a caret move or a
// new window size keeps the table's height without a move; only a new height animates.
TEST_F(SelectionCommandsTest, TheSelectionsDividerMovesOnlyForANewTableHeight)
{
    openBytes(sequence(64 * 1024));
    AnimatedSplitView *split = commands()->hexSelectionsSplitView();
    SelectionsTableView *table = commands()->selectionsTableView();
    // Computed anew at each call, so the same name gives the height wanted for the selections of
    // that moment.
    const auto tableHeight = [&] {
        return table->heightForRows(int(selection().visibleSelections().size()));
    };
    // The height the table wants and the height it really has at opening; the later checks compare
    // with the second.
    const int rows = tableHeight(), opening = split->sizes().at(1);
    EXPECT_FALSE(split->isAnimating()) << "moving at open";
    EXPECT_GE(opening, rows);
    EXPECT_LT(opening, split->height() / 4) << "the table is laid out too high";

    // Moves the caret through the view as a key press does. The number of visible selections stays
    // the same, so the divider has no reason to move.
    QTest::keyClick(view(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_GE(selection().cursorPos(), 64 * 1024 - 1);
    EXPECT_EQ(tableHeight(), rows);
    EXPECT_FALSE(split->isAnimating()) << "the caret's move slides the divider";
    EXPECT_EQ(split->sizes().at(1), opening);

    const int before = split->height();
    document->window()->resize(900, 700);
    // The layout follows the resize later, through the event loop. Without this wait the checks
    // below could pass on the old layout.
    ASSERT_TRUE(waitUntil([&] { return split->height() != before; }));
    EXPECT_FALSE(split->isAnimating());
    EXPECT_EQ(split->sizes().at(1), opening) << "a new window size changes the table's height";

    for (int k = 0; k < 3; ++k)
        selection().addSelection(k * 100, k * 100 + 9);
    // Makes sure that the table really needs more room now; otherwise the animation expected next
    // would have no cause.
    ASSERT_GT(tableHeight(), opening);
    // Checked before the event loop runs again, while the divider is still on its way; the next
    // line waits until it arrives.
    EXPECT_TRUE(split->isAnimating());
    EXPECT_TRUE(waitUntil([&] { return split->sizes().at(1) == tableHeight(); }));
    saveScreenshot(document->window(), QStringLiteral("selections_divider"));
}

TEST_F(SelectionCommandsTest, TheSelectionsTableFollowsFormatsAndSelections)
{
    // Stored before the document opens, so that the table starts with them. 7 names no format and
    // must fall back to 0, hex; 1 is decimal.
    Settings::shared()->setValue(QStringLiteral("SelectionStartColumn"), 7);
    Settings::shared()->setValue(QStringLiteral("SelectionEndColumn"), 1);
    openBytes(sequence(4096));
    document->window()->resize(900, 760);
    QApplication::processEvents();
    SelectionsTableView *table = commands()->selectionsTableView();
    EXPECT_EQ(table->formatOfColumn(1), 0) << "7 is no format";
    EXPECT_EQ(table->formatOfColumn(2), 1);
    QSplitter *split = commands()->hexSelectionsSplitView();

    // Seven separate selections: five rows are shown; the table lists all seven.
    selection().removeAllSelections();
    // Each selection is one byte longer than the one before, so the rows can be told apart: the
    // last one runs from 600 to 615 and is 16 bytes long.
    for (int k = 0; k < 7; ++k)
        selection().addSelection(k * 100, k * 100 + 9 + k);
    QApplication::processEvents();
    EXPECT_EQ(table->model()->rowCount(), 7);
    EXPECT_TRUE(waitUntil([&] { return split->sizes().at(1) == table->heightForRows(5); }))
        << "the divider moves to five rows, animated";
    // Five rows alone are not enough: the height must leave room for more than the rows
    // themselves.
    EXPECT_GT(table->heightForRows(5), 5 * table->rowHeight(0));
    // The height stops growing at five rows; further selections are reached by scrolling.
    EXPECT_EQ(table->heightForRows(7), table->heightForRows(5));
    QApplication::processEvents();
    // Row index 4 is the fifth row. Its bottom edge must lie inside the viewport, and that of
    // index 5, below, outside it.
    EXPECT_LE(table->visualRect(table->model()->index(4, 0)).bottom(),
              table->viewport()->height()) << "the fifth row is shown whole";
    EXPECT_GT(table->visualRect(table->model()->index(5, 0)).bottom(),
              table->viewport()->height()) << "the sixth is scrolled to";
    const QModelIndex last = table->model()->index(6, 0);
    // 600 is 258 in hex. The three cells of the row show the formats from the settings: start in
    // hex, end in decimal, length in hex.
    EXPECT_EQ(last.data().toString(), QStringLiteral("0x258"));
    EXPECT_EQ(table->model()->index(6, 1).data().toString(), QStringLiteral("615"));
    EXPECT_EQ(table->model()->index(6, 2).data().toString(), QStringLiteral("0x10"));

    // All columns > Octal: all three in octal, stored, and only Octal checked in the submenu.
    std::unique_ptr<QMenu> menu(table->menuForColumn(1));
    QMenu *all = menu->findChild<QMenu *>(QStringLiteral("All columns context menu"));
    ASSERT_NE(all, nullptr);
    // Triggering the action does what a click on it does, without opening the menu. The third
    // entry is Octal.
    all->actions().at(2)->trigger();
    for (const char *key : {"SelectionStartColumn", "SelectionEndColumn", "SelectionLengthColumn"})
        EXPECT_EQ(Settings::shared()->value(QLatin1String(key)).toInt(), 2) << key;
    // 615 is 1147 in octal: 512 + 64 + 32 + 7. A backslash marks the number as octal.
    EXPECT_EQ(table->model()->index(6, 1).data().toString(), QStringLiteral("\\1147"));
    // The menu is built again to show the new check marks. This deletes the earlier one, so the
    // submenu pointer must be looked up again before its next use.
    menu.reset(table->menuForColumn(1));
    QStringList items;
    for (QAction *item : menu->actions())
        items << item->text();
    // The empty text between Octal and All columns is the separator.
    EXPECT_EQ(items, (QStringList{QStringLiteral("Hex"), QStringLiteral("Decimal"),
                                  QStringLiteral("Octal"), QString(),
                                  QStringLiteral("All columns")}));
    all = menu->findChild<QMenu *>(QStringLiteral("All columns context menu"));
    QList<bool> checked;
    for (QAction *item : all->actions())
        checked << item->isChecked();
    EXPECT_EQ(checked, (QList<bool>{false, false, true}));
    EXPECT_TRUE(menu->actions().at(2)->isChecked());
    // A column's own item sets that column only.
    menu->actions().at(0)->trigger();
    // Only the clicked column, the end, goes back to hex, while the start column stays octal.
    EXPECT_EQ(table->formatOfColumn(2), 0);
    EXPECT_EQ(table->formatOfColumn(1), 2);
    saveScreenshot(document->window(), QStringLiteral("selections-table"));

    // A click beside the columns: only All columns.
    menu.reset(table->menuForColumn(-1));
    // Column -1 stands for a click outside the columns, where no single column can be set.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("All columns"));
    EXPECT_EQ(table->selectedColumn(), 0);

    // Overwrite mode keeps the caret byte selected; insert mode without a selection collapses.
    selection().setInsertMode(true);
    selection().removeAllSelections();
    EXPECT_TRUE(waitUntil([&] { return split->sizes().at(1) == 0; }));
}

TEST_F(SelectionCommandsTest, CommandsAreEnabledByTheSelectionAndTheLength)
{
    openBytes(sequence(16));
    // Needed for the disabled state: in overwrite mode the byte at the caret stays selected, and
    // the two commands would have something to work on.
    selection().setInsertMode(true);
    selection().removeAllSelections();
    EXPECT_FALSE(item("saveSelection:")->isEnabled());
    EXPECT_FALSE(item("fillSelection:")->isEnabled());
    EXPECT_TRUE(item("showGotoPositionSheet:")->isEnabled());
    select(2, 3);
    EXPECT_TRUE(item("saveSelection:")->isEnabled());
    EXPECT_TRUE(item("fillSelection:")->isEnabled());
    // The two numbers are a start and a length, so this covers the 16 bytes of the file. With
    // nothing left there is no position to go to, and both the sheet's command and the field must
    // be disabled.
    const BYTEARRAYRANGE all = {0, 16};
    ASSERT_EQ(ByteArrayDeleteRange(document->byteArray(), &all), 0);
    EXPECT_FALSE(item("showGotoPositionSheet:")->isEnabled());
    EXPECT_FALSE(commands()->goToField()->isEnabled());
}

// The parse runs in a separate host over a file with the same bytes, and its results are then lent
// to the document's view, so offsets mean the same in both.
TEST_F(SelectionCommandsTest, ThePathBarShowsTheResultsAtTheCaret)
{
    const std::string path = folder.write("records.bin", recordBytes(40));
    openBytes(recordBytes(40));
    // The results of a parse of the same bytes, shown in the document's hex view.
    ParseHost host(path);
    GrammarFile grammar(folder, kRecordsGrammar);
    host.controller->switchToGrammar(grammar.get(), true);
    ASSERT_TRUE(host.waitForRun());
    RESULTS *results = host.controller->results();
    ASSERT_NE(results, nullptr);
    // Without results the path is empty rather than an error.
    EXPECT_TRUE(pathComponentCells(nullptr, 5).isEmpty());
    // A record is four bytes, two of Value and two of Tag, so offset 14 lies in record 3, which
    // starts at 12, and at the start of its Tag. The path runs from the outermost result inwards.
    const QList<FileOffsetPathComponentCell> cells = pathComponentCells(results, 14);
    QStringList titles;
    QList<uint64_t> offsets;
    for (const FileOffsetPathComponentCell &cell : cells)
        titles << cell.title, offsets << cell.fileOffset;
    EXPECT_EQ(titles, (QStringList{QStringLiteral("File[0]"), QStringLiteral("Record[3]"),
                                   QStringLiteral("Tag[0]")}));
    EXPECT_EQ(offsets, (QList<uint64_t>{0, 12, 14}));
    // The 40 records end at 160, so no result covers offset 1000.
    EXPECT_EQ(pathComponentCells(results, 1000).value(0).title, QStringLiteral("<undefined>"));

    // Save selection takes the name of the one result holding both ends.
    EXPECT_EQ(SelectionSaver::suggestedName(results, 14, 15), QStringLiteral("Tag_14-15.bin"));
    // Byte 13 ends the Value and byte 14 begins the Tag: no one result at that level holds both,
    // and the name in front of the underscore stays empty.
    EXPECT_EQ(SelectionSaver::suggestedName(results, 13, 14), QStringLiteral("_13-14.bin"));

    view()->setResults(results);
    selection().gotoPosition(14);
    PathBar *bar = commands()->pathControl();
    EXPECT_EQ(bar->pathComponentCells(), cells);
    QList<QToolButton *> buttons;
    for (QToolButton *button : bar->findChildren<QToolButton *>())
        if (button->objectName() != QLatin1String("outerPathButton")) // the mark of outer ones
            buttons << button;
    ASSERT_EQ(buttons.size(), 3);
    QApplication::processEvents();
    saveScreenshot(document->window(), QStringLiteral("toolbar-and-path-bar"));
    // The middle button is Record[3]; a click on it moves the caret from 14 to the record's start
    // at 12.
    buttons.at(1)->click();
    EXPECT_EQ(selection().cursorPos(), 12);
    // The results belong to the host, which goes at the end of this test, before TearDown closes
    // the document. The view has to let go of them first.
    view()->setResults(nullptr);
}

// The index in each title must count records, not positions among the results: the number in front
// of the records must not shift it, so the first record is still Record[0].
TEST_F(SelectionCommandsTest, ThePathBarNumbersEachRecordOfARepeatedStructure)
{
    // A magic number, then three records of a repeated structure reference.
    std::string grammarText = kRecordsGrammar;
    const std::string reference = "<structref name=\"Record\"";
    // Puts the two-byte number right before the reference to the record structure. If the grammar
    // lacked that reference, insert() would throw instead of quietly testing another grammar.
    grammarText.insert(grammarText.find(reference),
                       "<number name=\"Magic\" id=\"3\" length=\"2\"/>\n      ");
    const std::string bytes = "MZ" + recordBytes(3);
    const std::string path = folder.write("records.bin", bytes);
    openBytes(bytes);
    ParseHost host(path);
    GrammarFile grammar(folder, grammarText);
    host.controller->switchToGrammar(grammar.get(), true);
    ASSERT_TRUE(host.waitForRun());
    view()->setResults(host.controller->results());
    struct Case {
        int64_t caret;
        QStringList titles;
    };
    // With the number at 0..1, the records lie at 2..5, 6..9 and 10..13. The carets take first and
    // last bytes, where an error of one would show the neighbouring result: 9 is the last byte of
    // record 1 and 10 the first of record 2.
    const Case kCases[] = {
        {1, {"File[0]", "Magic[0]"}},
        {2, {"File[0]", "Record[0]", "Value[0]"}},
        {9, {"File[0]", "Record[1]", "Tag[0]"}},
        {10, {"File[0]", "Record[2]", "Value[0]"}},
        {13, {"File[0]", "Record[2]", "Tag[0]"}},
    };
    for (const Case &c : kCases) {
        selection().gotoPosition(c.caret);
        // Lets the path bar take in the caret's move before its buttons are read.
        QApplication::processEvents();
        QStringList titles;
        for (const QToolButton *button : commands()->pathControl()->findChildren<QToolButton *>())
            if (button->isVisible())
                titles << button->text();
        EXPECT_EQ(titles, c.titles) << c.caret;
    }
    view()->setResults(nullptr);
}

TEST_F(SelectionCommandsTest, TheHexViewHasTheFocusWhenTheWindowOpens)
{
    document = std::make_unique<ReferenceDocument>();
    ASSERT_EQ(document->readFromPath(QString::fromStdString(folder.write("data.bin", "0123"))), 0);
    document->window()->show();
    document->window()->activateWindow();
    // The focus can be asked for only once the window is active, so the test stops here if that
    // does not happen.
    ASSERT_TRUE(QTest::qWaitForWindowActive(document->window()));
    EXPECT_EQ(QApplication::focusWidget(), view()) << "typing goes to the bytes, not the go-to field";
}

namespace {

// One quit during a running save: how big the save is, and what the user answers.
struct QuitDuringSave {
    const char *name;
    qint64 size;      // of the sparse file whose bytes 0..size-1 are saved
    bool stopAnswer;  // the answer to the question
};

// The save to be stopped covers 1 GiB, so that it has plenty left to copy when the answer comes;
// the one to be kept is small, so that it ends soon.
const QuitDuringSave kQuitsDuringSave[] = {
    {"keep_saving", 300000, false},
    {"stop_the_save", qint64(1) << 30, true},
};

} // namespace

// A quit while the selection is saved asks first: the answer Cancel keeps the program and
// the save, which ends with the selection's bytes in the file; the answer Stop ends the save
// and the quit, and leaves neither the file nor its temporary file.
TEST_F(SelectionCommandsTest, AQuitDuringASaveOfTheSelectionAsksFirst)
{
    auto *app = qobject_cast<DorvaneApplication *>(qApp);
    ASSERT_NE(app, nullptr);
    // The hooks set in the loop capture this test's fixture. They are cleared when the test
    // returns, also when an ASSERT ends it early.
    const RestoredAtScopeEnd restoreHooks([app] { app->setDocumentHooks({}, {}); });
    for (const QuitDuringSave &c : kQuitsDuringSave) {
        SCOPED_TRACE(c.name);
        // At most 300000 bytes are really written. The resize below extends the file to its full
        // size, and the added part reads as zeros without being written out.
        const std::string source =
            folder.write("source.bin", sequence(size_t(std::min<qint64>(c.size, 300000))));
        ASSERT_TRUE(QFile::resize(QString::fromStdString(source), c.size));
        open(source);
        select(0, c.size - 1);
        const std::string saved = folder.file("saved.bin");
        QSignalSpy finished(commands()->saver(), &SelectionSaver::finished);
        commands()->saveSelectedBytes(QString::fromStdString(saved));
        QStringList asked;
        // Stands in for the question put to the user: it records the text and gives the answer of
        // this case.
        HookGuard askStop(DorvaneDocument::prompts().askStopWork,
                          [&](DorvaneDocument &, const QString &question) {
                              asked << question;
                              return c.stopAnswer;
                          });
        // As the document controller does: a closed document goes.
        app->setDocumentHooks({}, [this] {
            // A document that refuses to close makes the hook return false, which calls off the
            // quit and keeps the document.
            if (!document->close())
                return false;
            document.reset();
            return true;
        });
        // The quit goes through exactly when the answer was to stop the save.
        EXPECT_EQ(app->terminate(), c.stopAnswer);
        // Stops here when no question came, as the next line reads the first one.
        ASSERT_EQ(asked.size(), 1) << "the quit did not ask";
        EXPECT_TRUE(asked[0].contains(QStringLiteral("saved.bin"))) << asked[0].toStdString();
        if (c.stopAnswer) {
            EXPECT_EQ(document, nullptr);
        } else {
            ASSERT_NE(document, nullptr);
            // The refused quit must leave the save running: it still has to finish, report success
            // and produce a file equal to the source, since the whole file was selected.
            ASSERT_TRUE(finished.wait(120000));
            EXPECT_EQ(finished.first().first().toInt(), 0);
            EXPECT_EQ(run(QStringLiteral("cmp"),
                          {QString::fromStdString(saved), QString::fromStdString(source)}),
                      0);
            // Closed before the next case writes source.bin again.
            document.reset();
        }
        // Hidden files are listed as well, so a temporary file whose name starts with a dot would
        // be found.
        QStringList left = QDir(QString::fromStdString(folder.path()))
                               .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        left.removeAll(QStringLiteral("source.bin"));
        EXPECT_EQ(left, c.stopAnswer ? QStringList() : QStringList{QStringLiteral("saved.bin")});
        // The folder is shared by both cases, and the second one expects no saved file in it.
        QFile::remove(QString::fromStdString(saved));
    }
}
