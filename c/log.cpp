/*
** log: logs, sources and destinations.
**
** A message is formatted into a buffer on the writer's stack, so concurrent writers share
** no text buffer; a log's mutex guards its retained messages and selection flags. The
** destination functions are called without the log's mutex only where the Part of the
** caller allows: a destination that collects from several threads locks inside itself.
*/
#include "log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "trace.h"

// Carries messages from sources through a log to one destination, whose function table does the
// real output. LogSrcMessageV filters a message by severity and formats it, then either writes it
// at once or, while a source of the log is retaining, keeps it until LogSrcReleaseMessages hands
// it on or it is discarded. The three objects are reference counted: an attached source holds its
// log, and a log holds its destination. Where both mutexes are taken, the source's comes before
// the log's; this order has to stay, or two threads could block each other.
static const char kSource[] = "c/log";

namespace {

const size_t kTextMax = 1023; /* characters of one message or trace line */

// Owns text, a string from the log's factory that has to be destroyed once; copying the struct
// adds no reference. tag keeps 3 characters and the terminator.
struct RetainedMessage {
    LOG_POS position;
    char tag[4];
    LOG_SEVERITY severity;
    int number;
    HSTRING text;
    bool highlight;
    bool releaseAlways;
};

} // namespace

struct _LOGDEST {
    std::atomic<int32_t> references{1};
    // Set by a successful call of the table's open function, so it stays false for a destination
    // that has none; closing and LogSrcFormat depend on it.
    bool open = false;
    bool openFailed = false; /* final: later opens only print a line */
    bool flushAfterMessage = false;
    const LOGDEST_FUNCTIONS *functions = nullptr;
    void *record = nullptr;
};

struct _LOG {
    std::atomic<int32_t> references{1};
    // Starts at 0, so just forced messages pass the filter until LogSetSeverityMask is called.
    std::atomic<uint64_t> mask{0};
    LOGDEST *destination = nullptr;
    STRINGFACTORY *factory = nullptr;
    std::recursive_mutex lock; /* retained messages, retain count, selection */
    // Number of attached sources that are retaining; above 0, a message is held back even if its
    // own source is not retaining.
    int32_t retainCount = 0;
    // selectNext marks the next message for highlighting; selectionDone blocks a further one until
    // a release, discard or reset.
    bool selectNext = false;
    bool selectionDone = false;
    std::vector<RetainedMessage> retained;
    /* A message or selection request came since the last release: one without it has
    ** nothing to hand on or reset. */
    std::atomic<bool> pending{false};
};

// log is a counted reference. The lock is recursive because attaching calls LogDetachSrc, and that
// calls LogSrcRetainMessages, each locking the same source again.
struct _LOGSRC {
    std::atomic<int32_t> references{1};
    /* log and retaining: a detach on one thread waits for a write through the source on
    ** another (taken before the log's mutex) */
    std::recursive_mutex lock;
    LOG *log = nullptr;
    // True implies that log is set, since detaching ends retention first. The flag makes the log
    // count a source once, however often it asks.
    bool retaining = false;
};

