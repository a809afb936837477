/*
** structuremapper: the mapper object, the parse road from a file or range down to the
** structure reader, progress and cancellation, the log during a run, and the operations that
** scripts and element kinds call on a running mapper.
*/
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "elementint.h"
#include "scriptrunner.h"
#include "structuremapperint.h"
#include "strutilpriv.h"
#include "trace.h"

// Holds one mapper per byte array and grammar and drives StructureReadValues over it. The run
// entry points keep a results reference, list the run in gRuns and go through MapRange, which
// clips the range, turns bytes into bits and settles messages; the script operations instead read
// at the mapper's current offset or at a given range. Positions inside the mapper are bits, while
// most public arguments are bytes. The thread's innermost mapper links nested runs to the one
// around them, and cancellation is a flag on the mapper that is also passed to its script engines.
static const char kSource[] = "c/structuremapper";

/* The mapper whose structures are mapped innermost on this thread. */
static thread_local STRUCTURE_MAPPER *tMapper;

/* The innermost structure being mapped on this thread by any mapper: its level (-1 when none)
** and mapper. A nested run (a grammar reference, a script's mapper) starts one level below it
** and is canceled with it. */
struct MAPPER_THREAD {
    // The value -1 makes the usual "level + 1" of a nested run come out as 0 when nothing is being
    // mapped.
    int32_t level = -1;
    STRUCTURE_MAPPER *mapper = nullptr;
};

// A mapper can be the thread's innermost without a current level, for instance before its first
// structure is entered; the result then has level -1 but a mapper that is not null.
static MAPPER_THREAD MapperThreadState()
{
    const MAPPING_LEVEL *level = tMapper ? tMapper->currentLevel : nullptr;
    return {level ? level->level : -1, tMapper};
}

/* Makes the mapper this thread's innermost while it maps from one of its operations. */
class ThreadScope
{
  public:
    // The previous mapper is kept in the object itself, so scopes must end in the reverse order of
    // their start. As locals they do, on early returns as well.
    explicit ThreadScope(STRUCTURE_MAPPER *mapper) : m_around(tMapper) { tMapper = mapper; }
    ~ThreadScope() { tMapper = m_around; }
    ThreadScope(const ThreadScope &) = delete;
    ThreadScope &operator=(const ThreadScope &) = delete;

  private:
    STRUCTURE_MAPPER *m_around;
};

/* The runs under way on every thread, each with the objects it fills or reads. */
struct RUN_OBJECTS {
    // The thread is part of the entry because a run on the asking thread does not count as one
    // elsewhere. The pointers are only compared, never followed or owned.
    std::thread::id thread;
    const void *mapper, *results, *view;
};
// Guards gRuns; hold it for every read or change of the list.
static std::mutex gRunsLock;
static std::vector<RUN_OBJECTS> gRuns;

namespace
{

/* Lists a run of the mapper into its results while it maps on this thread. */
class RunScope
{
  public:
    // Reads mapper->results at this moment, so the results must be in place before the scope is
    // made. If the list cannot grow, m_listed stays null and the caller has to ask listed() before
    // mapping.
    explicit RunScope(STRUCTURE_MAPPER *mapper)
    {
        std::lock_guard<std::mutex> held(gRunsLock);
        try {
            gRuns.push_back({std::this_thread::get_id(), mapper, mapper->results, mapper->view});
            m_listed = mapper;
        } catch (const std::bad_alloc &) {
        }
    }
    // Searches from the newest entry back, so when a mapper runs inside its own run on the same
    // thread, the inner scope removes the inner entry. An unlisted scope looks for a null mapper,
    // finds none and removes nothing.
    ~RunScope()
    {
        std::lock_guard<std::mutex> held(gRunsLock);
        const std::thread::id self = std::this_thread::get_id();
        auto run = std::find_if(gRuns.rbegin(), gRuns.rend(), [&](const RUN_OBJECTS &r) {
            return r.thread == self && r.mapper == m_listed;
        });
        // A reverse iterator's base() points one past its element, so it is moved on by one first.
        // With entries A and B and run at B, std::next(run).base() is the forward iterator to B.
        if (run != gRuns.rend())
            gRuns.erase(std::next(run).base());
    }
    RunScope(const RunScope &) = delete;
    RunScope &operator=(const RunScope &) = delete;
    /* False when there was no room to list the run. */
    bool listed() const { return m_listed != nullptr; }

  private:
    const void *m_listed = nullptr;
};

} // namespace

// Answers whether another thread has a listed run using the object as its mapper, results or view.
// The answer holds only for the moment of the call, since the lock is released on return.
bool StructureMapperQueryRunElsewhere(const void *object)
{
    if (!object)
        return false;
    std::lock_guard<std::mutex> held(gRunsLock);
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(gRuns.begin(), gRuns.end(), [&](const RUN_OBJECTS &r) {
        return r.thread != self && (r.mapper == object || r.results == object || r.view == object);
    });
}

/* ---- Helpers ---------------------------------------------------------------------------- */

/* The text format gives (the mapper's messages show no fractions). */
static std::string FormattedText(const char *format, va_list arguments)
{
    // Longer texts are cut to 1023 characters, so two errors that differ only after that count as
    // the same one in errorCounts. The call uses up arguments; a caller that needs them again must
    // pass a copy.
    char text[1024];
    vsnprintf(text, sizeof text, format, arguments);
    return text;
}

