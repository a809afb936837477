/*
** elementoffset: the offset kind's operations, its properties and the reading of the offset's
** own number. Structure references share the record and its release, copy and compare.
*/
#include "elementoffset.h"

#include <algorithm>

#include "elementkindsint.h"
#include "elementnumber.h"
#include "elementstructure.h"

// Names this source in the release and trace calls below.
static const char kSource[] = "c/elementoffset";

// Gives null when the element's record is of another kind, which is why callers test the result
// before use. The element itself must not be null, since its dataDesc is addressed without a test.
static OFFSET_DATA *Offset(STRUCTURE_ELEMENT *element)
{
    return KindData<OFFSET_DATA>(&element->dataDesc);
}

/* ---- Length, display, byte order, follow flag ------------------------------------------- */

RC StructureElementOffsetSetLength(STRUCTURE_ELEMENT *element, int64_t length, HSTRING expression, LENGTH_UNIT unit)
{
    // The length is forced into 1 to 8 rather than refused: 0 becomes 1 and 12 becomes 8, and the
    // caller still gets success.
    CHECK(StructureElementSetLength(element, std::clamp<int64_t>(length, 1, 8), expression, unit));
    return RC_SUCCESS;
}

RC StructureElementOffsetSetLengthInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    CHECK(StructureElementSetLengthInherited(element, inherited));
    return RC_SUCCESS;
}

// Gathers in one call what two shared queries give: number, text and unit from the first, the
// evaluator of a length expression from the second.
RC StructureElementOffsetQueryLength(STRUCTURE_ELEMENT *element, int64_t *length, HSTRING *text, EXPEVAL **evaluator,
                                     LENGTH_UNIT *unit)
{
    StructureElementQueryLength(element, length, text, unit);
    StructureElementQueryLengthExpression(element, evaluator);
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryLengthInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    CHECK(StructureElementQueryLengthInherited(element, inherited));
    return RC_SUCCESS;
}

// The display in force: the element's own if its flag is set, else the nearest set one along its
// bases. NUMBER_DISPLAY_NOT_SET is the answer when no element in the chain has one.
static NUMBER_DISPLAY_TYPE EffectiveDisplay(STRUCTURE_ELEMENT *element)
{
    return SetValueInChain(element, &OFFSET_DATA::display, &OFFSET_DATA::displaySet,
                           static_cast<NUMBER_DISPLAY_TYPE>(NUMBER_DISPLAY_NOT_SET));
}

// What the element would show without a display of its own. The search starts at the base, so the
// element's own flag plays no part.
static NUMBER_DISPLAY_TYPE DisplayFromParent(STRUCTURE_ELEMENT *element)
{
    return element->base ? EffectiveDisplay(element->base) : static_cast<NUMBER_DISPLAY_TYPE>(NUMBER_DISPLAY_NOT_SET);
}

// Declared ahead because this function and InheritedEndianess call each other, one step down the
// base chain per round.
static ENDIAN_TYPE EffectiveEndianess(STRUCTURE_ELEMENT *element);

/* Without a local value: the base element's in force, else the enclosing structure's default
** (0 without one). */
static ENDIAN_TYPE InheritedEndianess(STRUCTURE_ELEMENT *element)
{
    // The base answers with everything it can find, including the default of its own enclosing
    // structure. So that default comes before the one of this element's structure, which is asked
    // only when the whole base chain yields ENDIAN_TYPE_UNDEFINED.
    ENDIAN_TYPE order = element->base ? EffectiveEndianess(element->base) : ENDIAN_TYPE_UNDEFINED;
    if (order == ENDIAN_TYPE_UNDEFINED)
        StructureQueryDefaultEndianess(element->enclosing, &order);
    return order;
}

// The byte order in force. A set flag ends the search at this element even if the stored order is
// ENDIAN_TYPE_UNDEFINED; for an element derived from this one, such an answer counts as none and
// its own structure's default is tried.
static ENDIAN_TYPE EffectiveEndianess(STRUCTURE_ELEMENT *element)
{
    const OFFSET_DATA *data = Offset(element);
    return data && data->endianSet ? data->endian : InheritedEndianess(element);
}

// The same search as for an unset element, but it ends in ENDIAN_TYPE_BIG, so the parent's order
// is a definite one here. StructureElementOffsetQueryEndianess can still answer
// ENDIAN_TYPE_UNDEFINED for the same element.
static ENDIAN_TYPE EndianessFromParent(STRUCTURE_ELEMENT *element)
{
    const ENDIAN_TYPE order = InheritedEndianess(element);
    return order != ENDIAN_TYPE_UNDEFINED ? order : static_cast<ENDIAN_TYPE>(ENDIAN_TYPE_BIG);
}

// Describes the property to the shared inheritance code: value field, set flag, value in force,
// value from the parent and setter. The entries are matched by position, so their order must
// follow ENUMERATED_PROPERTY.
static const ENUMERATED_PROPERTY<OFFSET_DATA, NUMBER_DISPLAY_TYPE> kDisplay = {
    &OFFSET_DATA::display, &OFFSET_DATA::displaySet, EffectiveDisplay, DisplayFromParent,
    StructureElementOffsetSetDisplay};
static const ENUMERATED_PROPERTY<OFFSET_DATA, ENDIAN_TYPE> kEndianess = {
    &OFFSET_DATA::endian, &OFFSET_DATA::endianSet, EffectiveEndianess, EndianessFromParent,
    StructureElementOffsetSetEndianess};

