/*
** trace: the process trace, the engine's diagnostic channel for developers.
**
** Writes lines "%10s %5d %s" (source, line, level name), a blank, the message and a newline,
** at most 1023 bytes, and hands every written message (without the prefix) to the owner's
** callback. A null TRACE selects the process-wide record; all engine code passes null.
** Messages are written one at a time: concurrent writers wait for each other, and a message
** raised on a thread while it writes one goes to the standard error stream instead.
**
** Every module names itself in one constant, kSource (its path without the extension, such
** as "c/sortcol"), and reports failures with TRACE_RC and TRACE_DESTROY_FAILED.
*/
#pragma once
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _TRACE TRACE; /* opaque; defined in trace.cpp */

/* Receives every written message: its own format and arguments, without the line prefix. */
typedef RC (*FNTRACE)(void *context, const char *format, va_list arguments);

typedef struct {
    const char *pszFileName; /* the trace file, or null for none */
    int32_t level;           /* TRACE_LEVEL_*; negative switches the trace off */
    FNTRACE pfCallback;      /* may be null */
    void *pvContext;         /* first argument of the callback */
} TRACE_PARAMS;

enum {
    TRACE_LEVEL_FATAL = 0,
    TRACE_LEVEL_HIGH = 1,
    TRACE_LEVEL_LOW = 2,
    TRACE_LEVEL_INFO = 3,
    TRACE_LINE_MAX = 1023 /* bytes of one line, its newline included */
};

/* Sets up the process-wide record (null trace) or a new one handed out in *trace. A record
** already active only counts the call and ignores the parameters. A file name without a
** folder puts the trace file into TMPDIR, else XDG_RUNTIME_DIR, else /tmp/<program>-<uid>;
** the user's own file of that path is deleted, and the first message creates it anew (mode
** 0600, never through a link nor into a file that is there). When it cannot be made there
** (what another user put there stays, the folder is missing or not writable), the file goes
** into the user's private folder instead: XDG_RUNTIME_DIR, else the sub-folder
** "<program>-<uid>" of TMPDIR, else of /tmp, mode 0700.
** RC_OUT_OF_MEMORY, or the code of a failing log set-up. */
RC TraceInit(TRACE **trace, const TRACE_PARAMS *params);

/* The folder of a trace file named without a folder, for program (a name without "/"):
** TMPDIR, else XDG_RUNTIME_DIR, else /tmp/<program>-<uid>, made with mode 0700. Copied into
** buffer (emptied first). RC_INVALID_PARAMETER, RC_NOT_FOUND when the folder is not the
** user's own, RC_BUFFER_TOO_SMALL. */
RC TraceQueryUserFolder(const char *program, char *buffer, size_t size);

/* Makes an empty file named fileName (no folder) for program's own log, as the trace makes
** its file: in the folder of TraceQueryUserFolder, where the user's own file of that name is
** replaced; when it cannot be made there, in the user's private folder instead (as for the
** trace). Never through a link nor into a file that is there, mode 0600. Its path is copied
** into buffer (emptied first); its write descriptor, the one open of the file made, goes to
** descriptor (-1 on failure; the caller closes it), or is closed when descriptor is null.
** RC_INVALID_PARAMETER, RC_NOT_FOUND, RC_FILE_OPEN, RC_BUFFER_TOO_SMALL, RC_OUT_OF_MEMORY. */
RC TraceCreateUserFile(const char *program, const char *fileName, char *buffer, size_t size,
                       int *descriptor);

/* Undoes one TraceInit; the last one frees what TraceInit set up (and a record it
** allocated). The process-wide record keeps level, callback and flush flag. Always 0. */
RC TraceTerminate(TRACE *trace);

/* Sets the level of the following messages. Always 0; no effect on an inactive trace. */
RC TraceSetLevel(TRACE *trace, int32_t level);

/* When set, the trace file is flushed once more after each message. Always 0. */
RC TraceSetFlushAfterMessage(TRACE *trace, bool flag);

/* Write a FATAL, HIGH or INFO message when the level is at least 0, 1 or 3. Always 0; an
** inactive trace writes "Trace not initialized" to the standard error stream instead. */
RC TraceFatal(TRACE *trace, const char *source, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
RC TraceHigh(TRACE *trace, const char *source, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
RC TraceInfo(TRACE *trace, const char *source, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

/* Writes one message named by level (above 3: "UNKNOWN") whatever the trace's level: its
** line to the trace file, its format and arguments to the callback. Returns the code of a
** failing step (traced), else 0. */
RC TraceMessage(TRACE *trace, const char *source, int line, uint32_t level, const char *format,
                va_list arguments);

/* Reports the current errno of the failed system call function at FATAL as
** "<function> returned <NAME> (<n>): <description>" and stores its code in *code (may be
** null), whatever the level. An errno without a code is traced as not known, returns
** RC_NOT_FOUND and leaves *code unchanged. */
RC TraceErrno(TRACE *trace, const char *source, int line, const char *function, RC *code);

/* Traces "Encountered error '<text>' ('<code>')" at FATAL from source and line; returns
** code. Called through TRACE_RC. */
RC TraceFailure(const char *source, int line, RC code);

/* Whether code is RC_SUCCESS; a failure is traced first as TraceFailure does. */
static inline bool TraceSucceeded(const char *source, int line, RC code)
{
    if (code != RC_SUCCESS)
        TraceFailure(source, line, code);
    return code == RC_SUCCESS;
}

/* Traces "Error destroying '<object>' by '<operation>'" at FATAL. Called through
** TRACE_DESTROY_FAILED during clean-up, which then goes on. */
void TraceDestroyFailure(const char *source, int line, const void *object,
                         const char *operation);

#define TRACE_RC(code) TraceFailure(kSource, __LINE__, (code))
#define TRACE_DESTROY_FAILED(object, operation)                                                    \
    TraceDestroyFailure(kSource, __LINE__, (object), (operation))

#ifdef __cplusplus
}
#endif
