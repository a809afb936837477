/*
** dvscript: the script engine, the runtime behind every script of the engine.
**
** Two layers. A module per script language (HSCRIPTENGINE_MODULE: Lua 1, Python 3, binary
** template 4) is set up once per process by ScriptEngineInit and ended by the
** ScriptEngineTerminate that drops its last reference; the module of each language is
** recorded process-wide while it lives and must outlive all engines. A script engine
** (SCRIPTENGINE) is made per user of scripts: a Lua engine owns one Lua state with the
** scripting module "dorvane" open in it, its output buffers and the values its last call
** returned. Engines are reference-counted and take no lock: one thread uses an engine at a
** time. An engine holds a reference to its log source (script output and script errors go
** there) and to its string factory; wrapped objects handed to scripts are never owned by the
** script. The Python module starts the embedded interpreter once per process (it cannot be
** started again after it ends); a Python engine of environment 1 or 4 runs in a sub-interpreter
** of its own, others in a namespace of their own in the main interpreter, and one thread at a
** time uses Python engines. A binary-template engine runs templates through an inner Python
** engine of the same environment (see dvscriptbintemp.h); its module, set up with the Python
** home that holds "BinTemp.zip", keeps the two scripts every such engine runs on loading.
** Failures are traced from "c/dvscript".
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "bytearray.h"
#include "dynarray.h"
#include "error.h"
#include "log.h"
#include "scripts.h"
#include "strutil.h"
#include "value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _SCRIPTENGINE_MODULE *HSCRIPTENGINE_MODULE; /* opaque; dvscript.cpp */
typedef struct _SCRIPTENGINE SCRIPTENGINE;                 /* opaque; dvscript.cpp */

/* Who starts the interpreters of a module. */
typedef int32_t SCRIPT_ENGINE_HOST;
enum { SCRIPT_ENGINE_HOST_APPLICATION = 1, SCRIPT_ENGINE_HOST_PYTHON = 2 };

/* Where an engine is made; Lua engines ignore it. */
typedef int32_t SCRIPT_ENGINE_ENVIRONMENT;
enum {
    SCRIPT_ENGINE_ENVIRONMENT_NONE = 0,
    SCRIPT_ENGINE_ENVIRONMENT_APPLICATION = 1,
    SCRIPT_ENGINE_ENVIRONMENT_SCRIPT = 2,
    SCRIPT_ENGINE_ENVIRONMENT_LOCK_HELD = 3,
    SCRIPT_ENGINE_ENVIRONMENT_GRAMMAR_REFERENCE = 4
};

/* The output channels of an engine. */
typedef int32_t SCRIPT_OUTPUT_CHANNEL;
enum { SCRIPT_OUTPUT_STDOUT = 0, SCRIPT_OUTPUT_STDERR = 1, SCRIPT_OUTPUT_DEBUG = 2 };

/* One class of the scripting module: its name and the slot of its binding type (the
** generated bindings' type record, opaque here, set when the module is first opened). The
** tables live in the bindings. */
struct swig_type_info;
typedef struct {
    const char *pszName;
    struct swig_type_info **ppBindingType;
} SCRIPT_CLASS;

/* A class found by ScriptEngineQueryClassByName; owned by the engine's class cache. */
typedef struct {
    HSTRING hName;
    const SCRIPT_CLASS *pClass;
} SCRIPT_CLASS_ENTRY;

typedef int32_t SCRIPT_ARGUMENT_KIND;
enum {
    SCRIPT_ARGUMENT_OBJECT = 0,   /* value.pClassEntry; pvObject the engine handle to wrap */
    SCRIPT_ARGUMENT_FLOAT = 1,    /* value.dNumber */
    SCRIPT_ARGUMENT_SIGNED = 2,   /* value.i64Number */
    SCRIPT_ARGUMENT_UNSIGNED = 3, /* value.u64Number */
    SCRIPT_ARGUMENT_STRING = 4,   /* value.hString */
    SCRIPT_ARGUMENT_BOOLEAN = 5,  /* value.bFlag */
    SCRIPT_ARGUMENT_BYTE_VIEW = 6 /* value.pByteView */
};

/* One typed argument of ScriptEngineCallMethod; a call takes a DYNAMIC_ARRAY of them. */
typedef struct {
    SCRIPT_ARGUMENT_KIND kind;
    union {
        double dNumber;
        int64_t i64Number;
        uint64_t u64Number;
        HSTRING hString;
        bool bFlag;
        BYTEVIEW *pByteView;
        const SCRIPT_CLASS_ENTRY *pClassEntry;
    } value;
    void *pvObject;
} SCRIPT_ARGUMENT;

