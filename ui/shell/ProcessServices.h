// Process-wide engine services of the application, set up once before the delegate and
// ended after it: the registered settings, the process trace ("Quilvar.trc" in the user's
// own temporary folder, level 0, every message also a line on standard error), the script
// modules of Lua, Python and binary templates, the string-factory module and the XML parser.
#pragma once
#include <QString>

#include <span>
#include <vector>

#include "dvscript.h"
#include "strutil.h"

// A line in the system log: standard error.
void systemLog(const QString &line);

// One script-language module to set up: language (1 Lua, 3 Python, 4 binary templates) and
// its folder (null: none).
struct ScriptModuleStep {
    int32_t language;
    QString path;
};

using ScriptModuleInit = RC (*)(HSCRIPTENGINE_MODULE *, SCRIPT_ENGINE_HOST, int32_t,
                                STRINGFACTORY *, HSTRING);
using ScriptModuleTerminate = RC (*)(HSCRIPTENGINE_MODULE);

// The modules of the three languages, in the order of their steps.
class ScriptModules {
public:
    explicit ScriptModules(ScriptModuleInit init = ScriptEngineInit,
                           ScriptModuleTerminate terminate = ScriptEngineTerminate)
        : m_init(init), m_terminate(terminate) {}
    ~ScriptModules() { terminate(); }
    ScriptModules(const ScriptModules &) = delete;
    ScriptModules &operator=(const ScriptModules &) = delete;

    // Lua and binary templates with the share folder, Python with Debian's own home.
    static std::vector<ScriptModuleStep> applicationSteps(const QString &shareFolder);

    // Sets up the steps in order; the first failure is traced and stops the sequence.
    // Returns how many modules stand.
    int initialize(std::span<const ScriptModuleStep> steps);
    // Ends every module, Python last (a failure is traced, the module forgotten anyway).
    void terminate();
    bool has(int32_t language) const;

private:
    struct Module {
        int32_t language;
        HSCRIPTENGINE_MODULE handle;
    };
    ScriptModuleInit m_init;
    ScriptModuleTerminate m_terminate;
    std::vector<Module> m_modules;
};

// The set-up before the delegate: settings with their defaults (Settings::shared()), the
// trace and the script modules. Without traceFile the trace writes standard error only (a
// start that shares the trace file's place with a running instance).
void initializeProcessServices(bool traceFile = true);

// A trace on standard error alone while it lives, unless one is already running: what a
// start writes before it knows whether it is the first.
class StartupTrace {
public:
    StartupTrace();
    ~StartupTrace();
    StartupTrace(const StartupTrace &) = delete;
    StartupTrace &operator=(const StartupTrace &) = delete;
};

// The string-factory module with the share folder and the user's code-page folder; a second
// call keeps the first module. A failure is traced; the module is then null.
void initializeStringFactoryModule(const QString &resourceFolder, const QString &userFolder);
STRINGFACTORYMODULE *stringFactoryModule();

// The process's script modules (set up by initializeProcessServices).
ScriptModules &processScriptModules();

// Teardown after the delegate: script modules, string-factory module, XML parser, trace,
// settings. When scripts' work still runs (Python was left running), only the settings are
// written and false is returned: the process must end at once, without any teardown.
bool terminateProcessServices();
