/*
 * Checks how notices travel from GrowlController through a NotificationSink to the user. The table
 * cases and the worker test use a recording sink, which shows the wording and the thread of
 * delivery. The other tests use DesktopNotificationSink, first with a connection that has no bus,
 * where notices end in the application log, then with a fake service on a session bus. Tests that
 * replace the shared ApplicationLog set it before they send and reset it to null before their
 * local log is destroyed.
 */
#include <gtest/gtest.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <functional>

#include "shell/ApplicationLog.h"
#include "shell/DesktopNotificationSink.h"
#include "shell/GrowlController.h"
#include "shell/MessageDialogController.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

struct Notice {
    QString title, text, kind;
    bool onMainThread;
};

// Keeps what it is given, in order of arrival, and notes the thread deliver() ran on, so the same
// sink serves the wording cases and the worker test.
class RecordingSink : public NotificationSink {
public:
    void deliver(const QString &title, const QString &text, const QString &kind) override
    {
        // The application object lives in the main thread, so comparing its thread with the
        // current one tells whether the notice was handed over to it.
        notices.push_back({title, text, kind, QThread::currentThread() == qApp->thread()});
    }
    std::vector<Notice> notices;
};

// One row of the table: send makes a single call on the controller, and the three strings are what
// the sink must then receive. The name becomes part of the test's name.
struct NoticeCase {
    const char *name;
    std::function<void(GrowlController &)> send;
    const char *title, *text, *kind;
};

const NoticeCase kNoticeCases[] = {
    {"download_complete", [](GrowlController &g) { g.notifyDownloadComplete("a.grammar", "/g"); },
     "Download complete", "Download of a.grammar to /g completed", "DownloadCompleteNotification"},
    {"download_failed_with_destination",
     [](GrowlController &g) { g.notifyDownloadFailed("a.grammar", "/g", "timed out"); },
     "Download failed", "Download of a.grammar to /g failed: timed out",
     "DownloadFailedNotification"},
    {"download_failed_without_destination",
     [](GrowlController &g) { g.notifyDownloadFailed("a.grammar", QString(), "timed out"); },
     "Download failed", "Download of a.grammar failed: timed out", "DownloadFailedNotification"},
    {"download_running", [](GrowlController &g) { g.notifyDownloadRunning("https://h/a.grammar"); },
     "Download running",
     "The download of https://h/a.grammar already runs; it is not started again",
     "DownloadRunningNotification"},
    {"already_installed", [](GrowlController &g) { g.notifyFileNotModified("a.grammar", "/g"); },
     "Download stopped", "File a.grammar already installed in /g", "GrammarAlreadyInstalled"},
    {"encoding_installed", [](GrowlController &g) { g.notifyEncodingInstalled("/t/x.cnv"); },
     "Encoding installed", "Encoding /t/x.cnv installed successfully", "EncodingInstalled"},
    // A failure has the kind of a success.
    {"encoding_failed", [](GrowlController &g) { g.notifyEncodingInstallationFailed("/t/x.cnv"); },
     "Encoding installation failed", "Failed to install encoding /t/x.cnv", "EncodingInstalled"},
    {"delete_failed", [](GrowlController &g) { g.notifyDeleteFileFailed("/t/a", "busy"); },
     "Delete file operation failed", "Error deleting file /t/a (busy)", "DeleteFileFailed"},
    {"move_failed", [](GrowlController &g) { g.notifyMoveFileFailed("/t/a", "/u/a", "denied"); },
     "File move operation failed", "Error moving file /t/a to /u/a (denied)", "FileMoveFailed"},
};

class Notices : public testing::TestWithParam<NoticeCase> {};

} // namespace

