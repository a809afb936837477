/*
** element: the element record shared by the nine kinds, its properties with their
** inheritance along the base chain, its lengths, and the kind table with value reading.
**
** The record lives in elementint.h. Its three counts are atomic and live as long as the record
** (they go with the record, not with the contents, so that derived elements can still drop
** their internal references safely).
*/
#include "element.h"

#include <cctype>
#include <new>

#include "elementint.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementstructref.h"
#include "elementstructure.h"
#include "trace.h"

// Gives elements of all kinds one record with a shared life, change notices and inheritance.
// Contents go with the last ordinary reference, while the record itself waits for the internal
// references that derived elements hold on their base. Setters that announce a change wrap their
// work in Change, so that the enclosing structure and the element's callback hear of it before and
// after. Queries for inheritable properties walk the base chain to the first element that has the
// property, else give a default. What depends on the kind goes through the callback table, and a
// length lives in the kind's own data.
static const char kSource[] = "c/element";

// The fallbacks of the fill and stroke colour, which are also what the colour fields of a new
// element hold.
const RGBCOLOR WhiteRgbColor = {1.0f, 1.0f, 1.0f};
const RGBCOLOR BlackRgbColor = {0.0f, 0.0f, 0.0f};
// What a length query gives when no element along the chain has set a length: 0 bytes, no
// expression.
const LENGTH_DATA NonSetLengthData = {nullptr, 0, nullptr, LENGTH_BYTE, false};
// The same for binary elements, but with -1, the number that StructureElementSetLength also stores
// for a plain length of 0.
const LENGTH_DATA NonSetBinaryLengthData = {nullptr, -1, nullptr, LENGTH_BYTE, false};

/* "STEL" in memory order, S first. */
static const uint32_t kMagic = 'S' | ('T' << 8) | ('E' << 16) | (static_cast<uint32_t>('L') << 24);

// Leaves the calling function with a traced RC_INVALID_PARAMETER. As it returns at once, it
// belongs where nothing acquired has to be released yet.
#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                 \
    } while (0)

// Passes a failure on, traced again at each level it goes through. It returns at once, so code
// that holds something to release keeps the result in a variable instead, as
// CreateDerivedStructureElement does with rc. Inside a lambda it leaves just the lambda, and
// Change then passes the failure on.
#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)

/* ---- Kind table -------------------------------------------------------------------------- */

static const DATADESC_CALLBACKS *const DataDescCallbacksTable[] = {
    &DataDescCallbacksBinary, &DataDescCallbacksCustom, &DataDescCallbacksGrammar, &DataDescCallbacksNumber,
    &DataDescCallbacksOffset, &DataDescCallbacksScript, &DataDescCallbacksString,    &DataDescCallbacksStructure,
    &DataDescCallbacksStructRef};

// Searches the table from front to back. A type without an entry gives null, which the callers
// here report as RC_NOT_FOUND.
const DATADESC_CALLBACKS *FindDataDescCallbacks(STRUCTURE_ELEMENT_TYPE type)
{
    for (const DATADESC_CALLBACKS *kind : DataDescCallbacksTable)
        if (kind->type == type)
            return kind;
    return nullptr;
}

// Tries the data of four kinds in turn and gives the length record inside the one that fits.
// Custom data is not tried here: GetLengthDataFromElement asks for it after this function has
// given null.
LENGTH_DATA *HeadLengthData(DATADESC *dataDesc)
{
    if (BINARY_DATA *binary = KindData<BINARY_DATA>(dataDesc))
        return &binary->length;
    if (NUMBER_DATA *number = KindData<NUMBER_DATA>(dataDesc))
        return &number->length;
    if (OFFSET_DATA *offset = KindData<OFFSET_DATA>(dataDesc))
        return &offset->length;
    STRING_DATA *string = KindData<STRING_DATA>(dataDesc);
    return string ? &string->length : nullptr;
}

// Has the form of a kind's queryEditable callback. It looks at neither the record nor the log
// source, so both may be null.
RC DataDescAlwaysEditable(DATADESC *, LOGSRC *, bool *editable)
{
    *editable = true;
    return RC_SUCCESS;
}

/* ---- Helpers ---------------------------------------------------------------------------- */

void ReleaseString(HSTRING *string, const char *source)
{
    // The field is cleared even when the release fails, so that no later call destroys the same
    // string again. The failure is just traced, under the source name of the caller.
    if (*string && StringDestroy(*string) != RC_SUCCESS)
        TraceDestroyFailure(source, __LINE__, *string, "StringDestroy");
    *string = nullptr;
}

// Follows the pattern of ReleaseString: null is accepted, a failure is traced, and the pointer is
// cleared in either case. A null evaluator afterwards matters, since other code takes a non-null
// one as the sign of an expression with variables.
static void ReleaseEvaluator(EXPEVAL **evaluator)
{
    if (*evaluator && ExpressionEvaluatorDestroy(*evaluator) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*evaluator, "ExpressionEvaluatorDestroy");
    *evaluator = nullptr;
}

static void ReleaseValue(VALUE **value)
{
    if (*value && ValueDestroy(*value) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*value, "ValueDestroy");
    *value = nullptr;
}

// Lets go of the evaluator and the text that a length record owns. Number, unit and set flag keep
// their values.
void ReleaseLengthData(LENGTH_DATA *data, const char *source)
{
    if (data->evaluator && ExpressionEvaluatorDestroy(data->evaluator) != RC_SUCCESS)
        TraceDestroyFailure(source, __LINE__, data->evaluator, "ExpressionEvaluatorDestroy");
    data->evaluator = nullptr;
    ReleaseString(&data->hExpression, source);
}

/* *field becomes a copy of text (none: null); the old text is released. */
static RC ReplaceWithCopy(HSTRING *field, HSTRING text)
{
    // The copy is made before the old text is released, so a failing copy leaves the field as it
    // was, and text may be the very string that the field holds.
    HSTRING copy = nullptr;
    if (text)
        CHECK(StringCreateCopy(&copy, text));
    ReleaseString(field, kSource);
    *field = copy;
    return RC_SUCCESS;
}

/* Sends the pair of notices with code around apply(), which returns an RC. */
template <class F> static RC Change(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_CHANGE code, F apply)
{
    // The first notice can refuse the change: when it fails, apply does not run. When apply fails,
    // the second notice is not sent, so a listener must not rely on hearing both.
    CHECK(StructureElementWillChange(element, code));
    CHECK(apply());
    CHECK(StructureElementDidChange(element, code));
    return RC_SUCCESS;
}

/* The structure that a structure element stands for, or null. */
static HSTRUCTURE OwnStructure(STRUCTURE_ELEMENT *element)
{
    // Stays null for the other kinds and for a structure element without a structure. A failing
    // query gives null too, so callers treat it like an element that has none.
    HSTRUCTURE structure = nullptr;
    if (element->dataDesc.type == ELEMENT_STRUCTURE &&
        StructureElementStructureQueryStructure(element, &structure) != RC_SUCCESS)
        return nullptr;
    return structure;
}

/* The first structure along a structure element's chain, or null. */
static HSTRUCTURE ChainStructure(STRUCTURE_ELEMENT *element)
{
    // A structure element without a structure of its own thus gets the one of its nearest base
    // that has one. The chain search yields the element, so the structure is asked for once more.
    STRUCTURE_ELEMENT *holder = FirstInChain(element, [](STRUCTURE_ELEMENT *e) { return OwnStructure(e) != nullptr; });
    return holder ? OwnStructure(holder) : nullptr;
}

/* Changes one of the three counts by delta; a count never goes below 0. */
static RC AdjustCount(STRUCTURE_ELEMENT *element, std::atomic<int32_t> STRUCTURE_ELEMENT::*count,
                      int32_t delta, int32_t *after)
{
    // The member pointer picks references, strongReferences or internalReferences, so that one
    // loop serves all three.
    std::atomic<int32_t> &held = element->*count;
    int32_t current = held.load();
    // The exchange reloads current when another thread was faster, so the test for a negative
    // result is repeated against the fresh count. With a count of 1 and a delta of -1, *after
    // becomes 0; one more drop finds 0, leaves it there and gives RC_INVALID_CONTEXT.
    do {
        if (current + delta < 0) {
            *after = current;
            TraceHigh(nullptr, kSource, __LINE__, "Structure element ref count < 0");
            return TRACE_RC(RC_INVALID_CONTEXT);
        }
    } while (!held.compare_exchange_weak(current, current + delta));
    *after = current + delta;
    return RC_SUCCESS;
}

