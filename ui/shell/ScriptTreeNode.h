// ScriptTreeNode: the base of the script tree that the script editor shows: scripts, their
// categories and the groups of the global library and of each open grammar.
//
// A node has a name, an engine log (one reference) and children. Every change of the
// children is announced before and after with the rows it touches, so that a model can
// follow it. A parent holds its children; a child knows its parent (set when it is added).
#pragma once
#include <QList>
#include <QString>

#include "log.h"
#include "shell/EngineHandle.h"
#include "shell/EngineWrapper.h"

class ScriptTreeNode : public EngineWrapper {
    Q_OBJECT
public:
    explicit ScriptTreeNode(QObject *parent = nullptr);

    virtual QString name() const { return m_name; }
    void setNodeName(const QString &name) { m_name = name; }
    LOG *logHandle() const { return m_log.get(); }
    // Takes a reference of log and drops the old one.
    void setLogHandle(LOG *log);

    virtual int countOfChildren() const { return 0; }
    virtual ScriptTreeNode *objectInChildrenAtIndex(int) const { return nullptr; }
    QList<ScriptTreeNode *> children() const;
    int indexOfChild(const ScriptTreeNode *child) const;
    ScriptTreeNode *parentNode() const { return m_parentNode; }
    void setParentNode(ScriptTreeNode *parent) { m_parentNode = parent; }

    // The base only logs that it has no removal of its own.
    virtual void removeNode(ScriptTreeNode *node);
    virtual void saveUnsavedScripts();
    virtual bool scriptWithFileNameExists(const QString &path) const;

Q_SIGNALS:
    void childrenAboutToBeInserted(ScriptTreeNode *node, int first, int last);
    void childrenInserted(ScriptTreeNode *node);
    void childrenAboutToBeRemoved(ScriptTreeNode *node, int first, int last);
    void childrenRemoved(ScriptTreeNode *node);
    void childrenAboutToBeReset(ScriptTreeNode *node);
    void childrenReset(ScriptTreeNode *node);
    void childChanged(ScriptTreeNode *node, int row);

protected:
    ~ScriptTreeNode() override = default;

private:
    QString m_name;
    EngineHandle<LOG *, LogDestroy> m_log;
    ScriptTreeNode *m_parentNode = nullptr;
};
