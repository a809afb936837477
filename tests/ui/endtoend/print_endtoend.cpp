// The built program under a window manager prints a 64 MiB file to a PDF file (Ctrl+P, the
// print dialog's own file, the whole range once the page count was told): meanwhile a file
// handed over opens its window, and Ctrl+Q there ends the program with neither the PDF nor
// its temporary file left.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "endtoend.h"
#include "waituntil.h"

using namespace std::chrono_literals;

namespace {

// The files of folder whose names match pattern, hidden ones too.
QStringList filesLike(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden);
}

} // namespace

TEST(EndToEndPrint, APrintToFileLetsTheProgramAnswerAndAQuitEndsIt)
{
    ManagedRun run;
    const QString big = run.home.folder.filePath(QStringLiteral("big.bin"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(64) << 20));
    }
    ASSERT_EQ(run.start({big}).toStdString(), "");
    const QString window = windowNamed(QStringLiteral("big.bin"));
    ASSERT_FALSE(window.isEmpty()) << run.describe();
    press(window, QStringLiteral("ctrl+p"));
    // The dialog prints to the file print.pdf in the folder the program started in.
    const QString dialog = visibleWindow(QStringLiteral("^Print$"));
    ASSERT_FALSE(dialog.isEmpty()) << "no print dialog: " << run.describe();
    screenshot(QStringLiteral("endtoend-print-dialog"));
    press(dialog, QStringLiteral("Return"));
    const QString pages = visibleWindow(QStringLiteral("^Pages to Print$"));
    ASSERT_FALSE(pages.isEmpty()) << "the page count was not told: " << run.describe();
    screenshot(QStringLiteral("endtoend-print-pages"));
    press(pages, QStringLiteral("Return"));
    const QString folder = run.home.folder.path();
    ASSERT_TRUE(waitUntil(
        [&] { return !filesLike(folder, QStringLiteral(".print.pdf.*")).isEmpty(); }, 120s))
        << "no print began: " << run.describe();
    screenshot(QStringLiteral("endtoend-printing"));

    // A second start hands a file over: its window opens while the print runs.
    QProcess second;
    second.setProcessEnvironment(run.home.environment);
    second.start(QStringLiteral(QUILVAR_PROGRAM), {run.home.file(QStringLiteral("other.bin"))});
    ASSERT_TRUE(second.waitForFinished(60000));
    const QString other = windowNamed(QStringLiteral("other.bin"));
    ASSERT_FALSE(other.isEmpty()) << "no window for the file handed over: " << run.describe();
    EXPECT_FALSE(filesLike(folder, QStringLiteral(".print.pdf.*")).isEmpty())
        << "the print ended before the other window came";
    screenshot(QStringLiteral("endtoend-printing-other-window"));

    quit(run.program, other);
    EXPECT_EQ(filesLike(folder, QStringLiteral("*print.pdf*")), QStringList()) << "left behind";
}
