// Environment queries and changes.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "dorenv.h"
#include "envvar.h"
#include "ownedstring.h"
#include "tracecapture.h"

namespace {

// One query with the variable it reads, set or unset beforehand, and the return code and UTF-8
// text it must give.
struct QueryCase {
    const char *name;
    const char *variable;
    const char *value; // null: unset
    RC (*query)(HSTRING *);
    RC rc;
    const char *expected;
};

// An unset TMPDIR still succeeds with a fallback folder, while an unset USER is an error and
// leaves no string, which shows as "<null>". Values are read as ISO 8859-1: the byte E9 comes back
// as C3 A9.
const QueryCase kQueryCases[] = {
    {"temp_dir_set", "TMPDIR", "/scratch/me", EnvQueryTempDir, 0, "/scratch/me"},
    {"temp_dir_unset", "TMPDIR", nullptr, EnvQueryTempDir, 0, "/var/tmp/"},
    {"user_set", "USER", "quilvar", EnvQueryUserName, 0, "quilvar"},
    {"user_unset", "USER", nullptr, EnvQueryUserName, RC_INVALID_CONTEXT, "<null>"},
    {"user_latin1_bytes", "USER", "ren\xe9", EnvQueryUserName, 0, "ren\xc3\xa9"},
};

class EnvQuery : public testing::TestWithParam<QueryCase> {};

TEST_P(EnvQuery, ReadsTheVariable)
{
    const QueryCase &c = GetParam();
    ScopedEnvVar variable(c.variable, c.value);
    TraceCapture trace;
    OwnedString result;
    EXPECT_EQ(c.query(result.out()), c.rc);
    EXPECT_EQ(result.utf8(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Env, EnvQuery, testing::ValuesIn(kQueryCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Env, SetVarOutlivesTheValueString)
{
    ScopedEnvVar variable("QUILVAR_TEST_VAR", nullptr);
    {
        // The string is gone before getenv reads the variable, so an environment entry that
        // pointed into it would be caught.
        OwnedString value("caf\xc3\xa9");
        ASSERT_EQ(EnvSetVar("QUILVAR_TEST_VAR", value.get()), 0);
    }
    const char *read = getenv("QUILVAR_TEST_VAR");
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read, "caf\xe9"); // the ISO 8859-1 bytes of the text
}

TEST(Env, SetVarRefusesMissingAndInvalidArguments)
{
    OwnedString value("v");
    TraceCapture trace;
    EXPECT_EQ(EnvSetVar(nullptr, value.get()), RC_INVALID_PARAMETER);
    EXPECT_EQ(EnvSetVar("QUILVAR_TEST_VAR", nullptr), RC_INVALID_PARAMETER);
    // A name that is empty or holds '=' has its own code, apart from the one for null arguments.
    EXPECT_EQ(EnvSetVar("A=B", value.get()), RC_SET_ENV_VAR);
    EXPECT_EQ(EnvSetVar("", value.get()), RC_SET_ENV_VAR);
    // Shows that "A=B" was not split into a name and a value; it relies on the tests being started
    // without a variable A.
    EXPECT_EQ(getenv("A"), nullptr);
}

TEST(Env, ProcessQueriesAreNotAvailable)
{
    OwnedString out;
    TraceCapture trace;
    EXPECT_EQ(EnvQueryProcessFileName(out.out()), RC_NOT_IMPLEMENTED);
    // Must stand before the second query, which does leave a message in the same capture.
    EXPECT_TRUE(trace.messages().empty());
    EXPECT_EQ(EnvQueryProcessDir(out.out()), RC_NOT_IMPLEMENTED);
    EXPECT_TRUE(trace.contains("Encountered error 'Not Implemented' ('5')"));
    EXPECT_EQ(out.get(), nullptr);
}

} // namespace
