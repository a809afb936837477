/*
** elementbinary: the binary kind's operations and its length functions.
*/
#include "elementbinary.h"

#include "elementint.h"
#include "trace.h"

static const char kSource[] = "c/elementbinary";

static RC InitBinary(DATADESC *dataDesc, STRUCTURE_ELEMENT *element, bool initialise)
{
    dataDesc->data.emplace<BINARY_DATA>(BINARY_DATA{NonSetLengthData});
    if (initialise) {
        RC rc = StructureElementBinarySetLength(element, -1, nullptr, LENGTH_BYTE);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

static RC CleanBinary(DATADESC *dataDesc)
{
    if (BINARY_DATA *binary = KindData<BINARY_DATA>(dataDesc))
        ReleaseLengthData(&binary->length, kSource);
    return RC_SUCCESS;
}

static RC CopyBinary(DATADESC *destination, DATADESC *source)
{
    BINARY_DATA *from = KindData<BINARY_DATA>(source);
    if (!from)
        return TRACE_RC(RC_INVALID_CONTEXT);
    BINARY_DATA &to = destination->data.emplace<BINARY_DATA>(BINARY_DATA{NonSetLengthData});
    RC rc = _CopyLengthData(&to.length, &from->length);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

static int CompareBinary(DATADESC *a, DATADESC *b, STRUCTURE_ELEMENT *)
{
    BINARY_DATA *first = KindData<BINARY_DATA>(a);
    BINARY_DATA *second = KindData<BINARY_DATA>(b);
    if (!first || !second || !first->length.set)
        return 0;
    return CompareLengthData(&first->length, &second->length);
}

/* Keeps the length number and set flag of a kind that has a head length record. */
static RC ConvertToBinary(DATADESC *dataDesc)
{
    if (dataDesc->type == ELEMENT_BINARY)
        return RC_SUCCESS;
    LENGTH_DATA kept = NonSetLengthData;
    if (const LENGTH_DATA *head = HeadLengthData(dataDesc)) {
        kept.length = head->length;
        kept.set = head->set;
    }
    RC rc = CleanDataDesc(dataDesc);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    dataDesc->data.emplace<BINARY_DATA>(BINARY_DATA{kept});
    dataDesc->type = ELEMENT_BINARY;
    return RC_SUCCESS;
}

const DATADESC_CALLBACKS DataDescCallbacksBinary = {
    ELEMENT_BINARY, InitBinary, CleanBinary, CopyBinary, CompareBinary, ConvertToBinary, DataDescAlwaysEditable, nullptr};

RC StructureElementBinarySetLength(STRUCTURE_ELEMENT *element, int64_t length, HSTRING expression,
                                   LENGTH_UNIT unit)
{
    RC rc = StructureElementSetLength(element, length, expression, unit);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureElementBinarySetLengthInherited(STRUCTURE_ELEMENT *element, bool inherited)
{
    RC rc = StructureElementSetLengthInherited(element, inherited);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureElementBinaryQueryLength(STRUCTURE_ELEMENT *element, int64_t *length, HSTRING *expression,
                                     LENGTH_UNIT *unit)
{
    if (element)
        return StructureElementQueryLength(element, length, expression, unit);
    if (length)
        *length = -1;
    if (expression)
        *expression = nullptr;
    if (unit)
        *unit = LENGTH_BYTE;
    return RC_SUCCESS;
}

RC StructureElementBinaryQueryLengthExpression(STRUCTURE_ELEMENT *element, EXPEVAL **evaluator)
{
    return StructureElementQueryLengthExpression(element, evaluator);
}

RC StructureElementBinaryQueryLengthInherited(STRUCTURE_ELEMENT *element, bool *inherited)
{
    RC rc = StructureElementQueryLengthInherited(element, inherited);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}
