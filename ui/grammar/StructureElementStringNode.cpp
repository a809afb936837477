/*
 * Presents a string element as string-keyed properties: how its length is determined, its
 * delimiter and its encoding. value and setValue look in keyTable first and otherwise defer to
 * StructureElementNode. Several read-only keys are derived, not stored: they read stringType and
 * the inheritance flags back through value and work out which controls apply and which lengths to
 * offer. setLength turns the special length texts into negative codes and passes other text on as
 * an expression.
 */
#include "grammar/StructureElementStringNode.h"

#include <QCoreApplication>

#include "dynarray.h"
#include "elementstring.h"
#include "file/StringFactory.h"
#include "shell/EngineString.h"
#include "trace.h"
#include "grammar/GrammarIcons.h"

static const char kSource[] = "ui/grammar/StructureElementStringNode";

NodeRef<StructureElementStringNode> StructureElementStringNode::forHandle(STRUCTURE_ELEMENT *element)
{
    return typedForHandle<StructureElementStringNode>(element);
}

NodeRef<StructureElementStringNode> StructureElementStringNode::create(const QString &name)
{
    return NodeRef<StructureElementStringNode>::adopt(
        new StructureElementStringNode(ELEMENT_STRING, name));
}

// Accepts the same two special texts that lengthOptions offers, and treats anything else as an
// expression. The text must match exactly; a variation in spelling would be stored as an
// expression instead.
void StructureElementStringNode::setLength(const QVariant &length)
{
    const QString text = length.toString();
    const QString key = QStringLiteral("length");
    if (text == actualString() || text == remainingString()) {
        // The special lengths travel as negative numbers with a null expression: actualString()
        // becomes -2 and remainingString() becomes -1.
        const int64_t special = text == actualString() ? -2 : -1;
        write(key, [&] { return StructureElementStringSetLength(m_element, special, nullptr); });
        return;
    }
    // Even a plain number such as "16" is sent as expression text, with 0 in the numeric argument.
    // It is not converted here. The local keeps the handle valid until write returns.
    EngineString expression = EngineString::fromQString(text);
    write(key, [&] { return StructureElementStringSetLength(m_element, 0, expression.handle()); });
}

