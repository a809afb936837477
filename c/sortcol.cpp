/*
** sortcol: the sorted collection.
**
** The pairs live in one vector in index order. Look-ups compare with the last pair first, so
** keys added in ascending order cost one comparison each, then search binary.
*/
#include "sortcol.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <new>
#include <vector>

#include "trace.h"

// Keeps key/value pairs in a vector ordered by the creator's compare callback, so a key is found
// by binary search and an index is simply a position in the vector. Keyed operations go through
// findKey, whose result serves both as the match and as the place to insert. Pairs that are
// replaced, deleted or emptied pass through destroyEntry before their slot is reused or dropped,
// while moving pairs to another collection skips it. Insertion by position trusts the caller's
// order, and a wrong position makes later searches miss keys.
static const char kSource[] = "c/sortcol";

namespace {

struct Entry {
    void *key;
    void *value;
};

} // namespace

// The compare callback has no null check and is needed as soon as a key is looked up in a
// collection that holds pairs; each destroy callback may be null and is then skipped.
struct _SORTCOL {
    int32_t references = 1;
    FNCOMPARE compare = nullptr;
    FNDESTROY destroyKey = nullptr;
    FNDESTROY destroyValue = nullptr;
    std::vector<Entry> entries;
};

namespace {

struct Lookup {
    bool found;
    int index; /* the pair found, else where the key belongs */
};

int count(const SORTCOL *sortcol)
{
    return int(sortcol->entries.size());
}

/* Compares with the last pair first; then a binary search whose first probe is the last
** index when the key orders before it. */
Lookup findKey(const SORTCOL *sortcol, const void *key)
{
    const int n = count(sortcol);
    if (n == 0)
        return {false, 0};
    int last = sortcol->compare(key, sortcol->entries[n - 1].key);
    if (last > 0)
        return {false, n};
    if (last == 0)
        return {true, n - 1};
    // With keys 10, 20, 30, 40, 50 and 25 sought, the probes are index 4 (before), 2 (before), 1
    // (after) and 2 again (before). The next probe would be 2 once more, so the search ends with
    // insertion index 2.
    int low = 0, high = n - 1, probe = n - 1;
    for (;;) {
        int order = sortcol->compare(key, sortcol->entries[probe].key);
        if (order == 0)
            return {true, probe};
        // high is an index whose key is known to order after the sought one, so it stays in the
        // range as a possible insertion point; low moves past the probe because that key orders
        // before.
        if (order > 0)
            low = probe + 1;
        else
            high = probe;
        int next = (low + high) / 2;
        // A repeated probe means the range has shrunk to one index. low can pass high only if
        // compare contradicts an earlier answer, and the test then still ends the loop.
        if (next == probe || low > high)
            return {false, order > 0 ? probe + 1 : probe};
        probe = next;
    }
}

/* The key's callback, then the value's; the first failure is returned. */
RC destroyEntry(const SORTCOL *sortcol, const Entry &entry)
{
    // A failing key callback returns before the value's callback has run.
    if (sortcol->destroyKey) {
        RC rc = sortcol->destroyKey(entry.key);
        if (rc != 0)
            return TRACE_RC(rc);
    }
    if (sortcol->destroyValue) {
        RC rc = sortcol->destroyValue(entry.value);
        if (rc != 0)
            return TRACE_RC(rc);
    }
    return 0;
}

} // namespace

RC SortColCreate(SORTCOL **sortcol, FNCOMPARE compare, FNDESTROY destroyKey,
                 FNDESTROY destroyValue)
{
    SORTCOL *made = new (std::nothrow) SORTCOL;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    made->compare = compare;
    made->destroyKey = destroyKey;
    made->destroyValue = destroyValue;
    *sortcol = made;
    return 0;
}

RC SortColCreateReference(SORTCOL **reference, SORTCOL *sortcol)
{
    if (!sortcol)
        return TRACE_RC(RC_INVALID_PARAMETER);
    sortcol->references++;
    *reference = sortcol;
    return 0;
}

RC SortColDestroy(SORTCOL *sortcol)
{
    if (!sortcol)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The count changes without a lock, so threads sharing a collection must serialize their calls
    // themselves.
    if (sortcol->references > 1) {
        sortcol->references--;
        return 0;
    }
    // On failure the last reference remains, but the pairs are already gone, so a second
    // SortColDestroy finds nothing to pass on and frees the collection.
    RC rc = SortColEmpty(sortcol);
    if (rc != 0)
        return TRACE_RC(rc);
    delete sortcol;
    return 0;
}

