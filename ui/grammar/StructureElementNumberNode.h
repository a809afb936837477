// StructureElementNumberNode: the node of a number element: type, length choices, byte
// alignment, endianness, signedness, display, minimum and maximum, and its bit masks.
#pragma once
#include "grammar/StructureElementNode.h"

class BitMask;

class StructureElementNumberNode : public StructureElementNode {
    Q_OBJECT
public:
    static NodeRef<StructureElementNumberNode> forHandle(STRUCTURE_ELEMENT *element);
    // A node on a new number element named name, not yet in any structure.
    static NodeRef<StructureElementNumberNode> create(const QString &name);

    QVariant value(const QString &key) const override;
    bool setValue(const QString &key, const QVariant &value) override;

    void setLength(const QVariant &length) override;
    int displayType() const override;
    void setDisplayType(int display) override;
    QString minValue() const;
    void setMinValue(const QVariant &text);
    QString maxValue() const;
    void setMaxValue(const QVariant &text);

    int countOfMasks() const;
    NodeRef<BitMask> objectInMasksAtIndex(int index) const;
    void addBitMask(BitMask *mask);
    void replaceBitMask(BitMask *oldMask, BitMask *newMask);

protected:
    using StructureElementNode::StructureElementNode;
    ~StructureElementNumberNode() override = default;

private:
    friend class StructureElementNode;
    static const Keys<StructureElementNumberNode> &keyTable();
    QString limit(bool minimum) const;
    void setLimit(bool minimum, const QVariant &text);
};
