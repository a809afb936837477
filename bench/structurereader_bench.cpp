// Grammar file reader: a generated grammar of 20,000 structures with ten elements each, read in
// full with validation, and read for its header only; beside them xmllint validating the same
// file against the same schema.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <malloc.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "dvgrammar.h"
#include "structurereader.h"

namespace
{

const int kStructures = 20000;
const int kElementsPerStructure = 10;

// Writes the grammar once into the temporary folder and hands back its path.
const std::string &grammarPath()
{
    static const std::string path = [] {
        const std::string file =
            (std::filesystem::temp_directory_path() / "structurereader_bench.grammar").string();
        std::ofstream out(file);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">\n"
               "<grammar name=\"Generated\" start=\"S0\" author=\"bench\">\n";
        for (int s = 0; s < kStructures; s++) {
            out << "    <structure name=\"S" << s << "\" id=\"" << s + 1 << "\"";
            if (s % 100 == 1) /* a few derived structures, each inheriting ten elements */
                out << " extends=\"S0\"";
            out << ">\n";
            for (int e = 0; e < kElementsPerStructure; e++) {
                out << "        <number name=\"n" << s << "_" << e
                    << "\" length=\"4\" endian=\"little\"";
                if (e == 0)
                    out << "><fixedvalue name=\"zero\" value=\"0\"/></number>\n";
                else
                    out << "/>\n";
            }
            out << "    </structure>\n";
        }
        out << "</grammar>\n</gfmt>\n";
        return file;
    }();
    return path;
}

void readGrammar(benchmark::State &state, bool headerOnly)
{
    HSTRING path = nullptr;
    StringCreateFromUtf8String(&path, nullptr, grammarPath().c_str());
    const int items = headerOnly ? 1 : kStructures * (kElementsPerStructure + 1);
    size_t held = 0; /* heap bytes the read grammar holds, the last round's */
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        GRAMMAR *grammar = nullptr;
        GrammarCreate(&grammar, nullptr, 0);
        if (GrammarReadFromFile(grammar, nullptr, path, nullptr, headerOnly) != 0)
            state.SkipWithError("the read failed");
        held = mallinfo2().uordblks - before;
        GrammarDestroy(grammar);
    }
    StringDestroy(path);
    state.counters["bytes_per_item"] = double(held) / items;
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_ReadWithValidation(benchmark::State &state)
{
    readGrammar(state, false);
}
BENCHMARK(BM_ReadWithValidation)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_XmllintWithSchema(benchmark::State &state)
{
    const std::filesystem::path schema =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "resources" / "grammar.xsd";
    const std::string command = "xmllint --noout --schema '" + schema.string() + "' '" +
                                grammarPath() + "' 2>/dev/null";
    rusage before = {}, after = {};
    getrusage(RUSAGE_CHILDREN, &before);
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("xmllint failed");
    getrusage(RUSAGE_CHILDREN, &after);
    /* xmllint's own processor time, beside the reader's CPU column on a loaded machine */
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) +
                       seconds(after.ru_stime) - seconds(before.ru_stime);
    state.counters["xmllint_cpu_ms"] = 1000 * cpu / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kStructures * (kElementsPerStructure + 1));
}
BENCHMARK(BM_XmllintWithSchema)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadHeaderOnly(benchmark::State &state)
{
    readGrammar(state, true);
}
BENCHMARK(BM_ReadHeaderOnly)->Unit(benchmark::kMillisecond);

} // namespace
