// The built program's start windows under a window manager, used as a new user uses them: each
// button and the New commands, pressed by their keys, leave the program running with the
// new window in front and the start window gone; a cancelled open dialog leaves the start
// window open; a file dragged from another program onto a start window opens.
#include <gtest/gtest.h>

#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QSettings>
#include <QUrl>

#include "dragging.h"
#include "endtoend.h"
#include "waituntil.h"

using namespace std::chrono_literals;

namespace {

// Which start window the program shows: the first start's, the simple one (a document was
// opened before, none is recent) or the one listing a recent file.
enum class Greeting { Welcome, Simple, Recent };

const char *greetingName(Greeting greeting)
{
    switch (greeting) {
    case Greeting::Welcome:
        return "welcome";
    case Greeting::Simple:
        return "simple";
    case Greeting::Recent:
        return "recent";
    }
    return "";
}

QString greetingTitle(Greeting greeting)
{
    return greeting == Greeting::Welcome ? QStringLiteral("^Welcome to Quilvar Pro$")
                                         : QStringLiteral("^Quilvar Pro$");
}

// A run of the program without files, its settings made for the start window wanted.
class StartWindowRun : public ManagedRun {
public:
    explicit StartWindowRun(Greeting greeting) : m_greeting(greeting)
    {
        recent = home.file(QStringLiteral("recent.bin"), "recent bytes\n");
        plain = home.file(QStringLiteral("plain.bin"), "plain bytes\n");
        if (greeting != Greeting::Welcome) {
            QSettings ini(home.ini(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("OpenedDocumentPreviously"), true);
            // Open at the last quit, so preselected: Return reopens it.
            if (greeting == Greeting::Recent) {
                ini.setValue(QStringLiteral("RecentDocuments"), QStringList{recent});
                ini.setValue(QStringLiteral("recentlyOpenedFiles"),
                             QStringList{QUrl::fromLocalFile(recent).toString()});
            }
        }
    }
    // Empty once the start window is the active window, else what went wrong.
    QString start()
    {
        if (const QString failure = ManagedRun::start({}); !failure.isEmpty())
            return failure;
        if (!waitForActive(greetingTitle(m_greeting)))
            return QStringLiteral("no start window in front: ") + QString::fromStdString(describe());
        m_greetingWindow = activeWindow();
        return QString();
    }

    // Waits until the start window is off the screen, the program still running.
    bool waitForStartWindowGone()
    {
        return waitUntil(
                   [&] {
                       // Unmapped, or destroyed (xwininfo fails then).
                       const QString state = toolOutput(QStringLiteral("xwininfo"),
                                                        {QStringLiteral("-id"), m_greetingWindow});
                       return program.state() != QProcess::Running || state.isNull() ||
                              state.contains(QStringLiteral("IsUnMapped"));
                   },
                   60s) &&
               program.state() == QProcess::Running;
    }

    // Closes a dialog left in front with Escape, then quits from window.
    void quitFrom(const QString &windowPattern)
    {
        if (!visibleWindows(windowPattern).contains(activeWindow()))
            press(QStringLiteral("Escape"));
        ASSERT_TRUE(waitForActive(windowPattern)) << describe();
        quit(program, activeWindow());
    }

    QString recent, plain;

private:
    Greeting m_greeting;
    QString m_greetingWindow;
};

// What a key does in a start window: the window then active, and the window it belongs to
// (the document's own, for the dialog a new grammar or compare opens with).
struct KeyCase {
    Greeting greeting;
    const char *keys;
    const char *front;
    const char *window;
    const char *screenshot;
};

const char kGrammarWindow[] = "^Unnamed$";
const char kGrammarSheet[] = "^Grammar Properties$";
const char kUntitledWindow[] = "^Untitled$";
const char kCompareChooser[] = "^Select reference file$";

const KeyCase kKeyCases[] = {
    {Greeting::Welcome, "ctrl+n", kGrammarSheet, kGrammarWindow, "welcome-new"},
    {Greeting::Welcome, "ctrl+shift+n", kCompareChooser, kUntitledWindow, "welcome-new-compare"},
    {Greeting::Welcome, "alt+g", kGrammarSheet, kGrammarWindow, "welcome-new-grammar"},
    {Greeting::Simple, "Return", kUntitledWindow, kUntitledWindow, "simple-new-file"},
    {Greeting::Simple, "alt+c", kCompareChooser, kUntitledWindow, "simple-new-compare"},
    {Greeting::Simple, "alt+g", kGrammarSheet, kGrammarWindow, "simple-new-grammar"},
    {Greeting::Simple, "ctrl+n", kGrammarSheet, kGrammarWindow, "simple-new"},
    {Greeting::Simple, "ctrl+shift+n", kCompareChooser, kUntitledWindow, "simple-new-compare-key"},
    {Greeting::Recent, "alt+g", kGrammarSheet, kGrammarWindow, "recent-new-grammar"},
    {Greeting::Recent, "Return", "^recent\\.bin$", "^recent\\.bin$", "recent-ok"},
};

class StartWindowKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(StartWindowKeys, LeaveTheProgramRunningWithTheNewWindowInFront)
{
    const KeyCase &c = GetParam();
    StartWindowRun run(c.greeting);
    if (const QString failure = run.start(); !failure.isEmpty())
        FAIL() << failure.toStdString();
    press(QString::fromLatin1(c.keys));
    ASSERT_TRUE(run.waitForActive(QString::fromUtf8(c.front))) << run.describe();
    EXPECT_FALSE(visibleWindow(QString::fromUtf8(c.window), 60s).isEmpty()) << run.describe();
    EXPECT_TRUE(run.waitForStartWindowGone()) << run.describe();
    screenshot(QStringLiteral("endtoend-start-") + QLatin1String(c.screenshot));
    run.quitFrom(QString::fromUtf8(c.window));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, StartWindowKeys, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase> &info) {
                             QString name = QString::fromLatin1(info.param.screenshot);
                             return name.remove(u'-').toStdString();
                         });

// OK on a recent file that has gone since: an alert, and once it is answered the start window
// is still in front for another choice, the program running.
TEST(StartWindowRecent, AVanishedFileLeavesTheStartWindowOpen)
{
    StartWindowRun run(Greeting::Recent);
    if (const QString failure = run.start(); !failure.isEmpty())
        FAIL() << failure.toStdString();
    const QString greeting = activeWindow();
    ASSERT_TRUE(QFile::remove(run.recent));
    press(QStringLiteral("Return"));
    ASSERT_TRUE(
        waitUntil([&] { return !activeWindow().isEmpty() && activeWindow() != greeting; }, 60s))
        << "no alert; " << run.describe();
    screenshot(QStringLiteral("endtoend-start-recent-vanished-alert"));
    press(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == greeting; }, 60s))
        << "the start window is not in front; " << run.describe();
    EXPECT_EQ(run.program.state(), QProcess::Running);
    EXPECT_TRUE(visibleWindows(greetingTitle(Greeting::Recent)).contains(greeting))
        << run.describe();
    screenshot(QStringLiteral("endtoend-start-recent-vanished"));
    quit(run.program, greeting);
}

