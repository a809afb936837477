/*
** results: the results tree, its creation order and its position index.
**
** Records are small and live in chunks the collection allocates (an arena of pages aligned to
** their size, each page starting with its chunk's address); what only some results need (own
** name, rest length, wrapper, an element's masks) lives in a Branch made on demand. A plain
** number value may live in the record itself, and binary data or a text read from the
** record's own bits may be left in the bytes, each made a VALUE only when one is asked for;
** before the array of those bytes changes, or when such a record leaves while held outside,
** they are made. A chunk
** outlives its collection while a record in it is held outside; a collection that goes releases
** its records in one pass. Records are numbered in creation order (a cut hands its numbers out
** again, passing over records still held outside); elements, masks and structures are kept as
** numbers in a table the chunks share. Lists hold record numbers: the children of the open
** structures (one list per level) and those of closed structures (one range each in a pool).
** The position index is a list of sorted blocks of the newest result at each start, the older
** ones chained behind it; the latest results of each element form a stack linked through the
** records.
*/
#include "results.h"
#include "resultspriv.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "elementbinary.h"
#include "elementint.h" /* the structure services: StructureQueryName, ...ReferencingElement */
#include "elementstringpriv.h"
#include "strtok.h"
#include "trace.h"
#include "valuepriv.h"

static const char kSource[] = "c/results";

namespace {

const uint32_t kBatchThreshold = 100;
const size_t kChunkBytes = size_t(2) << 20; /* arena chunks, in pages */
const size_t kPageBytes = size_t(64) << 10;  /* aligned to their size */
const uint32_t kNoRecord = UINT32_MAX;
const uint32_t kAskedValues = 64; /* values made for inline values asked for, kept at once */
const size_t kChunkNames = 64;  /* own names a chunk keeps for its structure starts */
const uint64_t kPositionLimit = uint64_t(1) << 47; /* starts and ends in bits stay below */
const int32_t kMaxLevel = (1 << 13) - 1;
const size_t kBlockSize = 256;              /* position entries per block before it splits */

/* Doubles the room of entries (one for none); std::bad_alloc leaves them unchanged. */
template <typename T> [[gnu::noinline]] void growOne(std::vector<T> &entries)
{
    entries.reserve(entries.empty() ? 1 : entries.size() * 2);
}

/* Makes room for one more entry, growing geometrically; std::bad_alloc leaves it unchanged. */
template <typename T> inline void reserveOne(std::vector<T> &entries)
{
    if (entries.size() == entries.capacity())
        growOne(entries);
}

/* The newest result of an element or mask; the collection holds one reference to it for all
** its results. */
struct Latest {
    RESULT *newest = nullptr;
    uint32_t newestId = kNoRecord;
    uint32_t definition = 0; /* its number, 0 until known */
    bool held = false;
    bool mask = false;
};

struct Branch {
    std::vector<uint32_t> children; /* element results: their masks */
    BYTEVIEW *view = nullptr;       /* one other than the chunk's */
    HSTRING name = nullptr;
    int64_t rest = 0;
    void *wrapper = nullptr;
    FNWRAPPERRELEASE release = nullptr;
};

/* Entries in blocks of a fixed size: growing moves nothing and keeps little spare room. */
template <typename T> class ChunkedList {
public:
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T &operator[](size_t at) { return m_blocks[at >> kShift][at & kMask]; }
    T operator[](size_t at) const { return m_blocks[at >> kShift][at & kMask]; }
    T back() const { return (*this)[m_size - 1]; }

    /* Room for count more entries; may throw std::bad_alloc, leaving the entries unchanged. */
    void reserve(size_t count)
    {
        while ((m_blocks.size() << kShift) < m_size + count) {
            reserveOne(m_blocks);
            m_blocks.emplace_back(new T[size_t(1) << kShift]);
        }
    }
    /* May throw std::bad_alloc, leaving the list unchanged. */
    void push_back(T entry)
    {
        reserve(1);
        (*this)[m_size++] = entry;
    }
    /* Appends count entries from from, for which reserve made room. */
    void append(const T *from, size_t count)
    {
        while (count > 0) {
            const size_t part = std::min(count, kMask + 1 - (m_size & kMask));
            std::copy(from, from + part, &(*this)[m_size]);
            m_size += part;
            from += part;
            count -= part;
        }
    }
    void pop_back() { truncate(m_size - 1); }
    /* Keeps the first count entries and one spare block. */
    void truncate(size_t count)
    {
        m_size = count;
        const size_t keep = (count >> kShift) + 2;
        if (m_blocks.size() > keep)
            m_blocks.resize(keep);
    }
    void swap(ChunkedList &other)
    {
        m_blocks.swap(other.m_blocks);
        std::swap(m_size, other.m_size);
    }

private:
    static const size_t kShift = 14;
    static const size_t kMask = (size_t(1) << kShift) - 1;
    std::vector<std::unique_ptr<T[]>> m_blocks;
    size_t m_size = 0;
};

} // namespace

struct _RESULT {
    int32_t references; /* 0 once released: the slot is free */
    int32_t iteration;
    /* Record numbers in the collection, kNoRecord for none: the parent, the result before this
    ** one of the same element or mask, and the one before it that starts at the same bit. */
    uint32_t parentId = kNoRecord;
    uint32_t earlierId = kNoRecord;
    uint32_t sameStartId = kNoRecord;
    uint32_t definition; /* in its chunk's definitions: HSTRUCTURE, element or mask by type */
    uint64_t start : 47;
    uint64_t level : 13;
    uint64_t type : 4;
    int64_t content : 48;
    uint64_t linked : 1;
    uint64_t inArena : 1;         /* the record lives in a chunk of a collection */
    uint64_t attached : 1;        /* in the tree of its chunk's collection */
    uint64_t holdsDefinition : 1; /* a reference of its own to its element, mask or structure */
    uint64_t inlineValue : 1;     /* the value is the plain number below, not a VALUE */
    uint64_t hasBranch : 1;
    uint64_t chunkView : 1;       /* the view is its chunk's */
    /* Element and mask results with an inline value: its VALUE_TYPE less VALUE_BOOLEAN and its
    ** valid bits; structure starts: 1 + the place of the own name in its chunk's names. */
    uint64_t tag : 9;
    union {
        VALUE *value;    /* element and mask results: held */
        uint64_t number; /* the number slot of an inline value */
        struct {
            uint32_t first; /* in the children pool */
            uint32_t count;
        } children;       /* closed structure starts */
    };
};

namespace {

/* A record outside any arena, with its branch beside it. */
struct Standalone {
    RESULT record;
    Branch *branch;
};

} // namespace

namespace {

/* The elements, masks and structures of a collection's results by number (0 for none), kept
** while the collection or one of its chunks lives. */
struct Definitions {
    std::vector<void *> entries{nullptr};
    uint32_t users = 1;
};

void releaseDefinitions(Definitions *definitions)
{
    if (--definitions->users == 0)
        delete definitions;
}

/* The head of an arena chunk, at the start of its first page. Every page starts with the
** address of its chunk, then records. */
struct Chunk {
    Chunk *self;
    RESULTS *owner;  /* null once the collection is gone */
    BYTEVIEW *view;  /* held while records share it */
    uint32_t viewUsers;
    bool viewWatched; /* the array of view is in its collection's watched ones */
    std::unordered_map<const RESULT *, Branch *> *branches; /* of its records, made on demand */
    std::vector<HSTRING> *names; /* held for structure starts, made on demand */
    Definitions *definitions;
    uint32_t index;  /* in the collection's chunks */
    uint32_t live;  /* records in use */
};

static_assert(sizeof(RESULT) == 48, "a record takes 48 bytes");
const size_t kFirstRecord = (sizeof(Chunk) + alignof(RESULT) - 1) / alignof(RESULT) * alignof(RESULT);
const uint32_t kPageRecords = uint32_t((kPageBytes - kFirstRecord) / sizeof(RESULT));
const uint32_t kChunkRecords = uint32_t(kChunkBytes / kPageBytes) * kPageRecords;

Chunk *chunkOf(const RESULT *record)
{
    return *reinterpret_cast<Chunk **>(reinterpret_cast<uintptr_t>(record) & ~(kPageBytes - 1));
}

char *pageAt(Chunk *chunk, size_t slot)
{
    return reinterpret_cast<char *>(chunk) + slot / kPageRecords * kPageBytes;
}

RESULT *recordAt(Chunk *chunk, size_t slot)
{
    return reinterpret_cast<RESULT *>(pageAt(chunk, slot) + kFirstRecord) + slot % kPageRecords;
}

RESULT *recordIn(const std::vector<Chunk *> &chunks, uint32_t id)
{
    return recordAt(chunks[id / kChunkRecords], id % kChunkRecords);
}

/* The number of an arena record within its collection. */
uint32_t idOf(const RESULT *record)
{
    Chunk *chunk = chunkOf(record);
    const size_t offset = size_t(reinterpret_cast<const char *>(record) -
                                 reinterpret_cast<const char *>(chunk));
    return chunk->index * kChunkRecords + uint32_t(offset / kPageBytes) * kPageRecords +
           uint32_t((offset % kPageBytes - kFirstRecord) / sizeof(RESULT));
}

/* The position index: sorted blocks of entries, each the newest result that starts at its bit
** (the earlier ones chained behind it through sameStart). Appending and cutting at the end keep
** every block count valid; an insertion elsewhere marks the counts after its block for
** recounting on the next use. */
class PositionIndex {
public:
    explicit PositionIndex(const std::vector<Chunk *> &chunks) : m_chunks(chunks) {}

    struct Place {
        size_t block;
        size_t slot;
        bool found;
    };

    int32_t count() const { return m_count; }

    Place locate(uint64_t start) const
    {
        if (m_blocks.empty())
            return {0, 0, false};
        size_t block = m_blocks.size() - 1; /* appending and cutting work at the end */
        if (start >= m_lastStart)
            return {block, m_blocks[block].size() - (start == m_lastStart), start == m_lastStart};
        if (start < m_first.back())
            block = size_t(std::upper_bound(m_first.begin() + 1, m_first.end(), start) -
                           m_first.begin()) - 1;
        const Block &b = m_blocks[block];
        if (startOf(b.back()) < start)
            return {block, b.size(), false};
        auto at = std::lower_bound(b.begin(), b.end(), start,
                                   [this](uint32_t id, uint64_t s) { return startOf(id) < s; });
        size_t slot = size_t(at - b.begin());
        return {block, slot, slot < b.size() && startOf(b[slot]) == start};
    }

    uint32_t idAt(Place place) const { return m_blocks[place.block][place.slot]; }
    RESULT *at(Place place) const { return recordIn(m_chunks, idAt(place)); }
    void replace(Place place, uint32_t id) { m_blocks[place.block][place.slot] = id; }

    /* The place of the last entry before place, if any. */
    bool previous(Place place, Place *before) const
    {
        if (place.slot > 0) {
            *before = {place.block, place.slot - 1, true};
            return true;
        }
        if (place.block == 0 || m_blocks.empty())
            return false;
        *before = {place.block - 1, m_blocks[place.block - 1].size() - 1, true};
        return true;
    }

    /* Enters id of a result that starts at start at the end of the index where it can: the
    ** newest at the last entry's start (*replaced gets that entry), or a new last entry in the
    ** last block's room (*replaced gets kNoRecord); false, changing nothing, elsewhere. */
    bool enterLast(uint32_t id, uint64_t start, uint32_t *replaced)
    {
        if (m_blocks.empty() || start < m_lastStart)
            return false;
        Block &last = m_blocks.back();
        if (start == m_lastStart) {
            *replaced = last.back();
            last.back() = id;
            return true;
        }
        if (last.size() == kBlockSize)
            return false;
        last.push_back(id); /* within the room the block was made with */
        m_lastStart = start;
        ++m_count;
        *replaced = kNoRecord;
        return true;
    }

