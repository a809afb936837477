// The greeting windows over a stand-in document controller: the recent list and its
// preselection, opening with Return, the alert for vanished files, the actions of each
// window, the close notice (never before another window is on screen), and screenshots.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include "shell/AppNotifications.h"
#include "shell/FirstStartController.h"
#include "shell/NewsPanelController.h"
#include "shell/SimpleStartPanelController.h"
#include "shell/StartPanelController.h"
#include "tempfolder.h"
#include "uitest.h"
#include "waituntil.h"

namespace {

// A document controller that records what it was asked, and opens files that exist and
// makes documents (unless told to fail) as the real one does: the close notice first, then
// the document's window.
struct FakeController {
    // The callbacks capture this, so the controller has to outlive each window that was given its
    // host. The tests declare the fixture before the windows, which are therefore destroyed first.
    GreetingHost host()
    {
        GreetingHost h;
        // Only records the call: no notice is sent and no window shows, so a greeting window has
        // no cause to close.
        h.openDocument = [this] { calls << QStringLiteral("open dialog"); };
        // The error is read when the callback runs, not when the host is built, so a test can
        // switch between failure and success after the window exists.
        h.newGrammar = [this] {
            calls << QStringLiteral("new grammar");
            return madeDocument(grammarError);
        };
        h.newFile = [this] {
            calls << QStringLiteral("new file");
            return madeDocument(fileError);
        };
        h.recentUrls = [this] { return recent; };
        // The file on disk decides the outcome, so a test makes an entry of the recent list fail
        // by deleting its file.
        h.openUrl = [this](const QUrl &url) {
            calls << QStringLiteral("open ") + url.fileName();
            return madeDocument(QFile::exists(url.toLocalFile()) ? QString()
                                                                 : QStringLiteral("not found"));
        };
        h.alert = [this](const QString &text) { alerts << text; };
        return h;
    }
    // A null string means success, and it is what the callbacks return then; a string with text is
    // a failure that sends no notice and shows nothing. The notice goes through the shared
    // AppNotifications, so a fixture must have set that first.
    QString madeDocument(const QString &error)
    {
        if (error.isNull()) {
            emit AppNotifications::shared()->closeStartupPanel(nullptr);
            documentWindow.show();
        }
        return error;
    }
    QList<QUrl> recent;
    QStringList calls, alerts;
    QString grammarError, fileError;
    // One window stands for each document made. A test that makes several hides it in between, so
    // that the next step starts again with no other window on screen.
    QMainWindow documentWindow;
};

struct GreetingFixture {
    // The earlier shared objects are read in the initializer list, before the body puts the test's
    // own in their place, so the destructor can bring them back.
    GreetingFixture() : previousSettings(Settings::shared()), previousNotices(AppNotifications::shared())
    {
        Settings::setShared(settings.settings.get());
        AppNotifications::setShared(&notices);
        // The files are really written, because the fake opens just what exists. Their order fixes
        // the indexes the tests use: recent[0] is first.bin, recent[1] is second.png.
        for (const char *name : {"first.bin", "second.png"}) {
            const QString path = QString::fromStdString(folder.file(name));
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
            fake.recent << QUrl::fromLocalFile(path);
        }
    }
    // A destructor's body runs before the members are destroyed, so the shared pointers stop
    // pointing to settings and notices while both still exist.
    ~GreetingFixture()
    {
        AppNotifications::setShared(previousNotices);
        Settings::setShared(previousSettings);
    }
    TempFolder folder;
    TestSettings settings;
    AppNotifications notices;
    Settings *previousSettings;
    AppNotifications *previousNotices;
    FakeController fake;
};

TEST(GreetingWindows, StartWindowPreselectsTheFilesOpenAtTheLastQuit)
{
    GreetingFixture f;
    // The setting holds URLs as strings, not plain paths, and is written before the window is
    // built. Naming the second file shows that the selection follows the setting and not simply
    // the top row.
    f.settings.settings->setValue(QStringLiteral("recentlyOpenedFiles"),
                                  QStringList{f.fake.recent[1].toString()});
    StartPanelController window(f.fake.host());
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_EQ(window.recentDocuments().size(), 2);
    EXPECT_EQ(window.recentDocuments()[0].lastPathComponent, QStringLiteral("first.bin"));
    EXPECT_EQ(window.recentDocuments()[1].path, f.fake.recent[1].toLocalFile());
    ASSERT_EQ(window.selectedFiles().size(), 1);
    EXPECT_EQ(window.selectedFiles()[0].lastPathComponent, QStringLiteral("second.png"));
    EXPECT_TRUE(window.okButton()->isDefault());
    saveScreenshot(&window, QStringLiteral("start-window"));

    // Return in the list opens the selection alone: second.png is recorded and first.bin is not.
    QTest::keyClick(window.list(), Qt::Key_Return);
    EXPECT_EQ(f.fake.calls, QStringList{QStringLiteral("open second.png")});
    // Waits, because the notice comes before the document's window shows and the start window may
    // close only after that.
    EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }));
}

