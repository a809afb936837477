// StructureElementOffsetNode: the node of an offset element: the referenced structure, what
// the offset is relative to, the additional offset, null references and the display.
#pragma once
#include "grammar/StructureElementNode.h"

class StructureElementOffsetNode : public StructureElementNode {
    Q_OBJECT
public:
    static NodeRef<StructureElementOffsetNode> forHandle(STRUCTURE_ELEMENT *element);
    static NodeRef<StructureElementOffsetNode> create(const QString &name);

    QVariant value(const QString &key) const override;
    bool setValue(const QString &key, const QVariant &value) override;
    int displayType() const override;
    void setDisplayType(int display) override;

protected:
    using StructureElementNode::StructureElementNode;
    ~StructureElementOffsetNode() override = default;

private:
    friend class StructureElementNode;
    static const Keys<StructureElementOffsetNode> &keyTable();
};
