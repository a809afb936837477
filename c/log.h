/*
** log: messages meant for users, from sources through a log into one destination.
**
** A source (LOGSRC) is what a component writes to; a log (LOG) collects the messages of
** its attached sources, filters them by severity and can hold them back until a parse has
** finished; a destination (LOGDEST) receives what passes through a table of functions that
** its creator supplies (c/logfile supplies one that writes a text file). All three are
** reference-counted. A log guards its retained messages and selection flags with a mutex,
** so a parse thread and the main thread may write through one log at once.
*/
#pragma once
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "error.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t LOG_SEVERITY;
enum {
    SEVERITY_UNKNOWN = 0,
    SEVERITY_FATAL = 1,
    SEVERITY_ERROR = 2,
    SEVERITY_WARNING = 3,
    SEVERITY_INFO = 4,
    SEVERITY_VERBOSE = 5,
    SEVERITY_DEBUG = 6
};

/* Severity mask bits: bit (severity - 1) lets that severity pass; LOG_MASK_ALL lets every
** message pass, unknown severities included. */
#define LOG_MASK_SEVERITIES 0x3fULL
#define LOG_MASK_ALL 0x40000000ULL

/* Message flags of LogSrcMessage. */
enum { LOG_MESSAGE_FORCED = 1, LOG_MESSAGE_SELECT = 2 };

/* Flags of LogDestCreate. */
enum { LOGDEST_FLUSH_AFTER_MESSAGE = 1 };

/* The position a message refers to; all zero means none. */
typedef struct _LOG_POS {
    int64_t position; /* in the parsed data */
    int32_t unit;     /* 1: position counts bits; 0: bytes */
    int64_t line;     /* in a grammar file */
    int64_t column;
} LOG_POS;

typedef struct _LOG LOG;         /* opaque; defined in log.cpp */
typedef struct _LOGSRC LOGSRC;   /* opaque; defined in log.cpp */
typedef struct _LOGDEST LOGDEST; /* opaque; defined in log.cpp */

typedef RC (*FNLOGDEST_CREATE)(void **record, void *context);
typedef RC (*FNLOGDEST_OPEN)(void *record, const char *path);
typedef RC (*FNLOGDEST_WRITE)(void *record, const LOG_POS *position, const char *tag,
                              const char *text, LOG_SEVERITY severity, int number,
                              bool highlight);
typedef RC (*FNLOGDEST_WRITESTRING)(void *record, const LOG_POS *position, const char *text,
                                    size_t length);
typedef RC (*FNLOGDEST_FLUSH)(void *record);
typedef RC (*FNLOGDEST_CLOSE)(void *record);
typedef RC (*FNLOGDEST_DESTROY)(void *record);
typedef RC (*FNLOGDEST_QUERYSEVERITYMASK)(void *record, unsigned long *mask);

/* A destination's implementation. Only create is required; writeString is required when
** write is null. A null querySeverityMask means the mask 63. */
typedef struct {
    FNLOGDEST_CREATE create;
    FNLOGDEST_OPEN open;
    FNLOGDEST_WRITE write;
    FNLOGDEST_WRITESTRING writeString;
    FNLOGDEST_FLUSH flush;
    FNLOGDEST_CLOSE close;
    FNLOGDEST_DESTROY destroy;
    FNLOGDEST_QUERYSEVERITYMASK querySeverityMask;
} LOGDEST_FUNCTIONS;

/* --- Logs --- */

/* Hands out a new log: one reference, mask 0 (only forced messages pass), no destination,
** its own string factory. RC_OUT_OF_MEMORY, or the factory's code. */
RC LogCreate(LOG **log);

/* Adds a reference and hands the same log out. RC_INVALID_PARAMETER for null. */
RC LogCreateReference(LOG **reference, LOG *log);

/* Drops a reference; the last releases the destination, the retained messages and the
** factory. Always 0. */
RC LogDestroy(LOG *log);

/* Sets the log's severity mask. 0. */
RC LogSetSeverityMask(LOG *log, uint64_t mask);

/* The log's mask ANDed with its destination's; 0 without a destination.
** RC_INVALID_PARAMETER for null; a failing destination query is returned. */
RC LogQuerySeverityMask(LOG *log, uint64_t *mask);

/* The log's string factory, borrowed. RC_INVALID_PARAMETER for null. */
RC LogQueryStringFactory(LOG *log, STRINGFACTORY **factory);

/* Clears the selection: the next selecting message call is highlighted again. 0. */
RC LogResetSelection(LOG *log);

