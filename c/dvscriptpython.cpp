/*
** dvscriptpython: Python engines of the script engine (see dvscriptpython.h).
**
** Thread states: each interpreter keeps one thread state per thread that used it, made on
** first use and deleted before its interpreter ends. A thread-local stack records the engines
** entered on this thread with the thread state to restore; the entry at its bottom took the
** interpreter lock and its leave gives it back. The engine that owns a sub-interpreter is
** noted in that interpreter's dictionary, so output written there reaches its log.
*/
static const char kSource[] = "c/dvscript";

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "dvscriptpython.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "dorvanepython.h"
#include "pythonmemory.h"
#include "pythonswitch.h"
#include "trace.h"

namespace {

constexpr int kApiVersion = 1013;
// The longest label of a thread that the engines' lock keeps (bytes).
constexpr size_t kLongestThreadLabel = 512;
constexpr char kOwnerKey[] = "DorThreadData";
constexpr char kOwnerCapsule[] = "DorThreadCapsulueData";
constexpr char kFileName[] = "<string>";
constexpr int32_t kMaxCallArguments = 8;
constexpr wchar_t kProgramName[] = L"/usr/bin/python3.11";
// How long an ending interpreter waits for the threads its scripts started, looking how often.
constexpr std::chrono::seconds kThreadsEndWithin{1};
constexpr std::chrono::milliseconds kThreadsEndLook{2};
// How long Python's end waits for the releases handed on (an engine's end may wait the bound
// above for its threads).
constexpr std::chrono::seconds kReleasesEndWithin{2};

// One interpreter's thread states, one per thread that used it.
class ThreadStates {
public:
    void reset(PyInterpreterState *interpreter, PyThreadState *first)
    {
        m_interpreter = interpreter;
        m_states.clear();
        if (first != nullptr)
            m_states.emplace_back(std::this_thread::get_id(), first);
    }
    PyInterpreterState *interpreter() const { return m_interpreter; }

    // This thread's state, made on first use; null when none can be made.
    PyThreadState *forThisThread()
    {
        const std::thread::id self = std::this_thread::get_id();
        for (const auto &[thread, state] : m_states)
            if (thread == self)
                return state;
        PyThreadState *made = PyThreadState_New(m_interpreter);
        if (made != nullptr)
            m_states.emplace_back(self, made);
        return made;
    }

    bool holds(const PyThreadState *state) const
    {
        return std::any_of(m_states.begin(), m_states.end(),
                           [state](const auto &entry) { return entry.second == state; });
    }

    // Deletes every state but keep (which must be current); the lock is held.
    void deleteAllBut(PyThreadState *keep)
    {
        for (const auto &[thread, state] : m_states) {
            if (state != keep) {
                PyThreadState_Clear(state);
                PyThreadState_Delete(state);
            }
        }
        reset(m_interpreter, nullptr);
        m_states.emplace_back(std::this_thread::get_id(), keep);
    }

private:
    PyInterpreterState *m_interpreter = nullptr;
    std::vector<std::pair<std::thread::id, PyThreadState *>> m_states;
};

// What this thread runs, as its holding of the engines' lock names it, and whom it tells
// when it waits for that lock.
thread_local std::string t_label;
thread_local SCRIPT_WAIT_CALLBACK t_waiting = nullptr;
thread_local void *t_waitingContext = nullptr;
thread_local int t_lockDepth = 0;

// The engines' lock (re-entrant): one thread at a time uses Python engines. It keeps the
// label of the thread that holds it, which any thread may read without waiting for it.
class EnginesLock {
public:
    // Room for every label, so that taking the lock never allocates.
    EnginesLock() { m_holder.reserve(kLongestThreadLabel); }

    void lock()
    {
        if (!m_mutex.try_lock()) {
            if (t_waiting != nullptr)
                t_waiting(t_waitingContext, true);
            m_mutex.lock();
            if (t_waiting != nullptr)
                t_waiting(t_waitingContext, false);
        }
        if (t_lockDepth++ == 0)
            setHolder(true);
    }
    void unlock()
    {
        if (--t_lockDepth == 0)
            setHolder(false);
        m_mutex.unlock();
    }
    // The tag of the thread that holds the lock (0: none).
    uint64_t holderThread() const { return m_holderThread.load(); }
    // Whether a thread holds the lock; its label into *label.
    bool holder(std::string *label)
    {
        const std::lock_guard guard(m_holderLock);
        *label = m_holder;
        return m_held;
    }

private:
    void setHolder(bool held)
    {
        const std::lock_guard guard(m_holderLock);
        m_held = held;
        m_holderThread.store(held ? PythonModuleThisThread() : 0);
        m_holder.clear();
        if (held)
            m_holder.assign(t_label.data(), t_label.size()); // within the capacity reserved
    }

    std::recursive_mutex m_mutex;
    std::mutex m_holderLock;
    std::string m_holder;
    bool m_held = false;
    std::atomic<uint64_t> m_holderThread{0};
};

struct PythonModule {
    EnginesLock mutex;
    ThreadStates main;
    PyObject *mainModule = nullptr;
    PyObject *mainDict = nullptr;
    PyObject *builtins = nullptr;
    PyObject *viewModule = nullptr; // "dorvane", holding the byte view type
    PyObject *mainThis = nullptr;
    int leftInterpreters = 0; // kept alive for threads a script left running
    bool leftToProcess = false; // Python's end left to the process's
    std::atomic<int> engines{0}; // alive, some perhaps only through their scripts' code
    std::atomic<int> runningScripts{0};
    bool started = false;     // Python starts once per process
    bool ready = false;
};

PythonModule g_python;

// An engine entered on this thread: the state to restore when it is left (null: give the
// lock back) and the binding's "this" name object it replaced.
struct Entry {
    PYTHON_ENGINE *engine;
    PyThreadState *previous;
    PyObject *previousThis;
    bool attached;
};

thread_local std::vector<Entry> t_entries;

bool lockHeldHere()
{
    return std::any_of(t_entries.begin(), t_entries.end(),
                       [](const Entry &entry) { return entry.attached; });
}

// Runs the releases handed on by threads that never wait for Python, one after another, on a
// thread of its own that waits there instead.
class Releaser {
public:
    using Release = void (*)(void *);

    // Queues release(subject); false when no thread could be started to run it.
    bool hand(Release release, void *subject)
    {
        const std::lock_guard guard(m_lock);
        try {
            if (!m_started)
                std::thread([this] { run(); }).detach();
            m_started = true;
            m_queued.emplace_back(release, subject);
        } catch (const std::exception &) {
            return false;
        }
        m_changed.notify_all();
        return true;
    }

    // Waits at most bound until nothing is queued or running; whether that came.
    bool awaitIdle(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, bound, [this] { return m_queued.empty() && !m_busy; });
    }

private:
    void run()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_queued.empty(); });
            const auto [release, subject] = m_queued.front();
            m_queued.pop_front();
            m_busy = true;
            lock.unlock();
            release(subject);
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::pair<Release, void *>> m_queued;
    bool m_busy = false;
    bool m_started = false;
};

// Lives as long as the process, as its thread does.
Releaser *const g_releaser = new Releaser;

thread_local bool t_handsReleasesOn = false;

} // namespace

