// The roads to a compare: File > New Compare and File > Compare With… through the real menu
// bar with the mouse, both files chosen by typing into the open dialog's file name field, the
// start window's New Compare, and a file changed on disk; results checked against cmp -l.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "compare/DiffDocument.h"
#include "compare/DiffDocumentView.h"
#include "compare/DiffStatusBar.h"
#include "compare/PathControl.h"
#include "file/HexView.h"
#include "hookguard.h"
#include "lineproducer.h"
#include "programmenus.h"
#include "shell/GreetingHost.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/SimpleStartPanelController.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

// Drops whatever it is told to deliver: the delegate needs a sink, and these tests look at none of
// its notifications.
class NoSink : public NotificationSink {
public:
    void deliver(const QString &, const QString &, const QString &) override {}
};

// A delegate and document controller as the program makes them, over settings of the test's
// own; 64 KiB files whose bytes 40000 and 50000 differ.
struct CompareEntryTest : testing::Test {
    // The shared settings are swapped before the delegate and the controller are made, and the
    // former ones are kept so that TearDown can put them back.
    void SetUp() override
    {
        installProgramMenus();
        m_previous = Settings::shared();
        Settings::setShared(t.settings.get());
        // A fixed 16 bytes per line turns an offset into a row by plain division: 40000 / 16 is
        // row 2500 and 50000 / 16 is row 3125, both at slot 0.
        t.settings->setValue(QStringLiteral("hexViewBytesPerLine"), QStringLiteral("16"));
        delegate = std::make_unique<QuilvarApplicationDelegate>(*t.settings, ShellHooks(), &sink);
        controller = std::make_unique<QuilvarDocumentController>(*t.settings);
        QByteArray bytes;
        // The loop ends at the first size of 65536 or more; the truncate below then cuts the last
        // line to make the length exact.
        for (int k = 0; bytes.size() < 65536; ++k)
            bytes += "line " + QByteArray::number(k % 97) + " of the reference text\n";
        bytes.truncate(65536);
        reference = write(QStringLiteral("reference.txt"), bytes);
        // The generated text holds no '#', so both patches surely differ, and replacing bytes in
        // place keeps the two files equally long.
        bytes[40000] = '#';
        bytes[50000] = '#';
        candidate = write(QStringLiteral("candidate.txt"), bytes);
    }
    // The controller goes first and then the delegate, the reverse of their making; the former
    // shared settings come back when neither is left.
    void TearDown() override
    {
        controller.reset();
        delegate.reset();
        Settings::setShared(m_previous);
    }
    // The file is closed, and so flushed, when f goes out of scope, before the caller gets to use
    // the returned path.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Gives the first compare document in the controller's list, or null when there is none. With
    // several compares open it cannot say which is the newest; a test that needs that has to leave
    // out the ones it knew before.
    DiffDocument *compareDocument() const
    {
        for (DorvaneDocument *document : controller->documents())
            if (auto *diff = qobject_cast<DiffDocument *>(document))
                return diff;
        return nullptr;
    }

    DocumentControllerMenus documentMenus; // the bars get the controller's items
    TestSettings t;
    NoSink sink;
    std::unique_ptr<QuilvarApplicationDelegate> delegate;
    std::unique_ptr<QuilvarDocumentController> controller;
    QTemporaryDir folder;
    QString reference, candidate;

private:
    // The shared settings that SetUp found; only borrowed, never deleted here.
    Settings *m_previous = nullptr;
};

