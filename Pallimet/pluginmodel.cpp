/*
 * Parses and compares UUIDs and counts live plug-in instances by factory. The parser uses the hex
 * digit function and writes its result only once the whole text has matched. The counts sit in one
 * map ordered by the UUID bytes, and each access holds the registry mutex, so instances may come
 * and go on different threads.
 */
#include "pluginmodel.h"

#include <map>
#include <mutex>
#include <string.h>

namespace {

struct UuidLess {
    bool operator()(const PLUGIN_UUID &a, const PLUGIN_UUID &b) const
    {
        return memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
    }
};

std::mutex registryMutex;
std::map<PLUGIN_UUID, uint32_t, UuidLess> instanceCounts;

} // namespace

extern "C" int PluginHexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 turns A to F into a to f: F (0x46) becomes f (0x66) and yields 15.
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

extern "C" bool PluginUuidFromString(PLUGIN_UUID *uuid, const char *text)
{
    static const char kShape[] = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
    if (!uuid || !text || strlen(text) != sizeof kShape - 1)
        return false;
    PLUGIN_UUID parsed{};
    int nibble = 0;
    for (size_t i = 0; i < sizeof kShape - 1; ++i) {
        if (kShape[i] == '-') {
            if (text[i] != '-')
                return false;
            continue;
        }
        const int value = PluginHexDigitValue(text[i]);
        if (value < 0)
            return false;
        // The first digit of a pair fills the high half: "D5" stores 0xD0, then adds 5.
        parsed.bytes[nibble / 2] |= static_cast<uint8_t>(nibble % 2 ? value : value << 4);
        ++nibble;
    }
    *uuid = parsed;
    return true;
}

extern "C" bool PluginUuidEqual(const PLUGIN_UUID *a, const PLUGIN_UUID *b)
{
    return memcmp(a->bytes, b->bytes, sizeof a->bytes) == 0;
}

extern "C" void PluginRegisterFactoryInstance(const PLUGIN_UUID *factory)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    ++instanceCounts[*factory];
}

extern "C" void PluginUnregisterFactoryInstance(const PLUGIN_UUID *factory)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    auto found = instanceCounts.find(*factory);
    // A factory without live instances has no entry, and unregistering an unknown one changes
    // nothing.
    if (found != instanceCounts.end() && --found->second == 0)
        instanceCounts.erase(found);
}

extern "C" uint32_t PluginQueryFactoryInstanceCount(const PLUGIN_UUID *factory)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    auto found = instanceCounts.find(*factory);
    return found == instanceCounts.end() ? 0 : found->second;
}
