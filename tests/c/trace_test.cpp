// Process trace: line layout, levels, callbacks, errno conversion, concurrency.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "trace.h"
#include "tracecapture.h"

namespace {

static const char kSource[] = "c/tracetest";

std::string formatLine(const char *source, int line, uint32_t level, const char *format, ...)
{
    char buffer[TRACE_LINE_MAX + 1];
    va_list arguments;
    va_start(arguments, format);
    size_t length = TraceFormatLine(buffer, source, line, level, format, arguments);
    va_end(arguments);
    EXPECT_EQ(length, strlen(buffer));
    return buffer;
}

TEST(TraceFormatLine, LaysOutSourceLineAndLevel)
{
    struct Case {
        const char *source;
        int line;
        uint32_t level;
        const char *expected;
    };
    const Case cases[] = {
        {"c/gio", 278, 0, "     c/gio   278 FATAL Encountered error 'File read' ('21')\n"},
        {"c/sortcol", 5, 1, " c/sortcol     5 HIGH Encountered error 'File read' ('21')\n"},
        {"c/structuremapper", 123456, 2,
         "c/structuremapper 123456 LOW Encountered error 'File read' ('21')\n"},
        {"c/x", 1, 3, "       c/x     1 INFO Encountered error 'File read' ('21')\n"},
        {"c/x", 1, 4, "       c/x     1 UNKNOWN Encountered error 'File read' ('21')\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatLine(c.source, c.line, c.level, "Encountered error '%s' ('%d')",
                             "File read", 21),
                  c.expected);
}

TEST(TraceFormatLine, CutsLongMessagesTo1023Bytes)
{
    std::string message(2000, 'm');
    std::string line = formatLine("c/gio", 1, 0, "%s", message.c_str());
    EXPECT_EQ(line.size(), 1023u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.substr(0, 23), "     c/gio     1 FATAL ");
    EXPECT_EQ(line.find_first_not_of('m', 23), 1022u);
}

RC message(TRACE *trace, uint32_t level, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    RC rc = TraceMessage(trace, kSource, __LINE__, level, format, arguments);
    va_end(arguments);
    return rc;
}

// A record of its own, recording what its callback receives.
class OwnTrace {
public:
    explicit OwnTrace(int32_t level, FNTRACE callback = record)
    {
        TRACE_PARAMS params = {nullptr, level, callback, this};
        EXPECT_EQ(TraceInit(&trace, &params), 0);
    }
    ~OwnTrace() { TraceTerminate(trace); }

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
    EXPECT_EQ(message(own.trace, 1, "forced %s", "anyway"), 0);
    EXPECT_EQ(own.messages, (std::vector<std::string>{"after", "forced anyway"}));
}

TEST(Trace, InactiveTraceSaysSoOnStderr)
{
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
    TRACE_PARAMS params = {nullptr, TRACE_LEVEL_INFO, nullptr, nullptr};
    TraceInit(nullptr, &params);
}

TEST(Trace, SecondInitOnlyCounts)
{
    TraceCapture first(TRACE_LEVEL_FATAL);
    TRACE_PARAMS params = {nullptr, TRACE_LEVEL_INFO, nullptr, nullptr};
    EXPECT_EQ(TraceInit(nullptr, &params), 0);
    EXPECT_EQ(TraceTerminate(nullptr), 0);
    TraceInfo(nullptr, kSource, __LINE__, "below level");
    TraceFatal(nullptr, kSource, __LINE__, "still active");
    EXPECT_EQ(first.messages(), (std::vector<std::string>{"still active"}));
}

TEST(Trace, TraceFileIsNotWrittenYet)
{
    TRACE *trace = nullptr;
    TRACE_PARAMS params = {"x.trc", 0, nullptr, nullptr};
    EXPECT_EQ(TraceInit(&trace, &params), RC_NOT_IMPLEMENTED);
    EXPECT_EQ(trace, nullptr);
}

TEST(TraceErrno, ConvertsAndDescribesTheErrorNumber)
{
    OwnTrace own(0);
    RC code = 0;
    errno = ENOMEM;
    EXPECT_EQ(TraceErrno(own.trace, kSource, __LINE__, "mmap", &code), 0);
    EXPECT_EQ(code, 4011);
    errno = EAGAIN;
    EXPECT_EQ(TraceErrno(own.trace, kSource, __LINE__, "read", &code), 0);
    EXPECT_EQ(code, 4034);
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
    EXPECT_EQ(code, 4045);
    EXPECT_TRUE(own.messages.empty());
}

TEST(TraceErrno, UnknownNumberIsNotFound)
{
    TraceCapture process;
    OwnTrace own(0);
    RC code = 77;
    errno = 0;
    EXPECT_EQ(TraceErrno(own.trace, kSource, __LINE__, "stat", &code), RC_NOT_FOUND);
    EXPECT_EQ(code, 77);
    EXPECT_EQ(own.messages, (std::vector<std::string>{"Errno '0' is not known"}));
    EXPECT_EQ(process.messages(),
              (std::vector<std::string>{"Encountered error 'Not found' ('4')",
                                        "Encountered error 'Not found' ('4')"}));
}

TEST(Trace, FailureReportsNameCodeAndObject)
{
    TraceCapture trace;
    EXPECT_EQ(TRACE_RC(RC_FILE_READ), RC_FILE_READ);
    EXPECT_EQ(TRACE_RC(5000), 5000);
    int object = 0;
    TRACE_DESTROY_FAILED(&object, "SortColDestroy");
    char address[32];
    snprintf(address, sizeof address, "%p", static_cast<void *>(&object));
    EXPECT_EQ(trace.messages(),
              (std::vector<std::string>{
                  "Encountered error 'File read' ('21')",
                  "Encountered error 'Error code '5000'' ('5000')",
                  std::string("Error destroying '") + address + "' by 'SortColDestroy'"}));
}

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
    TraceTerminate(nullptr);
    TRACE_PARAMS params = {nullptr, 0, traceAgain, nullptr};
    TraceInit(nullptr, &params);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TraceFatal(nullptr, kSource, __LINE__, "outer"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error writing trace message 'nested'");

    TraceTerminate(nullptr);
    params.pfCallback = failingCallback;
    TraceInit(nullptr, &params);
    testing::internal::CaptureStderr();
    EXPECT_EQ(message(nullptr, 0, "plain"), RC_CANCELED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error writing trace message 'Encountered error '%s' ('%d')'");
    TraceTerminate(nullptr);
    params.pfCallback = nullptr;
    params.level = TRACE_LEVEL_INFO;
    TraceInit(nullptr, &params);
}

TEST(Trace, ConcurrentWritersLoseNoMessage)
{
    TraceCapture trace(TRACE_LEVEL_FATAL);
    const int kThreads = 8, kMessages = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i)
                TraceFatal(nullptr, kSource, __LINE__, "thread %d message %d", t, i);
        });
    for (std::thread &writer : writers)
        writer.join();
    auto messages = trace.messages();
    EXPECT_EQ(messages.size(), size_t(kThreads * kMessages));
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "thread 3 message 499"), 1);
}

} // namespace
