/*
** elementkindsint: what the number, offset, string, script, structure and structure-reference
** modules share: chain walks over one kind's data, the rules for enumerated properties and their
** inherited twins, and the readers with what a parse gives (C++; not part of the interface).
**
** The helpers return codes without tracing; each caller traces with its own module (kSource).
*/
#pragma once
#include "elementint.h"
#include "trace.h"

/* A missing argument is RC_INVALID_PARAMETER, traced from the module that expands this. */
#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                 \
    } while (0)

/* A failing call is traced from the module that expands this and returned. */
#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)

/* The data of kind K of the first element along the chain (element first) for which has(data)
** holds, or null. Elements of other kinds are passed over. */
template <class K, class P> K *FirstKindInChain(STRUCTURE_ELEMENT *element, P has)
{
    for (STRUCTURE_ELEMENT *e = element; e; e = e->base)
        if (K *data = KindData<K>(&e->dataDesc); data && has(*data))
            return data;
    return nullptr;
}

/* The value of the first element along the chain that sets field, else fallback. */
template <class K, class T> T SetValueInChain(STRUCTURE_ELEMENT *element, T K::*field, bool K::*set, T fallback)
{
    const K *data = FirstKindInChain<K>(element, [&](const K &d) { return d.*set; });
    return data ? data->*field : fallback;
}

/* Sends the pair of notices with code around apply(). */
template <class F> RC NotifyAround(STRUCTURE_ELEMENT *element, STRUCTURE_ELEMENT_CHANGE code, F apply)
{
    RC rc = StructureElementWillChange(element, code);
    if (rc != RC_SUCCESS)
        return rc;
    apply();
    return StructureElementDidChange(element, code);
}

/* An enumerated property: equal and set changes nothing; a first value over a stored 0 is stored
** without notices; any other value with will/did-change notices of code. RC_INVALID_CONTEXT for
** an element of another kind. */
template <class K, class T>
RC SetEnumerated(STRUCTURE_ELEMENT *element, T K::*field, bool K::*set, STRUCTURE_ELEMENT_CHANGE code, T value)
{
    K *data = KindData<K>(&element->dataDesc);
    if (!data)
        return RC_INVALID_CONTEXT;
    if (data->*set && data->*field == value)
        return RC_SUCCESS;
    const auto store = [&] {
        data->*field = value;
        data->*set = true;
    };
    if (data->*field == 0) {
        store();
        return RC_SUCCESS;
    }
    return NotifyAround(element, code, store);
}

/* The functions behind one enumerated property of kind K. */
template <class K, class T> struct ENUMERATED_PROPERTY {
    T K::*field;
    bool K::*set;
    T (*effective)(STRUCTURE_ELEMENT *element);  /* the value in force */
    T (*fromParent)(STRUCTURE_ELEMENT *element); /* the value without a local one */
    RC (*setter)(STRUCTURE_ELEMENT *element, T value);
};

/* The inherited twin: a change of the set flag notifies code when the value in force changes;
** making local while the stored value is 0 stores the inherited value through the setter. */
template <class K, class T>
RC SetEnumeratedInherited(STRUCTURE_ELEMENT *element, const ENUMERATED_PROPERTY<K, T> &property,
                          STRUCTURE_ELEMENT_CHANGE code, bool inherited)
{
    K *data = KindData<K>(&element->dataDesc);
    if (!data)
        return RC_INVALID_CONTEXT;
    if (data->*property.set == !inherited)
        return RC_SUCCESS;
    if (inherited || data->*property.field != 0) {
        const T before = property.effective(element);
        data->*property.set = !inherited;
        if (property.effective(element) == before)
            return RC_SUCCESS;
        RC rc = StructureElementWillChange(element, code);
        return rc != RC_SUCCESS ? rc : StructureElementDidChange(element, code);
    }
    return property.setter(element, property.fromParent(element));
}

