// Opening files: only a regular file is opened, and nothing else (a named pipe without a
// writer, a device, a socket, a folder, a link to one) blocks or opens as an empty file, on
// every road the engine reads a user's file by: the byte stream and the grammar reader.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dvgrammar.h"
#include "fifowatch.h"
#include "fileutil.h"
#include "gio.h"
#include "ownedstring.h"
#include "scripts.h"
#include "structurereader.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

// One kind of file and the way to reach it. The test hands a case to make(), which builds the node
// on disk, and later uses type both to choose the expected outcome and to word the expected
// message. So type holds a bare S_IF value, without permission bits.
struct KindCase {
    const char *name;
    mode_t type;      // of the file the path leads to
    bool throughLink; // the path is a symbolic link to it
};

const KindCase kKinds[] = {
    {"regular", S_IFREG, false},      {"link_to_regular", S_IFREG, true},
    {"fifo", S_IFIFO, false},         {"link_to_fifo", S_IFIFO, true},
    {"socket", S_IFSOCK, false},      {"link_to_socket", S_IFSOCK, true},
    {"char_device", S_IFCHR, false},  {"link_to_char_device", S_IFCHR, true},
    {"folder", S_IFDIR, false},       {"link_to_folder", S_IFDIR, true},
};

const char kGrammar[] = "<?xml version=\"1.0\"?><gfmt><grammar name=\"g\"/></gfmt>\n";

// Makes the file of a case; returns the path to open, or an empty one with why.
std::string make(const TempFolder &folder, const KindCase &kind, std::string *why)
{
    std::string node = folder.file("node");
    // Stays false for a type the switch has no case for, so such a case ends in the empty path
    // that makes the test skip.
    bool made = false;
    switch (kind.type) {
    case S_IFREG:
        made = !folder.write("node", kGrammar).empty();
        break;
    case S_IFIFO:
        // Nothing opens this pipe for writing, so a plain blocking open for reading would wait
        // here without end.
        made = mkfifo(node.c_str(), 0600) == 0;
        break;
    case S_IFDIR:
        made = mkdir(node.c_str(), 0700) == 0;
        break;
    case S_IFCHR:
        if (!kind.throughLink) {
            made = mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; // as /dev/zero
            if (!made)
                *why = "making a device node needs root";
        } else {
            // Creating a node takes privilege, but linking to one that exists does not. The link
            // below therefore leads out of the folder, and the linked case can run for an ordinary
            // user.
            node = "/dev/zero";
            made = true;
        }
        break;
    case S_IFSOCK: {
        // Binding is what creates the name in the file system, and the name outlives the
        // descriptor. After the close the node is a socket nobody listens on. The folder's path
        // has to fit in sun_path.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", node.c_str());
        made = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        close(fd);
        break;
    }
    }
    if (!made)
        return "";
    if (!kind.throughLink)
        return node;
    const std::string link = folder.file("link");
    return symlink(node.c_str(), link.c_str()) == 0 ? link : "";
}

struct Opener {
    const char *name;
    std::function<RC(const std::string &path)> open;
};

// The stream is destroyed whether or not the open succeeded, and the result returned is that of
// the create or open step, not of the clean-up.
RC openStream(const std::string &path)
{
    GIO *stream = nullptr;
    RC rc = GioCreateFile(&stream);
    if (!rc)
        rc = GioOpenFile(stream, GIO_OPEN_READ, path.c_str());
    if (stream)
        GioDestroy(stream);
    return rc;
}

RC readGrammar(const std::string &path)
{
    GRAMMAR *grammar = nullptr;
    OwnedString file(path);
    RC rc = GrammarCreate(&grammar, nullptr, 0);
    if (!rc)
        rc = GrammarReadFromFile(grammar, nullptr, file.get(), nullptr, false);
    if (grammar)
        GrammarDestroy(grammar);
    return rc;
}

// Takes the same files as the other openers, so for a regular file it is given grammar text. The
// test leaves its result unchecked there and looks just for the missing refusal.
RC readScript(const std::string &path)
{
    SCRIPT *script = nullptr;
    OwnedString file(path);
    RC rc = ScriptCreate(&script);
    if (!rc)
        rc = ScriptRead(script, file.get(), nullptr, nullptr);
    if (script)
        ScriptDestroy(script);
    return rc;
}

const Opener kOpeners[] = {
    {"stream", openStream},
    {"grammar_reader", readGrammar},
    {"script_reader", readScript},
};

// Ten kinds of file times three openers give thirty tests.
class OpenKind : public testing::TestWithParam<std::tuple<KindCase, Opener>> {};

TEST_P(OpenKind, OpensOnlyARegularFileWithoutBlocking)
{
    const auto &[kind, opener] = GetParam();
    TempFolder folder;
    TraceCapture trace;
    std::string why;
    const std::string path = make(folder, kind, &why);
    if (path.empty())
        GTEST_SKIP() << why;
    // The watch sits on the pipe itself even when the opener is given a link to it. For other
    // kinds it gets a name that make() does not create.
    FifoWatch watch(kind.type == S_IFIFO ? folder.file("node") : folder.file("no-fifo"));

    const RC rc = opener.open(path);

    EXPECT_FALSE(watch.sawAReader()) << "the open waited for a writer";
    // The message names the path as given but the kind of what it leads to: for link_to_fifo it is
    // the path of "link" followed by "is a named pipe, not a file".
    const std::string refusal =
        "'" + path + "' is a " + FileTypeName(kind.type) + ", not a file";
    if (kind.type == S_IFREG) {
        EXPECT_FALSE(trace.contains(refusal));
        if (std::string(opener.name) != "script_reader") // a grammar is no script
            EXPECT_EQ(rc, 0);
        return;
    }
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(trace.contains(refusal)) << refusal;
}

INSTANTIATE_TEST_SUITE_P(File, OpenKind,
                         testing::Combine(testing::ValuesIn(kKinds), testing::ValuesIn(kOpeners)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST(File, OpenRegularCreatesANewFileAndRefusesNothingThere)
{
    TempFolder folder;
    const std::string path = folder.file("new");
    // Starts at a value that is no file type, so the zero expected after the failed open shows
    // that the call itself cleared it.
    unsigned type = 1;
    EXPECT_EQ(FileOpenRegular(path.c_str(), O_RDONLY, &type), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(type, 0u);
    const int fd = FileOpenRegular(path.c_str(), O_WRONLY | O_CREAT, &type);
    ASSERT_GE(fd, 0);
    // The type comes back without permission bits, ready to compare with an S_IF constant.
    EXPECT_EQ(type, unsigned(S_IFREG));
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again once opened";
    close(fd);
}

// The test above builds its expected message with FileTypeName itself, so a changed word would
// pass there. The words are pinned here.
TEST(File, TypeNamesNameEveryKind)
{
    EXPECT_STREQ(FileTypeName(S_IFIFO), "named pipe");
    EXPECT_STREQ(FileTypeName(S_IFSOCK), "socket");
    EXPECT_STREQ(FileTypeName(S_IFCHR), "character device");
    EXPECT_STREQ(FileTypeName(S_IFBLK), "block device");
    EXPECT_STREQ(FileTypeName(S_IFDIR), "folder");
    EXPECT_STREQ(FileTypeName(S_IFLNK), "symbolic link");
    EXPECT_STREQ(FileTypeName(S_IFREG), "file");
}

} // namespace
