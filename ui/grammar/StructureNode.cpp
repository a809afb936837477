/*
 * Presents an engine structure handle to the editor as a node whose properties are read and
 * written by string key. value() and setValue() look the key up in a shared table, whose setters
 * pass the engine call to write(), and fall back to GrammarNode for keys the table lacks. The node
 * holds its own reference to the handle and registers itself as the handle's wrapper, so
 * forHandle() can find the same node again. In the other direction, the engine reports changes to
 * changeCallback(), which drops the cached choice lists and turns the change code into notices for
 * the affected keys. Children are engine elements, so a nested structure is reached through the
 * element that refers to it.
 */
#include "grammar/StructureNode.h"

#include <QCoreApplication>
#include <QTimer>

#include "dvgrammar.h"
#include "dynarray.h"
#include "elementcustom.h"
#include "elementoffset.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "grammar/StructureElementNode.h"
#include "grammar/UserAlerts.h"
#include "shell/EngineString.h"
#include "strutil.h"
#include "trace.h"
#include "grammar/GrammarIcons.h"

static const char kSource[] = "ui/grammar/StructureNode";

namespace {

// A null handle gives a null QString, so optional engine strings can be passed in without a check.
// The engine string is only read here, not released.
QString text(HSTRING string)
{
    return string ? EngineString::toQString(string) : QString();
}

// The text of a repeat count or length: its expression, else its number.
QString countText(RC rc, int64_t number, HSTRING expression, bool unlimited)
{
    // On failure the caller's preset number must not be shown as if it had been read, so the text
    // is empty.
    if (rc != RC_SUCCESS)
        return QString();
    // The expression has to be tested first because the setters store typed text as an expression
    // with the number 0. After "n+1" is entered the number alone would show "0".
    if (expression)
        return text(expression);
    // Here -1 is the stored form of "Unlimited", as written by setRepeatMax(). A minimum passes
    // false for unlimited, so the same -1 would appear there as "-1".
    if (unlimited && number == -1)
        return QCoreApplication::translate("Localizable", "Unlimited");
    return QString::number(number);
}

// Reads a boolean property through the given engine query. A null structure gives false without a
// query, and a failed query is traced but still returns the local value, which starts as false, so
// callers get no error to handle.
template <typename Query> bool flag(HSTRUCTURE s, Query query)
{
    bool value = false;
    if (s && query(s, &value) != RC_SUCCESS)
        TraceFailure(kSource, __LINE__, RC_INVALID_PARAMETER);
    return value;
}

} // namespace

// Takes a reference of its own, so the caller keeps the one it passed in and must still give it
// back. Registration is skipped if that reference could not be obtained.
StructureNode::StructureNode(HSTRUCTURE structure)
{
    if (succeeded(StructureCreateReference(&m_structure, structure), __LINE__))
        registerAsWrapper();
}

// Makes the engine remember this node for the structure. The registration counts as one reference
// to the node, taken before the call and given back here only if the call fails. The cast matters:
// the pointer travels as void*, and forHandle() and changeCallback() cast it back to
// EngineWrapper, so exactly that base pointer must be stored.
void StructureNode::registerAsWrapper()
{
    retain();
    if (!succeeded(StructureSetWrapper(m_structure, static_cast<EngineWrapper *>(this),
                                       WrapperReleaseCallback, changeCallback),
                   __LINE__))
        release();
}

// The handle is null after removeObjectFromEnclosing() has already given the reference back, and
// the check keeps it from being given back twice.
StructureNode::~StructureNode()
{
    if (m_structure && StructureDestroy(m_structure) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_structure, "StructureDestroy");
}

// Finds the element through which another structure contains this one, or null if there is none.
// indexOfObject() and insertObject() need it because the engine's child lists are made of
// elements, not structures.
STRUCTURE_ELEMENT *StructureNode::referencingElement() const
{
    STRUCTURE_ELEMENT *element = nullptr;
    if (m_structure)
        succeeded(StructureQueryReferencingElement(m_structure, &element), __LINE__);
    return element;
}

// Keeps one node per structure: a registered wrapper of this class is reused, and a new node is
// made when there is none. Going round this method with the constructor would replace the
// registered node, so two nodes would stand for one handle. A null handle is traced and gives an
// empty reference.
NodeRef<StructureNode> StructureNode::forHandle(HSTRUCTURE structure)
{
    if (!structure) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return {};
    }
    void *wrapper = nullptr;
    if (StructureQueryWrapper(structure, &wrapper) == RC_SUCCESS && wrapper)
        if (auto *node = qobject_cast<StructureNode *>(static_cast<EngineWrapper *>(wrapper)))
            return NodeRef<StructureNode>(node);
    return NodeRef<StructureNode>::adopt(new StructureNode(structure));
}

