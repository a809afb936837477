// A save stopped the way a full disk stops it: RLIMIT_FSIZE lowered for this process while it
// runs, SIGXFSZ ignored so that the write fails instead.
#pragma once
#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>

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
