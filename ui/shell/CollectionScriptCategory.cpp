/*
 * Presents an engine script collection as a tree node whose children are Script wrappers made on
 * demand. The engine's collection is the authority: counts and handles are asked for on each call,
 * and m_shown merely caches the wrappers by row. The constructor takes a reference to the
 * collection and registers this object as its wrapper, so categoryForHandle() can find it again.
 * Changes go to the engine first, and the tree is told after they succeed.
 */
#include "shell/CollectionScriptCategory.h"

#include "shell/Script.h"
#include "trace.h"

static const char kSource[] = "ui/shell/CollectionScriptCategory";

namespace {

// The caller passes its own __LINE__, so the trace names the failing call and not this helper.
bool succeeded(RC rc, int line)
{
    return TraceSucceeded(kSource, line, rc);
}

} // namespace

CollectionScriptCategory::CollectionScriptCategory(SCRIPT_COLLECTION *collection)
{
    if (!collection) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return;
    }
    if (!succeeded(ScriptCollectionCreateReference(&m_collection, collection), __LINE__))
        return;
    // This hold belongs to the engine's registration, so it is taken before registering and given
    // back if registering fails.
    retain();
    // The engine keeps a void pointer. It has to be the EngineWrapper address, because
    // categoryForHandle() casts it back to that type.
    m_registered = succeeded(ScriptCollectionSetWrapper(m_collection,
                                                        static_cast<EngineWrapper *>(this),
                                                        WrapperReleaseCallback),
                             __LINE__);
    if (!m_registered)
        release();
}

CollectionScriptCategory::~CollectionScriptCategory()
{
    // Scripts held elsewhere can outlive this category, so their link to it is cut. One that has
    // since been given another parent keeps that parent.
    for (const NodeRef<Script> &script : m_shown)
        if (script->parentNode() == this)
            script->setParentNode(nullptr);
    m_shown.clear();
    if (m_collection && ScriptCollectionDestroy(m_collection) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_collection, "ScriptCollectionDestroy");
}

void CollectionScriptCategory::heldOnlyByEngine()
{
    if (!m_registered)
        return;
    // Cleared first, so that a repeated call cannot give the engine's hold back twice.
    m_registered = false;
    // The engine drops a wrapper without releasing it: its hold is given back here, which
    // deletes this wrapper.
    if (succeeded(ScriptCollectionSetWrapper(m_collection, nullptr, nullptr), __LINE__))
        release();
}

NodeRef<CollectionScriptCategory>
CollectionScriptCategory::categoryForHandle(SCRIPT_COLLECTION *collection)
{
    if (!collection) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return {};
    }
    void *wrapper = nullptr;
    FNSCRIPTWRAPPERRELEASE release = nullptr;
    // A collection without a wrapper, or with one of another class, falls through to a new
    // category.
    if (succeeded(ScriptCollectionQueryWrapper(collection, &wrapper, &release), __LINE__) && wrapper)
        if (auto *found = qobject_cast<CollectionScriptCategory *>(
                static_cast<EngineWrapper *>(wrapper)))
            return NodeRef<CollectionScriptCategory>(found);
    return NodeRef<CollectionScriptCategory>::adopt(new CollectionScriptCategory(collection));
}

SCRIPT_TYPE CollectionScriptCategory::type() const
{
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    if (m_collection)
        succeeded(ScriptCollectionQueryType(m_collection, &type), __LINE__);
    return type;
}

int CollectionScriptCategory::countOfChildren() const
{
    int32_t count = 0;
    if (m_collection)
        succeeded(ScriptCollectionQueryScriptCount(m_collection, &count), __LINE__);
    return count;
}

SCRIPT *CollectionScriptCategory::scriptAt(int index) const
{
    SCRIPT *script = nullptr;
    if (m_collection)
        succeeded(ScriptCollectionQueryScriptByIndex(m_collection, index, &script), __LINE__);
    return script;
}

ScriptTreeNode *CollectionScriptCategory::objectInChildrenAtIndex(int index) const
{
    SCRIPT *script = index >= 0 ? scriptAt(index) : nullptr;
    if (!script)
        return nullptr;
    // Rows follow the engine's count; slots added here stay empty until their row is asked for.
    if (m_shown.size() != countOfChildren())
        m_shown.resize(countOfChildren());
    // A cached wrapper counts only if it still stands for the engine's script at this row. If A, B
    // and C are cached and the engine has dropped A, row 0 now answers B, so A's wrapper is
    // replaced.
    if (!m_shown[index] || m_shown[index]->handle() != script)
        m_shown[index] = Script::scriptForHandle(script);
    if (m_shown[index])
        m_shown[index]->setParentNode(const_cast<CollectionScriptCategory *>(this));
    return m_shown[index].get();
}

QList<Script *> CollectionScriptCategory::scripts() const
{
    QList<Script *> list;
    for (int i = 0, count = countOfChildren(); i < count; ++i)
        if (auto *script = static_cast<Script *>(objectInChildrenAtIndex(i)))
            list.append(script);
    return list;
}

void CollectionScriptCategory::addScript(Script *script)
{
    if (!script || !m_collection)
        return;
    // Taken before the add: the old count is the row of a script appended at the end.
    const int at = countOfChildren();
    // The notices follow the engine's change, which may fail.
    if (!succeeded(ScriptCollectionAddScript(m_collection, script->handle()), __LINE__))
        return;
    emit childrenAboutToBeInserted(this, at, at);
    emit childrenInserted(this);
    ScriptCategory::addScript(script);
}

void CollectionScriptCategory::removeNode(ScriptTreeNode *node)
{
    auto *script = qobject_cast<Script *>(node);
    const int row = script ? indexOfChild(script) : -1;
    if (row < 0)
        return;
    // The entry in m_shown may be the last hold on the script, which is still used after that
    // entry is removed.
    const NodeRef<Script> kept(script);
    if (!succeeded(ScriptCollectionDeleteScript(m_collection, script->handle()), __LINE__))
        return;
    emit childrenAboutToBeRemoved(this, row, row);
    if (row < m_shown.size())
        m_shown.removeAt(row);
    script->setParentNode(nullptr);
    emit childrenRemoved(this);
    ScriptCategory::removeNode(node);
}
