/*
** dvexpeval: the expression evaluator over the expression library.
**
** The resolver's names are made once per parse, at the first evaluation with a resolver, and
** a temporary value is kept for it, so that repeated evaluations of one parse allocate
** nothing. The library asks the evaluator's break function every 100,001 node visits; it
** passes the question on to the owner's break check.
*/
#include "dvexpeval.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "expr.h"
#include "trace.h"

// Parses one expression at a time and evaluates it repeatedly, writing the variables' values
// straight into the doubles of the library's variable list. A parse replaces the stored text, the
// variable list and the library context; an evaluation then fills the variables, from a resolver
// or from an array in list order, and runs that context. Evaluations and name queries are refused
// until a parse has succeeded. Parsing and evaluating take the evaluator's lock, while break
// checks are kept per thread and the functions and constants per process.
static const char kSource[] = "c/dvexpeval";

namespace {

/* A variable of the latest parse as the resolver sees it. */
struct Variable {
    // Owned by this record; dropResolved destroys it.
    HSTRING name;    /* as written in the expression */
    // Valid as long as the variable list it points into, so a new parse has to drop these records
    // together with the list.
    double *address; /* its double in the variable list */
    // Decided once when the record is made, so that evaluations need no string compare.
    bool unlimited;
};

} // namespace

struct _EXPEVAL {
    int32_t references = 1;
    // Cleared at the start of a parse and set again once the library has accepted the text.
    bool parsed = false;
    std::mutex lock; /* parse, evaluation and the first query of the names */
    LOGSRC *logSrc = nullptr;
    HSTRING expression = nullptr;
    // Handed out by pointer to callers of the name query; the evaluator stays the owner.
    DYNAMIC_ARRAY names = {};
    // A parse clears it, which makes the next name query rebuild the array.
    bool namesBuilt = false;
    // Written when the library refuses a text, so both positions are worth reading after a failed
    // parse.
    int32_t errorStart = 0;
    int32_t errorEnd = 0;
    ExprContext *context = nullptr;
    ExprFuncList *functions = nullptr; /* shared by every evaluator */
    ExprValList *variables = nullptr;
    ExprValList *constants = nullptr; /* shared by every evaluator */
    std::vector<Variable> resolved; /* made at the first evaluation with a resolver */
    // One value serves all variables in turn and outlives a parse.
    VALUE *resolvedValue = nullptr;
};

