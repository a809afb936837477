// The file document's joints in its real window: the selection source its panels follow, the
// panels opened from their menu items, the parse controller with its results pane, chooser
// and toolbar, the commands' enabled states, scripts run on the bytes, the grammar suggestion
// after an open and the open failure.
#include "file/ReferenceDocument.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QUndoStack>

#include <gtest/gtest.h>

#include "file/BackupPanelController.h"
#include "file/ChecksumPanel.h"
#include "file/CodepageCompareDialog.h"
#include "file/DataPanel.h"
#include "file/DocumentSelectionSource.h"
#include "file/HexView.h"
#include "file/Histogram.h"
#include "file/ReferenceDocumentCommands.h"
#include "grammar/GrammarDocument.h"
#include "grammar/GrammarManager.h"
#include "grammar/GrammarQuestionAsker.h"
#include "grammar/GrammarSuggester.h"
#include "parsetest.h"
#include "programwindow.h"
#include "pythonholder.h"
#include "waituntil.h"
#include "shell/AppNotifications.h"
#include "shell/EngineString.h"
#include "shell/LogMessage.h"
#include "shell/MessageDialogController.h"
#include "shell/PreferencesController.h"
#include "shell/PreferencesWindow.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/Script.h"
#include "shell/scripttest.h"

namespace {

using Commands = ReferenceDocumentCommands;

// Tests of this fixture open a ReferenceDocument on their own, without a document controller.
// Tests that need the chooser to list opened grammars install the shared notifications and create
// the controller in documents themselves, before they open the file.
class CommandsTest : public testing::Test {
public:
    void SetUp() override
    {
        // The former shared settings are kept for TearDown. The test's own settings go in first
        // because the two values below are written through Settings::shared(), and would otherwise
        // land in whatever was installed before.
        m_previous = Settings::shared();
        Settings::setShared(m_settings.settings.get());
        Settings::shared()->setValue(QStringLiteral("createBackupFiles"), -1);
        // With suggestions off, opening a file raises no grammar question in tests that are about
        // something else. The test of "Create grammar..." turns the setting on again for itself.
        Settings::shared()->setValue(QStringLiteral("SuggestGrammars"), false);
        m_savedError = DorvaneDocument::prompts().showError;
        // Error texts are collected in a list instead of reaching the installed prompt. The
        // handler captures this fixture, so it must not stay installed once the fixture is gone;
        // TearDown puts the saved one back.
        DorvaneDocument::prompts().showError = [this](DorvaneDocument &, const QString &text) {
            errors << text;
        };
    }
    void TearDown() override
    {
        // The order matters: the file document goes first, then the controller whose grammars it
        // may use, and only then are the shared notifications cleared and the prompt and settings
        // put back. Errors raised while the documents are being destroyed therefore still reach
        // the test's own handler, and the controller does not outlive the settings it was given.
        document.reset();
        documents.reset();
        AppNotifications::setShared(nullptr);
        DorvaneDocument::prompts().showError = m_savedError;
        Settings::setShared(m_previous);
    }

    // Opens a file in an active window with the focus in the hex view, so that key presses sent
    // afterwards act as a user's would. An ASSERT that fails here ends this helper but not the
    // calling test. A second call replaces the document, and the new one is constructed before the
    // old one is destroyed.
    void open(const std::string &path)
    {
        document = std::make_unique<ReferenceDocument>();
        ASSERT_EQ(document->readFromPath(QString::fromStdString(path)), 0);
        QMainWindow *window = document->window();
        window->resize(1000, 560);
        window->show();
        window->activateWindow();
        // Waiting runs the event loop, so work that the document queued while reading may already
        // have happened when open() returns. A test that must look before that has to read the
        // file itself.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        document->hexView()->setFocus();
    }
    void openBytes(const std::string &bytes) { open(folder.write("data.bin", bytes)); }

    // These accessors dereference the document, so a test has to call open() or openBytes() first.
    SelectionSource *source() const { return document->selectionSource(); }
    SelectionController &selection() const { return *document->selectionController(); }
    QUndoStack &undo() const { return *document->undoStack(); }
    QAction *command(const char *name) const
    {
        // Commands are looked up by names such as "parse:", colon included. The EXPECT puts an
        // unknown name into the failure output, because the callers use the returned pointer
        // directly.
        QAction *action = document->commands()->action(QString::fromLatin1(name));
        EXPECT_TRUE(action) << name;
        return action;
    }
    QAction *toolbarItem(const char *identifier) const
    {
        // Matches the object name, for example "ParseToolbarItem", and not the visible text. The
        // same parse command is thus reachable in two ways, and tests compare the state of both.
        for (QAction *item : document->commands()->toolbar()->actions())
            if (item->objectName() == QLatin1String(identifier))
                return item;
        return nullptr;
    }
    // Replaces the selection by one range whose two ends are both included: select(30, 33) covers
    // the four bytes 30, 31, 32 and 33.
    void select(int64_t first, int64_t last)
    {
        selection().removeAllSelections();
        selection().addSelection(first, last);
    }
    bool waitForRun()
    {
        // The spy starts to listen at this call, so an end signalled earlier is not counted. Call
        // this straight after the step that starts the run, with nothing between them that runs
        // the event loop. The result is false when no run ends within 60 seconds.
        QSignalSpy ended(document->parseController(), &ParseController::runEnded);
        return ended.wait(60000);
    }

    TempFolder folder;
    AppNotifications notifications;
    std::unique_ptr<QuilvarDocumentController> documents;
    std::unique_ptr<ReferenceDocument> document;
    QStringList errors;

private:
    // Members are destroyed in reverse order of declaration, so these settings go before the
    // documents declared above would. That is one reason why TearDown resets the documents
    // explicitly instead of leaving them to the destructor.
    TestSettings m_settings;
    Settings *m_previous = nullptr;
    std::function<void(DorvaneDocument &, const QString &)> m_savedError;
};

// Repeats the alphabet, so an expected byte can be worked out from its position: position 4 holds
// 'e', position 10 holds 'k', and position 38 holds 'm' because 38 % 26 is 12.
std::string letters(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t k = 0; k < count; ++k)
        bytes[k] = char('a' + k % 26);
    return bytes;
}

} // namespace