// Removes each &, a doubled one too, so that labels compare as the user reads them, whichever
// letter carries the mnemonic.
QString stripped(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// Clicks the menu title in the window's menu bar and then the item in the opened menu.
void clickMenuItem(QMainWindow *window, const QString &title, const QString &item)
{
    QMenuBar *bar = window->menuBar();
    QMenu *menu = MainMenu::menuTitled(bar, title);
    // A fatal assertion ends only this helper; the calling test runs on and fails at its own next
    // check.
    ASSERT_NE(menu, nullptr) << title.toStdString();
    // A menu title is not a widget of its own, so the click goes to the bar, at the centre of the
    // title's rectangle. The item below is clicked in the same way inside the menu.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    ASSERT_TRUE(waitUntil([menu] { return menu->isVisible(); })) << title.toStdString();
    for (QAction *action : menu->actions())
        if (stripped(action->text()) == item) {
            // A click on a disabled item would do nothing, and the failure would show up only
            // later, as a dialog that never opens.
            ASSERT_TRUE(action->isEnabled()) << item.toStdString();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            return;
        }
    // Reached only when no text matched, since a match leaves the function from inside the loop.
    FAIL() << "no item " << item.toStdString();
}

// Types path into the file name field of the open dialog titled title and presses Return.
void chooseInOpenDialog(const QString &title, const QString &path)
{
    QFileDialog *dialog = nullptr;
    // The dialog may appear some time after the click that asked for it, so the search is
    // repeated. With several file dialogs visible the last in the list would be taken; the title
    // check below tells a wrong one apart.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(widget); d && d->isVisible())
                dialog = d;
        return dialog != nullptr;
    })) << "no open dialog " << title.toStdString();
    EXPECT_EQ(dialog->windowTitle().toStdString(), title.toStdString());
    // fileNameEdit and buttonBox are object names inside Qt's own file dialog, so this works with
    // the widget dialog and not with a platform's native one.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // The dialog takes the typed name as typed only while its field has the focus.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    name->setFocus();
    ASSERT_TRUE(waitUntil([name] { return name->hasFocus(); }));
    QTest::keyClicks(name, path);
    // The dialog's list loads in the background; Open takes the name once it is listed.
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    QPushButton *open = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(waitUntil([open] { return open->isEnabled(); })) << "Open stays off";
    // Completion could have altered the field while the list was loading; this shows that Return
    // will commit exactly what was typed.
    EXPECT_EQ(name->text().toStdString(), path.toStdString());
    const QPointer<QFileDialog> closes = dialog; // it goes when it closes
    // The guarded pointer turns null if the dialog is deleted, so the check holds whether closing
    // deletes the dialog or only hides it.
    const auto closed = [closes] { return !closes || !closes->isVisible(); };
    // The completer's list can pop up once the folder is listed and take a Return for itself.
    const QDeadlineTimer deadline(std::chrono::seconds(20));
    // Each round sends one Return and gives the dialog a second to close, so a Return that the
    // completer took is repeated for about 20 seconds at most. The loop ends once the dialog has
    // closed, so name is not used after that.
    do {
        // Escape is sent to the popup itself; sent to the dialog it would cancel the choice.
        if (QWidget *completions = QApplication::activePopupWidget())
            QTest::keyClick(completions, Qt::Key_Escape); // closes the completer's list only
        QTest::keyClick(name, Qt::Key_Return);
    } while (!waitUntil(closed, std::chrono::seconds(1)) && !deadline.hasExpired());
    ASSERT_TRUE(closed()) << "still open";
}

// Offsets (from 0) where cmp -l finds the two files different.
std::vector<uint64_t> cmpOffsets(const QString &a, const QString &b)
{
    QProcess cmp;
    cmp.start(QStringLiteral("cmp"), {QStringLiteral("-l"), a, b});
    // cmp exits with 1 when the files differ, so only its finishing is checked and not its exit
    // code.
    EXPECT_TRUE(cmp.waitForFinished(10000));
    std::vector<uint64_t> offsets;
    // cmp -l prints one row per differing byte, beginning with the offset counted from 1: a row
    // that starts with 40001 becomes 40000. The row is trimmed because cmp may pad the number with
    // blanks, which would make the first field empty.
    for (const QByteArray &row : cmp.readAllStandardOutput().split('\n'))
        if (!row.trimmed().isEmpty())
            offsets.push_back(row.trimmed().split(' ').first().toULongLong() - 1);
    return offsets;
}

// Gives the state of one byte cell in a producer's row, or -1 when there is no such line or it
// holds no state for that slot. slot counts from 0 within the row and must not be negative, as
// only the upper end is checked.
int32_t cellState(LINE_PRODUCER *producer, uint64_t row, int32_t slot)
{
    LINE *line = nullptr;
    EXPECT_EQ(LineProducerQueryLine(producer, row, &line, nullptr), 0);
    return line && slot < line->ByteStates.cUsedEntries
               ? static_cast<const int32_t *>(line->ByteStates.pEntries)[slot]
               : -1;
}

// compares is how many compares must have been started by now. Without it the idle state left by
// the first compare would pass for the end of the second: just after a change on disk the
// indicator is still hidden and the old statistics are still there. A null d counts as not
// finished.
bool compareFinished(const DiffDocument *d, int compares)
{
    return d && d->comparesStarted() >= compares && d->progressIndicatorHidden() &&
           !d->statistics().isEmpty();
}