/* Releases everything the element owns or holds; safe to run twice. */
static void ReleaseContents(STRUCTURE_ELEMENT *element)
{
    // Nothing here returns early: a failing release is traced and the remaining contents still go.
    // Fields are nulled once released, which is what lets a second run pass over them.
    for (REPEAT_COUNT *count : {&element->repeatMin, &element->repeatMax}) {
        ReleaseEvaluator(&count->evaluator);
        ReleaseString(&count->expression, kSource);
    }
    ReleaseString(&element->comment, kSource);
    ReleaseString(&element->description, kSource);
    ReleaseString(&element->name, kSource);
    if (element->script && ScriptDestroy(element->script) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(element->script, "ScriptDestroy");
    element->script = nullptr;
    // The base was taken with an internal reference in StructureElementSetParent, so it has to be
    // given back with the internal counterpart. This may free the base's record.
    if (element->base && StructureElementDestroyInternal(element->base) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(element->base, "StructureElementDestroyInternal");
    element->base = nullptr;
    if (element->resultModifier && ResultModifierDestroy(element->resultModifier) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(element->resultModifier, "ResultModifierDestroy");
    element->resultModifier = nullptr;
    for (VALUE *&value : element->fixedValues)
        ReleaseValue(&value);
    element->fixedValues.clear();
    // Clearing keeps the capacity. As the emptied record may live on for its internal references,
    // the memory is asked back here.
    element->fixedValues.shrink_to_fit();
    ReleaseValue(&element->minValue);
    ReleaseValue(&element->maxValue);
    // Setting no wrapper makes StructureElementSetWrapper run the release callback of the old one.
    if (StructureElementSetWrapper(element, nullptr, nullptr, nullptr) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(element->wrapper, "StructureElementSetWrapper");
    // A successful CleanDataDesc leaves the type at ELEMENT_NONE, so a second run skips this step.
    if (element->dataDesc.type != ELEMENT_NONE && CleanDataDesc(&element->dataDesc) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(&element->dataDesc, "CleanDataDesc");
}

/* Runs when a count dropped: contents go with the last reference, the record with the last
** internal reference as well. */
static RC StructureElementFree(STRUCTURE_ELEMENT *element)
{
    // Releasing the contents can drop further references on this same element and so lead back
    // here. The releasing flag stops that nested call, which could otherwise delete the record
    // while its contents are still being taken apart.
    if (element->references != 0 || element->releasing)
        return RC_SUCCESS;
    element->releasing = true;
    ReleaseContents(element);
    element->releasing = false;
    // An internal reference still out keeps the emptied record. StructureElementDestroyInternal
    // comes back here when the last one goes, and the record is then deleted.
    if (element->internalReferences == 0)
        delete element;
    return RC_SUCCESS;
}

// Makes a record that has no reference counted yet; StructureElementCreate and
// StructureElementCreateInternal each add the first one of their sort. The flag initialise is
// passed on to the kind's init callback.
static RC StructureElementAllocate(STRUCTURE_ELEMENT **out, STRUCTURE_ELEMENT_TYPE type,
                                   HSTRING name, bool initialise)
{
    REQUIRE(out);
    const DATADESC_CALLBACKS *kind = FindDataDescCallbacks(type);
    if (!kind)
        return TRACE_RC(RC_NOT_FOUND);
    STRUCTURE_ELEMENT *element = new (std::nothrow) STRUCTURE_ELEMENT{};
    if (!element)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    element->magic = kMagic;
    element->dataDesc.type = type;
    element->fillColor = WhiteRgbColor; /* stored as when a set colour is let go */
    element->strokeColor = BlackRgbColor;
    RC rc = RC_SUCCESS;
    // A structure element keeps no name in its record: StructureElementQueryName asks its
    // structure or its base for it.
    if (name && type != ELEMENT_STRUCTURE)
        rc = StringCreateReference(&element->name, name);
    if (rc == RC_SUCCESS && kind->init)
        rc = kind->init(&element->dataDesc, element, initialise);
    // No reference is counted yet, so this call releases what was made so far and deletes the
    // record as well.
    if (rc != RC_SUCCESS) {
        StructureElementFree(element);
        return TRACE_RC(rc);
    }
    *out = element;
    return RC_SUCCESS;
}

/* ---- Creation ------------------------------------------------------------------------ */

RC StructureElementCreate(STRUCTURE_ELEMENT **element, STRUCTURE_ELEMENT_TYPE type,
                          HSTRING name, bool initialise)
{
    STRUCTURE_ELEMENT *created = nullptr;
    CHECK(StructureElementAllocate(&created, type, name, initialise));
    // A plain store is enough, since nobody else knows the record yet. The caller's variable is
    // written after it, so a failed creation leaves that variable alone.
    created->references = 1;
    *element = created;
    return RC_SUCCESS;
}

RC StructureElementCreateInternal(STRUCTURE_ELEMENT **element, STRUCTURE_ELEMENT_TYPE type,
                                  HSTRING name, bool initialise)
{
    STRUCTURE_ELEMENT *created = nullptr;
    CHECK(StructureElementAllocate(&created, type, name, initialise));
    // The ordinary count stays 0, so the drop of the last internal reference releases contents and
    // record in one call.
    created->internalReferences = 1;
    *element = created;
    return RC_SUCCESS;
}

// Runs the kind's init callback on an existing element with the initialise flag on. A kind without
// that callback has nothing to do, and the call succeeds.
RC StructureElementInit(STRUCTURE_ELEMENT *element)
{
    REQUIRE(element);
    const DATADESC_CALLBACKS *kind = FindDataDescCallbacks(element->dataDesc.type);
    if (!kind)
        return TRACE_RC(RC_NOT_FOUND);
    if (kind->init)
        CHECK(kind->init(&element->dataDesc, element, true));
    return RC_SUCCESS;
}

// A clone is a new element of the same kind and name with source as its base. It sets none of the
// common properties itself, so it shows those of source and follows later changes there.
// StructureElementCreateCopy, in contrast, copies the settings and leaves the new element without
// a base.
RC StructureElementCreateClone(STRUCTURE_ELEMENT **element, STRUCTURE_ELEMENT *source)
{
    REQUIRE(element && source);
    STRUCTURE_ELEMENT *clone = nullptr;
    CHECK(StructureElementCreate(&clone, source->dataDesc.type, source->name, false));
    RC rc = StructureElementSetParent(clone, source, true);
    // The clone holds one ordinary reference, made above, so one destroy is enough to get rid of
    // it.
    if (rc != RC_SUCCESS) {
        StructureElementDestroy(clone);
        return TRACE_RC(rc);
    }
    *element = clone;
    return RC_SUCCESS;
}

/* The referencing element of a new structure derived from base's structure, filled with
** derived elements; its own base element becomes base. */
static RC CreateDerivedStructureElement(STRUCTURE_ELEMENT **element, STRUCTURE_ELEMENT *base)
{
    // Without a structure along the base's chain this is null, and the new structure is then made
    // with neither grammar nor parent.
    HSTRUCTURE baseStructure = ChainStructure(base);
    GRAMMAR *grammar = nullptr;
    if (baseStructure)
        CHECK(StructureQueryGrammar(baseStructure, &grammar));
    HSTRUCTURE structure = nullptr;
    CHECK(StructureCreate(&structure, grammar));
    STRUCTURE_ELEMENT *referencing = nullptr;
    // From here on the structure is held, so failures are collected in rc instead of leaving
    // through CHECK, and each step runs only when the one before it succeeded.
    RC rc = StructureSetParent(structure, baseStructure, true);
    if (rc == RC_SUCCESS)
        rc = StructureFillDerivedElements(structure, nullptr, ELEMENT_NONE, nullptr);
    if (rc == RC_SUCCESS)
        rc = StructureElementCreateStructure(&referencing, structure);
    // Dropped on success and failure alike: the caller gets the referencing element, not this
    // reference on the structure.
    if (StructureDestroy(structure) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(structure, "StructureDestroy");
    // The element needs its base set as well as the structure. When that fails, the reference
    // taken by StructureElementCreateStructure is given back.
    if (rc == RC_SUCCESS && (rc = StructureElementSetParent(referencing, base, true)) != RC_SUCCESS)
        StructureElementDestroy(referencing);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *element = referencing;
    return RC_SUCCESS;
}

// Only a structure element needs more than a clone: its child stands for a new structure, derived
// from that of source and filled with derived elements.
RC StructureElementCreateChild(STRUCTURE_ELEMENT **element, STRUCTURE_ELEMENT *source)
{
    REQUIRE(element && source);
    if (source->dataDesc.type != ELEMENT_STRUCTURE)
        return StructureElementCreateClone(element, source);
    CHECK(CreateDerivedStructureElement(element, source));
    return RC_SUCCESS;
}

// Makes no new record: the structure's own referencing element is handed out with one more
// ordinary reference, which the caller gives back with StructureElementDestroy.
RC StructureElementCreateStructure(STRUCTURE_ELEMENT **element, HSTRUCTURE structure)
{
    /* A structure belongs to a grammar, so an element cannot make one of its own. */
    REQUIRE(element && structure);
    STRUCTURE_ELEMENT *referencing = nullptr;
    CHECK(StructureQueryReferencingElement(structure, &referencing));
    CHECK(StructureElementCreateReference(element, referencing));
    return RC_SUCCESS;
}

// The reference starts out with a name alone. The structure it leads to can be set later through
// StructureElementSetReferencedStructure.
RC StructureElementCreateStructureRef(STRUCTURE_ELEMENT **element, HSTRING name)
{
    CHECK(StructureElementCreate(element, ELEMENT_STRUCTURE_REF, name, true));
    return RC_SUCCESS;
}

static RC ReparseCopiedLength(STRUCTURE_ELEMENT *copy);

/* A new value copied from source (none stays none), set with setter, released after. */
static RC CopyValueInto(STRUCTURE_ELEMENT *copy, VALUE *source,
                        RC (*setter)(STRUCTURE_ELEMENT *, VALUE *))
{
    // A null source still calls the setter, so that a limit set to none is set to none in the copy
    // too. The setters passed here take a reference of their own, which is why the one made here
    // is released whatever the setter returned.
    VALUE *value = nullptr;
    if (source)
        CHECK(ValueCreateCopy(&value, source));
    RC rc = setter(copy, value);
    ReleaseValue(&value);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

/* Copies into copy what source sets itself, in the order the copy is defined. */
static RC CopyProperties(STRUCTURE_ELEMENT *copy, STRUCTURE_ELEMENT *source)
{
    // The set flags are asked before most steps below because the copy has no base: what source
    // merely inherits is not written, and the copy falls back to the default there. The setters
    // are used instead of plain assignments so that the copy owns its strings and holds its own
    // references.
    const DATADESC_CALLBACKS *kind = FindDataDescCallbacks(source->dataDesc.type);
    if (!kind)
        return TRACE_RC(RC_NOT_FOUND);
    if (kind->copy)
        CHECK(kind->copy(&copy->dataDesc, &source->dataDesc));
    // Has to follow the kind's copy callback, which fills the length record that is looked at
    // here.
    CHECK(ReparseCopiedLength(copy));
    HSTRING description = nullptr;
    // The description is taken with inheritance, unlike the flagged properties: when source has
    // none, the copy gets the text of the nearest base that has one.
    CHECK(StructureElementQueryDescription(source, &description));
    CHECK(StructureElementSetDescription(copy, description));
    if (source->unusedSet)
        CHECK(StructureElementSetUnused(copy, source->unused));
    if (source->repeatMin.set)
        CHECK(StructureElementSetRepeatMin(copy, source->repeatMin.number, source->repeatMin.expression));
    if (source->repeatMax.set)
        CHECK(StructureElementSetRepeatMax(copy, source->repeatMax.number, source->repeatMax.expression));
    if (source->mustMatchSet)
        CHECK(StructureElementSetMustMatch(copy, source->mustMatch));
    if (source->minValueSet)
        CHECK(CopyValueInto(copy, source->minValue, StructureElementSetMinValue));
    if (source->maxValueSet)
        CHECK(CopyValueInto(copy, source->maxValue, StructureElementSetMaxValue));
    if (source->strokeColorSet)
        CHECK(StructureElementSetStrokeColor(copy, &source->strokeColor));
    if (source->fillColorSet)
        CHECK(StructureElementSetFillColor(copy, &source->fillColor));
    // Each value is copied and appended, so the order stays the same and a later change of a value
    // in source does not reach the copy.
    for (VALUE *value : source->fixedValues)
        CHECK(CopyValueInto(copy, value, StructureElementAddFixedValue));
    return RC_SUCCESS;
}

RC StructureElementCreateCopy(STRUCTURE_ELEMENT **element, STRUCTURE_ELEMENT *source)
{
    REQUIRE(element && source);
    STRUCTURE_ELEMENT *copy = nullptr;
    CHECK(StructureElementCreate(&copy, source->dataDesc.type, source->name, false));
    RC rc = CopyProperties(copy, source);
    if (rc != RC_SUCCESS) {
        StructureElementDestroy(copy);
        return TRACE_RC(rc);
    }
    *element = copy;
    return RC_SUCCESS;
}

/* ---- References ---------------------------------------------------------------------- */

RC StructureElementCreateReference(STRUCTURE_ELEMENT **reference, STRUCTURE_ELEMENT *element)
{
    // An ordinary reference keeps the contents as well as the record. Each one taken here has to
    // be given back with one StructureElementDestroy.
    REQUIRE(reference && element);
    int32_t count = 0;
    CHECK(AdjustCount(element, &STRUCTURE_ELEMENT::references, 1, &count));
    *reference = element;
    return RC_SUCCESS;
}

// A strong reference is counted twice, in references and in strongReferences, and so has to be
// given back through StructureElementDestroyStrong, which lowers both.
RC StructureElementCreateReferenceStrong(STRUCTURE_ELEMENT **reference, STRUCTURE_ELEMENT *element)
{
    CHECK(StructureElementCreateReference(reference, element));
    int32_t count = 0;
    CHECK(AdjustCount(element, &STRUCTURE_ELEMENT::strongReferences, 1, &count));
    return RC_SUCCESS;
}

// Turns an ordinary reference that the caller already holds into a strong one: the ordinary count
// is left as it is.
RC StructureElementIncrementStrong(STRUCTURE_ELEMENT *element)
{
    REQUIRE(element);
    element->strongReferences++;
    return RC_SUCCESS;
}

// An internal reference keeps just the memory of the record; the contents still go with the last
// ordinary reference. StructureElementSetParent takes one, so that a derived element's pointer to
// its base stays valid even after the base has been emptied.
RC StructureElementCreateReferenceInternal(STRUCTURE_ELEMENT **reference, STRUCTURE_ELEMENT *element)
{
    REQUIRE(reference && element);
    int32_t count = 0;
    CHECK(AdjustCount(element, &STRUCTURE_ELEMENT::internalReferences, 1, &count));
    *reference = element;
    return RC_SUCCESS;
}

RC StructureElementDestroy(STRUCTURE_ELEMENT *element)
{
    REQUIRE(element);
    int32_t count = 0;
    CHECK(AdjustCount(element, &STRUCTURE_ELEMENT::references, -1, &count));
    // Decided by the count that this very call produced, not by reading references again, which
    // another thread may have changed in the meantime.
    if (count == 0)
        CHECK(StructureElementFree(element));
    else if (count == 1 && element->wrapper && element->wrapperRelease)
        /* The one reference left is the wrapper's, which holds the element while the element
        ** holds it: untied, the wrapper can go and take the element along. */
        CHECK(StructureElementSetWrapper(element, nullptr, nullptr, nullptr));
    return RC_SUCCESS;
}

RC StructureElementDestroyStrong(STRUCTURE_ELEMENT *element)
{
    REQUIRE(element);
    // Lowered first, because the element may be gone once StructureElementDestroy has run.
    element->strongReferences--;
    CHECK(StructureElementDestroy(element));
    return RC_SUCCESS;
}

RC StructureElementDestroyInternal(STRUCTURE_ELEMENT *element)
{
    REQUIRE(element);
    int32_t count = 0;
    CHECK(AdjustCount(element, &STRUCTURE_ELEMENT::internalReferences, -1, &count));
    // Called whatever the remaining count is: StructureElementFree does its own checks and does
    // nothing while ordinary references are left.
    CHECK(StructureElementFree(element));
    return RC_SUCCESS;
}

// The untyped parameter lets this serve as a release callback where the element type is not known.
RC StructureElementDestroyCallback(void *element)
{
    CHECK(StructureElementDestroy(static_cast<STRUCTURE_ELEMENT *>(element)));
    return RC_SUCCESS;
}

RC StructureElementQueryStrongRefCount(STRUCTURE_ELEMENT *element, int32_t *count)
{
    REQUIRE(element && count);
    *count = element->strongReferences;
    return RC_SUCCESS;
}

/* ---- Base element, identity, place ----------------------------------------------------- */

RC StructureElementSetParent(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *base, bool fill)
{
    // A null base unties the element from its old one. The flag fill matters only for structure
    // elements, where it goes on to StructureSetParent.
    REQUIRE(element);
    return Change(element, ELEMENT_CHANGE_PARENT, [&]() -> RC {
        // For a structure element the structures are linked as well as the elements. This comes
        // first, so that a failure leaves the element with its old base.
        if (element->dataDesc.type == ELEMENT_STRUCTURE) {
            HSTRUCTURE own = ChainStructure(element);
            if (own)
                CHECK(StructureSetParent(own, base ? ChainStructure(base) : nullptr, fill));
        }
        /* The new reference first: the old base may be the new one and hold its last. */
        STRUCTURE_ELEMENT *held = nullptr;
        if (base)
            CHECK(StructureElementCreateReferenceInternal(&held, base));
        if (element->base && StructureElementDestroyInternal(element->base) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(element->base, "StructureElementDestroyInternal");
        element->base = held;
        return RC_SUCCESS;
    });
}

// The base is handed out without a reference for the caller. It may go as soon as the element gets
// another base or loses its contents.
RC StructureElementQueryParent(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT **base)
{
    REQUIRE(element && base);
    *base = element->base;
    return RC_SUCCESS;
}

RC StructureElementQueryType(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_TYPE *type)
{
    REQUIRE(element && type);
    *type = element->dataDesc.type;
    return RC_SUCCESS;
}

RC StructureElementQueryEqualTypes(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT *other, bool *equal)
{
    REQUIRE(element && other && equal);
    *equal = element->dataDesc.type == other->dataDesc.type;
    return RC_SUCCESS;
}

RC StructureElementQueryUniqueID(STRUCTURE_ELEMENT *element, UNIQUE_ID *id)
{
    REQUIRE(element && id);
    *id = element->uniqueId;
    return RC_SUCCESS;
}

/* Moves element's entry in the structure's name index from its current name to name. */
static RC RenameInStructure(STRUCTURE_ELEMENT *element, HSTRING name)
{
    HSTRUCTURE structure = element->enclosing;
    HSTRING current = nullptr;
    // Asked through the query and not read from the field: a structure reference may have no name
    // in its record and then takes it from StructureElementStructureRefQueryName.
    CHECK(StructureElementQueryName(element, &current));
    // The old entry has to go first. current can be the string in element->name itself, which
    // ReplaceWithCopy destroys.
    CHECK(StructureNameIndexDelete(structure, current));
    CHECK(ReplaceWithCopy(&element->name, name));
    // The index gets the element's own copy of the name, so it does not depend on how long the
    // caller keeps its string.
    CHECK(StructureNameIndexInsert(structure, element->name, element));
    return RC_SUCCESS;
}

RC StructureElementSetName(STRUCTURE_ELEMENT *element, HSTRING name)
{
    REQUIRE(element && name);
    // Three cases follow. A structure element with a structure passes the name on to it and sends
    // no notice itself. An element outside any structure just takes a copy. Inside a structure the
    // name must not be in use yet, and the structure's name index has to move along with it.
    if (HSTRUCTURE own = OwnStructure(element)) {
        CHECK(StructureSetName(own, name));
        return RC_SUCCESS;
    }
    if (!element->enclosing)
        return Change(element, ELEMENT_CHANGE_NAME, [&] { return ReplaceWithCopy(&element->name, name); });
    STRUCTURE_ELEMENT *holder = nullptr;
    bool exists = false;
    // Checked before the first notice, so a refused name is not announced to anyone.
    CHECK(StructureQueryElementByName(element->enclosing, name, &holder, &exists));
    if (exists) {
        TraceHigh(nullptr, kSource, __LINE__, "Element of that name exists already in structure");
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
    return Change(element, ELEMENT_CHANGE_NAME, [&] { return RenameInStructure(element, name); });
}

RC StructureElementQueryName(STRUCTURE_ELEMENT *element, HSTRING *name)
{
    REQUIRE(element && name);
    // A structure reference prefers the name in its record. A structure element asks its
    // structure, or without one its base, which may ask further down the chain. In the other kinds
    // the record holds the name, and the string is handed out without a copy, so it ends with the
    // next renaming.
    switch (element->dataDesc.type) {
    case ELEMENT_STRUCTURE_REF:
        *name = element->name;
        if (!*name)
            CHECK(StructureElementStructureRefQueryName(element, name));
        return RC_SUCCESS;
    case ELEMENT_STRUCTURE:
        *name = nullptr;
        if (HSTRUCTURE own = OwnStructure(element))
            CHECK(StructureQueryName(own, name));
        else if (element->base)
            CHECK(StructureElementQueryName(element->base, name));
        return RC_SUCCESS;
    default:
        *name = element->name;
        return RC_SUCCESS;
    }
}

RC StructureElementSetEnclosingStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE structure)
{
    REQUIRE(element);
    if (element->dataDesc.type != ELEMENT_STRUCTURE) {
        // A plain pointer without a reference: the element does not keep its enclosing structure
        // alive.
        element->enclosing = structure;
        return RC_SUCCESS;
    }
    // Here the place is recorded with the structure that the element stands for, and the element's
    // own enclosing field is left alone.
    if (HSTRUCTURE own = ChainStructure(element))
        CHECK(StructureSetEnclosingStructure(own, structure));
    return RC_SUCCESS;
}

RC StructureElementQueryEnclosingStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE *structure)
{
    REQUIRE(element && structure);
    *structure = element->enclosing;
    return RC_SUCCESS;
}

RC StructureElementQueryGrammar(STRUCTURE_ELEMENT *element, GRAMMAR **grammar)
{
    REQUIRE(element && grammar);
    *grammar = nullptr;
    // An element outside any structure gives null with success. Callers such as
    // StructureElementCreateExpressionEvaluator then go on without a grammar.
    if (element->enclosing)
        CHECK(StructureQueryGrammar(element->enclosing, grammar));
    return RC_SUCCESS;
}

RC StructureElementQueryBaseStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE *structure)
{
    REQUIRE(element && structure);
    *structure = nullptr;
    if (element->enclosing)
        CHECK(StructureQueryBaseStructure(element->enclosing, structure));
    return RC_SUCCESS;
}

RC StructureElementQueryIndexPath(STRUCTURE_ELEMENT *element, DYNAMIC_ARRAY *indices)
{
    REQUIRE(element && indices);
    // Collects the indices from the inside out while climbing: the element's index in its
    // structure, then that structure's referencing element in the next one, up to the outermost.
    std::vector<int32_t> path;
    STRUCTURE_ELEMENT *current = element;
    for (HSTRUCTURE structure = element->enclosing; structure;) {
        int32_t index = 0;
        bool found = false;
        CHECK(StructureQueryIndexForElement(structure, current, &index, &found));
        if (!found) {
            TraceFatal(nullptr, kSource, __LINE__, "Element not found in enclosing structure!");
            return TRACE_RC(RC_GRAMMAR_STRUCTURE);
        }
        path.push_back(index);
        // Both questions are asked of the structure just handled, so the element has to come
        // before the variable moves on. In the next round that referencing element is looked up in
        // the enclosing structure.
        CHECK(StructureQueryReferencingElement(structure, &current));
        CHECK(StructureQueryEnclosing(structure, &structure));
    }
    // Without an enclosing structure there is no path: success, and indices is left as it was.
    if (path.empty())
        return RC_SUCCESS;
    void *added = nullptr;
    // The result is written as int32_t, so indices must be an array with entries of 4 bytes. What
    // it already holds stays in front of the new entries.
    CHECK(DynamicArrayAdd(indices, static_cast<int32_t>(path.size()), &added));
    auto *entries = static_cast<int32_t *>(added);
    // Turns the path round so that it reads from the outermost structure inwards. An element at
    // index 2 of a structure that is itself at index 5 is collected as 2, 5 and handed out as 5,
    // 2.
    for (size_t i = 0; i < path.size(); ++i)
        entries[i] = path[path.size() - 1 - i];
    return RC_SUCCESS;
}

RC StructureElementDeleteFromStructure(STRUCTURE_ELEMENT *element)
{
    // An element outside any structure is refused with RC_INVALID_PARAMETER.
    REQUIRE(element && element->enclosing);
    CHECK(StructureDeleteElement(element->enclosing, element, nullptr));
    return RC_SUCCESS;
}

RC StructureElementRemoveFromStructure(STRUCTURE_ELEMENT *element, int32_t flag)
{
    REQUIRE(element && element->enclosing);
    CHECK(StructureRemoveElement(element->enclosing, element, flag != 0, nullptr));
    return RC_SUCCESS;
}

/* ---- Wrapper and notices ------------------------------------------------------------- */

RC StructureElementSetWrapper(STRUCTURE_ELEMENT *element, void *wrapper, FNWRAPPERRELEASE release,
                              FNSTRUCTUREELEMENTCHANGE change)
{
    // Exchanges wrapper, release callback and change callback together. With three nulls it unties
    // the element from its wrapper, which is how StructureElementDestroy and ReleaseContents use
    // it.
    REQUIRE(element);
    void *old = element->wrapper;
    FNWRAPPERRELEASE oldRelease = element->wrapperRelease;
    FNSTRUCTUREELEMENTCHANGE oldChange = element->change;
    // The fields change before the old wrapper is released. If that release drops references and
    // leads back here, the old wrapper is no longer found and so not released a second time.
    element->wrapper = wrapper;
    element->wrapperRelease = release;
    element->change = change;
    /* Last: a wrapper released may drop the last reference on the element. */
    if (oldRelease && old) {
        // The element is touched again only when the release fails: the old wrapper is then put
        // back, together with its callbacks. After a success the element may already be gone.
        if (RC rc = oldRelease(old); rc != RC_SUCCESS) {
            element->wrapper = old;
            element->wrapperRelease = oldRelease;
            element->change = oldChange;
            return TRACE_RC(rc);
        }
    }
    return RC_SUCCESS;
}

RC StructureElementQueryWrapper(STRUCTURE_ELEMENT *element, void **wrapper)
{
    REQUIRE(element && wrapper);
    *wrapper = element->wrapper;
    return RC_SUCCESS;
}

/* The class of structure change by which the enclosing structure hears of an element change. */
static int32_t StructureChangeOf(STRUCTURE_ELEMENT_CHANGE change)
{
    // Folds the many element changes into a few classes. Name, description and result modifier,
    // for example, all count as a change of display, while codes in the known range without a case
    // of their own go to the class for other changes.
    switch (change) {
    case ELEMENT_CHANGE_COMMENT:
        return STRUCTURE_CHANGE_COMMENT;
    case ELEMENT_CHANGE_FILL_COLOR:
    case ELEMENT_CHANGE_STROKE_COLOR:
        return STRUCTURE_CHANGE_ELEMENT_COLOR;
    case ELEMENT_CHANGE_DESCRIPTION:
    case ELEMENT_CHANGE_DISPLAY:
    case ELEMENT_CHANGE_DISPLAY_INHERITED:
    case ELEMENT_CHANGE_NAME:
    case 27:
    case ELEMENT_CHANGE_RESULT_MODIFIER:
        return STRUCTURE_CHANGE_ELEMENT_DISPLAY;
    default:
        // ELEMENT_CHANGE_VALUE_INHERITED is taken as the highest code. A code beyond it is traced
        // and gives 0, so a new code added after it needs this bound moved.
        if (change < 0 || change > ELEMENT_CHANGE_VALUE_INHERITED) {
            TraceHigh(nullptr, kSource, __LINE__, "Element change '%d' not handeled", change);
            return 0;
        }
        return STRUCTURE_CHANGE_ELEMENT_OTHER;
    }
}

RC StructureElementWillChange(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_CHANGE change)
{
    REQUIRE(element);
    // The structure is told first and the element's callback second. StructureElementDidChange
    // goes the other way round, so the structure's pair of notices encloses that of the element. A
    // failure of either one keeps Change from applying the change.
    if (element->enclosing)
        CHECK(StructureWillChange(element->enclosing, StructureChangeOf(change)));
    if (element->change)
        CHECK(element->change(element, true, change));
    return RC_SUCCESS;
}

RC StructureElementDidChange(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_CHANGE change)
{
    REQUIRE(element);
    if (element->change)
        CHECK(element->change(element, false, change));
    if (element->enclosing)
        CHECK(StructureDidChange(element->enclosing, StructureChangeOf(change)));
    return RC_SUCCESS;
}

/* ---- Kind-level operations ----------------------------------------------------------- */

RC StructureElementSetType(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_TYPE type)
{
    REQUIRE(element);
    if (element->dataDesc.type == type)
        return RC_SUCCESS;
    return Change(element, ELEMENT_CHANGE_TYPE, [&]() -> RC {
        // The callback of the new kind does the work, on a record that still holds the old one. A
        // kind without a convert callback can't be a target; this shows after the first notice has
        // gone out.
        const DATADESC_CALLBACKS *kind = FindDataDescCallbacks(type);
        if (!kind || !kind->convert)
            return TRACE_RC(RC_NOT_FOUND);
        CHECK(kind->convert(&element->dataDesc));
        return RC_SUCCESS;
    });
}

RC StructureElementQueryValueType(STRUCTURE_ELEMENT *element, VALUE_TYPE *valueType)
{
    REQUIRE(element && valueType);
    *valueType = 0;
    SIGNED_TYPE signedType = SIGNED_NOT_SET;
    if (element->dataDesc.type == ELEMENT_NUMBER) {
        // A local name for the type number by which StructureElementNumberQueryType reports a
        // floating-point number.
        enum { kNumberFloat = 2 };
        int32_t numberType = 0;
        CHECK(StructureElementNumberQueryType(element, &numberType));
        if (numberType == kNumberFloat) {
            *valueType = VALUE_NUMBER_FLOAT;
            return RC_SUCCESS;
        }
        // Integers need the sign to choose between two value types. The other kinds leave it not
        // set, and ValueTypeFromStructureElementType looks at it for numbers alone.
        CHECK(StructureElementNumberQuerySigned(element, &signedType));
    }
    *valueType = ValueTypeFromStructureElementType(element->dataDesc.type, signedType);
    return RC_SUCCESS;
}

RC StructureElementCreateExpressionEvaluator(STRUCTURE_ELEMENT *element, EXPEVAL **evaluator)
{
    REQUIRE(element && evaluator);
    GRAMMAR *grammar = nullptr;
    CHECK(StructureElementQueryGrammar(element, &grammar));
    // The evaluator is made with the log source of the element's grammar, or with null when the
    // element has no grammar. On success it belongs to the caller.
    LOGSRC *logSource = nullptr;
    if (grammar)
        CHECK(GrammarQueryLogSrc(grammar, &logSource));
    CHECK(ExpressionEvaluatorCreate(evaluator, logSource));
    return RC_SUCCESS;
}

static int CompareRepeatCounts(const REPEAT_COUNT &a, const REPEAT_COUNT &b)
{
    // What a does not set itself is taken from elsewhere and so counts as equal.
    if (!a.set)
        return 0;
    // As soon as one side has an expression the numbers are ignored: with an expression that has
    // variables, the stored number is just the 1 put there by SetRepeatCount.
    if (a.expression || b.expression)
        return StringCompare(a.expression, b.expression);
    return static_cast<int32_t>(a.number) - static_cast<int32_t>(b.number);
}

/* Minimum or maximum value: compared only when a sets one. */
static int CompareLimit(bool aSet, VALUE *a, VALUE *b)
{
    if (!aSet || !a)
        return 0;
    // A value in a where b has none is a difference.
    return b ? ValueCompare(a, b) : 1;
}

// Tells whether a differs from b; the first difference found decides, and 0 means none. Repeat
// counts, limits, must-match and fixed values are compared only where a sets them, so the order of
// the arguments matters. If b has a minimum value and a has none, the minimum counts as equal;
// with the two swapped it gives 1. Failures are traced and give 0 as well, so a caller can't tell
// them from equality.
int CompareStructureElements(STRUCTURE_ELEMENT *a, STRUCTURE_ELEMENT *b)
{
    if (!a || !b) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return 0;
    }
    int result = 0;
    // A description missing in a is no difference; one that is missing in b alone is.
    if (a->description)
        result = b->description ? StringCompare(a->description, b->description) : 1;
    if (result)
        return result;
    HSTRING nameA = nullptr, nameB = nullptr;
    if (StructureElementQueryName(a, &nameA) != RC_SUCCESS ||
        StructureElementQueryName(b, &nameB) != RC_SUCCESS) {
        TRACE_RC(RC_INVALID_CONTEXT);
        return 0;
    }
    if (nameA && nameB && (result = StringCompare(nameA, nameB)) != 0)
        return result;
    // The stored colours are compared as they are, without a look at the set flags or the base
    // chain.
    if ((result = RgbColorCompare(&a->fillColor, &b->fillColor)) != 0 ||
        (result = RgbColorCompare(&a->strokeColor, &b->strokeColor)) != 0)
        return result;
    if ((result = a->dataDesc.type - b->dataDesc.type) != 0)
        return result;
    // Both elements are of the same kind from here on, which lets the kind's callback read both
    // records as its own.
    const DATADESC_CALLBACKS *kind = FindDataDescCallbacks(a->dataDesc.type);
    if (!kind)
        TRACE_RC(RC_NOT_FOUND);
    else if (kind->compareWithParent &&
             (result = kind->compareWithParent(&a->dataDesc, &b->dataDesc, b)) != 0)
        return result;
    if ((result = CompareRepeatCounts(a->repeatMin, b->repeatMin)) != 0 ||
        (result = CompareRepeatCounts(a->repeatMax, b->repeatMax)) != 0)
        return result;
    // Gives 1 whichever side is true, so this step reports a difference but no order.
    if (a->mustMatchSet && a->mustMatch != b->mustMatch)
        return 1;
    if ((result = CompareLimit(a->minValueSet, a->minValue, b->minValue)) != 0 ||
        (result = CompareLimit(a->maxValueSet, a->maxValue, b->maxValue)) != 0)
        return result;
    // An empty list in a counts as nothing to compare. Otherwise the number of values decides
    // first, so 2 values against 3 give -1, and then the values pair by pair in their order.
    if (a->fixedValues.empty())
        return 0;
    if (a->fixedValues.size() != b->fixedValues.size())
        return static_cast<int>(a->fixedValues.size()) - static_cast<int>(b->fixedValues.size());
    for (size_t i = 0; i < a->fixedValues.size() && result == 0; ++i)
        result = ValueCompare(a->fixedValues[i], b->fixedValues[i]);
    return result;
}

/* ---- Common properties ----------------------------------------------------------------- */

RC StructureElementSetComment(STRUCTURE_ELEMENT *element, HSTRING comment)
{
    REQUIRE(element);
    // A null comment removes the text. As there is no set flag, the text itself tells whether the
    // element has one, and queries then see the comment of the base again.
    return Change(element, ELEMENT_CHANGE_COMMENT, [&] { return ReplaceWithCopy(&element->comment, comment); });
}

RC StructureElementQueryComment(STRUCTURE_ELEMENT *element, HSTRING *comment)
{
    REQUIRE(element && comment);
    STRUCTURE_ELEMENT *holder = FirstInChain(element, [](STRUCTURE_ELEMENT *e) { return e->comment != nullptr; });
    *comment = holder ? holder->comment : nullptr;
    return RC_SUCCESS;
}

RC StructureElementSetDescription(STRUCTURE_ELEMENT *element, HSTRING description)
{
    REQUIRE(element);
    // Works as for the comment: null takes the element's own text away and lets the base's
    // description show.
    return Change(element, ELEMENT_CHANGE_DESCRIPTION,
                  [&] { return ReplaceWithCopy(&element->description, description); });
}

RC StructureElementQueryDescription(STRUCTURE_ELEMENT *element, HSTRING *description)
{
    REQUIRE(element && description);
    STRUCTURE_ELEMENT *holder = FirstInChain(element, [](STRUCTURE_ELEMENT *e) { return e->description != nullptr; });
    *description = holder ? holder->description : nullptr;
    return RC_SUCCESS;
}

RC StructureElementSetDisabled(STRUCTURE_ELEMENT *element, bool disabled)
{
    REQUIRE(element);
    if (element->disabled == disabled)
        return RC_SUCCESS;
    return Change(element, ELEMENT_CHANGE_DISABLED, [&] {
        element->disabled = disabled;
        return RC_SUCCESS;
    });
}

RC StructureElementQueryDisabled(STRUCTURE_ELEMENT *element, bool *disabled)
{
    // Being disabled adds up along the chain: one disabled element is enough, and a derived
    // element can't undo it with false. For unused, in contrast, the nearest element that set it
    // decides.
    REQUIRE(element && disabled);
    *disabled = FirstInChain(element, [](STRUCTURE_ELEMENT *e) { return e->disabled; }) != nullptr;
    return RC_SUCCESS;
}

RC StructureElementSetUnused(STRUCTURE_ELEMENT *element, bool unused)
{
    REQUIRE(element);
    if (element->unused == unused)
        return RC_SUCCESS;
    return Change(element, ELEMENT_CHANGE_UNUSED, [&] {
        element->unused = unused;
        element->unusedSet = true;
        return RC_SUCCESS;
    });
}

RC StructureElementQueryUnused(STRUCTURE_ELEMENT *element, bool *unused)
{
    REQUIRE(element && unused);
    STRUCTURE_ELEMENT *holder = FirstInChain(element, [](STRUCTURE_ELEMENT *e) { return e->unusedSet; });
    *unused = holder && holder->unused;
    return RC_SUCCESS;
}

/* A plain decimal number of at most 15 digits without sign or leading zero: what most grammar
** attributes hold, taken as it stands instead of parsed as an expression (longer literals keep
** the evaluator's own reading). */
static bool PlainDecimal(HSTRING expression, int64_t *number)
{
    const char *text = StringGetUtf8String(expression);
    // A lone 0 passes, while 07 is left to the evaluator, as is a string without text.
    if (!text || (text[0] == '0' && text[1]))
        return false;
    int64_t made = 0;
    size_t digits = 0;
    // Reads up to one digit more than is allowed, so that a number of 16 digits shows as too long.
    // Even 16 digits fit into 64 bits, so made can't overflow.
    for (; isdigit(static_cast<unsigned char>(text[digits])) && digits < 16; ++digits)
        made = made * 10 + (text[digits] - '0');
    // Catches empty texts and anything behind the digits: 12a stops after two digits at a
    // character that is not the end and is refused. *number is then left as it was.
    if (digits == 0 || digits > 15 || text[digits] != '\0')
        return false;
    *number = made;
    return true;
}

/* Parses expression into *evaluator (made for element when null). With variables the
** evaluator stays and *text gets a copy of the expression; otherwise the expression is
** evaluated at once as wantedType into *number and the evaluator released. */
RC ParseExpression(STRUCTURE_ELEMENT *element, HSTRING expression, int32_t wantedType,
                          EXPEVAL **evaluator, HSTRING *text, int64_t *number)
{
    // The quick path: 100 gives the number 100 without an evaluator. An evaluator left from an
    // earlier expression has to go, because callers take a non-null one as the sign of variables.
    if (PlainDecimal(expression, number)) {
        ReleaseEvaluator(evaluator);
        return RC_SUCCESS;
    }
    // An evaluator that is already there is used again for the new expression.
    if (!*evaluator)
        CHECK(StructureElementCreateExpressionEvaluator(element, evaluator));
    CHECK(ExpressionEvaluatorParse(*evaluator, expression));
    bool variables = false;
    CHECK(ExpressionEvaluatorQueryContainsVars(*evaluator, &variables));
    if (variables) {
        // *text is overwritten without a release, so callers let go of the old text first. *number
        // keeps what the caller put there.
        CHECK(StringCreateCopy(text, expression));
        return RC_SUCCESS;
    }
    VALUE *value = nullptr;
    CHECK(ValueCreate(&value));
    // Without variables nothing depends on run data, so null is passed for it and the result can
    // be stored as a plain number.
    RC rc = ExpressionEvaluatorEvaluate(*evaluator, nullptr, nullptr, nullptr, value, wantedType);
    if (rc == RC_SUCCESS)
        rc = ValueQueryNumberSigned(value, number);
    // Both are released before rc is looked at, so that a failed evaluation leaves neither behind.
    ReleaseValue(&value);
    ReleaseEvaluator(evaluator);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

static RC SetRepeatCount(STRUCTURE_ELEMENT *element, REPEAT_COUNT STRUCTURE_ELEMENT::*field,
                         STRUCTURE_ELEMENT_CHANGE code, int64_t number, HSTRING expression)
{
    REQUIRE(element);
    REPEAT_COUNT &count = element->*field;
    if (count.set && (expression ? StringCompare(expression, count.expression) == 0 : number == count.number))
        return RC_SUCCESS;
    return Change(element, code, [&]() -> RC {
        ReleaseString(&count.expression, kSource);
        if (expression) {
            // Stands in as the number for as long as the expression has variables. A constant
            // expression overwrites it with its result.
            count.number = 1;
            CHECK(ParseExpression(element, expression, VALUE_NUMBER_SIGNED, &count.evaluator,
                                  &count.expression, &count.number));
        } else {
            // A plain number replaces an expression altogether: the text went above, the evaluator
            // goes here. If it stayed, queries would still hand it out.
            count.number = number;
            ReleaseEvaluator(&count.evaluator);
        }
        count.set = true;
        return RC_SUCCESS;
    });
}

RC StructureElementSetRepeatMin(STRUCTURE_ELEMENT *element, int64_t number, HSTRING expression)
{
    return SetRepeatCount(element, &STRUCTURE_ELEMENT::repeatMin, ELEMENT_CHANGE_REPEAT_MIN, number, expression);
}

RC StructureElementSetRepeatMax(STRUCTURE_ELEMENT *element, int64_t number, HSTRING expression)
{
    return SetRepeatCount(element, &STRUCTURE_ELEMENT::repeatMax, ELEMENT_CHANGE_REPEAT_MAX, number, expression);
}

static void GiveRepeatCount(const REPEAT_COUNT *count, int64_t *number, HSTRING *expression,
                            EXPEVAL **evaluator)
{
    // Each of the three outputs may be null. Without a record the defaults are given: the number
    // 1, no expression, no evaluator.
    if (number)
        *number = count ? count->number : 1;
    if (expression)
        *expression = count ? count->expression : nullptr;
    if (evaluator)
        *evaluator = count ? count->evaluator : nullptr;
}

RC StructureElementQueryRepeatMin(STRUCTURE_ELEMENT *element, int64_t *number, HSTRING *expression,
                                  EXPEVAL **evaluator)
{
    REQUIRE(element);
    // Walks the chain by hand because each element has two sources: its own setting comes first,
    // then the minimum of the structure it stands for, and only after both its base. When the
    // whole chain has neither, the result is 1.
    for (STRUCTURE_ELEMENT *e = element; e; e = e->base) {
        if (e->repeatMin.set) {
            GiveRepeatCount(&e->repeatMin, number, expression, evaluator);
            return RC_SUCCESS;
        }
        if (HSTRUCTURE own = OwnStructure(e)) {
            // The defaults go in first, so the outputs hold something whatever
            // StructureQueryRepeatMin writes.
            GiveRepeatCount(nullptr, number, expression, evaluator);
            CHECK(StructureQueryRepeatMin(own, number, expression, evaluator));
            return RC_SUCCESS;
        }
    }
    GiveRepeatCount(nullptr, number, expression, evaluator);
    return RC_SUCCESS;
}

RC StructureElementQueryRepeatMax(STRUCTURE_ELEMENT *element, int64_t *number, HSTRING *expression,
                                  EXPEVAL **evaluator)
{
    REQUIRE(element);
    // The maximum is looked up in the elements alone; no structure is asked as for the minimum.
    STRUCTURE_ELEMENT *holder = FirstInChain(element, [](STRUCTURE_ELEMENT *e) { return e->repeatMax.set; });
    GiveRepeatCount(holder ? &holder->repeatMax : nullptr, number, expression, evaluator);
    return RC_SUCCESS;
}

RC StructureElementSetRepeatMinInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    // Turns the flag and sends no notice. Number and expression stay stored and are in force again
    // once the flag is turned back. The maximum below works alike.
    element->repeatMin.set = !inherited;
    return RC_SUCCESS;
}

RC StructureElementSetRepeatMaxInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    element->repeatMax.set = !inherited;
    return RC_SUCCESS;
}

/* True when the element does not set the property itself and has a base. */
static bool Inherits(STRUCTURE_ELEMENT *element, bool set)
{
    // Without a base there is nothing to inherit from: a property that is not set is then simply
    // at its default and not reported as inherited.
    return !set && element->base != nullptr;
}

static RC QueryInherited(STRUCTURE_ELEMENT *element, bool (*isSet)(STRUCTURE_ELEMENT *), bool *inherited)
{
    // The element is checked before isSet is called, so the lambdas passed in may read it without
    // a check of their own.
    REQUIRE(element && inherited);
    *inherited = Inherits(element, isSet(element));
    return RC_SUCCESS;
}

RC StructureElementQueryRepeatMinInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    return QueryInherited(element, [](STRUCTURE_ELEMENT *e) { return e->repeatMin.set; }, inherited);
}

RC StructureElementQueryRepeatMaxInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    return QueryInherited(element, [](STRUCTURE_ELEMENT *e) { return e->repeatMax.set; }, inherited);
}

RC StructureElementSetMustMatch(STRUCTURE_ELEMENT *element, bool mustMatch)
{
    REQUIRE(element);
    // False on an element that has not set the property still goes through, because it overrides a
    // true from the base.
    if (element->mustMatchSet && element->mustMatch == mustMatch)
        return RC_SUCCESS;
    return Change(element, ELEMENT_CHANGE_MUST_MATCH, [&] {
        element->mustMatch = mustMatch;
        element->mustMatchSet = true;
        return RC_SUCCESS;
    });
}

RC StructureElementQueryMustMatch(STRUCTURE_ELEMENT *element, bool *mustMatch)
{
    REQUIRE(element && mustMatch);
    // The nearest element that sets the property decides, be it with true or false. When none
    // does, the answer is false.
    STRUCTURE_ELEMENT *holder = FirstInChain(element, [](STRUCTURE_ELEMENT *e) { return e->mustMatchSet; });
    *mustMatch = holder && holder->mustMatch;
    return RC_SUCCESS;
}

RC StructureElementQueryMustMatchInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    return QueryInherited(element, [](STRUCTURE_ELEMENT *e) { return e->mustMatchSet; }, inherited);
}

/* Minimum and maximum value: the element holds its own reference on the value. */
struct LIMIT {
    // The three fields together name one of the two limits, so that SetLimit, QueryLimit and
    // SetLimitInherited are written once for both.
    VALUE *STRUCTURE_ELEMENT::*value;
    bool STRUCTURE_ELEMENT::*set;
    // SetLimitInherited sends this same code, so a listener can't tell a new value from a change
    // of inheritance.
    STRUCTURE_ELEMENT_CHANGE code;
};
static const LIMIT kMinimum = {&STRUCTURE_ELEMENT::minValue, &STRUCTURE_ELEMENT::minValueSet, ELEMENT_CHANGE_MIN_VALUE};
static const LIMIT kMaximum = {&STRUCTURE_ELEMENT::maxValue, &STRUCTURE_ELEMENT::maxValueSet, ELEMENT_CHANGE_MAX_VALUE};

static RC SetLimit(STRUCTURE_ELEMENT *element, const LIMIT &limit, VALUE *value)
{
    REQUIRE(element);
    return Change(element, limit.code, [&]() -> RC {
        // A null value is a setting as well: the limit is marked as set but has no value, which
        // hides the limit of a base.
        VALUE *held = nullptr;
        if (value)
            CHECK(ValueCreateReference(&held, value));
        // The new reference was taken above, before this release: value may be the one already
        // held, and this could drop its last reference.
        ReleaseValue(&(element->*limit.value));
        element->*limit.value = held;
        element->*limit.set = true;
        return RC_SUCCESS;
    });
}

static RC QueryLimit(STRUCTURE_ELEMENT *element, const LIMIT &limit, VALUE **value)
{
    REQUIRE(element && value);
    // The value is handed out without a reference for the caller. Null means either that no
    // element sets the limit or that the nearest one sets it to none.
    STRUCTURE_ELEMENT *holder = FirstInChain(element, [&](STRUCTURE_ELEMENT *e) { return e->*limit.set; });
    *value = holder ? holder->*limit.value : nullptr;
    return RC_SUCCESS;
}

static RC SetLimitInherited(STRUCTURE_ELEMENT *element, const LIMIT &limit, bool inherited)
{
    REQUIRE(element);
    return Change(element, limit.code, [&] {
        // Only the flag turns. The value stays stored and counts again when inheritance is ended;
        // nothing is copied from the base, as is done for colours.
        element->*limit.set = !inherited;
        return RC_SUCCESS;
    });
}

RC StructureElementSetMinValue(STRUCTURE_ELEMENT *element, VALUE *value) { return SetLimit(element, kMinimum, value); }
RC StructureElementSetMaxValue(STRUCTURE_ELEMENT *element, VALUE *value) { return SetLimit(element, kMaximum, value); }
RC StructureElementQueryMinValue(STRUCTURE_ELEMENT *element, VALUE **value) { return QueryLimit(element, kMinimum, value); }
RC StructureElementQueryMaxValue(STRUCTURE_ELEMENT *element, VALUE **value) { return QueryLimit(element, kMaximum, value); }

RC StructureElementSetMinValueInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    return SetLimitInherited(element, kMinimum, inherited);
}

RC StructureElementSetMaxValueInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    return SetLimitInherited(element, kMaximum, inherited);
}

RC StructureElementQueryMinValueInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    return QueryInherited(element, [](STRUCTURE_ELEMENT *e) { return e->minValueSet; }, inherited);
}

RC StructureElementQueryMaxValueInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    return QueryInherited(element, [](STRUCTURE_ELEMENT *e) { return e->maxValueSet; }, inherited);
}

/* Stroke and fill colour. */
struct COLOR_PROPERTY {
    RGBCOLOR STRUCTURE_ELEMENT::*color;
    bool STRUCTURE_ELEMENT::*set;
    STRUCTURE_ELEMENT_CHANGE code;
    // Given when no element of the chain sets the colour, and stored in the element when a set
    // colour is let go.
    const RGBCOLOR *fallback;
};
static const COLOR_PROPERTY kStroke = {&STRUCTURE_ELEMENT::strokeColor, &STRUCTURE_ELEMENT::strokeColorSet,
                                       ELEMENT_CHANGE_STROKE_COLOR, &BlackRgbColor};
static const COLOR_PROPERTY kFill = {&STRUCTURE_ELEMENT::fillColor, &STRUCTURE_ELEMENT::fillColorSet,
                                     ELEMENT_CHANGE_FILL_COLOR, &WhiteRgbColor};

