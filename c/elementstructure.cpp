/*
** elementstructure: the structure kind's operations.
*/
#include "elementstructure.h"

#include "elementkindsint.h"
#include "structure.h"

// Keeps one owned structure handle in an element's descriptor and carries it through setting,
// copying, comparing, converting and cleaning. The setter and the callbacks share the
// STRUCTURE_DATA record, which is a plain holder: whoever overwrites the handle has to release the
// old one first or keep it aside for release.
static const char kSource[] = "c/elementstructure";

RC StructureElementStructureSetStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE structure)
{
    REQUIRE(element);
    STRUCTURE_DATA *data = KindData<STRUCTURE_DATA>(&element->dataDesc);
    if (!data)
        return TRACE_RC(RC_INVALID_CONTEXT);
    if (data->structure == structure)
        return RC_SUCCESS;
    HSTRUCTURE held = nullptr;
    // The new reference is taken before the old one is dropped, so a failure here leaves the
    // element with the structure it had.
    if (structure)
        CHECK(StructureCreateReference(&held, structure));
    HSTRUCTURE old = data->structure;
    data->structure = held;
    if (old && StructureDestroy(old) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(old, "StructureDestroy");
    return RC_SUCCESS;
}

RC StructureElementStructureQueryStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE *structure)
{
    REQUIRE(structure);
    const STRUCTURE_DATA *data =
        FirstKindInChain<STRUCTURE_DATA>(element, [](const STRUCTURE_DATA &d) { return d.structure != nullptr; });
    *structure = data ? data->structure : nullptr;
    return RC_SUCCESS;
}

static RC InitStructure(DATADESC *dataDesc, STRUCTURE_ELEMENT *, bool)
{
    dataDesc->data.emplace<STRUCTURE_DATA>();
    return RC_SUCCESS;
}

static RC CleanStructure(DATADESC *dataDesc)
{
    STRUCTURE_DATA *data = KindData<STRUCTURE_DATA>(dataDesc);
    if (!data || !data->structure)
        return RC_SUCCESS;
    HSTRUCTURE old = data->structure;
    // Cleared before the release, so a second clean finds null and releases nothing twice.
    data->structure = nullptr;
    if (StructureDestroy(old) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(old, "StructureDestroy");
    return RC_SUCCESS;
}

/* A copy of a structure element holds a deep copy of the source's structure. */
static RC CopyStructure(DATADESC *destination, DATADESC *source)
{
    const STRUCTURE_DATA *from = KindData<STRUCTURE_DATA>(source);
    if (!from)
        return TRACE_RC(RC_INVALID_CONTEXT);
    HSTRUCTURE copy = nullptr;
    if (from->structure)
        CHECK(StructureCreateCopy(&copy, from->structure));
    // The deep copy already exists here, so a failed copy leaves the destination untouched.
    // Cleaning must precede emplace, which would overwrite the old handle without releasing it.
    CHECK(CleanStructure(destination));
    destination->data.emplace<STRUCTURE_DATA>().structure = copy;
    return RC_SUCCESS;
}

static int CompareStructure(DATADESC *a, DATADESC *b, STRUCTURE_ELEMENT *)
{
    const STRUCTURE_DATA *first = KindData<STRUCTURE_DATA>(a);
    const STRUCTURE_DATA *second = KindData<STRUCTURE_DATA>(b);
    if (!first || !second)
        return 0;
    // An element without a structure sorts first: null against set gives 0 - 1 = -1, and two nulls
    // give 0.
    if (!first->structure || !second->structure)
        return (first->structure != nullptr) - (second->structure != nullptr);
    return CompareStructures(first->structure, second->structure);
}

static RC ConvertToStructure(DATADESC *dataDesc)
{
    if (dataDesc->type == ELEMENT_STRUCTURE)
        return RC_SUCCESS;
    // The old record is cleaned while type still names its kind; type changes last.
    CHECK(CleanDataDesc(dataDesc));
    dataDesc->data.emplace<STRUCTURE_DATA>();
    dataDesc->type = ELEMENT_STRUCTURE;
    return RC_SUCCESS;
}

const DATADESC_CALLBACKS DataDescCallbacksStructure = {
    ELEMENT_STRUCTURE, InitStructure, CleanStructure,         CopyStructure,
    CompareStructure,  ConvertToStructure, DataDescAlwaysEditable, nullptr};
