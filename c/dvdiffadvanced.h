/*
** dvdiffadvanced: diff algorithm 1, "Advanced": a byte walk with a chaining heuristic per block.
**
** Fills a diff that the caller has reset; reads both arrays through views of its own, which it
** releases before it returns. No state between calls.
*/
#pragma once
#include "dvdiff.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Walks both files while they agree; at a difference chains matches in a block of 1024
** reference and 2048 candidate bytes and resumes at the chain's last match. Windows of at most
** 10 MiB per file. A cancel closes the result with the rest of both files. Failures traced. */
RC DiffCompareAdvanced(DIFF *diff, BYTEARRAY *reference, BYTEARRAY *candidate,
                       FNDIFFPROGRESS progress, void *context);

#ifdef __cplusplus
}
#endif
