/*
** bytearray: the byte array's piece table, its edits, notices, brackets and start positions.
**
** Every edit is built on two primitives without notices, placePieces (insert storage ranges at
** a position, joining pieces whose ranges meet) and removeRange; the public edits wrap them in
** notice pairs. Pieces live in a PieceTable (blocks of pieces with byte totals), so an edit
** costs a walk over the block totals and a move inside one block.
*/
#include <algorithm>
#include <new>
#include <vector>

#include "bytearraypriv.h"
#include "trace.h"

// Keeps an array as an ordered list of ranges into reference-counted storages, so edits rearrange
// ranges instead of moving content. A public edit checks its arguments, then runs through operate:
// will notice, change, memory charge, did notice. ByteArrayEmpty goes round that path. Each piece
// in a table owns one storage reference, while pieces in temporary vectors only borrow theirs, so
// code that splits, adds or drops a piece must adjust the count. No piece or block may be empty,
// and a table change makes cursors at later places stale.
static const char kSource[] = "c/bytearray";

namespace
{

// Function and context together identify a registration, so one function may serve several
// contexts.
struct Callback {
    FNBYTEARRAYCHANGE function;
    void *context;
};

} // namespace

struct _BYTEARRAY {
    int32_t references = 1;
    uint32_t modifications = 0; /* wraps; handed out as signed 32-bit */
    PieceTable pieces;
    LOG *log = nullptr;
    std::vector<Callback> callbacks;
    bool callbacksEnabled = true;
    std::vector<BYTEARRAYPOS> startPositions;
    // Set by ByteArrayStartEditing and passed along with each notice, so callbacks can tell which
    // larger change an operation belongs to.
    BYTEARRAY_CHANGE change = 0;
    BYTEARRAYRANGE changeRange = {0, 0};
    BYTEARRAY_OPERATION operation = 0;
    BYTEARRAYRANGE operationRange = {0, 0};
    MemoryCharge charge;
};

/* ---- PieceTable ---- */

PieceTable::Cursor PieceTable::locate(uint64_t position) const
{
    Cursor c{0, 0, 0};
    // Blocks and pieces ending at or before position are passed over, so a boundary yields the
    // piece on its right. With pieces of 10 and 5 bytes, position 10 finds the start of the
    // second, and 15 gives the end cursor, whose position is the length.
    while (c.block < m_blocks.size() && c.position + m_blocks[c.block].length <= position)
        c.position += m_blocks[c.block++].length;
    if (c.block == m_blocks.size())
        return c;
    const std::vector<Piece> &pieces = m_blocks[c.block].pieces;
    while (c.position + pieces[c.index].length <= position)
        c.position += pieces[c.index++].length;
    return c;
}

void PieceTable::advance(Cursor &c) const
{
    c.position += at(c).length;
    if (++c.index == m_blocks[c.block].pieces.size()) {
        c.block++;
        c.index = 0;
    }
}

PieceTable::Cursor PieceTable::previous(const Cursor &c) const
{
    Cursor p = c;
    // Works from the end cursor too, where index is 0 and block is one past the last. The caller
    // must make sure that a piece comes before c, else block would wrap below 0.
    if (p.index == 0) {
        p.block--;
        p.index = m_blocks[p.block].pieces.size();
    }
    p.index--;
    p.position -= at(p).length;
    return p;
}

PieceTable::Cursor PieceTable::insert(const Cursor &c, const Piece &piece)
{
    Cursor at = c;
    if (m_blocks.empty()) {
        m_blocks.emplace_back();
        at = {0, 0, 0};
    } else if (atEnd(at)) {
        at.block = m_blocks.size() - 1;
        at.index = m_blocks[at.block].pieces.size();
    }
    Block &block = m_blocks[at.block];
    block.pieces.insert(block.pieces.begin() + ptrdiff_t(at.index), piece);
    block.length += piece.length;
    m_length += piece.length;
    m_count++;
    if (block.pieces.size() > kBlockMax) {
        splitBlock(at.block);
        // The split may have put the new piece into the second half: index kBlockMax / 2 + 3 is
        // now piece 3 of the next block, and the returned cursor has to say so. The reference
        // block may dangle from here on.
        if (at.index >= kBlockMax / 2) {
            at.block++;
            at.index -= kBlockMax / 2;
        }
    }
    return at;
}

