// pallimet-host FILE...: loads the importer plug-in beside this program (../lib) through its
// manifest and prints one JSON line of attributes per file.
#include <dlfcn.h>
#include <fstream>
#include <limits.h>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "pallimet.h"

namespace {

using Factory = void *(*)(void *, PLUGIN_UUID);
using UuidParser = bool (*)(PLUGIN_UUID *, const char *);

struct Attributes {
    std::vector<std::pair<std::string, std::string>> fields; // key, JSON value
};

std::string jsonString(const std::string &text)
{
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + '"';
}

void setString(void *context, const char *key, const char *value)
{
    static_cast<Attributes *>(context)->fields.emplace_back(key, jsonString(value));
}

void setStringArray(void *context, const char *key, const char *const *values, size_t count)
{
    std::string array = "[";
    for (size_t i = 0; i < count; ++i)
        array += (i ? "," : "") + jsonString(values[i]);
    static_cast<Attributes *>(context)->fields.emplace_back(key, array + "]");
}

std::string libraryFolder()
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return std::string();
    std::string path(self, static_cast<size_t>(length));
    path.erase(path.rfind('/'));
    return path + "/../lib/";
}

/* The library and factory function the manifest names (first factory of [Factories]). */
bool readManifest(const std::string &path, std::string &library, std::string &factoryId,
                  std::string &function)
{
    std::ifstream manifest(path);
    std::string line, section;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (section == "[Plugin]" && key == "Library")
            library = value;
        else if (section == "[Factories]" && factoryId.empty()) {
            factoryId = key;
            function = value;
        }
    }
    return !library.empty() && !function.empty();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    const std::string folder = libraryFolder();
    std::string library, factoryId, function;
    if (!readManifest(folder + "pallimet.ini", library, factoryId, function)) {
        fprintf(stderr, "%s: no plug-in manifest in %s\n", argv[0], folder.c_str());
        return 2;
    }
    void *handle = dlopen((folder + library).c_str(), RTLD_NOW | RTLD_LOCAL);
    auto factory = handle ? reinterpret_cast<Factory>(dlsym(handle, function.c_str())) : nullptr;
    auto parseUuid =
        handle ? reinterpret_cast<UuidParser>(dlsym(handle, "PluginUuidFromString")) : nullptr;
    PLUGIN_UUID importerType{}, pathInterface{};
    void *instance = nullptr, *importer = nullptr;
    if (factory && parseUuid && parseUuid(&importerType, PALLIMET_IMPORTER_TYPE_ID) &&
        parseUuid(&pathInterface, PALLIMET_PATH_INTERFACE_ID))
        instance = factory(nullptr, importerType);
    auto *table = instance ? *static_cast<PALLIMET_INTERFACE **>(instance) : nullptr;
    if (!table || table->QueryInterface(instance, pathInterface, &importer) != 0) {
        fprintf(stderr, "%s: cannot load the plug-in: %s\n", argv[0],
                handle ? "no importer" : dlerror());
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        Attributes attributes;
        const PALLIMET_ATTRIBUTES sink{setString, setStringArray, &attributes};
        const bool result =
            table->importer(importer, &sink, GrammarDocumentTypeIdentifier, argv[i]);
        if (!result)
            status = 1;
        std::string line = "{\"file\":" + jsonString(argv[i]) +
                           ",\"result\":" + (result ? "true" : "false") + ",\"attributes\":{";
        for (size_t f = 0; f < attributes.fields.size(); ++f)
            line += (f ? "," : "") + jsonString(attributes.fields[f].first) + ":" +
                    attributes.fields[f].second;
        printf("%s}}\n", line.c_str());
    }
    table->Release(importer);
    table->Release(instance);
    dlclose(handle);
    return status;
}
