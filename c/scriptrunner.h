/*
** scriptrunner: runs one script on one script engine through the script's entry functions.
**
** A SCRIPT_RUNNER binds a script to an engine (given, or made for the runner) and calls the
** global functions that scripts of each type define: "processGrammar" (grammar scripts),
** "processByteArray" (file scripts), "processResult" (results scripts), "parseBitRange" or
** "parseByteRange" and "fillBitRange" or "fillByteRange" (data-type scripts) and
** "processByteRange" (selection scripts). Creating a runner runs the script's top level and
** its "init"; "terminate" runs once, only after "init", at the end of results processing or
** when the runner is destroyed. A runner on a given engine first clears the entry functions
** that scripts loaded before left in that engine, so that each runner calls only the entries
** of its own script.
**
** The runner holds one reference each to its script, engine, log source and string factory;
** it has one owner (no create-reference operation) and takes no lock. Objects passed to entry
** functions are lent to the script, never owned by it. Every operation returns a result code:
** RC_INVALID_PARAMETER for a null runner, RC_INVALID_CONTEXT when the script's type does not
** fit the operation; script errors come back as the engine's codes, with the script's own
** message in the log. Failures are traced from "c/scriptrunner".
*/
#pragma once
#include <stdbool.h>

#include "bytearray.h"
#include "dvscript.h"
#include "dynarray.h"
#include "element.h"
#include "error.h"
#include "log.h"
#include "results.h"
#include "scripts.h"
#include "strutil.h"
#include "value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _SCRIPT_RUNNER SCRIPT_RUNNER; /* opaque; defined in scriptrunner.cpp */

/* ScriptRunnerCreateWithEngine without an engine. */
RC ScriptRunnerCreate(SCRIPT_RUNNER **runner, SCRIPT *script, LOGSRC *logSource,
                      STRINGFACTORY *factory);

/* Makes a runner with one reference. logSource and factory may be null; without a factory the
** runner uses the string factory of logSource's log (RC_INVALID_PARAMETER when logSource
** belongs to no log). Without an engine one of the script's language is made (environment
** application), which needs a log source (RC_INVALID_PARAMETER without); a given engine gains a
** reference and, when the script has a source, loads it. Then the loaded code runs and "init"
** is called when the script defines it. On failure nothing is handed out, logSource's retained
** messages are released and the code is returned. */
RC ScriptRunnerCreateWithEngine(SCRIPT_RUNNER **runner, SCRIPT *script, LOGSRC *logSource,
                                STRINGFACTORY *factory, SCRIPTENGINE *engine);

/* Drops the reference; the last one calls "terminate" (when "init" was called and
** "terminate" was not), releases the log source's retained messages and frees everything.
** A failing "terminate" or release is returned; the runner is freed either way. */
RC ScriptRunnerDestroy(SCRIPT_RUNNER *runner);

/* Results scripts: calls "processResult" with result; a null result is the end of the results
** and calls "terminate" as ScriptRunnerDestroy would. */
RC ScriptRunnerProcessResult(SCRIPT_RUNNER *runner, RESULT *result);

/* ScriptRunnerProcessResult with the runner as context, the FNPROCESS_RESULT form. */
RC ProcessResultWithScript(RESULT *result, void *runner);

/* Results scripts: hands results to ResultsProcess with ProcessResultWithScript. */
RC ScriptRunnerProcessResults(SCRIPT_RUNNER *runner, RESULTS *results, bool final);

/* Data-type scripts: calls "parseBitRange", or "parseByteRange" when the script has no
** "parseBitRange", with the element, the view, the range's start and length and the results;
** *inBits tells which one ran. When the script has neither, the log gets "Error calling Python
** method 'parseByteRange': 'Doesn't exist'" and the failing call's code is returned. After a
** successful call the function is removed from the engine (Python). The returned values are
** read with ScriptRunnerQueryReturnValues. */
RC ScriptRunnerProcessDataType(SCRIPT_RUNNER *runner, STRUCTURE_ELEMENT *element,
                               const BYTEARRAYRANGE *bits, BYTEVIEW *view, RESULTS *results,
                               bool *inBits);

/* Data-type scripts: calls "fillBitRange", else "fillByteRange", with value, array and the
** result's start and length in bits, to write value back into the bytes. */
RC ScriptRunnerProcessDataTypeBack(SCRIPT_RUNNER *runner, RESULT *result, VALUE *value,
                                   BYTEARRAY *array);

/* Data-type scripts: whether the script defines "fillByteRange" or "fillBitRange". */
RC ScriptRunnerQueryDataTypeBackTranslationImplemented(SCRIPT_RUNNER *runner, bool *implemented);

/* Selection scripts: calls "processByteRange" with view, array and the range's start and
** length. */
RC ScriptRunnerProcessSelection(SCRIPT_RUNNER *runner, BYTEVIEW *view, BYTEARRAY *array,
                                const BYTEARRAYRANGE *range);

/* Grammar scripts: calls "processGrammar" with grammar. */
RC ScriptRunnerProcessOnGrammar(SCRIPT_RUNNER *runner, GRAMMAR *grammar);

/* File scripts: calls "processByteArray" with array. */
RC ScriptRunnerProcessOnByteArray(SCRIPT_RUNNER *runner, BYTEARRAY *array);

/* The values the last call returned (VALUE handles, borrowed from the engine until its next
** call), or null when there are none. */
RC ScriptRunnerQueryReturnValues(SCRIPT_RUNNER *runner, DYNAMIC_ARRAY **values);

#ifdef __cplusplus
}
#endif
