/*
** pythonswitch: the interpreter lock handed across interpreters. C++; used by dvscriptpython
** only.
**
** CPython 3.11 has one interpreter lock for all interpreters, but a thread that waits for it
** asks only the holders of its own interpreter to give it up: a thread spinning in one
** interpreter keeps every thread of another waiting for ever. While sub-interpreters live, a
** thread of this module looks once per switch interval whether a thread of another
** interpreter than the holder's waits, and if so asks the holder's interpreter to give the
** lock up, as CPython does within one interpreter.
*/
#pragma once

// Starts the looking thread once Python is up; false when no thread could be made.
bool PythonSwitchStart();
// Ends the looking thread before Python ends.
void PythonSwitchStop();

// Before a sub-interpreter is made, and after one ended or could not be made.
void PythonSwitchInterpreterBegins();
void PythonSwitchInterpreterEnds();
