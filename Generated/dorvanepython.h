/*
** dorvanepython: the entry points of the Python scripting module "_dorvane".
**
** The module is generated from dorvane.i at build time and made once per process, in the
** main interpreter (the interpreter's table of built-in modules names PyInit__dorvane);
** sub-interpreters receive its types, functions and constants through the names of the main
** interpreter's __main__. Wrappers made here never own their engine objects: freeing the
** wrapper leaves the object alone. All of these run with the interpreter lock held.
*/
#pragma once
#include "dvscript.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _object PyObject;

/* Creates the module (the interpreter calls it on the first import); null with a Python
** exception set on failure. Never call it a second time in one process. */
PyObject *PyInit__dorvane(void);

/* Imports "_dorvane" into the main interpreter, sets __file__ of mainModule to "." and runs
** the proxy script in mainDict, writing nothing to standard output. 57 when the import
** fails, 58 when the script fails (both traced, the Python error printed). */
RC InitPythonClasses(PyObject *mainModule, PyObject *mainDict);

/* *object = a new wrapper of pointer as an instance of scriptClass's type that does not own
** it (None for a null pointer). 51 when none can be made, 11 for a null class. */
RC CreatePythonObject(PyObject **object, const SCRIPT_CLASS *scriptClass, void *pointer);

/* Wraps object (CreatePythonObject) and sets it as module's attribute name: 52 (traced
** "Error setting object variable in Python interpreter") when that fails; the name's UTF-8
** failure is returned. */
RC SetPythonObject(PyObject *module, const SCRIPT_CLASS *scriptClass, HSTRING name,
                   void *object);

/* The class called name among the 14 scripting classes (exact case), or null. Always 0. */
RC QueryPythonSwigClassByName(const char *name, const SCRIPT_CLASS **scriptClass);

/* Set and read the name object "this" through which the binding finds a wrapper's pointer
** (borrowed; null until first used, then made in the interpreter current at that moment).
** Always 0. */
RC SetSwigThis(PyObject *object);
RC QuerySwigThis(PyObject **object);

/* Writes "REPR: %s" and a line feed with object's ASCII representation to standard output;
** without one it traces "No Unicode representation of Python object" and prints the error.
** Always 0. */
RC DumpPythonObject(PyObject *object);

/* Raises the Python exception of a failing engine code with the message "%s: %s" (function,
** the code's text from ErrorQueryText): MemoryError for 1 and 4011, IndexError for 2, OSError
** for 6, 7, 11, 12, 16-23 and 4004, TypeError for 4080, OverflowError for 4085, RuntimeError
** for every other code. Code 0 raises nothing. */
void SetPythonErrorFromRC(RC rc, const char *function);

/* The proxy script that InitPythonClasses runs in __main__. */
extern const char *szSwigPythonWrapperScript;

#ifdef __cplusplus
}
#endif