namespace {

/* The break checks set on this thread, one per evaluator: the parses of a grammar share its
** evaluators on several threads, each parse with a check of its own. */
struct BreakCheck {
    const EXPEVAL *evaluator;
    FNEXPEVALBREAK check;
    void *context;
};
// A check set on one thread is not seen by an evaluation on another, and has to be removed on the
// thread that set it.
thread_local std::vector<BreakCheck> t_breakChecks;

// Returns the end of this thread's list when the evaluator has no check here.
std::vector<BreakCheck>::iterator breakCheckOf(const EXPEVAL *evaluator)
{
    auto at = t_breakChecks.begin();
    while (at != t_breakChecks.end() && at->evaluator != evaluator)
        ++at;
    return at;
}

const char kUnlimited[] = "unlimited";
// The array's size counts the closing null, so the prefix is sizeof - 1 = 5 characters.
const char kThisPrefix[] = "this.";

/* The engine code of a library code: n as 1000 + n, an unknown failure as the step's code. */
RC engineCode(int libraryCode, RC stepCode)
{
    if (libraryCode == 0)
        return 0;
    // The range test keeps a negative or too large library code from landing on an unrelated
    // engine code.
    return libraryCode >= 1 && libraryCode <= RC_EXPR_LAST - RC_EXPR_FIRST ? RC_EXPR_FIRST + libraryCode
                                                                         : stepCode;
}

const char *codeText(RC code)
{
    const char *text = "<unknown>";
    ErrorQueryText(code, &text);
    return text;
}

void logMessage(LOGSRC *logSrc, RC code, const char *expression)
{
    if (!logSrc)
        return;
    RC rc = expression ? LogSrcMessage(logSrc, 0, nullptr, "EXP", 1, SEVERITY_ERROR,
                                       "Expression parser error: '%s': '%s'", codeText(code),
                                       expression)
                       : LogSrcMessage(logSrc, 0, nullptr, "EXP", 1, SEVERITY_ERROR,
                                       "Expression parser error: '%s'", codeText(code));
    // A failed log call is traced and goes no further, so the caller still returns the
    // expression's own error.
    if (rc != 0)
        TRACE_RC(rc);
}

/* Maps and logs a library failure; returns the engine code. */
RC libraryFailure(LOGSRC *logSrc, int libraryCode, RC stepCode, const char *expression)
{
    RC code = engineCode(libraryCode, stepCode);
    logMessage(logSrc, code, expression);
    return code;
}

int askBreakCheck(ExprContext *context)
{
    // The user data is the evaluator that parseText gave to exprCreate. With no check on this
    // thread the answer is 0.
    auto at = breakCheckOf(static_cast<EXPEVAL *>(exprGetUserData(context)));
    return at != t_breakChecks.end() && at->check(at->context) ? 1 : 0;
}

void dropResolved(EXPEVAL *evaluator)
{
    for (Variable &variable : evaluator->resolved)
        if (StringDestroy(variable.name) != 0)
            TRACE_DESTROY_FAILED(variable.name, "StringDestroy");
    // An empty list is what tells prepareResolving to build the records again.
    evaluator->resolved.clear();
}

void dropNames(EXPEVAL *evaluator)
{
    auto *names = static_cast<HSTRING *>(evaluator->names.pEntries);
    for (int32_t i = 0; i < evaluator->names.cUsedEntries; i++)
        if (evaluator->names.pfDestroy(names[i]) != 0)
            TRACE_DESTROY_FAILED(names[i], "StringDestroyCallback");
    // The array keeps its storage for the next set of names; just the strings are gone.
    evaluator->names.cUsedEntries = 0;
}

/* Frees what the evaluator holds and the record. */
void release(EXPEVAL *evaluator)
{
    // A check left set on this thread must not reach an evaluator made later at this address.
    if (auto at = breakCheckOf(evaluator); at != t_breakChecks.end())
        t_breakChecks.erase(at);
    exprFree(evaluator->context);
    exprValListFree(evaluator->variables);
    dropResolved(evaluator);
    if (evaluator->resolvedValue && ValueDestroy(evaluator->resolvedValue) != 0)
        TRACE_DESTROY_FAILED(evaluator->resolvedValue, "ValueDestroy");
    if (evaluator->expression && StringDestroy(evaluator->expression) != 0)
        TRACE_DESTROY_FAILED(evaluator->expression, "StringDestroy");
    if (evaluator->logSrc && LogSrcDestroy(evaluator->logSrc) != 0)
        TRACE_DESTROY_FAILED(evaluator->logSrc, "LogSrcDestroy");
    // The strings go first, and the used count of 0 leaves DynamicArrayFree with the bare storage.
    // The function and constant lists are not freed here, because other evaluators share them.
    dropNames(evaluator);
    DynamicArrayFree(&evaluator->names);
    delete evaluator;
}

/* The built-in functions and constants, made once per process and only read after that. */
struct Builtins {
    // The chain stops at the first failure and keeps both the library's code and a step number,
    // which stands in when the library code has no engine equivalent.
    Builtins()
    {
        if ((rc = exprFuncListCreate(&functions)) != 0)
            step = 2000;
        else if ((rc = exprFuncListInit(functions)) != 0)
            step = 2001;
        else if ((rc = exprValListCreate(&constants)) != 0)
            step = 2002;
        else if ((rc = exprValListInit(constants)) != 0)
            step = 2003;
    }
    ExprFuncList *functions = nullptr;
    ExprValList *constants = nullptr;
    int rc = 0;
    RC step = 0;
};

/* The lists of a new evaluator: the built-ins and the constants. */
RC makeLists(EXPEVAL *evaluator)
{
    // C++ runs this initialisation once even when several threads create evaluators together. The
    // outcome, including a failure, holds for later evaluators too.
    static const Builtins builtins;
    if (builtins.rc != 0)
        return libraryFailure(evaluator->logSrc, builtins.rc, builtins.step, nullptr);
    evaluator->functions = builtins.functions;
    evaluator->constants = builtins.constants;
    return 0;
}

/* Replaces the stored expression by a copy and hands out its UTF-8 text. */
RC storeExpression(EXPEVAL *evaluator, HSTRING expression, const char **text)
{
    if (evaluator->expression) {
        RC rc = StringDestroy(evaluator->expression);
        // Cleared before rc is looked at, so that no later parse or release destroys the same
        // string again.
        evaluator->expression = nullptr;
        if (rc != 0)
            return TRACE_RC(rc);
    }
    RC rc = StringCreateCopy(&evaluator->expression, expression);
    // The text comes from the evaluator's own copy, so the parse does not depend on the caller's
    // string.
    if (rc == 0)
        rc = StringQueryUTF8String(evaluator->expression, text);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

/* A new variable list and library context, then the parse of text. */
RC parseText(EXPEVAL *evaluator, const char *text)
{
    // The records hold addresses inside the variable list, so they go before the list does.
    dropResolved(evaluator);
    evaluator->namesBuilt = false;
    exprValListFree(evaluator->variables);
    // Nulled at once: if a create below fails, release must not find a pointer that was already
    // freed.
    evaluator->variables = nullptr;
    exprFree(evaluator->context);
    evaluator->context = nullptr;
    int rc = exprValListCreate(&evaluator->variables);
    if (rc != 0)
        return libraryFailure(evaluator->logSrc, rc, 2002, nullptr);
    // Passing the evaluator as user data is what lets askBreakCheck find the check belonging to
    // it.
    rc = exprCreate(&evaluator->context, evaluator->functions, evaluator->variables,
                    evaluator->constants, askBreakCheck, evaluator);
    if (rc != 0)
        return libraryFailure(evaluator->logSrc, rc, 2007, nullptr);
    if ((rc = exprParse(evaluator->context, text)) != 0) {
        // The positions are copied out now, since the next parse frees this context.
        exprGetErrorPosition(evaluator->context, &evaluator->errorStart, &evaluator->errorEnd);
        return libraryFailure(evaluator->logSrc, rc, RC_EVAL_PARSE, text);
    }
    evaluator->parsed = true;
    return 0;
}

/* The resolver's names and value, made once per parse. */
RC prepareResolving(EXPEVAL *evaluator)
{
    if (!evaluator->resolvedValue) {
        RC rc = ValueCreate(&evaluator->resolvedValue);
        if (rc != 0)
            return TRACE_RC(rc);
    }
    // An expression without variables leaves the list empty and comes past here each time, but the
    // walk below then ends at its first step.
    if (!evaluator->resolved.empty())
        return 0;
    const char *name = nullptr;
    double *address = nullptr;
    // A null entry starts the walk and the previous entry continues it. The records keep the
    // list's order, on which ExpressionEvaluatorEvaluateNumbers relies.
    for (ExprValueEntry *entry = exprValListGetNext(evaluator->variables, &name, nullptr,
                                                    &address, nullptr);
         entry; entry = exprValListGetNext(evaluator->variables, &name, nullptr, &address, entry)) {
        // The compare is exact and case-sensitive: "Unlimited" is an ordinary variable that goes
        // to the resolver.
        Variable variable{nullptr, address, strcmp(name, kUnlimited) == 0};
        RC rc = StringCreateFromUtf8String(&variable.name, nullptr, name);
        if (rc != 0) {
            // A partial list would look complete to the next call, because it would no longer be
            // empty.
            dropResolved(evaluator);
            return TRACE_RC(rc);
        }
        evaluator->resolved.push_back(variable);
    }
    return 0;
}

/* Gives every variable the resolver's value, 0 when it is not found, -1 for "unlimited". */
RC resolveVariables(EXPEVAL *evaluator, LOGSRC *logSrc, FNQUERYVARIABLE resolver, void *context)
{
    // Runs with the evaluator's lock held, as does the resolver it calls. The resolver must
    // therefore not parse or evaluate this same evaluator, or it would wait for itself.
    RC rc = prepareResolving(evaluator);
    if (rc != 0)
        return TRACE_RC(rc);
    for (const Variable &variable : evaluator->resolved) {
        if (variable.unlimited) {
            *variable.address = -1;
            continue;
        }
        // Reset for each variable, so a resolver that leaves it alone counts as not having found
        // the name.
        bool found = false;
        if ((rc = resolver(evaluator, variable.name, evaluator->resolvedValue, context,
                           &found)) != 0)
            return TRACE_RC(rc);
        if (found) {
            // Writes directly into the library's double; no further step carries the value over.
            if ((rc = ValueQueryNumberFloat(evaluator->resolvedValue, variable.address)) != 0)
                return TRACE_RC(rc);
            continue;
        }
        *variable.address = 0;
        // A missing variable is no failure: the evaluation goes on with 0, and the message goes to
        // the log source given for this evaluation, if there is one.
        if (logSrc) {
            const char *name = StringGetUtf8String(variable.name);
            if ((rc = LogSrcMessage(logSrc, 0, nullptr, "EXP", 1, SEVERITY_ERROR,
                                    "Variable '%s' not found", name ? name : "")) != 0)
                TRACE_RC(rc);
        }
    }
    return 0;
}

/* Stores the result as the wanted type; other types leave the value alone. */
RC storeResult(VALUE *result, double number, VALUE_TYPE type)
{
    // A null result or another type still returns success, so a caller can evaluate just to learn
    // whether it works.
    if (!result || (type != VALUE_NUMBER_UNSIGNED && type != VALUE_NUMBER_SIGNED &&
                    type != VALUE_NUMBER_FLOAT))
        return 0;
    // The number goes in as a float first, and the type change then converts it to the wanted
    // kind.
    RC rc = ValueSetNumberFloat(result, number);
    if (rc == 0)
        rc = ValueSetType(result, type);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

/* Evaluates the latest parse with the variables as they stand and stores the result. */
RC evaluateParse(EXPEVAL *evaluator, LOGSRC *logSrc, VALUE *result, VALUE_TYPE type)
{
    double number = 0;
    int rc = exprEval(evaluator->context, &number);
    // Failures go to the caller's log source, not to the one the evaluator was created with.
    if (rc != 0)
        return libraryFailure(logSrc, rc, RC_EVAL_EVALUATE,
                              StringGetUtf8String(evaluator->expression));
    return storeResult(result, number, type);
}

RC notParsed()
{
    TraceFatal(nullptr, kSource, __LINE__, "Expression is not parsed");
    return RC_INVALID_CONTEXT;
}

/* Runs step under the evaluator's lock. */
template <class Step> RC underLock(EXPEVAL *evaluator, Step step)
{
    // The guard frees the lock on each way out of step, early returns included. The mutex is not
    // recursive, so step must not call a function that locks the same evaluator.
    std::lock_guard<std::mutex> held(evaluator->lock);
    return step();
}

} // namespace

RC ExpressionEvaluatorCreate(EXPEVAL **evaluator, LOGSRC *logSrc)
{
    if (!evaluator)
        return TRACE_RC(RC_INVALID_PARAMETER);
    EXPEVAL *made = new (std::nothrow) EXPEVAL;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = logSrc ? LogSrcCreateReference(&made->logSrc, logSrc) : 0;
    if (rc != 0) {
        release(made);
        return TRACE_RC(rc);
    }
    // Set up before makeLists, whose failure path runs release over this array. The caller's
    // pointer is written after the last step that can fail.
    DynamicArrayInit(&made->names, sizeof(HSTRING));
    made->names.pfDestroy = StringDestroyCallback;
    if ((rc = makeLists(made)) != 0) {
        release(made);
        return TRACE_RC(rc);
    }
    *evaluator = made;
    return 0;
}

RC ExpressionEvaluatorDestroy(EXPEVAL *evaluator)
{
    if (!evaluator)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (--evaluator->references <= 0)
        release(evaluator);
    return 0;
}

RC ExpressionEvaluatorParse(EXPEVAL *evaluator, HSTRING expression)
{
    if (!evaluator || !expression)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return underLock(evaluator, [&]() -> RC {
        // Cleared first, so that a failure in any step below leaves the evaluator refusing
        // evaluations instead of running an older parse.
        evaluator->parsed = false;
        const char *text = nullptr;
        RC rc = storeExpression(evaluator, expression, &text);
        if (rc != 0)
            return TRACE_RC(rc);
        return parseText(evaluator, text);
    });
}

RC ExpressionEvaluatorEvaluate(EXPEVAL *evaluator, LOGSRC *logSrc, FNQUERYVARIABLE resolver,
                               void *context, VALUE *result, VALUE_TYPE type)
{
    if (!evaluator)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!evaluator->parsed)
        return notParsed();
    return underLock(evaluator, [&]() -> RC {
        // Without a resolver the variables keep what ExpressionEvaluatorSetVar or an earlier
        // evaluation left in them.
        if (resolver && exprValListGetNext(evaluator->variables, nullptr, nullptr, nullptr,
                                           nullptr)) {
            RC rc = resolveVariables(evaluator, logSrc, resolver, context);
            if (rc != 0)
                return TRACE_RC(rc);
        }
        return evaluateParse(evaluator, logSrc, result, type);
    });
}

RC ExpressionEvaluatorEvaluateNumbers(EXPEVAL *evaluator, LOGSRC *logSrc, const double *numbers,
                                      size_t count, VALUE *result, VALUE_TYPE type)
{
    if (!evaluator || (count && !numbers))
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!evaluator->parsed)
        return notParsed();
    return underLock(evaluator, [&]() -> RC {
        RC rc = prepareResolving(evaluator);
        if (rc != 0)
            return TRACE_RC(rc);
        // The count includes "unlimited" variables: they take a place in the array although their
        // number is ignored.
        if (count != evaluator->resolved.size())
            return TRACE_RC(RC_INVALID_PARAMETER);
        // For variables a, unlimited, b in list order, the numbers 4, 0, 7 store 4, -1, 7.
        for (size_t i = 0; i < count; ++i)
            *evaluator->resolved[i].address = evaluator->resolved[i].unlimited ? -1 : numbers[i];
        return evaluateParse(evaluator, logSrc, result, type);
    });
}

