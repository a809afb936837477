/*
 * Exposes the three ways a grammar reference can name its target: file name, type identifier and
 * file extension. Reading one of them searches the element and then its base elements, while
 * writing sets it on the element itself. Keys not in this table go to the general element node.
 */
#include "grammar/StructureElementGrammarRefNode.h"

#include <QCoreApplication>

#include "elementgrammar.h"
#include "shell/EngineString.h"
#include "grammar/GrammarIcons.h"

namespace {

// The text of the element or of the nearest base element that has one.
QString nearest(STRUCTURE_ELEMENT *element, RC (*query)(STRUCTURE_ELEMENT *, HSTRING *))
{
    // Each of the three properties is searched on its own, so the file name may come from the
    // element and the extension from its parent. The walk ends at the first non-null text, at the
    // end of the chain or on a failed parent query.
    for (STRUCTURE_ELEMENT *e = element; e;) {
        HSTRING text = nullptr;
        if (query(e, &text) == RC_SUCCESS && text)
            return EngineString::toQString(text);
        if (StructureElementQueryParent(e, &e) != RC_SUCCESS)
            break;
    }
    return QString();
}

} // namespace

NodeRef<StructureElementGrammarRefNode> StructureElementGrammarRefNode::forHandle(STRUCTURE_ELEMENT *element)
{
    return typedForHandle<StructureElementGrammarRefNode>(element);
}

NodeRef<StructureElementGrammarRefNode> StructureElementGrammarRefNode::create(const QString &name)
{
    return NodeRef<StructureElementGrammarRefNode>::adopt(new StructureElementGrammarRefNode(ELEMENT_GRAMMAR_REF, name));
}

QVariant StructureElementGrammarRefNode::value(const QString &key) const
{
    QVariant out;
    if (lookUp(keyTable(), *this, key, &out))
        return out;
    return StructureElementNode::value(key);
}

bool StructureElementGrammarRefNode::setValue(const QString &key, const QVariant &value)
{
    // The result has three outcomes: negative sends the key to the base class, 1 is success, and
    // anything else is reported as not set.
    const int assigned = assign(keyTable(), *this, key, value);
    return assigned < 0 ? StructureElementNode::setValue(key, value) : assigned == 1;
}

const GrammarNode::Keys<StructureElementGrammarRefNode> &StructureElementGrammarRefNode::keyTable()
{
    using N = StructureElementGrammarRefNode;
    static const Keys<N> keys = {
        {QStringLiteral("referencedFileName"),
         {[](const N &n) -> QVariant { return nearest(n.m_element, StructureElementGrammarRefQueryFileName); },
          [](N &n, const QVariant &v) {
              // The lambda borrows the handle of t, so t must live until write has returned. Once
              // set, the element's own text is found first and hides the inherited one.
              EngineString t = EngineString::fromQString(v.toString());
              n.write(QStringLiteral("referencedFileName"), [&] { return StructureElementGrammarRefSetFileName(n.m_element, t.handle()); });
          }}},
        {QStringLiteral("referencedUTI"),
         {[](const N &n) -> QVariant { return nearest(n.m_element, StructureElementGrammarRefQueryUTI); },
          [](N &n, const QVariant &v) {
              EngineString t = EngineString::fromQString(v.toString());
              // Setting the identifier leaves the file name and the extension as they are; no
              // setter here clears the other two.
              n.write(QStringLiteral("referencedUTI"), [&] { return StructureElementGrammarRefSetUTI(n.m_element, t.handle()); });
          }}},
        {QStringLiteral("referencedFileExtension"),
         {[](const N &n) -> QVariant { return nearest(n.m_element, StructureElementGrammarRefQueryFileExtension); },
          [](N &n, const QVariant &v) {
              EngineString t = EngineString::fromQString(v.toString());
              n.write(QStringLiteral("referencedFileExtension"), [&] { return StructureElementGrammarRefSetFileExtension(n.m_element, t.handle()); });
          }}},
        {QStringLiteral("displayValue"), {[](const N &) -> QVariant { return QCoreApplication::translate("Localizable", "Grammar Reference"); }, nullptr}},
        {QStringLiteral("helpAnchor"), {[](const N &) -> QVariant { return QStringLiteral("Quilvar_GrammarRefElement"); }, nullptr}},
        {QStringLiteral("icon"), {[](const N &) -> QVariant { return GrammarIcons::named(QStringLiteral("StructureElementStructRef")); }, nullptr}},
    };
    return keys;
}
