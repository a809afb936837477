// Test entry of the application's suites: one QApplication on the offscreen platform, with
// QStandardPaths in test mode and HOME, TMPDIR and the XDG folders in a fresh folder that is
// removed at the end. The process services and the string-factory module come up once, as the
// program starts them (Python starts only once per process), with the share folder of the
// build tree, the shared grammar library the documents make their grammars with, and the
// parses' hook on grammar edits.
#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include "file/ParseController.h"
#include "grammar/GrammarManager.h"
#include "shell/AppFolders.h"
#include "shell/DorvaneApplication.h"
#include "shell/ProcessServices.h"
#include "shell/Settings.h"
#include "trace.h"

namespace {

void pointHomeAt(const QString &home)
{
    const struct { const char *variable; const char *folder; } kFolders[] = {
        {"HOME", ""},           {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"},
        {"XDG_CACHE_HOME", ".cache"}, {"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", "tmp"},
    };
    for (const auto &f : kFolders) {
        const QString path = QDir(home).filePath(QString::fromLatin1(f.folder));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        qputenv(f.variable, QFile::encodeName(path));
    }
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    pointHomeAt(home.path());
    QStandardPaths::setTestModeEnabled(true);
    DorvaneApplication application(argc, argv);
    // Listing the tests (ctest's discovery) starts no service.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    AppFolders::setShareFolder(QStringLiteral(QUILVAR_SHARE_FOLDER));
    initializeProcessServices();
    initializeStringFactoryModule(AppFolders::shareFolder(), AppFolders::encodingsFolder());
    ParseController::installGrammarAboutToChangeHook();
    TraceSetFlushAfterMessage(nullptr, true);
    int result = 0;
    {
        GrammarManager library(*Settings::shared());
        result = RUN_ALL_TESTS();
    }
    if (!terminateProcessServices()) {
        // As the program does: scripts' work still runs (a console's engine left to end) and
        // may reach what the teardown of statics would free.
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
