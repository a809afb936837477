/*
 * Gives the interface a Qt object for an engine mask. The object holds its own references on the
 * mask and, when given, the element, and registers itself with the mask, so that forHandle can
 * return the same object the next time the mask turns up. The destructor takes back the
 * registration first and then the references. The fixed values it hands out are given this object
 * to decide their text colour.
 */
#include "grammar/BitMask.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>

#include "grammar/FixedValue.h"
#include "shell/EngineString.h"
#include "trace.h"

static const char kSource[] = "ui/grammar/BitMask";

BitMask::BitMask(MASK *mask, STRUCTURE_ELEMENT *element)
{
    if (MaskCreateReference(&m_mask, mask) != RC_SUCCESS) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return;
    }
    if (element && StructureElementCreateReference(&m_element, element) != RC_SUCCESS)
        TRACE_RC(RC_INVALID_PARAMETER);
    // Registered without a count, as a value's wrapper is (see DataValue).
    MaskSetWrapper(m_mask, static_cast<EngineWrapper *>(this), nullptr);
}

BitMask::~BitMask()
{
    void *wrapper = nullptr;
    // Cleared only while it still names this object, so a registration made later by another
    // wrapper survives.
    if (m_mask && MaskQueryWrapper(m_mask, &wrapper) == RC_SUCCESS &&
        wrapper == static_cast<EngineWrapper *>(this))
        MaskSetWrapper(m_mask, nullptr, nullptr);
    if (m_mask && MaskDestroy(m_mask) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_mask, "MaskDestroy");
    if (m_element && StructureElementDestroy(m_element) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_element, "StructureElementDestroy");
}

NodeRef<BitMask> BitMask::inStructureElement(STRUCTURE_ELEMENT *element)
{
    MASK *mask = nullptr;
    if (const RC rc = MaskCreate(&mask); rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return {};
    }
    NodeRef<BitMask> node = NodeRef<BitMask>::adopt(new BitMask(mask, element));
    // The wrapper's constructor took its own reference, so the one from MaskCreate is given back
    // here; without this the mask would outlive its wrapper.
    if (MaskDestroy(mask) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(mask, "MaskDestroy");
    node->setName(QCoreApplication::translate("Localizable", "<unnamed>"));
    return node;
}

NodeRef<BitMask> BitMask::forHandle(MASK *mask, STRUCTURE_ELEMENT *element)
{
    if (!mask) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return {};
    }
    void *wrapper = nullptr;
    // The pointer was registered as an EngineWrapper and has to be cast back from void to that
    // same type before qobject_cast can test for a BitMask.
    if (MaskQueryWrapper(mask, &wrapper) == RC_SUCCESS && wrapper)
        if (auto *existing = qobject_cast<BitMask *>(static_cast<EngineWrapper *>(wrapper)))
            return NodeRef<BitMask>(existing);
    return NodeRef<BitMask>::adopt(new BitMask(mask, element));
}

QString BitMask::name() const
{
    HSTRING name = nullptr;
    if (!m_mask || MaskQueryName(m_mask, &name) != RC_SUCCESS || !name)
        return QCoreApplication::translate("Localizable", "<unnamed>");
    return EngineString::toQString(name);
}

void BitMask::setName(const QString &name)
{
    EngineString engineName = EngineString::fromQString(name);
    if (const RC rc = MaskSetName(m_mask, engineName.handle()); rc != RC_SUCCESS)
        TRACE_RC(rc);
}

uint64_t BitMask::value() const
{
    uint64_t bits = 0;
    if (m_mask)
        MaskQueryValue(m_mask, &bits);
    return bits;
}

void BitMask::setValue(uint64_t bits)
{
    if (const RC rc = MaskSetValue(m_mask, bits); rc != RC_SUCCESS)
        TRACE_RC(rc);
}

QColor BitMask::textColorForNumber(uint64_t number) const
{
    const uint64_t mask = value();
    // The OR exceeds the mask exactly when number has a bit outside it: for mask 0x0F, 0x12 gives
    // 0x1F and is red, while 0x05 gives 0x0F and keeps the palette's colour.
    if ((number | mask) > mask)
        return QColor(Qt::red);
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

int BitMask::countOfFixedValues() const
{
    int32_t count = 0;
    if (m_mask)
        MaskQueryFixedValueCount(m_mask, &count);
    return count;
}

NodeRef<FixedValue> BitMask::objectInFixedValuesAtIndex(int index)
{
    VALUE *value = nullptr;
    if (!m_mask || MaskQueryFixedValueByIndex(m_mask, index, &value) != RC_SUCCESS) {
        TraceHigh(nullptr, kSource, __LINE__, "No fixed value at index '%d'", index);
        return {};
    }
    NodeRef<FixedValue> fixed = FixedValue::forHandle(value, m_element);
    fixed->setTextColorDecider(this);
    return fixed;
}