RC PythonModuleSetThreadLabel(const char *label, SCRIPT_WAIT_CALLBACK waiting, void *context)
{
    t_waiting = waiting;
    t_waitingContext = context;
    std::string_view named = label != nullptr ? label : "";
    if (named.size() > kLongestThreadLabel) {
        size_t cut = kLongestThreadLabel;
        while (cut > 0 && (uint8_t(named[cut]) & 0xC0) == 0x80)
            cut--; // not inside a character
        named = named.substr(0, cut);
    }
    try {
        t_label.assign(named);
    } catch (const std::bad_alloc &) {
        t_label.clear();
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return 0;
}

bool PythonModuleQueryHolder(char *label, size_t size)
{
    std::string holder;
    bool held = false;
    try {
        held = g_python.mutex.holder(&holder);
    } catch (const std::bad_alloc &) {
        held = true;
    }
    if (label != nullptr && size > 0) {
        size_t length = std::min(holder.size(), size - 1);
        while (length > 0 && length < holder.size() && (uint8_t(holder[length]) & 0xC0) == 0x80)
            length--;
        memcpy(label, holder.data(), length);
        label[length] = '\0';
    }
    return held;
}

void PythonModuleHandReleasesOn()
{
    t_handsReleasesOn = true;
}

void PythonModuleRelease(void (*release)(void *), void *subject)
{
    if (t_handsReleasesOn && !lockHeldHere()) {
        if (g_releaser->hand(release, subject))
            return;
        TRACE_RC(RC_OUT_OF_MEMORY); // no thread to hand it to: released here
    }
    release(subject);
}

struct PYTHON_ENGINE {
    SCRIPTENGINE *owner = nullptr;
    SCRIPT_ENGINE_ENVIRONMENT environment = 0;
    int depth = 0;            // nesting of enters
    ThreadStates own;         // the engine's sub-interpreter, if it has one
    PyObject *localModule = nullptr;
    PyObject *localDict = nullptr;
    PyObject *lastResult = nullptr;
    PyObject *code = nullptr; // of the script loaded last
    PyObject *savedThis = nullptr;
    std::string pendingSource;
    bool hasPending = false;
    unsigned long runningThread = 0; // the thread running a script; the lock guards it
    PyFrameObject *runningFrom = nullptr; // the frame that script was started from, if any
    std::mutex visitLock;
    std::condition_variable visitEnded;
    bool visiting = false; // an interrupt's thread waits for the lock or visits the script
    bool ending = false;   // no more visits: the interpreter ends

    ThreadStates &states() { return own.interpreter() != nullptr ? own : g_python.main; }
};

/* --- Entering and leaving --- */

static RC enter(PYTHON_ENGINE *engine)
{
    g_python.mutex.lock();
    if (engine->depth++ > 0)
        return 0;
    Entry entry{engine, nullptr, nullptr, false};
    QuerySwigThis(&entry.previousThis);
    try {
        t_entries.reserve(t_entries.size() + 1);
    } catch (const std::bad_alloc &) {
        engine->depth--;
        g_python.mutex.unlock();
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    if (engine->environment != SCRIPT_ENGINE_ENVIRONMENT_LOCK_HELD) {
        const bool held = lockHeldHere();
        PyThreadState *state = engine->states().forThisThread();
        if (state == nullptr) {
            engine->depth--;
            g_python.mutex.unlock();
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        if (held)
            entry.previous = PyThreadState_Swap(state);
        else
            PyEval_RestoreThread(state);
        entry.attached = true;
    }
    t_entries.push_back(entry);
    SetSwigThis(engine->savedThis);
    return 0;
}

static RC leave(PYTHON_ENGINE *engine)
{
    if (--engine->depth > 0) {
        g_python.mutex.unlock();
        return 0;
    }
    if (t_entries.empty() || t_entries.back().engine != engine) {
        TraceFatal(nullptr, kSource, __LINE__, "Can't release python thread - not acquired");
        g_python.mutex.unlock();
        return TRACE_RC(RC_INCONSISTENT_STATE);
    }
    const Entry entry = t_entries.back();
    t_entries.pop_back();
    QuerySwigThis(&engine->savedThis);
    SetSwigThis(entry.previousThis);
    if (entry.attached) {
        if (entry.previous != nullptr)
            PyThreadState_Swap(entry.previous);
        else
            PyEval_SaveThread();
    }
    g_python.mutex.unlock();
    return 0;
}

namespace {

// Enters an engine for the scope; rc says whether it worked.
class Entered {
public:
    explicit Entered(PYTHON_ENGINE *engine) : m_engine(engine), rc(enter(engine)) {}
    ~Entered()
    {
        if (rc == 0 && leave(m_engine) != 0)
            TRACE_RC(RC_INCONSISTENT_STATE);
    }
    Entered(const Entered &) = delete;
    Entered &operator=(const Entered &) = delete;

private:
    PYTHON_ENGINE *m_engine;

public:
    const RC rc;
};

} // namespace

/* --- Errors and output --- */

// Writes the pending exception with its traceback to sys.stderr and clears it. SystemExit is
// shown like any other exception: a script never ends the process.
static void printPythonError()
{
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr)
        return;
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr)
        PyException_SetTraceback(value, traceback);
    PyErr_Display(type, value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_Clear();
}

// Prints the pending exception, then logs and traces message and subject with the reason
// that is still pending (a str value), else "unknown reason".
static void reportPythonError(PYTHON_ENGINE *engine, const char *message, const char *subject)
{
    printPythonError();
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    const char *reason = "unknown reason";
    if (value != nullptr && PyUnicode_Check(value))
        reason = PyUnicode_AsUTF8(value);
    if (reason != nullptr)
        ScriptEngineLogScriptError(engine->owner, "%s '%s': '%s'", message, subject, reason);
    else
        ScriptEngineLogScriptError(engine->owner, "%s '%s'", message, subject);
    TraceFatal(nullptr, kSource, __LINE__, "%s '%s' - '%s'", message, subject,
               reason != nullptr ? reason : "");
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_Clear();
}

// The engine that owns the current interpreter, or null (the main interpreter has none).
static PYTHON_ENGINE *currentEngine()
{
    PyObject *dict = PyInterpreterState_GetDict(PyInterpreterState_Get());
    PyObject *capsule = dict != nullptr ? PyDict_GetItemString(dict, kOwnerKey) : nullptr;
    if (capsule == nullptr)
        return nullptr;
    return static_cast<PYTHON_ENGINE *>(PyCapsule_GetPointer(capsule, kOwnerCapsule));
}

static PyObject *writeChannel(PyObject *args, SCRIPT_OUTPUT_CHANNEL channel)
{
    const char *text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text))
        return nullptr;
    PYTHON_ENGINE *engine = currentEngine();
    if (engine == nullptr) {
        TraceFatal(nullptr, kSource, __LINE__, "No Python script engine set (message '%s')",
                   text);
        Py_RETURN_NONE;
    }
    RC rc = ScriptEngineAppendOutput(engine->owner, channel, text);
    const size_t length = strlen(text);
    if (rc == 0 && length > 0 && text[length - 1] == '\n')
        rc = ScriptEngineFlushOutput(engine->owner, channel);
    if (rc != 0)
        TRACE_RC(rc);
    Py_RETURN_NONE;
}

static PyObject *writeStdout(PyObject *, PyObject *args)
{
    return writeChannel(args, SCRIPT_OUTPUT_STDOUT);
}

static PyObject *writeStderr(PyObject *, PyObject *args)
{
    return writeChannel(args, SCRIPT_OUTPUT_STDERR);
}

// flush(): each written line reaches the output at once; nothing waits.
static PyObject *flushChannel(PyObject *, PyObject *)
{
    Py_RETURN_NONE;
}

// scriptCanceled(): whether the engine running the calling script was asked to stop.
static PyObject *scriptCanceled(PyObject *, PyObject *)
{
    const bool canceled =
        !t_entries.empty() && ScriptEngineQueryCanceled(t_entries.back().engine->owner);
    return PyBool_FromLong(canceled);
}

static PyObject *exceptHook(PyObject *, PyObject *args)
{
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    if (!PyArg_UnpackTuple(args, "he_excepthook", 3, 3, &type, &value, &traceback))
        return nullptr;
    PyErr_Display(type, value, traceback);
    Py_RETURN_NONE;
}

namespace {

PyMethodDef kStdoutMethods[] = {{"write", writeStdout, METH_VARARGS, "Write to stdout."},
                                {"flush", flushChannel, METH_NOARGS, "Flush stdout."},
                                {nullptr, nullptr, 0, nullptr}};
PyMethodDef kStderrMethods[] = {{"write", writeStderr, METH_VARARGS, "Write to stderr."},
                                {"flush", flushChannel, METH_NOARGS, "Flush stderr."},
                                {nullptr, nullptr, 0, nullptr}};
PyMethodDef kExceptHook = {"he_excepthook", exceptHook, METH_VARARGS,
                           "Custom exception handler"};
PyMethodDef kCanceled = {"scriptCanceled", scriptCanceled, METH_NOARGS,
                         "Whether the script was asked to stop"};
PyModuleDef kStdoutModule = {PyModuleDef_HEAD_INIT, "cStdoutModuleDef", "", -1,
                             kStdoutMethods, nullptr, nullptr, nullptr, nullptr};
PyModuleDef kStderrModule = {PyModuleDef_HEAD_INIT, "cStderrModuleDef", "", -1,
                             kStderrMethods, nullptr, nullptr, nullptr, nullptr};

} // namespace

