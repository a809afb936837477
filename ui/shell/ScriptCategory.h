// ScriptCategory: the scripts of one type in a group; the base of the disk and collection
// categories. Its name is the type's localised name.
#pragma once
#include <QList>

#include "scripts.h"
#include "shell/ScriptTreeNode.h"

class Script;

class ScriptCategory : public ScriptTreeNode {
    Q_OBJECT
public:
    using ScriptTreeNode::ScriptTreeNode;

    // "Generic", "Grammar", "File", "Results", "Element", "Data Type", "Selection"
    // (localised); any other type is "Generic".
    static QString typeName(SCRIPT_TYPE type);

    QString name() const override { return typeName(type()); }
    virtual SCRIPT_TYPE type() const { return SCRIPT_TYPE_NONE; }
    virtual QList<Script *> scripts() const { return {}; }

    // The base posts "ScriptAddedNotification".
    virtual void addScript(Script *script);
    // Posts "ScriptRemovedNotification".
    void removeNode(ScriptTreeNode *node) override;

protected:
    ~ScriptCategory() override = default;
};