/* Receives a flushed channel's text (UTF-8, as buffered) in place of the log. The result is
** ignored. */
typedef RC (*FNSCRIPT_OUTPUT)(SCRIPTENGINE *engine, void *context, const char *text);

/* --- Modules --- */

/* Sets up the module of language and hands it out with one reference: Lua (1) is recorded
** process-wide; 2 and above 4 give a module without content, recorded nowhere; a binary
** template (4) is recorded, with a path also with its path and glue scripts. Python (3, host 1 only) starts the
** interpreter with path as its home (null: the system's Python; a path that does not exist
** is traced "Python ZIP '%s' not found" and used), runs the scripting module's set-up and is
** recorded. factory (may be null) gains a reference. 11 for language 0; 5 for Python under
** another host; 12 when Python was set
** up before in this process; the codes of the scripting module's set-up (57, 58); 1 when
** memory runs out. On failure *module is untouched. */
RC ScriptEngineInit(HSCRIPTENGINE_MODULE *module, SCRIPT_ENGINE_HOST host, int32_t language,
                    STRINGFACTORY *factory, HSTRING path);

/* Adds a reference and hands the same module out. Always 0. */
RC ScriptEngineModuleCreateReference(HSCRIPTENGINE_MODULE *reference, HSCRIPTENGINE_MODULE module);

/* Drops a reference; the last one clears the language's process-wide record and frees the
** module. 11 for a null module. */
RC ScriptEngineTerminate(HSCRIPTENGINE_MODULE module);

/* --- Engines --- */

/* Makes an engine of language with one reference, a reference to logSource (required) and
** to factory (may be null). A Lua engine gets its own Lua state with the standard
** libraries, the engine's print and debugLog and the module "dorvane". Languages 2 and above
** 4 give an engine whose operations do nothing. A Python engine of environment 1 or 4 gets a
** sub-interpreter of its own (sys.stdout and sys.stderr write to its log, sys.argv is
** ["DorvaneScript"]), others a namespace of their own in the main interpreter; either holds
** the names of the scripting module. reserved is not used. 11 for language 0 or
** a missing log source, 44 when no Lua state can be made, 12 for Python and binary
** templates while no Python module is recorded, 1 when memory runs out. */
RC ScriptEngineCreate(SCRIPTENGINE **engine, SCRIPT_ENGINE_ENVIRONMENT environment, void *reserved,
                      int32_t language, LOGSRC *logSource, STRINGFACTORY *factory);

/* Makes an engine of the script's language and, when the script has a source, loads it.
** Any failure is returned; the engine made is then destroyed. */
RC ScriptEngineCreateWithScript(SCRIPTENGINE **engine, SCRIPT_ENGINE_ENVIRONMENT environment,
                                void *reserved, SCRIPT *script, LOGSRC *logSource,
                                STRINGFACTORY *factory);

/* Adds a reference and hands the same engine out. 11 for null. */
RC ScriptEngineCreateReference(SCRIPTENGINE **reference, SCRIPTENGINE *engine);

/* Drops a reference; the last one destroys the returned values, closes the Lua state,
** releases the log source's retained messages (not all) and frees the engine. 11 for null;
** a failing release is returned and the engine kept. */
RC ScriptEngineDestroy(SCRIPTENGINE *engine);

/* Compiles the script's source as the chunk to run next (Lua: the stack is emptied first;
** the chunk is named by its own text). A compile error is logged as "Error loading Lua
** script: '%s'" (tag "SCR", 2000, ERROR) and returns 46. 11 for a null engine or script, 5
** for language 0; the source's UTF-8 failure is returned. A binary-template engine keeps the
** source as its template and runs its module's scripts in the inner engine (12 when its module
** has none). */
RC ScriptEngineLoad(SCRIPTENGINE *engine, SCRIPT *script);

/* As ScriptEngineLoad for one line of interactive input. 11 for a null line. Python: a load
** compiles the source (one that does not compile is logged as "Error parsing Python script"
** or "Error compiling Python script", kept as text and loads with 0); a line is kept as text
** and runs only while the engine holds no compiled script. */
RC ScriptEngineProcessLine(SCRIPTENGINE *engine, HSTRING line);

/* Runs the chunk loaded last (again on each call); it yields no returned values. A run-time error
*is logged as
** "Error executing Lua script: '%s'" and returns 46; 26 when ScriptEngineCancel stopped it.
** 11 for null, 5 for language 0. A binary-template engine runs its template over the byte view
** set as "currentByteView" (11 without a template, 54 when the template run raised) and
** returns the bits it consumed. */
RC ScriptEngineEvaluate(SCRIPTENGINE *engine);

