/*
** elementnumber: the number kind's operations, its properties and the reading of numbers.
*/
#include "elementnumber.h"

#include <new>

#include "elementkindsint.h"
#include "trace.h"

// Implements number elements: it resolves each property in force, changes it with notices, and
// turns bits of the input into a value. A property is looked up in the element's own number data
// first and then along the base chain; byte order and signedness end in the enclosing structure's
// default. Setters write only the element's own data, while queries and the reader go through the
// same lookup functions, so both see the same result. The type, the length and the masks are tied
// together, because a float may force a longer length and a constant length decides the
// significant bits of the masks. The callback table at the end connects creation, copying,
// comparison, conversion and reading to the generic element code.
static const char kSource[] = "c/elementnumber";

// Gives the element's own number data, or null when the element is of another kind. The element
// itself must not be null, so callers check it first with REQUIRE.
static NUMBER_DATA *Number(STRUCTURE_ELEMENT *element)
{
    return KindData<NUMBER_DATA>(&element->dataDesc);
}

// A failed destroy is traced and not returned, so that cleanup loops go on to the remaining masks.
static void ReleaseMask(MASK *mask)
{
    if (MaskDestroy(mask) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(mask, "MaskDestroy");
}

// Takes the address of the pointer, as the evaluator is owned by the field or local variable that
// holds it.
static void ReleaseEvaluator(EXPEVAL **evaluator)
{
    ReleaseOwnedEvaluator(evaluator, kSource);
}

/* ---- Enumerated properties --------------------------------------------------------------- */

static NUMBER_TYPE EffectiveType(STRUCTURE_ELEMENT *element)
{
    // The fallback 0 is NUMBER_TYPE_NOT_SET, so a chain without any set type reads as an integer:
    // the reader tests only for NUMBER_FLOAT.
    return SetValueInChain(element, &NUMBER_DATA::numberType, &NUMBER_DATA::numberTypeSet, 0);
}

static NUMBER_DISPLAY_TYPE EffectiveDisplay(STRUCTURE_ELEMENT *element)
{
    return SetValueInChain(element, &NUMBER_DATA::display, &NUMBER_DATA::displaySet,
                           static_cast<NUMBER_DISPLAY_TYPE>(NUMBER_DISPLAY_NOT_SET));
}

static BYTE_ALIGNMENT EffectiveAlignment(STRUCTURE_ELEMENT *element)
{
    return SetValueInChain(element, &NUMBER_DATA::alignment, &NUMBER_DATA::alignmentSet, 0);
}

/* The enclosing structure's default, else fallback (also for a structure default of 0). */
template <class T> static T EnclosingDefault(STRUCTURE_ELEMENT *element, RC (*query)(HSTRUCTURE, T *), T fallback)
{
    // Starts at 0 because the query's return code is not looked at: a query that writes nothing
    // then leads to the fallback.
    T value = 0;
    query(element->enclosing, &value);
    return value != 0 ? value : fallback;
}

// These two are declared early because the lookup is mutually recursive: the effective function
// calls the parent function, which calls the effective function again for the base element.
static ENDIAN_TYPE EndianessFromParent(STRUCTURE_ELEMENT *element);
static SIGNED_TYPE SignedFromParent(STRUCTURE_ELEMENT *element);

static ENDIAN_TYPE EffectiveEndianess(STRUCTURE_ELEMENT *element)
{
    const NUMBER_DATA *data = KindData<NUMBER_DATA>(&element->dataDesc);
    // A local order of 0 counts as not set even when endianSet is true, and the lookup goes on.
    // This is why the plain chain lookup used for the type is not enough here.
    return data && data->endianSet && data->endian != 0 ? data->endian : EndianessFromParent(element);
}

static SIGNED_TYPE EffectiveSigned(STRUCTURE_ELEMENT *element)
{
    // Works as the byte order does: a local SIGNED_NOT_SET is passed over and the base element or
    // the structure default decides.
    const NUMBER_DATA *data = KindData<NUMBER_DATA>(&element->dataDesc);
    return data && data->signedSet && data->signedType != SIGNED_NOT_SET ? data->signedType
                                                                         : SignedFromParent(element);
}

/* The value without a local one: the base element's in force, else fallback. */
template <class T> static T FromBase(STRUCTURE_ELEMENT *element, T (*effective)(STRUCTURE_ELEMENT *), T fallback)
{
    // Goes up one level only; the effective function passed in does the rest of the climb. The
    // recursion ends at the element without a base, so the base chain must not contain a cycle.
    return element->base ? effective(element->base) : fallback;
}

static NUMBER_TYPE TypeFromParent(STRUCTURE_ELEMENT *e) { return FromBase(e, EffectiveType, 0); }
static NUMBER_DISPLAY_TYPE DisplayFromParent(STRUCTURE_ELEMENT *e)
{
    // The cast is needed because T is deduced from both the function and the fallback, and the two
    // must agree on one type.
    return FromBase(e, EffectiveDisplay, static_cast<NUMBER_DISPLAY_TYPE>(NUMBER_DISPLAY_NOT_SET));
}
static BYTE_ALIGNMENT AlignmentFromParent(STRUCTURE_ELEMENT *e) { return FromBase(e, EffectiveAlignment, 0); }
/* Without a local value: the base element's in force, else the enclosing structure's default,
** else big-endian and unsigned. */
static ENDIAN_TYPE EndianessFromParent(STRUCTURE_ELEMENT *e)
{
    // With a base element, the answer is the base's order in force, so the structure default that
    // finally counts is the one around the last element of the chain. The default around this
    // element is still queried, being an argument, but is then dropped. Example: an element
    // without a base, in a structure whose default is 0, gives ENDIAN_TYPE_BIG.
    return FromBase(e, EffectiveEndianess,
                    EnclosingDefault(e, StructureQueryDefaultEndianess, static_cast<ENDIAN_TYPE>(ENDIAN_TYPE_BIG)));
}
static SIGNED_TYPE SignedFromParent(STRUCTURE_ELEMENT *e)
{
    // Same path as the byte order: base element first, then the default of the structure around
    // the last element of the chain, then SIGNED_NO.
    return FromBase(e, EffectiveSigned,
                    EnclosingDefault(e, StructureQueryDefaultSigned, static_cast<SIGNED_TYPE>(SIGNED_NO)));
}

// Stores the type without the float length rule of the public setter. The property table uses this
// one, so that making an inherited type local does not also change the length.
static RC SetTypeValue(STRUCTURE_ELEMENT *element, NUMBER_TYPE type)
{
    return SetEnumerated(element, &NUMBER_DATA::numberType, &NUMBER_DATA::numberTypeSet, ELEMENT_CHANGE_NUMBER_TYPE,
                         type);
}

// Each table bundles the value field, its set flag, the lookup of the value in force, the lookup
// without the local value, and the setter. The initialisers are positional, so their order must
// match ENUMERATED_PROPERTY. The two lookups let the shared code compare the value before and
// after a switch between local and inherited.
static const ENUMERATED_PROPERTY<NUMBER_DATA, NUMBER_TYPE> kType = {
    &NUMBER_DATA::numberType, &NUMBER_DATA::numberTypeSet, EffectiveType, TypeFromParent, SetTypeValue};
static const ENUMERATED_PROPERTY<NUMBER_DATA, NUMBER_DISPLAY_TYPE> kDisplay = {
    &NUMBER_DATA::display, &NUMBER_DATA::displaySet, EffectiveDisplay, DisplayFromParent,
    StructureElementNumberSetDisplay};
static const ENUMERATED_PROPERTY<NUMBER_DATA, BYTE_ALIGNMENT> kAlignment = {
    &NUMBER_DATA::alignment, &NUMBER_DATA::alignmentSet, EffectiveAlignment, AlignmentFromParent,
    StructureElementNumberSetByteAlignment};
// The setter here is the public one, as a byte order has no side effect on other properties.
static const ENUMERATED_PROPERTY<NUMBER_DATA, ENDIAN_TYPE> kEndianess = {
    &NUMBER_DATA::endian, &NUMBER_DATA::endianSet, EffectiveEndianess, EndianessFromParent,
    StructureElementNumberSetEndianess};
static const ENUMERATED_PROPERTY<NUMBER_DATA, SIGNED_TYPE> kSigned = {
    &NUMBER_DATA::signedType, &NUMBER_DATA::signedSet, EffectiveSigned, SignedFromParent,
    StructureElementNumberSetSigned};

/* The length in force in bits for the float rule: an expression or an unspecified unit is 0. */
static int64_t LengthInForceBits(STRUCTURE_ELEMENT *element)
{
    // The start values matter because the query's return code is not checked: if nothing is
    // written, the result is 0 bits.
    int64_t length = 0;
    HSTRING text = nullptr;
    LENGTH_UNIT unit = LENGTH_BYTE;
    StructureElementQueryLength(element, &length, &text, &unit);
    // A non-null text means that the length is an expression, whose result is known only when
    // reading. Returning 0 makes the float rule treat it as too short.
    if (text || unit == LENGTH_UNSPECIFIED)
        return 0;
    // Example: 2 bytes give 16, while 12 bits stay 12.
    return unit == LENGTH_BYTE ? length * 8 : length;
}

RC StructureElementNumberSetType(STRUCTURE_ELEMENT *element, NUMBER_TYPE type)
{
    REQUIRE(element);
    // Example: a 2-byte element has 16 bits in force, so it gets a constant length of 32 bits
    // before it becomes a float; one of 8 bytes has 64 and is left alone. A length given by an
    // expression counts as 0 and is therefore replaced by the constant 32 as well.
    if (type == NUMBER_FLOAT && LengthInForceBits(element) < 32)
        CHECK(StructureElementNumberSetLength(element, 32, nullptr, LENGTH_BIT));
    // The type is stored last, so if the length cannot be set the element keeps its old type.
    CHECK(SetTypeValue(element, type));
    return RC_SUCCESS;
}

RC StructureElementNumberQueryType(STRUCTURE_ELEMENT *element, NUMBER_TYPE *type)
{
    // Only the out-parameter is required here; a null element is a valid question with the answer
    // 0.
    REQUIRE(type);
    *type = element ? EffectiveType(element) : 0;
    return RC_SUCCESS;
}

RC StructureElementNumberSetTypeInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    // Goes through the kType table, and so through the bare setter, which leaves the length as it
    // is.
    CHECK(SetEnumeratedInherited(element, kType, ELEMENT_CHANGE_NUMBER_TYPE_INHERITED, inherited));
    return RC_SUCCESS;
}

RC StructureElementNumberQueryTypeInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    // The argument true makes the answer depend on a base element: a type that is not set, on an
    // element without a base, is not reported as inherited.
    CHECK(QueryKindInherited(element, &NUMBER_DATA::numberTypeSet, true, inherited));
    return RC_SUCCESS;
}

RC StructureElementNumberSetDisplay(STRUCTURE_ELEMENT *element, NUMBER_DISPLAY_TYPE display)
{
    REQUIRE(element);
    CHECK(SetEnumerated(element, &NUMBER_DATA::display, &NUMBER_DATA::displaySet, ELEMENT_CHANGE_DISPLAY, display));
    return RC_SUCCESS;
}

RC StructureElementNumberQueryDisplay(STRUCTURE_ELEMENT *element, NUMBER_DISPLAY_TYPE *display)
{
    // Only the out-parameter has to be non-null; a null element reads as NUMBER_DISPLAY_NOT_SET.
    REQUIRE(display);
    *display = element ? EffectiveDisplay(element) : static_cast<NUMBER_DISPLAY_TYPE>(NUMBER_DISPLAY_NOT_SET);
    return RC_SUCCESS;
}

RC StructureElementNumberSetDisplayInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    CHECK(SetEnumeratedInherited(element, kDisplay, ELEMENT_CHANGE_DISPLAY_INHERITED, inherited));
    return RC_SUCCESS;
}

RC StructureElementNumberQueryDisplayInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    // Like the type, the display is reported as inherited only if there is a base element to
    // inherit from.
    CHECK(QueryKindInherited(element, &NUMBER_DATA::displaySet, true, inherited));
    return RC_SUCCESS;
}

RC StructureElementNumberSetEndianess(STRUCTURE_ELEMENT *element, ENDIAN_TYPE order)
{
    REQUIRE(element);
    CHECK(SetEnumerated(element, &NUMBER_DATA::endian, &NUMBER_DATA::endianSet, ELEMENT_CHANGE_ENDIANNESS, order));
    return RC_SUCCESS;
}

RC StructureElementNumberQueryEndianess(STRUCTURE_ELEMENT *element, ENDIAN_TYPE *order)
{
    // A stored order of 0 is never returned for a real element, since the lookup passes over it.
    // ENDIAN_TYPE_DYNAMIC can be returned as it is; it is resolved only when reading.
    REQUIRE(order);
    *order = element ? EffectiveEndianess(element) : ENDIAN_TYPE_UNDEFINED;
    return RC_SUCCESS;
}

RC StructureElementNumberSetEndianessInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    // Byte order has its own helper in place of SetEnumeratedInherited, because a switch that
    // changes the order in force sends the notices of the order itself inside those of the
    // inheritance.
    CHECK(SetEndianessInherited(element, kEndianess, inherited));
    return RC_SUCCESS;
}

RC StructureElementNumberQueryEndianessInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    // The argument false drops the need for a base element: an order that is not set counts as
    // inherited even without one, as it can still come from the enclosing structure.
    CHECK(QueryKindInherited(element, &NUMBER_DATA::endianSet, false, inherited));
    return RC_SUCCESS;
}

RC StructureElementNumberSetSigned(STRUCTURE_ELEMENT *element, SIGNED_TYPE signedType)
{
    REQUIRE(element);
    // Storing SIGNED_NOT_SET is possible, but the lookup treats it as no local value.
    CHECK(SetEnumerated(element, &NUMBER_DATA::signedType, &NUMBER_DATA::signedSet, ELEMENT_CHANGE_SIGNED,
                        signedType));
    return RC_SUCCESS;
}

RC StructureElementNumberQuerySigned(STRUCTURE_ELEMENT *element, SIGNED_TYPE *signedType)
{
    REQUIRE(signedType);
    *signedType = element ? EffectiveSigned(element) : static_cast<SIGNED_TYPE>(SIGNED_NOT_SET);
    return RC_SUCCESS;
}

RC StructureElementNumberSetSignedInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    CHECK(SetEnumeratedInherited(element, kSigned, ELEMENT_CHANGE_SIGNED_INHERITED, inherited));
    return RC_SUCCESS;
}

RC StructureElementNumberQuerySignedInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    // Needs no base element, for the same reason as the byte order: the enclosing structure can
    // supply the signedness.
    CHECK(QueryKindInherited(element, &NUMBER_DATA::signedSet, false, inherited));
    return RC_SUCCESS;
}

RC StructureElementNumberSetByteAlignment(STRUCTURE_ELEMENT *element, BYTE_ALIGNMENT alignment)
{
    REQUIRE(element);
    CHECK(SetEnumerated(element, &NUMBER_DATA::alignment, &NUMBER_DATA::alignmentSet, ELEMENT_CHANGE_BYTE_ALIGNMENT,
                        alignment));
    return RC_SUCCESS;
}

RC StructureElementNumberQueryByteAlignment(STRUCTURE_ELEMENT *element, BYTE_ALIGNMENT *alignment)
{
    REQUIRE(alignment);
    *alignment = element ? EffectiveAlignment(element) : 0;
    return RC_SUCCESS;
}

RC StructureElementNumberSetByteAlignmentInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    CHECK(SetEnumeratedInherited(element, kAlignment, ELEMENT_CHANGE_BYTE_ALIGNMENT_INHERITED, inherited));
    return RC_SUCCESS;
}

RC StructureElementNumberQueryByteAlignmentInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    // Tests the set flag alone, with no need for a base element.
    CHECK(QueryKindInherited(element, &NUMBER_DATA::alignmentSet, false, inherited));
    return RC_SUCCESS;
}

/* ---- Length ---------------------------------------------------------------------------- */

int64_t NumberClampLength(int64_t length, NUMBER_TYPE type, LENGTH_UNIT unit)
{
    // Every unit other than LENGTH_BIT is counted in bytes, so the upper limit is 64 for bits and
    // 8 otherwise.
    const int64_t unitBits = unit == LENGTH_BIT ? 1 : 8;
    const int64_t most = 64 / unitBits;
    // Zero and negative lengths become 1, so a constant length set through this function is never
    // empty. Only an evaluated length can reach the reader as 0.
    if (length < 1)
        length = 1;
    if (length > most)
        length = most;
    // Type 0 counts as an integer here, so a length is rounded to a float size only when the
    // caller passes NUMBER_FLOAT.
    if (type != NUMBER_FLOAT)
        return length;
    const int64_t bits = length * unitBits;
    // Floats are rounded up to the next of the three sizes, and the result goes back into the
    // caller's unit. Example: 3 bytes are 24 bits, become 32 and return as 4; 1 byte becomes 16
    // bits and returns as 2; 33 bits become 64.
    const int64_t floatBits = bits <= 16 ? 16 : bits <= 32 ? 32 : 64;
    return floatBits / unitBits;
}

/* The significant bits of a mask of the element: the own constant length in bits, else 8. */
static int32_t MaskBits(const NUMBER_DATA *data)
{
    // The real size of an expression length is not known before reading, so a fixed 8 stands in
    // for it.
    if (data->length.hExpression)
        return 8;
    // Example: a length of 2 bytes gives 16 significant bits, and one of 12 bits gives 12.
    return static_cast<int32_t>(data->length.unit == LENGTH_BYTE ? data->length.length * 8 : data->length.length);
}

RC StructureElementNumberSetLength(STRUCTURE_ELEMENT *element, int64_t length, HSTRING expression, LENGTH_UNIT unit)
{
    REQUIRE(element);
    NUMBER_DATA *data = Number(element);
    // Only a type set on this element takes part in the rounding; without one the length is
    // limited as for an integer.
    const NUMBER_TYPE type = data && data->numberTypeSet ? data->numberType : 0;
    CHECK(StructureElementSetLength(element, NumberClampLength(length, type, unit), expression, unit));
    // Looks at the length as it was stored, not at the arguments. With an expression in place the
    // masks keep the significant bits they had.
    if (!data || data->length.hExpression)
        return RC_SUCCESS;
    // Only the element's own masks are adjusted. Masks inherited from a base element belong to
    // that element and follow its length.
    for (MASK *mask : data->masks)
        CHECK(MaskSetSignificantBits(mask, MaskBits(data)));
    return RC_SUCCESS;
}

RC StructureElementNumberSetLengthUnit(STRUCTURE_ELEMENT *element, LENGTH_UNIT unit)
{
    CHECK(StructureElementSetLengthUnit(element, unit));
    return RC_SUCCESS;
}

RC StructureElementNumberSetLengthInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    CHECK(StructureElementSetLengthInherited(element, inherited));
    return RC_SUCCESS;
}

RC StructureElementNumberQueryLength(STRUCTURE_ELEMENT *element, int64_t *length, HSTRING *text, EXPEVAL **evaluator,
                                     LENGTH_UNIT *unit)
{
    // The two calls fill separate out-parameters and their results are not passed on, so the
    // caller gets RC_SUCCESS in every case.
    StructureElementQueryLength(element, length, text, unit);
    StructureElementQueryLengthExpression(element, evaluator);
    return RC_SUCCESS;
}

RC StructureElementNumberQueryLengthUnit(STRUCTURE_ELEMENT *element, LENGTH_UNIT *unit)
{
    // Null for the other out-parameters asks for the unit alone.
    return StructureElementNumberQueryLength(element, nullptr, nullptr, nullptr, unit);
}

RC StructureElementNumberQueryLengthInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    CHECK(StructureElementQueryLengthInherited(element, inherited));
    return RC_SUCCESS;
}

/* ---- Value expression -------------------------------------------------------------------- */

