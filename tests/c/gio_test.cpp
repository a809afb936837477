// Byte streams: one contract table run over the file and the memory back end, then what
// only one back end does (file modes, reopen, attach, large offsets; memory flags, appends).
#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "gio.h"
#include "giofile.h"
#include "giomem.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

// An empty stream open for reading and writing.
struct BackEnd {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ between rows.
    const char *name;
    // Selects the branch taken in the constructor of Stream.
    bool file;
    RC endOfDataRc; // a read at the end: files fail, memory reads nothing
};

// Every StreamContract test runs once for each row. Where the back ends differ, a test reads the
// difference from the row instead of asking which back end it has.
const BackEnd kBackEnds[] = {
    {"file", true, RC_FILE_READ},
    {"memory", false, 0},
};

// Hides from the contract tests which back end they run on. The constructor creates and opens the
// stream and the destructor destroys it, so each test, or each table row that makes its own
// Stream, starts from an empty one.
class Stream {
public:
    // Uses EXPECT rather than ASSERT because a fatal assertion returns from the function, which
    // GoogleTest does not allow in a constructor.
    explicit Stream(bool file)
    {
        // GIO_OPEN_CREATE alone already lets a file be written, as the row "create" in kModeCases
        // shows, so adding GIO_OPEN_READ gives both directions.
        if (file) {
            EXPECT_EQ(GioCreateFile(&gio), 0);
            EXPECT_EQ(GioOpenFile(gio, GIO_OPEN_CREATE | GIO_OPEN_READ,
                                  folder.file("stream").c_str()),
                      0);
        } else {
            // Create gives no write access in memory, so both directions are asked for by name
            // here. There is no path to pass, hence the null.
            EXPECT_EQ(GioCreateMem(&gio), 0);
            EXPECT_EQ(GioOpen(gio, GIO_OPEN_READ | GIO_OPEN_WRITE, nullptr), 0);
        }
    }
    // The body runs before the members are destroyed, so the stream is gone before its folder is.
    // A destroy that fails is reported in the test that used the stream.
    ~Stream() { EXPECT_EQ(GioDestroy(gio), 0); }
    // A copy would destroy the same gio a second time.
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // Writes bytes and moves back to the start.
    void fill(const std::string &bytes)
    {
        // A fatal assertion here leaves only fill, not the test that called it. Bytes already
        // written stay in front: "hello" followed by fill(" world") gives "hello world".
        ASSERT_EQ(GioWrite(gio, bytes.data(), bytes.size()), 0);
        // A file's position stands behind the bytes just written, so reading without this seek
        // would start at the end. In memory a write leaves the position alone.
        ASSERT_EQ(GioSeek(gio, 0, GIO_SEEK_SET), 0);
    }
    // Returns only the bytes that arrived, so a short read shows as a shorter string. It expects
    // success, which makes it unfit for a read at the very end of a file stream.
    std::string read(size_t size)
    {
        std::string out(size, '\0');
        size_t count = 0;
        EXPECT_EQ(GioRead(gio, out.data(), size, &count), 0);
        out.resize(count);
        return out;
    }
    // Starts from -1, a position no stream can have, so a tell that sets nothing cannot pass for a
    // real result.
    int64_t tell()
    {
        int64_t position = -1;
        EXPECT_EQ(GioTell(gio, &position), 0);
        return position;
    }

    // Public so that tests can put further files, such as copy targets, beside the stream's own.
    TempFolder folder;
    GIO *gio = nullptr;
};

// The bytes written to a memory stream so far.
std::string memData(GIO *gio)
{
    // The buffer still belongs to the stream, so nothing is freed here. The returned string is a
    // copy and stays usable after the stream is destroyed.
    BYTEBUFFER *buffer = nullptr;
    EXPECT_EQ(GioQueryMemBufferRef(gio, &buffer), 0);
    return std::string(reinterpret_cast<const char *>(buffer->pEntries), buffer->cUsedEntries);
}

// n bytes of a pattern that repeats only every 251 bytes.
std::string counting(size_t n)
{
    // 7 is odd and there are fewer than 256 steps, so all 251 bytes of a period differ. Data
    // shifted by anything but a multiple of 251 therefore no longer compares equal, which exposes
    // lost, doubled or swapped blocks.
    std::string period(251, '\0');
    for (size_t i = 0; i < period.size(); ++i)
        period[i] = char(i * 7);
    std::string bytes;
    // The loop overshoots n by less than one period, so this is enough room. For n = 1000 it adds
    // four periods, 1004 bytes, and the resize cuts off the last 4. For n = 0 nothing is added.
    bytes.reserve(n + period.size());
    while (bytes.size() < n)
        bytes += period;
    bytes.resize(n);
    return bytes;
}

