/*
 * Reads and writes a fixed value's number as signed or unsigned 64 bits straight through the
 * engine value, with no copy kept here. Both setters go through the base class's storeInElement,
 * so the element gets its notices around the write, and changed is emitted only after a successful
 * store.
 */
#include "grammar/FixedIntValue.h"

#include "trace.h"

static const char kSource[] = "ui/grammar/FixedIntValue";

NodeRef<FixedIntValue> FixedIntValue::forHandle(VALUE *value, STRUCTURE_ELEMENT *element)
{
    if (!value) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return {};
    }
    void *wrapper = nullptr;
    // A registered wrapper of another class fails the cast, and a FixedIntValue is then made in
    // its place.
    if (ValueQueryWrapper(value, &wrapper) == RC_SUCCESS && wrapper)
        if (auto *existing = qobject_cast<FixedIntValue *>(static_cast<EngineWrapper *>(wrapper)))
            return NodeRef<FixedIntValue>(existing);
    return NodeRef<FixedIntValue>::adopt(new FixedIntValue(value, element));
}

int64_t FixedIntValue::signedIntValue() const
{
    // Without a handle the result is 0.
    int64_t number = 0;
    if (handle())
        TraceSucceeded(kSource, __LINE__, ValueQueryNumberSigned(handle(), &number));
    return number;
}

uint64_t FixedIntValue::unsignedIntValue() const
{
    uint64_t number = 0;
    if (handle())
        TraceSucceeded(kSource, __LINE__, ValueQueryNumberUnsigned(handle(), &number));
    return number;
}

void FixedIntValue::setSignedIntValue(int64_t number)
{
    if (storeInElement([&] { return TraceSucceeded(kSource, __LINE__, ValueSetNumberSigned(handle(), number)); }))
        emit changed(QStringLiteral("value"));
}

void FixedIntValue::setUnsignedIntValue(uint64_t bits)
{
    if (storeInElement([&] { return TraceSucceeded(kSource, __LINE__, ValueSetNumberUnsigned(handle(), bits)); }))
        emit changed(QStringLiteral("value"));
}
