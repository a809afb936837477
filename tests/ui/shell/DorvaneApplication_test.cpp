#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>

#include "shell/DorvaneApplication.h"

// The suites must never touch the real user's folders: every location the program writes
// lies under the test's HOME.
TEST(DorvaneApplication, WritableFoldersLieInTheTestHome)
{
    const QString home = QDir::homePath();
    ASSERT_TRUE(QDir::tempPath().startsWith(home)) << home.toStdString();
    for (auto location : {QStandardPaths::AppDataLocation, QStandardPaths::AppConfigLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        EXPECT_TRUE(path.startsWith(home)) << path.toStdString();
        EXPECT_TRUE(path.endsWith(QStringLiteral("/quilvar-pro"))) << path.toStdString();
    }
}
