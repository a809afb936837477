/*
 * Exposes an offset element of a grammar as string-keyed properties. value and setValue try
 * keyTable first and hand keys it lacks to StructureElementNode; the table's getters query the
 * engine through m_element, and its setters pass the engine call to write or bracket along with
 * the keys concerned. The two lists of selectable elements run through one set of helpers, steered
 * by a ChoiceList of function pointers. Display type and additional offset are linked, since a
 * numeric offset is turned into text according to the current display type.
 */
#include "grammar/StructureElementOffsetNode.h"

#include <QCoreApplication>

#include "elementoffset.h"
#include "shell/EngineString.h"
#include "trace.h"
#include "grammar/GrammarIcons.h"

static const char kSource[] = "ui/grammar/StructureElementOffsetNode";

NodeRef<StructureElementOffsetNode> StructureElementOffsetNode::forHandle(STRUCTURE_ELEMENT *element)
{
    return typedForHandle<StructureElementOffsetNode>(element);
}

NodeRef<StructureElementOffsetNode> StructureElementOffsetNode::create(const QString &name)
{
    // The new node goes straight into a NodeRef, so no bare owning pointer is left for the caller
    // to release.
    return NodeRef<StructureElementOffsetNode>::adopt(
        new StructureElementOffsetNode(ELEMENT_OFFSET, name));
}

int StructureElementOffsetNode::displayType() const
{
    // Starts at 0 so that a node without an element, or a query that leaves the variable alone,
    // falls through to the hexadecimal default below. The result of succeeded is deliberately not
    // needed here.
    NUMBER_DISPLAY_TYPE display = 0;
    if (m_element)
        succeeded(StructureElementOffsetQueryDisplay(m_element, &display), __LINE__);
    // 0 means no display type was obtained. Callers therefore get a usable format in every case,
    // and the additionalOffset getter can switch on the result directly.
    return display == 0 ? NUMBER_DISPLAY_HEX : int(display);
}

void StructureElementOffsetNode::setDisplayType(int display)
{
    StructureElementNode::setDisplayType(display);
    // additionalOffset is named here because its getter formats the number by display type: the
    // same stored 16 reads as 0x10 in hexadecimal and as 16 in the default decimal form, although
    // the offset itself has not changed.
    bracket({QStringLiteral("additionalOffset")},
            [&] { return StructureElementOffsetSetDisplay(m_element, display); });
    announce(QStringLiteral("displayType"), false);
}

// The initialisers follow the field order of ChoiceList: candidates, query, set, key. The compiler
// catches a swapped query and set, whose signatures differ, but not a function taken from the
// other list, so keep each group together.
const StructureElementOffsetNode::ChoiceList StructureElementOffsetNode::kRelativeTo = {
    StructureElementOffsetQueryPotentialRelativeToElements, StructureElementOffsetQueryRelativeToElement,
    StructureElementOffsetSetRelativeToElement, "relativeToNodeIndex"};
const StructureElementOffsetNode::ChoiceList StructureElementOffsetNode::kReferencedSize = {
    StructureElementOffsetQueryPotentialReferencedSizeElements,
    StructureElementOffsetQueryReferencedSizeElement, StructureElementOffsetSetReferencedSizeElement,
    "referencedSizeNodeIndex"};

QList<STRUCTURE_ELEMENT *> StructureElementOffsetNode::candidates(const ChoiceList &list) const
{
    return handleList<STRUCTURE_ELEMENT *>(m_element, list.candidates);
}

// Puts the fixed entry first, at index 0, and the candidates' names after it. That is why
// choiceIndex and setChoiceIndex shift candidate positions by one.
QStringList StructureElementOffsetNode::choiceNames(const ChoiceList &list, const QString &first) const
{
    QStringList names{first};
    for (STRUCTURE_ELEMENT *element : candidates(list)) {
        HSTRING name = nullptr;
        // A failed name query ends the loop, and the names gathered up to then are still returned,
        // so the result holds at least the fixed entry.
        if (!succeeded(StructureElementQueryName(element, &name), __LINE__))
            break;
        if (name)
            names.append(EngineString::toQString(name));
    }
    return names;
}

// Finds the chosen element by comparing handles, not names, so two candidates with the same name
// stay distinct. Without an element, after a failed query or with nothing chosen, the result is 0,
// the fixed first entry.
int StructureElementOffsetNode::choiceIndex(const ChoiceList &list) const
{
    STRUCTURE_ELEMENT *chosen = nullptr;
    if (!m_element || !succeeded(list.query(m_element, &chosen), __LINE__) || !chosen)
        return 0;
    // indexOf counts from 0 and gives -1 for a handle that is not found. Adding 1 turns the third
    // candidate, position 2, into index 3, and a missing one into 0.
    return int(candidates(list).indexOf(chosen)) + 1;
}

