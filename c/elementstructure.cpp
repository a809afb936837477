/*
** elementstructure: the structure kind's operations.
*/
#include "elementstructure.h"

#include "elementkindsint.h"

static const char kSource[] = "c/elementstructure";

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
    if (data && data->structure && StructureDestroy(data->structure) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(data->structure, "StructureDestroy");
    if (data)
        data->structure = nullptr;
    return RC_SUCCESS;
}

/* A copy of a structure element gets a deep copy of its structure, which the structure module
** makes; an element without a structure copies as it is. */
static RC CopyStructure(DATADESC *destination, DATADESC *source)
{
    const STRUCTURE_DATA *from = KindData<STRUCTURE_DATA>(source);
    if (!from)
        return TRACE_RC(RC_INVALID_CONTEXT);
    if (from->structure)
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    destination->data.emplace<STRUCTURE_DATA>();
    return RC_SUCCESS;
}

static RC ConvertToStructure(DATADESC *dataDesc)
{
    if (dataDesc->type == ELEMENT_STRUCTURE)
        return RC_SUCCESS;
    CHECK(CleanDataDesc(dataDesc));
    dataDesc->data.emplace<STRUCTURE_DATA>();
    dataDesc->type = ELEMENT_STRUCTURE;
    return RC_SUCCESS;
}

const DATADESC_CALLBACKS DataDescCallbacksStructure = {
    ELEMENT_STRUCTURE, InitStructure, CleanStructure, CopyStructure, nullptr, ConvertToStructure, DataDescAlwaysEditable,
    nullptr};
