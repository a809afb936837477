/*
** valuepriv: what the engine's own modules know of values beyond value.h.
*/
#pragma once
#include <cstring>

#include "value.h"

/* A value that is a number and nothing else (no name, description, wrapper or data): true
** with its type, number slot and valid bits; false for any other value. */
bool ValueQueryPlainNumber(const VALUE *value, VALUE_TYPE *type, uint64_t *bits,
                           uint32_t *validBits);

/* A new value of the plain number that ValueQueryPlainNumber gave. */
RC ValueCreatePlainNumber(VALUE **value, VALUE_TYPE type, uint64_t bits, uint32_t validBits);

/* Makes a plain number value (ValueQueryPlainNumber true) that plain number. */
void ValueSetPlainNumber(VALUE *value, VALUE_TYPE type, uint64_t bits, uint32_t validBits);

/* A value that is binary data and nothing else (no name, description, wrapper, number or
** string): true with its bytes; false for any other value. */
bool ValueQueryPlainData(const VALUE *value, const uint8_t **bytes, uint64_t *count);

/* A value that is a string and nothing else (no name, description, wrapper, number or data):
** true with its string (borrowed); false for any other value, also one without a string. */
bool ValueQueryPlainString(const VALUE *value, HSTRING *string);

/* Whether someone besides the caller holds a reference to value. */
bool ValueQueryShared(const VALUE *value);

/* ValueQueryNumberString of a plain number (nothing written for a boolean). */
RC ValueFormatPlainNumber(VALUE_TYPE type, uint64_t bits, uint32_t validBits,
                          NUMBER_DISPLAY_TYPE display, char *buffer, size_t size);

/* ValueCompare of value against a plain number. */
int ValueComparePlainNumber(VALUE *value, VALUE_TYPE type, uint64_t bits);

/* A value that is a number, whatever else it holds: true with its type and number slot. */
bool ValueQueryNumberSlot(const VALUE *value, VALUE_TYPE *type, uint64_t *bits);

/* ValueCompare of two numbers given by their types (unsigned, signed or float) and number
** slots: the sign of a against b. */
inline int ValueCompareNumberSlots(VALUE_TYPE aType, uint64_t a, VALUE_TYPE bType, uint64_t b)
{
    if (aType == VALUE_NUMBER_FLOAT || bType == VALUE_NUMBER_FLOAT) {
        const auto asDouble = [](VALUE_TYPE type, uint64_t bits) {
            double number = 0;
            if (type == VALUE_NUMBER_FLOAT)
                std::memcpy(&number, &bits, sizeof number);
            else
                number = type == VALUE_NUMBER_SIGNED ? double(int64_t(bits)) : double(bits);
            return number;
        };
        const double x = asDouble(aType, a), y = asDouble(bType, b);
        return x > y ? 1 : x < y ? -1 : 0;
    }
    const bool aNegative = aType == VALUE_NUMBER_SIGNED && int64_t(a) < 0;
    const bool bNegative = bType == VALUE_NUMBER_SIGNED && int64_t(b) < 0;
    if (aNegative != bNegative)
        return aNegative ? -1 : 1;
    if (aNegative)
        return int64_t(a) < int64_t(b) ? -1 : int64_t(a) > int64_t(b) ? 1 : 0;
    return a < b ? -1 : a > b ? 1 : 0;
}
