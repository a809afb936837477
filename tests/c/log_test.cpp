// Logs, sources and destinations: the severity filter, selection, retention and release,
// and the file destination's exact output.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log.h"
#include "logfile.h"
#include "tempfolder.h"
#include "tracecapture.h"

namespace {

// One recorded write. The defaulted comparison lets a test check a whole vector of them at once.
struct Written {
    std::string tag;
    std::string text;
    LOG_SEVERITY severity;
    int number;
    bool highlight;
    bool operator==(const Written &) const = default;
};

// A destination that records what it is handed; its mask and a failing write are settable.
struct Recorder {
    std::vector<Written> written;
    bool hasMask = false;
    // Handed to the log only through recorderMask, so it has no effect with the function table
    // that lacks that entry.
    unsigned long mask = 0;
    int failAfter = -1; // writes that succeed before every further one fails
};

// Makes the caller's context the record itself. Nothing is allocated, so the test owns the
// recorder and must keep it alive as long as the destination can be written to.
RC recorderCreate(void **record, void *context)
{
    *record = context;
    return 0;
}

// A failing write records nothing, so the vector holds just the messages that were accepted. A
// null tag is stored as an empty string.
RC recorderWrite(void *record, const LOG_POS *, const char *tag, const char *text,
                 LOG_SEVERITY severity, int number, bool highlight)
{
    auto *recorder = static_cast<Recorder *>(record);
    // Tested before the countdown: with failAfter 1 the first write brings it to 0 and succeeds,
    // and the second fails. A negative value is never counted down, so nothing fails.
    if (recorder->failAfter == 0)
        return RC_FILE_WRITE;
    if (recorder->failAfter > 0)
        recorder->failAfter--;
    recorder->written.push_back({tag ? tag : "", text, severity, number, highlight});
    return 0;
}

RC recorderMask(void *record, unsigned long *mask)
{
    *mask = static_cast<Recorder *>(record)->mask;
    return 0;
}

// Without a mask function in the last slot the log treats the destination as accepting mask 63,
// which the filter cases rely on.
const LOGDEST_FUNCTIONS kRecorderFunctions = {recorderCreate, nullptr, recorderWrite, nullptr,
                                              nullptr,        nullptr, nullptr,       nullptr};
const LOGDEST_FUNCTIONS kMaskedRecorderFunctions = {
    recorderCreate, nullptr, recorderWrite, nullptr, nullptr, nullptr, nullptr, recorderMask};

// A log with one source and a recording destination.
class LogTest : public testing::Test {
protected:
    // Builds log, source and destination and connects them. The recorder is passed as context, so
    // what the log writes can be read back from the fixture.
    void attach(bool withMask)
    {
        ASSERT_EQ(LogCreate(&log), 0);
        ASSERT_EQ(LogSrcCreate(&source), 0);
        ASSERT_EQ(LogAttachSrc(log, source), 0);
        LOGDEST *destination = nullptr;
        ASSERT_EQ(LogDestCreate(&destination, 0,
                                withMask ? &kMaskedRecorderFunctions : &kRecorderFunctions,
                                &recorder),
                  0);
        ASSERT_EQ(LogAttachDest(log, destination), 0);
        LogDestDestroy(destination); // the log holds its own reference
    }
    void SetUp() override { attach(false); }
    // Releases the fixture's own references to both objects; the destination's was already given
    // up in attach.
    void TearDown() override
    {
        LogSrcDestroy(source);
        LogDestroy(log);
    }
    // Passes the text as an argument to "%s", so percent signs in it are not taken as format
    // directives. Tag and number are fixed, as few tests look at them.
    RC send(unsigned flags, LOG_SEVERITY severity, const char *text)
    {
        return LogSrcMessage(source, flags, nullptr, "TST", 7, severity, "%s", text);
    }
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (const Written &w : recorder.written)
            out.push_back(w.text);
        return out;
    }

