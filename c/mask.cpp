/*
** mask: the mask record with its fixed values.
*/
#include "mask.h"

#include <atomic>
#include <new>
#include <vector>

#include "trace.h"

// Implements a reference-counted record holding a 64-bit value, two strings, an optional wrapper
// and an ordered list of fixed values. Creation hands out a record with one reference; copies are
// built through the same setters that callers use, and the last destroy releases whatever the
// record still owns. Handles returned by the query functions carry no reference of their own, so
// they depend on the record keeping them. Failures are passed up as return codes and traced on the
// way, while failures during clean-up are mostly traced only, so that the release can finish.
static const char kSource[] = "c/mask";

struct _MASK {
    std::atomic<int32_t> references; /* a grammar's masks are shared by its parses */
    HSTRING description; /* a reference to the caller's string */
    HSTRING name;        /* own copy */
    uint64_t value;
    void *wrapper;
    FNWRAPPERRELEASE wrapperRelease;
    std::vector<VALUE *> fixedValues; /* one reference each */
};

// The do/while form makes the macro a single statement. It returns from the calling function, so
// it stands before anything is acquired.
#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                 \
    } while (0)

// Evaluates call once and returns its code on failure. Since it leaves the function at once, code
// that still has to release something keeps the code in a local rc instead, as CopyFixedValues
// does.
#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)

