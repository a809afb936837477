/*
** elementbinary: the binary kind's operations and its length functions.
*/
#include "elementbinary.h"

#include <algorithm>

#include "elementint.h"
#include "trace.h"

// Supplies the callbacks for binary elements, whose data is a single length record, along with
// length functions that forward to the general element ones. A read enters through
// DataDescReadBinary, which fetches the read context, and goes on to ReadBinaryElement, which
// settles the size in bits and has BinaryValueSetFromView fill a new value from the view. A
// returned error code means the read itself broke down; a length that does not fit is reported
// through the failed flag and a log message, with RC_SUCCESS.
static const char kSource[] = "c/elementbinary";

static RC InitBinary(DATADESC *dataDesc, STRUCTURE_ELEMENT *element, bool initialise)
{
    // Replaces whatever data was there with an unset length record. Without initialise the length
    // stays unset.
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
    // KindData gives null when the descriptor holds another kind's data; there is then nothing to
    // release and cleaning still succeeds.
    if (BINARY_DATA *binary = KindData<BINARY_DATA>(dataDesc))
        ReleaseLengthData(&binary->length, kSource);
    return RC_SUCCESS;
}

static RC CopyBinary(DATADESC *destination, DATADESC *source)
{
    // The source is checked before the destination is touched, so a source of the wrong kind
    // leaves the destination as it was.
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
    // An unset first length counts as equal whatever the second one holds. The order of the
    // arguments therefore matters: unset against set gives 0 here, set against unset goes on to
    // CompareLengthData.
    if (!first || !second || !first->length.set)
        return 0;
    return CompareLengthData(&first->length, &second->length);
}

/* Keeps the length number and set flag of a kind that has a head length record. */
static RC ConvertToBinary(DATADESC *dataDesc)
{
    if (dataDesc->type == ELEMENT_BINARY)
        return RC_SUCCESS;
    // The number and flag are copied out before CleanDataDesc, because head points into the data
    // that cleaning releases. The unit and the rest of the record come from NonSetLengthData, not
    // from the old kind.
    LENGTH_DATA kept = NonSetLengthData;
    if (const LENGTH_DATA *head = HeadLengthData(dataDesc)) {
        kept.length = head->length;
        kept.set = head->set;
    }
    RC rc = CleanDataDesc(dataDesc);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    dataDesc->data.emplace<BINARY_DATA>(BINARY_DATA{kept});
    // The type changes only once the new data is in place; if cleaning fails, the descriptor keeps
    // its old type.
    dataDesc->type = ELEMENT_BINARY;
    return RC_SUCCESS;
}

/* A binary value holds at most this many bits of its run; the length tells the whole run. */
static const int64_t kMaxValueBits = 8192;

// Positions and sizes are in bits. With RC_SUCCESS there are three outcomes: a new value that
// passes to the caller, no value for a zero length, or failed set with no value. For a zero length
// enabled stays false, even if the element is not disabled.
RC ReadBinaryElement(const ELEMENT_READ_CONTEXT *context, STRUCTURE_ELEMENT *element, int64_t position,
                     int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled)
{
    *value = nullptr;
    *length = 0;
    *failed = *enabled = false;
    bool disabled = false;
    const LENGTH_DATA *data = nullptr;
    int64_t number = 0;
    RC rc = StructureElementQueryDisabled(element, &disabled);
    if (rc == RC_SUCCESS)
        rc = StructureElementQueryLengthData(element, &data, true);
    if (rc == RC_SUCCESS)
        rc = ElementEvaluateLength(context, element, data, &number);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // A length of -1 keeps the whole remainder and skips the conversion. Otherwise the unit picks
    // the factor: 4 bytes become 32 bits, 4 bits stay 4.
    int64_t bits = remaining;
    if (number != -1 && !ElementLengthBits(number, data->unit == LENGTH_BIT ? 1 : 8, &bits)) {
        *failed = true;
        *enabled = !disabled;
        rc = ElementLogLengthOutOfRange(context, "BIN", "binary", element, position, number,
                                        data->unit == LENGTH_BIT ? "bits" : "bytes");
        return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
    }
    *length = bits;
    // With nothing remaining even a zero length fails, while a zero length with data left succeeds
    // below. The wanted size is already in length, so 32 bits with 24 remaining reports 32 and
    // fails.
    if (remaining == 0 || bits > remaining) {
        *failed = true;
        *enabled = !disabled;
        const LOG_POS where = {position, 1, 0, 0};
        rc = LogSrcMessage(context->logSource, LOG_MESSAGE_SELECT, &where, "BIN", 1, SEVERITY_DEBUG,
                           "Length '%lld' bits for element '%s' exceeds remaining size of '%lld' bits",
                           static_cast<long long>(bits), ElementNameForMessage(element),
                           static_cast<long long>(remaining));
        return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
    }
    // Must come before the value is made, since BinaryValueBytes needs a run above 0 bits.
    if (bits == 0)
        return RC_SUCCESS;
    VALUE *read = nullptr;
    rc = ValueCreate(&read);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The new value still belongs to this function until it is stored in the output, so a failure
    // here has to destroy it.
    if ((rc = BinaryValueSetFromView(read, context->view, uint64_t(position), bits)) != RC_SUCCESS) {
        ValueDestroy(read);
        return TRACE_RC(rc);
    }
    *value = read;
    *enabled = !disabled;
    return RC_SUCCESS;
}

RC BinaryValueBytes(BYTEVIEW *view, uint64_t start, int64_t bits, const BYTE **bytes,
                    size_t *count)
{
    // Only the access is capped: a run of 10000 bits yields its first 8192, while the length
    // reported by ReadBinaryElement stays 10000.
    const BYTEARRAYRANGE range = {start, static_cast<BYTEARRAYLENGTH>(std::min(bits, kMaxValueBits))};
    RC rc = ByteViewAccessBits(view, &range, BYTE_ALIGNMENT_RIGHT, bytes, count);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC BinaryValueSetFromView(VALUE *value, BYTEVIEW *view, uint64_t start, int64_t bits)
{
    const BYTE *bytes = nullptr;
    size_t count = 0;
    RC rc = BinaryValueBytes(view, start, bits, &bytes, &count);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The size is given in whole bytes, not in the bits of the run: a 12-bit run that occupies 2
    // bytes becomes 16 bits of data. Any failure to store it is returned as RC_OUT_OF_MEMORY,
    // whatever code ValueSetData gave.
    if (ValueSetData(value, bytes, count * 8, 0) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    return RC_SUCCESS;
}

static RC DataDescReadBinary(MAPPING_RUNTIME_DATA *run, STRUCTURE_ELEMENT *element, int64_t position,
                             int64_t remaining, VALUE **value, int64_t *length, bool *failed, bool *enabled)
{
    ELEMENT_READ_CONTEXT context = {};
    RC rc = MappingRuntimeDataQueryReadContext(run, &context);
    if (rc == RC_SUCCESS)
        rc = ReadBinaryElement(&context, element, position, remaining, value, length, failed, enabled);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// The initialisers are positional, so their order must follow the members of DATADESC_CALLBACKS.
const DATADESC_CALLBACKS DataDescCallbacksBinary = {
    ELEMENT_BINARY, InitBinary, CleanBinary, CopyBinary, CompareBinary, ConvertToBinary, DataDescAlwaysEditable,
    DataDescReadBinary};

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
    // Without an element the defaults below are written instead, and there each output pointer may
    // be null if the caller does not want it.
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
