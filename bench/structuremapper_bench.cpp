// Structure mapper over generated files of many small records, read through a file storage:
// - Records: 200,000 and 2,000,000 records of 4 number elements (1, 1, 2 and 4 bytes); elements
//   per second, heap bytes per result and the milliseconds the tree's teardown takes; beside it
//   the hand-written walk over the same bytes, its tree in a heap already grown and in fresh
//   memory (pages the kernel maps at first touch, its page faults counted).
// - LargeFile: about 100 MB of 256-byte records (4 numbers and a 248-byte block); bytes and
//   results per second.
// - Targets: records whose offset counts from a header field and whose length expression names
//   a header field, at 20,000 and 200,000 records; compare time and bytes per record.
// - Masks: one number element with 5,000, 20,000 and 40,000 masks over 8 bytes; the time per
//   mask stays flat when adding a mask result takes constant time.
// - PngChunks: a PNG of small data chunks and one of 50,000 text chunks, with the corpus grammar
//   and the shipped one, beside a hand-written parse into a tree (grown heap, fresh memory) and a
//   parser on the Kaitai
//   Struct runtime (Python, run as a process of its own: bench/png_chunks_kaitai.py).
// - ShippedGrammar: each shipped grammar over a file of about 20,000 records of its format
//   (bench/shipped_grammar_files.py makes them); results per second and the XML export's time.
// The engine's and the hand-written benchmarks count the instructions of their parse per item
// (instructions_per_item) where the kernel lends a counter, as wall times scatter.
#include <linux/perf_event.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "elementnumber.h"
#include "elementoffset.h"
#include "elementstructref.h"
#include "gio.h"
#include "mask.h"
#include "resultsexport.h"
#include "structuremapper.h"
#include "structurereader.h"
#include "trace.h"

namespace
{

// The process trace as the application keeps it: on, without a file, at its usual level.
const bool traceActive = [] {
    TRACE_PARAMS params = {nullptr, TRACE_LEVEL_HIGH, nullptr, nullptr};
    return TraceInit(nullptr, &params) == 0;
}();

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2(); /* with the blocks malloc maps on their own */
    return info.uordblks + info.hblkhd;
}

// The instructions this thread runs in user space while counting; none where the kernel lends
// no counter.
class InstructionCounter
{
  public:
    InstructionCounter()
    {
        perf_event_attr attributes = {};
        attributes.type = PERF_TYPE_HARDWARE;
        attributes.size = sizeof attributes;
        attributes.config = PERF_COUNT_HW_INSTRUCTIONS;
        attributes.disabled = 1;
        attributes.exclude_kernel = 1;
        attributes.exclude_hv = 1;
        m_descriptor = static_cast<int>(syscall(SYS_perf_event_open, &attributes, 0, -1, -1, 0));
    }
    ~InstructionCounter()
    {
        if (m_descriptor >= 0)
            close(m_descriptor);
    }
    InstructionCounter(const InstructionCounter &) = delete;
    InstructionCounter &operator=(const InstructionCounter &) = delete;
    void start() const
    {
        if (m_descriptor >= 0)
            ioctl(m_descriptor, PERF_EVENT_IOC_ENABLE, 0);
    }
    void stop() const
    {
        if (m_descriptor >= 0)
            ioctl(m_descriptor, PERF_EVENT_IOC_DISABLE, 0);
    }
    // Sets the state's counter of instructions per item, items per iteration.
    void report(benchmark::State &state, double items) const
    {
        uint64_t count = 0;
        if (m_descriptor < 0 || read(m_descriptor, &count, sizeof count) != sizeof count)
            return;
        state.counters["instructions_per_item"] =
            static_cast<double>(count) / (static_cast<double>(state.iterations()) * items);
    }

  private:
    int m_descriptor = -1;
};

HSTRING text(const char *utf8)
{
    HSTRING made = nullptr;
    StringCreateFromUtf8String(&made, nullptr, utf8);
    return made;
}

// A grammar built through the model; structures are released with it.
class Grammar
{
  public:
    Grammar() { GrammarCreate(&m_grammar, nullptr, 0); }
    ~Grammar()
    {
        for (HSTRUCTURE s : m_structures)
            StructureDestroy(s);
        GrammarDestroy(m_grammar);
    }
    GRAMMAR *grammar() const { return m_grammar; }

