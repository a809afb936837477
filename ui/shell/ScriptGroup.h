// ScriptGroup: the categories of one place where scripts are kept; the base of the global
// library's group and of a grammar's group.
#pragma once
#include "scripts.h"
#include "shell/ScriptTreeNode.h"

class Script;
class ScriptCategory;

class ScriptGroup : public ScriptTreeNode {
    Q_OBJECT
public:
    using ScriptTreeNode::ScriptTreeNode;

    // The base adds nothing.
    virtual void addScript(Script *script);
    // The base has no categories: it logs so and answers null.
    virtual ScriptCategory *categoryForType(SCRIPT_TYPE type);

protected:
    ~ScriptGroup() override = default;
};
