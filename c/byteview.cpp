/*
** byteview: contiguous and bit-aligned reads of a byte array, searches, and comparisons.
**
** A range inside one memory or mapped piece is answered with a pointer into the storage. Other
** ranges are assembled in the read buffer and kept until the array changes; an access that
** continues the buffered range reads ahead, so that small sequential reads of a file do not
** cost a storage read each. The last directly readable piece and the buffered range are both
** tried before the piece table is searched; both are valid while the array's modification
** counter is unchanged.
*/
#include <algorithm>
#include <cstring>
#include <new>

#include "array.h"
#include "bytearraypriv.h"
#include "trace.h"

static const char kSource[] = "c/bytearray";

// A range of length 0 matches no access, so a new view starts with nothing buffered although its
// counters may already equal the array's. Each buffer, its range and its counter belong together
// and must change together.
struct _BYTEVIEW {
    int32_t references = 1;
    // The view holds its own reference on the array, taken in ByteViewCreate and given back when
    // the last view reference goes.
    BYTEARRAY *array = nullptr;
    BYTEBUFFER readBuffer = {0, 0, 1, DYNAMIC_ARRAY_INCREMENT, nullptr};
    BYTEARRAYRANGE cached = {0, 0};
    int32_t cachedCounter = 0;
    /* the range read before the one in the read buffer, kept so that reads going back and forth
    ** between two places of a file read each place once */
    BYTEBUFFER spareBuffer = {0, 0, 1, DYNAMIC_ARRAY_INCREMENT, nullptr};
    BYTEARRAYRANGE spareCached = {0, 0};
    int32_t spareCounter = 0;
    // Kept apart from the read buffer because bits are masked and shifted in place here, which
    // would spoil bytes that later accesses still take from the buffered range.
    BYTEBUFFER bitBuffer = {0, 0, 1, DYNAMIC_ARRAY_INCREMENT, nullptr};
    /* the last piece answered with a direct pointer: its array range and first byte */
    BYTEARRAYRANGE directRange = {0, 0};
    const BYTE *directBytes = nullptr;
    int32_t directCounter = 0;
};

namespace
{

const uint64_t kReadAhead = 64 * 1024;
// Upper limit of one write in ByteViewCopyToFile. Progress is reported and cancelling is possible
// only between chunks.
const uint64_t kCopyChunk = 104857600;

// Compares differences instead of end positions, so that no sum can overflow. The length test must
// come before the subtraction it protects. With outer {100, 50}, position 140 and length 10 give
// 40 <= 40 and fit; length 11 gives 40 <= 39 and does not.
bool contains(const BYTEARRAYRANGE &outer, uint64_t position, uint64_t length)
{
    return position >= outer.Pos && length <= outer.Length &&
           position - outer.Pos <= outer.Length - length;
}

/* Assembles {position, length} (inside the array) in the read buffer, piece by piece. */
RC fill(BYTEVIEW *view, uint64_t position, uint64_t length)
{
    const PieceTable &pieces = ByteArrayPieces(view->array);
    BYTEBUFFER &buffer = view->readBuffer;
    // The range is dropped before the buffer is touched, so a read that fails halfway leaves no
    // range claiming incomplete bytes.
    view->cached = {0, 0};
    buffer.cUsedEntries = 0;
    uint8_t *at = nullptr;
    if (RC rc = ReserveBytes(&buffer, length, &at))
        return TRACE_RC(rc);
    uint64_t missing = length;
    // Only the first piece can be entered in its middle. For position 150 and length 100, with
    // pieces at 100 (80 bytes) and 180, the first pass reads 30 bytes from offset 50 and the
    // second reads 70 from offset 0.
    for (PieceTable::Cursor c = pieces.locate(position); missing > 0; pieces.advance(c)) {
        if (pieces.atEnd(c))
            return TRACE_RC(RC_OUT_OF_RANGE);
        const Piece &piece = pieces.at(c);
        const uint64_t offset = position > c.position ? position - c.position : 0;
        const uint64_t part = std::min(missing, piece.length - offset);
        if (RC rc = StorageReadLocked(piece.storage, piece.start + offset, part, &buffer))
            return TRACE_RC(rc);
        missing -= part;
    }
    // Recorded only once every part has arrived; from here on ByteViewAccess may answer from the
    // buffer.
    view->cached = {position, length};
    view->cachedCounter = ByteArrayModificationCount(view->array);
    return 0;
}

/* Makes the spare range the one in the read buffer, and that the spare one. */
void swapRanges(BYTEVIEW *view)
{
    // Only the buffer descriptors change places, not the bytes, so a pointer handed out earlier
    // still points at the same data until its buffer is filled again.
    std::swap(view->readBuffer, view->spareBuffer);
    std::swap(view->cached, view->spareCached);
    std::swap(view->cachedCounter, view->spareCounter);
}

/* Makes the bit buffer hold count bytes. */
RC bitBufferOf(BYTEVIEW *view, uint64_t count, uint8_t **bytes)
{
    view->bitBuffer.cUsedEntries = 0;
    if (RC rc = ReserveBytes(&view->bitBuffer, count, bytes))
        return TRACE_RC(rc);
    // The count is set before the bytes have their values; the caller must write all of them.
    view->bitBuffer.cUsedEntries = count;
    return 0;
}

} // namespace

