// EngineHandle: the one owner of an engine handle, so that no early return leaks it.
//
// Move-only. Holds one reference (or the single owner's right) and gives it back with
// Destroy when it goes; a failing Destroy is traced and the handle forgotten anyway.
#pragma once
#include <utility>

#include "trace.h"

template <typename Handle, RC (*Destroy)(Handle)> class EngineHandle {
public:
    EngineHandle() = default;
    explicit EngineHandle(Handle handle) : m_handle(handle) {}
    EngineHandle(const EngineHandle &) = delete;
    EngineHandle &operator=(const EngineHandle &) = delete;
    EngineHandle(EngineHandle &&other) noexcept : m_handle(other.release()) {}
    EngineHandle &operator=(EngineHandle &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~EngineHandle() { reset(); }

    Handle get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // Hands the handle over to the caller, who destroys it.
    Handle release() { return std::exchange(m_handle, nullptr); }

    // Destroys the current handle and keeps the new one.
    void reset(Handle handle = nullptr)
    {
        Handle old = std::exchange(m_handle, handle);
        if (old && Destroy(old) != 0)
            TraceDestroyFailure("ui/shell/EngineHandle", __LINE__, old, "EngineHandle::reset");
    }

    // Destroys the current handle and lends the slot to a creating call's out-parameter.
    Handle *out()
    {
        reset();
        return &m_handle;
    }

private:
    Handle m_handle = nullptr;
};
