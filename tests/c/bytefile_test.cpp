// Storages over files: reads on demand, short and failed reads, a sparse 4 GiB file, writing
// arrays to streams, saving over the source file, saving a range of a file, copies with progress and cancel, and find
// over files, their edits, their mapping's border and a file cut short before or during a find.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bytearrayfixture.h"
#include "fileutil.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace
{

using V = std::vector<uint8_t>;

const uint64_t kKiB = 1024, kMiB = 1024 * kKiB, kReadSize = 4 * kMiB;

// A file storage over a stream opened for reading; the storage holds the only stream reference.
BYTESTORAGE *fileStorage(const std::string &path)
{
    GIO *stream = nullptr;
    EXPECT_EQ(GioCreateFile(&stream), 0);
    EXPECT_EQ(GioOpenFile(stream, GIO_OPEN_READ, path.c_str()), 0);
    BYTESTORAGE *storage = nullptr;
    EXPECT_EQ(ByteStorageCreateFromFile(&storage, stream), 0);
    EXPECT_EQ(GioDestroy(stream), 0);
    return storage;
}

// An array over one whole file storage.
struct FileArray {
    BYTEARRAY *array = nullptr;
    BYTESTORAGE *storage = nullptr;
    explicit FileArray(const std::string &path)
    {
        ByteArrayCreate(&array);
        storage = fileStorage(path);
        EXPECT_EQ(ByteArrayAppend(array, storage), 0);
    }
    ~FileArray()
    {
        EXPECT_EQ(ByteArrayDestroy(array), 0);
        EXPECT_EQ(ByteStorageDestroy(storage), 0);
    }
    FileArray(const FileArray &) = delete;
    FileArray &operator=(const FileArray &) = delete;
};

// The bytes written into a memory stream by write(stream).
template <class Write> V writtenToMemory(Write write, RC expected = 0)
{
    GIO *stream = nullptr;
    GioCreateMem(&stream);
    GioOpen(stream, GIO_OPEN_WRITE | GIO_OPEN_READ, nullptr);
    EXPECT_EQ(write(stream), expected);
    BYTEBUFFER *data = nullptr;
    GioQueryMemBufferRef(stream, &data);
    V out(data->pEntries, data->pEntries + data->cUsedEntries);
    GioDestroy(stream);
    return out;
}

TEST(FileStorage, ReadsThroughViewsAndKeepsItsKind)
{
    TempFolder dir;
    const V content = counting(300000, 1); // more than one cached block
    FileArray f(dir.write("data", asText(content)));
    BYTE_STORAGE_TYPE type = -1;
    ByteStorageQueryType(f.storage, &type);
    EXPECT_EQ(type, BYTE_STORAGE_FILE);
    EXPECT_EQ(bytesOf(f.array), content);
    BYTEVIEW *view = nullptr;
    ByteViewCreate(&view, f.array);
    for (uint64_t pos : {0ull, 131070ull, 299996ull}) { // inside, across a block border, at end
        BYTEARRAYRANGE range = {pos, 4};
        const BYTE *data = nullptr;
        ASSERT_EQ(ByteViewAccess(view, &range, &data), 0);
        EXPECT_EQ(V(data, data + 4),
                  V(content.begin() + int64_t(pos), content.begin() + int64_t(pos) + 4));
    }
    ByteViewDestroy(view);
}

struct FileReadCase {
    const char *name;
    BYTEARRAYRANGE storageRange; /* of a 10-byte file */
    RC rc;
    V bytes;
    const char *trace;
};
const FileReadCase kFileReads[] = {
    {"inside", {2, 3}, 0, {2, 3, 4}, nullptr},
    {"short_read_fails", {8, 4}, RC_FILE_READ, {}, "Error reading '4' bytes from file"},
    {"at_end_of_file", {10, 2}, RC_FILE_READ, {}, nullptr},
    {"after_end_of_file", {20, 2}, RC_FILE_READ, {}, nullptr},
};
class FileRead : public testing::TestWithParam<FileReadCase>
{
};
TEST_P(FileRead, ReadsWhatTheFileHas)
{
    const FileReadCase &c = GetParam();
    TempFolder dir;
    BYTESTORAGE *storage = fileStorage(dir.write("ten", asText(counting(10))));
    MemoryArray f({0xEE, 0xEE, 0xEE, 0xEE}); // a dirty read buffer first
    BYTEARRAYRANGE range = c.storageRange;
    ASSERT_EQ(ByteArrayInsertRange(f.array, 4, &range, storage), 0);
    ByteStorageDestroy(storage);
    TraceCapture trace;
    BYTEVIEW *view = nullptr;
    ByteViewCreate(&view, f.array);
    BYTEARRAYRANGE all = {0, 4 + c.storageRange.Length};
    const BYTE *data = nullptr;
    ASSERT_EQ(ByteViewAccess(view, &all, &data), c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(V(data + 4, data + all.Length), c.bytes);
    }
    if (c.trace) {
        EXPECT_TRUE(trace.contains(c.trace));
    }
    ByteViewDestroy(view);
}
INSTANTIATE_TEST_SUITE_P(FileStorage, FileRead, testing::ValuesIn(kFileReads),
                         caseName<FileReadCase>);

// Two threads, each with its own view, read random ranges of one file storage at once; the
// storage's lock keeps its stream and block cache whole.
TEST(FileStorage, ViewsOnTwoThreadsReadOneFile)
{
    TempFolder dir;
    const V content = counting(1 << 20, 5);
    FileArray f(dir.write("shared", asText(content)));
    std::vector<int> mismatches(2, 0);
    BYTEVIEW *views[2] = {}; // made here: reference counts are not for two threads
    ByteViewCreate(&views[0], f.array);
    ByteViewCreate(&views[1], f.array);
    auto reader = [&](int which) {
        BYTEVIEW *view = views[which];
        std::mt19937_64 rng(uint64_t(which) + 1);
        for (int i = 0; i < 2000; ++i) {
            const uint64_t pos = rng() % (content.size() - 300), len = 1 + rng() % 300;
            BYTEARRAYRANGE range = {pos, len};
            const BYTE *data = nullptr;
            if (ByteViewAccess(view, &range, &data) != 0 ||
                !std::equal(data, data + len, content.begin() + int64_t(pos)))
                mismatches[size_t(which)]++;
        }
    };
    std::thread first(reader, 0), second(reader, 1);
    first.join();
    second.join();
    ByteViewDestroy(views[0]);
    ByteViewDestroy(views[1]);
    EXPECT_EQ(mismatches, std::vector<int>({0, 0}));
}

TEST(FileStorage, FirstOfTwoReferencesLeavesItUsable)
{
    TempFolder dir;
    BYTESTORAGE *storage = fileStorage(dir.write("abc", "abc")), *second = nullptr;
    ByteStorageCreateReference(&second, storage);
    EXPECT_EQ(ByteStorageDestroy(storage), 0);
    BYTEARRAYLENGTH length = 0;
    EXPECT_EQ(ByteStorageQueryLength(second, &length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(ByteStorageDestroy(second), 0);
}

// A sparse 4 GiB file with a few planted bytes: opening reads nothing, the bytes come back.
TEST(FileStorage, SparseFourGibibyteFileOpensAndReadsPlantedBytes)
{
    TempFolder dir;
    const std::string path = dir.path() + "/sparse";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const uint64_t size = 4ull << 30, planted = (3ull << 30) + 512;
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    ASSERT_EQ(pwrite(fd, "PLANTED", 7, off_t(planted)), 7);
    close(fd);
    FileArray f(path);
    BYTEARRAYLENGTH length = 0;
    ByteArrayQueryLength(f.array, &length);
    EXPECT_EQ(length, size);
    EXPECT_EQ(pieceLengths(f.array), std::vector<uint64_t>({size}));
    BYTEVIEW *view = nullptr;
    ByteViewCreate(&view, f.array);
    BYTEARRAYRANGE range = {planted - 1, 9};
    const BYTE *data = nullptr;
    ASSERT_EQ(ByteViewAccess(view, &range, &data), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), 9), std::string("\0PLANTED\0", 9));
    const BYTE byte = 'X';
    ASSERT_EQ(ByteArrayInsertBytes(f.array, planted, &byte, 1), 0); // an edit reads nothing
    ASSERT_EQ(ByteViewAccess(view, &range, &data), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), 9), std::string("\0XPLANTED", 9));
    ByteViewDestroy(view);
}

