// The message log: messages through the engine's log into the table, the severity filter,
// updates held back during a run, copy and go to, and the three presentations in a small
// host window that stands in for a document window (a vertical split with a lower pane).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QSplitter>
#include <QTest>

#include <thread>
#include <vector>

#include "file/SelectionController.h"
#include "log.h"
#include "shell/ApplicationLog.h"
#include "shell/LogMessage.h"
#include "shell/MessageDialogController.h"
#include "shell/MessageTableView.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

// A log whose destination is a controller's, with one source, as a document sets it up.
struct EngineLog {
    // Attaches the source and the controller's destination to one log, so a message sent through
    // the source travels by the log to the controller. A constructor can't hold gtest's ASSERT
    // macros, so a failing step is only recorded and the next one still runs.
    explicit EngineLog(MessageDialogController &controller)
    {
        EXPECT_EQ(LogCreate(&log), 0);
        // The log must let everything through, odd severities too: the filter tests rely on the
        // controller's own mask being what drops a message.
        EXPECT_EQ(LogSetSeverityMask(log, LOG_MASK_ALL | LOG_MASK_SEVERITIES), 0);
        EXPECT_EQ(LogSrcCreate(&source), 0);
        EXPECT_EQ(LogAttachSrc(log, source), 0);
        EXPECT_EQ(LogAttachDest(log, controller.logDest()), 0);
    }
    // The destination isn't released here, since it came from the controller. The source goes
    // first, while the log it is attached to still exists.
    ~EngineLog()
    {
        LogSrcDestroy(source);
        LogDestroy(log);
    }
    void message(LOG_SEVERITY severity, const char *text, const LOG_POS *position = nullptr,
                 const char *tag = "PRS", int number = 7, unsigned flags = 0)
    {
        // The text goes in as an argument of "%s", so a percent sign in it is not read as a
        // format.
        EXPECT_EQ(LogSrcMessage(source, flags, position, tag, number, severity, "%s", text), 0);
    }
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
};

