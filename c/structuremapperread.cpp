/*
** structuremapperread: structure and element reading, the variable resolver and the
** expression evaluation of a parse (part of c/structuremapper).
**
** StructureReadValues maps one structure: it decides how often it repeats, where each
** iteration starts and how large it may be, tries the elements in order, cuts what failed and
** maps the offset targets of each iteration. StructureReadElement reads one element with its
** repeats. Both keep their state in the MAPPING_LEVEL of the structure being mapped.
*/
#include <cstring>

#include "byteorder.h"
#include "elementint.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "expr.h"
#include "resultspriv.h"
#include "structuremapperint.h"
#include "trace.h"
#include "valuepriv.h"

static const char kSource[] = "c/structuremapper";

/* A message of the level at its current position (bits), with the level's debug flag. */
#define LEVEL_MESSAGE(mapper, level, flags, severity, ...)                                         \
    MapperMessage((mapper), (level).debug | (flags), (level).start + (level).consumed, 1,          \
                  (severity), __VA_ARGS__)

/* ---- Helpers ---------------------------------------------------------------------------- */

static const char *Utf8(HSTRING text)
{
    const char *utf8 = text ? StringGetUtf8String(text) : nullptr;
    return utf8 ? utf8 : "";
}

static const char *WithoutThis(const char *name)
{
    return std::strncmp(name, "this.", 5) == 0 ? name + 5 : name;
}

static const char *AfterPrev(const char *name)
{
    return std::strncmp(name, "prev.", 5) == 0 ? name + 5 : nullptr;
}

/* length + offset bytes in bits, kept far from the limits of 64 bits. */
static int64_t BytesToBits(int64_t length, int64_t offset)
{
    constexpr __int128 kLimit = INT64_MAX / 4;
    int64_t sum = 0, product = 0;
    if (!__builtin_add_overflow(length, offset, &sum) && !__builtin_mul_overflow(sum, 8, &product) &&
        product <= kLimit && product >= -kLimit)
        return product;
    const __int128 bits = (static_cast<__int128>(length) + offset) * 8;
    return static_cast<int64_t>(bits > kLimit ? kLimit : bits < -kLimit ? -kLimit : bits);
}

static int64_t Least(int64_t a, int64_t b)
{
    return a < b ? a : b;
}

static void ReleaseValue(VALUE **value)
{
    if (*value && ValueDestroy(*value) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*value, "ValueDestroy");
    *value = nullptr;
}

/* Keeps a reference to value in *slot, dropping the one held before. */
static RC HoldValue(VALUE **slot, VALUE *value)
{
    VALUE *reference = nullptr;
    if (value)
        CHECK(ValueCreateReference(&reference, value));
    ReleaseValue(slot);
    *slot = reference;
    return RC_SUCCESS;
}

/* Sets value to a plain number as a planned read makes it. */
static RC SetInlineNumber(VALUE *value, const RESULT_INLINE_VALUE &number)
{
    CHECK(number.type == VALUE_NUMBER_SIGNED
              ? ValueSetNumberSigned(value, static_cast<int64_t>(number.number))
              : ValueSetNumberUnsigned(value, number.number));
    CHECK(ValueSetNumberValidBits(value, number.validBits));
    return RC_SUCCESS;
}

/* Keeps a copy of value in *slot, dropping what it held before. */
static RC HoldCopy(VALUE **slot, VALUE *value)
{
    VALUE *copy = nullptr;
    CHECK(ValueCreateCopy(&copy, value));
    ReleaseValue(slot);
    *slot = copy;
    return RC_SUCCESS;
}

/* Gives list, when it has no room yet, the room kept for its level's depth. */
template <class List>
static void BorrowRoom(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level, List *list,
                       List _STRUCTURE_MAPPER::LEVEL_LISTS::*room)
{
    if (list->capacity() == 0)
        *list = std::move(mapper->spareLists[level.depth].*room);
}

/* Gives the room of list back to its level's depth. */
template <class List>
static void ReturnRoom(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level, List *list,
                       List _STRUCTURE_MAPPER::LEVEL_LISTS::*room)
{
    if (list->capacity() == 0)
        return;
    list->clear();
    mapper->spareLists[level.depth].*room = std::move(*list);
}

/* The last result created, or null. */
static RESULT *LastResult(RESULTS *results)
{
    RESULT *last = nullptr;
    bool found = false;
    if (ResultsQueryPrev(results, nullptr, &last, &found) != RC_SUCCESS || !found)
        return nullptr;
    return last;
}

/* The value (borrowed, may be null) of element's latest result; *found is false without one. */
static RC LatestElementValue(STRUCTURE_MAPPER *mapper, STRUCTURE_ELEMENT *element, VALUE **value,
                             bool *found)
{
    RESULT *latest = nullptr;
    RESULT_TYPE type = 0;
    *value = nullptr;
    CHECK(ResultsQueryResultByElement(mapper->results, element, &latest));
    *found = latest != nullptr;
    if (latest)
        CHECK(ResultQueryType(latest, &type));
    STRUCTURE_ELEMENT *holder = nullptr;
    if (type == RESULT_STRUCTURE_ELEMENT_TYPE)
        CHECK(ResultQueryStructureElement(latest, &holder, value, nullptr));
    return RC_SUCCESS;
}

/* ---- Expressions ------------------------------------------------------------------------- */

/* What the resolver knows beyond the results: count names and their variables. */
struct RESOLVE_CONTEXT {
    const char *const *names;
    const LENGTH_VARIABLE *variables;
    size_t count;
    STRUCTURE_MAPPER *mapper;
};

static RC StructureMapperResolveVariable(EXPEVAL *, HSTRING name, VALUE *value, void *context,
                                         bool *found)
{
    const auto *resolve = static_cast<const RESOLVE_CONTEXT *>(context);
    const char *text = Utf8(name);
    *found = false;
    if (resolve->variables) {
        const char *bare = WithoutThis(text);
        for (size_t i = 0; i < resolve->count; ++i)
            if (resolve->variables[i].found &&
                (resolve->variables[i].numeric || resolve->variables[i].value) &&
                std::strcmp(resolve->names[i], bare) == 0) {
                if (resolve->variables[i].numeric) /* the evaluation takes it as this number */
                    CHECK(ValueSetNumberFloat(value, resolve->variables[i].number));
                else
                    CHECK(ValueCopy(value, resolve->variables[i].value));
                *found = true;
                return RC_SUCCESS;
            }
    }
    RESULTS *results = resolve->mapper->results;
    VALUE *latest = nullptr;
    bool has = false;
    if (results)
        CHECK(ResultsFindValueByName(results, text, &latest, &has));
    if (has && latest) {
        CHECK(ValueCopy(value, latest));
        *found = true;
    }
    return RC_SUCCESS;
}

static bool BreakWhenCanceled(void *mapper)
{
    return MapperCanceled(static_cast<STRUCTURE_MAPPER *>(mapper));
}

/* Runs evaluation, a call of evaluator, with the mapper's cancel as its break check; the
** evaluator's code is returned untraced, and an evaluation broken by the cancel as 26, the code
** of a canceled run. */
template <class Evaluation>
static RC WithBreakCheck(STRUCTURE_MAPPER *mapper, EXPEVAL *evaluator, Evaluation evaluation)
{
    CHECK(ExpressionEvaluatorSetBreakCheck(evaluator, BreakWhenCanceled, mapper));
    const RC rc = evaluation();
    ExpressionEvaluatorSetBreakCheck(evaluator, nullptr, nullptr);
    if (rc == RC(RC_EXPR_FIRST) + RC(EXPR_ERROR_BREAK) && MapperCanceled(mapper))
        return RC_CANCELED;
    return rc;
}

/* Evaluates into the mapper's value as type, as WithBreakCheck tells. */
static RC Evaluate(STRUCTURE_MAPPER *mapper, EXPEVAL *evaluator, const RESOLVE_CONTEXT &context,
                   VALUE_TYPE type)
{
    return WithBreakCheck(mapper, evaluator, [&] {
        return ExpressionEvaluatorEvaluate(evaluator, mapper->logSource,
                                           StructureMapperResolveVariable,
                                           const_cast<RESOLVE_CONTEXT *>(&context), mapper->value,
                                           type);
    });
}

/* The numbers of count variables named as the evaluator's variables in its order, when each
** has a number value and no name comes twice: what the resolver would give each of them. */
static bool NumbersOfVariables(const char *const *names, const LENGTH_VARIABLE *variables,
                               size_t count, double *numbers)
{
    for (size_t i = 0; i < count; ++i) {
        if (!variables[i].found)
            return false;
        if (variables[i].numeric)
            numbers[i] = variables[i].number;
        else if (!variables[i].value ||
                 ValueQueryNumberFloat(variables[i].value, &numbers[i]) != RC_SUCCESS)
            return false;
        for (size_t j = 0; j < i; ++j)
            if (std::strcmp(names[i], names[j]) == 0)
                return false;
    }
    return true;
}

RC EvaluateSigned(STRUCTURE_MAPPER *mapper, EXPEVAL *evaluator, const char *const *names,
                  const LENGTH_VARIABLE *variables, size_t count, int64_t *number)
{
    constexpr size_t kMostNumbers = 8;
    double numbers[kMostNumbers];
    if (variables && count > 0 && count <= kMostNumbers &&
        NumbersOfVariables(names, variables, count, numbers)) {
        CHECK(WithBreakCheck(mapper, evaluator, [&] {
            return ExpressionEvaluatorEvaluateNumbers(evaluator, mapper->logSource, numbers, count,
                                                      mapper->value, VALUE_NUMBER_SIGNED);
        }));
    } else {
        const RESOLVE_CONTEXT context = {names, variables, count, mapper};
        CHECK(Evaluate(mapper, evaluator, context, VALUE_NUMBER_SIGNED));
    }
    CHECK(ValueQueryNumberSigned(mapper->value, number));
    return RC_SUCCESS;
}

/* The number of a result that keeps type and bits, as a length takes it; false for a type
** that is no number. */
static bool NumberOfResult(VALUE_TYPE type, uint64_t bits, double *number)
{
    switch (type) {
    case VALUE_NUMBER_UNSIGNED:
        *number = static_cast<double>(bits);
        return true;
    case VALUE_NUMBER_SIGNED:
        *number = static_cast<double>(static_cast<int64_t>(bits));
        return true;
    case VALUE_NUMBER_FLOAT:
        std::memcpy(number, &bits, sizeof *number);
        return true;
    default:
        return false;
    }
}

/* The number the length of element consists of when it is one name: the newest result of
** that name, as the evaluation would look it up; false when that result keeps no plain number. */
static bool LengthFromName(STRUCTURE_MAPPER *mapper, EXPEVAL *evaluator,
                           STRUCTURE_ELEMENT *element, double *number)
{
    const MAPPING_LEVEL *level = mapper->currentLevel;
    if (!level || level->elementIndex >= level->plan->elements.size())
        return false;
    const ELEMENT_PLAN &plan = *level->plan->elements[level->elementIndex];
    if (plan.lengthName.empty() || plan.element != element || plan.lengthEvaluator != evaluator)
        return false;
    const RESULT *latest = ResultsFindResultByName(mapper->results, plan.lengthName);
    VALUE_TYPE type = VALUE_NONE;
    uint64_t bits = 0;
    uint32_t validBits = 0;
    return latest && ResultQueryInlineNumber(latest, &type, &bits, &validBits) &&
           NumberOfResult(type, bits, number);
}

/* LengthFromName for element, at the level's element index, when its length source
** (STRUCTURE_PLAN::lengthSources) was read in this iteration: that result's number. */
static bool LengthFromSource(const MAPPING_LEVEL &level, STRUCTURE_ELEMENT *element,
                             double *number)
{
    const STRUCTURE_PLAN &plan = *level.plan;
    if (level.elementIndex >= plan.elements.size() ||
        plan.elements[level.elementIndex]->element != element)
        return false;
    const size_t source = plan.lengthSources[level.elementIndex];
    return source != SIZE_MAX && level.sourceIndex == source &&
           level.sourceIteration == level.iteration &&
           NumberOfResult(level.sourceNumber.type, level.sourceNumber.bits, number);
}

/* Notes the number of the result the level just added for its element at index, when that is
** a length source: type and bits as the result keeps them (validBits, of them), else none. */
static void NoteLengthSource(MAPPING_LEVEL &level, size_t index, VALUE_TYPE type, uint64_t bits,
                             uint32_t validBits)
{
    if (index >= level.plan->isLengthSource.size() || !level.plan->isLengthSource[index])
        return;
    const bool kept = type - VALUE_BOOLEAN < 4 && validBits <= 64; /* as the results keep it */
    level.sourceIndex = kept ? index : SIZE_MAX;
    level.sourceIteration = level.iteration;
    level.sourceNumber = {type, bits};
}