void PieceTable::splitBlock(size_t block)
{
    Block tail;
    std::vector<Piece> &pieces = m_blocks[block].pieces;
    tail.pieces.assign(pieces.begin() + kBlockMax / 2, pieces.end());
    pieces.resize(kBlockMax / 2);
    for (const Piece &p : tail.pieces)
        tail.length += p.length;
    m_blocks[block].length -= tail.length;
    m_blocks.insert(m_blocks.begin() + ptrdiff_t(block) + 1, std::move(tail));
}

PieceTable::Cursor PieceTable::erase(const Cursor &c)
{
    Block &block = m_blocks[c.block];
    const uint64_t length = block.pieces[c.index].length;
    block.pieces.erase(block.pieces.begin() + ptrdiff_t(c.index));
    block.length -= length;
    m_length -= length;
    m_count--;
    Cursor next = c;
    // The returned cursor names the piece that followed, at the same position. An emptied block is
    // removed and the next one slides into c.block, where index 0 is already right because the
    // erased piece was the only one.
    if (block.pieces.empty())
        m_blocks.erase(m_blocks.begin() + ptrdiff_t(c.block));
    else if (next.index == block.pieces.size()) {
        next.block++;
        next.index = 0;
    }
    return next;
}

// Changes a piece in place and keeps the block and table totals in step. The new length must be
// above 0. References are left alone, since the storage stays the same.
void PieceTable::reshape(const Cursor &c, uint64_t start, uint64_t length)
{
    Block &block = m_blocks[c.block];
    Piece &piece = block.pieces[c.index];
    block.length = block.length - piece.length + length;
    m_length = m_length - piece.length + length;
    piece.start = start;
    piece.length = length;
}

// Recomputes the totals that the walks depend on. An empty piece or block fails the check even
// when the sums agree.
bool PieceTable::consistent() const
{
    uint64_t total = 0;
    for (const Block &block : m_blocks) {
        uint64_t sum = 0;
        for (const Piece &p : block.pieces) {
            if (p.length == 0)
                return false;
            sum += p.length;
        }
        if (block.pieces.empty() || sum != block.length)
            return false;
        total += sum;
    }
    return total == m_length;
}

