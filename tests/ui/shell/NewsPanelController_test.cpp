// The news window: the date rule as a table, and the whole check against Python's
// http.server on 127.0.0.1 (first showing, the same page again, a touched page, 404, no
// server, no address).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBrowser>

#include "shell/AppNotifications.h"
#include "shell/NewsPanelController.h"
#include "tempfolder.h"
#include "uitest.h"

namespace {

// The page's time stays at 10:20:30 while the stored text moves a second either side of it. One
// second older shows the page, the same second shows it only with showAgain, and one second newer
// keeps it hidden even with showAgain. An empty or unreadable stored text counts as a page not
// seen yet.
TEST(NewsPanel, DateRule)
{
    const QDateTime page = NewsPanelController::parseLastModified(
        QStringLiteral("Sat, 19 Dec 2026 10:20:30 GMT"));
    ASSERT_TRUE(page.isValid());
    // The stored text has no zone, so the unchanged clock time shows that it is kept in GMT.
    EXPECT_EQ(NewsPanelController::storedForm(page), QStringLiteral("2026-12-19 10:20:30"));
    const struct {
        const char *stored;
        bool showAgain, shown;
    } cases[] = {
        {"", false, true},
        {"2026-12-19 10:20:29", false, true},
        {"2026-12-19 10:20:30", false, false},
        {"2026-12-19 10:20:30", true, true},
        {"2026-12-19 10:20:31", true, false},
        {"yesterday", false, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NewsPanelController::isNewContent(page, QString::fromLatin1(c.stored), c.showAgain),
                  c.shown)
            << c.stored << " " << c.showAgain;
    // Everything but the date speaks for showing here, an empty stored text and showAgain being
    // true, so the refusal can come only from the date.
    EXPECT_FALSE(NewsPanelController::isNewContent(
        NewsPanelController::parseLastModified(QStringLiteral("19.12.2026")), QString(), true))
        << "an unparseable page date shows nothing";
}

// python3 -m http.server on a free loopback port, serving a folder; its log is the requests.
class NewsServer {
public:
    explicit NewsServer(const QString &folder)
    {
        // Listening without a port number makes the system pick a free one. The probe must be
        // closed before Python starts, or the server could not bind the same port.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
        probe.close();
        // http.server writes its request lines to standard error and its start-up line to standard
        // output. Kept apart, log() stays empty until a request comes in.
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start(QStringLiteral("python3.11"),
                     {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                      QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                      QStringLiteral("--directory"), folder, QString::number(port)});
        EXPECT_TRUE(server.waitForStarted());
        // A started process need not be listening yet, so this connects again and again until one
        // attempt is accepted, for up to 10 s. No request is sent on these connections, so they
        // leave no line in the log.
        EXPECT_TRUE(QTest::qWaitFor([this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(100);
        }, 10000));
    }
    ~NewsServer()
    {
        // The process has to be gone before its QProcess member is destroyed, which would
        // otherwise kill it with a warning.
        server.terminate();
        server.waitForFinished();
    }
    QString url(const char *file) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(QLatin1String(file));
    }
    // Reading empties the buffer, so each call returns only what came in since the last one. New
    // output arrives while the event loop runs.
    QString log() { return QString::fromUtf8(server.readAllStandardError()); }
    quint16 port = 0;
    QProcess server;
};

// One news check of a fresh window; whether it showed the page.
bool runCheck(Settings &settings)
{
    NewsPanelController window(settings);
    QSignalSpy finished(&window, &NewsPanelController::checkFinished);
    window.showIfNewContentAvailable();
    // wait() sees only signals emitted after it is called. A check that ended inside the call
    // above is therefore found by its count first.
    EXPECT_TRUE(finished.count() == 1 || finished.wait(10000));
    // If no signal came, value(0) gives an empty list and then an invalid variant, which reads as
    // false, so a timeout fails above without crashing here.
    const bool shown = finished.value(0).value(0).toBool();
    EXPECT_EQ(window.isVisible(), shown);
    if (shown) {
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Quilvar News"));
        EXPECT_NE(window.webView()->toPlainText().indexOf(QStringLiteral("new grammars")), -1);
        saveScreenshot(&window, QStringLiteral("news-window"));
        // Closing a shown window writes this box to ShowNewsAgain. Ticked, it would let the next
        // check show the same page again.
        window.showAgainCheckbox()->setChecked(false);
        window.close();
    }
    return shown;
}

// The expected LatestNewsDate, worked out from the file itself: http.server builds Last-Modified
// from the same modification time, in GMT and whole seconds, hence the int().
QString pythonMtimeInGmt(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral("python3.11"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import os, sys, time; print(time.strftime('%Y-%m-%d %H:%M:%S', "
                                 "time.gmtime(int(os.stat(sys.argv[1]).st_mtime))))"),
                  path});
    EXPECT_TRUE(python.waitForFinished(10000));
    return QString::fromLatin1(python.readAllStandardOutput().trimmed());
}

// All the checks share one Settings object, so each depends on the date and the check box left by
// the one before. Their order matters.
TEST(NewsPanel, ShowsAChangedPageOnceAgainstALocalServer)
{
    TempFolder folder;
    const QString page = QString::fromStdString(folder.file("news.html"));
    {
        QFile file(page);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html><head><title>Quilvar News</title><script>alert(1)</script></head>"
                   "<body><h1>News</h1><p>Ten new grammars.</p>"
                   "<img src=\"http://127.0.0.1:9/tracker.png\"></body></html>");
    }
    NewsServer server(QString::fromStdString(folder.path()));
    TestSettings t;
    Settings &settings = *t.settings;