// Both panes show the row of offset at their top, and its cell there is a changed byte.
void expectTopRowHolds(DiffDocument &d, uint64_t offset)
{
    for (auto side : {DiffDocument::Reference, DiffDocument::Candidate}) {
        SCOPED_TRACE(side);
        HexView *pane = d.hexView(side);
        // Fatal, because the divisions by 16 below mean nothing at another width.
        ASSERT_EQ(pane->bytesPerLine(), 16);
        EXPECT_EQ(pane->topLine(), offset / 16);
        // The state is read from the diff producer at the row and slot of offset, so this checks
        // the compare's result and not the painted colours.
        EXPECT_EQ(cellState(d.diffProducer(side), offset / 16, int32_t(offset % 16)),
                  LINE_BYTE_STATE_DIFFERENT);
    }
}

// Here each side is asked for by itself: the reference by the menu item, the candidate by a click
// on its path control.
TEST_F(CompareEntryTest, NewCompareFromTheFileMenuWithBothFilesTypedIntoTheOpenDialog)
{
    QString error;
    DorvaneDocument *file = controller->openDocumentWithContentsOfURL(reference, true, &error);
    ASSERT_NE(file, nullptr) << error.toStdString();
    // The menu is worked with the mouse, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file->window()));
    clickMenuItem(file->window(), QStringLiteral("File"), QStringLiteral("New Compare"));
    chooseInOpenDialog(QStringLiteral("Select reference file"), reference);
    DiffDocument *d = compareDocument();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->fileUrl(DiffDocument::Reference).toStdString(), reference.toStdString());
    d->window()->resize(1000, 500);

    QTest::mouseClick(d->view()->pathControl(DiffDocument::Candidate), Qt::LeftButton);
    chooseInOpenDialog(QStringLiteral("Select candidate file"), candidate);
    ASSERT_TRUE(waitUntil([d] { return compareFinished(d, 1); }, std::chrono::seconds(20)))
        << "no compare";
    const QString shown = d->view()->statusBar()->statusLine()->text();
    // The byte counts cover both files together: 2 x 65536 = 131072 bytes, of which two changes of
    // one byte on either side make 4 unmatched and leave 131068 matched. Only the start of the
    // line is compared, because the rest is not the same in each run.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Insertions: 0   |   Deletions: 0   |   "
                                                "Changes: 2   |   Matched bytes: 131068   |   "
                                                "Unmatched bytes: 4   |")))
        << shown.toStdString();
    // cmp serves as an independent witness: its offsets must equal the patched ones before the
    // first of them is used to check the panes.
    const std::vector<uint64_t> differ = cmpOffsets(reference, candidate);
    ASSERT_EQ(differ, (std::vector<uint64_t>{40000, 50000}));
    expectTopRowHolds(*d, differ.front());
    saveScreenshot(d->window(), QStringLiteral("compare_new_from_file_menu"));
}