// The pointer leads into the record of the element that sets the colour, or to a constant. It
// therefore shows later changes of that element and must not be used once its record is gone.
static const RGBCOLOR *ColorInForce(STRUCTURE_ELEMENT *element, const COLOR_PROPERTY &property)
{
    STRUCTURE_ELEMENT *holder = FirstInChain(element, [&](STRUCTURE_ELEMENT *e) { return e->*property.set; });
    return holder ? &(holder->*property.color) : property.fallback;
}

static RC SetColor(STRUCTURE_ELEMENT *element, const COLOR_PROPERTY &property, const RGBCOLOR *color)
{
    REQUIRE(element);
    RGBCOLOR &stored = element->*property.color;
    bool &set = element->*property.set;
    // The colour has to be both equal and set to be passed over: an equal colour on an element
    // that merely inherits still goes through and becomes the element's own.
    if (color && set && stored.red == color->red && stored.green == color->green && stored.blue == color->blue)
        return RC_SUCCESS;
    // There is nothing to let go of when no colour is set.
    if (!color && !set)
        return RC_SUCCESS;
    // Copied before the first notice, as the notices run foreign code and color may point into a
    // record of the chain, such as ColorInForce hands out.
    const RGBCOLOR newColor = color ? *color : *property.fallback;
    return Change(element, property.code, [&] {
        stored = newColor;
        // A null colour turns the element back to inheriting, with the fallback as its stored
        // value.
        set = color != nullptr;
        return RC_SUCCESS;
    });
}

