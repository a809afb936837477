/*
** dorenv: the process environment through getenv and setenv.
*/
#include "dorenv.h"

#include <cstdlib>

#include "trace.h"

// Turns environment variables into new strings and writes string values back with setenv, keeping
// no state between calls. Both working queries share one helper that makes the string; the two
// process path queries just answer RC_NOT_IMPLEMENTED.
static const char kSource[] = "c/dorenv";

namespace {

RC createNative(HSTRING *string, const char *text)
{
    RC rc = StringCreateFromNativeString(string, nullptr, text);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

} // namespace

RC EnvQueryUserName(HSTRING *name)
{
    const char *user = getenv("USER");
    if (!user)
        return TRACE_RC(RC_INVALID_CONTEXT);
    RC rc = createNative(name, user);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC EnvQueryTempDir(HSTRING *folder)
{
    const char *tmpdir = getenv("TMPDIR");
    // Only an unset variable selects the default; one set to empty text is passed on as it is.
    RC rc = createNative(folder, tmpdir ? tmpdir : "/var/tmp/");
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC EnvQueryProcessFileName(HSTRING *)
{
    return RC_NOT_IMPLEMENTED;
}

RC EnvQueryProcessDir(HSTRING *)
{
    return TRACE_RC(RC_NOT_IMPLEMENTED);
}

RC EnvSetVar(const char *name, HSTRING value)
{
    if (!name || !value)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const char *text = nullptr;
    RC rc = StringQueryCodepageString(value, ENCODING_ISO_8859_1, &text, nullptr);
    if (rc != 0)
        return TRACE_RC(rc);
    // The 1 makes setenv replace a value that is already there.
    if (setenv(name, text, 1) != 0)
        return TRACE_RC(RC_SET_ENV_VAR);
    return 0;
}
