/*
 * Drives the application delegate through launch, untitled documents, settings changes, menu
 * scripts and quit, with hooks that record calls in place of the rest of the program. The fixture
 * puts its own settings in the shared place; a test fills hooks and settings, calls start() to
 * build the delegate, then acts through delegate, application or menu and compares what was
 * recorded. Scripts run on after the call that starts them, so those tests wait until the delegate
 * has no ScriptRun child left before they read the log.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "hookguard.h"
#include "scripts.h"
#include "shell/DorvaneApplication.h"
#include "shell/EngineString.h"
#include "shell/MainMenu.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/ScriptRun.h"
#include "pythonholder.h"
#include "trace.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

class NoSink : public NotificationSink {
public:
    void deliver(const QString &, const QString &, const QString &) override {}
};

// A delegate over settings of the test's own, with hooks the test fills in first.
class DelegateTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The shared settings are process-wide, so the previous pointer is kept and put back in
        // TearDown for the tests that follow.
        m_previous = Settings::shared();
        Settings::setShared(t.settings.get());
        // Links are recorded and reported as opened, so no browser or mail program starts.
        hooks.openUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
    }
    void TearDown() override
    {
        // The delegate goes first, while the settings it was built on are still the shared ones.
        delegate.reset();
        Settings::setShared(m_previous);
    }
    // Building the delegate is kept out of SetUp so that a test can first fill the hooks and store
    // the settings that a start should find.
    QuilvarApplicationDelegate &start()
    {
        delegate = std::make_unique<QuilvarApplicationDelegate>(*t.settings, hooks, &sink);
        return *delegate;
    }
    static DorvaneApplication *app() { return qobject_cast<DorvaneApplication *>(qApp); }
    // Looks an item up by its visible text. The mnemonic marks are removed from the copy that
    // text() returns, so the action itself keeps its key. Gives null when either the menu or the
    // item is missing; the text must match whole, including trailing dots.
    QAction *menuAction(QMenuBar *bar, const QString &menu, const QString &text)
    {
        QMenu *found = MainMenu::menuTitled(bar, menu);
        if (!found)
            return nullptr;
        for (QAction *action : found->actions())
            if (action->text().remove(QLatin1Char('&')) == text)
                return action;
        return nullptr;
    }

    TestSettings t;
    ShellHooks hooks;
    NoSink sink;
    QList<QUrl> opened;
    std::unique_ptr<QuilvarApplicationDelegate> delegate;

private:
    Settings *m_previous = nullptr;
};

} // namespace

// Runs one quit that is accepted and one that is refused. The terminating flag must be on while
// the documents close and off again after either outcome, since the application object outlives
// both quits.
TEST_F(DelegateTest, QuitStoresTheFileDocumentsAndEndsUnlessCancelled)
{
    bool closeAnswer = true;
    bool terminatingWhileClosing = false;
    // The empty address between the two files stands for a document without a file. Three
    // addresses go in and two come out in the stored list, in the same order.
    hooks.openDocumentUrls = [] {
        return QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/data/one.bin")), QUrl(),
                           QUrl::fromLocalFile(QStringLiteral("/data/two.png"))};
    };
    hooks.closeAllDocuments = [&] {
        terminatingWhileClosing = app()->terminating();
        return closeAnswer;
    };
    start();
    EXPECT_TRUE(app()->terminate());
    EXPECT_TRUE(terminatingWhileClosing);
    EXPECT_FALSE(app()->terminating());
    EXPECT_EQ(t.settings->value(QStringLiteral("recentlyOpenedFiles")).toStringList(),
              QStringList({QStringLiteral("file:///data/one.bin"),
                           QStringLiteral("file:///data/two.png")}));

    closeAnswer = false;
    // Cleared so that the second quit has to set it again; the value left from the first would
    // pass the check by itself.
    terminatingWhileClosing = false;
    EXPECT_FALSE(app()->terminate());
    EXPECT_TRUE(terminatingWhileClosing);
    EXPECT_FALSE(app()->terminating());
}

// A quit from the main loop writes the settings to disk before any document closes, and the
// windows' waits for work that does not stop share one bound from the quit's start: what
// each close may wait shrinks and does not come back for the windows deleted afterwards. A
// quit that is cancelled gives every close its own bound again.
TEST_F(DelegateTest, QuitWritesTheSettingsFirstAndItsWindowsShareOneBound)
{
    using namespace std::chrono_literals;
    // The wait a close would ask for by itself. Outside a quit closeWait() hands it back
    // unchanged, which the test checks before the first quit and after the cancelled one.
    const std::chrono::milliseconds own = 10s;
    bool written = false;
    std::chrono::milliseconds duringClose{};
    bool closeAnswer = true;
    hooks.openDocumentUrls = [] {
        return QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/data/one.bin"))};
    };
    hooks.closeAllDocuments = [&] {
        QFile ini(t.iniPath); // its bytes: the process's settings objects share what they hold
        written = ini.open(QIODevice::ReadOnly) &&
                  ini.readAll().contains("recentlyOpenedFiles=file:///data/one.bin");
        // Sampled inside the hook, the only moment at which the quit is under way and the
        // documents are being closed.
        duringClose = DorvaneApplication::closeWait(own);
        return closeAnswer;
    };
    start();
    EXPECT_EQ(DorvaneApplication::closeWait(own), own);
    bool quitting = false;
    QEventLoop loop; // as the program's main loop, which the quit ends
    // The zero timer fires only once loop.exec() is running, so terminate() is called from inside
    // an event loop, as a quit from the menu would be.
    QTimer::singleShot(0, &loop, [&] {
        quitting = app()->terminate();
        loop.quit();
    });
    loop.exec();
    EXPECT_TRUE(quitting);
    EXPECT_TRUE(written) << "the settings were not on disk when the documents closed";
    // Some of the bound is left when the documents close, and never more than the whole of it, as
    // the count starts with the quit.
    EXPECT_LE(duringClose, std::chrono::milliseconds(DorvaneApplication::kQuitWait));
    EXPECT_GT(duringClose, 0ms);
    // After an accepted quit the bound keeps running down to zero rather than going back to 10
    // seconds. The 5 seconds on top of the bound are slack for a slow machine.
    EXPECT_TRUE(waitUntil([&] { return DorvaneApplication::closeWait(own) == 0ms; },
                          DorvaneApplication::kQuitWait + 5s))
        << "the quit's bound does not run out";

    closeAnswer = false; // a cancelled quit: the bound goes
    EXPECT_FALSE(app()->terminate());
    EXPECT_EQ(DorvaneApplication::closeWait(own), own);
}

TEST_F(DelegateTest, FirstStartShowsTheWelcomeWindowWithItsMenuBar)
{
    int closes = 0;
    // Answering false cancels the quit that the menu item starts below; the counter alone shows
    // that the quit reached the documents.
    hooks.closeAllDocuments = [&] {
        ++closes;
        return false;
    };
    QuilvarApplicationDelegate &d = start();
    d.applicationDidFinishLaunching();
    EXPECT_TRUE(d.appLaunched());
    // The launch has to create these four folders in the user's data folder.
    for (const char *folder : {"Grammars", "Scripts", "Encodings", "BackupFiles"})
        EXPECT_TRUE(QFileInfo(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                              QLatin1Char('/') + QLatin1String(folder))
                        .isDir())
            << folder;

    // The test never stores "OpenedDocumentPreviously", which is what leads to the welcome window
    // here; the next test sets it and gets the other start windows.
    EXPECT_TRUE(d.applicationOpenUntitledFile());
    QWidget *window = d.firstStartWindow();
    ASSERT_NE(window, nullptr);
    QMenuBar *bar = window->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Welcome to Quilvar Pro"));
    QAction *quit = menuAction(bar, QStringLiteral("File"), QStringLiteral("Quit Quilvar Pro"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_NE(menuAction(bar, QStringLiteral("Edit"), QStringLiteral("Preferences…")), nullptr);
    EXPECT_NE(menuAction(bar, QStringLiteral("Help"), QStringLiteral("About Quilvar Pro")), nullptr);
    saveScreenshot(window, QStringLiteral("first-start"));

    // Ties the menu item to the quit path: one trigger asks the documents to close exactly once.
    quit->trigger();
    EXPECT_EQ(closes, 1);
    // The notice closes the greeting windows once another window shows.
    Q_EMIT d.notifications().closeStartupPanel(nullptr);
    EXPECT_NE(d.firstStartWindow(), nullptr) << "the last window stays";
    // Any visible window will do as the other one; with it showing, the notice sent above may now
    // take effect.
    QMainWindow document;
    document.show();
    EXPECT_TRUE(waitUntil([&] {
        // Qt holds back deletions asked for with deleteLater() until control returns to a suitable
        // event loop. Sending those events here lets the window really go while the test is still
        // waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return d.firstStartWindow() == nullptr;
    }));
}

// Without recent documents the simple window shows, with two of them the full one. The third call,
// made with "ShowStartupPanel" off, adds nothing, so the list ends at two entries.
TEST_F(DelegateTest, LaterStartsShowTheStartWindowOfTheRightKind)
{
    QStringList shown;
    int recent = 0;
    hooks.showStartWindow = [&] { shown << QStringLiteral("start"); };
    hooks.showSimpleStartWindow = [&] { shown << QStringLiteral("simple"); };
    hooks.recentDocumentCount = [&] { return recent; };
    hooks.maximumRecentDocumentCount = [] { return 10; };
    // Marks the user as someone who has opened a document before, which rules out the welcome
    // window; the last check confirms that none was made.
    t.settings->setValue(QStringLiteral("OpenedDocumentPreviously"), true);
    QuilvarApplicationDelegate &d = start();
    d.applicationOpenUntitledFile();
    recent = 2;
    d.applicationOpenUntitledFile();
    t.settings->setValue(QStringLiteral("ShowStartupPanel"), false);
    d.showStartPanel();
    EXPECT_EQ(shown, QStringList({QStringLiteral("simple"), QStringLiteral("start")}));
    EXPECT_EQ(d.firstStartWindow(), nullptr);
}

// A failed untitled document is logged and shown to the user.
TEST_F(DelegateTest, FailedUntitledDocumentIsShownAndLogged)
{
    int made = 0;
    // The hook returns the error text; this one reports a failure and counts how often a document
    // was tried.
    hooks.openUntitledDocument = [&] {
        ++made;
        return QStringLiteral("disk full");
    };
    // These two settings together lead past the welcome window and past the start window, so that
    // the call goes on to make an untitled document.
    t.settings->setValue(QStringLiteral("OpenedDocumentPreviously"), true);
    t.settings->setValue(QStringLiteral("ShowStartupPanel"), false);
    QuilvarApplicationDelegate &d = start();
    // Attached before the call, because the destination has to be in place when the error is
    // logged.
    RecordingDestination log;
    d.log().attachDestination(log.destination);
    d.applicationOpenUntitledFile();
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(log.hasText("Error creating document: 'disk full'"));
    QMessageBox *box = nullptr;
    // The call has already returned while the box is still up, so it does not block; the box is
    // found among the visible top-level windows.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
            box = b;
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(QStringLiteral("disk full")));
    // Closed here so that later tests do not find it among the top-level windows.
    box->close();
}

// The trace follows "TraceLevel" only when it changes, clamped to the trace's levels.
TEST_F(DelegateTest, TraceFollowsChangesOfTraceLevel)
{
    // The trace starts at fatal only, and the setting already holds 3 when the delegate is built.
    // That the first information line is missing shows that the stored value is not applied at
    // start.
    TraceSetLevel(nullptr, TRACE_LEVEL_FATAL);
    t.settings->setValue(QStringLiteral("TraceLevel"), 3);
    start();
    TraceFileMark mark;
    TraceInfo(nullptr, "tests/ui", 1, "probe at start");
    // 7 is above the highest level and still lets information lines through.
    t.settings->setValue(QStringLiteral("TraceLevel"), 7);
    TraceInfo(nullptr, "tests/ui", 2, "probe at seven");
    // -5 is clamped to off, where even a fatal line is dropped.
    t.settings->setValue(QStringLiteral("TraceLevel"), -5);
    TraceFatal(nullptr, "tests/ui", 3, "probe when off");
    // The level belongs to the process, so it is put back for later tests before any check runs.
    TraceSetLevel(nullptr, TRACE_LEVEL_FATAL);
    const std::string text = mark.since();
    EXPECT_EQ(text.find("probe at start"), std::string::npos) << text;
    // The 2 in the expected text is the line number handed to TraceInfo above, padded by the
    // trace's own layout.
    EXPECT_NE(text.find("  tests/ui     2 INFO probe at seven"), std::string::npos) << text;
    EXPECT_EQ(text.find("probe when off"), std::string::npos) << text;
}

namespace {

struct ScriptCase {
    const char *name;
    SCRIPT_LANGUAGE language;
    const char *source;
    // False for the sources whose parameter list is cut short: they do not parse, so "init" never
    // exists and the failure must be traced.
    bool runs;
};

const ScriptCase kScriptCases[] = {
    {"lua_init", SCRIPT_LANGUAGE_LUA, "function init()\n  print('init ran')\nend\n", true},
    {"python_init", SCRIPT_LANGUAGE_PYTHON, "def init():\n    print('init ran')\n", true},
    {"lua_broken", SCRIPT_LANGUAGE_LUA, "function init(\n", false},
    {"python_broken", SCRIPT_LANGUAGE_PYTHON, "def init(:\n", false},
};

// DelegateTest is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class RunScript : public DelegateTest, public testing::WithParamInterface<ScriptCase> {};

} // namespace

// A script of the scripts menu runs "init" with its output in the application log; a failure
// is traced and nothing is shown.
TEST_P(RunScript, RunsInitIntoTheApplicationLog)
{
    const ScriptCase &c = GetParam();
    QuilvarApplicationDelegate &d = start();
    RecordingDestination log;
    d.log().attachDestination(log.destination);
    SCRIPT *script = nullptr;
    ASSERT_EQ(ScriptCreate(&script), 0);
    const EngineString source = EngineString::fromQString(QString::fromUtf8(c.source));
    ASSERT_EQ(ScriptSetSource(script, source.handle()), 0);
    ASSERT_EQ(ScriptSetLanguage(script, c.language), 0);
    ASSERT_EQ(ScriptSetType(script, SCRIPT_TYPE_GENERIC), 0);
    // Counted before the run and compared at the end, so a message box left open by a failing
    // script would show up as one window more.
    const int windows = QApplication::topLevelWidgets().size();
    TraceFileMark mark;
    d.runScript(script);
    // The test gives up its script straight after the start, possibly before "init" has run, so
    // the run may not depend on the caller keeping it.
    EXPECT_EQ(ScriptDestroy(script), 0);
    // A ScriptRun lives as a child of the delegate while its script is at work. Once none is left,
    // the log and the trace are complete enough to read; reading earlier would race with the
    // script.
    ASSERT_TRUE(waitUntil([&] { return d.findChildren<ScriptRun *>().isEmpty(); },
                          std::chrono::seconds(60)));
    bool printed = false;
    for (const auto &m : log.messages)
        printed = printed || m.text.find("init ran") != std::string::npos;
    EXPECT_EQ(printed, c.runs);
    // The trace names the ScriptRun source exactly when the script was meant to fail, so a clean
    // run must leave no such line.
    EXPECT_EQ(mark.since().find("ui/shell/ScriptRun") != std::string::npos, !c.runs)
        << mark.since();
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
}

INSTANTIATE_TEST_SUITE_P(Delegate, RunScript, testing::ValuesIn(kScriptCases),
                         [](const auto &i) { return std::string(i.param.name); });

// While another script holds Python, a script of the scripts menu leaves the window thread at
// once, the Messages window says what it waits for, and it runs once Python is free.
TEST_F(DelegateTest, AScriptsMenuScriptWaitsForPythonOffTheWindowThread)
{
    QuilvarApplicationDelegate &d = start();
    RecordingDestination log;
    d.log().attachDestination(log.destination);
    SCRIPT *script = nullptr;
    ASSERT_EQ(ScriptCreate(&script), 0);
    const EngineString source =
        EngineString::fromQString(QStringLiteral("def init():\n    print('init ran')\n"));
    ASSERT_EQ(ScriptSetSource(script, source.handle()), 0);
    ASSERT_EQ(ScriptSetLanguage(script, SCRIPT_LANGUAGE_PYTHON), 0);
    ASSERT_EQ(ScriptSetType(script, SCRIPT_TYPE_GENERIC), 0);
    const EngineString name = EngineString::fromQString(QStringLiteral("Gen"));
    ASSERT_EQ(ScriptSetName(script, name.handle()), 0);
    const auto logged = [&](const char *text) {
        for (const auto &m : log.messages)
            if (m.text.find(text) != std::string::npos)
                return true;
        return false;
    };
    // Takes Python before the script starts, so the script is bound to find it in use.
    PythonHolder holder;
    d.runScript(script);
    // If runScript() had waited for Python, it could not have returned while the holder still has
    // it.
    EXPECT_TRUE(holder.holds()) << "the window thread waited for Python";
    EXPECT_EQ(ScriptDestroy(script), 0);
    // The wait processes events, and the message must arrive while Python is still held; the
    // checks below then prove that "init" has not run yet.
    EXPECT_TRUE(waitUntil([&] { return logged("Script 'Gen' waits for a running script to end"); },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(holder.holds());
    EXPECT_FALSE(logged("init ran"));
    // From here the script can go on; its ScriptRun disappears after "init" has printed.
    holder.release();
    EXPECT_TRUE(waitUntil([&] { return d.findChildren<ScriptRun *>().isEmpty(); },
                          std::chrono::seconds(60)));
    EXPECT_TRUE(logged("init ran"));
}

// The menu bar is created while both settings are missing, so its two items start disabled.
// Storing the values later must enable the existing items, without a new menu bar.
TEST_F(DelegateTest, AddressItemsFollowTheirSettings)
{
    QuilvarApplicationDelegate &d = start();
    QWidget window;
    QMenuBar *bar = MainMenu::create(&window, d);
    QAction *site = menuAction(bar, QStringLiteral("Help"), QStringLiteral("Quilvar Pro Web Site..."));
    QAction *feedback = menuAction(bar, QStringLiteral("Help"), QStringLiteral("Send Feedback..."));
    ASSERT_NE(site, nullptr);
    ASSERT_NE(feedback, nullptr);
    EXPECT_FALSE(site->isEnabled());
    EXPECT_FALSE(feedback->isEnabled());

    t.settings->setValue(QStringLiteral("WebSiteURL"), QStringLiteral("http://127.0.0.1:9/site"));
    t.settings->setValue(QStringLiteral("FeedbackEMail"), QStringLiteral("team@example.org"));
    EXPECT_TRUE(site->isEnabled());
    site->trigger();
    feedback->trigger();
    menuAction(bar, QStringLiteral("Help"), QStringLiteral("Quilvar Pro Help"))->trigger();
    menuAction(bar, QStringLiteral("Help"), QStringLiteral("Quilvar Pro Manual"))->trigger();
    // The four triggers each reach the openUrl hook once, in the order called: site, feedback,
    // help, manual. The index checks below rely on that order.
    ASSERT_EQ(opened.size(), 4);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("http://127.0.0.1:9/site")));
    // Compared in encoded form, since the spaces of the subject have to reach the mail program as
    // %20.
    EXPECT_EQ(opened[1].toEncoded(),
              QByteArray("mailto:team@example.org?subject=Feedback%20on%20Quilvar%20Pro"));
    EXPECT_EQ(opened[2].fileName(), QStringLiteral("index.html"));
    EXPECT_EQ(opened[2].fragment(), QStringLiteral("Quilvar_Help"));
    // The manual has to be a file that really exists on disk, not merely a well-formed address.
    EXPECT_TRUE(QFileInfo(opened[3].toLocalFile()).isFile()) << opened[3].toString().toStdString();
}

// Other modules' items join every new menu bar.
TEST_F(DelegateTest, ContributorsAddTheirItems)
{
    // A contributor stays for the process: this one adds its item only while the test runs.
    static bool probing = false;
    // The static initializer runs once per process, so repeating the test in the same run does not
    // register a second contributor.
    static const bool added = [] {
        // The contributor outlives this test and therefore captures nothing; it reads the static
        // flag, which is still there for later menu bars.
        MainMenu::addContributor([](QMenuBar *bar, QWidget *) {
            if (probing)
                MainMenu::menuTitled(bar, QStringLiteral("File"))->addAction(QStringLiteral("Open Probe"));
        });
        return true;
    }();
    (void)added;
    HookGuard probe(probing, true);
    QuilvarApplicationDelegate &d = start();
    QWidget window;
    EXPECT_NE(menuAction(MainMenu::create(&window, d), QStringLiteral("File"), QStringLiteral("Open Probe")),
              nullptr);
}

// The launch fills the installed-grammar menu and shows the download menu only when
// "ShowRemoteGrammars" is on; later changes of the setting show or hide it.
TEST_F(DelegateTest, GrammarMenusFollowShowRemoteGrammars)
{
    int filled = 0;
    std::vector<bool> shown;
    hooks.fillInstalledGrammarMenu = [&] { ++filled; };
    hooks.showGrammarDownloadMenu = [&](bool on) { shown.push_back(on); };
    t.settings->setValue(QStringLiteral("ShowRemoteGrammars"), false);
    QuilvarApplicationDelegate &d = start();
    d.showMainApplicationWindow();
    // With the setting off the launch does not call the hook at all, not even with false.
    EXPECT_TRUE(shown.empty());
    t.settings->setValue(QStringLiteral("ShowRemoteGrammars"), true);
    d.showMainApplicationWindow();
    t.settings->setValue(QStringLiteral("ShowRemoteGrammars"), false);
    EXPECT_EQ(filled, 2);
    // The first true comes from switching the setting on, the second from the launch that follows,
    // and the false from switching it off. The installed grammars are filled by the two launches
    // only.
    EXPECT_EQ(shown, std::vector<bool>({true, true, false}));
}

// Help > About opens a box wide enough for its title beside the window manager's icon and
// buttons (a title bar needs about 150 pixels of them).
TEST_F(DelegateTest, TheAboutBoxIsWideEnoughForItsTitle)
{
    QuilvarApplicationDelegate &d = start();
    QMainWindow window;
    QMenuBar *bar = MainMenu::create(&window, d);
    window.setMenuBar(bar);
    QAction *about = menuAction(bar, QStringLiteral("Help"), QStringLiteral("About Quilvar Pro"));
    ASSERT_NE(about, nullptr);
    QString title;
    int width = 0, needed = 0;
    // Scheduled before the trigger, because the trigger returns only after the box has closed. The
    // callback runs in the box's own event loop, measures it and accepts it.
    QTimer::singleShot(0, &window, [&] {
        ASSERT_TRUE(waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // The width is read only once the window is on screen and laid out.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        title = box->windowTitle();
        width = box->width();
        // The title's width in the box's font plus the 150 pixels: a title of 120 pixels would
        // need a box of at least 270.
        needed = box->fontMetrics().horizontalAdvance(title) + 150;
        saveScreenshot(box, QStringLiteral("about-box"));
        box->accept();
    });
    about->trigger();
    EXPECT_EQ(title, QStringLiteral("About Quilvar Pro"));
    EXPECT_GE(width, needed);
}

// Entries of a list menu (recent files, grammars) each get a key of their own: 1 to 9, then A
// to Z; further entries are numbered without one.
TEST(MenuEntries, EachEntryHasAKeyOfItsOwnWhileTheyLast)
{
    // The rows sit on the borders: 9 is the last digit, 10 the first letter, 35 the last (10 +
    // 25), and 36 has no key left. In "R&D" the ampersand is doubled, because Qt would otherwise
    // take it as the mark of a second key.
    const struct {
        int number;
        const char *title, *text;
    } rows[] = {{1, "PNG", "&1 PNG"},     {9, "GZIP", "&9 GZIP"}, {10, "TAR", "&A TAR"},
                {35, "Last", "&Z Last"}, {36, "More", "36 More"}, {2, "R&D", "&2 R&&D"}};
    for (const auto &row : rows)
        EXPECT_EQ(MainMenu::numberedTitle(row.number, QString::fromLatin1(row.title)),
                  QString::fromLatin1(row.text));
}