RC ByteViewCreate(BYTEVIEW **view, BYTEARRAY *array)
{
    if (!array)
        return TRACE_RC(RC_INVALID_PARAMETER);
    auto *created = new (std::nothrow) BYTEVIEW;
    if (!created)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    ByteArrayCreateReference(&created->array, array);
    *view = created;
    return 0;
}

RC ByteViewCreateReference(BYTEVIEW **reference, BYTEVIEW *view)
{
    // Hands out the same object, with its buffers shared, and needs one more ByteViewDestroy. The
    // view must not be null.
    view->references++;
    *reference = view;
    return 0;
}

RC ByteViewDestroy(BYTEVIEW *view)
{
    if (!view)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The count is not taken below zero. If releasing the array fails below, the view stays whole
    // with a count of 0, and another call passes this test and tries again.
    if (view->references > 0 && --view->references > 0)
        return 0;
    if (RC rc = ByteArrayDestroy(view->array))
        return TRACE_RC(rc);
    ByteBufferFree(&view->readBuffer);
    ByteBufferFree(&view->spareBuffer);
    ByteBufferFree(&view->bitBuffer);
    delete view;
    return 0;
}

// Lends the view's array without taking a reference for the caller.
RC ByteViewQueryByteArray(BYTEVIEW *view, BYTEARRAY **array)
{
    if (!view)
        return RC_INVALID_PARAMETER;
    *array = view->array;
    return 0;
}

RC ByteViewQueryLength(BYTEVIEW *view, BYTEARRAYLENGTH *length)
{
    if (!view)
        return RC_INVALID_PARAMETER;
    if (!view->array)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *length = ByteArrayPieces(view->array).length();
    return 0;
}

// Reports the range in the read buffer: {0, 0} until one has been assembled. Accesses answered by
// a direct pointer leave it as it was.
RC ByteViewQueryAvailableRange(BYTEVIEW *view, BYTEARRAYRANGE *range)
{
    if (!view)
        return RC_INVALID_PARAMETER;
    *range = view->cached;
    return 0;
}

