/*
** results: the tree of parse results over a byte array.
**
** A RESULTS collection keeps RESULT nodes three ways: a tree by nesting (structure starts hold
** what was added while they were open; an element result holds its masks), a list in creation
** order, and a position index from start bit to the result starting there or, when several
** start at one bit, a group node (RESULT_MULTI) of them. Positions and lengths are bits; byte
** forms round the start down and the length up.
**
** Ownership: the tree holds one reference per result, the index (or the group it is in) a
** second; a group is held by the index only. A result holds references to its name, byte view
** and value; its element or mask is held once by the collection for all its results, and by a
** detached result that an outside holder keeps alive; its structure is kept as a handle. The
** collection holds its byte array. Cutting always removes the newest results, so the tree's internal indexes (latest
** result per element, mask and name; the creation list) are stacks. A cut detaches a result at once: one an
** outside holder keeps alive stays a valid record with no parent and no collection.
** Queries hand out borrowed handles. No lock: one thread at a time per collection. Every
** failure is traced from "c/results".
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "bytearray.h"
#include "dynarray.h"
#include "element.h"
#include "error.h"
#include "mask.h"
#include "strutil.h"
#include "value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _RESULT RESULT;   /* opaque; defined in results.cpp */
typedef struct _RESULTS RESULTS; /* opaque; defined in results.cpp */
typedef RESULT *HPARSINGRESULT;
typedef RESULTS *HPARSINGRESULTS;

typedef int32_t RESULT_TYPE;
enum {
    RESULT_STRUCTURE_START_TYPE = 1,
    RESULT_STRUCTURE_END_TYPE = 2,
    RESULT_STRUCTURE_ELEMENT_TYPE = 3,
    RESULT_MASK_TYPE = 4,
    RESULT_MULTI = 5
};

/* Receives each handed-over result, then null as the end marker. */
typedef RC (*FNPROCESS_RESULT)(RESULT *result, void *context);

/* ---- Collection ------------------------------------------------------------------------ */

/* A new collection with one reference and its root: a structure start at bit 0 without view,
** structure or name, open. RC_OUT_OF_MEMORY (traced). */
RC ResultsCreate(RESULTS **results);
RC ResultsCreateReference(RESULTS **reference, RESULTS *results);
/* Drops a reference; the last removes every result (root included), drops the byte array and
** frees the collection. Results still held outside stay valid, detached. */
RC ResultsDestroy(RESULTS *results);
/* Keeps a reference to array (the same array: nothing), dropping the old one. */
RC ResultsSetByteArray(RESULTS *results, BYTEARRAY *array);
RC ResultsQueryByteArray(RESULTS *results, BYTEARRAY **array);
/* The root, or null after the root was cut. */
RC ResultsQueryRootResult(RESULTS *results, RESULT **root);
/* Hands out in *count the structure starts open above the root (0 before the first start).
** RC_INVALID_PARAMETER (traced) for null. */
RC ResultsQueryOpenStructureCount(RESULTS *results, int32_t *count);
/* The number of children of the root (0 without a root). */
RC ResultsQueryCount(RESULTS *results, int32_t *count);
/* The number of position entries (distinct start bits). */
RC ResultsQueryResultCount(RESULTS *results, int32_t *count);
/* The result of the index-th position entry in ascending start order (a group's
** representative). RC_OUT_OF_RANGE (traced) outside 0 to count - 1. */
RC ResultsQueryResultByIndex(RESULTS *results, int32_t index, RESULT **result);
/* The result at bit position: the entry starting there, else the last entry before it when it
** covers the position (a group when any member does); a group answers with its
** representative: its last element member, else its last end member, else its last member.
** *found (may be null) tells; *result is written only when found; *index (may be null) gets
** the index of that entry, found or not (0 when no entry starts at or before the position),
** from which ResultsQueryResultByIndex goes on in ascending order. */
RC ResultsQueryResultByPosition(RESULTS *results, uint64_t position, RESULT **result,
                                int32_t *index, bool *found);
/* Empties stack (RESULT * entries) and indexes (int32_t, may be null), then appends the
** result at position and its parents below the root, outermost first, with each one's index
** within its parent. RC_OUT_OF_MEMORY (traced). */
RC ResultsQueryResultStack(RESULTS *results, uint64_t position, DYNAMIC_ARRAY *stack,
                           DYNAMIC_ARRAY *indexes);
/* Appends to elements (STRUCTURE_ELEMENT * entries) the outermost elements in the byte range,
** in ascending position: an element result gives its element, a structure start the element
** that stands for its structure (its contents are skipped); masks and ends give nothing. */
RC ResultsQueryElementsInRange(RESULTS *results, const BYTEARRAYRANGE *range,
                               DYNAMIC_ARRAY *elements);