// The sink is checked straight after send, with no event loop in between, so a notice sent from
// the main thread has to be delivered before the call returns.
TEST_P(Notices, TitleTextAndKind)
{
    const NoticeCase &c = GetParam();
    RecordingSink sink;
    GrowlController growl(&sink);
    c.send(growl);
    ASSERT_EQ(sink.notices.size(), 1u);
    EXPECT_EQ(sink.notices[0].title, QString::fromUtf8(c.title));
    EXPECT_EQ(sink.notices[0].text, QString::fromUtf8(c.text));
    EXPECT_EQ(sink.notices[0].kind, QString::fromUtf8(c.kind));
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique, which a new row's name has to respect.
INSTANTIATE_TEST_SUITE_P(GrowlController, Notices, testing::ValuesIn(kNoticeCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(GrowlController, NoticeFromAWorkerArrivesOnceOnTheMainThread)
{
    RecordingSink sink;
    GrowlController growl(&sink);
    QThread *worker = QThread::create([&growl] { growl.notifyDownloadComplete("s", "d"); });
    worker->start();
    // wait() blocks the main thread without running its events, so the notice can't be delivered
    // there yet. The sink being empty afterwards shows that the worker did not call deliver()
    // itself.
    worker->wait();
    delete worker;
    EXPECT_TRUE(sink.notices.empty());
    ASSERT_TRUE(waitUntil([&] { return !sink.notices.empty(); })) << "the notice arrives";
    // A second round of events would bring a duplicate notice to light before the count is
    // checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(sink.notices.size(), 1u);
    EXPECT_TRUE(sink.notices[0].onMainThread);
}

// Without a bus a notice becomes a line in the application log.
TEST(DesktopNotificationSink, WithoutABusTheNoticeGoesToTheLog)
{
    ApplicationLog log;
    ApplicationLog::setShared(&log);
    RecordingDestination destination;
    log.attachDestination(destination.destination);
    // No connection was opened under this name, so the object is a disconnected one and the test
    // needs no bus, even where the machine has one.
    DesktopNotificationSink sink(QDBusConnection(QStringLiteral("no bus")));
    GrowlController growl(&sink);
    growl.notifyEncodingInstalled("/t/x.cnv");
    // Reset ahead of the assertions, since a failing ASSERT leaves the test at once and would let
    // the shared pointer outlive the local log.
    ApplicationLog::setShared(nullptr);
    ASSERT_EQ(destination.messages.size(), 1u);
    // The log line is the title, a colon and a space, then the text; the kind does not appear in
    // it.
    EXPECT_EQ(destination.messages[0].text,
              "Encoding installed: Encoding /t/x.cnv installed successfully");
    EXPECT_EQ(destination.messages[0].tag, "APP");
}

// Without a bus a failure is an error of the program's message log, whose window opens; a
// notice of success stays a line there.
TEST(DesktopNotificationSink, WithoutABusAFailureOpensTheMessageWindow)
{
    ApplicationLog log;
    ApplicationLog::setShared(&log);
    MessageDialogController messages;
    // The message window is fed by the log, so a notice passes from the sink through the log to
    // this destination.
    log.attachDestination(messages.logDest());
    DesktopNotificationSink sink(QDBusConnection(QStringLiteral("no bus")));
    GrowlController growl(&sink);
    growl.notifyDownloadComplete("a.grammar", "/g");
    // Lets an opening that waits for the event loop happen, so that the check for a closed window
    // means something.
    QCoreApplication::processEvents();
    EXPECT_FALSE(messages.isVisible()) << "a success opens nothing";
    // A download that already runs is among the failures here: it too opens the window and has the
    // severity of an error.
    const struct {
        const char *name;
        std::function<void()> send;
        const char *line;
    } cases[] = {
        {"download_failed", [&] { growl.notifyDownloadFailed("a.grammar", "/g", "timed out"); },
         "Download failed: Download of a.grammar to /g failed: timed out"},
        {"download_running", [&] { growl.notifyDownloadRunning("https://h/a.grammar"); },
         "Download running: The download of https://h/a.grammar already runs; it is not started "
         "again"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the window left open by the previous case would satisfy the wait below.
        messages.hide();
        c.send();
        EXPECT_TRUE(waitUntil([&] { return messages.isVisible(); })) << "the window opens";
        // The newest message is the last row; the earlier success and the previous case stay in
        // the list.
        const int row = messages.countOfMessages() - 1;
        EXPECT_EQ(messages.objectInMessagesAtIndex(row).message(), QString::fromUtf8(c.line));
        EXPECT_EQ(messages.objectInMessagesAtIndex(row).severity(), SEVERITY_ERROR);
    }
    messages.hide();
    ApplicationLog::setShared(nullptr);
}

namespace {

// A notification server of the test's own on a second connection to the session bus.
class FakeNotificationServer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // An adaptor is exported through its parent, so the parent is the object to register on the
    // bus, and it also owns the adaptor.
    explicit FakeNotificationServer(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    struct Call {
        QString app, icon, summary, body;
    };
    std::vector<Call> calls;

public Q_SLOTS:
    // The parameter types form the D-Bus signature, so they must stay as they are even where a
    // parameter is unused and has no name.
    uint Notify(const QString &app, uint, const QString &icon, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &, int)
    {
        calls.push_back({app, icon, summary, body});
        // The count after adding gives the ids 1, 2 and so on, never 0.
        return uint(calls.size());
    }
};

} // namespace

// Runs under dbus-run-session (ctest's "ui_session_bus"): the notice reaches the service with
// its body escaped; once the service is gone, the next notice goes to the log.
TEST(SessionBus, NoticeReachesTheNotificationServiceEscaped)
{
    // A connection name of its own gives the fake server a separate connection, so the sink's
    // calls really cross the bus.
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                           QStringLiteral("fake server"));
    ASSERT_TRUE(server.isConnected()) << "needs a session bus (dbus-run-session)";
    QObject root;
    auto *fake = new FakeNotificationServer(&root);
    // The object is registered before the service name, so whoever finds the name also finds the
    // object behind it.
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &root));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));

    ApplicationLog log;
    ApplicationLog::setShared(&log);
    RecordingDestination destination;
    log.attachDestination(destination.destination);
    DesktopNotificationSink sink;
    GrowlController growl(&sink);
    // The spy exists before the first notice; its entries stay in order, so index 0 is the first
    // outcome and index 1 the second.
    QSignalSpy delivered(&sink, &DesktopNotificationSink::delivered);
    growl.notifyDownloadFailed("<b>&amp;.grammar", QString(), "\"404\"");
    // The fake server lives in this same thread, so the wait must run the event loop for it to
    // answer; a blocking wait would keep the call from being handled.
    ASSERT_TRUE(delivered.wait(5000));
    EXPECT_TRUE(delivered.at(0).at(0).toBool());
    ASSERT_EQ(fake->calls.size(), 1u);
    EXPECT_EQ(fake->calls[0].app, QStringLiteral("Quilvar Pro"));
    EXPECT_EQ(fake->calls[0].icon, QStringLiteral("quilvar-pro"));
    EXPECT_EQ(fake->calls[0].summary, QStringLiteral("Download failed"));
    // The ampersand is escaped as well, so the &amp; already in the name becomes &amp;amp; and is
    // shown as it was written. The summary is compared without any escaping.
    EXPECT_EQ(fake->calls[0].body,
              QStringLiteral("Download of &lt;b&gt;&amp;amp;.grammar failed: &quot;404&quot;"));
    // A notice the service accepted is not written to the log as well.
    EXPECT_TRUE(destination.messages.empty());

    server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    growl.notifyDownloadComplete("a", "b");
    ASSERT_TRUE(delivered.wait(5000));
    // The signal also comes for the failed delivery, with false, after which the same notice is
    // found in the log.
    EXPECT_FALSE(delivered.at(1).at(0).toBool());
    EXPECT_TRUE(destination.hasText("Download complete: Download of a to b completed"));
    ApplicationLog::setShared(nullptr);
    // Qt keeps named connections until they are disconnected, so the name is given back here.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake server"));
}

#include "GrowlController_test.moc"
