/*
** pythonarenas: Python's arenas mapped where the leak checker reads them (see pythonarenas.h).
*/
#include "pythonarenas.h"

#include <Python.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#include <sys/mman.h>

// Replaces Python's arena allocator in AddressSanitizer builds with anonymous mappings registered
// as leak checker roots; other builds do nothing.
static void *mapArena(void *, size_t size)
{
    void *arena = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null.
    if (arena == MAP_FAILED)
        return nullptr;
    __lsan_register_root_region(arena, size);
    return arena;
}

static void unmapArena(void *, void *arena, size_t size)
{
    // Unregistered before unmapping, so the checker has no root over unmapped memory.
    __lsan_unregister_root_region(arena, size);
    munmap(arena, size);
}

void PythonArenasShowToLeakChecker()
{
    PyObjectArenaAllocator arenas{nullptr, mapArena, unmapArena};
    PyObject_SetArenaAllocator(&arenas);
}
#else
void PythonArenasShowToLeakChecker() {}
#endif