/* The latest result of element (an element result, or the start of the structure that element
** stands for), or null. */
RC ResultsQueryResultByElement(RESULTS *results, STRUCTURE_ELEMENT *element, RESULT **result);
/* The value (borrowed) of the latest element or mask result whose element or mask is named
** name (UTF-8, byte for byte; the name it had at its first result); *found tells. A value the
** result keeps inline is lent until the next look-up (a reference taken to it keeps it). */
RC ResultsFindValueByName(RESULTS *results, const char *name, VALUE **value, bool *found);
/* The result created before result (none: the last result); *found is false when there is
** none, and *previous is null then. */
RC ResultsQueryPrev(RESULTS *results, RESULT *result, RESULT **previous, bool *found);
/* Cuts path into its parts at "/" and returns that status; it looks nothing up. */
RC ResultsQueryResultsByPath(RESULTS *results, HSTRING path);

/* ---- Adding ------------------------------------------------------------------------------ */

/* Adds a structure start under the innermost open structure (none: at level 0) and opens it.
** A linked start at bit 0 is placed at the end of what the innermost open structure holds
** so far; lengths added to a linked structure are added to its parent too. name (may be null)
** is shown before the structure's own name. *result (may be null) gets the new result. */
RC ResultsAddStructureStart(RESULTS *results, BYTEVIEW *view, HSTRUCTURE structure,
                            uint64_t start, int32_t iteration, HSTRING name, bool linked,
                            RESULT **result);
/* The iteration a structure's first start would carry under the innermost open structure:
** one past that of the latest of its children that is a start of structure with the same
** name, so that records mapped one by one count on; 0 without one. The starts of a kind are
** noted from the first time it is asked for under that structure. */
RC ResultsQueryRunningIteration(RESULTS *results, HSTRUCTURE structure, HSTRING name,
                                int32_t *iteration);
/* Adds an element result of length bits at the end of the innermost open structure and adds
** the length to it. RC_WRONG_CONTEXT (traced) when no structure is open. */
RC ResultsAddStructureElement(RESULTS *results, BYTEVIEW *view, STRUCTURE_ELEMENT *element,
                              int64_t length, int32_t iteration, VALUE *value, RESULT **result);
/* Adds a mask result under the last element result (masks before it are skipped), with the
** element's start and length. RC_WRONG_CONTEXT when no structure is open; RC_INVALID_CONTEXT
** when the last result before the masks is no element result. */
RC ResultsAddStructureElementMask(RESULTS *results, BYTEVIEW *view, MASK *mask, VALUE *value);
/* Closes the innermost open structure; an end bit beyond its contents adds an end result for
** the rest (its length added to the linked ancestors), handed out in *result (may be null;
** null when no rest). RC_WRONG_CONTEXT (traced) when no structure is open. */
RC ResultsAddStructureEnd(RESULTS *results, BYTEVIEW *view, uint64_t end, RESULT **result);
/* Hands the results over in creation order. Non-final: nothing until the root has 100
** children, then what is new since the last call; a failing callback is traced and returned,
** and its result is passed again by the next call. Final: the rest (everything from the root
** after a final call), then null as the end marker, whose code is returned. Nothing at all
** when the root has no children. */
RC ResultsProcess(RESULTS *results, FNPROCESS_RESULT process, void *context, bool final);
/* Removes result and everything created after it (none: everything but the root) and closes
** the structures they opened. Cutting at or before the last handed-over result moves the
** hand-over back to the result before the cut. */
RC ResultsCut(RESULTS *results, RESULT *result);

/* ---- Single results ---------------------------------------------------------------------- */

