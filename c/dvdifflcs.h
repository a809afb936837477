/*
** dvdifflcs: diff algorithm 6: the longest common subsequence by full table.
**
** Fills a diff that the caller has reset; reads both arrays through views of its own, which it
** releases before it returns. No state between calls.
*/
#pragma once
#include "dvdiff.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds the (lenR + 1) x (lenC + 1) table of 4-byte cells and walks it back. A table above
** 256 MiB (or one whose size overflows) is refused with RC_OUT_OF_MEMORY and no entries. */
RC DiffCompareLcs(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate,
                  FNDIFFPROGRESS progress, void *context);

#ifdef __cplusplus
}
#endif
