// pallimet-host FILE...: loads the importer plug-in beside this program (../lib) through its
// manifest and prints one JSON line of attributes per file, with the reason when the import
// answered false; the exit status is 1 when any did.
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

// What one import call delivers, gathered through the sink callbacks below, which get this struct
// as their context. Values are stored already encoded as JSON, so main joins them without quoting;
// keys and the failure reason stay raw until the line is built.
struct Attributes {
    std::vector<std::pair<std::string, std::string>> fields; // key, JSON value
    std::string failure;
};

/* The length of the well-formed UTF-8 sequence at text[at] (no overlong forms, surrogates or
** code points past U+10FFFF), 0 when there is none. */
size_t utf8SequenceLength(const std::string &text, size_t at)
{
    // Bytes are compared as unsigned, since a plain char may be signed and 0xC2 would then be
    // negative.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // C0 and C1 are left out because they could begin only overlong forms, and F5 and above would
    // pass U+10FFFF.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    // A sequence cut off by the end of the text is refused here, before the loop reads its
    // continuation bytes.
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    // Four lead bytes narrow the range of the second byte: E0 80 would be overlong, ED A0 starts
    // the surrogates (U+D800), F0 80 would be overlong and F4 90 lies past U+10FFFF.
    const unsigned char second = length > 1 ? byte(at + 1) : 0;
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

/* A JSON string of text; a byte that is no part of well-formed UTF-8 becomes the escape
** \udcXX (XX the byte), as Python's surrogateescape reads such file names. */
std::string jsonString(const std::string &text)
{
    std::string quoted = "\"";
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = utf8SequenceLength(text, at);
        char escape[8];
        if (length == 0) {
            snprintf(escape, sizeof escape, "\\udc%02x", c);
            quoted += escape;
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted.append(text, at, length);
        }
        at += length;
    }
    return quoted + '"';
}

// Copies key and value, so nothing the plug-in passed has to outlive the callback.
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

void setFailure(void *context, const char *reason)
{
    static_cast<Attributes *>(context)->failure = reason;
}

// The folder is taken from the program's own location, not the working directory: /opt/x/bin/host
// gives /opt/x/bin/../lib/. Empty when the link cannot be read.
std::string libraryFolder()
{
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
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
        // Splits at the first equals sign and trims nothing: spaces around it would become part of
        // key or value, and later equals signs belong to the value.
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        // A later Library line replaces an earlier one, whereas a factory entry counts only while
        // factoryId is still empty, which keeps the first.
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

// Exit status 2 means wrong usage or a plug-in that could not be loaded; 1 is left for files whose
// import answered false.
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
    // RTLD_NOW resolves the library's functions here, so an undefined one fails the load and not a
    // later import.
    void *handle = dlopen((folder + library).c_str(), RTLD_NOW | RTLD_LOCAL);
    auto factory = handle ? reinterpret_cast<Factory>(dlsym(handle, function.c_str())) : nullptr;
    auto parseUuid =
        handle ? reinterpret_cast<UuidParser>(dlsym(handle, "PluginUuidFromString")) : nullptr;
    PLUGIN_UUID importerType{}, pathInterface{};
    void *instance = nullptr, *importer = nullptr;
    if (factory && parseUuid && parseUuid(&importerType, PALLIMET_IMPORTER_TYPE_ID) &&
        parseUuid(&pathInterface, PALLIMET_PATH_INTERFACE_ID))
        instance = factory(nullptr, importerType);
    // The first field of an instance points at its interface table, hence the double pointer.
    auto *table = instance ? *static_cast<PALLIMET_INTERFACE **>(instance) : nullptr;
    // This query also fills the table's import slot, which is null until then, so it must come
    // before the loop.
    if (!table || table->QueryInterface(instance, pathInterface, &importer) != 0) {
        fprintf(stderr, "%s: cannot load the plug-in: %s\n", argv[0],
                handle ? "no importer" : dlerror());
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        // Fresh for each file, so no attribute or reason carries over from the one before.
        Attributes attributes;
        const PALLIMET_ATTRIBUTES sink{setString, setStringArray, &attributes, setFailure};
        const bool result =
            table->importer(importer, &sink, GrammarDocumentTypeIdentifier, argv[i]);
        if (!result)
            status = 1;
        std::string line = "{\"file\":" + jsonString(argv[i]) +
                           ",\"result\":" + (result ? "true" : "false");
        if (!result)
            line += ",\"reason\":" + jsonString(attributes.failure);
        line += ",\"attributes\":{";
        for (size_t f = 0; f < attributes.fields.size(); ++f)
            line += (f ? "," : "") + jsonString(attributes.fields[f].first) + ":" +
                    attributes.fields[f].second;
        printf("%s}}\n", line.c_str());
        fflush(stdout); // each line is out before anything at exit could end the process
    }
    // The factory gave one reference and the query a second, so two releases free the instance.
    // Both run code inside the library and must come before dlclose.
    table->Release(importer);
    table->Release(instance);
    dlclose(handle);
    return status;
}