/* A result of type with one reference and a reference to view (may be null), in no tree; a
** record freed by the collection is reused. RC_OUT_OF_MEMORY (traced). */
RC ResultCreate(RESULT **result, RESULTS *results, RESULT_TYPE type, BYTEVIEW *view);
RC ResultCreateReference(RESULT **reference, RESULT *result);
/* Drops a reference; the last hands the wrapper to its release function (a failure is returned
** and the result kept), then releases what the result holds. RC_INVALID_PARAMETER, not
** traced, for null. */
RC ResultDestroy(RESULT *result);
/* ResultDestroy as an FNDESTROY callback; a failure is traced. */
RC ResultDestroyCallback(void *result);
RC ResultQueryType(RESULT *result, RESULT_TYPE *type);
/* 0 for the root and group nodes, else the parent's level + 1. */
RC ResultQueryLevel(RESULT *result, int32_t *level);
/* The index within the parent's children. */
RC ResultQueryIndex(RESULT *result, int32_t *index);
/* The parent: the structure start it was added under, an element result for a mask; null for
** the root, group nodes and detached results. */
RC ResultQueryParent(RESULT *result, RESULT **parent);
/* The iteration; *single (may be null) is true for iteration 0 when the next result is
** missing, on another level or also of iteration 0. */
RC ResultQueryIteration(RESULT *result, int32_t *iteration, bool *single);
RC ResultQueryStartBits(RESULT *result, uint64_t *start);
/* The start in bytes, rounded down. */
RC ResultQueryStart(RESULT *result, uint64_t *start);
/* The total length (contents and rest) in bits. */
RC ResultQueryLengthBits(RESULT *result, int64_t *length);
/* The total length in bytes, rounded up. */
RC ResultQueryLength(RESULT *result, int64_t *length);
/* The start minus the parent's start (without a parent, the start). */
RC ResultQueryOffsetBits(RESULT *result, int64_t *offset);
RC ResultQueryChildCount(RESULT *result, int32_t *count);
/* RC_INVALID_PARAMETER (traced) outside 0 to count - 1. */
RC ResultQueryChildByIndex(RESULT *result, int32_t index, RESULT **child);
/* The first child whose byte start plus byte length lies beyond byte position; *found false
** and *index untouched when none does. */
RC ResultQueryChildIndexByOffset(RESULT *result, uint64_t position, int32_t *index, bool *found);
/* The own name, else the structure's, element's or mask's name; null for groups. */
RC ResultQueryName(RESULT *result, HSTRING *name);
/* Structure starts and ends: the structure (may be null) and iteration (each may be null).
** Other types: RC_INVALID_CONTEXT, not traced. */
RC ResultQueryStructure(RESULT *result, HSTRUCTURE *structure, int32_t *iteration);
/* Element results: the element, value and iteration (the last two may be null). Other
** types: RC_INVALID_PARAMETER (traced). */
RC ResultQueryStructureElement(RESULT *result, STRUCTURE_ELEMENT **element, VALUE **value,
                               int32_t *iteration);
/* Mask results: the mask (may be null). Other types: RC_INVALID_CONTEXT, not traced. */
RC ResultQueryMask(RESULT *result, MASK **mask);
RC ResultQueryByteView(RESULT *result, BYTEVIEW **view);
/* The owning collection; null for a detached result. */
RC ResultQueryResults(RESULT *result, RESULTS **results);
/* Element results: keeps a reference to value, dropping the old one. Other types:
** RC_INVALID_PARAMETER (traced). */
RC ResultSetValue(RESULT *result, VALUE *value);
/* Stores the wrapper and its release function (an earlier wrapper is not released). */
RC ResultSetWrapper(RESULT *result, void *wrapper, FNWRAPPERRELEASE release);
RC ResultQueryWrapper(RESULT *result, void **wrapper);

/* ---- Text and write-back ----------------------------------------------------------------- */

/* The result that carries the value: the result itself, except for a structure start: the
** first child named as the structure's value (own or inherited), a structure start among them
** answering with its own value result; null when the structure names no value or no child
** has that name. */
RC ResultQueryValueResult(RESULT *result, RESULT **valueResult);
/* The value (borrowed) of an element or mask result, of a structure start's value result, or
** null. A value the result keeps inline is made when asked for and lives while it is among
** the last 64 the calling thread asked its collection for, or while a reference taken to it
** keeps it; threads may ask one finished collection at once. */
RC ResultQueryValue(RESULT *result, VALUE **value);
/* Whether the value may be edited: only element results whose element allows it. The codes
** of the element query. */
RC ResultQueryEditable(RESULT *result, bool *editable);
/* Appends the result's text to out (nothing for structure starts without a value result, ends,
** groups and results without a value). Masks: their number in hex ("0x4"). Elements: a string
** value (between double quotes with quote), binary data as "%02X " for the first 12 bytes and
** "..." from the twelfth on, numbers in the element's display (number elements decimal, offset
** elements hex when none is set; an integer in exponent display in decimal), other values as
** their decimal representation; other element kinds trace "Invalid element type '%d'" and
** give RC_INVALID_PARAMETER. The first fixed value equal to the value that has a name is
** handed out in *fixedName (borrowed; null for none) when fixedName is given, else appended
** with ": " before the value text. What was appended before a failure stays. */
RC ResultQueryStringRepresentation(RESULT *result, HSTRING out, bool quote, HSTRING *fixedName);
/* Writes value into the collection's byte array over the element result's bits and makes it
** the result's value (a value equal to the current one: nothing happens). Custom elements
** write through their data-type script; other elements by the type of the current value:
** binary data (big-endian; a shorter value changes only the bytes it holds), numbers in the
** element's byte order, strings in the element's code page and length kind within the field
** (the file keeps its length); none: nothing is written. Refusals: RC_INVALID_CONTEXT
** ("Can't update byte array - not set in results") without an array; RC_INVALID_PARAMETER for
** a result that is no element result, without a current value, or a non-string value for a
** string; RC_OUT_OF_RANGE for an integer or text that does not fit the field; RC_NOT_IMPLEMENTED
** for booleans and colours. A refused or failed write leaves bytes and value as they were. */
RC ResultUpdateFile(RESULT *result, VALUE *value);

#ifdef __cplusplus
}
#endif