// The window of a document as far as its log needs one: content above, the log pane below.
struct HostWindow {
    // Shown and exposed before any test reads it, because the splitter's sizes are real only after
    // a layout. The window owns the splitter and the splitter owns both panes, so the raw pointers
    // need no delete.
    HostWindow()
    {
        window.resize(800, 600);
        split = new QSplitter(Qt::Vertical);
        split->addWidget(new QLabel(QStringLiteral("document view")));
        pane = new QWidget;
        split->addWidget(pane);
        window.setCentralWidget(split);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Index 1 is the pane, added second. QSplitter reports 0 for a collapsed or hidden widget, so
    // 0 means the log takes no room.
    int paneHeight() const { return split->sizes().at(1); }
    QMainWindow window;
    QSplitter *split;
    QWidget *pane;
};

// Runs the work that logging queued to this thread. The second pass serves what handlers of the
// first one put off; it does not wait for timers that are still to expire, so tests with slower
// work use waitUntil.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Puts settings of the test's own in place of the shared ones, so that a changed option neither
// reads nor alters what other tests see. Controllers are locals of the test body and are gone
// before TearDown puts the old settings back.
struct MessageLogTest : testing::Test {
    void SetUp() override
    {
        // Must be read before the next line replaces it, or TearDown would restore a pointer to
        // settings that die with this fixture.
        m_previous = Settings::shared();
        Settings::setShared(t.settings.get());
    }
    void TearDown() override { Settings::setShared(m_previous); }
    TestSettings t;
    Settings *m_previous = nullptr;
};

// A non-zero line or column makes the case a text position, and filePos and bit are then ignored.
// With bit set, filePos counts bits instead of bytes.
struct PositionCase {
    const char *name;
    int64_t filePos;
    bool bit;
    int64_t line, column;
    const char *hex, *decimal;
};
// A bit position splits into byte and rest: 21 is 2 * 8 + 5, so "0x02:5", while 16 is 2 * 8 + 0
// and the zero rest is left out. Hex has at least two digits, as byte 0 shows.
const PositionCase kPositionCases[] = {
    {"line_and_column", 0, false, 12, 4, "12:4", "12:4"},
    {"byte_255", 255, false, 0, 0, "0xFF", "255"},
    {"byte_0", 0, false, 0, 0, "0x00", "0"},
    {"bit_21", 21, true, 0, 0, "0x02:5", "2:5"},
    {"bit_16", 16, true, 0, 0, "0x02", "2"},
};

class MessagePosition : public testing::TestWithParam<PositionCase> {};

TEST_P(MessagePosition, ReadsInBothFormats)
{
    const PositionCase &c = GetParam();
    // Picks the constructor: two numbers for line and column, or a number and a bool for a file
    // position and its unit.
    const LogMessage m = c.line || c.column
                             ? LogMessage(QStringLiteral("PRS"), 3, 1, QStringLiteral("x"), c.line,
                                          c.column)
                             : LogMessage(QStringLiteral("PRS"), 3, 1, QStringLiteral("x"),
                                          c.filePos, c.bit);
    EXPECT_EQ(m.position(true).toStdString(), c.hex);
    EXPECT_EQ(m.position(false).toStdString(), c.decimal);
}

INSTANTIATE_TEST_SUITE_P(LogMessage, MessagePosition, testing::ValuesIn(kPositionCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(LogMessage, SeverityTextsAndTabbedLine)
{
    // Indexed by severity: 1 to 6 have names, and the values just outside on either side, 0 and 7,
    // both read UNKNOWN.
    const char *const expected[] = {"UNKNOWN", "FATAL",   "ERROR", "WARNING",
                                    "INFO",    "VERBOSE", "DEBUG", "UNKNOWN"};
    for (int severity = 0; severity <= 7; ++severity)
        EXPECT_EQ(LogMessage::severityString(severity).toStdString(), expected[severity]);
    const LogMessage m(QStringLiteral("SCR"), 2, 42, QStringLiteral("bad"), int64_t(255), false);
    EXPECT_EQ(m.tabbedLine(true).toStdString(), "0xFF\tSCR\t42\tERROR\tbad");
    EXPECT_EQ(m.tabbedLine(false).toStdString(), "255\tSCR\t42\tERROR\tbad");
}

TEST_F(MessageLogTest, EngineMessagesBecomeRowsWithTheirTexts)
{
    MessageDialogController c;
    // Level 2 is needed for the message of severity 7 below; at a lower level it would be filtered
    // out and the count would be 3.
    c.setShowDebugMessages(2);
    EngineLog engine(c);
    const LOG_POS bits = {21, 1, 0, 0};
    const LOG_POS line = {0, 0, 12, 4};
    engine.message(SEVERITY_WARNING, "bits", &bits);
    // No module tag: the row then shows the text "NULL" instead of an empty cell.
    engine.message(SEVERITY_INFO, "line", &line, nullptr);
    engine.message(7, "odd severity");
    // These bytes are not valid UTF-8. The message still gets its row, with "(null)" as its text.
    engine.message(SEVERITY_INFO, "\xff\xfe broken");
    // The count is right before any event is served, whereas the table's model is read only after
    // settle().
    EXPECT_EQ(c.countOfMessages(), 4);
    settle();
    MessageLogModel &m = *c.model();
    ASSERT_EQ(m.rowCount(), 4);
    EXPECT_EQ(m.cellText(0, QStringLiteral("position")), QStringLiteral("0x02:5"));
    EXPECT_EQ(m.cellText(0, QStringLiteral("module")), QStringLiteral("PRS"));
    EXPECT_EQ(m.cellText(0, QStringLiteral("number")), QStringLiteral("7"));
    EXPECT_EQ(m.cellText(0, QStringLiteral("severity")), QStringLiteral("WARNING"));
    EXPECT_EQ(m.cellText(0, QStringLiteral("message")), QStringLiteral("bits"));
    // An unknown column name gives an empty text.
    EXPECT_EQ(m.cellText(0, QStringLiteral("colour")), QString());
    EXPECT_EQ(m.cellText(1, QStringLiteral("position")), QStringLiteral("12:4"));
    EXPECT_EQ(m.cellText(1, QStringLiteral("module")), QStringLiteral("NULL"));
    EXPECT_EQ(m.cellText(2, QStringLiteral("severity")), QStringLiteral("UNKNOWN"));
    EXPECT_EQ(m.cellText(3, QStringLiteral("message")), QStringLiteral("(null)"));
    // Rows already in the table change their text too, since a position is formatted when the cell
    // is read and not when the message arrives.
    c.tableView()->displayDecimal();
    EXPECT_EQ(m.cellText(0, QStringLiteral("position")), QStringLiteral("2:5"));
    EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Position"));
}

TEST_F(MessageLogTest, SeverityFilterDecidesWhatReachesTheList)
{
    MessageDialogController c;
    EngineLog engine(c);
    EXPECT_EQ(c.showDebugMessages(), 0);
    // 31 is the five low bits, for severities 1 to 5 (FATAL to VERBOSE). Level 1 adds the sixth
    // bit for DEBUG, giving 63, and level 2 adds 0x40000000, which lets unknown severities
    // through.
    EXPECT_EQ(c.severityMask(), 31u);
    engine.message(SEVERITY_DEBUG, "debug hidden");
    engine.message(7, "unknown hidden");
    engine.message(SEVERITY_VERBOSE, "verbose shown");
    c.setShowDebugMessages(1);
    EXPECT_EQ(c.severityMask(), 63u);
    engine.message(SEVERITY_DEBUG, "debug shown");
    engine.message(7, "unknown still hidden");
    c.setShowDebugMessages(2);
    EXPECT_EQ(c.severityMask(), 0x4000003Fu);
    engine.message(7, "unknown shown");
    // A level out of range gives the mask of level 1, not that of the highest level.
    c.setShowDebugMessages(9);
    EXPECT_EQ(c.severityMask(), 63u);
    settle();
    // The mask works when a message arrives: the three dropped earlier do not come back when it is
    // widened, so 3 of the 6 remain.
    ASSERT_EQ(c.countOfMessages(), 3);
    EXPECT_EQ(c.objectInMessagesAtIndex(0).message(), QStringLiteral("verbose shown"));
    EXPECT_EQ(c.objectInMessagesAtIndex(1).message(), QStringLiteral("debug shown"));
    EXPECT_EQ(c.objectInMessagesAtIndex(2).message(), QStringLiteral("unknown shown"));
}

TEST_F(MessageLogTest, ErrorDuringARunWaitsForTheEndOfTheRun)
{
    HostWindow host;
    MessageDialogController c;
    c.setSplitView(host.split, host.pane);
    EngineLog engine(c);
    EXPECT_FALSE(c.isVisible());
    EXPECT_EQ(host.paneHeight(), 0);

    // A run starts in this order: emptying the list also clears the error flag, and updates are
    // then held until enableUpdate().
    c.emptyList();
    c.disableUpdate();
    engine.message(SEVERITY_ERROR, "broken structure");
    settle();
    EXPECT_FALSE(c.isVisible());
    EXPECT_TRUE(c.errorMessageAdded());
    EXPECT_EQ(c.model()->rowCount(), 0); // no reload while updates are off
    // Reloads the table within the call, so the row is there without a settle().
    c.enableUpdate();
    EXPECT_EQ(c.model()->rowCount(), 1);
    // The error was only remembered during the run; this call acts on it and opens the pane at its
    // least height.
    c.displayIfErrorOccured();
    EXPECT_TRUE(c.openedInDocumentWindow());
    EXPECT_EQ(host.paneHeight(), MessageDialogController::kMinLogViewHeight);

    // The next run clears the pending flag; with updates on, an error shows the log at once.
    c.hide();
    c.emptyList();
    EXPECT_FALSE(c.errorMessageAdded());
    EXPECT_EQ(c.countOfMessages(), 0);
    // With the flag cleared by emptyList() the call shows nothing, even though the run before had
    // an error.
    c.displayIfErrorOccured();
    EXPECT_FALSE(c.isVisible());
    engine.message(SEVERITY_FATAL, "out of memory");
    settle();
    EXPECT_TRUE(c.isVisible());
    EXPECT_GT(host.paneHeight(), 0);
}

TEST_F(MessageLogTest, HideIfSuccessfulHidesAfterARunWithoutErrors)
{
    HostWindow host;
    MessageDialogController c;
    c.setSplitView(host.split, host.pane);
    EngineLog engine(c);
    c.showWindow();
    ASSERT_TRUE(c.isVisible());
    c.emptyList();
    c.disableUpdate();
    // A warning does not set the error flag, so this run counts as successful.
    engine.message(SEVERITY_WARNING, "only a warning");
    c.enableUpdate();
    c.displayIfErrorOccured();
    EXPECT_TRUE(c.isVisible()); // the setting is off
    t.settings->setValue(QStringLiteral("HideMessagesIfSuccessful"), true);
    EXPECT_TRUE(c.hideIfSuccessful());
    EXPECT_FALSE(c.isVisible()); // the change itself runs displayIfErrorOccured
    EXPECT_EQ(host.paneHeight(), 0);
    c.hideIfNoErrorOccured();
    EXPECT_FALSE(c.isVisible());
}

TEST_F(MessageLogTest, HighlightedMessageIsSelectedAndGoToMovesTheCaret)
{
    HostWindow host;
    MessageDialogController c;
    c.setSplitView(host.split, host.pane);
    SelectionController selection;
    selection.setFileLength(100);
    c.setSelectionController(&selection);
    EngineLog engine(c);
    const LOG_POS first = {80, 0, 0, 0};
    const LOG_POS bit21 = {21, 1, 0, 0};
    engine.message(SEVERITY_WARNING, "first", &first);
    // Applies to the next message only, so its place between the two calls matters: row 1 is
    // selected, and neither the row before nor the one after.
    EXPECT_EQ(LogSrcSetSelectionToNextMessage(engine.source), 0);
    engine.message(SEVERITY_WARNING, "at bit 21", &bit21);
    engine.message(SEVERITY_WARNING, "after");
    settle();
    EXPECT_EQ(c.firstRowToSelect(), 1u);
    EXPECT_TRUE(c.firstRowSelected());
    const QModelIndexList rows = c.tableView()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().row(), 1);
    c.gotoPosition();
    // Bit 21 lies in byte 21 / 8 = 2. Had the first row been used, the caret would be at 80.
    EXPECT_EQ(selection.cursorPos(), 2);
}

TEST_F(MessageLogTest, CopyGivesTabbedLinesAndWithoutRowsLeavesTheClipboard)
{
    MessageDialogController c;
    EngineLog engine(c);
    const LOG_POS at = {255, 0, 0, 0};
    engine.message(SEVERITY_ERROR, "one", &at, "PRS", 3);
    engine.message(SEVERITY_INFO, "two", nullptr, "SCR", 4);
    settle();
    QClipboard *clipboard = QGuiApplication::clipboard();
    // A known text, to tell a clipboard left alone from one overwritten with nothing.
    clipboard->setText(QStringLiteral("the user's text"));
    c.tableView()->clearSelection();
    c.copy();
    EXPECT_EQ(clipboard->text(), QStringLiteral("the user's text"));
    c.tableView()->selectAll();
    QTest::keySequence(c.tableView(), QKeySequence::Copy);
    // The message without a position is copied as 0x00, and each line, the last too, ends with a
    // line break.
    EXPECT_EQ(clipboard->text(),
              QStringLiteral("0xFF\tPRS\t3\tERROR\tone\n0x00\tSCR\t4\tINFO\ttwo\n"));
    // Nothing is selected anew before the copy, so the selection has to survive the change of
    // format.
    c.setFilePosFormat(1);
    c.copy();
    EXPECT_TRUE(clipboard->text().startsWith(QStringLiteral("255\tPRS")));
}

TEST_F(MessageLogTest, ContextMenuSwitchesThePositionFormat)
{
    MessageDialogController c;
    // The caller owns the menu it is given, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(c.tableView()->menuForEvent());
    EXPECT_EQ(menu->title(), QStringLiteral("Messages table view context menu"));
    const QList<QAction *> items = menu->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Display file pos Hex"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("Display file pos Decimal"));
    EXPECT_TRUE(items[0]->shortcut().isEmpty());
    items[1]->trigger();
    EXPECT_EQ(c.filePosFormat(), 1);
    items[0]->trigger();
    EXPECT_EQ(c.filePosFormat(), 0);
}

TEST_F(MessageLogTest, EightThreadsLogEightyThousandRowsInOrder)
{
    MessageDialogController c;
    EngineLog engine(c);
    constexpr int kThreads = 8, kEach = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&engine, t] {
            // The thread's number travels as the message number and the counter as the text, so
            // that the check below can tell whose message a row is and which one.
            for (int i = 0; i < kEach; ++i)
                LogSrcMessage(engine.source, 0, nullptr, "THR", t, SEVERITY_INFO, "%d", i);
        });
    // Joined before settle(), so every message has been logged when this thread starts to serve
    // its events.
    for (std::thread &thread : threads)
        thread.join();
    settle();
    ASSERT_EQ(c.model()->rowCount(), kThreads * kEach);
    // Holds the counter expected next from each thread. Threads may interleave freely: 0 of thread
    // 0, 0 of thread 3, 1 of thread 0 passes, but a lost, doubled or swapped message of one thread
    // fails at its row.
    std::vector<int> next(kThreads, 0);
    for (int row = 0; row < kThreads * kEach; ++row) {
        const LogMessage &m = c.model()->message(row);
        ASSERT_EQ(m.message().toInt(), next[m.messageID()]++) << "row " << row;
    }
}