/* Whether number is whole and exact as a double. */
static bool IsWhole(double number)
{
    constexpr double kExact = 9007199254740992.0; /* 2^53: whole numbers up to it are exact */
    return number >= -kExact && number <= kExact &&
           number == static_cast<double>(static_cast<int64_t>(number));
}

RC CallExpressionEvaluator(EXPEVAL *evaluator, RESULTS *, STRUCTURE_ELEMENT *element,
                           MAPPING_RUNTIME_DATA *run, VALUE_TYPE type)
{
    REQUIRE(evaluator && run);
    double number = 0;
    const bool numeric = type == VALUE_NUMBER_UNSIGNED || type == VALUE_NUMBER_SIGNED ||
                         type == VALUE_NUMBER_FLOAT;
    if (numeric && LengthFromName(run, evaluator, element, &number)) {
        if (type == VALUE_NUMBER_SIGNED && IsWhole(number)) {
            CHECK(ValueSetNumberSigned(run->value, static_cast<int64_t>(number)));
        } else { /* as the evaluation stores its result */
            CHECK(ValueSetNumberFloat(run->value, number));
            CHECK(ValueSetType(run->value, type));
        }
        return RC_SUCCESS;
    }
    const RESOLVE_CONTEXT context = {nullptr, nullptr, 0, run};
    CHECK(Evaluate(run, evaluator, context, type));
    return RC_SUCCESS;
}

/* A repeat count or limit: the number, or the expression evaluated now. */
static RC CountInForce(STRUCTURE_MAPPER *mapper, int64_t number, EXPEVAL *evaluator, int64_t *count)
{
    *count = number;
    if (evaluator)
        CHECK(EvaluateSigned(mapper, evaluator, nullptr, nullptr, 0, count));
    return RC_SUCCESS;
}

/* Repeat counts that can be honoured: a minimum of 0 or more, a maximum of -1 (unlimited) or
** more, neither beyond the 32-bit iteration index. */
static bool RepeatsUsable(int64_t minimum, int64_t maximum)
{
    return minimum >= 0 && minimum <= INT32_MAX && maximum >= -1 && maximum <= INT32_MAX;
}

/* Logs repeat counts that cannot be honoured. */
static RC LogUnusableRepeats(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level,
                             const char *kind, const char *name, int64_t minimum, int64_t maximum)
{
    CHECK(LEVEL_MESSAGE(mapper, level, LOG_MESSAGE_SELECT, SEVERITY_ERROR,
                        "Repeat counts of %s '%s' out of range: minimum '%lld', maximum '%lld'",
                        kind, name, static_cast<long long>(minimum),
                        static_cast<long long>(maximum)));
    return RC_SUCCESS;
}

/* ---- Element reading --------------------------------------------------------------------- */

/* One repeat of an element: the value read (owned, or the mapper's number when borrowed),
** the bits taken and whether it failed. */
struct REPEAT {
    VALUE *value = nullptr;
    bool borrowed = false;
    int64_t bits = 0;
    bool failed = false;
    ~REPEAT() { Keep(nullptr); }
    /* Replaces the value with owned. */
    void Keep(VALUE *owned)
    {
        if (!borrowed)
            ReleaseValue(&value);
        value = owned;
        borrowed = false;
    }
};

/* What one element reading knows besides the level. */
struct ELEMENT_READ {
    const ELEMENT_PLAN *plan;
    STRUCTURE_ELEMENT *element;
    STRUCTURE_ELEMENT_TYPE type;
    bool mustMatch;
    unsigned highlight; /* LOG_MESSAGE_SELECT when must match */
    int64_t position;   /* of the repeat, bits */
    int64_t available;  /* for the repeat, bits */
};

static RC ElementMessage(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level,
                         const ELEMENT_READ &read, unsigned flags, LOG_SEVERITY severity,
                         const char *format, ...) __attribute__((format(printf, 6, 7)));

static RC ElementMessage(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level,
                         const ELEMENT_READ &read, unsigned flags, LOG_SEVERITY severity,
                         const char *format, ...)
{
    const LOG_POS where = {read.position, 1, 0, 0};
    va_list arguments;
    va_start(arguments, format);
    const RC rc = MapperMessageV(mapper, level.debug | flags, &where, severity, format, arguments);
    va_end(arguments);
    return rc;
}

/* value as text for messages, in display. */
static RC ValueText(STRUCTURE_MAPPER *mapper, VALUE *value, NUMBER_DISPLAY_TYPE display,
                    std::string *text)
{
    HSTRING string = nullptr;
    CHECK(StringCreate(&string, mapper->factory));
    const NUMBER_DISPLAY_TYPE shown =
        display == NUMBER_DISPLAY_NOT_SET ? NUMBER_DISPLAY_TYPE(NUMBER_DISPLAY_DECIMAL) : display;
    RC rc = ValueQueryStringRepresentation(value, string, shown);
    if (rc == RC_SUCCESS)
        *text = Utf8(string);
    StringDestroy(string);
    return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
}

static RC LogReadValue(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level,
                       const ELEMENT_READ &read, VALUE *value)
{
    if (!level.logDebug)
        return RC_SUCCESS;
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NOT_SET;
    if (read.type == ELEMENT_NUMBER)
        CHECK(StructureElementNumberQueryDisplay(read.element, &display));
    else if (read.type == ELEMENT_OFFSET)
        CHECK(StructureElementOffsetQueryDisplay(read.element, &display));
    std::string text;
    const RC formatted = ValueText(mapper, value, display, &text);
    if (formatted != RC_SUCCESS) { /* a debug line that cannot be formatted leaves the run as it is */
        TRACE_RC(formatted);
        return RC_SUCCESS;
    }
    CHECK(ElementMessage(mapper, level, read, 0, SEVERITY_DEBUG,
                         "Read value for element '%s': '%s'", ElementNameForMessage(read.element),
                         text.c_str()));
    return RC_SUCCESS;
}

/* Replaces the value read by the element's value expression, evaluated with the element's own
** name standing for it; *computed is false (logged) when the expression fails. */
static RC ApplyValueExpression(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level,
                               const ELEMENT_READ &read, EXPEVAL *evaluator, REPEAT *repeat,
                               bool *computed)
{
    *computed = true;
    if (!evaluator)
        return RC_SUCCESS;
    HSTRING name = read.plan->name;
    const char *text = Utf8(name);
    const LENGTH_VARIABLE own = {false, true, repeat->value, read.element};
    const RESOLVE_CONTEXT context = {&text, &own, name ? 1u : 0u, mapper};
    if (Evaluate(mapper, evaluator, context, VALUE_NUMBER_SIGNED) != RC_SUCCESS) {
        *computed = false;
        CHECK(ElementMessage(mapper, level, read, 0, SEVERITY_ERROR,
                             "Error computing value of element '%s'",
                             ElementNameForMessage(read.element)));
        return RC_SUCCESS;
    }
    VALUE *copy = nullptr;
    CHECK(ValueCreateCopy(&copy, mapper->value));
    repeat->Keep(copy);
    return RC_SUCCESS;
}

/* Why a value fails the tests: the first of its minimum, maximum and fixed values (each a
** VALUE pointer or a PLAIN_NUMBER, none when false) that it fails, else null; compare(test)
** orders a test's value against it as ValueCompare does. */
template <class Test, class Compare>
static const char *FailedTest(const Test &minimum, const Test &maximum,
                              const std::vector<Test> &fixedValues, Compare compare)
{
    if (minimum && compare(minimum) > 0)
        return "its value is below its minimum";
    if (maximum && compare(maximum) < 0)
        return "its value is above its maximum";
    for (const Test &fixed : fixedValues)
        if (fixed && compare(fixed) == 0)
            return nullptr;
    return fixedValues.empty() ? nullptr : "its value is none of its fixed values";
}

/* FailedTest of plan's tests for a number of type with its number slot bits. */
static const char *FailedTest(const ELEMENT_PLAN &plan, VALUE_TYPE type, uint64_t bits)
{
    if (plan.numberTests)
        return FailedTest(plan.minimumNumber, plan.maximumNumber, plan.fixedNumbers,
                          [type, bits](const PLAIN_NUMBER &test) {
                              return ValueCompareNumberSlots(test.type, test.bits, type, bits);
                          });
    return FailedTest(plan.minimum, plan.maximum, plan.fixedValues, [type, bits](VALUE *test) {
        return ValueComparePlainNumber(test, type, bits);
    });
}

static const char *FailedTest(const ELEMENT_PLAN &plan, VALUE *value)
{
    VALUE_TYPE type = VALUE_NONE;
    uint64_t bits = 0;
    if (plan.numberTests && ValueQueryNumberSlot(value, &type, &bits))
        return FailedTest(plan, type, bits);
    return FailedTest(plan.minimum, plan.maximum, plan.fixedValues,
                      [value](VALUE *test) { return ValueCompare(test, value); });
}

/* Notes that the element of read failed as failure tells with value, as MapperNoteFailure
** would note "failure ('value')"; the text is made only when the run names it. */
static RC NoteTestFailure(STRUCTURE_MAPPER *mapper, const ELEMENT_READ &read, const char *failure,
                          VALUE *value)
{
    STRUCTURE_MAPPER::FAILURE &noted = mapper->failure;
    if (read.position < noted.position)
        return RC_SUCCESS;
    CHECK(ValueCopy(mapper->failedValue, value));
    noted.position = read.position;
    noted.test = failure;
    noted.testElement = read.element;
    noted.plainNumber = false;
    noted.text = nullptr;
    return RC_SUCCESS;
}

/* NoteTestFailure of a plain number. */
static void NoteNumberFailure(STRUCTURE_MAPPER *mapper, const ELEMENT_READ &read,
                              const char *failure, const RESULT_INLINE_VALUE &number)
{
    STRUCTURE_MAPPER::FAILURE &noted = mapper->failure;
    if (read.position < noted.position)
        return;
    noted.position = read.position;
    noted.test = failure;
    noted.testElement = read.element;
    noted.plainNumber = true;
    noted.text = nullptr;
    noted.numberType = number.type;
    noted.number = number.number;
    noted.validBits = number.validBits;
}

