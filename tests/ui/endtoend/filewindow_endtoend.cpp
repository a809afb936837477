// The built program's file window driven by the keys a user presses: Alt+E opens Edit, its
// Select All and the Delete key empty the file, Ctrl+S saves it; cmp compares the result.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "endtoend.h"

namespace {

void key(const char *keys)
{
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QString::fromLatin1(keys)});
    QTest::qWait(400);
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
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    QTest::qWait(500);
    // Were the menu not open, "a" would type the hex digit A over the first byte.
    key("alt+e");
    screenshot(QStringLiteral("endtoend-file-window-edit-menu"));
    key("a");
    key("Delete");
    key("ctrl+s");
    EXPECT_EQ(QProcess::execute(QStringLiteral("cmp"), {path, empty}), 0)
        << "the saved file holds " << QFileInfo(path).size() << " bytes";
    screenshot(QStringLiteral("endtoend-file-window-emptied"));

    quit(program, window);
}