TEST_F(MessageLogTest, MessageAfterTheControllerWentIsDropped)
{
    const auto logViews = [] {
        int count = 0;
        for (QWidget *widget : QApplication::allWidgets())
            count += widget->objectName() == QStringLiteral("MessageDialog") ? 1 : 0;
        return count;
    };
    // Taken before either controller exists, since views of other controllers may be alive. At the
    // end just the view of the second controller may have been added.
    const int viewsBefore = logViews();
    auto c = std::make_unique<MessageDialogController>();
    MessageDialogController other;
    EngineLog engine(*c);
    EXPECT_EQ(LogAttachDest(engine.log, other.logDest()), 0);
    engine.message(SEVERITY_ERROR, "queued flush and show");
    // Destroyed while the work queued by the first message is still waiting; settle() below then
    // serves the queue without this controller.
    c.reset(); // the log keeps the destination
    engine.message(SEVERITY_ERROR, "nobody listens");
    settle();
    // The other controller of the same log still shows both; the gone one's view stays gone.
    ASSERT_TRUE(waitUntil([&] { return other.model()->rowCount() == 2; }))
        << other.model()->rowCount() << " rows";
    EXPECT_EQ(logViews(), viewsBefore + 1);
}

TEST_F(MessageLogTest, ThreePresentationsSwitchLive)
{
    HostWindow host;
    MessageDialogController c;
    c.setSplitView(host.split, host.pane);
    EngineLog engine(c);
    const LOG_POS at = {0x40, 0, 0, 0};
    engine.message(SEVERITY_WARNING, "Structure 'header' does not match", &at);
    engine.message(SEVERITY_ERROR, "Element 'length' lies past the end", &at, "PRS", 12);
    settle();
    ASSERT_TRUE(c.openedInDocumentWindow()); // the error showed the pane
    EXPECT_EQ(c.logContentView()->parentWidget(), host.pane);
    EXPECT_EQ(host.split->handleWidth(), 8);
    saveScreenshot(&host.window, QStringLiteral("message_log_pane"));

    // Changing the setting moves an open log at once, within the call, which is why no settle()
    // comes before the checks.
    t.settings->setValue(QStringLiteral("MessageDisplayOption"), 1);
    EXPECT_TRUE(c.openedDrawer());
    EXPECT_FALSE(c.openedInDocumentWindow());
    EXPECT_EQ(host.paneHeight(), 0);
    ASSERT_NE(c.drawer(), nullptr);
    EXPECT_EQ(c.drawer()->parentWidget(), &host.window);
    EXPECT_EQ(host.window.dockWidgetArea(c.drawer()), Qt::BottomDockWidgetArea);
    EXPECT_TRUE(c.drawer()->isVisible());
    EXPECT_EQ(host.split->handleWidth(), 1);
    EXPECT_TRUE(waitUntil([&] { return c.drawer()->y() > 0 && c.drawer()->height() > 0; }))
        << "the drawer is laid out at the window's bottom";
    saveScreenshot(&host.window, QStringLiteral("message_log_drawer"));

    t.settings->setValue(QStringLiteral("MessageDisplayOption"), 2);
    EXPECT_TRUE(c.openedWindow());
    EXPECT_FALSE(c.drawer()->isVisible());
    ASSERT_NE(c.window(), nullptr);
    EXPECT_TRUE(c.window()->isVisible());
    EXPECT_EQ(c.logContentView()->window(), c.window());
    saveScreenshot(c.window(), QStringLiteral("message_log_window"));

    // The user drags the pane open: the log moves there for this controller alone.
    host.split->setSizes({400, 190});
    // QSplitter emits this signal for a user's drag but not for setSizes(), so the test has to
    // emit it for the controller to notice.
    emit host.split->splitterMoved(400, 1);
    EXPECT_TRUE(c.openedInDocumentWindow());
    EXPECT_FALSE(c.window()->isVisible());
    EXPECT_EQ(c.messageDisplayOption(), 0);
    // The stored setting keeps 2 while this controller's own option is now 0, so other controllers
    // are not affected.
    EXPECT_EQ(t.settings->value(QStringLiteral("MessageDisplayOption")).toInt(), 2);

    // Dragging the pane shut in the pane presentation closes the log.
    host.split->setSizes({600, 0});
    emit host.split->splitterMoved(600, 1);
    EXPECT_FALSE(c.isVisible());

    QAction item(MessageDialogController::showMessagesTitle());
    c.toggleVisible();
    c.setUserInterfaceItemTitle(&item);
    EXPECT_EQ(item.text(), QStringLiteral("Hide Messages"));
    c.toggleVisible();
    c.setUserInterfaceItemTitle(&item);
    EXPECT_EQ(item.text(), QStringLiteral("Show Messages"));
    QAction other(QStringLiteral("Save"));
    // An item whose title is neither of the two for messages keeps its text.
    c.setUserInterfaceItemTitle(&other);
    EXPECT_EQ(other.text(), QStringLiteral("Save"));
}