// Creates a structure with a default name, adds it to the grammar and returns its node. Failure to
// create it gives an empty reference, while a failure to name or add it is traced and the node is
// still returned.
NodeRef<StructureNode> StructureNode::inGrammar(GRAMMAR *grammar)
{
    HSTRUCTURE structure = nullptr;
    if (!succeeded(StructureCreate(&structure, grammar), __LINE__))
        return {};
    EngineString name =
        EngineString::fromQString(QCoreApplication::translate("Localizable", "new structure"));
    succeeded(StructureSetName(structure, name.handle()), __LINE__);
    grammarAboutToChange(grammar);
    succeeded(GrammarAddNode(grammar, structure), __LINE__);
    NodeRef<StructureNode> node = forHandle(structure);
    // Gives back the creation reference last, after the grammar and the node have had the chance
    // to take theirs. Dropped earlier, it could free the structure while it is still being set up.
    if (StructureDestroy(structure) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(structure, "StructureDestroy");
    return node;
}

// Copies the structure without adding the copy to a grammar; placing it is left to the caller. The
// order of the last steps is delicate, because the engine reference count and the wrapper
// registration affect each other.
NodeRef<GrammarNode> StructureNode::clone() const
{
    HSTRUCTURE copy = nullptr;
    if (!succeeded(StructureCreateCopy(&copy, m_structure), __LINE__))
        return {};
    // The copy keeps the name, made unique among the structures beside it.
    HSTRUCTURE beside = nullptr;
    // New names are checked against the enclosing structure, or against the grammar's root node
    // when nothing encloses this one. If neither is found, the renaming step is skipped.
    if (!succeeded(StructureQueryEnclosing(m_structure, &beside), __LINE__) || !beside)
        if (GRAMMAR *owner = grammar())
            succeeded(GrammarQueryRootNode(owner, &beside), __LINE__);
    HSTRING unique = nullptr;
    const QByteArray base = name().toUtf8();
    if (beside && succeeded(StructureQueryNewElementName(beside, base.constData(), false, &unique), __LINE__)) {
        // The query hands over a new string, so it is adopted and released with this object. Names
        // from StructureQueryName are merely read and must not be adopted.
        EngineString adopted = EngineString::adopt(unique);
        succeeded(StructureSetName(copy, adopted.handle()), __LINE__);
    }
    // From here the copy has two references, the creation one and the node's own, and the
    // constructor has registered the node as its wrapper.
    auto node = NodeRef<StructureNode>::adopt(new StructureNode(copy));
    // The copy is in no grammar yet: with its wrapper registered, dropping the creation
    // reference would free it. The node registers again once it holds the copy alone.
    succeeded(StructureSetWrapper(copy, nullptr, nullptr, nullptr), __LINE__);
    if (StructureDestroy(copy) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(copy, "StructureDestroy");
    node->registerAsWrapper();
    return node;
}

// This text is also a value: setParentName() and the building block setter compare against it to
// mean a null structure, and the choice lists show it at index 0. Getters, setters and lists must
// therefore share this one translation.
QString StructureNode::noParentStructure()
{
    return QCoreApplication::translate("Localizable", "<none>");
}

GRAMMAR *StructureNode::grammar() const
{
    GRAMMAR *owner = nullptr;
    if (m_structure)
        succeeded(StructureQueryGrammar(m_structure, &owner), __LINE__);
    return owner;
}

// A structure without a name gives the placeholder "<unnamed>", while a failed query gives a null
// string, so the two cases can be told apart.
QString StructureNode::name() const
{
    HSTRING name = nullptr;
    if (!succeeded(StructureQueryName(m_structure, &name), __LINE__))
        return QString();
    return name ? text(name) : QCoreApplication::translate("Localizable", "<unnamed>");
}

// Renames the structure unless the name is unchanged or the enclosing structure rejects it. A
// rejected name raises an alert and leaves the old one in place.
void StructureNode::setName(const QString &newName)
{
    if (newName == name())
        return;
    EngineString engineName = EngineString::fromQString(newName);
    bool valid = true;
    HSTRUCTURE enclosing = nullptr;
    // The name is refused only when the whole chain holds: a structure, an enclosing one, a
    // successful validity query and the answer "not valid". A structure that nothing encloses is
    // renamed without this check, and so is one whose query fails, since valid starts as true.
    if (m_structure && StructureQueryEnclosing(m_structure, &enclosing) == RC_SUCCESS && enclosing &&
        succeeded(StructureQueryNewNameValid(m_structure, engineName.handle(), &valid), __LINE__) &&
        !valid) {
        UserAlerts::current().warn(tr("Element with that name already exists"),
                                   tr("Duplicate element names are not allowed."));
        return;
    }
    // The lambda captures the local string by reference, so write() has to run it before
    // returning. The same holds for the other setters here that pass local strings or byte arrays.
    write(QStringLiteral("name"), [&] { return StructureSetName(m_structure, engineName.handle()); });
}

bool StructureNode::disabled() const
{
    return flag(m_structure, StructureQueryDisabled);
}

// The parent is the structure this one is based on, which is separate from the structure that
// encloses it. No parent and a failed query both give an empty reference.
NodeRef<StructureNode> StructureNode::parent() const
{
    HSTRUCTURE base = nullptr;
    if (!m_structure || !succeeded(StructureQueryParent(m_structure, &base), __LINE__) || !base)
        return {};
    return forHandle(base);
}

NodeRef<StructureNode> StructureNode::enclosingStructure() const
{
    HSTRUCTURE enclosing = nullptr;
    if (!m_structure || !succeeded(StructureQueryEnclosing(m_structure, &enclosing), __LINE__) ||
        !enclosing)
        return {};
    return forHandle(enclosing);
}

// Searches the grammar by name. A missing grammar, a failed query and an unknown name all give
// null, which the setters take as a reason to change nothing.
HSTRUCTURE StructureNode::structureNamed(const QString &name) const
{
    GRAMMAR *owner = grammar();
    EngineString engineName = EngineString::fromQString(name);
    HSTRUCTURE found = nullptr;
    bool exists = false;
    if (!owner ||
        !succeeded(GrammarQueryNodeByName(owner, engineName.handle(), &found, &exists), __LINE__))
        return nullptr;
    return exists ? found : nullptr;
}

QString StructureNode::parentName() const
{
    NodeRef<StructureNode> base = parent();
    return base ? base->name() : noParentStructure();
}

void StructureNode::setParentName(const QString &name)
{
    HSTRUCTURE base = nullptr;
    if (name != noParentStructure() && !(base = structureNamed(name)))
        return;
    write(QStringLiteral("parentName"), [&] { return StructureSetParent(m_structure, base, true); });
}

// Gives the expression if there is one, else a positive number. It does not use countText(), which
// would show a length of 0 as "0"; here 0 and negative numbers give a null string.
QString StructureNode::length() const
{
    int64_t number = 0;
    HSTRING expression = nullptr;
    if (!m_structure ||
        !succeeded(StructureQueryLength(m_structure, &number, &expression, nullptr, nullptr), __LINE__))
        return QString();
    if (expression)
        return text(expression);
    return number > 0 ? QString::number(number) : QString();
}

// The text for the remaining length is stored as the number -1 with no expression. Other text goes
// in as an expression with the number 0, even plain digits: "12" becomes 0 with the expression
// "12".
void StructureNode::setLength(const QString &value)
{
    if (value == remainingString()) {
        write(QStringLiteral("length"),
              [&] { return StructureSetLength(m_structure, -1, nullptr, LENGTH_BYTE); });
        return;
    }
    EngineString expression = EngineString::fromQString(value);
    write(QStringLiteral("length"),
          [&] { return StructureSetLength(m_structure, 0, expression.handle(), LENGTH_BYTE); });
}

// Without a structure the minimum reads as "1", the same number the query variable starts with. A
// failed query gives empty text instead.
QString StructureNode::repeatMin() const
{
    if (!m_structure)
        return QStringLiteral("1");
    int64_t number = 1;
    HSTRING expression = nullptr;
    const RC rc = StructureQueryRepeatMin(m_structure, &number, &expression, nullptr);
    return countText(rc, number, expression, false);
}

QString StructureNode::repeatMax() const
{
    if (!m_structure)
        return QStringLiteral("1");
    int64_t number = 1;
    HSTRING expression = nullptr;
    const RC rc = StructureQueryRepeatMax(m_structure, &number, &expression, nullptr);
    return countText(rc, number, expression, true);
}

// The comparison uses the same translated word that countText() shows, so a displayed "Unlimited"
// can be written back and becomes -1. If the two translations differed, the word would be stored
// as an expression.
void StructureNode::setRepeatMax(const QString &value)
{
    if (value == QCoreApplication::translate("Localizable", "Unlimited")) {
        write(QStringLiteral("repeatMax"), [&] { return StructureSetRepeatMax(m_structure, -1, nullptr); });
        return;
    }
    EngineString expression = EngineString::fromQString(value);
    write(QStringLiteral("repeatMax"),
          [&] { return StructureSetRepeatMax(m_structure, 0, expression.handle()); });
}

// The first entry shows what is currently in effect: code 0 gives plain "derived", 2 gives
// "derived (Big)" and another value "derived (Little)". The remaining entries are fixed, with
// Little at index 1 and Big at index 2.
QStringList StructureNode::endianEntries() const
{
    ENDIAN_TYPE endian = 0;
    if (m_structure)
        succeeded(StructureQueryDefaultEndianess(m_structure, &endian), __LINE__);
    const QString derived = endian == 0 ? QStringLiteral("derived")
                                        : QStringLiteral("derived (%1)").arg(endian == 2 ? "Big" : "Little");
    return {derived, QStringLiteral("Little"), QStringLiteral("Big")};
}

// Works like endianEntries(), but here code 1 labels the first entry "derived (Unsigned)" and
// another nonzero code "derived (Signed)".
QStringList StructureNode::signedEntries() const
{
    SIGNED_TYPE sign = 0;
    if (m_structure)
        succeeded(StructureQueryDefaultSigned(m_structure, &sign), __LINE__);
    const QString derived = sign == 0 ? QStringLiteral("derived")
                                      : QStringLiteral("derived (%1)").arg(sign == 1 ? "Unsigned" : "Signed");
    return {derived, QStringLiteral("Signed"), QStringLiteral("Unsigned")};
}

// The key of an inheritance flag read and written by the engine's query and set calls.
#define inheritedKey(query, set, key)                                                              \
    GrammarNode::Key<StructureNode>{                                                               \
        [](const StructureNode &n) -> QVariant { return flag(n.m_structure, query); },             \
        [](StructureNode &n, const QVariant &v) {                                                  \
            n.write(QStringLiteral(key), [&] { return set(n.m_structure, v.toBool()); });          \
        }}

// Maps each key to a getter and a setter, with a null setter for keys that can only be read. The
// table is built on the first call and shared by the nodes of this class, so its functions capture
// no node and get it as an argument. A key passed to write() must match its table entry and the
// names in keysForChange(), or notices would go out under another key.
const GrammarNode::Keys<StructureNode> &StructureNode::keyTable()
{
    using N = StructureNode;
    static const Keys<N> keys = {
        {QStringLiteral("name"), {[](const N &n) -> QVariant { return n.name(); },
                                  [](N &n, const QVariant &v) { n.setName(v.toString()); }}},
        {QStringLiteral("description"),
         {[](const N &n) -> QVariant {
              HSTRING d = nullptr;
              return n.m_structure && StructureQueryDescription(n.m_structure, &d) == RC_SUCCESS && d
                         ? text(d) : QString(QLatin1String(""));
          },
          [](N &n, const QVariant &v) {
              EngineString d = EngineString::fromQString(v.toString());
              n.write(QStringLiteral("description"), [&] { return StructureSetDescription(n.m_structure, d.handle()); });
          }}},
        {QStringLiteral("displayValue"), {[](const N &n) -> QVariant {
              NodeRef<StructureNode> base = n.parent();
              return base ? base->name() : QString(QLatin1String(""));
          }, nullptr}},
        {QStringLiteral("parentName"), {[](const N &n) -> QVariant { return n.parentName(); },
                                        [](N &n, const QVariant &v) { n.setParentName(v.toString()); }}},
        {QStringLiteral("hasParent"), {[](const N &n) -> QVariant { return bool(n.parent()); }, nullptr}},
        {QStringLiteral("hasParentOrEnclosingStructure"), {[](const N &n) -> QVariant {
              return bool(n.parent()) || bool(n.enclosingStructure());
          }, nullptr}},
        {QStringLiteral("buildingBlockName"),
         {[](const N &n) -> QVariant {
              HSTRUCTURE block = nullptr;
              if (!n.m_structure || StructureQueryBuildingBlock(n.m_structure, &block) != RC_SUCCESS || !block)
                  return noParentStructure();
              return forHandle(block)->name();
          },
          [](N &n, const QVariant &v) {
              HSTRUCTURE block = nullptr;
              if (v.toString() != noParentStructure() && !(block = n.structureNamed(v.toString())))
                  return;
              n.write(QStringLiteral("buildingBlockName"), [&] { return StructureSetBuildingBlock(n.m_structure, block); });
          }}},
        {QStringLiteral("length"), {[](const N &n) -> QVariant { return n.length(); },
                                    [](N &n, const QVariant &v) { n.setLength(v.toString()); }}},
        {QStringLiteral("lengthInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_structure, StructureQueryLengthInherited); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("lengthInherited"), [&] { return StructureSetLengthInherited(n.m_structure, v.toBool()); }); }}},
        {QStringLiteral("lengthOffsetInherited"), {[](const N &) -> QVariant { return false; },
                                                   [](N &, const QVariant &) {}}},
        {QStringLiteral("lengthOptions"), {[](const N &) -> QVariant { return QStringList{QString(), remainingString()}; }, nullptr}},
        {QStringLiteral("repeatMin"),
         {[](const N &n) -> QVariant { return n.repeatMin(); },
          [](N &n, const QVariant &v) {
              // The text is stored as an expression with the number 0, as for the maximum, but
              // "Unlimited" has no special meaning here.
              EngineString e = EngineString::fromQString(v.toString());
              n.write(QStringLiteral("repeatMin"), [&] { return StructureSetRepeatMin(n.m_structure, 0, e.handle()); });
          }}},
        {QStringLiteral("repeatMinInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_structure, StructureQueryRepeatMinInherited); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("repeatMinInherited"), [&] { return StructureSetRepeatMinInherited(n.m_structure, v.toBool()); }); }}},
        {QStringLiteral("repeatMax"), {[](const N &n) -> QVariant { return n.repeatMax(); },
                                       [](N &n, const QVariant &v) { n.setRepeatMax(v.toString()); }}},
        {QStringLiteral("repeatMaxInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_structure, StructureQueryRepeatMaxInherited); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("repeatMaxInherited"), [&] { return StructureSetRepeatMaxInherited(n.m_structure, v.toBool()); }); }}},
        {QStringLiteral("countElementIndex"), {[](const N &n) -> QVariant { return n.countElementIndex(); },
                                               [](N &n, const QVariant &v) { n.setCountElementIndex(v.toInt()); }}},
        {QStringLiteral("elementOrder"),
         {[](const N &n) -> QVariant {
              // An order of 0, also the start value used when there is no structure, is reported
              // as 1. insertReferencing() reads the order through this key and so sees the
              // replaced value too.
              ORDER_TYPE order = 0;
              if (n.m_structure)
                  succeeded(StructureQueryOrder(n.m_structure, &order), __LINE__);
              return order == 0 ? 1 : order;
          },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("elementOrder"), [&] { return StructureSetOrder(n.m_structure, v.toInt()); }); }}},
        {QStringLiteral("defaultEndian"),
         {[](const N &n) -> QVariant {
              // Reports 0 as 2, the code that endianEntries() labels Big. The raw 0 is still
              // visible in that list, where the first entry then reads plain "derived".
              ENDIAN_TYPE e = 0;
              if (n.m_structure)
                  succeeded(StructureQueryDefaultEndianess(n.m_structure, &e), __LINE__);
              return e == 0 ? 2 : e;
          },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("defaultEndian"), [&] { return StructureSetDefaultEndianness(n.m_structure, v.toInt()); }); }}},
        {QStringLiteral("endianInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_structure, StructureQueryDefaultEndianessInherited); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("endianInherited"), [&] { return StructureSetDefaultEndianessInherited(n.m_structure, v.toBool()); }); }}},
        {QStringLiteral("defaultSigned"),
         {[](const N &n) -> QVariant {
              // Reports 0 as 1, the code that signedEntries() labels Unsigned.
              SIGNED_TYPE s = 0;
              if (n.m_structure)
                  succeeded(StructureQueryDefaultSigned(n.m_structure, &s), __LINE__);
              return s == 0 ? 1 : s;
          },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("defaultSigned"), [&] { return StructureSetDefaultSigned(n.m_structure, v.toInt()); }); }}},
        {QStringLiteral("alignment"),
         {[](const N &n) -> QVariant {
              int64_t a = 0;
              if (n.m_structure)
                  succeeded(StructureQueryAlignment(n.m_structure, &a), __LINE__);
              return qulonglong(a);
          },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("alignment"), [&] { return StructureSetAlignment(n.m_structure, v.toLongLong()); }); }}},
        {QStringLiteral("value"),
         {[](const N &n) -> QVariant {
              HSTRING s = nullptr;
              return n.m_structure && StructureQueryValue(n.m_structure, &s) == RC_SUCCESS && s ? text(s) : QString(QLatin1String(""));
          },
          [](N &n, const QVariant &v) {
              EngineString s = EngineString::fromQString(v.toString());
              n.write(QStringLiteral("value"), [&] { return StructureSetValue(n.m_structure, s.handle()); });
          }}},
        {QStringLiteral("defaultEncoding"),
         {[](const N &n) -> QVariant {
              // Encoding names are plain C strings, read and written as Latin-1. When none is set
              // the result is an invalid QVariant, not an empty string.
              const char *e = nullptr;
              if (!n.m_structure || !succeeded(StructureQueryDefaultEncoding(n.m_structure, &e), __LINE__) || !e)
                  return QVariant();
              return QString::fromLatin1(e);
          },
          [](N &n, const QVariant &v) {
              // The byte array needs a name of its own because constData() points into it and must
              // stay valid until the engine call has run.
              const QByteArray name = v.toString().toLatin1();
              n.write(QStringLiteral("defaultEncoding"), [&] { return StructureSetDefaultEncoding(n.m_structure, name.constData()); });
          }}},
        {QStringLiteral("encodingInherited"), inheritedKey(StructureQueryDefaultEncodingInherited, StructureSetDefaultEncodingInherited, "encodingInherited")},
        {QStringLiteral("elementOrderInherited"), inheritedKey(StructureQueryOrderInherited, StructureSetOrderInherited, "elementOrderInherited")},
        {QStringLiteral("alignmentInherited"), inheritedKey(StructureQueryAlignmentInherited, StructureSetAlignmentInherited, "alignmentInherited")},
        {QStringLiteral("signedInherited"), inheritedKey(StructureQueryDefaultSignedInherited, StructureSetDefaultSignedInherited, "signedInherited")},
        {QStringLiteral("debugInherited"), inheritedKey(StructureQueryDebugInherited, StructureSetDebugInherited, "debugInherited")},
        {QStringLiteral("valueInherited"), inheritedKey(StructureQueryValueInherited, StructureSetValueInherited, "valueInherited")},
        {QStringLiteral("strokeColor"),
         {[](const N &n) -> QVariant { return colorValue(n.m_structure, StructureQueryStrokeColor, BlackRgbColor); },
          [](N &n, const QVariant &v) { n.writeColor(QStringLiteral("strokeColor"), n.m_structure, StructureSetStrokeColor, v); }}},
        {QStringLiteral("fillColor"),
         {[](const N &n) -> QVariant { return colorValue(n.m_structure, StructureQueryFillColor, WhiteRgbColor); },
          [](N &n, const QVariant &v) { n.writeColor(QStringLiteral("fillColor"), n.m_structure, StructureSetFillColor, v); }}},
        {QStringLiteral("strokeColorInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_structure, StructureQueryStrokeColorInherited); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("strokeColorInherited"), [&] { return StructureSetStrokeColorInherited(n.m_structure, v.toBool()); }); }}},
        {QStringLiteral("fillColorInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_structure, StructureQueryFillColorInherited); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("fillColorInherited"), [&] { return StructureSetFillColorInherited(n.m_structure, v.toBool()); }); }}},
        {QStringLiteral("debug"),
         {[](const N &n) -> QVariant { return flag(n.m_structure, StructureQueryDebug); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("debug"), [&] { return StructureSetDebug(n.m_structure, v.toBool()); }); }}},
        {QStringLiteral("disabled"),
         {[](const N &n) -> QVariant { return n.disabled(); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("disabled"), [&] { return StructureSetDisabled(n.m_structure, v.toBool()); }); }}},
        {QStringLiteral("isStartStructure"), {[](const N &n) -> QVariant {
              // Compares handles, not names, so it holds only for the very structure the grammar
              // starts with. Without a grammar, or if the query fails, the answer is false.
              HSTRUCTURE start = nullptr;
              GRAMMAR *g = n.grammar();
              return g && GrammarQueryStartNode(g, &start) == RC_SUCCESS && start == n.m_structure;
          }, nullptr}},
        {QStringLiteral("displayBold"), {[](const N &n) -> QVariant { return n.value(QStringLiteral("isStartStructure")); }, nullptr}},
        {QStringLiteral("isLeaf"), {[](const N &n) -> QVariant { return n.countOfChildren() == 0; }, nullptr}},
        {QStringLiteral("helpAnchor"), {[](const N &) -> QVariant { return QStringLiteral("Quilvar_GrammarStructure"); }, nullptr}},
        {QStringLiteral("icon"), {[](const N &) -> QVariant { return GrammarIcons::named(QStringLiteral("Structure")); }, nullptr}},
        {QStringLiteral("endianEntries"), {[](const N &n) -> QVariant { return n.endianEntries(); }, nullptr}},
        {QStringLiteral("signedEntries"), {[](const N &n) -> QVariant { return n.signedEntries(); }, nullptr}},
    };
    return keys;
}
#undef inheritedKey

// The table of this class is asked first, so a key found here hides one of the same name in
// GrammarNode.
QVariant StructureNode::value(const QString &key) const
{
    QVariant out;
    if (lookUp(keyTable(), *this, key, &out))
        return out;
    return GrammarNode::value(key);
}

bool StructureNode::setValue(const QString &key, const QVariant &value)
{
    // The result has three cases: negative means the key is not in this table and goes to
    // GrammarNode, 1 means it was assigned, and another value is returned to the caller as false.
    const int assigned = assign(keyTable(), *this, key, value);
    return assigned < 0 ? GrammarNode::setValue(key, value) : assigned == 1;
}

// Gives 0 without a structure. The isLeaf key rests on this count, and
// appendStructureElementOfType() uses it as the index just past the last element.
int StructureNode::countOfChildren() const
{
    int32_t count = 0;
    if (m_structure)
        succeeded(StructureQueryElementCount(m_structure, &count), __LINE__);
    return count;
}

// Gives an element node for ordinary elements, but for an element of structure kind the node of
// the structure itself. indexOfObject() undoes this mapping and has to be kept in step with it.
NodeRef<GrammarNode> StructureNode::objectInChildrenAtIndex(int index) const
{
    STRUCTURE_ELEMENT *element = nullptr;
    STRUCTURE_ELEMENT_TYPE kind = 0;
    if (!m_structure || !succeeded(StructureQueryElementByIndex(m_structure, index, &element), __LINE__) ||
        !succeeded(StructureElementQueryType(element, &kind), __LINE__))
        return {};
    if (kind != ELEMENT_STRUCTURE)
        return StructureElementNode::forHandle(element);
    // An element may have no structure of its own and take it from its parent element, so the
    // chain is climbed until one is found. If the element has none but its parent does, the second
    // pass returns the parent's structure. The loop ends at a null parent, a failed query or the
    // first structure found.
    for (STRUCTURE_ELEMENT *e = element; e;) {
        HSTRUCTURE nested = nullptr;
        if (StructureElementStructureQueryStructure(e, &nested) == RC_SUCCESS && nested)
            return forHandle(nested);
        if (StructureElementQueryParent(e, &e) != RC_SUCCESS)
            break;
    }
    return {};
}

// Turns the node back into its element, through the referencing element for a structure, and asks
// the engine for its position. Nodes of other kinds, structures without a referencing element and
// elements not found here all give -1.
int StructureNode::indexOfObject(const GrammarNode *node) const
{
    STRUCTURE_ELEMENT *element = nullptr;
    if (auto *structure = qobject_cast<const StructureNode *>(node))
        element = structure->referencingElement();
    else if (auto *elementNode = qobject_cast<const StructureElementNode *>(node))
        element = elementNode->handle();
    int32_t index = -1;
    bool found = false;
    if (!m_structure || !element ||
        StructureQueryIndexForElement(m_structure, element, &index, &found) != RC_SUCCESS || !found)
        return -1;
    return index;
}

// Places the element of an existing node at the given index. A structure node needs a referencing
// element for this; without one the call is traced and nothing changes.
void StructureNode::insertObject(GrammarNode *node, int index)
{
    STRUCTURE_ELEMENT *element = nullptr;
    if (auto *structure = qobject_cast<StructureNode *>(node))
        element = structure->referencingElement();
    else if (auto *elementNode = qobject_cast<StructureElementNode *>(node))
        element = elementNode->handle();
    if (!element) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return;
    }
    // Held across the move, given back after it; a moved structure keeps its base.
    STRUCTURE_ELEMENT *held = nullptr;
    if (!succeeded(StructureElementCreateReference(&held, element), __LINE__))
        return;
    STRUCTURE_ELEMENT_TYPE kind = 0;
    succeeded(StructureElementQueryType(held, &kind), __LINE__);
    // Announced here because the parent link may be cleared below by a direct engine call, before
    // write() is reached.
    grammarAboutToChange(grammar());
    if (kind != ELEMENT_STRUCTURE)
        succeeded(StructureElementSetParent(held, nullptr, false), __LINE__);
    write(QStringLiteral("children"), [&] { return StructureInsertElementAtIndex(m_structure, held, index); });
    if (StructureElementDestroy(held) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(held, "StructureElementDestroy");
}

void StructureNode::removeObjectFromChildrenAtIndex(int index)
{
    // The element's node holds the element: untied first, it cannot keep it alive.
    STRUCTURE_ELEMENT *element = nullptr;
    // The delete below goes ahead even if this lookup fails, so a bad index is left for the engine
    // call to report.
    if (m_structure && StructureQueryElementByIndex(m_structure, index, &element) == RC_SUCCESS)
        succeeded(StructureElementSetWrapper(element, nullptr, nullptr, nullptr), __LINE__);
    write(QStringLiteral("children"), [&] { return StructureDeleteElementAtIndex(m_structure, index); });
}

// A node that is not a child here is ignored without a trace, since indexOfObject() then gives -1.
void StructureNode::removeObjectIdenticalTo(GrammarNode *node)
{
    const int index = indexOfObject(node);
    if (index >= 0)
        removeObjectFromChildrenAtIndex(index);
}

// Takes this structure out of the one enclosing it and ends the node's hold on the handle.
// Afterwards the node may still exist for those who refer to it, but with a null handle, so
// getters that check it return their defaults.
void StructureNode::removeObjectFromEnclosing()
{
    HSTRUCTURE enclosing = nullptr;
    if (!m_structure || !succeeded(StructureQueryEnclosing(m_structure, &enclosing), __LINE__) ||
        !enclosing) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return;
    }
    // Clearing the wrapper below can give back the engine's reference to this node. If that were
    // the last one, the node would be destroyed in the middle of its own method.
    NodeRef<StructureNode> keep(this);
    grammarAboutToChange(grammar());
    // Cleared before the deletion, so that changeCallback() finds no node to notify while the
    // structure is being taken apart.
    succeeded(StructureSetWrapper(m_structure, nullptr, nullptr, nullptr), __LINE__);
    int32_t count = 0;
    succeeded(StructureQueryElementCount(enclosing, &count), __LINE__);
    // Looks for the element that holds exactly this handle. Elements for which the structure query
    // fails, or which hold another structure, are passed over, and the search stops after the
    // first match because deleting shifts the indexes behind it.
    for (int32_t i = 0; i < count; ++i) {
        STRUCTURE_ELEMENT *element = nullptr;
        HSTRUCTURE nested = nullptr;
        if (StructureQueryElementByIndex(enclosing, i, &element) == RC_SUCCESS &&
            StructureElementStructureQueryStructure(element, &nested) == RC_SUCCESS &&
            nested == m_structure) {
            if (!succeeded(StructureDeleteElementAtIndex(enclosing, i), __LINE__))
                return;
            break;
        }
    }
    // The node's own reference goes after the enclosing structure has let go of its element.
    // Setting the handle to null then keeps the destructor from giving it back again.
    if (StructureDestroy(m_structure) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_structure, "StructureDestroy");
    m_structure = nullptr;
}

// A list is read as one count followed by one call per index, and without a cache each call would
// query the engine for the whole list. With 10 names, one count and 11 entries would mean up to 12
// queries; here the first call fills the list and the others reuse it. The returned reference
// points at the cache, so it should not be kept past a refill.
const QStringList &StructureNode::cachedChoices(Choices &choices,
                                                QStringList (StructureNode::*names)() const) const
{
    if (!choices.valid) {
        choices.names = (this->*names)();
        choices.valid = true;
        // The list stays valid until control returns to the event loop, which covers a burst of
        // reads without keeping old names for long. Passing this node as context cancels the timer
        // if the node is destroyed first, so the captured reference to its member cannot dangle.
        QTimer::singleShot(0, this, [&choices] { choices.valid = false; });
    }
    return choices.names;
}

// Lists the names of possible parents. The list is empty unless the engine reports this structure
// as a base structure.
QStringList StructureNode::parentCandidateNames() const
{
    QStringList names;
    bool top = false;
    if (!m_structure || StructureQueryIsBaseStructure(m_structure, &top) != RC_SUCCESS || !top)
        return names;
    for (HSTRUCTURE candidate :
         handleList<HSTRUCTURE>(m_structure, StructureQueryPotentialParentStructures)) {
        HSTRING name = nullptr;
        // Candidates whose name cannot be read are left out. That shifts no meaning, because a
        // parent is chosen by name in setParentName(), not by its position.
        if (candidate && StructureQueryName(candidate, &name) == RC_SUCCESS)
            names.append(text(name));
    }
    return names;
}

int StructureNode::countOfSuperStructures() const
{
    return m_structure ? int(cachedChoices(m_parentChoices, &StructureNode::parentCandidateNames).size()) + 1 : 0;
}

QVariant StructureNode::objectInSuperStructuresAtIndex(int index) const
{
    if (index == 0)
        return m_structure ? QVariant(noParentStructure()) : QVariant();
    const QStringList &names = cachedChoices(m_parentChoices, &StructureNode::parentCandidateNames);
    // Entries are shifted by one, so an index equal to the size is still valid: with 3 names,
    // indexes 1 to 3 give names 0 to 2 and 4 gives an invalid value.
    if (index < 0 || index > names.size())
        return {};
    return names[index - 1];
}

// The order of this list gives the indexes used by countElementIndex() and setCountElementIndex()
// their meaning, so both have to take it from here.
QList<STRUCTURE_ELEMENT *> StructureNode::countCandidates() const
{
    return handleList<STRUCTURE_ELEMENT *>(m_structure, StructureQueryPotentialCountElements);
}

QStringList StructureNode::countCandidateNames() const
{
    QStringList names;
    for (STRUCTURE_ELEMENT *candidate : countCandidates()) {
        HSTRING name = nullptr;
        succeeded(StructureElementQueryName(candidate, &name), __LINE__);
        // A name is added even if its query failed, unlike in parentCandidateNames(). The names
        // must line up with countCandidates(), because the user's choice comes back as a position.
        names.append(text(name));
    }
    return names;
}

int StructureNode::countOfPotentialCountElements() const
{
    return int(cachedChoices(m_countChoices, &StructureNode::countCandidateNames).size()) + 1;
}

QString StructureNode::objectInPotentialCountElementsAtIndex(int index) const
{
    if (index == 0)
        return noParentStructure();
    const QStringList &names = cachedChoices(m_countChoices, &StructureNode::countCandidateNames);
    if (index < 0 || index > names.size()) {
        TraceHigh(nullptr, kSource, __LINE__,
                  "Index '%d' higher than number of potential repeat count elements '%d'", index,
                  int(names.size()));
        return QString();
    }
    return names[index - 1];
}

// Index 0 means no count element, and a candidate at position n is reported as n + 1. With
// candidates A, B and C, B gives 2.
int StructureNode::countElementIndex() const
{
    STRUCTURE_ELEMENT *count = nullptr;
    if (!m_structure || !succeeded(StructureQueryRepeatCountElement(m_structure, &count), __LINE__) ||
        !count)
        return 0;
    const QList<STRUCTURE_ELEMENT *> candidates = countCandidates();
    const qsizetype at = candidates.indexOf(count);
    return at < 0 ? int(candidates.size()) + 1 : int(at) + 1;
}

// The reverse of countElementIndex(): 0 writes null and so clears the count element, and a higher
// index picks the candidate one position lower. Negative indexes are ignored, and those past the
// end are traced without a change. The candidates are queried afresh, not taken from the cached
// names.
void StructureNode::setCountElementIndex(int index)
{
    if (index < 0)
        return;
    STRUCTURE_ELEMENT *chosen = nullptr;
    if (index > 0) {
        const QList<STRUCTURE_ELEMENT *> candidates = countCandidates();
        if (index > candidates.size()) {
            TraceHigh(nullptr, kSource, __LINE__,
                      "Selected index '%d' higher than potential count elements '%d'", index - 1,
                      int(candidates.size()));
            return;
        }
        chosen = candidates[index - 1];
    }
    write(QStringLiteral("countElementIndex"),
          [&] { return StructureSetRepeatCountElement(m_structure, chosen); });
}

// The codepages come from the engine's string factory and do not depend on the structure, so no
// handle is checked.
int StructureNode::countOfCodepages() const
{
    int32_t count = 0;
    succeeded(StringFactoryQueryAvailableCodepageCount(nullptr, &count), __LINE__);
    return count;
}

QString StructureNode::objectInCodepagesAtIndex(int index) const
{
    const char *name = nullptr;
    if (!succeeded(StringFactoryQueryAvailableCodepageByIndex(nullptr, &name, index), __LINE__))
        return QString();
    return QString::fromLatin1(name);
}

int StructureNode::countOfPotentialBuilingBlocks() const
{
    int32_t count = 0;
    if (m_structure)
        succeeded(StructureQueryPotentialBuildingBlockCount(m_structure, &count), __LINE__);
    return count + 1;
}

QString StructureNode::objectInPotentialBuilingBlocksAtIndex(int index) const
{
    if (index == 0)
        return noParentStructure();
    HSTRUCTURE block = nullptr;
    if (!succeeded(StructureQueryPotentialBuildingBlockByIndex(m_structure, index - 1, &block), __LINE__))
        return QString();
    HSTRING name = nullptr;
    StructureQueryName(block, &name);
    return text(name);
}

// The table holds untranslated texts, and translation happens at each call, so the static table
// does not fix the language. An unlisted kind becomes "new element".
QString StructureNode::elementNameForType(int kind)
{
    static const QHash<int, const char *> names = {
        {ELEMENT_BINARY, "new binary"}, {ELEMENT_CUSTOM, "new custom element"},
        {ELEMENT_NUMBER, "new number"}, {ELEMENT_OFFSET, "new offset"},
        {ELEMENT_SCRIPT, "new script"}, {ELEMENT_STRING, "new string"},
        {ELEMENT_STRUCTURE, "new structure"}, {ELEMENT_STRUCTURE_REF, "new struct ref"}};
    return QCoreApplication::translate("Localizable", names.value(kind, "new element"));
}

QString StructureNode::uniqueElementName() const
{
    HSTRING name = nullptr;
    const QByteArray base = QCoreApplication::translate("Localizable", "new element").toLatin1();
    if (!succeeded(StructureQueryNewElementName(m_structure, base.constData(), true, &name), __LINE__))
        return QString();
    // The name was created for the caller, so it is adopted here and released once its text has
    // been copied into the QString.
    return EngineString::adopt(name).toQString();
}

// The engine creates and inserts the element in one call, with the base name for its kind.
// Elements that need a script or a referenced structure are built first and go through
// insertCreated() instead.
void StructureNode::insertStructureElementOfType(int kind, int index)
{
    const QByteArray base = elementNameForType(kind).toUtf8();
    write(QStringLiteral("children"), [&] {
        return StructureInsertElementOfType(m_structure, kind, nullptr, nullptr, base.constData(), index);
    });
}

void StructureNode::appendStructureElementOfType(int kind)
{
    insertStructureElementOfType(kind, countOfChildren());
}

// Builds an element named after the structure it refers to, sets the reference and inserts it. The
// kind decides which engine call sets the reference: one for offsets, another for structure
// references.
void StructureNode::insertReferencing(int kind, const QString &structureName, int index)
{
    EngineString name = EngineString::fromQString(structureName);
    STRUCTURE_ELEMENT *element = nullptr;
    if (!succeeded(StructureElementCreate(&element, kind, name.handle(), true), __LINE__))
        return;
    HSTRUCTURE referenced = structureNamed(structureName);
    // An unknown name is traced but does not stop the insertion; the element then keeps its name
    // and has no reference set.
    if (!referenced)
        TraceHigh(nullptr, kSource, __LINE__,
                  "Error finding referenced structure '%s' of new structure reference element",
                  structureName.toUtf8().constData());
    else if (kind == ELEMENT_OFFSET)
        succeeded(StructureElementOffsetSetReferencedStructure(element, referenced), __LINE__);
    else
        succeeded(StructureElementStructureRefSetStructure(element, referenced), __LINE__);
    // In a structure with variable order a new structure reference gets a minimum repeat of 0, so
    // it does not have to occur. Offsets keep the minimum they were created with.
    if (kind == ELEMENT_STRUCTURE_REF && value(QStringLiteral("elementOrder")).toInt() == ORDER_VARIABLE)
        succeeded(StructureElementSetRepeatMin(element, 0, nullptr), __LINE__);
    insertCreated(element, index);
}

// Inserts a newly created element and takes over the caller's reference to it. That reference is
// given back whether or not the insertion succeeds, so the caller must not use the element
// afterwards.
void StructureNode::insertCreated(STRUCTURE_ELEMENT *element, int index)
{
    write(QStringLiteral("children"), [&] { return StructureInsertElementAtIndex(m_structure, element, index); });
    if (StructureElementDestroy(element) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(element, "StructureElementDestroy");
}

void StructureNode::holdScript(GRAMMAR *grammar, SCRIPT *script)
{
    int32_t id = 0;
    SCRIPT *held = nullptr;
    // The script is looked up by its unique ID, and both a failed lookup and a null result count
    // as absent. A script the grammar already has is not added again, and a null grammar or script
    // does nothing.
    if (grammar && script && succeeded(ScriptQueryUniqueID(script, &id), __LINE__) &&
        (GrammarQueryScriptByUniqueID(grammar, id, &held) != RC_SUCCESS || !held)) {
        grammarAboutToChange(grammar);
        succeeded(GrammarAddScript(grammar, script), __LINE__);
    }
}

void StructureNode::insertCustomElement(SCRIPT *script, int index)
{
    // The script joins the grammar before an element refers to it, so the inserted element does
    // not point to a script its grammar lacks.
    holdScript(grammar(), script);
    EngineString name = EngineString::fromQString(elementNameForType(ELEMENT_CUSTOM));
    STRUCTURE_ELEMENT *element = nullptr;
    if (!succeeded(StructureElementCreate(&element, ELEMENT_CUSTOM, name.handle(), true), __LINE__))
        return;
    succeeded(StructureElementCustomSetScript(element, script), __LINE__);
    insertCreated(element, index);
}

void StructureNode::insertOffset(const QString &structureName, int index)
{
    insertReferencing(ELEMENT_OFFSET, structureName, index);
}

void StructureNode::insertStructureRef(const QString &structureName, int index)
{
    insertReferencing(ELEMENT_STRUCTURE_REF, structureName, index);
}

// Translates an engine change code into the keys whose values it affects. A change can touch
// derived values too: a new parent alters both parentName and displayValue, a new start structure
// alters displayBold, and a change of elements alters isLeaf. An unlisted code gives an empty
// list, so no notice is sent.
QStringList StructureNode::keysForChange(STRUCTURE_CHANGE change)
{
    static const QHash<int, QStringList> keys = {
        {STRUCTURE_CHANGE_FLOATING_STRUCTURES, {QStringLiteral("floatingStructure")}},
        {STRUCTURE_CHANGE_BUILDING_BLOCK, {QStringLiteral("buildingBlockName")}},
        {STRUCTURE_CHANGE_FLOATING, {QStringLiteral("floating")}},
        {STRUCTURE_CHANGE_ALIGNMENT, {QStringLiteral("alignment")}},
        {STRUCTURE_CHANGE_ALIGNMENT_INHERITED, {QStringLiteral("alignmentInherited")}},
        {STRUCTURE_CHANGE_DEBUG, {QStringLiteral("debug")}},
        {STRUCTURE_CHANGE_DEFAULT_ENCODING, {QStringLiteral("defaultEncoding")}},
        {STRUCTURE_CHANGE_DEFAULT_ENCODING_INHERITED, {QStringLiteral("encodingInherited")}},
        {STRUCTURE_CHANGE_DEFAULT_ENDIANNESS, {QStringLiteral("defaultEndian")}},
        {STRUCTURE_CHANGE_DEFAULT_ENDIANNESS_INHERITED, {QStringLiteral("endianInherited")}},
        {STRUCTURE_CHANGE_DEFAULT_SIGNED, {QStringLiteral("defaultSigned")}},
        {STRUCTURE_CHANGE_DEFAULT_SIGNED_INHERITED, {QStringLiteral("signedInherited")}},
        {STRUCTURE_CHANGE_DESCRIPTION, {QStringLiteral("description")}},
        {STRUCTURE_CHANGE_DISABLED, {QStringLiteral("disabled")}},
        {STRUCTURE_CHANGE_LENGTH, {QStringLiteral("length")}},
        {STRUCTURE_CHANGE_LENGTH_INHERITED, {QStringLiteral("lengthInherited")}},
        {STRUCTURE_CHANGE_LENGTH_OFFSET, {QStringLiteral("lengthOffset")}},
        {STRUCTURE_CHANGE_LENGTH_OFFSET_INHERITED, {QStringLiteral("lengthOffsetInherited")}},
        {STRUCTURE_CHANGE_NAME, {QStringLiteral("name")}},
        {STRUCTURE_CHANGE_REPEAT_MIN, {QStringLiteral("repeatMin")}},
        {STRUCTURE_CHANGE_REPEAT_MIN_INHERITED, {QStringLiteral("repeatMinInherited")}},
        {STRUCTURE_CHANGE_REPEAT_MAX, {QStringLiteral("repeatMax")}},
        {STRUCTURE_CHANGE_REPEAT_MAX_INHERITED, {QStringLiteral("repeatMaxInherited")}},
        {STRUCTURE_CHANGE_ORDER, {QStringLiteral("elementOrder")}},
        {STRUCTURE_CHANGE_ORDER_INHERITED, {QStringLiteral("elementOrderInherited")}},
        {STRUCTURE_CHANGE_PARENT, {QStringLiteral("parentName"), QStringLiteral("displayValue")}},
        {STRUCTURE_CHANGE_VALUE, {QStringLiteral("value")}},
        {STRUCTURE_CHANGE_VALUE_INHERITED, {QStringLiteral("valueInherited")}},
        {STRUCTURE_CHANGE_FILL_COLOR, {QStringLiteral("fillColor")}},
        {STRUCTURE_CHANGE_FILL_COLOR_INHERITED, {QStringLiteral("fillColorInherited")}},
        {STRUCTURE_CHANGE_STROKE_COLOR, {QStringLiteral("strokeColor")}},
        {STRUCTURE_CHANGE_STROKE_COLOR_INHERITED, {QStringLiteral("strokeColorInherited")}},
        {STRUCTURE_CHANGE_START_STRUCTURE, {QStringLiteral("displayBold")}},
        {STRUCTURE_CHANGE_ELEMENTS, {QStringLiteral("isLeaf")}},
    };
    return keys.value(change);
}

// The engine calls this with only the handle, so the node is found through the registered wrapper.
// No wrapper, as after it was cleared for a removal, is not an error: the callback returns 0 and
// the engine's change goes on.
RC StructureNode::changeCallback(HSTRUCTURE structure, bool willChange, STRUCTURE_CHANGE change)
{
    void *wrapper = nullptr;
    if (StructureQueryWrapper(structure, &wrapper) != RC_SUCCESS || !wrapper)
        return 0;
    auto *node = qobject_cast<StructureNode *>(static_cast<EngineWrapper *>(wrapper));
    if (!node)
        return 0;
    // Both lists are dropped whatever the change was, since names, parents and elements can all
    // affect which candidates are offered. They are filled again at the next read.
    node->m_parentChoices.valid = false;
    node->m_countChoices.valid = false;
    // The willChange flag is passed on unchanged, so observers can tell the notice before a change
    // from the one after it.
    for (const QString &key : keysForChange(change))
        node->engineNotice(key, willChange);
    return 0;
}
