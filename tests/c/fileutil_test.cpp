// Files, folders and paths: path rules as tables, then each file operation on a folder the
// test makes.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "envvar.h"
#include "fileutil.h"
#include "ownedstring.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

// Uses stat, which follows symbolic links, so a link to a folder counts as a folder. A path that
// cannot be read gives false, the same as a plain file.
bool isFolder(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The code of the system error errnum.
RC errnoCode(int errnum)
{
    RC code = 0;
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so
    // only compile in functions returning void. If the query fails, the test is marked failed and
    // code is still returned.
    EXPECT_EQ(ErrorQueryErrnoCode(errnum, &code), 0);
    return code;
}

// ---- path names ----------------------------------------------------------------------

struct SplitCase { const char *name, *path, *directory, *base; };

// A trailing slash is dropped before the split: "/a/b/" gives "/a" and "b", not "/a/b" and an
// empty base. Where no folder part is left the directory is ".", and the empty path gives "." for
// both parts. The UTF-8 row checks that multi-byte names come through whole.
const SplitCase kSplitCases[] = {
    {"bare_name", "file.bin", ".", "file.bin"},
    {"trailing_slash", "/a/b/", "/a", "b"},
    {"under_root", "/x", "/", "x"},
    {"root", "/", "/", "/"},
    {"double_slashes", "a//b", "a", "b"},
    {"relative_folder", "dir/", ".", "dir"},
    {"empty", "", ".", "."},
    {"utf8", "/caf\xc3\xa9/\xc3\xbc.txt", "/caf\xc3\xa9", "\xc3\xbc.txt"},
};

class NameSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(NameSplit, FollowsDirnameAndBasename)
{
    const SplitCase &c = GetParam();
    OwnedString path(c.path), directory, base;
    EXPECT_EQ(FileNameSplit(directory.out(), base.out(), path.get()), 0);
    EXPECT_EQ(directory.utf8(), c.directory);
    EXPECT_EQ(base.utf8(), c.base);
    // The path handed in must read the same afterwards. This is worth checking because the POSIX
    // dirname and basename are allowed to modify the buffer they are given.
    EXPECT_EQ(path.utf8(), c.path);
    OwnedString onlyBase;
    // The directory output is optional: with null in its place the base must come out the same as
    // before.
    EXPECT_EQ(FileNameSplit(nullptr, onlyBase.out(), path.get()), 0);
    EXPECT_EQ(onlyBase.utf8(), c.base);
}

// The lambda turns the case's name into the test name, so names must be unique within the table
// and hold only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(FileName, NameSplit, testing::ValuesIn(kSplitCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct ExtensionCase { const char *name, *path, *extension /* null: remove */, *expected; };

// Only the last extension goes: "/a/b.tar.gz" becomes "/a/b.tar". A dot counts only in the last
// component, so "/a.d/b" stays as it is. A trailing slash is lost with the extension, and a new
// extension may come with or without its dot.
const ExtensionCase kExtensionCases[] = {
    {"remove_last", "/a/b.tar.gz", nullptr, "/a/b.tar"},
    {"dot_only_in_folder", "/a.d/b", nullptr, "/a.d/b"},
    {"bare_name", "b.txt", nullptr, "b"},
    {"trailing_slash", "/a/b.txt/", nullptr, "/a/b"},
    {"replace", "b.txt", "bin", "b.bin"},
    {"add_with_dot", "/a/b", ".x", "/a/b.x"},
};

class NameExtension : public testing::TestWithParam<ExtensionCase> {};

TEST_P(NameExtension, ChangesThePathInPlace)
{
    const ExtensionCase &c = GetParam();
    OwnedString path(c.path);
    // Removal is asked for with a null extension, so that branch passes nullptr itself and builds
    // no string. The changed text is then read from the same path object, since the call edits it
    // in place.
    if (c.extension) {
        OwnedString extension(c.extension);
        EXPECT_EQ(FileNameSetExtension(path.get(), extension.get()), 0);
    } else {
        EXPECT_EQ(FileNameSetExtension(path.get(), nullptr), 0);
    }
    EXPECT_EQ(path.utf8(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(FileName, NameExtension, testing::ValuesIn(kExtensionCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct AppendCase { const char *name, *path, *component, *expected; };

// A separator is added only where the path doesn't already end in one. An empty path gets one too,
// so "" and "x" give the absolute "/x", not a relative "x".
const AppendCase kAppendCases[] = {
    {"adds_separator", "/tmp", "x", "/tmp/x"},
    {"keeps_separator", "/tmp/", "x", "/tmp/x"},
    {"empty_path", "", "x", "/x"},
    {"utf8", "/caf\xc3\xa9", "\xc3\xbc", "/caf\xc3\xa9/\xc3\xbc"},
};

class NameAppend : public testing::TestWithParam<AppendCase> {};

TEST_P(NameAppend, JoinsWithOneSeparator)
{
    const AppendCase &c = GetParam();
    OwnedString path(c.path), component(c.component);
    EXPECT_EQ(FileNameAppendPathComponent(path.get(), component.get()), 0);
    EXPECT_EQ(path.utf8(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(FileName, NameAppend, testing::ValuesIn(kAppendCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- folders -------------------------------------------------------------------------

struct CreateCase {
    const char *name;
    const char *existing; // made before: a folder "d", a file "f", or nothing
    const char *path;     // inside the test folder
    // When nonzero, missing parents are made too and a folder that already exists counts as
    // success. With 0 both situations fail, as the rows "existing" and "missing_parent" show.
    int recursive;
    RC rc;
    const char *reason;   // the system's text in the trace, when it fails
};

const CreateCase kCreateCases[] = {
    {"one_new", "", "new", 0, 0, nullptr},
    {"existing", "d", "d", 0, RC_CREATE_DIRECTORY, "File exists"},
    {"missing_parent", "", "m/n", 0, RC_CREATE_DIRECTORY, "No such file or directory"},
    {"three_nested", "", "a/b/c", 1, 0, nullptr},
    {"existing_recursive", "d", "d", 1, 0, nullptr},
    {"under_existing", "d", "d/e/", 1, 0, nullptr},
    {"prefix_is_file", "f", "f/x/y", 1, RC_CREATE_DIRECTORY, "Not a directory"},
};

class CreateDirectory : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateDirectory, MakesTheFolderOrSaysWhy)
{
    const CreateCase &c = GetParam();
    TempFolder folder;
    if (std::string(c.existing) == "d") {
        // Made with 0755, unlike the 0700 expected of new folders, and outside the function under
        // test. ASSERT stops here because the later checks mean nothing without this folder.
        ASSERT_EQ(mkdir(folder.file("d").c_str(), 0755), 0);
    }
    if (std::string(c.existing) == "f")
        folder.write("f", "x");
    const std::string full = folder.file(c.path);
    OwnedString path(full);
    TraceCapture trace;
    EXPECT_EQ(FileCreateDirectory(path.get(), c.recursive), c.rc);
    if (c.rc == 0) {
        EXPECT_TRUE(isFolder(full));
        struct stat status;
        ASSERT_EQ(stat(full.c_str(), &status), 0);
        // The mode is checked only when nothing was there before. In the rows with a folder "d"
        // the target may be that folder itself, which carries the mode given by the test's own
        // mkdir.
        if (std::string(c.existing).empty()) {
            EXPECT_EQ(status.st_mode & 0777, 0700u);
        }
    } else {
        // The message must quote the whole requested path, even where an earlier part is the
        // obstacle: for "f/x/y" the file "f" blocks the way, yet the text names the full path down
        // to "y".
        EXPECT_TRUE(trace.contains("Error creating directory '" + full + "': '" + c.reason + "'"));
        EXPECT_TRUE(trace.contains("Encountered error 'Create directory' ('25')"));
    }
}

INSTANTIATE_TEST_SUITE_P(File, CreateDirectory, testing::ValuesIn(kCreateCases),
                         [](const auto &info) { return std::string(info.param.name); });

// What the callback shares with the test, passed through the void context pointer. The defaults
// let an iteration run to its end: a count of SIZE_MAX is not reached and the result code is 0.
struct Visit {
    std::vector<std::string> paths;
    HSTRING kept = nullptr;
    size_t stopAt = SIZE_MAX;
    RC failWith = 0;
};

RC recordEntry(void *context, HSTRING path, bool *stop)
{
    auto *visit = static_cast<Visit *>(context);
    visit->paths.push_back(OwnedString::text(path));
    // Holds on to the first path only, by taking a reference instead of copying the text. That
    // lets a test read the string after the iteration is over; TearDown gives the reference back.
    if (!visit->kept) {
        EXPECT_EQ(StringCreateReference(&visit->kept, path), 0);
    }
    *stop = visit->paths.size() == visit->stopAt;
    // The code is returned from the first call on, after the path has been recorded, so a failing
    // run still leaves one entry in paths.
    return visit->failWith;
}

class IterateDirectory : public testing::Test {
protected:
    void SetUp() override
    {
        folder.write("a", "1");
        folder.write(".hidden", "2");
        // "sub" has to exist before "sub/deep" can be written into it. The deep file is there to
        // show up if the iteration were to descend.
        ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0700), 0);
        folder.write("sub/deep", "3");
    }
    void TearDown() override
    {
        // kept stays null in tests where the callback isn't called, such as the one with a missing
        // folder, so there is nothing to release then.
        if (visit.kept) {
            EXPECT_EQ(StringDestroy(visit.kept), 0);
        }
    }
    // folderPath is destroyed on return, so whatever a test reads from visit afterwards can't
    // depend on that string object still being there.
    RC iterate(const std::string &path)
    {
        OwnedString folderPath(path);
        return FileIterateDirectory(folderPath.get(), recordEntry, &visit);
    }

    TempFolder folder;
    Visit visit;
};

TEST_F(IterateDirectory, DeliversEveryEntryOnceWithoutDescending)
{
    // The added slash checks that the delivered paths still have a single separator: the expected
    // values are built from the folder's path without it.
    EXPECT_EQ(iterate(folder.path() + "/"), 0);
    // The system lists a folder in no particular order, so the paths are sorted before the
    // comparison. The dot sorts before letters, which puts ".hidden" first. The entries "." and
    // ".." must not appear.
    std::sort(visit.paths.begin(), visit.paths.end());
    const std::vector<std::string> expected = {folder.file(".hidden"), folder.file("a"),
                                               folder.file("sub")};
    EXPECT_EQ(visit.paths, expected);
}

TEST_F(IterateDirectory, KeptPathKeepsItsText)
{
    EXPECT_EQ(iterate(folder.path()), 0);
    ASSERT_EQ(visit.paths.size(), 3u);
    // paths[0] was copied during the callback, while kept is read only now. They agree only if the
    // referenced string wasn't reused or changed for the later entries.
    EXPECT_EQ(OwnedString::text(visit.kept), visit.paths[0]);
}

TEST_F(IterateDirectory, StopFlagEndsAfterOneCall)
{
    // After the first push the size is 1, equal to stopAt, so the callback sets the stop flag.
    // Stopping this way is a normal end, hence the result 0.
    visit.stopAt = 1;
    EXPECT_EQ(iterate(folder.path()), 0);
    EXPECT_EQ(visit.paths.size(), 1u);
}

TEST_F(IterateDirectory, FailingCallbackEndsWithItsCode)
{
    // stopAt is left at its default, so the stop flag stays false and the returned code alone has
    // to end the iteration. The same code must reach the caller unchanged.
    visit.failWith = RC_INCONSISTENT_STATE;
    TraceCapture trace;
    EXPECT_EQ(iterate(folder.path()), RC_INCONSISTENT_STATE);
    EXPECT_EQ(visit.paths.size(), 1u);
}

TEST_F(IterateDirectory, MissingFolderIsAnErrorWithoutCalls)
{
    TraceCapture trace;
    EXPECT_EQ(iterate(folder.file("missing")), errnoCode(ENOENT));
    EXPECT_TRUE(visit.paths.empty());
}

TEST_F(IterateDirectory, RelativeFolderGivesAbsolutePaths)
{
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    // The result is kept and checked only after the working directory is restored. That directory
    // belongs to the whole process, so leaving it changed would affect tests that run later.
    RC rc = iterate("sub");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, 0);
    // The expected path is resolved with realpath because the temporary folder may itself lie
    // behind a symbolic link. Given a null buffer, realpath allocates the result, which is why it
    // is freed below.
    char *real = realpath(folder.file("sub/deep").c_str(), nullptr);
    EXPECT_EQ(visit.paths, std::vector<std::string>{real});
    free(real);
}

// ---- file queries --------------------------------------------------------------------

TEST(File, ExistsFollowsLinks)
{
    TempFolder folder;
    const std::string file = folder.write("f", "x");
    // The target is relative to the folder holding the link, and no file of that name is made
    // there. The link itself exists, yet the query must answer false for it.
    ASSERT_EQ(symlink("missing", folder.file("dangling").c_str()), 0);
    ASSERT_EQ(symlink("f", folder.file("link").c_str()), 0);
    struct Case { std::string path; bool exists; };
    const Case cases[] = {{file, true}, {folder.path(), true}, {folder.file("link"), true},
                          {folder.file("dangling"), false}, {folder.file("none"), false}};
    for (const Case &c : cases) {
        OwnedString path(c.path);
        // Starts as the opposite of the expected answer, so a call that returns 0 without writing
        // the output is caught.
        bool exists = !c.exists;
        EXPECT_EQ(FileQueryExists(path.get(), &exists), 0);
        EXPECT_EQ(exists, c.exists) << c.path;
    }
}

// Local time in a fixed zone for one test; the process zone again afterwards.
class FixedZone {
public:
    // Members are initialised before the constructor body runs, so TZ is already set when tzset
    // reads it.
    FixedZone() { tzset(); }
    ~FixedZone()
    {
        // The variable must be put back before tzset reads it. Left to the normal destruction of
        // members, that would happen after this body, and the process would keep the fixed zone.
        m_zone.reset();
        tzset();
    }

private:
    // An optional, so that the destructor can end the variable's scope early. "UTC0" is a POSIX
    // zone with no offset from UTC and no daylight saving time.
    std::optional<ScopedEnvVar> m_zone{std::in_place, "TZ", "UTC0"};
};

TEST(File, DateBreaksDownLocalTime)
{
    FixedZone zone;
    const time_t before = time(nullptr);
    TempFolder folder;
    const std::string file = folder.write("f", "x");
    // 2021-03-14 15:09:26.535 UTC as modification, a day later as access.
    const struct timespec times[2] = {{1615734566 + 86400, 0}, {1615734566, 535000000}};
    // utimensat takes the access time first and the modification time second. The two differ by
    // 86400 seconds, so mixing them up would show in the day: 15 against 14.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    OwnedString path(file);
    DATETIME created{}, modified{}, accessed{};
    EXPECT_EQ(FileQueryDate(path.get(), &created, &modified, &accessed), 0);
    EXPECT_EQ(modified.Time.cHour, 15);
    EXPECT_EQ(modified.Time.cMinute, 9);
    EXPECT_EQ(modified.Time.cSecond, 26);
    EXPECT_EQ(modified.Date.cDay, 14);
    // Months count from 0, so March is 2, whereas the day counts from 1 and the year is given in
    // full.
    EXPECT_EQ(modified.Date.cMonth, 2);
    EXPECT_EQ(modified.Date.cYear, 2021);
    EXPECT_EQ(modified.cSeconds, 1615734566u);
    EXPECT_EQ(modified.cNanoSeconds, 535000000u);
    EXPECT_EQ(accessed.Date.cDay, 15);
    // utimensat can't set this time, so it is only compared with the clock read before the file
    // was made. The second of slack allows for file timestamps that lag slightly behind.
    EXPECT_GE(created.cSeconds, uint64_t(before) - 1); // made (or changed) by this test
}

// A status that cannot be read is no failure: the dates are left as they were.
TEST(File, DateWithoutStatusWritesNothing)
{
    TempFolder folder;
    const std::string file = folder.write("f", "x");
    ASSERT_EQ(symlink(folder.file("none").c_str(), folder.file("dangling").c_str()), 0);
    const struct { const char *name; std::string path; } cases[] = {
        {"missing", folder.file("missing")},
        {"under_a_file", file + "/x"},
        {"dangling_link", folder.file("dangling")},
    };
    for (const auto &c : cases) {
        OwnedString path(c.path);
        DATETIME untouched{};
        // A marker value that the failed query must leave in all three dates. Zero would not do,
        // since a call that cleared the dates would then go unnoticed.
        untouched.cSeconds = 42;
        DATETIME created = untouched, modified = untouched, accessed = untouched;
        EXPECT_EQ(FileQueryDate(path.get(), &created, &modified, &accessed), 0) << c.name;
        EXPECT_EQ(created.cSeconds, 42u) << c.name;
        EXPECT_EQ(modified.cSeconds, 42u) << c.name;
        EXPECT_EQ(accessed.cSeconds, 42u) << c.name;
    }
}

TEST(File, PermissionsPutOthersBeforeGroup)
{
    TempFolder folder;
    const std::string file = folder.write("f", "x");
    ASSERT_EQ(chmod(file.c_str(), 0754), 0);
    OwnedString path(file);
    FILE_PERMISSIONS p{};
    EXPECT_EQ(FileQueryPermissions(path.get(), &p), 0);
    const bool got[9] = {p.bOwnerRead, p.bOwnerWrite, p.bOwnerExecute, p.bOthersRead,
                         p.bOthersWrite, p.bOthersExecute, p.bGroupRead, p.bGroupWrite,
                         p.bGroupExecute};
    // 0754 gives the owner rwx, the group r-x and others r--. In the array's order of owner,
    // others, group that is 111, 100, 101. Group and others differ only in execute, so flags 5 and
    // 8 are the ones that reveal a swap.
    const bool expected[9] = {true, true, true, true, false, false, true, false, true};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(got[i], expected[i]) << "flag " << i;

    OwnedString missing(folder.file("missing"));
    FILE_PERMISSIONS untouched{};
    // Set beforehand to show that the failing query leaves the structure alone. Here a missing
    // file is an error, unlike in the date and owner queries, which return 0.
    untouched.bGroupWrite = true;
    TraceCapture trace;
    EXPECT_EQ(FileQueryPermissions(missing.get(), &untouched), errnoCode(ENOENT));
    EXPECT_TRUE(untouched.bGroupWrite);
}

TEST(File, OwnerIsTheCreatingUser)
{
    TempFolder folder;
    OwnedString path(folder.write("f", "x"));
    OwnedString user, group;
    int uid = -1, gid = -1;
    EXPECT_EQ(FileQueryOwner(path.get(), user.out(), &uid, group.out(), &gid), 0);
    EXPECT_EQ(uid, int(getuid()));
    EXPECT_EQ(gid, int(getgid()));
    const struct passwd *record = getpwuid(getuid());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(user.utf8(), record->pw_name);
    EXPECT_NE(group.get(), nullptr);
    int onlyUid = -1;
    // Each output may be left out: here only the user id is requested and the rest are null.
    EXPECT_EQ(FileQueryOwner(path.get(), nullptr, &onlyUid, nullptr, nullptr), 0);
    EXPECT_EQ(onlyUid, int(getuid()));

    OwnedString missing(folder.file("missing")), none;
    int untouched = -7;
    // A missing file is reported as success with nothing written: the id keeps its -7 and the name
    // stays null. A caller has to set its outputs beforehand to tell the difference.
    EXPECT_EQ(FileQueryOwner(missing.get(), none.out(), &untouched, nullptr, nullptr), 0);
    EXPECT_EQ(untouched, -7);
    EXPECT_EQ(none.get(), nullptr);
}

TEST(File, ResourceForkOnlyByItsAttributeName)
{
    TempFolder folder;
    const std::string file = folder.write("f", "x");
    // The result is ignored on purpose, as not every file system takes user attributes. Without
    // the attribute the file is simply one with no attribute of that name, and the expected answer
    // is still false.
    setxattr(file.c_str(), "user.other", "v", 1, 0); // where supported: another name only
    for (const std::string &p : {file, folder.file("missing")}) {
        OwnedString path(p);
        // Starts as true so that the query has to write false, for the missing file as well.
        bool has = true;
        EXPECT_EQ(FileQueryHasResourceFork(path.get(), &has), 0);
        EXPECT_FALSE(has) << p;
        EXPECT_EQ(FileQueryHasResourceFork(path.get(), nullptr), 0);
    }
}

// ---- copy and delete -----------------------------------------------------------------

TEST(File, CopyReplacesTheDestinationsData)
{
    TempFolder folder;
    std::string big(3 << 20, '\0');
    // The pattern repeats every 253 bytes. As 253 shares no factor with a power of two, a block of
    // such a size copied to the wrong place or left out would change the contents.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i % 253);
    OwnedString source(folder.write("source", big));
    // The old target is 5 MiB and the source 3 MiB. If the copy only overwrote the beginning, 2
    // MiB of "x" would be left at the end.
    OwnedString target(folder.write("target", std::string(5 << 20, 'x')));
    EXPECT_EQ(FileCopy(target.get(), source.get()), 0);
    EXPECT_EQ(readFile(folder.file("target")), big);
    OwnedString fresh(folder.file("fresh"));
    EXPECT_EQ(FileCopy(fresh.get(), source.get()), 0);
    EXPECT_EQ(readFile(folder.file("fresh")), big);
}

TEST(File, CopyOntoItselfKeepsTheData)
{
    TempFolder folder;
    const std::string file = folder.write("f", "precious");
    // Two ways to name the same file: an equal path in a separate string, and a different spelling
    // with "/./". Comparing the text would catch only the first, and emptying the target before
    // reading would lose the data.
    OwnedString same(file), again(file), other(folder.path() + "/./f");
    EXPECT_EQ(FileCopy(same.get(), again.get()), 0);
    EXPECT_EQ(FileCopy(other.get(), same.get()), 0);
    EXPECT_EQ(readFile(file), "precious");
}

TEST(File, CopyOfMissingSourceFails)
{
    TempFolder folder;
    OwnedString source(folder.file("missing")), target(folder.file("target"));
    TraceCapture trace;
    EXPECT_EQ(FileCopy(target.get(), source.get()), RC_COPY_FILE);
    EXPECT_TRUE(trace.contains("Encountered error 'Copy file' ('61')"));
    // A failed copy must not leave an empty target behind.
    EXPECT_NE(access(folder.file("target").c_str(), F_OK), 0);
}

TEST(File, DeleteRemovesTheEntryAndIgnoresMissingOnes)
{
    TempFolder folder;
    OwnedString file(folder.write("f", "x")), missing(folder.file("missing"));
    EXPECT_EQ(FileDelete(file.get()), 0);
    EXPECT_NE(access(folder.file("f").c_str(), F_OK), 0);
    EXPECT_EQ(FileDelete(missing.get()), 0);
}

// ---- dates ---------------------------------------------------------------------------

DATETIME dateAt(uint64_t seconds, uint64_t nanoseconds, int32_t hour)
{
    DATETIME date{};
    date.cSeconds = seconds;
    date.cNanoSeconds = nanoseconds;
    date.Time.cHour = hour;
    return date;
}

TEST(DateTime, ComparesSecondsThenNanoseconds)
{
    struct Case { const char *name; DATETIME a, b; int order; };
    // Seconds decide first, so 999 nanoseconds in second 1 still come before second 2. Seconds are
    // unsigned: read as signed, UINT64_MAX would be -1 and sort before 1. The broken-down hour
    // plays no part.
    const Case cases[] = {
        {"earlier_second", dateAt(1, 999, 0), dateAt(2, 0, 0), -1},
        {"later_second", dateAt(3, 0, 0), dateAt(2, 5, 0), 1},
        {"nanoseconds_decide", dateAt(2, 4, 0), dateAt(2, 5, 0), -1},
        {"hour_ignored", dateAt(2, 5, 1), dateAt(2, 5, 23), 0},
        {"unsigned_seconds", dateAt(UINT64_MAX, 0, 0), dateAt(1, 0, 0), 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CompareDateTime(&c.a, &c.b), c.order) << c.name;
        // The callback form takes the same two addresses, directly to the dates, and must give the
        // same order.
        EXPECT_EQ(CompareDateTimeCallback(&c.a, &c.b), c.order) << c.name;
    }
}

} // namespace
