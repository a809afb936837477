/*
** pythonmemory: the bound of Python's memory. The object and memory domains' allocations of
** every interpreter are counted in one process-wide total (sub-interpreters share Python's
** allocator, and only the thread holding the interpreter lock allocates there); one that would
** take the total past the limit fails, which Python raises as MemoryError in the script that
** asked. The raw domain is left alone: Python's own blocks live there, and the object
** domain's large blocks come from it, which would count them twice.
*/
#pragma once
#include <stdint.h>

/* Wraps the current allocators; after Python's pre-initialization, before anything else. */
void PythonMemoryBound();

/* The bytes the counted domains may hold together; takes effect at once. Any thread. */
void PythonMemorySetLimit(uint64_t bytes);
uint64_t PythonMemoryQueryLimit();
