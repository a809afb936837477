/*
** elementstructref: the structure-reference kind's operations over the offset kind's record.
*/
#include "elementstructref.h"

#include "elementkindsint.h"
#include "elementoffset.h"

// Serves structure-reference elements by passing each public call on to the offset kind and by
// supplying the kind's callback table. Both ways in work on one OFFSET_DATA record kept in the
// descriptor, so this code has no state of its own.
static const char kSource[] = "c/elementstructref";

RC StructureElementStructureRefSetName(STRUCTURE_ELEMENT *element, HSTRING name)
{
    CHECK(StructureElementOffsetSetReferencedName(element, name));
    return RC_SUCCESS;
}

RC StructureElementStructureRefQueryName(STRUCTURE_ELEMENT *element, HSTRING *name)
{
    CHECK(StructureElementOffsetQueryReferencedName(element, name));
    return RC_SUCCESS;
}

RC StructureElementStructureRefSetStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE structure)
{
    CHECK(StructureElementOffsetSetReferencedStructure(element, structure));
    return RC_SUCCESS;
}

RC StructureElementStructureRefQueryStructure(STRUCTURE_ELEMENT *element, HSTRUCTURE *structure)
{
    CHECK(StructureElementOffsetQueryReferencedStructure(element, structure));
    return RC_SUCCESS;
}

static RC InitStructureRef(DATADESC *dataDesc, STRUCTURE_ELEMENT *, bool)
{
    OFFSET_DATA &data = dataDesc->data.emplace<OFFSET_DATA>();
    // A new reference has neither length given, so both fields start from the shared not-set
    // value.
    data.length = data.additional = NonSetLengthData;
    return RC_SUCCESS;
}

static RC CopyStructureRef(DATADESC *destination, DATADESC *source)
{
    CHECK(CopyOffsetData(destination, source));
    return RC_SUCCESS;
}

static int CompareStructureRef(DATADESC *a, DATADESC *b, STRUCTURE_ELEMENT *)
{
    return CompareReferencedStructures(a, b);
}

static RC ConvertToStructureRef(DATADESC *dataDesc)
{
    CHECK(ConvertToOffsetData(dataDesc, ELEMENT_STRUCTURE_REF));
    return RC_SUCCESS;
}

// CleanOffsetData stands here without a wrapper, since the record to release is an ordinary
// OFFSET_DATA. The entries are positional and must keep the member order of DATADESC_CALLBACKS.
const DATADESC_CALLBACKS DataDescCallbacksStructRef = {
    ELEMENT_STRUCTURE_REF, InitStructureRef,      CleanOffsetData,        CopyStructureRef,
    CompareStructureRef,   ConvertToStructureRef, DataDescAlwaysEditable, nullptr};
