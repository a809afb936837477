/*
** valuepriv: what the engine's own modules know of values beyond value.h.
*/
#pragma once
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