// Two files typed into the first dialog, quoted, are the reference and the candidate, each
// loaded as the candidate field loads it: a second regular file is compared (named from the
// home folder too), a named pipe is refused with the reason the candidate field gives, the
// reference shown.
TEST_F(CompareEntryTest, TwoFilesTypedIntoTheFirstDialogAreBothTaken)
{
    // A named pipe is an existing path without contents of its own, and opening one for reading
    // can wait until somebody writes to it.
    const QString pipe = folder.filePath(QStringLiteral("fifo1"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // The slash at the end keeps a neighbour such as /h/ab from passing as something inside /h/a.
    // It also lets mid() cut cleanly: with home /h/, the path /h/d/a becomes ~/d/a.
    const QString home = QDir::homePath() + QLatin1Char('/');
    // QTemporaryDir works in the system's temporary path, so the test has to be run with that path
    // inside the home folder; otherwise the row with ~ could not be built.
    ASSERT_TRUE(reference.startsWith(home)) << "the test's folder is in its home folder";
    const auto fromHome = [&](const QString &path) { return QLatin1String("~/") + path.mid(home.size()); };
    const QString compared = QStringLiteral("Insertions: 0   |   Deletions: 0   |   Changes: 2   |");
    // One row: the text to type, the candidate path the document must then have (empty when it is
    // refused), its display name, the start of its status line and the name for the screenshot.
    struct Typed {
        QString text, candidate, title, status, screenshot;
    };
    // The first two rows name the same files, in full and from ~, and must end alike; the third
    // puts the pipe in the candidate's place. The quotes are what parts several names in the
    // dialog's one field.
    const Typed typed[] = {
        {QStringLiteral("\"%1\" \"%2\"").arg(reference, candidate), candidate,
         QStringLiteral("reference.txt ↔ candidate.txt"), compared,
         QStringLiteral("compare_typed_two_files")},
        {QStringLiteral("\"%1\" \"%2\"").arg(fromHome(reference), fromHome(candidate)), candidate,
         QStringLiteral("reference.txt ↔ candidate.txt"), compared,
         QStringLiteral("compare_typed_two_files_from_home")},
        {QStringLiteral("\"%1\" \"%2\"").arg(reference, pipe), QString(),
         QStringLiteral("reference.txt"),
         QStringLiteral("Could not load '%1': \"fifo1\" is a named pipe, not a file.").arg(pipe),
         QStringLiteral("compare_typed_with_named_pipe")},
    };
    QString error;
    DorvaneDocument *file = controller->openDocumentWithContentsOfURL(reference, true, &error);
    ASSERT_NE(file, nullptr) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file->window()));
    for (const Typed &t : typed) {
        SCOPED_TRACE(t.text.toStdString());
        // The compare document of an earlier round could still be in the controller's list, so the
        // one found before the click is left out of the search below. The pointer is only
        // compared, never followed.
        const DiffDocument *before = compareDocument();
        clickMenuItem(file->window(), QStringLiteral("File"), QStringLiteral("New Compare"));
        chooseInOpenDialog(QStringLiteral("Select reference file"), t.text);
        DiffDocument *d = nullptr;
        for (DorvaneDocument *document : controller->documents())
            if (auto *diff = qobject_cast<DiffDocument *>(document); diff && diff != before)
                d = diff;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->fileUrl(DiffDocument::Reference).toStdString(), reference.toStdString());
        EXPECT_EQ(d->fileUrl(DiffDocument::Candidate).toStdString(), t.candidate.toStdString());
        // The row with the pipe ends without a candidate, so there is no compare to wait for and
        // its refusal is checked at once.
        if (!t.candidate.isEmpty())
            ASSERT_TRUE(waitUntil([d] { return compareFinished(d, 1); }, std::chrono::seconds(20)));
        const QString shown = d->view()->statusBar()->statusLine()->text();
        EXPECT_TRUE(shown.startsWith(t.status)) << shown.toStdString();
        // The reference must be there in full in all three rounds, also when the candidate was
        // refused.
        EXPECT_EQ(d->hexView(DiffDocument::Reference)->length(), 65536u);
        EXPECT_EQ(d->displayName(), t.title);
        saveScreenshot(d->window(), t.screenshot);
        d->close();
    }
}

// The open file's path becomes the reference, so a single dialog is enough. The second half
// changes the candidate on disk and expects another compare without anything done in the window.
TEST_F(CompareEntryTest, CompareWithAFileDocumentAsksOnlyForTheCandidateAndFollowsTheDisk)
{
    QString error;
    DorvaneDocument *file = controller->openDocumentWithContentsOfURL(reference, true, &error);
    ASSERT_NE(file, nullptr) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file->window()));
    clickMenuItem(file->window(), QStringLiteral("File"), QStringLiteral("Compare With…"));
    chooseInOpenDialog(QStringLiteral("Select candidate file"), candidate);
    DiffDocument *d = compareDocument();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->fileUrl(DiffDocument::Reference).toStdString(), reference.toStdString());
    EXPECT_EQ(d->fileUrl(DiffDocument::Candidate).toStdString(), candidate.toStdString());
    d->window()->resize(1000, 500);
    ASSERT_TRUE(waitUntil([d] { return compareFinished(d, 1); }, std::chrono::seconds(20)));
    expectTopRowHolds(*d, 40000);
    EXPECT_TRUE(d->statistics().contains(QStringLiteral("Changes: 2   |")))
        << d->statistics().toStdString();
    saveScreenshot(d->window(), QStringLiteral("compare_with_file_document"));

    // The user scrolls; another program changes a third byte; the panes keep their row.
    d->hexView(DiffDocument::Candidate)->setTopLine(100);
    QFile changed(candidate);
    // ReadWrite keeps the contents; WriteOnly alone would empty the file first.
    ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
    // Offset 60000 lies away from the two earlier patches, so the byte written there makes a third
    // change, and the length stays 65536.
    changed.seek(60000);
    changed.write("#");
    // QFile buffers what is written; closing brings the byte to the file, where it can be noticed.
    changed.close();
    ASSERT_TRUE(waitUntil([d] { return compareFinished(d, 2); }, std::chrono::seconds(20)))
        << "the change on disk was not compared";
    EXPECT_TRUE(d->statistics().contains(QStringLiteral("Changes: 3   |")))
        << d->statistics().toStdString();
    // The differences are in rows 2500, 3125 and 3750, so a pane that jumped to one of them, or
    // back to the top, would not be at row 100.
    EXPECT_EQ(d->hexView(DiffDocument::Reference)->topLine(), 100u);
    EXPECT_EQ(d->hexView(DiffDocument::Candidate)->topLine(), 100u);
    saveScreenshot(d->window(), QStringLiteral("compare_after_change_on_disk"));
}