RC ScriptEngineDebugLog(const char *text)
{
    PYTHON_ENGINE *engine = g_python.ready && lockHeldHere() ? currentEngine() : nullptr;
    if (engine == nullptr) {
        TraceFatal(nullptr, kSource, __LINE__, "No script engine object available");
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    RC rc = ScriptEngineAppendOutput(engine->owner, SCRIPT_OUTPUT_DEBUG, text);
    if (rc == 0)
        rc = ScriptEngineFlushOutput(engine->owner, SCRIPT_OUTPUT_DEBUG);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

/* --- The byte view as a file --- */

namespace {

struct PythonByteView {
    PyObject_HEAD
    BYTEVIEW *view;
    uint64_t position;
};

constexpr uint64_t kReadChunk = 1 << 20;

PyTypeObject g_byteViewType{}; // filled by readyByteViewType

PyObject *raiseCode(RC rc)
{
    const char *text = nullptr;
    ErrorQueryText(rc, &text);
    PyErr_SetString(PyExc_OSError, text != nullptr ? text : "Byte view failure");
    return nullptr;
}

// The view's length, or a traced code.
RC viewLength(PythonByteView *self, uint64_t *length)
{
    BYTEARRAYLENGTH measured = 0;
    RC rc = ByteViewQueryLength(self->view, &measured);
    if (rc != 0)
        return TRACE_RC(rc);
    *length = measured;
    return 0;
}

// Copies count bytes from the position on into destination, in chunks.
RC copyFromView(PythonByteView *self, char *destination, uint64_t count)
{
    for (uint64_t done = 0; done < count;) {
        const BYTEARRAYRANGE range{self->position + done, std::min(kReadChunk, count - done)};
        const BYTE *data = nullptr;
        RC rc = ByteViewAccess(self->view, &range, &data);
        if (rc != 0)
            return TRACE_RC(rc);
        memcpy(destination + done, data, range.Length);
        done += range.Length;
    }
    return 0;
}

int byteViewInit(PyObject *object, PyObject *args, PyObject *keywords)
{
    static char byteViewKeyword[] = "byteView";
    static char *names[] = {byteViewKeyword, nullptr};
    unsigned long long handle = 0;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "K", names, &handle))
        return -1;
    auto *self = reinterpret_cast<PythonByteView *>(object);
    BYTEVIEW *reference = nullptr;
    if (handle != 0)
        ByteViewCreateReference(&reference, reinterpret_cast<BYTEVIEW *>(handle));
    if (self->view != nullptr && ByteViewDestroy(self->view) != 0)
        TRACE_DESTROY_FAILED(self->view, "ByteViewDestroy");
    self->view = reference;
    self->position = 0;
    return 0;
}

void byteViewDealloc(PyObject *object)
{
    auto *self = reinterpret_cast<PythonByteView *>(object);
    if (self->view != nullptr && ByteViewDestroy(self->view) != 0)
        TRACE_DESTROY_FAILED(self->view, "ByteViewDestroy");
    Py_TYPE(object)->tp_free(object);
}

PyObject *byteViewRead(PyObject *object, PyObject *args)
{
    auto *self = reinterpret_cast<PythonByteView *>(object);
    long requested = -1;
    if (!PyArg_ParseTuple(args, "|l:read", &requested))
        return nullptr;
    uint64_t length = 0;
    RC rc = viewLength(self, &length);
    if (rc != 0)
        return raiseCode(rc);
    const uint64_t rest = self->position < length ? length - self->position : 0;
    const uint64_t count =
        requested < 0 || static_cast<uint64_t>(requested) > rest ? rest : requested;
    if (count > static_cast<uint64_t>(PY_SSIZE_T_MAX)) {
        PyErr_SetString(PyExc_OverflowError,
                        "requested number of bytes is more than a Python string can hold");
        return nullptr;
    }
    PyObject *bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count));
    if (bytes == nullptr)
        return nullptr;
    if ((rc = copyFromView(self, PyBytes_AS_STRING(bytes), count)) != 0) {
        Py_DECREF(bytes);
        return raiseCode(rc);
    }
    self->position += count;
    return bytes;
}

PyObject *byteViewReadInto(PyObject *object, PyObject *args)
{
    auto *self = reinterpret_cast<PythonByteView *>(object);
    Py_buffer buffer;
    if (!PyArg_ParseTuple(args, "w*:readinto", &buffer))
        return nullptr;
    uint64_t length = 0;
    RC rc = viewLength(self, &length);
    const uint64_t rest = self->position < length ? length - self->position : 0;
    const uint64_t count = std::min(rest, static_cast<uint64_t>(buffer.len));
    if (rc == 0)
        rc = copyFromView(self, static_cast<char *>(buffer.buf), count);
    PyBuffer_Release(&buffer);
    if (rc != 0)
        return raiseCode(rc);
    self->position += count;
    return PyLong_FromUnsignedLongLong(count);
}

// The position a seek asks for, before it is limited to the length.
uint64_t seekTarget(uint64_t position, uint64_t length, long long offset, int whence)
{
    const auto moved = [](uint64_t from, long long by) -> uint64_t {
        if (by >= 0)
            return from + static_cast<uint64_t>(by);
        const uint64_t back = static_cast<uint64_t>(-(by + 1)) + 1;
        return back > from ? 0 : from - back;
    };
    switch (whence) {
    case 0:
        return offset >= 0 ? static_cast<uint64_t>(offset) : position;
    case 1:
        return moved(position, offset);
    case 2:
        return offset <= 0 ? moved(length, offset) : length;
    default:
        return position;
    }
}

PyObject *byteViewSeek(PyObject *object, PyObject *args)
{
    auto *self = reinterpret_cast<PythonByteView *>(object);
    PyObject *offsetObject = nullptr;
    int whence = 0;
    if (!PyArg_ParseTuple(args, "O|i:seek", &offsetObject, &whence))
        return nullptr;
    if (self->view == nullptr) {
        PyErr_SetString(PyExc_ValueError, "I/O operation on closed file");
        return nullptr;
    }
    if (PyFloat_Check(offsetObject) &&
        PyErr_WarnEx(PyExc_DeprecationWarning, "integer argument expected, got float", 1) < 0)
        return nullptr;
    if (!PyLong_Check(offsetObject)) {
        PyErr_SetString(PyExc_TypeError, "integer argument expected");
        return nullptr;
    }
    const long long offset = PyLong_AsLongLong(offsetObject);
    if (offset == -1 && PyErr_Occurred())
        return nullptr;
    uint64_t length = 0;
    if (viewLength(self, &length) == 0)
        self->position = std::min(seekTarget(self->position, length, offset, whence), length);
    Py_RETURN_NONE;
}

PyObject *byteViewTell(PyObject *object, PyObject *)
{
    return PyLong_FromUnsignedLongLong(reinterpret_cast<PythonByteView *>(object)->position);
}

PyMethodDef kByteViewMethods[] = {
    {"read", byteViewRead, METH_VARARGS, "Read from ByteView handle"},
    {"readinto", byteViewReadInto, METH_VARARGS, "Read into a buffer from ByteView handle"},
    {"seek", byteViewSeek, METH_VARARGS, "Seek ByteView handle"},
    {"tell", byteViewTell, METH_NOARGS, "Tell ByteView handle"},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef kViewModule = {PyModuleDef_HEAD_INIT, "dorvane", "Dorvane module", -1,
                           nullptr, nullptr, nullptr, nullptr, nullptr};

// Makes the type ready and adds it to a module "dorvane" as "ByteView"; failures are
// cleared (scripts then get no byte view arguments).
void readyByteViewType()
{
    Py_SET_REFCNT(&g_byteViewType, 1); // a static type is never freed
    g_byteViewType.tp_name = "dorvane.ByteView";
    g_byteViewType.tp_basicsize = sizeof(PythonByteView);
    g_byteViewType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    g_byteViewType.tp_doc = "PythonByteView objects";
    g_byteViewType.tp_methods = kByteViewMethods;
    g_byteViewType.tp_init = byteViewInit;
    g_byteViewType.tp_new = PyType_GenericNew;
    g_byteViewType.tp_dealloc = byteViewDealloc;
    g_python.viewModule = PyModule_Create2(&kViewModule, kApiVersion);
    if (PyType_Ready(&g_byteViewType) != 0 || g_python.viewModule == nullptr ||
        PyModule_AddObjectRef(g_python.viewModule, "ByteView",
                              reinterpret_cast<PyObject *>(&g_byteViewType)) != 0)
        PyErr_Clear();
}

// Lets the scripts of the current interpreter import a byte view module of its own as
// "dorvane", to read a view in large pieces through a file-like object (an interpreter's end
// clears the modules it holds); a failure is cleared.
void offerByteViewModule()
{
    if (g_python.viewModule == nullptr)
        return;
    PyObject *module = PyModule_Create2(&kViewModule, kApiVersion);
    if (module == nullptr ||
        PyModule_AddObjectRef(module, "ByteView", reinterpret_cast<PyObject *>(&g_byteViewType)) != 0 ||
        PyDict_SetItemString(PyImport_GetModuleDict(), kViewModule.m_name, module) != 0)
        PyErr_Clear();
    Py_XDECREF(module);
}

} // namespace