// ---- Selection source -----------------------------------------------------------------------

TEST_F(CommandsTest, AnUndoStepOfTheSourceIsOneNamedStepAnnouncedOnceWhenItCloses)
{
    openBytes(letters(64));
    QSignalSpy changed(source(), &SelectionSource::bytesChanged);
    BYTEARRAY *array = source()->byteArray();
    ASSERT_EQ(array, document->byteArray());
    // Brackets nest: the two begin calls open one step, the inner end closes nothing visible, and
    // the outer end both records the step and announces it. The name of the outer bracket wins.
    source()->beginUndoStep(QStringLiteral("outer step"));
    source()->beginUndoStep(QStringLiteral("inner step"));
    // The range starts at 4 and is 2 long, so "ef" is deleted and "XY" inserted at the same place.
    // The length stays 64 and the bytes from 'g' on do not move, which lets the check compare a
    // fixed prefix.
    const BYTEARRAYRANGE range = {4, 2};
    ASSERT_EQ(ByteArrayStartEditing(array, BYTEARRAY_CHANGE_WRITE, &range), 0);
    ASSERT_EQ(ByteArrayDeleteRange(array, &range), 0);
    ASSERT_EQ(ByteArrayInsertBytes(array, 4, reinterpret_cast<const BYTE *>("XY"), 2), 0);
    ASSERT_EQ(ByteArrayEndEditing(array), 0);
    source()->endUndoStep();
    EXPECT_EQ(changed.count(), 0) << "announced while the outer bracket is open";
    source()->endUndoStep();
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(undo().count(), 1);
    EXPECT_EQ(undo().text(0), QStringLiteral("outer step"));
    EXPECT_EQ(arrayBytes(array).substr(0, 8), "abcdXYgh");

    undo().undo();
    EXPECT_EQ(arrayBytes(array).substr(0, 8), "abcdefgh");
    EXPECT_EQ(changed.count(), 2) << "an undo is announced once";

    // A typed byte outside any step of the source is announced too.
    selection().gotoPosition(0);
    // One notice came from closing the step and one from the undo, so the key press has to bring
    // the count from 2 to exactly 3. A missing notice and a doubled one would both fail.
    QTest::keyClicks(document->hexView(), QStringLiteral("4"));
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(CommandsTest, TheSourceFollowsTheHexView)
{
    openBytes(letters(64));
    QSignalSpy selections(source(), &SelectionSource::selectionChanged);
    QSignalSpy caret(source(), &SelectionSource::caretChanged);
    selection().gotoPosition(10);
    // The caret at 10 already stands for one byte, so extending it by one position selects bytes
    // 10 and 11, a length of 2.
    QTest::keyClick(document->hexView(), Qt::Key_Right, Qt::ShiftModifier);
    // Only a lower bound is checked, since moving the caret and then extending the selection may
    // each send a notice.
    EXPECT_GE(selections.count(), 1);
    EXPECT_GE(caret.count(), 1);
    ASSERT_EQ(source()->selectionRanges().size(), 1);
    EXPECT_EQ(source()->selectionRanges()[0].Pos, 10u);
    EXPECT_EQ(source()->selectionRanges()[0].Length, 2u);
    // With a selection present, the inspected range is that selection and not the single byte at
    // the caret.
    EXPECT_EQ(source()->inspectedRange().Pos, 10u);
    EXPECT_EQ(source()->inspectedRange().Length, 2u);

    // Selections in the order they were made.
    select(30, 33);
    selection().addSelection(2, 3);
    // Inclusive ends turn into position and length here: 30 to 33 becomes {30, 4} and 2 to 3
    // becomes {2, 2}. The later range lies lower in the file, so a list sorted by position would
    // fail this check.
    const QList<BYTEARRAYRANGE> ranges = source()->selectionRanges();
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(ranges[0].Pos, 30u);
    EXPECT_EQ(ranges[0].Length, 4u);
    EXPECT_EQ(ranges[1].Pos, 2u);
    EXPECT_EQ(ranges[1].Length, 2u);

    // In insert mode the caret alone is inspected with length 0; the mode switch is a caret
    // change.
    const int before = caret.count();
    document->hexView()->toggleInsertMode();
    EXPECT_GT(caret.count(), before);
    selection().removeAllSelections();
    selection().gotoPosition(7);
    EXPECT_EQ(source()->inspectedRange().Pos, 7u);
    EXPECT_EQ(source()->inspectedRange().Length, 0u);
    EXPECT_EQ(source()->logSource(), document->logSource());
}

// ---- Panels ---------------------------------------------------------------------------------

TEST_F(CommandsTest, TheChecksumPanelOpensFromItsMenuItemAndFollowsTheSelection)
{
    openBytes("abc" + letters(61));
    // The first three bytes are "abc", which gives the expected CRC a short input that can be
    // checked with another tool.
    select(0, 2);
    command("showChecksumPanel:")->trigger();
    // The CRC once the pass after the last change has delivered.
    const auto crc = [this] {
        ChecksumPanelController &panel = document->showChecksumPanel()->controller();
        // The row is found by name, so the test does not depend on the order of the algorithms. An
        // unknown name gives row -1, for which value() returns an empty string, and the wait below
        // then runs out and fails.
        const int row = int(panel.names().indexOf(QStringLiteral("CRC32")));
        EXPECT_TRUE(QTest::qWaitFor([&panel, row] { return !panel.values().value(row).isEmpty(); }));
        return panel.values().value(row);
    };
    ASSERT_TRUE(document->showChecksumPanel()->isVisible());
    EXPECT_EQ(crc(), QStringLiteral("352441C2"));
    select(0, 1); // "ab": the values are emptied at once and come again
    // This has to be checked before the event loop runs again. It also guards the next line: crc()
    // accepts the first value that is not empty, so a value left over from "abc" would be taken
    // for that of "ab".
    EXPECT_TRUE(document->showChecksumPanel()->controller().values().value(1).isEmpty());
    EXPECT_EQ(crc(), QStringLiteral("9E83486D"));
    EXPECT_EQ(document->showChecksumPanel()->controller().selectedBytesText(),
              QStringLiteral("2 selected bytes"));
    saveScreenshot(document->showChecksumPanel(), QStringLiteral("document-checksums"));
}

TEST_F(CommandsTest, ADataInspectorWriteIsOneUndoStepOfTheDocument)
{
    openBytes(letters(64));
    selection().gotoPosition(4);
    command("showDataPanel:")->trigger();
    DataPanel *panel = document->showDataPanel();
    ASSERT_TRUE(panel->isVisible());
    DataPanelController &inspector = panel->controller();
    EXPECT_EQ(inspector.selectedRange().Pos, 4u);
    // Byte 4 of the letters is 'e', which is 0x65 or 101. Row 0 shows it as a number from a single
    // byte, so 255 is a value that can be written there below.
    EXPECT_EQ(inspector.valueForRow(0, ENDIAN_TYPE_BIG), QStringLiteral("101")); // 'e'

    ASSERT_TRUE(inspector.setValueForRow(0, QStringLiteral("255"), ENDIAN_TYPE_BIG));
    ASSERT_EQ(undo().count(), 1);
    EXPECT_EQ(undo().text(0), QStringLiteral("number change at position 4"));
    // The literal is split because a hex escape in C++ takes as many hex digits as follow: "\xfff"
    // would read the 'f' as part of the number. The three expected bytes are 'd', 0xff and 'f',
    // which also shows that the neighbours of byte 4 are untouched.
    EXPECT_EQ(arrayBytes(document->byteArray()).substr(3, 3), "d\xff" "f");
    EXPECT_EQ(inspector.valueForRow(0, ENDIAN_TYPE_BIG), QStringLiteral("255"));
    undo().undo();
    EXPECT_EQ(arrayBytes(document->byteArray()).substr(3, 3), "def");
    // The undo was made on the document and not in the panel, so this shows that the inspector
    // rereads its value when the bytes change underneath it.
    EXPECT_EQ(inspector.valueForRow(0, ENDIAN_TYPE_BIG), QStringLiteral("101"));

    // The caret moves; the inspector follows.
    QTest::keyClick(document->hexView(), Qt::Key_Right);
    EXPECT_EQ(inspector.selectedRange().Pos, 5u);
    saveScreenshot(panel, QStringLiteral("document-data-inspector"));
}

TEST_F(CommandsTest, TheHistogramAndTheCodePageDialogOpenFromTheirMenuItems)
{
    openBytes(std::string(48, 'A') + std::string(16, 'B'));
    command("showHistogram:")->trigger();
    Histogram *histogram = document->showHistogram();
    ASSERT_TRUE(histogram->isVisible());
    // The counts have to be complete before they are read. The file holds 48 times 'A' and 16
    // times 'B', 64 bytes in all.
    histogram->controller().waitForCounts();
    EXPECT_EQ(histogram->controller().valueForByte('A'), 48u);
    EXPECT_EQ(histogram->controller().valueForByte('B'), 16u);
    saveScreenshot(histogram, QStringLiteral("document-histogram"));

    // The 'A' bytes end at position 47, so 46 to 49 takes two bytes from each side of the border:
    // 41 41 42 42.
    select(46, 49);
    command("showCodepageCompareDialog:")->trigger();
    CodepageCompareDialog *dialog = document->showCodepageCompareDialog();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->controller().hexValue(), QStringLiteral("41414242"));
    EXPECT_EQ(dialog->controller().currentEncoding(), document->currentEncoding());
    saveScreenshot(dialog, QStringLiteral("document-codepage-compare"));
}