TEST(ByteArray, WriteToFileWritesEveryPieceInOrder)
{
    TempFolder dir;
    FileArray f(dir.write("src", "abcd"));
    const BYTE typed[] = {'1', '2'};
    ByteArrayInsertBytes(f.array, 2, typed, 2);
    EXPECT_EQ(writtenToMemory([&](GIO *s) { return ByteArrayWriteToFile(f.array, s); }),
              V({'a', 'b', '1', '2', 'c', 'd'}));
    MemoryArray empty({});
    EXPECT_TRUE(
        writtenToMemory([&](GIO *s) { return ByteArrayWriteToFile(empty.array, s); }).empty());
}

TEST(ByteArray, SavingOverTheSourceKeepsModeAndLeavesNoTemporaryFile)
{
    TempFolder dir;
    const std::string path = dir.write("doc.bin", "abcdef");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    FileArray f(path);
    const BYTE typed[] = {'X', 'Y'};
    ByteArrayInsertBytes(f.array, 3, typed, 2);
    BYTEARRAYRANGE cut = {0, 1};
    ByteArrayDeleteRange(f.array, &cut);
    const V edited = {'b', 'c', 'X', 'Y', 'd', 'e', 'f'};
    ASSERT_EQ(ByteArraySaveToPath(f.array, path.c_str()), 0);
    EXPECT_EQ(fileBytes(path), edited);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>({"doc.bin"}));
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(bytesOf(f.array), edited); // the storage still reads the old file
}

