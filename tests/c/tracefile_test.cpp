// The trace file in a temporary folder that other users share: what another user put at its
// name is neither written into nor waited on; the trace goes into the user's private folder.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "seconduser.h"
#include "tempfolder.h"
#include "trace.h"

namespace {

const char kName[] = "x.trc";

// Writes one trace line through a record of its own with the file named without a folder, in
// a child run by inChild; plant runs after the trace is set up and before its first line.
int traceInChild(const std::string &folder, uid_t uid, gid_t gid,
                 const std::function<void()> &plant = [] {})
{
    return inChild(folder, uid, gid, [&] {
        TRACE *trace = nullptr;
        const TRACE_PARAMS params = {kName, TRACE_LEVEL_INFO, nullptr, nullptr};
        if (TraceInit(&trace, &params) != 0)
            return 4;
        plant();
        TraceFatal(trace, "c/test", 1, "the user's own line");
        TraceTerminate(trace);
        return 0;
    });
}

const std::string kLine = "    c/test     1 FATAL the user's own line\n";

// The trace file the child wrote in its private folder under folder.
void expectPrivateTrace(const std::string &folder, uid_t uid)
{
    const std::string own = folder + "/engine_tests-" + std::to_string(uid);
    struct stat status = {};
    ASSERT_EQ(lstat(own.c_str(), &status), 0) << own;
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, uid);
    const std::string file = own + "/" + kName;
    ASSERT_EQ(lstat(file.c_str(), &status), 0) << file;
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, uid);
    EXPECT_EQ(readFile(file), kLine);
}

// A folder every user may write into, sticky as /tmp unless mode says otherwise.
std::string sharedFolder(const TempFolder &folder, mode_t mode = 01777)
{
    EXPECT_EQ(chmod(folder.path().c_str(), mode), 0);
    return folder.path();
}

void plantFile(const std::string &path)
{
    std::ofstream(path) << "planted";
    EXPECT_EQ(chmod(path.c_str(), 0666), 0);
}

struct Planted {
    const char *name;
    std::function<void(const std::string &path)> plant; // by another user, before the start
    mode_t folderMode;
};

const Planted kPlanted[] = {
    {"file_anyone_may_write", plantFile, 01777},
    {"named_pipe", [](const std::string &path) { EXPECT_EQ(mkfifo(path.c_str(), 0666), 0); }, 01777},
    // where anyone may remove anyone's files
    {"file_in_a_folder_without_the_sticky_bit", plantFile, 0777},
};

class TraceOfSecondUser : public testing::TestWithParam<Planted> {};

TEST_P(TraceOfSecondUser, NeverUsesWhatAnotherUserPutAtItsName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the trace as a second user";
    const struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempFolder temporary;
    const std::string folder = sharedFolder(temporary, GetParam().folderMode);
    const std::string path = folder + "/" + kName;
    GetParam().plant(path); // owned by root: the second user must not remove it

    EXPECT_EQ(traceInChild(folder, nobody->pw_uid, nobody->pw_gid), 0);

    struct stat status = {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    if (S_ISREG(status.st_mode))
        EXPECT_EQ(readFile(path), "planted");
    expectPrivateTrace(folder, nobody->pw_uid);
}

// A log file of the program's own, made as the trace file is.
TEST_P(TraceOfSecondUser, UserFileIsMadeInThePrivateFolderBesideWhatAnotherUserPut)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as a second user";
    const struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempFolder temporary;
    const std::string folder = sharedFolder(temporary, GetParam().folderMode);
    const std::string path = folder + "/" + kName;
    GetParam().plant(path);

    EXPECT_EQ(inChild(folder, nobody->pw_uid, nobody->pw_gid, [] {
                  char made[4096];
                  int fd = -1;
                  if (TraceCreateUserFile("engine_tests", kName, made, sizeof made, &fd) != 0)
                      return 4;
                  const bool written = fd >= 0 && write(fd, kLine.data(), kLine.size()) ==
                                                      ssize_t(kLine.size());
                  if (fd >= 0)
                      close(fd);
                  return written ? 0 : 5;
              }),
              0);
    struct stat status = {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    if (S_ISREG(status.st_mode)) {
        EXPECT_EQ(readFile(path), "planted");
    }
    expectPrivateTrace(folder, nobody->pw_uid);
}

INSTANTIATE_TEST_SUITE_P(TraceFile, TraceOfSecondUser, testing::ValuesIn(kPlanted),
                         [](const auto &info) { return std::string(info.param.name); });

// Something put at the name between the start and the first line, here by the user itself.
TEST(TraceFile, NamedPipePlantedAfterTheStartIsNotWaitedOn)
{
    TempFolder temporary;
    const std::string folder = sharedFolder(temporary);
    const std::string path = folder + "/" + kName;
    EXPECT_EQ(traceInChild(folder, getuid(), getgid(),
                           [&] { mkfifo(path.c_str(), 0600); }),
              0);
    struct stat status = {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    expectPrivateTrace(folder, getuid());
}

TEST(TraceFile, OwnOldTraceIsReplaced)
{
    TempFolder temporary;
    const std::string folder = sharedFolder(temporary);
    const std::string path = folder + "/" + kName;
    std::ofstream(path) << "the last run's lines\n";
    EXPECT_EQ(traceInChild(folder, getuid(), getgid()), 0);
    EXPECT_EQ(readFile(path), kLine);
    EXPECT_FALSE(std::filesystem::exists(folder + "/engine_tests-" + std::to_string(getuid())));
}

} // namespace
