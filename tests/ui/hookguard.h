// A process-wide hook (a prompt, a chooser, a flag) set for one test's scope: the guard puts
// back what was there, whatever the test's outcome.
#pragma once
#include <functional>
#include <utility>

template <typename Hook>
class HookGuard {
public:
    // Keeps the hook as it is now, to be put back at the end of the scope.
    explicit HookGuard(Hook &hook) : m_hook(hook), m_saved(hook) {}
    // Sets the hook to replacement for the scope.
    template <typename Replacement>
    HookGuard(Hook &hook, Replacement &&replacement) : HookGuard(hook)
    {
        m_hook = std::forward<Replacement>(replacement);
    }
    ~HookGuard() { m_hook = std::move(m_saved); }
    HookGuard(const HookGuard &) = delete;
    HookGuard &operator=(const HookGuard &) = delete;

private:
    Hook &m_hook;
    Hook m_saved;
};

template <typename Hook, typename Replacement>
HookGuard(Hook &, Replacement &&) -> HookGuard<Hook>;

// For hooks set through a function: runs restore at the end of the scope.
class RestoredAtScopeEnd {
public:
    template <typename Restore>
    explicit RestoredAtScopeEnd(Restore &&restore) : m_restore(std::forward<Restore>(restore)) {}
    ~RestoredAtScopeEnd() { m_restore(); }
    RestoredAtScopeEnd(const RestoredAtScopeEnd &) = delete;
    RestoredAtScopeEnd &operator=(const RestoredAtScopeEnd &) = delete;

private:
    std::function<void()> m_restore;
};