// Holds no state of its own; each test builds its Stream from the row that GetParam returns.
class StreamContract : public testing::TestWithParam<BackEnd> {};

TEST_P(StreamContract, ReadsBackWhatWasWritten)
{
    Stream s(GetParam().file);
    ASSERT_EQ(GioWriteString(s.gio, "hello"), 0);
    s.fill(" world");
    EXPECT_EQ(s.read(5), "hello");
    EXPECT_EQ(s.tell(), 5);
    // Asks for 100 bytes with 6 left. A short read is a success in both back ends, and the
    // position moves by the bytes delivered: 5 + 6 = 11.
    EXPECT_EQ(s.read(100), " world");
    EXPECT_EQ(s.tell(), 11);
}

TEST_P(StreamContract, ReadAtEndAndEmptyReads)
{
    Stream s(GetParam().file);
    s.fill("abc");
    char byte = 'x';
    // 99 is a value no read here can produce, so the check for 0 proves that the call itself set
    // the count.
    size_t count = 99;
    EXPECT_EQ(GioRead(s.gio, &byte, 0, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(GioSeek(s.gio, 0, GIO_SEEK_END), 0);
    count = 99;
    EXPECT_EQ(GioRead(s.gio, &byte, 1, &count), GetParam().endOfDataRc);
    // When the read fails, as it does for files, the contract says nothing about the count.
    if (GetParam().endOfDataRc == 0) {
        EXPECT_EQ(count, 0u);
    }
}

TEST_P(StreamContract, SeeksFromEachOrigin)
{
    struct Step { int origin; int64_t offset; int64_t position; };
    // Each step starts where the one before it ended: 4, then 4 + 2 = 6, then 6 - 5 = 1. From the
    // end of the ten bytes, 10 - 1 = 9 and 10 + 0 = 10.
    const Step steps[] = {{GIO_SEEK_SET, 4, 4}, {GIO_SEEK_CUR, 2, 6}, {GIO_SEEK_CUR, -5, 1},
                          {GIO_SEEK_END, -1, 9}, {GIO_SEEK_END, 0, 10}};
    Stream s(GetParam().file);
    s.fill("0123456789");
    for (const Step &step : steps) {
        ASSERT_EQ(GioSeek(s.gio, step.offset, step.origin), 0);
        EXPECT_EQ(s.tell(), step.position) << "origin " << step.origin << " offset " << step.offset;
    }
    // The loop compares only reported positions; reading "34" shows that the data follows the
    // position too.
    ASSERT_EQ(GioSeek(s.gio, 3, GIO_SEEK_SET), 0);
    EXPECT_EQ(s.read(2), "34");
}

TEST_P(StreamContract, SeekBeforeStartIsRefusedAndKeepsPosition)
{
    Stream s(GetParam().file);
    s.fill("0123456789");
    ASSERT_EQ(GioSeek(s.gio, 2, GIO_SEEK_SET), 0);
    TraceCapture trace;
    // All three targets are -1, one byte before the start: directly, as 2 - 3 from the current
    // position, and as 10 - 11 from the end.
    EXPECT_EQ(GioSeek(s.gio, -1, GIO_SEEK_SET), RC_FILE_SEEK);
    EXPECT_EQ(GioSeek(s.gio, -3, GIO_SEEK_CUR), RC_FILE_SEEK);
    EXPECT_EQ(GioSeek(s.gio, -11, GIO_SEEK_END), RC_FILE_SEEK);
    EXPECT_TRUE(trace.contains("Encountered error 'File seek' ('19')"));
    // A refused seek must not move the stream, not even to the start. The read after it checks the
    // same by content.
    EXPECT_EQ(s.tell(), 2);
    EXPECT_EQ(s.read(1), "2");
}

TEST_P(StreamContract, QuerySizeKeepsPosition)
{
    Stream s(GetParam().file);
    s.fill("0123456789");
    // A position away from both ends shows up a size query that leaves the stream at the start or
    // at the end.
    ASSERT_EQ(GioSeek(s.gio, 3, GIO_SEEK_SET), 0);
    int64_t size = -1;
    EXPECT_EQ(GioQuerySize(s.gio, &size), 0);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(s.tell(), 3);
}

TEST_P(StreamContract, ReadToByteArrayAppendsBehindUsedBytes)
{
    Stream s(GetParam().file);
    s.fill("abcdef");
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    // With a null source the two added bytes are zero, as the expected text below shows. They
    // stand for content that the reads must leave in place.
    ASSERT_EQ(ByteBufferAdd(&buffer, 2, nullptr), 0);
    size_t count = 99;
    EXPECT_EQ(GioReadToByteArray(s.gio, &buffer, 0, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(GioReadToByteArray(s.gio, &buffer, 4, &count), 0);
    EXPECT_EQ(count, 4u);
    // Only 2 of the 10 requested bytes are left. The used count may grow by those 2 alone: 2 + 4 +
    // 2 = 8.
    EXPECT_EQ(GioReadToByteArray(s.gio, &buffer, 10, &count), 0);
    EXPECT_EQ(count, 2u);
    // The expected string is given its length, 8, because the literal begins with zero bytes and
    // would otherwise be taken as empty.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.pEntries), buffer.cUsedEntries),
              std::string("\0\0abcdef", 8));
    ByteBufferFree(&buffer);
}

TEST_P(StreamContract, ReadToByteArrayKeepsUsedCountWhenItFails)
{
    Stream s(GetParam().file);
    s.fill("abc");
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    ASSERT_EQ(GioReadToByteArray(s.gio, &buffer, 3, nullptr), 0);
    TraceCapture trace;
    // The stream is at its end here, yet the request for 2^62 bytes fails for lack of memory in
    // both back ends. The size asked for counts, not the size available.
    EXPECT_EQ(GioReadToByteArray(s.gio, &buffer, size_t(1) << 62, nullptr), RC_OUT_OF_MEMORY);
    EXPECT_EQ(buffer.cUsedEntries, 3u);
    // At the end of the data memory reports success with nothing read, so only the file back end
    // has a second failure to try.
    if (GetParam().endOfDataRc != 0) {
        EXPECT_EQ(GioReadToByteArray(s.gio, &buffer, 5, nullptr), GetParam().endOfDataRc);
        EXPECT_EQ(buffer.cUsedEntries, 3u);
    }
    ByteBufferFree(&buffer);
}

TEST_P(StreamContract, CopyRangeCopiesFromPositionToDestination)
{
    struct Case { const char *name; int64_t position, length; RC rc; size_t from, copied; };
    // The bytes expected behind the "<" are the copied bytes that start at from. In "past_the_end"
    // only 1000 - 990 = 10 bytes exist: they still arrive, and then the call reports RC_FILE_READ,
    // in memory as well. A length of zero or less copies nothing and succeeds.
    const Case cases[] = {
        {"inside", 10, 20, 0, 10, 20},
        {"nothing", 10, 0, 0, 0, 0},
        {"negative_length", 10, -5, 0, 0, 0},
        {"past_the_end", 990, 20, RC_FILE_READ, 990, 10},
        {"whole", 0, 1000, 0, 0, 1000},
    };
    const std::string bytes = counting(1000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new stream for each case keeps the position left by one copy out of the next.
        Stream s(GetParam().file);
        s.fill(bytes);
        GIO *destination = nullptr;
        ASSERT_EQ(GioCreateMem(&destination), 0);
        ASSERT_EQ(GioOpen(destination, GIO_OPEN_WRITE, nullptr), 0);
        // A byte already in the destination shows that the copy goes behind existing content
        // instead of replacing it.
        ASSERT_EQ(GioWriteString(destination, "<"), 0);
        TraceCapture trace;
        EXPECT_EQ(GioCopyRange(destination, c.position, c.length, s.gio), c.rc);
        EXPECT_EQ(memData(destination), std::string("<").append(bytes, c.from, c.copied));
        EXPECT_EQ(GioDestroy(destination), 0);
    }
}

TEST_P(StreamContract, CopiesLongerThanOneBlockArriveWhole)
{
    // Five bytes more than a block. The range from 1 that leaves out the first and last byte is
    // still GIO_COPY_BLOCK + 3 long, so one block cannot hold it.
    const std::string bytes = counting(size_t(GIO_COPY_BLOCK) + 5);
    Stream s(GetParam().file);
    s.fill(bytes);
    GIO *destination = nullptr;
    ASSERT_EQ(GioCreateMem(&destination), 0);
    ASSERT_EQ(GioOpen(destination, GIO_OPEN_WRITE, nullptr), 0);
    EXPECT_EQ(GioCopyRange(destination, 1, int64_t(bytes.size()) - 2, s.gio), 0);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of more than a
    // block each.
    EXPECT_TRUE(memData(destination) == bytes.substr(1, bytes.size() - 2));
    EXPECT_EQ(GioDestroy(destination), 0);

    // GioCopyToFile takes no start but copies from the current position. From 2 to the end is
    // again GIO_COPY_BLOCK + 3 bytes.
    ASSERT_EQ(GioSeek(s.gio, 2, GIO_SEEK_SET), 0);
    EXPECT_EQ(GioCopyToFile(s.gio, s.folder.file("copy").c_str()), 0);
    EXPECT_TRUE(readFile(s.folder.file("copy")) == bytes.substr(2));
}

TEST_P(StreamContract, CopyToFileWritesFromPositionToEnd)
{
    struct Case { const char *name; std::string bytes; int64_t position; std::string expected; };
    // In "empty" and "at_end" there is nothing to copy. That is a success with an empty target,
    // even for files, where a plain read at the end fails.
    const Case cases[] = {
        {"whole", counting(3000), 0, counting(3000)},
        {"from_position", "0123456789", 4, "456789"},
        {"empty", "", 0, ""},
        {"at_end", "0123", 4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(GetParam().file);
        s.fill(c.bytes);
        ASSERT_EQ(GioSeek(s.gio, c.position, GIO_SEEK_SET), 0);
        // The target already holds more than the short cases write, so any old text left behind
        // them would show that it was not emptied first.
        const std::string target = s.folder.write("copy", "old content, longer than some");
        EXPECT_EQ(GioCopyToFile(s.gio, target.c_str()), 0);
        EXPECT_EQ(readFile(target), c.expected);
    }
}

TEST_P(StreamContract, OpenCloseAndReopenFollowTheOpenFlag)
{
    Stream s(GetParam().file);
    TraceCapture trace;
    // The constructor has opened the stream, and an open stream must be closed before it can be
    // opened again.
    EXPECT_EQ(GioOpen(s.gio, GIO_OPEN_READ, nullptr), RC_INVALID_CONTEXT);
    EXPECT_EQ(GioClose(s.gio), 0);
    // Closing a closed stream succeeds and does nothing, so clean-up code need not track whether
    // it has closed already.
    EXPECT_EQ(GioClose(s.gio), 0);
    // Reopening needs a stream that is open; after a close it is refused.
    EXPECT_EQ(GioReopen(s.gio, GIO_OPEN_READ), RC_INVALID_CONTEXT);
}

TEST_P(StreamContract, ReferencesKeepTheStream)
{
    Stream s(GetParam().file);
    GIO *second = nullptr;
    ASSERT_EQ(GioCreateReference(&second, s.gio), 0);
    // A reference is the same pointer, not a second stream. Each one needs its own GioDestroy: the
    // first leaves the stream working, and the one in Stream's destructor ends it.
    EXPECT_EQ(second, s.gio);
    EXPECT_EQ(GioDestroy(second), 0);
    s.fill("still here");
    EXPECT_EQ(s.read(5), "still");
}

// Without the name function the tests would be numbered; with it they end in "/file" or "/memory".
INSTANTIATE_TEST_SUITE_P(Gio, StreamContract, testing::ValuesIn(kBackEnds),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- file back end -------------------------------------------------------------------

struct ModeCase {
    const char *name;
    bool exists;     // the file holds "abc" before the open
    unsigned flags;
    RC openRc;
    // Not looked at when openRc is an error, so those rows carry a plain 0.
    RC writeRc;      // of writing "XY" right after the open
    const char *after; // the file after closing; null: missing
};

// Create empties the file, while read with write keeps it and starts at the front, so "XY" over
// "abc" gives "XYc". Append wins over create: with both flags the old content stays. Of the flags
// tried on a missing file, only create makes one.
const ModeCase kModeCases[] = {
    {"read", true, GIO_OPEN_READ, 0, RC_FILE_WRITE, "abc"},
    {"read_write", true, GIO_OPEN_READ | GIO_OPEN_WRITE, 0, 0, "XYc"},
    {"create", true, GIO_OPEN_CREATE, 0, 0, "XY"},
    {"create_write", true, GIO_OPEN_CREATE | GIO_OPEN_WRITE, 0, 0, "XY"},
    {"append", true, GIO_OPEN_APPEND, 0, 0, "abcXY"},
    {"append_over_create", true, GIO_OPEN_APPEND | GIO_OPEN_CREATE, 0, 0, "abcXY"},
    {"read_missing", false, GIO_OPEN_READ, RC_FILE_OPEN, 0, nullptr},
    {"read_write_missing", false, GIO_OPEN_READ | GIO_OPEN_WRITE, RC_FILE_OPEN, 0, nullptr},
    {"create_missing", false, GIO_OPEN_CREATE, 0, 0, "XY"},
};

class FileModes : public testing::TestWithParam<ModeCase> {};

TEST_P(FileModes, OpenFlagsChooseTheMode)
{
    const ModeCase &c = GetParam();
    TempFolder folder;
    // folder.file only forms the path, so the rows without a file really start without one.
    const std::string path = c.exists ? folder.write("f", "abc") : folder.file("f");
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateFile(&gio), 0);
    TraceCapture trace;
    ASSERT_EQ(GioOpenFile(gio, c.flags, path.c_str()), c.openRc);
    if (c.openRc == 0) {
        EXPECT_EQ(GioWrite(gio, "XY", 2), c.writeRc);
        // The content is read back only after this close, when buffered bytes have reached the
        // file.
        EXPECT_EQ(GioClose(gio), 0);
    }
    EXPECT_EQ(GioDestroy(gio), 0);
    // Compares two truths: the file must exist exactly when the row names a content. This also
    // catches a failed open that leaves an empty file behind.
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.after != nullptr);
    if (c.after) {
        EXPECT_EQ(readFile(path), c.after);
    }
}

INSTANTIATE_TEST_SUITE_P(Gio, FileModes, testing::ValuesIn(kModeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The process trace writes to a file for the lifetime of the object.
class ProcessTraceFile {
public:
    explicit ProcessTraceFile(const std::string &path) { restart(path.c_str()); }
    // Restarting without a path ends the output to the file, so a test should read the file only
    // after this object is gone.
    ~ProcessTraceFile() { restart(nullptr); }
    ProcessTraceFile(const ProcessTraceFile &) = delete;
    ProcessTraceFile &operator=(const ProcessTraceFile &) = delete;

private:
    static void restart(const char *path)
    {
        // The running trace is ended first so that TraceInit starts a new one with the new path.
        TraceTerminate(nullptr);
        TRACE_PARAMS params = {path, TRACE_LEVEL_INFO, nullptr, nullptr};
        EXPECT_EQ(TraceInit(nullptr, &params), 0);
    }
};

// The source of each line of a trace file, with its message.
std::vector<std::string> sourcesAndMessages(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // For a last line without a newline, end is npos and substr takes everything up to the end
        // of the text.
        std::string line = text.substr(at, end - at);
        // The source is the first word after any leading spaces, and it ends at the next space.
        size_t source = line.find_first_not_of(' ');
        size_t sourceEnd = line.find(' ', source);
        size_t message = line.find("FATAL ");
        // Drops everything between the source and the message, so the result does not depend on
        // the other columns. The 6 is the length of "FATAL "; a line without that word is kept
        // whole, which makes it stand out in a comparison.
        lines.push_back(line.substr(source, sourceEnd - source) + " " +
                        (message == std::string::npos ? line : line.substr(message + 6)));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(GioFile, MissingFileLeavesTheOpenChain)
{
    TempFolder folder;
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateFile(&gio), 0);
    {
        // Lives in a block of its own so that the trace file is finished before it is read below.
        ProcessTraceFile trace(folder.file("open.trc"));
        EXPECT_EQ(GioOpenFile(gio, GIO_OPEN_READ, folder.file("missing").c_str()), RC_FILE_OPEN);
    }
    // Each level that passes the error on adds a line, innermost first, so the order and the
    // number of lines are part of what is checked.
    const std::vector<std::string> expected = {
        "c/giofile Encountered error 'File open' ('17')", // where fopen failed
        "c/gio Encountered error 'File open' ('17')",     // GioOpen
        "c/gio Encountered error 'File open' ('17')",     // GioOpenFile
    };
    EXPECT_EQ(sourcesAndMessages(readFile(folder.file("open.trc"))), expected);
    EXPECT_EQ(GioDestroy(gio), 0);
}

TEST(GioFile, ReopenChangesTheModeOnTheKeptPath)
{
    TempFolder folder;
    const std::string path = folder.write("f", "abc");
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateFile(&gio), 0);
    ASSERT_EQ(GioOpenFile(gio, GIO_OPEN_READ, path.c_str()), 0);
    TraceCapture trace;
    // The refused write must leave nothing behind: the file ends as "abcX", with one X only.
    EXPECT_EQ(GioWrite(gio, "X", 1), RC_FILE_WRITE);
    EXPECT_EQ(GioReopen(gio, GIO_OPEN_APPEND), 0);
    EXPECT_EQ(GioWrite(gio, "X", 1), 0);
    // Destroyed without a close; the appended byte must reach the file all the same.
    EXPECT_EQ(GioDestroy(gio), 0);
    EXPECT_EQ(readFile(path), "abcX");
}

TEST(GioFile, FailedReopenLeavesAStreamThatClosesCleanly)
{
    TempFolder folder;
    const std::string path = folder.write("f", "abc");
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateFile(&gio), 0);
    ASSERT_EQ(GioOpenFile(gio, GIO_OPEN_READ, path.c_str()), 0);
    // On a POSIX system the open stream outlives its name, but opening the path again must now
    // fail.
    ASSERT_EQ(unlink(path.c_str()), 0);
    TraceCapture trace;
    EXPECT_EQ(GioReopen(gio, GIO_OPEN_READ), RC_FILE_OPEN);
    char byte;
    // The old file is given up before the new open is tried, so after the failure the stream
    // counts as closed and reads and tells are refused.
    EXPECT_EQ(GioRead(gio, &byte, 1, nullptr), RC_INVALID_CONTEXT);
    int64_t position;
    EXPECT_EQ(GioTell(gio, &position), RC_INVALID_CONTEXT);
    EXPECT_EQ(GioClose(gio), 0);
    EXPECT_EQ(GioDestroy(gio), 0);
}

TEST(GioFile, FullDeviceFailsFlushAndCloseButReleasesTheStream)
{
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateFile(&gio), 0);
    // On Linux this device accepts an open, but every write that reaches it fails with "no space
    // left".
    ASSERT_EQ(GioOpenFile(gio, GIO_OPEN_CREATE, "/dev/full"), 0);
    // Succeeds because the 8 bytes only go into the buffer; the lack of space shows at the flush.
    ASSERT_EQ(GioWrite(gio, "buffered", 8), 0);
    TraceCapture trace;
    EXPECT_EQ(GioFlush(gio), RC_FILE_FLUSH);
    // Gives the close something of its own to write out, so that it fails too.
    ASSERT_EQ(GioWrite(gio, "more", 4), 0);
    EXPECT_EQ(GioClose(gio), RC_FILE_CLOSE); // the flush at close finds no space either
    // Success here shows that the failed close has let go of the stream all the same.
    EXPECT_EQ(GioClose(gio), 0);
    EXPECT_EQ(GioDestroy(gio), 0);
}

TEST(GioFile, AttachedStreamStaysOpenForItsOwner)
{
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateFile(&gio), 0);
    ASSERT_EQ(GioAttachToFile(gio, file), 0);
    EXPECT_EQ(GioWriteString(gio, "attached"), 0);
    // Neither the close nor the destroy may close a FILE that was attached, because the test goes
    // on using it and closes it itself.
    EXPECT_EQ(GioClose(gio), 0);
    EXPECT_EQ(GioDestroy(gio), 0);
    // The position is behind the 8 written bytes, so the read has to start over.
    rewind(file);
    char text[16] = {};
    EXPECT_EQ(fread(text, 1, sizeof text, file), 8u);
    EXPECT_STREQ(text, "attached");
    fclose(file);
}

TEST(GioFile, OffsetsBeyondFourGigabytes)
{
    // 5 * 2^30 + 3 = 5368709123, above the 2^32 that 32 bits can count. The cast comes before the
    // shift because the shift would overflow an int.
    const int64_t size = (int64_t(5) << 30) + 3;
    TempFolder folder;
    const std::string path = folder.write("sparse", "");
    // Lengthens the file without writing gigabytes; the gap reads as zero bytes.
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateFile(&gio), 0);
    ASSERT_EQ(GioOpenFile(gio, GIO_OPEN_READ | GIO_OPEN_WRITE, path.c_str()), 0);
    int64_t queried = 0;
    EXPECT_EQ(GioQuerySize(gio, &queried), 0);
    EXPECT_EQ(queried, size);
    // One byte before the end, so the "Z" replaces the last byte and the size stays the same.
    ASSERT_EQ(GioSeek(gio, -1, GIO_SEEK_END), 0);
    EXPECT_EQ(GioWrite(gio, "Z", 1), 0);
    ASSERT_EQ(GioSeek(gio, size - 3, GIO_SEEK_SET), 0);
    char tail[4] = {};
    size_t count = 0;
    // Asks for 4 bytes where 3 are left: two zeros from the gap and the "Z".
    EXPECT_EQ(GioRead(gio, tail, 4, &count), 0);
    EXPECT_EQ(std::string(tail, count), std::string("\0\0Z", 3));
    int64_t position = 0;
    EXPECT_EQ(GioTell(gio, &position), 0);
    EXPECT_EQ(position, size);
    EXPECT_EQ(GioDestroy(gio), 0);
}