RC StructureElementOffsetSetDisplay(STRUCTURE_ELEMENT *element, NUMBER_DISPLAY_TYPE display)
{
    REQUIRE(element);
    CHECK(SetEnumerated(element, &OFFSET_DATA::display, &OFFSET_DATA::displaySet, ELEMENT_CHANGE_DISPLAY, display));
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryDisplay(STRUCTURE_ELEMENT *element, NUMBER_DISPLAY_TYPE *display)
{
    // A null element is allowed and reads as not set; only the output pointer is required.
    REQUIRE(display);
    *display = element ? EffectiveDisplay(element) : static_cast<NUMBER_DISPLAY_TYPE>(NUMBER_DISPLAY_NOT_SET);
    return RC_SUCCESS;
}

RC StructureElementOffsetSetDisplayInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    CHECK(SetEnumeratedInherited(element, kDisplay, ELEMENT_CHANGE_DISPLAY_INHERITED, inherited));
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryDisplayInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    CHECK(QueryKindInherited(element, &OFFSET_DATA::displaySet, true, inherited));
    return RC_SUCCESS;
}

/* Stores value in field with notices of code unless it is set and equal. */
template <class T>
static RC SetAlwaysNotified(STRUCTURE_ELEMENT *element, T OFFSET_DATA::*field, bool OFFSET_DATA::*set,
                            STRUCTURE_ELEMENT_CHANGE code, T value)
{
    // Works on the element's own record only. A value equal to the inherited one is still stored
    // and ends the inheritance.
    OFFSET_DATA *data = Offset(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // Both conditions are needed. A field may already hold the wanted value as a mere default
    // while its flag is unset; then the flag must still be raised, or the element would go on
    // inheriting.
    if (data->*set && data->*field == value)
        return RC_SUCCESS;
    // Value and flag change together inside the notices, so a listener does not meet one without
    // the other.
    CHECK(NotifyAround(element, code, [&] {
        data->*field = value;
        data->*set = true;
    }));
    return RC_SUCCESS;
}

RC StructureElementOffsetSetEndianess(STRUCTURE_ELEMENT *element, ENDIAN_TYPE order)
{
    REQUIRE(element);
    CHECK(SetAlwaysNotified(element, &OFFSET_DATA::endian, &OFFSET_DATA::endianSet, ELEMENT_CHANGE_ENDIANNESS, order));
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryEndianess(STRUCTURE_ELEMENT *element, ENDIAN_TYPE *order)
{
    // As with the display, a null element is no error and gives ENDIAN_TYPE_UNDEFINED.
    REQUIRE(order);
    *order = element ? EffectiveEndianess(element) : ENDIAN_TYPE_UNDEFINED;
    return RC_SUCCESS;
}

RC StructureElementOffsetSetEndianessInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    CHECK(SetEndianessInherited(element, kEndianess, inherited));
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryEndianessInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    CHECK(QueryKindInherited(element, &OFFSET_DATA::endianSet, false, inherited));
    return RC_SUCCESS;
}

RC StructureElementOffsetSetFollowNullReference(STRUCTURE_ELEMENT *element, bool follow)
{
    REQUIRE(element);
    CHECK(SetAlwaysNotified(element, &OFFSET_DATA::follow, &OFFSET_DATA::followSet,
                            ELEMENT_CHANGE_FOLLOW_NULL_REFERENCE, follow));
    return RC_SUCCESS;
}

// Null references are followed unless the nearest set flag in the chain says otherwise, since the
// fallback is true.
static bool EffectiveFollow(STRUCTURE_ELEMENT *element)
{
    return SetValueInChain(element, &OFFSET_DATA::follow, &OFFSET_DATA::followSet, true);
}

RC StructureElementOffsetQueryFollowNullReference(STRUCTURE_ELEMENT *element, bool *follow)
{
    REQUIRE(follow);
    *follow = EffectiveFollow(element);
    return RC_SUCCESS;
}

// Switches only the flag. The stored follow value stays in the record, so ending the inheritance
// later brings it back into force.
RC StructureElementOffsetSetFollowNullReferenceInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    OFFSET_DATA *data = Offset(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // The flag is the opposite of inherited, so equality here means the element is already in the
    // requested state.
    if (data->followSet == !inherited)
        return RC_SUCCESS;
    // Taken before the switch, to find out whether the outcome really changes. With an own value
    // of false and a base giving true, switching to inherited changes the result and is announced;
    // with an own value of true nothing is sent.
    const bool before = EffectiveFollow(element);
    data->followSet = !inherited;
    // The flag is already switched at this point, hence the empty action: both notices go out with
    // the new state in place.
    if (EffectiveFollow(element) != before)
        CHECK(NotifyAround(element, ELEMENT_CHANGE_FOLLOW_NULL_REFERENCE, [] {}));
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryFollowNullReferenceInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    CHECK(QueryKindInherited(element, &OFFSET_DATA::followSet, true, inherited));
    return RC_SUCCESS;
}

/* ---- Additional offset ------------------------------------------------------------------- */

RC StructureElementOffsetSetAdditionalOffset(STRUCTURE_ELEMENT *element, int64_t value, HSTRING expression,
                                             LENGTH_UNIT unit)
{
    REQUIRE(element);
    OFFSET_DATA *data = Offset(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    LENGTH_DATA &additional = data->additional;
    CHECK(StructureElementWillChange(element, ELEMENT_CHANGE_ADDITIONAL_OFFSET));
    // The old text goes in both cases: a plain number has none, and an expression gets its text
    // written into the same field by ParseExpression.
    ReleaseString(&additional.hExpression, kSource);
    if (expression) {
        // Cleared first so that no number from an earlier setting remains beside the new
        // expression; ParseExpression is handed the field and may fill it.
        additional.length = 0;
        CHECK(ParseExpression(element, expression, VALUE_NUMBER_SIGNED, &additional.evaluator,
                              &additional.hExpression, &additional.length));
    } else {
        // A plain number must not keep the evaluator of an earlier expression, which would
        // otherwise stand beside it in the record.
        additional.length = value;
        ReleaseOwnedEvaluator(&additional.evaluator, kSource);
    }
    additional.unit = unit;
    additional.set = true;
    CHECK(StructureElementDidChange(element, ELEMENT_CHANGE_ADDITIONAL_OFFSET));
    return RC_SUCCESS;
}

// The nearest additional offset that is set along the base chain, or null. The pointer leads into
// the record of the element that holds it, so it must not outlive that record or be kept across
// changes to it.
static const LENGTH_DATA *AdditionalInForce(STRUCTURE_ELEMENT *element)
{
    const OFFSET_DATA *data =
        FirstKindInChain<OFFSET_DATA>(element, [](const OFFSET_DATA &d) { return d.additional.set; });
    return data ? &data->additional : nullptr;
}

// Without an additional offset in the chain the value is 0, but text and unit are left untouched,
// so a caller who reads them must preset them. The text is the held handle itself, with no copy or
// reference made for the caller.
RC StructureElementOffsetQueryAdditionalOffset(STRUCTURE_ELEMENT *element, int64_t *value, HSTRING *text,
                                               LENGTH_UNIT *unit)
{
    REQUIRE(value);
    const LENGTH_DATA *data = AdditionalInForce(element);
    *value = data ? data->length : 0;
    if (data && text)
        *text = data->hExpression;
    if (data && unit)
        *unit = data->unit;
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryAdditionalOffsetData(STRUCTURE_ELEMENT *element, const LENGTH_DATA **data,
                                                   bool followChain)
{
    REQUIRE(data);
    const OFFSET_DATA *own = element ? Offset(element) : nullptr;
    // Without followChain the element's own data is given even when its set flag is off, so the
    // caller must look at that flag.
    const LENGTH_DATA *inForce = followChain ? AdditionalInForce(element) : own ? &own->additional : nullptr;
    *data = inForce ? inForce : &NonSetLengthData;
    return RC_SUCCESS;
}

RC StructureElementOffsetSetAdditionalOffsetInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    OFFSET_DATA *data = Offset(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    if (data->additional.set == !inherited)
        return RC_SUCCESS;
    int64_t value = 0;
    HSTRING text = nullptr;
    LENGTH_UNIT unit = LENGTH_BYTE;
    // The state before the switch, needed both for taking over an inherited value and for the
    // comparison at the end.
    StructureElementOffsetQueryAdditionalOffset(element, &value, &text, &unit);
    // Ending the inheritance with no number stored takes over what was in force: an inherited 16
    // bytes becomes an own offset of 16 bytes, through the normal setter and its notices. If the
    // record still holds a number, say 4, the code below only raises the flag and 4 applies again.
    if (!inherited && data->additional.length == 0) {
        CHECK(StructureElementOffsetSetAdditionalOffset(element, value, text, unit));
        return RC_SUCCESS;
    }
    data->additional.set = !inherited;
    int64_t valueAfter = 0;
    HSTRING textAfter = nullptr;
    LENGTH_UNIT unitAfter = LENGTH_BYTE;
    StructureElementOffsetQueryAdditionalOffset(element, &valueAfter, &textAfter, &unitAfter);
    // Announced only if value, unit or text in force differ. The texts are compared by content, so
    // two handles with equal text do not count as a change.
    if (value != valueAfter || unit != unitAfter || StringCompare(text, textAfter) != 0)
        CHECK(NotifyAround(element, ELEMENT_CHANGE_ADDITIONAL_OFFSET_INHERITED, [] {}));
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryAdditionalOffsetInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    REQUIRE(element && inherited);
    // An element whose record is of another kind counts as having no additional offset of its own.
    const OFFSET_DATA *data = Offset(element);
    *inherited = InheritsFromBase(element, data && data->additional.set);
    return RC_SUCCESS;
}

/* ---- Referenced structure and related elements ------------------------------------------ */

RC StructureElementOffsetQueryReferencedStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE *structure)
{
    REQUIRE(structure);
    const OFFSET_DATA *data =
        FirstKindInChain<OFFSET_DATA>(element, [](const OFFSET_DATA &d) { return d.referenced != nullptr; });
    *structure = data ? data->referenced : nullptr;
    return RC_SUCCESS;
}

/* Replaces the held referenced structure by an internal reference on structure (or none). */
static RC HoldReferenced(OFFSET_DATA *data, HSTRUCTURE structure)
{
    // The new reference is taken before the old one is given up, so a failure here leaves the
    // record as it was.
    HSTRUCTURE held = nullptr;
    if (structure)
        CHECK(StructureCreateReferenceInternal(&held, structure));
    HSTRUCTURE old = data->referenced;
    data->referenced = held;
    // The new structure is already in place by now, so a failing release is only traced and does
    // not undo the change.
    if (old && StructureDestroyInternal(old) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(old, "StructureDestroyInternal");
    return RC_SUCCESS;
}

RC StructureElementOffsetSetReferencedStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE structure)
{
    REQUIRE(element);
    OFFSET_DATA *data = Offset(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // Compares with the element's own structure, not the one in force, so naming the structure
    // that the base already refers to still makes it the element's own.
    if (data->referenced == structure)
        return RC_SUCCESS;
    CHECK(StructureElementWillChange(element, ELEMENT_CHANGE_REFERENCED_STRUCTURE));
    CHECK(HoldReferenced(data, structure));
    CHECK(StructureElementDidChange(element, ELEMENT_CHANGE_REFERENCED_STRUCTURE));
    return RC_SUCCESS;
}

/* Points a placed element at the top-level structure of its grammar called name (the element's
** own name without one); a name no structure bears leaves it without a referenced structure. */
static RC ResolveReferencedName(STRUCTURE_ELEMENT *element, HSTRING name)
{
    if (!name)
        CHECK(StructureElementQueryName(element, &name));
    if (!name)
        return RC_SUCCESS;
    GRAMMAR *grammar = nullptr;
    CHECK(StructureElementQueryGrammar(element, &grammar));
    HSTRUCTURE found = nullptr;
    CHECK(GrammarQueryNodeByName(grammar, name, &found, nullptr));
    // An unknown name counts as success, because the structure may be defined later in the
    // grammar. The caller has already dropped the former reference, so the element then refers to
    // none.
    if (!found) {
        TraceFatal(nullptr, kSource, __LINE__, "Structure with name '%s' not found in grammar - maybe forward reference",
                   StringGetUtf8String(name));
        return RC_SUCCESS;
    }
    // The name notices enclose those of the structure setter, and
    // StructureElementOffsetSetReferencedName has its own pair around both. A listener therefore
    // sees ELEMENT_CHANGE_REFERENCED_STRUCTURE announced twice for one successful look-up.
    CHECK(StructureElementWillChange(element, ELEMENT_CHANGE_NAME));
    CHECK(StructureElementOffsetSetReferencedStructure(element, found));
    CHECK(StructureElementDidChange(element, ELEMENT_CHANGE_NAME));
    return RC_SUCCESS;
}

RC StructureElementOffsetSetReferencedName(STRUCTURE_ELEMENT *element, HSTRING name)
{
    REQUIRE(element);
    OFFSET_DATA *data = Offset(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    CHECK(StructureElementWillChange(element, ELEMENT_CHANGE_REFERENCED_STRUCTURE));
    // Both forms of the reference, the held structure and the kept name, are dropped before the
    // new one is settled, so that neither can answer for the old target.
    CHECK(HoldReferenced(data, nullptr));
    ReleaseString(&data->referencedName, kSource);
    // An element inside a structure is resolved at once and keeps no name. One that is not yet
    // placed keeps a copy of the name instead; without a name it is left with no reference.
    if (element->enclosing)
        CHECK(ResolveReferencedName(element, name));
    else if (name)
        CHECK(StringCreateCopy(&data->referencedName, name));
    CHECK(StructureElementDidChange(element, ELEMENT_CHANGE_REFERENCED_STRUCTURE));
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryReferencedName(STRUCTURE_ELEMENT *element, HSTRING *name)
{
    REQUIRE(name);
    *name = nullptr;
    // Walks the chain by hand because either of two fields can answer. The nearer element wins,
    // and within one element the name of the held structure comes before the kept name. An element
    // with only a kept name thus still hides a structure held by its base.
    for (STRUCTURE_ELEMENT *e = element; e; e = e->base) {
        const OFFSET_DATA *data = Offset(e);
        if (data && data->referenced) {
            CHECK(StructureQueryName(data->referenced, name));
            return RC_SUCCESS;
        }
        if (data && data->referencedName) {
            *name = data->referencedName;
            return RC_SUCCESS;
        }
    }
    return RC_SUCCESS;
}

/* Drops what related holds. A failed release is traced; with stopOnFailure it is returned and
** related keeps the element, else related is cleared all the same. */
static RC ReleaseRelated(RELATED_ELEMENT *related, bool stopOnFailure)
{
    // An uncounted entry is the offset pointing at itself; no reference was taken for it, so none
    // is given back.
    if (related->element && related->counted) {
        RC rc = StructureElementDestroyStrong(related->element);
        if (rc != RC_SUCCESS && stopOnFailure)
            return TRACE_RC(rc);
        if (rc != RC_SUCCESS)
            TRACE_DESTROY_FAILED(related->element, "StructureElementDestroyStrong");
    }
    *related = {};
    return RC_SUCCESS;
}

/* Replaces a related element with notices of code; a failing release of the old one is returned
** when releaseFailureStops, else only traced. The offset itself is held without a count. */
static RC SetRelated(STRUCTURE_ELEMENT *element, RELATED_ELEMENT OFFSET_DATA::*field, STRUCTURE_ELEMENT *related,
                     STRUCTURE_ELEMENT_CHANGE code, bool releaseFailureStops)
{
    REQUIRE(element);
    OFFSET_DATA *data = Offset(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    RELATED_ELEMENT &held = data->*field;
    // Repeating the held element sends no notices and leaves its reference count alone.
    if (held.element == related)
        return RC_SUCCESS;
    CHECK(StructureElementWillChange(element, code));
    CHECK(ReleaseRelated(&held, releaseFailureStops));
    // A counted reference to itself would keep the element alive for good, since that count is
    // given back only when its own record is cleaned or changed.
    if (related == element)
        held = {element, false};
    else if (related) {
        // ReleaseRelated has emptied the entry, so a null related leaves it empty. The counted
        // mark is set only once the reference exists, so a failure here cannot lead to a release
        // that was never earned.
        CHECK(StructureElementCreateReferenceStrong(&held.element, related));
        held.counted = true;
    }
    CHECK(StructureElementDidChange(element, code));
    return RC_SUCCESS;
}

// The nearest non-null entry in the chain. There is no separate set flag, so an element cannot
// hide its base's entry by holding null.
static STRUCTURE_ELEMENT *RelatedInChain(STRUCTURE_ELEMENT *element, RELATED_ELEMENT OFFSET_DATA::*field)
{
    const OFFSET_DATA *data =
        FirstKindInChain<OFFSET_DATA>(element, [&](const OFFSET_DATA &d) { return (d.*field).element != nullptr; });
    return data ? (data->*field).element : nullptr;
}

// If the old size element cannot be released, the call fails and the old one stays in the record.
RC StructureElementOffsetSetReferencedSizeElement(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *size)
{
    CHECK(SetRelated(element, &OFFSET_DATA::sizeElement, size, ELEMENT_CHANGE_REFERENCED_SIZE_ELEMENT, true));
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryReferencedSizeElement(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT **size)
{
    REQUIRE(size);
    *size = RelatedInChain(element, &OFFSET_DATA::sizeElement);
    return RC_SUCCESS;
}

// Unlike the size element, a failing release of the old element does not stop the change; it is
// traced and the new one takes its place.
RC StructureElementOffsetSetRelativeToElement(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *relativeTo)
{
    CHECK(SetRelated(element, &OFFSET_DATA::relativeTo, relativeTo, ELEMENT_CHANGE_RELATIVE_TO_ELEMENT, false));
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryRelativeToElement(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT **relativeTo)
{
    REQUIRE(relativeTo);
    *relativeTo = RelatedInChain(element, &OFFSET_DATA::relativeTo);
    return RC_SUCCESS;
}

/* ---- Value expression -------------------------------------------------------------------- */

RC StructureElementOffsetSetValue(STRUCTURE_ELEMENT *element, HSTRING expression)
{
    REQUIRE(element);
    OFFSET_DATA *data = Offset(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    CHECK(StructureElementWillChange(element, ELEMENT_CHANGE_VALUE));
    RC rc = RC_SUCCESS;
    // Null and empty text both remove the element's own value, and a base's value comes into force
    // again.
    if (!expression || StringIsEmpty(expression)) {
        ReleaseOwnedEvaluator(&data->value, kSource);
        data->valueSet = false;
    } else {
        // Parsed into a fresh evaluator, so an expression that cannot be parsed leaves the former
        // value and its flag in place. On success the record takes over the new evaluator.
        EXPEVAL *parsed = nullptr;
        rc = StructureElementCreateExpressionEvaluator(element, &parsed);
        if (rc == RC_SUCCESS)
            rc = ExpressionEvaluatorParse(parsed, expression);
        if (rc == RC_SUCCESS) {
            ReleaseOwnedEvaluator(&data->value, kSource);
            data->value = parsed;
            data->valueSet = true;
        } else {
            ReleaseOwnedEvaluator(&parsed, kSource);
        }
    }
    // Sent after a failed parse as well, so the announced change is closed; the parse error is
    // returned only afterwards.
    CHECK(StructureElementDidChange(element, ELEMENT_CHANGE_VALUE));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// The flag decides, not the evaluator. An element marked as not inheriting but without an
// expression answers null and hides its base's value.
RC StructureElementOffsetQueryValue(STRUCTURE_ELEMENT *element, EXPEVAL **evaluator)
{
    REQUIRE(evaluator);
    const OFFSET_DATA *data = FirstKindInChain<OFFSET_DATA>(element, [](const OFFSET_DATA &d) { return d.valueSet; });
    *evaluator = data ? data->value : nullptr;
    return RC_SUCCESS;
}

// Only the flag moves; the evaluator stays in the record and returns when the inheritance ends.
// Notices are sent for each switch, without comparing the value in force before and after.
RC StructureElementOffsetSetValueInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    OFFSET_DATA *data = Offset(element);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    if (data->valueSet == !inherited)
        return RC_SUCCESS;
    CHECK(NotifyAround(element, ELEMENT_CHANGE_VALUE_INHERITED, [&] { data->valueSet = !inherited; }));
    return RC_SUCCESS;
}

RC StructureElementOffsetQueryValueInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    CHECK(QueryKindInherited(element, &OFFSET_DATA::valueSet, true, inherited));
    return RC_SUCCESS;
}

/* ---- Reading --------------------------------------------------------------------------- */

RC ReadOffsetElement(const ELEMENT_READ_CONTEXT *context, STRUCTURE_ELEMENT *element, int64_t position,
                     int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled)
{
    *value = nullptr;
    *length = 0;
    *failed = false;
    if (enabled)
        *enabled = false;
    const LENGTH_DATA *data = nullptr;
    int64_t number = 0;
    // Takes the length data in force along the chain; its number may come from an expression, so
    // it is evaluated for this read.
    CHECK(StructureElementQueryLengthData(element, &data, true));
    CHECK(ElementEvaluateLength(context, element, data, &number));
    int64_t bits = 0;
    // Brings the length to bits: 4 bytes become 32, while 12 bits stay 12. A length out of range
    // is a failed element and not a failed call: failed is set, length stays 0 and the return code
    // is success.
    if (!ElementLengthBits(number, data->unit == LENGTH_BYTE ? 8 : 1, &bits)) {
        *failed = true;
        CHECK(ElementLogLengthOutOfRange(context, "OFF", "offset", element, position, number,
                                         data->unit == LENGTH_BYTE ? "bytes" : "bits"));
        return RC_SUCCESS;
    }
    *length = bits;
    const LOG_POS where = {position, 1, 0, 0};
    // From here on length is already filled, so the caller learns the wanted size even when the
    // read fails.
    if (bits <= 0) {
        *failed = true;
        LogSrcMessage(context->logSource, LOG_MESSAGE_SELECT, &where, "OFF", 1, SEVERITY_ERROR,
                      "Offset element '%s' has no length", ElementNameForMessage(element));
        return RC_SUCCESS;
    }
    // Too little data is logged as a warning, a missing length as an error. With 32 bits wanted
    // and 24 remaining, the element fails and nothing is read.
    if (bits > remaining) {
        *failed = true;
        LogSrcMessage(context->logSource, LOG_MESSAGE_SELECT, &where, "OFF", 1, SEVERITY_WARNING,
                      "Failed to read offset element '%s' - has length '%ld' but only '%ld' bits are available",
                      ElementNameForMessage(element), static_cast<long>(bits), static_cast<long>(remaining));
        return RC_SUCCESS;
    }
    // Up to 8 bits there is no order of bytes to respect, so the chain is not searched and a
    // dynamic order needs no run.
    ENDIAN_TYPE order = bits <= 8 ? ENDIAN_TYPE_BIG : EffectiveEndianess(element);
    if (order == ENDIAN_TYPE_DYNAMIC) {
        // A dynamic order is known only to the running mapping; without a run it cannot be
        // settled, and that is an error of the call.
        if (!context->run)
            return TRACE_RC(RC_INVALID_CONTEXT);
        CHECK(MappingRuntimeDataQueryDynamicEndianness(context->run, &order));
    }
    const BYTEARRAYRANGE range = {static_cast<BYTEARRAYPOS>(position), static_cast<BYTEARRAYLENGTH>(bits)};
    const BYTE *bytes = nullptr;
    // The byte order chooses the side to which the bits are aligned, which matters when their
    // number is not a multiple of 8, such as 12. It must agree with the order given to
    // ValueSetNumberFromDataBits below.
    CHECK(ByteViewAccessBits(context->view, &range, order == ENDIAN_TYPE_LITTLE ? BYTE_ALIGNMENT_LEFT : BYTE_ALIGNMENT_RIGHT,
                             &bytes, nullptr));
    VALUE *read = nullptr;
    CHECK(ValueCreate(&read));
    RC rc = ValueSetNumberFromDataBits(read, bytes, static_cast<size_t>(bits), false, order, SIGNED_NO);
    // Records the width beside the number, 24 for a three-byte offset, for example.
    if (rc == RC_SUCCESS)
        rc = ValueSetNumberValidBits(read, static_cast<uint32_t>(bits));
    if (rc != RC_SUCCESS) {
        // The value is handed to the caller only when complete; until then it belongs to this
        // function and must be destroyed on failure.
        ValueDestroy(read);
        return TRACE_RC(rc);
    }
    *value = read;
    return RC_SUCCESS;
}

/* ---- Candidates for the related elements ------------------------------------------------- */

/* Appends element (no reference) to a caller's list of element handles. */
static RC AppendElement(DYNAMIC_ARRAY *list, STRUCTURE_ELEMENT *element)
{
    void *added = nullptr;
    CHECK(DynamicArrayAdd(list, 1, &added));
    *static_cast<STRUCTURE_ELEMENT **>(added) = element;
    return RC_SUCCESS;
}

// Collects the unsigned integer elements of the enclosing structure in their order there, whether
// they stand before or after the offset. An element without an enclosing structure leaves the list
// as it is.
RC StructureElementOffsetQueryPotentialReferencedSizeElements(STRUCTURE_ELEMENT *element, DYNAMIC_ARRAY *list)
{
    REQUIRE(element && list);
    int32_t count = 0;
    if (element->enclosing)
        CHECK(StructureQueryElementCount(element->enclosing, &count));
    for (int32_t i = 0; i < count; ++i) {
        STRUCTURE_ELEMENT *candidate = nullptr;
        CHECK(StructureQueryElementByIndex(element->enclosing, i, &candidate));
        NUMBER_TYPE type = 0;
        SIGNED_TYPE signedType = 0;
        // Tested before the two queries, which are meant for number elements.
        if (candidate->dataDesc.type != ELEMENT_NUMBER)
            continue;
        CHECK(StructureElementNumberQueryType(candidate, &type));
        CHECK(StructureElementNumberQuerySigned(candidate, &signedType));
        if (type == NUMBER_INTEGER && signedType == SIGNED_NO)
            CHECK(AppendElement(list, candidate));
    }
    return RC_SUCCESS;
}

/* The index of the last element of s for which stands(element) holds, or -1. */
template <class P> static int32_t LastIndexOf(HSTRUCTURE s, P stands)
{
    int32_t count = 0;
    // A failing query gives the same answer as no match, so callers cannot tell the two apart and
    // treat both as not found.
    if (StructureQueryElementCount(s, &count) != RC_SUCCESS)
        return -1;
    // Searched from the end, so if a structure stands in its parent several times the last place
    // counts.
    for (int32_t i = count - 1; i >= 0; --i) {
        STRUCTURE_ELEMENT *candidate = nullptr;
        if (StructureQueryElementByIndex(s, i, &candidate) != RC_SUCCESS)
            return -1;
        if (stands(candidate))
            return i;
    }
    return -1;
}

/* Appends the elements of s from index down to the first; a failing look-up or growth ends it. */
static void AppendDownFrom(HSTRUCTURE s, int32_t index, DYNAMIC_ARRAY *list)
{
    for (int32_t i = index; i >= 0; --i) {
        STRUCTURE_ELEMENT *candidate = nullptr;
        RC rc = StructureQueryElementByIndex(s, i, &candidate);
        if (rc == RC_SUCCESS)
            rc = AppendElement(list, candidate);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return;
        }
    }
}

// Lists what an offset can be relative to, nearest first: itself, the elements before it, then the
// same in each enclosing structure. If the outer structure holds header and body, and body's
// structure holds size and the offset, the list is offset, size, body, header. Elements that
// follow are left out.
RC StructureElementOffsetQueryPotentialRelativeToElements(STRUCTURE_ELEMENT *element, DYNAMIC_ARRAY *list)
{
    REQUIRE(element && list);
    HSTRUCTURE s = element->enclosing;
    if (!s)
        return RC_SUCCESS;
    // The element's own place; if it cannot be found the list stays unchanged and the call still
    // succeeds.
    const int32_t own = LastIndexOf(s, [&](STRUCTURE_ELEMENT *e) { return e == element; });
    if (own < 0)
        return RC_SUCCESS;
    AppendDownFrom(s, own, list);
    for (;;) {
        bool top = false;
        HSTRUCTURE p = nullptr;
        CHECK(StructureQueryIsBaseStructure(s, &top));
        CHECK(StructureQueryEnclosing(s, &p));
        if (!p)
            return RC_SUCCESS;
        // Finds the element of the parent through which the current structure is placed, by
        // comparing the structure it holds. If there is none the climb ends with what has been
        // gathered.
        const int32_t at = LastIndexOf(p, [&](STRUCTURE_ELEMENT *e) {
            HSTRUCTURE held = nullptr;
            return e->dataDesc.type == ELEMENT_STRUCTURE &&
                   StructureElementStructureQueryStructure(e, &held) == RC_SUCCESS && held == s;
        });
        if (at < 0)
            return RC_SUCCESS;
        // For a base structure only the element that holds it is added. Its neighbours in the
        // parent are left out and the climb stops.
        if (top) {
            STRUCTURE_ELEMENT *standing = nullptr;
            CHECK(StructureQueryElementByIndex(p, at, &standing));
            CHECK(AppendElement(list, standing));
            return RC_SUCCESS;
        }
        AppendDownFrom(p, at, list);
        s = p;
    }
}

/* ---- Kind operations (shared with structure references) --------------------------------- */

static RC InitOffset(DATADESC *dataDesc, STRUCTURE_ELEMENT *element, bool initialise)
{
    // Puts a fresh offset record in place of whatever the description held.
    OFFSET_DATA &data = dataDesc->data.emplace<OFFSET_DATA>();
    data.length = data.additional = NonSetLengthData;
    data.length.length = 1;
    // These are plain defaults written without going through the setters, so no notices are sent
    // for them.
    data.display = NUMBER_DISPLAY_HEX;
    data.follow = true;
    if (!initialise)
        return RC_SUCCESS;
    // Reset so that the setter below meets a different value and stores the hexadecimal display as
    // the element's own.
    data.display = NUMBER_DISPLAY_NOT_SET;
    CHECK(StructureElementOffsetSetLength(element, 1, nullptr, LENGTH_BYTE));
    CHECK(StructureElementOffsetSetDisplay(element, NUMBER_DISPLAY_HEX));
    CHECK(StructureElementOffsetSetFollowNullReference(element, true));
    return RC_SUCCESS;
}

// Gives back what the record holds. A record of another kind is left alone and counts as success.
RC CleanOffsetData(DATADESC *dataDesc)
{
    OFFSET_DATA *data = KindData<OFFSET_DATA>(dataDesc);
    if (!data)
        return RC_SUCCESS;
    ReleaseString(&data->referencedName, kSource);
    // Results are ignored on purpose: the helpers trace a failing release themselves, and the
    // remaining parts must still be released.
    HoldReferenced(data, nullptr);
    ReleaseRelated(&data->sizeElement, false);
    ReleaseRelated(&data->relativeTo, false);
    ReleaseOwnedEvaluator(&data->value, kSource);
    ReleaseLengthData(&data->length, kSource);
    ReleaseLengthData(&data->additional, kSource);
    return RC_SUCCESS;
}

RC CopyOffsetData(DATADESC *destination, DATADESC *source)
{
    const OFFSET_DATA *from = KindData<OFFSET_DATA>(source);
    if (!from)
        return TRACE_RC(RC_INVALID_CONTEXT);
    OFFSET_DATA &to = destination->data.emplace<OFFSET_DATA>();
    // Both lengths get a defined, empty state before _CopyLengthData writes to them.
    to.length = to.additional = NonSetLengthData;
    to.endian = from->endian;
    to.endianSet = from->endianSet;
    CHECK(_CopyLengthData(&to.length, &from->length));
    CHECK(_CopyLengthData(&to.additional, &from->additional));
    // The copy takes its own internal reference on the structure, so each record can be cleaned
    // independently of the other.
    CHECK(HoldReferenced(&to, from->referenced));
    return RC_SUCCESS;
}

// Compares by name, so two separate structures of equal name count as the same. If either record
// refers to no structure, or a name cannot be queried, the result is 0.
int CompareReferencedStructures(DATADESC *a, DATADESC *b)
{
    const OFFSET_DATA *first = KindData<OFFSET_DATA>(a);
    const OFFSET_DATA *second = KindData<OFFSET_DATA>(b);
    if (!first || !second || !first->referenced || !second->referenced)
        return 0;
    HSTRING nameA = nullptr, nameB = nullptr;
    if (StructureQueryName(first->referenced, &nameA) != RC_SUCCESS ||
        StructureQueryName(second->referenced, &nameB) != RC_SUCCESS) {
        TRACE_RC(RC_NOT_FOUND);
        return 0;
    }
    return StringCompare(nameA, nameB);
}

/* -1, 0 or 1 by the order of two handles. */
static int CompareHandles(const void *a, const void *b)
{
    // The order is that of the addresses: it tells equal from different, but which comes first can
    // vary from run to run.
    return a == b ? 0 : a < b ? -1 : 1;
}

// Goes through the fields in turn and returns the first difference. Length, byte order and
// additional offset count only if the first record has them set, so swapping the two records can
// change the result: a first record without a length matches a second one with a length of 4.
static int CompareOffset(DATADESC *a, DATADESC *b, STRUCTURE_ELEMENT *)
{
    const OFFSET_DATA *first = KindData<OFFSET_DATA>(a);
    const OFFSET_DATA *second = KindData<OFFSET_DATA>(b);
    if (!first || !second)
        return 0;
    if (first->length.set)
        if (int difference = CompareLengthData(&first->length, &second->length))
            return difference;
    if (first->endianSet && first->endian != 0 && first->endian != second->endian)
        return first->endian - second->endian;
    if (first->additional.set)
        if (int difference = CompareLengthData(&first->additional, &second->additional))
            return difference;
    // The related elements are compared without such a condition, so an absent one differs from a
    // present one.
    if (int difference = CompareHandles(first->relativeTo.element, second->relativeTo.element))
        return difference;
    if (int difference = CompareHandles(first->sizeElement.element, second->sizeElement.element))
        return difference;
    return CompareReferencedStructures(a, b);
}

RC ConvertToOffsetData(DATADESC *dataDesc, STRUCTURE_ELEMENT_TYPE type)
{
    const STRUCTURE_ELEMENT_TYPE from = dataDesc->type;
    // Offsets and structure references use the same record, so changing the type is enough and all
    // settings survive.
    if (from == ELEMENT_OFFSET || from == ELEMENT_STRUCTURE_REF) {
        dataDesc->type = type;
        return RC_SUCCESS;
    }
    // Built aside, because head and number point into the old record, which CleanDataDesc releases
    // before the new one is put in.
    OFFSET_DATA kept = {};
    kept.length = kept.additional = NonSetLengthData;
    if (const LENGTH_DATA *head = HeadLengthData(dataDesc)) {
        kept.length.set = head->set;
        // A set length is brought into 1 to 8, so 16 from a number element becomes 8. The length
        // of a string, or one that is not set, is taken over as it stands.
        kept.length.length = from == ELEMENT_STRING || !head->set ? head->length : std::clamp<int64_t>(head->length, 1, 8);
    }
    if (const NUMBER_DATA *number = KindData<NUMBER_DATA>(dataDesc)) {
        kept.display = number->display;
        kept.displaySet = number->displaySet;
    }
    CHECK(CleanDataDesc(dataDesc));
    dataDesc->data.emplace<OFFSET_DATA>(kept);
    // Changed last, so CleanDataDesc still sees the type that belongs to the record it releases.
    dataDesc->type = type;
    return RC_SUCCESS;
}

static RC ConvertToOffset(DATADESC *dataDesc)
{
    CHECK(ConvertToOffsetData(dataDesc, ELEMENT_OFFSET));
    return RC_SUCCESS;
}

// Editable only without a value expression of its own. The base chain is not searched, so an
// inherited expression does not matter here.
static RC QueryEditableOffset(DATADESC *dataDesc, LOGSRC *, bool *editable)
{
    const OFFSET_DATA *data = KindData<OFFSET_DATA>(dataDesc);
    *editable = data && !data->valueSet;
    return RC_SUCCESS;
}

// Lets ReadInRun supply the read context that ReadOffsetElement expects in place of the bare run.
static RC DataDescReadOffset(MAPPING_RUNTIME_DATA *run, STRUCTURE_ELEMENT *element, int64_t position,
                             int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled)
{
    CHECK(ReadInRun(ReadOffsetElement, run, element, position, remaining, value, length, failed, enabled));
    return RC_SUCCESS;
}

// The entries are matched by position, so their order must follow DATADESC_CALLBACKS.
const DATADESC_CALLBACKS DataDescCallbacksOffset = {
    ELEMENT_OFFSET, InitOffset, CleanOffsetData, CopyOffsetData, CompareOffset, ConvertToOffset, QueryEditableOffset,
    DataDescReadOffset};
