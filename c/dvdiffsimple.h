/*
** dvdiffsimple: diff algorithms 3 and 7, "Byte by Byte": position against position.
**
** Fills a diff that the caller has reset; reads both arrays through views of its own, which it
** releases before it returns. No state between calls.
*/
#pragma once
#include "dvdiff.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compares byte n with byte n, never shifting; equal and differing stretches become runs and
** the rest beyond the shorter file the closing run. Windows of at most 10 MiB per file. */
RC DiffCompareSimple(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate,
                     FNDIFFPROGRESS progress, void *context);

#ifdef __cplusplus
}
#endif