// ---- Enabled states -------------------------------------------------------------------------

namespace {

// The window's real items, read as the user sees them: a menu item once its menu opened
// ("Grammar/Parse File"), a tool bar item by its text ("Toolbar/Parse File").
class DocumentCommandsRule : public ProgramWindowTest {
public:
    // The states from which the table's rows start; prepare() builds each one on a freshly opened
    // document. A failing row prints the state as its number counted from 0, so Opened shows as 0
    // and ParsedWithScript as 9.
    enum class Given {
        Opened,           // a file of records, the caret's byte selected, not edited
        Unselected,       // no selection at all
        Empty,            // a file of no bytes
        Selected,         // bytes 1 to 3 selected
        Copied,           // those bytes copied
        Edited,           // one byte typed
        Parsed,           // the records grammar chosen in the chooser and its run ended
        ParsedThenEdited, // then one byte typed
        ScriptChosen,     // a results script chosen, no grammar
        ParsedWithScript, // parsed, then a results script chosen
    };

    void SetUp() override
    {
        // The base class has to run first, since the document controller and the folders used
        // below come from it.
        ProgramWindowTest::SetUp();
        QString error;
        // Opening the grammar as a document is what puts "Records" into the chooser of every file
        // window opened later, where prepare() picks it by that name.
        ASSERT_NE(spine->documents->openDocumentWithContentsOfURL(
                      QString::fromStdString(folder.write("records.grammar", kRecordsGrammar)),
                      false, &error),
                  nullptr)
            << error.toStdString();
        // A results script in the program's folder, which prepare() picks by its name "Count". Its
        // function does nothing, because only the enabled state of the command is of interest.
        writeTestFile(QDir(spine->folder.path()).filePath(QStringLiteral("Count.script")),
                      scriptFileText(QStringLiteral("Count"), "ProcessResults", "Lua",
                                     QStringLiteral("function processResult(r) end")));
    }