const GrammarNode::Keys<StructureElementStringNode> &StructureElementStringNode::keyTable()
{
    using N = StructureElementStringNode;
    // Built once, on first use, and shared by all string nodes. Getters that call n.value look
    // their keys up in this same table again, so a derived entry must not depend on itself,
    // directly or through another key.
    static const Keys<N> keys = {
        {QStringLiteral("stringType"),
         {[](const N &n) -> QVariant {
              STRING_LENGTH_TYPE t = 0;
              if (n.m_element)
                  succeeded(StructureElementStringQueryType(n.m_element, &t), __LINE__);
              // Type 0, which is also what a node without an element yields, is reported as fixed
              // length. The derived keys read stringType through this getter and so get the same
              // default.
              return t == 0 ? STRING_LENGTH_FIXED : t;
          },
          [](N &n, const QVariant &v) {
              // The three keys named here are computed from stringType, so their values can change
              // along with it.
              n.bracket({QStringLiteral("delimiterEnabled"), QStringLiteral("lengthEnabled"), QStringLiteral("lengthOptions")},
                        [&] { return StructureElementStringSetType(n.m_element, v.toInt()); });
          }}},
        {QStringLiteral("stringTypeInherited"),
         {[](const N &n) -> QVariant {
              bool b = false;
              if (n.m_element)
                  succeeded(StructureElementStringQueryTypeInherited(n.m_element, &b), __LINE__);
              return b;
          },
          [](N &n, const QVariant &v) {
              grammarAboutToChange(n.grammar());
              succeeded(StructureElementStringSetTypeInherited(n.m_element, v.toBool()), __LINE__);
          }}},
        {QStringLiteral("hasFixedLength"), {[](const N &n) -> QVariant { return n.value(QStringLiteral("stringType")).toInt() == STRING_LENGTH_FIXED; }, nullptr}},
        {QStringLiteral("lengthEnabled"), {[](const N &n) -> QVariant {
              // The length can be edited only if it is not inherited and the type is fixed or
              // Pascal. lengthInherited is not in this table, so value fetches it from the base
              // class.
              const int t = n.value(QStringLiteral("stringType")).toInt();
              return !n.value(QStringLiteral("lengthInherited")).toBool() &&
                     (t == STRING_LENGTH_FIXED || t == STRING_LENGTH_PASCAL);
          }, nullptr}},
        {QStringLiteral("lengthOptions"), {[](const N &n) -> QVariant {
              const int t = n.value(QStringLiteral("stringType")).toInt();
              // These tests rely on the numeric order of the type constants. Types up to fixed
              // offer only the remaining length, later ones up to delimiter-terminated offer both
              // special lengths, and anything beyond gives an invalid QVariant. A new constant
              // must be placed with this order in mind.
              if (t <= STRING_LENGTH_FIXED)
                  return QStringList{remainingString()};
              if (t <= STRING_LENGTH_DELIMITER_TERMINATED)
                  return QStringList{actualString(), remainingString()};
              return QVariant();
          }, nullptr}},
        {QStringLiteral("delimiter"),
         {[](const N &n) -> QVariant {
              const BYTEBUFFER *d = nullptr;
              // An empty delimiter is treated like a missing one and gives an invalid QVariant, so
              // pEntries is read only when there is at least one byte.
              if (!n.m_element || StructureElementStringQueryDelimiter(n.m_element, &d) != RC_SUCCESS || !d || !d->cUsedEntries)
                  return QVariant();
              return StringFactory::hexFromData(QByteArrayView(d->pEntries, qsizetype(d->cUsedEntries)));
          },
          [](N &n, const QVariant &v) {
              QByteArray bytes = StringFactory::dataFromHex(v.toString());
              // Input that produces no bytes, such as an empty string, is traced as an invalid
              // parameter and the existing delimiter stays. This setter therefore cannot be used
              // to clear it.
              if (bytes.isEmpty()) {
                  TRACE_RC(RC_INVALID_PARAMETER);
                  return;
              }
              // The buffer borrows the storage of bytes instead of copying it, with both size
              // fields set to the byte count. bytes must stay alive and unmodified until the
              // engine call is over.
              BYTEBUFFER buffer = {uint64_t(bytes.size()), uint64_t(bytes.size()), 1, DYNAMIC_ARRAY_INCREMENT,
                                   reinterpret_cast<uint8_t *>(bytes.data())};
              n.write(QStringLiteral("delimiter"), [&] { return StructureElementStringSetDelimiter(n.m_element, &buffer); });
          }}},
        {QStringLiteral("delimiterInherited"),
         {[](const N &n) -> QVariant {
              bool b = false;
              if (n.m_element)
                  succeeded(StructureElementStringQueryDelimiterInherited(n.m_element, &b), __LINE__);
              return b;
          },
          [](N &n, const QVariant &v) { n.bracket({QStringLiteral("delimiter")}, [&] { return StructureElementStringSetDelimiterInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("delimiterEnabled"), {[](const N &n) -> QVariant {
              // Both conditions are needed: the type must use a delimiter, and the delimiter must
              // belong to this element and not be inherited.
              return n.value(QStringLiteral("stringType")).toInt() == STRING_LENGTH_DELIMITER_TERMINATED &&
                     !n.value(QStringLiteral("delimiterInherited")).toBool();
          }, nullptr}},
        {QStringLiteral("encoding"),
         {[](const N &n) -> QVariant {
              const char *e = nullptr;
              // No element, a failed query or a null name gives an invalid QVariant.
              if (!n.m_element || StructureElementStringQueryEncoding(n.m_element, &e) != RC_SUCCESS || !e)
                  return QVariant();
              return QString::fromLatin1(e);
          },
          [](N &n, const QVariant &v) {
              // The engine takes the encoding name as a char pointer, so the converted bytes are
              // kept in a local that outlasts the call.
              const QByteArray name = v.toString().toLatin1();
              n.write(QStringLiteral("encoding"), [&] { return StructureElementStringSetEncoding(n.m_element, name.constData()); });
          }}},
        {QStringLiteral("encodingInherited"),
         {[](const N &n) -> QVariant {
              bool b = false;
              if (n.m_element)
                  succeeded(StructureElementStringQueryEncodingInherited(n.m_element, &b), __LINE__);
              return b;
          },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("encodingInherited"), [&] { return StructureElementStringSetEncodingInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("displayValue"), {[](const N &) -> QVariant { return QCoreApplication::translate("Localizable", "String"); }, nullptr}},
        {QStringLiteral("helpAnchor"), {[](const N &) -> QVariant { return QStringLiteral("Quilvar_GrammarStringElement"); }, nullptr}},
        {QStringLiteral("icon"), {[](const N &) -> QVariant { return GrammarIcons::named(QStringLiteral("StructureElementString")); }, nullptr}},
    };
    return keys;
}

QVariant StructureElementStringNode::value(const QString &key) const
{
    QVariant out;
    if (lookUp(keyTable(), *this, key, &out))
        return out;
    return StructureElementNode::value(key);
}

bool StructureElementStringNode::setValue(const QString &key, const QVariant &value)
{
    const int assigned = assign(keyTable(), *this, key, value);
    // Only a negative result reaches the base class. A key handled by this table succeeds if
    // assign returned 1.
    return assigned < 0 ? StructureElementNode::setValue(key, value) : assigned == 1;
}
