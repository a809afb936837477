/*
 * Keeps one type's scripts in a list and holds three things in step: the list, each script's
 * parent pointer and the signals that tell a tree view about a change. A removal runs the file
 * remover first and touches the list only once that succeeded. Adding a script and removing a node
 * end in the base class's method of the same name.
 */
#include "shell/DiskScriptCategory.h"

#include <QFile>

#include "shell/GrowlController.h"
#include "shell/Script.h"

DiskScriptCategory::DiskScriptCategory(SCRIPT_TYPE type) : m_scriptType(type) {}

DiskScriptCategory::~DiskScriptCategory()
{
    // A script may outlive the category through another reference, so its parent pointer is
    // cleared here.
    for (const NodeRef<Script> &script : m_scripts)
        script->setParentNode(nullptr);
}

DiskScriptCategory::FileRemover &DiskScriptCategory::fileRemover()
{
    static FileRemover remover = [](const QString &path, QString *error) {
        QFile file(path);
        // A file that is already gone counts as removed, so its script can still leave the list.
        if (!file.exists() || file.remove())
            return true;
        *error = file.errorString();
        return false;
    };
    return remover;
}

QList<Script *> DiskScriptCategory::scripts() const
{
    QList<Script *> list;
    for (const NodeRef<Script> &script : m_scripts)
        list.append(script.get());
    return list;
}

ScriptTreeNode *DiskScriptCategory::objectInChildrenAtIndex(int index) const
{
    return index >= 0 && index < m_scripts.size() ? m_scripts[index].get() : nullptr;
}

void DiskScriptCategory::addScript(Script *script)
{
    if (!script)
        return;
    script->setParentNode(this);
    int row = -1;
    // A script without a file name matches no other and is appended.
    if (!script->fileName().isEmpty())
        for (int i = 0; i < m_scripts.size() && row < 0; ++i)
            if (m_scripts[i]->fileName() == script->fileName())
                row = i;
    if (row >= 0) {
        if (m_scripts[row].get() != script) {
            // The old script's parent is cleared while the list still refers to it; the assignment
            // below may drop its last reference.
            m_scripts[row]->setParentNode(nullptr);
            m_scripts[row] = NodeRef<Script>(script);
        }
        emit childChanged(this, row);
    } else {
        const int at = int(m_scripts.size());
        emit childrenAboutToBeInserted(this, at, at);
        m_scripts.append(NodeRef<Script>(script));
        emit childrenInserted(this);
    }
    ScriptCategory::addScript(script);
}

void DiskScriptCategory::removeNode(ScriptTreeNode *node)
{
    auto *script = qobject_cast<Script *>(node);
    const NodeRef<Script> kept(script); // alive for the notice
    if (script && removeScript(script, true))
        ScriptCategory::removeNode(node);
}

bool DiskScriptCategory::removeScript(Script *script, bool deleteFile)
{
    const int row = indexOfChild(script);
    if (row < 0)
        return false;
    QString error;
    if (deleteFile && !script->fileName().isEmpty() &&
        !fileRemover()(script->fileName(), &error)) {
        if (GrowlController *growl = GrowlController::controller())
            growl->notifyDeleteFileFailed(script->fileName(), error);
        return false;
    }
    // Taken before removeAt, so that the script is still there for setParentNode.
    NodeRef<Script> kept = m_scripts[row];
    emit childrenAboutToBeRemoved(this, row, row);
    m_scripts.removeAt(row);
    script->setParentNode(nullptr);
    emit childrenRemoved(this);
    return true;
}

void DiskScriptCategory::saveUnsavedScripts()
{
    for (const NodeRef<Script> &script : m_scripts)
        script->saveToDisk();
}

bool DiskScriptCategory::scriptWithFileNameExists(const QString &path) const
{
    for (const NodeRef<Script> &script : m_scripts)
        if (script->fileName() == path)
            return true;
    return false;
}