// Errors are logged the first time only and counted after that, until EndRunMessages logs the
// totals. The key is the text without the position, so the same error at another place is a
// repeat. Other severities are passed on each time.
RC MapperMessageV(STRUCTURE_MAPPER *mapper, unsigned flags, const LOG_POS *where,
                  LOG_SEVERITY severity, const char *format, va_list arguments)
{
    if (severity == SEVERITY_ERROR) {
        // The arguments are read twice, here for the key and below for the log, and a va_list
        // cannot be read again once used.
        va_list copy;
        va_copy(copy, arguments);
        std::string text = FormattedText(format, copy);
        va_end(copy);
        try {
            // A new text starts at 0 and becomes 1, which falls through to the log; the second
            // time gives 2 and returns success with nothing logged.
            if (++mapper->errorCounts[std::move(text)] > 1)
                return RC_SUCCESS;
        } catch (const std::bad_alloc &) {
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
    }
    return LogSrcMessageV(mapper->logSource, flags, where, "MAP", 1, severity, format, arguments);
}

// The unit goes with the position: callers pass 1 with positions in bits, such as currentOffset,
// and 0 with positions in bytes, such as a range's Pos.
RC MapperMessage(STRUCTURE_MAPPER *mapper, unsigned flags, int64_t position, int32_t unit,
                 LOG_SEVERITY severity, const char *format, ...)
{
    const LOG_POS where = {position, unit, 0, 0};
    va_list arguments;
    va_start(arguments, format);
    const RC rc = MapperMessageV(mapper, flags, &where, severity, format, arguments);
    va_end(arguments);
    return rc;
}

// Keeps a single failure, the one furthest into the data. One at the same position replaces the
// earlier one: after failures at bits 80, 40 and 80, the third is kept. Nothing is logged until
// EndRunMessages.
void MapperNoteFailure(STRUCTURE_MAPPER *mapper, int64_t position, const char *element,
                       const char *format, ...)
{
    if (position < mapper->failure.position)
        return;
    va_list arguments;
    va_start(arguments, format);
    try {
        // The text is made first because it can run out of memory; in that case the position still
        // belongs to the earlier failure.
        mapper->failure.reason = FormattedText(format, arguments);
        mapper->failure.element = element;
        mapper->failure.position = position;
        mapper->failure.test = nullptr;
    } catch (const std::bad_alloc &) { /* the run goes on without it */
        TRACE_RC(RC_OUT_OF_MEMORY);
    }
    va_end(arguments);
}

/* Ends a run's bookkeeping of messages and failures: the count of each error message that came
** more than once, and for a failed run the failure furthest into the data. */
static RC EndRunMessages(STRUCTURE_MAPPER *mapper, bool failed)
{
    RC rc = RC_SUCCESS;
    // Logs straight to the log source, because MapperMessage would add the summary to errorCounts
    // while the loop walks over it. A text that came once has already been logged in full and is
    // passed over.
    for (const auto &[text, count] : mapper->errorCounts)
        if (count > 1 && rc == RC_SUCCESS)
            rc = LogSrcMessage(mapper->logSource, 0, nullptr, "MAP", 1, SEVERITY_ERROR,
                               "'%s' came '%lld' times, logged once", text.c_str(),
                               static_cast<long long>(count));
    // Runs before the failure is read below, so that the message shows what it settled.
    if (failed && rc == RC_SUCCESS)
        rc = MapperSettleFailure(mapper);
    const STRUCTURE_MAPPER::FAILURE &failure = mapper->failure;
    // A negative position means that no failure was noted. The log position stays in bits while
    // the text shows whole bytes: a failure at bit 83 reads as position 10.
    if (failed && failure.position >= 0 && rc == RC_SUCCESS)
        rc = MapperMessage(mapper, 0, failure.position, 1, SEVERITY_ERROR,
                           "Failed to map element '%s' at position '%lld': %s",
                           failure.element.c_str(), static_cast<long long>(failure.position / 8),
                           failure.reason.c_str());
    // Cleared even when logging failed, so the next run starts with no counts and no failure. It
    // also drops the entry that the message just above added.
    mapper->errorCounts.clear();
    mapper->failure = STRUCTURE_MAPPER::FAILURE();
    return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
}

/* A message without a position. */
static RC MapperNotice(STRUCTURE_MAPPER *mapper, LOG_SEVERITY severity, const char *text)
{
    return LogSrcMessage(mapper->logSource, 0, nullptr, "MAP", 1, severity, "%s", text);
}

// The flag is set before the engines are told, so an engine made later can see it and be canceled
// by its maker. No function here takes the flag back: a canceled mapper stays canceled for later
// runs.
void MapperCancel(STRUCTURE_MAPPER *mapper)
{
    mapper->canceled.store(true);
    for (auto &slot : mapper->engines)
        if (SCRIPTENGINE *engine = slot.load())
            ScriptEngineSetCanceled(engine, true);
    if (SCRIPTENGINE *engine = mapper->resultsEngine.load())
        ScriptEngineSetCanceled(engine, true);
}

/* A script's code 26 while the mapper is canceled is the cancellation, not a failure. */
static bool StoppedByCancel(STRUCTURE_MAPPER *mapper, RC rc)
{
    // Both conditions are needed: RC_CANCELED from a script while the mapper is not canceled is
    // still returned as an error.
    return rc == RC_CANCELED && MapperCanceled(mapper);
}

// The position is in bits and is set against the length in bits: bit 200 of a 100-byte file gives
// 25 percent. An empty file gives 100 and avoids the division by zero.
RC MapperReportProgress(STRUCTURE_MAPPER *mapper, int64_t position, bool *canceled)
{
    if (!mapper->progress)
        return RC_SUCCESS;
    const double whole = static_cast<double>(mapper->fileLength) * 8.0;
    const double percent = whole > 0 ? 100.0 * static_cast<double>(position) / whole : 100.0;
    bool cancel = false;
    CHECK(mapper->progress(mapper->progressContext, mapper, "Mapping structures ...", percent,
                           &cancel));
    // *canceled is only ever set to true here, so the caller must have given it a starting value.
    if (cancel) {
        *canceled = true;
        MapperCancel(mapper);
    }
    return RC_SUCCESS;
}

/* Releases what *slot holds with destroy and clears it; a failure is traced as name. */
template <class T> static void Release(T **slot, RC (*destroy)(T *), const char *name)
{
    // A null slot is skipped, which lets cleanup run over partly filled records. The slot is
    // cleared even when destroy fails, so the object is not destroyed a second time.
    if (*slot && destroy(*slot) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*slot, name);
    *slot = nullptr;
}

/* The engine environment of the mapper's environment. */
static SCRIPT_ENGINE_ENVIRONMENT EngineEnvironment(STRUCTURE_MAPPER_ENVIRONMENT environment)
{
    // The values 0 to 3 map to 1 to 4; any other environment gives SCRIPT_ENGINE_ENVIRONMENT_NONE.
    return environment >= 0 && environment <= 3 ? environment + 1 : SCRIPT_ENGINE_ENVIRONMENT_NONE;
}

// The caller gets the engine only when both script variables are set; on a failure it is destroyed
// here and *engine is not touched. The variables wrap the mapper's own view and the mapper itself,
// so the mapper must outlive the engine's use of them.
static RC CreateEngine(STRUCTURE_MAPPER *mapper, SCRIPT_LANGUAGE language, SCRIPTENGINE **engine)
{
    SCRIPTENGINE *made = nullptr;
    CHECK(ScriptEngineCreate(&made, EngineEnvironment(mapper->environment), nullptr, language,
                             mapper->logSource, mapper->factory));
    RC rc =
        ScriptEngineSetWrappedObjectVarSimple(made, "currentByteView", "ByteView", mapper->view);
    if (rc == RC_SUCCESS)
        rc =
            ScriptEngineSetWrappedObjectVarSimple(made, "currentMapper", "StructureMapper", mapper);
    // MapperCancel reaches only engines already in their slots, so one made after a cancellation
    // has to be canceled here.
    if (rc == RC_SUCCESS && MapperCanceled(mapper))
        rc = ScriptEngineSetCanceled(made, true);
    if (rc != RC_SUCCESS) {
        Release(&made, ScriptEngineDestroy, "ScriptEngineDestroy");
        return TRACE_RC(rc);
    }
    *engine = made;
    return RC_SUCCESS;
}

/* Replaces the mapper's results reference with results (may be null). */
static RC KeepResults(STRUCTURE_MAPPER *mapper, RESULTS *results)
{
    // The new reference is taken before the old one is released. If both are the same object it
    // keeps a reference throughout, and if taking it fails the mapper still has its old results.
    RESULTS *reference = nullptr;
    if (results)
        CHECK(ResultsCreateReference(&reference, results));
    Release(&mapper->results, ResultsDestroy, "ResultsDestroy");
    mapper->results = reference;
    return RC_SUCCESS;
}

static RC QueryStartStructure(STRUCTURE_MAPPER *mapper, HSTRUCTURE *start)
{
    *start = nullptr;
    CHECK(GrammarQueryStartNode(mapper->grammar, start));
    // The query can succeed without finding a start structure; that counts as an invalid parameter
    // here.
    if (!*start)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return RC_SUCCESS;
}

/* The range within the data: a range reaching past the end is cut there. */
static BYTEARRAYRANGE ClipRange(const STRUCTURE_MAPPER *mapper, const BYTEARRAYRANGE *range)
{
    BYTEARRAYRANGE clipped = range ? *range : BYTEARRAYRANGE{0, mapper->fileLength};
    // The position is cut first, so the subtraction below cannot go under zero. For a 100-byte
    // file, position 90 with length 20 becomes length 10, and position 120 becomes position 100
    // with length 0.
    if (clipped.Pos > mapper->fileLength)
        clipped.Pos = mapper->fileLength;
    if (clipped.Length > mapper->fileLength - clipped.Pos)
        clipped.Length = mapper->fileLength - clipped.Pos;
    return clipped;
}

/* Maps start over range (the whole array when null); a canceled run leaves the outputs alone. */
static RC MapRange(STRUCTURE_MAPPER *mapper, HSTRUCTURE start, const BYTEARRAYRANGE *range,
                   int64_t *consumed, bool *failed)
{
    const BYTEARRAYRANGE bytes = ClipRange(mapper, range);
    // A run that is part of a chain of targets keeps those already mapped; only a run with an
    // empty chain starts afresh.
    if (mapper->targetChain.empty())
        mapper->mappedTargets.clear();
    // Must be read before the ThreadScope below, which makes this mapper the innermost one and
    // would hide the mapper around it.
    const MAPPER_THREAD around = MapperThreadState();
    STRUCTURE_MAPPER *const outer = mapper->outer;
    // When the mapper runs inside its own run, the link is left as it is, so a mapper never
    // becomes its own outer one.
    if (around.mapper != mapper)
        mapper->outer = around.mapper;
    STRUCTURE_READ read;
    RC rc = RC_SUCCESS;
    // A run inside its own run shares the counts and the failure with the run around it, so only
    // the outermost one resets and reports them.
    const bool outermost = !mapper->currentLevel; /* not a run inside its own run */
    if (outermost) {
        // Settles what operations outside a run have left behind, so the new run's counts start at
        // zero. No failure is reported here, as the second argument is false.
        CHECK(EndRunMessages(mapper, false));
        mapper->grammarFault = false;
    }
    {
        // The block ends the scope right after the read, so the result callbacks further down run
        // with the thread's earlier mapper back in place.
        ThreadScope scope(mapper);
        // Positions turn from bytes into bits here. With nothing around it the run starts at level
        // -1 + 1 = 0; inside a structure at level 4 it starts at 5.
        rc = StructureReadValues(mapper, start, nullptr, mapper->mapWholeFile, true,
                                 static_cast<int64_t>(bytes.Pos) * 8,
                                 static_cast<int64_t>(bytes.Length) * 8, around.level + 1, &read);
    }
    const bool canceled = read.canceled || MapperCanceled(mapper);
    // A fault in the grammar turns even a matching read into a failed run.
    read.matched = read.matched && !mapper->grammarFault;
    mapper->outer = outer;
    // A cancellation code is dropped here and handled as a normal end below; other errors return
    // at once, before messages are settled.
    if (!StoppedByCancel(mapper, rc))
        CHECK(rc);
    // A canceled run counts as not failed: repeated messages are still summed up, but no failure
    // is reported for a read that was merely cut short.
    if (outermost)
        CHECK(EndRunMessages(mapper, !canceled && !read.matched));
    // Success is returned for a canceled run too, so callers must ask MapperCanceled to tell it
    // from a finished one.
    if (canceled)
        return RC_SUCCESS;
    // Also reached when the structure did not match, so the results gathered up to the failure
    // still go to the callback.
    if (mapper->processResult)
        CHECK(ResultsProcess(mapper->results, mapper->processResult, mapper->processResultContext,
                             true));
    // Handed out in bits, unlike the byte counts of StructureMapperProcessStructure.
    if (consumed)
        *consumed = read.consumed;
    if (failed)
        *failed = !read.matched;
    return RC_SUCCESS;
}

/* The range check of the operations at the current offset. */
static RC CheckCurrentRange(const STRUCTURE_MAPPER *mapper)
{
    // The sum of two 64-bit values may not fit in 64 bits, so it is formed in 128. For a 10-byte
    // file the limit is 80 bits: offset 72 with 8 remaining passes, with 9 it is out of range.
    const __int128 end =
        static_cast<__int128>(mapper->currentOffset) + mapper->currentRemainingSize;
    if (mapper->currentOffset < 0 || mapper->currentRemainingSize < 0 ||
        static_cast<__int128>(mapper->fileLength) * 8 < end)
        return TRACE_RC(RC_OUT_OF_RANGE);
    return RC_SUCCESS;
}

static void ReleaseResultsEngine(STRUCTURE_MAPPER *mapper)
{
    // The slot is emptied before the engine is destroyed, so a MapperCancel that comes after this
    // finds null there.
    SCRIPTENGINE *engine = mapper->resultsEngine.exchange(nullptr);
    Release(&engine, ScriptEngineDestroy, "ScriptEngineDestroy");
}

// Also cleans up after a FillRecord that stopped halfway, since slots not yet filled are null and
// skipped.
static void DestroyRecord(_MAPPING_RUNTIME_DATA *mapper)
{
    Release(&mapper->grammar, GrammarDestroy, "GrammarDestroy");
    Release(&mapper->view, ByteViewDestroy, "ByteViewDestroy");
    Release(&mapper->array, ByteArrayDestroy, "ByteArrayDestroy");
    Release(&mapper->logSource, LogSrcDestroy, "LogSrcDestroy");
    Release(&mapper->factory, StringFactoryDestroy, "StringFactoryDestroy");
    Release(&mapper->value, ValueDestroy, "ValueDestroy");
    Release(&mapper->number, ValueDestroy, "ValueDestroy");
    Release(&mapper->failedValue, ValueDestroy, "ValueDestroy");
    Release(&mapper->results, ResultsDestroy, "ResultsDestroy");
    // The runner was created with the results engine, so it goes before that engine.
    Release(&mapper->scriptRunner, ScriptRunnerDestroy, "ScriptRunnerDestroy");
    ReleaseResultsEngine(mapper);
    for (auto &slot : mapper->engines) {
        SCRIPTENGINE *engine = slot.exchange(nullptr);
        Release(&engine, ScriptEngineDestroy, "ScriptEngineDestroy");
    }
    delete mapper;
}

/* ---- Creation ---------------------------------------------------------------------------- */

static RC FillRecord(_MAPPING_RUNTIME_DATA *mapper, GRAMMAR *grammar, BYTEARRAY *array,
                     LOGSRC *logSource)
{
    // Fills the record step by step and returns at the first failure without undoing anything; the
    // caller destroys the whole record.
    CHECK(LogSrcCreateReference(&mapper->logSource, logSource));
    uint64_t mask = 63;
    CHECK(LogSrcQuerySeverityMask(logSource, &mask));
    // Bit 0x20 decides whether debugLevel is set at all; without it the LOG_MASK_ALL bits change
    // nothing.
    if (mask & 0x20)
        mapper->debugLevel = (mask & LOG_MASK_ALL) ? 2 : 1;
    STRINGFACTORY *factory = nullptr;
    CHECK(GrammarQueryStringFactory(grammar, &factory));
    // A grammar may have no string factory; the mapper's factory then stays null.
    if (factory)
        CHECK(StringFactoryCreateReference(&mapper->factory, factory));
    CHECK(GrammarCreateReference(&mapper->grammar, grammar));
    CHECK(ByteArrayCreateReference(&mapper->array, array));
    // The length is taken once, and every range check and percentage uses this value, so bytes
    // added to the array later are not seen.
    CHECK(ByteArrayQueryLength(array, &mapper->fileLength));
    CHECK(ByteViewCreate(&mapper->view, array));
    CHECK(ValueCreate(&mapper->value));
    CHECK(ValueCreate(&mapper->number));
    CHECK(ValueCreate(&mapper->failedValue));
    return RC_SUCCESS;
}

// *mapper is written only on success. The mapper holds its own references to the grammar, array
// and log source, so the caller still has to release its own.
RC StructureMapperCreate(STRUCTURE_MAPPER **mapper, STRUCTURE_MAPPER_ENVIRONMENT environment,
                         GRAMMAR *grammar, BYTEARRAY *array, LOGSRC *logSource)
{
    REQUIRE(mapper && grammar && array && logSource);
    auto *made = new (std::nothrow) _MAPPING_RUNTIME_DATA();
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    made->environment = environment;
    const RC rc = FillRecord(made, grammar, array, logSource);
    if (rc != RC_SUCCESS) {
        DestroyRecord(made);
        return TRACE_RC(rc);
    }
    *mapper = made;
    return RC_SUCCESS;
}

RC StructureMapperDestroy(STRUCTURE_MAPPER *mapper)
{
    // Null is accepted, which lets StructureMapperParseFile clean up without knowing how far it
    // got.
    if (mapper)
        DestroyRecord(RunOf(mapper));
    return RC_SUCCESS;
}

RC StructureMapperDestroyCallback(void *mapper)
{
    return StructureMapperDestroy(static_cast<STRUCTURE_MAPPER *>(mapper));
}

/* ---- Settings ---------------------------------------------------------------------------- */

RC StructureMapperSetProgressCallback(STRUCTURE_MAPPER *mapper, FNPROGRESS progress, void *context)
{
    // The callback is called with 0 percent at the start of StructureMapperProcessRange and again
    // from MapperReportProgress. It can cancel the run through its last argument, and an error it
    // returns ends the step that called it.
    REQUIRE(mapper);
    mapper->progress = progress;
    mapper->progressContext = context;
    return RC_SUCCESS;
}

RC StructureMapperSetMapWholeFile(STRUCTURE_MAPPER *mapper, bool whole)
{
    REQUIRE(mapper);
    mapper->mapWholeFile = whole;
    return RC_SUCCESS;
}

RC StructureMapperSetCanceled(STRUCTURE_MAPPER *mapper)
{
    REQUIRE(mapper);
    MapperCancel(mapper);
    return RC_SUCCESS;
}

RC StructureMapperSetProcessResultScript(STRUCTURE_MAPPER *mapper, SCRIPT *script)
{
    REQUIRE(mapper);
    // The old runner and engine go first, and the callback with its context is cleared, so a null
    // script or a failure further down leaves no callback that points to a destroyed runner.
    Release(&mapper->scriptRunner, ScriptRunnerDestroy, "ScriptRunnerDestroy");
    ReleaseResultsEngine(mapper);
    mapper->processResult = nullptr;
    mapper->processResultContext = nullptr;
    if (!script)
        return RC_SUCCESS;
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_NONE;
    CHECK(ScriptQueryLanguage(script, &language));
    SCRIPTENGINE *engine = nullptr;
    CHECK(ScriptEngineCreate(&engine, SCRIPT_ENGINE_ENVIRONMENT_APPLICATION, nullptr, language,
                             mapper->logSource, mapper->factory));
    // The slot owns the engine from here on, so a failure below needs no cleanup. Storing it
    // before the flag is read matters too: a cancellation from another thread either finds the
    // engine in the slot or has its flag seen by the next test.
    mapper->resultsEngine.store(engine);
    if (MapperCanceled(mapper))
        CHECK(ScriptEngineSetCanceled(engine, true));
    CHECK(ScriptRunnerCreateWithEngine(&mapper->scriptRunner, script, mapper->logSource,
                                       mapper->factory, engine));
    // Set last, once the runner exists. The context is a plain pointer to the mapper's runner and
    // is valid until the next call of this function or the mapper's end.
    mapper->processResult = ProcessResultWithScript;
    mapper->processResultContext = mapper->scriptRunner;
    return RC_SUCCESS;
}

/* ---- Runs -------------------------------------------------------------------------------- */

RC StructureMapperParseFile(STRUCTURE_MAPPER_ENVIRONMENT environment, const char *path,
                            GRAMMAR *grammar, RESULTS *results, LOGSRC *logSource, bool *failed)
{
    REQUIRE(path && grammar);
    GIO *stream = nullptr;
    BYTESTORAGE *storage = nullptr;
    BYTEARRAY *array = nullptr;
    STRUCTURE_MAPPER *mapper = nullptr;
    // Each step runs only if the ones before it succeeded, so every path reaches the common
    // cleanup, which passes over what was not made.
    RC rc = GioCreateFile(&stream);
    if (rc == RC_SUCCESS)
        rc = GioOpenFile(stream, GIO_OPEN_READ, path);
    if (rc == RC_SUCCESS)
        rc = ByteStorageCreateFromFile(&storage, stream);
    if (rc == RC_SUCCESS)
        rc = ByteArrayCreate(&array);
    if (rc == RC_SUCCESS)
        rc = ByteArrayAppend(array, storage);
    if (rc == RC_SUCCESS)
        rc = StructureMapperCreate(&mapper, environment, grammar, array, logSource);
    if (rc == RC_SUCCESS)
        rc = StructureMapperProcessFile(mapper, results, failed, nullptr);
    // Released in the reverse order of creation: the mapper uses the array, the array was filled
    // from the storage, and the storage was made from the stream.
    StructureMapperDestroy(mapper);
    Release(&array, ByteArrayDestroy, "ByteArrayDestroy");
    Release(&storage, ByteStorageDestroy, "ByteStorageDestroy");
    Release(&stream, GioDestroy, "GioDestroy");
    return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
}

RC StructureMapperProcessFile(STRUCTURE_MAPPER *mapper, RESULTS *results, bool *failed, bool *spare)
{
    REQUIRE(mapper);
    RESULTS *temporary = nullptr;
    // Results are needed for mapping even when the caller wants none, so temporary ones take their
    // place and are dropped at the end.
    if (!results) {
        CHECK(ResultsCreate(&temporary));
        results = temporary;
    }
    bool runFailed = false;
    const BYTEARRAYRANGE whole = {0, mapper->fileLength};
    RC rc = ResultsSetByteArray(results, mapper->array);
    if (rc == RC_SUCCESS)
        rc = StructureMapperProcessRange(mapper, results, &whole, nullptr, &runFailed, nullptr);
    if (rc == RC_SUCCESS && runFailed)
        rc = MapperNotice(mapper, SEVERITY_ERROR, "Failed to map structures");
    if (temporary) {
        // The run left the mapper with its own reference to the temporary results; without this
        // release they would live on in the mapper. Results given by the caller stay referenced
        // after the run.
        if (mapper->results == temporary)
            Release(&mapper->results, ResultsDestroy, "ResultsDestroy");
        Release(&temporary, ResultsDestroy, "ResultsDestroy");
    }
    // Written on errors and cancellation too, unlike in StructureMapperProcessRange. A canceled
    // run gives false.
    if (failed)
        *failed = runFailed;
    if (spare)
        *spare = false;
    return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
}

RC StructureMapperProcessRange(STRUCTURE_MAPPER *mapper, RESULTS *results,
                               const BYTEARRAYRANGE *range, int64_t *consumed, bool *failed,
                               bool *spare)
{
    REQUIRE(mapper);
    HSTRUCTURE start = nullptr;
    // Missing results or a missing start structure counts as a failed run as well as an error, so
    // *failed is set before returning.
    if (!results || GrammarQueryStartNode(mapper->grammar, &start) != RC_SUCCESS || !start) {
        if (failed)
            *failed = true;
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    // Drops a callback left from an earlier streamed run or script; in this kind of run the
    // results only collect in the given object.
    mapper->processResult = nullptr;
    mapper->processResultContext = nullptr;
    // Must come before the RunScope, which lists the results the mapper holds at that moment.
    CHECK(KeepResults(mapper, results));
    const StringParseScope texts(mapper->factory); /* the results reach others after the run */
    const RunScope run(mapper);
    if (!run.listed())
        return TRACE_RC(RC_OUT_OF_MEMORY);
    if (mapper->progress) {
        bool cancel = false;
        CHECK(mapper->progress(mapper->progressContext, mapper, "Mapping structures ...", 0.0,
                               &cancel));
        // Returns before the log starts to retain messages, so there is nothing to release, and
        // the outputs stay as the caller set them.
        if (cancel) {
            MapperCancel(mapper);
            return RC_SUCCESS;
        }
    }
    /* A nested run (a grammar reference) leaves the retention to the run around it. */
    const bool retain = mapper->environment != STRUCTURE_MAPPER_ENVIRONMENT_GRAMMAR_REF;
    if (retain)
        CHECK(LogSrcRetainMessages(mapper->logSource, true));
    const int64_t at = range ? static_cast<int64_t>(range->Pos) : 0;
    bool runFailed = false;
    RC rc = MapperMessage(mapper, 0, at, 0, SEVERITY_INFO, "Started Structure Mapping");
    if (rc == RC_SUCCESS)
        rc = MapRange(mapper, start, range, consumed, &runFailed);
    if (rc == RC_SUCCESS)
        rc = MapperMessage(mapper, 0, at, 0, SEVERITY_INFO, "Ended Structure Mapping");
    // After an error or a cancellation *failed and *spare keep the caller's values, so a caller
    // should set them beforehand.
    if (rc == RC_SUCCESS && !MapperCanceled(mapper)) {
        if (failed)
            *failed = runFailed;
        if (spare)
            *spare = false;
    }
    // Runs after errors in the mapping as well, so retention does not stay on for the log source's
    // other users.
    if (retain) {
        // A failure to release the messages is only traced, because the outcome of the mapping
        // should not change with it.
        const RC released = LogSrcReleaseMessages(mapper->logSource, runFailed);
        if (released != RC_SUCCESS)
            TRACE_RC(released);
        LogSrcRetainMessages(mapper->logSource, false);
    }
    /* Told once the retention is over, so that it reaches the user in any case. */
    if (rc == RC_SUCCESS && MapperCanceled(mapper))
        rc = MapperNotice(mapper, SEVERITY_INFO, "Structure mapping canceled");
    return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
}

/* Fresh results for a run that hands them over while it maps, and the start structure. */
static RC PrepareStreamedRun(STRUCTURE_MAPPER *mapper, HSTRUCTURE *start)
{
    RESULTS *fresh = nullptr;
    CHECK(ResultsCreate(&fresh));
    RC rc = KeepResults(mapper, fresh);
    // The mapper has its own reference by now, so dropping this one makes it the only holder; if
    // KeepResults failed, this frees the results.
    Release(&fresh, ResultsDestroy, "ResultsDestroy");
    if (rc == RC_SUCCESS)
        rc = ResultsSetByteArray(mapper->results, mapper->array);
    if (rc == RC_SUCCESS)
        rc = QueryStartStructure(mapper, start);
    return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
}

/* Maps the whole array handing each result to process with context. */
static RC MapStreamed(STRUCTURE_MAPPER *mapper, HSTRUCTURE start, FNPROCESS_RESULT process,
                      void *context)
{
    // Set before MapRange, which hands the callback to ResultsProcess at the end. The context must
    // stay valid until this function returns.
    mapper->processResult = process;
    mapper->processResultContext = context;
    const RunScope run(mapper);
    if (!run.listed())
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = MapRange(mapper, start, nullptr, nullptr, nullptr);
    // MapRange reports a cancellation as success, so it is told to the user here.
    if (rc == RC_SUCCESS && MapperCanceled(mapper))
        rc = MapperNotice(mapper, SEVERITY_INFO, "Structure mapping canceled");
    return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
}

RC StructureMapperProcessFileWithScript(STRUCTURE_MAPPER *mapper, SCRIPT *script)
{
    REQUIRE(mapper);
    HSTRUCTURE start = nullptr;
    RC rc = PrepareStreamedRun(mapper, &start);
    /* A canceled mapper runs no script: not even the script's own top level. */
    const bool canceled = MapperCanceled(mapper);
    // Creating the runner can already end with the cancellation code if the mapper is canceled
    // meanwhile; that case is caught by StoppedByCancel below.
    if (rc == RC_SUCCESS && !canceled)
        rc = StructureMapperSetProcessResultScript(mapper, script);
    if (rc == RC_SUCCESS && !canceled)
        rc = MapStreamed(mapper, start, mapper->processResult, mapper->processResultContext);
    // Tests the value saved before the run and does not ask again: MapStreamed tells of its own
    // cancellation and returns success, and a fresh query would log the notice twice.
    if ((rc == RC_SUCCESS && canceled) || StoppedByCancel(mapper, rc))
        rc = MapperNotice(mapper, SEVERITY_INFO, "Structure mapping canceled");
    // The results were handed to the script while mapping, so they are not kept in the mapper
    // afterwards.
    Release(&mapper->results, ResultsDestroy, "ResultsDestroy");
    return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
}

RC StructureMapperDumpFile(STRUCTURE_MAPPER *mapper, GIO *stream, RESULTS_EXPORT_FORMAT format)
{
    REQUIRE(mapper && stream);
    HSTRUCTURE start = nullptr;
    CHECK(PrepareStreamedRun(mapper, &start));
    // Nothing is mapped or written for other formats; the call is traced and still returns
    // success.
    if (format != EXPORT_RESULTS_FORMAT_TEXT && format != EXPORT_RESULTS_FORMAT_XML) {
        TraceHigh(nullptr, kSource, __LINE__, "Invalid export format: '%d'", format);
        return RC_SUCCESS;
    }
    // The writer's context lives on this stack frame, which is why the mapper's pointer to it is
    // cleared before returning.
    CALLBACK_DATA_WRITE_TO_FILE data = {};
    FNPROCESS_RESULT writer = nullptr;
    RC rc = ResultsExportStart(&data, stream, format, &writer);
    if (rc == RC_SUCCESS)
        rc = MapStreamed(mapper, start, writer, &data);
    mapper->processResult = nullptr; /* the writers' context ends here */
    mapper->processResultContext = nullptr;
    // Called after a failure too, with the code so far, and what it returns becomes the result of
    // the dump.
    rc = ResultsExportEnd(&data, rc);
    return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
}

/* ---- Operations for scripts -------------------------------------------------------------- */

/* The level below the innermost one being mapped on this thread, at least minimum. */
static int32_t NestedLevel(int32_t minimum)
{
    // With level 4 being mapped on this thread the result is 5, unless minimum is higher; with
    // nothing being mapped it is minimum, or 0 if that is larger.
    const int32_t below = MapperThreadState().level + 1;
    return below > minimum ? below : minimum;
}

static void SetStructureOutputs(const STRUCTURE_READ &read, int64_t *consumed, bool *spare,
                                bool *canceled, bool *spare2)
{
    // Bits become whole bytes and a remainder is dropped: 12 bits are given as 1. Null outputs are
    // skipped.
    if (consumed)
        *consumed = read.consumed / 8;
    if (spare)
        *spare = false;
    if (canceled)
        *canceled = read.canceled;
    if (spare2)
        *spare2 = false;
}

RC StructureMapperProcessStructure(STRUCTURE_MAPPER *mapper, HSTRUCTURE structure,
                                   int64_t *consumed, bool *spare, bool *canceled, bool *spare2)
{
    REQUIRE(mapper && structure);
    // Checked before the read because scripts can move the offset between operations.
    CHECK(CheckCurrentRange(mapper));
    STRUCTURE_READ read;
    // Taken before the ThreadScope, which would make this mapper the innermost one and change the
    // answer.
    const int32_t level = NestedLevel(0);
    ThreadScope scope(mapper);
    mapper->countOn = true;
    CHECK(StructureReadValues(mapper, structure, nullptr, false, true, mapper->currentOffset,
                              mapper->currentRemainingSize, level, &read));
    // Offset and remaining size move by the same amount in opposite directions, so the end of the
    // range stays put: offset 80 with 400 remaining becomes 104 with 376 after 24 bits.
    mapper->currentOffset += read.consumed;
    mapper->currentRemainingSize -= read.consumed;
    // The bits also count towards the element and the iteration in progress at the level around
    // this call, so that level knows how far the script has read.
    if (MAPPING_LEVEL *level = mapper->currentLevel) {
        level->elementConsumed += read.consumed;
        level->iterationConsumed += read.consumed;
    }
    // A nested read that was canceled cancels the whole mapper, so the runs around it stop as
    // well.
    if (read.canceled)
        MapperCancel(mapper);
    SetStructureOutputs(read, consumed, spare, canceled, spare2);
    return RC_SUCCESS;
}

RC StructureMapperProcessStructureAtPosition(STRUCTURE_MAPPER *mapper, HSTRUCTURE structure,
                                             const BYTEARRAYRANGE *range, int64_t *consumed,
                                             bool *spare, bool *canceled, bool *spare2)
{
    REQUIRE(mapper && structure && range);
    // A range past the end is refused here, not cut as in a run. Comparing with the rest of the
    // file avoids a sum that could wrap: in a 100-byte file, position 90 with length 11 fails
    // because 11 is more than 10, while position 100 with length 0 passes.
    if (range->Pos > mapper->fileLength || range->Length > mapper->fileLength - range->Pos) {
        static const char kText[] = "Trying to map structure at position '%llu' with length '%llu' "
                                    "- exceeds file length '%llu'";
        const unsigned flags =
            (mapper->currentLevel ? mapper->currentLevel->debug : 0) | LOG_MESSAGE_SELECT;
        const auto start = static_cast<unsigned long long>(range->Pos);
        const auto length = static_cast<unsigned long long>(range->Length);
        const auto file = static_cast<unsigned long long>(mapper->fileLength);
        CHECK(MapperMessage(mapper, flags, static_cast<int64_t>(range->Pos), 0, SEVERITY_ERROR,
                            kText, start, length, file));
        TraceHigh(nullptr, kSource, __LINE__, kText, start, length, file);
        return TRACE_RC(RC_OUT_OF_RANGE);
    }
    // At least one below the mapper's own level, even if another mapper is innermost on the
    // thread, and never less than 1. The current offset and remaining size are not moved by this
    // operation.
    const int32_t level = NestedLevel(mapper->currentLevel ? mapper->currentLevel->level + 1 : 1);
    STRUCTURE_READ read;
    ThreadScope scope(mapper);
    mapper->countOn = true;
    CHECK(StructureReadValues(mapper, structure, nullptr, false, false,
                              static_cast<int64_t>(range->Pos) * 8,
                              static_cast<int64_t>(range->Length) * 8, level, &read));
    if (read.canceled)
        MapperCancel(mapper);
    SetStructureOutputs(read, consumed, spare, canceled, spare2);
    return RC_SUCCESS;
}

RC StructureMapperProcessElementWithSizeBits(STRUCTURE_MAPPER *mapper, STRUCTURE_ELEMENT *element,
                                             int64_t size, int64_t *consumed, bool *failed)
{
    REQUIRE(mapper && element);
    CHECK(CheckCurrentRange(mapper));
    MAPPING_LEVEL *level = mapper->currentLevel;
    // An element is read as part of a structure, so the call is valid only while this mapper has a
    // current level.
    if (!level)
        return TRACE_RC(RC_INVALID_CONTEXT);
    ThreadScope scope(mapper);
    CHECK(StructureReadElement(mapper, level, element, size));
    // The read leaves its count of bits in the level; only the offset and the remaining size are
    // moved here, as the level's counter already has them.
    const int64_t taken = level->elementConsumed;
    mapper->currentOffset += taken;
    mapper->currentRemainingSize -= taken;
    if (consumed)
        *consumed = taken;
    // An element that does not match is reported through this output while the call still returns
    // success.
    if (failed)
        *failed = level->failed;
    return RC_SUCCESS;
}

RC StructureMapperProcessElementWithSize(STRUCTURE_MAPPER *mapper, STRUCTURE_ELEMENT *element,
                                         int64_t size, int64_t *consumed, bool *failed)
{
    int64_t bits = 0;
    // The size goes in as bytes times 8, and the count comes back in whole bytes, so leftover bits
    // are dropped.
    CHECK(StructureMapperProcessElementWithSizeBits(mapper, element, size * 8, &bits, failed));
    if (consumed)
        *consumed = bits / 8;
    return RC_SUCCESS;
}

RC StructureMapperSetCurrentOffset(STRUCTURE_MAPPER *mapper, int64_t offset)
{
    REQUIRE(mapper);
    // The offset is in bytes and must lie on an existing byte: in a 100-byte file 99 is stored as
    // bit 792, while 100 is refused. A refused offset changes nothing, logs an error and still
    // returns success.
    if (offset >= 0 && static_cast<uint64_t>(offset) < mapper->fileLength) {
        mapper->currentOffset = offset * 8;
        return RC_SUCCESS;
    }
    CHECK(MapperMessage(mapper, 0, mapper->currentOffset, 1, SEVERITY_ERROR,
                        "Can't set current offset '%lld' - length is only '%lld'",
                        static_cast<long long>(offset),
                        static_cast<long long>(mapper->fileLength)));
    return RC_SUCCESS;
}

RC StructureMapperSetDynamicEndianness(STRUCTURE_MAPPER *mapper, ENDIAN_TYPE order)
{
    REQUIRE(mapper);
    mapper->dynamicEndianness = order;
    return RC_SUCCESS;
}

RC StructureMapperQueryDynamicEndianness(STRUCTURE_MAPPER *mapper, ENDIAN_TYPE *order)
{
    REQUIRE(mapper && order);
    // An order set during the run wins over the structure's default, and big endian is used when
    // there is no structure to ask. Setting ENDIAN_TYPE_UNDEFINED brings the default back.
    if (mapper->dynamicEndianness != ENDIAN_TYPE_UNDEFINED) {
        *order = mapper->dynamicEndianness;
        return RC_SUCCESS;
    }
    /* The structure being read; outside a level, the one a script ran in. */
    HSTRUCTURE structure =
        mapper->currentLevel ? mapper->currentLevel->structure : mapper->currentStructure;
    *order = ENDIAN_TYPE_BIG;
    if (structure)
        CHECK(StructureQueryDefaultEndianess(structure, order));
    return RC_SUCCESS;
}

/* One accessor: *out = field, when out is given. */
#define MAPPER_ACCESSOR(NAME, TYPE, EXPRESSION)                                                    \
    RC NAME(STRUCTURE_MAPPER *mapper, TYPE *out)                                                   \
    {                                                                                              \
        REQUIRE(mapper);                                                                           \
        if (out)                                                                                   \
            *out = (EXPRESSION);                                                                   \
        return RC_SUCCESS;                                                                         \
    }

// The pointers handed out are the mapper's own, with no new reference taken, so a caller that
// keeps one beyond the mapper needs its own reference. The offset and the remaining size come as
// whole bytes, rounded down: bit 83 gives 10.
MAPPER_ACCESSOR(StructureMapperQueryCurrentByteArray, BYTEARRAY *, mapper->array)
MAPPER_ACCESSOR(StructureMapperQueryCurrentByteView, BYTEVIEW *, mapper->view)
MAPPER_ACCESSOR(StructureMapperQueryCurrentGrammar, GRAMMAR *, mapper->grammar)
MAPPER_ACCESSOR(StructureMapperQueryCurrentLogSrc, LOGSRC *, mapper->logSource)
MAPPER_ACCESSOR(StructureMapperQueryCurrentResults, RESULTS *, mapper->results)
MAPPER_ACCESSOR(StructureMapperQueryCurrentStructure, HSTRUCTURE, mapper->currentStructure)
MAPPER_ACCESSOR(StructureMapperQueryCurrentStructureElement, STRUCTURE_ELEMENT *,
                mapper->currentElement)
MAPPER_ACCESSOR(StructureMapperQueryCurrentOffset, int64_t, mapper->currentOffset / 8)
MAPPER_ACCESSOR(StructureMapperQueryCurrentRemainingSize, int64_t, mapper->currentRemainingSize / 8)

/* ---- Run data for the element kinds ------------------------------------------------------ */

RC MappingRuntimeDataQueryReadContext(MAPPING_RUNTIME_DATA *run, ELEMENT_READ_CONTEXT *context)
{
    // The context borrows the run's objects and adds no references. Every context of a run names
    // the same value object, so its users share that one.
    REQUIRE(run && context);
    *context = {run,          run->view,    run->logSource, run->value,
                run->factory, run->results, run->grammar};
    return RC_SUCCESS;
}

RC MappingRuntimeDataQueryDynamicEndianness(MAPPING_RUNTIME_DATA *run, ENDIAN_TYPE *order)
{
    CHECK(StructureMapperQueryDynamicEndianness(run, order));
    return RC_SUCCESS;
}

RC MappingRuntimeDataQueryScriptEngine(MAPPING_RUNTIME_DATA *run, SCRIPT_LANGUAGE language,
                                       SCRIPTENGINE **engine)
{
    REQUIRE(run && engine);
    *engine = nullptr;
    // Other languages get a null engine and success, so callers must test the engine. The check
    // comes before language is used as an index into engines.
    if (language != SCRIPT_LANGUAGE_LUA && language != SCRIPT_LANGUAGE_PYTHON &&
        language != SCRIPT_LANGUAGE_BINARY_TEMPLATE)
        return RC_SUCCESS;
    // Each language gets one engine per mapper, made at the first request and reused afterwards,
    // so scripts of one language share it. The slot owns it until the mapper is destroyed.
    if (SCRIPTENGINE *made = run->engines[language].load()) {
        *engine = made;
        return RC_SUCCESS;
    }
    // Made in a local first: when creation fails the slot stays empty, and the next request tries
    // again.
    SCRIPTENGINE *made = nullptr;
    CHECK(CreateEngine(run, language, &made));
    run->engines[language].store(made);
    *engine = made;
    return RC_SUCCESS;
}
