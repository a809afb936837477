// The XML export of a results tree, written to memory.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "gio.h"
#include "results.h"
#include "resultsexport.h"

// Exports the results into an in-memory stream and copies the bytes out before destroying it, as
// the buffer belongs to the stream; a step returning nonzero is recorded as a test failure.
inline std::string ExportedXml(RESULTS *results)
{
    GIO *stream = nullptr;
    EXPECT_EQ(GioCreateMem(&stream), 0);
    EXPECT_EQ(GioOpen(stream, GIO_OPEN_WRITE, nullptr), 0);
    EXPECT_EQ(ResultsExportToFile(results, stream, EXPORT_RESULTS_FORMAT_XML), 0);
    BYTEBUFFER *buffer = nullptr;
    EXPECT_EQ(GioQueryMemBufferRef(stream, &buffer), 0);
    std::string text(reinterpret_cast<const char *>(buffer->pEntries), buffer->cUsedEntries);
    EXPECT_EQ(GioDestroy(stream), 0);
    return text;
}
