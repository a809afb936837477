#include <gtest/gtest.h>

#include <vector>

#include "shell/ProcessServices.h"
#include "trace.h"
#include "uitest.h"

namespace {

// A module set-up that fails for one language and records the order of every call.
struct FakeModules {
    // No step uses language 0, so 0 lets the whole sequence succeed.
    static inline int32_t failing = 0;
    static inline std::vector<int32_t> calls;
    static inline std::vector<intptr_t> ended;

    static RC init(HSCRIPTENGINE_MODULE *module, SCRIPT_ENGINE_HOST, int32_t language,
                   STRINGFACTORY *, HSTRING)
    {
        calls.push_back(language);
        // The call is recorded before this check, so a failing language still appears in calls but
        // never in ended.
        if (language == failing)
            return RC_INVALID_PARAMETER;
        *module = reinterpret_cast<HSCRIPTENGINE_MODULE>(intptr_t(language));
        return 0;
    }
    static RC terminate(HSCRIPTENGINE_MODULE module)
    {
        ended.push_back(reinterpret_cast<intptr_t>(module));
        return 0;
    }
};

struct SequenceCase {
    const char *name;
    int32_t failing;
    std::vector<int32_t> called, ended;
};

const SequenceCase kSequenceCases[] = {
    {"lua_fails_nothing_after", 1, {1}, {}},
    {"python_fails_templates_not_tried", 3, {1, 3}, {1}},
    {"templates_fail", 4, {1, 3, 4}, {1, 3}},
    // Python ends after every other module.
    {"all_stand", 0, {1, 3, 4}, {1, 4, 3}},
};

class ScriptModuleSequence : public testing::TestWithParam<SequenceCase> {};

} // namespace

TEST_P(ScriptModuleSequence, StopsAtTheFirstFailureAndEndsPythonLast)
{
    const SequenceCase &c = GetParam();
    FakeModules::failing = c.failing;
    FakeModules::calls.clear();
    FakeModules::ended.clear();
    TraceFileMark mark;
    {
        // The inner block destroys this object, which ends the modules; the ended list can only be
        // compared after the block.
        ScriptModules modules(FakeModules::init, FakeModules::terminate);
        const auto steps = ScriptModules::applicationSteps(QStringLiteral("/share"));
        // The number of modules that stand equals the number ended later: with 3 failing, only
        // module 1 stands, so 1.
        EXPECT_EQ(modules.initialize(steps), int(c.ended.size()));
        EXPECT_EQ(FakeModules::calls, c.called);
        EXPECT_EQ(modules.has(1), c.failing != 1);
    }
    std::vector<int32_t> ended(FakeModules::ended.begin(), FakeModules::ended.end());
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(mark.since().find("Encountered error 'Invalid Parameter' ('11')") != std::string::npos,
              c.failing != 0);
}

INSTANTIATE_TEST_SUITE_P(ProcessServices, ScriptModuleSequence, testing::ValuesIn(kSequenceCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The program's own start-up, as main ran it: the three modules stand and the trace file
// lies in the user's temporary folder.
TEST(ProcessServices, StartUpSetsUpEveryModuleAndTheTrace)
{
    for (int32_t language : {1, 3, 4})
        EXPECT_TRUE(processScriptModules().has(language)) << language;
    TraceFileMark mark;
    TraceFatal(nullptr, "tests/ui", 1, "trace probe");
    EXPECT_NE(mark.since().find("FATAL trace probe"), std::string::npos);
    QFile trace(TraceFileMark::path());
    ASSERT_TRUE(trace.exists());
    // Neither the group nor others may read the trace file.
    EXPECT_EQ(trace.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}
