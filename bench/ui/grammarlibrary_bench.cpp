// The grammar library: the scan of 1,000 grammar files into the installed catalogue and menu
// (baselines: the folder walk alone, and the engine's header reads without the library), and
// matching a type identifier or an extension over 5,000 formats, worst case (the last format,
// then no match at all; baseline: a walk of 5,000 QString identifiers), and indexing them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "formatsreader.h"
#include "grammar/GrammarManager.h"
#include "grammar/ResourceInstaller.h"
#include "shell/AppFolders.h"
#include "shell/AppNotifications.h"
#include "shell/Settings.h"
#include "structurereader.h"

namespace {

// Sets up one temporary home with 1,000 grammar files and the application objects the library
// works with. Members are destroyed in reverse order, so settings and application go before the
// folder is removed.
struct Environment {
    Environment()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Set before the application is made and before the grammar folder is first asked for, so
        // that the standard data path lies in the temporary folder and not in the user's own.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        static int argc = 1;
        static char name[] = "grammarlibrary_bench";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        AppFolders::setShareFolder(QStringLiteral(QUILVAR_SHARE_FOLDER));
        // The scan benchmark connects to this same object, so it has to be the shared one before a
        // manager announces anything.
        AppNotifications::setShared(&notifications);
        settings = std::make_unique<Settings>(home.filePath("settings.ini"),
                                              AppFolders::shareFolder() + "/UserDefaults");
        QFile png(QStringLiteral(QUILVAR_TEST_DATA "/grammars/png.grammar"));
        QByteArray text = png.open(QIODevice::ReadOnly) ? png.readAll() : QByteArray();
        const QString folder = ResourceInstaller::grammarFolder();
        for (int i = 0; i < 1000; ++i) {
            // The last digit picks the folder, giving ten folders of 100 files: number 437 becomes
            // group7/f437.grammar. A scan therefore has to go into subfolders to find any file.
            const QString sub = folder + QStringLiteral("/group%1").arg(i % 10);
            QDir().mkpath(sub);
            // Each round replaces the name in a fresh copy, as the text to look for is gone after
            // the first replacement. Every file thus carries its own name, such as "Format 437".
            QByteArray copy = text;
            copy.replace("name=\"PNG\"", "name=\"Format " + QByteArray::number(i) + "\"");
            QFile file(sub + QStringLiteral("/f%1.grammar").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(copy);
        }
    }
    QTemporaryDir home;
    std::unique_ptr<QApplication> app;
    AppNotifications notifications;
    std::unique_ptr<Settings> settings;
};

// Built on the first call and kept to the end of the process, so the files are written once,
// outside the timed loops, and shared by the scan and its two baselines.
Environment &environment()
{
    static Environment e;
    return e;
}

QStringList grammarFiles()
{
    QStringList files;
    QDirIterator it(ResourceInstaller::grammarFolder(), QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

void BM_ScanThousandGrammars(benchmark::State &state)
{
    Environment &e = environment();
    GrammarManager manager(*e.settings);
    int rebuilds = 0;
    QObject::connect(&e.notifications, &AppNotifications::installedGrammarsChanged, [&] { ++rebuilds; });
    for (auto _ : state) {
        manager.fillInstalledGrammarMenu();
        // The fill starts the scan and this call waits for its end; the event processing after it
        // delivers what was queued for this thread. All three belong to the time of one scan.
        manager.waitForScan();
        QCoreApplication::processEvents();
    }
    state.counters["menu_items"] = manager.installedGrammarsMenuItem()->menu()->actions().size();
    // One notification for each scan gives 1.0; ten scans with twenty notifications would give 2.0
    // and show menus rebuilt twice.
    state.counters["rebuilds_per_scan"] = double(rebuilds) / double(state.iterations());
    // The lambda refers to the local rebuilds, while the notifications object outlives this
    // function, which the library may call several times to settle the iteration count. The call
    // drops every connection from that object, not just this one.
    QObject::disconnect(&e.notifications, nullptr, nullptr, nullptr);
}

void BM_BaselineFolderWalk(benchmark::State &state)
{
    environment();
    for (auto _ : state)
        benchmark::DoNotOptimize(grammarFiles().size());
}

void BM_BaselineHeaderReads(benchmark::State &state)
{
    environment();
    // The list is made before the loop, so the folder walk is not timed here;
    // BM_BaselineFolderWalk measures that part.
    const QStringList files = grammarFiles();
    // One reader serves all files and all rounds, so its own set-up is not part of the time.
    GRAMMARMANAGER *reader = nullptr;
    GrammarManagerCreate(&reader);
    for (auto _ : state)
        for (const QString &path : files) {
            GRAMMAR *grammar = nullptr;
            GrammarCreate(&grammar, reader, 0);
            const EngineString name = EngineString::fromQString(path);
            GrammarReadFromFile(grammar, nullptr, name.handle(), nullptr, true);
            // The grammar is taken out of the reader before it is destroyed; the reader lives on
            // and would otherwise gather an entry for each file read.
            GrammarManagerUnregisterGrammar(reader, nullptr, grammar);
            GrammarDestroy(grammar);
        }
    GrammarManagerDestroy(reader);
}

// Holds 5,000 generated formats, their index and a plain list of the same identifiers. Each
// benchmark builds its own before its loop.
struct Catalogue {
    Catalogue()
    {
        std::string text = "<formats>\n";
        for (int i = 0; i < 5000; i++) {
            const std::string n = std::to_string(i);
            // Number 7 gets the identifier org.example.format7 and the extensions "f7, g7,h7", so
            // the list has commas both with and without a blank after them.
            text += "<format><name long=\"Format " + n + "\"/><type uti=\"org.example.format" + n +
                    "\" extension=\"f" + n + ", g" + n + ",h" + n + "\"/><grammar url=\"https://h/f" + n +
                    ".grammar\"/></format>\n";
        }
        text += "</formats>\n";
        FormatsReadFromMemory(text.data(), text.size(), nullptr, &formats);
        // The index is built from the formats, so they have to be read first.
        index.build(formats);
        for (int i = 0; i < 5000; i++)
            identifiers << QStringLiteral("org.example.format%1").arg(i);
    }
    // The struct owns formats. A copy would hold the same pointer and destroy it a second time, so
    // it is used in place and not passed by value.
    ~Catalogue() { FormatsDestroy(formats); }
    FORMATS *formats = nullptr;
    FormatsIndex index;
    QStringList identifiers;
};

// The numbers run from 0 to 4999, so this is the last format read. The empty extension leaves the
// identifier alone to find it.
void BM_MatchLastIdentifier(benchmark::State &state)
{
    Catalogue c;
    for (auto _ : state)
        benchmark::DoNotOptimize(GrammarManager::grammarForUTI("org.example.format4999", "", c.formats, c.index));
}

// All extensions are f, g or h and a number, so "zzz" fails just as the identifier does and both
// ways of matching run to their end.
void BM_MatchNothing(benchmark::State &state)
{
    Catalogue c;
    for (auto _ : state)
        benchmark::DoNotOptimize(GrammarManager::grammarForUTI("org.example.none", "zzz", c.formats, c.index));
}

void BM_IndexCatalogue(benchmark::State &state)
{
    Catalogue c;
    for (auto _ : state) {
        FormatsIndex index;
        index.build(c.formats);
        // Asking the fresh index one question puts its content to use, so the build cannot be
        // optimized away.
        benchmark::DoNotOptimize(index.match("x", "y"));
    }
}

// indexOf() goes from the front and finds the text at 4999. Strings of another length are ruled
// out by their size, so characters are compared only for the 4,000 entries from 1000 to 4999.
void BM_BaselineQStringCompares(benchmark::State &state)
{
    Catalogue c;
    const QString wanted = QStringLiteral("org.example.format4999");
    for (auto _ : state)
        benchmark::DoNotOptimize(c.identifiers.indexOf(wanted));
}

// Real time is used because the benchmark blocks in waitForScan(), and waiting does not show in
// this thread's processor time.
BENCHMARK(BM_ScanThousandGrammars)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineFolderWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineHeaderReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchLastIdentifier)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchNothing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineQStringCompares)->Unit(benchmark::kMicrosecond);

} // namespace
