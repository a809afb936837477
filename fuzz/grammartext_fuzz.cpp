// Grammar files of any text, scripts included, read through the grammar manager and applied to a
// fixed file: a small PNG image followed by every byte value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzmapping.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QuietTrace();
    static const std::string file = FixedFile();
    MapGrammarText("grammartext_fuzz", data, size, reinterpret_cast<const uint8_t *>(file.data()),
                   file.size());
    return 0;
}
