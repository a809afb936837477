// Structure mapper: an input is a grammar text and the bytes to map, split at the first zero
// byte (XML text holds none). Seeds: a corpus grammar, a zero byte, a file of its format.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzzmapping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QuietTrace();
    const auto *split = static_cast<const uint8_t *>(memchr(data, 0, size));
    if (!split)
        return 0;
    const size_t textSize = size_t(split - data);
    MapGrammarText("structuremapper_fuzz", data, textSize, split + 1, size - textSize - 1);
    return 0;
}
