// Helpers for the element suites: engine strings from literals, elements released at the end
// of a test, and a change callback that records the notices of every element.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "element.h"
#include "strutil.h"

// An engine string that lives as long as the object.
class Text {
public:
    explicit Text(const char *text) { EXPECT_EQ(StringCreateFromUtf8String(&m_string, nullptr, text), 0); }
    ~Text() { StringDestroy(m_string); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    operator HSTRING() const { return m_string; }

private:
    HSTRING m_string = nullptr;
};

// A code of the expression library: an expression that does not parse, whichever fault it has.
inline bool IsExpressionError(RC rc)
{
    return rc >= RC_EXPR_FIRST && rc <= RC_EXPR_LAST;
}

inline std::string utf8(HSTRING string)
{
    return string ? std::string(StringGetUtf8String(string)) : std::string("<none>");
}

// An element with one reference, dropped at the end of the scope.
class Element {
public:
    explicit Element(STRUCTURE_ELEMENT_TYPE type, const char *name = nullptr, bool initialise = true)
    {
        if (name) {
            Text text(name);
            EXPECT_EQ(StructureElementCreate(&m_element, type, text, initialise), 0);
        } else {
            EXPECT_EQ(StructureElementCreate(&m_element, type, nullptr, initialise), 0);
        }
    }
    ~Element()
    {
        if (m_element) {
            EXPECT_EQ(StructureElementDestroy(m_element), 0);
        }
    }
    Element(const Element &) = delete;
    Element &operator=(const Element &) = delete;
    operator STRUCTURE_ELEMENT *() const { return m_element; }
    // Hands the reference over to the caller.
    STRUCTURE_ELEMENT *release() { return std::exchange(m_element, nullptr); }

private:
    STRUCTURE_ELEMENT *m_element = nullptr;
};

// Records (will change, code) for every element whose change callback is Notices::record;
// a code in refuse makes the will-change notice fail.
struct Notices {
    static std::vector<std::pair<bool, int>> &log()
    {
        static std::vector<std::pair<bool, int>> entries;
        return entries;
    }
    static int &refuse()
    {
        static int code = -1;
        return code;
    }
    static RC record(STRUCTURE_ELEMENT *, bool willChange, STRUCTURE_ELEMENT_CHANGE code)
    {
        log().emplace_back(willChange, code);
        return willChange && code == refuse() ? RC_CANCELED : 0;
    }
    static void watch(STRUCTURE_ELEMENT *element)
    {
        log().clear();
        refuse() = -1;
        EXPECT_EQ(StructureElementSetWrapper(element, nullptr, nullptr, record), 0);
    }
};
