// Waiting in the engine's suites: a condition asked again until it holds or the time runs out.
#pragma once
#include <chrono>
#include <thread>

template <typename Condition>
[[nodiscard]] bool pollFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
