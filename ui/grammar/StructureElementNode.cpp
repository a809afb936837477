/*
 * Ties each engine element to one node object and offers its properties under string keys. The
 * element stores the node as its wrapper, so forHandle returns the existing node or makes one of
 * the class that fits the element's kind. Reads ask the engine each time, apart from the display
 * format, which the node holds itself. Writes are wrapped in change announcements, and changes
 * reported by the engine come back through changeCallback, which translates them into the same
 * keys. Node and element hold references on each other, so the order in which these are taken and
 * dropped matters.
 */
#include "grammar/StructureElementNode.h"

#include <QCoreApplication>

#include "dvexpeval.h"
#include "elementstructure.h"
#include "grammar/FixedValue.h"
#include "grammar/StructureElementBinaryNode.h"
#include "grammar/StructureElementCustomNode.h"
#include "grammar/StructureElementGrammarRefNode.h"
#include "grammar/StructureElementNumberNode.h"
#include "grammar/StructureElementOffsetNode.h"
#include "grammar/StructureElementScriptNode.h"
#include "grammar/StructureElementStringNode.h"
#include "grammar/StructureElementStructureRefNode.h"
#include "grammar/StructureNode.h"
#include "grammar/UserAlerts.h"
#include "shell/EngineString.h"
#include "shell/HexNumberFormatter.h"
#include "shell/Settings.h"
#include "trace.h"
#include "grammar/GrammarIcons.h"

static const char kSource[] = "ui/grammar/StructureElementNode";

namespace {

QString text(HSTRING string)
{
    return string ? EngineString::toQString(string) : QString();
}

// Shown by "repeatMax" and also compared with the text written to it, so both sides must use this
// one function.
QString unlimitedString()
{
    return QCoreApplication::translate("Localizable", "Unlimited");
}

// Without an element the answer is false and nothing is traced; a failed query is traced.
template <typename Query> bool flag(STRUCTURE_ELEMENT *e, Query query)
{
    bool value = false;
    if (e && query(e, &value) != RC_SUCCESS)
        TraceFailure(kSource, __LINE__, RC_INVALID_PARAMETER);
    return value;
}

} // namespace

// Takes a reference of its own on an existing element, and ties the node to it only if that
// worked.
StructureElementNode::StructureElementNode(STRUCTURE_ELEMENT *element)
{
    if (succeeded(StructureElementCreateReference(&m_element, element), __LINE__))
        setWrapper();
}

// Creates a new element, so the reference the node holds is the one from the creation itself.
StructureElementNode::StructureElementNode(int kind, const QString &name)
{
    EngineString engineName = EngineString::fromQString(name);
    if (succeeded(StructureElementCreate(&m_element, kind, engineName.handle(), true), __LINE__))
        setWrapper();
}

StructureElementNode::~StructureElementNode()
{
    // The element is null after removeObjectFromEnclosing, which has already given the reference
    // back; the test prevents a second destroy.
    if (m_element && StructureElementDestroy(m_element) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_element, "StructureElementDestroy");
}

void StructureElementNode::setWrapper()
{
    // This count belongs to the engine, which now stores a pointer to the node. It is taken before
    // the call, so the pointer is never stored without it, and dropped again if the engine
    // refuses.
    retain();
    // The engine keeps an untyped pointer that is read back as EngineWrapper, so the cast to
    // exactly that type is needed: with several base classes the addresses may differ.
    if (!succeeded(StructureElementSetWrapper(m_element, static_cast<EngineWrapper *>(this),
                                              WrapperReleaseCallback, changeCallback),
                   __LINE__))
        release();
}

// Node and element hold each other, so a pair that belongs to no structure would never be freed.
// Clearing the wrapper breaks that circle. Nothing happens if the element is tied to another node
// or still sits in a structure, where its node has to stay attached.
void StructureElementNode::heldOnlyByEngine()
{
    void *wrapper = nullptr;
    HSTRUCTURE enclosing = nullptr;
    if (!m_element || StructureElementQueryWrapper(m_element, &wrapper) != RC_SUCCESS ||
        wrapper != static_cast<EngineWrapper *>(this) ||
        (StructureElementQueryEnclosingStructure(m_element, &enclosing) == RC_SUCCESS && enclosing))
        return;
    succeeded(StructureElementSetWrapper(m_element, nullptr, nullptr, nullptr), __LINE__);
}

