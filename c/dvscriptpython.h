/*
** dvscriptpython: the Python half of the script engine, shared by c/dvscript only. C++; not
** part of the engine's interface.
**
** The module side starts the embedded interpreter once per process (its __main__ holds the
** scripting module's names) and ends it. A PYTHON_ENGINE is the Python state of one
** SCRIPTENGINE: its own sub-interpreter (environments 1 and 4) or a namespace of its own in
** the main interpreter (other environments), the pending source, the last result. Every
** operation enters the engine (a process-wide re-entrant mutex, then the interpreter lock
** with this thread's state of the engine's interpreter) and leaves it before returning; a
** thread that already has an engine entered switches thread states instead of taking the
** lock again, and only its outermost leave gives the lock back.
*/
#pragma once
#include "dvscript.h"
#include "scripts.h"

struct PYTHON_ENGINE;

/* --- Module --- */

/* Starts the interpreter (home: path when given, else the system's Python), imports the
** scripting module and runs its proxy script in __main__, then gives the lock back. The
** codes of the scripting module's set-up; 12 when Python was set up before in this process
** or the interpreter cannot start; 5 for a host other than the application. */
RC PythonModuleInit(SCRIPT_ENGINE_HOST host, HSTRING path);

/* Ends the interpreter, once the releases handed on have run (waited for a bound). While
** they run on, or Python engines live (scripts may hold them through their
** compiled code) or script threads run, it is traced and left to the process's end. */
RC PythonModuleTerminate();

/* True between a successful PythonModuleInit and PythonModuleTerminate. */
bool PythonModuleReady();
/* Whether a script of some engine runs now; any thread. */
bool PythonModuleQueryScriptRunning();
/* The calling thread's tag (never 0), and the tag of the thread that holds the engines' lock
** now (0: none); any thread, without waiting. */
uint64_t PythonModuleThisThread();
uint64_t PythonModuleQueryHolderThread();
/* Whether PythonModuleTerminate left Python running: engines, interpreters or threads of
** scripts had not ended. */
bool PythonModuleQueryLeftToProcess();

/* Names what the calling thread runs and sets its wait callback (ScriptEngineSetThreadLabel). */
RC PythonModuleSetThreadLabel(const char *label, SCRIPT_WAIT_CALLBACK waiting, void *context);
/* Whether a thread holds the engines' lock, with its label (ScriptEngineQueryPythonHolder). */
bool PythonModuleQueryHolder(char *label, size_t size);

/* From now on, releases that need Python on the calling thread (a compiled script's, an
** engine's end) never wait for it there: they are handed to the module's releasing thread,
** which runs them one after another. For a window's thread. */
void PythonModuleHandReleasesOn();

/* Runs release(subject), which may enter Python engines: here, unless this thread hands its
** releases on and has no engine entered; then on the releasing thread. */
void PythonModuleRelease(void (*release)(void *), void *subject);

/* --- Engines --- */

/* Makes the Python state of owner. Failures inside the new interpreter are traced and the
** engine is still made; 12 without a Python module, 1 when memory runs out. */
RC PythonEngineCreate(PYTHON_ENGINE **made, SCRIPTENGINE *owner,
                      SCRIPT_ENGINE_ENVIRONMENT environment);

/* Ends the engine's interpreter (or namespace) and frees the state. Threads a script left
** running are reported, and their interpreter is then left alive. */
RC PythonEngineDestroy(PYTHON_ENGINE *engine);

/* Makes script's code the code to run next: the code a Python engine attached to the script
** earlier, else source compiled here and attached (holding a reference to this engine until
** the script drops it). A source that does not compile is reported ("Error parsing Python
** script" for a syntax error, else "Error compiling Python script") and kept as text, so
** running it shows the error again; the load still gives 0. */
RC PythonEngineLoad(PYTHON_ENGINE *engine, SCRIPT *script, const char *source);

/* Keeps a copy of line as the source to run when the engine holds no compiled code. */
RC PythonEngineProcessLine(PYTHON_ENGINE *engine, const char *line);

/* Runs the compiled code, else the pending source, in the engine's namespace; a Python
** exception is printed to the script's standard error and gives 47, or 26 without a word
** once the engine was asked to stop. 12 when there is neither. Every namespace holds
** scriptCanceled(), which tells a script whether its engine was asked to stop. */
RC PythonEngineEvaluate(PYTHON_ENGINE *engine);

/* Calls the function name of the namespace with the arguments (SCRIPT_ARGUMENT records or
** null). 2 for more than 8 arguments (nothing called); an argument that cannot be made fails
** the call with its code (43 for an object without class); 54 when the function raised (26
** without a message once the engine was asked to stop). */
RC PythonEngineCallMethod(PYTHON_ENGINE *engine, const char *name,
                          const DYNAMIC_ARRAY *arguments);

/* Raises KeyboardInterrupt in the thread that runs a script of the engine, if one does, at
** its next step (a loop without lines too); a script that the engine started on the calling
** thread is left to the cancel flag. Any thread; called once the cancel flag is set. It never
** waits for the interpreter lock: a thread of its own does (a call into C may hold it long),
** and puts the cancel trace back where the script took it away. */
void PythonEngineInterrupt(PYTHON_ENGINE *engine);

/* How many threads the engine's scripts started still run in its sub-interpreter (0 without
** one). Enters the engine, so it waits for the engines' lock. */
RC PythonEngineQueryThreadsRunning(PYTHON_ENGINE *engine, int32_t *count);

RC PythonEngineQueryMethodExists(PYTHON_ENGINE *engine, const char *name, bool *exists);
RC PythonEngineDeleteMethod(PYTHON_ENGINE *engine, const char *name);

/* Appends to values (VALUE handles) what the last run or call returned. */
RC PythonEngineQueryReturnedValues(PYTHON_ENGINE *engine, DYNAMIC_ARRAY *values,
                                   STRINGFACTORY *factory);

RC PythonEngineSetWrappedObject(PYTHON_ENGINE *engine, HSTRING name, void *object,
                                const SCRIPT_CLASS *scriptClass);
RC PythonEngineSetInt64(PYTHON_ENGINE *engine, const char *name, int64_t value);

/* --- What the Python half asks of the engine core (c/dvscript) --- */

/* Appends text to the channel's buffer, flushed once it holds 64 KiB without a line's end.
   1 when memory runs out. */
RC ScriptEngineAppendOutput(SCRIPTENGINE *engine, SCRIPT_OUTPUT_CHANNEL channel,
                            const char *text);

/* Whether the engine was asked to stop (ScriptEngineSetCanceled); safe from any thread. */
bool ScriptEngineQueryCanceled(const SCRIPTENGINE *engine);

/* Logs a script error (tag "SCR", 2000, ERROR) with a printf format to the engine's log. */
void ScriptEngineLogScriptError(SCRIPTENGINE *engine, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