class StartWindowOpen : public testing::TestWithParam<Greeting> {};

// Open… and a cancelled dialog: the start window is still there; Open… and a file chosen: the
// file's window is in front and the start window gone.
TEST_P(StartWindowOpen, CancelledDialogKeepsTheWindowAndAChosenFileOpens)
{
    StartWindowRun run(GetParam());
    if (const QString failure = run.start(); !failure.isEmpty())
        FAIL() << failure.toStdString();
    const QString greeting = greetingTitle(GetParam());
    press(QStringLiteral("alt+o"));
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^Open$"))) << run.describe();
    press(QStringLiteral("Escape"));
    ASSERT_TRUE(run.waitForActive(greeting)) << "the start window stays; " << run.describe();

    press(QStringLiteral("alt+o"));
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^Open$"))) << run.describe();
    // The dialog's file name field has the keyboard.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), run.plain});
    press(QStringLiteral("Return"));
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^plain\\.bin$"))) << run.describe();
    EXPECT_TRUE(run.waitForStartWindowGone()) << run.describe();
    screenshot(QStringLiteral("endtoend-start-open-") + QLatin1String(greetingName(GetParam())));
    run.quitFrom(QStringLiteral("^plain\\.bin$"));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, StartWindowOpen,
                         testing::Values(Greeting::Welcome, Greeting::Simple, Greeting::Recent),
                         [](const testing::TestParamInfo<Greeting> &info) {
                             return std::string(greetingName(info.param));
                         });

class StartWindowDrop : public testing::TestWithParam<Greeting> {};

TEST_P(StartWindowDrop, DroppedFileOpensOnceTheDragHasEnded)
{
    StartWindowRun run(GetParam());
    if (const QString failure = run.start(); !failure.isEmpty())
        FAIL() << failure.toStdString();
    const QString greeting = activeWindow();
    DragSource source({run.plain});
    const QString sourceWindow = visibleWindow(QStringLiteral("^drag source$"));
    ASSERT_FALSE(sourceWindow.isEmpty()) << source.process().readAllStandardError().toStdString();
    ASSERT_TRUE(dragWithTheMouse(source, windowCentre(sourceWindow), windowCentre(greeting)))
        << "the start window takes the drop; " << run.describe();
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^plain\\.bin$"))) << run.describe();
    EXPECT_TRUE(run.waitForStartWindowGone()) << run.describe();
    screenshot(QStringLiteral("endtoend-start-drop-") + QLatin1String(greetingName(GetParam())));
    run.quitFrom(QStringLiteral("^plain\\.bin$"));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, StartWindowDrop,
                         testing::Values(Greeting::Welcome, Greeting::Recent),
                         [](const testing::TestParamInfo<Greeting> &info) {
                             return std::string(greetingName(info.param));
                         });

} // namespace
