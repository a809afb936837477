// A binary template and a grammar over the same 100,000 records of 4 numbers (1, 1, 2 and 4
// bytes), each mapped by the structure mapper in the same run: fields per second of each.
// - BM_TemplateRecords: a script element whose template reads the records as an array of
//   structs.
// - BM_GrammarRecords: a structure of the 4 numbers repeated over the records.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bytearray.h"
#include "dvgrammar.h"
#include "dvscript.h"
#include "log.h"
#include "results.h"
#include "structuremapper.h"
#include "structurereader.h"

namespace
{

// Must agree with the 100000 written in both grammar texts below, since the data size and the
// expected result count are computed from it.
constexpr int kRecords = 100000;
constexpr int kFieldsPerRecord = 4;

const char kTemplateGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24">
<grammar name="Templated" start="id:1">
<structure name="File" id="1">
<scriptelement name="records" id="2">
<script name="layout"><source language="BinaryTemplate">
struct REC { uchar kind; uchar flags; ushort size; uint value; } records[100000];
</source></script>
</scriptelement>
</structure>
</grammar>
</gfmt>
)";

const char kPlainGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24">
<grammar name="Plain" start="id:1">
<structure name="File" id="1">
<structref name="records" id="2" structure="id:3" repeatmax="100000"/>
</structure>
<structure name="REC" id="3">
<number name="kind" id="4" type="integer" length="1"/>
<number name="flags" id="5" type="integer" length="1"/>
<number name="size" id="6" type="integer" length="2"/>
<number name="value" id="7" type="integer" length="4"/>
</structure>
</grammar>
</gfmt>
)";

// The log, the Python and binary-template modules and the records, set up once.
struct Setting {
    // Makes the log, its source and both script modules before any grammar is read, then fills the
    // byte array that both benchmarks map.
    Setting()
    {
        LogCreate(&log);
        LogSrcCreate(&source);
        LogAttachSrc(log, source);
        ScriptEngineInit(&python, SCRIPT_ENGINE_HOST_APPLICATION, 3, nullptr, nullptr);
        HSTRING home = nullptr;
        StringCreateFromUtf8String(&home, nullptr, QUILVAR_BINTEMP_FOLDER);
        ScriptEngineInit(&templates, SCRIPT_ENGINE_HOST_APPLICATION, 4, nullptr, home);
        StringDestroy(home);
        ByteArrayCreate(&array);
        // A record takes 1 + 1 + 2 + 4 = 8 bytes, which makes 800,000 bytes in all.
        std::string bytes(kRecords * 8, '\0');
        // Byte i holds i * 7 modulo 256 (0, 7, 14, and 3 at index 37), so the data is the same in
        // every run.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7);
        ByteArrayInsertBytes(array, 0, reinterpret_cast<const BYTE *>(bytes.data()),
                             bytes.size());
    }
    // Takes things down in the reverse order of the constructor, the source before the log it is
    // attached to.
    ~Setting()
    {
        ByteArrayDestroy(array);
        ScriptEngineTerminate(templates);
        ScriptEngineTerminate(python);
        LogSrcDestroy(source);
        LogDestroy(log);
    }
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
    HSCRIPTENGINE_MODULE python = nullptr;
    HSCRIPTENGINE_MODULE templates = nullptr;
    BYTEARRAY *array = nullptr;
};

// Made by main and ended there: Python's engines need this thread's state, which is gone by
// the time static objects are destroyed.
Setting *g_setting = nullptr;

// Valid only between the new and the delete in main.
Setting &setting()
{
    return *g_setting;
}

// The engine reads grammars from a file, so the text passes through a temporary one that is
// removed after reading. The caller destroys the grammar.
GRAMMAR *readGrammar(const char *text)
{
    char path[] = "/tmp/quilvarbench-XXXXXX";
    // mkstemp replaces the X characters in place, which is why path is an array and not a pointer
    // to a literal.
    close(mkstemp(path));
    // The unnamed stream is closed at the end of this statement, so the text is on file before the
    // grammar is read.
    std::ofstream(path) << text;
    GRAMMAR *grammar = nullptr;
    GrammarCreate(&grammar, nullptr, 0);
    HSTRING name = nullptr;
    StringCreateFromUtf8String(&name, nullptr, path);
    char version[21] = {};
    GrammarReadFromFile(grammar, version, name, setting().log, false);
    StringDestroy(name);
    unlink(path);
    return grammar;
}

// Reading the grammar stays outside the timed loop; making the results and the mapper, mapping,
// and destroying the mapper are timed.
void mapRecords(benchmark::State &state, const char *grammarText)
{
    GRAMMAR *grammar = readGrammar(grammarText);
    for (auto _ : state) {
        RESULTS *results = nullptr;
        ResultsCreate(&results);
        STRUCTURE_MAPPER *mapper = nullptr;
        StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, grammar,
                              setting().array, setting().source);
        // Starts as true, so a run that never reports success counts as failed.
        bool failed = true;
        if (StructureMapperProcessFile(mapper, results, &failed, nullptr) != 0 || failed)
            state.SkipWithError("mapping failed");
        StructureMapperDestroy(mapper);
        int32_t count = 0;
        ResultsQueryResultCount(results, &count);
        // Expects at least 400,000 results, one for each number; more are accepted. SkipWithError
        // does not leave the loop body, so the results are still destroyed below.
        if (count < kRecords * kFieldsPerRecord)
            state.SkipWithError("too few results");
        // Freeing the results is kept out of the measured time.
        state.PauseTiming();
        ResultsDestroy(results);
        state.ResumeTiming();
    }
    // Three iterations make 1,200,000 fields, which kIsRate divides by the measured time.
    state.counters["fields/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kRecords * kFieldsPerRecord,
        benchmark::Counter::kIsRate);
    GrammarDestroy(grammar);
}

void BM_TemplateRecords(benchmark::State &state)
{
    mapRecords(state, kTemplateGrammar);
}
// The count is fixed at three, so the library does not search for one by repeating these long
// runs.
BENCHMARK(BM_TemplateRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GrammarRecords(benchmark::State &state)
{
    mapRecords(state, kPlainGrammar);
}
BENCHMARK(BM_GrammarRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Made once the options are parsed and before any benchmark runs, so its cost is in neither
    // measurement.
    g_setting = new Setting;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_setting;
    return 0;
}