static RC SetColorInherited(STRUCTURE_ELEMENT *element, const COLOR_PROPERTY &property, bool inherited)
{
    REQUIRE(element);
    return Change(element, property.code, [&]() -> RC {
        // To inherit, or to stay with an own colour, it is enough to write the flag. The stored
        // colour is not changed by that.
        if (inherited || element->*property.set) {
            element->*property.set = !inherited;
            return RC_SUCCESS;
        }
        // The element is to have its own colour but has none set, so it takes over the one in
        // force on its base and looks the same as before: an inherited red becomes its own red.
        const RGBCOLOR inForce = *ColorInForce(element->base, property);
        // SetColor sends a pair of notices of its own inside the outer pair, with the same code,
        // so listeners may hear each of the two notices twice.
        CHECK(SetColor(element, property, &inForce));
        return RC_SUCCESS;
    });
}

RC StructureElementSetStrokeColor(STRUCTURE_ELEMENT *element, const RGBCOLOR *color)
{
    return SetColor(element, kStroke, color);
}

RC StructureElementSetFillColor(STRUCTURE_ELEMENT *element, const RGBCOLOR *color)
{
    return SetColor(element, kFill, color);
}

RC StructureElementQueryStrokeColor(STRUCTURE_ELEMENT *element, const RGBCOLOR **color)
{
    REQUIRE(color);
    *color = ColorInForce(element, kStroke);
    return RC_SUCCESS;
}

