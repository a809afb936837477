#include "shell/RequestQueue.h"

#include <QApplication>

#include "trace.h"

static const char kSource[] = "ui/shell/RequestQueue";

RequestQueue::RequestQueue(std::function<void(const QStringList &)> handle,
                           std::function<void(const QString &)> alert, QObject *parent)
    : QObject(parent), m_handle(std::move(handle)), m_alert(std::move(alert))
{
    m_retry.setInterval(50);
    connect(&m_retry, &QTimer::timeout, this, &RequestQueue::drain);
}

void RequestQueue::submit(const QStringList &arguments)
{
    if (int(m_waiting.size()) >= kLimit) {
        m_dropped++;
        return;
    }
    m_waiting.push_back(arguments);
    drain();
}

void RequestQueue::reportFailure(const QString &text)
{
    m_failures.append(text);
    if (!m_busy)
        drain();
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
    if (QApplication::activeModalWidget()) {
        m_retry.start();
        return;
    }
    m_retry.stop();
    m_busy = true;
    while (!m_waiting.empty() || !m_failures.isEmpty()) {
        while (!m_waiting.empty()) {
            const QStringList arguments = m_waiting.front();
            m_waiting.pop_front();
            m_handle(arguments);
        }
        if (m_dropped) {
            TraceFatal(nullptr, kSource, __LINE__,
                       "Dropped %d requests that arrived while %d waited", m_dropped, kLimit);
            m_dropped = 0;
        }
        if (!m_failures.isEmpty()) {
            const QString text = alertText(m_failures);
            m_failures.clear();
            m_alert(text); // requests arriving meanwhile wait for the next round
        }
    }
    m_busy = false;
    emit served();
}
