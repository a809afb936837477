// Test entry: the process trace is active and silent unless a test captures it.
#include <gtest/gtest.h>

#include "trace.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    TRACE_PARAMS params = {nullptr, TRACE_LEVEL_INFO, nullptr, nullptr};
    TraceInit(nullptr, &params);
    int result = RUN_ALL_TESTS();
    TraceTerminate(nullptr);
    return result;
}