    HSTRUCTURE structure(const char *name)
    {
        HSTRUCTURE made = nullptr;
        StructureCreate(&made, m_grammar);
        HSTRING named = text(name);
        StructureSetName(made, named);
        StringDestroy(named);
        if (m_structures.empty())
            GrammarSetStartNode(m_grammar, made);
        m_structures.push_back(made);
        return made;
    }

    STRUCTURE_ELEMENT *add(HSTRUCTURE structure, STRUCTURE_ELEMENT_TYPE type, const char *name)
    {
        HSTRING named = text(name);
        STRUCTURE_ELEMENT *element = nullptr;
        StructureElementCreate(&element, type, named, true);
        StringDestroy(named);
        StructureAppendElement(structure, element, nullptr);
        StructureElementDestroy(element);
        return element;
    }

    STRUCTURE_ELEMENT *number(HSTRUCTURE structure, const char *name, int64_t bytes)
    {
        STRUCTURE_ELEMENT *element = add(structure, ELEMENT_NUMBER, name);
        StructureElementNumberSetLength(element, bytes, nullptr, LENGTH_BYTE);
        return element;
    }

    STRUCTURE_ELEMENT *reference(HSTRUCTURE structure, const char *name, HSTRUCTURE target)
    {
        STRUCTURE_ELEMENT *element = add(structure, ELEMENT_STRUCTURE_REF, name);
        StructureElementStructureRefSetStructure(element, target);
        return element;
    }

  private:
    GRAMMAR *m_grammar = nullptr;
    std::vector<HSTRUCTURE> m_structures;
};

// A file of the test's own with the bytes, removed afterwards, and a byte array over it.
class DataFile
{
  public:
    explicit DataFile(const std::vector<uint8_t> &bytes)
    {
        char pattern[] = "/tmp/quilvarbench-XXXXXX";
        const int descriptor = mkstemp(pattern);
        m_path = pattern;
        FILE *file = fdopen(descriptor, "wb");
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
        GioCreateFile(&m_stream);
        GioOpenFile(m_stream, GIO_OPEN_READ, m_path.c_str());
        ByteStorageCreateFromFile(&m_storage, m_stream);
        ByteArrayCreate(&m_array);
        ByteArrayAppend(m_array, m_storage);
    }
    ~DataFile()
    {
        ByteArrayDestroy(m_array);
        ByteStorageDestroy(m_storage);
        GioDestroy(m_stream);
        unlink(m_path.c_str());
    }
    BYTEARRAY *array() const { return m_array; }

  private:
    std::string m_path;
    GIO *m_stream = nullptr;
    BYTESTORAGE *m_storage = nullptr;
    BYTEARRAY *m_array = nullptr;
};

// A log source attached to a log without destination: the mapper's messages go nowhere.
class QuietLog
{
  public:
    QuietLog()
    {
        LogCreate(&m_log);
        LogSrcCreate(&m_source);
        LogAttachSrc(m_log, m_source);
    }
    ~QuietLog()
    {
        LogSrcDestroy(m_source);
        LogDestroy(m_log);
    }
    LOGSRC *source() const { return m_source; }

  private:
    LOG *m_log = nullptr;
    LOGSRC *m_source = nullptr;
};

// The seconds the XML export of results to a file takes.
double exportSeconds(RESULTS *results)
{
    char pattern[] = "/tmp/quilvarexport-XXXXXX";
    close(mkstemp(pattern));
    GIO *stream = nullptr;
    GioCreateFile(&stream);
    GioOpenFile(stream, GIO_OPEN_WRITE | GIO_OPEN_CREATE, pattern);
    const auto start = std::chrono::steady_clock::now();
    ResultsExportToFile(results, stream, EXPORT_RESULTS_FORMAT_XML);
    GioClose(stream);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    GioDestroy(stream);
    unlink(pattern);
    return seconds;
}

