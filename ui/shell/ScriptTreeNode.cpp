/*
 * Walks the tree through the virtual countOfChildren and objectInChildrenAtIndex, so a subclass
 * that overrides those two gets listing, lookup, saving and the file name search for its subtree.
 */
#include "shell/ScriptTreeNode.h"

#include "trace.h"

static const char kSource[] = "ui/shell/ScriptTreeNode";

ScriptTreeNode::ScriptTreeNode(QObject *parent) : EngineWrapper(parent) {}

void ScriptTreeNode::setLogHandle(LOG *log)
{
    // The new reference is made before reset drops the old one, so passing the log already held
    // cannot release it in between. A null log just clears the handle.
    LOG *reference = nullptr;
    if (log) {
        if (RC rc = LogCreateReference(&reference, log))
            TRACE_RC(rc);
    }
    m_log.reset(reference);
}

QList<ScriptTreeNode *> ScriptTreeNode::children() const
{
    QList<ScriptTreeNode *> list;
    // Null children are skipped, so a position in this list can be lower than the child's row.
    for (int i = 0, count = countOfChildren(); i < count; ++i)
        if (ScriptTreeNode *child = objectInChildrenAtIndex(i))
            list.append(child);
    return list;
}

int ScriptTreeNode::indexOfChild(const ScriptTreeNode *child) const
{
    for (int i = 0, count = countOfChildren(); i < count; ++i)
        if (objectInChildrenAtIndex(i) == child)
            return i;
    return -1;
}

void ScriptTreeNode::removeNode(ScriptTreeNode *node)
{
    TraceFatal(nullptr, kSource, __LINE__, "virtual removeNode: method: removeNode: %p",
               static_cast<void *>(node));
}

void ScriptTreeNode::saveUnsavedScripts()
{
    for (ScriptTreeNode *child : children())
        child->saveUnsavedScripts();
}

bool ScriptTreeNode::scriptWithFileNameExists(const QString &path) const
{
    for (ScriptTreeNode *child : children())
        if (child->scriptWithFileNameExists(path))
            return true;
    return false;
}
