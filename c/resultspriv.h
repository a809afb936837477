/*
** resultspriv: what the results module's own files share beyond results.h.
*/
#pragma once
#include "results.h"

/* The value an element or mask result holds (borrowed); null for other types. */
VALUE *ResultHeldValue(const RESULT *result);
