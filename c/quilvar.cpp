/*
** quilvar: opens the files named on its command line in the application, handing them to a
** running instance or starting bin/quilvar-pro beside the launcher's own real path.
** A name that is not there is handed over too, so that the application's alert names it.
** Exit code 0 when every file named was there and handed over (or none was named), 1 when one
** was not, 10 for help; every failure prints its reason on stderr.
*/
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "instancesocket.h"
#include "trace.h"

extern char **environ;

static const char kSource[] = "c/quilvar";

enum { kHandedOver = 0, kNotHandedOver = 1, kHelp = 10 };

namespace {

/* A growable list of absolute paths: empty, then grown to used + 256 + 1 entries. */
struct PathList {
    char **entries = nullptr;
    size_t used = 0, capacity = 0;

    ~PathList()
    {
        for (size_t i = 0; i < used; i++)
            free(entries[i]);
        free(entries);
    }
    bool add(char *path)
    {
        if (used == capacity) {
            const size_t grown = used + 256 + 1;
            void *more = realloc(entries, grown * sizeof *entries);
            if (!more)
                return false;
            entries = static_cast<char **>(more);
            capacity = grown;
        }
        entries[used++] = path;
        return true;
    }
};

const char *errorText(RC code)
{
    const char *text = "";
    ErrorQueryText(code, &text);
    return text;
}

void fail(const char *reason, const char *detail, RC code)
{
    fprintf(stderr, "quilvar: %s%s%s\n", reason, detail ? ": " : "", detail ? detail : "");
    TraceFatal(nullptr, kSource, __LINE__, "%s", errorText(code));
}

/* bin/quilvar-pro beside the launcher's real path, or an empty string (reason printed). */
std::string applicationPath()
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        fail("cannot find the launcher's own path", strerror(errno), RC_NOT_FOUND);
        return std::string();
    }
    std::string path(self, size_t(length));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        fail("cannot find the launcher's folder", path.c_str(), RC_NOT_FOUND);
        return std::string();
    }
    path.resize(slash + 1);
    path += "quilvar-pro";
    if (access(path.c_str(), X_OK) != 0) {
        fail("the application is not there", path.c_str(), RC_NOT_FOUND);
        return std::string();
    }
    return path;
}

/* A path that names nothing, made absolute against the working folder (malloc'd; null when
** no memory or no working folder). */
char *absoluteMissingPath(const char *argument)
{
    if (argument[0] == '/')
        return strdup(argument);
    char *folder = getcwd(nullptr, 0);
    if (!folder)
        return nullptr;
    char *path = nullptr;
    if (asprintf(&path, "%s/%s", folder, argument) < 0)
        path = nullptr;
    free(folder);
    return path;
}

/* Every argument made absolute, existing or not: the application names each one that is not
** there in its alert. False when one named nothing (its reason printed) or was left out. */
bool collectPaths(int argc, char **argv, PathList &paths)
{
    bool all = true;
    for (int i = 1; i < argc; i++) {
        char *absolute = realpath(argv[i], nullptr);
        if (!absolute) {
            fprintf(stderr, "quilvar: %s: %s\n", argv[i], strerror(errno));
            all = false;
            absolute = absoluteMissingPath(argv[i]);
            if (!absolute)
                continue;
        }
        if (!paths.add(absolute)) {
            free(absolute);
            fail("cannot list the files", strerror(ENOMEM), RC_OUT_OF_MEMORY);
            return false;
        }
    }
    return all;
}

/* Starts the application with the paths in a session of its own, streams on /dev/null;
** false when it could not be started. */
bool spawnApplication(const std::string &application, const PathList &paths)
{
    std::string program = application;
    char **arguments = static_cast<char **>(calloc(paths.used + 2, sizeof *arguments));
    if (!arguments) {
        fail("cannot start the application", strerror(ENOMEM), RC_OUT_OF_MEMORY);
        return false;
    }
    arguments[0] = program.data();
    for (size_t i = 0; i < paths.used; i++)
        arguments[i + 1] = paths.entries[i];
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; fd++)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child;
    const int error = posix_spawn(&child, program.c_str(), &actions, &attributes, arguments,
                                  environ);
    if (error != 0)
        fail("cannot start the application", strerror(error), RC_NOT_FOUND);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    free(arguments);
    return error == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (strcmp(argv[1], "-?") == 0 || strcmp(argv[1], "--help") == 0)) {
        fprintf(stderr, "%s <file> [<file> ...]\n", argv[0]);
        return kHelp;
    }
    const int failed = argc > 1 ? kNotHandedOver : kHandedOver;
    const std::string application = applicationPath();
    if (application.empty())
        return failed;
    PathList paths;
    const int collected = collectPaths(argc, argv, paths) ? kHandedOver : kNotHandedOver;

    char socketPath[4096];
    if (InstanceSocketQueryPath(false, socketPath, sizeof socketPath) == 0) {
        const RC rc = InstanceSocketSendRequest(socketPath, paths.entries, paths.used);
        if (rc == 0)
            return collected;
        if (rc != RC_NOT_FOUND) {
            fprintf(stderr, "quilvar: the running application did not take the files: %s\n",
                    errorText(rc));
            return failed;
        }
    }
    return spawnApplication(application, paths) ? collected : failed;
}
