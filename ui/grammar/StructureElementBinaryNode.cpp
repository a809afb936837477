/*
 * Supplies the title, help anchor and icon of a binary element and leaves the rest to the general
 * element node. Reads and writes try this class's key table first and then fall back to the base
 * class.
 */
#include "grammar/StructureElementBinaryNode.h"

#include <QCoreApplication>
#include "grammar/GrammarIcons.h"

NodeRef<StructureElementBinaryNode> StructureElementBinaryNode::forHandle(STRUCTURE_ELEMENT *element)
{
    return typedForHandle<StructureElementBinaryNode>(element);
}

NodeRef<StructureElementBinaryNode> StructureElementBinaryNode::create(const QString &name)
{
    return NodeRef<StructureElementBinaryNode>::adopt(new StructureElementBinaryNode(ELEMENT_BINARY, name));
}

QVariant StructureElementBinaryNode::value(const QString &key) const
{
    QVariant out;
    if (lookUp(keyTable(), *this, key, &out))
        return out;
    return StructureElementNode::value(key);
}

bool StructureElementBinaryNode::setValue(const QString &key, const QVariant &value)
{
    const int assigned = assign(keyTable(), *this, key, value);
    // A negative result means that the key is not in this table, so the base class gets its turn;
    // otherwise only 1 counts as assigned.
    return assigned < 0 ? StructureElementNode::setValue(key, value) : assigned == 1;
}

const GrammarNode::Keys<StructureElementBinaryNode> &StructureElementBinaryNode::keyTable()
{
    using N = StructureElementBinaryNode;
    // Built on first use and shared by all nodes of this class.
    static const Keys<N> keys = {
        {QStringLiteral("displayValue"), {[](const N &) -> QVariant { return QCoreApplication::translate("Localizable", "Binary"); }, nullptr}},
        {QStringLiteral("helpAnchor"), {[](const N &) -> QVariant { return QStringLiteral("Quilvar_GrammarBinaryElement"); }, nullptr}},
        {QStringLiteral("icon"), {[](const N &) -> QVariant { return GrammarIcons::named(QStringLiteral("StructureElementBinary")); }, nullptr}},
    };
    return keys;
}