// Reverses choiceIndex: index 3 selects choices[2], while 0 or a negative index leaves chosen
// null, which is how the fixed first entry is passed to the engine.
void StructureElementOffsetNode::setChoiceIndex(const ChoiceList &list, int index)
{
    STRUCTURE_ELEMENT *chosen = nullptr;
    if (index > 0) {
        const QList<STRUCTURE_ELEMENT *> choices = candidates(list);
        // The candidates are fetched again on each call, so an index taken from an earlier, longer
        // list can be out of range. It is dropped before write, and the current choice stays. With
        // two candidates, index 2 is the last one accepted.
        if (index > choices.size())
            return;
        chosen = choices[index - 1];
    }
    // The ChoiceList supplies both the property key and the engine setter, so either list can be
    // written from this one place. chosen is captured by reference and may be null.
    write(QString::fromLatin1(list.key), [&] { return list.set(m_element, chosen); });
}

QStringList StructureElementOffsetNode::potentialRelativeToNodes() const
{
    return choiceNames(kRelativeTo, QCoreApplication::translate("Localizable", "File Start"));
}

int StructureElementOffsetNode::relativeToNodeIndex() const
{
    return choiceIndex(kRelativeTo);
}

void StructureElementOffsetNode::setRelativeToNodeIndex(int index)
{
    setChoiceIndex(kRelativeTo, index);
}

QStringList StructureElementOffsetNode::potentialReferencedSizeNodes() const
{
    return choiceNames(kReferencedSize,
                       QCoreApplication::translate("Localizable", "Size inside referenced structure"));
}

int StructureElementOffsetNode::referencedSizeNodeIndex() const
{
    return choiceIndex(kReferencedSize);
}

void StructureElementOffsetNode::setReferencedSizeNodeIndex(int index)
{
    setChoiceIndex(kReferencedSize, index);
}