    Recorder recorder;
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
};

// One message sent through a log mask and a destination mask. The destination's mask value matters
// only when destinationHasMask selects the table that can report it.
struct FilterCase {
    const char *name;
    uint64_t logMask;
    bool destinationHasMask;
    unsigned long destinationMask;
    unsigned flags;
    LOG_SEVERITY severity;
    bool passes;
};

// A severity n uses mask bit n - 1, so 63 covers severities 1 to 6 and 0x20 covers debug alone.
// The extra bit 0x40000000 lets through severities outside that range, such as 7. A message has to
// pass both masks: unknown severity passes the log's 0x4000003f but is stopped by a destination
// that falls back to 63. A forced message passes even a log mask of 0.
const FilterCase kFilterCases[] = {
    {"new_log_drops_unforced", 0, false, 0, 0, SEVERITY_WARNING, false},
    {"forced_passes_mask_0", 0, false, 0, LOG_MESSAGE_FORCED, SEVERITY_DEBUG, true},
    {"all_six_let_warning_pass", 63, false, 0, 0, SEVERITY_WARNING, true},
    {"debug_only_drops_error", 0x20, false, 0, 0, SEVERITY_ERROR, false},
    {"debug_only_passes_debug", 0x20, false, 0, 0, SEVERITY_DEBUG, true},
    {"all_bit_on_both_passes_unknown", 0x4000003f, true, 0x4000003f, 0, SEVERITY_UNKNOWN, true},
    {"destination_without_query_is_63", 0x4000003f, false, 0, 0, SEVERITY_UNKNOWN, false},
    {"severity_above_6_dropped", 63, false, 0, 0, 7, false},
    {"all_bit_passes_severity_7", 0x4000003f, true, 0x40000000, 0, 7, true},
    {"destination_mask_removes_info", 63, true, 0x3, 0, SEVERITY_INFO, false},
};

class LogFilter : public LogTest, public testing::WithParamInterface<FilterCase> {
    // Keeps the base class from attaching a destination before the test body has picked the
    // function table; otherwise attach would run twice and overwrite the first log and source.
    void SetUp() override {}
};