    /* May throw std::bad_alloc, leaving the index unchanged. An entry past a full block starts
    ** a new block after it, so that appending, also before later entries, fills every block. */
    void insert(Place place, uint32_t id, uint64_t start)
    {
        if (place.block + 1 == m_blocks.size() && place.slot == m_blocks[place.block].size() &&
            place.slot < kBlockSize) { /* appending with room in the last block */
            m_blocks[place.block].push_back(id);
            m_lastStart = start;
            ++m_count;
            return;
        }
        reserveOne(m_blocks);
        reserveOne(m_first);
        reserveOne(m_before);
        if (m_blocks.empty() || place.slot == kBlockSize) {
            Block fresh = newBlock(&id, &id + 1);
            const size_t block = m_blocks.empty() ? 0 : place.block + 1;
            m_blocks.insert(m_blocks.begin() + long(block), std::move(fresh));
            m_first.insert(m_first.begin() + long(block), start);
            m_before.insert(m_before.begin() + long(block), 0);
            markChanged(block);
        } else {
            Block &b = m_blocks[place.block];
            if (b.size() == kBlockSize)
                b.reserve(kBlockSize + 1);
            b.insert(b.begin() + long(place.slot), id);
            if (place.slot == 0)
                m_first[place.block] = start;
            if (b.size() > kBlockSize)
                split(place.block);
            markChanged(place.block + 1);
        }
        m_lastStart = std::max(m_lastStart, start);
        ++m_count;
    }

    void erase(Place place)
    {
        Block &b = m_blocks[place.block];
        b.erase(b.begin() + long(place.slot));
        if (b.empty()) {
            m_blocks.erase(m_blocks.begin() + long(place.block));
            m_first.erase(m_first.begin() + long(place.block));
            m_before.erase(m_before.begin() + long(place.block));
            markChanged(place.block);
        } else {
            m_first[place.block] = startOf(b.front());
            markChanged(place.block + 1);
        }
        --m_count;
        m_lastStart = m_blocks.empty() ? 0 : startOf(m_blocks.back().back());
    }

    int32_t indexOf(Place place)
    {
        recount();
        return m_before[place.block] + int32_t(place.slot);
    }

    Place placeOf(int32_t index)
    {
        recount();
        auto after = std::upper_bound(m_before.begin(), m_before.end(), index);
        size_t block = size_t(after - m_before.begin()) - 1;
        return {block, size_t(index - m_before[block]), true};
    }

    /* The entry after place, if any. */
    bool next(Place place, Place *after) const
    {
        if (place.slot + 1 < m_blocks[place.block].size()) {
            *after = {place.block, place.slot + 1, true};
            return true;
        }
        if (place.block + 1 >= m_blocks.size())
            return false;
        *after = {place.block + 1, 0, true};
        return true;
    }

private:
    using Block = std::vector<uint32_t>; /* record numbers */

    uint64_t startOf(uint32_t id) const { return recordIn(m_chunks, id)->start; }

    static Block newBlock(const uint32_t *from, const uint32_t *to)
    {
        Block block;
        block.reserve(kBlockSize);
        block.assign(from, to);
        return block;
    }

    /* Halves an overfull block; without memory for the halves it stays whole. */
    void split(size_t block) noexcept
    {
        Block &full = m_blocks[block];
        const size_t half = full.size() / 2;
        Block lower, upper;
        try {
            lower = newBlock(full.data(), full.data() + half);
            upper = newBlock(full.data() + half, full.data() + full.size());
        } catch (const std::bad_alloc &) {
            return;
        }
        full.swap(lower);
        m_first.insert(m_first.begin() + long(block) + 1, startOf(upper.front()));
        m_before.insert(m_before.begin() + long(block) + 1, 0);
        m_blocks.insert(m_blocks.begin() + long(block) + 1, std::move(upper));
    }

    void markChanged(size_t block) { m_stale = std::min(m_stale, block); }

    void recount()
    {
        for (size_t b = std::max<size_t>(m_stale, 1); b < m_blocks.size(); ++b)
            m_before[b] = m_before[b - 1] + int32_t(m_blocks[b - 1].size());
        m_stale = m_blocks.size();
    }

    const std::vector<Chunk *> &m_chunks;
    std::vector<Block> m_blocks;
    std::vector<uint64_t> m_first;  /* the first start of each block */
    std::vector<int32_t> m_before; /* entries before each block, valid below m_stale */
    size_t m_stale = 0;
    int32_t m_count = 0;
    uint64_t m_lastStart = 0; /* of the last entry */
};

} // namespace

/* How texts left in their bytes are decoded: the factory (held), code page and the bytes of
** the terminator that ends the record after the text. */
struct TextSource {
    STRINGFACTORY *factory;
    std::string encoding;
    uint64_t terminator;
};

/* What a structure start's result is filed under: the element that stands for the structure in
** its enclosing structure, and the structure's number. */
struct Known {
    STRUCTURE_ELEMENT *element;
    uint32_t definition;
};

/* A record of a collection and its number there. */
struct Numbered {
    RESULT *record;
    uint32_t id;
};

/* The values made for the inline values of records one thread asked for, the oldest replaced
** first: each lives while it is one of these or a reference taken to it keeps it. Each thread
** has its own, so that another thread's asking never frees a value it was handed. */
struct AskedValues {
    struct Slot {
        const RESULT *record = nullptr;
        VALUE *value = nullptr;
    };
    std::thread::id thread;
    std::array<Slot, kAskedValues> slots{};
    uint32_t next = 0;  /* the slot replaced next */
    uint32_t count = 0; /* slots used so far */
};

/* A structure and the name its starts are given. */
using RunningKind = std::pair<const void *, const void *>;
struct RunningKindHash {
    size_t operator()(const RunningKind &kind) const
    {
        return std::hash<const void *>{}(kind.first) * 31 + std::hash<const void *>{}(kind.second);
    }
};

/* A structure start among its parent's children: its iteration, place and record number. */
struct RunningStart {
    int32_t iteration;
    size_t place;
    uint32_t id;
};

struct _RESULTS {
    std::atomic<int32_t> references{1}; /* a parse's thread and its readers' hold it */
    BYTEARRAY *array = nullptr;
    RESULT *root = nullptr;
    uint32_t next = 0;      /* the number of the next record; attached ones are all below */
    uint32_t highWater = 0; /* records from here on were never handed out */
    RESULT *fresh = nullptr; /* the one numbered highWater, when it is on the page in use */
    uint32_t freshLeft = 0;  /* records of that page from there on */
    uint32_t passed = 0;    /* handed over up to here since the last final call */
    Definitions *definitions = new Definitions;
    std::vector<Chunk *> chunks;
    PositionIndex positions{chunks};
    std::vector<Numbered> open; /* the structure stack */
    int64_t pendingBits = 0; /* added to the innermost open structure, not yet to those around it */
    std::vector<std::vector<uint32_t>> openChildren; /* of each open structure, by level */
    /* The structure starts among the children of each open structure, by level, of the kinds
    ** (structure and name) asked for, in the order added; the ones a cut removed are dropped
    ** when asked. */
    std::vector<std::unordered_map<RunningKind, std::vector<RunningStart>, RunningKindHash>> running;
    ChunkedList<uint32_t> pool; /* the children of closed structures, one range each */
    size_t poolUnused = 0;      /* entries of the pool in no range */
    std::unordered_map<const void *, Known> standsFor; /* per structure */
    std::pair<const void *, const Known *> lastKnown{}; /* of standsFor, the last asked */
    std::unordered_map<const void *, Latest> latest; /* per element or mask */
    std::vector<Latest *> stacks; /* of latest, by the number of the definition of its results */
    /* latest by key, open addressing in a power-of-two table at most half full */
    std::vector<std::pair<const void *, Latest *>> latestIndex =
        std::vector<std::pair<const void *, Latest *>>(64);
    size_t latestMask = 63; /* its size less one */
    size_t latestIndexed = 0;
    std::unordered_map<std::string, std::vector<const void *>> named; /* elements, masks */
    std::pair<const std::string *, const std::vector<const void *> *> lastNamed{}; /* asked */
    uint32_t bytesFrom = kNoRecord; /* no record below keeps its own bytes as its value */
    std::vector<BYTEARRAY *> watched; /* held, with a change callback: the arrays of those bytes */
    std::vector<TextSource> textSources; /* of the texts left in their bytes */
    VALUE *lent = nullptr;            /* the value lent by the last look-up */
    std::mutex askedLock; /* of asked: readers on several threads ask at once */
    std::vector<std::unique_ptr<AskedValues>> asked; /* one per thread that asked */
    std::atomic<bool> anyAsked{false};
};

