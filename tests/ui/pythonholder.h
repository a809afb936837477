// PythonHolder: a Python script of the test's own that holds the engines' lock on a thread of
// its own, as a script that does not stop holds it in the program, until release() (or a
// minute passed: a window thread that waits for it then fails the test, it never hangs).
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dvscript.h"
#include "log.h"
#include "shell/EngineString.h"
#include "waituntil.h"

class PythonHolder {
public:
    PythonHolder()
    {
        EXPECT_EQ(LogCreate(&m_log), 0);
        EXPECT_EQ(LogSrcCreate(&m_source), 0);
        EXPECT_EQ(LogAttachSrc(m_log, m_source), 0);
        EXPECT_EQ(ScriptEngineCreate(&m_engine, SCRIPT_ENGINE_ENVIRONMENT_APPLICATION, nullptr,
                                     SCRIPT_LANGUAGE_PYTHON, m_source, nullptr),
                  0);
        m_thread = std::thread([this] {
            const EngineString source = EngineString::fromQString(QStringLiteral(
                "import time\nt = time.time()\nwhile time.time() - t < 60: time.sleep(0.01)\n"));
            ScriptEngineProcessLine(m_engine, source.handle());
            ScriptEngineEvaluate(m_engine);
            m_holds = false;
        });
        EXPECT_TRUE(waitUntil(
            [this] {
                return ScriptEngineQueryPythonHolderThread() != 0 && ScriptEngineQueryPythonScriptRunning();
            },
            std::chrono::seconds(60)))
            << "the holder's script never ran";
    }
    ~PythonHolder()
    {
        release();
        ScriptEngineDestroy(m_engine);
        LogSrcDestroy(m_source);
        LogDestroy(m_log);
    }
    PythonHolder(const PythonHolder &) = delete;
    PythonHolder &operator=(const PythonHolder &) = delete;

    // Its script still runs (and holds Python).
    bool holds() const { return m_holds; }
    void release()
    {
        if (!m_thread.joinable())
            return;
        ScriptEngineSetCanceled(m_engine, true);
        m_thread.join();
    }

private:
    LOG *m_log = nullptr;
    LOGSRC *m_source = nullptr;
    SCRIPTENGINE *m_engine = nullptr;
    std::atomic<bool> m_holds{true};
    std::thread m_thread;
};
