// ScriptRun: one script run from a menu or a document's button (a Scripts menu item, Process
// Results): its engine is made, the script runs and both end on a thread of the run's own,
// never on the window's, which a script of another engine holding Python must never keep
// waiting.
//
// work runs there with the runner (null when it could not be made, traced); finished()
// follows on the owner's thread once the run has ended. While the run lasts longer than
// kWaitNotice, notice() says what it does whenever that changes: the script runs, or it waits
// for the thread that holds Python (named when that thread names itself). stop() asks the
// script to stop; the run's end does too and waits kStopWait at most: a script that does not
// stop by then is left to end on its own, reaching nothing of the owner's.
#pragma once
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "scriptrunner.h"

class ScriptRun : public QObject {
    Q_OBJECT
public:
    using Work = std::function<void(SCRIPT_RUNNER *runner)>;
    // Runs script, with its messages to logSource.
    ScriptRun(SCRIPT *script, LOGSRC *logSource, Work work, QObject *parent = nullptr);
    ~ScriptRun() override;

    bool isRunning() const;
    // "Script 'name'", as what the run says calls it.
    QString label() const;
    void stop();

    static constexpr std::chrono::milliseconds kWaitNotice{500};
    static constexpr std::chrono::seconds kStopWait{2};

Q_SIGNALS:
    // waits: the run waits for another thread's script.
    void notice(const QString &text, bool waits);
    void finished();

private:
    struct State;
    void look();

    std::shared_ptr<State> m_state;
    QTimer m_look;
    QString m_said;
};