    // Opens a new file and brings it into the wanted state with the same steps a user takes:
    // choosing in the tool bar, selecting, typing. Returns null when the file did not open, so
    // callers have to check.
    ReferenceDocument *prepare(Given given, const std::string &name)
    {
        // The clipboard is shared by all rows of a test. Bytes copied in an earlier row would
        // enable Paste in a row that expects it to be disabled.
        QGuiApplication::clipboard()->clear();
        ReferenceDocument *document = open(given == Given::Empty ? "" : recordBytes(8), name);
        if (!document)
            return nullptr;
        const auto type = [document] {
            document->selectionController()->gotoPosition(0);
            QTest::keyClicks(document->hexView(), QStringLiteral("f"));
        };
        const auto parse = [document] {
            // Choosing the grammar is enough to start the run; no parse command is triggered.
            choose(document->commands()->grammarPopUpButton(), QStringLiteral("Records"));
            EXPECT_TRUE(waitUntil(
                [document] {
                    // The state is polled instead of waiting for a signal, because the parse
                    // controller may not exist yet when the wait begins. The null check covers
                    // that time.
                    ParseController *run = document->parseController();
                    return run && run->grammarState() == ParseController::ResultsShown;
                },
                std::chrono::seconds(60)))
                << "the parse shows its results";
        };
        const auto chooseScript = [document] {
            choose(document->commands()->processScriptPopUpButton(), QStringLiteral("Count"));
        };
        switch (given) {
        case Given::Opened:
        case Given::Empty:
            break;
        case Given::Unselected:
            document->selectionController()->removeAllSelections();
            break;
        case Given::Selected:
        case Given::Copied:
            document->selectionController()->removeAllSelections();
            // Both ends are included, so this selects the three bytes 1, 2 and 3.
            document->selectionController()->addSelection(1, 3);
            if (given == Given::Copied)
                QTest::keyClick(document->hexView(), Qt::Key_C, Qt::ControlModifier);
            break;
        case Given::Edited:
            type();
            break;
        case Given::Parsed:
        case Given::ParsedThenEdited:
        case Given::ParsedWithScript:
            parse();
            // The edit comes after the results are shown, since it is the change after a parse
            // that makes "Parse File" available again.
            if (given == Given::ParsedThenEdited)
                type();
            // The script is chosen only after the parse has ended. ScriptChosen covers the other
            // case, a script without results.
            if (given == Given::ParsedWithScript)
                chooseScript();
            break;
        case Given::ScriptChosen:
            chooseScript();
            break;
        }
        return document;
    }

    bool enabled(ReferenceDocument *document, const QString &path)
    {
        const QString toolbar = QStringLiteral("Toolbar/");
        if (!path.startsWith(toolbar))
            return enabledInMenu(document->window(), path);
        // A path such as "Toolbar/Parse File" loses its first 8 characters and leaves "Parse
        // File", the text by which the item is found. Paths without that prefix are looked up in
        // the window's menus.
        QAction *item = toolbarItem(document->window(), path.mid(toolbar.size()));
        EXPECT_NE(item, nullptr) << "no tool bar item " << path.toStdString();
        // A missing item has already been reported by the EXPECT and counts as disabled here, so
        // the check does not dereference null.
        return item && item->isEnabled();
    }
};

} // namespace

TEST_F(DocumentCommandsRule, EnabledItemsFollowTheDocumentState)
{
    using G = Given;
    // Most items appear twice, once in a state that disables them and once in one that enables
    // them, so an item stuck in either state fails. "Parse File" is disabled in Parsed because its
    // results match the bytes, and enabled in ParsedThenEdited. "Process Results" needs both
    // results and a script, so each of the two alone gives a disabled row.
    const struct {
        const char *path;
        Given given;
        bool enabled;
    } rows[] = {
        {"Edit/Copy", G::Unselected, false},
        {"Edit/Copy", G::Selected, true},
        {"Edit/Paste", G::Opened, false},
        {"Edit/Paste", G::Copied, true},
        {"Edit/Go To Position", G::Empty, false},
        {"Edit/Go To Position", G::Opened, true},
        {"Edit/Cut", G::Unselected, false},
        {"Edit/Cut", G::Selected, true},
        {"Edit/Delete", G::Unselected, false},
        {"Edit/Delete", G::Selected, true},
        {"Edit/Select All", G::Empty, false},
        {"Edit/Select All", G::Opened, true},
        {"Edit/Show Selection", G::Unselected, false},
        {"Edit/Show Selection", G::Selected, true},
        {"Edit/Insert Mode", G::Empty, false},
        {"Edit/Insert Mode", G::Opened, true},
        {"Edit/Undo", G::Opened, false},
        {"Edit/Redo", G::Edited, false},
        {"File/Print", G::Empty, false},
        {"File/Print", G::Opened, true},
        {"File/Print Preview", G::Empty, false},
        {"File/Print Preview", G::Opened, true},
        {"File/Page Setup", G::Empty, false},
        {"File/Page Setup", G::Opened, true},
        {"File/Revert to Saved", G::Opened, false},
        {"File/Revert to Saved", G::Edited, true},
        {"Grammar/Parse File", G::Opened, false},
        {"Grammar/Parse File", G::Parsed, false},
        {"Grammar/Parse File", G::ParsedThenEdited, true},
        {"Toolbar/Parse File", G::Parsed, false},
        {"Toolbar/Parse File", G::ParsedThenEdited, true},
        {"Grammar/Export Results as Text", G::Opened, false},
        {"Grammar/Export Results as Text", G::Parsed, true},
        {"Grammar/Export Results as XML", G::Opened, false},
        {"Grammar/Export Results as XML", G::Parsed, true},
        {"Grammar/Process Results", G::ScriptChosen, false},
        {"Grammar/Process Results", G::Parsed, false},
        {"Grammar/Process Results", G::ParsedWithScript, true},
        {"Toolbar/Process Results", G::Parsed, false},
        {"Toolbar/Process Results", G::ParsedWithScript, true},
        {"Tools/Show Messages", G::Opened, true},
        {"Tools/Checksums", G::Opened, true},
        {"Tools/Data Inspector", G::Opened, true},
    };
    int k = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.path) + ", given " + std::to_string(int(row.given)));
        // Each row gets its own file, row0.bin, row1.bin and so on, and its own window. No
        // selection, undo step or parse carries over into the next row.
        ReferenceDocument *document = prepare(row.given, "row" + std::to_string(k++) + ".bin");
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(enabled(document, QString::fromLatin1(row.path)), row.enabled);
        close(document);
    }
}

