// Engine strings owned by a test: made from UTF-8 text, destroyed at the end of the scope.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "strutil.h"

class OwnedString {
public:
    OwnedString() = default;
    explicit OwnedString(const std::string &utf8)
    {
        EXPECT_EQ(StringCreateFromUtf8String(&m_string, nullptr, utf8.c_str()), 0);
    }
    ~OwnedString()
    {
        if (m_string) {
            EXPECT_EQ(StringDestroy(m_string), 0);
        }
    }
    OwnedString(const OwnedString &) = delete;
    OwnedString &operator=(const OwnedString &) = delete;

    HSTRING get() const { return m_string; }
    HSTRING *out() { return &m_string; } // for functions that hand out a new string

    // The text as UTF-8, "<null>" for no string.
    std::string utf8() const { return text(m_string); }

    static std::string text(HSTRING string)
    {
        if (!string)
            return "<null>";
        const char *utf8 = nullptr;
        EXPECT_EQ(StringQueryUTF8String(string, &utf8), 0);
        return utf8 ? utf8 : "<failed>";
    }

private:
    HSTRING m_string = nullptr;
};
