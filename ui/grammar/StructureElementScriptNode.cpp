/*
 * Gives a script element string-keyed access to its language and source text. value and setValue
 * consult keyTable first and fall back to StructureElementNode for other keys, so an entry here
 * takes precedence over a base property of the same name. Getters query the engine through
 * m_element, and setters go through write.
 */
#include "grammar/StructureElementScriptNode.h"

#include <QCoreApplication>

#include "elementscript.h"
#include "shell/EngineString.h"
#include "grammar/GrammarIcons.h"

NodeRef<StructureElementScriptNode> StructureElementScriptNode::forHandle(STRUCTURE_ELEMENT *element)
{
    return typedForHandle<StructureElementScriptNode>(element);
}

NodeRef<StructureElementScriptNode> StructureElementScriptNode::create(const QString &name)
{
    return NodeRef<StructureElementScriptNode>::adopt(new StructureElementScriptNode(ELEMENT_SCRIPT, name));
}

QVariant StructureElementScriptNode::value(const QString &key) const
{
    QVariant out;
    if (lookUp(keyTable(), *this, key, &out))
        return out;
    return StructureElementNode::value(key);
}

bool StructureElementScriptNode::setValue(const QString &key, const QVariant &value)
{
    const int assigned = assign(keyTable(), *this, key, value);
    // Negative means the key was left to the base class; of the remaining results, only 1 counts
    // as success.
    return assigned < 0 ? StructureElementNode::setValue(key, value) : assigned == 1;
}

const GrammarNode::Keys<StructureElementScriptNode> &StructureElementScriptNode::keyTable()
{
    using N = StructureElementScriptNode;
    // One table, built on first use, serves all script nodes. isEditable is fixed at false and,
    // like the label, help anchor and icon, has no setter.
    static const Keys<N> keys = {
        {QStringLiteral("scriptEngine"),
         {[](const N &n) -> QVariant {
              // Without an element the getter reports language 0.
              SCRIPT_LANGUAGE language = 0;
              if (n.m_element)
                  succeeded(StructureElementScriptQueryLanguage(n.m_element, &language), __LINE__);
              return language;
          },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("scriptEngine"), [&] { return StructureElementScriptSetLanguage(n.m_element, v.toInt()); }); }}},
        {QStringLiteral("script"),
         {[](const N &n) -> QVariant {
              HSTRING source = nullptr;
              // Gives an invalid QVariant, not an empty string, when there is no element, the
              // query fails or no source is set.
              if (!n.m_element || StructureElementScriptQuerySource(n.m_element, &source) != RC_SUCCESS || !source)
                  return QVariant();
              return EngineString::toQString(source);
          },
          [](N &n, const QVariant &v) {
              EngineString source = EngineString::fromQString(v.toString());
              // Text that yields a null EngineString is dropped before write, so the element keeps
              // the script it had.
              if (source.isNull())
                  return;
              n.write(QStringLiteral("script"), [&] { return StructureElementScriptSetSource(n.m_element, source.handle()); });
          }}},
        {QStringLiteral("isEditable"), {[](const N &) -> QVariant { return false; }, nullptr}},
        {QStringLiteral("displayValue"), {[](const N &) -> QVariant { return QCoreApplication::translate("Localizable", "Script"); }, nullptr}},
        {QStringLiteral("helpAnchor"), {[](const N &) -> QVariant { return QStringLiteral("Quilvar_GrammarScriptElement"); }, nullptr}},
        {QStringLiteral("icon"), {[](const N &) -> QVariant { return GrammarIcons::named(QStringLiteral("StructureElementScript")); }, nullptr}},
    };
    return keys;
}