const GrammarNode::Keys<StructureElementOffsetNode> &StructureElementOffsetNode::keyTable()
{
    using N = StructureElementOffsetNode;
    // Built on the first call and shared by all nodes of this class, which is why the lambdas
    // capture nothing and receive the node as an argument. An entry with nullptr in second place
    // has no setter. Getters run on each read, so translated texts are looked up then and not when
    // the table is built.
    static const Keys<N> keys = {
        {QStringLiteral("lengthOptions"), {[](const N &n) -> QVariant {
              // The same sizes in either unit: the choices 8, 16, 24, 32 and 64 bits correspond to
              // 1, 2, 3, 4 and 8 bytes. Keep the two lists in step when adding a size.
              return n.lengthUnit() == LENGTH_BIT ? QStringList{"8", "16", "24", "32", "64"}
                                                  : QStringList{"1", "2", "3", "4", "8"};
          }, nullptr}},
        {QStringLiteral("followNullReference"),
         {[](const N &n) -> QVariant {
              // Unlike the other flags in this table, this one defaults to true when there is no
              // element to ask.
              bool follow = true;
              if (n.m_element)
                  succeeded(StructureElementOffsetQueryFollowNullReference(n.m_element, &follow), __LINE__);
              return follow;
          },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("followNullReference"), [&] { return StructureElementOffsetSetFollowNullReference(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("endian"),
         {[](const N &n) -> QVariant {
              ENDIAN_TYPE e = 0;
              if (n.m_element)
                  succeeded(StructureElementOffsetQueryEndianess(n.m_element, &e), __LINE__);
              return e;
          },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("endian"), [&] { return StructureElementOffsetSetEndianess(n.m_element, v.toInt()); }); }}},
        {QStringLiteral("endianInherited"),
         {[](const N &n) -> QVariant {
              bool b = false;
              if (n.m_element)
                  succeeded(StructureElementOffsetQueryEndianessInherited(n.m_element, &b), __LINE__);
              return b;
          },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("endianInherited"), [&] { return StructureElementOffsetSetEndianessInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("potentialRelativeToNodes"), {[](const N &n) -> QVariant { return n.potentialRelativeToNodes(); }, nullptr}},
        {QStringLiteral("relativeToNodeIndex"), {[](const N &n) -> QVariant { return n.relativeToNodeIndex(); },
                                                 [](N &n, const QVariant &v) { n.setRelativeToNodeIndex(v.toInt()); }}},
        {QStringLiteral("potentialReferencedSizeNodes"), {[](const N &n) -> QVariant { return n.potentialReferencedSizeNodes(); }, nullptr}},
        {QStringLiteral("referencedSizeNodeIndex"), {[](const N &n) -> QVariant { return n.referencedSizeNodeIndex(); },
                                                     [](N &n, const QVariant &v) { n.setReferencedSizeNodeIndex(v.toInt()); }}},
        {QStringLiteral("referencedStructure"),
         {[](const N &n) -> QVariant {
              HSTRING name = nullptr;
              // A missing element, a failed query and a null name all give an invalid QVariant,
              // which a caller can tell apart from an empty string.
              if (!n.m_element || StructureElementOffsetQueryReferencedName(n.m_element, &name) != RC_SUCCESS || !name)
                  return QVariant();
              return EngineString::toQString(name);
          },
          [](N &n, const QVariant &v) {
              // The local EngineString has to outlive the engine call, because only its raw handle
              // is passed on inside the lambda.
              EngineString name = EngineString::fromQString(v.toString());
              n.write(QStringLiteral("referencedStructure"), [&] { return StructureElementOffsetSetReferencedName(n.m_element, name.handle()); });
          }}},
        {QStringLiteral("additionalOffset"),
         {[](const N &n) -> QVariant {
              int64_t number = 0;
              HSTRING text = nullptr;
              if (n.m_element)
                  succeeded(StructureElementOffsetQueryAdditionalOffset(n.m_element, &number, &text, nullptr), __LINE__);
              // Text held by the element wins over the number and is returned as it is, without
              // regard to the display type. Only a purely numeric offset reaches the formatting
              // below.
              if (text)
                  return EngineString::toQString(text);
              switch (n.displayType()) {
              case NUMBER_DISPLAY_HEX:
                  // The cast to unsigned shows a negative offset as its 64-bit two's complement
                  // pattern: -1 becomes 0xFFFFFFFFFFFFFFFF here, but stays -1 in the decimal
                  // branch.
                  return QString::asprintf("0x%llX", (unsigned long long)number);
              case NUMBER_DISPLAY_OCTAL:
                  return QString::asprintf("\\0%llo", (unsigned long long)number);
              default:
                  return QString::asprintf("%lld", (long long)number);
              }
          },
          [](N &n, const QVariant &v) {
              // The type of the variant decides how the offset is stored. The string "16" is sent
              // as text with the number 0, whereas an integer 16 is sent as the number with a null
              // text handle. A caller that wants a plain number must not pass a QString.
              const bool isText = v.typeId() == QMetaType::QString;
              EngineString text = EngineString::fromQString(isText ? v.toString() : QString());
              const int64_t number = isText ? 0 : v.toLongLong();
              n.write(QStringLiteral("additionalOffset"), [&] {
                  return StructureElementOffsetSetAdditionalOffset(n.m_element, number, isText ? text.handle() : nullptr, LENGTH_UNSPECIFIED);
              });
          }}},
        {QStringLiteral("additionalOffsetInherited"),
         {[](const N &n) -> QVariant {
              bool b = false;
              if (n.m_element)
                  succeeded(StructureElementOffsetQueryAdditionalOffsetInherited(n.m_element, &b), __LINE__);
              return b;
          },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("additionalOffsetInherited"), [&] { return StructureElementOffsetSetAdditionalOffsetInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("displayTypeInherited"),
         {[](const N &n) -> QVariant {
              bool b = false;
              if (n.m_element)
                  succeeded(StructureElementOffsetQueryDisplayInherited(n.m_element, &b), __LINE__);
              return b;
          },
          [](N &n, const QVariant &v) {
              // Switching inheritance can change the effective display type and with it the
              // formatted offset, so both keys are named, as in setDisplayType.
              n.bracket({QStringLiteral("displayType"), QStringLiteral("additionalOffset")},
                        [&] { return StructureElementOffsetSetDisplayInherited(n.m_element, v.toBool()); });
          }}},
        {QStringLiteral("displayValue"), {[](const N &) -> QVariant { return QCoreApplication::translate("Localizable", "Offset"); }, nullptr}},
        {QStringLiteral("helpAnchor"), {[](const N &) -> QVariant { return QStringLiteral("Quilvar_GrammarOffsetElement"); }, nullptr}},
        {QStringLiteral("icon"), {[](const N &) -> QVariant { return GrammarIcons::named(QStringLiteral("StructureElementOffset")); }, nullptr}},
    };
    return keys;
}

QVariant StructureElementOffsetNode::value(const QString &key) const
{
    QVariant out;
    if (lookUp(keyTable(), *this, key, &out))
        return out;
    return StructureElementNode::value(key);
}

bool StructureElementOffsetNode::setValue(const QString &key, const QVariant &value)
{
    const int assigned = assign(keyTable(), *this, key, value);
    // A negative result from assign passes the key to the base class. Otherwise this table's
    // answer is final, and only 1 is reported as success.
    return assigned < 0 ? StructureElementNode::setValue(key, value) : assigned == 1;
}
