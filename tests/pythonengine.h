// The Python module, set up once per test program on first use and ended when the program
// ends (Python cannot start again in one process), and Python engines over a recorded log.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "dvscript.h"
#include "luaengine.h"

class PythonEnvironment : public testing::Environment {
public:
    // The module; the first call sets it up and keeps what the set-up wrote to standard output.
    static HSCRIPTENGINE_MODULE module()
    {
        if (s_module == nullptr) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(ScriptEngineInit(&s_module, SCRIPT_ENGINE_HOST_APPLICATION, 3, nullptr,
                                       nullptr),
                      0);
            s_setUpOutput = testing::internal::GetCapturedStdout();
        }
        return s_module;
    }
    static const std::string &setUpOutput() { return s_setUpOutput; }

    void TearDown() override
    {
        if (s_module != nullptr) {
            EXPECT_EQ(ScriptEngineTerminate(s_module), 0);
        }
        s_module = nullptr;
    }

private:
    static inline HSCRIPTENGINE_MODULE s_module = nullptr;
    static inline std::string s_setUpOutput;
};

inline testing::Environment *const kPythonEnvironment =
    testing::AddGlobalTestEnvironment(new PythonEnvironment);

// The log, run and call helpers of the Lua fixture over a Python engine of environment 1 (a
// sub-interpreter of its own) in place of its Lua engine.
class PythonEngineTest : public LuaEngineTest {
protected:
    void SetUp() override
    {
        LuaEngineTest::SetUp();
        ASSERT_NE(PythonEnvironment::module(), nullptr);
        ASSERT_EQ(ScriptEngineDestroy(engine), 0);
        engine = makeEngine(SCRIPT_ENGINE_ENVIRONMENT_APPLICATION);
        ASSERT_NE(engine, nullptr);
    }

    // A further Python engine over the same log; the caller destroys it.
    SCRIPTENGINE *makeEngine(SCRIPT_ENGINE_ENVIRONMENT environment)
    {
        SCRIPTENGINE *made = nullptr;
        EXPECT_EQ(ScriptEngineCreate(&made, environment, nullptr, 3, source, nullptr), 0);
        return made;
    }

public:
    // Makes source the engine's next input and runs it; safe on any thread.
    static RC runIn(SCRIPTENGINE *other, const std::string &source)
    {
        HSTRING line = nullptr;
        RC rc = StringCreateFromUtf8String(&line, nullptr, source.c_str());
        if (rc == 0)
            rc = ScriptEngineProcessLine(other, line);
        StringDestroy(line);
        return rc != 0 ? rc : ScriptEngineEvaluate(other);
    }
};