TEST_F(CommandsTest, TheParseItemIsDisabledAfterAParseAndEnabledByTheFirstByteEdit)
{
    openBytes(recordBytes(16));
    EXPECT_FALSE(command("parse:")->isEnabled()) << "no grammar";
    const QStringList order = Commands::toolbarDefaultItemIdentifiers();
    QStringList shown;
    // The default identifiers hold an empty string where the tool bar has a separator, so
    // separators are mapped to the same before the two lists are compared.
    for (QAction *item : document->commands()->toolbar()->actions())
        shown << (item->isSeparator() ? QString() : item->objectName());
    EXPECT_EQ(shown, order);

    GrammarFile grammar(folder, kRecordsGrammar);
    // The switch itself starts the run that the next line waits for.
    document->switchToGrammar(grammar.get(), true);
    ASSERT_TRUE(waitForRun());
    EXPECT_EQ(document->parseController()->grammarState(), ParseController::ResultsShown);
    EXPECT_FALSE(command("parse:")->isEnabled());
    EXPECT_FALSE(toolbarItem("ParseToolbarItem")->isEnabled());
    EXPECT_TRUE(command("exportResultsToXML:")->isEnabled());
    EXPECT_FALSE(command("processResults:")->isEnabled()) << "no script chosen";

    // Typing at position 0 edits one byte of the parsed file, which makes the shown results
    // outdated. Both the command and the tool bar item have to notice it.
    selection().gotoPosition(0);
    QTest::keyClicks(document->hexView(), QStringLiteral("f"));
    EXPECT_TRUE(command("parse:")->isEnabled());
    EXPECT_TRUE(toolbarItem("ParseToolbarItem")->isEnabled());
    toolbarItem("ParseToolbarItem")->trigger();
    // After the second run the results match the bytes again, so parsing is disabled once more
    // although nothing else has changed.
    ASSERT_TRUE(waitForRun());
    EXPECT_FALSE(command("parse:")->isEnabled());

    // Leaves the grammar while it still exists: the local GrammarFile ends with the test body, but
    // the document lives on until TearDown. The switch also has to take the results and their
    // export away.
    document->switchToGrammar(nullptr, false);
    EXPECT_FALSE(command("exportResultsToXML:")->isEnabled());
    EXPECT_FALSE(document->resultsSplitter()->resultsVisible());
}

// ---- Parse through the chooser --------------------------------------------------------------

TEST_F(CommandsTest, APngGrammarChosenInTheChooserGivesThePythonChunkWalk)
{
    // The shared notifications are installed before the controller and the document are created,
    // so that both find them from the start.
    AppNotifications::setShared(&notifications);
    documents = std::make_unique<QuilvarDocumentController>(*Settings::shared());
    QString error;
    DorvaneDocument *grammar = documents->openDocumentWithContentsOfURL(
        QStringLiteral(QUILVAR_TEST_DATA "/grammars/png.grammar"), false, &error);
    ASSERT_TRUE(grammar && grammar->grammar()) << error.toStdString();
    const QString pngPath = QString::fromStdString(folder.file("three.png"));
    // Python writes the file and returns the list of its chunks. That list comes from outside the
    // parser and is what the exported results are compared with below.
    const QStringList walk = writePngWithPython(pngPath);
    ASSERT_EQ(walk.size(), 5);
    open(pngPath.toStdString());

    // Without results the pane is hidden and the hex side fits the window.
    ResultsSplitter *split = document->resultsSplitter();
    EXPECT_FALSE(split->resultsVisible());
    // Index 1 of the splitter is the results side. A size of 0 means that it takes no room, which
    // is more than being marked as hidden.
    EXPECT_EQ(split->sizes().value(1), 0);
    EXPECT_LE(document->hexView()->width(), document->window()->width());

    QComboBox *chooser = document->commands()->grammarPopUpButton();
    ASSERT_EQ(chooser->count(), 4) << "<none>, the grammar, a separator, Create grammar...";
    EXPECT_EQ(chooser->itemText(0), QStringLiteral("<none>"));
    EXPECT_EQ(chooser->itemText(3), QStringLiteral("Create grammar..."));
    chooser->setFocus();
    QTest::keyClick(chooser, Qt::Key_Down);
    EXPECT_EQ(chooser->currentIndex(), 1);
    ASSERT_TRUE(waitForRun());
    ASSERT_EQ(document->parseController()->grammar(), grammar->grammar());
    ASSERT_EQ(document->parseController()->grammarState(), ParseController::ResultsShown);
    EXPECT_TRUE(split->resultsVisible());
    EXPECT_GT(split->sizes().value(1), 0);

    QString reason;
    const QString xmlPath = QString::fromStdString(folder.file("results.xml"));
    ASSERT_TRUE(document->parseController()->exportResults(xmlPath, 2, &reason))
        << reason.toStdString();
    // The export is read back into a list of chunks in the same form as Python's, so a chunk that
    // is missing, added or out of order makes the lists differ.
    EXPECT_EQ(chunksOfExport(xmlPath), walk);
    document->resultsOutline()->expandToDepth(1);
    saveScreenshot(document->window(), QStringLiteral("document-with-results"));

    // Back to none: the pane goes and the hex side fits the window again.
    chooser->setCurrentIndex(1);
    QTest::keyClick(chooser, Qt::Key_Up);
    EXPECT_EQ(document->parseController()->grammar(), nullptr);
    EXPECT_FALSE(split->resultsVisible());
    EXPECT_LE(document->hexView()->width(), document->window()->width());
}

namespace {

// Changes the name in the grammar itself. The chooser test sends the matching notice separately,
// so that it can tell which notice rebuilds the items. An empty name is allowed and is shown as
// "<unnamed>".
void renameGrammar(GRAMMAR *grammar, const QString &name)
{
    EngineString text = EngineString::fromQString(name);
    ASSERT_EQ(GrammarSetName(grammar, text.handle()), 0);
}

} // namespace

