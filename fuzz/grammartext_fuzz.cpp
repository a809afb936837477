// Grammar files of any text, read through the grammar manager and applied to a fixed file:
// a small PNG image followed by every byte value. Texts that name scripts are passed over, so
// that no fuzzed script runs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

#include "fuzzmapping.h"
#include "grammarmgr.h"
#include "strutil.h"

namespace
{

std::string FixedFile()
{
    std::string bytes("\x89PNG\r\n\x1a\n"
                      "\x00\x00\x00\x0D"
                      "IHDR"
                      "\x00\x00\x00\x03\x00\x00\x00\x02\x08\x02\x00\x00\x00"
                      "\x12\x16\xF1\x4D"
                      "\x00\x00\x00\x00"
                      "IEND"
                      "\xAE\x42\x60\x82",
                      45);
    for (int value = 0; value < 256; ++value)
        bytes.push_back(char(value));
    return bytes;
}

bool NamesScripts(const uint8_t *data, size_t size)
{
    return memmem(data, size, "script", 6) || memmem(data, size, "custom", 6);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QuietTrace();
    if (NamesScripts(data, size))
        return 0;
    static const std::string file = FixedFile();
    static const std::string path = "/tmp/grammartext_fuzz_" + std::to_string(getpid()) + ".grammar";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    }
    GRAMMARMANAGER *manager = nullptr;
    if (GrammarManagerCreate(&manager) != 0)
        return 0;
    HSTRING name = nullptr;
    StringCreateFromUtf8String(&name, nullptr, path.c_str());
    GRAMMAR *grammar = nullptr;
    char version[20] = {};
    if (GrammarManagerReadGrammarFile(manager, version, name, nullptr, &grammar) == 0 && grammar) {
        MapAndExport(grammar, reinterpret_cast<const uint8_t *>(file.data()), file.size());
        GrammarManagerUnregisterGrammar(manager, name, grammar);
    }
    StringDestroy(name);
    GrammarManagerDestroy(manager);
    return 0;
}
