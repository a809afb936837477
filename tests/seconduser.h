// A body run in a child process as another user, with TMPDIR in a folder of the test's.
#pragma once
#include <csignal>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Runs body in a child process run as uid and gid with TMPDIR set to folder and no
// XDG_RUNTIME_DIR. The child is stopped after 20 s so that a body that waits fails the test
// instead of hanging it. Returns the child's exit status (body's result), -1 when it was
// stopped, 3 when it could not become the user.
inline int inChild(const std::string &folder, uid_t uid, gid_t gid, const std::function<int()> &body)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        setenv("TMPDIR", folder.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        if (uid != getuid() &&
            (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
             setresuid(uid, uid, uid) != 0))
            _exit(3);
        _exit(body());
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
