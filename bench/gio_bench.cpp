// Byte streams: block copies between files (saving a byte array) and from memory to a file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "gio.h"

namespace {

// A file of size bytes in /tmp, removed at the end.
struct ScratchFile {
    explicit ScratchFile(int64_t size)
    {
        char pattern[] = "/tmp/quilvarbench-XXXXXX";
        // mkstemp creates the file and writes the name it chose over the X characters in pattern,
        // so path can only be copied after this call.
        const int fd = mkstemp(pattern);
        path = pattern;
        std::vector<char> block(1 << 20, 'q');
        // Goes in blocks of 1 MiB, with the last cut to what is left: 2.5 MiB takes writes of 1, 1
        // and 0.5 MiB. A size of 0 skips the loop and leaves an empty file.
        for (int64_t left = size; left > 0; left -= int64_t(block.size()))
            if (write(fd, block.data(), size_t(std::min<int64_t>(left, block.size()))) < 0)
                break;
        close(fd);
    }
    ~ScratchFile() { unlink(path.c_str()); }
    std::string path;
};

// The source stays open across iterations while the target is opened and closed in each, so the
// timing includes that open and close as well as the copy.
void BM_CopyRangeFileToFile(benchmark::State &state)
{
    const int64_t size = state.range(0);
    ScratchFile source(size), target(0);
    GIO *from = nullptr, *to = nullptr;
    GioCreateFile(&from);
    GioCreateFile(&to);
    GioOpenFile(from, GIO_OPEN_READ, source.path.c_str());
    for (auto _ : state) {
        GioOpenFile(to, GIO_OPEN_CREATE, target.path.c_str());
        if (GioCopyRange(to, 0, size, from) != 0)
            state.SkipWithError("copy failed");
        GioClose(to);
    }
    // Both streams go before the ScratchFile destructors unlink their paths at the end of the
    // function.
    GioDestroy(to);
    GioDestroy(from);
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_CopyRangeFileToFile)->Arg(1 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

void BM_CopyMemoryToFile(benchmark::State &state)
{
    const int64_t size = state.range(0);
    ScratchFile target(0);
    GIO *memory = nullptr;
    GioCreateMem(&memory);
    // Declared outside the loop and alive until after GioDestroy, so the stream's data stays valid
    // throughout.
    std::vector<char> bytes(size_t(size), 'm');
    GioSetMemData(memory, bytes.data(), bytes.size());
    for (auto _ : state) {
        // Puts the position back to the start, wherever the previous copy left it, so each
        // iteration begins from the same state.
        GioSeek(memory, 0, GIO_SEEK_SET);
        if (GioCopyToFile(memory, target.path.c_str()) != 0)
            state.SkipWithError("copy failed");
    }
    GioDestroy(memory);
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_CopyMemoryToFile)->Arg(1 << 20)->Arg(128 << 20)->Unit(benchmark::kMillisecond);

} // namespace
