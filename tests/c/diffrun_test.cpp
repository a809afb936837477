// diffrun end to end: files made here, compared by the program, checked against cmp.
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "difftest.h"
#include "fifowatch.h"
#include "tempfolder.h"

namespace {

// What one run of the program leaves behind: the helper diffrun fills it, runsIn turns its lines
// into stretches, and the tests check those against the bytes they wrote. The status stays -1
// unless the command ends by a normal exit, a value no test here expects.
struct Output {
    int status = -1;
    std::vector<std::string> lines;
};

// The program's standard output, or with errors true its standard error.
Output diffrun(const std::string &arguments, bool errors = false)
{
    // The arguments reach the shell unquoted, so a path holding a space would split into two
    // arguments.
    Output out;
    // The order of the redirections matters for errors: 2>&1 first points standard error at the
    // pipe, then standard output alone is discarded. The other way round both would end in
    // /dev/null.
    const std::string command = std::string(QUILVAR_DIFFRUN) + " " + arguments +
                                (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
    FILE *pipe = popen(command.c_str(), "r");
    // A fatal ASSERT needs a function returning void, so a failed popen is recorded here and the
    // function returns by hand with status -1.
    EXPECT_NE(pipe, nullptr);
    if (!pipe)
        return out;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        // Only a trailing newline is dropped, so a last line without one is kept whole. A line of
        // more than 4095 characters would arrive as several entries.
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        out.lines.push_back(line);
    }
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Picks the stretches out of the output by the number of fields sscanf converts: "equal 2" becomes
// E(2) and "changed 0 2" becomes C(0, 2). Statistics and row lines match neither pattern and are
// skipped.
std::vector<Stretch> runsIn(const Output &out)
{
    std::vector<Stretch> runs;
    for (const std::string &line : out.lines) {
        unsigned long long a = 0, b = 0;
        if (sscanf(line.c_str(), "equal %llu", &a) == 1)
            runs.push_back(E(a));
        else if (sscanf(line.c_str(), "changed %llu %llu", &a, &b) == 2)
            runs.push_back(C(a, b));
    }
    return runs;
}

// The net growth from reference to candidate: changed runs of 1 to 1 and 0 to 2 give 0 + 2 = 2.
// Deletions subtract, so a net loss would wrap to a huge unsigned value and fail the comparison.
uint64_t insertedBytes(const std::vector<Stretch> &runs)
{
    int64_t extra = 0;
    for (const Stretch &run : runs)
        if (run.type == 'C')
            extra += int64_t(run.cand) - int64_t(run.ref);
    return uint64_t(extra);
}

TEST(Diffrun, SystemBinaryWithAChangedByteAndSixteenInsertedOnes)
{
    TempFolder folder;
    const Bytes original = readBytes("/bin/ls");
    ASSERT_GT(original.size(), 100000u);
    Bytes patched = original;
    // Flipping all bits makes the byte differ whatever its value, so exactly 5000 equal bytes come
    // before it.
    patched[5000] ^= 0xFF;
    const Bytes inserted(16, 0xA5);
    patched.insert(patched.begin() + 60000, inserted.begin(), inserted.end());
    const std::string a = folder.file("ls"), b = folder.file("ls.patched");
    writeBytes(a, original);
    writeBytes(b, patched);

    // The plain algorithm works position by position as cmp does, so its changed positions must be
    // the very ones cmp lists.
    const Output simple = diffrun("--algorithm bytebybyte " + a + " " + b);
    ASSERT_EQ(simple.status, 0);
    const std::vector<Stretch> simpleRuns = runsIn(simple);
    EXPECT_EQ(brokenInvariant(simpleRuns, original, patched), "");
    EXPECT_EQ(changedPositions(simpleRuns, original.size()), cmpPositions(a, b));
    // rfind with position 0 tests for a prefix. Without --bpl the statistics are the last line
    // printed.
    EXPECT_EQ(simple.lines.back().rfind("Insertions: ", 0), 0u) << simple.lines.back();

    const Output advanced = diffrun(a + " " + b);
    ASSERT_EQ(advanced.status, 0);
    const std::vector<Stretch> runs = runsIn(advanced);
    EXPECT_EQ(brokenInvariant(runs, original, patched), "");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().type, 'E');
    // The original has size - 60000 bytes after the insertion point, so this lets the last equal
    // run begin up to 2000 bytes late. The size check above keeps the subtraction from wrapping.
    EXPECT_GT(runs.back().ref, original.size() - 62000) << "realigned after the insertion";
    // The flipped byte replaces one byte by one and adds nothing, which leaves the 16 inserted
    // ones.
    EXPECT_EQ(insertedBytes(runs), 16u);
    EXPECT_EQ(runs.front(), E(5000));
}

TEST(Diffrun, FourKibibyteInsertionIsFoundWhereCmpSeesEverythingShifted)
{
    TempFolder folder;
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937_64 rng(4096);
    const Bytes original = randomBytes(rng, 8u << 20);
    Bytes patched = original;
    const Bytes inserted = randomBytes(rng, 4096);
    const size_t at = 4u << 20;
    patched.insert(patched.begin() + long(at), inserted.begin(), inserted.end());
    const std::string a = folder.file("big"), b = folder.file("big.inserted");
    writeBytes(a, original);
    writeBytes(b, patched);
    const Output out = diffrun(a + " " + b);
    ASSERT_EQ(out.status, 0);
    const std::vector<Stretch> runs = runsIn(out);
    EXPECT_EQ(brokenInvariant(runs, original, patched), "");
    EXPECT_EQ(insertedBytes(runs), 4096u);
    ASSERT_EQ(runs.back().type, 'E');
    // 4 MiB of the original follow the insertion; the final equal run must cover them but for 16
    // KiB, that is at least 4177920 bytes.
    EXPECT_GE(runs.back().ref, original.size() - at - (16u << 10));
    // Random bytes set against shifted ones agree about once in 256, so about 99.6 % of the 4 MiB
    // differ, just above the 99 % asked for.
    EXPECT_GT(cmpPositions(a, b).size(), (original.size() - at) * 99 / 100)
        << "cmp compares shifted bytes";
}

TEST(Diffrun, SparseGibibyteFilesWithTenPatchedBytes)
{
    TempFolder folder;
    const std::string a = folder.file("zero"), b = folder.file("zero.patched");
    // The files are nearly all holes, so two of 1 GiB take little disk space.
    const std::string make = "truncate -s 1G " + a + " && cp --sparse=always " + a + " " + b;
    ASSERT_EQ(system(make.c_str()), 0);
    std::mt19937_64 rng(10);
    for (int k = 0; k < 10; ++k) {
        // Without conv=notrunc dd would cut the file off at the seek position, and the two lengths
        // would no longer agree.
        const std::string patch = "printf 'Q' | dd of=" + b + " bs=1 seek=" +
                                  std::to_string(rng() % (1ull << 30)) +
                                  " conv=notrunc status=none";
        ASSERT_EQ(system(patch.c_str()), 0);
    }
    for (const char *algorithm : {"bytebybyte", "advanced"}) {
        const Output out = diffrun(std::string("--algorithm ") + algorithm + " " + a + " " + b);
        ASSERT_EQ(out.status, 0) << algorithm;
        const std::vector<Stretch> runs = runsIn(out);
        // Ten isolated patches divide the file into at most 21 alternating stretches; the wider
        // limits allow for patches reported together or equal stretches split up.
        EXPECT_GE(runs.size(), 10u) << algorithm;
        EXPECT_LE(runs.size(), 99u) << algorithm;
        // Whatever the split, the runs must add up to the full length on each side, with no byte
        // skipped or counted twice.
        uint64_t r = 0, c = 0;
        for (const Stretch &run : runs)
            r += run.ref, c += run.cand;
        EXPECT_EQ(r, 1ull << 30) << algorithm;
        EXPECT_EQ(c, 1ull << 30) << algorithm;
    }
}

TEST(Diffrun, PrintsRowsAndCellStatesOfBothPanes)
{
    TempFolder folder;
    const std::string a = folder.write("a", "abcdefgh"), b = folder.write("b", "abXdefgh12");
    const Output out = diffrun("--bpl 4 " + a + " " + b);
    ASSERT_EQ(out.status, 0);
    // The seven equal bytes count on both sides, giving 14 matched; c, X, 1 and 2 are the 4
    // unmatched. An entry is a stretch index plus an offset into it: row 1 starts at e, one byte
    // into the stretch "defg", hence 2+1.
    const std::vector<std::string> expected = {
        "equal 2",
        "changed 1 1",
        "equal 4",
        "equal 1",
        "changed 0 2",
        "Insertions: 1   |   Deletions: 0   |   Changes: 1   |   Matched: 14   |   Unmatched: 4"
        "   |   Time: 0.000 s",
        "row 0 ref 0 cand 0 entry 0+0 3343 3343",
        "row 1 ref 4 cand 4 entry 2+1 3333 3333",
        "row 2 ref 8 cand 8 entry 4+0 7700 5500",
    };
    ASSERT_EQ(out.lines.size(), expected.size());
    const size_t statistics = 5; // its time varies
    for (size_t k = 0; k < expected.size(); ++k) {
        // The statistics line is compared only up to its time; npos makes substr take the other
        // lines whole.
        const size_t compared = k == statistics ? expected[k].rfind("0.000 s") : std::string::npos;
        EXPECT_EQ(out.lines[k].substr(0, compared), expected[k].substr(0, compared));
    }
}

struct UsageCase {
    const char *name;
    const char *arguments;
    int status;
};
// Status 2 stands for a command line that is refused, 1 for a file that cannot be read. Algorithm
// ids are accepted as numbers too, 7 but not 8.
const UsageCase kUsageCases[] = {
    {"no_files", "", 2},
    {"one_file", "/bin/ls", 2},
    {"unknown_algorithm", "--algorithm fastest /bin/ls /bin/ls", 2},
    {"algorithm_id_8", "--algorithm 8 /bin/ls /bin/ls", 2},
    {"width_0", "--bpl 0 /bin/ls /bin/ls", 2},
    {"unknown_option", "--color /bin/ls /bin/ls", 2},
    {"missing_file", "/bin/ls /nonexistent/file", 1},
    {"identical_by_id", "--algorithm 7 /bin/ls /bin/ls", 0},
};

class DiffrunUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(DiffrunUsage, EndsWithTheStatus)
{
    EXPECT_EQ(diffrun(GetParam().arguments).status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Diffrun, DiffrunUsage, testing::ValuesIn(kUsageCases),
                         [](const auto &i) { return std::string(i.param.name); });

// Anything but a regular file is refused by name and kind, never read as an empty file nor
// waited on.
struct RefusedFile {
    const char *name;
    const char *kind;
    // Takes the folder as a parameter because the table is built before any test has made one;
    // returns the path to hand to the program.
    std::function<std::string(const TempFolder &)> make;
};
// /dev/zero has no end and opening a pipe for reading waits for a writer, so a program that did
// not check the kind first could hang here.
const RefusedFile kRefusedFiles[] = {
    {"char_device", "character device", [](const TempFolder &) { return "/dev/zero"; }},
    {"folder", "folder", [](const TempFolder &folder) { return folder.path(); }},
    {"fifo", "named pipe", [](const TempFolder &folder) {
         const std::string path = folder.file("fifo");
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
         return path;
     }},
};

class DiffrunRefuses : public testing::TestWithParam<RefusedFile> {};

TEST_P(DiffrunRefuses, NamesTheFileAndItsKind)
{
    TempFolder folder;
    const std::string path = GetParam().make(folder);
    // Comes after make, so that the pipe already exists in the fifo case; in the other cases
    // nothing has that name.
    FifoWatch watch(folder.file("fifo"));
    // The refused file stands once in each position, since both arguments need the check.
    for (const std::string &arguments : {"/bin/ls " + path, path + " /bin/ls"}) {
        const Output out = diffrun(arguments, true);
        EXPECT_EQ(out.status, 1) << arguments;
        ASSERT_EQ(out.lines.size(), 1u) << arguments;
        EXPECT_EQ(out.lines[0], "diffrun: " + path + " is a " + GetParam().kind + ", not a file");
    }
    // Asked after both runs: the right message is not enough if the program opened the pipe on the
    // way to it.
    EXPECT_FALSE(watch.sawAReader());
}

INSTANTIATE_TEST_SUITE_P(Diffrun, DiffrunRefuses, testing::ValuesIn(kRefusedFiles),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace
