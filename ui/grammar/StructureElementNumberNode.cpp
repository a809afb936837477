/*
 * Presents a number element of the engine's grammar as a node whose properties are read and
 * written by string key. Both value and setValue try this class's key table first and fall back to
 * StructureElementNode for keys it lacks. Getters ask the engine each time and keep no copy, while
 * setters wrap the engine call in write or bracket so that the affected keys are announced.
 * Minimum and maximum share one reader and one writer, chosen by a bool, and their texts pass
 * through a FixedValue wrapped around the engine's record.
 */
#include "grammar/StructureElementNumberNode.h"

#include <QCoreApplication>

#include "elementnumber.h"
#include "grammar/BitMask.h"
#include "grammar/FixedValue.h"
#include "grammar/UserAlerts.h"
#include "shell/EngineString.h"
#include "trace.h"
#include "grammar/GrammarIcons.h"

static const char kSource[] = "ui/grammar/StructureElementNumberNode";

namespace {

// Shared getter for the inherited switches whose query has this signature. A null element gives
// false without the query being called, because the && stops first.
bool flag(STRUCTURE_ELEMENT *e, RC (*query)(STRUCTURE_ELEMENT *, bool *))
{
    bool value = false;
    if (e && query(e, &value) != RC_SUCCESS)
        TraceFailure(kSource, __LINE__, RC_INVALID_PARAMETER);
    return value;
}

} // namespace

NodeRef<StructureElementNumberNode> StructureElementNumberNode::forHandle(STRUCTURE_ELEMENT *element)
{
    // Reuses the registered wrapper if it is of this class and otherwise makes a new node; a null
    // element gives an empty reference. The element's kind is not looked at here, so the caller
    // has to pass a number element.
    return typedForHandle<StructureElementNumberNode>(element);
}

NodeRef<StructureElementNumberNode> StructureElementNumberNode::create(const QString &name)
{
    // The node comes fresh from new, so it is adopted, as in typedForHandle; the plain NodeRef
    // constructor is used there for a node that already exists. The new element belongs to no
    // structure yet.
    return NodeRef<StructureElementNumberNode>::adopt(
        new StructureElementNumberNode(ELEMENT_NUMBER, name));
}

// Takes either a plain number or an expression, told apart by the variant's type and not by its
// content. The integer 8 is sent as length 8 with no expression, while the string "8" is sent as
// an expression with length 0. The current unit is read first and passed back, so changing the
// length leaves the unit as it was.
void StructureElementNumberNode::setLength(const QVariant &length)
{
    const LENGTH_UNIT unit = lengthUnit();
    const QString key = QStringLiteral("length");
    if (length.typeId() != QMetaType::QString) {
        write(key, [&] { return StructureElementNumberSetLength(m_element, length.toLongLong(), nullptr, unit); });
        return;
    }
    // A rejected expression ends in a beep before write is reached, so the old length stays and
    // nothing is announced.
    if (!checkExpression(length.toString())) {
        UserAlerts::current().beep();
        return;
    }
    // The engine string needs a named local: the lambda takes its handle by reference, and the
    // string must live until write has run the call.
    EngineString expression = EngineString::fromQString(length.toString());
    write(key, [&] { return StructureElementNumberSetLength(m_element, 0, expression.handle(), unit); });
}

int StructureElementNumberNode::displayType() const
{
    NUMBER_DISPLAY_TYPE display = 0;
    if (m_element)
        succeeded(StructureElementNumberQueryDisplay(m_element, &display), __LINE__);
    // The engine's 0 is reported as decimal, so callers get a usable display even without an
    // element.
    return display == 0 ? NUMBER_DISPLAY_DECIMAL : int(display);
}

void StructureElementNumberNode::setDisplayType(int display)
{
    // The base class picks the matching formatter before the engine is told. Limits and fixed
    // values are announced along with the change because their texts depend on the display.
    StructureElementNode::setDisplayType(display);
    bracket({QStringLiteral("fixedValues"), QStringLiteral("minValue"), QStringLiteral("maxValue")},
            [&] { return StructureElementNumberSetDisplay(m_element, display); });
}

