/*
** fileutil: files, folders and paths.
**
** Paths are engine strings handed to the system as UTF-8. Strings handed out are new (the
** caller destroys them); strings passed in stay the caller's, except where a function says it
** changes the path in place. Dates are broken down in local time. Nothing is kept here.
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "error.h"
#include "gio.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int32_t cHour;   /* 0-23, local time */
    int32_t cMinute; /* 0-59 */
    int32_t cSecond; /* 0-60 */
} DATETIME_TIME;

typedef struct {
    int32_t cDay;   /* day of the month, 1-31 */
    int32_t cMonth; /* counted from 0: 0 is January, 11 December */
    int32_t cYear;  /* full year, such as 2021 */
} DATETIME_DATE;

typedef struct _DATETIME {
    DATETIME_TIME Time;
    DATETIME_DATE Date;
    uint64_t cSeconds;     /* since 1970-01-01 00:00 UTC */
    uint64_t cNanoSeconds; /* within that second */
} DATETIME;

/* The permission bits of a file; others come before group. */
typedef struct {
    bool bOwnerRead, bOwnerWrite, bOwnerExecute;
    bool bOthersRead, bOthersWrite, bOthersExecute;
    bool bGroupRead, bGroupWrite, bGroupExecute;
} FILE_PERMISSIONS;

/* Called by FileIterateDirectory for each entry with its absolute path (borrowed: destroyed
** after the call; take a reference or a copy to keep it). Setting *stop ends the iteration. */
typedef RC (*FNITERATEDIRECTORY)(void *context, HSTRING path, bool *stop);

int GetExtensionSepChar(void);           /* '.' */
const char *GetExtensionSepString(void); /* "." */
int GetFileSepChar(void);                /* '/' */
const char *GetFileSepString(void);      /* "/" */
int GetPathSepChar(void);                /* ':', the separator of path lists */
const char *GetPathSepString(void);      /* ":" */

/* Copies the data of the source file (no attributes) to destination, creating or replacing
** it. Nothing happens when both paths compare equal or name the same file. RC_COPY_FILE. */
RC FileCopy(HSTRING destination, HSTRING source);

/* Writes the data of a file through a stream; FileSaveThroughTemporary hands it the stream. */
typedef RC (*FNWRITESTREAM)(void *context, GIO *stream);

/* Replaces the file at path (UTF-8) with what write puts into a stream, never cutting the old
** file: a symbolic link at path is resolved and the file it names is replaced; write fills a
** new temporary file in that file's folder, which is flushed to disk, given the old file's
** owner and group (where permitted; else traced), mode, ACL and extended attributes (a new
** file's mode: 0666 less the umask) and renamed over it. Only a regular file is replaced:
** anything else there gives RC_FILE_OPEN. On any failure the old file stays as it was, the
** temporary file is removed and the code is returned (traced): write's code, RC_FILE_OPEN
** when no temporary file can be made there or the link leads nowhere, RC_FILE_FLUSH,
** RC_FILE_CLOSE, RC_MOVE_FILE when the rename fails. RC_INVALID_PARAMETER for no path. */
RC FileSaveThroughTemporary(const char *path, FNWRITESTREAM write, void *context);

/* The name of a file type (the S_IFMT bits of a mode): "named pipe", "socket", "character
** device", "block device", "folder", "symbolic link", else "file". */
const char *FileTypeName(unsigned type);

/* Opens path (UTF-8) with the open(2) flags only when it is a regular file, or with O_CREAT
** when nothing is there: the status is checked first, the open adds O_NONBLOCK and O_CLOEXEC,
** then what was opened is checked with fstat, so that neither a named pipe nor a device
** blocks the caller, also when one is put in place between the check and the open. Hands out
** the descriptor (blocking again), or -1 with errno: the system's, or EINVAL for another kind
** of file (traced "'<path>' is a <kind>, not a file"). *type (may be null) gets the type bits
** of what was found, 0 when nothing was. */
int FileOpenRegular(const char *path, int flags, unsigned *type);

/* Removes the directory entry of path; a missing file is no failure. 0 unless the path
** cannot be given as UTF-8. */
RC FileDelete(HSTRING path);

/* Creates the folder with mode 0700, with recursive non-zero also every missing parent
** (existing folders on the way are fine). RC_CREATE_DIRECTORY after tracing "Error creating
** directory '<path>': '<system text>'" when the folder (not recursive: also an existing one)
** or a parent cannot be made, or a parent is no folder. */
RC FileCreateDirectory(HSTRING path, int recursive);

/* *exists becomes true when the status of path (following links) can be read. */
RC FileQueryExists(HSTRING path, bool *exists);

/* Hands out the birth (where the file system records it, else the status change), the
** modification and the access date of path. A status that cannot be read (a missing file)
** writes nothing (0); RC_INVALID_PARAMETER when a time cannot be broken down. */
RC FileQueryDate(HSTRING path, DATETIME *creation, DATETIME *modification, DATETIME *access);

/* *has (may be null) becomes true when the extended attributes of path (not following a link)
** include "com.apple.ResourceFork"; a listing error counts as false. RC_OUT_OF_MEMORY. */
RC FileQueryHasResourceFork(HSTRING path, bool *has);

/* Hands out the permission bits of path. The system error's code when the status cannot be
** read; nothing is written then. */
RC FileQueryPermissions(HSTRING path, FILE_PERMISSIONS *permissions);

/* Hands out the names (new strings) and ids of the file's owner and group; each output may
** be null. An owner or group without a record leaves its two outputs untouched, as does a
** status that cannot be read (0). The code of a failing string creation. */
RC FileQueryOwner(HSTRING path, HSTRING *userName, int *userId, HSTRING *groupName,
                  int *groupId);

/* Hands out the directory and base name of path (new strings; each output may be null) by
** the POSIX dirname and basename rules: "." for a bare name, a trailing "/" ignored. */
RC FileNameSplit(HSTRING *directory, HSTRING *baseName, HSTRING path);

/* Changes path in place: cuts it before the last "." of its base name (no "." there: leaves
** it), then with a non-null extension appends "." (unless the extension starts with one)
** and the extension. */
RC FileNameSetExtension(HSTRING path, HSTRING extension);

/* Changes path in place: appends "/" unless it already ends in one (an empty path does not),
** then the component. */
RC FileNameAppendPathComponent(HSTRING path, HSTRING component);

/* Calls callback for every entry of the folder ("." and ".." aside, hidden ones included, in
** no promised order), not descending. The system error's code when the folder cannot be
** read; the code of a failing callback, which ends the iteration. */
RC FileIterateDirectory(HSTRING folder, FNITERATEDIRECTORY callback, void *context);

/* -1, 0 or 1 by cSeconds, then cNanoSeconds; the broken-down fields are not compared. */
int CompareDateTime(const DATETIME *a, const DATETIME *b);

/* CompareDateTime as a compare callback of sorted collections. */
int CompareDateTimeCallback(const void *a, const void *b);

#ifdef __cplusplus
}
#endif