RC StructureElementNumberSetValue(STRUCTURE_ELEMENT *element, HSTRING expression)
{
    REQUIRE(element);
    NUMBER_DATA *data = Number(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // The notice comes before the expression is looked at, so observers hear of a change even if
    // the text turns out not to parse.
    CHECK(StructureElementWillChange(element, ELEMENT_CHANGE_VALUE));
    // Removing the own expression lets one from the base chain come into force again.
    if (!expression || StringIsEmpty(expression)) {
        ReleaseEvaluator(&data->value);
    } else {
        EXPEVAL *parsed = nullptr;
        // The new text is parsed in a separate evaluator, so the current expression stays
        // untouched until the new one is known to be good.
        CHECK(StructureElementCreateExpressionEvaluator(element, &parsed));
        if (ExpressionEvaluatorParse(parsed, expression) != RC_SUCCESS) {
            TraceHigh(nullptr, kSource, __LINE__, "Error parsing expression '%s'", StringGetUtf8String(expression));
            // The half-built evaluator is owned here and has to be released; data->value still
            // holds the former expression.
            ReleaseEvaluator(&parsed);
        } else {
            // The old evaluator is released before the pointer is overwritten, as it could not be
            // reached afterwards. From here on the element owns the parsed one.
            ReleaseEvaluator(&data->value);
            data->value = parsed;
        }
    }
    CHECK(StructureElementDidChange(element, ELEMENT_CHANGE_VALUE));
    return RC_SUCCESS;
}

RC StructureElementNumberQueryValue(STRUCTURE_ELEMENT *element, EXPEVAL **evaluator)
{
    REQUIRE(evaluator);
    // An evaluator has no set flag: a non-null pointer is what marks the value as local. The
    // result stays owned by the element that holds it.
    const NUMBER_DATA *data =
        FirstKindInChain<NUMBER_DATA>(element, [](const NUMBER_DATA &d) { return d.value != nullptr; });
    *evaluator = data ? data->value : nullptr;
    return RC_SUCCESS;
}

RC StructureElementNumberSetValueInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    NUMBER_DATA *data = Number(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // Nothing to do if the state already fits: inherited is asked for and there is no own
    // expression, or local is asked for and there is one. No notices are sent then.
    if (inherited == !data->value)
        return RC_SUCCESS;
    CHECK(NotifyAround(element, ELEMENT_CHANGE_VALUE_INHERITED, [&] {
        if (inherited)
            ReleaseEvaluator(&data->value);
    }));
    return RC_SUCCESS;
}

RC StructureElementNumberQueryValueInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    REQUIRE(element && inherited);
    const NUMBER_DATA *data = Number(element);
    *inherited = InheritsFromBase(element, data && data->value);
    return RC_SUCCESS;
}

/* ---- Masks ----------------------------------------------------------------------------- */

RC StructureElementNumberAddMask(STRUCTURE_ELEMENT *element, MASK *mask)
{
    REQUIRE(element && mask);
    NUMBER_DATA *data = Number(element);
    // An element of another kind has no mask list, and this is found out before any notice is
    // sent.
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    CHECK(StructureElementWillChange(element, ELEMENT_CHANGE_MASKS));
    MASK *held = nullptr;
    // The list holds a reference of its own, so the caller keeps its reference and remains
    // responsible for it.
    CHECK(MaskCreateReference(&held, mask));
    // The bits are set before the mask enters the list, so a failure here leaves the list
    // unchanged.
    RC rc = MaskSetSignificantBits(held, MaskBits(data));
    if (rc == RC_SUCCESS) {
        try {
            data->masks.push_back(held);
        } catch (const std::bad_alloc &) {
            // The exception is turned into a return code because this function has C linkage and
            // its callers expect an RC.
            rc = RC_OUT_OF_MEMORY;
        }
    }
    if (rc != RC_SUCCESS) {
        // The reference is not in the list at this point, so nothing else would give it back.
        ReleaseMask(held);
        return TRACE_RC(rc);
    }
    CHECK(StructureElementDidChange(element, ELEMENT_CHANGE_MASKS));
    return RC_SUCCESS;
}

RC StructureElementNumberRemoveMask(STRUCTURE_ELEMENT *element, int32_t index)
{
    REQUIRE(element);
    NUMBER_DATA *data = Number(element);
    // The index counts the element's own list, while the mask queries use the list in force.
    // Example: with no own masks and three in the base element, the count query gives 3, yet
    // removing index 0 gives RC_OUT_OF_RANGE.
    if (!data || index < 0 || static_cast<size_t>(index) >= data->masks.size())
        return TRACE_RC(RC_OUT_OF_RANGE);
    CHECK(NotifyAround(element, ELEMENT_CHANGE_MASKS, [&] {
        MASK *mask = data->masks[static_cast<size_t>(index)];
        // The wrapper is cleared while the reference is still held, since the mask may be gone
        // after the release. Other holders of the mask can keep it alive, then without this
        // wrapper.
        MaskSetWrapper(mask, nullptr, nullptr);
        ReleaseMask(mask);
        // Later masks move down by one, so indexes that a caller kept from before the removal no
        // longer fit.
        data->masks.erase(data->masks.begin() + index);
    }));
    return RC_SUCCESS;
}

