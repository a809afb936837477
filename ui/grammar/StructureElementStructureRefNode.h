// StructureElementStructureRefNode: the node of a structure-reference element: the structure it refers to.
#pragma once
#include "grammar/StructureElementNode.h"

// Declares the reference variant of StructureElementNode. It adds no state of its own: the
// overrides consult a static key table shared by all instances, then the base class, while the
// static functions hand out nodes as NodeRef.
class StructureElementStructureRefNode : public StructureElementNode {
    Q_OBJECT
public:
    static NodeRef<StructureElementStructureRefNode> forHandle(STRUCTURE_ELEMENT *element);
    static NodeRef<StructureElementStructureRefNode> create(const QString &name);

    QVariant value(const QString &key) const override;
    bool setValue(const QString &key, const QVariant &value) override;

protected:
    using StructureElementNode::StructureElementNode;
    ~StructureElementStructureRefNode() override = default;

private:
    friend class StructureElementNode;
    static const Keys<StructureElementStructureRefNode> &keyTable();
};
