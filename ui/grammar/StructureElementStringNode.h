// StructureElementStringNode: the node of a string element: how its extent is found, its
// delimiter as hexadecimal text and its code page.
#pragma once
#include "grammar/StructureElementNode.h"

class StructureElementStringNode : public StructureElementNode {
    Q_OBJECT
public:
    static NodeRef<StructureElementStringNode> forHandle(STRUCTURE_ELEMENT *element);
    static NodeRef<StructureElementStringNode> create(const QString &name);

    QVariant value(const QString &key) const override;
    bool setValue(const QString &key, const QVariant &value) override;
    void setLength(const QVariant &length) override;

protected:
    using StructureElementNode::StructureElementNode;
    ~StructureElementStringNode() override = default;

private:
    friend class StructureElementNode;
    static const Keys<StructureElementStringNode> &keyTable();
};
