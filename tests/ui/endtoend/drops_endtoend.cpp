// Files dragged from another program onto a file window of the built program, under a window
// manager: the drop is taken as a copy although the source proposes a move (a source that
// honours a move would delete the user's files), the files of a drop that also carries a web
// link open and an alert follows, and a drop of more files than the program takes at a time
// opens only that many, with one alert.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QStringList>

#include <memory>

#include "dragging.h"
#include "endtoend.h"
#include "waituntil.h"

using namespace std::chrono_literals;

namespace {

const QString kAlertTitle = QStringLiteral("^Quilvar Pro$");
constexpr int kTakenAtATime = 256; // the program's request bound

// The program with one file window, plain.bin, in front.
class DropRun : public ManagedRun {
public:
    // Empty once plain.bin's window is active, else what went wrong.
    QString startWithAFileWindow()
    {
        const QString plain = home.file(QStringLiteral("plain.bin"), "plain bytes\n");
        if (const QString failure = start({plain}); !failure.isEmpty())
            return failure;
        if (!waitForActive(QStringLiteral("^plain\\.bin$")))
            return QString::fromStdString("plain.bin's window never came; " + describe());
        target = activeWindow();
        return QString();
    }

    // Drags items from a source of the test's own onto the file window and lets go; what the
    // source says the drop became ("copy", "move", …), or why the drag failed. The source
    // lives on with the run: the program asks it for the data after the drop.
    QString drop(const QStringList &items)
    {
        m_source = std::make_unique<DragSource>(items);
        DragSource &source = *m_source;
        const QString sourceWindow = visibleWindow(QStringLiteral("^drag source$"));
        if (sourceWindow.isEmpty())
            return QStringLiteral("no drag source: ") +
                   QString::fromLocal8Bit(source.process().readAllStandardError());
        if (!dragWithTheMouse(source, windowCentre(sourceWindow), windowCentre(target)))
            return QStringLiteral("the file window never took the drag as a copy");
        QByteArray said;
        waitUntil(
            [&] {
                said += source.process().readAllStandardOutput();
                return said.contains("dropped as ");
            },
            60s);
        const qsizetype at = said.indexOf("dropped as ");
        return at < 0 ? QStringLiteral("the drag never ended")
                      : QString::fromLatin1(said.mid(at + 11).trimmed());
    }

    QString target;

private:
    std::unique_ptr<DragSource> m_source;
};

} // namespace

TEST(EndToEndDrops, FilesDroppedWithAWebLinkOpenAsACopyAndAnAlertFollows)
{
    DropRun run;
    if (const QString failure = run.startWithAFileWindow(); !failure.isEmpty())
        FAIL() << failure.toStdString();
    const QString a = run.home.file(QStringLiteral("a.bin"), "a bytes\n");
    const QString b = run.home.file(QStringLiteral("b.bin"), "b bytes\n");
    EXPECT_EQ(run.drop({a, QStringLiteral("http://example.org/x.bin"), b}), QStringLiteral("copy"));
    EXPECT_TRUE(waitUntil(
        [] {
            return !visibleWindows(QStringLiteral("^a\\.bin$")).isEmpty() &&
                   !visibleWindows(QStringLiteral("^b\\.bin$")).isEmpty();
        },
        120s))
        << "the files' windows; " << run.describe();
    ASSERT_TRUE(run.waitForActive(kAlertTitle)) << "the alert; " << run.describe();
    screenshot(QStringLiteral("endtoend-drop-files-and-link"));
    press(QStringLiteral("Return"));
    EXPECT_TRUE(QFileInfo::exists(a) && QFileInfo::exists(b)) << "the dropped files are kept";
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^(a|b|plain)\\.bin$"))) << run.describe();
    quit(run.program, activeWindow());
}

TEST(EndToEndDrops, ADropOfManyFilesOpensABoundedNumberOfWindowsWithOneAlert)
{
    DropRun run;
    if (const QString failure = run.startWithAFileWindow(); !failure.isEmpty())
        FAIL() << failure.toStdString();
    QStringList files;
    for (int i = 0; i < kTakenAtATime + 44; i++)
        files << run.home.file(QStringLiteral("many%1.bin").arg(i), "m\n");
    EXPECT_EQ(run.drop(files), QStringLiteral("copy"));
    ASSERT_TRUE(run.waitForActive(kAlertTitle)) << "the alert; " << run.describe();
    const QString alert = activeWindow();
    EXPECT_EQ(visibleWindows(QStringLiteral("^many[0-9]+\\.bin$")).size(), kTakenAtATime);
    EXPECT_FALSE(visibleWindows(QStringLiteral("^many%1\\.bin$").arg(kTakenAtATime - 1)).isEmpty());
    EXPECT_TRUE(visibleWindows(QStringLiteral("^many%1\\.bin$").arg(kTakenAtATime)).isEmpty());
    screenshot(QStringLiteral("endtoend-drop-many-files"));
    press(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return activeWindow() != alert; }, 60s)) << "one alert only";
    EXPECT_TRUE(visibleWindows(kAlertTitle).isEmpty()) << "one alert only; " << run.describe();
    quit(run.program, activeWindow());
}
