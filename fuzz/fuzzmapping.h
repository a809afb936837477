// What the mapping fuzz targets share: a quiet trace, a log that keeps nothing, and one run of
// the mapper over bytes in memory with the results exported as XML. A run is canceled after
// one second, so that a fuzzed script or loop cannot hold the target.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "bytearray.h"
#include "dvgrammar.h"
#include "gio.h"
#include "grammarmgr.h"
#include "log.h"
#include "results.h"
#include "resultsexport.h"
#include "structuremapper.h"
#include "strutil.h"
#include "trace.h"

#include <unistd.h>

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

/* Cancels the mapper when it is still running a second after it was made. */
class CancelAfterOneSecond
{
public:
    explicit CancelAfterOneSecond(STRUCTURE_MAPPER *mapper)
        : watchdog([this, mapper] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!finishedCondition.wait_for(lock, std::chrono::seconds(1), [this] { return finished; }))
                  StructureMapperSetCanceled(mapper);
          })
    {
    }
    ~CancelAfterOneSecond()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        finishedCondition.notify_one();
        watchdog.join();
    }

private:
    std::mutex mutex;
    std::condition_variable finishedCondition;
    bool finished = false;
    std::thread watchdog;
};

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
        {
            CancelAfterOneSecond cancel(mapper);
            StructureMapperProcessFile(mapper, results, &failed, nullptr);
        }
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

/* Writes the text to this process's grammar file of the target, reads it through the manager and
** maps it over the bytes; the grammar is unregistered afterwards. */
inline void MapGrammarText(const char *target, const uint8_t *text, size_t textSize,
                           const uint8_t *data, size_t size)
{
    const std::string path =
        std::string("/tmp/") + target + "_" + std::to_string(getpid()) + ".grammar";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(text), std::streamsize(textSize));
    }
    GRAMMARMANAGER *manager = nullptr;
    if (GrammarManagerCreate(&manager) != 0)
        return;
    HSTRING name = nullptr;
    StringCreateFromUtf8String(&name, nullptr, path.c_str());
    GRAMMAR *grammar = nullptr;
    char version[20] = {};
    if (GrammarManagerReadGrammarFile(manager, version, name, nullptr, &grammar) == 0 && grammar) {
        MapAndExport(grammar, data, size);
        GrammarManagerUnregisterGrammar(manager, name, grammar);
    }
    StringDestroy(name);
    GrammarManagerDestroy(manager);
}