RC SortColEmpty(SORTCOL *sortcol)
{
    if (!sortcol)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = 0;
    // The callbacks run while the vector is being walked, so they must not add or remove pairs in
    // this collection.
    for (const Entry &entry : sortcol->entries) {
        rc = destroyEntry(sortcol, entry);
        if (rc != 0)
            break;
    }
    sortcol->entries.clear(); /* keeps the capacity */
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC SortColDump(SORTCOL *sortcol, FNDUMP dump, void *context)
{
    for (const Entry &entry : sortcol->entries) {
        RC rc = dump(entry.value, context);
        if (rc != 0)
            return TRACE_RC(rc);
    }
    return 0;
}

RC SortColQueryElementCount(SORTCOL *sortcol, int *n)
{
    *n = count(sortcol);
    return 0;
}

RC SortColQueryElementByIndex(SORTCOL *sortcol, int index, void **value)
{
    // An index equal to the count is refused too, so a caller may step upwards from 0 until this
    // code comes back.
    if (index < 0 || index >= count(sortcol))
        return RC_OUT_OF_RANGE;
    *value = sortcol->entries[size_t(index)].value;
    return 0;
}

RC SortColQueryElementByKey(SORTCOL *sortcol, const void *key, void **value, int *index,
                            bool *found)
{
    if (!sortcol)
        return TRACE_RC(RC_INVALID_PARAMETER);
    Lookup at = findKey(sortcol, key);
    *found = at.found;
    if (index)
        *index = at.index;
    if (at.found && value)
        *value = sortcol->entries[size_t(at.index)].value;
    return 0;
}

RC SortColInsertElement(SORTCOL *sortcol, void *key, void *value, int *index)
{
    Lookup at = findKey(sortcol, key);
    // A match keeps its position: the old pair goes to the callbacks first, then both pointers are
    // overwritten, the key included, since the old key may have been released. Without a match,
    // at.index is where the new pair keeps the order.
    if (at.found) {
        Entry &entry = sortcol->entries[size_t(at.index)];
        RC rc = destroyEntry(sortcol, entry);
        if (rc != 0)
            return TRACE_RC(rc);
        entry = {key, value};
    } else {
        RC rc = SortColInsertElementAtIndex(sortcol, at.index, key, value);
        if (rc != 0)
            return TRACE_RC(rc);
    }
    if (index)
        *index = at.index;
    return 0;
}

RC SortColAppendElement(SORTCOL *sortcol, void *key, void *value)
{
    RC rc = SortColInsertElementAtIndex(sortcol, count(sortcol), key, value);
    // Running out of room is the only failure the insertion reports, so the fixed code loses
    // nothing.
    return rc != 0 ? TRACE_RC(RC_OUT_OF_MEMORY) : 0;
}

RC SortColInsertElementAtIndex(SORTCOL *sortcol, int index, void *key, void *value)
{
    assert(index >= 0 && index <= count(sortcol));
    // Refuses growth beyond INT32_MAX pairs, so that count() can still give the size as an int.
    if (sortcol->entries.size() >= size_t(INT32_MAX))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    try {
        // Pairs from index on shift up by one, so indexes handed out earlier for them no longer
        // fit.
        sortcol->entries.insert(sortcol->entries.begin() + index, Entry{key, value});
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return 0;
}

RC SortColDeleteElementByKey(SORTCOL *sortcol, const void *key, int *index, bool *found)
{
    Lookup at = findKey(sortcol, key);
    if (found)
        *found = at.found;
    if (!at.found)
        return 0;
    // Written only for a match; a caller that passes no found flag cannot tell a missing key from
    // a deleted one by the return code.
    if (index)
        *index = at.index;
    RC rc = SortColDeleteElementByIndex(sortcol, at.index);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC SortColDeleteElementByIndex(SORTCOL *sortcol, int index)
{
    if (index < 0 || index >= count(sortcol))
        return TRACE_RC(RC_OUT_OF_RANGE);
    // The iterator stays in use across the callbacks, which therefore must not change this
    // collection. The pair is erased only after both have succeeded.
    auto at = sortcol->entries.begin() + index;
    RC rc = destroyEntry(sortcol, *at);
    if (rc != 0)
        return TRACE_RC(rc);
    sortcol->entries.erase(at);
    return 0;
}

RC SortColDeleteElementByValue(SORTCOL *sortcol, const void *value, int *index, bool *found)
{
    if (found)
        *found = false;
    // Compares the pointers themselves, not what they point to, and scans linearly because the
    // order follows the keys.
    auto match = std::find_if(sortcol->entries.begin(), sortcol->entries.end(),
                              [value](const Entry &entry) { return entry.value == value; });
    if (match == sortcol->entries.end())
        return 0;
    int at = int(match - sortcol->entries.begin());
    if (index)
        *index = at;
    if (found)
        *found = true;
    RC rc = SortColDeleteElementByIndex(sortcol, at);
    return rc != 0 ? TRACE_RC(rc) : 0;
}

RC SortColMoveElements(SORTCOL *destination, SORTCOL *source)
{
    if (source->entries.empty())
        return 0;
    try {
        // Copies the pointers to the end, so the order survives only if the source's keys order
        // after the destination's last key.
        destination->entries.insert(destination->entries.end(), source->entries.begin(),
                                    source->entries.end());
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    // The destination now holds these pointers; running the destroy callbacks here would release
    // what it has just taken over.
    source->entries.clear();
    return 0;
}

int CompareUnicodeCharacters(const void *sought, const void *element)
{
    uint16_t a = *static_cast<const uint16_t *>(sought);
    uint16_t b = *static_cast<const uint16_t *>(element);
    // Code units compare as numbers, without regard to language: 0x005A orders before 0x0061, and
    // 0xFFFF after both.
    return a < b ? -1 : a > b ? 1 : 0;
}