RC ExpressionEvaluatorSetVar(EXPEVAL *evaluator, const char *name, VALUE *value)
{
    if (!evaluator)
        return TRACE_RC(RC_INVALID_PARAMETER);
    double number = 0;
    RC rc = ValueQueryNumberFloat(value, &number);
    if (rc != 0)
        return TRACE_RC(rc);
    // The value lasts until a parse replaces the list or an evaluation with a resolver or numbers
    // overwrites it.
    int code = exprValListSet(evaluator->variables, name, number);
    return code != 0 ? libraryFailure(evaluator->logSrc, code, RC_EVAL_EVALUATE, nullptr) : 0;
}

RC ExpressionEvaluatorSetBreakCheck(EXPEVAL *evaluator, FNEXPEVALBREAK check, void *context)
{
    if (!evaluator)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Acts on the calling thread alone. A null check removes the entry, and a second check
    // replaces the first, so an evaluator has at most one per thread.
    auto at = breakCheckOf(evaluator);
    if (!check) {
        if (at != t_breakChecks.end())
            t_breakChecks.erase(at);
        return 0;
    }
    if (at != t_breakChecks.end()) {
        *at = {evaluator, check, context};
        return 0;
    }
    try {
        t_breakChecks.push_back({evaluator, check, context});
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return 0;
}

// True when the list has a first entry; "unlimited" counts as a variable here too.
RC ExpressionEvaluatorQueryContainsVars(EXPEVAL *evaluator, bool *contains)
{
    if (!evaluator || !contains)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *contains = exprValListGetNext(evaluator->variables, nullptr, nullptr, nullptr, nullptr);
    return 0;
}

RC ExpressionEvaluatorQueryVariables(EXPEVAL *evaluator, DYNAMIC_ARRAY **names)
{
    if (!evaluator || !names)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!evaluator->parsed)
        return notParsed();
    // The names are built once per parse; later queries get the same array.
    if (evaluator->namesBuilt) {
        *names = &evaluator->names;
        return 0;
    }
    RC rc = underLock(evaluator, [&]() -> RC {
        // Clears the names of the previous parse, so an array obtained earlier changes its content
        // at this point.
        dropNames(evaluator);
        evaluator->namesBuilt = true;
        const char *name = nullptr;
        for (ExprValueEntry *entry =
                 exprValListGetNext(evaluator->variables, &name, nullptr, nullptr, nullptr);
             entry;
             entry = exprValListGetNext(evaluator->variables, &name, nullptr, nullptr, entry)) {
            // "this.size" is listed as "size", while the resolver is asked for the full
            // "this.size", because prepareResolving keeps the name as written.
            if (strncmp(name, kThisPrefix, sizeof kThisPrefix - 1) == 0)
                name += sizeof kThisPrefix - 1;
            HSTRING string = nullptr;
            void *slot = nullptr;
            RC step = StringCreateFromUtf8String(&string, nullptr, name);
            // The array owns the string once it has a slot; if adding fails, the string has to be
            // destroyed here.
            if (step == 0 && (step = DynamicArrayAdd(&evaluator->names, 1, &slot)) != 0)
                StringDestroy(string);
            if (step != 0)
                return TRACE_RC(step);
            *static_cast<HSTRING *>(slot) = string;
        }
        return 0;
    });
    if (rc != 0)
        return TRACE_RC(rc);
    *names = &evaluator->names;
    return 0;
}

RC ExpressionEvaluatorQueryErrorPositions(EXPEVAL *evaluator, int32_t *start, int32_t *end)
{
    if (!evaluator || !start || !end)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *start = evaluator->errorStart;
    *end = evaluator->errorEnd;
    return 0;
}

// Hands out the evaluator's own string without adding a reference: null before the first parse,
// and destroyed by the next one.
RC ExpressionEvaluatorQueryExpression(EXPEVAL *evaluator, HSTRING *expression)
{
    if (!evaluator || !expression)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *expression = evaluator->expression;
    return 0;
}
