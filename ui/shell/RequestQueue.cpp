/*
 * Takes in requests through submit() and failures through reportFailure(), both of which lead to
 * drain(), the single loop that hands them out. m_busy keeps drain() from entering itself when the
 * handler or the alert runs an event loop; whatever is added meanwhile is found by the loop
 * already running. While a modal window blocks the start, a timer calls drain() again.
 */
#include "shell/RequestQueue.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

#include "trace.h"

static const char kSource[] = "ui/shell/RequestQueue";

RequestQueue::RequestQueue(std::function<void(const QStringList &)> handle,
                           std::function<void(const QString &)> alert, QObject *parent)
    : QObject(parent), m_handle(std::move(handle)), m_alert(std::move(alert))
{
    m_retry.setInterval(50);
    connect(&m_retry, &QTimer::timeout, this, &RequestQueue::drain);
}

void RequestQueue::submit(const QStringList &arguments, const QStringList &failures)
{
    const int room = kLimit - m_waitingArguments;
    if (room <= 0) {
        m_dropped += int(arguments.size());
        return;
    }
    // With 250 arguments waiting, a request of 10 keeps its first 6 and adds 4 to m_dropped.
    Request request{arguments.mid(0, room), failures};
    m_dropped += int(arguments.size() - request.arguments.size());
    m_waitingArguments += std::max(1, int(request.arguments.size()));
    m_waiting.push_back(std::move(request));
    drain();
}

void RequestQueue::reportFailure(const QString &text)
{
    m_failures.append(text);
    if (!m_busy)
        drain();
}

QString RequestQueue::droppedText(int dropped)
{
    return tr("%n more were not opened: at most %1 are taken at a time.", nullptr, dropped)
        .arg(kLimit);
}

QString RequestQueue::alertText(const QStringList &failures)
{
    QStringList listed = failures.mid(0, kListed);
    if (failures.size() > kListed)
        listed.append(tr("…and %n more.", nullptr, int(failures.size() - kListed)));
    return listed.join(QStringLiteral("\n\n"));
}

void RequestQueue::drain()
{
    if (m_busy)
        return;
    const QWidget *modal = QApplication::activeModalWidget();
    if (modal && !modal->property(kRunsNoLoop).toBool()) {
        m_retry.start();
        return;
    }
    m_retry.stop();
    m_busy = true;
    while (!m_waiting.empty() || !m_failures.isEmpty()) {
        while (!m_waiting.empty()) {
            const Request request = m_waiting.front();
            m_waiting.pop_front();
            // Must subtract the same amount that submit() added, or the room left would drift.
            m_waitingArguments -= std::max(1, int(request.arguments.size()));
            m_handle(request.arguments);
            m_failures.append(request.failures);
        }
        if (m_dropped) {
            TraceFatal(nullptr, kSource, __LINE__,
                       "Dropped %d arguments past the %d that may wait", m_dropped, kLimit);
            m_failures.prepend(droppedText(m_dropped));
            m_dropped = 0;
        }
        if (!m_failures.isEmpty()) {
            const QString text = alertText(m_failures);
            // Cleared before the alert, so that a failure reported while it is up stays listed for
            // the next round.
            m_failures.clear();
            m_alert(text); // requests arriving meanwhile wait for the next round
        }
    }
    // Reset before served(), so that a slot may submit a request and have it handled at once.
    m_busy = false;
    emit served();
}
