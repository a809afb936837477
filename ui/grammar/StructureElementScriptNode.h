// StructureElementScriptNode: the node of a script element: its language and source.
#pragma once
#include "grammar/StructureElementNode.h"

// Declares a thin layer over StructureElementNode: the two overrides answer script-specific keys
// from a static table shared by all instances and leave the rest to the base. Nodes are obtained
// as NodeRef from the static functions.
class StructureElementScriptNode : public StructureElementNode {
    Q_OBJECT
public:
    static NodeRef<StructureElementScriptNode> forHandle(STRUCTURE_ELEMENT *element);
    static NodeRef<StructureElementScriptNode> create(const QString &name);

    QVariant value(const QString &key) const override;
    bool setValue(const QString &key, const QVariant &value) override;

protected:
    using StructureElementNode::StructureElementNode;
    ~StructureElementScriptNode() override = default;

private:
    friend class StructureElementNode;
    static const Keys<StructureElementScriptNode> &keyTable();
};