/* Attaches source to log; the source holds a reference to the log. RC_INVALID_PARAMETER
** for null arguments. */
RC LogAttachSrc(LOG *log, LOGSRC *source);

/* Detaches source from its log, dropping its reference. RC_INVALID_PARAMETER for a null
** source. The log argument is not used. */
RC LogDetachSrc(LOG *log, LOGSRC *source);

/* Makes destination the log's destination; the log holds a reference to it.
** RC_INVALID_PARAMETER for a null destination. */
RC LogAttachDest(LOG *log, LOGDEST *destination);

/* --- Sources --- */

/* Hands out a new source: one reference, not attached, not retaining. RC_OUT_OF_MEMORY. */
RC LogSrcCreate(LOGSRC **source);

/* Adds a reference and hands the same source out. RC_INVALID_PARAMETER for null. */
RC LogSrcCreateReference(LOGSRC **reference, LOGSRC *source);

/* Drops a reference; the last detaches the source and frees it. Always 0. */
RC LogSrcDestroy(LOGSRC *source);

/* The attached log or null, borrowed. 0. */
RC LogSrcQueryLog(LOGSRC *source, LOG **log);

/* Formats one message (at most 1023 characters; one trailing newline removed) and passes it
** on: dropped by the severity filter unless forced, held back while a source of the log
** retains, else written to the destination. RC_INVALID_PARAMETER for a null or unattached
** source; a failing destination write is returned as it is. */
RC LogSrcMessage(LOGSRC *source, unsigned flags, const LOG_POS *position, const char *tag,
                 int number, LOG_SEVERITY severity, const char *format, ...)
    __attribute__((format(printf, 7, 8)));

/* As LogSrcMessage, with an argument list. */
RC LogSrcMessageV(LOGSRC *source, unsigned flags, const LOG_POS *position, const char *tag,
                  int number, LOG_SEVERITY severity, const char *format, va_list arguments);

/* Writes one trace line "<prefix> <message>\n" (at most 1023 bytes) to the destination of
** the source's log, without mask or retention. RC_INVALID_CONTEXT when the destination is
** not open; a failing write is returned as it is. */
RC LogSrcFormat(LOGSRC *source, unsigned flags, const LOG_POS *position, const char *prefix,
                const char *format, va_list arguments);

/* Highlights the next message call, unless one was highlighted since the last reset. 0 (and
** nothing for a source without a log). */
RC LogSrcSetSelectionToNextMessage(LOGSRC *source);

/* Starts (true) or stops (false) holding back the messages of the source's log; stopping
** discards what is held. 0 (and nothing for a source without a log). */
RC LogSrcRetainMessages(LOGSRC *source, bool retain);

/* Hands the held-back messages, oldest first, to the destination (all of them, or only the
** forced, fatal and error ones), then discards them. The source keeps retaining. 0 at once
** when the source does not retain; RC_INVALID_PARAMETER for null. A failing write is traced
** and ends the handing on (still 0); the messages not yet handed on stay held back. */
RC LogSrcReleaseMessages(LOGSRC *source, bool all);

/* LogQuerySeverityMask of the source's log. */
RC LogSrcQuerySeverityMask(LOGSRC *source, uint64_t *mask);

/* --- Destinations --- */

/* Hands out a new closed destination over functions; functions->create makes its record
** with context. RC_OUT_OF_MEMORY; a failing create's code. */
RC LogDestCreate(LOGDEST **destination, int flags, const LOGDEST_FUNCTIONS *functions,
                 void *context);

/* Adds a reference and hands the same destination out. RC_INVALID_PARAMETER for null. */
RC LogDestCreateReference(LOGDEST **reference, LOGDEST *destination);

/* Drops a reference; the last closes an open destination and destroys its record. A
** failing close or destroy is returned and the destination kept. RC_INVALID_PARAMETER. */
RC LogDestDestroy(LOGDEST *destination);

/* Opens the destination at path. After an earlier failed open, writes "Error opening trace
** file '<path>'" to the standard error stream and returns 0. A failing open is returned
** and remembered. RC_INVALID_PARAMETER for null. */
RC LogDestOpen(LOGDEST *destination, const char *path);

/* Flushes the destination. RC_INVALID_PARAMETER for null; a failing flush is returned. */
RC LogDestFlush(LOGDEST *destination);

/* The destination's severity mask: 63 without a query function. RC_INVALID_PARAMETER. */
RC LogDestQuerySeverityMask(LOGDEST *destination, uint64_t *mask);

#ifdef __cplusplus
}
#endif
