/*
 * Keeps the process-wide services as file-level state: the settings, the script modules, the
 * string-factory module and a flag for the trace. initializeProcessServices() makes the settings
 * first, because the memory limits are read from them, then the trace, then the script modules.
 * The string-factory module comes with a call of its own. terminateProcessServices() ends the
 * trace and the settings last, so a module that fails to end can still be traced.
 */
#include "shell/ProcessServices.h"

#include <QFile>

#include <libxml/parser.h>

#include <cstdio>
#include <memory>

#include "shell/AppFolders.h"
#include "shell/EngineString.h"
#include "shell/Settings.h"
#include "trace.h"

static const char kSource[] = "ui/shell/ProcessServices";

namespace {

constexpr int32_t kLanguagePython = 3;

std::unique_ptr<Settings> settings;
std::unique_ptr<ScriptModules> scriptModules;
STRINGFACTORYMODULE *factoryModule = nullptr;
// Set only when TraceInit() returned 0, so the teardown does not end a trace that never began.
bool traceStarted = false;

RC traceToStandardError(void *, const char *format, va_list arguments)
{
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    return 0;
}

} // namespace

void systemLog(const QString &line)
{
    fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

std::vector<ScriptModuleStep> ScriptModules::applicationSteps(const QString &shareFolder)
{
    return {{1, shareFolder}, {kLanguagePython, QString()}, {4, shareFolder}};
}

int ScriptModules::initialize(std::span<const ScriptModuleStep> steps)
{
    for (const ScriptModuleStep &step : steps) {
        // Tests for null, not for empty: an empty path that is not null still goes through
        // fromQString().
        const EngineString path =
            step.path.isNull() ? EngineString() : EngineString::fromQString(step.path);
        HSCRIPTENGINE_MODULE handle = nullptr;
        RC rc = m_init(&handle, SCRIPT_ENGINE_HOST_APPLICATION, step.language, nullptr,
                       path.handle());
        if (rc != 0) {
            TRACE_RC(rc);
            break;
        }
        // Only modules whose set-up returned 0 are kept, so terminate() gets no handle of a failed
        // one. If the steps are 1, 3, 4 and 3 fails, 1 is kept, 4 is never tried and the result is
        // 1.
        m_modules.push_back({step.language, handle});
    }
    return int(m_modules.size());
}

void ScriptModules::terminate()
{
    // Two passes put Python last whatever the order of set-up: modules held as 1, 3, 4 end as 1,
    // 4, 3. Clearing the list afterwards lets the destructor call this again without ending a
    // handle twice.
    auto end = [this](const Module &module) {
        if (m_terminate(module.handle) != 0)
            TRACE_DESTROY_FAILED(module.handle, "ScriptEngineTerminate");
    };
    for (const Module &module : m_modules)
        if (module.language != kLanguagePython)
            end(module);
    for (const Module &module : m_modules)
        if (module.language == kLanguagePython)
            end(module);
    m_modules.clear();
}

bool ScriptModules::has(int32_t language) const
{
    for (const Module &module : m_modules)
        if (module.language == language)
            return true;
    return false;
}

StartupTrace::StartupTrace()
{
    const TRACE_PARAMS params = {nullptr, TRACE_LEVEL_FATAL, traceToStandardError, nullptr};
    TraceInit(nullptr, &params);
}

StartupTrace::~StartupTrace()
{
    // The same call ends the process's trace, so this object must be gone before
    // initializeProcessServices() starts that one.
    TraceTerminate(nullptr);
}

void initializeProcessServices(bool traceFile)
{
    const QString share = AppFolders::shareFolder();
    settings = std::make_unique<Settings>(Settings::userIniPath(),
                                          share + QStringLiteral("/UserDefaults"));
    Settings::setShared(settings.get());
    bool isNumber = false;
    // A missing value or text such as "abc" leaves isNumber false; that, like a plain 0, leaves
    // the engine's own limit alone. Both limits are set before the script modules are.
    const qulonglong luaMemoryLimit =
        settings->value(QStringLiteral("LuaMemoryLimit")).toULongLong(&isNumber);
    if (isNumber && luaMemoryLimit > 0)
        ScriptEngineSetLuaMemoryLimit(luaMemoryLimit);
    const qulonglong pythonMemoryLimit =
        settings->value(QStringLiteral("PythonMemoryLimit")).toULongLong(&isNumber);
    if (isNumber && pythonMemoryLimit > 0)
        ScriptEngineSetPythonMemoryLimit(pythonMemoryLimit);

    // A bare name: the engine puts the file into a folder of the user's own and never
    // follows a link planted there.
    const TRACE_PARAMS params = {traceFile ? "Quilvar.trc" : nullptr, TRACE_LEVEL_FATAL,
                                 traceToStandardError, nullptr};
    RC rc = TraceInit(nullptr, &params);
    traceStarted = rc == 0;
    if (rc != 0)
        systemLog(QStringLiteral("The trace did not start (%1)").arg(rc));

    // The window thread never waits for a script: what Python must release goes elsewhere.
    ScriptEngineHandReleasesOn();
    scriptModules = std::make_unique<ScriptModules>();
    const auto steps = ScriptModules::applicationSteps(share);
    scriptModules->initialize(steps);
}

void initializeStringFactoryModule(const QString &resourceFolder, const QString &userFolder)
{
    if (factoryModule)
        return;
    // The encoded paths are temporaries that live until the call returns.
    RC rc = StringFactoryInit(&factoryModule, QFile::encodeName(resourceFolder).constData(),
                              QFile::encodeName(userFolder).constData());
    if (rc != 0) {
        TRACE_RC(rc);
        factoryModule = nullptr;
    }
}

STRINGFACTORYMODULE *stringFactoryModule()
{
    return factoryModule;
}

// Before any set-up this makes an empty set, so the reference is valid and has() answers false.
ScriptModules &processScriptModules()
{
    if (!scriptModules)
        scriptModules = std::make_unique<ScriptModules>();
    return *scriptModules;
}

bool terminateProcessServices()
{
    // Goes first, since only after the modules have ended can the engine tell whether Python was
    // left running.
    scriptModules.reset();
    if (ScriptEngineQueryPythonLeftRunning()) {
        // Written here because on this way out the settings object is not destroyed.
        if (settings)
            settings->sync();
        return false;
    }
    if (factoryModule) {
        StringFactoryTerminate(factoryModule);
        factoryModule = nullptr;
    }
    xmlCleanupParser();
    if (traceStarted)
        TraceTerminate(nullptr);
    traceStarted = false;
    // The shared pointer is only borrowed, so it is cleared before its object goes.
    Settings::setShared(nullptr);
    settings.reset();
    return true;
}