// A file larger than the copy and write-back blocks, edited across their edges, saves whole.
TEST(ByteArray, SavingALargeEditedFileWritesEveryByte)
{
    TempFolder dir;
    std::string bytes(size_t(20) << 20, '\0');
    uint32_t x = 7;
    for (char &c : bytes) {
        x = x * 1103515245 + 12345;
        c = char(x >> 24);
    }
    FileArray f(dir.write("large.bin", bytes));
    V model(bytes.begin(), bytes.end());
    const BYTE typed[] = {'Q', 'V'};
    for (uint64_t at : {uint64_t(GIO_COPY_BLOCK) - 1, uint64_t(8) << 20, uint64_t(13) << 20, uint64_t(0)}) {
        ASSERT_EQ(ByteArrayInsertBytes(f.array, at, typed, 2), 0);
        model.insert(model.begin() + ptrdiff_t(at), typed, typed + 2);
    }
    BYTEARRAYRANGE cut = {(uint64_t(8) << 20) - 100, 300};
    ASSERT_EQ(ByteArrayDeleteRange(f.array, &cut), 0);
    model.erase(model.begin() + ptrdiff_t(cut.Pos), model.begin() + ptrdiff_t(cut.Pos + cut.Length));
    const std::string saved = dir.path() + "/saved.bin";
    ASSERT_EQ(ByteArraySaveToPath(f.array, saved.c_str()), 0);
    EXPECT_TRUE(fileBytes(saved) == model);
}

struct RangeSaveCase {
    const char *name;
    bool edited;          /* "EDIT!" inserted at 9 MiB + 1 */
    bool memorySource;    /* the storage reads a memory stream: no file to copy from */
    bool otherFileSystem; /* saved on /dev/shm, where the kernel does not copy from the folder */
};
const RangeSaveCase kRangeSaves[] = {
    {"file_range", false, false, false},
    {"edited_piece_in_the_middle", true, false, false},
    {"memory_stream_source", true, true, false},
    {"other_file_system", true, false, true},
};
class RangeSave : public testing::TestWithParam<RangeSaveCase>
{
};
// A range of a 20 MiB file, saved as the selection is (copied through a temporary file), is
// the range Python cuts from the same bytes, compared by cmp.
TEST_P(RangeSave, SavesTheRangePythonCuts)
{
    const RangeSaveCase &c = GetParam();
    TempFolder dir;
    std::string folder = dir.path();
    if (c.otherFileSystem) {
        char made[] = "/dev/shm/rangesave.XXXXXX";
        ASSERT_TRUE(mkdtemp(made)) << "no /dev/shm";
        folder = made;
    }
    std::string bytes(size_t(20) << 20, '\0');
    std::mt19937 random(28);
    for (char &b : bytes)
        b = char(random());
    const std::string source = dir.write("source.bin", bytes);
    GIO *stream = nullptr;
    ASSERT_EQ(c.memorySource ? GioCreateMem(&stream) : GioCreateFile(&stream), 0);
    if (c.memorySource) {
        ASSERT_EQ(GioOpen(stream, GIO_OPEN_READ | GIO_OPEN_WRITE, nullptr), 0);
        ASSERT_EQ(GioSetMemData(stream, bytes.data(), bytes.size()), 0);
    } else {
        ASSERT_EQ(GioOpenFile(stream, GIO_OPEN_READ, source.c_str()), 0);
    }
    BYTESTORAGE *storage = nullptr;
    ASSERT_EQ(ByteStorageCreateFromFile(&storage, stream), 0);
    ASSERT_EQ(GioDestroy(stream), 0);
    BYTEARRAY *array = nullptr;
    ByteArrayCreate(&array);
    ASSERT_EQ(ByteArrayAppend(array, storage), 0);
    ASSERT_EQ(ByteStorageDestroy(storage), 0);
    const int64_t insertAt = c.edited ? int64_t(9 * kMiB + 1) : -1;
    if (c.edited) {
        ASSERT_EQ(ByteArrayInsertBytes(array, uint64_t(insertAt), reinterpret_cast<const BYTE *>("EDIT!"), 5), 0);
    }
    struct Save {
        BYTEVIEW *view;
        BYTEARRAYRANGE range;
    } save = {nullptr, {kMiB + 7, 17 * kMiB + 3}};
    ASSERT_EQ(ByteViewCreate(&save.view, array), 0);
    const std::string saved = folder + "/saved.bin", expected = dir.file("expected.bin");
    ASSERT_EQ(FileSaveThroughTemporary(
                  saved.c_str(),
                  [](void *context, GIO *out) {
                      auto *s = static_cast<Save *>(context);
                      return ByteViewCopyToFile(s->view, &s->range, out, nullptr, nullptr);
                  },
                  &save),
              0);
    const std::string cut = "/usr/bin/python3 -c \"import sys\n"
                            "d = open(sys.argv[1], 'rb').read()\n"
                            "i, a, n = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
                            "d = d[:i] + b'EDIT!' + d[i:] if i >= 0 else d\n"
                            "open(sys.argv[5], 'wb').write(d[a:a + n])\" " +
                            source + " " + std::to_string(insertAt) + " " +
                            std::to_string(save.range.Pos) + " " + std::to_string(save.range.Length) +
                            " " + expected;
    ASSERT_EQ(system(cut.c_str()), 0);
    EXPECT_EQ(system(("cmp " + expected + " " + saved).c_str()), 0);
    EXPECT_EQ(ByteViewDestroy(save.view), 0);
    EXPECT_EQ(ByteArrayDestroy(array), 0);
    if (c.otherFileSystem) {
        unlink(saved.c_str());
        rmdir(folder.c_str());
    }
}
INSTANTIATE_TEST_SUITE_P(ByteView, RangeSave, testing::ValuesIn(kRangeSaves),
                         caseName<RangeSaveCase>);

