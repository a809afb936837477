// The single-instance channel of a second user in a shared temporary folder where another
// user made the channel's sub-folder first: the user's starts meet in a folder of its own, also
// once that user removed what it made.
#include <cstring>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "instancesocket.h"
#include "seconduser.h"
#include "tempfolder.h"

namespace {

// The channel's socket as a start sees it; empty when it has none.
std::string socketPath()
{
    char path[4096];
    return InstanceSocketQueryPath(false, path, sizeof path) == 0 ? path : "";
}

bool isPrivate(const std::string &folder)
{
    struct stat status = {};
    return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == getuid() && (status.st_mode & 077) == 0;
}

// Reads one request from the connection and answers it; true once answered.
bool answerOne(int listener)
{
    const int peer = accept(listener, nullptr, nullptr);
    if (peer < 0)
        return false;
    std::string request;
    char chunk[256];
    ssize_t got = 0;
    while ((request.size() < 2 || request.compare(request.size() - 2, 2, std::string(2, '\0'))) &&
           (got = read(peer, chunk, sizeof chunk)) > 0)
        request.append(chunk, size_t(got));
    const bool answered = got > 0 && write(peer, "ok\n", 3) == 3;
    close(peer);
    return answered;
}

// A first start listens where the channel lies (a private folder); then, after meanwhile, a
// second start, run as its own process, hands a file over there. 0 when it did, else the step
// that failed.
int secondStartHandsOver(const std::function<bool()> &meanwhile = [] { return true; })
{
    const std::string path = socketPath();
    if (path.empty() || !isPrivate(std::filesystem::path(path).parent_path()))
        return 4;
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0)
        return 5;
    if (!meanwhile())
        return 9;
    const pid_t second = fork();
    if (second == 0) {
        const char *arguments[] = {"/x/file.bin"};
        const std::string again = socketPath();
        _exit(again == path && InstanceSocketSendRequest(again.c_str(), arguments, 1) == 0 ? 0 : 6);
    }
    const bool answered = answerOne(listener);
    close(listener);
    int status = 0;
    waitpid(second, &status, 0);
    return !answered ? 7 : WIFEXITED(status) ? WEXITSTATUS(status) : 8;
}

class SharedTemporaryFolder : public testing::TestWithParam<mode_t> {};

TEST_P(SharedTemporaryFolder, ChannelFolderTakenByAnotherUserGivesWayToAPrivateOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as a second user";
    const struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempFolder temporary;
    ASSERT_EQ(chmod(temporary.path().c_str(), GetParam()), 0);
    const std::string taken = temporary.file("quilvar-pro-" + std::to_string(nobody->pw_uid));
    ASSERT_EQ(mkdir(taken.c_str(), 0777), 0);
    ASSERT_EQ(chmod(taken.c_str(), 0777), 0); // root's, open to everyone

    EXPECT_EQ(inChild(temporary.path(), nobody->pw_uid, nobody->pw_gid, [] { return secondStartHandsOver(); }),
              0);
    EXPECT_TRUE(std::filesystem::is_empty(taken)) << "the channel went into the other user's folder";
}

// The other user removes the folder it took while the first start serves from the next
// name: a second start still finds it there, not in the name given back.
TEST_P(SharedTemporaryFolder, AStartFindsTheInstanceAfterTheTakenNameIsGivenBack)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as a second user";
    const struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempFolder temporary;
    ASSERT_EQ(chmod(temporary.path().c_str(), GetParam()), 0);
    const std::string taken = temporary.file("quilvar-pro-" + std::to_string(nobody->pw_uid));
    ASSERT_EQ(mkdir(taken.c_str(), 0777), 0);
    ASSERT_EQ(chmod(taken.c_str(), 0777), 0);
    int listening[2], removed[2]; // the child says it listens; the test says the folder went
    ASSERT_EQ(pipe(listening), 0);
    ASSERT_EQ(pipe(removed), 0);
    std::thread otherUser([&] {
        char byte = 0;
        if (read(listening[0], &byte, 1) == 1)
            byte = rmdir(taken.c_str()) == 0 ? 'r' : 'x';
        EXPECT_EQ(write(removed[1], &byte, 1), 1);
    });
    const int result = inChild(temporary.path(), nobody->pw_uid, nobody->pw_gid, [&] {
        return secondStartHandsOver([&] {
            char byte = 'l';
            return write(listening[1], &byte, 1) == 1 && read(removed[0], &byte, 1) == 1 &&
                   byte == 'r';
        });
    });
    close(listening[1]); // a child that never listened lets the thread go
    otherUser.join();
    for (int fd : {listening[0], removed[0], removed[1]})
        close(fd);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(std::filesystem::exists(taken)) << "the start made the given-back name anew";
}

INSTANTIATE_TEST_SUITE_P(InstanceFolder, SharedTemporaryFolder, testing::Values(01777, 0777),
                         [](const auto &info) { return info.param == 01777 ? "sticky" : "open"; });

} // namespace
