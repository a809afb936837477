// The built program's file window driven by the keys a user presses: Alt+E opens Edit, its
// Select All and the Delete key empty the file, Ctrl+S saves it; cmp compares the result.
// Digits typed on while the backup question holds the keyboard reach the file after it.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "endtoend.h"

namespace {

// The program takes the keys in the order they were sent.
void key(const char *keys)
{
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QString::fromLatin1(keys)});
}

} // namespace

TEST(EndToEndFileWindow, AltEThenSelectAllDeleteAndSaveEmptyTheFile)
{
    Home home;
    home.file(Home::iniName(), "[General]\ncreateBackupFiles=-1\n");
    const QString path = home.file(QStringLiteral("sixteen.bin"), "0123456789abcdef");
    const QString empty = home.file(QStringLiteral("empty.bin"), QByteArray());

    QProcess program;
    home.start(program, {path});
    const QString window = windowNamed(QStringLiteral("sixteen.bin"));
    ASSERT_FALSE(window.isEmpty()) << program.readAllStandardError().toStdString();
    xdotool({QStringLiteral("windowsize"), window, QStringLiteral("900"), QStringLiteral("500")});
    ASSERT_TRUE(focus(window)) << "the window never had the keyboard";
    // Were the menu not open, "a" would type the hex digit A over the first byte.
    const int shown = windowsShown(program);
    key("alt+e");
    ASSERT_TRUE(showsWindows(program, shown + 1)) << "no Edit menu";
    screenshot(QStringLiteral("endtoend-file-window-edit-menu"));
    key("a");
    key("Delete");
    key("ctrl+s");
    EXPECT_TRUE(fileWritten(path, [](const QByteArray &bytes) { return bytes.isEmpty(); }))
        << "the saved file holds " << QFileInfo(path).size() << " bytes";
    EXPECT_EQ(QProcess::execute(QStringLiteral("cmp"), {path, empty}), 0);
    screenshot(QStringLiteral("endtoend-file-window-emptied"));

    quit(program, window);
}

TEST(EndToEndFileWindow, DigitsTypedWhileTheBackupQuestionShowsFollowTheAnswer)
{
    ManagedRun run;
    QSettings(run.home.ini(), QSettings::IniFormat).setValue(QStringLiteral("createBackupFiles"), 0);
    const QString path = run.home.file(QStringLiteral("data.bin"), "BCDE");
    ASSERT_EQ(run.start({path}).toStdString(), "");
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^data\\.bin"))) << run.describe();
    const QString window = activeWindow();
    keys({"4", "1"}); // the first byte, in overwrite mode: the question comes after it
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^Backup"), window)) << run.describe();
    screenshot(QStringLiteral("endtoend-backup-question-typed-over"));
    keys({"7", "7", "Escape"});
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^data\\.bin"))) << run.describe();
    key("ctrl+s");
    EXPECT_TRUE(fileWritten(path, [](const QByteArray &bytes) { return bytes == "AwDE"; }))
        << "the saved file holds " << contents(path).toHex().toStdString();
    quit(run.program, window);
}

// "41 77" typed at once as the question comes up, the space too: every key reaches the file
// after the answer, none presses a button; the answer is given by its Alt key.
TEST(EndToEndFileWindow, KeysTypedAsTheBackupQuestionComesUpPressNoButton)
{
    ManagedRun run;
    QSettings(run.home.ini(), QSettings::IniFormat).setValue(QStringLiteral("createBackupFiles"), 0);
    const QString path = run.home.file(QStringLiteral("data.bin"), "BCDE");
    ASSERT_EQ(run.start({path}).toStdString(), "");
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^data\\.bin"))) << run.describe();
    const QString window = activeWindow();
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("0"),
             QStringLiteral("41 77")});
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^Backup"), window)) << run.describe();
    screenshot(QStringLiteral("endtoend-backup-question-typed-at-once"));
    key("alt+d"); // Don't Create
    ASSERT_TRUE(run.waitForActive(QStringLiteral("^data\\.bin"))) << run.describe();
    key("ctrl+s");
    EXPECT_TRUE(fileWritten(path, [](const QByteArray &bytes) { return bytes == "AwDE"; }))
        << "the saved file holds " << contents(path).toHex().toStdString();
    QDirIterator copies(run.home.folder.path(), {QStringLiteral("*.backup")},
                        QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(copies.hasNext()) << "a backup nobody chose: " << copies.next().toStdString();
    quit(run.program, window);
}