/* --- Module --- */

static RC configurePython(PyConfig *config, HSTRING path)
{
    PyConfig_InitPythonConfig(config);
    config->install_signal_handlers = 0;
    config->parse_argv = 0;
    PyStatus status = PyConfig_SetString(config, &config->program_name, kProgramName);
    if (path != nullptr && !PyStatus_Exception(status)) {
        const char *home = nullptr;
        RC rc = StringQueryUTF8String(path, &home);
        if (rc != 0)
            return TRACE_RC(rc);
        struct stat info;
        if (stat(home, &info) != 0)
            TraceFatal(nullptr, kSource, __LINE__, "Python ZIP '%s' not found", home);
        status = PyConfig_SetBytesString(config, &config->home, home);
    }
    if (PyStatus_Exception(status))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    return 0;
}

// Pre-initializes Python as its start would, then bounds its allocators before they hand out
// a block.
static RC boundPython()
{
    PyPreConfig preconfig;
    PyPreConfig_InitPythonConfig(&preconfig);
    PyStatus status = Py_PreInitialize(&preconfig);
    if (PyStatus_Exception(status)) {
        TraceFatal(nullptr, kSource, __LINE__, "Python did not pre-initialize: '%s'",
                   status.err_msg != nullptr ? status.err_msg : "");
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
    PythonMemoryBound();
    return 0;
}

static RC startPython(HSTRING path)
{
    RC rc = boundPython();
    if (rc != 0)
        return TRACE_RC(rc);
    PyConfig config;
    rc = configurePython(&config, path);
    if (rc == 0 && PyImport_AppendInittab("_dorvane", PyInit__dorvane) != 0)
        rc = TRACE_RC(RC_ADD_PYTHON_MODULE);
    if (rc == 0) {
        PyStatus status = Py_InitializeFromConfig(&config);
        if (PyStatus_Exception(status)) {
            TraceFatal(nullptr, kSource, __LINE__, "Python did not start: '%s'",
                       status.err_msg != nullptr ? status.err_msg : "");
            rc = TRACE_RC(RC_INVALID_CONTEXT);
        }
    }
    PyConfig_Clear(&config);
    if (rc != 0)
        return TRACE_RC(rc);
    g_python.started = true;
    return 0;
}

static void dropMainReferences()
{
    Py_CLEAR(g_python.mainDict);
    Py_CLEAR(g_python.mainModule);
    Py_CLEAR(g_python.builtins);
    Py_CLEAR(g_python.viewModule);
    SetSwigThis(g_python.mainThis);
}

// Imports threading on this thread, which ends Python too: Python's end on any other thread
// waits for the thread that imported it first to end, and an engine's thread keeps its state.
static void noteMainThread()
{
    PyObject *threading = PyImport_ImportModule("threading");
    if (threading == nullptr) {
        TraceFatal(nullptr, kSource, __LINE__, "Python's threading module did not import");
        PyErr_Clear();
    }
    Py_XDECREF(threading);
}

RC PythonModuleInit(SCRIPT_ENGINE_HOST host, HSTRING path)
{
    if (host != SCRIPT_ENGINE_HOST_APPLICATION)
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    if (g_python.started)
        return TRACE_RC(RC_INVALID_CONTEXT);
    RC rc = startPython(path);
    if (rc != 0)
        return TRACE_RC(rc);
    PyThreadState *mainState = PyThreadState_Get();
    g_python.main.reset(mainState->interp, mainState);
    g_python.mainModule = Py_XNewRef(PyImport_AddModule("__main__"));
    g_python.mainDict = Py_XNewRef(PyModule_GetDict(g_python.mainModule));
    g_python.builtins = PyImport_ImportModule("builtins");
    rc = InitPythonClasses(g_python.mainModule, g_python.mainDict);
    if (rc != 0) {
        dropMainReferences();
        Py_FinalizeEx();
        return TRACE_RC(rc);
    }
    readyByteViewType();
    offerByteViewModule();
    noteMainThread();
    QuerySwigThis(&g_python.mainThis);
    PyEval_SaveThread();
    if (!PythonSwitchStart())
        TraceFatal(nullptr, kSource, __LINE__, "No thread hands the lock between interpreters");
    g_python.ready = true;
    return 0;
}

// Thread states of the interpreter that are not the engine's (or the module's): threads a script
// started.
static int strangerThreads(const ThreadStates &ours)
{
    int count = 0;
    for (PyThreadState *state = PyInterpreterState_ThreadHead(ours.interpreter());
         state != nullptr; state = PyThreadState_Next(state))
        count += ours.holds(state) ? 0 : 1;
    return count;
}

// Threads scripts left running in the main interpreter, counted for Python's end.
static std::atomic<int> g_leftThreads{0};

static void countLeftThreads(void *)
{
    const std::lock_guard guard(g_python.mutex);
    PyEval_RestoreThread(g_python.main.forThisThread());
    g_leftThreads = strangerThreads(g_python.main);
    PyEval_SaveThread();
}

// Python cannot end under live engines, sub-interpreters or threads: the process ends it.
static void leaveToProcess(const char *why)
{
    TraceFatal(nullptr, kSource, __LINE__,
               "Python is not finalized: %s (%d engines alive, %d interpreters running threads, "
               "%d threads left)",
               why, g_python.engines.load(), g_python.leftInterpreters, g_leftThreads.load());
    g_python.leftToProcess = true;
}

RC PythonModuleTerminate()
{
    if (!g_python.ready)
        return 0;
    // The releases handed on end first, and the threads are counted where a wait for Python
    // keeps no window waiting; each within a bound.
    const bool released = g_releaser->awaitIdle(kReleasesEndWithin);
    g_python.ready = false;
    PythonSwitchStop();
    if (!released || g_python.leftInterpreters > 0 || g_python.engines > 0) {
        leaveToProcess(released ? "engines or interpreters live" : "releases did not end");
        return 0;
    }
    if (!g_releaser->hand(countLeftThreads, nullptr) ||
        !g_releaser->awaitIdle(kReleasesEndWithin) || g_leftThreads > 0) {
        // Python's end would wait for them, for ever should they never stop.
        leaveToProcess("scripts left threads running");
        return 0;
    }
    PyEval_RestoreThread(g_python.main.forThisThread());
    dropMainReferences();
    if (Py_FinalizeEx() != 0)
        TraceFatal(nullptr, kSource, __LINE__, "Python did not flush its output at the end");
    g_python.main.reset(nullptr, nullptr);
    return 0;
}

bool PythonModuleReady()
{
    return g_python.ready;
}

bool PythonModuleQueryScriptRunning()
{
    return g_python.runningScripts.load() > 0;
}

uint64_t PythonModuleThisThread()
{
    return std::hash<std::thread::id>{}(std::this_thread::get_id()) | 1;
}

uint64_t PythonModuleQueryHolderThread()
{
    return g_python.mutex.holderThread();
}

bool PythonModuleQueryLeftToProcess()
{
    return g_python.leftToProcess;
}

/* --- Engines --- */

static bool inheritedName(PyObject *key)
{
    const char *name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
    if (name == nullptr) {
        PyErr_Clear();
        return false;
    }
    const size_t length = strlen(name);
    const bool dunder = length >= 4 && strncmp(name, "__", 2) == 0 &&
                        strcmp(name + length - 2, "__") == 0;
    return !dunder && strcmp(name, "sys") != 0 && strcmp(name, "builtins") != 0;
}

// Copies the names of __main__ (the scripting module's and the proxy script's) into the
// engine's namespace, keeping names it has.
static void mergeMainNames(PYTHON_ENGINE *engine)
{
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(g_python.mainDict, &position, &key, &value)) {
        if (inheritedName(key) && PyDict_SetDefault(engine->localDict, key, value) == nullptr) {
            reportPythonError(engine, "Error merging:", "global dict");
            return;
        }
    }
}

