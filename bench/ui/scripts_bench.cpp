// The script library and its windows: scanning 500 script files into the global group
// (baseline: the engine reading the same files), rebuilding the Scripts menu with 1,000
// listed scripts (baseline: a plain menu of 1,000 items), reading the class pages, and one
// method page.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include "scripts.h"
#include "shell/AppFolders.h"
#include "shell/ClassBrowserController.h"
#include "shell/EngineString.h"
#include "shell/GlobalScriptGroup.h"
#include "shell/Script.h"
#include "shell/ScriptManager.h"
#include "shell/ScriptMenu.h"

namespace {

// Times the script library's reading and menu building, each beside a plainer baseline, and the
// class browser's pages. The scan and its baseline build equal script folders through
// ScriptFolder, and the two menu benchmarks take the same item count, so their items per second
// compare directly. Set-up stays outside the timed loops. Each benchmark calls this function
// first, because widgets need the application and the share folder has to be set before anything
// reads from it.
QApplication &application()
{
    static int argc = 1;
    static char name[] = "scripts_bench";
    static char *argv[] = {name, nullptr};
    // Set before the static application below is constructed, which happens on the first call
    // only; later calls just repeat the two settings.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    AppFolders::setShareFolder(QStringLiteral(QUILVAR_SHARE_FOLDER));
    return app;
}

// A folder of count script files, ten per sub-folder.
struct ScriptFolder {
    explicit ScriptFolder(int count)
    {
        for (int i = 0; i < count; ++i) {
            // Integer division groups the files: script 123 goes to s12/script123.script, and 500
            // scripts fill 50 folders.
            const QString path = folder.filePath(QStringLiteral("s%1/script%2.script").arg(i / 10).arg(i));
            // mkpath also succeeds when the folder exists, so it can run for every file.
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            // One arg call replaces both %1 markers, so script 7 is named s7 and prints 7.
            file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<script name=\"s%1\" "
                                      "type=\"Generic\"><description>A script</description><source "
                                      "language=\"Lua\">function init() print(%1) end</source></script>\n")
                           .arg(i)
                           .toUtf8());
            paths.append(path);
        }
    }
    // Deletes the folder with its files at destruction, so a ScriptFolder has to outlive the loop
    // that reads it.
    QTemporaryDir folder;
    QStringList paths;
};

void BM_ScanGlobalFolder(benchmark::State &state)
{
    application();
    ScriptFolder scripts(int(state.range(0)));
    for (auto _ : state) {
        NodeRef<GlobalScriptGroup> group =
            NodeRef<GlobalScriptGroup>::adopt(new GlobalScriptGroup(scripts.folder.path()));
        // Asking for the count inside the loop keeps the scan in the measured time even if a group
        // reads its folder only when first asked.
        benchmark::DoNotOptimize(group->countOfChildren());
    }
    // Counts files rather than passes, so the rate reads as scripts per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanGlobalFolder)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_EngineReadsTheFiles(benchmark::State &state)
{
    application();
    ScriptFolder scripts(int(state.range(0)));
    for (auto _ : state)
        for (const QString &path : scripts.paths) {
            SCRIPT *script = nullptr;
            ScriptCreate(&script);
            // Holds the string behind the handle, so it must live until ScriptRead returns.
            EngineString name = EngineString::fromQString(path);
            ScriptRead(script, name.handle(), nullptr, nullptr);
            ScriptDestroy(script);
        }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EngineReadsTheFiles)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_RebuildScriptsMenu(benchmark::State &state)
{
    application();
    QTemporaryDir folder;
    // The folder is empty, so it adds no scripts to those created below.
    ScriptManager manager(nullptr, folder.path());
    for (int i = 0; i < state.range(0); ++i) {
        NodeRef<Script> script = NodeRef<Script>::adopt(new Script);
        script->setName(QStringLiteral("script %1").arg(i));
        script->setType(SCRIPT_TYPE_GENERIC);
        manager.globalScriptGroup()->addScript(script.get());
    }
    ScriptMenu menu(nullptr);
    for (auto _ : state) {
        menu.updateScriptsMenu();
        benchmark::DoNotOptimize(menu.actions().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RebuildScriptsMenu)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_PlainMenuOfItems(benchmark::State &state)
{
    application();
    QMenu menu;
    for (auto _ : state) {
        // From the second pass on this also deletes the items of the pass before, so the baseline
        // includes removal as well as adding.
        menu.clear();
        for (int i = 0; i < state.range(0); ++i)
            menu.addAction(QStringLiteral("script %1").arg(i))->setData(i);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainMenuOfItems)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ReadClassPages(benchmark::State &state)
{
    application();
    size_t classes = 0;
    for (auto _ : state) {
        // A new browser for each pass, so nothing held by the previous one shortens the reading;
        // its destruction is timed too.
        ClassBrowserController browser;
        classes = browser.classes().size();
    }
    state.counters["classes"] = double(classes);
}
BENCHMARK(BM_ReadClassPages)->Unit(benchmark::kMillisecond);

void BM_MethodPage(benchmark::State &state)
{
    application();
    ClassBrowserController browser;
    // Ends up at the method with the most parameters. The strict comparison keeps the first of
    // equals: with 2, 5 and 5 parameters the second method stays. The pointer is borrowed from
    // browser, which must outlive the loop below.
    const ScriptMethod *method = nullptr;
    for (const auto &scriptClass : browser.classes())
        for (const auto &candidate : scriptClass->methods())
            if (!method || candidate->parameters().size() > method->parameters().size())
                method = candidate.get();
    // Without any method the loop below would use a null pointer, so the benchmark leaves before
    // it.
    if (!method) {
        state.SkipWithError("no class pages");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(method->verboseHTMLText());
}
BENCHMARK(BM_MethodPage)->Unit(benchmark::kMicrosecond);

} // namespace
