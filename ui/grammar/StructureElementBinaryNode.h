// StructureElementBinaryNode: the node of a binary element.
#pragma once
#include "grammar/StructureElementNode.h"

// Node for binary elements that differs from its base only in a small key table; value and
// setValue consult that table before the base, so an entry here hides a base entry of the same
// key.
class StructureElementBinaryNode : public StructureElementNode {
    Q_OBJECT
public:
    static NodeRef<StructureElementBinaryNode> forHandle(STRUCTURE_ELEMENT *element);
    static NodeRef<StructureElementBinaryNode> create(const QString &name);

    QVariant value(const QString &key) const override;
    bool setValue(const QString &key, const QVariant &value) override;

protected:
    using StructureElementNode::StructureElementNode;
    ~StructureElementBinaryNode() override = default;

private:
    friend class StructureElementNode;
    static const Keys<StructureElementBinaryNode> &keyTable();
};
