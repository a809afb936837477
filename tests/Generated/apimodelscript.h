// Scripts over the grammar and results classes, run in a Lua or a Python engine: each case
// prints lines, and the test compares them.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "luaengine.h"
#include "pythonengine.h"

struct ScriptCase {
    const char *name;
    const char *script;
    std::vector<std::string> printed;
};

// What the script printed, line by line, without the engine's "Lua: '...'" frame.
inline std::vector<std::string> printedLines(std::vector<std::string> texts)
{
    for (std::string &text : texts) {
        size_t open = text.find(": '");
        if (open != std::string::npos && text.back() == '\'')
            text = text.substr(open + 3, text.size() - open - 4);
    }
    return texts;
}

// A table of cases over an engine fixture: check(setUp) runs setUp and the case's script in
// one chunk and compares what it printed.
template <class Engine>
class ScriptCases : public Engine, public testing::WithParamInterface<ScriptCase>
{
  protected:
    void check(const std::string &setUp)
    {
        const ScriptCase &c = this->GetParam();
        EXPECT_EQ(this->run(setUp + c.script), 0);
        EXPECT_EQ(printedLines(this->takeTexts()), c.printed);
    }
};

inline std::string caseName(const testing::TestParamInfo<ScriptCase> &info)
{
    return info.param.name;
}

// Lua: try(f, ...) prints "ok" or the error text of calling f, without the chunk's position.
inline const char kLuaPrelude[] =
    "local function try(f, ...)\n"
    "    local ok, e = pcall(f, ...)\n"
    "    print(ok and 'ok' or (tostring(e):gsub('^%[string \".-\"%]:%d+: ', '')))\n"
    "end\n";

// Python: attempt(f) prints "ok" or the exception's type name and text.
inline const char kPythonPrelude[] = "def attempt(f):\n"
                                     "    try:\n"
                                     "        f()\n"
                                     "        print('ok')\n"
                                     "    except Exception as e:\n"
                                     "        print(type(e).__name__ + ': ' + str(e))\n";