    EXPECT_FALSE(runCheck(settings)) << "no address";
    QTest::qWait(200); // before checking that nothing is sent
    EXPECT_TRUE(server.log().isEmpty()) << "nothing is sent without an address";

    settings.setValue(QStringLiteral("NewsPageURL"), server.url("news.html"));
    EXPECT_TRUE(runCheck(settings));
    EXPECT_EQ(settings.value(QStringLiteral("LatestNewsDate")).toString(), pythonMtimeInGmt(page));
    EXPECT_FALSE(settings.value(QStringLiteral("ShowNewsAgain")).toBool());
    // Read once and kept for the three searches, as a second log() would come back without these
    // lines.
    const QString log = server.log();
    EXPECT_NE(log.indexOf(QStringLiteral("\"HEAD /news.html")), -1) << log.toStdString();
    EXPECT_NE(log.indexOf(QStringLiteral("\"GET /news.html")), -1);
    EXPECT_EQ(log.indexOf(QStringLiteral("tracker")), -1);

    EXPECT_FALSE(runCheck(settings)) << "the same page again";

    // ReadWrite leaves the content in place, where WriteOnly would empty the file. Only the time
    // changes, to a minute ahead, so that it is later than the stored date in whole seconds too.
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60),
                                 QFileDevice::FileModificationTime));
    file.close();
    EXPECT_TRUE(runCheck(settings)) << "touched";
    EXPECT_EQ(settings.value(QStringLiteral("LatestNewsDate")).toString(), pythonMtimeInGmt(page));

    // A failed check must still emit checkFinished, with false, or runCheck reports the missing
    // signal.
    settings.setValue(QStringLiteral("NewsPageURL"), server.url("missing.html"));
    EXPECT_FALSE(runCheck(settings)) << "404";
    settings.setValue(QStringLiteral("NewsPageURL"), QStringLiteral("http://127.0.0.1:9/news.html"));
    EXPECT_FALSE(runCheck(settings)) << "no server";
}

// The start-up notice closes the news window whether or not it was shown; only a window the
// user saw writes its check box.
TEST(NewsPanel, ClosingANeverShownWindowKeepsTheShowAgainSetting)
{
    TestSettings t;
    Settings &settings = *t.settings;
    settings.setValue(QStringLiteral("ShowNewsAgain"), false);
    AppNotifications notices;
    AppNotifications *previous = AppNotifications::shared();
    // Set before the window is built, and put back only after the block has destroyed it, so that
    // the window never outlives the notices it listens to.
    AppNotifications::setShared(&notices);
    {
        NewsPanelController news(settings);
        emit notices.closeStartupPanel(nullptr);
        EXPECT_FALSE(settings.value(QStringLiteral("ShowNewsAgain")).toBool())
            << "the never-shown window wrote its check box";

        news.show();
        news.showAgainCheckbox()->setChecked(false);
        emit notices.closeStartupPanel(nullptr);
        EXPECT_FALSE(news.isVisible());
        EXPECT_FALSE(settings.value(QStringLiteral("ShowNewsAgain")).toBool());
        // The setting is still false at this point, so true can come only from this showing.
        news.show();
        news.showAgainCheckbox()->setChecked(true);
        news.close();
        EXPECT_TRUE(settings.value(QStringLiteral("ShowNewsAgain")).toBool()) << "a shown window";
    }
    AppNotifications::setShared(previous);
}

} // namespace