// The key goes to a file window, not to a compare window. Choosing candidate.txt as the reference
// tells the typed choice apart from the file that is already open in that window.
TEST_F(CompareEntryTest, CtrlShiftNMakesACompareFromAnyWindow)
{
    QString error;
    DorvaneDocument *file = controller->openDocumentWithContentsOfURL(reference, true, &error);
    ASSERT_NE(file, nullptr) << error.toStdString();
    file->window()->activateWindow();
    // A window's shortcuts work only while it is active, so the key has to wait for the
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(file->window()));
    QTest::keyClick(file->window(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    chooseInOpenDialog(QStringLiteral("Select reference file"), candidate);
    DiffDocument *d = compareDocument();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->fileUrl(DiffDocument::Reference).toStdString(), candidate.toStdString());
}

TEST_F(CompareEntryTest, StartWindowOffersNewCompare)
{
    // A local object, so it is gone before TearDown destroys the controller that its host was made
    // for.
    SimpleStartPanelController start(GreetingHost::forDocumentController(*controller));
    start.show();
    QPushButton *button = nullptr;
    // The button is looked up by its text without &, so the test does not depend on which letter
    // is the mnemonic.
    for (QPushButton *b : start.findChildren<QPushButton *>())
        if (stripped(b->text()) == QLatin1String("New Compare"))
            button = b;
    ASSERT_NE(button, nullptr);
    saveScreenshot(&start, QStringLiteral("compare_start_window"));
    QTest::mouseClick(button, Qt::LeftButton);
    chooseInOpenDialog(QStringLiteral("Select reference file"), reference);
    DiffDocument *d = compareDocument();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->fileUrl(DiffDocument::Reference).toStdString(), reference.toStdString());
    // Once the compare has been made, the start window must have stepped aside by itself.
    EXPECT_FALSE(start.isVisible());
}

} // namespace

namespace {

// The letter after the single & of text, or 0.
QChar mnemonic(const QString &text)
{
    // The bound keeps text[k + 1] in range, so an & at the very end counts for nothing. The first
    // & decides: "&File" gives f, and "A && B" gives the null character. Lower case makes N and n
    // count as one letter when duplicates are looked for.
    for (qsizetype k = 0; k + 1 < text.size(); ++k)
        if (text[k] == QLatin1Char('&'))
            return text[k + 1] == QLatin1Char('&') ? (++k, QChar()) : text[k + 1].toLower();
    return QChar();
}

// Closes every dialog that opens (modal ones too) and keeps their titles.
struct DialogCloser {
    QStringList titles;
    QTimer timer;
    DialogCloser()
    {
        // A timer still fires in the nested event loop of a modal dialog, which would otherwise
        // hold the test until somebody closed it.
        timer.setInterval(20);
        // The lambda holds this, and the timer that calls it is a member, so it cannot be called
        // once the struct is gone.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible()) {
                    // The title is taken before reject(), because a dialog may be set to delete
                    // itself on closing.
                    titles << dialog->windowTitle();
                    dialog->reject();
                }
        });
        timer.start();
    }
};