TEST(GioFile, MemoryOperationsRefuseAFileStream)
{
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateFile(&gio), 0);
    TraceCapture trace;
    EXPECT_EQ(GioSetMemData(gio, "x", 1), RC_INVALID_PARAMETER);
    BYTEBUFFER *buffer = nullptr;
    EXPECT_EQ(GioQueryMemBufferRef(gio, &buffer), RC_INVALID_PARAMETER);
    // A refused query leaves the caller's pointer as it was.
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(GioDestroy(gio), 0);
}

// ---- memory back end -----------------------------------------------------------------

TEST(GioMem, WritesAppendWhateverThePosition)
{
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateMem(&gio), 0);
    ASSERT_EQ(GioOpen(gio, GIO_OPEN_WRITE, nullptr), 0);
    EXPECT_EQ(GioWrite(gio, "abc", 3), 0);
    EXPECT_EQ(GioWrite(gio, "de", 2), 0);
    EXPECT_EQ(memData(gio), "abcde");
    // In memory the position serves reading alone: the "f" still lands behind "abcde", and the
    // position stays at 1.
    EXPECT_EQ(GioSeek(gio, 1, GIO_SEEK_SET), 0);
    EXPECT_EQ(GioWrite(gio, "f", 1), 0);
    EXPECT_EQ(memData(gio), "abcdef");
    int64_t position = -1;
    EXPECT_EQ(GioTell(gio, &position), 0);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(GioDestroy(gio), 0);
}