/* The byte-order variant: the twin (code 13) inside a pair of notices with code 14. */
template <class K>
RC SetEndianessInherited(STRUCTURE_ELEMENT *element, const ENUMERATED_PROPERTY<K, ENDIAN_TYPE> &property,
                         bool inherited)
{
    K *data = KindData<K>(&element->dataDesc);
    if (!data)
        return RC_INVALID_CONTEXT;
    if (data->*property.set == !inherited)
        return RC_SUCCESS;
    RC rc = StructureElementWillChange(element, ELEMENT_CHANGE_ENDIANNESS_INHERITED);
    if (rc == RC_SUCCESS)
        rc = SetEnumeratedInherited(element, property, ELEMENT_CHANGE_ENDIANNESS, inherited);
    if (rc == RC_SUCCESS)
        rc = StructureElementDidChange(element, ELEMENT_CHANGE_ENDIANNESS_INHERITED);
    return rc;
}

/* Releases an owned evaluator and clears the field; a failure is traced from source. */
inline void ReleaseOwnedEvaluator(EXPEVAL **evaluator, const char *source)
{
    if (*evaluator && ExpressionEvaluatorDestroy(*evaluator) != RC_SUCCESS)
        TraceDestroyFailure(source, __LINE__, *evaluator, "ExpressionEvaluatorDestroy");
    *evaluator = nullptr;
}

/* True when the element does not set the property and has a base element. */
inline bool InheritsFromBase(STRUCTURE_ELEMENT *element, bool set)
{
    return !set && element->base;
}

/* *inherited for a property of the element's own K data: not set locally, and with withBase
** the element has a base element too. RC_INVALID_PARAMETER for a missing argument. */
template <class K> RC QueryKindInherited(STRUCTURE_ELEMENT *element, bool K::*set, bool withBase, bool *inherited)
{
    if (!element || !inherited)
        return RC_INVALID_PARAMETER;
    const K *data = KindData<K>(&element->dataDesc);
    const bool local = data && data->*set;
    *inherited = withBase ? InheritsFromBase(element, local) : !local;
    return RC_SUCCESS;
}

/* Reads with read over the context that the parse run gives. */
template <class R>
RC ReadInRun(R read, MAPPING_RUNTIME_DATA *run, STRUCTURE_ELEMENT *element, int64_t position, int64_t remaining,
             VALUE **value, int64_t *length, bool *failed, bool *enabled)
{
    ELEMENT_READ_CONTEXT context = {};
    RC rc = MappingRuntimeDataQueryReadContext(run, &context);
    return rc != RC_SUCCESS ? rc : read(&context, element, position, remaining, value, length, failed, enabled);
}

/* The readers of the number, offset and string kinds with what context gives. */
RC ReadNumberElement(const ELEMENT_READ_CONTEXT *context, STRUCTURE_ELEMENT *element, int64_t position,
                     int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled);
RC ReadOffsetElement(const ELEMENT_READ_CONTEXT *context, STRUCTURE_ELEMENT *element, int64_t position,
                     int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled);
RC ReadStringElement(const ELEMENT_READ_CONTEXT *context, STRUCTURE_ELEMENT *element, int64_t position,
                     int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled);

/* The script kind's reading with what context gives and the run's engine for the script's
** language (null when the run has none). */
typedef struct _SCRIPTENGINE SCRIPTENGINE;
RC ReadScriptElement(const ELEMENT_READ_CONTEXT *context, SCRIPTENGINE *engine, STRUCTURE_ELEMENT *element,
                     int64_t position, int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled);

/* The offset kind's record operations, which structure references share: release, copy
** (byte order, length and additional offset), the compare of the referenced structures by
** name, and the convert into an offset record under type. */
RC CleanOffsetData(DATADESC *dataDesc);
RC CopyOffsetData(DATADESC *destination, DATADESC *source);
int CompareReferencedStructures(DATADESC *a, DATADESC *b);
RC ConvertToOffsetData(DATADESC *dataDesc, STRUCTURE_ELEMENT_TYPE type);