TEST_F(CommandsTest, TheGrammarChooserFollowsTheLibrary)
{
    AppNotifications::setShared(&notifications);
    documents = std::make_unique<QuilvarDocumentController>(*Settings::shared());
    GrammarFile records(folder, kRecordsGrammar);
    GrammarFile unnamed(folder, kRecordsGrammar, "unnamed.grammar");
    renameGrammar(unnamed.get(), QString());
    openBytes(recordBytes(40));
    QComboBox *chooser = document->commands()->grammarPopUpButton();
    EXPECT_EQ(chooserItems(chooser), (QStringList{"<none>", "", "Create grammar..."}));

    // Both host documents are locals that the controller only gets pointers to. They have to be
    // removed from it before the test ends, because the controller lives on until TearDown; the
    // last part of the test does that.
    ScriptHostDocument first(GrammarDocumentTypeIdentifier, records.get());
    ScriptHostDocument second(GrammarDocumentTypeIdentifier, unnamed.get());
    documents->addDocument(&first);
    documents->addDocument(&second);
    // Adding the documents is enough to update the chooser; no notice is sent here. The grammars
    // keep the order in which they were added.
    EXPECT_EQ(chooserItems(chooser),
              (QStringList{"<none>", "Records", "<unnamed>", "", "Create grammar..."}));
    chooser->setFocus();
    QTest::keyClick(chooser, Qt::Key_Down);
    ASSERT_TRUE(waitForRun());
    EXPECT_EQ(document->parseController()->grammar(), records.get());

    // A renamed grammar and installed ones are announced; either notice rebuilds the items.
    const struct {
        const char *name;
        std::function<void()> notice;
    } notices[] = {
        {"Renamed", [this] { emit notifications.grammarNameChanged(nullptr); }},
        {"Installed", [this] { emit notifications.installedGrammarsChanged(nullptr); }},
    };
    for (const auto &notice : notices) {
        SCOPED_TRACE(notice.name);
        // Only the grammar that is not in use is renamed, so the chosen one has to stay chosen
        // while the items around it are replaced.
        renameGrammar(unnamed.get(), QString::fromLatin1(notice.name));
        // The notice names no grammar, so the chooser cannot update just one item from it and has
        // to read the names afresh.
        notice.notice();
        EXPECT_EQ(chooserItems(chooser), (QStringList{"<none>", "Records", QString::fromLatin1(notice.name),
                                                      "", "Create grammar..."}));
        // Rebuilding the items must not move the choice: "Records" stays at index 1, otherwise the
        // file would silently change its grammar.
        EXPECT_EQ(chooser->currentIndex(), 1);
    }

    // Closing a grammar document not in use keeps the grammar; closing the one in use drops it.
    documents->removeDocument(&second);
    EXPECT_EQ(document->parseController()->grammar(), records.get());
    documents->removeDocument(&first);
    EXPECT_EQ(document->parseController()->grammar(), nullptr);
    EXPECT_EQ(document->parseController()->grammarState(), ParseController::NoResults);
    EXPECT_FALSE(document->resultsSplitter()->resultsVisible());
    EXPECT_EQ(chooserItems(chooser), (QStringList{"<none>", "", "Create grammar..."}));
}

// ---- Scripts --------------------------------------------------------------------------------

namespace {

// Builds a Lua script in memory, without a script file. The caller holds the returned reference
// and hands out the bare pointer; the tests here keep the reference in scope until the run has
// ended.
NodeRef<Script> luaScript(SCRIPT_TYPE type, const char *source)
{
    NodeRef<Script> script = NodeRef<Script>::adopt(new Script);
    script->setName(QStringLiteral("test"));
    script->setType(type);
    script->setLanguage(SCRIPT_LANGUAGE_LUA);
    script->setSource(QString::fromLatin1(source));
    return script;
}

} // namespace

TEST_F(CommandsTest, ASelectionScriptChangesTheSelectionInOneUndoStep)
{
    openBytes(letters(64));
    // The script gets start 10 and length 4. It first fills 10 to 13 with 'Z' and then overwrites
    // position 10 + 4 - 1 = 13 with '!', which leaves "ZZZ!". Two separate changes are needed to
    // show that they end up in one undo step.
    NodeRef<Script> fill = luaScript(SCRIPT_TYPE_SELECTION, R"(
function processByteRange(byteView, byteArray, start, length)
    byteArray:fillRange(start, length, "Z", 1)
    byteArray:fillRange(start + length - 1, 1, "!", 1)
end
)");
    select(10, 13);
    EXPECT_TRUE(document->hasSelection());
    ASSERT_TRUE(document->runScript(fill.get()));
    // runScript() only reports that the script was taken on. The bytes may be read once
    // scriptRuns() is false again.
    ASSERT_TRUE(waitUntil([&] { return !document->scriptRuns(); }, std::chrono::seconds(60)));
    EXPECT_EQ(arrayBytes(document->byteArray()).substr(8, 8), "ijZZZ!op");
    ASSERT_EQ(undo().count(), 1);
    EXPECT_EQ(undo().text(0), QStringLiteral("change at position 10"));
    undo().undo();
    EXPECT_EQ(arrayBytes(document->byteArray()).substr(8, 8), "ijklmnop");
    const QStringList logged = document->loggedMessages().filter(QStringLiteral(" runs..."),
                                                                 Qt::CaseSensitive);
    // Both sizes are equal only if each logged message contains " runs...", so a script error or
    // any other message makes this fail and is printed.
    EXPECT_EQ(logged.size(), document->loggedMessages().size())
        << document->loggedMessages().join('\n').toStdString();
}

TEST_F(CommandsTest, AFileScriptGetsTheWholeArrayAndOtherTypesAreLeftToTheApplication)
{
    openBytes(letters(40));
    NodeRef<Script> length = luaScript(SCRIPT_TYPE_FILE, R"(
function processByteArray(byteArray)
    byteArray:fillRange(0, 2, "#", 1)
    byteArray:fillRange(byteArray:getLength() - 1, 1, "$", 1)
end
)");
    // The file script needs no selection. The last of 40 bytes is at position 39, so getLength() -
    // 1 hits the final letter and leaves the 'm' at 38 as it was.
    ASSERT_TRUE(document->runScript(length.get()));
    ASSERT_TRUE(waitUntil([&] { return !document->scriptRuns(); }, std::chrono::seconds(60)));
    const std::string bytes = arrayBytes(document->byteArray());
    EXPECT_EQ(bytes.substr(0, 3), "##c");
    EXPECT_EQ(bytes.substr(38), "m$");

    NodeRef<Script> generic = luaScript(SCRIPT_TYPE_GENERIC, "function init() end");
    // False tells the caller that the document did not take the script. Results scripts are
    // refused here as well, since they work on parse results and not on the bytes.
    EXPECT_FALSE(document->runScript(generic.get()));
    NodeRef<Script> results = luaScript(SCRIPT_TYPE_PROCESS_RESULTS, "");
    EXPECT_FALSE(document->runScript(results.get()));
}