TEST(GioMem, SetDataMakesItReadableUpToItsEnd)
{
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateMem(&gio), 0);
    ASSERT_EQ(GioSetMemData(gio, "wxyz", 4), 0);
    char buffer[10];
    size_t count = 99;
    EXPECT_EQ(GioRead(gio, buffer, 10, &count), 0); // readable without an open
    EXPECT_EQ(count, 4u);
    // The read before this used up the data; the open puts the position back to 0, so the same
    // four bytes come again.
    ASSERT_EQ(GioOpen(gio, GIO_OPEN_READ | GIO_OPEN_WRITE, nullptr), 0);
    EXPECT_EQ(GioRead(gio, buffer, 10, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "wxyz");
    EXPECT_EQ(GioRead(gio, buffer, 10, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(GioDestroy(gio), 0);
}

struct MemOpenCase {
    const char *name;
    unsigned flags;
    // Results of a one-byte read and a one-byte write, tried in that order after the open.
    RC readRc, writeRc;
    int64_t position;   // after the open over "abcd", read position 2
    const char *data;   // after the open and the write of "!"
};

// Read and write access come only from their own flags, so create alone refuses both, unlike in
// the file back end. Create empties the data unless append is given as well. Append puts the
// position at the end, 4, where a read succeeds with nothing.
const MemOpenCase kMemOpenCases[] = {
    {"read", GIO_OPEN_READ, 0, RC_INVALID_CONTEXT, 0, "abcd"},
    {"write", GIO_OPEN_WRITE, RC_INVALID_CONTEXT, 0, 0, "abcd!"},
    {"read_write", GIO_OPEN_READ | GIO_OPEN_WRITE, 0, 0, 0, "abcd!"},
    {"create_alone_refuses_both", GIO_OPEN_CREATE, RC_INVALID_CONTEXT, RC_INVALID_CONTEXT, 0, ""},
    {"create_write", GIO_OPEN_CREATE | GIO_OPEN_WRITE, RC_INVALID_CONTEXT, 0, 0, "!"},
    {"append", GIO_OPEN_APPEND | GIO_OPEN_READ | GIO_OPEN_WRITE, 0, 0, 4, "abcd!"},
    {"append_over_create", GIO_OPEN_APPEND | GIO_OPEN_CREATE | GIO_OPEN_WRITE, RC_INVALID_CONTEXT,
     0, 4, "abcd!"},
};

class MemOpen : public testing::TestWithParam<MemOpenCase> {};

TEST_P(MemOpen, FlagsSetAccessPositionAndData)
{
    const MemOpenCase &c = GetParam();
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateMem(&gio), 0);
    ASSERT_EQ(GioSetMemData(gio, "abcd", 4), 0);
    // No row expects position 2, so a position that the open forgot to set is noticed.
    ASSERT_EQ(GioSeek(gio, 2, GIO_SEEK_SET), 0);
    ASSERT_EQ(GioOpen(gio, c.flags, nullptr), 0);
    int64_t position = -1;
    // Asked before the read below, which would move the position.
    EXPECT_EQ(GioTell(gio, &position), 0);
    EXPECT_EQ(position, c.position);
    TraceCapture trace;
    char byte;
    EXPECT_EQ(GioRead(gio, &byte, 1, nullptr), c.readRc);
    EXPECT_EQ(GioWrite(gio, "!", 1), c.writeRc);
    EXPECT_EQ(memData(gio), c.data);
    EXPECT_EQ(GioClose(gio), 0);
    EXPECT_EQ(memData(gio), c.data); // kept across close
    EXPECT_EQ(GioDestroy(gio), 0);
}

INSTANTIATE_TEST_SUITE_P(Gio, MemOpen, testing::ValuesIn(kMemOpenCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GioMem, PositionsPastTheEndReadNothing)
{
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateMem(&gio), 0);
    ASSERT_EQ(GioSetMemData(gio, "abcd", 4), 0);
    // A position behind the data is allowed; only reading there yields nothing.
    EXPECT_EQ(GioSeek(gio, 100, GIO_SEEK_SET), 0);
    char byte = 'x';
    size_t count = 99;
    EXPECT_EQ(GioRead(gio, &byte, 1, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(GioSeek(gio, 7, 9), 0); // unknown origins change nothing
    int64_t position = -1;
    EXPECT_EQ(GioTell(gio, &position), 0);
    EXPECT_EQ(position, 100);
    TraceCapture trace;
    // 100 + INT64_MAX does not fit into 64 bits. The seek must refuse it instead of wrapping to a
    // negative position.
    EXPECT_EQ(GioSeek(gio, INT64_MAX, GIO_SEEK_CUR), RC_FILE_SEEK);
    EXPECT_EQ(GioTell(gio, &position), 0);
    EXPECT_EQ(position, 100);
    EXPECT_EQ(GioDestroy(gio), 0);
}

TEST(GioMem, ReopenIsAnOpenWithNewFlags)
{
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateMem(&gio), 0);
    ASSERT_EQ(GioOpen(gio, GIO_OPEN_WRITE, nullptr), 0);
    ASSERT_EQ(GioWriteString(gio, "abc"), 0);
    // The data survives the reopen; only the access changes, from writing to reading.
    EXPECT_EQ(GioReopen(gio, GIO_OPEN_READ), 0);
    char text[3];
    size_t count = 0;
    EXPECT_EQ(GioRead(gio, text, 3, &count), 0);
    // The array has no room for a terminator, so the count gives the length.
    EXPECT_EQ(std::string(text, count), "abc");
    TraceCapture trace;
    EXPECT_EQ(GioWriteString(gio, "d"), RC_INVALID_CONTEXT);
    EXPECT_EQ(GioFlush(gio), 0); // no flush in this back end
    EXPECT_EQ(GioDestroy(gio), 0);
}

TEST(GioMem, ImplementationHandleIsTheBuffer)
{
    GIO *gio = nullptr;
    ASSERT_EQ(GioCreateMem(&gio), 0);
    ASSERT_EQ(GioSetMemData(gio, "ab", 2), 0);
    void *record = nullptr;
    BYTEBUFFER *buffer = nullptr;
    EXPECT_EQ(GioQueryImplementationHandle(gio, &record), 0);
    EXPECT_EQ(GioQueryMemBufferRef(gio, &buffer), 0);
    // For memory streams the general handle and the buffer query lead to the same object, so code
    // may use either.
    EXPECT_EQ(record, static_cast<void *>(buffer));
    EXPECT_EQ(buffer->cUsedEntries, 2u);
    TraceCapture trace;
    // The reverse of MemoryOperationsRefuseAFileStream: a memory stream takes no FILE.
    EXPECT_EQ(GioAttachToFile(gio, stdout), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioDestroy(gio), 0);
}

} // namespace
