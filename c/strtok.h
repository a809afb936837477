/*
** strtok: cuts the text of an engine string into tokens at separator bytes.
**
** Tokens are found as strsep finds them: every separator ends a token, so two separators in a
** row give an empty token, a separator at either end an empty first or last token, and an
** empty text one empty token. Separators are single bytes compared on the UTF-8 text (ASCII
** characters); there is no quoting. The tokenizer owns copies of the text and the separators
** and the token string it hands out, which it reuses for every token and destroys after the
** last one; it keeps no reference to the string it was made from. Reference-counted; no lock.
*/
#pragma once
#include <stdbool.h>

#include "error.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _STRINGTOKENIZER STRINGTOKENIZER; /* opaque; defined in strtok.cpp */

/* Hands out in *tokenizer a new tokenizer over the UTF-8 text of string, cutting at each byte
** of the zero-terminated separators. RC_OUT_OF_MEMORY; the code of a failing UTF-8 query.
** *tokenizer is written only on success. */
RC StringTokenizerCreate(STRINGTOKENIZER **tokenizer, HSTRING string, const char *separators);

/* Hands out in *token the next token (borrowed: its text is replaced by the next call and the
** string destroyed after the last token; take a reference or a copy to keep it), or null when
** there is none left. RC_INVALID_PARAMETER for a null tokenizer; the code of a failing string
** operation, after which the same token is tried again by the next call. */
RC StringTokenizerQueryNext(STRINGTOKENIZER *tokenizer, HSTRING *token);

/* Hands tokens out until one compares equal to string: *found tells whether one did. The
** tokens handed out are used up, so a second call goes on after the token found.
** RC_INVALID_PARAMETER for a null tokenizer; the code of a failing StringTokenizerQueryNext. */
RC StringTokenizerContains(STRINGTOKENIZER *tokenizer, HSTRING string, bool *found);

/* Drops one reference; the last frees the copies and the token string. Always 0. */
RC StringTokenizerDestroy(STRINGTOKENIZER *tokenizer);

#ifdef __cplusplus
}
#endif