RC StructureElementNumberReplaceMask(STRUCTURE_ELEMENT *element, MASK *oldMask, MASK *newMask)
{
    REQUIRE(element);
    // A null newMask on this path is refused by the add function.
    if (!oldMask) {
        CHECK(StructureElementNumberAddMask(element, newMask));
        return RC_SUCCESS;
    }
    NUMBER_DATA *data = Number(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    size_t index = 0;
    // Masks are matched by handle, not by content, and the first match is taken. Only the own list
    // is searched, so a mask inherited from a base element is not found.
    while (index < data->masks.size() && data->masks[index] != oldMask)
        ++index;
    // Removing a mask that is not in the list counts as done; only a real replacement needs the
    // old one to exist.
    if (index == data->masks.size())
        return newMask ? TRACE_RC(RC_NOT_FOUND) : RC_SUCCESS;
    if (!newMask) {
        CHECK(StructureElementNumberRemoveMask(element, static_cast<int32_t>(index)));
        return RC_SUCCESS;
    }
    MASK *held = nullptr;
    CHECK(StructureElementWillChange(element, ELEMENT_CHANGE_MASKS));
    // The new reference is taken before the old one is released, so passing the same mask as old
    // and new does not destroy it in between.
    CHECK(MaskCreateReference(&held, newMask));
    data->masks[index] = held;
    ReleaseMask(oldMask);
    CHECK(StructureElementDidChange(element, ELEMENT_CHANGE_MASKS));
    return RC_SUCCESS;
}

/* The mask list in force: the nearest non-empty one along the chain, or null. */
static const std::vector<MASK *> *MasksInForce(STRUCTURE_ELEMENT *element)
{
    // Lists are not merged: a single own mask hides all masks of the base element. The pointer
    // returned leads into the holder's data and is good only until that list changes.
    const NUMBER_DATA *data =
        FirstKindInChain<NUMBER_DATA>(element, [](const NUMBER_DATA &d) { return !d.masks.empty(); });
    return data ? &data->masks : nullptr;
}

RC StructureElementNumberQueryMaskCount(STRUCTURE_ELEMENT *element, int32_t *count)
{
    REQUIRE(count);
    const std::vector<MASK *> *masks = MasksInForce(element);
    *count = masks ? static_cast<int32_t>(masks->size()) : 0;
    return RC_SUCCESS;
}

RC StructureElementNumberQueryMaskByIndex(STRUCTURE_ELEMENT *element, int32_t index, MASK **mask)
{
    REQUIRE(mask);
    const std::vector<MASK *> *masks = MasksInForce(element);
    // Having no masks is an ordinary state, so this result is returned without a trace, unlike a
    // bad index.
    if (!masks)
        return RC_NOT_FOUND;
    if (index < 0 || static_cast<size_t>(index) >= masks->size())
        return TRACE_RC(RC_OUT_OF_RANGE);
    *mask = (*masks)[static_cast<size_t>(index)];
    return RC_SUCCESS;
}

/* ---- Reading --------------------------------------------------------------------------- */

/* Logs a number message at the element's bit position. */
static RC LogNumberMessage(const ELEMENT_READ_CONTEXT *context, unsigned flags, int64_t position,
                           LOG_SEVERITY severity, const char *format, const char *name, long long first,
                           long long second)
{
    const LOG_POS where = {position, 1, 0, 0};
    return LogSrcMessage(context->logSource, flags, &where, "NUM", 1, severity, format, name, first, second);
}

/* The byte order in which a number of bits is read. */
static RC ReadOrder(const ELEMENT_READ_CONTEXT *context, STRUCTURE_ELEMENT *element, int64_t bits, ENDIAN_TYPE *order)
{
    *order = bits <= 8 ? ENDIAN_TYPE_BIG : EffectiveEndianess(element);
    // A number of up to 8 bits has no byte order to speak of, so it takes big-endian and never
    // gets to the dynamic lookup. Example: an 8-bit number with dynamic order can be read without
    // a run, but a 16-bit one cannot.
    if (*order != ENDIAN_TYPE_DYNAMIC)
        return RC_SUCCESS;
    if (!context->run)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // The dynamic order is state of the current run, so the same element can be read in different
    // orders during one run.
    CHECK(MappingRuntimeDataQueryDynamicEndianness(context->run, order));
    return RC_SUCCESS;
}

// Evaluates the length, checks it against the bits left, limits it to 64 bits and converts the
// bits. Bad input is not an error code: it returns RC_SUCCESS with *failed set, and other codes
// mean that the reading itself broke down. On success with a value, the caller owns *value.
// *enabled is written only when a value was read.
RC ReadNumberElement(const ELEMENT_READ_CONTEXT *context, STRUCTURE_ELEMENT *element, int64_t position,
                     int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled)
{
    *value = nullptr;
    *length = 0;
    *failed = false;
    bool disabled = false;
    const LENGTH_DATA *data = nullptr;
    int64_t number = 0;
    CHECK(StructureElementQueryDisabled(element, &disabled));
    CHECK(StructureElementQueryLengthData(element, &data, true));
    CHECK(ElementEvaluateLength(context, element, data, &number));
    int64_t bits = 0;
    // Fails for a length that cannot be expressed as a bit count. Otherwise bits is the length in
    // bits, for example 24 for 3 bytes.
    if (!ElementLengthBits(number, data->unit == LENGTH_BYTE ? 8 : 1, &bits)) {
        *failed = true;
        CHECK(ElementLogLengthOutOfRange(context, "NUM", "number", element, position, number,
                                         data->unit == LENGTH_BYTE ? "bytes" : "bits"));
        return RC_SUCCESS;
    }
    // Reports the length the element wanted, not what is left, so the caller can see how far it
    // would have reached.
    const auto tooLong = [&] {
        *length = bits;
        *failed = true;
        LogNumberMessage(context, LOG_MESSAGE_SELECT, position, SEVERITY_WARNING,
                         "Failed to read number element '%s' - has length '%ld' but only '%ld' bits are available",
                         ElementNameForMessage(element), bits, remaining);
        return RC_SUCCESS;
    };
    // Tested with the full length, before the limit of 64 bits applies. Example: 10 bytes with 70
    // bits left fail as 80 > 70, although 64 bits would have fitted.
    if (bits > remaining)
        return tooLong();
    // Not a failure: *value stays null, *length stays 0 and *failed stays false, so the element
    // takes up no input.
    if (bits == 0) {
        LogNumberMessage(context, 0, position, SEVERITY_WARNING, "Skipped number element '%s' - has length 0",
                         ElementNameForMessage(element), 0, 0);
        return RC_SUCCESS;
    }
    if (bits > 64) {
        /* An error, so that the log keeps it: the number is read shorter than the grammar says. */
        if (data->unit == LENGTH_BYTE)
            LogNumberMessage(context, 0, position, SEVERITY_ERROR,
                             "Reduced number element '%s' size to 8 bytes - has '%lld'", ElementNameForMessage(element), bits / 8, 0);
        else
            LogNumberMessage(context, 0, position, SEVERITY_ERROR,
                             "Reduced number element '%s' size to 64 bits - has '%lld'", ElementNameForMessage(element), bits, 0);
        // The reported length shrinks too. Example: 10 bytes with 100 bits left are read as 64
        // bits, *length is 64, and the following data starts after those 64 bits.
        bits = 64;
        if (bits > remaining)
            return tooLong();
    }
    *length = bits;
    ENDIAN_TYPE order = ENDIAN_TYPE_BIG;
    CHECK(ReadOrder(context, element, bits, &order));
    const BYTEARRAYRANGE range = {static_cast<BYTEARRAYPOS>(position), static_cast<BYTEARRAYLENGTH>(bits)};
    const BYTE *bytes = nullptr;
    // The alignment of the fetched bits depends on the same order that is handed to the conversion
    // below; the two must be changed together.
    CHECK(ByteViewAccessBits(context->view, &range, order == ENDIAN_TYPE_LITTLE ? BYTE_ALIGNMENT_LEFT : BYTE_ALIGNMENT_RIGHT,
                             &bytes, nullptr));
    VALUE *read = nullptr;
    CHECK(ValueCreate(&read));
    // The result is kept in rc in place of an early return through CHECK, because the new value
    // has to be destroyed on failure.
    RC rc = ValueSetNumberFromDataBits(read, bytes, static_cast<size_t>(bits), EffectiveType(element) == NUMBER_FLOAT,
                                       order, EffectiveSigned(element));
    if (rc == RC_SUCCESS)
        rc = ValueSetNumberValidBits(read, static_cast<uint32_t>(bits));
    if (rc != RC_SUCCESS) {
        ValueDestroy(read);
        return TRACE_RC(rc);
    }
    *value = read;
    // A disabled element is still read and gives its value; the flag leaves it to the caller what
    // to do with it.
    if (enabled)
        *enabled = !disabled;
    return RC_SUCCESS;
}

/* ---- Kind operations ----------------------------------------------------------------------- */

static RC InitNumber(DATADESC *dataDesc, STRUCTURE_ELEMENT *element, bool initialise)
{
    // Emplacing replaces whatever data the descriptor held with fresh number data.
    NUMBER_DATA &data = dataDesc->data.emplace<NUMBER_DATA>();
    data.length = NonSetLengthData;
    data.length.length = 1;
    // Without initialising, the element sets no type or display of its own, so these come from the
    // base chain.
    if (!initialise)
        return RC_SUCCESS;
    // These setters work on the element's own descriptor, so dataDesc has to be that one and its
    // number data must already be in place. An integer type never triggers the float length rule,
    // so the length is set just once, at the end.
    CHECK(StructureElementNumberSetType(element, NUMBER_INTEGER));
    CHECK(StructureElementNumberSetDisplay(element, NUMBER_DISPLAY_DECIMAL));
    CHECK(StructureElementNumberSetLength(element, 1, nullptr, LENGTH_BYTE));
    return RC_SUCCESS;
}

static RC CleanNumber(DATADESC *dataDesc)
{
    NUMBER_DATA *data = KindData<NUMBER_DATA>(dataDesc);
    // Data of another kind is not an error here; there is just nothing to release.
    if (!data)
        return RC_SUCCESS;
    for (MASK *mask : data->masks)
        ReleaseMask(mask);
    // The handles are dropped right after their references are given back, so a second cleaning
    // does not release them again.
    data->masks.clear();
    ReleaseEvaluator(&data->value);
    ReleaseLengthData(&data->length, kSource);
    return RC_SUCCESS;
}

static RC CopyNumber(DATADESC *destination, DATADESC *source)
{
    const NUMBER_DATA *from = KindData<NUMBER_DATA>(source);
    if (!from)
        return TRACE_RC(RC_INVALID_CONTEXT);
    NUMBER_DATA &to = destination->data.emplace<NUMBER_DATA>();
    // The length is put into a defined state before _CopyLengthData works on it.
    to.length = NonSetLengthData;
    to.signedType = from->signedType;
    to.signedSet = from->signedSet;
    to.endian = from->endian;
    to.endianSet = from->endianSet;
    to.display = from->display;
    to.displaySet = from->displaySet;
    to.numberType = from->numberType;
    to.numberTypeSet = from->numberTypeSet;
    CHECK(_CopyLengthData(&to.length, &from->length));
    try {
        // Reserving up front means that push_back below needs no memory and cannot throw, which
        // would otherwise lose the copy just made.
        to.masks.reserve(from->masks.size());
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    for (MASK *mask : from->masks) {
        MASK *copy = nullptr;
        // The masks are copied, not shared, so changing the significant bits in one element does
        // not touch the other. If a copy fails, those made before are already in the destination's
        // list and are released with it.
        CHECK(MaskCreateCopy(&copy, mask));
        to.masks.push_back(copy);
    }
    return RC_SUCCESS;
}

// Compares only what the first element sets itself, using the second one's stored fields and not
// its values in force. The result is therefore not symmetric: swapping the arguments can change
// it. The first difference decides, and 0 means that none was found.
static int CompareNumber(DATADESC *a, DATADESC *b, STRUCTURE_ELEMENT *)
{
    const NUMBER_DATA *first = KindData<NUMBER_DATA>(a);
    const NUMBER_DATA *second = KindData<NUMBER_DATA>(b);
    if (!first || !second)
        return 0;
    if (first->signedSet && first->signedType != 0 && first->signedType != second->signedType)
        return static_cast<int>(first->signedType) - static_cast<int>(second->signedType);
    if (first->length.set)
        if (int difference = CompareLengthData(&first->length, &second->length))
            return difference;
    if (first->endianSet && first->endian != 0 && first->endian != second->endian)
        return first->endian - second->endian;
    // Decimal is treated like no setting, so a first element with decimal display matches any
    // display of the second.
    if (first->displaySet && first->display != NUMBER_DISPLAY_DECIMAL && first->display != second->display)
        return static_cast<int>(first->display) - static_cast<int>(second->display);
    if (first->masks.empty())
        return 0;
    // The number of masks decides before their content; 3 masks against 1 give 2. With equal
    // counts the masks are compared pairwise, so their order matters.
    if (first->masks.size() != second->masks.size())
        return static_cast<int>(first->masks.size()) - static_cast<int>(second->masks.size());
    for (size_t i = 0; i < first->masks.size(); ++i)
        if (int difference = CompareMasks(first->masks[i], second->masks[i]))
            return difference;
    return 0;
}

static RC ConvertToNumber(DATADESC *dataDesc)
{
    if (dataDesc->type == ELEMENT_NUMBER)
        return RC_SUCCESS;
    const STRUCTURE_ELEMENT_TYPE from = dataDesc->type;
    // What survives the conversion is gathered in a separate object, because the old data is
    // destroyed before the number data takes its place.
    NUMBER_DATA kept = {};
    kept.length = NonSetLengthData;
    if (const LENGTH_DATA *head = HeadLengthData(dataDesc); head && head->set &&
        (from == ELEMENT_BINARY || from == ELEMENT_STRING || from == ELEMENT_OFFSET || from == ELEMENT_STRUCTURE_REF)) {
        // The old length is taken as a byte count and limited to 1 to 8. Example: a 20-byte binary
        // becomes an 8-byte number. Type 0 keeps the float rounding out of it.
        kept.length.length = NumberClampLength(head->length, 0, LENGTH_BYTE);
        kept.length.set = true;
    }
    // An offset shares byte order and display with a number, so these two are carried over along
    // with their set flags.
    if (const OFFSET_DATA *offset = KindData<OFFSET_DATA>(dataDesc)) {
        kept.endian = offset->endianSet ? offset->endian : 0;
        kept.endianSet = offset->endianSet;
        kept.display = offset->display;
        kept.displaySet = offset->displaySet;
    }
    // Must come after the reads above, as head and offset point into the data released here.
    CHECK(CleanDataDesc(dataDesc));
    dataDesc->data.emplace<NUMBER_DATA>(std::move(kept));
    dataDesc->type = ELEMENT_NUMBER;
    return RC_SUCCESS;
}

static RC QueryEditableNumber(DATADESC *dataDesc, LOGSRC *, bool *editable)
{
    // A number whose value comes from its own expression is not editable; an expression in a base
    // element is not looked at.
    const NUMBER_DATA *data = KindData<NUMBER_DATA>(dataDesc);
    *editable = data && !data->value;
    return RC_SUCCESS;
}

static RC DataDescReadNumber(MAPPING_RUNTIME_DATA *run, STRUCTURE_ELEMENT *element, int64_t position,
                             int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled)
{
    // ReadInRun supplies the read context for the run, so the same reader serves this callback and
    // callers that already have a context.
    CHECK(ReadInRun(ReadNumberElement, run, element, position, remaining, value, length, failed, enabled));
    return RC_SUCCESS;
}

// The entries are positional and must follow the order of DATADESC_CALLBACKS; the first names the
// kind they serve.
const DATADESC_CALLBACKS DataDescCallbacksNumber = {
    ELEMENT_NUMBER, InitNumber, CleanNumber, CopyNumber, CompareNumber, ConvertToNumber, QueryEditableNumber,
    DataDescReadNumber};