// Installs sys.stdout, sys.stderr, sys.excepthook and sys.argv of a new sub-interpreter.
static bool installSysHooks()
{
    PyObject *out = PyModule_Create2(&kStdoutModule, kApiVersion);
    PyObject *err = PyModule_Create2(&kStderrModule, kApiVersion);
    PyObject *hook = PyCFunction_New(&kExceptHook, nullptr);
    PyObject *argv = Py_BuildValue("[s]", "DorvaneScript");
    const bool installed = out != nullptr && err != nullptr && hook != nullptr &&
                           argv != nullptr && PySys_SetObject("stdout", out) == 0 &&
                           PySys_SetObject("stderr", err) == 0 &&
                           PySys_SetObject("excepthook", hook) == 0 &&
                           PySys_SetObject("argv", argv) == 0;
    Py_XDECREF(out);
    Py_XDECREF(err);
    Py_XDECREF(hook);
    Py_XDECREF(argv);
    return installed;
}

// Notes engine as the owner of the current interpreter.
static bool noteOwner(PYTHON_ENGINE *engine)
{
    PyObject *capsule = PyCapsule_New(engine, kOwnerCapsule, nullptr);
    PyObject *dict = PyInterpreterState_GetDict(PyInterpreterState_Get());
    const bool noted = capsule != nullptr && dict != nullptr &&
                       PyDict_SetItemString(dict, kOwnerKey, capsule) == 0;
    Py_XDECREF(capsule);
    return noted;
}

// Gives the engine a sub-interpreter with its __local__ namespace and output hooks; on
// failure (traced) the engine stays in the main interpreter.
static void startSubInterpreter(PYTHON_ENGINE *engine)
{
    PyThreadState *mainState = PyThreadState_Get();
    PythonSwitchInterpreterBegins();
    PyThreadState *state = Py_NewInterpreter();
    if (state == nullptr) {
        PythonSwitchInterpreterEnds();
        TraceFatal(nullptr, kSource, __LINE__, "Error creating Python interpreter");
        PyThreadState_Swap(mainState);
        return;
    }
    engine->own.reset(state->interp, state);
    PyObject *local = PyImport_AddModule("__local__");
    if (!noteOwner(engine) || local == nullptr || !installSysHooks()) {
        TraceFatal(nullptr, kSource, __LINE__, "Error creating Python interpreter");
        PyErr_Clear();
    }
    offerByteViewModule();
    if (local != nullptr) {
        engine->localModule = Py_NewRef(local);
        engine->localDict = Py_NewRef(PyModule_GetDict(local));
    }
    PyThreadState_Swap(mainState);
}

