/*
** resultmodifier: a pluggable pair of encode and decode operations that an element carries.
**
** A RESULT_MODIFIER holds an implementation supplied from outside the engine: a table of
** operations (borrowed, normally static) and the data its create operation made (owned by
** the implementation, released by its destroy operation with the last reference). The
** engine itself makes no modifier and never encodes or decodes; an element keeps one
** reference to its modifier (StructureElementSetResultModifier). Reference-counted with a
** plain counter; no lock. Every failure is traced from "c/resultmodifier".
*/
#pragma once
#include <stdarg.h>

#include "error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _RESULT_MODIFIER RESULT_MODIFIER; /* opaque; defined in resultmodifier.cpp */

/* Makes the implementation's data for the creation argument and stores it in *data. */
typedef RC (*FNRESULTMODIFIER_CREATE)(void **data, void *argument);
/* Releases the data with the last reference. */
typedef RC (*FNRESULTMODIFIER_DESTROY)(void *data);
/* Encodes or decodes: the data, then the caller's further arguments unchanged. */
typedef RC (*FNRESULTMODIFIER_CODE)(void *data, va_list arguments);

/* The implementation's operations; only create is required. */
typedef struct _RESULT_MODIFIER_FUNCTIONS {
    FNRESULTMODIFIER_CREATE create;
    FNRESULTMODIFIER_DESTROY destroy;
    FNRESULTMODIFIER_CODE encode;
    FNRESULTMODIFIER_CODE decode;
} RESULT_MODIFIER_FUNCTIONS;

/* Hands out in *modifier a new modifier with one reference over functions, after their
** create operation made its data from argument. RC_INVALID_PARAMETER (traced) without a
** table or create operation; RC_OUT_OF_MEMORY (traced); a create failure is traced and
** returned. *modifier is written only on success. */
RC ResultModifierCreate(RESULT_MODIFIER **modifier, const RESULT_MODIFIER_FUNCTIONS *functions,
                        void *argument);

/* Adds one reference and hands the same modifier out in *reference. RC_INVALID_PARAMETER
** (traced) for a null modifier. */
RC ResultModifierCreateReference(RESULT_MODIFIER **reference, RESULT_MODIFIER *modifier);

/* Drops one reference; the last calls the destroy operation (when present) and frees the
** modifier. A destroy failure is traced and returned, and the modifier is kept with its
** data. RC_INVALID_PARAMETER (traced) for null. */
RC ResultModifierDestroy(RESULT_MODIFIER *modifier);

/* Call the encode or decode operation (when present) with the data and the further
** arguments; without one, nothing happens. Its failure is traced and returned.
** RC_INVALID_PARAMETER (traced) for null. */
RC ResultModifierEncode(RESULT_MODIFIER *modifier, ...);
RC ResultModifierDecode(RESULT_MODIFIER *modifier, ...);

#ifdef __cplusplus
}
#endif