// While another script holds Python, a File or Selection script of the Scripts menu leaves the
// window thread at once, the window's messages say what it waits for, the bytes stay until it
// has run, and then its changes are one undo step.
TEST_F(CommandsTest, AFileOrSelectionScriptWaitsForPythonOffTheWindowThread)
{
    for (const SCRIPT_TYPE type : {SCRIPT_TYPE_FILE, SCRIPT_TYPE_SELECTION}) {
        SCOPED_TRACE(type == SCRIPT_TYPE_FILE ? "file" : "selection");
        // A new document for each type, so the undo count of 1 checked below belongs to this pass
        // alone.
        openBytes(letters(40));
        NodeRef<Script> script = NodeRef<Script>::adopt(new Script);
        script->setName(QStringLiteral("Hash"));
        script->setType(type);
        script->setLanguage(SCRIPT_LANGUAGE_PYTHON);
        // One source defines both entry points, and the type of the script decides which is
        // called. With bytes 0 and 1 selected, the selection function gets start 0 and length 2
        // and changes the same bytes as the file function, so both passes share their
        // expectations.
        script->setSource(QStringLiteral(
            "def processByteArray(byteArray):\n    byteArray.fillRange(0, 2, '#')\n"
            "def processByteRange(byteView, byteArray, start, length):\n"
            "    byteArray.fillRange(start, length, '#')\n"));
        select(0, 1);
        // Python has to be taken before the script starts, or the script could run at once and
        // there would be nothing to wait for.
        PythonHolder holder;
        ASSERT_TRUE(document->runScript(script.get()));
        // The holder still has Python after runScript() has returned, which shows that the call
        // came back without waiting for it.
        EXPECT_TRUE(holder.holds()) << "the window thread waited for Python";
        EXPECT_TRUE(document->scriptRuns());
        const auto said = [&] {
            MessageDialogController *messages = document->messageWindow();
            for (int i = 0; i < messages->countOfMessages(); ++i)
                if (messages->objectInMessagesAtIndex(i).message().contains(
                        QStringLiteral("Script 'Hash' waits for a running script")))
                    return true;
            return false;
        };
        EXPECT_TRUE(waitUntil(said, std::chrono::seconds(30)));
        // The waiting message is already there, but the bytes are still untouched: nothing may be
        // written before the script gets Python.
        EXPECT_EQ(arrayBytes(document->byteArray()).substr(0, 3), "abc");
        holder.release();
        ASSERT_TRUE(waitUntil([&] { return !document->scriptRuns(); }, std::chrono::seconds(60)));
        EXPECT_EQ(arrayBytes(document->byteArray()).substr(0, 3), "##c");
        EXPECT_EQ(undo().count(), 1);
        undo().undo();
        EXPECT_EQ(arrayBytes(document->byteArray()).substr(0, 3), "abc");
    }

    // Bytes edited while the script waited keep the edit; the script's changes are dropped
    // with a word.
    PythonHolder holder;
    NodeRef<Script> script = NodeRef<Script>::adopt(new Script);
    script->setName(QStringLiteral("Hash"));
    script->setType(SCRIPT_TYPE_FILE);
    script->setLanguage(SCRIPT_LANGUAGE_PYTHON);
    script->setSource(
        QStringLiteral("def processByteArray(byteArray):\n    byteArray.fillRange(0, 2, '#')\n"));
    // The document of the last pass is used again. Its undo restored the letters, so the bytes
    // start as "abcdef" here too.
    ASSERT_TRUE(document->runScript(script.get()));
    BYTEARRAY *array = document->byteArray();
    // The edit replaces 'e' at position 4, away from the bytes 0 and 1 that the script wants to
    // change. Its changes are dropped all the same, so any edit in between counts and not only an
    // overlapping one.
    const BYTEARRAYRANGE range = {4, 1};
    ASSERT_EQ(ByteArrayStartEditing(array, BYTEARRAY_CHANGE_WRITE, &range), 0);
    ASSERT_EQ(ByteArrayDeleteRange(array, &range), 0);
    ASSERT_EQ(ByteArrayInsertBytes(array, 4, reinterpret_cast<const BYTE *>("X"), 1), 0);
    ASSERT_EQ(ByteArrayEndEditing(array), 0);
    holder.release();
    ASSERT_TRUE(waitUntil([&] { return !document->scriptRuns(); }, std::chrono::seconds(60)));
    // The 'X' is kept, and "ab" at the start shows that nothing of the script's "##" arrived.
    EXPECT_EQ(arrayBytes(document->byteArray()).substr(0, 6), "abcdXf");
    // The message is waited for on its own, since it may reach the window later than the end of
    // the run.
    EXPECT_TRUE(waitUntil(
        [&] {
            MessageDialogController *messages = document->messageWindow();
            for (int i = 0; i < messages->countOfMessages(); ++i)
                if (messages->objectInMessagesAtIndex(i).message().contains(
                        QStringLiteral("edited meanwhile")))
                    return true;
            return false;
        },
        std::chrono::seconds(10)));
}

