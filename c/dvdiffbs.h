/*
** dvdiffbs: diff algorithm 2: a suffix-sort matcher.
**
** Fills a diff that the caller has reset; reads both arrays through views of its own, which it
** releases before it returns. No state between calls.
*/
#pragma once
#include "dvdiff.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sorts the suffixes of the reference ((lenR + 1) eight-byte cells per working array), takes
** for each candidate position the longest reference match at or after the reference position
** reached, and emits matches of at least 8 bytes as equal runs in order and the gaps as
** changed runs. Finds moved and repeated blocks. */
RC DiffCompareSuffixSort(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate,
                         FNDIFFPROGRESS progress, void *context);

#ifdef __cplusplus
}
#endif
