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

/* ValueQueryNumberString of a plain number (nothing written for a boolean). */
RC ValueFormatPlainNumber(VALUE_TYPE type, uint64_t bits, uint32_t validBits,
                          NUMBER_DISPLAY_TYPE display, char *buffer, size_t size);

/* ValueCompare of value against a plain number. */
int ValueComparePlainNumber(VALUE *value, VALUE_TYPE type, uint64_t bits);