TEST_F(MessageLogTest, DividerStaysWithinItsBounds)
{
    HostWindow host;
    MessageDialogController c;
    c.setSplitView(host.split, host.pane);
    c.showWindow();
    host.split->setSizes({10, 580});
    EXPECT_GE(host.split->sizes().at(0), MessageDialogController::kMinDocumentViewHeight);
    host.split->setSizes({580, 10});
    const int pane = host.split->sizes().at(1);
    // A height of 10 is below the least one, so the splitter must either close the pane or give it
    // the full minimum, and nothing in between.
    EXPECT_TRUE(pane == 0 || pane >= MessageDialogController::kMinLogViewHeight) << pane;
    EXPECT_FALSE(host.split->isCollapsible(0));
    EXPECT_TRUE(host.split->isCollapsible(1));
}

TEST_F(MessageLogTest, GlobalLogShowsAsAWindow)
{
    // Swallows the notifications. It is declared before the delegate that holds its address, and
    // so outlives it.
    struct NoSink : NotificationSink {
        void deliver(const QString &, const QString &, const QString &) override {}
    } sink;
    QuilvarApplicationDelegate delegate(*t.settings, {}, &sink);
    MessageDialogController *global = MessageDialogController::globalMessageDialogController();
    ASSERT_NE(global, nullptr);
    ApplicationLog::shared()->message(SEVERITY_WARNING, QStringLiteral("grammar skipped"));
    settle();
    EXPECT_FALSE(global->isVisible());
    ApplicationLog::shared()->message(SEVERITY_ERROR, QStringLiteral("grammar failed to load"));
    settle();
    // The warning was kept although it did not open the log; the error that followed did.
    ASSERT_EQ(global->countOfMessages(), 2);
    EXPECT_EQ(global->objectInMessagesAtIndex(1).module(), QStringLiteral("APP"));
    EXPECT_TRUE(global->openedWindow());
    EXPECT_TRUE(global->window()->isVisible());
    global->hide();
    global->setMessageDisplayOption(0); // no document window: still a window
    global->showWindow();
    EXPECT_TRUE(global->openedWindow());
    // A drawer needs a document window to dock in. The global log has none, so option 1 also ends
    // in a window and no drawer is made.
    global->setMessageDisplayOption(1);
    EXPECT_TRUE(global->openedWindow());
    EXPECT_EQ(global->drawer(), nullptr);
}

} // namespace