// Reads the limit in force, inherited or not, since inheritance is not asked about here. Having no
// record is an ordinary case: it is traced as information and gives an empty string.
QString StructureElementNumberNode::limit(bool minimum) const
{
    VALUE *record = nullptr;
    if (m_element)
        succeeded(minimum ? StructureElementQueryMinValue(m_element, &record)
                          : StructureElementQueryMaxValue(m_element, &record),
                  __LINE__);
    if (!record) {
        TraceInfo(nullptr, kSource, __LINE__, minimum ? "No min value" : "No max value");
        return QString();
    }
    return FixedValue::forHandle(record, m_element)->value();
}

// Writes a limit in up to two steps: make sure the element has a record of its own, then put the
// text into that record. With an inherited minimum, for example, record stays null, so a new value
// is created, set on the element and only then filled.
void StructureElementNumberNode::setLimit(bool minimum, const QVariant &text)
{
    const QString key = minimum ? QStringLiteral("minValue") : QStringLiteral("maxValue");
    auto setRecord = [&](VALUE *value) {
        return write(key, [&] {
            return minimum ? StructureElementSetMinValue(m_element, value)
                           : StructureElementSetMaxValue(m_element, value);
        });
    };
    // Only an invalid variant clears the limit. An empty string is a valid variant and goes on to
    // be handled as text.
    if (!text.isValid()) {
        setRecord(nullptr);
        return;
    }
    // Only the element's own record is written; an inherited one is never touched.
    bool inherited = true;
    VALUE *record = nullptr;
    if (m_element) {
        // Because inherited starts as true, a query that fails without writing it counts as
        // inherited, and the existing record is left alone.
        succeeded(minimum ? StructureElementQueryMinValueInherited(m_element, &inherited)
                          : StructureElementQueryMaxValueInherited(m_element, &inherited),
                  __LINE__);
        if (!inherited)
            succeeded(minimum ? StructureElementQueryMinValue(m_element, &record)
                              : StructureElementQueryMaxValue(m_element, &record),
                      __LINE__);
    }
    // The value type decides how the text is read. It is fetched before any record is created, so
    // a failure here leaves the element unchanged.
    VALUE_TYPE type = VALUE_NONE;
    if (!m_element || !succeeded(StructureElementQueryValueType(m_element, &type), __LINE__))
        return;
    if (!record) {
        VALUE *created = nullptr;
        if (!succeeded(ValueCreate(&created), __LINE__))
            return;
        // The local value is released whether or not it was stored, as otherwise a refused one
        // would leak. The lines after this rely on the element keeping that same record alive once
        // it is set.
        const bool stored = setRecord(created);
        if (ValueDestroy(created) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(created, "ValueDestroy");
        if (!stored)
            return;
        record = created;
    }
    NodeRef<FixedValue> wrapper = FixedValue::forHandle(record, m_element);
    // The qualified name calls DataValue's version directly, bypassing any override in FixedValue.
    // The text is interpreted with the element's value type and current display.
    if (!wrapper->DataValue::setValue(text, int(type), displayType()))
        UserAlerts::current().beep();
    // The text went straight into the record and not through write, so the key is announced here.
    // For a new record this is needed as well, because setRecord ran before the text was in place.
    announce(key, false);
}

QString StructureElementNumberNode::minValue() const
{
    return limit(true);
}

void StructureElementNumberNode::setMinValue(const QVariant &text)
{
    setLimit(true, text);
}

QString StructureElementNumberNode::maxValue() const
{
    return limit(false);
}

void StructureElementNumberNode::setMaxValue(const QVariant &text)
{
    setLimit(false, text);
}

// Also supplies the value of the "masks" key, which is therefore a number and not a list. Without
// an element it stays 0.
int StructureElementNumberNode::countOfMasks() const
{
    int32_t count = 0;
    if (m_element)
        succeeded(StructureElementNumberQueryMaskCount(m_element, &count), __LINE__);
    return count;
}

NodeRef<BitMask> StructureElementNumberNode::objectInMasksAtIndex(int index) const
{
    MASK *mask = nullptr;
    // The range check comes first and also covers a missing element, whose count is 0, so the
    // engine is never queried with a null element. With three masks, indexes 0 to 2 pass and 3 is
    // traced and gives an empty reference.
    if (index < 0 || index >= countOfMasks() ||
        StructureElementNumberQueryMaskByIndex(m_element, index, &mask) != RC_SUCCESS || !mask) {
        TraceHigh(nullptr, kSource, __LINE__, "No mask at index '%d'", index);
        return {};
    }
    return BitMask::forHandle(mask, m_element);
}

void StructureElementNumberNode::addBitMask(BitMask *mask)
{
    // A null mask is handed on as a null handle, leaving it to the engine's return code whether
    // the call succeeds.
    write(QStringLiteral("masks"),
          [&] { return StructureElementNumberAddMask(m_element, mask ? mask->handle() : nullptr); });
}

void StructureElementNumberNode::replaceBitMask(BitMask *oldMask, BitMask *newMask)
{
    write(QStringLiteral("masks"), [&] {
        return StructureElementNumberReplaceMask(m_element, oldMask ? oldMask->handle() : nullptr,
                                                 newMask ? newMask->handle() : nullptr);
    });
}

const GrammarNode::Keys<StructureElementNumberNode> &StructureElementNumberNode::keyTable()
{
    using N = StructureElementNumberNode;
    // Built once, on first use, and shared by all nodes; the lambdas therefore capture nothing and
    // receive the node as an argument. An entry with nullptr in second place has no setter.
    // Getters may call value for other keys, since they run only after the table is complete.
    static const Keys<N> keys = {
        {QStringLiteral("numberType"),
         {[](const N &n) -> QVariant {
              NUMBER_TYPE t = 0;
              if (n.m_element)
                  succeeded(StructureElementNumberQueryType(n.m_element, &t), __LINE__);
              // An unset type, 0, reads as integer, and isFloat and lengthOptions build on this
              // because they go through value.
              return t == 0 ? NUMBER_INTEGER : t;
          },
          [](N &n, const QVariant &v) {
              // The keys listed are those that follow from the number type, so that views of them
              // are refreshed too.
              n.bracket({QStringLiteral("isFloat"), QStringLiteral("displayTypeEnabled"), QStringLiteral("length"),
                         QStringLiteral("lengthUnit"), QStringLiteral("lengthOptions")},
                        [&] { return StructureElementNumberSetType(n.m_element, v.toInt()); });
          }}},
        {QStringLiteral("numberTypeInherited"),
         {[](const N &n) -> QVariant {
              bool b = false;
              if (n.m_element)
                  succeeded(StructureElementNumberQueryTypeInherited(n.m_element, &b), __LINE__);
              return b;
          },
          [](N &n, const QVariant &v) { n.bracket({QStringLiteral("type")}, [&] { return StructureElementNumberSetTypeInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("isFloat"), {[](const N &n) -> QVariant { return n.value(QStringLiteral("numberType")).toInt() == NUMBER_FLOAT; }, nullptr}},
        {QStringLiteral("endian"),
         {[](const N &n) -> QVariant {
              ENDIAN_TYPE e = 0;
              if (n.m_element)
                  succeeded(StructureElementNumberQueryEndianess(n.m_element, &e), __LINE__);
              // Unlike the number type, a 0 is passed on here without being mapped to a default.
              return e;
          },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("endian"), [&] { return StructureElementNumberSetEndianess(n.m_element, v.toInt()); }); }}},
        {QStringLiteral("endianInherited"),
         {[](const N &n) -> QVariant {
              // The setter of this switch announces "endian", because turning inheritance on or
              // off can change the value in force.
              bool b = false;
              if (n.m_element)
                  succeeded(StructureElementNumberQueryEndianessInherited(n.m_element, &b), __LINE__);
              return b;
          },
          [](N &n, const QVariant &v) { n.bracket({QStringLiteral("endian")}, [&] { return StructureElementNumberSetEndianessInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("signedType"),
         {[](const N &n) -> QVariant {
              SIGNED_TYPE s = 0;
              if (n.m_element)
                  succeeded(StructureElementNumberQuerySigned(n.m_element, &s), __LINE__);
              return s;
          },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("signedType"), [&] { return StructureElementNumberSetSigned(n.m_element, v.toInt()); }); }}},
        {QStringLiteral("signedTypeInherited"),
         {[](const N &n) -> QVariant {
              bool b = false;
              if (n.m_element)
                  succeeded(StructureElementNumberQuerySignedInherited(n.m_element, &b), __LINE__);
              return b;
          },
          [](N &n, const QVariant &v) { n.bracket({QStringLiteral("signedType")}, [&] { return StructureElementNumberSetSignedInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("displayTypeInherited"),
         {[](const N &n) -> QVariant {
              bool b = false;
              if (n.m_element)
                  succeeded(StructureElementNumberQueryDisplayInherited(n.m_element, &b), __LINE__);
              return b;
          },
          [](N &n, const QVariant &v) {
              // Fixed values are announced as well, since a different display changes how they are
              // shown.
              n.bracket({QStringLiteral("displayType"), QStringLiteral("fixedValues")},
                        [&] { return StructureElementNumberSetDisplayInherited(n.m_element, v.toBool()); });
          }}},
        {QStringLiteral("displayTypeEnabled"), {[](const N &n) -> QVariant {
              // The display can be chosen only for a non-float number that does not inherit it. A
              // float gives false whatever the inheritance switch says.
              return !n.value(QStringLiteral("isFloat")).toBool() && !n.value(QStringLiteral("displayTypeInherited")).toBool();
          }, nullptr}},
        {QStringLiteral("minValue"), {[](const N &n) -> QVariant { return n.minValue(); },
                                      [](N &n, const QVariant &v) { n.setMinValue(v); }}},
        {QStringLiteral("maxValue"), {[](const N &n) -> QVariant { return n.maxValue(); },
                                      [](N &n, const QVariant &v) { n.setMaxValue(v); }}},
        {QStringLiteral("byteAlignment"),
         {[](const N &n) -> QVariant {
              BYTE_ALIGNMENT a = 0;
              if (n.m_element)
                  succeeded(StructureElementNumberQueryByteAlignment(n.m_element, &a), __LINE__);
              return a == 0 ? BYTE_ALIGNMENT_NO : a;
          },
          [](N &n, const QVariant &v) { n.write(QStringLiteral("byteAlignment"), [&] { return StructureElementNumberSetByteAlignment(n.m_element, v.toInt()); }); }}},
        {QStringLiteral("byteAlignmentInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_element, StructureElementNumberQueryByteAlignmentInherited); },
          [](N &n, const QVariant &v) { n.bracket({QStringLiteral("byteAlignment")}, [&] { return StructureElementNumberSetByteAlignmentInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("minValueInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_element, StructureElementQueryMinValueInherited); },
          [](N &n, const QVariant &v) { n.bracket({QStringLiteral("minValue")}, [&] { return StructureElementSetMinValueInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("maxValueInherited"),
         {[](const N &n) -> QVariant { return flag(n.m_element, StructureElementQueryMaxValueInherited); },
          [](N &n, const QVariant &v) { n.bracket({QStringLiteral("maxValue")}, [&] { return StructureElementSetMaxValueInherited(n.m_element, v.toBool()); }); }}},
        {QStringLiteral("lengthOptions"), {[](const N &n) -> QVariant {
              const bool bits = n.lengthUnit() == LENGTH_BIT;
              // The byte lists are the bit lists divided by 8: 24 bits appear as 3 bytes. Floats
              // lack the 8 and 24 bit sizes, so in bytes they offer 2, 4 and 8.
              if (n.value(QStringLiteral("numberType")).toInt() == NUMBER_INTEGER)
                  return bits ? QStringList{"8", "16", "24", "32", "64"} : QStringList{"1", "2", "3", "4", "8"};
              return bits ? QStringList{"16", "32", "64"} : QStringList{"2", "4", "8"};
          }, nullptr}},
        {QStringLiteral("displayValue"), {[](const N &) -> QVariant { return QCoreApplication::translate("Localizable", "Number"); }, nullptr}},
        {QStringLiteral("helpAnchor"), {[](const N &) -> QVariant { return QStringLiteral("Quilvar_GrammarNumberElement"); }, nullptr}},
        {QStringLiteral("icon"), {[](const N &) -> QVariant { return GrammarIcons::named(QStringLiteral("StructureElementNumber")); }, nullptr}},
        {QStringLiteral("masks"), {[](const N &n) -> QVariant { return n.countOfMasks(); }, nullptr}},
    };
    return keys;
}

QVariant StructureElementNumberNode::value(const QString &key) const
{
    QVariant out;
    // The own table is asked first, so a key present in both classes is answered here.
    if (lookUp(keyTable(), *this, key, &out))
        return out;
    return StructureElementNode::value(key);
}

bool StructureElementNumberNode::setValue(const QString &key, const QVariant &value)
{
    const int assigned = assign(keyTable(), *this, key, value);
    // A negative result means the key is not in this table, and the base class gets its turn.
    // Otherwise only 1 counts as success, and a 0 returns false without asking the base class.
    return assigned < 0 ? StructureElementNode::setValue(key, value) : assigned == 1;
}
