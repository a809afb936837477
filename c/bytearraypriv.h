/*
** bytearraypriv: what the files of c/bytearray share and no caller sees: the storage record
** with its kinds, byte-buffer growth, and the array's piece table; the compare's windows also
** read file pieces through the mapped reads. C++ only.
*/
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "bytearray.h"
#include "memoryaccount.h"
#include "sem.h"

/* Whole pages of an open file mapped read-only while the object lives. */
struct MappedPages {
    /* Maps size bytes from start, a multiple of the page size; base stays null when it cannot. */
    MappedPages(int descriptor, uint64_t start, size_t size);
    MappedPages(const MappedPages &) = delete;
    MappedPages &operator=(const MappedPages &) = delete;
    ~MappedPages();
    const BYTE *base = nullptr;
    size_t size;
    uint64_t start; /* the file offset of the first page */
};

/* A part of a file's mapped pages, which stay mapped while it holds them. */
class FileMapping
{
  public:
    /* Holds pages from the file offset position on, which they must hold. */
    void hold(std::shared_ptr<const MappedPages> pages, uint64_t position)
    {
        m_bytes = pages->base + (position - pages->start);
        m_pages = std::move(pages);
    }
    void reset()
    {
        m_pages.reset();
        m_bytes = nullptr;
    }
    bool active() const { return m_pages != nullptr; }
    const BYTE *bytes() const { return m_bytes; }
    /* Gives back the resident pages that lie wholly in {from, length}, which the held pages
    ** hold; they stay mapped and are read again when touched. */
    void releasePages(const BYTE *from, uint64_t length) const;
    /* The pages held, a range of whole pages around the bytes. */
    const BYTE *pagesBegin() const { return m_pages->base; }
    const BYTE *pagesEnd() const { return m_pages->base + m_pages->size; }

  private:
    std::shared_ptr<const MappedPages> m_pages;
    const BYTE *m_bytes = nullptr;
};

/* The operations of one kind of storage; the kind's data is the object itself. Length, read
** and write run under the storage's lock; pointer and release do not. */
class StorageKind
{
  public:
    virtual ~StorageKind() = default;
    /* Releases what the kind holds; on failure the storage is kept. */
    virtual RC release() { return 0; }
    virtual RC queryLength(uint64_t *length) = 0;
    /* The address of {position, length}, or null without direct access or past the end. */
    virtual const BYTE *pointer(uint64_t, uint64_t) { return nullptr; }
    /* Appends the storage's bytes {position, length} to destination (ReserveBytes growth). */
    virtual RC readRange(uint64_t position, uint64_t length, BYTEBUFFER *destination) = 0;
    /* Writes the storage's bytes {position, length} at the destination's position. */
    virtual RC writeRange(uint64_t position, uint64_t length, GIO *destination) = 0;
    /* Maps {position, length} when the storage is a file that holds it; false otherwise. */
    virtual bool map(uint64_t, uint64_t, FileMapping *) { return false; }
};

struct _BYTESTORAGE {
    int32_t references;
    StorageKind *kind;
    SEMAPHORE *lock;
    BYTE_STORAGE_TYPE type;
    MemoryCharge charge; /* the record with its kind and lock, and the bytes it holds */
};

/* Makes room for count bytes after the used ones and hands out their address: a buffer with
** data and room keeps its memory; otherwise it grows to used + count (+ the increment when it
** had data), the added bytes zero-filled. The used count is not changed. 1 (traced). */
RC ReserveBytes(BYTEBUFFER *buffer, uint64_t count, uint8_t **at);

/* Reads {position, length} of storage into destination under the storage's lock. */
RC StorageReadLocked(BYTESTORAGE *storage, uint64_t position, uint64_t length,
                     BYTEBUFFER *destination);

/* Maps {position, length} of storage under its lock, as StorageKind::map. */
bool StorageMapLocked(BYTESTORAGE *storage, uint64_t position, uint64_t length,
                      FileMapping *mapping);

/* Runs read(context), which reads the mapping's bytes. A fault on them (the file was cut short
** or could not be read meanwhile) ends it at once with RC_FILE_READ (traced), so read must
** hold nothing that needs releasing. Reads nest: one inside another may read both mappings. */
RC ReadMappedBytes(const FileMapping &mapping, void (*read)(void *context), void *context);

/* ReadMappedBytes with a callable. */
template <class Read> RC ReadMapped(const FileMapping &mapping, Read &read)
{
    return ReadMappedBytes(mapping, [](void *context) { (*static_cast<Read *>(context))(); },
                           &read);
}

struct Piece {
    BYTESTORAGE *storage; /* one reference, owned by the array */
    uint64_t start;       /* offset in the storage */
    uint64_t length;
};

/* The pieces in array order, kept in blocks of a bounded number of pieces, each knowing its
** byte total: finding a position walks the block totals, an edit moves at most one block's
** entries. Positions are not stored; a cursor carries its piece's position. */
class PieceTable
{
  public:
    struct Cursor {
        size_t block;
        size_t index;
        uint64_t position; /* array position of the piece's first byte */
    };

    uint64_t length() const { return m_length; }
    size_t count() const { return m_count; }

    /* The piece holding position, or the end cursor when position is the length. */
    Cursor locate(uint64_t position) const;
    Cursor begin() const { return {0, 0, 0}; }
    bool atEnd(const Cursor &c) const { return c.block >= m_blocks.size(); }
    const Piece &at(const Cursor &c) const { return m_blocks[c.block].pieces[c.index]; }
    void advance(Cursor &c) const;
    /* The piece before c (c not at the beginning). */
    Cursor previous(const Cursor &c) const;

    /* Inserts piece before c; returns the cursor of the new piece. */
    Cursor insert(const Cursor &c, const Piece &piece);
    /* Removes the piece at c; returns the cursor of the piece after it. */
    Cursor erase(const Cursor &c);
    /* Changes the piece's storage start and length. */
    void reshape(const Cursor &c, uint64_t start, uint64_t length);
    /* Removes every piece, handing each to drop. */
    template <class Drop> void clear(Drop drop)
    {
        for (Block &b : m_blocks)
            for (Piece &p : b.pieces)
                drop(p);
        m_blocks.clear();
        m_length = 0;
        m_count = 0;
    }

    /* The blocks' totals match their pieces and sum to the length; no empty piece or block. */
    bool consistent() const;

  private:
    struct Block {
        std::vector<Piece> pieces;
        uint64_t length = 0;
    };
    static constexpr size_t kBlockMax = 512;
    void splitBlock(size_t block);
    std::vector<Block> m_blocks;
    uint64_t m_length = 0;
    size_t m_count = 0; /* pieces */
};

struct _BYTEARRAY;
/* The piece table of an array, for the view. */
const PieceTable &ByteArrayPieces(const BYTEARRAY *array);
/* The array's modification counter. */
int32_t ByteArrayModificationCount(const BYTEARRAY *array);
/* Maps up to most bytes of the array from position, at least least of them, when they lie in
** one piece of a file storage; *length the bytes mapped. False when they cannot be. */
bool ByteArrayMapRange(const BYTEARRAY *array, uint64_t position, uint64_t least, uint64_t most,
                       FileMapping *mapping, uint64_t *length);
/* Writes the array's bytes {position, length} to destination piece by piece, each as its
** storage writes it. RC_OUT_OF_RANGE (nothing written) past the array's end. */
RC ByteArrayWriteRange(const BYTEARRAY *array, uint64_t position, uint64_t length,
                       GIO *destination);
