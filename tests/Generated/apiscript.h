// Runs bodies of scripting-API calls in Lua and in Python engines and gives back what they
// printed: their results, or the error they raised. The suites of the API classes use it.
#pragma once
#include <cstddef>
#include <type_traits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "luaengine.h"
#include "pythonengine.h"

// One call sequence in both languages: each body ends in "return ...", and what it returns
// (Lua: the values joined by ",") or the error it raises is compared with the expected text.
// Lua errors read "error: " and the message without the chunk position; Python ones the
// exception's type name, ": " and its message. A null body skips that language. A table's
// rows run one after the other in one engine (a Python engine is slow to start), each named
// in the failures it gives.
struct ApiCase {
    const char *name;
    const char *lua;
    const char *luaExpected;
    const char *python;
    const char *pythonExpected;
};


// The text a script printed, without the engine's "Lua: '...'" or "Python: '...'" frame.
inline std::string printedText(const std::string &logged)
{
    const size_t open = logged.find('\'');
    if (open == std::string::npos || logged.size() < open + 2)
        return logged;
    return logged.substr(open + 1, logged.size() - open - 2);
}

class LuaApiTest : public LuaEngineTest
{
  public:
    template <class Row> static const char *body(const Row &row) { return row.lua; }
    template <class Row> static const char *expected(const Row &row) { return row.luaExpected; }

    // Runs body as a function and gives back the one line it printed.
    std::string evaluate(const std::string &body)
    {
        const std::string script =
            "local function show(...)\n"
            "  local r = table.pack(pcall(...))\n"
            "  if not r[1] then\n"
            "    print('error: ' .. (tostring(r[2]):gsub('^%[string \".-\"%]:%d+: ', '')))\n"
            "    return\n"
            "  end\n"
            "  local parts = {}\n"
            "  for i = 2, r.n do parts[#parts + 1] = tostring(r[i]) end\n"
            "  print(table.concat(parts, ','))\n"
            "end\n"
            "show(function()\n" +
            body + "\nend)\n";
        EXPECT_EQ(run(script), 0) << body;
        const std::vector<std::string> texts = takeTexts();
        return texts.size() == 1 ? printedText(texts[0]) : "(printed " + std::to_string(texts.size()) + " lines)";
    }
};

class PythonApiTest : public PythonEngineTest
{
  public:
    template <class Row> static const char *body(const Row &row) { return row.python; }
    template <class Row> static const char *expected(const Row &row) { return row.pythonExpected; }

    std::string evaluate(const std::string &body)
    {
        const std::string script = "def _case():\n"
                                   "    " +
                                   body +
                                   "\n"
                                   "try:\n"
                                   "    print(_case())\n"
                                   "except Exception as e:\n"
                                   "    print(type(e).__name__ + ': ' + str(e))\n";
        EXPECT_EQ(run(script), 0) << body;
        const std::vector<std::string> texts = takeTexts();
        return texts.size() == 1 ? printedText(texts[0]) : "(printed " + std::to_string(texts.size()) + " lines)";
    }
};

// The rows of a table in the fixture's language; before (may be left out) runs ahead of each
// row and after checks what the row left.
template <class Fixture, class Row, size_t N, class Before = std::nullptr_t,
          class After = std::nullptr_t>
void expectRows(Fixture &fixture, const Row (&rows)[N], Before before = nullptr,
                After after = nullptr)
{
    for (const Row &row : rows) {
        if (Fixture::body(row) == nullptr)
            continue;
        SCOPED_TRACE(row.name);
        if constexpr (!std::is_null_pointer_v<Before>)
            before(row);
        EXPECT_EQ(fixture.evaluate(Fixture::body(row)), Fixture::expected(row));
        if constexpr (!std::is_null_pointer_v<After>)
            after(row);
    }
}

// A fixture that adds nothing to the engine's.
template <class Engine> using PlainEngine = Engine;

// The two tests LuaApi<Name>.Test and PythonApi<Name>.Test, each running statement over
// Fixture<LuaApiTest> and Fixture<PythonApiTest>.
#define API_BOTH_TESTS(Name, Fixture, Test, statement)                                         \
    using LuaApi##Name = Fixture<LuaApiTest>;                                                   \
    using PythonApi##Name = Fixture<PythonApiTest>;                                             \
    TEST_F(LuaApi##Name, Test)                                                                  \
    {                                                                                           \
        statement;                                                                              \
    }                                                                                           \
    TEST_F(PythonApi##Name, Test)                                                               \
    {                                                                                           \
        statement;                                                                              \
    }

// The two tests of one table: LuaApi<Name>.AnswersAsExpected and its Python twin.
#define API_TABLE_TESTS(Name, Fixture, rows)                                                    \
    API_BOTH_TESTS(Name, Fixture, AnswersAsExpected, expectRows(*this, rows))
