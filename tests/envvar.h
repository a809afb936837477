// Sets or unsets one environment variable for a scope and restores it afterwards.
#pragma once
#include <cstdlib>
#include <optional>
#include <string>

class ScopedEnvVar {
public:
    // value null unsets the variable.
    ScopedEnvVar(const char *name, const char *value) : m_name(name)
    {
        if (const char *old = getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvVar()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnvVar(const ScopedEnvVar &) = delete;
    ScopedEnvVar &operator=(const ScopedEnvVar &) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};
