// FixedIntValue: a fixed value read and written as a signed or an unsigned 64-bit number.
#pragma once
#include "grammar/FixedValue.h"

class FixedIntValue : public FixedValue {
    Q_OBJECT
public:
    // The value's registered wrapper when it is one of these, else a new one registered in
    // its place; none for a null value.
    static NodeRef<FixedIntValue> forHandle(VALUE *value, STRUCTURE_ELEMENT *element);

    int64_t signedIntValue() const;
    void setSignedIntValue(int64_t number);
    uint64_t unsignedIntValue() const;
    // Makes the value an unsigned number of these bits.
    void setUnsignedIntValue(uint64_t bits);

protected:
    using FixedValue::FixedValue;
    ~FixedIntValue() override = default;
};