// Accepts a null string and leaves the handle null, so a second call on the same field does
// nothing.
static void ReleaseString(HSTRING *string)
{
    if (*string && StringDestroy(*string) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(*string, "StringDestroy");
    *string = nullptr;
}

static void ReleaseValue(VALUE *value)
{
    if (ValueDestroyCallback(value) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(value, "ValueDestroyCallback");
}

/* Name, value and description of source onto a fresh mask. */
static RC CopyFields(MASK *copy, MASK *source)
{
    // A null name or description in source is fine here, because both setters treat null as
    // clearing. The wrapper is left out, so the copy never hands source's wrapper to a release
    // function.
    CHECK(MaskSetName(copy, source->name));
    copy->value = source->value;
    CHECK(MaskSetDescription(copy, source->description));
    return RC_SUCCESS;
}

/* Appends a copy of every fixed value of source. */
static RC CopyFixedValues(MASK *copy, MASK *source)
{
    for (VALUE *value : source->fixedValues) {
        VALUE *duplicate = nullptr;
        CHECK(ValueCreateCopy(&duplicate, value));
        // Success moves the duplicate's reference into copy; on failure it still belongs to this
        // loop and must be released here.
        RC rc = MaskAddFixedValue(copy, duplicate);
        if (rc != RC_SUCCESS) {
            ReleaseValue(duplicate);
            return TRACE_RC(rc);
        }
    }
    return RC_SUCCESS;
}

/* ---- Creation and references ------------------------------------------------------------ */

RC MaskCreate(MASK **mask)
{
    REQUIRE(mask);
    // The empty braces zero the fields, so the strings and wrapper start as null and the setters
    // can test them without reading garbage.
    MASK *created = new (std::nothrow) MASK{};
    if (!created)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    created->references = 1;
    *mask = created;
    return RC_SUCCESS;
}

RC MaskCreateCopy(MASK **mask, MASK *source)
{
    REQUIRE(mask && source);
    MASK *copy = nullptr;
    CHECK(MaskCreate(&copy));
    RC rc = CopyFields(copy, source);
    if (rc != RC_SUCCESS) {
        MaskDestroy(copy);
        return TRACE_RC(rc);
    }
    *mask = copy;
    // The copy has already been handed out at this point, so a failure here leaves the caller
    // owning a partly filled mask that it must destroy.
    CHECK(CopyFixedValues(copy, source));
    return RC_SUCCESS;
}

RC MaskCreateReference(MASK **reference, MASK *mask)
{
    REQUIRE(reference && mask);
    // Relaxed order is enough, because the caller already holds a reference and the count cannot
    // reach zero meanwhile.
    mask->references.fetch_add(1, std::memory_order_relaxed);
    *reference = mask;
    return RC_SUCCESS;
}

RC MaskDestroy(MASK *mask)
{
    REQUIRE(mask);
    // fetch_sub returns the count before the decrement: 2 means another holder remains, 1 means
    // this was the last. The acquire-release order makes the other holders' earlier writes visible
    // before the record is torn down.
    if (mask->references.fetch_sub(1, std::memory_order_acq_rel) > 1)
        return RC_SUCCESS;
    ReleaseString(&mask->name);
    ReleaseString(&mask->description);
    if (mask->wrapperRelease && mask->wrapperRelease(mask->wrapper) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(mask->wrapper, "wrapper release");
    for (VALUE *value : mask->fixedValues)
        ReleaseValue(value);
    delete mask;
    return RC_SUCCESS;
}

RC MaskDestroyCallback(void *mask)
{
    CHECK(MaskDestroy(static_cast<MASK *>(mask)));
    return RC_SUCCESS;
}

/* ---- Fields ------------------------------------------------------------------------------ */

RC MaskSetName(MASK *mask, HSTRING name)
{
    REQUIRE(mask);
    // The copy is made before the old name is released, so a failing copy leaves the mask's name
    // unchanged.
    HSTRING copy = nullptr;
    if (name)
        CHECK(StringCreateCopy(&copy, name));
    ReleaseString(&mask->name);
    mask->name = copy;
    return RC_SUCCESS;
}

RC MaskQueryName(MASK *mask, HSTRING *name)
{
    REQUIRE(mask && name);
    *name = mask->name;
    return RC_SUCCESS;
}

RC MaskSetDescription(MASK *mask, HSTRING description)
{
    REQUIRE(mask);
    HSTRING old = mask->description;
    // Cleared before the release, so an early return cannot leave the field pointing at a string
    // already given up.
    mask->description = nullptr;
    if (old)
        CHECK(StringDestroy(old));
    if (description)
        CHECK(StringCreateReference(&mask->description, description));
    return RC_SUCCESS;
}

RC MaskQueryDescription(MASK *mask, HSTRING *description)
{
    REQUIRE(mask && description);
    *description = mask->description;
    return RC_SUCCESS;
}

RC MaskSetValue(MASK *mask, uint64_t value)
{
    REQUIRE(mask);
    mask->value = value;
    return RC_SUCCESS;
}

RC MaskQueryValue(MASK *mask, uint64_t *value)
{
    REQUIRE(mask && value);
    *value = mask->value;
    return RC_SUCCESS;
}

/* ---- Fixed values ------------------------------------------------------------------------ */

RC MaskAddFixedValue(MASK *mask, VALUE *value)
{
    REQUIRE(mask && value);
    // push_back may throw when the list grows; the exception is turned into a code so that it does
    // not cross the C interface.
    try {
        mask->fixedValues.push_back(value);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

/* Names value "<unnamed>" and gives it the number that follows the last fixed value. */
static RC FillDefault(MASK *mask, VALUE *value)
{
    HSTRING name = nullptr;
    CHECK(StringCreateFromNativeString(&name, nullptr, "<unnamed>"));
    RC rc = ValueSetName(value, name);
    ReleaseString(&name);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The last entry counts, not the largest: after 8, 1 the next number is 2. An empty list gives
    // 1.
    uint64_t number = 1;
    if (!mask->fixedValues.empty()) {
        CHECK(ValueQueryNumberUnsigned(mask->fixedValues.back(), &number));
        number *= 2;
    }
    CHECK(ValueSetNumberUnsigned(value, number));
    return RC_SUCCESS;
}

RC MaskAddFixedValueDefault(MASK *mask)
{
    REQUIRE(mask);
    VALUE *value = nullptr;
    CHECK(ValueCreate(&value));
    RC rc = FillDefault(mask, value);
    if (rc == RC_SUCCESS)
        rc = MaskAddFixedValue(mask, value);
    // Covers both failures, since the value joins the list only when the append succeeds.
    if (rc != RC_SUCCESS) {
        ReleaseValue(value);
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

static bool InRange(MASK *mask, int32_t index)
{
    // An empty mask has no valid index; with three values 0 to 2 pass.
    return index >= 0 && index < static_cast<int32_t>(mask->fixedValues.size());
}

RC MaskRemoveFixedValue(MASK *mask, int32_t index)
{
    REQUIRE(mask);
    if (!InRange(mask, index))
        return TRACE_RC(RC_OUT_OF_RANGE);
    // Released before the erase, which would lose the handle. Later values then move down one
    // index.
    ReleaseValue(mask->fixedValues[static_cast<size_t>(index)]);
    mask->fixedValues.erase(mask->fixedValues.begin() + index);
    return RC_SUCCESS;
}

RC MaskQueryFixedValueCount(MASK *mask, int32_t *count)
{
    REQUIRE(mask && count);
    *count = static_cast<int32_t>(mask->fixedValues.size());
    return RC_SUCCESS;
}

// No reference is added, so the handle is good only while the mask keeps that value.
RC MaskQueryFixedValueByIndex(MASK *mask, int32_t index, VALUE **value)
{
    REQUIRE(mask && value);
    if (!InRange(mask, index))
        return TRACE_RC(RC_OUT_OF_RANGE);
    *value = mask->fixedValues[static_cast<size_t>(index)];
    return RC_SUCCESS;
}

RC MaskSetSignificantBits(MASK *mask, int32_t bits)
{
    REQUIRE(mask);
    for (VALUE *value : mask->fixedValues) {
        // Tested before the cast, which would turn -1 into 4294967295. The test sits inside the
        // loop, so a mask without fixed values returns success for any bits.
        if (bits < 0)
            return TRACE_RC(RC_INVALID_PARAMETER);
        CHECK(ValueSetNumberValidBits(value, static_cast<uint32_t>(bits)));
    }
    return RC_SUCCESS;
}

/* ---- Wrapper and comparison -------------------------------------------------------------- */

RC MaskSetWrapper(MASK *mask, void *wrapper, FNWRAPPERRELEASE release)
{
    REQUIRE(mask);
    // The old wrapper goes to the release function stored with it, before either field is
    // overwritten.
    if (mask->wrapperRelease && mask->wrapper && mask->wrapperRelease(mask->wrapper) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(mask->wrapper, "wrapper release");
    mask->wrapper = wrapper;
    mask->wrapperRelease = release;
    return RC_SUCCESS;
}

RC MaskQueryWrapper(MASK *mask, void **wrapper)
{
    REQUIRE(mask && wrapper);
    *wrapper = mask->wrapper;
    return RC_SUCCESS;
}

int CompareMasks(MASK *a, MASK *b)
{
    int result = 0;
    // The argument order matters: a description only in a gives 1, while one only in b is ignored.
    if (a->description && (result = b->description ? StringCompare(a->description, b->description) : 1) != 0)
        return result;
    if ((result = StringCompare(a->name, b->name)) != 0)
        return result;
    if (a->value != b->value)
        return a->value < b->value ? -1 : 1;
    // An empty list in a matches any list in b.
    if (a->fixedValues.empty())
        return 0;
    // The sign tells which list is longer: 3 values against 1 give 2.
    if (a->fixedValues.size() != b->fixedValues.size())
        return static_cast<int>(a->fixedValues.size()) - static_cast<int>(b->fixedValues.size());
    for (size_t i = 0; i < a->fixedValues.size() && result == 0; ++i)
        result = ValueCompare(a->fixedValues[i], b->fixedValues[i]);
    return result;
}