/* As ScriptEngineEvaluate, and what the run returned stays for ScriptEngineQueryReturnedValues:
** the chunk's results in Lua, the value of a top-level return in Python. Script elements
** take their lengths from them. */
RC ScriptEngineEvaluateKeepingResults(SCRIPTENGINE *engine);

/* Calls the global function name with arguments (a DYNAMIC_ARRAY of SCRIPT_ARGUMENT, or null
** for none); target is not used. Results of an earlier call that were not queried are
** dropped first. Unsigned numbers keep their value as far as a Lua number can hold it; a
** byte view is passed as a wrapped ByteView. Errors as ScriptEngineEvaluate (the error text
** then counts as the one returned value). 11 for a null engine or name, 5 for language 0;
** a failing argument conversion is returned. */
RC ScriptEngineCallMethod(SCRIPTENGINE *engine, void *target, HSTRING name,
                          const DYNAMIC_ARRAY *arguments);

/* Tells whether the global name is a function. 11 for null, 5 for language 0; other
** languages answer false. */
RC ScriptEngineQueryMethodExists(SCRIPTENGINE *engine, HSTRING name, bool *exists);

/* Python only; other languages: 0 and nothing changes. 11 for null. */
RC ScriptEngineDeleteMethod(SCRIPTENGINE *engine, HSTRING name);

/* Converts the values the last call returned into new values held by the engine, in the
** order the function returned them, and takes them off the Lua stack. *values is the
** engine's array of VALUE handles (valid until the next query or the engine's end), or null
** when there are none. nil becomes signed 0, booleans and numbers (as floats) convert, a
** string becomes a string value of the engine's factory; other types are logged as "Unhandled
*script return value
** of type '%s'" (userdata: signed 0, others: a value of no type). 11 for null, 5 for
** language 0; a failing value or string is returned. */
RC ScriptEngineQueryReturnedValues(SCRIPTENGINE *engine, DYNAMIC_ARRAY **values);

/* Makes object visible as an object of classEntry's class that the script does not own: as
** the global name, or (Lua, null name) pushed as the next argument of a call in progress.
** 11 for a null engine or class entry, 5 for language 0. */
RC ScriptEngineSetWrappedObjectVar(SCRIPTENGINE *engine, HSTRING name, void *object,
                                   const SCRIPT_CLASS_ENTRY *classEntry);

/* The same with the class looked up by className; 42 when there is no such class. */
RC ScriptEngineSetWrappedObjectVarSimple(SCRIPTENGINE *engine, const char *name,
                                         const char *className, void *object);

/* Sets the global name to the number (Lua: a Lua number). 11 for null, 5 for language 0. */
RC ScriptEngineSetInt64(SCRIPTENGINE *engine, void *target, HSTRING name, int64_t value);

/* The same with the name as UTF-8 text. */
RC ScriptEngineSetInt64Simple(SCRIPTENGINE *engine, void *target, const char *name, int64_t value);

/* A global of a run: with a class name, the object wrapped as that class; without one, the
** number. */
typedef struct {
    const char *name;
    const char *className;
    void *object;
    int64_t number;
} SCRIPT_RUN_VARIABLE;

/* Sets each variable as ScriptEngineSetWrappedObjectVarSimple or ScriptEngineSetInt64Simple
** does. A Lua engine sets them all in one protected step and hands out again the wrapper it
** made for the same object, so a script element that runs for every record pays little for
** them. */
RC ScriptEngineSetRunVariables(SCRIPTENGINE *engine, const SCRIPT_RUN_VARIABLE *variables,
                               int count);

/* A generic setter that does nothing: 5 for languages 0, 1, 3 and 4, else 0. */
RC ScriptEngineSetVar(SCRIPTENGINE *engine, ...);

/* With selector 0 sets the callback (null: back to the log) and its context for all three
** channels; other selectors change nothing. 11 for a null engine, else 0. */
RC ScriptEngineSetOutputCallback(SCRIPTENGINE *engine, int32_t selector, FNSCRIPT_OUTPUT callback,
                                 void *context);

/* Hands the channel's buffered text to the output callback, or logs it under the engine's
** tag as "%s: '%s'" with the language name (one trailing line feed cut; stdout 4000 INFO,
** stderr 2000 ERROR, debug 6000 DEBUG), then empties the buffer. An evaluation or call (with
** those it leads to) logs at most 1 MiB of output; what comes after is counted, and its end
** logs (4000 WARNING, forced) "LANGUAGE: N characters of output dropped". 11 for another channel
** (traced "No output channel selected") or a null engine; a failing log write is returned. */
RC ScriptEngineFlushOutput(SCRIPTENGINE *engine, SCRIPT_OUTPUT_CHANNEL channel);