TEST_P(LogFilter, DecidesWhatPasses)
{
    const FilterCase &c = GetParam();
    recorder.mask = c.destinationMask;
    attach(c.destinationHasMask);
    LogSetSeverityMask(log, c.logMask);
    // A filtered message is not an error: the call returns 0 whether or not anything was written.
    EXPECT_EQ(send(c.flags, c.severity, "message"), 0);
    EXPECT_EQ(recorder.written.size(), c.passes ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Log, LogFilter, testing::ValuesIn(kFilterCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LogTest, WritesTagNumberSeverityAndText)
{
    LogSetSeverityMask(log, 63);
    // The trailing newline of the format is removed before the destination sees the text, giving
    // "value 5".
    EXPECT_EQ(LogSrcMessage(source, 0, nullptr, "NUM", 12, SEVERITY_ERROR, "value %d\n", 5), 0);
    EXPECT_EQ(send(0, SEVERITY_INFO, ""), 0); // empty: not written
    EXPECT_EQ(recorder.written,
              (std::vector<Written>{{"NUM", "value 5", SEVERITY_ERROR, 12, false}}));
    uint64_t mask = 0;
    // The mask was set on the log, so this shows that the source reports the mask of the log it is
    // attached to.
    EXPECT_EQ(LogSrcQuerySeverityMask(source, &mask), 0);
    EXPECT_EQ(mask, 63u);
}

// An overlong message is shortened and still written once, not rejected or split.
TEST_F(LogTest, CutsLongMessagesTo1023Characters)
{
    LogSetSeverityMask(log, 63);
    send(0, SEVERITY_INFO, std::string(2000, 'x').c_str());
    ASSERT_EQ(recorder.written.size(), 1u);
    EXPECT_EQ(recorder.written[0].text, std::string(1023, 'x'));
}

// The first selecting message takes the highlight, so "two" goes without although it asks for it
// as well. After the reset, the request set on the source highlights "three", a message with no
// flag of its own, and is used up before "four".
TEST_F(LogTest, HighlightsOnlyTheFirstSelectedMessageUntilReset)
{
    LogSetSeverityMask(log, 63);
    send(LOG_MESSAGE_SELECT, SEVERITY_INFO, "one");
    send(LOG_MESSAGE_SELECT, SEVERITY_INFO, "two");
    LogResetSelection(log);
    LogSrcSetSelectionToNextMessage(source);
    send(0, SEVERITY_INFO, "three");
    send(0, SEVERITY_INFO, "four");
    std::vector<bool> highlights;
    for (const Written &w : recorder.written)
        highlights.push_back(w.highlight);
    EXPECT_EQ(highlights, (std::vector<bool>{true, false, true, false}));
}

// While retention is on, nothing reaches the destination until a release. A release with false
// leaves out the info message and hands on the error, the forced debug message and the fatal one;
// with true, info messages come through too. Unlike a direct empty message, the empty fatal one is
// kept and handed on.
TEST_F(LogTest, RetainedMessagesWaitForTheirRelease)
{
    LogSetSeverityMask(log, 63);
    LogSrcRetainMessages(source, true);
    send(0, SEVERITY_INFO, "info");
    send(0, SEVERITY_ERROR, "error");
    send(LOG_MESSAGE_FORCED, SEVERITY_DEBUG, "forced");
    send(0, SEVERITY_FATAL, "");
    EXPECT_TRUE(recorder.written.empty());
    EXPECT_EQ(LogSrcReleaseMessages(source, false), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"error", "forced", ""}));
    EXPECT_EQ(LogSrcReleaseMessages(source, true), 0); // the list was emptied
    EXPECT_EQ(recorder.written.size(), 3u);

    send(0, SEVERITY_INFO, "later");
    EXPECT_EQ(LogSrcReleaseMessages(source, true), 0);
    EXPECT_EQ(texts().back(), "later");
    send(0, SEVERITY_ERROR, "discarded");
    // Switching retention off throws away what is still waiting, even an error, and later messages
    // are written directly again.
    LogSrcRetainMessages(source, false);
    EXPECT_EQ(texts().back(), "later");
    send(0, SEVERITY_INFO, "direct");
    EXPECT_EQ(texts().back(), "direct");
}