RC MapperSettleFailure(STRUCTURE_MAPPER *mapper)
{
    STRUCTURE_MAPPER::FAILURE &noted = mapper->failure;
    if (!noted.test)
        return RC_SUCCESS;
    std::string text;
    if (noted.text) { /* made of the bytes as a read of the string makes it */
        VALUE *made = nullptr;
        CHECK(StringValueFromBytes(&made, mapper->view, static_cast<uint64_t>(noted.position / 8),
                                   noted.textBytes, noted.text->codepage.factory,
                                   noted.text->encoding));
        const RC rc = ValueText(mapper, made, NUMBER_DISPLAY_DECIMAL, &text);
        ReleaseValue(&made);
        CHECK(rc);
    } else if (noted.plainNumber) { /* made of the number as a planned read makes it */
        RESULT_INLINE_VALUE number;
        number.type = noted.numberType;
        number.number = noted.number;
        number.validBits = noted.validBits;
        VALUE *made = nullptr;
        CHECK(ValueCreate(&made));
        RC rc = SetInlineNumber(made, number);
        if (rc == RC_SUCCESS)
            rc = ValueText(mapper, made, NUMBER_DISPLAY_DECIMAL, &text);
        ReleaseValue(&made);
        CHECK(rc);
    } else {
        CHECK(ValueText(mapper, mapper->failedValue, NUMBER_DISPLAY_DECIMAL, &text));
    }
    try {
        noted.reason = std::string(noted.test) + " ('" + text + "')";
        noted.element = ElementNameForMessage(noted.testElement);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    noted.test = nullptr;
    return RC_SUCCESS;
}

/* The minimum, maximum and fixed-value tests; *passed is false when one fails with must match. */
static RC TestValue(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level, const ELEMENT_READ &read,
                    VALUE *value, bool *passed)
{
    *passed = true;
    if (!read.plan->tested)
        return RC_SUCCESS;
    if (!level.logDebug) { /* the first failing test tells, without a message */
        const char *failure = read.mustMatch ? FailedTest(*read.plan, value) : nullptr;
        *passed = !failure;
        return failure ? NoteTestFailure(mapper, read, failure, value) : RC_SUCCESS;
    }
    const char *name = level.logDebug ? ElementNameForMessage(read.element) : "";
    const unsigned flags = read.highlight;
    const ELEMENT_PLAN &plan = *read.plan;
    const char *failure = nullptr; /* why it fails with must match */
    if (plan.minimum && ValueCompare(plan.minimum, value) > 0) {
        failure = "its value is below its minimum";
        if (level.logDebug)
            CHECK(ElementMessage(mapper, level, read, flags, SEVERITY_DEBUG,
                                 "Min value failed for element '%s'", name));
        *passed = !read.mustMatch;
    }
    if (plan.maximum && ValueCompare(plan.maximum, value) < 0) {
        failure = failure ? failure : "its value is above its maximum";
        if (level.logDebug)
            CHECK(ElementMessage(mapper, level, read, flags, SEVERITY_DEBUG,
                                 "Max value failed for element '%s'", name));
        *passed = *passed && !read.mustMatch;
    }
    bool matched = plan.fixedValues.empty();
    for (size_t i = 0; i < plan.fixedValues.size() && !matched; ++i)
        matched = plan.fixedValues[i] && ValueCompare(plan.fixedValues[i], value) == 0;
    if (!matched) {
        failure = failure ? failure : "its value is none of its fixed values";
        if (level.logDebug) {
            std::string text;
            CHECK(ValueText(mapper, value, NUMBER_DISPLAY_DECIMAL, &text));
            const int64_t at = level.start / 8 + level.consumed / 8 + level.iterationConsumed / 8;
            CHECK(ElementMessage(mapper, level, read, flags, SEVERITY_DEBUG,
                                 "No fixed value for element '%s' / value '%s' at position '%ld' "
                                 "found (must match: '%s')",
                                 name, text.c_str(), static_cast<long>(at),
                                 read.mustMatch ? "yes" : "no"));
        }
        *passed = *passed && !read.mustMatch;
    }
    return *passed ? RC_SUCCESS : NoteTestFailure(mapper, read, failure, value);
}

/* Fails the repeat with a structure error after logging at INFO. */
#define STRUCTURE_ERROR(mapper, level, read, repeat, severity, ...)                                \
    do {                                                                                           \
        CHECK(ElementMessage((mapper), (level), (read), LOG_MESSAGE_SELECT, (severity),            \
                             __VA_ARGS__));                                                        \
        MapperNoteFailure((mapper), (read).position, ElementNameForMessage((read).element),        \
                          __VA_ARGS__);                                                            \
        (repeat)->failed = true;                                                                   \
        (level).structureError = true;                                                             \
        return RC_SUCCESS;                                                                         \
    } while (0)

/* The sum the level's length is planned as, of its variables as they stand; false when one of
** them keeps no number. */
static bool SumOfVariables(const MAPPING_LEVEL &level, double *sum)
{
    const std::vector<LENGTH_TERM> &terms = level.plan->lengthSum;
    if (terms.empty())
        return false;
    for (size_t t = 0; t < terms.size(); ++t) {
        double term = terms[t].constant;
        if (terms[t].name != SIZE_MAX) {
            const LENGTH_VARIABLE &variable = level.lengthVariables[terms[t].name];
            if (!variable.found || !variable.numeric)
                return false;
            term = variable.number;
        }
        *sum = t == 0 ? term : terms[t].subtract ? *sum - term : *sum + term;
    }
    return true;
}

/* sum as a signed number, as the evaluation stores its result. */
static RC SignedOfSum(STRUCTURE_MAPPER *mapper, double sum, int64_t *length)
{
    if (IsWhole(sum)) { /* exact, as the value's conversion gives it */
        *length = static_cast<int64_t>(sum);
        return RC_SUCCESS;
    }
    CHECK(ValueSetNumberFloat(mapper->value, sum));
    CHECK(ValueSetType(mapper->value, VALUE_NUMBER_SIGNED));
    CHECK(ValueQueryNumberSigned(mapper->value, length));
    return RC_SUCCESS;
}

/* The level's length expression with its variables as they stand, as a signed number: a sum
** without the expression's evaluation. */
static RC EvaluateLength(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level, int64_t *length)
{
    double sum = 0;
    if (!SumOfVariables(level, &sum))
        return EvaluateSigned(mapper, level.lengthEvaluator, level.lengthVariableNames,
                              level.lengthVariables.data(), level.lengthVariables.size(), length);
    CHECK(SignedOfSum(mapper, sum, length));
    return RC_SUCCESS;
}

/* A number element that gives the structure's length: takes its value for the length variables
** or the length name and, once the length is known, fixes the iteration's size. */
static RC ApplyLengthElement(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level,
                             const ELEMENT_READ &read, REPEAT *repeat)
{
    bool have = false;
    int64_t length = 0;
    if (level.lengthHasVariables && level.lengthFromElements) {
        bool all = true;
        for (LENGTH_VARIABLE &variable : level.lengthVariables) {
            if (!variable.resolvedAtStart && variable.element == read.element) {
                variable.numeric = repeat->value && ValueQueryNumberFloat(repeat->value,
                                                                          &variable.number) ==
                                                        RC_SUCCESS;
                if (variable.numeric)
                    ReleaseValue(&variable.value);
                else if (repeat->borrowed) /* the mapper's number is read again by the next element */
                    CHECK(HoldCopy(&variable.value, repeat->value));
                else
                    CHECK(HoldValue(&variable.value, repeat->value));
                variable.found = true;
            }
            all = all && variable.found;
        }
        if (!all)
            return RC_SUCCESS;
        level.lengthKnown = true;
        const RC rc = EvaluateLength(mapper, level, &length);
        if (rc != RC_SUCCESS || length < 0)
            STRUCTURE_ERROR(
                mapper, level, read, repeat, SEVERITY_ERROR,
                "Structure length using value of element '%s' evaluated to a negative result",
                ElementNameForMessage(read.element));
        have = true;
    } else if (level.lengthElement && level.lengthElement == read.element) {
        CHECK(ValueQueryNumberSigned(repeat->value, &length));
        level.lengthKnown = true;
        have = true;
    }
    if (!have)
        return RC_SUCCESS;
    const int64_t bits = BytesToBits(length, level.lengthOffset);
    if (length < 0 || bits < 0 || level.available < bits)
        STRUCTURE_ERROR(mapper, level, read, repeat, SEVERITY_INFO,
                        "Length field with value '%ld' exceeds remaining structure size '%lld'",
                        static_cast<long>(length), static_cast<long long>(level.available / 8));
    level.length = length;
    level.sizeLimit = bits;
    level.explicitSize = true;
    if (bits == 0)
        STRUCTURE_ERROR(mapper, level, read, repeat, SEVERITY_INFO,
                        "Length field with value '%ld' contains size '%lld'",
                        static_cast<long>(length), static_cast<long long>(level.available / 8));
    return RC_SUCCESS;
}

/* The mask results of an unsigned number. */
static RC AddMasks(STRUCTURE_MAPPER *mapper, STRUCTURE_ELEMENT *element, VALUE *value)
{
    VALUE_TYPE type = VALUE_NONE;
    CHECK(ValueQueryType(value, &type));
    int32_t count = 0;
    if (type != VALUE_NUMBER_UNSIGNED ||
        StructureElementNumberQueryMaskCount(element, &count) != RC_SUCCESS || count == 0)
        return RC_SUCCESS;
    uint64_t number = 0;
    CHECK(ValueQueryNumberUnsigned(value, &number));
    for (int32_t i = 0; i < count; ++i) {
        MASK *mask = nullptr;
        uint64_t bits = 0;
        int32_t values = 0;
        CHECK(StructureElementNumberQueryMaskByIndex(element, i, &mask));
        CHECK(MaskQueryValue(mask, &bits));
        CHECK(MaskQueryFixedValueCount(mask, &values));
        const uint64_t masked = bits & number;
        VALUE *shown = nullptr;
        for (int32_t j = 0; j < values && !shown; ++j) {
            VALUE *candidate = nullptr;
            uint64_t n = 0;
            CHECK(MaskQueryFixedValueByIndex(mask, j, &candidate));
            if (candidate && ValueQueryNumberUnsigned(candidate, &n) == RC_SUCCESS && n == masked)
                shown = candidate;
        }
        VALUE *made = nullptr;
        if (!shown) {
            CHECK(ValueCreate(&made));
            RC rc = ValueSetNumberUnsigned(made, masked);
            if (rc != RC_SUCCESS) {
                ReleaseValue(&made);
                return TRACE_RC(rc);
            }
            shown = made;
        }
        const RC rc = ResultsAddStructureElementMask(mapper->results, mapper->view, mask, shown);
        ReleaseValue(&made);
        CHECK(rc);
    }
    return RC_SUCCESS;
}

/* The integer of plan's whole bytes at bytes in order, as a plain number. */
static RC PlannedInteger(const ELEMENT_PLAN &plan, const BYTE *bytes, ENDIAN_TYPE order,
                         RESULT_INLINE_VALUE *value)
{
    const auto bits = static_cast<size_t>(plan.numberBits);
    const size_t count = bits / 8;
    uint64_t number = 0; /* as QueryUnsignedIntFromData assembles it, inline */
    if (order == ENDIAN_TYPE_BIG)
        for (size_t i = 0; i < count; ++i)
            number = number << 8 | bytes[i];
    else
        for (size_t i = count; i-- > 0;)
            number = number << 8 | bytes[i];
    if (plan.signedness == SIGNED_YES) /* the sign bit extended */
        number =
            static_cast<uint64_t>(static_cast<int64_t>(number << (64 - bits)) >> (64 - bits));
    value->type = plan.signedness == SIGNED_YES ? VALUE_NUMBER_SIGNED : VALUE_NUMBER_UNSIGNED;
    value->number = number;
    value->validBits = static_cast<uint32_t>(bits);
    return RC_SUCCESS;
}

/* PlannedInteger into the mapper's number. */
static RC SetPlannedInteger(STRUCTURE_MAPPER *mapper, const ELEMENT_PLAN &plan, const BYTE *bytes,
                            ENDIAN_TYPE order)
{
    RESULT_INLINE_VALUE read;
    CHECK(PlannedInteger(plan, bytes, order, &read));
    CHECK(SetInlineNumber(mapper->number, read));
    return RC_SUCCESS;
}

/* A planned number read into the mapper's number, which the repeat borrows. */
static RC ReadPlannedNumber(STRUCTURE_MAPPER *mapper, const ELEMENT_READ &read, REPEAT *repeat)
{
    const ELEMENT_PLAN &plan = *read.plan;
    ENDIAN_TYPE order = plan.order;
    if (order == ENDIAN_TYPE_DYNAMIC)
        CHECK(StructureMapperQueryDynamicEndianness(mapper, &order));
    const auto bits = static_cast<size_t>(plan.numberBits);
    const BYTE *bytes = nullptr;
    if (!plan.isFloat && bits % 8 == 0 && read.position % 8 == 0) { /* whole bytes */
        const BYTEARRAYRANGE range = {static_cast<BYTEARRAYPOS>(read.position / 8), bits / 8};
        CHECK(ByteViewAccess(mapper->view, &range, &bytes));
        CHECK(SetPlannedInteger(mapper, plan, bytes, order));
    } else {
        const BYTEARRAYRANGE range = {static_cast<BYTEARRAYPOS>(read.position), bits};
        CHECK(ByteViewAccessBits(mapper->view, &range,
                                 order == ENDIAN_TYPE_LITTLE ? BYTE_ALIGNMENT_LEFT
                                                             : BYTE_ALIGNMENT_RIGHT,
                                 &bytes, nullptr));
        CHECK(ValueSetNumberFromDataBits(mapper->number, bytes, bits, plan.isFloat, order,
                                         plan.signedness));
        CHECK(ValueSetNumberValidBits(mapper->number, static_cast<uint32_t>(bits)));
    }
    repeat->value = mapper->number;
    repeat->borrowed = true;
    repeat->bits = plan.numberBits;
    return RC_SUCCESS;
}

static RC ReadKindValue(STRUCTURE_MAPPER *mapper, const ELEMENT_READ &read, REPEAT *repeat)
{
    /* a number that does not fit is left to the kind, which tells why */
    if (read.plan->numberBits > 0 && read.plan->numberBits <= read.available)
        return ReadPlannedNumber(mapper, read, repeat);
    const RC rc =
        StructureElementReadValue(RunOf(mapper), read.element, read.position, read.available,
                                  &repeat->value, &repeat->bits, &repeat->failed, nullptr);
    if (rc != RC_SUCCESS) {
        repeat->failed = true;
        return TRACE_RC(rc);
    }
    if (repeat->failed)
        MapperNoteFailure(mapper, read.position, ElementNameForMessage(read.element),
                          "no value of it could be read in the '%lld' bits left",
                          static_cast<long long>(read.available));
    return RC_SUCCESS;
}

/* The result of plan's element of bits at repeat iteration; without an element script (which
** may change the value later) the results keep a copy of a plain number. */
static RC AddPlannedResult(STRUCTURE_MAPPER *mapper, const ELEMENT_PLAN &plan, int64_t bits,
                           int64_t iteration, VALUE *value)
{
    const auto add = plan.script ? ResultsAddStructureElement : ResultsAddStructureElementCopy;
    CHECK(add(mapper->results, mapper->view, plan.element, bits, static_cast<int32_t>(iteration),
              value, nullptr));
    return RC_SUCCESS;
}

static RC AddElementResult(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level,
                           const ELEMENT_READ &read, const REPEAT &repeat)
{
    CHECK(AddPlannedResult(mapper, *read.plan, repeat.bits, level.elementIteration, repeat.value));
    return RC_SUCCESS;
}

/* Whether the element's bytes at its position are those of one of its fixed texts
** (ELEMENT_PLAN::fixedTextBytes), so that it passes its tests without a value: *bits their bits. */
static RC FixedTextPasses(STRUCTURE_MAPPER *mapper, const ELEMENT_READ &read, bool *passes,
                          int64_t *bits)
{
    *passes = false;
    const ELEMENT_PLAN &plan = *read.plan;
    *bits = plan.fixedTextBytes * 8;
    if (read.position % 8 != 0 || *bits > read.available)
        return RC_SUCCESS;
    const BYTE *bytes = nullptr;
    const BYTEARRAYRANGE range = {static_cast<BYTEARRAYPOS>(read.position / 8),
                                  static_cast<uint64_t>(plan.fixedTextBytes)};
    CHECK(ByteViewAccess(mapper->view, &range, &bytes));
    for (const std::string &fixed : plan.fixedBytes)
        if (std::memcmp(fixed.data(), bytes, fixed.size()) == 0)
            *passes = true;
    return RC_SUCCESS;
}

/* Adds the result of a string read in place, its bytes decoded with text when it is shown. */
static RC AddInPlaceResult(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level,
                           const ELEMENT_PLAN &plan, const STRING_READ_PLAN *text, int64_t bits)
{
    RESULT_INLINE_VALUE kept;
    kept.kind = text ? RESULT_INLINE_VALUE::TEXT : RESULT_INLINE_VALUE::BYTES;
    if (text) {
        kept.factory = text->codepage.factory;
        kept.encoding = text->encoding;
    }
    CHECK(ResultsAddStructureElementInline(mapper->results, mapper->view, plan.element, bits,
                                           static_cast<int32_t>(level.elementIteration), kept));
    return RC_SUCCESS;
}

/* A binary or string element planned in place, read without a value when its length is
** known now and its read takes bits without a message, or a string whose bytes are one of its
** fixed texts: *done tells, with repeat's bits. Else the kind reads it and tells what failed. */
static RC ReadInPlace(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level,
                      const ELEMENT_READ &read, REPEAT *repeat, bool *done)
{
    *done = false;
    const ELEMENT_PLAN &plan = *read.plan;
    if (plan.fixedTextBytes > 0 && read.mustMatch && !level.logDebug) {
        int64_t bits = 0;
        CHECK(FixedTextPasses(mapper, read, done, &bits));
        if (*done) {
            CHECK(AddInPlaceResult(mapper, level, plan, plan.fixedTextRead, bits));
            repeat->bits = bits;
        }
        return RC_SUCCESS;
    }
    if (!plan.inPlace || level.logDebug)
        return RC_SUCCESS;
    int64_t number = plan.length;
    if (plan.lengthEvaluator) {
        double given = 0;
        if ((!LengthFromSource(level, read.element, &given) &&
             !LengthFromName(mapper, plan.lengthEvaluator, read.element, &given)) ||
            !IsWhole(given))
            return RC_SUCCESS;
        number = static_cast<int64_t>(given);
    }
    int64_t bits = read.available;
    if (plan.text) {
        if (!StringReadInPlace(*plan.text, number, read.position, read.available, &bits))
            return RC_SUCCESS;
    } else if ((number != -1 && !ElementLengthBits(number, plan.lengthUnitBits, &bits)) ||
               read.available == 0 || bits > read.available) {
        return RC_SUCCESS;
    }
    if (bits > 0)
        CHECK(AddInPlaceResult(mapper, level, plan, plan.text, bits));
    repeat->bits = bits;
    *done = true;
    return RC_SUCCESS;
}

/* Binary, number and string elements. */
static RC ReadValueElement(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, const ELEMENT_READ &read,
                           REPEAT *repeat)
{
    bool done = false;
    CHECK(ReadInPlace(mapper, level, read, repeat, &done));
    if (done)
        return RC_SUCCESS;
    CHECK(ReadKindValue(mapper, read, repeat));
    if (repeat->failed || !repeat->value)
        return RC_SUCCESS;
    bool ok = true;
    CHECK(ApplyValueExpression(mapper, level, read, read.plan->valueExpression, repeat, &ok));
    if (ok)
        CHECK(LogReadValue(mapper, level, read, repeat->value));
    if (ok)
        CHECK(TestValue(mapper, level, read, repeat->value, &ok));
    if (!ok) {
        repeat->failed = true;
        return RC_SUCCESS;
    }
    if (read.type == ELEMENT_NUMBER && !level.lengthKnown) {
        CHECK(ApplyLengthElement(mapper, level, read, repeat));
        if (repeat->failed)
            return RC_SUCCESS;
    }
    CHECK(AddElementResult(mapper, level, read, *repeat));
    VALUE_TYPE type = VALUE_NONE;
    uint64_t bits = 0;
    uint32_t validBits = 0;
    if (read.type == ELEMENT_NUMBER && level.elementIndex < level.plan->elements.size() &&
        level.plan->elements[level.elementIndex] == read.plan &&
        level.plan->isLengthSource[level.elementIndex] &&
        ValueQueryPlainNumber(repeat->value, &type, &bits, &validBits))
        NoteLengthSource(level, level.elementIndex, type, bits, validBits);
    if (read.plan->masks)
        CHECK(AddMasks(mapper, read.element, repeat->value));
    return RC_SUCCESS;
}

/* The byte position an offset counts from. */
static RC OffsetBase(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level, const ELEMENT_READ &read,
                     int64_t *base)
{
    STRUCTURE_ELEMENT *relative = nullptr;
    CHECK(StructureElementOffsetQueryRelativeToElement(read.element, &relative));
    if (relative == read.element) {
        *base = level.start / 8 + level.consumed / 8 + level.iterationConsumed / 8;
    } else if (relative) {
        RESULT *latest = nullptr;
        uint64_t start = 0;
        CHECK(ResultsQueryResultByElement(mapper->results, relative, &latest));
        if (latest)
            CHECK(ResultQueryStart(latest, &start));
        *base = static_cast<int64_t>(start);
    } else {
        BYTEARRAYPOS top = 0;
        CHECK(ByteArrayQueryStartPos(mapper->array, &top));
        *base = static_cast<int64_t>(top / 8);
    }
    return RC_SUCCESS;
}


static RC LogStructureNotSet(STRUCTURE_MAPPER *mapper, const MAPPING_LEVEL &level,
                             const ELEMENT_READ &read)
{
    const char *name = ElementNameForMessage(read.element);
    CHECK(ElementMessage(mapper, level, read, 0, SEVERITY_ERROR,
                         "Structure for element '%s' not set!", name));
    TraceHigh(nullptr, kSource, __LINE__, "Structure for element '%s' doesn't exist!", name);
    return RC_SUCCESS;
}

static RC ReadOffsetElement(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level,
                            const ELEMENT_READ &read, REPEAT *repeat)
{
    CHECK(ReadKindValue(mapper, read, repeat));
    if (repeat->failed || !repeat->value)
        return RC_SUCCESS;
    CHECK(LogReadValue(mapper, level, read, repeat->value));
    EXPEVAL *expression = nullptr;
    CHECK(StructureElementOffsetQueryValue(read.element, &expression));
    bool ok = true;
    CHECK(ApplyValueExpression(mapper, level, read, expression, repeat, &ok));
    if (!ok) {
        repeat->failed = true;
        return RC_SUCCESS;
    }
    uint64_t offset = 0;
    CHECK(ValueQueryNumberUnsigned(repeat->value, &offset));
    bool follow = true;
    CHECK(StructureElementOffsetQueryFollowNullReference(read.element, &follow));
    if (!follow && offset == 0) {
        if (level.logDebug)
            CHECK(ElementMessage(mapper, level, read, LOG_MESSAGE_SELECT, SEVERITY_DEBUG,
                                 "Don't follow NULL reference of offset element named '%s'",
                                 ElementNameForMessage(read.element)));
        level.failed = level.structureError = false;
        return AddElementResult(mapper, level, read, *repeat);
    }
    int64_t base = 0, additional = 0;
    CHECK(OffsetBase(mapper, level, read, &base));
    const LENGTH_DATA *data = nullptr;
    CHECK(StructureElementOffsetQueryAdditionalOffsetData(read.element, &data, true));
    if (data && data->evaluator)
        CHECK(EvaluateSigned(mapper, data->evaluator, nullptr, nullptr, 0, &additional));
    else if (data)
        additional = data->length;
    const __int128 target = static_cast<__int128>(offset) + base + additional;
    if (target < 0 || target >= static_cast<__int128>(mapper->fileLength))
        STRUCTURE_ERROR(mapper, level, read, repeat, SEVERITY_ERROR,
                        "Offset with value '%llu'/%llu' points behind file size '%llu'",
                        static_cast<unsigned long long>(offset),
                        static_cast<unsigned long long>(target),
                        static_cast<unsigned long long>(mapper->fileLength));
    HSTRUCTURE referenced = read.plan->structure;
    /* Without a target the element still keeps its place among its siblings. */
    CHECK(AddElementResult(mapper, level, read, *repeat));
    if (!referenced)
        return LogStructureNotSet(mapper, level, read);
    STRUCTURE_ELEMENT *sizeElement = nullptr;
    CHECK(StructureElementOffsetQueryReferencedSizeElement(read.element, &sizeElement));
    const auto at = static_cast<int64_t>(target);
    BorrowRoom(mapper, level, &level.offsetTargets,
               &_STRUCTURE_MAPPER::LEVEL_LISTS::offsetTargets);
    try {
        level.offsetTargets.push_back({referenced, read.element, sizeElement, at,
                                       static_cast<int64_t>(mapper->fileLength) - at});
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

static RC ReadNestedStructure(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, HSTRUCTURE structure,
                              HSTRING name, int64_t position, int64_t available,
                              STRUCTURE_READ *read)
{
    CHECK(StructureReadValues(mapper, structure, name, false, true, position, available,
                              level.level + 1, read));
    if (read->canceled)
        level.canceled = true;
    return RC_SUCCESS;
}

static RC ReadStructureElement(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level,
                               const ELEMENT_READ &read, REPEAT *repeat)
{
    HSTRUCTURE structure = read.plan->structure;
    if (!structure)
        return LogStructureNotSet(mapper, level, read);
    STRUCTURE_READ nested;
    CHECK(ReadNestedStructure(mapper, level, structure, nullptr, read.position, read.available,
                              &nested));
    repeat->failed = !nested.matched;
    repeat->bits = nested.matched ? nested.consumed : 0;
    return RC_SUCCESS;
}

/* Maps every floating structure of the building block's chain found at the position, moving
** *position and *available past them. */
static RC ReadFloatingStructures(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, HSTRUCTURE block,
                                 int64_t *position, int64_t *available)
{
    HSTRUCTURE current = block;
    while (current && !level.canceled) {
        DYNAMIC_ARRAY *floating = nullptr;
        CHECK(StructureQueryFloatingStructures(current, &floating));
        auto *entries = static_cast<HSTRUCTURE *>(floating->pEntries);
        bool restart = false;
        for (int32_t i = 0; i < floating->cUsedEntries && !restart; ++i) {
            STRUCTURE_READ found;
            CHECK(ReadNestedStructure(mapper, level, entries[i], nullptr, *position, *available,
                                      &found));
            if (level.canceled)
                return RC_SUCCESS;
            if (!found.matched)
                continue;
            if (found.consumed == 0) /* a match without bits would be found here again and again */
                return RC_SUCCESS;
            level.iterationConsumed += found.consumed;
            level.matchedCount += 1;
            *position += found.consumed;
            *available -= found.consumed;
            restart = true;
        }
        if (restart)
            current = block;
        else
            CHECK(StructureQueryParent(current, &current));
    }
    return RC_SUCCESS;
}

static RC ReadStructureReference(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level,
                                 const ELEMENT_READ &read, REPEAT *repeat)
{
    int64_t position = read.position, available = read.available;
    HSTRUCTURE block = level.plan->buildingBlock;
    if (block)
        CHECK(ReadFloatingStructures(mapper, level, block, &position, &available));
    if (level.canceled)
        return RC_SUCCESS;
    HSTRUCTURE referenced = read.plan->structure;
    if (!referenced)
        return LogStructureNotSet(mapper, level, read);
    STRUCTURE_READ nested;
    CHECK(ReadNestedStructure(mapper, level, referenced, read.plan->name, position, available,
                              &nested));
    repeat->failed = !nested.matched;
    repeat->bits = nested.matched ? nested.consumed : 0;
    return RC_SUCCESS;
}

/* Custom, grammar-reference and script elements add their own results; one that takes bits
** and adds none gets a result of its own so that later siblings keep their places. */
static RC ReadSelfAddingElement(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level,
                                const ELEMENT_READ &read, REPEAT *repeat)
{
    /* a script's own current place, back when the structures it maps have run theirs */
    struct Place {
        HSTRUCTURE structure;
        STRUCTURE_ELEMENT *element;
        int64_t offset, remaining;
    };
    const Place outer = {mapper->currentStructure, mapper->currentElement, mapper->currentOffset,
                         mapper->currentRemainingSize};
    const bool nested = mapper->selfAddingDepth > 0;
    mapper->currentStructure = level.structure;
    mapper->currentElement = read.element;
    mapper->currentOffset = read.position;
    mapper->currentRemainingSize = read.available;
    RESULT *before = LastResult(mapper->results);
    mapper->selfAddingDepth += 1;
    const RC rc = ReadKindValue(mapper, read, repeat);
    mapper->selfAddingDepth -= 1;
    if (nested) {
        mapper->currentStructure = outer.structure;
        mapper->currentElement = outer.element;
        mapper->currentOffset = outer.offset;
        mapper->currentRemainingSize = outer.remaining;
    }
    CHECK(rc);
    if (!repeat->failed && repeat->bits > 0 && LastResult(mapper->results) == before)
        CHECK(ResultsAddStructureElement(mapper->results, mapper->view, read.element, repeat->bits,
                                         static_cast<int32_t>(level.elementIteration), nullptr,
                                         nullptr));
    return RC_SUCCESS;
}

static RC ReadRepeat(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, const ELEMENT_READ &read,
                     REPEAT *repeat)
{
    switch (read.type) {
    case ELEMENT_BINARY:
    case ELEMENT_NUMBER:
    case ELEMENT_STRING:
        CHECK(ReadValueElement(mapper, level, read, repeat));
        break;
    case ELEMENT_OFFSET:
        CHECK(ReadOffsetElement(mapper, level, read, repeat));
        break;
    case ELEMENT_STRUCTURE:
        CHECK(ReadStructureElement(mapper, level, read, repeat));
        break;
    case ELEMENT_STRUCTURE_REF:
        CHECK(ReadStructureReference(mapper, level, read, repeat));
        break;
    case ELEMENT_CUSTOM:
    case ELEMENT_GRAMMAR_REF:
    case ELEMENT_SCRIPT:
        CHECK(ReadSelfAddingElement(mapper, level, read, repeat));
        break;
    default:
        TraceHigh(nullptr, kSource, __LINE__, "Invalid structure element: '%d'", read.type);
        break;
    }
    return RC_SUCCESS;
}

/* Runs the element's script (along its chain) with "currentValue" set to the repeat's value. */
static RC RunElementScript(STRUCTURE_MAPPER *mapper, SCRIPT *script, VALUE *value)
{
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_NONE;
    if (!script)
        return RC_SUCCESS;
    CHECK(ScriptQueryLanguage(script, &language));
    SCRIPTENGINE *engine = nullptr;
    CHECK(MappingRuntimeDataQueryScriptEngine(RunOf(mapper), language, &engine));
    if (!engine)
        return RC_SUCCESS;
    CHECK(ScriptEngineSetWrappedObjectVarSimple(engine, "currentValue", "Value", value));
    RC rc = ScriptEngineLoad(engine, script);
    if (rc == RC_SUCCESS)
        rc = ScriptEngineEvaluate(engine);
    /* The value goes with the repeat: no script may see it afterwards. */
    const RC cleared =
        ScriptEngineSetWrappedObjectVarSimple(engine, "currentValue", "Value", nullptr);
    CHECK(rc);
    CHECK(cleared);
    return RC_SUCCESS;
}

static RC RefusedBeforeLevel(STRUCTURE_MAPPER *mapper, HSTRUCTURE structure,
                             const STRUCTURE_PLAN &plan, int64_t position, int64_t available,
                             int32_t level, PEEK *peek, bool *refused, bool *passed);
static RC LeaveRefused(STRUCTURE_MAPPER *mapper, const STRUCTURE_PLAN &plan, int64_t position,
                       bool *canceled);

/* The bits the size limit leaves: it bounds one iteration of a fixed-order structure and all
** passes of a variable-order one together. */
static int64_t SizeRoom(const MAPPING_LEVEL &l)
{
    return l.sizeLimit - l.iterationConsumed - (l.order == ORDER_VARIABLE ? l.consumed : 0);
}

/* Where the next repeat of the level's element begins and the bits it may take, within limit
** bits for the element. */
static void RepeatRoom(const MAPPING_LEVEL &l, int64_t limit, int64_t *position, int64_t *available)
{
    const int64_t used = l.consumed + l.iterationConsumed;
    *position = l.start + used;
    *available = Least(Least(l.available - used, SizeRoom(l)), limit - l.elementConsumed);
    if (*available < 0)
        *available = 0;
}

/* Whether the structure of an alternative (ELEMENT_PLAN::alternative) about to be read refuses
** what stands at the level's position before a level is set up for it, as the reading of its
** first repeat would find; the element then fails as that reading fails it. */
static RC AlternativeRefused(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &l, const ELEMENT_PLAN &plan,
                             int64_t limit, bool *refused)
{
    *refused = false;
    if (l.logDebug || l.elementRepeatMax == 0 ||
        (plan.type == ELEMENT_STRUCTURE_REF && l.plan->buildingBlock))
        return RC_SUCCESS;
    if (!plan.structurePlan)
        CHECK(PlanOfStructure(mapper, plan.structure, &plan.structurePlan));
    int64_t position = 0, available = 0;
    RepeatRoom(l, limit, &position, &available);
    bool passed = false;
    CHECK(RefusedBeforeLevel(mapper, plan.structure, *plan.structurePlan, position, available,
                             l.level + 1, &l.peek, refused, &passed));
    if (!*refused) { /* the structure's reading that follows at once need not test it again */
        mapper->cleared = {plan.structure, position, available, passed};
        return RC_SUCCESS;
    }
    bool canceled = false;
    CHECK(LeaveRefused(mapper, *plan.structurePlan, position, &canceled));
    if (canceled)
        l.canceled = true;
    l.failed = true;
    return RC_SUCCESS;
}

/* StructureReadElement with the element's plan. */
static RC ReadPlannedElement(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &l, const ELEMENT_PLAN *plan,
                             int64_t limit)
{
    STRUCTURE_ELEMENT *element = plan->element;
    ELEMENT_READ read = {plan, element, plan->type, plan->mustMatch, 0, 0, 0};
    CHECK(CountInForce(mapper, plan->repeatMin, plan->repeatMinEvaluator, &l.elementRepeatMin));
    CHECK(CountInForce(mapper, plan->repeatMax, plan->repeatMaxEvaluator, &l.elementRepeatMax));
    l.failed = false;
    l.elementConsumed = 0;
    l.elementIteration = 0;
    if (!RepeatsUsable(l.elementRepeatMin, l.elementRepeatMax)) {
        CHECK(LogUnusableRepeats(mapper, l, "element", ElementNameForMessage(element),
                                 l.elementRepeatMin, l.elementRepeatMax));
        l.failed = l.structureError = true;
        return RC_SUCCESS;
    }
    /* an optional element where no room is left is skipped */
    if ((l.consumed + l.iterationConsumed == l.available || SizeRoom(l) == 0) &&
        l.elementRepeatMin == 0)
        return RC_SUCCESS;
    if (plan->alternative) {
        bool refused = false;
        CHECK(AlternativeRefused(mapper, l, *plan, limit, &refused));
        if (refused)
            return RC_SUCCESS;
    }
    l.peek = PEEK(); /* the reading may move the view's bytes */
    read.highlight = read.mustMatch ? LOG_MESSAGE_SELECT : 0;
    while (l.elementRepeatMax == -1 || l.elementIteration < l.elementRepeatMax) {
        RepeatRoom(l, limit, &read.position, &read.available);
        REPEAT repeat;
        const RC rc = ReadRepeat(mapper, l, read, &repeat);
        if (rc != RC_SUCCESS) {
            l.failed = true;
            return TRACE_RC(rc);
        }
        if (repeat.failed || l.canceled || MapperCanceled(mapper)) {
            l.failed = repeat.failed;
            if (l.logDebug)
                CHECK(ElementMessage(mapper, l, read, LOG_MESSAGE_SELECT, SEVERITY_DEBUG,
                                     "Failed to read element '%s'",
                                     ElementNameForMessage(element)));
            break;
        }
        if (repeat.bits <= 0)
            break;
        l.elementConsumed += repeat.bits;
        l.iterationConsumed += repeat.bits;
        l.elementIteration += 1;
        l.matchedCount += 1;
        if (l.available < l.consumed + l.iterationConsumed) {
            MapperNoteFailure(mapper, read.position, ElementNameForMessage(element),
                              "it ends past the '%lld' bytes of its structure",
                              static_cast<long long>(l.sizeLimit / 8));
            if (l.logDebug)
                CHECK(ElementMessage(mapper, l, read, LOG_MESSAGE_SELECT, SEVERITY_INFO,
                                     "Actual structure length '%ld' exceeds defined length '%ld'",
                                     static_cast<long>((l.consumed + l.iterationConsumed) / 8),
                                     static_cast<long>(l.sizeLimit / 8)));
            l.failed = true;
            break;
        }
        CHECK(RunElementScript(mapper, plan->script, repeat.value));
        if (SizeRoom(l) == 0)
            break;
        if (l.order == ORDER_VARIABLE)
            break;
    }
    return RC_SUCCESS;
}

RC StructureReadElement(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL *level, STRUCTURE_ELEMENT *element,
                        int64_t limit)
{
    REQUIRE(mapper && level && element);
    const ELEMENT_PLAN *plan = nullptr;
    CHECK(PlanOfElement(mapper, element, &plan));
    CHECK(ReadPlannedElement(mapper, *level, plan, limit));
    return RC_SUCCESS;
}

/* ---- Structure reading ------------------------------------------------------------------- */

/* Installs the level as the mapper's current one for its life. */
class LevelScope
{
  public:
    LevelScope(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL *level) : m_mapper(mapper), m_level(level)
    {
        level->previous = mapper->currentLevel;
        level->depth = mapper->depth;
        mapper->currentLevel = level;
        mapper->depth += 1;
    }
    ~LevelScope()
    {
        m_mapper->depth -= 1;
        m_mapper->currentLevel = m_level->previous;
        for (LENGTH_VARIABLE &variable : m_level->lengthVariables)
            ReleaseValue(&variable.value);
        ReturnRoom(m_mapper, *m_level, &m_level->lengthVariables,
                   &_STRUCTURE_MAPPER::LEVEL_LISTS::lengthVariables);
        ReturnRoom(m_mapper, *m_level, &m_level->offsetTargets,
                   &_STRUCTURE_MAPPER::LEVEL_LISTS::offsetTargets);
    }
    LevelScope(const LevelScope &) = delete;
    LevelScope &operator=(const LevelScope &) = delete;

  private:
    STRUCTURE_MAPPER *m_mapper;
    MAPPING_LEVEL *m_level;
};

/* The repeat count demanded by the structure's repeat-count element; *found is false (logged)
** when that element has no result. */
static RC QueryRepeatCount(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, bool *found)
{
    *found = true;
    STRUCTURE_ELEMENT *element = level.plan->repeatCountElement;
    if (!element)
        return RC_SUCCESS;
    VALUE *value = nullptr;
    bool has = false;
    CHECK(LatestElementValue(mapper, element, &value, &has));
    if (!has) {
        *found = false;
        HSTRUCTURE holder = nullptr;
        CHECK(StructureElementQueryEnclosingStructure(element, &holder));
        if (!holder)
            mapper->grammarFault = true;
        MapperNoteFailure(mapper, level.start, Utf8(level.name),
                          holder ? "its repeat count element '%s' has no result"
                                 : "its repeat count element '%s' is in no structure",
                          ElementNameForMessage(element));
        CHECK(LEVEL_MESSAGE(mapper, level, LOG_MESSAGE_SELECT, SEVERITY_ERROR,
                            "Repeat count element '%s' of structure '%s' not found",
                            ElementNameForMessage(element), Utf8(level.name)));
        return RC_SUCCESS;
    }
    VALUE_TYPE valueType = VALUE_NONE;
    if (value)
        CHECK(ValueQueryType(value, &valueType));
    if (valueType == VALUE_NUMBER_SIGNED) {
        CHECK(ValueQueryNumberSigned(value, &level.repeatCount));
        if (level.repeatCount < 0) {
            *found = false;
            CHECK(LEVEL_MESSAGE(mapper, level, LOG_MESSAGE_SELECT, SEVERITY_ERROR,
                                "Repeat count element '%s' of structure '%s' has the negative "
                                "value '%lld'",
                                ElementNameForMessage(element), Utf8(level.name),
                                static_cast<long long>(level.repeatCount)));
        }
    } else if (valueType == VALUE_NUMBER_UNSIGNED) {
        uint64_t count = 0;
        CHECK(ValueQueryNumberUnsigned(value, &count));
        /* Large unsigned counts stay large: never negative, never "none". */
        level.repeatCount = count > INT64_MAX ? INT64_MAX : static_cast<int64_t>(count);
    }
    return RC_SUCCESS;
}

/* Marks the length resolved with length bytes; a negative length is logged as text and ignored. */
static RC FixLength(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, int64_t length,
                    HSTRING text)
{
    if (length < 0) {
        CHECK(LEVEL_MESSAGE(mapper, level, LOG_MESSAGE_SELECT, SEVERITY_ERROR,
                            "Length of name '%s' evaluated to a negative result", Utf8(text)));
        level.failed = true;
        return RC_SUCCESS;
    }
    level.length = length;
    level.sizeLimit = BytesToBits(length, level.lengthOffset);
    level.lengthKnown = level.explicitSize = true;
    return RC_SUCCESS;
}

/* A length expression with variables: "prev." names and names that no number element of the
** structure bears are looked up now; the others are found while mapping. */
static RC ResolveLengthVariables(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, EXPEVAL *evaluator,
                                 HSTRING text)
{
    level.lengthHasVariables = true;
    level.lengthEvaluator = evaluator;
    const size_t count = level.plan->lengthNames.size();
    level.lengthVariableNames = level.plan->lengthNameTexts.data();
    BorrowRoom(mapper, level, &level.lengthVariables,
               &_STRUCTURE_MAPPER::LEVEL_LISTS::lengthVariables);
    try {
        level.lengthVariables.assign(count, LENGTH_VARIABLE{false, false, nullptr, nullptr});
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    if (level.plan->lengthIsOneName) { /* its newest result's number, without the evaluation */
        LENGTH_VARIABLE &variable = level.lengthVariables[0];
        const RESULT *latest = ResultsFindResultByName(mapper->results,
                                                       level.plan->lengthNames[0].lookup);
        VALUE_TYPE type = VALUE_NONE;
        uint64_t bits = 0;
        uint32_t validBits = 0;
        if (latest && ResultQueryInlineNumber(latest, &type, &bits, &validBits) &&
            NumberOfResult(type, bits, &variable.number)) {
            variable.resolvedAtStart = variable.found = variable.numeric = true;
            int64_t length = 0;
            CHECK(SignedOfSum(mapper, variable.number, &length));
            CHECK(FixLength(mapper, level, length, text));
            if (!level.lengthKnown) {
                level.lengthHasVariables = false;
                level.lengthKnown = true;
            }
            return RC_SUCCESS;
        }
    }
    bool missing = false;
    for (size_t i = 0; i < count; ++i) {
        LENGTH_VARIABLE &variable = level.lengthVariables[i];
        const LENGTH_NAME &named = level.plan->lengthNames[i];
        const char *name = named.text.c_str();
        if (named.element) {
            variable.element = named.element;
            level.lengthFromElements = true;
            continue;
        }
        VALUE *value = nullptr;
        CHECK(ResultsFindValueByName(mapper->results, named.lookup.c_str(), &value,
                                     &variable.found));
        CHECK(HoldValue(&variable.value, value));
        variable.resolvedAtStart = true;
        if (!variable.found) {
            missing = true;
            CHECK(LEVEL_MESSAGE(mapper, level, LOG_MESSAGE_SELECT, SEVERITY_ERROR,
                                "Length with name '%s' of structure '%s' not found", name,
                                Utf8(level.name)));
        }
    }
    if (missing || level.lengthFromElements) {
        if (missing) { /* mapped as a structure without a length */
            level.failed = true;
            level.lengthHasVariables = level.lengthFromElements = false;
            level.lengthKnown = true;
        }
        return RC_SUCCESS;
    }
    int64_t length = 0;
    CHECK(EvaluateSigned(mapper, evaluator, level.lengthVariableNames, level.lengthVariables.data(),
                         count, &length));
    CHECK(FixLength(mapper, level, length, text));
    if (!level.lengthKnown) {
        level.lengthHasVariables = false;
        level.lengthKnown = true;
    }
    return RC_SUCCESS;
}

/* A length given as a name that is no expression. */
static RC ResolveLengthName(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, HSTRING text)
{
    const char *name = Utf8(text);
    if (const char *previous = AfterPrev(name)) {
        VALUE *value = nullptr;
        bool found = false;
        int64_t length = 0;
        CHECK(ResultsFindValueByName(mapper->results, previous, &value, &found));
        if (found && value && ValueQueryNumberSigned(value, &length) == RC_SUCCESS)
            return FixLength(mapper, level, length, text);
        CHECK(LEVEL_MESSAGE(mapper, level, LOG_MESSAGE_SELECT, SEVERITY_ERROR,
                            "Length of name '%s' not found in parsed results", name));
        level.failed = true;
        level.lengthKnown = true;
        return RC_SUCCESS;
    }
    HSTRING bare = nullptr;
    CHECK(StringCreateFromUtf8String(&bare, mapper->factory, WithoutThis(name)));
    const RC rc = StructureQueryElementByName(level.structure, bare, &level.lengthElement, nullptr);
    StringDestroy(bare);
    CHECK(rc);
    return RC_SUCCESS;
}

static RC ResolveLength(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level)
{
    const STRUCTURE_PLAN &plan = *level.plan;
    const int64_t number = plan.length;
    if (plan.lengthEvaluator)
        return ResolveLengthVariables(mapper, level, plan.lengthEvaluator, plan.lengthText);
    if (plan.lengthText)
        return ResolveLengthName(mapper, level, plan.lengthText);
    level.lengthKnown = true;
    level.length = number;
    const int64_t bits = BytesToBits(number, level.lengthOffset);
    if (number != 0 && bits < level.available) {
        level.sizeLimit = bits;
        level.explicitSize = true;
    }
    return RC_SUCCESS;
}

/* The settings of the structure along its base chain; *proceed is false when it fails now. */
static RC SetUpLevel(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, bool *proceed)
{
    *proceed = false;
    const STRUCTURE_PLAN &plan = *level.plan;
    CHECK(CountInForce(mapper, plan.repeatMin, plan.repeatMinEvaluator, &level.repeatMin));
    if (level.available <= 0 && level.repeatMin == 0)
        return RC_SUCCESS;
    CHECK(CountInForce(mapper, plan.repeatMax, plan.repeatMaxEvaluator, &level.repeatMax));
    if (!RepeatsUsable(level.repeatMin, level.repeatMax)) {
        CHECK(LogUnusableRepeats(mapper, level, "structure", Utf8(level.name), level.repeatMin,
                                 level.repeatMax));
        return RC_SUCCESS;
    }
    bool found = true;
    CHECK(QueryRepeatCount(mapper, level, &found));
    if (!found)
        return RC_SUCCESS;
    level.order = plan.order;
    level.elementCount = static_cast<int32_t>(plan.elements.size());
    level.lengthOffset = plan.lengthOffset;
    CHECK(ResolveLength(mapper, level));
    *proceed = true;
    return RC_SUCCESS;
}

/* One of the stop tests of an iteration's head; the message is logged only when debugging. */
static RC StopMapping(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, unsigned flags,
                      const char *format, ...) __attribute__((format(printf, 4, 5)));

static RC StopMapping(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, unsigned flags,
                      const char *format, ...)
{
    level.stop = true;
    if (!level.logDebug)
        return RC_SUCCESS;
    const LOG_POS where = {level.start + level.consumed, 1, 0, 0};
    va_list arguments;
    va_start(arguments, format);
    const RC rc = LogSrcMessageV(mapper->logSource, level.debug | flags, &where, "MAP", 1,
                                 SEVERITY_DEBUG, format, arguments);
    va_end(arguments);
    return rc;
}

static RC TestStop(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level)
{
    /* the name for a stop message, fetched only when one is written */
    const auto name = [&level] { return level.logDebug ? Utf8(level.name) : ""; };
    const bool emptyLast = level.iteration > 0 && level.iterationConsumed == 0;
    if (level.repeatMax == 0) {
        level.noFill = true;
        return StopMapping(mapper, level, 0,
                           "Stop mapping '%s' - maximum repeat count '%d' reached", name(), 0);
    }
    if (emptyLast && !level.explicitSize)
        return StopMapping(mapper, level, 0,
                           "Stop mapping '%s' - no more elements mapped in last iteration", name());
    if (emptyLast && level.sizeLimit == 0)
        return StopMapping(mapper, level, 0, "Stop mapping '%s' - maximum structure size is zero",
                           name());
    if (level.repeatMax != -1 && level.iteration >= level.repeatMax)
        return StopMapping(mapper, level, 0,
                           "Stop mapping '%s' - maximum repeat count '%lld' reached", name(),
                           static_cast<long long>(level.repeatMax));
    if (level.repeatCount != -1 && level.iteration >= level.repeatCount)
        return StopMapping(mapper, level, 0, "Stop mapping '%s' - repeat count '%d' reached",
                           name(), static_cast<int>(level.repeatCount));
    if (level.consumed >= level.available) {
        const bool start = level.plan->start;
        return StopMapping(mapper, level, start ? LOG_MESSAGE_FORCED | LOG_MESSAGE_SELECT : 0,
                           "Stop mapping '%s' - remaining size '%lld' consumed", name(),
                           static_cast<long long>(level.available / 8));
    }
    if (level.sizeLimit == 0)
        return StopMapping(mapper, level, 0, "Stop mapping '%s' - maximum structure size is zero",
                           name());
    if (level.order == ORDER_VARIABLE && level.matchedCount == 0)
        return StopMapping(mapper, level, 0, "Stop mapping '%s' - no more element matched", name());
    if (level.order == ORDER_VARIABLE && level.consumed == level.sizeLimit)
        return StopMapping(mapper, level, 0,
                           "Stop mapping '%s' - maximum length of structure '%lld' reached", name(),
                           static_cast<long long>(level.sizeLimit / 8));
    return RC_SUCCESS;
}

/* Closes the previous iteration's result (variable order keeps it open while going on);
** *keepOpen tells that the element loop follows at once. */
static RC CloseIteration(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, bool mapWholeFile,
                         RESULT **first, bool *keepOpen)
{
    *keepOpen = false;
    if (!level.iterationResult || level.canceled || MapperCanceled(mapper))
        return RC_SUCCESS;
    const int64_t declared = BytesToBits(level.length, level.lengthOffset);
    int64_t extension = 0;
    if (level.stop && level.consumed + level.alignmentGap < declared) {
        extension = declared - level.consumed;
    } else if (mapWholeFile) {
        extension = level.available - level.consumed;
    } else if (level.sizeLimit > 0 && level.explicitSize) {
        /* the size limit bounds one iteration, or all passes of a variable-order structure */
        extension = level.sizeLimit -
                    (level.order == ORDER_VARIABLE ? level.consumed : level.iterationConsumed);
        if (level.alignmentGap + extension + level.consumed > level.available) {
            level.stop = true;
            extension = level.available - level.consumed;
        }
    }
    if (extension < 0)
        extension = 0;
    if (level.order == ORDER_VARIABLE && !level.stop) {
        *keepOpen = true;
        return RC_SUCCESS;
    }
    int32_t children = 0;
    if (extension == 0 && level.consumed == 0)
        CHECK(ResultQueryChildCount(level.iterationResult, &children));
    if (extension != 0 || level.consumed != 0 || children != 0) {
        CHECK(ResultsAddStructureEnd(
            mapper->results, mapper->view,
            static_cast<uint64_t>(level.start + level.consumed + extension), nullptr));
        level.consumed += extension;
    } else {
        if (*first == level.iterationResult)
            *first = nullptr;
        CHECK(ResultsCut(mapper->results, level.iterationResult));
    }
    level.iterationResult = nullptr;
    return RC_SUCCESS;
}

/* Cuts the open iteration's result. */
static RC CutIteration(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, RESULT **first)
{
    if (!level.iterationResult)
        return RC_SUCCESS;
    if (*first == level.iterationResult)
        *first = nullptr;
    CHECK(ResultsCut(mapper->results, level.iterationResult));
    level.iterationResult = nullptr;
    return RC_SUCCESS;
}

/* Inserts the alignment gap before an iteration; *fits is false when it does not fit. */
static RC AlignIteration(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, RESULT **first, bool *fits)
{
    *fits = true;
    if (level.alignment <= 0)
        return RC_SUCCESS;
    const int64_t unit = level.alignment * 8;
    int64_t gap = (level.start + level.consumed) % unit;
    if (gap == 0)
        return RC_SUCCESS;
    gap = unit - gap;
    const int64_t remaining = level.available - level.consumed;
    if (remaining < gap + level.length * 8) {
        CHECK(LEVEL_MESSAGE(
            mapper, level, 0, SEVERITY_ERROR,
            "Alignment '%ld' bits + structure size '%ld' exceeds remaining size '%ld'",
            static_cast<long>(gap), static_cast<long>(level.length),
            static_cast<long>(remaining / 8)));
        *fits = false;
        return RC_SUCCESS;
    }
    if (level.logDebug)
        CHECK(LEVEL_MESSAGE(mapper, level, 0, SEVERITY_DEBUG,
                            "Skip '%d' bits at pos '%ld' due to alignment of '%d' bytes",
                            static_cast<int>(gap),
                            static_cast<long>(level.start / 8 + level.consumed / 8),
                            static_cast<int>(level.alignment)));
    STRUCTURE_ELEMENT *element = level.plan->alignmentElement;
    if (element) {
        RESULT *gapResult = nullptr;
        CHECK(ResultsAddStructureElement(mapper->results, mapper->view, element, gap, 0, nullptr,
                                         &gapResult));
        if (!*first)
            *first = gapResult;
    }
    level.alignmentGap = gap;
    level.alignmentTotal += gap;
    level.start += gap;
    level.available -= gap;
    level.sizeLimit = Least(level.sizeLimit, level.available);
    return RC_SUCCESS;
}

/* The plain numbers from element first on when all of them fit where the level stands, read
** from one access to their bytes as the element reading would read them; *count tells how
** many (0: none was read). */
static RC ReadPlainRun(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, size_t first,
                       size_t *count)
{
    *count = 0;
    const PLAIN_RUN run = level.plan->plainRuns[first];
    const int64_t used = level.consumed + level.iterationConsumed;
    const int64_t position = level.start + used;
    if (run.count == 0 || level.logDebug || !level.lengthKnown || level.order == ORDER_VARIABLE ||
        position % 8 != 0 || run.bits > level.available - used ||
        run.bits > level.sizeLimit - level.iterationConsumed)
        return RC_SUCCESS;
    const BYTEARRAYRANGE range = {static_cast<BYTEARRAYPOS>(position / 8),
                                  static_cast<uint64_t>(run.bits / 8)};
    const BYTE *bytes = nullptr;
    level.peek = PEEK();
    CHECK(ByteViewAccess(mapper->view, &range, &bytes));
    level.failed = false;
    level.elementRepeatMin = level.elementRepeatMax = level.elementIteration = 1;
    while (*count < run.count) {
        const ELEMENT_PLAN &plan = *level.plan->elements[first + *count];
        RESULT_INLINE_VALUE number;
        CHECK(PlannedInteger(plan, bytes, plan.order, &number));
        CHECK(ResultsAddStructureElementInline(mapper->results, mapper->view, plan.element,
                                               plan.numberBits, 0, number));
        NoteLengthSource(level, first + *count, number.type, number.number, number.validBits);
        bytes += plan.numberBits / 8;
        level.elementConsumed = plan.numberBits;
        level.iterationConsumed += plan.numberBits;
        level.matchedCount += 1;
        *count += 1;
        if (MapperCanceled(mapper))
            break;
    }
    return RC_SUCCESS;
}

/* The elements of one pass. */
static RC ReadElements(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level)
{
    const std::vector<const ELEMENT_PLAN *> &elements = level.plan->elements;
    level.peek = PEEK();
    for (size_t i = 0; i < elements.size(); ++i) {
        size_t plain = 0;
        CHECK(ReadPlainRun(mapper, level, i, &plain));
        if (plain > 0) {
            if (MapperCanceled(mapper))
                break;
            i += plain - 1;
            continue;
        }
        const ELEMENT_PLAN *plan = elements[i];
        STRUCTURE_ELEMENT *element = plan->element;
        if (plan->disabled)
            continue;
        /* full: only elements without a length fit */
        if (SizeRoom(level) == 0 && plan->hasLength)
            break;
        level.elementIndex = i;
        const RC rc = ReadPlannedElement(mapper, level, plan, SizeRoom(level));
        level.elementIndex = SIZE_MAX;
        CHECK(rc);
        if (level.structureError || level.canceled || MapperCanceled(mapper))
            break;
        if (level.failed) {
            if (level.elementIteration < level.elementRepeatMin) {
                if (level.logDebug)
                    CHECK(LEVEL_MESSAGE(
                        mapper, level, LOG_MESSAGE_SELECT, SEVERITY_DEBUG,
                        "Minimum element repeat count of '%d' for element '%s' not reached ('%d')",
                        static_cast<int>(level.elementRepeatMin), ElementNameForMessage(element),
                        static_cast<int>(level.elementIteration)));
                break;
            }
            level.failed = false;
        }
        if (level.order == ORDER_VARIABLE && level.iterationConsumed != 0)
            break;
    }
    return RC_SUCCESS;
}

/* The size the target's size element gives, else the registered one (logged). */
static RC TargetSize(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, const OFFSET_TARGET &target,
                     int64_t *size)
{
    *size = target.size;
    if (!target.sizeElement)
        return RC_SUCCESS;
    VALUE *value = nullptr;
    bool has = false;
    CHECK(LatestElementValue(mapper, target.sizeElement, &value, &has));
    uint64_t number = 0;
    if (value && ValueQueryNumberUnsigned(value, &number) == RC_SUCCESS) {
        *size = number > INT64_MAX ? INT64_MAX : static_cast<int64_t>(number);
        return RC_SUCCESS;
    }
    CHECK(LEVEL_MESSAGE(
        mapper, level, 0, SEVERITY_ERROR, "Size element '%s' of offset element '%s' not found",
        ElementNameForMessage(target.sizeElement), ElementNameForMessage(target.element)));
    return RC_SUCCESS;
}

/* Maps the structures the offset elements of the iteration point to. */
static RC MapOffsetTargets(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level)
{
    const auto file = static_cast<int64_t>(mapper->fileLength);
    for (const OFFSET_TARGET &target : level.offsetTargets) {
        int64_t size = 0;
        CHECK(TargetSize(mapper, level, target, &size));
        const char *name = ElementNameForMessage(target.element);
        if (level.logDebug)
            CHECK(MapperMessage(mapper, level.debug, target.offset, 0, SEVERITY_DEBUG,
                                "Process structure referenced by offset element '%s'", name));
        if (size > file - target.offset) {
            CHECK(MapperMessage(mapper, 0, target.offset, 0, SEVERITY_WARNING,
                                "Offset '%lld' + Length '%lld' exceed file size '%lld'",
                                static_cast<long long>(target.offset), static_cast<long long>(size),
                                static_cast<long long>(file)));
            continue;
        }
        const std::pair<HSTRUCTURE, int64_t> key = {target.structure, target.offset};
        bool again = false;
        for (const auto &entry : mapper->targetChain)
            again = again || entry == key;
        if (again || mapper->mappedTargets.count(key)) {
            CHECK(MapperMessage(mapper, level.debug, target.offset, 0, SEVERITY_WARNING,
                                again ? "Offset element '%s' leads back to a structure being "
                                        "mapped at '%lld' - not followed"
                                      : "Offset element '%s' points to a structure already "
                                        "mapped at '%lld' - not mapped again",
                                name, static_cast<long long>(target.offset)));
            continue;
        }
        try {
            mapper->mappedTargets.insert(key);
            mapper->targetChain.push_back(key);
        } catch (const std::bad_alloc &) {
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        STRUCTURE_READ read;
        const RC rc = StructureReadValues(mapper, target.structure, nullptr, false, false,
                                          target.offset * 8, size * 8, level.level + 1, &read);
        mapper->targetChain.pop_back();
        CHECK(rc);
        if (read.canceled) {
            level.canceled = true;
            break;
        }
        if (!read.matched)
            break;
    }
    level.offsetTargets.clear();
    return RC_SUCCESS;
}

/* The number plain as a double, as a value of it gives it. */
static double DoubleOf(const RESULT_INLINE_VALUE &number)
{
    return number.type == VALUE_NUMBER_SIGNED ? static_cast<double>(static_cast<int64_t>(number.number))
                                              : static_cast<double>(number.number);
}

/* Whether the string after structure's first number refuses the first iteration: number gives
** the length (when it does) without a message, the string's count bytes at text (bits: at
** position) fit and are none of its fixed values (noted as the element reading notes it);
** available as for LeadRefuses. */
static RC StringRefuses(STRUCTURE_MAPPER *mapper, const STRUCTURE_PLAN &structure,
                        const RESULT_INLINE_VALUE &number, const BYTE *text, int64_t position,
                        int64_t available, bool *refused)
{
    const ELEMENT_PLAN &second = *structure.elements[1];
    const int64_t bits = structure.elements[0]->numberBits;
    const int64_t count = second.fixedTextBytes;
    if (!structure.lengthSum.empty()) { /* as ApplyLengthElement takes it */
        double sum = 0;
        for (size_t t = 0; t < structure.lengthSum.size(); ++t) {
            const LENGTH_TERM &term = structure.lengthSum[t];
            const double part = term.name != SIZE_MAX ? DoubleOf(number) : term.constant;
            sum = t == 0 ? part : term.subtract ? sum - part : sum + part;
        }
        int64_t length = 0;
        CHECK(SignedOfSum(mapper, sum, &length));
        const int64_t sizeLimit = BytesToBits(length, structure.lengthOffset);
        if (length < 0 || sizeLimit <= 0 || available < sizeLimit || count * 8 > sizeLimit - bits)
            return RC_SUCCESS;
    }
    /* the bytes of a fixed value, else a byte that decodes to no text, leave it to the reading */
    for (const std::string &fixed : second.fixedBytes)
        if (std::memcmp(fixed.data(), text, static_cast<size_t>(count)) == 0)
            return RC_SUCCESS;
    for (int64_t i = 0; i < count; ++i)
        if (second.byteTexts[text[i]].empty())
            return RC_SUCCESS;
    *refused = true;
    STRUCTURE_MAPPER::FAILURE &noted = mapper->failure;
    if (position + bits < noted.position)
        return RC_SUCCESS;
    noted.position = position + bits;
    noted.test = "its value is none of its fixed values";
    noted.testElement = second.element;
    noted.plainNumber = false;
    noted.text = second.fixedTextRead;
    noted.textBytes = static_cast<uint64_t>(count);
    return RC_SUCCESS;
}

/* The count bytes at byte position from the view, or from peek (may be null) when it holds them;
** else peek keeps them. */
static RC Peek(STRUCTURE_MAPPER *mapper, int64_t position, int64_t count, PEEK *peek,
               const BYTE **bytes)
{
    if (peek && peek->bytes && peek->position == position && peek->count >= count) {
        *bytes = peek->bytes;
        return RC_SUCCESS;
    }
    const BYTEARRAYRANGE range = {static_cast<BYTEARRAYPOS>(position),
                                  static_cast<uint64_t>(count)};
    CHECK(ByteViewAccess(mapper->view, &range, bytes));
    if (peek)
        *peek = {position, count, *bytes};
    return RC_SUCCESS;
}

/* Whether structure's first elements refuse what stands at position (noted as the element
** reading notes it; no debug message): its first number (firstRefuses) within limit bits by
** its tests, and with string (secondRefuses) the string after it, within limit bits and the
** first iteration's room before its length is known, available. The bytes of both are
** accessed once, through peek (may be null). */
static RC LeadRefuses(STRUCTURE_MAPPER *mapper, const STRUCTURE_PLAN &structure, int64_t position,
                      int64_t limit, int64_t available, bool string, PEEK *peek, bool *refused)
{
    *refused = false;
    const ELEMENT_PLAN &plan = *structure.elements[0];
    const int64_t bits = plan.numberBits;
    if ((!structure.firstRefuses && !string) || bits > limit)
        return RC_SUCCESS;
    const ELEMENT_READ read = {&plan, plan.element, plan.type, true, LOG_MESSAGE_SELECT,
                               position, limit};
    if (plan.isFloat || bits % 8 != 0 || position % 8 != 0 || plan.order == ENDIAN_TYPE_DYNAMIC) {
        if (!structure.firstRefuses) /* the string is tested in whole bytes only */
            return RC_SUCCESS;
        REPEAT repeat;
        CHECK(ReadPlannedNumber(mapper, read, &repeat));
        const char *failure = FailedTest(plan, repeat.value);
        *refused = failure != nullptr;
        return failure ? NoteTestFailure(mapper, read, failure, repeat.value) : RC_SUCCESS;
    }
    const int64_t text = string ? structure.elements[1]->fixedTextBytes : 0;
    const int64_t count = text * 8 <= limit - bits ? text : 0;
    const BYTE *bytes = nullptr;
    CHECK(Peek(mapper, position / 8, bits / 8 + count, peek, &bytes));
    RESULT_INLINE_VALUE number;
    CHECK(PlannedInteger(plan, bytes, plan.order, &number));
    if (structure.firstRefuses) {
        const char *failure = FailedTest(plan, number.type, number.number);
        *refused = failure != nullptr;
        if (failure) {
            NoteNumberFailure(mapper, read, failure, number);
            return RC_SUCCESS;
        }
    }
    if (count > 0)
        CHECK(StringRefuses(mapper, structure, number, bytes + bits / 8, position, available,
                            refused));
    return RC_SUCCESS;
}

/* Whether the iteration about to begin fails at once: its first element refuses what stands
** there. The iteration is then left out before any result is added, as reading the element
** would leave it; with debug messages it is read in full. The first iteration of a level that
** LeadRefuses let begin is not tested again. */
static RC FirstElementRefuses(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, bool *refused)
{
    *refused = false;
    if (level.logDebug || !level.plan->firstRefuses || (level.leadPassed && level.iteration == 0))
        return RC_SUCCESS;
    const int64_t available = Least(level.available - level.consumed, level.sizeLimit);
    CHECK(LeadRefuses(mapper, *level.plan, level.start + level.consumed, available, available,
                      false, nullptr, refused));
    if (*refused) { /* as the element reading leaves the level */
        const ELEMENT_PLAN &plan = *level.plan->elements[0];
        level.failed = true;
        level.elementRepeatMin = plan.repeatMin;
        level.elementRepeatMax = plan.repeatMax;
        level.elementConsumed = level.elementIteration = 0;
    }
    return RC_SUCCESS;
}

/* The iterations of the structure; *matched tells the outcome. */
static RC Iterate(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, bool mapWholeFile, bool linked,
                  HSTRING name, bool *matched)
{
    RESULT *first = nullptr; /* the first result the structure added */
    *matched = false;
    int32_t running = 0; /* the iterations of the same structure a script mapped before */
    if (level.countOn)
        CHECK(ResultsQueryRunningIteration(mapper->results, level.structure, name, &running));
    for (level.iteration = 0;; ++level.iteration) {
        level.failed = false;
        CHECK(TestStop(mapper, level));
        bool keepOpen = false;
        CHECK(CloseIteration(mapper, level, mapWholeFile, &first, &keepOpen));
        if (!keepOpen && (level.stop || level.canceled || MapperCanceled(mapper)))
            break;
        level.iterationConsumed = level.alignmentGap = 0;
        level.matchedCount = 0;
        bool refused = false;
        if (!keepOpen) {
            if (level.lengthFromElements) {
                for (LENGTH_VARIABLE &variable : level.lengthVariables)
                    variable.found = variable.found && variable.resolvedAtStart;
                level.lengthKnown = level.explicitSize = false;
                level.sizeLimit = level.available;
            }
            bool fits = true;
            CHECK(AlignIteration(mapper, level, &first, &fits));
            if (!fits) {
                if (level.iteration < level.repeatMin) {
                    if (first)
                        CHECK(ResultsCut(mapper->results, first));
                    level.consumed = 0;
                    return RC_SUCCESS;
                }
                level.noFill = true;
                break;
            }
            CHECK(FirstElementRefuses(mapper, level, &refused));
            if (!refused)
                CHECK(ResultsAddStructureStart(mapper->results, mapper->view, level.structure,
                                               static_cast<uint64_t>(level.start + level.consumed),
                                               running + static_cast<int32_t>(level.iteration), name,
                                               linked, &level.iterationResult));
            if (!first)
                first = level.iterationResult;
            if (level.logDebug)
                CHECK(LEVEL_MESSAGE(mapper, level, 0, SEVERITY_DEBUG, "Try '%s' at pos '%ld' ...",
                                    Utf8(level.name),
                                    static_cast<long>(level.start / 8 + level.consumed / 8)));
        }
        if (!refused)
            CHECK(ReadElements(mapper, level));
        if (level.canceled || MapperCanceled(mapper))
            return RC_SUCCESS;
        if (level.order != ORDER_VARIABLE && level.failed) {
            /* after iterations that mapped, what follows starts where the declared length
            ** ends (the fill below); a structure that mapped nothing takes nothing */
            CHECK(CutIteration(mapper, level, &first));
            level.noFill = level.iteration == 0;
            break;
        }
        if (level.order == ORDER_VARIABLE && level.iteration == 0 && level.iterationConsumed == 0) {
            if (level.logDebug)
                CHECK(LEVEL_MESSAGE(mapper, level, 0, SEVERITY_DEBUG,
                                    "No element of structure '%s' matched", Utf8(level.name)));
            CHECK(CutIteration(mapper, level, &first));
            break;
        }
        level.consumed += level.iterationConsumed;
        CHECK(MapOffsetTargets(mapper, level));
    }
    if (level.canceled || MapperCanceled(mapper))
        return RC_SUCCESS;
    if (level.iteration < level.repeatMin && level.sizeLimit > 0) {
        CHECK(CutIteration(mapper, level, &first));
        if (first) /* back to what was there before the structure began */
            CHECK(ResultsCut(mapper->results, first));
        level.consumed = 0;
        return RC_SUCCESS;
    }
    if (level.structureError && level.iteration == 0) {
        level.consumed = 0;
        return RC_SUCCESS;
    }
    *matched = true;
    if (level.logDebug)
        CHECK(LEVEL_MESSAGE(mapper, level, 0, SEVERITY_DEBUG, "Processed '%s' ...",
                            Utf8(level.name)));
    const int64_t declared = BytesToBits(level.length, level.lengthOffset);
    if (!level.noFill && level.consumed < declared) {
        if (level.logDebug)
            CHECK(LEVEL_MESSAGE(mapper, level, 0, SEVERITY_INFO, "Skip '%d' bytes at pos '%ld' ...",
                                static_cast<int>((declared - level.consumed) / 8),
                                static_cast<long>(level.start / 8 + level.consumed / 8)));
        level.consumed = declared;
    }
    if (mapper->processResult)
        CHECK(ResultsProcess(mapper->results, mapper->processResult, mapper->processResultContext,
                             false));
    return RC_SUCCESS;
}

/* Everything between set-up and exit; *matched tells the outcome. */
static RC MapLevel(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL &level, bool mapWholeFile, bool linked,
                   HSTRING name, bool *matched)
{
    *matched = false;
    const STRUCTURE_PLAN &plan = *level.plan;
    level.debug = plan.debug ? LOG_MESSAGE_FORCED : 0;
    level.logDebug = plan.debug || mapper->debugLevel != 0;
    if (plan.disabled) {
        *matched = true;
        return RC_SUCCESS;
    }
    if (level.level >= kMaxStructureLevel) {
        MapperNoteFailure(mapper, level.start, Utf8(plan.name),
                          "structures nest deeper than '%d' levels", int(kMaxStructureLevel));
        CHECK(MapperMessage(mapper, level.debug, level.start, 1, SEVERITY_ERROR,
                            "Structure recursion level reached '%d' - stop here",
                            static_cast<int>(level.level)));
        return RC_SUCCESS;
    }
    level.name = plan.name;
    /* The structure again where it is already being mapped, with nothing read in between: each
    ** such round would only repeat the last, and optional ones would multiply. */
    for (const MAPPING_LEVEL *outer = level.previous; outer; outer = outer->previous)
        if (outer->structure == level.structure && outer->iterationConsumed == 0 &&
            outer->start + outer->consumed == level.start) {
            MapperNoteFailure(mapper, level.start, Utf8(level.name),
                              "it is mapped again where it is being mapped, nothing read between");
            CHECK(MapperMessage(mapper, level.debug, level.start, 1, SEVERITY_WARNING,
                                "Structure '%s' is mapped again at '%lld' before anything was "
                                "read - stop here",
                                Utf8(level.name), static_cast<long long>(level.start / 8)));
            return RC_SUCCESS;
        }
    bool proceed = false;
    CHECK(SetUpLevel(mapper, level, &proceed));
    if (!proceed)
        return RC_SUCCESS;
    /* An error, so that the log keeps it: the data ends inside the structure, which is left
    ** out. */
    if (level.available < BytesToBits(level.length, level.lengthOffset)) {
        MapperNoteFailure(mapper, level.start, Utf8(level.name),
                          "its length of '%ld' bytes exceeds the '%ld' bytes left",
                          static_cast<long>(level.length), static_cast<long>(level.available / 8));
        CHECK(MapperMessage(mapper, level.debug, level.start, 1, SEVERITY_ERROR,
                            "Length field of size '%ld' exceeds remaining size '%ld'",
                            static_cast<long>(level.length),
                            static_cast<long>(level.available / 8)));
        *matched = true;
        return RC_SUCCESS;
    }
    if (level.elementCount == 0 && level.length == 0 && !plan.lengthText) {
        if (!plan.start) {
            if (!level.explicitSize)
                CHECK(LEVEL_MESSAGE(mapper, level, 0, SEVERITY_WARNING,
                                    "Structure '%s' is empty and size was not explicitely set",
                                    Utf8(level.name)));
            *matched = true;
            return RC_SUCCESS;
        }
        level.length = level.available / 8;
    }
    level.alignment = plan.alignment;
    CHECK(Iterate(mapper, level, mapWholeFile, linked, name, matched));
    return RC_SUCCESS;
}

/* Whether structure, about to be mapped at nesting level at position within available bits,
** fails at once, so that no level need be set up for it: it is set up without a message, its
** first iteration is its only required one and its first elements refuse (bytes through peek,
** may be null). *passed tells that its first number was tested and passed. */
static RC RefusedBeforeLevel(STRUCTURE_MAPPER *mapper, HSTRUCTURE structure,
                             const STRUCTURE_PLAN &plan, int64_t position, int64_t available,
                             int32_t level, PEEK *peek, bool *refused, bool *passed)
{
    *refused = *passed = false;
    if (!plan.refusesBeforeLevel || mapper->debugLevel != 0 || level >= kMaxStructureLevel ||
        available <= 0)
        return RC_SUCCESS;
    const int64_t length = plan.lengthEvaluator ? 0 : plan.length;
    const int64_t bits = BytesToBits(length, plan.lengthOffset);
    if (available < bits)
        return RC_SUCCESS;
    const int64_t limit = length != 0 && bits < available ? bits : available;
    if (limit <= 0)
        return RC_SUCCESS;
    for (const MAPPING_LEVEL *outer = mapper->currentLevel; outer; outer = outer->previous)
        if (outer->structure == structure && outer->iterationConsumed == 0 &&
            outer->start + outer->consumed == position)
            return RC_SUCCESS;
    CHECK(LeadRefuses(mapper, plan, position, limit, available, plan.secondRefuses, peek,
                      refused));
    *passed = !*refused && plan.firstRefuses && plan.elements[0]->numberBits <= limit;
    return RC_SUCCESS;
}

/* The exit of a structure refused before a level was set up for it, as the level's exit would
** leave it: the progress reported, *canceled telling a cancel. */
static RC LeaveRefused(STRUCTURE_MAPPER *mapper, const STRUCTURE_PLAN &plan, int64_t position,
                       bool *canceled)
{
    *canceled = MapperCanceled(mapper);
    if (!*canceled)
        CHECK(MapperReportProgress(mapper, position + int64_t(plan.lengthOffset) * 8, canceled));
    *canceled = *canceled || MapperCanceled(mapper);
    return RC_SUCCESS;
}

RC StructureReadValues(STRUCTURE_MAPPER *mapper, HSTRUCTURE structure, HSTRING name,
                       bool mapWholeFile, bool linked, int64_t position, int64_t size,
                       int32_t level, STRUCTURE_READ *read)
{
    REQUIRE(mapper && structure && read);
    *read = STRUCTURE_READ();
    const bool countOn = mapper->countOn; /* for this structure, not those inside it */
    mapper->countOn = false;
    if (!mapper->currentLevel) /* a new run: the grammar may have changed since the last one */
        ForgetPlans(mapper);
    try {
        if (mapper->spareLists.size() <= mapper->depth)
            mapper->spareLists.resize(mapper->depth + 1);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    const STRUCTURE_PLAN *plan = nullptr;
    CHECK(PlanOfStructure(mapper, structure, &plan));
    bool refused = false, passed = false;
    const STRUCTURE_MAPPER::CLEARED cleared = mapper->cleared;
    mapper->cleared = STRUCTURE_MAPPER::CLEARED();
    if (cleared.structure == structure && cleared.position == position && cleared.size == size)
        passed = cleared.passed;
    else if (mapper->currentLevel)
        CHECK(RefusedBeforeLevel(mapper, structure, *plan, position, size, level, nullptr,
                                 &refused, &passed));
    if (refused)
        return LeaveRefused(mapper, *plan, position, &read->canceled);
    MAPPING_LEVEL record;
    record.countOn = countOn;
    record.leadPassed = passed;
    record.structure = structure;
    record.level = level;
    record.start = position;
    record.available = record.sizeLimit = size;
    record.plan = plan;
    LevelScope scope(mapper, &record);
    bool matched = false;
    CHECK(MapLevel(mapper, record, mapWholeFile, linked, name, &matched));
    bool canceled = record.canceled || MapperCanceled(mapper);
    if (!canceled)
        CHECK(MapperReportProgress(
            mapper, record.start + record.consumed + int64_t(record.lengthOffset) * 8, &canceled));
    if (matched)
        CHECK(LogSrcReleaseMessages(mapper->logSource, false));
    read->matched = matched;
    read->consumed = matched ? record.consumed + record.alignmentTotal : 0;
    read->canceled = canceled || MapperCanceled(mapper);
    return RC_SUCCESS;
}
