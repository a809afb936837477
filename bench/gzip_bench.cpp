// The shipped GZIP grammar over .gz files of 8 MB and 64 MB that gzip writes, beside `gzip -t`
// on the same files (which inflates each whole): compressed bytes per second of each. The
// grammar finds a member's end by inflating its stream, so its rate is held against gzip's.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include "dvgrammar.h"
#include "dvscript.h"
#include "log.h"
#include "results.h"
#include "structuremapper.h"
#include "structurereader.h"

namespace
{

// The log, the Lua and Python modules and the .gz files, set up once, in a folder of its own.
struct Setting {
    Setting()
    {
        LogCreate(&log);
        LogSrcCreate(&source);
        LogAttachSrc(log, source);
        ScriptEngineInit(&lua, SCRIPT_ENGINE_HOST_APPLICATION, 1, nullptr, nullptr);
        ScriptEngineInit(&python, SCRIPT_ENGINE_HOST_APPLICATION, 3, nullptr, nullptr);
        char pattern[] = "/tmp/quilvargzip-XXXXXX";
        if (mkdtemp(pattern))
            folder = pattern;
    }
    ~Setting()
    {
        if (!folder.empty())
            std::system(("rm -rf " + folder).c_str());
        ScriptEngineTerminate(python);
        ScriptEngineTerminate(lua);
        LogSrcDestroy(source);
        LogDestroy(log);
    }
    // A .gz file of about megabytes MB, gzip's output for random letters from a 16-letter
    // alphabet (half a byte of entropy each); empty when it cannot be made.
    std::string gz(int64_t megabytes) const
    {
        const std::string path = folder + "/" + std::to_string(megabytes) + ".gz";
        struct stat made {};
        if (stat(path.c_str(), &made) == 0)
            return path;
        const std::string plain = folder + "/plain";
        FILE *file = fopen(plain.c_str(), "wb");
        if (!file)
            return {};
        uint64_t state = 1;
        std::string block(1 << 20, 'a');
        for (int64_t written = 0; written < megabytes * 1024 * 1024 * 17 / 10;
             written += int64_t(block.size())) {
            for (char &c : block) {
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                c = static_cast<char>('a' + (state >> 60));
            }
            fwrite(block.data(), 1, block.size(), file);
        }
        fclose(file);
        const bool zipped = std::system(("gzip -6 -c " + plain + " > " + path).c_str()) == 0;
        unlink(plain.c_str());
        return zipped ? path : std::string();
    }
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
    HSCRIPTENGINE_MODULE lua = nullptr;
    HSCRIPTENGINE_MODULE python = nullptr;
    std::string folder;
};

// Made by main and ended there: Python's engines need this thread's state, which is gone by
// the time static objects are destroyed.
Setting *g_setting = nullptr;

int64_t fileSize(const std::string &path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? int64_t(status.st_size) : 0;
}

void BM_GzipShipped(benchmark::State &state)
{
    const std::string path = g_setting->gz(state.range(0));
    if (path.empty()) {
        state.SkipWithError("the .gz file was not made");
        return;
    }
    GRAMMAR *grammar = nullptr;
    GrammarCreate(&grammar, nullptr, 0);
    HSTRING named = nullptr;
    StringCreateFromUtf8String(&named, nullptr, QUILVAR_CATALOGUE "/gzip.grammar");
    const bool read = GrammarReadFromFile(grammar, nullptr, named, nullptr, false) == 0;
    StringDestroy(named);
    if (!read) {
        state.SkipWithError("the grammar read failed");
        GrammarDestroy(grammar);
        return;
    }
    for (auto _ : state) {
        RESULTS *results = nullptr;
        ResultsCreate(&results);
        bool failed = true;
        const bool mapped = StructureMapperParseFile(STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION,
                                                     path.c_str(), grammar, results,
                                                     g_setting->source, &failed) == 0 &&
                            !failed;
        state.PauseTiming();
        ResultsDestroy(results);
        state.ResumeTiming();
        if (!mapped) {
            state.SkipWithError("mapping failed");
            break;
        }
    }
    GrammarDestroy(grammar);
    state.SetBytesProcessed(state.iterations() * fileSize(path));
}
BENCHMARK(BM_GzipShipped)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GzipTest(benchmark::State &state)
{
    const std::string path = g_setting->gz(state.range(0));
    if (path.empty()) {
        state.SkipWithError("the .gz file was not made");
        return;
    }
    for (auto _ : state)
        if (std::system(("gzip -t " + path).c_str()) != 0)
            state.SkipWithError("gzip -t failed");
    state.SetBytesProcessed(state.iterations() * fileSize(path));
}
BENCHMARK(BM_GzipTest)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    g_setting = new Setting;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_setting;
    return 0;
}
