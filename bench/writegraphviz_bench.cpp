// GraphViz export of a grammar of 1,000 structures with 20 elements each, every structure
// referencing the next twice and pointing back to the start by offset; the baseline is the
// grammar's XML save of the same grammar.
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "dvgrammar.h"
#include "structurereader.h"
#include "structurewriter.h"
#include "writegraphviz.h"

namespace
{

// Times two writers over one grammar held in memory. The first call to grammar() writes generated
// XML to the temporary directory, reads it back through the library and keeps the result in a
// static that both benchmarks share. run() fetches that grammar before its loop, so generating and
// parsing stay out of the measured time, and calls the writer under test through a function
// pointer.
const int kStructures = 1000;
const int kElementsPerStructure = 20;

std::string temporary(const char *name)
{
    return (std::filesystem::temp_directory_path() / name).string();
}

GRAMMAR *grammar()
{
    static GRAMMAR *read = [] {
        const std::string file = temporary("writegraphviz_bench.grammar");
        std::ofstream out(file);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">\n"
               "<grammar name=\"Generated\" start=\"id:1\" author=\"bench\">\n";
        // Structures take ids 1 to 1000, so element ids start at 1001 and, with 20 per structure,
        // end at 21000; no id occurs twice.
        int id = kStructures + 1;
        for (int s = 1; s <= kStructures; s++) {
            out << "<structure name=\"S" << s << "\" id=\"" << s << "\">\n";
            for (int e = 0; e < kElementsPerStructure; e++) {
                // Wraps round: structure 1 refers to 2, and structure 1000 gives 1000 % 1000 + 1 =
                // 1, so the references form a ring.
                const int next = s % kStructures + 1;
                if (e < 2)
                    out << "<structref name=\"r" << e << "\" id=\"" << id++ << "\" structure=\"id:"
                        << next << "\"/>\n";
                else if (e == 2)
                    out << "<offset name=\"o\" id=\"" << id++ << "\" length=\"4\" references=\"id:1\"/>\n";
                else
                    out << "<number name=\"n" << e << "\" id=\"" << id++ << "\" length=\"4\"/>\n";
            }
            out << "</structure>\n";
        }
        out << "</grammar>\n</gfmt>\n";
        // Closing flushes the stream; otherwise the reader below could meet a file cut short.
        out.close();
        GRAMMAR *made = nullptr;
        HSTRING path = nullptr;
        StringCreateFromUtf8String(&path, nullptr, file.c_str());
        GrammarCreate(&made, nullptr, 0);
        GrammarReadFromFile(made, nullptr, path, nullptr, false);
        StringDestroy(path);
        return made;
    }();
    return read;
}

void run(benchmark::State &state, const char *name, RC (*write)(GRAMMAR *, HSTRING))
{
    HSTRING path = nullptr;
    StringCreateFromUtf8String(&path, nullptr, temporary(name).c_str());
    GRAMMAR *g = grammar();
    for (auto _ : state)
        if (write(g, path) != 0)
            state.SkipWithError("write failed");
    // Counts structures, not files: 10 iterations report 10,000 items.
    state.SetItemsProcessed(state.iterations() * kStructures);
    StringDestroy(path);
}

// Fits the XML writer to the two-argument pointer run() takes.
RC saveXml(GRAMMAR *g, HSTRING path) { return GrammarWriteToFile(g, "1.24", path, false); }

void BM_GraphVizExport(benchmark::State &state) { run(state, "writegraphviz_bench.dot", GrammarWriteGraphViz); }
void BM_BaselineXmlSave(benchmark::State &state) { run(state, "writegraphviz_bench.xml", saveXml); }

BENCHMARK(BM_GraphVizExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineXmlSave)->Unit(benchmark::kMillisecond);

} // namespace
