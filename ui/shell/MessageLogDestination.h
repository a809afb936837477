// MessageLogDestination: the engine log destination of a message log controller.
//
// The destination's record is shared between the engine's handle and this owner: the
// write function hands each message to the controller under the record's lock, and the
// owner's destructor detaches the controller under the same lock, so a message logged
// after the controller went (the log may keep the destination longer) is dropped.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "log.h"
#include "shell/EngineHandle.h"

class LogMessage;

class MessageLogDestination {
public:
    // Receives every message that passes the mask, on the logging thread.
    class Receiver {
    public:
        virtual ~Receiver() = default;
        virtual void addMessage(const LogMessage &message, bool highlight) = 0;
    };

    // Creates and opens the destination ("Dialog"); a failure is traced and leaves none.
    explicit MessageLogDestination(Receiver *receiver);
    ~MessageLogDestination();
    MessageLogDestination(const MessageLogDestination &) = delete;
    MessageLogDestination &operator=(const MessageLogDestination &) = delete;

    LOGDEST *handle() const { return m_destination.get(); }
    // The mask the engine asks for on the logging thread.
    void setSeverityMask(uint64_t mask);
    uint64_t severityMask() const;

    // The message the write function makes of one engine message.
    static LogMessage messageOf(const LOG_POS *position, const char *tag, const char *text,
                                LOG_SEVERITY severity, int number);

    struct Record; // shared by this owner and the engine's handle

private:
    std::shared_ptr<Record> m_record;
    EngineHandle<LOGDEST *, LogDestDestroy> m_destination;
};
