/*
** mask: masks, named groups of bits in the value of a number element.
**
** A MASK holds a 64-bit bit mask, a name (own copy), a description (a reference to the
** caller's string) and a list of fixed values, each a VALUE whose name names the pattern and
** whose unsigned number is the bit pattern in its place within the element. The mask owns one
** reference per fixed value. A wrapper (the interface object that stands for the mask) is
** handed to its release function when it is replaced and when the mask goes. Masks send no
** change notices; whoever changes a mask announces it. Reference-counted with a plain
** counter, no lock: one thread at a time, with the grammar the mask belongs to. Query
** operations hand out borrowed handles. Failures are traced from "c/mask".
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "error.h"
#include "strutil.h"
#include "value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _MASK MASK; /* opaque; defined in mask.cpp */

/* A new mask: no name, description or wrapper, value 0, no fixed values. RC_OUT_OF_MEMORY. */
RC MaskCreate(MASK **mask);
/* A new mask with source's name (copied), value, description (shared) and a copy of every
** fixed value; no wrapper. A failing fixed-value copy hands out the mask with the values
** copied so far together with the failure code. RC_INVALID_PARAMETER for a null source. */
RC MaskCreateCopy(MASK **mask, MASK *source);
/* Adds a reference and hands out the same handle. RC_INVALID_PARAMETER for null. */
RC MaskCreateReference(MASK **reference, MASK *mask);
/* Drops a reference; the last releases the strings, hands the wrapper to its release function
** (a failure is traced and the release goes on) and releases the fixed values.
** RC_INVALID_PARAMETER for null. */
RC MaskDestroy(MASK *mask);
/* MaskDestroy as the destroy callback of mask lists; a failure is traced. */
RC MaskDestroyCallback(void *mask);

/* Stores a copy of name (null only clears). */
RC MaskSetName(MASK *mask, HSTRING name);
RC MaskQueryName(MASK *mask, HSTRING *name);
/* Keeps a reference to description (null only clears); a failing release of the old one is
** returned, the description being null then. */
RC MaskSetDescription(MASK *mask, HSTRING description);
RC MaskQueryDescription(MASK *mask, HSTRING *description);
RC MaskSetValue(MASK *mask, uint64_t value);
RC MaskQueryValue(MASK *mask, uint64_t *value);

/* Appends value, taking over the caller's reference. RC_OUT_OF_MEMORY: not appended, the
** reference stays the caller's. */
RC MaskAddFixedValue(MASK *mask, VALUE *value);
/* Appends a value named "<unnamed>": 1 on an empty mask, else twice the last fixed value
** (unsigned, so that 2^63 is followed by 0). Its valid bits are not set. */
RC MaskAddFixedValueDefault(MASK *mask);
/* Releases the fixed value at index; RC_OUT_OF_RANGE outside 0 to count - 1. */
RC MaskRemoveFixedValue(MASK *mask, int32_t index);
RC MaskQueryFixedValueCount(MASK *mask, int32_t *count);
/* The fixed value at index (borrowed); RC_OUT_OF_RANGE outside 0 to count - 1. */
RC MaskQueryFixedValueByIndex(MASK *mask, int32_t index, VALUE **value);
/* Sets the valid bits of every fixed value in order; the first failure (a count below 0 or
** above 64: RC_INVALID_PARAMETER) is returned and the later values keep theirs. */
RC MaskSetSignificantBits(MASK *mask, int32_t bits);

/* Hands a stored wrapper to the stored release function (a failure is only traced), then
** stores the new pair. Always 0. */
RC MaskSetWrapper(MASK *mask, void *wrapper, FNWRAPPERRELEASE release);
RC MaskQueryWrapper(MASK *mask, void **wrapper);

/* 0 when a and b count as equal: a's description (when it has one), the names, the values,
** and a's fixed values (when it has some) in order. */
int CompareMasks(MASK *a, MASK *b);

#ifdef __cplusplus
}
#endif