// What each item of the compare window's menus does, seen from outside.
enum class Effect { NewDocument, Dialog, Window, Submenu, Hook, Url, Disabled, ClosesWindow };
// path is matched exactly, so a row has to use the menu's own dots: some items end in the single
// character … and others in three full stops.
struct ItemEffect {
    const char *path; // "Menu/Item", & stripped
    Effect effect;
};
// The table is checked both ways: an item without a row fails the walk, and so does a row whose
// item is not met. The order of the rows does not matter, as each is looked up by its path.
const ItemEffect kCompareMenuEffects[] = {
    {"File/New", Effect::NewDocument},
    {"File/New Grammar", Effect::NewDocument},
    {"File/New Compare", Effect::NewDocument},
    {"File/Open…", Effect::Dialog},
    {"File/Open Recent", Effect::Submenu},
    {"File/Close", Effect::ClosesWindow},
    {"File/Save", Effect::Dialog},
    {"File/Save As…", Effect::Dialog},
    {"File/Revert to Saved", Effect::Disabled},
    {"File/Quit Quilvar Pro", Effect::Hook},
    {"Edit/Preferences…", Effect::Hook},
    {"Scripts/Script Editor", Effect::Hook},
    {"Scripts/Open Script Page...", Effect::Disabled},
    {"Help/Quilvar Pro Help", Effect::Url},
    {"Help/Quilvar Pro Manual", Effect::Url},
    {"Help/Quilvar Pro Web Site...", Effect::Disabled},
    {"Help/Grammars on the Web Site...", Effect::Disabled},
    {"Help/Scripts on the Web Site...", Effect::Disabled},
    {"Help/Questions and Answers...", Effect::Disabled},
    {"Help/Report an Issue...", Effect::Disabled},
    {"Help/Sign Up for the Newsletter...", Effect::Disabled},
    {"Help/Follow Quilvar Pro on Twitter...", Effect::Disabled},
    {"Help/Send Feedback...", Effect::Disabled},
    {"Help/Check for Updates...", Effect::Disabled},
    {"Help/Create Command-Line Link…", Effect::Window},
    {"Help/About Quilvar Pro", Effect::Dialog},
};