RC StructureElementQueryFillColor(STRUCTURE_ELEMENT *element, const RGBCOLOR **color)
{
    REQUIRE(color);
    *color = ColorInForce(element, kFill);
    return RC_SUCCESS;
}

RC StructureElementQueryStrokeColorInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    return QueryInherited(element, [](STRUCTURE_ELEMENT *e) { return e->strokeColorSet; }, inherited);
}

RC StructureElementQueryFillColorInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    return QueryInherited(element, [](STRUCTURE_ELEMENT *e) { return e->fillColorSet; }, inherited);
}

RC StructureElementSetStrokeColorInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    return SetColorInherited(element, kStroke, inherited);
}

RC StructureElementSetFillColorInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    return SetColorInherited(element, kFill, inherited);
}

RC StructureElementSetScript(STRUCTURE_ELEMENT *element, SCRIPT *script)
{
    REQUIRE(element);
    return Change(element, ELEMENT_CHANGE_SCRIPT, [&]() -> RC {
        if (element->script && ScriptDestroy(element->script) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(element->script, "ScriptDestroy");
        element->script = nullptr;
        // Stays false until the copy has succeeded. When ScriptCreateCopy fails, the element is
        // left without a script and the one of its base shows.
        element->scriptSet = false;
        if (script)
            CHECK(ScriptCreateCopy(&element->script, script));
        element->scriptSet = script != nullptr;
        return RC_SUCCESS;
    });
}

RC StructureElementQueryScript(STRUCTURE_ELEMENT *element, SCRIPT **script)
{
    REQUIRE(element && script);
    STRUCTURE_ELEMENT *holder = FirstInChain(element, [](STRUCTURE_ELEMENT *e) { return e->scriptSet; });
    *script = holder ? holder->script : nullptr;
    return RC_SUCCESS;
}

RC StructureElementSetResultModifier(STRUCTURE_ELEMENT *element, RESULT_MODIFIER *modifier)
{
    REQUIRE(element);
    return Change(element, ELEMENT_CHANGE_RESULT_MODIFIER, [&] {
        if (element->resultModifier && ResultModifierDestroy(element->resultModifier) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(element->resultModifier, "ResultModifierDestroy");
        // The element shares the caller's record and makes no copy. The count raised below is
        // given back through ResultModifierDestroy, so the caller's own reference stays with the
        // caller.
        element->resultModifier = modifier;
        if (modifier)
            ++*reinterpret_cast<int32_t *>(modifier); /* the count is the record's first field */
        return RC_SUCCESS;
    });
}

RC StructureElementQueryResultModifier(STRUCTURE_ELEMENT *element, RESULT_MODIFIER **modifier)
{
    REQUIRE(element && modifier);
    STRUCTURE_ELEMENT *holder = FirstInChain(element, [](STRUCTURE_ELEMENT *e) { return e->resultModifier != nullptr; });
    *modifier = holder ? holder->resultModifier : nullptr;
    return RC_SUCCESS;
}

RC StructureElementSetValue(STRUCTURE_ELEMENT *element, HSTRING value)
{
    REQUIRE(element);
    // Offsets and numbers alone hold a value. For another kind nothing happens and the call
    // succeeds, so callers need not check the kind first. The three value functions that follow
    // keep to the same rule.
    if (element->dataDesc.type == ELEMENT_OFFSET)
        CHECK(StructureElementOffsetSetValue(element, value));
    else if (element->dataDesc.type == ELEMENT_NUMBER)
        CHECK(StructureElementNumberSetValue(element, value));
    return RC_SUCCESS;
}

RC StructureElementSetValueInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    if (element->dataDesc.type == ELEMENT_OFFSET)
        CHECK(StructureElementOffsetSetValueInherited(element, inherited));
    else if (element->dataDesc.type == ELEMENT_NUMBER)
        CHECK(StructureElementNumberSetValueInherited(element, inherited));
    return RC_SUCCESS;
}

RC StructureElementQueryValue(STRUCTURE_ELEMENT *element, EXPEVAL **value)
{
    REQUIRE(element && value);
    *value = nullptr;
    if (element->dataDesc.type == ELEMENT_OFFSET)
        CHECK(StructureElementOffsetQueryValue(element, value));
    else if (element->dataDesc.type == ELEMENT_NUMBER)
        CHECK(StructureElementNumberQueryValue(element, value));
    return RC_SUCCESS;
}

RC StructureElementQueryValueInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    REQUIRE(element && inherited);
    *inherited = false;
    if (element->dataDesc.type == ELEMENT_OFFSET)
        CHECK(StructureElementOffsetQueryValueInherited(element, inherited));
    else if (element->dataDesc.type == ELEMENT_NUMBER)
        CHECK(StructureElementNumberQueryValueInherited(element, inherited));
    return RC_SUCCESS;
}

RC StructureElementSetReferencedStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE structure)
{
    REQUIRE(element);
    // Here another kind is refused with RC_INVALID_CONTEXT, unlike in the value functions above,
    // since there is nothing that could hold the structure.
    if (element->dataDesc.type == ELEMENT_STRUCTURE_REF)
        CHECK(StructureElementStructureRefSetStructure(element, structure));
    else if (element->dataDesc.type == ELEMENT_OFFSET)
        CHECK(StructureElementOffsetSetReferencedStructure(element, structure));
    else
        return TRACE_RC(RC_INVALID_CONTEXT);
    return RC_SUCCESS;
}

/* ---- Fixed values ------------------------------------------------------------------------ */

static STRUCTURE_ELEMENT *FixedValuesInForce(STRUCTURE_ELEMENT *element)
{
    // The list is taken whole from one element: lists along the chain are not merged. An element
    // whose list is set but empty still hides that of its base.
    return FirstInChain(element, [](STRUCTURE_ELEMENT *e) { return e->fixedValuesSet; });
}

