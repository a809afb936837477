// Grammar file reader: any bytes, read as a grammar file in full and for the header only.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include <unistd.h>

#include "dvgrammar.h"
#include "structurereader.h"
#include "trace.h"

namespace {

void readAs(const std::string &path, bool headerOnly)
{
    HSTRING file = nullptr;
    GRAMMAR *grammar = nullptr;
    StringCreateFromUtf8String(&file, nullptr, path.c_str());
    GrammarCreate(&grammar, nullptr, 0);
    GrammarReadFromFile(grammar, nullptr, file, nullptr, headerOnly);
    GrammarDestroy(grammar);
    StringDestroy(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool traced = [] {
        TRACE_PARAMS params = {nullptr, -1, nullptr, nullptr}; /* no trace lines while fuzzing */
        TraceInit(nullptr, &params);
        return true;
    }();
    (void)traced;
    static const std::string path = "/tmp/structurereader_fuzz_" + std::to_string(getpid()) + ".grammar";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    }
    readAs(path, false);
    readAs(path, true);
    return 0;
}