// Every menu of the compare window opened with Alt and its letter, every item reached with
// its letter and the enabled ones triggered, each with the effect the table names.
TEST_F(CompareEntryTest, CompareWindowMenusWalkByMnemonics)
{
    int hooks = 0;
    QList<QUrl> urls;
    ShellHooks filled;
    // Each hook only leaves a mark, so no preferences, script editor or browser come up, and the
    // walk recognises a trigger by a count that has grown.
    filled.showPreferences = [&] { ++hooks; };
    filled.openScriptEditor = [&] { ++hooks; };
    filled.closeAllDocuments = [&] { ++hooks; return false; }; // the user keeps the windows
    filled.openUrl = [&](const QUrl &url) { urls << url; return true; };
    delegate.reset(); // one delegate at a time: the hub goes with it
    delegate = std::make_unique<QuilvarApplicationDelegate>(*t.settings, filled, &sink);
    // This chooser never calls back, so New Compare makes its document without a file dialog.
    HookGuard chooser(DiffDocument::fileChooser(), [](DiffDocument &, const QString &,
                                                      std::function<void(const QStringList &)>) {});
    auto *d = qobject_cast<DiffDocument *>(controller->newDiffDocument(reference));
    ASSERT_NE(d, nullptr);
    QMainWindow *window = d->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // From here to the end of the test each visible dialog is noted and rejected, so it is started
    // only when the compare window is up and active.
    DialogCloser closer;
    std::set<QString> walked;
    QAction *close = nullptr;
    std::set<QChar> titles;
    for (QAction *title : window->menuBar()->actions()) {
        QMenu *menu = title->menu();
        if (!menu)
            continue;
        const QChar key = mnemonic(title->text());
        SCOPED_TRACE(title->text().toStdString());
        // Without a letter there is no key to send, so the walk cannot go on.
        ASSERT_FALSE(key.isNull()) << "no mnemonic";
        // insert().second is false when the letter is already in the set; two titles that share a
        // letter would leave Alt and that letter ambiguous.
        EXPECT_TRUE(titles.insert(key).second) << "mnemonic used twice";
        std::set<QChar> letters;
        for (QAction *item : menu->actions()) {
            if (item->isSeparator())
                continue;
            // For example, the title "&File" and the item "&New" give File/New.
            const QString path = stripped(title->text()) + u'/' + stripped(item->text());
            SCOPED_TRACE(path.toStdString());
            const QChar letter = mnemonic(item->text());
            ASSERT_FALSE(letter.isNull()) << "no mnemonic";
            EXPECT_TRUE(letters.insert(letter).second) << "mnemonic used twice in the menu";
            const auto *row = std::find_if(std::begin(kCompareMenuEffects),
                                           std::end(kCompareMenuEffects),
                                           [&](const ItemEffect &e) { return path == e.path; });
            ASSERT_NE(row, std::end(kCompareMenuEffects)) << "an item without an effect";
            walked.insert(path);
            // The menu is opened anew for each item, since the one before has closed it. Qt's key
            // codes for A to Z are the capital letters' own codes, so the mnemonic f becomes
            // Qt::Key_F.
            QTest::keyClick(window, Qt::Key(key.toUpper().unicode()), Qt::AltModifier);
            ASSERT_TRUE(waitUntil([menu] { return menu->isVisible(); })) << "menu not opened";
            // The set holds one letter only at the menu's first item, which gives one screenshot
            // per menu.
            if (letters.size() == 1)
                saveScreenshot(menu, QStringLiteral("compare_menu_") + stripped(title->text()));
            EXPECT_EQ(item->isEnabled(), row->effect != Effect::Disabled);
            // Close would take away the window the walk runs in. It counts as walked, its menu is
            // shut with Escape, and the action is kept for the end of the test.
            if (row->effect == Effect::ClosesWindow) {
                close = item; // last: the window goes
                QTest::keyClick(menu, Qt::Key_Escape);
                continue;
            }
            // Documents, dialogs, hook calls and addresses pile up during the walk, so each effect
            // is judged by growth since this point and not by a fixed number.
            const qsizetype documents = controller->documents().size();
            const int dialogs = int(closer.titles.size()), before = hooks;
            // The windows visible now, the open menu among them; the Window effect looks for one
            // that is not in this list.
            QWidgetList shownBefore;
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (widget->isVisible())
                    shownBefore << widget;
            const qsizetype opened = urls.size();
            // In an open menu the bare letter is enough. A disabled item gets its letter as well,
            // but its case below has nothing to wait for.
            QTest::keyClick(menu, Qt::Key(letter.toUpper().unicode()));
            switch (row->effect) {
            case Effect::NewDocument:
                EXPECT_TRUE(waitUntil([&] { return controller->documents().size() > documents; }));
                break;
            case Effect::Dialog:
                EXPECT_TRUE(waitUntil([&] { return closer.titles.size() > dialogs; }));
                break;
            case Effect::Window: {
                QWidget *shown = nullptr;
                // Menus are left out, since they are top-level widgets too and would pass for a
                // new window.
                EXPECT_TRUE(waitUntil([&] {
                    for (QWidget *widget : QApplication::topLevelWidgets())
                        if (widget->isVisible() && !shownBefore.contains(widget) &&
                            !qobject_cast<QMenu *>(widget))
                            shown = widget;
                    return shown != nullptr;
                }));
                if (shown)
                    shown->close();
                break;
            }
            case Effect::Submenu:
                EXPECT_TRUE(waitUntil([item] { return item->menu()->isVisible(); }));
                // Escape goes to the submenu; if the menu it hangs from stays open, that one is
                // closed below.
                QTest::keyClick(item->menu(), Qt::Key_Escape);
                break;
            case Effect::Hook:
                EXPECT_TRUE(waitUntil([&] { return hooks > before; }));
                break;
            case Effect::Url:
                EXPECT_TRUE(waitUntil([&] { return urls.size() > opened; }));
                break;
            case Effect::Disabled:
            case Effect::ClosesWindow:
                break;
            }
            // A triggered item closes its menu, but a disabled one or a submenu can leave it open,
            // and the next Alt key needs a closed menu to start from.
            if (menu->isVisible())
                QTest::keyClick(menu, Qt::Key_Escape);
            ASSERT_TRUE(waitUntil([menu] { return !menu->isVisible(); }));
            // New documents and dialogs take the activation with them; the next Alt key must find
            // the compare window active again.
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        }
    }
    // walked holds only paths that have a row, so equal sizes mean that no row was left over.
    EXPECT_EQ(walked.size(), std::size(kCompareMenuEffects)) << "a table row without its item";
    ASSERT_NE(close, nullptr);
    // Comes after the walk, because nothing more can be sent to the window once it has closed.
    close->trigger();
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
}

} // namespace
