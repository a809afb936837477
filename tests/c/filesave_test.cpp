// Saving through a temporary file: what kinds of file a save may replace and what it keeps of
// them, and that a save stopped half-way leaves the old file whole, for every document kind.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "bytearray.h"
#include "bytearrayfixture.h"
#include "dvgrammar.h"
#include "filesizelimit.h"
#include "fileutil.h"
#include "ownedstring.h"
#include "scripts.h"
#include "structurewriter.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

// The old and new contents differ in both length and bytes, so a mixture of the two matches
// neither.
const std::string kOld = "the bytes that were there\n";
// 65536 bytes, well above the 12288-byte limit used below, so that a save is stopped after part of
// the data is out. The same text serves as the grammar's author and the script's source.
const std::string kNew(64 * 1024, 'n');

// The callback that the save runs to produce the contents. The context has to point to a
// std::string that lives until the save returns.
RC writeText(void *context, GIO *stream)
{
    const auto *text = static_cast<const std::string *>(context);
    return GioWrite(stream, text->data(), text->size());
}

RC save(const std::string &path, const std::string &bytes = kNew)
{
    // The cast only fits the untyped context parameter: writeText turns it back into a pointer to
    // const and does not change the string.
    return FileSaveThroughTemporary(path.c_str(), writeText, const_cast<std::string *>(&bytes));
}

