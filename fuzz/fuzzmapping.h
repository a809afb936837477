// What the mapping fuzz targets share: a quiet trace, a log that keeps nothing, and one run of
// the mapper over bytes in memory with the results exported as XML.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bytearray.h"
#include "dvgrammar.h"
#include "gio.h"
#include "log.h"
#include "results.h"
#include "resultsexport.h"
#include "structuremapper.h"
#include "trace.h"

/* No trace lines while fuzzing. */
inline void QuietTrace()
{
    static const bool done = [] {
        TRACE_PARAMS params = {nullptr, -1, nullptr, nullptr};
        TraceInit(nullptr, &params);
        return true;
    }();
    (void)done;
}

/* A log without destinations and a source attached to it, for the whole process. */
inline LOGSRC *FuzzLogSource()
{
    static LOGSRC *source = [] {
        LOG *log = nullptr;
        LOGSRC *made = nullptr;
        LogCreate(&log);
        LogSrcCreate(&made);
        LogAttachSrc(log, made);
        return made;
    }();
    return source;
}

/* Maps grammar over the bytes and exports the results to memory. */
inline void MapAndExport(GRAMMAR *grammar, const uint8_t *data, size_t size)
{
    BYTEARRAY *array = nullptr;
    if (ByteArrayCreate(&array) != 0)
        return;
    if (size > 0)
        ByteArrayInsertBytes(array, 0, data, size);
    RESULTS *results = nullptr;
    STRUCTURE_MAPPER *mapper = nullptr;
    if (ResultsCreate(&results) == 0 &&
        StructureMapperCreate(&mapper, STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, grammar, array,
                              FuzzLogSource()) == 0) {
        bool failed = false;
        StructureMapperProcessFile(mapper, results, &failed, nullptr);
        StructureMapperDestroy(mapper);
        GIO *stream = nullptr;
        if (GioCreateMem(&stream) == 0 && GioOpen(stream, GIO_OPEN_WRITE, nullptr) == 0)
            ResultsExportToFile(results, stream, EXPORT_RESULTS_FORMAT_XML);
        if (stream)
            GioDestroy(stream);
    }
    if (results)
        ResultsDestroy(results);
    ByteArrayDestroy(array);
}