/* Finds the scripting class called name (exact case) and hands out its cached entry
** (borrowed, valid while the engine lives), or null when there is none (0). 11 for null,
** 5 for languages without a class table. */
RC ScriptEngineQueryClassByName(SCRIPTENGINE *engine, const SCRIPT_CLASS_ENTRY **entry,
                                const char *name);

/* Asks the running script (if any) to stop, and every later run of the engine until
** canceled is set false again. A Lua engine checks the flag every few thousand
** instructions, a Python engine at every line and call, and a Python script running on another
** thread is also interrupted at its next step (a script may also ask with
** scriptCanceled(), as a binary template does every few thousand statements); a binary-template
** engine passes it on to its Python engine. A run that raises once the flag is set gives 26
** without an error message. Safe from another thread, and it never waits: a Python engine's
** interrupt waits for the interpreter lock on a thread of its own. 11 for null. */
RC ScriptEngineSetCanceled(SCRIPTENGINE *engine, bool canceled);

/* From now on the calling thread never waits for Python to release what needs it (a Python
** engine's end, a compiled script's release, reached through ScriptEngineDestroy, ScriptDestroy
** or a grammar's end): the releases are handed to a thread of the engine's that waits for
** Python instead. For a window's thread, which a script that does not stop must never hold. */
void ScriptEngineHandReleasesOn(void);

/* How many threads the scripts of a Python engine started still run in its interpreter (0 for
** other engines and for engines of the main interpreter). Waits for the engines' lock, so
** never on a window's thread. 11 for null. */
RC ScriptEngineQueryThreadsRunning(SCRIPTENGINE *engine, int32_t *count);

/* Called on a thread that has to wait for the engines' lock another thread holds: waits true
** before the wait, false once the lock is taken. */
typedef void (*SCRIPT_WAIT_CALLBACK)(void *context, bool waits);

/* Names what the calling thread runs (copied, cut to 512 bytes; null: nothing), as
** ScriptEngineQueryPythonHolder tells while it holds the engines' lock, and sets the thread's
** wait callback with its context (null: none). 1 when memory runs out (the label is then
** empty; the callback is set). */
RC ScriptEngineSetThreadLabel(const char *label, SCRIPT_WAIT_CALLBACK waiting, void *context);

/* Whether a thread holds the engines' lock now (it uses a Python engine); its label is copied
** into label (size bytes with the terminating zero, cut between characters; empty for a
** thread without one). Any thread, without waiting for that lock. */
bool ScriptEngineQueryPythonHolder(char *label, size_t size);

/* Whether a Python script of any engine runs now (and holds the engines' lock); any thread,
** without waiting. */
bool ScriptEngineQueryPythonScriptRunning(void);

/* The calling thread's tag (never 0), and the tag of the thread that holds the engines' lock now
** (0: none): a script of it runs, or it waits for Python there. Any thread, without waiting. */
uint64_t ScriptEngineQueryThisThread(void);
uint64_t ScriptEngineQueryPythonHolderThread(void);

/* Whether the end of the Python module left Python running, because engines, interpreters or
** threads of scripts had not ended: the process must then end without its teardown, which
** they may still reach. */
bool ScriptEngineQueryPythonLeftRunning(void);

/* The bytes a Lua engine's state may hold, for engines made from now on: an allocation past
** it fails and the running script fails with "not enough memory". Safe from any thread. */
enum { SCRIPT_LUA_MEMORY_LIMIT_DEFAULT = 1 << 30 };
void ScriptEngineSetLuaMemoryLimit(uint64_t bytes);
uint64_t ScriptEngineQueryLuaMemoryLimit(void);

/* The bytes Python's objects may hold, counted for all Python engines together (they share
** one allocator); takes effect at once: an allocation past it raises MemoryError in the
** running script, which then fails. Safe from any thread. */
enum { SCRIPT_PYTHON_MEMORY_LIMIT_DEFAULT = 1 << 30 };
void ScriptEngineSetPythonMemoryLimit(uint64_t bytes);
uint64_t ScriptEngineQueryPythonMemoryLimit(void);

/* Appends text to the debug channel of the engine whose sub-interpreter runs the calling
** script, and flushes it. 11 (traced "No script engine object available") when no such
** engine is running on this thread. */
RC ScriptEngineDebugLog(const char *text);

#ifdef __cplusplus
}
#endif
