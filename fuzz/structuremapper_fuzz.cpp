// Structure mapper: the corpus grammars (read once from tests/data/grammars) applied to any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzmapping.h"
#include "grammarmgr.h"
#include "strutil.h"

namespace
{

/* The manager (kept for the whole run) holds the grammars. */
std::vector<GRAMMAR *> CorpusGrammars(GRAMMARMANAGER *manager)
{
    static const char *const names[] = {"png", "zip", "elf64", "gif", "bmp", "wav"};
    std::vector<GRAMMAR *> grammars;
    for (const char *name : names) {
        const std::string path = std::string(QUILVAR_CORPUS_GRAMMARS "/") + name + ".grammar";
        HSTRING file = nullptr;
        GRAMMAR *grammar = nullptr;
        char version[20] = {};
        StringCreateFromUtf8String(&file, nullptr, path.c_str());
        if (GrammarManagerReadGrammarFile(manager, version, file, nullptr, &grammar) == 0 && grammar)
            grammars.push_back(grammar);
        else
            __builtin_trap(); /* a corpus grammar that does not read is a broken set-up */
        StringDestroy(file);
    }
    return grammars;
}

GRAMMARMANAGER *Manager()
{
    GRAMMARMANAGER *manager = nullptr;
    GrammarManagerCreate(&manager);
    return manager;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QuietTrace();
    static GRAMMARMANAGER *const manager = Manager();
    static const std::vector<GRAMMAR *> grammars = CorpusGrammars(manager);
    for (GRAMMAR *grammar : grammars)
        MapAndExport(grammar, data, size);
    return 0;
}