// Messages leave the list one by one as the destination accepts them, so a release that breaks off
// can be repeated without losing or doubling any.
TEST_F(LogTest, FailedReleaseKeepsTheMessagesNotHandedOn)
{
    TraceCapture trace;
    LogSetSeverityMask(log, 63);
    LogSrcRetainMessages(source, true);
    for (const char *text : {"a", "b", "c"})
        send(0, SEVERITY_INFO, text);
    // Lets "a" through and fails on "b", leaving "b" and "c" in the list.
    recorder.failAfter = 1;
    // The release reports success although a write failed; the error can only be seen in the
    // trace.
    EXPECT_EQ(LogSrcReleaseMessages(source, true), 0);
    EXPECT_TRUE(trace.contains("Encountered error 'File write' ('22')"));
    recorder.failAfter = -1;
    EXPECT_EQ(LogSrcReleaseMessages(source, true), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b", "c"}));
}

// A release resets the selection even when it hands on nothing: a request for the next
// message or a selecting message that the mask held back.
TEST_F(LogTest, ReleaseWithNothingRetainedResetsTheSelection)
{
    for (const bool request : {true, false}) {
        // Both rounds share one fixture, so the first round's messages must go before the second
        // round counts its own.
        recorder.written.clear();
        // Lets only errors pass, so the selecting debug message in the second round is stopped by
        // the mask and not retained.
        LogSetSeverityMask(log, 1ULL << (SEVERITY_ERROR - 1));
        LogSrcRetainMessages(source, true);
        if (request)
            LogSrcSetSelectionToNextMessage(source);
        else
            send(LOG_MESSAGE_SELECT, SEVERITY_DEBUG, "held back");
        // Nothing is in the list at this point, so what is tested is the reset alone.
        EXPECT_EQ(LogSrcReleaseMessages(source, false), 0);
        // Would be highlighted if the request from the first round had survived the release.
        send(0, SEVERITY_ERROR, "plain");
        // Would go without a highlight if the held-back message still counted as the selected one.
        send(LOG_MESSAGE_SELECT, SEVERITY_ERROR, "selected");
        EXPECT_EQ(LogSrcReleaseMessages(source, false), 0);
        LogSrcRetainMessages(source, false);
        ASSERT_EQ(recorder.written.size(), 2u);
        EXPECT_FALSE(recorder.written[0].highlight);
        EXPECT_TRUE(recorder.written[1].highlight);
    }
}

// On the direct path the destination's own code comes back to the sender, unlike a release, which
// only traces it.
TEST_F(LogTest, FailingWriteIsReturnedAsItIs)
{
    LogSetSeverityMask(log, 63);
    recorder.failAfter = 0;
    EXPECT_EQ(send(0, SEVERITY_INFO, "x"), RC_FILE_WRITE);
}

TEST(LogSource, UnattachedOrNullSourceIsRefused)
{
    TraceCapture trace;
    LOGSRC *source = nullptr;
    ASSERT_EQ(LogSrcCreate(&source), 0);
    EXPECT_EQ(LogSrcMessage(source, 0, nullptr, "TST", 1, SEVERITY_ERROR, "x"),
              RC_INVALID_PARAMETER);
    EXPECT_EQ(LogSrcMessage(nullptr, 0, nullptr, "TST", 1, SEVERITY_ERROR, "x"),
              RC_INVALID_PARAMETER);
    EXPECT_EQ(LogSrcReleaseMessages(nullptr, true), RC_INVALID_PARAMETER);
    EXPECT_EQ(LogAttachSrc(nullptr, source), RC_INVALID_PARAMETER);
    EXPECT_EQ(LogAttachDest(nullptr, nullptr), RC_INVALID_PARAMETER);
    LogSrcDestroy(source);
}

// A destination whose write, once the test cuts its source off the log, lingers a moment
// before it returns into the log.
struct Lingering {
    std::atomic<bool> inside{false};
    std::atomic<bool> detaching{false};
};

// Holds the write open until the test is about to detach. The wait ends after 5000 sleeps of a
// millisecond, so a failure elsewhere cannot hang the writer for good.
RC lingeringWrite(void *record, const LOG_POS *, const char *, const char *, LOG_SEVERITY, int,
                  bool)
{
    auto *lingering = static_cast<Lingering *>(record);
    lingering->inside = true;
    for (int waited = 0; !lingering->detaching && waited < 5000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The flag is set just before the detach call, so this pause gives that call time to start
    // while the write is still inside the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}

const LOGDEST_FUNCTIONS kLingeringFunctions = {recorderCreate, nullptr, lingeringWrite, nullptr,
                                               nullptr,        nullptr, nullptr,        nullptr};

// A write through a source on one thread while another cuts the source off its log, the log's
// last holder: the cut waits for the write, which never finds its log gone.
TEST(LogSource, DetachWaitsForAWriteUnderWayOnAnotherThread)
{
    LOGSRC *source = nullptr;
    ASSERT_EQ(LogSrcCreate(&source), 0);
    // The same source is attached to a new log in each round, which also shows that a detached
    // source can be used again.
    for (int round = 0; round < 3; ++round) {
        // Declared before the log and the thread, so it still exists for as long as the write uses
        // it.
        Lingering lingering;
        LOG *log = nullptr;
        LOGDEST *destination = nullptr;
        ASSERT_EQ(LogCreate(&log), 0);
        ASSERT_EQ(LogDestCreate(&destination, 0, &kLingeringFunctions, &lingering), 0);
        ASSERT_EQ(LogAttachDest(log, destination), 0);
        ASSERT_EQ(LogAttachSrc(log, source), 0);
        ASSERT_EQ(LogDestroy(log), 0); // the source holds the last reference
        // The message is forced because a new log has mask 0 and would drop it before it reached
        // the destination. A jthread also joins by itself if an assertion leaves the test early.
        std::jthread writer([source] {
            EXPECT_EQ(LogSrcMessage(source, LOG_MESSAGE_FORCED, nullptr, "TST", 1,
                                    SEVERITY_ERROR, "written while cut off"),
                      0);
        });
        // Detaching before the write has begun would leave the source without a log, and the
        // message would be refused instead of tested.
        while (!lingering.inside)
            std::this_thread::yield();
        // Has to be set before the detach, which waits for the write, while the write waits for
        // this flag.
        lingering.detaching = true;
        // No log is named here; the source alone is enough to find the one to leave.
        EXPECT_EQ(LogDetachSrc(nullptr, source), 0);
        writer.join();
        LogDestDestroy(destination);
    }
    LogSrcDestroy(source);
}

// Each message ends up as its text and exactly one newline, whether or not the format ended in
// one. Tag, number and severity do not appear in the file.
TEST(LogFile, WritesEachMessageAsOneLineOfText)
{
    TempFolder folder;
    const std::string path = folder.file("messages.log");
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
    LOGDEST *destination = nullptr;
    ASSERT_EQ(LogCreate(&log), 0);
    ASSERT_EQ(LogSrcCreate(&source), 0);
    ASSERT_EQ(LogDestFileCreate(&destination, 0), 0);
    LogAttachSrc(log, source);
    LogAttachDest(log, destination);
    // Sending while the destination has no file yet succeeds, and the message is not written later
    // when the file opens.
    EXPECT_EQ(LogSrcMessage(source, 0, nullptr, "ELM", 1, SEVERITY_WARNING, "not open"), 0);
    ASSERT_EQ(LogDestOpen(destination, path.c_str()), 0);
    LogSrcMessage(source, 0, nullptr, "ELM", 1, SEVERITY_WARNING, "dropped by mask 0");
    LogSetSeverityMask(log, 63);
    LogSrcMessage(source, 0, nullptr, "ELM", 1, SEVERITY_WARNING, "warning %d\n", 1);
    LogSrcMessage(source, 0, nullptr, "NUM", 2, SEVERITY_ERROR, "second");
    // The log keeps its own reference, so the file stays open past this call and must not be read
    // until the log is gone.
    LogDestDestroy(destination);
    LogSrcDestroy(source);
    LogDestroy(log); // closes the file
    EXPECT_EQ(readFile(path), "warning 1\nsecond\n");
}

// Only the first attempt reports the failure as a code. A second open of the same destination
// returns 0 and merely prints a message, so callers cannot use a retry to learn whether the file
// is open.
TEST(LogFile, FailedOpenIsFinal)
{
    TraceCapture trace;
    LOGDEST *destination = nullptr;
    ASSERT_EQ(LogDestFileCreate(&destination, LOGDEST_FLUSH_AFTER_MESSAGE), 0);
    const char path[] = "/nonexistent-folder-of-the-test/x.log";
    EXPECT_EQ(LogDestOpen(destination, path), RC_FILE_OPEN);
    EXPECT_TRUE(trace.contains("Encountered error 'File open' ('17')"));
    // Starts after the first open, so the captured text comes from the second call alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(LogDestOpen(destination, path), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Error opening trace file '") + path + "'");
    EXPECT_EQ(LogDestDestroy(destination), 0);
}

} // namespace