TEST(ByteArray, FailedSaveRemovesItsTemporaryFile)
{
    TempFolder dir;
    const std::string path = dir.path() + "/missing/doc.bin";
    MemoryArray f({1, 2, 3});
    EXPECT_EQ(ByteArraySaveToPath(f.array, path.c_str()), RC_FILE_OPEN);
    const std::string target = dir.path() + "/folder";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0); // only a regular file is replaced
    EXPECT_EQ(ByteArraySaveToPath(f.array, target.c_str()), RC_FILE_OPEN);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>({"folder"}));
    rmdir(target.c_str());
}

struct ProgressLog {
    std::vector<double> percents;
    bool cancel = false;
    static RC callback(void *context, double percent, bool *cancel)
    {
        auto *self = static_cast<ProgressLog *>(context);
        self->percents.push_back(percent);
        *cancel = self->cancel;
        return 99; // ignored by copies
    }
};

struct CopyCase {
    const char *name;
    bool wholeArray;
    BYTEARRAYRANGE range;
    bool cancel;
    RC rc;
    V bytes;
    std::vector<double> percents;
};
const CopyCase kCopies[] = {
    {"three_bytes", false, {1, 3}, false, 0, {2, 3, 4}, {0, 100}},
    {"whole_array", true, {}, false, 0, {1, 2, 3, 4, 5}, {0, 100}},
    {"empty_range", false, {2, 0}, false, 0, {}, {100}},
    {"canceled", false, {1, 3}, true, RC_CANCELED, {}, {0, 0}},
    {"past_end", false, {4, 3}, false, RC_OUT_OF_RANGE, {}, {0, 0}},
};
class CopyToFile : public testing::TestWithParam<CopyCase>
{
};
TEST_P(CopyToFile, WritesRangeWithProgress)
{
    const CopyCase &c = GetParam();
    MemoryArray f({1, 2});
    BYTESTORAGE *more = memoryStorage({3, 4, 5});
    ByteArrayAppend(f.array, more);
    ByteStorageDestroy(more);
    BYTEVIEW *view = nullptr;
    ByteViewCreate(&view, f.array);
    ProgressLog log;
    log.cancel = c.cancel;
    const BYTEARRAYRANGE range = c.range;
    EXPECT_EQ(writtenToMemory(
                  [&](GIO *s) {
                      return ByteViewCopyToFile(view, c.wholeArray ? nullptr : &range, s,
                                                ProgressLog::callback, &log);
                  },
                  c.rc),
              c.bytes);
    EXPECT_EQ(log.percents, c.percents);
    ByteViewDestroy(view);
}
INSTANTIATE_TEST_SUITE_P(ByteView, CopyToFile, testing::ValuesIn(kCopies), caseName<CopyCase>);

