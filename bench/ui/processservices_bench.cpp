// The application's process services up and down (settings, trace, the Lua, Python and
// binary-template modules, the string-factory module), once per forked child, as each start
// of the program does it. Baseline: a forked child that does nothing.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/AppFolders.h"
#include "shell/ProcessServices.h"

namespace {

void runForked(benchmark::State &state, void (*child)())
{
    QTemporaryDir home;
    setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
    setenv("TMPDIR", QFile::encodeName(home.path()).constData(), 1);
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            child();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("the child failed");
    }
}

void nothing() {}

void servicesUpAndDown()
{
    AppFolders::setShareFolder(QStringLiteral(QUILVAR_SHARE_FOLDER));
    initializeProcessServices();
    initializeStringFactoryModule(AppFolders::shareFolder(), QDir::tempPath());
    terminateProcessServices();
}

void BM_ForkedChildBaseline(benchmark::State &state)
{
    runForked(state, nothing);
}
BENCHMARK(BM_ForkedChildBaseline)->Unit(benchmark::kMillisecond);

void BM_ProcessServicesUpAndDown(benchmark::State &state)
{
    runForked(state, servicesUpAndDown);
}
BENCHMARK(BM_ProcessServicesUpAndDown)->Unit(benchmark::kMillisecond);

} // namespace