// The pointer is borrowed. It may lead into the storage or into a buffer of the view, so a later
// access that refills that buffer, or a change of the array, can end its use.
RC ByteViewAccess(BYTEVIEW *view, const BYTEARRAYRANGE *range, const BYTE **data)
{
    if (!view || !range)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const PieceTable &pieces = ByteArrayPieces(view->array);
    const uint64_t position = range->Pos, length = range->Length, total = pieces.length();
    // Testing position first keeps total - position from wrapping. With a total of 100, position
    // 90 and length 20 fail because 20 > 10.
    if (position > total || length > total - position)
        return TRACE_RC(RC_OUT_OF_RANGE);
    // An empty range at the very end passes the test above. Refusing it here means that locate is
    // only asked for a position that holds a byte.
    if (length == 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const int32_t counter = ByteArrayModificationCount(view->array);
    if (view->directCounter == counter && contains(view->directRange, position, length)) {
        *data = view->directBytes + (position - view->directRange.Pos);
        return 0;
    }
    // This must stay a reference: after swapRanges it names the range just swapped in, and the
    // offset in the spare case is computed from that one.
    const BYTEARRAYRANGE &cached = view->cached;
    if (view->cachedCounter == counter && contains(cached, position, length)) {
        *data = view->readBuffer.pEntries + (position - cached.Pos);
        return 0;
    }
    if (view->spareCounter == counter && contains(view->spareCached, position, length)) {
        swapRanges(view);
        *data = view->readBuffer.pEntries + (position - cached.Pos);
        return 0;
    }
    const PieceTable::Cursor c = pieces.locate(position);
    const Piece &piece = pieces.at(c);
    if (position + length <= c.position + piece.length) {
        // The pointer is requested for the whole piece, not just the range, so later accesses
        // anywhere in the piece are answered by the first test. A null result falls through to the
        // buffered read.
        if (const BYTE *direct = piece.storage->kind->pointer(piece.start, piece.length)) {
            view->directRange = {c.position, piece.length};
            view->directBytes = direct;
            view->directCounter = counter;
            *data = direct + (position - c.position);
            return 0;
        }
    }
    // A start inside the buffered range or directly behind it counts as continuing: after {0,
    // 65536}, position 65536 does and 65537 does not. The counter is not consulted, since the old
    // range only guides how much to read and its bytes are not used.
    const bool continues =
        cached.Length > 0 && position >= cached.Pos && position - cached.Pos <= cached.Length;
    // The limit never cuts below length, which was checked against total - position. With a total
    // of 100000, 16 bytes at 65536 become a read of 34464.
    const uint64_t ahead =
        continues ? std::min(std::max(length, kReadAhead), total - position) : length;
    if (!continues) /* a jump: the range read last stays at hand */
        swapRanges(view);
    RC rc = fill(view, position, ahead);
    if (rc && ahead > length)
        rc = fill(view, position, length); /* what lies ahead may be unreadable */
    if (rc)
        return TRACE_RC(rc);
    *data = view->readBuffer.pEntries;
    return 0;
}

RC ByteViewRead(BYTEVIEW *view, const BYTEARRAYRANGE *range, BYTEBUFFER *destination)
{
    const BYTE *data = nullptr;
    if (RC rc = ByteViewAccess(view, range, &data))
        return TRACE_RC(rc);
    // The new bytes replace the old content instead of following it. If the access above fails,
    // the destination has not been touched.
    destination->cUsedEntries = 0;
    uint8_t *at = nullptr;
    if (RC rc = ReserveBytes(destination, range->Length, &at))
        return TRACE_RC(rc);
    memcpy(at, data, range->Length);
    destination->cUsedEntries = range->Length;
    return 0;
}

// Positions and lengths count bits, with bit 0 the highest of the first byte. NO leaves the bits
// in place and clears their neighbours, LEFT moves the first bit to the top of the first byte, and
// RIGHT moves the last bit to the bottom of the last byte.
RC ByteViewAccessBits(BYTEVIEW *view, const BYTEARRAYRANGE *bits, BYTE_ALIGNMENT alignment,
                      const BYTE **data, size_t *count)
{
    if (!view || !bits || bits->Length == 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const uint64_t b = bits->Pos, n = bits->Length;
    const uint64_t total = ByteArrayPieces(view->array).length();
    // Tests the byte of the last bit, after making sure that b + (n - 1) cannot wrap.
    if (n - 1 > UINT64_MAX - b || (b + (n - 1)) / 8 >= total)
        return TRACE_RC(RC_OUT_OF_RANGE);
    // Bits 5 to 10 (b = 5, n = 6) lie in 2 covered bytes but fit in 1 whole byte; s is 5, t is 3
    // and partial is 6.
    const uint64_t first = b / 8, covered = (b + n - 1) / 8 - first + 1, whole = (n + 7) / 8;
    const unsigned s = unsigned(b % 8), t = unsigned((b + n) % 8), partial = unsigned(n % 8);
    const BYTE *bytes = nullptr;
    const BYTEARRAYRANGE range = {first, covered};
    if (RC rc = ByteViewAccess(view, &range, &bytes))
        return TRACE_RC(rc);
    // No copy is needed when the bits already fill their bytes as asked. An alignment other than
    // these three also gets the covered bytes as they are, neighbouring bits included.
    const bool untouched = alignment == BYTE_ALIGNMENT_NO      ? s == 0 && t == 0
                           : alignment == BYTE_ALIGNMENT_LEFT  ? s == 0 && partial == 0
                           : alignment == BYTE_ALIGNMENT_RIGHT ? t == 0 && partial == 0
                                                               : true;
    if (untouched) {
        *data = bytes;
        if (count)
            *count = covered;
        return 0;
    }
    const uint64_t produced = alignment == BYTE_ALIGNMENT_NO ? covered : whole;
    uint8_t *out = nullptr;
    if (RC rc = bitBufferOf(view, produced, &out))
        return TRACE_RC(rc);
    if (alignment == BYTE_ALIGNMENT_NO) {
        // The masks go to a copy because bytes may point into the storage or the buffered range.
        // Both can hit one byte: b = 2, n = 3 gives 0x3F and 0xF8, leaving 0x38. A zero t must be
        // skipped, as a shift by 8 would clear the last byte.
        memcpy(out, bytes, covered);
        if (s)
            out[0] &= uint8_t(0xFF >> s);
        if (t)
            out[covered - 1] &= uint8_t(0xFF << (8 - t));
    } else if (alignment == BYTE_ALIGNMENT_LEFT) {
        CopyShiftedData(&view->bitBuffer, bytes, covered, int(s), false);
        if (partial)
            out[whole - 1] &= uint8_t(0xFF << (8 - partial));
    } else {
        // If the result is a byte shorter than its source, moving left by t drops the surplus
        // front: for b = 5, n = 6 a shift by 3 joins both parts in one byte. With equal sizes the
        // bits move right by 8 - t, as for b = 1, n = 3, where the shift is 4.
        if (t == 0)
            memcpy(out, bytes, whole);
        else if (whole < covered)
            CopyShiftedData(&view->bitBuffer, bytes, covered, int(t), false);
        else
            CopyShiftedData(&view->bitBuffer, bytes, covered, int(8 - t), true);
        // Clears the bits in front of the first wanted one: a partial of 6 keeps 0x3F.
        if (partial)
            out[0] &= uint8_t(0xFF >> (8 - partial));
    }
    *data = out;
    if (count)
        *count = produced;
    return 0;
}

RC ByteViewCopyToFile(BYTEVIEW *view, const BYTEARRAYRANGE *range, GIO *destination,
                      FNFINDPROGRESS progress, void *context)
{
    if (!view || !destination)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BYTEARRAYRANGE whole = {0, 0};
    // A null range stands for the whole array.
    if (!range) {
        if (RC rc = ByteViewQueryLength(view, &whole.Length))
            return TRACE_RC(rc);
        range = &whole;
    }
    const uint64_t total = range->Length;
    uint64_t remaining = total, position = range->Pos;
    // An empty range counts as 100 percent, which avoids dividing by zero.
    auto percent = [&] { return total ? double(total - remaining) / double(total) * 100 : 100; };
    RC failure = 0;
    while (remaining > 0) {
        if (progress) {
            bool cancel = false;
            progress(context, percent(), &cancel);
            if (cancel) {
                // Reports once more before leaving, since the final call below is skipped. Chunks
                // already written stay in the destination.
                progress(context, percent(), &cancel);
                return RC_CANCELED;
            }
        }
        const uint64_t chunk = std::min(remaining, kCopyChunk);
        if ((failure = ByteArrayWriteRange(view->array, position, chunk, destination)) != 0) {
            TRACE_RC(failure);
            // Leaves the loop instead of returning, so the final progress call still comes, with
            // the percentage of the completed chunks.
            break;
        }
        position += chunk;
        remaining -= chunk;
    }
    if (progress) {
        bool cancel = false;
        progress(context, percent(), &cancel);
    }
    return failure;
}

int CompareByteArrayPos(const void *first, const void *second)
{
    const auto a = *static_cast<const BYTEARRAYPOS *>(first);
    const auto b = *static_cast<const BYTEARRAYPOS *>(second);
    // Compared instead of subtracted, because a difference of positions need not fit an int.
    return a < b ? -1 : a > b ? 1 : 0;
}

// Orders by start alone; ranges of different length at the same position count as equal.
int CompareByteArrayRanges(const void *first, const void *second)
{
    return CompareByteArrayPos(&static_cast<const BYTEARRAYRANGE *>(first)->Pos,
                               &static_cast<const BYTEARRAYRANGE *>(second)->Pos);
}

int RgbColorCompare(const void *first, const void *second)
{
    const auto *a = static_cast<const RGBCOLOR *>(first);
    const auto *b = static_cast<const RGBCOLOR *>(second);
    const float left[] = {a->red, a->green, a->blue}, right[] = {b->red, b->green, b->blue};
    // The first differing component decides, in the order red, green, blue: (0.5, 0.2, 0) comes
    // after (0.5, 0.1, 0.9).
    for (int i = 0; i < 3; ++i)
        if (!(left[i] == right[i]))
            return left[i] > right[i] ? 1 : -1;
    return 0;
}
