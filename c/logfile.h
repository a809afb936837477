/*
** logfile: a log destination that writes each message as one line of a text file.
**
** Tag, number, severity and position are not written: only the text, ending with a newline.
** The file is created with mode 0600 (or emptied) by the open, never through a symbolic
** link, or is made over a descriptor. A destination that is not open writes nothing.
*/
#pragma once
#include "log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The file destination's functions. */
extern const LOGDEST_FUNCTIONS *const pLogDestFileFunctions;

/* Hands out a new closed file destination; flags as LogDestCreate. */
RC LogDestFileCreate(LOGDEST **destination, int flags);

/* Hands out a new closed file destination over the write descriptor of a file already made,
** which it takes over (closed with the destination, or here on failure). Its open writes to
** that descriptor; the path it is given only names the file. */
RC LogDestFileCreateOnDescriptor(LOGDEST **destination, int flags, int descriptor);

#ifdef __cplusplus
}
#endif
