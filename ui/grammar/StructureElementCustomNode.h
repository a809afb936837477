// StructureElementCustomNode: the node of a custom element, decoded by a data-type script.
#pragma once
#include "grammar/StructureElementNode.h"

// Node for custom elements; its key table adds the script's name and replaces the base's answer on
// editability, and keys it lacks are passed on to the base class by value and setValue.
class StructureElementCustomNode : public StructureElementNode {
    Q_OBJECT
public:
    static NodeRef<StructureElementCustomNode> forHandle(STRUCTURE_ELEMENT *element);
    static NodeRef<StructureElementCustomNode> create(const QString &name);

    QVariant value(const QString &key) const override;
    bool setValue(const QString &key, const QVariant &value) override;

protected:
    using StructureElementNode::StructureElementNode;
    ~StructureElementCustomNode() override = default;

private:
    friend class StructureElementNode;
    static const Keys<StructureElementCustomNode> &keyTable();
};