namespace {

/* Formats into text (kTextMax + 1 bytes); returns the length, cut to kTextMax. */
size_t formatText(char *text, const char *format, va_list arguments)
{
    int length = vsnprintf(text, kTextMax + 1, format, arguments);
    if (length < 0) {
        text[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the whole text would have: for 2000 characters the buffer holds
    // 1023, and 1023 is returned.
    return std::min(size_t(length), kTextMax);
}

/* Hands one text to the destination's write, or to its writeString. */
RC writeToDestination(LOGDEST *destination, const LOG_POS *position, const char *tag,
                      const char *text, size_t length, LOG_SEVERITY severity, int number,
                      bool highlight)
{
    const LOGDEST_FUNCTIONS *functions = destination->functions;
    // write relies on the terminating zero, as it gets no length; writeString gets the length but
    // neither tag, severity, number nor highlight. A table without write has to supply
    // writeString.
    if (functions->write)
        return functions->write(destination->record, position, tag, text, severity, number,
                                highlight);
    return functions->writeString(destination->record, position, text, length);
}

RC flushIfAsked(LOGDEST *destination)
{
    if (!destination->flushAfterMessage)
        return 0;
    RC rc = LogDestFlush(destination);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

// Drops held messages undelivered and opens the selection again. The caller holds the log's mutex
// or, in LogDestroy, has dropped the last reference.
void discardRetained(LOG *log)
{
    for (RetainedMessage &message : log->retained)
        StringDestroy(message.text);
    log->retained.clear();
    log->selectNext = false;
    log->selectionDone = false;
}

/* Whether the message passes the filter, and whether it is then released always. */
RC filterMessage(LOG *log, unsigned flags, LOG_SEVERITY severity, bool *passes,
                 bool *releaseAlways)
{
    *passes = true;
    *releaseAlways = true;
    if (flags & LOG_MESSAGE_FORCED)
        return 0;
    uint64_t mask = 0;
    RC rc = LogQuerySeverityMask(log, &mask);
    if (rc != 0)
        return TRACE_RC(rc);
    // Without LOG_MASK_ALL a severity of 3 is tested as 1 << 2 = 4 in the mask; the range check
    // comes first to keep the shift in bounds.
    if (mask & LOG_MASK_ALL)
        return 0;
    *passes = severity >= SEVERITY_FATAL && severity <= SEVERITY_DEBUG &&
              (mask & (1ULL << (severity - 1)));
    *releaseAlways = severity == SEVERITY_FATAL || severity == SEVERITY_ERROR;
    return 0;
}

/* Keeps a formatted message in the log's list until it is released or discarded. */
RC retainMessage(LOG *log, const LOG_POS *position, const char *tag, int number,
                 LOG_SEVERITY severity, const char *text, bool highlight, bool releaseAlways)
{
    RetainedMessage message{};
    if (position)
        message.position = *position;
    if (tag)
        snprintf(message.tag, sizeof message.tag, "%s", tag);
    message.severity = severity;
    message.number = number;
    message.highlight = highlight;
    message.releaseAlways = releaseAlways;
    RC rc = StringCreateFromCodepageString(&message.text, log->factory, ENCODING_UTF_8, text);
    if (rc != 0)
        return TRACE_RC(rc);
    // The list owns the string once push_back succeeds; until then a failure has to destroy it
    // here.
    try {
        log->retained.push_back(message);
    } catch (const std::bad_alloc &) {
        StringDestroy(message.text);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return 0;
}

/* Writes one held-back message to the destination. */
RC deliverRetained(LOGDEST *destination, const RetainedMessage &message)
{
    // Without a destination the message counts as delivered, so the release goes on and drops it.
    if (!destination)
        return 0;
    const char *text = StringGetUtf8String(message.text);
    if (!text)
        return TRACE_RC(RC_CONVERT_STRING);
    RC rc = writeToDestination(destination, &message.position, message.tag, text, strlen(text),
                               message.severity, message.number, message.highlight);
    if (rc != 0)
        return rc;
    return flushIfAsked(destination);
}

} // namespace

/* --- Logs --- */

RC LogCreate(LOG **log)
{
    LOG *made = new (std::nothrow) LOG;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // The factory is created without a mutex of its own; retainMessage uses it while the log's
    // mutex is held.
    RC rc = StringFactoryCreate(&made->factory, nullptr,
                                 STRINGFACTORY_NO_MUTEX | STRINGFACTORY_STRING_POOL);
    if (rc != 0) {
        delete made;
        return TRACE_RC(rc);
    }
    *log = made;
    return 0;
}

RC LogCreateReference(LOG **reference, LOG *log)
{
    if (!log)
        return TRACE_RC(RC_INVALID_PARAMETER);
    log->references++;
    *reference = log;
    return 0;
}

RC LogDestroy(LOG *log)
{
    if (--log->references > 0)
        return 0;
    if (log->destination && LogDestDestroy(log->destination) != 0)
        TRACE_DESTROY_FAILED(log->destination, "LogDestDestroy");
    // The held strings come from the factory and have to go before it does.
    discardRetained(log);
    if (StringFactoryDestroy(log->factory) != 0)
        TRACE_DESTROY_FAILED(log->factory, "StringFactoryDestroy");
    delete log;
    return 0;
}

RC LogSetSeverityMask(LOG *log, uint64_t mask)
{
    log->mask = mask;
    return 0;
}

RC LogQuerySeverityMask(LOG *log, uint64_t *mask)
{
    if (!log)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *mask = 0;
    // A log without a destination answers 0; otherwise a severity has to be allowed by log and
    // destination both.
    if (!log->destination)
        return 0;
    uint64_t destinationMask = 0;
    RC rc = LogDestQuerySeverityMask(log->destination, &destinationMask);
    if (rc != 0)
        return TRACE_RC(rc);
    *mask = log->mask & destinationMask;
    return 0;
}

RC LogQueryStringFactory(LOG *log, STRINGFACTORY **factory)
{
    if (!log)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *factory = log->factory;
    return 0;
}

RC LogResetSelection(LOG *log)
{
    std::lock_guard<std::recursive_mutex> lock(log->lock);
    log->selectNext = false;
    log->selectionDone = false;
    return 0;
}

RC LogAttachSrc(LOG *log, LOGSRC *source)
{
    if (!log || !source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Taken before the old log is detached, so attaching the same log again cannot free it in
    // between.
    LOG *reference = nullptr;
    RC rc = LogCreateReference(&reference, log);
    if (rc != 0)
        return TRACE_RC(rc);
    std::lock_guard<std::recursive_mutex> held(source->lock);
    if (source->log)
        LogDetachSrc(source->log, source);
    source->log = reference;
    return 0;
}

RC LogDetachSrc(LOG *, LOGSRC *source)
{
    if (!source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::recursive_mutex> held(source->lock);
    LOG *log = source->log;
    if (!log)
        return 0;
    // Has to run while source->log is still set: LogSrcRetainMessages finds the log through it,
    // and a count left raised would make the log hold messages back from then on. Messages still
    // held are dropped.
    if (source->retaining)
        LogSrcRetainMessages(source, false);
    source->log = nullptr;
    return LogDestroy(log);
}

RC LogAttachDest(LOG *log, LOGDEST *destination)
{
    if (!destination)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The new reference comes before the old one is dropped, so attaching the current destination
    // again does not destroy it.
    LOGDEST *reference = nullptr;
    RC rc = LogDestCreateReference(&reference, destination);
    if (rc != 0)
        return TRACE_RC(rc);
    LOGDEST *replaced = log->destination;
    log->destination = reference;
    if (replaced && LogDestDestroy(replaced) != 0)
        TRACE_DESTROY_FAILED(replaced, "LogDestDestroy");
    return 0;
}

/* --- Sources --- */

RC LogSrcCreate(LOGSRC **source)
{
    LOGSRC *made = new (std::nothrow) LOGSRC;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *source = made;
    return 0;
}

RC LogSrcCreateReference(LOGSRC **reference, LOGSRC *source)
{
    if (!source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    source->references++;
    *reference = source;
    return 0;
}

RC LogSrcDestroy(LOGSRC *source)
{
    if (--source->references > 0)
        return 0;
    // The detach has let go of the source's mutex by the time the delete destroys it.
    LogDetachSrc(nullptr, source);
    delete source;
    return 0;
}

RC LogSrcQueryLog(LOGSRC *source, LOG **log)
{
    // The log is borrowed: no reference is added, and a detached source gives null.
    std::lock_guard<std::recursive_mutex> held(source->lock);
    *log = source->log;
    return 0;
}

RC LogSrcMessage(LOGSRC *source, unsigned flags, const LOG_POS *position, const char *tag,
                 int number, LOG_SEVERITY severity, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    RC rc = LogSrcMessageV(source, flags, position, tag, number, severity, format, arguments);
    va_end(arguments);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC LogSrcMessageV(LOGSRC *source, unsigned flags, const LOG_POS *position, const char *tag,
                  int number, LOG_SEVERITY severity, const char *format, va_list arguments)
{
    if (!source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Held until the write is over, so LogDetachSrc on another thread waits; the log's mutex, held
    // as long, keeps writers to the same log one after another.
    std::lock_guard<std::recursive_mutex> held(source->lock);
    LOG *log = source->log;
    if (!log)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::recursive_mutex> lock(log->lock);
    log->pending.store(true, std::memory_order_relaxed);
    // A request counts just while no message has been highlighted since the last reset; taking it
    // up sets selectionDone, so later requests are ignored until the next one.
    if ((flags & LOG_MESSAGE_SELECT) && !log->selectionDone)
        log->selectNext = true;
    const bool highlight = log->selectNext;
    if (highlight) {
        log->selectNext = false;
        log->selectionDone = true;
    }
    bool passes = false, releaseAlways = false;
    RC rc = filterMessage(log, flags, severity, &passes, &releaseAlways);
    if (rc != 0)
        return TRACE_RC(rc);
    if (!passes || !log->destination)
        return 0;
    char text[kTextMax + 1];
    size_t length = formatText(text, format, arguments);
    if (log->retainCount > 0) {
        rc = retainMessage(log, position, tag, number, severity, text, highlight,
                           releaseAlways);
        return rc != 0 ? TRACE_RC(rc) : 0;
    }
    // Removes one trailing newline: a text of 4 characters ending in one becomes 3, and a message
    // that was just a newline is not written.
    if (length > 0 && text[length - 1] == '\n')
        text[--length] = '\0';
    if (length == 0)
        return 0;
    rc = writeToDestination(log->destination, position, tag, text, length, severity, number,
                            highlight);
    if (rc != 0)
        return rc;
    return flushIfAsked(log->destination);
}

// Goes straight to the destination, past mask, retention and selection, and insists on one that
// was opened.
RC LogSrcFormat(LOGSRC *source, unsigned, const LOG_POS *position, const char *prefix,
                const char *format, va_list arguments)
{
    std::lock_guard<std::recursive_mutex> held(source->lock);
    LOGDEST *destination = source->log ? source->log->destination : nullptr;
    if (!destination || !destination->open)
        return TRACE_RC(RC_INVALID_CONTEXT);
    char line[kTextMax + 1];
    // Leaves room for the space, the newline and the terminator. A prefix of 2000 characters is
    // cut to 1021, the space makes 1022, vsnprintf then has room for a terminator alone, and the
    // newline and final terminator take indexes 1022 and 1023.
    size_t used = std::min(strlen(prefix), kTextMax - 2);
    memcpy(line, prefix, used);
    line[used++] = ' ';
    int message = vsnprintf(line + used, kTextMax - used, format, arguments);
    if (message > 0)
        used = std::min(used + size_t(message), kTextMax - 1);
    line[used++] = '\n';
    line[used] = '\0';
    RC rc = writeToDestination(destination, position, "XXX", line, used, SEVERITY_UNKNOWN, 1,
                               false);
    if (rc != 0)
        return rc;
    return flushIfAsked(destination);
}

RC LogSrcSetSelectionToNextMessage(LOGSRC *source)
{
    std::lock_guard<std::recursive_mutex> held(source->lock);
    LOG *log = source->log;
    if (!log)
        return 0; // detached: nothing to hold or highlight
    std::lock_guard<std::recursive_mutex> lock(log->lock);
    // Set here too, so that the next release does not return early but resets the selection.
    log->pending.store(true, std::memory_order_relaxed);
    if (!log->selectionDone)
        log->selectNext = true;
    return 0;
}

RC LogSrcRetainMessages(LOGSRC *source, bool retain)
{
    std::lock_guard<std::recursive_mutex> held(source->lock);
    LOG *log = source->log;
    if (!log)
        return 0; // detached: nothing to hold or highlight
    std::lock_guard<std::recursive_mutex> lock(log->lock);
    if (retain && !source->retaining) {
        log->retainCount++;
        source->retaining = true;
    } else if (!retain && source->retaining) {
        // What is still held is dropped, so messages that are to be written have to be released
        // before this call.
        discardRetained(log);
        log->retainCount--;
        source->retaining = false;
    }
    return 0;
}

RC LogSrcReleaseMessages(LOGSRC *source, bool all)
{
    if (!source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::recursive_mutex> held(source->lock);
    if (!source->retaining)
        return 0;
    LOG *log = source->log;
    if (!log->pending.load(std::memory_order_acquire))
        return 0;
    std::lock_guard<std::recursive_mutex> lock(log->lock);
    std::vector<RetainedMessage> &list = log->retained;
    size_t handed = 0;
    for (; handed < list.size(); ++handed) {
        RetainedMessage &message = list[handed];
        // Without all, messages that lack releaseAlways are dropped here undelivered.
        if (all || message.releaseAlways) {
            RC rc = deliverRetained(log->destination, message);
            if (rc != 0) {
                TRACE_RC(rc); /* the failed message and those after it stay held back */
                // Texts before handed are already destroyed, so their entries have to go. If the
                // third of 5 fails, handed is 2 and three stay; pending stays set, so the next
                // release tries them again.
                list.erase(list.begin(), list.begin() + handed);
                return 0;
            }
        }
        StringDestroy(message.text);
    }
    list.clear();
    log->selectNext = false;
    log->selectionDone = false;
    // Cleared under the log's mutex, where it is also set, so a message arriving meanwhile cannot
    // have its mark wiped out.
    log->pending.store(false, std::memory_order_relaxed);
    return 0;
}

RC LogSrcQuerySeverityMask(LOGSRC *source, uint64_t *mask)
{
    std::lock_guard<std::recursive_mutex> held(source->lock);
    RC rc = LogQuerySeverityMask(source->log, mask);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

/* --- Destinations --- */

RC LogDestCreate(LOGDEST **destination, int flags, const LOGDEST_FUNCTIONS *functions,
                 void *context)
{
    LOGDEST *made = new (std::nothrow) LOGDEST;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    made->flushAfterMessage = (flags & LOGDEST_FLUSH_AFTER_MESSAGE) != 0;
    // The table is kept by pointer and has to outlive the destination. Its create function is
    // called at once, while opening is a separate step.
    made->functions = functions;
    RC rc = functions->create(&made->record, context);
    if (rc != 0) {
        delete made;
        return TRACE_RC(rc);
    }
    *destination = made;
    return 0;
}

RC LogDestCreateReference(LOGDEST **reference, LOGDEST *destination)
{
    if (!destination)
        return TRACE_RC(RC_INVALID_PARAMETER);
    destination->references++;
    *reference = destination;
    return 0;
}

RC LogDestDestroy(LOGDEST *destination)
{
    if (!destination)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (--destination->references > 0)
        return 0;
    const LOGDEST_FUNCTIONS *functions = destination->functions;
    // Close comes before destroy, and open is cleared in between, so a repeat after a failed
    // destroy does not close twice. A failure restores the reference for that repeat.
    RC rc = destination->open && functions->close ? functions->close(destination->record) : 0;
    if (rc == 0) {
        destination->open = false;
        rc = functions->destroy ? functions->destroy(destination->record) : 0;
    }
    if (rc != 0) {
        destination->references++; /* kept */
        return TRACE_RC(rc);
    }
    delete destination;
    return 0;
}

RC LogDestOpen(LOGDEST *destination, const char *path)
{
    if (!destination)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (destination->openFailed) {
        fprintf(stderr, "Error opening trace file '%s'", path);
        return 0;
    }
    if (!destination->functions->open)
        return 0;
    RC rc = destination->functions->open(destination->record, path);
    if (rc != 0) {
        destination->openFailed = true;
        return TRACE_RC(rc);
    }
    destination->open = true;
    return 0;
}

RC LogDestFlush(LOGDEST *destination)
{
    if (!destination)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!destination->functions->flush)
        return 0;
    RC rc = destination->functions->flush(destination->record);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC LogDestQuerySeverityMask(LOGDEST *destination, uint64_t *mask)
{
    if (!destination)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The answer when the table has no query function; a failing query leaves *mask untouched.
    unsigned long answer = LOG_MASK_SEVERITIES;
    if (destination->functions->querySeverityMask) {
        RC rc = destination->functions->querySeverityMask(destination->record, &answer);
        if (rc != 0)
            return TRACE_RC(rc);
    }
    *mask = answer;
    return 0;
}
