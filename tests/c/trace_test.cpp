// Process trace: line layout, levels, callbacks, errno conversion, concurrency.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "trace.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

static const char kSource[] = "c/tracetest";

// Passes its variable arguments on to TraceMessage, which takes a va_list. Unlike TraceFatal and
// its relatives this path does not look at the trace's level, so tests can use it for unnamed
// levels and for messages that must be written.
RC messageFrom(TRACE *trace, const char *source, int line, uint32_t level, const char *format,
               ...)
{
    va_list arguments;
    va_start(arguments, format);
    RC rc = TraceMessage(trace, source, line, level, format, arguments);
    va_end(arguments);
    return rc;
}


// A trace record writing the file path, at level INFO, with an optional callback.
struct FileTrace {
    explicit FileTrace(const std::string &path, FNTRACE callback = nullptr,
                       void *context = nullptr)
    {
        TRACE_PARAMS params = {path.c_str(), TRACE_LEVEL_INFO, callback, context};
        EXPECT_EQ(TraceInit(&trace, &params), 0);
    }
    // Ends the trace. Tests put the object in an inner block so that this happens before they read
    // the file.
    ~FileTrace() { TraceTerminate(trace); }
    TRACE *trace = nullptr;
};

TEST(TraceFile, LaysOutSourceLineAndLevel)
{
    TempFolder folder;
    const std::string path = folder.file("layout.trc");
    {
        FileTrace file(path);
        TraceFatal(file.trace, "c/gio", 278, "Encountered error '%s' ('%d')", "File read", 21);
        TraceHigh(file.trace, "c/sortcol", 5, "high");
        TraceInfo(file.trace, "c/structuremapper", 123456, "info %s", "text");
        // Level 7 has no name. It is written as UNKNOWN and not dropped, although it is above the
        // trace's own level.
        messageFrom(file.trace, "c/x", 1, 7, "unknown level");
    }
    // The source is right-aligned in 10 columns and, after a space, the line number in 5. Longer
    // values are not cut but push the rest to the right, as the third line shows.
    EXPECT_EQ(readFile(path), "     c/gio   278 FATAL Encountered error 'File read' ('21')\n"
                              " c/sortcol     5 HIGH high\n"
                              "c/structuremapper 123456 INFO info text\n"
                              "       c/x     1 UNKNOWN unknown level\n");
}

TEST(TraceFile, CutsLongMessagesTo1023Bytes)
{
    TempFolder folder;
    const std::string path = folder.file("long.trc");
    {
        FileTrace file(path);
        TraceFatal(file.trace, "c/gio", 1, "%s", std::string(2000, 'm').c_str());
        TraceFatal(file.trace, "c/gio", 2, "next");
    }
    std::string text = readFile(path);
    size_t firstEnd = text.find('\n');
    // The limit covers the whole line: 23 bytes of prefix, 999 of the 2000 letters and the newline
    // make 1023. The newline must survive the cut, or the next message would continue on the same
    // line.
    ASSERT_EQ(firstEnd, 1022u); // 1023 bytes with the newline
    EXPECT_EQ(text.substr(0, 23), "     c/gio     1 FATAL ");
    EXPECT_EQ(text.find_first_not_of('m', 23), 1022u);
    EXPECT_EQ(text.substr(1023), "     c/gio     2 FATAL next\n");
}