namespace {

/* ---- Records ---------------------------------------------------------------------------- */

/* A new chunk at the end of the collection's; false without memory. */
bool addChunk(RESULTS *results)
{
    if (results->chunks.size() == kNoRecord / kChunkRecords)
        return false;
    try {
        reserveOne(results->chunks);
    } catch (const std::bad_alloc &) {
        return false;
    }
    void *memory = std::aligned_alloc(kPageBytes, kChunkBytes);
    if (!memory)
        return false;
    Chunk *chunk = static_cast<Chunk *>(memory);
    results->chunks.push_back(new (memory) Chunk{chunk, results, nullptr, 0, false, nullptr,
                                                 nullptr, results->definitions,
                                                 uint32_t(results->chunks.size()), 0});
    ++results->definitions->users;
    return true;
}

/* Numbers record id of chunk, handed out by arenaRecord. */
inline RESULT *handOut(RESULTS *results, RESULT *record, uint32_t id, Chunk *chunk,
                       uint32_t *number, Chunk **home)
{
    results->highWater = std::max(results->highWater, id + 1);
    results->next = id + 1;
    ++chunk->live;
    *number = id;
    *home = chunk;
    return record;
}

/* arenaRecord beyond the page in use: a slot freed before, else the first of a new page. */
[[gnu::noinline]] RESULT *arenaRecordElsewhere(RESULTS *results, uint32_t *number, Chunk **home)
{
    uint32_t id = results->next;
    RESULT *record = nullptr;
    for (; id < results->highWater; ++id) {
        record = recordIn(results->chunks, id);
        if (record->references == 0)
            break;
    }
    if (id < results->highWater) {
        ASAN_UNPOISON_MEMORY_REGION(record, sizeof(RESULT));
        return handOut(results, record, id, chunkOf(record), number, home);
    }
    const size_t slot = id % kChunkRecords;
    if (slot == 0 && !addChunk(results))
        return nullptr;
    Chunk *chunk = results->chunks[id / kChunkRecords];
    if (slot % kPageRecords == 0)
        *reinterpret_cast<Chunk **>(pageAt(chunk, slot)) = chunk;
    record = recordAt(chunk, slot);
    results->fresh = record + 1;
    results->freshLeft = kPageRecords - 1 - uint32_t(slot % kPageRecords);
    return handOut(results, record, id, chunk, number, home);
}

/* Room for one record in the arena of results, numbered next in creation order, passing over
** records still held outside; null without memory. */
inline RESULT *arenaRecord(RESULTS *results, uint32_t *number, Chunk **home)
{
    const uint32_t id = results->next;
    if (id != results->highWater || results->freshLeft == 0)
        return arenaRecordElsewhere(results, number, home);
    --results->freshLeft; /* the page in use has room */
    return handOut(results, results->fresh++, id, results->chunks.back(), number, home);
}

/* Frees a chunk without records in use. */
void freeChunk(Chunk *chunk)
{
    if (chunk->names)
        for (HSTRING name : *chunk->names)
            if (StringDestroy(name) != RC_SUCCESS)
                TRACE_DESTROY_FAILED(name, "StringDestroy");
    delete chunk->names;
    delete chunk->branches;
    releaseDefinitions(chunk->definitions);
    std::free(chunk);
}

/* Gives an arena record back: its slot is free for its collection's numbers to pass again or,
** with the collection gone, with the chunk's last record the chunk goes. */
void releaseArenaRecord(RESULT *record)
{
    Chunk *chunk = chunkOf(record);
    --chunk->live;
    if (RESULTS *owner = chunk->owner) {
        record->references = 0;
        if (owner->next == idOf(record) + 1)
            owner->next--;
        ASAN_POISON_MEMORY_REGION(reinterpret_cast<char *>(record) + sizeof(uint64_t),
                                  sizeof(RESULT) - sizeof(uint64_t));
    } else if (chunk->live == 0) {
        freeChunk(chunk);
    }
}

void releaseMemory(RESULT *record)
{
    if (record->inArena)
        releaseArenaRecord(record);
    else
        Free(record);
}

inline Branch *findBranch(const RESULT *record)
{
    if (!record->hasBranch)
        return nullptr;
    if (!record->inArena)
        return reinterpret_cast<const Standalone *>(record)->branch;
    return chunkOf(record)->branches->find(record)->second;
}

/* The branch of a record, made on first use; may throw std::bad_alloc (caught at the
** interface). */
Branch *branchOf(RESULT *record)
{
    if (record->hasBranch)
        return findBranch(record);
    std::unique_ptr<Branch> made(new Branch);
    if (record->inArena) {
        Chunk *chunk = chunkOf(record);
        if (!chunk->branches)
            chunk->branches = new std::unordered_map<const RESULT *, Branch *>;
        chunk->branches->emplace(record, made.get());
    } else {
        reinterpret_cast<Standalone *>(record)->branch = made.get();
    }
    record->hasBranch = true;
    return made.release();
}

void dropBranch(RESULT *record)
{
    Branch *branch = findBranch(record);
    if (record->hasBranch && record->inArena)
        chunkOf(record)->branches->erase(record);
    record->hasBranch = false;
    delete branch;
}

BYTEVIEW *viewOf(const RESULT *record)
{
    if (record->chunkView)
        return chunkOf(record)->view;
    const Branch *branch = findBranch(record);
    return branch ? branch->view : nullptr;
}

/* Takes a reference to view: one for its chunk, kept for every record there that shares it,
** else one of the record's own in its branch. May throw std::bad_alloc. */
RC holdView(RESULT *record, BYTEVIEW *view)
{
    Chunk *chunk = record->inArena ? chunkOf(record) : nullptr;
    const bool shared = chunk && (!chunk->view || chunk->view == view);
    if (!shared || !chunk->view) {
        RC rc = ByteViewCreateReference(shared ? &chunk->view : &branchOf(record)->view, view);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (shared)
        ++chunk->viewUsers;
    record->chunkView = shared;
    return RC_SUCCESS;
}

/* Drops a share of the chunk's view; the last share drops the view. */
RC dropViewShare(Chunk *chunk)
{
    if (--chunk->viewUsers > 0)
        return RC_SUCCESS;
    RC rc = ByteViewDestroy(chunk->view);
    chunk->view = nullptr;
    chunk->viewWatched = false;
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* Drops the record's share of its chunk's view. */
RC releaseChunkView(RESULT *record)
{
    record->chunkView = false;
    RC rc = dropViewShare(chunkOf(record));
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* Takes a reference to the own name of an arena structure start: one for its chunk, kept for
** every start there of that name (the first few names), else one in its branch. May throw
** std::bad_alloc. */
RC holdName(RESULT *record, HSTRING name)
{
    Chunk *chunk = chunkOf(record);
    if (!chunk->names)
        chunk->names = new std::vector<HSTRING>;
    std::vector<HSTRING> &names = *chunk->names;
    const size_t place = size_t(std::find(names.begin(), names.end(), name) - names.begin());
    if (place == kChunkNames) {
        RC rc = StringCreateReference(&branchOf(record)->name, name);
        return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
    }
    if (place == names.size()) {
        names.reserve(kChunkNames);
        HSTRING held = nullptr;
        RC rc = StringCreateReference(&held, name);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        names.push_back(held);
    }
    record->tag = place + 1;
    return RC_SUCCESS;
}

HSTRING nameOf(const RESULT *record)
{
    if (record->type == RESULT_STRUCTURE_START_TYPE && record->tag)
        return (*chunkOf(record)->names)[record->tag - 1u];
    const Branch *branch = findBranch(record);
    return branch ? branch->name : nullptr;
}

/* What a new record starts with. */
struct NewRecord {
    RESULT_TYPE type;
    bool attached = false;
    uint64_t start = 0;
    int64_t content = 0;
    uint32_t definition = 0;
    uint32_t parentId = kNoRecord;
    uint32_t level = 0;
    uint32_t earlierId = kNoRecord;
    int32_t iteration = 0;
    bool linked = false;
};

/* The six words of a new record with one reference, as its bit-fields lay them out (checked
** in ResultsCreate), handed to store one by one: the record is written with whole words from
** registers, never through the stack or read back in parts. */
template <typename Store>
void recordWords(const NewRecord &r, bool inArena, bool chunkView, Store store)
{
    store(0, 1 | uint64_t(uint32_t(r.iteration)) << 32);
    store(1, uint64_t(r.parentId) | uint64_t(r.earlierId) << 32);
    store(2, uint64_t(kNoRecord) | uint64_t(r.definition) << 32);
    store(3, r.start | uint64_t(r.level) << 47 | uint64_t(r.type) << 60);
    store(4, (uint64_t(r.content) & ((uint64_t(1) << 48) - 1)) | uint64_t(r.linked) << 48 |
                 uint64_t(inArena) << 49 | uint64_t(r.attached) << 50 | uint64_t(chunkView) << 54);
    store(5, 0);
}

[[maybe_unused]] bool recordWordsMatchTheFields()
{
    const NewRecord given{RESULT_MASK_TYPE, true, 12345, -7, 9, 3, 8191, 4, -2, true};
    RESULT r{};
    r.number = 0;
    r.references = 1;
    r.iteration = given.iteration;
    r.linked = given.linked;
    r.type = uint64_t(given.type);
    r.attached = given.attached;
    r.start = given.start;
    r.content = given.content;
    r.definition = given.definition;
    r.parentId = given.parentId;
    r.level = given.level;
    r.earlierId = given.earlierId;
    r.inArena = true;
    r.chunkView = true;
    std::array<uint64_t, 6> laid{}, words{};
    std::memcpy(laid.data(), static_cast<const void *>(&r), sizeof r);
    recordWords(given, true, true, [&words](size_t at, uint64_t word) { words[at] = word; });
    return laid == words;
}

/* Gives a new record a reference to view other than its chunk's; without one, the record goes. */
[[gnu::noinline]] RC holdNewRecordView(RESULT *record, BYTEVIEW *view)
{
    RC rc = RC_SUCCESS;
    try {
        rc = holdView(record, view);
    } catch (const std::bad_alloc &) {
        rc = RC_OUT_OF_MEMORY;
    }
    if (rc != RC_SUCCESS) {
        dropBranch(record);
        releaseMemory(record);
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

/* A new record with one reference and a reference to view: in the arena of results when
** given, numbered *id there. */
[[gnu::always_inline]] inline RC makeRecord(RESULTS *results, const NewRecord &fields,
                                            BYTEVIEW *view, RESULT **made, uint32_t *id)
{
    Chunk *chunk = nullptr;
    RESULT *record = results ? arenaRecord(results, id, &chunk)
                             : static_cast<RESULT *>(Alloc(sizeof(Standalone)));
    if (!record)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    const bool chunkView = view && chunk && chunk->view == view;
    char *to = reinterpret_cast<char *>(record);
    recordWords(fields, chunk != nullptr, chunkView, [to](size_t at, uint64_t word) {
        std::memcpy(to + at * sizeof word, &word, sizeof word);
    });
    if (chunkView) {
        ++chunk->viewUsers;
    } else if (view) {
        RC rc = holdNewRecordView(record, view);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    *made = record;
    return RC_SUCCESS;
}

/* The collection whose tree holds result, or null. */
RESULTS *ownerOf(const RESULT *result)
{
    return result->attached ? chunkOf(result)->owner : nullptr;
}

RESULT *recordOf(const RESULTS *results, uint32_t id) { return recordIn(results->chunks, id); }

/* The record numbered id when it is attached, else null. */
RESULT *attachedAt(const RESULTS *results, uint32_t id)
{
    RESULT *record = recordOf(results, id);
    return record->references > 0 && record->attached ? record : nullptr;
}

/* The newest attached result numbered below id, or null. */
RESULT *attachedBefore(const RESULTS *results, uint32_t id)
{
    for (; id > 0; --id)
        if (RESULT *record = attachedAt(results, id - 1))
            return record;
    return nullptr;
}

/* The oldest attached result numbered id or above, or null. */
RESULT *attachedFrom(const RESULTS *results, uint32_t id)
{
    for (; id < results->next; ++id)
        if (RESULT *record = attachedAt(results, id))
            return record;
    return nullptr;
}

/* The element, mask or structure of a record, or null. */
void *definitionOf(const RESULT *record)
{
    return record->definition ? chunkOf(record)->definitions->entries[record->definition]
                              : nullptr;
}

/* Whether a structure start of the collection is open: its children are in the open lists. */
bool isOpen(const RESULTS *results, const RESULT *structure)
{
    return structure->type == RESULT_STRUCTURE_START_TYPE &&
           structure->level < results->open.size() &&
           results->open[structure->level].record == structure;
}

RESULT *recordOrNull(const RESULTS *results, uint32_t id)
{
    return id == kNoRecord ? nullptr : recordOf(results, id);
}

/* The record numbered id in the collection of from, or null for none. */
RESULT *follow(const RESULT *from, uint32_t id) { return recordOrNull(chunkOf(from)->owner, id); }

RESULT *parentOf(const RESULT *result) { return follow(result, result->parentId); }
RESULT *sameStartOf(const RESULT *result) { return follow(result, result->sameStartId); }

bool holdsValue(const RESULT *result)
{
    return result->type == RESULT_STRUCTURE_ELEMENT_TYPE || result->type == RESULT_MASK_TYPE;
}

/* The children of an attached result: a structure start's in the open stack or its pool range,
** an element's masks in its branch. */
size_t childCountOf(const RESULT *result)
{
    const RESULTS *owner = ownerOf(result);
    if (!owner)
        return 0;
    if (result->type == RESULT_STRUCTURE_START_TYPE)
        return isOpen(owner, result) ? owner->openChildren[size_t(result->level)].size()
                                     : result->children.count;
    const Branch *branch = findBranch(result);
    return branch ? branch->children.size() : 0;
}

RESULT *childAt(const RESULT *result, size_t at)
{
    const RESULTS *owner = ownerOf(result);
    uint32_t id = 0;
    if (result->type != RESULT_STRUCTURE_START_TYPE)
        id = findBranch(result)->children[at];
    else if (isOpen(owner, result))
        id = owner->openChildren[size_t(result->level)][at];
    else
        id = owner->pool[result->children.first + at];
    return recordOf(owner, id);
}

/* The index within the parent's children, whose creation order is their order (0 without one). */
int32_t indexOf(const RESULT *result)
{
    const RESULT *parent = parentOf(result);
    const uint32_t id = parent ? idOf(result) : 0;
    size_t low = 0, high = parent ? childCountOf(parent) : 0;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (idOf(childAt(parent, middle)) < id)
            low = middle + 1;
        else
            high = middle;
    }
    return int32_t(low);
}

int64_t restOf(const RESULT *result)
{
    const Branch *branch = findBranch(result);
    return branch ? branch->rest : 0;
}
void settleLengths(RESULTS *results);

int64_t totalBits(const RESULT *result)
{
    if (RESULTS *owner = ownerOf(result))
        settleLengths(owner);
    return result->content + restOf(result);
}

/* The tags of inline values made from the record's own bytes: binary data as its element reads
** it, and a text decoded from them (its source numbered in the number slot); inline numbers
** have at most 64 valid bits. */
const uint64_t kBytesTag = 127;
const uint64_t kTextTag = 126;
const uint32_t kMaxInlineBits = 64;

VALUE_TYPE inlineType(const RESULT *result) { return VALUE_TYPE(VALUE_BOOLEAN + (result->tag >> 7)); }
uint32_t inlineValidBits(const RESULT *result) { return uint32_t(result->tag & 127); }
bool inlineBytes(const RESULT *result)
{
    return result->inlineValue && (result->tag == kBytesTag || result->tag == kTextTag);
}
bool inlineNumber(const RESULT *result) { return result->inlineValue && !inlineBytes(result); }

/* Files the text source of factory, encoding and terminator, numbered in *source; false when
** that fails. */
[[gnu::noinline]] bool fileTextSource(RESULTS *results, STRINGFACTORY *factory,
                                      const char *encoding, uint64_t terminator, uint64_t *source)
{
    std::vector<TextSource> &sources = results->textSources;
    STRINGFACTORY *held = nullptr;
    try {
        reserveOne(sources);
        TextSource entry{nullptr, encoding, terminator};
        if (StringFactoryCreateReference(&held, factory) != RC_SUCCESS)
            return false;
        entry.factory = held;
        sources.push_back(std::move(entry));
    } catch (const std::bad_alloc &) {
        if (held)
            StringFactoryDestroy(held);
        return false;
    }
    *source = sources.size() - 1;
    return true;
}

/* The number of the text source of factory and encoding, filed on first use; false when that
** fails. */
inline bool textSourceOf(RESULTS *results, STRINGFACTORY *factory, const char *encoding,
                         uint64_t terminator, uint64_t *source)
{
    const std::vector<TextSource> &sources = results->textSources;
    for (size_t at = sources.size(); at-- > 0;)
        if (sources[at].factory == factory && sources[at].terminator == terminator &&
            std::strcmp(sources[at].encoding.c_str(), encoding) == 0) {
            *source = at;
            return true;
        }
    return fileTextSource(results, factory, encoding, terminator, source);
}

/* Whether value is the text the string kind decoded from the record's bytes (a terminator after
** it aside) through its view; *source gets the number of how it was decoded, filed on first use. */
bool isOwnText(RESULTS *results, const RESULT *result, VALUE *value, uint64_t *source)
{
    STRING_TEXT_SOURCE from;
    return StringValueQueryTextSource(value, &from) && from.view == viewOf(result) &&
           from.position * 8 == result->start &&
           int64_t((from.count + from.terminator) * 8) == result->content &&
           textSourceOf(results, from.factory, from.encoding, from.terminator, source);
}

/* Whether value is binary data equal to what reading the record's bits through its view gives. */
bool isOwnBytes(const RESULT *result, VALUE *value)
{
    const uint8_t *data = nullptr;
    uint64_t count = 0;
    BYTEVIEW *view = viewOf(result);
    if (!view || result->content <= 0 || !ValueQueryPlainData(value, &data, &count))
        return false;
    const BYTE *read = nullptr;
    size_t readCount = 0;
    return BinaryValueBytes(view, result->start, result->content, &read, &readCount) ==
               RC_SUCCESS &&
           readCount == count && std::memcmp(read, data, count) == 0;
}

RC settleOwnBytes(RESULTS *results);

/* Before the array changes, records that keep their bytes as their value are given them. */
RC bytesWillChange(BYTEARRAY *, void *results, bool willChange, BYTEARRAY_CHANGE,
                   BYTEARRAY_OPERATION, const BYTEARRAYRANGE *)
{
    RC rc = willChange ? settleOwnBytes(static_cast<RESULTS *>(results)) : RC_SUCCESS;
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* Watches the array of view for changes; false when that fails. */
bool watchBytes(RESULTS *results, BYTEVIEW *view)
{
    BYTEARRAY *array = nullptr;
    if (ByteViewQueryByteArray(view, &array) != RC_SUCCESS || !array)
        return false;
    std::vector<BYTEARRAY *> &watched = results->watched;
    if (std::find(watched.begin(), watched.end(), array) != watched.end())
        return true;
    try {
        reserveOne(watched);
    } catch (const std::bad_alloc &) {
        return false;
    }
    BYTEARRAY *held = nullptr;
    if (ByteArrayCreateReference(&held, array) != RC_SUCCESS)
        return false;
    if (ByteArrayAddChangeCallback(array, bytesWillChange, results) != RC_SUCCESS) {
        ByteArrayDestroy(held);
        return false;
    }
    watched.push_back(held);
    return true;
}

/* The record's value kept inline: a plain number, or with tag the record's own bytes. */
void keepNumber(RESULT *result, VALUE_TYPE type, uint64_t number, uint32_t validBits)
{
    result->inlineValue = true;
    result->number = number;
    result->tag = uint64_t(type - VALUE_BOOLEAN) << 7 | validBits;
}
void keepOwnBytes(RESULTS *results, Numbered result, uint64_t tag, uint64_t number)
{
    result.record->inlineValue = true;
    result.record->number = number;
    result.record->tag = tag;
    results->bytesFrom = std::min(results->bytesFrom, result.id);
}

/* watchOwnBytes when the record's chunk has not watched the record's view. */
[[gnu::noinline]] bool watchRecordBytes(RESULTS *results, const RESULT *record)
{
    if (!watchBytes(results, viewOf(record)))
        return false;
    if (record->chunkView)
        chunkOf(record)->viewWatched = true;
    return true;
}

/* watchBytes for the view of an attached record, asked once per chunk for the chunk's view. */
inline bool watchOwnBytes(RESULTS *results, const RESULT *record)
{
    return (record->chunkView && chunkOf(record)->viewWatched) ||
           watchRecordBytes(results, record);
}

/* Keeps value in the record: inline when copy allows and it is a plain number or the record's
** own bytes, else held. */
void keepValue(RESULTS *results, Numbered kept, VALUE *value, bool copy)
{
    RESULT *result = kept.record;
    VALUE_TYPE type = VALUE_NONE;
    uint32_t validBits = 0;
    uint64_t number = 0;
    if (copy && ValueQueryPlainNumber(value, &type, &number, &validBits) &&
        type - VALUE_BOOLEAN < 4 && validBits <= kMaxInlineBits) {
        keepNumber(result, type, number, validBits);
    } else if (copy && isOwnBytes(result, value) && watchOwnBytes(results, result)) {
        keepOwnBytes(results, kept, kBytesTag, 0);
    } else if (uint64_t source = 0; copy && isOwnText(results, result, value, &source) &&
                                    watchOwnBytes(results, result)) {
        keepOwnBytes(results, kept, kTextTag, source);
    } else {
        ValueCreateReference(&result->value, value);
    }
}

/* A new value of the record's inline value. */
RC makeInlineValue(const RESULT *result, VALUE **made)
{
    if (inlineNumber(result)) {
        RC rc = ValueCreatePlainNumber(made, inlineType(result), result->number,
                                       inlineValidBits(result));
        return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
    }
    if (result->tag == kTextTag) {
        const TextSource &source = chunkOf(result)->owner->textSources[result->number];
        RC rc = StringValueFromBytes(made, viewOf(result), result->start / 8,
                                     uint64_t(result->content) / 8 - source.terminator,
                                     source.factory, source.encoding.c_str());
        return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
    }
    VALUE *value = nullptr;
    RC rc = ValueCreate(&value);
    if (rc == RC_SUCCESS &&
        (rc = BinaryValueSetFromView(value, viewOf(result), result->start, result->content)) !=
            RC_SUCCESS)
        ValueDestroy(value);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *made = value;
    return RC_SUCCESS;
}

/* Makes the record's inline value a VALUE it holds. */
RC settleValue(RESULT *result)
{
    VALUE *made = nullptr;
    RC rc = makeInlineValue(result, &made);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    result->inlineValue = false;
    result->value = made;
    return RC_SUCCESS;
}

/* Gives the records' own bytes to their values before the bytes may change. */
RC settleOwnBytes(RESULTS *results)
{
    for (uint32_t id = results->bytesFrom; id < results->next; ++id) {
        RESULT *record = attachedAt(results, id);
        if (record && holdsValue(record) && inlineBytes(record)) {
            RC rc = settleValue(record);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
        }
    }
    results->bytesFrom = kNoRecord;
    return RC_SUCCESS;
}

/* The value the record holds (borrowed; null for none), an inline value made a VALUE for good. */
RC keptValue(RESULT *result, VALUE **value)
{
    *value = nullptr;
    if (!holdsValue(result))
        return RC_SUCCESS;
    if (result->inlineValue) {
        RC rc = settleValue(result);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    *value = result->value;
    return RC_SUCCESS;
}

/* The asked values of the calling thread in owner, made on its first ask; the caller holds
** owner's askedLock. May throw std::bad_alloc. */
AskedValues &askedHere(RESULTS *owner)
{
    const std::thread::id self = std::this_thread::get_id();
    for (const std::unique_ptr<AskedValues> &kept : owner->asked)
        if (kept->thread == self)
            return *kept;
    reserveOne(owner->asked);
    owner->asked.push_back(std::make_unique<AskedValues>());
    owner->asked.back()->thread = self;
    owner->anyAsked = true;
    return *owner->asked.back();
}

/* The value made for the inline value of owner's record result when it was asked for
** (borrowed): found among the last ones this thread asked for, else made now in place of the
** oldest of them. */
RC askedValue(RESULTS *owner, const RESULT *result, VALUE **value)
{
    std::lock_guard<std::mutex> held(owner->askedLock);
    AskedValues *mine = nullptr;
    try {
        mine = &askedHere(owner);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    for (uint32_t i = 0; i < mine->count; ++i)
        if (mine->slots[i].record == result) {
            *value = mine->slots[i].value;
            return RC_SUCCESS;
        }
    VALUE *made = nullptr;
    RC rc = makeInlineValue(result, &made);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    AskedValues::Slot &slot = mine->slots[mine->next];
    if (slot.value && ValueDestroy(slot.value) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(slot.value, "ValueDestroy");
    slot = {result, made};
    mine->next = (mine->next + 1) % kAskedValues;
    mine->count = std::min(mine->count + 1, kAskedValues);
    *value = made;
    return RC_SUCCESS;
}

/* Drops the values made for record when a thread asked for it (the last reference frees them);
** every record for null. */
RC forgetAsked(RESULTS *owner, const RESULT *record)
{
    std::lock_guard<std::mutex> held(owner->askedLock);
    RC first = RC_SUCCESS;
    for (const std::unique_ptr<AskedValues> &kept : owner->asked)
        for (uint32_t i = 0; i < kept->count; ++i) {
            AskedValues::Slot &slot = kept->slots[i];
            if (!slot.value || (record && slot.record != record))
                continue;
            if (RC rc = ValueDestroy(slot.value); rc != RC_SUCCESS && first == RC_SUCCESS)
                first = TRACE_RC(rc);
            slot = {};
        }
    return first;
}

/* The value of an attached record for a look-up (borrowed; null for none): one it holds, else
** its inline value lent in the collection's value for look-ups, valid until the next look-up
** (a reference taken to it keeps it). */
RC heldValue(RESULT *result, VALUE **value)
{
    *value = nullptr;
    if (!holdsValue(result))
        return RC_SUCCESS;
    if (!result->inlineValue) {
        *value = result->value;
        return RC_SUCCESS;
    }
    RESULTS *owner = ownerOf(result);
    if (!owner) {
        RC rc = keptValue(result, value);
        return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
    }
    VALUE *&lent = owner->lent;
    VALUE_TYPE type = VALUE_NONE;
    uint64_t bits = 0;
    uint32_t validBits = 0;
    if (inlineNumber(result) && lent && !ValueQueryShared(lent) &&
        ValueQueryPlainNumber(lent, &type, &bits, &validBits)) {
        ValueSetPlainNumber(lent, inlineType(result), result->number, inlineValidBits(result));
    } else {
        VALUE *made = nullptr;
        RC rc = makeInlineValue(result, &made);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        if (lent && ValueDestroy(lent) != RC_SUCCESS)
            TRACE_DESTROY_FAILED(lent, "ValueDestroy");
        lent = made;
    }
    *value = lent;
    return RC_SUCCESS;
}

/* Takes a reference to an element or mask. */
void holdDefinition(void *definition, bool mask)
{
    MASK *heldMask = nullptr;
    STRUCTURE_ELEMENT *heldElement = nullptr;
    if (mask)
        MaskCreateReference(&heldMask, static_cast<MASK *>(definition));
    else
        StructureElementCreateReference(&heldElement, static_cast<STRUCTURE_ELEMENT *>(definition));
}

RC releaseDefinition(void *definition, bool mask)
{
    return mask ? MaskDestroy(static_cast<MASK *>(definition))
                : StructureElementDestroy(static_cast<STRUCTURE_ELEMENT *>(definition));
}

/* Releases what the record holds, then the record. The first failure is returned. */
RC releaseRecord(RESULT *result)
{
    RC first = RC_SUCCESS;
    auto keep = [&first](RC rc) {
        if (rc != RC_SUCCESS && first == RC_SUCCESS)
            first = TRACE_RC(rc);
    };
    if (Branch *branch = findBranch(result)) {
        if (branch->name)
            keep(StringDestroy(branch->name));
        if (branch->view)
            keep(ByteViewDestroy(branch->view));
        dropBranch(result);
    }
    if (result->chunkView)
        keep(releaseChunkView(result));
    if (result->holdsDefinition && result->type == RESULT_STRUCTURE_START_TYPE)
        keep(StructureDestroy(static_cast<HSTRUCTURE>(definitionOf(result))));
    else if (result->holdsDefinition)
        keep(releaseDefinition(definitionOf(result), result->type == RESULT_MASK_TYPE));
    if (holdsValue(result) && result->value && !result->inlineValue)
        keep(ValueDestroy(result->value));
    if (RESULTS *owner = result->inArena ? chunkOf(result)->owner : nullptr;
        owner && owner->anyAsked && holdsValue(result))
        keep(forgetAsked(owner, result));
    releaseMemory(result);
    return first;
}

/* Drops one reference; the last releases the record. */
RC dropReference(RESULT *result)
{
    if (--result->references > 0)
        return RC_SUCCESS;
    const Branch *branch = findBranch(result);
    if (branch && branch->release) {
        RC rc = branch->release(branch->wrapper);
        if (rc != RC_SUCCESS) {
            result->references = 1; /* kept for another try */
            return TRACE_RC(rc);
        }
    }
    RC rc = releaseRecord(result);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* ---- Lengths ---------------------------------------------------------------------------- */

/* Grows structure start by bits, and its parent while the one just grown is linked. */
void addLength(RESULT *structure, int64_t bits)
{
    for (RESULT *s = structure; s; s = s->linked ? parentOf(s) : nullptr)
        s->content += bits;
}

/* addLength for the open structure at level, whose parents are the open ones below it. */
void addOpenLength(RESULTS *results, size_t level, int64_t bits)
{
    for (size_t at = level + 1; at-- > 0;) {
        RESULT *s = results->open[at].record;
        s->content += bits;
        if (!s->linked)
            break;
    }
}

/* Grows the innermost open structure by bits; its linked parents grow when their lengths are
** next asked for or the innermost changes (settleLengths). */
inline void addInnermostLength(RESULTS *results, int64_t bits)
{
    RESULT *innermost = results->open.back().record;
    innermost->content += bits;
    if (innermost->linked && results->open.size() > 1)
        results->pendingBits += bits;
}

/* Adds the bits the innermost open structure grew by to its linked parents. */
void settleLengths(RESULTS *results)
{
    if (results->pendingBits == 0)
        return;
    addOpenLength(results, results->open.size() - 2, results->pendingBits);
    results->pendingBits = 0;
}

/* ---- Structures ------------------------------------------------------------------------- */

/* The number of definition in the collection's definitions. May throw std::bad_alloc. */
uint32_t enterDefinition(RESULTS *results, void *definition)
{
    std::vector<void *> &entries = results->definitions->entries;
    entries.push_back(definition);
    return uint32_t(entries.size() - 1);
}

/* Files stack as the latest-result stack of the results whose definition is numbered number.
** May throw std::bad_alloc. */
void fileStack(RESULTS *results, uint32_t number, Latest *stack)
{
    if (results->stacks.size() <= number)
        results->stacks.resize(number + 1);
    results->stacks[number] = stack;
}

/* The latest-result stack of an attached result, or null. */
Latest *stackOf(const RESULTS *results, const RESULT *result)
{
    if (result->type == RESULT_STRUCTURE_END_TYPE || result->definition >= results->stacks.size())
        return nullptr;
    return results->stacks[result->definition];
}

/* The first place of key in a latest index of mask + 1 entries. */
size_t latestPlace(const void *key, size_t mask)
{
    return size_t(reinterpret_cast<uintptr_t>(key) * UINT64_C(0x9E3779B97F4A7C15) >> 32) & mask;
}

/* The latest-result stack of key, or null for none. */
inline Latest *findLatest(const RESULTS *results, const void *key)
{
    const auto *index = results->latestIndex.data();
    const size_t mask = results->latestMask;
    size_t at = latestPlace(key, mask);
    while (index[at].first != key && index[at].first)
        at = (at + 1) & mask;
    return index[at].second;
}

/* Enters entry, the stack of key, into a latest index with room for it. */
void indexLatest(std::vector<std::pair<const void *, Latest *>> &index, const void *key,
                 Latest *entry)
{
    const size_t mask = index.size() - 1;
    size_t at = latestPlace(key, mask);
    while (index[at].first)
        at = (at + 1) & mask;
    index[at] = {key, entry};
}

/* latestOf for a key without a stack. May throw std::bad_alloc. */
[[gnu::noinline]] Latest &latestFiled(RESULTS *results, const void *key)
{
    auto &index = results->latestIndex;
    if ((results->latestIndexed + 1) * 2 > index.size()) {
        std::vector<std::pair<const void *, Latest *>> larger(index.size() * 2);
        for (const auto &[filed, entry] : index)
            if (filed)
                indexLatest(larger, filed, entry);
        index.swap(larger);
        results->latestMask = index.size() - 1;
    }
    Latest &entry = results->latest[key];
    indexLatest(index, key, &entry);
    ++results->latestIndexed;
    return entry;
}

/* The latest-result stack of key, made on first use. Entries of latest are never erased while
** the collection lives, so they are indexed by address. May throw std::bad_alloc. */
inline Latest &latestOf(RESULTS *results, const void *key)
{
    Latest *entry = findLatest(results, key);
    return entry ? *entry : latestFiled(results, key);
}

/* knownStructure for a structure other than the last asked. May throw std::bad_alloc. */
[[gnu::noinline]] RC knownStructureFiled(RESULTS *results, HSTRUCTURE structure,
                                         const Known **known)
{
    auto entry = results->standsFor.find(structure);
    if (entry == results->standsFor.end()) {
        STRUCTURE_ELEMENT *element = nullptr;
        RC rc = StructureQueryReferencingElement(structure, &element);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        const uint32_t number = enterDefinition(results, structure);
        if (element)
            fileStack(results, number, &latestOf(results, element));
        entry = results->standsFor.emplace(structure, Known{element, number}).first;
        HSTRUCTURE held = nullptr; /* while the collection lives, as its elements are */
        rc = StructureCreateReference(&held, structure);
        if (rc != RC_SUCCESS) {
            results->standsFor.erase(entry);
            return TRACE_RC(rc);
        }
    }
    *known = &entry->second;
    results->lastKnown = {structure, *known};
    return RC_SUCCESS;
}

/* What the starts of a structure are filed under, asked once per structure; entries stay while
** the collection lives. May throw std::bad_alloc. */
inline RC knownStructure(RESULTS *results, HSTRUCTURE structure, const Known **known)
{
    if (results->lastKnown.first != structure)
        return knownStructureFiled(results, structure, known);
    *known = results->lastKnown.second;
    return RC_SUCCESS;
}

RC nameOfStructure(HSTRUCTURE structure, HSTRING *name)
{
    *name = nullptr;
    if (!structure)
        return RC_SUCCESS;
    RC rc = StructureQueryName(structure, name);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* The key of the latest-result stacks: the element or mask a result stands for, or null. */
const void *latestKey(const RESULTS *results, const RESULT *result)
{
    void *definition = definitionOf(result);
    if (holdsValue(result))
        return definition;
    if (result->type != RESULT_STRUCTURE_START_TYPE || !definition)
        return nullptr;
    auto entry = results->standsFor.find(definition);
    return entry != results->standsFor.end() ? entry->second.element : nullptr;
}

/* Files an element or mask under its name (UTF-8), for look-ups by name. May throw
** std::bad_alloc. */
void enterName(RESULTS *results, RESULT_TYPE type, void *definition)
{
    HSTRING name = nullptr;
    RC rc = type == RESULT_MASK_TYPE
                ? MaskQueryName(static_cast<MASK *>(definition), &name)
                : StructureElementQueryName(static_cast<STRUCTURE_ELEMENT *>(definition), &name);
    const char *text = rc == RC_SUCCESS && name ? StringGetUtf8String(name) : nullptr;
    if (text)
        results->named[text].push_back(definition);
}

/* ---- Adding ----------------------------------------------------------------------------- */

/* Enters id, of a result that starts at start, into the position index where its end does not
** take it; the entry it becomes the newest of, or kNoRecord. May throw std::bad_alloc before
** any change. */
[[gnu::noinline]] uint32_t enterPositionInside(PositionIndex &index, uint32_t id,
                                               uint64_t start)
{
    PositionIndex::Place place = index.locate(start);
    if (!place.found) {
        index.insert(place, id, start);
        return kNoRecord;
    }
    const uint32_t earlier = index.idAt(place);
    index.replace(place, id);
    return earlier;
}

/* Enters result, numbered id, into the position index: a new entry, or the newest of the
** results that start there, the earlier ones chained behind it. May throw std::bad_alloc before
** any change. */
[[gnu::always_inline]] inline void enterPosition(RESULTS *results, RESULT *result, uint32_t id)
{
    uint32_t earlier = kNoRecord;
    if (!results->positions.enterLast(id, result->start, &earlier))
        earlier = enterPositionInside(results->positions, id, result->start);
    result->sameStartId = earlier;
    ++result->references;
}

/* The first result of an element or mask: its number in the definitions and its name filed.
** May throw std::bad_alloc. */
[[gnu::noinline]] void fileFirstResult(RESULTS *results, RESULT_TYPE type, void *definition,
                                       Latest *stack)
{
    const uint32_t entered = enterDefinition(results, definition);
    enterName(results, type, definition);
    fileStack(results, entered, stack);
    stack->definition = entered;
}

/* The number of the definition of a new result and the latest-result stack it joins (null for
** none); the first result of an element or mask files it under its name. May throw
** std::bad_alloc. */
inline RC fileDefinition(RESULTS *results, RESULT_TYPE type, void *definition,
                         const RESULT *parent, uint32_t *number, Latest **latest)
{
    *number = 0;
    *latest = nullptr;
    if (type == RESULT_STRUCTURE_END_TYPE) {
        *number = parent->definition; /* its structure start's */
        return RC_SUCCESS;
    }
    if (!definition)
        return RC_SUCCESS;
    const void *key = definition;
    if (type == RESULT_STRUCTURE_START_TYPE) {
        const Known *known = nullptr;
        RC rc = knownStructure(results, static_cast<HSTRUCTURE>(definition), &known);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        *number = known->definition;
        if (!(key = known->element))
            return RC_SUCCESS;
    }
    Latest &stack = latestOf(results, key);
    if (type != RESULT_STRUCTURE_START_TYPE) {
        if (!stack.definition)
            fileFirstResult(results, type, definition, &stack);
        *number = stack.definition;
    }
    *latest = &stack;
    return RC_SUCCESS;
}

/* The collection's one reference to the element or mask of a result, taken with its first. */
[[gnu::noinline]] void holdLatestDefinition(Latest *latest, RESULT *result)
{
    const bool mask = result->type == RESULT_MASK_TYPE;
    holdDefinition(definitionOf(result), mask);
    latest->held = true;
    latest->mask = mask;
}

/* Attaches a record numbered id, made with its links under parent (may be null), to the
** parent's children, the index and the latest-result stack. May throw std::bad_alloc before
** any change. */
[[gnu::always_inline]] inline void attach(RESULTS *results, RESULT *result, uint32_t id,
                                          RESULT *parent, Latest *latest)
{
    std::vector<uint32_t> *siblings = nullptr;
    if (parent) { /* an open structure start or an element result */
        siblings = parent->type == RESULT_STRUCTURE_START_TYPE
                       ? &results->openChildren[size_t(parent->level)]
                       : &branchOf(parent)->children;
        reserveOne(*siblings);
    }
    enterPosition(results, result, id);
    if (siblings)
        siblings->push_back(id);
    if (latest) {
        latest->newest = result;
        latest->newestId = id;
        if (!latest->held && holdsValue(result))
            holdLatestDefinition(latest, result);
    }
}

/* Whether a result of this start and length, under parent, fits a record. */
bool fits(const RESULT *parent, uint64_t start, int64_t content)
{
    const int64_t limit = int64_t(kPositionLimit);
    return start < kPositionLimit && content > -limit && content < limit &&
           (content < 0 || start + uint64_t(content) < kPositionLimit) &&
           (!parent || parent->level < kMaxLevel);
}

/* What addResult makes: a result of type, of content bits from start, under parent (its
** record null for none), standing for definition. */
struct Addition {
    RESULT_TYPE type;
    Numbered parent;
    uint64_t start;
    int64_t content;
    void *definition;
    int32_t iteration;
    bool linked;
};

/* Makes a record of what and attaches it; its value (may be null) is kept, a plain number
** as a copy with copyValue; holds are taken by the caller after success. Inlined, so that each
** kind of result gets its own code. */
[[gnu::always_inline]] inline RC addResult(RESULTS *results, const Addition &what,
                                           BYTEVIEW *view, VALUE *value, bool copyValue,
                                           Numbered *added)
{
    RESULT *parent = what.parent.record;
    if (!fits(parent, what.start, what.content))
        return TRACE_RC(RC_OUT_OF_RANGE);
    uint32_t number = 0;
    Latest *latest = nullptr;
    RC rc = RC_SUCCESS;
    try {
        rc = fileDefinition(results, what.type, what.definition, parent, &number, &latest);
    } catch (const std::bad_alloc &) {
        rc = RC_OUT_OF_MEMORY;
    }
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    /* the tree's reference; the index takes one of its own */
    const NewRecord fields{what.type,
                           true,
                           what.start,
                           what.content,
                           number,
                           what.parent.id,
                           parent ? uint32_t(parent->level + 1) : 0,
                           latest ? latest->newestId : kNoRecord,
                           what.iteration,
                           what.linked};
    RESULT *result = nullptr;
    uint32_t id = 0;
    rc = makeRecord(results, fields, view, &result, &id);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    try {
        attach(results, result, id, parent, latest);
    } catch (const std::bad_alloc &) {
        releaseRecord(result);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    /* The value is held last, when nothing can fail any more; the element or mask is held by
    ** the collection. */
    *added = {result, id};
    if (value)
        keepValue(results, *added, value, copyValue);
    return RC_SUCCESS;
}

/* ---- Cutting ---------------------------------------------------------------------------- */

/* Takes result, numbered id, out of the position index, dropping the index's reference. */
RC leavePosition(RESULTS *results, RESULT *result, uint32_t id)
{
    PositionIndex &index = results->positions;
    PositionIndex::Place place = index.locate(result->start);
    if (!place.found)
        return TRACE_RC(RC_INCONSISTENT_STATE);
    const uint32_t head = index.idAt(place);
    if (head == id) {
        if (result->sameStartId != kNoRecord)
            index.replace(place, result->sameStartId);
        else
            index.erase(place);
    } else {
        RESULT *later = recordOf(results, head);
        while (later && later->sameStartId != id)
            later = sameStartOf(later);
        if (!later)
            return TRACE_RC(RC_INCONSISTENT_STATE);
        later->sameStartId = result->sameStartId;
    }
    result->sameStartId = kNoRecord;
    RC rc = dropReference(result);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* Removes the last child of an attached result. */
void popChild(RESULTS *results, RESULT *parent)
{
    if (parent->type != RESULT_STRUCTURE_START_TYPE) {
        findBranch(parent)->children.pop_back();
    } else if (isOpen(results, parent)) {
        results->openChildren[size_t(parent->level)].pop_back();
    } else if (parent->children.first + --parent->children.count + 1 == results->pool.size()) {
        results->pool.pop_back();
    } else {
        ++results->poolUnused;
    }
}

/* Moves the children of an open structure start to the end of the pool, which has room. */
void closeStructure(RESULTS *results, RESULT *structure)
{
    std::vector<uint32_t> &children = results->openChildren[size_t(structure->level)];
    structure->children = {uint32_t(results->pool.size()), uint32_t(children.size())};
    results->pool.append(children.data(), children.size());
    children.clear();
}

/* Rebuilds the pool without the entries that no range holds, when they are the most. */
void compactPool(RESULTS *results) noexcept
{
    if (results->poolUnused < 4096 || results->poolUnused * 2 < results->pool.size())
        return;
    ChunkedList<uint32_t> compact;
    try {
        compact.reserve(results->pool.size() - results->poolUnused);
    } catch (const std::bad_alloc &) {
        return;
    }
    for (uint32_t id = 0; id < results->next; ++id) {
        RESULT *r = attachedAt(results, id);
        if (!r || r->type != RESULT_STRUCTURE_START_TYPE || isOpen(results, r))
            continue;
        const uint32_t first = uint32_t(compact.size());
        for (uint32_t c = 0; c < r->children.count; ++c)
            compact.push_back(results->pool[r->children.first + c]);
        r->children.first = first;
    }
    results->pool.swap(compact);
    results->poolUnused = 0;
}

/* Undoes what the result added to its structures' lengths. */
void undoLengths(RESULT *result)
{
    RESULT *parent = parentOf(result);
    if (!parent)
        return;
    if (result->type == RESULT_STRUCTURE_ELEMENT_TYPE)
        addLength(parent, -result->content);
    if (result->type == RESULT_STRUCTURE_END_TYPE) {
        if (Branch *branch = findBranch(parent))
            branch->rest = 0;
        if (parent->linked)
            addLength(parentOf(parent), -result->content);
    }
}

/* Takes a result out that goes while something outside holds it: it keeps its own reference to
** its element or mask, which outlives the collection's hold, and a value of its own bytes. */
RC holdOwnDefinition(RESULT *result)
{
    const bool mask = result->type == RESULT_MASK_TYPE;
    void *definition = definitionOf(result);
    if (result->references <= 1)
        return RC_SUCCESS;
    if (definition && (mask || result->type == RESULT_STRUCTURE_ELEMENT_TYPE)) {
        holdDefinition(definition, mask);
        result->holdsDefinition = true;
    }
    HSTRUCTURE held = nullptr;
    if (definition && result->type == RESULT_STRUCTURE_START_TYPE) {
        RC rc = StructureCreateReference(&held, static_cast<HSTRUCTURE>(definition));
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        result->holdsDefinition = true;
    }
    RC rc = holdsValue(result) && inlineBytes(result) ? settleValue(result) : RC_SUCCESS;
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* Removes the newest attached result, numbered id: index, latest stack, parent, lengths, and
** the tree's reference. Structures stay in the open stack for their children's removal. */
RC detachNewest(RESULTS *results, RESULT *result, uint32_t id)
{
    RC rc = leavePosition(results, result, id);
    Latest *latest = stackOf(results, result);
    if (latest && latest->newestId == id) {
        latest->newestId = result->earlierId;
        latest->newest = recordOrNull(results, result->earlierId);
    }
    undoLengths(result);
    if (RESULT *parent = parentOf(result))
        popChild(results, parent); /* the newest child is the last */
    result->parentId = kNoRecord;
    result->attached = false;
    RC ownRc = holdOwnDefinition(result);
    if (rc == RC_SUCCESS)
        rc = ownRc;
    RC dropRc = dropReference(result);
    if (rc == RC_SUCCESS)
        rc = dropRc;
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* Takes a result out of a collection that goes as a whole: its index and tree references are
** dropped; one held outside is left as a cut leaves it, without parent, children or the
** lengths its descendants gave it. */
RC releaseFromWholeTree(RESULT *result)
{
    if (result->references == 2 && !result->hasBranch) {
        /* Held by the tree and the index alone: it goes with its chunk, left as it is once its
        ** value and its share of the view are released. */
        Chunk *chunk = chunkOf(result);
        --chunk->live;
        RC rc = result->chunkView ? dropViewShare(chunk) : RC_SUCCESS;
        if (holdsValue(result) && result->value && !result->inlineValue) {
            RC valueRc = ValueDestroy(result->value);
            if (rc == RC_SUCCESS)
                rc = valueRc;
        }
        return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
    }
    --result->references; /* the position index's */
    result->parentId = kNoRecord;
    result->attached = false;
    if (result->references > 1) {
        Branch *branch = findBranch(result);
        if (branch)
            branch->children.clear();
        if (result->type == RESULT_STRUCTURE_START_TYPE) {
            result->content = 0;
            if (branch)
                branch->rest = 0;
        }
        RC rc = holdOwnDefinition(result);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    RC rc = dropReference(result);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* The result that shows for an entry: the newest element starting there, else the newest end,
** else the newest result. */
RESULT *representative(RESULT *entry)
{
    for (RESULT *r = entry; r; r = sameStartOf(r))
        if (r->type == RESULT_STRUCTURE_ELEMENT_TYPE)
            return r;
    for (RESULT *r = entry; r; r = sameStartOf(r))
        if (r->type == RESULT_STRUCTURE_END_TYPE)
            return r;
    return entry;
}

bool covers(RESULT *entry, uint64_t position)
{
    for (RESULT *r = entry; r; r = sameStartOf(r))
        if (position < r->start + uint64_t(totalBits(r)))
            return true;
    return false;
}

/* The entry at position, else the last entry before it (*place, when there is one); true when
** that entry starts at or covers the position. */
bool entryAt(RESULTS *results, uint64_t position, PositionIndex::Place *place, bool *placed)
{
    PositionIndex::Place at = results->positions.locate(position);
    *placed = at.found || results->positions.previous(at, place);
    if (at.found)
        *place = at;
    return at.found || (*placed && covers(results->positions.at(*place), position));
}

/* The entry that starts at or covers position. */
bool entryAt(RESULTS *results, uint64_t position, PositionIndex::Place *place)
{
    bool placed = false;
    return entryAt(results, position, place, &placed);
}

} // namespace

#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                 \
    } while (0)

/* ---- Collection --------------------------------------------------------------------------- */

RC ResultsCreate(RESULTS **results)
{
    REQUIRE(results);
    assert(recordWordsMatchTheFields());
    RESULTS *made = nullptr;
    try {
        made = new RESULTS;
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    RC rc = RC_SUCCESS;
    try {
        made->open.reserve(1);
        made->openChildren.resize(1);
        Numbered root{};
        const Addition top{RESULT_STRUCTURE_START_TYPE, {nullptr, kNoRecord}, 0, 0, nullptr, 0,
                           false};
        rc = addResult(made, top, nullptr, nullptr, false, &root);
        if (rc == RC_SUCCESS) {
            made->root = root.record;
            made->open.push_back(root);
        }
    } catch (const std::bad_alloc &) {
        rc = RC_OUT_OF_MEMORY;
    }
    if (rc != RC_SUCCESS) {
        ResultsDestroy(made);
        return TRACE_RC(rc);
    }
    *results = made;
    return RC_SUCCESS;
}

RC ResultsCreateReference(RESULTS **reference, RESULTS *results)
{
    REQUIRE(reference && results);
    results->references.fetch_add(1, std::memory_order_relaxed);
    *reference = results;
    return RC_SUCCESS;
}

RC ResultsDestroy(RESULTS *results)
{
    REQUIRE(results);
    if (results->references.fetch_sub(1, std::memory_order_acq_rel) > 1)
        return RC_SUCCESS;
    RC first = RC_SUCCESS;
    auto keep = [&first](RC rc) {
        if (rc != RC_SUCCESS && first == RC_SUCCESS)
            first = TRACE_RC(rc);
    };
    keep(forgetAsked(results, nullptr));
    results->asked.clear();
    results->anyAsked = false;
    for (uint32_t id = 0, end = results->next; id < end;) { /* page by page */
        RESULT *r = recordOf(results, id);
        const uint32_t onPage = std::min(end - id, kPageRecords - id % kPageRecords);
        for (RESULT *last = r + onPage; r < last; ++r)
            if (r->references > 0 && r->attached)
                keep(releaseFromWholeTree(r));
        id += onPage;
    }
    if (results->array)
        keep(ByteArrayDestroy(results->array));
    for (BYTEARRAY *array : results->watched) {
        keep(ByteArrayRemoveChangeCallback(array, bytesWillChange, results));
        keep(ByteArrayDestroy(array));
    }
    for (const TextSource &source : results->textSources)
        keep(StringFactoryDestroy(source.factory));
    if (results->lent)
        keep(ValueDestroy(results->lent));
    for (const auto &[key, latest] : results->latest)
        if (latest.held)
            keep(releaseDefinition(const_cast<void *>(key), latest.mask));
    for (const auto &[structure, known] : results->standsFor)
        keep(StructureDestroy(static_cast<HSTRUCTURE>(const_cast<void *>(structure))));
    for (Chunk *chunk : results->chunks) {
        chunk->owner = nullptr;
        if (chunk->live == 0)
            freeChunk(chunk);
    }
    releaseDefinitions(results->definitions);
    delete results;
    return first;
}

RC ResultsSetByteArray(RESULTS *results, BYTEARRAY *array)
{
    REQUIRE(results);
    if (results->array == array)
        return RC_SUCCESS;
    BYTEARRAY *held = nullptr;
    if (array) {
        RC rc = ByteArrayCreateReference(&held, array);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (results->array) {
        RC rc = ByteArrayDestroy(results->array);
        if (rc != RC_SUCCESS)
            TRACE_DESTROY_FAILED(results->array, "ByteArrayDestroy");
    }
    results->array = held;
    return RC_SUCCESS;
}

RC ResultsQueryByteArray(RESULTS *results, BYTEARRAY **array)
{
    REQUIRE(results && array);
    *array = results->array;
    return RC_SUCCESS;
}

RC ResultsQueryRootResult(RESULTS *results, RESULT **root)
{
    REQUIRE(results && root);
    *root = results->root;
    return RC_SUCCESS;
}

RC ResultsQueryOpenStructureCount(RESULTS *results, int32_t *count)
{
    REQUIRE(results && count);
    const size_t open = results->open.size();
    const bool rootOpen = open > 0 && results->open.front().record == results->root;
    *count = rootOpen ? int32_t(open - 1) : int32_t(open);
    return RC_SUCCESS;
}

RC ResultsQueryCount(RESULTS *results, int32_t *count)
{
    REQUIRE(results && count);
    *count = results->root ? int32_t(childCountOf(results->root)) : 0;
    return RC_SUCCESS;
}

RC ResultsQueryResultCount(RESULTS *results, int32_t *count)
{
    REQUIRE(results && count);
    *count = results->positions.count();
    return RC_SUCCESS;
}

RC ResultsQueryResultByIndex(RESULTS *results, int32_t index, RESULT **result)
{
    REQUIRE(results && result);
    if (index < 0 || index >= results->positions.count())
        return TRACE_RC(RC_OUT_OF_RANGE);
    *result = representative(results->positions.at(results->positions.placeOf(index)));
    return RC_SUCCESS;
}

RC ResultsQueryResultByPosition(RESULTS *results, uint64_t position, RESULT **result,
                                int32_t *index, bool *found)
{
    REQUIRE(results && result);
    PositionIndex::Place place;
    bool placed = false;
    bool hit = entryAt(results, position, &place, &placed);
    if (hit)
        *result = representative(results->positions.at(place));
    if (index)
        *index = placed ? results->positions.indexOf(place) : 0;
    if (found)
        *found = hit;
    return RC_SUCCESS;
}

RC ResultsQueryResultStack(RESULTS *results, uint64_t position, DYNAMIC_ARRAY *stack,
                           DYNAMIC_ARRAY *indexes)
{
    REQUIRE(results && stack);
    stack->cUsedEntries = 0;
    if (indexes)
        indexes->cUsedEntries = 0;
    PositionIndex::Place place;
    if (!results->root || !entryAt(results, position, &place))
        return RC_SUCCESS;
    int32_t depth = 0;
    RESULT *innermost = representative(results->positions.at(place));
    for (RESULT *r = innermost; r && r != results->root; r = parentOf(r))
        ++depth;
    void *added = nullptr;
    RC rc = DynamicArrayAdd(stack, depth, &added);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    void *addedIndexes = nullptr;
    if (indexes && (rc = DynamicArrayAdd(indexes, depth, &addedIndexes)) != RC_SUCCESS) {
        stack->cUsedEntries = 0;
        return TRACE_RC(rc);
    }
    int32_t slot = depth;
    for (RESULT *r = innermost; slot > 0; r = parentOf(r)) {
        --slot;
        static_cast<RESULT **>(added)[slot] = r;
        if (addedIndexes)
            static_cast<int32_t *>(addedIndexes)[slot] = indexOf(r);
    }
    return RC_SUCCESS;
}

RC ResultsQueryElementsInRange(RESULTS *results, const BYTEARRAYRANGE *range,
                               DYNAMIC_ARRAY *elements)
{
    REQUIRE(results && range && elements);
    PositionIndex::Place place;
    if (!entryAt(results, range->Pos * 8, &place))
        return RC_SUCCESS;
    const uint64_t end = (range->Pos + range->Length) * 8;
    uint64_t skipUntil = 0; /* the end of the last structure reported */
    std::vector<RESULT *> members; /* of one start, oldest first */
    do {
        RESULT *entry = results->positions.at(place);
        if (entry->start >= end)
            break;
        members.clear();
        try {
            for (RESULT *r = entry; r; r = sameStartOf(r))
                members.push_back(r);
        } catch (const std::bad_alloc &) {
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        for (auto m = members.rbegin(); m != members.rend(); ++m) {
            RESULT *r = *m;
            void *element = nullptr;
            if (r->start < skipUntil)
                continue;
            if (r->type == RESULT_STRUCTURE_ELEMENT_TYPE)
                element = definitionOf(r);
            if (r->type == RESULT_STRUCTURE_START_TYPE &&
                (element = const_cast<void *>(latestKey(results, r))))
                skipUntil = r->start + uint64_t(totalBits(r));
            if (!element)
                continue;
            void *added = nullptr;
            RC rc = DynamicArrayAdd(elements, 1, &added);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
            *static_cast<void **>(added) = element;
        }
    } while (results->positions.next(place, &place));
    return RC_SUCCESS;
}

RC ResultsQueryResultByElement(RESULTS *results, STRUCTURE_ELEMENT *element, RESULT **result)
{
    REQUIRE(results && result);
    const Latest *latest = findLatest(results, element);
    *result = latest ? latest->newest : nullptr;
    return RC_SUCCESS;
}

const RESULT *ResultsFindResultByName(RESULTS *results, const std::string &name)
{
    auto &[lastName, keys] = results->lastNamed; /* entries stay while the collection lives */
    if (!lastName || *lastName != name) {
        auto named = results->named.find(name);
        if (named == results->named.end())
            return nullptr;
        results->lastNamed = {&named->first, &named->second};
    }
    const Latest *latest = nullptr;
    for (const void *key : *keys) {
        const Latest *stack = findLatest(results, key);
        if (stack && stack->newest && (!latest || stack->newestId > latest->newestId))
            latest = stack;
    }
    return latest ? latest->newest : nullptr;
}

RC ResultsFindValueByName(RESULTS *results, const char *name, VALUE **value, bool *found)
{
    REQUIRE(results && name);
    const RESULT *latest = nullptr;
    try {
        latest = ResultsFindResultByName(results, name);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    if (value) {
        *value = nullptr;
        RC rc = latest ? heldValue(const_cast<RESULT *>(latest), value) : RC_SUCCESS;
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (found)
        *found = latest != nullptr;
    return RC_SUCCESS;
}

RC ResultsQueryPrev(RESULTS *results, RESULT *result, RESULT **previous, bool *found)
{
    REQUIRE(results && previous && found);
    REQUIRE(!result || ownerOf(result) == results);
    *previous = attachedBefore(results, result ? idOf(result) : results->next);
    *found = *previous != nullptr;
    return RC_SUCCESS;
}

RC ResultsQueryResultsByPath(RESULTS *results, HSTRING path)
{
    REQUIRE(results && path);
    STRINGTOKENIZER *tokenizer = nullptr;
    RC rc = StringTokenizerCreate(&tokenizer, path, "/");
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HSTRING part = nullptr;
    do
        rc = StringTokenizerQueryNext(tokenizer, &part);
    while (rc == RC_SUCCESS && part);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    RC destroyRc = StringTokenizerDestroy(tokenizer);
    if (rc == RC_SUCCESS)
        rc = destroyRc;
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* ---- Adding ----------------------------------------------------------------------------- */

RC ResultsAddStructureStart(RESULTS *results, BYTEVIEW *view, HSTRUCTURE structure,
                            uint64_t start, int32_t iteration, HSTRING name, bool linked,
                            RESULT **result)
{
    REQUIRE(results);
    settleLengths(results);
    const Numbered parent = results->open.empty() ? Numbered{nullptr, kNoRecord}
                                                  : results->open.back();
    if (linked && start == 0 && parent.record)
        start = parent.record->start + uint64_t(parent.record->content);
    try {
        reserveOne(results->open);
        if (results->openChildren.size() <= results->open.size())
            results->openChildren.resize(results->open.size() + 1);
        if (results->running.size() <= results->open.size())
            results->running.resize(results->open.size() + 1);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    Numbered added{};
    RC rc = addResult(results,
                      {RESULT_STRUCTURE_START_TYPE, parent, start, 0, structure, iteration, linked},
                      view, nullptr, false, &added);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    try { /* a start of a kind that is counted is noted */
        if (parent.record && !results->running[size_t(parent.record->level)].empty()) {
            const size_t level = size_t(parent.record->level);
            const auto counted = results->running[level].find({structure, name});
            if (counted != results->running[level].end())
                counted->second.push_back(
                    {iteration, results->openChildren[level].size() - 1, added.id});
        }
        if (!results->running[size_t(added.record->level)].empty())
            results->running[size_t(added.record->level)].clear();
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    results->open.push_back(added);
    if (result)
        *result = added.record;
    if (!name)
        return RC_SUCCESS;
    try {
        rc = holdName(added.record, name);
    } catch (const std::bad_alloc &) {
        rc = RC_OUT_OF_MEMORY;
    }
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultsQueryRunningIteration(RESULTS *results, HSTRUCTURE structure, HSTRING name,
                                int32_t *iteration)
{
    REQUIRE(results && iteration);
    *iteration = 0;
    if (results->open.empty())
        return RC_SUCCESS;
    const size_t level = size_t(results->open.back().record->level);
    if (level >= results->running.size())
        return RC_SUCCESS;
    std::vector<RunningStart> *counted = nullptr;
    try { /* from now on the starts of this kind are noted */
        counted = &results->running[level][{structure, name}];
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    const std::vector<uint32_t> &children = results->openChildren[level];
    std::vector<RunningStart> &starts = *counted;
    while (!starts.empty()) { /* the latest that no cut removed */
        const RunningStart &latest = starts.back();
        const RESULT *child = latest.place < children.size() && children[latest.place] == latest.id
                                  ? recordOf(results, latest.id)
                                  : nullptr;
        if (child && child->type == RESULT_STRUCTURE_START_TYPE &&
            definitionOf(child) == structure && nameOf(child) == name) {
            *iteration = latest.iteration + 1;
            break;
        }
        starts.pop_back();
    }
    return RC_SUCCESS;
}

/* An element result under the open structure; a plain number value kept as a copy with
** copyValue. */
[[gnu::always_inline]] static inline RC addElement(RESULTS *results, BYTEVIEW *view,
                                                   STRUCTURE_ELEMENT *element, int64_t length,
                                                   int32_t iteration, VALUE *value,
                                                   bool copyValue, Numbered *added)
{
    REQUIRE(results);
    if (results->open.empty())
        return TRACE_RC(RC_WRONG_CONTEXT);
    const Numbered parent = results->open.back();
    const uint64_t start = parent.record->start + uint64_t(parent.record->content);
    RC rc = addResult(results,
                      {RESULT_STRUCTURE_ELEMENT_TYPE, parent, start, length, element, iteration,
                       false},
                      view, value, copyValue, added);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    addInnermostLength(results, length);
    return RC_SUCCESS;
}

/* addElement handing out the result in *result (may be null). */
static RC addElementHandedOut(RESULTS *results, BYTEVIEW *view, STRUCTURE_ELEMENT *element,
                              int64_t length, int32_t iteration, VALUE *value, bool copyValue,
                              RESULT **result)
{
    Numbered added{};
    RC rc = addElement(results, view, element, length, iteration, value, copyValue, &added);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (result)
        *result = added.record;
    return RC_SUCCESS;
}

RC ResultsAddStructureElement(RESULTS *results, BYTEVIEW *view, STRUCTURE_ELEMENT *element,
                              int64_t length, int32_t iteration, VALUE *value, RESULT **result)
{
    RC rc = addElementHandedOut(results, view, element, length, iteration, value, false, result);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultsAddStructureElementCopy(RESULTS *results, BYTEVIEW *view, STRUCTURE_ELEMENT *element,
                                  int64_t length, int32_t iteration, VALUE *value,
                                  RESULT **result)
{
    RC rc = addElementHandedOut(results, view, element, length, iteration, value, true, result);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultsAddStructureElementMask(RESULTS *results, BYTEVIEW *view, MASK *mask, VALUE *value)
{
    REQUIRE(results);
    if (results->open.empty())
        return TRACE_RC(RC_WRONG_CONTEXT);
    /* Masks go under the element before them: after a mask, that mask's parent. */
    RESULT *last = attachedBefore(results, results->next);
    RESULT *element = last && last->type == RESULT_MASK_TYPE ? parentOf(last) : last;
    if (!element || element->type != RESULT_STRUCTURE_ELEMENT_TYPE)
        return TRACE_RC(RC_INVALID_CONTEXT);
    Numbered added{};
    RC rc = addResult(results,
                      {RESULT_MASK_TYPE, {element, idOf(element)}, element->start,
                       element->content, mask, 0, false},
                      view, value, false, &added);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultsAddStructureEnd(RESULTS *results, BYTEVIEW *view, uint64_t end, RESULT **result)
{
    REQUIRE(results);
    if (results->open.empty())
        return TRACE_RC(RC_WRONG_CONTEXT);
    settleLengths(results);
    const Numbered structure = results->open.back();
    RESULT *closed = structure.record;
    const uint64_t contentEnd = closed->start + uint64_t(closed->content);
    Numbered added{};
    try {
        results->pool.reserve(results->openChildren[size_t(closed->level)].size() + 1);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    if (end > contentEnd) {
        const int64_t rest = int64_t(end - contentEnd);
        RC rc = addResult(results,
                          {RESULT_STRUCTURE_END_TYPE, structure, contentEnd, rest, nullptr, 0,
                           false},
                          view, nullptr, false, &added);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        try {
            branchOf(closed)->rest = rest;
        } catch (const std::bad_alloc &) {
            detachNewest(results, added.record, added.id);
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        if (closed->linked && results->open.size() > 1)
            addOpenLength(results, results->open.size() - 2, rest);
    }
    closeStructure(results, closed);
    results->open.pop_back();
    if (result)
        *result = added.record;
    return RC_SUCCESS;
}

RC ResultsProcess(RESULTS *results, FNPROCESS_RESULT process, void *context, bool final)
{
    REQUIRE(results);
    int32_t children = 0;
    ResultsQueryCount(results, &children);
    if (!process || children == 0 || (!final && uint32_t(children) < kBatchThreshold))
        return RC_SUCCESS;
    for (; results->passed < results->next; ++results->passed) {
        RESULT *r = attachedAt(results, results->passed);
        RC rc = r ? process(r, context) : RC_SUCCESS;
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            if (!final)
                return rc;
            break;
        }
    }
    if (!final)
        return RC_SUCCESS;
    results->passed = 0;
    RC rc = process(nullptr, context);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultsCut(RESULTS *results, RESULT *result)
{
    REQUIRE(results);
    REQUIRE(!result || ownerOf(result) == results);
    settleLengths(results);
    uint32_t keep = results->next; /* the first number that goes */
    if (result)
        keep = idOf(result);
    else if (RESULT *firstResult = attachedFrom(results, 0)) /* all but the first go */
        keep = idOf(firstResult) + 1;
    const bool rootGoes = results->root && idOf(results->root) >= keep;
    results->passed = std::min(results->passed, keep);
    RC first = RC_SUCCESS;
    for (uint32_t id = results->next; id-- > keep;) {
        RESULT *r = attachedAt(results, id);
        RC rc = r ? detachNewest(results, r, id) : RC_SUCCESS;
        if (rc != RC_SUCCESS && first == RC_SUCCESS)
            first = TRACE_RC(rc);
    }
    results->next = std::min(results->next, keep);
    while (!results->open.empty() && results->open.back().id >= keep)
        results->open.pop_back();
    compactPool(results);
    if (rootGoes)
        results->root = nullptr;
    return first;
}

/* ---- Single results ------------------------------------------------------------------------ */

RC ResultCreate(RESULT **result, RESULTS *results, RESULT_TYPE type, BYTEVIEW *view)
{
    REQUIRE(result);
    uint32_t id = 0;
    RC rc = makeRecord(results, NewRecord{type}, view, result, &id);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultCreateReference(RESULT **reference, RESULT *result)
{
    REQUIRE(reference && result);
    ++result->references;
    *reference = result;
    return RC_SUCCESS;
}

RC ResultDestroy(RESULT *result)
{
    if (!result)
        return RC_INVALID_PARAMETER;
    RC rc = dropReference(result);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultDestroyCallback(void *result)
{
    RC rc = ResultDestroy(static_cast<RESULT *>(result));
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

#define QUERY_FIELD(out, expression)                                                               \
    do {                                                                                           \
        REQUIRE(result && (out));                                                                  \
        *(out) = (expression);                                                                     \
        return RC_SUCCESS;                                                                         \
    } while (0)

RC ResultQueryType(RESULT *result, RESULT_TYPE *type) { QUERY_FIELD(type, result->type); }
RC ResultQueryLevel(RESULT *result, int32_t *level) { QUERY_FIELD(level, result->level); }
RC ResultQueryIndex(RESULT *result, int32_t *index) { QUERY_FIELD(index, indexOf(result)); }
RC ResultQueryParent(RESULT *result, RESULT **parent) { QUERY_FIELD(parent, parentOf(result)); }
RC ResultQueryStartBits(RESULT *result, uint64_t *start) { QUERY_FIELD(start, result->start); }
RC ResultQueryStart(RESULT *result, uint64_t *start) { QUERY_FIELD(start, result->start / 8); }
RC ResultQueryLengthBits(RESULT *result, int64_t *length)
{
    QUERY_FIELD(length, totalBits(result));
}
RC ResultQueryLength(RESULT *result, int64_t *length)
{
    QUERY_FIELD(length, (totalBits(result) + 7) / 8);
}
RC ResultQueryOffsetBits(RESULT *result, int64_t *offset)
{
    const RESULT *parent = result ? parentOf(result) : nullptr;
    QUERY_FIELD(offset, int64_t(result->start - (parent ? parent->start : 0)));
}
RC ResultQueryChildCount(RESULT *result, int32_t *count)
{
    QUERY_FIELD(count, int32_t(childCountOf(result)));
}
RC ResultQueryByteView(RESULT *result, BYTEVIEW **view) { QUERY_FIELD(view, viewOf(result)); }
RC ResultQueryResults(RESULT *result, RESULTS **results) { QUERY_FIELD(results, ownerOf(result)); }
RC ResultQueryWrapper(RESULT *result, void **wrapper)
{
    const Branch *branch = result ? findBranch(result) : nullptr;
    QUERY_FIELD(wrapper, branch ? branch->wrapper : nullptr);
}

RC ResultQueryIteration(RESULT *result, int32_t *iteration, bool *single)
{
    REQUIRE(result && iteration);
    *iteration = result->iteration;
    if (!single)
        return RC_SUCCESS;
    const RESULTS *owner = ownerOf(result);
    const RESULT *next = owner ? attachedFrom(owner, idOf(result) + 1) : nullptr;
    *single = result->iteration == 0 &&
              (!next || next->level != result->level || next->iteration == 0);
    return RC_SUCCESS;
}

RC ResultQueryChildByIndex(RESULT *result, int32_t index, RESULT **child)
{
    int32_t count = 0;
    REQUIRE(child && ResultQueryChildCount(result, &count) == RC_SUCCESS);
    REQUIRE(index >= 0 && index < count);
    *child = childAt(result, size_t(index));
    return RC_SUCCESS;
}

RC ResultQueryChildIndexByOffset(RESULT *result, uint64_t position, int32_t *index, bool *found)
{
    REQUIRE(result && index && found);
    *found = false;
    const size_t count = childCountOf(result);
    for (size_t c = 0; c < count; ++c) {
        const RESULT *child = childAt(result, c);
        if (child->start / 8 + uint64_t(totalBits(child) + 7) / 8 > position) {
            *index = int32_t(c);
            *found = true;
            break;
        }
    }
    return RC_SUCCESS;
}

RC ResultQueryName(RESULT *result, HSTRING *name)
{
    REQUIRE(result && name);
    *name = nullptr;
    if (HSTRING own = nameOf(result)) {
        *name = own;
        return RC_SUCCESS;
    }
    RC rc = RC_SUCCESS;
    switch (result->type) {
    case RESULT_STRUCTURE_START_TYPE:
    case RESULT_STRUCTURE_END_TYPE:
        rc = nameOfStructure(static_cast<HSTRUCTURE>(definitionOf(result)), name);
        break;
    case RESULT_STRUCTURE_ELEMENT_TYPE:
        if (definitionOf(result))
            rc = StructureElementQueryName(static_cast<STRUCTURE_ELEMENT *>(definitionOf(result)), name);
        break;
    case RESULT_MASK_TYPE:
        if (definitionOf(result))
            rc = MaskQueryName(static_cast<MASK *>(definitionOf(result)), name);
        break;
    default:
        break;
    }
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultQueryStructure(RESULT *result, HSTRUCTURE *structure, int32_t *iteration)
{
    REQUIRE(result);
    if (result->type != RESULT_STRUCTURE_START_TYPE && result->type != RESULT_STRUCTURE_END_TYPE)
        return RC_INVALID_CONTEXT;
    if (structure)
        *structure = static_cast<HSTRUCTURE>(definitionOf(result));
    if (iteration)
        *iteration = result->iteration;
    return RC_SUCCESS;
}

RC ResultQueryStructureElement(RESULT *result, STRUCTURE_ELEMENT **element, VALUE **value,
                               int32_t *iteration)
{
    REQUIRE(result && element && result->type == RESULT_STRUCTURE_ELEMENT_TYPE);
    *element = static_cast<STRUCTURE_ELEMENT *>(definitionOf(result));
    if (value) {
        RC rc = keptValue(result, value);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (iteration)
        *iteration = result->iteration;
    return RC_SUCCESS;
}

RC ResultQueryMask(RESULT *result, MASK **mask)
{
    REQUIRE(result);
    if (result->type != RESULT_MASK_TYPE)
        return RC_INVALID_CONTEXT;
    if (mask)
        *mask = static_cast<MASK *>(definitionOf(result));
    return RC_SUCCESS;
}

RC ResultSetValue(RESULT *result, VALUE *value)
{
    REQUIRE(result && result->type == RESULT_STRUCTURE_ELEMENT_TYPE);
    if (result->inlineValue) {
        result->inlineValue = false;
        result->value = nullptr;
    }
    if (value == result->value)
        return RC_SUCCESS;
    VALUE *held = nullptr;
    RC rc = value ? ValueCreateReference(&held, value) : RC_SUCCESS;
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (result->value && (rc = ValueDestroy(result->value)) != RC_SUCCESS)
        TRACE_DESTROY_FAILED(result->value, "ValueDestroy");
    result->value = held;
    return RC_SUCCESS;
}

RC ResultQueryHeldValue(RESULT *result, VALUE **value)
{
    *value = nullptr;
    const bool holds =
        result->type == RESULT_STRUCTURE_ELEMENT_TYPE || result->type == RESULT_MASK_TYPE;
    if (!holds)
        return RC_SUCCESS;
    RESULTS *owner = result->inlineValue ? ownerOf(result) : nullptr;
    RC rc = owner ? askedValue(owner, result, value) : keptValue(result, value);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

bool ResultQueryInlineNumber(const RESULT *result, VALUE_TYPE *type, uint64_t *bits,
                             uint32_t *validBits)
{
    if (!holdsValue(result) || !inlineNumber(result))
        return false;
    *type = inlineType(result);
    *bits = result->number;
    *validBits = inlineValidBits(result);
    return true;
}

void ResultQueryFacts(const RESULT *result, ResultFacts *facts)
{
    *facts = {RESULT_TYPE(result->type), int32_t(result->level), result->iteration,
              uint64_t(result->start), definitionOf(result), nameOf(result),
              childCountOf(result) > 0};
}

RC ResultQueryValueReference(RESULT *result, VALUE **value)
{
    *value = nullptr;
    const bool holds =
        result->type == RESULT_STRUCTURE_ELEMENT_TYPE || result->type == RESULT_MASK_TYPE;
    RC rc = RC_SUCCESS;
    if (holds && result->inlineValue)
        rc = makeInlineValue(result, value);
    else if (holds && result->value)
        rc = ValueCreateReference(value, result->value);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultSetWrapper(RESULT *result, void *wrapper, FNWRAPPERRELEASE release)
{
    REQUIRE(result);
    Branch *branch = nullptr;
    try {
        branch = branchOf(result);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    branch->wrapper = wrapper;
    branch->release = release;
    return RC_SUCCESS;
}

/* ---- Element results without a value (the mapper's read path) ---------------------------- */

RC ResultsAddStructureElementInline(RESULTS *results, BYTEVIEW *view, STRUCTURE_ELEMENT *element,
                                    int64_t length, int32_t iteration,
                                    const RESULT_INLINE_VALUE &value)
{
    Numbered added{};
    RC rc = addElement(results, view, element, length, iteration, nullptr, false, &added);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    RESULT *record = added.record;
    uint64_t source = 0;
    switch (value.kind) {
    case RESULT_INLINE_VALUE::NUMBER:
        keepNumber(record, value.type, value.number, value.validBits);
        return RC_SUCCESS;
    case RESULT_INLINE_VALUE::BYTES:
        keepOwnBytes(results, added, kBytesTag, 0);
        if (watchOwnBytes(results, record))
            return RC_SUCCESS;
        rc = settleValue(record); /* bytes nobody watches: their value made now */
        break;
    case RESULT_INLINE_VALUE::TEXT:
        if (textSourceOf(results, value.factory, value.encoding, 0, &source) &&
            watchOwnBytes(results, record)) {
            keepOwnBytes(results, added, kTextTag, source);
            return RC_SUCCESS;
        }
        rc = StringValueFromBytes(&record->value, view, record->start / 8,
                                  uint64_t(record->content) / 8, value.factory, value.encoding);
        break;
    }
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}
