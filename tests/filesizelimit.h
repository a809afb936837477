// Saves stopped the way a full disk stops them: RLIMIT_FSIZE lowered for this process while it
// runs (SIGXFSZ ignored so that the write fails instead), or a small disk of its own.
#pragma once
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "tempfolder.h"

// Runs save with at most limit bytes per file; its result.
template <typename Save> auto withFileSizeLimit(rlim_t limit, const Save &save)
{
    struct rlimit saved = {};
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = limit;
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = save();
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, handler);
    return result;
}

// A 48 KiB tmpfs mounted over a folder of its own, or why there is none.
struct SmallDisk {
    TempFolder folder;
    std::string why;
    SmallDisk()
    {
        if (mount("tmpfs", folder.path().c_str(), "tmpfs", 0, "size=48k") != 0)
            why = std::string("needs root to mount a tmpfs: ") + strerror(errno);
    }
    ~SmallDisk()
    {
        if (why.empty())
            umount2(folder.path().c_str(), MNT_DETACH);
    }
};