// The results made, from the last one back.
int64_t resultCount(RESULTS *results)
{
    int64_t count = 0;
    RESULT *result = nullptr;
    bool found = true;
    while (ResultsQueryPrev(results, result, &result, &found) == 0 && found)
        ++count;
    return count;
}

// Maps the array once; hands out the number of result positions, the heap they took and the
// seconds the tree's teardown took (outside the timing); counter counts the mapping, export
// (when given) is the XML export's seconds and made the results, outside the timing too.
void mapOnce(benchmark::State &state, GRAMMAR *grammar, BYTEARRAY *array, int32_t *count,
             size_t *heap, double *teardown = nullptr, const InstructionCounter *counter = nullptr,
             double *exported = nullptr, int64_t *made = nullptr)
{
    QuietLog log;
    RESULTS *results = nullptr;
    ResultsCreate(&results);
    const size_t before = heapInUse();
    if (counter)
        counter->start();
    STRUCTURE_MAPPER *mapper = nullptr;
    StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, grammar, array,
                          log.source());
    bool failed = true;
    if (StructureMapperProcessFile(mapper, results, &failed, nullptr) != 0 || failed)
        state.SkipWithError("mapping failed");
    StructureMapperDestroy(mapper);
    if (counter)
        counter->stop();
    *heap = heapInUse() - before;
    ResultsQueryResultCount(results, count);
    state.PauseTiming();
    if (exported)
        *exported = exportSeconds(results);
    if (made)
        *made = resultCount(results);
    const auto start = std::chrono::steady_clock::now();
    ResultsDestroy(results);
    if (teardown)
        *teardown = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
}

// Top { records: Rec repeated without limit }, Rec holding 4 numbers of 1, 1, 2 and 4 bytes.
HSTRUCTURE recordList(Grammar &g)
{
    HSTRUCTURE top = g.structure("Top");
    HSTRUCTURE record = g.structure("Rec");
    STRUCTURE_ELEMENT *records = g.reference(top, "records", record);
    StructureElementSetRepeatMax(records, -1, nullptr);
    g.number(record, "kind", 1);
    g.number(record, "flags", 1);
    g.number(record, "size", 2);
    g.number(record, "value", 4);
    return record;
}

// size bytes of a repeating pattern.
std::vector<uint8_t> patterned(size_t size, unsigned step)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * step);
    return bytes;
}

// Maps the bytes of records records of fields elements each (one result more for the record)
// as often as the state asks; reports speed, heap per result and teardown.
void mapRecords(benchmark::State &state, GRAMMAR *grammar, const std::vector<uint8_t> &bytes,
                size_t records, size_t fields)
{
    DataFile file(bytes);
    int32_t count = 0;
    size_t heap = 0;
    double teardown = 0;
    InstructionCounter counter;
    for (auto _ : state)
        mapOnce(state, grammar, file.array(), &count, &heap, &teardown, &counter);
    counter.report(state, static_cast<double>(records * fields));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records * fields));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["positions"] = count;
    state.counters["bytes_per_result"] = static_cast<double>(heap) / (records * (fields + 1));
    state.counters["teardown_ms"] = teardown * 1000;
}