RC StructureElementAddFixedValue(STRUCTURE_ELEMENT *element, VALUE *value)
{
    REQUIRE(element && value);
    return Change(element, ELEMENT_CHANGE_FIXED_VALUES, [&]() -> RC {
        VALUE *held = nullptr;
        // The list holds its own reference, so the caller still has to release the one it came
        // with.
        CHECK(ValueCreateReference(&held, value));
        // push_back may throw when memory is short. The functions here report through RC, so the
        // exception ends here and the reference just taken is given back.
        try {
            element->fixedValues.push_back(held);
        } catch (const std::bad_alloc &) {
            ReleaseValue(&held);
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        // The first value of its own ends the inheritance of the base's list. If the base has 3
        // values and an element without stored values gets one, its count is 1, not 4.
        element->fixedValuesSet = true;
        return RC_SUCCESS;
    });
}

/* Fills a new default fixed value by the element's kind. */
static RC FillDefaultFixedValue(STRUCTURE_ELEMENT *element, VALUE *value)
{
    switch (element->dataDesc.type) {
    case ELEMENT_STRING: {
        GRAMMAR *grammar = nullptr;
        STRINGFACTORY *factory = nullptr;
        CHECK(StructureElementQueryGrammar(element, &grammar));
        // Without a grammar the string is created with a null factory.
        if (grammar)
            CHECK(GrammarQueryStringFactory(grammar, &factory));
        HSTRING empty = nullptr;
        CHECK(StringCreate(&empty, factory));
        RC rc = ValueSetStringRef(value, empty);
        // Only a failure releases the string here. After a success the reference stays with the
        // value, and releasing it would take the text away from there.
        if (rc != RC_SUCCESS) {
            ReleaseString(&empty, kSource);
            return TRACE_RC(rc);
        }
        return RC_SUCCESS;
    }
    case ELEMENT_NUMBER: {
        // Proposes one more than the last value of the list in force, which may be a base's, or 0
        // without one. After 3 and 7 comes 8; the last value counts, not the largest.
        int64_t next = 0;
        STRUCTURE_ELEMENT *holder = FixedValuesInForce(element);
        if (holder && !holder->fixedValues.empty()) {
            CHECK(ValueQueryNumberSigned(holder->fixedValues.back(), &next));
            // Added as unsigned because a signed overflow is undefined: the largest signed number
            // goes over to the smallest instead.
            next = static_cast<int64_t>(static_cast<uint64_t>(next) + 1);
        }
        SIGNED_TYPE signedType = SIGNED_NOT_SET;
        CHECK(StructureElementNumberQuerySigned(element, &signedType));
        // A sign that is not set counts as unsigned.
        if (signedType == SIGNED_YES)
            CHECK(ValueSetNumberSigned(value, next));
        else
            CHECK(ValueSetNumberUnsigned(value, static_cast<uint64_t>(next)));
        return RC_SUCCESS;
    }
    case ELEMENT_BINARY:
        CHECK(ValueSetData(value, nullptr, 0, 0));
        return RC_SUCCESS;
    // The other kinds leave the value as ValueCreate made it.
    default:
        return RC_SUCCESS;
    }
}

RC StructureElementAddFixedValueDefault(STRUCTURE_ELEMENT *element, VALUE **value)
{
    REQUIRE(element);
    VALUE *created = nullptr;
    CHECK(ValueCreate(&created));
    HSTRING name = nullptr;
    // Each step runs only when the one before it succeeded, so all paths meet at the release of
    // created further down.
    RC rc = StringCreateFromNativeString(&name, nullptr, "<unnamed>");
    if (rc == RC_SUCCESS)
        rc = ValueSetName(created, name);
    ReleaseString(&name, kSource);
    if (rc == RC_SUCCESS)
        (void)FillDefaultFixedValue(element, created); /* a failure is traced there; added as it stands */
    if (rc == RC_SUCCESS)
        rc = StructureElementAddFixedValue(element, created);
    // Handed out without a reference for the caller: the one made here is released next, and the
    // value then lives by the reference that the element's list took in
    // StructureElementAddFixedValue.
    if (rc == RC_SUCCESS && value)
        *value = created;
    ReleaseValue(&created);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureElementRemoveFixedValue(STRUCTURE_ELEMENT *element, int32_t index)
{
    REQUIRE(element);
    // Counts the element's own list. StructureElementQueryFixedValue, in contrast, takes its index
    // from the list in force, so an inherited value can be read there but not removed here.
    const int32_t count = static_cast<int32_t>(element->fixedValues.size());
    if (index < 0) {
        TraceHigh(nullptr, kSource, __LINE__, "Can't remove fixed value with index '%d' - negative index", index);
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    if (index >= count) {
        TraceHigh(nullptr, kSource, __LINE__, "Can't remove fixed value with index '%d' - only '%d' available",
                  index, count);
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    return Change(element, ELEMENT_CHANGE_FIXED_VALUES, [&] {
        VALUE *value = element->fixedValues[index];
        // Untied before the release, as the value may live on through other references after it
        // has left the list.
        if (ValueSetWrapper(value, nullptr, nullptr) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(value, "ValueSetWrapper");
        ReleaseValue(&value);
        // The release cleared just the local pointer; this removes the slot itself and moves later
        // values down by one. The set flag stays, so taking out the last value leaves an empty
        // list that still hides the base's.
        element->fixedValues.erase(element->fixedValues.begin() + index);
        return RC_SUCCESS;
    });
}

RC StructureElementQueryFixedValueCount(STRUCTURE_ELEMENT *element, int32_t *count)
{
    REQUIRE(element && count);
    STRUCTURE_ELEMENT *holder = FixedValuesInForce(element);
    *count = holder ? static_cast<int32_t>(holder->fixedValues.size()) : 0;
    return RC_SUCCESS;
}

RC StructureElementQueryFixedValue(STRUCTURE_ELEMENT *element, int32_t index, VALUE **value)
{
    REQUIRE(value);
    *value = nullptr;
    STRUCTURE_ELEMENT *holder = FixedValuesInForce(element);
    // Without a list in force the result is null with success for whatever index. RC_OUT_OF_RANGE
    // is kept for an index outside a list that exists.
    if (!holder)
        return RC_SUCCESS;
    if (index < 0 || index >= static_cast<int32_t>(holder->fixedValues.size()))
        return TRACE_RC(RC_OUT_OF_RANGE);
    *value = holder->fixedValues[index];
    return RC_SUCCESS;
}

RC StructureElementSetFixedValuesInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    if (element->fixedValuesSet == !inherited)
        return RC_SUCCESS;
    // The values stay stored while the element inherits and are back in force when inheritance is
    // ended.
    return Change(element, ELEMENT_CHANGE_FIXED_VALUES_INHERITED, [&] {
        element->fixedValuesSet = !inherited;
        return RC_SUCCESS;
    });
}

RC StructureElementQueryFixedValuesInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    return QueryInherited(element, [](STRUCTURE_ELEMENT *e) { return e->fixedValuesSet; }, inherited);
}

/* ---- Uncoupling ------------------------------------------------------------------------- */

RC StructureElementUncoupleFromParent(STRUCTURE_ELEMENT *element)
{
    REQUIRE(element);
    // Writes what is in force on the base into the element for each repeat count, limit, colour
    // and must-match that the element does not set, so that later changes of the base no longer
    // reach it there. What the element sets itself is kept, and so is the link to the base.
    STRUCTURE_ELEMENT *base = element->base;
    if (!base)
        return RC_SUCCESS;
    int64_t number = 1;
    HSTRING expression = nullptr;
    if (!element->repeatMin.set) {
        // The evaluator is not asked for: the setter parses the text again and makes an evaluator
        // for this element where one is needed.
        CHECK(StructureElementQueryRepeatMin(base, &number, &expression, nullptr));
        CHECK(StructureElementSetRepeatMin(element, number, expression));
    }
    if (!element->repeatMax.set) {
        CHECK(StructureElementQueryRepeatMax(base, &number, &expression, nullptr));
        CHECK(StructureElementSetRepeatMax(element, number, expression));
    }
    if (!element->mustMatchSet) {
        bool mustMatch = false;
        CHECK(StructureElementQueryMustMatch(base, &mustMatch));
        CHECK(StructureElementSetMustMatch(element, mustMatch));
    }
    VALUE *value = nullptr;
    if (!element->minValueSet) {
        // When the base's chain sets no minimum this gives null, and the element ends up with its
        // minimum set to none. The maximum is handled alike.
        CHECK(StructureElementQueryMinValue(base, &value));
        CHECK(StructureElementSetMinValue(element, value));
    }
    if (!element->maxValueSet) {
        CHECK(StructureElementQueryMaxValue(base, &value));
        CHECK(StructureElementSetMaxValue(element, value));
    }
    // A chain without a set colour gives the fallback, so white then becomes the element's own
    // fill colour, and black its stroke colour below.
    if (!element->fillColorSet)
        CHECK(StructureElementSetFillColor(element, ColorInForce(base, kFill)));
    if (!element->strokeColorSet)
        CHECK(StructureElementSetStrokeColor(element, ColorInForce(base, kStroke)));
    return RC_SUCCESS;
}

/* ---- Lengths ----------------------------------------------------------------------------- */

LENGTH_DATA *GetLengthDataFromElement(STRUCTURE_ELEMENT *element)
{
    // Gives the element's own record, set or not, so that setters can change it in place. Null
    // means a kind without a length here, or an unknown type, which is traced. A null element is
    // accepted, and callers such as StructureElementQueryLengthData rely on that.
    if (!element)
        return nullptr;
    DATADESC *dataDesc = &element->dataDesc;
    if (LENGTH_DATA *head = HeadLengthData(dataDesc))
        return head;
    if (CUSTOM_DATA *custom = KindData<CUSTOM_DATA>(dataDesc))
        return &custom->length;
    switch (dataDesc->type) {
    case ELEMENT_GRAMMAR_REF:
    case ELEMENT_SCRIPT:
    case ELEMENT_STRUCTURE_REF:
    case ELEMENT_STRUCTURE: /* the structure's record comes with the structure module */
        return nullptr;
    default:
        TraceHigh(nullptr, kSource, __LINE__, "Unexpected element type: '%d'", dataDesc->type);
        return nullptr;
    }
}

/* The first set length record along the chain; a base of another kind than element's has no
** length to give (its record belongs to its own kind). */
static const LENGTH_DATA *SetLengthInChain(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT **last)
{
    // *last ends at the element whose record is returned or, when none is set, at the root of the
    // chain. For a null element the loop does not run and *last is not written, so callers give it
    // a value beforehand.
    for (STRUCTURE_ELEMENT *e = element; e; e = e->base) {
        *last = e;
        const LENGTH_DATA *data = e->dataDesc.type == element->dataDesc.type ? GetLengthDataFromElement(e) : nullptr;
        if (data && data->set)
            return data;
    }
    return nullptr;
}

/* The record in force along the chain, or the constant that stands in for none. */
static const LENGTH_DATA *LengthInForce(STRUCTURE_ELEMENT *element)
{
    STRUCTURE_ELEMENT *last = element;
    if (const LENGTH_DATA *data = SetLengthInChain(element, &last))
        return data;
    // The kind of the chain's root picks the constant: -1 for binary, otherwise 0. A null element
    // leaves last null and gets the general one.
    return last && last->dataDesc.type == ELEMENT_BINARY ? &NonSetBinaryLengthData : &NonSetLengthData;
}

RC StructureElementSetLength(STRUCTURE_ELEMENT *element, int64_t length, HSTRING expression, LENGTH_UNIT unit)
{
    REQUIRE(element);
    LENGTH_DATA *data = GetLengthDataFromElement(element);
    // A kind without a length is traced but not refused: nothing changes, and the caller gets
    // success.
    if (!data) {
        TraceHigh(nullptr, kSource, __LINE__, "Error getting length data of element");
        return RC_SUCCESS;
    }
    return Change(element, ELEMENT_CHANGE_LENGTH, [&]() -> RC {
        ReleaseString(&data->hExpression, kSource);
        if (expression) {
            // Stays 0 while the expression has variables. The real length then comes from the
            // evaluator, through ElementEvaluateLength.
            data->length = 0;
            int64_t number = 0;
            // An evaluator that is still there afterwards means variables. A constant such as 16
            // leaves none, and its number is stored below like a plain length.
            CHECK(ParseExpression(element, expression, VALUE_NUMBER_UNSIGNED, &data->evaluator,
                                  &data->hExpression, &number));
            /* 0 is stored as not set (-1), but not for custom elements. */
            if (!data->evaluator)
                data->length = number == 0 && element->dataDesc.type != ELEMENT_CUSTOM ? -1 : number;
        } else {
            data->length = length == 0 ? -1 : length;
            ReleaseEvaluator(&data->evaluator);
        }
        // LENGTH_UNSPECIFIED leaves the unit that the record already has.
        if (unit != LENGTH_UNSPECIFIED)
            data->unit = unit;
        data->set = true;
        return RC_SUCCESS;
    });
}

RC StructureElementSetLengthUnit(STRUCTURE_ELEMENT *element, LENGTH_UNIT unit)
{
    REQUIRE(element);
    LENGTH_DATA *data = GetLengthDataFromElement(element);
    // Passed over when the kind has no length, or when this unit is already set. An unset record
    // goes on, so its unit can be prepared before a length is.
    if (!data || (data->set && data->unit == unit))
        return RC_SUCCESS;
    // -1 stands for no length, so there is no amount to convert: the unit alone is stored, without
    // notices.
    if (data->length == -1) {
        data->unit = unit;
        return RC_SUCCESS;
    }
    CHECK(StructureElementWillChange(element, ELEMENT_CHANGE_LENGTH));
    const bool toBytes = data->unit == LENGTH_BIT && unit == LENGTH_BYTE;
    // Rounds up to whole bytes so that no bit is lost: 17 bits give 17 / 8 + 1 = 3 bytes, 16 bits
    // give 2. The other way round, 3 bytes become 24 bits. Any other pair of units leaves the
    // number alone.
    if (toBytes)
        data->length = data->length / 8 + ((data->length & 7) ? 1 : 0);
    else if (data->unit == LENGTH_BYTE && unit == LENGTH_BIT)
        data->length *= 8;
    data->unit = unit;
    if (!(toBytes && data->length == -1))
        CHECK(StructureElementDidChange(element, ELEMENT_CHANGE_LENGTH));
    return RC_SUCCESS;
}

RC StructureElementSetLengthInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    REQUIRE(element);
    LENGTH_DATA *data = GetLengthDataFromElement(element);
    // A kind without a length, or a flag that already stands as wanted, needs no work.
    if (!data || data->set == !inherited)
        return RC_SUCCESS;
    // To inherit, or to return to a stored length other than 0, the flag alone is turned. The
    // stored number survives inheritance and comes back into force.
    if (inherited || data->length != 0) {
        // The record is copied before the flag turns, so that both states can be compared. The
        // expression in the copy is borrowed, which holds because nothing is released in between.
        const LENGTH_DATA before = *LengthInForce(element);
        data->set = !inherited;
        const LENGTH_DATA *after = LengthInForce(element);
        // When the length in force is the same as before, say 4 bytes of its own over 4 bytes of
        // the base, nobody is told.
        if (before.length == after->length && before.unit == after->unit &&
            StringCompare(before.hExpression, after->hExpression) == 0)
            return RC_SUCCESS;
        CHECK(StructureElementWillChange(element, ELEMENT_CHANGE_LENGTH_INHERITED));
        CHECK(StructureElementDidChange(element, ELEMENT_CHANGE_LENGTH_INHERITED));
        return RC_SUCCESS;
    }
    // The element is to have its own length but stores 0, so the length in force is written into
    // it: with 8 bytes from the base, it then sets 8 bytes itself. StructureElementSetLength sends
    // the notices in this case.
    const LENGTH_DATA *inForce = LengthInForce(element);
    CHECK(StructureElementSetLength(element, inForce->length, inForce->hExpression, inForce->unit));
    return RC_SUCCESS;
}

RC StructureElementQueryLength(STRUCTURE_ELEMENT *element, int64_t *length, HSTRING *expression,
                               LENGTH_UNIT *unit)
{
    // Needs no check of the element, as LengthInForce gives a constant for null. Each output may
    // be null, and the expression is handed out without a copy.
    const LENGTH_DATA *data = LengthInForce(element);
    if (length)
        *length = data->length;
    if (expression)
        *expression = data->hExpression;
    if (unit)
        *unit = data->unit;
    return RC_SUCCESS;
}

RC StructureElementQueryLengthUnit(STRUCTURE_ELEMENT *element, LENGTH_UNIT *unit)
{
    return StructureElementQueryLength(element, nullptr, nullptr, unit);
}

RC StructureElementQueryLengthData(STRUCTURE_ELEMENT *element, const LENGTH_DATA **data, bool inherit)
{
    REQUIRE(data);
    if (inherit && element) {
        *data = LengthInForce(element);
        return RC_SUCCESS;
    }
    // Without inherit the element's own record is given even when it is not set, so the caller has
    // to look at its set field. A null element or a kind without a length gets the constant.
    const LENGTH_DATA *own = GetLengthDataFromElement(element);
    *data = own ? own : &NonSetLengthData;
    return RC_SUCCESS;
}

RC StructureElementQueryLengthExpression(STRUCTURE_ELEMENT *element, EXPEVAL **evaluator)
{
    if (!evaluator)
        return RC_SUCCESS;
    STRUCTURE_ELEMENT *last = element;
    // Null afterwards means that the length in force is a plain number or that no length is set
    // along the chain. A caller that must tell these apart asks StructureElementQueryLengthData.
    const LENGTH_DATA *data = SetLengthInChain(element, &last);
    *evaluator = data ? data->evaluator : nullptr;
    return RC_SUCCESS;
}

RC StructureElementQueryLengthInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    REQUIRE(element && inherited);
    // A kind without a length counts as one that does not set it, so with a base it is reported as
    // inherited.
    const LENGTH_DATA *data = GetLengthDataFromElement(element);
    *inherited = Inherits(element, data && data->set);
    return RC_SUCCESS;
}

RC _CopyLengthData(LENGTH_DATA *destination, const LENGTH_DATA *source)
{
    REQUIRE(destination && source);
    // The fields are overwritten without a release, so destination should hold no expression yet.
    // The evaluator is left out on purpose of the copy's element: ReparseCopiedLength makes one
    // for it.
    destination->length = source->length;
    destination->set = source->set;
    destination->unit = source->unit;
    if (source->hExpression)
        CHECK(StringCreateReference(&destination->hExpression, source->hExpression));
    return RC_SUCCESS;
}

int CompareLengthData(const LENGTH_DATA *a, const LENGTH_DATA *b)
{
    // Compared rather than subtracted, since the difference of two 64-bit numbers need not fit
    // into an int. Units are not converted, so 1 byte and 8 bits count as different, and the set
    // flags play no part.
    if (a->length != b->length)
        return a->length < b->length ? -1 : 1;
    if (a->unit != b->unit)
        return a->unit - b->unit;
    return StringCompare(a->hExpression, b->hExpression);
}

/* A copied record has the text of an expression with variables but no evaluator: parse the
** text again so that the copy can be read. */
static RC ReparseCopiedLength(STRUCTURE_ELEMENT *copy)
{
    LENGTH_DATA *data = GetLengthDataFromElement(copy);
    // A plain length has no text to parse, and a record that already has its evaluator is ready.
    if (!data || !data->hExpression || data->evaluator)
        return RC_SUCCESS;
    CHECK(StructureElementCreateExpressionEvaluator(copy, &data->evaluator));
    CHECK(ExpressionEvaluatorParse(data->evaluator, data->hExpression));
    return RC_SUCCESS;
}

/* ---- Kinds and reading ------------------------------------------------------------------- */

RC ElementEvaluateLength(const ELEMENT_READ_CONTEXT *context, STRUCTURE_ELEMENT *element,
                         const LENGTH_DATA *data, int64_t *length)
{
    // A length without variables is stored as a number and needs no running mapping, so the
    // context is not looked at.
    if (!data->evaluator) {
        *length = data->length;
        return RC_SUCCESS;
    }
    // Variables have values only during a run, and the result is read from the context's value, so
    // both have to be there.
    if (!context->run || !context->value)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // Asked for as signed, so that a negative result arrives as negative and ElementLengthBits can
    // refuse it.
    CHECK(CallExpressionEvaluator(data->evaluator, nullptr, element, context->run, VALUE_NUMBER_SIGNED));
    CHECK(ValueQueryNumberSigned(context->value, length));
    return RC_SUCCESS;
}

const char *ElementNameForMessage(STRUCTURE_ELEMENT *element)
{
    // The result is not null in any case, so it can go straight into a %s: a failing query or a
    // missing name gives an empty text. Otherwise the text belongs to the name string and must not
    // be freed.
    HSTRING name = nullptr;
    const char *text = StructureElementQueryName(element, &name) == RC_SUCCESS && name ? StringGetUtf8String(name) : nullptr;
    return text ? text : "";
}

bool ElementLengthBits(int64_t number, int64_t bitsPerUnit, int64_t *bits)
{
    // False for an overflow and for a negative result; 0 passes. With 8 bits per unit, 3 gives 24,
    // while the -1 stored for no length gives -8 and is refused. *bits is written in either case.
    return !__builtin_mul_overflow(number, bitsPerUnit, bits) && *bits >= 0;
}

RC ElementLogLengthOutOfRange(const ELEMENT_READ_CONTEXT *context, const char *tag, const char *kind,
                              STRUCTURE_ELEMENT *element, int64_t position, int64_t number,
                              const char *unitName)
{
    const LOG_POS where = {position, 1, 0, 0};
    CHECK(LogSrcMessage(context->logSource, LOG_MESSAGE_SELECT, &where, tag, 1, SEVERITY_ERROR,
                        "Failed to read %s element '%s' - length '%lld' %s is out of range", kind,
                        ElementNameForMessage(element), static_cast<long long>(number), unitName));
    return RC_SUCCESS;
}

/* Reads an offset element's own number: big-endian and right-aligned up to 8 bits, else in
** the offset's byte order (little-endian numbers left-aligned). */
static RC ReadOffsetElement(MAPPING_RUNTIME_DATA *run, STRUCTURE_ELEMENT *element, int64_t position,
                            int64_t remaining, VALUE **value, int64_t *length, bool *failed)
{
    ELEMENT_READ_CONTEXT context = {};
    CHECK(MappingRuntimeDataQueryReadContext(run, &context));
    int64_t number = 0;
    LENGTH_UNIT unit = LENGTH_BYTE;
    CHECK(StructureElementQueryLength(element, &number, nullptr, &unit));
    const LENGTH_DATA *data = nullptr;
    CHECK(StructureElementQueryLengthData(element, &data, true));
    // Problems of grammar or data are logged and reported through *failed with RC_SUCCESS. An RC
    // other than that is kept for calls that fail.
    if (!data->set) {
        *failed = true;
        const LOG_POS where = {position, 1, 0, 0};
        CHECK(LogSrcMessage(context.logSource, LOG_MESSAGE_SELECT, &where, "OFF", 1, SEVERITY_ERROR,
                            "Offset element '%s' has no length", ElementNameForMessage(element)));
        return RC_SUCCESS;
    }
    // With variables the stored number is just a placeholder, so it is replaced by the evaluated
    // one. The unit from the query still applies.
    if (data->evaluator)
        CHECK(ElementEvaluateLength(&context, element, data, &number));
    int64_t bits = 0;
    // From here on the length is counted in bits, like remaining, with which it is compared below.
    if (!ElementLengthBits(number, unit == LENGTH_BYTE ? 8 : 1, &bits)) {
        *failed = true;
        CHECK(ElementLogLengthOutOfRange(&context, "OFF", "offset", element, position, number,
                                         unit == LENGTH_BYTE ? "bytes" : "bits"));
        return RC_SUCCESS;
    }
    *length = bits;
    // *length is already set at this point, so the caller learns how much was wanted even though
    // the read fails, for instance 32 bits with 24 remaining.
    if (bits > remaining) {
        *failed = true;
        const LOG_POS where = {position, 1, 0, 0};
        CHECK(LogSrcMessage(context.logSource, LOG_MESSAGE_SELECT, &where, "OFF", 1, SEVERITY_WARNING,
                            "Failed to read offset element '%s' - has length '%lld' but only '%lld' bits are available",
                            ElementNameForMessage(element), static_cast<long long>(bits),
                            static_cast<long long>(remaining)));
        return RC_SUCCESS;
    }
    ENDIAN_TYPE order = ENDIAN_TYPE_BIG;
    BYTE_ALIGNMENT alignment = BYTE_ALIGNMENT_RIGHT;
    // A number within one byte has no byte order, so the defaults stay and the element is not
    // asked for one.
    if (bits > 8) {
        CHECK(StructureElementOffsetQueryEndianess(element, &order));
        // A dynamic order is settled during the run, so the run data has to give the real one
        // before the alignment is chosen.
        if (order == ENDIAN_TYPE_DYNAMIC)
            CHECK(MappingRuntimeDataQueryDynamicEndianness(run, &order));
        if (order == ENDIAN_TYPE_LITTLE)
            alignment = BYTE_ALIGNMENT_LEFT;
    }
    const BYTEARRAYRANGE range = {static_cast<BYTEARRAYPOS>(position), static_cast<BYTEARRAYLENGTH>(bits)};
    const BYTE *bytes = nullptr;
    CHECK(ByteViewAccessBits(context.view, &range, alignment, &bytes, nullptr));
    VALUE *read = nullptr;
    CHECK(ValueCreate(&read));
    // An offset is read as unsigned whatever its bits are, in line with
    // ValueTypeFromStructureElementType.
    RC rc = ValueSetNumberFromDataBits(read, bytes, static_cast<size_t>(bits), false, order, SIGNED_NO);
    if (rc == RC_SUCCESS)
        rc = ValueSetNumberValidBits(read, static_cast<uint32_t>(bits));
    // The new value is still ours here, as it has not been handed out yet.
    if (rc != RC_SUCCESS) {
        ReleaseValue(&read);
        return TRACE_RC(rc);
    }
    *value = read;
    return RC_SUCCESS;
}

RC StructureElementReadValue(MAPPING_RUNTIME_DATA *run, STRUCTURE_ELEMENT *element, int64_t position,
                             int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled)
{
    REQUIRE(run && element && value && length && failed);
    // Results are collected in locals and handed out at the end on every path past the check
    // above, so the caller's variables are defined even when an error is returned.
    VALUE *read = nullptr;
    int64_t readLength = 0;
    bool readFailed = false, readEnabled = false;
    RC rc = RC_SUCCESS;
    switch (element->dataDesc.type) {
    case ELEMENT_OFFSET:
        // Offsets are read in this file and do not go through the table. They leave readEnabled at
        // false.
        rc = ReadOffsetElement(run, element, position, remaining, &read, &readLength, &readFailed);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        break;
    case ELEMENT_BINARY:
    case ELEMENT_CUSTOM:
    case ELEMENT_GRAMMAR_REF:
    case ELEMENT_NUMBER:
    case ELEMENT_SCRIPT:
    case ELEMENT_STRING: {
        // A kind without a read callback is no error: the value stays null, the length 0, and
        // nothing is marked as failed.
        const DATADESC_CALLBACKS *kind = FindDataDescCallbacks(element->dataDesc.type);
        if (!kind)
            rc = TRACE_RC(RC_NOT_FOUND);
        else if (kind->read)
            rc = kind->read(run, element, position, remaining, &read, &readLength, &readFailed, &readEnabled);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        break;
    }
    default:
        // Structures and structure references end up here as well, having no value of their own.
        // The call is traced, yet returns RC_SUCCESS with a null value.
        TraceHigh(nullptr, kSource, __LINE__, "Invalid element type '%d'", element->dataDesc.type);
        break;
    }
    *value = read;
    *length = readLength;
    *failed = readFailed;
    if (enabled)
        *enabled = readEnabled;
    return rc;
}

// The sign matters for numbers alone, and one that is not set counts as unsigned. The result 0
// means that the kind has no value type.
VALUE_TYPE ValueTypeFromStructureElementType(STRUCTURE_ELEMENT_TYPE type, SIGNED_TYPE signedType)
{
    switch (type) {
    case ELEMENT_BINARY:
        return VALUE_BINARY;
    case ELEMENT_NUMBER:
        return signedType == SIGNED_YES ? VALUE_NUMBER_SIGNED : VALUE_NUMBER_UNSIGNED;
    case ELEMENT_OFFSET:
        return VALUE_NUMBER_UNSIGNED;
    case ELEMENT_STRING:
        return VALUE_STRING;
    default:
        return 0;
    }
}

const char *StructureElementTypeName(STRUCTURE_ELEMENT_TYPE type, bool display)
{
    // The rows follow the type numbers and are read with type - 1, so a new kind has to be added
    // at the place of its number. The first column is the plain name, the second the one for
    // display.
    static const char *const kNames[][2] = {
        {"binary", "Binary"},       {"custom", "Custom"},  {"grammarref", "Grammar Ref"},
        {"number", "Number"},       {"offset", "Offset"},  {"script", "Script"},
        {"string", "String"},       {"structure", "Structure"}, {"structureref", "Structure Ref"}};
    // Guards the table access below; ELEMENT_STRUCTURE_REF has to stay the last kind for this to
    // hold.
    if (type < ELEMENT_BINARY || type > ELEMENT_STRUCTURE_REF)
        return display ? "<unknown>" : "unknown";
    return kNames[type - 1][display ? 1 : 0];
}

RC StructureElementQueryEditable(STRUCTURE_ELEMENT *element, bool *editable)
{
    REQUIRE(element && editable);
    const DATADESC_CALLBACKS *kind = FindDataDescCallbacks(element->dataDesc.type);
    if (!kind)
        return TRACE_RC(RC_NOT_FOUND);
    *editable = false;
    if (!kind->queryEditable)
        return RC_SUCCESS;
    GRAMMAR *grammar = nullptr;
    CHECK(StructureElementQueryGrammar(element, &grammar));
    LOGSRC *logSource = nullptr;
    if (grammar)
        CHECK(GrammarQueryLogSrc(grammar, &logSource));
    // The callback needs a log source, which comes from the grammar. An element outside any
    // structure has no grammar and therefore counts as not editable, as does a kind without the
    // callback.
    if (!logSource)
        return RC_SUCCESS;
    CHECK(kind->queryEditable(&element->dataDesc, logSource, editable));
    return RC_SUCCESS;
}

RC CleanDataDesc(DATADESC *dataDesc)
{
    REQUIRE(dataDesc);
    const DATADESC_CALLBACKS *kind = FindDataDescCallbacks(dataDesc->type);
    if (!kind)
        return TRACE_RC(RC_NOT_FOUND);
    // Runs while type and data are still in place, since the callback needs them to find what to
    // release. When it fails, both are left as they were.
    if (kind->clean)
        CHECK(kind->clean(dataDesc));
    // ELEMENT_NONE tells ReleaseContents that nothing is left to clean, and the empty variant
    // drops the kind's data.
    dataDesc->type = ELEMENT_NONE;
    dataDesc->data = std::monostate{};
    return RC_SUCCESS;
}
