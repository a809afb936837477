// RequestQueue: the requests of the command line, of a second start and of links, handled one
// at a time. A request that arrives while an alert or question is up (a modal window, not a
// progress sheet) or while another is handled waits, and is handled after it closes, so that
// no alert opens inside another's loop. At most kLimit arguments wait (a request without any counts as one);
// those past them, of a later request or of one too long, are dropped, said in one trace line
// and in the alert. The failures of requests handled together are shown in one alert that
// lists them. served() follows each round once nothing is left to handle.
#pragma once
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class RequestQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int kLimit = 256;
    // Set true on a modal window that runs no loop of its own (a progress sheet): requests do
    // not wait for it.
    static constexpr const char *kRunsNoLoop = "runsNoLoop";
    static constexpr int kListed = 10; // failures named in one alert

    RequestQueue(std::function<void(const QStringList &)> handle,
                 std::function<void(const QString &)> alert, QObject *parent = nullptr);

    // Handles the request now, or queues it while a modal window is up or one is handled;
    // failures already known of it are shown with those of its handling.
    void submit(const QStringList &arguments, const QStringList &failures = {});
    // A failure of the request being handled, shown with the others after it; outside a
    // request it is shown at once.
    void reportFailure(const QString &text);
    int waiting() const { return int(m_waiting.size()); }
    // The alert's line for arguments dropped past the bound.
    static QString droppedText(int dropped);
    // A request or failure is handled, or waits.
    bool pending() const { return m_busy || !m_waiting.empty() || !m_failures.isEmpty(); }

    // The text of one alert for failures.
    static QString alertText(const QStringList &failures);

Q_SIGNALS:
    void served();

private:
    struct Request {
        QStringList arguments, failures;
    };
    void drain();

    std::function<void(const QStringList &)> m_handle;
    std::function<void(const QString &)> m_alert;
    std::deque<Request> m_waiting;
    int m_waitingArguments = 0;
    QStringList m_failures;
    int m_dropped = 0;
    bool m_busy = false;
    QTimer m_retry; // looks again while a modal window keeps the queue waiting
};