NodeRef<StructureElementNode> StructureElementNode::forHandle(STRUCTURE_ELEMENT *element)
{
    void *wrapper = nullptr;
    if (!element || !succeeded(StructureElementQueryWrapper(element, &wrapper), __LINE__))
        return {};
    // An existing node is returned first, whatever the element's kind, which keeps one node per
    // element. A wrapper of an unrelated class fails the cast and is passed over.
    if (wrapper)
        if (auto *node = qobject_cast<StructureElementNode *>(static_cast<EngineWrapper *>(wrapper)))
            return NodeRef<StructureElementNode>(node);
    STRUCTURE_ELEMENT_TYPE kind = 0;
    if (!succeeded(StructureElementQueryType(element, &kind), __LINE__))
        return {};
    switch (kind) {
    case ELEMENT_STRUCTURE:
        // No node is made here for a structure element, so callers have to expect an empty
        // reference.
        return {};
    case ELEMENT_NUMBER:
        return StructureElementNumberNode::forHandle(element);
    case ELEMENT_STRING:
        return StructureElementStringNode::forHandle(element);
    case ELEMENT_OFFSET:
        return StructureElementOffsetNode::forHandle(element);
    case ELEMENT_BINARY:
        return StructureElementBinaryNode::forHandle(element);
    case ELEMENT_CUSTOM:
        return StructureElementCustomNode::forHandle(element);
    case ELEMENT_GRAMMAR_REF:
        return StructureElementGrammarRefNode::forHandle(element);
    case ELEMENT_SCRIPT:
        return StructureElementScriptNode::forHandle(element);
    case ELEMENT_STRUCTURE_REF:
        return StructureElementStructureRefNode::forHandle(element);
    default:
        // Kinds without a class of their own get the plain node. A new node is adopted, whereas
        // the existing one above is wrapped by the ordinary constructor.
        return NodeRef<StructureElementNode>::adopt(new StructureElementNode(element));
    }
}

