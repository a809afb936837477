/*
 * Presents a custom element through the script that decodes it, which may belong to the element
 * itself or to one it inherits from. The script's name and the question whether the element can be
 * edited are both answered from that nearest script. Editing depends on the script's source text,
 * searched with a pattern and remembered in a cache. Other keys fall through to the general
 * element node.
 */
#include "grammar/StructureElementCustomNode.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>

#include "elementcustom.h"
#include "scripts.h"
#include "shell/EngineString.h"
#include "grammar/GrammarIcons.h"

namespace {

// Climbs from the element through its parents and returns the first script found, so an element's
// own script hides an inherited one. The result is null when the chain ends or a parent query
// fails.
SCRIPT *nearestScript(STRUCTURE_ELEMENT *element)
{
    for (STRUCTURE_ELEMENT *e = element; e;) {
        SCRIPT *script = nullptr;
        // A failed query and a null script are treated alike: the search goes on with the parent.
        if (StructureElementCustomQueryScript(e, &script) == RC_SUCCESS && script)
            return script;
        if (StructureElementQueryParent(e, &e) != RC_SUCCESS)
            break;
    }
    return nullptr;
}

// Whether the source defines the back-translation at its top level, read from the text
// alone: showing an element never runs its script.
bool definesBackTranslation(SCRIPT *script)
{
    HSTRING source = nullptr;
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_NONE;
    ScriptQuerySource(script, &source);
    ScriptQueryLanguage(script, &language);
    // A script without source text gives an empty string, which matches neither pattern and so
    // counts as not defining the function.
    const QString text = source ? EngineString::toQString(source) : QString();
    // Keyed by language and text, so that a changed or a new script at the same address is
    // never answered from an old entry.
    static QHash<QPair<int, size_t>, bool> cache;
    const QPair<int, size_t> key(int(language), qHash(text));
    if (auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    // The anchor at the line start limits the match to unindented definitions. "function
    // fillBitRange(" and "fillBitRange = function" match, while "local function fillBitRange(" or
    // an indented line does not.
    static const QRegularExpression lua(QStringLiteral(
        R"(^(?:function\s+(?:fillByteRange|fillBitRange)\s*\(|(?:fillByteRange|fillBitRange)\s*=\s*function\b))"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression python(QStringLiteral(R"(^def\s+(?:fillByteRange|fillBitRange)\s*\()"),
                                           QRegularExpression::MultilineOption);
    // A script in neither Lua nor Python is reported as having no back-translation.
    const bool defines = language == SCRIPT_LANGUAGE_LUA      ? lua.match(text).hasMatch()
                         : language == SCRIPT_LANGUAGE_PYTHON ? python.match(text).hasMatch()
                                                              : false;
    cache.insert(key, defines);
    return defines;
}

} // namespace

NodeRef<StructureElementCustomNode> StructureElementCustomNode::forHandle(STRUCTURE_ELEMENT *element)
{
    return typedForHandle<StructureElementCustomNode>(element);
}

NodeRef<StructureElementCustomNode> StructureElementCustomNode::create(const QString &name)
{
    return NodeRef<StructureElementCustomNode>::adopt(new StructureElementCustomNode(ELEMENT_CUSTOM, name));
}

QVariant StructureElementCustomNode::value(const QString &key) const
{
    QVariant out;
    if (lookUp(keyTable(), *this, key, &out))
        return out;
    return StructureElementNode::value(key);
}

bool StructureElementCustomNode::setValue(const QString &key, const QVariant &value)
{
    const int assigned = assign(keyTable(), *this, key, value);
    return assigned < 0 ? StructureElementNode::setValue(key, value) : assigned == 1;
}

const GrammarNode::Keys<StructureElementCustomNode> &StructureElementCustomNode::keyTable()
{
    using N = StructureElementCustomNode;
    static const Keys<N> keys = {
        {QStringLiteral("scriptName"), {[](const N &n) -> QVariant {
              SCRIPT *script = nearestScript(n.m_element);
              HSTRING name = nullptr;
              // No script, a failed query and a missing name all give an invalid value rather than
              // an empty text.
              if (!script || ScriptQueryName(script, &name) != RC_SUCCESS || !name)
                  return QVariant();
              return EngineString::toQString(name);
          }, nullptr}},
        {QStringLiteral("isEditable"), {[](const N &n) -> QVariant {
              // Replaces the base table's constant true: a custom value can be edited only if its
              // script can turn it back into bytes or bits.
              SCRIPT *script = nearestScript(n.m_element);
              return script && definesBackTranslation(script);
          }, nullptr}},
        {QStringLiteral("displayValue"), {[](const N &) -> QVariant { return QCoreApplication::translate("Localizable", "Custom"); }, nullptr}},
        {QStringLiteral("helpAnchor"), {[](const N &) -> QVariant { return QStringLiteral("Quilvar_GrammarCustomElement"); }, nullptr}},
        {QStringLiteral("icon"), {[](const N &) -> QVariant { return GrammarIcons::named(QStringLiteral("StructureElementCustom")); }, nullptr}},
    };
    return keys;
}
