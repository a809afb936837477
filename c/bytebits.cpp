/*
** bytebits: writes of bit ranges and of integers of any bit length into a byte array.
**
** A write reads the bytes the range covers, overlays the new bits and replaces the covered
** bytes with one delete and one insert inside a bracket of kind BYTEARRAY_CHANGE_WRITE, so that
** it is one undoable step. A bracket once opened is always closed.
*/
#include <vector>

#include "array.h"
#include "bytearraypriv.h"
#include "trace.h"

static const char kSource[] = "c/bytearray";

namespace
{

/* Reads the covered bytes, overlays the bits and writes them back in a bracket. */
RC overlayBits(BYTEARRAY *array, const BYTEARRAYRANGE &range, const BYTEBUFFER *source, int offset,
               int count)
{
    BYTEVIEW *view = nullptr;
    if (RC rc = ByteViewCreate(&view, array))
        return TRACE_RC(rc);
    BYTEBUFFER bytes;
    ByteBufferInit(&bytes);
    RC rc = ByteViewRead(view, &range, &bytes);
    if (!rc)
        rc = OverlayShiftedByteBuffer(&bytes, source, offset, count);
    if (ByteViewDestroy(view))
        TRACE_DESTROY_FAILED(view, "ByteViewDestroy");
    if (!rc)
        rc = ByteArrayWriteBuffer(array, &range, &bytes);
    ByteBufferFree(&bytes);
    return rc ? TRACE_RC(rc) : 0;
}

/* The value's bytes as right-aligned bits for a field of bits bits. Little-endian fields that
** end inside a byte keep their whole low bytes first and the top bits last. */
RC integerBits(std::vector<BYTE> *bytes, uint64_t bits, UINT64 value, ENDIAN_TYPE order)
{
    const uint64_t count = bits / 8 + (bits % 8 ? 1 : 0);
    BYTE converted[8] = {};
    if (RC rc = QueryDataFromUnsignedInt(converted, count, value, order))
        return TRACE_RC(rc);
    bytes->assign(converted, converted + count);
    const unsigned partial = unsigned(bits % 8);
    if (order == ENDIAN_TYPE_LITTLE && partial != 0) {
        bytes->back() = BYTE(bytes->back() << (8 - partial)); /* field bits, left-aligned */
        BYTEBUFFER out = {count, count, 1, DYNAMIC_ARRAY_INCREMENT, bytes->data()};
        CopyShiftedData(&out, std::vector<BYTE>(*bytes).data(), count, int(8 - partial), true);
    }
    return 0;
}

RC writeInteger(BYTEARRAY *array, const BYTEARRAYRANGE *bits, UINT64 value, ENDIAN_TYPE order)
{
    if (!bits)
        return TRACE_RC(RC_INVALID_PARAMETER);
    try {
        std::vector<BYTE> bytes;
        if (RC rc = integerBits(&bytes, bits->Length, value, order))
            return TRACE_RC(rc);
        const BYTEBUFFER source = {bytes.size(), bytes.size(), 1, DYNAMIC_ARRAY_INCREMENT,
                                   bytes.data()};
        if (RC rc = ByteArrayWriteBufferBits(array, bits, &source))
            return TRACE_RC(rc);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return 0;
}

} // namespace

RC ByteArrayWriteBufferBits(BYTEARRAY *array, const BYTEARRAYRANGE *bits, const BYTEBUFFER *source)
{
    if (!array || !bits || !source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const uint64_t b = bits->Pos, n = bits->Length;
    if (n == 0)
        return 0;
    if (n - 1 > UINT64_MAX - b || n > INT32_MAX)
        return TRACE_RC(RC_OUT_OF_RANGE);
    const uint64_t first = b / 8, covered = (b + n - 1) / 8 - first + 1;
    const BYTEARRAYRANGE range = {first, covered};
    RC rc;
    if (b % 8 == 0 && n % 8 == 0) {
        /* the source's last bytes; ByteArrayWriteBuffer refuses a range past the end */
        if (source->cUsedEntries < covered)
            return TRACE_RC(RC_INVALID_PARAMETER);
        const BYTEBUFFER last = {covered, covered, 1, DYNAMIC_ARRAY_INCREMENT,
                                 source->pEntries + (source->cUsedEntries - covered)};
        rc = ByteArrayWriteBuffer(array, &range, &last);
    } else {
        BYTEARRAYLENGTH length = 0;
        ByteArrayQueryLength(array, &length);
        if (first + covered > length)
            return TRACE_RC(RC_INVALID_PARAMETER);
        rc = overlayBits(array, range, source, int(b % 8), int(n));
    }
    return rc ? TRACE_RC(rc) : 0;
}

RC ByteArrayWriteSignedInt(BYTEARRAY *array, const BYTEARRAYRANGE *bits, INT64 value,
                           ENDIAN_TYPE order)
{
    if (RC rc = writeInteger(array, bits, UINT64(value), order))
        return TRACE_RC(rc);
    return 0;
}

RC ByteArrayWriteUnsignedInt(BYTEARRAY *array, const BYTEARRAYRANGE *bits, UINT64 value,
                             ENDIAN_TYPE order)
{
    if (RC rc = writeInteger(array, bits, value, order))
        return TRACE_RC(rc);
    return 0;
}