NodeRef<GrammarNode> StructureElementNode::clone() const
{
    STRUCTURE_ELEMENT *copy = nullptr;
    if (!succeeded(StructureElementCreateCopy(&copy, m_element), __LINE__))
        return {};
    // Going through forHandle gives the copy the node class that fits its kind. Even if no node
    // results, the copy's first reference is dropped below.
    NodeRef<StructureElementNode> node = forHandle(copy);
    if (StructureElementDestroy(copy) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(copy, "StructureElementDestroy");
    // Dropping the copy's first reference left the node's alone, which untied the node.
    if (node)
        node->setWrapper();
    return node;
}

int StructureElementNode::type() const
{
    STRUCTURE_ELEMENT_TYPE kind = 0;
    if (m_element)
        succeeded(StructureElementQueryType(m_element, &kind), __LINE__);
    return kind;
}

QString StructureElementNode::name() const
{
    HSTRING name = nullptr;
    if (!succeeded(StructureElementQueryName(m_element, &name), __LINE__))
        return QString();
    // An element without a name shows a placeholder, while a failed query gives a null string.
    return name ? text(name) : QCoreApplication::translate("Localizable", "<unnamed>");
}

// The warning about spaces does not block the change: the name is written all the same. Clearing
// the setting makes it appear once, until the setting is turned on again.
void StructureElementNode::setName(const QString &newName)
{
    const QString warningKey = QStringLiteral("ShowSpaceInElementNameWarning");
    Settings *settings = Settings::shared();
    if (newName.contains(QLatin1Char(' ')) && settings && settings->value(warningKey).toBool()) {
        UserAlerts::current().warn(
            tr("Space in element name found"),
            tr("Spaces should be avoided in element names for elements that may be referenced in "
               "expressions."));
        settings->setValue(warningKey, false);
    }
    EngineString engineName = EngineString::fromQString(newName);
    if (!write(QStringLiteral("name"),
               [&] { return StructureElementSetName(m_element, engineName.handle()); }))
        UserAlerts::current().beep();
}

GRAMMAR *StructureElementNode::grammar() const
{
    GRAMMAR *owner = nullptr;
    if (m_element)
        succeeded(StructureElementQueryGrammar(m_element, &owner), __LINE__);
    return owner;
}

bool StructureElementNode::disabled() const
{
    return flag(m_element, StructureElementQueryDisabled);
}

// An expression takes precedence over the number. Of the numbers, -1 and -2 are shown as words,
// and another value such as 16 is shown as "16".
QString StructureElementNode::length() const
{
    int64_t number = 0;
    HSTRING expression = nullptr;
    if (!m_element ||
        !succeeded(StructureElementQueryLength(m_element, &number, &expression, nullptr), __LINE__))
        return QString();
    if (expression)
        return text(expression);
    if (number == -1)
        return remainingString();
    if (number == -2)
        return actualString();
    return QString::number(number);
}

void StructureElementNode::setLength(const QVariant &length)
{
    // The engine call sets length and unit together, so the present unit is read first and passed
    // back unchanged.
    const LENGTH_UNIT unit = lengthUnit();
    const QString key = QStringLiteral("length");
    // The type of the value decides its meaning: the number 16 is stored as a number, while the
    // text "16" is stored as an expression.
    if (length.typeId() != QMetaType::QString) {
        write(key, [&] { return StructureElementSetLength(m_element, length.toLongLong(), nullptr, unit); });
        return;
    }
    const QString text = length.toString();
    // The two special words are compared before the text is treated as an expression, since they
    // are what length() shows for -2 and -1.
    if (text == actualString() || text == remainingString()) {
        const int64_t special = text == actualString() ? -2 : -1;
        write(key, [&] { return StructureElementSetLength(m_element, special, nullptr, unit); });
        return;
    }
    EngineString expression = EngineString::fromQString(text);
    // A text that fails the check leaves the old length in place, and no change is announced.
    if (expression.isNull() || !checkExpression(text))
        return;
    // The 0 only fills the number's place; length() looks at the expression first.
    write(key, [&] { return StructureElementSetLength(m_element, 0, expression.handle(), unit); });
}

int StructureElementNode::lengthUnit() const
{
    LENGTH_UNIT unit = LENGTH_BYTE;
    if (m_element)
        succeeded(StructureElementQueryLengthUnit(m_element, &unit), __LINE__);
    return unit;
}

// Only the hexadecimal display has a formatter; the others clear the pointer.
void StructureElementNode::setDisplayType(int display)
{
    if (display != NUMBER_DISPLAY_HEX) {
        m_numberFormatter = nullptr;
        return;
    }
    // Made on the first switch to hexadecimal and kept, so switching away and back uses the same
    // object. m_numberFormatter only points to it and does not own it.
    if (!m_hexNumberFormatter) {
        m_hexNumberFormatter = std::make_unique<HexNumberFormatter>();
        m_hexNumberFormatter->display0x = true;
    }
    m_numberFormatter = m_hexNumberFormatter.get();
}

// Announces a change that touches several keys around one engine call. The closing announcements
// run in reverse so that the pairs nest: for "lengthUnit", "length" the order is lengthUnit,
// length, the call, length, lengthUnit.
bool StructureElementNode::bracket(const QStringList &keys, const std::function<RC()> &call)
{
    // This has to come before the call, while the grammar is still in its old state.
    grammarAboutToChange(grammar());
    for (const QString &key : keys)
        announce(key, true);
    if (!succeeded(call(), __LINE__))
        return false;
    for (auto key = keys.crbegin(); key != keys.crend(); ++key)
        announce(*key, false);
    return true;
}

// The parent is the element this one inherits from, not the structure that contains it; for that,
// see enclosingStructure.
NodeRef<StructureElementNode> StructureElementNode::parent() const
{
    STRUCTURE_ELEMENT *base = nullptr;
    if (!m_element || !succeeded(StructureElementQueryParent(m_element, &base), __LINE__) || !base)
        return {};
    return forHandle(base);
}

NodeRef<StructureNode> StructureElementNode::enclosingStructure() const
{
    HSTRUCTURE structure = nullptr;
    if (!m_element ||
        !succeeded(StructureElementQueryEnclosingStructure(m_element, &structure), __LINE__) ||
        !structure)
        return {};
    return StructureNode::forHandle(structure);
}

int StructureElementNode::countOfChildren() const
{
    if (type() != ELEMENT_STRUCTURE)
        return 0;
    // A structure element may take its nested structure from a base element, so the walk goes up
    // until one is found. Without one the count is 0, and "isLeaf" is then true.
    for (STRUCTURE_ELEMENT *e = m_element; e;) {
        HSTRUCTURE nested = nullptr;
        if (StructureElementStructureQueryStructure(e, &nested) == RC_SUCCESS && nested)
            return StructureNode::forHandle(nested)->countOfChildren();
        if (StructureElementQueryParent(e, &e) != RC_SUCCESS)
            break;
    }
    return 0;
}

int StructureElementNode::countOfFixedValues() const
{
    int32_t count = 0;
    if (m_element)
        succeeded(StructureElementQueryFixedValueCount(m_element, &count), __LINE__);
    return count;
}

NodeRef<FixedValue> StructureElementNode::objectInFixedValuesAtIndex(int index) const
{
    VALUE *value = nullptr;
    // An index outside the list is traced and gives an empty reference.
    if (!m_element || StructureElementQueryFixedValue(m_element, index, &value) != RC_SUCCESS || !value) {
        TraceHigh(nullptr, kSource, __LINE__, "No fixed value at index '%d'", index);
        return {};
    }
    return FixedValue::forHandle(value, m_element);
}

void StructureElementNode::removeObjectFromEnclosing()
{
    if (!m_element) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return;
    }
    // Clearing the wrapper makes the engine give up its count on this node, which may be the last
    // one; this reference keeps the node alive until the method returns.
    NodeRef<StructureElementNode> keep(this);
    // The grammar is looked up through the element, so this must happen while the element is still
    // part of it.
    grammarAboutToChange(grammar());
    // Untied before the deletion, so that the engine no longer calls this node about an element
    // that is going away.
    succeeded(StructureElementSetWrapper(m_element, nullptr, nullptr, nullptr), __LINE__);
    if (!succeeded(StructureElementDeleteFromStructure(m_element), __LINE__))
        return;
    if (StructureElementDestroy(m_element) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_element, "StructureElementDestroy");
    // Tells the destructor that the reference has already been returned.
    m_element = nullptr;
}