// "Create grammar..." in the chooser of a BIN file: a grammar named for BIN files, parsing the
// file; no properties sheet is due and the file is not asked whether to apply it.
TEST_F(CommandsTest, CreateGrammarMakesAGrammarNamedForTheFile)
{
    AppNotifications::setShared(&notifications);
    documents = std::make_unique<QuilvarDocumentController>(*Settings::shared());
    // SetUp turned suggestions off. Here they have to be on, together with asking, because
    // otherwise the absence of a question at the end would prove nothing.
    Settings::shared()->setValue(QStringLiteral("SuggestGrammars"), true);
    Settings::shared()->setValue(QStringLiteral("AskBeforeApplyingGrammar"), true);
    // Records each question and declines it at once. No dialog blocks the test, and an unexpected
    // question shows up by its title.
    struct Asker : GrammarQuestionAsker {
        QStringList titles;
        void ask(QWidget *, const GrammarQuestion &question, std::function<void(bool)> answered) override
        {
            titles.append(question.title);
            answered(false);
        }
    } asker;
    ASSERT_TRUE(GrammarManager::sharedGrammarManager());
    GrammarSuggester suggester(*Settings::shared(), *GrammarManager::sharedGrammarManager(), *documents);
    suggester.setAsker(&asker);
    openBytes(letters(16));
    QComboBox *chooser = document->commands()->grammarPopUpButton();
    ASSERT_EQ(chooser->itemText(2), QStringLiteral("Create grammar..."));
    chooser->setFocus();
    QTest::keyClick(chooser, Qt::Key_Down); // past the separator
    ASSERT_EQ(documents->countOfOpenedGrammars(), 1u);
    auto *made = qobject_cast<GrammarDocument *>(documents->objectInOpenedGrammarsAtIndex(0));
    ASSERT_TRUE(made);
    GRAMMAR *grammar = made->grammar();
    // Takes one of the engine's query functions, so the name and the description are read and
    // checked for errors in the same way.
    auto text = [grammar](RC (*query)(GRAMMAR *, HSTRING *)) {
        HSTRING value = nullptr;
        EXPECT_EQ(query(grammar, &value), 0);
        return EngineString::toQString(value);
    };
    // The type in the name comes from the file name: data.bin gives "BIN".
    EXPECT_EQ(text(GrammarQueryName), QStringLiteral("BIN grammar"));
    EXPECT_EQ(text(GrammarQueryDescription), QStringLiteral("Grammar for BIN files"));
    EXPECT_EQ(made->displayName(), QStringLiteral("BIN file")) << "named after its start structure";
    EXPECT_EQ(made->structureNames(), QStringList{QStringLiteral("BIN file")});
    // Creating the grammar also applies it to the file it was created from, without a second
    // choice in the chooser.
    EXPECT_EQ(document->parseController()->grammar(), grammar);
    QMainWindow *grammarWindow = made->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grammarWindow));
    // Not shown, and not asked: the zero-delay timers of the window's first showing run out
    // first (a check that something did not happen).
    QTest::qWait(200);
    EXPECT_FALSE(made->isNewDocument());
    // Hidden dialogs among the window's children are allowed; what must not happen is that one of
    // them is visible.
    for (QDialog *sheet : grammarWindow->findChildren<QDialog *>())
        EXPECT_FALSE(sheet->isVisible()) << sheet->metaObject()->className();
    EXPECT_TRUE(asker.titles.isEmpty()) << asker.titles.join(", ").toStdString();
    saveScreenshot(grammarWindow, QStringLiteral("grammar-created-for-bin-file"));
    // Taking the document out of the controller does not delete it, so the test does so itself.
    // The order keeps the controller from holding a pointer to a deleted document.
    documents->removeDocument(made);
    delete made;
}

// ---- Opening --------------------------------------------------------------------------------

TEST_F(CommandsTest, AnOpenedFileAsksTheGrammarSuggesterOnce)
{
    std::vector<ReferenceDocument *> asked;
    auto &hook = ReferenceDocument::grammarSuggestionHook();
    // The hook is shared by all documents and the replacement refers to a local list, so the
    // former hook has to be back before the test ends.
    const auto saved = hook;
    hook = [&asked](ReferenceDocument &document) { asked.push_back(&document); };
    // The document is created here and not through open(), because open() waits for the window and
    // so runs the event loop. The hook could then have been called before the check that it has
    // not been.
    document = std::make_unique<ReferenceDocument>();
    ASSERT_EQ(document->readFromPath(QString::fromStdString(folder.write("data.bin", "abc"))), 0);
    EXPECT_TRUE(asked.empty()) << "asked later on the main thread, not while reading";
    EXPECT_TRUE(QTest::qWaitFor([&asked] { return !asked.empty(); }));
    // The wait ends at the first call, so the size is checked separately to catch a document that
    // asks twice.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], document.get());
    hook = saved;
}

TEST_F(CommandsTest, AFileThatCannotBeReadSaysSo)
{
    ReferenceDocument unread;
    // The folder "missing" is not created, so reading fails before there are any bytes. Zero
    // stands for success, any other value for an error.
    EXPECT_NE(unread.readFromPath(QString::fromStdString(folder.file("missing/file.bin"))), 0);
    EXPECT_EQ(unread.errorReason(),
              QStringLiteral("Reference document couldn't be read\n\nThe file does not exist."));
    // A failed read must not leave the path behind, or the document would look as if it belonged
    // to that file.
    EXPECT_TRUE(unread.filePath().isEmpty());
}

// "Show text with the results", ticked and cleared in the preferences, shows and hides the text
// column beside the results of an open window and of one parsed afterwards; without results
// the text column shows either way.
TEST_F(DocumentCommandsRule, TheTextColumnFollowsTheShowTextWithResultsSetting)
{
    // The preferences work on the same shared settings that the file windows use, so a click in
    // the box reaches the windows through the setting alone.
    PreferencesController preferences(*Settings::shared());
    PreferencesWindow window(preferences, *Settings::shared());
    window.show();
    auto *box = window.page(QStringLiteral("grammars"))
                    ->findChild<QCheckBox *>(QStringLiteral("displayTextWithResults"));
    ASSERT_NE(box, nullptr);
    // The clicks below toggle the box, so the test needs to know that it starts cleared: the first
    // click shows the text and the second hides it again.
    ASSERT_FALSE(box->isChecked());
    ReferenceDocument *parsed = prepare(Given::Parsed, "first.bin");
    // Opened without a grammar, this window is the counterpart: its text column has to stay
    // through both clicks.
    ReferenceDocument *plain = prepare(Given::Opened, "plain.bin");
    ASSERT_TRUE(parsed && plain);
    const auto shown = [](ReferenceDocument *d) { return d->hexView()->layout().displayText(); };
    EXPECT_FALSE(shown(parsed));
    box->click();
    EXPECT_TRUE(shown(parsed)) << "the open window follows";
    ReferenceDocument *later = prepare(Given::Parsed, "later.bin");
    ASSERT_NE(later, nullptr);
    // This window did not exist when the box was clicked, so it must have taken the setting when
    // its own results were shown.
    EXPECT_TRUE(shown(later)) << "a window parsed afterwards follows";
    saveScreenshot(later->window(), QStringLiteral("file-window-results-with-text"));
    box->click();
    EXPECT_FALSE(shown(parsed));
    EXPECT_FALSE(shown(later));
    EXPECT_TRUE(shown(plain)) << "no results: the text column stays";
    for (ReferenceDocument *d : {parsed, plain, later})
        close(d);
}
