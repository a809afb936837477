/*
 * Makes the name of the structure that an element refers to readable and writable under the key
 * referencedStructure. Lookups go to keyTable first and then to StructureElementNode. The link is
 * held as a name, not as a handle to the other structure, and nothing here checks that a structure
 * of that name exists.
 */
#include "grammar/StructureElementStructureRefNode.h"

#include <QCoreApplication>

#include "elementstructref.h"
#include "shell/EngineString.h"
#include "grammar/GrammarIcons.h"

NodeRef<StructureElementStructureRefNode> StructureElementStructureRefNode::forHandle(STRUCTURE_ELEMENT *element)
{
    return typedForHandle<StructureElementStructureRefNode>(element);
}

NodeRef<StructureElementStructureRefNode> StructureElementStructureRefNode::create(const QString &name)
{
    return NodeRef<StructureElementStructureRefNode>::adopt(new StructureElementStructureRefNode(ELEMENT_STRUCTURE_REF, name));
}

QVariant StructureElementStructureRefNode::value(const QString &key) const
{
    QVariant out;
    if (lookUp(keyTable(), *this, key, &out))
        return out;
    return StructureElementNode::value(key);
}

bool StructureElementStructureRefNode::setValue(const QString &key, const QVariant &value)
{
    const int assigned = assign(keyTable(), *this, key, value);
    // A negative result means the base class should try the key; otherwise only 1 is success.
    return assigned < 0 ? StructureElementNode::setValue(key, value) : assigned == 1;
}

const GrammarNode::Keys<StructureElementStructureRefNode> &StructureElementStructureRefNode::keyTable()
{
    using N = StructureElementStructureRefNode;
    // Created on first use and shared by all nodes of this class. referencedStructure is the one
    // entry with a setter.
    static const Keys<N> keys = {
        {QStringLiteral("referencedStructure"),
         {[](const N &n) -> QVariant {
              HSTRING name = nullptr;
              // All three failures, including a null name, lead to an invalid QVariant.
              if (!n.m_element || StructureElementStructureRefQueryName(n.m_element, &name) != RC_SUCCESS || !name)
                  return QVariant();
              return EngineString::toQString(name);
          },
          [](N &n, const QVariant &v) {
              // Held in a local because the lambda passes only the raw handle to the engine.
              EngineString name = EngineString::fromQString(v.toString());
              n.write(QStringLiteral("referencedStructure"), [&] { return StructureElementStructureRefSetName(n.m_element, name.handle()); });
          }}},
        {QStringLiteral("displayValue"), {[](const N &) -> QVariant { return QCoreApplication::translate("Localizable", "Structure Reference"); }, nullptr}},
        {QStringLiteral("helpAnchor"), {[](const N &) -> QVariant { return QStringLiteral("Quilvar_GrammarStructRefElement"); }, nullptr}},
        {QStringLiteral("icon"), {[](const N &) -> QVariant { return GrammarIcons::named(QStringLiteral("StructureElementStructRef")); }, nullptr}},
    };
    return keys;
}