void BM_Records(benchmark::State &state)
{
    const auto records = static_cast<size_t>(state.range(0));
    Grammar g;
    recordList(g);
    const std::vector<uint8_t> bytes = patterned(records * 8, 7);
    mapRecords(state, g.grammar(), bytes, records, 4);
}
BENCHMARK(BM_Records)->Arg(200000)->Arg(2000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The records above with a payload of 0-32 bytes whose length is the size field (little endian).
void BM_RecordsWithPayload(benchmark::State &state)
{
    const auto records = static_cast<size_t>(state.range(0));
    Grammar g;
    HSTRUCTURE record = recordList(g);
    StructureSetDefaultEndianness(record, ENDIAN_TYPE_LITTLE);
    STRUCTURE_ELEMENT *payload = g.add(record, ELEMENT_BINARY, "payload");
    HSTRING size = text("size");
    StructureElementSetLength(payload, 0, size, LENGTH_BYTE);
    StringDestroy(size);
    std::vector<uint8_t> bytes;
    uint32_t seed = 1;
    for (size_t r = 0; r < records; ++r) {
        seed = seed * 1103515245 + 12345;
        const auto length = static_cast<uint8_t>((seed >> 16) % 33);
        const uint8_t head[] = {uint8_t(r), 0x5A, length, 0, 1, 2, 3, 4};
        bytes.insert(bytes.end(), head, head + 8);
        bytes.insert(bytes.end(), length, uint8_t(r * 3));
    }
    mapRecords(state, g.grammar(), bytes, records, 5);
}
BENCHMARK(BM_RecordsWithPayload)
    ->Arg(200000)
    ->Arg(2000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// One parsed field or record: what a minimal parse tree keeps.
struct Node {
    uint32_t element;
    uint32_t parent;
    uint64_t offset;
    uint64_t length;
    int64_t value;
};
static_assert(sizeof(Node) == 32);

// Storage mapped afresh for each block and unmapped with it, so that a tree built in it pays
// the page faults of fresh memory whatever the heap holds.
template <typename T> struct FreshMemory {
    using value_type = T;
    FreshMemory() = default;
    template <typename U> explicit FreshMemory(const FreshMemory<U> &) {}
    T *allocate(size_t count)
    {
        void *block = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T *>(block);
    }
    void deallocate(T *block, size_t count) { munmap(block, count * sizeof(T)); }
    bool operator==(const FreshMemory &) const { return true; }
};

// The trees of the hand-written peers: in the process heap, grown by the rows before, or in
// fresh memory.
using GrownHeapTree = std::vector<Node>;
using FreshMemoryTree = std::vector<Node, FreshMemory<Node>>;

long minorFaults()
{
    struct rusage usage = {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Runs a hand-written parse, which builds a Tree and hands out its node count, as often as the
// state asks, after one parse outside the timing that grows the heap to the tree's size; sets
// the counters of instructions per item, page faults per parse and nodes.
template <typename Tree, typename Parse>
void handWrittenRows(benchmark::State &state, double items, Parse parse)
{
    benchmark::DoNotOptimize(parse(Tree()));
    InstructionCounter counter;
    long faults = 0;
    size_t nodes = 0;
    for (auto _ : state) {
        const long before = minorFaults();
        counter.start();
        nodes = parse(Tree());
        counter.stop();
        faults += minorFaults() - before;
    }
    counter.report(state, items);
    state.counters["page_faults"] =
        static_cast<double>(faults) / static_cast<double>(state.iterations());
    state.counters["nodes"] = static_cast<double>(nodes);
    state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * items));
}

template <typename Tree> void BM_RecordsHandWritten(benchmark::State &state)
{
    const auto records = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> bytes = patterned(records * 8, 7);
    const uint64_t widths[] = {1, 1, 2, 4};
    handWrittenRows<Tree>(state, static_cast<double>(records * 4), [&](Tree tree) {
        uint64_t at = 0;
        while (at + 8 <= bytes.size()) {
            const auto record = static_cast<uint32_t>(tree.size());
            tree.push_back({0, 0, at, 8, 0});
            for (uint32_t field = 0; field < 4; ++field) {
                int64_t value = 0;
                for (uint64_t b = 0; b < widths[field]; ++b)
                    value = value << 8 | bytes[at + b];
                tree.push_back({field + 1, record, at, widths[field], value});
                at += widths[field];
            }
        }
        benchmark::DoNotOptimize(tree.data());
        return tree.size();
    });
}
BENCHMARK_TEMPLATE(BM_RecordsHandWritten, GrownHeapTree)
    ->Name("BM_RecordsHandWrittenGrownHeap")
    ->Arg(200000)
    ->Arg(2000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_TEMPLATE(BM_RecordsHandWritten, FreshMemoryTree)
    ->Name("BM_RecordsHandWrittenFreshMemory")
    ->Arg(200000)
    ->Arg(2000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The PNG files of the chunk benchmarks, by the state's second argument.
enum PngBody : int64_t { PNG_DATA, PNG_TEXT };

// A PNG of the state's first argument: for PNG_DATA, bytes at most of chunks of 0..31 data
// bytes; for PNG_TEXT, that many text chunks, keyword "Comment" and 20..40 bytes of text.
// Signature and IHDR first, IEND last; chunks counts the chunks between.
std::vector<uint8_t> pngChunks(const benchmark::State &state, size_t *chunks)
{
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto put32 = [&bytes](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(value >> shift));
    };
    auto chunk = [&](const char *type, const std::vector<uint8_t> &data) {
        put32(static_cast<uint32_t>(data.size()));
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        put32(0x12345678);
    };
    chunk("IHDR", {0, 0, 1, 0, 0, 0, 1, 0, 8, 2, 0, 0, 0});
    const auto limit = static_cast<size_t>(state.range(0));
    const bool text = state.range(1) == PNG_TEXT;
    *chunks = 0;
    uint32_t seed = 1;
    while (text ? *chunks < limit : bytes.size() + 12 + 31 + 12 <= limit) {
        seed = seed * 1103515245 + 12345;
        if (text) {
            const char keyword[] = "Comment"; /* with its terminating zero */
            std::vector<uint8_t> data(keyword, keyword + sizeof keyword);
            data.resize(data.size() + 20 + (seed >> 16) % 21, 'a' + (seed >> 8) % 26);
            chunk("tEXt", data);
        } else {
            chunk("IDAT", std::vector<uint8_t>((seed >> 16) % 32, 0xA5));
        }
        ++*chunks;
    }
    chunk("IEND", {});
    return bytes;
}

// The results a chunk makes in the hand-written tree: the chunk, its length, type, data (for
// text, keyword and text) and CRC.
double pngItemsPerChunk(const benchmark::State &state)
{
    return state.range(1) == PNG_TEXT ? 6 : 5;
}

// The rows of a PNG benchmark: the small data chunks of 20 MiB, then 50,000 text chunks.
void pngFiles(benchmark::internal::Benchmark *rows)
{
    rows->Args({20 << 20, PNG_DATA})->Args({50000, PNG_TEXT});
}

// The output of command, empty when it fails.
std::string commandOutput(const std::string &command)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    return pclose(pipe) == 0 ? output : std::string();
}

// The files of about 20,000 records the shipped grammars' benchmarks map, made once per
// process in a folder of their own, removed at its end.
class ShippedGrammarFiles
{
  public:
    ShippedGrammarFiles()
    {
        char pattern[] = "/tmp/quilvarshipped-XXXXXX";
        if (mkdtemp(pattern))
            m_folder = pattern;
        m_made = !m_folder.empty() &&
                 commandOutput("/usr/bin/python3 " QUILVAR_BENCH_FOLDER
                               "/shipped_grammar_files.py " +
                               m_folder) == "made\n";
    }
    ~ShippedGrammarFiles()
    {
        if (!m_folder.empty())
            std::system(("rm -rf " + m_folder).c_str());
    }
    ShippedGrammarFiles(const ShippedGrammarFiles &) = delete;
    ShippedGrammarFiles &operator=(const ShippedGrammarFiles &) = delete;
    // The path of the file name, empty when the files were not made.
    std::string path(const char *name) const { return m_made ? m_folder + "/" + name : ""; }
    // The bytes of the file name, empty when the files were not made.
    std::vector<uint8_t> bytes(const char *name) const
    {
        if (!m_made)
            return {};
        std::ifstream file(m_folder + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

  private:
    std::string m_folder;
    bool m_made = false;
};

void BM_Masks(benchmark::State &state)
{
    Grammar g;
    STRUCTURE_ELEMENT *flags = g.number(g.structure("Top"), "flags", 8);
    const int64_t masks = state.range(0);
    for (int64_t i = 0; i < masks; ++i) {
        MASK *mask = nullptr;
        MaskCreate(&mask);
        const std::string name = "bit" + std::to_string(i);
        HSTRING named = text(name.c_str());
        MaskSetName(mask, named);
        StringDestroy(named);
        MaskSetValue(mask, uint64_t(1) << (i % 64));
        StructureElementNumberAddMask(flags, mask);
        MaskDestroy(mask);
    }
    DataFile file(std::vector<uint8_t>(8, 0x5A));
    int32_t count = 0;
    size_t heap = 0;
    for (auto _ : state)
        mapOnce(state, g.grammar(), file.array(), &count, &heap);
    state.SetItemsProcessed(state.iterations() * masks);
}
BENCHMARK(BM_Masks)->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A grammar read from path; null (the state told) when it does not read.
GRAMMAR *readGrammar(benchmark::State &state, const std::string &path)
{
    GRAMMAR *grammar = nullptr;
    GrammarCreate(&grammar, nullptr, 0);
    HSTRING named = text(path.c_str());
    const bool read = GrammarReadFromFile(grammar, nullptr, named, nullptr, false) == 0;
    StringDestroy(named);
    if (read)
        return grammar;
    state.SkipWithError("the grammar read failed");
    GrammarDestroy(grammar);
    return nullptr;
}

// The chunks of a PNG of the state's size mapped with the grammar at path.
void mapPngChunks(benchmark::State &state, const std::string &path)
{
    GRAMMAR *grammar = readGrammar(state, path);
    if (!grammar)
        return;
    size_t chunks = 0;
    const std::vector<uint8_t> bytes = pngChunks(state, &chunks);
    DataFile file(bytes);
    int32_t count = 0;
    int64_t results = 0;
    size_t heap = 0;
    InstructionCounter counter;
    for (auto _ : state)
        mapOnce(state, grammar, file.array(), &count, &heap, nullptr, &counter, nullptr, &results);
    GrammarDestroy(grammar);
    // Several results start at one position, so the heap is shared out over the results.
    const double items = static_cast<double>(chunks) * pngItemsPerChunk(state);
    counter.report(state, items);
    state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * items));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["positions"] = count;
    state.counters["results"] = static_cast<double>(results);
    state.counters["bytes_per_result"] = static_cast<double>(heap) / static_cast<double>(results);
}

// The corpus grammar: signature, then header, end and other chunks.
void BM_PngChunks(benchmark::State &state)
{
    mapPngChunks(state, QUILVAR_TEST_DATA "/grammars/png.grammar");
}
BENCHMARK(BM_PngChunks)->Apply(pngFiles)->Unit(benchmark::kMillisecond)->Iterations(2);

// The grammar the program ships: the palette and text chunks beside them, the end checked.
void BM_PngChunksShipped(benchmark::State &state)
{
    mapPngChunks(state, QUILVAR_CATALOGUE "/png.grammar");
}
BENCHMARK(BM_PngChunksShipped)->Apply(pngFiles)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same chunks parsed by the Kaitai-runtime parser in a Python process: the time is the
// parse the process measures itself; process_ms the whole process, its start included.
void BM_PngChunksKaitai(benchmark::State &state)
{
    size_t chunks = 0;
    const std::vector<uint8_t> bytes = pngChunks(state, &chunks);
    char pattern[] = "/tmp/quilvarkaitai-XXXXXX";
    const int descriptor = mkstemp(pattern);
    if (write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        state.SkipWithError("the PNG could not be written");
    close(descriptor);
    const std::string command =
        std::string("/usr/bin/python3 " QUILVAR_BENCH_FOLDER "/png_chunks_kaitai.py ") + pattern;
    double process = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string output = commandOutput(command);
        process += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        size_t parsed = 0;
        double seconds = 0;
        if (std::sscanf(output.c_str(), "chunks %zu seconds %lf", &parsed, &seconds) != 2 ||
            parsed != chunks + 1) { /* its chunks are the IDATs and IEND */
            state.SkipWithError("the Kaitai-runtime parser failed (python3-kaitaistruct?)");
            break;
        }
        state.SetIterationTime(seconds);
    }
    unlink(pattern);
    state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations() * chunks) *
                                                 pngItemsPerChunk(state)));
    state.counters["process_ms"] = process * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PngChunksKaitai)
    ->Apply(pngFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime();

// The peer of BM_PngChunks: the same chunks parsed by hand into the tree of BM_RecordsHandWritten,
// a node for each chunk, its length, type, data and CRC; a text chunk's data split into its
// keyword (up to the first zero) and text. Tree tells where the tree is built.
template <typename Tree> void BM_PngChunksHandWritten(benchmark::State &state)
{
    size_t chunks = 0;
    const std::vector<uint8_t> bytes = pngChunks(state, &chunks);
    auto big32 = [&bytes](uint64_t at) {
        return int64_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    };
    const double items = static_cast<double>(chunks) * pngItemsPerChunk(state);
    handWrittenRows<Tree>(state, items, [&](Tree tree) {
        uint64_t at = 8;
        while (at + 12 <= bytes.size()) {
            const int64_t length = big32(at);
            if (length < 0 || at + 12 + uint64_t(length) > bytes.size())
                break;
            const auto chunk = static_cast<uint32_t>(tree.size());
            const int64_t type = big32(at + 4);
            tree.push_back({0, 0, at, uint64_t(length) + 12, 0});
            tree.push_back({1, chunk, at, 4, length});
            tree.push_back({2, chunk, at + 4, 4, type});
            const uint64_t data = at + 8;
            if (type == 0x74455874) { /* tEXt */
                const uint8_t *start = bytes.data() + data;
                const auto *zero = static_cast<const uint8_t *>(std::memchr(start, 0, length));
                const uint64_t keyword = zero ? uint64_t(zero - start) + 1 : uint64_t(length);
                tree.push_back({3, chunk, data, keyword, 0});
                tree.push_back({4, chunk, data + keyword, uint64_t(length) - keyword, 0});
            } else {
                tree.push_back({3, chunk, data, uint64_t(length), 0});
            }
            tree.push_back({5, chunk, data + length, 4, big32(data + length)});
            at += 12 + uint64_t(length);
        }
        benchmark::DoNotOptimize(tree.data());
        return tree.size();
    });
}
BENCHMARK_TEMPLATE(BM_PngChunksHandWritten, GrownHeapTree)
    ->Name("BM_PngChunksHandWrittenGrownHeap")
    ->Apply(pngFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_TEMPLATE(BM_PngChunksHandWritten, FreshMemoryTree)
    ->Name("BM_PngChunksHandWrittenFreshMemory")
    ->Apply(pngFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The shipped grammar of format over its file of about 20,000 records: results per second,
// instructions per result and the XML export's milliseconds.
const ShippedGrammarFiles &shippedFiles()
{
    static const ShippedGrammarFiles files;
    return files;
}

void BM_ShippedGrammar(benchmark::State &state, const char *format, const char *name)
{
    const ShippedGrammarFiles &files = shippedFiles();
    const std::vector<uint8_t> bytes = files.bytes(name);
    if (bytes.empty()) {
        state.SkipWithError("the files were not made");
        return;
    }
    GRAMMAR *grammar = readGrammar(state, std::string(QUILVAR_CATALOGUE "/") + format + ".grammar");
    if (!grammar)
        return;
    DataFile file(bytes);
    int32_t positions = 0;
    int64_t count = 0;
    size_t heap = 0;
    double exported = 0, allExported = 0;
    InstructionCounter counter;
    for (auto _ : state) {
        mapOnce(state, grammar, file.array(), &positions, &heap, nullptr, &counter, &exported,
                &count);
        allExported += exported;
    }
    GrammarDestroy(grammar);
    counter.report(state, static_cast<double>(count));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.counters["results"] = static_cast<double>(count);
    state.counters["bytes_per_result"] = static_cast<double>(heap) / static_cast<double>(count);
    state.counters["export_ms"] = allExported * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_ShippedGrammar, zip, "zip", "entries.zip")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ShippedGrammar, tar, "tar", "members.tar")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ShippedGrammar, jar, "zip", "entries.jar")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The peers of the TAR and ZIP rows: tarfile's and zipfile's listing of the same files, timed by
// the Python process itself (its start left out); items are the members listed.
void BM_PythonListing(benchmark::State &state, const char *module, const char *name)
{
    const std::string path = shippedFiles().path(name);
    if (path.empty()) {
        state.SkipWithError("the files were not made");
        return;
    }
    const std::string listing = std::string(module) == "tarfile"
                                    ? "len(tarfile.open(sys.argv[1]).getmembers())"
                                    : "len(zipfile.ZipFile(sys.argv[1]).infolist())";
    const std::string command = std::string("/usr/bin/python3 -c 'import sys, time, ") + module +
                                "\nstart = time.perf_counter()\ncount = " + listing +
                                "\nprint(count, time.perf_counter() - start)' " + path;
    size_t members = 0;
    for (auto _ : state) {
        double seconds = 0;
        if (std::sscanf(commandOutput(command).c_str(), "%zu %lf", &members, &seconds) != 2) {
            state.SkipWithError("the listing failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * members));
    state.counters["members"] = static_cast<double>(members);
}
BENCHMARK_CAPTURE(BM_PythonListing, tarfile, "tarfile", "members.tar")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_PythonListing, zipfile, "zipfile", "entries.zip")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_PythonListing, zipfile_jar, "zipfile", "entries.jar")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ShippedGrammar, elf, "elf", "sections.elf")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ShippedGrammar, sqlite, "sqlite", "cells.sqlite")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_LargeFile(benchmark::State &state)
{
    const size_t recordSize = 256, records = 100 * 1000 * 1000 / recordSize;
    Grammar g;
    HSTRUCTURE record = recordList(g);
    STRUCTURE_ELEMENT *block = g.add(record, ELEMENT_BINARY, "block");
    StructureElementSetLength(block, recordSize - 8, nullptr, LENGTH_BYTE);
    const std::vector<uint8_t> bytes = patterned(records * recordSize, 13);
    DataFile file(bytes);
    int32_t count = 0;
    size_t heap = 0;
    for (auto _ : state)
        mapOnce(state, g.grammar(), file.array(), &count, &heap);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records * 6));
    state.counters["positions"] = count;
}
BENCHMARK(BM_LargeFile)->Unit(benchmark::kMillisecond)->Iterations(2);

