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

    // "File Start", then the elements the offset may count from.
    QStringList potentialRelativeToNodes() const;
    // 0 for the file start and for an element no longer among the choices.
    int relativeToNodeIndex() const;
    void setRelativeToNodeIndex(int index);
    // "Size inside referenced structure", then the elements that may give the size.
    QStringList potentialReferencedSizeNodes() const;
    int referencedSizeNodeIndex() const;
    void setReferencedSizeNodeIndex(int index);

protected:
    using StructureElementNode::StructureElementNode;
    ~StructureElementOffsetNode() override = default;

private:
    friend class StructureElementNode;
    static const Keys<StructureElementOffsetNode> &keyTable();
    // One of the two choice lists: the engine's candidates and the element chosen.
    struct ChoiceList {
        RC (*candidates)(STRUCTURE_ELEMENT *, DYNAMIC_ARRAY *);
        RC (*query)(STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT **);
        RC (*set)(STRUCTURE_ELEMENT *, STRUCTURE_ELEMENT *);
        const char *key;
    };
    static const ChoiceList kRelativeTo;
    static const ChoiceList kReferencedSize;
    QList<STRUCTURE_ELEMENT *> candidates(const ChoiceList &list) const;
    QStringList choiceNames(const ChoiceList &list, const QString &first) const;
    int choiceIndex(const ChoiceList &list) const;
    void setChoiceIndex(const ChoiceList &list, int index);
};
