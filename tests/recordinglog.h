// A log whose destination keeps every message that passes, for suites that check what the
// engine tells the user.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log.h"

// Captures messages in memory by posing as a log destination. The RecordingLog constructor
// registers its static functions with itself as context; create passes that pointer on as the
// record, and write casts it back to append a Message. The object's address is thus held by the
// destination, which is why it cannot be copied. Tests give log to the code under test, then read
// messages, in order of arrival, or ask hasMessage for an exact match.
struct Message {
    std::string tag, text;
    int number;
    LOG_SEVERITY severity;
    int64_t line, column;
    int64_t position;
    int32_t unit;
};

class RecordingLog {
public:
    RecordingLog()
    {
        static const LOGDEST_FUNCTIONS functions = {create, open, write, nullptr, nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(LogCreate(&log), 0);
        EXPECT_EQ(LogSetSeverityMask(log, LOG_MASK_SEVERITIES), 0);
        LOGDEST *destination = nullptr;
        EXPECT_EQ(LogDestCreate(&destination, 0, &functions, this), 0);
        EXPECT_EQ(LogDestOpen(destination, "memory"), 0);
        EXPECT_EQ(LogAttachDest(log, destination), 0);
        // Gives up only the local handle; recording relies on the attached log keeping the
        // destination.
        EXPECT_EQ(LogDestDestroy(destination), 0);
    }
    ~RecordingLog() { LogDestroy(log); }
    RecordingLog(const RecordingLog &) = delete;
    RecordingLog &operator=(const RecordingLog &) = delete;

    LOG *log = nullptr;
    std::vector<Message> messages;

private:
    static RC create(void **record, void *context)
    {
        *record = context;
        return 0;
    }
    static RC open(void *, const char *) { return 0; }
    static RC write(void *record, const LOG_POS *position, const char *tag, const char *text,
                    LOG_SEVERITY severity, int number, bool)
    {
        // Stands in for a missing position, so such a message is stored with line, column,
        // position and unit 0.
        static const LOG_POS none = {0, 0, 0, 0};
        if (!position)
            position = &none;
        static_cast<RecordingLog *>(record)->messages.push_back(
            {tag ? tag : "", text, number, severity, position->line, position->column, position->position,
             position->unit});
        return 0;
    }
};

inline bool hasMessage(const std::vector<Message> &messages, const std::string &tag, const std::string &text)
{
    for (const Message &m : messages)
        if (m.tag == tag && m.text == text)
            return true;
    return false;
}