// Pairs each key with a getter and a setter; a null setter marks a key that is only read. The
// functions receive the node as an argument, so one table serves all nodes. Subclasses look in
// their own tables first and can thus replace entries.
const GrammarNode::Keys<StructureElementNode> &StructureElementNode::keyTable()
{
    using N = StructureElementNode;
    static const Keys<N> keys = {
        {QStringLiteral("name"), {[](const N &n) -> QVariant { return n.name(); },
                                  [](N &n, const QVariant &v) { n.setName(v.toString()); }}},
        {QStringLiteral("description"),
         {[](const N &n) -> QVariant {
              HSTRING d = nullptr;
              return n.m_element && StructureElementQueryDescription(n.m_element, &d) == RC_SUCCESS && d
                         ? text(d) : QString(QLatin1String(""));
          },
          [](N &n, const QVariant &v) {
              EngineString d = EngineString::fromQString(v.toString());
              n.write(QStringLiteral("description"), [&] { return StructureElementSetDescription(n.m_element, d.handle()); });
          }}},
        {QStringLiteral("type"), {[](const N &n) -> QVariant { return n.type(); }, nullptr}},
        {QStringLiteral("displayValue"), {[](const N &n) -> QVariant {
              static const QHash<int, const char *> titles = {
                  {ELEMENT_NONE, "None"},     {ELEMENT_BINARY, "Binary"},
                  {ELEMENT_NUMBER, "Number"}, {ELEMENT_OFFSET, "Offset"},
                  {ELEMENT_STRING, "String"}, {ELEMENT_STRUCTURE, "Structure"},
                  {ELEMENT_STRUCTURE_REF, "Structure Ref"}};
              const char *title = titles.value(n.type());
              // A kind missing from the titles gives an invalid value; the custom and
              // grammar-reference nodes supply their titles in their own tables. Translation
              // happens on each read, not when the table is built.
              return title ? QVariant(QCoreApplication::translate("Localizable", title)) : QVariant();
          }, nullptr}},
        {QStringLiteral("disabled"),
         {[](const N &n) -> QVariant { return n.disabled(); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("disabled"), [&] { return StructureElementSetDisabled(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("hasParent"), {[](const N &n) -> QVariant { return bool(n.parent()); }, nullptr}},
        {QStringLiteral("length"), {[](const N &n) -> QVariant { return n.length(); },
                                    [](N &n, const QVariant &v) { n.setLength(v); }}},
        {QStringLiteral("lengthUnit"),
         {[](const N &n) -> QVariant { return n.lengthUnit(); },
          [](N &n, const QVariant &v) { n.bracket({QStringLiteral("lengthOptions")}, [&] { return StructureElementSetLengthUnit(n.m_element, v.toInt()); }); }}},
        {QStringLiteral("lengthInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_element, StructureElementQueryLengthInherited); },
          [](N &n, const QVariant &v) {
              // Switching inheritance can change which length and unit apply, so all three
              // dependent keys are announced together.
              n.bracket({QStringLiteral("lengthEnabled"), QStringLiteral("lengthUnit"), QStringLiteral("length")},
                        [&] { return StructureElementSetLengthInherited(n.m_element, v.toBool()); });
          }}},
        {QStringLiteral("lengthEnabled"), {[](const N &) -> QVariant { return true; }, nullptr}},
        {QStringLiteral("repeatMin"),
         {[](const N &n) -> QVariant {
              int64_t number = 1;
              HSTRING e = nullptr;
              if (n.m_element)
                  succeeded(StructureElementQueryRepeatMin(n.m_element, &number, &e, nullptr), __LINE__);
              // The number starts at 1, which is also what is shown without an element. An
              // expression, if present, is shown instead.
              return e ? text(e) : QString::number(number);
          },
          [](N &n, const QVariant &v) {
              EngineString e = EngineString::fromQString(v.toString());
              // The text is handed over as an expression even if it is a plain number: "3" arrives
              // as the expression "3" with 0 in the number's place.
              n.write(QStringLiteral("repeatMin"), [&] { return StructureElementSetRepeatMin(n.m_element, 0, e.handle()); });
          }}},
        {QStringLiteral("repeatMinInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_element, StructureElementQueryRepeatMinInherited); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("repeatMinInherited"), [&] { return StructureElementSetRepeatMinInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("repeatMax"),
         {[](const N &n) -> QVariant {
              int64_t number = 1;
              HSTRING e = nullptr;
              if (n.m_element)
                  succeeded(StructureElementQueryRepeatMax(n.m_element, &number, &e, nullptr), __LINE__);
              // The order of the tests matters: expression first, then -1 as the word for
              // unlimited, then the plain number.
              return e ? text(e) : number == -1 ? unlimitedString() : QString::number(number);
          },
          [](N &n, const QVariant &v) {
              // Reverses the getter: the translated word is sent as -1 without an expression,
              // while "8" is sent as 0 with the expression "8".
              const bool unlimited = v.toString() == unlimitedString();
              EngineString e = EngineString::fromQString(v.toString());
              n.write(QStringLiteral("repeatMax"), [&] {
                  return StructureElementSetRepeatMax(n.m_element, unlimited ? -1 : 0, unlimited ? nullptr : e.handle());
              });
          }}},
        {QStringLiteral("repeatMaxInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_element, StructureElementQueryRepeatMaxInherited); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("repeatMaxInherited"), [&] { return StructureElementSetRepeatMaxInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("mustMatch"),
         {[](const N &n) -> QVariant { return flag(n.m_element, StructureElementQueryMustMatch); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("mustMatch"), [&] { return StructureElementSetMustMatch(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("strokeColor"),
         {[](const N &n) -> QVariant { return colorValue(n.m_element, StructureElementQueryStrokeColor, BlackRgbColor); },
          [](N &n, const QVariant &v) { n.writeColor(QStringLiteral("strokeColor"), n.m_element, StructureElementSetStrokeColor, v); }}},
        {QStringLiteral("fillColor"),
         {[](const N &n) -> QVariant { return colorValue(n.m_element, StructureElementQueryFillColor, WhiteRgbColor); },
          [](N &n, const QVariant &v) { n.writeColor(QStringLiteral("fillColor"), n.m_element, StructureElementSetFillColor, v); }}},
        {QStringLiteral("strokeColorInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_element, StructureElementQueryStrokeColorInherited); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("strokeColorInherited"), [&] { return StructureElementSetStrokeColorInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("fillColorInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_element, StructureElementQueryFillColorInherited); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("fillColorInherited"), [&] { return StructureElementSetFillColorInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("value"),
         {[](const N &n) -> QVariant {
              EXPEVAL *e = nullptr;
              HSTRING t = nullptr;
              const int kind = n.type();
              // Only number and offset elements are asked for a value. The tests run from left to
              // right, so the evaluator is used only after the query has delivered one.
              if ((kind != ELEMENT_NUMBER && kind != ELEMENT_OFFSET) ||
                  StructureElementQueryValue(n.m_element, &e) != RC_SUCCESS || !e ||
                  ExpressionEvaluatorQueryExpression(e, &t) != RC_SUCCESS || !t)
                  return QString(QLatin1String(""));
              return text(t);
          },
          [](N &n, const QVariant &v) {
              const int kind = n.type();
              // For other kinds the write is dropped before it reaches the engine, matching the
              // getter.
              if (kind != ELEMENT_NUMBER && kind != ELEMENT_OFFSET)
                  return;
              EngineString e = EngineString::fromQString(v.toString());
              n.write(QStringLiteral("value"), [&] { return StructureElementSetValue(n.m_element, e.handle()); });
          }}},
        {QStringLiteral("valueInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_element, StructureElementQueryValueInherited); },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("valueInherited"), [&] { return StructureElementSetValueInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("displayType"), {[](const N &n) -> QVariant { return n.displayType(); },
                                         [](N &n, const QVariant &v) { n.setDisplayType(v.toInt()); }}},
        {QStringLiteral("fixedValuesInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_element, StructureElementQueryFixedValuesInherited); },
          [](N &n, const QVariant &v) {
              n.bracket({QStringLiteral("fixedValuesInherited")}, [&] { return StructureElementSetFixedValuesInherited(n.m_element, v.toBool()); });
          }}},
        {QStringLiteral("isEditable"), {[](const N &) -> QVariant { return true; }, nullptr}},
        {QStringLiteral("isLeaf"), {[](const N &n) -> QVariant { return n.countOfChildren() == 0; }, nullptr}},
        {QStringLiteral("icon"), {[](const N &) -> QVariant { return GrammarIcons::named(QStringLiteral("StructureElement")); }, nullptr}},
    };
    return keys;
}

QVariant StructureElementNode::value(const QString &key) const
{
    QVariant out;
    if (lookUp(keyTable(), *this, key, &out))
        return out;
    return GrammarNode::value(key);
}

bool StructureElementNode::setValue(const QString &key, const QVariant &value)
{
    const int assigned = assign(keyTable(), *this, key, value);
    // A key this table does not know goes to GrammarNode, the last stop after any subclass table
    // and this one.
    return assigned < 0 ? GrammarNode::setValue(key, value) : assigned == 1;
}

// Translates the engine's change codes into property keys. A code without an entry gives an empty
// list and so no notice. Some keys, such as "endian" or "minValue", are not in this class's table,
// and codes 26 and 28 both lead to "fixedValues".
QStringList StructureElementNode::keysForChange(STRUCTURE_ELEMENT_CHANGE change)
{
    static const QHash<int, QStringList> keys = {
        {1, {QStringLiteral("description")}}, {2, {QStringLiteral("disabled")}},
        {3, {QStringLiteral("displayType")}}, {11, {QStringLiteral("encoding")}},
        {13, {QStringLiteral("endian")}}, {15, {QStringLiteral("followNullReference")}},
        {16, {QStringLiteral("length")}}, {18, {QStringLiteral("name")}},
        {21, {QStringLiteral("parent")}}, {22, {QStringLiteral("masks")}},
        {23, {QStringLiteral("mustMatch")}}, {24, {QStringLiteral("minValue")}},
        {25, {QStringLiteral("maxValue")}}, {26, {QStringLiteral("fixedValues")}},
        {28, {QStringLiteral("fixedValues")}}, {30, {QStringLiteral("repeatMin")}},
        {31, {QStringLiteral("repeatMax")}}, {32, {QStringLiteral("signedType")}},
        {34, {QStringLiteral("fillColor")}}, {37, {QStringLiteral("scriptEngine")}},
        {38, {QStringLiteral("stringType")}}, {39, {QStringLiteral("strokeColor")}},
        {45, {QStringLiteral("relativeToNodeIndex")}}, {48, {QStringLiteral("unused")}},
        {49, {QStringLiteral("value")}},
    };
    return keys.value(change);
}

// Finds the node through the element's wrapper and passes the change on under its keys: code 16
// with willChange true becomes a notice for "length" with true. An element without a node is
// skipped. The result is 0 on either path, so a change is not refused here.
RC StructureElementNode::changeCallback(STRUCTURE_ELEMENT *element, bool willChange,
                                        STRUCTURE_ELEMENT_CHANGE change)
{
    void *wrapper = nullptr;
    if (StructureElementQueryWrapper(element, &wrapper) != RC_SUCCESS || !wrapper)
        return 0;
    if (auto *node = qobject_cast<StructureElementNode *>(static_cast<EngineWrapper *>(wrapper)))
        for (const QString &key : keysForChange(change))
            node->engineNotice(key, willChange);
    return 0;
}