// Gives a new engine its interpreter or namespace; runs entered.
static RC setUpEngine(PYTHON_ENGINE *engine)
{
    if (engine->environment == SCRIPT_ENGINE_ENVIRONMENT_APPLICATION ||
        engine->environment == SCRIPT_ENGINE_ENVIRONMENT_GRAMMAR_REFERENCE)
        startSubInterpreter(engine);
    if (engine->localModule == nullptr) {
        engine->localModule = PyModule_New("__local__");
        engine->localDict = Py_XNewRef(PyModule_GetDict(engine->localModule));
    }
    if (engine->localDict == nullptr) {
        PyErr_Clear();
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    mergeMainNames(engine);
    PyObject *canceled = PyCFunction_New(&kCanceled, nullptr);
    if (canceled == nullptr || PyDict_SetItemString(engine->localDict, kCanceled.ml_name,
                                                    canceled) != 0)
        reportPythonError(engine, "Error merging:", kCanceled.ml_name);
    Py_XDECREF(canceled);
    return 0;
}

RC PythonEngineCreate(PYTHON_ENGINE **made, SCRIPTENGINE *owner,
                      SCRIPT_ENGINE_ENVIRONMENT environment)
{
    *made = nullptr;
    if (!g_python.ready) {
        TraceFatal(nullptr, kSource, __LINE__, "Python script engine module not initialized");
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
    auto *engine = new (std::nothrow) PYTHON_ENGINE;
    if (engine == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    engine->owner = owner;
    engine->environment = environment;
    g_python.engines++;
    RC rc = 0;
    {
        Entered entered(engine);
        rc = entered.rc != 0 ? entered.rc : setUpEngine(engine);
    }
    if (rc != 0) {
        if (PythonEngineDestroy(engine) != 0)
            TRACE_DESTROY_FAILED(engine, "PythonEngineDestroy");
        return TRACE_RC(rc);
    }
    *made = engine;
    return 0;
}

static int endStartedThreads(const ThreadStates &ours);

// Ends the engine's sub-interpreter, unless threads a script started still run there after
// they were asked to end: they are reported and the interpreter stays (without an owner).
// Runs entered; afterwards the main interpreter's state of this thread is current.
static void endSubInterpreter(PYTHON_ENGINE *engine)
{
    PyThreadState *current = PyThreadState_Get();
    engine->own.deleteAllBut(current);
    PyObject *dict = PyInterpreterState_GetDict(current->interp);
    if (dict != nullptr && PyDict_DelItemString(dict, kOwnerKey) != 0)
        PyErr_Clear();
    const int running = endStartedThreads(engine->own);
    if (running > 0) {
        ScriptEngineLogScriptError(engine->owner,
                                   "Python script left %d threads running; its interpreter stays",
                                   running);
        TraceFatal(nullptr, kSource, __LINE__,
                   "Python script left %d threads running; its interpreter stays", running);
        g_python.leftInterpreters++;
    } else {
        Py_EndInterpreter(current);
        PythonSwitchInterpreterEnds();
    }
    PyThreadState_Swap(g_python.main.forThisThread());
}

static RC keepSource(PYTHON_ENGINE *engine, const char *source)
{
    try {
        engine->pendingSource = source;
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    engine->hasPending = true;
    return 0;
}

namespace {

// The code a Python engine attached to a script, with a reference to that engine.
struct COMPILED_SCRIPT {
    uint32_t magic;
    PYTHON_ENGINE *engine;
    PyObject *code;
};

constexpr uint32_t kCompiledMagic = 0x50594331; // "PYC1"

COMPILED_SCRIPT *compiledOf(SCRIPT *script)
{
    void *compiled = nullptr;
    if (ScriptQueryCompiledScript(script, &compiled) != 0 || compiled == nullptr)
        return nullptr;
    auto *record = static_cast<COMPILED_SCRIPT *>(compiled);
    return record->magic == kCompiledMagic ? record : nullptr;
}

} // namespace

static void releaseCompiledNow(void *compiled)
{
    auto *record = static_cast<COMPILED_SCRIPT *>(compiled);
    {
        Entered entered(record->engine);
        if (entered.rc == 0)
            Py_CLEAR(record->code);
        else
            TRACE_RC(entered.rc);
    }
    if (ScriptEngineDestroy(record->engine->owner) != 0)
        TRACE_DESTROY_FAILED(record->engine->owner, "ScriptEngineDestroy");
    delete record;
}

static RC releaseCompiled(void *compiled, SCRIPT *)
{
    PythonModuleRelease(releaseCompiledNow, compiled);
    return 0;
}

// Attaches code to script with a reference to engine; failures are traced and leave the
// script without a compiled form.
static void attachCompiled(PYTHON_ENGINE *engine, SCRIPT *script, PyObject *code)
{
    auto *record = new (std::nothrow) COMPILED_SCRIPT{kCompiledMagic, engine, Py_NewRef(code)};
    SCRIPTENGINE *reference = nullptr;
    RC rc = record == nullptr ? RC_OUT_OF_MEMORY
                              : ScriptEngineCreateReference(&reference, engine->owner);
    if (rc == 0 && (rc = ScriptSetCompiledScript(script, record, releaseCompiled)) != 0)
        ScriptEngineDestroy(reference);
    if (rc != 0) {
        TRACE_RC(rc);
        if (record != nullptr)
            Py_DECREF(record->code);
        delete record;
    }
}

// The code of a script with a return at its top level, compiled as the body of a function
// (its run's result is what the function returns); null with an exception pending when the
// source does not compile so either.
static PyObject *compileAsFunctionBody(const char *source)
{
    static const char kCompile[] =
        "import ast\n"
        "tree = ast.parse(source, name)\n"
        "function = ast.FunctionDef(name='element', args=ast.arguments(posonlyargs=[], args=[], "
        "kwonlyargs=[], kw_defaults=[], defaults=[]), body=tree.body or [ast.Pass()], "
        "decorator_list=[])\n"
        "space = {}\n"
        "exec(compile(ast.fix_missing_locations(ast.Module([function], [])), name, 'exec'), space)\n"
        "code = space['element'].__code__\n";
    PyObject *space = PyDict_New();
    PyObject *text = PyUnicode_FromString(source);
    PyObject *name = PyUnicode_FromString(kFileName);
    PyObject *code = nullptr;
    if (space && text && name && PyDict_SetItemString(space, "source", text) == 0 &&
        PyDict_SetItemString(space, "name", name) == 0) {
        PyObject *ran = PyRun_String(kCompile, Py_file_input, space, space);
        if (ran)
            code = Py_XNewRef(PyDict_GetItemString(space, "code"));
        Py_XDECREF(ran);
    }
    Py_XDECREF(name);
    Py_XDECREF(text);
    Py_XDECREF(space);
    return code;
}

RC PythonEngineLoad(PYTHON_ENGINE *engine, SCRIPT *script, const char *source)
{
    Entered entered(engine);
    if (entered.rc != 0)
        return TRACE_RC(entered.rc);
    Py_CLEAR(engine->code);
    engine->hasPending = false;
    if (const COMPILED_SCRIPT *compiled = compiledOf(script)) {
        engine->code = Py_NewRef(compiled->code);
        return 0;
    }
    engine->code = Py_CompileStringExFlags(source, kFileName, Py_file_input, nullptr, -1);
    if (engine->code == nullptr && PyErr_ExceptionMatches(PyExc_SyntaxError)) {
        PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        engine->code = compileAsFunctionBody(source);
        if (engine->code == nullptr) {
            PyErr_Clear();
            PyErr_Restore(type, value, traceback);
        } else {
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(traceback);
        }
    }
    if (engine->code != nullptr) {
        attachCompiled(engine, script, engine->code);
        return 0;
    }
    const bool syntax = PyErr_ExceptionMatches(PyExc_SyntaxError);
    reportPythonError(engine, syntax ? "Error parsing Python script"
                                     : "Error compiling Python script",
                      kFileName);
    RC rc = keepSource(engine, source);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

RC PythonEngineProcessLine(PYTHON_ENGINE *engine, const char *line)
{
    RC rc = keepSource(engine, line);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

// A script that raised after its engine was asked to stop: the exception is dropped.
static bool stoppedByCancel(PYTHON_ENGINE *engine)
{
    if (!ScriptEngineQueryCanceled(engine->owner))
        return false;
    PyErr_Clear();
    return true;
}

static void keepResult(PYTHON_ENGINE *engine, PyObject *result)
{
    Py_XDECREF(engine->lastResult);
    engine->lastResult = result;
}

/* Whether frame runs the import machinery, which takes the process's import lock and gives
** it back in a finally block: an interrupt raised between the two would leave the lock held
** by the script's thread for good, and every interpreter made later would wait for it. */
static bool runsImportMachinery(PyFrameObject *frame)
{
    PyCodeObject *code = PyFrame_GetCode(frame);
    const char *file = code != nullptr ? PyUnicode_AsUTF8(code->co_filename) : nullptr;
    if (file == nullptr)
        PyErr_Clear();
    Py_XDECREF(code);
    return file != nullptr && strncmp(file, "<frozen importlib.", 18) == 0;
}

/* Stops a script of the canceled engine at its next line or call, or step where its steps
** are traced, with KeyboardInterrupt, again should the script catch it; inside the import
** machinery, at the first of these after it. */
static int cancelTrace(PyObject *owner, PyFrameObject *frame, int what, PyObject *)
{
    if (what != PyTrace_LINE && what != PyTrace_CALL && what != PyTrace_OPCODE)
        return 0;
    auto *engine = static_cast<SCRIPTENGINE *>(PyCapsule_GetPointer(owner, nullptr));
    if (engine == nullptr || !ScriptEngineQueryCanceled(engine) || runsImportMachinery(frame))
        return 0;
    PyErr_SetString(PyExc_KeyboardInterrupt, "Script canceled");
    return -1;
}

namespace {

// While the engine runs a script on this thread, cancelTrace watches its cancel flag and
// PythonEngineInterrupt may find the script's frames; the trace function that was set before
// comes back afterwards.
class CancelWatch {
public:
    explicit CancelWatch(PYTHON_ENGINE *engine) : m_engine(engine)
    {
        PyThreadState *state = PyThreadState_Get();
        m_function = state->c_tracefunc;
        m_object = Py_XNewRef(state->c_traceobj);
        m_outerThread = engine->runningThread;
        m_outerFrom = engine->runningFrom;
        engine->runningThread = state->thread_id;
        engine->runningFrom = PyThreadState_GetFrame(state);
        g_python.runningScripts++;
        PyObject *owner = PyCapsule_New(engine->owner, nullptr, nullptr);
        if (owner != nullptr)
            PyEval_SetTrace(cancelTrace, owner);
        Py_XDECREF(owner);
        PyErr_Clear();
    }
    ~CancelWatch()
    {
        PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        PyEval_SetTrace(m_function, m_object);
        Py_XDECREF(m_object);
        Py_XDECREF(m_engine->runningFrom);
        m_engine->runningThread = m_outerThread;
        m_engine->runningFrom = m_outerFrom;
        g_python.runningScripts--;
        PyErr_Restore(type, value, traceback);
    }
    CancelWatch(const CancelWatch &) = delete;
    CancelWatch &operator=(const CancelWatch &) = delete;

private:
    PYTHON_ENGINE *m_engine;
    Py_tracefunc m_function = nullptr;
    PyObject *m_object = nullptr;
    unsigned long m_outerThread = 0;
    PyFrameObject *m_outerFrom = nullptr;
};

} // namespace

// Asks the event loop that frame runs (its "self"), if it is one, to stop, which wakes it from
// its wait for events in C, where no trace reaches it; whether it was asked.
static bool stopEventLoop(PyFrameObject *frame, PyObject *loopType)
{
    PyObject *locals = PyFrame_GetLocals(frame);
    PyObject *self = locals != nullptr && PyDict_Check(locals) ? PyDict_GetItemString(locals, "self")
                                                               : nullptr;
    bool asked = false;
    if (self != nullptr && PyObject_IsInstance(self, loopType) == 1) {
        PyObject *stop = PyObject_GetAttrString(self, "stop");
        PyObject *handle =
            stop != nullptr ? PyObject_CallMethod(self, "call_soon_threadsafe", "O", stop) : nullptr;
        asked = handle != nullptr;
        Py_XDECREF(handle);
        Py_XDECREF(stop);
    }
    Py_XDECREF(locals);
    PyErr_Clear();
    return asked;
}

// Has every frame of state's thread above until report each of its steps to its trace: a loop
// that jumps to itself reaches no new line. An event loop a frame runs is asked to stop, which
// wakes it so that it reaches a step.
static void traceEveryStep(PyThreadState *state, PyFrameObject *until)
{
    PyObject *asyncio = PyDict_GetItemString(PyImport_GetModuleDict(), "asyncio");
    PyObject *loopType = asyncio != nullptr ? PyObject_GetAttrString(asyncio, "AbstractEventLoop")
                                            : nullptr;
    PyErr_Clear();
    bool loopAsked = loopType == nullptr;
    PyFrameObject *frame = PyThreadState_GetFrame(state);
    while (frame != nullptr && frame != until) {
        if (PyObject_SetAttrString(reinterpret_cast<PyObject *>(frame), "f_trace_opcodes",
                                   Py_True) != 0)
            PyErr_Clear();
        loopAsked = loopAsked || stopEventLoop(frame, loopType);
        PyFrameObject *back = PyFrame_GetBack(frame);
        Py_DECREF(frame);
        frame = back;
    }
    Py_XDECREF(frame);
    Py_XDECREF(loopType);
}

/* Has every frame of the engine's running script, in the thread that runs it, report each of
** its steps to cancelTrace (put back if the script removed it). Only that thread raises, at a
** step of its own choosing, so that the import machinery is never cut short. */
static void traceStepsOfRunningScript(PYTHON_ENGINE *engine, PyInterpreterState *interpreter)
{
    PyThreadState *state = PyInterpreterState_ThreadHead(interpreter);
    while (state != nullptr && state->thread_id != engine->runningThread)
        state = PyThreadState_Next(state);
    if (state == nullptr)
        return;
    if (state->c_tracefunc != cancelTrace) {
        // The script took the cancel trace away or set its own.
        PyObject *owner = PyCapsule_New(engine->owner, nullptr, nullptr);
        if (owner == nullptr || _PyEval_SetTrace(state, cancelTrace, owner) != 0)
            PyErr_Clear();
        Py_XDECREF(owner);
    }
    traceEveryStep(state, engine->runningFrom);
}

// Whether frame runs the threading module's bookkeeping of a thread's end (with the weak set
// callbacks it leaves), which is not cut short: an end raised there would be printed.
static bool runsThreading(PyFrameObject *frame)
{
    PyObject *globals = PyFrame_GetGlobals(frame);
    PyObject *name = globals != nullptr ? PyDict_GetItemString(globals, "__name__") : nullptr;
    const char *text = name != nullptr && PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    if (text == nullptr)
        PyErr_Clear();
    Py_XDECREF(globals);
    return text != nullptr && (strcmp(text, "threading") == 0 || strcmp(text, "_weakrefset") == 0);
}

/* Ends a thread a script started: SystemExit, which ends a thread quietly, at its next line,
** call or step, again should the thread catch it; never in the import machinery or the
** threading module. */
static int endThreadTrace(PyObject *, PyFrameObject *frame, int what, PyObject *)
{
    if (what != PyTrace_LINE && what != PyTrace_CALL && what != PyTrace_OPCODE)
        return 0;
    if (runsImportMachinery(frame) || runsThreading(frame))
        return 0;
    PyErr_SetNone(PyExc_SystemExit);
    return -1;
}

// Has every thread a script started in ours' interpreter, but this one, end at its next step.
static void askStrangerThreadsToEnd(const ThreadStates &ours)
{
    const PyThreadState *self = PyThreadState_Get();
    for (PyThreadState *state = PyInterpreterState_ThreadHead(ours.interpreter());
         state != nullptr; state = PyThreadState_Next(state)) {
        if (state == self || ours.holds(state) || state->c_tracefunc == endThreadTrace)
            continue;
        if (_PyEval_SetTrace(state, endThreadTrace, Py_None) != 0)
            PyErr_Clear();
        traceEveryStep(state, nullptr);
    }
}

// Ends the threads a script started in ours' interpreter, waiting for them a bound with the
// lock given up; how many still run.
static int endStartedThreads(const ThreadStates &ours)
{
    askStrangerThreadsToEnd(ours);
    const auto bound = std::chrono::steady_clock::now() + kThreadsEndWithin;
    int running = strangerThreads(ours);
    while (running > 0 && std::chrono::steady_clock::now() < bound) {
        Py_BEGIN_ALLOW_THREADS
        std::this_thread::sleep_for(kThreadsEndLook);
        Py_END_ALLOW_THREADS
        running = strangerThreads(ours);
    }
    return running;
}

// Visits the engine's running script under a thread state of its interpreter of this thread's
// own, which waits for the interpreter lock as long as a call into C holds it.
static void visitRunningScript(PYTHON_ENGINE *engine)
{
    PyInterpreterState *interpreter = engine->states().interpreter();
    PyThreadState *visitor = PyThreadState_New(interpreter);
    if (visitor != nullptr) {
        PyEval_RestoreThread(visitor);
        if (engine->runningThread != 0 && ScriptEngineQueryCanceled(engine->owner))
            traceStepsOfRunningScript(engine, interpreter);
        if (engine->own.interpreter() != nullptr)
            askStrangerThreadsToEnd(engine->own);
        PyThreadState_Clear(visitor);
        PyThreadState_DeleteCurrent();
    } else {
        TRACE_RC(RC_OUT_OF_MEMORY);
    }
    const std::lock_guard guard(engine->visitLock);
    engine->visiting = false;
    engine->visitEnded.notify_all();
}

void PythonEngineInterrupt(PYTHON_ENGINE *engine)
{
    if (!g_python.ready || engine->states().interpreter() == nullptr)
        return;
    // A script of this engine on this thread stops at its next line by itself.
    for (const Entry &entry : t_entries)
        if (entry.engine == engine)
            return;
    // The caller never waits for the interpreter lock: a thread of its own does.
    {
        const std::lock_guard guard(engine->visitLock);
        if (engine->visiting || engine->ending)
            return;
        engine->visiting = true;
    }
    try {
        std::thread(visitRunningScript, engine).detach();
    } catch (const std::system_error &) {
        TRACE_RC(RC_OUT_OF_MEMORY);
        const std::lock_guard guard(engine->visitLock);
        engine->visiting = false;
    }
}

// Waits, the interpreter lock given up meanwhile, until no interrupt visits the engine; the
// last wait refuses later visits.
static void awaitVisit(PYTHON_ENGINE *engine, bool last)
{
    std::unique_lock lock(engine->visitLock);
    engine->ending = last;
    if (!engine->visiting)
        return;
    Py_BEGIN_ALLOW_THREADS
    engine->visitEnded.wait(lock, [engine] { return !engine->visiting; });
    Py_END_ALLOW_THREADS
}

RC PythonEngineDestroy(PYTHON_ENGINE *engine)
{
    {
        Entered entered(engine);
        if (entered.rc != 0)
            return TRACE_RC(entered.rc);
        awaitVisit(engine, false);
        {
            // Finalizers the clearing runs stop on a cancel as a script does.
            CancelWatch watch(engine);
            Py_CLEAR(engine->lastResult);
            Py_CLEAR(engine->code);
            PyObject *name = nullptr;
            QuerySwigThis(&name);
            if (name != g_python.mainThis)
                Py_XDECREF(name);
            SetSwigThis(nullptr);
            if (engine->localDict != nullptr)
                PyDict_Clear(engine->localDict);
            Py_CLEAR(engine->localDict);
            Py_CLEAR(engine->localModule);
        }
        awaitVisit(engine, true);
        if (engine->own.interpreter() != nullptr)
            endSubInterpreter(engine);
    }
    g_python.engines--;
    delete engine;
    return 0;
}

RC PythonEngineEvaluate(PYTHON_ENGINE *engine)
{
    Entered entered(engine);
    if (entered.rc != 0)
        return TRACE_RC(entered.rc);
    CancelWatch watch(engine);
    PyObject *result = nullptr;
    if (engine->code != nullptr)
        result = PyEval_EvalCode(engine->code, engine->localDict, engine->localDict);
    else if (engine->hasPending)
        result = PyRun_String(engine->pendingSource.c_str(), Py_file_input, engine->localDict,
                              engine->localDict);
    else
        return TRACE_RC(RC_INVALID_CONTEXT);
    keepResult(engine, result);
    if (result == nullptr) {
        if (stoppedByCancel(engine))
            return RC_CANCELED; // asked for: no failure to trace
        printPythonError();
        return TRACE_RC(RC_EXECUTE_PYTHON);
    }
    return 0;
}

/* --- Calls --- */

static RC stringArgument(HSTRING string, PyObject **made)
{
    const char *text = nullptr;
    RC rc = StringQueryUTF8String(string, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    *made = PyUnicode_FromString(text);
    return 0;
}

// The Python object of argument index; null *made with 0 when Python could not make it.
static RC makeArgument(const SCRIPT_ARGUMENT &argument, int32_t index, PyObject **made)
{
    *made = nullptr;
    switch (argument.kind) {
    case SCRIPT_ARGUMENT_OBJECT:
        if (argument.value.pClassEntry == nullptr) {
            TraceFatal(nullptr, kSource, __LINE__, "No script class specified for parameter '%d'",
                       index);
            return TRACE_RC(RC_CLASS_NOT_SET);
        }
        return CreatePythonObject(made, argument.value.pClassEntry->pClass, argument.pvObject);
    case SCRIPT_ARGUMENT_FLOAT:
        *made = PyFloat_FromDouble(argument.value.dNumber);
        return 0;
    case SCRIPT_ARGUMENT_SIGNED:
        *made = PyLong_FromLongLong(argument.value.i64Number);
        return 0;
    case SCRIPT_ARGUMENT_UNSIGNED:
        *made = PyLong_FromUnsignedLongLong(argument.value.u64Number);
        return 0;
    case SCRIPT_ARGUMENT_STRING:
        return stringArgument(argument.value.hString, made);
    case SCRIPT_ARGUMENT_BOOLEAN:
        *made = PyBool_FromLong(argument.value.bFlag);
        return 0;
    case SCRIPT_ARGUMENT_BYTE_VIEW:
        *made = PyObject_CallFunction(reinterpret_cast<PyObject *>(&g_byteViewType), "K",
                                      reinterpret_cast<unsigned long long>(argument.value.pByteView));
        return 0;
    default:
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
}

// A tuple of the arguments; any argument that cannot be made fails the whole call.
static RC makeArguments(const DYNAMIC_ARRAY *arguments, PyObject **tuple)
{
    const int32_t count = arguments != nullptr ? arguments->cUsedEntries : 0;
    *tuple = PyTuple_New(count);
    if (*tuple == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    for (int32_t i = 0; i < count; ++i) {
        PyObject *made = nullptr;
        RC rc = makeArgument(static_cast<const SCRIPT_ARGUMENT *>(arguments->pEntries)[i], i, &made);
        if (rc == 0 && made == nullptr)
            rc = TRACE_RC(RC_CREATE_PYTHON_OBJECT);
        if (rc != 0) {
            TraceFatal(nullptr, kSource, __LINE__, "Error creating Python object for method call");
            printPythonError();
            Py_CLEAR(*tuple);
            return TRACE_RC(rc);
        }
        PyTuple_SET_ITEM(*tuple, i, made);
    }
    return 0;
}

RC PythonEngineCallMethod(PYTHON_ENGINE *engine, const char *name,
                          const DYNAMIC_ARRAY *arguments)
{
    const int32_t count = arguments != nullptr ? arguments->cUsedEntries : 0;
    if (count > kMaxCallArguments) {
        TraceFatal(nullptr, kSource, __LINE__, "Too many arguments for Python method call: '%d'",
                   count);
        return TRACE_RC(RC_OUT_OF_RANGE);
    }
    Entered entered(engine);
    if (entered.rc != 0)
        return TRACE_RC(entered.rc);
    printPythonError();
    PyObject *tuple = nullptr;
    RC rc = makeArguments(arguments, &tuple);
    if (rc != 0)
        return TRACE_RC(rc);
    PyObject *function = PyObject_GetAttrString(engine->localModule, name);
    PyObject *result = nullptr;
    if (function != nullptr) {
        CancelWatch watch(engine);
        result = PyObject_Call(function, tuple, nullptr);
    }
    Py_XDECREF(function);
    Py_DECREF(tuple);
    if (result != nullptr) {
        keepResult(engine, result);
        return 0;
    }
    if (!PyErr_Occurred())
        return 0;
    if (stoppedByCancel(engine))
        return RC_CANCELED; // asked for: no failure to trace
    reportPythonError(engine, "Error calling Python method", name);
    return TRACE_RC(RC_CALL_PYTHON_METHOD);
}

RC PythonEngineQueryThreadsRunning(PYTHON_ENGINE *engine, int32_t *count)
{
    *count = 0;
    if (engine->own.interpreter() == nullptr)
        return 0;
    Entered entered(engine);
    if (entered.rc != 0)
        return TRACE_RC(entered.rc);
    *count = strangerThreads(engine->own);
    return 0;
}

RC PythonEngineQueryMethodExists(PYTHON_ENGINE *engine, const char *name, bool *exists)
{
    *exists = false;
    Entered entered(engine);
    if (entered.rc != 0)
        return TRACE_RC(entered.rc);
    PyObject *key = PyUnicode_FromString(name);
    PyObject *found = key != nullptr ? PyDict_GetItemWithError(engine->localDict, key) : nullptr;
    *exists = found != nullptr && PyCallable_Check(found); /* a function, as in Lua */
    Py_XDECREF(key);
    if (PyErr_Occurred())
        reportPythonError(engine, "Error checking if method exists in Python interpreter:", name);
    return 0;
}

RC PythonEngineDeleteMethod(PYTHON_ENGINE *engine, const char *name)
{
    Entered entered(engine);
    if (entered.rc != 0)
        return TRACE_RC(entered.rc);
    if (PyDict_DelItemString(engine->localDict, name) != 0)
        reportPythonError(engine, "Error deleting method in Python interpreter:", name);
    return 0;
}

RC PythonEngineSetInt64(PYTHON_ENGINE *engine, const char *name, int64_t value)
{
    Entered entered(engine);
    if (entered.rc != 0)
        return TRACE_RC(entered.rc);
    PyObject *number = PyLong_FromLongLong(value);
    if (number == nullptr || PyObject_SetAttrString(engine->localModule, name, number) != 0)
        reportPythonError(engine, "Error setting global long long value in Python interpreter:",
                          name);
    Py_XDECREF(number);
    return 0;
}

RC PythonEngineSetWrappedObject(PYTHON_ENGINE *engine, HSTRING name, void *object,
                                const SCRIPT_CLASS *scriptClass)
{
    Entered entered(engine);
    if (entered.rc != 0)
        return TRACE_RC(entered.rc);
    RC rc = SetPythonObject(engine->localModule, scriptClass, name, object);
    if (rc != 0)
        TRACE_RC(rc);
    return 0;
}

/* --- Returned values --- */

static RC setStringValue(VALUE *value, PyObject *text, STRINGFACTORY *factory)
{
    if (PyUnicode_KIND(text) == PyUnicode_4BYTE_KIND) {
        TraceFatal(nullptr, kSource, __LINE__, "32 bit Unicode strings not supported");
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    const char *utf8 = PyUnicode_AsUTF8(text);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return TRACE_RC(RC_CONVERT_STRING);
    }
    HSTRING string = nullptr;
    RC rc = StringCreateFromUtf8String(&string, factory, utf8);
    if (rc == 0 && (rc = ValueSetStringRef(value, string)) != 0)
        StringDestroy(string);
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

// Fills value from object; *kept is false when the object gives no value.
static RC setValueFromPython(PYTHON_ENGINE *engine, PyObject *object, VALUE *value,
                             STRINGFACTORY *factory, bool *kept)
{
    *kept = true;
    if (PyBytes_Check(object))
        return ValueSetData(value, reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(object)),
                            static_cast<uint64_t>(PyBytes_GET_SIZE(object)) * 8, 0);
    if (PyUnicode_Check(object))
        return setStringValue(value, object, factory);
    if (PyBool_Check(object))
        return ValueSetBoolean(value, object == Py_True);
    if (PyFloat_Check(object))
        return ValueSetNumberFloat(value, PyFloat_AsDouble(object));
    int overflow = 0;
    const long long number = PyLong_Check(object) ? PyLong_AsLongLongAndOverflow(object, &overflow) : 0;
    if (PyLong_Check(object) && overflow == 0)
        return ValueSetNumberSigned(value, number);
    if (PyLong_Check(object) && overflow < 0) /* below the signed range: the least it holds */
        return ValueSetNumberSigned(value, INT64_MIN);
    if (PyLong_Check(object) && overflow > 0) { /* past the signed range: unsigned, at most the most */
        unsigned long long count = PyLong_AsUnsignedLongLong(object);
        if (PyErr_Occurred()) {
            PyErr_Clear();
            count = UINT64_MAX;
        }
        return ValueSetNumberUnsigned(value, count);
    }
    *kept = false;
    ScriptEngineLogScriptError(engine->owner, "%s", "Unhandled script return value");
    return 0;
}

static RC appendValue(PYTHON_ENGINE *engine, PyObject *object, DYNAMIC_ARRAY *values,
                      STRINGFACTORY *factory)
{
    if (object == Py_None)
        return 0;
    VALUE *value = nullptr;
    RC rc = ValueCreate(&value);
    if (rc != 0)
        return TRACE_RC(rc);
    bool kept = false;
    void *slot = nullptr;
    rc = setValueFromPython(engine, object, value, factory, &kept);
    if (rc == 0 && kept)
        rc = DynamicArrayAdd(values, 1, &slot);
    if (rc != 0 || !kept) {
        ValueDestroyCallback(value);
        if (rc != 0)
            return TRACE_RC(rc);
        return 0;
    }
    *static_cast<VALUE **>(slot) = value;
    return 0;
}

RC PythonEngineQueryReturnedValues(PYTHON_ENGINE *engine, DYNAMIC_ARRAY *values,
                                   STRINGFACTORY *factory)
{
    Entered entered(engine);
    if (entered.rc != 0)
        return TRACE_RC(entered.rc);
    PyObject *result = engine->lastResult;
    RC rc = 0;
    if (result == nullptr || result == Py_None) {
        return 0;
    } else if (PyTuple_Check(result) || PyList_Check(result)) {
        PyObject *items = PySequence_Fast(result, "");
        for (Py_ssize_t i = 0; items != nullptr && i < PySequence_Fast_GET_SIZE(items) && rc == 0; ++i)
            rc = appendValue(engine, PySequence_Fast_GET_ITEM(items, i), values, factory);
        Py_XDECREF(items);
    } else if (PyIter_Check(result) || PyRange_Check(result)) {
        TraceFatal(nullptr, kSource, __LINE__, "Non-implemented Python script return type");
    } else {
        rc = appendValue(engine, result, values, factory);
    }
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}
