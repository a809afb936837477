/*
 * Checks the application's data folders against the platform's data location, and the way a folder
 * that cannot be made is reported. The paths lie in the test's own home, which the suites' main
 * sets up before any test runs.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "shell/AppFolders.h"

TEST(AppFolders, DataFoldersLieInTheApplicationDataFolder)
{
    ASSERT_TRUE(AppFolders::createDataFolders());
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    EXPECT_EQ(AppFolders::applicationSupportDirectory(), base);
    EXPECT_EQ(AppFolders::grammarsFolder(), base + QStringLiteral("/Grammars"));
    EXPECT_EQ(AppFolders::scriptsFolder(), base + QStringLiteral("/Scripts"));
    EXPECT_EQ(AppFolders::encodingsFolder(), base + QStringLiteral("/Encodings"));
    EXPECT_EQ(AppFolders::backupFilesFolder(), base + QStringLiteral("/BackupFiles"));
    EXPECT_TRUE(QFileInfo(AppFolders::backupFilesFolder()).isDir());
}

// A folder that cannot be made gives no path and says why.
TEST(AppFolders, FolderThatCannotBeMadeGivesNoPath)
{
    const QString base = AppFolders::applicationSupportDirectory();
    // A plain file takes the name of the parent folder, so making "Blocked/Grammars" below it must
    // fail.
    QFile blocker(base + QStringLiteral("/Blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    EXPECT_TRUE(AppFolders::findOrCreateDirectory(QStandardPaths::AppDataLocation,
                                                  QStringLiteral("Blocked/Grammars"), &error)
                    .isNull());
    EXPECT_TRUE(error.contains(QStringLiteral("Blocked/Grammars"))) << error.toStdString();
    EXPECT_TRUE(AppFolders::applicationSupportDirectoryWithSubFolder(QStringLiteral("Blocked/x")).isNull());
    // The data folder is shared by the whole test process, so the blocker must not stay behind.
    blocker.remove();
}