namespace
{

/* ---- primitives without notices ---- */

void touch(BYTEARRAY *array)
{
    // One edit may count more than once, for instance when placing a piece also joins two others,
    // so the count shows that something changed, not how many edits were made.
    array->modifications++;
}

/* What the array holds: its record and its pieces, with the room their blocks keep. */
uint64_t heldBytes(const BYTEARRAY *array)
{
    return sizeof(BYTEARRAY) + array->pieces.count() * 2 * sizeof(Piece);
}

bool joins(const Piece &left, const Piece &right)
{
    // The order matters: start 10 with length 5 joins a right piece starting at 15 in the same
    // storage, but not the reverse.
    return left.storage == right.storage && left.start + left.length == right.start;
}

/* Drops the array's reference of a piece leaving the table; a failure is traced and returned. */
RC dropPiece(const Piece &piece)
{
    if (RC rc = ByteStorageDestroy(piece.storage)) {
        TRACE_DESTROY_FAILED(piece.storage, "ByteStorageDestroy");
        return rc;
    }
    return 0;
}

/* Absorbs the piece after c into c when their storage ranges meet. */
void joinNext(BYTEARRAY *array, PieceTable::Cursor c)
{
    PieceTable &table = array->pieces;
    PieceTable::Cursor next = c;
    table.advance(next);
    if (table.atEnd(next) || !joins(table.at(c), table.at(next)))
        return;
    // Copied because erase destroys the entry, while its storage is still needed to drop the
    // reference. Erasing behind c leaves c valid, and the merged piece goes on with the one
    // reference it had.
    const Piece absorbed = table.at(next);
    table.erase(next);
    table.reshape(c, table.at(c).start, table.at(c).length + absorbed.length);
    dropPiece(absorbed);
    touch(array);
}

/* Places one storage range at position (at most the length); takes a new reference. */
void placePiece(BYTEARRAY *array, uint64_t position, const Piece &piece)
{
    PieceTable &table = array->pieces;
    PieceTable::Cursor c = table.locate(position);
    touch(array);
    if (!table.atEnd(c) && c.position < position) { /* inside a piece: split it */
        const Piece whole = table.at(c);
        const uint64_t head = position - c.position;
        // The head keeps the reference of the whole piece, so the tail needs its own. Inserting at
        // 30 into a piece of 100 leaves 30 and 70, with c on the tail and the new piece going in
        // before it.
        table.reshape(c, whole.start, head);
        table.advance(c);
        Piece tail = {whole.storage, whole.start + head, whole.length - head};
        ByteStorageCreateReference(&tail.storage, whole.storage);
        c = table.insert(c, tail);
    } else if (c.position > 0) {
        // At a boundary or the end, a left neighbour whose range runs straight into the new one
        // just grows and needs no further reference. It may now touch the piece on its right as
        // well, hence joinNext.
        PieceTable::Cursor left = table.previous(c);
        if (joins(table.at(left), piece)) {
            table.reshape(left, table.at(left).start, table.at(left).length + piece.length);
            joinNext(array, left);
            return;
        }
    }
    Piece added = piece;
    ByteStorageCreateReference(&added.storage, piece.storage);
    joinNext(array, table.insert(c, added));
}

/* Places the pieces one after the other from position (at most the length). */
void placePieces(BYTEARRAY *array, uint64_t position, const std::vector<Piece> &pieces)
{
    for (const Piece &piece : pieces) {
        if (piece.length == 0)
            continue;
        placePiece(array, position, piece);
        position += piece.length;
    }
}

/* Removes {position, length} (inside the array). A failing reference drop is returned after
** the removal is complete. */
RC removeRange(BYTEARRAY *array, uint64_t position, uint64_t length)
{
    if (length == 0)
        return 0;
    PieceTable &table = array->pieces;
    PieceTable::Cursor c = table.locate(position);
    touch(array);
    uint64_t remaining = length;
    if (c.position < position) { /* starts inside a piece */
        const Piece whole = table.at(c);
        const uint64_t head = position - c.position;
        // The range ends inside the same piece: removing {30, 20} from 100 bytes leaves 30 and a
        // tail of 50 that starts 50 further into the storage. One piece becomes two, so the tail
        // takes a reference.
        if (head + length < whole.length) {
            table.reshape(c, whole.start, head);
            table.advance(c);
            Piece tail = {whole.storage, whole.start + head + length, whole.length - head - length};
            ByteStorageCreateReference(&tail.storage, whole.storage);
            table.insert(c, tail);
            return 0;
        }
        table.reshape(c, whole.start, head);
        remaining -= whole.length - head;
        table.advance(c);
    }
    RC failure = 0;
    // Whole pieces go, and the last one loses only its front. Removing {5, 20} from three pieces
    // of 10 trims the first to 5, erases the second with 15 remaining and cuts 5 bytes off the
    // third.
    while (remaining > 0) {
        const Piece piece = table.at(c);
        if (piece.length > remaining) {
            table.reshape(c, piece.start + remaining, piece.length - remaining);
            break;
        }
        remaining -= piece.length;
        c = table.erase(c);
        if (RC rc = dropPiece(piece); rc && !failure)
            failure = rc;
    }
    // The pieces on both sides of the gap may now meet, as when an insert is deleted again and the
    // halves of a split piece become one.
    if (position > 0)
        joinNext(array, table.locate(position - 1));
    return failure;
}

/* The pieces covering {position, length} of source (inside it), without new references. */
std::vector<Piece> piecesOf(const BYTEARRAY *source, uint64_t position, uint64_t length)
{
    // The entries borrow their storages, so these must stay referenced until the caller has placed
    // the pieces. A range running past the end comes out shortened.
    std::vector<Piece> out;
    const PieceTable &table = source->pieces;
    for (PieceTable::Cursor c = table.locate(position); length > 0 && !table.atEnd(c);
         table.advance(c)) {
        const Piece &p = table.at(c);
        // Only the first piece can start before position; later ones begin past it and give offset
        // 0.
        const uint64_t offset = position > c.position ? position - c.position : 0;
        const uint64_t part = std::min(length, p.length - offset);
        out.push_back({p.storage, p.start + offset, part});
        length -= part;
    }
    return out;
}

/* ---- notices ---- */

RC notify(BYTEARRAY *array, bool willChange, BYTEARRAY_OPERATION operation,
          const BYTEARRAYRANGE *range)
{
    if (!array->callbacksEnabled)
        return 0;
    // Uses an index and a copy because a callback may add or remove callbacks and so move the
    // list's memory. The first nonzero result ends the round.
    for (size_t i = 0; i < array->callbacks.size(); ++i) {
        const Callback callback = array->callbacks[i];
        if (RC rc = callback.function(array, callback.context, willChange, array->change, operation,
                                      range))
            return TRACE_RC(rc);
    }
    return 0;
}

/* Sends the will notice, makes the change, sends the did notice. A failed change sends no did
** notice unless closeAfterFailure; then a failing did notice's code is returned instead. */
template <class Change>
RC operate(BYTEARRAY *array, BYTEARRAY_OPERATION operation, BYTEARRAYRANGE range, Change change,
           bool closeAfterFailure = false)
{
    array->operation = operation;
    array->operationRange = range;
    const BYTEARRAYRANGE copy = range;
    // A callback can stop the change here, before the table is touched.
    if (RC rc = notify(array, true, operation, &copy))
        return TRACE_RC(rc);
    const RC changed = change();
    // Settled even after a failure, since a removal is complete by the time its code comes back.
    array->charge.settle(heldBytes(array));
    if (changed && !closeAfterFailure)
        return TRACE_RC(changed);
    if (RC rc = notify(array, false, array->operation, &array->operationRange))
        return TRACE_RC(rc);
    array->operation = 0;
    array->operationRange = {0, 0};
    return changed ? TRACE_RC(changed) : 0;
}

/* Inserts the pieces at position (at most the length) as one insert operation. */
RC insertPieces(BYTEARRAY *array, uint64_t position, const std::vector<Piece> &pieces,
                bool closeAfterFailure = false)
{
    if (position > array->pieces.length())
        return TRACE_RC(RC_OUT_OF_RANGE);
    uint64_t length = 0;
    for (const Piece &p : pieces)
        length += p.length;
    // Turns the exception into a code inside the change, so that operate still settles the charge
    // and can send the did notice.
    auto place = [&]() -> RC {
        try {
            placePieces(array, position, pieces);
            return 0;
        } catch (const std::bad_alloc &) {
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
    };
    return operate(array, BYTEARRAY_OPERATION_INSERT, {position, length}, place, closeAfterFailure);
}

/* The repeated pattern as few pieces over one small storage: a block of whole repetitions
** (about 1 MiB at most) referred to as often as needed, the last time cut short. */
RC fillPieces(BYTESTORAGE **storage, std::vector<Piece> *pieces, uint64_t length,
              const BYTE *pattern, size_t patternLength)
{
    const uint64_t kBlock = 1 << 20;
    // Whole repetitions let each piece start at the beginning of the pattern. A 3-byte pattern
    // over 10 bytes gives a block of 9 and pieces of 9 and 1. A pattern longer than 1 MiB still
    // gets one repetition, cut to length if need be. patternLength must not be 0.
    const uint64_t repetitions = std::max<uint64_t>(1, std::min(length, kBlock) / patternLength);
    const uint64_t block = std::min(length, repetitions * patternLength);
    auto *bytes = static_cast<BYTE *>(Alloc(block));
    if (!bytes)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    for (uint64_t i = 0; i < block; ++i)
        bytes[i] = pattern[i % patternLength];
    // The buffer is freed here only on failure; after success it belongs to the storage.
    if (RC rc = ByteStorageCreateFromMemory(storage, bytes, block, true)) {
        Free(bytes);
        return TRACE_RC(rc);
    }
    // These pieces borrow the storage. The caller drops its own reference once the array has taken
    // one for each piece.
    for (uint64_t done = 0; done < length; done += block)
        pieces->push_back({*storage, 0, std::min(block, length - done)});
    return 0;
}

} // namespace

// Hands out the live table, not a copy: it changes with later edits and dies with the array.
const PieceTable &ByteArrayPieces(const BYTEARRAY *array)
{
    return array->pieces;
}

int32_t ByteArrayModificationCount(const BYTEARRAY *array)
{
    return int32_t(array->modifications);
}

bool ByteArrayMapRange(const BYTEARRAY *array, uint64_t position, uint64_t least, uint64_t most,
                       FileMapping *mapping, uint64_t *length)
{
    const PieceTable &pieces = array->pieces;
    if (position >= pieces.length())
        return false;
    const PieceTable::Cursor c = pieces.locate(position);
    const Piece &piece = pieces.at(c);
    // A mapping stays within one piece. At position 150 in a piece covering 100 to 199, at most 50
    // bytes are offered, so a least of 64 fails even if more data follows.
    const uint64_t g = std::min(c.position + piece.length - position, most);
    if (g < least || !StorageMapLocked(piece.storage, piece.start + (position - c.position), g,
                                      mapping))
        return false;
    *length = g;
    return true;
}

RC ByteArrayCreate(BYTEARRAY **array)
{
    auto *created = new (std::nothrow) BYTEARRAY;
    if (!created)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // Charged before the array is handed out, so a refused charge leaves *array untouched.
    if (!created->charge.add(heldBytes(created))) {
        delete created;
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    *array = created;
    return 0;
}

RC ByteArrayCreateReference(BYTEARRAY **reference, BYTEARRAY *array)
{
    if (!array)
        return TRACE_RC(RC_INVALID_PARAMETER);
    array->references++;
    *reference = array;
    return 0;
}

RC ByteArrayDestroy(BYTEARRAY *array)
{
    if (!array)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Testing for a positive count lets a call through again at 0, after an earlier one failed
    // while emptying, without driving the count negative.
    if (array->references > 0 && --array->references > 0)
        return 0;
    if (RC rc = ByteArrayEmpty(array))
        return TRACE_RC(rc);
    if (array->log && LogDestroy(array->log) != 0)
        TRACE_DESTROY_FAILED(array->log, "LogDestroy");
    delete array;
    return 0;
}

RC ByteArrayEmpty(BYTEARRAY *array)
{
    if (!array)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC failure = 0;
    // A failed drop doesn't stop the others, and the first failure is reported. Callbacks, log and
    // modification count stay as they are, and no notice is sent.
    array->pieces.clear([&](const Piece &p) {
        if (RC rc = dropPiece(p); rc && !failure)
            failure = rc;
    });
    array->startPositions.clear();
    array->charge.settle(heldBytes(array));
    return failure ? TRACE_RC(failure) : 0;
}

RC ByteArrayQueryLength(BYTEARRAY *array, BYTEARRAYLENGTH *length)
{
    if (!array)
        return RC_INVALID_PARAMETER;
    *length = array->pieces.length();
    return 0;
}

RC ByteArraySetLog(BYTEARRAY *array, LOG *log)
{
    if (!array)
        return TRACE_RC(RC_INVALID_PARAMETER);
    LOG *taken = nullptr;
    // The new reference is taken before the old one is dropped, so setting the same log again
    // can't destroy it, and a failure here leaves the old log in place. Null just detaches.
    if (log) {
        if (RC rc = LogCreateReference(&taken, log))
            return TRACE_RC(rc);
    }
    if (array->log && LogDestroy(array->log) != 0)
        TRACE_DESTROY_FAILED(array->log, "LogDestroy");
    array->log = taken;
    return 0;
}

// Lends the log, which may be null, without taking a reference for the caller.
RC ByteArrayQueryLog(BYTEARRAY *array, LOG **log)
{
    if (!array)
        return RC_INVALID_PARAMETER;
    *log = array->log;
    return 0;
}

RC ByteArrayCheckConsistency(BYTEARRAY *array, bool *consistent)
{
    *consistent = array->pieces.consistent();
    return 0;
}

RC ByteArrayAppend(BYTEARRAY *array, BYTESTORAGE *storage)
{
    if (!array)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = ByteArrayInsert(array, array->pieces.length(), storage))
        return TRACE_RC(rc);
    return 0;
}

RC ByteArrayInsert(BYTEARRAY *array, BYTEARRAYPOS position, BYTESTORAGE *storage)
{
    if (!array || !storage)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BYTEARRAYLENGTH length = 0;
    if (RC rc = ByteStorageQueryLength(storage, &length))
        return TRACE_RC(rc);
    const BYTEARRAYRANGE range = {0, length};
    if (RC rc = ByteArrayInsertRange(array, position, &range, storage))
        return TRACE_RC(rc);
    return 0;
}

RC ByteArrayInsertRange(BYTEARRAY *array, BYTEARRAYPOS position, const BYTEARRAYRANGE *range,
                        BYTESTORAGE *storage)
{
    if (!array || !range || !storage)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Building the one-element vector may throw outside the handler in insertPieces. The range is
    // stored as given, so the caller must keep it inside the storage. Length 0 adds no piece but
    // still sends notices.
    try {
        if (RC rc = insertPieces(array, position, {{storage, range->Pos, range->Length}}))
            return TRACE_RC(rc);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return 0;
}

RC ByteArrayInsertBytes(BYTEARRAY *array, BYTEARRAYPOS position, const BYTE *data, size_t size)
{
    if (!array || !data)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Unlike an empty range in ByteArrayInsertRange, no bytes means no notices.
    if (size == 0)
        return 0;
    BYTESTORAGE *storage = nullptr;
    if (RC rc = ByteStorageCreateFromMemory(&storage, const_cast<BYTE *>(data), size, false))
        return TRACE_RC(rc);
    RC rc = ByteArrayInsert(array, position, storage);
    // A placed piece has its own reference by now, so this one goes whether or not the insert
    // worked. A failed drop is only traced, and the insert's result stands.
    if (RC dropped = ByteStorageDestroy(storage))
        TraceFatal(nullptr, kSource, __LINE__, "Error destroying byte storage handle: '%d'",
                   dropped);
    return rc ? TRACE_RC(rc) : 0;
}

RC ByteArrayInsertByteArray(BYTEARRAY *array, BYTEARRAYPOS position, BYTEARRAY *source)
{
    if (!array || !source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Returns before position is checked, so an empty source succeeds even at a position past the
    // end.
    if (source->pieces.length() == 0)
        return 0;
    try {
        /* a snapshot, so that the source may be the array itself */
        const std::vector<Piece> pieces = piecesOf(source, 0, source->pieces.length());
        // The last argument asks for a did notice even if placing runs out of memory, when some
        // pieces may already be in.
        if (RC rc = insertPieces(array, position, pieces, true))
            return TRACE_RC(rc);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return 0;
}

RC ByteArrayAppendArrayRange(BYTEARRAY *array, const BYTEARRAYRANGE *range, BYTEARRAY *source)
{
    if (!array || !range || !source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (range->Length == 0)
        return 0;
    const uint64_t sourceLength = source->pieces.length();
    if (range->Pos >= sourceLength)
        return TRACE_RC(RC_OUT_OF_RANGE);
    try {
        // Taken before the first append, so source may be the array itself; sourceLength is
        // likewise the length before any growth.
        const std::vector<Piece> parts = piecesOf(source, range->Pos, range->Length);
        for (const Piece &part : parts) {
            PieceTable &table = array->pieces;
            const uint64_t end = table.length();
            // Each part is an operation with its own notices and goes in unjoined, even where it
            // would meet the last piece. A failure leaves the earlier parts in place.
            RC rc = operate(array, BYTEARRAY_OPERATION_INSERT, {end, part.length}, [&]() -> RC {
                Piece added = part;
                ByteStorageCreateReference(&added.storage, part.storage);
                table.insert(table.locate(end), added);
                touch(array);
                return 0;
            });
            if (rc)
                return TRACE_RC(rc);
        }
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    // A range past the end has by now appended what there was: {90, 20} of a 100-byte source adds
    // 10 bytes and then reports out of range.
    if (range->Length > sourceLength - range->Pos)
        return TRACE_RC(RC_OUT_OF_RANGE);
    return 0;
}

RC ByteArrayCreateFromByteArrayRange(BYTEARRAY **array, const BYTEARRAYRANGE *range,
                                     BYTEARRAY *source)
{
    BYTEARRAY *created = nullptr;
    if (RC rc = ByteArrayCreate(&created))
        return TRACE_RC(rc);
    // Destroying the new array also discards the shortened copy left by a range past the source's
    // end, so the caller gets the full range or nothing.
    if (RC rc = ByteArrayAppendArrayRange(created, range, source)) {
        ByteArrayDestroy(created);
        return TRACE_RC(rc);
    }
    *array = created;
    return 0;
}

RC ByteArrayDeleteRange(BYTEARRAY *array, const BYTEARRAYRANGE *range)
{
    if (!array || !range)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const uint64_t length = array->pieces.length();
    // Subtracting Pos from length, instead of adding Pos and Length, avoids overflow. Length 0 is
    // accepted, even at the end, and still sends notices.
    if (range->Pos > length || range->Length > length - range->Pos)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = operate(array, BYTEARRAY_OPERATION_DELETE, *range,
                        [&] { return removeRange(array, range->Pos, range->Length); }))
        return TRACE_RC(rc);
    return 0;
}

RC ByteArrayFillRange(BYTEARRAY *array, const BYTEARRAYRANGE *range, const BYTE *pattern,
                      size_t patternLength)
{
    if (!array || !range || !pattern || patternLength == 0 || range->Length == 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const uint64_t length = array->pieces.length();
    if (range->Pos > length)
        return TRACE_RC(RC_OUT_OF_RANGE);
    // With 100 bytes, {90, 10} overwrites, {100, 10} appends and {95, 10} is refused: a fill stays
    // inside the array or starts exactly at its end.
    if (range->Pos < length && range->Length > length - range->Pos)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BYTESTORAGE *storage = nullptr;
    RC rc = 0;
    try {
        std::vector<Piece> pieces;
        // The filling is prepared before anything is deleted, so running out of memory here leaves
        // the array unchanged.
        rc = fillPieces(&storage, &pieces, range->Length, pattern, patternLength);
        if (!rc && range->Pos < length)
            rc = ByteArrayDeleteRange(array, range);
        if (!rc)
            rc = insertPieces(array, range->Pos, pieces);
    } catch (const std::bad_alloc &) {
        rc = RC_OUT_OF_MEMORY;
    }
    if (storage)
        ByteStorageDestroy(storage);
    return rc ? TRACE_RC(rc) : 0;
}

RC ByteArrayWriteBuffer(BYTEARRAY *array, const BYTEARRAYRANGE *range, const BYTEBUFFER *buffer)
{
    if (!array || !range || !buffer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const uint64_t length = array->pieces.length();
    // The buffer may hold more than the range; only its first Length bytes are used.
    if (range->Pos > length || range->Length > length - range->Pos ||
        buffer->cUsedEntries < range->Length)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = ByteArrayStartEditing(array, BYTEARRAY_CHANGE_WRITE, range))
        return TRACE_RC(rc);
    RC rc = ByteArrayDeleteRange(array, range);
    if (!rc && range->Length > 0)
        rc = ByteArrayInsertBytes(array, range->Pos, buffer->pEntries, range->Length);
    // The bracket is closed even after a failure, and an earlier error wins over one from closing.
    if (RC closed = ByteArrayEndEditing(array); closed && !rc)
        rc = closed;
    return rc ? TRACE_RC(rc) : 0;
}

RC ByteArrayWriteRange(const BYTEARRAY *array, uint64_t position, uint64_t length,
                       GIO *destination)
{
    const PieceTable &table = array->pieces;
    if (position > table.length() || length > table.length() - position)
        return TRACE_RC(RC_OUT_OF_RANGE);
    // The check above makes an end test needless. Position moves on with each part, so offset can
    // be nonzero only for the first piece.
    for (PieceTable::Cursor c = table.locate(position); length > 0; table.advance(c)) {
        const Piece &piece = table.at(c);
        const uint64_t offset = position - c.position, part = std::min(length, piece.length - offset);
        const BYTEARRAYRANGE range = {piece.start + offset, part};
        if (RC rc = ByteStorageWriteRangeToFile(piece.storage, &range, destination))
            return TRACE_RC(rc);
        position += part;
        length -= part;
    }
    return 0;
}

RC ByteArrayWriteToFile(BYTEARRAY *array, GIO *destination)
{
    if (!array || !destination)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = ByteArrayWriteRange(array, 0, array->pieces.length(), destination))
        return TRACE_RC(rc);
    return 0;
}

RC ByteArrayAddChangeCallback(BYTEARRAY *array, FNBYTEARRAYCHANGE callback, void *context)
{
    if (!array)
        return TRACE_RC(RC_INVALID_PARAMETER);
    try {
        // The same pair may be added twice and is then called twice per notice.
        array->callbacks.push_back({callback, context});
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return 0;
}

RC ByteArrayRemoveChangeCallback(BYTEARRAY *array, FNBYTEARRAYCHANGE callback, void *context)
{
    if (!array)
        return TRACE_RC(RC_INVALID_PARAMETER);
    auto &list = array->callbacks;
    auto match = std::find_if(list.begin(), list.end(), [&](const Callback &c) {
        return c.function == callback && c.context == context;
    });
    // Removes just the first match, so a pair added twice stays once. An unknown pair is no error.
    if (match != list.end())
        list.erase(match);
    return 0;
}

RC ByteArrayEnableChangeCallbacks(BYTEARRAY *array, bool enable)
{
    if (!array)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A flag, not a counter: one enable undoes any number of disables. While it is off, editing
    // brackets go unannounced too.
    array->callbacksEnabled = enable;
    return 0;
}

RC ByteArrayStartEditing(BYTEARRAY *array, BYTEARRAY_CHANGE change, const BYTEARRAYRANGE *range)
{
    if (!array)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Stored before the notice, which reads change from the array. A null range reaches the start
    // notice as null, while the end notice gets the whole array as it was at the start. Brackets
    // don't nest: a second start replaces these values.
    array->change = change;
    array->changeRange = range ? *range : BYTEARRAYRANGE{0, array->pieces.length()};
    if (RC rc = notify(array, true, BYTEARRAY_OPERATION_EDIT, range))
        return TRACE_RC(rc);
    return 0;
}

RC ByteArrayEndEditing(BYTEARRAY *array)
{
    if (!array)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (RC rc = notify(array, false, BYTEARRAY_OPERATION_EDIT, &array->changeRange))
        return TRACE_RC(rc);
    array->change = 0;
    array->changeRange = {0, 0};
    return 0;
}

RC ByteArrayPushStartPos(BYTEARRAY *array, BYTEARRAYPOS position)
{
    try {
        // Kept as given: the position isn't checked against the length, and edits don't move it.
        // ByteArrayEmpty clears the stack.
        array->startPositions.push_back(position);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return 0;
}

RC ByteArrayPopStartPos(BYTEARRAY *array)
{
    // Popping an empty stack is traced, but the caller still gets 0.
    if (array->startPositions.empty())
        TraceHigh(nullptr, kSource, __LINE__,
                  "Stack of start positions if empty - can't pop entry");
    else
        array->startPositions.pop_back();
    return 0;
}

// Leaves the entry on the stack. An empty stack answers 0, which can't be told from a pushed 0.
RC ByteArrayQueryStartPos(BYTEARRAY *array, BYTEARRAYPOS *position)
{
    *position = array->startPositions.empty() ? 0 : array->startPositions.back();
    return 0;
}
