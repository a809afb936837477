/*
** structuremapperplan: the per-run plans of elements and structures (part of
** c/structuremapper). A plan keeps what a read needs of the properties, queried once when the
** run first meets the element or structure instead of at every read.
*/
#include <new>
#include <string_view>
#include <utility>

#include "elementnumber.h"
#include "elementoffset.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "structuremapperint.h"
#include "trace.h"
#include "valuepriv.h"

static const char kSource[] = "c/structuremapper";

/* A number the mapper reads itself: a constant width of 1-64 bits and no script that might
** keep the value. */
static RC PlanNumber(ELEMENT_PLAN *plan)
{
    STRUCTURE_ELEMENT *element = plan->element;
    const LENGTH_DATA *data = nullptr;
    CHECK(StructureElementQueryLengthData(element, &data, true));
    const int64_t unit = data->unit == LENGTH_BYTE ? 8 : 1;
    if (plan->script || data->evaluator || data->length <= 0 || data->length > 64 / unit)
        return RC_SUCCESS;
    NUMBER_TYPE type = 0;
    CHECK(StructureElementNumberQueryType(element, &type));
    CHECK(StructureElementNumberQuerySigned(element, &plan->signedness));
    plan->numberBits = data->length * unit;
    plan->isFloat = type == NUMBER_FLOAT;
    plan->order = ENDIAN_TYPE_BIG;
    if (plan->numberBits > 8)
        CHECK(StructureElementNumberQueryEndianess(element, &plan->order));
    return RC_SUCCESS;
}

/* The structure set along the element's chain by query, or null when none is set or it is a
** zombie. */
static RC LiveStructure(STRUCTURE_ELEMENT *element, RC (*query)(STRUCTURE_ELEMENT *, HSTRUCTURE *),
                        HSTRUCTURE *structure)
{
    CHECK(query(element, structure));
    bool zombie = false;
    if (*structure)
        CHECK(StructureQueryZombie(*structure, &zombie));
    if (zombie)
        *structure = nullptr;
    return RC_SUCCESS;
}

/* The structure an element of a structure kind leads to. */
static RC PlanStructure(ELEMENT_PLAN *plan)
{
    switch (plan->type) {
    case ELEMENT_OFFSET:
        CHECK(LiveStructure(plan->element, StructureElementOffsetQueryReferencedStructure,
                            &plan->structure));
        break;
    case ELEMENT_STRUCTURE:
        CHECK(LiveStructure(plan->element, StructureElementStructureQueryStructure,
                            &plan->structure));
        break;
    case ELEMENT_STRUCTURE_REF:
        CHECK(LiveStructure(plan->element, StructureElementStructureRefQueryStructure,
                            &plan->structure));
        break;
    default:
        break;
    }
    return RC_SUCCESS;
}

/* The number of test as PLAIN_NUMBER keeps it (none for null); false when test is no number. */
static bool NumberOfTest(VALUE *test, PLAIN_NUMBER *number)
{
    return !test || ValueQueryNumberSlot(test, &number->type, &number->bits);
}

/* The tests as numbers (ELEMENT_PLAN::numberTests), when each of them is one. */
static void PlanNumberTests(ELEMENT_PLAN *plan)
{
    if (!NumberOfTest(plan->minimum, &plan->minimumNumber) ||
        !NumberOfTest(plan->maximum, &plan->maximumNumber))
        return;
    std::vector<PLAIN_NUMBER> fixed(plan->fixedValues.size());
    for (size_t i = 0; i < fixed.size(); ++i)
        if (!NumberOfTest(plan->fixedValues[i], &fixed[i]))
            return;
    plan->fixedNumbers = std::move(fixed);
    plan->numberTests = true;
}