TEST(TraceFile, NameWithoutFolderGoesToTmpdirAndAppearsWithTheFirstMessage)
{
    TempFolder folder;
    const std::string path = folder.file("x.trc");
    { std::ofstream(path) << "old contents"; }
    const char *saved = getenv("TMPDIR");
    // Copied because the setenv below may invalidate the text that getenv returned.
    std::string savedValue = saved ? saved : "";
    setenv("TMPDIR", folder.path().c_str(), 1);
    {
        FileTrace file("x.trc");
        // Starting the trace removes the old file, and the first message creates the new one. The
        // old contents therefore cannot appear in the final comparison.
        EXPECT_FALSE(std::filesystem::exists(path)); // deleted, not yet made again
        TraceFatal(file.trace, "c/gio", 9, "first");
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        // The trace may hold private data, so just the owner can read and write the file.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    // Tests the pointer, not the copied text, to tell a variable that was unset from one that was
    // empty.
    if (saved)
        setenv("TMPDIR", savedValue.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(readFile(path), "     c/gio     9 FATAL first\n");
}

TEST(TraceFile, DoesNotWriteThroughALinkPlantedAfterInit)
{
    TempFolder folder;
    const std::string path = folder.file("link.trc"), target = folder.file("target");
    { std::ofstream(target) << "keep"; }
    FileTrace file(path);
    // Made after the init, which deletes a file of that name, and before the first message, which
    // opens it. The open therefore meets the link.
    std::filesystem::create_symlink(target, path);
    testing::internal::CaptureStderr();
    TraceFatal(file.trace, "c/gio", 1, "secret");
    // The error text is taken off stderr and ignored. What counts is that the target keeps its
    // contents.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(target), "keep");
}

TEST(TraceFile, UnusableFolderLeavesTheCallbackWorking)
{
    // Declared before the trace, so it is still alive when the trace is ended.
    std::vector<std::string> received;
    // Captures nothing, because only then does a lambda convert to a plain function pointer. The
    // vector arrives through the context argument instead.
    auto record = [](void *context, const char *format, va_list arguments) -> RC {
        char text[256];
        vsnprintf(text, sizeof text, format, arguments);
        static_cast<std::vector<std::string> *>(context)->emplace_back(text);
        return 0;
    };
    FileTrace file("/nonexistent-folder-of-the-test/x.trc", record, &received);
    testing::internal::CaptureStderr();
    TraceFatal(file.trace, "c/gio", 1, "first %d", 1);
    TraceFatal(file.trace, "c/gio", 2, "second %d", 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error opening trace file '/nonexistent-folder-of-the-test/x.trc'"),
              std::string::npos)
        << err;
    // The file cannot be opened, yet both messages must reach the callback: a failed file does not
    // switch off the rest of the trace.
    EXPECT_EQ(received, (std::vector<std::string>{"first 1", "second 2"}));
}

// A record of its own, recording what its callback receives.
class OwnTrace {
public:
    explicit OwnTrace(int32_t level, FNTRACE callback = record)
    {
        // No file name, so messages go to the callback alone. It gets this object's address as
        // context, so the object must stay where it is while the trace runs.
        TRACE_PARAMS params = {nullptr, level, callback, this};
        EXPECT_EQ(TraceInit(&trace, &params), 0);
    }
    ~OwnTrace() { TraceTerminate(trace); }

    // Static, to fit the callback type. It formats at once, because the argument list is valid
    // only during the call.
    static RC record(void *context, const char *format, va_list arguments)
    {
        char text[2048];
        vsnprintf(text, sizeof text, format, arguments);
        static_cast<OwnTrace *>(context)->messages.emplace_back(text);
        return 0;
    }

    TRACE *trace = nullptr;
    std::vector<std::string> messages;
};

TEST(Trace, LevelsDecideWhatIsWritten)
{
    struct Case {
        int32_t level;
        std::vector<std::string> written;
    };
    // Fatal messages appear from level 0, high from 1 and info from 3. Level 2 adds nothing to
    // level 1, and -1 turns all three off.
    const Case cases[] = {
        {-1, {}},
        {0, {"fatal 1"}},
        {1, {"fatal 1", "high 2"}},
        {2, {"fatal 1", "high 2"}},
        {3, {"fatal 1", "high 2", "info 3"}},
    };
    for (const Case &c : cases) {
        OwnTrace own(c.level);
        TraceFatal(own.trace, kSource, __LINE__, "fatal %d", 1);
        TraceHigh(own.trace, kSource, __LINE__, "high %d", 2);
        TraceInfo(own.trace, kSource, __LINE__, "info %d", 3);
        EXPECT_EQ(own.messages, c.written) << "level " << c.level;
    }
}

TEST(Trace, SetLevelChangesTheFollowingMessages)
{
    OwnTrace own(0);
    TraceInfo(own.trace, kSource, __LINE__, "before");
    TraceSetLevel(own.trace, TRACE_LEVEL_INFO);
    TraceInfo(own.trace, kSource, __LINE__, "after");
    TraceSetLevel(own.trace, -1);
    TraceFatal(own.trace, kSource, __LINE__, "off");
    // The level is tested in TraceFatal, TraceHigh and TraceInfo and not in TraceMessage, so this
    // call writes even at level -1.
    EXPECT_EQ(messageFrom(own.trace, kSource, __LINE__, 1, "forced %s", "anyway"), 0);
    EXPECT_EQ(own.messages, (std::vector<std::string>{"after", "forced anyway"}));
}

TEST(Trace, InactiveTraceSaysSoOnStderr)
{
    // A null trace stands for the trace of the whole process. It has to be ended first, or the
    // messages below would be written normally.
    TraceTerminate(nullptr); // main's TraceInit
    testing::internal::CaptureStderr();
    TraceFatal(nullptr, kSource, __LINE__, "lost");
    TraceInfo(nullptr, kSource, __LINE__, "lost");
    RC code = 77;
    errno = ENOENT;
    TraceErrno(nullptr, kSource, __LINE__, "open", &code);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Trace not initialized\nTrace not initialized\nTrace not initialized\n");
    EXPECT_EQ(TraceTerminate(nullptr), 0); // terminating an inactive trace does nothing
    // Starts the process trace again, as later tests and the code they call write to it.
    TRACE_PARAMS params = {nullptr, TRACE_LEVEL_INFO, nullptr, nullptr};
    TraceInit(nullptr, &params);
}

TEST(Trace, SecondInitOnlyCounts)
{
    TraceCapture first(TRACE_LEVEL_FATAL);
    TRACE_PARAMS params = {nullptr, TRACE_LEVEL_INFO, nullptr, nullptr};
    // The trace is already active, so this call raises its count and ignores the new parameters.
    // The level stays FATAL, the info message below is dropped, and one TraceTerminate undoes just
    // this init.
    EXPECT_EQ(TraceInit(nullptr, &params), 0);
    EXPECT_EQ(TraceTerminate(nullptr), 0);
    TraceInfo(nullptr, kSource, __LINE__, "below level");
    TraceFatal(nullptr, kSource, __LINE__, "still active");
    EXPECT_EQ(first.messages(), (std::vector<std::string>{"still active"}));
}

TEST(TraceErrno, ConvertsAndDescribesTheErrorNumber)
{
    OwnTrace own(0);
    RC code = 0;
    // Set directly before the call, since any library call in between could change errno.
    errno = ENOMEM;
    EXPECT_EQ(TraceErrno(own.trace, kSource, __LINE__, "mmap", &code), 0);
    EXPECT_EQ(code, 4011);
    errno = EAGAIN;
    EXPECT_EQ(TraceErrno(own.trace, kSource, __LINE__, "read", &code), 0);
    EXPECT_EQ(code, 4034);
    // ENOMEM is 12 on the common platforms, but the number of EAGAIN differs between them, so that
    // part of the text is built at run time.
    EXPECT_EQ(own.messages,
              (std::vector<std::string>{
                  "mmap returned ENOMEM (12): Cannot allocate memory",
                  "read returned EAGAIN (" + std::to_string(EAGAIN) +
                      "): Resource temporarily unavailable"}));
}

TEST(TraceErrno, ConvertsEvenWhenSwitchedOff)
{
    OwnTrace own(-1);
    RC code = 0;
    errno = EOPNOTSUPP;
    EXPECT_EQ(TraceErrno(own.trace, kSource, __LINE__, "ioctl", &code), 0);
    // The level suppresses the message, not the conversion: callers rely on the code even when
    // tracing is off.
    EXPECT_EQ(code, 4045);
    EXPECT_TRUE(own.messages.empty());
}

TEST(TraceErrno, UnknownNumberIsNotFound)
{
    TraceCapture process;
    OwnTrace own(0);
    RC code = 77;
    // Zero is no error number, so there is nothing to convert. The call reports RC_NOT_FOUND and
    // leaves code at its start value of 77.
    errno = 0;
    EXPECT_EQ(TraceErrno(own.trace, kSource, __LINE__, "stat", &code), RC_NOT_FOUND);
    EXPECT_EQ(code, 77);
    EXPECT_EQ(own.messages, (std::vector<std::string>{"Errno '0' is not known"}));
    // The record passed in gets the description, while the reports of the return code go to the
    // process trace. That is why two captures are needed.
    EXPECT_EQ(process.messages(),
              (std::vector<std::string>{"Encountered error 'Not found' ('4')",
                                        "Encountered error 'Not found' ('4')"}));
}

TEST(Trace, FailureReportsNameCodeAndObject)
{
    TraceCapture trace;
    // TRACE_RC reports the code and gives it back, so it can wrap a value being returned. A code
    // without a name, such as 5000, is reported by its number.
    EXPECT_EQ(TRACE_RC(RC_FILE_READ), RC_FILE_READ);
    EXPECT_EQ(TRACE_RC(5000), 5000);
    int object = 0;
    TRACE_DESTROY_FAILED(&object, "SortColDestroy");
    char address[32];
    // The text of %p depends on the platform, so the expected address is made with the same
    // format.
    snprintf(address, sizeof address, "%p", static_cast<void *>(&object));
    EXPECT_EQ(trace.messages(),
              (std::vector<std::string>{
                  "Encountered error 'File read' ('21')",
                  "Encountered error 'Error code '5000'' ('5000')",
                  std::string("Error destroying '") + address + "' by 'SortColDestroy'"}));
}

// A callback that traces to the same trace it is called from. Without a guard this would recurse
// or wait for its own lock.
RC traceAgain(void *, const char *, va_list)
{
    TraceFatal(nullptr, kSource, __LINE__, "nested");
    return 0;
}

RC failingCallback(void *, const char *, va_list)
{
    return RC_CANCELED;
}

TEST(Trace, MessageRaisedWhileWritingGoesToStderr)
{
    // The process trace must really end here, because a further TraceInit on an active trace would
    // only count and would not install the callback.
    TraceTerminate(nullptr);
    TRACE_PARAMS params = {nullptr, 0, traceAgain, nullptr};
    TraceInit(nullptr, &params);
    testing::internal::CaptureStderr();
    // The outer message still succeeds. The nested one is turned away to stderr, without a line
    // break.
    EXPECT_EQ(TraceFatal(nullptr, kSource, __LINE__, "outer"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error writing trace message 'nested'");

    TraceTerminate(nullptr);
    params.pfCallback = failingCallback;
    TraceInit(nullptr, &params);
    testing::internal::CaptureStderr();
    // The callback's code becomes the result. Reporting that failure raises a second message while
    // the first is still being written, so it too goes to stderr, as its bare format without the
    // values filled in.
    EXPECT_EQ(messageFrom(nullptr, kSource, __LINE__, 0, "plain"), RC_CANCELED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error writing trace message 'Encountered error '%s' ('%d')'");
    TraceTerminate(nullptr);
    // Puts back a process trace without callback for the tests that follow.
    params.pfCallback = nullptr;
    params.level = TRACE_LEVEL_INFO;
    TraceInit(nullptr, &params);
}

TEST(Trace, ConcurrentWritersLoseNoMessage)
{
    TraceCapture trace(TRACE_LEVEL_FATAL);
    const int kThreads = 8, kMessages = 500;
    std::vector<std::thread> writers;
    // The thread number is captured by value, since t changes while the threads are starting.
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i)
                TraceFatal(nullptr, kSource, __LINE__, "thread %d message %d", t, i);
        });
    for (std::thread &writer : writers)
        writer.join();
    auto messages = trace.messages();
    // All 8 * 500 = 4000 messages must be there. The count below also checks that one of them
    // arrived whole and exactly once, which the total alone would not show.
    EXPECT_EQ(messages.size(), size_t(kThreads * kMessages));
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "thread 3 message 499"), 1);
}

} // namespace
