/*
 * Wraps an engine script handle as an object of the shell. The constructors create or reference
 * the handle and register the wrapper with the engine, so that scriptForHandle() can hand back the
 * same object for the same handle. While registered, the engine holds one reference to the
 * wrapper, which heldOnlyByEngine() gives back. The getters and setters go through to the engine
 * with each call and keep no copy here.
 */
#include "shell/Script.h"

#include <QFile>

#include "shell/AppNotifications.h"
#include "shell/EngineString.h"
#include "trace.h"

static const char kSource[] = "ui/shell/Script";

namespace {

// Takes the caller's line, since __LINE__ here would name this helper in every trace.
bool succeeded(RC rc, int line)
{
    return TraceSucceeded(kSource, line, rc);
}

} // namespace

Script::Script()
{
    if (succeeded(ScriptCreate(&m_script), __LINE__))
        registerAsWrapper();
}

Script::Script(SCRIPT *script)
{
    if (!script) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return;
    }
    if (succeeded(ScriptCreateReference(&m_script, script), __LINE__))
        registerAsWrapper();
}

Script::~Script()
{
    if (m_script && ScriptDestroy(m_script) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_script, "ScriptDestroy");
}

void Script::registerAsWrapper()
{
    // The reference is taken for the engine before it learns of the wrapper, and dropped again if
    // registering fails.
    retain();
    m_registered = succeeded(
        ScriptSetWrapper(m_script, static_cast<EngineWrapper *>(this), WrapperReleaseCallback),
        __LINE__);
    if (!m_registered)
        release();
}

void Script::heldOnlyByEngine()
{
    if (!m_registered)
        return;
    // Cleared first, so a call that comes in during the steps below returns at once.
    m_registered = false;
    // The engine drops a wrapper without releasing it: its hold is given back here, which
    // deletes this wrapper.
    if (succeeded(ScriptSetWrapper(m_script, nullptr, nullptr), __LINE__))
        release();
}

NodeRef<Script> Script::scriptForHandle(SCRIPT *script)
{
    if (!script) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return {};
    }
    void *wrapper = nullptr;
    FNSCRIPTWRAPPERRELEASE release = nullptr;
    // The pointer was stored as an EngineWrapper and must be cast back to that type before the
    // cast to Script.
    if (succeeded(ScriptQueryWrapper(script, &wrapper, &release), __LINE__) && wrapper)
        if (auto *found = qobject_cast<Script *>(static_cast<EngineWrapper *>(wrapper)))
            return NodeRef<Script>(found);
    // The constructor registers the new wrapper, so the next call with this handle finds it.
    return NodeRef<Script>::adopt(new Script(script));
}

int32_t Script::uniqueID() const
{
    int32_t id = 0;
    if (m_script)
        succeeded(ScriptQueryUniqueID(m_script, &id), __LINE__);
    return id;
}

bool Script::loadFromFile(const QString &path)
{
    if (!m_script)
        return false;
    EngineString file = EngineString::fromQString(path);
    if (!succeeded(ScriptRead(m_script, file.handle(), nullptr, logHandle()), __LINE__))
        return false;
    // Set after the read, so a failed load leaves the earlier path as the target of saveToDisk().
    m_fileName = path;
    return true;
}

bool Script::isChanged() const
{
    bool changed = false;
    if (m_script)
        succeeded(ScriptQueryChanged(m_script, &changed), __LINE__);
    return changed;
}

bool Script::saveToDisk()
{
    // True is also the answer when there is nothing to write: no engine object, no file name or no
    // change.
    if (!m_script || m_fileName.isEmpty() || !isChanged())
        return true;
    return succeeded(ScriptWriteToFile(m_script, QFile::encodeName(m_fileName).constData()),
                     __LINE__);
}

QString Script::text(RC (*query)(SCRIPT *, HSTRING *)) const
{
    HSTRING value = nullptr;
    if (!m_script || !succeeded(query(m_script, &value), __LINE__) || !value)
        return QString();
    return EngineString::toQString(value);
}

void Script::setText(RC (*set)(SCRIPT *, HSTRING), const QString &text)
{
    if (!m_script)
        return;
    EngineString value = EngineString::fromQString(text);
    // Empty text is passed as a null string, which text() reads back as an empty one.
    succeeded(set(m_script, text.isEmpty() ? nullptr : value.handle()), __LINE__);
}

QString Script::name() const
{
    const QString value = text(ScriptQueryName);
    return value.isEmpty() ? QStringLiteral("unnamed") : value;
}

void Script::setName(const QString &name)
{
    setText(ScriptSetName, name);
    // Sent after the engine call, so that a listener may read the name through name().
    if (AppNotifications *hub = AppNotifications::shared())
        emit hub->scriptNameChanged(this);
    if (ScriptTreeNode *category = parentNode())
        emit category->childChanged(category, category->indexOfChild(this));
}

QString Script::source() const
{
    return text(ScriptQuerySource);
}

void Script::setSource(const QString &source)
{
    setText(ScriptSetSource, source);
}

SCRIPT_TYPE Script::type() const
{
    // NONE is the answer when there is no engine object.
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    if (m_script)
        succeeded(ScriptQueryType(m_script, &type), __LINE__);
    return type;
}

void Script::setType(SCRIPT_TYPE type)
{
    if (m_script)
        succeeded(ScriptSetType(m_script, type), __LINE__);
}

SCRIPT_LANGUAGE Script::language() const
{
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_NONE;
    if (m_script)
        succeeded(ScriptQueryLanguage(m_script, &language), __LINE__);
    return language;
}

void Script::setLanguage(SCRIPT_LANGUAGE language)
{
    if (m_script)
        succeeded(ScriptSetLanguage(m_script, language), __LINE__);
}

QString Script::description() const
{
    return text(ScriptQueryDescription);
}

void Script::setDescription(const QString &description)
{
    setText(ScriptSetDescription, description);
}
