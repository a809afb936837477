// StructureElementGrammarRefNode: the node of a grammar-reference element: the grammar file, type identifier or extension it uses.
#pragma once
#include "grammar/StructureElementNode.h"

class StructureElementGrammarRefNode : public StructureElementNode {
    Q_OBJECT
public:
    static NodeRef<StructureElementGrammarRefNode> forHandle(STRUCTURE_ELEMENT *element);
    static NodeRef<StructureElementGrammarRefNode> create(const QString &name);

    QVariant value(const QString &key) const override;
    bool setValue(const QString &key, const QVariant &value) override;

protected:
    using StructureElementNode::StructureElementNode;
    ~StructureElementGrammarRefNode() override = default;

private:
    friend class StructureElementNode;
    static const Keys<StructureElementGrammarRefNode> &keyTable();
};
