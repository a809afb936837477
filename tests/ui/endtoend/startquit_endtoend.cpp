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

// A first start in a fresh HOME shows the welcome window; Ctrl+Q ends the program with exit
// 0 and no sanitizer report. A link named like the trace file, planted in the temporary
// folder, leaves its target as it was.
TEST(EndToEnd, FirstStartAndQuit)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    QTemporaryDir home(privateFolderTemplate());
    const QString tmp = home.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    const QString target = home.filePath(QStringLiteral("precious.txt"));
    const QByteArray precious("keep these bytes\n");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(precious);
    }
    ASSERT_TRUE(QFile::link(target, tmp + QStringLiteral("/Quilvar.trc")));

    QProcess program;
    program.setProcessEnvironment(freshEnvironment(home.path(), tmp));
    program.start(QStringLiteral(QUILVAR_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForStarted());

    const QString window = windowNamed(QStringLiteral("Welcome to Quilvar Pro"));
    ASSERT_FALSE(window.isEmpty()) << program.readAllStandardError().toStdString();
    screenshot(QStringLiteral("endtoend-first-start"));
    quit(program, window);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);

    for (const char *data : {"Grammars", "Scripts", "Encodings", "BackupFiles"})
        EXPECT_TRUE(QFileInfo(home.filePath(QStringLiteral(".local/share/quilvar-pro/") +
                                            QLatin1String(data)))
                        .isDir())
            << data;
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), precious);
    EXPECT_FALSE(QFileInfo(tmp + QStringLiteral("/Quilvar.trc")).isSymLink());
}
