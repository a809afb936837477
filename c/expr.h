/*
** expr: the expression library behind numeric properties of grammars and the go-to field.
**
** Parses a text of statements over double-precision numbers ("a = 3; a * 2 ^ -1") into a tree
** and evaluates it. A context holds one parsed expression; it reads three lists that its owner
** creates, fills and frees: functions (the 49 built-ins of exprFuncListInit and any the owner
** adds), variables (added by the parse for every name it does not find elsewhere) and
** constants (exprValListInit adds 14). The context does not own the lists, and its tree holds
** addresses of the lists' doubles: a list must outlive every context parsed against it.
** Names are byte strings compared exactly. Lists keep their newest entry first.
**
** Every operation returns a library code (EXPR_ERROR_*): 0 for success, 1 to 24, or -1 for a
** failure without a code of its own. A null context, list or text gives EXPR_ERROR_NULLPOINTER
** unless a comment says otherwise; the clear and free operations ignore null. A failed parse
** records the byte offsets (first and last byte) of the place it failed, or -1 and -1.
** Nesting deeper than EXPR_MAX_DEPTH levels (each parenthesis pair, sign, call argument,
** assigned value and operand is one) fails the parse with EXPR_ERROR_TOODEEP, the error offsets
** on the first token past the limit; a row of operators of one level is no nesting. Parsing
** takes time linear in the text.
** Nothing here traces or locks; one thread at a time uses a context and its lists.
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ExprContext ExprContext;             /* opaque; defined in expr.cpp */
typedef struct _ExprFuncList ExprFuncList;           /* opaque */
typedef struct _ExprValList ExprValList;             /* opaque */
typedef struct _ExprValueEntry ExprValueEntry;       /* opaque */
typedef struct _ExprTreeNode ExprTreeNode;           /* opaque */

enum {
    EXPR_ERROR_UNKNOWN = -1,
    EXPR_ERROR_NOERROR = 0,
    EXPR_ERROR_MEMORY = 1,
    EXPR_ERROR_NULLPOINTER = 2,
    EXPR_ERROR_NOTFOUND = 3,
    EXPR_ERROR_UNMATCHEDCOMMENT = 4, /* not produced */
    EXPR_ERROR_INVALIDCHAR = 5,
    EXPR_ERROR_ALREADYEXISTS = 6,
    EXPR_ERROR_ALREADYPARSEDBAD = 7,
    EXPR_ERROR_ALREADYPARSEDGOOD = 8,
    EXPR_ERROR_EMPTYEXPR = 9,
    EXPR_ERROR_UNMATCHEDPAREN = 10,
    EXPR_ERROR_SYNTAX = 11,
    EXPR_ERROR_MISSINGSEMICOLON = 12, /* not produced */
    EXPR_ERROR_BADIDENTIFIER = 13,
    EXPR_ERROR_NOSUCHFUNCTION = 14,
    EXPR_ERROR_BADNUMBERARGUMENTS = 15,
    EXPR_ERROR_BADEXPR = 16,
    EXPR_ERROR_UNABLETOASSIGN = 17, /* not produced */
    EXPR_ERROR_DIVBYZERO = 18,
    EXPR_ERROR_NOVARLIST = 19,
    EXPR_ERROR_BREAK = 20,
    EXPR_ERROR_CONSTANTASSIGN = 21,
    EXPR_ERROR_REFCONSTANT = 22,
    EXPR_ERROR_OUTOFRANGE = 23,
    EXPR_ERROR_TOODEEP = 24,

    EXPR_MAX_IDENTIFIER = 255, /* bytes of the longest name or number in a text */
    EXPR_MAX_DEPTH = 1000,     /* nesting levels of one parse */
    EXPR_BREAK_COUNT = 100000  /* break count of a new context */
};

/* An owner's function: evaluates its own value arguments with exprEvalNode (nodes, 0 to
** nodeCount - 1), reads and writes its reference arguments through refs, stores its answer in
** *result and returns a library code. */
typedef int (*ExprFuncType)(ExprContext *context, ExprTreeNode *nodes, int nodeCount,
                            double **refs, int refCount, double *result);

/* Asked during evaluation (see exprSetBreakCount); a nonzero answer stops it with
** EXPR_ERROR_BREAK. */
typedef int (*ExprBreakFuncType)(ExprContext *context);

/* Hands out in *context a new context that reads the three lists (each may be null) with break
** count EXPR_BREAK_COUNT and break counter 0. EXPR_ERROR_MEMORY when memory runs out. */
int exprCreate(ExprContext **context, ExprFuncList *functions, ExprValList *variables,
               ExprValList *constants, ExprBreakFuncType breakFunc, void *userData);

