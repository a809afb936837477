// FixedValue: a fixed value of an element (or of one of its masks). Its changes are
// announced to the element, so that the grammar records one change; its text colour comes
// from a decider (the mask it belongs to) when it has one.
#pragma once
#include <QColor>
#include <QPointer>

#include <functional>

#include "element.h"
#include "grammar/BitMask.h"
#include "grammar/DataValue.h"


class FixedValue : public DataValue {
    Q_OBJECT
public:
    // The value's registered wrapper, else a new one; none for a null value.
    static NodeRef<FixedValue> forHandle(VALUE *value, STRUCTURE_ELEMENT *element);

    void setName(const QString &name);
    // Refused with a beep when the text is not a number in the element's display.
    bool setValue(const QVariant &input);
    int displayType() const override;
    QColor textColor() const;
    void setTextColorDecider(BitMask *mask) { m_decider = mask; }
    STRUCTURE_ELEMENT *element() const { return m_element; }

protected:
    FixedValue(VALUE *value, STRUCTURE_ELEMENT *element);
    ~FixedValue() override;
    // Runs store between the element's notices of its fixed values; false after a failure.
    bool storeInElement(const std::function<bool()> &store);

private:
    // The grammar-about-to-change hook, then the element's will notice of change.
    // False: the edit is refused (a parse over the grammar goes on).
    bool elementWillChange(STRUCTURE_ELEMENT_CHANGE change) const;

    STRUCTURE_ELEMENT *m_element = nullptr;
    QPointer<BitMask> m_decider;
};