TEST(GreetingWindows, EmptySelectionKeepsTheWindowAndVanishedFilesAreNamed)
{
    GreetingFixture f;
    StartPanelController window(f.fake.host());
    // No recentlyOpenedFiles value was stored by this test, so nothing is preselected.
    window.showWindow();
    EXPECT_TRUE(window.selectedFiles().isEmpty());
    window.okButton()->click();
    EXPECT_TRUE(window.isVisible()) << "nothing selected, nothing opened";
    EXPECT_TRUE(f.fake.calls.isEmpty());

    // Only vanished files: the alert names them and the window stays, the last one open.
    for (const QUrl &url : f.fake.recent)
        QFile::remove(url.toLocalFile());
    window.list()->selectAll();
    window.okButton()->click();
    // The first failure does not end the loop over the selection: both files are tried, in list
    // order.
    EXPECT_EQ(f.fake.calls, QStringList({"open first.bin", "open second.png"}));
    // Two failures give one alert that names both files, not one alert each.
    ASSERT_EQ(f.fake.alerts.size(), 1);
    EXPECT_NE(f.fake.alerts[0].indexOf(f.fake.recent[0].toLocalFile()), -1) << f.fake.alerts[0].toStdString();
    EXPECT_NE(f.fake.alerts[0].indexOf(QStringLiteral("second.png")), -1);
    EXPECT_NE(
        f.fake.alerts[0].indexOf(f.fake.recent[1].toLocalFile() + QStringLiteral(": not found")),
        -1)
        << "each with why";
    EXPECT_TRUE(window.isVisible());
}

TEST(GreetingWindows, ActionsOfTheSimpleAndFirstStartWindows)
{
    GreetingFixture f;
    {
        // The block destroys the simple window before the first-start window is made, so the two
        // never share the notices.
        SimpleStartPanelController simple(f.fake.host());
        simple.showCentred();
        saveScreenshot(&simple, QStringLiteral("simple-start-window"));
        // With an error set the fake returns before the notice, so the window has nothing to react
        // to and must still be visible right after the click.
        f.fake.fileError = QStringLiteral("disk full");
        simple.findChild<QPushButton *>(QStringLiteral("New File"))->click();
        EXPECT_TRUE(simple.isVisible()) << "a failed new file keeps the window";
        f.fake.fileError = QString();
        simple.findChild<QPushButton *>(QStringLiteral("New File"))->click();
        EXPECT_TRUE(f.fake.documentWindow.isVisible());
        EXPECT_TRUE(waitUntil([&] { return !simple.isVisible(); }));
        // Hidden again so that the coming failure is checked with the simple window as the only
        // one on screen.
        f.fake.documentWindow.hide();
        simple.showCentred();
        f.fake.grammarError = QStringLiteral("no grammar");
        simple.findChild<QPushButton *>(QStringLiteral("New Grammar"))->click();
        EXPECT_TRUE(simple.isVisible()) << "no grammar window, so the window stays";
        f.fake.grammarError = QString();
        simple.findChild<QPushButton *>(QStringLiteral("New Grammar"))->click();
        EXPECT_TRUE(waitUntil([&] { return !simple.isVisible(); }));
        f.fake.documentWindow.hide();
    }
    // A call is recorded before its outcome is known, so the failed tries count too: one failure
    // and one success for each button make four entries.
    EXPECT_EQ(f.fake.calls, QStringList({"new file", "new file", "new grammar", "new grammar"}));
    f.fake.calls.clear();
    FirstStartController first(f.fake.host());
    first.show();
    EXPECT_EQ(first.windowTitle(), QStringLiteral("Welcome to Quilvar Pro"));
    EXPECT_NE(first.textView()->toPlainText().indexOf(QStringLiteral("grammars")), -1);
    saveScreenshot(&first, QStringLiteral("first-start-window"));
    first.openDocument(); // the fake's dialog opens nothing: as if cancelled
    EXPECT_EQ(f.fake.calls, QStringList{QStringLiteral("open dialog")});
    EXPECT_TRUE(first.isVisible());
}

// The close notice closes the greeting windows once another window of the program shows
// (a dialog such as the open dialog does not count), and the news window at once.
TEST(GreetingWindows, CloseNoticeClosesAllFourOnceAnotherWindowShows)
{
    GreetingFixture f;
    FirstStartController first(f.fake.host());
    StartPanelController start(f.fake.host());
    SimpleStartPanelController simple(f.fake.host());
    NewsPanelController news(*f.settings.settings);
    // The news window is left out of this list because it closes at once, while these three wait
    // for another window.
    const QList<QWidget *> greetings = {&first, &start, &simple};
    for (QWidget *window : greetings + QList<QWidget *>{&news})
        window->show();
    emit f.notices.closeStartupPanel(nullptr);
    EXPECT_FALSE(news.isVisible());
    QFileDialog dialog;
    // Keeps the dialog a Qt widget, so that a visible top-level window of the program exists which
    // must not count as the awaited one.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    // Gives a close that was put off until the event loop runs the chance to happen; without this
    // the checks below could pass too early.
    QCoreApplication::processEvents();
    for (QWidget *window : greetings)
        EXPECT_TRUE(window->isVisible()) << window->objectName().toStdString()
                                         << ": the last window until another one shows";
    f.fake.documentWindow.show();
    for (QWidget *window : greetings)
        EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }))
            << window->objectName().toStdString();
}

} // namespace
