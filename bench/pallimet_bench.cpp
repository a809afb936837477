// The importer plug-in: one import of a corpus grammar through the loaded library (the first
// call outside the timing), and pallimet-host from exec to exit on the same grammar.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string>

#include "pallimet.h"

namespace {

const std::string kGrammar = std::string(QUILVAR_CORPUS_GRAMMARS) + "/png.grammar";

// Sinks that discard what they are given, so the timing holds the import and its callbacks but no
// handling of the attributes.
void ignoreString(void *, const char *, const char *) {}
void ignoreArray(void *, const char *, const char *const *, size_t) {}

void BM_ImportGrammar(benchmark::State &state)
{
    void *handle = dlopen(QUILVAR_PALLIMET_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // dlsym returns an untyped pointer, so the compiler cannot check these signatures; they must
    // be kept in step with the library's exports.
    auto factory = reinterpret_cast<void *(*)(void *, PLUGIN_UUID)>(
        dlsym(handle, "MetadataImporterPluginFactory"));
    auto parse = reinterpret_cast<bool (*)(PLUGIN_UUID *, const char *)>(
        dlsym(handle, "PluginUuidFromString"));
    PLUGIN_UUID type{}, pathInterface{};
    parse(&type, PALLIMET_IMPORTER_TYPE_ID);
    parse(&pathInterface, PALLIMET_PATH_INTERFACE_ID);
    void *instance = factory(nullptr, type);
    // An instance points to a pointer to its function table, hence the double indirection.
    // Functions in the table take the instance as their first argument.
    auto *table = *static_cast<PALLIMET_INTERFACE **>(instance);
    void *importer = nullptr;
    table->QueryInterface(instance, pathInterface, &importer);
    const PALLIMET_ATTRIBUTES sink{ignoreString, ignoreArray, nullptr};
    // Keeps whatever the library sets up on first use out of the measured loop.
    bool good = table->importer(importer, &sink, nullptr, kGrammar.c_str());
    for (auto _ : state)
        good &= table->importer(importer, &sink, nullptr, kGrammar.c_str());
    if (!good)
        state.SkipWithError("an import failed");
    // Both references are released while the library is still loaded, because Release is code
    // inside it.
    table->Release(importer);
    table->Release(instance);
    dlclose(handle);
}
BENCHMARK(BM_ImportGrammar)->Unit(benchmark::kMillisecond);

void BM_HostOnOneGrammar(benchmark::State &state)
{
    // The single quotes keep a path with spaces as one shell argument. The shell that system
    // starts is part of each measured run.
    const std::string command =
        std::string(QUILVAR_PALLIMET_HOST) + " '" + kGrammar + "' > /dev/null";
    for (auto _ : state)
        if (system(command.c_str()) != 0)
            state.SkipWithError("pallimet-host failed");
}
BENCHMARK(BM_HostOnOneGrammar)->Unit(benchmark::kMillisecond);

} // namespace
