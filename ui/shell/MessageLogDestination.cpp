/*
 * Adapts C-style log callbacks to a C++ receiver. The constructor registers the function table
 * with the address of m_record, and createRecord copies that shared_ptr to the heap, so the lock
 * and mask outlive this object while the engine still holds its copy. A logged message then goes
 * through writeMessage and messageOf to the receiver, while the mask is read separately, without
 * the lock.
 */
#include "shell/MessageLogDestination.h"

#include <QStringDecoder>

#include <mutex>

#include "shell/LogMessage.h"
#include "trace.h"

static const char kSource[] = "ui/shell/MessageLogDestination";

struct MessageLogDestination::Record {
    std::mutex lock;
    Receiver *receiver = nullptr;
    std::atomic<uint64_t> mask{31};
};

namespace {

using Shared = std::shared_ptr<MessageLogDestination::Record>;

// A tag or text as UTF-8; fallback for a null one, "(null)" for one that does not decode.
QString textOf(const char *text, const char *fallback)
{
    if (!text)
        return QString::fromLatin1(fallback);
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion to QString does the decoding, so hasError() has a result to report only after
    // this line.
    const QString decoded = decoder(text);
    return decoder.hasError() ? QStringLiteral("(null)") : decoded;
}

RC createRecord(void **record, void *context)
{
    *record = new Shared(*static_cast<Shared *>(context));
    return 0;
}

RC destroyRecord(void *record)
{
    delete static_cast<Shared *>(record);
    return 0;
}

// Builds the message before taking the lock, to keep text decoding out of it. The lock stays held
// during addMessage, so the destructor cannot detach the receiver in mid-call. The mutex is not
// recursive: addMessage must not log to this destination itself.
RC writeMessage(void *record, const LOG_POS *position, const char *tag, const char *text,
                LOG_SEVERITY severity, int number, bool highlight)
{
    MessageLogDestination::Record &shared = **static_cast<Shared *>(record);
    const LogMessage message =
        MessageLogDestination::messageOf(position, tag, text, severity, number);
    std::lock_guard<std::mutex> lock(shared.lock);
    if (shared.receiver)
        shared.receiver->addMessage(message, highlight);
    return 0;
}

RC querySeverityMask(void *record, unsigned long *mask)
{
    *mask = (*static_cast<Shared *>(record))->mask.load(std::memory_order_relaxed);
    return 0;
}

// The entries are positional, so their order must match LOGDEST_FUNCTIONS.
const LOGDEST_FUNCTIONS kFunctions = {createRecord, nullptr, writeMessage,  nullptr,
                                      nullptr,      nullptr, destroyRecord, querySeverityMask};

} // namespace

MessageLogDestination::MessageLogDestination(Receiver *receiver)
    : m_record(std::make_shared<Record>())
{
    m_record->receiver = receiver;
    RC rc = LogDestCreate(m_destination.out(), 0, &kFunctions, &m_record);
    if (rc == 0)
        rc = LogDestOpen(m_destination.get(), "Dialog");
    if (rc != 0) {
        TRACE_RC(rc);
        m_destination.reset();
    }
}

MessageLogDestination::~MessageLogDestination()
{
    std::lock_guard<std::mutex> lock(m_record->lock);
    m_record->receiver = nullptr;
}

void MessageLogDestination::setSeverityMask(uint64_t mask)
{
    m_record->mask.store(mask, std::memory_order_relaxed);
}

uint64_t MessageLogDestination::severityMask() const
{
    return m_record->mask.load(std::memory_order_relaxed);
}

LogMessage MessageLogDestination::messageOf(const LOG_POS *position, const char *tag,
                                            const char *text, LOG_SEVERITY severity, int number)
{
    const QString module = textOf(tag, "NULL");
    const QString body = textOf(text, "NULL message");
    if (severity < SEVERITY_FATAL || severity > SEVERITY_DEBUG)
        severity = SEVERITY_UNKNOWN;
    if (!position)
        return LogMessage(module, severity, number, body, int64_t(0), false);
    if (position->line != 0 || position->column != 0)
        return LogMessage(module, severity, number, body, position->line, position->column);
    return LogMessage(module, severity, number, body, position->position, position->unit == 1);
}
