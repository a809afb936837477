// Formats catalogue reader: any bytes read as formats.xml; a catalogue handed out is walked.
#include <cstddef>
#include <cstdint>

#include "formatsreader.h"
#include "trace.h"

// Parses the input as a catalogue and, on success, converts each format's long name and grammar
// URL to UTF-8, discarding the text, so that the strings are really read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The static initializer runs once per process, before the first parse.
    static const bool traced = [] {
        TRACE_PARAMS params = {nullptr, -1, nullptr, nullptr}; /* no trace lines while fuzzing */
        TraceInit(nullptr, &params);
        return true;
    }();
    (void)traced;
    FORMATS *formats = nullptr;
    if (FormatsReadFromMemory(data, size, nullptr, &formats) == 0) {
        FORMAT *format = nullptr;
        // No count is queried: the first index refused ends the walk.
        for (int32_t i = 0; FormatsQueryFormatByIndex(formats, i, &format) == 0; ++i) {
            FORMAT_NAME *name = nullptr;
            FORMAT_GRAMMAR *grammar = nullptr;
            if (FormatQueryName(format, &name) == 0 && name->hLong)
                StringGetUtf8String(name->hLong);
            if (FormatQueryGrammarUrl(format, &grammar) == 0 && grammar->hUrl)
                StringGetUtf8String(grammar->hUrl);
        }
    }
    FormatsDestroy(formats);
    return 0;
}