// A file cut short under its storage: a copy of a range of it, to memory and to a file (the
// kernel's copy), writes what is left and fails as a read, instead of writing zeros for what
// is gone.
TEST(ByteView, CopyOfAFileCutShortFailsAsARead)
{
    TempFolder dir;
    const V content = counting(size_t(kMiB), 3);
    const std::string path = dir.write("cut.bin", asText(content));
    FileArray f(path);
    ASSERT_EQ(truncate(path.c_str(), off_t(kMiB / 2)), 0);
    BYTEVIEW *view = nullptr;
    ByteViewCreate(&view, f.array);
    const BYTEARRAYRANGE range = {kMiB / 4, kMiB / 2};
    const V left(content.begin() + long(kMiB / 4), content.begin() + long(kMiB / 2));
    TraceCapture trace;
    auto copy = [&](GIO *s) { return ByteViewCopyToFile(view, &range, s, nullptr, nullptr); };
    EXPECT_TRUE(writtenToMemory(copy, RC_FILE_READ) == left);
    const std::string saved = dir.file("saved.bin");
    GIO *out = nullptr;
    ASSERT_EQ(GioCreateFile(&out), 0);
    ASSERT_EQ(GioOpenFile(out, GIO_OPEN_CREATE | GIO_OPEN_WRITE, saved.c_str()), 0);
    EXPECT_EQ(copy(out), RC_FILE_READ);
    ASSERT_EQ(GioDestroy(out), 0);
    EXPECT_TRUE(fileBytes(saved) == left);
    ByteViewDestroy(view);
}

// Find reads a file storage a few MiB at a time: needles across a read border, across the border
// of two file storages and across a later read border are all found, in order, as memmem finds
// them in the same bytes in memory.
TEST(ByteView, FindOverFileStoragesLosesNoHitAtBorders)
{
    const uint64_t mib = 1 << 20, size = 5 * mib;
    const V needle = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
    const uint64_t placed[] = {4 * mib - 3, size - 4, 8 * mib - 5, 2 * size - needle.size()};
    V whole(2 * size, 0);
    for (uint64_t at : placed)
        std::copy(needle.begin(), needle.end(), whole.begin() + long(at));
    TempFolder dir;
    const std::string first = dir.write("a.bin", std::string(whole.begin(), whole.begin() + long(size)));
    const std::string second = dir.write("b.bin", std::string(whole.begin() + long(size), whole.end()));
    FileArray f(first);
    BYTESTORAGE *tail = fileStorage(second);
    ASSERT_EQ(ByteArrayAppend(f.array, tail), 0);
    ASSERT_EQ(ByteStorageDestroy(tail), 0);
    BYTEVIEW *view = nullptr;
    ASSERT_EQ(ByteViewCreate(&view, f.array), 0);
    std::vector<uint64_t> found, expected;
    for (const uint8_t *from = whole.data();;) {
        auto *hit = static_cast<const uint8_t *>(
            memmem(from, size_t(whole.data() + whole.size() - from), needle.data(), needle.size()));
        if (!hit)
            break;
        expected.push_back(uint64_t(hit - whole.data()));
        from = hit + 1;
    }
    FIND_PARAMS p = {};
    p.type = FIND_TYPE_HEX;
    p.pattern = {needle.size(), needle.size(), 1, 256, const_cast<uint8_t *>(needle.data())};
    for (uint64_t start = 0; start < whole.size();) {
        p.start = start;
        p.length = whole.size() - start;
        BYTEARRAYRANGE hit = {0, 0};
        bool any = false;
        ASSERT_EQ(ByteViewFind(view, &p, &hit, &any), 0);
        if (!any)
            break;
        found.push_back(hit.Pos);
        start = hit.Pos + 1;
    }
    EXPECT_EQ(found, std::vector<uint64_t>(std::begin(placed), std::end(placed)));
    EXPECT_EQ(found, expected);
    EXPECT_EQ(ByteViewDestroy(view), 0);
}

FIND_PARAMS hexFind(const V &needle, uint64_t start, uint64_t length)
{
    FIND_PARAMS p = {};
    p.type = FIND_TYPE_HEX;
    p.start = start;
    p.length = length;
    p.pattern = {needle.size(), needle.size(), 1, 256, const_cast<uint8_t *>(needle.data())};
    return p;
}

