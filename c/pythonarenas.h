/*
** pythonarenas: Python's arenas (its frames' stacks; object pools when PYTHONMALLOC is not
** "malloc") are mapped memory, which the leak checker does not read: a frame of a script left
** running at the process's end then looks leaked. In a sanitizer build the arenas are mapped
** here and read by the leak checker as roots; otherwise Python's own arenas stay.
*/
#pragma once

/* Before the interpreter starts. */
void PythonArenasShowToLeakChecker();
