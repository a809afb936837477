/*
** dvdiffhuntszymanski: diff algorithm 5: Hunt-Szymanski over the matching pairs.
**
** Fills a diff that the caller has reset; reads both arrays through views of its own, which it
** releases before it returns. No state between calls.
*/
#pragma once
#include "dvdiff.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The same runs as algorithm 6 from the threshold list of each row, kept as a log of the
** changes made by each reference byte and undone while the walk moves back. Memory grows with
** the number of dominant matches, not with the table. */
RC DiffCompareHuntSzymanski(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate,
                            FNDIFFPROGRESS progress, void *context);

#ifdef __cplusplus
}
#endif
