/*
** pythonswitch: the interpreter lock handed across interpreters (see pythonswitch.h).
**
** The runtime's list of interpreters and their thread states are read under the runtime's
** lock, so none of them ends meanwhile; the holder is found among them by its address alone.
** The lock's own mutex is held while the request is made, so the holder cannot change and
** the waiter cannot have taken the lock in between: a request is made only for a holder that
** somebody waits for.
*/
#define PY_SSIZE_T_CLEAN
#define Py_BUILD_CORE
#include <Python.h>
// The internal headers' C11 atomics do not compile as C++; their form with the compiler's
// builtins has the same layout.
#undef HAVE_STD_ATOMIC
#include <internal/pycore_interp.h>
#include <internal/pycore_runtime.h>

#include "pythonswitch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace
{

struct Switch {
    std::mutex lock;
    std::condition_variable changed;
    std::thread looker;
    int interpreters = 0; // sub-interpreters alive or being made
    bool stopping = false;
};

// Never destroyed: a process that ends without Python's end leaves the thread to it.
Switch &state()
{
    static Switch *made = new Switch;
    return *made;
}

// The interpreter of the thread state that holds the lock, or null.
PyInterpreterState *holderInterpreter()
{
    const auto *holder = reinterpret_cast<PyThreadState *>(
        _Py_atomic_load_relaxed(&_PyRuntime.gilstate.tstate_current));
    if (holder == nullptr)
        return nullptr;
    for (PyInterpreterState *interpreter = _PyRuntime.interpreters.head; interpreter != nullptr;
         interpreter = interpreter->next)
        for (PyThreadState *thread = interpreter->threads.head; thread != nullptr;
             thread = thread->next)
            if (thread == holder)
                return interpreter;
    return nullptr;
}

// Whether a thread of an interpreter other than holder asked for the lock.
bool othersWait(const PyInterpreterState *holder)
{
    for (PyInterpreterState *interpreter = _PyRuntime.interpreters.head; interpreter != nullptr;
         interpreter = interpreter->next)
        if (interpreter != holder && _Py_atomic_load_relaxed(&interpreter->ceval.gil_drop_request))
            return true;
    return false;
}

void askHolderToSwitch()
{
    _gil_runtime_state &lock = _PyRuntime.ceval.gil;
    PyThread_acquire_lock(_PyRuntime.interpreters.mutex, WAIT_LOCK);
    pthread_mutex_lock(&lock.mutex);
    PyInterpreterState *holder =
        _Py_atomic_load_relaxed(&lock.locked) ? holderInterpreter() : nullptr;
    if (holder != nullptr && othersWait(holder)) {
        _Py_atomic_store_relaxed(&holder->ceval.gil_drop_request, 1);
        _Py_atomic_store_relaxed(&holder->ceval.eval_breaker, 1);
    }
    pthread_mutex_unlock(&lock.mutex);
    PyThread_release_lock(_PyRuntime.interpreters.mutex);
}

void look()
{
    Switch &shared = state();
    std::unique_lock guard(shared.lock);
    while (!shared.stopping) {
        if (shared.interpreters == 0) {
            shared.changed.wait(guard);
            continue;
        }
        guard.unlock();
        askHolderToSwitch();
        const std::chrono::microseconds interval(_PyRuntime.ceval.gil.interval);
        guard.lock();
        shared.changed.wait_for(guard, interval);
    }
}

void count(int change)
{
    Switch &shared = state();
    const std::lock_guard guard(shared.lock);
    shared.interpreters += change;
    shared.changed.notify_all();
}

} // namespace

bool PythonSwitchStart()
{
    Switch &shared = state();
    const std::lock_guard guard(shared.lock);
    shared.stopping = false;
    try {
        shared.looker = std::thread(look);
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void PythonSwitchStop()
{
    Switch &shared = state();
    {
        const std::lock_guard guard(shared.lock);
        shared.stopping = true;
        shared.changed.notify_all();
    }
    if (shared.looker.joinable())
        shared.looker.join();
}

void PythonSwitchInterpreterBegins()
{
    count(1);
}

void PythonSwitchInterpreterEnds()
{
    count(-1);
}
