// BitMask: the wrapper of an engine mask of a number element (its registered wrapper): name,
// the mask bits and the fixed values, those that do not fit the mask drawn in red.
#pragma once
#include <QColor>

#include "element.h"
#include "grammar/NodeRef.h"
#include "mask.h"
#include "shell/EngineWrapper.h"

class FixedValue;

class BitMask : public EngineWrapper {
    Q_OBJECT
public:
    // A new mask "<unnamed>" for element.
    static NodeRef<BitMask> inStructureElement(STRUCTURE_ELEMENT *element);
    // The mask's registered wrapper, else a new one; none for a null mask.
    static NodeRef<BitMask> forHandle(MASK *mask, STRUCTURE_ELEMENT *element);

    MASK *handle() const { return m_mask; }
    STRUCTURE_ELEMENT *element() const { return m_element; }
    QString name() const;
    void setName(const QString &name);
    uint64_t value() const;
    void setValue(uint64_t bits);
    QColor textColorForNumber(uint64_t number) const;
    int countOfFixedValues() const;
    NodeRef<FixedValue> objectInFixedValuesAtIndex(int index);

protected:
    BitMask(MASK *mask, STRUCTURE_ELEMENT *element);
    ~BitMask() override;

private:
    MASK *m_mask = nullptr;
    STRUCTURE_ELEMENT *m_element = nullptr;
};