/* Parses the zero-terminated UTF-8 text: names the constant list holds read its constants,
** other names are added to the variable list with 0 unless present. EXPR_ERROR_ALREADYPARSEDBAD
** or EXPR_ERROR_ALREADYPARSEDGOOD when the context parsed before (see exprClear). Sets the
** error offsets to -1 first; a failure sets them where it was found and leaves the variables
** the parse added so far. */
int exprParse(ExprContext *context, const char *text);

/* Evaluates the parsed tree into *result (may be null: the answer is dropped); the value is
** that of the last statement. EXPR_ERROR_BADEXPR unless the context holds a successful parse.
** On failure *result holds what was stored before it. Assignments and reference arguments
** change the variables' doubles. */
int exprEval(ExprContext *context, double *result);

/* Evaluates nodes[index] into *result; for owners' functions. */
int exprEvalNode(ExprContext *context, ExprTreeNode *nodes, int index, double *result);

/* Frees the tree and clears both parse flags, so that the context can parse again. */
int exprClear(ExprContext *context);

/* Frees the tree and the context, not the lists. */
int exprFree(ExprContext *context);

/* The context's fields; a null context reads as none. */
ExprFuncList *exprGetFuncList(ExprContext *context);
ExprValList *exprGetVarList(ExprContext *context);
ExprValList *exprGetConstList(ExprContext *context);
ExprBreakFuncType exprGetBreakFunc(ExprContext *context);
void *exprGetUserData(ExprContext *context);
void exprSetUserData(ExprContext *context, void *userData);

/* Asks the break callback now and returns its answer; 0 without a callback or context. */
int exprGetBreakResult(ExprContext *context);

/* Every node visit lowers the break counter by one; a visit that finds it below 1 resets it
** to the break count and asks the break callback. Sets the break count to |count| and lowers a
** counter above it to it. */
int exprSetBreakCount(ExprContext *context, int count);

/* The error offsets of the latest parse. */
int exprGetErrorPosition(ExprContext *context, int32_t *start, int32_t *end);

/* The library's version: 2.7. */
int exprGetVersion(int *major, int *minor);

/* True when the name is not empty and every byte is an ASCII letter, digit, "_" or ".". */
bool exprValidIdent(const char *name);

/* Function lists. Add: EXPR_ERROR_BADIDENTIFIER for a name exprValidIdent refuses,
** EXPR_ERROR_ALREADYEXISTS for a name the list holds, else the entry goes first. A limit below
** 0 means none; a pair of limits both at least 0 with the minimum above the maximum is
** swapped. Get: EXPR_ERROR_NOTFOUND for an empty or absent name; each out may be null. */
int exprFuncListCreate(ExprFuncList **list);
int exprFuncListAdd(ExprFuncList *list, const char *name, ExprFuncType function, int minArgs,
                    int maxArgs, int minRefs, int maxRefs);
int exprFuncListAddType(ExprFuncList *list, const char *name, int type, int minArgs, int maxArgs,
                        int minRefs, int maxRefs);
int exprFuncListGet(ExprFuncList *list, const char *name, ExprFuncType *function, int *type,
                    int *minArgs, int *maxArgs, int *minRefs, int *maxRefs);
/* Adds the 49 built-ins, stopping at the first failure and returning its code. */
int exprFuncListInit(ExprFuncList *list);
/* Remove every entry; Free also frees the list. */
int exprFuncListClear(ExprFuncList *list);
int exprFuncListFree(ExprFuncList *list);

/* Value lists (variables and constants). Add and AddAddress refuse names as exprFuncListAdd
** does; an entry added with an address reads and writes that double instead of its own.
** Set, Get and GetAddress: EXPR_ERROR_NOTFOUND for an empty or absent name (GetAddress then
** stores null). */
int exprValListCreate(ExprValList **list);
int exprValListAdd(ExprValList *list, const char *name, double value);
int exprValListAddAddress(ExprValList *list, const char *name, double *address);
int exprValListSet(ExprValList *list, const char *name, double value);
int exprValListGet(ExprValList *list, const char *name, double *value);
int exprValListGetAddress(ExprValList *list, const char *name, double **address);
/* The entry after previous (the first entry when previous is null), or null at the end or for
** a null list; its name (borrowed), value and address go to the outs that are not null. */
ExprValueEntry *exprValListGetNext(ExprValList *list, const char **name, double *value,
                                   double **address, ExprValueEntry *previous);
/* Adds the 14 constants M_E to M_1_SQRT2. */
int exprValListInit(ExprValList *list);
/* Clear sets every entry to 0 (bound doubles too); Free frees the entries and the list. */
int exprValListClear(ExprValList *list);
int exprValListFree(ExprValList *list);

#ifdef __cplusplus
}
#endif