/* The minimum, maximum and fixed values a read value is tested against. */
static RC PlanTests(ELEMENT_PLAN *plan)
{
    STRUCTURE_ELEMENT *element = plan->element;
    int32_t fixed = 0;
    CHECK(StructureElementQueryMinValue(element, &plan->minimum));
    CHECK(StructureElementQueryMaxValue(element, &plan->maximum));
    CHECK(StructureElementQueryFixedValueCount(element, &fixed));
    try {
        plan->fixedValues.reserve(static_cast<size_t>(fixed > 0 ? fixed : 0));
        for (int32_t i = 0; i < fixed; ++i) {
            VALUE *value = nullptr;
            CHECK(StructureElementQueryFixedValue(element, i, &value));
            plan->fixedValues.push_back(value);
        }
        PlanNumberTests(plan);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    plan->tested = plan->minimum || plan->maximum || fixed > 0;
    return RC_SUCCESS;
}

static bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/* The element's length expression and, when it is a single name as written, that name. */
static RC PlanLengthExpression(ELEMENT_PLAN *plan)
{
    const LENGTH_DATA *data = nullptr;
    CHECK(StructureElementQueryLengthData(plan->element, &data, true));
    plan->lengthEvaluator = data ? data->evaluator : nullptr;
    if (!plan->lengthEvaluator)
        return RC_SUCCESS;
    DYNAMIC_ARRAY *names = nullptr;
    HSTRING expression = nullptr;
    CHECK(ExpressionEvaluatorQueryVariables(plan->lengthEvaluator, &names));
    CHECK(ExpressionEvaluatorQueryExpression(plan->lengthEvaluator, &expression));
    if (names->cUsedEntries != 1 || !expression)
        return RC_SUCCESS;
    const char *name = StringGetUtf8String(static_cast<const HSTRING *>(names->pEntries)[0]);
    const char *text = StringGetUtf8String(expression);
    if (!name || !text)
        return RC_SUCCESS;
    std::string_view written(text);
    while (!written.empty() && IsBlank(written.front()))
        written.remove_prefix(1);
    while (!written.empty() && IsBlank(written.back()))
        written.remove_suffix(1);
    /* "this." names and "unlimited" are resolved otherwise */
    if (written != name || written == "unlimited")
        return RC_SUCCESS;
    try {
        plan->lengthName = name;
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

/* A binary, or a fixed-length string of a single-byte code page, read in place. */
static RC PlanInPlace(STRUCTURE_MAPPER *mapper, ELEMENT_PLAN *plan)
{
    if ((plan->type != ELEMENT_BINARY && plan->type != ELEMENT_STRING) || plan->disabled ||
        plan->script || plan->valueExpression || plan->tested)
        return RC_SUCCESS;
    const LENGTH_DATA *data = nullptr;
    CHECK(StructureElementQueryLengthData(plan->element, &data, true));
    if (!data)
        return RC_SUCCESS;
    plan->length = data->length;
    plan->lengthUnitBits = data->unit == LENGTH_BIT ? 1 : 8;
    if (plan->type == ELEMENT_STRING) {
        CHECK(MappingRuntimeDataQueryStringPlan(RunOf(mapper), plan->element, &plan->text));
        if (!StringReadsInPlace(*plan->text)) {
            plan->text = nullptr;
            return RC_SUCCESS;
        }
    }
    plan->inPlace = true;
    return RC_SUCCESS;
}

/* Appends to bytes each string of count bytes beginning with prefix that decodes byte by byte
** (byteTexts) to text from at on; false when there would be more than most of them. */
static bool BytesOfText(const std::vector<std::string> &byteTexts, const std::string &text,
                        size_t at, size_t count, size_t most, std::string *prefix,
                        std::vector<std::string> *bytes)
{
    if (prefix->size() == count) {
        if (at != text.size())
            return true;
        if (bytes->size() == most)
            return false;
        bytes->push_back(*prefix);
        return true;
    }
    for (size_t byte = 0; byte < byteTexts.size(); ++byte) {
        const std::string &piece = byteTexts[byte];
        if (piece.empty() || text.compare(at, piece.size(), piece) != 0)
            continue;
        prefix->push_back(static_cast<char>(byte));
        const bool kept = BytesOfText(byteTexts, text, at + piece.size(), count, most, prefix, bytes);
        prefix->pop_back();
        if (!kept)
            return false;
    }
    return true;
}

/* The bytes that decode to a string's fixed values and the text of each byte value in its code
** page, when its bytes alone can tell whether it passes its tests (ELEMENT_PLAN::fixedTextBytes). */
static RC PlanFixedText(STRUCTURE_MAPPER *mapper, ELEMENT_PLAN *plan)
{
    constexpr int64_t kMostBytes = 64;
    constexpr size_t kMostFixedBytes = 16;
    if (plan->type != ELEMENT_STRING || plan->disabled || plan->script || plan->valueExpression ||
        !plan->mustMatch || plan->fixedValues.empty() || plan->minimum || plan->maximum ||
        plan->repeatMin != 1 || plan->repeatMax != 1 || plan->repeatMinEvaluator ||
        plan->repeatMaxEvaluator)
        return RC_SUCCESS;
    const LENGTH_DATA *data = nullptr;
    CHECK(StructureElementQueryLengthData(plan->element, &data, true));
    if (!data || data->evaluator || data->unit != LENGTH_BYTE || data->length <= 0 ||
        data->length > kMostBytes)
        return RC_SUCCESS;
    const STRING_READ_PLAN *text = nullptr;
    CHECK(MappingRuntimeDataQueryStringPlan(RunOf(mapper), plan->element, &text));
    if (!StringReadsInPlace(*text))
        return RC_SUCCESS;
    std::vector<std::string> fixedTexts, byteTexts(256), fixedBytes;
    try {
        for (VALUE *fixed : plan->fixedValues) {
            VALUE_TYPE type = VALUE_NONE;
            HSTRING string = nullptr;
            if (fixed && ValueQueryType(fixed, &type) == RC_SUCCESS && type == VALUE_STRING &&
                ValueQueryString(fixed, &string) == RC_SUCCESS) {
                const char *utf8 = string ? StringGetUtf8String(string) : nullptr;
                if (!utf8)
                    return RC_SUCCESS;
                fixedTexts.emplace_back(utf8);
            }
        }
        for (int byte = 0; byte < 256; ++byte) {
            const char one = static_cast<char>(byte);
            HSTRING decoded = nullptr;
            if (StringCreateFromCodepageStringWithLength(&decoded, text->codepage.factory,
                                                         text->encoding, &one, 1) != RC_SUCCESS)
                continue;
            const char *utf8 = StringGetUtf8String(decoded);
            if (utf8)
                byteTexts[byte] = utf8;
            StringDestroy(decoded);
        }
        std::string prefix;
        for (const std::string &fixed : fixedTexts)
            if (!BytesOfText(byteTexts, fixed, 0, static_cast<size_t>(data->length),
                             kMostFixedBytes, &prefix, &fixedBytes))
                return RC_SUCCESS;
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    plan->fixedTextBytes = data->length;
    plan->fixedTextRead = text;
    plan->fixedBytes = std::move(fixedBytes);
    plan->byteTexts = std::move(byteTexts);
    return RC_SUCCESS;
}

static RC MakeElementPlan(STRUCTURE_MAPPER *mapper, STRUCTURE_ELEMENT *element, ELEMENT_PLAN *plan)
{
    plan->element = element;
    CHECK(StructureElementQueryType(element, &plan->type));
    CHECK(StructureElementQueryDisabled(element, &plan->disabled));
    CHECK(StructureElementQueryMustMatch(element, &plan->mustMatch));
    int64_t length = 0;
    HSTRING expression = nullptr;
    CHECK(StructureElementQueryLength(element, &length, &expression, nullptr));
    plan->hasLength = length > 0 || expression;
    CHECK(StructureElementQueryRepeatMin(element, &plan->repeatMin, nullptr,
                                         &plan->repeatMinEvaluator));
    CHECK(StructureElementQueryRepeatMax(element, &plan->repeatMax, nullptr,
                                         &plan->repeatMaxEvaluator));
    CHECK(StructureElementQueryScript(element, &plan->script));
    CHECK(StructureElementQueryValue(element, &plan->valueExpression));
    CHECK(PlanTests(plan));
    CHECK(StructureElementQueryName(element, &plan->name));
    CHECK(PlanLengthExpression(plan));
    CHECK(PlanStructure(plan));
    plan->alternative = (plan->type == ELEMENT_STRUCTURE || plan->type == ELEMENT_STRUCTURE_REF) &&
                        plan->structure && !plan->disabled && !plan->repeatMinEvaluator &&
                        !plan->repeatMaxEvaluator;
    CHECK(PlanInPlace(mapper, plan));
    CHECK(PlanFixedText(mapper, plan));
    if (plan->type != ELEMENT_NUMBER)
        return RC_SUCCESS;
    int32_t masks = 0;
    CHECK(StructureElementNumberQueryMaskCount(element, &masks));
    plan->masks = masks > 0;
    CHECK(PlanNumber(plan));
    plan->plain = plan->numberBits % 8 == 0 && plan->numberBits > 0 && !plan->isFloat &&
                  plan->order != ENDIAN_TYPE_DYNAMIC && !plan->disabled && plan->repeatMin == 1 &&
                  plan->repeatMax == 1 && !plan->repeatMinEvaluator && !plan->repeatMaxEvaluator &&
                  !plan->valueExpression && !plan->tested && !plan->masks;
    return RC_SUCCESS;
}

RC PlanOfElement(STRUCTURE_MAPPER *mapper, STRUCTURE_ELEMENT *element, const ELEMENT_PLAN **plan)
{
    auto found = mapper->elementPlans.find(element);
    if (found != mapper->elementPlans.end()) {
        *plan = &found->second;
        return RC_SUCCESS;
    }
    ELEMENT_PLAN made;
    CHECK(MakeElementPlan(mapper, element, &made));
    try {
        *plan = &mapper->elementPlans.emplace(element, std::move(made)).first->second;
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

/* The names of the structure's length expression: a "prev." name is looked up without it, any
** other names a number element of the structure or else is looked up as it stands. */
static RC PlanLengthNames(HSTRUCTURE structure, STRUCTURE_PLAN *plan)
{
    if (!plan->lengthEvaluator)
        return RC_SUCCESS;
    DYNAMIC_ARRAY *names = nullptr;
    CHECK(ExpressionEvaluatorQueryVariables(plan->lengthEvaluator, &names));
    const auto *entries = static_cast<const HSTRING *>(names->pEntries);
    try {
        plan->lengthNames.resize(static_cast<size_t>(names->cUsedEntries));
        for (size_t i = 0; i < plan->lengthNames.size(); ++i) {
            LENGTH_NAME &named = plan->lengthNames[i];
            const char *utf8 = entries[i] ? StringGetUtf8String(entries[i]) : nullptr;
            named.text = utf8 ? utf8 : "";
            named.lookup = named.text.rfind("prev.", 0) == 0 ? named.text.substr(5) : named.text;
            plan->lengthNameTexts.push_back(named.text.c_str());
            STRUCTURE_ELEMENT *element = nullptr;
            STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
            if (named.lookup.size() == named.text.size())
                CHECK(StructureQueryElementByName(structure, entries[i], &element, nullptr));
            if (element)
                CHECK(StructureElementQueryType(element, &type));
            if (type == ELEMENT_NUMBER)
                named.element = element;
        }
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

/* The length of a term of a sum at the start of text: the longest of the names followed by a
** blank, a sign or the end, else whole decimal digits (*constant set, exact as a double). */
static size_t TermLength(std::string_view text, const std::vector<LENGTH_NAME> &names,
                         LENGTH_TERM *term)
{
    const auto ends = [&text](size_t at) {
        return at == text.size() || IsBlank(text[at]) || text[at] == '+' || text[at] == '-';
    };
    size_t taken = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i].text;
        if (name.size() > taken && text.substr(0, name.size()) == name && ends(name.size())) {
            taken = name.size();
            term->name = i;
        }
    }
    if (taken > 0)
        return taken;
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        digits += 1;
    if (digits == 0 || digits > 15 || (digits > 1 && text[0] == '0') || !ends(digits))
        return 0;
    for (size_t i = 0; i < digits; ++i)
        term->constant = term->constant * 10 + (text[i] - '0');
    return digits;
}

/* The terms of the structure's length expression when it adds and subtracts names of its number
** elements, each once, and whole constants, as "Length + 12"; else none. */
static RC PlanLengthSum(STRUCTURE_PLAN *plan)
{
    if (!plan->lengthEvaluator || plan->lengthNames.empty())
        return RC_SUCCESS;
    for (size_t i = 0; i < plan->lengthNames.size(); ++i) {
        const LENGTH_NAME &named = plan->lengthNames[i];
        if (!named.element || named.text == "unlimited")
            return RC_SUCCESS;
        for (size_t j = 0; j < i; ++j)
            if (plan->lengthNames[j].text == named.text)
                return RC_SUCCESS;
    }
    HSTRING expression = nullptr;
    CHECK(ExpressionEvaluatorQueryExpression(plan->lengthEvaluator, &expression));
    const char *text = expression ? StringGetUtf8String(expression) : nullptr;
    if (!text)
        return RC_SUCCESS;
    std::string_view rest(text);
    const auto skipBlanks = [&rest] {
        while (!rest.empty() && IsBlank(rest.front()))
            rest.remove_prefix(1);
    };
    std::vector<LENGTH_TERM> terms;
    bool subtract = false;
    try {
        for (;;) {
            skipBlanks();
            LENGTH_TERM term;
            term.subtract = subtract;
            const size_t taken = TermLength(rest, plan->lengthNames, &term);
            if (taken == 0)
                return RC_SUCCESS;
            rest.remove_prefix(taken);
            terms.push_back(term);
            skipBlanks();
            if (rest.empty())
                break;
            if (rest.front() != '+' && rest.front() != '-')
                return RC_SUCCESS;
            subtract = rest.front() == '-';
            rest.remove_prefix(1);
        }
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    plan->lengthSum = std::move(terms);
    return RC_SUCCESS;
}

/* Whether the structure's length expression is its one name alone, no element of its own. */
static RC PlanLengthOneName(STRUCTURE_PLAN *plan)
{
    if (!plan->lengthEvaluator || plan->lengthNames.size() != 1 || plan->lengthNames[0].element)
        return RC_SUCCESS;
    HSTRING expression = nullptr;
    CHECK(ExpressionEvaluatorQueryExpression(plan->lengthEvaluator, &expression));
    const char *text = expression ? StringGetUtf8String(expression) : nullptr;
    plan->lengthIsOneName = text && plan->lengthNames[0].text == text;
    return RC_SUCCESS;
}

/* Whether element may stand between a length source and the element whose length names it:
** a value element of another name that adds no result but its own. */
static bool AddsOnlyItsOwn(const ELEMENT_PLAN &element, const std::string &name)
{
    const bool value = element.type == ELEMENT_BINARY || element.type == ELEMENT_NUMBER ||
                       element.type == ELEMENT_STRING;
    const char *own = element.name ? StringGetUtf8String(element.name) : nullptr;
    return value && !element.masks && !element.script && own && name != own;
}

/* The length sources of a fixed-order structure's elements (STRUCTURE_PLAN::lengthSources). */
static void PlanLengthSources(STRUCTURE_PLAN *plan)
{
    const size_t count = plan->elements.size();
    plan->lengthSources.assign(count, SIZE_MAX);
    plan->isLengthSource.assign(count, false);
    if (plan->order != ORDER_FIXED)
        return;
    for (size_t j = 0; j < count; ++j) {
        const std::string &name = plan->elements[j]->lengthName;
        if (name.empty() || !plan->elements[j]->inPlace)
            continue;
        for (size_t k = j; k-- > 0;) {
            const ELEMENT_PLAN &source = *plan->elements[k];
            if (AddsOnlyItsOwn(source, name))
                continue;
            const char *own = source.name ? StringGetUtf8String(source.name) : nullptr;
            if (source.type == ELEMENT_NUMBER && source.numberBits > 0 && !source.masks &&
                !source.script && !source.disabled && !source.valueExpression &&
                source.repeatMin == 1 && source.repeatMax == 1 && !source.repeatMinEvaluator &&
                !source.repeatMaxEvaluator && own && name == own) {
                plan->lengthSources[j] = k;
                plan->isLengthSource[k] = true;
            }
            break;
        }
    }
}

/* Whether the first element of the structure is a number of constant width read before any
** other element (repeatMax aside), with no value expression. */
static bool FirstIsNumber(const STRUCTURE_PLAN &plan)
{
    if (plan.order != ORDER_FIXED || plan.elements.empty())
        return false;
    const ELEMENT_PLAN &first = *plan.elements[0];
    return first.type == ELEMENT_NUMBER && !first.disabled && !first.valueExpression &&
           first.repeatMin == 1 && !first.repeatMinEvaluator && !first.repeatMaxEvaluator &&
           first.repeatMax != 0 && first.repeatMax >= -1 && first.repeatMax <= INT32_MAX &&
           first.numberBits > 0;
}

/* Whether the first element of the structure may refuse an iteration before it begins. */
static bool FirstRefuses(const STRUCTURE_PLAN &plan)
{
    return FirstIsNumber(plan) && plan.elements[0]->mustMatch && plan.elements[0]->tested;
}

/* Whether the string after the first number may refuse the structure's first iteration: the
** number is read once, and the length is a constant or a sum of that number and constants. */
static bool SecondRefuses(const STRUCTURE_PLAN &plan)
{
    if (!FirstIsNumber(plan) || plan.elements.size() < 2 || plan.elements[0]->repeatMax != 1 ||
        plan.elements[1]->fixedTextBytes == 0)
        return false;
    if (plan.lengthEvaluator)
        return !plan.lengthSum.empty() && plan.lengthNames.size() == 1 &&
               plan.lengthNames[0].element == plan.elements[0]->element;
    return !plan.lengthText;
}

/* Whether an iteration of the structure may be refused before a level is set up for it: one
** of its first two elements may refuse it, it is mapped once without debug messages or
** alignment, and its length is a constant or given by its own elements alone. */
static bool RefusesBeforeLevel(const STRUCTURE_PLAN &plan)
{
    if ((!plan.firstRefuses && !plan.secondRefuses) || plan.debug || plan.disabled ||
        plan.repeatMin != 1 || plan.repeatMinEvaluator || plan.repeatMax == 0 ||
        plan.repeatMax < -1 || plan.repeatMax > INT32_MAX || plan.repeatMaxEvaluator ||
        plan.repeatCountElement || plan.alignment > 0)
        return false;
    if (!plan.lengthEvaluator)
        return !plan.lengthText;
    if (plan.lengthNames.empty())
        return false;
    for (const LENGTH_NAME &named : plan.lengthNames)
        if (!named.element)
            return false;
    return true;
}

static RC MakeStructurePlan(STRUCTURE_MAPPER *mapper, HSTRUCTURE structure, STRUCTURE_PLAN *plan)
{
    CHECK(StructureQueryDebug(structure, &plan->debug));
    CHECK(StructureQueryDisabled(structure, &plan->disabled));
    CHECK(StructureQueryName(structure, &plan->name));
    CHECK(StructureQueryRepeatMin(structure, &plan->repeatMin, nullptr,
                                  &plan->repeatMinEvaluator));
    CHECK(StructureQueryRepeatMax(structure, &plan->repeatMax, nullptr,
                                  &plan->repeatMaxEvaluator));
    CHECK(StructureQueryRepeatCountElement(structure, &plan->repeatCountElement));
    CHECK(StructureQueryOrder(structure, &plan->order));
    CHECK(StructureQueryLengthOffset(structure, &plan->lengthOffset));
    CHECK(StructureQueryLength(structure, &plan->length, &plan->lengthText,
                               &plan->lengthEvaluator, nullptr));
    CHECK(PlanLengthNames(structure, plan));
    CHECK(PlanLengthSum(plan));
    CHECK(PlanLengthOneName(plan));
    CHECK(StructureQueryAlignment(structure, &plan->alignment));
    CHECK(StructureQueryAlignmentElement(structure, &plan->alignmentElement));
    CHECK(StructureQueryIsStartStructure(structure, &plan->start));
    CHECK(StructureQueryBuildingBlock(structure, &plan->buildingBlock));
    int32_t count = 0;
    CHECK(StructureQueryElementCount(structure, &count));
    try {
        plan->elements.reserve(static_cast<size_t>(count));
        plan->plainRuns.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    for (int32_t i = 0; i < count; ++i) {
        STRUCTURE_ELEMENT *element = nullptr;
        const ELEMENT_PLAN *elementPlan = nullptr;
        CHECK(StructureQueryElementByIndex(structure, i, &element));
        CHECK(PlanOfElement(mapper, element, &elementPlan));
        plan->elements.push_back(elementPlan);
    }
    for (size_t i = plan->elements.size(); i-- > 0;) {
        const ELEMENT_PLAN &element = *plan->elements[i];
        if (!element.plain)
            continue;
        const PLAIN_RUN next = i + 1 < plan->plainRuns.size() ? plan->plainRuns[i + 1] : PLAIN_RUN();
        plan->plainRuns[i] = {next.count + 1, next.bits + element.numberBits};
    }
    try {
        PlanLengthSources(plan);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    plan->firstRefuses = FirstRefuses(*plan);
    plan->secondRefuses = SecondRefuses(*plan);
    plan->refusesBeforeLevel = RefusesBeforeLevel(*plan);
    return RC_SUCCESS;
}

RC PlanOfStructure(STRUCTURE_MAPPER *mapper, HSTRUCTURE structure, const STRUCTURE_PLAN **plan)
{
    if (mapper->lastPlanned == structure) {
        *plan = mapper->lastPlan;
        return RC_SUCCESS;
    }
    auto found = mapper->structurePlans.find(structure);
    if (found != mapper->structurePlans.end()) {
        *plan = &found->second;
    } else {
        STRUCTURE_PLAN made;
        CHECK(MakeStructurePlan(mapper, structure, &made));
        try {
            *plan = &mapper->structurePlans.emplace(structure, std::move(made)).first->second;
        } catch (const std::bad_alloc &) {
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
    }
    mapper->lastPlanned = structure;
    mapper->lastPlan = *plan;
    return RC_SUCCESS;
}

RC MappingRuntimeDataQueryStringPlan(MAPPING_RUNTIME_DATA *run, STRUCTURE_ELEMENT *element,
                                     const STRING_READ_PLAN **plan)
{
    REQUIRE(run && element && plan);
    auto found = run->stringPlans.find(element);
    if (found != run->stringPlans.end()) {
        *plan = &found->second;
        return RC_SUCCESS;
    }
    STRING_READ_PLAN made;
    CHECK(StringElementMakeReadPlan(element, run->factory, &made));
    try {
        *plan = &run->stringPlans.emplace(element, made).first->second;
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

void ForgetPlans(STRUCTURE_MAPPER *mapper)
{
    mapper->elementPlans.clear();
    mapper->structurePlans.clear();
    mapper->stringPlans.clear();
    mapper->lastPlanned = nullptr;
    mapper->lastPlan = nullptr;
}
