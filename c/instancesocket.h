/*
** instancesocket: the channel through which a second start of the application, and the
** launcher, hand their arguments to the running instance.
**
** The socket "quilvar-pro-<uid>.socket" and its lock "quilvar-pro-<uid>.lock" live in a
** folder of the user's own: XDG_RUNTIME_DIR, else TMPDIR, else /tmp; when that folder is not
** private to the user (such as TMPDIR=/tmp), in its sub-folder "quilvar-pro-<uid>", made with
** mode 0700; when another user has taken that name, in the first private one of
** "quilvar-pro-<uid>-1" and on. Of those names, the first private one holding our socket
** comes first: a start finds the running instance where it serves, also after another user
** gave a taken name back.
**
** A request is "quilvar-open 1\n", then each argument as UTF-8 ending in NUL, then an empty
** argument; the instance answers "ok\n" once it has queued the routing.
*/
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "error.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    INSTANCE_REQUEST_MAX = 1024 * 1024, /* bytes of one request, its end included */
    INSTANCE_TIMEOUT_MS = 5000          /* a request not complete by then is dropped */
};

/* The private folder of the channel, made if needed, into buffer (emptied first); where the
** runtime or temporary folder is too deep for a socket address or has no private folder for
** it, one of our own in /tmp.
** RC_NOT_FOUND when no private folder can be had, RC_BUFFER_TOO_SMALL. */
RC InstanceSocketQueryFolder(char *buffer, size_t size);

/* The path of the socket (lock false) or of the lock file (lock true) in that folder. */
RC InstanceSocketQueryPath(bool lock, char *buffer, size_t size);

/* Sends count arguments to the instance listening on socketPath and awaits its answer.
** The listener must run under the caller's uid. RC_NOT_FOUND when nobody listens there
** (nothing traced: the usual case of a first start); RC_INVALID_CONTEXT for a listener of
** another user or a wrong answer; RC_OUT_OF_RANGE when the request is too large; an errno
** code for a failed send or a timeout. */
RC InstanceSocketSendRequest(const char *socketPath, const char *const *arguments, size_t count);

/* The bytes of a request for count arguments, in a new buffer (free it with free()); an
** empty argument, which would end the request, is dropped (traced).
** RC_OUT_OF_MEMORY, RC_OUT_OF_RANGE when it would pass INSTANCE_REQUEST_MAX. */
RC InstanceSocketEncodeRequest(const char *const *arguments, size_t count, char **request,
                               size_t *length);

#ifdef __cplusplus
}
#endif