// Every start of needle in the view, each search starting after the last hit; *rc is the
// first failing search's code.
std::vector<uint64_t> everyHit(BYTEVIEW *view, const V &needle, RC *rc)
{
    BYTEARRAYLENGTH total = 0;
    EXPECT_EQ(ByteViewQueryLength(view, &total), 0);
    std::vector<uint64_t> hits;
    *rc = 0;
    for (uint64_t start = 0; start < total;) {
        const FIND_PARAMS p = hexFind(needle, start, total - start);
        BYTEARRAYRANGE hit = {0, 0};
        bool found = false;
        if ((*rc = ByteViewFind(view, &p, &hit, &found)) != 0 || !found)
            break;
        hits.push_back(hit.Pos);
        start = hit.Pos + 1;
    }
    return hits;
}

// Every start of needle in the file at path, as Python's bytes.find gives them.
std::vector<uint64_t> pythonHits(const std::string &path, const V &needle)
{
    std::string hex;
    for (uint8_t b : needle) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    const std::string command = "/usr/bin/python3 -c \"import sys\n"
                                "data = open(sys.argv[1], 'rb').read()\n"
                                "needle = bytes.fromhex(sys.argv[2])\n"
                                "i = data.find(needle)\n"
                                "while i >= 0:\n"
                                "    print(i)\n"
                                "    i = data.find(needle, i + 1)\" " +
                                path + " " + hex;
    std::vector<uint64_t> hits;
    FILE *out = popen(command.c_str(), "r");
    EXPECT_NE(out, nullptr);
    unsigned long long at = 0;
    while (out && fscanf(out, "%llu", &at) == 1)
        hits.push_back(at);
    EXPECT_EQ(out ? pclose(out) : -1, 0);
    return hits;
}

// The needle's places in a 9 MiB file: the start, around the storage's 128 KiB blocks, one
// for the find's read border, the end.
const uint64_t kBorderNeedle = 6 * kMiB - 7;
const uint64_t kNeedlePlaces[] = {0, 128 * kKiB - 15, 256 * kKiB - 1, 384 * kKiB - 8, kBorderNeedle,
                                  9 * kMiB - 16};

V needleOf16()
{
    return {0xF0, 0x0D, 0xCA, 0xFE, 0xBA, 0xBE, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0D, 0x99};
}

// Random bytes below 0x80 (the needle's first byte is above) with the needle at every place.
V bytesWithNeedles()
{
    V bytes(9 * kMiB);
    std::mt19937 random(24);
    for (auto &b : bytes)
        b = uint8_t(random() & 0x7F);
    const V needle = needleOf16();
    for (uint64_t at : kNeedlePlaces)
        std::copy(needle.begin(), needle.end(), bytes.begin() + long(at));
    return bytes;
}

// Finds the needle placed at needleAt with search windows that start so that the find's first
// chunk of chunkSize bytes ends at each place around the needle: found every time.
void expectFoundAroundChunkBorder(BYTEVIEW *view, const V &needle, uint64_t needleAt,
                                  uint64_t chunkSize, uint64_t total)
{
    /* the needle's offset from the border: inside, straddling it by 1 to 15 bytes, after */
    for (int64_t offset : {-16, -15, -8, -1, 0, 1}) {
        SCOPED_TRACE(offset);
        const uint64_t start = needleAt - uint64_t(int64_t(chunkSize) + offset);
        const FIND_PARAMS p = hexFind(needle, start, total - start);
        BYTEARRAYRANGE hit = {0, 0};
        bool found = false;
        ASSERT_EQ(ByteViewFind(view, &p, &hit, &found), 0);
        EXPECT_TRUE(found);
        EXPECT_EQ(hit.Pos, needleAt);
    }
}

// A file of the needles, read through a file storage whose file is cut short (so the find
// reads it in chunks of a few MiB), then a sparse file larger than the find maps at once: a
// needle at either chunk border is found.
TEST(ByteView, FindOverAFileLosesNoHitAtItsChunkBorders)
{
    const V needle = needleOf16(), bytes = bytesWithNeedles();
    TempFolder dir;
    {
        const std::string path = dir.write("needles.bin", std::string(bytes.begin(), bytes.end()));
        FileArray f(path);
        ASSERT_EQ(truncate(path.c_str(), off_t(bytes.size() - 1)), 0); // no mapping: read in chunks
        BYTEVIEW *view = nullptr;
        ASSERT_EQ(ByteViewCreate(&view, f.array), 0);
        /* the window stops before the byte that is gone */
        expectFoundAroundChunkBorder(view, needle, kBorderNeedle, kReadSize, bytes.size() - 64);
        EXPECT_EQ(ByteViewDestroy(view), 0);
    }
    const uint64_t mapped = 64 * kMiB, needleAt = mapped + 100 * kKiB, size = needleAt + kMiB;
    const std::string path = dir.file("sparse.bin");
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    ASSERT_EQ(pwrite(fd, needle.data(), needle.size(), off_t(needleAt)), ssize_t(needle.size()));
    close(fd);
    FileArray f(path);
    BYTEVIEW *view = nullptr;
    ASSERT_EQ(ByteViewCreate(&view, f.array), 0);
    expectFoundAroundChunkBorder(view, needle, needleAt, mapped, size);
    EXPECT_EQ(ByteViewDestroy(view), 0);
}

