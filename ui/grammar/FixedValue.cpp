/*
 * Ties a fixed value to its element and brackets each edit with the element's notices. An edit
 * first passes elementWillChange, which can refuse it; then the value is written and the element
 * is told that the change is done. Without an element the value is written directly, with no
 * notices and no refusal.
 */
#include "grammar/FixedValue.h"

#include <QGuiApplication>
#include <QPalette>

#include "elementnumber.h"
#include "grammar/BitMask.h"
#include "grammar/GrammarNode.h"
#include "grammar/UserAlerts.h"
#include "trace.h"

static const char kSource[] = "ui/grammar/FixedValue";

enum { kNameChange = 27 };

FixedValue::FixedValue(VALUE *value, STRUCTURE_ELEMENT *element) : DataValue(value)
{
    // The reference taken here is given back in the destructor; a null element leaves m_element
    // null.
    if (element && StructureElementCreateReference(&m_element, element) != RC_SUCCESS)
        TRACE_RC(RC_INVALID_PARAMETER);
}

FixedValue::~FixedValue()
{
    if (m_element && StructureElementDestroy(m_element) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(m_element, "StructureElementDestroy");
}

NodeRef<FixedValue> FixedValue::forHandle(VALUE *value, STRUCTURE_ELEMENT *element)
{
    if (!value) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return {};
    }
    void *wrapper = nullptr;
    if (ValueQueryWrapper(value, &wrapper) == RC_SUCCESS && wrapper)
        if (auto *existing = qobject_cast<FixedValue *>(static_cast<EngineWrapper *>(wrapper)))
            return NodeRef<FixedValue>(existing);
    return NodeRef<FixedValue>::adopt(new FixedValue(value, element));
}

bool FixedValue::elementWillChange(STRUCTURE_ELEMENT_CHANGE change) const
{
    // A failed grammar query does not refuse the edit: the hook is skipped and the will notice
    // still goes out.
    GRAMMAR *grammar = nullptr;
    if (StructureElementQueryGrammar(m_element, &grammar) == RC_SUCCESS
        && !GrammarNode::grammarAboutToChange(grammar))
        return false;
    StructureElementWillChange(m_element, change);
    return true;
}

void FixedValue::setName(const QString &name)
{
    if (m_element && !elementWillChange(kNameChange))
        return;
    DataValue::setName(name);
    if (m_element)
        StructureElementDidChange(m_element, kNameChange);
}

bool FixedValue::storeInElement(const std::function<bool()> &store)
{
    if (m_element && !elementWillChange(ELEMENT_CHANGE_FIXED_VALUES))
        return false;
    const bool stored = store();
    // Sent even when store failed, since the will notice is already out and the two must pair.
    if (m_element)
        StructureElementDidChange(m_element, ELEMENT_CHANGE_FIXED_VALUES);
    return stored;
}

bool FixedValue::setValue(const QVariant &input)
{
    const bool stored = storeInElement([&] { return DataValue::setValue(input, type(), displayType()); });
    // The beep covers a refused edit as well as a failed store, as both come back false.
    if (!stored)
        UserAlerts::current().beep();
    return stored;
}

int FixedValue::displayType() const
{
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NOT_SET;
    if (m_element)
        StructureElementNumberQueryDisplay(m_element, &display);
    return int(display);
}

QColor FixedValue::textColor() const
{
    // A QPointer turns null when its mask is deleted, and the palette colour is used again.
    if (m_decider) {
        uint64_t number = 0;
        ValueQueryNumberUnsigned(handle(), &number);
        return m_decider->textColorForNumber(number);
    }
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}