// The standard output of a shell command.
std::string output(const std::string &command)
{
    std::string text;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        // Reads until fread returns 0, so output longer than the buffer is joined from several
        // pieces. A command that cannot be started gives an empty string.
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

void writeTo(const std::string &path, const std::string &bytes)
{
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before a caller changes its mode or saves over it.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string shellQuoted(const std::string &path)
{
    // Single quotes keep the shell from splitting or expanding the path. The path must not contain
    // a single quote itself.
    return "'" + path + "'";
}

bool sameBytes(const std::string &path, const std::string &bytes)
{
    // The expected bytes go into a folder of their own, so that comparing adds no entry to the
    // folder whose listing a test checks.
    TempFolder expected;
    const std::string file = expected.write("expected", bytes);
    return system(("cmp -s " + shellQuoted(path) + " " + shellQuoted(file)).c_str()) == 0;
}

struct stat statusOf(const std::string &path)
{
    // If stat fails, the test is marked as failed but goes on with a zeroed status. Links are
    // followed, so this describes the file a link names.
    struct stat status = {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status;
}

// What a save must keep of a file, read the way a user reads it.
struct Kept {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    std::string acl, attributes;

    // Taken once before and once after a save and then compared. The mode is the twelve permission
    // bits, including set-user-ID, set-group-ID and sticky, without the file type. The header
    // lines that name the file are dropped from the ACL and attribute listings, leaving just what
    // belongs to the file.
    static Kept of(const std::string &path)
    {
        const struct stat status = statusOf(path);
        return {status.st_mode & 07777, status.st_uid, status.st_gid,
                output("getfacl -cp " + shellQuoted(path) + " 2>/dev/null"),
                output("getfattr -d -m - --absolute-names " + shellQuoted(path) +
                       " 2>/dev/null | tail -n +2")};
    }
};

void expectKept(const Kept &before, const Kept &after)
{
    // These are expectations rather than assertions, so one run reports each property that was
    // lost instead of stopping at the first.
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    EXPECT_EQ(after.acl, before.acl);
    EXPECT_EQ(after.attributes, before.attributes);
}

std::vector<std::string> entries(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to make two listings
    // comparable. Names starting with a dot are included, so a hidden temporary file would show up
    // too.
    std::sort(names.begin(), names.end());
    return names;
}

uid_t nobody()
{
    const struct passwd *user = getpwnam("nobody");
    return user ? user->pw_uid : 65534;
}

// ---- files a save replaces ------------------------------------------------------------

// Sets up the file of a case in folder; returns the path the save is given, and in *file the
// file whose bytes it must replace. An empty string skips the case, *file saying why.
using Prepare = std::function<std::string(const TempFolder &folder, std::string *file)>;

// The setup is a function rather than data because it needs the folder of the running test, and
// because some cases learn only then whether the user may make them.
struct OverCase {
    const char *name;
    Prepare prepare;
};

std::string plainFile(const TempFolder &folder, mode_t mode)
{
    const std::string path = folder.write("doc.bin", kOld);
    // Set with chmod after writing, because the mode a new file gets is narrowed by the umask and
    // chmod's is not.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
}

const OverCase kOverCases[] = {
    {"plain", [](const TempFolder &folder, std::string *file) {
         return *file = plainFile(folder, 0640);
     }},
    {"read_only", [](const TempFolder &folder, std::string *file) {
         // Renaming over a file needs write permission on its folder, not on the file, so a
         // read-only file can be replaced. The replacement has to end up read-only as well.
         return *file = plainFile(folder, 0444);
     }},
    {"other_owner", [](const TempFolder &folder, std::string *file) -> std::string {
         if (geteuid() != 0) {
             *file = "needs root to give a file to another user";
             return "";
         }
         const std::string path = plainFile(folder, 0600);
         const struct group *nogroup = getgrnam("nogroup");
         // Both owner and group differ from what a file made by root would get, so a save that
         // merely creates a new file fails the comparison.
         EXPECT_EQ(chown(path.c_str(), nobody(), nogroup ? nogroup->gr_gid : 65534), 0);
         return *file = path;
     }},
    {"other_group", [](const TempFolder &folder, std::string *file) -> std::string {
         const std::string path = plainFile(folder, 0660);
         // A group of the user's own other than the one new files get.
         gid_t groups[64];
         const int count = getgroups(64, groups);
         // The effective group is passed over, since a new file would normally get it anyway and
         // the case would prove nothing. A user ID of -1 leaves the owner alone. If getgroups
         // fails, count is -1 and the loop does not run.
         for (int i = 0; i < count; i++)
             if (groups[i] != getegid() && chown(path.c_str(), uid_t(-1), groups[i]) == 0)
                 return *file = path;
         // Root may give a file to a group it does not belong to, even to a number that has no
         // entry in the group database.
         if (geteuid() == 0 && chown(path.c_str(), uid_t(-1), 100) == 0)
             return *file = path;
         *file = "the user has no second group";
         return "";
     }},
    {"sticky_folder", [](const TempFolder &folder, std::string *file) {
         const std::string sticky = folder.file("sticky");
         EXPECT_EQ(mkdir(sticky.c_str(), 0700), 0);
         // A separate chmod is needed because mkdir applies the umask to its mode. In a sticky
         // folder a file can be replaced only by its owner, the folder's owner or a privileged
         // process, even though the folder is writable for everyone.
         EXPECT_EQ(chmod(sticky.c_str(), 01777), 0);
         *file = sticky + "/doc.bin";
         writeTo(*file, kOld);
         EXPECT_EQ(chmod(file->c_str(), 0600), 0);
         return *file;
     }},
    {"symbolic_link", [](const TempFolder &folder, std::string *file) {
         const std::string elsewhere = folder.file("elsewhere");
         EXPECT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
         *file = elsewhere + "/real.bin";
         writeTo(*file, kOld);
         EXPECT_EQ(chmod(file->c_str(), 0604), 0);
         const std::string link = folder.file("link.bin");
         // The target is relative and so resolved from the folder the link is in. The returned
         // path differs from *file here, which tells the test to check that the link survives and
         // to list "elsewhere" for leftovers.
         EXPECT_EQ(symlink("elsewhere/real.bin", link.c_str()), 0);
         return link;
     }},
    {"hard_link", [](const TempFolder &folder, std::string *file) {
         *file = plainFile(folder, 0640);
         // The test recognises this case by the name other-name.bin, so the two have to match. A
         // rename replaces one name of the file, and the other goes on naming the old one.
         EXPECT_EQ(link(file->c_str(), folder.file("other-name.bin").c_str()), 0);
         return *file;
     }},
    {"acl_and_attribute", [](const TempFolder &folder, std::string *file) -> std::string {
         *file = plainFile(folder, 0640);
         const std::string path = shellQuoted(*file);
         // Adding the entry widens the ACL mask, which the group bits of the mode then show: 0640
         // with a user entry of rw becomes 0660. The test records the mode after this setup, so
         // 0660 is what the save has to keep.
         if (system(("setfacl -m u:" + std::to_string(nobody()) + ":rw " + path).c_str()) != 0 ||
             system(("setfattr -n user.note -v kept " + path).c_str()) != 0) {
             *file = "the file system takes no ACL or extended attribute";
             return "";
         }
         return *file;
     }},
};

class SaveOver : public testing::TestWithParam<OverCase> {};

TEST_P(SaveOver, WritesTheFileKeepingWhatItHad)
{
    TempFolder folder;
    std::string file;
    const std::string given = GetParam().prepare(folder, &file);
    if (given.empty())
        GTEST_SKIP() << file;
    // Recorded after the setup has made its changes and before the save, and read from the real
    // file rather than from the link the save may be given.
    const Kept before = Kept::of(file);
    const struct stat old = statusOf(file);
    const std::string otherName = folder.file("other-name.bin");
    const std::string folderOfFile = std::filesystem::path(file).parent_path().string();
    const auto namesBefore = entries(folderOfFile);

    ASSERT_EQ(save(given), 0);

    EXPECT_TRUE(sameBytes(file, kNew));
    expectKept(before, Kept::of(file));
    // The old file still exists while its replacement is written beside it, so the two cannot
    // share an inode number.
    EXPECT_NE(statusOf(file).st_ino, old.st_ino); // a new file, renamed into place
    EXPECT_EQ(entries(folderOfFile), namesBefore); // no temporary left
    struct stat atGiven = {};
    ASSERT_EQ(lstat(given.c_str(), &atGiven), 0);
    // Just the symbolic link case returns a path other than the file's own.
    if (given != file) {
        EXPECT_TRUE(S_ISLNK(atGiven.st_mode)) << "the link stays a link";
    }
    // Just the hard link case makes this name, and it must still have the old inode as well as the
    // old bytes.
    if (std::filesystem::exists(otherName)) {
        EXPECT_TRUE(sameBytes(otherName, kOld)) << "the other name keeps the old file";
        EXPECT_EQ(statusOf(otherName).st_ino, old.st_ino);
    }
}

INSTANTIATE_TEST_SUITE_P(FileSave, SaveOver, testing::ValuesIn(kOverCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- files a save refuses -------------------------------------------------------------

struct RefusedCase {
    const char *name;
    // A bare S_IF value: makeNode() switches on it, and the test compares it with the type bits
    // found after the save.
    mode_t type;
    bool throughLink;
};

// Makes a node of the type at path; false when this system does not let the test.
bool makeNode(const std::string &path, mode_t type)
{
    switch (type) {
    case S_IFIFO:
        return mkfifo(path.c_str(), 0600) == 0;
    case S_IFDIR:
        return mkdir(path.c_str(), 0700) == 0;
    case S_IFCHR:
        // Without the privilege to make a device, a link to the system's one stands in. In the
        // through-link case the save then has to follow two links to reach the device.
        return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 ||
               symlink("/dev/null", path.c_str()) == 0; // the system's own node, through a link
    case S_IFSOCK: {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const bool made = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        close(fd);
        return made;
    }
    }
    // Reached for a type that has no case above, which makes the assertion in the test fail.
    return false;
}

const RefusedCase kRefusedCases[] = {
    {"fifo", S_IFIFO, false},          {"fifo_through_link", S_IFIFO, true},
    {"socket", S_IFSOCK, false},       {"socket_through_link", S_IFSOCK, true},
    {"char_device", S_IFCHR, false},   {"char_device_through_link", S_IFCHR, true},
    {"folder", S_IFDIR, false},        {"folder_through_link", S_IFDIR, true},
};

class SaveRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(SaveRefused, LeavesAnythingButARegularFileAsItIs)
{
    TempFolder folder;
    TraceCapture trace;
    const std::string node = folder.file("node");
    ASSERT_TRUE(makeNode(node, GetParam().type));
    std::string given = node;
    if (GetParam().throughLink) {
        given = folder.file("link");
        ASSERT_EQ(symlink("node", given.c_str()), 0);
    }
    // Listed after the link is made, so that a temporary file is the one thing that could lengthen
    // the later listing.
    const auto namesBefore = entries(folder.path());

    EXPECT_EQ(save(given), RC_FILE_OPEN);

    struct stat status = {};
    // Uses stat rather than lstat because the node may itself be a link to the system's device. A
    // save that had renamed a file over the node would show as S_IFREG here.
    ASSERT_EQ(stat(node.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & S_IFMT, GetParam().type);
    EXPECT_EQ(entries(folder.path()), namesBefore);
}

INSTANTIATE_TEST_SUITE_P(FileSave, SaveRefused, testing::ValuesIn(kRefusedCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FileSave, NewFileGetsTheDefaultMode)
{
    TempFolder folder;
    // With this mask a file created with 0666 gets 0666 & ~027 = 0640, the mode expected below.
    const mode_t mask = umask(027);
    const std::string path = folder.file("new.bin");
    const RC rc = save(path);
    // The mask belongs to the whole process, so it is put back before the first assertion, which
    // could leave the function early and pass the mask on to later tests.
    umask(mask);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(sameBytes(path, kNew));
    EXPECT_EQ(statusOf(path).st_mode & 07777, 0640u);
}

// ---- a save stopped half-way ----------------------------------------------------------

// How each document kind the engine saves writes a file of some 64 KiB.
struct DocumentKind {
    const char *name;
    std::function<RC(const std::string &path)> save;
};

RC saveData(const std::string &path)
{
    MemoryArray f(std::vector<uint8_t>(kNew.begin(), kNew.end()));
    return ByteArraySaveToPath(f.array, path.c_str());
}

// The long author text is there to give the file its size. The first step that fails decides the
// result, the later ones are passed over, and the grammar is destroyed either way.
RC saveGrammar(const std::string &path)
{
    GRAMMAR *grammar = nullptr;
    RC rc = GrammarCreate(&grammar, nullptr, 0);
    OwnedString author(kNew), target(path);
    if (!rc)
        rc = GrammarSetAuthor(grammar, author.get());
    if (!rc)
        rc = GrammarWriteToFile(grammar, "1.24", target.get(), false);
    if (grammar)
        GrammarDestroy(grammar);
    return rc;
}

// Works like saveGrammar, with the script's source as the long text.
RC saveScript(const std::string &path)
{
    SCRIPT *script = nullptr;
    RC rc = ScriptCreate(&script);
    OwnedString source(kNew);
    if (!rc)
        rc = ScriptSetSource(script, source.get());
    if (!rc)
        rc = ScriptWriteToFile(script, path.c_str());
    if (script)
        ScriptDestroy(script);
    return rc;
}

const DocumentKind kKinds[] = {
    {"data", saveData},
    {"grammar", saveGrammar},
    {"script", saveScript},
};

// Four tests run for each of the three document kinds: three in which the save must fail and one
// in which it must succeed through a link.
class EveryKind : public testing::TestWithParam<DocumentKind> {};

TEST_P(EveryKind, ByTheFileSizeLimitKeepsTheOldFile)
{
    TempFolder folder;
    TraceCapture trace;
    const std::string path = folder.write("doc", kOld);
    // The limit is 12288 bytes and the document holds at least 65536, so writing fails part of the
    // way through. Kinds may report this differently, so the test asks just for a result other
    // than 0.
    EXPECT_NE(withFileSizeLimit(3 * 4096, [&] { return GetParam().save(path); }), 0);
    EXPECT_TRUE(sameBytes(path, kOld));
    // The exact listing shows both that the old name is still there and that the unfinished
    // temporary file is gone.
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"doc"});
}

TEST_P(EveryKind, ByAFullDiskKeepsTheOldFile)
{
    SmallDisk disk;
    if (!disk.why.empty())
        GTEST_SKIP() << disk.why;
    TraceCapture trace;
    // The old file is put on the small disk itself, so a temporary file made beside it runs out of
    // room there.
    const std::string path = disk.folder.write("doc", kOld);
    EXPECT_NE(GetParam().save(path), 0);
    EXPECT_TRUE(sameBytes(path, kOld));
    EXPECT_EQ(entries(disk.folder.path()), std::vector<std::string>{"doc"});
}

TEST_P(EveryKind, ByANameTooLongKeepsTheOldFile)
{
    TempFolder folder;
    TraceCapture trace;
    // Linux file systems commonly allow 255 bytes in a name. The document's own name fits, but
    // leaves five bytes for whatever a temporary name adds to it, so the save has to fail before
    // writing anything.
    const std::string name(250, 'n');
    const std::string path = folder.write(name, kOld);
    EXPECT_EQ(GetParam().save(path), RC_FILE_OPEN);
    EXPECT_TRUE(sameBytes(path, kOld));
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{name});
}

// Every kind writes the file a link names and leaves the link a link.
TEST_P(EveryKind, ThroughALinkWritesTheFileItNames)
{
    TempFolder folder;
    const std::string real = folder.write("real", kOld);
    const std::string link = folder.file("link");
    ASSERT_EQ(symlink("real", link.c_str()), 0);
    ASSERT_EQ(GetParam().save(link), 0);
    struct stat status = {};
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_FALSE(sameBytes(real, kOld));
    // The grammar and script files have a format around the text, so a comparison with kNew would
    // not hold for them. A run of 1024 of its bytes is enough to show that the new contents
    // arrived.
    EXPECT_NE(readFile(real).find(kNew.substr(0, 1024)), std::string::npos);
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"link", "real"}));
}

INSTANTIATE_TEST_SUITE_P(FileSave, EveryKind, testing::ValuesIn(kKinds),
                         [](const auto &info) { return std::string(info.param.name); });

// A file another program cut short since the array was read from it, saved over itself or to
// another path, as read or with its first bytes typed over (its file piece then starts past
// them) and cut one byte short: the save says so and leaves every file as it is, with no
// temporary file.
struct CutShortCase {
    const char *name;
    bool overItself;
    // typedOver is how many bytes at the start of the array are replaced before the cut, with 0
    // leaving it as read. cutTo is the length the file on disk is cut to.
    size_t typedOver, cutTo;
};

// The sizes read kNew while the table is being initialised, which works because kNew is defined
// earlier in this same file. The last two cases cut to 65536 - 1 = 65535 bytes.
const CutShortCase kCutShortCases[] = {
    {"read_over_itself", true, 0, 100},
    {"read_to_another_path", false, 0, 100},
    {"typed_over_over_itself", true, 2, kNew.size() - 1},
    {"typed_over_to_another_path", false, 2, kNew.size() - 1},
};

class CutShort : public testing::TestWithParam<CutShortCase> {};

TEST_P(CutShort, IsSaidAndKept)
{
    const CutShortCase &c = GetParam();
    TempFolder folder;
    TraceCapture trace;
    const std::string path = folder.write("cut.bin", kNew);
    GIO *stream = nullptr;
    BYTESTORAGE *storage = nullptr;
    BYTEARRAY *array = nullptr;
    ASSERT_EQ(GioCreateFile(&stream), 0);
    ASSERT_EQ(GioOpenFile(stream, GIO_OPEN_READ, path.c_str()), 0);
    ASSERT_EQ(ByteStorageCreateFromFile(&storage, stream), 0);
    // The test gives up its stream here, yet the array goes on taking bytes from the storage made
    // from it.
    ASSERT_EQ(GioDestroy(stream), 0);
    ASSERT_EQ(ByteArrayCreate(&array), 0);
    ASSERT_EQ(ByteArrayAppend(array, storage), 0);
    // Deleting and inserting the same number of bytes keeps the array at 65536. With 2 typed over,
    // it is two bytes from memory followed by 65534 from offset 2 of the file, and a cut to 65535
    // takes away the last of those.
    if (c.typedOver) {
        const BYTEARRAYRANGE first = {0, c.typedOver};
        const std::string typed(c.typedOver, 'T');
        ASSERT_EQ(ByteArrayDeleteRange(array, &first), 0);
        ASSERT_EQ(ByteArrayInsertBytes(array, 0, reinterpret_cast<const BYTE *>(typed.data()),
                                       typed.size()),
                  0);
    }
    // The cut has to come after the array is built and before the save. It changes the file in
    // place instead of replacing it, so the storage's file is the one that gets shorter.
    ASSERT_EQ(system(("truncate -s " + std::to_string(c.cutTo) + " " + shellQuoted(path)).c_str()),
              0);
    const std::string target = c.overItself ? path : folder.file("copy.bin");
    EXPECT_EQ(ByteArraySaveToPath(array, target.c_str()), RC_FILE_SHRUNK);
    // The file stays as the other program left it, 100 or 65535 bytes long. The save neither
    // restores the lost part nor shortens it further.
    EXPECT_TRUE(sameBytes(path, kNew.substr(0, c.cutTo)));
    // When saving to another path, this also shows that no copy.bin was made, not even a partial
    // one.
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"cut.bin"});
    EXPECT_EQ(ByteArrayDestroy(array), 0);
    EXPECT_EQ(ByteStorageDestroy(storage), 0);
}

INSTANTIATE_TEST_SUITE_P(FileSave, CutShort, testing::ValuesIn(kCutShortCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
