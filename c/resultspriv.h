/*
** resultspriv: what the results module's own files share beyond results.h.
*/
#pragma once
#include <string>

#include "results.h"

/* The value an element or mask result holds (borrowed); null for other types. */
VALUE *ResultHeldValue(const RESULT *result);

/* ResultQueryStringRepresentation into UTF-8 text: appends the result's text to *text; with
** fixedName, a matching fixed-value name is handed out there (borrowed) instead. */
RC ResultAppendText(RESULT *result, bool quote, std::string *text, HSTRING *fixedName);

/* Appends the UTF-8 text of string (nothing for none or an empty one). */
RC ResultsAppendUtf8(std::string *out, HSTRING string);
