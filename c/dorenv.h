/*
** dorenv: queries and changes of the process environment.
**
** Strings handed out are new (the caller destroys them) and made on the shared default
** factory in the native code page. Nothing is kept here.
*/
#pragma once
#include "error.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hands out in *name a new string with the value of "USER". RC_INVALID_CONTEXT when it is not
** set; the code of a failing string creation. */
RC EnvQueryUserName(HSTRING *name);

/* Hands out in *folder a new string with the value of "TMPDIR", or "/var/tmp/" when it is not
** set. The code of a failing string creation. */
RC EnvQueryTempDir(HSTRING *folder);

/* Not available: RC_NOT_IMPLEMENTED, not traced; *path untouched. */
RC EnvQueryProcessFileName(HSTRING *path);

/* Not available: RC_NOT_IMPLEMENTED, traced; *folder untouched. */
RC EnvQueryProcessDir(HSTRING *folder);

/* Sets the variable name to the value's text in ENCODING_ISO_8859_1; the environment keeps
** its own copy. RC_INVALID_PARAMETER for a null argument; the code of a failing conversion;
** RC_SET_ENV_VAR when the system refuses the name (empty or holding "="). */
RC EnvSetVar(const char *name, HSTRING value);

#ifdef __cplusplus
}
#endif
