// Records the messages of the process trace for the lifetime of the object.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "trace.h"

// Restarts the process trace with a callback that appends each formatted message to a vector, and
// restarts it without a callback on destruction. The lock guards that vector, so recording and
// reading may happen on different threads.
class TraceCapture {
public:
    explicit TraceCapture(int32_t level = TRACE_LEVEL_INFO) { restart(level, &record, this); }
    ~TraceCapture() { restart(TRACE_LEVEL_INFO, nullptr, nullptr); }
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    // Returns a copy made under the lock, so contains() walks it without holding the lock.
    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }

    bool contains(const std::string &message)
    {
        for (const std::string &m : messages())
            if (m == message)
                return true;
        return false;
    }

private:
    static void restart(int32_t level, FNTRACE callback, void *context)
    {
        TraceTerminate(nullptr); /* main's TraceInit */
        TRACE_PARAMS params = {nullptr, level, callback, context};
        TraceInit(nullptr, &params);
    }

    static RC record(void *context, const char *format, va_list arguments)
    {
        char text[2048];
        // vsnprintf cuts a longer message to 2047 characters and a terminator; contains() then
        // compares the cut text.
        vsnprintf(text, sizeof text, format, arguments);
        auto *self = static_cast<TraceCapture *>(context);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_messages.emplace_back(text);
        return 0;
    }

    std::mutex m_lock;
    std::vector<std::string> m_messages;
};