// The process's resident memory in KiB.
long residentKiB()
{
    FILE *statm = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (!statm || fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = -1;
    if (statm)
        fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A find of a pattern that is not there, over a file of four mapped chunks, gives the pages
// it walked back: what stays resident is near one chunk, not the file.
TEST(ByteView, FindOverALargeFileGivesBackThePagesItWalked)
{
    const uint64_t chunk = 64 * kMiB, size = 4 * chunk;
    TempFolder dir;
    const std::string path = dir.file("large.bin");
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    close(fd);
    FileArray f(path);
    BYTEVIEW *view = nullptr;
    ASSERT_EQ(ByteViewCreate(&view, f.array), 0);
    const V needle = needleOf16();
    const FIND_PARAMS p = hexFind(needle, 0, size);
    const long before = residentKiB();
    BYTEARRAYRANGE hit = {0, 0};
    bool found = true;
    ASSERT_EQ(ByteViewFind(view, &p, &hit, &found), 0);
    const long grown = residentKiB() - before;
    EXPECT_FALSE(found);
    EXPECT_LT(grown, long(chunk / kKiB)) << "KiB resident after the find";
    EXPECT_EQ(ByteViewDestroy(view), 0);
}

// Every hit in the file, and in the array after inserts that complete a needle across the
// border of a file piece and an inserted piece (both ways round), is where Python's bytes.find
// finds it in the same bytes on disk.
TEST(ByteView, FindOverAFileAndItsEditsMatchesPythonsFind)
{
    const V needle = needleOf16();
    const uint64_t tailAt = 5 * kMiB + 3, headAt = 7 * kMiB; /* where inserts complete a needle */
    V bytes = bytesWithNeedles();
    std::copy(needle.begin(), needle.begin() + 8, bytes.begin() + long(tailAt - 8));
    std::copy(needle.begin() + 5, needle.end(), bytes.begin() + long(headAt));
    TempFolder dir;
    const std::string path = dir.write("needles.bin", std::string(bytes.begin(), bytes.end()));
    FileArray f(path);
    BYTEVIEW *view = nullptr;
    ASSERT_EQ(ByteViewCreate(&view, f.array), 0);
    RC rc = 0;
    const std::vector<uint64_t> placed(std::begin(kNeedlePlaces), std::end(kNeedlePlaces));
    EXPECT_EQ(everyHit(view, needle, &rc), placed);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(pythonHits(path, needle), placed);

    ASSERT_EQ(ByteArrayInsertBytes(f.array, headAt, needle.data(), 5), 0);
    ASSERT_EQ(ByteArrayInsertBytes(f.array, tailAt, needle.data() + 8, 8), 0);
    const std::string edited = dir.file("edited.bin");
    GIO *out = nullptr;
    ASSERT_EQ(GioCreateFile(&out), 0);
    ASSERT_EQ(GioOpenFile(out, GIO_OPEN_CREATE | GIO_OPEN_WRITE, edited.c_str()), 0);
    ASSERT_EQ(ByteArrayWriteToFile(f.array, out), 0);
    ASSERT_EQ(GioClose(out), 0);
    ASSERT_EQ(GioDestroy(out), 0);
    const std::vector<uint64_t> hits = everyHit(view, needle, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(hits, pythonHits(edited, needle));
    EXPECT_NE(std::find(hits.begin(), hits.end(), tailAt - 8), hits.end());
    EXPECT_NE(std::find(hits.begin(), hits.end(), headAt + 8), hits.end());
    EXPECT_EQ(hits.size(), placed.size() + 2);
    EXPECT_EQ(ByteViewDestroy(view), 0);
}

// A file cut short under an open storage, after finds that mapped all of it: find finds what
// is left, then reports the failed read of what is gone.
TEST(ByteView, FindOverAFileCutShortFailsWithoutCrashing)
{
    const V needle = needleOf16(), bytes = bytesWithNeedles();
    TempFolder dir;
    const std::string path = dir.write("cut.bin", std::string(bytes.begin(), bytes.end()));
    FileArray f(path);
    BYTEVIEW *view = nullptr;
    ASSERT_EQ(ByteViewCreate(&view, f.array), 0);
    RC rc = 0;
    EXPECT_EQ(everyHit(view, needle, &rc).size(), std::size(kNeedlePlaces));
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(truncate(path.c_str(), off_t(kMiB)), 0);
    TraceCapture trace;
    EXPECT_EQ(everyHit(view, needle, &rc), std::vector<uint64_t>(kNeedlePlaces, kNeedlePlaces + 4));
    EXPECT_EQ(rc, RC_FILE_READ);
    EXPECT_EQ(ByteViewDestroy(view), 0);
}

// A find with progress whose callback, at 50 percent, cuts the file short under the storage.
struct CutAtHalf {
    std::string path;
    bool cut = false;
    static RC callback(void *context, double percent, bool *)
    {
        auto *self = static_cast<CutAtHalf *>(context);
        if (percent >= 50 && !self->cut)
            self->cut = truncate(self->path.c_str(), off_t(kMiB)) == 0;
        return 0;
    }
};

// Params of each kind of find that cannot match bytes below 0x80 (the needle's bytes are all
// above it, a run of 1 MiB printable bytes is longer than any).
std::vector<FIND_PARAMS> findsOfEveryKind(const V &needle)
{
    FIND_PARAMS hex = hexFind(needle, 0, 9 * kMiB), mask = hex, runs = hex;
    mask.type = FIND_TYPE_MASK;
    runs.type = FIND_TYPE_PRINTABLE;
    runs.pattern = {};
    std::fill(std::begin(runs.printable), std::end(runs.printable), 1);
    runs.printable[0x7F] = 0;
    runs.minimumLength = kMiB;
    return {hex, mask, runs};
}

// A file cut short while find searches it where it lies: the find fails as a failed read,
// for every kind of find, without a crash.
TEST(ByteView, FindOverAFileCutShortDuringTheSearchFailsAsARead)
{
    const V needle = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
    V bytes = bytesWithNeedles();
    std::replace(bytes.begin(), bytes.end(), uint8_t(0x7F), uint8_t(0x7E)); // one long run
    for (const FIND_PARAMS &kind : findsOfEveryKind(needle)) {
        SCOPED_TRACE(int(kind.type));
        TempFolder dir;
        CutAtHalf cutter{dir.write("cut.bin", std::string(bytes.begin(), bytes.end()))};
        FileArray f(cutter.path);
        BYTEVIEW *view = nullptr;
        ASSERT_EQ(ByteViewCreate(&view, f.array), 0);
        FIND_PARAMS p = kind;
        p.progress = CutAtHalf::callback;
        p.progressContext = &cutter;
        BYTEARRAYRANGE hit = {0, 0};
        bool found = true;
        EXPECT_EQ(ByteViewFind(view, &p, &hit, &found), RC_FILE_READ);
        EXPECT_TRUE(cutter.cut);
        EXPECT_FALSE(found);
        EXPECT_EQ(ByteViewDestroy(view), 0);
    }
}

// Installs a bus error handler that exits with 7, then finds through a file cut short during
// the find (1 unless that fails as a read), then reads past the end of a mapping of its own.
int findThenFaultOutsideIt()
{
    struct sigaction own = {};
    own.sa_handler = [](int) { _exit(7); };
    sigaction(SIGBUS, &own, nullptr);
    TempFolder dir;
    CutAtHalf cutter{dir.write("cut.bin", std::string(2 * kMiB, 'a'))};
    FileArray f(cutter.path);
    BYTEVIEW *view = nullptr;
    ByteViewCreate(&view, f.array);
    const V needle = {'b'};
    FIND_PARAMS p = hexFind(needle, 0, 2 * kMiB);
    p.progress = CutAtHalf::callback;
    p.progressContext = &cutter;
    BYTEARRAYRANGE hit = {0, 0};
    bool found = false;
    if (ByteViewFind(view, &p, &hit, &found) != RC_FILE_READ || !cutter.cut)
        return 1;
    const int fd = open(cutter.path.c_str(), O_RDONLY);
    auto *bytes = static_cast<volatile const char *>(
        mmap(nullptr, 2 * kMiB, PROT_READ, MAP_SHARED, fd, 0));
    return bytes[kMiB + 1] == 'a' ? 2 : 3;
}

// A bus error that is no find's goes on to the handler installed before: in a fresh run of
// this program, the first find after a handler of its own still turns its fault into a failed
// read, and a fault on another mapping then reaches that handler.
TEST(ByteView, FindPassesOtherBusErrorsToTheHandlerBefore)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(findThenFaultOutsideIt()), testing::ExitedWithCode(7), "");
}

} // namespace