// Header { base: 4 bytes, size: 1 byte } then records { ptr: 4-byte offset relative to the
// header field "base", into the data area; len: 2 bytes; length "size", the header field }.
void BM_Targets(benchmark::State &state)
{
    const auto records = static_cast<size_t>(state.range(0));
    const size_t recordSize = 6, dataSize = 2;
    Grammar g;
    HSTRUCTURE top = g.structure("Top");
    HSTRUCTURE header = g.structure("Header");
    HSTRUCTURE record = g.structure("Rec");
    HSTRUCTURE data = g.structure("Data");
    g.reference(top, "header", header);
    STRUCTURE_ELEMENT *base = g.number(header, "base", 4);
    g.number(header, "size", 1);
    STRUCTURE_ELEMENT *list = g.reference(top, "records", record);
    StructureElementSetRepeatMax(list, -1, nullptr);
    STRUCTURE_ELEMENT *ptr = g.add(record, ELEMENT_OFFSET, "ptr");
    StructureElementOffsetSetLength(ptr, 4, nullptr, LENGTH_BYTE);
    StructureElementOffsetSetEndianess(ptr, ENDIAN_TYPE_BIG);
    StructureElementOffsetSetReferencedStructure(ptr, data);
    StructureElementOffsetSetRelativeToElement(ptr, base);
    g.number(record, "len", 2);
    HSTRING length = text("size");
    StructureSetLength(record, 0, length, LENGTH_BYTE);
    StringDestroy(length);
    g.number(data, "d", 2);
    StructureSetLength(data, dataSize, nullptr, LENGTH_BYTE);
    // Each record points at its own 2 bytes in the data area after the records.
    const size_t dataStart = 5 + records * recordSize;
    std::vector<uint8_t> bytes(dataStart + records * dataSize);
    bytes[4] = recordSize;
    for (size_t i = 0; i < records; ++i) {
        const size_t at = 5 + i * recordSize, offset = dataStart + i * dataSize;
        for (int b = 0; b < 4; ++b)
            bytes[at + b] = static_cast<uint8_t>(offset >> (24 - 8 * b));
    }
    DataFile file(bytes);
    int32_t count = 0;
    size_t heap = 0;
    for (auto _ : state)
        mapOnce(state, g.grammar(), file.array(), &count, &heap);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
    state.counters["positions"] = count;
    state.counters["heap_per_record"] = static_cast<double>(heap) / records;
}
BENCHMARK(BM_Targets)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
