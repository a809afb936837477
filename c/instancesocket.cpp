/*
** instancesocket: the channel of a second start to the running instance.
*/
#include "instancesocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "trace.h"

static const char kSource[] = "c/instancesocket";

namespace {

const char kProgram[] = "quilvar-pro";
const char kMagic[] = "quilvar-open 1\n";
const int kTakenNamesMax = 8; /* sub-folder names another user may have taken before ours */

/* A folder that is ours alone: a real folder owned by us that nobody else may enter. */
bool isPrivateFolder(const std::string &folder)
{
    struct stat status;
    return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == getuid() && (status.st_mode & 077) == 0;
}

RC copyOut(const std::string &text, char *buffer, size_t size)
{
    if (text.size() >= size)
        return TRACE_RC(RC_BUFFER_TOO_SMALL);
    memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

long long millisecondsNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

/* Waits until fd is ready for events or the deadline passes; 0, or an errno code. */
RC waitFor(int fd, short events, long long deadline)
{
    for (;;) {
        const long long left = deadline - millisecondsNow();
        if (left <= 0) {
            errno = ETIMEDOUT;
            break;
        }
        pollfd entry = {fd, events, 0};
        const int ready = poll(&entry, 1, int(left));
        if (ready > 0)
            return 0;
        if (ready < 0 && errno != EINTR)
            break;
    }
    RC code = RC_ERRNO_FIRST;
    TraceErrno(nullptr, kSource, __LINE__, "poll", &code);
    return code;
}

RC sendAll(int fd, const char *bytes, size_t length, long long deadline)
{
    while (length) {
        RC rc = waitFor(fd, POLLOUT, deadline);
        if (rc != 0)
            return TRACE_RC(rc);
        const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            RC code = RC_ERRNO_FIRST;
            TraceErrno(nullptr, kSource, __LINE__, "send", &code);
            return code;
        }
        bytes += sent;
        length -= size_t(sent);
    }
    return 0;
}

RC awaitAnswer(int fd, long long deadline)
{
    char answer[4];
    size_t got = 0;
    while (got < 3) {
        RC rc = waitFor(fd, POLLIN, deadline);
        if (rc != 0)
            return TRACE_RC(rc);
        const ssize_t n = recv(fd, answer + got, 3 - got, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return TRACE_RC(RC_INVALID_CONTEXT);
        got += size_t(n);
    }
    return memcmp(answer, "ok\n", 3) == 0 ? 0 : TRACE_RC(RC_INVALID_CONTEXT);
}

/* The name of the socket (lock false) or of the lock file (lock true) in the folder. */
std::string channelName(bool lock)
{
    return std::string(kProgram) + "-" + std::to_string(getuid()) + (lock ? ".lock" : ".socket");
}

/* Whether a private folder holds our socket: an instance serves, or served, from it. */
bool holdsOurSocket(const std::string &folder)
{
    struct stat status;
    return isPrivateFolder(folder) &&
           lstat((folder + "/" + channelName(false)).c_str(), &status) == 0 &&
           S_ISSOCK(status.st_mode) && status.st_uid == getuid();
}

/* The folder itself when private, else a sub-folder of ours in it: of the names
** "quilvar-pro-<uid>", "quilvar-pro-<uid>-1" and on (those another user may have taken), the
** first private one that holds our socket, so that a start finds the instance wherever it
** serves, also after a name taken before it was given back; else the first private one, made
** if needed. Empty when none is ours. */
std::string privateFolderIn(const std::string &folder)
{
    if (isPrivateFolder(folder))
        return folder;
    const std::string own = folder + "/" + kProgram + "-" + std::to_string(getuid());
    const auto candidate = [&own](int taken) {
        return taken ? own + "-" + std::to_string(taken) : own;
    };
    for (int taken = 0; taken <= kTakenNamesMax; ++taken)
        if (holdsOurSocket(candidate(taken)))
            return candidate(taken);
    for (int taken = 0; taken <= kTakenNamesMax; ++taken) {
        const std::string name = candidate(taken);
        mkdir(name.c_str(), 0700);
        if (isPrivateFolder(name))
            return name;
    }
    return std::string();
}

/* Whether the socket's path in folder fits a socket address. */
bool socketFits(const std::string &folder)
{
    return folder.size() + 1 + channelName(false).size() < sizeof(sockaddr_un::sun_path);
}

} // namespace

RC InstanceSocketQueryFolder(char *buffer, size_t size)
{
    if (!buffer || !size)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *buffer = '\0';
    std::string base = "/tmp";
    for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char *value = getenv(name);
        if (value && *value) {
            base = value;
            break;
        }
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string folder = privateFolderIn(base);
    if (folder.empty() || !socketFits(folder)) /* none, or too deep: one of our own in /tmp */
        folder = privateFolderIn("/tmp");
    if (folder.empty()) {
        TraceFatal(nullptr, kSource, __LINE__, "No private folder in '%s' nor in /tmp", base.c_str());
        return TRACE_RC(RC_NOT_FOUND);
    }
    return copyOut(folder, buffer, size);
}

RC InstanceSocketQueryPath(bool lock, char *buffer, size_t size)
{
    char folder[4096];
    RC rc = InstanceSocketQueryFolder(folder, sizeof folder);
    if (rc != 0) {
        if (buffer && size)
            *buffer = '\0';
        return TRACE_RC(rc);
    }
    const std::string path = std::string(folder) + "/" + channelName(lock);
    return copyOut(path, buffer, size);
}

RC InstanceSocketEncodeRequest(const char *const *arguments, size_t count, char **request,
                               size_t *length)
{
    if (!request || !length || (count && !arguments))
        return TRACE_RC(RC_INVALID_PARAMETER);
    *request = nullptr;
    *length = 0;
    size_t total = sizeof kMagic; /* the magic line and the closing NUL */
    for (size_t i = 0; i < count; i++) {
        if (!*arguments[i]) {
            TraceFatal(nullptr, kSource, __LINE__, "Dropped an empty argument");
            continue;
        }
        total += strlen(arguments[i]) + 1;
        if (total > INSTANCE_REQUEST_MAX)
            return TRACE_RC(RC_OUT_OF_RANGE);
    }
    char *bytes = static_cast<char *>(malloc(total));
    if (!bytes)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    char *at = bytes;
    memcpy(at, kMagic, sizeof kMagic - 1);
    at += sizeof kMagic - 1;
    for (size_t i = 0; i < count; i++) {
        const size_t n = strlen(arguments[i]) + 1;
        if (n == 1)
            continue;
        memcpy(at, arguments[i], n);
        at += n;
    }
    *at = '\0';
    *request = bytes;
    *length = total;
    return 0;
}

RC InstanceSocketSendRequest(const char *socketPath, const char *const *arguments, size_t count)
{
    if (!socketPath)
        return TRACE_RC(RC_INVALID_PARAMETER);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (strlen(socketPath) >= sizeof address.sun_path)
        return TRACE_RC(RC_BUFFER_TOO_SMALL);
    strcpy(address.sun_path, socketPath);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        RC code = RC_ERRNO_FIRST;
        TraceErrno(nullptr, kSource, __LINE__, "socket", &code);
        return code;
    }
    RC rc = 0;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        rc = RC_NOT_FOUND; /* nobody listens: a first start */
    } else {
        const long long deadline = millisecondsNow() + INSTANCE_TIMEOUT_MS;
        ucred peer = {};
        socklen_t peerSize = sizeof peer;
        char *request = nullptr;
        size_t length = 0;
        if ((rc = waitFor(fd, POLLOUT, deadline)) != 0)
            TRACE_RC(rc);
        else if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 ||
                 peer.uid != getuid()) {
            TraceFatal(nullptr, kSource, __LINE__, "Listener on '%s' is not ours", socketPath);
            rc = TRACE_RC(RC_INVALID_CONTEXT);
        } else if ((rc = InstanceSocketEncodeRequest(arguments, count, &request, &length)) != 0 ||
                   (rc = sendAll(fd, request, length, deadline)) != 0 ||
                   (rc = awaitAnswer(fd, deadline)) != 0) {
            TRACE_RC(rc);
        }
        free(request);
    }
    close(fd);
    return rc;
}
