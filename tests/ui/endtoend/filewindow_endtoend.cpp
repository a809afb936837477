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

void screenshot(const QString &name)
{
    const QString folder = QStringLiteral(QUILVAR_SCREENSHOT_FOLDER);
    QDir().mkpath(folder);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
        folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

void key(const char *keys)
{
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QString::fromLatin1(keys)});
    QTest::qWait(400);
}

} // namespace

TEST(EndToEndFileWindow, AltEThenSelectAllDeleteAndSaveEmptyTheFile)
{
    QTemporaryDir home;
    const QString tmp = home.filePath(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    const QString ini = home.filePath(QStringLiteral(".config/quilvar-pro/quilvar-pro.ini"));
    QDir().mkpath(QFileInfo(ini).path());
    QFile settings(ini);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\ncreateBackupFiles=-1\n");
    settings.close();
    const QString path = home.filePath(QStringLiteral("sixteen.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0123456789abcdef");
    file.close();
    const QString empty = home.filePath(QStringLiteral("empty.bin"));
    QFile(empty).open(QIODevice::WriteOnly);

    QProcess program;
    program.setProcessEnvironment(freshEnvironment(home.path(), tmp));
    program.start(QStringLiteral(QUILVAR_PROGRAM), {path});
    ASSERT_TRUE(program.waitForStarted());
    const QString window = xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                                    QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                    QStringLiteral("^sixteen.bin$")})
                               .section(u'\n', 0, 0);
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

    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q")});
    ASSERT_TRUE(program.waitForFinished(60000) || program.state() == QProcess::NotRunning);
    const std::string errors = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
}
