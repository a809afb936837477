/*
** dvdiffcipr: diff algorithm 4: a bit-parallel longest common subsequence.
**
** Fills a diff that the caller has reset; reads both arrays through views of its own, which it
** releases before it returns. No state between calls.
*/
#pragma once
#include "dvdiff.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The same runs as algorithm 6 from one bit per cell (rows of 64-bit words). Rows above
** 256 MiB in all are refused with RC_OUT_OF_MEMORY and no entries. */
RC DiffCompareBitVector(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate,
                        FNDIFFPROGRESS progress, void *context);

#ifdef __cplusplus
}
#endif
