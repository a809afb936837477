// A Lua engine over a log whose destination records every message, for the suites of the
// script engine and the scripting module.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dvscript.h"
#include "log.h"

// Gives a test a live script engine and a list of what it logged. SetUp chains log, source and
// recording destination, then creates the engine on that source; run() and call() drive the
// engine, and each message reaching the destination is appended to messages as one of these
// records. Tests compare whole records or take just the texts with takeTexts().
struct LoggedMessage {
    std::string tag;
    std::string text;
    LOG_SEVERITY severity;
    int number;
    bool operator==(const LoggedMessage &) const = default;
};

// Lets GoogleTest print a readable record when a comparison fails.
inline std::ostream &operator<<(std::ostream &out, const LoggedMessage &m)
{
    return out << m.tag << " " << m.number << " " << m.severity << " " << m.text;
}

class LuaEngineTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(LogCreate(&log), 0);
        ASSERT_EQ(LogSetSeverityMask(log, LOG_MASK_ALL | LOG_MASK_SEVERITIES), 0);
        ASSERT_EQ(LogSrcCreate(&source), 0);
        ASSERT_EQ(LogAttachSrc(log, source), 0);
        LOGDEST *destination = nullptr;
        // The address of messages goes in as context, comes back from create() as the record and
        // reaches write() with each message.
        ASSERT_EQ(LogDestCreate(&destination, 0, &kRecorder, &messages), 0);
        ASSERT_EQ(LogAttachDest(log, destination), 0);
        // Gives up the fixture's own hold once the log has the destination, so TearDown has none
        // to destroy.
        LogDestDestroy(destination);
        ASSERT_EQ(ScriptEngineInit(&module, SCRIPT_ENGINE_HOST_APPLICATION, 1, nullptr, nullptr),
                  0);
        ASSERT_EQ(ScriptEngineCreate(&engine, SCRIPT_ENGINE_ENVIRONMENT_APPLICATION, nullptr, 1,
                                     source, nullptr),
                  0);
    }
    void TearDown() override
    {
        // Goes in reverse of SetUp: the engine uses the module and the source, so it goes first.
        EXPECT_EQ(ScriptEngineDestroy(engine), 0);
        EXPECT_EQ(ScriptEngineTerminate(module), 0);
        LogSrcDestroy(source);
        LogDestroy(log);
    }

    // Loads source as one chunk and runs it.
    RC run(const std::string &source)
    {
        // The parameter source hides the log source member of the same name here.
        HSTRING line = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&line, nullptr, source.c_str()), 0);
        RC rc = ScriptEngineProcessLine(engine, line);
        StringDestroy(line);
        // A chunk that is refused is not evaluated; its code is returned instead.
        return rc != 0 ? rc : ScriptEngineEvaluate(engine);
    }

    RC call(const char *function, std::vector<SCRIPT_ARGUMENT> arguments = {})
    {
        // The array borrows the vector's storage for the length of the call, with used and
        // allocated counts equal, so it has no spare room. Without arguments the count is 0.
        DYNAMIC_ARRAY array{};
        array.cUsedEntries = static_cast<int32_t>(arguments.size());
        array.cAllocatedEntries = array.cUsedEntries;
        array.ctEntrySize = sizeof(SCRIPT_ARGUMENT);
        array.pEntries = arguments.data();
        HSTRING name = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&name, nullptr, function), 0);
        RC rc = ScriptEngineCallMethod(engine, nullptr, name, &array);
        StringDestroy(name);
        return rc;
    }

    // The texts of the messages logged so far, then forgets them.
    std::vector<std::string> takeTexts()
    {
        std::vector<std::string> texts;
        for (const LoggedMessage &m : messages)
            texts.push_back(m.text);
        // Tags, severities and numbers go too, so check messages before calling this if they
        // matter.
        messages.clear();
        return texts;
    }

    std::vector<LoggedMessage> messages;
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
    HSCRIPTENGINE_MODULE module = nullptr;
    SCRIPTENGINE *engine = nullptr;

  private:
    static RC create(void **record, void *context)
    {
        *record = context;
        return 0;
    }
    static RC write(void *record, const LOG_POS *, const char *tag, const char *text,
                    LOG_SEVERITY severity, int number, bool)
    {
        // A null tag is stored as "", while text must not be null. The position and the final flag
        // are dropped.
        static_cast<std::vector<LoggedMessage> *>(record)->push_back(
            {tag ? tag : "", text, severity, number});
        return 0;
    }
    // Filled by position: create and write must stay in the first and third slots.
    static constexpr LOGDEST_FUNCTIONS kRecorder = {create,  nullptr, write,   nullptr,
                                                    nullptr, nullptr, nullptr, nullptr};
};
