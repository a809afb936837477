/*
** dvexpeval: the expression evaluator behind every numeric expression of grammars and of the
** interface (lengths, repeat counts, fixed values, offsets, the go-to field).
**
** An evaluator owns the expression library's function list (the built-ins), constant list,
** variable list and context (expr.h) and a copy of the expression text. A parse remakes the
** variable list; an evaluation with a resolver asks it for every variable of the latest parse
** (except "unlimited", which is -1) before it evaluates. Results are engine codes: the
** library's codes n = 1 to 23 as 1000 + n, its unknown failures as 2000 to 2008 by the step.
** Parse, evaluation and the first query of the names run under the evaluator's lock;
** the other operations take no lock. Messages go out with tag "EXP", number 1, severity error.
** An evaluator has one owner (no create-reference). Failures are traced from "c/dvexpeval".
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "dynarray.h"
#include "error.h"
#include "log.h"
#include "strutil.h"
#include "value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _EXPEVAL EXPEVAL; /* opaque; defined in dvexpeval.cpp */

/* Finds a variable for an evaluation: fills value and sets *found, or only clears *found. The
** name is borrowed and spelled as in the expression ("this." kept). A non-zero result fails
** the evaluation with that code. It runs under the evaluator's lock: it must not parse or
** evaluate with the same evaluator. */
typedef RC (*FNQUERYVARIABLE)(EXPEVAL *evaluator, HSTRING name, VALUE *value, void *context,
                              bool *found);

/* Asked now and then while an evaluation runs (every 100,001 node visits); true stops it with
** 1020 "Expression was broken by break function". */
typedef bool (*FNEXPEVALBREAK)(void *context);

/* Hands out a new evaluator holding a reference to logSrc (may be null: no messages). 1 when
** memory runs out; 1001 or 2000 to 2003 when the lists cannot be made (logged). */
RC ExpressionEvaluatorCreate(EXPEVAL **evaluator, LOGSRC *logSrc);

/* Drops the reference; the last frees everything. 11 for null. */
RC ExpressionEvaluatorDestroy(EXPEVAL *evaluator);

/* Keeps a copy of the expression and parses it. A failure is logged as "Expression parser
** error: '<text of the code>': '<expression>'", keeps the error offsets and returns 1000 + n
** or 2007; the evaluator is not parsed then. 11 for a null expression. */
RC ExpressionEvaluatorParse(EXPEVAL *evaluator, HSTRING expression);

/* Evaluates the latest parse. With a resolver, each variable first takes the resolver's value
** (its float number), or 0 with the message "Variable '<name>' not found" to logSrc; without
** one the variables keep their values. The result goes into result (may be null) as type 3
** (truncated; negative numbers as two's complement, NaN and numbers beyond the range
** 0x8000000000000000), 4 (truncated; NaN and beyond INT64_MIN) or 5; any other type leaves it
** alone. 12 before a successful parse (traced "Expression is not parsed"); a failure of the
** expression is logged to logSrc and returns 1000 + n or 2008, leaving result alone. */
RC ExpressionEvaluatorEvaluate(EXPEVAL *evaluator, LOGSRC *logSrc, FNQUERYVARIABLE resolver,
                               void *context, VALUE *result, VALUE_TYPE type);

/* ExpressionEvaluatorEvaluate with count numbers for the variables of the latest parse, in the
** order ExpressionEvaluatorQueryVariables names them ("unlimited" is -1 all the same); another
** count is RC_INVALID_PARAMETER. */
RC ExpressionEvaluatorEvaluateNumbers(EXPEVAL *evaluator, LOGSRC *logSrc, const double *numbers,
                                      size_t count, VALUE *result, VALUE_TYPE type);

/* Sets a variable of the latest parse to the value's float number. 1003 for a name it does not
** hold, 1002 before any parse (both logged). */
RC ExpressionEvaluatorSetVar(EXPEVAL *evaluator, const char *name, VALUE *value);

/* Sets the break check of later evaluations on the calling thread (null: none; loops then run
** until they end); other threads keep their own. 1 when there is no room for it. */
RC ExpressionEvaluatorSetBreakCheck(EXPEVAL *evaluator, FNEXPEVALBREAK check, void *context);

/* True when the latest parse named at least one variable (constants do not count). */
RC ExpressionEvaluatorQueryContainsVars(EXPEVAL *evaluator, bool *contains);

/* The variable names of the latest parse, newest first, a leading "this." dropped: an array of
** HSTRING that belongs to the evaluator. 12 before a successful parse. */
RC ExpressionEvaluatorQueryVariables(EXPEVAL *evaluator, DYNAMIC_ARRAY **names);

/* Byte offsets of the first and last byte where the latest failed parse failed (-1 where it
** named none; 0 and 0 before any failure). */
RC ExpressionEvaluatorQueryErrorPositions(EXPEVAL *evaluator, int32_t *start, int32_t *end);

/* The stored expression (borrowed; null before any parse). */
RC ExpressionEvaluatorQueryExpression(EXPEVAL *evaluator, HSTRING *expression);

#ifdef __cplusplus
}
#endif
