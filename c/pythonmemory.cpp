/*
** pythonmemory: Python's memory counted and bounded (see pythonmemory.h).
**
** Each block carries its size in a header before it, of the size of the strictest alignment,
** so what Python is handed stays as aligned as what the wrapped allocator gives. A block holds
** at least one byte past its header, so that what Python keeps points into it (the leak checker
** counts no pointer to a block's end).
*/
#include "pythonmemory.h"

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dvscript.h"

namespace {

constexpr size_t kHeader = alignof(std::max_align_t);

struct Domain {
    PyMemAllocatorDomain domain;
    PyMemAllocatorEx wrapped;
};

Domain g_domains[] = {{PYMEM_DOMAIN_MEM, {}}, {PYMEM_DOMAIN_OBJ, {}}};
std::atomic<uint64_t> g_limit{SCRIPT_PYTHON_MEMORY_LIMIT_DEFAULT};
std::atomic<uint64_t> g_held{0};

// Adds size to the total unless that passes the limit.
bool reserve(size_t size)
{
    uint64_t held = g_held.load(std::memory_order_relaxed);
    do {
        const uint64_t limit = g_limit.load(std::memory_order_relaxed);
        if (held > limit || size > limit - held)
            return false;
    } while (!g_held.compare_exchange_weak(held, held + size, std::memory_order_relaxed));
    return true;
}

void release(size_t size)
{
    g_held.fetch_sub(size, std::memory_order_relaxed);
}

// The bytes asked of the wrapped allocator for size bytes of Python's.
size_t blockSize(size_t size)
{
    return kHeader + (size > 0 ? size : 1);
}

void *payload(void *block, size_t size)
{
    *static_cast<size_t *>(block) = size;
    return static_cast<char *>(block) + kHeader;
}

void *headerOf(void *pointer)
{
    return static_cast<char *>(pointer) - kHeader;
}

size_t sizeOf(void *pointer)
{
    return *static_cast<size_t *>(headerOf(pointer));
}

void *countedMalloc(void *context, size_t size)
{
    const PyMemAllocatorEx &wrapped = static_cast<Domain *>(context)->wrapped;
    if (size > PY_SSIZE_T_MAX - kHeader || !reserve(size))
        return nullptr;
    void *block = wrapped.malloc(wrapped.ctx, blockSize(size));
    if (block == nullptr) {
        release(size);
        return nullptr;
    }
    return payload(block, size);
}

void *countedCalloc(void *context, size_t count, size_t elementSize)
{
    const PyMemAllocatorEx &wrapped = static_cast<Domain *>(context)->wrapped;
    if (elementSize != 0 && count > (PY_SSIZE_T_MAX - kHeader) / elementSize)
        return nullptr;
    const size_t size = count * elementSize;
    if (!reserve(size))
        return nullptr;
    void *block = wrapped.calloc(wrapped.ctx, 1, blockSize(size));
    if (block == nullptr) {
        release(size);
        return nullptr;
    }
    return payload(block, size);
}

void *countedRealloc(void *context, void *pointer, size_t size)
{
    if (pointer == nullptr)
        return countedMalloc(context, size);
    const PyMemAllocatorEx &wrapped = static_cast<Domain *>(context)->wrapped;
    const size_t old = sizeOf(pointer);
    if (size > PY_SSIZE_T_MAX - kHeader || (size > old && !reserve(size - old)))
        return nullptr;
    void *block = wrapped.realloc(wrapped.ctx, headerOf(pointer), blockSize(size));
    if (block == nullptr) {
        if (size > old)
            release(size - old);
        return nullptr;
    }
    if (size < old)
        release(old - size);
    return payload(block, size);
}

void countedFree(void *context, void *pointer)
{
    if (pointer == nullptr)
        return;
    const PyMemAllocatorEx &wrapped = static_cast<Domain *>(context)->wrapped;
    release(sizeOf(pointer));
    wrapped.free(wrapped.ctx, headerOf(pointer));
}

} // namespace

void PythonMemoryBound()
{
    for (Domain &domain : g_domains) {
        PyMem_GetAllocator(domain.domain, &domain.wrapped);
        PyMemAllocatorEx counted{&domain, countedMalloc, countedCalloc, countedRealloc,
                                 countedFree};
        PyMem_SetAllocator(domain.domain, &counted);
    }
}

void PythonMemorySetLimit(uint64_t bytes)
{
    g_limit.store(bytes, std::memory_order_relaxed);
}

uint64_t PythonMemoryQueryLimit()
{
    return g_limit.load(std::memory_order_relaxed);
}
